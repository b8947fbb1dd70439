// The OS window over the headless window system, driven through injected input and the event
// loop in virtual time: presses, releases outside, double-clicks, the wheel, closing the main
// window against a dialog, the modal loop, and painting the small tree.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "tests/zq/app/WindowFixture.h"
#include "zq/control/FontText.h"
#include "zq/notification/Notification.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ::test {
namespace {

class OSWindowTest : public ::testing::Test {
 protected:
  OSWindowTest() { f.main = f.Open(ui::Rect{100, 100, 200, 150}); }

  void Run() { f.loop.RunPending(); }
  std::vector<std::string> TakeLog() {
    std::vector<std::string> log = std::move(InputLog());
    InputLog().clear();
    return log;
  }

  ui::ManualClock clock;
  ui::HeadlessWindowSystem system{clock};
  WindowFixture f{system, clock};
};

TEST_F(OSWindowTest, ReleaseOutsideReachesTheCaptureOwnerAndFreesTheSystemCapture) {
  system.InjectMotion({130, 130});  // over the button
  system.InjectButton(ui::MouseButton::Left, true);
  Run();
  EXPECT_TRUE(f.main->GetWindow()->HasCapture());
  EXPECT_TRUE(f.main->IsActive());
  system.InjectMotion({600, 600});  // away, outside the window
  system.InjectButton(ui::MouseButton::Left, false);
  Run();
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"button down", "button up"}));
  EXPECT_FALSE(f.main->GetWindow()->HasCapture());
  EXPECT_EQ(f.main->GetPresses().GetPressCount(), 0);
  // A release with no capture owner reaches nobody.
  f.main->GetRootWindow()->OnMouseButton(1, 1, 0, {30, 30}, 0);
  EXPECT_TRUE(TakeLog().empty());
}

// A list hands a press over to another row by moving the pointer: the application moves the
// window system's pointer through the active window, and the window reports the new place
// at once, also while a press is captured.
TEST_F(OSWindowTest, TheApplicationMovesThePointerThroughTheActiveWindow) {
  system.InjectMotion({130, 130});
  system.InjectButton(ui::MouseButton::Left, true);
  Run();
  ASSERT_TRUE(f.main->IsActive());
  f.app.SetCursorPosition({150, 160});
  EXPECT_EQ(f.app.GetCursorPosition(), (PointT<int32_t>{150, 160}));
  Run();  // the window system reports the warp as a motion
  EXPECT_EQ(system.PointerPosition().x, 150);
  EXPECT_EQ(system.PointerPosition().y, 160);
  EXPECT_EQ(f.app.GetCursorPosition(), (PointT<int32_t>{150, 160}));
  system.InjectButton(ui::MouseButton::Left, false);
  Run();
  TakeLog();
}

TEST_F(OSWindowTest, DoubleClickIsASecondPressCarryingDoubleClick) {
  system.InjectMotion({130, 130});
  for (int i = 0; i < 2; ++i) {
    system.InjectButton(ui::MouseButton::Left, true);
    system.InjectButton(ui::MouseButton::Left, false);
  }
  Run();
  EXPECT_EQ(TakeLog(),
            (std::vector<std::string>{"button down", "button up", "button down2", "button up2"}));
}

TEST_F(OSWindowTest, WheelStepsAccumulateToOneEvent) {
  system.InjectMotion({130, 130});
  system.InjectButton(ui::MouseButton::Left, true);  // activate the window
  system.InjectButton(ui::MouseButton::Left, false);
  Run();
  TakeLog();
  for (int i = 0; i < 3; ++i) system.InjectWheelDelta(40);
  Run();
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"button wheel1"}));
  system.InjectWheelDelta(-130);
  Run();
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"button wheel0"}));
  EXPECT_EQ(f.main->GetWheel().GetRemainder(0), -10);
}

TEST_F(OSWindowTest, WheelRefusedUnderThePointerGoesToTheFocusControl) {
  system.InjectMotion({130, 130});  // click the button: it takes the focus
  system.InjectButton(ui::MouseButton::Left, true);
  system.InjectButton(ui::MouseButton::Left, false);
  Run();
  TakeLog();
  system.InjectMotion({200, 135});  // over the label, which refuses the wheel
  system.InjectWheel(1);
  Run();
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"label wheel1", "button wheel1"}));
}

TEST_F(OSWindowTest, WhileCapturedOnlyTheCaptureOwnerIsHovered) {
  LogHover() = true;
  system.InjectMotion({130, 130});
  Run();
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"button enter"}));
  system.InjectButton(ui::MouseButton::Left, true);
  Run();
  TakeLog();
  system.InjectMotion({200, 135});  // over the label, the button holding the capture
  Run();
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"button leave"}));
  system.InjectMotion({135, 135});
  Run();
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"button enter"}));
  system.InjectButton(ui::MouseButton::Left, false);
  system.InjectMotion({200, 135});  // released: the label can be hovered again
  Run();
  const std::vector<std::string> log = TakeLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "button leave");
  EXPECT_EQ(log.back(), "label enter");
}

TEST_F(OSWindowTest, HoverShowsTheToolTipOfControlsThatHaveOne) {
  LogToolTips() = true;
  system.InjectMotion({200, 135});  // the label
  Run();
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"label tip on"}));
  system.InjectMotion({130, 130});  // the button: no tip of its own
  Run();
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"label tip off"}));
}

TEST_F(OSWindowTest, ClosingTheMainWindowAsksToExitClosingADialogEndsIt) {
  struct Listener : LNotificationClient {
    NHRESULT OnNotification(const NotificationDistributorRCPtr&,
                            const ConstNotificationRCPtr&) override {
      ++exits;
      return 0;
    }
    int exits = 0;
  };
  RCPtr<Listener> listener(new Listener());
  listener->RegisterForNotification(
      NotificationDistributorRCPtr(GetAppNotificationCenter().Get()), NID_APP_EXIT_REQ);
  f.dialog = f.Open(ui::Rect{400, 100, 200, 150}, f.main->GetWindow());
  ASSERT_EQ(f.app.GetRootWindowList().size(), 2u);

  system.InjectClose(*f.main->GetWindow());
  Run();  // the idle pass delivers the posted request
  EXPECT_EQ(listener->exits, 1);
  EXPECT_FALSE(f.main->IsDestroyed());  // open until the application exits

  system.InjectClose(*f.dialog->GetWindow());
  Run();  // the end request is carried out by the dialog's idle step
  EXPECT_TRUE(f.dialog->IsDestroyed());
  EXPECT_EQ(f.app.GetRootWindowList().size(), 1u);
  listener->UnregisterFromAllNotifications();
}

TEST_F(OSWindowTest, ModalLoopEndsWithItsResultAndEnablesTheOwnerAgain) {
  f.dialog = f.Open(ui::Rect{400, 100, 200, 150}, f.main->GetWindow());
  f.loop.Post([this] {
    EXPECT_FALSE(f.main->GetWindow()->IsEnabled());
    f.dialog->GetRootWindow()->RequestEndModal(5);
  });
  EXPECT_EQ(f.dialog->RunModalLoop(), 5);
  EXPECT_TRUE(f.dialog->IsDestroyed());
  EXPECT_TRUE(f.main->GetWindow()->IsEnabled());
}

TEST_F(OSWindowTest, QuitDuringTheModalLoopStillEnablesTheOwner) {
  f.dialog = f.Open(ui::Rect{400, 100, 200, 150}, f.main->GetWindow());
  f.loop.Post([this] { f.loop.Quit(0); });
  EXPECT_EQ(f.dialog->RunModalLoop(), -1);
  EXPECT_TRUE(f.main->GetWindow()->IsEnabled());
  EXPECT_FALSE(f.dialog->IsModal());
}

TEST_F(OSWindowTest, PaintDrawsTheTreeAndRepaintsOnlyWhatWasInvalidated) {
  const ui::PixelBuffer shot = f.main->GetWindow()->Screenshot();
  ASSERT_EQ(shot.Width(), 200);
  EXPECT_EQ(shot.At(5, 5), 0xFF303030u);    // root
  EXPECT_EQ(shot.At(40, 40), 0xFF2060C0u);  // button
  EXPECT_EQ(shot.At(100, 35), 0xFFE0A020u); // label
  const uint64_t before = system.PresentedPixels(*f.main->GetWindow());
  f.Find(*f.main, u"label")->Invalidate(RectD{0, 0, 60, 20}, true);
  Run();
  const uint64_t presented = system.PresentedPixels(*f.main->GetWindow()) - before;
  EXPECT_GT(presented, 0u);
  EXPECT_LE(presented, uint64_t(62 * 22));  // the label with its margin, not the window
}


TEST_F(OSWindowTest, LabelTextIsMeasuredWithTheFirstRootWindowsRenderer) {
  // Without the measurement renderer every label text measures as empty.
  const RCPtr<LFontText> text(new LFontText(WideString(u"Volume"),
                                            LFont::FindOrCreate(u"DejaVu Sans", 12.0f, 0),
                                            0xFF000000u));
  EXPECT_GT(text->GetTextSize().x, 0);
  EXPECT_EQ(GetMeasurementRenderer(), f.main->GetRootWindow()->GetRenderer().Get());
  // The next window of the list takes over when the first one ends.
  f.dialog = f.Open(ui::Rect{400, 100, 200, 150}, f.main->GetWindow());
  f.main->Destroy();
  EXPECT_EQ(GetMeasurementRenderer(), f.dialog->GetRootWindow()->GetRenderer().Get());
  f.dialog->Destroy();
  EXPECT_EQ(GetMeasurementRenderer(), nullptr);
}

// Paints whose drawing throws or ends the window being painted.
std::function<void()>& DrawHook() {
  static std::function<void()> hook;
  return hook;
}

class HookedControl : public RecordingControl {
 public:
  using RecordingControl::RecordingControl;
  ZQRESULT DrawContent(LRenderer& renderer) override {
    if (DrawHook()) {
      const std::function<void()> hook = DrawHook();
      hook();
    }
    return RecordingControl::DrawContent(renderer);
  }
};

class OSWindowPaintTest : public ::testing::Test {
 protected:
  OSWindowPaintTest() { f.main = f.Open(ui::Rect{100, 100, 200, 150}); }
  ~OSWindowPaintTest() override { DrawHook() = nullptr; }

  ui::ManualClock clock;
  ui::HeadlessWindowSystem system{clock};
  WindowFixture f{system, clock, &CreateControlOf<HookedControl>};
};

TEST_F(OSWindowPaintTest, AThrowingDrawStillEndsThePaintSoTheNextPaintDraws) {
  DrawHook() = [] { throw std::runtime_error("draw failed"); };
  f.main->GetRootWindow()->InvalidateAll();
  EXPECT_THROW(f.loop.RunPending(), std::runtime_error);
  DrawHook() = nullptr;
  f.main->GetRootWindow()->InvalidateAll();
  EXPECT_NO_THROW(f.loop.RunPending());
  EXPECT_EQ(f.main->GetWindow()->Screenshot().At(40, 40), 0xFF2060C0u);
}

TEST_F(OSWindowPaintTest, AWindowEndedFromItsOwnPaintIsGoneAfterIt) {
  DrawHook() = [this] {
    DrawHook() = nullptr;
    f.main->EndModal(3);  // not modal: the window ends at once
  };
  f.main->GetRootWindow()->InvalidateAll();
  EXPECT_NO_THROW(f.loop.RunPending());
  EXPECT_TRUE(f.main->IsDestroyed());
  EXPECT_EQ(f.main->GetModalResult(), 3);
  EXPECT_TRUE(f.app.GetRootWindowList().empty());
}

// A root control that fills itself with a half-transparent colour (a window with per-pixel
// alpha); its children draw as recorded.
class TranslucentRoot : public RecordingControl {
 public:
  using RecordingControl::RecordingControl;
  ZQRESULT DrawContent(LRenderer& renderer) override {
    if (Narrow(GetName()) != "root") return RecordingControl::DrawContent(renderer);
    const RectD& b = GetBounds();
    renderer.FillRect(RectT<int32_t>{0, 0, int32_t(b.width), int32_t(b.height)},
                      ColorF(0x80FF0000u), true);
    return 0;
  }
};

TEST(OSWindowTranslucentPaintTest, RepaintsOfATranslucentRootDoNotPileUp) {
  ui::ManualClock clock;
  ui::HeadlessWindowSystem system{clock};
  WindowFixture f{system, clock, &CreateControlOf<TranslucentRoot>};
  f.main = f.Open(ui::Rect{100, 100, 200, 150});
  const ui::PixelBuffer first = f.main->GetWindow()->Screenshot();
  EXPECT_EQ(first.At(5, 5), 0x80FF0000u);
  // The dirty area is drawn again over the kept image: blended onto the last frame, the
  // half-transparent fill grew more opaque with every repaint.
  for (int i = 0; i < 3; ++i) {
    f.main->GetRootWindow()->InvalidateRect(RectL{0, 0, 30, 30});
    f.loop.RunPending();
  }
  const ui::PixelBuffer later = f.main->GetWindow()->Screenshot();
  EXPECT_EQ(later.At(5, 5), first.At(5, 5));
  EXPECT_EQ(later.At(25, 25), first.At(25, 25));  // over the button
}

}  // namespace
}  // namespace ZQ::test
