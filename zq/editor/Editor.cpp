// Editor.cpp: the editor's host, its skin and its entry point.
#include "zq/editor/Editor.h"

#include <vector>

#include "zq/app/FrameworkApp.h"
#include "zq/editor/AppEditDlg.h"
#include "zq/editor/EditDialogClasses.h"
#include "zq/editor/SkinEditing.h"
#include "zq/render/Font.h"
#include "zq/skin/JsonSkin.h"

namespace ZQ {

namespace detail {
extern const std::string_view kSkinningDocument;
}  // namespace detail

namespace {

// Returns a reference to the pointer, so SetEditorHost can assign through it. The host is not
// owned: whoever installed it must set another one or null before destroying it.
IEditorHost*& Host() {
  static IEditorHost* host = nullptr;
  return host;
}

// Asks the application anew on each call and keeps no copy, so a factory is found as soon as the
// application has one.
LControlFactory* Factory() {
  return g_FrameworkApp != nullptr ? g_FrameworkApp->GetControlFactory() : nullptr;
}

}  // namespace

void IEditorHost::ShowRootWindow(const RCPtr<LRootWindow>& window) {
  if (window.IsNull() || window->GetOSWindow() == nullptr) return;
  window->GetOSWindow()->ShowWindow(true);
  window->GetOSWindow()->BringToTop();
}

bool IEditorHost::IsFontInstalled(const WideString& name) const {
  // The qualifier is needed: without it the name would find this member function, which would call
  // itself without end.
  return ZQ::IsFontInstalled(name);
}

void SetEditorHost(IEditorHost* host) { Host() = host; }
IEditorHost* GetEditorHost() { return Host(); }

std::string_view GetSkinningDocument() { return detail::kSkinningDocument; }

// The classes are registered first, even when the skin turns out to be there already or the
// document fails to load. Only the editor's skin is taken from the loaded descriptor, and the
// application's descriptor is not touched until that skin has been found.
ZQRESULT InstallSkinningAppSkin(LControlFactory& factory) {
  RegisterEditDialogClasses(factory);
  RegisterAppEditorClasses(factory);
  RCPtr<LApplicationDescriptor> app = factory.GetApplicationDescriptor();
  if (!app.IsNull() && !GetSkinningAppSkin(*app).IsNull()) return 1;
  const std::string_view document = GetSkinningDocument();
  RCPtr<LApplicationDescriptor> loaded;
  ControlSkinTable controlSkins;
  if (Failed(ReadApplicationDescriptorBytes(loaded, controlSkins, WideString(),
                                            std::vector<uint8_t>(document.begin(),
                                                                 document.end()))) ||
      loaded.IsNull()) {
    return E_FAIL;
  }
  const RCPtr<LAppSkin> skin = GetSkinningAppSkin(*loaded);
  if (skin.IsNull()) return E_FAIL;
  if (app.IsNull()) {
    app = LApplicationDescriptor::Create(WideString(), {});
    // The skin goes in before the factory receives the new descriptor, so the factory never holds
    // it without the skin.
    app->GetSkins().push_back(skin);
    factory.SetApplicationDescriptor(app);
  } else {
    app->GetSkins().push_back(skin);
  }
  return 0;
}

// Compares whole names, case included, and returns the first match among the skin's top-level
// descriptors; null entries are skipped.
RCPtr<LControlDescriptor> FindEditorDescriptor(const WideString& name) {
  // The skin is searched whatever the application's current skin is (the factory's lookup
  // needs a current skin).
  const RCPtr<LAppSkin> skin = GetSkinningAppSkin();
  if (skin.IsNull()) return {};
  for (const RCPtr<LControlDescriptor>& descriptor : skin->GetDescriptors()) {
    if (!descriptor.IsNull() && descriptor->GetControlName().GetView() == name.GetView()) {
      return descriptor;
    }
  }
  return {};
}

// Tests the factory although the host makes the window, so that without an application the call
// ends before the skin is searched.
RCPtr<LRootWindow> CreateEditorWindow(const WideString& name, bool unowned, bool systemMenu,
                                      bool minimizeBox, bool maximizeBox) {
  IEditorHost* host = GetEditorHost();
  LControlFactory* factory = Factory();
  if (host == nullptr || factory == nullptr) return {};
  const RCPtr<LControlDescriptor> descriptor = FindEditorDescriptor(name);
  if (descriptor.IsNull()) return {};
  return host->CreateRootWindow(descriptor, unowned, systemMenu, minimizeBox, maximizeBox);
}

RCPtr<LDialog> CreateEditorDialog(const WideString& name) {
  // Owned by the active window, with a system menu but no minimize or maximize box.
  const RCPtr<LRootWindow> window = CreateEditorWindow(name, false, true, false, false);
  if (window.IsNull()) return {};
  return RCPtr<LDialog>::Downcast(window->GetRootControl());
}

RCPtr<LRootWindow> OpenSkinEditor() {
  const RCPtr<LAppEditDlg> editor = LAppEditDlg::Open();
  if (editor.IsNull()) return {};
  return RCPtr<LRootWindow>::Downcast(editor->GetRootWindow());
}

}  // namespace ZQ
