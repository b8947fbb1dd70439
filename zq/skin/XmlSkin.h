// XmlSkin.h: ZQ::XmlSkinStorageBackend, the reader of the older XML skin documents, which the
// control factory falls back to when the JSON application descriptor cannot be loaded.
//
// Two kinds of document, read with expat in one call each:
//   - string-table documents: StringTable ID="scope|control" > String ID > Locale LCID, the
//     text as character data; texts of a repeated Locale are appended, a repeated StringTable
//     reuses its table;
//   - the skins document: Application, Colorizers, Parts, Looks, LookLists, then one Skin
//     per application skin holding a tree of SubControl elements (each with its own Skin,
//     optionally a LookList and a CreateParamList, and nested SubControls).
// The document's root element is ignored whatever its name. Elements act when they open (and
// some when they close) on the state the elements before them left; names are resolved when
// the referring element is read, so definitions come first. An element without its required
// attributes does nothing, except SubControl, whose missing Class or Name fails the whole
// load with the runtime error "Bad Subcontrol Element"; what was built before stays.
//
// Results accumulate over loads: skins append root descriptors, the name maps keep the first
// definition of a name, string tables gain entries. Only the image names and the parse state
// start afresh with each skins document.
//
// Outside input: a document is at most kMaxDocumentBytes; SubControls nest at most
// kMaxSubControlDepth deep (deeper fails the load); a look list has at most kMaxLooksPerList
// entries and one back end at most kMaxLookListSlots in all (a LookList beyond does nothing);
// a look reference outside its list is ignored; image and mask names that would leave the
// skin folder (absolute, or holding "..") give no image. No exception crosses expat: a
// handler's failure stops the parser, and the load answers E_FAIL.
//
// Threads: the user-interface thread (the skin model's registries have no lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zq/base/Result.h"
#include "zq/base/StringArray.h"
#include "zq/base/StringT.h"
#include "zq/skin/ControlDescriptor.h"
#include "zq/system/ColorF.h"
#include "zq/system/StringTable.h"

namespace ZQ {

// The value encodings of the documents' attributes.
namespace XmlSkinValue {
// True only for "True".
bool Boolean(const WideString& value);
// "0x" (lower-case x) and at most four hexadecimal digits; otherwise decimal as atoi reads it.
int32_t Integer(const WideString& value);
// Decimal as _wtoi reads it.
int32_t WholeNumber(const WideString& value);
// A decimal real as _wtof reads it, as a float; 0 for text that is no number, a NaN, an
// infinity or a value beyond the float range.
float Real(const WideString& value);
// Optional "-", then hexadecimal after "0x"/"0X" (when longer than two characters) or
// decimal; 0 without digits or beyond the signed 32-bit range.
int32_t Lcid(const WideString& value);
// Optional "0x"/"0X", then 2 digits (alpha), 6 (red, green, blue; alpha 0) or 8 (AARRGGBB);
// all channels 0 for any other length.
ColorF Color(const WideString& value);
}  // namespace XmlSkinValue

class XmlSkinStorageBackend {
 public:
  using StringTableKey = std::pair<WideString, WideString>;  // (scope, control name)
  using StringTableMap = std::map<StringTableKey, RCPtr<LStringTable>>;

  static constexpr size_t kMaxDocumentBytes = size_t(8) << 20;
  static constexpr uint32_t kMaxSubControlDepth = 64;
  static constexpr int32_t kMaxLooksPerList = 1024;
  static constexpr uint32_t kMaxLookListSlots = 65536;

  explicit XmlSkinStorageBackend(const WideString& applicationName);
  ~XmlSkinStorageBackend();
  XmlSkinStorageBackend(const XmlSkinStorageBackend&) = delete;
  XmlSkinStorageBackend& operator=(const XmlSkinStorageBackend&) = delete;

  // "::" is kept as it is; a folder gets a trailing "/" when it has no separator at its end.
  void SetPath(const WideString& path);
  const WideString& GetPath() const { return m_path; }

  // Reads the application document, then (when that did not fail) the framework document.
  // `locale` is not used. A source beginning with "::" is a "ZQXML" resource, else a file.
  ZQRESULT LoadStringTables(const WideString& applicationSource, const WideString& frameworkSource,
                            int32_t locale);
  ZQRESULT LoadSkins(const WideString& source);
  // The same loads over a document in memory.
  ZQRESULT LoadStringTableDocument(const std::vector<uint8_t>& bytes);
  ZQRESULT LoadSkinsDocument(const std::vector<uint8_t>& bytes);

  // One new table per (scope, control name), holding what the documents gave so far.
  StringTableMap GetStringTables() const;
  // The root descriptors, one per top-level Skin, in document order over all loads.
  const RCPtrArray<LControlDescriptor, 1, 0>& GetSkins() const { return m_skins; }
  // The constructor's name, replaced by the Name of an Application element.
  const WideString& GetApplicationName() const { return m_applicationName; }
  // The image and mask names of the last skins document, sorted by code unit.
  void GetImageNames(WideStringArray& names) const;
  // The path of a skin file: path + name ("::" paths and folders alike).
  WideString ResolvePath(const WideString& name) const;
  // Lower-cases the name in resource mode (resource names ignore case); a file name keeps
  // its case. `path` is ResolvePath of the name.
  void ResolvePartImage(WideString& name, WideString& path) const;

  // expat's text (or the handler's error) and line of the last parse that failed.
  const WideString& GetErrorText() const { return m_errorText; }
  int32_t GetErrorLine() const { return m_errorLine; }

 private:
  class Handler;
  friend class Handler;
  using Attributes = std::map<WideString, WideString>;
  struct PendingFont {
    WideString face;
    float size = 0.0f;
    int32_t style = -1;
    bool inherits = false;
    bool sizeIsRelative = false;
  };

  ZQRESULT ReadDocument(const WideString& source, std::vector<uint8_t>& bytes) const;
  ZQRESULT Parse(const std::vector<uint8_t>& bytes);
  void StartElement(const WideString& name, const Attributes& attributes);
  void EndElement(const WideString& name);
  void CharacterData(const char* text, int length);
  // Adds the text collected for the text target to it.
  void FlushLocaleText();

  void StartStringTableElement(const WideString& name, const Attributes& a);
  void StartSkin(const Attributes& a);
  void StartSubControl(const Attributes& a);
  void EndSubControl();
  void StartLookList(const Attributes& a);
  void StartLook(const Attributes& a);
  void StartClientPart(const Attributes& a);
  void StartTextProperties(const Attributes& a);
  void StartNonClientPart(const Attributes& a);
  void EndNonClientParts();
  void StartPart(const Attributes& a);
  void StartColorizer(const Attributes& a);
  void StartFontXLat(const Attributes& a);
  void ApplyLayoutAttributes(LLayoutDescriptor& layout, LFontDescriptor& font, bool hasSkinName,
                             const Attributes& a);
  // The image reference of a part's image or mask, its name added to the image names; empty
  // when the name is empty or would leave the skin folder.
  bool MakeImageRef(const WideString& fileName, const WideString& x, const WideString& y,
                    int32_t width, int32_t height, LVisualPartDescriptor::ImageRef& image);
  LLookDescriptorBase* CurrentLookBase() const;

  // Results.
  WideString m_path;
  WideString m_applicationName;
  std::map<StringTableKey, LStringTable::EntryMap> m_stringTables;
  RCPtrArray<LControlDescriptor, 1, 0> m_skins;
  std::set<WideString> m_imageNames;
  WideString m_errorText;
  int32_t m_errorLine = 0;

  // Name maps (the first definition of a name stays).
  std::map<WideString, RCPtr<LColorizer>> m_colorizers;
  std::map<WideString, RCPtr<LVisualPartDescriptor>> m_parts;
  std::map<WideString, RCPtr<LLookDescriptor>> m_looks;
  std::map<WideString, RCPtr<LookList>> m_lookLists;
  uint32_t m_lookListSlots = 0;

  // Parse state.
  bool m_skipNextStart = false;
  uint32_t m_depth = 0;
  uint8_t m_documentKind = 0;  // 0 skins, 1 string tables
  bool m_inCreateParam = false;
  bool m_createParamHasText = false;
  // Text is collected piece by piece here and joined into the strings once (expat delivers a
  // piece per entity reference and line; adding each to a string copied the text every time).
  std::u16string m_createParamText;
  std::u16string m_localeText;
  bool m_inLocaleText = false;
  bool m_inLooks = false;
  int32_t m_currentLcid = -1;
  WideString m_currentId;
  WideString m_currentType;
  LStringTable::EntryMap* m_currentEntries = nullptr;
  WideString* m_textTarget = nullptr;
  RCPtr<LControlDescriptor> m_current;
  std::vector<RCPtr<LControlDescriptor>> m_parents;
  int32_t m_currentSkinIndex = 0;
  RCPtr<LLookDescriptor> m_currentLook;
  LNonClientList::DockedParts m_dockedParts;
  WideString m_nonClientListName;
  RCPtr<LookList> m_currentLookList;
  RCPtr<LCreateParamTable> m_currentParams;
  PendingFont m_pendingFont;
  std::map<WideString, WideString> m_fontTranslations;
  bool m_hasFontLocale = false;
  int32_t m_fontLocale = 0;
};

}  // namespace ZQ
