/*
 * Keeps settings documents in memory and reads or changes single values in them by handle.
 * OpenFile loads a document, or starts one from a small seed, and adds its record to MemberData;
 * the other per-file operations go from handle to record through Lookup, and those that take a key
 * go on to its node through Find. Setters create missing nodes and mark the record dirty. Changes
 * reach the disk only through Save, which SaveFile, CloseFile and CloseAll use.
 */
#include "zq/system/IniFileManagerProxy.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "zq/system/Path.h"

namespace ZQ {

namespace {

constexpr int32_t kOk = 0;
// Positive because the call still succeeded: the caller gets the handle of the record that is
// open. A test for nonzero would take it for a failure.
constexpr int32_t kAlreadyOpen = 1;
constexpr int32_t kFailed = -1;
// The answer for a handle that Lookup does not find, such as one already closed.
constexpr int32_t kNoSuchFile = -3;

std::string Utf8(const WideString& text) {
  const NarrowString narrow(text);
  // The length is passed so that the copy does not stop at a null character inside the text.
  return std::string(narrow.GetString(), size_t(narrow.GetLength()));
}

WideString Wide(const std::string& utf8) {
  WideString text;
  // Assign takes a 32-bit length, so a longer text is cut at INT32_MAX instead of giving a
  // negative length.
  text.Assign(utf8.c_str(), int32_t(std::min<size_t>(utf8.size(), INT32_MAX)));
  return text;
}

}  // namespace

struct CIniFileManagerProxy::MemberData {
  // One open file.
  struct IniFileInfo {
    int32_t handle = 0;
    std::string path;       // the file system's form of the path given to OpenFile
    std::string keyPrefix;  // the section with "." replaced by "_", then "."
    std::unique_ptr<XNode> tree;
    bool dirty = false;
    bool damaged = false;  // the file exists but did not read: set it aside before saving

    // With the section "a.b" the prefix is "a_b.", so the key "Width" is looked up as "a_b.Width".
    // Setters pass kFindCreate; without it a missing key gives null.
    XNode* Find(const WideString& key, uint32_t flags = 0) const {
      return tree->Find(keyPrefix + Utf8(key), flags);
    }
  };

  // Not owned. SetArrayString reaches SetArraySize through it.
  CIniFileManagerProxy* owner = nullptr;
  // Records are held by pointer so that their addresses stay the same when the vector grows; what
  // Lookup returns is good until the file is closed.
  std::vector<std::unique_ptr<IniFileInfo>> files;  // in the order of opening
  // Raised before use, so the first handle is 1 and 0 is left to mean no file.
  int32_t lastHandle = 0;

  // The open file of a handle, looked for from the last opened to the first.
  IniFileInfo* Lookup(int32_t handle) const {
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
      if ((*it)->handle == handle) return it->get();
    }
    return nullptr;
  }

  // The file must be in the list, since the search result is used without a check; CloseFile
  // passes what Lookup has just found. Ownership goes to the caller, and a caller that ignores the
  // result frees the record.
  std::unique_ptr<IniFileInfo> Remove(IniFileInfo* file) {
    const auto found =
        std::find_if(files.begin(), files.end(), [file](const auto& f) { return f.get() == file; });
    std::unique_ptr<IniFileInfo> removed = std::move(*found);
    files.erase(found);
    return removed;
  }

  // Writes a changed file: kOk, or kFailed with the file still marked changed.
  static int32_t Save(IniFileInfo& file) {
    // A seeded document is not dirty, so opening a missing file and closing it again without a
    // change creates nothing on disk.
    if (!file.dirty) return kOk;
    try {
      if (file.damaged) {
        // The bytes that did not read stay beside the new file, where a link at the path
        // points. Only a regular file is set aside: anything else found there now fails the
        // save below and stays as it is.
        std::string target;
        if (XNode::SaveTarget(file.path, &target) != 0) return kFailed;
        struct stat info;
        // lstat looks at the target itself and does not follow a link found there.
        if (lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
          const std::string aside = target + ".damaged";
          // ENOENT means the file went away after the lstat, so nothing is left to set aside and
          // the save can go on.
          if (rename(target.c_str(), aside.c_str()) != 0 && errno != ENOENT) return kFailed;
        }
        // Cleared as soon as the old bytes are aside, before the write. If the write fails, the
        // next Save skips this step and cannot move a newer file over the bytes that were kept.
        file.damaged = false;
      }
      if (file.tree->SaveFile(file.path, 0) != 0) return kFailed;
    } catch (const std::exception&) {
      return kFailed;
    }
    // Reached only after a successful write, so a failed SaveFile can be tried again on the open
    // file.
    file.dirty = false;
    return kOk;
  }

  // Saves a file that is being closed; a failure is reported, since its changes go with it.
  static int32_t SaveOnClose(IniFileInfo& file) {
    const int32_t result = Save(file);
    if (result != kOk) {
      std::fprintf(stderr, "settings: the changes to %s could not be saved and are lost\n",
                   file.path.c_str());
    }
    return result;
  }
};

using IniFileInfo = CIniFileManagerProxy::MemberData::IniFileInfo;

CIniFileManagerProxy::CIniFileManagerProxy() : m_data(std::make_unique<MemberData>()) {
  m_data->owner = this;
}

// Defined here because unique_ptr needs the complete MemberData to delete it, and the header only
// declares that type.
CIniFileManagerProxy::~CIniFileManagerProxy() = default;

int32_t CIniFileManagerProxy::Initialize(void*) {
  return kOk;
}

int32_t CIniFileManagerProxy::CloseAll() {
  // Works from the last opened file back to the first. Each record leaves the list before it is
  // saved and is freed at the end of its turn, so one failed save does not keep the others from
  // being written.
  while (!m_data->files.empty()) {
    std::unique_ptr<IniFileInfo> file = std::move(m_data->files.back());
    m_data->files.pop_back();
    MemberData::SaveOnClose(*file);
  }
  return kOk;
}

int32_t CIniFileManagerProxy::OpenFile(const WideString& path, const WideString& section,
                                       const WideString& applicationName, int32_t* handle) {
  if (handle == nullptr) return kFailed;
  *handle = 0;
  std::string native;
  if (!NativePath(path, &native) || native.empty()) return kFailed;
  for (auto it = m_data->files.rbegin(); it != m_data->files.rend(); ++it) {
    // Paths are compared as text in their native form. For a file that is open already the section
    // and application name of this call are ignored: the first prefix stays in use.
    if ((*it)->path == native) {
      *handle = (*it)->handle;
      return kAlreadyOpen;
    }
  }
  auto file = std::make_unique<IniFileInfo>();
  file->path = native;
  file->keyPrefix = Utf8(section);
  // Leaves the dot added next as the only one in the prefix, so a section such as "a.b" stays one
  // name.
  std::replace(file->keyPrefix.begin(), file->keyPrefix.end(), '.', '_');
  file->keyPrefix += '.';
  file->tree = XNode::LoadFile(native);
  // A missing file and one that does not read both continue with a seeded document, and the caller
  // still gets kOk.
  if (file->tree == nullptr) {
    struct stat info;
    // Only a regular file with bytes is damaged; a folder or a device at the path is no
    // settings file, and a save fails on it instead of moving it.
    file->damaged = stat(native.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
    // The name is escaped, so that any name gives a document and none adds keys to it.
    const std::string seed = "<dict><key>Application</key><string>" +
                             XNode::Escape(Utf8(applicationName)) + "</string></dict>";
    file->tree = XNode::Parse(seed, "settings seed");
    if (file->tree == nullptr) return kFailed;
  }
  // Incrementing INT32_MAX would overflow, so opening fails once the handles are used up.
  if (m_data->lastHandle == INT32_MAX) return kFailed;
  file->handle = ++m_data->lastHandle;
  *handle = file->handle;
  m_data->files.push_back(std::move(file));
  return kOk;
}

int32_t CIniFileManagerProxy::SaveFile(int32_t handle) {
  IniFileInfo* file = m_data->Lookup(handle);
  if (file == nullptr) return kNoSuchFile;
  return MemberData::Save(*file);
}

bool CIniFileManagerProxy::KeyExists(int32_t handle, const WideString& key) {
  const IniFileInfo* file = m_data->Lookup(handle);
  return file != nullptr && file->Find(key) != nullptr;
}

int32_t CIniFileManagerProxy::CloseFile(int32_t handle, bool save) {
  IniFileInfo* file = m_data->Lookup(handle);
  if (file == nullptr) return kNoSuchFile;
  // Without save the changes are dropped. With it, the record is removed whatever the result, so
  // there is no second try after kFailed.
  const int32_t result = save ? MemberData::SaveOnClose(*file) : kOk;
  m_data->Remove(file);
  return result;
}

// A missing key is no error: the result is kOk and the value stays at the default. Only an unknown
// handle gives another result, and the default is stored then too.
int32_t CIniFileManagerProxy::GetInt(int32_t handle, const WideString& key, int32_t defaultValue,
                                     int32_t* value) {
  if (value != nullptr) *value = defaultValue;
  const IniFileInfo* file = m_data->Lookup(handle);
  if (file == nullptr) return kNoSuchFile;
  const XNode* node = file->Find(key);
  if (node == nullptr || value == nullptr) return kOk;
  switch (node->GetType()) {
    case XNode::kBool:
      *value = node->GetBool() ? 1 : 0;
      break;
    case XNode::kInteger:
      *value = node->GetInt();
      break;
    // Only NaN differs from itself, which is what the comparison tests. The clamp comes before the
    // cast because converting a number outside the 32-bit range is undefined: -2.7 gives -2 and
    // 3e10 gives 2147483647.
    case XNode::kReal: {
      // Truncated toward zero and held within 32 bits; not a number is 0.
      const double real = std::trunc(double(node->GetReal()));
      *value = real == real ? int32_t(std::clamp(real, double(INT32_MIN), double(INT32_MAX))) : 0;
      break;
    }
    // A key that exists with another type, such as a string or an array, reads as 0 and not as the
    // caller's default.
    default:
      *value = 0;
  }
  return kOk;
}

int32_t CIniFileManagerProxy::SetInt(int32_t handle, const WideString& key, int32_t value) {
  IniFileInfo* file = m_data->Lookup(handle);
  if (file == nullptr) return kNoSuchFile;
  XNode* node = file->Find(key, XNode::kFindCreate);
  if (node == nullptr) return kFailed;
  node->SetInt(value);
  // Set even when the new value equals the old one, so the next save writes the file.
  file->dirty = true;
  return kOk;
}

int32_t CIniFileManagerProxy::GetString(int32_t handle, const WideString& key,
                                        WideString defaultValue, WideString* value) {
  if (value != nullptr) *value = defaultValue;
  const IniFileInfo* file = m_data->Lookup(handle);
  if (file == nullptr) return kNoSuchFile;
  const XNode* node = file->Find(key);
  // As in GetInt, a missing key leaves the default and gives kOk. A node of whatever type answers
  // with its GetText.
  if (node == nullptr || value == nullptr) return kOk;
  *value = Wide(node->GetText());
  return kOk;
}

int32_t CIniFileManagerProxy::SetString(int32_t handle, const WideString& key, WideString value) {
  IniFileInfo* file = m_data->Lookup(handle);
  if (file == nullptr) return kNoSuchFile;
  XNode* node = file->Find(key, XNode::kFindCreate);
  if (node == nullptr) return kFailed;
  node->SetString(Utf8(value));
  file->dirty = true;
  return kOk;
}

int32_t CIniFileManagerProxy::GetChildCount(int32_t handle, const WideString& key, int32_t* count) {
  if (count != nullptr) *count = 0;
  const IniFileInfo* file = m_data->Lookup(handle);
  if (file == nullptr) return kNoSuchFile;
  const XNode* node = file->Find(key);
  // Unlike GetInt and GetString, a missing key is a failure here, with the count left at 0.
  if (node == nullptr || count == nullptr) return kFailed;
  *count = int32_t(node->CountChildren(true));
  return kOk;
}

int32_t CIniFileManagerProxy::GetChildName(int32_t handle, const WideString& key, uint32_t index,
                                           WideString* name) {
  if (name != nullptr) name->Clear();
  const IniFileInfo* file = m_data->Lookup(handle);
  if (file == nullptr) return kNoSuchFile;
  const XNode* node = file->Find(key);
  const XNode* child = node != nullptr ? node->GetChild(index) : nullptr;
  if (child == nullptr || name == nullptr) return kFailed;
  *name = Wide(child->GetKey());
  return kOk;
}

int32_t CIniFileManagerProxy::GetArraySize(int32_t handle, const WideString& key, int32_t* count) {
  if (count != nullptr) *count = 0;
  const IniFileInfo* file = m_data->Lookup(handle);
  if (file == nullptr) return kNoSuchFile;
  const XNode* node = file->Find(key);
  // Stricter than GetChildCount: a node of another type fails even if it has children.
  if (node == nullptr || node->GetType() != XNode::kArray || count == nullptr) return kFailed;
  *count = int32_t(node->CountChildren(true));
  return kOk;
}

int32_t CIniFileManagerProxy::SetArraySize(int32_t handle, const WideString& key, int32_t count) {
  IniFileInfo* file = m_data->Lookup(handle);
  if (file == nullptr) return kNoSuchFile;
  // Tested before Find, so a refused size does not create the key.
  if (count < 0) return kFailed;
  XNode* node = file->Find(key, XNode::kFindCreate);
  if (node == nullptr) return kFailed;
  // The key becomes an array whatever type it had.
  node->SetType(XNode::kArray);
  node->ResizeArray(uint32_t(count));
  // Gives each slot that ResizeArray left without a node a string node, so that SetArrayString
  // finds an element at every index below the count.
  for (uint32_t i = 0; i < uint32_t(count); ++i) {
    if (node->GetChild(i) == nullptr) node->SetAt(i, new XNode(nullptr, XNode::kString));
  }
  file->dirty = true;
  return kOk;
}

int32_t CIniFileManagerProxy::GetArrayString(int32_t handle, const WideString& key, uint32_t index,
                                             WideString* text) {
  if (text != nullptr) text->Clear();
  const IniFileInfo* file = m_data->Lookup(handle);
  if (file == nullptr) return kNoSuchFile;
  const XNode* node = file->Find(key);
  if (node == nullptr || node->GetType() != XNode::kArray) return kFailed;
  const XNode* element = node->GetChild(index);
  if (element == nullptr || text == nullptr) return kFailed;
  *text = Wide(element->GetText());
  return kOk;
}

int32_t CIniFileManagerProxy::SetArrayString(int32_t handle, const WideString& key, int32_t index,
                                             WideString value) {
  IniFileInfo* file = m_data->Lookup(handle);
  if (file == nullptr) return kNoSuchFile;
  // INT32_MAX is refused because the size needed, index + 1, would overflow.
  if (index < 0 || index == INT32_MAX) return kFailed;
  XNode* node = file->Find(key, XNode::kFindCreate);
  if (node == nullptr) return kFailed;
  node->SetType(XNode::kArray);
  // An index past the end grows the array: with 2 elements and index 4 the size becomes 5, and
  // elements 2 and 3 are there without a text set by this call. The node is used again afterwards,
  // so SetArraySize must go on changing it in place.
  if (uint32_t(index) >= node->CountChildren(true) &&
      m_data->owner->SetArraySize(handle, key, index + 1) != kOk) {
    return kFailed;
  }
  XNode* element = node->GetChild(uint32_t(index));
  if (element == nullptr) return kFailed;
  element->SetString(Utf8(value));
  file->dirty = true;
  return kOk;
}

int32_t CIniFileManagerProxy::RemoveArrayItem(int32_t handle, const WideString& key,
                                              int32_t index) {
  IniFileInfo* file = m_data->Lookup(handle);
  if (file == nullptr) return kNoSuchFile;
  // Looked up without kFindCreate, so removing from a missing key fails and leaves the document as
  // it was.
  XNode* node = file->Find(key);
  if (node == nullptr || node->GetType() != XNode::kArray || index < 0) return kFailed;
  XNode* element = node->GetChild(uint32_t(index));
  if (element == nullptr) return kFailed;
  node->RemoveChild(element);
  file->dirty = true;
  return kOk;
}

}  // namespace ZQ
