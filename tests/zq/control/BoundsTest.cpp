// Bounds, the sibling relayout chain, scroll offsets, rounding and size animations.
#include <cmath>
#include <limits>

#include "tests/zq/control/ControlTestFixture.h"

namespace ZQ::test {
namespace {

using Position = LLayoutDescriptor::PositionRule;
using Size = LLayoutDescriptor::SizeRule;

TEST(GeometryTest, RoundingTables) {
  // Halves round away from zero, so 2.5 gives 3 and -0.5 gives -1. Values beyond the range stop at
  // its ends, and NaN gives INT32_MIN.
  struct IntCase {
    double in;
    int32_t out;
  };
  const IntCase ints[] = {{2147483648.0, INT32_MAX}, {-0.5, -1},     {0.5, 1},
                          {2.5, 3},                  {-2.4, -2},     {-3e10, INT32_MIN},
                          {std::nan(""), INT32_MIN}, {2147483647.4, INT32_MAX}};
  for (const IntCase& c : ints) EXPECT_EQ(RoundToInt32(c.in), c.out) << c.in;

  struct OutCase {
    RectD in;
    RectD out;
  };
  // The third row starts at the double just below 3 and must become 3, not 2: a difference as
  // small as a calculation error does not move an edge by a whole unit.
  const OutCase outs[] = {
      {{1.2, 0, -0.4, 5}, {0, 0, 1, 5}},
      {{0.1, 0.9, 2.0, 2.2}, {0, 0, 2, 3}},
      {{2.9999999999999996, 0, 1, 1}, {3, 0, 1, 1}},
      // An edge that is already whole stays where it is on the negative side too.
      {{-1, -2, 2, 1}, {-1, -2, 2, 1}},
      {{-0.4, -1.5, 0.3, 0.5}, {-1, -2, 0, 1}},
  };
  for (const OutCase& c : outs) {
    // RoundOut changes its argument in place, so it works on a copy and the input stays available
    // for the failure message.
    RectD r = c.in;
    RoundOut(r);
    EXPECT_EQ(r, c.out) << c.in.x << "," << c.in.y << "," << c.in.width << "," << c.in.height;
  }
  RectL l;
  // The expected fields match RoundToInt32 applied to each one: -0.5 gives -1, 0.5 gives 1, 2^31
  // stops at INT32_MAX and 1.49 gives 1.
  RoundRect(RectD{-0.5, 0.5, 2147483648.0, 1.49}, l);
  EXPECT_EQ(l, (RectL{-1, 1, INT32_MAX, 1}));
}

TEST_F(ControlTest, SetBoundsOnlyActsOnRealChanges) {
  RCPtr<CountingControl> root = MakeRoot(300, 200);
  RCPtr<CountingControl> c(new CountingControl(root, WideString(u"c")));
  c->ApplyDescriptor(SkinBuilder::Control(kCountingClass, u"c"));
  RCPtr<CountingControl> grandchild(new CountingControl(c, WideString(u"g")));
  // Drops what the setup above recorded, so that the counts below come from the SetBounds calls
  // alone.
  c->invalidated.clear();
  // The answer 1 means that nothing changed, 0 that new bounds were stored. The control already
  // has these bounds, so nothing is invalidated.
  EXPECT_EQ(c->SetBounds(PointD{0, 0}, PointD{16, 40}), 1);
  EXPECT_TRUE(c->invalidated.empty());
  EXPECT_EQ(c->SetBounds(PointD{0, 0}, PointD{1, 40}), 0);
  EXPECT_EQ(grandchild->parentResized, 1);
  // 1e-15 is no size change for the children, though the bounds are stored.
  EXPECT_EQ(c->SetBounds(PointD{0, 0}, PointD{1 + 1e-15, 40}), 0);
  EXPECT_EQ(grandchild->parentResized, 1);
  // Compared exactly: the bounds keep the tiny difference even though the children were not told
  // about it.
  EXPECT_EQ(c->GetBounds().width, 1 + 1e-15);
  EXPECT_EQ(c->SetBounds(PointD{0, 0}, PointD{17, 40}), 0);
  EXPECT_EQ(grandchild->parentResized, 2);
  // The three calls that answered 0 left six entries, and the unchanged one left none.
  EXPECT_EQ(c->invalidated.size(), 6u);
}

TEST_F(ControlTest, TheSiblingChainStopsAtTheFirstChangedSibling) {
  RCPtr<CountingControl> root = MakeRoot(300, 200);
  // a; b right of a; c right of b; d independent.
  auto make = [&](const char16_t* name, const char16_t* after, int order) {
    RCPtr<CountingControl> k(new CountingControl(root, WideString(name)));
    k->ApplyDescriptor(SkinBuilder::Control(kCountingClass, name, [=](LLayoutDescriptor& l) {
      l.lOrder = order;
      // Places the left edge at the full width of the named sibling, measured from that sibling's
      // own left edge. With widths of 16 this puts b at 16 and c at 32.
      if (after != nullptr) l.positionX = Position{0.0f, 2, WideString(after), 1.0f, 0.0};
    }));
    return k;
  };
  RCPtr<CountingControl> a = make(u"a", nullptr, 0);
  RCPtr<CountingControl> b = make(u"b", u"a", 1);
  RCPtr<CountingControl> c = make(u"c", u"b", 2);
  RCPtr<CountingControl> d = make(u"d", nullptr, 3);
  EXPECT_EQ(c->GetBounds().x, 32);
  // Building the controls already ran layouts, so the counters restart just before the move under
  // test.
  a->layouts = b->layouts = c->layouts = d->layouts = 0;
  a->SetBounds(PointD{5, 0}, PointD{16, 40});
  // The move to 5 travels along the chain: 5 + 16 = 21 for b, then 21 + 16 = 37 for c.
  EXPECT_EQ(b->GetBounds().x, 21);
  EXPECT_EQ(c->GetBounds().x, 37);
  // b changed and carried the walk on; c changed and carried it to d, which did not.
  EXPECT_EQ(b->layouts, 1);
  EXPECT_EQ(c->layouts, 1);
  EXPECT_EQ(d->layouts, 1);
}

TEST_F(ControlTest, ScrollOffsetsAreWholeAndNotifyOnChange) {
  RCPtr<CountingControl> root = MakeRoot(300, 200);
  int notified = 0;
  // A control without a parent that counts what it is sent. It keeps a reference to the counter,
  // which must outlive it.
  class Probe : public LControl {
   public:
    Probe(int& count) : LControl({}, WideString(u"probe")), m_count(count) {}
    NHRESULT On(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) {
      ++m_count;
      return NH_HANDLED;
    }
    int& m_count;
  };
  RCPtr<Probe> probe(new Probe(notified));
  probe->Initialize();
  probe->SetCreated();
  // The map stores handlers as members of LControl, so the pointer to a Probe member is cast to
  // the base type. That is valid only because it is called on a Probe.
  probe->GetHandlerMap()->RegisterForNotification(
      static_cast<LControlHandlerMap<LControl>::Handler>(&Probe::On), root,
      NID_SCROLL_OFFSET_CHANGE);
  window->underMouse = root;
  app.cursor = PointT<int32_t>{150, 80};  // inside the client area at (100, 50)
  // Offsets are stored whole, with halves away from zero: 10.4 becomes 10 and -2.5 becomes -3. The
  // change sends one notification and, with the cursor over the control, causes one hit test.
  const PointD stored = root->SetScrollOffset(PointD{10.4, -2.5});
  EXPECT_EQ(stored.x, 10);
  EXPECT_EQ(stored.y, -3);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(window->hitTests, 1);
  // These round to the same 10 and -3, so the comparison that decides on notifying uses the
  // rounded offsets.
  root->SetScrollOffset(PointD{9.6, -3.4});
  EXPECT_EQ(notified, 1);
  // Ends the registration while the probe and the root both still exist.
  probe->UnregisterFromAllNotifications();
}

TEST_F(ControlTest, CoordinatesMapThroughScrolledAncestors) {
  RCPtr<CountingControl> root = MakeRoot(300, 200);
  RCPtr<LControl> a(new LControl(root, WideString(u"a")));
  a->SetBounds(PointD{10, 20}, PointD{100, 100});
  a->SetScrollOffset(PointD{0, 5});
  RCPtr<LControl> b(new LControl(a, WideString(u"b")));
  b->SetBounds(PointD{3, 4.5}, PointD{10, 10});
  // Each step up adds the position and takes off the parent's scroll offset: x is 3 + 10 = 13 and
  // y is 4.5 - 5 + 20 = 19.5.
  const PointD at = b->GetRootPosition();
  EXPECT_EQ(at.x, 13);
  EXPECT_EQ(at.y, 19.5);
  // In x this is 20 - 13 = 7. In y the exact difference would be 10.5, but the expected result is
  // the whole number 10, so a mapped point can be off by a fraction from the root position.
  const PointD mapped = b->MapPointFromControl(root.Get(), PointD{20, 30});
  EXPECT_EQ(mapped.x, 7);
  EXPECT_EQ(mapped.y, 10);
}

TEST_F(ControlTest, ExpandAndCollapseAdvanceOnIdleWithTheClock) {
  RCPtr<CountingControl> root = MakeRoot(300, 200);
  RCPtr<LControl> c(new LControl(root, WideString(u"c")));
  c->ApplyDescriptor(SkinBuilder::Control(kTestControlClass, u"c", [](LLayoutDescriptor& l) {
    // Starts 10 wide with limits of 5 and 40, the two ends that the animations below run to.
    l.sizeX = Size{2, WideString(), 0.0f, 10.0};
    l.maximumX.absolute = 40;
    l.minimumX.absolute = 5;
  }));
  c->SetCreated();
  RCPtr<LControl> plain(new LControl(root, WideString(u"plain")));
  plain->ApplyDescriptor(SkinBuilder::Control(kTestControlClass, u"plain"));
  EXPECT_EQ(plain->StartExpandAnimation(0), E_FAIL);
  EXPECT_EQ(c->StartExpandAnimation(2), E_FAIL);
  EXPECT_EQ(c->StartExpandAnimation(0), 0);
  // A second start while the first is running answers 1 and does not begin another animation.
  EXPECT_EQ(c->StartExpandAnimation(0), 1);
  IdleDriver idle(app);
  idle.Run(1, 0);  // no time passed: nothing
  EXPECT_EQ(c->GetBounds().width, 10);
  // The width follows the clock, one unit for one unit of time: 10 + 12 = 22. The next pass would
  // reach 42 and is cut to 40.
  idle.Run(1, 12);
  EXPECT_EQ(c->GetBounds().width, 22);
  idle.Run(2, 20);  // reaches the maximum, then stops at the next pass
  EXPECT_EQ(c->GetBounds().width, 40);
  EXPECT_EQ(c->GetIdleRequestCount(), 0);
  // A collapse started during an expand stops it and gives its idle request back.
  EXPECT_EQ(c->StartExpandAnimation(0), 0);
  EXPECT_EQ(c->StartCollapseAnimation(0), 0);
  EXPECT_EQ(c->GetIdleRequestCount(), 1);
  // From 40 the passes give 10, then 5 at the minimum, and the third one ends the animation and
  // returns the idle request.
  idle.Run(3, 30);
  EXPECT_EQ(c->GetBounds().width, 5);
  EXPECT_EQ(c->GetIdleRequestCount(), 0);
  // Closed in the middle of an expand, it drops its idle request with the animation: put
  // back, it can start one again.
  EXPECT_EQ(c->StartExpandAnimation(0), 0);
  c->Close();
  EXPECT_EQ(c->GetIdleRequestCount(), 0);
  ASSERT_EQ(c->SetParent(root), 0);
  // An answer of 0 shows that closing cleared the running state; a leftover one would have
  // answered 1, like the second start above.
  EXPECT_EQ(c->StartExpandAnimation(0), 0);
  EXPECT_EQ(c->GetIdleRequestCount(), 1);
}

TEST_F(ControlTest, ARootControlResizesItsWindowKeepingTheOrigin) {
  RCPtr<CountingControl> root = MakeRoot(300, 200);
  window->windowRectChanges.clear();
  root->SetBounds(PointD{0, 0}, PointD{250.4, 120.6});
  ASSERT_EQ(window->windowRectChanges.size(), 1u);
  // The size is rounded to whole pixels, 250.4 to 250 and 120.6 to 121, while the origin stays at
  // the window's own 100, 50 and does not become the control's 0, 0.
  EXPECT_EQ(window->windowRect, (RectL{100, 50, 250, 121}));
}

}  // namespace
}  // namespace ZQ::test
