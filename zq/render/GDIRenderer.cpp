// GDIRenderer.cpp: the 2D renderer on cairo.
#include "zq/render/GDIRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "zq/base/Exception.h"
#include "zq/render/Font.h"
#include "zq/render/FontScan.h"

namespace ZQ {
namespace {

// Draws the 2D renderer's text, shapes and bitmaps with cairo into the front surface of the
// current context. RenderStart selects the context and readies its surfaces, the drawing calls go
// through Graphics, which brings the canvas to the context's origin and clip, and RenderFinish
// presents the result. Translate and SetClipRect only mark the canvas state as stale. Fonts, paths
// and prepared bitmaps are cached across paints, with the clock deciding when bitmaps are purged.
// Measuring uses the same font entries and text conversion as drawing but needs no open context.
const ui::SteadyClock& MachineClock() {
  static const ui::SteadyClock clock;
  return clock;
}

// Appends one code point in one to four bytes: U+20AC becomes E2 82 AC. Surrogates are not checked
// here; ToLayoutText has joined or replaced them before.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xF0 | (code >> 18));
    out += char(0x80 | ((code >> 12) & 0x3F));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

// Marks that combine with the character before them (the combining diacritical blocks):
// a caret never stands between a character and its marks.
bool IsCombiningMark(uint32_t code) {
  return (code >= 0x0300 && code < 0x0370) || (code >= 0x1AB0 && code < 0x1B00) ||
         (code >= 0x1DC0 && code < 0x1E00) || (code >= 0x20D0 && code < 0x2100) ||
         (code >= 0xFE20 && code < 0xFE30);
}

// UTF-16 text as the UTF-8 that cairo lays out (one glyph per code point), with each UTF-16
// offset's place among the code points. An offset inside a character (between the halves of
// a surrogate pair, or before a combining mark) has `before`, the code point where that
// character starts, and `started`, the one after its last mark, so a range cut there still
// takes the whole character. An unpaired surrogate becomes U+FFFD.
struct LayoutText {
  std::string utf8;
  std::vector<uint32_t> before;
  std::vector<uint32_t> started;
};

// One pass encodes the text and marks the character boundaries, then a forward pass fills `before`
// and a backward pass fills `started`. For e, U+0301, x the boundaries are offsets 0, 2 and 3, so
// `before` is 0 0 2 3 and `started` is 0 2 2 3; a range ending at offset 1 thus still takes the
// accent.
LayoutText ToLayoutText(std::u16string_view text) {
  LayoutText layout;
  const size_t n = text.size();
  layout.utf8.reserve(n);
  // The code point index at each offset, and whether a character boundary lies there.
  std::vector<uint32_t> index(n + 1);
  std::vector<bool> boundary(n + 1, false);
  uint32_t codePoints = 0;
  for (size_t i = 0; i < n;) {
    const char16_t unit = text[i];
    index[i] = codePoints;
    uint32_t code = unit;
    size_t units = 1;
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < n && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      code = 0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
      // The offset between the halves shares the pair's code point and keeps its false boundary.
      index[i + 1] = codePoints;
      units = 2;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      code = 0xFFFD;
    }
    // Offset 0 is a boundary even when the text begins with a mark, which then has no character to
    // join.
    boundary[i] = i == 0 || !IsCombiningMark(code);
    AppendUtf8(layout.utf8, code);
    i += units;
    ++codePoints;
  }
  // The end of the text is an offset too: a range up to the last unit looks it up, hence n + 1
  // entries.
  index[n] = codePoints;
  boundary[n] = true;
  layout.before.resize(n + 1);
  layout.started.resize(n + 1);
  uint32_t start = 0;
  for (size_t i = 0; i <= n; ++i) {
    if (boundary[i]) start = index[i];
    layout.before[i] = start;
  }
  uint32_t end = codePoints;
  for (size_t i = n + 1; i-- > 0;) {
    if (boundary[i]) end = index[i];
    layout.started[i] = end;
  }
  return layout;
}

std::string PathToUtf8(const WideString& path) {
  return ToLayoutText(path.GetView()).utf8;
}

uint32_t ArgbOf(const ColorF& color) {
  return color.ToARGB();
}

// A line of odd whole width along a whole coordinate covers one pixel row or column when
// its geometry moves by half a pixel (pixel centres are at whole coordinates here, at
// halves in cairo).
double StrokeShift(double lineWidth) {
  // Widths 1 and 3 give 0.5, width 2 gives 0. A width of 1.5 rounds to 2 and gives 0 as well.
  const double rounded = std::round(lineWidth);
  return std::fmod(rounded, 2.0) == 1.0 ? 0.5 : 0.0;
}

// Rounds half away from zero to a 32-bit integer, clamping beyond its range.
int32_t RoundToInt32(double value) {
  const double rounded = std::round(value);
  // Written as a negated comparison so that NaN, for which every comparison is false, also lands
  // here and becomes 0.
  if (!(rounded > double(std::numeric_limits<int32_t>::min()))) {
    return std::isnan(rounded) ? 0 : std::numeric_limits<int32_t>::min();
  }
  if (rounded >= double(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return int32_t(rounded);
}

// Up to 2^23 a float holds each whole number exactly, so PrepareBitmap can turn these values back
// into integers without loss.
float ClampCoordinate(int32_t value) {
  return std::clamp(float(value), -8388608.0f, 8388608.0f);
}

}  // namespace

// Size and resize type belong to the handle, so one bitmap drawn at two sizes has two handles. A
// null bitmap gives a null native image.
LGDIRenderer::BitmapHandle LGDIRenderer::HandleOfBitmap(const CashableBitmapDescriptor& key) {
  return BitmapHandle{key.bitmap.Get(), key.bitmap ? key.bitmap->GetNativeBitmap() : nullptr,
                      key.width, key.height, key.resizeType};
}

uint32_t LGDIRenderer::BucketOfBitmap(const BitmapHandle& handle) {
  // The low four address bits say little because of alignment, so they are dropped: 0x12340 falls
  // into bucket 0x34 of 0 to 255.
  return uint32_t(reinterpret_cast<uintptr_t>(handle.image) >> 4) & 0xFF;
}

// A polyline is known by its address alone. Changed points do not change the handle, which is why
// DrawPath passes the `changed` flag along.
const PolylineT<float>* LGDIRenderer::HandleOfPath(const PolylineT<float>* const& key) {
  return key;
}

uint32_t LGDIRenderer::BucketOfPath(const PolylineT<float>* const& handle) {
  return uint32_t(reinterpret_cast<uintptr_t>(handle) >> 4) & 0xFF;
}

// A null clock selects the machine's, which lives as long as the process. A clock passed in must
// outlive the renderer, which reads it after each paint.
LGDIRenderer::LGDIRenderer(const ui::Clock* clock)
    : m_clock(clock ? clock : &MachineClock()), m_lastPurgeMs(m_clock->NowMs()) {}

LGDIRenderer::~LGDIRenderer() = default;

// Faces are shared by file path and face index, so sizes of one family use one open face. A failed
// opening is not stored here, though GetFontEntry does keep its entry with the null face.
std::shared_ptr<ui::Font> LGDIRenderer::OpenFace(const LFont& font) {
  if (LFontFileInfo::GetFontFileList().GetCount() == 0) LFontFileInfo::ScanFontFolder();
  if (LFontFileInfo::GetFontFileList().GetCount() == 0) return nullptr;
  const int32_t id = LFontFileInfo::GetFileID(font);
  const std::string path = PathToUtf8(LFontFileInfo::GetFilePath(id));
  if (path.empty()) return nullptr;
  const auto key = std::make_pair(path, LFontFileInfo::GetFaceIndex(id));
  auto found = m_faces.find(key);
  if (found != m_faces.end()) return found->second;
  std::string error;
  std::shared_ptr<ui::Font> face = ui::Font::Open(key.first, key.second, error);
  if (face) m_faces.emplace(key, face);
  return face;
}

// The entries are kept sorted by size, style, unit and family and found by binary search. Each is
// allocated on its own, so a returned reference stays good when later insertions move the list's
// pointers.
const LGDIFontEntry& LGDIRenderer::GetFontEntry(const LFont& font, int32_t unit, float scale) {
  const float size = scale * font.GetSize();
  const int32_t style = font.GetStyle();
  const std::u16string_view family = font.GetFamily().GetView();
  auto less = [](const std::unique_ptr<LGDIFontEntry>& entry, float keySize, int32_t keyStyle,
                 int32_t keyUnit, std::u16string_view keyFamily) {
    if (entry->size != keySize) return entry->size < keySize;
    if (entry->style != keyStyle) return entry->style < keyStyle;
    if (entry->unit != keyUnit) return entry->unit < keyUnit;
    return entry->family.GetView() < keyFamily;
  };
  // This is the first entry not below the key: either the match itself or the place where the new
  // entry keeps the order.
  auto position = std::partition_point(
      m_fontCache.begin(), m_fontCache.end(),
      [&](const std::unique_ptr<LGDIFontEntry>& e) { return less(e, size, style, unit, family); });
  if (position != m_fontCache.end() && (*position)->size == size && (*position)->style == style &&
      (*position)->unit == unit && (*position)->family.GetView() == family) {
    return **position;
  }

  auto entry = std::make_unique<LGDIFontEntry>();
  entry->family = font.GetFamily();
  entry->size = size;
  entry->style = style;
  entry->unit = unit;
  entry->face = OpenFace(font);
  if (entry->face) {
    const ui::FontMetrics& design = entry->face->Metrics();
    const int lineSpacing = design.ascent + design.descent + design.lineGap;
    // Clamping before the cast keeps a value from wrapping: -5 becomes 0 and 70000 becomes 65535.
    const auto narrow = [](int value) { return uint16_t(std::clamp(value, 0, 0xFFFF)); };
    const FontCellMetrics metrics =
        ComputeFontCellMetrics(narrow(design.unitsPerEm), narrow(design.ascent),
                               narrow(design.descent), narrow(lineSpacing), size);
    entry->lineHeight = metrics.lineHeight;
    entry->ascent = metrics.ascent;
    entry->descent = metrics.descent;
    // Points become pixels at 96 per inch, 12 to 16; a size in pixels is taken as it is.
    entry->pixelsPerEm = unit == kFontUnitPixel ? double(size) : double(size) * 96.0 / 72.0;
    if (design.unitsPerEm > 0) {
      entry->cellAscentPx = design.ascent * entry->pixelsPerEm / design.unitsPerEm;
      entry->lineSpacingPx = lineSpacing * entry->pixelsPerEm / design.unitsPerEm;
    }
  }
  return **m_fontCache.insert(position, std::move(entry));
}

ZQRESULT LGDIRenderer::GetFontMetrics(const LFont& font, int32_t* height, int32_t* ascent,
                                      int32_t* descent) {
  const LGDIFontEntry& entry = GetFontEntry(font, kFontUnitPixel, 1.0f);
  // On failure the three outputs are left as the caller set them.
  if (!entry.face) return E_FAIL;
  *height = entry.lineHeight;
  *ascent = entry.ascent;
  *descent = entry.descent;
  return S_OK;
}

// The conversion and caret positions of one text, filled by the first MeasureRange that needs them
// and reused for further ranges. Text and font are held by reference and must outlive it.
struct LGDIRenderer::MeasuredText {
  MeasuredText(const WideString& t, const LFont& f) : text(t), font(f) {}
  const WideString& text;
  const LFont& font;
  bool ready = false;
  const LGDIFontEntry* entry = nullptr;
  LayoutText layout;
  std::vector<double> positions;
};

// An empty range past the start is measured as the text before it, and only the right edge is
// returned: in a text of 5 units, first 5 and count 0 measures units 0 to 5 and gives a box of
// width 0 at their end. A first beyond the text acts the same way.
RectT<float> LGDIRenderer::MeasureRange(MeasuredText& measured, uint32_t first, uint32_t count) {
  const uint32_t n = uint32_t(measured.text.GetLength());
  if (n == 0) return {};
  uint32_t start = std::min(first, n);
  // Comparing the count with what remains, rather than adding it to first, keeps a huge count from
  // overflowing.
  uint32_t length = first < n ? std::min(n - start, count) : 0;
  const bool caret = length == 0 && start != 0;
  if (caret) {
    length = start;
    start = 0;
  }
  if (length == 0) return {};  // an empty range at the start has no bounds
  if (!measured.ready) {
    // Set before the face is tested, so a font without a face is not looked up again for each
    // range.
    measured.ready = true;
    measured.entry = &GetFontEntry(measured.font, kFontUnitPoint, 1.0f);
    if (measured.entry->face) {
      measured.layout = ToLayoutText(measured.text.GetView());
      measured.positions = m_measuring.CaretPositions(
          *measured.entry->face, measured.entry->pixelsPerEm, measured.layout.utf8);
    }
  }
  const LGDIFontEntry& entry = *measured.entry;
  if (!entry.face) return {};
  const std::vector<double>& positions = measured.positions;
  const auto at = [&](uint32_t codePoint) {
    // A code point beyond the list takes the last caret position.
    return positions[std::min<size_t>(codePoint, positions.size() - 1)];
  };
  // The two tables widen a range that cuts a character: its left edge goes back to the character's
  // start, its right edge past the last mark.
  const double left = at(measured.layout.before[start]);
  const double right = at(measured.layout.started[start + length]);
  // Scales the layout's 96 per inch to the screen's resolution: 1 at 96, 0.5 at 192.
  const float k = 96.0f / float(m_screenResolution);
  const float x = k * float(left);
  const float width = k * float(right - left);
  const float height = k * float(entry.lineSpacingPx);
  return caret ? RectT<float>{x + width, 0, 0, height} : RectT<float>{x, 0, width, height};
}

RectT<float>& LGDIRenderer::MeasureText(RectT<float>& out, const WideString& text,
                                        const LFont& font, uint32_t first, uint32_t count) {
  MeasuredText measured(text, font);
  out = MeasureRange(measured, first, count);
  return out;
}

// Each run ends where the next starts, the last at the end of the text: starts 0, 3, 7 in 10 units
// give the ranges 0 to 3, 3 to 7 and 7 to 10, and the result 3. Two equal starts make an empty
// run, which has a caret's box or, at offset 0, an empty one.
ZQRESULT LGDIRenderer::MeasureTextRuns(const WideString& text, const LFont& font,
                                       const std::vector<uint32_t>& runStarts,
                                       std::vector<RectT<float>>& out) {
  out.clear();
  if (runStarts.empty()) return E_INVALIDARG;
  const uint32_t length = uint32_t(text.GetLength());
  MeasuredText measured(text, font);
  for (size_t i = 0; i < runStarts.size(); ++i) {
    const uint32_t start = runStarts[i];
    const uint32_t end = i + 1 < runStarts.size() ? runStarts[i + 1] : length;
    // The starts must not descend or pass the end. On failure `out` keeps the runs measured so
    // far.
    if (end < start || end > length) return E_FAIL;
    out.push_back(MeasureRange(measured, start, end - start));
  }
  return ZQRESULT(out.size());
}

ZQRESULT LGDIRenderer::InitRenderContextInfo(const RectT<int32_t>& viewport, WindowHandle window,
                                             bool offScreen, RCPtr<LRenderContextInfo>& context) {
  context = RCPtr<LRenderContextInfo>(new LGDIRenderContextInfo(viewport, window, offScreen));
  return context ? S_OK : E_FAIL;
}

// The base class makes the context current first, since the cast below asks for the current one.
// With a context of another kind m_context is null and the call still returns S_OK.
ZQRESULT LGDIRenderer::RenderStart(const RCPtr<LRenderContextInfo>& context) {
  LRenderer::RenderStart(context);
  m_context = dynamic_cast<LGDIRenderContextInfo*>(GetCurrentContext());
  if (!m_context) return S_OK;
  m_context->PrepareSurfaces();
  m_textScale = 96.0f / float(kScreenResolution);
  // Set on each start, after PrepareSurfaces, because a resize brings a new canvas without this
  // setting.
  m_context->GetGraphics().SetAntialias(false);
  // The device takes the context's origin and clip before the first drawing.
  m_deviceStateValid = false;
  return S_OK;
}

ZQRESULT LGDIRenderer::RenderFinish(const RCPtr<LRenderContextInfo>& context) {
  // Presenting comes before the base class closes the context, while its update region and surface
  // are still at hand.
  if (m_context) m_context->Present();
  m_context = nullptr;
  m_deviceStateValid = false;
  LRenderer::RenderFinish(context);
  // Contexts nest: when an outer one is still open, drawing goes on there.
  if (GetOpenContextCount() > 0) {
    m_context = dynamic_cast<LGDIRenderContextInfo*>(GetCurrentContext());
  }
  if (m_clock->NowMs() - m_lastPurgeMs > kPurgeIntervalMs) Purge();
  return S_OK;
}

// Drops from the bitmap cache alone; paths, fonts and faces stay. The time is taken anew, so the
// next purge waits a full interval.
void LGDIRenderer::Purge() {
  m_bitmapCache.Purge();
  m_lastPurgeMs = m_clock->NowMs();
  ++m_statistics.purges;
}

void LGDIRenderer::DrawText(const WideString& text, const LFont& font,
                            const PointT<int32_t>& position, const ColorF& color) {
  if (!m_context) return;
  const LGDIFontEntry& entry = GetFontEntry(font, kFontUnitPoint, m_textScale);
  if (!entry.face) return;
  // The text ends at its first NUL, as a terminated string does.
  std::u16string_view view = text.GetView();
  // Without a NUL, find gives npos and substr keeps the whole text.
  view = view.substr(0, view.find(u'\0'));
  const LayoutText layout = ToLayoutText(view);
  // The line box's top is one pixel above the position.
  const double top = double(position.y) - 1.0;
  // Cairo wants the baseline: position 20 with a cell ascent of 14.5 gives 19 + 14.5 = 33.5.
  Graphics().DrawText(*entry.face, entry.pixelsPerEm, layout.utf8, position.x,
                      top + entry.cellAscentPx, ArgbOf(color));
}

void LGDIRenderer::DrawRect(const RectT<int32_t>& rect, const ColorF& color, float lineWidth) {
  if (!m_context) return;
  // A one-pixel outline at x = 10 is stroked at 10.5 and so fills column 10 without spilling into
  // column 9.
  const double shift = StrokeShift(lineWidth);
  Graphics().StrokeRect(ui::RectF(rect.x + shift, rect.y + shift, rect.width, rect.height),
                        ArgbOf(color), lineWidth);
}

// With blend the colour is drawn over what is there, under the current origin and clip. Without it
// the pixels are replaced, alpha included, and the rectangle counts from the surface's corner,
// because transform and clip are reset.
void LGDIRenderer::FillRect(const RectT<int32_t>& rect, const ColorF& color, bool blend) {
  if (!m_context) return;
  ui::Canvas& graphics = Graphics();
  if (blend) {
    graphics.FillRect(ui::RectF(rect.x, rect.y, rect.width, rect.height), ArgbOf(color));
    return;
  }
  if (rect.width <= 0 || rect.height <= 0) return;
  graphics.Save();
  graphics.ResetTransform();
  graphics.ResetClip();
  graphics.ClipRect(ui::RectF(rect.x, rect.y, rect.width, rect.height));
  graphics.Clear(ArgbOf(color));
  // Brings back the origin and clip that Graphics set, so the remembered device state still
  // matches the canvas.
  graphics.Restore();
}

void LGDIRenderer::DrawFilledRect(const RectT<int32_t>& rect, const ColorF& fill,
                                  const ColorF& outline, float lineWidth) {
  LRenderer::DrawFilledRect(rect, fill, outline, lineWidth);
}

void LGDIRenderer::FillColorRectList(ColorRectListT<float>& list, const PointT<double>& offset,
                                     bool /*useCache*/) {
  if (!m_context) return;
  Translate(offset);
  // A rectangle without a colour, or a colour without a rectangle, is ignored.
  const size_t count = std::min(list.rects.size(), list.colors.size());
  // Goes from last to first, so where rectangles overlap the earlier one in the list lies on top.
  for (size_t i = count; i-- > 0;) {
    const RectT<float>& r = list.rects[i];
    // Position and size are rounded separately: at scale 1.5, x = 3 becomes 4.5 and then 5, and a
    // width of 3 also becomes 5.
    const RectT<int32_t> rect{
        RoundToInt32(double(list.scaleX * r.x)), RoundToInt32(double(list.scaleY * r.y)),
        RoundToInt32(double(list.scaleX * r.width)), RoundToInt32(double(list.scaleY * r.height))};
    FillRect(rect, ColorF(list.colors[i]), true);
  }
  Translate(PointT<double>{-offset.x, -offset.y});
}

void LGDIRenderer::DrawLine(const PointT<float>& start, const PointT<float>& end,
                            const ColorF& color, float lineWidth) {
  if (!m_context) return;
  const double shift = StrokeShift(lineWidth);
  Graphics().DrawLine(start.x + shift, start.y + shift, end.x + shift, end.y + shift, ArgbOf(color),
                      lineWidth);
}

// This and the next three calls differ only in the PathKind, which decides how the points are
// joined and whether the path is stroked or filled.
void LGDIRenderer::DrawLineSegments(PolylineT<float>& points, const ColorF& color,
                                    const PointT<float>& offset, const PointT<float>& scale,
                                    bool useCache) {
  DrawPath(PathKind::Segments, points, color, offset, scale, useCache);
}

void LGDIRenderer::DrawPolyline(PolylineT<float>& points, const ColorF& color,
                                const PointT<float>& offset, const PointT<float>& scale,
                                bool useCache) {
  DrawPath(PathKind::Polyline, points, color, offset, scale, useCache);
}

void LGDIRenderer::DrawPolygon(PolylineT<float>& points, const ColorF& color,
                               const PointT<float>& offset, const PointT<float>& scale,
                               bool useCache) {
  DrawPath(PathKind::Polygon, points, color, offset, scale, useCache);
}

void LGDIRenderer::FillPolygon(PolylineT<float>& points, const ColorF& color,
                               const PointT<float>& offset, const PointT<float>& scale,
                               bool useCache) {
  DrawPath(PathKind::Filled, points, color, offset, scale, useCache);
}

// The cached path holds the points as given, without offset, scale or colour, so moving or
// recolouring a polyline does not rebuild it. Only an empty slot does, after which the path is
// placed, drawn and, without useCache, released.
void LGDIRenderer::DrawPath(PathKind kind, PolylineT<float>& points, const ColorF& color,
                            const PointT<float>& offset, const PointT<float>& scale,
                            bool useCache) {
  if (!m_context) return;
  const PolylineT<float>* key = &points;
  RCPtr<LGraphicsPath>& slot = m_pathCache.Acquire(key, points.changed);
  // Cleared only after Acquire has been told of the change; the next draw can then use the path
  // built below.
  points.changed = false;
  if (!slot) {
    RCPtr<LGraphicsPath> built(new LGraphicsPath());
    ui::Path& path = built->path;
    const std::vector<PointT<float>>& p = points.points;
    switch (kind) {
      case PathKind::Segments:
        // Points are taken in pairs, and an odd last one is left out: 5 points give 2 segments.
        for (size_t i = 0; i + 1 < p.size(); i += 2) {
          path.MoveTo(p[i].x, p[i].y).LineTo(p[i + 1].x, p[i + 1].y);
        }
        break;
      case PathKind::Polyline:
      case PathKind::Polygon:
      case PathKind::Filled:
        for (size_t i = 0; i < p.size(); ++i) {
          if (i == 0) {
            path.MoveTo(p[i].x, p[i].y);
          } else {
            path.LineTo(p[i].x, p[i].y);
          }
        }
        // Closing joins the last point to the first; a path without points has nothing to close.
        if (kind != PathKind::Polyline && !p.empty()) path.Close();
        break;
    }
    slot = built;
    ++m_statistics.pathsBuilt;
  }
  // The slot belongs to the key only until the next Acquire: hold the path.
  const RCPtr<LGraphicsPath> cached = slot;

  Translate(PointT<double>{double(offset.x), double(offset.y)});
  constexpr float kScaleTolerance = 1.1920929e-6f;
  const bool scaled =
      std::fabs(scale.x - 1.0f) >= kScaleTolerance || std::fabs(scale.y - 1.0f) >= kScaleTolerance;
  // The points are scaled in a copy instead of scaling the canvas, so the line width stays the
  // same and the cached path keeps its own coordinates.
  ui::Path copy;
  if (scaled) {
    for (const ui::Path::Step& step : cached->path.Steps()) {
      switch (step.op) {
        case ui::Path::Op::Move:
          copy.MoveTo(step.x * scale.x, step.y * scale.y);
          break;
        case ui::Path::Op::Line:
          copy.LineTo(step.x * scale.x, step.y * scale.y);
          break;
        case ui::Path::Op::Close:
          copy.Close();
          break;
      }
    }
  }
  const ui::Path& drawn = scaled ? copy : cached->path;
  // Must follow the Translate above: only here does the new origin reach the canvas.
  ui::Canvas& graphics = Graphics();
  if (kind == PathKind::Filled) {
    graphics.FillPath(drawn, ArgbOf(color), ui::FillRule::EvenOdd);
  } else {
    const double shift = StrokeShift(points.lineWidth);
    graphics.Save();
    // The half-pixel shift is kept between Save and Restore, so it does not move later drawing.
    graphics.Translate(shift, shift);
    graphics.StrokePath(drawn, ArgbOf(color), points.lineWidth);
    graphics.Restore();
  }
  Translate(PointT<double>{-double(offset.x), -double(offset.y)});
  // Released only after drawing; `cached` has kept the path alive until here.
  if (!useCache) m_pathCache.Release(key);
}

// Makes the copy that DrawBitmap caches: a surface of the destination size with the bitmap laid
// into it as the resize type says. Parts the bitmap does not cover stay as the new surface has
// them.
std::unique_ptr<ui::Surface> LGDIRenderer::PrepareBitmap(const LBitmap& bitmap, int32_t width,
                                                         int32_t height, int32_t resizeType) {
  auto prepared = std::make_unique<ui::Surface>(width, height);
  ui::Canvas canvas(*prepared);
  canvas.SetAntialias(false);

  const RectT<int32_t>& rect = bitmap.GetRect();
  const float sX = ClampCoordinate(rect.x);
  const float sY = ClampCoordinate(rect.y);
  const float sW = ClampCoordinate(rect.width);
  const float sH = ClampCoordinate(rect.height);
  const float dW = float(width);
  const float dH = float(height);

  // The source pixels, premultiplied once for all the copies drawn from them.
  ui::PixelBuffer pixels;
  // Without an image, with an empty rectangle or when the lock fails, the buffer stays empty and
  // `drawable` turns the drawing below off.
  if (const NativeImage* image = bitmap.GetNativeBitmap(); image && sW > 0 && sH > 0) {
    LockRecord lock;
    const RectT<int32_t> area{int32_t(sX), int32_t(sY), int32_t(sW), int32_t(sH)};
    if (image->Lock(area, kLockRead, &lock)) {
      pixels = ui::PixelBuffer(lock.width, lock.height);
      for (int32_t y = 0; y < lock.height; ++y) {
        // The stride is in bytes and may be more than the row's pixels take, so rows are copied
        // one by one.
        const auto* row = reinterpret_cast<const uint32_t*>(lock.scan0 + size_t(y) * lock.stride);
        std::copy(row, row + lock.width, pixels.Row(y));
      }
    }
  }
  const bool drawable = !pixels.Empty();
  const ui::Image source(pixels);
  const ui::Rect all{0, 0, pixels.Width(), pixels.Height()};
  const auto draw = [&](double x, double y, double w, double h) {
    if (drawable) canvas.DrawImage(source, all, ui::RectF(x, y, w, h), ui::ImageFilter::Nearest);
  };

  // At equal size all resize types give the same picture, so the type is not looked at, not even
  // an unknown one.
  if (sW == dW && sH == dH) {
    draw(0, 0, dW, dH);
    return prepared;
  }
  switch (resizeType) {
    case kResizeStretch:
      draw(0, 0, dW, dH);
      break;
    case kResizeTile:
      if (sW <= 0 || sH <= 0) break;
      // Below three times the bitmap in both directions the tiles are drawn singly: 100 by 80 into
      // 250 by 200 takes 3 columns and 3 rows, 9 tiles, the outer ones cut by the surface. At 300
      // wide the ratio is 3 and one tiled fill does it.
      if (dW / sW < 3 && dH / sH < 3) {
        for (float x = 0; x < dW; x += sW) {
          for (float y = 0; y < dH; y += sH) {
            draw(x, y, sW, sH);
            ++m_statistics.tilesDrawn;
          }
        }
      } else {
        if (drawable)
          canvas.FillWithTiles(source, all, ui::RectF(0, 0, std::trunc(dW), std::trunc(dH)));
        ++m_statistics.textureFills;
      }
      break;
    case kResizeCenter:
      // A bitmap larger than the destination gets a negative start and loses the same on both
      // sides: 100 into 60 starts at -20.
      draw((dW - sW) * 0.5f, (dH - sH) * 0.5f, sW, sH);
      break;
    case kResizeFit:
      if (sW <= 0 || sH <= 0) break;
      // The smaller ratio sets the scale so that the whole bitmap fits. 200 by 100 into 100 by 100
      // has ratios 0.5 and 1, so it is drawn 100 by 50 at y = 25.
      if (dH / sH > dW / sW) {
        const float h = sH * (dW / sW);
        draw(0, (dH - h) * 0.5f, dW, h);
      } else {
        const float w = sW * (dH / sH);
        draw((dW - w) * 0.5f, 0, w, dH);
      }
      break;
    default:
      ThrowInvalidArgument(Here("ZQ::LGDIRenderer::DrawBitmap"),
                           "Invalid ResizeType passed to DrawBitmap.");
  }
  return prepared;
}

void LGDIRenderer::DrawBitmap(const RCPtr<LBitmap>& bitmap, const RectT<int32_t>& destination,
                              int32_t resizeType) {
  // Drawing a bitmap outside a paint throws, whereas the text and shape calls return quietly.
  if (!m_context) ThrowRuntimeError(Here("ZQ::LGDIRenderer::DrawBitmap"));
  // The product is taken in 64 bits because two large 32-bit sides would overflow it. A size over
  // the limit draws nothing.
  if (!bitmap || destination.width <= 0 || destination.height <= 0 ||
      int64_t(destination.width) * destination.height > LBitmap::kMaxPixels) {
    return;
  }
  // Each way of laying the bitmap into the size is a copy of its own; at the bitmap's own size
  // every way draws it 1:1, so they share one.
  const RectT<int32_t>& source = bitmap->GetRect();
  const bool ownSize = source.width == destination.width && source.height == destination.height;
  const CashableBitmapDescriptor key{bitmap, destination.width, destination.height,
                                     ownSize ? kResizeStretch : resizeType};
  RCPtr<LCachedBitmap>& slot = m_bitmapCache.Acquire(key, false);
  // The slot is filled only once the copy is complete; if PrepareBitmap throws, it stays empty and
  // the next draw tries again.
  if (!slot) {
    std::unique_ptr<ui::Surface> prepared =
        PrepareBitmap(*bitmap, destination.width, destination.height, resizeType);
    ++m_statistics.bitmapsPrepared;
    slot = RCPtr<LCachedBitmap>(new LCachedBitmap(bitmap, std::move(prepared)));
  }
  const ui::Surface& prepared = slot->GetPrepared();
  Graphics().DrawSurface(prepared, ui::Rect{0, 0, prepared.Width(), prepared.Height()},
                         destination.x, destination.y);
}

// The source rectangle counts in the other context's front surface, while the destination follows
// the current context's origin and clip. A context that is not off-screen is refused before the
// current one is checked.
ZQRESULT LGDIRenderer::DrawRenderContext(const RCPtr<LRenderContextInfo>& context,
                                         const PointT<int32_t>& destination,
                                         const RectT<int32_t>& source) {
  auto* from = dynamic_cast<LGDIRenderContextInfo*>(context.Get());
  if (from == nullptr || !from->IsOffScreen()) return E_INVALIDARG;
  if (!m_context) return E_FAIL;
  Graphics().DrawSurface(from->GetBitmap(),
                         ui::Rect{source.x, source.y, source.width, source.height}, destination.x,
                         destination.y);
  return S_OK;
}

// Shifts an off-screen image within its context: the surfaces swap, the new front is cleared, and
// the old image is drawn into it at the destination. With (-10, 0) it moves 10 pixels left and the
// last 10 columns stay blank. Two surfaces mean the overlap cannot overwrite pixels still to be
// read.
ZQRESULT LGDIRenderer::CopyRenderContext(const RCPtr<LRenderContextInfo>& context,
                                         const PointT<int32_t>& destination) {
  auto* target = dynamic_cast<LGDIRenderContextInfo*>(context.Get());
  if (target == nullptr || !target->IsOffScreen()) return E_INVALIDARG;
  target->SwapSurfaces();
  // After the swap the context draws with another canvas, which must take origin and clip anew.
  m_deviceStateValid = false;
  ui::Canvas& graphics = target->GetGraphics();
  graphics.Save();
  // Without the resets an origin or clip left on this canvas would move the copy or spare part of
  // the old picture from clearing.
  graphics.ResetTransform();
  graphics.ResetClip();
  graphics.Clear();
  ui::Surface& old = target->GetBackSurface().GetBitmap();
  graphics.DrawSurface(old, ui::Rect{0, 0, old.Width(), old.Height()}, destination.x,
                       destination.y);
  graphics.Restore();
  return S_OK;
}

void LGDIRenderer::SetClipRect(const RectT<double>& clip) {
  LRenderer::SetClipRect(clip);
  m_deviceStateValid = false;
}

// The canvas is not touched until the next drawing, so a move and its undoing with nothing drawn
// between them cost no canvas work.
void LGDIRenderer::Translate(const PointT<double>& offset) {
  LRenderer::Translate(offset);
  m_deviceStateValid = false;
}

// Every drawing must fetch the canvas here, since this is where a changed origin or clip is
// applied. It reads m_context without a test, so callers check that first.
ui::Canvas& LGDIRenderer::Graphics() {
  ui::Canvas& graphics = m_context->GetGraphics();
  const RenderState& state = m_context->GetState();
  // The canvas is compared too, because the remembered origin and clip say nothing about another
  // surface's canvas.
  if (m_deviceStateValid && m_deviceCanvas == &graphics && m_deviceOrigin == state.origin &&
      m_deviceClip == state.clip) {
    return graphics;
  }
  // On the device the clip sits at clip + origin; it is cut to the surface first, since the
  // default clip's huge numbers are beyond cairo's fixed-point coordinates.
  const ui::Surface& surface = m_context->GetBitmap();
  // The limits lie one pixel outside the surface. A clip at 10 of width 100 with origin 20 runs
  // from 30 to 130; on a surface 800 wide, one from 900 to 1000 gets the right edge 801.
  const double left = std::max(state.clip.x + state.origin.x, -1.0);
  const double top = std::max(state.clip.y + state.origin.y, -1.0);
  const double right =
      std::min(state.clip.x + state.clip.width + state.origin.x, double(surface.Width()) + 1);
  const double bottom =
      std::min(state.clip.y + state.clip.height + state.origin.y, double(surface.Height()) + 1);
  graphics.ResetTransform();
  graphics.ResetClip();
  // An edge pair that crossed, as 900 and 801, becomes width 0 and nothing is drawn. The clip is
  // set before the translation because its coordinates already contain the origin.
  graphics.ClipRect(ui::RectF(left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)));
  graphics.Translate(state.origin.x, state.origin.y);
  m_deviceCanvas = &graphics;
  m_deviceOrigin = state.origin;
  m_deviceClip = state.clip;
  m_deviceStateValid = true;
  return graphics;
}

}  // namespace ZQ
