// The class list and the registration header: golden files for a list rewritten over an old
// one (its order kept, new names sorted after it, framework names skipped, unused names
// dropped, the first of a doubled name winning, an empty class taking the defaults), the
// header unchanged on a second run, the texts of empty lists, the defaults' table, values that
// need escaping, a broken list, and no developer skin folder.
#include <gtest/gtest.h>

#include <vector>

#include "tests/zq/editor/GeneratorFixture.h"
#include "zq/editor/ClassList.h"
#include "zq/skin/ControlDescriptor.h"

namespace ZQ::test {
namespace {

using namespace SkinUtils;

// The previous list, written compactly (the reader takes any JSON of that meaning).
constexpr char kOldList[] = R"({"version": 1, "extra": true, "classes": [
  {"Name": "ControlPanel.Panel.BufferSize", "C++ Class": "LBufferSizePanel", "C++ Base Class": "LPanel"},
  {"Name": "ControlPanel.Gone", "C++ Class": "LGone", "C++ Base Class": "LControl"},
  {"Name": "ControlPanel.View.Device", "C++ Class": "LDeviceView", "C++ Base Class": "LScrollView"},
  {"Name": "ControlPanel.View.Device", "C++ Class": "LOther", "C++ Base Class": "LControl"},
  {"Name": "ControlPanel.Knob", "C++ Class": "", "C++ Base Class": "LSomething"}]})";

class ClassListTest : public SkinFolderTest {
 protected:
  void Use(const char16_t* className) {
    live.push_back(LControlDescriptor::Create(WideString(className), WideString(u"c"),
                                              WideString(), WideString(u"S")));
  }
  std::string ListPath() { return Path("AppSkins/Application.classes"); }
  std::string HeaderPath() { return Path("GeneratedCode/ControlClassRegistrations.h"); }

  std::vector<RCPtr<LControlDescriptor>> live;
};

TEST_F(ClassListTest, TheListKeepsItsOrderAndTheHeaderIsWrittenOnlyWhenItChanges) {
  for (const char16_t* cls : {u"ControlPanel.MainControl", u"Framework.Button", u"ControlPanel.Knob",
                              u"ControlPanel.View.Device", u"ControlPanel.DialogPanel",
                              u"ControlPanel.Panel.BufferSize", u"Framework.Panel"}) {
    Use(cls);
  }
  WriteBytes(ListPath(), kOldList);
  EXPECT_EQ(WriteControlClassList(), 0);
  EXPECT_EQ(ReadBytes(ListPath()), Golden("Application.classes"));

  EXPECT_EQ(WriteControlClassRegistrations(), 0);
  EXPECT_EQ(ReadBytes(HeaderPath()), Golden("ControlClassRegistrations.h"));
  const auto written = Identity(HeaderPath());
  EXPECT_EQ(WriteControlClassRegistrations(), 1);
  EXPECT_EQ(Identity(HeaderPath()), written);

  // A second rewrite of the list is a fixed point.
  EXPECT_EQ(WriteControlClassList(), 0);
  EXPECT_EQ(ReadBytes(ListPath()), Golden("Application.classes"));
}

TEST_F(ClassListTest, EmptyListsHaveFixedTexts) {
  Use(u"Framework.Button");
  EXPECT_EQ(WriteControlClassList(), 0);  // no previous file
  EXPECT_EQ(ReadBytes(ListPath()), "{\n \"version\": 1,\n \"classes\":\n [\n\n ]\n}");
  EXPECT_EQ(WriteControlClassRegistrations(), 0);
  EXPECT_EQ(ReadBytes(HeaderPath()),
            "static void RegisterControlClasses(const ControlFactoryRCPtr & "
            "controlFactoryRCPtr)\n{\n}\n");
}

TEST_F(ClassListTest, DefaultClassesComeFromTheName) {
  const struct {
    const char16_t* name;
    const char* cls;
    const char* base;
  } cases[] = {
      {u"ControlPanel.MainControl", "LControlPanel_MainControl", "LPanel"},
      {u"My.DialogPanel", "LMy_DialogPanel", "LDialog"},  // Dialog before Panel
      {u"A.ViewTabControl", "LA_ViewTabControl", "LScrollView"},
      {u"A.TabControl", "LA_TabControl", "LTabControl"},
      {u"A.dialog", "LA_dialog", "LControl"},  // case-sensitive
      {u"Knob\u00e9", "LKnob__", "LControl"},  // each byte of a two-byte character
  };
  for (const auto& c : cases) {
    ControlClassInfo entry;
    FillControlClassInfo(WideString(c.name), ControlClassList(), entry);
    EXPECT_EQ(std::string(entry.className.GetView()), c.cls);
    EXPECT_EQ(std::string(entry.baseName.GetView()), c.base);
  }
  EXPECT_EQ(std::string(MakeIdentifier(NarrowString("")).GetView()), "_");
  EXPECT_EQ(std::string(MakeIdentifier(NarrowString("9lives")).GetView()), "_9lives");
  EXPECT_EQ(std::string(MakeIdentifier(NarrowString("a b-c")).GetView()), "a_b_c");
}

// A quote or backslash in a value is escaped in both files, so the list reads back.
TEST_F(ClassListTest, ValuesThatNeedEscapingSurviveTheRoundTrip) {
  WriteBytes(ListPath(), R"({"classes": [{"Name": "A\"B\\C", "C++ Class": "LAB", "C++ Base Class": "LPanel"}]})");
  Use(u"A\"B\\C");
  EXPECT_EQ(WriteControlClassList(), 0);
  ControlClassList list;
  ASSERT_EQ(ReadControlClassList(list), 0);
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(std::string(list.GetAt(0).name.GetView()), "A\"B\\C");
  EXPECT_EQ(std::string(list.GetAt(0).className.GetView()), "LAB");
  EXPECT_EQ(WriteControlClassRegistrations(), 0);
  EXPECT_NE(ReadBytes(HeaderPath()).find("_T(\"A\\\"B\\\\C\")"), std::string::npos);
}

TEST_F(ClassListTest, ABrokenListThrowsAndIsLeftAsItWas) {
  Use(u"ControlPanel.MainControl");
  for (const char* text : {"{\"classes\": [", R"({"classes": [{"Name": "X"}]})",
                           R"({"classes": [{"Name": 1, "C++ Class": "L", "C++ Base Class": "L"}]})"}) {
    WriteBytes(ListPath(), text);
    EXPECT_ANY_THROW(WriteControlClassList()) << text;
    EXPECT_EQ(ReadBytes(ListPath()), text);
    EXPECT_ANY_THROW(WriteControlClassRegistrations());
  }
  ControlClassList list;
  WriteBytes(ListPath(), R"({"other": []})");
  EXPECT_EQ(ReadControlClassList(list), 0);
  EXPECT_EQ(list.GetCount(), 0u);
}

// A generated file made read-only (as a checked-in file is until it is opened for edit) is
// left as it is and the tool fails, as an open for writing would; a writable one keeps its
// permissions when it is replaced.
TEST_F(ClassListTest, AReadOnlyFileIsNotReplaced) {
  Use(u"ControlPanel.MainControl");
  WriteBytes(ListPath(), "{}");
  WriteBytes(HeaderPath(), "old");
  std::filesystem::permissions(ListPath(), std::filesystem::perms::owner_read |
                                               std::filesystem::perms::group_read);
  std::filesystem::permissions(HeaderPath(), std::filesystem::perms::owner_read);
  EXPECT_LT(WriteControlClassList(), 0);
  EXPECT_EQ(ReadBytes(ListPath()), "{}");
  EXPECT_LT(WriteControlClassRegistrations(), 0);
  EXPECT_EQ(ReadBytes(HeaderPath()), "old");

  const auto mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                    std::filesystem::perms::group_read;
  std::filesystem::permissions(HeaderPath(), mode);
  EXPECT_EQ(WriteControlClassRegistrations(), 0);
  EXPECT_EQ(std::filesystem::status(HeaderPath()).permissions(), mode);
}

TEST_F(ClassListTest, WithoutASkinFolderNothingIsWritten) {
  Use(u"ControlPanel.MainControl");
  SetSkinFolder(WideString());
  ControlClassList list;
  EXPECT_LT(ReadControlClassList(list), 0);
  EXPECT_LT(WriteControlClassList(), 0);
  EXPECT_LT(WriteControlClassRegistrations(), 0);
  EXPECT_FALSE(std::filesystem::exists(root + "/AppSkins"));
  SetSkinFolder(WideString(root.c_str()));
  EXPECT_LT(WriteControlClassRegistrations(), 0);  // no list yet: nothing to register
  EXPECT_FALSE(std::filesystem::exists(HeaderPath()));
}

}  // namespace
}  // namespace ZQ::test
