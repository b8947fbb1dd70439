// The device views' choices are combo boxes of the program's skin: values the device reports
// fill and set them without a choice coming back (so nothing is written back to the device),
// and one choice of the user, a click on the face and a click on a row, is one choice (also on
// a plain row, whose look the pointer must find: a fully clear one let the click through).
#include <vector>

#include "panel/Text.h"
#include "panel/views/DeviceViews.h"
#include "tests/panel/PanelFixture.h"
#include "tests/panel/ViewFakes.h"
#include "zq/controls/ComboBox.h"

namespace ZQ::test {
namespace {

using DeviceCombosTest = PanelFixture;

ControlRCPtr FindOne(LControl& root, const char16_t* name) {
  std::vector<ControlRCPtr> found;
  root.FindDescendants(WideString(name), found);
  return found.size() == 1 ? found.front() : ControlRCPtr();
}

// A left click in the middle of `control`, delivered through the window system.
void Click(ui::HeadlessWindowSystem& system, LApplication& app, const LControl& control) {
  app.GetMainWindow()->UpdateNow();
  const PointD at = control.GetRootPosition();
  const RectD& bounds = control.GetBounds();
  const ui::Point screen = app.GetMainWindow()->GetWindow()->ClientToScreen(
      {int32_t(at.x + bounds.width / 2), int32_t(at.y + bounds.height / 2)});
  system.InjectMotion(screen);
  system.InjectButton(ui::MouseButton::Left, true);
  system.InjectButton(ui::MouseButton::Left, false);
  while (system.DispatchPending().events > 0) {
  }
}

// Opens the combo box with a click on its face and chooses the item with a click on its row.
void Choose(ui::HeadlessWindowSystem& system, LApplication& app, LComboBox& combo, uint32_t item) {
  Click(system, app, combo);
  ASSERT_TRUE(combo.CanDropDown()) << "a click on the face opens the drop-down";
  const RCPtr<LListBox> list = combo.GetListBox();
  list->EnsureItemVisible(item);
  const RCPtr<LListBoxItem> row = list->GetItemControl(uint32_t(list->GetRowOfItem(item)));
  ASSERT_FALSE(row.IsNull());
  Click(system, app, *row);
  EXPECT_FALSE(combo.CanDropDown()) << "a click on a row closes it";
}

TEST_F(DeviceCombosTest, DeviceValuesAreShownWithoutAChoiceAndAClickIsOneChoice) {
  RunPanel({}, [&](LApplication& app, ui::HeadlessWindowSystem& system) {
    LControl& main = *app.GetMainControl();
    for (const char16_t* name : {u"comboBoxBuffer", u"comboBoxClockSource", u"comboBoxSampleRate"}) {
      EXPECT_NE(dynamic_cast<LComboBox*>(FindOne(main, name).Get()), nullptr) << ToUtf8(WideString(name));
    }
    const ControlRCPtr panel = FindOne(main, u"panelSampleRate");
    ASSERT_NE(dynamic_cast<LSampleRatePanel*>(panel.Get()), nullptr);
    panel->SetEnabled(true);  // no device is attached in this run
    SampleRateModel& model = *static_cast<LSampleRatePanel&>(*panel).GetModel();
    std::vector<double> chosen;
    model.onRateChosen = [&](double rate) { chosen.push_back(rate); };
    auto& combo = dynamic_cast<LComboBox&>(*FindOne(main, u"comboBoxSampleRate"));
    const auto face = [&] { return ToUtf8(combo.GetLabelText()); };
    const auto choose = [&](uint32_t item) { Choose(system, app, combo, item); };

    // The device's rates and its rate, then another rate of it, then another list.
    model.SetRates({44100, 48000, 96000}, 0, true);
    EXPECT_EQ(combo.GetItemCount(), 3u);
    EXPECT_EQ(face(), "44100");
    EXPECT_TRUE(combo.IsEnabled(true));
    model.SetRates({44100, 48000, 96000}, 2, true);
    EXPECT_EQ(combo.GetSelectedIndex(), 2);
    EXPECT_EQ(face(), "96000");
    EXPECT_TRUE(chosen.empty()) << "the device's values are no choices";

    // One click on the face and one on a row: one choice. The device's answer is no choice,
    // nor is choosing the row already chosen.
    choose(1);
    EXPECT_EQ(chosen, std::vector<double>{48000});
    EXPECT_EQ(face(), "48000");
    model.SetRates({44100, 48000, 96000}, 1, true);
    choose(1);
    EXPECT_EQ(chosen, std::vector<double>{48000});

    // A new list leaves the face on the device's rate; a rate no row has (an external clock's)
    // shows on the face with no row chosen, and the next choice still counts once.
    model.SetRates({88200, 176400}, 1, true);
    EXPECT_EQ(combo.GetItemCount(), 2u);
    EXPECT_EQ(face(), "176400");
    model.SetFollowDeviceRate(true);
    model.SetSampleRate(44100);
    EXPECT_EQ(face(), "44100");
    EXPECT_EQ(combo.GetSelectedIndex(), -1);
    EXPECT_EQ(chosen, std::vector<double>{48000});
    choose(0);
    EXPECT_EQ(chosen, (std::vector<double>{48000, 88200}));

    // Back on the internal clock, a list of one rate: nothing to choose.
    model.SetFollowDeviceRate(false);
    model.SetRates({48000}, 0, true);
    EXPECT_FALSE(combo.IsEnabled(true));
    EXPECT_EQ(face(), "48000");
  });
  EXPECT_EQ(startedRuns, 1);
}

// The buffer sizes as powers of two: the same for the buffer-size combo box.
TEST_F(DeviceCombosTest, PowersOfTwoBufferSizesAreAComboBox) {
  RunPanel({}, [&](LApplication& app, ui::HeadlessWindowSystem& system) {
    LControl& main = *app.GetMainControl();
    const ControlRCPtr panel = FindOne(main, u"panelBufferSize");
    ASSERT_NE(dynamic_cast<LBufferSizePanel*>(panel.Get()), nullptr);
    panel->SetEnabled(true);
    BufferSizeModel& model = *static_cast<LBufferSizePanel&>(*panel).GetModel();
    std::vector<uint32_t> chosen;
    model.onSizeChosen = [&](uint32_t size) { chosen.push_back(size); };
    auto& combo = dynamic_cast<LComboBox&>(*FindOne(main, u"comboBoxBuffer"));

    ASSERT_EQ(model.SetRange(ArrayOf({Int(64), Int(4096), Int(-1)})), 0);
    model.SetBufferSize(256);
    EXPECT_TRUE(combo.IsVisible(true));
    EXPECT_FALSE(FindOne(main, u"slider")->IsVisible(false));
    EXPECT_EQ(combo.GetItemCount(), 7u);
    EXPECT_EQ(ToUtf8(combo.GetLabelText()), "256");
    EXPECT_TRUE(chosen.empty());

    Choose(system, app, combo, 4);
    EXPECT_EQ(chosen, std::vector<uint32_t>{1024});
    model.SetBufferSize(1024);
    EXPECT_EQ(ToUtf8(combo.GetLabelText()), "1024");
    EXPECT_EQ(chosen, std::vector<uint32_t>{1024}) << "the device's answer is no choice";
  });
  EXPECT_EQ(startedRuns, 1);
}

}  // namespace
}  // namespace ZQ::test
