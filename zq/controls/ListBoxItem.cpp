/*
 * Shows one list record as a row and, where a child named "editable" exists, lets it be edited in
 * place. SetItem copies a record into mRecord, and RefreshLook turns that state into the enabled
 * flag and a look index. OnSkinApplied finds the editor and subscribes CommitEdit to its
 * completion, so it has to run before SetEditorText can have an effect. Focus drives the edit:
 * OnConditionsChanged shows and hides the editor, and EndEdit gives the focus back to the row. An
 * edit counts as pending while the editor is showing and its text differs from mEditorBaseline.
 */
#include "zq/controls/ListBoxItem.h"

#include <cmath>

#include "zq/controls/ComboBox.h"
#include "zq/controls/HandlerDispatch.h"
#include "zq/controls/NumericUpDown.h"
#include "zq/controls/TextBox.h"
#include "zq/notification/NotificationHandler.h"
#include "zq/system/AutoBusyCursor.h"
#include "zq/system/Clipboard.h"

namespace ZQ {

namespace {

// The position in this table is the look index that GetStateLookIndex computes, so the order is
// fixed: seven unselected looks, then seven selected ones, each group with three plain, three ALT
// and one disabled. Index 11 is the selected ALT hover look.
const char16_t* const kLookNames[] = {
    u"LB_ITEM_UNSELECTED",           u"LB_ITEM_UNSELECTED_HOVER",
    u"LB_ITEM_UNSELECTED_PRESSED",   u"LB_ITEM_UNSELECTED_ALT",
    u"LB_ITEM_UNSELECTED_ALT_HOVER", u"LB_ITEM_UNSELECTED_ALT_PRESSED",
    u"LB_ITEM_UNSELECTED_DISABLED",  u"LB_ITEM_SELECTED",
    u"LB_ITEM_SELECTED_HOVER",       u"LB_ITEM_SELECTED_PRESSED",
    u"LB_ITEM_SELECTED_ALT",         u"LB_ITEM_SELECTED_ALT_HOVER",
    u"LB_ITEM_SELECTED_ALT_PRESSED", u"LB_ITEM_SELECTED_DISABLED"};

// OnChildKey compares these with the whole key code, so a key that carries further bits, such as a
// held Shift, does not match.
constexpr uint32_t kEscapeDown = 0x201B0000, kEnterDown = 0x200D0000;

int32_t RoundToInt(double v) { return int32_t(LimitCoordinate(RoundHalfAway(v))); }

// The notification whose completion an editor of that kind reports; null for another kind.
const char16_t* CompletionOf(const LControl* editor) {
  // GetEditorResultText tests the kinds in this same order; keep the two in step, so that the
  // completion awaited and the text read belong to one kind. A null editor fails each cast and
  // ends at null.
  if (dynamic_cast<const LNumericUpDown*>(editor) != nullptr) return NID_VALUE_CHANGE;
  if (dynamic_cast<const LTextBox*>(editor) != nullptr) return NID_TEXTBOX_VALIDATED;
  if (dynamic_cast<const LComboBox*>(editor) != nullptr) return NID_SELECTION_CHANGE;
  return nullptr;
}

}  // namespace

RCPtr<LTaggableObject> CreateStringItem(const WideString& text) {
  return RCPtr<LTaggableObject>(new LStringObject(text));
}

WideString ItemText(const LTaggableObject* data) {
  return data == nullptr ? WideString() : data->ToString();
}

LListBoxItem::LListBoxItem(const ControlRCPtr& parent, const WideString& name)
    : LControl(parent, name) {}

LListBoxItem::~LListBoxItem() {
  // The map was given a raw pointer to this row in OnSkinApplied, so it has to let go of it before
  // the members and the base are torn down.
  if (mRowHandlers) mRowHandlers->ClearOwner();
}

NHRESULT LListBoxItem::OnNotification(const NotificationDistributorRCPtr& distributor,
                                      const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  // result is set only when a handler took the notification, so it must not be read on the other
  // path.
  if (DispatchToHandlers(mRowHandlers, IsCreated(), distributor, notification, result)) {
    return result;
  }
  return LControl::OnNotification(distributor, notification);
}

ZQRESULT LListBoxItem::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                             NotificationID id) {
  // With the entry gone, HasEntry in SetEditorText reports no subscription, and no disabler is
  // built for it.
  if (mRowHandlers) mRowHandlers->Erase(distributor.Get(), id);
  return LControl::OnDistributorDetached(distributor, id);
}

ZQRESULT LListBoxItem::SetText(const WideString& /*text*/) { return E_FAIL; }

WideString LListBoxItem::GetLookIndexName(uint32_t index) const {
  if (index < sizeof kLookNames / sizeof kLookNames[0]) return WideString(kLookNames[index]);
  return LControl::GetLookIndexName(index);
}

WideString LListBoxItem::GetItemText() const {
  // The data object stays in the record while the row is a separator, so clearing the flag brings
  // the text back.
  if (mRecord.separator) return WideString();
  return ItemText(mRecord.data.Get());
}

// The index is base + offset + 3 for an alternate row. A selected alternate row under the mouse,
// without capture, gives 7 + 1 + 3 = 11. A press dragged off the row falls back from the pressed
// to the hover look, which shows that the row still holds the capture. Separators and disabled
// rows leave early, because their looks have no hover, pressed or ALT forms.
uint32_t LListBoxItem::GetStateLookIndex() const {
  if (mRecord.separator) return kLookSelectedDisabled;
  const bool on = GetValue() >= 0.5;
  if (!IsEnabled(true)) return on ? kLookSelectedDisabled : kLookUnselectedDisabled;
  const bool over = mHover || mHighlighted;
  const bool capture = mHasCapture;
  const bool leftDrag = mDrag[0];
  uint32_t offset = 0;  // normal
  if (capture && leftDrag && over) {
    offset = 2;
  } else if ((capture && leftDrag && !over) || (over && !capture)) {
    offset = 1;
  }
  const uint32_t base = on ? kLookSelected : kLookUnselected;
  return base + offset + (mRecord.alternate ? 3 : 0);
}

ZQRESULT LListBoxItem::RefreshLook() {
  // The enabled state has to be set first, because GetStateLookIndex reads it through IsEnabled.
  SetEnabled(!mRecord.data.IsNull() && !mRecord.separator);
  SetLook(GetStateLookIndex());
  const RectD& b = GetBounds();
  Invalidate(RectD{0, 0, b.width, b.height}, true);
  return 0;
}

ZQRESULT LListBoxItem::SetItem(const LListItemRecord& record, bool relayout) {
  // Setting the value, the label or the editor can run handlers that release this row; the
  // reference keeps it alive until the end.
  const ControlRCPtr keep(this);
  const bool lookFlagsChanged =
      record.alternate != mRecord.alternate || record.separator != mRecord.separator;
  // The old object and the old text are taken before mRecord changes. Holding the reference also
  // keeps the old address from being reused, so the pointer comparison further down stays valid.
  const RCPtr<LTaggableObject> oldData = mRecord.data;
  const WideString oldText = GetItemText();
  if (record.data.Get() != mRecord.data.Get()) mRecord.data = record.data;
  mRecord.value = record.value;
  mRecord.alternate = record.alternate;
  mRecord.separator = record.separator;
  mRecord.hidden = record.hidden;
  SetValue(record.value);
  // SetValue refreshes only on a change; the enabled state follows the data object too.
  RefreshLook();
  const WideString text = GetItemText();
  // A changed text gets its relayout from SetLabelText at the end, so this covers only a flag
  // change that leaves the text as it was, such as an item with an empty text becoming a
  // separator.
  if (lookFlagsChanged && relayout && text == oldText) UpdateLayout();
  if (oldData.Get() != mRecord.data.Get() && !mEditor.IsNull()) {
    if (auto* combo = dynamic_cast<LComboBox*>(mEditor.Get())) {
      if (dynamic_cast<const LChoiceList*>(mRecord.data.Get()) != nullptr) {
        // The combo box is not filled here; OnConditionsChanged does it when the row next shows
        // its editor, so rows that are never edited do not pay for loading their choices.
        mChoicesPending = true;
      } else {
        // No stale choices: the combo box keeps only the row's text.
        if (const RCPtr<LListBox> list = combo->GetListBox(); !list.IsNull()) {
          combo->SetSelectedIndex(-1);
          list->RemoveAllItems();
        }
        combo->SetText(text);
      }
    }
    SetEditorText(text);
  }
  SetLabelText(text, relayout);
  return 0;
}

ZQRESULT LListBoxItem::SetSeparator(bool separator) {
  if (mRecord.separator == separator) return 1;
  // The change is made on a copy, because SetItem compares the new record with mRecord to find out
  // what changed.
  LListItemRecord copy = mRecord;
  copy.separator = separator;
  return SetItem(copy, true);
}

// Turns the row into a separator for the measurement and back again. On a row that is one already,
// both SetSeparator calls return 1 and change nothing.
int32_t LListBoxItem::GetSeparatorHeight() {
  const bool was = mRecord.separator;
  SetSeparator(true);
  const int32_t height = int32_t(GetBounds().height);
  SetSeparator(was);
  return height;
}

ZQRESULT LListBoxItem::GetRowMetrics(LListBoxItem& row, int32_t& width, int32_t& height) {
  const WideString kept = row.GetLabelText();
  row.SetLabelText(WideString(), true);
  width = RoundToInt(row.GetBounds().width);
  row.SetLabelText(WideString(u"{WXyg|}"), true);
  height = RoundToInt(row.GetBounds().height);
  ZQRESULT result = 0;
  if (height <= 0) {
    height = 14;
    result = E_FAIL;
  }
  row.SetLabelText(kept, true);
  return result;
}

ZQRESULT LListBoxItem::ApplyCreateParams() {
  // The control's own parameters do not apply to a row. The list's parameters named
  // "LIST_ITEM_..." are its rows' numeric editor's, under the name without the prefix.
  const ControlRCPtr& parent = GetParent();
  const RCPtr<LControlDescriptor> list =
      parent.IsNull() ? RCPtr<LControlDescriptor>() : parent->GetControlDescriptor();
  if (list.IsNull() || list->GetCreateParams().IsNull()) return 1;
  constexpr std::u16string_view kPrefix = u"LIST_ITEM_";
  LCreateParamTable::Map forwarded;
  // A name has to be longer than the prefix to count, so "LIST_ITEM_" alone is skipped, while
  // "LIST_ITEM_ABC" is passed on as "ABC".
  for (const auto& [name, entry] : list->GetCreateParams()->GetParams()) {
    const std::u16string_view view = name.GetView();
    if (view.size() > kPrefix.size() && view.substr(0, kPrefix.size()) == kPrefix) {
      forwarded.emplace(WideString(std::u16string(view.substr(kPrefix.size())).c_str()), entry);
    }
  }
  auto* numeric = dynamic_cast<LNumericUpDown*>(GetChild(WideString(u"editable")).Get());
  if (numeric == nullptr) return 1;
  return numeric->ApplyNumericParams(LCreateParamTable(forwarded));
}

ZQRESULT LListBoxItem::OnSkinApplied() {
  // A fresh map replaces the one from an earlier skin, whose entries referred to that skin's
  // editor.
  mRowHandlers = std::make_unique<LControlHandlerMap<LListBoxItem>>(this);
  mEditor = GetChild(WideString(u"editable"));
  // The editor is the one child that may take the focus, and a row without an editor takes none
  // itself (see the end of this method).
  for (const ControlRCPtr& child : GetChildren().GetChildren()) {
    if (child.Get() != mEditor.Get()) child->SetNotFocusable(true);
  }
  if (!mEditor.IsNull()) {
    if (const char16_t* completion = CompletionOf(mEditor.Get())) {
      mRowHandlers->RegisterForNotification(&LListBoxItem::CommitEdit,
                                            NotificationDistributorRCPtr(mEditor.Get()),
                                            completion);
    }
    mEditor->SetVisible(false);
  }
  SetNotFocusable(mEditor.IsNull());
  return 0;
}

bool LListBoxItem::EditorShowing() const {
  // An editor that is visible but has no area counts as not showing, so it can hold no pending
  // edit.
  if (mEditor.IsNull() || !mEditor->IsVisible(false)) return false;
  const RectD& b = mEditor->GetBounds();
  return b.width > 0 && b.height > 0;
}

void LListBoxItem::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
  RefreshLook();
  if (mEditor.IsNull() || conditions.IsNull()) return;
  const uint32_t before = conditions->mOldConditions, after = conditions->mNewConditions;
  // Hover, capture and similar changes need only the new look; the editor follows changes of the
  // two focus bits.
  if (((before ^ after) & (kHasFocus | kContainsFocus)) == 0) return;
  if ((after & kHasFocus) && !(before & kHasFocus) && !EditorShowing()) {
    const ControlRCPtr keep(this);
    // Undoes what EndEdit did to the editor when the last edit ended.
    mEditor->SetNotFocusable(false);
    mEditor->SetVisible(true);
    auto* combo = dynamic_cast<LComboBox*>(mEditor.Get());
    const auto* choices = dynamic_cast<const LChoiceList*>(mRecord.data.Get());
    // The data is cast again instead of relying on the flag alone, since the row may have been
    // given another item since the flag was set.
    if (combo != nullptr && mChoicesPending && choices != nullptr && mRowHandlers) {
      CAutoBusyCursor busy(u"Loading Editable List Item...");
      // Filling the combo box can change its selection, which would otherwise reach CommitEdit and
      // be reported as an edit by the user.
      CAutoNotificationDisabler<LListBoxItem> quiet(mRowHandlers->GetSubscriptions(),
                                                    NotificationDistributorRCPtr(combo),
                                                    NID_SELECTION_CHANGE);
      std::vector<RCPtr<LTaggableObject>> items;
      for (uint32_t i = 0; i < choices->GetCount(); ++i) items.push_back(choices->GetAt(i));
      combo->SetItems(items, choices);  // an empty list of choices empties the combo box
      mChoicesPending = false;
    }
    return;
  }
  // If the row has just come to contain the focus, the editor stays; with any other focus change
  // that gets here, it is hidden.
  const bool cameToContain = (after & kContainsFocus) && !(before & kContainsFocus);
  if (!cameToContain) mEditor->SetVisible(false);
}

WideString LListBoxItem::GetEditorResultText() const {
  if (auto* numeric = dynamic_cast<LNumericUpDown*>(mEditor.Get())) {
    return LNumericUpDown::FormatFixed(numeric->GetCurrentValue(), 0);
  }
  if (auto* box = dynamic_cast<LTextBox*>(mEditor.Get())) return box->GetLabelText();
  if (auto* combo = dynamic_cast<LComboBox*>(mEditor.Get())) {
    return ItemText(combo->GetItemAt(combo->GetSelectedIndex()).Get());
  }
  return WideString();
}

NHRESULT LListBoxItem::CommitEdit(const NotificationDistributorRCPtr& /*distributor*/,
                                  const ConstNotificationRCPtr& /*notification*/) {
  const ControlRCPtr keep(this);
  const WideString text = GetEditorResultText();
  // The baseline moves before the notification goes out, so a handler that calls CommitPendingEdit
  // finds nothing pending and the same text is not reported twice.
  mEditorBaseline = text;
  DistributeOwnNotification(NID_ITEM_EDITED, MakeStringObject(text));
  return 1;
}

bool LListBoxItem::HasPendingEdit() const {
  return EditorShowing() && GetEditorResultText() != mEditorBaseline;
}

void LListBoxItem::CommitPendingEdit() {
  if (HasPendingEdit()) CommitEdit(NotificationDistributorRCPtr(mEditor.Get()), {});
}

// Silences the completion while the text goes in, then takes the baseline by reading the editor
// back instead of using text. A numeric editor reports no decimals, so after "5.4" a baseline of
// "5.4" would never match, and an untouched row would seem to have a pending edit.
ZQRESULT LListBoxItem::SetEditorText(const WideString& text) {
  const char16_t* completion = CompletionOf(mEditor.Get());
  if (completion == nullptr || !mRowHandlers) return E_FAIL;
  const NotificationDistributorRCPtr editor(mEditor.Get());
  // The disabler is built only for an existing subscription, and it lives until the method
  // returns, past the baseline's update.
  const bool subscribed = mRowHandlers->HasEntry(editor.Get(),
                                                 LNotification::GetNotificationID(completion));
  std::unique_ptr<CAutoNotificationDisabler<LListBoxItem>> quiet;
  if (subscribed) {
    quiet = std::make_unique<CAutoNotificationDisabler<LListBoxItem>>(
        mRowHandlers->GetSubscriptions(), editor, completion);
  }
  if (auto* combo = dynamic_cast<LComboBox*>(mEditor.Get())) {
    const RCPtr<LListBox> list = combo->GetListBox();
    combo->SetSelectedIndex(list.IsNull() ? -1 : list->SelectItemByText(text, -1, true));
  } else if (auto* numeric = dynamic_cast<LNumericUpDown*>(mEditor.Get())) {
    // An empty text leaves a numeric editor at its old number, and the baseline then takes that
    // number.
    if (!text.IsEmpty()) {
      numeric->SetValue(numeric->ValueToNormalized(LNumericUpDown::ParseLeadingNumber(text)));
    }
  } else {
    mEditor->SetText(text);
  }
  // What the editor holds now is the item's own text: only a change from it is an edit.
  mEditorBaseline = GetEditorResultText();
  return 0;
}

bool LListBoxItem::HasComboEditor() const {
  return dynamic_cast<const LComboBox*>(mEditor.Get()) != nullptr;
}

void LListBoxItem::EndEdit() {
  // The editor gives up being focusable before the row asks for the focus; the focus change then
  // lets OnConditionsChanged hide it.
  if (!mEditor.IsNull()) mEditor->SetNotFocusable(true);
  SetFocus(1);
}

ZQRESULT LListBoxItem::OnChildKey(const RCPtr<LKeyParam>& key) {
  // Escape and Enter both just end the edit here; neither restores the earlier text.
  if (!key.IsNull() && !mEditor.IsNull() && (key->code == kEscapeDown || key->code == kEnterDown)) {
    EndEdit();
    return 0;
  }
  return LControl::OnChildKey(key);
}

ZQRESULT LListBoxItem::OnTabKey(const RCPtr<LKeyParam>& key) {
  if (key.IsNull() || mEditor.IsNull() || !mEditor->HasOrContainsFocus()) {
    return LControl::OnTabKey(key);
  }
  // The editor's Tab ends the edit, and the row sends the key on as its own, so the list moves
  // the focus from the row to the next row. When no row lies onward in the tab order (the
  // search would come round), the key becomes Ctrl+Tab, which takes the focus out of the list
  // instead of back to its first row.
  const ControlRCPtr keep(this);
  EndEdit();
  // If the row did not get the focus back, the key is treated as handled and goes no further.
  if (!HasFocus()) return 0;
  RCPtr<LKeyParam> copy(new LKeyParam(key->GetKeyCode(), key->flag));
  const bool backward = (key->code & KeyCode::kShiftBit) != 0;
  const ControlRCPtr parent = GetParent();
  if ((key->code & KeyCode::kCtrlBit) == 0 && !parent.IsNull()) {
    const ControlRCPtr next = parent->GetNextFocusChild(keep, backward);
    const int32_t at = parent->GetChildIndex(this, 2);
    const int32_t nextAt = next.IsNull() ? -1 : parent->GetChildIndex(next.Get(), 2);
    // From row 9 of 0 to 9, a forward search that comes round to 0 gives 0 > 9, so it is not
    // onward. A search that finds this same row, or none (-1), is not onward either.
    const bool onward = nextAt >= 0 && (backward ? nextAt < at : nextAt > at);
    if (!onward) {
      const KeyModifiers modifiers = KeyModifier::kCtrl | (backward ? KeyModifier::kShift : 0);
      copy = RCPtr<LKeyParam>(new LKeyParam(KeyCode(uint8_t(9), modifiers), key->flag));
    }
  }
  return KeyEvent(copy);
}

WideString LListBoxItem::GetToolTipText() const {
  auto* self = const_cast<LListBoxItem*>(this);
  if (self->IsLabelTextClipped()) return GetLabelText();
  return LControl::GetToolTipText();
}

ZQRESULT LListBoxItem::CaptureMouse(int32_t button, int32_t x, int32_t y) {
  // The flag is used up by a single capture, so the next press works as usual.
  if (mPressHandedOver) {
    mPressHandedOver = false;
    return 1;
  }
  if (mHoverSelect && !GetParent().IsNull()) {
    const RectD& b = GetBounds();
    const ControlRCPtr parent = GetParent();
    // The position is relative to the row, and the parent needs it in its own coordinates: x = 5
    // in a row at 20.4 becomes 25.4, rounded to 25.
    return parent->CaptureMouse(button, RoundToInt(x + b.x), RoundToInt(y + b.y));
  }
  if (!mEditor.IsNull() && HasFocus()) {
    SetNotFocusable(true);
    SetNotFocusable(false);
    SetFocus(1);
  }
  return LControl::CaptureMouse(button, x, y);
}

}  // namespace ZQ
