/*
 * Tests, creates, lists and splits paths, with every file-system call working on the UTF-8 form
 * that NativePath makes. The existence tests and the directory calls all rest on KindOf, which
 * asks the file system afresh each time, so an answer can be out of date as soon as it is given.
 * The splitting functions look at the text alone and never touch the disk. Nothing is shared
 * between calls.
 */
#include "zq/system/Path.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

namespace ZQ {

namespace {

enum class Kind { Missing, Directory, Other };

// Uses stat, which follows symbolic links: a link counts as what it points to, and a dangling one
// as Missing. Any other stat failure, such as a folder that may not be searched, also gives
// Missing.
Kind KindOf(const std::string& native) {
  struct stat info;
  if (native.empty() || stat(native.c_str(), &info) != 0) return Kind::Missing;
  return S_ISDIR(info.st_mode) ? Kind::Directory : Kind::Other;
}

Kind KindOf(const WideString& path) {
  std::string native;
  if (!NativePath(path, &native)) return Kind::Missing;
  return KindOf(native);
}

// Index of the last separator, -1 when there is none.
int32_t LastSeparator(const WideString& path) {
  for (int32_t i = path.GetLength() - 1; i >= 0; --i) {
    if (IsPathSeparator(path.GetString()[i])) return i;
  }
  return -1;
}

}  // namespace

bool NativePath(const WideString& path, std::string* native) {
  native->clear();
  NarrowString utf8;
  if (Failed(utf8.Assign(path.GetString(), path.GetLength()))) return false;
  native->assign(utf8.GetString(), size_t(utf8.GetLength()));
  std::replace(native->begin(), native->end(), '\\', '/');
  return true;
}

// Converts into a local first, so `path` keeps its old value when the conversion fails.
bool FromNativePath(const std::string& native, WideString* path) {
  WideString converted;
  if (Failed(converted.Assign(native.c_str(), int32_t(native.size())))) return false;
  *path = converted;
  return true;
}

ZQRESULT CreateDirectoryPath(const WideString& path) {
  std::string native;
  if (!NativePath(path, &native) || native.empty()) return E_FAIL;
  switch (KindOf(native)) {
    case Kind::Directory:
      return S_FALSE;
    case Kind::Other:
      return E_FAIL;
    case Kind::Missing:
      break;
  }
  // Every directory above the path, then the path itself; failures (a level that exists
  // already, the root) are found out by the final test.
  for (size_t i = 1; i < native.size(); ++i) {
    // For "a/b/c" this makes "a", then "a/b"; the call after the loop makes "a/b/c". Starting at
    // index 1 keeps a leading '/' from yielding an empty name.
    if (native[i] == '/') mkdir(native.substr(0, i).c_str(), 0755);
  }
  mkdir(native.c_str(), 0755);
  // Testing the result instead of each mkdir means that a directory another process made in the
  // meantime still counts as success.
  return KindOf(native) == Kind::Directory ? S_OK : E_FAIL;
}

bool FileExists(const WideString& path) {
  return KindOf(path) == Kind::Other;
}

bool DirectoryExists(const WideString& path) {
  const int32_t n = path.GetLength();
  // One trailing separator is dropped unless it is the root itself.
  if (n > 1 && IsPathSeparator(path.GetString()[n - 1])) {
    return KindOf(path.Mid(0, n - 1)) == Kind::Directory;
  }
  return KindOf(path) == Kind::Directory;
}

WideString GetLongPath(const WideString& path) {
  return path;
}

ZQRESULT GetDirectoryContents(const WideString& directory, const WideString& pattern,
                              IArray<WideString>& out) {
  out.SetCount(0);
  if (!DirectoryExists(directory)) return E_NOTIMPL;
  std::string nativeDirectory;
  std::string nativePattern;
  if (!NativePath(directory, &nativeDirectory) || !NativePath(pattern, &nativePattern)) {
    return E_FAIL;
  }
  if (nativePattern == "*.*") nativePattern = "*";

  DIR* folder = opendir(nativeDirectory.c_str());
  if (folder == nullptr) return E_FAIL;
  std::vector<std::string> names;
  bool broken = false;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared each round because the stat in KindOf may have left a value there.
    errno = 0;
    const dirent* entry = readdir(folder);
    if (entry == nullptr) {
      broken = errno != 0;
      break;
    }
    const std::string name = entry->d_name;
    if (fnmatch(nativePattern.c_str(), name.c_str(), 0) != 0) continue;
    // A link to a directory is skipped too, while a dangling link is Missing, not Directory, and
    // so is listed.
    if (KindOf(nativeDirectory + "/" + name) == Kind::Directory) continue;  // "." and ".." too
    names.push_back(name);
  }
  closedir(folder);

  // Name order, so that a listing does not depend on how the file system keeps its entries.
  std::sort(names.begin(), names.end());
  const WideString prefix = directory + WideString(kPathSeparator);
  for (const std::string& name : names) {
    WideString wide;
    if (!FromNativePath(name, &wide)) continue;
    out.InsertAt(out.GetCount(), prefix + wide);
  }
  return broken ? E_FAIL : ZQRESULT(out.GetCount());
}

WideString MakeValidFileName(const WideString& name) {
  WideString valid = name;
  valid.ReplaceChars(u"\\/:*?\"<>|&;,^()", u'_');
  return valid;
}

bool EndsWithBackslash(const WideString& path) {
  const int32_t n = path.GetLength();
  return n > 0 && IsPathSeparator(path.GetString()[n - 1]);
}

WideString RemoveExtension(const WideString& path) {
  const std::u16string_view text = path.GetView();
  // The last dot counts: "a.tar.gz" gives "a.tar", and ".profile" stays whole because its dot is
  // at index 0.
  const size_t dot = text.rfind(u'.');
  if (dot == std::u16string_view::npos || dot == 0) return path;
  return path.Mid(0, int32_t(dot));
}

WideString GetPathDirectory(const WideString& path) {
  const int32_t separator = LastSeparator(path);
  // The separator itself is dropped, so "a/b/" gives "a/b" and "/etc" gives the empty text.
  return separator < 0 ? path : path.Mid(0, separator);
}

WideString GetPathFileName(const WideString& path) {
  const int32_t separator = LastSeparator(path);
  if (separator < 0 || separator == path.GetLength() - 1) return path;
  return path.Mid(separator + 1);
}

}  // namespace ZQ
