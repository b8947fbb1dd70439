/*
 * Runs the clipboard service against an in-memory board with two views, one for this program and
 * one standing for another program. Text or objects set through the service are checked from the
 * other view, and data put there is read back through the service, which returns its kept object
 * or reads the board depending on what changed and who owns it. The last tests follow edit
 * requests from the application's notification centre to the focused control of the active window,
 * sent directly or posted by a hot key.
 */
#include "zq/system/Clipboard.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/zq/system/SystemTestSupport.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/system/ApplicationShell.h"
#include "zq/system/GlobalHotKeyManager.h"
#include "zq/system/PlatformClipboard.h"

namespace ZQ {
namespace {

// This program's view of the clipboard, counting how often it is opened.
class CountingClipboard final : public IPlatformClipboard {
 public:
  explicit CountingClipboard(InProcessClipboard::Board& board) : view(board) {}
  uint32_t GetSequenceNumber() const override { return view.GetSequenceNumber(); }
  bool IsFormatAvailable(uint32_t format) const override { return view.IsFormatAvailable(format); }
  bool IsOwner() const override { return view.IsOwner(); }
  bool Open() override {
    // Counted before the attempt, so an Open that fails because the other view holds the clipboard
    // counts too.
    ++opens;
    return view.Open();
  }
  void Close() override { view.Close(); }
  bool Empty() override { return view.Empty(); }
  bool SetData(uint32_t format, const void* data, size_t size) override {
    return view.SetData(format, data, size);
  }
  bool GetData(uint32_t format, std::vector<uint8_t>* data) const override {
    return view.GetData(format, data);
  }

  InProcessClipboard view;
  int opens = 0;
};

// A text control: an edit target that records the commands it carries out.
class TextBox : public IEditTarget {
 public:
  bool IsEditTarget() const override { return editable; }
  // Copy is refused while the text is empty, which stands for having nothing selected; the tests
  // leave it empty.
  bool CanPerformEdit(EditCommand command) const override {
    return command != EditCommand::Copy || !text.IsEmpty();
  }
  ZQRESULT PerformEdit(EditCommand command) override {
    performed.push_back(command);
    return S_OK;
  }
  bool editable = true;
  WideString text;
  std::vector<EditCommand> performed;
};

class ClipboardTest : public ::testing::Test {
 protected:
  ClipboardTest() : m_ours(m_board), m_other(m_board), m_service(LClipboard::Create()) {
    // The window system's message when the program loses the clipboard.
    m_ours.view.SetLostHandler([this] { m_service->SetContents(nullptr); });
    // The service was already created in the initializer list, so its creation has to work with no
    // platform clipboard or shell installed by this fixture.
    SetPlatformClipboard(&m_ours);
    SetApplicationShell(&m_shell);
  }
  ~ClipboardTest() override {
    // Both globals point at members of this fixture and must be cleared before those are
    // destroyed.
    SetPlatformClipboard(nullptr);
    SetApplicationShell(nullptr);
    m_service = nullptr;
    LNotificationCenterManager::ReleaseInstance();
  }

  // Uses EXPECT because ASSERT needs a function returning void. A failed read therefore still
  // closes the clipboard, which would otherwise stay open for the later steps.
  std::vector<uint8_t> OtherReads(uint32_t format) {
    std::vector<uint8_t> data;
    EXPECT_TRUE(m_other.Open());
    EXPECT_TRUE(m_other.GetData(format, &data));
    m_other.Close();
    return data;
  }
  // Another program puts `bytes` in `format`.
  void OtherPuts(uint32_t format, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(m_other.Open());
    // As on Windows, emptying is what makes the opener the owner, so it comes before the data.
    // With format 0 nothing follows and the board stays empty.
    ASSERT_TRUE(m_other.Empty());
    if (format != 0) {
      ASSERT_TRUE(m_other.SetData(format, bytes.data(), bytes.size()));
    }
    m_other.Close();
  }
  static WideString TextOf(const ConstRCPtr<LRefCountedObject>& object) {
    // The cast of a null object gives null as well, so empty contents also read as "(not text)"
    // and match no expected text.
    const auto* text = dynamic_cast<const LStringObject*>(object.Get());
    return text != nullptr ? WideString(*text) : WideString(u"(not text)");
  }

  // Declared before both views so that it is built first and destroyed last.
  InProcessClipboard::Board m_board;
  CountingClipboard m_ours;
  InProcessClipboard m_other;
  InProcessShell m_shell;
  RCPtr<LClipboard> m_service;
};

TEST_F(ClipboardTest, TextGoesOutAsUtf16AndUtf8AndIsKeptWhileTheClipboardIsUnchanged) {
  const ConstRCPtr<LRefCountedObject> abc = MakeStringObject(u"abc");
  ASSERT_EQ(m_service->SetContents(abc), S_OK);
  // Three units and the terminator at two bytes each, low byte first, make 8 bytes; the UTF-8 form
  // needs 4.
  EXPECT_EQ(OtherReads(CF_UNICODETEXT), (std::vector<uint8_t>{'a', 0, 'b', 0, 'c', 0, 0, 0}));
  EXPECT_EQ(OtherReads(CF_TEXT), (std::vector<uint8_t>{'a', 'b', 'c', 0}));
  // Taken after the writes, and OtherReads goes through the uncounted view, so only GetContents
  // could raise it.
  const int opens = m_ours.opens;
  EXPECT_EQ(m_service->GetContents(), abc);  // the same object, the clipboard not opened
  EXPECT_EQ(m_ours.opens, opens);

  ASSERT_EQ(m_service->SetContents(MakeStringObject(u"\u00e9")), S_OK);
  // U+00E9 takes two bytes in UTF-8, C3 A9, which tells it apart from a single-byte code page.
  EXPECT_EQ(OtherReads(CF_TEXT), (std::vector<uint8_t>{0xC3, 0xA9, 0}));
  EXPECT_EQ(m_service->SetContents(nullptr), S_OK);
  EXPECT_EQ(m_service->SetContents(MakeStringObject(u"again")), S_OK);
  EXPECT_EQ(TextOf(m_service->GetContents()), WideString(u"again"));
}

TEST_F(ClipboardTest, AnObjectStaysInsideAndCountsOnlyWhileThisProgramOwnsTheClipboard) {
  RCPtr<InProcessShell::Window> object = m_shell.AddRootWindow();  // any counted object
  const ConstRCPtr<LRefCountedObject> mine(object.Get());
  ASSERT_EQ(m_service->SetContents(mine), S_OK);
  EXPECT_TRUE(m_other.IsFormatAvailable(CF_PRIVATEFIRST));
  // The clipboard changes, but this program still owns it with its marker.
  ASSERT_TRUE(m_ours.Open());
  // Adding a format without Empty keeps the ownership and the marker, so the kept object must
  // still count although the board is no longer as SetContents left it.
  ASSERT_TRUE(m_ours.SetData(0x300, "x", 1));
  m_ours.Close();
  EXPECT_EQ(m_service->GetContents(), mine);

  // Another program puts a marker of the same number: not this program's object.
  OtherPuts(CF_PRIVATEFIRST, {});
  ASSERT_TRUE(m_other.Open());
  // The marker is present but holds no data, and the other program became the owner by emptying
  // the board. GetContents must therefore check the owner as well as the format.
  ASSERT_TRUE(m_other.SetData(CF_PRIVATEFIRST, nullptr, 0));
  m_other.Close();
  EXPECT_TRUE(m_service->GetContents().IsNull());
}

TEST_F(ClipboardTest, WhatAnotherProgramPutsIsReadNoFurtherThanItsSize) {
  ASSERT_EQ(m_service->SetContents(MakeStringObject(u"ours")), S_OK);
  // UTF-16 text without a terminator: exactly its units.
  OtherPuts(CF_UNICODETEXT, {'x', 0, 'y', 0, 'z', 0});
  // Six bytes are three units; a search for a terminator would run past the data.
  EXPECT_EQ(TextOf(m_service->GetContents()), WideString(u"xyz"));
  // UTF-8 text only, ending at its zero.
  OtherPuts(CF_TEXT, {'c', 'a', 'f', 0xC3, 0xA9, 0, 'j', 'u', 'n', 'k'});
  EXPECT_EQ(TextOf(m_service->GetContents()), WideString(u"caf\u00e9"));
  // Emptied: nothing.
  OtherPuts(0, {});
  EXPECT_TRUE(m_service->GetContents().IsNull());
  // Open elsewhere: the object kept stays.
  OtherPuts(CF_TEXT, {'n', 'e', 'w', 0});
  ASSERT_TRUE(m_other.Open());
  // What is kept at this point is the nothing read from the emptied board, so "new" appears only
  // after the other program closes.
  EXPECT_TRUE(m_service->GetContents().IsNull());
  m_other.Close();
  EXPECT_EQ(TextOf(m_service->GetContents()), WideString(u"new"));
  EXPECT_EQ(m_service->SetContents(MakeStringObject(u"x")), S_OK);
  ASSERT_TRUE(m_other.Open());
  EXPECT_EQ(m_service->SetContents(MakeStringObject(u"y")), E_FAIL);  // kept all the same
  m_other.Close();
  // Nothing could be written, so the board still holds "x"; "y" comes from the object the service
  // kept.
  EXPECT_EQ(TextOf(m_service->GetContents()), WideString(u"y"));
}

TEST_F(ClipboardTest, EditRequestsReachTheFocusedEditTargetOnceInitialized) {
  RCPtr<InProcessShell::Window> window = m_shell.AddRootWindow();
  window->active = true;
  RCPtr<TextBox> box(new TextBox);
  window->focusEditTarget = box;
  RCPtr<LNotificationCenter> center = GetAppNotificationCenter();
  const auto send = [&center](const char16_t* name) {
    // Delivers at once, so the results can be checked without processing a queue.
    center->DistributeNotification(LNotification::Create(name));
  };

  send(NID_EDIT_PASTE_REQ);  // before Initialize: ignored
  EXPECT_TRUE(box->performed.empty());
  ASSERT_EQ(m_service->Initialize(), S_OK);
  send(NID_EDIT_PASTE_REQ);
  send(NID_EDIT_COPY_REQ);  // nothing selected: the target refuses, nothing happens
  send(NID_EDIT_CUT_REQ);
  send(NID_EDIT_DELETE_REQ);
  // Three commands in the order sent: the refused Copy is missing, and the Paste sent before
  // Initialize is not made up for later.
  EXPECT_EQ(box->performed,
            (std::vector<EditCommand>{EditCommand::Paste, EditCommand::Cut, EditCommand::Delete}));
  EXPECT_FALSE(CanPerformEditOnFocus(EditCommand::Copy));
  EXPECT_TRUE(CanPerformEditOnFocus(EditCommand::Paste));

  // A focus control that is no edit target: consumed without effect.
  box->editable = false;
  EXPECT_EQ(LClipboard::HandleEditCommand(EditCommand::Paste), S_FALSE);
  window->active = false;  // no active root window
  // Editable again, so the inactive window alone explains the S_FALSE that follows.
  box->editable = true;
  EXPECT_EQ(LClipboard::HandleEditCommand(EditCommand::Paste), S_FALSE);
  EXPECT_EQ(box->performed.size(), 3u);
}

TEST_F(ClipboardTest, AHotKeyPastesThroughTheApplicationCentre) {
  RCPtr<InProcessShell::Window> window = m_shell.AddRootWindow();
  window->active = true;
  RCPtr<TextBox> box(new TextBox);
  window->focusEditTarget = box;
  ASSERT_EQ(m_service->Initialize(), S_OK);
  RCPtr<LNotificationCenter> center = GetAppNotificationCenter();
  // The posting receiver queues what the key manager sends, so HandleKey returns S_OK before the
  // paste is carried out.
  LGlobalHotKeyManager keys(RCPtr<LNotificationReceiver>(center->GetPostingReceiver().Get()));
  keys.GetBindings().AddBinding(KeyCode::FromString(u"Ctrl+VKEY_V"), NID_EDIT_PASTE_REQ);

  // The virtual key code of V equals the character 'V', so this key matches the binding parsed
  // from the string.
  EXPECT_EQ(keys.HandleKey(KeyCode(uint8_t('V'), true, 0, KeyModifier::kCtrl)), S_OK);
  EXPECT_TRUE(box->performed.empty());  // posted
  center->ProcessNotifications(true);   // the user-interface thread is idle
  EXPECT_EQ(box->performed, (std::vector<EditCommand>{EditCommand::Paste}));
}

}  // namespace
}  // namespace ZQ
