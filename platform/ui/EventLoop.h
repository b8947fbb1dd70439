// The event loop: runs posted tasks, delivers input, fires timers, paints, and gives idle
// passes when nothing else is waiting.
//
// Idle protocol: after the work of a turn, while nothing waits, the idle handler is called
// with a count 0, 1, 2, ... until it returns false; then no more idle passes until real input
// arrives, a posted task runs or a timer fires, which set the count back to 0. Paints and a
// pointer motion to the same position do not. Each run (the outer one and every nested modal
// run) keeps its own count.
//
// Timers run on the caller's clock: a repeating timer is due every interval; when the clock
// has moved past several intervals it fires once and is due an interval after now (missed
// ticks are not made up). Timers due in the same turn fire earliest first.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ui/Clock.h"
#include "platform/ui/Window.h"

namespace ui {

class EventLoop {
 public:
  using IdleHandler = std::function<bool(int count)>;
  using TimerId = uint64_t;

  EventLoop(Clock& clock, EventSource& source);
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  void SetIdleHandler(IdleHandler idle) { m_idle = std::move(idle); }

  // Runs until Quit; returns its code. Quit then ends every run, nested ones included.
  int Run();
  enum class ModalEnd { Ended, Quit };
  // A nested run for a modal window: turns while `keepRunning` returns true, checked before
  // every turn. `idle`, when given, replaces the loop's idle handler during the run.
  ModalEnd RunModal(const std::function<bool()>& keepRunning, IdleHandler idle = nullptr);
  // Any thread.
  void Quit(int code = 0);
  bool QuitRequested() const { return m_quit.load(std::memory_order_acquire); }

  // Runs `task` on the loop's thread at its next turn; any thread.
  void Post(std::function<void()> task);

  // A repeating timer, first due `intervalMs` from now. Loop thread only.
  TimerId StartTimer(uint32_t intervalMs, std::function<void()> callback);
  void StopTimer(TimerId id);

  // Turns without waiting until nothing is left to do now (tasks, input, due timers, paints,
  // idle passes). Returns whether anything ran. For tests and for programs that drive the
  // loop from outside.
  bool RunPending();
  // The idle count of the innermost run (the next pass's count).
  int IdleCount() const;
  // The runs in progress: 0 outside Run, 1 in the outer run, one more for each nested modal
  // run. Loop thread only.
  size_t RunDepth() const { return m_levels.size(); }

 private:
  struct Timer {
    TimerId id;
    uint64_t dueMs;
    uint32_t intervalMs;
    std::function<void()> callback;
  };
  struct RunLevel {
    int idleCount = 0;
    bool idling = true;
    IdleHandler idle;
    const std::function<bool()>* keepRunning = nullptr;  // modal runs
  };

  // One turn; returns whether anything ran. Waits when nothing did and `mayWait`.
  bool Turn(RunLevel& level, bool mayWait);
  bool RunTasks();
  bool FireTimers();
  bool HasWork();
  std::optional<uint64_t> NextDeadline() const;
  RunLevel& Innermost();

  Clock& m_clock;
  EventSource& m_source;
  IdleHandler m_idle;
  std::atomic<bool> m_quit{false};
  std::atomic<int> m_exitCode{0};
  std::mutex m_taskLock;
  std::deque<std::function<void()>> m_tasks;  // guarded by m_taskLock
  std::vector<Timer> m_timers;
  TimerId m_nextTimer = 1;
  std::vector<RunLevel*> m_levels;  // innermost last
  RunLevel m_base;                  // RunPending outside any run
};

}  // namespace ui
