// FileDialog.h: ZQ::LFileDialog, the skin editor's file open and save dialogs. A caller makes
// one for one choice of a file, shows a dialog and reads the chosen path back. The dialog
// itself is the editor host's (IEditorHost::ShowFileDialog, over the platform's dialog
// backend); a test or another program may put its own chooser in its place.
//
// Filters are one text of pairs separated by '|': a description, then its patterns separated
// by ';' ("Text (*.txt)|*.txt|All Files (*.*)|*.*"). The platform dialog lists the files any
// pattern of any pair matches ("*.*" stands for every file, as the pattern means on the
// system the filters were written for). A save whose chosen name has no extension gets the
// default extension (a name ending in a dot gets it without a second dot); when the name
// then names an existing file, a message box asks whether to replace it, and No shows the
// dialog again. An open of a name without extension that does not exist takes the name
// with the default extension when that exists.
//
// After every successful choice the object's initial folder becomes the folder of the choice,
// so the next dialog on the same object opens there.
//
// Threads: the user-interface thread; the dialogs are modal and run inside the call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Dialogs.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"
#include "zq/base/StringArray.h"
#include "zq/base/StringT.h"

namespace ZQ {

// The name a save dialog proposes when the caller gives none.
inline constexpr char16_t kUntitledFileName[] = u"Untitled";
// The message and caption when a chosen name is longer than a save allows ("%d": the limit).
inline constexpr char16_t kFileNameTooLongText[] =
    u"The file length is larger than the maximum limit of %d characters ";
inline constexpr char16_t kFileSaveErrorCaption[] = u"File Save Error";

class LFileDialog : public virtual LRefCountedObject {
 public:
  // Shows a dialog: the chosen paths (one, or several for a multiple selection), or nothing
  // when the dialog was cancelled.
  using Chooser = std::function<std::optional<std::vector<WideString>>(
      const ui::FileDialogRequest& request, bool multiple)>;

  // `initialFolder`: where the first dialog opens.
  explicit LFileDialog(const WideString& initialFolder);

  // An open dialog: S_OK when the user chose, E_FAIL when cancelled. With `multiSelect` the
  // user may choose several files: GetFileNames lists their paths (one path for one file) and
  // GetFileName gives the folder when several were chosen. Without it only one file can be
  // chosen, whatever an earlier call on this object asked.
  ZQRESULT ShowOpen(const WideString& filter, const WideString& defaultExtension,
                    const WideString& title, bool multiSelect);
  // A save dialog proposing "Untitled"; `maximumLength` limits the chosen file name's length
  // in characters (-1: no limit).
  ZQRESULT ShowSave(const WideString& filter, const WideString& defaultExtension,
                    const WideString& title, int32_t maximumLength);
  // A save dialog proposing `defaultName` ("Untitled" when empty): S_OK when the user chose,
  // E_FAIL when cancelled or when the chosen name is longer than `maximumLength` (greater
  // than 0; -1 no limit), which a message box reports; E_INVALIDARG at once for a maximum of
  // 0.
  ZQRESULT ShowSave(const WideString& filter, const WideString& defaultExtension,
                    const WideString& title, const WideString& defaultName, int32_t maximumLength);

  // The chosen path (the folder after a multiple selection of several files).
  WideString GetFileName() const { return m_fileName; }
  // The paths of the last multiple selection.
  const WideStringArray& GetFileNames() const { return m_fileNames; }
  // Where the next dialog opens.
  const WideString& GetInitialFolder() const { return m_initialFolder; }

  // Replaces the editor host's dialog (tests, other programs).
  void SetChooser(Chooser chooser) { m_chooser = std::move(chooser); }

  // The patterns of a filter text, in order and without repeats; "*.*" becomes "*".
  static std::vector<std::string> PatternsOf(const WideString& filter);

 private:
  std::optional<std::vector<WideString>> Choose(ui::FileDialogRequest& request, bool multiple,
                                                const WideString& filter);

  WideString m_fileName;
  WideStringArray m_fileNames;
  WideString m_initialFolder;
  Chooser m_chooser;
};

// The user's documents folder: XDG_DOCUMENTS_DIR of the user's user-dirs.dirs when that
// folder exists, else the home folder; empty when there is no home folder.
WideString GetDocumentsFolder();

}  // namespace ZQ
