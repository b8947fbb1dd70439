// GLGlyphRenderer.cpp: the per-font atlases and the glyph quads.
#include "zq/render/GLGlyphRenderer.h"

#include <GL/gl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace ZQ {
namespace {

// Smallest extent that counts as a change: a dirty rectangle no wider or no taller than this is
// treated as empty, which is also the state a finished upload leaves behind.
constexpr float kNothingDirty = 0x1p-23f;

// Doubles from 1, so 0 and 1 both give 1, 20 gives 32 and 32 stays 32. The value must not exceed
// 2^30, because the next doubling would overflow.
int32_t PowerOfTwoAtLeast(int32_t value) {
  int32_t result = 1;
  while (result < value) result *= 2;
  return result;
}

}  // namespace

// ---- LCachedFont ----

LGLGlyphRenderer::LCachedFont::LCachedFont(const ConstRCPtr<LFont>& font) : m_font(font) {
  // A block of no width claims no texels but sets the first row's height to the font size, so the
  // coverage starts at about one line of text. Without a font the height asked for is 0.
  Reserve(0, font ? int32_t(font->GetSize()) : 0);
}

// Both extents must pass the threshold, so a rectangle that is empty in one direction needs no
// upload.
bool LGLGlyphRenderer::LCachedFont::IsDirty() const {
  return m_dirty.width > kNothingDirty && m_dirty.height > kNothingDirty;
}

// Finds room for a block of w by h and leaves the row position at its top left corner. It does not
// move past the block: the caller must copy the glyph there and then advance with SetRow, or the
// next block lands on the same texels.
bool LGLGlyphRenderer::LCachedFont::Reserve(int32_t w, int32_t h, int32_t maxHeight) {
  if (w < 0 || h < 0 || w > kAtlasWidth) return false;
  // The block goes on the current row, or first on a new row below it.
  const bool newRow = m_rowX + w >= kAtlasWidth;
  // The comparison above is inclusive, so a row with 12 texels left takes a block of 11 but sends
  // one of 12 to the next row.
  const int32_t top = newRow ? m_rowY + m_rowHeight : m_rowY;
  // Computed in 64 bits because h can be as large as INT32_MAX and the sum would otherwise
  // overflow.
  const int64_t bottom = int64_t(top) + h;
  // Refusing before any row field changes leaves the atlas as it was, so smaller glyphs can still
  // be placed afterwards. The very first reservation, which creates the coverage, is not held to
  // the limit.
  if (m_coverage && bottom > std::min(maxHeight, LGLTexture::kMaxSide)) return false;
  if (newRow) {
    m_rowY = top;
    m_rowX = 0;
    m_rowHeight = h;
  } else {
    m_rowHeight = std::max(m_rowHeight, h);
  }
  // The first buffer has exactly the row's height and is then rounded up by the code below: on a
  // fresh atlas a font of size 20 gets 20 rows, the bottom 20 is not below 20, and the coverage
  // becomes 32 rows.
  if (!m_coverage) {
    m_coverage = RCPtr<LPixelBuffer<unsigned char>>(
        new LPixelBuffer<unsigned char>(kAtlasWidth, m_rowHeight, kAtlasWidth));
  }
  const int32_t height = m_coverage->GetHeight();
  if (bottom < height) return true;
  // The block's own bottom decides the height (the row above it is already counted in its
  // top), so the coverage is never more than the power of two its rows need.
  const int32_t grown = PowerOfTwoAtLeast(int32_t(bottom));
  if (grown != height) {
    // The pixels stay where they are: rows are added below, zeroed.
    RCPtr<LPixelBuffer<unsigned char>> larger(
        new LPixelBuffer<unsigned char>(kAtlasWidth, grown, kAtlasWidth));
    // One copy is enough because both buffers have the same stride, so each row keeps its offset.
    // Atlas positions already stored in glyph records therefore stay valid.
    if (m_coverage->GetMemorySize() != 0 && larger->GetMemorySize() != 0) {
      std::memcpy(larger->GetMemory(), m_coverage->GetMemory(), m_coverage->GetMemorySize());
    }
    m_coverage = larger;
  }
  // A change of height makes the next flush define the texture again, so all of the coverage
  // counts as changed, not just the new block.
  m_dirty = RectT<float>{0, 0, float(kAtlasWidth), float(grown)};
  return true;
}

void LGLGlyphRenderer::LCachedFont::CopyGlyph(const LPixelBuffer<unsigned char>& bitmap,
                                              int32_t x, int32_t y) {
  const int32_t height = bitmap.GetHeight();
  if (height <= 0 || !m_coverage || x < 0 || y < 0) return;
  // Cut to the coverage (and to the bitmap's own memory) so no copy runs past either.
  const int32_t width = std::min(bitmap.GetWidth(), kAtlasWidth - x);
  // A glyph that reaches below the coverage loses its lower rows; if y is already past the end,
  // the count is not positive and nothing is copied.
  const int32_t rows = std::min(height, m_coverage->GetHeight() - y);
  for (int32_t row = 0; row < rows && width > 0; ++row) {
    const unsigned char* from = bitmap.GetPixelAddress(0, row);
    const unsigned char* fromEnd = bitmap.GetPixelAddress(width - 1, row);
    unsigned char* to = m_coverage->GetPixelAddress(x, y + row);
    // Both ends of the source row are checked, since a bitmap whose memory is shorter than its
    // stated size could start a row and not finish it.
    if (from == nullptr || fromEnd == nullptr || to == nullptr) break;
    std::memcpy(to, from, size_t(width));
  }
  // Takes in the one-texel border around the glyph, which ProcessGlyph reserves as well. A 10 by
  // 12 bitmap at (1, 1) marks (0, 0, 12, 14).
  const RectT<float> glyph{float(x - 1), float(y - 1), float(bitmap.GetWidth() + 2),
                           float(height + 2)};
  if (!IsDirty()) {
    m_dirty = glyph;
  } else {
    // The union is one bounding rectangle: adding (12, 0, 10, 12) to (0, 0, 12, 14) gives (0, 0,
    // 22, 14). Untouched texels between distant glyphs are uploaded too, in exchange for a single
    // upload.
    const float left = std::min(m_dirty.x, glyph.x);
    const float top = std::min(m_dirty.y, glyph.y);
    const float right = std::max(m_dirty.x + m_dirty.width, glyph.x + glyph.width);
    const float bottom = std::max(m_dirty.y + m_dirty.height, glyph.y + glyph.height);
    m_dirty = RectT<float>{left, top, right - left, bottom - top};
  }
}

void LGLGlyphRenderer::LCachedFont::Flush() {
  if (!IsDirty() || !m_coverage) return;
  const int32_t height = m_coverage->GetHeight();
  SGLPixelImage image;
  image.SetPixels(m_coverage->GetMemory(), kAtlasWidth, 1, kAtlasWidth, height, GL_ALPHA,
                  GL_UNSIGNED_BYTE);
  // A partial update is possible only while the texture exists at exactly the coverage's size. If
  // it was shrunk on loading or the coverage has grown since, texel positions would no longer
  // match, so everything is loaded again.
  const bool defined = IsTexture() && !Shrank() && GetTextureWidth() == float(kAtlasWidth) &&
                       GetTextureHeight() == float(height) && GetImageHeight() == float(height);
  if (!defined) {
    // The first upload, or the coverage grew: the texture is defined at its size and filled.
    // A failed upload (no context) stays dirty and is tried again at the next flush.
    if (Load(image, GL_ALPHA, LGLTexture::kNearest, 1.0f) != S_OK) return;
    m_uploadedTexels += uint64_t(kAtlasWidth) * uint64_t(height);
  } else {
    // Only the rectangle of the glyphs added since the last upload, cut to the coverage.
    const int32_t left = std::max(0, int32_t(std::floor(m_dirty.x)));
    const int32_t top = std::max(0, int32_t(std::floor(m_dirty.y)));
    const int32_t right = std::min(kAtlasWidth, int32_t(std::ceil(m_dirty.x + m_dirty.width)));
    const int32_t bottom = std::min(height, int32_t(std::ceil(m_dirty.y + m_dirty.height)));
    if (right > left && bottom > top) {
      if (UpdateRegion(image, left, top, right - left, bottom - top) != S_OK) return;
      m_uploadedTexels += uint64_t(right - left) * uint64_t(bottom - top);
    }
  }
  // Reached only when no upload failed; the early returns above keep the rectangle for the next
  // flush.
  m_dirty = RectT<float>{};
  ++m_uploads;
}

void LGLGlyphRenderer::LCachedFont::AddOwnGlyph(
    uint32_t character, const RCPtr<LPixelBuffer<unsigned char>>& coverage) {
  // Only the coverage is kept here. The texture is made at the first draw, so text that is merely
  // measured never creates one.
  m_ownGlyphs[character] = SOwnGlyph{coverage, nullptr};
}

void LGLGlyphRenderer::LCachedFont::DrawOwnGlyph(uint32_t character, float sw, float sh,
                                                 float dl, float dt, float dr, float db) {
  const auto found = m_ownGlyphs.find(character);
  if (found == m_ownGlyphs.end() || !found->second.coverage) return;
  SOwnGlyph& own = found->second;
  const LPixelBuffer<unsigned char>& coverage = *own.coverage;
  if (coverage.GetWidth() <= 0 || coverage.GetHeight() <= 0) return;
  // Also true when a texture object exists but no longer holds a loaded texture; it is then
  // rebuilt from the coverage, which is why that is kept after loading.
  if (!own.texture || !own.texture->IsTexture()) {
    own.texture = RCPtr<LGLTexture>(new LGLTexture());
    SGLPixelImage image;
    image.SetPixels(coverage.GetPixelAddress(0, 0), coverage.GetStride(), 1, coverage.GetWidth(),
                    coverage.GetHeight(), GL_ALPHA, GL_UNSIGNED_BYTE);
    // Tried again at its next draw when it cannot load now.
    if (own.texture->Load(image, GL_ALPHA, LGLTexture::kNearest, 1.0f) != S_OK) {
      own.texture = nullptr;
      return;
    }
  }
  own.texture->DrawQuad(0, 0, sw, sh, dl, dt, dr, db);
}

// ---- LGLGlyphRenderer ----

void LGLGlyphRenderer::SetMaxAtlasHeight(int32_t rows) {
  // Applies to glyphs added from now on. An atlas that is already taller keeps its size, but
  // blocks ending below the new limit are refused and get their own textures.
  m_maxAtlasHeight = std::clamp(rows, 1, LGLTexture::kMaxSide);
}

void LGLGlyphRenderer::BeginFont(const ConstRCPtr<LFont>& font, uint32_t flags) {
  m_flags = flags;
  // The bounds start as an empty box at the origin and only grow, so the result always includes
  // the point (0, 0).
  m_left = m_top = m_right = m_bottom = 0;
  m_font = font;
  m_batch.clear();
  RCPtr<LCachedFont>& slot = m_atlases.Acquire(font, false);
  if (!slot) {
    slot = RCPtr<LCachedFont>(new LCachedFont(font));
    ++m_statistics.atlasesCreated;
  }
  m_current = slot;
  // Uploads what earlier texts left pending, either because they ran without this flag or because
  // their upload failed.
  if ((flags & kUploadAtOnce) != 0) FlushCurrent();
}

void LGLGlyphRenderer::FlushCurrent() {
  // Flush may do nothing or fail, so the difference in the atlas's own counter is added rather
  // than one per call. A current atlas is required.
  const uint64_t before = m_current->GetUploads();
  m_current->Flush();
  m_statistics.uploads += m_current->GetUploads() - before;
}

void LGLGlyphRenderer::EndFont() {
  if (m_current) {
    // The glyphs this text added reach the texture in one upload, before its quads are drawn
    // in one batch.
    if ((m_flags & kUploadAtOnce) != 0) FlushCurrent();
    if ((m_flags & kDraw) != 0 && !m_batch.empty()) {
      // Each quad is 16 floats: four corners, each with an atlas position and a destination
      // position.
      m_current->DrawQuads(m_batch.data(), m_batch.size() / 16);
      ++m_statistics.batchesDrawn;
    }
  }
  m_batch.clear();
  m_current = nullptr;
  m_font = nullptr;
}

// Must run just before ProcessGlyph for the same glyph: it leaves the cached record in m_glyph, or
// an empty one when the character is new. The result tells the caller what to supply, and 0 means
// nothing, so a cached glyph need not be rasterized again.
uint32_t LGLGlyphRenderer::LookupGlyph(SGlyph& glyph) {
  m_glyph = SCachedGlyph{};
  if (!m_current) return kNeedIndex | kNeedBox | kNeedBitmap;
  const auto found = m_current->Glyphs().find(glyph.character);
  if (found == m_current->Glyphs().end()) return kNeedIndex | kNeedBox | kNeedBitmap;
  m_glyph = found->second;
  glyph.boxLeft = m_glyph.boxLeft;
  glyph.boxTop = m_glyph.boxTop;
  glyph.boxRight = m_glyph.boxRight;
  glyph.boxBottom = m_glyph.boxBottom;
  glyph.advanceX = m_glyph.advanceX;
  glyph.advanceY = m_glyph.advanceY;
  glyph.glyphIndex = m_glyph.glyphIndex;
  return 0;
}

void LGLGlyphRenderer::ProcessGlyph(SGlyph& glyph) {
  if (!m_current) return;
  LCachedFont& atlas = *m_current;
  // An empty record from LookupGlyph means the character is new to this atlas, so it is placed and
  // stored once; later draws skip this block.
  if (m_glyph.character == 0) {
    m_glyph.character = glyph.character;
    m_glyph.glyphIndex = glyph.glyphIndex;
    m_glyph.boxLeft = glyph.boxLeft;
    m_glyph.boxTop = glyph.boxTop;
    m_glyph.boxRight = glyph.boxRight;
    m_glyph.boxBottom = glyph.boxBottom;
    m_glyph.advanceX = glyph.advanceX;
    m_glyph.advanceY = glyph.advanceY;
    const int32_t w = glyph.bitmap ? glyph.bitmap->GetWidth() : 0;
    const int32_t h = glyph.bitmap ? glyph.bitmap->GetHeight() : 0;
    // A glyph wider than the atlas, or one that would make it taller than a texture can be,
    // gets a texture of its own.
    if (w >= 0 && h >= 0 && int64_t(w) + 2 <= kAtlasWidth &&
        atlas.Reserve(w + 2, int32_t(std::min<int64_t>(int64_t(h) + 2, INT32_MAX)),
                      m_maxAtlasHeight)) {
      // Reserve may have moved to a new row, so the position is read only after it succeeds. The
      // offset of 1 leaves a blank texel on each side: a 10 by 12 bitmap takes a 12 by 14 block,
      // and at row position 0 the next block starts at 12.
      m_glyph.atlasX = atlas.RowX() + 1;
      m_glyph.atlasY = atlas.RowY() + 1;
      m_glyph.placed = true;
      if (glyph.bitmap) atlas.CopyGlyph(*glyph.bitmap, m_glyph.atlasX, m_glyph.atlasY);
      atlas.SetRow(atlas.RowX() + w + 2, atlas.RowY(), atlas.RowHeight());
      ++m_statistics.glyphsAdded;
    } else {
      atlas.AddOwnGlyph(m_glyph.character, glyph.bitmap);
      ++m_statistics.glyphsOwnTexture;
    }
    atlas.Glyphs()[m_glyph.character] = m_glyph;
  }
  // With neither flag set the call only fills the atlas, which lets glyphs be prepared ahead of
  // drawing.
  if ((m_flags & (kAccumulateBounds | kDraw)) == 0) return;
  const float a = m_font ? float(m_font->GetAscent()) : 0.0f;
  if ((m_flags & kDraw) != 0) {
    const float sw = float(m_glyph.boxRight - m_glyph.boxLeft);
    const float sh = float(m_glyph.boxBottom - m_glyph.boxTop);
    const float dl = float(m_glyph.boxLeft) + glyph.penX;
    // The box is moved up by the font's ascent: with boxTop 3, ascent 12 and penY 0 the quad's top
    // edge is at -9.
    const float dt = float(m_glyph.boxTop) - a - glyph.penY;
    const float dr = float(m_glyph.boxRight) + glyph.penX;
    const float db = float(m_glyph.boxBottom) - a - glyph.penY;
    if (m_glyph.placed) {
      const float sl = float(m_glyph.atlasX);
      const float st = float(m_glyph.atlasY);
      const float sr = sl + sw;
      const float sb = st + sh;
      // Corners (left, top), (left, bottom), (right, bottom), (right, top).
      m_batch.insert(m_batch.end(),
                     {sl, st, dl, dt, sl, sb, dl, db, sr, sb, dr, db, sr, st, dr, dt});
    } else {
      // Drawn at once, since a batch can use only the atlas texture. Such glyphs therefore come
      // before the batched ones of the same text, whatever their order in it.
      atlas.DrawOwnGlyph(m_glyph.character, sw, sh, dl, dt, dr, db);
    }
    ++m_statistics.quadsDrawn;
  }
  if ((m_flags & kAccumulateBounds) != 0) {
    m_left = std::min(m_left, glyph.penX);
    m_top = std::min(m_top, float(m_glyph.boxTop) + glyph.penY);
    // The advance is in 64ths of a pixel and its fraction is dropped, so 650 counts as 10. Using
    // the advance instead of the box lets trailing spaces widen the text.
    m_right = std::max(m_right, glyph.penX + float(m_glyph.advanceX >> 6));
    m_bottom = std::max(m_bottom, float(m_glyph.boxBottom) + glyph.penY);
  }
}

// Null pointers are skipped. The values outlive EndFont and are reset by the next BeginFont.
void LGLGlyphRenderer::GetBounds(float* left, float* top, float* right, float* bottom) const {
  if (left) *left = m_left;
  if (top) *top = m_top;
  if (right) *right = m_right;
  if (bottom) *bottom = m_bottom;
}

// Searches the entries directly instead of acquiring one, so looking for a font without an atlas
// creates nothing and returns null. The pointer returned carries no reference of its own.
LGLGlyphRenderer::LCachedFont* LGLGlyphRenderer::FindAtlas(const LFont& font) const {
  for (int32_t i = 0; i < m_atlases.GetCapacity(); ++i) {
    const auto& entry = m_atlases.GetEntry(i);
    if (entry.object && entry.handle == font.GetID()) return entry.object.Get();
  }
  return nullptr;
}

}  // namespace ZQ
