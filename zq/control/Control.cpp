// The control object, its child tree, its notification handling and idle requests.
#include "zq/control/Control.h"

#include <algorithm>

#include "zq/base/Exception.h"
#include "zq/control/MenuItemUpdater.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ {

namespace {

// Keeps the tree of controls and what depends on it: child order, names, focus flags, visibility
// and idle work. Parent and child hold counted references to each other, so a control goes away
// only after Close or ReleaseInternalReferences has broken that cycle. Only the top control stores
// the window; the others find it by walking up. Idle requests are counted, and while some are open
// the window's idle notification drives scrolling, animations and deferred removals through
// OnIdleCallback.
const char kControlSource[] = "zq/control/Control.cpp";

// Reads the order from the descriptor, not from the live layout that LayoutOrderOf uses. A control
// without one gets the largest key and so goes behind the ordered ones.
int32_t OrderKeyOfDescriptor(const LControl& control) {
  const RCPtr<LControlDescriptor>& descriptor = control.GetControlDescriptor();
  if (descriptor.IsNull() || descriptor->GetLayoutDescriptor().IsNull()) return INT32_MAX;
  return descriptor->GetLayoutDescriptor()->lOrder;
}

int32_t LayoutOrderOf(const LControl& control) {
  const RCPtr<LLayoutDescriptor>& layout = control.GetLayout();
  return layout.IsNull() ? INT32_MAX : layout->lOrder;
}

// The keys of the drawing order: clipped first, fewer docked axes, smaller Z order.
struct DrawKey {
  int32_t clip, docked, z;
};
// A control without layout counts as clipped, undocked and at Z order 0.
DrawKey DrawKeyOf(const LControl& control) {
  const RCPtr<LLayoutDescriptor>& layout = control.GetLayout();
  if (layout.IsNull()) return {0, 0, 0};
  return {layout->clipToParent ? 0 : 1, int32_t(layout->dockedX) + int32_t(layout->dockedY),
          layout->zOrder};
}
int32_t TabKeyOf(const LControl& control) {
  const RCPtr<LLayoutDescriptor>& layout = control.GetLayout();
  return layout.IsNull() ? 0 : layout->tabStop;
}

// Gives functions that return a reference something to refer to when they find nothing. The object
// is never destroyed, so the reference stays valid during program exit.
const ControlRCPtr& NullControl() {
  static const ControlRCPtr* const null = new ControlRCPtr();
  return *null;
}

}  // namespace

// NaN fails the comparison too, so zero, negative and NaN scales all become 1.
float SaneScale(float scale) {
  return scale > 0.0f ? scale : 1.0f;
}

// ---------------------------------------------------------------- child list

const ControlRCPtr& LControl::ChildControlList::GetAt(uint32_t index, int32_t order) {
  if (index >= mChildren.size()) {
    ThrowRuntimeError(SourceLocation{"ZQ::LControl::ChildControlList::GetAt", kControlSource, __LINE__},
                      "index out of range");
  }
  switch (order) {
    case 0:
      return mChildren[index];
    case 1:
      EnsureOrders();
      return mChildren[mDrawOrder[index]];
    case 2:
      EnsureOrders();
      return mChildren[mTabOrder[index]];
    default:
      ThrowRuntimeError(SourceLocation{"ZQ::LControl::ChildControlList::GetAt", kControlSource, __LINE__},
                        "bad order");
  }
}

// Inserts the child before the first one with a greater key, hence behind those with an equal key:
// adding key 3 to 1, 3, 3, 5 gives position 3. A name already present is refused with E_FAIL
// before anything has changed.
ZQRESULT LControl::ChildControlList::Add(const ControlRCPtr& child) {
  if (child.IsNull()) return E_INVALIDARG;
  const int32_t key = OrderKeyOfDescriptor(*child);
  size_t position = mChildren.size();
  for (size_t i = mChildren.size(); i-- > 0;) {
    const LControl& present = *mChildren[i];
    if (present.GetName() == child->GetName()) return E_FAIL;
    if (OrderKeyOfDescriptor(present) > key) position = i;
  }
  // The child brings its whole subtree's count, plus one if it is itself unclipped: with two
  // unclipped controls below it, an unclipped child adds 3.
  int32_t units = child->mUnclippedCount;
  if (!child->mLayoutRCPtr.IsNull() && !child->mLayoutRCPtr->clipToParent) ++units;
  mOwner->IncrementUnclippedCount(units);
  // The child's reference to its owner is also entered in the internal count, which
  // ReleaseInternalReferences uses to tell such references from outside ones.
  child->mParentRCPtr = ControlRCPtr(mOwner);
  mOwner->IncrementInternalCount();
  mChildren.insert(mChildren.begin() + ptrdiff_t(position), child);
  ++mChangeCount;
  return 0;
}

// Returns the index the child had, or -1 if it is not in the list. The owner is told last, when
// list, counts and parent already agree.
int32_t LControl::ChildControlList::Remove(const ControlRCPtr& child) {
  for (size_t i = mChildren.size(); i-- > 0;) {
    if (mChildren[i].Get() != child.Get()) continue;
    // `child` may refer to the very list element that is erased below, so a separate reference
    // keeps the control alive for OnChildRemoved.
    const ControlRCPtr keep = child;
    int32_t units = child->mUnclippedCount;
    if (!child->mLayoutRCPtr.IsNull() && !child->mLayoutRCPtr->clipToParent) ++units;
    mOwner->IncrementUnclippedCount(-units);
    // Uncount before the reference goes, so the owner never sees a count below its holders.
    mOwner->DecrementInternalCount();
    child->mParentRCPtr = nullptr;
    mChildren.erase(mChildren.begin() + ptrdiff_t(i));
    ++mChangeCount;
    mOwner->OnChildRemoved(keep, int32_t(i));
    return int32_t(i);
  }
  return -1;
}

void LControl::ChildControlList::RemoveAll() {
  while (!mChildren.empty()) {
    // A copy is needed, since Remove erases the element that back() refers to.
    const ControlRCPtr last = mChildren.back();
    Remove(last);
  }
}

void LControl::ChildControlList::Sort() {
  std::stable_sort(mChildren.begin(), mChildren.end(),
                   [](const ControlRCPtr& a, const ControlRCPtr& b) {
                     return LayoutOrderOf(*a) < LayoutOrderOf(*b);
                   });
  // A new count marks the stored drawing and tab orders as outdated; each change of the list must
  // raise it.
  ++mChangeCount;
}

// Builds two index tables over the list without moving the children. The sorts are stable, so
// children with equal keys keep their list order.
void LControl::ChildControlList::UpdateOrders() {
  const size_t n = mChildren.size();
  mDrawOrder.resize(n);
  mTabOrder.resize(n);
  std::vector<DrawKey> draw(n);
  std::vector<int32_t> tab(n);
  for (size_t i = 0; i < n; ++i) {
    mDrawOrder[i] = mTabOrder[i] = uint32_t(i);
    draw[i] = DrawKeyOf(*mChildren[i]);
    tab[i] = TabKeyOf(*mChildren[i]);
  }
  std::stable_sort(mDrawOrder.begin(), mDrawOrder.end(), [&](uint32_t a, uint32_t b) {
    const DrawKey& ka = draw[a];
    const DrawKey& kb = draw[b];
    // Clipping outweighs docking, and docking outweighs Z order: an undocked child with Z 9 comes
    // before a clipped one docked on one axis with Z 0.
    if (ka.clip != kb.clip) return ka.clip < kb.clip;
    if (ka.docked != kb.docked) return ka.docked < kb.docked;
    return ka.z < kb.z;
  });
  std::stable_sort(mTabOrder.begin(), mTabOrder.end(),
                   [&](uint32_t a, uint32_t b) { return tab[a] < tab[b]; });
  // Records the state of the list for which both tables hold.
  mSortedAt = mChangeCount;
}

int32_t LControl::ChildControlList::IndexOf(const LControl* child, int32_t order) {
  if (order == 1 || order == 2) EnsureOrders();
  for (size_t i = mChildren.size(); i-- > 0;) {
    const uint32_t at = order == 1 ? mDrawOrder[i] : order == 2 ? mTabOrder[i] : uint32_t(i);
    if (mChildren[at].Get() == child) return int32_t(i);
  }
  return -1;
}

// Returns 1 if the name is already set, E_FAIL if a sibling has it and E_INVALIDARG if the child
// is null or not in this list.
ZQRESULT LControl::ChildControlList::RenameChild(const ControlRCPtr& child,
                                                 const WideString& newName) {
  if (child.IsNull()) return E_INVALIDARG;
  if (child->mName == newName) return 1;
  int32_t index = -1;
  for (size_t i = mChildren.size(); i-- > 0;) {
    if (mChildren[i].Get() == child.Get()) {
      index = int32_t(i);
    } else if (mChildren[i]->mName == newName) {
      return E_FAIL;
    }
  }
  if (index < 0) return E_INVALIDARG;
  const WideString oldName = child->mName;
  child->mName = newName;
  // Layout rules refer to siblings by name, so those naming the old one are rewritten. Only later
  // children are visited, in line with SetBounds, which lays out only later siblings again.
  for (size_t i = size_t(index) + 1; i < mChildren.size(); ++i) {
    const RCPtr<LLayoutDescriptor>& layout = mChildren[i]->mLayoutRCPtr;
    if (layout.IsNull()) continue;
    for (WideString* name : {&layout->positionX.referenceName, &layout->positionY.referenceName,
                             &layout->sizeX.referenceName, &layout->sizeY.referenceName}) {
      if (*name == oldName) *name = newName;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- construction

LControl::LControl(const ControlRCPtr& parent, const WideString& name)
    : mName(name), mChildren(this), mConditionsParamRCPtr(new LConditionsParam) {
  // Joins the parent directly: no counted reference to an object under construction may be
  // let go here. A parent that already holds a child of this name leaves the control without
  // parent, which the creator sees.
  if (!parent.IsNull() && parent->GetChild(name).IsNull()) {
    parent->RemovePendingChildren();
    parent->mChildren.Add(ControlRCPtr(this));
  }
}

LControl::~LControl() {
  if (mNotificationHandlerRCPtr) mNotificationHandlerRCPtr->ClearOwner();
  if (!mMenuItemUpdater.IsNull()) mMenuItemUpdater->Detach();
}

void LControl::CreateHandlerMap() {
  mNotificationHandlerRCPtr = std::make_unique<LControlHandlerMap<LControl>>(this);
}

// ---------------------------------------------------------------- notifications

NHRESULT LControl::OnNotification(const NotificationDistributorRCPtr& distributor,
                                  const ConstNotificationRCPtr& notification) {
  // Until the control is created, or while it has no handler map, notifications go on to the base
  // unhandled.
  if (!mNotificationHandlerRCPtr || !mCreated) return NH_FORWARD_TO_BASE;
  NHRESULT result = NH_FORWARD_TO_BASE;
  mNotificationHandlerRCPtr->Dispatch(distributor, notification, result);
  return result;
}

ZQRESULT LControl::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                         NotificationID id) {
  if (mNotificationHandlerRCPtr) mNotificationHandlerRCPtr->Erase(distributor.Get(), id);
  return LNotificationClient::UnregisterForNotification(distributor, id);
}

// Calls the receiver directly with a null distributor, so the receiver needs no registration.
// DistributeOwnNotification instead goes through DistributeNotification.
void LControl::SendNotificationTo(const RCPtr<LControl>& receiver, const char16_t* name,
                                  const ConstRCPtr<LRefCountedObject>& parameter) {
  const ConstNotificationRCPtr notification = LNotification::Create(name, parameter);
  if (notification.IsNull() || receiver.IsNull()) return;
  receiver->OnNotification(NotificationDistributorRCPtr(), notification);
}

void LControl::DistributeOwnNotification(const char16_t* name,
                                         const ConstRCPtr<LRefCountedObject>& parameter) {
  const ConstNotificationRCPtr notification = LNotification::Create(name, parameter);
  if (!notification.IsNull()) DistributeNotification(notification);
}

// Only the first request registers for the idle notification. Without a window the request is
// still counted, and OnRootWindowAttached registers once there is one.
ZQRESULT LControl::RequestIdle() {
  if (mIdleRequestCount++ != 0) return 0;
  const RCPtr<LControlRootWindow>& window = GetRootWindow();
  if (window.IsNull() || window->GetRootControl().IsNull()) return 0;
  if (!mNotificationHandlerRCPtr) CreateHandlerMap();
  const ZQRESULT result = mNotificationHandlerRCPtr->RegisterForNotification(
      &LControl::OnIdleCallback, NotificationDistributorRCPtr(window.Get()), NID_IDLE, 0);
  if (Failed(result)) {
    // A failed registration cancels the request, so the caller must not release it.
    mIdleRequestCount = 0;
    return result;
  }
  return 0;
}

int32_t LControl::ReleaseIdle() {
  // Each release must match a request. A count of -1 would make the next RequestIdle skip its
  // registration.
  const int32_t remaining = --mIdleRequestCount;
  if (remaining == 0) {
    const RCPtr<LControlRootWindow>& window = GetRootWindow();
    if (!window.IsNull() && !window->GetRootControl().IsNull()) {
      const NotificationDistributorRCPtr distributor(window.Get());
      UnregisterForNotification(distributor, LNotification::GetNotificationID(NID_IDLE));
      if (mNotificationHandlerRCPtr) {
        // The registration has two halves, the client's and the handler map's entry, and both must
        // go.
        mNotificationHandlerRCPtr->Erase(window.Get(), LNotification::GetNotificationID(NID_IDLE));
      }
    }
  }
  return remaining;
}

void LControl::OnRootWindowAttached() {
  if (mIdleRequestCount > 0) {
    const RCPtr<LControlRootWindow>& window = GetRootWindow();
    if (!window.IsNull()) {
      if (!mNotificationHandlerRCPtr) CreateHandlerMap();
      const ZQRESULT result = mNotificationHandlerRCPtr->RegisterForNotification(
          &LControl::OnIdleCallback, NotificationDistributorRCPtr(window.Get()), NID_IDLE, 0);
      if (Failed(result)) mIdleRequestCount = 0;
    }
  }
  for (size_t i = mChildren.GetCount(); i-- > 0;) {
    // The reference is copied because the call may change the list.
    const ControlRCPtr child = mChildren.GetAt(uint32_t(i));
    child->OnRootWindowAttached();
  }
}

void LControl::OnRootWindowDetached() {
  for (size_t i = mChildren.GetCount(); i-- > 0;) {
    const ControlRCPtr child = mChildren.GetAt(uint32_t(i));
    child->OnRootWindowDetached();
  }
}

NHRESULT LControl::OnIdleCallback(const NotificationDistributorRCPtr& /*distributor*/,
                                  const ConstNotificationRCPtr& /*notification*/) {
  if (mIdleRequestCount == 0) return 0;
  // The steps below can close or detach this control while it is still running.
  const ControlRCPtr keep(this);
  AdvanceAutoScroll();
  AdvanceAnimations();
  RemovePendingChildren();
  // The steps above may have released the last request, in which case OnIdle is no longer due.
  if (mIdleRequestCount > 0) OnIdle();
  return 0;
}

// Succeeds only if no internal reference is left and the one remaining reference is the caller's.
// Removing the children is what drops their references to this control.
ZQRESULT LControl::ReleaseInternalReferences() {
  DetachAllClients();
  mChildren.RemoveAll();
  mPendingRemovals.clear();
  UnregisterFromAllNotifications();
  return GetInternalCount() == 0 && GetRefCount() == 1 ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------- tree

const ControlRCPtr& LControl::GetChild(const WideString& name) const {
  const std::vector<ControlRCPtr>& children = mChildren.GetChildren();
  for (size_t i = children.size(); i-- > 0;) {
    if (children[i]->mName == name) return children[i];
  }
  return NullControl();
}

int32_t LControl::GetChildIndex(const LControl* child, int32_t order) {
  if (order < 0 || order > 2) return -1;
  return mChildren.IndexOf(child, order);
}

// Names are unique only among siblings, so several matches are possible. Children are searched
// from last to first, each before its own descendants, and the nested result is appended in
// reverse.
int32_t LControl::FindDescendants(const WideString& name, std::vector<ControlRCPtr>& out) const {
  out.clear();
  const std::vector<ControlRCPtr>& children = mChildren.GetChildren();
  for (size_t i = children.size(); i-- > 0;) {
    if (children[i]->mName == name) out.push_back(children[i]);
    std::vector<ControlRCPtr> below;
    children[i]->FindDescendants(name, below);
    for (size_t j = below.size(); j-- > 0;) out.push_back(below[j]);
  }
  return int32_t(out.size());
}

// Returns 1 if the parent stays the same, otherwise 0 or the error of Add. After an error the
// control has left its old parent and has none.
ZQRESULT LControl::SetParent(const ControlRCPtr& parent) {
  if (parent.Get() == mParentRCPtr.Get()) return 1;
  const ControlRCPtr keep(this);
  // Leaving the tree: what hover, capture and focus this subtree holds goes first, while the
  // window can still be reached (detached, the controls could neither put back a cursor nor
  // clear the window's owners and their former ancestors' flags).
  if (!mParentRCPtr.IsNull() &&
      (parent.IsNull() || parent->GetRootControl().Get() != GetRootControl().Get())) {
    LeaveWindowInput();
    // Giving up hover, capture and focus may run code that has already made the requested move.
    if (parent.Get() == mParentRCPtr.Get()) return 1;
  }
  // A move within the root keeps the focus: the containers it leaves no longer contain it.
  std::vector<ControlRCPtr> leftContainers;
  // The chain must be noted now, because Remove clears the parent link it is followed by.
  if (!mParentRCPtr.IsNull() && HasOrContainsFocus()) {
    for (ControlRCPtr a = mParentRCPtr; !a.IsNull() && a->mContainsFocus; a = a->mParentRCPtr) {
      leftContainers.push_back(a);
    }
  }
  if (!mParentRCPtr.IsNull()) {
    const bool clip = mLayoutRCPtr.IsNull() || mLayoutRCPtr->clipToParent;
    Invalidate(RectD{0, 0, mBounds.width, mBounds.height}, clip);
    const ControlRCPtr oldParent = mParentRCPtr;
    oldParent->mChildren.Remove(keep);
  } else {
    // A top control gives up its window, since below a parent the window is found through the new
    // root.
    mRootWindowRCPtr = nullptr;
  }
  if (parent.IsNull()) return 0;
  parent->RemovePendingChildren();
  // A parent that already holds a child of this name refuses it: the control stays without
  // parent and the caller learns it.
  const ZQRESULT added = parent->mChildren.Add(keep);
  if (added == 0 && !leftContainers.empty() && HasOrContainsFocus()) {
    // The new containers up to the one both paths share take the focus chain over.
    for (ControlRCPtr a = mParentRCPtr; !a.IsNull() && !a->mContainsFocus; a = a->mParentRCPtr) {
      a->mContainsFocus = true;
      a->UpdateConditions();
    }
  }
  // Containers still above the control keep their flag, the others lose it. Moving a focused
  // control from A to B, both inside R, sets B, clears A and leaves R. If Add refused the control,
  // nothing is above it and all of them are cleared.
  for (const ControlRCPtr& a : leftContainers) {
    bool above = false;
    for (const LControl* c = mParentRCPtr.Get(); c != nullptr && !above;
         c = c->mParentRCPtr.Get()) {
      above = c == a.Get();
    }
    if (above || !a->mContainsFocus) continue;
    a->mContainsFocus = false;
    a->UpdateConditions();
  }
  return added;
}

ZQRESULT LControl::Close() {
  // Leaving the parent's list may drop the last other reference.
  const ControlRCPtr keep(this);
  // A top control announces the detaching while its window is still set.
  if (mParentRCPtr.IsNull()) OnRootWindowDetached();
  SetVisible(false);
  SetClipToParent(true);
  ReleaseMouse();
  ShowToolTip(false);
  RemovePendingChildren();
  // What holds the idle requests stops with them: an axis left active would release a request
  // it no longer holds when it stops later, and a size animation left marked running would
  // refuse to start again.
  StopAutoScroll(0);
  StopAutoScroll(1);
  for (auto& axis : mAnimating) axis[0] = axis[1] = false;
  while (mIdleRequestCount > 0) ReleaseIdle();
  // The link upwards goes last, because ReleaseIdle needs it to find the window and unregister.
  if (!mParentRCPtr.IsNull()) {
    SetParent(nullptr);
  } else {
    SetRootWindow(nullptr);
  }
  return 0;
}

// Hides the child at once but leaves it in the list until the next idle step or an explicit
// RemovePendingChildren. That lets a control ask for its own removal from within its own handlers.
ZQRESULT LControl::RemoveChildDeferred(const ControlRCPtr& child) {
  if (child.IsNull() || child->mParentRCPtr.Get() != this) return E_INVALIDARG;
  child->ReleaseMouse();
  child->SetVisible(false);
  const bool wasEmpty = mPendingRemovals.empty();
  mPendingRemovals.push_back(child);
  // One idle request serves the whole queue and is released once, after the queue has been
  // emptied.
  if (wasEmpty) RequestIdle();
  return 0;
}

ZQRESULT LControl::RemovePendingChildren() {
  if (mPendingRemovals.empty()) return 0;
  while (!mPendingRemovals.empty()) {
    const ControlRCPtr child = mPendingRemovals.front();
    // The entry is taken out before Close runs, so a nested call does not find the same child
    // again.
    mPendingRemovals.erase(mPendingRemovals.begin());
    child->Close();
  }
  ReleaseIdle();
  return 0;
}

// Refuses a control that has a parent, since only the top of a tree stores a window.
ZQRESULT LControl::SetRootWindow(const RCPtr<LControlRootWindow>& window) {
  if (!mParentRCPtr.IsNull()) return E_FAIL;
  mRootWindowRCPtr = window;
  if (!window.IsNull()) {
    const ControlRCPtr root = window->GetRootControl();
    if (!root.IsNull()) root->SetText(mLabelText);
    window->SetTitle(mLabelText);
    // The window is already stored here, so waiting idle requests of the whole tree can register
    // with it.
    OnRootWindowAttached();
  }
  return 0;
}

const RCPtr<LControlRootWindow>& LControl::GetRootWindow() const {
  const LControl* top = this;
  while (!top->mParentRCPtr.IsNull()) top = top->mParentRCPtr.Get();
  return top->mRootWindowRCPtr;
}

ControlRCPtr LControl::GetRootControl() const {
  const LControl* top = this;
  while (!top->mParentRCPtr.IsNull()) top = top->mParentRCPtr.Get();
  return ControlRCPtr(const_cast<LControl*>(top));
}

// A width or height of zero or less counts as invisible, whatever the layout's flag says.
bool LControl::IsVisible(bool withAncestors) const {
  for (const LControl* c = this; c != nullptr; c = c->mParentRCPtr.Get()) {
    const bool visible = (c->mLayoutRCPtr.IsNull() || c->mLayoutRCPtr->visible) &&
                         c->mBounds.width > 0 && c->mBounds.height > 0;
    if (!visible) return false;
    if (!withAncestors) break;
  }
  return true;
}

// Returns the resulting visibility including the ancestors, not whether something changed: showing
// a control inside a hidden parent gives false.
bool LControl::SetVisible(bool visible) {
  // The flag lives in the layout: a control without one (never given a descriptor) keeps
  // none and stays as it is.
  if (mLayoutRCPtr.IsNull() || mLayoutRCPtr->visible == visible) return IsVisible(true);
  const RectD whole{0, 0, mBounds.width, mBounds.height};
  if (visible) {
    mLayoutRCPtr->visible = true;
    // If the parent itself holds the focus, a control that appears and can take it, or has a child
    // that can, receives it.
    if ((!mNotFocusable || HasFocusableChild()) && !mParentRCPtr.IsNull() &&
        mParentRCPtr->mHasFocus) {
      SetFocus(1);
    }
    Invalidate(whole, mLayoutRCPtr->clipToParent);
    InvalidateUnclippedControls();
  } else {
    // When hiding, the area is invalidated while the control still counts as visible; when
    // showing, only after the flag is set.
    Invalidate(whole, mLayoutRCPtr->clipToParent);
    InvalidateUnclippedControls();
    mLayoutRCPtr->visible = false;
    if ((mHasFocus || mContainsFocus) && !mParentRCPtr.IsNull()) mParentRCPtr->SetFocus(1);
  }
  UpdateConditions();
  return IsVisible(true);
}

// A control without layout counts as enabled. With ancestors included, one disabled ancestor is
// enough to disable it.
bool LControl::IsEnabled(bool withAncestors) const {
  for (const LControl* c = this; c != nullptr; c = c->mParentRCPtr.Get()) {
    if (!c->mLayoutRCPtr.IsNull() && !c->mLayoutRCPtr->enabled) return false;
    if (!withAncestors) break;
  }
  return true;
}

ZQRESULT LControl::SetEnabled(bool enabled) {
  if (mLayoutRCPtr.IsNull() || mLayoutRCPtr->enabled == enabled) return 1;
  mLayoutRCPtr->enabled = enabled;
  if (!enabled && (mHasFocus || mContainsFocus) && !mParentRCPtr.IsNull()) {
    mParentRCPtr->SetFocus(1);
  }
  if ((!mNotFocusable || HasFocusableChild()) && !mParentRCPtr.IsNull() &&
      mParentRCPtr->mHasFocus) {
    SetFocus(1);
  }
  UpdateConditions();
  Invalidate(RectD{0, 0, mBounds.width, mBounds.height}, mLayoutRCPtr->clipToParent);
  InvalidateUnclippedControls();
  return 0;
}

// Every control on the path to the root counts the unclipped controls below it, which lets
// SetBounds skip their repainting when the count is zero. Removal passes negative units.
void LControl::IncrementUnclippedCount(int32_t units) {
  for (LControl* c = this; c != nullptr; c = c->mParentRCPtr.Get()) c->mUnclippedCount += units;
}

}  // namespace ZQ
