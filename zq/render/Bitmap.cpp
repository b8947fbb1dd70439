// Bitmap.cpp: loading through the image cache, sub-bitmaps, writeable copies, generated
// fills and colorizing.
#include "zq/render/Bitmap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "platform/ui/Canvas.h"
#include "platform/ui/Png.h"
#include "zq/base/Exception.h"
#include "zq/system/FileOrResource.h"
#include "zq/system/Path.h"

namespace ZQ {
namespace {

// The process-wide image cache, keyed by code units. Never destroyed, so a bitmap released
// late at exit still finds it.
std::map<std::u16string, RCPtr<LBitmap>>& ImageCache() {
  static auto* cache = new std::map<std::u16string, RCPtr<LBitmap>>;
  return *cache;
}

// The cache key of a path: a resource path upper-cased; a file by its canonical path (".."
// and links resolved), letter case kept. A file whose canonical form cannot be had keys by
// its path as given (its load fails anyway).
WideString CacheKeyOf(const WideString& path) {
  if (IsResourcePath(path)) return path.ToUpper();
  std::string native;
  if (!NativePath(path, &native) || native.empty()) return path;
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(native, error);
  WideString key;
  if (error || !FromNativePath(canonical.native(), &key)) return path;
  return key;
}

uint8_t Channel(float value) {
  const float scaled = std::round(value * 255.0f);
  return uint8_t(std::clamp(scaled, 0.0f, 255.0f));
}

// Straight-alpha source-over of `source` onto `target` (both 0xAARRGGBB).
uint32_t SourceOver(uint32_t source, uint32_t target) {
  const float sa = float(ui::AlphaOf(source)) / 255.0f;
  const float ta = float(ui::AlphaOf(target)) / 255.0f;
  const float oa = sa + ta * (1.0f - sa);
  if (oa <= 0.0f) return 0;
  auto mix = [&](uint32_t s, uint32_t t) {
    return Channel((float(s) / 255.0f * sa + float(t) / 255.0f * ta * (1.0f - sa)) / oa);
  };
  return ui::Argb(Channel(oa), mix(ui::RedOf(source), ui::RedOf(target)),
                  mix(ui::GreenOf(source), ui::GreenOf(target)),
                  mix(ui::BlueOf(source), ui::BlueOf(target)));
}

// The colour at t in [0, 1) between two colours, interpolated with premultiplied alpha so
// that a fading end keeps its colour (a transparent end adds no hue of its own), returned
// straight.
uint32_t Lerp(uint32_t a, uint32_t b, float t) {
  const float aa = float(ui::AlphaOf(a)) / 255.0f;
  const float ba = float(ui::AlphaOf(b)) / 255.0f;
  const float alpha = aa + (ba - aa) * t;
  if (alpha <= 0.0f) return 0;
  auto mix = [&](uint32_t x, uint32_t y) {
    return Channel((float(x) / 255.0f * aa * (1.0f - t) + float(y) / 255.0f * ba * t) / alpha);
  };
  return ui::Argb(Channel(alpha), mix(ui::RedOf(a), ui::RedOf(b)),
                  mix(ui::GreenOf(a), ui::GreenOf(b)), mix(ui::BlueOf(a), ui::BlueOf(b)));
}

// True when the colorizer fills with one colour: a solid one, or a gradient whose colour and
// end colour are the same bits.
bool FillsSolid(const LColorizer& colorizer) {
  if (colorizer.GetType() == LColorizer::kSolid) return true;
  const ColorF& a = colorizer.GetColor();
  const ColorF& b = colorizer.GetEndColor();
  auto same = [](float x, float y) {
    return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y);
  };
  return same(a.red, b.red) && same(a.green, b.green) && same(a.blue, b.blue) &&
         same(a.alpha, b.alpha);
}

// A gradient point's coordinate: `size` times the fraction in single precision, truncated
// toward zero; held to the 32-bit range (a NaN gives 0).
int32_t PointCoordinate(int32_t size, float fraction) {
  const float value = float(size) * fraction;
  if (!(value == value)) return 0;
  if (value <= -2147483648.0f) return INT32_MIN;
  if (value >= 2147483648.0f) return INT32_MAX;
  return int32_t(value);
}

// Paints `over` on `target` (both width x height straight-alpha pixels) with source-over, on
// a canvas: for each tile of at most kPaintTile pixels a side (a canvas surface has at most
// 32767 a side, and a tile keeps the copies small), the two are laid on a transparent surface
// in turn and the result read back.
constexpr int32_t kPaintTile = 1024;

void PaintOver(LPixelBuffer<uint32_t>& target, const LPixelBuffer<uint32_t>& over, int32_t width,
               int32_t height) {
  for (int32_t top = 0; top < height; top += kPaintTile) {
    const int32_t rows = std::min(kPaintTile, height - top);
    for (int32_t left = 0; left < width; left += kPaintTile) {
      const int32_t columns = std::min(kPaintTile, width - left);
      const size_t bytes = size_t(columns) * 4;
      ui::PixelBuffer below(columns, rows);
      ui::PixelBuffer above(columns, rows);
      for (int32_t y = 0; y < rows; ++y) {
        std::memcpy(below.Row(y), target.GetPixelAddress(left, top + y), bytes);
        std::memcpy(above.Row(y), over.GetPixelAddress(left, top + y), bytes);
      }
      ui::Surface surface(columns, rows);
      {
        ui::Canvas canvas(surface);
        canvas.DrawImage(ui::Image(below), 0, 0);
        canvas.DrawImage(ui::Image(above), 0, 0);
      }
      const ui::PixelBuffer result = surface.ToPixels();
      for (int32_t y = 0; y < rows; ++y) {
        std::memcpy(target.GetPixelAddress(left, top + y), result.Row(y), bytes);
      }
    }
  }
}

}  // namespace

// NativeImage.

std::unique_ptr<NativeImage> NativeImage::Adopt(ui::PixelBuffer pixels) {
  std::unique_ptr<NativeImage> image(new NativeImage);
  image->m_owned = std::move(pixels);
  image->m_width = image->m_owned.Width();
  image->m_height = image->m_owned.Height();
  image->m_stride = image->m_owned.StrideBytes();
  image->m_scan0 = reinterpret_cast<uint8_t*>(image->m_owned.Data());
  return image;
}

std::unique_ptr<NativeImage> NativeImage::Over(int32_t width, int32_t height, int32_t stride,
                                               uint8_t* scan0) {
  std::unique_ptr<NativeImage> image(new NativeImage);
  image->m_width = width;
  image->m_height = height;
  image->m_stride = stride;
  image->m_scan0 = scan0;
  return image;
}

bool NativeImage::Lock(const RectT<int32_t>& rect, int32_t /*mode*/, LockRecord* record) const {
  if (m_scan0 == nullptr || rect.width <= 0 || rect.height <= 0 || rect.x < 0 || rect.y < 0 ||
      int64_t(rect.x) + rect.width > m_width || int64_t(rect.y) + rect.height > m_height) {
    return false;
  }
  record->width = rect.width;
  record->height = rect.height;
  record->stride = m_stride;
  record->pixelFormat = kPixelFormat32bppARGB;
  record->scan0 = m_scan0 + int64_t(rect.y) * m_stride + int64_t(rect.x) * 4;
  record->reserved = 0;
  return true;
}

bool NativeImage::GetPixel(int32_t x, int32_t y, uint32_t* argb) const {
  if (m_scan0 == nullptr || x < 0 || y < 0 || x >= m_width || y >= m_height) return false;
  *argb = *reinterpret_cast<const uint32_t*>(m_scan0 + int64_t(y) * m_stride + int64_t(x) * 4);
  return true;
}

// LBitmapData.

RCPtr<LBitmapData> LBitmapData::Create(int32_t width, int32_t height, int32_t stride) {
  return RCPtr<LBitmapData>(new LBitmapData(
      RCPtr<LPixelBuffer<uint32_t>>(new LPixelBuffer<uint32_t>(width, height, stride))));
}

LBitmapData::LBitmapData(const RCPtr<LPixelBuffer<uint32_t>>& pixels) : m_pixels(pixels) {}

LBitmapData::LBitmapData(const RCPtr<LBitmap>& bitmap, int32_t lockMode,
                         const RCPtr<LPixelBuffer<uint32_t>>& pixelBuffer)
    : m_bitmap(bitmap) {
  if (!pixelBuffer.IsNull()) ThrowDomainError(Here("ZQ::LBitmapData::LBitmapData"));
  if (m_bitmap.IsNull()) return;
  const NativeImage* image = m_bitmap->GetNativeBitmap();
  m_locked = image != nullptr && image->Lock(m_bitmap->GetRect(), lockMode, &m_lock);
  if (!m_locked) m_lock = LockRecord{};
}

LBitmapData::~LBitmapData() = default;  // the lock is a view: ending it frees nothing

int32_t LBitmapData::GetWidth() const {
  return m_pixels ? m_pixels->GetWidth() : m_lock.width;
}

int32_t LBitmapData::GetHeight() const {
  return m_pixels ? m_pixels->GetHeight() : m_lock.height;
}

int32_t LBitmapData::GetStride() const {
  return m_pixels ? m_pixels->GetStride() : m_lock.stride;
}

uint32_t* LBitmapData::Address(int32_t x, int32_t y) const {
  if (m_pixels) return m_pixels->GetPixelAddress(x, y);
  // The locked form answers only inside the locked rectangle (and nothing after a failed
  // lock), so no caller computes an address off the image.
  if (!m_locked || x < 0 || y < 0 || x >= m_lock.width || y >= m_lock.height) return nullptr;
  return reinterpret_cast<uint32_t*>(m_lock.scan0 + int64_t(y) * m_lock.stride + int64_t(x) * 4);
}

const uint32_t* LBitmapData::GetPixelAddress(int32_t x, int32_t y) const {
  return Address(x, y);
}

uint32_t* LBitmapData::GetPixelAddress(int32_t x, int32_t y) {
  return Address(x, y);
}

// LBitmap.

LBitmap::~LBitmap() = default;

size_t LBitmap::GetImageCacheCount() {
  return ImageCache().size();
}

RCPtr<LBitmap> LBitmap::LoadFromFile(const WideString& path) {
  const WideString key = CacheKeyOf(path);
  auto& cache = ImageCache();
  const std::u16string cacheKey(key.GetView());
  if (const auto found = cache.find(cacheKey); found != cache.end()) return found->second;

  GlobalMemoryBlock block;
  if (Failed(ReadFileOrResourceToGlobalMemory(path, u"GDIPLUS", block, kMaxImageFileSize))) {
    return nullptr;
  }
  block.Unlock();
  ui::PngImage decoded = ui::DecodePng(block.Data(), block.Size());
  block.Free();
  if (!decoded.Ok() || decoded.pixels.Empty()) return nullptr;

  RCPtr<LBitmap> bitmap(new LBitmap);
  bitmap->m_name = path;
  bitmap->m_cacheKey = key;
  bitmap->m_rect = RectT<int32_t>{0, 0, decoded.pixels.Width(), decoded.pixels.Height()};
  bitmap->m_image = NativeImage::Adopt(std::move(decoded.pixels));
  cache.emplace(cacheKey, bitmap);
  bitmap->IncrementInternalCount();
  return bitmap;
}

ZQRESULT LBitmap::ReleaseInternalReferences() {
  if (!m_name.IsEmpty()) {
    auto& cache = ImageCache();
    const auto found = cache.find(std::u16string(m_cacheKey.GetView()));
    if (found != cache.end() && found->second.Get() == this) {
      m_name.Clear();
      RCPtr<LBitmap> cached = std::move(found->second);
      cache.erase(found);
      cached = nullptr;  // the cache's reference
      DecrementInternalCount();
    }
  }
  return LRefCountedObject::ReleaseInternalReferences();
}

RCPtr<LBitmap> LBitmap::CreateOwning(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || int64_t(width) * height > kMaxPixels) return nullptr;
  RCPtr<LBitmap> bitmap(new LBitmap);
  bitmap->m_rect = RectT<int32_t>{0, 0, width, height};
  bitmap->m_pixelData = LBitmapData::Create(width, height, 0);
  LPixelBuffer<uint32_t>* pixels = bitmap->m_pixelData->GetPixelBuffer();
  if (pixels->GetMemorySize() == 0) return nullptr;  // more pixels than a buffer holds
  bitmap->m_image = NativeImage::Over(width, height, pixels->GetStride(),
                                      reinterpret_cast<uint8_t*>(pixels->GetPixelAddress(0, 0)));
  return bitmap;
}

RCPtr<LBitmap> LBitmap::CreateFilledBitmap(int32_t width, int32_t height, const ColorF& color) {
  if (width <= 0 || height <= 0) ThrowRuntimeError(Here("ZQ::LBitmap::CreateFilledBitmap"));
  RCPtr<LBitmap> bitmap = CreateOwning(width, height);
  if (!bitmap) ThrowRuntimeError(Here("ZQ::LBitmap::CreateFilledBitmap"));
  const uint32_t argb = color.ToARGB();
  LPixelBuffer<uint32_t>* pixels = bitmap->m_pixelData->GetPixelBuffer();
  for (int32_t y = 0; y < height; ++y) std::fill_n(pixels->GetPixelAddress(0, y), width, argb);
  return bitmap;
}

RCPtr<LBitmap> LBitmap::CreateGradientFilledBitmap(int32_t width, int32_t height,
                                                   const ColorF& start, const ColorF& end,
                                                   const PointT<int32_t>& p1,
                                                   const PointT<int32_t>& p2, bool radial) {
  // The start fill is the bitmap of the start colour's anonymous solid colorizer, which
  // refuses the size first.
  RCPtr<LBitmap> bitmap =
      ApplyColorizer(LColorizer::Create(start, LColorizer::kSolid, ColorF(), {}, {}), 1.0f, width,
                     height, nullptr, nullptr);
  // A radial gradient has no drawing here: it keeps the solid fill of its start colour, as
  // the skin reader makes radial colorizers solid, rather than failing in the middle of a
  // paint. Two equal points give no direction: the fill stays too.
  if (radial || p1 == p2) return bitmap;
  const double dx = double(p2.x) - p1.x;
  const double dy = double(p2.y) - p1.y;
  const double lengthSquared = dx * dx + dy * dy;
  const uint32_t from = start.ToARGB();
  const uint32_t to = end.ToARGB();
  LPixelBuffer<uint32_t>* pixels = bitmap->m_pixelData->GetPixelBuffer();
  for (int32_t y = 0; y < height; ++y) {
    uint32_t* row = pixels->GetPixelAddress(0, y);
    for (int32_t x = 0; x < width; ++x) {
      // The pixel centre's position along p1 -> p2, repeated (tiled) beyond the two points.
      double t = ((x + 0.5 - p1.x) * dx + (y + 0.5 - p1.y) * dy) / lengthSquared;
      t -= std::floor(t);
      row[x] = SourceOver(Lerp(from, to, float(t)), row[x]);
    }
  }
  return bitmap;
}

RCPtr<LBitmap> LBitmap::CreateColorizedBitmap(const RCPtr<LColorizer>& colorizer, float alpha,
                                              int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || !colorizer) {
    ThrowRuntimeError(Here("ZQ::LBitmap::CreateColorizedBitmap"));
  }
  const ColorF& colour = colorizer->GetColor();
  const ColorF start(colour.red, colour.green, colour.blue, alpha * colour.alpha);
  RCPtr<LBitmap> bitmap;
  if (FillsSolid(*colorizer)) {
    bitmap = CreateFilledBitmap(width, height, start);
  } else {
    const ColorF& endColour = colorizer->GetEndColor();
    const LColorizer::Point from = colorizer->GetStartPoint();
    const LColorizer::Point to = colorizer->GetEndPoint();
    bitmap = CreateGradientFilledBitmap(
        width, height, start,
        ColorF(endColour.red, endColour.green, endColour.blue, alpha * endColour.alpha),
        PointT<int32_t>{PointCoordinate(width, from.x), PointCoordinate(height, from.y)},
        PointT<int32_t>{PointCoordinate(width, to.x), PointCoordinate(height, to.y)},
        colorizer->GetType() == LColorizer::kRadialGradient);
  }
  bitmap->m_colorizer = colorizer;
  return bitmap;
}

uint8_t LBitmap::TintChannel(uint8_t value, float m, float tinted) {
  const float result = ((float(value) / 255.0f) * (1.0f - m) + tinted) * 255.0f + 0.5f;
  if (!(result > 0.0f)) return 0;  // below 0, or NaN
  if (result >= 255.0f) return 255;
  return uint8_t(result);
}

RCPtr<LBitmap> LBitmap::ApplyColorizer(const RCPtr<LColorizer>& colorizer, float alpha,
                                       int32_t width, int32_t height, const RCPtr<LBitmap>& image,
                                       const RCPtr<LBitmap>& mask) {
  RCPtr<LBitmap> target;
  if (image) {
    target = image->GetWriteable();
    if (mask) ThrowDomainError(Here("ZQ::LBitmap::ApplyColorizer"));
  } else if (mask) {
    target = mask->GetWriteable();
  } else {
    return CreateColorizedBitmap(colorizer, alpha, width, height);
  }
  if (!colorizer) ThrowRuntimeError(Here("ZQ::LBitmap::ApplyColorizer"));
  target->m_colorizer = colorizer;

  if (!FillsSolid(*colorizer)) {
    const RCPtr<LBitmap> fill =
        CreateColorizedBitmap(colorizer, alpha, target->m_rect.width, target->m_rect.height);
    PaintOver(*target->m_pixelData->GetPixelBuffer(), *fill->m_pixelData->GetPixelBuffer(),
              target->m_rect.width, target->m_rect.height);
    return target;
  }

  LockRecord lock;
  if (!target->m_image->Lock(target->m_rect, kLockRead, &lock)) {
    ThrowRuntimeError(Here("ZQ::LBitmap::ApplyColorizer"));
  }
  // Every byte of a channel is tinted alike: the formula is worked out once for each of the
  // 256 values of each colour channel, and the pixels are rewritten through the tables.
  const ColorF& colour = colorizer->GetColor();
  const float m = alpha * colour.alpha;
  std::array<uint8_t, 256> red;
  std::array<uint8_t, 256> green;
  std::array<uint8_t, 256> blue;
  const float tintedRed = m * colour.red;
  const float tintedGreen = m * colour.green;
  const float tintedBlue = m * colour.blue;
  for (int value = 0; value < 256; ++value) {
    red[size_t(value)] = TintChannel(uint8_t(value), m, tintedRed);
    green[size_t(value)] = TintChannel(uint8_t(value), m, tintedGreen);
    blue[size_t(value)] = TintChannel(uint8_t(value), m, tintedBlue);
  }
  for (int32_t y = 0; y < lock.height; ++y) {
    // Bytes blue, green, red, alpha; the alpha byte stays.
    uint8_t* pixel = lock.scan0 + int64_t(y) * lock.stride;
    for (int32_t x = 0; x < lock.width; ++x, pixel += 4) {
      pixel[0] = blue[pixel[0]];
      pixel[1] = green[pixel[1]];
      pixel[2] = red[pixel[2]];
    }
  }
  return target;
}

RCPtr<LBitmap> LBitmap::GetWriteable() const {
  const NativeImage* image = GetNativeBitmap();
  LockRecord lock;
  if (image == nullptr || !image->Lock(m_rect, kLockRead, &lock)) {
    ThrowRuntimeError(Here("ZQ::LBitmap::GetWriteable"));
  }
  RCPtr<LBitmap> copy = CreateOwning(lock.width, lock.height);
  if (!copy) ThrowRuntimeError(Here("ZQ::LBitmap::GetWriteable"));
  LPixelBuffer<uint32_t>* pixels = copy->m_pixelData->GetPixelBuffer();
  for (int32_t y = 0; y < lock.height; ++y) {
    std::memcpy(pixels->GetPixelAddress(0, y), lock.scan0 + int64_t(y) * lock.stride,
                size_t(lock.width) * 4);
  }
  return copy;
}

RCPtr<LBitmap> LBitmap::GetSubBitmap(const RectT<int32_t>& rect) const {
  RCPtr<LBitmap> sub(new LBitmap);
  // A position past the 32-bit range is held at its end, which is off every image as well.
  auto offset = [](int32_t base, int32_t by) {
    return int32_t(std::clamp<int64_t>(int64_t(base) + by, INT32_MIN, INT32_MAX));
  };
  sub->m_rect = rect.width <= 0 || rect.height <= 0
                    ? m_rect
                    : RectT<int32_t>{offset(m_rect.x, rect.x), offset(m_rect.y, rect.y), rect.width,
                                     rect.height};
  sub->m_source = m_source ? m_source : RCPtr<LBitmap>(const_cast<LBitmap*>(this));
  return sub;
}

ColorF LBitmap::GetPixel(const PointT<int32_t>& point) const {
  const NativeImage* image = GetNativeBitmap();
  uint32_t argb = 0;
  // Summed wide and tested before narrowing, so that a position off the 32-bit range cannot
  // wrap round onto the image.
  const int64_t x = int64_t(point.x) + m_rect.x;
  const int64_t y = int64_t(point.y) + m_rect.y;
  if (image == nullptr || x < 0 || y < 0 || x > INT32_MAX || y > INT32_MAX ||
      !image->GetPixel(int32_t(x), int32_t(y), &argb)) {
    return ColorF(0.0f, 0.0f, 0.0f, 0.0f);
  }
  return ColorF(argb);
}

RCPtr<LBitmapData> LBitmap::GetBitmapData() const {
  if (m_source) return m_source->GetBitmapData();
  return RCPtr<LBitmapData>(
      new LBitmapData(RCPtr<LBitmap>(const_cast<LBitmap*>(this)), kLockRead, nullptr));
}

WideString LBitmap::GetSourceName() const {
  return Root().m_name;
}

RectT<int32_t> LBitmap::GetSourceRect() const {
  return Root().m_rect;
}

const NativeImage* LBitmap::GetNativeBitmap() const {
  if (m_image) return m_image.get();
  return m_source ? m_source->m_image.get() : nullptr;
}

WideString LBitmap::ToString() const {
  WideString name = GetSourceName();
  if (name.IsEmpty() && m_colorizer) return m_colorizer->GetName();
  return name;
}

}  // namespace ZQ
