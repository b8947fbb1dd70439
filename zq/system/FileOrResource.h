// FileOrResource.h: reading skin data and images whole into memory, from a file or from a
// resource embedded in the program, by one path rule.
//
// A path whose first two characters are "::" names a resource: the resource name is the rest
// of the path upper-cased (ASCII, code unit by code unit) with every '.' and every ' '
// replaced by '_', so "::Application.dsc" names APPLICATION_DSC; other characters, '\'
// included, are kept. Any other path is a file, read as bytes. Resources are looked up by the
// caller's type ("ZQJSON", "ZQXML", "GDIPLUS") in the tables the program (or a test)
// registered with platform/ui/Resources.h.
//
// No state of their own and no locks: callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "zq/base/Result.h"
#include "zq/base/StringArray.h"
#include "zq/base/StringT.h"

namespace ZQ {

// True when the path names an embedded resource (it begins with "::").
bool IsResourcePath(const WideString& path);
// The resource name a "::" path names (the rule above applied to the text after "::").
WideString ResourceNameOfPath(const WideString& path);

// The data of resource `name` of `type`: S_OK with a pointer into the resource (valid while
// its table stays registered; never freed by the caller) and its size; E_FAIL, outputs
// unchanged, when there is no such resource or it is empty.
ZQRESULT LoadResourceData(const WideString& name, const WideString& type, const uint8_t** data,
                          uint32_t* size);

// The whole content of the resource or file that `path` names. E_FAIL when the resource or
// the file is absent (a missing file or folder, or a name the file system refuses), when the
// path is not a regular file, or when the read fails; the vector may then have been resized.
// Other file-system errors while testing for the file are thrown (std::filesystem errors).
ZQRESULT ReadFileOrResource(const WideString& path, const WideString& type,
                            std::vector<uint8_t>& out);

// An owned, lockable block of memory, what a movable global memory block is to the platform
// the framework came from: allocated by size, reached through Lock/Unlock, freed by its owner
// (or when the holder dies). Lock counts nest.
class GlobalMemoryBlock {
 public:
  GlobalMemoryBlock() = default;
  GlobalMemoryBlock(const GlobalMemoryBlock&) = delete;
  GlobalMemoryBlock& operator=(const GlobalMemoryBlock&) = delete;

  // Frees any block held (unlocking it first) and allocates `size` zero bytes, unlocked.
  void Allocate(size_t size);
  // Unlocks and frees the block; the holder is empty.
  void Free();
  // The block's memory, counting one more lock; null when there is no block.
  uint8_t* Lock();
  // Counts one lock less (never below zero).
  void Unlock();

  bool IsEmpty() const { return m_data == nullptr; }
  size_t Size() const { return m_size; }
  int LockCount() const { return m_lockCount; }
  const uint8_t* Data() const { return m_data.get(); }

 private:
  std::unique_ptr<uint8_t[]> m_data;
  size_t m_size = 0;
  int m_lockCount = 0;
};

// ReadFileOrResource into `holder`'s block. A resource is copied into a new block that is
// left unlocked; a file is read into a new block that stays locked once (its owner unlocks
// and frees it). E_FAIL as ReadFileOrResource, and also for a resource or file larger than
// `maxSize` bytes (its size is taken before anything is allocated); a failed file read leaves
// the new block in the holder, a missing or too large source leaves the holder as it was.
ZQRESULT ReadFileOrResourceToGlobalMemory(const WideString& path, const WideString& type,
                                          GlobalMemoryBlock& holder, size_t maxSize = SIZE_MAX);

// The whole content of a file. Throws the runtime error "failed to read file" when the file
// cannot be opened or read.
std::vector<uint8_t> ReadWholeFile(const WideString& path);

// The regular files directly in `folder` whose extension (from the last '.', the dot
// included; a name's leading dot starts no extension) equals `extension` exactly, case
// included; whole names when `keepExtension`, else the names without the extension. Name
// order (the framework's listing order); names that are not UTF-8 are left out. A folder that
// does not exist gives an empty array; other errors of the listing are thrown
// (std::filesystem errors).
WideStringArray ListFolderFiles(const WideString& folder, const WideString& extension,
                                bool keepExtension);

}  // namespace ZQ
