// ChildProgram.h: a program a test starts, with pipes on its standard input and output; its
// lines are collected as they come, and every wait for a line or for its exit has a generous
// bound that only a failure reaches (the program's output then says why).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace test_support {

constexpr auto kBound = std::chrono::seconds(60);
// How long a program may run before the test takes it for hung: well within the test's own
// time-out, so that a hung program fails the test with its output instead of timing it out.
constexpr auto kExitBound = std::chrono::seconds(150);
// How long Exit waits for the output an ended program left in its pipe.
constexpr auto kDrainBound = std::chrono::seconds(10);

class ChildProgram {
 public:
  ChildProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    int input[2], output[2];
    EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::vector<char*> argv, envp;
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (char** variable = environ; *variable != nullptr; ++variable) envp.push_back(*variable);
    for (const std::string& variable : environment)
      envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0)
        << arguments[0];
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    m_input = input[1];
    m_reader = std::thread([this, fd = output[0]] {
      std::string pending;
      char chunk[512];
      for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
        pending.append(chunk, size_t(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;
             pending.erase(0, end + 1)) {
          std::lock_guard<std::mutex> guard(m_lock);
          m_lines.push_back(pending.substr(0, end));
          m_changed.notify_all();
        }
      }
      close(fd);
      std::lock_guard<std::mutex> guard(m_lock);
      m_ended = true;
      m_changed.notify_all();
    });
  }
  ~ChildProgram() {
    if (m_pid > 0 && !m_exited) {
      kill(m_pid, SIGKILL);
      (void)Exit();
    }
    close(m_input);
    m_reader.join();
  }

  pid_t Pid() const { return m_pid; }
  // Writes a line to the program's input; false when it has ended. The write to a pipe
  // nobody reads any more fails with EPIPE here instead of raising SIGPIPE, which would end
  // the whole test binary and hide which program died.
  bool Send(const std::string& line) {
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const std::string text = line + "\n";
    const ssize_t written = write(m_input, text.data(), text.size());
    if (written < 0 && errno == EPIPE) {
      const timespec now{};
      (void)sigtimedwait(&pipeSignal, nullptr, &now);  // the signal the write raised
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written == ssize_t(text.size());
  }
  // The first line (counting from `from`) that holds text; "" when the program ended first.
  std::string WaitLine(const std::string& text, size_t from = 0) {
    std::unique_lock<std::mutex> guard(m_lock);
    std::string found;
    m_changed.wait_for(guard, kBound, [&] {
      for (size_t i = from; i < m_lines.size(); ++i) {
        if (m_lines[i].find(text) != std::string::npos) {
          found = m_lines[i];
          return true;
        }
      }
      return m_ended;
    });
    return found;
  }
  size_t LineCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines.size();
  }
  std::string Output() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::string all;
    for (const std::string& line : m_lines) all += line + "\n";
    return all;
  }
  // The exit code, or 128 + the signal that ended it. A program that has not ended within
  // the exit bound is killed (SIGKILL, so 137) and the test goes on to report it.
  int Exit() {
    int status = 0;
    const auto bound = std::chrono::steady_clock::now() + kExitBound;
    pid_t waited;
    while ((waited = waitpid(m_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < bound) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (waited == 0) {
      ADD_FAILURE() << "program " << m_pid << " still ran after " << kExitBound.count() << " s; killed";
      kill(m_pid, SIGKILL);
      (void)waitpid(m_pid, &status, 0);
    }
    m_exited = true;
    // The program has ended, but its last lines may still be in the pipe: the caller reads
    // its output next, so wait for the reader to reach the end (bounded, in case a program
    // it started still holds the pipe open).
    {
      std::unique_lock<std::mutex> guard(m_lock);
      m_changed.wait_for(guard, kDrainBound, [&] { return m_ended; });
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t m_pid = 0;
  bool m_exited = false;
  int m_input = -1;
  std::thread m_reader;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
  bool m_ended = false;
};

}  // namespace test_support
