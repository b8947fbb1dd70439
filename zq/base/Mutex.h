// Mutex.h: the framework's re-entrant lock and the scope guard for both framework locks.
//
// ZQ::Mutex may be taken again by the thread that holds it; every Lock needs its Unlock.
// It guards longer sections (device communication, notification distributors, registry
// keys). ZQ::CAutoLock<TLock> holds a Mutex or a FastMutex for the lifetime of a scope.
// Neither lock has a time-out.
// Adds, for tests that must show a race deterministically: ScopedMutexWaitObserver, told on a
// thread that finds a Mutex held by another thread, before it waits for it (as the kernel's
// spin-wait observer): a test then knows that thread waits for the holder, without a time-out.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/kernel/ThreadAnnotations.h"

namespace ZQ {

class Mutex;

// The observer installed, if any (ScopedMutexWaitObserver below).
struct MutexWaitObserverSlot {
  void (*observer)(const Mutex* mutex, void* context);
  void* context;
};
inline std::atomic<const MutexWaitObserverSlot*> g_mutexWaitObserver{nullptr};

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  virtual ~Mutex() = default;

  void Lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS {
    if (const MutexWaitObserverSlot* slot = g_mutexWaitObserver.load(std::memory_order_acquire)) {
      if (m_section.try_lock()) return;  // free, or held by this thread already
      slot->observer(this, slot->context);
    }
    m_section.lock();
  }
  void Unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { m_section.unlock(); }

 private:
  std::recursive_mutex m_section;
};

// Installs an observer for its lifetime (one at a time; install and remove it while no other
// thread takes a Mutex). The observer runs on the waiting thread before it waits, holding
// what that thread held; it must not take the Mutex it is told of.
class ScopedMutexWaitObserver {
 public:
  using Observer = void (*)(const Mutex* mutex, void* context);
  ScopedMutexWaitObserver(Observer observer, void* context) : m_slot{observer, context} {
    g_mutexWaitObserver.store(&m_slot, std::memory_order_release);
  }
  ~ScopedMutexWaitObserver() { g_mutexWaitObserver.store(nullptr, std::memory_order_release); }
  ScopedMutexWaitObserver(const ScopedMutexWaitObserver&) = delete;
  ScopedMutexWaitObserver& operator=(const ScopedMutexWaitObserver&) = delete;

 private:
  MutexWaitObserverSlot m_slot;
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
