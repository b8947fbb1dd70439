#include "tools/session/StreamTimeline.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace demo {
namespace {

constexpr int64_t kMs = 10'000;    // 100 ns units
constexpr uint32_t kBuffer = 441;  // 10 ms at 44.1 kHz

// Feeds 10 ms buffers: one at each of `times` (in ms), a restart before each time listed in
// `restartsBefore`.
StreamTimeline::Figures Feed(const std::vector<int64_t>& times,
                             const std::vector<int64_t>& restartsBefore, int64_t endMs) {
  StreamTimeline timeline;
  timeline.SetRate(44100);
  for (int64_t t : times) {
    for (int64_t r : restartsBefore) {
      if (r == t) timeline.Restarted();
    }
    timeline.Delivered(kBuffer, t * kMs);
  }
  return timeline.Get(endMs * kMs);
}

// Buffers every 10 ms from `from` up to (not including) `to`.
void Steady(std::vector<int64_t>& times, int64_t from, int64_t to) {
  for (int64_t t = from; t < to; t += 10) times.push_back(t);
}

TEST(StreamTimelineTest, ASteadyStreamIsNeverDownEvenWhenBuffersComeLate) {
  std::vector<int64_t> times;
  Steady(times, 10, 500);
  StreamTimeline::Figures steady = Feed(times, {}, 505);
  EXPECT_TRUE(steady.outages.empty());
  EXPECT_EQ(steady.frames, 49u * kBuffer);
  EXPECT_EQ(steady.span100ns, 505 * kMs);

  // A busy host: one buffer 8 ms late, the next on time; a burst of three at once.
  times[10] += 8;
  times[20] += 9;
  times[21] += 8;
  times[22] -= 2;
  EXPECT_TRUE(Feed(times, {}, 505).outages.empty());
}

TEST(StreamTimelineTest, EachRestartCostsTheTimeNoFrameStoodFor) {
  std::vector<int64_t> times;
  Steady(times, 10, 300);    // streams until 290 ms...
  Steady(times, 375, 600);   // ...is down 75 ms, restarts...
  Steady(times, 760, 1000);  // ...and once more for 150 ms
  times[40] += 6;            // with a late buffer after the first restart
  StreamTimeline::Figures figures = Feed(times, {375, 760}, 1000);
  ASSERT_EQ(figures.outages.size(), 2u);
  EXPECT_EQ(figures.restarts, 2u);
  EXPECT_EQ(figures.outages[0].at100ns, 290 * kMs);  // the last delivery before it
  EXPECT_EQ(figures.outages[0].length100ns, 75 * kMs);
  EXPECT_EQ(figures.outages[1].at100ns, 595 * kMs);
  EXPECT_EQ(figures.outages[1].length100ns, 155 * kMs);
  EXPECT_EQ(figures.down100ns, 230 * kMs);
}

// An outage tells how late the delivery before it came, against its stretch's most punctual
// one: a stall that held that delivery lay over that span.
TEST(StreamTimelineTest, AnOutageTellsHowLateTheDeliveryBeforeItCame) {
  std::vector<int64_t> times;
  Steady(times, 10, 300);
  Steady(times, 375, 600);
  times[28] += 6;  // the last before the restart, at 290, came at 296
  times[2] += 3;   // an earlier late one changes nothing
  times[5] -= 1;   // the most punctual, 1 ms early (a jitter of the host): taken against it
  StreamTimeline::Figures figures = Feed(times, {375}, 600);
  ASSERT_EQ(figures.outages.size(), 1u);
  EXPECT_EQ(figures.outages[0].at100ns, 296 * kMs);
  EXPECT_EQ(figures.outages[0].lastLate100ns, 7 * kMs);
}

// Deliveries a stall held come together as it ends, each late from its own due time: the last
// of them, due last, is the least late. A stream that stops is measured the same way.
TEST(StreamTimelineTest, TheLastDeliveryIsLateFromItsOwnDueTime) {
  struct {
    const char* what;
    std::vector<std::pair<size_t, int64_t>> held;  // buffers (index) and when they came (ms)
    std::vector<int64_t> restartsBefore;
    int64_t at, late;  // of the one outage (ms)
  } const cases[] = {
      // The buffers due at 270, 280 and 290 all came at 296.
      {"a burst before a restart", {{26, 296}, {27, 296}, {28, 296}}, {375}, 296, 6},
      {"a burst before the stream stopped", {{26, 296}, {27, 296}, {28, 296}}, {}, 296, 6},
      {"the stream stopped after a late one", {{28, 295}}, {}, 295, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int64_t> times;
    Steady(times, 10, 300);
    if (!c.restartsBefore.empty()) Steady(times, 375, 600);
    for (const auto& [index, ms] : c.held) times[index] = ms;
    StreamTimeline::Figures figures = Feed(times, c.restartsBefore, 600);
    ASSERT_EQ(figures.outages.size(), 1u);
    EXPECT_EQ(figures.outages[0].at100ns, c.at * kMs);
    EXPECT_EQ(figures.outages[0].lastLate100ns, c.late * kMs);
  }
}

TEST(StreamTimelineTest, AStreamThatStopsIsDownForTheRestOfTheSession) {
  std::vector<int64_t> times;
  Steady(times, 10, 200);
  StreamTimeline::Figures figures = Feed(times, {}, 1000);
  ASSERT_EQ(figures.outages.size(), 1u);
  EXPECT_EQ(figures.outages[0].at100ns, 190 * kMs);
  EXPECT_EQ(figures.outages[0].length100ns, 800 * kMs);

  // A restart that lost no time is no outage.
  times.clear();
  Steady(times, 10, 200);
  EXPECT_TRUE(Feed(times, {100}, 200).outages.empty());
}

}  // namespace
}  // namespace demo
