// Mutex.h: the framework's re-entrant lock and the scope guard for both framework locks.
//
// ZQ::Mutex may be taken again by the thread that holds it; every Lock needs its Unlock.
// It guards longer sections (device communication, notification distributors, registry
// keys). ZQ::CAutoLock<TLock> holds a Mutex or a FastMutex for the lifetime of a scope.
// Neither lock has a time-out.
#pragma once

#include <mutex>

#include "platform/kernel/ThreadAnnotations.h"

namespace ZQ {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  virtual ~Mutex() = default;

  void Lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS { m_section.lock(); }
  void Unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { m_section.unlock(); }

 private:
  std::recursive_mutex m_section;
};

template <class TLock>
class SCOPED_CAPABILITY CAutoLock {
 public:
  explicit CAutoLock(TLock* lock) ACQUIRE(lock) : m_lock(lock) { m_lock->Lock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;
  ~CAutoLock() RELEASE() { m_lock->Unlock(); }

 private:
  TLock* m_lock;
};

}  // namespace ZQ
