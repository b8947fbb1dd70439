// LDialog in real OS windows over the headless window system, driven by the event loop in
// virtual time: the standard buttons and their codes, the closing veto, the window's close
// command, the placement inside the owner (or on the screen without one), the owner's modal
// child, dialogs nested two deep and ended in either order, and the quit during the loops.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/zq/app/WindowFixture.h"
#include "tests/zq/control/LookBuilder.h"
#include "platform/ui/Png.h"
#include "zq/controls/Button.h"
#include "zq/controls/Dialog.h"
#include "zq/controls/Label.h"
#include "zq/controls/StatusBar.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ::test {
namespace {

// Used both to register the classes and to name them in the descriptors, so the two cannot drift
// apart.
constexpr char16_t kDialogClass[] = u"Framework.Dialog";
constexpr char16_t kButtonClass[] = u"Framework.Button";

// Logs NID_DIALOG_CLOSING and NID_DIALOG_CLOSED with the stored code, and vetoes the closing
// when `veto` says so for the stored code.
class ClosingWatcher : public LNotificationClient {
 public:
  NHRESULT OnNotification(const NotificationDistributorRCPtr& /*distributor*/,
                          const ConstNotificationRCPtr& notification) override {
    // The code is read while the notification is being delivered, so the log also shows that the
    // dialog stores its code before it announces the closing.
    const int32_t code = dialog->GetResultCode();
    // Logged before the veto is decided, so refused attempts leave an entry as well.
    log.push_back(Narrow(notification->GetNotificationName()) + " " + std::to_string(code));
    // Only a notification that carries cancel arguments can be vetoed; for others the cast gives
    // null and the veto is not asked.
    const auto* args = dynamic_cast<const LCancelArgs*>(notification->GetParameter().Get());
    if (args != nullptr && veto && veto(code)) args->SetCancel(true);
    return NH_FORWARD_TO_BASE;
  }
  LDialog* dialog = nullptr;  // not counted: the dialog holds this client
  std::function<bool(int32_t)> veto;
  std::vector<std::string> log;
};

// A control that takes the focus and never gives it up (a text box whose text does not
// validate).
class StubbornControl : public LControl {
 public:
  using LControl::LControl;
  // Makes a dialog that has to take the focus away first fail at that step.
  bool CanLoseFocus() override { return false; }
};

// Keeps a dialog together with its window and watcher. Members are destroyed in reverse order, so
// the watcher's and the dialog's references are dropped before the window goes.
struct OpenDialog {
  std::unique_ptr<OSWindow> window;
  RCPtr<LDialog> dialog;
  RCPtr<ClosingWatcher> watcher{new ClosingWatcher()};
  // The name is matched with its letter case: "buttonok" and "buttonOK" are two different children
  // in these tests.
  ControlRCPtr Button(const char16_t* name) const { return dialog->GetChild(WideString(name)); }
  ~OpenDialog() {
    // The watcher holds a plain pointer to the dialog, so it is detached before any member is
    // released.
    if (!watcher.IsNull()) watcher->UnregisterFromAllNotifications();
  }
};

// DoModal blocks until its dialog ends, so the tests post their steps with Later first and then
// call DoModal, whose loop runs them. The steps capture locals by reference, which works because
// they run before DoModal returns.
class DialogTest : public ::testing::Test {
 protected:
  // The classes must be registered before Make creates a control from them. The main window, 300 x
  // 200 at (100, 100), is the owner in most tests, and the expected placements are computed from
  // it.
  DialogTest() {
    LControlFactory& factory = *f.app.GetControlFactory();
    factory.Register(WideString(kDialogClass), &CreateControlOf<LDialog>);
    factory.Register(WideString(kButtonClass), &CreateControlOf<LButton>);
    factory.Register(WideString(u"Test.Stubborn"), &CreateControlOf<StubbornControl>);
    f.main = f.Open(ui::Rect{100, 100, 300, 200});
  }

  // A dialog window at `bounds` owned by `owner`, its buttons in a row along the bottom
  // (60 x 24, 70 apart from x 10), and a stubborn control "field" when asked for.
  std::unique_ptr<OpenDialog> Make(ui::Rect bounds, ui::Window* owner,
                                   std::initializer_list<const char16_t*> buttons,
                                   bool field = false) {
    auto made = std::make_unique<OpenDialog>();
    ui::WindowOptions options;
    options.title = "dialog";
    options.bounds = bounds;
    // A null owner gives a dialog that stands on its own.
    options.owner = owner;
    made->window = std::make_unique<OSWindow>(system, f.loop, options);
    made->window->Initialize(kRenderer2D);
    const RCPtr<LControlDescriptor> d = SkinBuilder::Control(kDialogClass, u"dialog");
    SkinBuilder::AddLook(d, FillLook(0xFFE8E8E8));
    double x = 10;
    for (const char16_t* name : buttons) {
      const RCPtr<LControlDescriptor> b = SkinBuilder::Control(kButtonClass, name, [&](LLayoutDescriptor& l) {
        l.positionX = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, x};
        // The buttons' top is 34 pixels above the bottom edge: y 66 in a dialog 100 high, which
        // leaves 10 pixels below a 24-pixel button.
        l.positionY = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, double(bounds.height - 34)};
        l.sizeX = LLayoutDescriptor::SizeRule{2, WideString(), 0, 60};
        l.sizeY = LLayoutDescriptor::SizeRule{2, WideString(), 0, 24};
      });
      // The fourteen looks are identical, so a button has the same colour whichever of them is
      // drawn.
      for (int i = 0; i < 14; ++i) SkinBuilder::AddLook(b, FillLook(0xFF4070B0));
      SkinBuilder::AddChild(d, b);
      x += 70;
    }
    if (field) {
      SkinBuilder::AddChild(d, SkinBuilder::Control(u"Test.Stubborn", u"field"));
    }
    const RCPtr<LRootWindow>& root = made->window->GetRootWindow();
    made->dialog = RCPtr<LDialog>::Downcast(f.app.GetControlFactory()->CreateControl(
        d, {}, RCPtr<LControlRootWindow>(root.Get())));
    // DoModal fails for a dialog that is not the root control of a window, so this has to come
    // before it.
    root->SetRootControl(ControlRCPtr(made->dialog.Get()));
    made->dialog->UpdateLayout();
    made->window->ShowWindow(true);
    // Must be set before the registrations below, because the watcher reads the code through this
    // pointer at every notification.
    made->watcher->dialog = made->dialog.Get();
    made->watcher->RegisterForNotification(NotificationDistributorRCPtr(made->dialog.Get()),
                                           NID_DIALOG_CLOSING);
    made->watcher->RegisterForNotification(NotificationDistributorRCPtr(made->dialog.Get()),
                                           NID_DIALOG_CLOSED);
    return made;
  }
  // A click as the button reports it.
  static void Click(const ControlRCPtr& button) { button->DistributeOwnNotification(NID_LEFT_CLICK); }
  // Runs `step` at the next turn of whatever loop runs then.
  void Later(std::function<void()> step) { f.loop.Post(std::move(step)); }
  RCPtr<LRootWindow> MainRoot() { return f.main->GetRootWindow(); }
  // Nested dialogs both ended: their windows destroyed, the main window again without a modal
  // child, enabled, and the only window left.
  void ExpectBothDialogsGone(const OpenDialog& outer, const OpenDialog& inner) {
    EXPECT_TRUE(outer.window->IsDestroyed());
    EXPECT_TRUE(inner.window->IsDestroyed());
    EXPECT_TRUE(MainRoot()->GetModalChild().IsNull());
    EXPECT_TRUE(f.main->GetWindow()->IsEnabled());
    EXPECT_EQ(f.app.GetRootWindowList().size(), 1u);
  }

  // The order matters: the window system is built on the clock and the fixture on both, and they
  // are destroyed in reverse.
  ui::ManualClock clock;
  ui::HeadlessWindowSystem system{clock};
  WindowFixture f{system, clock};
};

TEST_F(DialogTest, EachStandardButtonEndsTheDialogWithItsCode) {
  const struct {
    const char16_t* name;
    int32_t code;
  } cases[] = {{u"buttonOK", 1},    {u"buttonClose", 1},  {u"buttonCancel", 2}, {u"buttonAbort", 3},
               {u"buttonRetry", 4}, {u"buttonIgnore", 5}, {u"buttonYes", 6},    {u"buttonNo", 7}};
  // The main window serves as owner in all rounds, so a round that left it disabled would show in
  // the check at its end.
  for (const auto& c : cases) {
    const auto d = Make(ui::Rect{120, 120, 200, 100}, f.main->GetWindow(), {c.name, u"buttonok"});
    // If the wrongly spelled button counted, its click would add entries to the log, which must
    // hold exactly one closing and one closed.
    Later([&] {
      Click(d->Button(u"buttonok"));  // letter case differs: not a standard button
      Click(d->Button(c.name));
    });
    EXPECT_EQ(d->dialog->DoModal(), c.code) << Narrow(WideString(c.name));
    EXPECT_EQ(d->watcher->log, (std::vector<std::string>{
                                   "NID_DIALOG_CLOSING " + std::to_string(c.code),
                                   "NID_DIALOG_CLOSED " + std::to_string(c.code)}));
    EXPECT_TRUE(d->window->IsDestroyed());
    EXPECT_TRUE(f.main->GetWindow()->IsEnabled());
  }
}

TEST_F(DialogTest, AClickOnCloseInTheWindowReturnsOne) {
  const auto d = Make(ui::Rect{120, 120, 200, 100}, f.main->GetWindow(), {u"buttonCancel", u"buttonClose"});
  Later([&] {
    // The second button starts at x 10 + 70 = 80 and y 100 - 34 = 66, and (30, 12) is its middle,
    // so the pointer goes to (230, 198) on the screen. The dialog already lies inside its owner,
    // so DoModal does not move it away from there.
    system.InjectMotion({120 + 80 + 30, 120 + 66 + 12});  // over "buttonClose"
    // A press and a release at the same point pass through the window's mouse handling, which the
    // Click helper skips.
    system.InjectButton(ui::MouseButton::Left, true);
    system.InjectButton(ui::MouseButton::Left, false);
  });
  EXPECT_EQ(d->dialog->DoModal(), 1);
}

TEST_F(DialogTest, AClosingHandlerVetoesOkButLetsCancelThrough) {
  const auto d = Make(ui::Rect{120, 120, 200, 100}, f.main->GetWindow(), {u"buttonOK", u"buttonCancel"});
  // Only the code 1 is refused, so Cancel with its code 2 still ends the dialog.
  d->watcher->veto = [](int32_t code) { return code == 1; };
  Later([&] {
    Click(d->Button(u"buttonOK"));
    // The button and a direct call take the same path: both are vetoed, and together they give the
    // two "CLOSING 1" entries expected below.
    EXPECT_FALSE(d->dialog->Close(1));
    EXPECT_EQ(d->dialog->GetResultCode(), 1);  // the vetoed code stays stored
    // Posting again lets the loop go round once, so a dialog that ended in spite of the veto would
    // be noticed here.
    Later([&] {
      EXPECT_FALSE(d->window->IsDestroyed());  // still running after an idle pass
      Click(d->Button(u"buttonCancel"));
    });
  });
  EXPECT_EQ(d->dialog->DoModal(), 2);
  // There is no "CLOSED 1": a vetoed closing stops after its first notification.
  EXPECT_EQ(d->watcher->log,
            (std::vector<std::string>{"NID_DIALOG_CLOSING 1", "NID_DIALOG_CLOSING 1",
                                      "NID_DIALOG_CLOSING 2", "NID_DIALOG_CLOSED 2"}));
}

TEST_F(DialogTest, TheWindowsCloseCommandClosesWithTwoAndCanBeVetoed) {
  // No standard button at all.
  const auto d = Make(ui::Rect{120, 120, 200, 100}, f.main->GetWindow(), {});
  // Captured by reference, so the inner step can lift the veto between the two close commands.
  bool veto = true;
  d->watcher->veto = [&](int32_t) { return veto; };
  Later([&] {
    // With no buttonCancel in the dialog, the code 2 has to come from the close command itself.
    system.InjectClose(*d->window->GetWindow());
    Later([&] {
      EXPECT_FALSE(d->window->IsDestroyed());
      veto = false;
      system.InjectClose(*d->window->GetWindow());
    });
  });
  EXPECT_EQ(d->dialog->DoModal(), 2);
  EXPECT_EQ(d->watcher->log, (std::vector<std::string>{"NID_DIALOG_CLOSING 2", "NID_DIALOG_CLOSING 2",
                                                       "NID_DIALOG_CLOSED 2"}));
}

TEST_F(DialogTest, ACloseFromAClosingHandlerAndADoModalFromInsideItAreRefused) {
  const auto d = Make(ui::Rect{120, 120, 200, 100}, f.main->GetWindow(), {u"buttonCancel"});
  d->watcher->veto = [&](int32_t) {
    // Runs inside the notification for code 2. The refused call adds no log entry and does not
    // replace the stored code, as the checks at the end show.
    EXPECT_FALSE(d->dialog->Close(4));  // the closing under way goes on
    return false;
  };
  int32_t nested = 0;
  Later([&] {
    // Posted before the nested DoModal, so that the click is still waiting when that call returns.
    // Had the call started a loop of its own, the click would have run in it and ended the dialog.
    Later([&] { Click(d->Button(u"buttonCancel")); });
    nested = d->dialog->DoModal();  // already running: refused at once
    EXPECT_FALSE(d->window->IsDestroyed());
  });
  EXPECT_EQ(d->dialog->DoModal(), 2);
  // The refusal comes back as E_FAIL, which differs from the codes of the standard buttons.
  EXPECT_EQ(nested, E_FAIL);
  EXPECT_EQ(d->dialog->GetResultCode(), 2);
  EXPECT_EQ(d->watcher->log, (std::vector<std::string>{"NID_DIALOG_CLOSING 2", "NID_DIALOG_CLOSED 2"}));
  EXPECT_TRUE(f.main->GetWindow()->IsEnabled());
}

TEST_F(DialogTest, TheOwnerDestroyedWhileItsDialogRunsIsLeftAlone) {
  const auto d = Make(ui::Rect{120, 120, 200, 100}, f.main->GetWindow(), {u"buttonCancel"});
  Later([&] {
    // Destroys the owner from within the dialog's own loop, so the cleanup at the end of DoModal
    // finds no owner to enable again.
    f.main->Destroy();
    EXPECT_TRUE(d->window->GetRootWindow()->FindOwnerRootWindow().IsNull());
    // Ends the dialog at a later turn, after the loop has run on without the owner.
    Later([&] { Click(d->Button(u"buttonCancel")); });
  });
  EXPECT_EQ(d->dialog->DoModal(), 2);  // and nothing touches the owner's freed window
  EXPECT_TRUE(d->window->IsDestroyed());
}

TEST_F(DialogTest, OkStaysOpenWhileTheFocusedControlKeepsTheFocus) {
  const auto d = Make(ui::Rect{120, 120, 200, 100}, f.main->GetWindow(), {u"buttonOK", u"buttonNo"}, true);
  Later([&] {
    // The focus must really sit on the stubborn control, or the OK below would close the dialog. A
    // result of 0 or more means success.
    ASSERT_GE(d->dialog->GetChild(WideString(u"field"))->SetFocus(1), 0);
    Click(d->Button(u"buttonOK"));
    // OK asks the focused control to let go before it announces anything, so the refusal leaves
    // the log empty. No does not ask and ends with 7.
    EXPECT_TRUE(d->watcher->log.empty());  // not even NID_DIALOG_CLOSING
    Click(d->Button(u"buttonNo"));
  });
  EXPECT_EQ(d->dialog->DoModal(), 7);
}

TEST_F(DialogTest, TwoClosesBeforeTheIdlePassEndWithTheLaterCode) {
  // Close only marks the dialog as ended, and the loop stops at the idle pass. A second call
  // before that is accepted too and replaces the code.
  const auto d = Make(ui::Rect{120, 120, 200, 100}, f.main->GetWindow(), {});
  Later([&] {
    EXPECT_TRUE(d->dialog->Close(4));
    EXPECT_TRUE(d->dialog->Close(6));
  });
  EXPECT_EQ(d->dialog->DoModal(), 6);
  // Both calls go through the whole sequence: two closing and two closed notifications.
  EXPECT_EQ(d->watcher->log.size(), 4u);
}

TEST_F(DialogTest, ClampingKeepsTheDialogInsideItsOwner) {
  struct Case {
    RectL dialog, owner, expected;
  };
  // Rectangles are x, y, width, height. In the third case the right edge gives 100 + 300 - 50 =
  // 350 and the bottom 100 + 200 - 40 = 260. In the last one 100 + 300 - 400 = 0 and 100 + 200 -
  // 250 = 50, which lies left of and above the owner.
  const Case cases[] = {
      {{150, 150, 50, 40}, {100, 100, 300, 200}, {150, 150, 50, 40}},   // inside: unchanged
      {{10, 20, 50, 40}, {100, 100, 300, 200}, {100, 100, 50, 40}},     // left and top
      {{380, 290, 50, 40}, {100, 100, 300, 200}, {350, 260, 50, 40}},   // right and bottom
      {{50, 400, 400, 250}, {100, 100, 300, 200}, {0, 50, 400, 250}},   // larger: far edges win
  };
  for (const Case& c : cases) {
    const RectL r = LDialog::ClampIntoOwner(c.dialog, c.owner);
    EXPECT_EQ((std::vector<int32_t>{r.x, r.y, r.width, r.height}),
              (std::vector<int32_t>{c.expected.x, c.expected.y, c.expected.width, c.expected.height}));
  }
}

TEST_F(DialogTest, DoModalPlacesTheDialogInItsOwnerAndIsItsModalChildMeanwhile) {
  // Wider than the owner (300 wide at 100, 100): its right edge meets the owner's.
  const auto d = Make(ui::Rect{50, 400, 400, 100}, f.main->GetWindow(), {u"buttonOK"});
  // Placement, modal child and the disabled owner are checked from inside the loop, because the
  // last two last only as long as DoModal runs.
  Later([&] {
    const RectL r = d->window->GetRootWindow()->GetWindowRect();
    // x is 100 + 300 - 400 = 0, and y is 100 + 200 - 100 = 200, so the bottom edges meet as well.
    EXPECT_EQ((std::vector<int32_t>{r.x, r.y, r.width, r.height}), (std::vector<int32_t>{0, 200, 400, 100}));
    EXPECT_EQ(MainRoot()->GetModalChild().Get(), d->window->GetRootWindow().Get());
    EXPECT_FALSE(f.main->GetWindow()->IsEnabled());
    Click(d->Button(u"buttonOK"));
  });
  EXPECT_EQ(d->dialog->DoModal(), 1);
  EXPECT_TRUE(MainRoot()->GetModalChild().IsNull());
  EXPECT_TRUE(f.main->GetWindow()->IsEnabled());
}

TEST_F(DialogTest, ADialogWithoutOwnerIsCentredOnTheScreenAndStillModal) {
  const auto d = Make(ui::Rect{5, 5, 200, 100}, nullptr, {u"buttonYes"});
  Later([&] {
    const RectL r = d->window->GetRootWindow()->GetWindowRect();
    // The application's screen is 1920 x 1080.
    EXPECT_EQ((std::vector<int32_t>{r.x, r.y}), (std::vector<int32_t>{860, 490}));
    Click(d->Button(u"buttonYes"));
  });
  EXPECT_EQ(d->dialog->DoModal(), 6);
  EXPECT_TRUE(MainRoot()->GetModalChild().IsNull());
}

TEST_F(DialogTest, DoModalNeedsToBeTheRootControlOfAWindow) {
  const auto d = Make(ui::Rect{120, 120, 200, 100}, f.main->GetWindow(), {});
  // Created directly and never put into a window, so DoModal has no root window to run with.
  RCPtr<LDialog> loose(new LDialog({}, WideString(u"loose")));
  EXPECT_EQ(loose->DoModal(), E_FAIL);
  EXPECT_TRUE(loose->Close(3));  // closes without a window: nothing to end
  loose->Close();
}


TEST_F(DialogTest, NestedDialogsEndedInnerFirst) {
  const auto a = Make(ui::Rect{120, 120, 200, 120}, f.main->GetWindow(), {u"buttonOK"});
  // Declared outside the step that fills it, so the inner dialog still exists for the checks after
  // both loops have ended.
  std::unique_ptr<OpenDialog> b;
  int32_t inner = 0;
  // Runs in the outer dialog's loop. The DoModal inside it starts a second loop on top, so this
  // step itself does not go on until the inner dialog has ended.
  Later([&] {
    b = Make(ui::Rect{140, 140, 150, 80}, a->window->GetWindow(), {u"buttonNo"});
    Later([&] {
      // The modal children form a chain: the main window points to the outer dialog, and that one
      // to the inner. Each link is set by the DoModal of the dialog it points to.
      EXPECT_EQ(MainRoot()->GetModalChild().Get(), a->window->GetRootWindow().Get());
      EXPECT_EQ(a->window->GetRootWindow()->GetModalChild().Get(), b->window->GetRootWindow().Get());
      EXPECT_FALSE(a->window->GetWindow()->IsEnabled());
      Click(b->Button(u"buttonNo"));
    });
    inner = b->dialog->DoModal();
    // Ending the inner dialog undoes only its own link: the outer one is usable again and still
    // running.
    EXPECT_TRUE(a->window->GetWindow()->IsEnabled());
    EXPECT_TRUE(a->window->GetRootWindow()->GetModalChild().IsNull());
    EXPECT_FALSE(a->window->IsDestroyed());
    Later([&] { Click(a->Button(u"buttonOK")); });
  });
  EXPECT_EQ(a->dialog->DoModal(), 1);
  EXPECT_EQ(inner, 7);
  ExpectBothDialogsGone(*a, *b);
}

TEST_F(DialogTest, NestedDialogsEndedOuterFirst) {
  const auto a = Make(ui::Rect{120, 120, 200, 120}, f.main->GetWindow(), {u"buttonOK"});
  std::unique_ptr<OpenDialog> b;
  int32_t inner = 0;
  Later([&] {
    b = Make(ui::Rect{140, 140, 150, 80}, a->window->GetWindow(), {u"buttonNo"});
    Later([&] {
      // The outer dialog is told to end first: its loop ends once the inner one has.
      EXPECT_TRUE(a->dialog->Close(3));
      // One more turn of the inner loop shows that the accepted Close has not destroyed either
      // window yet.
      Later([&] {
        EXPECT_FALSE(a->window->IsDestroyed());
        EXPECT_FALSE(b->window->IsDestroyed());
        Click(b->Button(u"buttonNo"));
      });
    });
    inner = b->dialog->DoModal();
    // The outer DoModal is still waiting for this step to return, so its window outlives the inner
    // loop although its code 3 is already set.
    EXPECT_FALSE(a->window->IsDestroyed());
  });
  EXPECT_EQ(a->dialog->DoModal(), 3);
  EXPECT_EQ(inner, 7);
  ExpectBothDialogsGone(*a, *b);
}

TEST_F(DialogTest, AQuitEndsBothNestedDialogsWithMinusOne) {
  const auto a = Make(ui::Rect{120, 120, 200, 120}, f.main->GetWindow(), {});
  std::unique_ptr<OpenDialog> b;
  int32_t inner = 0;
  Later([&] {
    b = Make(ui::Rect{140, 140, 150, 80}, a->window->GetWindow(), {});
    // Posted before the inner DoModal, so the quit arrives with both loops running.
    Later([&] { f.loop.Quit(0); });
    inner = b->dialog->DoModal();
  });
  // The result is -1 and not the 0 given to Quit, so a caller can tell a quit from a button.
  EXPECT_EQ(a->dialog->DoModal(), -1);
  EXPECT_EQ(inner, -1);
  // The modal state is undone on this path too, though no dialog was closed by a code.
  EXPECT_TRUE(MainRoot()->GetModalChild().IsNull());
  EXPECT_TRUE(f.main->GetWindow()->IsEnabled());
  EXPECT_TRUE(a->window->GetWindow()->IsEnabled());
}

// A look filling the control in `argb` with its text centred in `text` colour.
RCPtr<LLookDescriptor> TextLook(uint32_t argb, uint32_t text, bool centred) {
  // Centred text gets the full width and the alignment 0.5; otherwise it starts 6 pixels in and is
  // aligned to the left. Vertically it is in the middle in both cases.
  LLookTextDescriptor::Edges e;
  e.leftAbsolute = centred ? 0 : 6;
  e.rightRelative = 1;
  e.bottomRelative = 1;
  e.horizontalAlignment = centred ? 0.5f : 0.0f;
  e.verticalAlignment = 0.5f;
  const RCPtr<LLookTextDescriptor> descriptor(new LLookTextDescriptor(e, ColourPart(text), nullptr));
  return LookEntry(Docked(ColourPart(argb), 0, 0, 0, 0, 0), {}, descriptor);
}

RCPtr<LControlDescriptor> Placed(const char16_t* className, const char16_t* name, double x, double y,
                                 double w, double h) {
  // Places a control at a fixed offset from its parent's top left corner with a fixed size, both
  // in pixels.
  return SkinBuilder::Control(className, name, [&](LLayoutDescriptor& l) {
    l.positionX = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, x};
    l.positionY = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, y};
    l.sizeX = LLayoutDescriptor::SizeRule{2, WideString(), 0, w};
    l.sizeY = LLayoutDescriptor::SizeRule{2, WideString(), 0, h};
  });
}

// Builds its window by hand, because Make offers no labels or status bar. The text posted to the
// bar has to pass through an idle pass and a repaint before the picture is taken, hence the nested
// steps.
TEST_F(DialogTest, ScreenshotOfADialogWithItsButtonsAndAStatusBar) {
  f.app.GetControlFactory()->Register(WideString(u"Framework.Label"), &CreateControlOf<LLabel>);
  f.app.GetControlFactory()->Register(WideString(u"Framework.StatusBar"), &CreateControlOf<LStatusBar>);
  ui::WindowOptions options;
  options.title = "dialog";
  // The right edge at 440 is beyond the owner's 400, so DoModal moves the window to x 100 + 300 -
  // 320 = 80. The pixel checks are relative to the window and do not depend on that.
  options.bounds = ui::Rect{120, 110, 320, 150};
  options.owner = f.main->GetWindow();
  OSWindow window(system, f.loop, options);
  window.Initialize(kRenderer2D);
  const RCPtr<LControlDescriptor> d = SkinBuilder::Control(kDialogClass, u"dialog");
  SkinBuilder::AddLook(d, FillLook(0xFFECECEC));
  SkinBuilder::SetFont(d, u"DejaVu Sans", 12.0f, false, false);
  const RCPtr<LControlDescriptor> question = Placed(u"Framework.Label", u"question", 10, 14, 300, 24);
  SkinBuilder::AddLook(question, TextLook(0xFFECECEC, 0xFF202020, false));
  SkinBuilder::SetString(question, u"LABEL", u"Apply the new buffer size?");
  SkinBuilder::SetFont(question, u"DejaVu Sans", 12.0f, false, false);
  SkinBuilder::AddChild(d, question);
  const struct {
    const char16_t* name;
    const char16_t* text;
    double x;
  } buttons[] = {{u"buttonYes", u"Yes", 70}, {u"buttonNo", u"No", 150}, {u"buttonCancel", u"Cancel", 230}};
  // The buttons are 72 wide and start 80 apart, which leaves gaps of 8; the last one ends at 302
  // of 320.
  for (const auto& b : buttons) {
    const RCPtr<LControlDescriptor> button = Placed(kButtonClass, b.name, b.x, 64, 72, 26);
    for (int i = 0; i < 14; ++i) SkinBuilder::AddLook(button, TextLook(0xFF3A6EA5, 0xFFFFFFFF, true));
    SkinBuilder::SetString(button, u"LABEL", b.text);
    SkinBuilder::SetFont(button, u"DejaVu Sans", 12.0f, false, false);
  SkinBuilder::AddChild(d, button);
  }
  // 124 + 26 = 150, so the bar ends exactly at the bottom of the dialog.
  const RCPtr<LControlDescriptor> status = Placed(u"Framework.StatusBar", u"status", 0, 124, 320, 26);
  SkinBuilder::AddLook(status, FillLook(0xFF505860));
  const RCPtr<LControlDescriptor> label = Placed(u"Framework.Label", u"label1", 0, 0, 320, 26);
  SkinBuilder::AddLook(label, TextLook(0xFF505860, 0xFFF0F0F0, false));
  SkinBuilder::SetString(label, u"LABEL", u"Ready");
  SkinBuilder::SetFont(label, u"DejaVu Sans", 12.0f, false, false);
  SkinBuilder::AddChild(status, label);
  SkinBuilder::AddChild(d, status);
  const RCPtr<LRootWindow>& root = window.GetRootWindow();
  const RCPtr<LDialog> dialog = RCPtr<LDialog>::Downcast(
      f.app.GetControlFactory()->CreateControl(d, {}, RCPtr<LControlRootWindow>(root.Get())));
  root->SetRootControl(ControlRCPtr(dialog.Get()));
  dialog->UpdateLayout();
  window.ShowWindow(true);
  const RCPtr<LStatusBar> bar = RCPtr<LStatusBar>::Downcast(dialog->GetChild(WideString(u"status")));
  ASSERT_FALSE(bar.IsNull());
  // Posting only stores the text and asks for an idle pass; the label still shows "Ready" until
  // that pass runs.
  EXPECT_EQ(bar->PostText(WideString(u"Buffer size: 256 samples (5.8 ms)")), 0);
  EXPECT_EQ(bar->GetIdleRequestCount(), 1);
  Later([&] {
    f.app.OnIdle(true);  // the idle pass that shows the posted text
    // Repaints the whole window with the new text. The picture is taken one turn later, so that
    // the painting can happen in between.
    root->InvalidateAll();
    Later([&] {
      const ui::PixelBuffer shot = window.GetWindow()->Screenshot();
      std::string error;
      ui::WritePngFile(shot, std::string(APP_SCREENSHOT_DIR) + "/dialog_with_status_bar.png", error);
      EXPECT_EQ(shot.At(5, 5), 0xFFECECECu);         // the dialog's face
      // The Yes button starts at (70, 64), so this point is 2 pixels inside its corner, away from
      // the centred text.
      EXPECT_EQ(shot.At(72, 66), 0xFF3A6EA5u);        // a button
      // Inside the bar, which covers y 124 to 150, and left of the label text, which starts at x
      // 6.
      EXPECT_EQ(shot.At(2, 146), 0xFF505860u);        // the status bar
      EXPECT_EQ(Narrow(bar->GetLabel()->GetLabelText()), "Buffer size: 256 samples (5.8 ms)");
      // Ends the loop with the code 7 that the DoModal below returns.
      Click(dialog->GetChild(WideString(u"buttonNo")));
    });
  });
  EXPECT_EQ(dialog->DoModal(), 7);
}

}  // namespace
}  // namespace ZQ::test
