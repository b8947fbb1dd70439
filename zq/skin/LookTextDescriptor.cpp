// LookTextDescriptor.cpp: look-text descriptors, their order and text form.
#include "zq/skin/LookTextDescriptor.h"

#include <bit>
#include <cstring>

#include "zq/render/FloatOrder.h"

namespace ZQ {

// Holds one label text's placement, colouring part and font, and turns them into a sort order and
// a string. The constructor keeps its own clone of the caller's font, or a new default one, so the
// font is set from the start and ToString can use it directly. ToString and Compare both take the
// record first, then the part, then the font.
LLookTextDescriptor::LLookTextDescriptor(const Edges& edges,
                                         const RCPtr<LVisualPartDescriptor>& foreground,
                                         const LFontDescriptor* font)
    : m_edges(edges),
      m_foreground(foreground),
      m_font(font != nullptr ? font->Clone() : LFontDescriptor::Create()) {}

LLookTextDescriptor::~LLookTextDescriptor() = default;

WideString LLookTextDescriptor::ToString() const {
  // The record as it lies in memory on a little-endian machine.
  unsigned char record[sizeof(Edges)];
  // Ten members of four bytes each leave no padding between them, so no stray bytes reach the
  // text.
  std::memcpy(record, &m_edges, sizeof record);
  const WideString encoded(NarrowString(ByteEncoding::Base64, record, uint32_t(sizeof record)));
  const WideString part = m_foreground.IsNull() ? WideString() : m_foreground->GetName();
  RCPtr<LFontDescriptor> defaults = LFontDescriptor::Create();
  // A default font adds no third piece. With another font and no part the name stays empty, as in
  // "record::font".
  if (*m_font == *defaults)
    return WideString::Format(u"%s:%s", encoded.GetString(), part.GetString());
  const WideString font = m_font->ToString();
  return WideString::Format(u"%s:%s:%s", encoded.GetString(), part.GetString(), font.GetString());
}

int LLookTextDescriptor::Compare(const LLookTextDescriptor& other) const {
  const Edges& a = m_edges;
  const Edges& b = other.m_edges;
  // The first nonzero result decides, so a later value counts only when all earlier ones tie.
  // Comparing the raw bytes instead would misplace negative floats and little-endian integers.
  if (int c = CompareFloat(a.leftRelative, b.leftRelative)) return c;
  if (int c = CompareValues(a.leftAbsolute, b.leftAbsolute)) return c;
  if (int c = CompareFloat(a.rightRelative, b.rightRelative)) return c;
  if (int c = CompareValues(a.rightAbsolute, b.rightAbsolute)) return c;
  if (int c = CompareFloat(a.horizontalAlignment, b.horizontalAlignment)) return c;
  if (int c = CompareFloat(a.topRelative, b.topRelative)) return c;
  if (int c = CompareValues(a.topAbsolute, b.topAbsolute)) return c;
  if (int c = CompareFloat(a.bottomRelative, b.bottomRelative)) return c;
  if (int c = CompareValues(a.bottomAbsolute, b.bottomAbsolute)) return c;
  if (int c = CompareFloat(a.verticalAlignment, b.verticalAlignment)) return c;
  if (int c = ComparePartReferences(m_foreground.Get(), other.m_foreground.Get())) return c;
  if (m_font.IsNull() || other.m_font.IsNull()) {
    return CompareValues(!m_font.IsNull(), !other.m_font.IsNull());
  }
  return m_font->Compare(*other.m_font);
}

}  // namespace ZQ
