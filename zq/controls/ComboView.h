// ComboView.h: the combo view and the combo slider, drop-down controls whose face shows a
// value as a whole number ("%0.0f" of the value at the normalised position).
//
// The combo view drops down a view ("view", a scroll view designed in the skin) and shares its
// normalised value with it: setting either sets the other. The combo slider drops down a panel
// ("dropDownPanel") holding a slider ("slider") and shares its value with the slider; every
// value notification of the slider, the extra one at the end of a thumb drag included, gives
// exactly one "NID_VALUE_CHANGE" of the combo slider. Both keep the drop-down inside the root
// control horizontally when it opens and let PlaceDropDown choose above or below.
#pragma once

#include <memory>

#include "zq/controls/DropDownControl.h"
#include "zq/controls/Panel.h"
#include "zq/controls/ScrollView.h"
#include "zq/controls/Slider.h"

namespace ZQ {

// The face text of a value: no decimals, in the C form whatever the locale.
WideString FormatWholeValue(double value);

class LComboView : public LDropDownControl {
 public:
  LComboView(const ControlRCPtr& parent, const WideString& name);
  ~LComboView() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  // The view's value first, then this control's (whose result is returned).
  double SetValue(double position) override;
  void OnValueChanged() override;
  void OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
  WideString GetLookIndexName(uint32_t index) const override;
  ZQRESULT Initialize() override;

  bool CanDropDown() override;
  ZQRESULT ShowDropDown(bool show) override { return OpenView(show); }
  ControlRCPtr GetDropDownControl() override { return ControlRCPtr(mView.Get()); }
  int32_t GetDropDownHeight(float room) override;

  // Opens (kept inside the root control, placed, shown, focused) or hides the view. E_FAIL
  // without view.
  virtual ZQRESULT OpenView(bool open);
  const RCPtr<LScrollView>& GetView() const { return mView; }

 private:
  NHRESULT OnViewValueChange(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);

  std::unique_ptr<LControlHandlerMap<LComboView>> mViewHandlers;
  RCPtr<LScrollView> mView;
};

class LComboSlider : public LDropDownControl {
 public:
  LComboSlider(const ControlRCPtr& parent, const WideString& name);
  ~LComboSlider() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  // The slider's value first, then this control's (whose result is returned).
  double SetValue(double position) override;
  void OnValueChanged() override;
  void OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
  // Down or Enter open the closed panel, Escape closes the open one; 1 for other keys.
  ZQRESULT OnKey(const RCPtr<LKeyParam>& key) override;
  // Escape from the slider closes the panel; no child key goes further up.
  ZQRESULT OnChildKey(const RCPtr<LKeyParam>& key) override;
  ZQRESULT Initialize() override;
  ZQRESULT OnSkinApplied() override;

  bool CanDropDown() override;
  ZQRESULT ShowDropDown(bool show) override { return ShowPanel(show); }
  ControlRCPtr GetDropDownControl() override { return mDropDownPanel; }
  int32_t GetDropDownHeight(float room) override;

  // Shows (kept inside the root control on the right, placed) or hides the panel; the focus
  // stays on the face. E_FAIL without panel.
  ZQRESULT ShowPanel(bool show);
  RCPtr<LSlider> GetSlider() const;
  const ControlRCPtr& GetDropDownPanel() const { return mDropDownPanel; }

 private:
  NHRESULT OnSliderValueChange(const NotificationDistributorRCPtr& distributor,
                               const ConstNotificationRCPtr& notification);

  std::unique_ptr<LControlHandlerMap<LComboSlider>> mSliderHandlers;
  ControlRCPtr mDropDownPanel;
};

}  // namespace ZQ
