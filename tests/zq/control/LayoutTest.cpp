// Placement: the rectangle computation, the limits and the layout of root controls.
#include <string>

#include "tests/zq/control/ControlTestFixture.h"
#include "zq/control/Layout.h"

namespace ZQ::test {
namespace {

using Position = LLayoutDescriptor::PositionRule;
using Size = LLayoutDescriptor::SizeRule;

// Writes a rectangle as "x,y,width,height" so a whole placement compares as one string; %g drops
// trailing zeros, so whole pixels read as plain integers.
std::string Text(const RectD& r) {
  char text[96];
  std::snprintf(text, sizeof text, "%g,%g,%g,%g", r.x, r.y, r.width, r.height);
  return text;
}

// Fixture for placements under a plain 300 x 200 parent at the origin; tests resize or scroll that
// parent, then read the rectangles of its children.
class LayoutTest : public ControlTest {
 protected:
  LayoutTest() : parent(new LControl({}, WideString(u"parent"))) {
    parent->SetBounds(PointD{0, 0}, PointD{300, 200});
  }
  // A child of the parent placed by the layout, laid out.
  RCPtr<LControl> Child(const char16_t* name, const SkinBuilder::LayoutEdit& edit) {
    RCPtr<LControl> c(new LControl(parent, WideString(name)));
    // Applying the descriptor is what places the control, so callers can read its bounds straight
    // after Child returns.
    c->ApplyDescriptor(SkinBuilder::Control(kTestControlClass, name, edit));
    return c;
  }
  RCPtr<LControl> parent;
};

TEST_F(LayoutTest, ComputeRectCases) {
  struct Case {
    const char* what;
    double clientWidth;
    double scale;
    std::function<void(LLayoutDescriptor&)> edit;
    const char* rect;
  };
  const Case cases[] = {
      {"default at scale 1", 300, 1.0, [](LLayoutDescriptor&) {}, "0,0,16,40"},
      {"default at scale 1.5", 300, 1.5, [](LLayoutDescriptor&) {}, "0,0,24,60"},
      {"centred at 0.5 in 301", 301, 1.0,
       [](LLayoutDescriptor& l) {
         // The anchor point is 301 * 0.5 = 150.5 and half the width lies left of it, so the edges
         // are 100.5 and 200.5. They round to 101 and 201, which keeps the width at 100.
         l.positionX = Position{0.5f, 1, WideString(), 0.5f, 0.0};
         l.sizeX = Size{2, WideString(), 0.0f, 100.0};
       },
       "101,0,100,40"},
      {"client width less the position", 300, 1.0,
       [](LLayoutDescriptor& l) {
         l.positionX.absolute = 10;
         // This size rule names an end point, not a width: 300 * 1.0 = 300, and the width is what
         // remains from the position, 300 - 10 = 290.
         l.sizeX = Size{1, WideString(), 1.0f, 0.0};
       },
       "10,0,290,40"},
      {"client width at scale 1.5 keeps the scaled offset", 300, 1.5,
       [](LLayoutDescriptor& l) {
         // Only the absolute part is scaled, 10 * 1.5 = 15. The end point stays at the real client
         // width of 300, which leaves 285.
         l.positionX.absolute = 10;
         l.sizeX = Size{1, WideString(), 1.0f, 0.0};
       },
       "15,0,285,60"},
      {"anchor 1.0 towards an end point on its right", 300, 1.0,
       [](LLayoutDescriptor& l) {
         // With anchor 1.0 the position is the right edge, here 0, so the control can only extend
         // to the left. An end point at 300 lies on the wrong side and gives width 0, not a
         // negative one.
         l.positionX.anchor = 1.0f;
         l.sizeX = Size{1, WideString(), 1.0f, 0.0};
       },
       "0,0,0,40"},
      {"anchor 1.0 towards an end point on its left", 300, 1.0,
       [](LLayoutDescriptor& l) {
         // The right edge is at 300 and the end point at 150, so the control spans the 150 pixels
         // between them.
         l.positionX = Position{1.0f, 1, WideString(), 1.0f, 0.0};
         l.sizeX = Size{1, WideString(), 0.5f, 0.0};
       },
       "150,0,150,40"},
      {"parent reference with half the parent", 300, 1.0,
       [](LLayoutDescriptor& l) {
         // Half the parent's height plus the absolute part is 100 + 1.25 = 101.25, rounded to 101.
         l.positionY = Position{0.0f, 0, WideString(), 0.5f, 1.25};
       },
       "0,101,16,40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    parent->SetBounds(PointD{0, 0}, PointD{c.clientWidth, 200});
    // Each case starts from a fresh default descriptor, so whatever its edit leaves alone keeps
    // the default place and the 16 x 40 size.
    LLayoutDescriptor layout;
    c.edit(layout);
    RectD out;
    ASSERT_EQ(ComputeLayoutRect(&layout, parent.Get(), {}, {}, {}, c.scale, out), S_OK);
    EXPECT_EQ(Text(out), c.rect);
  }
  RectD out;
  EXPECT_EQ(ComputeLayoutRect(nullptr, parent.Get(), {}, {}, {}, 1.0, out), E_INVALIDARG);
}

TEST_F(LayoutTest, DockedSiblingsAndSiblingReferencesUnderScroll) {
  RCPtr<LControl> bar = Child(u"bar", [](LLayoutDescriptor& l) {
    l.dockedY = true;
    l.sizeX = Size{2, WideString(), 0.0f, 21.0};
  });
  RCPtr<LControl> below = Child(u"below", [](LLayoutDescriptor& l) {
    l.positionY = Position{0.0f, 2, WideString(u"bar"), 1.0f, 0.0};
  });
  RCPtr<LControl> half = Child(u"half", [](LLayoutDescriptor& l) {
    // The reference still finds "bar" with the ~WID~ prefix on its name; an unmatched name would
    // count as size 0 and leave only the 0.25.
    l.sizeX = Size{4, WideString(u"~WID~bar"), 0.5f, 0.25};
  });
  EXPECT_EQ(parent->SetScrollOffset(PointD{0, 50}).y, 50);
  // The docked bar stays in view (y + 50); "below" sees it at its unscrolled place.
  EXPECT_EQ(Text(bar->GetBounds()), "0,50,21,40");
  // Laid out again with the scroll in place: using the bar's scrolled bottom edge would give 90
  // instead of 40.
  below->UpdateLayout();
  EXPECT_EQ(Text(below->GetBounds()), "0,40,16,40");
  // Half the sibling's width plus the absolute, not rounded before the edges are.
  PointD position, size;
  // The placement call returns the unrounded size, 21 * 0.5 + 0.25 = 10.75, which a rounded
  // rectangle could not show.
  ComputeLayoutPlacement(half->GetLayout().Get(), parent.Get(), {}, {}, {}, 1.0, position, size);
  EXPECT_EQ(size.x, 10.75);
  // A reference to no sibling counts as position 0 and size 0.
  LLayoutDescriptor lost;
  lost.positionX = Position{0.0f, 2, WideString(u"nobody"), 1.0f, 7.0};
  RectD out;
  ComputeLayoutRect(&lost, parent.Get(), {}, {}, {}, 1.0, out);
  EXPECT_EQ(out.x, 7);
}

TEST_F(LayoutTest, LimitsClampTheComputedRectangle) {
  // An absolute maximum of 200 at anchor 0.5 on a width of 240: width 200, moved right 20.
  RCPtr<LControl> wide = Child(u"wide", [](LLayoutDescriptor& l) {
    // Before the limit the left edge is 150 - 120 = 30. The maximum takes off 40 pixels, and the
    // anchor splits them evenly, so the left edge ends at 50.
    l.positionX = Position{0.5f, 1, WideString(), 0.5f, 0.0};
    l.sizeX = Size{2, WideString(), 0.0f, 240.0};
    l.maximumX.absolute = 200;
  });
  EXPECT_EQ(Text(wide->GetBounds()), "50,0,200,40");
  // A maximum wins over a minimum.
  RCPtr<LControl> both = Child(u"both", [](LLayoutDescriptor& l) {
    l.minimumY.absolute = 90;
    l.maximumY.absolute = 70;
  });
  EXPECT_EQ(Text(both->GetBounds()), "0,0,16,70");
  // A minimum relative to the children changes nothing without children, and follows
  // them with.
  RCPtr<LControl> box = Child(u"box", [](LLayoutDescriptor& l) {
    l.minimumX.relative = true;
    l.minimumX.referenceName = WideString(u"Children");
    l.minimumX.relativeFactor = 1.0f;
  });
  EXPECT_EQ(Text(box->GetBounds()), "0,0,16,40");
  RCPtr<LControl> inner(new LControl(box, WideString(u"inner")));
  inner->ApplyDescriptor(SkinBuilder::Control(kTestControlClass, u"inner", [](LLayoutDescriptor& l) {
    // The child covers 30 to 46, so the minimum taken from the children becomes 46 and overrides
    // the box's default width of 16.
    l.positionX.absolute = 30;
  }));
  box->UpdateLayout();
  EXPECT_EQ(Text(box->GetBounds()), "0,0,46,40");
  // Asking for the minimum on axis 0, the horizontal one, must leave the bounds as they are, hence
  // the second check after it.
  EXPECT_EQ(box->GetMinimumSize(0), 46);
  EXPECT_EQ(Text(box->GetBounds()), "0,0,46,40");
}

TEST_F(ControlTest, PlacementsAreScaledOnTheWayInAndOut) {
  window->scale = 1.5f;
  RCPtr<CountingControl> root = MakeRoot(400, 300);
  RCPtr<LControl> c = app.factory.CreateControl(SkinBuilder::Control(kTestControlClass, u"c"), root);
  Position p{0.0f, 1, WideString(), 0.0f, 10.0};
  Size s{2, WideString(), 0.0f, 30.0};
  EXPECT_EQ(c->SetLayoutPlacement(0, p, s, false), 0);
  // The caller passes window pixels while the descriptor holds unscaled units, so 10 is stored as
  // 10 / 1.5. The bounds come back as 10 and 30, and the untouched default height becomes 40 * 1.5
  // = 60.
  EXPECT_EQ(c->GetLayout()->positionX.absolute, 10.0 / 1.5);
  EXPECT_EQ(c->GetBounds(), (RectD{10, 0, 30, 60}));
  Position rp;
  Size rs;
  EXPECT_EQ(c->GetLayoutPlacement(0, rp, rs), S_OK);
  EXPECT_EQ(rp.absolute, 10.0);
  // Axis 2 does not exist: reading it fails with E_INVALIDARG, while setting it returns 1.
  EXPECT_EQ(c->GetLayoutPlacement(2, rp, rs), E_INVALIDARG);
  EXPECT_EQ(c->SetLayoutPlacement(2, p, s, false), 1);
  // A sibling name in a rule that does not use it is not compared.
  s.referenceName = WideString(u"ignored");
  EXPECT_EQ(c->SetLayoutPlacement(0, p, s, false), 0);
}

TEST_F(LayoutTest, ChildrenBoundsWithoutUndockedChildrenAreEmpty) {
  EXPECT_EQ(Text(parent->GetChildrenBounds()), "0,0,0,0");
  Child(u"docked", [](LLayoutDescriptor& l) { l.dockedX = true; });
  EXPECT_EQ(Text(parent->GetChildrenBounds()), "0,0,0,0");
  // The bounds start at the child itself, not at the parent's origin: x is -3 with width 16, and
  // 2.4 rounds to 2. Counting the docked child at 0,0 as well would give -3,0,19,42.
  Child(u"free", [](LLayoutDescriptor& l) {
    l.positionX.absolute = -3;
    l.positionY.absolute = 2.4;
  });
  EXPECT_EQ(Text(parent->GetChildrenBounds()), "-3,2,16,40");
}

TEST_F(ControlTest, RootControlsFollowOrRestoreTheirWindow) {
  RCPtr<CountingControl> follows = MakeRoot(640, 480);
  EXPECT_EQ(Text(follows->GetBounds()), "0,0,640,480");
  window->windowRect = RectL{100, 50, 500, 300};
  follows->ParentResized(500, 300);
  EXPECT_EQ(Text(follows->GetBounds()), "0,0,500,300");
  // The same window serves the second root, so the first one is detached before that root is made.
  window->Detach();

  // A root control of its own size puts the window back, keeping the client origin.
  RCPtr<CountingControl> fixed = MakeRoot(
      640, 480, SkinBuilder::Control(kCountingClass, u"fixed", [](LLayoutDescriptor& l) {
        l.sizeX = Size{2, WideString(), 0.0f, 320.0};
        l.sizeY = Size{2, WideString(), 0.0f, 200.0};
      }));
  EXPECT_EQ(Text(fixed->GetBounds()), "0,0,320,200");
  window->windowRect = RectL{110, 60, 500, 300};
  // Clears changes recorded so far, so the count below covers only what ParentResized causes.
  window->windowRectChanges.clear();
  fixed->ParentResized(500, 300);
  ASSERT_EQ(window->windowRectChanges.size(), 1u);
  // The size returns to 320 x 200 while the origin stays at the moved 110,60.
  EXPECT_EQ(window->windowRect, (RectL{110, 60, 320, 200}));
}

}  // namespace
}  // namespace ZQ::test
