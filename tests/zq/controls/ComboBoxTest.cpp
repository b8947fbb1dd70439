#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/zq/controls/ComboFixture.h"

namespace ZQ::test {
namespace {

// The side table: the preferred side when the drop-down fits there, else the other side when
// it fits there, else the side with more room (below on a tie).
TEST(DropDownPlacementTest, SideTable) {
  struct Row {
    bool preferBelow;
    int32_t above, below, height;
    bool expectBelow;
  };
  const Row rows[] = {
      {true, 100, 300, 200, true},   // fits below
      {true, 250, 150, 200, false},  // fits above only
      {true, 120, 150, 200, true},   // neither fits: more room below
      {true, 160, 150, 200, false},  // neither fits: more room above
      {true, 100, 100, 200, true},   // a tie of two small rooms
      {false, 250, 300, 200, false}, // fits above, though there is more room below
      {false, 100, 300, 200, true},  // fits below only
      {false, 150, 120, 200, false}, // neither fits: more room above
      {false, 100, 100, 200, true},  // a tie
      {true, 0, 0, 0, true},         // nothing wanted fits anywhere
  };
  for (const Row& r : rows) {
    EXPECT_EQ(LDropDownControl::ChooseBelow(r.preferBelow, r.above, r.below, r.height),
              r.expectBelow)
        << r.preferBelow << " " << r.above << " " << r.below << " " << r.height;
  }
}

// PlaceDropDown on a real tree: rooms counted from the root window's height with 5-pixel
// margins, the list hung below or stood above the face, and a descriptor anchored elsewhere
// left alone.
TEST_F(ComboTest, PlaceDropDownUsesTheWindowRoomAndTheDescriptorsSide) {
  struct Row {
    double y;
    float anchor;
    int32_t above, below;
    bool expectBelow;
  };
  // Face 20 high; window 300: below = 300 - (y + 20) - 5, above = y - 5. The list wants 98
  // (seven whole rows of 14 in a 100-pixel client).
  const Row rows[] = {
      {20, 0.0f, 15, 255, true},   {200, 0.0f, 195, 75, false}, {275, 0.0f, 270, 0, false},
      {150, 1.0f, 145, 125, false}, {50, 1.0f, 45, 225, true},
  };
  for (const Row& r : rows) {
    ComboOptions o;
    o.y = r.y;
    o.anchor = r.anchor;
    const RCPtr<LComboBox> combo = MakeCombo(o, 0);
    const LDropDownControl::Room room = combo->GetRoom();
    EXPECT_EQ(room.above, r.above) << r.y;
    EXPECT_EQ(room.below, r.below) << r.y;
    ASSERT_EQ(combo->PlaceDropDown(), 0);
    const RCPtr<LListBox> list = combo->GetListBox();
    list->SetVisible(true);
    window->ProcessLayouts();
    const RectD& b = list->GetBounds();
    if (r.expectBelow) {
      EXPECT_EQ(b.y, 20.0) << r.y << ": the list's top at the face's bottom";
    } else {
      EXPECT_EQ(b.y + b.height, 0.0) << r.y << ": the list's bottom at the face's top";
    }
    window->Detach();
  }
  // An anchor of 0.5 keeps the layout's placement and answers 1.
  ComboOptions o;
  const RCPtr<LComboBox> combo = MakeCombo(o, 3, [](const RCPtr<LControlDescriptor>& d) {
    d->GetSkinDescriptor()->GetSubControls()->GetAt(0)->GetLayoutDescriptor()->positionY.anchor = 0.5f;
  });
  LLayoutDescriptor::PositionRule before, after;
  LLayoutDescriptor::SizeRule size;
  combo->GetListBox()->GetLayoutPlacement(1, before, size);
  EXPECT_EQ(combo->PlaceDropDown(), 1);
  combo->GetListBox()->GetLayoutPlacement(1, after, size);
  EXPECT_TRUE(before == after);
}

// The open/close machine driven by the window: a press opens, a press while open closes (the
// focus step closes it and the press does not reopen it), the next press opens again; the keys
// and a focus move away close it as well.
TEST_F(ComboTest, PressesKeysAndFocusOpenAndClose) {
  const RCPtr<LComboBox> combo = MakeCombo();
  const RCPtr<LListBox> list = combo->GetListBox();
  EXPECT_FALSE(combo->CanDropDown());
  const PointT<int32_t> face = FacePoint(ControlRCPtr(combo.Get()));

  ClickAt(face);
  EXPECT_TRUE(combo->CanDropDown()) << "a click on the face leaves the list open";
  EXPECT_EQ(Focused(), "listBox");
  EXPECT_FALSE(combo->IsClosedOnFocus());
  EXPECT_EQ(events->Take(), Lines{"NID_DROPDOWN_OPENING"});
  EXPECT_EQ(combo->GetActiveLookIndex(), int32_t(LComboBox::kLookOpenHoverFocused));

  ClickAt(face);
  EXPECT_FALSE(combo->CanDropDown()) << "a press while open closes and does not reopen";
  EXPECT_TRUE(combo->IsClosedOnFocus());
  EXPECT_FALSE(combo->IsOpenSuppressed()) << "the suppression is one-shot";
  EXPECT_EQ(Focused(), "combo");
  EXPECT_EQ(events->Take(), Lines{});

  ClickAt(face);
  EXPECT_TRUE(combo->CanDropDown()) << "the next press opens again";

  // A right press while open closes it as well, and leaves nothing behind that would swallow
  // the next left press.
  window->Press(4, face.x, face.y);
  window->ReleaseButton(4, face.x, face.y);
  EXPECT_FALSE(combo->CanDropDown());
  ClickAt(face);
  EXPECT_TRUE(combo->CanDropDown()) << "the left press after the right one opens";

  // Focus moved to another control closes the list.
  Get<LButton>(made, u"other")->SetFocus(1);
  EXPECT_FALSE(combo->CanDropDown());
  EXPECT_EQ(Focused(), "other");

  // Down or Enter open the closed combo box, Escape (in the list, which has the focus) closes.
  combo->SetFocus(1);
  Key(0x28, true);
  EXPECT_TRUE(combo->CanDropDown());
  Key(0x1B, true);
  EXPECT_FALSE(combo->CanDropDown());
  EXPECT_EQ(Focused(), "combo");
  Key(0x0D, true);
  EXPECT_TRUE(combo->CanDropDown());
  // Tab leaves the combo box: the list closes.
  window->Tab();
  EXPECT_FALSE(combo->CanDropDown());
  EXPECT_EQ(Focused(), "other");
  // A key with a modifier is not the combo box's.
  combo->SetFocus(1);
  EXPECT_EQ(combo->OnKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode(0x28, true, 0, 8), 1))), 1);
  EXPECT_FALSE(combo->CanDropDown());
}

// A list that is no tab stop leaves the focus on the face: the press that focuses the face and
// opens the list keeps it open, the next press on the face closes it, the one after reopens.
TEST_F(ComboTest, AListThatIsNoTabStopStaysOpen) {
  ComboOptions o;
  o.listTakesFocus = false;
  const RCPtr<LComboBox> combo = MakeCombo(o);
  const PointT<int32_t> face = FacePoint(ControlRCPtr(combo.Get()));
  ClickAt(face);
  EXPECT_TRUE(combo->CanDropDown()) << "a click on the face leaves the list open";
  EXPECT_EQ(Focused(), "combo");
  ClickAt(face);
  EXPECT_FALSE(combo->CanDropDown()) << "a press while open closes and does not reopen";
  ClickAt(face);
  EXPECT_TRUE(combo->CanDropDown()) << "the next press opens again";
}

// Choosing with the mouse: a click on the face then a click on a row; a press on the face
// dragged onto a row and released there; a press released off the rows and off the face
// closes without a choice. Arrow keys move in the open list, Enter chooses.
TEST_F(ComboTest, ChoosingWithTheMouseAndTheKeys) {
  const RCPtr<LComboBox> combo = MakeCombo();
  const RCPtr<LListBox> list = combo->GetListBox();
  const PointT<int32_t> face = FacePoint(ControlRCPtr(combo.Get()));

  ClickAt(face);
  ASSERT_TRUE(combo->CanDropDown());
  ClickAt(ListRowPoint(combo, 3));
  EXPECT_FALSE(combo->CanDropDown());
  EXPECT_EQ(combo->GetSelectedIndex(), 3);
  EXPECT_EQ(Narrow(combo->GetLabelText()), "row 3");
  EXPECT_EQ(events->Take(), (Lines{"NID_DROPDOWN_OPENING", "NID_SELECTION_CHANGE"}));

  // Press, drag, release: the press goes on in the list.
  Press(face);
  ASSERT_TRUE(combo->CanDropDown());
  EXPECT_EQ(window->GetCaptureControl().Get(), static_cast<LControl*>(list.Get()));
  EXPECT_EQ(list->GetEndIndex(), 3) << "the list opens on the face's row";
  const PointT<int32_t> row1 = ListRowPoint(combo, 1);
  window->Move(row1.x, row1.y);
  EXPECT_EQ(list->GetEndIndex(), 1) << "hover selection follows the drag";
  EXPECT_EQ(combo->GetSelectedIndex(), 3) << "not chosen before the release";
  window->ReleaseButton(1, row1.x, row1.y);
  EXPECT_FALSE(combo->CanDropDown());
  EXPECT_EQ(combo->GetSelectedIndex(), 1);
  EXPECT_EQ(events->Take(), (Lines{"NID_DROPDOWN_OPENING", "NID_SELECTION_CHANGE"}));

  // Released beside the list: closed, nothing chosen.
  Press(face);
  window->Move(250, face.y + 40);
  window->ReleaseButton(1, 250, face.y + 40);
  EXPECT_FALSE(combo->CanDropDown());
  EXPECT_EQ(combo->GetSelectedIndex(), 1);
  EXPECT_EQ(events->Take(), Lines{"NID_DROPDOWN_OPENING"});

  // Keys: Down opens, Down moves, Enter chooses (and closes).
  combo->SetFocus(1);
  Key(0x28, true);
  Key(0x28, true);
  Key(0x0D, true);
  EXPECT_FALSE(combo->CanDropDown());
  EXPECT_EQ(combo->GetSelectedIndex(), 2);
  EXPECT_EQ(events->Take(), (Lines{"NID_DROPDOWN_OPENING", "NID_SELECTION_CHANGE"}));
}

// The combo box's selection bookkeeping.
TEST_F(ComboTest, SelectionFollowsRowsAndTexts) {
  const RCPtr<LComboBox> combo = MakeCombo();
  EXPECT_EQ(combo->GetSelectedIndex(), -1) << "no string table: nothing preselected";
  EXPECT_EQ(combo->SetSelectedIndex(2), 2);
  EXPECT_EQ(combo->SetSelectedIndex(2), 2);
  EXPECT_EQ(events->Take(), Lines{"NID_SELECTION_CHANGE"}) << "the same index sends nothing";

  // An insertion before the selection keeps it on its row.
  EXPECT_EQ(combo->InsertItem(0, CreateStringItem(WideString(u"first"))), 0);
  EXPECT_EQ(combo->GetSelectedIndex(), 3);
  EXPECT_EQ(Narrow(ItemText(combo->GetItemAt(3).Get())), "row 2");
  EXPECT_EQ(combo->InsertItem(0, {}), E_INVALIDARG);
  EXPECT_TRUE(combo->GetItemAt(99).IsNull());

  // A count that drops the selected row clears the selection; the face keeps its text.
  combo->SetSelectedIndex(4);
  events->Take();
  combo->SetItemCount(2);
  EXPECT_EQ(combo->GetSelectedIndex(), -1);
  EXPECT_EQ(Narrow(combo->GetLabelText()), "row 3");
  EXPECT_EQ(events->Take(), Lines{}) << "clearing sends nothing";

  // Text: the face shows it and the highest row with that text is selected.
  combo->SetItemStrings({WideString(u"a"), WideString(u"b"), WideString(u"a")});
  EXPECT_EQ(combo->SetText(WideString(u"a")), 0);
  EXPECT_EQ(combo->GetSelectedIndex(), 2);
  EXPECT_EQ(combo->SetText(WideString(u"a")), 1) << "the face already shows it";
  // With nothing selected, an added row whose text is the face's is selected.
  combo->SetSelectedIndex(-1);
  combo->SetText(WideString(u"zeta"));
  EXPECT_EQ(combo->GetSelectedIndex(), -1);
  EXPECT_EQ(combo->AddItem(WideString(u"zeta")), 3);
  EXPECT_EQ(combo->GetSelectedIndex(), 3);
  // AppendItem puts any item after the last row, with InsertItem's selection rule.
  EXPECT_EQ(combo->AppendItem(CreateStringItem(WideString(u"eta"))), 4);
  EXPECT_EQ(Narrow(combo->GetItemAt(4)->ToString()), "eta");
  EXPECT_EQ(combo->AppendItem(RCPtr<LTaggableObject>()), E_INVALIDARG);
  EXPECT_EQ(combo->GetItemCount(), 5u);

  // Opening on a face text that matches no row selects row 0 in the list.
  combo->SetSelectedIndex(-1);
  combo->SetText(WideString(u"nothing like it"));
  combo->OpenDropDown(true);
  EXPECT_EQ(combo->GetListBox()->GetEndIndex(), 0);
  EXPECT_EQ(combo->GetSelectedIndex(), -1) << "opening chooses nothing";

  // Items handed as a list of choices open on the owner's current choice.
  const RCPtr<LTaggableObject> owner = CreateStringItem(WideString(u"y"));
  EXPECT_EQ(combo->SetItems({CreateStringItem(WideString(u"x")), CreateStringItem(WideString(u"y"))},
                            owner.Get()),
            0);
  EXPECT_EQ(combo->GetSelectedIndex(), 1);
  // An empty list of choices empties the rows: none of the old ones stays to be chosen.
  combo->OpenDropDown(false);
  events->Take();
  EXPECT_EQ(combo->SetItemStrings({}), 0);
  EXPECT_EQ(combo->GetItemCount(), 0u);
  EXPECT_EQ(combo->GetSelectedIndex(), -1);
  EXPECT_TRUE(combo->GetItemAt(0).IsNull());
  EXPECT_EQ(events->Take(), Lines{});
  EXPECT_EQ(combo->SetReadOnly(true), E_FAIL) << "not editable";
}

// A string table fills the list; INITIAL_SELECTED_INDEX (0 when absent) preselects without a
// notification.
TEST_F(ComboTest, StringTableAndInitialIndex) {
  struct Row {
    const char16_t* initial;  // null: no parameter
    int32_t expected;
    const char* face;
  };
  const Row rows[] = {{nullptr, 0, "alpha"}, {u"2", 2, "gamma"}, {u"7", -1, ""}, {u"x", 0, "alpha"}};
  for (const Row& r : rows) {
    const RCPtr<LComboBox> combo = MakeCombo({}, 0, [&](const RCPtr<LControlDescriptor>& d) {
      SkinBuilder::SetString(d, u"ITEM.0", u"alpha");
      SkinBuilder::SetString(d, u"ITEM.1", u"beta");
      SkinBuilder::SetString(d, u"ITEM.2", u"gamma");
      if (r.initial != nullptr) SkinBuilder::SetParam(d, u"INITIAL_SELECTED_INDEX", r.initial);
    });
    EXPECT_EQ(combo->GetItemCount(), 3u);
    EXPECT_EQ(combo->GetSelectedIndex(), r.expected);
    EXPECT_EQ(Narrow(combo->GetLabelText()), r.face);
    window->Detach();
  }
}

// Opening sizes the list by the room on its side: 30 rows of 20 pixels, no frame, no maximum
// in the descriptor, 200 pixels free below: 200 high with a maximum of 200.
TEST_F(ComboTest, OpeningSizesTheListByTheRoom) {
  ComboOptions o;
  o.y = 75;  // below: 300 - 95 - 5 = 200; above: 70
  o.rowHeight = 20;
  o.listHeight = 60;
  const RCPtr<LComboBox> combo = MakeCombo(o, 30);
  const RCPtr<LListBox> list = combo->GetListBox();
  ASSERT_EQ(combo->GetRoom().below, 200);
  combo->OpenDropDown(true);
  window->ProcessLayouts();
  LLayoutDescriptor::SizeLimitRule minimum, maximum;
  list->GetLayoutSizeLimits(1, minimum, maximum);
  EXPECT_EQ(maximum.absolute, 200.0);
  EXPECT_EQ(minimum.absolute, 20.0) << "at least one row, from the skin step";
  EXPECT_EQ(list->GetBounds().height, 200.0);
  EXPECT_EQ(list->GetBounds().y, 20.0) << "below";
  // A short list is as high as its rows, without a maximum.
  combo->SetItemCount(3);
  window->ProcessLayouts();
  list->GetLayoutSizeLimits(1, minimum, maximum);
  EXPECT_EQ(list->GetBounds().height, 60.0);
  EXPECT_EQ(maximum.absolute, 0.0);
  EXPECT_TRUE(combo->CanDropDown()) << "resized while open";

  // An owner that sets the row count whenever the list opens: a count set while open opens it
  // again, once (the handler's own count change needs no further opening).
  struct Filler : LNotificationClient {
    NHRESULT OnNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) override {
      if (++calls < 50) combo->SetItemCount(4);
      return NH_FORWARD_TO_BASE;
    }
    LComboBox* combo = nullptr;
    int calls = 0;
  };
  const RCPtr<Filler> filler(new Filler());
  filler->combo = combo.Get();
  filler->RegisterForNotification(NotificationDistributorRCPtr(combo.Get()), NID_DROPDOWN_OPENING);
  combo->SetItemCount(5);
  EXPECT_EQ(filler->calls, 1);
  EXPECT_EQ(combo->GetItemCount(), 4u);
  window->ProcessLayouts();
  EXPECT_EQ(list->GetBounds().height, 80.0) << "sized for the handler's rows";
}

// The editable form: typed text is matched without regard to case, optionally added, and the
// text box's notifications are the combo box's; Escape in the text box closes the list and goes
// no further.
TEST_F(ComboTest, EditableMatchesAddsAndForwards) {
  ComboOptions o;
  o.editable = true;
  const RCPtr<LComboBox> combo = MakeCombo(o, 0);
  ASSERT_TRUE(combo->IsEditable());
  combo->SetItemStrings({WideString(u"ABC"), WideString(u"x")});
  const RCPtr<LTextBox> box = combo->GetTextBox();
  box->SetFocus(1);
  box->SetEditText(WideString(u"abc"), false);
  box->Validate();
  EXPECT_EQ(combo->GetSelectedIndex(), 0);
  EXPECT_EQ(Narrow(combo->GetLabelText()), "ABC");
  EXPECT_EQ(Narrow(box->GetLabelText()), "ABC");
  EXPECT_EQ(events->Take(), (Lines{"NID_SELECTION_CHANGE", "NID_TEXTBOX_VALIDATED"}));

  box->SetEditText(WideString(u"new"), false);
  box->Validate();
  EXPECT_EQ(combo->GetSelectedIndex(), -1) << "adding is off";
  EXPECT_EQ(combo->GetItemCount(), 2u);
  combo->SetAddTypedText(true);
  box->SetEditText(WideString(u"newer"), false);
  box->Validate();
  EXPECT_EQ(combo->GetItemCount(), 3u);
  EXPECT_EQ(combo->GetSelectedIndex(), 2);
  box->SetEditText(WideString(), false);
  box->Validate();
  EXPECT_EQ(combo->GetItemCount(), 3u) << "an empty text adds nothing";
  EXPECT_EQ(combo->SetReadOnly(true), 0);
  EXPECT_TRUE(box->IsReadOnly());

  // Escape in the text box of the open combo box: closed, and the parent never sees it.
  combo->OpenDropDown(true);
  ASSERT_TRUE(combo->CanDropDown());
  const RCPtr<LKeyParam> escape(new LKeyParam(KeyCode(0x1B, true, 0, 0), 1));
  EXPECT_EQ(box->KeyEvent(escape), 0);
  EXPECT_FALSE(combo->CanDropDown());
  EXPECT_EQ(escape->passedThrough.size(), 1u) << "only the text box passed it on";
  // The text box taking the focus closes the list (typing closes it).
  combo->OpenDropDown(true);
  box->SetFocus(1);
  EXPECT_FALSE(combo->CanDropDown());
}

// Rows that edit with a combo box: a row whose item is a list of choices fills its combo box
// when the editor is first shown (once, reporting nothing), a choice is reported as the row's
// edit and names the choices, which stay the item; a plain item leaves no stale choices.
TEST_F(ComboTest, RowsEditWithAComboBox) {
  RCPtr<LControlDescriptor> row = RowTemplate(kListItemClass, 20);
  ComboOptions o;
  o.x = 0;
  o.y = 0;
  SkinBuilder::AddChild(row, ComboDescriptor(u"editable", o));
  MakeTree({ListDescriptor(row, kListBoxClass, 200, 100)});
  const RCPtr<LListBox> list = Get<LListBox>(made, u"list");
  const RCPtr<LChoiceList> choices = LChoiceList::Create(0, 3);
  for (const char16_t* t : {u"a", u"b", u"c"}) {
    choices->InsertAt(choices->GetCount(), CreateStringItem(WideString(t)));
  }
  choices->SetText(WideString(u"b"));
  // Row 1 had a list of choices before and gets plain text now.
  list->SetItems({CreateStringItem(WideString(u"first")), RCPtr<LTaggableObject>(choices.Get())});
  const RCPtr<LListBoxItem> row0 = list->GetItemControl(0), row1 = list->GetItemControl(1);
  ASSERT_TRUE(row0->HasComboEditor());
  const RCPtr<LComboBox> editor0 = RCPtr<LComboBox>::Downcast(row0->GetEditor());
  const RCPtr<LComboBox> editor1 = RCPtr<LComboBox>::Downcast(row1->GetEditor());
  editor1->SetItemStrings({WideString(u"stale")});
  list->SetItems({RCPtr<LTaggableObject>(choices.Get()), CreateStringItem(WideString(u"x"))});
  EXPECT_EQ(editor1->GetItemCount(), 0u) << "no stale choices";
  EXPECT_EQ(Narrow(editor1->GetLabelText()), "x");
  EXPECT_TRUE(row0->AreChoicesPending());
  EXPECT_EQ(editor0->GetItemCount(), 0u) << "filled only when first shown";

  const RCPtr<ItemLog> edits(new ItemLog());
  edits->Watch(ControlRCPtr(list.Get()), {NID_ITEM_EDITED});
  row0->SetFocus(1);
  EXPECT_TRUE(editor0->IsVisible(false));
  EXPECT_EQ(editor0->GetItemCount(), 3u);
  EXPECT_EQ(editor0->GetSelectedIndex(), 1) << "opens on the current choice";
  EXPECT_FALSE(row0->AreChoicesPending());
  EXPECT_EQ(edits->Take(), Lines{}) << "filling reports no edit";

  editor0->SetSelectedIndex(2);
  EXPECT_EQ(edits->Take(), Lines{"NID_ITEM_EDITED 0"});
  EXPECT_EQ(list->GetItemAt(0).Get(), static_cast<LTaggableObject*>(choices.Get()));
  EXPECT_EQ(Narrow(choices->ToString()), "c");
  EXPECT_EQ(Narrow(row0->GetLabelText()), "c");

  // Shown again: not filled again.
  editor0->SetItemCount(2);
  Get<LButton>(made, u"other")->SetFocus(1);
  EXPECT_FALSE(editor0->IsVisible(false));
  row0->SetFocus(1);
  EXPECT_EQ(editor0->GetItemCount(), 2u);

  // A row whose choices become an empty list offers none of the old ones.
  Get<LButton>(made, u"other")->SetFocus(1);
  list->SetItems({RCPtr<LTaggableObject>(LChoiceList::Create(0, 0).Get()),
                  CreateStringItem(WideString(u"x"))});
  row0->SetFocus(1);
  EXPECT_FALSE(row0->AreChoicesPending());
  EXPECT_EQ(editor0->GetItemCount(), 0u) << "no stale choices";
}

// Look names of the combo family.
TEST_F(ComboTest, LookNames) {
  const RCPtr<LComboBox> combo = MakeCombo();
  EXPECT_EQ(Narrow(combo->GetLookIndexName(0)), "COMBO_CLOSED");
  EXPECT_EQ(Narrow(combo->GetLookIndexName(5)), "COMBO_OPEN_HOVER_FOCUSED");
  EXPECT_EQ(Narrow(combo->GetLookIndexName(6)), "COMBO_DISABLED");
  combo->SetEnabled(false);
  combo->UpdateLook();
  EXPECT_EQ(combo->GetActiveLookIndex(), int32_t(LComboBox::kLookDisabled));
}

}  // namespace
}  // namespace ZQ::test
