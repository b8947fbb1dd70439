// SystemTestSupport.h: what the system-service tests share: readable failure output for the
// framework's strings, and a scratch folder that is removed with everything in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "zq/base/StringT.h"

namespace ZQ {

// GoogleTest prints a wide string as its UTF-8 text in quotes.
inline void PrintTo(const WideString& text, std::ostream* out) {
  *out << '"' << NarrowString(text).GetString() << '"';
}
inline void PrintTo(const NarrowString& text, std::ostream* out) {
  *out << '"' << text.GetString() << '"';
}

// A new, empty folder below the test's temporary folder, removed on destruction.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = ::testing::TempDir() + "zq_system.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create " << pattern;
    m_path = pattern;
  }
  ~ScratchFolder() { std::filesystem::remove_all(m_path); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The folder, or a name inside it, as a native path and as a framework path.
  std::string Native(const std::string& name = {}) const {
    return name.empty() ? m_path : m_path + "/" + name;
  }
  WideString Wide(const std::string& name = {}) const { return WideString(Native(name).c_str()); }

  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(Native(name), std::ios::binary) << bytes;
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(Native(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Native(name)); }

 private:
  std::string m_path;
};

}  // namespace ZQ
