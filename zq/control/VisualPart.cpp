// VisualPart: building a part from its descriptor, drawing it, and the colour under a point
// for each resize mode.
#include "zq/control/VisualPart.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "zq/system/ColorF.h"

namespace ZQ {

namespace {

int32_t RoundFloatToInt32(float value) {
  if (!(value >= -2147483648.0f)) return INT32_MIN;  // NaN too
  if (value >= 2147483648.0f) return INT32_MAX;
  return int32_t(value < 0 ? -std::floor(-value + 0.5f) : std::floor(value + 0.5f));
}

float FloorSnap(float v) {
  constexpr float kStep = 1.0f / 8388608.0f;  // 2^-23
  return v >= 0 ? std::trunc(v + v * kStep) : std::trunc(v - (v * kStep + 1.0f));
}

// The current state's opacity; 1 outside a paint.
float ContextAlpha(const LRenderer& renderer) {
  const LRenderContextInfo* context = renderer.GetCurrentContext();
  return context == nullptr ? 1.0f : context->GetState().alpha;
}

RCPtr<LBitmap> AsBitmap(const RCPtr<LRefCountedObject>& object) {
  return RCPtr<LBitmap>(dynamic_cast<LBitmap*>(object.Get()));
}

// The image file's bitmap cut at the image's rectangle; null when it cannot be loaded.
RCPtr<LBitmap> LoadImageRef(const LVisualPartDescriptor::ImageRef& image) {
  const RCPtr<LBitmap> file = LBitmap::LoadFromFile(image.fileName);
  if (file.IsNull()) return nullptr;
  if (image.width <= 0 || image.height <= 0) return file;
  return file->GetSubBitmap(RectT<int32_t>{image.x, image.y, image.width, image.height});
}

}  // namespace

PointT<int32_t> RoundSizeF(const PointT<float>& size) {
  return {RoundFloatToInt32(size.x), RoundFloatToInt32(size.y)};
}

PointT<float> FloorSnapF(const PointT<float>& value) {
  return {FloorSnap(value.x), FloorSnap(value.y)};
}

RectT<float> SnapRectF(const RectT<float>& rect) {
  RectT<float> r = rect;
  if (r.width < 0) {
    r.x += r.width;
    r.width = -r.width;
  }
  if (r.height < 0) {
    r.y += r.height;
    r.height = -r.height;
  }
  const float left = FloorSnap(r.x), right = FloorSnap(r.x + r.width);
  const float top = FloorSnap(r.y), bottom = FloorSnap(r.y + r.height);
  return {left, top, right - left, bottom - top};
}

LVisualPart::LVisualPart(const WideString& name, const RCPtr<LBitmap>& bitmap, int32_t resizeMode,
                         const RCPtr<LColorizer>& colorizer, int32_t width, int32_t height,
                         float alphaModifier, const RCPtr<LBitmap>& mask)
    : m_name(name),
      m_bitmap(bitmap),
      m_width(width),
      m_height(height),
      m_resizeMode(resizeMode),
      m_colorizer(colorizer),
      m_alphaModifier(alphaModifier),
      m_mask(mask) {
  if (!m_bitmap.IsNull()) {
    const RectT<int32_t>& r = m_bitmap->GetRect();
    m_width = r.width;
    m_height = r.height;
  }
  const bool preRender =
      !m_colorizer.IsNull() &&
      (!m_bitmap.IsNull() || !m_mask.IsNull() || m_colorizer->GetType() != LColorizer::kSolid);
  if (!preRender) return;
  if (m_width <= 0 || m_height <= 0) {
    // A gradient or mask of no size cannot be rendered: the part is empty.
    m_bitmap = nullptr;
    return;
  }
  try {
    m_bitmap = LBitmap::ApplyColorizer(m_colorizer, m_alphaModifier, m_width, m_height, m_bitmap,
                                       m_mask);
  } catch (const std::exception&) {
    // An image and a mask together, or pixels that cannot be read: nothing to draw.
    m_bitmap = nullptr;
    m_colorizer = nullptr;
  }
}

RCPtr<LVisualPart> LVisualPart::Create(const RCPtr<LVisualPartDescriptor>& descriptor) {
  if (descriptor.IsNull()) return nullptr;
  LVisualPartDescriptor& d = *descriptor;
  if (!d.GetImage().fileName.IsEmpty() && d.GetBitmap().IsNull()) {
    const RCPtr<LBitmap> loaded = LoadImageRef(d.GetImage());
    if (!loaded.IsNull()) d.SetBitmap(RCPtr<LRefCountedObject>(loaded.Get()));
  }
  RCPtr<LBitmap> mask;
  if (!d.GetMask().fileName.IsEmpty()) mask = LoadImageRef(d.GetMask());
  const LVisualPartDescriptor::Size size = d.GetSize();
  RCPtr<LVisualPart> part(new LVisualPart(d.GetName(), AsBitmap(d.GetBitmap()), d.GetResizeType(),
                                          d.GetColorizer(), size.width, size.height,
                                          d.GetAlphaModifier(), mask));
  part->m_descriptor = descriptor;
  return part;
}

RCPtr<LVisualPart> GetVisualPart(const RCPtr<LVisualPartDescriptor>& descriptor) {
  if (descriptor.IsNull()) return nullptr;
  if (auto* kept = dynamic_cast<LVisualPart*>(descriptor->GetVisualPart().Get())) {
    return RCPtr<LVisualPart>(kept);
  }
  RCPtr<LVisualPart> part = LVisualPart::Create(descriptor);
  descriptor->SetVisualPart(RCPtr<LRefCountedObject>(part.Get()));
  part->IncrementInternalCount();
  return part;
}

ZQRESULT LVisualPart::ReleaseInternalReferences() {
  if (GetInternalCount() <= 0) return 1;
  if (!m_descriptor.IsNull() && m_descriptor->GetVisualPart().Get() == this) {
    DecrementInternalCount();
    m_descriptor->SetVisualPart(nullptr);
  }
  return 0;
}

bool LVisualPart::IsEmpty() const {
  if (!m_bitmap.IsNull()) return m_width <= 0 || m_height <= 0;
  // A colour fill fills whatever it is drawn into, whatever its natural size.
  return m_colorizer.IsNull() || m_colorizer->GetType() != LColorizer::kSolid;
}

ZQRESULT LVisualPart::Draw(LRenderer& renderer, const PointT<float>& size) const {
  const PointT<int32_t> s = RoundSizeF(size);
  if (!m_bitmap.IsNull()) {
    if (m_width > 0 && m_height > 0) {
      renderer.DrawBitmap(m_bitmap, RectT<int32_t>{0, 0, s.x, s.y}, m_resizeMode);
    }
    return 0;
  }
  // Without a bitmap only a solid colour draws: a part left empty by an image that did not
  // load, or a gradient that could not be rendered, draws nothing.
  if (m_colorizer.IsNull() || m_colorizer->GetType() != LColorizer::kSolid) return 0;
  ColorF colour = m_colorizer->GetColor();
  colour.alpha = colour.alpha * m_alphaModifier * ContextAlpha(renderer);
  if (!(colour.alpha > 0)) return 0;
  RectT<int32_t> fill{0, 0, s.x, s.y};
  if (m_resizeMode == kCenter) {
    // A natural size of no area has nothing to centre (and hit testing finds nothing there);
    // the margins are halved in 64 bits, as a skin size or a drawn size may be extreme.
    if (m_width <= 0 || m_height <= 0) return 0;
    fill = {int32_t((int64_t(s.x) - m_width) / 2), int32_t((int64_t(s.y) - m_height) / 2),
            m_width, m_height};
  }
  renderer.FillRect(fill, colour, true);
  return 0;
}

uint32_t LVisualPart::GetColorAtPoint(const PointT<int32_t>& p) const {
  if (p.x < 0 || p.x >= m_width || p.y < 0 || p.y >= m_height) return kTransparentColor;
  if (!m_bitmap.IsNull()) return m_bitmap->GetPixel(p).ToARGB();
  if (m_colorizer.IsNull() || m_colorizer->GetType() != LColorizer::kSolid) return kTransparentColor;
  ColorF colour = m_colorizer->GetColor();
  colour.alpha *= m_alphaModifier;
  return colour.ToARGB();
}

uint32_t LVisualPart::SampleBlock(const RectT<float>& block) const {
  const RectT<float> b = SnapRectF(block);
  const int32_t x0 = RoundFloatToInt32(b.x), y0 = RoundFloatToInt32(b.y);
  // At least one pixel, at most the part's own pixels.
  const int32_t columns = std::clamp(RoundFloatToInt32(b.width), 1, std::max(1, m_width));
  const int32_t rows = std::clamp(RoundFloatToInt32(b.height), 1, std::max(1, m_height));
  uint32_t sample = kTransparentColor;
  for (int32_t i = 0; i < columns; ++i) {
    for (int32_t j = 0; j < rows; ++j) {
      sample = GetColorAtPoint(PointT<int32_t>{x0 + i, y0 + j});
      if ((sample >> 24) != 0) return sample;
    }
  }
  return sample;
}

uint32_t LVisualPart::GetColorAtPoint(const PointT<float>& p, const PointT<float>& size) const {
  const float W = size.x, H = size.y;
  const float width = float(m_width), height = float(m_height);
  if (std::fabs(W - width) < 1.1920929e-06f && std::fabs(H - height) < 1.1920929e-06f) {
    return GetColorAtPoint(RoundSizeF(p));
  }
  if (!(p.x >= 0 && p.x < W && p.y >= 0 && p.y < H)) return kTransparentColor;
  // A colour fill covers the whole rectangle in every mode but centre (Draw fills it), so it
  // answers its colour there, whatever its natural size (0 x 0 for most fills).
  if (m_bitmap.IsNull() && m_resizeMode != kCenter && !m_colorizer.IsNull() &&
      m_colorizer->GetType() == LColorizer::kSolid) {
    ColorF colour = m_colorizer->GetColor();
    colour.alpha *= m_alphaModifier;
    return colour.ToARGB();
  }
  // A part of no area has no pixel to answer (and tiling by it would divide by zero).
  if (m_width <= 0 || m_height <= 0) return kTransparentColor;
  PointT<float> source;
  int32_t mode = m_resizeMode;
  if (mode == kFit && height * W == width * H) mode = kStretch;
  switch (mode) {
    case kStretch: {
      const float kx = width / W, ky = height / H;
      if (W >= width && H >= height) {
        source = {std::trunc(kx * p.x), std::trunc(ky * p.y)};
        break;
      }
      const PointT<float> start = FloorSnapF(PointT<float>{kx * p.x, ky * p.y});
      return SampleBlock(RectT<float>{start.x, start.y, std::max(1.0f, kx), std::max(1.0f, ky)});
    }
    case kTile: {
      const int32_t tw = int32_t(width + 0.5f), th = int32_t(height + 0.5f);
      source = {float(int32_t(p.x + 0.5f) % tw), float(int32_t(p.y + 0.5f) % th)};
      break;
    }
    case kCenter: {
      // The part sits at the whole pixel below the half margin, where Draw fills a colour
      // and the renderers put a bitmap; the half itself would round the first column away.
      const PointT<int32_t> drawn = RoundSizeF(size);
      source = {p.x - std::floor((float(drawn.x) - width) * 0.5f),
                p.y - std::floor((float(drawn.y) - height) * 0.5f)};
      break;
    }
    case kFit: {
      const float kx = width / W, ky = height / H;
      float k, offX = 0, offY = 0;
      if (kx <= ky) {
        k = ky;
        offX = (W * ky - width) * 0.5f;
      } else {
        k = kx;
        offY = (H * kx - height) * 0.5f;
      }
      source = {k * p.x - offX, k * p.y - offY};
      if (k > 1) {
        const PointT<float> start = FloorSnapF(source);
        return SampleBlock(RectT<float>{start.x, start.y, std::max(1.0f, k), std::max(1.0f, k)});
      }
      // Floor, not truncation: a point of the letterbox less than one source pixel before
      // the image lies outside it.
      source = {std::floor(source.x), std::floor(source.y)};
      break;
    }
    default:
      // A mode no renderer draws: nothing there to hit.
      return kTransparentColor;
  }
  return GetColorAtPoint(RoundSizeF(source));
}

}  // namespace ZQ
