// KernelHostMain.cpp: the kernel host daemon. It runs the kernel runtime in real time, the
// simulated USB bus with the product's controller, and the driver, and serves the driver's
// device paths to client processes over a local socket (KernelHostServer.h).
//
//   kernelhost [--socket PATH] [--group NAME] [--driver product|test] [--loopback]
//              [--rates HZ,HZ...]
//
// The socket is PATH, else kernelhost.sock in the machine's runtime folder
// (registry::MachineRuntimeDir: $XDG_RUNTIME_DIR/driverpackage, or the machine-state folder
// when MACHINE_STATE_DIR names one); with --group the
// members of that group may connect besides the owner. The driver is the product's (its
// DriverEntry), or with --driver test the Kernel Streaming layer's test driver with its
// counting streams. --loopback: the controller sends its first two render channels back on
// its first two capture channels. --rates: the controller's clock accepts these rates (the
// first is the one it starts at) and the driver's device keeps the rates the clock reports
// instead of the product's one, so that a client can change the rate under another. Commands on standard input, one a line: "plug" (the controller, when it is not plugged), "unplug" (a surprise removal),
// "status", "quit". The daemon prints "ready <socket>" once it serves, a line for every
// client that goes (what it left behind), and on quit the driver's pool after everything
// stopped. SIGINT and SIGTERM quit too.
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cadrel/driver/DriverEntry.h"
#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/PnpManager.h"
#include "platform/registry/MachineState.h"
#include "platform/usb/SimulatedPdo.h"
#include "tests/platform/ks/driver/TestDriver.h"
#include "tools/kernelhost/KernelHostServer.h"
#include "tools/session/DriverHost.h"
#include "tools/session/SessionProduct.h"

namespace {

// The shortest delay of the driver's threads counted as a stall (100 ns units): the time of
// 32 frames at 48 kHz, the shortest buffer a client streams. Shorter than the executive's
// 4 ms, at the cost of turning its records over sooner (it keeps the latest 4096).
constexpr uint64_t kDriverThreadStall = 6'666;

std::mutex g_printLock;

void Print(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_printLock);
  printf("%s\n", line.c_str());
  fflush(stdout);
}

// The simulated controller on the bus, plugged and unplugged on command. An unplugged
// device's objects stay until the daemon ends: its driver lets go of them only when the
// last client handle on it closes.
class Bus {
 public:
  Bus(kernel::DriverObject* driver, bool loopback, std::vector<uint32_t> rates)
      : m_driver(driver), m_loopback(loopback), m_rates(std::move(rates)) {}

  bool Plug() {
    namespace product = devices::fixtures::product;
    if (m_node != nullptr) return false;
    auto slot = std::make_unique<Slot>();
    if (m_rates.empty()) {
      slot->controller = std::make_unique<devices::ProductController>();
    } else {
      // The product's descriptors on a device whose clock accepts the rates asked for.
      devices::SimulatedDeviceOptions options;
      options.highSpeed = true;
      options.clockRates = m_rates;
      slot->controller = std::make_unique<devices::SimulatedDevice>(
          devices::fixtures::ProductController(), options);
    }
    if (m_loopback) {
      slot->controller->SetLoopback(product::kCaptureEndpoint, product::kRenderEndpoint, {0, 1});
    }
    slot->controller->SetRenderRecording(false);  // nothing reads it; it grows on the bus's DPC
    slot->pdo = std::make_unique<usb::SimulatedPdo>(*slot->controller);
    const ks::HardwareIdentity identity{devices::fixtures::product::kVendorId,
                                        devices::fixtures::product::kProductId, ++m_instance};
    if (!NT_SUCCESS(ks::PnpManager::Current()->PlugDevice(m_driver, slot->pdo->DeviceObject(),
                                                          identity, &m_node))) {
      m_node = nullptr;
      return false;
    }
    m_slots.push_back(std::move(slot));
    return true;
  }
  bool Unplug() {
    if (m_node == nullptr) return false;
    ks::PnpManager::Current()->UnplugDevice(m_node);
    m_node = nullptr;
    return true;
  }
  bool Plugged() const { return m_node != nullptr; }
  // Whether every device this bus plugged has left the Plug and Play manager, waiting up to
  // `limit` for it. A handle's last close, which removes an unplugged device, can come after
  // its client went: a request still out on it completes on the driver's threads.
  bool WaitAllRemoved(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      bool present = false;
      for (const auto& slot : m_slots) {
        present |= ks::PnpManager::Current()->FindNode(slot->pdo->DeviceObject()) != nullptr;
      }
      if (!present) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  struct Slot {
    std::unique_ptr<devices::SimulatedDevice> controller;
    std::unique_ptr<usb::SimulatedPdo> pdo;
  };
  kernel::DriverObject* m_driver;
  bool m_loopback;
  std::vector<uint32_t> m_rates;
  ks::DeviceNode* m_node = nullptr;
  uint32_t m_instance = 0;
  std::vector<std::unique_ptr<Slot>> m_slots;
};

const char kUsage[] =
    "usage: kernelhost [--socket PATH] [--group NAME] [--driver product|test] [--loopback]\n"
    "                  [--rates HZ,HZ...]\n"
    "Runs the kernel driver with the simulated controller on its bus in this process and serves\n"
    "its device paths to programs in processes of their own (set KERNELHOST_SOCKET to the\n"
    "socket in theirs). Prints \"ready SOCKET\" once it serves.\n"
    "  --socket PATH      the socket (default: kernelhost.sock in $XDG_RUNTIME_DIR/driverpackage,\n"
    "                     or in $MACHINE_STATE_DIR when that is set)\n"
    "  --group NAME       members of that group may connect too (default: the owner alone)\n"
    "  --driver product   the product's driver (default); test: the Kernel Streaming layer's\n"
    "                     test driver with its counting streams\n"
    "  --loopback         the controller sends its outputs 1-2 back on its inputs 1-2\n"
    "  --rates HZ,HZ...   the controller's clock takes these rates (the first at the start)\n"
    "Commands on standard input, one a line:\n"
    "  plug               plug the controller in (when it is not)\n"
    "  unplug             pull it out (a surprise removal)\n"
    "  status             clients connected and gone, plugged or not, the driver's pool blocks\n"
    "  quit               stop (as SIGINT and SIGTERM do): the device removed, the driver\n"
    "                     unloaded, \"stopped: pool blocks N\" printed (N must be 0)\n";

int Usage() {
  fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kernelhost::KernelHostServer::Options options;
  bool testDriver = false, loopback = false;
  std::vector<uint32_t> rates;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      fputs(kUsage, stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--driver" && i + 1 < argc &&
        (std::string(argv[i + 1]) == "test" || std::string(argv[i + 1]) == "product")) {
      testDriver = std::string(argv[++i]) == "test";
    } else if (argument == "--loopback") {
      loopback = true;
    } else if (argument == "--rates" && i + 1 < argc) {
      rates.clear();
      const std::string list = argv[++i];
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, comma - at);
        const bool whole = !item.empty() && item.size() <= 6 &&
                           item.find_first_not_of("0123456789") == std::string::npos;
        const unsigned long rate = whole ? strtoul(item.c_str(), nullptr, 10) : 0;
        if (rate < 8000 || rate > 384000) {
          fprintf(stderr, "kernelhost: --rates \"%s\": wants rates in whole hertz from 8000 to 384000, as in 44100,48000\n",
                  list.c_str());
          return 2;
        }
        rates.push_back(uint32_t(rate));
        at = comma + 1;
      }
    } else if (argument == "--socket" && i + 1 < argc) {
      options.socketPath = argv[++i];
    } else if (argument == "--group" && i + 1 < argc) {
      const group* entry = getgrnam(argv[++i]);
      if (entry == nullptr) {
        fprintf(stderr, "kernelhost: no group %s\n", argv[i]);
        return 2;
      }
      options.group = entry->gr_gid;
    } else {
      return Usage();
    }
  }
  if (options.socketPath.empty()) {
    // A folder made here is the user's alone; the socket itself is 0600 in any case.
    const std::string folder = registry::MachineRuntimeDir();
    std::error_code error;
    if (std::filesystem::create_directories(folder, error)) {
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    }
    if (!std::filesystem::is_directory(folder, error)) {
      fprintf(stderr, "kernelhost: cannot make the folder %s for the socket\n", folder.c_str());
      return 2;
    }
    options.socketPath = folder + "/kernelhost.sock";
  }

  // Every client's events are descriptors of this process: at the usual soft limit (1024) a
  // few clients with many frames would use them up, and a descriptor that cannot be received
  // ends the connection of the client that sent it as a malformed message.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &files);
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts: they inherit it
  const int signalDescriptor = signalfd(-1, &signals, SFD_CLOEXEC);

  // The test driver streams without end here: it keeps no log of what it saw.
  kstest::Log().countingStreams = true;
  kstest::Log().keepLog = false;
  kstest::Log().sinkHoldsClones = false;
  if (!testDriver) demo::PrepareRegistry();  // the keys an installed driver finds

  // With --rates the driver's device takes the rates the clock reports (the product's
  // device would set its one rate at start).
  demo::ProductVariation variation;
  variation.clockRates = true;
  if (!rates.empty()) cadrel::SetDeviceModelFactory(demo::SessionProductFactory(&variation));

  int result = 0;
  {
    // The driver's threads are this process's: their stalls are counted from the shortest
    // buffer's time a client may stream (32 frames at 48 kHz), as a host of that size counts
    // its own, so that a client's report can put its gaps down to them (ExecutiveRecords).
    kernel::RealTimeOptions realTimeOptions;
    realTimeOptions.hostStall = kDriverThreadStall;
    kernel::ScopedRealTime realTime(realTimeOptions);
    auto pnp = std::make_unique<ks::PnpManager>();
    kernel::DriverObject* driver = nullptr;
    const NTSTATUS loaded =
        testDriver ? pnp->LoadDriver(&kstest::TestDriverEntry, u"KsTest", &driver)
                   : pnp->LoadDriver(&cadrel::DriverEntry, demo::kServiceName, &driver);
    if (!NT_SUCCESS(loaded)) {
      fprintf(stderr, "kernelhost: the driver did not load (0x%08x)\n", unsigned(loaded));
      return 1;
    }
    auto bus = std::make_unique<Bus>(driver, loopback, rates);
    (void)bus->Plug();
    kernelhost::KernelHostServer server;
    const NTSTATUS started = server.Start(options, &Print);
    if (!NT_SUCCESS(started)) {
      fprintf(stderr, "kernelhost: cannot serve %s (0x%08x)\n", options.socketPath.c_str(),
              unsigned(started));
      result = 1;
    } else {
      Print("ready " + options.socketPath);
      std::string line;
      bool running = true;
      bool input = true;
      while (running) {
        pollfd polls[2] = {{input ? 0 : -1, POLLIN, 0}, {signalDescriptor, POLLIN, 0}};
        if (poll(polls, 2, -1) < 0) continue;
        if (polls[1].revents != 0) break;
        if (polls[0].revents == 0) continue;
        char chunk[256];
        const ssize_t got = read(0, chunk, sizeof chunk);
        if (got <= 0) {
          input = false;  // no more commands; signals still end the daemon
          continue;
        }
        line.append(chunk, size_t(got));
        for (size_t end; running && (end = line.find('\n')) != std::string::npos;
             line.erase(0, end + 1)) {
          const std::string command = line.substr(0, end);
          if (command == "quit") {
            running = false;
          } else if (command == "plug") {
            Print(bus->Plug() ? "plugged" : "plug refused");
          } else if (command == "unplug") {
            Print(bus->Unplug() ? "unplugged" : "not plugged");
          } else if (command == "status") {
            Print("status clients " + std::to_string(server.Connections()) + ", departed " +
                  std::to_string(server.Departed().size()) + ", plugged " +
                  (bus->Plugged() ? "yes" : "no") + ", pool blocks " +
                  std::to_string(kernel::PoolLiveBlocks()));
          } else if (!command.empty()) {
            Print("unknown command: " + command);
          }
        }
      }
      server.Stop();
    }
    (void)bus->Unplug();
    if (bus->WaitAllRemoved(std::chrono::seconds(10))) {
      pnp->UnloadDriver(driver);
    } else {
      Print("a device is still present 10 s after the unplug: the driver stays loaded");
    }
    pnp.reset();
    bus.reset();
  }
  cadrel::SetDeviceModelFactory({});
  Print("stopped: pool blocks " + std::to_string(kernel::PoolLiveBlocks()));
  return result;
}
