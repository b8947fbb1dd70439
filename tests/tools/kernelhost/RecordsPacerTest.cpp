// RecordsPacerTest.cpp: the daemon's pace of record copies when connections ask at once.
#include "tools/kernelhost/RecordsPacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kernelhost {
namespace {

using std::chrono::milliseconds;

// A connection that sleeps out its turn holds nothing another needs: a second connection
// asking meanwhile takes the turn after it at once, rather than waiting for the first to
// wake and then the whole interval again. The clock stands still; the first sleep lasts until
// the third request has taken its turn (or, should that never come, a long failsafe).
TEST(RecordsPacerTest, ARequestTakesItsTurnWhileAnotherSleepsOutItsOwn) {
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::mutex lock;
  std::condition_variable changed;
  size_t clockReads = 0;
  bool sleeping = false;
  std::vector<std::chrono::steady_clock::duration> slept;
  bool thirdAskedWhileSleeping = false;
  RecordsPacer pacer(
      [&] {
        std::lock_guard<std::mutex> guard(lock);
        ++clockReads;
        changed.notify_all();
        return start;
      },
      [&](std::chrono::steady_clock::duration duration) {
        std::unique_lock<std::mutex> guard(lock);
        slept.push_back(duration);
        if (slept.size() != 1) return;
        sleeping = true;
        changed.notify_all();
        thirdAskedWhileSleeping = changed.wait_for(guard, std::chrono::seconds(30),
                                                   [&] { return clockReads == 3; });
      });
  pacer.Wait();  // the first: at once
  std::thread second([&] { pacer.Wait(); });
  {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return sleeping; });
  }
  pacer.Wait();  // the third, while the second sleeps
  second.join();
  EXPECT_TRUE(thirdAskedWhileSleeping);
  ASSERT_EQ(slept.size(), 2u);
  EXPECT_EQ(slept[0], RecordsPacer::kInterval);
  EXPECT_EQ(slept[1], 2 * RecordsPacer::kInterval);
}

}  // namespace
}  // namespace kernelhost
