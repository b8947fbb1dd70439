#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/zq/RecordingRenderer.h"
#include "tests/zq/controls/ListBoxFixture.h"
#include "zq/control/FontText.h"
#include "zq/controls/NumericUpDown.h"
#include "zq/controls/TextBox.h"

namespace ZQ::test {
namespace {

using Lines = std::vector<std::string>;

class ListBoxTest : public ButtonTest {
 protected:
  ListBoxTest() {
    RegisterListClasses(app.factory);
    app.factory.Register(WideString(u"Framework.TextBox"), &CreateControlOf<LTextBox>);
    app.factory.Register(WideString(u"Framework.NumericUpDown"),
                         &CreateControlOf<LNumericUpDown>);
  }
  ~ListBoxTest() override {
    if (mMeasuring) SetMeasurementRendererSource({});
  }
  // Text is measured by `renderer` until the test ends.
  void MeasureWith(LMeasurementRenderer& renderer) {
    SetMeasurementRendererSource([&renderer]() -> LMeasurementRenderer* { return &renderer; });
    mMeasuring = true;
  }
  // The row template with an editor child "editable" of the class given, filling the row.
  static RCPtr<LControlDescriptor> EditableRow(const char16_t* editorClass) {
    using L = ViewLayout;
    RCPtr<LControlDescriptor> row = RowTemplate();
    RCPtr<LControlDescriptor> editor =
        ViewPart(editorClass, u"editable", L::At(0), L::At(0), L::Client(0), L::Client(0));
    SkinBuilder::AddLook(editor, FillLook(0xFFFFFFFF));
    SkinBuilder::AddChild(row, editor);
    return row;
  }
  template <class List = LListBox>
  RCPtr<List> Make(const RCPtr<LControlDescriptor>& listDescriptor,
                   const RCPtr<LControlDescriptor>& sibling = {}) {
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    Add(root, listDescriptor);
    if (!sibling.IsNull()) Add(root, sibling);
    made = Build(root);
    window->ProcessLayouts();
    RCPtr<List> list = RCPtr<List>::Downcast(made->GetChild(WideString(u"list")));
    log = RCPtr<ItemLog>(new ItemLog());
    log->Watch(ControlRCPtr(list.Get()),
               {NID_SELECTION_CHANGE, NID_ITEM_ACTIVATED, NID_ITEM_DOUBLE_CLICKED,
                NID_ITEM_RIGHT_CLICK, NID_ITEM_EDITED, NID_ITEM_CHECK_CHANGE,
                NID_ITEM_CHECKBOX_CLICKED});
    return list;
  }
  RCPtr<LListBox> MakeList(int items, double height = 100) {
    const RCPtr<LListBox> list = Make(ListDescriptor(RowTemplate(), kListBoxClass, 200, height));
    std::vector<WideString> texts;
    for (int i = 0; i < items; ++i) texts.push_back(WideString::Format(u"item %d", i));
    if (items > 0) list->SetItemStrings(texts);
    log->Take();
    return list;
  }
  static ZQRESULT Key(const RCPtr<LListBox>& list, uint8_t vk, KeyModifiers mods = 0) {
    return list->OnKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode(vk, true, 0, mods), 1)));
  }
  static std::string RowText(const RCPtr<LListBox>& list, uint32_t row) {
    return Narrow(list->GetItemControl(row)->GetLabelText());
  }
  // The window point at the middle of row position r of the list at (10, 10).
  static PointT<int32_t> RowPoint(uint32_t r) { return {60, 10 + 14 * int32_t(r) + 7}; }

  RCPtr<RecordingControl> made;
  RCPtr<ItemLog> log;
  bool mMeasuring = false;
};

// 100 pixels of client with 14-pixel rows: 8 rows (the last partly visible) whatever the item
// count; one row of scrolling writes items 1 to 8 into the same rows; rows past the last item
// show the empty record and are disabled.
TEST_F(ListBoxTest, RowsCoverTheVisibleAreaAndScrollByItems) {
  const RCPtr<LListBox> list = MakeList(1000);
  ASSERT_EQ(list->GetItemHeight(), 14);
  ASSERT_EQ(list->GetRowCount(), 8u);
  EXPECT_EQ(list->GetFullyVisibleRowCount(), 7);
  EXPECT_EQ(list->GetClientExtent().y, 14000.0);
  std::vector<LListBoxItem*> rows;
  for (uint32_t r = 0; r < 8; ++r) {
    rows.push_back(list->GetItemControl(r).Get());
    EXPECT_EQ(RowText(list, r), "item " + std::to_string(r));
  }
  list->SetScrollOffset({0, 14});
  EXPECT_EQ(list->GetTopItem(), 1);
  for (uint32_t r = 0; r < 8; ++r) {
    EXPECT_EQ(list->GetItemControl(r).Get(), rows[r]);
    EXPECT_EQ(RowText(list, r), "item " + std::to_string(r + 1));
  }
  EXPECT_EQ(list->GetRowCount(), 8u) << "rows never follow the item count";

  const RCPtr<LListBox> few = MakeList(3);
  ASSERT_EQ(few->GetRowCount(), 8u);
  for (uint32_t r = 3; r < 8; ++r) {
    EXPECT_EQ(RowText(few, r), "");
    EXPECT_FALSE(few->GetItemControl(r)->IsEnabled(false)) << r;
  }
  EXPECT_TRUE(few->GetItemControl(2)->IsEnabled(false));
  // A smaller count removes from the end and keeps the rest.
  few->SetItemCount(2);
  EXPECT_EQ(few->GetItemCount(), 2u);
  EXPECT_EQ(Narrow(few->GetItemText(1)), "item 1");
  EXPECT_EQ(RowText(few, 2), "");
}

// A skin change makes the rows again from the new skin's template; the items stay.
TEST_F(ListBoxTest, ReappliedSkinRebuildsTheRows) {
  const RCPtr<LListBox> list = MakeList(30);
  list->SetScrollOffset({0, 14 * 6});
  list->SetSelection(8, -1, true);
  const int32_t top = list->GetTopItem();
  ASSERT_EQ(top, 6);
  RCPtr<LControlDescriptor> skin = ListDescriptor(RowTemplate(kListItemClass, 20));
  ASSERT_EQ(list->ApplyDescriptor(skin), 0);
  window->ProcessLayouts();
  EXPECT_TRUE(list->GetChild(WideString(u"templateItem")).IsNull());
  EXPECT_EQ(list->GetItemHeight(), 20);
  EXPECT_EQ(list->GetRowCount(), 5u) << "100 pixels of 20-pixel rows";
  EXPECT_EQ(list->GetItemCount(), 30u);
  EXPECT_EQ(list->GetTopItem(), top);
  EXPECT_EQ(RowText(list, 0), "item " + std::to_string(top));
  const int32_t row = list->GetRowOfItem(8);
  ASSERT_EQ(row, 2);
  EXPECT_EQ(list->GetItemControl(uint32_t(row))->GetActiveLookIndex(),
            int32_t(LListBoxItem::kLookSelected));
  EXPECT_EQ(list->GetClientExtent().y, 600.0);
}

TEST_F(ListBoxTest, SelectionAndKeys) {
  const RCPtr<LListBox> list = MakeList(20);
  // Up with nothing selected does nothing, Enter activates nothing; both count as handled.
  EXPECT_EQ(Key(list, 0x26), 0);
  EXPECT_EQ(Key(list, 0x0D), 0);
  EXPECT_EQ(Key(list, 0x41), 1) << "other keys are not the list's";
  EXPECT_EQ(log->Take(), Lines{});
  // Down with nothing selected selects the first item; Up on the first does nothing.
  Key(list, 0x28);
  EXPECT_EQ(list->GetEndIndex(), 0);
  Key(list, 0x26);
  EXPECT_EQ(list->GetEndIndex(), 0);
  EXPECT_EQ(log->Take(), Lines{"NID_SELECTION_CHANGE"});
  // Selecting item 12 scrolls it in as the last fully visible row (top 6).
  EXPECT_EQ(list->SetSelection(12, -1, true), 12);
  EXPECT_EQ(list->GetTopItem(), 6);
  EXPECT_FALSE(list->IsItemSelected(0));
  EXPECT_EQ(list->GetSelectedCount(), 1);
  // Again: no notification, but it is scrolled into view.
  list->SetScrollOffset({0, 0});
  log->Take();
  EXPECT_EQ(list->SetSelection(12, 12, true), 12);
  EXPECT_EQ(log->Take(), Lines{});
  EXPECT_EQ(list->GetTopItem(), 6);
  EXPECT_EQ(list->SetSelection(20, -1, true), E_INVALIDARG);
  // Enter activates the current item.
  Key(list, 0x0D);
  EXPECT_EQ(log->Take(), Lines{"NID_ITEM_ACTIVATED"});
  // The selected row shows a selected look.
  const int32_t row = list->GetRowOfItem(12);
  ASSERT_GE(row, 0);
  EXPECT_EQ(list->GetItemControl(uint32_t(row))->GetActiveLookIndex(),
            int32_t(LListBoxItem::kLookSelected));
}

TEST_F(ListBoxTest, MultipleSelectionRangesAndDeselectionRepairTheEnds) {
  const RCPtr<LListBox> list = MakeList(10);
  list->SetMultiSelect(true);
  list->SetSelection(2, 5, true);
  EXPECT_EQ(list->GetSelectedIndexes(), (std::vector<uint32_t>{2, 3, 4, 5}));
  // Shift+Down extends the range without dropping anything.
  Key(list, 0x28, KeyModifier::kShift);
  EXPECT_EQ(list->GetSelectedIndexes(), (std::vector<uint32_t>{2, 3, 4, 5, 6}));
  EXPECT_EQ(list->GetEndIndex(), 6);
  // Deselecting the end moves it to its selected neighbour; the anchor likewise.
  list->DeselectItem(6);
  EXPECT_EQ(list->GetEndIndex(), 5);
  list->DeselectItem(2);
  EXPECT_EQ(list->GetAnchorIndex(), 3);
  // Removing an item below both ends moves both down.
  list->RemoveItem(0);
  EXPECT_EQ(list->GetAnchorIndex(), 2);
  EXPECT_EQ(list->GetEndIndex(), 4);
  EXPECT_EQ(list->GetSelectedCount(), 3);
  // Shift-click and Ctrl-click on rows.
  list->ClearSelection();
  window->Press(1, RowPoint(1).x, RowPoint(1).y);
  window->ReleaseButton(1, RowPoint(1).x, RowPoint(1).y);
  window->Press(1, RowPoint(3).x, RowPoint(3).y, KeyModifier::kShift);
  window->ReleaseButton(1, RowPoint(3).x, RowPoint(3).y, KeyModifier::kShift);
  EXPECT_EQ(list->GetSelectedIndexes(), (std::vector<uint32_t>{1, 2, 3}));
  window->Press(1, RowPoint(5).x, RowPoint(5).y, KeyModifier::kCtrl);
  window->ReleaseButton(1, RowPoint(5).x, RowPoint(5).y, KeyModifier::kCtrl);
  EXPECT_EQ(list->GetSelectedIndexes(), (std::vector<uint32_t>{1, 2, 3, 5}));
}

TEST_F(ListBoxTest, RowPressesSelectRightPressesReport) {
  const RCPtr<LListBox> list = MakeList(20);
  window->Press(1, RowPoint(2).x, RowPoint(2).y);
  window->ReleaseButton(1, RowPoint(2).x, RowPoint(2).y);
  EXPECT_TRUE(list->IsItemSelected(2));
  EXPECT_EQ(log->Take(), Lines{"NID_SELECTION_CHANGE"});
  // A right press reports the item and leaves the selection alone.
  window->Press(4, RowPoint(4).x, RowPoint(4).y);
  window->ReleaseButton(4, RowPoint(4).x, RowPoint(4).y);
  EXPECT_EQ(log->Take(), Lines{"NID_ITEM_RIGHT_CLICK 4"});
  EXPECT_EQ(list->GetSelectedIndexes(), (std::vector<uint32_t>{2}));
  // A double click reports after selecting.
  window->OnMouseButton(LInputRootWindow::kDoubleClick, 1, 0, RowPoint(3));
  window->ReleaseButton(1, RowPoint(3).x, RowPoint(3).y);
  EXPECT_EQ(log->Take(), (Lines{"NID_SELECTION_CHANGE", "NID_ITEM_DOUBLE_CLICKED"}));
  // A press on the partly visible row scrolls its item up one row: the row that shows it
  // now takes the capture, the hover and the pointer.
  // (Row 7 spans client pixels 98 to 112 of the 100 shown: press at its first pixel row.)
  app.cursorWarps.clear();
  window->Press(1, 60, 10 + 98);
  EXPECT_EQ(list->GetTopItem(), 1);
  const RCPtr<LListBoxItem> now = list->GetItemControl(6);
  EXPECT_EQ(window->GetCaptureControl().Get(), static_cast<LControl*>(now.Get()));
  EXPECT_EQ(window->GetControlUnderMouse().Get(), static_cast<LControl*>(now.Get()));
  ASSERT_EQ(app.cursorWarps.size(), 1u);
  // The pointer follows the item: the same point (the first pixel row) of row 6.
  EXPECT_EQ(app.cursorWarps[0].x, 60);
  EXPECT_EQ(app.cursorWarps[0].y, 10 + 6 * 14);
  window->ReleaseButton(1, 60, 10 + 6 * 14);
  EXPECT_TRUE(window->GetCaptureControl().IsNull());
}

// Hover-select lists (drop-downs) select under the pointer without "NID_SELECTION_CHANGE" and
// hide before "NID_ITEM_ACTIVATED" reaches the owner.
TEST_F(ListBoxTest, HoverSelectChoosesOnRelease) {
  const RCPtr<LListBox> list = MakeList(5);
  list->SetHoverSelect(true);
  window->Move(RowPoint(1).x, RowPoint(1).y);
  window->Move(RowPoint(3).x, RowPoint(3).y);
  EXPECT_EQ(list->GetEndIndex(), 3);
  EXPECT_EQ(log->Take(), Lines{});
  bool visibleAtActivation = true;
  struct Probe : LNotificationClient {
    NHRESULT OnNotification(const NotificationDistributorRCPtr&,
                            const ConstNotificationRCPtr&) override {
      *seen = list->IsVisible(false);
      return NH_FORWARD_TO_BASE;
    }
    bool* seen = nullptr;
    LListBox* list = nullptr;
  };
  RCPtr<Probe> probe(new Probe());
  probe->seen = &visibleAtActivation;
  probe->list = list.Get();
  probe->RegisterForNotification(NotificationDistributorRCPtr(list.Get()), NID_ITEM_ACTIVATED);
  window->Press(1, RowPoint(3).x, RowPoint(3).y);
  EXPECT_EQ(window->GetCaptureControl().Get(), static_cast<LControl*>(list.Get()))
      << "the list, not the row, holds a hover-select press";
  window->ReleaseButton(1, RowPoint(3).x, RowPoint(3).y);
  EXPECT_EQ(log->Take(), Lines{"NID_ITEM_ACTIVATED"});
  EXPECT_FALSE(visibleAtActivation);
}

TEST_F(ListBoxTest, SortingFindingAndHiding) {
  const RCPtr<LListBox> list = MakeList(0);
  list->SetItemStrings({WideString(u"beta"), WideString(u"Alpha"), WideString(u"gamma")});
  list->SetSelection(0, -1, true);  // beta
  EXPECT_TRUE(list->SortAllItems());
  EXPECT_EQ(Narrow(list->GetItemText(0)), "Alpha");
  EXPECT_EQ(Narrow(list->GetItemText(1)), "beta");
  EXPECT_EQ(Narrow(list->GetItemText(2)), "gamma");
  EXPECT_EQ(list->GetEndIndex(), 1);
  EXPECT_TRUE(list->IsItemSelected(1));
  EXPECT_EQ(RowText(list, 1), "beta");
  EXPECT_EQ(list->SortItems(2, 2), E_INVALIDARG);
  EXPECT_EQ(list->SortItems(1, 0), 1);

  list->SetItemStrings({WideString(u"a"), WideString(u"b"), WideString(u"A"), WideString(u"c"),
                        WideString(u"b")});
  EXPECT_EQ(list->FindItemByText(WideString(u"b"), true), 4) << "the last of equal items";
  EXPECT_EQ(list->FindItemByText(WideString(u"a"), false), 2);
  EXPECT_EQ(list->FindItemByText(WideString(u"a"), true), 0);
  // From start 2: items 3, 4, then 0, 1, 2.
  EXPECT_EQ(list->SelectItemByText(WideString(u"b"), 2, true), 4);
  EXPECT_EQ(list->SelectItemByText(WideString(u"a"), 2, false), 0);
  EXPECT_EQ(list->SelectItemByText(WideString(u"A"), 7, true), 2) << "start outside: from 0";
  EXPECT_EQ(list->SelectItemByText(WideString(u"z"), -1, true), -1);

  // Hiding the top item moves the view to the nearest shown item; rows skip hidden items.
  const RCPtr<LListBox> many = MakeList(20);
  many->SetScrollOffset({0, 14 * 5});
  ASSERT_EQ(many->GetTopItem(), 5);
  EXPECT_EQ(many->SetItemHidden(5, true), 0);
  EXPECT_EQ(many->SetItemHidden(5, true), 1);
  EXPECT_EQ(many->GetTopItem(), 4);
  EXPECT_EQ(RowText(many, 0), "item 4");
  EXPECT_EQ(RowText(many, 1), "item 6");
  EXPECT_EQ(many->GetClientExtent().y, 19.0 * 14);
  EXPECT_EQ(many->SetItemHidden(20, true), E_INVALIDARG);
}

// Fault: the sort moved the anchor and the end while it walked the sorted order, so an end
// that landed on a position another moving item had held was moved again with that item.
TEST_F(ListBoxTest, SortingKeepsTheAnchorAndTheEndOnTheirItems) {
  struct Case {
    std::vector<const char16_t*> texts;
    int32_t anchor, end;
    const char* anchorText;
    const char* endText;
  };
  const Case cases[] = {
      {{u"b", u"c", u"a"}, 2, 2, "a", "a"},
      {{u"c", u"a", u"b"}, 0, 0, "c", "c"},
      {{u"b", u"c", u"a", u"d"}, 1, 2, "c", "a"},
      {{u"d", u"c", u"b", u"a"}, 3, 1, "a", "c"},
  };
  for (const Case& c : cases) {
    const RCPtr<LListBox> list = MakeList(0);
    list->SetMultiSelect(true);
    std::vector<WideString> texts;
    for (const char16_t* t : c.texts) texts.push_back(WideString(t));
    list->SetItemStrings(texts);
    list->SetSelection(c.anchor, c.end, true);
    ASSERT_TRUE(list->SortAllItems());
    ASSERT_GE(list->GetAnchorIndex(), 0);
    ASSERT_GE(list->GetEndIndex(), 0);
    EXPECT_EQ(Narrow(list->GetItemText(uint32_t(list->GetAnchorIndex()))), c.anchorText);
    EXPECT_EQ(Narrow(list->GetItemText(uint32_t(list->GetEndIndex()))), c.endText);
    EXPECT_TRUE(list->IsItemSelected(uint32_t(list->GetEndIndex())));
  }
}

// Items whose texts differ only in case keep their order through a sort, so a sorted list
// does not shuffle them again on every insertion.
TEST_F(ListBoxTest, SortingKeepsTheOrderOfEqualTexts) {
  const RCPtr<LListBox> list = MakeList(0);
  std::vector<WideString> texts;
  for (int i = 0; i < 64; ++i) {
    // b0 a1 B2 A3 ...: the number tells the original place; the letter is the sort key.
    const char16_t letter = (i % 4 == 0) ? u'b' : (i % 4 == 1) ? u'a' : (i % 4 == 2) ? u'B' : u'A';
    const char16_t text[2] = {letter, 0};
    texts.push_back(WideString(text));
  }
  list->SetItemStrings(texts);
  std::vector<RCPtr<LTaggableObject>> before;
  for (uint32_t i = 0; i < 64; ++i) before.push_back(list->GetItemAt(i));
  ASSERT_TRUE(list->SortAllItems());
  std::vector<RCPtr<LTaggableObject>> expected;
  for (const bool wantA : {true, false}) {
    for (uint32_t i = 0; i < 64; ++i) {
      if ((i % 2 == 1) == wantA) expected.push_back(before[i]);
    }
  }
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(list->GetItemAt(i).Get(), expected[i].Get()) << i;
}

// Fault: the list made one row per item height of its visible area with no bound, so a very
// tall list (or very short rows) made a control per pixel row of it. The rows stop at the cap;
// a zero-height area makes none.
TEST_F(ListBoxTest, RowCountIsBoundedByTheCap) {
  const RCPtr<LListBox> tall = MakeList(10, 200000);
  EXPECT_EQ(tall->GetRowCount(), uint32_t(LListBox::kMaxRows));
  EXPECT_EQ(RowText(tall, 9), "item 9");
  EXPECT_LE(tall->GetFullyVisibleRowCount(), LListBox::kMaxRows);
  ASSERT_EQ(tall->EnsureItemVisible(9), 0);
  EXPECT_EQ(tall->GetTopItem(), 0);
  const RCPtr<LListBox> flat = MakeList(10, 0);
  EXPECT_EQ(flat->GetRowCount(), 0u);
  EXPECT_EQ(flat->EnsureItemVisible(5), 1) << "no rows: nothing to scroll";
  EXPECT_EQ(flat->SetSelection(5, -1, true), 5);
}

// Row geometry for the drop-down lists: row bottoms, the height of whole rows within a room,
// looks set on an item's row, and cloned rows that fall back to the list's tooltip.
TEST_F(ListBoxTest, RowBottomsRoomHeightsAndRowLooks) {
  const RCPtr<LListBox> list = MakeList(20);  // 100 pixels: 8 rows, 7 fully visible
  const int32_t frame = int32_t(list->GetBounds().height - list->GetClientRect().height);
  struct Case {
    uint32_t row;
    int32_t bottom;
  };
  for (const Case& c : {Case{0, 14}, Case{6, 98}, Case{7, 112}, Case{8, 0}}) {
    EXPECT_EQ(list->GetRowBottom(c.row), c.bottom) << c.row;
  }
  struct Room {
    int32_t room, height;
  };
  for (const Room& r : {Room{0, frame}, Room{13, frame}, Room{50, frame + 42},
                        Room{1000, frame + 98}, Room{-5, frame}}) {
    EXPECT_EQ(list->GetHeightForRoom(r.room), r.height) << r.room;
  }
  EXPECT_EQ(list->SetItemRowLook(1, 5), 0);
  EXPECT_EQ(list->GetItemControl(1)->GetActiveLookIndex(), 5);
  EXPECT_EQ(list->SetItemRowLook(1, 14), 1) << "no such look";
  EXPECT_EQ(list->SetItemRowLook(15, 5), 1) << "no row";
  EXPECT_TRUE(list->GetItemControl(0)->UsesParentToolTip());
}

// Fault: hiding the top item set the top past the last item and relied on the scroll to set it
// again, but a list already at the right offset does not scroll, so the top stayed past the end
// and every row went blank (hiding the first item of an unscrolled list blanked it; so did
// showing an item again after all were hidden).
TEST_F(ListBoxTest, HidingTheTopItemWithoutScrollingKeepsTheRows) {
  const RCPtr<LListBox> list = MakeList(3);
  ASSERT_EQ(list->SetItemHidden(0, true), 0);
  EXPECT_EQ(list->GetTopItem(), 1);
  EXPECT_EQ(RowText(list, 0), "item 1");
  EXPECT_EQ(RowText(list, 1), "item 2");
  list->SetItemHidden(1, true);
  list->SetItemHidden(2, true);
  EXPECT_EQ(RowText(list, 0), "");
  ASSERT_EQ(list->SetItemHidden(0, false), 0);
  EXPECT_EQ(list->GetTopItem(), 0);
  EXPECT_EQ(RowText(list, 0), "item 0");
  EXPECT_EQ(RowText(list, 1), "");
}

// Entries "ITEM.n" come from skin files. Fault: the number was read with a plain text-to-int
// conversion and sized the item list, so "ITEM.2000000000" asked for two billion records and
// "ITEM.-5" indexed before the list. Only decimal digits up to the cap count now.
TEST_F(ListBoxTest, StringTableItemsAreBoundedAndExact) {
  const RCPtr<LListBox> list = MakeList(4);
  const RCPtr<LStringTable> table(new LStringTable(LStringTable::EntryMap()));
  const auto set = [&](const char16_t* id, const char16_t* text) {
    LStringTable::Entry entry;
    entry.texts[kLanguageEnglish] = WideString(text);
    table->SetEntry(id, entry);
  };
  set(u"ITEM.0", u"Red");
  set(u"ITEM.2", u"Blue");
  set(u"XITEM.1", u"no");
  set(u"Item.1", u"no");
  set(u"ITEM.-5", u"negative");
  set(u"ITEM.2000000000", u"huge");
  set(u"ITEM.65536", u"past the cap");
  set(u"ITEM.1x", u"not a number");
  set(u"ITEM.", u"empty");
  EXPECT_EQ(list->LoadItemsFromStringTable(table), 0);
  ASSERT_EQ(list->GetItemCount(), 3u);
  EXPECT_EQ(Narrow(list->GetItemText(0)), "Red");
  EXPECT_EQ(Narrow(list->GetItemText(1)), "");
  EXPECT_EQ(Narrow(list->GetItemText(2)), "Blue");
  EXPECT_EQ(list->LoadItemsFromStringTable({}), E_INVALIDARG);
  // The cap itself is a valid index.
  set(u"ITEM.65535", u"last");
  list->LoadItemsFromStringTable(table);
  EXPECT_EQ(list->GetItemCount(), 65536u);
  EXPECT_EQ(Narrow(list->GetItemText(65535)), "last");
}

TEST_F(ListBoxTest, RowLooksFollowStateInPrecedence) {
  const RCPtr<LListBox> list = MakeList(4);
  const RCPtr<LListBoxItem> row = list->GetItemControl(0);
  const struct {
    bool separator, enabled, on, alternate, hover;
    uint32_t look;
  } cases[] = {
      {true, true, false, false, false, 13},  {false, false, true, false, true, 13},
      {false, false, false, false, true, 6},  {false, true, false, false, false, 0},
      {false, true, true, false, false, 7},   {false, true, true, true, true, 11},
      {false, true, false, true, true, 4},    {false, true, false, false, true, 1},
  };
  for (const auto& c : cases) {
    LListItemRecord record;
    record.data = CreateStringItem(WideString(u"x"));
    record.value = c.on ? 1.0 : 0.0;
    record.alternate = c.alternate;
    record.separator = c.separator;
    list->SetEnabled(c.enabled);
    row->SetItem(record, true);
    row->SetHighlighted(c.hover);
    EXPECT_EQ(row->GetStateLookIndex(), c.look)
        << c.separator << c.enabled << c.on << c.alternate << c.hover;
    EXPECT_EQ(row->GetActiveLookIndex(), int32_t(c.look));
  }
  EXPECT_EQ(row->SetText(WideString(u"no")), E_FAIL);
  EXPECT_EQ(Narrow(row->GetLookIndexName(11)), "LB_ITEM_SELECTED_ALT_HOVER");
}

// A row with a text box "editable": the editor shows while the row has the focus and its
// validated text becomes the item's.
TEST_F(ListBoxTest, EditedRowsStoreTheText) {
  const RCPtr<LListBox> list = Make(ListDescriptor(EditableRow(u"Framework.TextBox")));
  list->SetItemStrings({WideString(u"one"), WideString(u"two")});
  ASSERT_TRUE(list->IsEditable());
  const RCPtr<LListBoxItem> second = list->GetItemControl(1);
  const RCPtr<LTextBox> box = RCPtr<LTextBox>::Downcast(second->GetEditor());
  ASSERT_FALSE(box.IsNull());
  EXPECT_FALSE(box->IsVisible(false));
  EXPECT_EQ(Narrow(box->GetLabelText()), "two") << "the editor starts with the row's text";
  second->SetFocus(1);
  EXPECT_TRUE(box->IsVisible(false));
  log->Take();
  box->SetText(WideString(u"deux"));
  box->Validate();
  EXPECT_EQ(log->Take(), Lines{"NID_ITEM_EDITED 1"});
  EXPECT_EQ(Narrow(list->GetItemText(1)), "deux");
  EXPECT_EQ(RowText(list, 1), "deux");
}

// Fault: a row whose editor held typed text and which scrolling gave another item put the new
// item's text into the editor, and the typed text was lost. The row reports it for the item it
// showed before it takes the next one.
TEST_F(ListBoxTest, TypedTextStaysWithItsItemWhenTheRowsScroll) {
  const RCPtr<LListBox> list = Make(ListDescriptor(EditableRow(u"Framework.TextBox")));
  std::vector<WideString> texts;
  for (int i = 0; i < 20; ++i) texts.push_back(WideString::Format(u"item %d", i));
  list->SetItemStrings(texts);
  const RCPtr<LListBoxItem> second = list->GetItemControl(1);
  const RCPtr<LTextBox> box = RCPtr<LTextBox>::Downcast(second->GetEditor());
  ASSERT_FALSE(box.IsNull());
  second->SetFocus(1);
  ASSERT_TRUE(box->IsVisible(false));
  log->Take();
  box->SetText(WideString(u"typed"));  // typed, not validated yet
  list->SetScrollOffset({0, 14});
  EXPECT_EQ(log->Take(), Lines{"NID_ITEM_EDITED 1"});
  EXPECT_EQ(Narrow(list->GetItemText(1)), "typed");
  EXPECT_EQ(Narrow(box->GetLabelText()), "item 2") << "the row shows item 2 now";
  // Nothing typed since: scrolling reports nothing.
  list->SetScrollOffset({0, 28});
  EXPECT_EQ(log->Take(), Lines{});
  EXPECT_EQ(Narrow(list->GetItemText(2)), "item 2");
}

// Fault: Tab in a row's editor ended the edit and left the focus on the row. The row sends the
// key on as its own: the focus moves to the next row, and out of the list (not round to its
// first row) when no row lies onward.
TEST_F(ListBoxTest, TabInARowEditorMovesToTheNextRow) {
  struct Case {
    uint32_t row;
    KeyModifiers modifiers;
    const char* focused;
  };
  const Case cases[] = {
      {0, 0, "ItemControl2"},
      {1, KeyModifier::kShift, "ItemControl1"},
      {2, 0, "after"},  // the last item's row: rows past it show nothing and take no focus
  };
  for (const Case& c : cases) {
    const RCPtr<LListBox> list =
        Make(ListDescriptor(EditableRow(u"Framework.TextBox")), ButtonAt(u"after", 300, 10));
    list->SetItemStrings({WideString(u"a"), WideString(u"b"), WideString(u"c")});
    const RCPtr<LListBoxItem> row = list->GetItemControl(c.row);
    row->SetFocus(1);
    row->GetEditor()->SetFocus(1);
    ASSERT_TRUE(row->GetEditor()->HasFocus());
    // The row's focus went on into its editor while the row took it; the window's focus is the
    // editor too (it stayed on the row before, so keys went past the editor).
    ASSERT_EQ(window->GetFocusControl().Get(), row->GetEditor().Get());
    window->DispatchKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode(9, true, 0, c.modifiers), 1)));
    const ControlRCPtr focus = window->GetFocusControl();
    ASSERT_FALSE(focus.IsNull());
    const ControlRCPtr holder =
        focus->GetName() == WideString(u"editable") ? focus->GetParent() : focus;
    EXPECT_EQ(Narrow(holder->GetName()), c.focused) << c.row;
    EXPECT_FALSE(row->GetEditor()->IsVisible(false)) << c.row << ": the edit ended";
  }
}

// The list's create parameters "LIST_ITEM_<name>" reach its rows' numeric editor as "<name>";
// the prefix is compared exactly (case included).
TEST_F(ListBoxTest, ListItemParametersReachTheNumericEditor) {
  RCPtr<LControlDescriptor> descriptor = ListDescriptor(EditableRow(u"Framework.NumericUpDown"));
  SkinBuilder::SetParam(descriptor, u"LIST_ITEM_RANGE_MAX", u"50");
  SkinBuilder::SetParam(descriptor, u"LIST_ITEM_INCREMENT", u"5");
  SkinBuilder::SetParam(descriptor, u"list_item_DECIMAL_PLACES", u"3");
  SkinBuilder::SetParam(descriptor, u"LIST_ITEM_", u"7");
  const RCPtr<LListBox> list = Make(descriptor);
  list->SetItemStrings({WideString(u"10"), WideString(u"20")});
  for (uint32_t r = 0; r < 2; ++r) {
    const auto* editor = dynamic_cast<LNumericUpDown*>(list->GetItemControl(r)->GetEditor().Get());
    ASSERT_NE(editor, nullptr);
    EXPECT_DOUBLE_EQ(editor->NormalizedToValue(1.0), 50.0) << r;
    EXPECT_DOUBLE_EQ(editor->GetIncrement(), 5.0) << r;
    EXPECT_EQ(editor->GetDecimalPlaces(), 0) << r;
  }
  // The editor starts at the item's value; a committed value comes back without decimals.
  auto* editor = dynamic_cast<LNumericUpDown*>(list->GetItemControl(1)->GetEditor().Get());
  EXPECT_DOUBLE_EQ(editor->GetCurrentValue(), 20.0);
  editor->SetValue(editor->ValueToNormalized(26.6));
  EXPECT_EQ(Narrow(list->GetItemText(1)), "27");
}

// The height of a drop-down comes down to the frame plus whole rows (one row at least); the
// vertical limits too, where they are above the frame.
TEST_F(ListBoxTest, FitToWholeRowsKeepsWholeRows) {
  struct Case {
    double height, minimum, maximum;
    double fitHeight, fitMinimum, fitMaximum;
  };
  // A 2-pixel frame: 4 pixels of it in the height; rows of 14.
  const Case cases[] = {
      {100, 0, 0, 88, 0, 0},       // 96 of client: 6 rows
      {10, 0, 0, 18, 0, 0},        // less than a row: one
      {60, 50, 200, 60, 46, 200},  // 60 is whole already; 200 is 4 + 14 x 14
      {74, 3, 100, 74, 3, 88},     // a minimum within the frame stays
  };
  for (const Case& c : cases) {
    using L = ViewLayout;
    RCPtr<LControlDescriptor> list =
        ViewPart(kListBoxClass, u"list", L::At(10), L::At(10), L::Fixed(200), L::Fixed(c.height));
    SkinBuilder::AddLook(list, LookEntry(Docked(ColourPart(0xFFFFFFFF), 0, 2, 2, -2, -2),
                                         Frame(0xFF000000)));
    SkinBuilder::AddChild(list, RowTemplate());
    list->GetLayoutDescriptor()->minimumY.absolute = c.minimum;
    list->GetLayoutDescriptor()->maximumY.absolute = c.maximum;
    const RCPtr<LListBox> made = Make(list);
    ASSERT_EQ(made->GetBounds().height - made->GetClientRect().height, 4.0);
    EXPECT_EQ(made->FitToWholeRows(), 0);
    LLayoutDescriptor::SizeLimitRule minimum, maximum;
    made->GetLayoutSizeLimits(1, minimum, maximum);
    EXPECT_EQ(made->GetBounds().height, c.fitHeight) << c.height;
    EXPECT_EQ(minimum.absolute, c.fitMinimum) << c.height;
    EXPECT_EQ(maximum.absolute, c.fitMaximum) << c.height;
  }
}

TEST_F(ListBoxTest, CheckedListFollowsItsCheckBoxes) {
  using L = ViewLayout;
  RCPtr<LControlDescriptor> row = RowTemplate(kCheckedItemClass);
  RCPtr<LControlDescriptor> box =
      ButtonAt(u"checkBox", 0, 0);  // 40 x 20 at the row's left
  SkinBuilder::AddChild(row, box);
  (void)L::At(0);
  const RCPtr<LCheckedListBox> list =
      Make<LCheckedListBox>(ListDescriptor(row, kCheckedListClass));
  list->SetItemStrings({WideString(u"a"), WideString(u"b"), WideString(u"c")});
  log->Take();
  const RCPtr<LButton> check = list->GetCheckedItemControl(1)->GetCheckBox();
  ASSERT_FALSE(check.IsNull());
  EXPECT_TRUE(check->IsVisible(false));
  EXPECT_FALSE(list->GetCheckedItemControl(5)->GetCheckBox()->IsVisible(false))
      << "a blank row hides its check box";
  // Auto check: the click turns the box on; the record, the count and the selection follow.
  window->Press(1, 15, 10 + 14 + 5);
  window->ReleaseButton(1, 15, 10 + 14 + 5);
  EXPECT_TRUE(list->IsItemChecked(1));
  EXPECT_EQ(list->GetCheckedCount(), 1);
  EXPECT_EQ(list->GetSelectedIndexes(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(log->Take(), (Lines{"NID_SELECTION_CHANGE", "NID_ITEM_CHECK_CHANGE 1 1"}));
  // SetItemChecked never notifies; the row's box follows the record.
  list->SetItemChecked(2, true);
  list->SetItemChecked(2, true);
  EXPECT_EQ(list->GetCheckedCount(), 2);
  EXPECT_EQ(list->GetCheckedItemControl(2)->GetCheckBox()->GetValue(), 1.0);
  EXPECT_EQ(log->Take(), Lines{});
  list->RemoveItem(1);
  EXPECT_EQ(list->GetCheckedCount(), 1);
  EXPECT_EQ(log->Take(), Lines{"NID_SELECTION_CHANGE"}) << "the removed item was selected";
  list->SetItemCount(5);
  EXPECT_EQ(list->GetCheckedCount(), 1);
  // Without auto check the click leaves the box and reports the click only.
  list->SetAutoCheck(false);
  window->Press(1, 15, 10 + 5);
  window->ReleaseButton(1, 15, 10 + 5);
  EXPECT_EQ(list->GetCheckedItemControl(0)->GetCheckBox()->GetValue(), 0.0);
  EXPECT_EQ(list->GetCheckedCount(), 1);
  EXPECT_EQ(log->Take(), (Lines{"NID_SELECTION_CHANGE", "NID_ITEM_CHECKBOX_CLICKED 0 0"}));
  // Icons from an image list repeat by index.
  const RCPtr<LBitmap> a = PatternBitmap(4, 4), b = PatternBitmap(5, 5), c = PatternBitmap(6, 6);
  list->SetImageList({a, b, c});
  EXPECT_EQ(list->GetItemBitmap(4).Get(), b.Get());
  EXPECT_EQ(list->GetItemBitmap(3).Get(), a.Get());
  EXPECT_TRUE(list->GetItemBitmap(9).IsNull());
  EXPECT_EQ(list->SetItemBitmap(9, a), E_FAIL);
  EXPECT_FALSE(check->IsFocusable());
}

// Rows whose text grows them ("expand" overflow) make the list as wide as its widest item
// beside the room of its vertical bar, never narrower than it was made. The row is measured in
// a list made as narrow as it goes, so the text margin is what the row needs besides its text
// (0 here: the row follows the list's client width).
TEST_F(ListBoxTest, ExpandingRowsSizeTheListToItsWidestItem) {
  RecordingRenderer measurer;
  MeasureWith(measurer);
  RCPtr<LControlDescriptor> row = RowTemplate();
  SkinBuilder::SetFont(row, u"", 10, false, false);
  row->GetFontDescriptor()->xOverflow = 1;
  const RCPtr<LListBox> list = Make(ListDescriptor(row));
  EXPECT_EQ(list->GetTextMargin(), 0);
  const auto width = [&]() { return list->GetBounds().width; };
  const double perChar = RecordingRenderer::kCharWidth;
  list->AddItem(CreateStringItem(WideString(u"short")));
  EXPECT_EQ(width(), 200.0) << "not narrower than at creation";
  const WideString wide(std::u16string(40, u'w').c_str());
  list->AddItem(CreateStringItem(wide));
  EXPECT_EQ(list->GetMaxItemWidth(), int32_t(40 * perChar));
  EXPECT_EQ(width(), 40 * perChar) << "the bar is hidden: no room for it";
  for (int i = 0; i < 10; ++i) list->AddItem(CreateStringItem(WideString(u"more")));
  ASSERT_TRUE(LScrollView::IsBarShown(list->GetVerticalBar().Get()));
  EXPECT_EQ(width(), 40 * perChar + 14) << "room for the bar";
  list->RemoveItem(1);
  EXPECT_EQ(width(), 200.0);
}

// Measures text as a fixed pitch and records the texts it was given.
class PitchMeasurer : public RecordingRenderer {
 public:
  explicit PitchMeasurer(float pitch) : mPitch(pitch) {}
  RectT<float>& MeasureText(RectT<float>& out, const WideString& text, const LFont&, uint32_t first,
                            uint32_t count) override {
    texts.push_back(Narrow(text));
    out = RectT<float>{mPitch * float(first), 0.0f, mPitch * float(count), kLineHeight};
    return out;
  }
  Lines Take() {
    Lines out;
    out.swap(texts);
    return out;
  }
  Lines texts;

 private:
  float mPitch;
};

// Fault: the widest item was found again by measuring every item's text whenever the widest
// shrank or went, so refilling with shorter texts, removing items one by one and the table's
// header sort grew with the square of the count. Each item keeps its measured width and the
// widths are counted: the widest found again is the one measuring every item would find,
// without measuring them, and items reordered (as the table's sort does) take their widths
// along. The items from 10 on have no row, so every text measured in a step is the list's own
// measuring; a change of the measuring (another renderer) measures them all.
TEST_F(ListBoxTest, TheWidestItemIsFoundAgainFromTheKeptWidths) {
  PitchMeasurer narrow(7.0f), other(7.0f);
  MeasureWith(narrow);
  RCPtr<LControlDescriptor> row = RowTemplate();
  SkinBuilder::SetFont(row, u"", 10, false, false);
  const RCPtr<LListBox> list = Make(ListDescriptor(row));
  std::vector<WideString> texts;
  for (int i = 0; i < 10; ++i) texts.push_back(WideString::Format(u"r%d", i));
  for (const char16_t* text : {u"aaaa", u"cccccc", u"cccccc", u"d"}) texts.emplace_back(text);
  list->SetItemStrings(texts);
  EXPECT_EQ(list->GetMaxItemWidth(), 6 * 7);
  const auto item = [](const char* text) { return CreateStringItem(WideString(text)); };
  struct Step {
    const char* what;
    std::function<void()> run;
    int32_t widest;
    Lines measured;
  };
  const std::vector<uint32_t> reversed{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 11, 10};
  const Lines all{"zzzzzzzzz", "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "x"};
  const Step steps[] = {
      {"one of two widest shrinks", [&] { list->SetItemAt(11, item("x")); }, 6 * 7, {"x"}},
      {"the other one shrinks", [&] { list->SetItemAt(12, item("yy")); }, 4 * 7, {"yy"}},
      {"the widest goes", [&] { list->RemoveItem(10); }, 2 * 7, {}},
      {"a wider text given with the item's flags leaves the widest alone",
       [&] { list->SetItemInfo(12, item("zzzzzzzzz"), 0.0, false, false); },
       2 * 7,
       {"zzzzzzzzz"}},
      {"the widest found again is that text", [&] { list->RemoveItem(11); }, 9 * 7, {}},
      {"a wider item comes",
       [&] { list->AddItem(item("wwwwwwwwwwww")); },
       12 * 7,
       {"wwwwwwwwwwww"}},
      {"reordered items take their widths along",
       [&] { EXPECT_EQ(list->ReorderItemData(reversed), 0); },
       12 * 7,
       {}},
      {"the widest, moved, goes", [&] { list->RemoveItem(10); }, 9 * 7, {}},
      {"another renderer, and the widest goes",
       [&] {
         MeasureWith(other);
         list->RemoveItem(10);
       },
       2 * 7, all},
      {"all go", [&] { list->RemoveAllItems(); }, 0, {}},
  };
  for (const Step& step : steps) {
    narrow.Take();
    other.Take();
    step.run();
    EXPECT_EQ(list->GetMaxItemWidth(), step.widest) << step.what;
    Lines measured = narrow.Take();
    for (const std::string& text : other.Take()) measured.push_back(text);
    EXPECT_EQ(measured, step.measured) << step.what;
  }

  // Fault: a tree's removal takes the node's subtree along, but the widest was looked for
  // only when the node itself was the widest, so a widest child left its width behind.
  RCPtr<LControlDescriptor> treeRow = RowTemplate(kTreeItemClass);
  SkinBuilder::SetFont(treeRow, u"", 10, false, false);
  const RCPtr<LTreeView> tree = Make<LTreeView>(ListDescriptor(treeRow, kTreeClass));
  for (const char* text : {"A", "BBBBBBBB", "CCC"}) tree->AddItem(item(text));
  tree->GetTreeNode(1).parent = 0;
  EXPECT_EQ(tree->GetMaxItemWidth(), 8 * 7);
  tree->RemoveItem(0);
  EXPECT_EQ(tree->GetMaxItemWidth(), 3 * 7);
}

// A checked list whose skin gives it a fourth look keeps its icons there (one per docked part)
// and its check boxes only show them; a tree view with as many looks, or a checked list with
// three, keeps active check boxes and no icons.
TEST_F(ListBoxTest, FourthLookOfACheckedListHoldsItsIcons) {
  const RCPtr<LBitmap> a = PatternBitmap(4, 4), b = PatternBitmap(5, 5), c = PatternBitmap(6, 6);
  const auto withLooks = [&](const char16_t* listClass, const char16_t* rowClass, int looks) {
    RCPtr<LControlDescriptor> row = RowTemplate(rowClass);
    SkinBuilder::AddChild(row, ButtonAt(u"checkBox", 0, 0));
    RCPtr<LControlDescriptor> list = ListDescriptor(row, listClass);
    for (int i = 1; i < looks; ++i) {
      LNonClientList::DockedParts icons;
      for (const RCPtr<LBitmap>& bitmap : {a, b, c}) {
        if (i != 3) break;
        icons.push_back(Docked(LVisualPartDescriptor::CreateBitmapPart(bitmap, 0, 1.0f, {}),
                               LDockedPart::kLeft | LDockedPart::kTop, 0, 0, 0, 0, 4, 4));
      }
      SkinBuilder::AddLook(list, FillLook(0xFFFFFFFF, icons));
    }
    return list;
  };
  const std::vector<WideString> texts{WideString(u"a"), WideString(u"b"), WideString(u"c"),
                                      WideString(u"d"), WideString(u"e")};
  const RCPtr<LCheckedListBox> icons =
      Make<LCheckedListBox>(withLooks(kCheckedListClass, kCheckedItemClass, 4));
  icons->SetItemStrings(texts);
  EXPECT_TRUE(icons->AreCheckBoxesPassive());
  EXPECT_EQ(icons->GetItemBitmap(3).Get(), a.Get());
  EXPECT_EQ(icons->GetItemBitmap(4).Get(), b.Get());
  const RCPtr<LButton> box = icons->GetCheckedItemControl(2)->GetCheckBox();
  EXPECT_TRUE(box->IsPassive());
  ASSERT_FALSE(box->GetLook(0)->GetBitmapPart().IsNull());
  EXPECT_EQ(box->GetLook(0)->GetBitmapPart()->GetBitmap().Get(), c.Get());

  const RCPtr<LCheckedListBox> three =
      Make<LCheckedListBox>(withLooks(kCheckedListClass, kCheckedItemClass, 3));
  const RCPtr<LTreeView> tree = Make<LTreeView>(withLooks(kTreeClass, kTreeItemClass, 4));
  for (const RCPtr<LCheckedListBox>& list : {three, RCPtr<LCheckedListBox>(tree.Get())}) {
    list->SetItemStrings(texts);
    EXPECT_FALSE(list->AreCheckBoxesPassive());
    EXPECT_TRUE(list->GetItemBitmap(0).IsNull());
    EXPECT_FALSE(list->GetCheckedItemControl(0)->GetCheckBox()->IsPassive());
  }
}

// A row look shows on the row's check box too while the list mirrors row looks: the rows there
// are when it is switched, and the rows made later (here by a taller list), take it.
TEST_F(ListBoxTest, MirroredRowLooksShowOnTheCheckBoxes) {
  RCPtr<LControlDescriptor> row = RowTemplate(kCheckedItemClass);
  SkinBuilder::AddChild(row, ButtonAt(u"checkBox", 0, 0));
  const RCPtr<LCheckedListBox> list = Make<LCheckedListBox>(ListDescriptor(row, kCheckedListClass));
  list->SetItemCount(20);
  const auto showRowLook = [&](uint32_t r, uint32_t look) {
    const RCPtr<LCheckedListBoxItem> item = list->GetCheckedItemControl(r);
    EXPECT_TRUE(item->SetRowLook(look, true));
    return std::pair{item->GetActiveLookIndex(), item->GetCheckBox()->GetActiveLookIndex()};
  };
  const int32_t boxLook = list->GetCheckedItemControl(1)->GetCheckBox()->GetActiveLookIndex();
  EXPECT_FALSE(list->GetMirrorRowLook());
  EXPECT_EQ(showRowLook(1, 5), std::pair(5, boxLook)) << "not mirrored: the box keeps its look";
  list->SetMirrorRowLook(true);
  EXPECT_EQ(showRowLook(1, 6), std::pair(6, 6));
  const uint32_t rows = list->GetRowCount();
  list->SetBounds(PointD{10, 10}, PointD{200, 200});
  window->ProcessLayouts();
  ASSERT_GT(list->GetRowCount(), rows);
  EXPECT_EQ(showRowLook(rows, 7), std::pair(7, 7)) << "a row made later";
  list->SetMirrorRowLook(false);
  EXPECT_EQ(showRowLook(1, 8), std::pair(8, 6));
}

}  // namespace
}  // namespace ZQ::test

namespace ZQ::test {
namespace {

class TreeViewTest : public ListBoxTest {
 protected:
  // A (top), B (child of A), C (child of B), D (top); check boxes 16 pixels wide.
  RCPtr<LTreeView> MakeTree() {
    RCPtr<LControlDescriptor> row = RowTemplate(kTreeItemClass);
    RCPtr<LControlDescriptor> box = ButtonAt(u"checkBox", 0, 0);
    box->GetLayoutDescriptor()->sizeX.absolute = 16;
    box->GetLayoutDescriptor()->sizeY.absolute = 14;
    SkinBuilder::AddChild(row, box);
    const RCPtr<LTreeView> tree = Make<LTreeView>(ListDescriptor(row, kTreeClass));
    for (const char16_t* name : {u"A", u"B", u"C", u"D"}) {
      tree->AddItem(CreateStringItem(WideString(name)));
    }
    tree->GetTreeNode(1).parent = 0;
    tree->GetTreeNode(2).parent = 1;
    tree->UpdateSubtreeVisibility(0);
    tree->RefreshRowsFrom(0);
    return tree;
  }
};

TEST_F(TreeViewTest, DepthsDescendantsAndExpanders) {
  const RCPtr<LTreeView> tree = MakeTree();
  const int32_t depth[] = {0, 1, 2, 0};
  const uint32_t descendants[] = {2, 1, 0, 0};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(tree->GetLevel(i), depth[i]) << i;
    EXPECT_EQ(tree->GetDescendantCount(i), descendants[i]) << i;
  }
  EXPECT_TRUE(tree->IsAncestor(0, 2));
  EXPECT_FALSE(tree->IsAncestor(2, 0));
  EXPECT_FALSE(tree->IsAncestor(1, 1));
  EXPECT_EQ(tree->GetParentIndex(9), -1);
  // A is collapsed: B and C are hidden, row 1 shows D.
  EXPECT_EQ(RowText(tree, 0), "A");
  EXPECT_EQ(RowText(tree, 1), "D");
  EXPECT_TRUE(tree->GetTreeItemControl(0)->GetCheckBox()->IsEnabled(false));
  EXPECT_FALSE(tree->GetTreeItemControl(1)->GetCheckBox()->IsEnabled(false)) << "D is a leaf";
  // Clicking A's expander shows B; C stays hidden under the collapsed B.
  window->Press(1, 15, 10 + 5);
  window->ReleaseButton(1, 15, 10 + 5);
  EXPECT_TRUE(tree->IsItemChecked(0));
  EXPECT_EQ(RowText(tree, 1), "B");
  EXPECT_EQ(RowText(tree, 2), "D");
  EXPECT_EQ(log->Take(), (Lines{"NID_SELECTION_CHANGE", "NID_ITEM_CHECK_CHANGE 0 1"}));
  // B's row is indented by one check box width.
  LLayoutDescriptor::PositionRule position;
  LLayoutDescriptor::SizeRule size;
  tree->GetTreeItemControl(1)->GetLayoutPlacement(0, position, size);
  EXPECT_EQ(position.absolute, 16.0);
  tree->ExpandItem(1);
  EXPECT_EQ(RowText(tree, 2), "C");
  tree->GetTreeItemControl(2)->GetLayoutPlacement(0, position, size);
  EXPECT_EQ(position.absolute, 32.0);
  // Removing B takes C along; the parent indexes past them move down by two.
  tree->AddItem(CreateStringItem(WideString(u"E")));
  tree->GetTreeNode(4).parent = 3;
  tree->RemoveItem(1);
  ASSERT_EQ(tree->GetItemCount(), 3u);
  EXPECT_EQ(Narrow(tree->GetItemText(1)), "D");
  EXPECT_EQ(tree->GetParentIndex(2), 1);
  EXPECT_EQ(tree->SortItems(0, 3), E_NOTIMPL);
  EXPECT_FALSE(tree->SortAllItems());
}

// Fault: the depth, ancestry and visibility walks followed parent indexes until -1, so a cycle
// hung them and an index past the array (parent indexes are writable) read outside it.
TEST_F(TreeViewTest, MalformedParentIndexesEndTheWalks) {
  const RCPtr<LTreeView> tree = MakeTree();
  tree->GetTreeNode(0).parent = 2;  // A -> C -> B -> A: a cycle
  EXPECT_LE(tree->GetLevel(0), 4);
  EXPECT_FALSE(tree->IsAncestor(3, 0));
  tree->UpdateSubtreeVisibility(0);
  EXPECT_LE(tree->GetDescendantCount(0), 3u);
  tree->GetTreeNode(3).parent = 1000;  // past the array: top level
  EXPECT_EQ(tree->GetParentIndex(3), -1);
  EXPECT_EQ(tree->GetLevel(3), 0);
  tree->GetTreeNode(3).parent = -7;
  EXPECT_EQ(tree->GetLevel(3), 0);
}

// Fault: removing a node took its subtree along but moved the anchor and the end down by one
// only, so a selection after the subtree pointed at another node afterwards.
TEST_F(TreeViewTest, RemovingASubtreeMovesTheSelectionEndsPastIt) {
  const RCPtr<LTreeView> tree = MakeTree();  // A, B (of A), C (of B), D
  tree->SetSelection(3, -1, true);           // D
  ASSERT_EQ(tree->RemoveItem(1), 2);         // B and C go
  EXPECT_EQ(tree->GetAnchorIndex(), 1);
  EXPECT_EQ(tree->GetEndIndex(), 1);
  EXPECT_TRUE(tree->IsItemSelected(1));
  EXPECT_EQ(Narrow(tree->GetItemText(1)), "D");
}

// Fault: a node's removal removed each child by calling itself, one stack frame per level of
// the tree, so a deep chain of nodes overran the stack. The removal runs here on a thread with
// a small stack.
TEST_F(TreeViewTest, RemovingADeepChainNeedsNoStackPerLevel) {
  const RCPtr<LTreeView> tree = MakeTree();
  constexpr uint32_t kDepth = 5000;
  tree->SetItemCount(int32_t(kDepth));
  for (uint32_t i = 1; i < kDepth; ++i) tree->GetTreeNode(i).parent = int32_t(i) - 1;
  tree->SetItemChecked(kDepth - 1, true);
  ASSERT_EQ(tree->GetCheckedCount(), 1);
  struct Job {
    LTreeView* tree;
    int32_t result = -1;
  } job{tree.Get()};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* j = static_cast<Job*>(p);
                  j->tree->RemoveItemRecord(1);  // B: everything below it goes too
                  j->result = int32_t(j->tree->GetItemCount());
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.result, 1);
  EXPECT_EQ(tree->GetCheckedCount(), 0);
}

// Fault: the descendant count and the subtree visibility walked the parent chain for every node
// of the subtree, and hid nodes one by one with a row refresh each: depth x nodes (seconds for
// a chain of 20,000). Each is one pass over the subtree now, and a row asks only for a first
// child; bench_zq_list_box compares the cost per node of two chain lengths.
TEST_F(TreeViewTest, WalksOverADeepChainAreOnePass) {
  const RCPtr<LTreeView> tree = MakeTree();
  constexpr uint32_t kNodes = 5000, kCollapsed = 2500;
  tree->SetItemCount(int32_t(kNodes));
  for (uint32_t i = 1; i < kNodes; ++i) {
    tree->GetTreeNode(i).parent = int32_t(i) - 1;
    tree->GetTreeNode(i - 1).checked = i - 1 != kCollapsed;
  }
  tree->RecountChecked();
  tree->UpdateSubtreeVisibility(0);
  EXPECT_EQ(tree->GetDescendantCount(0), kNodes - 1);
  EXPECT_EQ(tree->GetDescendantCount(kCollapsed), kNodes - 1 - kCollapsed);
  EXPECT_EQ(tree->GetClientExtent().y, 14.0 * (kCollapsed + 1)) << "nodes up to the collapsed one";
  EXPECT_FALSE(tree->GetTreeNode(kCollapsed).hidden);
  EXPECT_TRUE(tree->GetTreeNode(kCollapsed + 1).hidden);
  EXPECT_TRUE(tree->GetTreeNode(kNodes - 1).hidden);
  EXPECT_TRUE(tree->HasDescendant(kNodes - 2));
  EXPECT_FALSE(tree->HasDescendant(kNodes - 1));
  EXPECT_EQ(tree->GetLevel(kNodes - 1), int32_t(kNodes) - 1);
  // Expanding it shows the rest.
  tree->ExpandItem(kCollapsed);
  EXPECT_EQ(tree->GetClientExtent().y, 14.0 * kNodes);
  EXPECT_FALSE(tree->GetTreeNode(kNodes - 1).hidden);
}

// SetItemParent moves a node with its subtree to the end of the new parent's children (or of
// the top level), renumbering parent indexes and the selection; moves that would make a cycle
// or leave the node in place change nothing.
TEST_F(TreeViewTest, SetItemParentMovesTheSubtree) {
  // A, B (of A), C (of B), D, E (of D), F.
  const auto make = [&]() {
    const RCPtr<LTreeView> tree = MakeTree();
    tree->AddItem(CreateStringItem(WideString(u"E")));
    tree->AddItem(CreateStringItem(WideString(u"F")));
    tree->GetTreeNode(4).parent = 3;
    tree->UpdateSubtreeVisibility(3);
    return tree;
  };
  // Each node as name and its parent's name ("-" at the top level).
  const auto shape = [](const RCPtr<LTreeView>& tree) {
    std::string out;
    for (uint32_t i = 0; i < tree->GetItemCount(); ++i) {
      const int32_t p = tree->GetParentIndex(i);
      out += Narrow(tree->GetItemText(i)) + (p < 0 ? "-" : Narrow(tree->GetItemText(uint32_t(p))));
      out += i + 1 < tree->GetItemCount() ? " " : "";
    }
    return out;
  };
  struct Case {
    uint32_t index;
    int32_t parent;
    int32_t result;
    const char* shape;
  };
  const Case cases[] = {
      {3, 0, 3, "A- BA CB DA ED F-"},   // D (with E) under A, after B's subtree: in place
      {5, 1, 3, "A- BA CB FB D- ED"},   // F up under B
      {1, 3, 3, "A- D- ED BD CB F-"},   // B (with C) down under D
      {4, -1, 5, "A- BA CB D- F- E-"},  // E to the top level, last
      {2, 0, 2, "A- BA CA D- ED F-"},   // C up one level, still last in A's subtree
      {0, 3, 0, "A- BA CB D- ED F-"},   // the first node stays
      {1, 2, 1, "A- BA CB D- ED F-"},   // under its own child: a cycle
      {1, 0, 1, "A- BA CB D- ED F-"},   // already there
      {1, 9, 1, "A- BA CB D- ED F-"},   // no such parent
  };
  for (const Case& c : cases) {
    const RCPtr<LTreeView> tree = make();
    EXPECT_EQ(tree->SetItemParent(c.index, c.parent), c.result) << c.index << " " << c.parent;
    EXPECT_EQ(shape(tree), c.shape) << c.index << " " << c.parent;
  }
  // The selection follows its node; the moved node shows under its expanded parent.
  const RCPtr<LTreeView> tree = make();
  tree->ExpandItem(3);              // D
  tree->SetSelection(4, -1, true);  // E
  ASSERT_EQ(tree->SetItemParent(1, 3), 3);
  EXPECT_EQ(tree->GetEndIndex(), 2);
  EXPECT_EQ(Narrow(tree->GetItemText(2)), "E");
  EXPECT_TRUE(tree->IsItemSelected(2));
  EXPECT_FALSE(tree->GetTreeNode(3).hidden) << "B under the expanded D";
  EXPECT_TRUE(tree->GetTreeNode(4).hidden) << "C under the collapsed B";
  EXPECT_EQ(RowText(tree, 0), "A");
  EXPECT_EQ(RowText(tree, 1), "D");
  EXPECT_EQ(RowText(tree, 2), "E");
  EXPECT_EQ(RowText(tree, 3), "B");
  EXPECT_EQ(RowText(tree, 4), "F");
}

// Fault: the tree gave back an idle request on every idle tick although it requests none, so
// another user's request count went to zero after one tick and below zero afterwards.
TEST_F(TreeViewTest, IdleTicksLeaveTheRequestCountAlone) {
  const RCPtr<LTreeView> tree = MakeTree();
  ASSERT_EQ(tree->RequestIdle(), 0);  // some idle-driven activity of the tree
  for (int i = 0; i < 3; ++i) Tick(33);
  EXPECT_EQ(tree->GetIdleRequestCount(), 1);
  tree->ReleaseIdle();
  EXPECT_EQ(tree->GetIdleRequestCount(), 0);
}

}  // namespace
}  // namespace ZQ::test
