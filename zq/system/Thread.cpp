// Thread.cpp: the suspended start, the finished gate, and the bounded waits.
#include "zq/system/Thread.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "zq/base/Event.h"
#include "zq/base/FastMutex.h"
#include "zq/base/Mutex.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/Wrapper.h"
#include "zq/system/TrafficLight.h"

namespace ZQ {
namespace {

// Start states. Bit 0: the thread was resumed. Bit 1 without bit 0: it will never run.
constexpr uint32_t kCreated = 0;
constexpr uint32_t kStarted = 1;
constexpr uint32_t kCreationFailed = 2;
// Bit 0 is set here too, so a later WaitForExit does not resume again, and Start, which accepts
// kCreated only, answers false.
constexpr uint32_t kResumedByWait = 3;

std::atomic<uint32_t> g_abandoned{0};
std::atomic<uint32_t> g_creationsToFail{0};

// Whether a creation is to be refused (FailCreationsForTesting), taking one from the count.
bool TakeCreationFailure() {
  uint32_t left = g_creationsToFail.load();
  // A failed exchange reloads `left`, so the loop ends either with one taken or at 0: with a count
  // of 1 and two callers, one gets true and the other false.
  while (left > 0 && !g_creationsToFail.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

using FinishedGate = LWrapper<TrafficLight, LRefCountedObject>;

// Milliseconds left before `deadline`, for a time-out that may be INFINITE.
class Deadline {
 public:
  explicit Deadline(uint32_t milliseconds)
      : m_infinite(milliseconds == INFINITE),
        m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds)) {}

  uint32_t Remaining() const {
    if (m_infinite) return INFINITE;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        m_end - std::chrono::steady_clock::now());
    // Past the deadline the difference is negative and would become a huge wait as unsigned, so it
    // is held at 0.
    return left.count() <= 0 ? 0 : uint32_t(left.count());
  }

 private:
  bool m_infinite;
  std::chrono::steady_clock::time_point m_end;
};

}  // namespace

struct Thread::State {
  State(Callback callback, void* userData) : callback(callback), userData(userData) {}

  std::thread thread;  // joined, or detached when abandoned
  std::thread::id id;  // written before the thread is resumed
  const Callback callback;
  void* const userData;
  FastMutex lock;  // guards startState and the resume
  uint32_t startState = kCreated;
  std::atomic<bool> running{false};  // set once, when the body begins
  Event resume{false};               // opened once: the thread leaves its suspended start
  Event began{false};  // opened once, with running: ends WaitForExit's wait for the start
  ConstRCPtr<FinishedGate> finished{new FinishedGate};
  std::atomic<int32_t> priority{THREAD_PRIORITY_NORMAL};
  std::atomic<bool> priorityBoost{true};
  std::atomic<uint32_t> exitWaitMs{Thread::kDefaultExitWaitMs};
};

Thread::Thread(Callback callback, void* userData)
    : m_state(std::make_shared<State>(callback, userData)) {
  m_state->finished.Address()->Set();
  try {
    if (TakeCreationFailure()) throw std::system_error(EAGAIN, std::generic_category());
    // The lambda holds its own share of the state, which therefore outlives the Thread object if
    // the thread is detached.
    m_state->thread = std::thread([state = m_state] { StartRoutine(state); });
    m_state->id = m_state->thread.get_id();
  } catch (const std::system_error&) {
    // `thread` stays non-joinable, which the destructor and the priority setters take as never
    // created.
    m_state->startState = kCreationFailed;
  }
}

void Thread::StartRoutine(const std::shared_ptr<State>& state) {
  state->resume.Wait(INFINITE);
  const ConstRCPtr<FinishedGate> gate = state->finished;
  // The gate has been open since construction and must close before `running` is set: HasExited
  // reads the gate once `running` is true, and would otherwise report a body as finished while it
  // is starting. `began` comes last so that WaitForExit, once past it, finds the gate closed until
  // the body returns.
  gate.Address()->Reset();
  state->running.exchange(true);
  state->began.Set();
  state->callback(state->userData);
  gate.Address()->Set();
}

Thread::~Thread() {
  State& state = *m_state;
  if (!state.thread.joinable()) return;  // never created
  // Checked before any wait: waiting here for its own body would use up the whole exit wait, and a
  // thread cannot join itself.
  if (IsCurrentThread()) {
    g_abandoned.fetch_add(1);
    std::fprintf(stderr,
                 "ZQ::Thread: thread object destroyed on its own thread; the thread is left "
                 "to finish on its own, and what its body touches of its owner from here on is "
                 "freed memory\n");
    state.thread.detach();
    return;
  }
  const uint32_t waitMs = state.exitWaitMs.load();
  if (WaitForExit(waitMs)) {
    state.thread.join();
    return;
  }
  g_abandoned.fetch_add(1);
  std::fprintf(stderr,
               "ZQ::Thread: thread did not finish within %u ms of its object's destruction; "
               "abandoned, still running\n",
               waitMs);
  // A std::thread destroyed while joinable ends the program, so it must be detached first.
  state.thread.detach();
}

bool Thread::Start() {
  CAutoLock<FastMutex> guard(&m_state->lock);
  if (m_state->startState != kCreated) return false;
  m_state->startState = kStarted;
  m_state->resume.Set();
  return true;
}

bool Thread::HasExited() {
  State& state = *m_state;
  CAutoLock<FastMutex> guard(&state.lock);
  // Before the body begins the open gate means nothing, so only a failed creation counts as exited
  // then.
  if (state.running.load()) return state.finished.Address()->IsSet();
  return state.startState == kCreationFailed;
}

bool Thread::WaitForExit(uint32_t milliseconds) {
  State& state = *m_state;
  const Deadline deadline(milliseconds);
  {
    CAutoLock<FastMutex> guard(&state.lock);
    if (state.running.load() && state.finished.Address()->IsSet()) return true;
    // Has to return here: state 2 has bit 0 clear, so the test below would take it for a suspended
    // thread and wait for a start that never comes.
    if (!state.running.load() && state.startState == kCreationFailed) return true;
  }
  CAutoLock<FastMutex> guard(&state.lock);
  if ((state.startState & 1) == 0) {
    // Nobody started it: its body runs now.
    state.startState = kResumedByWait;
    state.resume.Set();
  }
  // Both waits draw on one deadline: with 1000 ms given and 200 spent until the body begins, 800
  // are left for it to finish.
  if (state.began.Wait(deadline.Remaining()) != WAIT_OBJECT_0) return false;
  return state.finished.Address()->Wait(deadline.Remaining()) == WAIT_OBJECT_0;
}

bool Thread::SetPriority(int32_t priority) {
  if (!m_state->thread.joinable()) return false;  // never created
  m_state->priority.store(priority);
  return true;
}

bool Thread::SetPriorityBoost(bool enable) {
  if (!m_state->thread.joinable()) return false;
  m_state->priorityBoost.store(enable);
  return true;
}

int32_t Thread::GetPriority() const {
  return m_state->priority.load();
}

bool Thread::IsPriorityBoostEnabled() const {
  return m_state->priorityBoost.load();
}

bool Thread::IsCurrentThread() const {
  // After a failed creation `id` is the default value, which matches no running thread, so the
  // answer is false.
  return std::this_thread::get_id() == m_state->id;
}

void Thread::SetExitWait(uint32_t milliseconds) {
  m_state->exitWaitMs.store(milliseconds);
}

uint32_t Thread::GetAbandonedCount() {
  return g_abandoned.load();
}

void Thread::FailCreationsForTesting(uint32_t count) {
  // Replaces the count still left instead of adding to it; 0 ends the refusals.
  g_creationsToFail.store(count);
}

}  // namespace ZQ
