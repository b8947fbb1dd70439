// Control.h: ZQ::LControl, the base class of every control of the framework, and its child
// list.
//
// A tree is owned from the top: a root window holds the root control, every control holds
// its children, and a child holds a counted back-pointer to its parent that the parent counts
// as an internal reference. When the last outside reference of a control goes, its
// ReleaseInternalReferences detaches its subscribers, removes its children and unregisters it
// everywhere, which breaks every parent/child and handler cycle.
//
// The parts of the control that belong to drawing, looks, input and focus (invalidation,
// clipping, capture, tool tips, focus moves) appear here as virtual hooks whose base bodies do
// nothing but what the tree needs; the classes that draw and take input override them.
//
// Results: 0 for a change, 1 when there was nothing to do, E_INVALIDARG for a bad argument and
// E_FAIL for a state that does not allow the call.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zq/base/RefCountedObject.h"
#include "zq/base/StringT.h"
#include "zq/base/TaggableObject.h"
#include "zq/control/ControlHandlerMap.h"
#include "zq/control/ControlHost.h"
#include "zq/control/InputRoot.h"
#include "zq/control/ControlParams.h"
#include "zq/control/Drawing.h"
#include "zq/control/Geometry.h"
#include "zq/control/Look.h"
#include "zq/notification/NotificationClient.h"
#include "zq/notification/NotificationDistributor.h"
#include "zq/render/Font.h"
#include "zq/skin/ControlDescriptor.h"
#include "zq/skin/LayoutDescriptor.h"
#include "zq/skin/MenuDescriptor.h"
#include "zq/system/EditTarget.h"
#include "zq/system/KeyBindingTable.h"
#include "zq/system/KeyParam.h"
#include "zq/system/StringTable.h"

namespace ZQ {

class LMouseWheelParam;
class LMenuItemUpdater;

// The input entry points a root window drives (bodies in Input.cpp and Focus.cpp).
class UITarget {
 public:
  virtual ~UITarget() = default;
  virtual ZQRESULT MouseEnter() = 0;
  virtual ZQRESULT MouseMove(const RCPtr<LPointWithModifiersParam>& param) = 0;
  virtual ZQRESULT MouseDown(const RCPtr<LMouseButtonParam>& param) = 0;
  virtual ZQRESULT MouseUp(const RCPtr<LMouseButtonParam>& param) = 0;
  virtual ZQRESULT MouseLeave() = 0;
  // 1 when refused.
  virtual ZQRESULT CaptureMouse(int32_t button, int32_t x, int32_t y) = 0;
  virtual ZQRESULT ReleaseMouse() = 0;
  virtual ZQRESULT KeyEvent(const RCPtr<LKeyParam>& key) = 0;
  // Both wheels; -1 for an empty parameter, 1 when nobody took it.
  virtual ZQRESULT MouseWheel(const RCPtr<LMouseWheelParam>& param) = 0;
  // The parent (for a root control, the window) now has this size.
  virtual ZQRESULT ParentResized(int32_t width, int32_t height) = 0;
  virtual bool CanLoseFocus() { return true; }
  virtual ZQRESULT KillFocus() = 0;
  // Shell file drops: no control takes them; the answer is the parent's.
  virtual bool CanDropFiles(const std::vector<WideString>& files) = 0;
  virtual ZQRESULT DropFiles(const std::vector<WideString>& files) = 0;
};

class LControl : public LNotificationClient,
                 public UITarget,
                 public LNotificationDistributor,
                 public LTaggableObject {
 public:
  using ControlRCPtr = RCPtr<LControl>;

  // Children in insertion order (order 0, the array itself), drawing order (1) and tab order
  // (2). The two sorted orders are index arrays rebuilt at their next access after a change.
  class ChildControlList {
   public:
    explicit ChildControlList(LControl* owner) : mOwner(owner) {}
    uint32_t GetCount() const { return uint32_t(mChildren.size()); }
    // Raises a runtime error for an index at or past the count or an order other than 0 to 2.
    const ControlRCPtr& GetAt(uint32_t index, int32_t order = 0);
    // E_INVALIDARG for null; E_FAIL for a duplicate name; else 0.
    ZQRESULT Add(const ControlRCPtr& child);
    // The former index, or -1 when absent.
    int32_t Remove(const ControlRCPtr& child);
    void RemoveAll();
    // Re-sorts the array by each child's LayoutOrder (stable).
    void Sort();
    void UpdateOrders();
    // 1 unchanged, E_FAIL name taken, E_INVALIDARG not a child, else 0.
    ZQRESULT RenameChild(const ControlRCPtr& child, const WideString& newName);
    // Index in the order, searched from the end by identity; -1 when absent.
    int32_t IndexOf(const LControl* child, int32_t order);
    void Touch() { ++mChangeCount; }
    int32_t GetChangeCount() const { return mChangeCount; }
    // Whether the sorted orders are current (no access since the last change rebuilt them).
    bool AreOrdersCurrent() const { return mSortedAt == mChangeCount; }
    const std::vector<ControlRCPtr>& GetChildren() const { return mChildren; }

   private:
    void EnsureOrders() {
      if (mSortedAt != mChangeCount) UpdateOrders();
    }
    std::vector<ControlRCPtr> mChildren;
    std::vector<uint32_t> mDrawOrder;
    std::vector<uint32_t> mTabOrder;
    int32_t mChangeCount = 1;
    int32_t mSortedAt = 0;
    LControl* mOwner;
  };

  LControl(const ControlRCPtr& parent, const WideString& name);
  ~LControl() override;
  LControl(const LControl&) = delete;
  LControl& operator=(const LControl&) = delete;

  // ---- notifications (both handler bases meet here) ----
  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  ZQRESULT ReleaseInternalReferences() override;
  // Creates the notification and delivers it at once to the receiver with no distributor.
  static void SendNotificationTo(const RCPtr<LControl>& receiver, const char16_t* name,
                                 const ConstRCPtr<LRefCountedObject>& parameter = {});
  // Synchronous delivery to this control's subscribers.
  void DistributeOwnNotification(const char16_t* name,
                                 const ConstRCPtr<LRefCountedObject>& parameter = {});
  ZQRESULT RequestIdle();
  int32_t ReleaseIdle();
  int32_t GetIdleRequestCount() const { return mIdleRequestCount; }
  virtual void OnRootWindowAttached();
  virtual void OnRootWindowDetached();
  NHRESULT OnIdleCallback(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification);
  virtual void OnIdle() {}
  LControlHandlerMap<LControl>* GetHandlerMap() const { return mNotificationHandlerRCPtr.get(); }

  // ---- tree ----
  const WideString& GetName() const { return mName; }
  const ControlRCPtr& GetParent() const { return mParentRCPtr; }
  ChildControlList& GetChildren() { return mChildren; }
  const ControlRCPtr& GetChild(const WideString& name) const;
  int32_t GetChildIndex(const LControl* child, int32_t order);
  int32_t FindDescendants(const WideString& name, std::vector<ControlRCPtr>& out) const;
  // 1 when already the parent; 0 after the move; E_FAIL (left without parent) when the new
  // parent already holds a child of this name. A control that leaves its tree (no new parent,
  // or one under another root) gives up the window's hover, capture and focus held by it or
  // below it first, as Close does.
  ZQRESULT SetParent(const ControlRCPtr& parent);
  virtual ZQRESULT Close();
  ZQRESULT RemoveChildDeferred(const ControlRCPtr& child);
  ZQRESULT RemovePendingChildren();
  uint32_t GetPendingRemovalCount() const { return uint32_t(mPendingRemovals.size()); }
  ZQRESULT SetRootWindow(const RCPtr<LControlRootWindow>& window);
  const RCPtr<LControlRootWindow>& GetRootWindow() const;
  ControlRCPtr GetRootControl() const;
  bool IsVisible(bool withAncestors) const;
  virtual bool SetVisible(bool visible);
  bool IsEnabled(bool withAncestors) const;
  virtual ZQRESULT SetEnabled(bool enabled);
  virtual void OnChildRemoved(const ControlRCPtr& /*child*/, int32_t /*index*/) {}

  // ---- creation from descriptors ----
  virtual ZQRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor);
  virtual ZQRESULT CreateChildren(const RCPtr<LControlDescriptor>& descriptor);
  virtual ZQRESULT Initialize();
  virtual ZQRESULT ApplyCreateParams();
  virtual ZQRESULT AddChild(const ControlRCPtr& child, const RCPtr<LControlDescriptor>& descriptor);
  virtual ZQRESULT OnSkinApplied() { return 0; }
  virtual ZQRESULT AdjustRootRect(RectD& /*rect*/) { return 0; }
  const ControlRCPtr& GetOrCreateChild(const WideString& name);
  void LoadStringTable(const RCPtr<LControlDescriptor>& descriptor);
  virtual RCPtr<LStringTable> GetStringTable() const { return mStringTableRCPtr; }
  WideString GetString(const char16_t* id) const;
  virtual ZQRESULT SetText(const WideString& text);
  bool SetLabelText(const WideString& text, bool relayout);
  const WideString& GetLabelText() const { return mLabelText; }
  // Whether the first line of the shown look's label text is wider than its text area.
  bool IsLabelTextClipped();
  virtual double SetValue(double position);
  virtual void OnValueChanged() {}
  virtual ZQRESULT SetValueRange(double minimum, double maximum, int32_t scale);
  double GetValue() const { return mValue; }
  double NormalizedToValue(double position) const;
  double ValueToNormalized(double value) const;
  const RCPtr<LControlDescriptor>& GetControlDescriptor() const { return mControlDescriptorRCPtr; }
  bool IsCreated() const { return mCreated; }
  void SetCreated() { mCreated = true; }
  bool IsNotFocusable() const { return mNotFocusable; }
  bool WantsTab() const { return mWantsTab; }
  bool UsesParentToolTip() const { return mUseParentToolTip; }
  void SetUseParentToolTip(bool use) { mUseParentToolTip = use; }

  // ---- layout ----
  const RCPtr<LLayoutDescriptor>& GetLayout() const { return mLayoutRCPtr; }
  virtual ZQRESULT UpdateLayout();
  ZQRESULT ApplyMinimumSize(PointD& position, PointD& size);
  ZQRESULT ApplyMaximumSize(PointD& position, PointD& size);
  double GetChildrenExtent(int32_t first, int32_t last, int32_t axis) const;
  RectD GetChildrenBounds() const;
  virtual double GetMinimumSize(int32_t axis);
  virtual double GetMaximumSize(int32_t axis);
  ZQRESULT GetLayoutPlacement(int32_t axis, LLayoutDescriptor::PositionRule& position,
                              LLayoutDescriptor::SizeRule& size, bool* docked = nullptr) const;
  ZQRESULT GetLayoutSizeLimits(int32_t axis, LLayoutDescriptor::SizeLimitRule& minimum,
                               LLayoutDescriptor::SizeLimitRule& maximum) const;
  ZQRESULT SetLayoutPlacement(int32_t axis, const LLayoutDescriptor::PositionRule& position,
                              const LLayoutDescriptor::SizeRule& size, bool docked);
  ZQRESULT SetLayoutPlacement(const LLayoutDescriptor::PositionRule& positionX,
                              const LLayoutDescriptor::SizeRule& sizeX, bool dockedX,
                              const LLayoutDescriptor::PositionRule& positionY,
                              const LLayoutDescriptor::SizeRule& sizeY, bool dockedY);
  ZQRESULT SetLayoutSizeLimits(int32_t axis, const LLayoutDescriptor::SizeLimitRule& minimum,
                               const LLayoutDescriptor::SizeLimitRule& maximum);
  virtual ZQRESULT OnChildLayoutChanged(const ControlRCPtr& child);
  virtual ZQRESULT OnParentScrollOffsetChanged(const PointD& oldOffset, const PointD& newOffset);
  ZQRESULT ParentResized(int32_t width, int32_t height) override;

  // ---- bounds, scrolling, coordinates ----
  const RectD& GetBounds() const { return mBounds; }
  ZQRESULT SetBounds(const PointD& position, const PointD& size);
  const PointD& GetScrollOffset() const { return mScrollOffset; }
  virtual PointD SetScrollOffset(const PointD& offset);
  virtual RectD GetScrollRange() const;
  // The client part of the look at `lookIndex` (GetLook: an invalid index is the shown
  // look); without a look, (0, 0, width, height).
  virtual RectD GetClientRect(int32_t lookIndex = -1) const;
  virtual RectD GetClientSize() const;
  virtual RectD GetVisibleClientRect() const;
  PointD GetRootPosition() const;
  PointD MapPointFromControl(const LControl* other, const PointD& point) const;
  ZQRESULT StartExpandAnimation(int32_t axis);
  ZQRESULT StartCollapseAnimation(int32_t axis);
  bool IsScrolling() const { return mScrollInProgress; }

  // ---- scale, zoom and fonts ----
  // A control's own zoom lies within these (both included): beyond them sizes and offsets
  // leave the ranges that layout and hit tests compute in.
  static constexpr float kMinZoomFactor = 1.0f / 64, kMaxZoomFactor = 64.0f;
  double GetScaleFactor() const;
  bool IsScaled(bool withAncestors) const;
  // A zoom outside kMinZoomFactor .. kMaxZoomFactor (0 and less, infinity, NaN) keeps the
  // current one.
  virtual ZQRESULT SetScale(float oldScale, float newScale, float zoom);
  virtual ZQRESULT OnDPIChanged(float oldScale, float newScale);
  // E_INVALIDARG for a zoom outside kMinZoomFactor .. kMaxZoomFactor.
  virtual ZQRESULT SetZoomFactor(float zoom);
  float GetZoomFactor() const { return mZoomFactor; }
  virtual ZQRESULT UpdateFont();
  ZQRESULT ApplyFont(const WideString& family, float size, int32_t style, bool sizeIsRelative);
  ZQRESULT SetFont(const RCPtr<LFont>& font);
  virtual void OnFontChanged() {}
  const RCPtr<LFont>& GetFont() const { return mFontRCPtr; }
  int32_t GetTextOverflow(int32_t axis) const { return axis == 0 ? mTextOverflowX : mTextOverflowY; }

  // ---- drawing and invalidation ----
  // Controls with ClipToParent false that a Draw found, for the unclipped pass.
  using DeferredList = std::vector<ControlRCPtr>;
  // Draws this control and its subtree for the dirty region (root-control coordinates); the
  // renderer's origin is the parent's content origin. Unclipped descendants go to
  // `deferred`. E_INVALIDARG when `unclippedPass` equals ClipToParent (a clipped control is
  // drawn in the normal pass only, an unclipped one in the unclipped pass only), else 0.
  virtual ZQRESULT Draw(LRenderer& renderer, const Region& dirty, DeferredList& deferred,
                        bool unclippedPass);
  // Hooks of subclasses, once per dirty rectangle with the clip narrowed to it (origin: the
  // control's top-left). The base draws nothing. 0.
  virtual ZQRESULT DrawContent(LRenderer& /*renderer*/) { return 0; }
  virtual ZQRESULT DrawOverlay(LRenderer& /*renderer*/) { return 0; }
  // Marks `area` (own coordinates) dirty, with one pixel of margin, in the root window; cut
  // at each ancestor's edges while `clipToParent` and the controls' ClipToParent hold.
  virtual int32_t Invalidate(const RectD& area, bool clipToParent);
  // One step of the climb: `rootRect` in root-control coordinates, passed up unchanged;
  // `clip` in this control's coordinates. 1 when dropped (hidden, empty, clipped away),
  // else the parent's answer, 0 at the root.
  virtual int32_t InvalidateRect(const RectD& rootRect, bool clipToParent, const RectD& clip);
  // Invalidates every visible control of the subtree with ClipToParent false (this one
  // included), last found first.
  void InvalidateUnclippedControls();
  // Appends the subtree's controls with ClipToParent false to `list`; the count appended.
  int32_t CollectUnclippedControls(DeferredList& list, bool requireVisible, bool includeSelf);
  // The saved state under which the children of look `lookIndex` are drawn: with
  // `clipToClient`, the scrolled client area cut to the look's stencil rectangle; without,
  // only the origin shift (for children docked on both axes).
  PushClipArgs BuildChildClip(int32_t lookIndex, bool clipToClient) const;
  // The children of look `lookIndex` in draw order, group by group, each group under one
  // saved state: free children, children docked on one axis, children docked on both.
  void DrawChildren(LRenderer& renderer, const Region& dirty, DeferredList& deferred,
                    int32_t lookIndex);
  // The label text moves with the scroll offset (text boxes).
  void SetLabelTextFollowsScroll(bool follows) { mLabelTextFollowsScroll = follows; }

  // ---- looks ----
  // Appends the look (opacity 0: invisible until one is set); its index.
  virtual int32_t AddLook(const RCPtr<LLook>& look);
  // Shows look `index` alone (opacity 1, every other 0).
  virtual ZQRESULT SetLook(uint32_t index, int32_t unused = 0);
  // E_INVALIDARG for an index past the opacities; an opacity outside 0..1 is ignored. With
  // `exclusive` every other look gets 0. Invalidates when anything changed. 0.
  ZQRESULT SetLookOpacity(uint32_t index, float opacity, bool exclusive);
  float GetLookOpacity(uint32_t index) const;
  uint32_t GetLookCount() const { return uint32_t(mLooks.size()); }
  // The look at `index` (possibly null); for an index outside the list, the shown look: the
  // first with an opacity above 0, else the first there is; null without looks.
  const RCPtr<LLook>& GetLook(int32_t index) const;
  // The first look with an opacity above 0, or -1.
  int32_t GetActiveLookIndex() const;
  virtual WideString GetLookIndexName(uint32_t index) const;
  void ClearLookClipRegions();
  void ClearLookRegion(int32_t index);
  ZQRESULT SetLookClipRegion(int32_t index, const Region& region);
  // Look a's clip region becomes the control's area less look b's region.
  ZQRESULT SetLookClipToComplement(int32_t a, int32_t b);
  ZQRESULT SetLookPart(const RCPtr<LVisualPart>& part, int32_t index);
  ZQRESULT SetLookVisualPart(const RCPtr<LBitmap>& bitmap, int32_t resizeMode,
                             bool replacesClientPart, int32_t index);
  ZQRESULT SetLooksBitmap(const RCPtr<LBitmap>& bitmap, int32_t resizeMode,
                          bool replacesClientPart);
  // Whether every look shown has a transparent pixel at the point (own coordinates).
  virtual bool IsTransparentAt(const PointT<int32_t>& point);
  virtual uint32_t GetColorAtPoint(const PointT<int32_t>& point, int32_t lookIndex);

  // ---- hooks of bounds, input and focus ----
  // Saves the shown look's client rectangle and marks a bounds change until EndBoundsChange.
  virtual void BeginBoundsChange();
  virtual void EndBoundsChange() { mBoundsChanging = false; }
  virtual void OnScrollOffsetChanged(const PointD& /*oldOffset*/, const PointD& /*newOffset*/) {}
  // Whether a child's new bounds need the parent's attention: true for a child docked on an
  // axis, or while this control neither scrolls nor changes its own bounds. The base does
  // nothing else; scrolling containers use the answer.
  virtual bool OnChildBoundsChanged(const ControlRCPtr& child);
  bool IsBoundsChanging() const { return mBoundsChanging; }
  // Stores ClipToParent and keeps the unclipped counts of the ancestors.
  virtual ZQRESULT SetClipToParent(bool clip);
  virtual ZQRESULT SetNotFocusable(bool notFocusable);
  bool HasFocus() const { return mHasFocus; }
  bool ContainsFocus() const { return mContainsFocus; }
  int32_t GetUnclippedCount() const { return mUnclippedCount; }
  void IncrementUnclippedCount(int32_t units);
  const RCPtr<LConditionsParam>& GetConditionsParam() const { return mConditionsParamRCPtr; }

  // ---- input, focus and keys (Input.cpp, Drag.cpp, Focus.cpp, Menus.cpp) ----
  // Condition word bits.
  static constexpr uint32_t kHasFocus = 0x1, kContainsFocus = 0x2, kHover = 0x4,
                            kCapture = 0x8, kLeftPending = 0x10, kMiddlePending = 0x20,
                            kRightPending = 0x40, kLeftDrag = 0x80, kMiddleDrag = 0x100,
                            kRightDrag = 0x200, kEnabled = 0x400, kVisible = 0x800,
                            kHoverOrHighlighted = 0x1000;
  ZQRESULT MouseEnter() override;
  ZQRESULT MouseMove(const RCPtr<LPointWithModifiersParam>& param) override;
  ZQRESULT MouseDown(const RCPtr<LMouseButtonParam>& param) override;
  ZQRESULT MouseUp(const RCPtr<LMouseButtonParam>& param) override;
  ZQRESULT MouseLeave() override;
  ZQRESULT CaptureMouse(int32_t button, int32_t x, int32_t y) override;
  ZQRESULT ReleaseMouse() override;
  ZQRESULT MouseWheel(const RCPtr<LMouseWheelParam>& param) override;
  bool CanDropFiles(const std::vector<WideString>& files) override;
  ZQRESULT DropFiles(const std::vector<WideString>& files) override;
  // Visible with its ancestors, enabled, parent enabled with its ancestors.
  bool IsUsable() const;
  uint32_t GetConditions() const;
  virtual void UpdateConditions();
  virtual void OnConditionsChanged(const RCPtr<LConditionsParam>& /*conditions*/) {}
  void SetHighlighted(bool highlighted);
  bool IsHighlighted() const { return mHighlighted; }
  bool HasCapture() const { return mHasCapture; }
  bool IsHovered() const { return mHover; }
  void SetHitTestExcluded(bool excluded) { mHitTestExcluded = excluded; }
  ZQRESULT SetDragThreshold(int32_t pixels);
  void SetCursor(CursorHandle cursor);
  CursorHandle ApplyCursor();
  PointT<int32_t> GetCursorPositionInClient() const;
  // Hit test in this control's coordinates; z is the bound of the effective Z order.
  virtual ControlRCPtr GetControlAtPoint(PointT<int32_t> point, bool acceptClipped,
                                         PointT<int32_t>& local, int32_t& z);
  virtual bool ContainsPoint(PointT<int32_t> point) const;
  int32_t GetEffectiveZ() const;
  virtual void OnLeftButtonDown(const RCPtr<LMouseButtonParam>& /*param*/) {}
  virtual void OnLeftButtonUp(const RCPtr<LMouseButtonParam>& /*param*/) {}
  virtual void OnMiddleButtonDown(const RCPtr<LMouseButtonParam>& /*param*/) {}
  virtual void OnMiddleButtonUp(const RCPtr<LMouseButtonParam>& /*param*/) {}
  virtual void OnRightButtonDown(const RCPtr<LMouseButtonParam>& /*param*/) {}
  virtual void OnRightButtonUp(const RCPtr<LMouseButtonParam>& /*param*/) {}
  virtual void OnMouseMove(const RCPtr<LPointWithModifiersParam>& /*param*/) {}
  // 1 = not handled.
  virtual ZQRESULT OnMouseWheel(const RCPtr<LMouseWheelParam>& /*param*/) { return 1; }
  virtual ZQRESULT OnMouseHWheel(const RCPtr<LMouseWheelParam>& /*param*/) { return 1; }
  virtual ZQRESULT OnClick(const RCPtr<LMouseButtonParam>& param);
  virtual ZQRESULT NotifyLeftClick(const RCPtr<LMouseButtonParam>& param);
  virtual ZQRESULT NotifyMiddleClick(const RCPtr<LMouseButtonParam>& param);
  virtual ZQRESULT NotifyRightClick(const RCPtr<LMouseButtonParam>& param);
  virtual void OnLeftClick(const RCPtr<LMouseButtonParam>& /*param*/) {}
  virtual void OnMiddleClick(const RCPtr<LMouseButtonParam>& /*param*/) {}
  virtual void OnRightClick(const RCPtr<LMouseButtonParam>& /*param*/) {}

  // Drag modes: 0 none, 1 move with drop targets, 2 move within bounds, 3 as 2 with parent
  // auto-scroll, 4 resize, 5 as 4 with parent auto-scroll, 6 drag-scroll with fling.
  virtual ZQRESULT SetDragMode(int32_t mode, int32_t flags);
  int32_t GetDragMode() const { return mDragMode; }
  virtual ZQRESULT BeginDrag();
  virtual ZQRESULT UpdateDragOrigin();
  virtual ZQRESULT OnDragMove(const RCPtr<LPointWithModifiersParam>& param);
  virtual void OnDragMoved(const RCPtr<LPointWithModifiersParam>& /*param*/) {}
  virtual ZQRESULT EndDrag();
  virtual ControlRCPtr FindDropTarget(const ControlRCPtr& dragged, PointD rootPoint);
  virtual bool CanAcceptDrop(const ControlRCPtr& /*dragged*/) { return false; }
  virtual int32_t GetDropScrollEdges(const ControlRCPtr& /*dragged*/) { return 0; }
  virtual void GetDragBounds(RectD& /*bounds*/) {}
  virtual void OnDragEnter(const ControlRCPtr& /*dragged*/) {}
  virtual void OnDragOver(const ControlRCPtr& /*dragged*/, PointD /*rootPoint*/) {}
  virtual void OnDragLeave(const ControlRCPtr& /*dragged*/) {}
  virtual ZQRESULT AcceptDrop(const ControlRCPtr& /*dragged*/) { return E_FAIL; }
  ZQRESULT StartAutoScroll(int32_t axis, double speed, double upper, double lower,
                           const ControlRCPtr& tracked);
  ZQRESULT StopAutoScroll(int32_t axis);
  bool IsAutoScrolling(int32_t axis) const { return mAutoScroll[axis & 1].active; }
  bool IsDecelerating(int32_t axis) const { return mAutoScroll[axis & 1].decelerating; }
  double GetAutoScrollSpeed(int32_t axis) const { return mAutoScroll[axis & 1].speed; }
  PointD GetDragVelocity() const { return mDragVelocity; }

  bool IsFocusable() const;
  bool IsNotFocusableInScope(bool withAncestors) const;
  virtual bool HasFocusableChild() const;
  bool HasOrContainsFocus() const { return mHasFocus || mContainsFocus; }
  ControlRCPtr GetFocusedChild() const;
  virtual ControlRCPtr GetNextFocusChild(const ControlRCPtr& child, bool backward);
  ControlRCPtr GetFirstFocusChild();
  ControlRCPtr GetLastFocusChild();
  // 1 forward (first focusable child), 0 backward (last).
  virtual ZQRESULT SetFocus(int32_t forward);
  bool SetContainsFocus(const ControlRCPtr& child);
  ZQRESULT KillFocus() override;
  virtual ZQRESULT FocusOnMouseDown(const ControlRCPtr& child);
  void SetFocusScope(bool scope) { mFocusScope = scope; }
  ZQRESULT KeyEvent(const RCPtr<LKeyParam>& key) override;
  // 1 = not handled.
  virtual ZQRESULT OnKey(const RCPtr<LKeyParam>& /*key*/) { return 1; }
  virtual ZQRESULT OnTabKey(const RCPtr<LKeyParam>& key);
  virtual ZQRESULT OnChildKey(const RCPtr<LKeyParam>& key);
  virtual ZQRESULT SendSiblingKey(const RCPtr<LKeyParam>& key);
  virtual ZQRESULT SortSiblingKeyClients(const RCPtr<LKeyParam>& key,
                                         const std::vector<LNotificationClient*>& clients,
                                         std::vector<uint32_t>& order);
  NHRESULT OnSiblingKeyNotification(const NotificationDistributorRCPtr& distributor,
                                    const ConstNotificationRCPtr& notification);
  KeyBindingTable& GetLocalHotKeys() { return mLocalHotKeys; }
  bool HasHotKey(const char16_t* name) const { return mLocalHotKeys.HasNotification(name); }
  KeyCode GetHotKey(const char16_t* name) const;
  // Loads the "LHK" entries of the string table and, with bindings and a parent, listens for
  // the siblings' keys.
  void LoadLocalHotKeys();

  virtual bool IsEditTarget() const { return false; }
  virtual ControlRCPtr GetEditTarget();
  virtual bool CanPerformEdit(EditCommand /*request*/) const { return false; }
  virtual ZQRESULT PerformEdit(EditCommand request);
  // Decides the state of a menu item by its notification name: a control that answers for
  // the command writes enabled, checked or label into `state` and returns 0; 1 = not handled.
  virtual ZQRESULT UpdateMenuItem(const RCPtr<LMenuDescriptor>& menu, uint32_t item,
                                  const WideString& notification, MenuItemState& state);
  // The updater through which menus ask this control about their items; made on first use.
  RCPtr<LMenuItemUpdater> GetMenuItemUpdater();
  virtual const RCPtr<LMenuDescriptor>& GetContextMenu() const { return mContextMenuRCPtr; }
  virtual void PrepareContextMenu(const ControlRCPtr& /*popup*/) {}
  ZQRESULT ShowContextMenu(const RCPtr<LMenuDescriptor>& menu);
  ZQRESULT SetContextMenu(const RCPtr<LMenuDescriptor>& menu);
  ZQRESULT SetContextMenuTarget(const RCPtr<LNotificationReceiver>& receiver);
  void BuildMenuFromStringTable(std::vector<RCPtr<LMenuDescriptor>>& output) const;
  ZQRESULT RegisterMenuCommands(const RCPtr<LMenuDescriptor>& menu, bool subscribe);
  NHRESULT OnMenuCommandNotification(const NotificationDistributorRCPtr& distributor,
                                     const ConstNotificationRCPtr& notification);
  virtual WideString GetToolTipText() const { return mToolTipText; }
  virtual ZQRESULT ShowToolTip(bool show);

 private:
  void SetPending(int32_t button, bool on);
  void AdvanceAutoScroll();
  // Milliseconds from one 32-bit tick of the application clock to a later one, across the wrap.
  static int32_t TicksBetween(int32_t earlier, int32_t later);
  ZQRESULT PassTabUp(const RCPtr<LKeyParam>& key);
  ZQRESULT GlobalHotKeys(const RCPtr<LKeyParam>& key);
  // Whether this control or an ancestor is giving up the window's input (LeaveWindowInput).
  bool IsLeavingWindow() const;
  // Called while still in the tree, before the control leaves it: the capture held in this
  // subtree is released, the hover moves to what is under the pointer outside it and the focus
  // to where hiding the control would send it, with the subtree passed over by hit tests and
  // focus moves meanwhile.
  void LeaveWindowInput();

 protected:
  struct AutoScrollAxis {
    bool active = false;
    bool decelerating = false;
    double lastTime = 0.0;
    double speed = 0.0;
    // The part of a pixel travelled but not yet scrolled (steps are whole pixels).
    double carry = 0.0;
    // The part of the deceleration not yet taken off the speed (it drops in whole px/s).
    double slowdownCarry = 0.0;
    double lower = 0.0;
    double upper = 0.0;
    ControlRCPtr tracked;
  };
  bool mHover = false;
  bool mHasCapture = false;
  bool mPending[3] = {false, false, false};  // left, middle, right
  bool mDrag[3] = {false, false, false};
  bool mHighlighted = false;
  bool mHitTestExcluded = false;
  bool mLeavingWindow = false;
  bool mFocusScope = false;
  PointD mPressPoint;
  int32_t mMoveTick = 0;
  int32_t mPreviousMoveTick = 0;
  int32_t mDragThreshold = 1;
  int32_t mDragMode = 0;
  int32_t mDragFlags = 0;
  CursorHandle mCursor = 0;
  CursorHandle mSavedCursor = 0;
  PointD mLastDisplacement;
  PointD mDragStartScroll;
  PointD mDragStartSize;
  double mPlacementStart[4] = {0, 0, 0, 0};  // x offset, y offset, width, height (pixels)
  bool mNoClipBeforeDrag = false;
  bool mDockedAtStart[2] = {false, false};
  ControlRCPtr mDropTarget;
  int32_t mReleaseTick = 0;
  PointD mDragVelocity;
  AutoScrollAxis mAutoScroll[2];
  double mDeceleration = 1000.0;
  KeyBindingTable mLocalHotKeys;
  RCPtr<LMenuDescriptor> mContextMenuRCPtr;
  RCPtr<LNotificationReceiver> mContextMenuReceiver;
  RCPtr<LMenuItemUpdater> mMenuItemUpdater;

 public:
 protected:
  // A handler map for this class level; derived classes keep their own beside it.
  void CreateHandlerMap();

  std::unique_ptr<LControlHandlerMap<LControl>> mNotificationHandlerRCPtr;
  WideString mName;
  RCPtr<LControlDescriptor> mControlDescriptorRCPtr;
  RCPtr<LLayoutDescriptor> mLayoutRCPtr;
  ControlRCPtr mParentRCPtr;
  RCPtr<LControlRootWindow> mRootWindowRCPtr;
  ChildControlList mChildren;
  std::vector<ControlRCPtr> mPendingRemovals;
  RectD mBounds;
  PointD mScrollOffset;
  bool mLayoutFollowsParent = false;
  bool mSizeFollowsChildren = false;
  bool mLayoutBatch = false;
  bool mCreated = false;
  bool mScrollInProgress = false;
  bool mHasFocus = false;
  bool mContainsFocus = false;
  bool mNotFocusable = false;
  bool mWantsTab = false;
  bool mUseParentToolTip = false;
  int32_t mIdleRequestCount = 0;
  int32_t mUnclippedCount = 0;
  // Looks and their opacities, one each, by look index.
  std::vector<RCPtr<LLook>> mLooks;
  std::vector<float> mLookOpacities;
  // Multiplied into the render alpha when the control is drawn.
  float mOpacity = 1.0f;
  bool mLabelTextFollowsScroll = false;
  bool mBoundsChanging = false;
  RectD mCachedClientRect;
  RCPtr<LConditionsParam> mConditionsParamRCPtr;
  double mValue = 0.0;
  double mValueMin = 0.0;
  double mValueMax = 0.0;
  int32_t mValueScale = 0;
  WideString mLabelText;
  WideString mToolTipText;
  RCPtr<LStringTable> mStringTableRCPtr;
  RCPtr<LNotificationCenter> mNotificationCenterRCPtr;
  int32_t mTextOverflowX = 0;
  int32_t mTextOverflowY = 0;
  float mZoomFactor = 1.0f;
  bool mFontFromParent = false;
  bool mFontFamilyInherited = false;
  bool mFontSizeInherited = false;
  bool mFontStyleInherited = false;
  bool mFontSizeRelative = false;
  float mFontSizeFactor = 0.0f;
  RCPtr<LFont> mFontRCPtr;
  // Expand (0) and collapse (1) animation per axis: running flag and last step (ms).
  bool mAnimating[2][2] = {{false, false}, {false, false}};
  int64_t mAnimationStep[2][2] = {{0, 0}, {0, 0}};

 private:
  void AdvanceAnimations();
  // The size the label text asks for on the axis (0: no bound), when the text overflow lets
  // it grow the control: the look size that holds the text.
  double TextMinimum(int32_t axis, const PointD& size, double scale);
  // Draws the children of one group (DrawGroup in Drawing.cpp) from position k of the draw
  // order on, leaving k at the first child of another group.
  void DrawChildGroup(LRenderer& renderer, const Region& dirty, DeferredList& deferred,
                      const PushClipArgs& args, int32_t group, uint32_t& k);
  // For a subtree that is not drawn: appends its nearest visible unclipped descendants to
  // `deferred` (each hands over its own when it is drawn), not the ones below them.
  void CollectDeferredControls(DeferredList& deferred);
  void RequestLayout();
  bool InternalsReleased() const;
};

using ControlRCPtr = RCPtr<LControl>;

// Scale factor of a root window as controls use it: a factor that is not above 0 (a failed
// DPI query, a zero UI scale) counts as 1.
float SaneScale(float scale);

}  // namespace ZQ
