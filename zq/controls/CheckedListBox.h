// CheckedListBox.h: a list box whose rows carry a check box ("checkBox", a button) and may show
// an icon in it. The check state lives in the item records (checked flag and bitmap), not in
// the rows; every row refresh writes the record's state, bitmap and visibility into the row's
// check box. With auto check (the default) the check box toggles itself and the list follows
// its value ("NID_ITEM_CHECK_CHANGE"); without, the list reports the click only
// ("NID_ITEM_CHECKBOX_CLICKED"). Both carry an LIndexedDataWithValueParam (index, value) and
// come after the list has stored the flag and selected the item.
#pragma once

#include <memory>
#include <vector>

#include "zq/controls/Button.h"
#include "zq/controls/ListBox.h"
#include "zq/render/Bitmap.h"

namespace ZQ {

class LIndexedDataParam : public virtual LRefCountedObject {
 public:
  LIndexedDataParam(const RCPtr<LTaggableObject>& data, int32_t index)
      : mData(data), mIndex(index) {}
  // "LIndexedDataParam: Index = %d, Data = " and the data object's text.
  WideString ToString() const override;
  RCPtr<LTaggableObject> mData;
  int32_t mIndex;
};

class LIndexedDataWithValueParam : public LIndexedDataParam {
 public:
  LIndexedDataWithValueParam(const RCPtr<LTaggableObject>& data, int32_t index, double value)
      : LIndexedDataParam(data, index), mValue(value) {}
  // The base text, " Value = " and the value ("%lf").
  WideString ToString() const override;
  RCPtr<LRefCountedObject> mSecond;  // always empty here
  double mValue;
};

struct LCheckedItemRecord : LListItemRecord {
  bool checked = false;
  RCPtr<LBitmap> bitmap;
};

class LCheckedListBoxItem : public LListBoxItem {
 public:
  LCheckedListBoxItem(const ControlRCPtr& parent, const WideString& name);
  ~LCheckedListBoxItem() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  ZQRESULT Initialize() override;
  // The empty record first hides the check box and drops its bitmaps.
  ZQRESULT SetItem(const LListItemRecord& record, bool relayout) override;
  // Shows the look on the row and, once created and mirroring, the same look on the check box.
  virtual bool SetRowLook(uint32_t index, bool exclusive);
  ZQRESULT SetCheckBoxLook(uint32_t index, bool exclusive);

  RCPtr<LButton> GetCheckBox() const;
  void SetMirrorLook(bool mirror) { mMirrorLook = mirror; }
  bool GetMirrorLook() const { return mMirrorLook; }
  bool CheckBoxShowsText() const { return mCheckBoxShowsText; }

 private:
  NHRESULT OnCheckBoxHoverChange(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification);

  std::unique_ptr<LControlHandlerMap<LCheckedListBoxItem>> mCheckHandlers;
  bool mMirrorLook = false;
  bool mCheckBoxShowsText = false;
};

class LCheckedListBox : public LListBox {
 public:
  LCheckedListBox(const ControlRCPtr& parent, const WideString& name);
  ~LCheckedListBox() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  ZQRESULT Initialize() override;

  uint32_t GetItemCount() const override { return uint32_t(mCheckedItems.size()); }
  int32_t SetItemCount(int32_t count) override;
  ZQRESULT CreateItemControl() override;
  ZQRESULT UpdateItemControl(uint32_t index, int32_t& row) override;
  void SwapItems(uint32_t i, uint32_t j) override;
  LListItemRecord& GetItemRecord(uint32_t index) override { return mCheckedItems[index]; }
  void InsertItemRecord(uint32_t index) override;
  void RemoveItemRecord(uint32_t index) override;

  virtual void SetAutoCheck(bool autoCheck);
  virtual void RecountChecked();
  virtual LCheckedItemRecord& GetCheckedItemRecord(uint32_t index) { return mCheckedItems[index]; }

  bool IsItemChecked(uint32_t index);
  void SetItemChecked(uint32_t index, bool checked);
  int32_t GetCheckedCount() const { return mCheckedCount; }
  bool GetAutoCheck() const { return mAutoCheck; }
  RCPtr<LBitmap> GetItemBitmap(uint32_t index);
  ZQRESULT SetItemBitmap(uint32_t index, const RCPtr<LBitmap>& bitmap);
  void SetImageList(const std::vector<RCPtr<LBitmap>>& images) { mImageList = images; }
  bool HasImageList() const { return !mImageList.empty(); }
  void SetCheckBoxesPassive(bool passive);
  bool AreCheckBoxesPassive() const { return mPassiveCheckBoxes; }
  // Whether a row look (LCheckedListBoxItem::SetRowLook) is shown on the row's check box too:
  // given to the rows there are and to every row made later.
  void SetMirrorRowLook(bool mirror);
  bool GetMirrorRowLook() const { return mMirrorRowLook; }
  // 16 x 16 and E_FAIL without rows; else the first row's check box size.
  ZQRESULT GetCheckBoxSize(int32_t& width, int32_t& height) const;
  RCPtr<LCheckedListBoxItem> GetCheckedItemControl(uint32_t row) const;

 protected:
  // After a check box click stored the item's flag, before the selection and the report.
  virtual void OnItemCheckStored(uint32_t /*index*/) {}
  // Set while the list writes an item into a row: its check box's notifications are its own.
  bool mUpdatingRow = false;
  int32_t mCheckedCount = 0;

 private:
  NHRESULT OnItemCheckChange(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
  NHRESULT OnItemCheckBoxClicked(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification);
  NHRESULT OnCheckBoxNotification(const NotificationDistributorRCPtr& distributor,
                                  bool valueChange);
  void SubscribeCheckBox(const RCPtr<LButton>& box);

  std::unique_ptr<LControlHandlerMap<LCheckedListBox>> mCheckedHandlers;
  std::vector<LCheckedItemRecord> mCheckedItems;
  std::vector<RCPtr<LBitmap>> mImageList;
  bool mAutoCheck = true;
  bool mPassiveCheckBoxes = false;
  bool mMirrorRowLook = false;
};

}  // namespace ZQ
