// OverlappingDevice.h: a device for the timers' tests whose remove lock, when one chosen
// thread asks for it, keeps that thread waiting until the test lets it go. The thread is then
// inside a Start or a Stop of a timer, at the point where it reaches for the lock, and the
// test runs another context's Start or Stop of the same timer in between: an overlap forced,
// not hoped for. Waits are bounded, so a hold that never comes fails instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "cadrel/driver/RemoveLockHolder.h"

namespace cadrel {

class OverlappingDevice final : public StandInDevice {
 public:
  kernel::RemoveLock& DeviceRemoveLock() override {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_holding && std::this_thread::get_id() == m_thread) {
      m_holding = false;
      m_held = true;
      m_changed.notify_all();
      m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_released; });
    }
    return StandInDevice::DeviceRemoveLock();
  }

  // Runs `first` on a thread of its own until it reaches for the remove lock, runs `second`
  // on this thread, then lets `first` go on and waits for it. False when `first` never
  // reached for the lock.
  bool Overlap(const std::function<void()>& first, const std::function<void()>& second) {
    std::thread other([&] {
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_thread = std::this_thread::get_id();
        m_holding = true;
      }
      first();
    });
    bool held;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      held = m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_held; });
    }
    if (held) second();
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_released = true;
      m_holding = false;
      m_changed.notify_all();
    }
    other.join();
    std::lock_guard<std::mutex> lock(m_lock);
    m_held = m_released = false;
    return held;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::thread::id m_thread;
  bool m_holding = false;
  bool m_held = false;
  bool m_released = false;
};

}  // namespace cadrel
