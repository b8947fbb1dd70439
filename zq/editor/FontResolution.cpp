// FontResolution.cpp: override fonts and the fonts inherited along a control's ancestors.
#include "zq/editor/FontResolution.h"

#include <cmath>

#include "zq/render/Font.h"
#include "zq/skin/DescriptorQueries.h"

namespace ZQ {

RCPtr<LFontDescriptor> ApplyFontOverride(const LFontDescriptor& over, const LFontDescriptor& base) {
  RCPtr<LFontDescriptor> result = base.Clone();
  if (!over.family.IsEmpty()) result->family = over.family;
  if (over.style != -1) result->style = over.style;
  // A size from a skin file is outside input: one that is negative or not finite, or a factor
  // whose product is not a positive finite size, leaves the base's size (a font of size -12
  // or of infinite size reached the look pages' previews as it was).
  if (over.size != 0.0f && std::isfinite(over.size) && over.size > 0.0f) {
    const float size = over.sizeIsRelative ? over.size * result->size : over.size;
    if (std::isfinite(size) && size > 0.0f) result->size = size;
  }
  if (over.xOverflow != -1) result->xOverflow = over.xOverflow;
  if (over.yOverflow != -1) result->yOverflow = over.yOverflow;
  return result;
}

RCPtr<LFontDescriptor> GetControlFontDescriptor(const LControl& control) {
  RCPtr<LFontDescriptor> result = LFontDescriptor::Create();
  if (const RCPtr<LFont>& font = control.GetFont(); !font.IsNull()) {
    result->family = font->GetFamily();
    result->size = font->GetSize();
    result->style = font->GetStyle();
  }
  return result;
}

RCPtr<LFontDescriptor> MakeFontDescriptor(const LDefaultFont& font) {
  RCPtr<LFontDescriptor> result = LFontDescriptor::Create();
  result->family = font.family;
  result->size = font.size;
  result->style = font.style;
  return result;
}

bool ResolveAncestorFonts(const LApplicationDescriptor& app, const LDefaultFont& defaultFont,
                          const WideStringArray& names, RCPtr<LFontDescriptor>& inherited,
                          RCPtr<LFontDescriptor>& base) {
  if (names.GetCount() == 0) return false;
  RCPtr<LAppSkin> skin;
  const std::vector<RCPtr<LAppSkin>>& skins = app.GetSkins();
  for (size_t i = skins.size(); i-- > 0;) {
    if (!skins[i].IsNull() &&
        skins[i]->GetName().GetFullName().GetView() == names.GetAt(0).GetView()) {
      skin = skins[i];
      break;
    }
  }
  if (skin.IsNull()) return false;
  RCPtr<LFontDescriptor> running = MakeFontDescriptor(defaultFont);
  if (!skin->GetDefaultFont().IsNull()) {
    running = ApplyFontOverride(*skin->GetDefaultFont(), *running);
  }
  base = running->Clone();
  DescriptorList ancestors;
  if (names.GetCount() >= 2) ResolveDescriptorPath(app, names, ancestors);
  for (const RCPtr<LControlDescriptor>& ancestor : ancestors) {
    if (!ancestor->GetFontDescriptor().IsNull()) {
      running = ApplyFontOverride(*ancestor->GetFontDescriptor(), *running);
    }
  }
  inherited = running;
  return true;
}

}  // namespace ZQ
