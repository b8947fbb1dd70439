// RunTimes.h: a console reporter that also keeps the time per iteration of every benchmark of
// the run (the median when repetitions are asked for), for the summaries that the benchmark
// programs print after their run, with the ratio form those summaries share.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class RunTimeReporter : public benchmark::ConsoleReporter {
 public:
  RunTimeReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const std::string name = run.run_name.str();
      if (!median && (run.run_type != Run::RT_Iteration || m_medians.count(name) != 0)) continue;
      if (median) m_medians[name] = true;
      m_seconds[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }

  // Seconds per iteration of the benchmark of that name; 0 when it did not run.
  double Seconds(const std::string& name) const {
    const auto found = m_seconds.find(name);
    return found == m_seconds.end() ? 0 : found->second;
  }

  // "1.25x": reference time / our time; "n/a" when either did not run.
  static std::string Ratio(double reference, double ours) {
    if (reference <= 0 || ours <= 0) return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", reference / ours);
    return text;
  }

 private:
  std::map<std::string, double> m_seconds;
  std::map<std::string, bool> m_medians;
};

}  // namespace bench
