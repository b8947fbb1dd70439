// FileOrResource.cpp: the "::" rule, resource data, whole reads and folder listings.
#include "zq/system/FileOrResource.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/ui/Resources.h"
#include "zq/base/Exception.h"
#include "zq/system/Path.h"

namespace ZQ {
namespace {

namespace fs = std::filesystem;

// Errors that mean "there is no such file" rather than "the file system failed".
bool MeansAbsent(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
         error == std::errc::filename_too_long || error == std::errc::invalid_argument;
}

// The native form of a file path and whether a regular file is there. Absent files (see
// MeansAbsent) and names without a native form answer false; other errors are thrown.
bool FindRegularFile(const WideString& path, std::string* native) {
  if (path.IsEmpty() || !NativePath(path, native)) return false;
  std::error_code error;
  const fs::file_status status = fs::status(*native, error);
  if (error) {
    if (MeansAbsent(error)) return false;
    throw fs::filesystem_error("cannot test the file", *native, error);
  }
  // A folder or a device exists but cannot be read whole: it counts as a failed read.
  return fs::is_regular_file(status);
}

// Reads the whole file into `bytes` (resized to its size by `resize`); false when the
// stream reports any error or end-of-file condition, and, before anything is resized, when
// the file is larger than `maxSize` bytes.
template <class Resize>
bool ReadStream(const std::string& native, Resize resize, size_t maxSize = SIZE_MAX) {
  // A folder opens as a stream on this system and reports a nonsense size: only regular
  // files are read.
  std::error_code error;
  if (!fs::is_regular_file(native, error)) return false;
  std::ifstream stream(native, std::ios::binary | std::ios::ate);
  if (!stream.is_open()) return false;
  const std::streamoff end = stream.tellg();
  if (end < 0 || uintmax_t(end) > maxSize) return false;
  stream.seekg(0, std::ios::beg);
  char* target = resize(size_t(end));
  if (end > 0) stream.read(target, end);
  return stream.good();
}

}  // namespace

bool IsResourcePath(const WideString& path) {
  const char16_t* text = path.GetString();
  return text[0] == u':' && text[1] == u':';
}

WideString ResourceNameOfPath(const WideString& path) {
  WideString name = path.Mid(2).ToUpper();
  name.ReplaceChars(u". ", u'_');
  return name;
}

ZQRESULT LoadResourceData(const WideString& name, const WideString& type, const uint8_t** data,
                          uint32_t* size) {
  const std::span<const uint8_t> found = ui::FindResource(type.GetView(), name.GetView());
  if (found.data() == nullptr || found.empty() || found.size() > UINT32_MAX) return E_FAIL;
  *data = found.data();
  *size = uint32_t(found.size());
  return S_OK;
}

ZQRESULT ReadFileOrResource(const WideString& path, const WideString& type,
                            std::vector<uint8_t>& out) {
  if (IsResourcePath(path)) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (Failed(LoadResourceData(ResourceNameOfPath(path), type, &data, &size))) return E_FAIL;
    out.assign(data, data + size);
    return S_OK;
  }
  std::string native;
  if (!FindRegularFile(path, &native)) return E_FAIL;
  const bool read = ReadStream(native, [&out](size_t size) {
    out.resize(size);
    return reinterpret_cast<char*>(out.data());
  });
  return read ? S_OK : E_FAIL;
}

void GlobalMemoryBlock::Allocate(size_t size) {
  Free();
  m_data = std::make_unique<uint8_t[]>(std::max<size_t>(size, 1));
  m_size = size;
}

void GlobalMemoryBlock::Free() {
  m_lockCount = 0;
  m_data.reset();
  m_size = 0;
}

uint8_t* GlobalMemoryBlock::Lock() {
  if (m_data == nullptr) return nullptr;
  ++m_lockCount;
  return m_data.get();
}

void GlobalMemoryBlock::Unlock() {
  if (m_lockCount > 0) --m_lockCount;
}

ZQRESULT ReadFileOrResourceToGlobalMemory(const WideString& path, const WideString& type,
                                          GlobalMemoryBlock& holder, size_t maxSize) {
  if (IsResourcePath(path)) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (Failed(LoadResourceData(ResourceNameOfPath(path), type, &data, &size))) return E_FAIL;
    if (size > maxSize) return E_FAIL;
    holder.Allocate(size);
    std::memcpy(holder.Lock(), data, size);
    holder.Unlock();
    return S_OK;
  }
  std::string native;
  if (!FindRegularFile(path, &native)) return E_FAIL;
  const bool read = ReadStream(
      native,
      [&holder](size_t size) {
        holder.Allocate(size);
        return reinterpret_cast<char*>(holder.Lock());
      },
      maxSize);
  return read ? S_OK : E_FAIL;
}

std::vector<uint8_t> ReadWholeFile(const WideString& path) {
  std::vector<uint8_t> bytes;
  std::string native;
  const bool read = NativePath(path, &native) && ReadStream(native, [&bytes](size_t size) {
                      bytes.resize(size);
                      return reinterpret_cast<char*>(bytes.data());
                    });
  if (!read) ThrowRuntimeError("failed to read file");
  return bytes;
}

WideStringArray ListFolderFiles(const WideString& folder, const WideString& extension,
                                bool keepExtension) {
  WideStringArray files;
  std::string native;
  if (!NativePath(folder, &native)) return files;
  std::error_code error;
  if (!fs::is_directory(native, error)) return files;
  std::vector<std::string> names;
  std::string wanted;
  if (!NativePath(extension, &wanted)) return files;
  for (const fs::directory_entry& entry : fs::directory_iterator(native)) {
    if (!entry.is_regular_file()) continue;
    const fs::path name = entry.path().filename();
    if (name.extension().native() != wanted) continue;
    names.push_back(keepExtension ? name.native() : name.stem().native());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    WideString text;
    if (FromNativePath(name, &text)) files.Add(text);
  }
  return files;
}

}  // namespace ZQ
