// Program.h: a program the panel tour starts, with a pipe on its standard input and its
// standard output and error collected line by line as they come. Waits are bounded; a
// program still running when the object goes is ended (SIGTERM, then SIGKILL).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace paneltour {

class Program {
 public:
  // Starts `arguments` (the first is the program's path) with the tour's environment.
  explicit Program(std::vector<std::string> arguments);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Started() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }
  // Writes a line to its input; false when it has ended.
  bool Send(const std::string& line);
  // The first line from `from` on that holds `text`; "" when the program ended first or the
  // bound passed.
  std::string WaitLine(const std::string& text, size_t from, std::chrono::milliseconds bound);
  size_t LineCount();
  std::vector<std::string> Lines();
  // Whether it has ended (its exit status in *status: the code, or 128 + the signal).
  bool Ended(int* status = nullptr);
  // Waits up to `bound` for its end; -1 when it still runs.
  int Wait(std::chrono::milliseconds bound);
  // Asks it to end (SIGTERM), waits up to `bound`, then kills it; its exit status.
  int Stop(std::chrono::milliseconds bound);

 private:
  pid_t m_pid = -1;
  int m_input = -1;
  bool m_reaped = false;
  int m_status = -1;
  std::thread m_reader;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
  bool m_closed = false;
};

// An interrupted tour (SIGINT, SIGTERM, SIGHUP) leaves nothing running behind it: every
// program started through Program is ended (SIGTERM, then SIGKILL), `folder` (when set) is
// removed, and the process ends with 128 + the signal. Call it first, before any other thread
// starts: it blocks those signals in the calling thread and waits for them on a thread of its
// own. The programs started start with the signals unblocked.
void EndProgramsOnInterrupt();
void SetInterruptFolder(const std::filesystem::path& folder);

}  // namespace paneltour
