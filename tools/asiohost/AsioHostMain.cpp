// AsioHostMain.cpp: the ASIO host program. It installs the package on the machine's (or a
// throwaway) registry, brings the driver up through Plug and Play with the controller on the
// simulated bus, lists the ASIO drivers registered, loads the package's through its
// registration and runs the loopback test at each buffer size asked for, in virtual time.
// Exit status: 0 passed, 1 failed (audio lost or changed, latency not as reported, a reset,
// a leak), 2 a bad argument, 130 Ctrl-C.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/Executive.h"
#include "platform/kernel/Pool.h"
#include "platform/registry/MachineState.h"
#include "platform/win32/Module.h"
#include "tools/asiohost/AsioHost.h"
#include "tools/asiohost/HostStack.h"
#include "tools/session/DriverHost.h"

namespace {

std::atomic<bool> g_interrupt{false};
void OnSignal(int) { g_interrupt.store(true); }

const char kUsage[] =
    "usage: asiohost [--list] [--rate HZ] [--frames N[,N...]] [--cycles N] [--json]\n"
    "                [--temporary-state]\n"
    "Runs the package's ASIO driver under this host on the simulated controller, in virtual\n"
    "time: a counting signal out and back through the controller's loopback, checked bit for\n"
    "bit, the round trip measured beside the latencies the driver reports.\n"
    "  --list             list the registered ASIO drivers and stop\n"
    "  --rate HZ          sample rate (44100)\n"
    "  --frames N,...     buffer sizes, 32 to 2048 frames (32,64,256,2048)\n"
    "  --cycles N         start/stop cycles at each size (1)\n"
    "  --json             the figures as one JSON object per size\n"
    "  --real-time        run on the real clock (the driver's threads at real-time priority\n"
    "                     where the system allows it)\n"
    "  --temporary-state  a throwaway registry instead of the machine's\n";

std::string ExecutableFolder() {
  char path[win32::kMaxPath] = {};
  (void)win32::GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder(path);
  const size_t slash = folder.find_last_of('/');
  return slash == std::string::npos ? "." : folder.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  bool list = false;
  bool json = false;
  bool temporaryState = false;
  bool realTimeMode = false;
  double rate = 44100;
  uint32_t cycles = 1;
  std::vector<int32_t> sizes{32, 64, 256, 2048};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--list") {
      list = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--real-time") {
      realTimeMode = true;
    } else if (arg == "--temporary-state") {
      temporaryState = true;
    } else if (arg == "--rate" && hasValue) {
      rate = std::atof(argv[++i]);
      if (rate < 8000 || rate > 384000) {
        std::fprintf(stderr, "asiohost: --rate wants a rate in Hz\n");
        return 2;
      }
    } else if (arg == "--cycles" && hasValue) {
      const long value = std::strtol(argv[++i], nullptr, 10);
      if (value < 1 || value > 100000) {
        std::fprintf(stderr, "asiohost: --cycles wants 1 to 100000\n");
        return 2;
      }
      cycles = uint32_t(value);
    } else if (arg == "--frames" && hasValue) {
      sizes.clear();
      for (char* item = std::strtok(argv[++i], ","); item != nullptr; item = std::strtok(nullptr, ",")) {
        const long value = std::strtol(item, nullptr, 10);
        if (value < 32 || value > 2048) {
          std::fprintf(stderr, "asiohost: buffer sizes run from 32 to 2048 frames\n");
          return 2;
        }
        sizes.push_back(int32_t(value));
      }
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "asiohost: unknown argument %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  std::signal(SIGINT, OnSignal);

  std::string error;
  std::unique_ptr<registry::ScopedTemporaryStore> temporary;
  if (temporaryState) {
    temporary = registry::ScopedTemporaryStore::Create(&error);
    if (!temporary) {
      std::fprintf(stderr, "asiohost: %s (set TMPDIR to a writable folder)\n", error.c_str());
      return 2;
    }
  }
  if (demo::PrepareRegistry() != registry::Status::Ok) {
    std::fprintf(stderr, "asiohost: the registry cannot be changed (see above); try --temporary-state\n");
    return 2;
  }

  int status = 0;
  bool leaked = false;
  {
    std::optional<kernel::ScopedVirtualTime> virtualTime;
    std::optional<kernel::ScopedRealTime> realTime;
    if (realTimeMode) {
      realTime.emplace();
    } else {
      virtualTime.emplace();
    }
    const size_t blocksBefore = kernel::PoolLiveBlocks();
    {
      asiohost::HostStack stack(ExecutableFolder());
      if (!stack.Ready()) {
        std::fprintf(stderr, "asiohost: the package could not be installed or the device did not start\n");
        return 1;
      }
      const std::vector<asiohost::RegisteredDriver> drivers = asiohost::ListDrivers();
      if (!json) {
        std::printf("ASIO drivers registered\n");
        for (const auto& driver : drivers) {
          std::printf("  %-20s %s  %s\n                       %s\n", driver.name.c_str(), driver.clsid.c_str(),
                      driver.description.c_str(), driver.server.c_str());
        }
      }
      if (list) return 0;
      if (drivers.empty()) {
        std::fprintf(stderr, "asiohost: no ASIO driver is registered\n");
        return 1;
      }
      for (int32_t frames : sizes) {
        asiohost::LoadedDriver loaded = asiohost::LoadDriver(drivers.front());
        if (loaded.driver == nullptr) {
          std::fprintf(stderr, "asiohost: %s\n", loaded.error.c_str());
          return 1;
        }
        asiohost::LoopbackOptions options;
        options.rate = rate;
        options.frames = frames;
        options.cycles = cycles;
        options.interrupt = &g_interrupt;
        const asiohost::LoopbackReport report = asiohost::RunLoopback(*loaded.driver, options);
        const bool unloaded = asiohost::Unload(loaded);
        if (json) {
          std::printf("%s\n", asiohost::FormatJson(report).c_str());
        } else {
          std::printf("\n%s", asiohost::FormatReport(report).c_str());
          std::printf("Result         %s\n", report.failure.empty() ? "passed" : report.failure.c_str());
        }
        if (!unloaded) {
          std::printf("The driver's library could not unload: an object of it is still alive\n");
          status = 1;
        }
        if (report.interrupted) {
          status = 130;
          break;
        }
        if (!report.failure.empty()) status = 1;
      }
    }
    if (kernel::Executive::Mode() == kernel::ExecutiveMode::Virtual) kernel::Executive::RunUntilIdle();
    leaked = kernel::PoolLiveBlocks() != blocksBefore;
  }
  if (!json) {
    std::printf("\nDriver pool    %s after the device went\n", leaked ? "NOT empty" : "empty");
  }
  if (leaked && status == 0) status = 1;
  return status;
}
