// LookTextDescriptor.h: ZQ::LLookTextDescriptor, where a look draws its label text: four
// edges (each a factor of the control's extent plus an offset), two alignments, the
// foreground part that colours the text and the font. The look code places and draws the
// text; this class holds the description and gives the order and text form that the look
// descriptors build on.
//
// Order: the ten record values in their order (floats with FloatOrder.h), the foreground part
// (none first, then the parts' value order, then their creation order), the font (none first,
// then the font order). Equal: the same record values, the same part object, equal fonts.
#pragma once

#include <cstdint>

#include "zq/base/RefCountedObject.h"
#include "zq/base/StringT.h"
#include "zq/skin/FontDescriptor.h"
#include "zq/skin/VisualPartDescriptor.h"

namespace ZQ {

class LLookTextDescriptor : public virtual LRefCountedObject {
 public:
  // The ten values in their stored order: 40 bytes, 4 each.
  struct Edges {
    float leftRelative = 0.0f;
    int32_t leftAbsolute = 0;
    float rightRelative = 0.0f;
    int32_t rightAbsolute = 0;
    float horizontalAlignment = 0.0f;
    float topRelative = 0.0f;
    int32_t topAbsolute = 0;
    float bottomRelative = 0.0f;
    int32_t bottomAbsolute = 0;
    float verticalAlignment = 0.0f;
  };
  static_assert(sizeof(Edges) == 40);

  // Keeps the part and a clone of the font (a new default font descriptor when none).
  LLookTextDescriptor(const Edges& edges, const RCPtr<LVisualPartDescriptor>& foreground,
                      const LFontDescriptor* font);

  // The record in base64 and the foreground part's name, joined by ":"; then ":" and the
  // font's text when the font is not the default one.
  WideString ToString() const override;

  int Compare(const LLookTextDescriptor& other) const;
  bool Equals(const LLookTextDescriptor& other) const { return Compare(other) == 0; }

  const Edges& GetEdges() const { return m_edges; }
  const RCPtr<LVisualPartDescriptor>& GetForegroundPart() const { return m_foreground; }
  const RCPtr<LFontDescriptor>& GetFontDescriptor() const { return m_font; }

 private:
  ~LLookTextDescriptor() override;

  Edges m_edges;
  RCPtr<LVisualPartDescriptor> m_foreground;
  RCPtr<LFontDescriptor> m_font;
};

}  // namespace ZQ
