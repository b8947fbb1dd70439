// GlXvfb.h: a private X server (Xvfb) for the GLX tests, on a display it chooses itself.
//
// Xvfb is started with -displayfd, so it takes the first free display number and writes it
// to a pipe once it accepts connections; the server is stopped when the object goes. Tests
// skip when no Xvfb is installed, and fail when it is but does not start.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace ui_test {

class GlXvfb {
 public:
  // The Xvfb program on PATH, or empty.
  static std::string Program() {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= folders.size();) {
      size_t end = folders.find(':', start);
      if (end == std::string::npos) end = folders.size();
      const std::string candidate = folders.substr(start, end - start) + "/Xvfb";
      if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
    return {};
  }

  // Starts the server; Display() is empty and Error() says why when it did not start.
  GlXvfb() {
    const std::string program = Program();
    int pipeFds[2];
    if (program.empty() || pipe(pipeFds) != 0) {
      m_error = program.empty() ? "no Xvfb" : "pipe failed";
      return;
    }
    const std::string fd = std::to_string(pipeFds[1]);
    // 24-bit TrueColor, no network listener, no access control (the socket is the user's).
    const char* argv[] = {program.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
                          "640x480x24",    "-nolisten",  "tcp",      "-ac",     nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned =
        posix_spawn(&m_pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
      m_pid = -1;
      m_error = "cannot start " + program;
      close(pipeFds[0]);
      return;
    }
    // The number arrives once the server is ready; a server that dies closes the pipe.
    std::string number;
    for (;;) {
      pollfd entry{pipeFds[0], POLLIN, 0};
      if (poll(&entry, 1, 30000) <= 0) break;
      char c = 0;
      if (read(pipeFds[0], &c, 1) != 1 || c == '\n') break;
      number.push_back(c);
    }
    close(pipeFds[0]);
    if (number.empty()) {
      m_error = program + " did not report a display";
      return;
    }
    m_display = ":" + number;
  }

  ~GlXvfb() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status = 0;
      waitpid(m_pid, &status, 0);
    }
  }
  GlXvfb(const GlXvfb&) = delete;
  GlXvfb& operator=(const GlXvfb&) = delete;

  const std::string& Display() const { return m_display; }
  const std::string& Error() const { return m_error; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
  std::string m_error;
};

}  // namespace ui_test
