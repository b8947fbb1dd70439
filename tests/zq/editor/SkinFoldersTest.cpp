// Skin folders and the skin file lookup: the layout below the folder (and nothing without
// one), skin file names parsed, the qualifier scores (the first requested weighs most, all of
// them win at once, an unrequested one never), names that only begin with the base or differ
// in the extension's case, ties, empty qualifiers removed, and the component file paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/zq/editor/GeneratorFixture.h"
#include "zq/system/Path.h"

namespace ZQ::test {
namespace {

using namespace SkinUtils;

std::string Text(const WideString& text) { return text.ToOther().GetString(); }

WideStringArray Strings(std::initializer_list<const char16_t*> items) {
  WideStringArray out;
  for (const char16_t* item : items) out.InsertAt(out.GetCount(), WideString(item));
  return out;
}

std::vector<std::string> Texts(const WideStringArray& items) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < items.GetCount(); ++i) out.push_back(Text(items.GetAt(i)));
  return out;
}

using SkinFoldersTest = SkinFolderTest;

TEST_F(SkinFoldersTest, TheLayoutLiesBelowTheFolderAndIsEmptyWithoutOne) {
  const struct {
    WideString (*folder)();
    const char* relative;
  } cases[] = {
      {&GetAppSkinsFolder, "AppSkins"},
      {&GetImagesFolder, "Images"},
      {&GetGeneratedCodeFolder, "GeneratedCode"},
      {&GetSharedImagesFolder, "SharedComponents/Images"},
      {&GetLooksFolder, "SharedComponents/Looks"},
      {&GetNonClientListsFolder, "SharedComponents/NonClientLists"},
      {&GetSkinsFolder, "SharedComponents/Skins"},
      {&GetPartsFolder, "SharedComponents/Parts"},
  };
  EXPECT_TRUE(HasSkinFolder());
  for (const auto& c : cases) EXPECT_EQ(Text(c.folder()), Path(c.relative));
  SetSkinFolder(WideString());
  EXPECT_FALSE(HasSkinFolder());
  for (const auto& c : cases) EXPECT_EQ(Text(c.folder()), "") << c.relative;
}

TEST_F(SkinFoldersTest, ComponentFilesAreFoundWhenTheyExist) {
  WriteBytes(Path("SharedComponents/Looks/Button.lkd"), "{}");
  WriteBytes(Path("SharedComponents/Parts/Edge.vpt"), "{}");
  std::filesystem::create_directories(Path("SharedComponents/NonClientLists/Frame.ncl"));
  EXPECT_EQ(Text(GetLookFilePath(WideString(u"Button"))), Path("SharedComponents/Looks/Button.lkd"));
  EXPECT_EQ(Text(GetPartFilePath(WideString(u"Edge"))), Path("SharedComponents/Parts/Edge.vpt"));
  EXPECT_EQ(Text(GetLookFilePath(WideString(u"Edge"))), "");
  EXPECT_EQ(Text(GetNonClientListFilePath(WideString(u"Frame"))), "");  // a directory
}

// Component and control class names come from skin files: one that is a path (separators of
// either kind, "." or "..") finds nothing, so no lookup leaves its folder.
TEST_F(SkinFoldersTest, NamesThatArePathsFindNothing) {
  WriteBytes(Path("Escape.lkd"), "{}");
  WriteBytes(Path("Escape.vpt"), "{}");
  WriteBytes(Path("Escape.ncl"), "{}");
  WriteBytes(Path("SharedComponents/Looks/Inner/Button.lkd"), "{}");
  for (const char16_t* name : {u"../../Escape", u"..\\..\\Escape", u"Inner/Button"}) {
    EXPECT_EQ(Text(GetLookFilePath(WideString(name))), "") << Text(WideString(name));
    EXPECT_EQ(Text(GetPartFilePath(WideString(name))), "") << Text(WideString(name));
    EXPECT_EQ(Text(GetNonClientListFilePath(WideString(name))), "") << Text(WideString(name));
  }
  WriteBytes(Path("Outside/Main.skn"), "");
  WriteBytes(Path("AppSkins/Main.skn"), "");
  WriteBytes(Path("Main.skn"), "");
  for (const char16_t* sub : {u"../Outside", u"..\\Outside", u"..", u".", u"/"}) {
    WideStringArray qualifiers;
    EXPECT_EQ(Text(FindSkinFile(WideString(sub), WideString(u"Main"), qualifiers)), "")
        << Text(WideString(sub));
  }
}

TEST(SkinFileNameTest, NamesSplitIntoBaseAndQualifiers) {
  const struct {
    const char16_t* path;
    ZQRESULT result;
    const char* base;
    std::vector<std::string> qualifiers;
  } cases[] = {
      {u"/x/Main.skn", 0, "Main", {}},
      {u"x\\Main--Dark.skn", 0, "Main", {"Dark"}},
      {u"Main--Dark_Large.skn", 0, "Main", {"Dark", "Large"}},
      {u"Main--Dark_.skn", 0, "Main", {"Dark", ""}},
      {u"Main--_a_b.skn", 0, "Main", {"_a_b"}},  // an underscore at the start stays
      {u"Main--.skn", 0, "Main", {""}},
      {u"Main.SKN", E_INVALIDARG, "", {}},
      {u".skn", E_INVALIDARG, "", {}},
      {u"--Dark.skn", E_INVALIDARG, "", {}},
      {u"Main.txt", E_INVALIDARG, "", {}},
  };
  for (const auto& c : cases) {
    WideString base(u"stale");
    WideStringArray qualifiers = Strings({u"stale"});
    EXPECT_EQ(ParseSkinFileName(WideString(c.path), base, qualifiers), c.result) << Text(WideString(c.path));
    EXPECT_EQ(Text(base), c.base);
    EXPECT_EQ(Texts(qualifiers), c.qualifiers);
  }
}

TEST_F(SkinFoldersTest, TheBestFileCarriesTheWeightiestRequestedQualifiers) {
  const auto touch = [&](std::initializer_list<const char*> names) {
    for (const char* name : names) WriteBytes(Path(std::string("AppSkins/Main/") + name), "");
  };
  const auto find = [&](std::initializer_list<const char16_t*> wanted) {
    WideStringArray qualifiers = Strings(wanted);
    return GetPathFileName(FindSkinFile(WideString(u"Main"), WideString(u"Main"), qualifiers));
  };
  touch({"Main.skn", "MainWindow.skn", "Main.SKN", "Main--Small.skn"});
  EXPECT_EQ(Text(find({u"Dark", u"Large"})), "Main.skn");  // score 0; Small never qualifies
  EXPECT_EQ(Text(find({u"Small"})), "Main--Small.skn");
  touch({"Main--Large.skn"});
  EXPECT_EQ(Text(find({u"Dark", u"Large"})), "Main--Large.skn");  // 1
  touch({"Main--Dark.skn"});
  EXPECT_EQ(Text(find({u"Dark", u"Large"})), "Main--Dark.skn");  // 2 beats 1
  EXPECT_EQ(Text(find({u"large", u"DARK"})), "Main--Large.skn");  // order decides, case does not
  touch({"Main--Large_Dark.skn"});
  EXPECT_EQ(Text(find({u"Dark", u"Large"})), "Main--Large_Dark.skn");  // 3: all of them
  EXPECT_EQ(Text(find({})), "Main.skn");
  EXPECT_EQ(Text(find({u"Dark--"})), "Main.skn");

  // Empty qualifiers leave the caller's array; a base holding "--" finds nothing.
  WideStringArray qualifiers = Strings({u"", u"Dark", u""});
  EXPECT_EQ(Text(GetPathFileName(FindSkinFile(WideString(u"Main"), WideString(u"main"), qualifiers))),
            "Main--Dark.skn");
  EXPECT_EQ(Texts(qualifiers), std::vector<std::string>{"Dark"});
  EXPECT_EQ(Text(FindSkinFile(WideString(u"Main"), WideString(u"Main--Dark"), qualifiers)), "");
  EXPECT_EQ(Text(FindSkinFile(WideString(u"Main"), WideString(), qualifiers)), "");
}

// The first requested qualifier outweighs every later one, however many are requested.
TEST_F(SkinFoldersTest, TheFirstQualifierWeighsMostAlsoPastSixtyFour) {
  WideStringArray qualifiers = Strings({u"Top"});
  for (int i = 1; i < 70; ++i) {
    qualifiers.InsertAt(qualifiers.GetCount(), WideString(("q" + std::to_string(i)).c_str()));
  }
  WriteBytes(Path("AppSkins/Main/Main--Top.skn"), "");
  WriteBytes(Path("AppSkins/Main/Main--q69.skn"), "");
  WriteBytes(Path("AppSkins/Main/Main--q68_q69.skn"), "");
  EXPECT_EQ(Text(GetPathFileName(FindSkinFile(WideString(u"Main"), WideString(u"Main"), qualifiers))),
            "Main--Top.skn");
}

// Equal scores: the first folder wins (AppSkins before the shared skins).
TEST_F(SkinFoldersTest, TheFirstFileOfEqualScoresWins) {
  WriteBytes(Path("SharedComponents/Skins/Sub/Main--Dark.skn"), "");
  WriteBytes(Path("AppSkins/Sub/Main--Large.skn"), "");
  WideStringArray qualifiers = Strings({u"Dark", u"Large"});
  EXPECT_EQ(Text(FindSkinFile(WideString(u"Sub"), WideString(u"Main"), qualifiers)),
            Path("SharedComponents/Skins/Sub/Main--Dark.skn"));
  WriteBytes(Path("AppSkins/Sub/Main--Dark.skn"), "");
  EXPECT_EQ(Text(FindSkinFile(WideString(u"Sub"), WideString(u"Main"), qualifiers)),
            Path("AppSkins/Sub/Main--Dark.skn"));
  SetSkinFolder(WideString());
  EXPECT_EQ(Text(FindSkinFile(WideString(u"Sub"), WideString(u"Main"), qualifiers)), "");
}

}  // namespace
}  // namespace ZQ::test
