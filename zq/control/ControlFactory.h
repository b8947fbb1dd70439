// ControlFactory.h: the control factory and skin manager, and LControl::Create<T>, the one
// creation sequence every control goes through:
//   construct T under the parent with the descriptor's control name; join the root window
//   (a parentless control); load the string table;
//   ApplyDescriptor; re-sort the parent's children when the new control's LayoutOrder is
//   smaller than that of the child before it; CreateChildren; Initialize; OnSkinApplied; set
//   the created flag. Only then does the control take notifications.
//
// The factory maps control class names ("Framework.Button") to create functions (the first
// registration of a name wins; names are compared code unit by code unit). A descriptor
// caches the function found for its class, so a class is looked up once per descriptor; a
// function stored in the descriptor by its creator wins over the map. An unregistered class
// is the runtime error of ZQ::LControlFactory::GetControlCreateFunction.
//
// The skin manager owns the application descriptor and both skin stores. LoadSkins reads the
// JSON application descriptor ("Application.dsc", in resource mode "::" the resource
// APPLICATION_DSC) and, when that fails, the XML documents (StringTables.xml,
// FrameworkStrings.xml and Skins.xml, or the resources APP_STRINGS, FRAMEWORK_STRINGS and
// APP_SKINS); the storage kind records which served: 2 JSON, 1 XML, 0 none. Lookups by
// control name search the top-level descriptors of the current application skin; a skin
// index outside the skins (negative included) finds nothing.
//
// Threads: the user-interface thread.
#pragma once

#include <map>
#include <memory>

#include "zq/base/Result.h"
#include "zq/base/StringArray.h"
#include "zq/base/StringT.h"
#include "zq/control/Control.h"
#include "zq/skin/ApplicationDescriptor.h"
#include "zq/skin/CreateParamTable.h"

namespace ZQ {

class JsonSkinStorageBackend;
class XmlSkinStorageBackend;

class LControlFactory {
 public:
  // A parentless control joins `window` (may be null) before its descriptor is applied.
  using CreateFunction = ControlRCPtr (*)(const RCPtr<LControlDescriptor>& descriptor,
                                          const ControlRCPtr& parent,
                                          const RCPtr<LControlRootWindow>& window);

  // S_OK for a new name; S_FALSE when the name is registered already (the first stays);
  // E_INVALIDARG for an empty name or a null function.
  ZQRESULT Register(const WideString& typeName, CreateFunction create);
  uint32_t GetCount() const { return uint32_t(m_functions.size()); }

  // The storage kinds of the last LoadSkins.
  enum StorageKind : int32_t {
    kNoStorage = 0,
    kXmlStorage = 1,
    kJsonStorage = 2,
  };

  // A factory of that application name: no classes, no application descriptor, skin index
  // -1, locale -1, storage kind 0.
  explicit LControlFactory(const WideString& applicationName = WideString());
  ~LControlFactory();
  LControlFactory(const LControlFactory&) = delete;
  LControlFactory& operator=(const LControlFactory&) = delete;

  // Inserts the pair unless the name is registered (the first function stays); a null
  // function is allowed and creates nothing. Always 0.
  ZQRESULT RegisterControlClass(const WideString& className, CreateFunction create);
  // 0 and the function of the class; throws the runtime error for an unregistered class.
  ZQRESULT GetControlCreateFunction(const WideString& className, CreateFunction& create) const;
  // The control of the descriptor under the parent (null: a parentless control that joins
  // `window`), built by the descriptor's function: the one it caches or carries, else the
  // class's, which it then caches. Null for a null descriptor, a null function, or a parent
  // that refuses the control (a sibling has its name); throws for an unregistered class.
  ControlRCPtr CreateControl(const RCPtr<LControlDescriptor>& descriptor,
                             const ControlRCPtr& parent,
                             const RCPtr<LControlRootWindow>& window = {}) const;
  // A parentless control attached to the root window.
  ControlRCPtr CreateRootControl(const RCPtr<LControlDescriptor>& descriptor,
                                 const RCPtr<LControlRootWindow>& window) const;
  // The root control of the descriptor named `name` (FindControlDescriptor); its layout is
  // made visible first (in the shared layout descriptor). Null when there is no descriptor.
  ControlRCPtr CreateRootControlByName(const WideString& name,
                                       const RCPtr<LControlRootWindow>& window,
                                       const RCPtr<LAppSkin>& skin = {});

  // A copy of the template under the new name (sharing layout, parameters, strings and
  // font) with `layout` in place of the template's when it is not null; the second form also
  // stores `create` in the copy, which then wins over the class map.
  RCPtr<LControlDescriptor> CloneControlDescriptor(const RCPtr<LControlDescriptor>& templ,
                                                   const RCPtr<LLayoutDescriptor>& layout,
                                                   const WideString& newName) const;
  RCPtr<LControlDescriptor> CloneControlDescriptor(const RCPtr<LControlDescriptor>& templ,
                                                   const RCPtr<LLayoutDescriptor>& layout,
                                                   const WideString& newName,
                                                   CreateFunction create) const;
  // Applies the current skin's descriptor of the control's name to the control; E_FAIL for
  // a null control or when no descriptor has that name.
  ZQRESULT ApplyRootDescriptor(const ControlRCPtr& control) const;
  // The string table of the control's child of that name; null without such a child.
  RCPtr<LStringTable> GetChildStringTable(const ControlRCPtr& control,
                                          const WideString& childName) const;
  // The framework's built-in string table.
  RCPtr<LStringTable> GetFrameworkStrings() const;

  // Reads the skins from `folder` ("::": the embedded resources): the JSON application
  // descriptor first, the XML documents when it fails. The result of the store that decided;
  // the skin index becomes 0 whatever happens.
  ZQRESULT LoadSkins(const WideString& folder, int32_t locale);
  int32_t GetStorageKind() const { return m_storageKind; }
  int32_t GetLocale() const { return m_locale; }
  const WideString& GetApplicationName() const { return m_applicationName; }

  RCPtr<LApplicationDescriptor> GetApplicationDescriptor() const { return m_application; }
  // Also answers the descriptors' question whether an application skin of a full name
  // exists (the copies of a skin's top-level descriptors keep their names by it).
  ZQRESULT SetApplicationDescriptor(const RCPtr<LApplicationDescriptor>& application);
  uint32_t GetAppSkinCount() const;
  // Stored as given; lookups check it.
  ZQRESULT SetCurrentSkinIndex(int32_t index);
  int32_t GetCurrentSkinIndex() const { return m_currentSkin; }
  // The current application skin; null without one (no descriptor, index outside).
  RCPtr<LAppSkin> GetCurrentAppSkin() const;
  // The current skin's string table; null without a current skin.
  RCPtr<LStringTable> GetCurrentStringTable() const;
  // The current skin's default font: E_FAIL without a current skin; 1 (outputs untouched)
  // without a font; else the values the font sets (face when not empty; size when at least
  // 1, else 9; style when not -1), 0 when it set any, 1 when none.
  ZQRESULT GetDefaultFont(WideString& face, float& size, int32_t& style) const;
  // The first top-level descriptor of that control name (exact) in `skin`, else in the
  // current skin; null without a current skin or a match. Deeper levels are not searched.
  RCPtr<LControlDescriptor> FindControlDescriptor(const WideString& name,
                                                  const RCPtr<LAppSkin>& skin = {}) const;
  RCPtr<LControlDescriptor> GetControlDescriptor(const WideString& name,
                                                 const RCPtr<LAppSkin>& skin = {}) const {
    return FindControlDescriptor(name, skin);
  }
  // The image names of the store of the last load; empty for kind 0.
  void GetStorageNames(WideStringArray& names) const;
  // An image's path through the store of the last load; empty for kind 0.
  WideString ResolveSkinFilePath(const WideString& fileName) const;

  JsonSkinStorageBackend& GetJsonStore() const { return *m_json; }
  XmlSkinStorageBackend& GetXmlStore() const { return *m_xml; }

 private:
  ZQRESULT LoadXmlSkins(const WideString& path);

  std::map<WideString, CreateFunction, WideStringLess> m_functions;
  WideString m_applicationName;
  int32_t m_locale = -1;
  RCPtr<LApplicationDescriptor> m_application;
  int32_t m_currentSkin = -1;
  int32_t m_storageKind = kNoStorage;
  std::unique_ptr<XmlSkinStorageBackend> m_xml;
  std::unique_ptr<JsonSkinStorageBackend> m_json;
  bool m_sourceInstalled = false;
  bool m_queryInstalled = false;  // the descriptors' application-skin query asks this factory
  bool m_hasXmlApplicationName = false;
  WideString m_xmlApplicationName;
};

// The screen rectangle of a new root window placed by `layout` against the application's
// active root window (else its first): 0, or E_FAIL without a root window (or layout).
ZQRESULT ComputeRootWindowRect(const LLayoutDescriptor* layout, RectL& rect);
// False when the minimum sizes are set (not all zero) and equal the maximum sizes, or when
// all four limits refer to controls; else true.
bool IsRootWindowResizable(const LLayoutDescriptor& layout);

// The creation sequence for class T (a control class constructible from a parent and a name).
template <class T>
ControlRCPtr CreateControlOf(const RCPtr<LControlDescriptor>& descriptor,
                             const ControlRCPtr& parent,
                             const RCPtr<LControlRootWindow>& window = {}) {
  if (descriptor.IsNull()) return {};
  RCPtr<T> control(new T(parent, descriptor->GetControlName()));
  if (!parent.IsNull() && control->GetParent().Get() != parent.Get()) return {};
  if (parent.IsNull() && !window.IsNull()) control->SetRootWindow(window);
  control->LoadStringTable(descriptor);
  control->ApplyDescriptor(descriptor);
  if (!parent.IsNull()) {
    LControl::ChildControlList& siblings = parent->GetChildren();
    const std::vector<ControlRCPtr>& list = siblings.GetChildren();
    const LControl* before = nullptr;
    for (size_t i = list.size(); i-- > 0;) {
      if (list[i].Get() != control.Get()) {
        before = list[i].Get();
        break;
      }
    }
    const RCPtr<LLayoutDescriptor>& layout = control->GetLayout();
    if (before != nullptr && !layout.IsNull() && !before->GetLayout().IsNull() &&
        layout->lOrder < before->GetLayout()->lOrder) {
      siblings.Sort();
    }
  }
  control->CreateChildren(descriptor);
  control->Initialize();
  control->OnSkinApplied();
  control->SetCreated();
  return control;
}

}  // namespace ZQ
