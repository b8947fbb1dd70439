// The program's life: settings kept across runs (renderer, skin), a damaged settings file, the
// start-up error box, the single-instance hand-over between two processes, the main window's
// placement, and the screenshot option.
#include <sys/wait.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <span>

#include "panel/Text.h"
#include "panel/Version.h"
#include "platform/ui/Png.h"
#include "platform/ui/Resources.h"
#include "platform/ui/SingleInstance.h"
#include "tests/panel/PanelFixture.h"
#include "zq/app/OSWindow.h"
#include "zq/base/Exception.h"
#include "zq/system/ApplicationShell.h"
#include "zq/system/KeyCode.h"

namespace ZQ::test {
namespace {

using ProgramTest = PanelFixture;

TEST_F(ProgramTest, RendererTypeIsStoredAndReadOnce) {
  // No settings file yet: type 1. A stored 0 is used at the next start, "renderer_gdi" in any
  // case and behind either prefix stores 1 and takes effect at once, and later starts keep it.
  int32_t seen = -1;
  EXPECT_EQ(RunPanel({},
                     [&](LApplication& app, auto&) {
                       seen = app.GetRendererType();
                       EXPECT_TRUE(app.SetRendererType(0));
                       EXPECT_EQ(app.GetRendererType(), 1);  // read once per run
                     }),
            0);
  EXPECT_EQ(seen, 1);
  // (The window is opened with the 2D renderer whatever is stored: "--renderer=1".)
  RunPanel({"--renderer=1"}, [&](LApplication& app, auto&) { seen = app.GetRendererType(); });
  EXPECT_EQ(seen, 0);
  RunPanel({"--other", "/Renderer_GDI"},
           [&](LApplication& app, auto&) { seen = app.GetRendererType(); });
  EXPECT_EQ(seen, 1);
  RunPanel({}, [&](LApplication& app, auto&) { seen = app.GetRendererType(); });
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(startedRuns, 4);
  // The store's property list, named as the settings files are.
  const std::string text = Read(AppSettings());
  EXPECT_NE(text.find("<plist"), std::string::npos) << text;
  EXPECT_NE(text.find("RendererType"), std::string::npos) << text;
}

TEST_F(ProgramTest, CommandLineOption) {
  struct Case {
    const char* line;
    int32_t stored;
  } cases[] = {{"-renderer_gdi", 1}, {"/RENDERER_GDI", 1},  {"-x-renderer_gdi", 1},
               {"renderer_gdi", 0},  {"-renderer_gdi2", 0}, {"--renderer_gdi", 1},
               {"-renderer_gd", 0}};
  for (const Case& c : cases) {
    RunPanel({"--renderer=1"}, [&](LApplication& app, auto&) {
      app.SetRendererType(0);
      app.ParseCommandLine(FromUtf8(c.line));
      int32_t value = -1;
      app.GetSettingsStore()->GetInt(app.GetSettingsHandle(0), WideString(u"RendererType"), -1,
                                     &value);
      EXPECT_EQ(value, c.stored) << c.line;
    });
  }
}

TEST_F(ProgramTest, SkinIndexIsRestored) {
  int32_t skins = 0;
  RunPanel({"--skin=1"},
           [&](LApplication& app, auto&) { skins = app.GetSkinManager()->GetAppSkinCount(); });
  EXPECT_EQ(skins, 2);
  int32_t current = -1;
  int32_t width = 0;
  RunPanel({}, [&](LApplication& app, auto&) {
    current = app.GetSkinManager()->GetCurrentSkinIndex();
    width = app.GetMainWindow()->GetWindow()->Bounds().width;
  });
  EXPECT_EQ(current, 1);
  EXPECT_EQ(width, 1280);  // the high-resolution skin's main window
  // An option naming a skin or a renderer the program does not have is left out: the start
  // goes on with the stored skin (1 here) and renderer, and nothing of it is stored.
  for (const char* option : {"--skin=2", "--skin=-1", "--renderer=9"}) {
    EXPECT_EQ(
        RunPanel({option}, [&](LApplication& app,
                               auto&) { current = app.GetSkinManager()->GetCurrentSkinIndex(); }),
        0)
        << option;
    EXPECT_EQ(current, 1) << option;
  }
  // An index the skins do not have falls back into range.
  RunPanel({"--skin=0"});
  std::ofstream(UserSettings(), std::ios::trunc)
      << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>1_0_0</key>)"
      << R"(<dict><key>CurrentSkinIndex</key><integer>7</integer></dict></dict></plist>)";
  RunPanel(
      {}, [&](LApplication& app, auto&) { current = app.GetSkinManager()->GetCurrentSkinIndex(); });
  EXPECT_EQ(current, 1);
}

TEST_F(ProgramTest, DamagedSettingsFilesGiveDefaults) {
  fs::create_directories(AppSettings().parent_path());
  fs::create_directories(UserSettings().parent_path());
  std::ofstream(AppSettings()) << "not a property list";
  std::ofstream(UserSettings()) << "<plist><dict><key>";
  int32_t renderer = -1, skin = -1;
  EXPECT_EQ(RunPanel({},
                     [&](LApplication& app, auto&) {
                       renderer = app.GetRendererType();
                       skin = app.GetSkinManager()->GetCurrentSkinIndex();
                     }),
            0);
  EXPECT_EQ(renderer, 1);
  EXPECT_EQ(skin, 0);
  // The user's bytes are set aside, and the files are written anew.
  EXPECT_EQ(Read(fs::path(UserSettings().string() + ".damaged")), "<plist><dict><key>");
  EXPECT_NE(Read(UserSettings()).find("CurrentSkinIndex"), std::string::npos);
  EXPECT_TRUE(dialogs.messageBoxes.empty());
}

TEST_F(ProgramTest, StoredRendererTypeOutOfRangeGivesTheDefault) {
  // A machine-wide file that names a renderer the program cannot make (written by hand, by
  // another version, or damaged) must not stop every start at the main window.
  fs::create_directories(AppSettings().parent_path());
  for (const char* stored : {"7", "-5", "99999999999"}) {
    std::ofstream(AppSettings(), std::ios::trunc)
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>1_0_0</key>)"
        << "<dict><key>RendererType</key><integer>" << stored << "</integer></dict></dict></plist>";
    int32_t renderer = -1;
    EXPECT_EQ(RunPanel({}, [&](LApplication& app, auto&) { renderer = app.GetRendererType(); }), 0)
        << stored;
    EXPECT_EQ(renderer, 1) << stored;
  }
  EXPECT_EQ(startedRuns, 3);
}

std::span<const uint8_t> Bytes(const char* text) {
  return {reinterpret_cast<const uint8_t*>(text), std::char_traits<char>::length(text)};
}

TEST_F(ProgramTest, StartupErrorBox) {
  // A skin that does not load, and a version record that cannot be read: the error box, no
  // window, exit status 1.
  static const char kNotJson[] = "{ broken";
  struct Case {
    const char16_t* type;
    const char16_t* name;
    const char* data;
  } cases[] = {{u"ZQJSON", u"APPLICATION_DSC", kNotJson},
               {u"ZQJSON", u"APPLICATION_DSC", R"({"name": "x", "skins": []})"},
               {kVersionResourceType, kVersionResourceName, ""}};
  for (const Case& c : cases) {
    const ui::ResourceEntry entries[] = {{c.type, c.name, Bytes(c.data)}};
    ui::ScopedResourceTable table(entries);
    dialogs.messageBoxes.clear();
    EXPECT_EQ(RunPanel({}), 1);
    ASSERT_EQ(dialogs.messageBoxes.size(), 1u) << c.data;
    EXPECT_EQ(dialogs.messageBoxes[0].text,
              "The application encountered problems during startup and will now close.");
    EXPECT_EQ(dialogs.messageBoxes[0].caption, "Error");
    EXPECT_EQ(dialogs.messageBoxes[0].icon, ui::MessageIcon::Error);
  }
  EXPECT_EQ(startedRuns, 0);
}

TEST_F(ProgramTest, FailuresAfterTheSkinsLoadAreReported) {
  // Skins (from a folder) whose application skin has no "mainControl": the main window
  // cannot be made. The box and exit status 1, not an exception out of the program.
  fs::create_directories(root / "skin");
  std::ofstream(root / "skin" / "Application.dsc")
      << R"({"name": "x", "locales": [9], "controls": [], "skins": [{"name": "Bare",
             "subControls": []}]})";
  EXPECT_EQ(RunPanel({"--skin-folder=" + (root / "skin").string()}), 1);
  ASSERT_EQ(dialogs.messageBoxes.size(), 1u);
  EXPECT_EQ(dialogs.messageBoxes[0].caption, "Error");
  EXPECT_EQ(startedRuns, 0);
  // A screenshot that cannot be written is no success either.
  EXPECT_EQ(RunPanel({"--screenshot", (root / "no such folder" / "main.png").string()}), 1);
  EXPECT_EQ(startedRuns, 1);
  EXPECT_EQ(dialogs.messageBoxes.size(), 1u);
}

TEST_F(ProgramTest, SecondStartHandsOverAndEnds) {
  // The second process is the program itself, without a display: it loads its skins, finds
  // this instance, hands its arguments over and ends with 0 without opening a window. A
  // screenshot run beside it draws its own window and leaves this one alone.
  const std::string program = std::string(PANEL_PROGRAM) + " --window-system=headless";
  const fs::path shot = root / "beside.png";
  int status = -1, shotStatus = -1;
  bool raised = false, raisedByShot = false;
  RunPanel({}, [&](LApplication& app, auto&) {
    app.GetMainWindow()->ShowWindow(false);
    shotStatus = std::system((program + " --screenshot " + shot.string()).c_str());
    app.GetPlatform().loop.RunPending();
    raisedByShot = app.GetMainWindow()->GetWindow()->IsVisible();
    status = std::system((program + " -renderer_gdi").c_str());
    // The hand-over is posted to this loop: run it.
    app.GetPlatform().loop.RunPending();
    raised = app.GetMainWindow()->GetWindow()->IsVisible();
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(raised);
  ASSERT_TRUE(WIFEXITED(shotStatus));
  EXPECT_EQ(WEXITSTATUS(shotStatus), 0);
  EXPECT_TRUE(fs::exists(shot));
  EXPECT_FALSE(raisedByShot);
  // Once this instance has ended, a start without a display has nothing to raise: status 2.
  status = std::system(program.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

TEST_F(ProgramTest, DescriptionIsWrittenAsANewFileOnly) {
  // The running panel writes "--describe FILE" for whoever asks: never through a link or into
  // a file left at its partial name, and the answer itself still comes whole.
  const fs::path answer = root / "view.txt", victim = root / "victim.txt";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, root / "view.txt.partial");
  std::string error;
  bool handed = false;
  RunPanel({}, [&](LApplication& app, auto&) {
    handed = ui::HandOverToRunningInstance(kControlPanelWindowClass, {"--describe", answer.string()}, &error);
    app.GetPlatform().loop.RunPending();
  });
  ASSERT_TRUE(handed) << error;
  std::stringstream kept, text;
  kept << std::ifstream(victim).rdbuf();
  EXPECT_EQ(kept.str(), "keep");
  text << std::ifstream(answer).rdbuf();
  EXPECT_EQ(text.str().rfind("window\t", 0), 0u) << text.str();
  EXPECT_NE(text.str().find("\ncontrol\t"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "view.txt.partial")));
}

TEST_F(ProgramTest, MainWindowPlacementIsRestoredAndClamped) {
  ui::HeadlessOptions screen;
  screen.virtualScreen = {-1000, 0, 3000, 1200};
  screen.workArea = {100, 0, 1000, 800};
  ui::Rect bounds{};
  auto record = [&](LApplication& app, auto&) {
    bounds = app.GetMainWindow()->GetWindow()->Bounds();
  };
  // First start: the skin's place (0, 0) moved right into the work area.
  RunPanel({}, record, screen);
  EXPECT_EQ(bounds, (ui::Rect{100, 0, 640, 320}));
  // A stored placement on a monitor that is gone: moved back into the virtual screen.
  auto store = [&](int32_t x, int32_t y) {
    RunPanel(
        {},
        [&](LApplication& app, auto&) {
          app.GetMainWindow()->SetClientRect(RectL{x, y, 640, 320});
        },
        screen);
  };
  store(2500, 300);
  RunPanel({}, record, screen);
  EXPECT_EQ(bounds, (ui::Rect{1360, 300, 640, 320}));
  store(-1500, -50);
  RunPanel({}, record, screen);
  EXPECT_EQ(bounds, (ui::Rect{-1000, 0, 640, 320}));
  store(400, 500);
  RunPanel({}, record, screen);
  EXPECT_EQ(bounds, (ui::Rect{400, 500, 640, 320}));
}

TEST_F(ProgramTest, ExitKeyAndRootWindows) {
  RunPanel({}, [&](LApplication& app, auto&) {
    // Alt+F4 asks to end the program (the skin binds it to nothing else).
    const NotificationID bound = app.GetHotKeyManager()->GetBindings().FindNotification(
        KeyCode::FromString(WideString(u"Alt+VKEY_F4")));
    EXPECT_EQ(ToUtf8(WideString(bound)), "NID_APP_EXIT_REQ");
    // A root window for a descriptor of the skin: the tool tip's, owned by the main window.
    const RCPtr<LRootWindow> tip =
        app.CreateRootWindow(WideString(u"toolTip"), false, false, false, false);
    ASSERT_FALSE(tip.IsNull());
    EXPECT_EQ(app.GetRootWindowList().size(), 2u);
    EXPECT_FALSE(tip->GetRootControl().IsNull());
    // A name the skin does not have: the null-descriptor error.
    EXPECT_THROW(app.CreateRootWindow(WideString(u"noSuchControl"), true, false, false, false),
                 std::runtime_error);
    // Named cursors through the process's shell: the desktop's shapes, kept; none for the
    // names without a shape; the arrow for a name the application does not know.
    const CursorHandle hand = GetAppCursor(WideString(u"UI_CURSOR_HAND"));
    EXPECT_NE(hand, 0u);
    EXPECT_EQ(GetAppCursor(WideString(u"UI_CURSOR_HAND")), hand);
    EXPECT_EQ(GetAppCursor(WideString(u"UI_CURSOR_SPLIT_V")), 0u);
    EXPECT_EQ(GetAppCursor(WideString(u"whatever")), GetAppCursor(WideString(u"UI_CURSOR_ARROW")));
    EXPECT_NE(GetApplicationShell()->GetActiveRootWindow().Get(), nullptr);
    // A control made apart from any window, in a popup of its own: the next index.
    const ControlRCPtr loose =
        app.GetControlFactory()->CreateRootControlByName(WideString(u"toolTip"), {});
    ASSERT_FALSE(loose.IsNull());
    EXPECT_EQ(app.ShowPopup(loose, true, false, false), 2);
  });
  EXPECT_EQ(startedRuns, 1);
}

TEST_F(ProgramTest, StartupResultsWithoutAMainWindow) {
  // Six start-up results end the start without a main window: the loop runs until the program
  // is asked to end, and the program ends as after a normal run. Any other failure is the
  // start-up error.
  struct Case {
    uint32_t result;
    int status;
  } cases[] = {{0x8000A000u, 0}, {0x8000A003u, 0}, {0x8000A010u, 0}, {0x8000A020u, 0},
               {0x8000A004u, 1}, {0x80004005u, 1}};
  for (const Case& c : cases) {
    dialogs.messageBoxes.clear();
    size_t windowsInLoop = 99;
    bool looped = false;
    startupResult = [&](ZQRESULT, ui::HeadlessWindowSystem& system, ui::EventLoop& loop) {
      loop.Post([&] {
        looped = true;
        windowsInLoop = system.Windows().size();
        GetAppNotificationCenter()->PostNotification(LNotification::Create(NID_APP_EXIT_REQ));
      });
      return ZQRESULT(c.result);
    };
    EXPECT_EQ(RunPanel({}), c.status) << std::hex << c.result;
    EXPECT_EQ(looped, c.status == 0) << std::hex << c.result;
    if (c.status == 0) {
      EXPECT_EQ(windowsInLoop, 0u) << std::hex << c.result;
    }
    EXPECT_EQ(dialogs.messageBoxes.size(), c.status == 0 ? 0u : 1u) << std::hex << c.result;
  }
  EXPECT_EQ(startedRuns, 0);
}

// An editor dialog as the exit check sees it: it keeps the program running the first time and
// asks again; the second time it closes.
class RefusingEditor final : public LControl, public IExitConsent {
 public:
  explicit RefusingEditor(LApplication& app) : LControl({}, WideString(u"editor")), app(app) {}
  bool CloseForExit() override {
    if (++asked == 1) {
      GetAppNotificationCenter()->PostNotification(LNotification::Create(NID_APP_EXIT_REQ));
      return false;
    }
    exitingWhenAskedAgain = app.IsExiting();
    return true;
  }
  LApplication& app;
  int asked = 0;
  bool exitingWhenAskedAgain = true;
};

TEST_F(ProgramTest, AnOpenEditorThatRefusesKeepsTheProgramRunning) {
  RCPtr<RefusingEditor> editor;
  RunPanel({}, [&](LApplication& app, auto&) {
    const RCPtr<LRootWindow> window =
        app.CreateRootWindow(WideString(u"toolTip"), false, false, false, false);
    ASSERT_FALSE(window.IsNull());
    editor = RCPtr<RefusingEditor>(new RefusingEditor(app));
    window->SetRootControl(ControlRCPtr(editor.Get()));
  });
  ASSERT_FALSE(editor.IsNull());
  EXPECT_EQ(editor->asked, 2);
  EXPECT_FALSE(editor->exitingWhenAskedAgain);
}

TEST_F(ProgramTest, RootWindowsSizedByTheirControlAndReleasedWhenClosed) {
  // A skin with two dialogs: "fixed" sized by its own rules (120 x 80), "fitted" by its
  // children (a 200 x 100 body at 10, 10, plus a margin of 10).
  const auto axis = [](int pos, int size, const char* limit, int margin) {
    const std::string rule = std::string(R"({"reference": ")") + limit +
                             R"(", "relOffset": )" + (std::string(limit) == "self" ? "0" : "1") +
                             R"(, "absOffset": )" + std::to_string(margin) + "}";
    return R"({"position": {"anchor": 0, "docked": false, "reference": "parent", "relOffset": 0,
               "absOffset": )" + std::to_string(pos) + R"(}, "size": {"reference": "self",
               "relOffset": 0, "absOffset": )" + std::to_string(size) + R"(}, "minSize": )" +
           rule + R"(, "maxSize": )" + rule + "}";
  };
  const auto control = [&](const char* name, const char* skin, int x, int y, int w, int h,
                           const char* limit, int margin) {
    return std::string(R"({"name": ")") + name + R"(", "class": "Framework.Panel", "skin": ")" +
           skin + R"(", "layout": {"clip": true, "zOrder": 0, "tabStop": -1, "visible": true, "lOrder": 0,
             "xPlacement": )" + axis(x, w, limit, margin) + R"(, "yPlacement": )" +
           axis(y, h, limit, margin) + "}}";
  };
  const std::string body = control("body", "S", 10, 10, 200, 100, "self", 0);
  fs::create_directories(root / "skin");
  std::ofstream(root / "skin" / "Application.dsc")
      << R"({"name": "x", "locales": [9], "colorizers": [{"name": "c", "type": "solid",
             "color": "#202020FF"}], "parts": [{"name": "p", "width": 1, "height": 1,
             "resize": "stretch", "colorizer": "c"}], "looks": [{"name": "l", "clientPart":
             {"name": "p", "offsetLeft": 0, "offsetTop": 0, "offsetRight": 0,
             "offsetBottom": 0}}],
             "controls": [{"class": "Framework.Panel", "skin": "S", "lookList": ["l"]},
                          {"class": "Framework.Panel", "skin": "Fitted", "lookList": ["l"],
                           "subControls": [)" + body + R"(]}],
             "skins": [{"name": "Bare", "subControls": [)"
      << control("mainControl", "S", 0, 0, 640, 320, "self", 0) << ", "
      << control("fixed", "S", 300, 200, 120, 80, "self", 0) << ", "
      << control("fitted", "Fitted", 300, 200, 50, 40, "children", 10) << "]}]}";
  RunPanel({"--skin-folder=" + (root / "skin").string()}, [&](LApplication& app, auto&) {
    const RCPtr<LRootWindow> fixed =
        app.CreateRootWindow(WideString(u"fixed"), false, false, false, false);
    const RCPtr<LRootWindow> fitted =
        app.CreateRootWindow(WideString(u"fitted"), false, false, false, false);
    ASSERT_FALSE(fixed.IsNull() || fitted.IsNull());
    EXPECT_EQ(fixed->GetWindowRect(), (RectL{300, 200, 120, 80}));
    EXPECT_EQ(fitted->GetWindowRect(), (RectL{300, 200, 220, 120}));
    // Closed windows give their window objects back at the next idle pass, not at the end of
    // the program; a modal run's too, once it has returned.
    EXPECT_EQ(app.GetWindowObjectCount(), 2u);
    fixed->RequestEndModal(1);
    fitted->RequestEndModal(2);
    app.OnIdle(false);
    EXPECT_EQ(app.GetRootWindowList().size(), 1u);
    EXPECT_EQ(app.GetWindowObjectCount(), 0u);
    const ControlRCPtr loose = app.GetControlFactory()->CreateRootControlByName(WideString(u"fixed"), {});
    ASSERT_FALSE(loose.IsNull());
    app.GetPlatform().loop.Post([&] {
      EXPECT_EQ(app.GetWindowObjectCount(), 1u);
      app.GetRootWindowList().back()->RequestEndModal(3);
    });
    EXPECT_EQ(app.RunModal(loose, false), 3);
    app.OnIdle(false);
    EXPECT_EQ(app.GetWindowObjectCount(), 0u);
  });
  EXPECT_EQ(startedRuns, 1);
}

// A popup's control that, on a click, ends its own window and opens a dialog in its place (a
// menu item that opens a dialog does that): the popup's window object is still inside its
// button handler while the dialog's loop runs.
class ClosesAndOpensDialog final : public LControl {
 public:
  ClosesAndOpensDialog(LApplication& app, RCPtr<LRootWindow>& popup)
      : LControl({}, WideString(u"item")), app(app), popup(popup) {}
  bool IsTransparentAt(const PointT<int32_t>&) override { return false; }
  void OnLeftButtonDown(const RCPtr<LMouseButtonParam>& param) override {
    CaptureMouse(1, param->mX, param->mY);
  }
  void OnLeftButtonUp(const RCPtr<LMouseButtonParam>&) override {
    popup->RequestEndModal(0);
    const ControlRCPtr dialog =
        app.GetControlFactory()->CreateRootControlByName(WideString(u"toolTip"), {});
    app.GetPlatform().loop.Post([this] { app.GetRootWindowList().back()->RequestEndModal(5); });
    result = app.RunModal(dialog, false);
    objectsAfterDialog = app.GetWindowObjectCount();
  }
  LApplication& app;
  RCPtr<LRootWindow>& popup;
  int32_t result = 0;
  size_t objectsAfterDialog = 0;
};

TEST_F(ProgramTest, AWindowEndedInsideItsOwnHandlerOutlivesANestedLoop) {
  RCPtr<ClosesAndOpensDialog> item;
  size_t objectsAtIdle = 99;
  RunPanel({}, [&](LApplication& app, auto&) {
    RCPtr<LRootWindow> popup =
        app.CreateRootWindow(WideString(u"toolTip"), false, false, false, false);
    ASSERT_FALSE(popup.IsNull());
    item = RCPtr<ClosesAndOpensDialog>(new ClosesAndOpensDialog(app, popup));
    popup->SetRootControl(ControlRCPtr(item.Get()));
    item->SetVisible(true);
    item->SetBounds(PointD{0, 0}, PointD{200, 22});
    auto* os = dynamic_cast<OSWindow*>(popup->GetOSWindow());
    ASSERT_NE(os, nullptr);
    os->ShowWindow(true);
    // The window system's calls for a click in the middle of the popup.
    ui::Window& window = *os->GetWindow();
    const ui::Point middle{100, 11};
    window.SetFocus();
    os->OnMotion(window, ui::MotionEvent{middle, 0, 0, 0});
    os->OnButton(window, ui::ButtonEvent{ui::MouseButton::Left, ui::ButtonAction::Press, middle,
                                         0, 1, 0});
    os->OnButton(window, ui::ButtonEvent{ui::MouseButton::Left, ui::ButtonAction::Release,
                                         middle, 0, 0, 0});
    // The ended popup and dialog are freed by the program's own idle pass, once no handler of
    // theirs can be running.
    app.OnIdle(false);
    objectsAtIdle = app.GetWindowObjectCount();
  });
  ASSERT_FALSE(item.IsNull());
  EXPECT_EQ(item->result, 5);
  EXPECT_EQ(item->objectsAfterDialog, 2u);
  EXPECT_EQ(objectsAtIdle, 0u);
}

TEST(PlacementTest, MainWindowAndRootWindows) {
  const WindowRect bounds{0, 0, 1000, 800};
  auto none = [](int32_t&, int32_t&) {};
  struct Case {
    WindowRect window, placed;
  } cases[] = {
      {{10, 10, 200, 100}, {10, 10, 200, 100}},      // inside
      {{-50, -20, 200, 100}, {0, 0, 200, 100}},      // left of and above
      {{900, 750, 200, 100}, {800, 700, 200, 100}},  // beyond the right and bottom
      {{0, 0, 1200, 100}, {0, 0, 1000, 100}},        // wider: cut to the bounds' right edge
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlaceMainWindow(c.window, bounds, none), c.placed) << c.window.x;
  }
  // A window the size rules keep wider than the bounds starts at their left edge.
  EXPECT_EQ(PlaceMainWindow({300, 0, 200, 100}, bounds, [](int32_t& w, int32_t&) { w = 1500; }),
            (WindowRect{0, 0, 1500, 100}));
  // Stored edges anywhere in the 32-bit range (the placement is read from a file): no
  // overflow, and the size rules (here those of a 640 x 320 window) have the last word.
  auto fixed = [](int32_t& w, int32_t& h) {
    w = 640;
    h = 320;
  };
  const WindowRect screen{-1000, -200, 3000, 1200};
  const struct {
    WindowRect window, placed;
  } extremes[] = {
      {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {-1000, -200, 640, 320}},
      {{INT32_MAX - 10, INT32_MAX - 10, INT32_MAX, INT32_MAX}, {1360, 680, 640, 320}},
      {{INT32_MAX, 0, 640, 320}, {1360, 0, 640, 320}},
  };
  for (const auto& c : extremes) {
    EXPECT_EQ(PlaceMainWindow(c.window, screen, fixed), c.placed) << c.window.x;
  }
  EXPECT_EQ(KeepOnScreen({INT32_MAX, INT32_MIN, 200, 100}, screen),
            (WindowRect{1800, -200, 200, 100}));
  EXPECT_EQ(KeepOnScreen({0, 0, INT32_MAX, 100}, screen),
            (WindowRect{2000 - INT32_MAX, 0, INT32_MAX, 100}));
  // Root windows keep their size: a wider one ends on the right edge.
  EXPECT_EQ(KeepOnScreen({-50, 10, 200, 100}, bounds), (WindowRect{0, 10, 200, 100}));
  EXPECT_EQ(KeepOnScreen({100, 10, 1500, 100}, bounds), (WindowRect{-500, 10, 1500, 100}));
  EXPECT_EQ(KeepOnScreen({-2000, 10, 200, 100}, {-1000, 0, 3000, 800}),
            (WindowRect{-1000, 10, 200, 100}));
}

TEST_F(ProgramTest, FoldersAndScreenshot) {
  const fs::path shot = root / "main.png";
  RunPanel({"--screenshot", shot.string()}, [&](LApplication& app, auto&) {
    EXPECT_EQ(ToUtf8(app.GetFolder(kFolderResources)), "::");
    EXPECT_EQ(ToUtf8(app.GetFolder(kFolderUserData)), SettingsFolder("config").string());
    EXPECT_TRUE(fs::is_directory(SettingsFolder("state")));
    try {
      app.GetFolder(7);
      ADD_FAILURE() << "no error for folder 7";
    } catch (const std::out_of_range& e) {
      EXPECT_NE(std::string(e.what()).find("Out of Range : Unknown Path ID."), std::string::npos)
          << e.what();
    }
  });
  const ui::PngImage image = ui::ReadPngFile(shot.string());
  ASSERT_TRUE(image.Ok()) << image.error;
  EXPECT_EQ(image.pixels.Width(), 640);
  EXPECT_EQ(image.pixels.Height(), 320);
}

}  // namespace
}  // namespace ZQ::test
