// PanelRoadTest.cpp: the control panel's device views through the whole stack: the panel
// program on the headless window system, its engine over the real Trellink.so and the driver
// on the simulated controller. A buffer size chosen by a click in the panel reaches the
// driver; one set by another client of the driver appears in the panel; unplugging the
// controller shows "Hardware Not Connected" and plugging it back shows it connected again;
// beside the ASIO host, a size clicked in the panel resets the host, which streams on at it.
// Each state is written as a screenshot (build/test/screenshots/panel-road-*.png).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cadrel/driver/ControlFilterRecords.h"
#include "cadrel/driver/DriverEntry.h"
#include "panel/Program.h"
#include "panel/Text.h"
#include "panel/views/DeviceViews.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Pool.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EventLoop.h"
#include "platform/ui/HeadlessWindowSystem.h"
#include "platform/ui/Png.h"
#include "platform/win32/KsUser.h"
#include "platform/win32/ProcessServices.h"
#include "platform/win32/SocketTransport.h"
#include "tests/support/ChildProgram.h"
#include "tests/trellink/LibraryFixture.h"
#include "tests/trellink/PanelRoadEngine.h"
#include "tools/asiohost/AsioHost.h"
#include "tools/asiohost/HostStack.h"
#include "tools/installer/PackageInstaller.h"
#include "zq/controls/ComboBox.h"
#include "zq/notification/Notification.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/notification/NotificationNames.h"

namespace trellink {
namespace {

namespace fs = std::filesystem;

// The panel program's surroundings in a test: its settings and runtime folders in a
// temporary folder (the variables restored and the folder removed at the end), and its
// message boxes scripted.
class PanelHarness {
 public:
  PanelHarness() {
    char pattern[] = "/tmp/panel_road_XXXXXX";
    m_root = mkdtemp(pattern);
    for (const char* sub : {"config", "data", "run"}) fs::create_directories(m_root / sub);
    fs::permissions(m_root / "run", fs::perms::owner_all, fs::perm_options::replace);
    Set("XDG_CONFIG_HOME", m_root / "config");
    Set("XDG_DATA_HOME", m_root / "data");
    Set("XDG_RUNTIME_DIR", m_root / "run");
  }
  ~PanelHarness() {
    for (const auto& [name, value] : m_saved) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    fs::remove_all(m_root);
    ZQ::LNotificationCenterManager::ReleaseInstance();
  }
  PanelHarness(const PanelHarness&) = delete;
  PanelHarness& operator=(const PanelHarness&) = delete;

  // The panel program run headless over the driver; `tour` runs once its window is painted,
  // after which the program is asked to end.
  void Run(const std::function<void(ZQ::LApplication&, ui::HeadlessWindowSystem&)>& tour) {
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

  ui::ScriptedDialogs dialogs;

 private:
  void Set(const char* name, const fs::path& value) {
    const char* old = getenv(name);
    m_saved.emplace_back(name, old != nullptr ? old : "");
    setenv(name, value.c_str(), 1);
  }
  fs::path m_root;
  std::vector<std::pair<std::string, std::string>> m_saved;
};

class PanelRoadTest : public LibraryFixture {
 protected:
  explicit PanelRoadTest(std::vector<uint32_t> clockRates = {}) : LibraryFixture(std::move(clockRates)) {}
  void SetUp() override { m_panel = std::make_unique<PanelHarness>(); }
  void TearDown() override {
    m_panel.reset();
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
  void RunPanel(const std::function<void(ZQ::LApplication&, ui::HeadlessWindowSystem&)>& tour) {
    m_panel->Run(tour);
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

  std::unique_ptr<PanelHarness> m_panel;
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

// Chooses the buffer size at `position` as a user does: its row in the combo box (sizes in
// powers of two; `shot` taken of it open), else the increment or decrement button.
void ChooseSize(ui::HeadlessWindowSystem& system, ZQ::LApplication& app, ZQ::LDeviceView& view,
                ZQ::BufferSizeModel& model, uint32_t position, const std::string& shot = {}) {
  if (model.IsPowersOfTwo()) {
    ChooseInCombo(system, app, dynamic_cast<ZQ::LComboBox&>(*Find(view, u"comboBoxBuffer")), position, shot);
  } else {
    Click(system, app, *Find(view, position > model.CurrentPosition() ? u"buttonInc" : u"buttonDec"));
  }
}

// The position next to the current one (the one before, at the end of the range).
uint32_t NextPosition(const ZQ::BufferSizeModel& model) {
  return model.CurrentPosition() + 1 < model.PositionCount() ? model.CurrentPosition() + 1
                                                             : model.CurrentPosition() - 1;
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
    const uint32_t position = NextPosition(model);
    const uint32_t chosen = model.SizeAtPosition(position);
    ChooseSize(system, app, view, model, position, "buffer-open");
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

// The panel beside the ASIO host on the machine the host runs on (the package installed, the
// controller looping its first outputs back to its inputs). The host streams at the size the
// driver prefers; a click in the panel chooses another size; the driver takes it, the ASIO
// driver tells the host (a buffer-size change, which the host does not take in place, then a
// reset request), and the host loads the driver again and streams at the new size with every
// frame back in its place. The panel shows the stream and then the new size.
class PanelAsioHostTest : public testing::Test {
 protected:
  PanelAsioHostTest() {
    EXPECT_EQ(demo::PrepareRegistry(), registry::Status::Ok);
    m_stack = std::make_unique<asiohost::HostStack>(ASIOHOST_PACKAGE_FOLDER);
  }
  ~PanelAsioHostTest() override {
    m_panel.reset();
    m_stack.reset();
    kernel::Executive::RunUntilIdle();
    EXPECT_EQ(kernel::PoolLiveBlocks(), 0u);
  }

  registry::ScopedTemporaryStore m_store;
  kernel::ScopedVirtualTime m_time;
  std::unique_ptr<PanelHarness> m_panel = std::make_unique<PanelHarness>();
  std::unique_ptr<asiohost::HostStack> m_stack;
};

TEST_F(PanelAsioHostTest, ABufferSizeClickedInThePanelResetsTheHostWhichStreamsAtItBitExact) {
  ASSERT_TRUE(m_stack->Ready());
  const std::vector<asiohost::RegisteredDriver> drivers = asiohost::ListDrivers();
  ASSERT_EQ(drivers.size(), 1u);
  m_panel->Run([&](ZQ::LApplication& app, ui::HeadlessWindowSystem& system) {
    auto* main = dynamic_cast<ZQ::LMainControl*>(app.GetMainControl());
    ASSERT_NE(main, nullptr);
    ZQ::LDeviceView& view = *main->GetDeviceView();
    ZQ::BufferSizeModel& model = *dynamic_cast<ZQ::LBufferSizePanel&>(*Find(view, u"panelBufferSize")).GetModel();
    ASSERT_TRUE(PumpUntil(app, [&] {
      return TextOf(view, u"labelAttachedState") == "Hardware Connected" && model.PositionCount() > 1;
    })) << TextOf(view, u"labelAttachedState") << ", " << model.PositionCount() << " sizes";
    const uint32_t before = model.SizeAtPosition(model.CurrentPosition());

    // The host: at the driver's preferred size until the driver asks for a reset, then at
    // the size it prefers after it, one cycle to its end.
    asiohost::LoopbackOptions options;
    options.frames = 0;
    options.switchesPerCycle = 200;
    options.atSwitch = 20;
    std::atomic<bool> streamed{false}, done{false};
    options.atSwitchDo = [&streamed] { streamed.store(true); };
    std::vector<asiohost::LoopbackReport> runs;
    std::string error;
    std::thread host([&] {
      runs = asiohost::RunDriver(drivers[0], options, 1, &error);
      done.store(true);
    });
    EXPECT_TRUE(PumpUntil(app, [&] { return streamed.load() || done.load(); }));
    EXPECT_TRUE(PumpUntil(app, [&] { return TextOf(view, u"labelStreamingStatus") == "Streaming" || done.load(); }))
        << TextOf(view, u"labelStreamingStatus");
    Screenshot(app, "host-streaming");

    const uint32_t position = NextPosition(model);
    const uint32_t chosen = model.SizeAtPosition(position);
    ChooseSize(system, app, view, model, position);
    EXPECT_TRUE(PumpUntil(app, [&] { return done.load(); }));
    host.join();
    EXPECT_TRUE(PumpUntil(app, [&] { return model.SizeAtPosition(model.CurrentPosition()) == chosen; }));
    Screenshot(app, "host-new-size");

    EXPECT_EQ(error, "");
    ASSERT_EQ(runs.size(), 2u);
    const asiohost::LoopbackReport& first = runs[0];
    EXPECT_EQ(first.frames, int32_t(before));
    EXPECT_EQ(first.failure, "") << asiohost::FormatReport(first);
    EXPECT_EQ(first.errors, 0u);
    ASSERT_FALSE(first.resets.empty());
    EXPECT_EQ(first.resets.front().selector, asio::kAsioBufferSizeChange);
    EXPECT_EQ(first.resets.back().selector, asio::kAsioResetRequest);
    const asiohost::LoopbackReport& second = runs[1];
    EXPECT_EQ(second.frames, int32_t(chosen));
    EXPECT_EQ(second.failure, "") << asiohost::FormatReport(second);
    EXPECT_TRUE(second.resets.empty());
    EXPECT_EQ(second.errors, 0u);
    EXPECT_EQ(second.checkedFrames, 2 * (200 * uint64_t(chosen) - uint64_t(second.roundTripMin)))
        << "every frame from the signal's return on";
    EXPECT_EQ(second.roundTripMin, second.inputLatency + second.outputLatency);
    EXPECT_EQ(second.roundTripMax, second.roundTripMin);
    EXPECT_TRUE(first.unloaded && second.unloaded);
  });
}

// The panel as a client of the kernel host daemon, as on a user's machine, in real time:
// another program (kernelhost_control, the library in a process of its own) sets the buffer
// size and the panel shows it; a size clicked in the panel is the one that program then
// reads; the daemon's unplug and plug show in the panel.
class PanelDaemonTest : public testing::Test {
 protected:
  void SetUp() override {
    m_socket = m_store.Folder() + "/kernelhost.sock";
    m_daemon = std::make_unique<test_support::ChildProgram>(
        std::vector<std::string>{KERNELHOST_DAEMON, "--socket", m_socket}, std::vector<std::string>{});
    ASSERT_NE(m_daemon->WaitLine("ready"), "") << m_daemon->Output();
    installer::PackageSettings settings;
    const std::string folder = fs::path(TRELLINK_LIBRARY_PATH).parent_path().string();
    settings.softwarePath.assign(folder.begin(), folder.end());
    ASSERT_EQ(installer::PackageInstaller::Standard().Install(registry::MachineStore(), settings),
              registry::Status::Ok);
    ASSERT_EQ(win32::SocketTransport::Connect(m_socket, &m_transport), STATUS_SUCCESS);
    win32::SetProcessDeviceIo(m_transport.get());
  }
  void TearDown() override {
    m_panel.reset();
    win32::SetProcessDeviceIo(nullptr);
    m_transport.reset();
    if (m_daemon == nullptr) return;
    EXPECT_TRUE(m_daemon->Send("quit")) << m_daemon->Output();
    EXPECT_NE(m_daemon->WaitLine("stopped: pool blocks 0"), "") << m_daemon->Output();
    EXPECT_EQ(m_daemon->Exit(), 0);
  }

  // kernelhost_control run to its end with `arguments` after the library's; its output, and
  // its exit status in *exit.
  std::string Control(const std::vector<std::string>& arguments, int* exit) {
    std::vector<std::string> command = {KERNELHOST_CONTROL, "--library", TRELLINK_LIBRARY_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    test_support::ChildProgram control(command, {"KERNELHOST_SOCKET=" + m_socket});
    *exit = control.Exit();
    (void)control.WaitLine("\n");  // every line read
    return control.Output();
  }
  // A daemon command and its answer.
  void Command(const std::string& command, const std::string& answer) {
    const size_t mark = m_daemon->LineCount();
    ASSERT_TRUE(m_daemon->Send(command));
    ASSERT_EQ(m_daemon->WaitLine(answer, mark), answer) << m_daemon->Output();
  }

  registry::ScopedTemporaryStore m_store;
  std::string m_socket;
  std::unique_ptr<test_support::ChildProgram> m_daemon;
  std::unique_ptr<win32::SocketTransport> m_transport;
  std::unique_ptr<PanelHarness> m_panel = std::make_unique<PanelHarness>();
};

TEST_F(PanelDaemonTest, AnotherProgramsSizeShowsInThePanelAndThePanelsInIt) {
  m_panel->Run([&](ZQ::LApplication& app, ui::HeadlessWindowSystem& system) {
    auto* main = dynamic_cast<ZQ::LMainControl*>(app.GetMainControl());
    ASSERT_NE(main, nullptr);
    ZQ::LDeviceView& view = *main->GetDeviceView();
    ZQ::BufferSizeModel& model = *dynamic_cast<ZQ::LBufferSizePanel&>(*Find(view, u"panelBufferSize")).GetModel();
    ASSERT_TRUE(PumpUntil(app, [&] {
      return TextOf(view, u"labelAttachedState") == "Hardware Connected" && model.PositionCount() > 1;
    }));

    // Another program sets a size: the panel follows.
    const uint32_t other = model.CurrentPosition() != 0 ? 0 : 1;
    int exit = -1;
    std::string output = Control({"--buffer-set", std::to_string(model.SizeAtPosition(other))}, &exit);
    EXPECT_EQ(exit, 0) << output;
    EXPECT_TRUE(PumpUntil(app, [&] { return model.CurrentPosition() == other; }))
        << model.SizeAtPosition(model.CurrentPosition());
    Screenshot(app, "daemon-other-program");

    // A size clicked in the panel is the one the other program reads.
    const uint32_t chosen = model.SizeAtPosition(NextPosition(model));
    ChooseSize(system, app, view, model, NextPosition(model));
    output = Control({"--buffer-wait", std::to_string(chosen)}, &exit);
    EXPECT_EQ(exit, 0) << output;
    EXPECT_NE(output.find("buffer " + std::to_string(chosen)), std::string::npos) << output;
    EXPECT_TRUE(PumpUntil(app, [&] { return model.SizeAtPosition(model.CurrentPosition()) == chosen; }));

    // The daemon's unplug and plug.
    Command("unplug", "unplugged");
    EXPECT_TRUE(PumpUntil(app, [&] { return TextOf(view, u"labelAttachedState") == "Hardware Not Connected"; }));
    Screenshot(app, "daemon-unplugged");
    Command("plug", "plugged");
    EXPECT_TRUE(PumpUntil(app, [&] { return TextOf(view, u"labelAttachedState") == "Hardware Connected"; }));
  });
}

// The program Panel in a process of its own, a client of the daemon as on a user's machine
// (KERNELHOST_SOCKET names the daemon's socket): it draws its window into a file and ends,
// and the daemon's line for it says it left nothing behind.
TEST_F(PanelDaemonTest, ThePanelProgramIsAClientOfTheDaemonAndLeavesNothingBehind) {
  const std::string shot = m_store.Folder() + "/panel.png";
  test_support::ChildProgram panel({PANEL_PROGRAM, "--window-system=headless", "--screenshot", shot},
                                   {"KERNELHOST_SOCKET=" + m_socket});
  EXPECT_EQ(panel.Exit(), 0) << panel.Output();
  EXPECT_TRUE(fs::exists(shot));
  const std::string gone = m_daemon->WaitLine("client " + std::to_string(panel.Pid()) + " ");
  EXPECT_NE(gone.find("handles closed 0, requests cancelled 0, shared regions 0, locked pages 0, "
                      "referenced events 0"),
            std::string::npos)
      << m_daemon->Output();
}

}  // namespace
}  // namespace trellink
