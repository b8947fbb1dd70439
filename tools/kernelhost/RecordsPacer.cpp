// RecordsPacer.cpp: see RecordsPacer.h.
#include "tools/kernelhost/RecordsPacer.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace kernelhost {

namespace {

RecordsPacer::Clock SteadyClock() {
  return [] { return std::chrono::steady_clock::now(); };
}

RecordsPacer::Sleep RealSleep() {
  return
      [](std::chrono::steady_clock::duration duration) { std::this_thread::sleep_for(duration); };
}

}  // namespace

RecordsPacer::RecordsPacer(Clock clock, Sleep sleep)
    : m_clock(clock ? std::move(clock) : SteadyClock()),
      m_sleep(sleep ? std::move(sleep) : RealSleep()) {}

void RecordsPacer::Wait() {
  std::chrono::steady_clock::time_point now, turn;
  Sleep sleep;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    now = m_clock();
    turn = m_next ? std::max(now, *m_next) : now;
    m_next = turn + kInterval;
    sleep = m_sleep;
  }
  // Slept out without the lock: another connection takes the turn after this one meanwhile.
  if (turn > now) sleep(turn - now);
}

RecordsPacer& RecordsPacer::Daemon() {
  // Never destroyed: a connection's thread may ask while the process exits.
  static RecordsPacer* const pacer = new RecordsPacer(SteadyClock(), RealSleep());
  return *pacer;
}

void RecordsPacer::UseForTest(Clock clock, Sleep sleep) {
  RecordsPacer& pacer = Daemon();
  std::lock_guard<std::mutex> guard(pacer.m_lock);
  pacer.m_clock = clock ? std::move(clock) : SteadyClock();
  pacer.m_sleep = sleep ? std::move(sleep) : RealSleep();
  pacer.m_next.reset();
}

}  // namespace kernelhost
