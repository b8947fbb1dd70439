// The skeleton sources: golden files for a class list that covers eligibility (a template, a
// qualified name, a base without "L", a framework class), a class no skin uses (included, no
// files), a class listed twice (included once), a framework base (its include line removed)
// and children (member, handler and look-up lines, a name with a blank, a class the list
// does not name); "AppControls_pch.h" unchanged on a second run while the skeletons are
// rewritten; missing templates and folders; ReplaceAll.
#include <gtest/gtest.h>

#include <vector>

#include "tests/zq/editor/GeneratorFixture.h"
#include "zq/editor/Skeleton.h"
#include "zq/skin/ApplicationDescriptor.h"

namespace ZQ::test {
namespace {

using namespace SkinUtils;

constexpr char kClassList[] = R"({"classes": [
  {"Name": "ControlPanel.Panel.BufferSize", "C++ Class": "LBufferSizePanel", "C++ Base Class": "LPanel"},
  {"Name": "ControlPanel.View.Device", "C++ Class": "LDeviceView", "C++ Base Class": "LDeviceViewBase"},
  {"Name": "ControlPanel.Unused", "C++ Class": "LUnusedPanel", "C++ Base Class": "LPanel"},
  {"Name": "ControlPanel.Templ", "C++ Class": "LTempl<int>", "C++ Base Class": "LPanel"},
  {"Name": "ControlPanel.Qual", "C++ Class": "LNs::LQual", "C++ Base Class": "LPanel"},
  {"Name": "ControlPanel.BaseBad", "C++ Class": "LBaseBad", "C++ Base Class": "Panel"},
  {"Name": "ControlPanel.Framework", "C++ Class": "LPanel", "C++ Base Class": "LControl"},
  {"Name": "ControlPanel.View.Device2", "C++ Class": "LDeviceView", "C++ Base Class": "LDeviceViewBase"}]})";

RCPtr<LControlDescriptor> Descriptor(const char16_t* cls, const char16_t* name,
                                     const char16_t* owner, const char16_t* skin) {
  return LControlDescriptor::Create(WideString(cls), WideString(name), WideString(owner),
                                    WideString(skin));
}

class SkeletonTest : public SkinFolderTest {
 protected:
  SkeletonTest() {
    WriteBytes(Path("AppSkins/Application.classes"), kClassList);
    for (const char* name : {"HeaderTemplate.h", "SourceTemplate.cpp"}) {
      WriteBytes(Path(std::string("SharedComponents/SkeletonTemplates/") + name),
                 Golden(std::string("templates/") + name));
    }
    std::filesystem::create_directories(Path("GeneratedCode"));
    // An application skin: a buffer-size panel with three children, a device view without
    // any, and a control of a class that is not listed.
    const RCPtr<LControlDescriptor> panel =
        Descriptor(u"ControlPanel.Panel.BufferSize", u"panelBufferSize", u"", u"Main");
    panel->SetSkinDescriptor(LSkinDescriptor::Create(
        WideString(u"Main"), WideString(u"ControlPanel.Panel.BufferSize"), {}));
    const char16_t* owner = u"ControlPanel.Panel.BufferSize";
    panel->AddSubControl(Descriptor(u"Framework.Slider", u"sliderVolume", owner, u"Main"));
    panel->AddSubControl(Descriptor(u"Framework.Label", u"volume level", owner, u"Main"));
    panel->AddSubControl(Descriptor(u"ControlPanel.Knob", u"knobGain", owner, u"Main"));
    const RCPtr<LControlDescriptor> view =
        Descriptor(u"ControlPanel.View.Device", u"viewDevice", u"", u"Main");
    view->SetSkinDescriptor(
        LSkinDescriptor::Create(WideString(u"Main"), WideString(u"ControlPanel.View.Device"), {}));
    const RCPtr<LControlDescriptor> other = Descriptor(u"Test.Other", u"other", u"", u"Main");
    app = LApplicationDescriptor::Create(
        WideString(u"App"),
        {LAppSkin::Create(AppSkinName(WideString(u"Main"), {}), {}, {}, {other, panel, view})});
  }
  std::string Skeleton(const std::string& file) { return Path("AppSkins/SkeletonSources/" + file); }

  RCPtr<LApplicationDescriptor> app;
};

TEST_F(SkeletonTest, SkeletonsAndTheIncludeHeaderMatchTheGoldenFiles) {
  EXPECT_EQ(WriteSkeletonSources(*app), 0);
  const std::vector<std::string> written = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Path("AppSkins/SkeletonSources")))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }();
  EXPECT_EQ(written, (std::vector<std::string>{"BufferSizePanel.cpp", "BufferSizePanel.h",
                                                "DeviceView.cpp", "DeviceView.h"}));
  for (const std::string& name : written) {
    EXPECT_EQ(ReadBytes(Skeleton(name)), Golden("skeletons/" + name)) << name;
  }
  const std::string header = Path("GeneratedCode/AppControls_pch.h");
  EXPECT_EQ(ReadBytes(header), Golden("skeletons/AppControls_pch.h"));

  // A second run: the include header stays untouched, the skeletons are written again.
  WriteBytes(Skeleton("DeviceView.h"), "edited by hand");
  const auto before = Identity(header);
  EXPECT_EQ(WriteSkeletonSources(*app), 1);
  EXPECT_EQ(Identity(header), before);
  EXPECT_EQ(ReadBytes(Skeleton("DeviceView.h")), Golden("skeletons/DeviceView.h"));
}

TEST_F(SkeletonTest, MissingTemplatesAndFoldersWriteNothing) {
  std::filesystem::remove(Path("SharedComponents/SkeletonTemplates/SourceTemplate.cpp"));
  std::filesystem::remove_all(Path("GeneratedCode"));
  EXPECT_LT(WriteSkeletonSources(*app), 0);  // no GeneratedCode folder: the header is not written
  EXPECT_TRUE(std::filesystem::is_empty(Path("AppSkins/SkeletonSources")));
  SetSkinFolder(WideString());
  EXPECT_LT(WriteSkeletonSources(*app), 0);
}

// A class name is also a file name and an include line: one that is no identifier (a path,
// a quote, a blank, nothing after the "L") gets neither, and nothing is written outside the
// output folder.
TEST_F(SkeletonTest, ClassNamesThatAreNoIdentifiersGetNoFiles) {
  const char* bad[] = {"L../../Escaped", "L/tmp/Absolute", "L..", "L", "LA\\\"B", "LA B",
                       "LSub/Inner"};
  std::string classes = R"({"classes": [)";
  std::vector<RCPtr<LControlDescriptor>> used;
  for (size_t i = 0; i < std::size(bad); ++i) {
    const std::string type = "Bad." + std::to_string(i);
    classes += std::string(i ? "," : "") + R"({"Name": ")" + type + R"(", "C++ Class": ")" +
               bad[i] + R"(", "C++ Base Class": "LPanel"})";
    const RCPtr<LControlDescriptor> d = LControlDescriptor::Create(
        WideString(type.c_str()), WideString(u"bad"), WideString(), WideString(u"Main"));
    d->SetSkinDescriptor(LSkinDescriptor::Create(WideString(u"Main"), WideString(type.c_str()), {}));
    used.push_back(d);
  }
  WriteBytes(Path("AppSkins/Application.classes"), classes + "]}");
  const RCPtr<LApplicationDescriptor> badApp = LApplicationDescriptor::Create(
      WideString(u"App"), {LAppSkin::Create(AppSkinName(WideString(u"Main"), {}), {}, {}, used)});
  EXPECT_EQ(WriteSkeletonSources(*badApp), 0);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_directory()) files.push_back(std::filesystem::relative(e.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"AppSkins/Application.classes",
                                             "GeneratedCode/AppControls_pch.h",
                                             "SharedComponents/SkeletonTemplates/HeaderTemplate.h",
                                             "SharedComponents/SkeletonTemplates/SourceTemplate.cpp"}));
  EXPECT_EQ(ReadBytes(Path("GeneratedCode/AppControls_pch.h")),
            AppControlsHeaderText(ControlClassList()));
}

// A child's name goes between the quotes of GetChild as a C string: a quote, a backslash or a
// line break in it is escaped, so the generated source still compiles; the member is made
// from the name as it is.
TEST_F(SkeletonTest, ChildNamesAreEscapedInTheirStringLiteral) {
  const RCPtr<LControlDescriptor> panel =
      Descriptor(u"ControlPanel.Panel.Quoted", u"panelQuoted", u"", u"Main");
  panel->SetSkinDescriptor(LSkinDescriptor::Create(
      WideString(u"Main"), WideString(u"ControlPanel.Panel.Quoted"), {}));
  panel->AddSubControl(
      Descriptor(u"Framework.Label", u"say \"hi\"\\\n", u"ControlPanel.Panel.Quoted", u"Main"));
  ControlClassInfo entry;
  entry.className = NarrowString("LQuotedPanel");
  entry.baseName = NarrowString("LPanel");
  EXPECT_EQ(SkeletonSourceText("$ChildrenDefinitions$", entry, *panel, ControlClassList()),
            "\t\tTHROW_IF_NULL(mSay__hi___RCPtr = LabelRCPtr::Downcast(GetChild(_T(\"say "
            "\\\"hi\\\"\\\\\\012\"))), \"Child Control Not Found\");\n");
}

TEST(ReplaceAllTest, ReplacesLeftToRightWithoutSearchingReplacements) {
  const struct {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* result;
  } cases[] = {
      {"$A$ and $A$", "$A$", "x", "x and x"},
      {"aaa", "aa", "b", "ba"},
      {"ab", "a", "aa", "aab"},  // the replacement is not searched again
      {"none", "$A$", "x", "none"},
      {"$A$$A$", "$A$", "", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    ReplaceAll(text, c.pattern, c.replacement);
    EXPECT_EQ(text, c.result) << c.text;
  }
}

}  // namespace
}  // namespace ZQ::test
