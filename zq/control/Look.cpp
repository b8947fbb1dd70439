// Look: building a look from its look-list entry, laying out its parts for a size and a
// scale, drawing the parts over the dirty rectangles, and the colour under a point.
#include "zq/control/Look.h"

#include <algorithm>
#include <cmath>

#include "zq/control/Drawing.h"
#include "zq/control/FontText.h"
#include "zq/control/Geometry.h"

namespace ZQ {

namespace {

// Truncation toward zero of a scaled skin value, as int32 (saturating).
int32_t Scaled(int32_t value, float scale) {
  // Truncation pulls negative offsets towards zero too: -7 at scale 1.5 is -10.5 and becomes -10.
  const float v = std::trunc(float(value) * scale);
  // Written as a negated comparison so that a NaN also ends here and never reaches the cast, which
  // is undefined for values outside int32.
  if (!(v >= -2147483648.0f)) return INT32_MIN;
  if (v >= 2147483648.0f) return INT32_MAX;
  return int32_t(v);
}

// The lower bound is applied last, so a negative high gives 0 and not a negative extent.
int32_t Limit(int64_t value, int32_t high) {
  return int32_t(std::max<int64_t>(0, std::min<int64_t>(value, high)));
}

// An edge or extent computed in 64 bits, saturated to int32.
int32_t Saturate(int64_t value) {
  return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

float LimitFloat(float value) {
  return std::clamp(value, -8388608.0f, 8388608.0f);
}

RectD ToD(const RectT<int32_t>& r) {
  return RectD{double(r.x), double(r.y), double(r.width), double(r.height)};
}

// The current origin and clip of the renderer; the default state outside a paint.
const RenderState& CurrentState(const LRenderer& renderer) {
  // Static because a reference is returned; a local state would be gone by the time the caller
  // reads it.
  static const RenderState none;
  const LRenderContextInfo* context = renderer.GetCurrentContext();
  return context == nullptr ? none : context->GetState();
}

// A dirty rectangle in the coordinates of the current origin.
RectD ToLocal(const Region::Node& node, const RenderState& state) {
  // The edges are converted before subtracting, so a very wide rectangle cannot overflow int32.
  return RectD{double(node.left) - state.origin.x, double(node.top) - state.origin.y,
               double(node.right) - double(node.left), double(node.bottom) - double(node.top)};
}

PointT<float> PartSize(const RectT<int32_t>& r) {
  return {LimitFloat(float(r.width)), LimitFloat(float(r.height))};
}

}  // namespace

LLook::LLook() = default;
LLook::~LLook() = default;

RCPtr<LLook> LLook::Create(const RCPtr<LLookDescriptor>& entry, bool wrap) {
  RCPtr<LLook> look(new LLook());
  look->BuildParts(entry, wrap);
  return look;
}

namespace {

// The colour a foreground part gives the text: a colour fill's colour (whatever its natural
// size), else the colour of the part's first pixel.
uint32_t TextColour(const RCPtr<LVisualPart>& part) {
  // Without a foreground part the text object is made with opaque black.
  if (part.IsNull()) return 0xFF000000;
  if (part->GetBitmap().IsNull() && !part->GetColorizer().IsNull() &&
      part->GetColorizer()->GetType() == LColorizer::kSolid) {
    ColorF colour = part->GetColorizer()->GetColor();
    colour.alpha *= part->GetAlphaModifier();
    return colour.ToARGB();
  }
  return part->GetColorAtPoint(PointT<int32_t>{0, 0});
}

}  // namespace

// Resolves the entry's parts and then lays them out. A null entry is allowed and leaves a look
// without text, client part or non-client parts. The text foreground must be resolved before the
// text object is made, because the colour is passed to its constructor.
ZQRESULT LLook::BuildParts(const RCPtr<LLookDescriptor>& entry, bool wrap) {
  m_descriptor = entry;
  m_textForeground = nullptr;
  m_text = entry.IsNull() ? nullptr : entry->GetTextDescriptor();
  if (m_text.IsNull()) {
    m_labelText = nullptr;
  } else {
    m_textForeground = GetVisualPart(m_text->GetForegroundPart());
    if (m_labelText.IsNull()) {
      m_labelText = RCPtr<LFontText>(new LFontText(WideString(), nullptr, TextColour(m_textForeground)));
    }
    const LLookTextDescriptor::Edges& e = m_text->GetEdges();
    m_labelText->SetWrap(wrap);
    m_labelText->SetHorizontalAlignment(e.horizontalAlignment);
    m_labelText->SetVerticalAlignment(e.verticalAlignment);
  }
  m_clientDocked = entry.IsNull() ? nullptr : entry->GetClientPart();
  m_clientPart = m_clientDocked.IsNull() ? nullptr : GetVisualPart(m_clientDocked->GetPart());
  m_nonClientList = entry.IsNull() ? nullptr : entry->GetNonClientList();
  const size_t count = m_nonClientList.IsNull() ? 0 : m_nonClientList->GetParts().size();
  // Both lists need their final length before SetSize, since Layout loops over the rectangles and
  // writes to the parts by the same index.
  m_nonClientRects.assign(count, RectT<int32_t>{});
  m_nonClientParts.assign(count, nullptr);
  const int32_t width = m_width, height = m_height;
  // Clearing the size makes SetSize see a change and run Layout even though the size is the same.
  // If the look was still 0 by 0, SetSize returns at once and the layout waits for a real size.
  m_width = m_height = 0;
  SetSize(width, height);
  return 0;
}

// Returns 1 if the size is already set and 0 after a new layout.
ZQRESULT LLook::SetSize(int32_t width, int32_t height) {
  if (width == m_width && height == m_height) return 1;
  m_width = width;
  m_height = height;
  Layout();
  return 0;
}

// A scale change affects every scaled offset, so a look with a size is laid out again through
// SetSize. One still at 0 by 0 just keeps the scale for later.
ZQRESULT LLook::SetScale(float scale) {
  if (scale == m_scale) return 1;
  m_scale = scale;
  if (m_width != 0 || m_height != 0) {
    const int32_t width = m_width, height = m_height;
    m_width = m_height = 0;
    SetSize(width, height);
  }
  return 0;
}

// Recomputes what depends on size and scale: the client rectangle, the rectangle and part of each
// non-client entry, the text box and finally the stencil rectangle, which copies the client
// rectangle and so has to come after it.
void LLook::Layout() {
  const int32_t W = m_width, H = m_height;
  const float s = m_scale;
  if (!m_clientDocked.IsNull()) {
    const LDockedPart::Placement& c = m_clientDocked->GetPlacement();
    const int32_t x = Limit(Scaled(c.left, s), W);
    const int32_t y = Limit(Scaled(c.top, s), H);
    // Right and bottom are offsets from the far edges, so an inset is negative. With a width of
    // 200, left 4, right -4 and scale 1.5, x is 6 and the client width 200 - 6 - 6 = 188. Limiting
    // to W - x keeps the client inside the look.
    m_clientRect = RectT<int32_t>{x, y, Limit(int64_t(W) + Scaled(c.right, s) - x, W - x),
                                  Limit(int64_t(H) + Scaled(c.bottom, s) - y, H - y)};
  } else {
    m_clientRect = RectT<int32_t>{0, 0, std::max(0, W), std::max(0, H)};
  }
  for (size_t i = 0; i < m_nonClientRects.size(); ++i) {
    const RCPtr<LDockedPart>& docked = m_nonClientList->GetParts()[i];
    const LDockedPart::Placement& p = docked->GetPlacement();
    const int32_t f = p.offsetFlags;
    // The part's natural size serves where the placement gives no width or height of its own.
    const LVisualPartDescriptor::Size natural =
        docked->GetPart().IsNull() ? LVisualPartDescriptor::Size{} : docked->GetPart()->GetSize();
    const int32_t left = (f & LDockedPart::kLeft) ? Scaled(p.left, s) : 0;
    const int32_t top = (f & LDockedPart::kTop) ? Scaled(p.top, s) : 0;
    // Edges in 64 bits: skin offsets and sizes may reach the int32 limits.
    const int64_t R = Saturate(int64_t(W) + ((f & LDockedPart::kRight) ? Scaled(p.right, s) : 0));
    const int64_t B = Saturate(int64_t(H) + ((f & LDockedPart::kBottom) ? Scaled(p.bottom, s) : 0));
    const int64_t pw = Scaled(p.hasWidth ? p.width : natural.width, s);
    const int64_t ph = Scaled(p.hasHeight ? p.height : natural.height, s);
    // A part tied only to the right is placed backwards from that edge: in a width of 100 with
    // right -10 and part width 20 it covers 70 to 90. Tied to both sides it stretches between them
    // and its own width is not used. The vertical axis works the same way.
    int64_t x = (f & LDockedPart::kLeft) ? left : R - pw;
    int64_t y = (f & LDockedPart::kTop) ? top : B - ph;
    int64_t right = (f & LDockedPart::kRight) ? R : x + pw;
    int64_t bottom = (f & LDockedPart::kBottom) ? B : y + ph;
    // Tied to neither side, the part is centred: a width of 30 in 100 starts at 35.
    if (!(f & (LDockedPart::kLeft | LDockedPart::kRight))) {
      x = (W - pw) / 2;
      right = x + pw;
    }
    if (!(f & (LDockedPart::kTop | LDockedPart::kBottom))) {
      y = (H - ph) / 2;
      bottom = y + ph;
    }
    m_nonClientRects[i] = RectT<int32_t>{Saturate(x), Saturate(y), Saturate(right - x),
                                         Saturate(bottom - y)};
    m_nonClientParts[i] = GetVisualPart(docked->GetPart());
  }
  if (!m_text.IsNull()) {
    const RectT<float> t = GetTextRect(W, H);
    m_textBoxSize = RoundSizeF(PointT<float>{t.width, t.height});
    m_textBoxSize.x = std::clamp(m_textBoxSize.x, -8388608, 8388608);
    m_textBoxSize.y = std::clamp(m_textBoxSize.y, -8388608, 8388608);
    m_textOrigin = PointT<int32_t>{int32_t(std::trunc(LimitFloat(t.x))),
                                   int32_t(std::trunc(LimitFloat(t.y)))};
    // The box is passed on only when it differs, so a layout that leaves the text box alone does
    // not disturb the text.
    if (!m_labelText.IsNull() && !(m_labelText->GetBoxSize() == m_textBoxSize)) {
      m_labelText->SetBoxSize(m_textBoxSize.x, m_textBoxSize.y);
    }
  }
  UpdateStencil();
}

ZQRESULT LLook::SetFont(const RCPtr<LFont>& font) {
  if (m_labelText.IsNull()) return 1;
  return m_labelText->SetFont(font) ? 1 : 0;
}

// Returns 1 when there is no text or the part is already set. The part is stored even if the
// colour stays the same, because DrawLabelText asks it whether there is anything to draw.
ZQRESULT LLook::SetTextForegroundPart(const RCPtr<LVisualPart>& part) {
  if (m_labelText.IsNull() || part.Get() == m_textForeground.Get()) return 1;
  m_textForeground = part;
  const uint32_t colour = TextColour(part);
  if (colour == m_labelText->GetColor()) return 0;
  // The colour is the text's from its making: a text of the new colour takes the old one's
  // place with its words, font, wrapping, alignment and box.
  const RCPtr<LFontText> old = m_labelText;
  // The old text is held in its own reference, so its settings can still be read after the member
  // has been replaced. A reference taken to the text earlier goes on pointing to the old object.
  m_labelText = RCPtr<LFontText>(new LFontText(old->GetSourceText(), old->GetFont(), colour));
  m_labelText->SetWrap(old->GetWrap());
  m_labelText->SetHorizontalAlignment(old->GetHorizontalAlignment());
  m_labelText->SetVerticalAlignment(old->GetVerticalAlignment());
  m_labelText->SetBoxSize(old->GetBoxSize().x, old->GetBoxSize().y);
  return 0;
}

ZQRESULT LLook::SetText(const WideString& text) {
  if (m_labelText.IsNull()) return 1;
  return m_labelText->SetText(text) ? 1 : 0;
}

ZQRESULT LLook::UpdateStencil() {
  m_stencilRect = m_clientRect;
  return 0;
}

// Each edge is a scaled absolute offset plus a share of the given size. With a width of 200, scale
// 1.5, left 4 with share 0 and right -4 with share 1, the edges are 6 and 194. The size is a
// parameter so that a size not yet applied can be tried, as the control's text minimum does.
RectT<float> LLook::GetTextRect(int32_t width, int32_t height) const {
  if (m_text.IsNull()) return RectT<float>{0, 0, float(width), float(height)};
  const LLookTextDescriptor::Edges& e = m_text->GetEdges();
  const float s = m_scale, W = float(width), H = float(height);
  const float left = float(e.leftAbsolute) * s + W * e.leftRelative;
  const float right = float(e.rightAbsolute) * s + W * e.rightRelative;
  const float top = float(e.topAbsolute) * s + H * e.topRelative;
  const float bottom = float(e.bottomAbsolute) * s + H * e.bottomRelative;
  return RectT<float>{left, top, right - left, bottom - top};
}

namespace {

// ceiling(text / span + near x s - far x s + s); `current` when the span is 0 (the text
// rectangle does not grow with the look) or the answer is not an int32.
int32_t SizeForText(int32_t text, float span, int32_t nearAbs, int32_t farAbs, float s,
                    int32_t current) {
  if (!(span != 0.0f)) return current;
  // With a span of 1, text 100, near 4, far -4 and scale 1.5 the sum is 100 + 6 + 6 + 1.5 = 113.5,
  // so 114. The text rectangle is then 102 wide, and the added s leaves a little room.
  const double size = std::ceil(double(text) / double(span) + double(nearAbs) * s -
                                double(farAbs) * s + s);
  // The negated range test also catches NaN, so the cast below gets just values that fit.
  if (!(size >= -2147483648.0 && size <= 2147483647.0)) return current;
  return int32_t(size);
}

}  // namespace

int32_t LLook::GetWidthForTextWidth(int32_t text) const {
  if (m_text.IsNull()) return m_width;
  const LLookTextDescriptor::Edges& e = m_text->GetEdges();
  return SizeForText(text, e.rightRelative - e.leftRelative, e.leftAbsolute, e.rightAbsolute,
                     m_scale, m_width);
}

int32_t LLook::GetHeightForTextHeight(int32_t text) const {
  if (m_text.IsNull()) return m_height;
  const LLookTextDescriptor::Edges& e = m_text->GetEdges();
  return SizeForText(text, e.bottomRelative - e.topRelative, e.topAbsolute, e.bottomAbsolute,
                     m_scale, m_height);
}

// Asks the parts in turn and stops at the first colour whose alpha, the top eight bits, is not 0:
// the non-client parts in list order, then the bitmap, then the client part. If none answers, the
// last transparent result is returned.
uint32_t LLook::GetColorAtPoint(const PointT<int32_t>& p) const {
  uint32_t result = kTransparentColor;
  for (size_t i = 0; i < m_nonClientParts.size() && (result >> 24) == 0; ++i) {
    if (m_nonClientParts[i].IsNull()) continue;
    const RectT<int32_t>& r = m_nonClientRects[i];
    // The point is made relative to the part's rectangle in 64 bits, as the difference of two
    // int32 values may overflow.
    result = m_nonClientParts[i]->GetColorAtPoint(
        PointT<float>{float(int64_t(p.x) - r.x), float(int64_t(p.y) - r.y)}, PartSize(r));
  }
  const PointT<float> inClient{float(int64_t(p.x) - m_clientRect.x),
                               float(int64_t(p.y) - m_clientRect.y)};
  if ((result >> 24) == 0 && !m_bitmapPart.IsNull()) {
    result = m_bitmapPart->GetColorAtPoint(inClient, PartSize(m_clientRect));
  }
  if ((result >> 24) == 0 && !m_clientPart.IsNull()) {
    result = m_clientPart->GetColorAtPoint(inClient, PartSize(m_clientRect));
  }
  return result;
}

// A null bitmap removes the current one, with 1 if there was none. The replace flag then keeps its
// old value, which has no effect because DrawClientPart looks at it only while a bitmap part
// exists.
ZQRESULT LLook::SetBitmap(const RCPtr<LBitmap>& bitmap, int32_t resizeMode, bool replacesClientPart) {
  if (bitmap.IsNull()) {
    if (m_bitmapPart.IsNull()) return 1;
    m_bitmapPart = nullptr;
    return 0;
  }
  const RCPtr<LVisualPartDescriptor> descriptor = LVisualPartDescriptor::CreateBitmapPart(
      bitmap, resizeMode, 1.0f, LVisualPartDescriptor::ImageRef{});
  m_bitmapPart = GetVisualPart(descriptor);
  m_bitmapReplacesClientPart = replacesClientPart;
  return 0;
}

// The clip region is in the look's coordinates and the dirty region in the renderer's, so the
// offset must be applied before the intersection. The rectangles are appended, so out has to be
// passed in empty.
void LLook::CollectDirty(const LRenderer& renderer, const Region& dirty, Region& out) const {
  const RenderState& state = CurrentState(renderer);
  out.AppendRects(m_clipRegion);
  out.Offset(int32_t(state.origin.x), int32_t(state.origin.y));
  out.Intersect(dirty);
  out.Normalize();
}

ZQRESULT LLook::DrawClientPart(LRenderer& renderer, const Region& dirty) {
  Region clipped;
  if (!m_clipRegion.IsEmpty()) CollectDirty(renderer, dirty, clipped);
  // The test is on the clip region, not on the intersection: an empty clip region means no
  // restriction, while an empty intersection means nothing is to be drawn.
  const Region& pieces = m_clipRegion.IsEmpty() ? dirty : clipped;
  const RectD client = ToD(m_clientRect);
  for (const Region::Node* n = pieces.First(); n != nullptr; n = n->next) {
    // Read anew for each piece, since the clip pushed in the loop body changes the renderer's
    // current state.
    const RenderState& state = CurrentState(renderer);
    const RectD piece = IntersectRects(ToLocal(*n, state), client);
    // Pieces outside the client or the current clip are dropped before a clip is pushed for them.
    if (IsEmptyRect(piece) || IsEmptyRect(IntersectRects(piece, state.clip))) continue;
    renderer.PushClip(client, piece, nullptr, true);
    // Undoes the push at the end of each pass, so the next piece starts from the caller's state.
    const CPopState pop(renderer);
    // The client part is left out only when a bitmap is present and set to replace it; otherwise
    // the bitmap goes on top.
    if (m_bitmapPart.IsNull() || !m_bitmapReplacesClientPart) {
      if (!m_clientPart.IsNull()) m_clientPart->Draw(renderer, PartSize(m_clientRect));
    }
    if (!m_bitmapPart.IsNull()) m_bitmapPart->Draw(renderer, PartSize(m_clientRect));
  }
  return 0;
}

ZQRESULT LLook::DrawNonClientParts(LRenderer& renderer, const Region& dirty) {
  Region clipped;
  if (!m_clipRegion.IsEmpty()) CollectDirty(renderer, dirty, clipped);
  const Region& pieces = m_clipRegion.IsEmpty() ? dirty : clipped;
  // Parts form the outer loop, so one part is finished over all pieces before the next begins and
  // later parts cover earlier ones.
  for (size_t i = 0; i < m_nonClientParts.size(); ++i) {
    if (m_nonClientParts[i].IsNull()) continue;
    const RectD frame = ToD(m_nonClientRects[i]);
    for (const Region::Node* n = pieces.First(); n != nullptr; n = n->next) {
      const RenderState& state = CurrentState(renderer);
      const RectD piece = IntersectRects(ToLocal(*n, state), frame);
      if (IsEmptyRect(piece) || IsEmptyRect(IntersectRects(piece, state.clip))) continue;
      renderer.PushClip(frame, piece, nullptr, true);
      const CPopState pop(renderer);
      m_nonClientParts[i]->Draw(renderer, PartSize(m_nonClientRects[i]));
    }
  }
  return 0;
}

// Draws the text's lines shifted back by offset, which lets the text scroll inside its box.
// Returns 1 if the look has no text object.
ZQRESULT LLook::DrawLabelText(LRenderer& renderer, const Region& dirty,
                              const PointT<double>& offset) {
  if (m_labelText.IsNull()) return 1;
  // A foreground part with nothing to give (an image that did not load) draws no text.
  if (m_textForeground.IsNull() || m_textForeground->IsEmpty()) return 0;
  Region clipped;
  if (!m_clipRegion.IsEmpty()) CollectDirty(renderer, dirty, clipped);
  const Region& pieces = m_clipRegion.IsEmpty() ? dirty : clipped;
  const RectD box{double(m_textOrigin.x), double(m_textOrigin.y), double(m_textBoxSize.x),
                  double(m_textBoxSize.y)};
  const RectD whole{0, 0, double(m_width), double(m_height)};
  for (const Region::Node* n = pieces.First(); n != nullptr; n = n->next) {
    const RenderState& state = CurrentState(renderer);
    const RectD piece = IntersectRects(ToLocal(*n, state), box);
    if (IsEmptyRect(piece) || IsEmptyRect(IntersectRects(piece, state.clip))) continue;
    // Two clips are stacked: the first limits drawing to the dirty piece within the whole look,
    // the second moves on to the text box, against which the line positions are given. The guards
    // undo them in reverse order.
    renderer.PushClip(whole, piece, nullptr, true);
    const CPopState popPiece(renderer);
    renderer.PushClip(box, box, nullptr, true);
    const CPopState popBox(renderer);
    // The renderers draw colours as given: the opacity of the drawing state goes into them.
    const float alpha = CurrentState(renderer).alpha;
    for (const LFontText::ParsedLine& line : m_labelText->GetLines()) {
      const double originX = double(line.x) - offset.x;
      // Rounded once per line, so all runs of a line share the same vertical position.
      const int32_t y = RoundToInt32(double(line.y) - offset.y);
      const int32_t length = line.text.GetLength();
      for (const LFontText::FontAtIndex& run : line.runs) {
        // A run may reach beyond the line's text, so its range is cut to it: with a length of 10,
        // start 8 and run length 5, two characters are drawn.
        const int32_t start = std::clamp(run.start, 0, length);
        const int32_t count = std::clamp(run.length, 0, length - start);
        if (!run.font || count == 0) continue;
        ColorF colour(run.color);
        colour.alpha *= alpha;
        // The run and line positions are added before rounding, so a horizontal offset with a
        // fraction is rounded once and not twice.
        renderer.DrawText(line.text.Mid(start, count), *run.font,
                          PointT<int32_t>{RoundToInt32(double(run.x) + originX), y}, colour);
      }
    }
  }
  return 0;
}

}  // namespace ZQ
