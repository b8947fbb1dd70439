// Focus and keys: focusable controls and containers, the tab order with wrap, focus moves,
// and the path of a key: local hot keys through the siblings, the control's own handler, Tab
// through the containers, then the window's and the application's hot keys.
#include <algorithm>

#include "zq/control/Control.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ {

namespace {

bool IsTab(uint32_t code) {
  return (code & KeyCode::kNoKey) == 0 && (code & KeyCode::kKeyDownBit) != 0 &&
         ((code >> 16) & 0xFF) == 9;
}

// The path's last entry is the control that handed the key on, as KeyEvent and PassTabUp append
// themselves before they call the parent. Null for an empty path or an entry that isn't a control.
LControl* LastOfPath(const LKeyParam& key) {
  if (key.passedThrough.empty()) return nullptr;
  return dynamic_cast<LControl*>(key.passedThrough.back().Get());
}

}  // namespace

// ---------------------------------------------------------------- focusable

bool LControl::IsNotFocusableInScope(bool withAncestors) const {
  if (!withAncestors) return mNotFocusable;
  for (const LControl* c = this; c != nullptr; c = c->mParentRCPtr.Get()) {
    // The flag is tested before the scope check, so the nearest focus scope's own flag still
    // counts, while its ancestors' flags do not.
    if (c->mNotFocusable) return true;
    if (c->mFocusScope) break;
  }
  return false;
}

bool LControl::IsFocusable() const {
  // A control with a focusable child is never focusable itself: the focus belongs to the child,
  // and SetFocus passes it down.
  if (!IsUsable() || HasFocusableChild() || mNotFocusable) return false;
  if (mFocusScope || mParentRCPtr.IsNull()) return true;
  return !mParentRCPtr->IsNotFocusableInScope(true);
}

// Together with IsFocusable this recurses through the subtree. A control that is unusable or
// marked not focusable bars everything below it, whatever the children say.
bool LControl::HasFocusableChild() const {
  if (!IsUsable() || mNotFocusable) return false;
  const std::vector<ControlRCPtr>& children = mChildren.GetChildren();
  for (size_t i = children.size(); i-- > 0;) {
    if (children[i]->IsFocusable() || children[i]->HasFocusableChild()) return true;
  }
  return false;
}

ControlRCPtr LControl::GetFocusedChild() const {
  const std::vector<ControlRCPtr>& children = mChildren.GetChildren();
  for (size_t i = children.size(); i-- > 0;) {
    if (children[i]->HasOrContainsFocus()) return children[i];
  }
  return nullptr;
}

// Steps through tab order 2 and wraps at both ends: of three children, the one after position 2 is
// position 0. It filters only by visible and enabled, so callers must test for focusability
// themselves.
ControlRCPtr LControl::GetNextFocusChild(const ControlRCPtr& child, bool backward) {
  if (child.IsNull() || child->mParentRCPtr.Get() != this) return nullptr;
  const int32_t count = int32_t(mChildren.GetCount());
  const int32_t c = mChildren.IndexOf(child.Get(), 2);
  if (c < 0) return nullptr;
  const auto usable = [](const LControl& k) {
    return k.IsVisible(true) && (k.mLayoutRCPtr.IsNull() || k.mLayoutRCPtr->enabled) &&
           (k.mParentRCPtr.IsNull() || k.mParentRCPtr->IsEnabled(true));
  };
  if (count == 1) return usable(*child) ? child : nullptr;
  int32_t i = c;
  for (;;) {
    i = backward ? (i == 0 ? count - 1 : i - 1) : (i + 1 == count ? 0 : i + 1);
    // A full round found no other usable child. With several children the starting child is not
    // returned, whereas an only child is its own successor.
    if (i == c) return nullptr;
    const ControlRCPtr& next = mChildren.GetAt(uint32_t(i), 2);
    if (usable(*next)) return next;
  }
}

ControlRCPtr LControl::GetFirstFocusChild() {
  const uint32_t count = mChildren.GetCount();
  if (count == 0) return nullptr;
  const ControlRCPtr start = mChildren.GetAt(0, 2);
  ControlRCPtr candidate = start;
  // The walk skips children that are hidden or disabled, so it never comes back to a start
  // child of that kind: it ends after one round instead.
  for (uint32_t steps = 0; !candidate.IsNull() && steps < count; ++steps) {
    if (candidate->IsFocusable() || candidate->HasFocusableChild()) return candidate;
    candidate = GetNextFocusChild(candidate, false);
    // Being back at the start means the round is complete without a focusable child.
    if (candidate.Get() == start.Get()) return nullptr;
  }
  return nullptr;
}

ControlRCPtr LControl::GetLastFocusChild() {
  const uint32_t count = mChildren.GetCount();
  if (count == 0) return nullptr;
  const ControlRCPtr start = mChildren.GetAt(count - 1, 2);
  ControlRCPtr candidate = start;
  for (uint32_t steps = 0; !candidate.IsNull() && steps < count; ++steps) {
    if (candidate->IsFocusable() || candidate->HasFocusableChild()) return candidate;
    candidate = GetNextFocusChild(candidate, true);
    if (candidate.Get() == start.Get()) return nullptr;
  }
  return nullptr;
}

// ---------------------------------------------------------------- focus moves

ZQRESULT LControl::SetFocus(int32_t forward) {
  const ControlRCPtr keep(this);
  LInputRootWindow* root = GetInputRoot(*this);
  // The present owner of the focus may refuse to give it up, and it is asked before any flag
  // changes, so a refusal leaves everything as it was.
  if (!mHasFocus && root != nullptr) {
    const ControlRCPtr owner = root->GetFocusControl();
    if (!owner.IsNull() && !owner->CanLoseFocus()) return E_FAIL;
  }
  const bool focusable = IsFocusable();
  if (mHasFocus && focusable) return 0;
  const bool container = HasFocusableChild();
  // The focus is already somewhere below. It stays in that branch if the branch can still take it,
  // otherwise it moves to the first or last child that can.
  if (container && mContainsFocus) {
    const ControlRCPtr focused = GetFocusedChild();
    if (focused.IsNull()) return E_FAIL;
    if (focused->IsFocusable() || focused->HasFocusableChild()) return focused->SetFocus(forward);
    const ControlRCPtr next = forward != 0 ? GetFirstFocusChild() : GetLastFocusChild();
    return next.IsNull() ? E_FAIL : next->SetFocus(forward);
  }
  if (container) {
    // The direction picks the end at which a container is entered: nonzero gives its first
    // focusable child, zero its last, so moving backwards arrives at the end.
    const ControlRCPtr next = forward != 0 ? GetFirstFocusChild() : GetLastFocusChild();
    return next.IsNull() ? E_FAIL : next->SetFocus(forward);
  }
  if (focusable) {
    ZQRESULT result = 0;
    mHasFocus = true;
    // Here the control contains the focus but no longer has a focusable child, so it takes the
    // focus over from below. Its ancestors are already marked as containing the focus and need no
    // climb.
    if (mContainsFocus) {
      mContainsFocus = false;
      const ControlRCPtr focused = GetFocusedChild();
      result = focused.IsNull() ? E_FAIL : focused->KillFocus();
    } else if (!mParentRCPtr.IsNull()) {
      const ControlRCPtr parent = mParentRCPtr;
      result = parent->SetContainsFocus(keep) ? 0 : E_FAIL;
    }
    // The ancestors' condition updates may have handed the focus on to a child already (a
    // child made focusable while this control had the focus takes it); the window then keeps
    // that child as its focus.
    root = GetInputRoot(*this);
    // The window is told last. Taking the focus from the previous owner runs KillFocus, which
    // clears the window's focus control, so an earlier call here would be undone.
    if (root != nullptr && mHasFocus) root->SetFocusControl(keep);
    UpdateConditions();
    return result;
  }
  if (!mHasFocus) {
    const ControlRCPtr top = GetRootControl();
    // The root control itself asks nobody further: it would ask itself again.
    if (top.Get() == this) return HasOrContainsFocus() ? E_FAIL : 1;
    // This control can't take the focus and holds none below it that could. If the focus is
    // elsewhere in the tree, the root control passes the request down to the branch that has it.
    if (top->HasOrContainsFocus()) return top->SetFocus(1);
    return 1;
  }
  return E_FAIL;
}

// Climbs from the new owner and marks each ancestor until one already contains the focus. That one
// takes the focus away from its other branch, and the ancestors above it need no change because
// the focus stays beneath them.
bool LControl::SetContainsFocus(const ControlRCPtr& child) {
  const ControlRCPtr keep(this);
  if (mContainsFocus) {
    // A copy of the child list, since KillFocus updates conditions and these may change the
    // children during the loop.
    const std::vector<ControlRCPtr> children = mChildren.GetChildren();
    for (size_t i = children.size(); i-- > 0;) {
      if (children[i].Get() == child.Get() || !children[i]->HasOrContainsFocus()) continue;
      return children[i]->KillFocus() >= 0;
    }
    return false;
  }
  mContainsFocus = true;
  // This control had the focus itself and yields it to its child. Its ancestors are already
  // marked, so the climb ends here.
  if (mHasFocus) {
    mHasFocus = false;
    UpdateConditions();
    return true;
  }
  if (!mParentRCPtr.IsNull()) {
    const ControlRCPtr parent = mParentRCPtr;
    const bool result = parent->SetContainsFocus(keep);
    UpdateConditions();
    return result;
  }
  UpdateConditions();
  return true;
}

// Follows the focus downwards, clearing the flag at each level until the owner is reached, which
// also clears the window's focus control. Returns 1 when the owner was reached and 0 when the path
// broke off without one.
ZQRESULT LControl::KillFocus() {
  const ControlRCPtr keep(this);
  if (mHasFocus) {
    mHasFocus = false;
    UpdateConditions();
    LInputRootWindow* root = GetInputRoot(*this);
    if (root != nullptr) root->ClearFocusControl();
    return 1;
  }
  mContainsFocus = false;
  const ControlRCPtr focused = GetFocusedChild();
  const ZQRESULT result = focused.IsNull() ? E_FAIL : focused->KillFocus();
  UpdateConditions();
  return result >= 0 ? 1 : 0;
}

ZQRESULT LControl::FocusOnMouseDown(const ControlRCPtr& /*child*/) {
  // A click on a control that may not take the focus climbs to the nearest ancestor that may.
  // Containers pass this test too, and SetFocus then picks one of their children.
  if (!mNotFocusable &&
      (mParentRCPtr.IsNull() || mFocusScope || !mParentRCPtr->IsNotFocusableInScope(true))) {
    SetFocus(1);
  } else if (!mParentRCPtr.IsNull()) {
    const ControlRCPtr parent = mParentRCPtr;
    parent->FocusOnMouseDown(ControlRCPtr(this));
  }
  return 0;
}

ZQRESULT LControl::SetNotFocusable(bool notFocusable) {
  const int32_t tabStop = mLayoutRCPtr.IsNull() ? 0 : mLayoutRCPtr->tabStop;
  // The sign of the tab stop mirrors the flag: negative means not focusable. Both must agree
  // before the call counts as no change.
  const bool signAgrees = mLayoutRCPtr.IsNull() || ((tabStop < 0) == notFocusable);
  if (mNotFocusable == notFocusable && signAgrees) return 1;
  const ControlRCPtr keep(this);
  const bool hadFocus = mHasFocus;
  mNotFocusable = notFocusable;
  // Flipping the sign keeps the position: 3 becomes -3 and later 3 again. Zero has no sign, so it
  // becomes -1, and making the control focusable again then gives 1.
  if (!signAgrees) mLayoutRCPtr->tabStop = tabStop == 0 ? -1 : -tabStop;
  if (!mParentRCPtr.IsNull()) mParentRCPtr->mChildren.Touch();
  // The parent could hold the focus only while it had no focusable child. Now that it has one, the
  // focus moves down to this control.
  if ((IsFocusable() || HasFocusableChild()) && !mParentRCPtr.IsNull() &&
      mParentRCPtr->mHasFocus) {
    // The control just lost the right to the focus it held, so its parent finds a new place for
    // it.
    SetFocus(1);
  } else if (notFocusable && hadFocus && !mParentRCPtr.IsNull()) {
    const ControlRCPtr parent = mParentRCPtr;
    parent->SetFocus(1);
  }
  return 0;
}

// ---------------------------------------------------------------- keys

ZQRESULT LControl::KeyEvent(const RCPtr<LKeyParam>& key) {
  if (key.IsNull() || !IsUsable()) return 1;
  const ControlRCPtr keep(this);
  const RCPtr<LSiblingKeyParam> sibling(new LSiblingKeyParam(key->GetKeyCode(), keep));
  SendNotificationTo(keep, NID_SIBLING_KEY, ConstRCPtr<LRefCountedObject>(sibling.Get()));
  if (sibling->mResult == 0) return 0;
  if (OnKey(key) != 1) return 0;
  // The path must be extended before the parent is called, because OnTabKey and SendSiblingKey
  // read its last entry to learn where the key came from.
  key->passedThrough.push_back(RCPtr<LRefCountedObject>(keep.Get()));
  const ControlRCPtr parent = mParentRCPtr;
  if (IsTab(key->code)) {
    // A control that wants Tab for itself keeps the focus: the key is reported as not handled
    // instead of moving on.
    if (mWantsTab) return 1;
    if (!parent.IsNull()) return parent->OnTabKey(key);
    LInputRootWindow* root = GetInputRoot(*this);
    if (root != nullptr) root->OnTabOut(key);
    return 0;
  }
  if (!parent.IsNull()) return parent->OnChildKey(key);
  return GlobalHotKeys(key);
}

// The window's hot keys take precedence over the application's. Either may be absent, and 1 means
// that neither claimed the key.
ZQRESULT LControl::GlobalHotKeys(const RCPtr<LKeyParam>& key) {
  const KeyCode code = key->GetKeyCode();
  LInputRootWindow* root = GetInputRoot(*this);
  if (root != nullptr && root->GetHotKeyManager()->HandleKey(code) == S_OK) return 0;
  LControlApplication* app = GetControlApplication();
  LGlobalHotKeyManager* hotKeys = app != nullptr ? app->GetHotKeyManager() : nullptr;
  if (hotKeys != nullptr && hotKeys->HandleKey(code) == S_OK) return 0;
  return 1;
}

ZQRESULT LControl::PassTabUp(const RCPtr<LKeyParam>& key) {
  // With this container as the last entry of the path, the parent goes on from it as a whole and
  // moves to the container's neighbour.
  key->passedThrough.push_back(RCPtr<LRefCountedObject>(this));
  if (!mParentRCPtr.IsNull()) {
    const ControlRCPtr parent = mParentRCPtr;
    return parent->OnTabKey(key);
  }
  LInputRootWindow* root = GetInputRoot(*this);
  if (root != nullptr) root->OnTabOut(key);
  return 0;
}

ZQRESULT LControl::OnTabKey(const RCPtr<LKeyParam>& key) {
  if (key.IsNull()) return E_INVALIDARG;
  const ControlRCPtr keep(this);
  const bool backward = (key->code & KeyCode::kShiftBit) != 0;
  if ((key->code & KeyCode::kCtrlBit) != 0) {
    // Ctrl leaves the container at once. The new key drops Ctrl, or the parent would pass it up
    // again, keeps Shift for the direction, and starts with an empty path and flag 0.
    const RCPtr<LKeyParam> out(
        new LKeyParam(KeyCode(9u | (backward ? KeyCode::kShiftBit : 0u), 0, 0), 0));
    return PassTabUp(out);
  }
  ControlRCPtr from(LastOfPath(*key));
  ControlRCPtr candidate = GetNextFocusChild(from, backward);
  // Each child is stepped over at most once per walk, so a ring without a focusable child
  // ends the walk.
  for (uint32_t steps = 0; steps <= mChildren.GetCount(); ++steps) {
    if (candidate.IsNull() || candidate.Get() == from.Get()) {
      if (key->flag == 0) return PassTabUp(key);
      return 1;
    }
    if (key->flag == 0) {
      const int32_t fromAt = mChildren.IndexOf(from.Get(), 2);
      const int32_t candidateAt = mChildren.IndexOf(candidate.Get(), 2);
      // With flag 0 the walk must not wrap. Going forward from position 2 of three children, the
      // candidate is 0, and since 0 is not beyond 2, the key goes up to the parent. A nonzero flag
      // keeps cycling inside this container.
      if (backward ? candidateAt >= fromAt : candidateAt <= fromAt) return PassTabUp(key);
    }
    if (candidate->IsFocusable() || candidate->HasFocusableChild()) {
      candidate->SetFocus(backward ? 0 : 1);
      return 0;
    }
    // The walk skips hidden and disabled children, so it would not meet such a start again. The
    // candidate takes its place as the point where the round ends.
    if (!from->IsUsable()) from = candidate;
    candidate = GetNextFocusChild(candidate, backward);
  }
  return 1;
}

ZQRESULT LControl::OnChildKey(const RCPtr<LKeyParam>& key) {
  if (key.IsNull()) return E_INVALIDARG;
  if (SendSiblingKey(key) != 1) return 0;
  return GlobalHotKeys(key);
}

ZQRESULT LControl::SendSiblingKey(const RCPtr<LKeyParam>& key) {
  if (key.IsNull()) return 1;
  const RCPtr<LNotificationClientPool> pool =
      FindClientPool(LNotification::GetNotificationID(NID_SIBLING_KEY));
  if (pool.IsNull() || pool->GetClientCount() == 0) return 1;
  const ControlRCPtr keep(this);
  // Handlers can remove clients while the key is handed round. These references keep each one
  // alive, and the plain pointers beside them serve the sort and the sender check.
  std::vector<RCPtr<LNotificationClient>> held;
  std::vector<LNotificationClient*> clients;
  for (uint32_t i = 0, n = pool->GetClientCount(); i < n; ++i) {
    held.push_back(pool->GetClientAt(i));
    clients.push_back(held.back().Get());
  }
  std::vector<uint32_t> order;
  SortSiblingKeyClients(key, clients, order);
  LControl* sender = LastOfPath(*key);
  const RCPtr<LSiblingKeyParam> param(new LSiblingKeyParam(key->GetKeyCode(), ControlRCPtr(sender)));
  const ConstNotificationRCPtr notification =
      LNotification::Create(NID_SIBLING_KEY, ConstRCPtr<LRefCountedObject>(param.Get()));
  // The order is read from its back, so the client sorted last is asked first. The sender is
  // skipped because it tried its own hot keys in KeyEvent, and the first client to set the result
  // to 0 ends the round.
  for (size_t k = order.size(); k-- > 0;) {
    const uint32_t index = order[k];
    if (index >= clients.size()) continue;
    if (sender != nullptr && dynamic_cast<LControl*>(clients[index]) == sender) continue;
    pool->DistributeToClient(NotificationDistributorRCPtr(this), index, notification);
    if (param->mResult == 0) return 0;
  }
  return 1;
}

// Fills the order for reading from the back. With focusable children at 0 to 3 and the sender at
// 1, it holds 2, 3, 0, 1: the sender is skipped, then 0, 3 and 2 are asked, going backwards from
// the sender with a wrap.
ZQRESULT LControl::SortSiblingKeyClients(const RCPtr<LKeyParam>& key,
                                         const std::vector<LNotificationClient*>& clients,
                                         std::vector<uint32_t>& order) {
  order.clear();
  struct Entry {
    int64_t key;
    bool marked;
    uint32_t index;
  };
  std::vector<Entry> entries;
  // Clients that aren't children of this control get keys counting up from a large negative
  // number. They sort before the child positions, which start at 0, and keep their order among
  // themselves.
  int64_t counter = INT32_MIN;
  for (uint32_t k = 0; k < clients.size(); ++k) {
    LControl* control = dynamic_cast<LControl*>(clients[k]);
    if (control == nullptr) {
      entries.push_back({counter++, false, k});
      continue;
    }
    const int32_t at = control->mParentRCPtr.Get() == this ? mChildren.IndexOf(control, 2) : -1;
    entries.push_back({at >= 0 ? int64_t(at) : counter++, !control->mNotFocusable, k});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.key < b.key; });
  size_t firstMarked = 0;
  // Unmarked entries at the front go first into the order and are therefore asked last. One that
  // stands after a marked entry keeps its place in the rotation.
  while (firstMarked < entries.size() && !entries[firstMarked].marked) {
    order.push_back(entries[firstMarked++].index);
  }
  LControl* sender = key.IsNull() ? nullptr : LastOfPath(*key);
  const int64_t s = sender != nullptr && sender->mParentRCPtr.Get() == this
                        ? int64_t(mChildren.IndexOf(sender, 2))
                        : int64_t(-1);
  size_t split = firstMarked;
  while (split < entries.size() && entries[split].key <= s) ++split;
  if (split == entries.size()) split = firstMarked;
  for (size_t i = split; i < entries.size(); ++i) order.push_back(entries[i].index);
  for (size_t i = firstMarked; i < split; ++i) order.push_back(entries[i].index);
  return 0;
}

NHRESULT LControl::OnSiblingKeyNotification(const NotificationDistributorRCPtr& /*distributor*/,
                                            const ConstNotificationRCPtr& notification) {
  // The return value is the same in every case. Whether the key was claimed is told through the
  // shared parameter's result, which KeyEvent and SendSiblingKey read after sending.
  if (notification.IsNull()) return NH_HANDLED;
  auto* param = dynamic_cast<LSiblingKeyParam*>(
      const_cast<LRefCountedObject*>(notification->GetParameter().Get()));
  if (param == nullptr || !IsUsable()) return NH_HANDLED;
  const NotificationID id = mLocalHotKeys.FindNotification(param->mKeyCode);
  if (id == nullptr || id[0] == u'\0') return NH_HANDLED;
  // The key is claimed before the hot key's notification goes out. That notification carries the
  // same parameter, so a receiver's later change to the result stands.
  param->mResult = 0;
  SendNotificationTo(ControlRCPtr(this), id, notification->GetParameter());
  return NH_HANDLED;
}

// Several keys may be bound to one name. The first is returned, or the no-key value when there is
// none.
KeyCode LControl::GetHotKey(const char16_t* name) const {
  const Array<KeyCode> keys = mLocalHotKeys.GetKeys(name);
  return keys.GetCount() > 0 ? keys.GetAt(0) : KeyCode::NoKey();
}

void LControl::LoadLocalHotKeys() {
  // The old keys go first, so without a string table the control ends up with none.
  mLocalHotKeys.Clear();
  if (mStringTableRCPtr.IsNull()) return;
  mLocalHotKeys.LoadFromStringTable(ConstRCPtr<LStringTable>(mStringTableRCPtr.Get()),
                                    WideString(u"LHK"));
  if (mLocalHotKeys.IsEmpty() || mParentRCPtr.IsNull()) return;
  if (!mNotificationHandlerRCPtr) CreateHandlerMap();
  // Two senders have to be heard. SendSiblingKey distributes from the parent, hence the
  // registration with the parent as distributor. KeyEvent sends the same notification straight to
  // the control, which the second registration, naming no distributor, is there for.
  mNotificationHandlerRCPtr->RegisterForNotification(
      &LControl::OnSiblingKeyNotification, NotificationDistributorRCPtr(mParentRCPtr.Get()),
      NID_SIBLING_KEY, 0);
  mNotificationHandlerRCPtr->RegisterForNotification(&LControl::OnSiblingKeyNotification,
                                                     NID_SIBLING_KEY);
}

}  // namespace ZQ
