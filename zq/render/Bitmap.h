// Bitmap.h: ZQ::LBitmap, the one image type of the panel, with the pixel access the
// renderers use (LBitmapData) and the platform image it draws from (NativeImage).
//
// A root bitmap owns a platform image: decoded from a PNG (LoadFromFile) or laid over the
// bitmap's own pixel memory (generated and writeable bitmaps, no copy). A sub-bitmap shows a
// rectangle of a root's image and has none of its own; sources are one level deep.
//
// Images loaded by path are decoded once per process and shared through the image cache,
// which holds each as an internal reference of the bitmap: when the last outside reference
// goes, the bitmap leaves the cache and dies, and the next load decodes again. A failed load
// is not cached. The cache key of a resource path ("::NAME") is the path upper-cased; a file
// is keyed by its canonical path, letter case kept, as the file system tells files apart.
//
// Pixels are 32-bit straight-alpha 0xAARRGGBB. Bitmaps and the cache belong to the
// user-interface thread; nothing here is locked.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/PixelBuffer.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/StringT.h"
#include "zq/render/Colorizer.h"
#include "zq/render/PixelBuffer.h"
#include "zq/render/RenderTypes.h"
#include "zq/system/ColorF.h"
#include "zq/system/Rect.h"

namespace ZQ {

class LBitmap;

// The pixel format of every lock: 32 bits per pixel, straight alpha (the platform's
// 32bppARGB code).
inline constexpr int32_t kPixelFormat32bppARGB = 0x26200A;
// Lock modes.
inline constexpr int32_t kLockRead = 1;
inline constexpr int32_t kLockWrite = 2;

// The record of a lock on a platform image's pixels.
struct LockRecord {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;  // bytes
  int32_t pixelFormat = 0;
  uint8_t* scan0 = nullptr;  // the first pixel of the locked rectangle
  uintptr_t reserved = 0;
};

// A platform image: width x height pixels, rows `stride` bytes apart, either owned (a decoded
// image) or laid over memory that its bitmap owns.
class NativeImage {
 public:
  static std::unique_ptr<NativeImage> Adopt(ui::PixelBuffer pixels);
  static std::unique_ptr<NativeImage> Over(int32_t width, int32_t height, int32_t stride,
                                           uint8_t* scan0);

  int32_t GetWidth() const { return m_width; }
  int32_t GetHeight() const { return m_height; }
  int32_t GetStride() const { return m_stride; }
  // Locks `rect` in 32-bit ARGB; false when the rectangle is empty or not inside the image.
  bool Lock(const RectT<int32_t>& rect, int32_t mode, LockRecord* record) const;
  // The pixel at (x, y); false outside the image.
  bool GetPixel(int32_t x, int32_t y, uint32_t* argb) const;

 private:
  NativeImage() = default;

  ui::PixelBuffer m_owned;  // a decoded image's pixels
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_stride = 0;
  uint8_t* m_scan0 = nullptr;
};

// Pixel access to a bitmap. Owning form (Create): its own pixel buffer. Locked form (the
// constructor): its bitmap's pixels stay locked while it lives; a failed lock leaves the lock
// record empty and every address null.
class LBitmapData : public IPixelBuffer<uint32_t>, public virtual LRefCountedObject {
 public:
  // Owning form over a new LPixelBuffer<uint32_t>(width, height, stride) without initial
  // pixels.
  static RCPtr<LBitmapData> Create(int32_t width, int32_t height, int32_t stride);
  // Locked form over `bitmap`'s rectangle in its platform image. `pixelBuffer` must be empty:
  // a buffer throws the domain error of ZQ::LBitmapData::LBitmapData.
  LBitmapData(const RCPtr<LBitmap>& bitmap, int32_t lockMode,
              const RCPtr<LPixelBuffer<uint32_t>>& pixelBuffer);
  ~LBitmapData() override;

  int32_t GetWidth() const override;
  int32_t GetHeight() const override;
  int32_t GetStride() const override;
  const uint32_t* GetPixelAddress(int32_t x, int32_t y) const override;
  uint32_t* GetPixelAddress(int32_t x, int32_t y) override;

  bool IsLocked() const { return m_locked; }
  const LockRecord& GetLockRecord() const { return m_lock; }
  LPixelBuffer<uint32_t>* GetPixelBuffer() const { return m_pixels.Get(); }

 private:
  explicit LBitmapData(const RCPtr<LPixelBuffer<uint32_t>>& pixels);
  uint32_t* Address(int32_t x, int32_t y) const;

  RCPtr<LBitmap> m_bitmap;
  LockRecord m_lock;
  bool m_locked = false;
  RCPtr<LPixelBuffer<uint32_t>> m_pixels;
};

class LBitmap : public virtual LRefCountedObject {
 public:
  // The largest image file LoadFromFile reads (64 MiB): a larger file fails to load, as an
  // unreadable one does, before any of it is read.
  static constexpr size_t kMaxImageFileSize = size_t(64) << 20;
  // The most pixels a bitmap made here may have (2^26, 256 MiB of pixels): the bound of the
  // PNG decoder, so a generated bitmap is never larger than a decodable image.
  static constexpr int64_t kMaxPixels = int64_t(1) << 26;

  // The shared bitmap of the image at `path` ("::" names a resource of type "GDIPLUS"), or
  // null when it cannot be read or decoded, or is a file larger than kMaxImageFileSize
  // (nothing is cached then: the next call tries again).
  static RCPtr<LBitmap> LoadFromFile(const WideString& path);
  // A new root bitmap of that size, every pixel the colour (ToARGB). Throws the runtime error
  // of ZQ::LBitmap::CreateFilledBitmap when width or height is not positive, or when the size
  // has more than kMaxPixels pixels (before anything is allocated).
  static RCPtr<LBitmap> CreateFilledBitmap(int32_t width, int32_t height, const ColorF& color);
  // A new root bitmap filled with `start` (through the anonymous solid colorizer of `start`,
  // which the bitmap then holds) and painted over with a linear gradient from `start` at p1 to
  // `end` at p2, repeating beyond the two points. A radial gradient is drawn as the solid fill
  // of `start`. A width or height that is not positive throws the runtime error of
  // ZQ::LBitmap::CreateColorizedBitmap (the start fill's), a size too large that of
  // CreateFilledBitmap.
  static RCPtr<LBitmap> CreateGradientFilledBitmap(int32_t width, int32_t height,
                                                   const ColorF& start, const ColorF& end,
                                                   const PointT<int32_t>& p1,
                                                   const PointT<int32_t>& p2, bool radial);
  // A new root bitmap of that size filled by the colorizer, with `alpha` scaling its colours'
  // alpha, holding the colorizer. A solid colorizer, or one whose colour and end colour are
  // the same bits, fills with its colour (CreateFilledBitmap); a gradient is made by
  // CreateGradientFilledBitmap between the colorizer's points taken as fractions of the size
  // (truncated toward zero). Throws the runtime error of ZQ::LBitmap::CreateColorizedBitmap
  // when width or height is not positive or there is no colorizer.
  static RCPtr<LBitmap> CreateColorizedBitmap(const RCPtr<LColorizer>& colorizer, float alpha,
                                              int32_t width, int32_t height);
  // A coloured copy of `image`, or of `mask` when there is no image, holding the colorizer;
  // the given bitmap is not changed. Neither: CreateColorizedBitmap of the size (the size
  // serves only then). A solid colorizer tints the colour channels of every pixel towards its
  // colour by m = alpha x colour alpha and keeps the alpha channel; a gradient is painted
  // over the copy (source-over), transparent pixels included. Checks in order: the image's
  // GetWriteable; both image and mask given (domain error of ZQ::LBitmap::ApplyColorizer);
  // the mask's GetWriteable; no colorizer (runtime error of ZQ::LBitmap::ApplyColorizer).
  static RCPtr<LBitmap> ApplyColorizer(const RCPtr<LColorizer>& colorizer, float alpha,
                                       int32_t width, int32_t height, const RCPtr<LBitmap>& image,
                                       const RCPtr<LBitmap>& mask);
  // The tint of one colour byte: the integer part of ((v / 255) x (1 - m) + c') x 255 + 0.5
  // in single precision, where c' is m times the colour's channel; held to 0..255 (a NaN
  // gives 0). ApplyColorizer gives every byte this value.
  static uint8_t TintChannel(uint8_t value, float m, float tinted);

  // Images in the image cache (for diagnostics).
  static size_t GetImageCacheCount();

  ~LBitmap() override;

  // A new root bitmap with its own pixel memory holding a copy of this bitmap's pixels (a
  // new copy on every call). Throws the runtime error of ZQ::LBitmap::GetWriteable when the
  // pixels cannot be locked (a bitmap without an image, or a rectangle outside it).
  RCPtr<LBitmap> GetWriteable() const;
  // A new bitmap showing `rect` of this one (relative to this bitmap's rectangle); a
  // rectangle with a width or height of 0 or less shows this bitmap's whole rectangle. It
  // draws from this bitmap's root.
  RCPtr<LBitmap> GetSubBitmap(const RectT<int32_t>& rect) const;
  // The colour of the pixel at `point` + this bitmap's position in its image; transparent
  // black where there is none.
  ColorF GetPixel(const PointT<int32_t>& point) const;
  // Read access to the root's pixels, locked while the result lives.
  RCPtr<LBitmapData> GetBitmapData() const;
  // The name of the root (this bitmap's own when it is a root).
  WideString GetSourceName() const;
  // The root's rectangle.
  RectT<int32_t> GetSourceRect() const;
  // This bitmap's image, or its root's; null when there is none.
  const NativeImage* GetNativeBitmap() const;

  const RectT<int32_t>& GetRect() const { return m_rect; }
  const RCPtr<LBitmap>& GetSource() const { return m_source; }
  const WideString& GetName() const { return m_name; }
  const WideString& GetCacheKey() const { return m_cacheKey; }
  const RCPtr<LBitmapData>& GetPixelData() const { return m_pixelData; }
  // The colorizer that made or last coloured the pixels; null otherwise.
  const RCPtr<LColorizer>& GetColorizer() const { return m_colorizer; }

  // The root name; when that is empty, the name of the bitmap's colorizer, if it has one.
  WideString ToString() const override;
  // Leaves the image cache (the name is cleared, the cache's reference goes) when the cache
  // holds this bitmap; then the base answer: S_OK when no internal reference is left and the
  // count is 1, else E_FAIL.
  ZQRESULT ReleaseInternalReferences() override;

 private:
  LBitmap() = default;
  // A generated root bitmap of that size with its own zeroed pixel memory and an image over
  // it; null for more than kMaxPixels pixels.
  static RCPtr<LBitmap> CreateOwning(int32_t width, int32_t height);
  const LBitmap& Root() const { return m_source ? *m_source : *this; }

  RectT<int32_t> m_rect;                 // the area shown, in the pixels of the root's image
  RCPtr<LBitmap> m_source;               // the root, for a sub-bitmap
  WideString m_name;                     // the path loaded from; empty for generated bitmaps
  WideString m_cacheKey;                 // the key in the image cache
  RCPtr<LBitmapData> m_pixelData;        // own pixels of generated and writeable bitmaps
  RCPtr<LColorizer> m_colorizer;         // the colorizer that made or coloured the pixels
  std::unique_ptr<NativeImage> m_image;  // null for a sub-bitmap
};

}  // namespace ZQ
