// SkinFolders.h: the developer skin folder, the fixed folder layout below it, and the lookup
// of the skin file that best matches a base name and a list of qualifiers.
//
// The developer skin folder is empty in the shipped program: nothing below it is then
// looked at, HasSkinFolder is false and the developer tools refuse to write (instead of
// writing at the root of the file system). A developer build, or a test, sets it with
// SetSkinFolder.
//
// Layout below the folder: AppSkins, Images, GeneratedCode, SharedComponents/Images,
// SharedComponents/Looks, SharedComponents/NonClientLists, SharedComponents/Skins and
// SharedComponents/Parts. Paths are joined with "/" (zq/system/Path.h).
//
// Skin file names are "base.skn" or "base--q1_q2_..._qn.skn"; a qualifier holds no "_" except
// the last, which may hold anything. FindBestSkinFile scores a file by the requested
// qualifiers it carries (the first requested weighs most, bit n-1) and refuses a file that
// carries one not requested.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>

#include "zq/base/Result.h"
#include "zq/base/StringArray.h"
#include "zq/base/StringT.h"

namespace ZQ::SkinUtils {

inline constexpr char16_t kSkinExtension[] = u".skn";
inline constexpr char16_t kLookExtension[] = u".lkd";
inline constexpr char16_t kNonClientListExtension[] = u".ncl";
inline constexpr char16_t kPartExtension[] = u".vpt";

WideString GetSkinFolder();
bool HasSkinFolder();
// Sets the developer skin folder (empty: none). For developer builds and tests.
void SetSkinFolder(const WideString& folder);

// The skin folder, "/" and the fixed relative part; empty while there is no skin folder.
WideString GetAppSkinsFolder();
WideString GetImagesFolder();
WideString GetGeneratedCodeFolder();
WideString GetSharedImagesFolder();
WideString GetLooksFolder();
WideString GetNonClientListsFolder();
WideString GetSkinsFolder();
WideString GetPartsFolder();

// The folder's path of `name` with the extension when that file exists; else empty (also
// for a name that is a path: a slash or backslash in it, "." or "..").
WideString GetLookFilePath(const WideString& name);
WideString GetNonClientListFilePath(const WideString& name);
WideString GetPartFilePath(const WideString& name);

// The best skin file for the base name among AppSkins/<subFolder> and then
// SharedComponents/Skins/<subFolder> (those that exist); empty when none qualifies or the
// sub-folder is a path.
WideString FindSkinFile(const WideString& subFolder, const WideString& baseName,
                        WideStringArray& qualifiers);
// The best "*.skn" file of the folders, in folder order and listing order: empty strings are
// removed from `qualifiers` first; a file scores by its qualifiers; the first file of the
// highest score wins, and one with every requested qualifier is returned at once. Empty for
// an empty base name or one holding "--".
WideString FindBestSkinFile(const WideString& baseName, WideStringArray& qualifiers,
                            const WideStringArray& folders);
// Splits the file name of `path` into base name and qualifiers: 0, or E_INVALIDARG when it is
// no skin file name (extension not exactly ".skn", empty base, or "--" at the start).
ZQRESULT ParseSkinFileName(const WideString& path, WideString& baseName,
                           WideStringArray& qualifiers);

}  // namespace ZQ::SkinUtils
