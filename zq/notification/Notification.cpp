// Notification.cpp: the name registry, notification creation and the block pool.
#include "zq/notification/Notification.h"

#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zq/base/Mutex.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZQ_NOTIFICATION_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQ_NOTIFICATION_POISON 1
#endif
#endif
#ifdef ZQ_NOTIFICATION_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace ZQ {
namespace {

// Everything the notification lock guards. Built on first use and never destroyed, so that a
// notification released by another static's destructor at exit still finds its pool.
struct NotificationState {
  Mutex lock;  // the notification lock; recursive
  // The names in order of first registration. Each element keeps its own buffer, whose
  // characters are the identifier.
  WideStringArray names GUARDED_BY(lock);
  // The identifier of each registered text, and the index of each identifier in `names`.
  // The views point into the registered buffers, which never move.
  std::unordered_map<std::u16string_view, NotificationID> idOfText GUARDED_BY(lock);
  std::unordered_map<NotificationID, uint32_t> indexOfID GUARDED_BY(lock);
  bool pooling GUARDED_BY(lock) = false;
  std::vector<void*> pool GUARDED_BY(lock);  // blocks of sizeof(LNotification), last freed last
};

NotificationState& State() {
  static NotificationState* state = new NotificationState;
  return *state;
}

// Pooled blocks are unreachable memory: under AddressSanitizer a use of a released
// notification is reported as it would be for freed memory.
void Poison(void* block) {
#ifdef ZQ_NOTIFICATION_POISON
  ASAN_POISON_MEMORY_REGION(block, sizeof(LNotification));
#else
  static_cast<void>(block);
#endif
}
void Unpoison(void* block) {
#ifdef ZQ_NOTIFICATION_POISON
  ASAN_UNPOISON_MEMORY_REGION(block, sizeof(LNotification));
#else
  static_cast<void>(block);
#endif
}

// The identifier of a non-empty name; the notification lock is held.
NotificationID InternLocked(NotificationState& state, const char16_t* nameOrID)
    REQUIRES(state.lock) {
  if (state.indexOfID.count(nameOrID) != 0) return nameOrID;
  const std::u16string_view text(nameOrID);
  if (auto found = state.idOfText.find(text); found != state.idOfText.end()) return found->second;
  const WideString copy(nameOrID);
  const uint32_t index = state.names.GetCount();
  state.names.Add(copy);
  const NotificationID id = copy.GetString();
  state.idOfText.emplace(std::u16string_view(id, text.size()), id);
  state.indexOfID.emplace(id, index);
  return id;
}

}  // namespace

NotificationID LNotification::GetNotificationID(const char16_t* nameOrID) {
  if (nameOrID == nullptr || nameOrID[0] == u'\0') return nullptr;
  NotificationState& state = State();
  CAutoLock<Mutex> guard(&state.lock);
  return InternLocked(state, nameOrID);
}

WideString LNotification::GetNotificationName() const {
  if (m_id == nullptr) return WideString();
  NotificationState& state = State();
  CAutoLock<Mutex> guard(&state.lock);
  const auto found = state.indexOfID.find(m_id);
  if (found == state.indexOfID.end()) return WideString();
  return state.names.GetAt(found->second);
}

// GCC 12, optimising with -fno-semantic-interposition, calls the class's operator delete
// through a local alias on the path where the constructor throws and then takes the alias
// for a different function than the operator new it pairs with (-Wmismatched-new-delete).
// Both are the class's own pair; the warning is silenced for these two functions alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
ConstRCPtr<LNotification> LNotification::Create(const char16_t* nameOrID,
                                                const ConstRCPtr<LRefCountedObject>& parameter) {
  if (nameOrID == nullptr || nameOrID[0] == u'\0') return {};
  NotificationID id;
  void* block = nullptr;
  {
    // One hold of the lock for the identifier and the block: every sender comes here.
    NotificationState& state = State();
    CAutoLock<Mutex> guard(&state.lock);
    id = InternLocked(state, nameOrID);
    if (state.pooling && !state.pool.empty()) {
      block = state.pool.back();
      state.pool.pop_back();
      Unpoison(block);
    }
  }
  if (block == nullptr) return ConstRCPtr<LNotification>(new LNotification(id, parameter));
  try {
    return ConstRCPtr<LNotification>(::new (block) LNotification(id, parameter));
  } catch (...) {
    // Storing the parameter may copy it, and a copy may fail: the block goes back.
    operator delete(block, sizeof(LNotification));
    throw;
  }
}

ConstRCPtr<LNotification> LNotification::CreateNew(const char16_t* nameOrID,
                                                   const ConstRCPtr<LRefCountedObject>& parameter) {
  const NotificationID id = GetNotificationID(nameOrID);
  if (id == nullptr) return {};
  return ConstRCPtr<LNotification>(new LNotification(id, parameter));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void* LNotification::operator new(size_t size) {
  return ::operator new(size);
}

void LNotification::operator delete(void* block, size_t size) {
  NotificationState& state = State();
  {
    CAutoLock<Mutex> guard(&state.lock);
    if (state.pooling && size == sizeof(LNotification)) {
      Poison(block);
      state.pool.push_back(block);
      return;
    }
  }
  ::operator delete(block);
}

void LNotification::EnablePooling(bool enable) {
  NotificationState& state = State();
  std::vector<void*> freed;
  {
    CAutoLock<Mutex> guard(&state.lock);
    state.pooling = enable;
    if (!enable) freed.swap(state.pool);
  }
  for (void* block : freed) {
    Unpoison(block);
    ::operator delete(block);
  }
}

bool LNotification::IsPoolingEnabled() {
  NotificationState& state = State();
  CAutoLock<Mutex> guard(&state.lock);
  return state.pooling;
}

uint32_t LNotification::GetPooledCount() {
  NotificationState& state = State();
  CAutoLock<Mutex> guard(&state.lock);
  return uint32_t(state.pool.size());
}

WideStringArray GetNotificationNameRegistry() {
  NotificationState& state = State();
  CAutoLock<Mutex> guard(&state.lock);
  return state.names;
}

}  // namespace ZQ
