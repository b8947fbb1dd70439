// The main control in the running program: a device-attached value without a value makes it
// ask the engine for the device list; when the device-control library cannot give one, the
// program shows the fatal error and ends; otherwise the device reads as not connected. The
// device's controls are live, and drawn so, only while the device is attached. The driver
// properties announce every sample rate the device reports; the footer's status bar is the
// application's main status bar.
#include <filesystem>

#include "devicecontrol/LRootModuleEngine.h"
#include "panel/Text.h"
#include "tests/panel/PanelFixture.h"
#include "platform/ui/Png.h"
#include "zq/app/FrameworkApp.h"
#include "zq/base/Holder.h"
#include "zq/controls/StatusBar.h"
#include "zq/system/AutoBusyCursor.h"

namespace ZQ::test {
namespace {

// An engine without a library whose device list answers as a test says.
class ListEngine : public LRootModuleEngine {
 public:
  explicit ListEngine(ZQRESULT listResult) : m_listResult(listResult) {}
  ~ListEngine() override { Shutdown(); }
  ZQRESULT GetDeviceList(Array<VariantBase>& out) override {
    out.SetCount(0);
    return m_listResult;
  }

 private:
  ZQRESULT m_listResult;
};

std::string AttachedText(LApplication& app) {
  std::vector<ControlRCPtr> found;
  app.GetMainControl()->FindDescendants(WideString(u"labelAttachedState"), found);
  return found.size() == 1 ? ToUtf8(found.front()->GetLabelText()) : std::string();
}

void PostAttached(const VariantFast& value) {
  GetAppNotificationCenter()->PostNotification(LNotification::Create(
      NID_PARAM_MODULE_STATE_CHANGE, RCPtr<ParamChange>(new ParamChange({-2, VariantFast()}, value))));
  while (LNotificationCenterManager::GetInstance()->ProcessNotifications(false)) {
  }
}

ControlRCPtr FindOne(LControl& root, const char16_t* name) {
  std::vector<ControlRCPtr> found;
  root.FindDescendants(WideString(name), found);
  return found.size() == 1 ? found.front() : ControlRCPtr();
}

std::string ActiveLookName(const LControl& control) {
  const int32_t index = control.GetActiveLookIndex();
  return index < 0 ? std::string("none") : ToUtf8(control.GetLookIndexName(uint32_t(index)));
}

class MainControlTest : public PanelFixture {
 protected:
  // Runs the panel and hands it an empty device-attached value; what it shows after it.
  std::string RunWithEmptyAttachedValue(ZQRESULT listResult) {
    std::string shown;
    EXPECT_EQ(RunPanel({},
                       [&](LApplication& app, ui::HeadlessWindowSystem&) {
                         EXPECT_EQ(AttachedText(app), "Hardware Not Connected");
                         GetAppNotificationCenter()->PostNotification(LNotification::Create(
                             NID_PARAM_MODULE_STATE_CHANGE,
                             RCPtr<ParamChange>(new ParamChange({-2, VariantFast()}, VariantFast()))));
                         VariantFast attached;
                         attached.SetBool(true);
                         GetAppNotificationCenter()->PostNotification(LNotification::Create(
                             NID_PARAM_MODULE_STATE_CHANGE,
                             RCPtr<ParamChange>(new ParamChange({-2, VariantFast()}, attached))));
                         while (LNotificationCenterManager::GetInstance()->ProcessNotifications(false)) {
                         }
                         shown = AttachedText(app);
                       },
                       {}, [listResult] { return RCPtr<LRootModuleEngine>(new ListEngine(listResult)); }),
              0);
    return shown;
  }
};

TEST_F(MainControlTest, EmptyAttachedValueWithAFailingLibraryIsFatal) {
  RunWithEmptyAttachedValue(E_FAIL);
  ASSERT_EQ(dialogs.messageBoxes.size(), 1u);
  EXPECT_EQ(dialogs.messageBoxes[0].caption, "Error");
  EXPECT_EQ(dialogs.messageBoxes[0].text.rfind("This control panel must exit because", 0), 0u);
  EXPECT_EQ(dialogs.messageBoxes[0].icon, ui::MessageIcon::Error);
}

TEST_F(MainControlTest, EmptyAttachedValueWithADeviceListReadsNotConnected) {
  // No box: the views go on, and the value after it shows the device connected.
  EXPECT_EQ(RunWithEmptyAttachedValue(0), "Hardware Connected");
  EXPECT_TRUE(dialogs.messageBoxes.empty());
}

// Checks that every device control is live, or disabled and drawn disabled, in the running
// panel: the buffer-size slider, its buttons and size, the buffer-size, rate and clock-source
// choices.
void ExpectDeviceControlsLive(LControl& main, bool live) {
  for (const char16_t* name : {u"panelBufferSize", u"panelSampleRate", u"comboBoxBuffer", u"slider",
                               u"buttonInc", u"buttonDec", u"comboBoxClockSource"}) {
    const ControlRCPtr control = FindOne(main, name);
    ASSERT_FALSE(control.IsNull()) << ToUtf8(WideString(name));
    EXPECT_EQ(control->IsEnabled(true), live) << ToUtf8(WideString(name));
  }
  for (const char16_t* name : {u"buttonInc", u"buttonDec"}) {
    EXPECT_EQ(ActiveLookName(*FindOne(main, name)), live ? "BUTTON_OFF" : "BUTTON_OFF_DISABLED")
        << ToUtf8(WideString(name));
  }
  // (The rate combo box is also disabled by a list of one rate.)
  if (!live) {
    for (const char16_t* name : {u"comboBoxBuffer", u"comboBoxSampleRate", u"comboBoxClockSource"}) {
      EXPECT_EQ(ActiveLookName(*FindOne(main, name)), "COMBO_DISABLED") << ToUtf8(WideString(name));
    }
  }
  const ControlRCPtr slider = FindOne(main, u"slider");
  EXPECT_EQ(slider->GetActiveLookIndex(), live ? 0 : 2) << "the slider's track";
  EXPECT_EQ(ActiveLookName(*slider->GetChild(WideString(u"thumb"))), live ? "BUTTON_OFF" : "BUTTON_OFF_DISABLED");
  EXPECT_EQ(FindOne(main, u"labelValue")->GetActiveLookIndex(), live ? 0 : 1) << "the size's label";
}

// Without a device every device control is disabled and drawn disabled, from the start; a
// device brings them back, and unplugging it disables them again. In both skins, each state
// written as panel-controls-<skin>-<state>.png to be looked at; a skin applied while the
// device is away keeps them disabled.
TEST_F(MainControlTest, DeviceControlsAreLiveOnlyWhileTheDeviceIsAttached) {
  VariantFast attached;
  attached.SetBool(true);
  VariantFast detached;
  detached.SetBool(false);
  for (const int skin : {0, 1}) {
    SCOPED_TRACE(skin);
    RunPanel(
        {"--skin=" + std::to_string(skin)},
        [&](LApplication& app, ui::HeadlessWindowSystem&) {
          LControl& main = *app.GetMainControl();
          const auto check = [&](bool live, const char* state) {
            SCOPED_TRACE(state);
            app.GetMainWindow()->UpdateNow();
            std::filesystem::create_directories(PANEL_SCREENSHOT_DIR);
            std::string error;
            EXPECT_TRUE(ui::WritePngFile(app.GetMainWindow()->GetWindow()->Screenshot(),
                                         std::string(PANEL_SCREENSHOT_DIR) + "/panel-controls-" +
                                             std::to_string(skin) + "-" + state + ".png",
                                         error))
                << error;
            ExpectDeviceControlsLive(main, live);
          };
          check(false, "start");
          PostAttached(attached);
          check(true, "attached");
          PostAttached(detached);
          check(false, "unplugged");
          ASSERT_GE(dynamic_cast<LFrameworkApp&>(app).SetSkin(1 - skin), 0);
          ExpectDeviceControlsLive(main, false);
          PostAttached(attached);
          ExpectDeviceControlsLive(main, true);
        },
        {}, [] { return RCPtr<LRootModuleEngine>(new ListEngine(0)); });
  }
  EXPECT_EQ(startedRuns, 2);
}

// A skin applied at run time (the main window resized to it) is drawn: every pixel of the
// window opaque, each label with a look to draw, and what the views hide still hidden. The
// re-skinned controls' new looks were all left hidden, so the window came out empty but for
// the buttons and combo boxes; the new skin showed the hidden latencies.
TEST_F(MainControlTest, ASkinAppliedAtRunTimeIsDrawn) {
  for (const int skin : {0, 1}) {
    SCOPED_TRACE(skin);
    RunPanel({"--skin=" + std::to_string(skin)}, [&](LApplication& app, ui::HeadlessWindowSystem& system) {
      ASSERT_GE(dynamic_cast<LFrameworkApp&>(app).SetSkin(1 - skin), 0);
      while (system.DispatchPending().events > 0) {
      }
      app.GetMainWindow()->UpdateNow();
      const ui::PixelBuffer shot = app.GetMainWindow()->GetWindow()->Screenshot();
      EXPECT_EQ(shot.Width(), 640 * (2 - skin));
      uint32_t clear = 0;
      for (int32_t y = 0; y < shot.Height(); y += 7) {
        for (int32_t x = 0; x < shot.Width(); x += 7) clear += (shot.At(x, y) >> 24) != 0xFF;
      }
      EXPECT_EQ(clear, 0u) << "pixels left undrawn";
      for (const char16_t* name : {u"labelProductName", u"labelAttachedState", u"labelValue", u"labelVersionNumber"}) {
        EXPECT_GE(FindOne(*app.GetMainControl(), name)->GetActiveLookIndex(), 0) << ToUtf8(WideString(name));
      }
      // What the views hide stays hidden: the latencies.
      for (const char16_t* name : {u"labelInputLatency", u"labelRoundTripLatencyLabel"}) {
        EXPECT_FALSE(FindOne(*app.GetMainControl(), name)->IsVisible(true)) << ToUtf8(WideString(name));
      }
      std::string error;
      ui::WritePngFile(shot, std::string(PANEL_SCREENSHOT_DIR) + "/panel-controls-" + std::to_string(skin) +
                                 "-reskinned.png",
                       error);
    });
  }
  EXPECT_EQ(startedRuns, 2);
}

// Every sample rate the device reports is announced from the driver-properties panel, a rate
// the panel shows already included.
TEST_F(MainControlTest, TheDriverPropertiesAnnounceEverySampleRateTheDeviceReports) {
  struct RateListener : LNotificationClient {
    NHRESULT OnNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n) override {
      const auto* rate = dynamic_cast<const LHolder<double>*>(n->GetParameter().Get());
      rates.push_back(rate != nullptr ? rate->GetValue() : -1.0);
      return NH_FORWARD_TO_BASE;
    }
    std::vector<double> rates;
  };
  RunPanel(
      {},
      [&](LApplication& app, ui::HeadlessWindowSystem&) {
        const ControlRCPtr panel = FindOne(*app.GetMainControl(), u"panelDriverStandardProperties");
        ASSERT_FALSE(panel.IsNull());
        RCPtr<RateListener> listener(new RateListener());
        listener->RegisterForNotification(NotificationDistributorRCPtr(panel.Get()), NID_SAMPLE_RATE_CHANGED);
        const int32_t rateId = app.GetViewEngine()->GetFirstParamID() + 2 + 2;
        for (const double rate : {48000.0, 44100.0, 44100.0}) {
          VariantFast value;
          value.SetDouble(rate);
          GetAppNotificationCenter()->PostNotification(LNotification::Create(
              NID_PARAM_MODULE_STATE_CHANGE, RCPtr<ParamChange>(new ParamChange({rateId, VariantFast()}, value))));
        }
        while (LNotificationCenterManager::GetInstance()->ProcessNotifications(false)) {
        }
        EXPECT_EQ(listener->rates, (std::vector<double>{48000.0, 44100.0, 44100.0}));
        listener->UnregisterFromAllNotifications();
      },
      {}, [] { return RCPtr<LRootModuleEngine>(new ListEngine(0)); });
  EXPECT_EQ(startedRuns, 1);
}

std::string Shown(const RCPtr<LStatusBar>& bar) { return ToUtf8(bar->GetLabel()->GetLabelText()); }

// The footer's status bar takes the application's status texts in both skins: a busy scope's
// text is drawn at once (the window's picture shows it before the scope's work), a posted one
// at the next idle pass, and the default text "Ready" comes back; after a skin change the
// status bar of the new skin takes them. Pictures: panel-status-<skin>-busy.png and -ready.png.
TEST_F(MainControlTest, TheFootersStatusBarShowsTheApplicationsStatusTexts) {
  for (const int skin : {0, 1}) {
    SCOPED_TRACE(skin);
    RunPanel({"--skin=" + std::to_string(skin)}, [&](LApplication& app, ui::HeadlessWindowSystem&) {
      const RCPtr<LStatusBar> bar = app.GetStatusBar();
      ASSERT_FALSE(bar.IsNull());
      EXPECT_EQ(ToUtf8(bar->GetName()), "statusBar");
      EXPECT_EQ(Shown(bar), "Ready");
      const ui::PixelBuffer ready = app.GetMainWindow()->GetWindow()->Screenshot();
      std::filesystem::create_directories(PANEL_SCREENSHOT_DIR);
      const std::string prefix = std::string(PANEL_SCREENSHOT_DIR) + "/panel-status-" + std::to_string(skin);
      std::string error;
      {
        CAutoBusyCursor busy(u"Loading Skin...");
        EXPECT_EQ(Shown(bar), "Loading Skin...");
        const ui::PixelBuffer shot = app.GetMainWindow()->GetWindow()->Screenshot();
        EXPECT_TRUE(ui::WritePngFile(shot, prefix + "-busy.png", error)) << error;
        // The footer's right half changed (the text), its left half (the version) did not.
        const int32_t s = 1 + skin, y0 = 292 * s, y1 = 316 * s;
        const auto differs = [&](int32_t x0, int32_t x1) {
          for (int32_t y = y0; y < y1; ++y) {
            for (int32_t x = x0; x < x1; ++x) {
              if (shot.At(x, y) != ready.At(x, y)) return true;
            }
          }
          return false;
        };
        EXPECT_TRUE(differs(280 * s, 512 * s));
        EXPECT_FALSE(differs(0, 270 * s));
      }
      EXPECT_EQ(Shown(bar), "Ready");
      IApplicationShell* shell = GetApplicationShell();
      ASSERT_NE(shell, nullptr);
      EXPECT_EQ(shell->SetStatusText(WideString(u"Buffer size 256"), false), 0);
      EXPECT_EQ(Shown(bar), "Ready");
      app.OnIdle(true);
      EXPECT_EQ(Shown(bar), "Buffer size 256");
      EXPECT_EQ(shell->RestoreStatusText(true), 0);
      app.GetMainWindow()->UpdateNow();
      EXPECT_TRUE(ui::WritePngFile(app.GetMainWindow()->GetWindow()->Screenshot(), prefix + "-ready.png", error))
          << error;
      ASSERT_GE(dynamic_cast<LFrameworkApp&>(app).SetSkin(1 - skin), 0);
      const RCPtr<LStatusBar> after = app.GetStatusBar();
      ASSERT_FALSE(after.IsNull());
      EXPECT_EQ(app.SetStatusText(WideString(u"Saved"), true), 0);
      EXPECT_EQ(Shown(after), "Saved");
    });
  }
  EXPECT_EQ(startedRuns, 2);
}

}  // namespace
}  // namespace ZQ::test
