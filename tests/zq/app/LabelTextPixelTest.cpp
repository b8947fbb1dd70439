// Label text centred vertically in a real window, drawn by the 2D renderer: the line box takes
// the font's line height from the application's renderer, so the baseline sits at the same
// place below the centred line's top whether the label is as tall as the line, taller or
// shorter.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/ui/Png.h"
#include "tests/zq/app/WindowFixture.h"
#include "tests/zq/control/LookBuilder.h"
#include "zq/controls/Label.h"
#include "zq/render/Font.h"

namespace ZQ::test {
namespace {

constexpr uint32_t kFace = 0xFFF0F0F0u;

TEST(LabelTextPixelTest, CentredTextSitsOnTheSameBaselineInBoxesOfEveryHeight) {
  ui::ManualClock clock;
  ui::HeadlessWindowSystem system{clock};
  WindowFixture f{system, clock};
  f.app.GetControlFactory()->Register(WideString(u"Framework.Label"), &CreateControlOf<LLabel>);
  ui::WindowOptions options;
  options.title = "labels";
  options.bounds = ui::Rect{100, 100, 320, 80};
  OSWindow window(system, f.loop, options);
  window.Initialize(kRenderer2D);
  const RCPtr<LRootWindow>& root = window.GetRootWindow();

  // The line height as the window's renderer gives it (the font object is not asked: its
  // answer is what is under test).
  const RCPtr<LFont> font = LFont::FindOrCreate(WideString(u"DejaVu Sans"), 12.0f, 0);
  int32_t lineHeight = 0, ascent = 0, descent = 0;
  ASSERT_EQ(root->GetRenderer()->GetFontMetrics(*font, &lineHeight, &ascent, &descent), 0);
  ASSERT_GT(lineHeight, 10);
  EXPECT_EQ(font->GetHeight(), lineHeight);

  const RCPtr<LControlDescriptor> panel = SkinBuilder::Control(u"Framework.Label", u"face");
  SkinBuilder::AddLook(panel, FillLook(kFace));
  LLookTextDescriptor::Edges e;
  e.leftAbsolute = 4;
  e.rightRelative = 1;
  e.bottomRelative = 1;
  e.verticalAlignment = 0.5f;
  const RCPtr<LLookTextDescriptor> text(new LLookTextDescriptor(e, ColourPart(0xFF000000), nullptr));
  const struct Case {
    const char* what;
    const char16_t* name;
    int32_t height;
  } cases[] = {{"as tall as the line", u"equal", lineHeight},
               {"taller than the line", u"taller", lineHeight + 11},
               {"shorter than the line", u"shorter", lineHeight - 5}};
  constexpr int32_t kTop = 10, kWidth = 90;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const RCPtr<LControlDescriptor> label =
        SkinBuilder::Control(u"Framework.Label", cases[i].name,
                             [&](LLayoutDescriptor& l) {
                               l.positionX = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, double(10 + 100 * i)};
                               l.positionY = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, double(kTop)};
                               l.sizeX = LLayoutDescriptor::SizeRule{2, WideString(), 0, double(kWidth)};
                               l.sizeY = LLayoutDescriptor::SizeRule{2, WideString(), 0, double(cases[i].height)};
                             });
    SkinBuilder::AddLook(label, LookEntry(Docked(ColourPart(kFace), 0, 0, 0, 0, 0), {}, text));
    SkinBuilder::SetString(label, u"LABEL", u"HHH");
    SkinBuilder::SetFont(label, u"DejaVu Sans", 12.0f, false, false);
    label->GetFontDescriptor()->yOverflow = 0;  // the label keeps its height
    SkinBuilder::AddChild(panel, label);
  }
  const ControlRCPtr control =
      f.app.GetControlFactory()->CreateControl(panel, {}, RCPtr<LControlRootWindow>(root.Get()));
  root->SetRootControl(control);
  control->UpdateLayout();
  window.ShowWindow(true);
  root->InvalidateAll();
  f.loop.RunPending();
  const ui::PixelBuffer shot = window.GetWindow()->Screenshot();
  std::string error;
  ui::WritePngFile(shot, std::string(APP_SCREENSHOT_DIR) + "/centred_label_text.png", error);

  // The capital's ink: its last row stands on the baseline, which is the centred line's top
  // plus the ascent, whatever the box's height.
  int32_t expectedBottom = -1;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const int32_t left = 10 + 100 * int32_t(i), height = cases[i].height;
    int32_t first = -1, last = -1;
    for (int32_t y = 0; y < 80; ++y) {
      for (int32_t x = left; x < left + kWidth; ++x) {
        if (shot.At(x, y) != kFace) {
          if (first < 0) first = y;
          last = y;
          break;
        }
      }
    }
    ASSERT_GE(first, 0);
    const int32_t lineTop = kTop + int32_t(std::lround((height - lineHeight) / 2.0));
    const int32_t bottom = last - lineTop;  // the baseline, from the line's top
    if (expectedBottom < 0) expectedBottom = bottom;
    EXPECT_EQ(bottom, expectedBottom);
    EXPECT_NEAR(bottom, -ascent, 2);
    // Inside the box; a box as tall as the line or taller shows the whole capital.
    EXPECT_GE(first, kTop);
    EXPECT_LT(last, kTop + height);
    if (height >= lineHeight) {
      EXPECT_GE(last - first, lineHeight / 2);
    }
  }
  root->SetRootControl({});
}

}  // namespace
}  // namespace ZQ::test
