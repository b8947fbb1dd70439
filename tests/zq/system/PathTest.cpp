/*
 * Checks the path helpers in two groups. The first works on text alone: cutting names, replacing
 * reserved characters and converting between wide paths and native UTF-8 ones. The second runs
 * against a real scratch folder, where directories are created, tested and listed. Backslash and
 * slash both count as separators throughout, so many inputs mix them.
 */
#include "zq/system/Path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/zq/system/SystemTestSupport.h"
#include "zq/base/StringArray.h"

namespace ZQ {
namespace {

TEST(PathTest, NameHelpers) {
  struct Case {
    const char* what;
    WideString (*function)(const WideString&);
    const char16_t* path;
    const char16_t* expected;
  };
  // Each row calls one helper through its function pointer. RemoveExtension looks only for the
  // last dot, so "a.b\c" shrinks to "a", and a dot at index 0 does not count. The two splitting
  // helpers return their input unchanged when there is nothing to split off.
  const Case cases[] = {
      {"extension of a four-letter name", RemoveExtension, u"name.txt", u"name"},
      {"a name whose only dot is its first character", RemoveExtension, u".profile", u".profile"},
      {"a name without a dot", RemoveExtension, u"README", u"README"},
      {"the last dot, even in a folder", RemoveExtension, u"a.b\\c", u"a"},
      {"file name after a backslash", GetPathFileName, u"C:\\skins\\dark.xml", u"dark.xml"},
      {"file name after whichever separator is last", GetPathFileName, u"a/b\\c/d.png", u"d.png"},
      {"a path ending in a separator is kept whole", GetPathFileName, u"skins\\", u"skins\\"},
      {"a bare name is its own file name", GetPathFileName, u"plain", u"plain"},
      {"folder before the last backslash", GetPathDirectory, u"skins\\dark\\a.xml", u"skins\\dark"},
      {"folder before a slash", GetPathDirectory, u"/usr/share/fonts", u"/usr/share"},
      {"no separator: the whole path", GetPathDirectory, u"a.xml", u"a.xml"},
      {"every reserved character becomes '_'", MakeValidFileName, u"a:b(c)", u"a_b_c_"},
      {"all fifteen", MakeValidFileName, u"\\/:*?\"<>|&;,^()x", u"_______________x"},
      {"the long form is the path", GetLongPath, u"/no/such/file", u"/no/such/file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.function(c.path), WideString(c.expected));
  }
  EXPECT_TRUE(EndsWithBackslash(u"dir\\"));
  EXPECT_TRUE(EndsWithBackslash(u"dir/"));
  EXPECT_FALSE(EndsWithBackslash(u"dir"));
  EXPECT_FALSE(EndsWithBackslash(u""));
}

TEST(PathTest, NativeFormTurnsBackslashesIntoSlashes) {
  std::string native;
  ASSERT_TRUE(NativePath(u"skins\\Caf\u00e9/a.xml", &native));
  EXPECT_EQ(native, "skins/Caf\xC3\xA9/a.xml");
  WideString back;
  // The way back decodes UTF-8 but leaves slashes alone, so a path written with backslashes does
  // not regain them. Bytes that are not UTF-8, such as a lone 0xFF, make the conversion fail.
  ASSERT_TRUE(FromNativePath(native, &back));
  EXPECT_EQ(back, WideString(u"skins/Caf\u00e9/a.xml"));
  EXPECT_FALSE(FromNativePath("bad\xFF", &back));
}

// GoogleTest builds a new fixture for each test, so files left by one test cannot change the
// counts of another.
class PathFolderTest : public ::testing::Test {
 protected:
  ScratchFolder m_folder;
};

TEST_F(PathFolderTest, DirectoriesAreCreatedLevelByLevelAndTested) {
  m_folder.WriteFile("file", "x");
  // Three levels of which none exists, written with both separators.
  const WideString deep = m_folder.Wide() + u"\\one/two\\three";
  EXPECT_EQ(CreateDirectoryPath(deep), S_OK);
  EXPECT_TRUE(std::filesystem::is_directory(m_folder.Native("one/two/three")));
  // S_FALSE tells "already there" from "created now". A regular file at the path, or in place of a
  // parent, is a failure instead.
  EXPECT_EQ(CreateDirectoryPath(deep), S_FALSE);
  EXPECT_EQ(CreateDirectoryPath(m_folder.Wide("file")), E_FAIL);
  EXPECT_EQ(CreateDirectoryPath(m_folder.Wide("file/below")), E_FAIL);

  EXPECT_TRUE(DirectoryExists(deep));
  EXPECT_TRUE(DirectoryExists(deep + u"\\"));  // one trailing separator
  EXPECT_TRUE(DirectoryExists(u"/"));
  EXPECT_FALSE(DirectoryExists(m_folder.Wide("file")));
  EXPECT_TRUE(FileExists(m_folder.Wide("file")));
  EXPECT_FALSE(FileExists(deep));
  EXPECT_FALSE(FileExists(m_folder.Wide("nothing")));
}

TEST_F(PathFolderTest, AListingHoldsTheMatchingFilesAndSkipsFolders) {
  m_folder.WriteFile("b.xml", "");
  m_folder.WriteFile("a.xml", "");
  m_folder.WriteFile("c.txt", "");
  m_folder.WriteFile("noext", "");
  ASSERT_EQ(CreateDirectoryPath(m_folder.Wide("sub.xml")), S_OK);
  m_folder.WriteFile("sub.xml/inner.xml", "");

  WideStringArray found;
  // The files were written as b then a, so the indexes below also pin the sorted order. The folder
  // sub.xml matches the pattern but is skipped, and inner.xml shows that the listing does not
  // descend.
  ASSERT_EQ(GetDirectoryContents(m_folder.Wide(), u"*.xml", found), 2);
  EXPECT_EQ(found.GetAt(0), m_folder.Wide("a.xml"));
  EXPECT_EQ(found.GetAt(1), m_folder.Wide("b.xml"));
  // "*.*" means every name, with or without a dot.
  EXPECT_EQ(GetDirectoryContents(m_folder.Wide(), u"*.*", found), 4);
  // Names compare as the file system does.
  EXPECT_EQ(GetDirectoryContents(m_folder.Wide(), u"*.XML", found), 0);

  // Three entries are put in first so that the zero count proves a failed listing empties the
  // array. The error code is negative, so it cannot be mistaken for a count.
  found.SetCount(3);
  EXPECT_EQ(GetDirectoryContents(m_folder.Wide("missing"), u"*", found), E_NOTIMPL);
  EXPECT_EQ(found.GetCount(), 0u);
}

}  // namespace
}  // namespace ZQ
