// FileDialog.cpp: the editor's file dialogs over the editor host's dialog.
#include "zq/editor/FileDialog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "zq/app/OSWindow.h"
#include "zq/app/RootWindow.h"
#include "zq/control/ControlHost.h"
#include "zq/editor/Editor.h"
#include "zq/system/Path.h"

namespace ZQ {
namespace {

constexpr uint32_t kMessageBoxIconWarning = 0x30;
constexpr char16_t kFileExistsText[] = u" already exists.\nDo you want to replace it?";
constexpr char16_t kSaveAsCaption[] = u"Save As";

// Strips spaces only; tabs and line ends stay. The result is a view into the caller's characters,
// so it must not outlive them.
std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

std::string Utf8(std::u16string_view text) {
  // A view carries no terminator, so it is copied into a std::u16string first, whose c_str() has
  // one.
  return WideString(std::u16string(text).c_str()).ToOther().GetString();
}

// ".ext" for "ext" or ".ext"; empty for an empty extension.
WideString NormalizedExtension(const WideString& extension) {
  if (extension.IsEmpty() || extension.GetString()[0] == u'.') return extension;
  return WideString(u".") + extension;
}

bool HasExtension(const WideString& path) {
  const WideString file = GetPathFileName(path);
  const std::u16string_view name = file.GetView();
  const size_t dot = name.rfind(u'.');
  // A dot at position 0 does not count: ".profile" has no extension by this test and would become
  // ".profile.txt", while "a.txt" has its dot at 1.
  return dot != std::u16string_view::npos && dot > 0;
}

// The path with the default extension (".ext", or empty) when its file name has none; a
// name ending in a dot takes the extension without a second dot.
WideString WithExtension(const WideString& path, const WideString& extension) {
  if (extension.IsEmpty()) return path;
  const WideString file = GetPathFileName(path);
  // "notes." with ".txt" becomes "notes.txt", as Mid(1) drops the extension's own dot. This must
  // run before HasExtension, which takes the closing dot for an extension and would leave the path
  // unchanged.
  if (!file.IsEmpty() && file.GetView().back() == u'.') {
    return path + extension.Mid(1);
  }
  return HasExtension(path) ? path : path + extension;
}

bool Exists(const WideString& path) {
  struct stat info {};
  // A folder counts as existing too, and a failure of stat, whatever its cause, counts as absent.
  return ::stat(path.ToOther().GetString(), &info) == 0;
}

// The window of the application's active root window, which owns the dialog.
ui::Window* ActiveWindow() {
  // Each step may give null, and the request then has no owner. dynamic_cast passes null through,
  // so a missing active root window needs no test of its own.
  LControlApplication* app = GetControlApplication();
  if (app == nullptr) return nullptr;
  const RCPtr<LControlRootWindow> active = app->GetActiveRootWindow();
  auto* root = dynamic_cast<LRootWindow*>(active.Get());
  if (root == nullptr) return nullptr;
  auto* os = dynamic_cast<OSWindow*>(root->GetOSWindow());
  return os == nullptr ? nullptr : os->GetWindow();
}

// The default chooser. It ignores the multiple flag and returns at most one path, so even a
// multi-select open yields one file through the host. An empty path counts as a cancel.
std::optional<std::vector<WideString>> HostChooser(const ui::FileDialogRequest& request, bool) {
  IEditorHost* host = GetEditorHost();
  if (host == nullptr) return std::nullopt;
  std::optional<WideString> path = host->ShowFileDialog(request);
  if (!path || path->IsEmpty()) return std::nullopt;
  return std::vector<WideString>{*path};
}

}  // namespace

LFileDialog::LFileDialog(const WideString& initialFolder)
    : m_initialFolder(initialFolder), m_chooser(HostChooser) {}

std::vector<std::string> LFileDialog::PatternsOf(const WideString& filter) {
  std::vector<std::string> patterns;
  const std::u16string_view text = filter.GetView();
  size_t start = 0;
  // Even fields are descriptions, odd ones pattern lists: "Text|*.txt;*.md|All|*.*" gives "*.txt",
  // "*.md" and "*". The last field ends at text.size(), so start becomes size + 1 and stops the
  // loop; an empty filter passes once and gives no patterns.
  for (int field = 0; start <= text.size(); ++field) {
    size_t end = text.find(u'|', start);
    if (end == std::u16string_view::npos) end = text.size();
    if (field % 2 == 1) {  // the pattern list of a pair
      const std::u16string_view list = text.substr(start, end - start);
      size_t p = 0;
      while (p <= list.size()) {
        size_t q = list.find(u';', p);
        if (q == std::u16string_view::npos) q = list.size();
        std::string pattern = Utf8(Trim(list.substr(p, q - p)));
        // Rewritten before the search for repeats, so "*.*" and "*" end up as one entry.
        if (pattern == "*.*") pattern = "*";
        if (!pattern.empty() &&
            std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) {
          patterns.push_back(pattern);
        }
        p = q + 1;
      }
    }
    start = end + 1;
  }
  return patterns;
}

std::optional<std::vector<WideString>> LFileDialog::Choose(ui::FileDialogRequest& request,
                                                           bool multiple,
                                                           const WideString& filter) {
  // ShowOpen and the first round of ShowSave leave the folder empty; a repeated save dialog brings
  // its own, which must win here.
  if (request.folder.empty()) request.folder = m_initialFolder.ToOther().GetString();
  request.patterns = PatternsOf(filter);
  request.owner = ActiveWindow();
  if (!m_chooser) return std::nullopt;
  std::optional<std::vector<WideString>> chosen = m_chooser(request, multiple);
  if (!chosen || chosen->empty()) return std::nullopt;
  for (const WideString& path : *chosen) {
    // One empty path voids the whole choice, so the callers can use front() and each path
    // untested.
    if (path.IsEmpty()) return std::nullopt;
  }
  // One file only unless several were asked for.
  if (!multiple) chosen->resize(1);
  return chosen;
}

ZQRESULT LFileDialog::ShowOpen(const WideString& filter, const WideString& defaultExtension,
                               const WideString& title, bool multiSelect) {
  ui::FileDialogRequest request;
  request.save = false;
  request.title = title.ToOther().GetString();
  // Cleared before the dialog, so a cancelled open leaves no path from an earlier call.
  m_fileName.Clear();
  std::optional<std::vector<WideString>> chosen = Choose(request, multiSelect, filter);
  if (!chosen) return E_FAIL;
  const WideString extension = NormalizedExtension(defaultExtension);
  for (WideString& path : *chosen) {
    const WideString withExtension = WithExtension(path, extension);
    // The path as chosen wins if it exists. "notes" becomes "notes.txt" only when the first is
    // absent and the second present; when neither exists, "notes" is still returned with S_OK.
    if (!Exists(path) && Exists(withExtension)) path = withExtension;
  }
  if (multiSelect) {
    // A single open skips this and leaves the list of the last multiple selection in place.
    m_fileNames.SetCount(0);
    for (const WideString& path : *chosen) m_fileNames.InsertAt(m_fileNames.GetCount(), path);
  }
  const WideString folder = GetPathDirectory(chosen->front());
  // Several files: the path text holds their folder only.
  m_fileName = chosen->size() > 1 ? folder : chosen->front();
  m_initialFolder = folder;
  return S_OK;
}

ZQRESULT LFileDialog::ShowSave(const WideString& filter, const WideString& defaultExtension,
                               const WideString& title, int32_t maximumLength) {
  return ShowSave(filter, defaultExtension, title, WideString(), maximumLength);
}

ZQRESULT LFileDialog::ShowSave(const WideString& filter, const WideString& defaultExtension,
                               const WideString& title, const WideString& defaultName,
                               int32_t maximumLength) {
  // Refused before m_fileName changes or a dialog shows. A negative maximum passes and skips the
  // length test below.
  if (maximumLength == 0) return E_INVALIDARG;
  // m_fileName also carries the dialog's proposal from round to round, so it is sure to be a
  // chosen path only after S_OK.
  m_fileName = defaultName.IsEmpty() ? WideString(kUntitledFileName) : defaultName;
  const WideString extension = NormalizedExtension(defaultExtension);
  std::string folder;  // empty: the initial folder
  WideString path;
  for (;;) {
    ui::FileDialogRequest request;
    request.save = true;
    request.title = title.ToOther().GetString();
    request.fileName = m_fileName.ToOther().GetString();
    request.folder = folder;
    std::optional<std::vector<WideString>> chosen = Choose(request, false, filter);
    if (!chosen) return E_FAIL;
    path = WithExtension(chosen->front(), extension);
    m_fileName = path;
    // The platform dialog does not ask before a file is replaced, and the extension may
    // only now name one: ask about the final name; No shows the dialog again there.
    IEditorHost* host = GetEditorHost();
    // Without a host there is nobody to ask, and the existing file's path is accepted.
    if (!Exists(path) || host == nullptr) break;
    const WideString name = GetPathFileName(path);
    const WideString text = name + WideString(kFileExistsText);
    const WideString caption = title.IsEmpty() ? WideString(kSaveAsCaption) : title;
    if (host->ShowMessageBox(text, caption, kMessageBoxYesNo | kMessageBoxIconWarning) ==
        kAnswerYes) {
      break;
    }
    // After No to "/tmp/notes.txt" the next round proposes "notes.txt" in "/tmp", not in the
    // initial folder.
    m_fileName = name;
    folder = GetPathDirectory(path).ToOther().GetString();
  }
  // The length is that of the file name with its added extension, without the folder: "notes" plus
  // ".txt" is 9 characters and fails a limit of 8. The caller gets E_FAIL even where no host can
  // show the message.
  if (maximumLength > 0 && GetPathFileName(path).GetLength() > maximumLength) {
    if (IEditorHost* host = GetEditorHost()) {
      std::u16string text(kFileNameTooLongText);
      const std::u16string number = WideString(uint32_t(maximumLength), 0).GetString();
      // The text must keep its "%d": without it find returns npos and replace throws.
      text.replace(text.find(u"%d"), 2, number);
      host->ShowMessageBox(WideString(text.c_str()), WideString(kFileSaveErrorCaption),
                           kMessageBoxOk | kMessageBoxIconError);
    }
    return E_FAIL;
  }
  // Reached on success only, so a cancelled or too long save leaves the initial folder as it was.
  m_initialFolder = GetPathDirectory(path);
  return S_OK;
}

WideString GetDocumentsFolder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return WideString();
  const std::string homeFolder = home;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string configFolder =
      config != nullptr && config[0] == '/' ? std::string(config) : homeFolder + "/.config";
  // If the file cannot be opened, the first getline fails and the home folder is returned.
  std::ifstream dirs(configFolder + "/user-dirs.dirs");
  std::string line;
  while (std::getline(dirs, line)) {
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    // The key ends in a quote itself, so the size test demands one more character; otherwise a
    // line holding just the key would have that quote taken for the closing one too.
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // "$HOME/Documents" loses its first five characters and gets the home folder in front.
    if (value.rfind("$HOME", 0) == 0) value = homeFolder + value.substr(5);
    struct stat info {};
    // A value that is relative or names no folder is passed over, and later lines may still supply
    // one.
    if (!value.empty() && value[0] == '/' && ::stat(value.c_str(), &info) == 0 &&
        S_ISDIR(info.st_mode)) {
      return WideString(value.c_str());
    }
  }
  return WideString(homeFolder.c_str());
}

}  // namespace ZQ
