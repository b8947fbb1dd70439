// GeneratorFixture.h: a developer skin folder in a fresh temporary directory for the tests of
// the developer tools, with file helpers and the golden files' folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "zq/editor/SkinFolders.h"

namespace ZQ::test {

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string Golden(const std::string& name) {
  return ReadBytes(std::string(EDITOR_GOLDEN_DIR) + "/" + name);
}

// The file's inode and modification time: a file replaced or rewritten changes them.
inline std::pair<ino_t, int64_t> Identity(const std::string& path) {
  struct stat s {};
  ::stat(path.c_str(), &s);
  return {s.st_ino, int64_t(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec};
}

class SkinFolderTest : public ::testing::Test {
 protected:
  SkinFolderTest() {
    char pattern[] = "/tmp/zq-editor-XXXXXX";
    root = ::mkdtemp(pattern);
    SkinUtils::SetSkinFolder(WideString(root.c_str()));
  }
  ~SkinFolderTest() override {
    SkinUtils::SetSkinFolder(WideString());
    std::filesystem::remove_all(root);
  }
  std::string Path(const std::string& relative) const { return root + "/" + relative; }

  std::string root;
};

}  // namespace ZQ::test
