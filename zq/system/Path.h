// Path.h: the framework's paths and the free functions that test, create, list and take
// paths apart.
//
// Path policy. This is the one place it is written down; ZQ::File, the settings store, the
// document opener and every function below follow it.
//   - Paths are WideString (UTF-16) everywhere in the framework, as the rest of its text.
//   - Both '\' and '/' separate components, in every function that splits or tests a path.
//     Where the framework joins a folder and a name it writes '/', the native separator, so
//     the paths it makes are ordinary Linux paths.
//   - A path reaches the file system through NativePath: UTF-8 as the framework converts all
//     its text (an unpaired surrogate keeps its own three-byte form, so no two paths meet),
//     with every '\' turned into '/'.
//   - Names compare as the file system does: byte for byte, so letter case matters, also in
//     the patterns of GetDirectoryContents. File names read from the file system that are not
//     UTF-8 have no UTF-16 form and are left out of listings.
//   - There are no drive letters: the root is "/" (or "\"), and "C:\" is an ordinary
//     relative name.
//
// No function here throws; results are as stated on each.
#pragma once

#include <string>

#include "zq/base/IArray.h"
#include "zq/base/Result.h"
#include "zq/base/StringT.h"

namespace ZQ {

// The separator the framework writes when it joins paths.
inline constexpr char16_t kPathSeparator = u'/';

constexpr bool IsPathSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

// The file-system form of a path (see the policy). False, with `native` empty, for a path
// the conversion refuses (one that ends inside a surrogate pair).
bool NativePath(const WideString& path, std::string* native);
// The framework form of a file-system path; false for bytes that are not UTF-8.
bool FromNativePath(const std::string& native, WideString* path);

// Creates the directory and every missing directory above it. S_FALSE when it is a
// directory already, E_FAIL when the path names something else or could not be created,
// else S_OK.
ZQRESULT CreateDirectoryPath(const WideString& path);
// True when the path exists and is not a directory.
bool FileExists(const WideString& path);
// True when the path names a directory; one trailing separator is allowed.
bool DirectoryExists(const WideString& path);
// The long form of a path. The file system here has no short names, so it is the path
// itself, also for a path that does not exist.
WideString GetLongPath(const WideString& path);
// Fills `out` with `directory` + '/' + name for each entry of the directory that matches the
// wildcard pattern (fnmatch syntax; "*.*" matches every name) and is not a directory, in
// name order; sub-directories are not entered. Returns the count, E_NOTIMPL when the
// directory does not exist (out empty), or E_FAIL when the listing broke off (the entries
// found so far stay in out).
ZQRESULT GetDirectoryContents(const WideString& directory, const WideString& pattern,
                              IArray<WideString>& out);
// A copy with each of \ / : * ? " < > | & ; , ^ ( ) replaced by '_'.
WideString MakeValidFileName(const WideString& name);
// True when the last character is a separator ('\' or '/'); false for an empty path.
bool EndsWithBackslash(const WideString& path);
// The text before the last '.', when there is one that is not the first character; else the
// path unchanged. The dot may lie in a directory component ("a.b\c" gives "a").
WideString RemoveExtension(const WideString& path);
// The text before the last separator; the whole path when it has none.
WideString GetPathDirectory(const WideString& path);
// The text after the last separator; the whole path when it has none or ends with one.
WideString GetPathFileName(const WideString& path);

}  // namespace ZQ
