/*
 * Draws shapes, images and text through cairo into 32-bit ARGB surfaces, with fonts opened by
 * FreeType. A Canvas holds one cairo context on a Surface, and the Surface then gives its pixels
 * back as a PixelBuffer or a PNG file. Cairo's pixels carry premultiplied alpha while PixelBuffer
 * and the colour arguments do not, so conversions happen where pixels enter through Image and
 * leave through ToPixels. Transform, clip, font and fill rule stay in the context from one call to
 * the next until changed or put back by Restore. Fonts share one FreeType library behind a
 * process-wide lock.
 */
#include "platform/ui/Canvas.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

#include "platform/ui/Png.h"

namespace ui {

namespace {

// Cairo reports a failed creation through an error surface, not a null pointer, so the status must
// be tested. Takes ownership: a failed surface is destroyed before the throw, which lets
// constructors call this in their initialisers.
cairo_surface_t* CheckedSurface(cairo_surface_t* surface) {
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    const char* text = cairo_status_to_string(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
    throw std::runtime_error(std::string("ui: cannot create a cairo surface: ") + text);
  }
  return surface;
}

// One FreeType library for the process; faces are opened and closed under its lock, since
// FreeType's library object is not safe for concurrent use.
std::mutex g_freeTypeLock;
FT_Library g_freeType = nullptr;

// Starts the library on first use. Call it with g_freeTypeLock held, as Font::Open does. A failed
// start leaves the pointer null, so the next call tries again.
FT_Library FreeType() {
  if (!g_freeType && FT_Init_FreeType(&g_freeType) != 0) {
    g_freeType = nullptr;
    throw std::runtime_error("ui: FreeType did not start");
  }
  return g_freeType;
}

// Only the address matters: it identifies the entry that ties an FT_Face to its cairo face.
cairo_user_data_key_t g_faceKey;

// cairo calls this when the last reference to the font face goes.
void CloseFace(void* face) {
  // The mutex is not recursive, so no caller may hold it when a cairo call could drop the last
  // reference to a face.
  std::lock_guard<std::mutex> guard(g_freeTypeLock);
  FT_Done_Face(static_cast<FT_Face>(face));
}

}  // namespace

Surface::Surface(int width, int height)
    : m_width(width),
      m_height(height),
      m_surface(CheckedSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height))) {}

// Draws straight into the caller's memory, which is neither copied nor freed here and must outlive
// each use of the surface. A stride that cairo refuses ends in CheckedSurface's exception.
Surface::Surface(int width, int height, void* pixels, int strideBytes)
    : m_width(width),
      m_height(height),
      m_surface(CheckedSurface(cairo_image_surface_create_for_data(
          static_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32, width, height, strideBytes))) {}

Surface::~Surface() {
  cairo_surface_destroy(m_surface);
}

PixelBuffer Surface::ToPixels() const {
  // Pending drawing must reach memory before the pixels are read directly.
  cairo_surface_flush(m_surface);
  PixelBuffer pixels(m_width, m_height);
  const unsigned char* data = cairo_image_surface_get_data(m_surface);
  const int stride = cairo_image_surface_get_stride(m_surface);
  for (int y = 0; y < m_height; ++y) {
    // Rows are copied one at a time because the surface's stride can exceed width * 4 bytes, while
    // a PixelBuffer row is filled with exactly that many.
    std::memcpy(pixels.Row(y), data + size_t(y) * size_t(stride), size_t(m_width) * 4);
    UnpremultiplyPixels(pixels.Row(y), size_t(m_width));
  }
  return pixels;
}

bool Surface::WritePng(const std::string& path, std::string& error) const {
  return WritePngFile(ToPixels(), path, error);
}

// Keeps its own premultiplied copy, so the PixelBuffer may go away afterwards. The cairo surface
// borrows that copy: m_premultiplied must not be resized or reallocated while m_surface exists.
Image::Image(const PixelBuffer& pixels)
    : m_width(pixels.Width()),
      m_height(pixels.Height()),
      m_premultiplied(pixels.Data(), pixels.Data() + size_t(m_width) * size_t(m_height)) {
  PremultiplyPixels(m_premultiplied.data(), m_premultiplied.size());
  // An image without pixels still gets a real 0x0 surface, so Native() and the destructor need no
  // null case.
  if (m_premultiplied.empty()) {
    m_surface = CheckedSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0));
    return;
  }
  m_surface = CheckedSurface(
      cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(m_premultiplied.data()),
                                          CAIRO_FORMAT_ARGB32, m_width, m_height, m_width * 4));
}

// The destructor body runs before members are destroyed, so the surface is released while its
// pixel vector still exists.
Image::~Image() {
  cairo_surface_destroy(m_surface);
}

// A file FreeType cannot open gives null and a message in error; a FreeType start failure or lack
// of memory throws. Metrics are in font units: with unitsPerEm 2048, a descent of 434 is 434 * 16
// / 2048, about 3.4 pixels, at size 16.
std::unique_ptr<Font> Font::Open(const std::string& path, int faceIndex, std::string& error) {
  FT_Face face = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_freeTypeLock);
    const FT_Error status = FT_New_Face(FreeType(), path.c_str(), faceIndex, &face);
    if (status != 0) {
      error = path + ": not a font FreeType can open (error " + std::to_string(status) + ")";
      return nullptr;
    }
  }
  std::unique_ptr<Font> font(new Font());
  font->m_family = face->family_name ? face->family_name : "";
  font->m_style = face->style_name ? face->style_name : "";
  font->m_metrics.unitsPerEm = face->units_per_EM;
  font->m_metrics.ascent = face->ascender;
  // FreeType's descender is normally negative below the baseline; the stored descent is a positive
  // distance.
  font->m_metrics.descent = -face->descender;
  if (const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA)))
    font->m_metrics.lineGap = hhea->Line_Gap;
  // The OS/2 Windows ascent and descent replace the values above when the table exists; FreeType
  // marks a missing one with version 0xFFFF. usWinDescent already counts downwards as positive, so
  // it is not negated. The line gap still comes from hhea.
  if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
      os2 && os2->version != 0xFFFF) {
    font->m_metrics.ascent = os2->usWinAscent;
    font->m_metrics.descent = os2->usWinDescent;
  }
  font->m_face = cairo_ft_font_face_create_for_ft_face(face, 0);
  // Cairo does not own the FT_Face and may keep the font face referenced after the Font is gone.
  // Closing it from the user data's destroy callback ties its life to the last cairo reference
  // instead of to ~Font.
  if (cairo_font_face_set_user_data(font->m_face, &g_faceKey, face, CloseFace) !=
      CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(font->m_face);
    CloseFace(face);
    throw std::bad_alloc();
  }
  return font;
}

Font::~Font() {
  cairo_font_face_destroy(m_face);
}

// Path only records steps; nothing reaches cairo until AddPath replays them, so one Path can be
// drawn repeatedly and under different transforms.
Path& Path::MoveTo(double x, double y) {
  m_steps.push_back({Op::Move, x, y});
  return *this;
}

Path& Path::LineTo(double x, double y) {
  m_steps.push_back({Op::Line, x, y});
  return *this;
}

Path& Path::Close() {
  // The zero coordinates are placeholders that AddPath does not read.
  m_steps.push_back({Op::Close, 0, 0});
  return *this;
}

Canvas::Canvas(Surface& surface) : m_cairo(cairo_create(surface.Native())) {
  if (cairo_status(m_cairo) != CAIRO_STATUS_SUCCESS) {
    // A constructor that throws gets no destructor call, so the context is released here.
    cairo_destroy(m_cairo);
    throw std::runtime_error("ui: cannot draw on the surface");
  }
  // Text is laid out from unhinted outlines with unrounded advances, so the same text has
  // the same width at any position and on any machine with the same fonts.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(m_cairo, options);
  cairo_font_options_destroy(options);
}

Canvas::~Canvas() {
  cairo_destroy(m_cairo);
}

void Canvas::Save() {
  cairo_save(m_cairo);
}
void Canvas::Restore() {
  cairo_restore(m_cairo);
}

// Affects shapes and clip edges only; text smoothing follows the font options set in the
// constructor.
void Canvas::SetAntialias(bool on) {
  cairo_set_antialias(m_cairo, on ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

void Canvas::Translate(double dx, double dy) {
  cairo_translate(m_cairo, dx, dy);
}
// Drops the whole transform, including what was set before an enclosing Save; the matching Restore
// brings it back.
void Canvas::ResetTransform() {
  cairo_identity_matrix(m_cairo);
}

// Intersects with the current clip, so it can only shrink the drawable area; Restore or ResetClip
// widens it again. The new path first discards leftovers, such as the current point DrawText
// leaves behind.
void Canvas::ClipRect(const RectF& rect) {
  cairo_new_path(m_cairo);
  cairo_rectangle(m_cairo, rect.x, rect.y, rect.width, rect.height);
  cairo_clip(m_cairo);
}

// An empty list gives an empty path and therefore clips everything out.
void Canvas::ClipRects(const std::vector<Rect>& rects) {
  cairo_new_path(m_cairo);
  for (const Rect& r : rects) cairo_rectangle(m_cairo, r.x, r.y, r.width, r.height);
  // Winding: overlapping rectangles (all drawn clockwise) stay inside the clip.
  cairo_set_fill_rule(m_cairo, CAIRO_FILL_RULE_WINDING);
  cairo_clip(m_cairo);
}

void Canvas::ResetClip() {
  cairo_reset_clip(m_cairo);
}

// Takes non-premultiplied channels and scales 0..255 to 0..1, so an alpha of 128 becomes about
// 0.502; cairo multiplies the alpha in itself.
void Canvas::SetColour(uint32_t argb) {
  cairo_set_source_rgba(m_cairo, RedOf(argb) / 255.0, GreenOf(argb) / 255.0, BlueOf(argb) / 255.0,
                        AlphaOf(argb) / 255.0);
}

void Canvas::Clear(uint32_t argb) {
  cairo_save(m_cairo);
  // SOURCE replaces the pixels, alpha included, where the default operator would blend: clearing
  // to a transparent colour really erases. The clip still limits it, and Restore brings the
  // blending operator back.
  cairo_set_operator(m_cairo, CAIRO_OPERATOR_SOURCE);
  SetColour(argb);
  cairo_paint(m_cairo);
  cairo_restore(m_cairo);
}

// Sets no fill rule, since either rule fills a single rectangle the same way, whatever FillPath or
// ClipRects left behind.
void Canvas::FillRect(const RectF& rect, uint32_t argb) {
  cairo_new_path(m_cairo);
  cairo_rectangle(m_cairo, rect.x, rect.y, rect.width, rect.height);
  SetColour(argb);
  cairo_fill(m_cairo);
}

// The line is centred on the rectangle's edge. Untransformed, an edge at x = 10 with width 1
// covers 9.5 to 10.5 and blurs over two pixel columns; at 10.5 it covers exactly column 10.
void Canvas::StrokeRect(const RectF& rect, uint32_t argb, double lineWidth) {
  cairo_new_path(m_cairo);
  cairo_rectangle(m_cairo, rect.x, rect.y, rect.width, rect.height);
  SetColour(argb);
  cairo_set_line_width(m_cairo, lineWidth);
  cairo_set_line_join(m_cairo, CAIRO_LINE_JOIN_MITER);
  cairo_stroke(m_cairo);
}

void Canvas::DrawLine(double x0, double y0, double x1, double y1, uint32_t argb, double lineWidth) {
  cairo_new_path(m_cairo);
  cairo_move_to(m_cairo, x0, y0);
  cairo_line_to(m_cairo, x1, y1);
  SetColour(argb);
  cairo_set_line_width(m_cairo, lineWidth);
  // Butt caps end the line exactly at its end points, so a zero-length line draws nothing.
  cairo_set_line_cap(m_cairo, CAIRO_LINE_CAP_BUTT);
  cairo_stroke(m_cairo);
}

// Replaces the context's current path instead of extending it. Points pass through the transform
// in force now. A Line step with no current point acts as a Move in cairo.
void Canvas::AddPath(const Path& path) {
  cairo_new_path(m_cairo);
  for (const Path::Step& step : path.Steps()) {
    switch (step.op) {
      case Path::Op::Move:
        cairo_move_to(m_cairo, step.x, step.y);
        break;
      case Path::Op::Line:
        cairo_line_to(m_cairo, step.x, step.y);
        break;
      case Path::Op::Close:
        cairo_close_path(m_cairo);
        break;
    }
  }
}

// Open outlines are filled as if closed. For two nested squares drawn in the same direction, the
// inner area has winding count 2: EvenOdd leaves a hole there, the winding rule fills it.
void Canvas::FillPath(const Path& path, uint32_t argb, FillRule rule) {
  AddPath(path);
  cairo_set_fill_rule(
      m_cairo, rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  SetColour(argb);
  cairo_fill(m_cairo);
}

// Open outlines stay open here. Joins and caps are not set, but the only ones this class selects,
// miter and butt, are also cairo's defaults.
void Canvas::StrokePath(const Path& path, uint32_t argb, double lineWidth) {
  AddPath(path);
  SetColour(argb);
  cairo_set_line_width(m_cairo, lineWidth);
  cairo_stroke(m_cairo);
}

void Canvas::DrawImage(const Image& image, const Rect& source, const RectF& dest,
                       ImageFilter filter) {
  // A zero scale would put the context into cairo's error state, which lasts and silently stops
  // all later drawing.
  if (source.Empty() || dest.width <= 0 || dest.height <= 0) return;
  cairo_save(m_cairo);
  cairo_new_path(m_cairo);
  cairo_rectangle(m_cairo, dest.x, dest.y, dest.width, dest.height);
  cairo_clip(m_cairo);
  // The clip above is in the caller's coordinates, so it precedes the transform; translating
  // before scaling keeps dest.x and dest.y unscaled. With source {16, 0, 16, 16} and dest {100,
  // 50, 32, 32} the scale is 2, and image point (24, 8) lands at (100 + 8 * 2, 50 + 8 * 2) = (116,
  // 66).
  cairo_translate(m_cairo, dest.x, dest.y);
  cairo_scale(m_cairo, dest.width / source.width, dest.height / source.height);
  cairo_set_source_surface(m_cairo, image.Native(), -source.x, -source.y);
  cairo_pattern_set_filter(cairo_get_source(m_cairo), filter == ImageFilter::Nearest
                                                          ? CAIRO_FILTER_NEAREST
                                                          : CAIRO_FILTER_BEST);
  // Scaling reads past the source rectangle's edge; the edge pixels repeat instead of
  // blending with transparent black or the image's neighbouring cells.
  cairo_pattern_set_extend(cairo_get_source(m_cairo), CAIRO_EXTEND_PAD);
  cairo_paint(m_cairo);
  cairo_restore(m_cairo);
}

void Canvas::DrawImage(const Image& image, double x, double y) {
  DrawImage(image, {0, 0, image.Width(), image.Height()},
            {x, y, double(image.Width()), double(image.Height())});
}

void Canvas::FillWithTiles(const Image& image, const Rect& source, const RectF& dest) {
  if (source.Empty() || dest.width <= 0 || dest.height <= 0) return;
  // The repeating pattern needs a surface of exactly the tile.
  cairo_surface_t* tile = cairo_surface_create_for_rectangle(image.Native(), source.x, source.y,
                                                             source.width, source.height);
  cairo_save(m_cairo);
  // Tiles are anchored at the user-space origin, not at dest, so neighbouring areas continue one
  // pattern: with an 8-pixel tile, dest.x = 10 starts at tile column 2.
  cairo_set_source_surface(m_cairo, tile, 0, 0);
  cairo_pattern_set_extend(cairo_get_source(m_cairo), CAIRO_EXTEND_REPEAT);
  cairo_pattern_set_filter(cairo_get_source(m_cairo), CAIRO_FILTER_NEAREST);
  cairo_new_path(m_cairo);
  cairo_rectangle(m_cairo, dest.x, dest.y, dest.width, dest.height);
  cairo_fill(m_cairo);
  cairo_restore(m_cairo);
  cairo_surface_destroy(tile);
}

void Canvas::DrawSurface(const Surface& surface, const Rect& source, double x, double y) {
  if (source.Empty()) return;
  cairo_save(m_cairo);
  // The offset puts the source corner at (x, y): for x = 100 and source.x = 30 the surface's left
  // edge sits at 70. There is no scaling of its own, and transparent pixels blend with what is
  // below.
  cairo_set_source_surface(m_cairo, surface.Native(), x - source.x, y - source.y);
  cairo_pattern_set_filter(cairo_get_source(m_cairo), CAIRO_FILTER_NEAREST);
  cairo_new_path(m_cairo);
  cairo_rectangle(m_cairo, x, y, source.width, source.height);
  cairo_fill(m_cairo);
  cairo_restore(m_cairo);
}

void Canvas::SelectFont(const Font& font, double sizePx) {
  cairo_set_font_face(m_cairo, font.Native());
  cairo_set_font_size(m_cairo, sizePx);
}

void Canvas::DrawText(const Font& font, double sizePx, std::string_view utf8, double x,
                      double baseline, uint32_t argb) {
  // Cairo needs a NUL-terminated string, which a string_view does not promise. The text must be
  // valid UTF-8, since malformed text also leaves the context in its error state.
  const std::string text(utf8);
  SelectFont(font, sizePx);
  SetColour(argb);
  cairo_new_path(m_cairo);
  cairo_move_to(m_cairo, x, baseline);
  cairo_show_text(m_cairo, text.c_str());
}

// Draws nothing but leaves the font selected. The advance counts trailing spaces; width and height
// cover only the inked box, whose y bearing is negative when it rises above the baseline.
TextExtents Canvas::MeasureText(const Font& font, double sizePx, std::string_view utf8) {
  const std::string text(utf8);
  SelectFont(font, sizePx);
  cairo_text_extents_t extents;
  cairo_text_extents(m_cairo, text.c_str(), &extents);
  return {extents.x_advance, extents.x_bearing, extents.y_bearing, extents.width, extents.height};
}

// Returns each glyph's x offset from the text's start, then the end of the text: two glyphs
// advancing 5 and 6 give {0, 5, 11}. Empty text and a failed conversion both give {0}, so the
// result is never empty.
std::vector<double> Canvas::CaretPositions(const Font& font, double sizePx, std::string_view utf8) {
  SelectFont(font, sizePx);
  // The glyphs cairo_show_text draws: one per code point for a FreeType face, placed by the
  // unhinted advances.
  cairo_scaled_font_t* scaled = cairo_get_scaled_font(m_cairo);
  // A null array makes cairo allocate one, which cairo_glyph_free releases below. The scaled font
  // is borrowed from the context and must not be destroyed.
  cairo_glyph_t* glyphs = nullptr;
  int count = 0;
  std::vector<double> positions;
  if (cairo_scaled_font_text_to_glyphs(scaled, 0, 0, utf8.data(), int(utf8.size()), &glyphs, &count,
                                       nullptr, nullptr, nullptr) != CAIRO_STATUS_SUCCESS) {
    positions.push_back(0);
    return positions;
  }
  positions.reserve(size_t(count) + 1);
  for (int i = 0; i < count; ++i) positions.push_back(glyphs[i].x);
  double end = 0;
  if (count > 0) {
    cairo_text_extents_t last;
    // Glyph positions mark only where glyphs start, so the final caret needs the last glyph's
    // advance added.
    cairo_scaled_font_glyph_extents(scaled, &glyphs[count - 1], 1, &last);
    end = glyphs[count - 1].x + last.x_advance;
  }
  positions.push_back(end);
  cairo_glyph_free(glyphs);
  return positions;
}

}  // namespace ui
