// TextBox.cpp: the text box's text, caret and selection model, its keys, its edit commands
// and its validation.
#include "zq/controls/TextBox.h"

#include <algorithm>
#include <string>

#include "zq/base/Unicode.h"
#include "zq/control/ControlHost.h"
#include "zq/control/FontText.h"
#include "zq/control/Look.h"
#include "zq/notification/Notification.h"
#include "zq/notification/NotificationNames.h"
#include "zq/system/KeyCode.h"
#include "zq/system/KeyParam.h"

namespace ZQ {

namespace {

// One clipboard shared by all text boxes, null until SetTextBoxClipboard is called. As a
// function's static it is constructed on first use.
RCPtr<LClipboard>& ClipboardSlot() {
  static RCPtr<LClipboard> clipboard;
  return clipboard;
}

// Virtual keys the box handles.
constexpr uint32_t kVkBack = 0x08, kVkReturn = 0x0D, kVkSpace = 0x20, kVkEnd = 0x23,
                   kVkHome = 0x24, kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27, kVkDown = 0x28,
                   kVkDelete = 0x2E, kVk0 = 0x30, kVk9 = 0x39, kVkA = 0x41, kVkZ = 0x5A;

// OnKey compares these bits for equality, so Ctrl+Alt+A does not count as Ctrl+A.
constexpr uint32_t kModifierBits =
    KeyCode::kCtrlBit | KeyCode::kShiftBit | KeyCode::kAltBit | KeyCode::kCmdBit;

// A character beyond U+FFFF takes two units, a high one and then a low one: U+1F600 is D83D DE00.
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Character steps over UTF-16 unit indexes (see zq/base/Unicode.h).
int32_t StartOf(std::u16string_view text, int32_t index) {
  return int32_t(Unicode::CharacterStart(text, size_t(index)));
}
// Like the other steps, this needs an index that is not negative: the cast to size_t would make a
// huge number of it.
int32_t EndOf(std::u16string_view text, int32_t index) {
  return int32_t(Unicode::CharacterEnd(text, size_t(index)));
}
int32_t Before(std::u16string_view text, int32_t index) {
  return int32_t(Unicode::PreviousCharacter(text, size_t(index)));
}
int32_t After(std::u16string_view text, int32_t index) {
  return int32_t(Unicode::NextCharacter(text, size_t(index)));
}
// Counts characters, not UTF-16 units. Length limits use this count, while caret and selection are
// unit indexes.
int32_t Count(std::u16string_view text) {
  return int32_t(Unicode::CountCharacters(text));
}

// Whether the character at boundary `at` is white space (its first code point is).
bool IsSpaceAt(std::u16string_view text, size_t at) {
  return Unicode::IsSpace(Unicode::CodePointAt(text, at));
}

std::u16string ToU16(const WideString& text) { return std::u16string(text.GetView()); }

WideString ToWide(const std::u16string& text) {
  WideString out;
  out.Assign(text.data(), int32_t(text.size()));
  return out;
}

}  // namespace

void SetTextBoxClipboard(const RCPtr<LClipboard>& clipboard) { ClipboardSlot() = clipboard; }
RCPtr<LClipboard> GetTextBoxClipboard() { return ClipboardSlot(); }

namespace {

// The clipboard's text, or false when it holds none.
bool ReadClipboardText(WideString& text) {
  const RCPtr<LClipboard> clipboard = GetTextBoxClipboard();
  if (clipboard.IsNull()) return false;
  const ConstRCPtr<LRefCountedObject> contents = clipboard->GetContents();
  // Contents of another type than a string object count as no text.
  const auto* object = dynamic_cast<const LStringObject*>(contents.Get());
  if (object == nullptr) return false;
  text = *object;
  return true;
}

}  // namespace

// ---- text ----

ZQRESULT LTextBox::SetText(const WideString& text) {
  // Text set by the program becomes the accepted one at once. Typing, deleting and pasting go
  // straight to SetEditText and leave m_lastAccepted to Validate.
  m_lastAccepted = text;
  return SetEditText(text, true);
}

ZQRESULT LTextBox::SetEditText(const WideString& text, bool keepCaretDistance) {
  // Measured from the end before the text changes: with 5 units and the caret at 3 the distance is
  // 2, so a new text of 8 units puts the caret at 6, and one of 1 unit at 0.
  const int32_t distance = GetTextLength() - m_caret;
  // When SetLabelText returns false, caret and selection stay as they are and no change is
  // announced. Callers take the 1 as a sign not to move the caret.
  if (!SetLabelText(text, true)) return 1;
  const RCPtr<LLook>& look = GetLook(0);
  if (!look.IsNull() && !look->GetLabelText().IsNull()) {
    // The laid-out text is the content the box scrolls over: a new size becomes the scroll
    // view's extent (its range follows) and is announced with NID_CLIENT_EXTENT_CHANGE.
    const PointT<int32_t> size = look->GetLabelText()->GetTextSize();
    SetClientExtent(double(size.x), double(size.y));
  }
  // The old range belongs to the old text. It has to go before the caret is set, because
  // SetCaretPosition moves the anchor along only while nothing is selected.
  ClearSelection();
  if (keepCaretDistance) {
    SetCaretPosition(std::max(0, GetTextLength() - distance), true);
  } else if (m_caret > GetTextLength()) {
    // The caret never stays past the end of a shorter text.
    SetCaretPosition(GetTextLength(), true);
  }
  ApplyCueText();
  // A handler of the notification may drop the last outside reference to the box; this one keeps
  // it alive until the return.
  const ControlRCPtr keep(this);
  DistributeNotification(LNotification::Create(NID_TEXTBOX_TEXT_CHANGE, keep));
  return 0;
}

// ---- caret and selection ----

ZQRESULT LTextBox::SetCaretPosition(int32_t index, bool force) {
  // The index equal to the length is valid: it is the place after the last character. The result
  // is 0 when the caret moved and 1 when it stayed; force redoes rectangle, blink and repaint even
  // then, as is needed after a text change.
  if (index < 0 || index > GetTextLength()) return E_INVALIDARG;
  // The caret never stands inside a character.
  index = StartOf(GetLabelText().GetView(), index);
  if (index == m_caret && !force) {
    // ClearSelection leaves the anchor at 0, so it is brought back to the caret even when the
    // caret does not move.
    if (m_selectionLength == 0) m_anchor = m_caret;
    return 1;
  }
  const bool moved = index != m_caret;
  m_caret = index;
  if (m_selectionLength == 0) m_anchor = m_caret;
  UpdateCaretRect();
  m_caretShown = true;
  const LControlApplication* app = GetControlApplication();
  // The caret stays shown for half a second after each placement before it blinks again.
  m_nextBlink = (app != nullptr ? app->GetElapsedSeconds() : 0.0) + 0.5;
  Invalidate(RectD{0, 0, GetBounds().width, GetBounds().height}, false);
  return moved ? 0 : 1;
}

void LTextBox::ClearSelection() {
  const bool had = m_selectionLength > 0;
  m_selectionStart = 0;
  m_selectionLength = 0;
  // The anchor goes to 0, not to the caret; callers that go on editing follow with
  // SetCaretPosition, which sets it right.
  m_anchor = 0;
  if (had) UpdateLooks();
}

void LTextBox::SetSelection(int32_t first, int32_t last) {
  const int32_t length = GetTextLength();
  // Both ends are inclusive, so 2 and 4 select three units. The pair 0 and -1 means the whole text
  // and is tested first, as a negative end is refused below; a first of -1 clears the selection.
  if (first == 0 && last == -1) {
    const bool changed = m_selectionStart != 0 || m_selectionLength != length;
    m_selectionStart = 0;
    m_selectionLength = length;
    m_anchor = 0;
    if (changed) UpdateLooks();
    return;
  }
  if (first == -1) {
    ClearSelection();
    return;
  }
  if (first < 0 || last < 0 || first >= length || last >= length) return;
  // Whole characters: the range grows to the characters it touches.
  const std::u16string_view text = GetLabelText().GetView();
  // The ends may come in either order.
  const int32_t start = StartOf(text, std::min(first, last));
  const int32_t count = EndOf(text, std::max(first, last) + 1) - start;
  SelectRange(start, count);
}

void LTextBox::SelectRange(int32_t start, int32_t count) {
  const bool changed = start != m_selectionStart || count != m_selectionLength;
  m_selectionStart = start;
  m_selectionLength = count;
  // The anchor becomes the left end. Callers that extend a selection to the left must write their
  // own anchor back afterwards.
  m_anchor = m_selectionStart;
  if (changed) UpdateLooks();
}

void LTextBox::ExtendSelection(int32_t index) {
  if (index >= 0 && index <= GetTextLength()) index = StartOf(GetLabelText().GetView(), index);
  // Saved because SetSelection moves the anchor to the left end. With the anchor at 5 and index 2,
  // SetSelection(2, 4) selects three units and the anchor returns to 5.
  const int32_t anchor = m_anchor;
  if (index != anchor) {
    SetSelection(std::min(anchor, index), std::max(anchor, index) - 1);
  } else {
    m_selectionStart = index;
    m_selectionLength = 0;
  }
  m_anchor = anchor;
  SetCaretPosition(index, false);
}

// Word boundaries step over whole characters; a character is a space when its first code
// point is Unicode white space.
int32_t LTextBox::GetNextWordPosition() const {
  const std::u16string_view text = GetLabelText().GetView();
  const std::vector<size_t> b = Unicode::CharacterBoundaries(text);
  // The boundaries include both 0 and the end of the text, so there is one more of them than
  // characters and b[n] is the end.
  const size_t n = b.size() - 1;  // characters
  const size_t caret = size_t(std::clamp(m_caret, 0, int32_t(text.size())));
  // Finds the character the caret stands at, then skips spaces, the word and the spaces after it.
  // In "ab cd" the caret goes from 0 to 3 and from there to 5, the end.
  size_t k = size_t(std::upper_bound(b.begin(), b.end(), caret) - b.begin()) - 1;
  while (k < n && IsSpaceAt(text, b[k])) ++k;
  while (k < n && !IsSpaceAt(text, b[k])) ++k;
  while (k < n && IsSpaceAt(text, b[k])) ++k;
  return int32_t(b[k]);
}

int32_t LTextBox::GetPreviousWordPosition() const {
  const std::u16string_view text = GetLabelText().GetView();
  // Ensures that there is a character before the caret; without one the unsigned k below would
  // wrap round.
  if (m_caret <= 0 || text.empty()) return 0;
  const std::vector<size_t> b = Unicode::CharacterBoundaries(text);
  const size_t caret = std::min(size_t(m_caret), text.size());
  // The character before the caret.
  size_t k = size_t(std::lower_bound(b.begin(), b.end(), caret) - b.begin()) - 1;
  while (k > 0 && IsSpaceAt(text, b[k])) --k;
  while (k > 0 && !IsSpaceAt(text, b[k])) --k;
  // The loop stops either on the space before the word or at the start of the text; only the space
  // has to be stepped over. In "ab cd" from 5, k stops at 2 and the result is 3.
  if (IsSpaceAt(text, b[k])) ++k;
  return int32_t(b[k]);
}

// ---- keys ----

ZQRESULT LTextBox::OnKey(const RCPtr<LKeyParam>& key) {
  const uint32_t code = key->code;
  if ((code & KeyCode::kNoKey) != 0) return 0;
  // Bits 16 to 23 hold the virtual key. Zero means that the event carries a typed character
  // instead, and this is the path on which text is inserted.
  const uint32_t vk = (code >> 16) & 0xFF;
  if (vk == 0) {
    const char32_t c = key->character;
    if (c == 8) return 0;  // already handled as the Back key
    // What may be typed is a property of the character, not of the process's locale.
    if (c == 9 || !Unicode::IsTypable(c)) return 1;
    TypeCharacter(c);
    return 0;
  }
  if ((code & KeyCode::kKeyDownBit) == 0) return 0;
  const uint32_t mods = code & kModifierBits;
  const bool ctrl = mods == KeyCode::kCtrlBit;
  const bool shift = mods == KeyCode::kShiftBit;
  const bool ctrlShift = mods == (KeyCode::kCtrlBit | KeyCode::kShiftBit);
  const bool plain = mods == 0;
  const int32_t length = GetTextLength();
  // A selection takes precedence over the given range. At an edge of the text the count is 0 and
  // nothing is deleted. The result is 0 whatever DeleteRange returns.
  auto deleteWith = [&](int32_t index, int32_t count) {
    if (m_selectionLength > 0) {
      DeleteRange(m_selectionStart, m_selectionLength);
    } else if (count > 0) {
      DeleteRange(index, count);
    }
    return 0;
  };

  if (vk == kVkA && ctrl) {
    SetSelection(0, -1);
    return 1;
  }
  if ((vk == kVkUp || vk == kVkDown) && (plain || shift || ctrl || ctrlShift)) {
    return m_multiLine ? 0 : 1;
  }
  if (vk == kVkLeft || vk == kVkRight) {
    const bool left = vk == kVkLeft;
    if (plain) {
      // The arrow drops the selection and steps from the caret, not from an edge of the old
      // selection.
      ClearSelection();
      const std::u16string_view text = GetLabelText().GetView();
      if (left && m_caret > 0) SetCaretPosition(Before(text, m_caret), false);
      if (!left && m_caret < length) SetCaretPosition(After(text, m_caret), false);
      return 0;
    }
    if (shift) {
      ShiftArrow(left);
      return 0;
    }
    if (ctrl) {
      const int32_t target = left ? GetPreviousWordPosition() : GetNextWordPosition();
      ClearSelection();
      SetCaretPosition(target, false);
      return 0;
    }
    if (ctrlShift) {
      ExtendSelection(left ? GetPreviousWordPosition() : GetNextWordPosition());
      return 0;
    }
  }
  if ((vk == kVkHome || vk == kVkEnd) && plain) {
    ClearSelection();
    SetCaretPosition(vk == kVkHome ? 0 : length, false);
    return 0;
  }
  if (vk == kVkHome && shift) {
    if (m_caret >= 1) {
      const int32_t a = m_anchor;
      // Selects from the start to the anchor: with the anchor at 4 and the caret at 6 the
      // selection turns from 4..6 into 0..4. The anchor is put back so that further Shift keys
      // work from the same place.
      if (a > 0) {
        m_selectionStart = 0;
        m_selectionLength = a;
      } else {
        m_selectionStart = 0;
        m_selectionLength = 0;
      }
      m_anchor = a;
      SetCaretPosition(0, false);
    }
    return 0;
  }
  if (vk == kVkEnd && shift) {
    if (m_caret < length) {
      const int32_t a = m_anchor;
      if (length - a > 0) {
        // The last index is inclusive: with length 8 and the anchor at 3 this selects units 3 to
        // 7.
        SetSelection(a, length - 1);
      } else {
        m_selectionStart = a;
        m_selectionLength = 0;
      }
      m_anchor = a;
      SetCaretPosition(length, false);
    }
    return 0;
  }
  // Shift+Delete works like Backspace. It removes a whole character, so a surrogate pair before a
  // caret at 3 gives from 1 and count 2.
  if ((vk == kVkBack && plain) || (vk == kVkDelete && shift)) {
    const int32_t from = m_caret > 0 ? Before(GetLabelText().GetView(), m_caret) : m_caret;
    return deleteWith(from, m_caret - from);
  }
  if (vk == kVkDelete && plain) {
    const int32_t to = m_caret < length ? After(GetLabelText().GetView(), m_caret) : m_caret;
    return deleteWith(m_caret, to - m_caret);
  }
  // Ctrl+Delete removes the selection, or else all text from the caret to the end.
  if (vk == kVkDelete && ctrl) return deleteWith(m_caret, length - m_caret);
  if (vk == kVkReturn && plain) return Validate()->accepted ? 1 : 0;

  // The key-down of a typing key inserts nothing and returns 0, as the character comes in its own
  // event with virtual key 0. Shift does not make a command of it, but Ctrl, Alt or Cmd do.
  const bool typed = vk == kVkSpace || (vk >= kVk0 && vk <= kVk9) || (vk >= kVkA && vk <= kVkZ);
  const bool command = (code & (KeyCode::kCtrlBit | KeyCode::kAltBit | KeyCode::kCmdBit)) != 0;
  return typed && !command ? 0 : 1;
}

// One end of the selection moves by one character while the anchor stays: the end at the
// caret's side when the caret is there, else the selection grows on the caret's side.
void LTextBox::ShiftArrow(bool left) {
  const int32_t length = GetTextLength();
  if (left ? m_caret < 1 : m_caret >= length) return;
  const std::u16string_view text = GetLabelText().GetView();
  const int32_t s = m_selectionStart;
  const int32_t e = m_selectionStart + m_selectionLength;
  const int32_t caret = left ? Before(text, m_caret) : After(text, m_caret);
  int32_t anchor = m_anchor;
  // With nothing selected, the old caret becomes the anchor and the character stepped over becomes
  // the selection.
  if (m_selectionLength == 0) {
    anchor = m_caret;
    SelectRange(std::min(caret, m_caret), std::abs(caret - m_caret));
  } else if (left) {
    // The anchor on the left means that the caret is the right end. With 2..5 selected and the
    // caret at 5, Left selects 2..4 and moves the caret to 4.
    if (anchor < m_caret) {
      const int32_t end = Before(text, e);  // the right end shrinks
      if (end <= s) {
        // The ends have met. With the length at 0, SetCaretPosition below sets the anchor to the
        // caret.
        m_selectionLength = 0;
      } else {
        SelectRange(s, end - s);
      }
    } else if (s == 0) {
      ClearSelection();  // nothing before the left end to take
    } else {
      const int32_t start = Before(text, s);  // the left end grows
      SelectRange(start, e - start);
    }
  } else {
    if (m_caret < anchor) {
      const int32_t start = After(text, s);  // the left end shrinks
      if (start >= e) {
        m_selectionStart = e;
        m_selectionLength = 0;
      } else {
        SelectRange(start, e - start);
      }
    } else if (e < length) {
      SelectRange(s, After(text, e) - s);  // the right end grows
    }
  }
  // SelectRange has moved the anchor to the left end, so the real one is written back before the
  // caret moves.
  m_anchor = anchor;
  SetCaretPosition(caret, false);
}

void LTextBox::TypeCharacter(char32_t c) {
  std::u16string typed;
  Unicode::AppendUtf16(typed, c);
  if (!m_filter.IsEmpty()) {
    const bool listed = m_filter.GetView().find(typed) != std::u16string_view::npos;
    // The filter lists either the allowed or the refused characters, as m_filterAllows says. With
    // the list "0123", "a" is refused when the list allows and accepted when it forbids.
    if (listed != m_filterAllows) return;
  }
  if (m_readOnly) return;
  std::u16string copy = ToU16(GetLabelText());
  if (m_selectionLength > 0) {
    copy.erase(size_t(m_selectionStart), size_t(m_selectionLength));
    const int32_t start = m_selectionStart;
    ClearSelection();
    // Set directly because the label still holds the old text, against which SetCaretPosition
    // would check the index.
    m_caret = start;
  }
  m_caret = std::clamp(m_caret, 0, int32_t(copy.size()));
  // The maximum length counts characters: a mark typed onto the last one still fits.
  std::u16string grown = copy;
  grown.insert(size_t(m_caret), typed);
  // A maximum of 0 means no limit.
  const bool inserted = m_maxLength == 0 || Count(grown) <= m_maxLength;
  if (inserted) copy = std::move(grown);
  // Kept in a local, since SetEditText notifies handlers, which may move the caret.
  const int32_t caret = m_caret;
  if (SetEditText(ToWide(copy), false) == 0 && inserted) {
    // The typed units may join a neighbour into one character; EndOf puts the caret behind the
    // whole of it.
    SetCaretPosition(EndOf(copy, caret + int32_t(typed.size())), true);
  }
}

// ---- deleting ----

ZQRESULT LTextBox::DeleteRange(int32_t index, int32_t count) {
  if (m_readOnly) return 1;
  std::u16string copy = ToU16(GetLabelText());
  // A range outside the text deletes nothing. The sum is formed in size_t so that large values
  // cannot overflow an int.
  if (index >= 0 && count > 0 && size_t(index) + size_t(count) <= copy.size()) {
    // Whole characters: a range that cuts one takes all of it.
    const int32_t end = EndOf(copy, index + count);
    index = StartOf(copy, index);
    copy.erase(size_t(index), size_t(end - index));
  }
  if (SetEditText(ToWide(copy), false) != 0) return 1;
  SetCaretPosition(index, true);
  return 0;
}

void LTextBox::DeleteSelection() {
  if (m_selectionLength <= 0) return;
  // Copied because SetEditText clears the selection. Read-only is not tested here; PerformEdit
  // does that before it calls.
  const int32_t start = m_selectionStart;
  std::u16string copy = ToU16(GetLabelText());
  copy.erase(size_t(start), size_t(m_selectionLength));
  if (SetEditText(ToWide(copy), false) == 0) SetCaretPosition(start, true);
}

// ---- edit commands ----

bool LTextBox::CanPerformEdit(EditCommand request) const {
  // Copy changes nothing and is therefore allowed in a read-only box.
  if (request == EditCommand::Copy) return m_selectionLength > 0;
  if (m_readOnly) return false;
  if (request == EditCommand::Delete || request == EditCommand::Cut) {
    return m_selectionLength > 0;
  }
  WideString text;
  if (!ReadClipboardText(text)) return false;
  // The length is tested on the text the paste would make, so a selection about to be replaced
  // makes room for the new text.
  return m_maxLength == 0 ||
         m_maxLength >= Count(PastedInto(CleanPastedText(text.GetView(), m_multiLine)));
}

// Builds the result in a copy and leaves the box alone, so that CanPerformEdit and PerformEdit
// judge the same text.
std::u16string LTextBox::PastedInto(const std::u16string& pasted) const {
  std::u16string copy = ToU16(GetLabelText());
  const int32_t at =
      m_selectionLength > 0 ? m_selectionStart : std::clamp(m_caret, 0, int32_t(copy.size()));
  if (m_selectionLength > 0) copy.erase(size_t(m_selectionStart), size_t(m_selectionLength));
  copy.insert(size_t(at), pasted);
  return copy;
}

ZQRESULT LTextBox::PerformEdit(EditCommand request) {
  const ControlRCPtr keep(this);
  switch (request) {
    case EditCommand::Copy:
    case EditCommand::Cut: {
      if (m_selectionLength <= 0) return E_FAIL;
      if (request == EditCommand::Cut && m_readOnly) return E_FAIL;
      const RCPtr<LClipboard> clipboard = GetTextBoxClipboard();
      if (!clipboard.IsNull()) {
        // The text is taken before DeleteSelection, which clears the range.
        clipboard->SetContents(
            MakeStringObject(GetLabelText().Mid(m_selectionStart, m_selectionLength)));
      }
      if (request == EditCommand::Cut) DeleteSelection();
      return 0;
    }
    case EditCommand::Delete:
      if (m_selectionLength <= 0 || m_readOnly) return E_FAIL;
      DeleteSelection();
      return 0;
    case EditCommand::Paste: {
      if (m_readOnly) return E_FAIL;
      WideString raw;
      if (!ReadClipboardText(raw)) return E_FAIL;
      const std::u16string pasted = CleanPastedText(raw.GetView(), m_multiLine);
      const int32_t p = int32_t(pasted.size());
      // The maximum length counts the characters of the text the paste would make.
      const std::u16string copy = PastedInto(pasted);
      if (m_maxLength != 0 && m_maxLength < Count(copy)) return E_FAIL;
      if (m_selectionLength <= 0) {
        // Read before the text changes. Pasting "xy" into "abcd" at 2 puts the caret at 4.
        const int32_t caret = std::clamp(m_caret, 0, GetTextLength());
        if (SetEditText(ToWide(copy), false) != 0) return E_FAIL;
        SetCaretPosition(EndOf(copy, caret + p), true);
        return 0;
      }
      const int32_t s = m_selectionStart;
      const ZQRESULT result = SetEditText(ToWide(copy), false);
      SetCaretPosition(EndOf(copy, s + p), true);
      // When SetEditText returns 1 it has not touched the selection, so it is cleared here.
      ClearSelection();
      return result;
    }
  }
  return E_FAIL;
}

// Drops surrogates without a partner and, for a single line, the line breaks: "a", CR, LF, "b"
// becomes "ab".
std::u16string LTextBox::CleanPastedText(std::u16string_view text, bool multiLine) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (!multiLine && (c == u'\r' || c == u'\n')) continue;
    if (IsHigh(c)) {
      if (i + 1 < text.size() && IsLow(text[i + 1])) {
        out.push_back(c);
        out.push_back(text[++i]);
      }
      continue;
    }
    // The low half of a pair was consumed together with its high half above, so one met here
    // stands alone.
    if (IsLow(c)) continue;
    out.push_back(c);
  }
  return out;
}

std::u16string LTextBox::CutToLength(std::u16string text, int32_t maximum) {
  if (maximum < 0) return text;
  const std::vector<size_t> boundaries = Unicode::CharacterBoundaries(text);
  if (boundaries.size() - 1 <= size_t(maximum)) return text;
  // The boundary at position maximum is the unit index after that many characters. For U+1F600
  // followed by "a" the boundaries are 0, 2, 3, and a maximum of 1 keeps 2 units.
  text.resize(boundaries[size_t(maximum)]);
  return text;
}

void LTextBox::SetMaxLength(int32_t maximum) {
  m_maxLength = maximum;
  // A new limit applies at once to the present text, which is cut at its end and gets the caret
  // there.
  if (maximum > 0 && Count(GetLabelText().GetView()) > maximum) {
    if (SetEditText(ToWide(CutToLength(ToU16(GetLabelText()), maximum)), false) == 0) {
      SetCaretPosition(GetTextLength(), true);
    }
  }
}

// ---- validation and focus ----

RCPtr<LTextValidationParams> LTextBox::Validate() {
  const ControlRCPtr keep(this);
  // Handlers answer through this object: they may refuse the text or rewrite it, and they are
  // given the last accepted text as well.
  RCPtr<LTextValidationParams> params(new LTextValidationParams(GetLabelText(), m_lastAccepted));
  const ConstRCPtr<LRefCountedObject> parameter(params.Get());
  DistributeNotification(LNotification::Create(NID_TEXTBOX_VALIDATING, parameter));
  // A rewritten text reaches the label before NID_TEXTBOX_VALIDATED is sent. A refused one stays
  // in the label with m_lastAccepted unchanged, and the caller decides what follows.
  if (params->accepted && params->text != GetLabelText()) SetEditText(params->text, false);
  if (params->accepted) {
    m_lastAccepted = params->text;
    DistributeNotification(LNotification::Create(NID_TEXTBOX_VALIDATED, parameter));
  }
  return params;
}

ZQRESULT LTextBox::SetFocus(int32_t forward) {
  const ControlRCPtr keep(this);
  // Validates when the box already has the focus; the answer does not stop the call below.
  if (HasFocus()) Validate();
  return LScrollView::SetFocus(forward);
}

// Not a mere query: it sends the validation notifications and may change the text.
bool LTextBox::CanLoseFocus() { return Validate()->accepted; }

WideString LTextBox::GetToolTipText() const {
  // A single line too long for the box shows its full text as the tooltip. The cast is needed
  // because the clipping test is not const.
  if (!m_multiLine && const_cast<LTextBox*>(this)->IsLabelTextClipped()) return GetLabelText();
  return LScrollView::GetToolTipText();
}

}  // namespace ZQ
