/*
 * Runs demo and soak sessions in-process and checks them by exit code and by the text they print.
 * A test fills in DemoArguments, hands the session a Report's file and an optional stop flag, then
 * searches the text read back from that file. The fixture puts a prepared temporary registry store
 * under each test. Two tests go past session text: one feeds hand-built measurements to the round
 * trip printer, the other has tshark decode a session's capture and follows the ramp through the
 * payload bytes.
 */
#include "tools/demo/DemoSession.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/MachineState.h"
#include "tests/devices/Tshark.h"
#include "tools/session/DriverHost.h"
#include "tools/session/RampCheck.h"

namespace demo {
namespace {

// A session's report, written to a temporary file and read back.
class Report {
 public:
  Report() : m_file(std::tmpfile()) {}
  ~Report() {
    // tmpfile returns null when it fails, and fclose must not be given null. Closing the file also
    // deletes it.
    if (m_file != nullptr) std::fclose(m_file);
  }
  std::FILE* File() { return m_file; }
  std::string Text() {
    std::string text;
    // C requires a reposition between writing a stream and reading it. Starting from the beginning
    // also lets Text be called repeatedly, with the whole report returned each time.
    std::rewind(m_file);
    char chunk[4096];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, m_file)) text.append(chunk, n);
    return text;
  }
  std::string LastLine() {
    std::string text = Text();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // With a single line rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
    return text.substr(text.rfind('\n') + 1);
  }

 private:
  std::FILE* m_file;
};

class DemoSessionTest : public ::testing::Test {
 protected:
  // Members are constructed before this body runs, so the registry is prepared inside m_store.
  // EXPECT is used because the ASSERT macros return, which a constructor does not allow.
  DemoSessionTest() { EXPECT_EQ(PrepareRegistry(), registry::Status::Ok); }

  registry::ScopedTemporaryStore m_store;
};

TEST_F(DemoSessionTest, AVirtualSessionPassesAndSaysSoOnItsLastLine) {
  DemoArguments args;
  args.virtualTime = true;
  args.seconds = 2;
  Report report;
  EXPECT_EQ(RunAudioSession(args, {report.File(), nullptr}), kExitPassed) << report.Text();
  // Position 0 means that the last line starts with this text; what follows it is left open.
  EXPECT_EQ(report.LastLine().find("  Result       passed"), 0u) << report.Text();
  const std::string text = report.Text();
  for (const char* expected :
       {"Streamed     all", "the stream never stopped", "every 250 ms", "the engine reported input",
        "equal to what the engine reported for its", "driver pool: 0 blocks left"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

// The round trip lines: each measurement against the figures reported for its stream, every
// change of those, and the reason to fail when one differs.
TEST_F(DemoSessionTest, TheRoundTripLinesSayWhetherEachMeasurementEqualledTheFiguresReported) {
  // Input and output frames: 69 + 115 = 184 and 69 + 299 = 368. At 44.1 kHz those are the 4.17 ms
  // and 8.34 ms expected below.
  constexpr Latencies k184{69, 115}, k368{69, 299};
  using M = RoundTripLog::Measurement;
  // A measurement lists its time in ms, the frames measured, then three sets of figures. When the
  // first two sets differ, the figures changed while the frame was on its way; the third is what
  // the clients held. A measurement can therefore count as differing with a difference of 0: 368
  // measured against 368 reported, while the clients still held 184.
  struct Case {
    const char* what;
    std::vector<M> measurements;
    uint32_t lost;
    std::vector<const char*> expected;
    const char* failure;  // empty: passes
  };
  const Case cases[] = {
      {"a raise applied by a restart",
       {{500, 184, k184, k184, k184},
        {750, 184, k184, k184, k184},
        {1250, 368, k368, k368, k368},
        {1500, 368, k368, k368, k368}},
       1,
       {"min 184, median 368, max 368 frames", "(1 probe lost: a restart came between",
        "the engine reported input 69 + output 115 = 184 frames (4.17 ms)\n",
        "from measurement 3 (1.25 s) on: input 69 + output 299 = 368 frames (8.34 ms)\n",
        "every one of the 4 measurements equal to what the engine reported for its"},
       ""},
      {"a raise reported while the stream ran on",
       {{500, 184, k184, k184, k184}, {750, 184, k368, k368, k368}, {1000, 184, k368, k368, k368}},
       0,
       {"184 frames (4.17 ms) each time", "from measurement 2 (0.75 s) on: input 69",
        "2 of the 3 measurements differ from what the engine reported for its\n"
        "               stream, by -184 to -184 frames; the first, measurement 2 (0.75 s):\n"
        "               184 measured against 368 reported\n",
        "a recording placed by the reported figures would be that far off"},
       "the latencies reported differed from the measured round trip at 2 of 3 measurements"},
      {"a change the clients were not told of",
       {{500, 184, k184, k184, k184}, {750, 368, k368, k368, k184}},
       0,
       {"1 of the 2 measurements differ", "by +0 to +0 frames",
        "(1 while the clients held other figures: no packet told them of\n"
        "               the change)"},
       "the latencies reported differed from the measured round trip at 1 of 2 measurements"},
      {"a change with the frame on its way",
       {{500, 368, k368, k184, k368}},
       0,
       {"(1 while the figures changed with the frame on its way"},
       "the latencies reported differed from the measured round trip at 1 of 1 measurement"},
      {"nothing measured",
       {},
       2,
       {"not measured (2 probes lost); the engine reports input 69"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoundTripLog log;
    for (const M& m : c.measurements) log.Add(m);
    for (uint32_t i = 0; i < c.lost; ++i) log.Lose();
    Report report;
    // With an empty log the reported input of 69 can only come from the k184 passed here.
    EXPECT_EQ(PrintRoundTrip(report.File(), log, k184), c.failure);
    const std::string text = report.Text();
    for (const char* expected : c.expected) {
      EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
  }
}

// Ctrl-C: the session ends at once, the device is stopped and the pool checked, and the
// report covers the session so far.
TEST_F(DemoSessionTest, AStopRequestEndsTheSessionCleanly) {
  // Already set before the session starts, so the session has to notice it without any help from
  // another thread.
  const std::atomic<bool> stop{true};
  DemoArguments args;
  args.virtualTime = true;
  Report report;
  EXPECT_EQ(RunAudioSession(args, {report.File(), &stop}), kExitInterrupted) << report.Text();
  EXPECT_NE(report.Text().find("driver pool: 0 blocks left"), std::string::npos);
  EXPECT_EQ(report.LastLine().find("  Result       interrupted"), 0u) << report.Text();

  // The same arguments go on to the soak, so virtualTime stays set.
  args.soak = true;
  args.soakMinutes = 1;
  Report soak;
  EXPECT_EQ(RunSoakSession(args, {soak.File(), &stop}), kExitInterrupted) << soak.Text();
  EXPECT_NE(soak.Text().find("0 driver blocks left"), std::string::npos) << soak.Text();
}

// A short soak still meets every kind of fault, and each figure says what it counts.
TEST_F(DemoSessionTest, AShortSoakInjectsEveryKindOfFault) {
  DemoArguments args;
  args.soak = true;
  args.soakMinutes = 1;
  Report report;
  // Injected faults do not fail a soak: it must still pass, with the engine's 2 stream errors
  // matching the 2 faults of the restarting kind.
  EXPECT_EQ(RunSoakSession(args, {report.File(), nullptr}), kExitPassed) << report.Text();
  const std::string text = report.Text();
  EXPECT_NE(text.find("4 faults injected: 2 of a kind that makes the engine restart"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("the engine counted 2 stream errors"), std::string::npos) << text;
}

// Collects the hex digits, skipping whatever separates them, and joins them in pairs: "0a:1b"
// gives 0x0a, 0x1b. An odd digit at the end is dropped.
std::vector<uint8_t> HexBytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::string digits;
  for (char c : text) {
    // The cast matters because isxdigit is undefined for negative char values.
    if (isxdigit(uint8_t(c))) digits.push_back(c);
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// --pcap: an independent decoder reads the session's capture as usbmon shows a session. An
// isochronous OUT request carries its payload on its submission, and that payload is the
// render client's ramp, four channels in step.
TEST_F(DemoSessionTest, ThePcapCaptureReadsAsUsbmonWithRenderDataOnSubmissions) {
  if (!devices::test::TsharkInstalled()) {
    GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
  }
  DemoArguments args;
  args.virtualTime = true;
  args.seconds = 1;
  // The process id keeps test processes running at the same time from writing to one capture.
  args.pcapPath = ::testing::TempDir() + "demo_session." + std::to_string(getpid()) + ".pcap";
  Report report;
  ASSERT_EQ(RunAudioSession(args, {report.File(), nullptr}), kExitPassed) << report.Text();

  // Address 0x01 is endpoint 1 with the direction bit (0x80) clear, which means OUT.
  const std::string lines = devices::test::Tshark(
      args.pcapPath,
      "-Y 'usb.endpoint_address == 0x01' -T fields -e usb.urb_type -e usb.data_len "
      "-e usb.iso.data");
  std::istringstream stream(lines);
  std::string line;
  size_t submissions = 0, completions = 0, rampPackets = 0;
  while (std::getline(stream, line)) {
    std::istringstream fields(line);
    std::string type, length, data;
    // Extraction splits on whitespace, so a line without payload simply leaves data empty.
    fields >> type >> length >> data;
    std::erase(type, '\'');  // the decoder quotes it: 'S'
    if (type == "S") {
      ++submissions;
      EXPECT_GT(std::stoul(length), 0u) << line;
      // Frames of 4 channels, 3 bytes each: channel c is channel 0 + c x 0x100000, and
      // each frame follows the one before (silence before the client's first chunk).
      const std::vector<uint8_t> bytes = HexBytes(data);
      // Two whole frames of 12 bytes are the minimum, so that at least one step from frame to
      // frame is compared.
      bool ramp = bytes.size() >= 24;
      for (size_t f = 0; ramp && f + 12 <= bytes.size(); f += 12) {
        const uint32_t value = Read24(&bytes[f]);
        // If channel 0 holds 5, channels 1 to 3 must hold 0x100005, 0x200005 and 0x300005, each
        // under the mask.
        for (uint32_t c = 1; c < 4; ++c) {
          ramp = ramp && Read24(&bytes[f + 3 * c]) == ((value + c * kChannelOffset) & kRampMask);
        }
        if (f != 0) ramp = ramp && value == ((Read24(&bytes[f - 12]) + 1) & kRampMask);
        // A packet in which channel 0 passes through zero is not counted, even if its steps are
        // right; the threshold at the end leaves room for that.
        ramp = ramp && value != 0;
      }
      rampPackets += ramp;
    } else if (type == "C") {
      ++completions;
      // An OUT completion only reports the outcome; the payload was already shown on the
      // submission.
      EXPECT_EQ(length, "0") << line;
      EXPECT_TRUE(data.empty()) << line;
    }
  }
  // The checks in the loop would pass on an empty decode, so these minimums prove that there was
  // traffic to check.
  EXPECT_GT(submissions, 100u) << lines.substr(0, 2000);
  EXPECT_GT(completions, 100u);
  // More than half rather than all, since packets sent before the client's first chunk hold
  // silence.
  EXPECT_GT(rampPackets, submissions / 2) << lines.substr(0, 2000);
  // EXPECT failures do not leave the test, so the capture is removed after those too.
  std::remove(args.pcapPath.c_str());
}

}  // namespace
}  // namespace demo
