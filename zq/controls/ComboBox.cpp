/*
 * Shows the chosen item's text on a face and lets the user choose from a child list that serves as
 * the drop-down. Activated rows, typed text and text set by the program meet in SetSelectedIndex,
 * which brings mSelectedIndex, the list's selection, the label and the optional text box into
 * line. Events of the children arrive through mComboHandlers, which Initialize fills once the list
 * is found; without a list it fails. OpenDropDown both opens and closes, and on opening it fits
 * the list to whole rows in the room on its side.
 */
#include "zq/controls/ComboBox.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "zq/controls/HandlerDispatch.h"
#include "zq/skin/CreateParamTable.h"

namespace ZQ {

namespace {

// Whole packed key-down codes without modifier bits: a key with Ctrl, Alt or Shift never
// matches.
constexpr uint32_t kKeyDown = 0x20280000, kKeyEnter = 0x200D0000, kKeyEscape = 0x201B0000;

// The position is the look index, from 0 for COMBO_CLOSED to 6 for COMBO_DISABLED.
// LCheckedComboBox puts its second set at index + 7, so the order and length of this table must
// stay.
const char16_t* const kLookNames[] = {
    u"COMBO_CLOSED",       u"COMBO_CLOSED_FOCUSED", u"COMBO_CLOSED_HOVER",
    u"COMBO_CLOSED_HOVER_FOCUSED", u"COMBO_OPEN_FOCUSED", u"COMBO_OPEN_HOVER_FOCUSED",
    u"COMBO_DISABLED"};

int32_t RoundToInt(double v) { return int32_t(LimitCoordinate(RoundHalfAway(v))); }

// A decimal integer after blanks and a sign; 0 for text that is no number; saturating.
int32_t ParseIndex(const WideString& text) {
  // Reading stops at the first character that is no digit: " -12px" gives -12 and "abc" gives 0.
  const std::u16string_view v = text.GetView();
  size_t i = 0;
  while (i < v.size() && (v[i] == u' ' || v[i] == u'\t')) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == u'+' || v[i] == u'-')) negative = v[i++] == u'-';
  int64_t n = 0;
  for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i) {
    // The cap is one above INT32_MAX so that "-2147483648" still comes out exactly; a positive
    // number that large is brought down to 2147483647 by the clamp below. Capping at every digit
    // also keeps n from overflowing, however long the text is.
    n = std::min<int64_t>(n * 10 + (v[i] - u'0'), int64_t(INT32_MAX) + 1);
  }
  n = negative ? -n : n;
  return int32_t(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

}  // namespace

LComboBox::LComboBox(const ControlRCPtr& parent, const WideString& name)
    : LDropDownControl(parent, name) {}

LComboBox::~LComboBox() {
  if (mComboHandlers) mComboHandlers->ClearOwner();
}

NHRESULT LComboBox::OnNotification(const NotificationDistributorRCPtr& distributor,
                                   const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(mComboHandlers, IsCreated(), distributor, notification, result)) {
    return result;
  }
  return LDropDownControl::OnNotification(distributor, notification);
}

ZQRESULT LComboBox::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                          NotificationID id) {
  if (mComboHandlers) mComboHandlers->Erase(distributor.Get(), id);
  return LDropDownControl::OnDistributorDetached(distributor, id);
}

RCPtr<LListBox> LComboBox::GetListBox() const {
  // Looked up by name on each call, so callers have to test for null every time.
  return RCPtr<LListBox>::Downcast(GetChild(WideString(u"listBox")));
}

RCPtr<LTextBox> LComboBox::GetTextBox() const {
  return RCPtr<LTextBox>::Downcast(GetChild(WideString(u"textBox")));
}

ZQRESULT LComboBox::SetReadOnly(bool readOnly) {
  const RCPtr<LTextBox> box = GetTextBox();
  // The text box is optional; without one there is nothing to make read-only and the call fails.
  return box.IsNull() ? E_FAIL : box->SetReadOnly(readOnly);
}

WideString LComboBox::GetLookIndexName(uint32_t index) const {
  if (index < sizeof kLookNames / sizeof kLookNames[0]) return WideString(kLookNames[index]);
  return LControl::GetLookIndexName(index);
}

WideString LComboBox::GetToolTipText() const {
  auto* self = const_cast<LComboBox*>(this);
  // A label too long for the face becomes its own tool tip; otherwise the usual tip is shown.
  if (self->IsLabelTextClipped()) return GetLabelText();
  return LControl::GetToolTipText();
}

ZQRESULT LComboBox::ApplyCreateParams() {
  const ZQRESULT result = LDropDownControl::ApplyCreateParams();
  // Reset first, so that applying parameters without the entry falls back to the first item and
  // not to an earlier value. A negative number in the entry means that nothing is selected at the
  // start.
  mInitialSelectedIndex = 0;
  const RCPtr<LControlDescriptor>& d = GetControlDescriptor();
  WideString text;
  if (!d.IsNull() && !d->GetCreateParams().IsNull() &&
      d->GetCreateParams()->GetParamValue(WideString(u"INITIAL_SELECTED_INDEX"), text)) {
    mInitialSelectedIndex = ParseIndex(text);
  }
  return result;
}

ZQRESULT LComboBox::Initialize() {
  if (Failed(LDropDownControl::Initialize())) return E_FAIL;
  mListBox = GetListBox();
  // Checked before any handler is registered, as the registrations below need the list.
  if (mListBox.IsNull()) return E_FAIL;
  mComboHandlers = std::make_unique<LControlHandlerMap<LComboBox>>(this);
  const NotificationDistributorRCPtr list(mListBox.Get());
  mComboHandlers->RegisterForNotification(&LComboBox::OnListVisibilityChanged, list,
                                          NID_VISIBLITY_CONDITION_CHANGE);
  mComboHandlers->RegisterForNotification(&LComboBox::OnItemActivated, list, NID_ITEM_ACTIVATED);
  // Only an editable combo box has the text box. Its four events are subscribed just when it is
  // there.
  if (const RCPtr<LTextBox> box = GetTextBox(); !box.IsNull()) {
    const NotificationDistributorRCPtr text(box.Get());
    mComboHandlers->RegisterForNotification(&LComboBox::OnTextBoxValidating, text,
                                            NID_TEXTBOX_VALIDATING);
    mComboHandlers->RegisterForNotification(&LComboBox::OnTextBoxValidated, text,
                                            NID_TEXTBOX_VALIDATED);
    mComboHandlers->RegisterForNotification(&LComboBox::OnTextBoxTextChange, text,
                                            NID_TEXTBOX_TEXT_CHANGE);
    mComboHandlers->RegisterForNotification(&LComboBox::OnTextBoxFocusChanged, text,
                                            NID_HAS_FOCUS_CONDITION_CHANGE);
  }
  mListBox->SetHoverSelect(true);
  OpenDropDown(false);
  if (const RCPtr<LStringTable> table = GetStringTable(); !table.IsNull()) {
    mListBox->LoadItemsFromStringTable(table);
    const int32_t initial = mInitialSelectedIndex;
    // The index comes from the skin's parameters and may not fit the string table, so a negative
    // or too large one simply leaves the selection empty.
    if (initial >= 0 && uint32_t(initial) < mListBox->GetItemCount() &&
        mListBox->SetSelection(initial, -1, true) >= 0) {
      // Calls the LControl version on purpose: LComboBox::SetText would look the text up in the
      // list again. With mSelectedIndex set directly as well, the initial choice sends no
      // "NID_SELECTION_CHANGE".
      LControl::SetText(mListBox->GetItemText(uint32_t(initial)));
      mSelectedIndex = initial;
    }
  }
  return 0;
}

ZQRESULT LComboBox::OnSkinApplied() {
  OpenDropDown(false);
  const RCPtr<LListBox> list = GetListBox();
  if (list.IsNull()) return E_FAIL;
  const RCPtr<LControlDescriptor>& d = list->GetControlDescriptor();
  const RCPtr<LLayoutDescriptor> given = d.IsNull() ? nullptr : d->GetLayoutDescriptor();
  if (!given.IsNull()) {
    LLayoutDescriptor::SizeLimitRule minimum, maximum;
    // Limits are adjusted only where the descriptor leaves a 0. A minimum that the skin states
    // itself is kept.
    if ((given->minimumX.absolute == 0 || given->maximumX.absolute == 0) &&
        Succeeded(list->GetLayoutSizeLimits(0, minimum, maximum))) {
      // The list is at least as wide as the face.
      if (given->minimumX.absolute == 0) minimum.absolute = std::trunc(GetBounds().width);
      list->SetLayoutSizeLimits(0, minimum, maximum);
    }
    if ((given->minimumY.absolute == 0 || given->maximumY.absolute == 0) &&
        Succeeded(list->GetLayoutSizeLimits(1, minimum, maximum))) {
      // And at least one row high.
      if (given->minimumY.absolute == 0) {
        // With the relative part at zero, the minimum is exactly one row height.
        minimum.relativeFactor = 0.0f;
        minimum.absolute = list->GetItemHeight();
      }
      list->SetLayoutSizeLimits(1, minimum, maximum);
    }
  }
  const RCPtr<LLayoutDescriptor>& current = list->GetLayout();
  if (!current.IsNull() && current->maximumY.absolute > 0) list->FitToWholeRows();
  return 0;
}

// Tells whether the list is showing right now, with a width and a height above zero. OnKey and
// SetItemCount use it as the test for an open list.
bool LComboBox::CanDropDown() {
  if (mListBox.IsNull() || !mListBox->IsVisible(false)) return false;
  const RectD& b = mListBox->GetBounds();
  return b.width > 0 && b.height > 0;
}

int32_t LComboBox::GetDropDownHeight(float room) {
  const RCPtr<LListBox> list = GetListBox();
  return list.IsNull() ? 0 : list->GetHeightForRoom(int32_t(room));
}

ZQRESULT LComboBox::OpenDropDown(bool show) {
  const RCPtr<LListBox> list = GetListBox();
  if (list.IsNull()) return E_FAIL;
  const ControlRCPtr keep(this);
  if (show && !GetParent().IsNull()) {
    // Listeners often fill the list at this point. The flag keeps SetItemCount from calling
    // OpenDropDown again while this call is still under way.
    mOpening = true;
    DistributeOwnNotification(NID_DROPDOWN_OPENING);
    mOpening = false;
    PlaceDropDown();
    const Room rooms = GetRoom();
    const RCPtr<LControlDescriptor>& d = list->GetControlDescriptor();
    // The skin's own maximum height, read from the descriptor because the current limits are
    // overwritten on each opening. 0 stands for none given.
    const double maxHeight = d.IsNull() || d->GetLayoutDescriptor().IsNull()
                                 ? 0.0
                                 : std::fabs(d->GetLayoutDescriptor()->maximumY.absolute);
    // A negative row height counts as 0, so the unsigned product cannot wrap to a huge number.
    const uint32_t total = list->GetItemCount() * uint32_t(std::max(0, list->GetItemHeight()));
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    bool docked = false;
    list->GetLayoutPlacement(1, position, size, &docked);
    // A side without room gives the list no height rather than a negative one.
    const int32_t room = std::max(0, position.anchor == 0.0f ? rooms.below : rooms.above);
    LLayoutDescriptor::SizeLimitRule minimum, maximum;
    if (Succeeded(list->GetLayoutSizeLimits(1, minimum, maximum))) {
      // With 130 of room and a skin maximum of 200, the limit is 130. Without a skin maximum, 300
      // of rows also gives 130, while 100 of rows fits and leaves the limit at 0.
      double limit = 0.0;
      if (maxHeight > 0) {
        limit = std::min(double(room), maxHeight);
      } else if (total > uint32_t(room)) {
        limit = room;
      }
      maximum.absolute = limit;
      list->SetLayoutSizeLimits(1, minimum, maximum);
    }
    // The rows that fit the room with the list's frame, as whole rows: the height stays inside
    // the room and FitToWholeRows keeps it.
    const double frame = list->GetBounds().height - list->GetClientRect().height;
    const double rowHeight = std::max(0, list->GetItemHeight());
    const double content = std::min(double(total), std::max(0.0, room - frame));
    // With a frame of 4, rows of 20, ten items and 130 of room, content is 126, which holds six
    // rows, so the height is 4 + 120 = 124. A row height of 0 leaves only the frame and avoids the
    // division.
    size.absolute = frame + (rowHeight > 0 ? rowHeight * std::floor(content / rowHeight) : 0.0);
    list->SetLayoutPlacement(1, position, size, docked);
    list->FitToWholeRows();
    // The row showing the face's text is selected, the first such row when several do.
    const WideString& face = GetLabelText();
    int32_t match = -1;
    for (uint32_t i = 0; i < list->GetItemCount(); ++i) {
      if (list->GetItemText(i) == face) {
        match = int32_t(i);
        break;
      }
    }
    // With no matching text the first row is selected as a starting point. mSelectedIndex and the
    // face are not touched, so opening the list is not yet a choice.
    if (match < 0 && list->GetItemCount() > 0) match = 0;
    if (match >= 0) {
      list->SetSelection(match, -1, true);
      list->EnsureItemVisible(uint32_t(match));
    }
    // Shown last, when size, position and selection are settled.
    list->SetVisible(true);
  } else {
    // Serves closing, and also opening without a parent, where the placing above is skipped.
    list->SetVisible(show);
    if (!show) return 0;
  }
  list->UpdateLayout();
  if (list->GetHoverSelect() && (GetConditions() & kLeftPending) != 0) {
    // The press on the face goes on in the list: dragged onto a row and released there, it
    // chooses that row.
    const PointD at = list->MapPointFromControl(this, mFacePressPoint);
    // The press was recorded relative to the face, while the list takes over the mouse in its own
    // coordinates.
    list->CaptureMouse(1, RoundToInt(at.x), RoundToInt(at.y));
  }
  // The list takes the focus only when it can hold it. A list that is no tab stop would hand
  // the focus request on to the window's focus path, that is back to this face, whose focus
  // step closes an open list: the list would close in the press that opened it. Such a list
  // leaves the focus on the face.
  if (list->IsFocusable() || list->HasFocusableChild()) list->SetFocus(1);
  return 0;
}

int32_t LComboBox::SetSelectedIndex(int32_t index) {
  const ControlRCPtr keep(this);
  const RCPtr<LListBox> list = GetListBox();
  if (list.IsNull()) {
    mSelectedIndex = -1;
    return -1;
  }
  // Clears the selection but leaves the face's text as it is, and sends no notification. That lets
  // typed text stay on the face when no item matches it.
  if (index < 0) {
    mSelectedIndex = -1;
    list->ClearSelection();
    return -1;
  }
  const int32_t r = list->SetSelection(index, index, true);
  // Compared before the member is overwritten. Choosing the same row again still renews the label
  // and the text box but reports nothing.
  const bool changed = r != mSelectedIndex;
  mSelectedIndex = r < 0 ? -1 : r;
  if (r < 0) return -1;
  const WideString text = list->GetItemText(uint32_t(r));
  SetLabelText(text, true);
  if (const RCPtr<LTextBox> box = GetTextBox(); !box.IsNull()) box->SetText(text);
  if (changed) DistributeOwnNotification(NID_SELECTION_CHANGE);
  return mSelectedIndex;
}

void LComboBox::MatchTypedText(const WideString& text) {
  const RCPtr<LListBox> list = GetListBox();
  // The list's search gives -1 when nothing matches, which clears the selection here.
  SetSelectedIndex(list.IsNull() ? -1 : list->SelectItemByText(text, -1, mCaseSensitive));
  if (mSelectedIndex < 0 && mAddTypedText && !text.IsEmpty()) {
    const int32_t added = AddItem(text);
    // InsertItem may already have selected the new item if the face shows the same text. This
    // second call then finds the index unchanged and sends no further report.
    if (added >= 0) SetSelectedIndex(added);
  }
}

ZQRESULT LComboBox::SetText(const WideString& text) {
  const ControlRCPtr keep(this);
  // With a text box the text is treated as if typed, so it may be added as a new item when
  // mAddTypedText is set.
  if (const RCPtr<LTextBox> box = GetTextBox(); !box.IsNull()) {
    box->SetText(text);
    MatchTypedText(text);
  }
  if (!SetLabelText(text, true)) return 1;
  const RCPtr<LListBox> list = GetListBox();
  // Text without a matching item remains on the face while the index becomes -1.
  SetSelectedIndex(list.IsNull() ? -1 : list->FindItemByText(text, mCaseSensitive));
  return 0;
}

int32_t LComboBox::AddItem(const WideString& text) {
  const RCPtr<LListBox> list = GetListBox();
  if (list.IsNull()) return E_FAIL;
  const RCPtr<LTaggableObject> item = CreateStringItem(text);
  if (item.IsNull()) return E_INVALIDARG;
  // Appends at the end. The result is either an index or a negative error code, so callers test
  // for less than 0.
  return InsertItem(int32_t(list->GetItemCount()), item);
}

int32_t LComboBox::InsertItem(int32_t index, const RCPtr<LTaggableObject>& item) {
  if (item.IsNull()) return E_INVALIDARG;
  const RCPtr<LListBox> list = GetListBox();
  if (list.IsNull()) return E_FAIL;
  // A negative index inserts at the front.
  const int32_t r = list->InsertItem(uint32_t(std::max(0, index)), item);
  if (r < 0) return r;
  // With item 3 selected, an insertion at 1 or at 3 itself moves the selected item to 4, and the
  // index follows without a notification.
  if (mSelectedIndex >= r) {
    ++mSelectedIndex;  // the selection keeps to its row
  } else if (mSelectedIndex < 0 && item->ToString() == GetLabelText()) {
    // The face may have been given its text before the items came; the item that matches it is
    // selected when it arrives.
    SetSelectedIndex(r);
  }
  return r;
}

RCPtr<LTaggableObject> LComboBox::GetItemAt(int32_t index) {
  const RCPtr<LListBox> list = GetListBox();
  if (list.IsNull() || index < 0 || uint32_t(index) >= list->GetItemCount()) return {};
  return list->GetItemAt(uint32_t(index));
}

uint32_t LComboBox::GetItemCount() const {
  const RCPtr<LListBox> list = GetListBox();
  return list.IsNull() ? 0 : list->GetItemCount();
}

int32_t LComboBox::SetItemCount(int32_t count) {
  const RCPtr<LListBox> list = GetListBox();
  if (list.IsNull()) return E_FAIL;
  const ControlRCPtr keep(this);
  const int32_t result = list->SetItemCount(count);
  // With a count of 5, a selected index of 5 or more no longer exists and is cleared; 4 stays.
  if (mSelectedIndex >= count) SetSelectedIndex(-1);
  // An open list is opened again to fit its height to the new number of rows. While
  // "NID_DROPDOWN_OPENING" is being sent this is skipped, since the sizing follows anyway.
  if (CanDropDown() && !mOpening) OpenDropDown(true);
  return result;
}

ZQRESULT LComboBox::SetItemStrings(const std::vector<WideString>& texts) {
  std::vector<RCPtr<LTaggableObject>> items;
  items.reserve(texts.size());
  for (const WideString& text : texts) items.push_back(CreateStringItem(text));
  return SetItems(items);
}

ZQRESULT LComboBox::SetItems(const std::vector<RCPtr<LTaggableObject>>& items,
                             const LTaggableObject* owner) {
  const RCPtr<LListBox> list = GetListBox();
  if (list.IsNull()) return E_FAIL;
  const ControlRCPtr keep(this);
  if (items.empty()) {
    // No choices is a list like any other (a selector whose source offers none): the old
    // rows go and nothing stays selected.
    const int32_t result = SetItemCount(0);
    // A positive result is folded into 0 so that only errors reach the caller as something else.
    return result < 0 ? result : 0;
  }
  list->SetItems(items);
  // The owner's text picks the item to select, compared with case. Without an owner the old
  // selection is dropped, as its index means nothing among the new items.
  SetSelectedIndex(owner == nullptr ? -1 : list->SelectItemByText(owner->ToString(), -1, true));
  return 0;
}

ZQRESULT LComboBox::UpdateLook() {
  SetLook(ChooseFamilyLook());
  return 0;
}

void LComboBox::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
  const ControlRCPtr keep(this);
  // Only the step into the pressed state records the point; later changes during the same press
  // must not move it.
  if (!conditions.IsNull() && (conditions->mNewConditions & kLeftPending) != 0 &&
      (conditions->mOldConditions & kLeftPending) == 0) {
    // The press point comes in the parent's coordinates.
    const RectD& b = GetBounds();
    // A face at x = 100 pressed at 130 gives 30.
    mFacePressPoint = PointD{conditions->mPressX - b.x, conditions->mPressY - b.y};
  }
  // Comes after the press point is stored, because OpenDropDown reads that point if the list opens
  // during this call.
  LDropDownControl::OnConditionsChanged(conditions);
  UpdateLook();
}

ZQRESULT LComboBox::OnKey(const RCPtr<LKeyParam>& key) {
  if (key.IsNull()) return 1;
  const ControlRCPtr keep(this);
  const bool open = CanDropDown();
  // Down and Enter are used only while the list is closed. Once it is open they return 1, as keys
  // this control did not use.
  if (!open && (key->code == kKeyDown || key->code == kKeyEnter)) {
    OpenDropDown(true);
    return 0;
  }
  if (open && key->code == kKeyEscape) {
    OpenDropDown(false);
    return 0;
  }
  return 1;
}

ZQRESULT LComboBox::OnChildKey(const RCPtr<LKeyParam>& key) {
  // Escape in a child closes the list without asking whether it is open; hiding a hidden list does
  // no harm.
  if (!key.IsNull() && key->code == kKeyEscape) {
    const ControlRCPtr keep(this);
    OpenDropDown(false);
  }
  return 0;
}

NHRESULT LComboBox::OnListVisibilityChanged(const NotificationDistributorRCPtr& /*d*/,
                                            const ConstNotificationRCPtr& /*n*/) {
  // The look follows the list's visibility itself, so it is also right when something other than
  // OpenDropDown hides the list.
  UpdateLook();
  return 0;
}

NHRESULT LComboBox::OnItemActivated(const NotificationDistributorRCPtr& /*d*/,
                                    const ConstNotificationRCPtr& /*n*/) {
  const RCPtr<LListBox> list = GetListBox();
  if (list.IsNull()) return 1;
  const int32_t end = list->GetEndIndex();
  // The end index is checked against the current count, and one that no longer fits clears the
  // selection.
  SetSelectedIndex(end >= 0 && uint32_t(end) < list->GetItemCount() ? end : -1);
  return 1;
}

NHRESULT LComboBox::OnTextBoxValidated(const NotificationDistributorRCPtr& /*d*/,
                                       const ConstNotificationRCPtr& notification) {
  const ControlRCPtr keep(this);
  if (const auto* p = dynamic_cast<const LTextValidationParams*>(notification->GetParameter().Get())) {
    // The text is matched before the notification goes on, so listeners already find the new
    // selected index.
    MatchTypedText(p->text);
  }
  DistributeOwnNotification(NID_TEXTBOX_VALIDATED, notification->GetParameter());
  return 0;
}

NHRESULT LComboBox::OnTextBoxValidating(const NotificationDistributorRCPtr& /*d*/,
                                        const ConstNotificationRCPtr& notification) {
  // Passed on with its parameter before anything is matched; the selection still belongs to the
  // earlier text.
  DistributeOwnNotification(NID_TEXTBOX_VALIDATING, notification->GetParameter());
  return 0;
}

NHRESULT LComboBox::OnTextBoxTextChange(const NotificationDistributorRCPtr& /*d*/,
                                        const ConstNotificationRCPtr& notification) {
  // Single edits are only reported. The list is searched once the text has been validated, so the
  // selection does not jump while typing.
  DistributeOwnNotification(NID_TEXTBOX_TEXT_CHANGE, notification->GetParameter());
  return 0;
}

NHRESULT LComboBox::OnTextBoxFocusChanged(const NotificationDistributorRCPtr& /*d*/,
                                          const ConstNotificationRCPtr& notification) {
  const auto* c = dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get());
  // Reacts to gaining the focus only; losing it leaves the list as it is.
  if (c != nullptr && (c->mNewConditions & kHasFocus) != 0 && (c->mOldConditions & kHasFocus) == 0) {
    OpenDropDown(false);  // typing closes the list
  }
  return 0;
}

}  // namespace ZQ
