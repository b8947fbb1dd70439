/*
 * Keeps a list of item records and shows part of it through a small set of row controls. mTopItem
 * names the first item shown, and ShownBefore and ShownAt translate between item indexes and rows
 * while skipping hidden items, so scrolling refills the rows instead of moving them. Changes to
 * the records are followed by a refresh of the rows and by upkeep of the extent and the widest
 * item, which a bulk update puts off to its end. Selection lives in the records' values, with a
 * count and an anchor and end beside it; row notifications feed it.
 */
#include "zq/controls/ListBox.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "zq/control/ControlFactory.h"
#include "zq/control/FontText.h"
#include "zq/controls/DropDownControl.h"
#include "zq/controls/HandlerDispatch.h"
#include "zq/render/Renderer.h"

namespace ZQ {

namespace {

// The Shift forms of Up and Down differ from the plain ones by 0x02000000. OnKey compares whole
// codes, so a combination that is not listed here counts as not handled.
constexpr uint32_t kKeyUp = 0x20260000, kKeyShiftUp = 0x22260000, kKeyDown = 0x20280000,
                   kKeyShiftDown = 0x22280000, kKeyLeft = 0x20250000, kKeyRight = 0x20270000,
                   kKeyPageUp = 0x20210000, kKeyPageDown = 0x20220000, kKeyHome = 0x20240000,
                   kKeyEnd = 0x20230000, kKeyEnter = 0x200D0000;
constexpr uint32_t kCtrl = 1, kShift = 8;

int32_t RoundToInt(double v) { return int32_t(LimitCoordinate(RoundHalfAway(v))); }

// Folds the 26 ASCII capitals and nothing else: accented letters that differ in case stay
// different.
char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c; }

// The number after "ITEM." when it is all decimal digits and within the cap; -1 otherwise.
int32_t ItemNumber(std::u16string_view id) {
  // "ITEM.007" gives 7, while "ITEM." and "ITEM.7a" give -1. The cap is tested after each digit,
  // so a long run of digits stops early and cannot overflow n.
  constexpr std::u16string_view kPrefix = u"ITEM.";
  if (id.substr(0, kPrefix.size()) != kPrefix) return -1;
  const std::u16string_view digits = id.substr(kPrefix.size());
  if (digits.empty()) return -1;
  int64_t n = 0;
  for (const char16_t c : digits) {
    if (c < u'0' || c > u'9') return -1;
    n = n * 10 + (c - u'0');
    if (n > LListBox::kMaxStringTableItem) return -1;
  }
  return int32_t(n);
}

// Gives the control an absolute width whose client part (of its current look) is
// `clientWidth`: the width less the look's client width is its frame.
void SetControlClientSize(LControl& control, double clientWidth) {
  LLayoutDescriptor::PositionRule position;
  LLayoutDescriptor::SizeRule size;
  bool docked = false;
  if (Failed(control.GetLayoutPlacement(0, position, size, &docked))) return;
  // A control 120 wide with a client part of 110 has a frame of 10, so a clientWidth of 200 makes
  // it 210 wide.
  const double frame = control.GetBounds().width - control.GetClientRect().width;
  size = LLayoutDescriptor::SizeRule{2, WideString(), 0.0f, RoundHalfAway(clientWidth + frame)};
  control.SetLayoutPlacement(0, position, size, docked);
}

}  // namespace

LListBox::LListBox(const ControlRCPtr& parent, const WideString& name)
    : LScrollView(parent, name) {}

LListBox::~LListBox() {
  if (mListHandlers) mListHandlers->ClearOwner();
}

// The list's own map comes first; what it does not take goes on to the scroll view, which has
// handlers of its own to serve.
NHRESULT LListBox::OnNotification(const NotificationDistributorRCPtr& distributor,
                                  const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(mListHandlers, IsCreated(), distributor, notification, result)) {
    return result;
  }
  return LScrollView::OnNotification(distributor, notification);
}

ZQRESULT LListBox::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                         NotificationID id) {
  // The entry goes with the distributor, so the map does not keep a key for a row that has gone.
  if (mListHandlers) mListHandlers->Erase(distributor.Get(), id);
  return LScrollView::OnDistributorDetached(distributor, id);
}

ZQRESULT LListBox::Initialize() {
  const ZQRESULT result = LScrollView::Initialize();
  if (Failed(result)) return result;
  // Made before any row exists, because SubscribeRow registers through it.
  mListHandlers = std::make_unique<LControlHandlerMap<LListBox>>(this);
  SetAutoClientExtent(0, 0, 0);
  const RCPtr<LListBoxItem> templ =
      RCPtr<LListBoxItem>::Downcast(GetChild(WideString(u"templateItem")));
  // With a template the rows are clones, made as needed; without one the skin's own item1, item2
  // and so on are the rows. The template must be measured before it is closed, and SetStepped
  // needs the height that the measuring finds.
  if (!templ.IsNull()) {
    mTemplateDescriptor = templ->GetControlDescriptor();
    mRowsEditable = templ->HasEditor();
    MeasureRowTemplate(templ);
    templ->Close();
    SetStepped(1, true, mItemHeight);
    UpdateScrollbars();
    LoadItemsFromStringTable(GetStringTable());
    CreateRowsToFill();
    return result;
  }
  // Fixed rows: each shows its label as an item.
  const std::vector<RCPtr<LListBoxItem>> fixed = FindFixedRows();
  for (size_t k = 0; k < fixed.size(); ++k) {
    const RCPtr<LListBoxItem>& row = fixed[k];
    const int32_t n = int32_t(k) + 1;
    // The first fixed row stands for them all: its height and margin are used for every row.
    if (n == 1) MeasureRowTemplate(row);
    // The label is read before RefreshRowsFrom writes items into the rows, since it is the source
    // of the item's text.
    const WideString label = row->GetLabelText();
    mRows.push_back(row);
    InsertItemRecord(uint32_t(n - 1));
    GetItemRecord(uint32_t(n - 1)).data = CreateStringItem(label);
    mWidthsKept = false;  // measured at the first search for the widest
    SubscribeRow(row);
  }
  if (!mRows.empty()) {
    RefreshRowsFrom(0);
    if (mHoverSelect) FitHeightToItems(GetItemsHeight());
    UpdateClientExtent();
    if (mSorted) SortAllItems();
  }
  return result;
}

// The search ends at the first gap: with item1, item2 and item4 there are two rows.
std::vector<RCPtr<LListBoxItem>> LListBox::FindFixedRows() const {
  std::vector<RCPtr<LListBoxItem>> rows;
  for (int32_t n = 1;; ++n) {
    const RCPtr<LListBoxItem> row = RCPtr<LListBoxItem>::Downcast(
        GetChild(WideString(u"item") + WideString::Format(u"%d", n)));
    if (row.IsNull()) break;
    rows.push_back(row);
  }
  return rows;
}

// A new skin on a living list. The template is cleared so that AddChild can set the new one during
// the base call, and its being null afterwards tells that the new skin has fixed rows.
// mApplyingDescriptor holds back CreateRowsToFill meanwhile, as rows cloned halfway would belong
// to the wrong skin. `old` keeps the former rows alive until the end, and the item records are
// untouched throughout.
ZQRESULT LListBox::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) {
  if (!IsCreated()) return LScrollView::ApplyDescriptor(descriptor);
  const ControlRCPtr keep(this);
  mApplyingDescriptor = true;
  mTemplateDescriptor = nullptr;
  // The cloned rows are no part of any skin: the base lets them go.
  const std::vector<RCPtr<LListBoxItem>> old = std::move(mRows);
  mRows.clear();
  const ZQRESULT result = LScrollView::ApplyDescriptor(descriptor);
  mApplyingDescriptor = false;
  if (mTemplateDescriptor.IsNull()) {
    // Fixed rows are kept controls (same names in the new skin), still subscribed.
    mRows = FindFixedRows();
  } else {
    SetStepped(1, true, mItemHeight);
    CreateRowsToFill();
  }
  RefreshRowsFrom(uint32_t(mTopItem));
  UpdateClientExtent();
  UpdateMaxItemWidth();
  return result;
}

// The template never becomes a lasting child: a row is made from it to be measured and is closed
// at once. The descriptor is kept even when no row could be made, and 0 is returned all the same.
ZQRESULT LListBox::AddChild(const ControlRCPtr& child, const RCPtr<LControlDescriptor>& descriptor) {
  if (child.IsNull() && !descriptor.IsNull() &&
      descriptor->GetControlName() == WideString(u"templateItem")) {
    mTemplateDescriptor = descriptor;
    LControlApplication* app = GetControlApplication();
    LControlFactory* factory = app != nullptr ? app->GetControlFactory() : nullptr;
    const ControlRCPtr made =
        factory != nullptr ? factory->CreateControl(descriptor, ControlRCPtr(this)) : ControlRCPtr();
    const RCPtr<LListBoxItem> row = RCPtr<LListBoxItem>::Downcast(made);
    if (!row.IsNull()) {
      mRowsEditable = row->HasEditor();
      MeasureRowTemplate(row);
    }
    if (!made.IsNull()) made->Close();
    return 0;
  }
  return LScrollView::AddChild(child, descriptor);
}

// Needs mListHandlers. Each new row must pass through here, as this is also where it learns the
// list's hover mode and drag threshold; later changes of the hover mode reach it through
// SetHoverSelect.
void LListBox::SubscribeRow(const RCPtr<LListBoxItem>& row) {
  const NotificationDistributorRCPtr d(row.Get());
  if (row->HasEditor()) {
    mListHandlers->RegisterForNotification(&LListBox::OnItemEditedNotification, d, NID_ITEM_EDITED);
  }
  mListHandlers->RegisterForNotification(&LListBox::OnItemMouseDownNotification, d, NID_MOUSE_DOWN);
  mListHandlers->RegisterForNotification(&LListBox::OnItemMouseUpNotification, d, NID_MOUSE_UP);
  mListHandlers->RegisterForNotification(&LListBox::OnItemLeftDragNotification, d,
                                         NID_LEFT_DRAG_CONDITION_CHANGE);
  mListHandlers->RegisterForNotification(&LListBox::OnItemHoverNotification, d,
                                         NID_HOVER_CONDITION_CHANGE);
  row->SetHoverSelect(mHoverSelect);
  row->SetDragThreshold(mRowDragThreshold);
}

// Finds the text margin and row height and then puts the list's own width back. Along the way the
// list is squeezed, so its width limits and width rule are saved or restored around the measuring.
// `keep` holds the list alive through the layout changes.
ZQRESULT LListBox::MeasureRowTemplate(const RCPtr<LListBoxItem>& row) {
  if (row.IsNull()) return E_INVALIDARG;
  const ControlRCPtr keep(this);
  mTemplateExpands = row->GetTextOverflow(0) == 1;
  // The row is measured in a list as narrow as its frame and bars allow, so that a row whose
  // width follows the list reports the width it needs besides its text.
  const double startWidth = GetBounds().width;
  LLayoutDescriptor::SizeLimitRule minimum, maximum;
  const bool limits = Succeeded(GetLayoutSizeLimits(0, minimum, maximum));
  if (limits) {
    // The minimum is lifted for the moment, or it would stop the list from shrinking for the
    // measurement.
    LLayoutDescriptor::SizeLimitRule none = minimum;
    none.relative = false;
    none.absolute = 0.0;
    SetLayoutSizeLimits(0, none, maximum);
  }
  SetControlClientSize(*this, std::trunc(GetBounds().width - GetClientSize().width));
  int32_t margin = 0, height = 14;
  LListBoxItem::GetRowMetrics(*row, margin, height);
  mTextMargin = margin;
  mItemHeight = height;
  if (limits) {
    // A list that grows with its items never becomes narrower than it was made.
    if (mTemplateExpands && !minimum.relative && minimum.absolute == 0) {
      // Only a list without a minimum of its own gets one: a list 150 wide at the start keeps 150
      // even if its items need 90.
      minimum.absolute = startWidth;
    }
    SetLayoutSizeLimits(0, minimum, maximum);
  }
  // The width rule comes back from the list's own descriptor.
  const RCPtr<LControlDescriptor>& own = GetControlDescriptor();
  LLayoutDescriptor::PositionRule position;
  LLayoutDescriptor::SizeRule size;
  bool docked = false;
  if (!own.IsNull() && !own->GetLayoutDescriptor().IsNull() &&
      Succeeded(GetLayoutPlacement(0, position, size, &docked))) {
    // The descriptor holds unscaled sizes, hence the factor.
    size = own->GetLayoutDescriptor()->sizeX;
    size.absolute *= GetScaleFactor();
    SetLayoutPlacement(0, position, size, docked);
  }
  // An empty list is still given the height of one row.
  if (mHoverSelect) FitHeightToItems(int32_t(std::max<uint32_t>(GetItemCount(), 1)) * mItemHeight);
  // From here on CreateRowsToFill may work; before it there is no row height to go by.
  mRowsMeasured = true;
  return 0;
}

void LListBox::FitWidthToItems() {
  // The list follows its widest item only when the row's text overflow mode asks for it. With a
  // bar thickness of 17 and a widest item of 150 the client part becomes 167.
  if (!mTemplateExpands) return;
  SetControlClientSize(*this, std::trunc(GetScrollbarThickness().x) + mMaxItemWidth);
}

void LListBox::OnScrollbarVisibilityChanged(bool vertical) {
  if (vertical) FitWidthToItems();
}

// ---- rows ----

RCPtr<LListBoxItem> LListBox::GetItemControl(uint32_t row) const {
  return row < mRows.size() ? mRows[row] : RCPtr<LListBoxItem>();
}

// Appends one row below those there are. The clone gets a layout of its own, so the template's
// stays as it was for the next row. With a height of 18 the third row is "ItemControl3" at y 36.
// E_FAIL without a factory or template, or when the clone is no list box item.
ZQRESULT LListBox::CreateItemControl() {
  LControlApplication* app = GetControlApplication();
  LControlFactory* factory = app != nullptr ? app->GetControlFactory() : nullptr;
  if (factory == nullptr || mTemplateDescriptor.IsNull()) return E_FAIL;
  const uint32_t position = uint32_t(mRows.size());
  RCPtr<LLayoutDescriptor> layout = mTemplateDescriptor->GetLayoutDescriptor().IsNull()
                                        ? RCPtr<LLayoutDescriptor>(new LLayoutDescriptor())
                                        : mTemplateDescriptor->GetLayoutDescriptor()->Clone();
  // Docked rows keep their place in the visible area; scrolling changes what they show.
  // Rows are one item height apart, row 0 at the top of the client area.
  layout->dockedY = true;
  layout->positionY = LLayoutDescriptor::PositionRule{0.0f, 1, WideString(), 0.0f,
                                                      double(position) * mItemHeight};
  const WideString name = WideString::Format(u"ItemControl%d", int32_t(position + 1));
  const RCPtr<LControlDescriptor> clone =
      factory->CloneControlDescriptor(mTemplateDescriptor, layout, name);
  const RCPtr<LListBoxItem> row =
      RCPtr<LListBoxItem>::Downcast(factory->CreateControl(clone, ControlRCPtr(this)));
  if (row.IsNull()) return E_FAIL;
  mRowsEditable = row->HasEditor();
  row->SetUseParentToolTip(true);  // a row's tooltip is the list's unless its text is clipped
  // Subscribed and put into mRows before it is filled and announced, so that a listener of
  // NID_ITEM_CONTROL_CREATED finds the list already knowing the row.
  SubscribeRow(row);
  mRows.push_back(row);
  int32_t unused = -1;
  UpdateItemControl(uint32_t(mTopItem) + position, unused);
  // A row past the last shown item gets an empty record instead of the clone's own text.
  if (!IsShownAt(position)) row->SetItem(LListItemRecord(), true);
  DistributeOwnNotification(NID_ITEM_CONTROL_CREATED, ConstRCPtr<LRefCountedObject>(row.Get()));
  return 0;
}

// Adds rows until the visible height is covered, a partly visible one included: 100 pixels at 18 a
// row need 6. It never takes rows away. mCreatingRows stops the recursion when a new row's bounds
// come back through OnChildBoundsChanged.
void LListBox::CreateRowsToFill() {
  if (mCreatingRows || mApplyingDescriptor || !mRowsMeasured || mTemplateDescriptor.IsNull() ||
      mItemHeight <= 0) {
    return;
  }
  mCreatingRows = true;
  const double visible = GetClientSize().height;
  // The cap is applied while the number is still a double, before the conversion to size_t. A
  // failed creation ends the loop, which could otherwise run for ever.
  const size_t needed =
      visible > 0 ? size_t(std::min(std::ceil(visible / mItemHeight), double(kMaxRows))) : 0;
  while (mRows.size() < needed) {
    if (Failed(CreateItemControl())) break;
  }
  mCreatingRows = false;
}

// How many items before `index` are not hidden. With items 1 and 2 hidden, ShownBefore(3) is 1.
// The scan is linear, but with nothing hidden the index is its own answer.
uint32_t LListBox::ShownBefore(uint32_t index) {
  const uint32_t count = GetItemCount();
  if (index > count) index = count;
  if (mHiddenCount == 0) return index;
  uint32_t shown = 0;
  for (uint32_t i = 0; i < index; ++i) {
    if (!GetItemRecord(i).hidden) ++shown;
  }
  return shown;
}

// The inverse of ShownBefore: with items 1 and 2 hidden, ShownAt(1) is 3. t counts down at shown
// items only, as the test for hidden comes first. The item count is returned when there is no such
// item.
uint32_t LListBox::ShownAt(uint32_t t) {
  const uint32_t count = GetItemCount();
  if (mHiddenCount == 0) return std::min(t, count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!GetItemRecord(i).hidden && t-- == 0) return i;
  }
  return count;
}

bool LListBox::IsShownAt(uint32_t rowPosition) {
  const uint32_t top = ShownBefore(uint32_t(mTopItem));
  return top + rowPosition < GetShownCount();
}

// -1 for an item above the top, hidden, or below the last row. An item in a row can still be
// partly out of sight, since the last row may be cut off.
int32_t LListBox::GetRowOfItem(uint32_t index) {
  if (index < uint32_t(mTopItem) || index >= GetItemCount() || GetItemRecord(index).hidden) {
    return -1;
  }
  const uint32_t r = ShownBefore(index) - ShownBefore(uint32_t(mTopItem));
  return r < mRows.size() ? int32_t(r) : -1;
}

// The way back from a row to its item, for the notifications that arrive from rows. -1 for a
// control that is no row and for a row with no item in it.
int32_t LListBox::GetItemIndexOfRowControl(const LControl* row) {
  int32_t r = -1;
  for (size_t i = mRows.size(); i-- > 0;) {
    if (mRows[i].Get() == row) {
      r = int32_t(i);
      break;
    }
  }
  if (r < 0 || uint32_t(mTopItem) >= GetItemCount()) return -1;
  const uint32_t index = ShownAt(ShownBefore(uint32_t(mTopItem)) + uint32_t(r));
  return index < GetItemCount() ? int32_t(index) : -1;
}

RectD LListBox::GetItemBounds(uint32_t index) {
  const int32_t r = GetRowOfItem(index);
  return r < 0 ? RectD{} : mRows[size_t(r)]->GetBounds();
}

int32_t LListBox::HitTestItem(PointD point) {
  const RectD client = GetClientRect();
  if (point.x < client.x || point.y < client.y || point.x >= client.x + client.width ||
      point.y >= client.y + client.height) {
    return -1;
  }
  const PointD offset = GetScrollOffset();
  // Row bounds include the scroll offset, so it is added to the point; ToListCoordinates takes it
  // off again for the other direction. The right and bottom edges belong to the next row.
  const PointD p{point.x - client.x + offset.x, point.y - client.y + offset.y};
  for (size_t r = mRows.size(); r-- > 0;) {
    const RectD& b = mRows[r]->GetBounds();
    if (p.x >= b.x && p.y >= b.y && p.x < b.x + b.width && p.y < b.y + b.height) {
      return GetItemIndexOfRowControl(mRows[r].Get());
    }
  }
  return -1;
}

// Whole rows only: 100 pixels at 18 a row give 5, where CreateRowsToFill makes 6.
int32_t LListBox::GetFullyVisibleRowCount() const {
  if (mItemHeight <= 0) return 0;
  const double visible = GetClientSize().height;
  const int32_t full = visible > 0 ? int32_t(visible / mItemHeight) : 0;
  return std::min(full, int32_t(mRows.size()));
}

int32_t LListBox::GetRowBottom(uint32_t row) const {
  if (row >= mRows.size()) return 0;
  const RectD& b = mRows[row]->GetBounds();
  return RoundToInt(b.y + b.height);
}

// The height for showing whole rows in a room given without the frame. With room 100, rows of 18
// and a frame of 4 it is 4 + 5 * 18 = 94, provided the list shows at least 5 full rows now.
int32_t LListBox::GetHeightForRoom(int32_t room) const {
  const int32_t frame = RoundToInt(GetBounds().height - GetClientRect().height);
  if (mItemHeight <= 0) return frame;
  const int32_t fit = room > 0 ? room / mItemHeight : 0;
  return frame + mItemHeight * std::min(GetFullyVisibleRowCount(), fit);
}

// 0 when a row was updated, 1 when the item has none. `row` is set in both cases, to -1 without
// one. A row whose index lies past the items is disabled, so it takes no hover selection.
ZQRESULT LListBox::UpdateItemControl(uint32_t index, int32_t& row) {
  row = -1;
  if (index < uint32_t(mTopItem) || IsHidden(index)) return 1;
  const uint32_t r = ShownBefore(index) - ShownBefore(uint32_t(mTopItem));
  if (r >= mRows.size()) return 1;
  row = int32_t(r);
  const RCPtr<LListBoxItem> control = mRows[r];
  const bool isItem = index < GetItemCount();
  if (isItem) control->SetItem(GetItemRecord(index), !mFillingHidden);
  control->SetEnabled(isItem);
  return 0;
}

ZQRESULT LListBox::RefreshRowsFrom(uint32_t index) {
  if (mRows.empty()) return 1;
  const uint32_t count = GetItemCount();
  int32_t last = -1;
  if (uint32_t(mTopItem) < count) {
    // The last row that has an item: with 8 shown items from the top down and 6 rows it is limited
    // to 5; with 3 it is 2, and rows 3 to 5 are emptied below.
    last = int32_t(GetShownCount() - ShownBefore(uint32_t(mTopItem))) - 1;
  }
  last = std::min(last, int32_t(mRows.size()) - 1);
  for (size_t r = size_t(last + 1); r < mRows.size(); ++r) {
    mRows[r]->SetItem(LListItemRecord(), true);
  }
  ZQRESULT result = 1;
  if (last >= 0) {
    // The walk goes by item index up to the item in the last filled row. Hidden items in between
    // answer 1 and are passed over; only a failure ends the walk.
    const int32_t c = GetItemIndexOfRowControl(mRows[size_t(last)].Get());
    // Items before the top have no row: the walk starts at the top.
    for (uint32_t i = std::max(index, uint32_t(mTopItem)); c >= 0 && i <= uint32_t(c); ++i) {
      int32_t unused = -1;
      result = UpdateItemControl(i, unused);
      if (Failed(result)) break;
    }
  }
  return result;
}

void LListBox::RefreshItem(uint32_t index) {
  int32_t unused = -1;
  if (GetRowOfItem(index) >= 0) UpdateItemControl(index, unused);
  if (mHoverSelect) {
    UpdateClientExtent();
    FitHeightToItems(GetItemsHeight());
  }
}

// A taller list needs more rows first. Bringing the top item into view again then pulls the list
// back when its last page has moved up, so no empty room stays below the last item.
void LListBox::EndBoundsChange() {
  LScrollView::EndBoundsChange();
  CreateRowsToFill();
  if (uint32_t(mTopItem) < GetItemCount()) EnsureItemVisible(uint32_t(mTopItem));
}

bool LListBox::OnChildBoundsChanged(const ControlRCPtr& child) {
  const bool result = LScrollView::OnChildBoundsChanged(child);
  CreateRowsToFill();
  return result;
}

void LListBox::OnChildRemoved(const ControlRCPtr& child, int32_t index) {
  // Taken out of mRows before the base runs, so nothing called from there meets a row that is
  // leaving.
  for (auto it = mRows.begin(); it != mRows.end(); ++it) {
    if (it->Get() == child.Get()) {
      mRows.erase(it);
      break;
    }
  }
  LScrollView::OnChildRemoved(child, index);
}

// Offset 40 at 18 a row gives 2, the third shown item. Offsets below 0 or past the end stop at the
// first or last shown item, and an empty or wholly hidden list gives 0.
uint32_t LListBox::TopItemAtOffset(double y) {
  const uint32_t shown = GetShownCount();
  if (shown == 0) return 0;
  const double t = mItemHeight > 0 ? std::floor(y / mItemHeight) : 0.0;
  return ShownAt(t <= 0 ? 0u : uint32_t(std::min<double>(t, shown - 1)));
}

void LListBox::CommitPendingEdits() {
  if (!mRowsEditable) return;
  const ControlRCPtr keep(this);
  // A copy, because each commit can reach OnItemEditedNotification and outside listeners, and
  // those may change mRows. `keep` guards the list itself for the same reason.
  const std::vector<RCPtr<LListBoxItem>> rows = mRows;
  for (const RCPtr<LListBoxItem>& row : rows) row->CommitPendingEdit();
}

// Brings mTopItem in line with an offset that did not change, for which OnScrollOffsetChanged has
// nothing to do. Pending edits are committed before the top moves, while the row still maps to the
// item being edited.
void LListBox::SyncTopItemToOffset() {
  const uint32_t top = TopItemAtOffset(GetScrollOffset().y);
  if (int32_t(top) == mTopItem) return;
  CommitPendingEdits();
  mTopItem = int32_t(top);
  RefreshRowsFrom(top);
}

void LListBox::OnScrollOffsetChanged(const PointD& oldOffset, const PointD& newOffset) {
  // Sideways scrolling leaves the rows' items alone. A vertical scroll within the same top item
  // does so as well.
  if (newOffset.y != oldOffset.y) {
    if (GetShownCount() == 0) {
      mTopItem = 0;
    } else {
      const uint32_t top = TopItemAtOffset(newOffset.y);
      if (int32_t(top) != mTopItem) {
        // Text typed into a row's editor belongs to the item the row shows until now.
        CommitPendingEdits();
        mTopItem = int32_t(top);
        RefreshRowsFrom(top);
        // The hovered row now shows another item: its hover state starts again.
        const RCPtr<LControlRootWindow>& window = GetRootWindow();
        const RCPtr<LControl> hover = window.IsNull() ? RCPtr<LControl>()
                                                      : window->GetControlUnderMouse();
        for (const RCPtr<LListBoxItem>& row : mRows) {
          if (row.Get() == hover.Get()) {
            row->SetVisible(false);
            row->SetVisible(true);
            break;
          }
        }
      }
    }
  }
  LScrollView::OnScrollOffsetChanged(oldOffset, newOffset);
}

// Scrolls as little as needed to show the item in full. For a hidden item the nearest shown one
// above it stands in, else the nearest below. 0 when it is in view afterwards, 1 when there is
// nothing to scroll to, E_INVALIDARG for an index past the items.
ZQRESULT LListBox::EnsureItemVisible(uint32_t index) {
  const uint32_t count = GetItemCount();
  if (index >= count) return E_INVALIDARG;
  if (GetItemRecord(index).hidden) {
    uint32_t found = count;
    for (uint32_t i = index; i-- > 0;) {
      if (!GetItemRecord(i).hidden) {
        found = i;
        break;
      }
    }
    if (found == count) {
      for (uint32_t i = index + 1; i < count; ++i) {
        if (!GetItemRecord(i).hidden) {
          found = i;
          break;
        }
      }
    }
    if (found == count) return 1;
    index = found;
  }
  if (mRows.empty()) return 1;
  // At least 1, so that a list lower than one row can still compute a page.
  const uint32_t v = uint32_t(std::max(1, GetFullyVisibleRowCount()));
  const uint32_t shown = GetShownCount();
  const uint32_t item = ShownBefore(index);
  const uint32_t top = ShownBefore(uint32_t(mTopItem));
  const uint32_t lastPage = shown > v ? shown - v : 0;
  // Being in view is not enough: the top must also lie no further down than the last page, or room
  // would stay empty at the bottom.
  if (item >= top && item <= top + v - 1 && lastPage >= top) return 0;
  uint32_t newTop;
  // With 50 shown items and 10 to a page the last page starts at 40. Item 45 gives top 40; item 5
  // seen from top 20 gives 5, at the top edge; item 25 seen from top 0 gives 16, at the bottom
  // edge.
  if (lastPage < item) {
    newTop = lastPage;
  } else if (item < top) {
    newTop = item;
  } else {
    newTop = item >= v - 1 ? item - (v - 1) : 0;
  }
  if (newTop != top || uint32_t(mTopItem) >= count) {
    // While the rows change under a resting pointer, hovering must not select. The old flag is put
    // back instead of false, so nested calls keep their state.
    const bool hover = mSuspendHoverSelect;
    mSuspendHoverSelect = true;
    const double before = GetScrollOffset().y;
    SetScrollOffset(PointD{GetScrollOffset().x, double(newTop) * mItemHeight});
    // An offset that was there already does not reach OnScrollOffsetChanged.
    if (GetScrollOffset().y == before) SyncTopItemToOffset();
    mSuspendHoverSelect = hover;
  }
  return 0;
}

// ---- widths and extent ----

int32_t LListBox::MeasureItemWidth(uint32_t index) {
  // The text's width plus the margin, rounded: 80.3 and 6 give 86. Without text, font or renderer
  // just the margin remains. The first row's font is used for every item, and without rows the
  // width is 0.
  if (index >= GetItemCount() || mRows.empty()) return 0;
  const WideString text = ItemText(GetItemRecord(index).data.Get());
  double width = 0.0;
  LMeasurementRenderer* renderer = GetMeasurementRenderer();
  const RCPtr<LFont>& font = mRows.front()->GetFont();
  if (renderer != nullptr && !font.IsNull() && !text.IsEmpty()) {
    RectT<float> box;
    renderer->MeasureText(box, text, *font, 0, uint32_t(text.GetLength()));
    width = box.width;
  }
  return int32_t(width + mTextMargin + 0.5);
}

void LListBox::SetMaxItemWidth(int32_t width) {
  // Does nothing during a bulk update, so whoever ends one must call UpdateMaxItemWidth
  // afterwards.
  if (mBulkUpdate || width == mMaxItemWidth) return;
  mMaxItemWidth = width;
  UpdateClientExtent();
  FitWidthToItems();
}

// Measures everything anew. FindMaxItemWidthAgain is the cheaper way while the kept widths still
// hold.
void LListBox::UpdateMaxItemWidth() {
  if (mBulkUpdate) return;
  MeasureAllItemWidths();
  SetMaxItemWidth(mWidthCounts.empty() ? 0 : mWidthCounts.rbegin()->first);
}

// What MeasureItemWidth's answer depends on besides the text. MeasureAllItemWidths stores it
// beside the widths it was taken with.
LListBox::WidthBasis LListBox::CurrentWidthBasis() const {
  WidthBasis basis;
  basis.renderer = GetMeasurementRenderer();
  basis.margin = mTextMargin;
  basis.rows = !mRows.empty();
  if (basis.rows) basis.font = mRows.front()->GetFont();
  return basis;
}

// A negative width marks a record that was not measured yet.
int32_t LListBox::KeptItemWidth(uint32_t index) {
  const int32_t kept = GetItemRecord(index).width;
  return kept >= 0 && AreWidthsKept() ? kept : MeasureItemWidth(index);
}

// Moves the item from one width count to another. With widths 50, 80 and 80 the counts are one 50
// and two 80s; when one 80 becomes 60, an 80 is left and the widest is known without measuring the
// rest.
int32_t LListBox::RemeasureItemWidth(uint32_t index) {
  const int32_t width = MeasureItemWidth(index);
  LListItemRecord& record = GetItemRecord(index);
  ForgetItemWidth(record);
  record.width = width;
  ++mWidthCounts[width];
  return width;
}

void LListBox::ForgetItemWidth(const LListItemRecord& record) {
  if (record.width < 0) return;
  const auto found = mWidthCounts.find(record.width);
  if (found == mWidthCounts.end()) return;
  // A count of 0 is erased, since the last key in the map is read as the widest item.
  if (--found->second == 0) mWidthCounts.erase(found);
}

void LListBox::MeasureAllItemWidths() {
  mWidthCounts.clear();
  for (uint32_t i = 0; i < GetItemCount(); ++i) {
    LListItemRecord& record = GetItemRecord(i);
    record.width = MeasureItemWidth(i);
    ++mWidthCounts[record.width];
  }
  mWidthBasis = CurrentWidthBasis();
  mWidthsKept = true;
}

void LListBox::FindMaxItemWidthAgain() {
  if (mBulkUpdate) return;
  if (!AreWidthsKept()) {
    UpdateMaxItemWidth();
    return;
  }
  // The counts are ordered by width, so the last key is the widest; no item is measured here.
  SetMaxItemWidth(mWidthCounts.empty() ? 0 : mWidthCounts.rbegin()->first);
}

void LListBox::UpdateClientExtent() {
  if (mBulkUpdate) return;
  // Rows of a fixed width can be wider than the view, so the widest item sets the extent to scroll
  // over. Rows that follow the list's width get an extent of 0 on that axis.
  bool absoluteWidth = mTemplateDescriptor.IsNull();
  if (!absoluteWidth && !mTemplateDescriptor->GetLayoutDescriptor().IsNull()) {
    absoluteWidth = mTemplateDescriptor->GetLayoutDescriptor()->sizeX.referenceKind == 2;
  }
  SetClientExtent(absoluteWidth ? double(mMaxItemWidth) : 0.0, double(GetItemsHeight()));
}

void LListBox::FitHeightToItems(int32_t contentHeight) {
  if (mBulkUpdate) return;
  const ControlRCPtr root = GetRootControl();
  const double rootHeight = root.IsNull() ? 0.0 : root->GetBounds().height;
  // No higher than the root control, yet at least one row. 40 items of 18 make 720; under a root
  // of 600 and with a frame of 4 the list becomes 604.
  const double limit = std::max(rootHeight, double(mItemHeight));
  const double frame = GetBounds().height - GetClientRect().height;
  LLayoutDescriptor::PositionRule position;
  LLayoutDescriptor::SizeRule size;
  bool docked = false;
  if (Failed(GetLayoutPlacement(1, position, size, &docked))) return;
  size = LLayoutDescriptor::SizeRule{2, WideString(), 0.0f,
                                     RoundHalfAway(std::min(double(contentHeight), limit) + frame)};
  SetLayoutPlacement(1, position, size, docked);
}

ZQRESULT LListBox::FitToWholeRows() {
  if (mItemHeight <= 0) return 1;
  const double frame = GetBounds().height - GetClientRect().height;
  const double row = mItemHeight;
  // The frame and as many whole rows as the height's client part holds, one at least.
  const auto whole = [&](double height) {
    // With a frame of 4 and rows of 18, a height of 100 holds 5.33 rows and becomes 94; a height
    // of 10 becomes 22, the one row that is always left.
    return frame + row * std::max(1.0, std::floor((height - frame) / row));
  };
  LLayoutDescriptor::SizeLimitRule minimum, maximum;
  if (Succeeded(GetLayoutSizeLimits(1, minimum, maximum))) {
    // Only absolute limits above the frame are rounded; a limit of 0 must stay 0 and not turn into
    // one row.
    if (!minimum.relative && minimum.absolute > frame) minimum.absolute = whole(minimum.absolute);
    if (!maximum.relative && maximum.absolute > frame) maximum.absolute = whole(maximum.absolute);
    if (minimum.absolute > 0 || maximum.absolute > 0) SetLayoutSizeLimits(1, minimum, maximum);
  }
  LLayoutDescriptor::PositionRule position;
  LLayoutDescriptor::SizeRule size;
  bool docked = false;
  if (Failed(GetLayoutPlacement(1, position, size, &docked))) return E_FAIL;
  // A height that follows something else is left alone, because it is not ours to round; the
  // limits above may have changed even then.
  if (size.referenceKind == 2 && size.absolute > 0) {
    size.absolute = whole(size.absolute);
    SetLayoutPlacement(1, position, size, docked);
  }
  return 0;
}

ZQRESULT LListBox::OnDPIChanged(float oldScale, float newScale) {
  if (oldScale > 0) {
    // Rounded up, so text that fitted before is not cut: 18 going from scale 1 to 1.25 is 22.5 and
    // becomes 23. Both numbers are updated before SetScale, whose layout work can come back to
    // them.
    mItemHeight = int32_t(std::ceil(mItemHeight * double(newScale) / oldScale));
    mTextMargin = int32_t(std::ceil(mTextMargin * double(newScale) / oldScale));
  }
  return SetScale(oldScale, newScale, GetZoomFactor());
}

void LListBox::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
  LScrollView::OnConditionsChanged(conditions);
  if (conditions.IsNull()) return;
  if (((conditions->mOldConditions ^ conditions->mNewConditions) & (kEnabled | kHasFocus)) == 0) {
    return;
  }
  // Look 1 is for a disabled list, 2 for a focused one and 0 for the rest. A skin with fewer looks
  // falls back to 0.
  uint32_t look = !IsEnabled(true) ? 1 : (HasFocus() ? 2 : 0);
  if (look >= GetLookCount()) look = 0;
  if (GetLookCount() > 0) SetLook(look);
}

// ---- items ----

void LListBox::InsertItemRecord(uint32_t index) {
  mItems.insert(mItems.begin() + std::min<size_t>(index, mItems.size()), LListItemRecord());
}

void LListBox::RemoveItemRecord(uint32_t index) {
  if (index < mItems.size()) mItems.erase(mItems.begin() + index);
}

void LListBox::SwapItems(uint32_t i, uint32_t j) { std::swap(mItems[i], mItems[j]); }

// Returns the index where the item ended up, which in a sorted list can differ from the one asked
// for. An index past the end appends.
int32_t LListBox::InsertItem(uint32_t index, const RCPtr<LTaggableObject>& data) {
  index = std::min(index, GetItemCount());
  InsertItemRecord(index);
  GetItemRecord(index).data = data;
  CreateRowsToFill();
  RefreshRowsFrom(index);
  UpdateClientExtent();
  if (!mBulkUpdate) {
    const int32_t width = RemeasureItemWidth(index);
    // A new item can only widen the list, so one comparison does in place of a search.
    if (width > mMaxItemWidth) SetMaxItemWidth(width);
  } else {
    mWidthsKept = false;
  }
  if (mHoverSelect) FitHeightToItems(GetItemsHeight());
  if (mSorted) {
    SortAllItems();
    // After the sort the item is found by its data object, from the end. If the same object is in
    // the list more than once, the last place is the one returned.
    for (uint32_t i = GetItemCount(); i-- > 0;) {
      if (GetItemRecord(i).data.Get() == data.Get()) return int32_t(i);
    }
  }
  return int32_t(index);
}

ZQRESULT LListBox::SetItemAt(uint32_t index, const RCPtr<LTaggableObject>& data) {
  if (index >= GetItemCount()) return 0;
  // Read before the data is replaced, because a width that is not kept has to be measured from the
  // old text.
  const int32_t oldWidth = mBulkUpdate ? 0 : KeptItemWidth(index);
  GetItemRecord(index).data = data;
  int32_t unused = -1;
  if (GetRowOfItem(index) >= 0) UpdateItemControl(index, unused);
  if (mHoverSelect) {
    UpdateClientExtent();
    FitHeightToItems(GetItemsHeight());
  }
  if (!mBulkUpdate) {
    const int32_t width = RemeasureItemWidth(index);
    // Only when the widest item itself became narrower must another one be looked for; a wider
    // text simply takes over.
    if (oldWidth == mMaxItemWidth && width < oldWidth) {
      FindMaxItemWidthAgain();
    } else if (width > mMaxItemWidth) {
      SetMaxItemWidth(width);
    }
  } else {
    mWidthsKept = false;
  }
  return 0;
}

// order[p] is the old index of the data that goes to place p: A, B, C with {2, 0, 1} becomes C, A,
// B. Data and widths move, while value, hidden, alternate and separator stay with the place. An
// index past the items is refused before anything is changed.
ZQRESULT LListBox::ReorderItemData(const std::vector<uint32_t>& order) {
  const uint32_t count = GetItemCount();
  if (order.size() > count) return E_INVALIDARG;
  std::vector<bool> seen(order.size(), false);
  bool permutation = true;
  for (const uint32_t from : order) {
    if (from >= count) return E_INVALIDARG;
    // {0, 0} repeats an item and {3} reaches outside the range given. Either changes which data
    // the list holds, so the width counts can't be carried over and each item goes through
    // SetItemAt.
    if (from >= order.size() || seen[from]) {
      permutation = false;
    } else {
      seen[from] = true;
    }
  }
  std::vector<RCPtr<LTaggableObject>> data;
  data.reserve(order.size());
  // All data is gathered before any is written, as writing a place destroys what a later one may
  // need.
  for (const uint32_t from : order) data.push_back(GetItemRecord(from).data);
  if (!permutation || mBulkUpdate || !AreWidthsKept()) {
    for (uint32_t p = 0; p < data.size(); ++p) SetItemAt(p, data[p]);
    return 0;
  }
  // The same objects at other places: the counts of widths, and so the widest, stay.
  std::vector<int32_t> widths;
  widths.reserve(order.size());
  for (const uint32_t from : order) widths.push_back(GetItemRecord(from).width);
  for (uint32_t p = 0; p < data.size(); ++p) {
    LListItemRecord& record = GetItemRecord(p);
    record.data = data[p];
    record.width = widths[p];
  }
  RefreshRowsFrom(uint32_t(mTopItem));
  if (mHoverSelect) {
    UpdateClientExtent();
    FitHeightToItems(GetItemsHeight());
  }
  return 0;
}

ZQRESULT LListBox::SetItemInfo(uint32_t index, const RCPtr<LTaggableObject>& data, double value,
                               bool alternate, bool separator) {
  if (index >= GetItemCount()) return 0;
  LListItemRecord& record = GetItemRecord(index);
  record.data = data;
  record.value = value;
  record.alternate = alternate;
  record.separator = separator;
  // The widest item stays as it is; only the kept width follows the new text.
  if (AreWidthsKept()) RemeasureItemWidth(index);
  RefreshItem(index);
  return 0;
}

RCPtr<LTaggableObject> LListBox::GetItemAt(uint32_t index) {
  return index < GetItemCount() ? GetItemRecord(index).data : RCPtr<LTaggableObject>();
}

WideString LListBox::GetItemText(uint32_t index) { return ItemText(GetItemAt(index).Get()); }

bool LListBox::IsItemAlternate(uint32_t index) {
  return index < GetItemCount() && GetItemRecord(index).alternate;
}

int32_t LListBox::SetItemAlternate(uint32_t index, bool alternate) {
  if (index >= GetItemCount()) return 0;
  GetItemRecord(index).alternate = alternate;
  RefreshItem(index);
  return 1;
}

int32_t LListBox::SetItemSeparator(uint32_t index, bool separator) {
  if (index >= GetItemCount()) return 0;
  GetItemRecord(index).separator = separator;
  RefreshItem(index);
  return 1;
}

// Highlight is a state of the row control and is not stored with the item, so an item without a
// row gives 1 and nothing is remembered for later.
int32_t LListBox::SetItemHighlighted(uint32_t index, bool highlighted) {
  const int32_t r = GetRowOfItem(index);
  if (r < 0) return 1;
  mRows[size_t(r)]->SetHighlighted(highlighted);
  return 0;
}

ZQRESULT LListBox::SetItemRowLook(uint32_t index, uint32_t look) {
  const int32_t r = GetRowOfItem(index);
  if (r < 0 || look >= mRows[size_t(r)]->GetLookCount()) return 1;
  mRows[size_t(r)]->SetLook(look);
  return 0;
}

ZQRESULT LListBox::SetItemHidden(uint32_t index, bool hidden) {
  if (index >= GetItemCount()) return E_INVALIDARG;
  return SetItemsHidden(index, std::vector<bool>{hidden});
}

ZQRESULT LListBox::SetItemsHidden(uint32_t first, const std::vector<bool>& hidden) {
  const uint32_t count = GetItemCount();
  // Written as a subtraction after the first test, so that the sum of first and size cannot wrap
  // round.
  if (first > count || hidden.size() > count - first) return E_INVALIDARG;
  bool changed = false;
  int32_t hiddenTop = -1;
  for (size_t k = 0; k < hidden.size(); ++k) {
    const uint32_t index = first + uint32_t(k);
    if (GetItemRecord(index).hidden == hidden[k]) continue;
    changed = true;
    if (hidden[k]) {
      // Deselected while still shown: a hidden item is not to stay selected, and DeselectItem
      // moves the anchor and end on and reports the change.
      DeselectItem(int32_t(index));
      GetItemRecord(index).hidden = true;
      ++mHiddenCount;
      if (int32_t(index) == mTopItem) hiddenTop = mTopItem;
    } else {
      GetItemRecord(index).hidden = false;
      --mHiddenCount;
    }
  }
  if (!changed) return 1;
  if (hiddenTop >= 0) {
    // A top equal to the count forces EnsureItemVisible to choose a new top, even when it would
    // take the item to be in view already.
    mTopItem = int32_t(count);
    EnsureItemVisible(uint32_t(hiddenTop));
  }
  // A top left past the end while nothing was shown comes back with the first shown item.
  if (uint32_t(mTopItem) >= count) SyncTopItemToOffset();
  RefreshRowsFrom(std::min(uint32_t(mTopItem), first));
  UpdateClientExtent();
  return 0;
}

// Returns the number of items left, or E_INVALIDARG, which SetItemCount relies on being negative.
// The selection, hidden count and width count give the item up first, as they need its record.
int32_t LListBox::RemoveItem(uint32_t index) {
  if (index >= GetItemCount()) return E_INVALIDARG;
  // While a bulk update runs the widest is not looked for, so the width is not needed.
  const int32_t width = mBulkUpdate ? -1 : KeptItemWidth(index);
  DeselectItem(int32_t(index));
  if (GetItemRecord(index).hidden) --mHiddenCount;
  const uint32_t before = GetItemCount();
  ForgetItemWidth(GetItemRecord(index));
  RemoveItemRecord(index);
  // A tree removes the node's subtree with it: the ends past it move down by all of them, and
  // an end inside it is gone.
  const int32_t i = int32_t(index), gone = int32_t(before - GetItemCount());
  // With the anchor at 5 and the end at 8, removing item 2 makes them 4 and 7. If the removed part
  // lies between the two or takes one of them, both are dropped; ends wholly before it stay.
  if (i < mAnchorIndex && i < mEndIndex) {
    if (mAnchorIndex >= i + gone && mEndIndex >= i + gone) {
      mAnchorIndex -= gone;
      mEndIndex -= gone;
    } else {
      mAnchorIndex = mEndIndex = -1;
    }
  } else if (i < mAnchorIndex || i < mEndIndex) {
    mAnchorIndex = mEndIndex = -1;
  }
  CreateRowsToFill();
  RefreshRowsFrom(index);
  UpdateClientExtent();
  // A tree's removal takes the node's subtree too: any of them may have been the widest.
  if (width == mMaxItemWidth || gone > 1) FindMaxItemWidthAgain();
  if (mHoverSelect) FitHeightToItems(GetItemsHeight());
  const uint32_t count = GetItemCount();
  // A removal near the end can leave the top past the last page, or past the last item, hence the
  // clamp.
  if (count > 0) EnsureItemVisible(std::min(uint32_t(mTopItem), count - 1));
  return int32_t(count);
}

ZQRESULT LListBox::RemoveAllItems() {
  if (GetItemCount() == 0) return 1;
  // Scrolled to the start while there are still items to scroll to. The selection is cleared next,
  // so its listeners are told with the records still there.
  EnsureItemVisible(0);
  ClearSelection();
  for (uint32_t i = GetItemCount(); i-- > 0;) RemoveItemRecord(i);
  MeasureAllItemWidths();  // none left: the counts start empty
  mHiddenCount = 0;
  mSelectedCount = 0;
  mTopItem = 0;
  CreateRowsToFill();
  RefreshRowsFrom(0);
  UpdateClientExtent();
  UpdateMaxItemWidth();
  if (mHoverSelect) FitHeightToItems(GetItemsHeight());
  return 0;
}

int32_t LListBox::SetItemCount(int32_t count) {
  if (count < 0) count = 0;
  if (uint32_t(count) == GetItemCount()) return count;
  // The earlier state is restored at the end, so a caller that is in a bulk update itself, such as
  // LoadItemsFromStringTable, stays in it.
  const bool bulk = mBulkUpdate;
  mBulkUpdate = true;
  while (GetItemCount() < uint32_t(count)) {
    if (InsertItem(GetItemCount(), {}) < 0) break;
  }
  while (GetItemCount() > uint32_t(count)) {
    if (RemoveItem(GetItemCount() - 1) < 0) break;
  }
  mBulkUpdate = bulk;
  UpdateClientExtent();
  UpdateMaxItemWidth();
  if (mHoverSelect) FitHeightToItems(GetItemsHeight());
  const int32_t now = int32_t(GetItemCount());
  // If an insertion or removal fails, the count reached is returned negated: 7 items instead of 10
  // give -7.
  return now == count ? count : -now;
}

ZQRESULT LListBox::SetItemStrings(const std::vector<WideString>& texts) {
  std::vector<RCPtr<LTaggableObject>> items;
  items.reserve(texts.size());
  for (const WideString& text : texts) items.push_back(CreateStringItem(text));
  return SetItems(items);
}

ZQRESULT LListBox::SetItems(const std::vector<RCPtr<LTaggableObject>>& items) {
  // An empty vector is refused and leaves the items as they are; RemoveAllItems is the way to
  // empty the list.
  if (items.empty()) return E_INVALIDARG;
  SetItemCount(int32_t(items.size()));
  // While the list is out of sight the rows are told so through SetItem's second argument. The
  // flag must be down again before returning, as other updates share UpdateItemControl.
  mFillingHidden = !IsVisible(true);
  ZQRESULT result = 0;
  for (size_t i = items.size(); i-- > 0;) {
    result = SetItemAt(uint32_t(i), items[i]);
    if (Failed(result)) break;
  }
  mFillingHidden = false;
  return result;
}

ZQRESULT LListBox::LoadItemsFromStringTable(const RCPtr<LStringTable>& table) {
  if (table.IsNull()) return E_INVALIDARG;
  // The old items go even if the table turns out to have no entries that fit.
  RemoveAllItems();
  Array<LStringTable::TextPair> entries;
  table->GetEntriesWithPrefix(WideString(u"ITEM."), entries);
  std::vector<WideString> texts;
  for (uint32_t i = 0; i < entries.GetCount(); ++i) {
    const LStringTable::TextPair& entry = entries.GetAt(i);
    const int32_t n = ItemNumber(entry.first.GetView());
    if (n < 0) continue;
    // The number is the item's index, so the order of the entries does not matter. ITEM.0 and
    // ITEM.2 alone give three items, the middle one with an empty text.
    if (size_t(n) >= texts.size()) texts.resize(size_t(n) + 1);
    texts[size_t(n)] = entry.second;
  }
  if (texts.empty()) return 0;
  mBulkUpdate = true;
  SetItemCount(int32_t(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i) SetItemAt(uint32_t(i), CreateStringItem(texts[i]));
  // Ended before the calls that follow, which do nothing while a bulk update runs.
  mBulkUpdate = false;
  UpdateClientExtent();
  UpdateMaxItemWidth();
  if (mHoverSelect) FitHeightToItems(GetItemsHeight());
  return 0;
}

int LListBox::CompareItemTexts(const WideString& a, const WideString& b) {
  const std::u16string_view x = a.GetView(), y = b.GetView();
  const size_t n = std::min(x.size(), y.size());
  // The first differing character decides, by its code; if none differs the shorter text comes
  // first, so "ab" precedes "ABC".
  for (size_t i = 0; i < n; ++i) {
    const char16_t p = Fold(x[i]), q = Fold(y[i]);
    if (p != q) return p < q ? -1 : 1;
  }
  return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

ZQRESULT LListBox::SortItems(uint32_t start, uint32_t count) {
  if (count == 0) return 1;
  // Added in 64 bits, so a large start and count cannot wrap and pass the test.
  if (uint64_t(start) + count > GetItemCount()) return E_INVALIDARG;
  struct Entry {
    WideString text;
    uint32_t index;
  };
  std::vector<Entry> entries;
  entries.reserve(count);
  for (uint32_t i = start; i < start + count; ++i) {
    entries.push_back({ItemText(GetItemRecord(i).data.Get()), i});
  }
  // Stable, so items with equal texts keep their order and sorting again moves nothing.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return CompareItemTexts(a.text, b.text) < 0;
  });
  // where[k]: the current position of the record that started at start + k; at[p]: the
  // original slot of the record now at start + p.
  std::vector<uint32_t> where(count), at(count);
  for (uint32_t k = 0; k < count; ++k) where[k] = at[k] = start + k;
  // Both ends are looked up by their old positions before either moves, so an end that
  // lands on a position another item still had is not moved again.
  int32_t anchor = mAnchorIndex, end = mEndIndex;
  for (uint32_t p = 0; p < count; ++p) {
    const uint32_t wanted = entries[p].index;
    if (int32_t(wanted) == mAnchorIndex) anchor = int32_t(start + p);
    if (int32_t(wanted) == mEndIndex) end = int32_t(start + p);
  }
  mAnchorIndex = anchor;
  mEndIndex = end;
  for (uint32_t p = 0; p < count; ++p) {
    const uint32_t wanted = entries[p].index;
    // C, A, B wants the old items 1, 2, 0. The first swap gives A, C, B and records that old item
    // 0 now sits at 1; the second fetches old item 2 and gives A, B, C; the third finds its item
    // in place. Without the two tables the second step could look for an item where it no longer
    // is.
    const uint32_t from = where[wanted - start];
    const uint32_t to = start + p;
    if (from != to) {
      SwapItems(from, to);
      const uint32_t displaced = at[to - start];
      where[displaced - start] = from;
      at[from - start] = displaced;
      where[wanted - start] = to;
      at[to - start] = wanted;
    }
  }
  RefreshRowsFrom(uint32_t(mTopItem));
  if (mEndIndex >= 0) EnsureItemVisible(uint32_t(mEndIndex));
  return 0;
}

bool LListBox::SortAllItems() { return Succeeded(SortItems(0, GetItemCount())); }

// ---- selection ----

ZQRESULT LListBox::SetItemValue(uint32_t index, double value) {
  if (index >= GetItemCount()) return 0;
  LListItemRecord& record = GetItemRecord(index);
  // The count changes only when the value crosses between selected and not. No selection
  // notification is sent from here; the callers send one for the whole change.
  const bool was = record.IsSelected();
  record.value = value;
  const bool now = record.IsSelected();
  if (now && !was) ++mSelectedCount;
  if (was && !now) --mSelectedCount;
  int32_t unused = -1;
  UpdateItemControl(index, unused);
  return 0;
}

double LListBox::GetItemValue(uint32_t index) {
  return index < GetItemCount() ? GetItemRecord(index).value : 0.0;
}

bool LListBox::IsItemSelected(uint32_t index) {
  return index < GetItemCount() && GetItemRecord(index).IsSelected();
}

// The reference is to a member that is filled anew by each call, so copy it before calling again.
const std::vector<uint32_t>& LListBox::GetSelectedIndexes() {
  mSelectedIndexes.clear();
  for (uint32_t i = 0; i < GetItemCount(); ++i) {
    if (GetItemRecord(i).IsSelected()) mSelectedIndexes.push_back(i);
  }
  return mSelectedIndexes;
}

void LListBox::NotifySelectionChange() {
  OnSelectionChanged();
  // In hover mode the selection just follows the pointer, and only OnSelectionChanged hears of it;
  // the choice is reported by ActivateItem.
  if (!mHoverSelect) DistributeOwnNotification(NID_SELECTION_CHANGE);
}

// Selects from anchor to end, clearing the rest when exclusive, and returns the anchor. A negative
// end means the anchor alone, and one past the items stops at the last.
ZQRESULT LListBox::SetSelection(int32_t anchor, int32_t end, bool exclusive) {
  const int32_t count = int32_t(GetItemCount());
  if (anchor < 0 || anchor >= count) return E_INVALIDARG;
  if (end < 0) end = anchor;
  end = std::min(end, count - 1);
  // Already as asked: the item is scrolled into view, but no change is reported and the ends stay.
  if (end == anchor && IsItemSelected(uint32_t(anchor)) && (!exclusive || mSelectedCount == 1)) {
    EnsureItemVisible(uint32_t(anchor));
    return anchor;
  }
  // A single selected item at the old end is the only one to look at outside the range.
  const int32_t single =
      (mSelectedCount == 1 && mAnchorIndex == mEndIndex && mEndIndex >= 0 &&
       IsItemSelected(uint32_t(mEndIndex)))
          ? mEndIndex
          : -1;
  mAnchorIndex = anchor;
  mEndIndex = end;
  const int32_t low = std::min(anchor, end), high = std::max(anchor, end);
  bool changed = false;
  if (exclusive) {
    if (single >= 0) {
      if (single < low || single > high) {
        SetItemValue(uint32_t(single), 0.0);
        changed = true;
      }
    } else if (mSelectedCount > 0) {
      // Stops as soon as the count reaches 0, so a long list need not be walked to its start.
      for (int32_t i = count; i-- > 0 && mSelectedCount > 0;) {
        if ((i < low || i > high) && IsItemSelected(uint32_t(i))) {
          SetItemValue(uint32_t(i), 0.0);
          changed = true;
        }
      }
    }
    for (int32_t i = low; i <= high; ++i) {
      if (!IsItemSelected(uint32_t(i))) {
        SetItemValue(uint32_t(i), 1.0);
        changed = true;
      }
    }
  } else {
    // Without exclusive, items outside the range keep their state; the step lets the walk run from
    // anchor to end in either direction.
    const int32_t step = end >= anchor ? 1 : -1;
    for (int32_t i = anchor;; i += step) {
      if (!IsItemSelected(uint32_t(i))) {
        SetItemValue(uint32_t(i), 1.0);
        changed = true;
      }
      if (i == end) break;
    }
  }
  EnsureItemVisible(uint32_t(mEndIndex));
  if (changed) NotifySelectionChange();
  return anchor;
}

void LListBox::AssignSelection(const std::vector<bool>& selected, int32_t anchor, int32_t end) {
  const uint32_t count = GetItemCount();
  // Flags past the last item are ignored, and items past the last flag keep their state. Ends that
  // name no item become -1. Unlike SetSelection this does not scroll.
  const uint32_t n = uint32_t(std::min<size_t>(selected.size(), count));
  bool changed = false;
  for (uint32_t i = 0; i < n; ++i) {
    if (IsItemSelected(i) == selected[i]) continue;
    SetItemValue(i, selected[i] ? 1.0 : 0.0);
    changed = true;
  }
  const auto item = [count](int32_t i) { return i >= 0 && uint32_t(i) < count ? i : -1; };
  mAnchorIndex = item(anchor);
  mEndIndex = item(end);
  if (changed) NotifySelectionChange();
}

void LListBox::ClearSelection() {
  bool any = false;
  for (uint32_t i = GetItemCount(); i-- > 0 && mSelectedCount > 0;) {
    if (IsItemSelected(i)) {
      SetItemValue(i, 0.0);
      any = true;
    }
  }
  mAnchorIndex = mEndIndex = -1;
  if (any) NotifySelectionChange();
}

// Besides clearing the item this finds new ends. With 3, 4 and 5 selected from anchor 3,
// deselecting 5 moves the end to 4. With just 2 and 7 selected and both ends on 7, no neighbour is
// selected, so both go to 2, the highest one left. 1 when the item was not selected.
ZQRESULT LListBox::DeselectItem(int32_t i) {
  if (i < 0 || uint32_t(i) >= GetItemCount() || !IsItemSelected(uint32_t(i))) return 1;
  SetItemValue(uint32_t(i), 0.0);
  const auto selected = [&](int32_t k) { return k >= 0 && IsItemSelected(uint32_t(k)); };
  if (mSelectedCount <= 0) {
    mAnchorIndex = mEndIndex = -1;
  } else if (i != mEndIndex) {
    if (i == mAnchorIndex) {
      mAnchorIndex = selected(i + 1) ? i + 1 : (selected(i - 1) ? i - 1 : -1);
    }
  } else {
    // Taken before the end moves: ends that were together must stay together, or the next Shift
    // range would start at an item that is no longer selected.
    const bool anchorWasEnd = mAnchorIndex == mEndIndex;
    const int32_t count = int32_t(GetItemCount());
    if (selected(i + 1)) {
      mEndIndex = i + 1;
    } else if (selected(i - 1)) {
      mEndIndex = i - 1;
    } else if (mAnchorIndex >= 0 && mAnchorIndex < count && mAnchorIndex != i) {
      mEndIndex = mAnchorIndex;
    } else {
      int32_t highest = -1;
      for (int32_t k = count; k-- > 0;) {
        if (selected(k)) {
          highest = k;
          break;
        }
      }
      mEndIndex = mAnchorIndex = highest;
      if (highest < 0) mSelectedCount = 0;
    }
    if (anchorWasEnd) mAnchorIndex = mEndIndex;
  }
  NotifySelectionChange();
  return 0;
}

int32_t LListBox::FindItemByText(const WideString& text, bool caseSensitive) {
  // Searched from the end, so of several equal texts the last one wins. Items without data match
  // nothing, not even an empty text.
  for (uint32_t i = GetItemCount(); i-- > 0;) {
    const LListItemRecord& record = GetItemRecord(i);
    if (record.data.IsNull()) continue;
    const WideString itemText = record.data->ToString();
    if (caseSensitive ? itemText == text : CompareItemTexts(itemText, text) == 0) {
      return int32_t(i);
    }
  }
  return -1;
}

int32_t LListBox::SelectItemByText(const WideString& text, int32_t start, bool caseSensitive) {
  const int32_t count = int32_t(GetItemCount());
  if (start < -1 || start >= count) start = -1;
  // Starts behind `start` and wraps round, testing `start` last: with 5 items and a start of 3 the
  // order is 4, 0, 1, 2, 3. Repeated calls with the last answer thus step through equal texts. -1
  // when none matches.
  for (int32_t step = 1; step <= count; ++step) {
    const int32_t i = (start + step) % count;
    const LListItemRecord& record = GetItemRecord(uint32_t(i));
    if (record.data.IsNull()) continue;
    const WideString itemText = record.data->ToString();
    if (caseSensitive ? itemText == text : CompareItemTexts(itemText, text) == 0) {
      return SetSelection(i, -1, true);
    }
  }
  return -1;
}

void LListBox::ActivateItem(int32_t index) {
  if (index < 0 || uint32_t(index) >= GetItemCount() || !IsItemSelectable(uint32_t(index))) return;
  if (!ReportsActivation()) return;
  // Hiding the list and telling its listeners can both lead to its release, so a reference is
  // held. The parent is tested after the hiding, which may have detached the list.
  const ControlRCPtr keep(this);
  if (mHoverSelect) SetVisible(false);
  if (!GetParent().IsNull()) DistributeOwnNotification(NID_ITEM_ACTIVATED);
}

void LListBox::SetHoverSelect(bool hoverSelect) {
  mHoverSelect = hoverSelect;
  for (const RCPtr<LListBoxItem>& row : mRows) row->SetHoverSelect(hoverSelect);
}

// ---- input ----

RCPtr<LListBoxItem> LListBox::RowOf(const NotificationDistributorRCPtr& distributor) const {
  for (const RCPtr<LListBoxItem>& row : mRows) {
    // Compared as distributor pointers, the form in which the notification names its sender.
    if (static_cast<const LNotificationDistributor*>(row.Get()) == distributor.Get()) return row;
  }
  return {};
}

RCPtr<LMouseButtonParam> LListBox::ToListCoordinates(const LListBoxItem& row,
                                                     const LMouseButtonParam& param) const {
  const RectD& b = row.GetBounds();
  const RectD client = GetClientRect();
  const PointD offset = GetScrollOffset();
  // Takes the scroll offset out of the row's bounds and adds the client origin: a row at y 118
  // with offset 100 and client origin 2 puts its point 5 at 25.
  const int32_t x = RoundToInt(b.x - offset.x + client.x) + param.mX;
  const int32_t y = RoundToInt(b.y - offset.y + client.y) + param.mY;
  return RCPtr<LMouseButtonParam>(new LMouseButtonParam(x, y, param.mModifiers,
                                                        param.mPointerIndex, param.mButton,
                                                        param.mDoubleClick, param.mButtonState));
}

NHRESULT LListBox::OnItemMouseDownNotification(const NotificationDistributorRCPtr& distributor,
                                               const ConstNotificationRCPtr& notification) {
  const RCPtr<LListBoxItem> row = RowOf(distributor);
  const auto* given = dynamic_cast<const LMouseButtonParam*>(notification->GetParameter().Get());
  if (row.IsNull() || given == nullptr) return 0;
  const ControlRCPtr keep(this);
  const RCPtr<LMouseButtonParam> param = ToListCoordinates(*row, *given);
  if (param->mButton == 1 && !mHoverSelect) {
    if (!mMultiSelect) {
      OnItemPressed(row.Get(), param);
    } else {
      const int32_t i = GetItemIndexOfRowControl(row.Get());
      // In a multiple selection a press on an unselected item selects at once, and mPressedIndex
      // notes it so the release does not toggle it back. A press on a selected item does nothing
      // yet; the release handles it, so the selection is still whole in between.
      if (i >= 0 && !IsItemSelected(uint32_t(i))) {
        mPressedIndex = i;
        OnItemPressed(row.Get(), param);
      }
    }
  } else if (param->mButton == 4 && !mHoverSelect) {
    OnItemRightPressed(row.Get(), param);
  }
  return 0;
}

// Selecting can scroll the list, and the pressed item then shows in another row. Capture, cursor
// and hover are moved to that row at the same inner point, so the gesture goes on with the same
// item. Nothing is done if the item has no row or is still in the pressed one.
void LListBox::HandCaptureOver(LListBoxItem* pressed, int32_t index, int32_t button,
                               const LMouseButtonParam& param) {
  const int32_t r = GetRowOfItem(uint32_t(index));
  if (r < 0 || mRows[size_t(r)].Get() == pressed) return;
  const RCPtr<LListBoxItem> now = mRows[size_t(r)];
  const RectD& b = pressed->GetBounds();
  const RectD client = GetClientRect();
  const PointD offset = GetScrollOffset();
  // The point in the pressed row, which becomes the same point of the row that shows the
  // item now (rows are docked: their place in the list does not scroll).
  const int32_t x = param.mX - RoundToInt(b.x - offset.x + client.x);
  const int32_t y = param.mY - RoundToInt(b.y - offset.y + client.y);
  // Marked before the capture goes to the other row, so the pressed row can tell the handover from
  // an ordinary end of the press.
  pressed->SetPressHandedOver();
  now->LControl::CaptureMouse(button, x, y);
  const RCPtr<LControlRootWindow>& window = GetRootWindow();
  if (LControlApplication* app = GetControlApplication(); app != nullptr && !window.IsNull()) {
    const PointD root = now->GetRootPosition();
    const PointT<int32_t> origin = window->GetClientOrigin();
    // Cursor positions are in screen coordinates: the window's client origin plus the row's place
    // in the root plus the point in the row.
    app->SetCursorPosition({origin.x + RoundToInt(root.x) + x, origin.y + RoundToInt(root.y) + y});
  }
  if (LInputRootWindow* input = GetInputRoot(*this)) input->SetHoverControl(now);
}

void LListBox::OnItemPressed(LListBoxItem* row, const RCPtr<LMouseButtonParam>& param) {
  const int32_t i = GetItemIndexOfRowControl(row);
  if (i < 0) return;
  const ControlRCPtr keep(this);
  if (!mMultiSelect) {
    SetSelection(i, i, true);
    // The index was taken before SetSelection scrolled; it names the item, while `row` may show
    // another one by now.
    HandCaptureOver(row, i, 1, *param);
  } else if (mSelectionMode == 1 && (param->mModifiers & (kCtrl | kShift)) != kCtrl) {
    const bool shift = (param->mModifiers & kShift) != 0, ctrl = (param->mModifiers & kCtrl) != 0;
    if (shift && ctrl) {
      mEndIndex = mAnchorIndex = i;
      SetSelection(i, i, false);
    } else if (shift) {
      mEndIndex = i;
      SetSelection(mAnchorIndex >= 0 ? mAnchorIndex : i, i, true);
    } else {
      SetSelection(i, i, true);
    }
  } else if (IsItemSelected(uint32_t(i))) {
    DeselectItem(i);
  } else {
    SetSelection(i, i, false);
  }
  if (param->mDoubleClick) DistributeOwnNotification(NID_ITEM_DOUBLE_CLICKED);
}

void LListBox::OnItemRightPressed(LListBoxItem* row, const RCPtr<LMouseButtonParam>& param) {
  const int32_t i = GetItemIndexOfRowControl(row);
  if (i < 0) return;
  const ControlRCPtr keep(this);
  // The right button reports the item but leaves the selection alone. The second press of a double
  // click is not reported again.
  if (!param->mDoubleClick) {
    DistributeOwnNotification(NID_ITEM_RIGHT_CLICK,
                              ConstRCPtr<LRefCountedObject>(new LHolder<int>(i)));
  }
  HandCaptureOver(row, i, 4, *param);
}

NHRESULT LListBox::OnItemMouseUpNotification(const NotificationDistributorRCPtr& distributor,
                                             const ConstNotificationRCPtr& notification) {
  const RCPtr<LListBoxItem> row = RowOf(distributor);
  const auto* given = dynamic_cast<const LMouseButtonParam*>(notification->GetParameter().Get());
  if (row.IsNull() || given == nullptr) return 0;
  if (given->mButton == 1 && !mHoverSelect && mMultiSelect) {
    const int32_t i = GetItemIndexOfRowControl(row.Get());
    // Acts on an item that was selected before the press; one selected by the press itself is the
    // noted index and is left alone. The note is cleared on every such release.
    if (i >= 0 && IsItemSelected(uint32_t(i)) && i != mPressedIndex) {
      OnItemPressed(row.Get(), ToListCoordinates(*row, *given));
    }
    mPressedIndex = -1;
  }
  return 0;
}

NHRESULT LListBox::OnItemHoverNotification(const NotificationDistributorRCPtr& distributor,
                                           const ConstNotificationRCPtr& notification) {
  const RCPtr<LListBoxItem> row = RowOf(distributor);
  const auto* c = dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get());
  if (row.IsNull() || c == nullptr || !row->IsEnabled(true)) return 0;
  const ControlRCPtr keep(this);
  const int32_t i = GetItemIndexOfRowControl(row.Get());
  // Only the change from off to on selects, so further notifications during one hover do not
  // select again.
  const bool turnedOn = (c->mNewConditions & kHoverOrHighlighted) &&
                        !(c->mOldConditions & kHoverOrHighlighted);
  if (turnedOn && mHoverSelect && !mSuspendHoverSelect && i >= 0) SetSelection(i, -1, true);
  RCPtr<LItemConditionsParam> param(new LItemConditionsParam());
  param->mOldConditions = c->mOldConditions;
  param->mNewConditions = c->mNewConditions;
  param->mPressX = c->mPressX;
  param->mPressY = c->mPressY;
  // The item index was taken before the selection could scroll the list, so the report names the
  // item the pointer came upon. Look and hover state are read afterwards and show the row as it is
  // now.
  param->mItemIndex = i;
  param->mLookIndex = row->GetActiveLookIndex();
  param->mHover = row->IsHovered();
  DistributeOwnNotification(NID_ITEM_HOVER_CONDITION_CHANGE,
                            ConstRCPtr<LRefCountedObject>(param.Get()));
  return 0;
}

NHRESULT LListBox::OnItemLeftDragNotification(const NotificationDistributorRCPtr& distributor,
                                              const ConstNotificationRCPtr& notification) {
  const RCPtr<LListBoxItem> row = RowOf(distributor);
  const auto* c = dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get());
  if (row.IsNull() || c == nullptr || !row->IsEnabled(true)) return 0;
  // The row's conditions are passed on as the list's own notification with the item index added,
  // so listeners need not know the rows.
  RCPtr<LItemConditionsParam> param(new LItemConditionsParam());
  param->mOldConditions = c->mOldConditions;
  param->mNewConditions = c->mNewConditions;
  param->mPressX = c->mPressX;
  param->mPressY = c->mPressY;
  param->mItemIndex = GetItemIndexOfRowControl(row.Get());
  param->mLookIndex = row->GetActiveLookIndex();
  param->mHover = row->IsHovered();
  DistributeOwnNotification(NID_ITEM_LEFT_DRAG_CONDITION_CHANGE,
                            ConstRCPtr<LRefCountedObject>(param.Get()));
  return 0;
}

NHRESULT LListBox::OnItemEditedNotification(const NotificationDistributorRCPtr& distributor,
                                            const ConstNotificationRCPtr& notification) {
  const RCPtr<LListBoxItem> row = RowOf(distributor);
  if (row.IsNull()) return 1;
  const int32_t i = GetItemIndexOfRowControl(row.Get());
  if (i < 0) return 1;
  const ControlRCPtr keep(this);
  const ConstRCPtr<LRefCountedObject>& text = notification->GetParameter();
  if (!text.IsNull()) {
    // A copy of the row's record with just the data replaced, so the item's other settings survive
    // the edit.
    LListItemRecord record = row->GetRecord();
    if (auto* choices = dynamic_cast<LChoiceList*>(record.data.Get());
        choices != nullptr && row->HasComboEditor()) {
      choices->SetText(text->ToString());  // the choices stay the item, named by the new one
    } else {
      record.data = CreateStringItem(text->ToString());
    }
    row->SetItem(record, true);
    // The row is updated first and the list's record second, and the data object is shared by
    // both.
    GetItemRecord(uint32_t(i)).data = record.data;
    if (AreWidthsKept()) RemeasureItemWidth(uint32_t(i));
    RefreshItem(uint32_t(i));
  }
  // Sent even when the row gave no text, in which case the item is unchanged.
  DistributeOwnNotification(NID_ITEM_EDITED, ConstRCPtr<LRefCountedObject>(new LHolder<int>(i)));
  return 1;
}

void LListBox::OnMouseMove(const RCPtr<LPointWithModifiersParam>& param) {
  LScrollView::OnMouseMove(param);
  // Follows a drag that the list itself has captured. Over an item that can't be selected the
  // selection stays as it is; away from the items it is cleared, so a release there chooses
  // nothing.
  if (param.IsNull() || !mHoverSelect || !mHasCapture || !mDrag[0]) return;
  const int32_t i = HitTestItem(PointD{double(param->mX), double(param->mY)});
  if (i >= 0) {
    if (IsItemSelectable(uint32_t(i))) SetSelection(i, -1, true);
  } else {
    ClearSelection();
  }
}

// In hover mode the release is what chooses. Activating may hide the list and release it, so the
// method returns straight after.
void LListBox::OnLeftButtonUp(const RCPtr<LMouseButtonParam>& param) {
  LScrollView::OnLeftButtonUp(param);
  if (param.IsNull() || !mHoverSelect) return;
  const int32_t i = HitTestItem(PointD{double(param->mX), double(param->mY)});
  if (i >= 0 && !GetParent().IsNull()) {
    ActivateItem(i);
    return;
  }
  // A drop-down list whose press was not released on a row closes, unless the release is on
  // its owner's face (a click on the face leaves the list open for a second click).
  const auto* owner = dynamic_cast<const LDropDownControl*>(GetParent().Get());
  if (owner == nullptr) return;
  // The face is tested in the owner's own coordinates, from 0 to its width and height, as the list
  // is a separate control with another origin.
  const PointD at = owner->MapPointFromControl(this, PointD{double(param->mX), double(param->mY)});
  const RectD& face = owner->GetBounds();
  if (!(at.x >= 0 && at.x < face.width && at.y >= 0 && at.y < face.height)) SetVisible(false);
}

// 0 means the key was used, even if there was nowhere left to move; 1 lets others have it. Up and
// Down move from mEndIndex and skip items that can't be selected.
ZQRESULT LListBox::OnKey(const RCPtr<LKeyParam>& key) {
  if (key.IsNull()) return 1;
  const ControlRCPtr keep(this);
  const uint32_t code = key->code;
  const auto previousSelectable = [&]() -> int32_t {
    for (int32_t k = mEndIndex - 1; k >= 0; --k) {
      if (IsItemSelectable(uint32_t(k))) return k;
    }
    return -1;
  };
  const auto nextSelectable = [&]() -> int32_t {
    // With no selection mEndIndex is -1, so Down starts at item 0, whereas Up does nothing.
    for (int32_t k = mEndIndex + 1; k < int32_t(GetItemCount()); ++k) {
      if (IsItemSelectable(uint32_t(k))) return k;
    }
    return -1;
  };
  const auto toBar = [&](const RCPtr<LScrollbar>& bar) {
    if (!bar.IsNull()) bar->KeyEvent(key);
  };
  switch (code) {
    case kKeyUp:
    case kKeyShiftUp: {
      if (mEndIndex <= 0) return 0;
      const int32_t k = previousSelectable();
      if (k < 0) return 0;
      // Shift extends from the anchor without being exclusive, so what is already selected stays.
      // In a single-selection list the Shift forms act like the plain keys.
      if (code == kKeyShiftUp && mMultiSelect) {
        SetSelection(mAnchorIndex, k, false);
      } else {
        SetSelection(k, -1, true);
      }
      return 0;
    }
    case kKeyDown:
    case kKeyShiftDown: {
      const int32_t k = nextSelectable();
      if (k < 0) return 0;
      if (code == kKeyShiftDown && mMultiSelect && mAnchorIndex >= 0) {
        SetSelection(mAnchorIndex, k, false);
      } else {
        SetSelection(k, -1, true);
      }
      return 0;
    }
    case kKeyLeft:
    case kKeyRight:
      toBar(GetHorizontalBar());
      return 0;
    case kKeyPageUp:
    case kKeyPageDown:
      toBar(GetVerticalBar());
      return 0;
    case kKeyHome:
    // Home and End move the view through both bars and leave the selection where it is.
    case kKeyEnd:
      toBar(GetHorizontalBar());
      toBar(GetVerticalBar());
      return 0;
    case kKeyEnter:
      if (mEndIndex >= 0) ActivateItem(mEndIndex);
      return 0;
    default:
      return 1;
  }
}

}  // namespace ZQ
