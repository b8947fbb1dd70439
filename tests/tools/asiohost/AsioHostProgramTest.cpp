// The main job as a user runs it: the ASIO host program in virtual time prints the same report
// every time, and the README's sample report shows the fields the program prints, in order.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Ran {
  int status = -1;
  std::string output;
};

Ran RunHost(const std::string& arguments) {
  Ran ran;
  const std::string command = std::string(ASIOHOST_PACKAGE_FOLDER) + "/asiohost --temporary-state " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return ran;
  char chunk[4096];
  for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) != 0;) ran.output.append(chunk, got);
  const int status = pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A report line's field: its first 15 characters, trimmed ("" for a continuation line).
std::string Field(const std::string& line) {
  std::string field = line.substr(0, std::min<size_t>(15, line.size()));
  while (!field.empty() && field.back() == ' ') field.pop_back();
  return field;
}

// The whole report, lateness figures too: only the host's own waits and the streaming
// thread's move the clock from the driver's creation to its release, and the streaming
// thread's first wait comes after the device's start, so where each cycle starts and what
// each switch reads off the clock are the same in every run.
TEST(AsioHostProgramTest, TwoVirtualTimeRunsPrintTheSameReport) {
  const Ran first = RunHost("--frames 32,256 --cycles 3");
  const Ran second = RunHost("--frames 32,256 --cycles 3");
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(first.output, second.output);
  // Buffers shorter than the bus's frame are served at frame boundaries, which is no lateness.
  EXPECT_NE(first.output.find("Switches       0 late"), std::string::npos) << first.output;
  EXPECT_EQ(first.output.find("NOT"), std::string::npos) << first.output;
}

TEST(AsioHostProgramTest, TheReadmesSampleReportHasTheFieldsTheProgramPrints) {
  std::ifstream readme(std::string(PROJECT_SOURCE_FOLDER) + "/README.md");
  ASSERT_TRUE(readme.good());
  std::stringstream text;
  text << readme.rdbuf();
  const std::vector<std::string> readmeLines = Lines(text.str());
  // The first code block that begins with the report's "Clock" line.
  std::vector<std::string> sample;
  for (size_t i = 0; i + 1 < readmeLines.size() && sample.empty(); ++i) {
    if (readmeLines[i] != "```" || readmeLines[i + 1].rfind("Clock", 0) != 0) continue;
    for (size_t j = i + 1; j < readmeLines.size() && readmeLines[j] != "```"; ++j) sample.push_back(readmeLines[j]);
  }
  ASSERT_FALSE(sample.empty()) << "no sample report in the README";
  const Ran ran = RunHost("--frames 256");
  ASSERT_EQ(ran.status, 0) << ran.output;
  // Every field of the sample appears in the program's report, in the same order, with the
  // sample's text where the sample gives the whole line.
  const std::vector<std::string> printed = Lines(ran.output);
  size_t at = 0;
  for (const std::string& line : sample) {
    const std::string field = Field(line);
    if (field.empty() || field == "...") continue;
    while (at < printed.size() && Field(printed[at]) != field) ++at;
    ASSERT_LT(at, printed.size()) << "the README's field \"" << field << "\" is not printed, or not there";
    if (line.find("...") == std::string::npos && field != "Clock" && field != "Device") {
      EXPECT_EQ(printed[at], line) << "the README's sample line differs from what the program prints";
    }
    ++at;
  }
}

}  // namespace
