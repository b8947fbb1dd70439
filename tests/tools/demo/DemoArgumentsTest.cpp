/*
 * Checks how the demo's command line becomes settings and how a capture path is vetted before use.
 * The parsing tests pass literal arguments through one helper, which returns the outcome, the
 * settings and the error text together, so a test looks at the outcome first and then at whichever
 * of the others applies. The last test bypasses the parser and tries real paths in a temporary
 * folder.
 */
#include "tools/demo/DemoArguments.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace demo {
namespace {

// The outcome has no initial value of its own; it means something only once Parse has assigned it.
struct Parsed {
  ParseOutcome outcome;
  DemoArguments arguments;
  std::string error;
};

Parsed Parse(std::vector<const char*> arguments) {
  // Slot 0 holds the program name, which the parser must skip: a stray word such as "extra" is
  // refused.
  arguments.insert(arguments.begin(), "demo");
  Parsed parsed;
  parsed.outcome =
      ParseDemoArguments(int(arguments.size()), arguments.data(), &parsed.arguments, &parsed.error);
  return parsed;
}

TEST(DemoArgumentsTest, OptionsAreReadAsWritten) {
  Parsed p = Parse(
      {"--virtual", "--seconds=12", "--pcap", "out.pcap", "--temporary-state", "--debug-print"});
  ASSERT_EQ(p.outcome, ParseOutcome::Run) << p.error;
  EXPECT_TRUE(p.arguments.virtualTime);
  EXPECT_EQ(p.arguments.seconds, 12u);
  EXPECT_EQ(p.arguments.pcapPath, "out.pcap");
  EXPECT_TRUE(p.arguments.temporaryState);
  EXPECT_TRUE(p.arguments.debugPrint);
  EXPECT_FALSE(p.arguments.soak);

  p = Parse({"--soak=3"});
  ASSERT_EQ(p.outcome, ParseOutcome::Run) << p.error;
  EXPECT_TRUE(p.arguments.soak);
  EXPECT_EQ(p.arguments.soakMinutes, 3u);

  // An empty command line is a valid run and yields the defaults.
  p = Parse({});
  ASSERT_EQ(p.outcome, ParseOutcome::Run);
  EXPECT_EQ(p.arguments.seconds, 5u);
  EXPECT_FALSE(p.arguments.virtualTime);
  EXPECT_TRUE(p.arguments.pcapPath.empty());
}

// Bad arguments stand before the help flag in two cases, so parsing cannot settle on an error at
// the first one it meets.
TEST(DemoArgumentsTest, HelpWinsInAnyPosition) {
  for (const std::vector<const char*>& arguments : {std::vector<const char*>{"--help"},
                                                    {"--virtual", "--help"},
                                                    {"--bogus", "-h"},
                                                    {"--seconds=-1", "--help", "--soak"}}) {
    EXPECT_EQ(Parse(arguments).outcome, ParseOutcome::Help) << arguments.back();
  }
}

// Every refusal names the argument it could not take; numbers are whole, in range and alone.
TEST(DemoArgumentsTest, BadArgumentsAreNamed) {
  struct Case {
    std::vector<const char*> arguments;
    const char* named;  // what the message must quote
  };
  // 86401 is one second over a day (24 * 3600) and 10081 one minute over a week (7 * 24 * 60). The
  // twenty-digit value exceeds 64 bits, so it must be refused rather than wrapped. In the last
  // case the raw escape byte has to come back as the visible text \x1b.
  const Case cases[] = {
      {{"--seconds=-1"}, "\"--seconds=-1\""},
      {{"--seconds=5x"}, "\"--seconds=5x\""},
      {{"--seconds="}, "\"--seconds=\""},
      {{"--seconds=0"}, "\"--seconds=0\""},
      {{"--seconds=86401"}, "\"--seconds=86401\""},
      {{"--seconds=99999999999999999999"}, "\"--seconds=99999999999999999999\""},
      {{"--seconds= 5"}, "\"--seconds= 5\""},
      {{"--seconds", "5"}, "\"--seconds\""},
      {{"--soak=1e3"}, "\"--soak=1e3\""},
      {{"--soak=10081"}, "\"--soak=10081\""},
      {{"--virtual", "--verbose"}, "\"--verbose\""},
      {{"extra"}, "\"extra\""},
      {{"--pcap"}, "\"--pcap\""},
      {{"--pcap="}, "\"--pcap=\""},
      {{"--pcap", "--virtual"}, "\"--pcap\""},
      {{"--\x1b[2Jx"}, "\"--\\x1b[2Jx\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    const Parsed p = Parse(c.arguments);
    ASSERT_EQ(p.outcome, ParseOutcome::Error);
    EXPECT_NE(p.error.find(c.named), std::string::npos) << p.error;
    EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
  }
}

TEST(DemoArgumentsTest, OptionsThatCannotGoTogetherAreRefused) {
  // Five seconds is also the default, yet writing it beside --soak is refused, so its presence
  // counts, not its value. With a capture the limit lies between 600, accepted below, and 601.
  for (const std::vector<const char*>& arguments :
       {std::vector<const char*>{"--soak", "--seconds=5"},
        {"--soak=2", "--pcap", "x.pcap"},
        {"--seconds=601", "--pcap", "x.pcap"}}) {
    const Parsed p = Parse(arguments);
    EXPECT_EQ(p.outcome, ParseOutcome::Error) << arguments.back();
    EXPECT_FALSE(p.error.empty());
  }
  EXPECT_EQ(Parse({"--seconds=600", "--pcap", "x.pcap"}).outcome, ParseOutcome::Run);
}

// The capture's place is checked before the session: each place it cannot go gives one line
// naming the path, before anything runs.
TEST(DemoArgumentsTest, APcapPlaceThatCannotBeWrittenIsToldBeforeTheSession) {
  // mkdtemp overwrites the X's in place, so this must be a writable array.
  char folder[] = "/tmp/demo-pcap-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string base = folder;
  ASSERT_EQ(mkdir((base + "/dir").c_str(), 0755), 0);
  FILE* file = fopen((base + "/old.pcap").c_str(), "w");
  ASSERT_NE(file, nullptr);
  fclose(file);
  EXPECT_EQ(UnwritablePcap(base + "/new.pcap"), "");
  EXPECT_EQ(UnwritablePcap(base + "/old.pcap"), "") << "an existing file is replaced";
  // In turn: the parent folder is missing, the target is itself a folder, and the parent is a
  // regular file.
  for (const std::string& bad : {base + "/missing/x.pcap", base + "/dir", base + "/old.pcap/x.pcap"}) {
    const std::string error = UnwritablePcap(bad);
    EXPECT_NE(error.find(bad), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace demo
