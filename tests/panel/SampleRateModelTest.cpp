// The sample-rate choice: reported lists, locked and free choices, following the device's
// rate, and the standard-rate buttons.
#include "panel/views/SampleRateModel.h"

#include <set>

#include "tests/panel/ViewFakes.h"

namespace ZQ::test {
namespace {

class FakeRateButtons : public IRateButtons {
 public:
  explicit FakeRateButtons(std::set<uint32_t> present) : present(std::move(present)) {}
  bool Exists(uint32_t index) const override { return present.count(index) != 0; }
  void SetEnabled(uint32_t index, bool value) override { enabled[index] = value; }
  void SetChecked(uint32_t index, bool focus) override {
    checked = int32_t(index);
    focused = focus;
  }
  bool PanelHasFocus() const override { return hasFocus; }

  std::set<uint32_t> present;
  std::map<uint32_t, bool> enabled;
  int32_t checked = -1;
  bool focused = false;
  bool hasFocus = false;
};

struct RateBench {
  explicit RateBench(bool withList = true, std::set<uint32_t> buttons = {})
      : rateButtons(std::move(buttons)),
        model(withList ? &list : nullptr, &rateButtons) {
    model.onRateChosen = [this](double rate) { chosen.push_back(rate); };
    model.onUnsupportedRate = [this](double rate) { unsupported.push_back(rate); };
  }
  FakeSelector list;
  FakeRateButtons rateButtons;
  SampleRateModel model;
  std::vector<double> chosen;
  std::vector<double> unsupported;
};

TEST(SampleRateModelTest, ReportedListsAndTheirResults) {
  RateBench bench;
  EXPECT_EQ(bench.model.SetRates({}, 0, true), E_INVALIDARG);
  EXPECT_EQ(bench.model.SetRates({44100.0}, 1, true), E_INVALIDARG);
  EXPECT_EQ(bench.list.fills, 0);

  EXPECT_EQ(bench.model.SetRates({44100.0, 48000.0}, 1, true), 0);
  EXPECT_EQ(bench.list.items, (std::vector<std::string>{"44100", "48000"}));
  EXPECT_EQ(bench.list.selected, 1);
  EXPECT_TRUE(bench.list.enabled);
  EXPECT_EQ(bench.model.SetRates({44100.0, 48000.0}, 1, true), 1);
  EXPECT_EQ(bench.list.fills, 1);

  // A new list while the user's entry is shown: refilled, the given index selected, no choice.
  bench.list.Choose(0);
  bench.chosen.clear();
  EXPECT_EQ(bench.model.SetRates({44100.0, 48000.0, 96000.0}, 2, true), 0);
  EXPECT_EQ(bench.list.fills, 2);
  EXPECT_EQ(bench.list.selected, 2);
  EXPECT_TRUE(bench.chosen.empty());

  // Locked, or a single rate: the list is disabled.
  EXPECT_EQ(bench.model.SetRates({44100.0, 48000.0, 96000.0}, 0, false), 0);
  EXPECT_FALSE(bench.list.enabled);
  EXPECT_EQ(bench.model.SetRates({44100.0}, 0, true), 0);
  EXPECT_FALSE(bench.list.enabled);
}

TEST(SampleRateModelTest, UserChoiceAndFollowingTheDevice) {
  RateBench bench;
  ASSERT_EQ(bench.model.SetRates({44100.0, 48000.0}, 0, true), 0);
  bench.list.Choose(1);
  EXPECT_EQ(bench.chosen, std::vector<double>{48000.0});
  bench.list.Choose(7);  // not in the list
  EXPECT_EQ(bench.chosen.size(), 1u);

  // Following the device (an external clock): the text shows the device's rate, the
  // selection stays.
  bench.list.selected = 0;
  bench.model.SetFollowDeviceRate(true);
  EXPECT_EQ(bench.model.SetSampleRate(48000.0), 0);
  EXPECT_EQ(bench.list.text, "48000");
  EXPECT_EQ(bench.list.selected, 0);
  // Not following: the selected entry's rate.
  bench.model.SetFollowDeviceRate(false);
  EXPECT_EQ(bench.list.text, "44100");
  EXPECT_EQ(bench.model.GetSampleRate(), 44100.0);
  bench.model.SetSampleRate(48000.0);
  EXPECT_EQ(bench.list.text, "44100");

  // Neither list nor buttons: nothing to show.
  RateBench bare(false);
  EXPECT_EQ(bare.model.SetSampleRate(44100.0), E_NOTIMPL);
  EXPECT_EQ(bare.model.GetSampleRate(), 44100.0);
  EXPECT_EQ(bare.model.SetRates({44100.0}, 0, true), E_NOTIMPL);
}

TEST(SampleRateModelTest, StandardRateButtons) {
  // Buttons for 44100 (2), 48000 (3) and 96000 (5); none for 88200 (4).
  RateBench bench(false, {2, 3, 5});
  bench.rateButtons.hasFocus = true;
  ASSERT_EQ(bench.model.SetRates({44100.0, 48000.0, 32000.0, 88200.0}, 1, false), 0);
  // Locked: only the selected rate's button is enabled, and it is switched on.
  EXPECT_EQ(bench.rateButtons.enabled, (std::map<uint32_t, bool>{{2, false}, {3, true}, {5, false}}));
  EXPECT_EQ(bench.rateButtons.checked, 3);
  EXPECT_TRUE(bench.rateButtons.focused);
  // 32000 is no standard rate: no button, no error; 88200 is one without its button.
  EXPECT_EQ(bench.unsupported, std::vector<double>{88200.0});
  // The same list again does not repeat the error.
  ASSERT_EQ(bench.model.SetRates({44100.0, 48000.0, 32000.0, 88200.0}, 0, true), 0);
  EXPECT_EQ(bench.unsupported.size(), 1u);
  EXPECT_EQ(bench.rateButtons.enabled, (std::map<uint32_t, bool>{{2, true}, {3, true}, {5, false}}));
  // Following the device is refused with buttons.
  bench.model.SetFollowDeviceRate(true);
  EXPECT_FALSE(bench.model.IsFollowingDeviceRate());
  // A click on the current rate's button is a choice all the same.
  bench.rateButtons.onClicked(2);
  EXPECT_EQ(bench.chosen, std::vector<double>{44100.0});
}

}  // namespace
}  // namespace ZQ::test
