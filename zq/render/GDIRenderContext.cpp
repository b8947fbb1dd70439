// GDIRenderContext.cpp: surfaces, present and the font metric formulas of the 2D renderer.
#include "zq/render/GDIRenderContext.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace ZQ {

// Keeps a pair of memory surfaces for each render context and turns a face's design units into
// whole-pixel metrics. A paint goes from PrepareSurfaces through drawing on the front surface to
// Present, and both ends read the same update region, so it must be set before the first. The two
// surfaces are resized together, which lets SwapSurfaces exchange them without a size check. The
// metric functions stand apart and hold no state.
LGDIRendererOffscreenSurface::LGDIRendererOffscreenSurface(ui::Window* window, int32_t width,
                                                           int32_t height)
    : m_window(window) {
  Resize(width, height);
}

ZQRESULT LGDIRendererOffscreenSurface::Resize(int32_t width, int32_t height) {
  constexpr int32_t kMax = LGDIRenderContextInfo::kMaxViewportSize;
  width = std::clamp(width, 1, kMax);
  height = std::clamp(height, 1, kMax);
  // The canvas draws on the old surface, so it has to go before that surface is replaced.
  m_graphics.reset();
  m_bitmap = std::make_unique<ui::Surface>(width, height);
  m_graphics = std::make_unique<ui::Canvas>(*m_bitmap);
  return S_OK;
}

void LGDIRendererOffscreenSurface::GetSize(int32_t* width, int32_t* height) const {
  *width = m_bitmap ? m_bitmap->Width() : 0;
  *height = m_bitmap ? m_bitmap->Height() : 0;
}

LGDIRenderContextInfo::LGDIRenderContextInfo(const RectT<int32_t>& viewport, WindowHandle window,
                                             bool offScreen)
    : LRenderContextInfo(viewport, window, offScreen) {
  ui::Window* target = static_cast<ui::Window*>(window);
  // Present finds its window again through GetUiWindow, which reads what is stored here.
  SetWindowDeviceContext(target);
  m_front = RCPtr<LGDIRendererOffscreenSurface>(
      new LGDIRendererOffscreenSurface(target, viewport.width, viewport.height));
  m_back = RCPtr<LGDIRendererOffscreenSurface>(
      new LGDIRendererOffscreenSurface(target, viewport.width, viewport.height));
}

void LGDIRenderContextInfo::GetMaxViewportSize(int32_t* width, int32_t* height) const {
  *width = kMaxViewportSize;
  *height = kMaxViewportSize;
}

void LGDIRenderContextInfo::PrepareSurfaces() {
  const RectT<int32_t>& viewport = GetViewport();
  int32_t width = 0;
  int32_t height = 0;
  m_front->GetSize(&width, &height);
  // The size the surfaces would get, so that a viewport beyond the bound is not taken for a
  // resize on every paint.
  const int32_t wantWidth = std::clamp(viewport.width, 1, kMaxViewportSize);
  const int32_t wantHeight = std::clamp(viewport.height, 1, kMaxViewportSize);
  bool fresh = width != wantWidth || height != wantHeight;
  if (!fresh) {
    const Region& region = GetUpdateRegion();
    const Region::Node* first = region.First();
    // Exactly one rectangle equal to the viewport repaints everything, so nothing of the old image
    // is needed. Several rectangles that together cover the viewport do not count.
    fresh = first != nullptr && first->next == nullptr && first->left == viewport.x &&
            first->top == viewport.y && first->right - first->left == viewport.width &&
            first->bottom - first->top == viewport.height;
  }
  if (!fresh) return;
  m_front->Resize(viewport.width, viewport.height);
  m_back->Resize(viewport.width, viewport.height);
}

void LGDIRenderContextInfo::Present() {
  if (IsOffScreen()) return;
  ui::Window* window = GetUiWindow();
  if (window == nullptr) return;
  std::vector<ui::Rect> rects;
  for (const Region::Node* node = GetUpdateRegion().First(); node; node = node->next) {
    rects.push_back(
        ui::Rect{node->left, node->top, node->right - node->left, node->bottom - node->top});
  }
  // An empty update region leaves the window untouched.
  if (rects.empty()) return;
  window->Present(GetBitmap(), rects);
}

void LGDIRenderContextInfo::SwapSurfaces() {
  // Only the pointers change places, no pixels. A canvas or bitmap reference taken before now
  // belongs to the back surface.
  std::swap(m_front, m_back);
}

int32_t RoundFontMetric(float value) {
  return int32_t(value < 0 ? value - 0.5f : value + 0.5f);
}

FontCellMetrics ComputeFontCellMetrics(uint16_t em, uint16_t ascent, uint16_t descent,
                                       uint16_t lineSpacing, float size) {
  FontCellMetrics metrics;
  // An em of 0 would divide by zero below; the metrics stay 0.
  if (em == 0) return metrics;
  // The height at 72 dots per inch: the line spacing at the size in its unit.
  const float height72 = float(lineSpacing) * size / float(em);
  // With em 2048, line spacing 2355 and size 12 this is 13.80 at 72 dots, 18.40 at 96, and 19
  // after bias and rounding.
  metrics.lineHeight = RoundFontMetric(height72 * 96.0f / 72.0f + 0.499f);
  metrics.ascent = RoundFontMetric(-float(ascent) * 96.0f * size / (float(em) * 72.0f) - 0.499f);
  metrics.descent = RoundFontMetric(float(descent) * 96.0f * size / (float(em) * 72.0f) + 0.499f);
  return metrics;
}

}  // namespace ZQ
