// RunTimes.h: a console reporter that also keeps the time per iteration of every benchmark of
// the run (the median when repetitions are asked for, and each repetition's), wall-clock and
// processor time, for the
// summaries that the benchmark programs print after their run, with the ratio form those
// summaries share.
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
      const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
      m_seconds[name] = run.GetAdjustedRealTime() / unit;
      m_cpuSeconds[name] = run.GetAdjustedCPUTime() / unit;
    }
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      m_each[run.run_name.str()].push_back(run.GetAdjustedRealTime() /
                                           benchmark::GetTimeUnitMultiplier(run.time_unit));
    }
  }

  // Seconds per iteration of each run (each repetition) of the benchmark of that name.
  const std::vector<double>& EachRun(const std::string& name) const {
    static const std::vector<double> none;
    const auto found = m_each.find(name);
    return found == m_each.end() ? none : found->second;
  }

  // Seconds per iteration of the benchmark of that name; 0 when it did not run.
  double Seconds(const std::string& name) const {
    const auto found = m_seconds.find(name);
    return found == m_seconds.end() ? 0 : found->second;
  }

  // Processor seconds per iteration of the benchmark's thread (what single-threaded work costs
  // on a machine that others load too); 0 when it did not run.
  double CpuSeconds(const std::string& name) const {
    const auto found = m_cpuSeconds.find(name);
    return found == m_cpuSeconds.end() ? 0 : found->second;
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
  std::map<std::string, double> m_cpuSeconds;
  std::map<std::string, bool> m_medians;
  std::map<std::string, std::vector<double>> m_each;
};

// benchmark::Initialize with the repetitions of the benchmarks mixed in a random order (a flag
// of the command line's wins), so that benchmarks compared with each other meet the same
// changes of the machine's load; false after reporting arguments it does not know.
inline bool InitializeInterleaved(int argc, char** argv) {
  static std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> arguments(argv, argv + argc);
  arguments.insert(arguments.begin() + (argc > 0 ? 1 : 0), interleave.data());
  int count = int(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  return !benchmark::ReportUnrecognizedArguments(count, arguments.data());
}

}  // namespace bench
