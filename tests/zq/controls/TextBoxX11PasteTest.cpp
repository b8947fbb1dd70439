// Paste into a text box of text that another X11 client owns on the CLIPBOARD selection,
// under a private Xvfb: line breaks leave a single-line box, tabs and surrogate pairs stay,
// ill-formed UTF-8 and unpaired UTF-16 halves never reach the text. Skips without Xvfb.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/ui/Clock.h"
#include "platform/ui/EventLoop.h"
#include "platform/ui/X11WindowSystem.h"
#include "tests/platform/ui/XvfbServer.h"
#include "tests/zq/control/InputTestFixture.h"
#include "zq/controls/TextBox.h"
#include "zq/system/SelectionClipboard.h"

namespace ZQ::test {
namespace {

class TextBoxX11PasteTest : public InputTest {
 protected:
  static void SetUpTestSuite() {
    if (ui::testing::XvfbServer::Installed()) s_server = new ui::testing::XvfbServer();
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }
  void SetUp() override {
    if (s_server == nullptr) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_FALSE(s_server->Display().empty()) << s_server->Error();
    std::string error;
    m_ours = ui::X11WindowSystem::Open(m_clock, {s_server->Display()}, error);
    ASSERT_TRUE(m_ours) << error;
    m_theirs = ui::X11WindowSystem::Open(m_clock, {s_server->Display()}, error);
    ASSERT_TRUE(m_theirs) << error;
    m_selection = std::make_unique<SelectionClipboard>(m_ours->SystemClipboard());
    SetPlatformClipboard(m_selection.get());
    m_clipboard = LClipboard::Create();
    SetTextBoxClipboard(m_clipboard);
    app.factory.Register(WideString(u"Framework.TextBox"), &CreateControlOf<LTextBox>);
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    Add(root, SkinBuilder::Control(u"Framework.TextBox", u"box"));
    const RCPtr<RecordingControl> made = Build(root);
    std::vector<ControlRCPtr> found;
    made->FindDescendants(WideString(u"box"), found);
    m_box = RCPtr<LTextBox>::Downcast(found.front());
  }
  void TearDown() override {
    SetTextBoxClipboard({});
    m_clipboard = nullptr;
    SetPlatformClipboard(nullptr);
  }

  // The other client owns the clipboard with `data` under `target` and answers from its own
  // loop while the box pastes.
  std::u16string PasteFromTheOtherClient(const char* target, const std::vector<uint8_t>& data,
                                         bool multiLine) {
    ui::Clipboard& theirs = m_theirs->SystemClipboard();
    EXPECT_TRUE(theirs.Take());
    EXPECT_TRUE(theirs.Put(target, data));
    ui::EventLoop loop(m_clock, *m_theirs);
    std::thread owner([&] { loop.Run(); });
    m_box->SetMultiLine(multiLine);
    m_box->SetText(WideString(u"[]"));
    m_box->SetCaretPosition(1, true);
    EXPECT_EQ(m_box->PerformEdit(EditCommand::Paste), 0);
    loop.Quit();
    owner.join();
    return std::u16string(m_box->GetLabelText().GetView());
  }

  static ui::testing::XvfbServer* s_server;
  ui::SteadyClock m_clock;
  std::unique_ptr<ui::X11WindowSystem> m_ours;
  std::unique_ptr<ui::X11WindowSystem> m_theirs;
  std::unique_ptr<SelectionClipboard> m_selection;
  RCPtr<LClipboard> m_clipboard;
  RCPtr<LTextBox> m_box;
};

ui::testing::XvfbServer* TextBoxX11PasteTest::s_server = nullptr;

TEST_F(TextBoxX11PasteTest, Utf8FromAnotherClient) {
  // "a" CR LF "b" TAB "c", a pair (U+1F3B5), a stray continuation byte, an encoded surrogate,
  // "d", a cut-off sequence.
  const std::string utf8 = "a\r\nb\tc\xF0\x9F\x8E\xB5\x80\xED\xA0\x80" "d\xE2\x82";
  const std::vector<uint8_t> bytes(utf8.begin(), utf8.end());
  const std::u16string single = PasteFromTheOtherClient(ui::kUtf8Target, bytes, false);
  EXPECT_EQ(single.find(u'\r'), std::u16string::npos);
  EXPECT_EQ(single.find(u'\n'), std::u16string::npos);
  EXPECT_EQ(single.substr(0, 7), u"[ab\tc\U0001F3B5");
  EXPECT_EQ(single.back(), u']');
  for (size_t i = 0; i < single.size(); ++i) {
    if (single[i] >= 0xD800 && single[i] <= 0xDBFF) {
      ASSERT_TRUE(i + 1 < single.size() && single[i + 1] >= 0xDC00 && single[i + 1] <= 0xDFFF);
      ++i;
    } else {
      EXPECT_FALSE(single[i] >= 0xDC00 && single[i] <= 0xDFFF) << i;
    }
  }
  EXPECT_NE(single.find(u'd'), std::u16string::npos);
  const std::u16string multi = PasteFromTheOtherClient(ui::kUtf8Target, bytes, true);
  EXPECT_EQ(multi.substr(0, 9), u"[a\r\nb\tc\U0001F3B5");
}

TEST_F(TextBoxX11PasteTest, Utf16WithUnpairedHalvesFromAnotherClient) {
  const std::u16string text = u"x\xDC00y\U0001F600z\xD800";
  std::vector<uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(uint8_t(c));
    bytes.push_back(uint8_t(c >> 8));
  }
  EXPECT_EQ(PasteFromTheOtherClient(ui::kUtf16Target, bytes, false), u"[xy\U0001F600z]");
}

}  // namespace
}  // namespace ZQ::test
