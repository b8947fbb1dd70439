// TestControl.cpp: see TestControl.h.
#include "trellink/TestControl.h"

#include <cstring>

namespace trellink {

std::optional<int32_t> TestControl::Enter(const char* function) {
  TrellinkTest_Observer observer;
  void* context;
  std::optional<int32_t> result;
  {
    // Everything is copied under the lock and the observer runs after it, so the observer may call
    // the setters here without deadlock. A result it sets applies from the next Enter.
    std::lock_guard<std::mutex> guard(m_lock);
    observer = m_observer;
    context = m_observerContext;
    // A lookup with find adds no entry for an unknown name and keeps a forced 0 distinct from no
    // forced result.
    if (auto found = m_results.find(function); found != m_results.end()) result = found->second;
  }
  if (observer != nullptr) observer(context, function);
  return result;
}

void TestControl::SetObserver(TrellinkTest_Observer observer, void* context) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_observer = observer;
  m_observerContext = context;
}

void TestControl::Step(const char* step) {
  TrellinkTest_Observer hook;
  void* context;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    hook = m_stepHook;
    context = m_stepHookContext;
  }
  if (hook != nullptr) hook(context, step);
}

void TestControl::SetStepHook(TrellinkTest_Observer hook, void* context) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_stepHook = hook;
  m_stepHookContext = context;
}

void TestControl::SetResult(const char* function, int32_t result) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Null has to be handled before the map is used, since a std::string key cannot be built from
  // it.
  if (function == nullptr) {
    m_results.clear();
  } else {
    m_results[function] = result;
  }
}

void TestControl::SetInterfaceVersion(uint32_t version) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_interfaceVersion = version;
}

uint32_t TestControl::InterfaceVersion() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_interfaceVersion;
}

void TestControl::RecordRequest(const ZQ::IVariant& request) {
  std::vector<unsigned char> record(request.GetSerializedSize());
  // A failed or empty serialization still replaces the previous record, so CopyLastRequest then
  // returns 0 instead of an older size.
  if (record.empty() || request.Serialize(record.data(), uint32_t(record.size())) < 0) record.clear();
  std::lock_guard<std::mutex> guard(m_lock);
  m_lastRequest = std::move(record);
}

uint32_t TestControl::CopyLastRequest(void* out, uint32_t room) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto size = uint32_t(m_lastRequest.size());
  // A record that does not fit is not copied in part: with 40 bytes stored and room for 16, the
  // buffer stays untouched and 40 is returned.
  if (out != nullptr && size != 0 && size <= room) std::memcpy(out, m_lastRequest.data(), size);
  return size;
}

}  // namespace trellink
