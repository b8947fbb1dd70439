// PanelRoadTest.cpp: the control panel's device views through the whole stack: the panel
// program on the headless window system, its engine over the real Trellink.so and the driver
// on the simulated controller. A buffer size chosen by a click in the panel reaches the
// driver; one set by another client of the driver appears in the panel; unplugging the
// controller shows "Hardware Not Connected" and plugging it back shows it connected again;
// beside the ASIO host, a size clicked in the panel resets the host, which streams on at it.
// Each state is written as a screenshot (build/test/screenshots/panel-road-*.png).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cadrel/interface/ControlFilterRecords.h"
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
// `done` holds (up to `bound` of real time, far beyond any run).
bool PumpUntil(ZQ::LApplication& app, const std::function<bool()>& done,
               std::chrono::seconds bound = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + bound;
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
    StartDaemon();
    installer::PackageSettings settings;
    const std::string folder = fs::path(PackageFolder()).string();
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

  // The folder the package is installed from (its libraries), and the daemon's options.
  virtual std::string PackageFolder() const { return fs::path(TRELLINK_LIBRARY_PATH).parent_path().string(); }
  virtual std::vector<std::string> DaemonOptions() const { return {}; }
  // A daemon serving the socket (again, after one was killed: it replaces the stale socket).
  void StartDaemon() {
    std::vector<std::string> command{KERNELHOST_DAEMON, "--socket", m_socket};
    for (const std::string& option : DaemonOptions()) command.push_back(option);
    m_daemon = std::make_unique<test_support::ChildProgram>(command, std::vector<std::string>{});
    ASSERT_NE(m_daemon->WaitLine("ready"), "") << m_daemon->Output();
  }
  // The daemon ends as a crash ends it: nothing of it is told to its clients.
  void KillDaemon() {
    ASSERT_EQ(kill(m_daemon->Pid(), SIGKILL), 0);
    EXPECT_EQ(m_daemon->Exit(), 128 + SIGKILL);
    m_daemon.reset();
  }
  // The daemon's status line.
  std::string Status() {
    const size_t mark = m_daemon->LineCount();
    EXPECT_TRUE(m_daemon->Send("status"));
    return m_daemon->WaitLine("status", mark);
  }
  // The number after `name` in a line ("pool blocks 12"), -1 when it is not there.
  static long long NumberAfter(const std::string& line, const std::string& name) {
    const size_t at = line.find(name + " ");
    return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + name.size() + 1);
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

// The panel comes to show the driver's size (read by another program), and a size another
// program sets is the one the panel then shows: the panel reads the driver.
void ExpectThePanelReadsTheDriver(ZQ::LApplication& app, ZQ::BufferSizeModel& model,
                                  const std::function<std::string(const std::vector<std::string>&, int*)>& control) {
  int exit = -1;
  std::string output = control({"--show"}, &exit);
  EXPECT_EQ(exit, 0) << output;
  const size_t at = output.find("\nbuffer ");
  ASSERT_NE(at, std::string::npos) << output;
  const uint32_t driver = uint32_t(std::atoll(output.c_str() + at + 8));
  EXPECT_TRUE(PumpUntil(app, [&] { return model.SizeAtPosition(model.CurrentPosition()) == driver; }))
      << model.SizeAtPosition(model.CurrentPosition()) << "\n" << output;
  const uint32_t other = model.SizeAtPosition(NextPosition(model));
  output = control({"--buffer-set", std::to_string(other)}, &exit);
  EXPECT_EQ(exit, 0) << output;
  EXPECT_TRUE(PumpUntil(app, [&] { return model.SizeAtPosition(model.CurrentPosition()) == other; }))
      << model.SizeAtPosition(model.CurrentPosition());
}

}  // namespace

// Started while the controller is unplugged, the panel connects to it once it is plugged,
// and shows the driver's values.
TEST_F(PanelDaemonTest, ThePanelStartedUnpluggedConnectsWhenTheControllerIsPlugged) {
  Command("unplug", "unplugged");
  m_panel->Run([&](ZQ::LApplication& app, ui::HeadlessWindowSystem&) {
    ZQ::LDeviceView& view = *dynamic_cast<ZQ::LMainControl*>(app.GetMainControl())->GetDeviceView();
    ZQ::BufferSizeModel& model = *dynamic_cast<ZQ::LBufferSizePanel&>(*Find(view, u"panelBufferSize")).GetModel();
    EXPECT_EQ(TextOf(view, u"labelAttachedState"), "Hardware Not Connected");
    Command("plug", "plugged");
    ASSERT_TRUE(PumpUntil(app, [&] {
      return TextOf(view, u"labelAttachedState") == "Hardware Connected" && model.PositionCount() > 1;
    })) << TextOf(view, u"labelAttachedState");
    Screenshot(app, "daemon-plugged-after-start");
    ExpectThePanelReadsTheDriver(app, model, [&](const std::vector<std::string>& a, int* e) { return Control(a, e); });
  });
}

// Ten unplug and plug cycles in a row, faster than the panel follows: it ends connected with
// the driver's values, and the cycles left nothing in the daemon (its pool as before them, the
// panel its one client); once the panel has gone, nothing of it is left open there.
TEST_F(PanelDaemonTest, TenQuickUnplugAndPlugCyclesEndConnectedAndLeaveNothingBehind) {
  std::string before, after;
  m_panel->Run([&](ZQ::LApplication& app, ui::HeadlessWindowSystem&) {
    ZQ::LDeviceView& view = *dynamic_cast<ZQ::LMainControl*>(app.GetMainControl())->GetDeviceView();
    ZQ::BufferSizeModel& model = *dynamic_cast<ZQ::LBufferSizePanel&>(*Find(view, u"panelBufferSize")).GetModel();
    const auto connected = [&] {
      return TextOf(view, u"labelAttachedState") == "Hardware Connected" && model.PositionCount() > 1;
    };
    ASSERT_TRUE(PumpUntil(app, connected));
    before = Status();
    for (int cycle = 0; cycle < 10; ++cycle) {
      Command("unplug", "unplugged");
      Command("plug", "plugged");
    }
    ASSERT_TRUE(PumpUntil(app, connected));
    after = Status();
    ExpectThePanelReadsTheDriver(app, model, [&](const std::vector<std::string>& a, int* e) { return Control(a, e); });
  });
  EXPECT_NE(before.find("status clients 1, departed 0, plugged yes"), std::string::npos) << before;
  EXPECT_NE(after.find("status clients 1, departed 0, plugged yes"), std::string::npos) << after;
  EXPECT_EQ(NumberAfter(after, "pool blocks"), NumberAfter(before, "pool blocks")) << before << "\n" << after;
  // The panel has ended: what its process leaves in the daemon is its transport alone.
  win32::SetProcessDeviceIo(nullptr);
  m_transport.reset();
  const std::string gone = m_daemon->WaitLine("client " + std::to_string(getpid()) + " ");
  EXPECT_NE(gone.find("handles closed 0, requests cancelled 0, shared regions 0, locked pages 0, "
                      "referenced events 0"),
            std::string::npos)
      << m_daemon->Output();
}

// The daemon killed and started again, twice: while it is away the panel says the driver's
// service is not running, and once it serves again the panel is connected by itself, reading
// the driver, without being started again.
TEST_F(PanelDaemonTest, ThePanelFollowsTheDaemonKilledAndStartedAgain) {
  m_panel->Run([&](ZQ::LApplication& app, ui::HeadlessWindowSystem&) {
    ZQ::LDeviceView& view = *dynamic_cast<ZQ::LMainControl*>(app.GetMainControl())->GetDeviceView();
    ZQ::BufferSizeModel& model = *dynamic_cast<ZQ::LBufferSizePanel&>(*Find(view, u"panelBufferSize")).GetModel();
    ASSERT_TRUE(PumpUntil(app, [&] {
      return TextOf(view, u"labelAttachedState") == "Hardware Connected" && model.PositionCount() > 1;
    }));
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      KillDaemon();
      ASSERT_TRUE(PumpUntil(app, [&] { return TextOf(view, u"labelAttachedState") == "Driver Service Not Running"; }))
          << TextOf(view, u"labelAttachedState");
      if (round == 1) Screenshot(app, "daemon-service-not-running");
      StartDaemon();
      ASSERT_TRUE(PumpUntil(app, [&] { return TextOf(view, u"labelAttachedState") == "Hardware Connected"; },
                            std::chrono::seconds(30)))
          << TextOf(view, u"labelAttachedState");
      if (round == 1) Screenshot(app, "daemon-service-back");
      ExpectThePanelReadsTheDriver(app, model, [&](const std::vector<std::string>& a, int* e) { return Control(a, e); });
    }
  });
}

// The device-control library in a program of its own (kernelhost_control, waiting for a buffer
// size) follows the daemon killed and started again: the size another program then sets
// through the new daemon is the one it sees.
TEST_F(PanelDaemonTest, TheLibraryInAProgramOfItsOwnFollowsTheDaemonKilledAndStartedAgain) {
  int exit = -1;
  const std::string shown = Control({"--show"}, &exit);
  ASSERT_EQ(exit, 0) << shown;
  const std::string wanted = shown.find("buffer 512\n") != std::string::npos ? "128" : "512";
  test_support::ChildProgram waiter({KERNELHOST_CONTROL, "--library", TRELLINK_LIBRARY_PATH, "--buffer-wait", wanted},
                                    {"KERNELHOST_SOCKET=" + m_socket});
  ASSERT_NE(waiter.WaitLine("connected"), "") << waiter.Output();
  KillDaemon();
  StartDaemon();
  const std::string set = Control({"--buffer-set", wanted}, &exit);
  EXPECT_EQ(exit, 0) << set;
  EXPECT_EQ(waiter.Exit(), 0) << waiter.Output();
  EXPECT_NE(waiter.WaitLine("buffer " + wanted), "") << waiter.Output();
}

// The daemon with the controller looping its first outputs back, and the package installed
// from the ASIO host's folder (Sondrel.so beside Trellink.so), for a host in this process.
class DaemonAsioHostTest : public PanelDaemonTest {
 protected:
  std::string PackageFolder() const override { return ASIOHOST_PACKAGE_FOLDER; }
  std::vector<std::string> DaemonOptions() const override { return {"--loopback"}; }
};

// An ASIO host streaming when the daemon dies gets the driver's reset request, not a stream
// that merely stops (which the host would call stopped after 10 s without a switch). Once a
// daemon serves again, the driver the host loads again finds the controller and streams every
// frame back in its place, in the same process.
TEST_F(DaemonAsioHostTest, AHostStreamingWhenTheDaemonDiesIsAskedToResetAndStreamsOnceItIsBack) {
  const std::vector<asiohost::RegisteredDriver> drivers = asiohost::ListDrivers();
  ASSERT_FALSE(drivers.empty());
  asiohost::LoadedDriver loaded = asiohost::LoadDriver(drivers.front());
  ASSERT_NE(loaded.driver, nullptr) << loaded.error;
  asiohost::LoopbackOptions options;
  options.frames = 256;
  options.realTime = true;
  options.switchesPerCycle = 1u << 30;  // streams until the driver says otherwise
  std::atomic<bool> streaming{false};
  options.atSwitch = 20;
  options.atSwitchDo = [&streaming] { streaming.store(true); };
  asiohost::LoopbackReport report;
  std::thread host([&] { report = asiohost::RunLoopback(*loaded.driver, options); });
  for (int waited = 0; waited < 60'000 && !streaming.load(); waited += 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(streaming.load()) << "the host streamed before the daemon died";
  KillDaemon();
  host.join();
  EXPECT_GT(report.switches, 0u);
  EXPECT_FALSE(report.stalled) << asiohost::FormatReport(report);
  ASSERT_FALSE(report.resets.empty()) << asiohost::FormatReport(report);
  EXPECT_EQ(report.resets[0].selector, asio::kAsioResetRequest);
  EXPECT_EQ(report.errors, 0u) << "no switch of halves the device never filled: " << asiohost::FormatReport(report);
  EXPECT_TRUE(asiohost::Unload(loaded));

  StartDaemon();
  // As after any reset request, the host loads the driver again until it finds the device.
  asiohost::LoadedDriver again;
  for (int tries = 0; tries < 300; ++tries) {
    again = asiohost::LoadDriver(drivers.front());
    ASSERT_NE(again.driver, nullptr) << again.error;
    if (again.driver->init(nullptr) == asio::ASIOTrue) break;
    EXPECT_TRUE(asiohost::Unload(again));
    again = {};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(again.driver, nullptr) << "the driver never found the controller again";
  options = asiohost::LoopbackOptions{};
  options.frames = 256;
  options.realTime = true;
  options.cycles = 2;
  report = asiohost::RunLoopback(*again.driver, options);
  EXPECT_TRUE(report.initialized) << report.failure;
  EXPECT_TRUE(report.resets.empty()) << asiohost::FormatReport(report);
  EXPECT_FALSE(report.stalled);
  EXPECT_GT(report.checkedFrames, 0u) << asiohost::FormatReport(report);
  // Frames this machine's stalls kept from coming back are gaps; every one that came is the
  // one sent, in its place.
  EXPECT_EQ(report.errors, 0u) << asiohost::FormatReport(report);
  EXPECT_EQ(report.outOfOrder, 0u);
  EXPECT_TRUE(asiohost::Unload(again));
}

}  // namespace trellink
