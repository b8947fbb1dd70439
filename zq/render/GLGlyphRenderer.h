// GLGlyphRenderer.h: the glyph processor interface between a font renderer and whatever
// consumes its glyphs, and the OpenGL glyph renderer that keeps one texture atlas per font.
//
// The font renderer lays a text out glyph by glyph. For each character it asks the processor
// (LookupGlyph) whether the glyph is known; when it is not, it loads the glyph, measures its
// box and rasterises its coverage, and hands it over (ProcessGlyph) with the pen position.
//
// The OpenGL glyph renderer keeps an atlas per font (LCachedFont): an 8-bit coverage image
// 512 pixels wide, packed in rows left to right, every glyph with a one-pixel empty border,
// the height doubling as rows are added, up to the largest texture the driver takes. Only what
// changed is uploaded: the rectangle of the glyphs added since the last upload, or the whole
// coverage when it grew. A text's quads are gathered while it is laid out and drawn in one
// batch at its end, after the upload; they all have one colour, so their order does not
// change the blend. A glyph that does not fit (wider than 510 pixels, or once the atlas is as
// tall as a texture may be) gets a texture of its own and is drawn from it. The sixteen most
// recently used fonts keep their atlases; a seventeenth font evicts the least recently used.
//
// Glyph boxes, advances and atlas positions are 32-bit here.
//
// User-interface thread only, with the OpenGL renderer's context current when drawing or
// uploading.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "zq/base/PurgableObjectCache.h"
#include "zq/render/Font.h"
#include "zq/render/GLResources.h"
#include "zq/render/PixelBuffer.h"

namespace ZQ {

class LGlyphProcessor : public virtual LRefCountedObject {
 public:
  // Flags of BeginFont.
  static constexpr uint32_t kAccumulateBounds = 2;
  static constexpr uint32_t kUploadAtOnce = 4;
  static constexpr uint32_t kDraw = 8;
  // Answers of LookupGlyph: 0 known, else what the font renderer must supply.
  static constexpr uint32_t kNeedIndex = 1;
  static constexpr uint32_t kNeedBox = 2;
  static constexpr uint32_t kNeedBitmap = 4;

  struct SGlyph {
    int32_t charactersDone = 0;
    uint32_t character = 0;
    float penX = 0;  // pixels from the drawing origin; y grows upwards
    float penY = 0;
    // The pixel box relative to the pen on the baseline, y downwards.
    int32_t boxLeft = 0;
    int32_t boxTop = 0;
    int32_t boxRight = 0;
    int32_t boxBottom = 0;
    int32_t advanceX = 0;  // 1/64 pixel
    int32_t advanceY = 0;
    uint32_t glyphIndex = 0;
    RCPtr<LPixelBuffer<unsigned char>> bitmap;  // empty when the glyph came from the cache
  };
  struct SCachedGlyph {
    uint32_t character = 0;  // 0: empty
    uint32_t glyphIndex = 0;
    int32_t boxLeft = 0;
    int32_t boxTop = 0;
    int32_t boxRight = 0;
    int32_t boxBottom = 0;
    int32_t advanceX = 0;
    int32_t advanceY = 0;
    int32_t atlasX = 0;
    int32_t atlasY = 0;
    bool placed = false;  // false for a glyph drawn from a texture of its own
  };

  virtual void BeginFont(const ConstRCPtr<LFont>& font, uint32_t flags) = 0;
  virtual void EndFont() = 0;
  virtual uint32_t LookupGlyph(SGlyph& glyph) = 0;
  virtual void ProcessGlyph(SGlyph& glyph) = 0;
  virtual void GetBounds(float* left, float* top, float* right, float* bottom) const = 0;
};

class LGLGlyphRenderer : public LGlyphProcessor {
 public:
  static constexpr int32_t kAtlasWidth = 512;
  static constexpr int32_t kAtlasCapacity = 16;

  class LCachedFont : public LGLTexture {
   public:
    explicit LCachedFont(const ConstRCPtr<LFont>& font);
    // Makes room for a w x h block at (row x, row y), starting a new row when it would reach
    // the atlas's right edge and doubling the coverage's height as needed. False, with
    // nothing changed, when the block is wider than the atlas or would reach below
    // `maxHeight` rows.
    bool Reserve(int32_t w, int32_t h, int32_t maxHeight = LGLTexture::kMaxSide);
    // Copies the coverage bitmap to (x, y), cut to the coverage, and marks it dirty.
    void CopyGlyph(const LPixelBuffer<unsigned char>& bitmap, int32_t x, int32_t y);
    // Uploads what is dirty: the whole coverage when the texture does not have its size yet
    // (the first upload, or after the coverage grew), else the dirty rectangle alone.
    void Flush();
    // Keeps the coverage of a glyph that does not fit the atlas; its texture is made when it
    // is first drawn.
    void AddOwnGlyph(uint32_t character, const RCPtr<LPixelBuffer<unsigned char>>& coverage);
    // Draws the glyph's own texture: its source rectangle (from its top-left pixel) onto the
    // destination edges. Nothing for a glyph without coverage or a texture that cannot load.
    void DrawOwnGlyph(uint32_t character, float sw, float sh, float dl, float dt, float dr,
                      float db);

    int32_t RowX() const { return m_rowX; }
    int32_t RowY() const { return m_rowY; }
    int32_t RowHeight() const { return m_rowHeight; }
    void SetRow(int32_t x, int32_t y, int32_t height) {
      m_rowX = x;
      m_rowY = y;
      m_rowHeight = height;
    }
    const RCPtr<LPixelBuffer<unsigned char>>& GetCoverage() const { return m_coverage; }
    const RectT<float>& GetDirty() const { return m_dirty; }
    bool IsDirty() const;
    uint64_t GetUploads() const { return m_uploads; }
    // Texels sent to the driver by all uploads.
    uint64_t GetUploadedTexels() const { return m_uploadedTexels; }
    std::unordered_map<uint32_t, SCachedGlyph>& Glyphs() { return m_glyphs; }
    size_t GetOwnGlyphCount() const { return m_ownGlyphs.size(); }

   private:
    struct SOwnGlyph {
      RCPtr<LPixelBuffer<unsigned char>> coverage;
      RCPtr<LGLTexture> texture;
    };

    ConstRCPtr<LFont> m_font;
    int32_t m_rowX = 0;
    int32_t m_rowY = 0;
    int32_t m_rowHeight = 0;
    RCPtr<LPixelBuffer<unsigned char>> m_coverage;
    RectT<float> m_dirty;
    std::unordered_map<uint32_t, SCachedGlyph> m_glyphs;
    std::unordered_map<uint32_t, SOwnGlyph> m_ownGlyphs;
    uint64_t m_uploads = 0;
    uint64_t m_uploadedTexels = 0;
  };

  static int32_t HandleOfFont(const ConstRCPtr<LFont>& font) { return font ? font->GetID() : 0; }
  static uint32_t BucketOfFont(const int32_t& id) { return uint32_t(id) & 0xFF; }
  using AtlasCache = PurgableObjectCache<LCachedFont, ConstRCPtr<LFont>, int32_t, &HandleOfFont,
                                         8, &BucketOfFont>;

  struct Statistics {
    uint64_t atlasesCreated = 0;
    uint64_t glyphsAdded = 0;     // placed in an atlas
    uint64_t glyphsOwnTexture = 0;  // too large for the atlas: a texture of their own
    uint64_t uploads = 0;
    uint64_t quadsDrawn = 0;
    uint64_t batchesDrawn = 0;  // texts whose atlas quads were drawn in one call
  };

  static RCPtr<LGLGlyphRenderer> Create() { return RCPtr<LGLGlyphRenderer>(new LGLGlyphRenderer); }

  void BeginFont(const ConstRCPtr<LFont>& font, uint32_t flags) override;
  void EndFont() override;
  uint32_t LookupGlyph(SGlyph& glyph) override;
  void ProcessGlyph(SGlyph& glyph) override;
  void GetBounds(float* left, float* top, float* right, float* bottom) const override;

  // The tallest atlas, in rows: the largest texture side the driver takes (the renderer
  // tells it once its context is current), at most LGLTexture::kMaxSide.
  void SetMaxAtlasHeight(int32_t rows);
  int32_t GetMaxAtlasHeight() const { return m_maxAtlasHeight; }

  const AtlasCache& GetAtlasCache() const { return m_atlases; }
  // The atlas of the font if it is cached.
  LCachedFont* FindAtlas(const LFont& font) const;
  const Statistics& GetStatistics() const { return m_statistics; }

 private:
  LGLGlyphRenderer() = default;
  // Uploads what the current atlas has dirty, counting the upload.
  void FlushCurrent();

  AtlasCache m_atlases{kAtlasCapacity};
  RCPtr<LCachedFont> m_current;
  ConstRCPtr<LFont> m_font;
  SCachedGlyph m_glyph;
  float m_left = 0;
  float m_top = 0;
  float m_right = 0;
  float m_bottom = 0;
  uint32_t m_flags = 0;
  int32_t m_maxAtlasHeight = LGLTexture::kMaxSide;
  // The current text's atlas quads: per corner the source (atlas pixels) and destination x, y.
  std::vector<float> m_batch;
  Statistics m_statistics;
};

}  // namespace ZQ
