// Text typed into a text box of a real X11 window under a private Xvfb, with keys pressed on
// the server's keyboard through XTest, as a user with a German or a French keyboard map types:
// letters of the map's own keys (ß, ü, é), dead keys (the acute, then e; the diaeresis, then
// u), and through the input method a Hebrew letter, a CJK ideograph and a phrase of two. No
// input method server runs on Xvfb: the input method is Xlib's own, with this test's compose
// table (the locale's, plus sequences that commit those characters). An emoji comes from its
// keysym, mapped for the test on a key without symbols. Each arrives as one whole character,
// and Backspace after each removes exactly that character. The boxes as typed are written as
// build/test/screenshots/text_entry_x11_de.png and text_entry_x11_fr.png.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Language.h"
#include "platform/ui/Png.h"
#include "platform/ui/X11WindowSystem.h"
#include "tests/platform/ui/XvfbServer.h"
#include "tests/support/ScopedVariable.h"
#include "tests/zq/app/WindowFixture.h"
#include "tests/zq/control/LookBuilder.h"
#include "zq/base/Unicode.h"
#include "zq/controls/TextBox.h"

// Xlib last: its macros (None, Status) would clash with names above.
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include "tests/zq/app/XTestInput.h"

extern char** environ;

namespace ZQ::test {
namespace {

constexpr KeySym kEmojiKeysym = 0x0101F600;  // U+1F600 as a Unicode keysym

// Runs a program of the machine to its end; its exit status, or -1 when it did not start.
int RunProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool OnPath(const char* program) {
  return RunProgram({"sh", "-c", std::string("command -v ") + program + " >/dev/null"}) == 0;
}

// The keystrokes of a keysym on the current map: its key, with Shift when the keysym is on
// the key's second level.
class Typist {
 public:
  explicit Typist(Display* display) : m_display(display) {}

  bool Type(KeySym sym) {
    ::KeyCode key = XKeysymToKeycode(m_display, sym);
    if (sym == kEmojiKeysym) key = m_spare;
    if (key == 0) return false;
    const bool shift = XkbKeycodeToKeysym(m_display, key, 0, 0) != sym &&
                       XkbKeycodeToKeysym(m_display, key, 0, 1) == sym;
    const ::KeyCode shiftKey = XKeysymToKeycode(m_display, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(m_display, shiftKey, True, 0);
    XTestFakeKeyEvent(m_display, key, True, 0);
    XTestFakeKeyEvent(m_display, key, False, 0);
    if (shift) XTestFakeKeyEvent(m_display, shiftKey, False, 0);
    XSync(m_display, False);
    return true;
  }

  // Puts the emoji's keysym on the highest key without symbols (every client hears of the
  // change through MappingNotify).
  bool MapEmoji() {
    int low = 0, high = 0, perKey = 0;
    XDisplayKeycodes(m_display, &low, &high);
    KeySym* map = XGetKeyboardMapping(m_display, ::KeyCode(low), high - low + 1, &perKey);
    for (int key = high; key >= low && m_spare == 0; --key) {
      bool empty = true;
      for (int i = 0; i < perKey; ++i) empty = empty && map[(key - low) * perKey + i] == NoSymbol;
      if (empty) m_spare = ::KeyCode(key);
    }
    XFree(map);
    if (m_spare == 0) return false;
    KeySym sym = kEmojiKeysym;
    XChangeKeyboardMapping(m_display, m_spare, 1, &sym, 1);
    XSync(m_display, False);
    return true;
  }

 private:
  Display* m_display;
  ::KeyCode m_spare = 0;
};

// A root filling the window with a text box at (20, 20), 280 x 32: black text on white,
// 6 pixels in from the left, in DejaVu Sans.
RCPtr<LControlDescriptor> TextBoxTree() {
  const RCPtr<LControlDescriptor> root = SkinBuilder::Control(kRecordingClass, u"root");
  const RCPtr<LControlDescriptor> box =
      SkinBuilder::Placed(u"Framework.TextBox", u"box", 20, 20, 280, 32);
  for (int i = 0; i < 5; ++i) {
    LLookTextDescriptor::Edges e;
    e.leftAbsolute = 6;
    e.rightRelative = 1;
    e.bottomRelative = 1;
    e.verticalAlignment = 0.5f;
    const RCPtr<LLookTextDescriptor> text(
        new LLookTextDescriptor(e, ColourPart(0xFF000000u), nullptr));
    SkinBuilder::AddLook(box, LookEntry(Docked(ColourPart(0xFFFFFFFFu), 0, 0, 0, 0, 0),
                                        Frame(0xFF505050u, 1), text));
  }
  SkinBuilder::SetFont(box, u"DejaVu Sans", 16.0f, false, false);
  SkinBuilder::AddChild(root, box);
  return root;
}

struct Typed {
  const char* what;
  std::vector<KeySym> keys;
  std::u16string arrives;  // whole characters, in order
};

class TextEntryX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (ui::testing::XvfbServer::Installed()) s_server = new ui::testing::XvfbServer(640, 480);
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }

  void SetUp() override {
    if (s_server == nullptr) GTEST_SKIP() << "Xvfb is not installed";
    if (!OnPath("setxkbmap")) GTEST_SKIP() << "setxkbmap is not installed (x11-xkb-utils)";
    ASSERT_FALSE(s_server->Display().empty()) << s_server->Error();
    m_savedLocale = std::setlocale(LC_CTYPE, nullptr);
    // The locale's compose sequences, and three that commit what the test types through
    // the input method.
    m_compose =
        std::filesystem::temp_directory_path() / ("text_entry_compose_" + std::to_string(getpid()));
    FILE* file = std::fopen(m_compose.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(
        "include \"%L\"\n"
        "<Multi_key> <h> <a> : \"\xD7\x90\"\n"                   // U+05D0
        "<Multi_key> <c> <j> : \"\xE8\xAA\x9E\"\n"               // U+8A9E
        "<Multi_key> <n> <i> : \"\xE6\x97\xA5\xE6\x9C\xAC\"\n",  // U+65E5 U+672C
        file);
    std::fclose(file);
  }
  void TearDown() override {
    if (!m_savedLocale.empty()) std::setlocale(LC_CTYPE, m_savedLocale.c_str());
    if (!m_compose.empty()) std::filesystem::remove(m_compose);
  }

  // Sets the keyboard map, then types every entry into the box and removes them again with
  // Backspace, one character at a time.
  void TypeWithMap(const char* layout, const char* language, const std::vector<Typed>& typed,
                   const char* screenshot) {
    const std::string display = s_server->Display();
    ASSERT_EQ(RunProgram({"setxkbmap", "-display", display, "-layout", layout, "-option", "",
                          "-option", "compose:menu"}),
              0);
    // The program's start: the character locale from the environment.
    const test_support::ScopedVariable all("LC_ALL", nullptr);
    const test_support::ScopedVariable ctype("LC_CTYPE", nullptr);
    const test_support::ScopedVariable lang("LANG", language);
    const test_support::ScopedVariable modifiers("XMODIFIERS", nullptr);
    const test_support::ScopedVariable compose("XCOMPOSEFILE", m_compose.c_str());
    ui::UseEnvironmentCharacterLocale();

    ui::SteadyClock clock;
    std::string error;
    std::unique_ptr<ui::X11WindowSystem> x11 = ui::X11WindowSystem::Open(clock, {display}, error);
    ASSERT_TRUE(x11) << error;
    Display* xtest = XOpenDisplay(display.c_str());
    ASSERT_NE(xtest, nullptr);
    Typist typist(xtest);
    ASSERT_TRUE(typist.MapEmoji());
    {
      WindowFixture f(*x11, clock);
      LControlFactory& factory = *f.app.GetControlFactory();
      factory.Register(WideString(u"Framework.TextBox"), &CreateControlOf<LTextBox>);
      const auto pump = [&](const std::function<bool()>& done) { return RunUntil(f, clock, done); };
      const ui::Rect bounds{100, 80, 320, 72};
      ui::WindowOptions options;
      options.title = "text entry";
      options.bounds = bounds;
      f.main = std::make_unique<OSWindow>(*x11, f.loop, options);
      f.main->Initialize(kRenderer2D);
      const RCPtr<LRootWindow>& root = f.main->GetRootWindow();
      const ControlRCPtr tree =
          factory.CreateControl(TextBoxTree(), {}, RCPtr<LControlRootWindow>(root.Get()));
      root->SetRootControl(tree);
      tree->UpdateLayout();
      const RCPtr<LTextBox> box = RCPtr<LTextBox>::Downcast(tree->GetChild(WideString(u"box")));
      ASSERT_FALSE(box.IsNull());
      f.main->ShowWindow(true);
      root->InvalidateAll();
      XSync(x11->NativeDisplay(), False);
      ASSERT_TRUE(pump([&] {
        const ui::PixelBuffer shot = f.main->GetWindow()->Screenshot();
        return !shot.Empty() && shot.At(150, 36) == 0xFFFFFFFFu;
      }));
      // A click on the window below the box gives the window the keyboard, and the box takes
      // the focus. (The pointer stays off the box: the I-beam cursor its hover sets is another
      // piece of work.)
      XTestClick(xtest, bounds.x + 150, bounds.y + 62);
      ASSERT_TRUE(pump([&] { return f.main->GetWindow()->HasFocus(); }));
      ASSERT_GE(box->SetFocus(1), 0);
      ASSERT_TRUE(box->HasFocus());

      const auto text = [&] { return std::u16string(box->GetLabelText().GetView()); };
      std::u16string expected;
      for (const Typed& t : typed) {
        for (KeySym key : t.keys) ASSERT_TRUE(typist.Type(key)) << t.what;
        expected += t.arrives;
        EXPECT_TRUE(pump([&] { return text() == expected; }))
            << t.what << ": the box holds " << Narrow(box->GetLabelText());
        if (text() != expected) return;
      }
      // A few passes of the loop paint the last character.
      root->InvalidateAll();
      int passes = 0;
      pump([&] { return ++passes > 10; });
      std::filesystem::create_directories(APP_SCREENSHOT_DIR);
      std::string pngError;
      EXPECT_TRUE(ui::WritePngFile(f.main->GetWindow()->Screenshot(),
                                   std::string(APP_SCREENSHOT_DIR) + "/" + screenshot, pngError))
          << pngError;

      // Backspace after each character removes exactly that character.
      while (!expected.empty()) {
        const size_t start = Unicode::PreviousCharacter(expected, expected.size());
        const std::string removed = Narrow(WideString(expected.substr(start).c_str()));
        expected.resize(start);
        ASSERT_TRUE(typist.Type(XK_BackSpace));
        EXPECT_TRUE(pump([&] { return text() == expected; }))
            << "Backspace after " << removed << ": the box holds " << Narrow(box->GetLabelText());
        if (text() != expected) return;
      }
    }
    XCloseDisplay(xtest);
  }

  static ui::testing::XvfbServer* s_server;
  std::string m_savedLocale;
  std::filesystem::path m_compose;
};

ui::testing::XvfbServer* TextEntryX11Test::s_server = nullptr;

TEST_F(TextEntryX11Test, GermanMap) {
  TypeWithMap("de", "de_DE.UTF-8",
              {{"ß from its own key", {XK_ssharp}, u"\u00DF"},
               {"ü from its own key", {XK_udiaeresis}, u"\u00FC"},
               {"é from the dead acute, then e", {XK_dead_acute, XK_e}, u"\u00E9"},
               {"Hebrew alef through the input method", {XK_Multi_key, XK_h, XK_a}, u"\u05D0"},
               {"a CJK ideograph through the input method", {XK_Multi_key, XK_c, XK_j}, u"\u8A9E"},
               {"an emoji from its keysym", {kEmojiKeysym}, u"\U0001F600"},
               {"a", {XK_a}, u"a"}},
              "text_entry_x11_de.png");
}

TEST_F(TextEntryX11Test, FrenchMap) {
  // LANG=C names no locale: the program takes C.UTF-8, and typing is still not ASCII alone.
  TypeWithMap("fr", "C",
              {{"é from its own key", {XK_eacute}, u"\u00E9"},
               {"ü from the dead diaeresis, then u", {XK_dead_diaeresis, XK_u}, u"\u00FC"},
               {"a phrase of two ideographs through the input method",
                {XK_Multi_key, XK_n, XK_i},
                u"\u65E5\u672C"},
               {"an emoji from its keysym", {kEmojiKeysym}, u"\U0001F600"}},
              "text_entry_x11_fr.png");
}

}  // namespace
}  // namespace ZQ::test
