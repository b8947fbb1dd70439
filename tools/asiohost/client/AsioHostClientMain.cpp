// AsioHostClientMain.cpp: the ASIO host as a client process of the kernel host daemon, built
// in 32 bits (asiohost32): the daemon holds the driver and the controller (kernelhost
// --loopback), and this process reaches them over the daemon's socket (KERNELHOST_SOCKET) as
// any 32-bit audio program reaches a driver. It lists the ASIO drivers registered in its own
// view of the registry, loads the first through its registration and runs the loopback test
// at each buffer size asked for, on the real clock.
//
// Exit status: 0 passed, 1 failed (audio lost or changed, no driver, no daemon), 2 a bad
// argument, 130 Ctrl-C.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/ProcessServices.h"
#include "platform/win32/SocketTransport.h"
#include "tools/asiohost/AsioHost.h"

namespace {

std::atomic<bool> g_interrupt{false};
void OnSignal(int) { g_interrupt.store(true); }

const char kUsage[] =
    "usage: asiohost32 [--list] [--rate HZ] [--frames N[,N...]] [--cycles N] [--json]\n"
    "Runs the registered ASIO driver of this bitness under this host, through the kernel host\n"
    "daemon named by KERNELHOST_SOCKET: a counting signal out and back through the\n"
    "controller's loopback, checked bit for bit, the round trip beside the reported latencies.\n"
    "  --list          list the registered ASIO drivers and stop\n"
    "  --rate HZ       sample rate (44100)\n"
    "  --frames N,...  buffer sizes, 32 to 2048 frames (256)\n"
    "  --cycles N      start/stop cycles at each size (1)\n"
    "  --json          the figures as one JSON object per size\n";

}  // namespace

int main(int argc, char** argv) {
  asiohost::HostOptions options;
  options.program = "asiohost32";
  options.sizes = {256};
  options.realTime = true;  // the daemon's clock is the real one
  for (int i = 1; i < argc; ++i) {
    const int common = asiohost::ParseHostOption(argc, argv, &i, &options);
    if (common < 0) return 2;
    if (common > 0) continue;
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "asiohost32: unknown argument %s\n%s", arg.c_str(), kUsage);
    return 2;
  }
  std::signal(SIGINT, OnSignal);

  std::unique_ptr<win32::SocketTransport> transport;
  const NTSTATUS connected = win32::SocketTransport::ConnectFromEnvironment(&transport);
  if (!NT_SUCCESS(connected)) {
    std::fprintf(stderr, "asiohost32: no kernel host daemon at %s (status 0x%08X)\n",
                 win32::SocketTransport::kSocketVariable, unsigned(connected));
    return 1;
  }
  win32::SetProcessDeviceIo(transport.get());
  const std::vector<asiohost::RegisteredDriver> drivers = asiohost::ListDrivers();
  if (!options.json) std::fputs(asiohost::FormatDrivers(drivers).c_str(), stdout);
  int status = 0;
  if (drivers.empty()) {
    std::fprintf(stderr, "asiohost32: no ASIO driver is registered\n");
    status = 1;
  } else if (!options.list) {
    status = asiohost::RunEachSize(drivers.front(), options, &g_interrupt);
  }
  win32::SetProcessDeviceIo(nullptr);
  return status;
}
