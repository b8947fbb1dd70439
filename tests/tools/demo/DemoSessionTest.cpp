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
    if (m_file != nullptr) std::fclose(m_file);
  }
  std::FILE* File() { return m_file; }
  std::string Text() {
    std::string text;
    std::rewind(m_file);
    char chunk[4096];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, m_file)) text.append(chunk, n);
    return text;
  }
  std::string LastLine() {
    std::string text = Text();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);
  }

 private:
  std::FILE* m_file;
};

class DemoSessionTest : public ::testing::Test {
 protected:
  DemoSessionTest() { EXPECT_EQ(PrepareRegistry(), registry::Status::Ok); }

  registry::ScopedTemporaryStore m_store;
};

TEST_F(DemoSessionTest, AVirtualSessionPassesAndSaysSoOnItsLastLine) {
  DemoArguments args;
  args.virtualTime = true;
  args.seconds = 2;
  Report report;
  EXPECT_EQ(RunAudioSession(args, {report.File(), nullptr}), kExitPassed) << report.Text();
  EXPECT_EQ(report.LastLine().find("  Result       passed"), 0u) << report.Text();
  const std::string text = report.Text();
  for (const char* expected :
       {"Streamed     all", "the stream never stopped", "every 250 ms", "the engine reports input",
        "they add up to the measured round trip exactly", "driver pool: 0 blocks left"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

// Ctrl-C: the session ends at once, the device is stopped and the pool checked, and the
// report covers the session so far.
TEST_F(DemoSessionTest, AStopRequestEndsTheSessionCleanly) {
  const std::atomic<bool> stop{true};
  DemoArguments args;
  args.virtualTime = true;
  Report report;
  EXPECT_EQ(RunAudioSession(args, {report.File(), &stop}), kExitInterrupted) << report.Text();
  EXPECT_NE(report.Text().find("driver pool: 0 blocks left"), std::string::npos);
  EXPECT_EQ(report.LastLine().find("  Result       interrupted"), 0u) << report.Text();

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
  EXPECT_EQ(RunSoakSession(args, {report.File(), nullptr}), kExitPassed) << report.Text();
  const std::string text = report.Text();
  EXPECT_NE(text.find("4 faults injected: 2 of a kind that makes the engine restart"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("the engine counted 2 stream errors"), std::string::npos) << text;
}

std::vector<uint8_t> HexBytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::string digits;
  for (char c : text) {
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
  args.pcapPath = ::testing::TempDir() + "demo_session." + std::to_string(getpid()) + ".pcap";
  Report report;
  ASSERT_EQ(RunAudioSession(args, {report.File(), nullptr}), kExitPassed) << report.Text();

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
    fields >> type >> length >> data;
    std::erase(type, '\'');  // the decoder quotes it: 'S'
    if (type == "S") {
      ++submissions;
      EXPECT_GT(std::stoul(length), 0u) << line;
      // Frames of 4 channels, 3 bytes each: channel c is channel 0 + c x 0x100000, and
      // each frame follows the one before (silence before the client's first chunk).
      const std::vector<uint8_t> bytes = HexBytes(data);
      bool ramp = bytes.size() >= 24;
      for (size_t f = 0; ramp && f + 12 <= bytes.size(); f += 12) {
        const uint32_t value = Read24(&bytes[f]);
        for (uint32_t c = 1; c < 4; ++c) {
          ramp = ramp && Read24(&bytes[f + 3 * c]) == ((value + c * kChannelOffset) & kRampMask);
        }
        if (f != 0) ramp = ramp && value == ((Read24(&bytes[f - 12]) + 1) & kRampMask);
        ramp = ramp && value != 0;
      }
      rampPackets += ramp;
    } else if (type == "C") {
      ++completions;
      EXPECT_EQ(length, "0") << line;
      EXPECT_TRUE(data.empty()) << line;
    }
  }
  EXPECT_GT(submissions, 100u) << lines.substr(0, 2000);
  EXPECT_GT(completions, 100u);
  EXPECT_GT(rampPackets, submissions / 2) << lines.substr(0, 2000);
  std::remove(args.pcapPath.c_str());
}

}  // namespace
}  // namespace demo
