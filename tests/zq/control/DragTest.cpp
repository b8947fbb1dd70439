// Drag-move through the root window's entry points on the application clock: the fling of a
// drag-scroll and its thresholds, its deceleration, resizing, edge auto-scroll of the parent
// and the drop-target search.
#include "tests/zq/control/InputTestFixture.h"

namespace ZQ::test {
namespace {

class FlingTest : public InputTest {
 protected:
  // A drag-scroll view "v" (mode 6, flags 1) across the top of the window, scrolled to 4000 of
  // a range of 5000.
  void SetUp() override {
    const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
    Add(r, Box(u"v", 0, 0, 400, 100));
    root = Build(r);
    v = Find(root, u"v");
    v->dragModeOnLeftDrag = 6;
    v->dragFlags = 1;
    v->scrollRange = RectD{0, 0, 5000, 5000};
    v->SetScrollOffset(PointD{4000, 0});
  }
  // Press at x 100, start the drag with a move of 1 pixel 10 ms later, then move to x
  // 100 + `distance` (y + 7) `dt` ms later and release `releaseAfter` ms after that move.
  void Fling(int32_t distance, int64_t dt, int64_t releaseAfter) {
    window->Press(1, 100, 20);
    app.AdvanceClock(10);
    window->Move(101, 20);
    app.AdvanceClock(dt);
    window->Move(100 + distance, 27);
    app.AdvanceClock(releaseAfter);
    window->ReleaseButton(1, 100 + distance, 27);
  }
  RCPtr<RecordingControl> root;
  RCPtr<RecordingControl> v;
};

TEST_F(FlingTest, ReleaseTimeAndSpeedThresholds) {
  struct Case {
    int32_t distance;
    int64_t dt;
    int64_t releaseAfter;
    double velocity;
    bool fling;
  };
  const Case cases[] = {
      {15, 10, 99, -1500, true},
      {15, 10, 100, -1500, false},
      {999, 1000, 50, -999, false},
      {1000, 1000, 50, -1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.distance << " px in " << c.dt << " ms, release after "
                                    << c.releaseAfter << " ms");
    v->SetScrollOffset(PointD{4000, 0});
    Fling(c.distance, c.dt, c.releaseAfter);
    EXPECT_EQ(v->GetDragVelocity().x, c.velocity);
    // The content follows the pointer; flags 1 never touch the vertical offset.
    EXPECT_EQ(v->GetScrollOffset(), (PointD{4000.0 - c.distance, 0}));
    EXPECT_EQ(v->IsAutoScrolling(0), c.fling);
    EXPECT_EQ(v->IsDecelerating(0), c.fling);
    EXPECT_FALSE(v->IsAutoScrolling(1));
    if (c.fling) {
      const double before = v->GetScrollOffset().x;
      app.AdvanceClock(100);
      window->Idle();
      EXPECT_EQ(v->GetScrollOffset().x, before + 0.1 * c.velocity);
      v->StopAutoScroll(0);
    }
    EXPECT_EQ(v->GetIdleRequestCount(), 0);
  }
}

TEST_F(FlingTest, DeceleratesAfterOneSecondAndStops) {
  Fling(15, 10, 50);
  ASSERT_TRUE(v->IsDecelerating(0));
  struct Step {
    int64_t sinceRelease;  // ms at the idle pass
    double speed;          // after the pass
    bool active;
  };
  const Step steps[] = {{100, -1500, true},  {1000, -1500, true}, {1100, -1400, true},
                        {1200, -1300, true}, {2400, -100, true},  {2500, -100, false}};
  int64_t now = 0;
  for (const Step& s : steps) {
    while (now < s.sinceRelease) {
      app.AdvanceClock(100);
      now += 100;
      window->Idle();
    }
    EXPECT_EQ(v->GetAutoScrollSpeed(0), s.speed) << s.sinceRelease;
    EXPECT_EQ(v->IsAutoScrolling(0), s.active) << s.sinceRelease;
  }
  // 3985 less ten steps of 150, then steps of 150, 140, ... 10 while slowing down.
  EXPECT_EQ(v->GetScrollOffset().x, 1285.0);
  EXPECT_EQ(v->GetIdleRequestCount(), 0);
}

// Idle passes a quarter of a millisecond apart each take a quarter of a px/s off the speed:
// the fling slows down as with passes 100 ms apart (the last pass of each waits for the
// millisecond tick to pass one second since the release) and stops.
TEST_F(FlingTest, DeceleratesWithIdlePassesUnderHalfAMillisecondApart) {
  Fling(15, 10, 50);
  ASSERT_TRUE(v->IsDecelerating(0));
  for (int64_t us = 0; us < 2000 * 1000; us += 250) {
    app.AdvanceClockMicroseconds(250);
    window->Idle();
  }
  // From the pass at 1001 ms to the one at 2000 ms: 3,997 passes of 0.25 px/s each.
  EXPECT_EQ(v->GetAutoScrollSpeed(0), -1500 + 999);
  for (int64_t us = 0; us < 1000 * 1000; us += 250) {
    app.AdvanceClockMicroseconds(250);
    window->Idle();
  }
  EXPECT_FALSE(v->IsAutoScrolling(0));
  EXPECT_EQ(v->GetIdleRequestCount(), 0);
}

// Closing a control in the middle of a fling stops the fling with its idle requests: a later
// stop finds nothing running and keeps the count at 0.
TEST_F(FlingTest, CloseStopsTheFling) {
  Fling(15, 10, 50);
  ASSERT_TRUE(v->IsAutoScrolling(0));
  ASSERT_EQ(v->GetIdleRequestCount(), 1);
  v->Close();
  EXPECT_FALSE(v->IsAutoScrolling(0));
  EXPECT_FALSE(v->IsDecelerating(0));
  EXPECT_EQ(v->StopAutoScroll(0), 1);
  EXPECT_EQ(v->GetIdleRequestCount(), 0);
  // Put back under the root, it flings again and stops by itself.
  ASSERT_EQ(v->SetParent(root), 0);
  v->GetLayout()->visible = true;
  v->SetScrollOffset(PointD{4000, 0});
  Fling(15, 10, 50);
  EXPECT_TRUE(v->IsAutoScrolling(0));
  EXPECT_EQ(v->GetIdleRequestCount(), 1);
  v->StopAutoScroll(0);
  EXPECT_EQ(v->GetIdleRequestCount(), 0);
}

// The millisecond ticks are kept in 32 bits and wrap after 24.8 days of running: a fling
// released just past the wrap still measures 50 ms since the last move.
TEST_F(FlingTest, TicksAcrossThe32BitWrap) {
  app.AdvanceClock((int64_t(1) << 31) - 30 - app.GetMilliseconds());
  Fling(15, 10, 50);
  EXPECT_EQ(v->GetDragVelocity().x, -1500);
  EXPECT_TRUE(v->IsDecelerating(0));
  app.AdvanceClock(1100);
  window->Idle();
  EXPECT_EQ(v->GetAutoScrollSpeed(0), -400);
}

// A quick flick of 1000 px in 1 ms flings at about half a million px/s, which would take
// minutes to slow down: the fling ends when the content reaches the end of its range.
TEST_F(FlingTest, StopsAtTheEndOfTheRange) {
  Fling(1000, 1, 50);
  ASSERT_TRUE(v->IsDecelerating(0));
  app.AdvanceClock(100);
  window->Idle();
  EXPECT_EQ(v->GetScrollOffset().x, 0.0);
  EXPECT_FALSE(v->IsAutoScrolling(0));
  EXPECT_EQ(v->GetIdleRequestCount(), 0);
}

TEST_F(FlingTest, APressStopsTheFling) {
  Fling(15, 10, 50);
  ASSERT_TRUE(v->IsAutoScrolling(0));
  window->Press(1, 100, 20);
  EXPECT_FALSE(v->IsAutoScrolling(0));
  EXPECT_EQ(v->GetIdleRequestCount(), 0);
  window->ReleaseButton(1, 100, 20);
}

TEST_F(InputTest, ResizeByTheRightEdgeKeepsAWidthOfOne) {
  const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
  Add(r, Box(u"k", 100, 100, 50, 40));
  const RCPtr<RecordingControl> root = Build(r);
  const RCPtr<RecordingControl> k = Find(root, u"k");
  k->dragModeOnLeftDrag = 4;
  k->dragFlags = 4;
  window->Press(1, 140, 120);
  window->Move(160, 120);
  EXPECT_EQ(k->GetBounds().width, 70);
  window->Move(20, 120);  // far left of the control's left edge
  EXPECT_EQ(k->GetBounds().width, 1);
  EXPECT_EQ(k->GetBounds().x, 100);
  window->ReleaseButton(1, 20, 120);
  EXPECT_EQ(k->GetBounds().width, 1);
}

TEST_F(InputTest, EdgeAutoScrollMovesTheDraggedControlWithTheContent) {
  const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
  const RCPtr<LControlDescriptor> p = Add(r, Box(u"p", 0, 0, 200, 100));
  Add(p, Box(u"k", 10, 10, 20, 20));
  const RCPtr<RecordingControl> root = Build(r);
  const RCPtr<RecordingControl> parent = Find(root, u"p");
  const RCPtr<RecordingControl> k = Find(root, u"k");
  parent->scrollRange = RectD{0, 0, 1000, 0};
  k->dragModeOnLeftDrag = 3;
  k->dragFlags = 1;
  window->Press(1, 20, 20);
  window->Move(185, 20);  // 15 px inside the right edge: depth 15 into the 30 px zone
  ASSERT_TRUE(parent->IsAutoScrolling(0));
  EXPECT_EQ(parent->GetAutoScrollSpeed(0), (15 + 1.0) * 15.0);
  EXPECT_FALSE(parent->IsAutoScrolling(1));
  EXPECT_EQ(k->GetRootPosition().x, 175);
  for (int pass = 1; pass <= 5; ++pass) {
    app.AdvanceClock(100);
    window->Idle();
    EXPECT_EQ(parent->GetScrollOffset().x, 24.0 * pass);
    // The control stays under the pointer while the content moves under it.
    EXPECT_EQ(k->GetRootPosition().x, 175) << pass;
    EXPECT_EQ(parent->GetAutoScrollSpeed(0), 240.0);
  }
  window->Move(100, 20);  // out of the zone
  EXPECT_FALSE(parent->IsAutoScrolling(0));
  window->Move(190, 20);
  window->ReleaseButton(1, 190, 20);
  EXPECT_FALSE(parent->IsAutoScrolling(0));
  EXPECT_EQ(parent->GetIdleRequestCount(), 0);
}

// At the slowest edge speed (15 px/s) a step of one idle pass is a fraction of a pixel: the
// content still moves 15 px a second whether the idle passes come every 100, 20 or 1 ms.
TEST_F(InputTest, EdgeAutoScrollSpeedDoesNotDependOnTheIdleRate) {
  for (const int64_t interval : {100, 20, 1}) {
    SCOPED_TRACE(testing::Message() << "idle every " << interval << " ms");
    const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
    const RCPtr<LControlDescriptor> p = Add(r, Box(u"p", 0, 0, 200, 100));
    Add(p, Box(u"k", 10, 10, 20, 20));
    const RCPtr<RecordingControl> root = Build(r);
    const RCPtr<RecordingControl> parent = Find(root, u"p");
    const RCPtr<RecordingControl> k = Find(root, u"k");
    parent->scrollRange = RectD{0, 0, 1000, 0};
    k->dragModeOnLeftDrag = 3;
    k->dragFlags = 1;
    window->Press(1, 20, 20);
    window->Move(170, 20);  // just inside the 30 px zone of the right edge
    ASSERT_EQ(parent->GetAutoScrollSpeed(0), 15.0);
    for (int64_t t = 0; t < 1000; t += interval) {
      app.AdvanceClock(interval);
      window->Idle();
    }
    EXPECT_EQ(parent->GetScrollOffset().x, 15.0);
    window->ReleaseButton(1, 170, 20);
    window->Detach();
  }
}

// The dragged control taken out of its parent in the middle of an edge auto-scroll: its drag
// ends without a parent to stop, so the parent stops by itself at its next idle pass instead
// of scrolling on for a drag that is over.
TEST_F(InputTest, EdgeAutoScrollStopsWhenTheTrackedDragIsOver) {
  const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
  const RCPtr<LControlDescriptor> p = Add(r, Box(u"p", 0, 0, 200, 100));
  Add(p, Box(u"k", 10, 10, 20, 20));
  const RCPtr<RecordingControl> root = Build(r);
  const RCPtr<RecordingControl> parent = Find(root, u"p");
  const RCPtr<RecordingControl> k = Find(root, u"k");
  parent->scrollRange = RectD{0, 0, 1000, 0};
  k->dragModeOnLeftDrag = 3;
  k->dragFlags = 1;
  window->Press(1, 20, 20);
  window->Move(185, 20);
  ASSERT_TRUE(parent->IsAutoScrolling(0));
  k->SetParent(nullptr);
  window->Move(186, 20);
  ASSERT_FALSE(k->HasCapture());
  app.AdvanceClock(100);
  window->Idle();
  const double offset = parent->GetScrollOffset().x;
  EXPECT_FALSE(parent->IsAutoScrolling(0));
  EXPECT_EQ(parent->GetIdleRequestCount(), 0);
  app.AdvanceClock(100);
  window->Idle();
  EXPECT_EQ(parent->GetScrollOffset().x, offset);
  window->ReleaseButton(1, 186, 20);
}

TEST_F(InputTest, DropSearchWithoutAcceptingTargetEndsWithNoDrop) {
  const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
  const RCPtr<LControlDescriptor> p = Add(r, Box(u"p", 0, 0, 200, 200));
  Add(p, Box(u"m", 10, 10, 20, 20));
  Add(r, Box(u"other", 250, 50, 100, 100));
  const RCPtr<RecordingControl> root = Build(r);
  const RCPtr<RecordingControl> m = Find(root, u"m");
  m->dragModeOnLeftDrag = 1;
  m->dragFlags = 3;
  window->Press(1, 20, 20);
  window->Move(300, 100);
  // The dragged control leaves its parent's clip and follows the pointer.
  EXPECT_FALSE(m->GetLayout()->clipToParent);
  EXPECT_EQ(m->GetRootPosition(), (PointD{290, 90}));
  EXPECT_NE(window->GetCursor(), window->GetCursorByName(u"UI_CURSOR_DROP_MOVE"));
  EXPECT_TRUE(root->FindDropTarget(m, PointD{300, 100}).IsNull());
  window->ReleaseButton(1, 300, 100);
  EXPECT_EQ(window->GetCursor(), window->GetCursorByName(u"UI_CURSOR_ARROW"));
  EXPECT_TRUE(m->GetLayout()->clipToParent);
  EXPECT_FALSE(m->GetLayout()->dockedX);
  EXPECT_EQ(m->GetRootPosition(), (PointD{290, 90}));
}

}  // namespace
}  // namespace ZQ::test
