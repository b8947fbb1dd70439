#include "tools/session/SchedulerSentinel.h"

#include <algorithm>
#include <system_error>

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
  // The held lists are written in full here, so that the threads' pushes touch no new page.
  m_held.resize(kMaxHeld);
  m_held.clear();
  if (m_witnesses > 1) {
    m_witnessStalls.reserve(kMaxStalls);
    m_witnessHeld.resize(kMaxHeld);
    m_witnessHeld.clear();
  }
  m_started = start;
  if (!start) return;
  m_thread = std::thread([this] { Run(); });
  if (m_witnesses > 1) {
    try {
      m_witness = std::thread([this] { RunWitness(); });
    } catch (const std::system_error&) {
      // No thread to spare: the reference thread watches alone (Figures::witnessed false).
    }
  }
}

SchedulerSentinel::~SchedulerSentinel() { Stop(); }

void SchedulerSentinel::Stop() {
  m_stop.store(true);
  if (m_thread.joinable()) m_thread.join();
  if (m_witness.joinable()) m_witness.join();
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
  // its whole grid points; the periods' marks count from the first of them.
  const int64_t origin = kernel::SteadyClockNs() / m_gridNs * m_gridNs;
  int64_t due = origin + m_gridNs;
  while (!m_stop.load(std::memory_order_relaxed)) {
    kernel::SleepUntilSteadyNs(due);
    const int64_t next = Woke(origin, due, kernel::SteadyClockNs());
    Held(false, due, kernel::SteadyClockNs());
    due = next;
  }
}

void SchedulerSentinel::RunWitness() {
  // The reference thread's rank and processor. An ordinary thread's delays are not the
  // processor's alone, and one kept to no processor may watch another than the reference
  // thread's, so in either case the witness does not watch; kept to another processor than
  // the reference thread, its stalls are left out (Get).
  const bool realTime = kernel::EnterReferenceRank();
  const int processor = realTime ? kernel::CurrentThreadRealTimeProcessor() : -1;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_witnessRealTime = realTime;
    m_witnessProcessor = processor;
  }
  if (!realTime || processor < 0) return;
  // The first point after now: the thread may begin late in a grid interval.
  const int64_t now = kernel::SteadyClockNs();
  const int64_t origin = now / m_gridNs * m_gridNs;
  int64_t due = Witnessed(origin, now, now);
  while (!m_stop.load(std::memory_order_relaxed)) {
    kernel::SleepUntilSteadyNs(due);
    const int64_t next = Witnessed(origin, due, kernel::SteadyClockNs());
    Held(true, due, kernel::SteadyClockNs());
    due = next;
  }
}

void SchedulerSentinel::Held(bool witness, int64_t dueNs, int64_t doneNs) {
  if (doneNs - dueNs <= 2 * kHeldAllowanceNs) return;
  std::lock_guard<std::mutex> hold(m_lock);
  std::vector<Span>& held = witness ? m_witnessHeld : m_held;
  if (held.size() < kMaxHeld) {
    held.push_back({dueNs + kHeldAllowanceNs, doneNs - dueNs - kHeldAllowanceNs});
  } else {
    (witness ? m_witnessHeldDropped : m_heldDropped) = true;
  }
}

int64_t SchedulerSentinel::Witnessed(int64_t originNs, int64_t dueNs, int64_t wokeNs) {
  if (m_witnesses < 2) return INT64_MAX;  // no points between
  const int64_t lateNs = std::max<int64_t>(wokeNs - dueNs, 0);
  if (lateNs >= m_stallNs) {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_witnessStallCount;
    if (m_witnessStalls.size() < kMaxStalls) m_witnessStalls.push_back({dueNs, lateNs});
  }
  // The points between lie at k / m_witnesses of each grid interval (k from 1), rounded down
  // to the nanosecond; the grid points are the reference thread's.
  const int64_t t = std::max({wokeNs, dueNs, originNs});
  int64_t gridNs = originNs + (t - originNs) / m_gridNs * m_gridNs;
  auto point = [&](int64_t k) { return gridNs + k * m_gridNs / m_witnesses; };
  // The estimate's point is never after t; the answer is one or two points on.
  int64_t k = (t - gridNs) * m_witnesses / m_gridNs;
  while (point(k) <= t) ++k;
  if (k >= m_witnesses) {
    gridNs += m_gridNs;
    k = 1;
  }
  return point(k);
}

bool SchedulerSentinel::WitnessJoins(bool started, bool witnessRealTime, int witnessProcessor,
                                     int processor) {
  // Fed by a caller, no thread ran: both lists are what it fed.
  if (!started) return true;
  return witnessRealTime && processor >= 0 && witnessProcessor == processor;
}

std::vector<SchedulerSentinel::Stall> SchedulerSentinel::MergeStalls(
    const std::vector<Stall>& reference, uint64_t referenceCount, const std::vector<Stall>& witness,
    uint64_t witnessCount, uint64_t* count) {
  // Each list holds its thread's first stalls in time order, and a thread's stalls it did not
  // keep all began after the end of its last kept one (it sleeps until after each wake): up to
  // the earlier such end of a full list both lists are whole, and past it the count cannot
  // tell a stall both saw from two.
  auto endOf = [](const Stall& stall) { return stall.dueNs + stall.lateNs; };
  int64_t cutNs = INT64_MAX;
  if (referenceCount > reference.size() && !reference.empty()) cutNs = endOf(reference.back());
  if (witnessCount > witness.size() && !witness.empty()) {
    cutNs = std::min(cutNs, endOf(witness.back()));
  }
  std::vector<Stall> all = reference;
  all.insert(all.end(), witness.begin(), witness.end());
  std::sort(all.begin(), all.end(),
            [](const Stall& a, const Stall& b) { return a.dueNs < b.dueNs; });
  // How many of a thread's kept stalls began by the cut.
  const auto within = [cutNs](const std::vector<Stall>& list) {
    const auto after = [](int64_t at, const Stall& stall) { return at < stall.dueNs; };
    return uint64_t(std::upper_bound(list.begin(), list.end(), cutNs, after) - list.begin());
  };
  // One stall both saw: the processor was not theirs from the earlier due time to the later
  // end (a thread's own stalls never overlap: it sleeps until after its last wake).
  size_t kept = 0, keptWithin = 0;
  for (const Stall& stall : all) {
    Stall* last = kept == 0 ? nullptr : &all[kept - 1];
    if (last != nullptr && stall.dueNs <= endOf(*last)) {
      last->lateNs = std::max(last->lateNs, endOf(stall) - last->dueNs);
    } else {
      all[kept++] = stall;
      keptWithin += stall.dueNs <= cutNs;
    }
  }
  all.resize(kept);
  // Past the cut, the larger of the two threads' counts there: a stall only one of them saw
  // there goes uncounted.
  *count = keptWithin +
           std::max(referenceCount - within(reference), witnessCount - within(witness));
  return all;
}

namespace {

// Marks (originNs + k * periodNs, k >= 0) at or before t.
int64_t MarksTo(int64_t t, int64_t originNs, int64_t periodNs) {
  return t < originNs ? 0 : (t - originNs) / periodNs + 1;
}

}  // namespace

int64_t SchedulerSentinel::Woke(int64_t originNs, int64_t dueNs, int64_t wokeNs) {
  const int64_t lateNs = std::max<int64_t>(wokeNs - dueNs, 0);
  // The last grid point that has passed: past this one only where a stall held the thread.
  const int64_t passedNs = dueNs + lateNs / m_gridNs * m_gridNs;
  // Its frame's marks and those of every grid point passed (none where SampleOf finds none).
  const uint64_t marks = uint64_t(MarksTo(passedNs, originNs, m_periodNs) -
                                  MarksTo(dueNs - m_gridNs, originNs, m_periodNs));
  const Sample sample = SampleOf(dueNs, wokeNs, originNs, m_periodNs, m_gridNs);
  Record(dueNs, lateNs, marks, std::max<int64_t>(wokeNs - sample.atNs, 0));
  return passedNs + m_gridNs;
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
                               int64_t sampledLateNs) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (samples != 0) {
    ++m_histogram[BucketOf(sampledLateNs < 0 ? lateNs : sampledLateNs)];
    m_histogram[BucketOf(0)] += samples - 1;
    m_wakes += samples;
  }
  m_maxNs = std::max(m_maxNs, lateNs);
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
  std::unique_lock<std::mutex> hold(m_lock);
  Figures f;
  f.wakes = m_wakes;
  f.p50Ns = Percentile(0.50);
  f.p99Ns = Percentile(0.99);
  f.p999Ns = Percentile(0.999);
  f.maxNs = m_maxNs;
  f.stallNs = m_stallNs;
  f.witnessed = m_witnesses > 1 && WitnessJoins(m_started, m_witnessRealTime,
                                                m_witnessProcessor, m_processor);
  f.stalls = m_stalls;
  f.stallCount = m_stallCount;
  if (f.witnessed) {
    f.stalls = MergeStalls(m_stalls, m_stallCount, m_witnessStalls, m_witnessStallCount,
                           &f.stallCount);
  }
  std::vector<Span> held = m_held;
  if (f.witnessed) held.insert(held.end(), m_witnessHeld.begin(), m_witnessHeld.end());
  // A thread keeps its spans in the order of their due times, so those it did not keep
  // began after the last one it kept began: up to there its list is whole.
  if (m_heldDropped && !m_held.empty()) f.heldWholeUntilNs = m_held.back().fromNs;
  if (f.witnessed && m_witnessHeldDropped && !m_witnessHeld.empty()) {
    f.heldWholeUntilNs = std::min(f.heldWholeUntilNs, m_witnessHeld.back().fromNs);
  }
  f.realTimePriority = m_realTime;
  f.processor = m_processor;
  // The driver's threads in this process may have entered their ranks after this one began.
  f.onRanksProcessor = m_processor >= 0 && m_processor == kernel::RanksProcessor();
  hold.unlock();
  // Both threads' held spans, joined where they overlap: the processor was theirs at no time
  // from the earlier beginning to the later end.
  auto endOf = [](const Span& span) { return span.fromNs + span.lengthNs; };
  std::sort(held.begin(), held.end(),
            [](const Span& a, const Span& b) { return a.fromNs < b.fromNs; });
  for (const Span& span : held) {
    Span* last = f.held.empty() ? nullptr : &f.held.back();
    if (last != nullptr && span.fromNs <= endOf(*last)) {
      last->lengthNs = std::max(last->lengthNs, endOf(span) - last->fromNs);
    } else {
      f.held.push_back(span);
    }
  }
  return f;
}

}  // namespace demo
