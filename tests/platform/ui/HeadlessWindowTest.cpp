/*
 * Drives the headless window system with injected input and checks what its windows hear, as lines
 * of text. Injected events wait until the event loop runs, while some calls on a window, such as
 * ReleaseCapture and UpdateNow, reach the handler at once. The tests therefore read either the
 * result of Run, which runs the loop and empties the log, or the log itself. Both windows write to
 * that one log, so the order of events across windows is checked as well. Time comes from a manual
 * clock, which moves only when a test advances it.
 */
#include "platform/ui/HeadlessWindowSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/EventLoop.h"

namespace ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string At(Point p) {
  return std::to_string(p.x) + "," + std::to_string(p.y);
}

const char* ActionName(ButtonAction action) {
  switch (action) {
    case ButtonAction::Press:
      return "press";
    case ButtonAction::DoubleClick:
      return "double";
    case ButtonAction::Release:
      return "release";
  }
  return "?";
}

// Records what each window hears as short lines ("A motion 5,5"), in one shared log.
class Recorder : public WindowHandler {
 public:
  // The log is kept by reference, so it must outlive the recorder; sharing it is what shows the
  // order between windows, as in "A leave" before "B motion".
  Recorder(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {}

  // Clears the whole canvas and not just the dirty rectangles, which lets a test see whether the
  // window system itself limits the painting to them.
  void OnPaint(Window&, Canvas& canvas, const std::vector<Rect>& dirty) override {
    canvas.Clear(fill);
    std::string line = m_name + " paint";
    for (const Rect& r : dirty)
      line += " " + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
              std::to_string(r.width) + "x" + std::to_string(r.height);
    Log(line);
  }
  void OnKey(Window&, const KeyEvent& e) override {
    Log(m_name + " key " + std::to_string(e.virtualKey) + (e.down ? " down" : " up") +
        (e.repeat ? " repeat" : "") + " mods " + std::to_string(e.modifiers));
  }
  void OnText(Window&, const TextEvent& e) override {
    // The cast makes the character a number in the log: "x" is written as 120.
    Log(m_name + " text " + std::to_string(uint32_t(e.character)));
  }
  void OnButton(Window&, const ButtonEvent& e) override {
    Log(m_name + " " + ActionName(e.action) + " " + At(e.position) + " buttons " +
        std::to_string(e.buttons));
  }
  void OnMotion(Window&, const MotionEvent& e) override {
    Log(m_name + " motion " + At(e.position));
  }
  void OnLeave(Window&) override { Log(m_name + " leave"); }
  void OnWheel(Window&, const WheelEvent& e) override {
    Log(m_name + " wheel " + std::to_string(e.delta) +
        (e.axis == WheelAxis::Vertical ? " v " : " h ") + At(e.position));
  }
  void OnFocus(Window&, bool focused) override { Log(m_name + (focused ? " focus" : " unfocus")); }
  void OnCaptureLost(Window&) override { Log(m_name + " capture lost"); }
  void OnConfigure(Window&, const Rect& b) override {
    Log(m_name + " configure " + At({b.x, b.y}) + " " + std::to_string(b.width) + "x" +
        std::to_string(b.height));
  }
  void OnClose(Window&) override { Log(m_name + " close"); }

  uint32_t fill = 0xFF00FF00;

 private:
  void Log(std::string line) { m_log.push_back(std::move(line)); }
  std::string m_name;
  std::vector<std::string>& m_log;
};

// Two shown windows side by side on the headless screen: A at (100,100) and B at (200,100),
// each 50x40, B on top.
class HeadlessWindowTest : public ::testing::Test {
 protected:
  // Showing a window leaves a first paint pending. It is run and its lines dropped here, so each
  // test starts from an empty log and two windows filled with the recorder's green.
  HeadlessWindowTest() {
    a = system.CreateWindow({"A", {100, 100, 50, 40}}, recorderA);
    b = system.CreateWindow({"B", {200, 100, 50, 40}}, recorderB);
    a->Show(true);
    b->Show(true);
    loop.RunPending();  // first paints
    log.clear();
  }

  // The exchange hands the lines over and leaves the log empty, so a second Run reports only what
  // came after the first. Lines written by direct calls since then are included.
  std::vector<std::string> Run() {
    loop.RunPending();
    return std::exchange(log, {});
  }

  // The order of these members matters: the system takes the clock, the loop takes both, and the
  // recorders refer to the log. Members are destroyed in reverse, so the windows go first, while
  // their handlers and the system still exist.
  ManualClock clock{1000};
  HeadlessWindowSystem system{clock};
  EventLoop loop{clock, system};
  std::vector<std::string> log;
  Recorder recorderA{"A", log};
  Recorder recorderB{"B", log};
  std::unique_ptr<Window> a;
  std::unique_ptr<Window> b;
};

TEST_F(HeadlessWindowTest, WindowsKeepTitleBoundsAndVisibility) {
  EXPECT_EQ(a->Title(), "A");
  a->SetTitle("Ä title");
  EXPECT_EQ(a->Title(), "Ä title");
  // Client coordinates are offsets from the window's corner at (100,100). They are not clamped: 90
  // on the screen is -10 in the window.
  EXPECT_EQ(a->ClientToScreen({5, 6}), (Point{105, 106}));
  EXPECT_EQ(a->ScreenToClient({90, 150}), (Point{-10, 50}));
  // Show returns whether the window was visible before the call: true for the first hide, false
  // for the second, and false again when it is shown from hidden.
  EXPECT_TRUE(a->Show(false));
  EXPECT_FALSE(a->Show(false));
  EXPECT_FALSE(a->IsVisible());
  EXPECT_FALSE(a->Show(true));

  // A new size repaints everything; the window system confirms the placement from the loop.
  a->SetBounds({10, 20, 30, 10});
  // The new bounds can be read at once, though the handler hears of them only when the loop runs.
  EXPECT_EQ(a->Bounds(), (Rect{10, 20, 30, 10}));
  EXPECT_THAT(Run(), ElementsAre("A configure 10,20 30x10", "A paint 0,0,30x10"));
  EXPECT_EQ(a->Screenshot().Width(), 30);
  EXPECT_EQ(system.VirtualScreen(), (Rect{0, 0, 1920, 1080}));
}

TEST_F(HeadlessWindowTest, InvalidAreasAreClippedMergedAndPaintedOnlyThere) {
  recorderA.fill = 0xFFFF0000;
  a->InvalidateRect({10, 10, 5, 5});
  a->InvalidateRect({12, 12, 2, 2});    // inside the first
  a->InvalidateRect({40, 30, 20, 20});  // cut at the client edge
  a->InvalidateRect({60, 0, 5, 5});     // outside
  // The client area is 50x40, so the rectangle at (40,30) keeps 10 of its 20 pixels each way. The
  // one at x 60 lies wholly outside and the one at (12,12) is already covered, so neither adds an
  // entry.
  EXPECT_THAT(a->InvalidRects(), ElementsAre(Rect{10, 10, 5, 5}, Rect{40, 30, 10, 10}));
  b->InvalidateRect({0, 0, 50, 40});
  b->Show(false);  // hidden windows are not painted
  EXPECT_THAT(Run(), ElementsAre("A paint 10,10,5x5 40,30,10x10"));

  // The handler cleared its whole canvas, but only the dirty pixels changed.
  const PixelBuffer shot = a->Screenshot();
  int red = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) red += shot.At(x, y) == 0xFFFF0000;
  // 5x5 and 10x10 pixels, the two rectangles painted. The rest keeps the green of the fixture's
  // first paint.
  EXPECT_EQ(red, 25 + 100);
  EXPECT_EQ(shot.At(12, 12), 0xFFFF0000u);
  EXPECT_EQ(shot.At(20, 20), 0xFF00FF00u);

  a->InvalidateRect({0, 0, 1, 1});
  a->UpdateNow();  // at once, not at the loop's next turn
  // The log is read without Run, which would run the loop and hide whether UpdateNow had painted
  // by itself.
  EXPECT_THAT(log, ElementsAre("A paint 0,0,1x1"));
  EXPECT_THAT(a->InvalidRects(), IsEmpty());
}

TEST_F(HeadlessWindowTest, PointerGoesToTheWindowUnderItAndLeavesAreReported) {
  system.InjectMotion({110, 120});
  system.InjectMotion({210, 105});
  system.InjectMotion({400, 400});
  EXPECT_THAT(Run(), ElementsAre("A motion 10,20", "A leave", "B motion 10,5", "B leave"));

  // B is raised above A where they overlap.
  a->SetBounds({190, 100, 50, 40});
  // Drops the configure and paint lines that the move caused, so that the next result holds
  // pointer events alone.
  Run();
  // A now covers x 190 to 239 and B 200 to 249, so 205 is in both; B is on top and gets 205 - 200
  // = 5. Once A is raised, 206 goes to A as 206 - 190 = 16.
  system.InjectMotion({205, 110});
  EXPECT_THAT(Run(), ElementsAre("B motion 5,10"));
  a->Raise();
  system.InjectMotion({206, 110});
  EXPECT_THAT(Run(), ElementsAre("B leave", "A motion 16,10"));
}

TEST_F(HeadlessWindowTest, AWarpedPointerMovesAsInputDoes) {
  system.WarpPointer({110, 120});
  EXPECT_THAT(Run(), ElementsAre("A motion 10,20"));
  EXPECT_EQ(system.PointerPosition(), (Point{110, 120}));
  EXPECT_TRUE(system.CreateCursor(StandardCursor::IBeam));
  EXPECT_TRUE(system.CreateCursor(PixelBuffer(8, 8, 0xFF000000), {1, 1}));
  // An empty image gives no cursor.
  EXPECT_FALSE(system.CreateCursor(PixelBuffer(), {0, 0}));
}

TEST_F(HeadlessWindowTest, CaptureTakesThePointerAcrossTheWindowEdge) {
  system.InjectMotion({120, 120});
  system.InjectButton(MouseButton::Left, true);
  Run();
  // From here A gets pointer events wherever they happen, still in its own coordinates: 220 - 100
  // = 120, far beyond its width of 50.
  a->SetCapture();
  system.InjectMotion({220, 130});  // over B
  system.InjectWheel(1);
  system.InjectButton(MouseButton::Left, false);
  EXPECT_THAT(Run(),
              ElementsAre("A motion 120,30", "A wheel 120 v 120,30", "A release 120,30 buttons 0"));
  // Letting go with the pointer elsewhere tells the window it has left.
  a->ReleaseCapture();
  // Read without Run: both lines are written during ReleaseCapture. B hears nothing yet, although
  // the pointer is over it; that takes the next motion.
  EXPECT_THAT(log, ElementsAre("A capture lost", "A leave"));
  log.clear();
  system.InjectMotion({221, 130});
  EXPECT_THAT(Run(), ElementsAre("B motion 21,30"));

  // Another window taking the capture, or the holder hidden, ends it.
  a->SetCapture();
  b->SetCapture();
  b->Show(false);
  EXPECT_THAT(log, ElementsAre("A capture lost", "B capture lost"));
}

TEST_F(HeadlessWindowTest, PressesFocusTheirWindowAndQuickSecondPressesAreDoubleClicks) {
  system.InjectMotion({110, 110});
  system.InjectButton(MouseButton::Left, true);
  system.InjectButton(MouseButton::Left, false);
  EXPECT_THAT(Run(), ElementsAre("A motion 10,10", "A focus", "A press 10,10 buttons 1",
                                 "A release 10,10 buttons 0"));
  // A second press exactly 500 ms after the first still makes a double-click. The right press 200
  // ms later is a plain press, because the button differs. The right button's next press comes 501
  // ms after that, one too late to pair with it.
  clock.Advance(500);  // the system's interval
  system.InjectButton(MouseButton::Left, true);
  clock.Advance(200);
  system.InjectButton(MouseButton::Right, true);
  system.InjectButton(MouseButton::Right, false);
  system.InjectButton(MouseButton::Left, false);
  clock.Advance(501);
  system.InjectButton(MouseButton::Right, true);
  // The button mask shows what is held after the event: left is 1 and right is 4, so 5 is both.
  // Releasing right leaves 1, then releasing left leaves 0.
  EXPECT_THAT(Run(), ElementsAre("A double 10,10 buttons 1", "A press 10,10 buttons 5",
                                 "A release 10,10 buttons 1", "A release 10,10 buttons 0",
                                 "A press 10,10 buttons 4"));
  EXPECT_EQ(system.Buttons(), uint32_t(kButtonRight));

  // The second press of a pair on another window is a press there, and takes the focus.
  system.InjectMotion({210, 110});
  // The right button went down over A, but without a capture its release goes to B, where the
  // pointer is now. The press after it comes at the same clock time as the one on A, so only the
  // change of window keeps it from being a double-click.
  system.InjectButton(MouseButton::Right, false);
  system.InjectButton(MouseButton::Right, true);
  EXPECT_THAT(Run(), ElementsAre("A leave", "B motion 10,10", "B release 10,10 buttons 0",
                                 "A unfocus", "B focus", "B press 10,10 buttons 4"));
}

TEST_F(HeadlessWindowTest, WheelNotchesAreOneEventOf120Each) {
  system.InjectMotion({230, 130});
  // Two notches arrive as two events of -120, not one of -240. InjectWheelDelta passes its number
  // on unscaled, so 30 stays 30.
  system.InjectWheel(-2);
  system.InjectWheel(1, WheelAxis::Horizontal);
  system.InjectWheelDelta(30);
  EXPECT_THAT(Run(), ElementsAre("B motion 30,30", "B wheel -120 v 30,30", "B wheel -120 v 30,30",
                                 "B wheel 120 h 30,30", "B wheel 30 v 30,30"));
}

TEST_F(HeadlessWindowTest, KeysAndTextGoToTheFocusedWindowWithModifiers) {
  system.InjectKey('A', true);  // no window has the focus yet
  EXPECT_THAT(Run(), IsEmpty());
  a->SetFocus();
  system.InjectKey('A', false);
  // The right Shift key is reported by the generic code 16, and its side shows only in the
  // modifiers: 33 is the general Shift bit plus the right Shift bit.
  system.InjectKey(kVkRightShift, true);
  system.InjectKey(kVkF1, true);
  system.InjectKey(kVkF1, true);
  // The second character takes two UTF-16 units but arrives as one text event, 128512, which is
  // 0x1F600.
  system.InjectText(u"x\U0001F600");
  EXPECT_THAT(Run(), ElementsAre("A focus", "A key 65 up mods 0", "A key 16 down mods 33",
                                 "A key 112 down mods 33", "A key 112 down repeat mods 33",
                                 "A text 120", "A text 128512"));
  EXPECT_TRUE(system.IsKeyDown(kVkF1));

  // A disabled window hears nothing; another program taking the keyboard lifts every key.
  a->SetEnabled(false);
  system.InjectKey(kVkF1, false);
  system.InjectMotion({110, 110});
  system.InjectClose(*a);
  EXPECT_THAT(Run(), IsEmpty());
  a->SetEnabled(true);
  system.InjectDeactivate();
  // The close asked for while A was disabled is not delivered later: the one "A close" below comes
  // from this call.
  system.InjectClose(*a);
  EXPECT_THAT(Run(), ElementsAre("A unfocus", "A close"));
  // Right Shift was never released in this test, so the modifiers are zero because of the
  // deactivation.
  EXPECT_EQ(system.Modifiers(), 0u);
  EXPECT_FALSE(system.IsKeyDown(kVkF1));
}

TEST_F(HeadlessWindowTest, DestroyedWindowsHearNothingMore) {
  a->SetFocus();
  system.InjectMotion({110, 110});
  Run();
  a->SetCapture();
  system.InjectKey('Q', true);
  system.InjectMotion({111, 111});
  // The key and the motion are still waiting when their window goes. They must be dropped and not
  // delivered, and the press after them finds no window at that place.
  a.reset();
  system.InjectButton(MouseButton::Left, true);
  EXPECT_THAT(Run(), IsEmpty());
  EXPECT_EQ(system.Windows().size(), 1u);
}

TEST_F(HeadlessWindowTest, OwnedWindowsStayAboveTheirOwner) {
  // Declared before the window that uses it, so it is destroyed after that window.
  Recorder recorderC{"C", log};
  auto c = system.CreateWindow({"C", {120, 110, 10, 10}, a.get()}, recorderC);
  c->Show(true);
  a->Raise();
  EXPECT_EQ(c->Owner(), a.get());
  // The list runs from bottom to top. Raising A lifts it above B and takes C along, so C still
  // gets the pointer at (125,115), where it overlaps A.
  EXPECT_THAT(system.Windows(), ElementsAre(b.get(), a.get(), c.get()));
  system.InjectMotion({125, 115});
  EXPECT_THAT(Run(), ElementsAre("C motion 5,5", "C paint 0,0,10x10"));
}

}  // namespace
}  // namespace ui
