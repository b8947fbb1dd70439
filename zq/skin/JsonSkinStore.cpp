// JsonSkinStore.cpp: the JSON skin store: the application descriptor's load and save, the
// component files and their caches, image listing and resolving.
#include "zq/skin/JsonSkinStore.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "zq/skin/JsonSkinWriter.h"
#include "zq/system/FileOrResource.h"

namespace ZQ {

namespace fs = std::filesystem;

namespace {

// Serves skin data from a developer's skin folder: it turns component files into descriptors on
// demand and by name, and also loads and saves the application descriptor and finds images. Each
// component getter goes through GetComponent, which parses the file, hands the document to a
// conversion and keeps the result in that getter's map. The conversions call the getters again, so
// a look pulls in its parts and its non-client list, and the list pulls in its own parts.
// SetRootFolder has to run first, because while the skin folder is empty no component is found and
// saving is refused.
std::string Utf8(const WideString& text) {
  return text.ToOther().GetString();
}

WideString Wide(const fs::path& path) {
  return WideString(path.string().c_str());
}

// A file name, nothing more: no separators, not "." or "..".
bool IsPlainName(const WideString& name) {
  const std::string text = Utf8(name);
  return !text.empty() && text != "." && text != ".." &&
         text.find_first_of("/\\") == std::string::npos;
}

// The path when it is a file that no symbolic link below the base leads to.
WideString ExistingFile(const fs::path& base, const fs::path& relative) {
  std::error_code error;
  fs::path walk = base;
  for (const fs::path& component : relative) {
    // One component is added at a time, so a link in a middle folder is noticed too. For
    // SharedComponents/Parts/A.vpt three paths are tested; the base itself is not.
    walk /= component;
    if (fs::is_symlink(walk, error)) return WideString();
  }
  // A missing component passes the link test above without an exception and ends here, as does a
  // folder that bears the file's name.
  if (!fs::is_regular_file(walk, error)) return WideString();
  return Wide(walk);
}

// Malformed JSON throws, and so does a document with comments in it; GetComponent turns the
// exception into null.
Json ParseFile(const WideString& path) {
  const std::vector<uint8_t> bytes = ReadSkinDocumentBytes(path);
  return Json::parse(bytes.begin(), bytes.end(), nullptr, true, false);
}

// Looks the name up in the cache, else loads it (read, set the name, convert) and caches the
// result, null included; a failure caches nothing.
template <class T, class Map, class Load>
RCPtr<T> GetComponent(const WideString& path, const WideString& name, Map& cache, Load&& load) {
  // This test stands before the cache lookup, so a name without a file is not remembered, and a
  // file added later is found on the next call.
  if (path.IsEmpty()) return nullptr;
  const auto found = cache.find(name);
  if (found != cache.end()) return found->second;
  try {
    RCPtr<T> result = load(ParseFile(path));
    // emplace leaves an entry that is already there alone and yields what the map holds, so the
    // caller gets the cached object.
    return cache.emplace(name, result).first->second;
  } catch (...) {
    // Whatever the reading, parsing or conversion throws ends here. The next call for the name
    // tries the file again.
    return nullptr;
  }
}

}  // namespace

void JsonSkinStorageBackend::SetRootFolder(const WideString& root) {
  m_root = root;
  // The empty skin folder is the mark for resource mode that the other methods test. m_root keeps
  // the "::" itself, which the descriptor reader is given.
  m_skinFolder = root == u"::" ? WideString() : root;
}

ZQRESULT JsonSkinStorageBackend::LoadApplicationDescriptor(
    RCPtr<LApplicationDescriptor>& descriptor, const WideString& fileName) {
  // A fresh table per load keeps entries of an earlier descriptor from mixing with the new ones.
  ControlSkinTable table;
  const ZQRESULT result = ReadApplicationDescriptorFile(descriptor, table, m_root, fileName);
  m_controlSkins = std::move(table);
  return result;
}

ZQRESULT JsonSkinStorageBackend::SaveApplicationDescriptor(
    const RCPtr<LApplicationDescriptor>& descriptor, const WideString& fileName) {
  if (m_skinFolder.IsEmpty() || descriptor.IsNull()) return E_FAIL;
  const ZQRESULT written = WriteApplicationDescriptorFile(descriptor, m_root, fileName);
  // A failed descriptor write stops here, before the string-table header is touched.
  if (written < 0) return written;
  // The result is 1 when the header already had the right text, so callers should test for a
  // negative value rather than compare with S_OK.
  return WriteStringTablesHeader(*descriptor, m_skinFolder);
}

void JsonSkinStorageBackend::GetImageNames(WideStringArray& names) const {
  // The list is emptied before the folder test, so old names are gone in resource mode as well.
  // ListComponents, by contrast, appends to what the caller passes.
  names.SetCount(0);
  if (m_skinFolder.IsEmpty()) return;
  std::set<WideString, WideStringLess> all;
  const fs::path base(Utf8(m_skinFolder));
  for (const fs::path& folder : {base / "Images", base / "SharedComponents" / "Images"}) {
    const WideStringArray found = ListFolderFiles(Wide(folder), u".png", true);
    for (uint32_t i = 0; i < found.GetCount(); ++i) all.insert(found.GetAt(i));
  }
  for (const WideString& name : all) names.Add(name);
}

WideString JsonSkinStorageBackend::ResolveImagePath(const WideString& name) const {
  if (m_skinFolder.IsEmpty() || !IsPlainName(name)) return WideString();
  const fs::path base(Utf8(m_skinFolder));
  // The order decides between files of the same name: Images is tried first and hides the one in
  // SharedComponents/Images.
  for (const fs::path& folder : {fs::path("Images"), fs::path("SharedComponents") / "Images"}) {
    WideString path = ExistingFile(base, folder / Utf8(name));
    if (!path.IsEmpty()) return path;
  }
  return WideString();
}

// Joins the parts without looking at the disk, unlike ResolveImagePath: root "skin" and "a.png"
// give skin/Images/a.png, whether or not the file is there.
WideString JsonSkinStorageBackend::MakeImagePath(const WideString& fileName) const {
  if (fileName.IsEmpty()) return WideString();
  return Wide(fs::path(Utf8(m_root)) / "Images" / Utf8(fileName));
}

WideString JsonSkinStorageBackend::ComponentPath(const char* folder, const WideString& name,
                                                 const char* extension) const {
  // The bare name is checked before the extension is added; with ".vpt" appended, ".." would no
  // longer be recognised.
  if (m_skinFolder.IsEmpty() || !IsPlainName(name)) return WideString();
  return ExistingFile(fs::path(Utf8(m_skinFolder)),
                      fs::path("SharedComponents") / folder / (Utf8(name) + extension));
}

void JsonSkinStorageBackend::ListComponents(const char* folder, const char* extension,
                                            WideStringArray& names) const {
  if (m_skinFolder.IsEmpty()) return;
  const fs::path path = fs::path(Utf8(m_skinFolder)) / "SharedComponents" / folder;
  const WideStringArray found = ListFolderFiles(Wide(path), WideString(extension), false);
  for (uint32_t i = 0; i < found.GetCount(); ++i) names.Add(found.GetAt(i));
}

RCPtr<LVisualPartDescriptor> JsonSkinStorageBackend::GetPart(const WideString& name) {
  return GetComponent<LVisualPartDescriptor>(
      ComponentPath("Parts", name, ".vpt"), name, m_parts, [&](const Json& document) {
        PartRecord record = ReadPartRecord(document);
        // The name comes from the file name and replaces what the record holds. It must be set
        // before CreatePart, which chooses between named and unnamed creation by it.
        record.name = name;
        return CreatePart(record);
      });
}

RCPtr<LNonClientList> JsonSkinStorageBackend::GetNonClientList(const WideString& name) {
  return GetComponent<LNonClientList>(
      ComponentPath("NonClientLists", name, ".ncl"), name, m_lists, [&](const Json& document) {
        NonClientListRecord record = ReadNonClientListRecord(document);
        record.name = name;
        return CreateNonClientList(record);
      });
}

RCPtr<LLookDescriptorBase> JsonSkinStorageBackend::GetLook(const WideString& name) {
  return GetComponent<LLookDescriptorBase>(
      ComponentPath("Looks", name, ".lkd"), name, m_looks, [&](const Json& document) {
        LookRecord record = ReadLookRecord(document);
        record.name = name;
        return CreateLook(record);
      });
}

void JsonSkinStorageBackend::GetPartNames(WideStringArray& names) {
  ListComponents("Parts", ".vpt", names);
}

void JsonSkinStorageBackend::GetNonClientListNames(WideStringArray& names) {
  ListComponents("NonClientLists", ".ncl", names);
}

void JsonSkinStorageBackend::GetLookNames(WideStringArray& names) {
  ListComponents("Looks", ".lkd", names);
}

RCPtr<LVisualPartDescriptor> JsonSkinStorageBackend::CreatePart(const PartRecord& record) {
  RCPtr<LColorizer> colorizer;
  if (record.colorizer) colorizer = CreateColorizerFromRecord(*record.colorizer);
  // Without an alpha value in the record the part gets a factor of 1.
  const float alpha = record.alphaMod.value_or(1.0f);
  LVisualPartDescriptor::ImageRef mask;
  if (record.mask) {
    mask = *record.mask;
    mask.fileName = MakeImagePath(record.mask->fileName);
  }
  const bool named = !record.name.IsEmpty() && !IsAnonymousComponentName(record.name);
  RCPtr<LVisualPartDescriptor> part;
  // An image decides the kind of part: with one, the record's width and height are not used;
  // without one, the colorizer and the size make the part.
  if (record.image) {
    LVisualPartDescriptor::ImageRef image = *record.image;
    image.fileName = MakeImagePath(record.image->fileName);
    if (named) {
      part = LVisualPartDescriptor::CreateNamedImagePart(record.name, image, record.resize,
                                                         colorizer, alpha, mask);
    }
    // Null here means either that the name is empty or anonymous, or that named creation gave
    // nothing; both fall back to an unnamed part.
    if (part.IsNull()) {
      part = LVisualPartDescriptor::CreateImagePart(image, record.resize, colorizer, alpha, mask);
    }
  } else {
    const LVisualPartDescriptor::Size size{record.width, record.height};
    if (named) {
      part = LVisualPartDescriptor::CreateNamedColorizerPart(record.name, colorizer, size,
                                                             record.resize, alpha, mask);
    }
    if (part.IsNull()) {
      part = LVisualPartDescriptor::CreateColorizerPart(colorizer, size, record.resize, alpha,
                                                        mask);
    }
  }
  return part;
}

RCPtr<LDockedPart> JsonSkinStorageBackend::CreateClientPart(const LookRecord& record) {
  LDockedPart::Placement placement;
  // All four offsets count as set, zeros included. The record keeps them in the order left, top,
  // right, bottom.
  placement.offsetFlags = LDockedPart::kAllOffsets;
  placement.left = record.offsets[0];
  placement.top = record.offsets[1];
  placement.right = record.offsets[2];
  placement.bottom = record.offsets[3];
  return LDockedPart::Create(GetPart(record.clientPart), placement);
}

RCPtr<LLookTextDescriptor> JsonSkinStorageBackend::CreateLookText(const LookTextRecord& record) {
  RCPtr<LVisualPartDescriptor> part = GetPart(record.part);
  if (part.IsNull()) return nullptr;
  return RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(record.edges, part, nullptr));
}

RCPtr<LLookDescriptorBase> JsonSkinStorageBackend::CreateLook(const LookRecord& record) {
  RCPtr<LDockedPart> client = CreateClientPart(record);
  RCPtr<LNonClientList> list;
  if (record.nonClientList) {
    list = GetNonClientList(*record.nonClientList);
    // A look without a list is fine, but one naming a list that can't be loaded becomes null as a
    // whole. GetLook caches that null, so supplying the list file later doesn't bring the look
    // back in this store.
    if (list.IsNull()) return nullptr;
  }
  RCPtr<LLookTextDescriptor> text;
  if (record.text) {
    text = CreateLookText(*record.text);
    if (text.IsNull()) return nullptr;
  }
  return LLookDescriptorBase::Create(record.name, client, list, text);
}

RCPtr<LNonClientList> JsonSkinStorageBackend::CreateNonClientList(
    const NonClientListRecord& record) {
  LNonClientList::DockedParts parts;
  for (const DockedRecord& entry : record.entries) {
    LDockedPart::Placement placement;
    // Both arrays run left, top, right, bottom, and the index is also the bit number in
    // offsetFlags, so the three orders have to change together.
    const std::optional<int32_t>* offsets[] = {&entry.left, &entry.top, &entry.right,
                                               &entry.bottom};
    int32_t* fields[] = {&placement.left, &placement.top, &placement.right, &placement.bottom};
    for (int i = 0; i < 4; ++i) {
      if (*offsets[i]) {
        *fields[i] = **offsets[i];
        // The flag tells a given offset from a missing one, even when its value is 0. Left and
        // right alone add 1 and 4, which makes 5.
        placement.offsetFlags |= 1 << i;
      }
    }
    placement.width = entry.width.value_or(0);
    // A missing, zero or negative width counts as no width; the height follows the same rule.
    placement.hasWidth = placement.width > 0;
    placement.height = entry.height.value_or(0);
    placement.hasHeight = placement.height > 0;
    parts.push_back(LDockedPart::Create(GetPart(entry.name), placement));
  }
  return LNonClientList::Create(record.name, parts);
}

}  // namespace ZQ
