// A private X server for windowed tests and benchmarks: Xvfb started on a display it picks
// itself (-displayfd), stopped with the object. Header-only so the benchmarks can use it too.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace ui::testing {

class XvfbServer {
 public:
  // Whether an Xvfb program is on the PATH.
  static bool Installed() {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
      const size_t end = dirs.find(':', start);
      const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
      if (!dir.empty() && access((dir + "/Xvfb").c_str(), X_OK) == 0) return true;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return false;
  }

  // Starts the server with one screen of `width` x `height` at depth 24; Display() is empty
  // when it did not come up within ten seconds (error() says why).
  XvfbServer(int width = 1280, int height = 1024) {
    int fds[2];
    if (pipe(fds) != 0) {
      m_error = "pipe failed";
      return;
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd,    "-screen", "0",
                                     screen, "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server's complaints about missing fonts and keymaps are not the test's output.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
      m_pid = -1;
      close(fds[0]);
      m_error = "Xvfb could not be started";
      return;
    }
    std::string number;
    pollfd poll_fd{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&poll_fd, 1, 10000) > 0) {
      char buffer[16];
      const ssize_t got = read(fds[0], buffer, sizeof buffer);
      if (got <= 0) break;
      number.append(buffer, size_t(got));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      m_error = "Xvfb did not report its display";
      return;
    }
    char name[32];
    std::snprintf(name, sizeof name, ":%ld", std::strtol(number.c_str(), nullptr, 10));
    m_display.assign(name);
  }

  ~XvfbServer() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status = 0;
      waitpid(m_pid, &status, 0);
    }
  }

  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& Display() const { return m_display; }
  const std::string& Error() const { return m_error; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
  std::string m_error;
};

}  // namespace ui::testing
