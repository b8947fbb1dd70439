// TextBoxDisplay.cpp: the text box's geometry (character rectangles, hit testing, the caret
// rectangle), its choice of looks (selection highlight, cue text, focus and hover), the caret's
// blink and drawing, and the mouse.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "zq/base/Unicode.h"
#include "zq/control/ControlFactory.h"
#include "zq/control/ControlHost.h"
#include "zq/control/ControlParams.h"
#include "zq/control/FontText.h"
#include "zq/control/InputRoot.h"
#include "zq/control/Look.h"
#include "zq/controls/TextBox.h"
#include "zq/notification/NotificationNames.h"
#include "zq/render/Renderer.h"
#include "zq/skin/ControlDescriptor.h"
#include "zq/skin/MenuDescriptor.h"
#include "zq/system/Clipboard.h"
#include "zq/system/Region.h"

namespace ZQ {

namespace {

// Both lengths are added to the clock in OnIdle after each flip, so a whole blink takes 0.8 s.
constexpr double kShownSeconds = 0.5;
constexpr double kHiddenSeconds = 0.3;
// Bits of a mouse parameter's mModifiers; several can be set at once, so they are tested with &
// and not compared.
constexpr uint32_t kMouseCtrl = 1, kMouseShift = 8;

// The position in the table is the look index, so the order has to agree with the kLook constants
// below: entry 9 is the cue text, entry 10 the focused selection.
constexpr const char16_t* kLookNames[] = {
    u"TEXTBOX_LOOK_NORMAL",          u"TEXTBOX_LOOK_HOVER",
    u"TEXTBOX_LOOK_CUE_TEXT",        u"TEXTBOX_LOOK_FOCUSED",
    u"TEXTBOX_LOOK_FOCUSED_HOVER",   u"TEXTBOX_LOOK_UNDEFINED1",
    u"TEXTBOX_LOOK_DISABLED",        u"TEXTBOX_LOOK_SELECTED",
    u"TEXTBOX_LOOK_SELECTED_HOVER",  u"TEXTBOX_LOOK_CUE_TEXT_TEXT",
    u"TEXTBOX_LOOK_SELECTED_FOCUSED", u"TEXTBOX_LOOK_SELECTED_FOCUSED_HOVER",
    u"TEXTBOX_LOOK_UNDEFINED2",      u"TEXTBOX_LOOK_SELECTED_DISABLED"};
constexpr uint32_t kNamedLooks = sizeof(kLookNames) / sizeof(kLookNames[0]);

// UpdateLooks adds 1 to kLookSelectedFocused for the hovered highlight (10 becomes 11), so those
// two looks must stay neighbours.
constexpr int32_t kLookNormal = 0, kLookHover = 1, kLookCueBackground = 2, kLookFocused = 3,
                  kLookFocusedHover = 4, kLookDisabled = 6, kLookCueText = 9,
                  kLookSelectedFocused = 10;

// Without an application the clock stands at 0; the deadline set when the focus arrives is then
// never reached and the caret does not blink.
double Now() {
  const LControlApplication* app = GetControlApplication();
  return app != nullptr ? app->GetElapsedSeconds() : 0.0;
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int32_t RoundPixel(double v) { return int32_t(std::lround(v)); }

}  // namespace

// Look 0 is measured whichever look is on show, so hit testing, the caret and the highlight share
// one origin and do not shift with hover or focus. Without that look the whole box counts as text
// area.
RectT<float> LTextBox::GetTextArea() const {
  const RCPtr<LLook>& look = GetLook(kLookNormal);
  const RectD& b = GetBounds();
  if (look.IsNull()) return RectT<float>{0, 0, float(b.width), float(b.height)};
  return look->GetTextRect(RoundPixel(b.width), RoundPixel(b.height));
}

RectT<float> LTextBox::GetCharRect(int32_t index) const {
  const RCPtr<LLook>& look = GetLook(kLookNormal);
  if (look.IsNull() || look->GetLabelText().IsNull()) return {};
  // The index equal to the length is allowed: it is the caret's place after the last character.
  if (index < 0 || index > GetTextLength()) return {};
  LFontText& text = *look->GetLabelText();
  const int32_t line = text.GetLineFromCharIndex(uint32_t(index));
  if (line < 0 || line >= text.GetLineCount()) return {};
  const LFontText::ParsedLine& parsed = text.GetLines()[size_t(line)];
  const int32_t start = std::max(0, text.GetLineStartIndex(line));
  const int32_t at = index - start;
  const float left = text.GetCaretPosition(parsed, at).x;
  // The width is the distance between two neighbouring caret positions: 12 and 19 give 7. At the
  // end of the line there is no next position and the width is 0.
  const float right =
      at < parsed.text.GetLength() ? text.GetCaretPosition(parsed, at + 1).x : left;
  return RectT<float>{parsed.x + left, parsed.y, right - left, parsed.height};
}

// Finds the line by y, then searches that line by halves, comparing x with GetCharRect. This
// relies on the rectangles running left to right with the index.
int32_t LTextBox::GetCharIndexAtPoint(PointT<int32_t> point) const {
  const RCPtr<LLook>& look = GetLook(kLookNormal);
  if (look.IsNull() || look->GetLabelText().IsNull()) return -1;
  LFontText& text = *look->GetLabelText();
  const std::vector<LFontText::ParsedLine>& lines = text.GetLines();
  if (lines.empty()) return -1;
  // The point is clamped to the area before the scroll is added, so a drag beyond the box finds
  // the text at its edge. With area.x 4, width 100 and scroll 30, a point at x 150 becomes 104 - 4
  // + 30 = 130.
  const RectT<float> area = GetTextArea();
  const PointD& scroll = GetScrollOffset();
  // Relative to the text area's origin, scrolled.
  const float x = std::clamp(float(point.x), area.x, area.x + area.width) - area.x + float(scroll.x);
  const float y = std::clamp(float(point.y), area.y, area.y + area.height) - area.y + float(scroll.y);
  // A y below all lines keeps the last one. Only the bottom edges are compared, so a y above the
  // first line gives the first.
  int32_t line = int32_t(lines.size()) - 1;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (y < lines[i].y + lines[i].height) {
      line = int32_t(i);
      break;
    }
  }
  const int32_t start = std::max(0, text.GetLineStartIndex(line));
  const int32_t count = lines[size_t(line)].text.GetLength();
  int32_t lo = 0;
  int32_t hi = count - 1;
  const std::u16string_view whole = GetLabelText().GetView();
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    const RectT<float> r = GetCharRect(start + mid);
    if (x > r.x + r.width) {
      lo = mid + 1;
    } else if (r.x > x) {
      hi = mid - 1;
    } else {
      // On a unit inside a character (a pair's half, a mark): the side of the half it is on
      // decides between the character's start and its end.
      const size_t at = std::min(size_t(start + mid), whole.size());
      // For a character at x 40 that is 10 wide, 44 gives its start and 45 its end.
      return x >= r.x + r.width * 0.5f ? int32_t(Unicode::CharacterEnd(whole, at + 1))
                                       : int32_t(Unicode::CharacterStart(whole, at));
    }
  }
  // No character was hit: right of the last one gives the line's end, left of the first its start.
  // An empty line skips the loop and gives start + 0.
  return lo >= count ? start + count : start;
}

// The rectangle is in control coordinates before scrolling; DrawContent subtracts the offset, so
// scrolling alone does not make it stale.
void LTextBox::UpdateCaretRect() {
  const RectT<float> area = GetTextArea();
  const RectT<float> at = GetCharRect(m_caret);
  const RCPtr<LFont>& font = GetFont();
  float height = at.height;
  // The font's height is preferred because GetCharRect returns a zero rectangle when there is no
  // laid-out line, which would leave a caret without height.
  if (!font.IsNull() && font->GetHeight() > 0) height = float(font->GetHeight());
  const float scale = GetScaleFactor();
  // One pixel per unit of scale, never less than one: a scale of 1.5 gives 2, and 0.4 rounds to 0
  // and is raised to 1.
  const float width = float(std::max(1L, std::lround(scale > 0.0f ? scale : 1.0f)));
  m_caretRect = RectT<float>{area.x + std::ceil(at.x), area.y + at.y, width, height};
}

// The cases are tried in order: disabled, cue text, highlighted selection, plain look. The middle
// two show a pair of looks, each clipped to the part the other leaves free.
void LTextBox::UpdateLooks() {
  const uint32_t looks = GetLookCount();
  if (looks == 0) return;
  // The box may have fewer looks than the constants name, so an index is checked before it is
  // used.
  auto has = [&](int32_t index) { return index >= 0 && uint32_t(index) < looks; };
  if (!IsEnabled(true)) {
    // Regions left from a highlight or a cue would go on clipping the looks.
    ClearLookClipRegions();
    if (has(kLookDisabled)) SetLookOpacity(kLookDisabled, 1.0f, true);
    return;
  }
  const uint32_t conditions = GetConditions();
  // A running drag counts as hovering, so the look does not change when the cursor leaves the box
  // while selecting.
  const bool hovered = (conditions & (kHover | kLeftDrag)) != 0;
  const bool focused = HasFocus();
  if (!focused && GetTextLength() == 0 && !m_cueText.IsEmpty()) {
    if (has(kLookCueText) && !GetLook(kLookCueText)->GetLabelText().IsNull() &&
        has(kLookCueBackground)) {
      LFontText& cue = *GetLook(kLookCueText)->GetLabelText();
      const float width = cue.GetLines().empty() ? 0.0f : cue.GetLines().front().width;
      const RectT<float> area = GetTextArea();
      Region region;
      // The cue's share is as wide as its first line and as high as the text area; the background
      // look gets everything else.
      region.UnionRect(RectT<double>{area.x, area.y, width, area.height});
      SetLookClipRegion(kLookCueText, region);
      SetLookClipToComplement(kLookCueBackground, kLookCueText);
      SetLookOpacity(kLookCueBackground, 1.0f, true);
      SetLookOpacity(kLookCueText, 1.0f, false);
    }
    return;
  }
  const int32_t base = focused ? (hovered ? kLookFocusedHover : kLookFocused)
                               : (hovered ? kLookHover : kLookNormal);
  const int32_t highlight = kLookSelectedFocused + (hovered ? 1 : 0);
  if (m_selectionLength > 0 && focused && has(highlight) && has(base)) {
    const int32_t first = m_selectionStart;
    // Inclusive: a start of 3 and a length of 4 end at 6.
    const int32_t last = m_selectionStart + m_selectionLength - 1;
    RectT<float> r{};
    if (first >= 0 && last >= 0 && first <= GetTextLength() && last <= GetTextLength()) {
      const RectT<float> a = GetCharRect(std::min(first, last));
      const RectT<float> b = GetCharRect(std::max(first, last));
      // From the first character's left edge to the last one's right edge: a.x 20, b.x 50 and
      // b.width 8 give 38.
      r = RectT<float>{a.x, a.y, b.x + b.width - a.x, a.height};
    }
    const RectT<float> area = GetTextArea();
    const PointD& scroll = GetScrollOffset();
    // Character rectangles are relative to the unscrolled text area, while a clip region is in
    // control coordinates. An r.x of 120 with scroll 100 and area.x 4 lands at 24.
    const int32_t left = RoundPixel(r.x - scroll.x + area.x);
    const int32_t top = RoundPixel(r.y - scroll.y + area.y);
    Region region;
    region.Union(left, top, left + RoundPixel(r.width), top + RoundPixel(r.height));
    SetLookClipRegion(highlight, region);
    // The base look leaves the selected part free, otherwise its text would be drawn under the
    // highlight's.
    SetLookClipToComplement(base, highlight);
    SetLookOpacity(uint32_t(base), 1.0f, true);
    SetLookOpacity(uint32_t(highlight), 1.0f, false);
    return;
  }
  // Without a selection the base look must lose its clip, or the place of the last highlight would
  // stay blank.
  ClearLookClipRegions();
  if (has(base)) SetLookOpacity(uint32_t(base), 1.0f, true);
}

// Look 9 must exist, so at least ten looks are needed. The looks are updated after the text is set
// because the cue's clip region is measured from its laid-out line.
ZQRESULT LTextBox::ApplyCueText() {
  if (m_cueText.IsEmpty() || GetLookCount() <= uint32_t(kLookCueText)) return 1;
  const RCPtr<LLook>& look = GetLook(kLookCueText);
  if (look.IsNull()) return 1;
  look->SetText(m_cueText);
  UpdateLooks();
  return 0;
}

WideString LTextBox::GetLookIndexName(uint32_t index) const {
  if (index < kNamedLooks) return WideString(kLookNames[index]);
  char text[48];
  std::snprintf(text, sizeof text,
                index < GetLookCount() ? "Look Index %02u:" : "Undefined Look Index %02u:", index);
  // The formatted text is plain ASCII, so each char widens to one UTF-16 unit.
  return WideString(std::u16string(text, text + std::char_traits<char>::length(text)).c_str());
}

ZQRESULT LTextBox::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) {
  // A copy taken before the base runs, since the base may put the descriptor's "LABEL" into the
  // box's text.
  const WideString kept = GetLabelText();
  const ZQRESULT result = LScrollView::ApplyDescriptor(descriptor);
  const RCPtr<LStringTable> table = GetStringTable();
  WideString cue;
  // Without a "LABEL" string both the text and the cue stay as they are after the base call. With
  // one, restoring goes through SetText, which also makes the kept text the last accepted one.
  if (!table.IsNull() && table->GetString(u"LABEL", cue)) {
    SetText(kept);
    m_cueText = cue;
    ApplyCueText();
  }
  return result;
}

ZQRESULT LTextBox::Initialize() {
  if (LScrollView::Initialize() >= 0) {
    // The caret and the highlight are placed minus the scroll offset, so the label text has to
    // move with it too.
    SetLabelTextFollowsScroll(true);
    UpdateCaretRect();
  }
  return 0;
}

PointD LTextBox::SetScrollOffset(const PointD& offset) {
  // The steps below can lead back here; such a call gets the current offset and changes nothing.
  if (m_scrolling) return GetScrollOffset();
  // Holds the box until the end, where m_scrolling is still written.
  const ControlRCPtr keep(this);
  m_scrolling = true;
  const PointD result = LScrollView::SetScrollOffset(offset);
  if (IsAutoScrolling(0)) {
    // A fling stops at either end of the text.
    const double contentWidth = GetClientExtent().x;
    const double areaWidth = double(GetTextArea().width);
    // Content 300 wide in an area of 200 may scroll to 103. Content that fits gives 0, so the
    // automatic scroll stops at once.
    const double largest = contentWidth > areaWidth ? contentWidth - areaWidth + 3.0 : 0.0;
    const double x = GetScrollOffset().x;
    if (x <= 0.0 || x >= largest) StopAutoScroll(0);
  }
  const LInputRootWindow* input = GetInputRoot(*this);
  const RCPtr<LControlRootWindow>& window = GetRootWindow();
  if ((GetConditions() & kLeftDrag) != 0 && input != nullptr && !window.IsNull()) {
    // The selection follows the cursor over the scrolled text.
    const PointT<int32_t> cursor = input->GetCursorPosition();
    const ControlRCPtr root = window->GetRootControl();
    // The cursor is in root coordinates, hit testing expects the box's own.
    const PointD at = MapPointFromControl(root.Get(), PointD{double(cursor.x), double(cursor.y)});
    ExtendSelection(GetCharIndexAtPoint(PointT<int32_t>{RoundPixel(at.x), RoundPixel(at.y)}));
  } else {
    // The highlight's clip region contains the scroll offset and has to be rebuilt after each
    // change.
    UpdateLooks();
  }
  m_scrolling = false;
  return result;
}

void LTextBox::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
  LScrollView::OnConditionsChanged(conditions);
  const uint32_t before = conditions->mOldConditions;
  const uint32_t after = conditions->mNewConditions;
  // A bit set here has just changed: `changed & after` means it was switched on, `changed` without
  // `after` that it was switched off.
  const uint32_t changed = before ^ after;
  const RectD whole{0, 0, GetBounds().width, GetBounds().height};
  if ((changed & kHasFocus) != 0 && (after & kHasFocus) != 0) {
    UpdateLooks();
    m_nextBlink = Now() + kShownSeconds;
    Invalidate(whole, false);
    RequestIdle();
  } else if ((changed & kHasFocus) != 0) {
    // Idle calls serve only the blink, so they are requested with the focus and released with it.
    // The text also scrolls back to its start, and the looks are updated after that, without a
    // highlight.
    ReleaseIdle();
    m_caretShown = false;
    SetScrollOffset(PointD{0, 0});
    UpdateLooks();
    Invalidate(whole, false);
  }
  const bool dragEnded = (before & kLeftDrag) != 0 && (after & kLeftDrag) == 0;
  if ((changed & kHasFocus) == 0) {
    if ((changed & after & kHoverOrHighlighted) != 0) {
      const LInputRootWindow* root = GetInputRoot(*this);
      if (root != nullptr) SetCursor(root->GetCursorByName(u"UI_CURSOR_IBEAM"));
    } else if (dragEnded) {
      StopAutoScroll(0);
      StopAutoScroll(1);
    }
  }
  // The end of a drag is included because UpdateLooks treats a drag as hovering.
  if ((changed & (kHoverOrHighlighted | kHasFocus | kEnabled)) != 0 || dragEnded) UpdateLooks();
}

void LTextBox::OnIdle() {
  const double now = Now();
  if (now < m_nextBlink) return;
  m_caretShown = !m_caretShown;
  // Counted from now and not from the missed deadline, so a late idle call causes one flip and no
  // burst of them.
  m_nextBlink = now + (m_caretShown ? kShownSeconds : kHiddenSeconds);
  Invalidate(RectD{0, 0, GetBounds().width, GetBounds().height}, false);
}

ZQRESULT LTextBox::DrawContent(LRenderer& renderer) {
  if (!HasFocus() || !m_caretShown) return 0;
  const PointD& scroll = GetScrollOffset();
  const RectT<float> r{float(m_caretRect.x - scroll.x), float(m_caretRect.y - scroll.y),
                       m_caretRect.width, m_caretRect.height};
  // The colour is taken from the active look at the caret's own place, so the ink contrasts with
  // what is really behind it.
  const uint32_t colour =
      GetColorAtPoint(PointT<int32_t>{RoundPixel(r.x), RoundPixel(r.y)}, GetActiveLookIndex());
  const uint32_t average = (((colour >> 16) & 0xFF) + ((colour >> 8) & 0xFF) + (colour & 0xFF)) / 3;
  // An average of 129 gives black ink, 128 still gives white.
  const float ink = average > 128 ? 0.0f : 1.0f;
  renderer.DrawFilledRect(
      RectT<int32_t>{RoundPixel(r.x), RoundPixel(r.y), RoundPixel(r.width), RoundPixel(r.height)},
      ColorF(ink, ink, ink, 0.8f), ColorF(ink, ink, ink, 1.0f), 1.0f);
  return 0;
}

void LTextBox::OnLeftButtonDown(const RCPtr<LMouseButtonParam>& param) {
  const int32_t index = GetCharIndexAtPoint(PointT<int32_t>{param->mX, param->mY});
  if (index < 0) return;
  // With Shift the anchor of the earlier selection stays and only the other end moves.
  if ((param->mModifiers & kMouseShift) != 0) {
    ExtendSelection(index);
    UpdateLooks();
    return;
  }
  ClearSelection();
  SetCaretPosition(index, false);
  // The anchor is where a following drag starts; OnMouseMove extends the selection from it.
  m_anchor = index;
  UpdateLooks();
}

void LTextBox::OnMouseMove(const RCPtr<LPointWithModifiersParam>& param) {
  if ((GetConditions() & kLeftDrag) == 0) return;
  const int32_t index = GetCharIndexAtPoint(PointT<int32_t>{param->mX, param->mY});
  if (index < 0) return;
  ExtendSelection(index);
  UpdateLooks();
}

void LTextBox::OnLeftClick(const RCPtr<LMouseButtonParam>& param) {
  // A plain click has nothing left to do: the button press has already placed the caret.
  if (!param->mDoubleClick && (param->mModifiers & kMouseCtrl) == 0) return;
  ClearSelection();
  // The order matters: the caret goes to the word's start first, because GetNextWordPosition
  // counts from the caret. In "one two  three" with the caret at 5, the start is 4 and a next word
  // at 9 is taken back over two spaces to 7, which selects "two".
  SetCaretPosition(GetPreviousWordPosition(), false);
  m_anchor = m_caret;
  int32_t end = GetNextWordPosition();
  const std::u16string_view text = GetLabelText().GetView();
  // Back over the spaces after the word, a character at a time.
  while (end > 0) {
    const size_t before = Unicode::PreviousCharacter(text, size_t(end));
    if (!Unicode::IsSpace(Unicode::CodePointAt(text, before))) break;
    end = int32_t(before);
  }
  ExtendSelection(end);
  UpdateLooks();
}

ZQRESULT LTextBox::UpdateMenuItem(const RCPtr<LMenuDescriptor>& /*menu*/, uint32_t /*item*/,
                                  const WideString& notification, MenuItemState& state) {
  bool& enabled = state.enabled;
  // Copy is decided apart from the others because it leaves the text alone and so stays available
  // in a read-only box.
  if (notification == WideString(NID_EDIT_COPY_REQ)) {
    enabled = CanPerformEditOnFocus(EditCommand::Copy);
    return 0;
  }
  const EditCommand command = notification == WideString(NID_EDIT_CUT_REQ)      ? EditCommand::Cut
                              : notification == WideString(NID_EDIT_DELETE_REQ) ? EditCommand::Delete
                              : notification == WideString(NID_EDIT_PASTE_REQ)  ? EditCommand::Paste
                                                                                : EditCommand(-1);
  // A notification that is none of the edit commands returns 1 and leaves the state untouched.
  if (command == EditCommand(-1)) return 1;
  enabled = !m_readOnly && CanPerformEditOnFocus(command);
  return 0;
}

void LTextBox::OnRootWindowAttached() {
  // The base renews an idle request on the new window (a focused box keeps blinking).
  LScrollView::OnRootWindowAttached();
  const LControlApplication* app = GetControlApplication();
  LControlFactory* factory = app != nullptr ? app->GetControlFactory() : nullptr;
  const RCPtr<LStringTable> strings =
      factory != nullptr ? factory->GetFrameworkStrings() : RCPtr<LStringTable>();
  // Without the framework's strings there are no labels, and no menu is set.
  if (strings.IsNull()) return;
  RCPtr<LMenuDescriptor> menu(new LMenuDescriptor());
  const std::pair<const char16_t*, const char16_t*> items[] = {
      {u"EDIT_CUT", NID_EDIT_CUT_REQ},
      {u"EDIT_COPY", NID_EDIT_COPY_REQ},
      {u"EDIT_PASTE", NID_EDIT_PASTE_REQ},
      {u"EDIT_DELETE", NID_EDIT_DELETE_REQ}};
  // Each item carries the notification name that UpdateMenuItem compares to decide whether it is
  // enabled.
  for (const auto& [id, command] : items) {
    WideString label;
    strings->GetString(id, label);
    menu->InsertNewItem(menu->GetItemCount(), label, WideString(command), true, false);
  }
  SetContextMenu(menu);
}

}  // namespace ZQ
