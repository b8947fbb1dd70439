// Thread.h: Thread, an operating-system thread that is created suspended and knows whether
// its body has finished.
//
// The thread exists from construction but its body (the callback) runs only once Start, or
// a WaitForExit, resumes it. The body runs once; its result is the thread's exit code. A
// finished gate (a manual-reset event) is open while the body is not running: open at
// construction, closed when the body begins, open again when it returns.
//
// Destruction waits for the body to finish, up to the exit wait (60,000 ms). A thread that
// does not finish in that time is reported on stderr and abandoned: it keeps running, on a
// state record that lives until it returns, and is never killed (killing a thread may leave a
// lock or the heap held for ever). A thread object destroyed on its own thread (its body
// releasing its owner) is a bug that is reported at once instead of waiting on itself. Either
// way whatever the body still touches of its owner after that is the owner's bug; the report
// says so. Destroying a thread that was never started runs its body once first, so the
// threaders set their stop flags before they let their thread go.
//
// Threads: Start, HasExited and WaitForExit may be called from any thread; one lock of the
// thread serialises them, and WaitForExit holds it through its wait. Priorities are recorded
// only: this platform schedules every thread alike.
#pragma once

#include <cstdint>
#include <memory>

namespace ZQ {

inline constexpr int32_t THREAD_PRIORITY_NORMAL = 0;

class Thread {
 public:
  // The body: takes the user data, returns the exit code.
  using Callback = uint32_t (*)(void* userData);

  // How long destruction waits for the body.
  static constexpr uint32_t kDefaultExitWaitMs = 60000;

  // Creates the thread suspended. When the platform cannot create it, the thread never runs:
  // Start answers false and HasExited and WaitForExit true.
  Thread(Callback callback, void* userData);
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Waits for the body (see above), then frees the thread.
  virtual ~Thread();

  // True when this call started the thread; false when it was started (or resumed, or its
  // creation failed) before.
  bool Start();
  // True when the body has run to its end, or can never run.
  bool HasExited();
  // True when the body has finished within `milliseconds` (INFINITE: no limit). A thread
  // nobody started is resumed here and runs its body now. The whole call is bounded by the
  // time-out, the wait for a just-resumed thread to begin included.
  bool WaitForExit(uint32_t milliseconds);

  // Recorded; true unless the thread could not be created.
  bool SetPriority(int32_t priority);
  bool SetPriorityBoost(bool enable);
  int32_t GetPriority() const;
  bool IsPriorityBoostEnabled() const;

  // Whether the caller runs on this thread.
  bool IsCurrentThread() const;
  // Changes how long destruction waits (kDefaultExitWaitMs unless changed).
  void SetExitWait(uint32_t milliseconds);

  // Threads reported and abandoned since the process started: not finished within the exit
  // wait, or destroyed on their own thread.
  static uint32_t GetAbandonedCount();

  // Makes the platform refuse the next `count` thread creations, as it does when it runs out
  // of threads or memory. For tests.
  static void FailCreationsForTesting(uint32_t count);

 private:
  struct State;
  // Runs on the new thread.
  static void StartRoutine(const std::shared_ptr<State>& state);

  std::shared_ptr<State> m_state;  // shared with the running thread
};

}  // namespace ZQ
