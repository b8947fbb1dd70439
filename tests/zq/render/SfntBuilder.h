// SfntBuilder.h: synthetic TrueType files and collections for the font tests: a table
// directory with a placeholder table and a `name` table holding the records given, nothing
// else (the name reader reads nothing else). Also a scratch folder the files are written to.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ZQ::test {

using Bytes = std::vector<uint8_t>;

struct NameRecord {
  uint16_t platform;
  uint16_t encoding;
  uint16_t language;
  uint16_t id;
  std::u16string text;  // platform 3: written as UTF-16 big-endian; else as 8-bit units
};

// Macintosh English and Windows US English records for a family and a subfamily.
inline NameRecord Mac(uint16_t id, const std::u16string& text) {
  return {1, 0, 0, id, text};
}
inline NameRecord Win(uint16_t id, const std::u16string& text) {
  return {3, 1, 0x409, id, text};
}

inline void Put16(Bytes& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
inline void Put32(Bytes& out, uint32_t v) {
  Put16(out, uint16_t(v >> 16));
  Put16(out, uint16_t(v));
}

// One face whose first byte will lie at `base` in its file (table offsets are file offsets).
// `nameTag` lets a test spell the tag otherwise ("NAME", or "\0\0\0\0" to end the directory).
inline Bytes Face(const std::vector<NameRecord>& records, uint32_t base = 0,
                  const char* nameTag = "name") {
  Bytes strings;
  Bytes name;
  Put16(name, 0);
  Put16(name, uint16_t(records.size()));
  Put16(name, uint16_t(6 + 12 * records.size()));
  for (const NameRecord& r : records) {
    const size_t offset = strings.size();
    for (char16_t c : r.text) {
      if (r.platform == 3) {
        Put16(strings, uint16_t(c));
      } else {
        strings.push_back(uint8_t(c));
      }
    }
    Put16(name, r.platform);
    Put16(name, r.encoding);
    Put16(name, r.language);
    Put16(name, r.id);
    Put16(name, uint16_t(strings.size() - offset));
    Put16(name, uint16_t(offset));
  }
  name.insert(name.end(), strings.begin(), strings.end());

  Bytes face;
  Put32(face, 0x00010000);  // TrueType outlines
  Put16(face, 2);           // tables
  Put16(face, 32);
  Put16(face, 1);
  Put16(face, 0);
  const uint32_t nameOffset = base + 12 + 2 * 16;
  face.insert(face.end(), {'h', 'e', 'a', 'd'});
  Put32(face, 0);
  Put32(face, 0);
  Put32(face, 0);
  face.insert(face.end(), nameTag, nameTag + 4);
  Put32(face, 0);
  Put32(face, nameOffset);
  Put32(face, uint32_t(name.size()));
  face.insert(face.end(), name.begin(), name.end());
  return face;
}

// A collection of the faces, each given its records; `version2` adds the signature fields.
inline Bytes Collection(const std::vector<std::vector<NameRecord>>& faces, bool version2 = false) {
  Bytes file;
  file.insert(file.end(), {'t', 't', 'c', 'f'});
  Put32(file, version2 ? 0x00020000 : 0x00010000);
  Put32(file, uint32_t(faces.size()));
  const size_t offsetsAt = file.size();
  for (size_t i = 0; i < faces.size(); ++i) Put32(file, 0);
  if (version2) {
    Put32(file, 0);
    Put32(file, 0);
    Put32(file, 0);
  }
  for (size_t i = 0; i < faces.size(); ++i) {
    const uint32_t base = uint32_t(file.size());
    for (int b = 0; b < 4; ++b) file[offsetsAt + 4 * i + size_t(b)] = uint8_t(base >> (24 - 8 * b));
    const Bytes face = Face(faces[i], base);
    file.insert(file.end(), face.begin(), face.end());
  }
  return file;
}

// A fresh folder below /tmp, removed with what it holds when the object goes.
class ScratchFonts {
 public:
  ScratchFonts() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zq-fonts-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create " << pattern;
    m_root = pattern;
  }
  ~ScratchFonts() {
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }
  ScratchFonts(const ScratchFonts&) = delete;
  ScratchFonts& operator=(const ScratchFonts&) = delete;

  const std::string& Root() const { return m_root; }
  std::string Path(const std::string& relative) const { return m_root + "/" + relative; }

  // Writes the bytes to the relative path, making the folders above it.
  std::string Write(const std::string& relative, const Bytes& bytes) const {
    const std::string path = Path(relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }

 private:
  std::string m_root;
};

}  // namespace ZQ::test
