/*
 * Shows message boxes and file choosers, either as real windows drawn and handled here or as
 * prepared answers handed out without a window. For a window, Run creates it with the dialog
 * object as its handler and spins a modal event loop; the handler methods turn keys and clicks
 * into an answer and set m_done, which ends that loop. Layout is worked out before the window
 * exists, since Run asks for the client size first. Painting, hit testing and the rectangles given
 * to callers share the same stored boxes, so a change of layout belongs in those. If the program
 * quits during the loop, Abandon supplies the answer.
 */
#include "platform/ui/Dialogs.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

namespace ui {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFace = 0xFFF0F0F0;
constexpr uint32_t kInk = 0xFF101010;
constexpr uint32_t kButtonFace = 0xFFE1E1E1;
constexpr uint32_t kButtonEdge = 0xFFADADAD;
constexpr uint32_t kButtonPressed = 0xFFCCE4F7;
constexpr uint32_t kAccent = 0xFF0078D7;
constexpr uint32_t kField = 0xFFFFFFFF;
constexpr uint32_t kFieldEdge = 0xFF7A7A7A;
constexpr double kTextPx = 13;
constexpr int kButtonWidth = 84;
constexpr int kButtonHeight = 26;
constexpr int kGap = 8;
constexpr int kMargin = 16;

const char* LabelOf(DialogAnswer answer) {
  switch (answer) {
    case DialogAnswer::Ok:
      return "OK";
    case DialogAnswer::Cancel:
      return "Cancel";
    case DialogAnswer::Yes:
      return "Yes";
    case DialogAnswer::No:
      return "No";
    case DialogAnswer::Retry:
      return "Retry";
    case DialogAnswer::Abort:
      return "Abort";
    case DialogAnswer::Ignore:
      return "Ignore";
  }
  // Reached only by a value outside the enumerators; the button would then be drawn without text.
  return "";
}

// Text measured and drawn with one face; without a face nothing is written (and nothing is
// wide), so a missing font file leaves a dialog usable by its keys.
class Writer {
 public:
  // Measuring needs a Canvas and a Canvas needs a Surface, so a one-pixel surface serves.
  // m_scratch must stay declared before m_measure, because members are built in declaration order.
  explicit Writer(const Font* font) : m_font(font), m_scratch(1, 1), m_measure(m_scratch) {}
  double Width(std::string_view utf8) {
    // Widths are for kTextPx; a caller drawing at another size has to scale the result, as
    // DrawIcon does.
    return m_font ? m_measure.MeasureText(*m_font, kTextPx, utf8).advance : 0;
  }
  // Without a face, an ascent of 10 and a line height of 16 stand in, so that layouts still get
  // usable boxes.
  double Ascent() const { return m_font ? Scaled(m_font->Metrics().ascent) : 10; }
  int LineHeight() const {
    // Rounded up, so stacked lines are never closer than the face's ascent plus descent.
    return m_font ? int(std::ceil(Scaled(m_font->Metrics().ascent + m_font->Metrics().descent)))
                  : 16;
  }
  void Draw(Canvas& canvas, std::string_view utf8, double x, double baseline, uint32_t argb,
            double size = kTextPx) {
    if (m_font) canvas.DrawText(*m_font, size, utf8, x, baseline, argb);
  }
  // Centred in `box`, vertically by the face's ascent and descent.
  void DrawCentred(Canvas& canvas, std::string_view utf8, const Rect& box, uint32_t argb) {
    // Both coordinates are rounded to whole pixels when drawn. In a box 26 high with line height
    // 16 and ascent 10, the baseline falls (26 - 16) / 2 + 10 = 15 below the top.
    const double x = box.x + (box.width - Width(utf8)) / 2;
    const double baseline = box.y + (box.height - LineHeight()) / 2.0 + Ascent();
    Draw(canvas, utf8, std::round(x), std::round(baseline), argb);
  }

 private:
  // Converts font units to pixels: 1900 units in a face of 2048 per em give 1900 * 13 / 2048,
  // about 12.06. It reads m_font unchecked, so callers test the pointer first.
  double Scaled(int units) const { return units * kTextPx / m_font->Metrics().unitsPerEm; }
  const Font* m_font;
  Surface m_scratch;
  Canvas m_measure;
};

void DrawButton(Canvas& canvas, Writer& writer, const Rect& box, const char* label, bool focused,
                bool pressed) {
  canvas.FillRect(box, pressed ? kButtonPressed : kButtonFace);
  if (focused) {
    // A stroke is centred on its path, so a 2-pixel line inset by 1 covers exactly the outer two
    // pixels of the box; the 1-pixel line below is inset by 0.5 for the same reason. Neither
    // spills outside the button.
    canvas.StrokeRect({box.x + 1.0, box.y + 1.0, box.width - 2.0, box.height - 2.0}, kAccent, 2);
  } else {
    canvas.StrokeRect({box.x + 0.5, box.y + 0.5, box.width - 1.0, box.height - 1.0}, kButtonEdge,
                      1);
  }
  writer.DrawCentred(canvas, label, box, kInk);
}

// Appends one code point to UTF-8 text; surrogates and values beyond U+10FFFF are dropped.
void AppendCodePoint(std::string& utf8, char32_t code) {
  if ((code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) return;
  if (code < 0x80) {
    utf8 += char(code);
  } else if (code < 0x800) {
    // The lead byte carries the top bits and each following byte six more. U+00D7 becomes 0xC0 | 3
    // = 0xC3, then 0x80 | 0x17 = 0x97.
    utf8 += char(0xC0 | (code >> 6));
    utf8 += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    utf8 += char(0xE0 | (code >> 12));
    utf8 += char(0x80 | ((code >> 6) & 0x3F));
    utf8 += char(0x80 | (code & 0x3F));
  } else {
    utf8 += char(0xF0 | (code >> 18));
    utf8 += char(0x80 | ((code >> 12) & 0x3F));
    utf8 += char(0x80 | ((code >> 6) & 0x3F));
    utf8 += char(0x80 | (code & 0x3F));
  }
}

// Takes bytes off the end until one that is not a continuation byte (10xxxxxx) has gone, which is
// the first byte of the code point. For C3 97 it drops 97, goes on, drops C3 and stops. Empty text
// stays empty.
void RemoveLastCodePoint(std::string& utf8) {
  while (!utf8.empty()) {
    const auto byte = uint8_t(utf8.back());
    utf8.pop_back();
    if ((byte & 0xC0) != 0x80) break;
  }
}

}  // namespace

// The order matters: buttons are laid out left to right in it, and the first one has the focus
// when the box opens and is the fallback where no close answer exists. The list is never empty,
// which the calls to front() rely on.
std::vector<DialogAnswer> AnswersOf(MessageButtons buttons) {
  using A = DialogAnswer;
  switch (buttons) {
    case MessageButtons::Ok:
      return {A::Ok};
    case MessageButtons::OkCancel:
      return {A::Ok, A::Cancel};
    case MessageButtons::YesNo:
      return {A::Yes, A::No};
    case MessageButtons::YesNoCancel:
      return {A::Yes, A::No, A::Cancel};
    case MessageButtons::RetryCancel:
      return {A::Retry, A::Cancel};
    case MessageButtons::AbortRetryIgnore:
      return {A::Abort, A::Retry, A::Ignore};
  }
  return {A::Ok};
}

// The answer that Escape or closing the window stands for. Nothing is returned for sets without a
// neutral choice (Yes/No and Abort/Retry/Ignore); such a box ignores both and waits for a button.
std::optional<DialogAnswer> CloseAnswerOf(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::Ok:
      return DialogAnswer::Ok;
    case MessageButtons::OkCancel:
    case MessageButtons::YesNoCancel:
    case MessageButtons::RetryCancel:
      return DialogAnswer::Cancel;
    case MessageButtons::YesNo:
    case MessageButtons::AbortRetryIgnore:
      return std::nullopt;
  }
  return std::nullopt;
}

DialogAnswer ScriptedDialogs::ShowMessageBox(const MessageBoxRequest& request) {
  // The request is recorded before an answer is looked up, so it is kept even when no answer was
  // queued.
  messageBoxes.push_back(request);
  if (!m_boxAnswers.empty()) {
    const DialogAnswer answer = m_boxAnswers.front();
    m_boxAnswers.pop_front();
    return answer;
  }
  // With the queue empty the box behaves as if closed, or takes its first button if it cannot be
  // closed: OkCancel gives Cancel, YesNo gives Yes.
  return CloseAnswerOf(request.buttons).value_or(AnswersOf(request.buttons).front());
}

std::optional<std::string> ScriptedDialogs::ShowFileDialog(const FileDialogRequest& request) {
  fileDialogs.push_back(request);
  // An empty queue counts as a cancelled dialog.
  if (m_fileAnswers.empty()) return std::nullopt;
  std::optional<std::string> answer = m_fileAnswers.front();
  m_fileAnswers.pop_front();
  return answer;
}

// A dialog's window handler, its layout and its answer.
class DialogWindow : public WindowHandler {
 public:
  explicit DialogWindow(const Font* font) : m_writer(font) {}
  virtual Size ClientSize() const = 0;
  virtual std::string Caption() const = 0;
  virtual Rect ButtonRect(DialogAnswer) const { return {}; }
  // The argument counts visible rows from the top of the list, not entries, so the same row shows
  // another entry after scrolling.
  virtual Rect ListRowRect(int) const { return {}; }
  // The answer when the run ends without one (the program quit).
  virtual void Abandon() = 0;
  bool Done() const { return m_done; }

  // Set by Run after the dialog is built and released by Run before it returns; the window refers
  // to this object as its handler, so it must not outlive it.
  std::unique_ptr<Window> window;

 protected:
  void Repaint() {
    // There is no window yet while a constructor runs, and FileDialog's constructor already gets
    // here through ChangeFolder.
    if (window) window->Invalidate();
  }
  Writer m_writer;
  bool m_done = false;
};

namespace {

// A message box: Layout fixes lines, buttons and size once in the constructor, and after that only
// m_focus, m_pressed and the answer change. m_buttons runs parallel to m_answers, so one index
// serves both.
class MessageBoxDialog final : public DialogWindow {
 public:
  MessageBoxDialog(const MessageBoxRequest& request, const Font* font)
      : DialogWindow(font),
        m_request(request),
        m_answers(AnswersOf(request.buttons)),
        m_close(CloseAnswerOf(request.buttons)) {
    Layout();
  }

  Size ClientSize() const override { return m_size; }
  std::string Caption() const override { return m_request.caption; }
  Rect ButtonRect(DialogAnswer answer) const override {
    for (size_t i = 0; i < m_answers.size(); ++i)
      if (m_answers[i] == answer) return m_buttons[i];
    return {};
  }
  // Used when the loop ends by a quit: the close answer, or the first button where there is none.
  void Abandon() override { m_answer = m_close.value_or(m_answers.front()); }
  DialogAnswer Answer() const { return m_answer; }

  void OnPaint(Window&, Canvas& canvas, const std::vector<Rect>&) override {
    canvas.Clear(kFace);
    DrawIcon(canvas);
    const int lineHeight = m_writer.LineHeight();
    for (size_t i = 0; i < m_lines.size(); ++i) {
      // Lines are lineHeight + 2 apart, the same step Layout used for the text height; the two
      // must change together.
      const double baseline = m_textTop + int(i) * (lineHeight + 2) + m_writer.Ascent();
      m_writer.Draw(canvas, m_lines[i], m_textLeft, std::round(baseline), kInk);
    }
    // The button row sits on a slightly darker band, as system message boxes do.
    canvas.FillRect(RectF(0, m_bandTop, m_size.width, m_size.height - m_bandTop), 0xFFE4E4E4);
    canvas.DrawLine(0, m_bandTop + 0.5, m_size.width, m_bandTop + 0.5, 0xFFD0D0D0, 1);
    for (size_t i = 0; i < m_answers.size(); ++i)
      DrawButton(canvas, m_writer, m_buttons[i], LabelOf(m_answers[i]), int(i) == m_focus,
                 int(i) == m_pressed);
  }

  void OnKey(Window&, const KeyEvent& key) override {
    if (!key.down) return;
    const int count = int(m_answers.size());
    switch (key.virtualKey) {
      case kVkReturn:
      case kVkSpace:
        Choose(m_answers[size_t(m_focus)]);
        break;
      case kVkEscape:
        if (m_close) Choose(*m_close);
        break;
      case kVkTab:
        // Tab goes round the buttons in both directions. Adding count before the modulo keeps the
        // value from going negative: with three buttons, Shift+Tab on 0 gives (0 + 3 - 1) % 3 = 2.
        // The arrow keys stop at the ends instead.
        m_focus =
            (key.modifiers & kModShift) ? (m_focus + count - 1) % count : (m_focus + 1) % count;
        Repaint();
        break;
      case kVkRight:
        m_focus = std::min(m_focus + 1, count - 1);
        Repaint();
        break;
      case kVkLeft:
        m_focus = std::max(m_focus - 1, 0);
        Repaint();
        break;
      default:
        break;
    }
  }

  void OnButton(Window&, const ButtonEvent& event) override {
    if (event.button != MouseButton::Left) return;
    const int under = ButtonAt(event.position);
    // A double click counts as another press, so the second of two quick clicks also shows and
    // tracks the button. A press beside the buttons stores -1 and leaves the focus where it was.
    if (event.action != ButtonAction::Release) {
      m_pressed = under;
      if (under >= 0) m_focus = under;
      Repaint();
      return;
    }
    const int pressed = std::exchange(m_pressed, -1);
    Repaint();
    // A button is chosen only when press and release fall on the same one, so dragging off it
    // before letting go takes the click back.
    if (pressed >= 0 && pressed == under) Choose(m_answers[size_t(under)]);
  }

  void OnClose(Window&) override {
    if (m_close) Choose(*m_close);
  }

 private:
  void Choose(DialogAnswer answer) {
    // The window is not closed here; setting m_done makes Run's loop end, and Run then destroys
    // the window.
    m_answer = answer;
    m_done = true;
  }

  int ButtonAt(Point p) const {
    for (size_t i = 0; i < m_buttons.size(); ++i)
      if (m_buttons[i].Contains(p)) return int(i);
    return -1;
  }

  void Layout() {
    constexpr double kMaxTextWidth = 380;
    // Lines wrap at spaces; a word wider than the line stands alone.
    double widest = 0;
    size_t start = 0;
    const std::string& text = m_request.text;
    // The test is <= so that empty text, or text ending in a newline, still yields an empty last
    // line. When no newline is left, end is text.size() and start = end + 1 ends the loop. The
    // word loop below ends the same way.
    while (start <= text.size()) {
      const size_t end = std::min(text.find('\n', start), text.size());
      const std::string paragraph = text.substr(start, end - start);
      std::string line;
      size_t at = 0;
      while (at <= paragraph.size()) {
        const size_t space = std::min(paragraph.find(' ', at), paragraph.size());
        const std::string word = paragraph.substr(at, space - at);
        const std::string candidate = line.empty() ? word : line + " " + word;
        // A line is closed only if it already holds something, which lets an overlong word through
        // without looping. With no face each width is 0, so paragraphs do not wrap at all.
        if (!line.empty() && m_writer.Width(candidate) > kMaxTextWidth) {
          widest = std::max(widest, m_writer.Width(line));
          m_lines.push_back(line);
          line = word;
        } else {
          line = candidate;
        }
        at = space + 1;
      }
      widest = std::max(widest, m_writer.Width(line));
      m_lines.push_back(line);
      start = end + 1;
    }
    const bool icon = m_request.icon != MessageIcon::None;
    // An icon takes 32 pixels plus a gap of 12, moving the text from 16 to 60.
    m_textLeft = kMargin + (icon ? 32 + 12 : 0);
    const int lineHeight = m_writer.LineHeight();
    // The gap of 2 lies between lines only, hence the 2 taken off after the last one.
    const int textHeight = int(m_lines.size()) * (lineHeight + 2) - 2;
    // One line of text is centred on the icon.
    m_textTop = kMargin + 4 + (icon && textHeight < 32 ? (32 - textHeight) / 2 : 0);
    const int contentBottom = std::max(m_textTop + textHeight, icon ? kMargin + 4 + 32 : 0);
    m_bandTop = contentBottom + kMargin + 4;
    const int buttonsWidth =
        int(m_answers.size()) * kButtonWidth + int(m_answers.size() - 1) * kGap;
    // The widest of text, button row and a minimum of 260 wins. Three buttons need 3 * 84 + 2 * 8
    // = 268, plus two margins: 300.
    m_size.width = std::max(
        {m_textLeft + int(std::ceil(widest)) + kMargin + 8, buttonsWidth + 2 * kMargin, 260});
    m_size.height = m_bandTop + 12 + kButtonHeight + 12;
    // The row is right-aligned: it begins its full width plus the margin in from the right edge.
    int x = m_size.width - kMargin - buttonsWidth;
    for (size_t i = 0; i < m_answers.size(); ++i) {
      m_buttons.push_back({x, m_bandTop + 12, kButtonWidth, kButtonHeight});
      x += kButtonWidth + kGap;
    }
  }

  void DrawIcon(Canvas& canvas) {
    if (m_request.icon == MessageIcon::None) return;
    // The centre of the 32-pixel square that Layout reserves at (kMargin, kMargin + 4); the two
    // must agree.
    const double cx = kMargin + 16, cy = kMargin + 4 + 16;
    uint32_t colour = 0xFF1E6FD9;
    const char* glyph = "i";
    Path shape;
    if (m_request.icon == MessageIcon::Warning) {
      colour = 0xFFF2B90C;
      glyph = "!";
      shape.MoveTo(cx, cy - 16).LineTo(cx + 16, cy + 14).LineTo(cx - 16, cy + 14).Close();
    } else {
      if (m_request.icon == MessageIcon::Error) {
        colour = 0xFFD9342B;
        glyph = "\xC3\x97";  // multiplication sign
      } else if (m_request.icon == MessageIcon::Question) {
        glyph = "?";
      }
      // Path has only straight lines, so the disc is a polygon with 48 corners on a radius of 16.
      for (int i = 0; i < 48; ++i) {
        const double angle = i * 2 * M_PI / 48;
        const double x = cx + 16 * std::cos(angle), y = cy + 16 * std::sin(angle);
        if (i == 0)
          shape.MoveTo(x, y);
        else
          shape.LineTo(x, y);
      }
      shape.Close();
    }
    canvas.FillPath(shape, colour);
    const double size = 20;
    // Width measures at kTextPx while the glyph is drawn at 20, so a width of 6.5 is scaled to 10
    // before centring.
    const double width = m_writer.Width(glyph) * size / kTextPx;
    // The triangle is widest at its foot, so its sign sits 4 pixels lower than those in the disc.
    const double baseline = cy + (m_request.icon == MessageIcon::Warning ? 11 : 7);
    m_writer.Draw(canvas, glyph, std::round(cx - width / 2), baseline,
                  m_request.icon == MessageIcon::Warning ? kInk : 0xFFFFFFFF, size);
  }

  MessageBoxRequest m_request;
  std::vector<DialogAnswer> m_answers;
  std::optional<DialogAnswer> m_close;
  std::vector<std::string> m_lines;
  std::vector<Rect> m_buttons;
  Size m_size;
  int m_textLeft = kMargin;
  int m_textTop = kMargin;
  int m_bandTop = 0;
  int m_focus = 0;
  int m_pressed = -1;
  DialogAnswer m_answer = DialogAnswer::Ok;
};

// A file chooser over one folder at a time. m_entries holds the listing, m_top the entry in the
// first visible row, m_selected an entry index or -1, and m_name the typed name, which decides
// what Accept returns. The dialog ends only through Accept or Cancel.
class FileDialog final : public DialogWindow {
 public:
  FileDialog(const FileDialogRequest& request, const Font* font)
      : DialogWindow(font), m_request(request), m_name(request.fileName) {
    // The error_code overloads report failure without throwing, so a bad starting folder leads to
    // a short or empty listing, not an exception.
    std::error_code error;
    fs::path folder = request.folder.empty() ? fs::current_path(error) : fs::path(request.folder);
    ChangeFolder(fs::absolute(folder, error));
  }

  Size ClientSize() const override { return {480, 360}; }
  std::string Caption() const override {
    if (!m_request.title.empty()) return m_request.title;
    return m_request.save ? "Save As" : "Open";
  }
  Rect ButtonRect(DialogAnswer answer) const override {
    if (answer == DialogAnswer::Ok) return kOkButton;
    if (answer == DialogAnswer::Cancel) return kCancelButton;
    return {};
  }
  Rect ListRowRect(int row) const override {
    if (row < 0 || row >= kVisibleRows) return {};
    return {kList.x + 2, kList.y + 2 + row * kRowHeight, kList.width - 4, kRowHeight};
  }
  void Abandon() override { m_result.reset(); }
  const std::optional<std::string>& Result() const { return m_result; }

  void OnPaint(Window&, Canvas& canvas, const std::vector<Rect>&) override {
    canvas.Clear(kFace);
    const double ascent = m_writer.Ascent();
    m_writer.Draw(canvas, "Folder:", 12, std::round(14 + ascent), kInk);
    m_writer.Draw(canvas, Elided(m_folder.string(), 480 - 80 - 12), 80, std::round(14 + ascent),
                  kInk);

    canvas.FillRect(kList, kField);
    canvas.StrokeRect({kList.x + 0.5, kList.y + 0.5, kList.width - 1.0, kList.height - 1.0},
                      kFieldEdge, 1);
    canvas.Save();
    // Long names are cut off inside the frame. The Restore after the rows lifts this clip again,
    // or the name field and buttons below would not show.
    canvas.ClipRect(RectF(kList.x + 1, kList.y + 1, kList.width - 2, kList.height - 2));
    for (int row = 0; row < kVisibleRows; ++row) {
      const int index = m_top + row;
      if (index >= int(m_entries.size())) break;
      const Rect box = ListRowRect(row);
      const bool selected = index == m_selected;
      if (selected) canvas.FillRect(box, kAccent);
      const Entry& entry = m_entries[size_t(index)];
      const uint32_t ink = selected ? 0xFFFFFFFF : kInk;
      // Folders are marked by a small folder shape before the name.
      if (entry.folder) {
        const uint32_t tab = selected ? 0xFFFFFFFF : 0xFFDCB04A;
        canvas.FillRect(RectF(box.x + 4, box.y + 5, 6, 2), tab);
        canvas.FillRect(RectF(box.x + 4, box.y + 6, 13, 8), tab);
      }
      const double baseline = box.y + (kRowHeight - m_writer.LineHeight()) / 2.0 + ascent;
      m_writer.Draw(canvas, entry.name, box.x + 22, std::round(baseline), ink);
    }
    canvas.Restore();

    m_writer.Draw(canvas, "File name:", 12, std::round(kNameField.y + 5 + ascent), kInk);
    canvas.FillRect(kNameField, kField);
    canvas.StrokeRect(
        {kNameField.x + 0.5, kNameField.y + 0.5, kNameField.width - 1.0, kNameField.height - 1.0},
        kAccent, 1);
    const double nameWidth = m_writer.Width(m_name);
    const double nameX = kNameField.x + 6;
    m_writer.Draw(canvas, m_name, nameX, std::round(kNameField.y + 5 + ascent), kInk);
    // The caret always follows the last character, as the name is edited only at its end. The half
    // pixel puts the 1-pixel line on one pixel column.
    const double caret = std::round(nameX + nameWidth) + 0.5;
    canvas.DrawLine(caret, kNameField.y + 5, caret, kNameField.Bottom() - 5, kInk, 1);

    // The accept button is always drawn as focused: there is no focus to move here, and Return
    // always accepts.
    DrawButton(canvas, m_writer, kOkButton, m_request.save ? "Save" : "Open", true, m_pressed == 0);
    DrawButton(canvas, m_writer, kCancelButton, "Cancel", false, m_pressed == 1);
  }

  void OnKey(Window&, const KeyEvent& key) override {
    if (!key.down) return;
    switch (key.virtualKey) {
      case kVkReturn:
        Accept();
        break;
      case kVkEscape:
        Cancel();
        break;
      case kVkBack:
        RemoveLastCodePoint(m_name);
        Repaint();
        break;
      case kVkUp:
        // With nothing selected (-1), Up and Down both arrive at entry 0. In an empty list Select
        // rejects the index.
        Select(std::max(m_selected - 1, 0));
        break;
      case kVkDown:
        Select(std::min(m_selected + 1, int(m_entries.size()) - 1));
        break;
      default:
        break;
    }
  }

  void OnText(Window&, const TextEvent& text) override {
    // Control characters come as keys.
    if (text.character < 0x20 || text.character == 0x7F) return;
    AppendCodePoint(m_name, text.character);
    Repaint();
  }

  void OnButton(Window&, const ButtonEvent& event) override {
    if (event.button != MouseButton::Left) return;
    const int button = kOkButton.Contains(event.position)       ? 0
                       : kCancelButton.Contains(event.position) ? 1
                                                                : -1;
    if (event.action == ButtonAction::Release) {
      // As in the message box, the release must hit the button that was pressed. The stored press
      // is cleared first, whatever follows.
      const int pressed = std::exchange(m_pressed, -1);
      Repaint();
      if (pressed == 0 && button == 0) Accept();
      if (pressed == 1 && button == 1) Cancel();
      return;
    }
    m_pressed = button;
    for (int row = 0; row < kVisibleRows; ++row) {
      if (!ListRowRect(row).Contains(event.position)) continue;
      const int index = m_top + row;
      if (index >= int(m_entries.size())) break;
      Select(index);
      // Opening a folder replaces m_entries, so the loop must be left straight afterwards.
      if (event.action == ButtonAction::DoubleClick) Open(index);
      break;
    }
    Repaint();
  }

  void OnWheel(Window&, const WheelEvent& wheel) override {
    // Turning by one positive notch moves the list up three rows. The clamp keeps the last page
    // full: 20 entries allow m_top from 0 to 7. The selection does not move and may scroll out of
    // view.
    const int rows = -wheel.delta / kWheelNotch * 3;
    const int last = std::max(int(m_entries.size()) - kVisibleRows, 0);
    m_top = std::clamp(m_top + rows, 0, last);
    Repaint();
  }

  void OnClose(Window&) override { Cancel(); }

 private:
  struct Entry {
    std::string name;
    bool folder;
  };
  static constexpr int kRowHeight = 18;
  static constexpr int kVisibleRows = 13;
  // The height is 13 rows of 18 plus 2 pixels above and below, 238 in all; ListRowRect insets its
  // rows by the same 2.
  static constexpr Rect kList{12, 40, 456, 2 + 2 + kVisibleRows* kRowHeight};
  static constexpr Rect kNameField{90, 286, 378, 24};
  // List, name field and buttons all end at x = 468, 12 short of the client width. The x values
  // are written out, so a new kButtonWidth means new ones here: 292 + 84 + 8 = 384, and 384 + 84 =
  // 468.
  static constexpr Rect kOkButton{292, 322, kButtonWidth, kButtonHeight};
  static constexpr Rect kCancelButton{384, 322, kButtonWidth, kButtonHeight};

  std::string Elided(const std::string& text, double width) {
    if (m_writer.Width(text) <= width) return text;
    // The end of a path says most: elide from the left.
    for (size_t cut = 1; cut < text.size(); ++cut) {
      // Cutting before a continuation byte would split a code point, so only code point starts are
      // tried. The cut moves right one step at a time, so the first fit keeps the longest possible
      // tail.
      if ((uint8_t(text[cut]) & 0xC0) == 0x80) continue;
      const std::string shorter = "\xE2\x80\xA6" + text.substr(cut);
      if (m_writer.Width(shorter) <= width) return shorter;
    }
    return text;
  }

  // Case is ignored, so "*.txt" accepts "NOTES.TXT". No patterns means every file; folders are
  // never tested.
  bool Matches(const std::string& name) const {
    if (m_request.patterns.empty()) return true;
    for (const std::string& pattern : m_request.patterns)
      if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
    return false;
  }

  void ChangeFolder(const fs::path& folder) {
    m_folder = folder.lexically_normal();
    // A trailing slash is removed, because parent_path() of "/home/user/" is "/home/user" and ".."
    // would then lead nowhere. The root has no relative part, so it keeps its slash and gets no
    // ".." entry.
    if (m_folder.has_relative_path() && m_folder.filename().empty())
      m_folder = m_folder.parent_path();
    m_entries.clear();
    if (m_folder.has_relative_path()) m_entries.push_back({"..", true});
    std::vector<Entry> folders, files;
    std::error_code error;
    // A folder that cannot be read ends the loop at once and shows no more than "..", which still
    // leads out of it.
    for (fs::directory_iterator it(m_folder, error), end; !error && it != end;
         it.increment(error)) {
      const std::string name = it->path().filename().string();
      // Names starting with a dot are left out of the list, but they can still be typed.
      if (name.empty() || name[0] == '.') continue;
      std::error_code kindError;
      if (it->is_directory(kindError))
        folders.push_back({name, true});
      else if (Matches(name))
        files.push_back({name, false});
    }
    // Names sort as people read them: "apple" before "Banana".
    auto byName = [](const Entry& a, const Entry& b) {
      // The cast to uint8_t is needed because tolower is undefined for negative char values, which
      // UTF-8 bytes can be. Compared as plain bytes, 'B' (0x42) would come before 'a' (0x61).
      return std::lexicographical_compare(
          a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
          [](char x, char y) { return std::tolower(uint8_t(x)) < std::tolower(uint8_t(y)); });
    };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    m_entries.insert(m_entries.end(), folders.begin(), folders.end());
    m_entries.insert(m_entries.end(), files.begin(), files.end());
    // Old indexes mean nothing in the new listing, so selection and scrolling start afresh.
    m_selected = -1;
    m_top = 0;
    Repaint();
  }

  void Select(int index) {
    if (index < 0 || index >= int(m_entries.size())) return;
    m_selected = index;
    // Choosing a file copies its name into the field; choosing a folder leaves what was typed.
    if (!m_entries[size_t(index)].folder) m_name = m_entries[size_t(index)].name;
    // Scrolls just far enough to show the entry: with m_top at 0, selecting index 13 gives 13 - 13
    // + 1 = 1.
    if (m_selected < m_top) m_top = m_selected;
    if (m_selected >= m_top + kVisibleRows) m_top = m_selected - kVisibleRows + 1;
    Repaint();
  }

  void Open(int index) {
    const Entry& entry = m_entries[size_t(index)];
    if (entry.folder) {
      // Both branches build a new path before the call. ChangeFolder clears m_entries, after which
      // `entry` refers to nothing and must not be used.
      ChangeFolder(entry.name == ".." ? m_folder.parent_path() : m_folder / entry.name);
    } else {
      m_name = entry.name;
      Accept();
    }
  }

  void Accept() {
    // A selected folder is entered only while the name is empty; a typed name takes precedence
    // over the selection.
    if (m_name.empty()) {
      if (m_selected >= 0 && m_entries[size_t(m_selected)].folder) Open(m_selected);
      return;
    }
    const fs::path typed(m_name);
    // A relative name counts from the folder on show: "../a.txt" in /home/user gives /home/a.txt.
    const fs::path path = (typed.is_absolute() ? typed : m_folder / typed).lexically_normal();
    std::error_code error;
    // Naming a folder moves there instead of answering, with the field emptied for the file's
    // name.
    if (fs::is_directory(path, error)) {
      m_name.clear();
      ChangeFolder(path);
      return;
    }
    // A file to open must exist; the dialog stays until one that does is named.
    if (!m_request.save && !fs::exists(path, error)) return;
    m_result = path.string();
    m_done = true;
  }

  void Cancel() {
    m_result.reset();
    m_done = true;
  }

  FileDialogRequest m_request;
  fs::path m_folder;
  std::vector<Entry> m_entries;
  std::string m_name;
  int m_selected = -1;
  int m_top = 0;
  int m_pressed = -1;
  std::optional<std::string> m_result;
};

}  // namespace

WindowDialogs::WindowDialogs(WindowSystem& system, EventLoop& loop, std::string fontPath)
    : m_system(system), m_loop(loop), m_fontPath(std::move(fontPath)) {}

WindowDialogs::~WindowDialogs() = default;

// Null unless a dialog is running; with nested dialogs it is the innermost one's window.
Window* WindowDialogs::OpenWindow() const {
  return m_open ? m_open->window.get() : nullptr;
}

Rect WindowDialogs::ButtonRect(DialogAnswer answer) const {
  return m_open ? m_open->ButtonRect(answer) : Rect{};
}

Rect WindowDialogs::ListRowRect(int row) const {
  return m_open ? m_open->ListRowRect(row) : Rect{};
}

// Runs one dialog from creation to answer and returns when it is done or the program quits. The
// owner may be null; otherwise it must live through the whole run, as it is used again after the
// loop.
template <class Dialog>
void WindowDialogs::Run(Dialog& dialog, Window* owner) {
  const Size size = dialog.ClientSize();
  const Rect area = m_system.WorkArea();
  const Rect around = owner ? owner->Bounds() : area;
  // Centred on the owner, or on the work area without one. A 260 by 122 box over an owner at (100,
  // 100) sized 800 by 600 goes to (370, 339).
  Rect bounds{around.x + (around.width - size.width) / 2,
              around.y + (around.height - size.height) / 2, size.width, size.height};
  // Kept on the work area.
  bounds.x = std::clamp(bounds.x, area.x, std::max(area.x, area.Right() - size.width));
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow. A dialog larger than the work area is placed at its top-left corner.
  bounds.y = std::clamp(bounds.y, area.y, std::max(area.y, area.Bottom() - size.height));
  WindowOptions options;
  options.title = dialog.Caption();
  options.bounds = bounds;
  options.owner = owner;
  options.modal = owner != nullptr;
  dialog.window = m_system.CreateWindow(options, dialog);
  // The earlier state is remembered so that an owner that was already disabled is not enabled when
  // this dialog ends.
  const bool ownerEnabled = owner && owner->IsEnabled();
  if (owner) owner->SetEnabled(false);
  // Dialogs can nest, since the loop runs handlers that may open another; the outer one is put
  // back afterwards.
  DialogWindow* previous = std::exchange(m_open, &dialog);
  dialog.window->Show(true);
  dialog.window->SetFocus();
  // An answer given before the quit was noticed stands; only an undecided dialog is abandoned.
  if (m_loop.RunModal([&dialog] { return !dialog.Done(); }) == EventLoop::ModalEnd::Quit &&
      !dialog.Done()) {
    dialog.Abandon();
  }
  // Put back before the window is destroyed, so OpenWindow does not return a window that is going
  // away.
  m_open = previous;
  if (owner) owner->SetEnabled(ownerEnabled);
  dialog.window.reset();
  if (owner && owner->IsVisible()) {
    owner->Raise();
    owner->SetFocus();
  }
}

DialogAnswer WindowDialogs::ShowMessageBox(const MessageBoxRequest& request) {
  std::string error;
  // A font that fails to open gives null, which Writer accepts, and the error text is dropped. The
  // font is declared before the dialog so that it is destroyed after it: the dialog's Writer keeps
  // only a pointer.
  const std::unique_ptr<Font> font = Font::Open(m_fontPath, 0, error);
  MessageBoxDialog dialog(request, font.get());
  Run(dialog, request.owner);
  return dialog.Answer();
}

std::optional<std::string> WindowDialogs::ShowFileDialog(const FileDialogRequest& request) {
  std::string error;
  const std::unique_ptr<Font> font = Font::Open(m_fontPath, 0, error);
  FileDialog dialog(request, font.get());
  Run(dialog, request.owner);
  return dialog.Result();
}

}  // namespace ui
