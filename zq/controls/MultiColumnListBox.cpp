/*
 * Presents several list boxes side by side as one table, keeping them in step so that the same
 * index in each list box is one table row. Initialize collects the columns and header buttons by
 * name and subscribes to them; OnSkinApplied then settles focus, scroll step, size limits and
 * extent. The first column stands for the table: row count, selected row and scroll height are
 * read from it. Row edits run through the columns from last to first. A selection, hover or scroll
 * in one column is copied to the others, with muted handlers or a flag stopping echoes of
 * selection and scrolling, and selection changes and item events go out again as the table's own
 * notifications.
 */
#include "zq/controls/MultiColumnListBox.h"

#include <algorithm>
#include <cmath>

#include "zq/controls/HandlerDispatch.h"
#include "zq/notification/NotificationHandler.h"

namespace ZQ {

namespace {

// Builds the name of a numbered child: Numbered(u"listboxNoScroll", 2) gives "listboxNoScroll2".
WideString Numbered(const char16_t* prefix, int32_t n) {
  return WideString(prefix) + WideString::Format(u"%d", n);
}

}  // namespace

LMultiColumnListBox::LMultiColumnListBox(const ControlRCPtr& parent, const WideString& name)
    : LPanel(parent, name) {}

// The handler map was built with a pointer to this table, so it is told that its owner is gone. It
// exists only once Initialize has run, hence the test.
LMultiColumnListBox::~LMultiColumnListBox() {
  if (mTableHandlers) mTableHandlers->ClearOwner();
}

// The table's own handlers are asked first, and the panel sees just what they did not take. The
// local result is read only when DispatchToHandlers returns true.
NHRESULT LMultiColumnListBox::OnNotification(const NotificationDistributorRCPtr& distributor,
                                             const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(mTableHandlers, IsCreated(), distributor, notification, result)) {
    return result;
  }
  return LPanel::OnNotification(distributor, notification);
}

// Drops the map's entry for this distributor and id before the panel does its own part, so the map
// keeps no handler for a subscription that has ended.
ZQRESULT LMultiColumnListBox::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                                    NotificationID id) {
  if (mTableHandlers) mTableHandlers->Erase(distributor.Get(), id);
  return LPanel::OnDistributorDetached(distributor, id);
}

// The map must exist before the registrations below and before SubscribeRow, which does nothing
// without it. With header buttons the return value is 1 when there are as many headers as columns
// and 0 when the counts differ; without headers it is the panel's own result.
ZQRESULT LMultiColumnListBox::Initialize() {
  ZQRESULT result = LPanel::Initialize();
  mTableHandlers = std::make_unique<LControlHandlerMap<LMultiColumnListBox>>(this);
  // Writes back the position and size rules it has just read for axis 1, the vertical one, so that
  // only the docked flag changes. A control docked already, or one whose placement can't be read,
  // is left as it is.
  const auto dockVertically = [](LControl& control) {
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    bool docked = false;
    if (Succeeded(control.GetLayoutPlacement(1, position, size, &docked)) && !docked) {
      control.SetLayoutPlacement(1, position, size, true);
    }
  };
  // Numbering starts at 1 and ends at the first gap: with children 1, 2 and 4 the table has two
  // columns, and the fourth is never looked up. A child of that name that is not a list box ends
  // the search as well.
  for (int32_t d = 1;; ++d) {
    const RCPtr<LListBox> column =
        RCPtr<LListBox>::Downcast(GetChild(Numbered(u"listboxNoScroll", d)));
    if (column.IsNull()) break;
    mColumns.push_back(column);
    const NotificationDistributorRCPtr c(column.Get());
    mTableHandlers->RegisterForNotification(&LMultiColumnListBox::OnColumnHoverChanged, c,
                                            NID_ITEM_HOVER_CONDITION_CHANGE);
    mTableHandlers->RegisterForNotification(&LMultiColumnListBox::OnColumnSelectionChange, c,
                                            NID_SELECTION_CHANGE);
    // These four share one handler, which sends them on under the id they came with.
    for (const char16_t* id : {NID_ITEM_ACTIVATED, NID_ITEM_DOUBLE_CLICKED, NID_ITEM_RIGHT_CLICK,
                               NID_ITEM_EDITED}) {
      mTableHandlers->RegisterForNotification(&LMultiColumnListBox::OnColumnItemEvent, c, id);
    }
    mTableHandlers->RegisterForNotification(&LMultiColumnListBox::OnRowControlCreated, c,
                                            NID_ITEM_CONTROL_CREATED);
    // Rows that exist by now are subscribed here; those made later arrive through
    // OnRowControlCreated.
    for (uint32_t r = 0; r < column->GetRowCount(); ++r) SubscribeRow(column->GetItemControl(r));
    // Only the first column drives the table's scroll offset and extent. The others follow it, so
    // listening to them too would bring the same change in several times.
    if (d == 1) {
      mTableHandlers->RegisterForNotification(&LMultiColumnListBox::OnFirstColumnScrolled, c,
                                              NID_SCROLL_OFFSET_CHANGE);
      mTableHandlers->RegisterForNotification(&LMultiColumnListBox::OnFirstColumnExtentChanged,
                                              c, NID_CLIENT_EXTENT_CHANGE);
    }
    dockVertically(*column);
  }
  // Headers are found by the same rule, and header t belongs to column t: OnHeaderClick uses the
  // position in this list as the column index.
  for (int32_t t = 1;; ++t) {
    const RCPtr<LButton> header =
        RCPtr<LButton>::Downcast(GetChild(Numbered(u"buttonColumnHeader", t)));
    if (header.IsNull()) break;
    mHeaderButtons.push_back(header);
    mTableHandlers->RegisterForNotification(&LMultiColumnListBox::OnHeaderClick,
                                            NotificationDistributorRCPtr(header.Get()),
                                            NID_LEFT_CLICK);
    dockVertically(*header);
  }
  if (!mHeaderButtons.empty()) result = mHeaderButtons.size() == mColumns.size() ? 1 : 0;
  // One direction per column, all ascending at first. PerformSort flips the entry after each sort.
  mSortAscending.assign(mColumns.size(), true);
  SetAutoClientExtent(0, 0, 0);
  return result;
}

// Runs the steps that need the skin's values, such as item height and layout descriptors. The
// extent comes last because it is read from the last column's bounds, which new size limits may
// move.
ZQRESULT LMultiColumnListBox::OnSkinApplied() {
  // Later columns take the focus only if they are editable. When one of them is, the first column
  // is made focusable too; when none is, its setting stays untouched, as does that of a single
  // column.
  if (mColumns.size() >= 2) {
    bool anyEditable = false;
    for (size_t c = 1; c < mColumns.size(); ++c) {
      mColumns[c]->SetNotFocusable(!mColumns[c]->IsEditable());
      anyEditable = anyEditable || mColumns[c]->IsEditable();
    }
    if (anyEditable) mColumns[0]->SetNotFocusable(false);
  }
  if (!mColumns.empty()) {
    // One vertical scroll step is one row high, so the table moves by whole rows.
    SetStepped(1, true, mColumns[0]->GetItemHeight());
    UpdateScrollbars();
  }
  ApplyColumnSizeDefaults();
  UpdateClientExtent();
  return 0;
}

// Fills in the limits that the skin left out. An absolute value of 0 in the layout descriptor
// counts as left out, and a column without descriptor or layout is skipped.
void LMultiColumnListBox::ApplyColumnSizeDefaults() {
  for (size_t c = mColumns.size(); c-- > 0;) {
    LListBox& column = *mColumns[c];
    const RCPtr<LControlDescriptor>& descriptor = column.GetControlDescriptor();
    const RCPtr<LLayoutDescriptor> layout =
        descriptor.IsNull() ? RCPtr<LLayoutDescriptor>() : descriptor->GetLayoutDescriptor();
    if (layout.IsNull()) continue;
    LLayoutDescriptor::SizeLimitRule minimum, maximum;
    // No maximum width: none at all (no factor left over either).
    if (layout->maximumX.absolute == 0 && Succeeded(column.GetLayoutSizeLimits(0, minimum, maximum))) {
      maximum.relativeFactor = 0.0f;
      maximum.absolute = 0.0;
      column.SetLayoutSizeLimits(0, minimum, maximum);
    }
    // No minimum height: one row; no maximum height: none.
    const bool noMinimum = layout->minimumY.absolute == 0, noMaximum = layout->maximumY.absolute == 0;
    // Both vertical limits are read and written together, and a limit the skin did give goes back
    // unchanged. With a row height of 18 and no limits given, the minimum becomes 18 and the
    // maximum 0, which stands for none.
    if ((noMinimum || noMaximum) && Succeeded(column.GetLayoutSizeLimits(1, minimum, maximum))) {
      if (noMinimum) {
        minimum.relativeFactor = 0.0f;
        minimum.absolute = column.GetItemHeight();
      }
      if (noMaximum) {
        maximum.relativeFactor = 0.0f;
        maximum.absolute = 0.0;
      }
      column.SetLayoutSizeLimits(1, minimum, maximum);
    }
  }
}

RectD LMultiColumnListBox::GetClientSize() const {
  if (mColumns.empty()) return RectD{};
  // The rows' area: from the first column's place, as wide as the table's client less the
  // vertical bar, as high as the first column's client (the headers above it do not scroll).
  const RectD& first = mColumns[0]->GetBounds();
  // A client 300 wide with a bar of 16 leaves 284; a bar wider than the client leaves 0 and not a
  // negative width.
  const double width = std::max(0.0, GetClientRect().width - GetScrollbarThickness().x);
  return RectD{first.x, first.y, width, mColumns[0]->GetClientSize().height};
}

// Lets a press on the row reach OnRowMouseDown. A null row is accepted, so callers can pass on
// what GetItemControl returns without a test.
void LMultiColumnListBox::SubscribeRow(const RCPtr<LListBoxItem>& row) {
  if (row.IsNull() || !mTableHandlers) return;
  mTableHandlers->RegisterForNotification(&LMultiColumnListBox::OnRowMouseDown,
                                          NotificationDistributorRCPtr(row.Get()), NID_MOUSE_DOWN);
}

// The new row arrives as a const parameter, but subscribing needs a mutable distributor, hence the
// cast. A parameter of another type is ignored.
NHRESULT LMultiColumnListBox::OnRowControlCreated(const NotificationDistributorRCPtr& /*d*/,
                                                  const ConstNotificationRCPtr& notification) {
  const auto* row = dynamic_cast<const LListBoxItem*>(notification->GetParameter().Get());
  if (row != nullptr) SubscribeRow(RCPtr<LListBoxItem>(const_cast<LListBoxItem*>(row)));
  return 1;
}

// The first column's extent sets the table's scroll height, so it is taken over again whenever it
// changes. The step is renewed as well, in case the item height is what changed it.
NHRESULT LMultiColumnListBox::OnFirstColumnExtentChanged(const NotificationDistributorRCPtr& /*d*/,
                                                         const ConstNotificationRCPtr& /*n*/) {
  if (mColumns.empty()) return 1;
  SetStepped(1, true, mColumns[0]->GetItemHeight());
  UpdateScrollbars();
  UpdateClientExtent();
  return 1;
}

NHRESULT LMultiColumnListBox::OnRowMouseDown(const NotificationDistributorRCPtr& distributor,
                                             const ConstNotificationRCPtr& /*n*/) {
  auto* pressed = dynamic_cast<LListBoxItem*>(distributor.Get());
  if (pressed == nullptr) return 1;
  // Moving the focus runs other controls' code, which could release the table; this reference
  // holds it until the handler returns.
  const ControlRCPtr keep(this);
  // A row with an editor edits itself; another passes the focus to the first row of the same
  // position that has one, so a press anywhere on a table row edits its editable cell.
  if (pressed->HasEditor()) {
    pressed->SetFocus(1);
    return 1;
  }
  const RCPtr<LListBox> column = RCPtr<LListBox>::Downcast(pressed->GetParent());
  if (column.IsNull() || ColumnIndexOf(column.Get()) < 0) return 1;
  // The position counts row controls, not items. It can be used in the other columns because they
  // are all scrolled to the same vertical offset.
  int32_t position = -1;
  for (uint32_t r = 0; r < column->GetRowCount(); ++r) {
    if (column->GetItemControl(r).Get() == pressed) position = int32_t(r);
  }
  if (position < 0) return 1;
  // The leftmost column with an editor wins: a press on row 4 of a plain first column, with
  // columns two and three editable, focuses row 4 of column two.
  for (const RCPtr<LListBox>& c : mColumns) {
    const RCPtr<LListBoxItem> row = c->GetItemControl(uint32_t(position));
    if (!row.IsNull() && row->HasEditor()) {
      row->SetFocus(1);
      break;
    }
  }
  return 1;
}

// The width reaches to the right edge of the last column (x 200 and width 80 give 280), and the
// height is that of the first column's content. Returns 1 without columns or when SetClientExtent
// returns 1, else 0.
int32_t LMultiColumnListBox::UpdateClientExtent() {
  if (mColumns.empty()) return 1;
  const RectD& last = mColumns.back()->GetBounds();
  return SetClientExtent(last.x + last.width, mColumns[0]->GetClientExtent().y) == 1 ? 1 : 0;
}

// Only the last column matters here, since its right edge is the table's scroll width.
bool LMultiColumnListBox::OnChildBoundsChanged(const ControlRCPtr& child) {
  if (!mColumns.empty() && child.Get() == static_cast<LControl*>(mColumns.back().Get())) {
    UpdateClientExtent();
  }
  return false;
}

// Carries the first column's own scrolling to the table, which hands it to the other columns.
// While OnScrollOffsetChanged is moving the columns the flag is set, and the first column's echo
// stops here.
NHRESULT LMultiColumnListBox::OnFirstColumnScrolled(const NotificationDistributorRCPtr& /*d*/,
                                                    const ConstNotificationRCPtr& /*n*/) {
  if (!mSyncingScroll && !mColumns.empty()) SetScrollOffset(mColumns[0]->GetScrollOffset());
  return 1;
}

// Copies the vertical offset to the columns and leaves each its horizontal one: at a table offset
// of 120, a column at x 5 goes to (5, 120). A nested call finds the flag set and skips the loop
// but still reaches the panel.
void LMultiColumnListBox::OnScrollOffsetChanged(const PointD& oldOffset, const PointD& newOffset) {
  if (!mSyncingScroll) {
    mSyncingScroll = true;
    for (size_t c = mColumns.size(); c-- > 0;) {
      mColumns[c]->SetScrollOffset(PointD{mColumns[c]->GetScrollOffset().x, newOffset.y});
    }
    mSyncingScroll = false;
  }
  LPanel::OnScrollOffsetChanged(oldOffset, newOffset);
}

uint32_t LMultiColumnListBox::GetItemCount() const {
  return mColumns.empty() ? 0 : mColumns[0]->GetItemCount();
}

RCPtr<LTaggableObject> LMultiColumnListBox::GetItemAt(uint32_t column, uint32_t row) const {
  if (column >= mColumns.size() || row >= GetItemCount()) return {};
  return mColumns[column]->GetItemAt(row);
}

// A cell outside the table reaches ItemText as a null pointer.
WideString LMultiColumnListBox::GetItemText(uint32_t column, uint32_t row) const {
  return ItemText(GetItemAt(column, row).Get());
}

int32_t LMultiColumnListBox::FindItemByText(const WideString& text, uint32_t column,
                                            bool caseSensitive) const {
  if (column >= mColumns.size()) return -1;
  return mColumns[column]->FindItemByText(text, caseSensitive);
}

// The selected row is the end of the first column's selection, so with several rows selected it is
// the current one. The answer is -1 without columns or when that index lies outside the items.
int32_t LMultiColumnListBox::GetSelectedIndex() const {
  if (mColumns.empty()) return -1;
  const int32_t end = mColumns[0]->GetEndIndex();
  return end >= 0 && uint32_t(end) < GetItemCount() ? end : -1;
}

std::vector<uint32_t> LMultiColumnListBox::GetSelectedIndices() const {
  if (mColumns.empty()) return {};
  return mColumns[0]->GetSelectedIndexes();
}

// E_INVALIDARG is what a table without columns returns. The loop ends at the first failure and
// returns it; columns handled before that keep the new selection.
ZQRESULT LMultiColumnListBox::SetSelection(int32_t anchor, int32_t end, bool exclusive) {
  ZQRESULT result = E_INVALIDARG;
  for (size_t c = mColumns.size(); c-- > 0;) {
    result = mColumns[c]->SetSelection(anchor, end, exclusive);
    if (result < 0) break;
  }
  return result;
}

// Needs exactly one item per column; a row equal to the item count appends. The first column comes
// last, so GetItemCount shows the new row once the others have it. The extent is refreshed after a
// failure too.
ZQRESULT LMultiColumnListBox::InsertRow(uint32_t row,
                                        const std::vector<RCPtr<LTaggableObject>>& items) {
  if (mColumns.empty() || row > GetItemCount() || items.size() != mColumns.size()) {
    return E_INVALIDARG;
  }
  ZQRESULT result = 0;
  for (size_t c = mColumns.size(); c-- > 0;) {
    result = mColumns[c]->InsertItem(row, items[c]);
    if (result < 0) break;
  }
  UpdateClientExtent();
  return result;
}

// The row must exist already. A table without columns has no rows and is refused by the same test.
ZQRESULT LMultiColumnListBox::SetRow(uint32_t row,
                                     const std::vector<RCPtr<LTaggableObject>>& items) {
  if (row >= GetItemCount() || items.size() != mColumns.size()) return E_INVALIDARG;
  ZQRESULT result = 0;
  for (size_t c = mColumns.size(); c-- > 0;) {
    result = mColumns[c]->SetItemAt(row, items[c]);
    if (result < 0) break;
  }
  return result;
}

// Returns the number of rows left, so removing one of five gives 4, or the first column error met.
int32_t LMultiColumnListBox::RemoveRow(uint32_t row) {
  if (row >= GetItemCount()) return E_INVALIDARG;
  int32_t result = 0;
  for (size_t c = mColumns.size(); c-- > 0;) {
    result = mColumns[c]->RemoveItem(row);
    if (result < 0) return result;
  }
  UpdateClientExtent();
  return int32_t(GetItemCount());
}

bool LMultiColumnListBox::RemoveAllItems() {
  bool ok = true;
  // The call stands before "&& ok" so that one failure does not keep the remaining columns from
  // being cleared.
  for (size_t c = mColumns.size(); c-- > 0;) ok = Succeeded(mColumns[c]->RemoveAllItems()) && ok;
  return ok;
}

// Gives the columns the same item count, stopping at the first error, and then refreshes the
// extent.
int32_t LMultiColumnListBox::UpdateColumns(int32_t rows) {
  int32_t result = 0;
  for (size_t c = mColumns.size(); c-- > 0;) {
    result = mColumns[c]->SetItemCount(rows);
    if (result < 0) break;
  }
  UpdateClientExtent();
  return result;
}

ZQRESULT LMultiColumnListBox::SetRowFlag(uint32_t row, bool alternate) {
  if (row >= GetItemCount()) return E_INVALIDARG;
  for (size_t c = mColumns.size(); c-- > 0;) mColumns[c]->SetItemAlternate(row, alternate);
  return 0;
}

// The limit is the number of header buttons, which can differ from the number of columns.
ZQRESULT LMultiColumnListBox::SetColumnHeaderText(uint32_t column, const WideString& text) {
  if (column >= mHeaderButtons.size()) return E_INVALIDARG;
  mHeaderButtons[column]->SetText(text);
  return 0;
}

int32_t LMultiColumnListBox::GetVisibleRowOfItem(uint32_t row) const {
  return mColumns.empty() ? -1 : mColumns[0]->GetRowOfItem(row);
}

// Also serves as the test for whether a sender is a column, since -1 means it is none. Comparing
// as distributors lets handlers pass the sender without casting it.
int32_t LMultiColumnListBox::ColumnIndexOf(const LNotificationDistributor* distributor) const {
  for (size_t c = 0; c < mColumns.size(); ++c) {
    if (static_cast<const LNotificationDistributor*>(mColumns[c].Get()) == distributor) {
      return int32_t(c);
    }
  }
  return -1;
}

// Copies the selection of the column that changed to all the others, then announces one change for
// the whole table.
NHRESULT LMultiColumnListBox::OnColumnSelectionChange(const NotificationDistributorRCPtr& distributor,
                                                      const ConstNotificationRCPtr& /*n*/) {
  const int32_t l = ColumnIndexOf(distributor.Get());
  if (l < 0) return 1;
  const ControlRCPtr keep(this);
  const RCPtr<LListBox> source = mColumns[size_t(l)];
  // The other columns take the whole selection in one pass each: every row's state, the
  // anchor and the end. (Selecting row by row made each row in turn the current one and
  // scrolled the table to it, so the rows moved under a pressed pointer.) With single
  // selection a selected row is the only one: rows a column has past the source's are cleared.
  std::vector<bool> selected(source->GetItemCount());
  for (uint32_t r = 0; r < selected.size(); ++r) selected[r] = source->IsItemSelected(r);
  // The list of states grows to the longest column: with three items in the source and five in
  // another, entries 3 and 4 are added as false, and a selection left there is cleared.
  if (!mColumns[0]->GetMultiSelect() && source->GetSelectedCount() > 0) {
    for (const RCPtr<LListBox>& c : mColumns) {
      if (c->GetItemCount() > selected.size()) selected.resize(c->GetItemCount(), false);
    }
  }
  for (size_t c = mColumns.size(); c-- > 0;) {
    if (int32_t(c) == l) continue;
    // Mutes this column's selection notification until the end of the loop pass. Without it
    // AssignSelection would call this handler again, with the column just written as the source.
    CAutoNotificationDisabler<LMultiColumnListBox> quiet(
        mTableHandlers->GetSubscriptions(), NotificationDistributorRCPtr(mColumns[c].Get()),
        NID_SELECTION_CHANGE);
    mColumns[c]->AssignSelection(selected, source->GetAnchorIndex(), source->GetEndIndex());
  }
  // One scroll: the rows follow the column that changed (the first column's own scrolling
  // reaches the table by itself).
  if (l != 0) SetScrollOffset(PointD{GetScrollOffset().x, source->GetScrollOffset().y});
  // Sent after the columns agree, so a listener that asks for the selection gets the new one from
  // any of them.
  DistributeOwnNotification(NID_SELECTION_CHANGE);
  return 1;
}

// Shows a hover across the whole table row. A gain counts only when mHover is set, a loss always
// clears the highlight, and when neither happened a valid look index is copied to the same item's
// row in the other columns.
NHRESULT LMultiColumnListBox::OnColumnHoverChanged(const NotificationDistributorRCPtr& distributor,
                                                   const ConstNotificationRCPtr& notification) {
  const auto* p = dynamic_cast<const LItemConditionsParam*>(notification->GetParameter().Get());
  const int32_t l = ColumnIndexOf(distributor.Get());
  if (p == nullptr || l < 0 || p->mItemIndex < 0) return 1;
  const bool before = (p->mOldConditions & kHoverOrHighlighted) != 0;
  const bool after = (p->mNewConditions & kHoverOrHighlighted) != 0;
  const uint32_t row = uint32_t(p->mItemIndex);
  for (size_t c = mColumns.size(); c-- > 0;) {
    if (int32_t(c) == l) continue;
    if (after && !before && p->mHover) {
      mColumns[c]->SetItemHighlighted(row, true);
    } else if (!after && before) {
      mColumns[c]->SetItemHighlighted(row, false);
    } else if (after == before && p->mLookIndex >= 0) {
      // Looks belong to row controls, so the item index is first turned into a row position. An
      // item without a row, or a look the row does not have, is passed over.
      const int32_t r = mColumns[c]->GetRowOfItem(row);
      const RCPtr<LListBoxItem> control =
          r < 0 ? RCPtr<LListBoxItem>() : mColumns[c]->GetItemControl(uint32_t(r));
      if (!control.IsNull() && uint32_t(p->mLookIndex) < control->GetLookCount()) {
        control->SetLook(uint32_t(p->mLookIndex));
      }
    }
  }
  if (after && !before && p->mHover) mHoverRow = p->mItemIndex;
  if (!after && before) mHoverRow = -1;
  return 1;
}

// Sends a column's event on as the table's, with the cell as parameter: a right click whose holder
// says 7, from the second column, goes out under the same id with column 1 and row 7.
NHRESULT LMultiColumnListBox::OnColumnItemEvent(const NotificationDistributorRCPtr& distributor,
                                                const ConstNotificationRCPtr& notification) {
  const auto* holder = dynamic_cast<const LHolder<int>*>(notification->GetParameter().Get());
  int32_t row = holder != nullptr ? holder->GetValue() : -1;
  const int32_t column = ColumnIndexOf(distributor.Get());
  // Activation and double clicks carry no index: the column's current item is the row.
  if (holder == nullptr && column >= 0) row = mColumns[size_t(column)]->GetEndIndex();
  const RCPtr<LColumnRowParam> pair(new LColumnRowParam(column, row));
  DistributeOwnNotification(notification->GetID(), ConstRCPtr<LRefCountedObject>(pair.Get()));
  return 1;
}

NHRESULT LMultiColumnListBox::OnHeaderClick(const NotificationDistributorRCPtr& distributor,
                                            const ConstNotificationRCPtr& /*n*/) {
  for (size_t c = mHeaderButtons.size(); c-- > 0;) {
    if (static_cast<const LNotificationDistributor*>(mHeaderButtons[c].Get()) == distributor.Get()) {
      // A header without a column of its index sorts nothing.
      if (c < mColumns.size()) PerformSort(uint32_t(c));
      break;
    }
  }
  return 1;
}

// The direction holds for this sort. PerformSort then flips it, so the next click on the header
// sorts the other way.
ZQRESULT LMultiColumnListBox::SetSortDirection(uint32_t column, bool ascending) {
  if (column >= mColumns.size()) return E_INVALIDARG;
  mSortAscending[column] = ascending;
  return PerformSort(column);
}

// Switches the mirroring of selections off and on around a sort. Switching off removes both the
// subscription at the column and the entry in the handler map; switching on restores both through
// the map.
void LMultiColumnListBox::SetSelectionHandlers(bool registered) {
  for (size_t c = mColumns.size(); c-- > 0;) {
    const NotificationDistributorRCPtr d(mColumns[c].Get());
    if (registered) {
      mTableHandlers->RegisterForNotification(&LMultiColumnListBox::OnColumnSelectionChange, d,
                                              NID_SELECTION_CHANGE);
    } else {
      UnregisterForNotification(d, LNotification::GetNotificationID(NID_SELECTION_CHANGE));
      mTableHandlers->UnregisterForNotification(d.Get(), NID_SELECTION_CHANGE);
    }
  }
}

// Sorts whole rows by the text of one column. Texts, alternate flags and selection are recorded
// first, then the selection is cleared, the columns are reordered alike, and flags and selection
// are put back at the new places.
ZQRESULT LMultiColumnListBox::PerformSort(uint32_t column) {
  if (column >= mColumns.size()) return E_INVALIDARG;
  const ControlRCPtr keep(this);
  const uint32_t n = GetItemCount();
  // A column shorter than the first gets empty cells up to the row count, so that every cell
  // has a place to move to.
  for (const RCPtr<LListBox>& c : mColumns) {
    if (c->GetItemCount() < n) c->SetItemCount(int32_t(n));
  }
  struct Record {
    uint32_t row;
    WideString text;
    bool alternate;
  };
  std::vector<Record> records;
  records.reserve(n);
  for (uint32_t r = 0; r < n; ++r) {
    records.push_back({r, GetItemText(column, r), mColumns[0]->IsItemAlternate(r)});
  }
  std::vector<bool> selected(n, false);
  for (const uint32_t r : GetSelectedIndices()) selected[r] = true;
  // The selection handlers come back on every way out, an exception included.
  struct Resubscribe {
    LMultiColumnListBox* table;
    ~Resubscribe() {
      try {
        table->SetSelectionHandlers(true);
      } catch (...) {
      }
    }
  };
  SetSelectionHandlers(false);
  // Declared after the reference that keeps the table alive, so it is destroyed first and the
  // handlers come back while the table still exists.
  const Resubscribe guard{this};
  // The selection is held by index, and those indexes would point to other rows once the data
  // moves.
  for (size_t c = mColumns.size(); c-- > 0;) mColumns[c]->ClearSelection();
  const bool ascending = mSortAscending[column];
  // Rows with equal texts keep their order in both directions. For the texts b, a, b the old rows
  // come out as 1, 0, 2 ascending and 0, 2, 1 descending.
  std::stable_sort(records.begin(), records.end(), [ascending](const Record& a, const Record& b) {
    const int order = LListBox::CompareItemTexts(a.text, b.text);
    return ascending ? order < 0 : order > 0;
  });
  mSortAscending[column] = !ascending;
  std::vector<uint32_t> order(n);
  // Entry p names the old row that moves to place p, and the same list is given to all columns, so
  // the cells of a row stay together.
  for (uint32_t p = 0; p < n; ++p) order[p] = records[p].row;
  for (size_t c = mColumns.size(); c-- > 0;) mColumns[c]->ReorderItemData(order);
  // The selected rows are selected again at their new places in one pass per column, the
  // first of them current, and the table scrolls once to show it.
  std::vector<bool> selectedAt(n, false);
  int32_t current = -1;
  // Running upwards leaves the topmost selected place in current. If old rows 0 and 2 were
  // selected and the order is 1, 0, 2, places 1 and 2 are selected and current ends as 1.
  for (uint32_t p = n; p-- > 0;) {
    for (size_t c = mColumns.size(); c-- > 0;) {
      mColumns[c]->SetItemAlternate(p, records[p].alternate);
    }
    if (selected[records[p].row]) {
      selectedAt[p] = true;
      current = int32_t(p);
    }
  }
  for (size_t c = mColumns.size(); c-- > 0;) {
    mColumns[c]->AssignSelection(selectedAt, current, current);
  }
  // Scrolling the first column is enough, as OnFirstColumnScrolled takes the offset to the table
  // and the other columns. With nothing selected current is -1 and this call is skipped.
  if (current >= 0) mColumns[0]->EnsureItemVisible(uint32_t(current));
  mSortColumn = int32_t(column);
  return 0;
}

}  // namespace ZQ
