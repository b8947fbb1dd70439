// The text box: the key and Shift tables, typing through the filter, read-only and maximum
// length, paste from another program through the clipboard (line breaks, tabs, surrogate
// pairs, unpaired halves, invalid UTF-8), the edit commands of a read-only box, and
// validation (accept, rewrite, reject with the focus kept); characters as users see them:
// what may be typed in any language, and caret, selection and deletion over surrogate pairs
// and combining marks.
#include <functional>

#include "tests/zq/control/InputTestFixture.h"
#include "zq/base/Unicode.h"
#include "zq/controls/TextBox.h"
#include "zq/system/PlatformClipboard.h"

namespace ZQ::test {
namespace {

using KeyModifier::kCtrl;
using KeyModifier::kShift;

constexpr uint8_t kBack = 0x08, kTab = 0x09, kReturn = 0x0D, kEscape = 0x1B, kEnd = 0x23,
                  kHome = 0x24, kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDelete = 0x2E;

// Answers NID_TEXTBOX_VALIDATING with `edit` and logs the validation notifications.
class Validator : public LNotificationClient {
 public:
  NHRESULT OnNotification(const NotificationDistributorRCPtr& /*distributor*/,
                          const ConstNotificationRCPtr& n) override {
    auto* params = const_cast<LTextValidationParams*>(
        dynamic_cast<const LTextValidationParams*>(n->GetParameter().Get()));
    const std::string name = Narrow(n->GetNotificationName());
    log.push_back(name + (params != nullptr ? " " + Narrow(params->text) : std::string()));
    if (name == "NID_TEXTBOX_VALIDATING" && params != nullptr && edit) edit(*params);
    return NH_FORWARD_TO_BASE;
  }
  std::function<void(LTextValidationParams&)> edit;
  std::vector<std::string> log;
};

class TextBoxTest : public InputTest {
 protected:
  TextBoxTest() : ours(board), other(board) {
    app.factory.Register(WideString(u"Framework.TextBox"), &CreateControlOf<LTextBox>);
    SetPlatformClipboard(&ours);
    clipboard = LClipboard::Create();
    SetTextBoxClipboard(clipboard);
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    Add(root, SkinBuilder::Control(u"Framework.TextBox", u"box"));
    Add(root, Box(u"other", 0, 100, 100, 20));
    const RCPtr<RecordingControl> made = Build(root);
    window->ProcessLayouts();
    std::vector<ControlRCPtr> found;
    made->FindDescendants(WideString(u"box"), found);
    box = RCPtr<LTextBox>::Downcast(found.front());
    validator = RCPtr<Validator>(new Validator());
    validator->RegisterForNotification(NotificationDistributorRCPtr(box.Get()),
                                       NID_TEXTBOX_VALIDATING);
    validator->RegisterForNotification(NotificationDistributorRCPtr(box.Get()),
                                       NID_TEXTBOX_VALIDATED);
    validator->RegisterForNotification(NotificationDistributorRCPtr(box.Get()),
                                       NID_TEXTBOX_TEXT_CHANGE);
  }
  ~TextBoxTest() override {
    validator->UnregisterFromAllNotifications();
    SetTextBoxClipboard({});
    clipboard = nullptr;
    SetPlatformClipboard(nullptr);
  }

  ZQRESULT Press(uint8_t vk, KeyModifiers mods = 0) {
    return box->OnKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode(vk, true, 0, mods), 1)));
  }
  ZQRESULT Type(char16_t c, KeyModifiers mods = 0) {
    return box->OnKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode(c, mods), 1)));
  }
  // A typed character as the window delivers it: whole, U+FFFD in the code beyond the basic
  // plane.
  ZQRESULT TypeCharacter(char32_t c) {
    const char16_t unit = c < 0x10000 ? char16_t(c) : u'\uFFFD';
    return box->OnKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode(unit, 0), 1, c)));
  }
  std::u16string Units() const { return std::u16string(box->GetLabelText().GetView()); }
  // Another program puts `bytes` on the clipboard in `format`.
  void OtherProgramCopies(uint32_t format, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(other.Open());
    other.Empty();
    other.SetData(format, bytes.data(), bytes.size());
    other.Close();
  }
  static std::vector<uint8_t> Utf16Bytes(std::u16string_view text) {
    std::vector<uint8_t> bytes;
    for (char16_t c : text) {
      bytes.push_back(uint8_t(c));
      bytes.push_back(uint8_t(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
  }
  void Reset(const char16_t* text, int32_t caret) {
    box->SetText(WideString(text));
    box->ClearSelection();
    box->SetCaretPosition(caret, true);
  }
  std::string Text() const { return Narrow(box->GetLabelText()); }

  InProcessClipboard::Board board;
  InProcessClipboard ours;
  InProcessClipboard other;
  RCPtr<LClipboard> clipboard;
  RCPtr<LTextBox> box;
  RCPtr<Validator> validator;
};

struct Step {
  bool typed;      // a typed character (vk holds it) or a virtual key
  char16_t key;
  KeyModifiers mods;
  ZQRESULT result;
  const char* text;
  int32_t caret, start, length;
};
Step K(char16_t vk, KeyModifiers mods, ZQRESULT r, const char* t, int32_t c, int32_t s, int32_t n) {
  return {false, vk, mods, r, t, c, s, n};
}
Step T(char16_t ch, ZQRESULT r, const char* t, int32_t c, int32_t s, int32_t n) {
  return {true, ch, 0, r, t, c, s, n};
}

TEST_F(TextBoxTest, KeyTable) {
  struct Case {
    const char* what;
    const char16_t* text;
    int32_t caret;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"Shift+Left grows from the caret, Shift+Right shrinks back", u"hello", 5,
       {K(kLeft, kShift, 0, "hello", 4, 4, 1), K(kLeft, kShift, 0, "hello", 3, 3, 2),
        K(kRight, kShift, 0, "hello", 4, 4, 1), K(kRight, kShift, 0, "hello", 5, 5, 0)}},
      {"Left collapses and moves one from the caret", u"hello", 2,
       {K(kRight, kShift, 0, "hello", 3, 2, 1), K(kRight, kShift, 0, "hello", 4, 2, 2),
        K(kRight, kShift, 0, "hello", 5, 2, 3), K(kLeft, 0, 0, "hello", 4, 0, 0)}},
      {"Ctrl+A selects all and goes on to the parent", u"hello", 2,
       {K('A', kCtrl, 1, "hello", 2, 0, 5)}},
      {"typing over a selection", u"hello", 1,
       {K(kRight, kShift, 0, "hello", 2, 1, 1), K(kRight, kShift, 0, "hello", 3, 1, 2),
        K(kRight, kShift, 0, "hello", 4, 1, 3), T('x', 0, "hxo", 2, 0, 0)}},
      {"word jumps", u"ab  cd", 1,
       {K(kRight, kCtrl, 0, "ab  cd", 4, 0, 0), K(kRight, kCtrl, 0, "ab  cd", 6, 0, 0),
        K(kLeft, kCtrl, 0, "ab  cd", 4, 0, 0), K(kLeft, kCtrl, 0, "ab  cd", 0, 0, 0),
        K(kRight, kCtrl | kShift, 0, "ab  cd", 4, 0, 4)}},
      {"Home, End and their Shift forms", u"hello", 2,
       {K(kEnd, kShift, 0, "hello", 5, 2, 3), K(kHome, kShift, 0, "hello", 0, 0, 2),
        K(kEnd, 0, 0, "hello", 5, 0, 0), K(kHome, 0, 0, "hello", 0, 0, 0)}},
      {"deleting", u"hello", 2,
       {K(kBack, 0, 0, "hllo", 1, 0, 0), K(kDelete, 0, 0, "hlo", 1, 0, 0),
        K(kDelete, kCtrl, 0, "h", 1, 0, 0), K(kDelete, kShift, 0, "", 0, 0, 0),
        K(kBack, 0, 0, "", 0, 0, 0)}},
      {"keys that go on or do nothing", u"hello", 3,
       {K(kUp, 0, 1, "hello", 3, 0, 0), K(kUp, kCtrl | kShift, 1, "hello", 3, 0, 0),
        K(kTab, 0, 1, "hello", 3, 0, 0), K(kEscape, 0, 1, "hello", 3, 0, 0),
        K('Q', 0, 0, "hello", 3, 0, 0), K('Q', kCtrl, 1, "hello", 3, 0, 0),
        T(u'\t', 1, "hello", 3, 0, 0), T(u'\x01', 1, "hello", 3, 0, 0),
        T(8, 0, "hello", 3, 0, 0)}},
  };
  for (const Case& c : cases) {
    Reset(c.text, c.caret);
    int index = 0;
    for (const Step& s : c.steps) {
      const ZQRESULT result = s.typed ? Type(s.key) : Press(uint8_t(s.key), s.mods);
      EXPECT_EQ(result, s.result) << c.what << ", step " << index;
      EXPECT_EQ(Text(), s.text) << c.what << ", step " << index;
      EXPECT_EQ(box->GetCaret(), s.caret) << c.what << ", step " << index;
      EXPECT_EQ(box->GetSelectionStart(), s.start) << c.what << ", step " << index;
      EXPECT_EQ(box->GetSelectionLength(), s.length) << c.what << ", step " << index;
      ++index;
    }
  }
  // A released key is taken and does nothing.
  Reset(u"hello", 1);
  EXPECT_EQ(box->OnKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode(kLeft, false, 0, 0), 1))), 0);
  EXPECT_EQ(box->GetCaret(), 1);
  // Up and Down stay in a multi-line box.
  box->SetMultiLine(true);
  EXPECT_EQ(Press(kUp), 0);
}

TEST_F(TextBoxTest, FilterReadOnlyAndMaximumLength) {
  struct Case {
    const char* what;
    const char16_t* filter;
    bool allows;
    bool readOnly;
    int32_t maximum;
    char16_t typed;
    const char* text;
  };
  const Case cases[] = {
      {"allowed digit", u"0123456789", true, false, 0, u'5', "ab5"},
      {"letter not in the allowed list", u"0123456789", true, false, 0, u'a', "ab"},
      {"forbidden digit", u"0123456789", false, false, 0, u'5', "ab"},
      {"letter not forbidden", u"0123456789", false, false, 0, u'a', "aba"},
      {"read-only", u"", true, true, 0, u'c', "ab"},
      {"full", u"", true, false, 2, u'c', "ab"},
      {"room left", u"", true, false, 3, u'c', "abc"},
  };
  for (const Case& c : cases) {
    box->SetReadOnly(c.readOnly);
    box->SetMaxLength(c.maximum);
    box->SetCharacterFilter(WideString(c.filter), c.allows);
    Reset(u"ab", 2);
    EXPECT_EQ(Type(c.typed), 0) << c.what;
    EXPECT_EQ(Text(), c.text) << c.what;
  }
  box->SetCharacterFilter(WideString(), true);
  box->SetReadOnly(false);
  box->SetMaxLength(0);
  // Read-only: deleting keys change nothing, caret keys still work.
  box->SetReadOnly(true);
  Reset(u"hello", 2);
  EXPECT_EQ(Press(kBack), 0);
  EXPECT_EQ(Press(kDelete, kCtrl), 0);
  EXPECT_EQ(Text(), "hello");
  EXPECT_EQ(Press(kLeft), 0);
  EXPECT_EQ(box->GetCaret(), 1);
  box->SetReadOnly(false);
  // The maximum length cuts the text, never between the halves of a pair.
  Reset(u"abcdef", 1);
  box->SetMaxLength(3);
  EXPECT_EQ(Text(), "abc");
  EXPECT_EQ(box->GetCaret(), 3);
  box->SetMaxLength(0);
  EXPECT_EQ(Text(), "abc");
  // It counts characters: a pair and a letter with its mark are one each.
  Reset(u"ab\U0001F600e\u0301x", 7);
  box->SetMaxLength(4);
  EXPECT_EQ(Units(), u"ab\U0001F600e\u0301");
  box->SetMaxLength(2);
  EXPECT_EQ(Units(), u"ab");
  // A full box takes a mark onto its last character, and no new character.
  Reset(u"ae", 2);
  EXPECT_EQ(TypeCharacter(U'\u0301'), 0);
  EXPECT_EQ(TypeCharacter(U'\U0001F600'), 0);
  EXPECT_EQ(Units(), u"ae\u0301");
  EXPECT_EQ(box->GetCaret(), 3);
  box->SetMaxLength(0);
}

// Whether a character may be typed is the character's property, whatever the process's
// locale (these tests run in the "C" locale): every script and emoji are taken; controls,
// separators, surrogate halves and unassigned code points go on to the parent.
TEST_F(TextBoxTest, TypesEveryLanguage) {
  struct Case {
    char32_t c;
    bool taken;
  };
  const Case cases[] = {
      {U'\u00E9', true},     {U'\u00DF', true}, {U'\u00FC', true}, {U'\u05D0', true},
      {U'\u0628', true},     {U'\u8A9E', true}, {U'\uD55C', true}, {U'\U0001F600', true},
      {U'\U00020000', true}, {U'\u0301', true}, {U'\u200D', true}, {U'\uE000', true},
      {U'\u3000', true},     {U'\u00A0', true}, {0x0000, false},   {0x001B, false},
      {0x007F, false},       {0x0085, false},   {0x2028, false},   {0x0378, false},
      {0xD83D, false},       {0xDE00, false},   {0xFFFF, false},   {0x10FFFF, false},
  };
  for (const Case& c : cases) {
    Reset(u"[]", 1);
    EXPECT_EQ(TypeCharacter(c.c), c.taken ? 0 : 1) << std::hex << uint32_t(c.c);
    std::u16string expected = u"[";
    if (c.taken) Unicode::AppendUtf16(expected, c.c);
    expected += u"]";
    EXPECT_EQ(Units(), expected) << std::hex << uint32_t(c.c);
    EXPECT_EQ(box->GetCaret(), int32_t(expected.size()) - 1) << std::hex << uint32_t(c.c);
  }
  // A character beyond the basic plane passes the filter as the pair it is.
  box->SetCharacterFilter(WideString(u"\U0001F600"), true);
  Reset(u"", 0);
  EXPECT_EQ(TypeCharacter(U'\U0001F600'), 0);
  EXPECT_EQ(TypeCharacter(U'\U0001F601'), 0);
  EXPECT_EQ(Units(), u"\U0001F600");
  box->SetCharacterFilter(WideString(), true);
}

// The caret, Shift-selection and deleting step over whole characters: a pair, a letter with
// its combining mark, a Hebrew letter with its point, an emoji with its skin tone.
TEST_F(TextBoxTest, CaretMovesByCharacters) {
  // Units: a 0, pair 1-2, e + mark 3-4, shin + dot 5-6, thumb + tone 7-10, z 11.
  const std::u16string mixed = u"a\U0001F600e\u0301\u05E9\u05C1\U0001F44D\U0001F3FDz";
  struct Step {
    uint8_t vk;
    KeyModifiers mods;
    const char16_t* text;  // null: unchanged
    int32_t caret, start, length;
  };
  struct Case {
    const char* what;
    int32_t caret;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"Right over every character",
       0,
       {{kRight, 0, nullptr, 1, 0, 0},
        {kRight, 0, nullptr, 3, 0, 0},
        {kRight, 0, nullptr, 5, 0, 0},
        {kRight, 0, nullptr, 7, 0, 0},
        {kRight, 0, nullptr, 11, 0, 0},
        {kRight, 0, nullptr, 12, 0, 0},
        {kRight, 0, nullptr, 12, 0, 0}}},
      {"Left back over them",
       12,
       {{kLeft, 0, nullptr, 11, 0, 0},
        {kLeft, 0, nullptr, 7, 0, 0},
        {kLeft, 0, nullptr, 5, 0, 0},
        {kLeft, 0, nullptr, 3, 0, 0},
        {kLeft, 0, nullptr, 1, 0, 0},
        {kLeft, 0, nullptr, 0, 0, 0}}},
      {"Shift grows and shrinks by characters",
       3,
       {{kRight, kShift, nullptr, 5, 3, 2},
        {kRight, kShift, nullptr, 7, 3, 4},
        {kLeft, kShift, nullptr, 5, 3, 2},
        {kLeft, kShift, nullptr, 3, 3, 0},
        {kLeft, kShift, nullptr, 1, 1, 2},
        {kLeft, kShift, nullptr, 0, 0, 3},
        {kRight, kShift, nullptr, 1, 1, 2}}},
      {"Back removes the character before the caret, all of it",
       11,
       {{kBack, 0, u"a\U0001F600e\u0301\u05E9\u05C1z", 7, 0, 0},
        {kBack, 0, u"a\U0001F600e\u0301z", 5, 0, 0},
        {kBack, 0, u"a\U0001F600z", 3, 0, 0},
        {kBack, 0, u"az", 1, 0, 0}}},
      {"Delete removes the character after it",
       1,
       {{kDelete, 0, u"ae\u0301\u05E9\u05C1\U0001F44D\U0001F3FDz", 1, 0, 0},
        {kDelete, 0, u"a\u05E9\u05C1\U0001F44D\U0001F3FDz", 1, 0, 0},
        {kDelete, 0, u"a\U0001F44D\U0001F3FDz", 1, 0, 0},
        {kDelete, 0, u"az", 1, 0, 0}}},
      {"a selection of whole characters is deleted whole",
       1,
       {{kRight, kShift, nullptr, 3, 1, 2},
        {kRight, kShift, nullptr, 5, 1, 4},
        {kBack, 0, u"a\u05E9\u05C1\U0001F44D\U0001F3FDz", 1, 0, 0}}},
  };
  for (const Case& c : cases) {
    Reset(mixed.c_str(), c.caret);
    int index = 0;
    for (const Step& s : c.steps) {
      EXPECT_EQ(Press(s.vk, s.mods), 0) << c.what << ", step " << index;
      EXPECT_EQ(Units(), s.text != nullptr ? std::u16string(s.text) : mixed)
          << c.what << ", step " << index;
      EXPECT_EQ(box->GetCaret(), s.caret) << c.what << ", step " << index;
      EXPECT_EQ(box->GetSelectionStart(), s.start) << c.what << ", step " << index;
      EXPECT_EQ(box->GetSelectionLength(), s.length) << c.what << ", step " << index;
      ++index;
    }
  }
  // Indexes that fall inside a character from the programming interface stand for it whole.
  Reset(mixed.c_str(), 0);
  EXPECT_EQ(box->SetCaretPosition(2, false), 0);
  EXPECT_EQ(box->GetCaret(), 1);
  box->SetSelection(4, 8);
  EXPECT_EQ(box->GetSelectionStart(), 3);
  EXPECT_EQ(box->GetSelectionLength(), 8);
  EXPECT_EQ(box->DeleteRange(2, 1), 0);
  EXPECT_EQ(Units(), u"ae\u0301\u05E9\u05C1\U0001F44D\U0001F3FDz");
  // Typing a pair and a mark, then Back after each, removes exactly that character.
  Reset(u"", 0);
  for (char32_t c : {U'x', U'\U0001F600', U'y'}) EXPECT_EQ(TypeCharacter(c), 0);
  EXPECT_EQ(TypeCharacter(U'\u0308'), 0);  // onto the y
  EXPECT_EQ(Units(), u"x\U0001F600y\u0308");
  EXPECT_EQ(box->GetCaret(), 5);
  for (const char16_t* left : {u"x\U0001F600", u"x", u""}) {
    EXPECT_EQ(Press(kBack), 0);
    EXPECT_EQ(Units(), left);
  }
  // Word jumps take an ideographic space as a space and never stop inside a character.
  Reset(u"\U0001F600a\u3000e\u0301b \U0001F600", 0);
  EXPECT_EQ(Press(kRight, kCtrl), 0);
  EXPECT_EQ(box->GetCaret(), 4);
  EXPECT_EQ(Press(kRight, kCtrl), 0);
  EXPECT_EQ(box->GetCaret(), 8);
  EXPECT_EQ(Press(kLeft, kCtrl), 0);
  EXPECT_EQ(box->GetCaret(), 4);
}

TEST_F(TextBoxTest, PasteFromAnotherProgram) {
  const std::u16string mixed = u"a\r\nb\tc\U0001F600\xD800" u"d\xDC00";
  struct Case {
    const char* what;
    uint32_t format;
    std::vector<uint8_t> bytes;
    bool multiLine;
    std::u16string expected;
  };
  const Case cases[] = {
      {"single-line drops line breaks and unpaired halves, keeps tabs and pairs",
       CF_UNICODETEXT, Utf16Bytes(mixed), false, u"[ab\tc\U0001F600d]"},
      {"multi-line keeps the line breaks", CF_UNICODETEXT, Utf16Bytes(mixed), true,
       u"[a\r\nb\tc\U0001F600d]"},
      {"UTF-8 with a pair", CF_TEXT, {'x', 0xF0, 0x9F, 0x98, 0x80, 'y', 0}, false,
       u"[x\U0001F600y]"},
  };
  for (const Case& c : cases) {
    box->SetMultiLine(c.multiLine);
    Reset(u"[]", 1);
    OtherProgramCopies(c.format, c.bytes);
    EXPECT_TRUE(box->CanPerformEdit(EditCommand::Paste)) << c.what;
    EXPECT_EQ(box->PerformEdit(EditCommand::Paste), 0) << c.what;
    EXPECT_EQ(std::u16string(box->GetLabelText().GetView()), c.expected) << c.what;
    EXPECT_EQ(box->GetCaret(), int32_t(c.expected.size()) - 1) << c.what;
  }
  // Invalid UTF-8 (a stray byte, an encoded surrogate, a cut-off sequence): each bad
  // sequence reads as U+FFFD, the good characters around them stay, and the box holds no
  // unpaired half.
  box->SetMultiLine(false);
  Reset(u"", 0);
  OtherProgramCopies(CF_TEXT, {'x', 0xFF, 0xED, 0xA0, 0x80, 'y', 0xC3, 0});
  box->PerformEdit(EditCommand::Paste);
  const std::u16string_view got = box->GetLabelText().GetView();
  for (size_t i = 0; i < got.size(); ++i) {
    const bool high = got[i] >= 0xD800 && got[i] <= 0xDBFF;
    const bool low = got[i] >= 0xDC00 && got[i] <= 0xDFFF;
    if (high) {
      ASSERT_TRUE(i + 1 < got.size() && got[i + 1] >= 0xDC00 && got[i + 1] <= 0xDFFF);
      ++i;
    } else {
      EXPECT_FALSE(low) << i;
    }
  }


  EXPECT_NE(got.find(u'x'), std::u16string_view::npos);
  EXPECT_NE(got.find(u'y'), std::u16string_view::npos);
  EXPECT_EQ(std::u16string(got), u"x\xFFFD\xFFFD\xFFFD\xFFFDy\xFFFD");
}

TEST_F(TextBoxTest, CutCopyPasteAndTheMaximumLength) {
  Reset(u"abcdefgh", 3);
  box->ExtendSelection(6);
  EXPECT_EQ(box->PerformEdit(EditCommand::Cut), 0);
  EXPECT_EQ(Text(), "abcgh");
  EXPECT_EQ(box->GetCaret(), 3);
  Reset(u"abcdefgh", 3);
  box->ExtendSelection(6);
  EXPECT_EQ(box->PerformEdit(EditCommand::Paste), 1);  // "def" over "def": no change
  EXPECT_EQ(box->GetCaret(), 6);
  EXPECT_EQ(box->PerformEdit(EditCommand::Copy), E_FAIL);  // nothing selected any more
  EXPECT_EQ(box->PerformEdit(EditCommand::Delete), E_FAIL);
  EXPECT_EQ(box->PerformEdit(EditCommand(7)), E_FAIL);

  box->SetMaxLength(3);
  Reset(u"abc", 3);
  OtherProgramCopies(CF_UNICODETEXT, Utf16Bytes(u"de"));
  EXPECT_FALSE(box->CanPerformEdit(EditCommand::Paste));
  EXPECT_EQ(box->PerformEdit(EditCommand::Paste), E_FAIL);
  EXPECT_EQ(Text(), "abc");
  OtherProgramCopies(CF_UNICODETEXT, Utf16Bytes(u"d"));
  box->SetCaretPosition(1, false);
  box->ExtendSelection(2);
  EXPECT_EQ(box->PerformEdit(EditCommand::Paste), 0);
  EXPECT_EQ(Text(), "adc");
}

// A read-only box refuses cut, delete and paste requests (they reach PerformEdit from the
// clipboard service and the menus) and still copies.
TEST_F(TextBoxTest, EditRequestsLeaveAReadOnlyBoxAlone) {
  Reset(u"hello", 0);
  box->SetReadOnly(true);
  OtherProgramCopies(CF_UNICODETEXT, Utf16Bytes(u"XY"));
  box->SetSelection(0, -1);
  EXPECT_FALSE(box->CanPerformEdit(EditCommand::Cut));
  EXPECT_FALSE(box->CanPerformEdit(EditCommand::Delete));
  EXPECT_FALSE(box->CanPerformEdit(EditCommand::Paste));
  EXPECT_TRUE(box->CanPerformEdit(EditCommand::Copy));
  EXPECT_EQ(box->PerformEdit(EditCommand::Cut), E_FAIL);
  EXPECT_EQ(box->PerformEdit(EditCommand::Delete), E_FAIL);
  EXPECT_EQ(box->PerformEdit(EditCommand::Paste), E_FAIL);
  EXPECT_EQ(Text(), "hello");
  EXPECT_EQ(box->PerformEdit(EditCommand::Copy), 0);
  const auto* copied = dynamic_cast<const LStringObject*>(clipboard->GetContents().Get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(Narrow(*copied), "hello");
}

TEST_F(TextBoxTest, EnterValidates) {
  Reset(u"7", 1);
  validator->log.clear();
  EXPECT_EQ(Press(kReturn), 1);
  EXPECT_EQ(Narrow(box->GetLastAcceptedText()), "7");
  // A handler rewrites: the box takes the text, then announces it.
  validator->edit = [](LTextValidationParams& p) { p.text = WideString(u"07"); };
  Reset(u"7", 0);
  validator->log.clear();
  EXPECT_EQ(Press(kReturn), 1);
  EXPECT_EQ(Text(), "07");
  EXPECT_EQ(box->GetCaret(), 0);
  EXPECT_EQ(validator->log, (std::vector<std::string>{"NID_TEXTBOX_VALIDATING 7",
                                                      "NID_TEXTBOX_TEXT_CHANGE",
                                                      "NID_TEXTBOX_VALIDATED 07"}));
  // A rejecting handler: the typed text stays, nothing is announced, Enter is taken.
  validator->edit = [](LTextValidationParams& p) { p.accepted = false; };
  Reset(u"abc", 3);
  Type(u'd');
  validator->log.clear();
  EXPECT_EQ(Press(kReturn), 0);
  EXPECT_EQ(Text(), "abcd");
  EXPECT_EQ(Narrow(box->GetLastAcceptedText()), "abc");
  EXPECT_EQ(validator->log, std::vector<std::string>{"NID_TEXTBOX_VALIDATING abcd"});
}

// A validation that shortens the text leaves the caret inside it.
TEST_F(TextBoxTest, AShorterValidatedTextKeepsTheCaretInside) {
  validator->edit = [](LTextValidationParams& p) { p.text = WideString(u"1"); };
  Reset(u"12345", 5);
  EXPECT_EQ(Press(kReturn), 1);
  EXPECT_EQ(Text(), "1");
  EXPECT_EQ(box->GetCaret(), 1);
  EXPECT_EQ(Type(u'2'), 0);
  EXPECT_EQ(Text(), "12");
}

TEST_F(TextBoxTest, ARejectedTextKeepsTheFocus) {
  ASSERT_GE(box->SetFocus(0), 0);
  ASSERT_EQ(Focused(), "box");
  validator->edit = [](LTextValidationParams& p) { p.accepted = false; };
  const ControlRCPtr otherControl = Find(window->GetRootControl(), u"other");
  EXPECT_EQ(otherControl->SetFocus(0), E_FAIL);
  EXPECT_EQ(Focused(), "box");
  validator->edit = nullptr;
  EXPECT_GE(otherControl->SetFocus(0), 0);
  EXPECT_EQ(Focused(), "other");
}

TEST_F(TextBoxTest, SelectionAndWordModel) {
  Reset(u"hello", 5);
  box->SetSelection(4, 1);
  EXPECT_EQ(box->GetSelectionStart(), 1);
  EXPECT_EQ(box->GetSelectionLength(), 4);
  box->SetSelection(0, 5);  // past the end: ignored
  EXPECT_EQ(box->GetSelectionLength(), 4);
  Reset(u"hello", 2);
  box->ExtendSelection(5);
  EXPECT_EQ(box->GetSelectionStart(), 2);
  EXPECT_EQ(box->GetSelectionLength(), 3);
  box->ExtendSelection(2);
  EXPECT_EQ(box->GetSelectionLength(), 0);
  EXPECT_EQ(box->GetSelectionStart(), 2);
  // SetText keeps the caret's distance from the end; the same text changes nothing.
  Reset(u"hello", 5);
  EXPECT_EQ(box->SetText(WideString(u"abc")), 0);
  EXPECT_EQ(box->GetCaret(), 3);
  Reset(u"hello", 2);
  box->SetText(WideString(u"abc"));
  EXPECT_EQ(box->GetCaret(), 0);
  validator->log.clear();
  EXPECT_EQ(box->SetText(WideString(u"abc")), 1);
  EXPECT_TRUE(validator->log.empty());
  EXPECT_EQ(box->SetCaretPosition(4, false), E_INVALIDARG);
}

}  // namespace
}  // namespace ZQ::test
