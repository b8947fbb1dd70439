// FreetypeFontRenderer.h: text for the OpenGL renderer. A font renderer lays a text out glyph
// by glyph and hands every glyph to a glyph processor (GLGlyphRenderer.h), which draws it and
// keeps the bounds; LFreetypeFontRenderer does so with FreeType, its faces and sizes held by
// FreeType's cache manager.
//
// Sizes are points at 96 pixels per inch. Metrics are whole pixels, y downwards: the ascent
// negative, the descent positive. Fonts below 8 points render monochrome, others in grey.
// With a face that has kerning the pairs are kerned, and the first glyph is moved right so
// that its ink does not start left of the pen.
//
// The FreeType library and its cache manager are shared by every font renderer of the process
// and live while any of them does. The face of a font is the one the font-folder scan gives
// for its family and style (its file and its face in a collection).
//
// User-interface thread only; nothing is locked.
#pragma once

#include <cstdint>

#include "zq/base/Result.h"
#include "zq/base/StringT.h"
#include "zq/render/Font.h"
#include "zq/render/GLGlyphRenderer.h"

namespace ZQ {

class LFontRenderer : public virtual LRefCountedObject {
 public:
  // What MeasureText asks of RenderText: bounds only.
  static constexpr uint32_t kMeasureFlags = 3;
  // What the OpenGL renderer draws with: draw, upload at once, bounds.
  static constexpr uint32_t kDrawFlags = 15;

  explicit LFontRenderer(const RCPtr<LGlyphProcessor>& processor) : m_processor(processor) {}

  // The box of the text relative to the baseline at the pen origin: at least one line high
  // and one pixel wider than the inked extent.
  virtual RectT<float>& MeasureText(RectT<float>& out, const WideString& text, const LFont& font);
  virtual ZQRESULT GetFontMetrics(const LFont& font, int32_t* height, int32_t* ascent,
                                  int32_t* descent) = 0;
  // Lays the text out through the processor; the number of code units consumed.
  virtual int32_t RenderText(const WideString& text, const LFont& font,
                             LGlyphProcessor* processor, uint32_t flags) = 0;
  virtual void GetTextBounds(float* left, float* top, float* right, float* bottom) const;

  LGlyphProcessor* GetGlyphProcessor() const { return m_processor.Get(); }

 private:
  RCPtr<LGlyphProcessor> m_processor;
};

class LFreetypeFontRenderer : public LFontRenderer {
 public:
  // The first font renderer of the process starts FreeType and its cache manager (8 faces,
  // 16 sizes, 4 MiB); the font-folder scan runs when its list is empty.
  explicit LFreetypeFontRenderer(const RCPtr<LGlyphProcessor>& processor);
  ~LFreetypeFontRenderer() override;

  ZQRESULT GetFontMetrics(const LFont& font, int32_t* height, int32_t* ascent,
                          int32_t* descent) override;
  int32_t RenderText(const WideString& text, const LFont& font, LGlyphProcessor* processor,
                     uint32_t flags) override;

  // How many font renderers share the FreeType library now (0 when it is closed).
  static int32_t SharedUsers();
};

}  // namespace ZQ
