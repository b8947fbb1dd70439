// The kernel host's programs as a person first meets them: --help answers with what they do
// and exits 0, and a bad argument is one line and exit status 2.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct Ran {
  int status = -1;
  std::string output;  // standard output and standard error
};

Ran RunCommand(const std::string& command) {
  Ran ran;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return ran;
  char chunk[512];
  for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) != 0;) ran.output.append(chunk, got);
  const int status = pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

TEST(KernelHostToolsTest, TheDaemonsHelpListsItsOptionsAndCommands) {
  const Ran help = RunCommand(std::string(KERNELHOST_DAEMON) + " --help");
  EXPECT_EQ(help.status, 0);
  for (const char* shown : {"usage: kernelhost", "--socket", "--loopback", "KERNELHOST_SOCKET", "plug", "unplug",
                            "status", "quit"}) {
    EXPECT_NE(help.output.find(shown), std::string::npos) << shown << " in:\n" << help.output;
  }
  for (const char* bad : {"--rates 44100x", "--rates 44100,", "--driver other", "--socket"}) {
    const Ran ran = RunCommand(std::string(KERNELHOST_DAEMON) + " " + bad + " </dev/null");
    EXPECT_EQ(ran.status, 2) << bad << ": " << ran.output;
  }
}

TEST(KernelHostToolsTest, TheClientsHelpAndAFailedConnectSayWhatToDo) {
  for (const char* program : {KERNELHOST_CLIENT, KERNELHOST_CONTROL}) {
    const Ran help = RunCommand(std::string(program) + " --help");
    EXPECT_EQ(help.status, 0) << program;
    EXPECT_NE(help.output.find("usage:"), std::string::npos) << help.output;
    EXPECT_NE(help.output.find("KERNELHOST_SOCKET"), std::string::npos) << help.output;
    EXPECT_EQ(RunCommand(std::string(program) + " --no-such-option").status, 2) << program;
  }
  // No daemon at the socket named: the status by its name, and where to start the daemon.
  const Ran ran = RunCommand("KERNELHOST_SOCKET=/nonexistent/kernelhost.sock " + std::string(KERNELHOST_CLIENT) +
                             " --product --loopback 10");
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.output.find("failed: connect (STATUS_"), std::string::npos) << ran.output;
  EXPECT_NE(ran.output.find("scripts/run --kernelhost"), std::string::npos) << ran.output;
}

}  // namespace
