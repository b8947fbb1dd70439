// A small control tree drawn by the 2D (cairo) renderer into a headless window: looks with
// client and docked parts, children clipped to their parent's client area, a child drawn
// unclipped in the deferred pass, a look at half opacity, and a paint of one dirty rectangle
// that leaves the rest of the window as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/ui/HeadlessWindowSystem.h"
#include "tests/support/zq/ControlHarness.h"
#include "tests/zq/control/LookBuilder.h"
#include "zq/render/GDIRenderer.h"

namespace ZQ::test {
namespace {

using Position = LLayoutDescriptor::PositionRule;
using Size = LLayoutDescriptor::SizeRule;

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
constexpr uint32_t kWhite = 0xFFFFFFFF, kRed = 0xFFFF0000, kBlue = 0xFF0000FF,
                   kGreen = 0xFF00FF00, kYellow = 0xFFFFFF00;

class DrawingPixelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_window = m_system.CreateWindow(ui::WindowOptions{"tree", {0, 0, kWidth, kHeight}}, m_handler);
    m_window->Show(true);
    m_renderer = RCPtr<LGDIRenderer>(new LGDIRenderer(&m_clock));
    RCPtr<LRenderContextInfo> context;
    ASSERT_EQ(m_renderer->InitRenderContextInfo(RectL{0, 0, kWidth, kHeight}, m_window.get(), false,
                                                context),
              S_OK);
    m_context = RCPtr<LGDIRenderContextInfo>(dynamic_cast<LGDIRenderContextInfo*>(context.Get()));
    rootWindow = app.AddWindow();
    app.factory.Register(WideString(kTestControlClass), &CreateControlOf<LControl>);
  }
  void TearDown() override {
    rootWindow->Detach();
    m_context = nullptr;
    m_renderer = nullptr;
    m_window.reset();
  }

  static RCPtr<LControlDescriptor> Describe(const char16_t* name, double x, double y, double w,
                                            double h, const RCPtr<LLookDescriptor>& look,
                                            bool clip = true) {
    RCPtr<LControlDescriptor> d = SkinBuilder::Control(kTestControlClass, name, [=](LLayoutDescriptor& l) {
      l.positionX = Position{0.0f, 1, WideString(), 0.0f, x};
      l.positionY = Position{0.0f, 1, WideString(), 0.0f, y};
      l.sizeX = Size{2, WideString(), 0.0f, w};
      l.sizeY = Size{2, WideString(), 0.0f, h};
      l.clipToParent = clip;
    });
    if (!look.IsNull()) SkinBuilder::AddLook(d, look);
    return d;
  }

  // The paint of a root window: the tree for the dirty rectangle, then each deferred control
  // at its parent's content origin.
  void Paint(const ControlRCPtr& root, const RectL& dirtyRect) {
    Region dirty;
    dirty.Union(dirtyRect.x, dirtyRect.y, dirtyRect.x + dirtyRect.width, dirtyRect.y + dirtyRect.height);
    m_context->GetUpdateRegion().Clear();
    m_context->GetUpdateRegion().Union(dirtyRect.x, dirtyRect.y, dirtyRect.x + dirtyRect.width,
                                       dirtyRect.y + dirtyRect.height);
    RCPtr<LRenderContextInfo> base(m_context.Get());
    m_renderer->RenderStart(base);
    m_renderer->PushState();
    LControl::DeferredList deferred;
    root->Draw(*m_renderer, dirty, deferred, false);
    for (size_t i = 0; i < deferred.size(); ++i) {
      const ControlRCPtr control = deferred[i];
      const PointD at = control->GetRootPosition();
      m_renderer->PushState();
      m_renderer->PushOffset(PointD{at.x - control->GetBounds().x, at.y - control->GetBounds().y});
      control->Draw(*m_renderer, dirty, deferred, true);
      m_renderer->PopState();
      m_renderer->PopState();
    }
    m_renderer->PopState();
    m_renderer->RenderFinish(base);
  }
  ui::PixelBuffer Front() const { return m_context->GetBitmap().ToPixels(); }
  void Screenshot(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(ZQ_SCREENSHOT_DIR);
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::string error;
    m_context->GetBitmap().WritePng((folder / (name + ".png")).string(), error);
  }

  // root 64 x 48 white; panel (8, 8, 32, 24): blue 2-pixel frame, red client inset by 2;
  // bar in the panel's client area at (20, 4, 30, 6), green, cut at the client's right edge;
  // popup at (24, 16, 20, 12) in the client area, yellow, unclipped; ghost (44, 4, 16, 8),
  // black at opacity 0.5.
  ControlRCPtr BuildTree() {
    RCPtr<LControlDescriptor> root = Describe(u"root", 0, 0, kWidth, kHeight, FillLook(kWhite));
    RCPtr<LControlDescriptor> panel = Describe(
        u"panel", 8, 8, 32, 24,
        LookEntry(Docked(ColourPart(kRed), 0, 2, 2, -2, -2), Frame(kBlue)));
    SkinBuilder::AddChild(panel, Describe(u"bar", 20, 4, 30, 6, FillLook(kGreen)));
    SkinBuilder::AddChild(panel, Describe(u"popup", 24, 16, 20, 12, FillLook(kYellow), false));
    SkinBuilder::AddChild(root, panel);
    SkinBuilder::AddChild(root, Describe(u"ghost", 44, 4, 16, 8, FillLook(0xFF000000)));
    rootWindow->windowRect = RectL{0, 0, kWidth, kHeight};
    const ControlRCPtr control = app.factory.CreateControl(root, {}, rootWindow);
    rootWindow->Attach(control);
    rootWindow->ProcessLayouts();
    control->GetChild(WideString(u"ghost"))->SetLookOpacity(0, 0.5f, false);
    return control;
  }

  static uint32_t Expected(int32_t x, int32_t y) {
    auto in = [&](int32_t l, int32_t t, int32_t w, int32_t h) {
      return x >= l && x < l + w && y >= t && y < t + h;
    };
    if (in(34, 26, 20, 12)) return kYellow;     // the popup, over everything
    if (in(30, 14, 8, 6)) return kGreen;        // the bar, up to the panel's client edge
    if (in(10, 10, 28, 20)) return kRed;        // the panel's client part
    if (in(8, 8, 32, 24)) return kBlue;         // its frame
    if (in(44, 4, 16, 8)) return 0xFF7F7F7F;    // black at half opacity over white
    return kWhite;
  }

  TestApp app;
  RCPtr<FakeRootWindow> rootWindow;
  ui::ManualClock m_clock{1000};
  ui::HeadlessWindowSystem m_system{m_clock};
  ui::WindowHandler m_handler;
  std::unique_ptr<ui::Window> m_window;
  RCPtr<LGDIRenderer> m_renderer;
  RCPtr<LGDIRenderContextInfo> m_context;
};

TEST_F(DrawingPixelTest, ATreeOfLooksClippedChildrenAndAnUnclippedPopup) {
  const ControlRCPtr root = BuildTree();
  Paint(root, RectL{0, 0, kWidth, kHeight});
  Screenshot("control_tree");
  const ui::PixelBuffer pixels = Front();
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const uint32_t expected = Expected(x, y);
      const uint32_t got = pixels.At(x, y);
      if (expected == 0xFF7F7F7F) {
        // Half of 255 rounds either way.
        ASSERT_TRUE(got == 0xFF7F7F7F || got == 0xFF808080) << x << "," << y << " " << std::hex << got;
      } else {
        ASSERT_EQ(got, expected) << x << "," << y;
      }
    }
  }
}

TEST_F(DrawingPixelTest, APaintOfOneDirtyRectangleDrawsOnlyThere) {
  const ControlRCPtr root = BuildTree();
  Paint(root, RectL{0, 0, kWidth, kHeight});
  // The panel turns to its second state: a new client colour shown by a bitmap part, and only
  // the rectangle the invalidation reported is painted. A rectangle cut out of the panel's
  // middle shows the change there alone.
  const ControlRCPtr panel = root->GetChild(WideString(u"panel"));
  rootWindow->invalidated.clear();
  panel->SetLookVisualPart(LBitmap::CreateFilledBitmap(4, 4, ColorF(kGreen)), 0, true, 0);
  ASSERT_EQ(rootWindow->invalidated.size(), 1u);
  EXPECT_EQ(rootWindow->invalidated[0], (RectL{7, 7, 34, 26}));
  Paint(root, RectL{12, 12, 6, 6});
  Screenshot("control_tree_dirty");
  const ui::PixelBuffer pixels = Front();
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const bool inside = x >= 12 && x < 18 && y >= 12 && y < 18;
      const uint32_t expected = inside ? kGreen : Expected(x, y);
      if (expected == 0xFF7F7F7F) continue;
      ASSERT_EQ(pixels.At(x, y), expected) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace ZQ::test
