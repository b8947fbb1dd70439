// Sfnt.h: the name reader of TrueType files (.ttf) and TrueType collections (.ttc).
//
// Reads a file's collection header, each face's table directory and its `name` table, and
// nothing else: the family (name id 1), the subfamily (name id 2) and the full name (name id
// 4) of the Macintosh English records (platform 1, language 0) and the Windows US English
// records (platform 3, language 0x409). All numbers are big-endian.
//
// The file is outside input: every count and offset is checked against the bytes the source
// holds before it is used, so a truncated or garbage file yields what its readable part names
// and never reads past its end. A collection whose header or offset list is cut off, or that
// claims more than kMaxSfntFaces faces, yields nothing; a face whose directory or name table
// is cut off yields the names it could read in full.
//
// No state; any thread (a source is used by one thread at a time).
#pragma once

#include <cstdint>
#include <vector>

#include "zq/base/Result.h"
#include "zq/base/StringT.h"

namespace ZQ {

// The bytes of one font file.
class ISfntSource {
 public:
  // The number of bytes the file holds.
  virtual uint64_t GetSize() const = 0;
  // Copies `count` bytes from `offset`; false (with `out` undefined) unless all were there.
  virtual bool ReadAt(uint64_t offset, void* out, uint32_t count) = 0;

 protected:
  ~ISfntSource() = default;
};

// A file held in memory (tests, the fuzz target).
class MemorySfntSource final : public ISfntSource {
 public:
  MemorySfntSource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint64_t GetSize() const override { return m_size; }
  bool ReadAt(uint64_t offset, void* out, uint32_t count) override;

 private:
  const uint8_t* m_data;
  size_t m_size;
};

// A font file on disk, read with positioned reads; the first 4 KiB (the header and the table
// directory of a plain file) are read once and served from memory.
class FileSfntSource final : public ISfntSource {
 public:
  explicit FileSfntSource(const WideString& path);
  ~FileSfntSource();
  FileSfntSource(const FileSfntSource&) = delete;
  FileSfntSource& operator=(const FileSfntSource&) = delete;

  // False when the file could not be opened (it then reads as empty).
  bool IsOpen() const { return m_descriptor >= 0; }
  uint64_t GetSize() const override { return m_size; }
  bool ReadAt(uint64_t offset, void* out, uint32_t count) override;

 private:
  int m_descriptor = -1;
  uint64_t m_size = 0;
  uint8_t m_head[4096];
  uint32_t m_headBytes = 0;
};

// A collection's face count above this is taken for garbage (real collections hold a few dozen).
inline constexpr uint32_t kMaxSfntFaces = 4096;
// Pairs taken from one name table at most (a real one gives two or three).
inline constexpr uint32_t kMaxSfntPairsPerFace = 64;
// Bytes of directories, name records and strings read from one file at most; a file that
// asks for more (only garbage does: a real name table is a few kilobytes) is read no further.
inline constexpr uint64_t kSfntReadBudget = uint64_t(1) << 24;

// A (family, subfamily) pair as a name table completes it: the first usable family and the
// first usable subfamily, registered as soon as both are known, after which both are forgotten
// so that a later pair in the same table (the Windows records after the Macintosh ones) gives
// another pair.
struct SfntNamePair {
  uint32_t face = 0;     // the face's position in the collection; 0 for a plain file
  WideString family;     // name id 1
  WideString subfamily;  // name id 2, lower-cased (ASCII)
};

struct SfntNames {
  std::vector<SfntNamePair> pairs;    // in file order
  std::vector<WideString> fullNames;  // the first usable full name (id 4) of each face with one
  uint32_t faceCount = 0;             // faces of the file (1 for a plain file)
};

// Reads the names of every face of the file into `names` (emptied first). E_FAIL when the
// file has no readable header (shorter than 12 bytes, or a collection whose offset list is
// cut off or too long), else S_OK, whatever the faces gave.
ZQRESULT ReadSfntNames(ISfntSource& source, SfntNames& names);

}  // namespace ZQ
