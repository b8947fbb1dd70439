// GDIRenderContext.h: the 2D renderer's drawing surfaces, its render context, and the font
// cache's entries with their metric formulas.
//
// The 2D renderer never draws straight into a window. Each window (and each off-screen
// context) has a LGDIRenderContextInfo owning two memory surfaces of the viewport's size:
// everything is drawn into the front surface, and at the end of a paint only the rectangles
// of the update region are copied from it to the window (Present). The surfaces persist
// between paints, so a partial repaint draws over the previous image; a resize or a dirty
// region covering the whole viewport starts from blank surfaces (PrepareSurfaces). The
// second surface lets CopyRenderContext shift an off-screen image without a temporary.
//
// A context's window handle is the ui::Window it presents to (null for an off-screen
// context); the window's Present receives the surface and the rectangles.
//
// User-interface thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/Canvas.h"
#include "platform/ui/Window.h"
#include "zq/base/StringT.h"
#include "zq/render/Renderer.h"

namespace ZQ {

// One memory surface with the canvas that draws into it.
class LGDIRendererOffscreenSurface : public virtual LRefCountedObject {
 public:
  // A surface for the window, sized at once.
  LGDIRendererOffscreenSurface(ui::Window* window, int32_t width, int32_t height);

  // Replaces the surface by a blank (transparent) one of the size; a width or height below 1
  // becomes 1, above the context's largest viewport (4096) that largest. 0.
  ZQRESULT Resize(int32_t width, int32_t height);
  // The surface's width and height.
  void GetSize(int32_t* width, int32_t* height) const;

  ui::Canvas& GetGraphics() { return *m_graphics; }
  ui::Surface& GetBitmap() { return *m_bitmap; }
  ui::Window* GetWindow() const { return m_window; }

 private:
  ui::Window* m_window;
  std::unique_ptr<ui::Surface> m_bitmap;
  std::unique_ptr<ui::Canvas> m_graphics;  // declared after the surface it draws on
};

class LGDIRenderContextInfo : public LRenderContextInfo {
 public:
  static constexpr int32_t kMaxViewportSize = 4096;

  // `window` is a ui::Window* or null; two surfaces of the viewport's size.
  LGDIRenderContextInfo(const RectT<int32_t>& viewport, WindowHandle window, bool offScreen);

  // 4096 by 4096.
  void GetMaxViewportSize(int32_t* width, int32_t* height) const override;

  // At the start of a paint: both surfaces are replaced by blank ones of the viewport's size
  // when their size differs from the viewport's or the update region is exactly one
  // rectangle equal to the viewport; otherwise they stay as the last paint left them.
  void PrepareSurfaces();
  // At the end of a paint: the update region's rectangles of the front surface go to the
  // window, in the region's order. Off-screen contexts present nothing.
  void Present();
  // Exchanges front and back surface.
  void SwapSurfaces();

  LGDIRendererOffscreenSurface& GetFrontSurface() { return *m_front; }
  LGDIRendererOffscreenSurface& GetBackSurface() { return *m_back; }
  ui::Canvas& GetGraphics() { return m_front->GetGraphics(); }
  ui::Surface& GetBitmap() { return m_front->GetBitmap(); }
  ui::Window* GetUiWindow() const { return static_cast<ui::Window*>(GetWindowDeviceContext()); }

 private:
  RCPtr<LGDIRendererOffscreenSurface> m_front;
  RCPtr<LGDIRendererOffscreenSurface> m_back;
};

// Size units of the font cache.
inline constexpr int32_t kFontUnitPixel = 2;
inline constexpr int32_t kFontUnitPoint = 3;

// Rounds half away from zero and truncates toward zero, in single precision: the rounding of
// the font metrics (with their bias of 0.499 it rounds away from zero unless the fraction is
// below 0.001).
int32_t RoundFontMetric(float value);

// Line height, ascent (negative) and descent (positive) in pixels at 96 dots per inch of a
// face with em height `em`, cell ascent `ascent`, cell descent `descent` and line spacing
// `lineSpacing` (font units) at `size` in its unit.
struct FontCellMetrics {
  int32_t lineHeight = 0;
  int32_t ascent = 0;
  int32_t descent = 0;
};
FontCellMetrics ComputeFontCellMetrics(uint16_t em, uint16_t ascent, uint16_t descent,
                                       uint16_t lineSpacing, float size);

// One entry of the renderer's font cache: a family at a size, style and unit with its face
// and metrics. `face` is null when no font file could be opened; its metrics are then 0.
struct LGDIFontEntry {
  WideString family;
  float size = 0;  // the font's points times the requested scale
  int32_t style = 0;
  int32_t unit = kFontUnitPoint;
  std::shared_ptr<ui::Font> face;
  int32_t lineHeight = 0;
  int32_t ascent = 0;
  int32_t descent = 0;
  // Drawing: pixels per em at 96 dots per inch, and the cell's ascent and line spacing in
  // pixels, unrounded.
  double pixelsPerEm = 0;
  double cellAscentPx = 0;
  double lineSpacingPx = 0;
};

}  // namespace ZQ
