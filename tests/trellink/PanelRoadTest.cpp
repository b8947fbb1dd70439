// PanelRoadTest.cpp: the control panel's device views through the whole stack: the panel
// program on the headless window system, its engine over the real Trellink.so and the driver
// on the simulated controller. A buffer size chosen by a click in the panel reaches the
// driver; one set by another client of the driver appears in the panel; unplugging the
// controller shows "Hardware Not Connected" and plugging it back shows it connected again.
// Each state is written as a screenshot (build/test/screenshots/panel-road-*.png).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cadrel/driver/ControlFilterRecords.h"
#include "cadrel/driver/DriverEntry.h"
#include "panel/Program.h"
#include "panel/Text.h"
#include "panel/views/DeviceViews.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EventLoop.h"
#include "platform/ui/HeadlessWindowSystem.h"
#include "platform/ui/Png.h"
#include "platform/win32/KsUser.h"
#include "zq/controls/ComboBox.h"
#include "tests/trellink/LibraryFixture.h"
#include "tests/trellink/PanelRoadEngine.h"
#include "zq/notification/Notification.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/notification/NotificationNames.h"

namespace trellink {
namespace {

namespace fs = std::filesystem;

class PanelRoadTest : public LibraryFixture {
 protected:
  explicit PanelRoadTest(std::vector<uint32_t> clockRates = {}) : LibraryFixture(std::move(clockRates)) {}
  void SetUp() override {
    char pattern[] = "/tmp/panel_road_XXXXXX";
    m_root = mkdtemp(pattern);
    for (const char* sub : {"config", "data", "run"}) fs::create_directories(m_root / sub);
    fs::permissions(m_root / "run", fs::perms::owner_all, fs::perm_options::replace);
    Set("XDG_CONFIG_HOME", m_root / "config");
    Set("XDG_DATA_HOME", m_root / "data");
    Set("XDG_RUNTIME_DIR", m_root / "run");
  }
  void TearDown() override {
    for (const auto& [name, value] : m_saved) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    fs::remove_all(m_root);
    ZQ::LNotificationCenterManager::ReleaseInstance();
    cadrel::SetRequestedSampleRate(cadrel::kInitialRequestedSampleRate);
  }

  // The driver's buffer size (or sets it), as another client of the control filter.
  uint32_t DriverBufferSize() {
    const win32::Handle other = OpenControlFilter(ks::FILE_SHARE_READ | ks::FILE_SHARE_WRITE);
    uint32_t frames = 0;
    EXPECT_EQ(win32::KsGetProperty(*m_process, other, cadrel::KSPROPSETID_DeviceControl,
                                   cadrel::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, &frames),
              STATUS_SUCCESS);
    EXPECT_EQ(m_process->Close(other), STATUS_SUCCESS);
    return frames;
  }
  void SetDriverBufferSize(uint32_t frames) {
    const win32::Handle other = OpenControlFilter(ks::FILE_SHARE_READ | ks::FILE_SHARE_WRITE);
    EXPECT_EQ(win32::KsSetProperty(*m_process, other, cadrel::KSPROPSETID_DeviceControl,
                                   cadrel::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, frames),
              STATUS_SUCCESS);
    EXPECT_EQ(m_process->Close(other), STATUS_SUCCESS);
  }

  // The panel program run headless over the driver; `tour` runs once its window is painted,
  // after which the program is asked to end.
  void RunPanel(const std::function<void(ZQ::LApplication&, ui::HeadlessWindowSystem&)>& tour) {
    ui::ManualClock clock{1000};
    ui::HeadlessWindowSystem system(clock, {});
    ui::EventLoop loop(clock, system);
    ZQ::PanelPlatform platform{system, loop, dialogs};
    platform.makeEngine = PanelRoadEngineFactory();
    ZQ::PanelProgram program(platform, {}, 9);
    int started = 0;
    program.SetOnStarted([&](ZQ::LApplication& app) {
      ++started;
      tour(app, system);
      ZQ::GetAppNotificationCenter()->PostNotification(ZQ::LNotification::Create(ZQ::NID_APP_EXIT_REQ));
    });
    EXPECT_EQ(program.Main(), 0);
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(dialogs.messageBoxes.empty());
  }
  // The rate the driver runs at, asked by another client.
  uint32_t DriverRate() {
    const win32::Handle other = OpenControlFilter(ks::FILE_SHARE_READ | ks::FILE_SHARE_WRITE);
    uint32_t rate = 0;
    EXPECT_EQ(win32::KsGetProperty(*m_process, other, cadrel::KSPROPSETID_DeviceControl,
                                   cadrel::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, &rate),
              STATUS_SUCCESS);
    EXPECT_EQ(m_process->Close(other), STATUS_SUCCESS);
    return rate;
  }

  fs::path m_root;
  ui::ScriptedDialogs dialogs;

 private:
  void Set(const char* name, const fs::path& value) {
    const char* old = getenv(name);
    m_saved.emplace_back(name, old != nullptr ? old : "");
    setenv(name, value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> m_saved;
};

// The panel as it runs: delivers what the engine posted and gives the idle calls, until
// `done` holds (up to 10 s of real time, far beyond any run).
bool PumpUntil(ZQ::LApplication& app, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    ZQ::LNotificationCenterManager::GetInstance()->ProcessNotifications(false);
    app.OnIdle(true);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

ZQ::ControlRCPtr Find(ZQ::LControl& root, const char16_t* name) {
  std::vector<ZQ::ControlRCPtr> found;
  root.FindDescendants(ZQ::WideString(name), found);
  return found.size() == 1 ? found.front() : ZQ::ControlRCPtr();
}

std::string TextOf(ZQ::LControl& root, const char16_t* name) {
  const ZQ::ControlRCPtr control = Find(root, name);
  return control.IsNull() ? std::string() : ZQ::ToUtf8(control->GetLabelText());
}

void Screenshot(ZQ::LApplication& app, const std::string& name) {
  app.GetMainWindow()->UpdateNow();
  const fs::path folder = PANEL_SCREENSHOT_DIR;
  fs::create_directories(folder);
  std::string error;
  EXPECT_TRUE(ui::WritePngFile(app.GetMainWindow()->GetWindow()->Screenshot(),
                               (folder / ("panel-road-" + name + ".png")).string(), error))
      << error;
}

// A left click in the middle of `control`.
void Click(ui::HeadlessWindowSystem& system, ZQ::LApplication& app, const ZQ::LControl& control) {
  app.GetMainWindow()->UpdateNow();
  const ZQ::PointD at = control.GetRootPosition();
  const ZQ::RectD& bounds = control.GetBounds();
  const ui::Point screen = app.GetMainWindow()->GetWindow()->ClientToScreen(
      {int32_t(at.x + bounds.width / 2), int32_t(at.y + bounds.height / 2)});
  system.InjectMotion(screen);
  system.InjectButton(ui::MouseButton::Left, true);
  system.InjectButton(ui::MouseButton::Left, false);
  while (system.DispatchPending().events > 0) {
  }
}

// Opens the combo box with a click on its face; `shot` (when not empty) is taken of it open;
// then a click on the item's row in the drop-down chooses it.
void ChooseInCombo(ui::HeadlessWindowSystem& system, ZQ::LApplication& app, ZQ::LComboBox& combo,
                   uint32_t item, const std::string& shot = {}) {
  Click(system, app, combo);
  ASSERT_TRUE(combo.CanDropDown());
  const ZQ::RCPtr<ZQ::LListBox> list = combo.GetListBox();
  list->EnsureItemVisible(item);
  app.GetMainWindow()->UpdateNow();
  if (!shot.empty()) Screenshot(app, shot);
  const ZQ::RCPtr<ZQ::LListBoxItem> row = list->GetItemControl(uint32_t(list->GetRowOfItem(item)));
  ASSERT_FALSE(row.IsNull());
  Click(system, app, *row);
  EXPECT_FALSE(combo.CanDropDown());
}

TEST_F(PanelRoadTest, BufferSizeBothWaysAndThePlug) {
  RunPanel([&](ZQ::LApplication& app, ui::HeadlessWindowSystem& system) {
    auto* main = dynamic_cast<ZQ::LMainControl*>(app.GetMainControl());
    ASSERT_NE(main, nullptr);
    ZQ::LDeviceView& view = *main->GetDeviceView();
    const ZQ::ControlRCPtr sizes = Find(view, u"panelBufferSize");
    ASSERT_FALSE(sizes.IsNull());
    ZQ::BufferSizeModel& model = *dynamic_cast<ZQ::LBufferSizePanel&>(*sizes).GetModel();

    // Connected: the device's values arrive.
    ASSERT_TRUE(PumpUntil(app, [&] {
      return TextOf(view, u"labelAttachedState") == "Hardware Connected" && model.PositionCount() > 1;
    })) << TextOf(view, u"labelAttachedState") << " " << model.PositionCount();
    EXPECT_EQ(model.SizeAtPosition(model.CurrentPosition()), DriverBufferSize());
    // The installed package's version, as the installer recorded it.
    EXPECT_EQ(TextOf(view, u"labelVersionNumber"), "7.0.0.3503");
    Screenshot(app, "connected");

    // A click on the next size reaches the driver, and the panel shows what the driver took.
    const uint32_t position = model.CurrentPosition() + 1 < model.PositionCount()
                                  ? model.CurrentPosition() + 1
                                  : model.CurrentPosition() - 1;
    const uint32_t chosen = model.SizeAtPosition(position);
    if (model.IsPowersOfTwo()) {
      ChooseInCombo(system, app, dynamic_cast<ZQ::LComboBox&>(*Find(view, u"comboBoxBuffer")), position,
                    "buffer-open");
    } else {
      Click(system, app, *Find(view, position > model.CurrentPosition() ? u"buttonInc" : u"buttonDec"));
    }
    EXPECT_EQ(DriverBufferSize(), chosen);
    EXPECT_TRUE(PumpUntil(app, [&] { return model.SizeAtPosition(model.CurrentPosition()) == chosen; }));
    Screenshot(app, "chosen");

    // Another client of the driver sets the smallest size: the panel follows.
    const uint32_t smallest = model.SizeAtPosition(0);
    SetDriverBufferSize(smallest);
    EXPECT_TRUE(PumpUntil(app, [&] { return model.CurrentPosition() == 0; }))
        << model.SizeAtPosition(model.CurrentPosition());
    EXPECT_EQ(DriverBufferSize(), smallest);

    // Unplugged and plugged back.
    Unplug();
    EXPECT_TRUE(PumpUntil(app, [&] { return TextOf(view, u"labelAttachedState") == "Hardware Not Connected"; }));
    Screenshot(app, "unplugged");
    Plug();
    EXPECT_TRUE(PumpUntil(app, [&] { return TextOf(view, u"labelAttachedState") == "Hardware Connected"; }));
    Screenshot(app, "plugged");
  });
}

class PanelRoadRatesTest : public PanelRoadTest {
 protected:
  PanelRoadRatesTest() : PanelRoadTest({44100, 48000, 96000}) {}
};

// A rate chosen in the rate combo box (a click on its face, a click on the row in the
// drop-down) reaches the driver; the panel shows the rate the driver reports.
TEST_F(PanelRoadRatesTest, RateChosenInTheComboReachesTheDriver) {
  RunPanel([&](ZQ::LApplication& app, ui::HeadlessWindowSystem& system) {
    auto* main = dynamic_cast<ZQ::LMainControl*>(app.GetMainControl());
    ASSERT_NE(main, nullptr);
    ZQ::LDeviceView& view = *main->GetDeviceView();
    auto& rates = dynamic_cast<ZQ::LComboBox&>(*Find(view, u"comboBoxSampleRate"));
    ASSERT_TRUE(PumpUntil(app, [&] { return rates.GetItemCount() == 3 && rates.IsEnabled(true); }))
        << rates.GetItemCount();
    EXPECT_EQ(ZQ::ToUtf8(rates.GetListBox()->GetItemText(1)), "48000");
    EXPECT_NE(rates.GetSelectedIndex(), 1);
    ChooseInCombo(system, app, rates, 1, "rate-open");
    EXPECT_EQ(DriverRate(), 48000u);
    EXPECT_TRUE(PumpUntil(app, [&] { return rates.GetSelectedIndex() == 1; }));
    EXPECT_EQ(ZQ::ToUtf8(rates.GetLabelText()), "48000");
    Screenshot(app, "rate");
  });
}

}  // namespace
}  // namespace trellink
