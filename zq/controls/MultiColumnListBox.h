// MultiColumnListBox.h: a table made of list boxes, one per column ("listboxNoScroll1",
// "listboxNoScroll2" ...) side by side in a panel, with a header button above each
// ("buttonColumnHeader1" ...). A row is the item at the same index in every column. The table
// keeps the columns in step (selection, row hover, vertical scrolling), forwards item events
// with their (column, row) pair, and sorts all rows by one column's texts when its header is
// clicked (ascending first, then alternating).
//
// Column indexes are checked everywhere: a column out of range is E_INVALIDARG (or an empty
// answer), and a table without columns has no rows. A sort validates first and restores the
// selection handlers of every column on every exit.
#pragma once

#include <memory>
#include <vector>

#include "zq/base/Pair.h"
#include "zq/controls/Button.h"
#include "zq/controls/ListBox.h"
#include "zq/controls/Panel.h"

namespace ZQ {

inline WideString ColumnRowToString(const int32_t& column) {
  return WideString::Format(u"%d", column);
}
// (column, row) of a forwarded item notification; -1 where unknown.
using LColumnRowParam = LPair<int32_t, int32_t, &ColumnRowToString>;

class LMultiColumnListBox : public LPanel {
 public:
  LMultiColumnListBox(const ControlRCPtr& parent, const WideString& name);
  ~LMultiColumnListBox() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  // 1 when there are header buttons as many as columns, 0 when their counts differ.
  ZQRESULT Initialize() override;
  ZQRESULT OnSkinApplied() override;
  void OnScrollOffsetChanged(const PointD& oldOffset, const PointD& newOffset) override;
  bool OnChildBoundsChanged(const ControlRCPtr& child) override;
  // The rows' area: the first column's place, the table's client width less the vertical bar,
  // the first column's client height; empty without columns.
  RectD GetClientSize() const override;

  uint32_t GetColumnCount() const { return uint32_t(mColumns.size()); }
  const RCPtr<LListBox>& GetColumn(uint32_t column) const { return mColumns[column]; }
  // The column's list box; empty for a column out of range.
  RCPtr<LListBox> GetColumnListBox(uint32_t column) const {
    return column < mColumns.size() ? mColumns[column] : RCPtr<LListBox>();
  }
  // 0 without columns.
  uint32_t GetItemCount() const;
  RCPtr<LTaggableObject> GetItemAt(uint32_t column, uint32_t row) const;
  WideString GetItemText(uint32_t column, uint32_t row) const;
  int32_t FindItemByText(const WideString& text, uint32_t column, bool caseSensitive) const;
  int32_t GetSelectedIndex() const;
  std::vector<uint32_t> GetSelectedIndices() const;
  ZQRESULT SetSelection(int32_t anchor, int32_t end, bool exclusive);
  ZQRESULT InsertRow(uint32_t row, const std::vector<RCPtr<LTaggableObject>>& items);
  ZQRESULT SetRow(uint32_t row, const std::vector<RCPtr<LTaggableObject>>& items);
  int32_t RemoveRow(uint32_t row);
  bool RemoveAllItems();
  int32_t UpdateColumns(int32_t rows);
  ZQRESULT SetRowFlag(uint32_t row, bool alternate);
  ZQRESULT SetColumnHeaderText(uint32_t column, const WideString& text);
  // E_INVALIDARG for a column out of range, else PerformSort's result.
  ZQRESULT SetSortDirection(uint32_t column, bool ascending);
  // E_INVALIDARG for a column out of range (nothing changes), else 0.
  ZQRESULT PerformSort(uint32_t column);
  int32_t GetVisibleRowOfItem(uint32_t row) const;
  int32_t UpdateClientExtent();
  int32_t GetHoverRow() const { return mHoverRow; }
  int32_t GetSortColumn() const { return mSortColumn; }
  bool GetSortAscending(uint32_t column) const {
    return column < mSortAscending.size() && mSortAscending[column];
  }

 private:
  int32_t ColumnIndexOf(const LNotificationDistributor* distributor) const;
  // Columns without a maximum width get none; without a minimum height one row, without a
  // maximum height none.
  void ApplyColumnSizeDefaults();
  void SubscribeRow(const RCPtr<LListBoxItem>& row);
  NHRESULT OnRowControlCreated(const NotificationDistributorRCPtr& distributor,
                               const ConstNotificationRCPtr& notification);
  NHRESULT OnRowMouseDown(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification);
  NHRESULT OnFirstColumnExtentChanged(const NotificationDistributorRCPtr& distributor,
                                      const ConstNotificationRCPtr& notification);
  void SetSelectionHandlers(bool registered);
  NHRESULT OnColumnSelectionChange(const NotificationDistributorRCPtr& distributor,
                                   const ConstNotificationRCPtr& notification);
  NHRESULT OnColumnHoverChanged(const NotificationDistributorRCPtr& distributor,
                                const ConstNotificationRCPtr& notification);
  NHRESULT OnColumnItemEvent(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
  NHRESULT OnFirstColumnScrolled(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification);
  NHRESULT OnHeaderClick(const NotificationDistributorRCPtr& distributor,
                         const ConstNotificationRCPtr& notification);

  std::unique_ptr<LControlHandlerMap<LMultiColumnListBox>> mTableHandlers;
  std::vector<RCPtr<LListBox>> mColumns;
  std::vector<RCPtr<LButton>> mHeaderButtons;
  std::vector<bool> mSortAscending;
  int32_t mHoverRow = -1;
  int32_t mSortColumn = -1;
  bool mSyncingScroll = false;
};

}  // namespace ZQ
