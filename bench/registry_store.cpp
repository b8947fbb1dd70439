// registry_store.cpp: what a small change costs when the registry holds one large value (a
// 50 MB binary value makes a 158 MB file), beside references doing the same work in the same
// run:
//   change          our store: one DWORD set in another key, written through at once
//   reformat        the same change written the way a store without kept value text does it:
//                   the whole hive formatted again (after a 50 MB copy that drops the kept
//                   text), then written, synced and renamed over the file
//   file-copy       the floor of any atomic whole-file write: the file's bytes, already in
//                   memory, written to a new file, synced and renamed over the old one
//   small-registry  the same change on a registry without the large value
// A summary after the run gives the medians of every timed iteration (of all repetitions) and
// the ratios (reference time / our time). Disk-bound: run it from a Release build on a quiet
// machine, e.g. bench_registry_store --benchmark_repetitions=3.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/LatencySummary.h"
#include "platform/registry/RegFile.h"
#include "platform/registry/Store.h"

namespace {

using registry::Root;
using registry::Status;
using registry::Store;
using registry::View;

constexpr size_t kLargeBytes = 50u << 20;
constexpr std::u16string_view kLargeKey = u"Software\\Large";
constexpr std::u16string_view kSmallKey = u"Software\\Small";

// A new folder below TMPDIR (or /tmp), removed when the object goes.
class Folder {
 public:
  Folder() {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/bench-registry-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      perror("bench_registry_store: mkdtemp");
      exit(1);
    }
    m_path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// A store in a folder of its own: the small key, and the large value when asked for.
struct Machine {
  explicit Machine(bool large) : store(folder.Path()) {
    bool ok = store.CreateKey(Root::LocalMachine, kSmallKey, View::Bits64,
                              registry::CreateMode::AllComponents, nullptr) == Status::Ok;
    if (large) {
      ok = ok &&
           store.CreateKey(Root::LocalMachine, kLargeKey, View::Bits64,
                           registry::CreateMode::AllComponents, nullptr) == Status::Ok &&
           store.SetValue(Root::LocalMachine, kLargeKey, View::Bits64, u"Blob", REG_BINARY,
                          std::vector<uint8_t>(kLargeBytes, 0x5A)) == Status::Ok;
    }
    if (!ok) {
      fprintf(stderr, "bench_registry_store: cannot set up the registry in %s\n",
              folder.Path().c_str());
      exit(1);
    }
  }
  std::string FilePath() const { return folder.Path() + "/registry.reg"; }

  Folder folder;
  Store store;
};

// Every timed iteration of every repetition, in nanoseconds, by benchmark; the summary gives
// their medians.
std::map<std::string, std::vector<double>>& Samples() {
  static std::map<std::string, std::vector<double>> samples;
  return samples;
}

// Times one iteration into the samples of `name`.
class IterationTimer {
 public:
  explicit IterationTimer(const char* name)
      : m_samples(Samples()[name]), m_start(std::chrono::steady_clock::now()) {}
  ~IterationTimer() {
    m_samples.push_back(
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - m_start)
            .count());
  }

 private:
  std::vector<double>& m_samples;
  std::chrono::steady_clock::time_point m_start;
};

bool SetSmall(Store& store, uint32_t value) {
  uint8_t data[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                     uint8_t(value >> 24)};
  return store.SetValue(Root::LocalMachine, kSmallKey, View::Bits64, u"Count", REG_DWORD, data) ==
         Status::Ok;
}

// Writes text to a new file beside target, syncs it and renames it over target, as a store
// that writes through does.
bool ReplaceFile(const std::string& target, std::string_view text) {
  const std::string temporary = target + ".bench";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (std::string_view rest = text; ok && !rest.empty();) {
    ssize_t put = write(fd, rest.data(), rest.size());
    ok = put > 0;
    if (ok) rest.remove_prefix(size_t(put));
  }
  ok = ok && fsync(fd) == 0;
  close(fd);
  return ok && rename(temporary.c_str(), target.c_str()) == 0;
}

void Change(benchmark::State& state, bool large) {
  Machine machine(large);
  uint32_t count = 0;
  for (auto _ : state) {
    IterationTimer timer(large ? "registry/change" : "registry/small-registry");
    if (!SetSmall(machine.store, ++count)) state.SkipWithError("the change failed");
  }
}

void Reformat(benchmark::State& state) {
  registry::Hive hive;
  registry::Key& small = *hive.RootKey(Root::LocalMachine)
                              .AddSubKey(u"Software", nullptr)
                              ->AddSubKey(u"Small", nullptr);
  registry::Key& large =
      *hive.RootKey(Root::LocalMachine).FindSubKey(u"Software")->AddSubKey(u"Large", nullptr);
  const std::vector<uint8_t> blob(kLargeBytes, 0x5A);
  Folder folder;
  const std::string target = folder.Path() + "/registry.reg";
  uint32_t count = 0;
  for (auto _ : state) {
    IterationTimer timer("registry/reformat");
    ++count;
    small.SetValue(u"Count", REG_DWORD,
                   std::vector<uint8_t>{uint8_t(count), uint8_t(count >> 8), 0, 0});
    large.SetValue(u"Blob", REG_BINARY, blob);  // drops the kept text: formatted anew
    if (!ReplaceFile(target, registry::FormatRegFile(hive))) state.SkipWithError("write failed");
  }
}

void FileCopy(benchmark::State& state) {
  Machine machine(true);
  std::string text;
  {
    std::FILE* file = std::fopen(machine.FilePath().c_str(), "rb");
    char chunk[1 << 16];
    for (size_t got; file != nullptr && (got = std::fread(chunk, 1, sizeof chunk, file)) != 0;) {
      text.append(chunk, got);
    }
    if (file != nullptr) std::fclose(file);
  }
  for (auto _ : state) {
    IterationTimer timer("registry/file-copy");
    if (!ReplaceFile(machine.FilePath(), text)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void PrintSummary() {
  std::map<std::string, double> medianMs;
  for (auto& [name, samples] : Samples()) medianMs[name] = bench::Summarise(samples).p50Us / 1000;
  const double ours = medianMs["registry/change"];
  if (ours <= 0) return;
  std::printf("\nA small change with a %zu MB value in the registry: %.0f ms (median)\n",
              kLargeBytes >> 20, ours);
  const struct {
    const char* name;
    const char* what;
  } references[] = {
      {"registry/reformat", "formatting the whole hive again for it"},
      {"registry/file-copy", "writing the file's bytes alone (the floor)"},
  };
  for (const auto& reference : references) {
    const double ms = medianMs[reference.name];
    if (ms > 0) {
      std::printf("  %-44s %8.1f ms  reference / ours %5.2fx\n", reference.what, ms, ms / ours);
    }
  }
  const double small = medianMs["registry/small-registry"];
  if (small > 0) std::printf("  the same change without the large value      %8.1f ms\n", small);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("registry/change", Change, true)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5)
      ->UseRealTime();
  benchmark::RegisterBenchmark("registry/reformat", Reformat)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5)
      ->UseRealTime();
  benchmark::RegisterBenchmark("registry/file-copy", FileCopy)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5)
      ->UseRealTime();
  benchmark::RegisterBenchmark("registry/small-registry", Change, false)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
