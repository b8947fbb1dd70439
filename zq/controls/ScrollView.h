// ScrollView.h: the scrolling container. It shows a region of its content (the client extent)
// through its visible client area at the scroll offset, keeps two optional scroll bars ("hBar",
// "vBar") and a "corner" child in line with extent, size and offset, lets the wheel move the
// bars, can compute the extent from its children and can scroll in whole steps (rows).
#pragma once

#include <memory>

#include "zq/control/ControlHandlerMap.h"
#include "zq/controls/Scrollbar.h"

namespace ZQ {

class LScrollView : public LControl {
 public:
  // The scroll range of an axis without extent: unlimited scrolling.
  static constexpr double kUnlimitedRange = 4503599627370496.0;  // 2^52

  LScrollView(const ControlRCPtr& parent, const WideString& name);
  ~LScrollView() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  ZQRESULT Initialize() override;
  ZQRESULT ApplyCreateParams() override;
  // On a created view (a skin change) the bars are set up again for the new skin and the
  // extent, bar visibility and values brought back in line once, at the end.
  ZQRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override;
  // Per axis: the content extent where the layout's maximum limit is measured (on children
  // or on a named child), else the limit's absolute value.
  double GetMaximumSize(int32_t axis) override;
  void BeginBoundsChange() override;
  void EndBoundsChange() override;
  void OnScrollOffsetChanged(const PointD& oldOffset, const PointD& newOffset) override;
  bool OnChildBoundsChanged(const ControlRCPtr& child) override;
  void OnChildRemoved(const ControlRCPtr& child, int32_t index) override;
  PointD SetScrollOffset(const PointD& offset) override;
  RectD GetScrollRange() const override;
  RectD GetClientSize() const override;
  RectD GetVisibleClientRect() const override;
  void OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
  ZQRESULT OnMouseWheel(const RCPtr<LMouseWheelParam>& param) override;
  ZQRESULT OnMouseHWheel(const RCPtr<LMouseWheelParam>& param) override;

  virtual void OnClientExtentChanged() { UpdateScrollbarVisibility(); }
  virtual void OnClientSizeChanged() {}
  virtual void OnScrollbarVisibilityChanged(bool /*vertical*/) {}

  void SetAutoClientExtent(int32_t mode, int32_t extraWidth, int32_t extraHeight);
  // 1 when both equal the stored extent (within 2.22e-15), else 0 after storing them and
  // sending "NID_CLIENT_EXTENT_CHANGE".
  int32_t SetClientExtent(double width, double height);
  int32_t UpdateClientExtent();
  PointT<int32_t> GetContentExtent() const;
  PointD GetClientExtent() const { return {mExtentWidth, mExtentHeight}; }
  PointD GetScrollbarThickness() const;
  ZQRESULT SetupScrollbars();
  void UpdateScrollbars();
  void UpdateScrollbarVisibility();
  // Stepped scrolling of an axis (0 x, 1 y) with a step in pixels.
  void SetStepped(int32_t axis, bool stepped, int32_t step);
  void SetDragScrolling(bool on) { mDragScrolling = on; }
  int32_t GetAutoExtentMode() const { return mAutoExtentMode; }
  const RCPtr<LScrollbar>& GetHorizontalBar() const { return mHBar; }
  const RCPtr<LScrollbar>& GetVerticalBar() const { return mVBar; }
  static bool IsBarShown(const LControl* bar);

 protected:
  double mMinContentWidth = 0.0;
  double mMinContentHeight = 0.0;

 private:
  NHRESULT OnScrollbarValueChange(const NotificationDistributorRCPtr& distributor,
                                  const ConstNotificationRCPtr& notification);
  void ShowScrollbar(bool vertical, bool show, double thickness);
  void UpdateBar(const RCPtr<LScrollbar>& bar, int32_t axis);

  std::unique_ptr<LNotificationHandler<LScrollView>> mHandlers;
  bool mUpdatingBars = false;
  bool mSettingOffset = false;
  bool mInBoundsChange = false;
  RCPtr<LScrollbar> mHBar;
  RCPtr<LScrollbar> mVBar;
  ControlRCPtr mCorner;
  double mExtentWidth = 0.0;
  double mExtentHeight = 0.0;
  double mVBarThickness = 0.0;
  double mHBarThickness = 0.0;
  bool mStepped[2] = {false, false};
  int32_t mStep[2] = {1, 1};
  int32_t mAutoExtentMode = 0;
  int32_t mExtraWidth = 0;
  int32_t mExtraHeight = 0;
  bool mDragScrolling = false;
  bool mApplyingDescriptor = false;
};

}  // namespace ZQ
