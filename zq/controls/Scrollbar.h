// Scrollbar.h: the scroll bar. Its normalised value (0..1) is the scroll position; it is built
// from skin children: a "channel" (the track) holding a "thumb" button, and optional "dec" and
// "inc" arrow buttons. The value moves by thumb dragging, by paging in the channel (repeating
// on the application clock), by the arrows (the button's auto-repeat) and by keys offered as
// sibling keys; the thumb's length and place follow the value, the track and the proportion.
#pragma once

#include <memory>

#include "zq/controls/Button.h"

namespace ZQ {

class LScrollbar : public LControl {
 public:
  // Sibling-key bits (all set by Initialize when no mask was given before).
  static constexpr int32_t kKeyUp = 0x01, kKeyDown = 0x02, kKeyLeft = 0x04, kKeyRight = 0x08,
                           kKeyPageUp = 0x10, kKeyPageDown = 0x20, kKeyHome = 0x40,
                           kKeyEnd = 0x80;

  LScrollbar(const ControlRCPtr& parent, const WideString& name);
  ~LScrollbar() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  ZQRESULT Initialize() override;
  ZQRESULT OnSkinApplied() override;
  void EndBoundsChange() override;
  // While a thumb drag runs, the value waits (the current one is returned); else clamped, set,
  // and the thumb placed.
  double SetValue(double position) override;
  // Keeps the value in value units across the change.
  ZQRESULT SetValueRange(double minimum, double maximum, int32_t scale) override;
  void OnIdle() override;

  void UpdateThumbSize();
  void UpdateThumbPosition();
  double ApplyValue(double position);
  // 1 before the thumb, 2 after it, 0 on it or outside the track (`p` along the axis, track
  // coordinates).
  int32_t HitTestChannel(double p) const;

  // Members the owner sets directly (then UpdateThumbSize).
  void SetSteps(double line, double page) {
    mLineStep = line;
    mPageStep = page;
  }
  void SetThumbProportion(double proportion) { mThumbProportion = proportion; }
  void SetSiblingKeys(int32_t mask) { mSiblingKeys = mask; }
  void SetApplyPendingValue(bool apply) { mApplyPendingValue = apply; }
  bool IsVertical() const { return mVertical != 0; }
  bool IsDragging() const { return mDragging; }
  int32_t GetPagingZone() const { return mPagingZone; }
  double GetThumbLength() const { return mThumbLength; }
  double GetThumbPosition() const { return mThumbPosition; }
  double GetTrackEnd() const { return mTrackEnd; }
  double GetMinThumbLength() const { return mMinThumbLength; }
  double GetLineStep() const { return mLineStep; }
  double GetPageStep() const { return mPageStep; }
  const RCPtr<LButton>& GetThumb() const { return mThumbRCPtr; }

 private:
  NHRESULT OnChannelLeftDrag(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
  NHRESULT OnChannelHover(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification);
  NHRESULT OnThumbMouseMove(const NotificationDistributorRCPtr& distributor,
                            const ConstNotificationRCPtr& notification);
  NHRESULT OnThumbLeftDrag(const NotificationDistributorRCPtr& distributor,
                           const ConstNotificationRCPtr& notification);
  NHRESULT OnArrowAutoRepeat(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
  NHRESULT OnSiblingKey(const NotificationDistributorRCPtr& distributor,
                        const ConstNotificationRCPtr& notification);
  static double Clock();
  ControlRCPtr Channel() const;
  RCPtr<LButton> ChildButton(const char16_t* name) const;
  // The cursor, in track coordinates along the axis, hit-tested; 0 when not over the channel.
  int32_t PointerZone() const;
  bool IsPointerInPagingZone() const;
  void UpdateChannelLook();
  void ResetChannelLook();
  void PlaceThumb(double position);
  void StopPaging();

  std::unique_ptr<LControlHandlerMap<LScrollbar>> mHandlers;
  RCPtr<LButton> mThumbRCPtr;
  int32_t mVertical = 1;
  double mLineStep = 0.02;
  double mPageStep = 0.2;
  double mThumbProportion = 0.1;
  double mMinThumbLength = 10.0;
  double mThumbLength = 10.0;
  double mThumbPosition = 0.0;
  double mTrackStart = 0.0;
  double mTrackEnd = 0.0;
  double mTrackOrigin = 0.0;
  bool mDragging = false;
  int32_t mDragOffsetX = 0;
  int32_t mDragOffsetY = 0;
  int32_t mPagingZone = 0;
  double mPagingRepeatInterval = 0.2;
  double mPagingDelay = 0.4;
  double mPagingLastTime = 0.0;
  double mPagingRemaining = 0.0;
  bool mHoldsIdle = false;
  double mPendingValue = -1.0;
  bool mApplyPendingValue = true;
  int32_t mSiblingKeys = 0;
};

}  // namespace ZQ
