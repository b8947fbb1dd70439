// FontDescriptor.cpp: font descriptors, their order and text form.
#include "zq/skin/FontDescriptor.h"

#include "zq/render/FloatOrder.h"
#include "zq/render/Font.h"

namespace ZQ {

// Describes a wanted font whose unset parts fall back to defaults. ResolveFont asks for the system
// font, lets Resolve lay this descriptor's family, size and style over the defaults, and fetches
// an LFont for the result. Compare and ToString work on the descriptor as written, before any
// resolving.
RCPtr<LFontDescriptor> LFontDescriptor::Create() {
  return RCPtr<LFontDescriptor>(new LFontDescriptor);
}

RCPtr<LFontDescriptor> LFontDescriptor::Clone() const {
  return RCPtr<LFontDescriptor>(new LFontDescriptor(*this));
}

WideString LFontDescriptor::ToString() const {
  // Twenty digits keep nearby sizes apart in the text: 0.1f prints as 0.10000000149011611938.
  return WideString::Format(u"%s:%d:%.20g:%d:%s:%d:%d", family.GetString(), style, double(size),
                            int32_t(sizeIsRelative), secondName.GetString(), xOverflow, yOverflow);
}

LFontDescriptor::Resolved LFontDescriptor::Resolve(const WideString& systemFamily,
                                                   int32_t systemStyle, const float* scale) const {
  Resolved resolved{systemFamily, 9.0f, systemStyle};
  if (scale != nullptr) resolved.size *= *scale;
  const float base = resolved.size;
  if (!family.IsEmpty()) resolved.family = family;
  // With scale 2 the starting size is 18. Relative 1.5 then gives 27, since base already holds the
  // scale, and absolute 12 gives 24. A size below 1 keeps 18.
  if (size >= 1.0f) {
    if (sizeIsRelative) {
      resolved.size = size * base;
    } else {
      resolved.size = scale != nullptr ? size * *scale : size;
    }
  }
  // Style -1 means none of its own; 0 counts as set and replaces the system style.
  if (style != -1) resolved.style = style;
  return resolved;
}

int LFontDescriptor::Compare(const LFontDescriptor& other) const {
  if (int c = family.GetView().compare(other.family.GetView())) return c < 0 ? -1 : 1;
  if (int c = CompareValues(style, other.style)) return c;
  if (int c = CompareFloat(size, other.size)) return c;
  // The sizes are equal here. At size 0 the relative flag is ignored, so descriptors that differ
  // only in it compare equal.
  if (size != 0.0f) {
    if (int c = CompareValues(sizeIsRelative, other.sizeIsRelative)) return c;
  }
  if (int c = secondName.GetView().compare(other.secondName.GetView())) return c < 0 ? -1 : 1;
  if (int c = CompareValues(xOverflow, other.xOverflow)) return c;
  return CompareValues(yOverflow, other.yOverflow);
}

}  // namespace ZQ

namespace ZQ {

RCPtr<LFont> LFontDescriptor::ResolveFont(const float* scale) const {
  WideString systemFamily;
  float systemSize = 0.0f;
  int32_t systemStyle = 0;
  GetSystemFont(systemFamily, systemSize, systemStyle);
  const Resolved resolved = Resolve(systemFamily, systemStyle, scale);
  return LFont::FindOrCreate(resolved.family, resolved.size, resolved.style);
}

}  // namespace ZQ
