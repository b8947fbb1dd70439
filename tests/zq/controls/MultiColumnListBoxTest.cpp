#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/zq/controls/ListBoxFixture.h"
#include "zq/controls/MultiColumnListBox.h"
#include "zq/controls/TextBox.h"

namespace ZQ::test {
namespace {

using Lines = std::vector<std::string>;
inline constexpr char16_t kTableClass[] = u"Framework.listbox2ColumnSortable";
inline constexpr char16_t kColumnClass[] = u"Framework.listboxNoScroll";

class TableLog : public LNotificationClient {
 public:
  NHRESULT OnNotification(const NotificationDistributorRCPtr& /*distributor*/,
                          const ConstNotificationRCPtr& notification) override {
    std::string line = Narrow(notification->GetNotificationName());
    if (const auto* p = dynamic_cast<const LColumnRowParam*>(notification->GetParameter().Get())) {
      line += " (" + std::to_string(p->first) + ", " + std::to_string(p->second) + ")";
    }
    lines.push_back(line);
    return NH_FORWARD_TO_BASE;
  }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(lines);
    return out;
  }
  std::vector<std::string> lines;
};

class MultiColumnTest : public ButtonTest {
 protected:
  MultiColumnTest() {
    RegisterListClasses(app.factory);
    app.factory.Register(WideString(kTableClass), &CreateControlOf<LMultiColumnListBox>);
    app.factory.Register(WideString(kColumnClass), &CreateControlOf<LListBox>);
    app.factory.Register(WideString(u"Framework.TextBox"), &CreateControlOf<LTextBox>);
  }
  // Columns of 80 x 100 at x 0, 80, 160 below 16-pixel headers (as many as asked); the rows of
  // column `editable` (0-based, -1 for none) carry a text box "editable".
  RCPtr<LMultiColumnListBox> Make(int columns, int headers, int editable = -1) {
    using L = ViewLayout;
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    RCPtr<LControlDescriptor> table =
        ViewPart(kTableClass, u"table", L::At(10), L::At(10), L::Fixed(260), L::Fixed(130));
    SkinBuilder::AddLook(table, FillLook(0xFFFFFFFF));
    for (int c = 0; c < columns; ++c) {
      const std::u16string name = u"listboxNoScroll" + std::u16string(1, char16_t(u'1' + c));
      RCPtr<LControlDescriptor> column = ViewPart(kColumnClass, name.c_str(), L::At(80 * c),
                                                  L::At(16), L::Fixed(80), L::Fixed(100));
      SkinBuilder::AddLook(column, FillLook(0xFFFFFFFF));
      RCPtr<LControlDescriptor> row = RowTemplate();
      if (c == editable) {
        RCPtr<LControlDescriptor> editor = ViewPart(u"Framework.TextBox", u"editable", L::At(0),
                                                    L::At(0), L::Client(0), L::Client(0));
        SkinBuilder::AddLook(editor, FillLook(0xFFFFFFFF));
        SkinBuilder::AddChild(row, editor);
      }
      SkinBuilder::AddChild(column, row);
      SkinBuilder::AddChild(table, column);
    }
    for (int h = 0; h < headers; ++h) {
      const std::u16string name = u"buttonColumnHeader" + std::u16string(1, char16_t(u'1' + h));
      SkinBuilder::AddChild(table, ButtonAt(name.c_str(), 80 * h, 0));
    }
    SkinBuilder::AddChild(root, table);
    made = Build(root);
    window->ProcessLayouts();
    const RCPtr<LMultiColumnListBox> t =
        RCPtr<LMultiColumnListBox>::Downcast(made->GetChild(WideString(u"table")));
    log = RCPtr<TableLog>(new TableLog());
    for (const char16_t* id : {NID_SELECTION_CHANGE, NID_ITEM_DOUBLE_CLICKED, NID_ITEM_RIGHT_CLICK}) {
      log->RegisterForNotification(NotificationDistributorRCPtr(t.Get()), id);
    }
    return t;
  }
  void Fill(const RCPtr<LMultiColumnListBox>& table, std::initializer_list<const char16_t*> first) {
    uint32_t r = 0;
    for (const char16_t* text : first) {
      std::vector<RCPtr<LTaggableObject>> row;
      for (uint32_t c = 0; c < table->GetColumnCount(); ++c) {
        row.push_back(CreateStringItem(c == 0 ? WideString(text)
                                              : WideString::Format(u"%d.%d", int(c), int(r))));
      }
      EXPECT_GE(table->InsertRow(table->GetItemCount(), row), 0);
      ++r;
    }
  }
  RCPtr<RecordingControl> made;
  RCPtr<TableLog> log;
};

// Fault: the sort direction of a column was written at the given column index unchecked, and
// an empty table's row count read a missing first column. Bad columns are refused now and
// change nothing; a table without columns has no rows.
TEST_F(MultiColumnTest, BadColumnIndexesAreRefused) {
  const RCPtr<LMultiColumnListBox> table = Make(3, 3);
  Fill(table, {u"b", u"a"});
  EXPECT_EQ(table->PerformSort(3), E_INVALIDARG);
  EXPECT_EQ(table->SetSortDirection(7, false), E_INVALIDARG);
  EXPECT_EQ(table->SetColumnHeaderText(3, WideString(u"x")), E_INVALIDARG);
  EXPECT_EQ(Narrow(table->GetItemText(0, 0)), "b") << "nothing moved";
  EXPECT_EQ(table->FindItemByText(WideString(u"a"), 9, true), -1);
  EXPECT_TRUE(table->GetItemAt(3, 0).IsNull());
  EXPECT_TRUE(table->GetItemAt(0, 2).IsNull());
  EXPECT_EQ(table->InsertRow(0, {CreateStringItem(WideString(u"only two")),
                                 CreateStringItem(WideString(u"items"))}),
            E_INVALIDARG);
  EXPECT_EQ(table->GetItemCount(), 2u);
  EXPECT_EQ(table->RemoveRow(2), E_INVALIDARG);
  EXPECT_EQ(table->GetColumnListBox(2).Get(), table->GetColumn(2).Get());
  EXPECT_TRUE(table->GetColumnListBox(3).IsNull());

  const RCPtr<LMultiColumnListBox> empty = Make(0, 0);
  EXPECT_EQ(empty->GetItemCount(), 0u);
  EXPECT_EQ(empty->GetSelectedIndex(), -1);
  EXPECT_TRUE(empty->GetSelectedIndices().empty());
  EXPECT_EQ(empty->PerformSort(0), E_INVALIDARG);
  EXPECT_EQ(empty->GetVisibleRowOfItem(0), -1);
}

// Fault: a column shorter than the first (columns load their own items, a skin may give them
// fewer) lost the texts whose rows the sort moved past its end, and took empty cells in their
// place. The short column is filled up with empty cells first, and every cell moves with its row.
TEST_F(MultiColumnTest, SortingMovesTheCellsOfAShortColumnWithTheirRows) {
  const RCPtr<LMultiColumnListBox> table = Make(2, 2);
  Fill(table, {u"c", u"a", u"b"});
  ASSERT_EQ(table->GetColumn(1)->RemoveItem(2), 2);  // column 2: "1.0", "1.1"
  ASSERT_EQ(table->PerformSort(0), 0);
  const char* expected[][2] = {{"a", "1.1"}, {"b", ""}, {"c", "1.0"}};
  for (uint32_t r = 0; r < 3; ++r) {
    EXPECT_EQ(Narrow(table->GetItemText(0, r)), expected[r][0]) << r;
    EXPECT_EQ(Narrow(table->GetItemText(1, r)), expected[r][1]) << r;
  }
}

// Header clicks sort ascending, then descending, then ascending (case ignored); selection and
// alternate flags travel with their rows through every column; the sort itself sends nothing.
TEST_F(MultiColumnTest, HeaderClicksSortAllColumns) {
  const RCPtr<LMultiColumnListBox> table = Make(3, 3);
  Fill(table, {u"c", u"a", u"B"});
  table->SetRowFlag(1, true);  // "a"
  table->SetSelection(2, -1, true);  // "B"
  log->Take();
  const auto column0 = [&]() {
    std::string s;
    for (uint32_t r = 0; r < table->GetItemCount(); ++r) s += Narrow(table->GetItemText(0, r));
    return s;
  };
  const auto click = [&]() {
    window->Press(1, 10 + 20, 10 + 8);
    window->ReleaseButton(1, 10 + 20, 10 + 8);
  };
  click();
  EXPECT_EQ(column0(), "aBc");
  EXPECT_EQ(Narrow(table->GetItemText(2, 0)), "2.1") << "rows move whole";
  EXPECT_TRUE(table->GetColumn(1)->IsItemAlternate(0));
  EXPECT_FALSE(table->GetColumn(1)->IsItemAlternate(1));
  EXPECT_EQ(table->GetSelectedIndices(), std::vector<uint32_t>{1});
  EXPECT_TRUE(table->GetColumn(2)->IsItemSelected(1));
  EXPECT_EQ(log->Take(), Lines{});
  click();
  EXPECT_EQ(column0(), "cBa");
  click();
  EXPECT_EQ(column0(), "aBc");
  EXPECT_EQ(table->GetSortColumn(), 0);
  // The selection handlers came back: a selection in one column reaches the others.
  table->GetColumn(2)->SetSelection(0, -1, true);
  EXPECT_EQ(table->GetSelectedIndices(), std::vector<uint32_t>{0});
  EXPECT_EQ(log->Take(), Lines{"NID_SELECTION_CHANGE"});
}

TEST_F(MultiColumnTest, ColumnsMirrorSelectionAndForwardItemEvents) {
  const RCPtr<LMultiColumnListBox> table = Make(3, 2);
  Fill(table, {u"a", u"b", u"c", u"d", u"e", u"f"});
  log->Take();
  table->GetColumn(2)->SetSelection(3, -1, true);
  for (uint32_t c = 0; c < 3; ++c) {
    EXPECT_EQ(table->GetColumn(c)->GetSelectedIndexes(), std::vector<uint32_t>{3}) << c;
  }
  EXPECT_EQ(table->GetSelectedIndex(), 3);
  EXPECT_EQ(log->Take(), Lines{"NID_SELECTION_CHANGE"}) << "one, from the table";
  // A double click on row 5 of the second column; a right press on row 2 of the first.
  const int32_t y5 = 10 + 16 + 5 * 14 + 7;
  window->OnMouseButton(LInputRootWindow::kDoubleClick, 1, 0, {10 + 80 + 40, y5});
  window->ReleaseButton(1, 10 + 80 + 40, y5);
  const Lines events = log->Take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "NID_ITEM_DOUBLE_CLICKED (1, 5)");
  window->Press(4, 10 + 40, 10 + 16 + 2 * 14 + 7);
  window->ReleaseButton(4, 10 + 40, 10 + 16 + 2 * 14 + 7);
  EXPECT_EQ(log->Take(), Lines{"NID_ITEM_RIGHT_CLICK (0, 2)"});
  // Hover mirroring: row 2 of the first column lights row 2 of the others.
  window->Move(10 + 40, 10 + 16 + 2 * 14 + 7);
  EXPECT_EQ(table->GetHoverRow(), 2);
  EXPECT_TRUE(table->GetColumn(2)->GetItemControl(2)->IsHighlighted());
  window->Move(300, 290);
  EXPECT_EQ(table->GetHoverRow(), -1);
  EXPECT_FALSE(table->GetColumn(2)->GetItemControl(2)->IsHighlighted());
}

// Fault: a Shift+click range was copied to the other columns one row at a time, each row made
// the current one and scrolled into view, so the table jumped while the button was down, the
// release landed on another item and replaced the range (2..42 became 2..6), and the other
// columns' anchor and end were left on one row. A multi-select table now copies the range in
// one pass: every column holds 2..42 with anchor 2 and end 42, and the rows stay where the
// click found them, whichever column is clicked.
TEST_F(MultiColumnTest, AShiftClickRangeReachesEveryColumnWithoutMovingTheRows) {
  for (uint32_t clicked = 0; clicked < 3; ++clicked) {
    SCOPED_TRACE("column " + std::to_string(clicked) + " clicked");
    const RCPtr<LMultiColumnListBox> table = Make(3, 3);
    for (uint32_t r = 0; r < 60; ++r) {
      std::vector<RCPtr<LTaggableObject>> row;
      for (uint32_t c = 0; c < 3; ++c) {
        row.push_back(CreateStringItem(WideString::Format(u"%d.%d", int(c), int(r))));
      }
      ASSERT_GE(table->InsertRow(r, row), 0);
    }
    for (uint32_t c = 0; c < 3; ++c) table->GetColumn(c)->SetMultiSelect(true);
    const auto click = [&](uint32_t position, uint32_t modifiers) {
      const int32_t x = 10 + 80 * int32_t(clicked) + 40, y = 10 + 16 + int32_t(position) * 14 + 7;
      window->Press(1, x, y, modifiers);
      window->ReleaseButton(1, x, y, modifiers);
    };
    click(2, 0);
    table->SetScrollOffset(PointD{0, 38 * 14});  // row position 4 shows row 42
    log->Take();
    click(4, KeyModifier::kShift);
    std::vector<uint32_t> range;
    for (uint32_t r = 2; r <= 42; ++r) range.push_back(r);
    for (uint32_t c = 0; c < 3; ++c) {
      const RCPtr<LListBox> column = table->GetColumn(c);
      EXPECT_EQ(column->GetSelectedIndexes(), range) << c;
      EXPECT_EQ(column->GetAnchorIndex(), 2) << c;
      EXPECT_EQ(column->GetEndIndex(), 42) << c;
      EXPECT_EQ(column->GetScrollOffset().y, 38 * 14.0) << c;
      EXPECT_EQ(Narrow(column->GetItemControl(4)->GetLabelText()), std::to_string(c) + ".42");
    }
    EXPECT_EQ(table->GetScrollOffset().y, 38 * 14.0);
    EXPECT_EQ(table->GetSelectedIndex(), 42);
    EXPECT_EQ(log->Take(), Lines{"NID_SELECTION_CHANGE"});
  }
}

// The table scrolls its rows' area: the first column's client below the headers, not the whole
// table, so the last row can be scrolled into view; the extent follows the first column's rows
// however they change; columns get one row as minimum height and no maximum.
TEST_F(MultiColumnTest, RowsAreaAndExtentFollowTheFirstColumn) {
  const RCPtr<LMultiColumnListBox> table = Make(2, 2);
  std::vector<const char16_t*> texts(20, u"x");
  for (const char16_t* text : texts) {
    EXPECT_GE(table->InsertRow(table->GetItemCount(),
                               {CreateStringItem(WideString(text)), CreateStringItem(WideString(text))}),
              0);
  }
  const RectD client = table->GetClientSize();
  EXPECT_EQ(client.y, 16.0);
  EXPECT_EQ(client.width, 260.0);
  EXPECT_EQ(client.height, 100.0);
  EXPECT_EQ(table->GetScrollRange().height, 20 * 14 - 100.0) << "the 16-pixel headers do not scroll";
  // Rows added to the columns themselves reach the table's extent.
  for (uint32_t c = 0; c < 2; ++c) table->GetColumn(c)->AddItem(CreateStringItem(WideString(u"y")));
  EXPECT_EQ(table->GetClientExtent().y, 21 * 14.0);
  LLayoutDescriptor::SizeLimitRule minimum, maximum;
  table->GetColumn(1)->GetLayoutSizeLimits(1, minimum, maximum);
  EXPECT_EQ(minimum.absolute, 14.0);
  EXPECT_EQ(maximum.absolute, 0.0);
  EXPECT_EQ(Make(0, 0)->GetClientSize().width, 0.0) << "no columns: no rows' area";
}

// A press on a row of a column without editor hands the focus to the row of the same position
// in the editable column, whose editor then shows; rows the columns make later (a taller
// table) do the same.
TEST_F(MultiColumnTest, PressesOnARowFocusItsEditableCell) {
  const RCPtr<LMultiColumnListBox> table = Make(2, 2, 1);
  Fill(table, {u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j"});
  const auto pressFirstColumn = [&](uint32_t row) {
    const int32_t y = 10 + 16 + int32_t(row) * 14 + 7;
    window->Press(1, 10 + 40, y);
    window->ReleaseButton(1, 10 + 40, y);
  };
  pressFirstColumn(2);
  const RCPtr<LListBoxItem> cell = table->GetColumn(1)->GetItemControl(2);
  EXPECT_TRUE(cell->HasOrContainsFocus());
  EXPECT_TRUE(cell->GetEditor()->IsVisible(false));
  EXPECT_EQ(Narrow(cell->GetEditor()->GetLabelText()), "1.2");
  // Taller columns make more rows; a press on one of them reaches the table too.
  for (uint32_t c = 0; c < 2; ++c) {
    const RCPtr<LListBox> column = table->GetColumn(c);
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    bool docked = false;
    column->GetLayoutPlacement(1, position, size, &docked);
    size.absolute = 150;
    column->SetLayoutPlacement(1, position, size, docked);
    ASSERT_EQ(column->GetRowCount(), 11u);
  }
  table->SetLayoutPlacement(1, LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, 10},
                            LLayoutDescriptor::SizeRule{2, WideString(), 0, 180}, false);
  pressFirstColumn(9);
  EXPECT_TRUE(table->GetColumn(1)->GetItemControl(9)->HasOrContainsFocus());
}

}  // namespace
}  // namespace ZQ::test
