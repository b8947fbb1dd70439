// PanelTourTest.cpp: the panel tour (scripts/run --panel). What it reads from the programs it
// drives: the panel's description of what it shows, the ASIO host's report as the host itself
// writes it, the driver's values as kernelhost_control prints them. And the tour itself in its
// short form under a private Xvfb: every step does what it should, a picture for each.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/asio/Asio.h"
#include "tests/support/ChildProgram.h"
#include "tools/asiohost/AsioHost.h"
#include "tools/paneltour/Program.h"
#include "tools/paneltour/TourParts.h"

namespace paneltour {
namespace {

namespace fs = std::filesystem;

// Two lines of a description as the panel writes it, its window first.
constexpr char kDescription[] =
    "window\t10\t20\t640\t320\n"
    "control\tmainControl\t10\t20\t640\t320\tenabled\t\n"
    "control\tcomboBoxSampleRate\t176\t130\t130\t24\tdisabled\t44100\n"
    "control\tlabelValue\t480\t175\t60\t20\tenabled\t512\n"
    "control\ttemplateItem\t176\t154\t130\t20\tenabled\t44100\n"
    "control\ttemplateItem\t176\t174\t130\t20\tenabled\t48000\n";

TEST(PanelTourPartsTest, ReadsThePanelsDescription) {
  const std::optional<PanelView> view = ParseDescription(kDescription);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->window.width, 640);
  EXPECT_EQ(view->window.y, 20);
  ASSERT_EQ(view->controls.size(), 5u);
  const ShownControl* rate = view->Find("comboBoxSampleRate");
  ASSERT_NE(rate, nullptr);
  EXPECT_FALSE(rate->enabled);
  EXPECT_EQ(rate->bounds.CentreX(), 176 + 65);
  EXPECT_EQ(rate->bounds.CentreY(), 130 + 12);
  // The slider's value label stands for the buffer size when no size list is shown.
  EXPECT_EQ(view->BufferSize(), "512");
  // A row of the open list, not the face that shows the same text.
  const ShownControl* row = view->FindByText("44100", "comboBoxSampleRate");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->bounds.y, 154);
  EXPECT_EQ(view->FindByText("96000", "comboBoxSampleRate"), nullptr);
  EXPECT_EQ(view->Text("labelAttachedState"), "");
}

TEST(PanelTourPartsTest, RefusesABrokenDescription) {
  for (const char* text : {
           "",                                                        // nothing: the panel did not answer
           "control\ta\t1\t2\t3\t4\tenabled\tx\n",                    // no window line
           "window\t0\t0\t640\n",                                     // a short window line
           "window\t0\t0\t640\t320\ncontrol\ta\t1\t2\t3\t4\tenabled\n",  // a control without its text
           "window\t0\t0\t640\t320\ncontrol\ta\t1\tx\t3\t4\tenabled\tt\n",  // a position that is no number
           "window\t0\t0\t640\t320\ncontrol\ta\t1\t2\t3\t4\tgrey\tt\n",     // neither enabled nor disabled
           "window\t0\t0\t640\t320\nwhat\n",                          // a line of no kind
       }) {
    EXPECT_FALSE(ParseDescription(text).has_value()) << text;
  }
}

// The host's report as the host writes it (its own formatter), so that a change of either
// side shows here.
TEST(PanelTourPartsTest, ReadsTheHostsReport) {
  asiohost::LoopbackReport report;
  report.rate = 48000;
  report.frames = 528;
  report.checkedFrames = 85168;
  report.errors = 2;
  report.gaps = 1;
  report.gapFrames = 1300;
  report.resets = {{0.5, asio::kAsioBufferSizeChange}, {0.6, asio::kAsioResetRequest}};
  report.failure = "audio was lost: \"1300\" frames";
  const std::optional<HostRun> run = ParseHostRun(asiohost::FormatJson(report));
  ASSERT_TRUE(run.has_value()) << asiohost::FormatJson(report);
  EXPECT_EQ(run->rate, 48000);
  EXPECT_EQ(run->frames, 528);
  EXPECT_EQ(run->checkedFrames, 85168);
  EXPECT_EQ(run->errors, 2);
  EXPECT_EQ(run->gaps, 1);
  EXPECT_EQ(run->gapFrames, 1300);
  EXPECT_EQ(run->resetSelectors, (std::vector<int32_t>{asio::kAsioBufferSizeChange, asio::kAsioResetRequest}));
  EXPECT_FALSE(run->passed);
  EXPECT_EQ(run->failure, report.failure);

  asiohost::LoopbackReport clean;
  clean.frames = 256;
  clean.rate = 44100;
  clean.checkedFrames = 1000;
  const std::vector<HostRun> runs =
      ParseHostRuns({"Clock          real time", asiohost::FormatJson(clean), "{not a report}"});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].passed);
  EXPECT_TRUE(runs[0].resetSelectors.empty());
  EXPECT_EQ(runs[0].failure, "");
}

TEST(PanelTourPartsTest, ReadsTheDriversValues) {
  const std::map<std::string, int64_t> values = ParseControlValues(
      {"connected", "rate 44100", "buffer 528", "clock 0", "selected-rate 48000", "streaming 1",
       "refused rate 96000, in effect 48000", "buffer many"});
  EXPECT_EQ(values, (std::map<std::string, int64_t>{
                        {"rate", 44100}, {"buffer", 528}, {"clock", 0}, {"selected-rate", 48000}, {"streaming", 1}}));
}

// The whole tour, short: the daemon, the panel on a private Xvfb, the ASIO host; clicks on
// the buffer size, the rate and the clock source, the unplug and the plug. The frames lost
// where a stream restarted on a busy machine are reported, not judged (a matter of the
// scheduler); every other check is about what each program shows or holds after a step.
//
TEST(PanelTourProgramTest, AnInterruptEndsTheProgramsStartedAndTheFolder) {
  // A tour process that starts a program, then is stopped from outside: the program it
  // started does not outlive it, its folder goes, and its status says the signal.
  char pattern[] = "/tmp/paneltour-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t tour = fork();
  ASSERT_GE(tour, 0);
  if (tour == 0) {
    close(report[0]);
    EndProgramsOnInterrupt();
    SetInterruptFolder(folder);
    Program sleeper({"/bin/sleep", "60"});
    const pid_t pid = sleeper.Pid();
    (void)!write(report[1], &pid, sizeof pid);
    for (;;) pause();
  }
  close(report[1]);
  pid_t sleeper = -1;
  ASSERT_EQ(read(report[0], &sleeper, sizeof sleeper), ssize_t(sizeof sleeper));
  close(report[0]);
  ASSERT_EQ(kill(tour, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(tour, &status, 0), tour);
  const bool left = kill(sleeper, 0) == 0;
  if (left) kill(sleeper, SIGKILL);
  EXPECT_FALSE(left);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  EXPECT_FALSE(fs::exists(folder));
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

TEST(PanelTourRealTimeTest, TheShortTourPassesUnderXvfb) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  char pattern[] = "/tmp/paneltour_test_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  test_support::ChildProgram tour({PANELTOUR_PROGRAM, "--xvfb", "--short", "--out", (folder / "out").string()}, {});
  const int status = tour.Exit();
  (void)tour.WaitLine("Result:");
  const std::string output = tour.Output();
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("daemon stopped: pool blocks 0"), std::string::npos) << output;
  EXPECT_EQ(output.find("FAILED"), std::string::npos) << output;
  for (const char* picture : {"1-connected.png", "2-streaming.png", "3-buffer-size.png", "4-rate-list.png",
                              "4-sample-rate.png", "5-clock-list.png", "5-clock-source.png", "7-unplugged.png",
                              "8-plugged.png", "9-service-not-running.png", "10-service-back.png"}) {
    EXPECT_TRUE(fs::exists(folder / "out" / picture)) << picture;
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace paneltour
