// The localization spreadsheet: the export against byte-exact fixtures (golden/*.ts8) and
// python's csv module, the import of what spreadsheet programs save (encodings, quoting,
// escapes, line ends), its merge rules, malformed sheets that change nothing, and the
// editor's two commands through the editor harness.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/ScopedVariable.h"
#include "tests/zq/editor/EditorHarness.h"
#include "tests/zq/editor/SheetFixture.h"
#include "zq/editor/LocalizationSheet.h"

namespace ZQ::test {
namespace {

std::string Golden(const std::string& name) {
  return FileBytes(std::string(EDITOR_GOLDEN_DIR) + "/" + name);
}

std::string Utf8(const std::u16string& text) {
  return WideString(text.c_str()).ToOther().GetString();
}

// UTF-8 sheet bytes (after their byte-order mark) as UTF-16, little- or big-endian, with or
// without a byte-order mark, lines ending in CR LF or not.
std::string Utf16(const std::string& utf8, bool bigEndian, bool mark, bool crlf) {
  std::string text = utf8.rfind("\xEF\xBB\xBF", 0) == 0 ? utf8.substr(3) : utf8;
  if (crlf) {
    std::string withCr;
    for (char c : text) {
      if (c == '\n') withCr += '\r';
      withCr += c;
    }
    text = withCr;
  }
  const std::u16string wide = WideString(text.c_str()).GetString();
  std::string out;
  if (mark) out += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : wide) {
    const char hi = char(c >> 8), lo = char(c & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

TEST(LocalizationSheetTest, ExportMatchesTheFixturesByteForByte) {
  // Every language in hexadecimal, English first; quoting and escapes; an absent English
  // text as "" and absent other texts as empty cells; the application skin's own table as
  // -App-:-Root-.
  EXPECT_EQ(WriteLocalizationSheet(*MakeStudio()), Golden("studio.ts8"));

  // No English text anywhere: the English column is still there, so the lines have as many
  // cells as the header.
  LStringTable::EntryMap strings;
  strings[WideString(u"GREETING")] = SheetEntry(u"Salut", {{12, u"Bonjour"}});
  const RCPtr<LApplicationDescriptor> french = LApplicationDescriptor::Create(
      WideString(u"Bonjour"), {LAppSkin::Create(AppSkinName(WideString(u"Main"), {}), {},
                                                LStringTable::Create(strings), {})});
  EXPECT_EQ(WriteLocalizationSheet(*french), Golden("no-english.ts8"));
}

TEST(LocalizationSheetTest, PythonsCsvModuleReadsTheExport) {
  TemporaryFolder folder;
  const std::string sheet = folder.Path("studio.ts8");
  PutFileBytes(sheet, WriteLocalizationSheet(*MakeStudio()));
  const std::string script = folder.Path("read.py");
  PutFileBytes(script,
               "import csv, json, sys\n"
               "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
               "    rows = list(csv.reader(f, delimiter='\\t', quotechar='\"', doublequote=True,\n"
               "                           strict=True))\n"
               "json.dump(rows, sys.stdout)\n");
  FILE* pipe = ::popen(("python3 " + script + " " + sheet).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0) << output;
  const nlohmann::json rows = nlohmann::json::parse(output);

  // The cells as the reader gives them: quotes gone, doubled quotes single, the escapes of
  // backslash, line feed and tab still in place.
  const std::vector<std::vector<std::string>> expected = {
      {"APP", "CONTROL", "SKIN", "STRING_ID", "HINT", "LOCALE 0009", "LOCALE 000C", "LOCALE 7C04",
       "LOCALE 0416"},
      {"Studio", "-App-:-Root-", "Main", "TITLE", "Window title", "Studio", "Studio FR", "", ""},
      {"Studio", "-App-:-Root-", "Main", "TOOLTIP",
       "back\\\\slash, line\\nfeed, tab\\tend, \"quote\"", "", "", Utf8(u"\u7E41\u9AD4 \"q\""), ""},
      {"Studio", "-App-:panelMixer", "Main", "LABEL", "", "Mixer", "", "", "Mixador"},
      {"Studio", "ControlPanel.Mixer:sliderGain", "Main", "TOOLTIP", "Gain",
       "C:\\\\new\\\\table\\tx \\\\n", "ligne 1\\nligne \"2\"", "", "\\\\"},
  };
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t r = 0; r < expected.size(); ++r) {
    ASSERT_EQ(rows[r].size(), 9u) << "row " << r;
    for (size_t c = 0; c < expected[r].size(); ++c) {
      EXPECT_EQ(rows[r][c].get<std::string>(), expected[r][c]) << "row " << r << " cell " << c;
    }
  }
}

TEST(LocalizationSheetTest, ImportBringsTheExportBackInEveryEncodingASpreadsheetSaves) {
  const std::string exported = WriteLocalizationSheet(*MakeStudio());
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"UTF-16LE with mark, CR LF", Utf16(exported, false, true, true)},
      {"UTF-16LE without mark, LF", Utf16(exported, false, false, false)},
      {"UTF-16BE with mark, CR LF", Utf16(exported, true, true, true)},
      {"the UTF-8 export itself", exported},
      // What a spreadsheet program saves as UTF-8 text: no byte-order mark, CR LF.
      {"UTF-8 without mark, CR LF",
       [&] {
         std::string text;
         for (char c : exported.substr(3))
           text += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return text;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RCPtr<LApplicationDescriptor> stale = MakeStudio(true);
    const SheetImportResult result = ReadLocalizationSheet(*stale, c.bytes);
    EXPECT_EQ(result.status, SheetImportResult::Status::Imported);
    EXPECT_EQ(result.replaced, 4);
    EXPECT_EQ(result.skipped, 0);
    EXPECT_EQ(WriteLocalizationSheet(*stale), exported);
  }
}

TEST(LocalizationSheetTest, QuotingIsOptionalAndLineBreaksInsideQuotesAreKept) {
  // What a spreadsheet program may write: quotes only where needed (or around every cell),
  // a real line break inside a quoted cell, and escapes it left alone.
  const std::string sheet =
      "\xEF\xBB\xBF\"APP\"\t\"CONTROL\"\tSKIN\tSTRING_ID\tHINT\t\"LOCALE 0009\"\tLOCALE 000C\r\n"
      "Studio\t-App-:-Root-\tMain\tTITLE\t\"two\r\nlines\"\tplain \\t tab\t\"a \"\"b\"\"\"\r\n";
  const RCPtr<LApplicationDescriptor> app = MakeStudio();
  const SheetImportResult result = ReadLocalizationSheet(*app, Utf16(sheet, false, true, false));
  EXPECT_EQ(result.replaced, 1);
  LStringTable::Entry entry;
  ASSERT_TRUE(app->GetSkins()[0]->GetStringTable()->GetEntry(u"TITLE", entry));
  EXPECT_EQ(Utf8(entry.help.GetString()), "two\r\nlines");
  EXPECT_EQ(Utf8(entry.texts[9].GetString()), "plain \t tab");
  EXPECT_EQ(Utf8(entry.texts[12].GetString()), "a \"b\"");
}

TEST(LocalizationSheetTest, AnImportReplacesTheSheetsTextsAndKeepsTheOthers) {
  // The sheet has English and French only; the entry also has Portuguese, which stays. An
  // empty cell stores no text: French stays absent instead of becoming an empty text.
  const std::string sheet =
      "\xEF\xBB\xBF"
      "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\tLOCALE 000C\n"
      "Studio\t-App-:panelMixer\tMain\tLABEL\t\"new hint\"\t\"Mixing desk\"\t\n";
  const RCPtr<LApplicationDescriptor> app = MakeStudio();
  EXPECT_EQ(ReadLocalizationSheet(*app, sheet).replaced, 1);
  LStringTable::Entry entry;
  ASSERT_TRUE(app->GetSkins()[0]->GetDescriptors()[0]->GetStringTable()->GetEntry(u"LABEL", entry));
  EXPECT_EQ(Utf8(entry.help.GetString()), "new hint");
  ASSERT_EQ(entry.texts.size(), 2u);
  EXPECT_EQ(Utf8(entry.texts[9].GetString()), "Mixing desk");
  EXPECT_EQ(Utf8(entry.texts[0x0416].GetString()), "Mixador");
}

TEST(LocalizationSheetTest, AnEntryGivenOnSeveralLinesIsReplacedOnceInTheirOrder) {
  // The later line wins where it has a text; the count says how many entries changed.
  const std::string sheet =
      "\xEF\xBB\xBF"
      "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\tLOCALE 000C\n"
      "Studio\t-App-:-Root-\tMain\tTITLE\t\"first\"\t\"One\"\t\"Un\"\n"
      "Studio\t-App-:-Root-\tMain\tTITLE\t\"second\"\t\"Two\"\t\n";
  const RCPtr<LApplicationDescriptor> app = MakeStudio();
  const SheetImportResult result = ReadLocalizationSheet(*app, sheet);
  EXPECT_EQ(result.replaced, 1);
  EXPECT_EQ(result.skipped, 0);
  LStringTable::Entry entry;
  ASSERT_TRUE(app->GetSkins()[0]->GetStringTable()->GetEntry(u"TITLE", entry));
  EXPECT_EQ(Utf8(entry.help.GetString()), "second");
  EXPECT_EQ(Utf8(entry.texts[9].GetString()), "Two");
  EXPECT_EQ(Utf8(entry.texts[12].GetString()), "Un");
}

TEST(LocalizationSheetTest, ATextHoldingALoneSurrogateLeavesTheSheetReadable) {
  // One damaged text must not make the whole sheet invalid UTF-8: it is written with the
  // replacement character, and every other text still comes back.
  const RCPtr<LApplicationDescriptor> app = MakeStudio();
  LStringTable::Entry entry = SheetEntry(u"hint", {{9, u"broken \xD800 text"}});
  app->GetSkins()[0]->GetStringTable()->SetEntry(u"TITLE", entry);
  const std::string exported = WriteLocalizationSheet(*app);
  const RCPtr<LApplicationDescriptor> stale = MakeStudio(true);
  const SheetImportResult result = ReadLocalizationSheet(*stale, exported);
  EXPECT_EQ(result.status, SheetImportResult::Status::Imported);
  EXPECT_EQ(result.replaced, 4);
  LStringTable::Entry back;
  ASSERT_TRUE(stale->GetSkins()[0]->GetStringTable()->GetEntry(u"TITLE", back));
  EXPECT_EQ(Utf8(back.texts[9].GetString()), "broken \uFFFD text");
}

TEST(LocalizationSheetTest, ACarriageReturnIsWrittenAsAnEscapeAndComesBack) {
  // A spreadsheet program turns a raw CR in a cell into a line feed (Calc does; see
  // LibreOfficeRoundTripTest), so "\r\n" would come back as two line feeds.
  const RCPtr<LApplicationDescriptor> app = MakeStudio();
  app->GetSkins()[0]->GetStringTable()->SetEntry(u"TITLE", SheetEntry(u"x\ry", {{9, u"a\r\nb"}}));
  const std::string exported = WriteLocalizationSheet(*app);
  EXPECT_NE(exported.find("\tTITLE\t\"x\\ry\"\t\"a\\r\\nb\"\t"), std::string::npos) << exported;
  const RCPtr<LApplicationDescriptor> stale = MakeStudio(true);
  EXPECT_EQ(ReadLocalizationSheet(*stale, exported).replaced, 4);
  EXPECT_EQ(WriteLocalizationSheet(*stale), exported);
}

TEST(LocalizationSheetTest, AStringIdOfOneSkinIsNotWrittenIntoAnother) {
  // Two skins of one application; only "Main" has TITLE. A line for TITLE in "Main--Dark"
  // (the skin with its suffix) is skipped, and nothing is added to that skin.
  LStringTable::EntryMap main, dark;
  main[WideString(u"TITLE")] = SheetEntry(u"", {{9, u"Main title"}});
  dark[WideString(u"OTHER")] = SheetEntry(u"", {{9, u"Other"}});
  WideStringArray suffixes;
  suffixes.InsertAt(0, WideString(u"Dark"));
  const RCPtr<LApplicationDescriptor> app = LApplicationDescriptor::Create(
      WideString(u"Studio"),
      {LAppSkin::Create(AppSkinName(WideString(u"Main"), {}), {}, LStringTable::Create(main), {}),
       LAppSkin::Create(AppSkinName(WideString(u"Main"), suffixes), {}, LStringTable::Create(dark),
                        {})});
  const std::string sheet =
      "\xEF\xBB\xBF"
      "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\n"
      "Studio\t-App-:-Root-\tMain--Dark\tTITLE\t\"\"\t\"Dark title\"\n"
      "Studio\t-App-:-Root-\tMain--Dark\tOTHER\t\"\"\t\"Dark other\"\n";
  const SheetImportResult result = ReadLocalizationSheet(*app, sheet);
  EXPECT_EQ(result.replaced, 1);
  EXPECT_EQ(result.skipped, 1);
  LStringTable::Entry entry;
  EXPECT_FALSE(app->GetSkins()[1]->GetStringTable()->GetEntry(u"TITLE", entry));
  ASSERT_TRUE(app->GetSkins()[1]->GetStringTable()->GetEntry(u"OTHER", entry));
  EXPECT_EQ(Utf8(entry.texts[9].GetString()), "Dark other");
  ASSERT_TRUE(app->GetSkins()[0]->GetStringTable()->GetEntry(u"TITLE", entry));
  EXPECT_EQ(Utf8(entry.texts[9].GetString()), "Main title");
}

TEST(LocalizationSheetTest, NamesThatWouldBreakALineAreQuotedAndComeBack) {
  LStringTable::EntryMap strings;
  strings[WideString(u"ID")] = SheetEntry(u"", {{9, u"old"}});
  const RCPtr<LApplicationDescriptor> app = LApplicationDescriptor::Create(
      WideString(u"Tab\tApp"), {LAppSkin::Create(AppSkinName(WideString(u"\"Quoted\\"), {}), {},
                                                 LStringTable::Create(strings), {})});
  std::string sheet = WriteLocalizationSheet(*app);
  EXPECT_NE(sheet.find("\n\"Tab\\tApp\"\t-App-:-Root-\t\"\"\"Quoted\\\\\"\tID\t"),
            std::string::npos)
      << sheet;
  sheet.replace(sheet.find("\"old\""), 5, "\"new\"");
  EXPECT_EQ(ReadLocalizationSheet(*app, sheet).replaced, 1);
  WideString text;
  app->GetSkins()[0]->GetStringTable()->GetString(u"ID", text);
  EXPECT_EQ(Utf8(text.GetString()), "new");
}

TEST(LocalizationSheetTest, ATwentyThousandCharacterTextGoesOutAndComesBackWhole) {
  std::u16string longText;
  for (int i = 0; i < 20000; ++i) longText += u"a\"\\\n\t\u00E9"[i % 6];
  const RCPtr<LApplicationDescriptor> app = MakeStudio();
  LStringTable::Entry entry = SheetEntry(longText.c_str(), {{9, longText.c_str()}});
  app->GetSkins()[0]->GetStringTable()->SetEntry(u"TITLE", entry);
  const std::string exported = WriteLocalizationSheet(*app);

  const RCPtr<LApplicationDescriptor> stale = MakeStudio(true);
  EXPECT_EQ(ReadLocalizationSheet(*stale, Utf16(exported, false, true, true)).replaced, 4);
  LStringTable::Entry back;
  ASSERT_TRUE(stale->GetSkins()[0]->GetStringTable()->GetEntry(u"TITLE", back));
  EXPECT_TRUE(back.help.GetView() == longText);
  EXPECT_TRUE(back.texts[9].GetView() == longText);
  EXPECT_EQ(WriteLocalizationSheet(*stale), exported);
}

TEST(LocalizationSheetTest, MalformedSheetsSayWhatIsWrongAndChangeNothing) {
  const std::string header =
      "\xEF\xBB\xBF"
      "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\tLOCALE 000C\n";
  const std::string good = "Studio\t-App-:-Root-\tMain\tTITLE\t\"h\"\t\"changed\"\t\"x\"\n";
  using Status = SheetImportResult::Status;
  struct Case {
    const char* name;
    std::string bytes;
    Status status;
    int32_t skipped;
  };
  std::string loneSurrogate = Utf16(header + good, false, true, false);
  loneSurrogate[loneSurrogate.size() - 4] = '\x00';
  loneSurrogate[loneSurrogate.size() - 3] = '\xD8';  // U+D800 before the last LF
  const Case cases[] = {
      {"a line one cell short", header + "Studio\t-App-:-Root-\tMain\tTITLE\t\"h\"\t\"changed\"\n",
       Status::Imported, 1},
      {"a line one cell long",
       header + "Studio\t-App-:-Root-\tMain\tTITLE\t\"h\"\t\"c\"\t\t\"x\"\n", Status::Imported, 1},
      {"another application", header + "Other\t-App-:-Root-\tMain\tTITLE\t\"h\"\t\"c\"\t\n",
       Status::Imported, 1},
      {"an unknown owner, skin and string id",
       header + "Studio\t-App-:panelNone\tMain\tTITLE\t\"h\"\t\"c\"\t\n"
                "Studio\t-App-:-Root-\tOther\tTITLE\t\"h\"\t\"c\"\t\n"
                "Studio\t-App-:-Root-\tMain\tNEW_ID\t\"h\"\t\"c\"\t\n"
                "Studio\tnocolon\tMain\tTITLE\t\"h\"\t\"c\"\t\n",
       Status::Imported, 4},
      {"UTF-16BE without a byte-order mark", Utf16(header + good, true, false, false),
       Status::BadHeader, 0},
      {"a lone surrogate", loneSurrogate, Status::BadEncoding, 0},
      {"an odd number of bytes", Utf16(header + good, false, true, false) + "x",
       Status::BadEncoding, 0},
      {"invalid UTF-8", header + good + "\xC0\xAF\n", Status::BadEncoding, 0},
      {"a heading that is no language",
       "\xEF\xBB\xBF"
       "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\tFRENCH\n" +
           good,
       Status::BadHeader, 0},
      {"a language twice",
       "\xEF\xBB\xBF"
       "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\tLOCALE 9\n" +
           good,
       Status::BadHeader, 0},
      {"no language",
       "\xEF\xBB\xBF"
       "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\n" +
           good,
       Status::BadHeader, 0},
      {"an empty file", "", Status::BadHeader, 0},
      // A cut or damaged file: the text after the quote would be one cell, the lines before
      // it are not applied either.
      {"a quote never closed",
       header + good + "Studio\t-App-:-Root-\tMain\tTITLE\t\"h\"\t\"changed\"\t\"Fre",
       Status::Malformed, 0},
      {"a zero character inside the text",
       header + "Studio\t-App-:-Root-\tMain\tTITLE\t\"h\"\tchanged\tFre" + std::string(1, '\0') +
           "nch\n",
       Status::BadEncoding, 0},
      {"more language columns than any sheet has",
       [&] {
         std::string many =
             "\xEF\xBB\xBF"
             "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT";
         for (int language = 1; language <= 1025; ++language) {
           many += "\tLOCALE " + std::to_string(language);
         }
         return many + "\n";
       }(),
       Status::BadHeader, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RCPtr<LApplicationDescriptor> app = MakeStudio();
    const std::string before = WriteLocalizationSheet(*app);
    const SheetImportResult result = ReadLocalizationSheet(*app, c.bytes);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.replaced, 0);
    EXPECT_EQ(result.skipped, c.skipped);
    EXPECT_EQ(WriteLocalizationSheet(*app), before);
    EXPECT_FALSE(DescribeSheetImport(result).IsEmpty());
  }
  // The good line alone is taken, so the cases above failed for their own fault.
  const RCPtr<LApplicationDescriptor> app = MakeStudio();
  EXPECT_EQ(ReadLocalizationSheet(*app, header + good).replaced, 1);

  // Zero characters that only pad the end are no damage.
  EXPECT_EQ(ReadLocalizationSheet(*app, header + good + std::string(4, '\0')).replaced, 1);
  // A heading that is wrong is named, but not at any length.
  const SheetImportResult longHeading =
      ReadLocalizationSheet(*app,
                            "\xEF\xBB\xBF"
                            "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\t" +
                                std::string(100000, 'x'));
  EXPECT_EQ(longHeading.status, Status::BadHeader);
  EXPECT_LT(longHeading.detail.size(), 100u) << longHeading.detail.substr(0, 100);

  // A file over the size limit is not read at all (a sparse file: no memory taken).
  TemporaryFolder folder;
  const std::string huge = folder.Path("huge.txt");
  PutFileBytes(huge, "");
  ASSERT_EQ(::truncate(huge.c_str(), off_t(kMaxSheetBytes + 1)), 0);
  EXPECT_EQ(ImportLocalizationSheet(*app, huge).status, Status::TooLarge);
  EXPECT_EQ(ImportLocalizationSheet(*app, folder.Path("missing.txt")).status, Status::Unreadable);
  // Nor is what is no file: a folder, or a pipe (whose opening waited for a writer).
  EXPECT_EQ(ImportLocalizationSheet(*app, folder.Folder()).status, Status::Unreadable);
  ASSERT_EQ(::mkfifo(folder.Path("pipe.txt").c_str(), 0600), 0);
  EXPECT_EQ(ImportLocalizationSheet(*app, folder.Path("pipe.txt")).status, Status::Unreadable);
}

// ---- The editor's commands ------------------------------------------------------------------

class SheetCommandTest : public ::testing::Test {
 protected:
  TemporaryFolder folder;
  test_support::ScopedVariable home{"HOME", folder.Folder().c_str()};
  test_support::ScopedVariable config{"XDG_CONFIG_HOME", nullptr};
  EditorHarness harness;
};

TEST_F(SheetCommandTest, ExportAsksWhereAndWritesTheSheet) {
  const RCPtr<LApplicationDescriptor> app = MakeStudio();
  // Cancelled: nothing written.
  EXPECT_EQ(ExportStringTables(*app), S_FALSE);
  ASSERT_EQ(harness.dialogs.fileDialogs.size(), 1u);
  const ui::FileDialogRequest& request = harness.dialogs.fileDialogs[0];
  EXPECT_TRUE(request.save);
  EXPECT_EQ(request.title, "Save Localization Spreadsheet");
  EXPECT_EQ(request.fileName, "Untitled");
  EXPECT_EQ(request.folder, folder.Folder());  // the documents folder: the home folder here
  EXPECT_EQ(request.patterns, (std::vector<std::string>{"*.ts8", "*"}));

  // The name typed without extension gets ".ts8".
  harness.AnswerFileDialog(folder.Path("strings"));
  EXPECT_EQ(ExportStringTables(*app), S_OK);
  EXPECT_EQ(FileBytes(folder.Path("strings.ts8")), Golden("studio.ts8"));
  EXPECT_TRUE(harness.boxes.empty());

  // A write that fails says so and leaves no file behind.
  harness.AnswerFileDialog(folder.Path("missing/strings.ts8"));
  EXPECT_EQ(ExportStringTables(*app), E_FAIL);
  ASSERT_EQ(harness.boxes.size(), 1u);
  EXPECT_EQ(harness.boxes[0].caption, "Save Localization Spreadsheet");
  EXPECT_EQ(harness.boxes[0].flags, kMessageBoxOk | kMessageBoxIconError);
  EXPECT_NE(harness.boxes[0].text.find("missing/strings.ts8"), std::string::npos);
}

TEST_F(SheetCommandTest, ExportReplacesAnOldSheetOnlyWhenTheNewOneIsComplete) {
  const std::string path = folder.Path("sheet.ts8");
  PutFileBytes(path, "old sheet");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  std::string error;
  EXPECT_EQ(ExportLocalizationSheet(*MakeStudio(), path, error), S_OK);
  EXPECT_EQ(FileBytes(path), Golden("studio.ts8"));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // A folder where the sheet should go is not replaced.
  EXPECT_EQ(ExportLocalizationSheet(*MakeStudio(), folder.Folder(), error), E_FAIL);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Folder()), {}), 1);
}

TEST_F(SheetCommandTest, ExportTakesAnyNameWritesThroughALinkAndIntoAFileItMayOnlyWrite) {
  std::string error;
  // A name as long as the file system allows (the temporary file's name must fit too).
  const std::string longName = folder.Path(std::string(251, 'n') + ".ts8");
  EXPECT_EQ(ExportLocalizationSheet(*MakeStudio(), longName, error), S_OK) << error;
  EXPECT_EQ(FileBytes(longName), Golden("studio.ts8"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Folder()), {}), 1);

  // A link to the sheet stays a link; the file it names gets the sheet and keeps its mode.
  ASSERT_EQ(::mkdir(folder.Path("shared").c_str(), 0755), 0);
  const std::string target = folder.Path("shared/target.ts8");
  PutFileBytes(target, "old sheet");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(::symlink("shared/target.ts8", folder.Path("link.ts8").c_str()), 0);
  EXPECT_EQ(ExportLocalizationSheet(*MakeStudio(), folder.Path("link.ts8"), error), S_OK) << error;
  struct stat info {};
  ASSERT_EQ(::lstat(folder.Path("link.ts8").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(FileBytes(target), Golden("studio.ts8"));
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path("shared")), {}), 1);

  // A sheet the user may write in a folder where they may not create files: written in
  // place, as a plain open and write would. As root, the export runs as "nobody" in a child.
  ASSERT_EQ(::chmod(folder.Folder().c_str(), 0755), 0);
  const std::string locked = folder.Path("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
  const std::string sheet = locked + "/sheet.ts8";
  PutFileBytes(sheet, std::string(2000, 'x'));  // longer than the sheet: cut to its length
  ASSERT_EQ(::chmod(sheet.c_str(), 0666), 0);
  const auto exportLocked = [&] {
    std::string lockedError;
    return ExportLocalizationSheet(*MakeStudio(), sheet, lockedError) == S_OK;
  };
  if (::geteuid() == 0) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
      ::_exit(dropped && exportLocked() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  } else {
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    EXPECT_TRUE(exportLocked());
    ::chmod(locked.c_str(), 0755);
  }
  EXPECT_EQ(FileBytes(sheet), Golden("studio.ts8"));
}

TEST_F(SheetCommandTest, ImportHandsTheChangedWorkingCopyToTheFactoryAndReportsIt) {
  LControlFactory& factory = *harness.app.GetControlFactory();
  const RCPtr<LApplicationDescriptor> original = MakeStudio(true);
  factory.SetApplicationDescriptor(original);
  const RCPtr<LApplicationDescriptor> working = MakeStudio(true);  // the editor's copy

  // Cancelled: nothing.
  EXPECT_EQ(ImportStringTables(working), 0);
  ASSERT_EQ(harness.dialogs.fileDialogs.size(), 1u);
  EXPECT_FALSE(harness.dialogs.fileDialogs[0].save);
  EXPECT_EQ(harness.dialogs.fileDialogs[0].title, "Load Localization Spreadsheet");
  EXPECT_EQ(harness.dialogs.fileDialogs[0].patterns, (std::vector<std::string>{"*.txt", "*"}));
  EXPECT_TRUE(harness.boxes.empty());

  // A sheet that is no sheet: said so, the factory keeps its descriptor.
  PutFileBytes(folder.Path("bad.txt"), std::string("\xFF\xFE"
                                                   "a\0b\0",
                                                   6));
  harness.AnswerFileDialog(folder.Path("bad.txt"));
  EXPECT_EQ(ImportStringTables(working), 0);
  ASSERT_EQ(harness.boxes.size(), 1u);
  EXPECT_EQ(harness.boxes[0].flags, kMessageBoxOk | kMessageBoxIconError);
  EXPECT_EQ(harness.boxes[0].text.rfind("The file is not a localization spreadsheet", 0), 0u);
  EXPECT_EQ(factory.GetApplicationDescriptor().Get(), original.Get());

  // The translated sheet, chosen by its name without extension: four entries, and the
  // working copy becomes the factory's, so writing the skin files saves them.
  PutFileBytes(folder.Path("translated.txt"),
               Utf16(WriteLocalizationSheet(*MakeStudio()), false, true, true));
  harness.AnswerFileDialog(folder.Path("translated"));
  EXPECT_EQ(ImportStringTables(working), 4);
  ASSERT_EQ(harness.boxes.size(), 2u);
  EXPECT_EQ(harness.boxes[1].text, "Imported 4 string table entries (0 lines skipped).");
  EXPECT_EQ(harness.boxes[1].caption, "Load Localization Spreadsheet");
  EXPECT_EQ(harness.boxes[1].flags, kMessageBoxOk);
  EXPECT_EQ(factory.GetApplicationDescriptor().Get(), working.Get());
  EXPECT_EQ(WriteLocalizationSheet(*factory.GetApplicationDescriptor()), Golden("studio.ts8"));
}

}  // namespace
}  // namespace ZQ::test
