// SkinFolders.cpp: the developer skin folder, its layout and the skin file lookup.
#include "zq/editor/SkinFolders.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "zq/base/TextRuntime.h"
#include "zq/system/Path.h"

namespace ZQ::SkinUtils {

namespace {

// A function-local static is constructed on first use, so it is ready even when called during
// static initialization. The folder getters rebuild their paths from it on each call, so a new
// folder set by SetSkinFolder takes effect at once.
WideString& SkinFolder() {
  static WideString folder;
  return folder;
}

// The skin folder joined with the parts; empty without a skin folder.
WideString Below(std::initializer_list<const char16_t*> parts) {
  const WideString& root = SkinFolder();
  if (root.IsEmpty()) return WideString();
  WideString path = root;
  for (const char16_t* part : parts) {
    // Adds the separator just where the path so far lacks one. With the root "/dev", the parts
    // "SharedComponents" and "Looks" give "/dev/SharedComponents/Looks".
    if (!EndsWithBackslash(path)) path += WideString(u"/");
    path += WideString(part);
  }
  return path;
}

// An empty folder gives an empty path; otherwise a missing root would turn "x" into "/x" at the
// top of the file system.
WideString Join(const WideString& folder, const WideString& name) {
  if (folder.IsEmpty()) return WideString();
  return folder + WideString(u"/") + name;
}

// A name that stays one entry of its folder: no separator of either kind (the file system
// takes a backslash as "/"), no zero, not "." or "..". Names come from skin files, and one
// such as "../../x" would otherwise reach outside the skin folder.
bool IsPlainName(std::u16string_view name) {
  if (name == u"." || name == u"..") return false;
  // The length 3 is spelled out because the literal holds a zero: without it the view would end
  // before that zero and the search would miss it. An empty name passes this test.
  return name.find_first_of(std::u16string_view(u"/\\\0", 3)) == std::u16string_view::npos;
}

// The name is checked before the extension is added and the disk is asked, so a name with a
// separator does not reach FileExists.
WideString ExistingFile(const WideString& folder, const WideString& name, const char16_t* ext) {
  if (folder.IsEmpty() || !IsPlainName(name.GetView())) return WideString();
  const WideString path = Join(folder, name + WideString(ext));
  return FileExists(path) ? path : WideString();
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = char16_t(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = char16_t(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

// Assigns by length because the views passed in are slices of longer file names and have no
// terminating zero at their end.
WideString Text(std::u16string_view view) {
  WideString text;
  text.Assign(view.data(), int32_t(view.size()));
  return text;
}

}  // namespace

WideString GetSkinFolder() { return SkinFolder(); }
bool HasSkinFolder() { return !SkinFolder().IsEmpty(); }
void SetSkinFolder(const WideString& folder) { SkinFolder() = folder; }

WideString GetAppSkinsFolder() { return Below({u"AppSkins"}); }
WideString GetImagesFolder() { return Below({u"Images"}); }
WideString GetGeneratedCodeFolder() { return Below({u"GeneratedCode"}); }
WideString GetSharedImagesFolder() { return Below({u"SharedComponents", u"Images"}); }
WideString GetLooksFolder() { return Below({u"SharedComponents", u"Looks"}); }
WideString GetNonClientListsFolder() { return Below({u"SharedComponents", u"NonClientLists"}); }
WideString GetSkinsFolder() { return Below({u"SharedComponents", u"Skins"}); }
WideString GetPartsFolder() { return Below({u"SharedComponents", u"Parts"}); }

WideString GetLookFilePath(const WideString& name) {
  return ExistingFile(GetLooksFolder(), name, kLookExtension);
}
WideString GetNonClientListFilePath(const WideString& name) {
  return ExistingFile(GetNonClientListsFolder(), name, kNonClientListExtension);
}
WideString GetPartFilePath(const WideString& name) {
  return ExistingFile(GetPartsFolder(), name, kPartExtension);
}

// The AppSkins folder is listed first, and FindBestSkinFile replaces its best file just for a
// higher score, so an application's skin wins a tie against a shared one. Empty strings are
// removed from the caller's `qualifiers` on the way.
WideString FindSkinFile(const WideString& subFolder, const WideString& baseName,
                        WideStringArray& qualifiers) {
  WideStringArray folders;
  if (!IsPlainName(subFolder.GetView())) return WideString();
  for (const WideString& root : {GetAppSkinsFolder(), GetSkinsFolder()}) {
    if (root.IsEmpty()) continue;
    const WideString folder = Join(root, subFolder);
    if (DirectoryExists(folder)) folders.InsertAt(folders.GetCount(), folder);
  }
  return FindBestSkinFile(baseName, qualifiers, folders);
}

// With "a", "b", "c" requested, "Main--a.skn" scores 100 and "Main--b_c.skn" scores 011, so the
// single but earlier qualifier wins. "Main--a_d.skn" is refused because "d" was not requested, and
// plain "Main.skn" scores 000 and serves as the fallback.
WideString FindBestSkinFile(const WideString& baseName, WideStringArray& qualifiers,
                            const WideStringArray& folders) {
  const std::u16string_view base = baseName.GetView();
  if (base.empty() || base.find(u"--") != std::u16string_view::npos) return WideString();
  // Runs backwards so that a removal does not shift entries still to be visited. The count `n` is
  // taken afterwards, since it fixes the length of the scores.
  for (uint32_t i = qualifiers.GetCount(); i-- > 0;) {
    if (qualifiers.GetAt(i).IsEmpty()) qualifiers.RemoveRange(i, 1);
  }
  const uint32_t n = qualifiers.GetCount();
  // A score is a string of n bits, the first requested qualifier's first; comparing two
  // scores as strings compares them as numbers of n bits, for any n.
  std::vector<bool> bestScore;
  // Needed beside `bestScore`: with no qualifiers requested a real score is an empty vector too,
  // and comparing it with the initial one could not tell that no file was found yet.
  bool found = false;
  WideString best;
  for (uint32_t f = 0; f < folders.GetCount(); ++f) {
    WideStringArray paths;
    GetDirectoryContents(folders.GetAt(f), WideString(u"*") + WideString(kSkinExtension), paths);
    for (uint32_t p = 0; p < paths.GetCount(); ++p) {
      const WideString& path = paths.GetAt(p);
      const WideString fileName = GetPathFileName(path);
      const std::u16string_view name = fileName.GetView();
      if (name.size() < base.size() || !EqualNoCase(name.substr(0, base.size()), base)) continue;
      const std::u16string_view rest = name.substr(base.size());
      // The base must end where the extension or "--" begins: "Main" accepts "Main.skn" and
      // "Main--dark.skn" but not "MainMenu.skn". The base is matched ignoring ASCII case, the
      // extension exactly.
      if (rest != std::u16string_view(kSkinExtension) && rest.substr(0, 2) != u"--") continue;
      WideString parsedBase;
      WideStringArray fileQualifiers;
      if (Failed(ParseSkinFileName(path, parsedBase, fileQualifiers))) continue;
      // A file with more qualifiers than requested must carry an unrequested or a repeated one, so
      // it is dropped before scoring.
      if (fileQualifiers.GetCount() > n) continue;
      std::vector<bool> score(n, false);
      bool requested = true;
      for (uint32_t q = 0; q < fileQualifiers.GetCount() && requested; ++q) {
        requested = false;
        for (uint32_t i = 0; i < n; ++i) {
          if (EqualNoCase(qualifiers.GetAt(i).GetView(), fileQualifiers.GetAt(q).GetView())) {
            score[i] = requested = true;
            break;
          }
        }
      }
      // The strict comparison keeps the earlier file when scores are equal, which makes folder
      // order and listing order the tie-breaker.
      if (!requested || (found && !(bestScore < score))) continue;
      best = path;
      bestScore = std::move(score);
      found = true;
      // No zero bit left means no later file can score higher. With n = 0 the range is empty, so
      // the first file without qualifiers is returned here.
      if (std::find(bestScore.begin(), bestScore.end(), false) == bestScore.end()) return best;
    }
  }
  return best;
}

// Both outputs are cleared first, so a failure leaves them empty instead of holding an earlier
// result. "Main--dark_big.skn" gives the base "Main" and the qualifiers "dark" and "big".
ZQRESULT ParseSkinFileName(const WideString& path, WideString& baseName,
                           WideStringArray& qualifiers) {
  baseName = WideString();
  qualifiers.SetCount(0);
  const WideString fileName = GetPathFileName(path);
  const std::u16string_view name = fileName.GetView();
  const std::u16string_view ext(kSkinExtension);
  if (name.size() < ext.size() || name.substr(name.size() - ext.size()) != ext) {
    return E_INVALIDARG;
  }
  const std::u16string_view stem = name.substr(0, name.size() - ext.size());
  if (stem.empty()) return E_INVALIDARG;
  // The first "--" is the split point; a later one stays in the qualifiers, so "a--b--c.skn" has
  // the base "a" and the one qualifier "b--c".
  const size_t dashes = stem.find(u"--");
  if (dashes == std::u16string_view::npos) {
    baseName = Text(stem);
    return 0;
  }
  if (dashes == 0) return E_INVALIDARG;
  baseName = Text(stem.substr(0, dashes));
  std::u16string_view rest = stem.substr(dashes + 2);
  // Stops at a leading underscore as well as when none is left, so "x__y" gives "x" and then "_y"
  // instead of an empty qualifier between them.
  for (size_t underscore = rest.find(u'_'); underscore != std::u16string_view::npos &&
                                            underscore > 0;
       underscore = rest.find(u'_')) {
    qualifiers.InsertAt(qualifiers.GetCount(), Text(rest.substr(0, underscore)));
    rest = rest.substr(underscore + 1);
  }
  // Whatever remains becomes the last qualifier, even when it is empty, as for "Main--.skn".
  // FindBestSkinFile refuses such a file, since it has removed empty strings from the requested
  // ones.
  qualifiers.InsertAt(qualifiers.GetCount(), Text(rest));
  return 0;
}

}  // namespace ZQ::SkinUtils
