// Look.h: ZQ::LLook, one appearance of a control: a client part drawn in a client rectangle,
// docked non-client parts laid out around or over it, a label text placed in a text
// rectangle, an optional bitmap part supplied at run time, and a clip region. A control holds
// one look per entry of its skin's look list and draws them with one opacity each.
//
// All sizes inside a look are whole pixels in the look's own coordinates (0, 0 = the
// control's top-left). Offsets and part sizes of the skin are unscaled and multiplied by the
// look's scale. Layout runs only when the size, the scale or the descriptor changes.
//
// Drawing walks the dirty rectangles (root-window coordinates; the renderer's current origin
// converts them) that meet the piece being drawn, with the clip narrowed to each piece.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "zq/base/RefCountedObject.h"
#include "zq/base/StringT.h"
#include "zq/control/VisualPart.h"
#include "zq/render/Renderer.h"
#include "zq/skin/LookDescriptor.h"
#include "zq/system/Region.h"

namespace ZQ {

class LFont;
class LFontText;

class LLook : public virtual LRefCountedObject {
 public:
  // A new look of size (0, 0) and scale 1 built from the entry. `wrap`: the label text wraps.
  static RCPtr<LLook> Create(const RCPtr<LLookDescriptor>& entry, bool wrap);
  ~LLook() override;

  // (Re)builds the parts from the entry and lays out again at the current size. 0.
  ZQRESULT BuildParts(const RCPtr<LLookDescriptor>& entry, bool wrap);
  // 1 when unchanged, else 0 after laying out.
  ZQRESULT SetSize(int32_t width, int32_t height);
  // 1 when unchanged, else 0 (laid out again unless the size is (0, 0)).
  ZQRESULT SetScale(float scale);
  // 1 when the label text's font (text) changed, 0 when not; 1 without label text.
  ZQRESULT SetFont(const RCPtr<LFont>& font);
  ZQRESULT SetText(const WideString& text);
  // The stencil rectangle becomes the client rectangle. 0.
  ZQRESULT UpdateStencil();
  // The text rectangle for a look of width x height; (0, 0, width, height) without a text
  // descriptor.
  RectT<float> GetTextRect(int32_t width, int32_t height) const;
  // The look width (height) at which the text rectangle holds `text` pixels, plus one scale
  // unit. A text rectangle that does not grow with the look (equal relative edges), or no text
  // descriptor, gives the current width (height): the look cannot grow the text.
  int32_t GetWidthForTextWidth(int32_t text) const;
  int32_t GetHeightForTextHeight(int32_t text) const;
  // Non-client parts first, in index order, then the bitmap part, then the client part.
  uint32_t GetColorAtPoint(const PointT<int32_t>& point) const;
  // Null bitmap: drops the bitmap part (1 when there was none). Else a part for the bitmap
  // drawn in `resizeMode`, drawn instead of the client part when `replacesClientPart`. 0.
  ZQRESULT SetBitmap(const RCPtr<LBitmap>& bitmap, int32_t resizeMode, bool replacesClientPart);

  // The renderer's current origin is the look's top-left; `dirty` is in root-window
  // coordinates. 0.
  virtual ZQRESULT DrawNonClientParts(LRenderer& renderer, const Region& dirty);
  virtual ZQRESULT DrawClientPart(LRenderer& renderer, const Region& dirty);
  // The text moves by minus `offset`. 1 without label text, else 0. The text takes the
  // foreground part's colour; a bitmap or gradient foreground gives the colour of its first
  // pixel (the text is never filled with a pattern).
  virtual ZQRESULT DrawLabelText(LRenderer& renderer, const Region& dirty, const PointT<double>& offset);

  const RCPtr<LLookDescriptor>& GetDescriptor() const { return m_descriptor; }
  // The effective text descriptor of the entry (null: no label text).
  const RCPtr<LLookTextDescriptor>& GetTextDescriptor() const { return m_text; }
  PointT<int32_t> GetSize() const { return {m_width, m_height}; }
  float GetScale() const { return m_scale; }
  const RectT<int32_t>& GetClientRect() const { return m_clientRect; }
  const RectT<int32_t>& GetStencilRect() const { return m_stencilRect; }
  uint32_t GetNonClientCount() const { return uint32_t(m_nonClientRects.size()); }
  const RectT<int32_t>& GetNonClientRect(uint32_t index) const { return m_nonClientRects[index]; }
  const RCPtr<LVisualPart>& GetNonClientPart(uint32_t index) const { return m_nonClientParts[index]; }
  const RCPtr<LVisualPart>& GetClientPart() const { return m_clientPart; }
  // Replaces the client part (a control's SetLookPart).
  void SetClientPart(const RCPtr<LVisualPart>& part) { m_clientPart = part; }
  const RCPtr<LVisualPart>& GetBitmapPart() const { return m_bitmapPart; }
  const RCPtr<LVisualPart>& GetTextForegroundPart() const { return m_textForeground; }
  // The label text takes the part's colour from now on (another control's look shares its
  // text colour this way). 1 without label text or for the part it has, else 0.
  ZQRESULT SetTextForegroundPart(const RCPtr<LVisualPart>& part);
  // The laid-out label text; null without a text descriptor.
  const RCPtr<LFontText>& GetLabelText() const { return m_labelText; }
  PointT<int32_t> GetTextOrigin() const { return m_textOrigin; }
  // The text rectangle's size as of the last layout.
  PointT<int32_t> GetTextBoxSize() const { return m_textBoxSize; }
  // When not empty, everything the look draws is limited to it (look coordinates).
  Region& GetClipRegion() { return m_clipRegion; }
  const Region& GetClipRegion() const { return m_clipRegion; }

 private:
  LLook();
  void Layout();
  // The dirty rectangles to walk: `dirty`, or its part inside the clip region.
  void CollectDirty(const LRenderer& renderer, const Region& dirty, Region& out) const;

  RCPtr<LLookDescriptor> m_descriptor;
  RCPtr<LLookTextDescriptor> m_text;
  RCPtr<LDockedPart> m_clientDocked;
  RCPtr<LNonClientList> m_nonClientList;
  RCPtr<LVisualPart> m_textForeground;
  int32_t m_width = 0;
  int32_t m_height = 0;
  RectT<int32_t> m_clientRect;
  std::vector<RectT<int32_t>> m_nonClientRects;
  std::vector<RCPtr<LVisualPart>> m_nonClientParts;
  RCPtr<LVisualPart> m_clientPart;
  RCPtr<LVisualPart> m_bitmapPart;
  bool m_bitmapReplacesClientPart = false;
  RectT<int32_t> m_stencilRect;
  RCPtr<LFontText> m_labelText;
  PointT<int32_t> m_textOrigin;
  PointT<int32_t> m_textBoxSize;
  Region m_clipRegion;
  float m_scale = 1.0f;
};

}  // namespace ZQ
