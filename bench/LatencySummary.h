// LatencySummary.h: the figures the timing benchmarks report for their individually timed
// samples (mean and percentiles, in microseconds) and the table of every result of a run that
// their summary, printed after the run, compares against its reference.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct LatencySummary {
  double meanUs = 0;
  double p50Us = 0;
  double p99Us = 0;
  double p999Us = 0;
  double over10UsShare = 0;  // of the samples, the fraction longer than 10 us (after `scale`)
  uint64_t samples = 0;
  // Over the repetitions recorded (Record): the lowest and highest p99.9, the spread of the
  // median p999Us above. A single run's summary has both equal to its p99.9.
  double p999LowUs = 0;
  double p999HighUs = 0;
};

// Sorts `nanoseconds` and summarises them, each figure multiplied by `scale` (a benchmark that
// times one of two equal halves of its period passes 2). Empty samples give zeros.
inline LatencySummary Summarise(std::vector<double>& nanoseconds, double scale = 1.0) {
  LatencySummary summary;
  if (nanoseconds.empty()) return summary;
  std::sort(nanoseconds.begin(), nanoseconds.end());
  double sum = 0;
  for (double ns : nanoseconds) sum += ns;
  const size_t count = nanoseconds.size();
  const auto percentile = [&](size_t perMille) {
    return scale * nanoseconds[std::min(count - 1, count * perMille / 1000)] / 1000.0;
  };
  summary.meanUs = scale * sum / double(count) / 1000.0;
  summary.p50Us = percentile(500);
  summary.p99Us = percentile(990);
  summary.p999Us = percentile(999);
  summary.p999LowUs = summary.p999HighUs = summary.p999Us;
  const auto firstOver = std::upper_bound(nanoseconds.begin(), nanoseconds.end(), 10'000.0 / scale);
  summary.over10UsShare = double(nanoseconds.end() - firstOver) / double(count);
  summary.samples = count;
  return summary;
}

// Every summary of this run by key ("product/engine", "stress/memcpy", ...): with repetitions,
// each figure is the median of the repetitions' (see Record).
inline std::map<std::string, LatencySummary>& Results() {
  static std::map<std::string, LatencySummary> results;
  return results;
}

// Adds one repetition's summary under `key`; Results()[key] becomes the median of every
// repetition recorded so far, figure by figure (the upper median of an even count).
inline void Record(const std::string& key, const LatencySummary& summary) {
  static std::map<std::string, std::vector<LatencySummary>> repetitions;
  std::vector<LatencySummary>& all = repetitions[key];
  all.push_back(summary);
  const auto median = [&all](double LatencySummary::*figure) {
    std::vector<double> values;
    for (const LatencySummary& s : all) values.push_back(s.*figure);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  LatencySummary result = summary;
  result.meanUs = median(&LatencySummary::meanUs);
  result.p50Us = median(&LatencySummary::p50Us);
  result.p99Us = median(&LatencySummary::p99Us);
  result.p999Us = median(&LatencySummary::p999Us);
  result.over10UsShare = median(&LatencySummary::over10UsShare);
  result.p999LowUs = result.p999HighUs = all.front().p999Us;
  for (const LatencySummary& s : all) {
    result.p999LowUs = std::min(result.p999LowUs, s.p999Us);
    result.p999HighUs = std::max(result.p999HighUs, s.p999Us);
  }
  Results()[key] = result;
}

}  // namespace bench
