// FontDescriptor.h: ZQ::LFontDescriptor, the font part of a control or look-text description:
// family, style bits, size in points (relative to the base size or not), a second name and
// the two text-overflow modes; each may be "not set".
//
// Order (for ordered maps and the look order): family code unit by code unit, style, size,
// size-is-relative (only when the size is not 0), second name, x overflow, y overflow.
// Equality compares the same fields the same way.
#pragma once

#include <cstdint>

#include "zq/base/RefCountedObject.h"
#include "zq/base/StringT.h"

namespace ZQ {

class LFont;

class LFontDescriptor : public virtual LRefCountedObject {
 public:
  // A descriptor with every field unset: empty family, style -1, size 0, absolute size,
  // empty second name, overflows -1.
  static RCPtr<LFontDescriptor> Create();
  // A new descriptor with every field copied.
  RCPtr<LFontDescriptor> Clone() const;

  // "%s:%d:%.20g:%d:%s:%d:%d" of family, style, size, size-is-relative, second name and the
  // two overflows.
  WideString ToString() const override;

  int Compare(const LFontDescriptor& other) const;
  bool operator==(const LFontDescriptor& other) const { return Compare(other) == 0; }
  bool operator<(const LFontDescriptor& other) const { return Compare(other) < 0; }

  // What a control's font resolves to before the font list is asked for it.
  struct Resolved {
    WideString family;
    float size = 0.0f;
    int32_t style = 0;
  };
  // The resolution rules: start from the system font's family and style; the base size is
  // 9 points, times the root window's scale factor when there is a root window (`scale`
  // not null); a family that is set replaces the system's; a size of at least 1 replaces the
  // base (times the base when relative, else times the scale factor when there is a root
  // window); a style that is set replaces the system's.
  Resolved Resolve(const WideString& systemFamily, int32_t systemStyle, const float* scale) const;
  // The font object of the font list for this descriptor: Resolve over the system font's
  // family and style, then LFont::FindOrCreate. `scale` is the root window's scale factor
  // (null without a root window).
  RCPtr<LFont> ResolveFont(const float* scale) const;

  WideString family;
  int32_t style = -1;
  float size = 0.0f;
  bool sizeIsRelative = false;
  WideString secondName;
  int32_t xOverflow = -1;
  int32_t yOverflow = -1;
};

}  // namespace ZQ
