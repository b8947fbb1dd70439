// The buffer sizes as equal steps on the panel's own slider: the thumb of a size the device
// reports reads back as that size's position, and a drag of the thumb to either end of the
// track, through the window system, chooses the smallest or the largest size, once.
#include <vector>

#include "panel/Text.h"
#include "panel/views/DeviceViews.h"
#include "tests/panel/PanelFixture.h"
#include "tests/panel/ViewFakes.h"
#include "zq/controls/Slider.h"

namespace ZQ::test {
namespace {

using BufferSliderTest = PanelFixture;

ControlRCPtr FindOne(LControl& root, const char16_t* name) {
  std::vector<ControlRCPtr> found;
  root.FindDescendants(WideString(name), found);
  return found.size() == 1 ? found.front() : ControlRCPtr();
}

// The middle of `control` on the screen.
ui::Point Centre(LApplication& app, const LControl& control) {
  const PointD at = control.GetRootPosition();
  const RectD& bounds = control.GetBounds();
  return app.GetMainWindow()->GetWindow()->ClientToScreen(
      {int32_t(at.x + bounds.width / 2), int32_t(at.y + bounds.height / 2)});
}

void Drain(ui::HeadlessWindowSystem& system) {
  while (system.DispatchPending().events > 0) {
  }
}

TEST_F(BufferSliderTest, ThumbPositionsAndDragsToTheEnds) {
  struct Case {
    int32_t minimum, maximum, step;
  };
  const Case cases[] = {
      {16, 2048, 16},  // 128 positions
      {64, 4000, 100},  // 40 positions, the last one short of a step
      {32, 64, 32},     // two positions
  };
  RunPanel({}, [&](LApplication& app, ui::HeadlessWindowSystem& system) {
    LControl& main = *app.GetMainControl();
    const ControlRCPtr panel = FindOne(main, u"panelBufferSize");
    ASSERT_NE(dynamic_cast<LBufferSizePanel*>(panel.Get()), nullptr);
    panel->SetEnabled(true);  // no device is attached in this run
    BufferSizeModel& model = *static_cast<LBufferSizePanel&>(*panel).GetModel();
    std::vector<uint32_t> chosen;
    model.onSizeChosen = [&](uint32_t size) { chosen.push_back(size); };
    auto& slider = dynamic_cast<LSlider&>(*FindOne(main, u"slider"));
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.minimum << ".." << c.maximum << " step " << c.step);
      ASSERT_EQ(model.SetRange(ArrayOf({Int(c.minimum), Int(c.maximum), Int(c.step)})), 0);
      ASSERT_TRUE(slider.IsVisible(true));
      app.GetMainWindow()->UpdateNow();
      const uint32_t last = model.PositionCount() - 1;

      // The thumb of each size shown reads back as its position.
      for (const uint32_t position : {0u, 1u, last / 2, last - 1, last}) {
        model.SetBufferSize(model.SizeAtPosition(position));
        const RectD& thumb = slider.GetThumb()->GetBounds();
        const double value = slider.NormalizedToValue(slider.GetValueFromPos(int32_t(thumb.x), int32_t(thumb.y)));
        EXPECT_NEAR(value, double(position), 0.5) << "position " << position;
        EXPECT_EQ(ToUtf8(FindOne(main, u"labelValue")->GetLabelText()),
                  std::to_string(model.SizeAtPosition(position)));
      }
      EXPECT_TRUE(chosen.empty()) << "the device's sizes are no choices";

      // A drag of the thumb past each end of the track: that end's size, one choice each.
      model.SetBufferSize(model.SizeAtPosition(last / 2));
      app.GetMainWindow()->UpdateNow();
      const int32_t reach = int32_t(slider.GetBounds().width);
      for (const int32_t direction : {+1, -1}) {
        const ui::Point start = Centre(app, *slider.GetThumb());
        system.InjectMotion(start);
        system.InjectButton(ui::MouseButton::Left, true);
        Drain(system);
        for (int32_t step = 1; step <= 4; ++step) {
          system.InjectMotion({start.x + direction * reach * step / 4, start.y});
          Drain(system);
        }
        system.InjectButton(ui::MouseButton::Left, false);
        Drain(system);
        EXPECT_EQ(model.CurrentPosition(), direction > 0 ? last : 0u);
      }
      EXPECT_EQ(chosen, (std::vector<uint32_t>{uint32_t(c.maximum), uint32_t(c.minimum)}));
      chosen.clear();
    }
  });
  EXPECT_EQ(startedRuns, 1);
}

}  // namespace
}  // namespace ZQ::test
