// Mouse input through the root window's entry points: the press, threshold and drag
// sequences, clicks, capture, hover and cursors, hit testing and the wheel's routing.
#include <cmath>

#include "tests/zq/control/InputTestFixture.h"

namespace ZQ::test {
namespace {

class MouseTest : public InputTest {
 protected:
  // Root 400 x 300 with one child "a" at (10, 10), 100 x 50.
  void SetUp() override {
    const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
    Add(r, Box(u"a", 10, 10, 100, 50));
    root = Build(r);
    a = Find(root, u"a");
    Watch(a, "a");
  }
  RCPtr<RecordingControl> root;
  RCPtr<RecordingControl> a;
};

TEST_F(MouseTest, ThresholdOneStartsTheDragAfterAMoveAtThePressPoint) {
  window->Move(20, 20);
  window->Press(1, 20, 20);
  window->Move(21, 20);
  window->ReleaseButton(1, 21, 20);
  const Lines expected = {
      "a:NID_HOVER_CONDITION_CHANGE 0x1c04",
      "a:move 10,10",
      "a:down 10,10",
      "a:NID_MOUSE_DOWN",
      "a:NID_CAPTURE_CONDITION_CHANGE 0x1c1d",
      "a:NID_LEFT_DRAG_CONDITION_CHANGE 0x1c1d",
      // The move at the press point comes first, then the drag starts.
      "a:move 10,10",
      "a:NID_LEFT_DRAG_CONDITION_CHANGE 0x1c8d",
      "a:move 11,10",
      "a:up",
      "a:NID_MOUSE_UP",
      "a:release",
      "a:NID_CAPTURE_CONDITION_CHANGE 0x1c05",
      "a:NID_LEFT_DRAG_CONDITION_CHANGE 0x1c05",
      // A drag with drag mode 0 released over the control is a click.
      "a:click",
      "a:NID_LEFT_CLICK",
  };
  EXPECT_EQ(log, expected);
  EXPECT_TRUE(window->GetCaptureControl().IsNull());
}

TEST_F(MouseTest, ThresholdZeroTurnsThePressIntoADrag) {
  ASSERT_EQ(a->SetDragThreshold(-1), E_INVALIDARG);
  ASSERT_EQ(a->SetDragThreshold(0), 0);
  window->Move(20, 20);
  log.clear();
  window->Press(1, 20, 20);
  window->Move(25, 20);
  const Lines expected = {
      "a:down 10,10",
      "a:NID_MOUSE_DOWN",
      "a:NID_CAPTURE_CONDITION_CHANGE 0x1c1d",
      "a:NID_LEFT_DRAG_CONDITION_CHANGE 0x1c1d",
      "a:NID_LEFT_DRAG_CONDITION_CHANGE 0x1c8d",
      // No move is delivered again at the press point.
      "a:move 15,10",
  };
  EXPECT_EQ(log, expected);
}

// The threshold lowered to 0 while the press is still pending: the next move starts the drag
// and the move delivered at the press point does not try to start it again.
TEST_F(MouseTest, ThresholdLoweredToZeroWhilePendingStartsTheDragOnce) {
  window->Move(20, 20);
  window->Press(1, 20, 20);
  ASSERT_EQ(a->SetDragThreshold(0), 0);
  log.clear();
  window->Move(22, 20);
  const Lines expected = {
      "a:move 10,10",
      "a:NID_LEFT_DRAG_CONDITION_CHANGE 0x1c8d",
      "a:move 12,10",
  };
  EXPECT_EQ(log, expected);
  window->ReleaseButton(1, 22, 20);
}

TEST_F(MouseTest, ClickRules) {
  struct Case {
    const char* what;
    int32_t button;
    std::vector<PointT<int32_t>> moves;  // between press (at 20,20) and release
    PointT<int32_t> release;
    int32_t dragMode;  // set when the left drag starts
    bool click;
  };
  const Case cases[] = {
      {"press and release in place", 1, {}, {20, 20}, 0, true},
      {"release outside after leaving", 1, {{300, 200}}, {300, 200}, 0, false},
      {"drag and back, mode 0", 1, {{60, 30}, {25, 25}}, {25, 25}, 0, true},
      {"right press and release", 4, {}, {20, 20}, 0, true},
      {"right drag, back inside", 4, {{90, 40}}, {90, 40}, 0, true},
      // Last: the drag moves the control.
      {"drag with a drag mode", 1, {{60, 30}}, {60, 30}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    a->dragModeOnLeftDrag = c.dragMode;
    a->dragFlags = 3;
    window->Move(20, 20);
    log.clear();
    window->Press(c.button, 20, 20);
    for (const PointT<int32_t>& m : c.moves) window->Move(m.x, m.y);
    window->ReleaseButton(c.button, c.release.x, c.release.y);
    const char* clickLine = c.button == 1 ? "a:NID_LEFT_CLICK" : "a:NID_RIGHT_CLICK";
    EXPECT_EQ(std::count(log.begin(), log.end(), clickLine), c.click ? 1 : 0);
    // The release reaches the control that took the capture, wherever it happens.
    EXPECT_EQ(std::count(log.begin(), log.end(), "a:NID_MOUSE_UP"), 1);
    EXPECT_TRUE(window->GetCaptureControl().IsNull());
    EXPECT_EQ(a->GetConditions() & 0x3f8, 0u);
  }
}

TEST_F(MouseTest, CaptureKeepsTheReleaseAndTheHoverOutside) {
  root->Record(&log);
  Watch(root, "root");
  window->Move(20, 20);
  window->Press(1, 20, 20);
  log.clear();
  window->Move(300, 200);
  // Under capture only the owner can be hovered: neither the root nor "a" is.
  EXPECT_TRUE(window->GetControlUnderMouse().IsNull());
  EXPECT_FALSE(a->IsHovered());
  EXPECT_FALSE(root->IsHovered());
  window->ReleaseButton(1, 300, 200);
  const Lines expected = {
      "a:NID_HOVER_CONDITION_CHANGE 0xc19",
      "a:move 10,10",
      "a:NID_LEFT_DRAG_CONDITION_CHANGE 0xc89",
      "a:move 290,190",
      "a:up",
      "a:NID_MOUSE_UP",
      "a:release",
      "a:NID_CAPTURE_CONDITION_CHANGE 0xc01",
      "a:NID_LEFT_DRAG_CONDITION_CHANGE 0xc01",
      // The capture lost outside gives the hover back to whatever is under the pointer.
      "root:NID_HOVER_CONDITION_CHANGE 0x1c06",
  };
  EXPECT_EQ(log, expected);
  EXPECT_EQ(window->GetControlUnderMouse().Get(), root.Get());
  // A release with no capture owner reaches nobody.
  log.clear();
  window->ReleaseButton(1, 20, 20);
  EXPECT_EQ(std::count(log.begin(), log.end(), "a:up"), 0);
}

// A container closed while a child of it holds the capture (a dialog closed by a key in the
// middle of a drag): the window forgets the dead owner instead of sending it every later event.
TEST_F(InputTest, ClosingTheContainerOfTheCaptureOwnerFreesTheMouse) {
  const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
  const RCPtr<LControlDescriptor> p = Add(r, Box(u"p", 0, 0, 200, 200));
  Add(p, Box(u"k", 10, 10, 20, 20));
  Add(r, Box(u"o", 250, 0, 100, 100));
  const RCPtr<RecordingControl> root = Build(r);
  const RCPtr<RecordingControl> k = Find(root, u"k");
  const RCPtr<RecordingControl> o = Find(root, u"o");
  const CursorHandle hand = window->GetCursorByName(u"UI_CURSOR_HAND");
  k->SetCursor(hand);
  window->Move(20, 20);
  ASSERT_EQ(window->GetCursor(), hand);
  window->Press(1, 20, 20);
  window->Move(30, 30);
  ASSERT_TRUE(k->HasCapture());
  Find(root, u"p")->Close();
  window->Move(260, 10);
  EXPECT_FALSE(k->HasCapture());
  EXPECT_EQ(k->GetConditions() & 0x3f8, 0u);
  // The dead control cannot put back the cursor it showed: the window shows the arrow.
  EXPECT_EQ(window->GetCursor(), window->GetCursorByName(u"UI_CURSOR_ARROW"));
  window->ReleaseButton(1, 260, 10);
  log.clear();
  window->Press(1, 260, 10);
  EXPECT_EQ(window->GetCaptureControl().Get(), o.Get());
  EXPECT_EQ(std::count(log.begin(), log.end(), "o:down 10,10"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "k:down 10,10"), 0);
  window->ReleaseButton(1, 260, 10);
  EXPECT_TRUE(window->GetCaptureControl().IsNull());
}

// A container taken out of the tree by SetParent (to no parent, or under a tree of no window)
// while a control in it is hovered, or holds the capture: the control gets its leave and
// releases at once, puts back the cursor it showed, and the window hovers what is under the
// pointer now, as when the container is closed.
TEST_F(InputTest, TakingAContainerOutOfTheTreeGivesUpItsHoverAndCapture) {
  const RCPtr<LControlDescriptor> other = Box(u"elsewhere", 0, 0, 100, 100);
  const ControlRCPtr detached = app.factory.CreateControl(other, {}, {});
  ASSERT_FALSE(detached.IsNull());
  const ControlRCPtr destinations[] = {ControlRCPtr(), detached};
  for (const bool captured : {false, true}) {
    for (const ControlRCPtr& destination : destinations) {
      SCOPED_TRACE(testing::Message() << (captured ? "captured" : "hovered") << ", moved to "
                                      << (destination.IsNull() ? "no parent" : "another tree"));
      const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
      const RCPtr<LControlDescriptor> p = Add(r, Box(u"p", 0, 0, 200, 200));
      Add(p, Box(u"k", 10, 10, 20, 20));
      const RCPtr<RecordingControl> root = Build(r);
      const RCPtr<RecordingControl> container = Find(root, u"p");
      const RCPtr<RecordingControl> k = Find(root, u"k");
      const CursorHandle arrow = window->GetCursorByName(u"UI_CURSOR_ARROW");
      const CursorHandle hand = window->GetCursorByName(u"UI_CURSOR_HAND");
      window->SetCursor(arrow);
      k->SetCursor(hand);
      window->Move(20, 20);
      if (captured) window->Press(1, 20, 20);
      ASSERT_EQ(window->GetCursor(), hand);
      ASSERT_EQ(k->HasCapture(), captured);
      ASSERT_EQ(container->SetParent(destination), 0);
      EXPECT_FALSE(k->IsHovered());
      EXPECT_FALSE(k->HasCapture());
      EXPECT_EQ(k->GetConditions() & 0x3f8, 0u);
      EXPECT_TRUE(window->GetCaptureControl().IsNull());
      EXPECT_EQ(window->GetControlUnderMouse().Get(), root.Get());
      EXPECT_EQ(window->GetCursor(), arrow);
      if (captured) window->ReleaseButton(1, 20, 20);
      if (!destination.IsNull()) container->SetParent(nullptr);
      window->Detach();
    }
  }
}

TEST_F(MouseTest, DoubleClickArrivesAsASecondPressAndMarksItsRelease) {
  struct Seen : LNotificationClient {
    NHRESULT OnNotification(const NotificationDistributorRCPtr&,
                            const ConstNotificationRCPtr& n) override {
      const auto* p = dynamic_cast<const LMouseButtonParam*>(n->GetParameter().Get());
      if (p != nullptr) flags.push_back(p->mDoubleClick);
      return NH_FORWARD_TO_BASE;
    }
    std::vector<bool> flags;
  };
  RCPtr<Seen> seen(new Seen());
  seen->RegisterForNotification(NotificationDistributorRCPtr(a.Get()), NID_MOUSE_DOWN);
  seen->RegisterForNotification(NotificationDistributorRCPtr(a.Get()), NID_MOUSE_UP);
  window->Press(1, 20, 20);
  window->ReleaseButton(1, 20, 20);
  window->DoubleClick(1, 20, 20);
  window->ReleaseButton(1, 20, 20);
  EXPECT_EQ(seen->flags, (std::vector<bool>{false, false, true, true}));
}

TEST_F(MouseTest, CursorIsAppliedOnHoverAndRestored) {
  const CursorHandle hand = window->GetCursorByName(u"UI_CURSOR_HAND");
  const CursorHandle arrow = window->GetCursorByName(u"UI_CURSOR_ARROW");
  window->Move(300, 200);
  window->SetCursor(arrow);
  a->SetCursor(hand);
  EXPECT_EQ(window->GetCursor(), arrow);  // not hovered: nothing applied yet
  window->Move(20, 20);
  EXPECT_EQ(window->GetCursor(), hand);
  window->Move(300, 200);
  EXPECT_EQ(window->GetCursor(), arrow);
  // Leaving under capture keeps the cursor; losing the capture outside restores it.
  window->Move(20, 20);
  window->Press(1, 20, 20);
  window->Move(300, 200);
  EXPECT_EQ(window->GetCursor(), hand);
  window->ReleaseButton(1, 300, 200);
  EXPECT_EQ(window->GetCursor(), arrow);
}

TEST_F(InputTest, HitTestFindsUnclippedChildrenAboveAndOutsideTheirParent) {
  const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
  Add(r, Box(u"low", 10, 10, 50, 50, [](LLayoutDescriptor& l) {
        l.clipToParent = false;
        l.zOrder = 5;
      }));
  Add(r, Box(u"high", 20, 20, 50, 50));
  const RCPtr<LControlDescriptor> p = Add(r, Box(u"p", 100, 100, 50, 50));
  Add(p, Box(u"u", 40, 40, 40, 40, [](LLayoutDescriptor& l) { l.clipToParent = false; }));
  Add(p, Box(u"in", 0, 0, 20, 20));
  const RCPtr<RecordingControl> root = Build(r);
  struct Case {
    PointT<int32_t> at;
    const char* expected;
    PointT<int32_t> local;
  };
  const Case cases[] = {
      {{30, 30}, "low", {20, 20}},    // the unclipped child with the higher Z order
      {{65, 65}, "high", {45, 45}},   // only the clipped one is there
      {{170, 170}, "u", {30, 30}},    // outside its parent
      {{105, 105}, "in", {5, 5}},
      {{145, 120}, "p", {45, 20}},
      {{300, 10}, "root", {300, 10}},
      {{400, 10}, "-", {0, 0}},
  };
  for (const Case& c : cases) {
    PointT<int32_t> local{-1, -1};
    const ControlRCPtr hit = window->GetControlAtPoint(c.at, &local, false);
    EXPECT_EQ(hit.IsNull() ? std::string("-") : Narrow(hit->GetName()), c.expected)
        << c.at.x << "," << c.at.y;
    EXPECT_EQ(local, c.local) << c.at.x << "," << c.at.y;
  }
  // An excluded control lets the test see what lies below it; its children are still found.
  Find(root, u"low")->SetHitTestExcluded(true);
  EXPECT_EQ(Narrow(window->GetControlAtPoint({30, 30}, nullptr, false)->GetName()), "high");
  Find(root, u"p")->SetHitTestExcluded(true);
  EXPECT_EQ(Narrow(window->GetControlAtPoint({105, 105}, nullptr, false)->GetName()), "in");
}

TEST_F(InputTest, WheelClimbsClippedParentsAndFallsThroughUnclippedControls) {
  const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
  const RCPtr<LControlDescriptor> p = Add(r, Box(u"p", 10, 10, 200, 200));
  Add(p, Box(u"q", 10, 10, 50, 50));
  Add(r, Box(u"s", 250, 10, 100, 100));
  Add(r, Box(u"o", 250, 10, 100, 100, [](LLayoutDescriptor& l) {
        l.clipToParent = false;
        l.zOrder = 1;
      }));
  Add(r, Box(u"f", 250, 200, 50, 50));
  const RCPtr<RecordingControl> root = Build(r);
  struct Case {
    const char* what;
    PointT<int32_t> at;
    std::vector<std::pair<const char16_t*, ZQRESULT>> answers;
    Lines expected;
  };
  const Case cases[] = {
      {"parent chain", {30, 30}, {{u"q", 1}, {u"p", 1}, {u"root", 0}},
       {"q:wheel", "p:wheel", "root:wheel"}},
      {"the first taker ends it", {30, 30}, {{u"q", 1}, {u"p", 0}}, {"q:wheel", "p:wheel"}},
      {"through an unclipped overlay", {260, 20}, {{u"o", 1}, {u"s", 0}}, {"o:wheel", "s:wheel"}},
      // Nobody takes it: the root window offers it to the focus control.
      {"to the focus control", {30, 30}, {{u"q", 1}, {u"p", 1}, {u"root", 1}, {u"f", 0}},
       {"q:wheel", "p:wheel", "root:wheel", "f:wheel"}},
  };
  ASSERT_EQ(Find(root, u"f")->SetFocus(1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char16_t* n : {u"root", u"p", u"q", u"s", u"o", u"f"}) {
      RCPtr<RecordingControl> k = n == std::u16string_view(u"root") ? root : Find(root, n);
      k->wheelAnswer = 1;
      for (const auto& [name, answer] : c.answers) {
        if (std::u16string_view(name) == n) k->wheelAnswer = answer;
      }
    }
    log.clear();
    window->Wheel(c.at.x, c.at.y, 1);
    EXPECT_EQ(log, c.expected);
  }
}

TEST_F(MouseTest, InactiveWindowsAndUnusableControlsTakeNoInput) {
  window->active = false;
  window->Press(1, 20, 20);
  EXPECT_TRUE(log.empty());
  window->active = true;
  a->SetEnabled(false);
  window->Move(20, 20);  // moves and hover still reach a disabled control
  log.clear();
  window->Press(1, 20, 20);
  window->ReleaseButton(1, 20, 20);
  EXPECT_EQ(log, Lines{}) << log.size();
  EXPECT_EQ(a->GetConditions() & LControl::kEnabled, 0u);
  EXPECT_EQ(a->MouseDown(RCPtr<LMouseButtonParam>(new LMouseButtonParam(0, 0, 0, 0, 3))),
            E_INVALIDARG);
  EXPECT_EQ(a->MouseDown(nullptr), E_INVALIDARG);
}

// Fault: a scroll offset of NaN, infinity or 2^31 pixels and more was stored and a zoom of
// infinity or 1e30 accepted, and the next hit test computed past the int32 range. A NaN leaves
// its axis alone, larger offsets stop at kScrollOffsetLimit, zooms outside kMinZoomFactor ..
// kMaxZoomFactor are refused, and the hit test's sums stop at the int32 limits for places far
// out of range.
TEST_F(MouseTest, OffsetsZoomsAndPlacesOutOfRangeKeepHitTestsInRange) {
  const auto hit = [&](PointT<int32_t> at) {
    const ControlRCPtr found = window->GetControlAtPoint(at, nullptr, false);
    return found.IsNull() ? std::string("-") : Narrow(found->GetName());
  };
  const double nan = std::nan(""), inf = INFINITY, limit = kScrollOffsetLimit;
  struct OffsetCase {
    PointD offset;
    PointD stored;
    const char* at20;  // the control at (20, 20)
  };
  const OffsetCase offsets[] = {
      {{5, 5}, {5, 5}, "a"},
      {{nan, 8.4}, {5, 8}, "a"},
      {{inf, -inf}, {limit, -limit}, "root"},
      {{3e9, -2147483648.0}, {limit, -limit}, "root"},
      {{-1e300, nan}, {-limit, -limit}, "root"},
      {{0, 0}, {0, 0}, "a"},
  };
  for (const OffsetCase& c : offsets) {
    EXPECT_EQ(root->SetScrollOffset(c.offset), c.stored) << c.offset.x << "," << c.offset.y;
    EXPECT_EQ(hit({20, 20}), c.at20) << c.offset.x << "," << c.offset.y;
  }

  const float zooms[] = {INFINITY, NAN, 1e30f, 65.0f, 0.0f, -1.0f, 1e-30f, 1.0f / 65};
  for (const float zoom : zooms) {
    EXPECT_EQ(a->SetZoomFactor(zoom), E_INVALIDARG) << zoom;
    a->SetScale(1.0f, 1.0f, zoom);
    EXPECT_EQ(a->GetZoomFactor(), 1.0f) << zoom;
  }
  EXPECT_EQ(a->SetZoomFactor(LControl::kMinZoomFactor), 0);
  EXPECT_EQ(root->SetZoomFactor(LControl::kMaxZoomFactor), 0);
  window->ProcessLayouts();
  EXPECT_DOUBLE_EQ(a->GetScaleFactor(), 1.0) << "a's zoom undoes the root's";
  EXPECT_EQ(hit({20, 20}), "a");

  // Places far out of range: the child, then the root.
  a->SetBounds(PointD{-3e9, 10}, PointD{100, 50});
  EXPECT_EQ(hit({20, 20}), "root");
  root->SetBounds(PointD{-3e9, 0}, PointD{400, 300});
  EXPECT_EQ(hit({20, 20}), "-");
}

}  // namespace
}  // namespace ZQ::test
