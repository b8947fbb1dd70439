/*
 * Wraps a POSIX descriptor as a byte file whose copies share one counted holder, and so one file
 * position. Opening turns the joined path into its native form, checks what was opened and only
 * then stores the holder; transfers optionally seek first, then loop until done. The path and
 * flags belong to each object, so closing and deleting use those of the last holder.
 */
#include "zq/system/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "zq/base/Exception.h"
#include "zq/system/Path.h"

namespace ZQ {

namespace {

constexpr mode_t kCreatedFileMode = 0644;

}  // namespace

File::File() = default;

File::File(const WideString& folderOrPath, const WideString& name, uint32_t flags) {
  Open(folderOrPath, name, flags);
}

File::~File() {
  // During destruction this virtual call resolves to File::Close, so an override in a derived
  // class does not run here.
  Close();
}

ZQRESULT File::Open(const WideString& folderOrPath, const WideString& name, uint32_t flags) {
  if (!m_descriptor.IsNull()) return S_FALSE;
  if (!name.IsEmpty()) {
    m_name = name;
    m_path = folderOrPath + WideString(kPathSeparator) + name;
  } else if (folderOrPath.IsEmpty()) {
    ThrowRuntimeError(Here("ZQ::File::Open"), "invalid pathname");
  } else {
    m_path = folderOrPath;
  }
  m_flags = flags;

  std::string native;
  if (!NativePath(m_path, &native)) return E_FAIL;
  int mode = ((flags & kWrite) != 0 ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  if ((flags & kCreate) != 0) {
    mode |= O_CREAT;
    // O_EXCL is added only together with O_CREAT, because POSIX leaves it undefined without it.
    if ((flags & kExclusive) != 0) mode |= O_EXCL;
  }
  int fd;
  do {
    fd = open(native.c_str(), mode, kCreatedFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return E_FAIL;
  // The platform refuses to open a directory as a file; so does this one.
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    // No holder owns the descriptor yet, so it must be closed here or it would leak.
    close(fd);
    return E_FAIL;
  }
  m_descriptor = new LHolder<int>(fd);
  return S_OK;
}

ZQRESULT File::Close() {
  // With two copies open, the first Close returns S_OK and leaves that object open; the count must
  // drop to 1 before a Close takes effect.
  if (m_descriptor.IsNull() || m_descriptor->GetRefCount() != 1) return S_OK;
  close(m_descriptor->GetValue());
  if ((m_flags & kDeleteOnClose) != 0) {
    std::string native;
    if (NativePath(m_path, &native)) unlink(native.c_str());
  }
  m_descriptor = nullptr;
  return S_OK;
}

void File::SeekForTransfer(int64_t offset, const char* function) const {
  if (offset == -1) return;
  // A closed file passes descriptor -1, so an explicit offset fails here as "lseek" before the
  // caller's own check.
  if (lseek(Descriptor(), off_t(offset), SEEK_SET) != off_t(offset)) {
    ThrowRuntimeError(Here(function), "lseek");
  }
}

int32_t File::Read(void* buffer, uint32_t count, int64_t offset) {
  SeekForTransfer(offset, "ZQ::File::Read");
  if (Descriptor() < 0) ThrowRuntimeError(Here("ZQ::File::Read"), "read");
  // Caps the request so the total fits the signed result: a count of 3,000,000,000 reads at most
  // 2,147,483,647 bytes.
  const size_t wanted = count > uint32_t(INT32_MAX) ? size_t(INT32_MAX) : size_t(count);
  size_t done = 0;
  while (done < wanted) {
    const ssize_t n = read(Descriptor(), static_cast<char*>(buffer) + done, wanted - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowRuntimeError(Here("ZQ::File::Read"), "read");
    if (n == 0) break;  // the end of the file
    done += size_t(n);
  }
  return int32_t(done);
}

int32_t File::Write(const void* data, uint32_t count, int64_t offset) {
  if ((m_flags & kWrite) == 0) ThrowRuntimeError(Here("ZQ::File::Write"), "file is read only");
  SeekForTransfer(offset, "ZQ::File::Write");
  if (Descriptor() < 0) ThrowRuntimeError(Here("ZQ::File::Write"), "write");
  // Every byte, also past 2 GiB - 1 (the system writes at most about 2 GiB a call).
  const size_t wanted = count;
  size_t done = 0;
  while (done < wanted) {
    const ssize_t n = write(Descriptor(), static_cast<const char*>(data) + done, wanted - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying without progress could loop forever.
    if (n <= 0) ThrowRuntimeError(Here("ZQ::File::Write"), "write");
    done += size_t(n);
  }
  // The count in the result's 32 bits: a count above 2^31 - 1 reads back through uint32_t.
  return static_cast<int32_t>(count);
}

int64_t File::Seek(int64_t offset, int origin) {
  if (m_descriptor.IsNull()) return -1;
  return int64_t(lseek(Descriptor(), off_t(offset), origin));
}

ZQRESULT File::Trunc(uint32_t length) {
  if ((m_flags & kWrite) == 0) ThrowRuntimeError(Here("ZQ::File::Trunc"), "file is read only");
  // The file position does not move: after cutting to 10 bytes at position 50, a write there
  // leaves a gap of zeros.
  if (ftruncate(Descriptor(), off_t(length)) != 0) {
    ThrowRuntimeError(Here("ZQ::File::Trunc"), "ftruncate");
  }
  return S_OK;
}

uint32_t File::GetLength() const {
  if (m_descriptor.IsNull()) return 0;
  struct stat info;
  if (fstat(Descriptor(), &info) != 0) ThrowRuntimeError(Here("ZQ::File::GetLength"), "fstat");
  // Larger sizes saturate instead of wrapping, so a 5 GiB file reports 4294967295.
  return info.st_size > off_t(UINT32_MAX) ? UINT32_MAX : uint32_t(info.st_size);
}

}  // namespace ZQ
