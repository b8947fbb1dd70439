#include "tools/session/SchedulerSentinel.h"

#include <time.h>

#include <algorithm>

#include "platform/kernel/RealTimeRule.h"
#include "platform/kernel/Time.h"

namespace demo {

SchedulerSentinel::SchedulerSentinel(std::chrono::nanoseconds period, bool start,
                                     std::chrono::nanoseconds stall, std::chrono::nanoseconds grid,
                                     int witnesses)
    : m_periodNs(std::max<int64_t>(period.count(), 1)),
      m_gridNs(grid.count() > 0 ? grid.count() : m_periodNs),
      m_stallNs(std::max<int64_t>(stall.count(), 1)),
      m_witnesses(std::clamp<int64_t>(witnesses, 1, m_gridNs)) {
  m_stalls.reserve(kMaxStalls);
  if (start) m_thread = std::thread([this] { Run(); });
}

SchedulerSentinel::~SchedulerSentinel() { Stop(); }

void SchedulerSentinel::Stop() {
  m_stop.store(true);
  if (m_thread.joinable()) m_thread.join();
}

void SchedulerSentinel::Run() {
  // Above the stack's ranks, on their processor (RealTimeRule.h): what this machine leaves
  // the processor the driver's threads run on, which none of them can hold up.
  const bool realTime = kernel::EnterReferenceRank();
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_realTime = realTime;
    m_processor = realTime ? kernel::CurrentThreadRealTimeProcessor() : -1;
  }
  // steady_clock is CLOCK_MONOTONIC on Linux, so the due times sleep on the same clock, on
  // its whole grid points and the witness points between; the periods' marks count from the
  // first grid point.
  const int64_t origin = kernel::SteadyClockNs() / m_gridNs * m_gridNs;
  int64_t due = origin + m_gridNs;
  while (!m_stop.load(std::memory_order_relaxed)) {
    const timespec at{time_t(due / 1'000'000'000), long(due % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
    due = Woke(origin, due, kernel::SteadyClockNs());
  }
}

namespace {

// Marks (originNs + k * periodNs, k >= 0) at or before t.
int64_t MarksTo(int64_t t, int64_t originNs, int64_t periodNs) {
  return t < originNs ? 0 : (t - originNs) / periodNs + 1;
}

}  // namespace

int64_t SchedulerSentinel::Woke(int64_t originNs, int64_t dueNs, int64_t wokeNs) {
  // A clock read before the due time (never the thread's own, which sleeps on that clock)
  // counts as on time.
  wokeNs = std::max(wokeNs, dueNs);
  const int64_t lateNs = wokeNs - dueNs;
  // The first grid point from this wake's due time on (the origin lies on the grid): the
  // points before it were taken by the wakes before this one.
  const int64_t gridDueNs =
      originNs + (std::max<int64_t>(dueNs - originNs, 0) + m_gridNs - 1) / m_gridNs * m_gridNs;
  uint64_t marks = 0;
  int64_t sampledLateNs = 0;
  int64_t gridLateNs = 0;  // none reached: nothing for the maximum
  if (gridDueNs <= wokeNs) {
    gridLateNs = wokeNs - gridDueNs;
    // The last grid point that has passed: past the first only where a stall held the thread.
    const int64_t passedNs = gridDueNs + (wokeNs - gridDueNs) / m_gridNs * m_gridNs;
    // Its frame's marks and those of every grid point passed (none where SampleOf finds none).
    marks = uint64_t(MarksTo(passedNs, originNs, m_periodNs) -
                     MarksTo(gridDueNs - m_gridNs, originNs, m_periodNs));
    const Sample sample = SampleOf(gridDueNs, wokeNs, originNs, m_periodNs, m_gridNs);
    sampledLateNs = std::max<int64_t>(wokeNs - sample.atNs, 0);
  }
  Record(dueNs, lateNs, marks, sampledLateNs, gridLateNs);
  return NextPointAfter(originNs, wokeNs);
}

int64_t SchedulerSentinel::NextPointAfter(int64_t originNs, int64_t t) const {
  if (t < originNs) return originNs;
  const int64_t gridNs = originNs + (t - originNs) / m_gridNs * m_gridNs;
  // The witness points of a grid interval lie at its k / m_witnesses, rounded down to the
  // nanosecond; the estimate's point is never after t, and the answer one or two points on.
  auto point = [&](int64_t k) { return gridNs + k * m_gridNs / m_witnesses; };
  int64_t k = (t - gridNs) * m_witnesses / m_gridNs;
  while (point(k) <= t) ++k;
  return point(k);
}

uint64_t SchedulerSentinel::SamplesAt(int64_t dueNs, int64_t originNs, int64_t periodNs,
                                      int64_t gridNs) {
  return uint64_t(MarksTo(dueNs, originNs, periodNs) - MarksTo(dueNs - gridNs, originNs, periodNs));
}

SchedulerSentinel::Sample SchedulerSentinel::SampleOf(int64_t dueNs, int64_t nowNs,
                                                      int64_t originNs, int64_t periodNs,
                                                      int64_t gridNs) {
  // The first mark after the grid point before this one, and the grid point its work waits
  // for (the origin lies on the grid): this one or a later one.
  const int64_t from = std::max(dueNs - gridNs, originNs);
  const int64_t mark = originNs + ((from - originNs) / periodNs + 1) * periodNs;
  const int64_t at = originNs + (mark - originNs + gridNs - 1) / gridNs * gridNs;
  if (at > nowNs) return {dueNs, 0};
  return {at, SamplesAt(at, originNs, periodNs, gridNs)};
}

size_t SchedulerSentinel::BucketOf(int64_t lateNs) {
  const int64_t us = lateNs / 1'000;
  if (us < int64_t(kFineBuckets)) return size_t(us);
  const int64_t ms = lateNs / 1'000'000 - 10;
  return ms < int64_t(kCoarseBuckets) ? kFineBuckets + size_t(ms) : kBuckets - 1;
}

int64_t SchedulerSentinel::LateOfBucket(size_t bucket) {
  if (bucket < kFineBuckets) return int64_t(bucket) * 1'000;
  return (int64_t(bucket - kFineBuckets) + 10) * 1'000'000;
}

void SchedulerSentinel::Record(int64_t dueNs, int64_t lateNs, uint64_t samples,
                               int64_t sampledLateNs, int64_t maxLateNs) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (samples != 0) {
    ++m_histogram[BucketOf(sampledLateNs < 0 ? lateNs : sampledLateNs)];
    m_histogram[BucketOf(0)] += samples - 1;
    m_wakes += samples;
  }
  m_maxNs = std::max(m_maxNs, maxLateNs < 0 ? lateNs : maxLateNs);
  if (lateNs >= m_stallNs) {
    ++m_stallCount;
    if (m_stalls.size() < kMaxStalls) m_stalls.push_back({dueNs, lateNs});
  }
}

// The least lateness at or below which `share` of the wakes fell (the bucket's lower edge;
// the largest bucket's figure is the maximum itself).
int64_t SchedulerSentinel::Percentile(double share) const {
  if (m_wakes == 0) return 0;
  const uint64_t rank = std::max<uint64_t>(uint64_t(double(m_wakes) * share + 0.5), 1);
  uint64_t seen = 0;
  for (size_t b = 0; b < kBuckets; ++b) {
    seen += m_histogram[b];
    if (seen >= rank) return b + 1 == kBuckets ? m_maxNs : std::min(LateOfBucket(b), m_maxNs);
  }
  return m_maxNs;
}

SchedulerSentinel::Figures SchedulerSentinel::Get() const {
  std::lock_guard<std::mutex> hold(m_lock);
  Figures f;
  f.wakes = m_wakes;
  f.p50Ns = Percentile(0.50);
  f.p99Ns = Percentile(0.99);
  f.p999Ns = Percentile(0.999);
  f.maxNs = m_maxNs;
  f.stallCount = m_stallCount;
  f.stallNs = m_stallNs;
  f.stalls = m_stalls;
  f.realTimePriority = m_realTime;
  f.processor = m_processor;
  // The driver's threads in this process may have entered their ranks after this one began.
  f.onRanksProcessor = m_processor >= 0 && m_processor == kernel::RanksProcessor();
  return f;
}

}  // namespace demo
