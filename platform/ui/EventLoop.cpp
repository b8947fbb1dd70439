#include "platform/ui/EventLoop.h"

#include <algorithm>

namespace ui {

EventLoop::EventLoop(Clock& clock, EventSource& source) : m_clock(clock), m_source(source) {}

int EventLoop::Run() {
  RunLevel level;
  m_levels.push_back(&level);
  while (!QuitRequested()) Turn(level, true);
  m_levels.pop_back();
  const int code = m_exitCode.load(std::memory_order_acquire);
  // The outermost run has taken the quit; the loop may be run again.
  if (m_levels.empty()) m_quit.store(false, std::memory_order_release);
  return code;
}

EventLoop::ModalEnd EventLoop::RunModal(const std::function<bool()>& keepRunning,
                                        IdleHandler idle) {
  RunLevel level;
  level.idle = std::move(idle);
  level.keepRunning = &keepRunning;
  m_levels.push_back(&level);
  while (!QuitRequested() && keepRunning()) Turn(level, true);
  m_levels.pop_back();
  return QuitRequested() ? ModalEnd::Quit : ModalEnd::Ended;
}

void EventLoop::Quit(int code) {
  m_exitCode.store(code, std::memory_order_release);
  m_quit.store(true, std::memory_order_release);
  m_source.Wake();
}

void EventLoop::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(m_taskLock);
    m_tasks.push_back(std::move(task));
  }
  m_source.Wake();
}

EventLoop::TimerId EventLoop::StartTimer(uint32_t intervalMs, std::function<void()> callback) {
  const TimerId id = m_nextTimer++;
  m_timers.push_back({id, m_clock.NowMs() + intervalMs, intervalMs, std::move(callback)});
  return id;
}

void EventLoop::StopTimer(TimerId id) {
  std::erase_if(m_timers, [id](const Timer& timer) { return timer.id == id; });
}

bool EventLoop::RunPending() {
  bool any = false;
  while (!QuitRequested() && Turn(Innermost(), false)) any = true;
  return any;
}

int EventLoop::IdleCount() const {
  return m_levels.empty() ? m_base.idleCount : m_levels.back()->idleCount;
}

EventLoop::RunLevel& EventLoop::Innermost() {
  return m_levels.empty() ? m_base : *m_levels.back();
}

bool EventLoop::RunTasks() {
  // Only the tasks waiting when the turn began: a task that posts another does not keep the
  // turn from reaching input. They are taken one at a time, so a modal run started by one of
  // them runs the rest.
  size_t count;
  {
    std::lock_guard<std::mutex> guard(m_taskLock);
    count = m_tasks.size();
  }
  size_t ran = 0;
  for (; ran < count; ++ran) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> guard(m_taskLock);
      if (m_tasks.empty()) break;  // a nested run took the rest
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    task();
  }
  return ran > 0;
}

bool EventLoop::FireTimers() {
  const uint64_t now = m_clock.NowMs();
  std::vector<std::pair<uint64_t, TimerId>> due;  // earliest first, then in order started
  for (const Timer& timer : m_timers)
    if (timer.dueMs <= now) due.emplace_back(timer.dueMs, timer.id);
  std::sort(due.begin(), due.end());
  for (const auto& [dueMs, id] : due) {
    // An earlier callback may have stopped this timer.
    auto it = std::find_if(m_timers.begin(), m_timers.end(),
                           [id = id](const Timer& timer) { return timer.id == id; });
    if (it == m_timers.end()) continue;
    it->dueMs += it->intervalMs;
    if (it->dueMs <= now) it->dueMs = now + it->intervalMs;
    const std::function<void()> callback = it->callback;  // the callback may stop its timer
    callback();
  }
  return !due.empty();
}

bool EventLoop::HasWork() {
  {
    std::lock_guard<std::mutex> guard(m_taskLock);
    if (!m_tasks.empty()) return true;
  }
  if (m_source.HasPending()) return true;
  const auto deadline = NextDeadline();
  return deadline && *deadline <= m_clock.NowMs();
}

std::optional<uint64_t> EventLoop::NextDeadline() const {
  std::optional<uint64_t> next;
  for (const Timer& timer : m_timers)
    if (!next || timer.dueMs < *next) next = timer.dueMs;
  return next;
}

bool EventLoop::Turn(RunLevel& level, bool mayWait) {
  bool reset = RunTasks();
  const EventSource::Dispatched input = m_source.DispatchPending();
  reset = reset || input.resetsIdle;
  bool any = reset || input.events > 0;
  if (!QuitRequested() && FireTimers()) reset = any = true;
  if (!QuitRequested() && m_source.PaintPending()) any = true;
  if (reset) {
    level.idleCount = 0;
    level.idling = true;
  }
  // A modal run that has ended gives no more idle passes (its window may be gone).
  if (QuitRequested() || (level.keepRunning && !(*level.keepRunning)())) return true;
  if (level.idling && !HasWork()) {
    const IdleHandler& idle = level.idle ? level.idle : m_idle;
    const int count = level.idleCount++;
    if (!idle || !idle(count)) level.idling = false;
    return true;
  }
  if (any) return true;
  if (mayWait && !HasWork()) m_source.Wait(NextDeadline());
  return false;
}

}  // namespace ui
