#include "sondrel/DriverEnvironment.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/ui/SingleInstance.h"
#include "sondrel/BrevoASIO.h"

namespace {

// The control-panel request of the driver a host loads: a panel running for this user is
// raised through its single-instance rendezvous, named by its window class.
TEST(DriverEnvironmentTest, TheSystemDesktopRaisesTheRunningPanelThroughItsRendezvous) {
  char pattern[] = "/tmp/sondrel-desktop-test-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  const char* old = getenv("XDG_RUNTIME_DIR");
  const std::string previous = old != nullptr ? old : "";
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  sondrel::IDesktop* desktop = sondrel::ModuleEnvironment().desktop;
  ASSERT_NE(desktop, nullptr);
  EXPECT_FALSE(desktop->RaiseWindowOfClass(sondrel::kControlPanelWindowClass));  // no panel yet
  {
    std::atomic<int> raised{0};
    ui::SingleInstance::StartResult panel = ui::SingleInstance::Start(
        sondrel::kControlPanelWindowClass, {}, [&](std::vector<std::string> arguments) {
          if (arguments.empty()) raised.fetch_add(1);
        });
    ASSERT_EQ(panel.outcome, ui::SingleInstance::Outcome::Primary) << panel.error;
    EXPECT_TRUE(desktop->RaiseWindowOfClass(sondrel::kControlPanelWindowClass));
    // The panel hears the request after the driver's call was answered (bounded against a hang).
    for (int i = 0; i < 3000 && raised.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(raised.load(), 1);
    EXPECT_FALSE(desktop->RaiseWindowOfClass("another class"));
  }
  if (old != nullptr) {
    setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
