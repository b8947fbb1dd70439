// AsioHostMain.cpp: the ASIO host program. It installs the package on the machine's (or a
// throwaway) registry, brings the driver up through Plug and Play with the controller on the
// simulated bus, lists the ASIO drivers registered, loads the package's through its
// registration and runs the loopback test at each buffer size asked for, in virtual time.
// With KERNELHOST_SOCKET naming a kernel host daemon's socket, the driver and the controller
// are the daemon's, shared with other programs, and the test runs on the real clock.
// Exit status: 0 passed, 1 failed (audio lost or changed, latency not as reported, a reset,
// a leak), 2 a bad argument, 130 Ctrl-C.
#include <algorithm>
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
#include "platform/win32/SocketTransport.h"
#include "tools/asiohost/AsioHost.h"
#include "tools/asiohost/HostStack.h"
#include "tools/session/DriverHost.h"

namespace {

std::atomic<bool> g_interrupt{false};
void OnSignal(int) { g_interrupt.store(true); }

const char kUsage[] =
    "usage: asiohost [--list] [--rate HZ] [--frames N[,N...]] [--cycles N] [--json]\n"
    "                [--real-time] [--follow-resets N] [--until-rate HZ] [--pause MS]\n"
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
    "                     where the system allows it), a bare real-time thread beside it as\n"
    "                     the machine's reference; frames missing from the signal are gaps,\n"
    "                     put down to what explains them, and fail the run\n"
    "  --follow-resets N  stream until the driver asks for a reset (another program changed\n"
    "                     the rate or the buffer size), load it again and stream on at the\n"
    "                     rate it is at, N times\n"
    "  --until-rate HZ    with --follow-resets: wait for resets only while not at HZ\n"
    "  --pause MS         stopped for MS between cycles (0)\n"
    "  --temporary-state  a throwaway registry instead of the machine's\n"
    "With KERNELHOST_SOCKET set, the driver runs in that kernel host daemon, on the real clock.\n";

std::string ExecutableFolder() {
  char path[win32::kMaxPath] = {};
  (void)win32::GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder(path);
  const size_t slash = folder.find_last_of('/');
  return slash == std::string::npos ? "." : folder.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  bool temporaryState = false;
  bool realTimeMode = false;
  asiohost::HostOptions options;
  options.sizes = {32, 64, 256, 2048};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const int common = asiohost::ParseHostOption(argc, argv, &i, &options);
    if (common < 0) return 2;
    if (common > 0) continue;
    if (arg == "--real-time") {
      realTimeMode = true;
    } else if (arg == "--temporary-state") {
      temporaryState = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "asiohost: unknown argument %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  std::signal(SIGINT, OnSignal);
  const char* socketPath = std::getenv(win32::SocketTransport::kSocketVariable);
  const bool remote = socketPath != nullptr && *socketPath != '\0';
  if (remote) realTimeMode = true;  // the daemon's clock is the real one
  options.realTime = realTimeMode;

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
      // The executive counts stalls from the shortest size's buffer time, as the report does.
      kernel::RealTimeOptions realTimeOptions;
      for (const int32_t frames : options.sizes) {
        realTimeOptions.hostStall =
            std::min(realTimeOptions.hostStall, asiohost::StallThreshold(frames, options.rate));
      }
      realTime.emplace(realTimeOptions);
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
      if (!options.json) {
        std::printf("Clock          %s\n",
                    realTimeMode ? "real time: this machine's scheduler (the executive's threads above the driver's "
                                   "streaming thread at real-time priorities where allowed)"
                                 : "virtual time: the simulated bus's clock, moved only by the driver's waits "
                                   "(every frame, switch and round trip the same on any machine; --real-time for the machine's scheduler)");
        std::printf("Device         the product's controller on the simulated USB bus, outputs 1-2 looped back to "
                    "inputs 1-2;\n               the package installed, the kernel driver started through Plug and "
                    "Play\n\n");
        std::fputs(asiohost::FormatDrivers(drivers).c_str(), stdout);
      }
      if (options.list) return 0;
      if (drivers.empty()) {
        std::fprintf(stderr, "asiohost: no ASIO driver is registered\n");
        return 1;
      }
      status = asiohost::RunEachSize(drivers.front(), options, &g_interrupt);
    }
    if (kernel::Executive::Mode() == kernel::ExecutiveMode::Virtual) kernel::Executive::RunUntilIdle();
    leaked = kernel::PoolLiveBlocks() != blocksBefore;
  }
  // A daemon's driver pool is the daemon's to report.
  if (!options.json && !remote) {
    std::printf("\nDriver pool    %s after the device went\n", leaked ? "NOT empty" : "empty");
  }
  if (leaked && status == 0) status = 1;
  return status;
}
