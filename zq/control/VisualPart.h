// VisualPart.h: ZQ::LVisualPart, the smallest drawable of a skin: a bitmap or a colour fill
// with a natural size and a resize mode (stretch, tile, centre, fit) that says how it fills
// a larger or smaller rectangle. Looks draw their client part, their docked parts and their
// run-time bitmaps through it, and hit testing asks it for the colour under a point.
//
// A part is built once per visual part descriptor (GetVisualPart) and shared by every look
// that uses that descriptor. Colorizers, gradients and masks are rendered into a bitmap when
// the part is built, so drawing is one DrawBitmap or one FillRect.
//
// An empty part (no bitmap and no colour, as left by an image that failed to load, or a width
// or height of 0) draws nothing and is transparent everywhere: drawing and hit testing never
// fail on what a skin file holds.
//
// The renderers draw colours as given, so a colour fill multiplies its alpha by the current
// state's alpha (the opacity the control drawing accumulates).
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>

#include "zq/base/RefCountedObject.h"
#include "zq/base/StringT.h"
#include "zq/render/Bitmap.h"
#include "zq/render/Colorizer.h"
#include "zq/render/Renderer.h"
#include "zq/skin/VisualPartDescriptor.h"

namespace ZQ {

// The transparent answer of the colour queries.
inline constexpr uint32_t kTransparentColor = 0x00FFFFFF;

// A pair of floats to int32, half away from zero; below -2^31 (and NaN) gives INT32_MIN,
// at or above 2^31 INT32_MAX.
PointT<int32_t> RoundSizeF(const PointT<float>& size);
// Floor with a tolerance: a value less than one float step below an integer counts as it.
PointT<float> FloorSnapF(const PointT<float>& value);
// Turns a negative width or height around, then snaps the edges with FloorSnapF.
RectT<float> SnapRectF(const RectT<float>& rect);

class LVisualPart : public virtual LRefCountedObject {
 public:
  enum ResizeMode : int32_t { kStretch = 0, kTile = 1, kCenter = 2, kFit = 3 };

  // With a bitmap the size becomes the bitmap's. A colorizer with a bitmap, a mask or a
  // gradient is rendered into a bitmap here; only a plain solid colour stays a colour fill.
  LVisualPart(const WideString& name, const RCPtr<LBitmap>& bitmap, int32_t resizeMode,
              const RCPtr<LColorizer>& colorizer, int32_t width, int32_t height,
              float alphaModifier, const RCPtr<LBitmap>& mask);
  // A new part from the descriptor: its image (loaded once and cached in the descriptor),
  // mask, resize mode, colorizer, size and alpha modifier. An image that cannot be loaded
  // leaves the part without bitmap.
  static RCPtr<LVisualPart> Create(const RCPtr<LVisualPartDescriptor>& descriptor);

  // Fills the rectangle (0, 0, size) at the current origin. 0.
  virtual ZQRESULT Draw(LRenderer& renderer, const PointT<float>& size) const;
  // The colour at a point of the part's own pixels, 0xAARRGGBB; kTransparentColor outside.
  uint32_t GetColorAtPoint(const PointT<int32_t>& point) const;
  // The colour at a point of a rectangle of `size` the part is drawn into. A part shrunk by
  // stretch or fit answers the first opaque pixel of the block under the point.
  uint32_t GetColorAtPoint(const PointT<float>& point, const PointT<float>& size) const;
  // Drops the cached reference of the descriptor when only that one is left. 0 when it did,
  // 1 when the part holds no internal reference.
  ZQRESULT ReleaseInternalReferences() override;

  // Neither a bitmap nor a colour, or no area: draws nothing, transparent everywhere.
  bool IsEmpty() const;
  const WideString& GetName() const { return m_name; }
  const RCPtr<LBitmap>& GetBitmap() const { return m_bitmap; }
  int32_t GetWidth() const { return m_width; }
  int32_t GetHeight() const { return m_height; }
  int32_t GetResizeMode() const { return m_resizeMode; }
  const RCPtr<LColorizer>& GetColorizer() const { return m_colorizer; }
  float GetAlphaModifier() const { return m_alphaModifier; }
  const RCPtr<LVisualPartDescriptor>& GetDescriptor() const { return m_descriptor; }

 private:
  friend RCPtr<LVisualPart> GetVisualPart(const RCPtr<LVisualPartDescriptor>& descriptor);
  uint32_t SampleBlock(const RectT<float>& block) const;

  WideString m_name;
  RCPtr<LBitmap> m_bitmap;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_resizeMode = kStretch;
  RCPtr<LColorizer> m_colorizer;
  float m_alphaModifier = 1.0f;
  RCPtr<LBitmap> m_mask;
  RCPtr<LVisualPartDescriptor> m_descriptor;
};

// The descriptor's part, built on first use and cached in the descriptor (the part counts
// that reference as internal, so the part goes when the last look lets it go). Null for a
// null descriptor.
RCPtr<LVisualPart> GetVisualPart(const RCPtr<LVisualPartDescriptor>& descriptor);

}  // namespace ZQ
