/*
 * Checks how font folders are scanned into a table of families with four style files apiece, and
 * the look-ups made on that table: file identifiers, paths, collection face positions and
 * installed names. The fixture's tests write small fonts built in memory to a scratch folder,
 * point LFontFileInfo at it, scan, and compare what comes back with the file names written. Folder
 * list and table are static, so they outlive a test unless TearDown empties them. A scan has to
 * come before identifiers are asked for, since an identifier is four times the family's position
 * in the table plus the style slot. The last test uses the machine's own folders instead.
 */
#include "zq/render/FontScan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/zq/render/SfntBuilder.h"
#include "zq/render/Font.h"

namespace ZQ {
namespace {

using test::Bytes;
using test::Mac;
using test::Win;
using ::testing::EndsWith;
using ::testing::HasSubstr;

std::string Narrow(const WideString& text) {
  return NarrowString(text).GetString();
}

// Records 1, 2 and 4 are the OpenType name identifiers of family, subfamily and full name. An
// empty fullName leaves record 4 out instead of writing an empty one.
Bytes FaceOf(const std::u16string& family, const std::u16string& subfamily,
             const std::u16string& fullName = u"") {
  std::vector<test::NameRecord> records = {Win(1, family), Win(2, subfamily)};
  if (!fullName.empty()) records.push_back(Win(4, fullName));
  return test::Face(records);
}

// The font-file list as "family: regular | bold | italic | bold italic" lines of file names
// relative to the scratch folder (face positions after '#').
std::vector<std::string> Listing(const test::ScratchFonts& scratch) {
  std::vector<std::string> lines;
  const LFontFileInfo::FileList& files = LFontFileInfo::GetFontFileList();
  for (uint32_t i = 0; i < files.GetCount(); ++i) {
    const LFontFileInfo& entry = *files.GetAt(i);
    // The stored index has to match the position in the list, because identifiers count on it: the
    // entry at 3 owns 12 to 15.
    EXPECT_EQ(entry.GetIndex(), int32_t(i));
    std::string line = Narrow(entry.GetFamily()) + ":";
    for (int32_t slot = 0; slot < 4; ++slot) {
      std::string path = Narrow(entry.GetPath(slot));
      // rfind from position 0 is a "starts with" test; the extra 1 drops the slash after the root.
      // An empty slot has an empty path and stays empty.
      if (path.rfind(scratch.Root(), 0) == 0) path = path.substr(scratch.Root().size() + 1);
      line += (slot == 0 ? " " : " | ") + path;
      // Face 0 gets no suffix, so a plain .ttf and the first face of a collection print alike.
      if (entry.GetFace(slot) != 0) line += "#" + std::to_string(entry.GetFace(slot));
    }
    lines.push_back(line);
  }
  return lines;
}

// Gives a test its own scratch folder and leaves LFontFileInfo's static state empty for the next
// one.
class FontScanTest : public ::testing::Test {
 protected:
  void SetUp() override { LFontFileInfo::SetFontFolders({WideString(m_scratch.Root().c_str())}); }
  void TearDown() override {
    LFontFileInfo::ClearFontFiles();
    // An empty list brings back the machine's own folders, as the real-folder test below relies
    // on.
    LFontFileInfo::SetFontFolders({});
  }

  test::ScratchFonts m_scratch;
};

// Families are listed in the order they are first met, so Gamma, found only in the collection,
// comes last. Book and Roman count as regular and Oblique as italic; letter case matters neither
// in the subfamily (BOLD) nor in the extension (.TTF).
TEST_F(FontScanTest, ScanMapsFamiliesAndStylesToFiles) {
  m_scratch.Write("b/alpha-bold.ttf", test::Face({Mac(1, u"Alpha"), Mac(2, u"Bold")}));
  m_scratch.Write("a/alpha.ttf", FaceOf(u"Alpha", u"Regular"));
  m_scratch.Write("a/nested/deeper/alpha-italic.TTF", FaceOf(u"Alpha", u"Italic"));
  m_scratch.Write("c/beta-oblique.ttf", FaceOf(u"Beta", u"Oblique"));
  m_scratch.Write("c/beta-bold-oblique.ttf", FaceOf(u"Beta", u"Bold Oblique"));
  m_scratch.Write("c/beta-book.ttf", FaceOf(u"Beta", u"Book"));
  // A later file of the same family and slot replaces the earlier one; the collection comes
  // after every .ttf file although its name sorts first.
  m_scratch.Write("c/beta-roman.ttf", FaceOf(u"Beta", u"Roman"));
  m_scratch.Write("0-family.ttc", test::Collection({{Win(1, u"Gamma"), Win(2, u"Regular")},
                                                    {Win(1, u"Alpha"), Win(2, u"Bold Italic")},
                                                    {Win(1, u"Gamma"), Win(2, u"BOLD")}}));
  // Damaged and foreign files are passed over, and the files after them still count.
  Bytes truncated = FaceOf(u"Cut", u"Regular");
  // Only the tail is missing, so the file still begins like a font. The scan has to notice the
  // short end, and no family Cut may appear.
  truncated.resize(truncated.size() - 4);
  m_scratch.Write("c/cut.ttf", truncated);
  m_scratch.Write("c/garbage.ttf", Bytes(300, 0xa5));
  m_scratch.Write("c/empty.ttf", {});
  // A well-formed face under an extension the scan does not collect: the family Other must stay
  // out of the list.
  m_scratch.Write("c/other.otf", FaceOf(u"Other", u"Regular"));
  // Sorts after the damaged files by name, so its entry shows that the scan went on past them.
  m_scratch.Write("c/zeta.ttf", FaceOf(u"Zeta", u"Regular"));
  // A folder named like a font cannot be read as a file by any user, root included, which taking
  // away permission bits would not ensure.
  ASSERT_EQ(mkdir(m_scratch.Path("c/unreadable.ttf").c_str(), 0700), 0);

  ASSERT_EQ(LFontFileInfo::ScanFontFolder(), S_OK);
  EXPECT_EQ(Listing(m_scratch),
            (std::vector<std::string>{
                "Alpha: a/alpha.ttf | b/alpha-bold.ttf | a/nested/deeper/alpha-italic.TTF | "
                "0-family.ttc#1",
                "Beta: c/beta-roman.ttf |  | c/beta-oblique.ttf | c/beta-bold-oblique.ttf",
                "Zeta: c/zeta.ttf |  |  | ",
                "Gamma: 0-family.ttc | 0-family.ttc#2 |  | ",
            }));

  // A new scan starts over.
  std::filesystem::remove(m_scratch.Path("c/zeta.ttf"));
  ASSERT_EQ(LFontFileInfo::ScanFontFolder(), S_OK);
  // Alpha, Beta and Gamma. Had the second scan added to the old table, Zeta would still be there
  // as a fourth.
  EXPECT_EQ(LFontFileInfo::GetFontFileList().GetCount(), 3u);
}

TEST_F(FontScanTest, ScanWithoutAnyFolderFails) {
  m_scratch.Write("alpha.ttf", FaceOf(u"Alpha", u"Regular"));
  // Fills the table first, so the count of 0 below shows that old entries do not survive the
  // failed scan.
  ASSERT_EQ(LFontFileInfo::ScanFontFolder(), S_OK);
  LFontFileInfo::SetFontFolders({WideString(m_scratch.Path("missing").c_str())});
  EXPECT_EQ(LFontFileInfo::ScanFontFolder(), E_FAIL);
  EXPECT_EQ(LFontFileInfo::GetFontFileList().GetCount(), 0u);
}

TEST_F(FontScanTest, FileIDsSubstituteMissingStylesAndRememberThem) {
  // The digits fix the scan order and with it the table: Full is entry 0, OnlyBold 1, OnlyItalic 2
  // and RegBI 3.
  m_scratch.Write("1-regular.ttf", FaceOf(u"Full", u"Regular"));
  m_scratch.Write("2-bold.ttf", FaceOf(u"Full", u"Bold"));
  m_scratch.Write("3-italic.ttf", FaceOf(u"Full", u"Italic"));
  m_scratch.Write("4-bolditalic.ttf", FaceOf(u"Full", u"Bold Italic"));
  m_scratch.Write("5-onlybold.ttf", FaceOf(u"OnlyBold", u"Bold"));
  m_scratch.Write("6-onlyitalic.ttf", FaceOf(u"OnlyItalic", u"Italic"));
  m_scratch.Write("7-regularandbi.ttf", FaceOf(u"RegBI", u"Regular"));
  m_scratch.Write("8-regularandbi.ttf", FaceOf(u"RegBI", u"Bold Italic"));
  ASSERT_EQ(LFontFileInfo::ScanFontFolder(), S_OK);

  struct Case {
    const char16_t* family;
    int32_t style;
    // Entry times 4 plus the style asked for, not the style of the file that serves. Regular of
    // OnlyBold is 1 * 4 + 0 = 4, although slot 1 holds the file.
    int32_t id;
    const char* file;
  };
  const Case cases[] = {
      {u"Full", 0, 0, "1-regular.ttf"},
      {u"Full", 3, 3, "4-bolditalic.ttf"},
      {u"OnlyBold", 0, 4, "5-onlybold.ttf"},
      {u"OnlyBold", 2, 6, "5-onlybold.ttf"},
      {u"OnlyItalic", 1, 9, "6-onlyitalic.ttf"},  // bold: bold italic, regular, then italic
      {u"RegBI", 1, 13, "8-regularandbi.ttf"},    // bold: bold italic before regular
      {u"RegBI", 2, 14, "8-regularandbi.ttf"},    // italic: bold italic before regular
      // Underline and strikeout choose no file: masked, the identifier stays the family's.
      {u"Full", 4, 0, "1-regular.ttf"},
      {u"Full", 1 | 8, 1, "2-bold.ttf"},
      {u"OnlyBold", 2 | 4, 6, "5-onlybold.ttf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.family) + " style " + std::to_string(c.style));
    const RCPtr<LFont> font = LFont::FindOrCreate(c.family, 9.0f, c.style);
    const int32_t id = LFontFileInfo::GetFileID(*font);
    EXPECT_EQ(id, c.id);
    EXPECT_THAT(Narrow(LFontFileInfo::GetFilePath(id)), EndsWith(std::string("/") + c.file));
  }
  // The substitution is written into the entry.
  EXPECT_THAT(Narrow(LFontFileInfo::GetFontFileList().GetAt(1)->GetPath(LFontFileInfo::kRegular)),
              EndsWith("5-onlybold.ttf"));

  // The four families own 0 to 15. These lie outside: two negative ones, two past the end and the
  // largest int32_t. They must give an empty path and face 0, not an error.
  for (const int32_t id : {-1, -4, 4 * 5, 4 * 5 + 3, 0x7fffffff}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(LFontFileInfo::GetFilePath(id).IsEmpty());
    EXPECT_EQ(LFontFileInfo::GetFaceIndex(id), 0);
  }
}

TEST_F(FontScanTest, SubstitutionTakesTheSecondChoiceBeforeTheThird) {
  // Families with two of the four files, one family for each question (a substitution is
  // remembered, so a family asked twice would answer from its first substitution): where
  // the table's second and third choices are both there, the second must win.
  struct Case {
    const char16_t* family;
    const char16_t* has[2];
    int32_t style;
    const char16_t* chosen;
  };
  // Bold italic, the first choice for bold and for italic, is absent from each family, so the
  // search has to go on. In the second row bold is asked for, bold italic is missing, and regular
  // must win over italic.
  const Case cases[] = {
      {u"RegularFromBold", {u"Bold", u"Italic"}, 0, u"Bold"},
      {u"BoldFromRegular", {u"Regular", u"Italic"}, 1, u"Regular"},
      {u"ItalicFromRegular", {u"Regular", u"Bold"}, 2, u"Regular"},
      {u"BoldItalicFromBold", {u"Bold", u"Italic"}, 3, u"Bold"},
  };
  for (const Case& c : cases) {
    for (const char16_t* subfamily : c.has) {
      // The file name carries family and subfamily, so the path alone tells which file was chosen.
      m_scratch.Write(Narrow(c.family) + "-" + Narrow(subfamily) + ".ttf",
                      FaceOf(c.family, subfamily));
    }
  }
  ASSERT_EQ(LFontFileInfo::ScanFontFolder(), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.family));
    // The font is a temporary that lives until the end of this statement, long enough for the
    // reference passed to GetFileID.
    const int32_t id = LFontFileInfo::GetFileID(*LFont::FindOrCreate(c.family, 9.0f, c.style));
    EXPECT_THAT(Narrow(LFontFileInfo::GetFilePath(id)),
                EndsWith("/" + Narrow(c.family) + "-" + Narrow(c.chosen) + ".ttf"));
  }
}

TEST_F(FontScanTest, CollectionFacesKeepTheirPosition) {
  m_scratch.Write("family.ttc", test::Collection({{Win(1, u"Gamma"), Win(2, u"Regular")},
                                                  {Win(1, u"Delta"), Win(2, u"Regular")},
                                                  {Win(1, u"Gamma"), Win(2, u"Bold")}}));
  ASSERT_EQ(LFontFileInfo::ScanFontFolder(), S_OK);
  struct Case {
    const char16_t* family;
    int32_t style;
    int32_t face;
  };
  // The path is the same for these rows, so only the face position tells them apart. Delta has
  // just a regular face, at position 1; asked for bold italic, the substitution must copy path and
  // position together, or face 0, which is Gamma, would be drawn.
  for (const Case& c : {Case{u"Gamma", 0, 0}, Case{u"Delta", 0, 1}, Case{u"Gamma", 1, 2},
                        Case{u"Delta", 3, 1} /* substituted with its position */}) {
    SCOPED_TRACE(Narrow(c.family) + " style " + std::to_string(c.style));
    const int32_t id = LFontFileInfo::GetFileID(*LFont::FindOrCreate(c.family, 10.0f, c.style));
    EXPECT_THAT(Narrow(LFontFileInfo::GetFilePath(id)), EndsWith("/family.ttc"));
    EXPECT_EQ(LFontFileInfo::GetFaceIndex(id), c.face);
  }
}

TEST_F(FontScanTest, UnknownFamiliesFallBackToTheSystemFontThenToTheFirstFamily) {
  m_scratch.Write("1.ttf", FaceOf(u"Alpha", u"Regular"));
  m_scratch.Write("2.ttf", FaceOf(kSystemFontFamily, u"Book"));
  ASSERT_EQ(LFontFileInfo::ScanFontFolder(), S_OK);
  // The family is matched exactly: another case is another family. (Another size, as fonts
  // are interned ignoring case.)
  EXPECT_EQ(LFontFileInfo::GetFileID(*LFont::FindOrCreate(u"Alpha", 9.0f, 0)), 0);
  // ALPHA matches no entry and falls back to the system font's family, entry 1, giving 1 * 4 + 0 =
  // 4. The next line asks for bold and gets 5, with the Book file filling in.
  EXPECT_EQ(LFontFileInfo::GetFileID(*LFont::FindOrCreate(u"ALPHA", 10.0f, 0)), 4);
  EXPECT_EQ(LFontFileInfo::GetFileID(*LFont::FindOrCreate(u"Segoe UI", 9.0f, 1)), 5);

  // Without the system font's family the first family scanned serves.
  std::filesystem::remove(m_scratch.Path("2.ttf"));
  // Beta does have a bold file, yet the fall-back goes by family and not by style: Alpha, entry 0,
  // serves with identifier 0 * 4 + 1 = 1.
  m_scratch.Write("3.ttf", FaceOf(u"Beta", u"Bold"));
  ASSERT_EQ(LFontFileInfo::ScanFontFolder(), S_OK);
  const RCPtr<LFont> font = LFont::FindOrCreate(u"Segoe UI", 9.0f, 1);
  EXPECT_EQ(LFontFileInfo::GetFileID(*font), 1);
  // Alpha's bold slot was empty after the scan; the GetFileID call above wrote the regular file
  // into it.
  EXPECT_THAT(Narrow(LFontFileInfo::GetFilePath(1)), EndsWith("/1.ttf"));

  // With no family at all there is nothing to fall back on.
  LFontFileInfo::ClearFontFiles();
  // Caught by hand because the message is checked as well as the type.
  try {
    LFontFileInfo::GetFileID(*font);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("Runtime Error : ZQ::LFontFileInfo::GetFileID : "));
  }
}

TEST_F(FontScanTest, InstalledFontNamesAreFullNamesWithThreeRewrites) {
  m_scratch.Write("1.ttf", FaceOf(u"Nunito", u"Regular", u"Nunito Regular"));
  m_scratch.Write("2.ttf", FaceOf(u"Nunito", u"Bold", u"Nunito Bold"));
  m_scratch.Write("3.ttf", FaceOf(u"Montserrat", u"Regular", u"Montserrat Regular"));
  m_scratch.Write("4.ttf", FaceOf(u"Instrument Sans", u"Regular", u"Instrument Sans Regular"));
  // The rewrites match case exactly, so this name stays as it is beside the rewritten "Nunito".
  m_scratch.Write("5.ttf", FaceOf(u"Other", u"Regular", u"nunito regular"));
  m_scratch.Write("6.ttc",
                  test::Collection({{Win(1, u"Nunito"), Win(2, u"Bold"), Win(4, u"Nunito Bold")}}));
  std::vector<std::string> names;
  // No scan was run in this test: the name list fills itself from the folders. "Nunito Bold" comes
  // from two files and is listed once.
  for (const WideString& name : GetInstalledFontNames()) names.push_back(Narrow(name));
  EXPECT_EQ(names, (std::vector<std::string>{"Nunito", "Nunito Bold", "Montserrat",
                                             "Instrument Sans", "nunito regular"}));
  EXPECT_TRUE(IsFontInstalled(u"nunito"));
  EXPECT_TRUE(IsFontInstalled(u"NUNITO BOLD"));
  // The rewritten name replaces the full name, so the long form is no longer found.
  EXPECT_FALSE(IsFontInstalled(u"Montserrat Regular"));
  // Unlike GetFileID, this question has no fall-back to the system font.
  EXPECT_FALSE(IsFontInstalled(u"Segoe UI"));

  // The list is filled once; changing the folders empties it.
  m_scratch.Write("7.ttf", FaceOf(u"Late", u"Regular", u"Late"));
  EXPECT_FALSE(IsFontInstalled(u"Late"));
  // Setting the same folder again is enough to drop the filled list.
  LFontFileInfo::SetFontFolders({WideString(m_scratch.Root().c_str())});
  EXPECT_TRUE(IsFontInstalled(u"Late"));
}

// The machine's own font folders: the system font (installed by the set-up) maps to its four
// files, and every TrueType file there gives a family.
TEST(FontScanRealFoldersTest, SystemFontIsFoundWithItsFourFaces) {
  LFontFileInfo::SetFontFolders({});
  const std::vector<WideString> folders = LFontFileInfo::GetFontFolders();
  ASSERT_GE(folders.size(), 3u);
  EXPECT_EQ(Narrow(folders[0]), "/usr/share/fonts");
  EXPECT_THAT(Narrow(folders.back()), EndsWith("/fonts"));

  ASSERT_EQ(LFontFileInfo::ScanFontFolder(), S_OK);
  const std::vector<WideString> files = LFontFileInfo::ListFontFiles(folders);
  // Lower bounds, since the fonts installed differ between machines.
  EXPECT_GE(files.size(), 4u);
  EXPECT_GE(LFontFileInfo::GetFontFileList().GetCount(), 3u);

  const RCPtr<LFont> font = LFont::FindOrCreate(u"Segoe UI", 9.0f, 0);
  const int32_t id = LFontFileInfo::GetFileID(*font);
  // Shifting by 2 undoes the times four and leaves the entry; the low two bits would be the slot.
  const LFontFileInfo& entry = *LFontFileInfo::GetFontFileList().GetAt(uint32_t(id >> 2));
  EXPECT_EQ(Narrow(entry.GetFamily()), "DejaVu Sans");
  EXPECT_THAT(Narrow(entry.GetPath(0)), EndsWith("/DejaVuSans.ttf"));
  EXPECT_THAT(Narrow(entry.GetPath(1)), EndsWith("/DejaVuSans-Bold.ttf"));
  EXPECT_THAT(Narrow(entry.GetPath(2)), EndsWith("/DejaVuSans-Oblique.ttf"));
  EXPECT_THAT(Narrow(entry.GetPath(3)), EndsWith("/DejaVuSans-BoldOblique.ttf"));

  EXPECT_TRUE(IsFontInstalled(u"DejaVu Sans"));
  EXPECT_TRUE(IsFontInstalled(u"dejavu sans bold"));
  // This test has no fixture, so it empties the static table itself.
  LFontFileInfo::ClearFontFiles();
}

}  // namespace
}  // namespace ZQ
