/*
 * Maps control class names to creation functions, loads an application's skins, and builds
 * controls from the descriptors those skins hold. LoadSkins comes first: it tries JSON, falls back
 * to XML, and leaves an application descriptor plus a storage kind that later decides where image
 * names and file paths come from. Lookups then go through the current skin index to a descriptor,
 * and from there to the creation function, which is cached on the descriptor. The last two
 * functions stand apart from the factory and work out a root window's rectangle and whether it can
 * be resized.
 */
#include "zq/control/ControlFactory.h"

#include <cmath>
#include <vector>

#include "zq/base/Exception.h"
#include "zq/control/ControlHost.h"
#include "zq/control/Layout.h"
#include "zq/skin/ComponentSource.h"
#include "zq/skin/JsonSkinStore.h"
#include "zq/skin/XmlSkin.h"
#include "zq/system/BuiltInStrings.h"

namespace ZQ {

namespace {

// The descriptor keeps the factory's function as an opaque function pointer.
LControlDescriptor::CreateFunction ToOpaque(LControlFactory::CreateFunction create) {
  // The cast only changes the pointer's type. It must go back through FromOpaque before the call,
  // because calling a function through a mismatched pointer type is undefined. Null stays null
  // both ways, which CreateControl relies on.
  return reinterpret_cast<LControlDescriptor::CreateFunction>(create);
}
LControlFactory::CreateFunction FromOpaque(LControlDescriptor::CreateFunction create) {
  return reinterpret_cast<LControlFactory::CreateFunction>(create);
}

// A copy of the table with the languages (locale, English), or null.
RCPtr<LStringTable> LocalizedCopy(const XmlSkinStorageBackend::StringTableMap& tables,
                                  const WideString& scope, const WideString& control,
                                  int32_t locale) {
  const auto found = tables.find({scope, control});
  // A key stored with a null table counts as missing, so callers need only one null test.
  if (found == tables.end() || found->second.IsNull()) return nullptr;
  RCPtr<LStringTable> copy(new LStringTable(*found->second));
  // The languages are set on the copy, so the table held in the map keeps its own.
  copy->SetLanguages(uint32_t(locale), kLanguageEnglish);
  return copy;
}

// Gives every sub-control below `descriptor` the table stored under its (scope, name). The
// XML reader bounds the depth of these trees.
void AttachStringTables(const LControlDescriptor& descriptor,
                        const XmlSkinStorageBackend::StringTableMap& tables,
                        const WideString& applicationName, int32_t locale) {
  const RCPtr<LSkinDescriptor>& skin = descriptor.GetSkinDescriptor();
  if (skin.IsNull() || skin->GetSubControls().IsNull()) return;
  // The scope is the immediate parent's class name, not a path from the root. A sub-control "ok"
  // below a descriptor of class "Dialog" is looked up as ("Dialog", "ok"), while one directly
  // below a descriptor without an identifier uses the application name.
  const WideString scope =
      descriptor.GetControlIdentifier().IsNull() ? applicationName : descriptor.GetClassName();
  const SubControlList& subs = *skin->GetSubControls();
  for (uint32_t i = 0; i < subs.GetCount(); ++i) {
    const RCPtr<LControlDescriptor>& sub = subs.GetAt(i);
    if (sub.IsNull()) continue;
    RCPtr<LStringTable> table = LocalizedCopy(tables, scope, sub->GetControlName(), locale);
    // Without a match the sub-control keeps the table it already has, and the walk still goes on
    // below it.
    if (!table.IsNull()) sub->SetStringTable(table);
    AttachStringTables(*sub, tables, applicationName, locale);
  }
}

}  // namespace

LControlFactory::LControlFactory(const WideString& applicationName)
    : m_applicationName(applicationName),
      m_xml(std::make_unique<XmlSkinStorageBackend>(applicationName)),
      m_json(std::make_unique<JsonSkinStorageBackend>()) {}

LControlFactory::~LControlFactory() {
  // The installed query captures this factory, so it has to go before the factory does.
  if (m_queryInstalled) LControlDescriptor::SetAppSkinQuery(nullptr);
  // The source is cleared only while it is still this factory's JSON backend. One installed by
  // someone else since then stays in place.
  if (m_sourceInstalled && GetSkinComponentSource() == m_json.get()) {
    SetSkinComponentSource(nullptr);
  }
}

ZQRESULT LControlFactory::Register(const WideString& typeName, CreateFunction create) {
  if (typeName.IsEmpty() || create == nullptr) return E_INVALIDARG;
  return m_functions.try_emplace(typeName, create).second ? S_OK : S_FALSE;
}

// Unlike Register, this checks neither argument and returns 0 for a duplicate too; the first
// function registered under a name stays.
ZQRESULT LControlFactory::RegisterControlClass(const WideString& className, CreateFunction create) {
  m_functions.try_emplace(className, create);
  return 0;
}

ZQRESULT LControlFactory::GetControlCreateFunction(const WideString& className,
                                                   CreateFunction& create) const {
  const auto found = m_functions.find(className);
  if (found == m_functions.end()) {
    // An unknown class name ends in an exception, not an error code, so `create` is left
    // unassigned and CreateControl caches nothing.
    ThrowRuntimeError(Here("ZQ::LControlFactory::GetControlCreateFunction"),
                      "no control class " + std::string(className.ToOther().GetString()));
  }
  create = found->second;
  return 0;
}

ControlRCPtr LControlFactory::CreateControl(const RCPtr<LControlDescriptor>& descriptor,
                                            const ControlRCPtr& parent,
                                            const RCPtr<LControlRootWindow>& window) const {
  if (descriptor.IsNull()) return {};
  // A function already on the descriptor wins over the class name. It comes either from an earlier
  // call here or from the cloning overload that takes a function.
  CreateFunction create = FromOpaque(descriptor->GetCreateFunction());
  if (create == nullptr) {
    GetControlCreateFunction(descriptor->GetClassName(), create);
    descriptor->SetCreateFunction(ToOpaque(create));
  }
  // Still null when the class was registered with a null function through RegisterControlClass.
  if (create == nullptr) return {};
  return create(descriptor, parent, window);
}

ControlRCPtr LControlFactory::CreateRootControl(const RCPtr<LControlDescriptor>& descriptor,
                                                const RCPtr<LControlRootWindow>& window) const {
  return CreateControl(descriptor, nullptr, window);
}

ControlRCPtr LControlFactory::CreateRootControlByName(const WideString& name,
                                                      const RCPtr<LControlRootWindow>& window,
                                                      const RCPtr<LAppSkin>& skin) {
  const RCPtr<LControlDescriptor> descriptor = FindControlDescriptor(name, skin);
  if (descriptor.IsNull()) return {};
  // This changes the descriptor held by the skin, not a copy, so the layout stays visible for
  // later users of that descriptor.
  if (!descriptor->GetLayoutDescriptor().IsNull())
    descriptor->GetLayoutDescriptor()->visible = true;
  return CreateRootControl(descriptor, window);
}

RCPtr<LControlDescriptor> LControlFactory::CloneControlDescriptor(
    const RCPtr<LControlDescriptor>& templ, const RCPtr<LLayoutDescriptor>& layout,
    const WideString& newName) const {
  if (templ.IsNull()) return nullptr;
  RCPtr<LControlDescriptor> copy = templ->CloneWithName(newName);
  // A null layout means the clone keeps whatever layout CloneWithName gave it.
  if (!copy.IsNull() && !layout.IsNull()) copy->SetLayoutDescriptor(layout);
  return copy;
}

RCPtr<LControlDescriptor> LControlFactory::CloneControlDescriptor(
    const RCPtr<LControlDescriptor>& templ, const RCPtr<LLayoutDescriptor>& layout,
    const WideString& newName, CreateFunction create) const {
  RCPtr<LControlDescriptor> copy = CloneControlDescriptor(templ, layout, newName);
  // Presetting the function lets the clone be created without its class name being registered.
  // Passing null brings back the lookup by class name.
  if (!copy.IsNull()) copy->SetCreateFunction(ToOpaque(create));
  return copy;
}

// The control's own name selects the descriptor, and only the current skin is searched.
ZQRESULT LControlFactory::ApplyRootDescriptor(const ControlRCPtr& control) const {
  if (control.IsNull()) return E_FAIL;
  const RCPtr<LControlDescriptor> descriptor = FindControlDescriptor(control->GetName());
  if (descriptor.IsNull()) return E_FAIL;
  return control->ApplyDescriptor(descriptor);
}

RCPtr<LStringTable> LControlFactory::GetChildStringTable(const ControlRCPtr& control,
                                                         const WideString& childName) const {
  if (control.IsNull()) return nullptr;
  const ControlRCPtr& child = control->GetChild(childName);
  return child.IsNull() ? nullptr : child->GetStringTable();
}

RCPtr<LStringTable> LControlFactory::GetFrameworkStrings() const {
  return GetBuiltInStringTable();
}

// ---- Skin manager ------------------------------------------------------------------------

ZQRESULT LControlFactory::SetApplicationDescriptor(
    const RCPtr<LApplicationDescriptor>& application) {
  m_application = application;
  // A copy of a skin's top-level descriptor keeps its identity only while an application
  // skin of that full name exists: the descriptors ask this factory's skins.
  LControlDescriptor::SetAppSkinQuery([this](const WideString& fullName) {
    // The application is read when the query runs, not when it is installed, so a later
    // replacement of m_application is seen without installing again.
    if (m_application.IsNull()) return false;
    for (const RCPtr<LAppSkin>& skin : m_application->GetSkins()) {
      if (!skin.IsNull() && skin->GetName().GetFullName() == fullName) return true;
    }
    return false;
  });
  m_queryInstalled = true;
  return 0;
}

uint32_t LControlFactory::GetAppSkinCount() const {
  return m_application.IsNull() ? 0 : uint32_t(m_application->GetSkins().size());
}

ZQRESULT LControlFactory::SetCurrentSkinIndex(int32_t index) {
  // Stored unchecked; GetCurrentAppSkin tests the range on each read, so a bad index yields a null
  // skin instead of an error here.
  m_currentSkin = index;
  return 0;
}

RCPtr<LAppSkin> LControlFactory::GetCurrentAppSkin() const {
  if (m_application.IsNull() || m_currentSkin < 0 ||
      uint32_t(m_currentSkin) >= m_application->GetSkins().size()) {
    return nullptr;
  }
  return m_application->GetSkins()[size_t(m_currentSkin)];
}

RCPtr<LStringTable> LControlFactory::GetCurrentStringTable() const {
  const RCPtr<LAppSkin> skin = GetCurrentAppSkin();
  return skin.IsNull() ? nullptr : skin->GetStringTable();
}

// Returns 0 when the skin supplies at least one usable value, 1 when it supplies none, and E_FAIL
// without a current skin. An empty family or a style of -1 means unset and leaves the caller's
// value alone. For example, an empty family, size 0 and style -1 give size 9 and return 1.
ZQRESULT LControlFactory::GetDefaultFont(WideString& face, float& size, int32_t& style) const {
  const RCPtr<LAppSkin> skin = GetCurrentAppSkin();
  if (skin.IsNull()) return E_FAIL;
  const RCPtr<LFontDescriptor>& font = skin->GetDefaultFont();
  if (font.IsNull()) return 1;
  ZQRESULT result = 1;
  if (!font->family.IsEmpty()) {
    face = font->family;
    result = 0;
  }
  if (font->size >= 1.0f) {
    size = font->size;
    result = 0;
  } else {
    // Size is the one output with a built-in default, and falling back to it does not count as a
    // value from the skin.
    size = 9.0f;
  }
  if (font->style != -1) {
    style = font->style;
    result = 0;
  }
  return result;
}

RCPtr<LControlDescriptor> LControlFactory::FindControlDescriptor(
    const WideString& name, const RCPtr<LAppSkin>& skin) const {
  const RCPtr<LAppSkin> current = GetCurrentAppSkin();
  // A current skin is required even when the caller names another skin to search.
  if (current.IsNull()) return nullptr;
  const RCPtr<LAppSkin>& searched = skin.IsNull() ? current : skin;
  for (const RCPtr<LControlDescriptor>& descriptor : searched->GetDescriptors()) {
    // The first match in skin order wins. Null entries can occur, since LoadXmlSkins copies
    // sub-controls without testing them.
    if (!descriptor.IsNull() && descriptor->GetControlName() == name) return descriptor;
  }
  return nullptr;
}

void LControlFactory::GetStorageNames(WideStringArray& names) const {
  // Cleared first, so the list comes back empty when no skins are loaded.
  names.RemoveAll();
  if (m_storageKind == kXmlStorage) m_xml->GetImageNames(names);
  if (m_storageKind == kJsonStorage) m_json->GetImageNames(names);
}

WideString LControlFactory::ResolveSkinFilePath(const WideString& fileName) const {
  if (m_storageKind == kXmlStorage) return m_xml->ResolvePath(fileName);
  if (m_storageKind == kJsonStorage) return m_json->ResolveImagePath(fileName);
  return WideString();
}

ZQRESULT LControlFactory::LoadSkins(const WideString& folder, int32_t locale) {
  m_json->SetRootFolder(folder);
  ZQRESULT result =
      m_json->LoadApplicationDescriptor(m_application, WideString(u"Application.dsc"));
  // Success without an application descriptor also falls through to XML.
  if (result >= 0 && !m_application.IsNull()) {
    LApplicationDescriptor::StringTableMap shared;
    m_application->CollectStringTables(shared, true);
    m_application->SetLocale(uint32_t(locale), kLanguageEnglish);
    // Read back from the application, since the locale in effect may differ from the one
    // requested.
    m_locale = int32_t(m_application->GetCurrentLocale());
    m_storageKind = kJsonStorage;
    // A source that is already installed is left alone. The flag tells the destructor whether this
    // factory installed one.
    if (GetSkinComponentSource() == nullptr) {
      SetSkinComponentSource(m_json.get());
      m_sourceInstalled = true;
    }
  } else {
    // From here the caller sees the XML result; the JSON error code is dropped.
    result = LoadXmlSkins(folder);
    if (result >= 0) {
      // The tables take the requested locale (as after a JSON load), not the locale field
      // of a factory that has loaded nothing yet.
      m_application->SetLocale(uint32_t(locale), kLanguageEnglish);
      m_locale = int32_t(m_application->GetCurrentLocale());
    }
    m_storageKind = result >= 0 ? kXmlStorage : kNoStorage;
  }
  // Every load, even a failed one, returns to the first skin, so a chosen index must be set again
  // afterwards.
  m_currentSkin = 0;
  return result;
}

ZQRESULT LControlFactory::LoadXmlSkins(const WideString& path) {
  m_xml->SetPath(path);
  // The path "::" selects resources over files: the skins are then read from "::APP_SKINS" instead
  // of the resolved path of Skins.xml.
  const bool resources = path == u"::";
  auto source = [&](const char16_t* resource, const char16_t* file) {
    if (resources) return WideString(u"::") + WideString(resource);
    return m_xml->ResolvePath(WideString(file));
  };
  ZQRESULT result =
      m_xml->LoadStringTables(source(u"APP_STRINGS", u"StringTables.xml"),
                              source(u"FRAMEWORK_STRINGS", u"FrameworkStrings.xml"), m_locale);
  if (result < 0) return result;
  // Held by value, so the lookups below use the tables as they stood before the skins were loaded.
  const XmlSkinStorageBackend::StringTableMap tables = m_xml->GetStringTables();
  result = m_xml->LoadSkins(source(u"APP_SKINS", u"Skins.xml"));
  if (result < 0) return result;
  // The name is taken from the first load that gets this far and kept. Later loads look up their
  // tables under that same name.
  if (!m_hasXmlApplicationName) {
    m_xmlApplicationName = m_xml->GetApplicationName();
    m_hasXmlApplicationName = true;
  }
  std::vector<RCPtr<LAppSkin>> skins;
  const RCPtrArray<LControlDescriptor, 1, 0>& roots = m_xml->GetSkins();
  for (uint32_t i = 0; i < roots.GetCount(); ++i) {
    const RCPtr<LControlDescriptor>& root = roots.GetAt(i);
    // Skipped roots take no index: with a null second root, the third root becomes skin 1.
    if (root.IsNull() || root->GetSkinDescriptor().IsNull()) continue;
    const RCPtr<LSkinDescriptor>& skin = root->GetSkinDescriptor();
    RCPtr<LStringTable> strings =
        LocalizedCopy(tables, WideString(), m_xmlApplicationName, m_locale);
    AttachStringTables(*root, tables, m_xmlApplicationName, m_locale);
    std::vector<RCPtr<LControlDescriptor>> descriptors;
    if (!skin->GetSubControls().IsNull()) {
      const SubControlList& subs = *skin->GetSubControls();
      for (uint32_t j = 0; j < subs.GetCount(); ++j) descriptors.push_back(subs.GetAt(j));
    }
    skins.push_back(LAppSkin::Create(AppSkinName(skin->GetSkinName(), WideStringArray()),
                                     root->GetFontDescriptor(), strings, descriptors));
  }
  // Reached only after both loads succeed, so a failed XML load leaves the previous application in
  // place.
  SetApplicationDescriptor(LApplicationDescriptor::Create(m_applicationName, skins));
  return result;
}

// ---- Root windows --------------------------------------------------------------------------

ZQRESULT ComputeRootWindowRect(const LLayoutDescriptor* layout, RectL& rect) {
  LControlApplication* app = GetControlApplication();
  if (app == nullptr || layout == nullptr) return E_FAIL;
  RCPtr<LControlRootWindow> window = app->GetActiveRootWindow();
  if (window.IsNull()) {
    const std::vector<RCPtr<LControlRootWindow>> windows = app->GetRootWindows();
    if (windows.empty()) return E_FAIL;
    // Without an active window the first root window serves as the reference. With no window at
    // all the call fails and `rect` is untouched.
    window = windows.front();
  }
  // Placed in the reference window's client coordinates, as a root control places itself:
  // the parent is the virtual screen, the client the window's own size, a named reference
  // the cursor.
  const PointT<int32_t> origin = window->GetClientOrigin();
  const RectL screen = app->GetVirtualScreenRect();
  const RectL windowRect = window->GetWindowRect();
  const PointT<int32_t> cursor = app->GetCursorPosition();
  // Screen positions become client coordinates by subtracting the origin. With a client origin of
  // (100, 50) and a virtual screen starting at (0, 0), the area starts at (-100, -50).
  const RectD area{LimitCoordinate(double(screen.x) - origin.x),
                   LimitCoordinate(double(screen.y) - origin.y), LimitCoordinate(screen.width),
                   LimitCoordinate(screen.height)};
  const PointD client{LimitCoordinate(windowRect.width), LimitCoordinate(windowRect.height)};
  const PointD fallback{LimitCoordinate(double(cursor.x) - origin.x),
                        LimitCoordinate(double(cursor.y) - origin.y)};
  float scale = window->GetScaleFactor();
  // Written as a negated test so that NaN, like zero or a negative scale, also becomes 1.
  if (!(scale > 0.0f)) scale = 1.0f;
  PointD position;
  PointD size;
  ComputeLayoutPlacement(layout, nullptr, area, client, fallback, double(scale), position, size);
  RectL out{RoundToInt32(position.x), RoundToInt32(position.y), RoundToInt32(size.x),
            RoundToInt32(size.y)};
  // Back to screen coordinates: with an origin x of 100, a client x of -60 becomes 40. The size
  // needs no shift.
  out.x = RoundToInt32(double(out.x) + origin.x);
  out.y = RoundToInt32(double(out.y) + origin.y);
  rect = out;
  return 0;
}

bool IsRootWindowResizable(const LLayoutDescriptor& layout) {
  const LLayoutDescriptor::SizeLimitRule* limits[4] = {&layout.minimumX, &layout.minimumY,
                                                       &layout.maximumX, &layout.maximumY};
  const bool minimumSet = layout.minimumX.relativeFactor != 0.0f ||
                          layout.minimumX.absolute != 0.0 ||
                          layout.minimumY.relativeFactor != 0.0f || layout.minimumY.absolute != 0.0;
  // Equal limits fix the size, for example 300 by 200 as both minimum and maximum. All-zero
  // minimums are left out, since otherwise a layout with no limits set would count as fixed.
  if (minimumSet && layout.minimumX == layout.maximumX && layout.minimumY == layout.maximumY) {
    return false;
  }
  bool allFlags = true;
  for (const LLayoutDescriptor::SizeLimitRule* limit : limits)
    allFlags = allFlags && limit->relative;
  // Four relative limits also make the window fixed; a single non-relative one keeps it resizable.
  return !allFlags;
}

}  // namespace ZQ
