// The localization spreadsheet through the translator's program: LibreOffice Calc, run
// headless, opens the exported sheet into a spreadsheet document and saves that as Unicode
// text (UTF-16, TAB separated), which the import takes back. Every text
// (languages 9, 12, 0x7C04 and 0x0416; backslashes, line feeds, carriage returns, tabs and
// quotes) must come back as it left.
//
// Calc starts once (one conversion in, one out) and takes seconds; the suite's name tells
// its time apart in the test log. scripts/setup installs Calc (libreoffice-calc-nogui); without it
// the test is skipped and says so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/zq/editor/SheetFixture.h"
#include "zq/editor/LocalizationSheet.h"

namespace ZQ::test {
namespace {

bool HaveCalc() {
  return std::system("command -v soffice >/dev/null 2>&1") == 0;
}

// Runs soffice with a profile of its own in `folder`; false (with its output) on failure.
bool Soffice(const TemporaryFolder& folder, const std::string& arguments, std::string& log) {
  const std::string output = folder.Path("soffice.log");
  const std::string command = "cd " + folder.Folder() +
                              " && soffice -env:UserInstallation=file://" + folder.Path("profile") +
                              " --headless " + arguments + " >" + output + " 2>&1";
  const int status = std::system(command.c_str());
  log = FileBytes(output);
  return status == 0;
}

TEST(LibreOfficeRoundTripTest, ASheetSavedByCalcAsUnicodeTextImportsBackEqual) {
  if (!HaveCalc()) {
    GTEST_SKIP() << "soffice (package libreoffice-calc-nogui) is not installed: scripts/setup "
                    "installs it";
  }
  TemporaryFolder folder;
  const std::string exported = WriteLocalizationSheet(*MakeStudio());
  PutFileBytes(folder.Path("studio.ts8"), exported);
  // Texts with carriage returns (Calc turns a raw CR in a cell into a line feed).
  LStringTable::EntryMap strings;
  strings[WideString(u"LINES")] =
      SheetEntry(u"CR LF\r\nand CR\ralone", {{9, u"one\r\ntwo\r"}, {12, u"\run\r\n"}});
  const RCPtr<LApplicationDescriptor> returns = LApplicationDescriptor::Create(
      WideString(u"Returns"), {LAppSkin::Create(AppSkinName(WideString(u"Main"), {}), {},
                                                LStringTable::Create(strings), {})});
  const std::string returnsSheet = WriteLocalizationSheet(*returns);
  PutFileBytes(folder.Path("returns.ts8"), returnsSheet);

  // As a translator opens it: TAB separated, '"' quoting, UTF-8 (76), from line 1, every
  // column as text (format 2) so that no cell turns into a number or a date; saved as
  // "Unicode text": TAB separated, '"' quoting, UTF-16 (65535).
  std::string log;
  ASSERT_TRUE(Soffice(folder,
                      "--infilter=\"Text - txt - csv (StarCalc):9,34,76,1,"
                      "1/2/2/2/3/2/4/2/5/2/6/2/7/2/8/2/9/2\" "
                      "--convert-to \"txt:Text - txt - csv (StarCalc):9,34,65535,1\" "
                      "--outdir back studio.ts8 returns.ts8",
                      log))
      << log;
  const std::string saved = FileBytes(folder.Path("back/studio.txt"));
  ASSERT_GE(saved.size(), 2u) << log;
  EXPECT_EQ(saved.substr(0, 2), "\xFF\xFE");  // UTF-16LE with its mark

  const RCPtr<LApplicationDescriptor> stale = MakeStudio(true);
  const SheetImportResult result = ReadLocalizationSheet(*stale, saved);
  EXPECT_EQ(result.status, SheetImportResult::Status::Imported) << result.detail;
  EXPECT_EQ(result.replaced, 4);
  EXPECT_EQ(result.skipped, 0);
  EXPECT_EQ(WriteLocalizationSheet(*stale), exported);

  strings[WideString(u"LINES")] = SheetEntry(u"stale", {});
  const RCPtr<LApplicationDescriptor> staleReturns = LApplicationDescriptor::Create(
      WideString(u"Returns"), {LAppSkin::Create(AppSkinName(WideString(u"Main"), {}), {},
                                                LStringTable::Create(strings), {})});
  EXPECT_EQ(
      ReadLocalizationSheet(*staleReturns, FileBytes(folder.Path("back/returns.txt"))).replaced, 1);
  EXPECT_EQ(WriteLocalizationSheet(*staleReturns), returnsSheet);
}

}  // namespace
}  // namespace ZQ::test
