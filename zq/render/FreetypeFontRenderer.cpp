// FreetypeFontRenderer.cpp: layout and rasterisation with FreeType's cache manager.
#include "zq/render/FreetypeFontRenderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H
#include FT_GLYPH_H

#include <algorithm>
#include <cstring>
#include <string>

#include "zq/render/FontScan.h"

namespace ZQ {
namespace {

// The process-wide FreeType state, shared by every font renderer and freed with the last.
struct SharedFreetype {
  FT_Library library = nullptr;
  // Null while the library is closed or when its start failed. LookupSize tests it first, so the
  // text calls then fail without reaching FreeType.
  FTC_Manager manager = nullptr;
  // Counts a renderer even when starting FreeType failed, so that each destructor has exactly one
  // count to give back.
  int32_t users = 0;
};
SharedFreetype g_freetype;

// Face identifiers are the scan's face ids plus one: the cache manager takes a null
// identifier as no face, and 0 is the first family's regular face.
FTC_FaceID ToFaceID(int32_t id) { return reinterpret_cast<FTC_FaceID>(intptr_t(id) + 1); }
int32_t FromFaceID(FTC_FaceID id) { return int32_t(reinterpret_cast<intptr_t>(id) - 1); }

// A path's UTF-8 form; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(const WideString& text) {
  std::string out;
  const char16_t* units = text.GetString();
  const int32_t n = text.GetLength();
  for (int32_t i = 0; i < n; ++i) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      // Joins the pair and steps i past its second half: D83D DE00 gives 0x10000 + 0xF400 + 0x200
      // = U+1F600, written below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00u);
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The cache manager calls this when it needs a face it does not hold, and it owns the face it
// gets. An error from here fails the whole lookup, so LookupSize returns null.
FT_Error RequestFace(FTC_FaceID faceID, FT_Library library, FT_Pointer /*data*/, FT_Face* face) {
  const int32_t id = FromFaceID(faceID);
  const std::string path = ToUtf8(LFontFileInfo::GetFilePath(id));
  if (path.empty()) return FT_Err_Cannot_Open_Resource;
  return FT_New_Face(library, path.c_str(), LFontFileInfo::GetFaceIndex(id), face);
}

// The size of the font, or null.
FT_Size LookupSize(const LFont& font) {
  if (g_freetype.manager == nullptr) return nullptr;
  if (LFontFileInfo::GetFontFileList().GetCount() == 0) LFontFileInfo::ScanFontFolder();
  if (LFontFileInfo::GetFontFileList().GetCount() == 0) return nullptr;
  FTC_ScalerRec scaler{};
  scaler.face_id = ToFaceID(LFontFileInfo::GetFileID(font));
  scaler.width = 0;
  // With pixel at 0 the height counts in 1/64 points: 12 points give 768, which is 16 pixels per
  // em at 96 per inch. A width of 0 means the same as the height.
  scaler.height = FT_UInt(font.GetSize() * 64.0f);
  scaler.pixel = 0;
  scaler.x_res = 96;
  scaler.y_res = 96;
  FT_Size size = nullptr;
  // The size stays the manager's property: callers must not free it, and must be done with it
  // before another lookup, which may drop it from the cache.
  if (FTC_Manager_LookupSize(g_freetype.manager, &scaler, &size) != 0) return nullptr;
  return size;
}

// The coverage of the slot's rendered bitmap, 0 to 255 a pixel.
RCPtr<LPixelBuffer<unsigned char>> CoverageOf(const FT_Bitmap& bitmap) {
  const int32_t width = int32_t(bitmap.width);
  const int32_t rows = int32_t(bitmap.rows);
  const int32_t pitch = bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch;
  if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
    RCPtr<LPixelBuffer<unsigned char>> buffer(new LPixelBuffer<unsigned char>(width, rows, width));
    for (int32_t y = 0; y < rows; ++y) {
      const unsigned char* row = bitmap.buffer + size_t(y) * size_t(pitch);
      for (int32_t x = 0; x < width; ++x) {
        unsigned char* to = buffer->GetPixelAddress(x, y);
        // A byte holds eight pixels, the leftmost in its top bit: x = 10 reads byte 1 with the
        // mask 0x20.
        if (to) *to = (row[x >> 3] & (0x80 >> (x & 7))) != 0 ? 255 : 0;
      }
    }
    return buffer;
  }
  // A grey bitmap already has one byte a pixel, so its rows keep FreeType's pitch. A glyph without
  // rows, such as a space, passes null for the pixels.
  return RCPtr<LPixelBuffer<unsigned char>>(
      new LPixelBuffer<unsigned char>(width, rows, pitch, rows > 0 ? bitmap.buffer : nullptr));
}

}  // namespace

// ---- LFontRenderer ----

RectT<float>& LFontRenderer::MeasureText(RectT<float>& out, const WideString& text,
                                         const LFont& font) {
  // The processor gathers the bounds while the text is laid out, so this must run before
  // GetTextBounds.
  RenderText(text, font, m_processor.Get(), kMeasureFlags);
  float left = 0, top = 0, right = 0, bottom = 0;
  GetTextBounds(&left, &top, &right, &bottom);
  const float a = float(font.GetAscent());
  const float d = float(font.GetDescent());
  const float t = std::min(top, a);
  // The line's ascent and descent widen the ink box: ink from -9 to 2 with ascent -14 and descent
  // 4 gives y = -14 and height 18.
  out = RectT<float>{left, t, right + 1 - left, std::max(bottom, d) - t};
  return out;
}

void LFontRenderer::GetTextBounds(float* left, float* top, float* right, float* bottom) const {
  if (m_processor) {
    m_processor->GetBounds(left, top, right, bottom);
    return;
  }
  *left = *top = *right = *bottom = 0;
}

// ---- LFreetypeFontRenderer ----

LFreetypeFontRenderer::LFreetypeFontRenderer(const RCPtr<LGlyphProcessor>& processor)
    : LFontRenderer(processor) {
  if (LFontFileInfo::GetFontFileList().GetCount() == 0) LFontFileInfo::ScanFontFolder();
  // Only the renderer that raises the count from 0 starts FreeType; later ones use what it left,
  // even a null manager.
  if (g_freetype.users++ > 0) return;
  if (FT_Init_FreeType(&g_freetype.library) != 0) {
    g_freetype.library = nullptr;
    return;
  }
  if (FTC_Manager_New(g_freetype.library, 8, 16, 4194304, &RequestFace, nullptr,
                      &g_freetype.manager) != 0) {
    g_freetype.manager = nullptr;
  }
}

LFreetypeFontRenderer::~LFreetypeFontRenderer() {
  if (--g_freetype.users > 0) return;
  // The manager goes first because the faces and sizes it holds belong to the library.
  if (g_freetype.manager) FTC_Manager_Done(g_freetype.manager);
  if (g_freetype.library) FT_Done_FreeType(g_freetype.library);
  g_freetype.manager = nullptr;
  g_freetype.library = nullptr;
}

int32_t LFreetypeFontRenderer::SharedUsers() { return g_freetype.users; }

ZQRESULT LFreetypeFontRenderer::GetFontMetrics(const LFont& font, int32_t* height,
                                               int32_t* ascent, int32_t* descent) {
  FT_Size size = LookupSize(font);
  if (size == nullptr) return E_FAIL;
  // FreeType's metrics are 26.6 fixed point with y upwards, hence the shift and the change of
  // sign. An ascender of 900 gives -14; a descender of -200 shifts down to -4 and gives 4.
  const int32_t a = -int32_t(size->metrics.ascender >> 6);
  const int32_t d = -int32_t(size->metrics.descender >> 6);
  // The height is at least the em in pixels, 16 for 12 points, and further down at least descent
  // minus ascent, so a line always holds its own cell.
  const int32_t h = std::max(int32_t(size->metrics.height >> 6), int32_t(96.0f * font.GetSize() / 72.0f));
  if (ascent) *ascent = a;
  if (descent) *descent = d;
  if (height) *height = std::max(h, d - a);
  return S_OK;
}

int32_t LFreetypeFontRenderer::RenderText(const WideString& text, const LFont& font,
                                          LGlyphProcessor* processor, uint32_t flags) {
  FT_Size size = LookupSize(font);
  if (size == nullptr || processor == nullptr) return 0;
  FT_Face face = size->face;
  const bool kerning = FT_HAS_KERNING(face);
  processor->BeginFont(ConstRCPtr<LFont>(&font), flags);
  float penX = 0;
  float penY = 0;
  uint32_t previous = 0;
  LGlyphProcessor::SGlyph record;
  const int32_t n = int32_t(text.GetLength());
  const char16_t* units = text.GetString();
  for (int32_t i = 0; i < n; ++i) {
    const char16_t c = units[i];
    record.character = c;
    record.bitmap = nullptr;
    record.glyphIndex = 0;
    record.boxLeft = record.boxTop = record.boxRight = record.boxBottom = 0;
    record.advanceX = record.advanceY = 0;
    // A status of 0 means the processor knows the glyph and has filled the record, so FreeType is
    // not asked again. Otherwise its bits say whether box and bitmap are wanted.
    const uint32_t status = processor->LookupGlyph(record);
    const uint32_t index = status != 0 ? FT_Get_Char_Index(face, c) : record.glyphIndex;
    // Index 0 is the face's missing glyph: the character is neither drawn nor advances the pen,
    // and the next pair is kerned as if it were absent.
    if (index == 0) continue;
    FT_Glyph glyph = nullptr;
    if (status != 0) {
      // FT_Get_Glyph makes a copy apart from the face's slot. The copy must be freed on each way
      // out of this pass of the loop.
      if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0 ||
          FT_Get_Glyph(face->glyph, &glyph) != 0) {
        continue;
      }
      record.glyphIndex = index;
      // Whole 32 bits: a 16-bit advance wraps past 511 pixels (large fonts).
      record.advanceX = int32_t(face->glyph->advance.x);
      record.advanceY = int32_t(face->glyph->advance.y);
      if ((status & (LGlyphProcessor::kNeedBox | LGlyphProcessor::kNeedBitmap)) != 0) {
        FT_BBox box;
        // FreeType's y points upwards, so the top comes from yMax and the bottom from yMin, both
        // negated.
        FT_Glyph_Get_CBox(glyph, FT_GLYPH_BBOX_PIXELS, &box);
        record.boxLeft = int32_t(box.xMin);
        record.boxTop = -int32_t(box.yMax);
        record.boxRight = int32_t(box.xMax);
        record.boxBottom = -int32_t(box.yMin);
      }
      if ((status & LGlyphProcessor::kNeedBitmap) != 0) {
        const FT_Render_Mode first =
            font.GetSize() >= 8.0f ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO;
        const FT_Render_Mode second =
            first == FT_RENDER_MODE_NORMAL ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL;
        // The other mode is tried only when the preferred one fails; a glyph that neither can
        // render is left out.
        if (FT_Render_Glyph(face->glyph, first) != 0 &&
            FT_Render_Glyph(face->glyph, second) != 0) {
          FT_Done_Glyph(glyph);
          continue;
        }
        record.bitmap = CoverageOf(face->glyph->bitmap);
      }
    }
    if (kerning) {
      // Kerning needs a glyph before it, so the first drawn glyph takes the other branch: a box
      // left of -2 moves the pen right by 2.
      if (previous != 0) {
        FT_Vector delta{};
        FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &delta);
        penX += float(delta.x) / 64.0f;
      } else if (record.boxLeft < 0) {
        penX -= float(record.boxLeft);
      }
    }
    record.penX = penX;
    record.penY = penY;
    processor->ProcessGlyph(record);
    if (glyph != nullptr) FT_Done_Glyph(glyph);
    record.bitmap = nullptr;
    // Advances are 1/64 pixels: 640 moves the pen by 10. This comes after ProcessGlyph, which
    // needs the pen where the glyph starts.
    penX += float(record.advanceX) / 64.0f;
    penY += float(record.advanceY) / 64.0f;
    previous = index;
    record.charactersDone = i + 1;
  }
  processor->EndFont();
  return n;
}

}  // namespace ZQ
