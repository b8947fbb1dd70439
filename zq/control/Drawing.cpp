// Drawing: how a control paints itself and its subtree into the renderer for a dirty region,
// how a change of appearance climbs to the root window as a dirty rectangle, the look list
// with one opacity per look, and the bookkeeping of controls drawn outside their parent.
#include "zq/control/Drawing.h"

#include <algorithm>

#include "zq/base/Exception.h"
#include "zq/control/Control.h"

namespace ZQ {

namespace {

// Without a current context this hands out a shared default state, so callers can read the clip
// and the origin with no null check.
const RenderState& CurrentState(const LRenderer& renderer) {
  static const RenderState none;
  const LRenderContextInfo* context = renderer.GetCurrentContext();
  return context == nullptr ? none : context->GetState();
}

// Opacities nest by multiplication: a control at 0.5 with a look at 0.5 paints at 0.25. Call it
// only after a push, so that the matching pop takes the factor away again.
void MultiplyAlpha(LRenderer& renderer, float factor) {
  if (LRenderContextInfo* context = renderer.GetCurrentContext()) {
    context->GetState().alpha *= factor;
  }
}

// A control without a layout counts as clipped, and IsShown likewise counts it as visible.
bool ClipsToParent(const LControl& control) {
  return control.GetLayout().IsNull() || control.GetLayout()->clipToParent;
}

// Visible by its own flag, with an area.
bool IsShown(const LControl& control) {
  const RectD& b = control.GetBounds();
  return (control.GetLayout().IsNull() || control.GetLayout()->visible) && b.width > 0 &&
         b.height > 0;
}

int32_t DockedAxes(const LControl& control) {
  const RCPtr<LLayoutDescriptor>& l = control.GetLayout();
  return l.IsNull() ? 0 : int32_t(l->dockedX) + int32_t(l->dockedY);
}

// The group of the draw order a child belongs to: 0, 1 or 2 docked axes while clipped to
// its parent, 3 when drawn unclipped.
int32_t DrawGroup(const LControl& control) {
  return ClipsToParent(control) ? DockedAxes(control) : 3;
}

const RCPtr<LLook>& NullLook() {
  static const RCPtr<LLook> none;
  return none;
}

}  // namespace

// The default branch throws before anything is pushed. A constructor that throws gets no
// destructor call, so no pop follows and the state stack stays balanced.
CAutoClip::CAutoClip(LRenderer& renderer, const PushClipArgs& args) : m_renderer(renderer) {
  switch (args.flavor) {
    case PushClipArgs::kPushState:
      renderer.PushState();
      break;
    case PushClipArgs::kPushClip:
      renderer.PushClip(args.origin, args.clip, args.stencil, args.combine);
      break;
    case PushClipArgs::kPushOffset:
      renderer.PushOffset(args.offset);
      break;
    default:
      ThrowRuntimeError("Runtime Error : Unknown PushClip flavor");
  }
}

// ---- drawing ----

ZQRESULT LControl::Draw(LRenderer& renderer, const Region& dirty, DeferredList& deferred,
                        bool unclippedPass) {
  // A clipped control belongs to the pass with false and an unclipped one to the pass with true.
  // The wrong pass is refused, so a control isn't painted in both.
  if (unclippedPass == ClipsToParent(*this)) return E_INVALIDARG;
  if (!IsShown(*this)) return 0;
  RectD visible = mBounds;
  // Bounds and clip are both relative to the parent's content origin here. In the unclipped pass
  // the bounds aren't cut to the clip, as the control may reach outside its parent.
  if (!unclippedPass) visible = IntersectRects(visible, CurrentState(renderer).clip);
  if (IsEmptyRect(visible)) {
    // A control clipped away entirely can still have unclipped descendants that show elsewhere, so
    // they are gathered before leaving. The count saves the walk when there are none.
    if (mUnclippedCount > 0) CollectDeferredControls(deferred);
    return 0;
  }
  const ControlRCPtr keep(this);
  RectL whole;
  RoundRect(mBounds, whole);
  // The frame is rounded so that the control's origin lands on whole numbers, while the clip keeps
  // the exact visible part. From here on, coordinates are relative to the control's own corner.
  renderer.PushClip(ToRectD(whole), visible, nullptr, true);
  const CPopState popControl(renderer);
  MultiplyAlpha(renderer, mOpacity);
  const double width = mBounds.width, height = mBounds.height;
  const PointD origin = CurrentState(renderer).origin;
  // The dirty region is in root coordinates, so the control's local rectangle is tested with the
  // current origin as its shift. On a miss, the guard above still pops the control's state.
  if (!dirty.IntersectsRect(RectD{0, 0, width, height}, origin.x, origin.y)) {
    if (mUnclippedCount > 0) CollectDeferredControls(deferred);
    return 0;
  }
  const size_t looks = mLooks.size();
  // The client parts of all visible looks come first and the non-client parts follow in a second
  // loop, so no look's client part covers another look's frame. The negated comparison also skips
  // an opacity that is not a number.
  for (size_t i = 0; i < looks; ++i) {
    if (mLooks[i].IsNull() || !(mLookOpacities[i] > 0)) continue;
    renderer.PushState();
    const CPopState pop(renderer);
    MultiplyAlpha(renderer, mLookOpacities[i]);
    mLooks[i]->DrawClientPart(renderer, dirty);
  }
  for (size_t i = 0; i < looks; ++i) {
    if (mLooks[i].IsNull() || !(mLookOpacities[i] > 0)) continue;
    renderer.PushState();
    const CPopState pop(renderer);
    MultiplyAlpha(renderer, mLookOpacities[i]);
    mLooks[i]->DrawNonClientParts(renderer, dirty);
  }
  // Content and overlay: once per dirty rectangle, the clip narrowed to it.
  const auto eachPiece = [&](ZQRESULT (LControl::*hook)(LRenderer&)) {
    for (const Region::Node* n = dirty.First(); n != nullptr; n = n->next) {
      const RenderState& state = CurrentState(renderer);
      // A dirty rectangle from 120 to 150 with the origin at 100 becomes local x 20, width 30.
      const RectD local{double(n->left) - state.origin.x, double(n->top) - state.origin.y,
                        double(n->right) - double(n->left), double(n->bottom) - double(n->top)};
      const RectD piece = IntersectRects(local, state.clip);
      if (IsEmptyRect(piece)) continue;
      // The frame starts at 0, 0, so the origin stays where it is and only the clip narrows to
      // this piece.
      renderer.PushClip(RectD{0, 0, width, height}, piece, nullptr, true);
      const CPopState pop(renderer);
      (this->*hook)(renderer);
    }
  };
  eachPiece(&LControl::DrawContent);
  const PointD textOffset = mLabelTextFollowsScroll ? mScrollOffset : PointD{0, 0};
  // Children are drawn once for each look with an opacity above zero, since client rectangle and
  // stencil differ by look. Two looks at 0.5 paint the children twice, each time at half strength.
  // A null look in such a slot draws no text but still draws the children.
  for (size_t i = 0; i < looks && i < mLookOpacities.size(); ++i) {
    if (!(mLookOpacities[i] > 0)) continue;
    renderer.PushState();
    const CPopState pop(renderer);
    MultiplyAlpha(renderer, mLookOpacities[i]);
    if (!mLooks[i].IsNull()) mLooks[i]->DrawLabelText(renderer, dirty, textOffset);
    if (mChildren.GetCount() > 0) DrawChildren(renderer, dirty, deferred, int32_t(i));
  }
  // The overlay comes after label text and clipped children, so it lies on top of both.
  eachPiece(&LControl::DrawOverlay);
  const uint32_t count = mChildren.GetCount();
  // Unclipped children are only queued here. They are drawn later with unclippedPass true, on top
  // of what this control painted.
  for (uint32_t k = 0; k < count; ++k) {
    const ControlRCPtr& child = mChildren.GetAt(k, 1);
    if (IsShown(*child) && !ClipsToParent(*child)) deferred.push_back(child);
  }
  return 0;
}

void LControl::DrawChildren(LRenderer& renderer, const Region& dirty, DeferredList& deferred,
                            int32_t lookIndex) {
  // The cursor k runs once through draw order 1 and is shared by the three calls. This needs the
  // children sorted by ascending DrawGroup. With groups 0, 0, 1, 2, 3 it moves from 0 to 2, 3 and
  // 4, and the last child stays for the deferred list.
  uint32_t k = 0;
  const PushClipArgs args = BuildChildClip(lookIndex, true);
  DrawChildGroup(renderer, dirty, deferred, args, 0, k);
  if (k < mChildren.GetCount()) DrawChildGroup(renderer, dirty, deferred, args, 1, k);
  if (k < mChildren.GetCount()) {
    // Children docked on both axes get only the origin shift, so the look's stencil doesn't cut
    // them.
    const PushClipArgs docked = BuildChildClip(lookIndex, false);
    DrawChildGroup(renderer, dirty, deferred, docked, 2, k);
  }
}

void LControl::DrawChildGroup(LRenderer& renderer, const Region& dirty, DeferredList& deferred,
                              const PushClipArgs& args, int32_t group, uint32_t& k) {
  const uint32_t count = mChildren.GetCount();
  // Children docked on both axes are drawn under the origin shift alone; the others only
  // when their clip meets the current one.
  const bool draw = group == 2 || (!IsEmptyRect(args.clip) &&
                                   !IsEmptyRect(IntersectRects(args.clip, CurrentState(renderer).clip)));
  // A group that isn't drawn must still move k past its children, or the next group would stop at
  // once. Their unclipped descendants are collected on the way, because these can be visible
  // although the group is not.
  if (!draw) {
    for (; k < count; ++k) {
      const ControlRCPtr& child = mChildren.GetAt(k, 1);
      if (DrawGroup(*child) != group) break;
      if (child->mUnclippedCount > 0) child->CollectDeferredControls(deferred);
    }
    return;
  }
  CAutoClip clip(renderer, args);
  for (; k < count; ++k) {
    // This is a copy, not a reference into the list, so the child stays alive while it draws even
    // if the list changes. Its result is ignored: one failing child doesn't stop its siblings.
    const ControlRCPtr child = mChildren.GetAt(k, 1);
    if (DrawGroup(*child) != group) break;
    child->Draw(renderer, dirty, deferred, false);
  }
}

PushClipArgs LControl::BuildChildClip(int32_t lookIndex, bool clipToClient) const {
  const RectD c = GetClientRect(lookIndex);
  const PointD& s = mScrollOffset;
  PushClipArgs args;
  if (clipToClient) {
    args.flavor = PushClipArgs::kPushClip;
    // The content origin is the client corner less the scroll offset. With client y 20 and scroll
    // y 50 it lies at -30, and the frame grows by 50 in height so that its lower edge stays at the
    // client's lower edge.
    args.origin = RectD{c.x - s.x, c.y - s.y, c.width + s.x, c.height + s.y};
    const RCPtr<LLook>& look = GetLook(lookIndex);
    if (look.IsNull()) {
      args.clip = c;
    } else {
      const RectL& stencil = look->GetStencilRect();
      args.clip = ToRectD(stencil);
    }
    args.combine = true;
  } else {
    args.flavor = PushClipArgs::kPushOffset;
    args.offset = PointD{c.x - s.x, c.y - s.y};
  }
  return args;
}

// Lists a control before its descendants and, unlike CollectDeferredControls, goes on below an
// unclipped one. With requireVisible, a hidden control cuts off its whole subtree.
int32_t LControl::CollectUnclippedControls(DeferredList& list, bool requireVisible,
                                           bool includeSelf) {
  const size_t before = list.size();
  if (requireVisible && !IsShown(*this)) return 0;
  if (!ClipsToParent(*this) && includeSelf) list.push_back(ControlRCPtr(this));
  const uint32_t count = mChildren.GetCount();
  for (uint32_t k = 0; k < count; ++k) {
    mChildren.GetAt(k, 1)->CollectUnclippedControls(list, requireVisible, true);
  }
  // The list may hold entries from earlier calls, so only the ones added here are counted.
  return int32_t(list.size() - before);
}

void LControl::CollectDeferredControls(DeferredList& deferred) {
  if (!IsShown(*this)) return;
  const uint32_t count = mChildren.GetCount();
  for (uint32_t k = 0; k < count; ++k) {
    const ControlRCPtr& child = mChildren.GetAt(k, 1);
    if (!IsShown(*child)) continue;
    if (!ClipsToParent(*child)) {
      // The walk stops at an unclipped child, because that child's own Draw finds the unclipped
      // controls beneath it. Going deeper here would queue them twice.
      deferred.push_back(child);
    } else if (child->mUnclippedCount > 0) {
      child->CollectDeferredControls(deferred);
    }
  }
}

// ---- invalidation ----

int32_t LControl::Invalidate(const RectD& area, bool clipToParent) {
  // The area grows by one on every side, 10, 10, 20, 20 becoming 9, 9, 22, 22, which leaves room
  // for the rounding at the root. It is then passed on twice: in root coordinates, which stay
  // fixed, and as a clip that is converted at each level.
  const RectD w{area.x - 1, area.y - 1, area.width + 2, area.height + 2};
  const PointD at = GetRootPosition();
  return InvalidateRect(RectD{w.x + at.x, w.y + at.y, w.width, w.height}, clipToParent, w);
}

// Climbs one parent per call. Returns 1 when nothing needs repainting, because a control on the
// way is hidden or clips the area away, and 0 when the climb ends at the top.
int32_t LControl::InvalidateRect(const RectD& rootRect, bool clipToParent, const RectD& clip) {
  if (!IsShown(*this)) return 1;
  RectD k = clip;
  // p is this control's corner in its parent's coordinates. Bounds y 100, client y 20 and scroll y
  // 50 give 70.
  PointD p{mBounds.x, mBounds.y};
  if (!mParentRCPtr.IsNull()) {
    const RectD client = mParentRCPtr->GetClientRect();
    p.x += client.x - mParentRCPtr->mScrollOffset.x;
    p.y += client.y - mParentRCPtr->mScrollOffset.y;
  }
  bool passOn = false;
  if (clipToParent && ClipsToParent(*this)) {
    RectD area{0, 0, mBounds.width, mBounds.height};
    if (!mParentRCPtr.IsNull()) {
      // This is the parent's rectangle seen from this control, so its corner lies at minus p. With
      // p.y 70 and a parent 60 high it spans -70 to -10, which misses the control, and the climb
      // ends with 1.
      area = RectD{-p.x, -p.y, mParentRCPtr->mBounds.width, mParentRCPtr->mBounds.height};
    } else if (!mRootWindowRCPtr.IsNull()) {
      const RectL window = mRootWindowRCPtr->GetWindowRect();
      area = RectD{-p.x, -p.y, double(window.width), double(window.height)};
    }
    k = IntersectRects(k, area);
    if (IsEmptyRect(k)) return 1;
    passOn = true;
  }
  if (!mParentRCPtr.IsNull()) {
    const ControlRCPtr parent = mParentRCPtr;
    // Once one control on the way is unclipped, passOn stays false for all its ancestors, and the
    // window then gets the root rectangle uncut.
    return parent->InvalidateRect(rootRect, passOn, RectD{k.x + p.x, k.y + p.y, k.width, k.height});
  }
  if (!mRootWindowRCPtr.IsNull()) {
    // The root rectangle is in window coordinates, where the root sits at its own x, y
    // (p); the clip carried up is in the root's coordinates.
    const RectD dirty =
        passOn ? IntersectRects(rootRect, RectD{k.x + p.x, k.y + p.y, k.width, k.height}) : rootRect;
    RectL rounded;
    RoundRect(dirty, rounded);
    mRootWindowRCPtr->InvalidateRect(rounded);
  }
  return 0;
}

void LControl::InvalidateUnclippedControls() {
  if (mUnclippedCount < 1) {
    if (!ClipsToParent(*this)) Invalidate(RectD{0, 0, mBounds.width, mBounds.height}, false);
    return;
  }
  DeferredList found;
  CollectUnclippedControls(found, true, true);
  // Each entry in the list is unclipped, so its area climbs without being cut by its parents. The
  // list's references keep the entries alive meanwhile.
  for (size_t i = found.size(); i-- > 0;) {
    LControl& entry = *found[i];
    entry.Invalidate(RectD{0, 0, entry.mBounds.width, entry.mBounds.height}, ClipsToParent(entry));
  }
}

ZQRESULT LControl::SetClipToParent(bool clip) {
  if (mLayoutRCPtr.IsNull()) return 1;
  const bool old = mLayoutRCPtr->clipToParent;
  if (clip == old) return 1;
  const RectD whole{0, 0, mBounds.width, mBounds.height};
  // Still unclipped: repaint the area outside the parent before the clip hides it.
  if (clip) Invalidate(whole, old);
  mLayoutRCPtr->clipToParent = clip;
  if (!mParentRCPtr.IsNull()) {
    // DrawGroup depends on this flag, so the child list is touched along with the change, and the
    // parent's count of unclipped controls must follow it too. Draw relies on that count to decide
    // whether to look for them.
    mParentRCPtr->mChildren.Touch();
    mParentRCPtr->IncrementUnclippedCount(clip ? -1 : 1);
    if (clip) return 0;
  } else if (clip) {
    return 0;
  }
  // Only the change to unclipped gets here. The flag is already set, so the area outside the
  // parent is repainted as well.
  Invalidate(whole, clip);
  return 0;
}

// ---- looks ----

int32_t LControl::AddLook(const RCPtr<LLook>& look) {
  mLooks.push_back(look);
  // A new look starts at opacity zero and stays invisible until SetLook or SetLookOpacity raises
  // it.
  if (mLookOpacities.size() < mLooks.size()) mLookOpacities.push_back(0.0f);
  return int32_t(mLooks.size()) - 1;
}

ZQRESULT LControl::SetLook(uint32_t index, int32_t /*unused*/) {
  return SetLookOpacity(index, 1.0f, true);
}

ZQRESULT LControl::SetLookOpacity(uint32_t index, float opacity, bool exclusive) {
  if (index >= mLookOpacities.size()) return E_INVALIDARG;
  bool changed = false;
  // An opacity outside 0 to 1 leaves this look's value alone, but the exclusive step below still
  // runs. A repaint is requested once, and only if some value changed.
  if (opacity >= 0.0f && opacity <= 1.0f && mLookOpacities[index] != opacity) {
    mLookOpacities[index] = opacity;
    changed = true;
  }
  if (exclusive) {
    for (size_t i = mLookOpacities.size(); i-- > 0;) {
      if (i == index || mLookOpacities[i] == 0.0f) continue;
      mLookOpacities[i] = 0.0f;
      changed = true;
    }
  }
  if (changed) Invalidate(RectD{0, 0, mBounds.width, mBounds.height}, ClipsToParent(*this));
  return 0;
}

float LControl::GetLookOpacity(uint32_t index) const {
  return index < mLookOpacities.size() ? mLookOpacities[index] : 0.0f;
}

// An index in range returns its slot, even a null one. Another index, such as -1, picks the first
// look with an opacity above zero, then the first one that isn't null, then a shared null. The
// reference points into the look list, so don't keep it across AddLook.
const RCPtr<LLook>& LControl::GetLook(int32_t index) const {
  if (index >= 0 && size_t(index) < mLooks.size()) return mLooks[size_t(index)];
  for (size_t i = 0; i < mLooks.size(); ++i) {
    if (!mLooks[i].IsNull() && GetLookOpacity(uint32_t(i)) > 0) return mLooks[i];
  }
  for (const RCPtr<LLook>& look : mLooks) {
    if (!look.IsNull()) return look;
  }
  return NullLook();
}

int32_t LControl::GetActiveLookIndex() const {
  for (size_t i = 0; i < mLooks.size(); ++i) {
    if (!mLooks[i].IsNull() && GetLookOpacity(uint32_t(i)) > 0) return int32_t(i);
  }
  return -1;
}

WideString LControl::GetLookIndexName(uint32_t index) const {
  return WideString::Format(index < mLooks.size() ? u"Look Index %02u:" : u"Undefined Look Index %02u:",
                            index);
}

void LControl::ClearLookClipRegions() {
  for (size_t i = mLooks.size(); i-- > 0;) {
    if (!mLooks[i].IsNull()) mLooks[i]->GetClipRegion().Clear();
  }
}

void LControl::ClearLookRegion(int32_t index) {
  const RCPtr<LLook>& look = GetLook(index);
  if (!look.IsNull()) look->GetClipRegion().Clear();
}

ZQRESULT LControl::SetLookClipRegion(int32_t index, const Region& region) {
  const RCPtr<LLook>& look = GetLook(index);
  if (look.IsNull()) return E_INVALIDARG;
  // The caller may pass this look's own clip region. Without the copy, Clear would empty the
  // source before it is read.
  Region copy;
  copy.AppendRects(region);
  look->GetClipRegion().Clear();
  look->GetClipRegion().AppendRects(copy);
  Invalidate(RectD{0, 0, mBounds.width, mBounds.height}, ClipsToParent(*this));
  return 0;
}

ZQRESULT LControl::SetLookClipToComplement(int32_t a, int32_t b) {
  const RCPtr<LLook>& lookA = GetLook(a);
  const RCPtr<LLook>& lookB = GetLook(b);
  if (lookA.IsNull() || lookB.IsNull()) return E_INVALIDARG;
  // The region of b is copied first because both indexes can resolve to the same look, whose
  // region is cleared next. In a 100 by 40 control where b covers the left 30, a ends up with the
  // right 70.
  Region cut;
  cut.AppendRects(lookB->GetClipRegion());
  Region& region = lookA->GetClipRegion();
  region.Clear();
  region.Union(0, 0, int32_t(mBounds.width + 0.5), int32_t(mBounds.height + 0.5));
  region.SubtractRegion(cut);
  region.Normalize();
  Invalidate(RectD{0, 0, mBounds.width, mBounds.height}, ClipsToParent(*this));
  return 0;
}

ZQRESULT LControl::SetLookPart(const RCPtr<LVisualPart>& part, int32_t index) {
  const RCPtr<LLook>& look = GetLook(index);
  if (look.IsNull()) return E_FAIL;
  if (part.IsNull()) return E_INVALIDARG;
  if (look->GetClientPart().Get() != part.Get()) look->SetClientPart(part);
  return 0;
}

ZQRESULT LControl::SetLookVisualPart(const RCPtr<LBitmap>& bitmap, int32_t resizeMode,
                                     bool replacesClientPart, int32_t index) {
  const RCPtr<LLook>& look = GetLook(index);
  const ZQRESULT result =
      look.IsNull() ? E_FAIL : look->SetBitmap(bitmap, resizeMode, replacesClientPart);
  if ((look.IsNull() || result != 1) && index == GetActiveLookIndex()) {
    Invalidate(RectD{0, 0, mBounds.width, mBounds.height}, ClipsToParent(*this));
  }
  return result;
}

ZQRESULT LControl::SetLooksBitmap(const RCPtr<LBitmap>& bitmap, int32_t resizeMode,
                                  bool replacesClientPart) {
  ZQRESULT result = 0;
  // Stops at the first negative result. Otherwise the value returned is that of the non-null look
  // with the lowest index, as the loop runs downwards.
  for (size_t i = mLooks.size(); i-- > 0 && result >= 0;) {
    if (mLooks[i].IsNull()) continue;
    result = mLooks[i]->SetBitmap(bitmap, resizeMode, replacesClientPart);
    if (result != 1 && int32_t(i) == GetActiveLookIndex()) {
      Invalidate(RectD{0, 0, mBounds.width, mBounds.height}, ClipsToParent(*this));
    }
  }
  return result;
}

bool LControl::IsTransparentAt(const PointT<int32_t>& point) {
  for (size_t i = 0; i < mLookOpacities.size() && i < mLooks.size(); ++i) {
    if (!(mLookOpacities[i] > 0)) continue;
    // The top byte is alpha. Any value other than zero in one visible look makes the point count
    // as solid, while a control with no visible look is transparent everywhere.
    if ((GetColorAtPoint(point, int32_t(i)) >> 24) != 0) return false;
  }
  return true;
}

uint32_t LControl::GetColorAtPoint(const PointT<int32_t>& point, int32_t lookIndex) {
  const RCPtr<LLook>& look = GetLook(lookIndex);
  return look.IsNull() ? kTransparentColor : look->GetColorAtPoint(point);
}

RectD LControl::GetClientRect(int32_t lookIndex) const {
  const RCPtr<LLook>& look = GetLook(lookIndex);
  if (look.IsNull()) return RectD{0, 0, mBounds.width, mBounds.height};
  const RectL& c = look->GetClientRect();
  return RectD{LimitCoordinate(c.x), LimitCoordinate(c.y), LimitCoordinate(c.width),
               LimitCoordinate(c.height)};
}

bool LControl::OnChildBoundsChanged(const ControlRCPtr& child) {
  // A docked child gets true even during a scroll or a bounds change. The other children get false
  // while either is in progress.
  if (!child.IsNull() && DockedAxes(*child) > 0) return true;
  return !mScrollInProgress && !mBoundsChanging;
}

void LControl::BeginBoundsChange() {
  // The client rectangle is stored before the bounds change, so that the old one can still be read
  // afterwards.
  mCachedClientRect = GetClientRect(-1);
  mBoundsChanging = true;
}

}  // namespace ZQ
