// DriverEnvironment.cpp: see DriverEnvironment.h.
#include "sondrel/DriverEnvironment.h"

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Constants.h"
#include "platform/ui/SingleInstance.h"
#include "trellink/PackageRegistry.h"

extern char** environ;

namespace sondrel {
namespace {

std::atomic<win32::IProcessServices*> g_services{nullptr};

class SystemDesktop final : public IDesktop {
 public:
  // The panel's window class names its single-instance rendezvous: a running panel of this
  // user takes the (empty) command line and raises its window.
  bool RaiseWindowOfClass(const char* windowClass) override {
    return ui::HandOverToRunningInstance(windowClass, {});
  }
  bool StartProgram(const char* path) override {
    // The path is the program itself, passed as one argument: spaces in it cannot make a
    // shell start another program.
    std::string program(path);
    for (char& c : program) {
      if (c == '\\') c = '/';
    }
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    // The program runs on by itself; its exit is collected so that it leaves no zombie.
    std::thread([pid] {
      int status = 0;
      (void)waitpid(pid, &status, 0);
    }).detach();
    return true;
  }
};

}  // namespace

void SetModuleServices(win32::IProcessServices* services) { g_services.store(services); }

DriverEnvironment ModuleEnvironment() {
  static SystemDesktop desktop;
  DriverEnvironment environment;
  win32::IProcessServices* services = g_services.load();
  environment.services = services != nullptr ? services : &win32::ProcessServices();
  environment.makeBinding = [](const char* path) { return std::make_unique<QORI::TrellinkInterface>(path); };
  environment.desktop = &desktop;
  environment.milliseconds = [] {
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
  };
  return environment;
}

bool QueryRegistryString(const win32::IProcessServices& services, std::u16string_view path,
                         registry::View view, std::u16string_view name, char* buffer, uint32_t size,
                         uint32_t* bytes) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (!services.QueryRegistryValue(path, view, name, &type, &data)) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  // UTF-16 units up to the first terminator (a value written without one ends at its size).
  std::string text;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t unit = char16_t(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit <= 0xFF ? char(unit) : '?');
  }
  const uint32_t needed = uint32_t(text.size() + 1);
  if (bytes != nullptr) *bytes = needed;
  if (needed > size) return false;
  std::memcpy(buffer, text.c_str(), needed);
  return true;
}

// SoftwarePath, "\" and a second value of the driver key, within 260 characters.
bool BuildDriverPath(const win32::IProcessServices& services, registry::View view, std::u16string_view second,
               char* out) {
  char folder[win32::kMaxPath] = {};
  char name[win32::kMaxPath] = {};
  if (!QueryRegistryString(services, package::kDriverKeyPath, view, package::kSoftwarePathValue, folder,
                           sizeof folder)) {
    return false;
  }
  if (!QueryRegistryString(services, package::kDriverKeyPath, view, second, name, sizeof name)) return false;
  const size_t folderLength = std::strlen(folder);
  const size_t nameLength = std::strlen(name);
  if (folderLength + 1 + nameLength > win32::kMaxPath) return false;
  std::memcpy(out, folder, folderLength);
  out[folderLength] = '\\';
  std::memcpy(out + folderLength + 1, name, nameLength + 1);
  return true;
}

}  // namespace sondrel
