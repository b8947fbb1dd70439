// PanelFixture.h: the control panel run in this process on the headless window system, with
// its settings, data and rendezvous folders in a temporary folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "panel/Program.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EventLoop.h"
#include "platform/ui/HeadlessWindowSystem.h"
#include "zq/notification/Notification.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ::test {

namespace fs = std::filesystem;

class PanelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/panel_test_XXXXXX";
    root = mkdtemp(pattern);
    for (const char* sub : {"state", "config", "data", "run"}) fs::create_directories(root / sub);
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    Set("MACHINE_STATE_DIR", root / "state");
    Set("XDG_CONFIG_HOME", root / "config");
    Set("XDG_DATA_HOME", root / "data");
    Set("XDG_RUNTIME_DIR", root / "run");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    fs::remove_all(root);
  }

  // One run of the program with these arguments; `started` sees the application once the main
  // window is painted, after which the program is asked to end. Returns what Main returns.
  // `makeEngine` makes the device-control engine (null: the program's own).
  int RunPanel(std::vector<std::string> arguments,
               std::function<void(LApplication&, ui::HeadlessWindowSystem&)> started = {},
               ui::HeadlessOptions screen = {},
               std::function<RCPtr<LRootModuleEngine>()> makeEngine = nullptr) {
    ui::ManualClock clock{1000};
    ui::HeadlessWindowSystem system(clock, screen);
    ui::EventLoop loop(clock, system);
    PanelPlatform platform{system, loop, dialogs};
    platform.makeEngine = std::move(makeEngine);
    PanelProgram program(platform, std::move(arguments), 9);
    if (startupResult) {
      program.SetStartupResultFilter(
          [&](ZQRESULT result) { return startupResult(result, system, loop); });
    }
    program.SetOnStarted([&](LApplication& app) {
      ++startedRuns;
      if (started) started(app, system);
      GetAppNotificationCenter()->PostNotification(LNotification::Create(NID_APP_EXIT_REQ));
    });
    return program.Main();
  }

  fs::path SettingsFolder(const char* base) const {
    return root / base / "Halvern" / "{c0a31541-e0d5-422e-8f10-3d81b522eab1}";
  }
  fs::path AppSettings() const { return SettingsFolder("state") / "AppSettings.ini"; }
  fs::path UserSettings() const { return SettingsFolder("config") / "UserSettings.ini"; }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root;
  ui::ScriptedDialogs dialogs;
  int startedRuns = 0;
  // When set, stands in for the application's start-up result.
  std::function<ZQRESULT(ZQRESULT, ui::HeadlessWindowSystem&, ui::EventLoop&)> startupResult;

 private:
  void Set(const char* name, const fs::path& value) {
    const char* old = getenv(name);
    saved.emplace_back(name, old != nullptr ? old : "");
    setenv(name, value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved;
};

}  // namespace ZQ::test
