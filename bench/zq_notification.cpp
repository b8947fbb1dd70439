// Benchmarks of the framework's notification queues across threads.
//
// The hand-off measured is the one the device-control engine makes: a thread posts a
// notification to the application centre and wakes the owner thread, which processes the
// centre and so delivers the notification to a registered client. Pooling is on, as in the
// program. The reference in the same run is a plain queue doing the same hand-off: a
// std::deque of std::shared_ptr messages under a std::mutex, a std::condition_variable to wake
// the consumer, and a virtual handler call per message.
//
//   latency:    one message in flight at a time; each sample is the time from the post (or
//               push) to the handler's call, on the owner thread. Mean and percentiles.
//   throughput: 1, 4 and 16 producer threads post 80,000 messages between them while the
//               owner drains; time per run, and messages a second.
//
// The summary after the run gives the ratios (ours / reference: below 1.00x is faster).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LatencySummary.h"
#include "zq/base/Event.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/notification/NotificationClient.h"

namespace {

using bench::Results;
using bench::Summarise;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 80000;  // per throughput run, shared among the producers
constexpr int kProducerCounts[] = {1, 4, 16};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Where a delivery ends: records latency samples or counts deliveries, and signals.
struct Sink {
  std::atomic<int64_t> postedAtNs{0};
  std::vector<double> samplesNs;  // owner thread only, read after it is joined
  std::atomic<int> delivered{0};
  ZQ::Event deliveredEvent{true};

  void Deliver(bool timed) {
    if (timed) {
      samplesNs.push_back(double(NowNs() - postedAtNs.load(std::memory_order_acquire)));
      deliveredEvent.Set();
    } else {
      delivered.fetch_add(1, std::memory_order_release);
    }
  }
};

// --- Ours: a centre, its client, an owner thread that processes on wake-up ---------------

class SinkClient : public ZQ::LNotificationClient {
 public:
  SinkClient(Sink& sink, bool timed) : m_sink(sink), m_timed(timed) {}
  ZQ::NHRESULT OnNotification(const ZQ::NotificationDistributorRCPtr&,
                              const ZQ::ConstNotificationRCPtr&) override {
    m_sink.Deliver(m_timed);
    return ZQ::NH_HANDLED;
  }

 private:
  Sink& m_sink;
  const bool m_timed;
};

class Centre {
 public:
  Centre(Sink& sink, bool timed)
      : m_center(
            ZQ::LNotificationCenterManager::CreateNotificationCenter(ZQ::WideString(u"bench"))),
        m_client(new SinkClient(sink, timed)) {
    ZQ::LNotification::EnablePooling(true);
    m_client->RegisterForNotification(m_center, ZQ::NID_PARAM_MODULE_STATE_CHANGE);
    m_owner = std::thread([this] {
      while (!m_done.load(std::memory_order_acquire)) {
        m_wake.Wait(ZQ::INFINITE);
        while (m_center->ProcessNotifications(false)) {
        }
      }
    });
  }
  ~Centre() {
    m_done.store(true, std::memory_order_release);
    m_wake.Set();
    m_owner.join();
    m_client->UnregisterFromAllNotifications();
    m_client = nullptr;
    m_center = nullptr;
    ZQ::LNotification::EnablePooling(false);
  }

  void Post() {
    m_center->PostNotification(ZQ::LNotification::Create(ZQ::NID_PARAM_MODULE_STATE_CHANGE));
    m_wake.Set();
  }

 private:
  ZQ::RCPtr<ZQ::LNotificationCenter> m_center;
  ZQ::RCPtr<SinkClient> m_client;
  ZQ::Event m_wake{true};
  std::atomic<bool> m_done{false};
  std::thread m_owner;
};

// --- Reference: mutex + condition variable queue -----------------------------------------

struct Message {
  int id;
};

struct Handler {
  virtual ~Handler() = default;
  virtual void OnMessage(const Message& message) = 0;
};

struct SinkHandler final : Handler {
  SinkHandler(Sink& sink, bool timed) : sink(sink), timed(timed) {}
  void OnMessage(const Message&) override { sink.Deliver(timed); }
  Sink& sink;
  bool timed;
};

class PlainQueue {
 public:
  PlainQueue(Sink& sink, bool timed) : m_handler(sink, timed) {
    m_owner = std::thread([this] {
      std::deque<std::shared_ptr<const Message>> batch;
      while (true) {
        {
          std::unique_lock<std::mutex> lock(m_mutex);
          m_ready.wait(lock, [this] { return m_done || !m_queue.empty(); });
          if (m_queue.empty()) return;  // done and drained
          batch.swap(m_queue);
        }
        for (const auto& message : batch) m_handler.OnMessage(*message);
        batch.clear();
      }
    });
  }
  ~PlainQueue() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    m_ready.notify_one();
    m_owner.join();
  }

  void Post(int id) {
    auto message = std::make_shared<const Message>(Message{id});
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back(std::move(message));
    }
    m_ready.notify_one();
  }

 private:
  SinkHandler m_handler;
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<std::shared_ptr<const Message>> m_queue;  // m_mutex
  bool m_done = false;                                 // m_mutex
  std::thread m_owner;
};

// --- Benchmarks ----------------------------------------------------------------------------

template <class Queue>
void Latency(benchmark::State& state, const char* key) {
  Sink sink;
  {
    Queue queue(sink, true);
    for (auto _ : state) {
      sink.postedAtNs.store(NowNs(), std::memory_order_release);
      if constexpr (std::is_same_v<Queue, Centre>) {
        queue.Post();
      } else {
        queue.Post(0);
      }
      sink.deliveredEvent.Wait(ZQ::INFINITE);
    }
  }
  bench::Record(key, Summarise(sink.samplesNs));
}

template <class Queue>
void Throughput(benchmark::State& state, const char* name) {
  const int producerCount = int(state.range(0));
  const int perProducer = kMessages / producerCount;
  std::vector<double> runsNs;
  for (auto _ : state) {
    Sink sink;
    const int64_t start = NowNs();
    {
      Queue queue(sink, false);
      std::vector<std::thread> producers;
      for (int p = 0; p < producerCount; ++p) {
        producers.emplace_back([&queue, perProducer] {
          for (int i = 0; i < perProducer; ++i) {
            if constexpr (std::is_same_v<Queue, Centre>) {
              queue.Post();
            } else {
              queue.Post(i);
            }
          }
        });
      }
      for (std::thread& producer : producers) producer.join();
      while (sink.delivered.load(std::memory_order_acquire) < producerCount * perProducer) {
        std::this_thread::yield();
      }
    }
    runsNs.push_back(double(NowNs() - start));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * producerCount * perProducer);
  bench::Record(std::string("throughput/") + name + "/" + std::to_string(producerCount),
                Summarise(runsNs));
}

void BM_LatencyNotificationCentre(benchmark::State& state) {
  Latency<Centre>(state, "latency/centre");
}
void BM_LatencyMutexConditionQueue(benchmark::State& state) {
  Latency<PlainQueue>(state, "latency/reference");
}
void BM_ThroughputNotificationCentre(benchmark::State& state) {
  Throughput<Centre>(state, "centre");
}
void BM_ThroughputMutexConditionQueue(benchmark::State& state) {
  Throughput<PlainQueue>(state, "reference");
}

BENCHMARK(BM_LatencyNotificationCentre)->Iterations(20000)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_LatencyMutexConditionQueue)->Iterations(20000)->Repetitions(3)->UseRealTime();
// The two queues alternate for each producer count, so both meet the machine in the same state.
BENCHMARK(BM_ThroughputNotificationCentre)
    ->Arg(1)
    ->Iterations(10)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThroughputMutexConditionQueue)
    ->Arg(1)
    ->Iterations(10)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThroughputNotificationCentre)
    ->Arg(4)
    ->Iterations(10)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThroughputMutexConditionQueue)
    ->Arg(4)
    ->Iterations(10)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThroughputNotificationCentre)
    ->Arg(16)
    ->Iterations(10)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThroughputMutexConditionQueue)
    ->Arg(16)
    ->Iterations(10)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto find = [](const std::string& key) {
    const auto found = Results().find(key);
    return found == Results().end() ? nullptr : &found->second;
  };
  const auto* ours = find("latency/centre");
  const auto* reference = find("latency/reference");
  if (ours != nullptr && reference != nullptr) {
    std::printf(
        "\npost to delivery across threads (microseconds, median of 3 repetitions; ratio = ours / mutex + "
        "condition variable queue):\n");
    std::printf("  centre     mean %6.2f  p50 %6.2f  p99 %6.2f  p99.9 %7.2f\n", ours->meanUs,
                ours->p50Us, ours->p99Us, ours->p999Us);
    std::printf("  reference  mean %6.2f  p50 %6.2f  p99 %6.2f  p99.9 %7.2f\n", reference->meanUs,
                reference->p50Us, reference->p99Us, reference->p999Us);
    std::printf("  ratio      mean %5.2fx  p50 %5.2fx  p99 %5.2fx  p99.9 %5.2fx\n",
                ours->meanUs / reference->meanUs, ours->p50Us / reference->p50Us,
                ours->p99Us / reference->p99Us, ours->p999Us / reference->p999Us);
  }
  bool header = false;
  for (const int producerCount : kProducerCounts) {
    const std::string count = std::to_string(producerCount);
    ours = find("throughput/centre/" + count);
    reference = find("throughput/reference/" + count);
    if (ours == nullptr || reference == nullptr) continue;
    if (!header) {
      std::printf("\n%d posts per run from N producers, one owner draining (median of 3 "
                  "repetitions; ratio = ours / mutex + condition variable queue, time):\n",
                  kMessages);
      header = true;
    }
    const double messages = double(kMessages / producerCount * producerCount);
    std::printf("  N = %2d  centre %8.2f ms %6.2f M/s  reference %8.2f ms %6.2f M/s  ratio %5.2fx\n",
                producerCount, ours->meanUs / 1000.0, messages / ours->meanUs,
                reference->meanUs / 1000.0, messages / reference->meanUs,
                ours->meanUs / reference->meanUs);
  }
  return 0;
}
