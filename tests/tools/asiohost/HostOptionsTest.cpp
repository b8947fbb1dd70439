// The ASIO host's command line, and what it says when the driver refuses what was asked: one
// line naming the argument before anything runs, and a refusal that says what the driver takes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/kernel/Executive.h"
#include "platform/kernel/Pool.h"
#include "platform/registry/MachineState.h"
#include "tools/asiohost/AsioHost.h"
#include "tools/asiohost/HostStack.h"
#include "tools/session/DriverHost.h"

namespace asiohost {
namespace {

struct Parsed {
  int result = 0;  // of the last option parsed: -1 refused, 1 taken, 0 not the host's
  HostOptions options;
  std::string said;  // what went to stderr
};

Parsed Parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "asiohost");
  std::vector<char*> argv;
  std::vector<std::string> copies(arguments.begin(), arguments.end());
  for (std::string& copy : copies) argv.push_back(copy.data());
  Parsed parsed;
  testing::internal::CaptureStderr();
  for (int i = 1; i < int(argv.size()); ++i) {
    parsed.result = ParseHostOption(int(argv.size()), argv.data(), &i, &parsed.options);
    if (parsed.result != 1) break;
  }
  parsed.said = testing::internal::GetCapturedStderr();
  return parsed;
}

TEST(HostOptionsTest, EachBadValueIsOneLineNamingItAndNothingRuns) {
  const std::vector<std::vector<const char*>> bad = {
      {"--frames", "64x"}, {"--frames", "32,"},   {"--frames", ",64"}, {"--frames", "16"},
      {"--frames", "4096"}, {"--frames", ""},     {"--frames", "--json"}, {"--frames"},
      {"--rate", "44100abc"}, {"--rate", "1e5"},  {"--rate", "44100.5"}, {"--rate", "100"},
      {"--cycles", "0"},   {"--cycles", "3 "},    {"--pause", "-1"},    {"--until-rate", "x"},
  };
  for (const std::vector<const char*>& arguments : bad) {
    const Parsed p = Parse(arguments);
    SCOPED_TRACE(arguments.size() > 1 ? std::string(arguments[0]) + " " + arguments[1] : arguments[0]);
    EXPECT_EQ(p.result, -1);
    ASSERT_FALSE(p.said.empty());
    EXPECT_EQ(p.said.find('\n'), p.said.size() - 1) << "one line: " << p.said;
    EXPECT_NE(p.said.find(arguments[0]), std::string::npos) << p.said;
  }
}

TEST(HostOptionsTest, GoodValuesAreTaken) {
  const Parsed p = Parse({"--frames", "32,64,2048", "--rate", "48000", "--cycles", "3", "--json"});
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.options.sizes, (std::vector<int32_t>{32, 64, 2048}));
  EXPECT_EQ(p.options.rate, 48000.0);
  EXPECT_EQ(p.options.cycles, 3u);
  EXPECT_TRUE(p.options.json);
  EXPECT_TRUE(p.said.empty()) << p.said;
}

// The stall threshold is one buffer's time, never more than the executive's 4 ms, and 4 ms
// whenever the buffer's time cannot be told (no frames, no rate, or a rate that is not a
// number of frames a second).
TEST(HostOptionsTest, StallThresholdIsOneBufferAtMostFourMilliseconds) {
  struct Case {
    int32_t frames;
    double rate;
    uint64_t expected;  // 100 ns units
  } const cases[] = {
      {32, 44100, 7256},       {64, 48000, 13333},   {256, 44100, kernel::kHostStall},
      {32, 8000, 40000},       {33, 8000, 40000},    {32, 384000, 833},
      {2048, 384000, 40000},   {0, 48000, kernel::kHostStall}, {-64, 48000, kernel::kHostStall},
      {64, 0, kernel::kHostStall}, {64, -48000, kernel::kHostStall},
      {64, std::nan(""), kernel::kHostStall}, {64, HUGE_VAL, kernel::kHostStall},
      {64, 1e-300, kernel::kHostStall},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StallThreshold(c.frames, c.rate), c.expected) << c.frames << " frames at " << c.rate << " Hz";
  }
}

// Through the whole stack: a rate or a buffer size the driver does not take is refused with
// what it does take, not a report of zeros.
TEST(HostRefusalTest, ARefusedRateOrSizeSaysWhatTheDriverTakes) {
  registry::ScopedTemporaryStore store;
  kernel::ScopedVirtualTime time;
  ASSERT_EQ(demo::PrepareRegistry(), registry::Status::Ok);
  {
    HostStack stack(ASIOHOST_PACKAGE_FOLDER);
    ASSERT_TRUE(stack.Ready());
    const std::vector<RegisteredDriver> drivers = ListDrivers();
    ASSERT_EQ(drivers.size(), 1u);
    struct Case {
      double rate;
      int32_t frames;
      const char* says;
    };
    for (const Case& c : {Case{48000, 64, "it runs at 44100 Hz"}, Case{44100, 100, "it takes 16 to 2048 frames in steps of 16"}}) {
      LoopbackOptions options;
      options.rate = c.rate;
      options.frames = c.frames;
      std::string error;
      const std::vector<LoopbackReport> reports = RunDriver(drivers.front(), options, 0, &error);
      ASSERT_EQ(reports.size(), 1u) << error;
      EXPECT_NE(reports[0].failure.find(c.says), std::string::npos) << reports[0].failure;
      EXPECT_EQ(reports[0].cyclesRun, 0u);
    }
  }
  kernel::Executive::RunUntilIdle();
  EXPECT_EQ(kernel::PoolLiveBlocks(), 0u);
}

}  // namespace
}  // namespace asiohost
