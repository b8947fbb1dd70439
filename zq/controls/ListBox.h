// ListBox.h: the list of the framework, a scroll view over an ordered vector of item records.
//
// Rows are virtual: the list keeps only as many row controls (LListBoxItem) as cover its
// visible client area, cloned from its "templateItem" child (or taken from fixed "item1",
// "item2" ... children), and scrolling by rows writes other items into the same rows. Row
// position r shows the r-th shown (not hidden) item from the top item.
//
// Selection lives in the item values (selected from 0.5 up), the selected count and the anchor
// and end indexes. Single selection by default; multiple selection is extended (Shift ranges,
// Ctrl toggles) in mode 1 and toggling otherwise. Hover-select mode (drop-down lists) selects
// the item under the pointer and reports the choice by "NID_ITEM_ACTIVATED" only.
//
// Notifications (synchronous, to the list's subscribers): "NID_SELECTION_CHANGE",
// "NID_ITEM_ACTIVATED", "NID_ITEM_DOUBLE_CLICKED", "NID_ITEM_RIGHT_CLICK" (LHolder<int>),
// "NID_ITEM_HOVER_CONDITION_CHANGE" and "NID_ITEM_LEFT_DRAG_CONDITION_CHANGE"
// (LItemConditionsParam), "NID_ITEM_EDITED" (LHolder<int>), "NID_ITEM_CONTROL_CREATED" (the
// new row) and "NID_CLIENT_EXTENT_CHANGE".
//
// Threads: the user-interface thread only.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "zq/base/Holder.h"
#include "zq/controls/ListBoxItem.h"
#include "zq/controls/ScrollView.h"

namespace ZQ {

// The row's condition change, with the item the row shows, its look and its hover flag.
class LItemConditionsParam : public LConditionsParam {
 public:
  int32_t mItemIndex = -1;
  int32_t mLookIndex = -1;
  bool mHover = false;
};

class LListBox : public LScrollView {
 public:
  // Entries "ITEM.n" with n above this are ignored (the table comes from skin files).
  static constexpr int32_t kMaxStringTableItem = 65535;
  // Rows made for the visible area at most (a list taller than any screen shows no more).
  static constexpr int32_t kMaxRows = 1024;

  LListBox(const ControlRCPtr& parent, const WideString& name);
  ~LListBox() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  ZQRESULT Initialize() override;
  // A skin change: the rows go with the old skin and are made again from the new template.
  ZQRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override;
  // The new skin's "templateItem" arrives here: it is measured and closed, not kept.
  ZQRESULT AddChild(const ControlRCPtr& child, const RCPtr<LControlDescriptor>& descriptor) override;
  void EndBoundsChange() override;
  void OnScrollOffsetChanged(const PointD& oldOffset, const PointD& newOffset) override;
  bool OnChildBoundsChanged(const ControlRCPtr& child) override;
  void OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
  void OnChildRemoved(const ControlRCPtr& child, int32_t index) override;
  void OnLeftButtonUp(const RCPtr<LMouseButtonParam>& param) override;
  void OnMouseMove(const RCPtr<LPointWithModifiersParam>& param) override;
  ZQRESULT OnDPIChanged(float oldScale, float newScale) override;
  ZQRESULT OnKey(const RCPtr<LKeyParam>& key) override;
  // A list whose rows grow with their text ("expand" overflow) keeps room for its vertical bar.
  void OnScrollbarVisibilityChanged(bool vertical) override;

  // ---- items ----
  virtual uint32_t GetItemCount() const { return uint32_t(mItems.size()); }
  // n, or minus the resulting count when it differs from n.
  virtual int32_t SetItemCount(int32_t count);
  ZQRESULT SetItemStrings(const std::vector<WideString>& texts);
  // E_INVALIDARG for an empty array, else the last SetItemAt result.
  virtual ZQRESULT SetItems(const std::vector<RCPtr<LTaggableObject>>& items);
  bool IsEditable() const { return mRowsEditable; }
  // E_INVALIDARG out of range, else the new count.
  virtual int32_t RemoveItem(uint32_t index);
  // 1 when empty, else 0.
  virtual ZQRESULT RemoveAllItems();
  virtual bool SortAllItems();
  // 0; 1 for count 0; E_INVALIDARG when start + count passes the count.
  virtual ZQRESULT SortItems(uint32_t start, uint32_t count);
  virtual void SwapItems(uint32_t i, uint32_t j);
  // The record at an index (no range check).
  virtual LListItemRecord& GetItemRecord(uint32_t index) { return mItems[index]; }
  virtual void InsertItemRecord(uint32_t index);
  virtual void RemoveItemRecord(uint32_t index);

  // The index the data object now stands at.
  int32_t InsertItem(uint32_t index, const RCPtr<LTaggableObject>& data);
  int32_t AddItem(const RCPtr<LTaggableObject>& data) { return InsertItem(GetItemCount(), data); }
  ZQRESULT SetItemAt(uint32_t index, const RCPtr<LTaggableObject>& data);
  // Puts at each position p the data object that stood at order[p], as SetItemAt would one by
  // one. When order is a permutation of the positions and the widths are kept, each object
  // takes its measured width along and the widest stays: nothing is measured. E_INVALIDARG
  // for an order longer than the list or naming a position past it.
  ZQRESULT ReorderItemData(const std::vector<uint32_t>& order);
  ZQRESULT SetItemInfo(uint32_t index, const RCPtr<LTaggableObject>& data, double value,
                       bool alternate, bool separator);
  RCPtr<LTaggableObject> GetItemAt(uint32_t index);
  WideString GetItemText(uint32_t index);
  bool IsItemAlternate(uint32_t index);
  int32_t SetItemAlternate(uint32_t index, bool alternate);
  int32_t SetItemSeparator(uint32_t index, bool separator);
  int32_t SetItemHighlighted(uint32_t index, bool highlighted);
  // The item's row shows the look exclusively: 0; 1 without row or without that look.
  ZQRESULT SetItemRowLook(uint32_t index, uint32_t look);
  // E_INVALIDARG out of range, 1 unchanged, 0.
  virtual ZQRESULT SetItemHidden(uint32_t index, bool hidden);
  // The hidden flags of the items from `first` on (hidden[k] for item first + k), set as
  // SetItemHidden sets one, with one row refresh and one extent update for all of them.
  // E_INVALIDARG past the end, 1 when none changed, 0.
  ZQRESULT SetItemsHidden(uint32_t first, const std::vector<bool>& hidden);
  // E_INVALIDARG without a table. Entries "ITEM.n" (n decimal digits only, 0 to
  // kMaxStringTableItem) give item n; missing indexes are empty texts.
  ZQRESULT LoadItemsFromStringTable(const RCPtr<LStringTable>& table);

  // ---- rows and geometry ----
  uint32_t GetRowCount() const { return uint32_t(mRows.size()); }
  RCPtr<LListBoxItem> GetItemControl(uint32_t row) const;
  int32_t GetRowOfItem(uint32_t index);
  int32_t GetItemIndexOfRowControl(const LControl* row);
  RectD GetItemBounds(uint32_t index);
  // The item under a point of the list's coordinates, -1 for none.
  int32_t HitTestItem(PointD point);
  int32_t GetFullyVisibleRowCount() const;
  // The bottom (y + height) of the row at a position; 0 out of range.
  int32_t GetRowBottom(uint32_t row) const;
  // The list's height for whole rows within a room height: the frame plus as many item heights
  // as fit in the room, at most the fully visible rows; the frame alone without item height.
  int32_t GetHeightForRoom(int32_t room) const;
  int32_t GetTopItem() const { return mTopItem; }
  int32_t GetItemHeight() const { return mItemHeight; }
  int32_t GetTextMargin() const { return mTextMargin; }
  int32_t GetMaxItemWidth() const { return mMaxItemWidth; }
  int32_t GetItemsHeight() const { return int32_t(GetShownCount()) * mItemHeight; }
  ZQRESULT EnsureItemVisible(uint32_t index);
  virtual ZQRESULT MeasureRowTemplate(const RCPtr<LListBoxItem>& row);
  virtual ZQRESULT CreateItemControl();
  // 0, or 1 when the item has no row; `row` the row position or -1.
  virtual ZQRESULT UpdateItemControl(uint32_t index, int32_t& row);
  ZQRESULT RefreshRowsFrom(uint32_t index);
  void CreateRowsToFill();
  int32_t MeasureItemWidth(uint32_t index);
  // Stores the widest item's width; the extent follows, and a list whose rows grow with their
  // text ("expand" overflow) takes the width that shows it beside the vertical bar (never
  // less than its width at creation).
  void SetMaxItemWidth(int32_t width);
  // Measures every item again and stores the widest (nothing while a bulk update runs).
  void UpdateMaxItemWidth();
  void UpdateClientExtent();
  void FitHeightToItems(int32_t contentHeight);
  // Rounds the vertical size limits and an absolute height down to the frame plus whole rows
  // (one row at least), so a drop-down never shows part of a row. 1 without item height.
  ZQRESULT FitToWholeRows();

  // ---- selection and activation ----
  // The anchor, or E_INVALIDARG for an anchor out of range. An end below 0 is the anchor.
  ZQRESULT SetSelection(int32_t anchor, int32_t end, bool exclusive);
  // Gives the first items the selected states of `selected` (the items past it keep theirs)
  // and sets the anchor and the end (each -1 or an item, else -1), in one pass: no item is
  // scrolled into view, and one "NID_SELECTION_CHANGE" follows when any item changed.
  void AssignSelection(const std::vector<bool>& selected, int32_t anchor, int32_t end);
  void ClearSelection();
  // 1 out of range or not selected, else 0.
  ZQRESULT DeselectItem(int32_t index);
  ZQRESULT SetItemValue(uint32_t index, double value);
  double GetItemValue(uint32_t index);
  bool IsItemSelected(uint32_t index);
  const std::vector<uint32_t>& GetSelectedIndexes();
  int32_t GetSelectedCount() const { return mSelectedCount; }
  int32_t GetAnchorIndex() const { return mAnchorIndex; }
  int32_t GetEndIndex() const { return mEndIndex; }
  int32_t FindItemByText(const WideString& text, bool caseSensitive);
  int32_t SelectItemByText(const WideString& text, int32_t start, bool caseSensitive);
  void ActivateItem(int32_t index);
  void SetHoverSelect(bool hoverSelect);
  bool GetHoverSelect() const { return mHoverSelect; }
  void SetMultiSelect(bool multi, int32_t mode = 1) {
    mMultiSelect = multi;
    mSelectionMode = mode;
  }
  bool GetMultiSelect() const { return mMultiSelect; }
  void SetSorted(bool sorted) { mSorted = sorted; }

  // Hooks of derived lists.
  virtual void OnSelectionChanged() {}
  virtual bool ReportsActivation() { return true; }
  virtual bool IsItemSelectable(uint32_t /*index*/) { return true; }

  // Case-insensitive order of two texts (ASCII letters folded), as the sort uses it.
  static int CompareItemTexts(const WideString& a, const WideString& b);

 protected:
  NHRESULT OnItemMouseDownNotification(const NotificationDistributorRCPtr& distributor,
                                       const ConstNotificationRCPtr& notification);
  NHRESULT OnItemMouseUpNotification(const NotificationDistributorRCPtr& distributor,
                                     const ConstNotificationRCPtr& notification);
  NHRESULT OnItemHoverNotification(const NotificationDistributorRCPtr& distributor,
                                   const ConstNotificationRCPtr& notification);
  NHRESULT OnItemLeftDragNotification(const NotificationDistributorRCPtr& distributor,
                                      const ConstNotificationRCPtr& notification);
  NHRESULT OnItemEditedNotification(const NotificationDistributorRCPtr& distributor,
                                    const ConstNotificationRCPtr& notification);
  void OnItemPressed(LListBoxItem* row, const RCPtr<LMouseButtonParam>& param);
  void OnItemRightPressed(LListBoxItem* row, const RCPtr<LMouseButtonParam>& param);
  // Hands the mouse capture from the pressed row to the row that shows the item now.
  void HandCaptureOver(LListBoxItem* pressed, int32_t index, int32_t button,
                       const LMouseButtonParam& param);
  void NotifySelectionChange();
  void RefreshItem(uint32_t index);
  void SubscribeRow(const RCPtr<LListBoxItem>& row);
  // The fixed rows "item1", "item2" ... in order, until one is missing.
  std::vector<RCPtr<LListBoxItem>> FindFixedRows() const;
  RCPtr<LMouseButtonParam> ToListCoordinates(const LListBoxItem& row,
                                             const LMouseButtonParam& param) const;
  RCPtr<LListBoxItem> RowOf(const NotificationDistributorRCPtr& distributor) const;

  // Shown-item arithmetic (plain indexes while nothing is hidden).
  uint32_t GetShownCount() const { return GetItemCount() - mHiddenCount; }
  uint32_t ShownBefore(uint32_t index);
  // The index of the t-th shown item; the count when there is none.
  uint32_t ShownAt(uint32_t t);
  // Whether row position r has a shown item to show.
  bool IsShownAt(uint32_t rowPosition);
  bool IsHidden(uint32_t index) { return index < GetItemCount() && GetItemRecord(index).hidden; }
  // The shown item at the current vertical offset (the top item that scrolling there sets).
  uint32_t TopItemAtOffset(double y);
  // Sets the top item from the current offset when a scroll did not (the offset was already
  // there) and rewrites the rows.
  void SyncTopItemToOffset();
  // Rows about to show other items report what was typed into their editors for the items
  // they show now.
  void CommitPendingEdits();
  // With rows that grow with their text: the list's client width becomes the vertical bar's
  // room plus the widest item.
  void FitWidthToItems();

  // The widest item is kept without measuring every text again: each record keeps the width
  // measured when its data was set, and mWidthCounts counts the records of each width, so the
  // widest is found again in O(log n) when it shrinks or goes. The counts hold while the
  // measuring (renderer, row font, text margin, rows) is the one they were taken with
  // (mWidthBasis); otherwise, or after changes that were not measured (a bulk update), the
  // next search measures every item again, as UpdateMaxItemWidth does.
  struct WidthBasis {
    const void* renderer = nullptr;
    RCPtr<LFont> font;
    int32_t margin = 0;
    bool rows = false;
    bool operator==(const WidthBasis& other) const {
      return renderer == other.renderer && font.Get() == other.font.Get() &&
             margin == other.margin && rows == other.rows;
    }
  };
  WidthBasis CurrentWidthBasis() const;
  bool AreWidthsKept() const { return mWidthsKept && mWidthBasis == CurrentWidthBasis(); }
  // The item's kept width, or its width measured now when the widths are not kept.
  int32_t KeptItemWidth(uint32_t index);
  // Measures the item now and keeps the width with its record; returns it.
  int32_t RemeasureItemWidth(uint32_t index);
  // Takes a record that leaves the list out of the counts.
  void ForgetItemWidth(const LListItemRecord& record);
  // Measures every item and counts the widths afresh.
  void MeasureAllItemWidths();
  // The widest item found again after the widest shrank or went (as UpdateMaxItemWidth, from
  // the counts while they hold).
  void FindMaxItemWidthAgain();

  std::unique_ptr<LControlHandlerMap<LListBox>> mListHandlers;
  int32_t mTextMargin = 0;
  int32_t mMaxItemWidth = 0;
  RCPtr<LControlDescriptor> mTemplateDescriptor;
  std::vector<LListItemRecord> mItems;
  std::vector<RCPtr<LListBoxItem>> mRows;
  int32_t mAnchorIndex = -1;
  int32_t mEndIndex = -1;
  bool mMultiSelect = false;
  int32_t mSelectionMode = 1;
  int32_t mPressedIndex = -1;
  bool mHoverSelect = false;
  bool mSorted = false;
  int32_t mItemHeight = 14;
  std::vector<uint32_t> mSelectedIndexes;
  int32_t mSelectedCount = 0;
  uint32_t mHiddenCount = 0;
  int32_t mRowDragThreshold = 1;
  int32_t mTopItem = 0;
  bool mCreatingRows = false;
  bool mApplyingDescriptor = false;
  bool mRowsMeasured = false;
  // The row template's text grows it horizontally ("expand" text overflow).
  bool mTemplateExpands = false;
  bool mBulkUpdate = false;
  bool mRowsEditable = false;
  bool mFillingHidden = false;
  bool mSuspendHoverSelect = false;
  std::map<int32_t, uint32_t> mWidthCounts;
  WidthBasis mWidthBasis;
  bool mWidthsKept = true;
};

}  // namespace ZQ
