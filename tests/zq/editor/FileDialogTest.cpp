// The editor's file dialog over a scripted chooser: filters, the proposed name, the default
// extension, the folder carried to the next dialog, the save length limit and multiple
// selections.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/zq/editor/EditorHarness.h"
#include "tests/zq/editor/SheetFixture.h"
#include "zq/editor/FileDialog.h"

namespace ZQ::test {
namespace {

// Drives LFileDialog through ShowSave and ShowOpen with a scripted Chooser in place of a real
// dialog, then checks the status, the recorded requests, and the file name and folder the dialog
// holds afterwards. Answers are consumed in call order, so the Show calls of a test must line up
// with its answers list. Some tests reuse one dialog object on purpose, because the folder of one
// call is where the next one starts. Where a message box appears, or the editor's own host is
// asked, an EditorHarness supplies and records the answers.
std::string Text(const WideString& text) {
  return text.ToOther().GetString();
}

// A chooser that answers from a list and records what it was asked.
struct Chooser {
  struct Call {
    ui::FileDialogRequest request;
    bool multiple;
  };
  // One entry per expected showing of the dialog; nullopt stands for a cancelled dialog.
  std::vector<std::optional<std::vector<WideString>>> answers;
  std::vector<Call> calls;

  LFileDialog::Chooser Function() {
    // The lambda holds a pointer to this Chooser, so the Chooser must stay in place and outlive
    // the dialog's last Show call.
    return [this](const ui::FileDialogRequest& request, bool multiple) {
      // Recording comes before the lookup, so the size of calls is the one-based number of this
      // call: the first call gives size 1 and takes answers[0].
      calls.push_back({request, multiple});
      // A call beyond the script counts as cancelled instead of reading past the end of answers.
      if (calls.size() > answers.size()) return std::optional<std::vector<WideString>>();
      return answers[calls.size() - 1];
    };
  }
};

std::vector<WideString> Paths(std::initializer_list<const char16_t*> paths) {
  std::vector<WideString> out;
  for (const char16_t* path : paths) out.emplace_back(path);
  return out;
}

TEST(FileDialogTest, FiltersBecomeTheirPatterns) {
  struct Case {
    const char16_t* filter;
    std::vector<std::string> patterns;
  };
  // A filter alternates descriptions and pattern lists, and the descriptions are dropped. Lists
  // split at ';' with the blank trimmed, "*.*" turns into "*", and a pattern met twice is kept
  // once, so the second case gives two patterns and not three. An empty pattern part adds nothing.
  const Case cases[] = {
      {u"Tab Separated Values UTF-8 (*.ts8)|*.ts8|All Files (*.*)|*.*", {"*.ts8", "*"}},
      {u"Images|*.png; *.jpg|PNG|*.png", {"*.png", "*.jpg"}},
      {u"Odd|", {}},
      {u"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LFileDialog::PatternsOf(WideString(c.filter)), c.patterns) << Text(c.filter);
  }
}

TEST(FileDialogTest, SaveProposesUntitledAddsTheExtensionOnceAndMovesToTheChosenFolder) {
  Chooser chooser;
  // The answers cover a name without an extension, one that already has the default, one with a
  // different extension, and a cancel.
  chooser.answers = {Paths({u"/data/out/sheet"}), Paths({u"/data/other/sheet.ts8"}),
                     Paths({u"/data/third/sheet.txt"}), std::nullopt};
  RCPtr<LFileDialog> dialog(new LFileDialog(WideString(u"/home/me")));
  dialog->SetChooser(chooser.Function());
  const WideString filter(u"Sheets (*.ts8)|*.ts8|All Files (*.*)|*.*");

  EXPECT_EQ(dialog->ShowSave(filter, WideString(u".ts8"), WideString(u"Save It"), -1), S_OK);
  ASSERT_EQ(chooser.calls.size(), 1u);
  // This reference points into calls, which the next ShowSave grows and may reallocate, so it must
  // not be used after that call.
  const ui::FileDialogRequest& first = chooser.calls[0].request;
  EXPECT_TRUE(first.save);
  EXPECT_EQ(first.title, "Save It");
  // This overload takes no proposed name, which is why the request carries the fallback.
  EXPECT_EQ(first.fileName, "Untitled");
  EXPECT_EQ(first.folder, "/home/me");
  EXPECT_EQ(first.patterns, (std::vector<std::string>{"*.ts8", "*"}));
  EXPECT_EQ(Text(dialog->GetFileName()), "/data/out/sheet.ts8");

  // The next dialog opens where the first ended; an extension typed is kept, and one
  // without its dot is taken with it.
  EXPECT_EQ(dialog->ShowSave(filter, WideString(u"ts8"), WideString(), WideString(u"mine"), -1),
            S_OK);
  // The folder comes from the first answer, /data/out/sheet, and no longer from the constructor's
  // /home/me.
  EXPECT_EQ(chooser.calls[1].request.folder, "/data/out");
  EXPECT_EQ(chooser.calls[1].request.fileName, "mine");
  EXPECT_EQ(Text(dialog->GetFileName()), "/data/other/sheet.ts8");
  EXPECT_EQ(dialog->ShowSave(filter, WideString(u".ts8"), WideString(), -1), S_OK);
  EXPECT_EQ(Text(dialog->GetFileName()), "/data/third/sheet.txt");

  // Cancelled: E_FAIL, the folder stays.
  EXPECT_EQ(dialog->ShowSave(filter, WideString(u".ts8"), WideString(), -1), E_FAIL);
  EXPECT_EQ(Text(dialog->GetInitialFolder()), "/data/third");

  // A maximum length of 0 shows nothing.
  EXPECT_EQ(dialog->ShowSave(filter, WideString(u".ts8"), WideString(), 0), E_INVALIDARG);
  // Four calls are the three saves plus the cancelled one, so the refused call returned before
  // reaching the chooser.
  EXPECT_EQ(chooser.calls.size(), 4u);
}

TEST(FileDialogTest, ASaveOverAnExistingFileAsksFirstAndANameEndingInADotTakesTheExtension) {
  // The platform dialog does not ask before replacing a file, and the name it returns may
  // still get the default extension, so the save asks about the final name.
  EditorHarness harness;
  TemporaryFolder folder;
  PutFileBytes(folder.Path("sheet.ts8"), "x");
  Chooser chooser;
  // The first ShowSave uses up the first two answers, since it shows the dialog twice; the third
  // is left for the second ShowSave.
  for (const char* name : {"sheet", "fresh.", "sheet.ts8"}) {
    chooser.answers.push_back(std::vector<WideString>{WideString(folder.Path(name).c_str())});
  }
  RCPtr<LFileDialog> dialog(new LFileDialog(WideString(folder.Folder().c_str())));
  dialog->SetChooser(chooser.Function());
  const WideString filter(u"Sheets (*.ts8)|*.ts8");

  // "sheet" becomes sheet.ts8, which exists: No shows the dialog again, and "fresh." is
  // taken as fresh.ts8.
  harness.AnswerMessageBox(kAnswerNo);
  EXPECT_EQ(dialog->ShowSave(filter, WideString(u".ts8"), WideString(u"Save It"), -1), S_OK);
  // One box for two showings: fresh.ts8 is not in the folder, so taking it raises no question.
  ASSERT_EQ(harness.boxes.size(), 1u);
  // The question names the file with its added extension and without its folder.
  EXPECT_EQ(harness.boxes[0].text, "sheet.ts8 already exists.\nDo you want to replace it?");
  EXPECT_EQ(harness.boxes[0].caption, "Save It");
  EXPECT_EQ(harness.boxes[0].flags, kMessageBoxYesNo | 0x30u);
  ASSERT_EQ(chooser.calls.size(), 2u);
  // The second showing proposes the completed name, not the "sheet" that was chosen.
  EXPECT_EQ(chooser.calls[1].request.fileName, "sheet.ts8");
  EXPECT_EQ(Text(dialog->GetFileName()), folder.Path("fresh.ts8"));

  // Yes: the file is taken.
  harness.AnswerMessageBox(kAnswerYes);
  EXPECT_EQ(dialog->ShowSave(filter, WideString(u".ts8"), WideString(u"Save It"), -1), S_OK);
  // The boxes add up over the test, so two means this save asked exactly once.
  EXPECT_EQ(harness.boxes.size(), 2u);
  EXPECT_EQ(Text(dialog->GetFileName()), folder.Path("sheet.ts8"));
}

TEST(FileDialogTest, ASaveNameLongerThanTheLimitIsRefusedWithAMessage) {
  EditorHarness harness;
  Chooser chooser;
  // The limit counts the name with its extension but not the folder: sixteen-char.ts8 has 16
  // characters and abcd.ts8 has 8, although the path /ok/abcd.ts8 has 12.
  chooser.answers = {Paths({u"/long/sixteen-char.ts8"}), Paths({u"/ok/abcd.ts8"})};
  RCPtr<LFileDialog> dialog(new LFileDialog(WideString(u"/start")));
  dialog->SetChooser(chooser.Function());

  // Unlike a No to replacing a file, a name that is too long ends the call without showing the
  // dialog again, so the second answer is still there for the next ShowSave.
  EXPECT_EQ(dialog->ShowSave(WideString(), WideString(), WideString(), 8), E_FAIL);
  ASSERT_EQ(harness.boxes.size(), 1u);
  EXPECT_EQ(harness.boxes[0].text,
            "The file length is larger than the maximum limit of 8 characters ");
  EXPECT_EQ(harness.boxes[0].caption, "File Save Error");
  EXPECT_EQ(harness.boxes[0].flags, 0x10u);
  // The folder of the refused name, /long, is not carried over.
  EXPECT_EQ(Text(dialog->GetInitialFolder()), "/start");

  // Exactly eight characters are accepted.
  EXPECT_EQ(dialog->ShowSave(WideString(), WideString(), WideString(), 8), S_OK);
  EXPECT_EQ(Text(dialog->GetFileName()), "/ok/abcd.ts8");
  EXPECT_EQ(harness.boxes.size(), 1u);
}

TEST(FileDialogTest, MultipleSelectionListsEveryPathAndIsAskedForPerCall) {
  Chooser chooser;
  // The last answer deliberately holds two paths, although the call that receives it asks for one
  // file.
  chooser.answers = {Paths({u"/songs/a.txt", u"/songs/b.txt", u"/songs/c.txt"}),
                     Paths({u"/one/x.txt"}), Paths({u"/two/y.txt", u"/two/z.txt"})};
  RCPtr<LFileDialog> dialog(new LFileDialog(WideString(u"/start")));
  dialog->SetChooser(chooser.Function());
  const WideString filter(u"Text|*.txt");

  EXPECT_EQ(dialog->ShowOpen(filter, WideString(u".txt"), WideString(u"Pick"), true), S_OK);
  EXPECT_TRUE(chooser.calls[0].multiple);
  EXPECT_FALSE(chooser.calls[0].request.save);
  ASSERT_EQ(dialog->GetFileNames().GetCount(), 3u);
  EXPECT_EQ(Text(dialog->GetFileNames().GetAt(2)), "/songs/c.txt");
  // With several files chosen, the file name is their folder, and the paths themselves have to be
  // read from GetFileNames.
  EXPECT_EQ(Text(dialog->GetFileName()), "/songs");
  EXPECT_EQ(Text(dialog->GetInitialFolder()), "/songs");

  // One file of a multiple selection: its path.
  EXPECT_EQ(dialog->ShowOpen(filter, WideString(u".txt"), WideString(), true), S_OK);
  EXPECT_EQ(chooser.calls[1].request.folder, "/songs");
  // Each call replaces the list; had it been appended to, the count would be 4.
  ASSERT_EQ(dialog->GetFileNames().GetCount(), 1u);
  EXPECT_EQ(Text(dialog->GetFileName()), "/one/x.txt");

  // A single selection on the same object asks for one file and takes one path.
  EXPECT_EQ(dialog->ShowOpen(filter, WideString(u".txt"), WideString(), false), S_OK);
  EXPECT_FALSE(chooser.calls[2].multiple);
  // The first path wins and the surplus z.txt is ignored.
  EXPECT_EQ(Text(dialog->GetFileName()), "/two/y.txt");
  EXPECT_EQ(Text(dialog->GetInitialFolder()), "/two");
}

TEST(FileDialogTest, OpenTakesTheDefaultExtensionOnlyForANameThatDoesNotExist) {
  TemporaryFolder folder;
  PutFileBytes(folder.Path("notes.txt"), "x");
  PutFileBytes(folder.Path("plain"), "x");
  Chooser chooser;
  // The three names take different routes. "notes" does not exist but notes.txt does, so the
  // extension is added; "plain" exists and stays as it is; for "other" neither form exists, so the
  // name comes back as chosen.
  for (const char* name : {"notes", "plain", "other"}) {
    chooser.answers.push_back(std::vector<WideString>{WideString(folder.Path(name).c_str())});
  }
  RCPtr<LFileDialog> dialog(new LFileDialog(WideString()));
  dialog->SetChooser(chooser.Function());
  for (const char* expected : {"notes.txt", "plain", "other"}) {
    EXPECT_EQ(dialog->ShowOpen(WideString(), WideString(u".txt"), WideString(), false), S_OK);
    EXPECT_EQ(Text(dialog->GetFileName()), folder.Path(expected));
  }
}

TEST(FileDialogTest, WithoutAChooserOfItsOwnTheEditorHostAsks) {
  EditorHarness harness;
  // No SetChooser call follows, which is what sends the request to the host.
  RCPtr<LFileDialog> dialog(new LFileDialog(WideString(u"/start")));
  harness.AnswerFileDialog(std::string("/picked/file.txt"));
  EXPECT_EQ(dialog->ShowOpen(WideString(u"T|*.txt"), WideString(), WideString(u"Load"), false),
            S_OK);
  EXPECT_EQ(Text(dialog->GetFileName()), "/picked/file.txt");
  ASSERT_EQ(harness.dialogs.fileDialogs.size(), 1u);
  EXPECT_EQ(harness.dialogs.fileDialogs[0].title, "Load");
  EXPECT_EQ(harness.dialogs.fileDialogs[0].folder, "/start");
  EXPECT_EQ(harness.dialogs.fileDialogs[0].patterns, (std::vector<std::string>{"*.txt"}));
  // The single scripted answer is used up, so this call ends as a cancelled dialog does.
  EXPECT_EQ(dialog->ShowOpen(WideString(), WideString(), WideString(), false), E_FAIL);
}

}  // namespace
}  // namespace ZQ::test
