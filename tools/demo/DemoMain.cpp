// DemoMain.cpp: the main job's demonstration program (scripts/run). Reads the command line,
// puts the registry in the machine's state folder (or a throwaway one), lets Ctrl-C end the
// session cleanly, and runs the audio session or the soak (DemoSession.h).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/kernel/DebugPrint.h"
#include "platform/registry/MachineState.h"
#include "platform/registry/RegFile.h"
#include "tools/demo/DemoArguments.h"
#include "tools/demo/DemoSession.h"
#include "tools/session/DriverHost.h"

namespace {

std::atomic<bool> g_stop{false};

// The first Ctrl-C asks the session to stop; the handler is then reset, so a second one ends
// the program at once.
void OnInterrupt(int) {
  g_stop.store(true);
}

void CatchInterrupt() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

// Why the machine-state folder cannot hold the registry; empty when it can.
std::string UnusableFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!error && !std::filesystem::is_directory(folder, error)) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (!error && access(folder.c_str(), W_OK | X_OK) != 0) {
    error = std::error_code(errno, std::generic_category());
  }
  return error ? error.message() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  demo::DemoArguments args;
  std::string error;
  switch (demo::ParseDemoArguments(argc, argv, &args, &error)) {
    case demo::ParseOutcome::Help:
      fputs(demo::DemoUsage(), stdout);
      return demo::kExitPassed;
    case demo::ParseOutcome::Error:
      fprintf(stderr, "%s\n", error.c_str());
      return demo::kExitUsage;
    case demo::ParseOutcome::Run:
      break;
  }
  // The capture is written when the session ends: a place it cannot go is told now, not
  // after the session ran for nothing.
  if (!args.pcapPath.empty()) {
    error = demo::UnwritablePcap(args.pcapPath);
    if (!error.empty()) {
      fprintf(stderr, "%s\n", error.c_str());
      return demo::kExitUsage;
    }
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
  kernel::SetDebugPrintEcho(args.debugPrint);

  std::unique_ptr<registry::ScopedTemporaryStore> temporary;
  std::string folder;
  if (args.temporaryState) {
    temporary = registry::ScopedTemporaryStore::Create(&error);
    if (!temporary) {
      fprintf(stderr, "demo: %s (set TMPDIR to a writable folder)\n", error.c_str());
      return demo::kExitUsage;
    }
    folder = temporary->Folder();
  } else {
    folder = registry::MachineStateDir();
    const std::string unusable = UnusableFolder(folder);
    if (!unusable.empty()) {
      fprintf(stderr,
              "demo: the machine state folder %s cannot be used: %s (set %s to a usable "
              "folder, or use --temporary-state)\n",
              registry::EscapedForMessage(folder).c_str(), unusable.c_str(),
              registry::kMachineStateDirVariable);
      return demo::kExitUsage;
    }
  }
  if (demo::PrepareRegistry() != registry::Status::Ok) {
    fprintf(stderr,
            "demo: the registry in %s cannot be changed (see above); fix it, or use "
            "--temporary-state\n",
            registry::EscapedForMessage(folder).c_str());
    return demo::kExitUsage;
  }
  CatchInterrupt();
  printf(
      "Streaming engine demonstration: the product's DJ controller on a simulated USB bus,\n"
      "driven by the driver's engine on its kernel runtime (%s executive, tagged pool,\n"
      "IRQL and lock checks), with the %s registry in %s.\n\n",
      args.soak || args.virtualTime ? "virtual-time" : "real-time",
      temporary ? "throwaway" : "machine's", registry::EscapedForMessage(folder).c_str());
  demo::DemoControl control;
  control.stop = &g_stop;
  return args.soak ? demo::RunSoakSession(args, control) : demo::RunAudioSession(args, control);
}
