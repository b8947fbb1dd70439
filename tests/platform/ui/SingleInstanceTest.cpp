#include "platform/ui/SingleInstance.h"
#include "tests/support/ScopedVariable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Outcome = ui::SingleInstance::Outcome;

constexpr char kName[] = "{c0a31541-e0d5-422e-8f10-3d81b522eab1}_ControlPanel";

using test_support::ScopedVariable;

// A fresh runtime folder for each test, so tests and concurrent runs never meet.
class SingleInstanceTest : public testing::Test {
 protected:
  SingleInstanceTest() {
    char pattern[] = "/tmp/single-instance-test-XXXXXX";
    m_folder = mkdtemp(pattern);
    m_runtime.emplace("XDG_RUNTIME_DIR", m_folder);
  }
  ~SingleInstanceTest() override {
    m_runtime.reset();
    std::filesystem::remove_all(m_folder);
  }

  struct Run {
    int status = -1;
    std::string output;
  };
  // Runs the helper program (a second start in a process of its own) to its end.
  static Run RunHelper(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {UI_INSTANCE_HELPER, kName};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    Run run;
    if (pipe(pipeFds) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned == 0) {
      char buffer[256];
      for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, size_t(got));
      int status = 0;
      waitpid(pid, &status, 0);
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(pipeFds[0]);
    return run;
  }

  std::string m_folder;
  std::optional<ScopedVariable> m_runtime;
};

// The requests a primary instance heard.
class Heard {
 public:
  ui::SingleInstance::RequestHandler Handler() {
    return [this](std::vector<std::string> arguments) {
      std::lock_guard<std::mutex> hold(lock);
      requests.push_back(std::move(arguments));
    };
  }
  // A later start is answered only once the handler has taken its request: what was heard
  // by then, read without waiting.
  std::vector<std::vector<std::string>> Requests() {
    std::lock_guard<std::mutex> hold(lock);
    return requests;
  }

 private:
  std::mutex lock;
  std::vector<std::vector<std::string>> requests;
};

TEST_F(SingleInstanceTest, ASecondStartHandsOverItsArgumentsAndExitsZero) {
  Heard heard;
  ui::SingleInstance::StartResult first = ui::SingleInstance::Start(kName, {}, heard.Handler());
  ASSERT_EQ(first.outcome, Outcome::Primary) << first.error;
  ASSERT_NE(first.instance, nullptr);
  // The files are the user's alone.
  struct stat status {};
  ASSERT_EQ(stat(ui::RendezvousLockPath(kName).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(ui::RendezvousSocketPath(kName).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  const std::vector<std::string> arguments = {
      "--page", "D\xC3\xA9j\xC3\xA0 \xE6\x97\xA5\xE6\x9C\xAC", "", "two words"};
  Run second = RunHelper(arguments);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.output, "handed over\n");
  std::vector<std::vector<std::string>> requests = heard.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], arguments);

  // No arguments: only the raise (what the ASIO driver's control-panel request sends).
  Run third = RunHelper({});
  EXPECT_EQ(third.status, 0);
  std::string error;
  EXPECT_TRUE(ui::HandOverToRunningInstance(kName, {}, &error)) << error;
  requests = heard.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[1].empty());
  EXPECT_TRUE(requests[2].empty());

  // Once the instance ends, the next start is the running one.
  first.instance.reset();
  EXPECT_FALSE(std::filesystem::exists(ui::RendezvousSocketPath(kName)));
  EXPECT_FALSE(ui::HandOverToRunningInstance(kName, {}));
  EXPECT_EQ(RunHelper({}).status, 10);
}

TEST_F(SingleInstanceTest, AStaleLockOrSocketDoesNotBlockAStart) {
  // A socket file left by an instance that died, with nobody listening or holding the lock.
  const std::string socketPath = ui::RendezvousSocketPath(kName);
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }
  ASSERT_TRUE(std::filesystem::exists(socketPath));
  Run run = RunHelper({"x"});
  EXPECT_EQ(run.status, 10) << run.output;

  // A lock held by a start that does not listen (still starting, or hung): the start runs
  // beside it instead of waiting or giving up.
  const int lockFd = open(ui::RendezvousLockPath(kName).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lockFd, 0);
  ASSERT_EQ(flock(lockFd, LOCK_EX | LOCK_NB), 0);
  run = RunHelper({"x"});
  EXPECT_EQ(run.status, 11) << run.output;
  EXPECT_EQ(ui::SingleInstance::Start(kName, {}, nullptr).outcome, Outcome::Unguarded);
  close(lockFd);
  run = RunHelper({"x"});
  EXPECT_EQ(run.status, 10) << run.output;
}

TEST_F(SingleInstanceTest, MalformedOrOversizedHandOversAreRefusedAndTheListenerGoesOn) {
  Heard heard;
  ui::SingleInstance::StartResult first = ui::SingleInstance::Start(kName, {}, heard.Handler());
  ASSERT_EQ(first.outcome, Outcome::Primary) << first.error;
  const auto exchange = [&](const std::string& bytes) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, ui::RendezvousSocketPath(kName).c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return std::string("no connect");
    (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    std::string answer;
    char c;
    while (read(fd, &c, 1) == 1) answer.push_back(c);
    close(fd);
    return answer;
  };
  const auto u32 = [](uint32_t value) {
    return std::string(reinterpret_cast<const char*>(&value), 4);
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"wrong magic", "ZQSX" + u32(0)},
      {"too many arguments", "ZQSI" + u32(uint32_t(ui::kMaxHandOverArguments + 1))},
      {"an argument over the byte bound",
       "ZQSI" + u32(1) + u32(uint32_t(ui::kMaxHandOverBytes + 1))},
      {"cut short", "ZQSI" + u32(2) + u32(3) + "abc" + u32(5) + "ab"},
      {"empty", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(exchange(c.bytes), "") << c.what;
  // A well-formed one is taken (answered with 1) after all of them.
  EXPECT_EQ(exchange("ZQSI" + u32(1) + u32(2) + "ok"), std::string(1, '\x01'));
  const std::vector<std::vector<std::string>> requests = heard.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], std::vector<std::string>{"ok"});
}

TEST_F(SingleInstanceTest, AnotherUsersStartIsNotHeard) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  Heard heard;
  ui::SingleInstance::StartResult first = ui::SingleInstance::Start(kName, {}, heard.Handler());
  ASSERT_EQ(first.outcome, Outcome::Primary) << first.error;
  // Open the way to the socket, so that only the peer check stands between.
  chmod(m_folder.c_str(), 0755);
  chmod(ui::RendezvousSocketPath(kName).c_str(), 0666);
  // The child sends a well-formed hand-over over a raw connection and reports whether it was
  // answered; everything it needs is made before the fork.
  const std::string message =
      std::string("ZQSI") + std::string("\x01\0\0\0", 4) + std::string("\x01\0\0\0", 4) + "x";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, ui::RendezvousSocketPath(kName).c_str());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
    // The instance may refuse before the message is written: a failed send is no answer either.
    (void)!send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    char answer = 0;
    _exit(read(fd, &answer, 1) == 1 ? 1 : 0);  // closed (or reset) without an answer
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  // Nothing was heard: a hand-over from this user still is, and is the first.
  EXPECT_TRUE(ui::HandOverToRunningInstance(kName, {"mine"}));
  const std::vector<std::vector<std::string>> requests = heard.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], std::vector<std::string>{"mine"});
}

}  // namespace
