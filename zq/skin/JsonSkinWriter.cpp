// JsonSkinWriter.cpp: the JSON skin writer and the string-table header generator.
#include "zq/skin/JsonSkinWriter.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "zq/base/Array.h"

namespace ZQ {

namespace fs = std::filesystem;
namespace K = JsonKey;
using OJson = nlohmann::ordered_json;

namespace {

// Turns an application descriptor into JSON documents and writes them below a root folder, along
// with a C++ header of string ids. Each document is built in two passes: the skins and
// sub-controls are converted while the control skins and looks they use are gathered in maps, then
// CollectDependencies follows those looks to lists, parts and colorizers. EmitShared writes the
// gathered items as sections, and the other entries refer to them by name. Skins stored separately
// get files of their own through the same functions. Exceptions report failure inside, and Guarded
// turns them into E_FAIL for the functions that write JSON files.
std::string Utf8(const WideString& text) {
  return text.ToOther().GetString();
}

fs::path PathOf(const WideString& text) {
  return fs::path(Utf8(text));
}

// Widening to double is exact, so 0.5f is written as 0.5 while 0.1f shows its real value,
// 0.10000000149011612.
OJson Real(float value) {
  return OJson(double(value));
}

// Alpha moves from the front to the end: ARGB 0x80FF0000 becomes "#FF000080". The nine characters
// and the terminator fit the buffer.
std::string ColourText(const ColorF& colour) {
  const uint32_t argb = colour.ToARGB();
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF,
                argb & 0xFF, argb >> 24);
  return text;
}

// A code outside the table becomes JSON null instead of an error. With three texts, 0 to 2 give a
// text, and -1 or 3 give null.
template <size_t N>
OJson EnumText(int32_t code, const char* const (&texts)[N]) {
  if (code < 0 || size_t(code) >= N) return OJson();
  return OJson(texts[code]);
}

// "::" dropped, or the last path component.
std::string MakeImageFileName(const WideString& path) {
  std::string text = Utf8(path);
  // Everything after the "::" is kept, further separators included, so "::a/b.png" gives
  // "a/b.png".
  if (text.starts_with("::")) return text.substr(2);
  const size_t slash = text.find_last_of("/\\");
  // Documents hold bare image names: skin/Images/a.png becomes a.png, since the store puts the
  // root and the Images folder in front again when it loads a part.
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Owner, skin name and suffixes together identify a control skin; descriptors that agree in all
// three are treated as one.
ControlSkinKey KeyOf(const LSkinDescriptor& skin) {
  return ControlSkinKey{skin.GetOwnerName(), skin.GetSkinName(), skin.GetSuffixes()};
}

// Indents by one tab per level. Keys appear in the order they were assigned, because the documents
// are ordered_json, so moving an assignment changes the file. Text that is not valid UTF-8 makes
// dump throw.
std::string Dump(const OJson& document) {
  return document.dump(1, '\t');
}

// A folder that already exists is no error; a real failure is thrown with the folder's path in it.
void CreateFolders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw fs::filesystem_error("create_directories", folder, error);
}

// Builds one document at a time. The maps hold what the current document refers to, and each Build
// method empties them before it starts. Being sorted, they give the shared sections an order that
// doesn't depend on which control was visited first.
class WriteContext {
 public:
  WriteContext(const WideString& root, bool fullMode, WrittenControlSkins& written)
      : m_root(root), m_fullMode(fullMode), m_written(written) {}

  OJson BuildApplication(const RCPtr<LApplicationDescriptor>& descriptor, bool writeFiles);
  OJson BuildAppSkinFile(const RCPtr<LAppSkin>& skin);
  OJson BuildControlSkinFile(const RCPtr<LSkinDescriptor>& skin);

 private:
  // m_written is left out on purpose: it records finished files, not the content of the current
  // document.
  void ClearMaps() {
    m_colorizers.clear();
    m_parts.clear();
    m_lists.clear();
    m_looks.clear();
    m_controls.clear();
  }
  OJson SubControls(const SubControlList* list, bool collect);
  OJson SubControl(const LControlDescriptor& control);
  void Collect(const RCPtr<LControlDescriptor>& control);
  void AddLooks(const LookList* looks);
  void CollectDependencies();
  void AddPart(const RCPtr<LVisualPartDescriptor>& part) {
    // emplace keeps the first part of a given name; later ones with that name are ignored. The
    // other maps work the same way.
    if (!part.IsNull()) m_parts.emplace(part->GetName(), part);
  }
  void EmitShared(OJson& out) const;
  OJson InlineSkin(const RCPtr<LAppSkin>& skin);
  void EmitSkinBody(OJson& out, const LAppSkin& skin, OJson&& subControls);

  static OJson Colorizer(const LColorizer& c);
  static OJson Part(const LVisualPartDescriptor& p);
  static OJson Docked(const LDockedPart& d);
  static OJson Look(const WideString& name, const LLookDescriptor& look);
  OJson ControlSkin(const LControlDescriptor& control);
  static OJson LookListJson(const LookList* looks);
  static OJson Layout(const LLayoutDescriptor& layout);
  static OJson CreateParams(const LCreateParamTable& table);
  static OJson StringTable(const LStringTable& table);
  static bool HasEntries(const LStringTable* table);

  WideString m_root;
  // When false, Collect passes over skins that are stored separately, so their content stays out
  // of this document.
  bool m_fullMode;
  // Belongs to the caller and must outlive the context.
  WrittenControlSkins& m_written;
  std::map<WideString, RCPtr<LColorizer>, WideStringLess> m_colorizers;
  std::map<WideString, RCPtr<LVisualPartDescriptor>, WideStringLess> m_parts;
  std::map<WideString, RCPtr<LNonClientList>, WideStringLess> m_lists;
  std::map<WideString, RCPtr<LLookDescriptor>, WideStringLess> m_looks;
  // The value is the control through which the skin was first reached; its skin descriptor is not
  // null, as Collect checks that before inserting.
  std::map<ControlSkinKey, RCPtr<LControlDescriptor>> m_controls;
};

OJson WriteContext::Colorizer(const LColorizer& c) {
  OJson o = OJson::object();
  o[K::kName] = Utf8(c.GetName());
  o[K::kColor] = ColourText(c.GetColor());
  o[K::kType] = EnumText(c.GetType(), kColorizerTypeTexts);
  // The end colour and the two points are written for the two gradient types alone; other
  // colorizers have just name, colour and type.
  if (c.GetType() == LColorizer::kLinearGradient || c.GetType() == LColorizer::kRadialGradient) {
    o[K::kGradientEndColor] = ColourText(c.GetEndColor());
    o[K::kGradientStartX] = Real(c.GetStartPoint().x);
    o[K::kGradientStartY] = Real(c.GetStartPoint().y);
    o[K::kGradientEndX] = Real(c.GetEndPoint().x);
    o[K::kGradientEndY] = Real(c.GetEndPoint().y);
  }
  return o;
}

OJson WriteContext::Part(const LVisualPartDescriptor& p) {
  OJson o = OJson::object();
  o[K::kName] = Utf8(p.GetName());
  o[K::kWidth] = p.GetSize().width;
  o[K::kHeight] = p.GetSize().height;
  o[K::kResize] = EnumText(p.GetResizeType(), kResizeTexts);
  // The colorizer is named here and defined in its own section. The alpha modifier goes with it,
  // so a part without a colorizer has neither key.
  if (!p.GetColorizer().IsNull()) {
    o[K::kColorizer] = Utf8(p.GetColorizer()->GetName());
    o[K::kColorizerAlphaMod] = Real(p.GetAlphaModifier());
  }
  // An empty file name means no image, and its location is then left out too. The mask below
  // follows the same rule.
  if (!p.GetImage().fileName.IsEmpty()) {
    o[K::kImageFile] = MakeImageFileName(p.GetImage().fileName);
    o[K::kImageLocX] = p.GetImage().x;
    o[K::kImageLocY] = p.GetImage().y;
  }
  if (!p.GetMask().fileName.IsEmpty()) {
    o[K::kMaskFile] = MakeImageFileName(p.GetMask().fileName);
    o[K::kMaskLocX] = p.GetMask().x;
    o[K::kMaskLocY] = p.GetMask().y;
  }
  return o;
}

OJson WriteContext::Docked(const LDockedPart& d) {
  // The entry is identified by its part's name, so without a part there is nothing to write and
  // the whole document fails.
  if (d.GetPart().IsNull()) throw std::runtime_error("docked part without visual part");
  const LDockedPart::Placement& p = d.GetPlacement();
  OJson o = OJson::object();
  o[K::kName] = Utf8(d.GetPart()->GetName());
  // A missing key means the offset was not set, which differs from 0: a left offset of 0 with its
  // flag set is still written. The sizes below depend on their own flags in the same way.
  if (p.offsetFlags & LDockedPart::kLeft) o[K::kOffsetLeft] = p.left;
  if (p.offsetFlags & LDockedPart::kTop) o[K::kOffsetTop] = p.top;
  if (p.offsetFlags & LDockedPart::kRight) o[K::kOffsetRight] = p.right;
  if (p.offsetFlags & LDockedPart::kBottom) o[K::kOffsetBottom] = p.bottom;
  if (p.hasWidth) o[K::kWidth] = p.width;
  if (p.hasHeight) o[K::kHeight] = p.height;
  return o;
}

OJson WriteContext::Look(const WideString& name, const LLookDescriptor& look) {
  OJson o = OJson::object();
  o[K::kName] = Utf8(name);
  const RCPtr<LDockedPart> client = look.GetClientPart();
  // The client part is the one required piece of a look; the list and the text may be absent.
  if (client.IsNull() || client->GetPart().IsNull()) {
    throw std::runtime_error("look without client part");
  }
  const LDockedPart::Placement& p = client->GetPlacement();
  OJson c = OJson::object();
  c[K::kName] = Utf8(client->GetPart()->GetName());
  // All four offsets are written without looking at the flags, matching the store, which sets
  // every flag for a client part.
  c[K::kOffsetLeft] = p.left;
  c[K::kOffsetTop] = p.top;
  c[K::kOffsetRight] = p.right;
  c[K::kOffsetBottom] = p.bottom;
  o[K::kClientPart] = std::move(c);
  const RCPtr<LNonClientList> list = look.GetNonClientList();
  if (!list.IsNull()) o[K::kNonClientList] = Utf8(list->GetName());
  const RCPtr<LLookTextDescriptor> text = look.GetTextDescriptor();
  if (!text.IsNull()) {
    if (text->GetForegroundPart().IsNull()) throw std::runtime_error("look text without part");
    const LLookTextDescriptor::Edges& e = text->GetEdges();
    OJson t = OJson::object();
    t[K::kXAlignment] = Real(e.horizontalAlignment);
    // The offset pairs hold the near edge first: left then right here, top then bottom for the
    // vertical ones.
    t[K::kXRelOffset] = OJson::array({Real(e.leftRelative), Real(e.rightRelative)});
    t[K::kXAbsOffset] = OJson::array({e.leftAbsolute, e.rightAbsolute});
    t[K::kYAlignment] = Real(e.verticalAlignment);
    t[K::kYRelOffset] = OJson::array({Real(e.topRelative), Real(e.bottomRelative)});
    t[K::kYAbsOffset] = OJson::array({e.topAbsolute, e.bottomAbsolute});
    t[K::kPart] = Utf8(text->GetForegroundPart()->GetName());
    o[K::kText] = std::move(t);
  }
  return o;
}

OJson WriteContext::LookListJson(const LookList* looks) {
  OJson a = OJson::array();
  if (looks == nullptr) return a;
  for (uint32_t i = 0; i < looks->GetCount(); ++i) {
    const RCPtr<LLookDescriptor>& look = looks->GetAt(i);
    if (look.IsNull() || look->GetBase().IsNull()) {
      // A gap in the list is written as JSON null rather than dropped, so the looks after it keep
      // their index.
      a.push_back(nullptr);
    } else {
      a.push_back(Utf8(look->GetBase()->GetName()));
    }
  }
  return a;
}

OJson WriteContext::Layout(const LLayoutDescriptor& l) {
  // One function serves both axes, so horizontal and vertical placements get the same keys. It is
  // called twice at the end, with the X rules and then the Y rules.
  const auto placement = [](bool docked, const LLayoutDescriptor::PositionRule& pos,
                            const LLayoutDescriptor::SizeRule& size,
                            const LLayoutDescriptor::SizeLimitRule& minimum,
                            const LLayoutDescriptor::SizeLimitRule& maximum) {
    OJson p = OJson::object();
    p[K::kAnchor] = Real(pos.anchor);
    p[K::kDocked] = docked;
    // Kinds 0 and 1 are the fixed words for parent and client, and 2 is a control's name. With
    // another value the key is missing.
    if (pos.referenceKind == 0) p[K::kReference] = kRefParent;
    if (pos.referenceKind == 1) p[K::kReference] = kRefClient;
    if (pos.referenceKind == 2) p[K::kReference] = Utf8(pos.referenceName);
    p[K::kRelOffset] = Real(pos.relative);
    p[K::kAbsOffset] = int32_t(pos.absolute);
    OJson s = OJson::object();
    // Sizes have more reference kinds than positions: 3 is a plain name, while 4 and 5 put a
    // prefix before the name to say which dimension is meant. The numbers differ from those of the
    // position, where 2 is the name.
    switch (size.referenceKind) {
      case 0: s[K::kReference] = kRefParent; break;
      case 1: s[K::kReference] = kRefClient; break;
      case 2: s[K::kReference] = kRefSelf; break;
      case 3: s[K::kReference] = Utf8(size.referenceName); break;
      case 4: s[K::kReference] = kPrefixWidth + Utf8(size.referenceName); break;
      case 5: s[K::kReference] = kPrefixHeight + Utf8(size.referenceName); break;
      default: break;
    }
    s[K::kRelOffset] = Real(size.relative);
    s[K::kAbsOffset] = int32_t(size.absolute);
    const auto limit = [](const LLayoutDescriptor::SizeLimitRule& rule) {
      OJson o = OJson::object();
      // A limit that is not relative is written with the self reference, and its stored name is
      // ignored. A relative one named "Children" gets the reserved word; other names go out as
      // they are.
      if (!rule.relative) {
        o[K::kReference] = kRefSelf;
      } else if (rule.referenceName == u"Children") {
        o[K::kReference] = kRefChildren;
      } else {
        o[K::kReference] = Utf8(rule.referenceName);
      }
      o[K::kRelOffset] = Real(rule.relativeFactor);
      o[K::kAbsOffset] = int32_t(rule.absolute);
      return o;
    };
    OJson o = OJson::object();
    o[K::kPosition] = std::move(p);
    o[K::kSize] = std::move(s);
    o[K::kMinSize] = limit(minimum);
    o[K::kMaxSize] = limit(maximum);
    return o;
  };
  OJson o = OJson::object();
  o[K::kClip] = l.clipToParent;
  o[K::kZOrder] = l.zOrder;
  o[K::kLOrder] = l.lOrder;
  o[K::kTabStop] = l.tabStop;
  o[K::kVisible] = l.visible;
  o[K::kXPlacement] = placement(l.dockedX, l.positionX, l.sizeX, l.minimumX, l.maximumX);
  o[K::kYPlacement] = placement(l.dockedY, l.positionY, l.sizeY, l.minimumY, l.maximumY);
  return o;
}

OJson WriteContext::CreateParams(const LCreateParamTable& table) {
  OJson a = OJson::array();
  for (const auto& [id, entry] : table.GetParams()) {
    int32_t type = -1;
    // Each entry is a pair of value text and type text. A type that can't be parsed is set back to
    // -1, whatever the call left in the variable, and EnumText then writes null.
    if (LCreateParamTable::ParseParamType(entry.second, type) < 0) type = -1;
    OJson o = OJson::object();
    o[K::kId] = Utf8(id);
    o[K::kType] = EnumText(type, kCreateParamTypeTexts);
    o[K::kValue] = Utf8(entry.first);
    a.push_back(std::move(o));
  }
  return a;
}

// Accepts null, so callers can pass the raw pointer of a missing table and leave the key out.
bool WriteContext::HasEntries(const LStringTable* table) {
  if (table == nullptr) return false;
  Array<LStringTable::TextPair> entries;
  table->GetEntries(entries);
  return entries.GetCount() > 0;
}

OJson WriteContext::StringTable(const LStringTable& table) {
  Array<LStringTable::TextPair> ids;
  table.GetEntries(ids);
  OJson a = OJson::array();
  for (uint32_t i = 0; i < ids.GetCount(); ++i) {
    // Declared inside the loop so that help and texts of one id don't carry over to the next.
    LStringTable::Entry entry;
    table.GetEntry(ids.GetAt(i).first.GetString(), entry);
    OJson o = OJson::object();
    o[K::kId] = Utf8(ids.GetAt(i).first);
    o[K::kHelp] = Utf8(entry.help);
    OJson strings = OJson::array();
    for (const auto& [lcid, text] : entry.texts) {
      OJson t = OJson::object();
      t[K::kLcid] = lcid;
      t[K::kText] = Utf8(text);
      strings.push_back(std::move(t));
    }
    o[K::kStrings] = std::move(strings);
    a.push_back(std::move(o));
  }
  return a;
}

// Writes the control as its parent sees it, with the skin given by name alone. The skin's looks
// and sub-controls come from ControlSkin or from a file of its own.
OJson WriteContext::SubControl(const LControlDescriptor& control) {
  const RCPtr<LSkinDescriptor>& skin = control.GetSkinDescriptor();
  OJson o = OJson::object();
  o[K::kName] = Utf8(control.GetControlName());
  o[K::kClass] = Utf8(control.GetClassName());
  // The key is present even without a skin, then with an empty text.
  o[K::kSkin] = skin.IsNull() ? std::string() : Utf8(skin->GetSkinName());
  if (!skin.IsNull() && skin->IsStoredSeparately()) o[K::kStorage] = kStorageExternal;
  if (!control.GetCreateParams().IsNull() && !control.GetCreateParams()->GetParams().empty()) {
    o[K::kCreateParams] = CreateParams(*control.GetCreateParams());
  }
  if (HasEntries(control.GetStringTable().Get())) {
    o[K::kStringTable] = StringTable(*control.GetStringTable());
  }
  // A control without a layout gets the values of a default one, so the key is there for each
  // control.
  o[K::kLayout] = control.GetLayoutDescriptor().IsNull()
                      ? Layout(LLayoutDescriptor())
                      : Layout(*control.GetLayoutDescriptor());
  // Collects just the settings that differ from their unset values (empty family, size 0, style
  // and overflow -1), and an object that stays empty is not written at all.
  OJson font = OJson::object();
  if (!control.GetFontInheritsFromParent()) font[K::kInheritsFromParent] = false;
  if (const LFontDescriptor* f = control.GetFontDescriptor().Get()) {
    if (f->sizeIsRelative) font[K::kSizeIsRelative] = true;
    if (!f->family.IsEmpty()) font[K::kFamily] = Utf8(f->family);
    if (f->size != 0.0f) font[K::kSize] = Real(f->size);
    if (f->style != -1) font[K::kStyle] = f->style;
    if (f->xOverflow != -1) font[K::kXOverflow] = EnumText(f->xOverflow, kOverflowTexts);
    if (f->yOverflow != -1) font[K::kYOverflow] = EnumText(f->yOverflow, kOverflowTexts);
  }
  if (!font.empty()) o[K::kFont] = std::move(font);
  return o;
}

void WriteContext::AddLooks(const LookList* looks) {
  if (looks == nullptr) return;
  for (uint32_t i = 0; i < looks->GetCount(); ++i) {
    const RCPtr<LLookDescriptor>& look = looks->GetAt(i);
    // The same test as in LookListJson, so a look that is named there is also gathered here under
    // the same base name.
    if (!look.IsNull() && !look->GetBase().IsNull()) {
      m_looks.emplace(look->GetBase()->GetName(), look);
    }
  }
}

void WriteContext::Collect(const RCPtr<LControlDescriptor>& control) {
  const RCPtr<LSkinDescriptor>& skin = control->GetSkinDescriptor();
  if (skin.IsNull()) return;
  // Outside full mode a separately stored skin ends the walk, and neither its looks nor its
  // sub-controls are gathered through it.
  if (skin->IsStoredSeparately() && !m_fullMode) return;
  // The skin is entered before its sub-controls are visited. One already in the map is not walked
  // again, which avoids repeated work and ends the recursion when a skin contains itself.
  if (!m_controls.emplace(KeyOf(*skin), control).second) return;
  AddLooks(skin->GetLookList().Get());
  if (const SubControlList* subs = skin->GetSubControls().Get()) {
    for (uint32_t i = 0; i < subs->GetCount(); ++i) {
      if (!subs->GetAt(i).IsNull()) Collect(subs->GetAt(i));
    }
  }
}

OJson WriteContext::SubControls(const SubControlList* list, bool collect) {
  OJson a = OJson::array();
  if (list == nullptr) return a;
  for (uint32_t i = 0; i < list->GetCount(); ++i) {
    const RCPtr<LControlDescriptor>& control = list->GetAt(i);
    // Null sub-controls are dropped, unlike null looks, which keep their place in a look list.
    if (control.IsNull()) continue;
    a.push_back(SubControl(*control));
    if (collect) Collect(control);
  }
  return a;
}

// The loops must run in this order: looks add parts and lists, lists add more parts, and parts add
// colorizers. Each loop fills maps that are read further down, so all looks have to be gathered
// before the call.
void WriteContext::CollectDependencies() {
  for (const auto& [name, look] : m_looks) {
    const RCPtr<LDockedPart> client = look->GetClientPart();
    if (!client.IsNull()) AddPart(client->GetPart());
    const RCPtr<LLookTextDescriptor> text = look->GetTextDescriptor();
    if (!text.IsNull()) AddPart(text->GetForegroundPart());
    const RCPtr<LNonClientList> list = look->GetNonClientList();
    if (!list.IsNull()) m_lists.emplace(list->GetName(), list);
  }
  for (const auto& [name, list] : m_lists) {
    for (const RCPtr<LDockedPart>& docked : list->GetParts()) AddPart(docked->GetPart());
  }
  for (const auto& [name, part] : m_parts) {
    if (!part->GetColorizer().IsNull()) {
      m_colorizers.emplace(part->GetColorizer()->GetName(), part->GetColorizer());
    }
  }
}

OJson WriteContext::ControlSkin(const LControlDescriptor& control) {
  const LSkinDescriptor& skin = *control.GetSkinDescriptor();
  OJson o = OJson::object();
  o[K::kClass] = Utf8(skin.GetOwnerName());
  o[K::kSkin] = Utf8(skin.GetSkinName());
  // Always written: the reader requires the key, also for an empty look list.
  o[K::kLookList] = LookListJson(skin.GetLookList().Get());
  // Nothing is collected here: the nested skins were gathered earlier, and EmitShared has already
  // built the sections that a new look or part would belong to.
  OJson subs = SubControls(skin.GetSubControls().Get(), false);
  if (!subs.empty()) o[K::kSubControls] = std::move(subs);
  return o;
}

void WriteContext::EmitShared(OJson& out) const {
  // Empty sections are left out altogether, so a document without gradients or plain colours has
  // no colorizer key.
  const auto section = [&out](const char* key, OJson&& array) {
    if (!array.empty()) out[key] = std::move(array);
  };
  // Sections go from the used to the user: colorizers, parts, lists, looks, controls. A name is
  // therefore defined before the section that refers to it.
  OJson colorizers = OJson::array();
  for (const auto& [name, c] : m_colorizers) colorizers.push_back(Colorizer(*c));
  section(K::kColorizers, std::move(colorizers));
  OJson parts = OJson::array();
  for (const auto& [name, p] : m_parts) parts.push_back(Part(*p));
  section(K::kParts, std::move(parts));
  OJson lists = OJson::array();
  for (const auto& [name, l] : m_lists) {
    OJson o = OJson::object();
    o[K::kName] = Utf8(name);
    OJson docked = OJson::array();
    for (const RCPtr<LDockedPart>& d : l->GetParts()) docked.push_back(Docked(*d));
    o[K::kParts] = std::move(docked);
    lists.push_back(std::move(o));
  }
  section(K::kNonClientLists, std::move(lists));
  OJson looks = OJson::array();
  for (const auto& [name, look] : m_looks) looks.push_back(Look(name, *look));
  section(K::kLooks, std::move(looks));
  OJson controls = OJson::array();
  for (const auto& [key, control] : m_controls) {
    // ControlSkin is not const because SubControls can gather skins, but it passes false for that,
    // so the maps stay unchanged during this loop.
    controls.push_back(const_cast<WriteContext*>(this)->ControlSkin(*control));
  }
  section(K::kControls, std::move(controls));
}

// Shared by skins inside the application document and skins in their own files. The name is not
// written here: InlineSkin adds it, and for a separate skin the file name carries it.
void WriteContext::EmitSkinBody(OJson& out, const LAppSkin& skin, OJson&& subControls) {
  const WideStringArray& suffixes = skin.GetName().GetSuffixes();
  if (suffixes.GetCount() > 0) {
    OJson a = OJson::array();
    for (uint32_t i = 0; i < suffixes.GetCount(); ++i) a.push_back(Utf8(suffixes.GetAt(i)));
    out[K::kSuffixes] = std::move(a);
  }
  if (const LFontDescriptor* f = skin.GetDefaultFont().Get()) {
    // A default font whose values are all unset adds no key.
    OJson font = OJson::object();
    if (!f->family.IsEmpty()) font[K::kFamily] = Utf8(f->family);
    if (f->size != 0.0f) font[K::kSize] = Real(f->size);
    if (f->style != -1) font[K::kStyle] = f->style;
    if (!font.empty()) out[K::kFont] = std::move(font);
  }
  if (HasEntries(skin.GetStringTable().Get())) {
    out[K::kStringTable] = StringTable(*skin.GetStringTable());
  }
  if (!subControls.empty()) out[K::kSubControls] = std::move(subControls);
}

OJson WriteContext::InlineSkin(const RCPtr<LAppSkin>& skin) {
  if (skin.IsNull()) throw std::runtime_error("application skin is nullptr");
  OJson subs = OJson::array();
  // Each control is handled twice: SubControl writes its entry in this skin, and Collect gathers
  // the skin behind it for the shared sections.
  for (const RCPtr<LControlDescriptor>& control : skin->GetDescriptors()) {
    if (control.IsNull()) continue;
    subs.push_back(SubControl(*control));
    Collect(control);
  }
  OJson o = OJson::object();
  // Set before the body so that the name comes first in the object.
  o[K::kName] = Utf8(skin->GetName().GetName());
  EmitSkinBody(o, *skin, std::move(subs));
  return o;
}

OJson WriteContext::BuildApplication(const RCPtr<LApplicationDescriptor>& descriptor,
                                     bool writeFiles) {
  if (descriptor.IsNull()) throw std::runtime_error("application descritor is nullptr");
  ClearMaps();
  OJson skins = OJson::array();
  for (const RCPtr<LAppSkin>& skin : descriptor->GetSkins()) {
    // This one skin is kept out of the application document and gets its own file under
    // SharedComponents/Skins. Without file writing it is simply left out. A null skin fails the
    // test and reaches InlineSkin, which throws.
    if (!skin.IsNull() && skin->GetName().GetName() == u"Framework.Skinning") {
      if (!writeFiles) continue;
      WrittenControlSkins own;
      if (WriteAppSkinFile(skin, m_root, 1, true, own) < 0) {
        throw std::runtime_error("Failed to save application skin");
      }
      continue;
    }
    skins.push_back(InlineSkin(skin));
  }
  if (writeFiles) {
    // Separately stored skins are in the map in full mode alone, so other modes write no files
    // here. This happens before the application file is opened, so a failure leaves that file as
    // it was.
    for (const auto& [key, control] : m_controls) {
      const RCPtr<LSkinDescriptor>& skin = control->GetSkinDescriptor();
      // One file per key: a skin already in the set is not written a second time.
      if (!skin->IsStoredSeparately() || m_written.count(key) != 0) continue;
      if (WriteControlSkinFile(skin, key.className, m_root, m_written) < 0) {
        throw std::runtime_error("Failed to save control descriptor to separate file");
      }
      // Recorded after the write succeeded, so a failed skin isn't taken for finished.
      m_written.insert(key);
    }
  }
  // Has to wait until the skins loop has filled the looks map, and has to come before EmitShared,
  // which writes the results.
  CollectDependencies();
  OJson out = OJson::object();
  out[K::kVersion] = 1;
  out[K::kName] = Utf8(descriptor->GetName());
  OJson locales = OJson::array();
  for (uint32_t locale : descriptor->GetLocales()) locales.push_back(locale);
  out[K::kLocales] = std::move(locales);
  EmitShared(out);
  // Built first but written last: converting the skins is what fills the maps for the shared
  // sections above them.
  out[K::kSkins] = std::move(skins);
  return out;
}

OJson WriteContext::BuildAppSkinFile(const RCPtr<LAppSkin>& skin) {
  if (skin.IsNull()) throw std::runtime_error("application skin is nullptr");
  ClearMaps();
  OJson subs = OJson::array();
  for (const RCPtr<LControlDescriptor>& control : skin->GetDescriptors()) {
    if (control.IsNull()) continue;
    subs.push_back(SubControl(*control));
    Collect(control);
  }
  CollectDependencies();
  OJson out = OJson::object();
  out[K::kVersion] = 1;
  EmitShared(out);
  // The skin's own keys stand at the top level of the file, beside the version and the shared
  // sections.
  EmitSkinBody(out, *skin, std::move(subs));
  return out;
}

// The skin that the file is for doesn't appear in the controls section unless a sub-control uses
// it again; its look list and sub-controls stand at the top level instead.
OJson WriteContext::BuildControlSkinFile(const RCPtr<LSkinDescriptor>& skin) {
  if (skin.IsNull()) throw std::runtime_error("skin descriptor is nullptr");
  ClearMaps();
  OJson subs = SubControls(skin->GetSubControls().Get(), true);
  // The skin's own looks are added by hand, since Collect sees just the sub-controls. This must
  // precede CollectDependencies or their parts would be missing.
  AddLooks(skin->GetLookList().Get());
  CollectDependencies();
  OJson out = OJson::object();
  out[K::kVersion] = 1;
  EmitShared(out);
  // This key and the next are written even when empty, unlike the optional keys of an application
  // skin.
  out[K::kLookList] = LookListJson(skin->GetLookList().Get());
  out[K::kSubControls] = std::move(subs);
  return out;
}

// Runs the writing step and turns an exception into E_FAIL, after recording its message as the
// last skin error. Results of nested writers are not seen here, so BuildApplication throws again
// when one of them fails.
template <class F>
ZQRESULT Guarded(F&& write) {
  try {
    write();
    return S_OK;
  } catch (const std::exception& e) {
    detail::SetLastSkinError(e.what());
  } catch (...) {
    detail::SetLastSkinError("unknown exception");
  }
  return E_FAIL;
}

}  // namespace

void WriteTextFile(const WideString& path, const std::string& bytes) {
  // Binary mode keeps line ends as they are in the text, so a newline is not expanded on Windows.
  std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // Closing flushes the buffer, so the test below also catches errors that show up late, such as a
  // full disk. A file that could not be opened fails the same test.
  out.close();
  if (!out) throw std::runtime_error("failed to write file");
}

// Gives the document as text without touching the disk. File writing is off, so the empty root is
// not used. Exceptions reach the caller, as there is no Guarded around the build.
std::string BuildApplicationDescriptorText(const RCPtr<LApplicationDescriptor>& descriptor) {
  WrittenControlSkins written;
  WriteContext context(WideString(), true, written);
  return Dump(context.BuildApplication(descriptor, false));
}

ZQRESULT WriteApplicationDescriptorFile(const RCPtr<LApplicationDescriptor>& descriptor,
                                        const WideString& root, const WideString& fileName,
                                        bool fullMode) {
  return Guarded([&] {
    WrittenControlSkins written;
    WriteContext context(root, fullMode, written);
    // The text is complete before a folder is created or the file is cut to zero length, so an
    // error while building keeps the previous file.
    const std::string text = Dump(context.BuildApplication(descriptor, true));
    const fs::path folder = PathOf(root) / "AppSkins";
    CreateFolders(folder);
    // The file name is used as passed, with no extension added; the other two writers append their
    // own.
    WriteTextFile(WideString((folder / PathOf(fileName)).string().c_str()), text);
  });
}

ZQRESULT WriteAppSkinFile(const RCPtr<LAppSkin>& skin, const WideString& root, int folderChoice,
                          bool fullMode, WrittenControlSkins& written) {
  return Guarded([&] {
    WriteContext context(root, fullMode, written);
    const std::string text = Dump(context.BuildAppSkinFile(skin));
    // 0 selects AppSkins; any other value selects SharedComponents/Skins, which BuildApplication
    // uses for the framework skin.
    const fs::path folder = folderChoice == 0 ? PathOf(root) / "AppSkins"
                                              : PathOf(root) / "SharedComponents" / "Skins";
    CreateFolders(folder);
    const std::string fileName = Utf8(skin->GetName().GetName()) + ".appskin";
    WriteTextFile(WideString((folder / fileName).string().c_str()), text);
  });
}

ZQRESULT WriteControlSkinFile(const RCPtr<LSkinDescriptor>& skin, const WideString& className,
                              const WideString& root, WrittenControlSkins& written) {
  return Guarded([&] {
    // Not in full mode: a separately stored skin nested in this one is named in the file but not
    // included. The outer full-mode walk has gathered it as well and writes its own file.
    WriteContext context(root, false, written);
    const std::string text = Dump(context.BuildControlSkinFile(skin));
    // Skins are grouped in one folder per class, so equal skin names of different classes don't
    // overwrite each other.
    const fs::path folder = PathOf(root) / "AppSkins" / PathOf(className);
    CreateFolders(folder);
    const std::string fileName = Utf8(MakeSkinFileName(skin->GetSkinName())) + ".skn";
    WriteTextFile(WideString((folder / fileName).string().c_str()), text);
  });
}

std::string BuildStringTablesHeader(const LApplicationDescriptor& descriptor) {
  LApplicationDescriptor::StringSet ids;
  descriptor.CollectStringIds(ids);
  int width = 0;
  // The longest id sets the column where the equals signs line up.
  for (const WideString& id : ids) width = std::max(width, int(id.GetLength()));
  const std::string rule(90, '/');
  std::string text = rule + "\n" +
                     "// This file is created by Kestrum as part of the build of an RIDozarezuv "
                     "Application.\n"
                     "// Don't modify this file. All modifications will be lost during the build "
                     "process.\n" +
                     rule + "\n\n#ifndef APPLICATION_STRINGTABLES_H\n"
                     "#define APPLICATION_STRINGTABLES_H\n\n"
                     "using StringID = const _TCHAR * const;\n\n";
  for (const WideString& id : ids) {
    const std::string raw = Utf8(id);
    std::string identifier = raw;
    for (char& c : identifier) {
      // Dots and hyphens can't stand in a C++ identifier. "Main.OK-Text" is declared as
      // SID_Main_OK_Text, while the literal keeps the original id. One character replaces one, so
      // the length stays valid for the padding.
      if (c == '.' || c == '-') c = '_';
    }
    const int length = int(id.GetLength());
    // Pads by the id's length in characters: with a longest id of 12, an id of 3 gets 9 spaces.
    identifier.append(size_t(std::max(0, width - length)), ' ');
    text += "StringID SID_" + identifier + " = _T(\"" + raw + "\");\n";
  }
  text += "\n#endif //!APPLICATION_STRINGTABLES_H\n";
  return text;
}

ZQRESULT WriteStringTablesHeader(const LApplicationDescriptor& descriptor,
                                 const WideString& skinFolder) {
  const std::string text = BuildStringTablesHeader(descriptor);
  const fs::path folder = PathOf(skinFolder) / "GeneratedCode";
  CreateFolders(folder);
  const fs::path path = folder / "StringTables.h";
  // Opening for reading and writing fails when the file doesn't exist. The second attempt, with
  // trunc, creates it, and the comparison below then finds an empty text.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file.is_open()) file.open(path, std::ios::in | std::ios::out | std::ios::binary |
                                           std::ios::trunc);
  if (!file.is_open()) return E_FAIL;
  std::string existing((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // An unchanged header is not rewritten, so its modification time stays and sources including it
  // need no rebuild. The 1 tells this apart from S_OK and is still no failure.
  if (existing == text) return 1;
  // Closed first, because WriteTextFile opens the same path again and truncates it.
  file.close();
  WriteTextFile(WideString(path.string().c_str()), text);
  return S_OK;
}

}  // namespace ZQ
