// The X11 backend under a private Xvfb: the same scene gives the same pixels as headless,
// input injected with XTest arrives as the framework's events, and the clipboard carries text
// between two connections. Each test skips when Xvfb is not installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/Dialogs.h"
#include "platform/ui/EventLoop.h"
#include "platform/ui/HeadlessWindowSystem.h"
#include "platform/ui/Png.h"
#include "platform/ui/X11WindowSystem.h"
#include "tests/platform/ui/XvfbServer.h"

// Last: Xlib's macros (None, Bool, Status) would clash with names above.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

namespace ui {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const char* const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// Draws a scene of fills, strokes, a path, an image and text, different where `variant` is.
class SceneHandler : public WindowHandler {
 public:
  explicit SceneHandler(int variant = 0) : m_variant(variant) {
    std::string error;
    m_font = Font::Open(kSans, 0, error);
    PixelBuffer pixels(8, 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) pixels.Set(x, y, ((x + y) & 1) ? 0xFFE0A020u : 0x80203040u);
    m_image = std::make_unique<Image>(pixels);
  }
  void SetVariant(int variant) { m_variant = variant; }
  void OnPaint(Window&, Canvas& canvas, const std::vector<Rect>&) override {
    ++paints;
    canvas.Clear(0xFF202830);
    canvas.FillRect({10, 10, 80, 40}, m_variant ? 0xFF30C060 : 0xFFC03030);
    canvas.StrokeRect({100.5, 10.5, 60, 40}, 0xFFF0F0F0, 1);
    Path path;
    path.MoveTo(20, 120).LineTo(70, 70).LineTo(120, 120).Close();
    canvas.FillPath(path, 0xC04080FF);
    canvas.DrawLine(0, 140, 200, 60, 0xFFFFFF00, 2);
    canvas.DrawImage(*m_image, {0, 0, 8, 8}, RectF(140, 70, 32, 32));
    if (m_font) canvas.DrawText(*m_font, 14, "Zq 1.2", 130, 130, 0xFFFFFFFF);
  }
  int paints = 0;

 private:
  int m_variant;
  std::unique_ptr<Font> m_font;
  std::unique_ptr<Image> m_image;
};

// Records input as short lines.
class InputRecorder : public WindowHandler {
 public:
  void OnPaint(Window&, Canvas& canvas, const std::vector<Rect>&) override {
    ++paints;
    canvas.Clear(0xFF000000);
  }
  void OnKey(Window&, const KeyEvent& e) override {
    log.push_back("key " + Hex(e.virtualKey) + (e.down ? " down" : " up") +
                  (e.repeat ? " repeat" : "") + " mods " + Hex(e.modifiers));
  }
  void OnText(Window&, const TextEvent& e) override { log.push_back("text " + Hex(e.character)); }
  void OnButton(Window& window, const ButtonEvent& e) override {
    static const char* const kActions[] = {"press", "double", "release"};
    log.push_back(std::string(kActions[int(e.action)]) + " " + std::to_string(e.position.x) + "," +
                  std::to_string(e.position.y) + " buttons " + Hex(e.buttons));
    if (captureOnPress && e.action == ButtonAction::Press) window.SetCapture();
    if (captureOnPress && e.action == ButtonAction::Release) window.ReleaseCapture();
  }
  void OnMotion(Window&, const MotionEvent& e) override {
    log.push_back("motion " + std::to_string(e.position.x) + "," + std::to_string(e.position.y));
  }
  void OnLeave(Window&) override { log.push_back("leave"); }
  void OnWheel(Window&, const WheelEvent& e) override {
    log.push_back(std::string(e.axis == WheelAxis::Vertical ? "wheel " : "hwheel ") +
                  std::to_string(e.delta));
  }
  void OnCaptureLost(Window&) override { log.push_back("capture lost"); }
  int paints = 0;
  bool captureOnPress = false;
  std::vector<std::string> log;
};

class X11WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (XvfbServer::Installed()) s_server = new testing::XvfbServer();
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }

  void SetUp() override {
    if (!s_server) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_FALSE(s_server->Display().empty()) << s_server->Error();
    std::string error;
    m_system = X11WindowSystem::Open(m_clock, {s_server->Display()}, error);
    ASSERT_TRUE(m_system) << error;
    m_loop = std::make_unique<EventLoop>(m_clock, *m_system);
    m_xtest = XOpenDisplay(s_server->Display().c_str());
    ASSERT_NE(m_xtest, nullptr);
  }
  void TearDown() override {
    if (m_xtest) XCloseDisplay(m_xtest);
  }

  // Runs the loop until `done` holds or `limitMs` went by (a guard, not a measurement).
  bool Pump(const std::function<bool()>& done, uint64_t limitMs = 5000) {
    const uint64_t deadline = m_clock.NowMs() + limitMs;
    const auto tick = m_loop->StartTimer(5, [] {});
    m_loop->RunModal([&] { return !done() && m_clock.NowMs() < deadline; });
    m_loop->StopTimer(tick);
    return done();
  }

  std::unique_ptr<Window> ShowWindow(WindowHandler& handler, Rect bounds) {
    auto window = m_system->CreateWindow({"test", bounds}, handler);
    window->Show(true);
    XSync(m_system->NativeDisplay(), False);
    return window;
  }

  void Key(KeySym sym, bool down) {
    XTestFakeKeyEvent(m_xtest, XKeysymToKeycode(m_xtest, sym), down, 0);
    XSync(m_xtest, False);
  }
  void MoveTo(int x, int y) {
    XTestFakeMotionEvent(m_xtest, -1, x, y, 0);
    XSync(m_xtest, False);
  }
  void Button(unsigned button, bool down) {
    XTestFakeButtonEvent(m_xtest, button, down, 0);
    XSync(m_xtest, False);
  }
  void Click(unsigned button) {
    Button(button, true);
    Button(button, false);
  }

  using XvfbServer = testing::XvfbServer;
  static testing::XvfbServer* s_server;
  SteadyClock m_clock;
  std::unique_ptr<X11WindowSystem> m_system;
  std::unique_ptr<EventLoop> m_loop;
  Display* m_xtest = nullptr;
};

testing::XvfbServer* X11WindowTest::s_server = nullptr;

TEST_F(X11WindowTest, TheSameSceneGivesTheSamePixelsAsHeadless) {
  ManualClock headlessClock;
  HeadlessWindowSystem headless(headlessClock);
  EventLoop headlessLoop(headlessClock, headless);
  SceneHandler headlessScene, x11Scene;
  const Rect bounds{100, 80, 200, 150};
  auto reference = headless.CreateWindow({"scene", bounds}, headlessScene);
  reference->Show(true);
  headlessLoop.RunPending();
  auto window = ShowWindow(x11Scene, bounds);
  ASSERT_TRUE(Pump([&] { return x11Scene.paints > 0; }));
  EXPECT_EQ(window->Bounds(), bounds);
  EXPECT_TRUE(window->Screenshot() == reference->Screenshot());

  // A partial repaint is presented through its dirty rectangles only, and still matches.
  headlessScene.SetVariant(1);
  x11Scene.SetVariant(1);
  reference->InvalidateRect({20, 20, 30, 10});
  window->InvalidateRect({20, 20, 30, 10});
  headlessLoop.RunPending();
  ASSERT_TRUE(Pump([&] { return x11Scene.paints > 1; }));
  const PixelBuffer shot = window->Screenshot();
  EXPECT_TRUE(shot == reference->Screenshot());
  EXPECT_EQ(shot.At(25, 25), 0xFF30C060u);  // inside the dirty rectangle: the new colour
  EXPECT_EQ(shot.At(15, 15), 0xFFC03030u);  // outside it: the old one, not repainted
  window.reset();

  // A server that cannot share memory gets the same pixels through plain XPutImage.
  std::string error;
  auto remote = X11WindowSystem::Open(m_clock, {s_server->Display(), false}, error);
  ASSERT_TRUE(remote) << error;
  EXPECT_FALSE(remote->UsesSharedMemory());
  EventLoop remoteLoop(m_clock, *remote);
  SceneHandler remoteScene(1), freshScene(1);
  auto fresh = headless.CreateWindow({"scene", bounds}, freshScene);
  fresh->Show(true);
  headlessLoop.RunPending();
  auto plain = remote->CreateWindow({"scene", bounds}, remoteScene);
  plain->Show(true);
  remoteLoop.RunPending();
  EXPECT_TRUE(plain->Screenshot() == fresh->Screenshot());
  plain.reset();
  fresh.reset();
  reference.reset();
}

// A renderer that draws into a surface of its own presents its dirty rectangles: those, and
// only those, reach the server.
TEST_F(X11WindowTest, ARenderersPresentCopiesOnlyItsRectangles) {
  SceneHandler scene;
  const Rect bounds{60, 60, 120, 90};
  auto window = ShowWindow(scene, bounds);
  ASSERT_TRUE(Pump([&] { return scene.paints > 0; }));
  const PixelBuffer before = window->Screenshot();

  Surface rendered(bounds.width, bounds.height);
  {
    Canvas canvas(rendered);
    canvas.FillRect({0, 0, double(bounds.width), double(bounds.height)}, Argb(255, 0x20, 0x40, 0xE0));
  }
  window->Present(rendered, {{10, 10, 30, 20}, {100, 80, 50, 50}});
  const PixelBuffer after = window->Screenshot();
  for (int y = 0; y < bounds.height; ++y) {
    for (int x = 0; x < bounds.width; ++x) {
      const bool inside = (x >= 10 && x < 40 && y >= 10 && y < 30) || (x >= 100 && y >= 80);
      ASSERT_EQ(after.At(x, y), inside ? 0xFF2040E0u : before.At(x, y)) << x << "," << y;
    }
  }
}

// Without a compositor, a window with per-pixel alpha is cut to its pixels that are not
// transparent: what lies below shows through the rest.
TEST_F(X11WindowTest, ATransparentWindowIsCutToItsShapeWithoutACompositor) {
  struct Half : WindowHandler {
    void OnPaint(Window&, Canvas& canvas, const std::vector<Rect>&) override {
      ++paints;
      canvas.Clear(0);
      canvas.FillRect({0, 0, 50, 80}, 0xFF10C0F0);
    }
    int paints = 0;
  } half;
  SceneHandler below;
  auto back = ShowWindow(below, {300, 300, 200, 150});
  ASSERT_TRUE(Pump([&] { return below.paints > 0; }));
  ASSERT_FALSE(m_system->HasCompositor());
  WindowOptions options{"splash", {300, 300, 100, 80}};
  options.popup = true;
  options.transparent = true;
  auto splash = m_system->CreateWindow(options, half);
  splash->Show(true);
  ASSERT_TRUE(Pump([&] { return half.paints > 0; }));
  Pump([] { return false; }, 200);  // the exposes of what the cut uncovered
  // What the screen shows, read from the root window.
  XImage* screen =
      XGetImage(m_xtest, DefaultRootWindow(m_xtest), 300, 300, 100, 80, AllPlanes, ZPixmap);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(XGetPixel(screen, 20, 20), 0x10C0F0u);  // the splash's opaque half
  EXPECT_EQ(XGetPixel(screen, 75, 20), 0xC03030u);  // its transparent half: the scene below
  XDestroyImage(screen);
}

TEST_F(X11WindowTest, KeysArriveWithVirtualKeysModifiersRepeatsAndText) {
  InputRecorder recorder;
  // Focused before it is shown: the server gets the focus once the window is mapped.
  auto window = m_system->CreateWindow({"keys", {50, 50, 120, 80}}, recorder);
  window->SetFocus();
  window->Show(true);
  ASSERT_TRUE(Pump([&] { return recorder.paints > 0; }));
  Key(XK_Shift_L, true);
  Key(XK_a, true);
  Key(XK_a, false);
  Key(XK_Shift_L, false);
  Key(XK_Control_R, true);
  Key(XK_Right, true);
  Key(XK_Right, false);
  Key(XK_Control_R, false);
  Key(XK_Return, true);
  Key(XK_Return, false);
  ASSERT_TRUE(Pump([&] { return recorder.log.size() >= 12; }))
      << ::testing::PrintToString(recorder.log);
  EXPECT_THAT(recorder.log,
              ElementsAre("key 10 down mods 11", "key 41 down mods 11", "text 41",
                          "key 41 up mods 11", "key 10 up mods 0", "key 11 down mods 82",
                          "key 27 down mods 82", "key 27 up mods 82", "key 11 up mods 0",
                          "key d down mods 0", "text d", "key d up mods 0"));
}

// The loop on X11 events: idle passes until the handler declines, a task posted from another
// thread wakes the wait on the connection, and input starts the idle passes again.
TEST_F(X11WindowTest, TheLoopWakesForTasksFromOtherThreadsAndIdlesAgainAfterInput) {
  struct Quitter : InputRecorder {
    void OnMotion(Window& window, const MotionEvent& e) override {
      InputRecorder::OnMotion(window, e);
      loop->Quit(7);
    }
    EventLoop* loop = nullptr;
  } recorder;
  recorder.loop = m_loop.get();
  auto window = ShowWindow(recorder, {100, 100, 200, 150});
  ASSERT_TRUE(Pump([&] { return recorder.paints > 0; }));
  std::vector<int> idle;
  std::atomic<int> idleRuns{0};  // idle runs finished (the handler declined)
  m_loop->SetIdleHandler([&](int count) {
    idle.push_back(count);
    if (count < 2) return true;
    ++idleRuns;
    return false;
  });
  // Each step waits for the loop to have gone idle and wait on the connection.
  std::thread poster([&] {
    while (idleRuns < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_loop->Post([] {});
    while (idleRuns < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    MoveTo(150, 140);
  });
  EXPECT_EQ(m_loop->Run(), 7);
  poster.join();
  // Runs of 0, 1, 2: the first, one after the task, and one after each input the pointer's
  // arrival brought before the motion (an enter may come on its own).
  ASSERT_GE(idle.size(), 6u);
  EXPECT_EQ(idle.size() % 3, 0u);
  for (size_t i = 0; i < idle.size(); ++i) EXPECT_EQ(idle[i], int(i % 3)) << i;
  EXPECT_EQ(recorder.log.back(), "motion 50,40");
}

// Focus changes asked in a row leave focus events behind that are stale when they arrive:
// taken as requests they would pass the focus back and forth between the windows for ever,
// taken as news they would tell the handlers of changes already undone.
TEST_F(X11WindowTest, StaleFocusEventsSettleOnTheLastWindowAsked) {
  struct FocusCounter : InputRecorder {
    void OnFocus(Window&, bool focused) override { ++changes; }
    int changes = 0;
  } first, second;
  auto a = ShowWindow(first, {10, 10, 100, 100});
  auto b = ShowWindow(second, {200, 10, 100, 100});
  a->SetFocus();
  b->SetFocus();
  a->SetFocus();
  Pump([] { return false; }, 300);
  EXPECT_TRUE(a->HasFocus());
  EXPECT_FALSE(b->HasFocus());
  EXPECT_EQ(first.changes + second.changes, 5);  // the synchronous ones only
}

TEST_F(X11WindowTest, ClicksMakeDoubleClicksAndTheWheelGivesNotches) {
  InputRecorder recorder;
  auto window = ShowWindow(recorder, {100, 100, 200, 150});
  ASSERT_TRUE(Pump([&] { return recorder.paints > 0; }));
  MoveTo(150, 140);
  ASSERT_TRUE(Pump([&] { return !recorder.log.empty(); }));
  recorder.log.clear();
  Click(1);
  Click(1);
  Click(1);
  Click(4);
  Click(5);
  Click(6);
  Click(7);
  ASSERT_TRUE(Pump([&] { return recorder.log.size() >= 10; }))
      << ::testing::PrintToString(recorder.log);
  EXPECT_THAT(recorder.log, ElementsAre("press 50,40 buttons 1", "release 50,40 buttons 0",
                                        "double 50,40 buttons 1", "release 50,40 buttons 0",
                                        "press 50,40 buttons 1", "release 50,40 buttons 0",
                                        "wheel 120", "wheel -120", "hwheel -120", "hwheel 120"));
  EXPECT_TRUE(window->HasFocus());  // the press gave it the focus
}

TEST_F(X11WindowTest, TheCaptureFollowsThePointerAcrossTheWindowEdge) {
  InputRecorder recorder;
  auto window = ShowWindow(recorder, {100, 100, 200, 150});
  ASSERT_TRUE(Pump([&] { return recorder.paints > 0; }));
  MoveTo(150, 140);
  ASSERT_TRUE(Pump([&] { return !recorder.log.empty(); }));
  recorder.log.clear();

  // Without the capture a drag out of the window is not followed: it hears the leave.
  Button(1, true);
  MoveTo(20, 30);
  Button(1, false);
  MoveTo(160, 140);  // not where the first press was: the next press is no double-click
  ASSERT_TRUE(Pump([&] { return recorder.log.size() >= 3; }))
      << ::testing::PrintToString(recorder.log);
  EXPECT_THAT(recorder.log, ElementsAre("press 50,40 buttons 1", "leave", "motion 60,40"));
  recorder.log.clear();

  // With it, motion and release outside arrive in client coordinates; releasing it there
  // reports the leave it missed.
  recorder.captureOnPress = true;
  Button(1, true);
  ASSERT_TRUE(Pump([&] { return window->HasCapture(); })) << ::testing::PrintToString(recorder.log);
  MoveTo(20, 30);
  Button(1, false);
  ASSERT_TRUE(Pump([&] { return recorder.log.size() >= 5; }))
      << ::testing::PrintToString(recorder.log);
  EXPECT_THAT(recorder.log, ElementsAre("press 60,40 buttons 1", "motion -80,-70",
                                        "release -80,-70 buttons 0", "capture lost", "leave"));
  EXPECT_FALSE(window->HasCapture());
}

TEST_F(X11WindowTest, WindowsAreMovedShownAndReadBack) {
  SceneHandler scene;
  auto window = ShowWindow(scene, {10, 20, 100, 60});
  ASSERT_TRUE(Pump([&] { return scene.paints > 0; }));
  EXPECT_EQ(m_system->VirtualScreen(), (Rect{0, 0, 1280, 1024}));
  EXPECT_EQ(m_system->WorkArea(), (Rect{0, 0, 1280, 1024}));  // no desktop panels here
  EXPECT_EQ(m_system->DoubleClickIntervalMs(), 500u);         // no desktop settings either
  window->SetBounds({200, 150, 120, 70});
  ASSERT_TRUE(Pump([&] { return scene.paints > 1; }));
  EXPECT_EQ(window->Screenshot().Width(), 120);
  EXPECT_EQ(window->Screenshot().At(15, 15), 0xFFC03030u);
  EXPECT_TRUE(window->Show(false));
  EXPECT_FALSE(window->Show(true));
  m_system->WarpPointer({210, 160});
  InputRecorder recorder;
  auto cursor = m_system->CreateCursor(StandardCursor::Hand);
  auto picture = m_system->CreateCursor(PixelBuffer(16, 16, 0xFF00FF00), {3, 3});
  ASSERT_TRUE(cursor && picture);
  window->SetCursor(picture.get());
  window->SetIcon(PixelBuffer(16, 16, 0xFF0000FF));
  XSync(m_system->NativeDisplay(), False);
  window.reset();
}

// The server's window of the given title, found from another connection.
::Window FindByTitle(Display* dpy, const std::string& title) {
  ::Window root = 0, parent = 0, found = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, children[i], XA_WM_NAME, 0, 256, False, AnyPropertyType, &type,
                           &format, &items, &after, &data) == Success &&
        data != nullptr && std::string(reinterpret_cast<char*>(data), items) == title) {
      found = children[i];
    }
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

// Under a framing window manager the position asked and the position reported must be the
// client area's both: the window asks for static gravity, with its position as the user's.
// Xvfb has no manager, so the hints are read back and the round trip is checked bare.
TEST_F(X11WindowTest, AWindowAsksToKeepItsClientAreaWhereItIsPlaced) {
  SceneHandler scene;
  const Rect placed{130, 90, 100, 60};
  auto window = m_system->CreateWindow({"placed here", placed}, scene);
  window->Show(true);
  XSync(m_system->NativeDisplay(), False);
  const ::Window handle = FindByTitle(m_xtest, "placed here");
  ASSERT_NE(handle, 0u);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(m_xtest, handle, &hints, &supplied));
  const long wanted = USPosition | PPosition | USSize | PSize | PWinGravity;
  EXPECT_EQ(hints.flags & wanted, wanted);
  EXPECT_EQ(hints.win_gravity, StaticGravity);

  const auto serverPosition = [&] {
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(m_xtest, handle, DefaultRootWindow(m_xtest), 0, 0, &x, &y, &child);
    return Point{x, y};
  };
  ASSERT_TRUE(Pump([&] { return scene.paints > 0; }));
  EXPECT_EQ(window->Bounds(), placed);
  EXPECT_EQ(serverPosition(), (Point{placed.x, placed.y}));
  const Rect moved{260, 170, 100, 60};
  window->SetBounds(moved);
  XSync(m_system->NativeDisplay(), False);
  ASSERT_TRUE(Pump([&] { return serverPosition() == Point{moved.x, moved.y}; }));
  const Rect stored = window->Bounds();
  EXPECT_EQ(stored, moved);
  // What Bounds() gave, given back to a new window, puts it at the same place.
  window.reset();
  auto again = m_system->CreateWindow({"placed again", stored}, scene);
  again->Show(true);
  XSync(m_system->NativeDisplay(), False);
  const ::Window second = FindByTitle(m_xtest, "placed again");
  ASSERT_NE(second, 0u);
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(m_xtest, second, DefaultRootWindow(m_xtest), 0, 0, &x, &y, &child);
  EXPECT_EQ((Point{x, y}), (Point{stored.x, stored.y}));
  EXPECT_EQ(again->Bounds(), stored);
}

TEST_F(X11WindowTest, ClipboardTextGoesBetweenTwoConnections) {
  std::string error;
  auto other = X11WindowSystem::Open(m_clock, {s_server->Display()}, error);
  ASSERT_TRUE(other) << error;
  const std::string utf8 = "Grüße, \xF0\x9F\x8E\xB5";
  const std::vector<uint8_t> utf8Bytes(utf8.begin(), utf8.end());
  const std::vector<uint8_t> utf16Bytes = {'G', 0, 'r', 0, 0xFC, 0, 0xDF, 0};

  // The other program owns the clipboard and answers from its own loop, on its own thread.
  Clipboard& theirs = other->SystemClipboard();
  std::atomic<bool> lost{false};
  theirs.SetLostHandler([&] { lost = true; });
  ASSERT_TRUE(theirs.Take());
  ASSERT_TRUE(theirs.Put(kUtf8Target, utf8Bytes));
  ASSERT_TRUE(theirs.Put(kUtf16Target, utf16Bytes));
  EventLoop otherLoop(m_clock, *other);
  std::thread owner([&] { otherLoop.Run(); });

  Clipboard& ours = m_system->SystemClipboard();
  EXPECT_FALSE(ours.IsOwner());
  EXPECT_THAT(ours.Targets(), ::testing::UnorderedElementsAre(kUtf8Target, kUtf16Target));
  EXPECT_EQ(ours.Get(kUtf8Target), utf8Bytes);
  EXPECT_EQ(ours.Get(kUtf16Target), utf16Bytes);
  EXPECT_EQ(ours.Get("image/png"), std::nullopt);
  EXPECT_NE(ours.Sequence(), ours.Sequence());  // another program's clipboard: always asked

  // Taking it tells the previous owner.
  ASSERT_TRUE(ours.Take());
  ASSERT_TRUE(ours.Put(kUtf8Target, {'o', 'k'}));
  const uint32_t sequence = ours.Sequence();
  EXPECT_EQ(ours.Sequence(), sequence);
  for (int i = 0; i < 500 && !lost; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(lost);
  otherLoop.Quit();
  owner.join();
  EXPECT_FALSE(theirs.IsOwner());
}

// An owner that answers after the reader gave up: its late answer is for the target asked
// before, and must not be taken as the answer to the next request.
TEST_F(X11WindowTest, ALateClipboardAnswerIsNotTakenForTheNextTarget) {
  Display* dpy = m_xtest;
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  const XID owner = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy, clipboard, owner, CurrentTime);
  XSync(dpy, False);
  ASSERT_EQ(XGetSelectionOwner(dpy, clipboard), owner);

  Clipboard& ours = m_system->SystemClipboard();
  EXPECT_EQ(ours.Get("image/png"), std::nullopt);  // nobody answers within the wait

  // The answer to that request comes now, with the image's bytes.
  XEvent event;
  XIfEvent(
      dpy, &event, [](Display*, XEvent* e, XPointer) { return Bool(e->type == SelectionRequest); },
      nullptr);
  const XSelectionRequestEvent& request = event.xselectionrequest;
  const unsigned char png[] = {0x89, 'P', 'N', 'G'};
  XChangeProperty(dpy, request.requestor, request.property, request.target, 8, PropModeReplace, png,
                  sizeof png);
  XSelectionEvent answer{};
  answer.type = SelectionNotify;
  answer.requestor = request.requestor;
  answer.selection = request.selection;
  answer.target = request.target;
  answer.property = request.property;
  answer.time = request.time;
  XSendEvent(dpy, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
  XSync(dpy, False);

  // Text is asked for next, and its owner never answers: no text, rather than the image.
  EXPECT_EQ(ours.Get(kUtf8Target), std::nullopt);
  XDestroyWindow(dpy, owner);
  XSync(dpy, False);
}

// Shows each dialog, writes what is on the screen to a PNG once it is painted, and answers it
// with keys through XTest, as a person would.
TEST_F(X11WindowTest, DialogsAreWindowsAPersonAnswers) {
  namespace fs = std::filesystem;
  const fs::path shots = UI_SCREENSHOT_DIR;
  fs::create_directories(shots);
  const fs::path folder =
      fs::temp_directory_path() / ("ui_x11_dialogs_" + std::to_string(getpid()));
  fs::create_directories(folder / "Skins");
  fs::create_directories(folder / "Sessions");
  for (const char* name : {"Default.xml", "Club night.xml", "notes.txt"})
    std::ofstream(folder / name) << name;

  SceneHandler scene;
  auto owner = ShowWindow(scene, {200, 150, 648, 400});
  WindowDialogs dialogs(*m_system, *m_loop, kSans);
  std::vector<std::function<void()>> answers;
  std::string shotError;
  int shotCount = 0;
  // Once the open dialog is painted: its picture, then the next answer.
  const auto watch = m_loop->StartTimer(20, [&] {
    Window* dialog = dialogs.OpenWindow();
    if (!dialog || !dialog->InvalidRects().empty() || answers.empty()) return;
    const std::string name = shotCount++ == 0 ? "message_box.png" : "file_dialog.png";
    EXPECT_TRUE(WritePngFile(dialog->Screenshot(), (shots / name).string(), shotError))
        << shotError;
    const auto answer = answers.front();
    answers.erase(answers.begin());
    answer();
  });

  answers.push_back([&] {
    Key(XK_Right, true);
    Key(XK_Right, false);
    Key(XK_Return, true);
    Key(XK_Return, false);
  });
  const MessageBoxRequest box{
      "The settings could not be saved to the settings file.\nThe changes stay in effect "
      "until the control panel is closed. Save them again?",
      "Control Panel", MessageButtons::YesNoCancel, MessageIcon::Warning, owner.get()};
  EXPECT_EQ(dialogs.ShowMessageBox(box), DialogAnswer::No);

  answers.push_back([&] {
    Key(XK_Return, true);
    Key(XK_Return, false);
  });
  FileDialogRequest save;
  save.save = true;
  save.title = "Save Settings As";
  save.folder = folder.string();
  save.fileName = "Club night.xml";
  save.patterns = {"*.xml"};
  save.owner = owner.get();
  EXPECT_EQ(dialogs.ShowFileDialog(save), (folder / "Club night.xml").string());
  m_loop->StopTimer(watch);
  EXPECT_EQ(shotCount, 2);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ui
