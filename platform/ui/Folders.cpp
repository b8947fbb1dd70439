// Folders.cpp: see Folders.h.
#include "platform/ui/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/registry/MachineState.h"

namespace ui {
namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  const passwd* entry = getpwuid(getuid());
  if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') return entry->pw_dir;
  return {};
}

// `path` as a folder: made (with its parents) when asked, and checked to be one.
std::string Folder(std::string path, bool create) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path[0] != '/' || path == "/") return {};
  if (!create) return path;
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (slash == std::string::npos) break;
  }
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) ? path : std::string();
}

// $variable when it is an absolute path, else `fallback` below the home folder.
std::string XdgFolder(const char* variable, const char* fallback, bool create) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return Folder(value, create);
  const std::string home = HomeFolder();
  return home.empty() ? home : Folder(home + "/" + fallback, create);
}

}  // namespace

std::string CommonAppDataFolder(bool create) {
  return Folder(registry::MachineStateDir(), create);
}
std::string LocalAppDataFolder(bool create) {
  return XdgFolder("XDG_CONFIG_HOME", ".config", create);
}
std::string UserDataFolder(bool create) {
  return XdgFolder("XDG_DATA_HOME", ".local/share", create);
}

}  // namespace ui
