// JsonSkin.cpp: value conversion, file lookup and the document and element readers of the
// JSON skin documents.
#include "zq/skin/JsonSkin.h"

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "zq/render/Font.h"
#include "zq/system/FileOrResource.h"

namespace ZQ {

namespace fs = std::filesystem;
namespace K = JsonKey;

namespace {

// The text GetLastSkinReadError hands out. Like the two variables below it belongs to one thread,
// so loads on different threads do not overwrite each other's report.
thread_local std::string t_lastError;
// Texts of loads that failed inside another load since the outermost one began. A text stays here
// even when the caller got over the failure, for example by falling back to another skin, so a
// later failure can still mention it.
thread_local std::vector<std::string> t_nestedErrors;
thread_local int t_loadDepth = 0;

// Counts the load operations in progress on this thread, so that only the outermost one
// turns the failures met on the way into the reported text.
class LoadScope {
 public:
  // The old count is tested, so only the outermost scope empties the list; a nested scope must
  // keep what its siblings have already recorded.
  LoadScope() {
    if (t_loadDepth++ == 0) t_nestedErrors.clear();
  }
  // Runs after Succeeded or Failed has returned, so both still count their own load: depth 1 there
  // means the outermost one.
  ~LoadScope() { --t_loadDepth; }
  LoadScope(const LoadScope&) = delete;
  LoadScope& operator=(const LoadScope&) = delete;

  // A nested success leaves the report alone; only the outermost success clears it.
  ZQRESULT Succeeded() {
    if (t_loadDepth == 1) t_lastError.clear();
    return S_OK;
  }
  // A nested failure is only noted; the outermost one builds the report. When
  // ReadApplicationDescriptorFile fails on a bad document, the inner load notes the parser's text
  // at depth 2, and the outer load then reports "application descriptor not loaded (after:
  // [parser's text])".
  ZQRESULT Failed(const std::string& text) {
    if (t_loadDepth == 1) {
      t_lastError = text;
      if (!t_nestedErrors.empty()) {
        t_lastError += " (after:";
        for (const std::string& nested : t_nestedErrors) t_lastError += " [" + nested + "]";
        t_lastError += ")";
      }
    } else {
      t_nestedErrors.push_back(text);
    }
    return E_FAIL;
  }
};

// Turns the exceptions of the readers into a result code, so the readers can throw from any depth.
// The scope stands outside the try block because the handlers still use it; inside, it would be
// gone before Failed could see the depth. Outputs that the load had already assigned are not
// rolled back, so each load assigns them late.
template <class F>
ZQRESULT GuardedLoad(F&& load) {
  LoadScope scope;
  try {
    load();
    return scope.Succeeded();
  } catch (const std::exception& e) {
    return scope.Failed(e.what());
  } catch (...) {
    return scope.Failed("unknown exception");
  }
}

std::string Utf8(const WideString& text) {
  return text.ToOther().GetString();
}

// A text of the document as a skin text. Skin texts are the framework's terminated strings,
// which cannot hold U+0000: a text that holds it is refused, never cut short there.
WideString Wide(const std::string& text) {
  if (text.find('\0') != std::string::npos) {
    ThrowSkinError("a text holds the character U+0000, which skin texts cannot hold: " +
                   Json(text).dump());
  }
  return WideString(text.c_str());
}

// A root of exactly "::" means that documents come from resources and not from a folder. Such
// names never reach the file system checks below.
bool IsResourceRoot(const WideString& root) {
  return root == u"::";
}

void RequireArray(const Json& value) {
  if (!value.is_array()) ThrowSkinError("array expected");
}

// The elements of a value that stands for a list: an array's elements, null for none,
// anything else for itself.
template <class F>
void ForEachListValue(const Json& value, F&& each) {
  if (value.is_array()) {
    for (const Json& element : value) each(element);
  } else if (!value.is_null()) {
    each(value);
  }
}

// The position in the table is the stored value, so reordering a table changes what documents
// mean. The comparison is exact, including case, and -1 stands for an unknown text, which the
// callers refuse.
int32_t EnumIndex(const std::string& text, const char* const* texts, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (text == texts[i]) return int32_t(i);
  }
  return -1;
}

template <size_t N>
int32_t EnumIndex(const std::string& text, const char* const (&texts)[N]) {
  return EnumIndex(text, texts, N);
}

std::string Str(const Json& value) {
  return value.get<std::string>();
}

// A name from a document, as a relative path below the root: "\" and "/" both separate;
// absolute names, drive names and ".." components are refused.
fs::path CheckedRelative(const WideString& name) {
  // Backslashes are turned first, so that "..\x" splits into components and is caught on platforms
  // where "\" is an ordinary character. Only a whole ".." component is refused; "a..b" passes. An
  // empty name gives an empty path, which the callers must handle.
  std::string text = Utf8(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  const auto refuse = [&] { ThrowSkinError("path leaves the skin folder: " + Utf8(name)); };
  if (text.empty()) return {};
  // A colon in second place is refused whatever stands before it, so "C:x" is caught as well as
  // "C:/x", even where the platform's path type knows no drives.
  if (text[0] == '/' || (text.size() >= 2 && text[1] == ':')) refuse();
  const fs::path relative(text);
  for (const fs::path& component : relative) {
    if (component == "..") refuse();
  }
  return relative;
}

fs::path RootPath(const WideString& root) {
  return fs::path(Utf8(root));
}

// True when root/relative exists and no component below the root is a symbolic link
// (a link refuses the name).
bool ExistsBelowRoot(const fs::path& root, const fs::path& relative, const WideString& name) {
  // The error_code overloads keep file system errors from throwing: a path that cannot be examined
  // counts as absent. fs::exists follows links, so a dangling link gives false here and does not
  // reach the check below.
  std::error_code error;
  const fs::path full = root / relative;
  if (!fs::exists(full, error)) return false;
  // The walk starts at the root but tests only what is appended to it, so the root folder itself
  // may be a link. For "Images/a.png" it tests root/Images and then root/Images/a.png.
  fs::path walk = root;
  for (const fs::path& component : relative) {
    walk /= component;
    if (fs::is_symlink(walk, error)) {
      ThrowSkinError("path leaves the skin folder: " + Utf8(name) + " (symbolic link)");
    }
  }
  return true;
}

// Tries the folders in the order given and returns the first hit, or an empty string when there is
// none. For root "skins" and name "a.png", FindSkinImageFile tries skins/a.png, then
// skins/Images/a.png, then the shared images. The name is checked before the root kind is looked
// at, so a resource name with ".." is refused too. Resource names are returned without testing
// that they exist; a missing one shows up only on reading.
WideString FindIn(const WideString& root, const WideString& name,
                  std::initializer_list<const char*> folders) {
  const fs::path relative = CheckedRelative(name);
  if (IsResourceRoot(root)) return WideString(u"::") + name;
  if (relative.empty()) return WideString();
  const fs::path rootPath = RootPath(root);
  for (const char* folder : folders) {
    const fs::path candidate = fs::path(folder) / relative;
    // Normalizing removes the "." folder of the first attempt. It cannot climb out of the root,
    // because CheckedRelative has refused every ".." component.
    if (ExistsBelowRoot(rootPath, candidate.lexically_normal(), name)) {
      return Wide((rootPath / candidate).lexically_normal().string());
    }
  }
  return WideString();
}

// The last two arguments make the parser throw on bad input and treat comments in the document as
// errors. The exception ends in GuardedLoad.
Json ParseDocument(const std::vector<uint8_t>& bytes) {
  return Json::parse(bytes.begin(), bytes.end(), nullptr, true, false);
}

// The file name without folder and last extension.
WideString StemOf(const WideString& fileName) {
  // "skins/Main.appskin" gives "Main" and "a.b.appskin" gives "a.b". A dot in first place does not
  // start an extension, so ".appskin" stays whole.
  std::string text = Utf8(fileName);
  const size_t slash = text.find_last_of("/\\");
  if (slash != std::string::npos) text = text.substr(slash + 1);
  if (text != "." && text != "..") {
    const size_t dot = text.rfind('.');
    if (dot != std::string::npos && dot != 0) text.resize(dot);
  }
  return Wide(text);
}

// Lexicographic order: the first differing suffix decides, and a list that is the start of a
// longer one comes first, so {"a"} < {"a", "b"}. ControlSkinKey relies on 0 meaning equal lists.
int CompareSuffixes(const WideStringArray& a, const WideStringArray& b) {
  const uint32_t n = std::min(a.GetCount(), b.GetCount());
  for (uint32_t i = 0; i < n; ++i) {
    const auto x = a.GetAt(i).GetView();
    const auto y = b.GetAt(i).GetView();
    if (x != y) return x < y ? -1 : 1;
  }
  return a.GetCount() < b.GetCount() ? -1 : (a.GetCount() > b.GetCount() ? 1 : 0);
}

// Depth of nested control skins, for the bound.
class DepthGuard {
 public:
  // When the constructor throws, the destructor does not run, so the count must be taken back
  // here. The counter lives in the cache that is passed along, so nesting is counted across the
  // inline skins and files that share that cache.
  explicit DepthGuard(int& depth) : m_depth(depth) {
    if (++m_depth > kMaxControlDepth) {
      --m_depth;
      ThrowSkinError("control skins nest too deep");
    }
  }
  ~DepthGuard() { --m_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int& m_depth;
};

// Marks a control skin key as being read; meeting it again is a cycle.
class ReadingGuard {
 public:
  // A failed insert throws before this object is complete, so its destructor does not run and the
  // mark of the outer reader stays in place. The key is copied because ReadControlSkin passes a
  // temporary, and the destructor still needs it.
  ReadingGuard(std::set<ControlSkinKey>& reading, const ControlSkinKey& key)
      : m_reading(reading), m_key(key) {
    if (!m_reading.insert(m_key).second) {
      ThrowSkinError("control skin reference cycle: " + Utf8(key.className) + " " +
                     Utf8(key.skinName));
    }
  }
  ~ReadingGuard() { m_reading.erase(m_key); }
  ReadingGuard(const ReadingGuard&) = delete;
  ReadingGuard& operator=(const ReadingGuard&) = delete;

 private:
  std::set<ControlSkinKey>& m_reading;
  ControlSkinKey m_key;
};

// The width and height are those of the part, not of the image file; only the position inside the
// image is read here. The path is stored as given: ReadPart passes a resolved one, ReadPartRecord
// the name from the document.
LVisualPartDescriptor::ImageRef ReadImageRef(const Json& object, const WideString& path,
                                             const char* xKey, const char* yKey, int32_t width,
                                             int32_t height) {
  LVisualPartDescriptor::ImageRef image;
  image.fileName = path;
  image.x = JsonInt(object.at(xKey));
  image.y = JsonInt(object.at(yKey));
  image.width = width;
  image.height = height;
  return image;
}

// Each offset value is a pair: element 0 is the left or top edge, element 1 the right or bottom
// one. A shorter array throws in at(1), and further elements are ignored. All four values are
// fetched and tested before the first is used, so a scalar in place of a pair is reported as a
// type error that names the type found.
LookTextRecord ReadLookTextRecord(const Json& object) {
  LookTextRecord record;
  LLookTextDescriptor::Edges& e = record.edges;
  e.horizontalAlignment = JsonReal(object.at(K::kXAlignment));
  const Json& xRel = object.at(K::kXRelOffset);
  const Json& xAbs = object.at(K::kXAbsOffset);
  e.verticalAlignment = JsonReal(object.at(K::kYAlignment));
  const Json& yRel = object.at(K::kYRelOffset);
  const Json& yAbs = object.at(K::kYAbsOffset);
  for (const Json* pair : {&xRel, &xAbs, &yRel, &yAbs}) {
    if (!pair->is_array()) {
      throw Json::type_error::create(
          302, std::string("type must be array, but is ") + pair->type_name(), nullptr);
    }
  }
  e.leftRelative = JsonReal(xRel.at(0));
  e.rightRelative = JsonReal(xRel.at(1));
  e.leftAbsolute = JsonInt(xAbs.at(0));
  e.rightAbsolute = JsonInt(xAbs.at(1));
  e.topRelative = JsonReal(yRel.at(0));
  e.bottomRelative = JsonReal(yRel.at(1));
  e.topAbsolute = JsonInt(yAbs.at(0));
  e.bottomAbsolute = JsonInt(yAbs.at(1));
  record.part = JsonText(object.at(K::kPart));
  return record;
}

// A font size (points, or a factor when relative): below 0 it reads as 0, no size of its own;
// above the largest font size as that size. What a font is made with is held again there
// (scales and zooms multiply it), but the descriptor keeps a sane number too.
float JsonFontSize(const Json& value) {
  return std::clamp(JsonReal(value), 0.0f, LFont::kMaxSize);
}

int32_t ReadResize(const Json& object) {
  const std::string text = Str(object.at(K::kResize));
  const int32_t resize = EnumIndex(text, kResizeTexts);
  if (resize < 0) ThrowSkinError("unexpected resize type: " + text);
  return resize;
}

}  // namespace

// Throws the JSON library's own exception type, so failures found here and failures raised by the
// library carry messages of one form and travel the same way to GuardedLoad. It never returns;
// callers depend on that, for instance when they use found->second right after testing for end().
void ThrowSkinError(const std::string& text, int id) {
  throw Json::type_error::create(id, text, nullptr);
}

// The reference is to this thread's variable, whose content changes with the next outermost load
// on the thread. Copy the text to keep it.
const std::string& GetLastSkinReadError() {
  return t_lastError;
}

void detail::SetLastSkinError(const std::string& text) {
  t_lastError = text;
}

WideString JsonText(const Json& value) {
  return Wide(value.get<std::string>());
}

// Reads any JSON number as a 32-bit integer. Fractions are cut toward zero, so 2.9 gives 2 and
// -2.9 gives -2.
int32_t JsonInt(const Json& value) {
  const auto outOfRange = [] { ThrowSkinError("number out of range"); };
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The bounds are one beyond the integer range because the cast cuts: -2147483648.5 becomes
    // -2147483648 and is allowed. The test must come before the cast, since converting a value
    // that does not fit is undefined. Written as a negation, it refuses NaN too.
    if (!(d > -2147483649.0 && d < 2147483648.0)) outOfRange();
    return int32_t(d);
  }
  // The library calls unsigned values integers as well, so they must be tested first. Read as
  // int64_t, 18446744073709551615 would turn into -1 and pass the signed range check.
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    if (u > uint64_t(INT32_MAX)) outOfRange();
    return int32_t(u);
  }
  if (value.is_number_integer()) {
    const int64_t i = value.get<int64_t>();
    if (i < INT32_MIN || i > INT32_MAX) outOfRange();
    return int32_t(i);
  }
  // No number: the library converts a boolean to 0 or 1 and throws for the other types.
  return value.get<int32_t>();
}

uint32_t JsonUnsigned(const Json& value) {
  const auto outOfRange = [] { ThrowSkinError("number out of range"); };
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!(d > -1.0 && d < 4294967296.0)) outOfRange();
    return uint32_t(d);
  }
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    if (u > UINT32_MAX) outOfRange();
    return uint32_t(u);
  }
  if (value.is_number_integer()) outOfRange();  // a negative integer
  return value.get<uint32_t>();
}

// The range is tested on the double, since narrowing a value beyond the float range is undefined.
// Whole numbers need no test: even the largest 64-bit value is far below FLT_MAX, though large
// ones are rounded, so 16777217 becomes 16777216.
float JsonReal(const Json& value) {
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!(d >= -double(FLT_MAX) && d <= double(FLT_MAX))) ThrowSkinError("number out of range");
    return float(d);
  }
  return value.get<float>();
}

// Strict, unlike the number readers: the library throws for 0, 1 or "true", and only a JSON
// boolean is accepted.
bool JsonBool(const Json& value) {
  return value.get<bool>();
}

ColorF ParseColor(const Json& value) {
  const std::string text = Str(value);
  if (text.empty() || text[0] != '#') ThrowSkinError("color must start with '#'");
  uint32_t number = 0;
  // At most eight digits are taken, which just fills the 32 bits of number. Reading ends at the
  // first character that is no hexadecimal digit; the length of the whole text, not the count of
  // digits read, picks the form below.
  for (size_t i = 1; i < text.size() && i <= 8; ++i) {
    const char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = uint32_t(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = uint32_t(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = uint32_t(c - 'A' + 10);
    } else {
      break;
    }
    number = number * 16 + digit;
  }
  // About 1/255, so that 0xFF maps to 1 and 0x80 to about 0.502.
  constexpr float kScale = 0.003921569f;
  const auto channel = [&](int shift) { return float((number >> shift) & 0xFF) * kScale; };
  ColorF colour;
  // The length includes the '#'. Two digits give only the alpha, six give red, green and blue, and
  // eight add the alpha as the last byte. For "#FF8000" number is 0xFF8000, so red is 255, green
  // 128 and blue 0 before scaling. Channels that the form does not name keep the defaults of
  // ColorF.
  switch (text.size()) {
    case 3:
      colour.alpha = channel(0);
      break;
    case 7:
      colour.red = channel(16);
      colour.green = channel(8);
      colour.blue = channel(0);
      break;
    case 9:
      colour.red = channel(24);
      colour.green = channel(16);
      colour.blue = channel(8);
      colour.alpha = channel(0);
      break;
    default:
      ThrowSkinError("unexpected color length", 399);
  }
  return colour;
}

// Replaces the characters that Windows does not allow in file names. The mapping is not
// reversible: "a:b" and "a/b" both become "a#b" and therefore share one file. Since separators are
// replaced too, the result is always a single path component.
WideString MakeSkinFileName(const WideString& name) {
  std::u16string text(name.GetView());
  for (char16_t& c : text) {
    if (c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'/' || c == u'\\' ||
        c == u'|' || c == u'?' || c == u'*') {
      c = u'#';
    }
  }
  return WideString(text.c_str());
}

WideString FindDescriptorFile(const WideString& root, const WideString& name) {
  return FindIn(root, name, {".", "AppSkins"});
}

WideString FindAppSkinFile(const WideString& root, const WideString& name) {
  return FindIn(root, name, {".", "AppSkins", "SharedComponents/Skins"});
}

WideString FindSkinImageFile(const WideString& root, const WideString& name) {
  return FindIn(root, name, {".", "Images", "SharedComponents/Images"});
}

// The class name is a folder below AppSkins and the skin name the file in it: class
// "Framework.ComboBox" with skin "a:b" gives AppSkins/Framework.ComboBox/a#b.skn. Only the skin
// name has its characters replaced, so a class name with separators leads into subfolders. An
// empty result means no file; with a resource root that is the case every time, and sub controls
// then use the skins inside their document.
WideString FindControlSkinFile(const WideString& root, const WideString& className,
                               const WideString& skinName) {
  if (IsResourceRoot(root) || root.IsEmpty() || className.IsEmpty()) return WideString();
  const WideString fileName = MakeSkinFileName(skinName) + WideString(u".skn");
  const fs::path relative = fs::path("AppSkins") / CheckedRelative(className) /
                            CheckedRelative(fileName);
  const fs::path rootPath = RootPath(root);
  if (!ExistsBelowRoot(rootPath, relative, className)) return WideString();
  return Wide((rootPath / relative).string());
}

std::vector<uint8_t> ReadSkinDocumentBytes(const WideString& path) {
  // The Find functions report "not found" as an empty path, so their result can be passed straight
  // in.
  if (path.IsEmpty()) throw std::runtime_error("skin document not found");
  if (!IsResourcePath(path)) {
    // Tests the size first, so that an oversized file is not loaded into memory. An error here is
    // ignored, because the read below fails and reports it.
    std::error_code error;
    const uintmax_t size = fs::file_size(fs::path(Utf8(path)), error);
    if (!error && size > kMaxSkinFileBytes) throw std::runtime_error("skin document too large");
  }
  std::vector<uint8_t> bytes;
  if (ReadFileOrResource(path, u"ZQJSON", bytes) < 0) {
    throw std::runtime_error("cannot read " + Utf8(path));
  }
  // Tested again on the bytes read: resources had no test before, and a file may have grown or its
  // size may have been unavailable.
  if (bytes.size() > kMaxSkinFileBytes) throw std::runtime_error("skin document too large");
  return bytes;
}

// Order by class, then skin name, then suffixes, code unit by code unit. The set of keys being
// read and the cache both depend on it: the same skin asked for with other suffixes is a different
// entry and is read again.
bool ControlSkinKey::operator<(const ControlSkinKey& other) const {
  if (className.GetView() != other.className.GetView()) {
    return className.GetView() < other.className.GetView();
  }
  if (skinName.GetView() != other.skinName.GetView()) {
    return skinName.GetView() < other.skinName.GetView();
  }
  return CompareSuffixes(suffixes, other.suffixes) < 0;
}

// ---- Load operations ---------------------------------------------------------------------

ZQRESULT ReadApplicationDescriptorBytes(RCPtr<LApplicationDescriptor>& descriptor,
                                        ControlSkinTable& controlSkins, const WideString& root,
                                        const std::vector<uint8_t>& bytes) {
  // Works on a local result and assigns both outputs only after ReadApplication has returned, so a
  // failed load leaves the caller's descriptor and table as they were. The cache lasts for this
  // one load.
  return GuardedLoad([&] {
    const Json document = ParseDocument(bytes);
    ControlSkinCache cache;
    JsonSkinReader reader(root, document, cache);
    RCPtr<LApplicationDescriptor> result = reader.ReadApplication();
    descriptor = result;
    controlSkins = std::move(reader.controlSkins);
  });
}

ZQRESULT ReadApplicationDescriptorFile(RCPtr<LApplicationDescriptor>& descriptor,
                                       ControlSkinTable& controlSkins, const WideString& root,
                                       const WideString& fileName) {
  // The inner load has its own guard and returns a code instead of throwing. Its failure is thrown
  // again here so that this load fails too, with the inner text attached as a nested one.
  return GuardedLoad([&] {
    const std::vector<uint8_t> bytes = ReadSkinDocumentBytes(FindDescriptorFile(root, fileName));
    if (ReadApplicationDescriptorBytes(descriptor, controlSkins, root, bytes) < 0) {
      throw std::runtime_error("application descriptor not loaded");
    }
  });
}

ZQRESULT ReadAppSkinFile(RCPtr<LAppSkin>& skin, const WideString& root,
                         const WideString& fileName) {
  // Starts with an empty cache, so neither cycle marks nor depth come over from a calling load.
  // Nesting still ends, because an application skin document leads to control skins but to no
  // further application skins. The skin is named after the file.
  return GuardedLoad([&] {
    const std::vector<uint8_t> bytes = ReadSkinDocumentBytes(FindAppSkinFile(root, fileName));
    const Json document = ParseDocument(bytes);
    ControlSkinCache cache;
    JsonSkinReader reader(root, document, cache);
    skin = reader.ReadAppSkinDocument(StemOf(fileName));
  });
}

ZQRESULT ReadControlSkinFile(RCPtr<LSkinDescriptor>& skin, const WideString& root,
                             const WideString& className, const WideString& skinName,
                             const WideStringArray& suffixes, ControlSkinCache& cache) {
  // The path is looked up before the cache is asked, so a cache hit still needs the file to exist.
  // Failed reads are not cached and are tried again on the next request.
  return GuardedLoad([&] {
    const WideString path = FindControlSkinFile(root, className, skinName);
    if (path.IsEmpty()) throw std::runtime_error("no control skin file");
    const ControlSkinKey key{className, skinName, suffixes};
    const auto cached = cache.skins.find(key);
    // Later users get a clone, not the object the first reader received. The stored-separately
    // flag is set on the clone explicitly, from the cached skin.
    if (cached != cache.skins.end()) {
      RCPtr<LSkinDescriptor> copy = cached->second->CloneWithName(WideString(), false);
      copy->SetStoredSeparately(cached->second->IsStoredSeparately());
      skin = copy;
      return;
    }
    // Set only after the cache lookup: a skin that has been read completely may be used many
    // times, and only one that is still being read is a cycle. Both guards undo themselves when
    // the read throws, so the cache stays usable for the caller's fallback.
    ReadingGuard reading(cache.reading, key);
    DepthGuard depth(cache.depth);
    const Json document = ParseDocument(ReadSkinDocumentBytes(path));
    JsonSkinReader reader(root, document, cache);
    RCPtr<LSkinDescriptor> result = reader.ReadControlSkinDocument(className, skinName);
    result->SetStoredSeparately(true);
    cache.skins.emplace(key, result);
    skin = result;
  });
}

// ---- Document level ----------------------------------------------------------------------

JsonSkinReader::JsonSkinReader(const WideString& root, const Json& document,
                               ControlSkinCache& cache)
    : m_root(root), m_document(document), m_cache(cache) {}

// The shared lists come first, because the sub controls of the skins are resolved against them.
// That call accepts a document that is no object and leaves the lists empty, so the type is tested
// right after it.
RCPtr<LApplicationDescriptor> JsonSkinReader::ReadApplication() {
  ReadSharedLists(m_document);
  if (!m_document.is_object()) {
    throw Json::type_error::create(
        306, std::string("cannot use value() with ") + m_document.type_name(), nullptr);
  }
  WideString name(u"Application");
  if (m_document.contains(K::kName)) name = JsonText(m_document[K::kName]);
  std::vector<uint32_t> locales;
  if (m_document.contains(K::kLocales)) {
    ForEachListValue(m_document[K::kLocales],
                     [&](const Json& v) { locales.push_back(JsonUnsigned(v)); });
  }
  std::vector<RCPtr<LAppSkin>> skins;
  if (m_document.contains(K::kSkins)) {
    const Json& list = m_document[K::kSkins];
    RequireArray(list);
    // An entry whose file cannot be loaded comes back null and is left out, while an error in an
    // entry written out in the document throws and fails the whole application.
    for (const Json& element : list) {
      RCPtr<LAppSkin> skin = ReadAppSkin(element);
      if (!skin.IsNull()) skins.push_back(skin);
    }
  }
  const bool hasFramework = std::any_of(skins.begin(), skins.end(), [](const RCPtr<LAppSkin>& s) {
    return s->GetName().GetName() == u"Framework.Skinning";
  });
  // The framework skin is added from its own file, after the listed skins, unless the document
  // already brought it. A missing file is no failure of the application; its text only remains
  // among the nested errors.
  if (!hasFramework) {
    RCPtr<LAppSkin> framework;
    if (ReadAppSkinFile(framework, m_root, WideString(u"Framework.Skinning.appskin")) >= 0) {
      skins.push_back(framework);
    }
  }
  RCPtr<LApplicationDescriptor> descriptor = LApplicationDescriptor::Create(name, skins);
  // An absent, null or empty locale list gives the single locale 9.
  descriptor->SetLocales(locales.empty() ? std::vector<uint32_t>{9} : locales);
  return descriptor;
}

// The order of the blocks is a dependency order: parts look up colorizers by name, non-client
// lists look up parts, looks need parts and non-client lists, and controls need looks. An entry
// can therefore refer only to lists read before its own; controls alone may also refer to later
// controls, through FindInternalControlSkin.
void JsonSkinReader::ReadSharedLists(const Json& object) {
  colorizers.clear();
  parts.clear();
  nonClientLists.clear();
  looks.clear();
  if (!object.is_object()) return;
  // The key is tested first throughout these readers because the library's const operator[]
  // requires it to exist; at() is used for required keys and throws when they are missing.
  if (object.contains(K::kColorizers)) {
    RequireArray(object[K::kColorizers]);
    for (const Json& e : object[K::kColorizers]) colorizers.insert(ReadColorizer(e));
  }
  if (object.contains(K::kParts)) {
    RequireArray(object[K::kParts]);
    for (const Json& e : object[K::kParts]) parts.insert(ReadPart(e));
  }
  if (object.contains(K::kNonClientLists)) {
    RequireArray(object[K::kNonClientLists]);
    for (const Json& e : object[K::kNonClientLists]) nonClientLists.insert(ReadNonClientList(e));
  }
  if (object.contains(K::kLooks)) {
    RequireArray(object[K::kLooks]);
    for (const Json& e : object[K::kLooks]) looks.insert(ReadLook(e));
  }
  if (object.contains(K::kControls)) {
    RequireArray(object[K::kControls]);
    for (const Json& e : object[K::kControls]) {
      RCPtr<LSkinDescriptor> skin = ReadControlSkin(e);
      // emplace keeps an entry that is already there. A skin that an earlier control pulled in
      // through FindInternalControlSkin thus stays the one in the table, and the object read again
      // here is dropped when its key is the same.
      controlSkins.emplace(ControlSkinKey{skin->GetOwnerName(), skin->GetSkinName(),
                                          skin->GetSuffixes()},
                           skin);
    }
  }
}

// Reads one inline control skin. The key is marked before the sub controls are read, since these
// may lead back here through FindInternalControlSkin; a skin that contains itself then throws
// instead of recursing without end.
RCPtr<LSkinDescriptor> JsonSkinReader::ReadControlSkin(const Json& object) {
  const WideString className = JsonText(object.at(K::kClass));
  const WideString skinName = JsonText(object.at(K::kSkin));
  ReadingGuard reading(m_cache.reading, ControlSkinKey{className, skinName, WideStringArray()});
  DepthGuard depth(m_cache.depth);
  RCPtr<LookList> lookList = ReadLookList(object.at(K::kLookList));
  RCPtr<LSkinDescriptor> skin = LSkinDescriptor::Create(skinName, className, nullptr);
  skin->SetLookList(lookList);
  if (object.contains(K::kSubControls)) {
    std::vector<RCPtr<LControlDescriptor>> controls =
        ReadSubControls(object[K::kSubControls], className, skinName);
    // Puts the sub controls in layout order. The sort is stable, so controls with equal lOrder
    // keep their order in the document: A with 2, B with 1 and C with 2 become B, A, C. The layout
    // can be used unchecked because ReadSubControl sets one on every control.
    std::stable_sort(controls.begin(), controls.end(),
                     [](const RCPtr<LControlDescriptor>& a, const RCPtr<LControlDescriptor>& b) {
                       return a->GetLayoutDescriptor()->lOrder < b->GetLayoutDescriptor()->lOrder;
                     });
    RCPtr<SubControlList> list = SubControlList::Create(0, uint32_t(controls.size()));
    for (const RCPtr<LControlDescriptor>& c : controls) list->Add(c);
    skin->SetSubControls(*list);
  }
  return skin;
}

std::vector<RCPtr<LControlDescriptor>> JsonSkinReader::ReadSubControls(
    const Json& value, const WideString& ownerClass, const WideString& ownerSkin) {
  RequireArray(value);
  std::vector<RCPtr<LControlDescriptor>> controls;
  controls.reserve(value.size());
  for (const Json& element : value) controls.push_back(ReadSubControl(element, ownerClass, ownerSkin));
  return controls;
}

RCPtr<LControlDescriptor> JsonSkinReader::ReadSubControl(const Json& object,
                                                         const WideString& ownerClass,
                                                         const WideString& ownerSkin) {
  const WideString name = JsonText(object.at(K::kName));
  const WideString className = JsonText(object.at(K::kClass));
  const WideString skinName = JsonText(object.at(K::kSkin));
  // Without a storage key the skin is taken from this document.
  bool external = false;
  if (object.contains(K::kStorage)) {
    const std::string storage = Str(object[K::kStorage]);
    if (storage == kStorageExternal) {
      external = true;
    } else if (storage != kStorageInternal) {
      ThrowSkinError("unexpected component storage type: " + storage);
    }
  }
  const ControlSkinKey key{className, skinName, WideStringArray()};
  RCPtr<LSkinDescriptor> skin;
  // An external skin that is missing or broken falls back to the skin of the same class and name
  // in this document. Only when that is missing too does the control, and with it the document,
  // fail; the reason of the external failure is then in the nested errors.
  if (external) skin = FindExternalControlSkin(key);
  if (skin.IsNull()) skin = FindInternalControlSkin(key);
  if (skin.IsNull()) ThrowSkinError("failed to load control skin");
  RCPtr<LControlDescriptor> descriptor =
      LControlDescriptor::Create(className, name, ownerClass, ownerSkin);
  descriptor->SetSkinDescriptor(skin);

  if (object.contains(K::kStringTable)) {
    descriptor->SetStringTable(ReadStringTable(object[K::kStringTable]));
  }
  if (object.contains(K::kCreateParams)) {
    descriptor->SetCreateParams(ReadCreateParams(object[K::kCreateParams]));
  }
  // A control gets a font descriptor even without a font in the document: every field unset, and
  // inheriting from the parent. A font value that is no object acts the same way, because contains
  // is false for it.
  RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
  bool inherits = true;
  if (object.contains(K::kFont)) {
    const Json& f = object[K::kFont];
    if (f.contains(K::kInheritsFromParent)) inherits = JsonBool(f[K::kInheritsFromParent]);
    if (f.contains(K::kSizeIsRelative)) font->sizeIsRelative = JsonBool(f[K::kSizeIsRelative]);
    if (f.contains(K::kFamily)) font->family = JsonText(f[K::kFamily]);
    if (f.contains(K::kSize)) font->size = JsonFontSize(f[K::kSize]);
    if (f.contains(K::kStyle)) font->style = JsonInt(f[K::kStyle]);
    // Both keys are read by the same steps, and the pointer comparison at the end picks the field;
    // it works because the loop takes its keys from the very constants it compares with.
    for (const char* key : {K::kXOverflow, K::kYOverflow}) {
      if (!f.contains(key)) continue;
      const int32_t overflow = EnumIndex(Str(f[key]), kOverflowTexts);
      if (overflow < 0) ThrowSkinError("unexpected text overflow type value");
      (key == K::kXOverflow ? font->xOverflow : font->yOverflow) = overflow;
    }
  }
  descriptor->SetFontDescriptor(font);
  descriptor->SetFontInheritsFromParent(inherits);
  descriptor->SetLayoutDescriptor(ReadLayout(object.at(K::kLayout)));
  return descriptor;
}

// Looks in the table first and then searches the document, so a control may use a skin that is
// listed after its own. If A contains B and B comes later, B is read here while A is still in
// progress, and is stored for the next user.
RCPtr<LSkinDescriptor> JsonSkinReader::FindInternalControlSkin(const ControlSkinKey& key) {
  const auto found = controlSkins.find(key);
  if (found != controlSkins.end()) return found->second;
  if (!m_document.is_object() || !m_document.contains(K::kControls)) return nullptr;
  const Json& list = m_document[K::kControls];
  RequireArray(list);
  for (const Json& element : list) {
    if (JsonText(element.at(K::kClass)) == key.className &&
        JsonText(element.at(K::kSkin)) == key.skinName) {
      RCPtr<LSkinDescriptor> skin = ReadControlSkin(element);
      return controlSkins.emplace(key, skin).first->second;
    }
  }
  return nullptr;
}

// Turns a failed load into null, so that ReadSubControl can try the document's own skin. The
// suffixes come from the reader, not from the key passed in.
RCPtr<LSkinDescriptor> JsonSkinReader::FindExternalControlSkin(const ControlSkinKey& key) {
  RCPtr<LSkinDescriptor> skin;
  if (ReadControlSkinFile(skin, m_root, key.className, key.skinName, m_suffixes, m_cache) < 0) {
    return nullptr;
  }
  return skin;
}

RCPtr<LAppSkin> JsonSkinReader::ReadAppSkin(const Json& object) {
  const WideString name = JsonText(object.at(K::kName));
  // The suffixes of the skin read before must not carry over, because FindExternalControlSkin
  // makes them part of its cache key.
  m_suffixes.SetCount(0);
  // An entry with none of these keys is a mere reference: its content is read from the file name +
  // ".appskin". One of the keys, even with an empty value, makes it a skin written out in place,
  // and no file is looked for.
  if (!object.contains(K::kSuffixes) && !object.contains(K::kFont) &&
      !object.contains(K::kStringTable) && !object.contains(K::kSubControls)) {
    RCPtr<LAppSkin> skin;
    if (ReadAppSkinFile(skin, m_root, name + WideString(u".appskin")) < 0) return nullptr;
    return skin;
  }
  AppSkinBody body = ReadAppSkinBody(name, object);
  m_suffixes = body.suffixes;
  return LAppSkin::Create(AppSkinName(name, body.suffixes), body.font, body.strings,
                          body.controls);
}

JsonSkinReader::AppSkinBody JsonSkinReader::ReadAppSkinBody(const WideString& name,
                                                            const Json& object) {
  // Shared by skins written out in the application document and skins with a file of their own.
  // Without a font key the font is a descriptor with nothing set, not null. The controls get an
  // empty owner class, which stands for the application itself.
  AppSkinBody body;
  if (object.contains(K::kSuffixes)) {
    ForEachListValue(object[K::kSuffixes], [&](const Json& v) { body.suffixes.Add(JsonText(v)); });
  }
  body.font = LFontDescriptor::Create();
  if (object.contains(K::kFont)) {
    const Json& f = object[K::kFont];
    if (f.contains(K::kFamily)) body.font->family = JsonText(f[K::kFamily]);
    if (f.contains(K::kSize)) body.font->size = JsonFontSize(f[K::kSize]);
    if (f.contains(K::kStyle)) body.font->style = JsonInt(f[K::kStyle]);
  }
  if (object.contains(K::kStringTable)) body.strings = ReadStringTable(object[K::kStringTable]);
  if (object.contains(K::kSubControls)) {
    body.controls = ReadSubControls(object[K::kSubControls], WideString(), name);
  }
  return body;
}

// The skin is called what the caller says; a name inside the document is not read. ReadSharedLists
// must run before the body, whose sub controls need the lists.
RCPtr<LAppSkin> JsonSkinReader::ReadAppSkinDocument(const WideString& skinName) {
  ReadSharedLists(m_document);
  if (!m_document.is_object()) ThrowSkinError("object expected");
  AppSkinBody body = ReadAppSkinBody(skinName, m_document);
  return LAppSkin::Create(AppSkinName(skinName, body.suffixes), body.font, body.strings,
                          body.controls);
}

// Reads a control skin from its own file, against the lists of that file only. A document that is
// no object needs no test of its own, since at() throws for it. Unlike in ReadControlSkin, the sub
// controls keep the order of the document.
RCPtr<LSkinDescriptor> JsonSkinReader::ReadControlSkinDocument(const WideString& className,
                                                               const WideString& skinName) {
  ReadSharedLists(m_document);
  RCPtr<LookList> lookList = ReadLookList(m_document.at(K::kLookList));
  RCPtr<LSkinDescriptor> skin = LSkinDescriptor::Create(skinName, className, nullptr);
  skin->SetLookList(lookList);
  if (m_document.contains(K::kSubControls)) {
    std::vector<RCPtr<LControlDescriptor>> controls =
        ReadSubControls(m_document[K::kSubControls], className, skinName);
    RCPtr<SubControlList> list = SubControlList::Create(0, uint32_t(controls.size()));
    for (const RCPtr<LControlDescriptor>& c : controls) {
      RCPtr<LControlIdentifier> id =
          LControlIdentifier::Create(className, skinName, c->GetControlName());
      // Create returns null for an empty control name; such a control keeps the identifier state
      // it already had.
      if (!id.IsNull()) c->SetControlIdentifier(id);
      list->Add(c);
    }
    skin->SetSubControls(*list);
  }
  return skin;
}

// ---- Element readers ---------------------------------------------------------------------

ColorizerRecord ReadColorizerRecord(const Json& object) {
  ColorizerRecord record;
  const std::string type = Str(object.at(K::kType));
  record.type = EnumIndex(type, kColorizerTypeTexts);
  if (record.type < 0) ThrowSkinError("unexpected color type: " + type);
  record.color = ParseColor(object.at(K::kColor));
  // A solid colorizer ends here, so gradient keys beside it are ignored, even malformed ones. For
  // gradients, keys that are absent leave the defaults of the record.
  if (record.type == LColorizer::kSolid) return record;
  if (object.contains(K::kGradientEndColor)) {
    record.endColor = ParseColor(object[K::kGradientEndColor]);
  }
  if (object.contains(K::kGradientStartX)) record.start.x = JsonReal(object[K::kGradientStartX]);
  if (object.contains(K::kGradientStartY)) record.start.y = JsonReal(object[K::kGradientStartY]);
  if (object.contains(K::kGradientEndX)) record.end.x = JsonReal(object[K::kGradientEndX]);
  if (object.contains(K::kGradientEndY)) record.end.y = JsonReal(object[K::kGradientEndY]);
  return record;
}

// A radial gradient is created as type 0, while its end color and points are still passed on.
// ReadColorizer maps the type the same way, so named and unnamed colorizers agree.
RCPtr<LColorizer> CreateColorizerFromRecord(const ColorizerRecord& record) {
  const int32_t type = record.type == LColorizer::kRadialGradient ? 0 : record.type;
  return LColorizer::Create(record.color, type, record.endColor, record.start, record.end);
}

// Tries a named colorizer first and makes an unnamed one when the name is anonymous or CreateNamed
// returns null. The name from the document is returned in either case, because parts find the
// colorizer under it.
std::pair<WideString, RCPtr<LColorizer>> JsonSkinReader::ReadColorizer(const Json& object) {
  const WideString name = JsonText(object.at(K::kName));
  const ColorizerRecord record = ReadColorizerRecord(object);
  const int32_t type = record.type == LColorizer::kRadialGradient ? 0 : record.type;
  RCPtr<LColorizer> colorizer;
  if (!IsAnonymousComponentName(name)) {
    colorizer = LColorizer::CreateNamed(name, record.color, type, record.endColor, record.start,
                                        record.end);
  }
  if (colorizer.IsNull()) colorizer = CreateColorizerFromRecord(record);
  return {name, colorizer};
}

// Resolves the names in a part to objects and files, so the colorizers must have been read
// already. An image or mask that cannot be found fails the document. The width and height serve
// for the part, its image and its mask alike.
std::pair<WideString, RCPtr<LVisualPartDescriptor>> JsonSkinReader::ReadPart(const Json& object) {
  const WideString name = JsonText(object.at(K::kName));
  const int32_t width = JsonInt(object.at(K::kWidth));
  const int32_t height = JsonInt(object.at(K::kHeight));
  const int32_t resize = ReadResize(object);
  std::optional<LVisualPartDescriptor::ImageRef> image;
  if (object.contains(K::kImageFile)) {
    const WideString file = JsonText(object[K::kImageFile]);
    if (file.IsEmpty()) ThrowSkinError("'imageFile' is defined but empty");
    const WideString path = FindSkinImageFile(m_root, file);
    if (path.IsEmpty()) ThrowSkinError("image file could not be found");
    image = ReadImageRef(object, path, K::kImageLocX, K::kImageLocY, width, height);
  }
  RCPtr<LColorizer> colorizer;
  if (object.contains(K::kColorizer)) {
    const auto found = colorizers.find(JsonText(object[K::kColorizer]));
    if (found == colorizers.end()) ThrowSkinError("colorizer not found");
    colorizer = found->second;
  }
  // One of the two is enough, and both may be present: the colorizer is then handed to the image
  // part.
  if (!image && colorizer.IsNull()) {
    ThrowSkinError("neither 'colorizer' nor 'imageFile' is defined");
  }
  float alpha = 1.0f;
  if (object.contains(K::kColorizerAlphaMod)) alpha = JsonReal(object[K::kColorizerAlphaMod]);
  LVisualPartDescriptor::ImageRef mask;
  if (object.contains(K::kMaskFile)) {
    const WideString file = JsonText(object[K::kMaskFile]);
    if (file.IsEmpty()) ThrowSkinError("'maskFile' is defined but empty");
    const WideString path = FindSkinImageFile(m_root, file);
    if (path.IsEmpty()) ThrowSkinError("mask file could not be found");
    mask = ReadImageRef(object, path, K::kMaskLocX, K::kMaskLocY, width, height);
  }
  // As with colorizers, an unnamed part is created when the name is anonymous or the named
  // creation yields null.
  const bool named = !IsAnonymousComponentName(name);
  RCPtr<LVisualPartDescriptor> part;
  if (image) {
    if (named) {
      part = LVisualPartDescriptor::CreateNamedImagePart(name, *image, resize, colorizer, alpha,
                                                         mask);
    }
    if (part.IsNull()) {
      part = LVisualPartDescriptor::CreateImagePart(*image, resize, colorizer, alpha, mask);
    }
  } else {
    const LVisualPartDescriptor::Size size{width, height};
    if (named) {
      part = LVisualPartDescriptor::CreateNamedColorizerPart(name, colorizer, size, resize, alpha,
                                                             mask);
    }
    if (part.IsNull()) {
      part = LVisualPartDescriptor::CreateColorizerPart(colorizer, size, resize, alpha, mask);
    }
  }
  return {name, part};
}

// The docked parts keep the order of the document. A part that is not in the parts list throws, so
// a list is never built with gaps.
std::pair<WideString, RCPtr<LNonClientList>> JsonSkinReader::ReadNonClientList(
    const Json& object) {
  const WideString name = JsonText(object.at(K::kName));
  const Json& list = object.at(K::kParts);
  RequireArray(list);
  LNonClientList::DockedParts docked;
  for (const Json& element : list) docked.push_back(ReadDockedPart(element));
  RCPtr<LNonClientList> result;
  if (!IsAnonymousComponentName(name)) result = LNonClientList::Create(name, docked);
  if (result.IsNull()) result = LNonClientList::Create(docked);
  return {name, result};
}

RCPtr<LDockedPart> JsonSkinReader::ReadDockedPart(const Json& object) {
  const auto found = parts.find(JsonText(object.at(K::kName)));
  if (found == parts.end()) ThrowSkinError("part not found");
  LDockedPart::Placement placement;
  // The order of this table fixes the flag bits: left 1, top 2, right 4, bottom 8. A part with
  // only a left and a bottom offset gets 1 | 8 = 9. An offset of 0 that is written out sets its
  // bit and so differs from an absent one.
  const std::pair<const char*, int32_t*> offsets[] = {{K::kOffsetLeft, &placement.left},
                                                      {K::kOffsetTop, &placement.top},
                                                      {K::kOffsetRight, &placement.right},
                                                      {K::kOffsetBottom, &placement.bottom}};
  for (int i = 0; i < 4; ++i) {
    if (object.contains(offsets[i].first)) {
      *offsets[i].second = JsonInt(object[offsets[i].first]);
      placement.offsetFlags |= 1 << i;
    }
  }
  if (object.contains(K::kWidth)) {
    placement.width = JsonInt(object[K::kWidth]);
    // A width of 0 or less counts as not given, although the number itself is kept; the height
    // below follows the same rule.
    placement.hasWidth = placement.width > 0;
  }
  if (object.contains(K::kHeight)) {
    placement.height = JsonInt(object[K::kHeight]);
    placement.hasHeight = placement.height > 0;
  }
  return LDockedPart::Create(found->second, placement);
}

// The client part must give all four offsets, and a missing one throws. A width or height in the
// object is not read.
RCPtr<LDockedPart> JsonSkinReader::ReadClientPart(const Json& object) {
  const auto found = parts.find(JsonText(object.at(K::kName)));
  if (found == parts.end()) ThrowSkinError("part not found");
  LDockedPart::Placement placement;
  placement.offsetFlags = LDockedPart::kAllOffsets;
  placement.left = JsonInt(object.at(K::kOffsetLeft));
  placement.top = JsonInt(object.at(K::kOffsetTop));
  placement.right = JsonInt(object.at(K::kOffsetRight));
  placement.bottom = JsonInt(object.at(K::kOffsetBottom));
  return LDockedPart::Create(found->second, placement);
}

// Joins parts and lists read earlier into a look. Only the client part is required; without the
// other keys the non-client list and the text stay null. A named base is tried first, then an
// unnamed one, and the look is created on top of that base.
std::pair<WideString, RCPtr<LLookDescriptor>> JsonSkinReader::ReadLook(const Json& object) {
  const WideString name = JsonText(object.at(K::kName));
  RCPtr<LDockedPart> client = ReadClientPart(object.at(K::kClientPart));
  RCPtr<LNonClientList> list;
  if (object.contains(K::kNonClientList)) {
    const auto found = nonClientLists.find(JsonText(object[K::kNonClientList]));
    if (found == nonClientLists.end()) ThrowSkinError("non-client list not found");
    list = found->second;
  }
  RCPtr<LLookTextDescriptor> text;
  if (object.contains(K::kText)) {
    const LookTextRecord record = ReadLookTextRecord(object[K::kText]);
    const auto found = parts.find(record.part);
    if (found == parts.end()) ThrowSkinError("text foreground client part not found");
    text = RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(record.edges, found->second, nullptr));
  }
  RCPtr<LLookDescriptorBase> base;
  if (!IsAnonymousComponentName(name)) base = LLookDescriptorBase::Create(name, client, list, text);
  if (base.IsNull()) base = LLookDescriptorBase::Create(client, list, text);
  return {name, LLookDescriptor::Create(base)};
}

RCPtr<LookList> JsonSkinReader::ReadLookList(const Json& value) {
  RequireArray(value);
  RCPtr<LookList> list = LookList::Create(0, uint32_t(value.size()));
  for (const Json& element : value) {
    // A null keeps its place as an empty look, so the positions after it do not shift: in ["a",
    // null, "b"] the look "b" stays at index 2.
    if (element.is_null()) {
      list->Add(RCPtr<LLookDescriptor>());
      continue;
    }
    const auto found = looks.find(JsonText(element));
    if (found == looks.end()) ThrowSkinError("look not found");
    list->Add(found->second);
  }
  return list;
}

namespace {

// Reads one axis; ReadLayout calls it once for x and once for y with that axis's fields. Every key
// is required.
void ReadPlacement(const Json& object, bool& docked, LLayoutDescriptor::PositionRule& position,
                   LLayoutDescriptor::SizeRule& size, LLayoutDescriptor::SizeLimitRule& minimum,
                   LLayoutDescriptor::SizeLimitRule& maximum) {
  const Json& p = object.at(K::kPosition);
  position.anchor = JsonReal(p.at(K::kAnchor));
  docked = JsonBool(p.at(K::kDocked));
  position.relative = JsonReal(p.at(K::kRelOffset));
  position.absolute = JsonInt(p.at(K::kAbsOffset));
  const std::string positionRef = Str(p.at(K::kReference));
  position.referenceName = WideString();
  // A position refers to the parent (0), the client (1) or, for any other text, the control of
  // that name (2).
  if (positionRef == kRefParent) {
    position.referenceKind = 0;
  } else if (positionRef == kRefClient) {
    position.referenceKind = 1;
  } else {
    position.referenceKind = 2;
    position.referenceName = Wide(positionRef);
  }

  const Json& s = object.at(K::kSize);
  size.relative = JsonReal(s.at(K::kRelOffset));
  size.absolute = JsonInt(s.at(K::kAbsOffset));
  const std::string sizeRef = Str(s.at(K::kReference));
  size.referenceName = WideString();
  // The fixed words are compared first, then the prefixes; what remains is a plain name, stored
  // with the same kind 3 as a name with the position prefix. A control whose name starts with one
  // of the prefixes can be referred to only by writing a prefix before it. substr(5) removes the
  // prefix, so every prefix must be five characters long.
  if (sizeRef == kRefParent) {
    size.referenceKind = 0;
  } else if (sizeRef == kRefClient) {
    size.referenceKind = 1;
  } else if (sizeRef == kRefSelf) {
    size.referenceKind = 2;
  } else if (sizeRef.starts_with(kPrefixHeight)) {
    size.referenceKind = 5;
    size.referenceName = Wide(sizeRef.substr(5));
  } else if (sizeRef.starts_with(kPrefixWidth)) {
    size.referenceKind = 4;
    size.referenceName = Wide(sizeRef.substr(5));
  } else if (sizeRef.starts_with(kPrefixPosition)) {
    size.referenceKind = 3;
    size.referenceName = Wide(sizeRef.substr(5));
  } else {
    size.referenceKind = 3;
    size.referenceName = Wide(sizeRef);
  }

  // Both limits follow the same rules. A reference to the control itself means no reference:
  // relative is false and the name empty, though the factor is still stored. Any other text is
  // kept as a name; the word for the children is stored as "Children", and the other fixed words
  // get no treatment of their own here.
  for (auto [key, limit] : {std::pair{K::kMinSize, &minimum}, std::pair{K::kMaxSize, &maximum}}) {
    const Json& l = object.at(key);
    limit->relativeFactor = JsonReal(l.at(K::kRelOffset));
    limit->absolute = JsonInt(l.at(K::kAbsOffset));
    const std::string ref = Str(l.at(K::kReference));
    if (ref == kRefSelf) {
      limit->relative = false;
      limit->referenceName = WideString();
    } else {
      limit->relative = true;
      limit->referenceName = ref == kRefChildren ? WideString(u"Children") : Wide(ref);
    }
  }
}

}  // namespace

// Every key is required, so a layout is either complete or throws. ReadControlSkin later sorts by
// the lOrder read here.
RCPtr<LLayoutDescriptor> JsonSkinReader::ReadLayout(const Json& object) {
  RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
  layout->clipToParent = JsonBool(object.at(K::kClip));
  layout->zOrder = JsonInt(object.at(K::kZOrder));
  layout->tabStop = JsonInt(object.at(K::kTabStop));
  layout->visible = JsonBool(object.at(K::kVisible));
  layout->lOrder = JsonInt(object.at(K::kLOrder));
  ReadPlacement(object.at(K::kXPlacement), layout->dockedX, layout->positionX, layout->sizeX,
                layout->minimumX, layout->maximumX);
  ReadPlacement(object.at(K::kYPlacement), layout->dockedY, layout->positionY, layout->sizeY,
                layout->minimumY, layout->maximumY);
  return layout;
}

// The type is stored as its position in the table of type texts, and the value stays a text
// whatever its type.
RCPtr<LCreateParamTable> JsonSkinReader::ReadCreateParams(const Json& value) {
  RequireArray(value);
  RCPtr<LCreateParamTable> table = LCreateParamTable::Create(LCreateParamTable::Map());
  for (const Json& element : value) {
    const WideString id = JsonText(element.at(K::kId));
    const int32_t type = EnumIndex(Str(element.at(K::kType)), kCreateParamTypeTexts);
    if (type < 0) ThrowSkinError("unexpected create param type value");
    const WideString text = JsonText(element.at(K::kValue));
    table->SetParam(id, text, type);  // an empty id is refused and skipped
  }
  return table;
}

RCPtr<LStringTable> JsonSkinReader::ReadStringTable(const Json& value) {
  RequireArray(value);
  LStringTable::EntryMap entries;
  for (const Json& element : value) {
    const WideString id = JsonText(element.at(K::kId));
    LStringTable::Entry entry;
    if (element.contains(K::kHelp)) entry.help = JsonText(element[K::kHelp]);
    // The translations may be an array, a single object or null for none, but the key itself must
    // be there.
    ForEachListValue(element.at(K::kStrings), [&](const Json& translation) {
      const uint32_t lcid = JsonUnsigned(translation.at(K::kLcid));
      const WideString text = JsonText(translation.at(K::kText));
      entry.texts.emplace(lcid, text);
    });
    entries.emplace(id, std::move(entry));
  }
  return LStringTable::Create(entries);
}

// ---- Component files ---------------------------------------------------------------------

PartRecord ReadPartRecord(const Json& object) {
  PartRecord record;
  record.width = JsonInt(object.at(K::kWidth));
  record.height = JsonInt(object.at(K::kHeight));
  record.resize = ReadResize(object);
  if (object.contains(K::kImageFile)) {
    const WideString file = JsonText(object[K::kImageFile]);
    if (file.IsEmpty()) ThrowSkinError("'imageFile' is defined but empty");
    // Called only for its refusals, the path it returns is not needed. A name that leaves the skin
    // folder thus fails here already, not when the record is used.
    CheckedRelative(file);
    record.image =
        ReadImageRef(object, file, K::kImageLocX, K::kImageLocY, record.width, record.height);
  }
  if (object.contains(K::kColorizer)) record.colorizer = ReadColorizerRecord(object[K::kColorizer]);
  if (!record.image && !record.colorizer) {
    ThrowSkinError("neither colorizer nor imageFile is defined");
  }
  if (object.contains(K::kColorizerAlphaMod)) {
    record.alphaMod = JsonReal(object[K::kColorizerAlphaMod]);
  }
  if (object.contains(K::kMaskFile)) {
    const WideString file = JsonText(object[K::kMaskFile]);
    if (file.IsEmpty()) ThrowSkinError("'maskFile' is defined but empty");
    CheckedRelative(file);
    record.mask =
        ReadImageRef(object, file, K::kMaskLocX, K::kMaskLocY, record.width, record.height);
  }
  return record;
}

// Keeps the parts and the non-client list as names without checking that they exist. The offsets
// are stored in the order left, top, right, bottom.
LookRecord ReadLookRecord(const Json& object) {
  LookRecord record;
  const Json& client = object.at(K::kClientPart);
  record.clientPart = JsonText(client.at(K::kName));
  record.offsets[0] = JsonInt(client.at(K::kOffsetLeft));
  record.offsets[1] = JsonInt(client.at(K::kOffsetTop));
  record.offsets[2] = JsonInt(client.at(K::kOffsetRight));
  record.offsets[3] = JsonInt(client.at(K::kOffsetBottom));
  if (object.contains(K::kNonClientList)) record.nonClientList = JsonText(object[K::kNonClientList]);
  if (object.contains(K::kText)) record.text = ReadLookTextRecord(object[K::kText]);
  return record;
}

NonClientListRecord ReadNonClientListRecord(const Json& object) {
  NonClientListRecord record;
  const Json& list = object.at(K::kParts);
  if (!list.is_array()) {
    ThrowSkinError(std::string("type must be array, but is ") + list.type_name());
  }
  for (const Json& element : list) {
    DockedRecord entry;
    entry.name = JsonText(element.at(K::kName));
    // An absent key leaves its field empty, which stays distinct from a written 0. Unlike in
    // ReadDockedPart, a width or height of 0 or less is kept as given, so whoever uses the record
    // has to decide about it.
    const std::pair<const char*, std::optional<int32_t>*> keys[] = {
        {K::kOffsetLeft, &entry.left},   {K::kOffsetTop, &entry.top},
        {K::kOffsetRight, &entry.right}, {K::kOffsetBottom, &entry.bottom},
        {K::kWidth, &entry.width},       {K::kHeight, &entry.height}};
    for (const auto& [key, field] : keys) {
      if (element.contains(key)) *field = JsonInt(element[key]);
    }
    record.entries.push_back(std::move(entry));
  }
  return record;
}

}  // namespace ZQ
