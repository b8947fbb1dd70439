// Editor.h: what the skin editor asks of the program it runs in (IEditorHost: root windows,
// message boxes, file dialogs, the installed fonts and whether animations run), the editor's
// own application skin "Framework.Skinning", and the entry point a program calls to open the
// editor.
//
// The program installs its host with SetEditorHost before it opens the editor; tests install
// a scripted one (headless windows in virtual time, answered message boxes and file dialogs,
// a fixed font list, animations that finish at once). The skin is compiled into the library
// (skin/FrameworkSkinning.dsc) and added to the running application's descriptor when the
// descriptor has no skin of that name; the program's own skin files never carry it.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/Dialogs.h"
#include "zq/app/RootWindow.h"
#include "zq/base/StringT.h"
#include "zq/control/ControlFactory.h"
#include "zq/controls/Dialog.h"

namespace ZQ {

// Message-box flags and answers of the editor's questions.
inline constexpr uint32_t kMessageBoxOk = 0x00;
inline constexpr uint32_t kMessageBoxYesNoCancel = 0x03;
inline constexpr uint32_t kMessageBoxYesNo = 0x04;
inline constexpr uint32_t kMessageBoxIconError = 0x10;
inline constexpr int32_t kAnswerOk = 1;
inline constexpr int32_t kAnswerCancel = 2;
inline constexpr int32_t kAnswerYes = 6;
inline constexpr int32_t kAnswerNo = 7;

class IEditorHost {
 public:
  virtual ~IEditorHost() = default;
  // A root window holding the root control of `descriptor`, not yet shown; null when it
  // cannot be made. `unowned`: a top-level window (with the three boxes as asked); else a
  // window owned by the active root window, framed as a modal dialog.
  virtual RCPtr<LRootWindow> CreateRootWindow(const RCPtr<LControlDescriptor>& descriptor,
                                              bool unowned, bool systemMenu, bool minimizeBox,
                                              bool maximizeBox) = 0;
  // Shows the window and brings it to the front (through its OS window).
  virtual void ShowRootWindow(const RCPtr<LRootWindow>& window);
  // A message box with the flags above: the answer (1 OK, 2 Cancel, 6 Yes, 7 No); closing the
  // box answers Cancel, or No when there is no Cancel.
  virtual int32_t ShowMessageBox(const WideString& text, const WideString& caption,
                                 uint32_t flags) = 0;
  // A file open or save dialog: the chosen path, or nothing when cancelled.
  virtual std::optional<WideString> ShowFileDialog(const ui::FileDialogRequest& request) = 0;
  // Whether a font of that name is installed (the font panel lists only those): the
  // framework's installed-font list.
  virtual bool IsFontInstalled(const WideString& name) const;
  // Whether expanding and collapsing panels jump to their end at once.
  virtual bool AnimationsAreInstant() const { return false; }
};

// A host over an application object that makes root windows and message boxes as the editor
// asks (CreateRootWindow and ShowMessageBox of those signatures: the control panel's) and a
// dialog backend for the file dialogs. Both outlive the host.
template <class App>
class ApplicationEditorHost final : public IEditorHost {
 public:
  ApplicationEditorHost(App& app, ui::DialogBackend& dialogs) : m_app(app), m_dialogs(dialogs) {}
  RCPtr<LRootWindow> CreateRootWindow(const RCPtr<LControlDescriptor>& descriptor, bool unowned,
                                      bool systemMenu, bool minimizeBox,
                                      bool maximizeBox) override {
    return m_app.CreateRootWindow(descriptor, unowned, systemMenu, minimizeBox, maximizeBox);
  }
  int32_t ShowMessageBox(const WideString& text, const WideString& caption,
                         uint32_t flags) override {
    return m_app.ShowMessageBox(text, caption, flags);
  }
  std::optional<WideString> ShowFileDialog(const ui::FileDialogRequest& request) override {
    const std::optional<std::string> path = m_dialogs.ShowFileDialog(request);
    if (!path) return std::nullopt;
    return WideString(path->c_str());  // UTF-8 to UTF-16
  }

 private:
  App& m_app;
  ui::DialogBackend& m_dialogs;
};

// The host the editor uses (null: none; the editor then opens nothing). Not owned.
void SetEditorHost(IEditorHost* host);
IEditorHost* GetEditorHost();

// The compiled-in "Framework.Skinning" document.
std::string_view GetSkinningDocument();
// Adds the "Framework.Skinning" skin to the factory's application descriptor (making an empty
// descriptor when there is none): 0 when added, 1 when the descriptor has it already, E_FAIL
// when the document does not load.
ZQRESULT InstallSkinningAppSkin(LControlFactory& factory);

// The top-level descriptor of that control name in the "Framework.Skinning" skin; null when
// there is none.
RCPtr<LControlDescriptor> FindEditorDescriptor(const WideString& name);
// A root window for the editor's descriptor `name` of the "Framework.Skinning" skin, through
// the host; null without a host, the skin or the descriptor.
RCPtr<LRootWindow> CreateEditorWindow(const WideString& name, bool unowned, bool systemMenu,
                                      bool minimizeBox, bool maximizeBox);
// The editor's modal dialog `name`, owned by the active window: its dialog control (null when
// it cannot be made); DoModal runs it.
RCPtr<LDialog> CreateEditorDialog(const WideString& name);

// The entry point: adds the skin when missing and opens the editor's main window
// ("dialogAppSkinEditor", top-level), or brings the open one to the front. Its root window,
// or null without a host, an application or a factory.
RCPtr<LRootWindow> OpenSkinEditor();

}  // namespace ZQ
