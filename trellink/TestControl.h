// TestControl.h: the settings behind the library's test-control functions
// (TrellinkTestControl.h): an observer of every call, a hook at two steps, results forced per
// function, the interface version reported, and the last range or descriptor list asked for.
// Threads: any; one lock (a leaf). The observer is called outside it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "trellink/TrellinkBoundary.h"
#include "trellink/TrellinkTestControl.h"

namespace trellink {

class TestControl {
 public:
  // Tells the observer that `function` was entered; the result forced for it, if any.
  std::optional<int32_t> Enter(const char* function);

  void SetObserver(TrellinkTest_Observer observer, void* context);
  // Tells the step hook, if any, that the library is at `step`.
  void Step(const char* step);
  void SetStepHook(TrellinkTest_Observer hook, void* context);
  void SetResult(const char* function, int32_t result);
  void SetInterfaceVersion(uint32_t version);
  uint32_t InterfaceVersion() const;
  void RecordRequest(const ZQ::IVariant& request);
  uint32_t CopyLastRequest(void* out, uint32_t room) const;

 private:
  mutable std::mutex m_lock;
  TrellinkTest_Observer m_observer = nullptr;
  void* m_observerContext = nullptr;
  TrellinkTest_Observer m_stepHook = nullptr;
  void* m_stepHookContext = nullptr;
  std::map<std::string, int32_t> m_results;
  uint32_t m_interfaceVersion = kQoriInterfaceVersion;
  std::vector<unsigned char> m_lastRequest;
};

}  // namespace trellink
