/*
 * Turns string-table and skin XML, read from files or resources, into string tables, colorizers,
 * parts, looks, look lists and trees of controls. The Handler receives expat's callbacks and
 * passes them to StartElement, EndElement and CharacterData, where m_documentKind selects the kind
 * of document. Elements refer to each other by name through maps, so a colorizer must precede the
 * parts that use it, parts the looks, and looks the lists. The control being built and its open
 * parents are kept between callbacks and dropped when Parse ends. String tables should be loaded
 * before skins, because font translation depends on the last locale read.
 */
#include "zq/skin/XmlSkin.h"

#include <expat.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <filesystem>
#include <string>

#include "zq/base/Exception.h"
#include "zq/base/TextRuntime.h"
#include "zq/system/FileOrResource.h"

namespace ZQ {

namespace {

std::string Utf8(const WideString& text) {
  return std::string(text.ToOther().GetString());
}

// Gives -1 for anything that is not a hexadecimal digit, which Integer and Lcid take as the end of
// the number.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Null means the attribute is absent; an attribute present but empty gives a pointer to an empty
// string. The pointer leads into the map and holds only as long as the map does.
const WideString* Find(const std::map<WideString, WideString>& attributes, const char16_t* name) {
  const auto found = attributes.find(WideString(name));
  return found == attributes.end() ? nullptr : &found->second;
}

bool IsSeparator(char16_t c) {
  return c == u'/' || c == u'\\';
}

// A name that reaches outside the skin folder: absolute ("/", "\", a drive letter) or with a
// ".." component.
bool LeavesSkinFolder(const WideString& name) {
  const std::u16string_view text = name.GetView();
  if (text.empty()) return false;
  // The test for a colon in second place catches "c:x" and also "::x", so a skin cannot name a
  // resource directly.
  if (IsSeparator(text[0]) || (text.size() >= 2 && text[1] == u':')) return true;
  size_t start = 0;
  // Takes one component at a time: "a/../b" yields "a" and then "..", which is refused, while
  // "a..b" is a single component and passes. With a trailing separator start equals the size,
  // which gives an empty last component and ends the loop.
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    if (text.substr(start, end - start) == u"..") return true;
    start = end + 1;
  }
  return false;
}

// Changes ASCII letters only; other characters stay as they are.
WideString LowerAscii(const WideString& text) {
  std::u16string lower(text.GetView());
  for (char16_t& c : lower) c = ToLowerAscii(c);
  return WideString(lower.c_str());
}

}  // namespace

// ---- Value encodings ----------------------------------------------------------------------

bool XmlSkinValue::Boolean(const WideString& value) {
  // Only the exact spelling "True" counts; "true" and "1" give false.
  return value == u"True";
}

// After a lower-case "0x" at most four hexadecimal digits are read, so "0x12345" gives 0x1234, or
// 4660, and the result stays within 0 to 65535. A character that is no digit ends the number:
// "0x1G" gives 1.
int32_t XmlSkinValue::Integer(const WideString& value) {
  const std::string text = Utf8(value);
  if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') {
    int32_t result = 0;
    for (size_t i = 2; i < text.size() && i < 6; ++i) {
      const int digit = HexDigit(text[i]);
      if (digit < 0) break;
      result = result * 16 + digit;
    }
    return result;
  }
  return TextToInt32(text.c_str());
}

// Has no hexadecimal branch, unlike Integer; which of the two an attribute goes through decides
// whether it may be written with "0x".
int32_t XmlSkinValue::WholeNumber(const WideString& value) {
  return TextToInt32(value.GetString());
}

float XmlSkinValue::Real(const WideString& value) {
  const double number = TextToDouble(value.GetString());
  // Converting a double outside float's range would be undefined, so such numbers, infinities and
  // NaN become 0. Alpha modifiers and sizes read here are therefore always finite.
  if (!std::isfinite(number) || std::fabs(number) > double(FLT_MAX)) return 0.0f;
  return float(number);
}

// Reads an optional minus sign, then decimal or "0x" digits up to the first other character:
// "0x409" gives 4 * 256 + 9 = 1033. Text without digits and numbers outside the signed 32-bit
// range give 0.
int32_t XmlSkinValue::Lcid(const WideString& value) {
  std::string text = Utf8(value);
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.erase(0, 1);
  }
  int base = 10;
  size_t start = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  int64_t magnitude = 0;
  size_t digits = 0;
  for (size_t i = start; i < text.size(); ++i) {
    const int digit =
        base == 16 ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) break;
    magnitude = magnitude * base + digit;
    ++digits;
    // Stopping here keeps a long run of digits from overflowing the 64-bit sum. One more than
    // INT32_MAX is let through because "-2147483648" needs it; the same number without the sign
    // fails the range test below.
    if (magnitude > int64_t(INT32_MAX) + 1) return 0;
  }
  if (digits == 0) return 0;
  const int64_t result = negative ? -magnitude : magnitude;
  if (result > INT32_MAX || result < INT32_MIN) return 0;
  return int32_t(result);
}

ColorF XmlSkinValue::Color(const WideString& value) {
  ColorF colour;
  colour.Parse(Utf8(value).c_str());
  return colour;
}

// ---- The parse driver ---------------------------------------------------------------------

// expat's callbacks. Nothing thrown by the element code crosses expat's frames: the first
// failure is kept, the parser is stopped, and Parse reports it after XML_Parse returns.
class XmlSkinStorageBackend::Handler {
 public:
  Handler(XmlSkinStorageBackend& backend)
      : m_backend(backend), m_parser(XML_ParserCreate(nullptr)) {
    // A failed XML_ParserCreate is only remembered here; Run turns it into an error, since a
    // constructor has no result to return.
    if (m_parser == nullptr) return;
    XML_SetUserData(m_parser, this);
    XML_SetElementHandler(m_parser, &OnStart, &OnEnd);
    XML_SetCharacterDataHandler(m_parser, &OnText);
  }
  ~Handler() {
    if (m_parser != nullptr) XML_ParserFree(m_parser);
  }
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  ZQRESULT Run(const char* bytes, size_t length) {
    if (m_parser == nullptr) {
      m_backend.m_errorText = WideString(u"out of memory");
      m_backend.m_errorLine = 0;
      return E_FAIL;
    }
    // The whole document goes in as one final piece, so expat reports elements still open at its
    // end, or an empty document, as errors.
    const XML_Status status = XML_Parse(m_parser, bytes, int(length), 1);
    // Comes before the status test: a stopped parser also returns XML_STATUS_ERROR, and expat's
    // text for that would only say that parsing was aborted and hide the real cause.
    if (m_failed) {
      m_backend.m_errorText = WideString(m_failure.c_str());
      m_backend.m_errorLine = m_failureLine;
      return E_FAIL;
    }
    if (status == XML_STATUS_ERROR) {
      m_backend.m_errorText = WideString(XML_ErrorString(XML_GetErrorCode(m_parser)));
      m_backend.m_errorLine = int32_t(XML_GetCurrentLineNumber(m_parser));
      return E_FAIL;
    }
    return S_OK;
  }

 private:
  static Handler& Of(void* data) { return *static_cast<Handler*>(data); }

  template <class F>
  void Guard(F&& step) {
    // expat may still deliver a callback after XML_StopParser, such as the end of an empty
    // element. It must not reach the back end or overwrite the first failure.
    if (m_failed) return;
    try {
      step();
    } catch (const std::exception& error) {
      Fail(error.what());
    } catch (...) {
      Fail("unknown error");
    }
  }
  // Copies the text, since the exception that owns it is gone once the catch block ends, and takes
  // the line while the parser still stands at the failing element. XML_FALSE makes the stop final.
  void Fail(const char* text) {
    m_failed = true;
    m_failure = text;
    m_failureLine = int32_t(XML_GetCurrentLineNumber(m_parser));
    XML_StopParser(m_parser, XML_FALSE);
  }

  static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    Handler& h = Of(data);
    h.Guard([&] {
      Attributes map;
      // The array alternates names and values and ends with a null name, hence the step of two.
      // expat rejects an element that repeats an attribute, so emplace loses nothing.
      for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
        map.emplace(WideString(a[0]), WideString(a[1]));
      }
      h.m_backend.StartElement(WideString(name), map);
    });
  }
  static void XMLCALL OnEnd(void* data, const XML_Char* name) {
    Handler& h = Of(data);
    h.Guard([&] { h.m_backend.EndElement(WideString(name)); });
  }
  static void XMLCALL OnText(void* data, const XML_Char* text, int length) {
    Handler& h = Of(data);
    h.Guard([&] { h.m_backend.CharacterData(text, length); });
  }

  XmlSkinStorageBackend& m_backend;
  XML_Parser m_parser;
  bool m_failed = false;
  std::string m_failure;
  int32_t m_failureLine = 0;
};

XmlSkinStorageBackend::XmlSkinStorageBackend(const WideString& applicationName)
    : m_applicationName(applicationName) {}

XmlSkinStorageBackend::~XmlSkinStorageBackend() = default;

// Adds a separator to a folder so that names can simply be appended: "skins/blue" becomes
// "skins/blue/". A bare "::" and an empty path stay as they are, because a separator would change
// what they refer to.
void XmlSkinStorageBackend::SetPath(const WideString& path) {
  m_path = path;
  if (m_path == u"::" || m_path.IsEmpty()) return;
  const std::u16string_view text = m_path.GetView();
  if (!IsSeparator(text.back())) m_path += WideString(u"/");
}

// With the path "::" the name "a.png" becomes "::a.png"; with an empty path it stays unchanged. A
// separator is put in only for a folder that does not already end with one.
WideString XmlSkinStorageBackend::ResolvePath(const WideString& name) const {
  if (IsResourcePath(m_path) || m_path.IsEmpty() || IsSeparator(m_path.GetView().back())) {
    return m_path + name;
  }
  return m_path + WideString(u"/") + name;
}

// Changes the caller's name as well as setting the path: for resources both are in lower case, so
// MakeImageRef records the same spelling that the image path carries.
void XmlSkinStorageBackend::ResolvePartImage(WideString& name, WideString& path) const {
  if (IsResourcePath(m_path)) name = LowerAscii(name);
  path = ResolvePath(name);
}

void XmlSkinStorageBackend::GetImageNames(WideStringArray& names) const {
  names.RemoveAll();
  for (const WideString& name : m_imageNames) names.Add(name);
}

// Works from the entries gathered so far and calls LStringTable::Create for each key on every
// call, so it belongs after the string tables are loaded.
XmlSkinStorageBackend::StringTableMap XmlSkinStorageBackend::GetStringTables() const {
  StringTableMap tables;
  for (const auto& [key, entries] : m_stringTables) {
    tables.emplace(key, LStringTable::Create(entries));
  }
  return tables;
}

ZQRESULT XmlSkinStorageBackend::ReadDocument(const WideString& source,
                                             std::vector<uint8_t>& bytes) const {
  try {
    if (!IsResourcePath(source)) {
      std::error_code error;
      const auto size = std::filesystem::file_size(Utf8(source), error);
      // Checked before reading so that an oversized file is not pulled into memory. When the size
      // cannot be found out, the decision is left to the read itself.
      if (!error && size > kMaxDocumentBytes) return E_FAIL;
    }
    const ZQRESULT result = ReadFileOrResource(source, WideString(u"ZQXML"), bytes);
    if (result < 0) return result;
  } catch (const std::exception&) {
    return E_FAIL;
  }
  // Covers resources, whose size is not known beforehand, and a file that grew after the first
  // check.
  return bytes.size() > kMaxDocumentBytes ? E_FAIL : S_OK;
}

// Both documents must load. The first failure ends the call with its result, and what the
// application document added before that stays.
ZQRESULT XmlSkinStorageBackend::LoadStringTables(const WideString& applicationSource,
                                                 const WideString& frameworkSource,
                                                 int32_t /*locale*/) {
  std::vector<uint8_t> bytes;
  ZQRESULT result = ReadDocument(applicationSource, bytes);
  if (result < 0) return result;
  result = LoadStringTableDocument(bytes);
  if (result < 0) return result;
  bytes.clear();
  result = ReadDocument(frameworkSource, bytes);
  if (result < 0) return result;
  return LoadStringTableDocument(bytes);
}

ZQRESULT XmlSkinStorageBackend::LoadStringTableDocument(const std::vector<uint8_t>& bytes) {
  m_documentKind = 1;
  m_inCreateParam = false;
  // Parse does not reset this, so after loading it holds the last Locale read, or -1 if the
  // document had none. StartFontXLat compares the skin's FontLocale with it.
  m_currentLcid = -1;
  m_inLocaleText = false;
  m_currentEntries = nullptr;
  m_textTarget = nullptr;
  return Parse(bytes);
}

ZQRESULT XmlSkinStorageBackend::LoadSkins(const WideString& source) {
  // Cleared here as well as in LoadSkinsDocument, so that a source that cannot be read leaves no
  // names of an earlier skin behind.
  m_imageNames.clear();
  std::vector<uint8_t> bytes;
  const ZQRESULT result = ReadDocument(source, bytes);
  if (result < 0) return result;
  return LoadSkinsDocument(bytes);
}

// Resets the place in the document but not the maps of colorizers, parts, looks and look lists, so
// names from an earlier document can still be used. Kind 0 sends the elements through the skin
// branches.
ZQRESULT XmlSkinStorageBackend::LoadSkinsDocument(const std::vector<uint8_t>& bytes) {
  m_imageNames.clear();
  m_documentKind = 0;
  m_inCreateParam = false;
  m_inLooks = false;
  m_current = nullptr;
  m_parents.clear();
  m_currentLook = nullptr;
  m_currentLookList = nullptr;
  m_currentParams = nullptr;
  const ZQRESULT result = Parse(bytes);
  m_currentSkinIndex = 0;
  return result;
}

ZQRESULT XmlSkinStorageBackend::Parse(const std::vector<uint8_t>& bytes) {
  // Makes StartElement pass over the root element, whatever its name is.
  m_skipNextStart = true;
  m_depth = 0;
  if (bytes.size() > kMaxDocumentBytes) {
    m_errorText = WideString(u"document too large");
    m_errorLine = 0;
    return E_FAIL;
  }
  ZQRESULT result;
  {
    Handler handler(*this);
    result = handler.Run(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // The state of elements left open by a failed document goes with it: a look still being
  // defined (only this reader makes pending looks) is not registered, and nothing refers to a
  // table's entries any more. Text read before a failure stays, as everything built before.
  FlushLocaleText();
  if (!LLookDescriptorBase::GetPendingLook().IsNull()) LLookDescriptorBase::DiscardPendingLook();
  m_currentLook = nullptr;
  m_currentEntries = nullptr;
  m_textTarget = nullptr;
  m_inLocaleText = false;
  m_inCreateParam = false;
  m_parents.clear();
  m_current = nullptr;
  return result;
}

// ---- Elements ------------------------------------------------------------------------------

void XmlSkinStorageBackend::StartElement(const WideString& name, const Attributes& a) {
  // Counted for the skipped root too, so that EndElement can recognise the root's end by its depth
  // of 1.
  ++m_depth;
  // Has to run before the element is looked at: a new Locale or StringTable changes m_textTarget,
  // and the text gathered so far belongs to the old one.
  FlushLocaleText();
  if (m_skipNextStart) {
    m_skipNextStart = false;
    return;
  }
  // Taken in both kinds of document, so it stands before the split. An Application without a Name
  // empties the name given to the constructor.
  if (name == u"Application") {
    const WideString* value = Find(a, u"Name");
    m_applicationName = value != nullptr ? *value : WideString();
    return;
  }
  if (m_documentKind == 1) {
    StartStringTableElement(name, a);
    return;
  }
  if (name == u"Skin") {
    StartSkin(a);
  } else if (name == u"FontLocale") {
    if (const WideString* value = Find(a, u"LCID")) {
      m_fontLocale = XmlSkinValue::Integer(*value);
      m_hasFontLocale = true;
    }
  } else if (name == u"FontXLat") {
    StartFontXLat(a);
  } else if (name == u"SubControl") {
    StartSubControl(a);
  } else if (name == u"CreateParamList") {
    // Each list starts a fresh table, which is filled by the CreateParam elements and handed to
    // the current control at the list's end.
    m_currentParams = LCreateParamTable::Create(LCreateParamTable::Map());
  } else if (name == u"CreateParam") {
    const WideString* id = Find(a, u"ID");
    // Without an ID m_inCreateParam stays clear, so CharacterData drops the element's text and its
    // end stores nothing.
    if (id == nullptr) return;
    const WideString* type = Find(a, u"Type");
    m_currentId = *id;
    m_currentType = type != nullptr ? *type : WideString();
    m_inCreateParam = true;
    m_createParamHasText = false;
    m_createParamText.clear();
  } else if (name == u"LookLists") {
    // Leaves the control, so the lists defined from here on are only recorded by name and not
    // attached to a skin by StartLookList.
    m_current = nullptr;
  } else if (name == u"LookList") {
    StartLookList(a);
  } else if (name == u"Looks") {
    m_inLooks = true;
  } else if (name == u"Look") {
    StartLook(a);
  } else if (name == u"ClientPart") {
    StartClientPart(a);
  } else if (name == u"TextProperties") {
    StartTextProperties(a);
  } else if (name == u"NonClientParts") {
    if (const WideString* value = Find(a, u"Name")) m_nonClientListName = *value;
    m_dockedParts.clear();
  } else if (name == u"NonClientPart") {
    StartNonClientPart(a);
  } else if (name == u"Part") {
    StartPart(a);
  } else if (name == u"Colorizer") {
    StartColorizer(a);
  }
}

void XmlSkinStorageBackend::EndElement(const WideString& name) {
  // The depth is read before it is lowered, because it is the closing element's own level that
  // tells the root from the rest.
  const uint32_t depth = m_depth;
  if (m_depth > 0) --m_depth;
  if (depth <= 1) return;  // the root element's end, like its start, does nothing
  if (m_documentKind == 1) {
    FlushLocaleText();
    m_inLocaleText = false;
    return;
  }
  if (name == u"Skin") {
    // Only the end of a top-level Skin leaves the control, recognised by its being the newest
    // entry of m_skins. The Skin inside a SubControl must keep m_current, as further sub-controls
    // attach to it until EndSubControl steps back.
    if (!m_current.IsNull() && m_currentSkinIndex >= 0 &&
        uint32_t(m_currentSkinIndex) < m_skins.GetCount() &&
        m_skins.GetAt(uint32_t(m_currentSkinIndex)).Get() == m_current.Get()) {
      m_current = nullptr;
    }
  } else if (name == u"SubControl") {
    EndSubControl();
  } else if (name == u"CreateParamList") {
    if (!m_current.IsNull()) m_current->SetCreateParams(m_currentParams);
  } else if (name == u"CreateParam") {
    // A parameter is stored only if some text arrived and its type parses; an empty element or an
    // unknown type is passed over.
    if (m_inCreateParam && m_createParamHasText && !m_currentParams.IsNull()) {
      int32_t type = -1;
      if (LCreateParamTable::ParseParamType(m_currentType, type) == 0) {
        m_currentParams->SetParam(m_currentId, WideString(m_createParamText.c_str()), type);
      }
    }
    m_inCreateParam = false;
  } else if (name == u"Looks") {
    m_inLooks = false;
  } else if (name == u"Look") {
    // A Look inside a LookList ends here too, but no look is pending then, so nothing is
    // registered.
    const RCPtr<LLookDescriptor> pending = LLookDescriptorBase::GetPendingLook();
    if (!pending.IsNull()) LLookDescriptorBase::RegisterPendingLook(pending);
  } else if (name == u"NonClientParts") {
    EndNonClientParts();
  }
}

void XmlSkinStorageBackend::CharacterData(const char* text, int length) {
  if (length <= 0) return;
  WideString piece;
  piece.Assign(text, length);
  if (m_documentKind == 1) {
    // Text counts only inside a Locale that has a target; the white space between the other
    // elements is dropped.
    if (m_inLocaleText && m_textTarget != nullptr) m_localeText += piece.GetView();
    return;
  }
  // The pieces of one parameter's text are joined (expat splits text at entities).
  if (m_inCreateParam) {
    m_createParamText += piece.GetView();
    m_createParamHasText = true;
  }
}

// Adds the gathered pieces to the target in one go. The buffer is emptied even without a target,
// so stray text cannot end up in the next string.
void XmlSkinStorageBackend::FlushLocaleText() {
  if (!m_localeText.empty() && m_textTarget != nullptr) {
    *m_textTarget += WideString(m_localeText.c_str());
  }
  m_localeText.clear();
}

void XmlSkinStorageBackend::StartStringTableElement(const WideString& name, const Attributes& a) {
  if (name == u"StringTable") {
    const WideString* id = Find(a, u"ID");
    if (id == nullptr) return;
    const std::u16string_view text = id->GetView();
    // The ID holds a scope and an optional control, split at bars: "Button|Ok|x" gives "Button"
    // and "Ok", and "Button" alone gives an empty control. Anything after a second bar is ignored.
    const size_t bar = text.find(u'|');
    std::u16string scope(text.substr(0, bar));
    std::u16string control;
    if (bar != std::u16string_view::npos) {
      const std::u16string_view rest = text.substr(bar + 1);
      control = std::u16string(rest.substr(0, rest.find(u'|')));
    }
    // Finds or creates the entries of this key, so the framework document adds to a table that the
    // application document began.
    m_currentEntries =
        &m_stringTables[StringTableKey(WideString(scope.c_str()), WideString(control.c_str()))];
    // Cleared so that text before the table's first Locale is not added to a string of the
    // previous table.
    m_textTarget = nullptr;
  } else if (name == u"String") {
    if (const WideString* id = Find(a, u"ID")) m_currentId = *id;
  } else if (name == u"Locale") {
    const WideString* lcid = Find(a, u"LCID");
    m_currentLcid = lcid != nullptr ? XmlSkinValue::Lcid(*lcid) : 0;
    if (m_currentEntries == nullptr) return;  // a Locale outside any StringTable
    LStringTable::Entry& entry = (*m_currentEntries)[m_currentId];
    // The signed identifier is cast for the key, so -1 is stored as 4294967295.
    m_textTarget = &entry.texts[uint32_t(m_currentLcid)];
    m_inLocaleText = true;
  }
}

// Serves two cases. Without a current control it starts a top-level skin: it makes an unnamed root
// control, adds it to m_skins and reads the font from the element. Inside a SubControl it
// completes that control with the font StartSubControl set aside and a look list known by name.
void XmlSkinStorageBackend::StartSkin(const Attributes& a) {
  const WideString* name = Find(a, u"Name");
  if (name == nullptr) return;
  const WideString className = m_current.IsNull() ? WideString() : m_current->GetClassName();
  RCPtr<LSkinDescriptor> skin = LSkinDescriptor::Create(*name, className, nullptr);
  if (m_current.IsNull()) {
    RCPtr<LControlDescriptor> root =
        LControlDescriptor::Create(WideString(), WideString(), WideString(), WideString());
    m_current = root;
    m_currentSkinIndex = int32_t(m_skins.GetCount());
    m_skins.Add(root);
    LFontDescriptor& font = *root->GetFontDescriptor();
    if (const WideString* v = Find(a, u"FontName")) font.family = *v;
    if (const WideString* v = Find(a, u"FontSize")) font.size = XmlSkinValue::Real(*v);
    if (const WideString* v = Find(a, u"FontStyle")) font.style = XmlSkinValue::Integer(*v);
    // Translations belong to one top-level skin. The FontXLat elements that follow fill the map
    // again, and they must come before the sub-controls whose fonts they are to change.
    m_fontTranslations.clear();
  } else {
    LFontDescriptor& font = *m_current->GetFontDescriptor();
    // A face without a translation is used as written.
    const auto translated = m_fontTranslations.find(m_pendingFont.face);
    font.family = translated != m_fontTranslations.end() ? translated->second : m_pendingFont.face;
    font.size = m_pendingFont.size;
    font.style = m_pendingFont.style;
    font.sizeIsRelative = m_pendingFont.sizeIsRelative;
    m_current->SetFontInheritsFromParent(m_pendingFont.inherits);
    if (const WideString* list = Find(a, u"LookList")) {
      // Only a list read earlier is found here; a LookList element inside the skin attaches itself
      // through StartLookList.
      const auto found = m_lookLists.find(*list);
      if (found != m_lookLists.end()) skin->SetLookList(found->second);
    }
  }
  // Until this is set StartSubControl refuses children, so the Skin has to precede them.
  m_current->SetSkinDescriptor(skin);
}

void XmlSkinStorageBackend::StartFontXLat(const Attributes& a) {
  // Translations apply only when the skin named a FontLocale and it equals the locale last read
  // from the string tables.
  if (!m_hasFontLocale || m_fontLocale != m_currentLcid) return;
  const WideString* name = Find(a, u"Name");
  const WideString* xlat = Find(a, u"XLat");
  const WideString from = name != nullptr ? *name : WideString();
  const WideString to = xlat != nullptr ? *xlat : WideString();
  // The first translation of a face wins, as emplace does not replace an entry.
  m_fontTranslations.emplace(from, to);
  // The root's font was already set when its Skin started, so it is changed in place. Fonts of
  // sub-controls are looked up later, in StartSkin.
  if (!m_current.IsNull() && m_current->GetFontDescriptor()->family == from) {
    m_current->GetFontDescriptor()->family = to;
  }
}

// Creates the child, adds it to the current control, makes it current and reads its layout. Each
// throw here is caught by the Handler's Guard and ends the whole document with an error, unlike
// the other elements, which are passed over when attributes are missing.
void XmlSkinStorageBackend::StartSubControl(const Attributes& a) {
  const WideString* className = Find(a, u"Class");
  const WideString* name = Find(a, u"Name");
  const char* const where = "ZQ::XmlSkinStorageBackend::XMLStartElement";
  if (className == nullptr || name == nullptr) {
    ThrowRuntimeError(Here(where), "Bad Subcontrol Element");
  }
  // A sub-control belongs to a control whose own Skin came first.
  if (m_current.IsNull() || m_current->GetSkinDescriptor().IsNull()) {
    ThrowRuntimeError(Here(where), "Bad Subcontrol Element");
  }
  // m_parents holds one entry for each open sub-control, so its size is the nesting depth.
  if (m_parents.size() >= kMaxSubControlDepth) {
    ThrowRuntimeError(Here(where), "SubControl nesting too deep");
  }
  // The skin name comes from the parent, because the child's own Skin element has not been read
  // yet.
  const WideString skinName = m_current->GetSkinDescriptor()->GetSkinName();
  RCPtr<LControlDescriptor> descriptor =
      LControlDescriptor::Create(*className, *name, m_current->GetClassName(), skinName);
  if (m_current->AddSubControl(descriptor) < 0) {
    ThrowRuntimeError(Here(where), "Bad Subcontrol Element");
  }
  // The parent is saved before m_current changes; EndSubControl takes it back from there.
  m_parents.push_back(m_current);
  m_current = descriptor;
  RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
  ApplyLayoutAttributes(*layout, *descriptor->GetFontDescriptor(), !skinName.IsEmpty(), a);
  descriptor->SetLayoutDescriptor(layout);

  PendingFont font;
  if (const WideString* v = Find(a, u"FontInheritsFromParent")) {
    font.inherits = XmlSkinValue::Boolean(*v);
  }
  if (const WideString* v = Find(a, u"FontSizeIsRelative")) {
    font.sizeIsRelative = XmlSkinValue::Boolean(*v);
  }
  if (const WideString* v = Find(a, u"FontName")) font.face = *v;
  if (const WideString* v = Find(a, u"FontSize")) {
    font.size = XmlSkinValue::Real(*v);
  } else {
    // Without a FontSize there is no number to be relative, so a FontSizeIsRelative of "True" is
    // overruled.
    font.sizeIsRelative = false;
  }
  if (const WideString* v = Find(a, u"FontStyle")) font.style = XmlSkinValue::Integer(*v);
  // Held until the child's Skin starts, where the face can be translated first.
  m_pendingFont = font;
}

// Absent attributes leave the descriptors' defaults alone. The text decoration and overflow
// attributes go directly into the font, not through m_pendingFont.
void XmlSkinStorageBackend::ApplyLayoutAttributes(LLayoutDescriptor& layout, LFontDescriptor& font,
                                                  bool hasSkinName, const Attributes& a) {
  using Value = const WideString*;
  auto get = [&](const char16_t* name) { return Find(a, name); };
  if (Value v = get(u"ClipToParent")) layout.clipToParent = XmlSkinValue::Boolean(*v);
  if (Value v = get(u"Z_Order")) layout.zOrder = XmlSkinValue::WholeNumber(*v);
  // TabStop and, further down, IsVisible are taken only when the parent's skin has a name.
  if (Value v = get(u"TabStop"); v != nullptr && hasSkinName) {
    layout.tabStop = XmlSkinValue::WholeNumber(*v);
  }
  if (Value v = get(u"LayoutOrder")) layout.lOrder = XmlSkinValue::Integer(*v);
  if (Value v = get(u"IsVisible"); v != nullptr && hasSkinName) {
    layout.visible = XmlSkinValue::Boolean(*v);
  }
  struct Axis {
    const char16_t* prefix;
    LLayoutDescriptor::PositionRule& position;
    bool& docked;
    LLayoutDescriptor::SizeRule& size;
    LLayoutDescriptor::SizeLimitRule& minimum;
    LLayoutDescriptor::SizeLimitRule& maximum;
  };
  // Holds references into the layout, so one loop body fills both axes. The prefix completes the
  // attribute name: "X" and "SizeRel" read "XSizeRel".
  Axis axes[2] = {
      {u"X", layout.positionX, layout.dockedX, layout.sizeX, layout.minimumX, layout.maximumX},
      {u"Y", layout.positionY, layout.dockedY, layout.sizeY, layout.minimumY, layout.maximumY},
  };
  for (Axis& axis : axes) {
    auto at = [&](const char16_t* rest) {
      return get((std::u16string(axis.prefix) + rest).c_str());
    };
    if (Value v = at(u"PlacementAnchor")) axis.position.anchor = XmlSkinValue::Real(*v);
    if (Value v = at(u"IsDocked")) axis.docked = XmlSkinValue::Boolean(*v);
    // Kind 0 is the parent or screen, 1 the client or active window, and 2 a control given by
    // name. The name is emptied for the first two so that no earlier one lingers.
    if (Value v = at(u"PositionToControl")) {
      if (*v == u"Parent" || *v == u"Screen") {
        axis.position.referenceKind = 0;
        axis.position.referenceName = WideString();
      } else if (*v == u"Client" || *v == u"Active Window") {
        axis.position.referenceKind = 1;
        axis.position.referenceName = WideString();
      } else {
        axis.position.referenceKind = 2;
        axis.position.referenceName = *v;
      }
    }
    if (Value v = at(u"PositionRel")) axis.position.relative = XmlSkinValue::Real(*v);
    if (Value v = at(u"PositionAbs")) axis.position.absolute = XmlSkinValue::WholeNumber(*v);
    // The numbers differ from those for positions: "Self" takes 2 here, and a control given by
    // name is 3.
    if (Value v = at(u"SizeToControl")) {
      axis.size.referenceName = WideString();
      if (*v == u"Parent" || *v == u"Screen") {
        axis.size.referenceKind = 0;
      } else if (*v == u"Client" || *v == u"Active Window") {
        axis.size.referenceKind = 1;
      } else if (*v == u"Self") {
        axis.size.referenceKind = 2;
      } else {
        axis.size.referenceKind = 3;
        axis.size.referenceName = *v;
      }
    }
    if (Value v = at(u"SizeRel")) axis.size.relative = XmlSkinValue::Real(*v);
    if (Value v = at(u"SizeAbs")) axis.size.absolute = XmlSkinValue::WholeNumber(*v);
    struct Limit {
      const char16_t* name;
      LLayoutDescriptor::SizeLimitRule& rule;
    };
    // Reads the minimum and maximum alike, building names such as "YMinSizeAbs". "Self" makes the
    // limit absolute; any other text, "Parent" included, is kept as the name it is relative to.
    for (Limit limit : {Limit{u"Min", axis.minimum}, Limit{u"Max", axis.maximum}}) {
      const std::u16string base = std::u16string(limit.name) + u"Size";
      if (Value v = at((base + u"ToControl").c_str())) {
        if (*v == u"Self") {
          limit.rule.relative = false;
          limit.rule.referenceName = WideString();
        } else {
          limit.rule.relative = true;
          limit.rule.referenceName = *v;
        }
      }
      if (Value v = at((base + u"Rel").c_str())) limit.rule.relativeFactor = XmlSkinValue::Real(*v);
      if (Value v = at((base + u"Abs").c_str()))
        limit.rule.absolute = XmlSkinValue::WholeNumber(*v);
    }
  }
  if (Value v = get(u"TextDecoration")) font.secondName = *v;
  // An unknown word leaves the default in place. "Wrap" exists for the horizontal direction only.
  if (Value v = get(u"TextOverflowXType")) {
    if (*v == u"Clip") font.xOverflow = 0;
    if (*v == u"Expand") font.xOverflow = 1;
    if (*v == u"Wrap") font.xOverflow = 2;
  }
  if (Value v = get(u"TextOverflowYType")) {
    if (*v == u"Clip") font.yOverflow = 0;
    if (*v == u"Expand") font.yOverflow = 1;
  }
}

// Sorts the children of the control that is ending, now that all of them are known, and then
// returns to its parent.
void XmlSkinStorageBackend::EndSubControl() {
  if (m_current.IsNull()) return;
  const RCPtr<LSkinDescriptor>& skin = m_current->GetSkinDescriptor();
  if (!skin.IsNull() && !skin->GetSubControls().IsNull() &&
      skin->GetSubControls()->GetCount() >= 2) {
    const SubControlList& list = *skin->GetSubControls();
    std::vector<RCPtr<LControlDescriptor>> items;
    for (uint32_t i = 0; i < list.GetCount(); ++i) items.push_back(list.GetAt(i));
    // Stable, so children that ComesBefore ranks alike keep their order in the document.
    std::stable_sort(items.begin(), items.end(),
                     [](const RCPtr<LControlDescriptor>& x, const RCPtr<LControlDescriptor>& y) {
                       return LControlDescriptor::ComesBefore(*x, *y);
                     });
    RCPtrArray<LControlDescriptor, 1, 0> sorted;
    for (const RCPtr<LControlDescriptor>& item : items) sorted.Add(item);
    skin->SetSubControls(sorted);
  }
  if (m_parents.empty()) {
    m_current = nullptr;
  } else {
    m_current = m_parents.back();
    m_parents.pop_back();
  }
}

// Creates the list at its first mention and attaches it to the current skin, if there is one.
// NumLooks fixes the number of slots, which the Look elements inside fill by index.
void XmlSkinStorageBackend::StartLookList(const Attributes& a) {
  const WideString* name = Find(a, u"Name");
  const WideString* count = Find(a, u"NumLooks");
  if (name == nullptr || count == nullptr) return;
  const auto found = m_lookLists.find(*name);
  if (found == m_lookLists.end()) {
    const int32_t n = XmlSkinValue::Integer(*count);
    // Limits a single list and also the sum over all lists, so that many small lists cannot add up
    // to an unbounded allocation.
    if (n < 0 || n > kMaxLooksPerList || m_lookListSlots + uint32_t(n) > kMaxLookListSlots) {
      return;  // a size the back end does not allocate
    }
    m_lookListSlots += uint32_t(n);
    RCPtr<LookList> list = LookList::Create(uint32_t(n), 0);
    m_currentLookList = list;
    m_lookLists.emplace(*name, list);
    if (!m_current.IsNull() && !m_current->GetSkinDescriptor().IsNull()) {
      m_current->GetSkinDescriptor()->SetLookList(list);
    }
  } else {
    if (!m_current.IsNull() && !m_current->GetSkinDescriptor().IsNull()) {
      m_current->GetSkinDescriptor()->SetLookList(found->second);
    }
    // A known name reuses the first list. With no current list, the Look elements inside the
    // repeated one are passed over.
    m_currentLookList = nullptr;
  }
}

// A Look has two meanings: within Looks it starts a definition that its end registers, and within
// a LookList it puts a look defined earlier into the slot given by Index.
void XmlSkinStorageBackend::StartLook(const Attributes& a) {
  const WideString* name = Find(a, u"Name");
  if (m_inLooks) {
    // A look without a name defines nothing: the parts that follow must not reach the look
    // defined before it.
    m_currentLook = nullptr;
    if (name == nullptr) return;
    if (!name->IsEmpty()) m_currentLook = LLookDescriptorBase::CreatePendingLook(*name);
    m_looks.emplace(*name, m_currentLook);
    return;
  }
  const WideString* index = Find(a, u"Index");
  if (m_currentLookList.IsNull() || name == nullptr || index == nullptr) return;
  const auto found = m_looks.find(*name);
  if (found == m_looks.end()) return;
  const int32_t i = XmlSkinValue::WholeNumber(*index);
  // With NumLooks 3 the indexes 0 to 2 are accepted; others are ignored.
  if (i < 0 || uint32_t(i) >= m_currentLookList->GetCount()) return;
  m_currentLookList->GetAt(uint32_t(i)) = found->second;
}

// Null when no look is being defined; the callers then drop their element.
LLookDescriptorBase* XmlSkinStorageBackend::CurrentLookBase() const {
  return m_currentLook.IsNull() ? nullptr : m_currentLook->GetBase().Get();
}

void XmlSkinStorageBackend::StartClientPart(const Attributes& a) {
  const WideString* name = Find(a, u"Name");
  const WideString* left = Find(a, u"OffsetLeft");
  const WideString* top = Find(a, u"OffsetTop");
  const WideString* right = Find(a, u"OffsetRight");
  const WideString* bottom = Find(a, u"OffsetBottom");
  // All four offsets are required, and so kAllOffsets is set below. A NonClientPart may leave some
  // of them out.
  if (!name || !left || !top || !right || !bottom) return;
  LLookDescriptorBase* base = CurrentLookBase();
  const auto part = m_parts.find(*name);
  if (base == nullptr || part == m_parts.end()) return;
  LDockedPart::Placement placement;
  placement.offsetFlags = LDockedPart::kAllOffsets;
  placement.left = XmlSkinValue::Integer(*left);
  placement.top = XmlSkinValue::Integer(*top);
  placement.right = XmlSkinValue::Integer(*right);
  placement.bottom = XmlSkinValue::Integer(*bottom);
  base->SetClientPart(LDockedPart::Create(part->second, placement));
}

void XmlSkinStorageBackend::StartTextProperties(const Attributes& a) {
  // The order fixes what v[0] to v[10] mean below; change both together.
  static const char16_t* const kNames[11] = {
      u"TextLeftRel",   u"TextLeftAbs", u"TextRightRel",      u"TextRightAbs",
      u"TextHAlign",    u"TextTopRel",  u"TextTopAbs",        u"TextBottomRel",
      u"TextBottomAbs", u"TextVAlign",  u"TextForegroundPart"};
  const WideString* v[11];
  for (int i = 0; i < 11; ++i) {
    v[i] = Find(a, kNames[i]);
    // One missing attribute drops the whole element, so the edges are never filled in part.
    if (v[i] == nullptr) return;
  }
  LLookDescriptorBase* base = CurrentLookBase();
  const auto part = m_parts.find(*v[10]);
  if (base == nullptr || part == m_parts.end()) return;
  LLookTextDescriptor::Edges edges;
  edges.leftRelative = XmlSkinValue::Real(*v[0]);
  edges.leftAbsolute = XmlSkinValue::Integer(*v[1]);
  edges.rightRelative = XmlSkinValue::Real(*v[2]);
  edges.rightAbsolute = XmlSkinValue::Integer(*v[3]);
  edges.horizontalAlignment = XmlSkinValue::Real(*v[4]);
  edges.topRelative = XmlSkinValue::Real(*v[5]);
  edges.topAbsolute = XmlSkinValue::Integer(*v[6]);
  edges.bottomRelative = XmlSkinValue::Real(*v[7]);
  edges.bottomAbsolute = XmlSkinValue::Integer(*v[8]);
  edges.verticalAlignment = XmlSkinValue::Real(*v[9]);
  base->SetTextDescriptor(
      RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(edges, part->second, nullptr)));
}

void XmlSkinStorageBackend::StartNonClientPart(const Attributes& a) {
  const WideString* name = Find(a, u"Name");
  if (name == nullptr) return;
  const auto part = m_parts.find(*name);
  if (part == m_parts.end()) return;
  LDockedPart::Placement placement;
  struct Offset {
    const char16_t* name;
    int32_t flag;
    int32_t& value;
  };
  // Each value is a reference into the placement, so writing through the copied Offset still
  // reaches it. An offset that is present also adds its flag: with OffsetLeft alone, only kLeft is
  // added.
  for (Offset offset : {Offset{u"OffsetLeft", LDockedPart::kLeft, placement.left},
                        Offset{u"OffsetTop", LDockedPart::kTop, placement.top},
                        Offset{u"OffsetRight", LDockedPart::kRight, placement.right},
                        Offset{u"OffsetBottom", LDockedPart::kBottom, placement.bottom}}) {
    if (const WideString* v = Find(a, offset.name)) {
      placement.offsetFlags |= offset.flag;
      offset.value = XmlSkinValue::Integer(*v);
    }
  }
  if (const WideString* v = Find(a, u"Width")) placement.width = XmlSkinValue::Integer(*v);
  if (const WideString* v = Find(a, u"Height")) placement.height = XmlSkinValue::Integer(*v);
  // A width or height below 1 counts as not given, whether it was left out or written as "0".
  placement.hasWidth = placement.width >= 1;
  placement.hasHeight = placement.height >= 1;
  m_dockedParts.push_back(LDockedPart::Create(part->second, placement));
}

void XmlSkinStorageBackend::EndNonClientParts() {
  LLookDescriptorBase* base = CurrentLookBase();
  if (base == nullptr) return;
  RCPtr<LNonClientList> list = LNonClientList::Create(m_nonClientListName, m_dockedParts);
  // When no list can be made under the given name, the same parts are kept in a list without one.
  if (list.IsNull()) list = LNonClientList::Create(m_dockedParts);
  base->SetNonClientList(list);
}

// Returns false and leaves the image untouched for an empty name or one that leaves the skin
// folder. On success the name is also recorded for GetImageNames, for masks as well as images.
bool XmlSkinStorageBackend::MakeImageRef(const WideString& fileName, const WideString& x,
                                         const WideString& y, int32_t width, int32_t height,
                                         LVisualPartDescriptor::ImageRef& image) {
  if (fileName.IsEmpty() || LeavesSkinFolder(fileName)) return false;
  WideString name = fileName;
  WideString path;
  ResolvePartImage(name, path);
  image.fileName = path;
  image.x = XmlSkinValue::Integer(x);
  image.y = XmlSkinValue::Integer(y);
  image.width = width;
  image.height = height;
  m_imageNames.insert(name);
  return true;
}

void XmlSkinStorageBackend::StartPart(const Attributes& a) {
  const WideString* name = Find(a, u"Name");
  const WideString* widthText = Find(a, u"Width");
  const WideString* heightText = Find(a, u"Height");
  const WideString* resizeText = Find(a, u"ResizeType");
  if (!name || !widthText || !heightText || !resizeText) return;
  const int32_t width = XmlSkinValue::Integer(*widthText);
  const int32_t height = XmlSkinValue::Integer(*heightText);
  // Any word other than "Tile" and "Center" means stretching.
  int32_t resize = LVisualPartDescriptor::kStretch;
  if (*resizeText == u"Tile") resize = LVisualPartDescriptor::kTile;
  if (*resizeText == u"Center") resize = LVisualPartDescriptor::kCentre;

  LVisualPartDescriptor::ImageRef image;
  bool hasImage = false;
  const WideString* file = Find(a, u"ImageFile");
  const WideString* imageX = Find(a, u"ImageLocX");
  const WideString* imageY = Find(a, u"ImageLocY");
  if (file != nullptr && imageX != nullptr && imageY != nullptr) {
    // The part's own width and height are also the size of the rectangle cut from the image, and
    // below of the one cut from the mask.
    hasImage = MakeImageRef(*file, *imageX, *imageY, width, height, image);
  }
  RCPtr<LColorizer> colorizer;
  if (const WideString* v = Find(a, u"ColorizerName")) {
    const auto found = m_colorizers.find(*v);
    if (found != m_colorizers.end()) colorizer = found->second;
  }
  // A part needs something to draw. If the image was refused but a colorizer was found, the part
  // becomes a plain colorizer fill.
  if (colorizer.IsNull() && !hasImage) return;
  float alpha = 1.0f;
  if (const WideString* v = Find(a, u"ColorizerAlphaMod")) alpha = XmlSkinValue::Real(*v);
  LVisualPartDescriptor::ImageRef mask;
  const WideString* maskFile = Find(a, u"ColorizerMaskFile");
  const WideString* maskX = Find(a, u"MaskLocX");
  const WideString* maskY = Find(a, u"MaskLocY");
  if (maskFile != nullptr && maskX != nullptr && maskY != nullptr) {
    // The result is not needed: a refused mask stays empty, and the part is made without one.
    MakeImageRef(*maskFile, *maskX, *maskY, width, height, mask);
  }
  RCPtr<LVisualPartDescriptor> part =
      hasImage ? LVisualPartDescriptor::CreateNamedImagePart(*name, image, resize, colorizer, alpha,
                                                             mask)
               : LVisualPartDescriptor::CreateNamedColorizerPart(*name, colorizer, {width, height},
                                                                 resize, alpha, mask);
  // Null means the registry already has the name with another value. The part is then not recorded
  // here, and the first one recorded under a name stays.
  if (!part.IsNull()) m_parts.emplace(*name, part);
}

void XmlSkinStorageBackend::StartColorizer(const Attributes& a) {
  const WideString* name = Find(a, u"Name");
  const WideString* typeText = Find(a, u"ColorType");
  const WideString* colourText = Find(a, u"Color");
  if (!name || !typeText || !colourText) return;
  const ColorF colour = XmlSkinValue::Color(*colourText);
  int32_t type = LColorizer::kSolid;
  if (*typeText == u"LinearGradient") type = LColorizer::kLinearGradient;
  if (*typeText == u"RadialGradient") type = LColorizer::kRadialGradient;
  ColorF endColour;
  LColorizer::Point start;
  LColorizer::Point end;
  // A gradient needs its end colour and both points. If one attribute is missing, it falls back to
  // a solid fill of Color.
  if (type != LColorizer::kSolid) {
    const WideString* e = Find(a, u"GradientEndColor");
    const WideString* sx = Find(a, u"GradientStartX");
    const WideString* sy = Find(a, u"GradientStartY");
    const WideString* ex = Find(a, u"GradientEndX");
    const WideString* ey = Find(a, u"GradientEndY");
    if (e && sx && sy && ex && ey) {
      endColour = XmlSkinValue::Color(*e);
      start = {XmlSkinValue::Real(*sx), XmlSkinValue::Real(*sy)};
      end = {XmlSkinValue::Real(*ex), XmlSkinValue::Real(*ey)};
    } else {
      type = LColorizer::kSolid;
    }
  }
  RCPtr<LColorizer> colorizer = LColorizer::CreateNamed(*name, colour, type, endColour, start, end);
  // Recorded only when the creation succeeded, so that StartPart never finds a null entry under a
  // name.
  if (!colorizer.IsNull()) m_colorizers.emplace(*name, colorizer);
}

}  // namespace ZQ
