// GDIRenderer.h: renderer type 1, the default: 2D drawing with cairo into the memory
// surfaces of its contexts (GDIRenderContext.h), text from FreeType faces.
//
// Every operation paints into the front surface of the current context; RenderFinish copies
// the dirty rectangles to the window. Three caches keep repeated drawing cheap:
// - bitmaps: per bitmap and destination size, a prepared copy of the drawn pixels (scaled,
//   tiled, centred or fitted once, premultiplied once), later drawn unscaled. 256 entries,
//   least recently used reused; at RenderFinish, at most every five minutes of the clock,
//   the prepared copies not drawn since the previous purge are dropped;
// - paths: per point-list object, its figure list, rebuilt when the list reports a change or
//   the caller asks for no caching; scaling draws a scaled copy. 256 entries;
// - fonts: per family, size, style and unit, the face and the metrics; never evicted.
//
// The device follows the current state: every drawing operation draws with the state's
// origin as translation and its clip, at clip + origin on the surface.
//
// Geometry: pixel centres sit at whole coordinates, as on the platform the framework came
// from: a rectangle (x, y, w, h) fills pixels x .. x + w - 1, and a line of odd width along a
// whole coordinate covers that pixel row or column. Shapes are drawn for speed, without
// antialiasing; bitmaps are scaled with the nearest pixel; text is antialiased.
//
// User-interface thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Canvas.h"
#include "platform/ui/Clock.h"
#include "zq/base/PurgableObjectCache.h"
#include "zq/render/GDIRenderContext.h"
#include "zq/render/Renderer.h"

namespace ZQ {

class LGDIRenderer : public LRenderer {
 public:
  // Prepared bitmaps not drawn for this long are dropped (checked at RenderFinish).
  static constexpr uint64_t kPurgeIntervalMs = 300000;
  static constexpr int32_t kCacheCapacity = 256;
  // Pixels per logical inch of the screen (text measures in pixels at 96 per inch).
  static constexpr int32_t kScreenResolution = 96;

  // The key of the bitmap cache: a bitmap, the size it is drawn at and how it is laid into
  // that size (the resize type; 0 when the size is the bitmap's own, which every type draws
  // alike).
  struct CashableBitmapDescriptor {
    RCPtr<LBitmap> bitmap;
    int32_t width = 0;
    int32_t height = 0;
    int32_t resizeType = 0;
  };
  // What the cache files an entry under. The bitmap is told by identity; the image address
  // only chooses the bucket.
  struct BitmapHandle {
    const LBitmap* bitmap = nullptr;
    const NativeImage* image = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t resizeType = 0;
    bool operator==(const BitmapHandle& other) const {
      return bitmap == other.bitmap && width == other.width && height == other.height &&
             resizeType == other.resizeType;
    }
  };
  // A bitmap's pixels prepared for one destination size, premultiplied.
  class LCachedBitmap : public virtual LRefCountedObject {
   public:
    LCachedBitmap(RCPtr<LBitmap> source, std::unique_ptr<ui::Surface> prepared)
        : m_source(std::move(source)), m_prepared(std::move(prepared)) {}
    const ui::Surface& GetPrepared() const { return *m_prepared; }

   private:
    // Holding the bitmap keeps its address from being reused while the entry is filled.
    RCPtr<LBitmap> m_source;
    std::unique_ptr<ui::Surface> m_prepared;
  };
  // A point list's figures; filled by the odd winding rule.
  class LGraphicsPath : public virtual LRefCountedObject {
   public:
    ui::Path path;
  };

  static BitmapHandle HandleOfBitmap(const CashableBitmapDescriptor& key);
  static uint32_t BucketOfBitmap(const BitmapHandle& handle);
  static const PolylineT<float>* HandleOfPath(const PolylineT<float>* const& key);
  static uint32_t BucketOfPath(const PolylineT<float>* const& handle);

  using BitmapCache = PurgableObjectCache<LCachedBitmap, CashableBitmapDescriptor, BitmapHandle,
                                          &HandleOfBitmap, 8, &BucketOfBitmap>;
  using PathCache = PurgableObjectCache<LGraphicsPath, const PolylineT<float>*,
                                        const PolylineT<float>*, &HandleOfPath, 8, &BucketOfPath>;

  // Counts of the work done, for tests and diagnostics.
  struct Statistics {
    uint64_t bitmapsPrepared = 0;
    uint64_t tilesDrawn = 0;
    uint64_t textureFills = 0;
    uint64_t pathsBuilt = 0;
    uint64_t purges = 0;
  };

  // The purge runs on `clock` (the machine's monotonic clock when null); the clock must
  // outlive the renderer.
  explicit LGDIRenderer(const ui::Clock* clock = nullptr);
  ~LGDIRenderer() override;

  ZQRESULT GetFontMetrics(const LFont& font, int32_t* height, int32_t* ascent,
                          int32_t* descent) override;
  RectT<float>& MeasureText(RectT<float>& out, const WideString& text, const LFont& font,
                            uint32_t first, uint32_t count) override;
  // The same rectangles as MeasureText gives for each run, from one layout of the text: the
  // base form lays the whole text out again for every run.
  ZQRESULT MeasureTextRuns(const WideString& text, const LFont& font,
                           const std::vector<uint32_t>& runStarts,
                           std::vector<RectT<float>>& out) override;
  int32_t GetRendererType() const override { return kRenderer2D; }
  ZQRESULT InitRenderContextInfo(const RectT<int32_t>& viewport, WindowHandle window,
                                 bool offScreen, RCPtr<LRenderContextInfo>& context) override;
  ZQRESULT RenderStart(const RCPtr<LRenderContextInfo>& context) override;
  ZQRESULT RenderFinish(const RCPtr<LRenderContextInfo>& context) override;
  void DrawText(const WideString& text, const LFont& font, const PointT<int32_t>& position,
                const ColorF& color) override;
  void DrawRect(const RectT<int32_t>& rect, const ColorF& color, float lineWidth) override;
  // Without blend the pixels of the rectangle in the front surface's own coordinates are
  // replaced: origin, transform and clip do not apply.
  void FillRect(const RectT<int32_t>& rect, const ColorF& color, bool blend) override;
  void DrawFilledRect(const RectT<int32_t>& rect, const ColorF& fill, const ColorF& outline,
                      float lineWidth) override;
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
  // Throws the runtime error of ZQ::LGDIRenderer::DrawBitmap with no context, and its
  // invalid-argument exception for a resize type other than stretch, tile, centre and fit
  // when the sizes differ.
  void DrawBitmap(const RCPtr<LBitmap>& bitmap, const RectT<int32_t>& destination,
                  int32_t resizeType) override;
  ZQRESULT DrawRenderContext(const RCPtr<LRenderContextInfo>& context,
                             const PointT<int32_t>& destination,
                             const RectT<int32_t>& source) override;
  ZQRESULT CopyRenderContext(const RCPtr<LRenderContextInfo>& context,
                             const PointT<int32_t>& destination) override;
  void SetClipRect(const RectT<double>& clip) override;
  void Translate(const PointT<double>& offset) override;

  float GetTextScale() const { return m_textScale; }
  const BitmapCache& GetBitmapCache() const { return m_bitmapCache; }
  const PathCache& GetPathCache() const { return m_pathCache; }
  const Statistics& GetStatistics() const { return m_statistics; }
  // The font cache's entry of the font at the unit and scale, made on first use.
  const LGDIFontEntry& GetFontEntry(const LFont& font, int32_t unit, float scale);
  size_t GetFontEntryCount() const { return m_fontCache.size(); }

 private:
  enum class PathKind { Segments, Polyline, Polygon, Filled };
  // A text's layout and caret positions, made on the first range of it that needs them.
  struct MeasuredText;
  RectT<float> MeasureRange(MeasuredText& measured, uint32_t first, uint32_t count);
  void DrawPath(PathKind kind, PolylineT<float>& points, const ColorF& color,
                const PointT<float>& offset, const PointT<float>& scale, bool useCache);
  std::unique_ptr<ui::Surface> PrepareBitmap(const LBitmap& bitmap, int32_t width, int32_t height,
                                             int32_t resizeType);
  std::shared_ptr<ui::Font> OpenFace(const LFont& font);
  void Purge();
  // The current context's canvas with the current state's origin and clip applied.
  ui::Canvas& Graphics();

  float m_textScale = 1.0f;
  RCPtr<LGDIRenderContextInfo> m_context;  // the innermost open context when it is ours
  ui::Surface m_measuringBitmap{1, 1};
  ui::Canvas m_measuring{m_measuringBitmap};
  int32_t m_screenResolution = kScreenResolution;
  BitmapCache m_bitmapCache{kCacheCapacity};
  PathCache m_pathCache{kCacheCapacity};
  const ui::Clock* m_clock;
  uint64_t m_lastPurgeMs;
  std::vector<std::unique_ptr<LGDIFontEntry>> m_fontCache;  // sorted: size, style, unit, family
  std::map<std::pair<std::string, int32_t>, std::shared_ptr<ui::Font>> m_faces;  // by file
  Statistics m_statistics;
  // The origin and clip last applied to a canvas, so that they are set only on a change.
  bool m_deviceStateValid = false;
  const ui::Canvas* m_deviceCanvas = nullptr;
  PointT<double> m_deviceOrigin;
  RectT<double> m_deviceClip;
};

}  // namespace ZQ
