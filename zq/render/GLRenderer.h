// GLRenderer.h: renderer type 0: the drawing interface on OpenGL 1.x (compatibility profile,
// Mesa) with GLU, text through a font renderer (FreetypeFontRenderer.h) feeding the glyph
// atlas (GLGlyphRenderer.h).
//
// A context's window handle is the ui::GlContext the window draws through (platform/ui makes
// it: a GLX context on an X11 window, or an EGL pbuffer headless). RenderStart makes it
// current and sets the viewport with y downwards; RenderFinish presents (a swap; an
// off-screen context is only flushed) and releases it, or makes the outer context current
// again when contexts nest.
//
// Caches keep repeated drawing cheap:
// - point lists (four caches: fill, outline, segments, polyline) and coloured-rectangle lists
//   are recorded into display lists, 256 per cache, keyed by the list object and replayed
//   while the list's changed flag stays clear: the flag is the only invalidation (a polygon's
//   outline and fill share it, so consuming it in one drops the other's list);
// - bitmaps become textures, 64, keyed by the image they show (a bitmap showing part of
//   another draws from its root's texture), uploaded once.
// At the outermost RenderFinish, when more than five minutes passed since the last purge, the
// entries not used since the previous purge are released (while the context is still
// current, so their GL objects are freed).
//
// The device follows the current state: the origin is the modelview translation, and the clip
// plus the origin is the scissor, applied before each drawing operation. Texturing, blending
// and the texture environment are set only when a drawing needs them otherwise: opaque
// bitmaps and colours are drawn unblended, bitmaps replace the (white) colour, and a bitmap
// drawn 1:1 samples its nearest texel; a bitmap's tiles are one call.
//
// User-interface thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui/Clock.h"
#include "zq/base/PurgableObjectCache.h"
#include "zq/render/FreetypeFontRenderer.h"
#include "zq/render/GLResources.h"
#include "zq/render/Renderer.h"

namespace ZQ {

class LGLRenderer : public LRenderer {
 public:
  static constexpr uint64_t kPurgeIntervalMs = 300000;
  static constexpr int32_t kListCacheCapacity = 256;
  static constexpr int32_t kTextureCacheCapacity = 64;

  static const PolylineT<float>* HandleOfPoints(const PolylineT<float>* const& key) { return key; }
  static const ColorRectListT<float>* HandleOfRects(const ColorRectListT<float>* const& key) {
    return key;
  }
  static const LBitmap* HandleOfBitmap(const LBitmap* const& key) { return key; }
  template <class T>
  static uint32_t BucketOfAddress(T* const& handle) {
    return uint32_t(reinterpret_cast<uintptr_t>(handle) >> 4) & 0xFF;
  }
  using PointListCache =
      PurgableObjectCache<LGLDisplayList, const PolylineT<float>*, const PolylineT<float>*,
                          &HandleOfPoints, 8, &BucketOfAddress<const PolylineT<float>>>;
  using RectListCache = PurgableObjectCache<LGLDisplayList, const ColorRectListT<float>*,
                                            const ColorRectListT<float>*, &HandleOfRects, 8,
                                            &BucketOfAddress<const ColorRectListT<float>>>;
  using TextureCache = PurgableObjectCache<LGLTexture, const LBitmap*, const LBitmap*,
                                           &HandleOfBitmap, 8, &BucketOfAddress<const LBitmap>>;

  // Counts of the work done, for tests and diagnostics.
  struct Statistics {
    uint64_t listsRecorded = 0;
    uint64_t listsReplayed = 0;
    uint64_t directDraws = 0;  // point or rectangle lists drawn without the cache
    uint64_t texturesCreated = 0;
    uint64_t texturesFailed = 0;  // bitmaps whose texture could not be loaded (not drawn)
    uint64_t purges = 0;
    uint64_t presents = 0;
    uint64_t copiesToFront = 0;  // presents that copied the back buffer to the front
  };

  // The purge runs on `clock` (the machine's monotonic clock when null); it must outlive the
  // renderer. `fontRenderer` may be null: text then draws nothing and measures empty.
  LGLRenderer(const RCPtr<LFontRenderer>& fontRenderer, WindowHandle window,
              const ui::Clock* clock = nullptr);
  ~LGLRenderer() override;

  // A renderer with its own glyph renderer and FreeType font renderer.
  static RCPtr<LGLRenderer> Create(WindowHandle window, const ui::Clock* clock = nullptr);

  ZQRESULT GetFontMetrics(const LFont& font, int32_t* height, int32_t* ascent,
                          int32_t* descent) override;
  RectT<float>& MeasureText(RectT<float>& out, const WideString& text, const LFont& font,
                            uint32_t first, uint32_t count) override;
  int32_t GetRendererType() const override { return kRendererOpenGL; }
  // `window` is the ui::Window, as for every renderer type: the context draws into a pbuffer
  // of its own (the larger of the window's and the viewport's size) and copies each frame to
  // the window. Throws the runtime error of ZQ::LGLRenderer::InitRenderContextInfo without a
  // window, when no pbuffer can be made, or when it cannot be made current.
  ZQRESULT InitRenderContextInfo(const RectT<int32_t>& viewport, WindowHandle window,
                                 bool offScreen, RCPtr<LRenderContextInfo>& context) override;
  // A context drawing through `gl` (a GLX window's context, or a pbuffer), which must outlive
  // it; throws as above when it cannot be made current.
  ZQRESULT InitGlContextInfo(const RectT<int32_t>& viewport, ui::GlContext* gl, bool offScreen,
                             RCPtr<LRenderContextInfo>& context);
  ZQRESULT SetViewport(const RectT<int32_t>& viewport) override;
  // Throws the runtime error of ZQ::LGLRenderer::RenderStart when the context is not an
  // OpenGL context or cannot be made current (the context is not left open).
  ZQRESULT RenderStart(const RCPtr<LRenderContextInfo>& context) override;
  ZQRESULT RenderFinish(const RCPtr<LRenderContextInfo>& context) override;
  void DrawText(const WideString& text, const LFont& font, const PointT<int32_t>& position,
                const ColorF& color) override;
  void DrawRect(const RectT<int32_t>& rect, const ColorF& color, float lineWidth) override;
  // Without blend: the rectangle (moved by the origin) is cleared to transparent black.
  void FillRect(const RectT<int32_t>& rect, const ColorF& color, bool blend) override;
  void DrawFilledRect(const RectT<int32_t>& rect, const ColorF& fill, const ColorF& outline,
                      float lineWidth) override {
    LRenderer::DrawFilledRect(rect, fill, outline, lineWidth);
  }
  void FillColorRectList(ColorRectListT<float>& list, const PointT<double>& offset,
                         bool useCache) override;
  void DrawLine(const PointT<float>& start, const PointT<float>& end, const ColorF& color,
                float lineWidth) override;
  void DrawLineSegments(PolylineT<float>& points, const ColorF& color, const PointT<float>& offset,
                        const PointT<float>& scale, bool useCache) override;
  void DrawPolyline(PolylineT<float>& points, const ColorF& color, const PointT<float>& offset,
                    const PointT<float>& scale, bool useCache) override;
  void DrawPolygon(PolylineT<float>& points, const ColorF& color, const PointT<float>& offset,
                   const PointT<float>& scale, bool useCache) override;
  void FillPolygon(PolylineT<float>& points, const ColorF& color, const PointT<float>& offset,
                   const PointT<float>& scale, bool useCache) override;
  // Stretch, tile (tiles cut at the destination) or centre (cut to the destination); a null
  // bitmap throws the failed result E_INVALIDARG, another type the logic error.
  void DrawBitmap(const RCPtr<LBitmap>& bitmap, const RectT<int32_t>& destination,
                  int32_t resizeType) override;
  // Off-screen OpenGL contexts have no image to draw from: E_NOTIMPL.
  ZQRESULT DrawRenderContext(const RCPtr<LRenderContextInfo>& context,
                             const PointT<int32_t>& destination,
                             const RectT<int32_t>& source) override;
  ZQRESULT CopyRenderContext(const RCPtr<LRenderContextInfo>& context,
                             const PointT<int32_t>& destination) override;
  void SetClipRect(const RectT<double>& clip) override;
  void Translate(const PointT<double>& offset) override;

  LFontRenderer* GetFontRenderer() const { return m_fontRenderer.Get(); }
  const Statistics& GetStatistics() const { return m_statistics; }
  const PointListCache& GetFillCache() const { return m_fillCache; }
  const PointListCache& GetOutlineCache() const { return m_outlineCache; }
  const PointListCache& GetSegmentsCache() const { return m_segmentsCache; }
  const PointListCache& GetPolylineCache() const { return m_polylineCache; }
  const RectListCache& GetRectListCache() const { return m_rectListCache; }
  const TextureCache& GetTextureCache() const { return m_textureCache; }
  // The device scissor (x, y from the bottom, width, height) last set.
  const RectT<int32_t>& GetDeviceScissor() const { return m_scissor; }

 private:
  enum class PointKind { Segments, Polyline, Outline, Fill };
  void DrawPoints(PointKind kind, PolylineT<float>& points, const ColorF& color,
                  const PointT<float>& offset, const PointT<float>& scale, bool useCache);
  void EmitPoints(PointKind kind, const PolylineT<float>& points);
  void FillQuad(const RectT<double>& rect);
  void ApplyScissor();
  void SetDeviceScissor(const RectT<double>& rect);
  void Purge();
  LGLRenderContextInfo* Current() const;
  // Texturing, blending and the texture environment (replace, else modulate by the colour),
  // changed only when they differ from what is set.
  void UseState(bool texture, bool blend, bool replace);
  // Gives the glyph renderer the largest texture side, once a context is current.
  void TellAtlasTheTextureLimit();
  // Makes the context current, sets the fixed state and releases it.
  ZQRESULT SetUpContext(const RCPtr<LGLRenderContextInfo>& gl, RCPtr<LRenderContextInfo>& context);

  RCPtr<LFontRenderer> m_fontRenderer;
  WindowHandle m_window;
  const ui::Clock* m_clock;
  uint64_t m_lastPurgeMs;
  PointListCache m_fillCache{kListCacheCapacity};
  PointListCache m_outlineCache{kListCacheCapacity};
  PointListCache m_segmentsCache{kListCacheCapacity};
  PointListCache m_polylineCache{kListCacheCapacity};
  RectListCache m_rectListCache{kListCacheCapacity};
  TextureCache m_textureCache{kTextureCacheCapacity};
  bool m_scissorValid = false;
  RectT<int32_t> m_scissor;
  RectT<int32_t> m_deviceViewport;  // the GL viewport as set (x, y from the bottom)
  LGLRenderContextInfo* m_current = nullptr;
  bool m_stateKnown = false;
  bool m_texturing = false;
  bool m_blending = false;
  bool m_replacing = false;
  bool m_atlasLimitTold = false;
  std::vector<float> m_quads;  // the tiles of one bitmap
  Statistics m_statistics;
};

}  // namespace ZQ
