// File.h: ZQ::File, the framework's file of raw bytes: a path, open flags and a file
// descriptor that copies of the object share.
//
// Copies share one counted holder of the descriptor, and with it one file position: copies
// that read or write at the current position move each other's. Close closes the descriptor
// only when no copy shares it; the last holder closes it (its destructor calls Close) and,
// with kDeleteOnClose, then deletes the file.
//
// Paths follow the path policy of Path.h: a folder and a name are joined with '/', and the
// file opened is NativePath of the result. Files are never truncated on opening: a writer
// that replaces the contents writes from offset 0 and then calls Trunc. A created file gets
// mode 0644 (the owner writes, everyone reads, nobody else writes).
//
// Errors of reading, writing, seeking to an offset, truncating and sizing are thrown as the
// framework's runtime errors, whose detail names the failing step ("read", "write", "lseek",
// "ftruncate", "fstat", "file is read only"); Open reports a refused open by E_FAIL and
// throws only for an empty path ("invalid pathname"); Seek never throws.
//
// Threads: a File and its copies are used by one thread at a time.
#pragma once

#include <cstdint>

#include "zq/base/Holder.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"
#include "zq/base/StringT.h"

namespace ZQ {

class File {
 public:
  // Open flags.
  static constexpr uint32_t kRead = 0x10000;            // always given; not tested
  static constexpr uint32_t kWrite = 0x20000;           // read and write; else read-only
  static constexpr uint32_t kExclusive = 0x40000;       // with kCreate: fail when it exists
  static constexpr uint32_t kCreate = 0x80000;          // create a missing file
  static constexpr uint32_t kDeleteOnClose = 0x100000;  // the last close deletes the file
  // What the framework's writers pass: read, write, create.
  static constexpr uint32_t kReadWriteCreate = kRead | kWrite | kCreate;

  // A closed file with empty name and path and the flags kRead.
  File();
  // Opens at once (see Open); the "invalid pathname" error leaves the constructor.
  File(const WideString& folderOrPath, const WideString& name, uint32_t flags);
  File(const File&) = default;
  File& operator=(const File&) = default;
  virtual ~File();

  // With a name, the file `name` in the folder `folderOrPath`; without one, the path
  // `folderOrPath`. S_FALSE when this object is open already (nothing changes), S_OK when
  // it opened, E_FAIL when the system refused (also for a directory). Throws "invalid
  // pathname" when both strings are empty.
  virtual ZQRESULT Open(const WideString& folderOrPath, const WideString& name, uint32_t flags);
  // Closes unless a copy shares the descriptor; S_OK.
  virtual ZQRESULT Close();
  // Up to `count` bytes from `offset` (-1: the current position); the bytes read, 0 at the
  // end of the file.
  virtual int32_t Read(void* buffer, uint32_t count, int64_t offset = -1);
  // All `count` bytes at `offset` (-1: the current position): a short write of the system is
  // continued, and a failure part way throws; returns `count` (a count above 2^31 - 1 as
  // the same 32 bits: every byte is written, and uint32_t of the result gives it back).
  virtual int32_t Write(const void* data, uint32_t count, int64_t offset = -1);
  // The new position for `offset` from SEEK_SET, SEEK_CUR or SEEK_END, or -1.
  virtual int64_t Seek(int64_t offset, int origin);
  // Sets the length, cutting or extending with zeros; S_OK.
  ZQRESULT Trunc(uint32_t length);
  // The length in bytes (at most 0xFFFFFFFF), 0 for a closed file.
  uint32_t GetLength() const;

  bool IsOpen() const { return !m_descriptor.IsNull(); }
  const WideString& GetPath() const { return m_path; }
  const WideString& GetName() const { return m_name; }
  uint32_t GetFlags() const { return m_flags; }

 private:
  int Descriptor() const { return m_descriptor.IsNull() ? -1 : m_descriptor->GetValue(); }
  // Moves to an explicit offset; throws "lseek" naming `function` when that fails.
  void SeekForTransfer(int64_t offset, const char* function) const;

  ConstRCPtr<LHolder<int>> m_descriptor;  // shared by copies; null while closed
  WideString m_name;                      // the name given apart from the folder, else empty
  WideString m_path;                      // the path that was opened
  uint32_t m_flags = kRead;
};

}  // namespace ZQ
