// TextBox.h: ZQ::LTextBox, the framework's text-entry control, and LTextValidationParams, the
// parameter of its validation notifications.
//
// The box holds one text (the control's label text), a caret and a selection, and edits the
// text through one path: an edit builds a changed copy and hands it to SetEditText, which sends
// one NID_TEXTBOX_TEXT_CHANGE. Keys (OnKey) move the caret, select with Shift, delete, and type
// through a character filter, the read-only flag and the maximum length; the four edit
// commands go through the application's clipboard service; Enter and a focus leaving the box
// validate: NID_TEXTBOX_VALIDATING lets the owner rewrite or reject the text, and an accepted
// text becomes the last accepted text and is announced with NID_TEXTBOX_VALIDATED.
//
// Indexes are UTF-16 units, but the caret, the selection and deleting move by whole
// characters as a user sees them (zq/base/Unicode.h): a surrogate pair is one character, and
// combining marks stay with the character they follow. The caret and the selection's ends
// always lie between characters; no edit leaves half of a surrogate pair in the text (pasted
// text loses unpaired halves); the maximum length counts characters. Whether a character may
// be typed is a property of the character (Unicode::IsTypable), not of the process's locale.
#pragma once

#include <cstdint>

#include "zq/base/RefCountedObject.h"
#include "zq/base/StringT.h"
#include "zq/control/Control.h"
#include "zq/controls/ScrollView.h"
#include "zq/render/RenderTypes.h"
#include "zq/system/Clipboard.h"

namespace ZQ {

class LTextValidationParams : public LRefCountedObject {
 public:
  LTextValidationParams(const WideString& text, const WideString& previous)
      : text(text), previousText(previous) {}
  WideString text;          // the proposed text; a VALIDATING handler may replace it
  WideString previousText;  // the box's last accepted text
  bool accepted = true;     // a handler clears it to reject the text
};

// The clipboard service the text boxes use (the application installs its own); null: no
// clipboard, so copy and cut keep nothing and paste has nothing to paste.
void SetTextBoxClipboard(const RCPtr<LClipboard>& clipboard);
RCPtr<LClipboard> GetTextBoxClipboard();

class LTextBox : public LScrollView {
 public:
  LTextBox(const ControlRCPtr& parent, const WideString& name) : LScrollView(parent, name) {}

  // ---- text ----
  // Stores the text as the last accepted one, then SetEditText(text, true).
  ZQRESULT SetText(const WideString& text) override;
  // Replaces the text: 0 when it changed, 1 when it was already that text. With
  // keepCaretDistance the caret keeps its distance from the end.
  virtual ZQRESULT SetEditText(const WideString& text, bool keepCaretDistance);
  int32_t GetTextLength() const { return GetLabelText().GetLength(); }
  const WideString& GetLastAcceptedText() const { return m_lastAccepted; }

  // ---- caret and selection ----
  // E_INVALIDARG outside 0 .. length; an index inside a character stands for its start. 1 when
  // the caret did not move, 0 when it moved.
  ZQRESULT SetCaretPosition(int32_t index, bool force);
  void ClearSelection();
  // Both indexes inclusive, grown to the characters they touch; (0, -1) selects all, (-1, ...)
  // clears, other pairs outside the text are ignored.
  void SetSelection(int32_t first, int32_t last);
  // Selects between the anchor and `index`; the caret goes to `index`.
  void ExtendSelection(int32_t index);
  int32_t GetNextWordPosition() const;
  int32_t GetPreviousWordPosition() const;
  int32_t GetCaret() const { return m_caret; }
  int32_t GetSelectionStart() const { return m_selectionStart; }
  int32_t GetSelectionLength() const { return m_selectionLength; }
  int32_t GetAnchor() const { return m_anchor; }

  // ---- editing ----
  ZQRESULT OnKey(const RCPtr<LKeyParam>& key) override;
  // Removes `count` units from `index`, grown to the characters they touch.
  ZQRESULT DeleteRange(int32_t index, int32_t count);
  void DeleteSelection();
  bool IsEditTarget() const override { return true; }
  bool CanPerformEdit(EditCommand request) const override;
  ZQRESULT PerformEdit(EditCommand request) override;
  void SetMaxLength(int32_t maximum);
  int32_t GetMaxLength() const { return m_maxLength; }
  ZQRESULT SetReadOnly(bool readOnly) {
    m_readOnly = readOnly;
    return 0;
  }
  bool IsReadOnly() const { return m_readOnly; }
  ZQRESULT SetMultiLine(bool multiLine) {
    m_multiLine = multiLine;
    return 0;
  }
  bool IsMultiLine() const { return m_multiLine; }
  // The characters typing may insert (allows) or may not insert (!allows); empty: no filter.
  void SetCharacterFilter(const WideString& filter, bool allows) {
    m_filter = filter;
    m_filterAllows = allows;
  }

  // ---- validation and focus ----
  RCPtr<LTextValidationParams> Validate();
  // Validates first when the box has the focus.
  ZQRESULT SetFocus(int32_t forward) override;
  // The focus leaves only an accepted text.
  bool CanLoseFocus() override;

  // The text itself when it is clipped and the box is single-line, else the tooltip text.
  WideString GetToolTipText() const override;

  // ---- geometry and display (TextBoxDisplay.cpp) ----
  // Look 0's text rectangle for the current size, in control coordinates.
  RectT<float> GetTextArea() const;
  // One character's rectangle relative to the text area (before scrolling); zero outside
  // 0 .. length.
  RectT<float> GetCharRect(int32_t index) const;
  // The caret index nearest to a point in control coordinates; -1 without laid-out lines.
  int32_t GetCharIndexAtPoint(PointT<int32_t> point) const;
  void UpdateCaretRect();
  const RectT<float>& GetCaretRect() const { return m_caretRect; }
  bool IsCaretShown() const { return m_caretShown; }
  // Chooses and clips the looks for the focus, hover, selection and cue text.
  void UpdateLooks();
  // Hands a non-empty cue text to look 9; 1 when there is nothing to do.
  ZQRESULT ApplyCueText();
  const WideString& GetCueText() const { return m_cueText; }
  WideString GetLookIndexName(uint32_t index) const override;
  // "LABEL" of a text box is its cue text: the text is kept across the descriptor.
  ZQRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override;
  ZQRESULT Initialize() override;
  // Ignored while already inside. Stops a horizontal automatic scroll that reached either end,
  // then extends the selection to the cursor while a drag runs, or else redraws the highlight.
  PointD SetScrollOffset(const PointD& offset) override;
  void OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
  // Caret blink while focused: shown 0.5 s, hidden 0.3 s.
  void OnIdle() override;
  // The caret, black on light looks and white on dark ones.
  ZQRESULT DrawContent(LRenderer& renderer) override;
  void OnLeftButtonDown(const RCPtr<LMouseButtonParam>& param) override;
  void OnMouseMove(const RCPtr<LPointWithModifiersParam>& param) override;
  // A double click or a Ctrl-click selects a word.
  void OnLeftClick(const RCPtr<LMouseButtonParam>& param) override;
  ZQRESULT UpdateMenuItem(const RCPtr<LMenuDescriptor>& menu, uint32_t item,
                          const WideString& notification, MenuItemState& state) override;
  // Builds the context menu (Cut, Copy, Paste, Delete) from the framework's strings.
  void OnRootWindowAttached() override;

  // What a paste inserts: in a single-line box without CR and LF; never an unpaired half of
  // a surrogate pair.
  static std::u16string CleanPastedText(std::u16string_view text, bool multiLine);

 private:
  void TypeCharacter(char32_t c);
  void ShiftArrow(bool left);
  // Selects `count` units from `start` (both between characters); the anchor goes to start.
  void SelectRange(int32_t start, int32_t count);
  // The text a paste of `pasted` makes: over the selection, else at the caret.
  std::u16string PastedInto(const std::u16string& pasted) const;
  // `text` cut to its first `maximum` characters.
  static std::u16string CutToLength(std::u16string text, int32_t maximum);

  WideString m_filter;
  bool m_filterAllows = true;
  WideString m_cueText;
  int32_t m_caret = 0;
  int32_t m_selectionStart = 0;
  int32_t m_selectionLength = 0;
  int32_t m_anchor = 0;
  int32_t m_maxLength = 0;
  bool m_readOnly = false;
  bool m_multiLine = false;
  WideString m_lastAccepted;
  RectT<float> m_caretRect{};
  bool m_caretShown = true;
  double m_nextBlink = 0.0;
  bool m_scrolling = false;
};

}  // namespace ZQ
