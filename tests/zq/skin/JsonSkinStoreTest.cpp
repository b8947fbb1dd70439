// The JSON skin store: component files loaded by name through the skin model's Find, one read
// per component, a cached null look, a retry after a failure, names and images listed and
// resolved, resource mode touching no file, and the save with its header.
#include "zq/skin/JsonSkinStore.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "SkinTestSupport.h"

namespace ZQ::test {
namespace {

namespace fs = std::filesystem;

using JsonSkinStoreTest = SkinTest;

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct Folder {
  Folder() {
    char pattern[] = "/tmp/jsonstoreXXXXXX";
    path = mkdtemp(pattern);
    root = Wide(path.string());
  }
  ~Folder() { fs::remove_all(path); }
  fs::path Shared(const char* folder, const std::string& file) const {
    return path / "SharedComponents" / folder / file;
  }
  fs::path path;
  WideString root;
};

// Installs the store as the component source for one test.
struct Installed {
  explicit Installed(ISkinComponentSource& store) { SetSkinComponentSource(&store); }
  ~Installed() { SetSkinComponentSource(nullptr); }
};

TEST_F(JsonSkinStoreTest, ComponentFiles) {
  Folder folder;
  WriteFile(folder.Shared("Parts", "Knob.vpt"),
            R"({"name": "Ignored", "width": 16, "height": 16, "resize": "stretch",
                "imageFile": "knob.png", "imageLocX": 0, "imageLocY": 16,
                "colorizer": {"type": "radialGradient", "color": "#FF000080"}})");
  WriteFile(folder.Shared("Parts", "Edge.vpt"),
            R"({"width": 2, "height": 2, "resize": "tile", "colorizer": {"type": "solid", "color": "#80"}})");
  WriteFile(folder.Shared("NonClientLists", "Frame.ncl"),
            R"({"parts": [{"name": "Edge", "offsetLeft": 1, "width": 0}, {"name": "Gone"}]})");
  WriteFile(folder.Shared("Looks", "Button.lkd"),
            R"({"clientPart": {"name": "Knob", "offsetLeft": 1, "offsetTop": 1, "offsetRight": 1,
                "offsetBottom": 1}, "nonClientList": "Frame"})");
  WriteFile(folder.Shared("Looks", "Orphan.lkd"),
            R"({"clientPart": {"name": "Knob", "offsetLeft": 0, "offsetTop": 0, "offsetRight": 0,
                "offsetBottom": 0}, "nonClientList": "Missing"})");
  WriteFile(folder.Shared("Parts", "Broken.vpt"), R"({"width": 2)");
  JsonSkinStorageBackend store;
  store.SetRootFolder(folder.root);
  Installed installed(store);

  RCPtr<LLookDescriptorBase> button = LLookDescriptorBase::Find(u"Button", true);
  ASSERT_FALSE(button.IsNull());
  const LVisualPartDescriptor& knob = *button->GetClientPart()->GetPart();
  EXPECT_EQ(Text(knob.GetName()), "Knob");
  EXPECT_EQ(Text(knob.GetImage().fileName), (folder.path / "Images" / "knob.png").string());
  EXPECT_EQ(knob.GetColorizer()->GetType(), LColorizer::kSolid);
  const LNonClientList& frame = *button->GetNonClientList();
  ASSERT_EQ(frame.GetParts().size(), 2u);  // the missing part still gives a docked part
  bool sawEdge = false;
  for (const RCPtr<LDockedPart>& d : frame.GetParts()) {
    if (d->GetPart().IsNull()) continue;
    sawEdge = true;
    EXPECT_EQ(d->GetPlacement().offsetFlags, 1);
    EXPECT_FALSE(d->GetPlacement().hasWidth);
  }
  EXPECT_TRUE(sawEdge);

  // One read per component: changing the file afterwards changes nothing.
  WriteFile(folder.Shared("Parts", "Knob.vpt"), "not json");
  EXPECT_EQ(store.GetPart(u"Knob").Get(), &knob);
  // A look whose list cannot be loaded is null, and that null is cached.
  EXPECT_TRUE(store.GetLook(u"Orphan").IsNull());
  WriteFile(folder.Shared("NonClientLists", "Missing.ncl"), R"({"parts": []})");
  EXPECT_TRUE(store.GetLook(u"Orphan").IsNull());
  // A failed read caches nothing: the next call reads again.
  EXPECT_TRUE(store.GetPart(u"Broken").IsNull());
  WriteFile(folder.Shared("Parts", "Broken.vpt"),
            R"({"width": 3, "height": 3, "resize": "center", "colorizer": {"type": "solid", "color": "#FF"}})");
  EXPECT_FALSE(store.GetPart(u"Broken").IsNull());
  // Names that are paths are not looked up; nor are files behind a link.
  WriteFile(folder.path / "Outside.vpt", R"({"width": 3, "height": 3, "resize": "center",
      "colorizer": {"type": "solid", "color": "#FF"}})");
  EXPECT_TRUE(store.GetPart(u"../../Outside").IsNull());
  fs::create_symlink(folder.path / "Outside.vpt", folder.Shared("Parts", "Linked.vpt"));
  EXPECT_TRUE(store.GetPart(u"Linked").IsNull());

  WideStringArray names;
  store.GetPartNames(names);
  std::vector<std::string> listed;
  for (uint32_t i = 0; i < names.GetCount(); ++i) listed.push_back(Text(names.GetAt(i)));
  std::sort(listed.begin(), listed.end());
  // The listing is the folder's (a link included); GetPart above refused the link.
  EXPECT_EQ(listed, (std::vector<std::string>{"Broken", "Edge", "Knob", "Linked"}));
}

TEST_F(JsonSkinStoreTest, ImagesAndResourceMode) {
  Folder folder;
  WriteFile(folder.path / "Images" / "x.png", "");
  WriteFile(folder.path / "SharedComponents" / "Images" / "x.png", "");
  WriteFile(folder.path / "SharedComponents" / "Images" / "a.png", "");
  WriteFile(folder.path / "Images" / "notes.txt", "");
  JsonSkinStorageBackend store;
  store.SetRootFolder(folder.root);
  WideStringArray names;
  store.GetImageNames(names);
  ASSERT_EQ(names.GetCount(), 2u);
  EXPECT_EQ(Text(names.GetAt(0)), "a.png");
  EXPECT_EQ(Text(names.GetAt(1)), "x.png");
  EXPECT_EQ(Text(store.ResolveImagePath(u"x.png")), (folder.path / "Images" / "x.png").string());
  EXPECT_EQ(Text(store.ResolveImagePath(u"a.png")),
            (folder.path / "SharedComponents" / "Images" / "a.png").string());
  EXPECT_TRUE(store.ResolveImagePath(u"b.png").IsEmpty());

  // Resource mode: nothing is looked up on disk, saving is refused.
  store.SetRootFolder(u"::");
  EXPECT_TRUE(store.GetSkinFolder().IsEmpty());
  store.GetImageNames(names);
  EXPECT_EQ(names.GetCount(), 0u);
  EXPECT_TRUE(store.GetPart(u"x").IsNull());
  RCPtr<LApplicationDescriptor> app = LApplicationDescriptor::Create(u"A", {});
  EXPECT_EQ(store.SaveApplicationDescriptor(app, u"Application.dsc"), E_FAIL);
  RCPtr<LApplicationDescriptor> loaded;
  EXPECT_EQ(store.LoadApplicationDescriptor(loaded, u"Application.dsc"), E_FAIL);  // no resource
}

TEST_F(JsonSkinStoreTest, LoadAndSave) {
  Folder folder;
  WriteFile(folder.path / "Application.dsc", R"({"name": "Panel", "skins": [{"name": "Main",
      "stringTable": [{"id": "BUTTON-OK", "strings": [{"lcid": 9, "text": "OK"}]}]}]})");
  JsonSkinStorageBackend store;
  store.SetRootFolder(folder.root);
  RCPtr<LApplicationDescriptor> app;
  ASSERT_EQ(store.LoadApplicationDescriptor(app, u"Application.dsc"), S_OK);
  EXPECT_EQ(store.SaveApplicationDescriptor(app, u"Application.dsc"), S_OK);
  EXPECT_EQ(store.SaveApplicationDescriptor(app, u"Application.dsc"), 1);  // header unchanged
  EXPECT_TRUE(fs::exists(folder.path / "AppSkins" / "Application.dsc"));
  std::ifstream header(folder.path / "GeneratedCode" / "StringTables.h");
  std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("StringID SID_BUTTON_OK = _T(\"BUTTON-OK\");"), std::string::npos);
}

}  // namespace
}  // namespace ZQ::test
