#include "zq/system/OpenDocument.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "zq/system/Path.h"

extern char** environ;

namespace ZQ {

namespace {

std::mutex g_openerLock;
std::string g_opener = "xdg-open";
std::chrono::milliseconds g_openerWait = kDefaultOpenerWait;

// How an opener ended, filled by the thread that waits for it.
struct OpenerExit {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  bool known = false;  // false: the system reaped it (SIGCHLD ignored), its status is lost
  int status = 0;
};

// "scheme:" at the start: a letter, then letters, digits, '+', '-' or '.', then ':'. One
// letter followed by ':' is not taken for a scheme.
bool HasScheme(const std::string& text) {
  size_t i = 0;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !letter(text[0])) return false;
  for (i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i > 1;
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

}  // namespace

void SetDocumentOpener(const std::string& program, std::chrono::milliseconds wait) {
  std::lock_guard<std::mutex> guard(g_openerLock);
  g_opener = program;
  g_openerWait = wait;
}

ZQRESULT OpenDocument(const WideString& pathOrAddress) {
  if (pathOrAddress.IsEmpty()) return E_FAIL;
  std::string argument = NarrowString(pathOrAddress).GetString();
  if (!HasScheme(argument)) {
    if (!NativePath(pathOrAddress, &argument)) return E_FAIL;
    if (!FileExists(pathOrAddress) && !DirectoryExists(pathOrAddress)) return E_FAIL;
    if (argument[0] == '-') argument = "./" + argument;
  }
  std::string program;
  std::chrono::milliseconds wait;
  {
    std::lock_guard<std::mutex> guard(g_openerLock);
    program = g_opener;
    wait = g_openerWait;
  }
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child;
  if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
    return E_FAIL;
  }
  // A thread of its own waits for the opener, so that it is always reaped; this thread waits
  // for it only so long.
  const auto exit = std::make_shared<OpenerExit>();
  std::thread([exit, child] {
    int status = 0;
    pid_t waited;
    do {
      waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    std::lock_guard<std::mutex> guard(exit->lock);
    exit->done = true;
    exit->known = waited == child;
    exit->status = status;
    exit->ended.notify_all();
  }).detach();
  std::unique_lock<std::mutex> guard(exit->lock);
  if (!exit->ended.wait_for(guard, wait, [&] { return exit->done; })) {
    return S_OK;  // still running: it runs the program itself, which has the document
  }
  if (!exit->known) return S_OK;  // it started and ended; the system kept no status
  return WIFEXITED(exit->status) && WEXITSTATUS(exit->status) == 0 ? S_OK : E_FAIL;
}

}  // namespace ZQ
