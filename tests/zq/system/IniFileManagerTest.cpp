#include "zq/system/IniFileManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/zq/system/SystemTestSupport.h"
#include "zq/system/Path.h"

namespace ZQ {
namespace {

using ::testing::HasSubstr;

class IniFileManagerTest : public ::testing::Test {
 protected:
  IniFileManagerTest() : m_store(LIniFileManager::Create()) { m_store->Initialize(nullptr); }
  ~IniFileManagerTest() override { m_store->CloseAll(); }

  // Opens a file of the scratch folder with the section "1.0.0".
  int32_t Open(const std::string& name, const WideString& application = u"Panel") {
    int32_t handle = 0;
    EXPECT_EQ(m_store->OpenFile(m_folder.Wide(name), u"1.0.0", application, &handle), 0);
    return handle;
  }
  std::string Saved(const std::string& name) const { return m_folder.ReadFile(name); }

  ScratchFolder m_folder;
  RCPtr<LIniFileManager> m_store;
};

TEST_F(IniFileManagerTest, ANewFileHoldsTheApplicationAndIsWrittenOnlyWhenChanged) {
  const int32_t h = Open("AppSettings.ini");
  ASSERT_NE(h, 0);
  EXPECT_FALSE(m_store->KeyExists(h, u"RendererType"));
  int32_t count = 7;
  EXPECT_EQ(m_store->GetChildCount(h, u"", &count), -1);  // no section yet
  EXPECT_EQ(count, 0);
  EXPECT_EQ(m_store->SaveFile(h), 0);  // nothing changed: nothing written
  EXPECT_FALSE(m_folder.Exists("AppSettings.ini"));

  EXPECT_EQ(m_store->SetInt(h, u"RendererType", 1), 0);
  EXPECT_EQ(m_store->GetChildCount(h, u"", &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(m_store->SaveFile(h), 0);
  EXPECT_THAT(Saved("AppSettings.ini"),
              HasSubstr("<dict>\n"
                        "\t<key>Application</key><string>Panel</string>\n"
                        "\t<key>1_0_0</key><dict>\n"
                        "\t\t<key>RendererType</key><integer>1</integer>\n"
                        "\t</dict>\n"
                        "</dict>\n"));
  // Saved and unchanged since: not written again.
  std::filesystem::remove(m_folder.Native("AppSettings.ini"));
  EXPECT_EQ(m_store->SaveFile(h), 0);
  EXPECT_FALSE(m_folder.Exists("AppSettings.ini"));
}

TEST_F(IniFileManagerTest, OpeningTheSamePathTwiceGivesTheFirstHandle) {
  const int32_t h = Open("UserSettings.ini");
  int32_t again = 0;
  EXPECT_EQ(m_store->OpenFile(m_folder.Wide("UserSettings.ini"), u"other", u"Other", &again), 1);
  EXPECT_EQ(again, h);
  int32_t other = 0;  // letter case makes another file
  EXPECT_EQ(m_store->OpenFile(m_folder.Wide("usersettings.ini"), u"1.0.0", u"Panel", &other), 0);
  EXPECT_NE(other, h);
  // The path's separators follow the path policy.
  EXPECT_EQ(m_store->OpenFile(m_folder.Wide() + u"\\UserSettings.ini", u"", u"", &again), 1);
  EXPECT_EQ(again, h);
}

TEST_F(IniFileManagerTest, GettersAndSettersByKey) {
  const int32_t h = Open("s.ini");
  int32_t number = 0;
  WideString text;
  // Keys match whatever the case of ASCII letters.
  ASSERT_EQ(m_store->SetInt(h, u"RendererType", 1), 0);
  EXPECT_EQ(m_store->GetInt(h, u"renderertype", 5, &number), 0);
  EXPECT_EQ(number, 1);
  // A missing key gives the default; a key of another type gives 0 or the empty text.
  EXPECT_EQ(m_store->GetInt(h, u"Missing", 5, &number), 0);
  EXPECT_EQ(number, 5);
  ASSERT_EQ(m_store->SetString(h, u"Skin", u"D\u00e9faut"), 0);
  EXPECT_EQ(m_store->GetInt(h, u"Skin", 5, &number), 0);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(m_store->GetString(h, u"RendererType", u"default", &text), 0);
  EXPECT_EQ(text, WideString());
  EXPECT_EQ(m_store->GetString(h, u"Skin", u"default", &text), 0);
  EXPECT_EQ(text, WideString(u"D\u00e9faut"));
  EXPECT_EQ(m_store->GetString(h, u"Missing", u"default", &text), 0);
  EXPECT_EQ(text, WideString(u"default"));

  // A key with "." addresses a nested dictionary; setting through a string replaces it.
  ASSERT_EQ(m_store->SetString(h, u"a", u"lost"), 0);
  ASSERT_EQ(m_store->SetInt(h, u"a.b", 3), 0);
  EXPECT_EQ(m_store->GetChildCount(h, u"a", &number), 0);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(m_store->GetChildName(h, u"a", 0, &text), 0);
  EXPECT_EQ(text, WideString(u"b"));
  EXPECT_EQ(m_store->GetChildName(h, u"a", 1, &text), -1);
  EXPECT_EQ(m_store->GetChildCount(h, u"RendererType", &number), 0);
  EXPECT_EQ(number, 0);

  // A real stored by hand reads truncated toward zero.
  m_folder.WriteFile("r.ini",
                     "<dict><key>1_0_0</key><dict><key>Scale</key><real>-2.75</real>"
                     "<key>Huge</key><real>1e20</real><key>On</key><true/></dict></dict>");
  const int32_t r = Open("r.ini");
  EXPECT_EQ(m_store->GetInt(r, u"Scale", 0, &number), 0);
  EXPECT_EQ(number, -2);
  EXPECT_EQ(m_store->GetInt(r, u"Huge", 0, &number), 0);
  EXPECT_EQ(number, INT32_MAX);
  EXPECT_EQ(m_store->GetInt(r, u"On", 0, &number), 0);
  EXPECT_EQ(number, 1);

  // The empty key is the section itself.
  ASSERT_EQ(m_store->SetInt(h, u"", 7), 0);
  EXPECT_EQ(m_store->GetInt(h, u"", 0, &number), 0);
  EXPECT_EQ(number, 7);
  EXPECT_FALSE(m_store->KeyExists(h, u"RendererType"));
}

TEST_F(IniFileManagerTest, ArraysOfStrings) {
  const int32_t h = Open("a.ini");
  int32_t count = 0;
  WideString text;
  // Index 3 of a missing key: four strings, the first three empty.
  ASSERT_EQ(m_store->SetArrayString(h, u"Recent", 3, u"four"), 0);
  EXPECT_EQ(m_store->GetArraySize(h, u"Recent", &count), 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(m_store->GetArrayString(h, u"Recent", 0, &text), 0);
  EXPECT_EQ(text, WideString());
  EXPECT_EQ(m_store->GetArrayString(h, u"Recent", 3, &text), 0);
  EXPECT_EQ(text, WideString(u"four"));
  EXPECT_EQ(m_store->GetArrayString(h, u"Recent", 4, &text), -1);
  EXPECT_EQ(m_store->GetChildName(h, u"Recent", 3, &text), 0);
  EXPECT_EQ(text, WideString());  // array elements have no key

  // Out of range: -1 and nothing changes.
  EXPECT_EQ(m_store->RemoveArrayItem(h, u"Recent", 4), -1);
  EXPECT_EQ(m_store->RemoveArrayItem(h, u"Recent", -1), -1);
  ASSERT_EQ(m_store->SetString(h, u"Kept", u"value"), 0);
  EXPECT_EQ(m_store->SetArrayString(h, u"Kept", -1, u"x"), -1);
  EXPECT_EQ(m_store->SetArraySize(h, u"Kept", -2), -1);
  EXPECT_EQ(m_store->GetString(h, u"Kept", u"", &text), 0);
  EXPECT_EQ(text, WideString(u"value"));  // still the string
  EXPECT_EQ(m_store->GetArraySize(h, u"Kept", &count), -1);

  EXPECT_EQ(m_store->RemoveArrayItem(h, u"Recent", 1), 0);
  EXPECT_EQ(m_store->GetArraySize(h, u"Recent", &count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(m_store->GetArrayString(h, u"Recent", 2, &text), 0);
  EXPECT_EQ(text, WideString(u"four"));
  EXPECT_EQ(m_store->SetArraySize(h, u"Recent", 1), 0);
  EXPECT_EQ(m_store->GetArraySize(h, u"Recent", &count), 0);
  EXPECT_EQ(count, 1);
}

TEST_F(IniFileManagerTest, HandlesAndClosing) {
  const int32_t h = Open("c.ini");
  int32_t number = 9;
  WideString text(u"x");
  EXPECT_EQ(m_store->GetInt(h + 100, u"k", 4, &number), -3);
  EXPECT_EQ(number, 4);
  EXPECT_EQ(m_store->GetString(0, u"k", u"d", &text), -3);
  EXPECT_EQ(text, WideString(u"d"));
  EXPECT_EQ(m_store->SetInt(0, u"k", 1), -3);
  EXPECT_FALSE(m_store->KeyExists(0, u"k"));
  EXPECT_EQ(m_store->SaveFile(0), -3);

  ASSERT_EQ(m_store->SetInt(h, u"k", 1), 0);
  EXPECT_EQ(m_store->CloseFile(h, false), 0);  // closed without saving
  EXPECT_FALSE(m_folder.Exists("c.ini"));
  EXPECT_EQ(m_store->CloseFile(h, true), -3);
  // A handle is never given out again, so a stale one names no file.
  const int32_t next = Open("c.ini");
  EXPECT_NE(next, h);
  EXPECT_EQ(m_store->SetInt(h, u"k", 1), -3);
}

TEST_F(IniFileManagerTest, AFailedSaveOnCloseIsReportedAndLosesOnlyThatFile) {
  ASSERT_EQ(CreateDirectoryPath(m_folder.Wide("gone")), S_OK);
  const int32_t lost = Open("gone/s.ini");
  const int32_t kept = Open("kept.ini");
  ASSERT_EQ(m_store->SetInt(lost, u"k", 1), 0);
  ASSERT_EQ(m_store->SetInt(kept, u"k", 2), 0);
  std::filesystem::remove_all(m_folder.Native("gone"));
  EXPECT_EQ(m_store->SaveFile(lost), -1);  // still changed: a later save may work
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(m_store->CloseFile(lost, true), -1);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("gone/s.ini"));
  EXPECT_EQ(m_store->SetInt(lost, u"k", 1), -3);
  EXPECT_EQ(m_store->CloseAll(), 0);  // writes the other, changed file
  EXPECT_THAT(Saved("kept.ini"), HasSubstr("<key>k</key><integer>2</integer>"));
}

TEST_F(IniFileManagerTest, TheApplicationNameIsEscapedInTheSeed) {
  const int32_t h = Open("n.ini", u"A<B & C</string><key>x</key>");
  ASSERT_NE(h, 0);
  ASSERT_EQ(m_store->SetInt(h, u"k", 1), 0);
  ASSERT_EQ(m_store->SaveFile(h), 0);
  EXPECT_THAT(Saved("n.ini"),
              HasSubstr("<key>Application</key><string>A&lt;B &amp; C&lt;/string&gt;&lt;key&gt;x"
                        "&lt;/key&gt;</string>\n"));
}

TEST_F(IniFileManagerTest, ADamagedFileIsSetAsideBeforeItIsReplaced) {
  m_folder.WriteFile("d.ini", "<dict><key>k</key><integer>1</integer>");  // cut short
  ::testing::internal::CaptureStderr();
  const int32_t h = Open("d.ini");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("d.ini:1: "));
  EXPECT_FALSE(m_store->KeyExists(h, u"k"));
  ASSERT_EQ(m_store->SetInt(h, u"k", 2), 0);
  ASSERT_EQ(m_store->SaveFile(h), 0);
  EXPECT_EQ(Saved("d.ini.damaged"), "<dict><key>k</key><integer>1</integer>");
  EXPECT_THAT(Saved("d.ini"), HasSubstr("<integer>2</integer>"));
  // Only once: the next save replaces the file it wrote itself.
  ASSERT_EQ(m_store->SetInt(h, u"k", 3), 0);
  ASSERT_EQ(m_store->SaveFile(h), 0);
  EXPECT_EQ(Saved("d.ini.damaged"), "<dict><key>k</key><integer>1</integer>");
}

TEST_F(IniFileManagerTest, OnlyARegularFileIsSetAsideAsDamaged) {
  // A folder at the path is no damaged file: the save fails and moves nothing.
  ASSERT_TRUE(std::filesystem::create_directory(m_folder.Native("f.ini")));
  m_folder.WriteFile("f.ini/inside", "kept");
  const int32_t folder = Open("f.ini");
  ASSERT_EQ(m_store->SetInt(folder, u"k", 1), 0);
  EXPECT_EQ(m_store->SaveFile(folder), -1);
  EXPECT_EQ(m_folder.ReadFile("f.ini/inside"), "kept");
  EXPECT_FALSE(m_folder.Exists("f.ini.damaged"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(m_store->CloseFile(folder, true), -1);
  ::testing::internal::GetCapturedStderr();

  // A damaged file found through a link is set aside beside itself, and the link stays.
  m_folder.WriteFile("target.ini", "<dict>");
  std::filesystem::create_symlink("target.ini", m_folder.Native("link.ini"));
  ::testing::internal::CaptureStderr();
  const int32_t linked = Open("link.ini");
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(m_store->SetInt(linked, u"k", 2), 0);
  ASSERT_EQ(m_store->SaveFile(linked), 0);
  EXPECT_EQ(m_folder.ReadFile("target.ini.damaged"), "<dict>");
  EXPECT_TRUE(std::filesystem::is_symlink(m_folder.Native("link.ini")));
  EXPECT_THAT(m_folder.ReadFile("target.ini"), HasSubstr("<integer>2</integer>"));
}

TEST_F(IniFileManagerTest, TextsTheDocumentCannotCarryKeepTheFileReadable) {
  // A control character and an unpaired surrogate have no place in the document's text:
  // each is written as U+FFFD, and the file, with every other setting, reads back.
  const int32_t h = Open("t.ini");
  ASSERT_EQ(m_store->SetInt(h, u"kept", 42), 0);
  const char16_t control[] = {u'a', 0x01, u'b', 0};
  const char16_t surrogate[] = {u'c', 0xD800, u'd', 0};
  ASSERT_EQ(m_store->SetString(h, u"control", control), 0);
  ASSERT_EQ(m_store->SetString(h, u"surrogate", surrogate), 0);
  ASSERT_EQ(m_store->SetString(h, u"tab\tand\nlines", u"1\t2\n3"), 0);
  ASSERT_EQ(m_store->CloseFile(h, true), 0);

  ::testing::internal::CaptureStderr();
  const int32_t again = Open("t.ini");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  int32_t number = 0;
  EXPECT_EQ(m_store->GetInt(again, u"kept", 0, &number), 0);
  EXPECT_EQ(number, 42);
  WideString text;
  EXPECT_EQ(m_store->GetString(again, u"control", u"", &text), 0);
  EXPECT_EQ(text, WideString(u"a\uFFFDb"));
  EXPECT_EQ(m_store->GetString(again, u"surrogate", u"", &text), 0);
  EXPECT_EQ(text, WideString(u"c\uFFFDd"));
  EXPECT_EQ(m_store->GetString(again, u"tab\tand\nlines", u"", &text), 0);
  EXPECT_EQ(text, WideString(u"1\t2\n3"));
}

}  // namespace
}  // namespace ZQ
