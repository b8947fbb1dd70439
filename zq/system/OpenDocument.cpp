#include "zq/system/OpenDocument.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>

#include "zq/system/Path.h"

extern char** environ;

namespace ZQ {

namespace {

std::mutex g_openerLock;
std::string g_opener = "xdg-open";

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

void SetDocumentOpener(const std::string& program) {
  std::lock_guard<std::mutex> guard(g_openerLock);
  g_opener = program;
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
  {
    std::lock_guard<std::mutex> guard(g_openerLock);
    program = g_opener;
  }
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child;
  if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
    return E_FAIL;
  }
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != child) return E_FAIL;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? S_OK : E_FAIL;
}

}  // namespace ZQ
