// The dialogs answered headless: by script, and as windows answered with injected input.
#include "platform/ui/Dialogs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/ui/HeadlessWindowSystem.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

const char* const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

TEST(ScriptedDialogsTest, AnswersInOrderThenAsClosingWould) {
  ScriptedDialogs dialogs;
  dialogs.AnswerMessageBox(DialogAnswer::No);
  dialogs.AnswerFileDialog("/tmp/a.xml");
  EXPECT_EQ(dialogs.ShowMessageBox({"Save?", "Panel", MessageButtons::YesNoCancel}),
            DialogAnswer::No);
  // The single scripted answer is used up, so the reply is now the one closing would give: Cancel
  // where there is such a button, and Yes for a plain Yes/No box.
  EXPECT_EQ(dialogs.ShowMessageBox({"Again?", "Panel", MessageButtons::YesNoCancel}),
            DialogAnswer::Cancel);
  EXPECT_EQ(dialogs.ShowMessageBox({"Sure?", "Panel", MessageButtons::YesNo}), DialogAnswer::Yes);
  EXPECT_EQ(dialogs.ShowFileDialog({}), std::optional<std::string>("/tmp/a.xml"));
  EXPECT_EQ(dialogs.ShowFileDialog({}), std::nullopt);
  // Requests are recorded whether or not an answer was scripted for them.
  ASSERT_EQ(dialogs.messageBoxes.size(), 3u);
  EXPECT_EQ(dialogs.messageBoxes[1].text, "Again?");
  EXPECT_EQ(dialogs.fileDialogs.size(), 2u);
}

// Runs real dialog windows on a headless window system, with a small folder tree on disk for the
// file dialog. Show calls return only once the dialog is answered, so tests post the input to the
// loop beforehand and the dialog's own run picks it up.
class WindowDialogsTest : public ::testing::Test {
 protected:
  WindowDialogsTest()
      : m_system(m_clock), m_loop(m_clock, m_system), m_dialogs(m_system, m_loop, kSans) {
    // The process id keeps test processes running at the same time out of each other's folders.
    m_folder = fs::temp_directory_path() / ("ui_dialogs_" + std::to_string(getpid()));
    fs::create_directories(m_folder / "sub");
    std::ofstream(m_folder / "a.xml") << "a";
    std::ofstream(m_folder / "b.txt") << "b";
    std::ofstream(m_folder / "sub" / "c.xml") << "c";
  }
  ~WindowDialogsTest() override { fs::remove_all(m_folder); }

  // While the dialog runs: clicks (or double-clicks) the centre of a part of it.
  void ClickAt(const Rect& part, bool twice = false) {
    const Rect bounds = m_dialogs.OpenWindow()->Bounds();
    ASSERT_FALSE(part.Empty());
    // Parts are measured from the dialog's corner, while the pointer is placed on the screen. With
    // a window at x 300, a part at x 20 and 80 wide is hit at 300 + 20 + 40 = 360.
    m_system.InjectMotion(
        {bounds.x + part.x + part.width / 2, bounds.y + part.y + part.height / 2});
    for (int i = 0; i < (twice ? 2 : 1); ++i) {
      m_system.InjectButton(MouseButton::Left, true);
      m_system.InjectButton(MouseButton::Left, false);
    }
  }
  void Press(uint16_t key) {
    m_system.InjectKey(key, true);
    m_system.InjectKey(key, false);
  }

  // The order of these members matters: the window system is built on the clock, the loop on both,
  // and the dialogs on the system and the loop.
  ManualClock m_clock;
  HeadlessWindowSystem m_system;
  EventLoop m_loop;
  WindowDialogs m_dialogs;
  fs::path m_folder;
};

class Owner : public WindowHandler {};

TEST_F(WindowDialogsTest, AMessageBoxIsAnsweredByItsButtonsAndKeysWithItsOwnerDisabled) {
  Owner handler;
  auto owner = m_system.CreateWindow({"owner", {100, 100, 600, 400}}, handler);
  owner->Show(true);
  bool ownerWasDisabled = false;
  m_loop.Post([&] {
    // Noted while the dialog is open, because by the time ShowMessageBox returns the owner is
    // enabled again.
    ownerWasDisabled = !owner->IsEnabled();
    EXPECT_EQ(m_dialogs.OpenWindow()->Owner(), owner.get());
    EXPECT_EQ(m_dialogs.OpenWindow()->Title(), "Panel");
    ClickAt(m_dialogs.ButtonRect(DialogAnswer::No));
  });
  MessageBoxRequest request{"Keep the changes?", "Panel", MessageButtons::YesNoCancel,
                            MessageIcon::Question, owner.get()};
  EXPECT_EQ(m_dialogs.ShowMessageBox(request), DialogAnswer::No);
  EXPECT_TRUE(ownerWasDisabled);
  EXPECT_TRUE(owner->IsEnabled());
  EXPECT_TRUE(owner->HasFocus());
  EXPECT_EQ(m_dialogs.OpenWindow(), nullptr);

  struct Case {
    MessageButtons buttons;
    std::vector<uint16_t> keys;
    DialogAnswer answer;
  };
  // Escape gives the close answer where there is one. The Yes/No box ignores it and stays open for
  // Return, which picks Yes. Two Tabs move from Abort past Retry to Ignore, and Space presses it.
  const Case cases[] = {
      {MessageButtons::YesNoCancel, {kVkEscape}, DialogAnswer::Cancel},
      {MessageButtons::YesNo, {kVkEscape, kVkReturn}, DialogAnswer::Yes},  // no way to close
      {MessageButtons::AbortRetryIgnore, {kVkTab, kVkTab, kVkSpace}, DialogAnswer::Ignore},
      {MessageButtons::Ok, {kVkEscape}, DialogAnswer::Ok},
  };
  for (const Case& c : cases) {
    // Posted anew for each box. Capturing the case by reference works because the dialog runs the
    // task before this iteration ends.
    m_loop.Post([&] {
      for (uint16_t key : c.keys) Press(key);
    });
    request.buttons = c.buttons;
    EXPECT_EQ(m_dialogs.ShowMessageBox(request), c.answer) << int(c.buttons);
  }
}

TEST_F(WindowDialogsTest, TheFileDialogWalksFoldersListsMatchingFilesAndAnswersAPath) {
  FileDialogRequest request;
  request.folder = m_folder.string();
  // The upper-case pattern still has to match a.xml, so matching ignores case.
  request.patterns = {"*.XML"};
  // Rows: "..", "sub", "a.xml" (b.txt does not match). Into sub, then its c.xml, then Open.
  m_loop.Post([&] {
    ClickAt(m_dialogs.ListRowRect(1), true);
    // Row 1 is now c.xml, as the double-click has already replaced the list with the contents of
    // sub. A single click only selects it.
    ClickAt(m_dialogs.ListRowRect(1));
    ClickAt(m_dialogs.ButtonRect(DialogAnswer::Ok));
  });
  EXPECT_EQ(m_dialogs.ShowFileDialog(request), (m_folder / "sub" / "c.xml").string());

  // Saving takes a typed name; opening wants a file that exists.
  request.save = true;
  // The request still names the top folder, so the typed name lands there and not in sub, where
  // the last dialog ended. The UTF-16 input comes back as a UTF-8 path.
  m_loop.Post([&] {
    m_system.InjectText(u"n\u00e9w.xml");
    Press(kVkReturn);
  });
  EXPECT_EQ(m_dialogs.ShowFileDialog(request), (m_folder / "n\u00e9w.xml").string());
  request.save = false;
  request.fileName = "missing.xml";
  // Return must not accept the missing file. The dialog stays open until Escape, and the answer is
  // empty instead of a path.
  m_loop.Post([&] {
    Press(kVkReturn);
    Press(kVkEscape);
  });
  EXPECT_EQ(m_dialogs.ShowFileDialog(request), std::nullopt);
}

TEST_F(WindowDialogsTest, QuittingTheProgramEndsADialogWithItsCloseAnswer) {
  // Quit arrives while the box is waiting, and no button is ever pressed, so Cancel can only come
  // from the box being closed.
  m_loop.Post([&] { m_loop.Quit(3); });
  EXPECT_EQ(m_dialogs.ShowMessageBox({"Busy", "Panel", MessageButtons::RetryCancel}),
            DialogAnswer::Cancel);
}

}  // namespace
}  // namespace ui
