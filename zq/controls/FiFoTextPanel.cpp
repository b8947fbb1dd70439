/*
 * Keeps text lines in a ring that other threads may fill, and shows a window of them in a small
 * set of reused text boxes. AddLine only stores the line and bumps mChanges; OnIdle notices the
 * new count, decides when enough time has passed and calls Refresh, which copies the visible lines
 * out of the ring into the rows. Layout, scrolling and the mouse don't fill rows themselves: they
 * set mRefreshPending and leave the work to OnIdle. The selection is a sorted list of sequence
 * numbers, checked against the ring again wherever lines are read. mRingLock guards only the ring
 * and is held briefly, so line objects are converted to text and released outside it.
 */
#include "zq/controls/FiFoTextPanel.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "zq/base/Holder.h"
#include "zq/control/ControlFactory.h"
#include "zq/controls/HandlerDispatch.h"
#include "zq/notification/NotificationNames.h"
#include "zq/system/Clipboard.h"
#include "zq/system/ColorF.h"

namespace ZQ {

namespace {

// Compared as whole values, not tested as bits: Ctrl held together with another modifier does not
// count as Ctrl.
constexpr uint32_t kCtrl = 0x1, kShift = 0x8;
// The selection highlight: white at alpha 0x30.
constexpr uint32_t kHighlight = 0x30FFFFFFu;

// One context menu entry; a null notification marks a separator.
struct MenuEntry {
  const char16_t* text;
  const char16_t* notification;
};
constexpr MenuEntry kMenu[] = {{u"Clear", NID_CLEAR_FIFO_PANEL_REQ},
                               {u"-", nullptr},
                               {u"Select All", NID_SELECT_ALL_FIFO_PANEL_REQ},
                               {u"Clear Selection", NID_CLEAR_SELECTION_FIFO_PANEL_REQ},
                               {u"Copy Selection", NID_COPY_SELECTION_FIFO_PANEL_REQ}};

// A line's text without its line breaks, as its row shows it and the copy gives it (a row is
// one line high).
WideString OneLine(const WideString& text) {
  const std::u16string_view view = text.GetView();
  // The common case without breaks returns the text as it is. Otherwise the breaks vanish with
  // nothing in their place: "ab\r\ncd" becomes "abcd".
  if (view.find_first_of(u"\r\n") == std::u16string_view::npos) return text;
  std::u16string kept;
  kept.reserve(view.size());
  for (char16_t c : view) {
    if (c != u'\r' && c != u'\n') kept.push_back(c);
  }
  return WideString(kept.c_str());
}

}  // namespace

// Shared by all panels. It stops a nested Refresh and lets OnScrollOffsetChanged tell a scroll
// made by Refresh from any other.
bool LFiFoTextPanel::sRefreshing = false;

// The ring's capacity is simply mSlots.size(). It must never be 0, because every slot lookup takes
// a remainder by it; SetCapacity and Clear keep to this too.
LFiFoTextPanel::LFiFoTextPanel(const ControlRCPtr& parent, const WideString& name)
    : LPanel(parent, name), mSlots(kDefaultCapacity) {}

LFiFoTextPanel::~LFiFoTextPanel() {
  // The handler map was built around this panel, so it has to forget it here. There is no map if
  // Initialize never ran.
  if (mFifoHandlers) mFifoHandlers->ClearOwner();
}

// ---------------------------------------------------------------- the ring

void LFiFoTextPanel::AddLine(const ConstRCPtr<LRefCountedObject>& line) {
  if (line.IsNull()) return;
  ConstRCPtr<LRefCountedObject> old = line;  // the slot's old line goes outside the lock
  {
    std::lock_guard<std::mutex> lock(mRingLock);
    const size_t capacity = mSlots.size();
    // The new line and the overwritten one trade places, so the old line's reference is released
    // when the function returns, after the lock is gone. A destructor of any length then can't
    // hold up other writers.
    std::swap(old, mSlots[size_t(mNext % capacity)]);
    ++mNext;
    if (mNext - mFirst > capacity) ++mFirst;
  }
  mChanges.fetch_add(1, std::memory_order_release);
}

void LFiFoTextPanel::AddText(const WideString& text) {
  AddLine(MakeStringObject(text));
}

void LFiFoTextPanel::SetCapacity(uint32_t lines) {
  const size_t capacity = std::clamp<uint32_t>(lines, 1, kMaxCapacity);
  // Allocated before the lock is taken; after the final swap it holds the old slots, whose
  // leftover lines are released once the lock is gone.
  std::vector<ConstRCPtr<LRefCountedObject>> slots(capacity);
  {
    std::lock_guard<std::mutex> lock(mRingLock);
    const uint64_t keep = std::min<uint64_t>(mNext - mFirst, capacity);
    const size_t old = mSlots.size();
    for (uint64_t s = mNext - keep; s < mNext; ++s) std::swap(slots[s % capacity], mSlots[s % old]);
    mFirst = mNext - keep;
    std::swap(slots, mSlots);
  }
  mChanges.fetch_add(1, std::memory_order_release);
}

uint32_t LFiFoTextPanel::GetCapacity() const {
  std::lock_guard<std::mutex> lock(mRingLock);
  return uint32_t(mSlots.size());
}

uint32_t LFiFoTextPanel::GetLineCount() const {
  const Snapshot r = Range();
  return uint32_t(r.next - r.first);
}

uint64_t LFiFoTextPanel::GetFirstSequence() const {
  return Range().first;
}

uint64_t LFiFoTextPanel::GetNextSequence() const {
  return Range().next;
}

// Reads both ends under one lock so that they belong together. Writers may move the ring on right
// after, so code that later touches slots must compare with mFirst and mNext again.
LFiFoTextPanel::Snapshot LFiFoTextPanel::Range() const {
  std::lock_guard<std::mutex> lock(mRingLock);
  return Snapshot{mFirst, mNext};
}

WideString LFiFoTextPanel::GetLineText(uint64_t sequence) const {
  ConstRCPtr<LRefCountedObject> line;
  {
    std::lock_guard<std::mutex> lock(mRingLock);
    if (sequence < mFirst || sequence >= mNext) return WideString();
    line = mSlots[size_t(sequence % mSlots.size())];
  }
  // The local reference keeps the line alive even if a writer has dropped it meanwhile, so
  // ToString can run without the lock.
  return line.IsNull() ? WideString() : line->ToString();
}

void LFiFoTextPanel::Clear() {
  std::vector<ConstRCPtr<LRefCountedObject>> dropped;
  {
    std::lock_guard<std::mutex> lock(mRingLock);
    // Sized under the lock, since another thread may change the capacity at any moment before it.
    dropped.resize(mSlots.size());
    std::swap(dropped, mSlots);  // the cleared lines are gone, not kept in their slots
    mFirst = mNext;
  }
  mChanges.fetch_add(1, std::memory_order_release);
  mRefreshPending = true;
  DistributeOwnNotification(NID_ITEMS_CLEARED);
  ClearSelection();
}

// ---------------------------------------------------------------- creation

ZQRESULT LFiFoTextPanel::Initialize() {
  const ZQRESULT result = LPanel::Initialize();
  mFifoHandlers = std::make_unique<LControlHandlerMap<LFiFoTextPanel>>(this);
  mMenu = RCPtr<LMenuDescriptor>(new LMenuDescriptor());
  for (const MenuEntry& entry : kMenu) {
    // Each entry with a notification goes both into the menu and into the handler map, which is
    // what brings its command to OnMenuCommand. A new entry also needs a branch there.
    if (entry.notification == nullptr) {
      mMenu->InsertSeparator(mMenu->GetItemCount());
      continue;
    }
    mMenu->InsertNewItem(mMenu->GetItemCount(), WideString(entry.text),
                         WideString(entry.notification), true, false);
    if (Failed(mFifoHandlers->RegisterForNotification(&LFiFoTextPanel::OnMenuCommand,
                                                      entry.notification))) {
      throw FailedResultException("ZQ::LFiFoTextPanel::Initialize");
    }
  }
  SetContextMenu(mMenu);
  RequestIdle();
  // If the panel is not in a window yet, OnRootWindowAttached builds the rows later.
  if (!GetRootWindow().IsNull()) InitTextControls();
  return result;
}

void LFiFoTextPanel::OnRootWindowAttached() {
  LPanel::OnRootWindowAttached();
  // The rows built their own edit menus on the new window: they show the panel's again.
  for (const RCPtr<LTextBox>& row : mRows) row->SetContextMenu(mMenu);
  InitTextControls();
}

// Call once for each row. The internal count raised here is lowered again by DropRow, so the two
// must stay paired.
void LFiFoTextPanel::PrepareRow(const RCPtr<LTextBox>& row) {
  row->SetReadOnly(true);
  row->SetContextMenu(mMenu);
  // The row's reference to the panel is one the panel holds on itself.
  row->SetContextMenuTarget(RCPtr<LNotificationReceiver>(this));
  IncrementInternalCount();
  row->SetHitTestExcluded(true);  // the mouse acts on the panel
  row->SetNotFocusable(true);
}

// Takes the last row off both lists, which must keep equal lengths because code indexes one by the
// other. The local reference keeps the text box alive while its menu target is cleared. The row is
// not closed here; LayoutTextBoxes does that itself.
void LFiFoTextPanel::DropRow() {
  const RCPtr<LTextBox> row = mRows.back();
  mRows.pop_back();
  mRowSequences.pop_back();
  row->SetContextMenuTarget({});
  DecrementInternalCount();
}

void LFiFoTextPanel::InitTextControls() {
  // Later calls only lay the rows out again; preparing the first row twice would raise the
  // internal count twice.
  if (!mRows.empty()) {
    LayoutTextBoxes();
    return;
  }
  const RCPtr<LTextBox> first = RCPtr<LTextBox>::Downcast(GetChild(WideString(u"TextBox0000")));
  if (first.IsNull() || mMenu.IsNull()) return;
  LLayoutDescriptor::PositionRule position;
  LLayoutDescriptor::SizeRule size;
  mRowHeight = 0.0;
  if (Succeeded(first->GetLayoutPlacement(1, position, size)) && size.referenceKind == 2) {
    // Kept without the scale, which RowHeight multiplies in again: 30 pixels at scale 1.5 are
    // stored as 20.
    mRowHeight = size.absolute / std::max(GetScaleFactor(), 1e-9);
  }
  // Written as "not greater" so that a NaN also falls through to the next choice: first the
  // layout's fixed height, then the current bounds, at last 16.
  if (!(mRowHeight > 0.0)) mRowHeight = first->GetBounds().height / std::max(GetScaleFactor(), 1e-9);
  if (!(mRowHeight >= 1.0)) mRowHeight = 16.0;
  PrepareRow(first);
  mRows.push_back(first);
  mRowSequences.push_back(-1);
  SetStepped(1, true, int32_t(RowHeight()));
  UpdateScrollbars();
  LayoutTextBoxes();
}

double LFiFoTextPanel::RowHeight() const {
  return mRowHeight * GetScaleFactor();
}

double LFiFoTextPanel::ViewHeight() const {
  return GetBounds().height;
}

// Makes the number of rows match the height and places them from the bottom up. Texts are not
// touched; the pending refresh set at the end fills them.
void LFiFoTextPanel::LayoutTextBoxes() {
  static bool laying = false;  // creating rows changes bounds again
  if (mRows.empty() || laying) return;
  laying = true;
  const double view = ViewHeight();
  const double h = RowHeight();
  // Rounded up so that a partly visible row at the top gets a text box: height 110 with rows of 20
  // gives 6. The small amount taken off keeps an exact 100 / 20 from becoming 6 through rounding
  // noise. One row always stays, as it is the pattern for the others.
  const size_t n = size_t(std::max(1.0, std::ceil(view / h - 1e-9)));
  LControlApplication* app = GetControlApplication();
  LControlFactory* factory = app != nullptr ? app->GetControlFactory() : nullptr;
  const RCPtr<LControlDescriptor>& pattern = mRows.front()->GetControlDescriptor();
  while (mRows.size() < n && factory != nullptr && !pattern.IsNull()) {
    std::u16string name = u"TextBox";
    for (char c : std::to_string(mRows.size())) name.push_back(char16_t(c));
    const RCPtr<LControlDescriptor> copy = pattern->CloneWithName(WideString(name.c_str()));
    // Each row needs a layout descriptor of its own, because the placement loop below gives every
    // row a different position.
    if (!copy->GetLayoutDescriptor().IsNull()) {
      copy->SetLayoutDescriptor(copy->GetLayoutDescriptor()->Clone());
    }
    const RCPtr<LTextBox> row =
        RCPtr<LTextBox>::Downcast(factory->CreateControl(copy, ControlRCPtr(this)));
    // With fewer rows than wanted the panel still works, since the other methods go by
    // mRows.size().
    if (row.IsNull()) break;
    PrepareRow(row);
    mRows.push_back(row);
    mRowSequences.push_back(-1);
  }
  while (mRows.size() > n) {
    const RCPtr<LTextBox> row = mRows.back();
    DropRow();
    row->Close();
  }
  // Bottom-aligned and docked: row k spans view - (k + 1) h .. view - k h whatever the offset.
  for (size_t k = 0; k < mRows.size(); ++k) {
    const LLayoutDescriptor::PositionRule position{0.0f, 1, WideString(), 0.0f,
                                                   view - double(k + 1) * h};
    const LLayoutDescriptor::SizeRule size{2, WideString(), 0.0f, h};
    mRows[k]->SetLayoutPlacement(1, position, size, true);
  }
  mRefreshPending = true;
  laying = false;
}

void LFiFoTextPanel::EndBoundsChange() {
  LPanel::EndBoundsChange();
  LayoutTextBoxes();
}

// ---------------------------------------------------------------- refresh

int64_t LFiFoTextPanel::Now() const {
  const LControlApplication* app = GetControlApplication();
  return app != nullptr ? app->GetMilliseconds() : 0;
}

void LFiFoTextPanel::Refresh() {
  if (sRefreshing) return;
  sRefreshing = true;
  // Clears the flag on every way out, including the early return below and an exception; a flag
  // left set would stop all further refreshes.
  struct Reset {
    ~Reset() { sRefreshing = false; }
  } reset;
  ++mRefreshCount;
  const Snapshot range = Range();
  // Lines that left the ring leave the selection.
  mSelection.erase(mSelection.begin(),
                   std::lower_bound(mSelection.begin(), mSelection.end(), range.first));
  if (mRows.empty()) return;
  const int64_t count = int64_t(range.next - range.first);
  const int64_t rows = int64_t(mRows.size());
  const double view = ViewHeight();
  const double h = RowHeight();
  const double content = double(count) * h;
  const bool fits = content <= view;
  // The old extent and the end position have to be read before SetClientExtent changes what they
  // are measured against.
  const double oldExtent = GetClientExtent().y;
  const bool wasAtEnd = IsScrolledToEnd();
  SetClientExtent(GetBounds().width, fits ? view : content);
  // Only a changed extent moves the view. Once the ring is full the line count stays the same, so
  // the offset stays put and newer lines pass through it.
  if (std::llround(oldExtent) != std::llround(GetClientExtent().y) && (mFollowNewest || wasAtEnd)) {
    SetScrollOffset(PointD{GetScrollOffset().x, std::max(0.0, GetClientExtent().y - view)});
  }
  int64_t bottom = count - 1;  // the index from the oldest line that row 0 shows
  if (!fits) {
    // With rows of 20, height 100 and offset 200, the view ends at 300, so row 0 shows index 14
    // and row 4 index 10. An offset of 210 gives index 15: rows stay at fixed places and the view
    // moves by whole lines.
    bottom = int64_t(std::ceil((GetScrollOffset().y + view) / h - 1e-9)) - 1;
    // The lower bound keeps the top row from reaching before the oldest line, the upper one keeps
    // row 0 from passing the newest.
    bottom = std::clamp<int64_t>(bottom, std::min(rows, count) - 1, count - 1);
  }
  std::vector<ConstRCPtr<LRefCountedObject>> shown(mRows.size());
  {
    std::lock_guard<std::mutex> lock(mRingLock);
    for (int64_t k = 0; k < rows; ++k) {
      const int64_t index = bottom - k;
      const uint64_t sequence = range.first + uint64_t(index);
      // The index test comes first, as a negative index wraps in the unsigned sum. The ring is
      // tested again because writers may have dropped lines since the snapshot; such a row stays
      // empty.
      if (index < 0 || sequence < mFirst || sequence >= mNext) {
        mRowSequences[size_t(k)] = -1;
        continue;
      }
      shown[size_t(k)] = mSlots[size_t(sequence % mSlots.size())];
      mRowSequences[size_t(k)] = int64_t(sequence);
    }
  }
  // Runs without the lock, so writers need not wait for ToString or for the text boxes.
  for (size_t k = 0; k < mRows.size(); ++k) {
    if (shown[k].IsNull()) {
      mRowSequences[k] = -1;
      mRows[k]->SetText(WideString());
      mRows[k]->SetTag({});
      continue;
    }
    mRows[k]->SetText(OneLine(shown[k]->ToString()));
    mRows[k]->SetTag(ConstRCPtr<LRefCountedObject>(new LHolder<int64_t>(mRowSequences[k])));
  }
  const RectD& b = GetBounds();
  Invalidate(RectD{0.0, 0.0, b.width, b.height}, true);
}

int64_t LFiFoTextPanel::GetRowSequence(size_t row) const {
  return row < mRowSequences.size() ? mRowSequences[row] : -1;
}

bool LFiFoTextPanel::IsScrolledToEnd() const {
  return ViewHeight() >= GetClientExtent().y - GetScrollOffset().y - 1e-9;
}

void LFiFoTextPanel::OnIdle() {
  const int64_t now = Now();
  const uint64_t changes = mChanges.load(std::memory_order_acquire);
  if (changes != mSeenChanges) {
    // The change is timed when this thread first sees it; the adding thread reads no clock.
    mSeenChanges = changes;
    mChangeTime = now;
    mRefreshPending = true;
  }
  bool refreshed = false;
  // After a long pause the second test holds at once: with the last refresh at 1000, a change at
  // 5000 is shown immediately. A single change at 1050 waits until 1150. If changes keep coming,
  // each restarts the quiet time and the refresh comes at 1250.
  if (mRefreshPending && (now - mChangeTime >= kQuietIntervalMs ||
                          now - mLastRefreshTime >= kLongestRefreshIntervalMs)) {
    // Cleared before Refresh, so that a request raised while it runs survives to a later pass.
    mRefreshPending = false;
    mLastRefreshTime = now;
    Refresh();
    refreshed = true;
  }
  if (mAutoScroll != 0 && now - mAutoScrollTime >= kAutoScrollIntervalMs) {
    const double step = mAutoScroll == 2 ? RowHeight() : -RowHeight();
    SetScrollOffset(PointD{GetScrollOffset().x, GetScrollOffset().y + step});
    mAutoScrollTime = now;
  }
  if (refreshed && !mDeferred.empty()) {
    // Moved out first, so an action may call Defer: its new action waits for the next refresh and
    // doesn't disturb this loop.
    const std::vector<std::function<void()>> actions = std::move(mDeferred);
    mDeferred.clear();
    for (const std::function<void()>& action : actions) action();
  }
}

// Does not request a refresh; the action waits until a change, scroll or layout brings one.
void LFiFoTextPanel::Defer(std::function<void()> action) {
  if (action) mDeferred.push_back(std::move(action));
}

void LFiFoTextPanel::OnScrollOffsetChanged(const PointD& oldOffset, const PointD& newOffset) {
  LPanel::OnScrollOffsetChanged(oldOffset, newOffset);
  // Refresh picks its lines after it has scrolled, so its own scrolling needs no second refresh.
  if (!sRefreshing) mRefreshPending = true;
  const RectD& b = GetBounds();
  Invalidate(RectD{0.0, 0.0, b.width, b.height}, true);
}

// ---------------------------------------------------------------- selection

ZQRESULT LFiFoTextPanel::ClearSelection() {
  mSelection.clear();
  const RectD& b = GetBounds();
  Invalidate(RectD{0.0, 0.0, b.width, b.height}, true);
  return 0;
}

// Takes the lines stored at this moment; later ones are not selected. Pushing them in order keeps
// mSelection sorted.
ZQRESULT LFiFoTextPanel::SelectAll() {
  const Snapshot range = Range();
  mSelection.clear();
  for (uint64_t s = range.first; s < range.next; ++s) mSelection.push_back(s);
  const RectD& b = GetBounds();
  Invalidate(RectD{0.0, 0.0, b.width, b.height}, true);
  return 0;
}

ZQRESULT LFiFoTextPanel::AddToSelection(uint64_t sequence) {
  const Snapshot range = Range();
  if (sequence < range.first || sequence >= range.next) return 0;  // not stored (any more, or yet)
  // Inserting at the lower bound keeps mSelection sorted and free of duplicates, which the binary
  // searches in DrawOverlay and the trimming in Refresh depend on.
  const auto at = std::lower_bound(mSelection.begin(), mSelection.end(), sequence);
  if (at == mSelection.end() || *at != sequence) mSelection.insert(at, sequence);
  return 0;
}

ZQRESULT LFiFoTextPanel::RemoveFromSelection(uint64_t sequence) {
  const auto at = std::lower_bound(mSelection.begin(), mSelection.end(), sequence);
  if (at == mSelection.end() || *at != sequence) return E_INVALIDARG;
  mSelection.erase(at);
  return 0;
}

ZQRESULT LFiFoTextPanel::SelectRange(uint64_t first, uint64_t last) {
  // Only stored lines: the range may reach any sequence, and walking it whole would not end
  // at the largest one.
  const Snapshot range = Range();
  const uint64_t from = std::max(std::min(first, last), range.first);
  const uint64_t to = std::min(std::max(first, last), range.next == 0 ? 0 : range.next - 1);
  if (range.next == range.first || from > to) return 0;
  // Merges in one pass: selected lines below the range, the whole range, then those above it.
  // Selected 120 and 160 with range 100 to 150 give 100 to 150 and 160, with 120 only once.
  std::vector<uint64_t> merged;
  merged.reserve(mSelection.size() + size_t(to - from + 1));
  auto at = mSelection.begin();
  for (; at != mSelection.end() && *at < from; ++at) merged.push_back(*at);
  for (uint64_t s = from; s <= to; ++s) merged.push_back(s);
  for (; at != mSelection.end(); ++at) {
    if (*at > to) merged.push_back(*at);
  }
  mSelection = std::move(merged);
  return 0;
}

ZQRESULT LFiFoTextPanel::ToggleSelection(uint64_t sequence) {
  // The failed removal is itself the test for "not selected".
  if (RemoveFromSelection(sequence) == E_INVALIDARG) AddToSelection(sequence);
  return 0;
}

WideString LFiFoTextPanel::GetSelectedText() const {
  std::vector<ConstRCPtr<LRefCountedObject>> lines;
  {
    // Only references are gathered under the lock; the texts are built after it.
    std::lock_guard<std::mutex> lock(mRingLock);
    for (uint64_t s : mSelection) {
      if (s < mFirst || s >= mNext) continue;  // gone from the ring
      const ConstRCPtr<LRefCountedObject>& line = mSlots[size_t(s % mSlots.size())];
      if (!line.IsNull()) lines.push_back(line);
    }
  }
  std::u16string text;
  for (const ConstRCPtr<LRefCountedObject>& line : lines) {
    text += OneLine(line->ToString()).GetView();
    text.push_back(u'\n');
  }
  return WideString(text.c_str());
}

ZQRESULT LFiFoTextPanel::CopySelection() {
  const RCPtr<LClipboard> clipboard = GetTextBoxClipboard();
  if (clipboard.IsNull()) return E_FAIL;
  // With nothing selected, an empty text is still passed to the clipboard.
  return clipboard->SetContents(MakeStringObject(GetSelectedText()));
}

bool LFiFoTextPanel::CanPerformEdit(EditCommand request) const {
  return request == EditCommand::Copy;
}

ZQRESULT LFiFoTextPanel::PerformEdit(EditCommand request) {
  return request == EditCommand::Copy ? CopySelection() : 1;
}

// ---------------------------------------------------------------- mouse

int32_t LFiFoTextPanel::RowAt(int32_t y) const {
  const double h = RowHeight();
  const double fromBottom = ViewHeight() - double(y);
  if (fromBottom <= 0.0 || h <= 0.0) return -1;
  const int64_t k = int64_t(std::floor(fromBottom / h));
  return k < int64_t(mRows.size()) ? int32_t(k) : -1;
}

void LFiFoTextPanel::OnLeftButtonDown(const RCPtr<LMouseButtonParam>& param) {
  const int32_t row = RowAt(param->mY);
  const int64_t sequence = row < 0 ? -1 : mRowSequences[size_t(row)];
  if (sequence < 0) {
    if (param->mModifiers == 0) ClearSelection();
    return;
  }
  // The anchor arms the drag; OnMouseMove does nothing without it.
  mAnchor = mSelectionEnd = sequence;
  if (param->mModifiers == kCtrl) {
    ToggleSelection(uint64_t(sequence));
  } else {
    // Every modifier state other than Ctrl alone comes here, Shift included, and replaces the
    // selection.
    mSelection.clear();
    AddToSelection(uint64_t(sequence));
  }
  const RectD& b = GetBounds();
  Invalidate(RectD{0.0, 0.0, b.width, b.height}, true);
}

void LFiFoTextPanel::OnMouseMove(const RCPtr<LPointWithModifiersParam>& param) {
  if (mAnchor < 0 || (GetConditions() & (kLeftPending | kLeftDrag)) == 0) return;
  if (param->mModifiers != 0 && param->mModifiers != kShift) return;
  const int32_t row = RowAt(param->mY);
  const int64_t sequence = row < 0 ? -1 : mRowSequences[size_t(row)];
  if (sequence >= 0) {
    mAutoScroll = 0;
    // A plain drag rebuilds the selection from the anchor on each move, so pulling back deselects
    // lines again. With Shift the earlier selection stays and the range is added.
    if (param->mModifiers == 0) mSelection.clear();
    SelectRange(uint64_t(mAnchor), uint64_t(sequence));
    mSelectionEnd = sequence;
    const RectD& b = GetBounds();
    Invalidate(RectD{0.0, 0.0, b.width, b.height}, true);
    return;
  }
  // Timed only when scrolling starts, so the first step comes one interval later and further moves
  // don't put it off.
  if (mAutoScroll == 0) mAutoScrollTime = Now();
  mAutoScroll = param->mY >= int32_t(ViewHeight()) ? 2 : 1;
}

void LFiFoTextPanel::OnLeftButtonUp(const RCPtr<LMouseButtonParam>& /*param*/) {
  mAnchor = -1;
  mAutoScroll = 0;
  mRefreshPending = true;
}

ZQRESULT LFiFoTextPanel::DrawOverlay(LRenderer& renderer) {
  const double view = ViewHeight();
  const double h = RowHeight();
  const int32_t width = int32_t(std::lround(GetBounds().width));
  for (size_t k = 0; k < mRows.size(); ++k) {
    const int64_t sequence = mRowSequences[k];
    if (sequence < 0 || !std::binary_search(mSelection.begin(), mSelection.end(), uint64_t(sequence))) {
      continue;
    }
    // The same formula as in LayoutTextBoxes; the two must change together or the highlight leaves
    // its row.
    const double top = view - double(k + 1) * h;
    renderer.FillRect(RectT<int32_t>{0, int32_t(std::lround(top)), width, int32_t(std::lround(h))},
                      ColorF(kHighlight), true);
  }
  return 0;
}

// ---------------------------------------------------------------- notifications

NHRESULT LFiFoTextPanel::OnNotification(const NotificationDistributorRCPtr& distributor,
                                        const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  // The panel's own handlers come first; the base class sees only what they did not take.
  if (DispatchToHandlers(mFifoHandlers, IsCreated(), distributor, notification, result)) {
    return result;
  }
  return LPanel::OnNotification(distributor, notification);
}

ZQRESULT LFiFoTextPanel::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                               NotificationID id) {
  if (mFifoHandlers) mFifoHandlers->Erase(distributor.Get(), id);
  return LPanel::OnDistributorDetached(distributor, id);
}

NHRESULT LFiFoTextPanel::OnMenuCommand(const NotificationDistributorRCPtr& /*distributor*/,
                                       const ConstNotificationRCPtr& notification) {
  const WideString text = notification->GetNotificationName();
  // The view points into text, which must therefore stay alive. Comparing through it compares the
  // characters, not the pointers.
  const std::u16string_view name = text.GetView();
  if (name == NID_CLEAR_FIFO_PANEL_REQ) {
    Clear();
  } else if (name == NID_CLEAR_SELECTION_FIFO_PANEL_REQ) {
    ClearSelection();
  } else if (name == NID_SELECT_ALL_FIFO_PANEL_REQ) {
    SelectAll();
  } else if (name == NID_COPY_SELECTION_FIFO_PANEL_REQ) {
    CopySelection();
  }
  return 1;
}

// Each row's menu target refers back to the panel, so the rows must go to break that cycle.
// Afterwards LayoutTextBoxes and Refresh find no rows and return early.
ZQRESULT LFiFoTextPanel::ReleaseInternalReferences() {
  while (!mRows.empty()) DropRow();
  return LPanel::ReleaseInternalReferences();
}

}  // namespace ZQ
