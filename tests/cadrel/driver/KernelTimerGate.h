// KernelTimerGate.h: an overlap of two calls on a driver timer, forced at the kernel timer.
// The first call runs on a thread of its own until it sets or cancels its kernel timer, and
// is held there, after it has looked at (or changed) the driver timer's armed flag. The
// second then runs on another thread until it has finished or waits for a spin lock that
// the first holds; then the first goes on. Whatever the timer's code, the second call lands
// in the first one's window, or provably waits for it: an overlap forced, not hoped for.
// Waits are bounded, so a hold that never comes fails instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Timer.h"

namespace cadrel {

class KernelTimerGate {
 public:
  // False when the first call never reached its kernel timer, or the second neither
  // finished nor waited while the first was held.
  bool Overlap(const std::function<void()>& first, const std::function<void()>& second) {
    kernel::ScopedTimerInterceptor interceptor(&KernelTimerGate::AtTimer, this);
    kernel::ScopedSpinWaitObserver observer(&KernelTimerGate::AtSpinWait, this);
    std::thread firstThread([&] {
      Note([&] { m_first = std::this_thread::get_id(); });
      first();
    });
    bool held = WaitFor([&] { return m_held; });
    bool overtaken = false;
    std::thread secondThread;
    if (held) {
      secondThread = std::thread([&] {
        Note([&] { m_second = std::this_thread::get_id(); });
        second();
        Note([&] { m_secondDone = true; });
      });
      overtaken = WaitFor([&] { return m_secondDone || m_secondWaits; });
    }
    Note([&] { m_released = true; });
    firstThread.join();
    if (secondThread.joinable()) secondThread.join();
    return held && overtaken;
  }

  // Whether the second call finished while the first was held (rather than waiting).
  bool SecondRanWhole() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_secondDone && !m_secondWaits;
  }

 private:
  static void AtTimer(kernel::Timer*, void* context) {
    auto* self = static_cast<KernelTimerGate*>(context);
    std::unique_lock<std::mutex> lock(self->m_lock);
    if (std::this_thread::get_id() != self->m_first || self->m_held) return;
    self->m_held = true;
    self->m_changed.notify_all();
    self->m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return self->m_released; });
  }
  static void AtSpinWait(const kernel::SpinLock*, void* context) {
    auto* self = static_cast<KernelTimerGate*>(context);
    std::lock_guard<std::mutex> lock(self->m_lock);
    if (std::this_thread::get_id() != self->m_second) return;
    self->m_secondWaits = true;
    self->m_changed.notify_all();
  }

  template <typename Change>
  void Note(Change change) {
    std::lock_guard<std::mutex> lock(m_lock);
    change();
    m_changed.notify_all();
  }
  template <typename Predicate>
  bool WaitFor(Predicate predicate) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(20), predicate);
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::thread::id m_first;
  std::thread::id m_second;
  bool m_held = false;
  bool m_released = false;
  bool m_secondDone = false;
  bool m_secondWaits = false;
};

}  // namespace cadrel
