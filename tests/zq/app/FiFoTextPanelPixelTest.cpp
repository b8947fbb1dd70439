// The FIFO text panel in a real window: lines added, two selected, drawn by the 2D renderer;
// the scene is written as a PNG file to be looked at.
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/Png.h"
#include "tests/zq/app/WindowFixture.h"
#include "tests/zq/control/LookBuilder.h"
#include "zq/controls/FiFoTextPanel.h"
#include "zq/controls/TextBox.h"

namespace ZQ::test {
namespace {

TEST(FiFoTextPanelPixelTest, ScreenshotOfLinesWithASelection) {
  ui::ManualClock clock;
  ui::HeadlessWindowSystem system{clock};
  WindowFixture f{system, clock};
  f.app.GetControlFactory()->Register(WideString(u"Framework.FiFoTextPanel"), &CreateControlOf<LFiFoTextPanel>);
  f.app.GetControlFactory()->Register(WideString(u"Framework.TextBox"), &CreateControlOf<LTextBox>);
  ui::WindowOptions options;
  options.title = "log";
  options.bounds = ui::Rect{100, 100, 300, 130};
  OSWindow window(system, f.loop, options);
  window.Initialize(kRenderer2D);
  const RCPtr<LControlDescriptor> panel = SkinBuilder::Control(u"Framework.FiFoTextPanel", u"log");
  SkinBuilder::AddLook(panel, FillLook(0xFF1E2630));
  SkinBuilder::SetFont(panel, u"DejaVu Sans Mono", 11.0f, false, false);
  const RCPtr<LControlDescriptor> row = SkinBuilder::Control(u"Framework.TextBox", u"TextBox0000", [](LLayoutDescriptor& l) {
    l.sizeX = LLayoutDescriptor::SizeRule{1, WideString(), 1, 0};
    l.sizeY = LLayoutDescriptor::SizeRule{2, WideString(), 0, 18};
  });
  LLookTextDescriptor::Edges e;
  e.leftAbsolute = 6;
  e.rightRelative = 1;
  e.bottomRelative = 1;
  e.verticalAlignment = 0.5f;
  const RCPtr<LLookTextDescriptor> text(new LLookTextDescriptor(e, ColourPart(0xFFD8E0E8), nullptr));
  // A transparent row: the panel's face shows through, the text in light grey.
  for (int i = 0; i < 14; ++i) SkinBuilder::AddLook(row, LookEntry(Docked(ColourPart(0x00000000), 0, 0, 0, 0, 0), {}, text));
  SkinBuilder::SetFont(row, u"DejaVu Sans Mono", 11.0f, false, false);
  SkinBuilder::AddChild(panel, row);
  const RCPtr<LRootWindow>& root = window.GetRootWindow();
  const RCPtr<LFiFoTextPanel> log = RCPtr<LFiFoTextPanel>::Downcast(
      f.app.GetControlFactory()->CreateControl(panel, {}, RCPtr<LControlRootWindow>(root.Get())));
  root->SetRootControl(ControlRCPtr(log.Get()));
  log->UpdateLayout();
  window.ShowWindow(true);
  for (int i = 0; i < 40; ++i) {
    log->AddText(WideString::Format(u"%05d  buffer switch %d, position %d", 1000 + i, i, 256 * i));
  }
  f.app.ms += 1000;
  f.app.OnIdle(true);
  f.loop.RunPending();
  ASSERT_EQ(log->GetRows().size(), 8u);  // 130 / 18, rounded up
  log->AddToSelection(37);
  log->AddToSelection(38);
  root->InvalidateAll();
  f.loop.RunPending();
  const ui::PixelBuffer shot = window.GetWindow()->Screenshot();
  std::string error;
  ui::WritePngFile(shot, std::string(APP_SCREENSHOT_DIR) + "/fifo_text_panel.png", error);
  EXPECT_EQ(Narrow(log->GetRows()[0]->GetLabelText()), "01039  buffer switch 39, position 9984");
  EXPECT_EQ(shot.At(2, 2), 0xFF1E2630u);               // the panel's face
  EXPECT_NE(shot.At(2, 130 - 18 - 9), 0xFF1E2630u);  // row 1 (line 38) is highlighted
  EXPECT_EQ(shot.At(2, 130 - 9), 0xFF1E2630u);       // row 0 (line 39) is not
  root->SetRootControl({});
}

}  // namespace
}  // namespace ZQ::test
