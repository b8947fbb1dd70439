// process_chain.cpp: what this machine charges a buffer switch for crossing between two
// processes, with none of the stack's code in it: the bare chain of wakes a switch through the
// kernel host daemon makes, timed once within one process and once across two, in the same
// run. A tick thread (the clock rank) on an absolute schedule of 64-frame buffers at 48 kHz
// writes an eventfd, as the daemon's DPC sets a client's half event; a streaming thread (the
// streaming rank) wakes and makes one request and reads its reply over a local socket, served
// by a thread at its rank, as the ASIO driver's BUFFER_DONE is. "one process": the three
// threads are one program's, as when the driver runs in the program; "two processes": the
// tick and the server are a forked child's, as the daemon's threads are; "two processes, no
// request": the same without the request, what the switch would cost were the request to go
// another way. Each sample is the streaming thread's wake after the earliest tick it had not
// taken was due. Beside each run, the bare reference thread the ASIO host runs (the
// scheduler sentinel above the ranks, woken at every 1 ms frame boundary and taken once a
// buffer, here without its witness) gives the machine's figure. Every thread keeps to the
// ranks' one processor by the platform's real-time rule.
// The summary gives each chain's lateness, the bare thread's in the same repetition, and the
// ratios: a chain over the bare thread (what the ASIO host reports), and two processes over
// one (what crossing costs on this machine). The repetitions of the three chains run in one
// random order (random interleaving), so that a load that changes over the run does not fall
// on one chain's repetitions alone. Run it from a Release build, as root or with a real-time
// limit: bench_process_chain.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/LatencySummary.h"
#include "platform/kernel/RealTimeRule.h"
#include "platform/kernel/Time.h"
#include "tools/session/SchedulerSentinel.h"

namespace {

constexpr int64_t kPeriodNs = 1'000'000'000ll * 64 / 48000;
constexpr int64_t kBuffers = 9'000;  // 12 s
constexpr char kOne[] = "one process";
constexpr char kTwo[] = "two processes";
constexpr char kTwoNoRequest[] = "two processes, no request";

// Shared by both sides (one process or two): when the schedule begins, and when it ends.
struct Schedule {
  std::atomic<int64_t> startNs;
  std::atomic<bool> stop;
};
static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "shared between two processes, so lock-free");

void Tick(Schedule* schedule, int event) {
  (void)kernel::EnterRealTimeRank(kernel::ThreadRank::Clock);
  int64_t dueNs = schedule->startNs.load();
  const uint64_t one = 1;
  while (!schedule->stop.load()) {
    dueNs += kPeriodNs;
    kernel::SleepUntilSteadyNs(dueNs);
    (void)!write(event, &one, sizeof one);
  }
}

// Answers each request with itself until the other side shuts the socket.
void Serve(int socket) {
  (void)kernel::EnterRealTimeRank(kernel::ThreadRank::Streaming);
  char message[32];
  for (;;) {
    const ssize_t length = read(socket, message, sizeof message);
    if (length <= 0) break;
    (void)!write(socket, message, size_t(length));
  }
}

struct Samples {
  std::vector<double> chain;
  demo::SchedulerSentinel::Figures bare;
};

Samples RunChain(bool twoProcesses, bool request) {
  auto* schedule = static_cast<Schedule*>(
      mmap(nullptr, sizeof(Schedule), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (schedule == MAP_FAILED) std::abort();
  new (schedule) Schedule{};
  schedule->startNs.store(kernel::SteadyClockNs() + 100'000'000);
  const int event = eventfd(0, EFD_CLOEXEC);
  int sockets[2];
  if (event < 0 || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0)
    std::abort();
  pid_t child = -1;
  std::vector<std::thread> threads;
  if (twoProcesses) {
    // Forked before this process starts any thread of its own for the run.
    const pid_t parent = getpid();
    child = fork();
    if (child < 0) std::abort();
    if (child == 0) {
      // A real-time tick left behind by a parent that died would skew every later run on
      // the machine: the child goes with its parent.
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
      close(sockets[0]);
      // Memory locks are not inherited, and the parent's LockProcessMemory is done once.
      (void)mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT);
      std::thread server(Serve, sockets[1]);
      Tick(schedule, event);
      server.join();
      _exit(0);
    }
    close(sockets[1]);
  } else {
    threads.emplace_back(Tick, schedule, event);
    threads.emplace_back(Serve, sockets[1]);
  }

  Samples samples;
  samples.chain.reserve(kBuffers);
  demo::SchedulerSentinel bare(std::chrono::nanoseconds(kPeriodNs), true,
                               std::chrono::nanoseconds(demo::SchedulerSentinel::kStallNs),
                               std::chrono::milliseconds(1), 1);
  std::thread streaming([&] {
    (void)kernel::EnterRealTimeRank(kernel::ThreadRank::Streaming);
    int64_t dueNs = schedule->startNs.load();
    char message[32] = {1};
    for (int64_t i = 0; i < kBuffers; ++i) {
      uint64_t ticks = 0;
      if (read(event, &ticks, sizeof ticks) != sizeof ticks || ticks == 0) std::abort();
      const int64_t wokeNs = kernel::SteadyClockNs();
      // Timed from the earliest tick not taken yet, as a late switch is.
      dueNs += kPeriodNs;
      samples.chain.push_back(double(wokeNs - dueNs));
      dueNs += int64_t(ticks - 1) * kPeriodNs;
      if (request) {
        if (write(sockets[0], message, sizeof message) != sizeof message ||
            read(sockets[0], message, sizeof message) != sizeof message) {
          std::abort();
        }
      }
    }
  });
  streaming.join();
  schedule->stop.store(true);
  bare.Stop();
  samples.bare = bare.Get();
  shutdown(sockets[0], SHUT_RDWR);
  if (twoProcesses) {
    (void)waitpid(child, nullptr, 0);
  } else {
    for (std::thread& thread : threads) thread.join();
  }
  close(sockets[0]);
  if (!twoProcesses) close(sockets[1]);
  close(event);
  munmap(schedule, sizeof(Schedule));
  return samples;
}

void Report(benchmark::State& state, const std::string& key, Samples& samples) {
  const bench::LatencySummary chain = bench::Summarise(samples.chain);
  bench::LatencySummary bare;
  bare.p50Us = double(samples.bare.p50Ns) / 1000.0;
  bare.p99Us = double(samples.bare.p99Ns) / 1000.0;
  bare.p999Us = bare.p999LowUs = bare.p999HighUs = double(samples.bare.p999Ns) / 1000.0;
  bare.samples = samples.bare.wakes;
  bench::Record(key, chain);
  bench::Record(key + "/bare", bare);
  state.counters["p99_us"] = chain.p99Us;
  state.counters["p99.9_us"] = chain.p999Us;
  state.counters["bare_p99.9_us"] = bare.p999Us;
}

void Chain(benchmark::State& state, const char* key, bool twoProcesses, bool request) {
  for (auto _ : state) {
    Samples samples = RunChain(twoProcesses, request);
    Report(state, key, samples);
  }
}

BENCHMARK_CAPTURE(Chain, one, kOne, false, true)
    ->Name(kOne)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Chain, two, kTwo, true, true)
    ->Name(kTwo)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Chain, two_no_request, kTwoNoRequest, true, false)
    ->Name(kTwoNoRequest)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  kernel::LockProcessMemory();
  // The machine's load moves over a run of minutes: the chains' repetitions run in one random
  // order, unless the command line says otherwise (a later flag wins).
  std::vector<char*> arguments(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave);
  int count = int(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& results = bench::Results();
  const auto find = [&](const std::string& key) {
    const auto it = results.find(key);
    return it != results.end() ? it->second : bench::LatencySummary{};
  };
  // A chain a filter left out is not shown; the ratios to one process need it.
  const auto ratio = [](double ours, double theirs) { return theirs > 0 ? ours / theirs : 0.0; };
  std::printf(
      "\na streaming thread's wake after its tick was due, 64-frame buffers at 48 kHz "
      "(median of the repetitions; p99.9 low-high):\n");
  const bench::LatencySummary one = find(kOne);
  for (const char* key : {kOne, kTwo, kTwoNoRequest}) {
    if (results.count(key) == 0) continue;
    const bench::LatencySummary chain = find(key);
    const bench::LatencySummary bare = find(std::string(key) + "/bare");
    std::printf(
        "  %-26s p50 %7.1f us  p99 %7.1f us  p99.9 %7.1f us (%.1f-%.1f);  bare thread "
        "p99.9 %7.1f us;  chain / bare %.2f;  / one process: p99 %.2f, p99.9 %.2f\n",
        key, chain.p50Us, chain.p99Us, chain.p999Us, chain.p999LowUs, chain.p999HighUs, bare.p999Us,
        ratio(chain.p999Us, bare.p999Us), ratio(chain.p99Us, one.p99Us),
        ratio(chain.p999Us, one.p999Us));
  }
  return 0;
}
