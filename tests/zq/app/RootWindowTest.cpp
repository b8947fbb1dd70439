// The root window through its entry points, over a recording OS window: invalidation cut to
// the client area, the scale from the DPI, the client-size constraint, the pending layouts
// (bounded per idle step), the end request and installing root controls.
#include <gtest/gtest.h>

#include "tests/support/zq/ControlHarness.h"
#include "tests/zq/app/AppFixture.h"
#include "zq/control/ControlFactory.h"

namespace ZQ::test {
namespace {

class RootWindowTest : public ::testing::Test {
 protected:
  RootWindowTest() { window->SetDistributor(NotificationDistributorRCPtr(window.Get())); }
  ~RootWindowTest() override { window->Detach(); }

  ControlRCPtr MakeRoot(const SkinBuilder::LayoutEdit& edit = {}) {
    return app.GetControlFactory()->CreateControl(
        SkinBuilder::Control(u"Test.Control", u"root", edit), {},
        RCPtr<LControlRootWindow>(window.Get()));
  }

  FakeSkins skins;
  FakeOSWindow os;
  RCPtr<TestFrameworkApp> appHolder{new TestFrameworkApp(&skins)};
  TestFrameworkApp& app = *appHolder;
  RCPtr<LRootWindow> window{new LRootWindow({}, &os)};
  bool registered = app.GetControlFactory()->Register(WideString(u"Test.Control"),
                                                      &CreateControlOf<LControl>) == S_OK;
};

TEST_F(RootWindowTest, InvalidationIsCutToTheClientArea) {
  os.client = RectL{100, 50, 640, 480};
  window->InvalidateRect(RectL{600, 460, 100, 100});  // partly outside
  window->InvalidateRect(RectL{700, 10, 50, 50});     // entirely outside
  window->InvalidateRect(RectL{-20, -20, 10, 10});    // entirely outside, before the origin
  ASSERT_EQ(os.invalidated.size(), 1u);
  EXPECT_EQ((std::vector<int32_t>{os.invalidated[0].x, os.invalidated[0].y,
                                  os.invalidated[0].width, os.invalidated[0].height}),
            (std::vector<int32_t>{600, 460, 40, 20}));
  Region dirty;
  window->TakeDirtyRegion(dirty);
  int32_t l, t, r, b;
  ASSERT_TRUE(dirty.GetBounds(&l, &t, &r, &b));
  EXPECT_EQ((std::vector<int32_t>{l, t, r, b}), (std::vector<int32_t>{600, 460, 640, 480}));
  EXPECT_FALSE(window->IsDirty());
  // A stale window rectangle makes the next take cover the whole client area.
  window->MarkWindowRectStale();
  window->TakeDirtyRegion(dirty);
  ASSERT_TRUE(dirty.GetBounds(&l, &t, &r, &b));
  EXPECT_EQ((std::vector<int32_t>{l, t, r, b}), (std::vector<int32_t>{0, 0, 640, 480}));
}

TEST_F(RootWindowTest, ScaleFactorFromTheDpiAndTheApplicationScale) {
  struct Case {
    int32_t dpiX, dpiY;
    float uiScale;
    float expected;
  };
  const Case cases[] = {
      {144, 144, 1.0f, 1.5f},
      {96, 96, 1.25f, 1.25f},
      {96, 144, 1.0f, 1.25f},
      {0, 0, 1.0f, 1.0f},      // a failed DPI query counts as 96
      {-5, 96, 2.0f, 2.0f},
      {96, 96, 0.0f, 1.0f},    // a UI scale of 0 counts as 1
  };
  for (const Case& c : cases) {
    FakeOSWindow other;
    other.dpiX = c.dpiX;
    other.dpiY = c.dpiY;
    app.SetUIScale(c.uiScale);
    RCPtr<LRootWindow> w(new LRootWindow({}, &other));
    EXPECT_FLOAT_EQ(w->GetScaleFactor(), c.expected) << c.dpiX << "x" << c.dpiY;
    w->Detach();
  }
  // Without an OS window: the application's scale, nothing asked.
  app.SetUIScale(1.75f);
  RCPtr<LRootWindow> detached(new LRootWindow({}, nullptr));
  EXPECT_FLOAT_EQ(detached->GetScaleFactor(), 1.75f);
  detached->Detach();
  // The DPI is asked once and kept until it changes.
  app.SetUIScale(1.0f);
  os.dpiX = os.dpiY = 144;
  window->GetScaleFactor();
  window->GetScaleFactor();
  EXPECT_EQ(os.dpiQueries, 1);
  window->OnDPIChanged(192, 192);
  EXPECT_FLOAT_EQ(window->GetScaleFactor(), 2.0f);
}

TEST_F(RootWindowTest, ClientSizeConstraint) {
  int32_t w = 300, h = 200;
  EXPECT_FALSE(window->ConstrainClientSize(w, h));  // no root control: kept
  const ControlRCPtr root = MakeRoot([](LLayoutDescriptor& l) {
    l.minimumX.absolute = 120;
    l.minimumY.absolute = 90;
  });
  window->SetRootControl(root);
  EXPECT_FALSE(window->ConstrainClientSize(w, h));  // the layout takes it as it is
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  w = 50, h = 500;
  EXPECT_TRUE(window->ConstrainClientSize(w, h));
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 500);
  const ControlRCPtr bare = MakeRoot();
  window->SetRootControl(bare);
  w = 0, h = -7;
  EXPECT_TRUE(window->ConstrainClientSize(w, h));  // never below 1
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
}

TEST_F(RootWindowTest, SchedulingDropsOnlyAnImmediateRepeat) {
  const ControlRCPtr a(new LControl({}, WideString(u"a")));
  const ControlRCPtr b(new LControl({}, WideString(u"b")));
  EXPECT_EQ(window->ScheduleLayoutCounted({}), E_INVALIDARG);
  EXPECT_EQ(window->ScheduleLayoutCounted(a), 1);
  EXPECT_EQ(window->ScheduleLayoutCounted(a), 1);
  EXPECT_EQ(window->ScheduleLayoutCounted(b), 2);
  EXPECT_EQ(window->ScheduleLayoutCounted(a), 3);
  EXPECT_EQ(window->ProcessPendingLayouts(2), 2);
  EXPECT_EQ(window->GetPendingLayoutCount(), 1u);
}

// A control whose layout schedules its partner's: two of them feed each other for ever.
class PingPong : public LControl {
 public:
  using LControl::LControl;
  ZQRESULT UpdateLayout() override {
    ++layouts;
    if (!partner.IsNull()) window->ScheduleLayout(partner);
    return 0;
  }
  ControlRCPtr partner;
  LRootWindow* window = nullptr;
  int layouts = 0;
};

TEST_F(RootWindowTest, LayoutsThatScheduleEachOtherDoNotHoldTheIdleStep) {
  RCPtr<PingPong> a(new PingPong({}, WideString(u"a")));
  RCPtr<PingPong> b(new PingPong({}, WideString(u"b")));
  a->partner = ControlRCPtr(b.Get());
  b->partner = ControlRCPtr(a.Get());
  a->window = b->window = window.Get();
  window->ScheduleLayout(ControlRCPtr(a.Get()));
  EXPECT_TRUE(window->OnIdle(false));  // returns, with work left for the next step
  EXPECT_EQ(a->layouts + b->layouts, 1 + LRootWindow::kExtraLayoutsPerPass);
  EXPECT_EQ(window->GetPendingLayoutCount(), 1u);
  a->partner = nullptr;
  b->partner = nullptr;
  window->OnIdle(false);
  EXPECT_EQ(window->GetPendingLayoutCount(), 0u);
}

TEST_F(RootWindowTest, EndRequestIsCarriedOutByTheNextIdleStep) {
  EXPECT_EQ(window->RequestEndModal(7), 0);
  EXPECT_TRUE(os.ends.empty());
  window->OnIdle(false);
  EXPECT_EQ(os.ends, std::vector<int32_t>{7});
  window->OnIdle(false);
  EXPECT_EQ(os.ends.size(), 1u);
  RCPtr<LRootWindow> detached(new LRootWindow({}, nullptr));
  EXPECT_EQ(detached->RequestEndModal(1), E_FAIL);
  detached->Detach();
}

TEST_F(RootWindowTest, InstallingRootControls) {
  os.focused = false;
  const ControlRCPtr first = MakeRoot();
  os.invalidated.clear();
  window->SetRootControl(first);
  EXPECT_EQ(window->GetRootControl().Get(), first.Get());
  EXPECT_EQ(first->GetRootWindow().Get(), static_cast<LControlRootWindow*>(window.Get()));
  EXPECT_EQ(os.focusRequests, 1);  // the OS window is asked to take the focus
  ASSERT_FALSE(os.invalidated.empty());
  EXPECT_EQ(os.invalidated.back().width, 640);
  // The root control fills the client area from its origin.
  LLayoutDescriptor::PositionRule position;
  LLayoutDescriptor::SizeRule size;
  first->GetLayoutPlacement(0, position, size);
  EXPECT_EQ(size.referenceKind, 1);
  EXPECT_FLOAT_EQ(size.relative, 1.0f);
  EXPECT_EQ(position.absolute, 0.0);
  // None: the old one is closed and the window is empty.
  window->SetRootControl({});
  EXPECT_TRUE(window->GetRootControl().IsNull());
  EXPECT_TRUE(first->GetRootWindow().IsNull());
}

}  // namespace
}  // namespace ZQ::test
