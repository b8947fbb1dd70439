// Reading skin data from files and embedded resources by the "::" rule, and listing folders.
#include "zq/system/FileOrResource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/Resources.h"
#include "tests/zq/system/SystemTestSupport.h"

namespace ZQ {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// These arrays have static storage because the resource table refers to their bytes:
// LoadResourceData hands out kDescriptor's own address, not a copy.
constexpr uint8_t kDescriptor[] = {'{', '}'};
constexpr uint8_t kSkin[] = {'s', 'k', 'i', 'n'};
constexpr uint8_t kBackslash[] = {'b'};

// Each entry is found by type and name together. The names are stored in the form
// ResourceNameOfPath produces, since a path is converted before the lookup.
const std::array<ui::ResourceEntry, 4> kResources = {
    ui::ResourceEntry{u"ZQJSON", u"APPLICATION_DSC", kDescriptor},
    ui::ResourceEntry{u"ZQJSON", u"MY_SKIN_MAIN_JSON", kSkin},
    ui::ResourceEntry{u"ZQJSON", u"EMPTY_JSON", {}},
    ui::ResourceEntry{u"ZQXML", u"A\\B_XML", kBackslash},
};

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Converts to narrow strings so that gmock can compare the names with literals and print them on a
// mismatch.
std::vector<std::string> Texts(const WideStringArray& names) {
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < names.GetCount(); ++i) {
    texts.push_back(NarrowString(names.GetAt(i)).GetString());
  }
  return texts;
}

// The leading "::" is dropped, spaces and dots become underscores and letters become upper case.
// "::my skin.main.json" thus gives MY_SKIN_MAIN_JSON.
TEST(FileOrResourceTest, ResourceNamesFollowTheRule) {
  const struct {
    const char16_t* path;
    const char16_t* name;
  } cases[] = {
      {u"::Application.dsc", u"APPLICATION_DSC"},
      {u"::my skin.main.json", u"MY_SKIN_MAIN_JSON"},
      {u"::Background Large.png", u"BACKGROUND_LARGE_PNG"},
      {u"::a\\b.xml", u"A\\B_XML"},  // other characters are kept
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(IsResourcePath(c.path));
    EXPECT_EQ(ResourceNameOfPath(c.path), WideString(c.name));
  }
  // The marker counts only at the very start, and text shorter than the marker must be handled
  // too.
  EXPECT_FALSE(IsResourcePath(u"skins::Application.dsc"));
  EXPECT_FALSE(IsResourcePath(u":"));
  EXPECT_FALSE(IsResourcePath(u""));
}

TEST(FileOrResourceTest, ReadsResourcesByTypeAndRefusesEmptyOnes) {
  ui::ScopedResourceTable table(kResources);
  std::vector<uint8_t> out;
  EXPECT_EQ(ReadFileOrResource(u"::Application.dsc", u"ZQJSON", out), S_OK);
  EXPECT_EQ(out, Bytes("{}"));
  EXPECT_EQ(ReadFileOrResource(u"::my skin.main.json", u"ZQJSON", out), S_OK);
  EXPECT_EQ(out, Bytes("skin"));
  EXPECT_EQ(ReadFileOrResource(u"::a\\b.xml", u"ZQXML", out), S_OK);

  // A recognisable value in the buffer shows that a failed read leaves the caller's data alone,
  // rather than clearing it first.
  out = Bytes("kept");
  EXPECT_EQ(ReadFileOrResource(u"::Application.dsc", u"ZQXML", out), E_FAIL);  // other type
  EXPECT_EQ(ReadFileOrResource(u"::Missing.dsc", u"ZQJSON", out), E_FAIL);
  // The entry exists but has no bytes, which counts as a failure for a resource. An empty file, in
  // contrast, reads successfully.
  EXPECT_EQ(ReadFileOrResource(u"::empty.json", u"ZQJSON", out), E_FAIL);
  EXPECT_EQ(out, Bytes("kept"));

  const uint8_t* data = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(LoadResourceData(u"APPLICATION_DSC", u"ZQJSON", &data, &size), S_OK);
  EXPECT_EQ(data, kDescriptor);
  EXPECT_EQ(size, 2u);
  // On failure both output parameters stay untouched, so data still holds the pointer from the
  // successful call.
  EXPECT_EQ(LoadResourceData(u"EMPTY_JSON", u"ZQJSON", &data, &size), E_FAIL);
  EXPECT_EQ(data, kDescriptor);  // unchanged
}

TEST(FileOrResourceTest, ReadsFilesAndTellsAbsentOnes) {
  ScratchFolder folder;
  // The explicit length keeps the embedded zero byte; without it the string would end after "a".
  // The read must return all three bytes.
  folder.WriteFile("skin.json", std::string("a\0b", 3));
  folder.WriteFile("empty.json", "");
  std::filesystem::create_directory(folder.Native("sub"));
  std::vector<uint8_t> out;
  EXPECT_EQ(ReadFileOrResource(folder.Wide("skin.json"), u"ZQJSON", out), S_OK);
  EXPECT_EQ(out, Bytes(std::string("a\0b", 3)));
  EXPECT_EQ(ReadFileOrResource(folder.Wide("empty.json"), u"ZQJSON", out), S_OK);
  EXPECT_THAT(out, IsEmpty());

  out = Bytes("kept");
  // Absence is meant broadly: a missing file, a missing folder, a path that runs through a regular
  // file, a folder in place of a file, and an empty path all give E_FAIL instead of an exception.
  for (const WideString& absent :
       {folder.Wide("missing.json"), folder.Wide("nofolder/skin.json"),
        folder.Wide("skin.json/inside"), folder.Wide("sub"), WideString(u"")}) {
    EXPECT_EQ(ReadFileOrResource(absent, u"ZQJSON", out), E_FAIL);
  }
  EXPECT_EQ(out, Bytes("kept"));
  // A path that merely contains "::" later is a file path.
  folder.WriteFile("a::b.json", "x");
  EXPECT_EQ(ReadFileOrResource(folder.Wide("a::b.json"), u"ZQJSON", out), S_OK);
  EXPECT_EQ(out, Bytes("x"));
}

TEST(FileOrResourceTest, FileSystemErrorsOtherThanAbsenceAreThrown) {
  ScratchFolder folder;
  // A link to itself can never be resolved, so opening it fails with a loop error rather than "not
  // found". Unlike a permission error, this also happens when the tests run as root.
  std::filesystem::create_symlink(folder.Native("loop"), folder.Native("loop"));
  std::vector<uint8_t> out;
  EXPECT_THROW(ReadFileOrResource(folder.Wide("loop"), u"ZQJSON", out),
               std::filesystem::filesystem_error);
}

TEST(FileOrResourceTest, GlobalMemoryHoldsResourcesUnlockedAndFilesLocked) {
  ui::ScopedResourceTable table(kResources);
  ScratchFolder folder;
  folder.WriteFile("image.png", "png!");
  GlobalMemoryBlock block;
  // The two sources leave the block in different states: a resource arrives with lock count 0, a
  // file with lock count 1. A caller has to unlock only in the second case.
  EXPECT_EQ(ReadFileOrResourceToGlobalMemory(u"::Application.dsc", u"ZQJSON", block), S_OK);
  EXPECT_EQ(block.Size(), 2u);
  EXPECT_EQ(block.LockCount(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.Data()), 2), "{}");

  // The old block now has a lock of its own. The count of 1 after the next read therefore belongs
  // to the new block and has not been carried over.
  block.Lock();  // a block the holder had is unlocked and freed before the next
  EXPECT_EQ(ReadFileOrResourceToGlobalMemory(folder.Wide("image.png"), u"GDIPLUS", block), S_OK);
  EXPECT_EQ(block.Size(), 4u);
  EXPECT_EQ(block.LockCount(), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.Data()), 4), "png!");

  EXPECT_EQ(ReadFileOrResourceToGlobalMemory(folder.Wide("gone.png"), u"GDIPLUS", block), E_FAIL);
  EXPECT_EQ(ReadFileOrResourceToGlobalMemory(u"::gone.png", u"GDIPLUS", block), E_FAIL);
  EXPECT_EQ(block.Size(), 4u);  // the holder is as it was
  // Drops the one lock left by the file read before the block is freed. Afterwards the holder is
  // empty, and locking it yields null.
  block.Unlock();
  block.Free();
  EXPECT_TRUE(block.IsEmpty());
  EXPECT_EQ(block.Lock(), nullptr);
}

// The optional last argument is an inclusive limit in bytes, and applies to files and resources
// alike: the 4-byte image passes with 4 and fails with 3, the 2-byte descriptor passes with 2 and
// fails with 1.
TEST(FileOrResourceTest, GlobalMemoryRefusesSourcesLargerThanTheLimit) {
  ui::ScopedResourceTable table(kResources);
  ScratchFolder folder;
  folder.WriteFile("image.png", "png!");
  GlobalMemoryBlock block;
  // A size up to the limit is read; one byte over fails before anything is allocated, and
  // the holder keeps what it had.
  EXPECT_EQ(ReadFileOrResourceToGlobalMemory(folder.Wide("image.png"), u"GDIPLUS", block, 4), S_OK);
  EXPECT_EQ(block.Size(), 4u);
  EXPECT_EQ(ReadFileOrResourceToGlobalMemory(folder.Wide("image.png"), u"GDIPLUS", block, 3),
            E_FAIL);
  EXPECT_EQ(ReadFileOrResourceToGlobalMemory(u"::Application.dsc", u"ZQJSON", block, 1), E_FAIL);
  EXPECT_EQ(block.Size(), 4u);
  EXPECT_EQ(ReadFileOrResourceToGlobalMemory(u"::Application.dsc", u"ZQJSON", block, 2), S_OK);
  EXPECT_EQ(block.Size(), 2u);
}

TEST(FileOrResourceTest, ReadWholeFile) {
  ScratchFolder folder;
  folder.WriteFile("data.bin", std::string("\x01\x02\x03", 3));
  EXPECT_EQ(ReadWholeFile(folder.Wide("data.bin")), (std::vector<uint8_t>{1, 2, 3}));
  // The second path is the scratch folder itself, which must fail in the same way as a missing
  // file.
  for (const WideString& bad : {folder.Wide("missing.bin"), folder.Wide()}) {
    try {
      ReadWholeFile(bad);
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& error) {
      // The message is compared because filesystem_error is also a runtime_error and would be
      // caught here as well; only the text tells the two apart.
      EXPECT_STREQ(error.what(), "failed to read file");
    }
  }
}

TEST(FileOrResourceTest, ListFolderFilesByExactExtension) {
  ScratchFolder folder;
  // Only the last extension counts, and its case matters. So "a.PNG" and "c.png.bak" are left out,
  // "f.x.png" is in, and ".png" is out because a name that only starts with a dot has no
  // extension.
  for (const char* name : {"b.png", "a.PNG", ".png", "c.png.bak", "d.png", "e.jpg", "f.x.png"}) {
    folder.WriteFile(name, "x");
  }
  // A folder whose name matches must not be listed, and files inside subfolders are not searched
  // for.
  std::filesystem::create_directory(folder.Native("dir.png"));
  std::filesystem::create_directory(folder.Native("deeper"));
  folder.WriteFile("deeper/g.png", "x");
  // ElementsAre checks the order too, so the names have to come back sorted. The last argument
  // decides whether the extension is kept; without it "f.x.png" loses only its final part and
  // becomes "f.x".
  EXPECT_THAT(Texts(ListFolderFiles(folder.Wide(), u".png", true)),
              ElementsAre("b.png", "d.png", "f.x.png"));
  EXPECT_THAT(Texts(ListFolderFiles(folder.Wide(), u".png", false)), ElementsAre("b", "d", "f.x"));
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_THAT(Texts(ListFolderFiles(folder.Wide("nothing here"), u".png", true)), IsEmpty());
}

}  // namespace
}  // namespace ZQ
