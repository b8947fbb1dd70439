// Scale, zoom and fonts of controls.
#include "zq/control/Control.h"

namespace ZQ {

// A control without a descriptor or layout descriptor counts as scalable. With withAncestors, one
// unscalable control on the way up is enough to answer false.
bool LControl::IsScaled(bool withAncestors) const {
  for (const LControl* c = this; c != nullptr; c = c->mParentRCPtr.Get()) {
    const RCPtr<LControlDescriptor>& descriptor = c->mControlDescriptorRCPtr;
    const bool scalable = descriptor.IsNull() || descriptor->GetLayoutDescriptor().IsNull() ||
                          descriptor->GetLayoutDescriptor()->scalable;
    if (!scalable) return false;
    if (!withAncestors) break;
  }
  return true;
}

// Multiplies the window's scale by the zoom of this control and of its ancestors: window 1.5, own
// zoom 2 and parent zoom 1.5 give 4.5. Without a window, or with scaling off anywhere up the
// chain, the factor is 1.
double LControl::GetScaleFactor() const {
  if (!IsScaled(true)) return 1.0;
  const RCPtr<LControlRootWindow>& window = GetRootWindow();
  if (window.IsNull()) return 1.0;
  float factor = SaneScale(window->GetScaleFactor()) * mZoomFactor;
  for (const LControl* a = mParentRCPtr.Get(); a != nullptr; a = a->mParentRCPtr.Get()) {
    factor *= a->mZoomFactor;
  }
  return double(factor);
}

// A zoom outside the limits leaves mZoomFactor as it is. The font is resized by the ratio of new
// to old factor: size 12, scale 1 to 1.5 and zoom 1 to 2 give 12 * 3 / 1 = 36.
ZQRESULT LControl::SetScale(float oldScale, float newScale, float zoom) {
  const ControlRCPtr keep(this);
  const float oldZoom = mZoomFactor;
  if (zoom >= kMinZoomFactor && zoom <= kMaxZoomFactor) mZoomFactor = zoom;
  const float newFactor = mZoomFactor * SaneScale(newScale);
  const float oldFactor = oldZoom * SaneScale(oldScale);
  if (!mFontRCPtr.IsNull()) {
    // Assigned directly and not through SetFont, which would clear the inherited flags and make
    // the children derive their fonts a second time.
    mFontRCPtr = LFont::FindOrCreate(mFontRCPtr->GetFamily(),
                                     mFontRCPtr->GetSize() * newFactor / oldFactor,
                                     mFontRCPtr->GetStyle());
    for (size_t i = mLooks.size(); i-- > 0;) {
      if (!mLooks[i].IsNull()) mLooks[i]->SetFont(mFontRCPtr);
    }
  }
  RequestLayout();
  mLayoutBatch = true;
  const std::vector<ControlRCPtr> children = mChildren.GetChildren();
  // The children receive this control's combined factors as their scales, so a zoom set here
  // reaches the whole subtree.
  for (const ControlRCPtr& child : children) child->OnDPIChanged(oldFactor, newFactor);
  mLayoutBatch = false;
  RequestLayout();
  return 0;
}

ZQRESULT LControl::OnDPIChanged(float oldScale, float newScale) {
  // The zoom of 0 means no change, provided kMinZoomFactor is above 0.
  return SetScale(oldScale, newScale, 0.0f);
}

ZQRESULT LControl::SetZoomFactor(float zoom) {
  // Written as a negated range test so that a NaN is refused too.
  if (!(zoom >= kMinZoomFactor && zoom <= kMaxZoomFactor)) return E_INVALIDARG;
  const RCPtr<LControlRootWindow>& window = GetRootWindow();
  const float scale = window.IsNull() ? 1.0f : SaneScale(window->GetScaleFactor());
  SetScale(scale, scale, zoom);
  return 0;
}

namespace {
float RootScale(const LControl& control) {
  const RCPtr<LControlRootWindow>& window = control.GetRootWindow();
  return window.IsNull() ? 1.0f : SaneScale(window->GetScaleFactor());
}
}  // namespace

// Derives the inherited parts of the font again after the parent's font changed. An empty family,
// size 0 and style -1 tell ApplyFont to inherit that part.
ZQRESULT LControl::UpdateFont() {
  if (mFontFamilyInherited || mFontSizeInherited || mFontStyleInherited) {
    WideString family;
    if (!mFontFamilyInherited && !mFontRCPtr.IsNull()) family = mFontRCPtr->GetFamily();
    const int32_t style = mFontStyleInherited || mFontRCPtr.IsNull() ? -1 : mFontRCPtr->GetStyle();
    float size = 0.0f;
    bool relative = false;
    if (mFontSizeInherited && mFontSizeRelative) {
      size = mFontSizeFactor;
      relative = true;
    } else if (!mFontSizeInherited && !mFontRCPtr.IsNull()) {
      // Takes out the scale and zoom that ApplyFont multiplies in again for a control in a window:
      // 18 at scale 1.5 and zoom 1 is passed as 12 and comes back as 18.
      size = mFontRCPtr->GetSize() / (RootScale(*this) * mZoomFactor);
    }
    const bool relativeState = mFontSizeRelative;
    const ZQRESULT result = ApplyFont(family, size, style, relative);
    mFontSizeRelative = relativeState;
    // Result 1 means the font stayed the same, so SetFont did not visit the children and the loop
    // below must. After a change they are already updated.
    if (result != 1) return 0;
  }
  const std::vector<ControlRCPtr> children = mChildren.GetChildren();
  for (const ControlRCPtr& child : children) child->UpdateFont();
  return 0;
}

// An absolute size is scaled, a derived one is taken from the base font as it stands: 12 at window
// scale 1.5 and zoom 2 becomes 36, while a relative 1.5 on a base of 16 becomes 24.
ZQRESULT LControl::ApplyFont(const WideString& family, float size, int32_t style,
                             bool sizeIsRelative) {
  RCPtr<LFont> base;
  if (mFontFromParent && !mParentRCPtr.IsNull()) base = mParentRCPtr->mFontRCPtr;
  if (base.IsNull()) {
    LControlApplication* app = GetControlApplication();
    const LDefaultFont font =
        app != nullptr ? app->GetDefaultFont()
                       : LDefaultFont{WideString(kSystemFontFamily), kSystemFontSize, 0};
    base = LFont::FindOrCreate(font.family, font.size, font.style);
  }
  if (base.IsNull()) return E_FAIL;
  const bool familyInherited = family.IsEmpty();
  const bool sizeDerived = size <= 0.0f || sizeIsRelative;
  const float factor = sizeIsRelative && size > 0.0f ? size : 1.0f;
  const bool styleInherited = style == -1;
  const WideString& useFamily = familyInherited ? base->GetFamily() : family;
  float useSize = sizeDerived ? factor * base->GetSize() : size;
  const int32_t useStyle = styleInherited ? base->GetStyle() : style;
  if (!sizeDerived && !GetRootWindow().IsNull()) {
    useSize *= float(SaneScale(GetRootWindow()->GetScaleFactor())) * mZoomFactor;
  }
  RCPtr<LFont> font = mFontRCPtr;
  if (font.IsNull() || font->GetSize() != useSize || !(font->GetFamily() == useFamily) ||
      font->GetStyle() != useStyle) {
    font = LFont::FindOrCreate(useFamily, useSize, useStyle);
  }
  const ZQRESULT result = SetFont(font);
  // Recorded after SetFont because that clears the inherited flags when it changes the font.
  // Result 1 counts as well: the same font may now be inherited where it was explicit before.
  if (result == 0 || result == 1) {
    mFontFamilyInherited = familyInherited;
    mFontSizeInherited = sizeDerived;
    mFontStyleInherited = styleInherited;
    mFontSizeRelative = sizeIsRelative;
    mFontSizeFactor = factor;
  }
  return result;
}

// Fonts are compared by family, size and style, so an equal font in another object also answers 1
// and leaves the inherited flags alone.
ZQRESULT LControl::SetFont(const RCPtr<LFont>& font) {
  if (font.IsNull()) return E_INVALIDARG;
  if (!mFontRCPtr.IsNull() &&
      (mFontRCPtr.Get() == font.Get() ||
       (mFontRCPtr->GetFamily() == font->GetFamily() && mFontRCPtr->GetSize() == font->GetSize() &&
        mFontRCPtr->GetStyle() == font->GetStyle()))) {
    return 1;
  }
  const ControlRCPtr keep(this);
  mFontRCPtr = font;
  mFontFamilyInherited = mFontSizeInherited = mFontStyleInherited = false;
  for (size_t i = mLooks.size(); i-- > 0;) {
    if (!mLooks[i].IsNull()) mLooks[i]->SetFont(font);
  }
  OnFontChanged();
  mLayoutBatch = true;
  const std::vector<ControlRCPtr> children = mChildren.GetChildren();
  // The children read mFontRCPtr of this control in ApplyFont, so it has to be set before this
  // loop.
  for (const ControlRCPtr& child : children) child->UpdateFont();
  mLayoutBatch = false;
  RequestLayout();
  return 0;
}

}  // namespace ZQ
