// 2D drawing on cairo memory surfaces: the operations the framework's renderer needs
// (rectangles, paths, clipping, images, text) and a screenshot of a surface as PNG.
//
// Colours are straight-alpha 0xAARRGGBB, as everywhere in the framework. Surfaces hold
// premultiplied pixels (cairo's ARGB32); pixels cross between the two only through
// PremultiplyPixels/UnpremultiplyPixels (Image's constructor and Surface::ToPixels).
//
// Everything here runs on the thread that owns the surfaces (the user-interface thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/PixelBuffer.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_font_face cairo_font_face_t;

namespace ui {

// A premultiplied ARGB32 cairo image surface, transparent black when created.
class Surface {
 public:
  Surface(int width, int height);
  // A surface over memory the caller owns and keeps alive (premultiplied ARGB32 rows of
  // `strideBytes`, at least 4 * width); its pixels are left as they are.
  Surface(int width, int height, void* pixels, int strideBytes);
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  cairo_surface_t* Native() const { return m_surface; }

  // The pixels with straight alpha.
  PixelBuffer ToPixels() const;
  // Writes the pixels (straight alpha) as a PNG file.
  bool WritePng(const std::string& path, std::string& error) const;

 private:
  int m_width;
  int m_height;
  cairo_surface_t* m_surface;
};

// A bitmap prepared for drawing: the straight pixels premultiplied once.
class Image {
 public:
  explicit Image(const PixelBuffer& pixels);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  cairo_surface_t* Native() const { return m_surface; }

 private:
  int m_width;
  int m_height;
  std::vector<uint32_t> m_premultiplied;
  cairo_surface_t* m_surface;
};

// Design metrics of a face, in font units.
struct FontMetrics {
  int unitsPerEm = 0;
  int ascent = 0;   // OS/2 usWinAscent where the face has one, else the hhea ascender
  int descent = 0;  // OS/2 usWinDescent, else minus the hhea descender (positive)
  int lineGap = 0;  // hhea line gap
};

// A FreeType face opened from a font file, usable by cairo.
class Font {
 public:
  // Null with `error` set when the file cannot be opened as a font.
  static std::unique_ptr<Font> Open(const std::string& path, int faceIndex, std::string& error);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  const std::string& FamilyName() const { return m_family; }
  const std::string& StyleName() const { return m_style; }
  const FontMetrics& Metrics() const { return m_metrics; }
  cairo_font_face_t* Native() const { return m_face; }

 private:
  Font() = default;
  cairo_font_face_t* m_face = nullptr;
  std::string m_family;
  std::string m_style;
  FontMetrics m_metrics;
};

struct TextExtents {
  double advance = 0;  // pen advance of the whole text, trailing spaces included
  double inkLeft = 0;  // ink box relative to the pen origin on the baseline
  double inkTop = 0;
  double inkWidth = 0;
  double inkHeight = 0;
};

enum class FillRule { EvenOdd, Winding };
enum class ImageFilter { Nearest, Smooth };

// A figure list: MoveTo starts a figure, Close closes the current one.
class Path {
 public:
  enum class Op { Move, Line, Close };
  struct Step {
    Op op;
    double x;
    double y;
  };
  Path& MoveTo(double x, double y);
  Path& LineTo(double x, double y);
  Path& Close();
  const std::vector<Step>& Steps() const { return m_steps; }

 private:
  std::vector<Step> m_steps;
};

// Drawing onto one surface. State (clip, transform, antialiasing) lives as long as the canvas.
class Canvas {
 public:
  explicit Canvas(Surface& surface);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  void Save();
  void Restore();

  // Antialiased edges (the default) or hard pixel edges.
  void SetAntialias(bool on);
  void Translate(double dx, double dy);
  void ResetTransform();

  // Narrows the clip to the rectangle (in current coordinates); ClipRects to the union of
  // several (a paint's dirty rectangles). ResetClip lets the whole surface be drawn again.
  void ClipRect(const RectF& rect);
  void ClipRects(const std::vector<Rect>& rects);
  void ResetClip();

  // Replaces the pixels inside the clip with `argb` (no blending).
  void Clear(uint32_t argb = 0);
  void FillRect(const RectF& rect, uint32_t argb);
  // The outline centred on the rectangle's edges.
  void StrokeRect(const RectF& rect, uint32_t argb, double lineWidth);
  void DrawLine(double x0, double y0, double x1, double y1, uint32_t argb, double lineWidth);
  void FillPath(const Path& path, uint32_t argb, FillRule rule = FillRule::EvenOdd);
  void StrokePath(const Path& path, uint32_t argb, double lineWidth);

  // Draws `source` (pixels of the image) scaled into `dest`, blended over what is there.
  void DrawImage(const Image& image, const Rect& source, const RectF& dest,
                 ImageFilter filter = ImageFilter::Nearest);
  void DrawImage(const Image& image, double x, double y);
  // (Not named FillTiled: X11/X.h defines that as a macro.)
  // Fills `dest` with `source` of the image repeated edge to edge, the first copy at the
  // current origin (a texture brush).
  void FillWithTiles(const Image& image, const Rect& source, const RectF& dest);
  // Draws `source` of another surface unscaled with its top-left corner at (x, y), blended.
  void DrawSurface(const Surface& surface, const Rect& source, double x, double y);

  // Text in UTF-8 with its pen origin at (x, baseline), `sizePx` pixels per em.
  void DrawText(const Font& font, double sizePx, std::string_view utf8, double x, double baseline,
                uint32_t argb);
  TextExtents MeasureText(const Font& font, double sizePx, std::string_view utf8);
  // The pen position DrawText gives each code point of the text when it starts at x = 0,
  // then the pen position after the last one: one more value than the text has code points.
  std::vector<double> CaretPositions(const Font& font, double sizePx, std::string_view utf8);

  cairo_t* Native() const { return m_cairo; }

 private:
  void SetColour(uint32_t argb);
  void AddPath(const Path& path);
  void SelectFont(const Font& font, double sizePx);

  cairo_t* m_cairo;
};

}  // namespace ui
