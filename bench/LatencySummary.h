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
  uint64_t samples = 0;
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
  summary.samples = count;
  return summary;
}

// Every summary of this run by key ("product/engine", "stress/memcpy", ...).
inline std::map<std::string, LatencySummary>& Results() {
  static std::map<std::string, LatencySummary> results;
  return results;
}

}  // namespace bench
