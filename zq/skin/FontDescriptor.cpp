// FontDescriptor.cpp: font descriptors, their order and text form.
#include "zq/skin/FontDescriptor.h"

#include "zq/render/FloatOrder.h"

namespace ZQ {

RCPtr<LFontDescriptor> LFontDescriptor::Create() {
  return RCPtr<LFontDescriptor>(new LFontDescriptor);
}

RCPtr<LFontDescriptor> LFontDescriptor::Clone() const {
  return RCPtr<LFontDescriptor>(new LFontDescriptor(*this));
}

WideString LFontDescriptor::ToString() const {
  return WideString::Format(u"%s:%d:%.20g:%d:%s:%d:%d", family.GetString(), style, double(size),
                            int32_t(sizeIsRelative), secondName.GetString(), xOverflow, yOverflow);
}

int LFontDescriptor::Compare(const LFontDescriptor& other) const {
  if (int c = family.GetView().compare(other.family.GetView())) return c < 0 ? -1 : 1;
  if (int c = CompareValues(style, other.style)) return c;
  if (int c = CompareFloat(size, other.size)) return c;
  if (size != 0.0f) {
    if (int c = CompareValues(sizeIsRelative, other.sizeIsRelative)) return c;
  }
  if (int c = secondName.GetView().compare(other.secondName.GetView())) return c < 0 ? -1 : 1;
  if (int c = CompareValues(xOverflow, other.xOverflow)) return c;
  return CompareValues(yOverflow, other.yOverflow);
}

}  // namespace ZQ
