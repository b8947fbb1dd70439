/*
 * Runs other programs as child processes with their input and output on pipes, and ends them if
 * the tour is interrupted. The constructor spawns the child and a reader thread that splits its
 * output into lines under m_lock, and WaitLine sleeps on m_changed until a wanted line comes. A
 * child's pid stays in g_started until Ended reaps it, which tells the interrupt thread what is
 * left to end. EndProgramsOnInterrupt belongs before any other thread starts, because threads
 * inherit the signal mask of their creator.
 */
#include "tools/paneltour/Program.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

extern char** environ;

namespace paneltour {

namespace {

// The programs started and not yet reaped, and the folder to remove, for an interrupted tour.
std::mutex g_startedLock;
std::set<pid_t> g_started;
std::filesystem::path g_interruptFolder;

sigset_t InterruptSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
  return signals;
}

// Whether `pid` is gone: reaped here, or already by its Program.
bool Reaped(pid_t pid) {
  int raw = 0;
  const pid_t got = waitpid(pid, &raw, WNOHANG);
  return got == pid || (got < 0 && errno == ECHILD);
}

[[noreturn]] void EndInterrupted(int signal) {
  std::set<pid_t> pids;
  std::filesystem::path folder;
  {
    // Copies are taken so that the lock is not held through the seconds of waiting below.
    std::lock_guard<std::mutex> guard(g_startedLock);
    pids = g_started;
    folder = g_interruptFolder;
  }
  std::fprintf(stderr, "paneltour: interrupted; ending the programs it started\n");
  for (const pid_t pid : pids) kill(pid, SIGTERM);
  // One deadline of five seconds is shared by all the programs, not given to each in turn.
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);;) {
    std::erase_if(pids, Reaped);
    if (pids.empty() || std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const pid_t pid : pids) {
    kill(pid, SIGKILL);
    (void)waitpid(pid, nullptr, 0);
  }
  if (!folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::fflush(nullptr);
  // _exit runs no destructors or exit handlers, hence the explicit flush before it. The code
  // follows the shell's custom: SIGINT is 2, so the tour ends with 130.
  _exit(128 + signal);
}

}  // namespace

void EndProgramsOnInterrupt() {
  const sigset_t signals = InterruptSignals();
  // sigwait needs these signals blocked in every thread; one that left them open could take the
  // signal and end the process by default, with no cleanup.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    EndInterrupted(signal);
  }).detach();
}

void SetInterruptFolder(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> guard(g_startedLock);
  g_interruptFolder = folder;
}

Program::Program(std::vector<std::string> arguments) {
  int input[2], output[2];
  if (pipe2(input, O_CLOEXEC) != 0) return;
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies, so the program keeps just 0, 1 and 2 of these pipes.
  // Errors share the output pipe and land among the same lines.
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, output[1], 2);
  // The program starts with the interrupt signals unblocked and at their defaults, whatever
  // this thread does with them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  const sigset_t interrupts = InterruptSignals();
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &interrupts);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  {
    // Under the lock, so an interrupt cannot come between the start and the record of it.
    std::lock_guard<std::mutex> guard(g_startedLock);
    if (posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) m_pid = -1;
    if (m_pid > 0) g_started.insert(m_pid);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  // The reader sees end of file only when no write end is left open, so this copy has to go. After
  // a failed spawn that happens at once, and the reader closes the list.
  close(output[1]);
  m_input = input[1];
  m_reader = std::thread([this, fd = output[0]] {
    std::string pending;
    char chunk[512];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
      pending.append(chunk, size_t(got));
      // A read may hold several lines or part of one: "ab\ncd" stores "ab" and keeps "cd" for the
      // next read.
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(pending.substr(0, end));
        m_changed.notify_all();
      }
    }
    close(fd);
    std::lock_guard<std::mutex> guard(m_lock);
    if (!pending.empty()) m_lines.push_back(pending);
    m_closed = true;
    m_changed.notify_all();
  });
}

Program::~Program() {
  // Stopping comes before the join, since the reader stays in read while the program holds its
  // output open.
  if (m_pid > 0) (void)Stop(std::chrono::seconds(5));
  if (m_input >= 0) close(m_input);
  if (m_reader.joinable()) m_reader.join();
}

bool Program::Send(const std::string& line) {
  // A write to a program that ended fails with EPIPE instead of ending the tour.
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  const std::string text = line + "\n";
  const ssize_t written = write(m_input, text.data(), text.size());
  if (written < 0 && errno == EPIPE) {
    // The failed write left SIGPIPE pending on this thread; it is taken here with a zero timeout,
    // or restoring the mask would deliver it.
    const timespec now{};
    (void)sigtimedwait(&pipeSignal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written == ssize_t(text.size());
}

// Searches from index `from`, so a LineCount taken before a Send keeps older lines from matching.
// Returns the whole line, or an empty string on timeout or when output closes without a match.
std::string Program::WaitLine(const std::string& text, size_t from, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> guard(m_lock);
  std::string found;
  m_changed.wait_for(guard, bound, [&] {
    for (size_t i = from; i < m_lines.size(); ++i) {
      if (m_lines[i].find(text) != std::string::npos) {
        found = m_lines[i];
        return true;
      }
    }
    return m_closed;
  });
  return found;
}

size_t Program::LineCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_lines.size();
}

std::vector<std::string> Program::Lines() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_lines;
}

// Reaps at most once and keeps the status, as the system may reuse the pid afterwards. For a
// program that never started it returns true and leaves `status` untouched, so Wait and Stop give
// -1.
bool Program::Ended(int* status) {
  if (m_pid <= 0) return true;
  if (!m_reaped) {
    int raw = 0;
    if (waitpid(m_pid, &raw, WNOHANG) != m_pid) return false;
    m_reaped = true;
    {
      std::lock_guard<std::mutex> guard(g_startedLock);
      g_started.erase(m_pid);
    }
    // Death by a signal maps above 128: SIGKILL is 9, giving 137.
    m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  if (status != nullptr) *status = m_status;
  return true;
}

int Program::Wait(std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  int status = -1;
  while (!Ended(&status)) {
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

// Asks with SIGTERM, then forces with SIGKILL after `bound`. A program already reaped gets no
// signal, only its stored status returned.
int Program::Stop(std::chrono::milliseconds bound) {
  int status = -1;
  if (Ended(&status)) return status;
  kill(m_pid, SIGTERM);
  status = Wait(bound);
  if (status >= 0) return status;
  kill(m_pid, SIGKILL);
  return Wait(std::chrono::seconds(10));
}

}  // namespace paneltour
