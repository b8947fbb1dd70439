// JsonSkin.h: the JSON skin documents. The application descriptor ("Application.dsc"),
// application skin files (".appskin"), control skin files (".skn") and the component files of
// looks, parts and non-client lists (".lkd", ".vpt", ".ncl") are read here into the skin
// model's descriptors.
//
// Every breach of the format throws: the reader's own texts as the JSON library's type error
// (id 1000; 399 for a colour of the wrong length), a missing key and a wrong value type as the
// library's own errors. The three load operations catch everything, return E_FAIL and keep
// the text of what stopped them (GetLastSkinReadError).
//
// Paths from documents stay inside the skin folder: a name that is absolute, holds a ".."
// component, or reaches a file through a symbolic link below the root folder is refused with
// "path leaves the skin folder: " and the name. Documents are at most kMaxSkinFileBytes long;
// numbers that do not fit the field they fill fail with "number out of range"; control skins
// nest at most kMaxControlDepth deep, and one that contains itself fails with
// "control skin reference cycle".
//
// Threads: the user-interface thread (the descriptor registries have no lock).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zq/base/StringArray.h"
#include "zq/base/StringT.h"
#include "zq/skin/ApplicationDescriptor.h"
#include "zq/skin/ControlDescriptor.h"
#include "zq/skin/LookDescriptor.h"
#include "zq/system/ColorF.h"

namespace ZQ {

using Json = nlohmann::json;

// Keys and enumeration texts, shared by reader and writer.
namespace JsonKey {
inline constexpr const char* kVersion = "version";
inline constexpr const char* kName = "name";
inline constexpr const char* kLocales = "locales";
inline constexpr const char* kColorizers = "colorizers";
inline constexpr const char* kParts = "parts";
inline constexpr const char* kNonClientLists = "nonClientLists";
inline constexpr const char* kLooks = "looks";
inline constexpr const char* kControls = "controls";
inline constexpr const char* kSkins = "skins";
inline constexpr const char* kType = "type";
inline constexpr const char* kColor = "color";
inline constexpr const char* kGradientEndColor = "gradientEndColor";
inline constexpr const char* kGradientStartX = "gradientStartX";
inline constexpr const char* kGradientStartY = "gradientStartY";
inline constexpr const char* kGradientEndX = "gradientEndX";
inline constexpr const char* kGradientEndY = "gradientEndY";
inline constexpr const char* kWidth = "width";
inline constexpr const char* kHeight = "height";
inline constexpr const char* kResize = "resize";
inline constexpr const char* kImageFile = "imageFile";
inline constexpr const char* kImageLocX = "imageLocX";
inline constexpr const char* kImageLocY = "imageLocY";
inline constexpr const char* kColorizer = "colorizer";
inline constexpr const char* kColorizerAlphaMod = "colorizerAlphaMod";
inline constexpr const char* kMaskFile = "maskFile";
inline constexpr const char* kMaskLocX = "maskLocX";
inline constexpr const char* kMaskLocY = "maskLocY";
inline constexpr const char* kOffsetLeft = "offsetLeft";
inline constexpr const char* kOffsetTop = "offsetTop";
inline constexpr const char* kOffsetRight = "offsetRight";
inline constexpr const char* kOffsetBottom = "offsetBottom";
inline constexpr const char* kClientPart = "clientPart";
inline constexpr const char* kNonClientList = "nonClientList";
inline constexpr const char* kText = "text";
inline constexpr const char* kXAlignment = "xAlignment";
inline constexpr const char* kXRelOffset = "xRelOffset";
inline constexpr const char* kXAbsOffset = "xAbsOffset";
inline constexpr const char* kYAlignment = "yAlignment";
inline constexpr const char* kYRelOffset = "yRelOffset";
inline constexpr const char* kYAbsOffset = "yAbsOffset";
inline constexpr const char* kPart = "part";
inline constexpr const char* kClass = "class";
inline constexpr const char* kSkin = "skin";
inline constexpr const char* kLookList = "lookList";
inline constexpr const char* kSubControls = "subControls";
inline constexpr const char* kSuffixes = "suffixes";
inline constexpr const char* kFont = "font";
inline constexpr const char* kStringTable = "stringTable";
inline constexpr const char* kStorage = "storage";
inline constexpr const char* kCreateParams = "createParams";
inline constexpr const char* kLayout = "layout";
inline constexpr const char* kInheritsFromParent = "inheritsFromParent";
inline constexpr const char* kSizeIsRelative = "sizeIsRelative";
inline constexpr const char* kFamily = "family";
inline constexpr const char* kSize = "size";
inline constexpr const char* kStyle = "style";
inline constexpr const char* kXOverflow = "xOverflow";
inline constexpr const char* kYOverflow = "yOverflow";
inline constexpr const char* kClip = "clip";
inline constexpr const char* kZOrder = "zOrder";
inline constexpr const char* kTabStop = "tabStop";
inline constexpr const char* kVisible = "visible";
inline constexpr const char* kLOrder = "lOrder";
inline constexpr const char* kXPlacement = "xPlacement";
inline constexpr const char* kYPlacement = "yPlacement";
inline constexpr const char* kPosition = "position";
inline constexpr const char* kMinSize = "minSize";
inline constexpr const char* kMaxSize = "maxSize";
inline constexpr const char* kAnchor = "anchor";
inline constexpr const char* kDocked = "docked";
inline constexpr const char* kReference = "reference";
inline constexpr const char* kRelOffset = "relOffset";
inline constexpr const char* kAbsOffset = "absOffset";
inline constexpr const char* kId = "id";
inline constexpr const char* kValue = "value";
inline constexpr const char* kHelp = "help";
inline constexpr const char* kStrings = "strings";
inline constexpr const char* kLcid = "lcid";
}  // namespace JsonKey

// Enumeration texts by code.
inline constexpr const char* kColorizerTypeTexts[] = {"solid", "linearGradient", "radialGradient"};
inline constexpr const char* kResizeTexts[] = {"stretch", "tile", "center"};
inline constexpr const char* kOverflowTexts[] = {"clip", "expand", "wrap"};
inline constexpr const char* kCreateParamTypeTexts[] = {"bool", "integer", "real", "string"};
inline constexpr const char* kStorageInternal = "internal";
inline constexpr const char* kStorageExternal = "external";
inline constexpr const char* kRefParent = "parent";
inline constexpr const char* kRefClient = "client";
inline constexpr const char* kRefSelf = "self";
inline constexpr const char* kRefChildren = "children";
inline constexpr const char* kPrefixHeight = "~HGT~";
inline constexpr const char* kPrefixWidth = "~WID~";
inline constexpr const char* kPrefixPosition = "~POS~";
inline constexpr const char* kFrameworkSkinning = "Framework.Skinning";
inline constexpr const char* kResourceRoot = "::";

inline constexpr uint64_t kMaxSkinFileBytes = 64u << 20;
inline constexpr int kMaxControlDepth = 64;

// Throws the JSON library's type error with that id and text.
[[noreturn]] void ThrowSkinError(const std::string& text, int id = 1000);

// "#" and 8, 6 or 2 hexadecimal digits to four channels.
ColorF ParseColor(const Json& value);

// Text of a JSON string (UTF-8 to UTF-16); other types fail with the library's error.
WideString JsonText(const Json& value);
// A number as a signed 32-bit integer (reals truncated, booleans 0 and 1).
int32_t JsonInt(const Json& value);
uint32_t JsonUnsigned(const Json& value);
float JsonReal(const Json& value);
bool JsonBool(const Json& value);

// The text of the last failure of a load operation on this thread (empty after success).
const std::string& GetLastSkinReadError();
namespace detail {
// Sets the text GetLastSkinReadError reports (the writer's failures).
void SetLastSkinError(const std::string& text);
}  // namespace detail

// File lookup: "::" + name in resource mode, else the first existing candidate, else empty.
// Names that leave the root folder throw (see above).
WideString FindDescriptorFile(const WideString& root, const WideString& name);
WideString FindAppSkinFile(const WideString& root, const WideString& name);
WideString FindSkinImageFile(const WideString& root, const WideString& name);
// The control skin file of (class, skin): root, "AppSkins", class, MakeSkinFileName(skin) +
// ".skn"; empty when it does not exist or in resource mode.
WideString FindControlSkinFile(const WideString& root, const WideString& className,
                               const WideString& skinName);
// The name with < > : " / \ | ? * replaced by "#".
WideString MakeSkinFileName(const WideString& name);
// The bytes of a skin document (file or "::" resource), bounded; throws on failure.
std::vector<uint8_t> ReadSkinDocumentBytes(const WideString& path);

struct ControlSkinKey {
  WideString className;
  WideString skinName;
  WideStringArray suffixes;
  bool operator<(const ControlSkinKey& other) const;
};
using ControlSkinTable = std::map<ControlSkinKey, RCPtr<LSkinDescriptor>>;

// State shared by the documents of one load: the control skin files read so far and the
// keys being read (for the cycle test).
struct ControlSkinCache {
  ControlSkinTable skins;
  std::set<ControlSkinKey> reading;
  int depth = 0;
};

ZQRESULT ReadApplicationDescriptorFile(RCPtr<LApplicationDescriptor>& descriptor,
                                       ControlSkinTable& controlSkins, const WideString& root,
                                       const WideString& fileName);
ZQRESULT ReadAppSkinFile(RCPtr<LAppSkin>& skin, const WideString& root,
                         const WideString& fileName);
ZQRESULT ReadControlSkinFile(RCPtr<LSkinDescriptor>& skin, const WideString& root,
                             const WideString& className, const WideString& skinName,
                             const WideStringArray& suffixes, ControlSkinCache& cache);

// The same loads over bytes in memory (the fuzz target and the benchmark use these; files
// the document refers to are looked up under `root`).
ZQRESULT ReadApplicationDescriptorBytes(RCPtr<LApplicationDescriptor>& descriptor,
                                        ControlSkinTable& controlSkins, const WideString& root,
                                        const std::vector<uint8_t>& bytes);

class JsonSkinReader {
 public:
  JsonSkinReader(const WideString& root, const Json& document, ControlSkinCache& cache);

  using WideMapLess = WideStringLess;
  std::map<WideString, RCPtr<LColorizer>, WideMapLess> colorizers;
  std::map<WideString, RCPtr<LVisualPartDescriptor>, WideMapLess> parts;
  std::map<WideString, RCPtr<LNonClientList>, WideMapLess> nonClientLists;
  std::map<WideString, RCPtr<LLookDescriptor>, WideMapLess> looks;
  ControlSkinTable controlSkins;

  // Document level.
  RCPtr<LApplicationDescriptor> ReadApplication();
  void ReadSharedLists(const Json& object);
  RCPtr<LAppSkin> ReadAppSkin(const Json& object);
  RCPtr<LAppSkin> ReadAppSkinDocument(const WideString& skinName);
  RCPtr<LSkinDescriptor> ReadControlSkin(const Json& object);
  RCPtr<LSkinDescriptor> ReadControlSkinDocument(const WideString& className,
                                                 const WideString& skinName);
  std::vector<RCPtr<LControlDescriptor>> ReadSubControls(const Json& value,
                                                         const WideString& ownerClass,
                                                         const WideString& ownerSkin);
  RCPtr<LControlDescriptor> ReadSubControl(const Json& object, const WideString& ownerClass,
                                           const WideString& ownerSkin);

  // Element readers.
  std::pair<WideString, RCPtr<LColorizer>> ReadColorizer(const Json& object);
  std::pair<WideString, RCPtr<LVisualPartDescriptor>> ReadPart(const Json& object);
  std::pair<WideString, RCPtr<LNonClientList>> ReadNonClientList(const Json& object);
  RCPtr<LDockedPart> ReadDockedPart(const Json& object);
  std::pair<WideString, RCPtr<LLookDescriptor>> ReadLook(const Json& object);
  RCPtr<LDockedPart> ReadClientPart(const Json& object);
  RCPtr<LookList> ReadLookList(const Json& value);
  RCPtr<LLayoutDescriptor> ReadLayout(const Json& object);
  RCPtr<LCreateParamTable> ReadCreateParams(const Json& value);
  RCPtr<LStringTable> ReadStringTable(const Json& value);

 private:
  struct AppSkinBody {
    WideStringArray suffixes;
    RCPtr<LFontDescriptor> font;
    RCPtr<LStringTable> strings;
    std::vector<RCPtr<LControlDescriptor>> controls;
  };
  AppSkinBody ReadAppSkinBody(const WideString& name, const Json& object);
  RCPtr<LSkinDescriptor> FindInternalControlSkin(const ControlSkinKey& key);
  RCPtr<LSkinDescriptor> FindExternalControlSkin(const ControlSkinKey& key);

  WideString m_root;
  WideStringArray m_suffixes;
  const Json& m_document;
  ControlSkinCache& m_cache;
};

// Component files: records of a part, inline colorizer, look and non-client-list file.
struct ColorizerRecord {
  int32_t type = 0;
  ColorF color;
  ColorF endColor;
  LColorizer::Point start;
  LColorizer::Point end;
};
struct PartRecord {
  WideString name;
  int32_t width = 0;
  int32_t height = 0;
  int32_t resize = 0;
  std::optional<LVisualPartDescriptor::ImageRef> image;
  std::optional<ColorizerRecord> colorizer;
  std::optional<float> alphaMod;
  std::optional<LVisualPartDescriptor::ImageRef> mask;
};
struct DockedRecord {
  WideString name;
  std::optional<int32_t> left, top, right, bottom, width, height;
};
struct LookTextRecord {
  LLookTextDescriptor::Edges edges;
  WideString part;
};
struct LookRecord {
  WideString name;
  WideString clientPart;
  int32_t offsets[4] = {0, 0, 0, 0};
  std::optional<WideString> nonClientList;
  std::optional<LookTextRecord> text;
};
struct NonClientListRecord {
  WideString name;
  std::vector<DockedRecord> entries;
};

ColorizerRecord ReadColorizerRecord(const Json& object);
PartRecord ReadPartRecord(const Json& object);
LookRecord ReadLookRecord(const Json& object);
NonClientListRecord ReadNonClientListRecord(const Json& object);
// An unnamed colorizer of the record (a radial gradient is made solid).
RCPtr<LColorizer> CreateColorizerFromRecord(const ColorizerRecord& record);

}  // namespace ZQ
