// Focus and keys through the root window's entry points: Tab, Shift+Tab and Ctrl+Tab across
// nested containers, focus moves, TabStop flips, clicks on controls that take no focus,
// local hot keys through the siblings and the window's and application's hot keys.
#include "tests/zq/control/InputTestFixture.h"

namespace ZQ::test {
namespace {

constexpr uint8_t kF5 = 0x74, kF6 = 0x75, kF7 = 0x76;

// Logs the notifications handed to it directly (command entries: hot keys and menu commands).
class CommandControl : public RecordingControl {
 public:
  using RecordingControl::RecordingControl;
  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override {
    if (distributor.IsNull()) Write("command " + Narrow(notification->GetNotificationName()));
    return RecordingControl::OnNotification(distributor, notification);
  }
};
constexpr char16_t kCommandClass[] = u"Test.Command";

class LoggingReceiver : public LNotificationReceiver {
 public:
  LoggingReceiver(EventLog* target, std::string name) : log(target), tag(std::move(name)) {}
  NHRESULT OnNotification(const NotificationDistributorRCPtr&,
                          const ConstNotificationRCPtr& n) override {
    log->push_back(tag + ":" + Narrow(n->GetNotificationName()));
    return NH_HANDLED;
  }
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr&, NotificationID) override {
    return 0;
  }
  EventLog* log;
  std::string tag;
};

class FocusTest : public InputTest {
 protected:
  // root: A (tab 1), B (tab 2: B1, B2), C (tab 3); a plain container at every level.
  void SetUp() override {
    app.factory.Register(WideString(kCommandClass), &CreateControlOf<CommandControl>);
    const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
    const auto tab = [](int32_t t) { return [t](LLayoutDescriptor& l) { l.tabStop = t; }; };
    // Listed out of tab order on purpose.
    Add(r, Box(u"C", 300, 0, 50, 50, tab(3)));
    Add(r, Box(u"A", 0, 0, 50, 50, tab(1)));
    const RCPtr<LControlDescriptor> b = Add(r, Box(u"B", 100, 0, 150, 100, tab(2)));
    Add(b, Box(u"B2", 60, 0, 50, 50, tab(2)));
    Add(b, Box(u"B1", 0, 0, 50, 50, tab(1)));
    root = Build(r);
  }
  void FocusOn(const char16_t* name) { ASSERT_EQ(Find(root, name)->SetFocus(1), 0); }
  RCPtr<RecordingControl> root;
};

TEST_F(FocusTest, TabShiftTabAndCtrlTabAcrossNestedContainers) {
  using namespace KeyModifier;
  struct Case {
    const char16_t* from;
    KeyModifiers modifiers;
    uint8_t flag;  // 1 from the window; 0 as a focus change would make it
    const char* to;
  };
  const Case cases[] = {
      {u"A", 0, 1, "B1"},                   // into the container: its first child
      {u"B1", 0, 1, "B2"},
      {u"B2", 0, 1, "B1"},                  // a window key wraps inside a plain container
      {u"B2", 0, 0, "C"},                   // a key of flag 0 leaves it at its end
      {u"B2", kCtrl, 1, "C"},               // Ctrl+Tab leaves the container
      {u"C", 0, 1, "A"},                    // wrap at the top
      {u"A", kShift, 1, "C"},
      {u"C", kShift, 1, "B2"},              // backwards into the container: its last child
      {u"B1", kShift, 1, "B2"},
      {u"B1", kShift, 0, "A"},
      {u"B1", kCtrl | kShift, 1, "A"},
      {u"C", kCtrl, 1, "A"},                // Ctrl+Tab at the top goes round the window
      {u"A", kCtrl | kShift, 1, "C"},
  };
  for (const Case& c : cases) {
    FocusOn(c.from);
    const RCPtr<LKeyParam> key(new LKeyParam(KeyCode(9, true, 0, c.modifiers), c.flag));
    window->DispatchKey(key);
    EXPECT_EQ(Focused(), c.to) << Narrow(WideString(c.from)) << " modifiers " << c.modifiers
                               << " flag " << int(c.flag);
    // Exactly one control has the focus, and its ancestors contain it.
    const ControlRCPtr focus = window->GetFocusControl();
    ASSERT_FALSE(focus.IsNull());
    EXPECT_TRUE(focus->HasFocus());
    for (ControlRCPtr up = focus->GetParent(); !up.IsNull(); up = up->GetParent()) {
      EXPECT_TRUE(up->ContainsFocus());
      EXPECT_FALSE(up->HasFocus());
    }
    for (const char16_t* n : {u"A", u"B1", u"B2", u"C"}) {
      EXPECT_EQ(Find(root, n)->HasFocus(), Find(root, n).Get() == focus.Get());
    }
  }
}

TEST_F(FocusTest, SetFocusOnAContainerPicksItsFirstOrLastChild) {
  const RCPtr<RecordingControl> b = Find(root, u"B");
  EXPECT_EQ(b->SetFocus(0), 0);
  EXPECT_EQ(Focused(), "B2");
  FocusOn(u"A");
  EXPECT_EQ(b->SetFocus(1), 0);
  EXPECT_EQ(Focused(), "B1");
  // A container that already holds the focus keeps it where it is.
  EXPECT_EQ(b->SetFocus(0), 0);
  EXPECT_EQ(Focused(), "B1");
  EXPECT_EQ(root->SetFocus(1), 0);
  EXPECT_EQ(Focused(), "B1");
}

TEST_F(FocusTest, TabStopFlipsWithFocusability) {
  struct Case {
    int32_t tabStop;
    bool notFocusable;
    ZQRESULT result;
    int32_t after;
  };
  const Case cases[] = {{0, true, 0, -1}, {-1, false, 0, 1}, {3, true, 0, -3},
                        {-3, true, 1, -3}, {2, false, 1, 2},  {-2, false, 0, 2}};
  const RCPtr<RecordingControl> c = Find(root, u"C");
  for (const Case& k : cases) {
    c->GetLayout()->tabStop = k.tabStop;
    c->SetNotFocusable(k.tabStop < 0);
    c->GetLayout()->tabStop = k.tabStop;
    EXPECT_EQ(c->SetNotFocusable(k.notFocusable), k.result) << k.tabStop;
    EXPECT_EQ(c->GetLayout()->tabStop, k.after) << k.tabStop;
    EXPECT_EQ(c->IsNotFocusable(), k.notFocusable);
  }
  // A control that is no tab stop is skipped, and the order follows its new TabStop.
  c->GetLayout()->tabStop = 3;
  c->SetNotFocusable(false);
  c->SetNotFocusable(true);
  FocusOn(u"B2");
  window->Tab(KeyModifier::kCtrl);
  EXPECT_EQ(Focused(), "A");
  c->SetNotFocusable(false);  // TabStop 3 again: after B
  FocusOn(u"B2");
  window->Tab(KeyModifier::kCtrl);
  EXPECT_EQ(Focused(), "C");
  // Losing focusability while focused hands the focus on through the parent.
  c->SetNotFocusable(true);
  EXPECT_EQ(Focused(), "A");
}

// The control that had the focus when the window lost it was hidden meanwhile: the window
// coming back gives the focus to the next control that can take it rather than to nobody.
TEST_F(FocusTest, FocusComesBackPastALastFocusThatWasHidden) {
  FocusOn(u"A");
  window->OnFocusOut();
  ASSERT_TRUE(window->GetFocusControl().IsNull());
  Find(root, u"A")->SetVisible(false);
  window->OnFocusIn();
  EXPECT_EQ(window->GetFocusControl().Get(), Find(root, u"B1").Get());
  EXPECT_TRUE(Find(root, u"B1")->HasFocus());
}

// A control that has or contains the focus taken out of the tree by SetParent(nullptr): the
// focus goes where closing it sends it, and nothing it leaves keeps a focus flag.
TEST_F(FocusTest, TakingTheFocusOutOfTheTreeMovesItAsClosingDoes) {
  struct Case {
    const char16_t* focused;
    const char16_t* removed;
    const char* expected;
  };
  const Case cases[] = {
      {u"B1", u"B1", "B2"},  // a sibling in the same container
      {u"B1", u"B", "A"},    // the container of the focus: the root's first in tab order
      {u"A", u"A", "B1"},
  };
  for (const bool close : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << Narrow(WideString(c.removed)) << " with "
                                      << Narrow(WideString(c.focused)) << " focused, "
                                      << (close ? "closed" : "SetParent(nullptr)"));
      window->Detach();
      SetUp();
      FocusOn(c.focused);
      const RCPtr<RecordingControl> removed = Find(root, c.removed);
      const RCPtr<RecordingControl> focused = Find(root, c.focused);
      if (close) {
        removed->Close();
      } else {
        ASSERT_EQ(removed->SetParent(nullptr), 0);
      }
      EXPECT_EQ(Focused(), c.expected);
      EXPECT_FALSE(focused->HasOrContainsFocus());
      EXPECT_FALSE(removed->HasOrContainsFocus());
      // The chain left is whole: the root contains the new focus, and moving it on succeeds.
      EXPECT_TRUE(root->HasOrContainsFocus());
      EXPECT_EQ(Find(root, u"C")->SetFocus(1), 0);
      EXPECT_EQ(Focused(), "C");
    }
  }
}

// A control that holds the focus moved to another parent under the same root keeps it, and
// the focus chain follows it: the container it left no longer contains the focus, the new one
// does, and a later focus move takes the focus from it.
TEST_F(FocusTest, MovingTheFocusWithinItsRootKeepsItAndMovesTheChain) {
  FocusOn(u"B1");
  const RCPtr<RecordingControl> b1 = Find(root, u"B1");
  const RCPtr<RecordingControl> b = Find(root, u"B");
  const RCPtr<RecordingControl> c = Find(root, u"C");
  ASSERT_EQ(b1->SetParent(ControlRCPtr(c.Get())), 0);
  EXPECT_TRUE(b1->HasFocus());
  EXPECT_EQ(Focused(), "B1");
  EXPECT_FALSE(b->HasOrContainsFocus());
  EXPECT_TRUE(c->HasOrContainsFocus());
  EXPECT_TRUE(root->HasOrContainsFocus());
  ASSERT_EQ(Find(root, u"A")->SetFocus(1), 0);
  EXPECT_EQ(Focused(), "A");
  EXPECT_FALSE(b1->HasOrContainsFocus());
  EXPECT_FALSE(c->HasOrContainsFocus());
}

TEST_F(InputTest, ClickOnAControlThatTakesNoFocusFocusesItsContainer) {
  const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
  const RCPtr<LControlDescriptor> p = Add(r, Box(u"P", 0, 0, 300, 100));
  const RCPtr<LControlDescriptor> x = Add(p, Box(u"X", 0, 0, 50, 50));
  SkinBuilder::SetParam(x, u"NOT_FOCUSABLE", u" True");
  Add(p, Box(u"Y", 100, 0, 50, 50));
  Add(p, Box(u"Z", 200, 0, 50, 50));
  Add(r, Box(u"other", 0, 200, 50, 50));
  const RCPtr<RecordingControl> root = Build(r);
  ASSERT_TRUE(Find(root, u"X")->IsNotFocusable());
  ASSERT_EQ(Find(root, u"other")->SetFocus(1), 0);
  window->Press(1, 10, 10);
  window->ReleaseButton(1, 10, 10);
  EXPECT_EQ(Focused(), "Y");
  ASSERT_EQ(Find(root, u"Z")->SetFocus(1), 0);
  window->Press(1, 10, 10);
  window->ReleaseButton(1, 10, 10);
  EXPECT_EQ(Focused(), "Z");
}

TEST_F(InputTest, KeysTakeTheLocalHotKeysOfSiblingsThenTheWindowsThenTheApplications) {
  app.factory.Register(WideString(kCommandClass), &CreateControlOf<CommandControl>);
  const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
  SkinBuilder::SetString(r, u"GHK.NID_TEST_WINDOW_KEY", u"VKEY_F7");
  const RCPtr<LControlDescriptor> q = Add(r, Box(u"Q", 0, 0, 300, 100));
  Add(q, Box(u"F", 0, 0, 50, 50));
  const RCPtr<LControlDescriptor> h =
      Add(q, SkinBuilder::Control(kCommandClass, u"H", [](LLayoutDescriptor& l) {
            l.positionX.absolute = 100;
          }));
  SkinBuilder::SetString(h, u"LHK.NID_TEST_HOTKEY", u"VKEY_F5");
  const RCPtr<RecordingControl> root = Build(r);
  const RCPtr<LoggingReceiver> windowKeys(new LoggingReceiver(&log, "window"));
  window->SetHotKeyTarget(windowKeys);
  const RCPtr<LoggingReceiver> appKeys(new LoggingReceiver(&log, "app"));
  app.hotKeys = RCPtr<LGlobalHotKeyManager>(new LGlobalHotKeyManager(appKeys));
  app.hotKeys->GetBindings().AddBinding(KeyCode(kF6, 0), u"NID_TEST_APP_KEY");
  ASSERT_EQ(Find(root, u"F")->SetFocus(1), 0);
  ASSERT_EQ(Find(root, u"H")->GetHotKey(u"NID_TEST_HOTKEY"), KeyCode(kF5, 0));
  struct Case {
    uint8_t key;
    Lines expected;
  };
  const Case cases[] = {
      // Bound in a sibling's local table: taken there though the sibling has no focus.
      {kF5, {"F:key VKEY_F5", "H:command NID_TEST_HOTKEY"}},
      {kF7, {"F:key VKEY_F7", "window:NID_TEST_WINDOW_KEY"}},
      {kF6, {"F:key VKEY_F6", "app:NID_TEST_APP_KEY"}},
      {0x41, {"F:key VKEY_A"}},  // nobody binds it
  };
  for (const Case& c : cases) {
    log.clear();
    window->Key(c.key);
    EXPECT_EQ(log, c.expected) << int(c.key);
  }
  // The focused control's own handler comes first.
  Find(root, u"F")->keyAnswer = 0;
  log.clear();
  window->Key(kF5);
  EXPECT_EQ(log, (Lines{"F:key VKEY_F5"}));
  app.hotKeys = nullptr;
}

}  // namespace
}  // namespace ZQ::test

namespace ZQ::test {
namespace {

// A root control that takes no focus, holding the focus in a child that is a focus scope:
// when the child stops being focusable, asking the root for a new focus owner ended in the
// root asking itself again, without end.
TEST_F(InputTest, ARootThatCannotTakeTheFocusDoesNotAskItselfAgain) {
  const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
  Add(r, Box(u"x", 0, 0, 50, 50));
  const RCPtr<RecordingControl> root = Build(r);
  const RCPtr<RecordingControl> x = Find(root, u"x");
  root->SetNotFocusable(true);
  x->SetFocusScope(true);
  ASSERT_EQ(x->SetFocus(1), 0);
  ASSERT_TRUE(root->ContainsFocus());
  EXPECT_EQ(x->SetNotFocusable(true), 0);
  EXPECT_EQ(root->SetFocus(1), E_FAIL);
  // Nothing could take it: the focus stays where it was.
  EXPECT_EQ(Focused(), "x");
}

}  // namespace
}  // namespace ZQ::test

namespace ZQ::test {
namespace {

// The first (last) focus child walk starts at the first (last) child in tab order and steps
// over hidden and disabled children; when that start child is hidden and no child can take the
// focus, the walk never came back to it and went round for ever.
TEST_F(InputTest, FocusChildWalksEndWhenTheStartChildIsHidden) {
  const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
  const auto hidden = [](int32_t tab) {
    return [tab](LLayoutDescriptor& l) {
      l.visible = false;
      l.tabStop = tab;
    };
  };
  Add(r, Box(u"first", 0, 0, 50, 50, hidden(0)));
  for (const char16_t* n : {u"m1", u"m2"}) {
    const RCPtr<LControlDescriptor> d = Add(r, Box(n, 100, 0, 50, 50, [](LLayoutDescriptor& l) {
      l.tabStop = 1;
    }));
    SkinBuilder::SetParam(d, u"NOT_FOCUSABLE", u"true");
  }
  Add(r, Box(u"last", 0, 0, 50, 50, hidden(5)));
  const RCPtr<RecordingControl> root = Build(r);
  EXPECT_TRUE(root->GetFirstFocusChild().IsNull());
  EXPECT_TRUE(root->GetLastFocusChild().IsNull());
}

}  // namespace
}  // namespace ZQ::test

namespace ZQ::test {
namespace {

// Siblings that bind the same key: the one just before the sender in tab order is asked
// first, going backwards with wrap-around.
TEST_F(InputTest, SiblingKeyOffersGoBackwardsFromTheSender) {
  app.factory.Register(WideString(kCommandClass), &CreateControlOf<CommandControl>);
  struct Case {
    int32_t senderTab;
    const char* taker;
  };
  // H1 has TabStop 1 and H2 TabStop 4; a tie keeps insertion order (the sender is first).
  const Case cases[] = {{2, "H1"}, {1, "H2"}, {4, "H1"}, {5, "H2"}};
  for (const Case& c : cases) {
    const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
    const int32_t senderTab = c.senderTab;
    Add(r, Box(u"F", 0, 0, 50, 50, [senderTab](LLayoutDescriptor& l) { l.tabStop = senderTab; }));
    for (const char16_t* n : {u"H1", u"H2"}) {
      const int32_t t = n[1] == u'1' ? 1 : 4;
      const RCPtr<LControlDescriptor> h =
          Add(r, SkinBuilder::Control(kCommandClass, n, [t](LLayoutDescriptor& l) {
                l.tabStop = t;
                l.positionX.absolute = 100.0 * t;
              }));
      SkinBuilder::SetString(h, u"LHK.NID_TEST_SHARED", u"VKEY_F8");
    }
    const RCPtr<RecordingControl> root = Build(r);
    ASSERT_EQ(Find(root, u"F")->SetFocus(1), 0);
    log.clear();
    window->Key(0x77);
    EXPECT_EQ(log, (Lines{"F:key VKEY_F8", std::string(c.taker) + ":command NID_TEST_SHARED"}))
        << "sender tab " << c.senderTab;
    window->Detach();
  }
}

TEST_F(InputTest, TabOutMovesTheFocusToTheNextWindow) {
  const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
  Add(r, Box(u"A", 0, 0, 50, 50));
  const RCPtr<RecordingControl> root = Build(r);
  RCPtr<TestInputRoot> second(new TestInputRoot());
  RCPtr<TestInputRoot> third(new TestInputRoot());
  app.windows.push_back(RCPtr<LControlRootWindow>(second.Get()));
  app.windows.push_back(RCPtr<LControlRootWindow>(third.Get()));
  ASSERT_EQ(Find(root, u"A")->SetFocus(1), 0);
  window->Tab(KeyModifier::kCtrl | KeyModifier::kShift);
  ASSERT_EQ(window->focusRequests.size(), 1u);
  EXPECT_EQ(window->focusRequests[0].Get(), static_cast<LControlRootWindow*>(third.Get()));
  window->Tab(KeyModifier::kCtrl);
  ASSERT_EQ(window->focusRequests.size(), 2u);
  EXPECT_EQ(window->focusRequests[1].Get(), static_cast<LControlRootWindow*>(second.Get()));
  window->modal = true;
  window->Tab(KeyModifier::kCtrl);
  EXPECT_EQ(window->focusRequests.size(), 2u);
  EXPECT_EQ(Focused(), "A");
}

TEST_F(InputTest, EnabledAndVisibleBitsReachTheChildren) {
  const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
  const RCPtr<LControlDescriptor> p = Add(r, Box(u"p", 0, 0, 200, 200));
  Add(p, Box(u"c", 0, 0, 50, 50));
  const RCPtr<RecordingControl> root = Build(r);
  const RCPtr<RecordingControl> c = Find(root, u"c");
  RCPtr<NotificationLogger> logger(new NotificationLogger(&log, "c"));
  logger->Watch(c, {NID_ENABLED_CONDITION_CHANGE, NID_VISIBLITY_CONDITION_CHANGE,
                    NID_HOVER_CONDITION_CHANGE});
  const RCPtr<RecordingControl> parent = Find(root, u"p");
  c->UpdateConditions();
  log.clear();
  parent->SetEnabled(false);
  parent->SetVisible(false);
  parent->SetVisible(true);
  parent->SetEnabled(true);
  c->SetHighlighted(true);
  EXPECT_EQ(log, (Lines{"c:NID_ENABLED_CONDITION_CHANGE 0x800", "c:NID_VISIBLITY_CONDITION_CHANGE 0x0",
                        "c:NID_VISIBLITY_CONDITION_CHANGE 0x800", "c:NID_ENABLED_CONDITION_CHANGE 0xc00",
                        "c:NID_HOVER_CONDITION_CHANGE 0x1c00"}));
}

}  // namespace
}  // namespace ZQ::test
