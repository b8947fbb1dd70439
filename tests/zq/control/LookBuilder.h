// LookBuilder.h: skin parts for the look and drawing tests, built on the skin model's
// registries: solid colour parts, bitmap parts, docked parts and look entries.
#pragma once

#include <vector>

#include "zq/control/Look.h"
#include "zq/render/Bitmap.h"
#include "zq/render/Colorizer.h"
#include "zq/skin/LookDescriptor.h"
#include "zq/skin/NonClientList.h"
#include "zq/skin/VisualPartDescriptor.h"

namespace ZQ::test {

inline RCPtr<LColorizer> Solid(uint32_t argb) {
  return LColorizer::Create(ColorF(argb), LColorizer::kSolid, ColorF(argb), {}, {});
}

inline RCPtr<LVisualPartDescriptor> ColourPart(uint32_t argb, int32_t width = 0, int32_t height = 0,
                                               int32_t resize = 0, float alphaModifier = 1.0f) {
  return LVisualPartDescriptor::CreateColorizerPart(
      Solid(argb), LVisualPartDescriptor::Size{width, height}, resize, alphaModifier,
      LVisualPartDescriptor::ImageRef{});
}

// A bitmap whose pixel (x, y) is Pattern(x, y); `opaque` picks the pixels with alpha 255
// (the others are transparent).
inline uint32_t Pattern(int32_t x, int32_t y, bool opaque = true) {
  return (opaque ? 0xFF000000u : 0u) | (uint32_t(x & 0xFF) << 16) | (uint32_t(y & 0xFF) << 8) | 0x40;
}
template <class Opaque>
RCPtr<LBitmap> PatternBitmap(int32_t width, int32_t height, Opaque opaque) {
  RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap(width, height, ColorF(0, 0, 0, 0));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      *bitmap->GetPixelData()->GetPixelAddress(x, y) = Pattern(x, y, opaque(x, y));
    }
  }
  return bitmap;
}
inline RCPtr<LBitmap> PatternBitmap(int32_t width, int32_t height) {
  return PatternBitmap(width, height, [](int32_t, int32_t) { return true; });
}

inline RCPtr<LDockedPart> Docked(const RCPtr<LVisualPartDescriptor>& part, int32_t flags,
                                 int32_t left, int32_t top, int32_t right, int32_t bottom,
                                 int32_t width = -1, int32_t height = -1) {
  LDockedPart::Placement p;
  p.offsetFlags = flags;
  p.left = left;
  p.top = top;
  p.right = right;
  p.bottom = bottom;
  p.hasWidth = width >= 0;
  p.width = width < 0 ? 0 : width;
  p.hasHeight = height >= 0;
  p.height = height < 0 ? 0 : height;
  return LDockedPart::Create(part, p);
}

// The client part fills the look (all offsets 0) unless offsets are given.
inline RCPtr<LLookDescriptor> LookEntry(const RCPtr<LDockedPart>& client,
                                        const LNonClientList::DockedParts& nonClient = {},
                                        const RCPtr<LLookTextDescriptor>& text = {}) {
  const RCPtr<LNonClientList> list =
      nonClient.empty() ? RCPtr<LNonClientList>() : LNonClientList::Create(nonClient);
  return LLookDescriptor::Create(LLookDescriptorBase::Create(client, list, text));
}
inline RCPtr<LLookDescriptor> FillLook(uint32_t argb,
                                       const LNonClientList::DockedParts& nonClient = {}) {
  return LookEntry(Docked(ColourPart(argb), 0, 0, 0, 0, 0), nonClient);
}

// A 2-pixel frame of four docked parts around the look.
inline LNonClientList::DockedParts Frame(uint32_t argb, int32_t thickness = 2) {
  const RCPtr<LVisualPartDescriptor> part = ColourPart(argb);
  return {Docked(part, LDockedPart::kLeft | LDockedPart::kTop | LDockedPart::kBottom, 0, 0, 0, 0,
                 thickness, -1),
          Docked(part, LDockedPart::kRight | LDockedPart::kTop | LDockedPart::kBottom, 0, 0, 0, 0,
                 thickness, -1),
          Docked(part, LDockedPart::kLeft | LDockedPart::kTop | LDockedPart::kRight, 0, 0, 0, 0, -1,
                 thickness),
          Docked(part, LDockedPart::kLeft | LDockedPart::kBottom | LDockedPart::kRight, 0, 0, 0, 0,
                 -1, thickness)};
}

}  // namespace ZQ::test
