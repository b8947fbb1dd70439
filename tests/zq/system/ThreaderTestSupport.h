// A worker that the threader tests hand to the threaders.
#pragma once

#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>

#include "zq/base/Event.h"
#include "zq/system/ThreadWorker.h"

namespace ZQ::test {

// Long enough for any scheduler: a wait that reaches it is a failure, not a delay.
inline constexpr uint32_t kBoundMs = 10000;

// A worker that records its runs and, while `hold` is set, signals `inRun` and waits for
// `release` inside each run.
class RecordingWorker : public LThreadWorker {
 public:
  int32_t Run(const ConstRCPtr<LRefCountedObject>& parameter) override {
    lastParameter = parameter.Get();
    onOwnThread = std::this_thread::get_id() != testThread;
    const int run = runs.fetch_add(1) + 1;
    if (hold.load()) {
      inRun.Set();
      release.Wait(kBoundMs);
    }
    completed.release();
    return run * 10;
  }
  void OnThreadStart() override { starts.fetch_add(1); }
  void OnThreadStop() override { stops.fetch_add(1); }

  const std::thread::id testThread = std::this_thread::get_id();
  std::atomic<bool> hold{false};
  std::atomic<int> runs{0};
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<const LRefCountedObject*> lastParameter{nullptr};
  std::atomic<bool> onOwnThread{false};
  Event inRun{true};
  Event release{true};
  std::counting_semaphore<1024> completed{0};  // one release per finished run
};

// What a worker reports once the test has let go of it: its runs, its OnThreadStop calls, and
// its destruction (the last thing the threader's thread does with it).
struct WorkerReport {
  std::atomic<int> runs{0};
  std::atomic<int> stops{0};
  Event freed{false};
};

// Waits for one more finished run, within the bound.
inline bool WaitForRun(RecordingWorker& worker) {
  return worker.completed.try_acquire_for(std::chrono::milliseconds(kBoundMs));
}

}  // namespace ZQ::test
