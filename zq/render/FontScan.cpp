// FontScan.cpp: the font folders, their scan into the font-file list, and the face
// identifiers of fonts.
#include "zq/render/FontScan.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "zq/base/Exception.h"
#include "zq/base/RCPtrMap.h"
#include "zq/render/Font.h"
#include "zq/render/Sfnt.h"
#include "zq/system/Path.h"

namespace ZQ {

namespace {

using FontFileMap = RCPtrMap<LFont, LFontFileInfo, 8>;

// Built on first use and never destroyed, as the font list is.
LFontFileInfo::FileList& Files() {
  static auto* files = new LFontFileInfo::FileList();
  return *files;
}

FontFileMap& FontToFile() {
  static auto* map = new FontFileMap();
  return *map;
}

std::vector<WideString>& ChosenFolders() {
  static auto* folders = new std::vector<WideString>();
  return *folders;
}

// Sub-folders deeper than this are not entered (a real font tree is three or four deep).
constexpr int kMaxFolderDepth = 32;

// The folder of the running program, empty when it cannot be read.
std::string ProgramFolder() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || size_t(length) >= path.size()) return {};
  path.resize(size_t(length));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool HasExtension(const std::string& name, const char* extension) {
  const size_t n = std::char_traits<char>::length(extension);
  if (name.size() <= n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = name[name.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

// Collects the .ttf and .ttc files below `folder` (a native path) in path order. Links are
// followed; a folder met twice (through a link) is entered once.
void Walk(const std::string& folder, int depth, std::set<std::pair<dev_t, ino_t>>& entered,
          std::vector<WideString>& ttf, std::vector<WideString>& ttc) {
  struct stat status;
  if (depth > kMaxFolderDepth || stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      !entered.insert({status.st_dev, status.st_ino}).second) {
    return;
  }
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(directory);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    if (stat(path.c_str(), &status) != 0) continue;
    if (S_ISDIR(status.st_mode)) {
      Walk(path, depth + 1, entered, ttf, ttc);
      continue;
    }
    if (!S_ISREG(status.st_mode)) continue;
    std::vector<WideString>* list = HasExtension(name, ".ttf")   ? &ttf
                                    : HasExtension(name, ".ttc") ? &ttc
                                                                 : nullptr;
    WideString widePath;
    // Names that are not UTF-8 have no framework form and are left out, as in every listing.
    if (list != nullptr && FromNativePath(path, &widePath)) list->push_back(widePath);
  }
}

// The slot a subfamily (lower-cased) chooses.
int32_t SlotOf(const WideString& subfamily) {
  if (subfamily.Equals(u"bold")) return LFontFileInfo::kBold;
  if (subfamily.Equals(u"italic") || subfamily.Equals(u"oblique")) return LFontFileInfo::kItalic;
  if (subfamily.Equals(u"bold italic") || subfamily.Equals(u"bold oblique")) {
    return LFontFileInfo::kBoldItalic;
  }
  return LFontFileInfo::kRegular;
}

// The newest entry of the family (same text buffer or exactly equal), else null.
RCPtr<LFontFileInfo> FindFamily(const WideString& family) {
  const LFontFileInfo::FileList& files = Files();
  for (uint32_t i = files.GetCount(); i-- > 0;) {
    const RCPtr<LFontFileInfo>& entry = files.GetAt(i);
    if (entry->GetFamily().GetBuffer() == family.GetBuffer() || entry->GetFamily().Equals(family)) {
      return entry;
    }
  }
  return nullptr;
}

// Which slot stands in for an empty one, in order of preference, by style (slots: 0 regular,
// 1 bold, 2 italic, 3 bold italic).
constexpr int32_t kSubstitutes[4][4] = {
    {0, 1, 2, 3},  // regular: regular, bold, italic, bold italic
    {1, 3, 0, 2},  // bold: bold, bold italic, regular, italic
    {2, 3, 0, 1},  // italic: italic, bold italic, regular, bold
    {3, 1, 2, 0},  // bold italic: bold italic, bold, italic, regular
};

// The entry of a face identifier, else null.
const LFontFileInfo* EntryOf(int32_t faceID) {
  if (faceID < 0) return nullptr;
  const LFontFileInfo::FileList& files = Files();
  const uint32_t index = uint32_t(faceID) >> 2;
  return index < files.GetCount() ? files.GetAt(index).Get() : nullptr;
}

}  // namespace

std::vector<WideString> LFontFileInfo::GetFontFolders() {
  if (!ChosenFolders().empty()) return ChosenFolders();
  std::vector<std::string> native = {"/usr/share/fonts", "/usr/local/share/fonts"};
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    native.push_back(std::string(home) + "/.local/share/fonts");
  }
  if (const std::string program = ProgramFolder(); !program.empty()) {
    native.push_back(program + "/fonts");
  }
  std::vector<WideString> folders;
  for (const std::string& folder : native) {
    WideString path;
    if (FromNativePath(folder, &path)) folders.push_back(path);
  }
  return folders;
}

void LFontFileInfo::SetFontFolders(const std::vector<WideString>& folders) {
  ChosenFolders() = folders;
  ClearInstalledFontNames();
}

std::vector<WideString> LFontFileInfo::ListFontFiles(const std::vector<WideString>& folders) {
  std::vector<WideString> files;
  for (const WideString& folder : folders) {
    std::string native;
    if (!NativePath(folder, &native)) continue;
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    std::set<std::pair<dev_t, ino_t>> entered;
    std::vector<WideString> ttf;
    std::vector<WideString> ttc;
    Walk(native, 0, entered, ttf, ttc);
    files.insert(files.end(), ttf.begin(), ttf.end());
    files.insert(files.end(), ttc.begin(), ttc.end());
  }
  return files;
}

void LFontFileInfo::ClearFontFiles() {
  FontToFile().RemoveAll();
  Files().RemoveAll();
}

ZQRESULT LFontFileInfo::ScanFontFolder() {
  ClearFontFiles();
  const std::vector<WideString> folders = GetFontFolders();
  if (std::none_of(folders.begin(), folders.end(), &DirectoryExists)) return E_FAIL;
  SfntNames names;
  for (const WideString& path : ListFontFiles(folders)) {
    // A file that cannot be opened, or whose header cannot be read, is skipped; a face
    // without a usable name table adds nothing.
    FileSfntSource source(path);
    if (!source.IsOpen() || ReadSfntNames(source, names) < 0) continue;
    for (const SfntNamePair& pair : names.pairs) {
      Register(pair.family, pair.subfamily, path, int32_t(pair.face));
    }
  }
  return S_OK;
}

void LFontFileInfo::Register(const WideString& family, const WideString& subfamily,
                             const WideString& path, int32_t face) {
  RCPtr<LFontFileInfo> entry = FindFamily(family);
  if (!entry) {
    FileList& files = Files();
    entry = new LFontFileInfo(family, int32_t(files.GetCount()));
    files.Add(entry);
  }
  const int32_t slot = SlotOf(subfamily);
  entry->m_paths[slot] = path;
  entry->m_faces[slot] = face;
}

int32_t LFontFileInfo::GetFileID(const LFont& font) {
  FontFileMap& map = FontToFile();
  // Every font is held by the font list, so this pointer is never its last holder.
  const ConstRCPtr<LFont> key(&font);
  RCPtr<LFontFileInfo> entry = map.Lookup(key);
  if (!entry) {
    entry = FindFamily(font.GetFamily());
    if (!entry) {
      WideString family;
      float size = 0;
      int32_t style = 0;
      if (GetSystemFont(family, size, style) >= 0) entry = FindFamily(family);
    }
    // Neither the family nor the system font's: text is drawn in the first family scanned
    // rather than not at all.
    if (!entry && Files().GetCount() > 0) entry = Files().GetAt(0);
    if (!entry) ThrowRuntimeError(Here("ZQ::LFontFileInfo::GetFileID"));
    map.SetAt(key, entry);
  }
  // Underline and strikeout have no file of their own; or-ed into the identifier they would
  // name the next family's files.
  const int32_t style = font.GetStyle() & 3;
  if (entry->m_paths[style].IsEmpty()) {
    for (const int32_t slot : kSubstitutes[style]) {
      if (entry->m_paths[slot].IsEmpty()) continue;
      entry->m_paths[style] = entry->m_paths[slot];
      entry->m_faces[style] = entry->m_faces[slot];
      break;
    }
  }
  return entry->m_index * 4 | style;
}

WideString LFontFileInfo::GetFilePath(int32_t faceID) {
  const LFontFileInfo* entry = EntryOf(faceID);
  return entry == nullptr ? WideString() : entry->m_paths[faceID & 3];
}

int32_t LFontFileInfo::GetFaceIndex(int32_t faceID) {
  const LFontFileInfo* entry = EntryOf(faceID);
  return entry == nullptr ? 0 : entry->m_faces[faceID & 3];
}

const LFontFileInfo::FileList& LFontFileInfo::GetFontFileList() {
  return Files();
}

}  // namespace ZQ
