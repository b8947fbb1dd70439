#include <gtest/gtest.h>

#include "tests/zq/controls/ComboFixture.h"

namespace ZQ::test {
namespace {

class CheckedComboTest : public ComboTest {
 protected:
  // A checked combo box of four rows with a check box on its face (a three-state multi-state
  // button when asked).
  RCPtr<LCheckedComboBox> MakeChecked(bool triState, int rows = 4) {
    ComboOptions o;
    o.className = kCheckedComboClass;
    o.listClass = kCheckedListClass;
    o.rowClass = kCheckedItemClass;
    o.looks = 14;
    return MakeCombo<LCheckedComboBox>(o, rows, [&](const RCPtr<LControlDescriptor>& d) {
      SkinBuilder::AddChild(d, triState ? ButtonAt(u"checkBox", 80, 0, {{u"NUMBER_OF_STATES", u"3"}},
                                                   kMultiStateClass)
                                        : ButtonAt(u"checkBox", 80, 0));
    });
  }
};

// The face's look set follows the checked count: plain while none is checked, SIGNALED (7
// further) while any is.
TEST_F(CheckedComboTest, SignaledLooksFollowTheCheckedCount) {
  const RCPtr<LCheckedComboBox> combo = MakeChecked(false);
  ASSERT_FALSE(combo->GetCheckedListBox().IsNull());
  combo->UpdateLook();
  EXPECT_EQ(combo->GetActiveLookIndex(), 0);
  combo->SetItemChecked(0, true);
  EXPECT_EQ(combo->GetActiveLookIndex(), 7);
  EXPECT_EQ(Narrow(combo->GetLookIndexName(7)), "CHECKED_COMBO_SIGNALED_CLOSED");
  combo->SetItemChecked(2, true);
  combo->SetItemChecked(0, false);
  EXPECT_EQ(combo->GetActiveLookIndex(), 7) << "one row still checked";
  combo->SetItemChecked(2, false);
  EXPECT_EQ(combo->GetActiveLookIndex(), 0);
  EXPECT_EQ(Narrow(combo->GetLookIndexName(0)), "CHECKED_COMBO_CLOSED");
  combo->SetItemChecked(9, true);  // out of range: nothing
  EXPECT_EQ(combo->GetActiveLookIndex(), 0);
}

// A three-state check box shows none (0), some (0.5) or all (1) rows checked, whether the
// check comes from code or from a row's own check box; the row's toggle is forwarded.
TEST_F(CheckedComboTest, ThreeStateCheckBoxCountsTheRows) {
  const RCPtr<LCheckedComboBox> combo = MakeChecked(true);
  ASSERT_TRUE(combo->IsCheckBoxTriState());
  const RCPtr<LButton> box = combo->GetCheckBox();
  struct Step {
    int32_t row;
    bool checked;
    double expected;
  };
  const Step steps[] = {{0, true, 0.5}, {1, true, 0.5}, {2, true, 0.5}, {3, true, 1.0},
                        {1, false, 0.5}, {0, false, 0.5}, {2, false, 0.5}, {3, false, 0.0}};
  for (const Step& s : steps) {
    combo->SetItemChecked(s.row, s.checked);
    EXPECT_EQ(box->GetValue(), s.expected) << s.row << " " << s.checked;
  }
  // Selecting a row leaves the three-state value alone.
  combo->SetItemChecked(0, true);
  combo->SetSelectedIndex(0);
  EXPECT_EQ(box->GetValue(), 0.5);

  // A user's toggle of a row's check box in the list: the list reports it, the combo box
  // counts again and passes the report on.
  const RCPtr<LCheckedListBox> list = combo->GetCheckedListBox();
  list->SetItemChecked(1, true);
  list->SetItemChecked(2, true);
  list->SetItemChecked(3, true);
  events->Take();
  list->DistributeOwnNotification(
      NID_ITEM_CHECK_CHANGE,
      ConstRCPtr<LRefCountedObject>(new LIndexedDataWithValueParam(list->GetItemAt(3), 3, 1.0)));
  EXPECT_EQ(box->GetValue(), 1.0);
  EXPECT_EQ(events->Take(), Lines{"NID_ITEM_CHECK_CHANGE 3 1"});
}

// A two-state check box mirrors the selected row: its checked state and its bitmap; no row
// selected keeps the value and drops the bitmap.
TEST_F(CheckedComboTest, TwoStateCheckBoxMirrorsTheSelectedRow) {
  const RCPtr<LCheckedComboBox> combo = MakeChecked(false);
  const RCPtr<LButton> box = combo->GetCheckBox();
  ASSERT_FALSE(combo->IsCheckBoxMultiState());
  const RCPtr<LCheckedListBox> list = combo->GetCheckedListBox();
  list->SetItemBitmap(1, PatternBitmap(8, 8));
  combo->SetItemChecked(1, true);
  combo->SetSelectedIndex(1);
  EXPECT_EQ(box->GetValue(), 1.0);
  EXPECT_FALSE(box->GetLook(0)->GetBitmapPart().IsNull());
  EXPECT_FALSE(box->GetLook(7)->GetBitmapPart().IsNull()) << "every look gets the bitmap";
  combo->SetSelectedIndex(-1);
  EXPECT_EQ(box->GetValue(), 1.0);
  EXPECT_TRUE(box->GetLook(0)->GetBitmapPart().IsNull());
  combo->SetSelectedIndex(0);
  EXPECT_EQ(box->GetValue(), 0.0);
  EXPECT_TRUE(box->UsesParentToolTip());
  EXPECT_FALSE(box->IsPassive()) << "no image list";
}

// Without a checked list the checked combo box does not initialise.
TEST_F(CheckedComboTest, NeedsACheckedList) {
  ComboOptions o;
  o.className = kCheckedComboClass;
  o.looks = 14;
  const RCPtr<LCheckedComboBox> combo = MakeCombo<LCheckedComboBox>(o, 0);
  EXPECT_TRUE(combo->GetCheckedListBox().IsNull());
  EXPECT_EQ(combo->Initialize(), E_FAIL);
}

}  // namespace
}  // namespace ZQ::test
