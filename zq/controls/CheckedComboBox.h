// CheckedComboBox.h: a combo box whose drop-down is a checked list box and whose face carries
// a check box ("checkBox"). A two-state check box mirrors the selected row (checked or not, and
// the row's bitmap); a three-state one (a multi-state button of three states) shows whether
// none, some or all rows are checked. The face's looks come in two sets: plain while no row is
// checked, "SIGNALED" (index + 7) while at least one is. The list's "NID_ITEM_CHECK_CHANGE"
// is forwarded as the combo box's own.
#pragma once

#include "zq/controls/Button.h"
#include "zq/controls/CheckedListBox.h"
#include "zq/controls/ComboBox.h"

namespace ZQ {

class LCheckedComboBox : public LComboBox {
 public:
  static constexpr uint32_t kSignaledLooks = 7;

  LCheckedComboBox(const ControlRCPtr& parent, const WideString& name);
  ~LCheckedComboBox() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  WideString GetLookIndexName(uint32_t index) const override;
  // E_FAIL without a "listBox" that is a checked list box.
  ZQRESULT Initialize() override;
  ZQRESULT OnSkinApplied() override;
  int32_t SetItemCount(int32_t count) override;
  int32_t SetSelectedIndex(int32_t index) override;
  ZQRESULT UpdateLook() override;

  // Checks or unchecks a row, keeping the three-state check box and the looks in line.
  virtual void SetItemChecked(int32_t index, bool checked);

  RCPtr<LButton> GetCheckBox() const;
  bool IsCheckBoxMultiState() const;
  // A multi-state check box of three states.
  bool IsCheckBoxTriState() const;
  ZQRESULT GetCheckBoxSize(int32_t& width, int32_t& height) const;
  const RCPtr<LCheckedListBox>& GetCheckedListBox() const { return mCheckedListBox; }
  bool CheckBoxShowsImage() const { return mCheckBoxShowsImage; }

 private:
  NHRESULT OnItemCheckChange(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
  // The three-state value of the checked count: 0 none, 0.5 some, 1 all.
  void ShowCheckedCount();
  void SetCheckBoxBitmap(const RCPtr<LBitmap>& bitmap);

  std::unique_ptr<LControlHandlerMap<LCheckedComboBox>> mCheckedHandlers;
  RCPtr<LCheckedListBox> mCheckedListBox;
  bool mCheckBoxShowsImage = false;
};

}  // namespace ZQ
