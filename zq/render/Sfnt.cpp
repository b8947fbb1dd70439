// Sfnt.cpp: the name reader of TrueType files and collections.
#include "zq/render/Sfnt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "zq/system/Path.h"

namespace ZQ {

bool MemorySfntSource::ReadAt(uint64_t offset, void* out, uint32_t count) {
  if (offset > m_size || count > m_size - offset) return false;
  if (count != 0) std::memcpy(out, m_data + offset, count);
  return true;
}

FileSfntSource::FileSfntSource(const WideString& path) {
  std::string native;
  if (!NativePath(path, &native)) return;
  m_descriptor = open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_descriptor < 0) return;
  struct stat status;
  if (fstat(m_descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(m_descriptor);
    m_descriptor = -1;
    return;
  }
  m_size = uint64_t(status.st_size);
  const uint32_t wanted = uint32_t(std::min<uint64_t>(m_size, sizeof m_head));
  if (!ReadAt(0, m_head, wanted)) {
    m_size = 0;  // a file that cannot be read reads as empty
    return;
  }
  m_headBytes = wanted;
}

FileSfntSource::~FileSfntSource() {
  if (m_descriptor >= 0) close(m_descriptor);
}

bool FileSfntSource::ReadAt(uint64_t offset, void* out, uint32_t count) {
  if (offset > m_size || count > m_size - offset) return false;
  if (offset + count <= m_headBytes) {
    if (count != 0) std::memcpy(out, m_head + offset, count);
    return true;
  }
  auto* bytes = static_cast<uint8_t*>(out);
  while (count > 0) {
    const ssize_t n = pread(m_descriptor, bytes, count, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error, or the file shrank
    bytes += n;
    offset += uint64_t(n);
    count -= uint32_t(n);
  }
  return true;
}

namespace {

uint16_t Be16(const uint8_t* p) {
  return uint16_t((p[0] << 8) | p[1]);
}
uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

constexpr uint32_t kTableRecordBytes = 16;  // tag, checksum, offset, length
constexpr uint32_t kNameRecordBytes = 12;   // platform, encoding, language, name id, length, offset
constexpr uint32_t kRecordsPerRead = 256;   // records are read in batches of this many

constexpr uint16_t kNameFamily = 1;
constexpr uint16_t kNameSubfamily = 2;
constexpr uint16_t kNameFull = 4;

// The source with the file's read budget: every read is charged, and once the budget is
// spent nothing more is read.
class BudgetedReader {
 public:
  explicit BudgetedReader(ISfntSource& source) : m_source(source), m_size(source.GetSize()) {}

  uint64_t Size() const { return m_size; }
  bool Spent() const { return m_spent > kSfntReadBudget; }

  bool Read(uint64_t offset, void* out, uint32_t count) {
    m_spent += count;
    if (Spent()) return false;
    return m_source.ReadAt(offset, out, count);
  }
  // How many whole records of `recordBytes` lie between `offset` and the end of the file,
  // at most `wanted`.
  uint32_t RecordsThere(uint64_t offset, uint32_t wanted, uint32_t recordBytes) const {
    if (offset >= m_size) return 0;
    return uint32_t(std::min<uint64_t>(wanted, (m_size - offset) / recordBytes));
  }

 private:
  ISfntSource& m_source;
  uint64_t m_size;
  uint64_t m_spent = 0;
};

// Whether a table record's tag, taken as text up to its first zero byte and lower-cased, is
// "name". `ended` tells that the tag text is empty, which ends the directory.
bool IsNameTag(const uint8_t* tag, bool& ended) {
  size_t length = 0;
  while (length < 4 && tag[length] != 0) ++length;
  ended = length == 0;
  if (length != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    const char c = char(tag[i] >= 'A' && tag[i] <= 'Z' ? tag[i] - 'A' + 'a' : tag[i]);
    if (c != "name"[i]) return false;
  }
  return true;
}

// The offset of the face's name table, or false when its directory has none that can be read.
bool FindNameTable(BudgetedReader& reader, uint64_t faceOffset, uint64_t& nameOffset) {
  uint8_t header[12];
  if (!reader.Read(faceOffset, header, sizeof header)) return false;
  const uint32_t tableCount = Be16(header + 4);
  // The records that the file holds; a directory cut off by the end of the file ends there.
  const uint64_t first = faceOffset + sizeof header;
  const uint32_t present = reader.RecordsThere(first, tableCount, kTableRecordBytes);
  uint8_t batch[kRecordsPerRead * kTableRecordBytes];
  for (uint32_t done = 0; done < present;) {
    const uint32_t n = std::min(present - done, kRecordsPerRead);
    if (!reader.Read(first + uint64_t(done) * kTableRecordBytes, batch, n * kTableRecordBytes)) {
      return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* record = batch + i * kTableRecordBytes;
      bool ended = false;
      if (IsNameTag(record, ended)) {
        nameOffset = Be32(record + 8);
        return true;
      }
      if (ended) return false;
    }
    done += n;
  }
  return false;
}

// The string of a name record: platform 1 as UTF-8, platform 3 as UTF-16 big-endian. Empty
// when it lies outside the file.
WideString ReadNameString(BudgetedReader& reader, uint64_t offset, uint16_t length,
                          uint16_t platform) {
  if (length == 0 || offset > reader.Size() || length > reader.Size() - offset) return {};
  std::string bytes(length, '\0');
  if (!reader.Read(offset, bytes.data(), length)) return {};
  WideString text;
  if (platform == 1) {
    // A text that is not UTF-8 keeps the part before the first bad sequence.
    static_cast<void>(text.Assign(bytes.data(), int32_t(length)));
    return text;
  }
  std::u16string units(length / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = char16_t((uint8_t(bytes[2 * i]) << 8) | uint8_t(bytes[2 * i + 1]));
  }
  text.Assign(units.data(), int32_t(units.size()));
  return text;
}

void ReadFace(BudgetedReader& reader, uint64_t faceOffset, uint32_t face, SfntNames& names) {
  uint64_t nameOffset = 0;
  if (!FindNameTable(reader, faceOffset, nameOffset)) return;
  uint8_t header[6];
  if (!reader.Read(nameOffset, header, sizeof header)) return;
  const uint32_t recordCount = Be16(header + 2);
  const uint64_t storage = nameOffset + Be16(header + 4);
  const uint64_t first = nameOffset + sizeof header;
  const uint32_t present = reader.RecordsThere(first, recordCount, kNameRecordBytes);

  WideString family;
  WideString subfamily;
  bool fullNameFound = false;
  uint32_t pairs = 0;
  uint8_t batch[kRecordsPerRead * kNameRecordBytes];
  for (uint32_t done = 0; done < present && pairs < kMaxSfntPairsPerFace;) {
    const uint32_t n = std::min(present - done, kRecordsPerRead);
    if (!reader.Read(first + uint64_t(done) * kNameRecordBytes, batch, n * kNameRecordBytes)) {
      return;
    }
    for (uint32_t i = 0; i < n && pairs < kMaxSfntPairsPerFace; ++i) {
      const uint8_t* record = batch + i * kNameRecordBytes;
      const uint16_t platform = Be16(record);
      const uint16_t language = Be16(record + 4);
      const uint16_t id = Be16(record + 6);
      // The encoding plays no part.
      if (!((platform == 1 && language == 0) || (platform == 3 && language == 0x409))) continue;
      WideString* slot = id == kNameFamily ? &family : id == kNameSubfamily ? &subfamily : nullptr;
      if (slot != nullptr ? !slot->IsEmpty() : (id != kNameFull || fullNameFound)) continue;
      WideString text =
          ReadNameString(reader, storage + Be16(record + 10), Be16(record + 8), platform);
      if (text.IsEmpty()) continue;
      if (slot == nullptr) {
        names.fullNames.push_back(text);
        fullNameFound = true;
        continue;
      }
      *slot = id == kNameSubfamily ? text.ToLower() : text;
      if (family.IsEmpty() || subfamily.IsEmpty()) continue;
      names.pairs.push_back(SfntNamePair{face, family, subfamily});
      ++pairs;
      family.Clear();
      subfamily.Clear();
    }
    done += n;
  }
}

}  // namespace

ZQRESULT ReadSfntNames(ISfntSource& source, SfntNames& names) {
  names = SfntNames();
  BudgetedReader reader(source);
  uint8_t header[12];
  if (!reader.Read(0, header, sizeof header)) return E_FAIL;
  if (std::memcmp(header, "ttcf", 4) != 0) {
    names.faceCount = 1;
    ReadFace(reader, 0, 0, names);
    return S_OK;
  }
  // A collection: the face count, then one offset per face. The signature fields of a
  // version 2.0 header that follow are not used.
  const uint32_t faceCount = Be32(header + 8);
  if (faceCount > kMaxSfntFaces) return E_FAIL;
  std::vector<uint8_t> offsets(size_t(faceCount) * 4);
  if (!reader.Read(sizeof header, offsets.data(), uint32_t(offsets.size()))) return E_FAIL;
  names.faceCount = faceCount;
  for (uint32_t face = 0; face < faceCount && !reader.Spent(); ++face) {
    ReadFace(reader, Be32(&offsets[size_t(face) * 4]), face, names);
  }
  return S_OK;
}

}  // namespace ZQ
