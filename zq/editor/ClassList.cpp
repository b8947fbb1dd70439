// ClassList.cpp: "Application.classes" and "ControlClassRegistrations.h".
#include "zq/editor/ClassList.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "zq/app/Registration.h"
#include "zq/editor/SkinFolders.h"
#include "zq/skin/DescriptorQueries.h"
#include "zq/system/Path.h"

namespace ZQ::SkinUtils {

namespace {

// Keeps a JSON list of the application's control classes and generates from it the C++ function
// that registers them. WriteControlClassList merges the class names known to the program with the
// entries already in the file, so class names entered there survive, and writes the file anew.
// WriteControlClassRegistrations reads only that file, so the list has to be written first for new
// classes to appear in the generated code. Both build their whole text in memory and hand it to
// WriteFileAtomically.
std::string Bytes(const NarrowString& text) { return std::string(text.GetView()); }

NarrowString Narrow(std::string_view text) {
  NarrowString out;
  out.Assign(text.data(), int32_t(text.size()));
  return out;
}

// The value between JSON quotes: RFC 8259 escapes for the quote, the backslash and the
// control characters; every other byte as it is.
std::string JsonEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass the test for control
    // characters below; as unsigned it is copied unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out;
}

// Reads in binary mode, so the comparison in WriteFileAtomically sees the exact bytes. False when
// the path has no native form or the file cannot be opened or read.
bool ReadWholeFile(const WideString& path, std::string& out) {
  std::string native;
  if (!NativePath(path, &native)) return false;
  std::ifstream in(native, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

// Control characters as three octal digits, so a following digit cannot join them.
std::string CEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", u);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out;
}

// Returns 0 when the file was written, 1 when onlyWhenChanged is set and the file already holds
// the text, else E_FAIL. The text goes to a temporary file first, so a failed write leaves the old
// file as it was.
ZQRESULT WriteFileAtomically(const WideString& path, const std::string& text,
                             bool onlyWhenChanged) {
  if (onlyWhenChanged) {
    std::string current;
    // Returning here leaves the file's modification time alone. A file that cannot be read counts
    // as changed and goes on to the checks below.
    if (ReadWholeFile(path, current) && current == text) return 1;
  }
  std::string native;
  if (!NativePath(path, &native)) return E_FAIL;
  // The rename would replace a file that cannot be opened for writing: a read-only file (as
  // one under source control is until opened for edit) or one of another kind is left alone,
  // as an open for writing would fail on it. A replaced file keeps its permissions.
  struct stat existing {};
  // lstat does not follow a symbolic link, so a link is seen as one and refused below; the rename
  // would replace the link itself, not its target.
  const bool exists = ::lstat(native.c_str(), &existing) == 0;
  // The mode is tested as well as access, because access grants writing to the superuser even on a
  // 0444 file: 0444 & 0222 is 0, so the file is refused.
  if (exists && (!S_ISREG(existing.st_mode) || (existing.st_mode & 0222) == 0 ||
                 ::access(native.c_str(), W_OK) != 0)) {
    return E_FAIL;
  }
  // In the same folder as the target, since rename cannot cross file systems; the process id keeps
  // two processes from sharing a temporary file.
  const std::string temporary = native + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return E_FAIL;
    out.write(text.data(), std::streamsize(text.size()));
    // Closed before the test, because buffered bytes may fail to reach the disk only at this
    // point.
    out.close();
    if (!out || (exists && ::chmod(temporary.c_str(), existing.st_mode & 07777) != 0)) {
      std::remove(temporary.c_str());
      return E_FAIL;
    }
  }
  if (std::rename(temporary.c_str(), native.c_str()) != 0) {
    std::remove(temporary.c_str());
    return E_FAIL;
  }
  return 0;
}

// The list is emptied first, so after E_FAIL it is empty. A JSON object without "classes" is an
// empty list and gives 0. Malformed JSON, or an entry that lacks one of the three keys or holds
// something other than a string there, throws.
ZQRESULT ReadControlClassList(ControlClassList& list) {
  list.SetCount(0);
  const WideString folder = GetAppSkinsFolder();
  if (folder.IsEmpty()) return E_FAIL;
  std::string bytes;
  if (!ReadWholeFile(folder + WideString(u"/") + WideString(kClassListFileName), bytes)) {
    return E_FAIL;
  }
  const nlohmann::json document = nlohmann::json::parse(bytes, nullptr, true, false);
  if (!document.is_object() || !document.contains("classes")) return 0;
  for (const nlohmann::json& element : document["classes"]) {
    ControlClassInfo entry;
    entry.name = Narrow(element.at("Name").get<std::string>());
    entry.className = Narrow(element.at("C++ Class").get<std::string>());
    entry.baseName = Narrow(element.at("C++ Base Class").get<std::string>());
    list.InsertAt(list.GetCount(), entry);
  }
  return 0;
}

// Laid out by hand to keep this order of keys; nlohmann::json objects sort theirs by default. The
// comma goes before every entry but the first, and an empty list still gives valid JSON.
std::string ClassListText(const ControlClassList& list) {
  std::string text = "{\n \"version\": 1,\n \"classes\":\n [\n";
  for (uint32_t i = 0; i < list.GetCount(); ++i) {
    const ControlClassInfo& e = list.GetAt(i);
    if (i > 0) text += ",\n";
    text += "  {\n   \"Name\": \"" + JsonEscaped(e.name.GetView()) + "\",\n";
    text += "   \"C++ Class\": \"" + JsonEscaped(e.className.GetView()) + "\",\n";
    text += "   \"C++ Base Class\": \"" + JsonEscaped(e.baseName.GetView()) + "\"\n  }";
  }
  text += "\n ]\n}";
  return text;
}

std::string RegistrationsText(const ControlClassList& list) {
  std::string text =
      "static void RegisterControlClasses(const ControlFactoryRCPtr & controlFactoryRCPtr)\n{\n";
  for (uint32_t i = 0; i < list.GetCount(); ++i) {
    const ControlClassInfo& e = list.GetAt(i);
    // The name stands in a string literal and is escaped; the class is C++ code and goes in
    // exactly as the list has it, so it must name a type the including source can see.
    text += "\tcontrolFactoryRCPtr->RegisterControlClass(_T(\"" + CEscaped(e.name.GetView()) +
            "\"), LControl::Create<" + Bytes(e.className) + ">);\n";
  }
  text += "}\n";
  return text;
}

// Only names from GetAllClassNames get an entry: an old entry whose name is no longer among them
// disappears. The old list must be read before the write, as both use the same file.
ZQRESULT WriteControlClassList() {
  const WideString folder = GetAppSkinsFolder();
  if (folder.IsEmpty()) return E_FAIL;
  ControlClassList oldList;
  ReadControlClassList(oldList);  // a missing file is an empty list; bad JSON throws here
  WideStringArray names;
  GetAllClassNames(names);
  OrderLikeClassList(oldList, names);
  ControlClassList entries;
  for (uint32_t i = 0; i < names.GetCount(); ++i) {
    const WideString& name = names.GetAt(i);
    if (name.StartsWith(WideString(u"Framework."))) continue;
    ControlClassInfo entry;
    FillControlClassInfo(name, oldList, entry);
    entries.InsertAt(entries.GetCount(), entry);
  }
  CreateDirectoryPath(folder);
  const ZQRESULT written = WriteFileAtomically(
      folder + WideString(u"/") + WideString(kClassListFileName), ClassListText(entries), false);
  return Failed(written) ? written : 0;
}

ZQRESULT WriteControlClassRegistrations() {
  ControlClassList list;
  const ZQRESULT read = ReadControlClassList(list);
  // Without a readable list nothing is generated, and an existing registrations file stays as it
  // is.
  if (Failed(read)) return read;
  const WideString folder = GetGeneratedCodeFolder();
  if (folder.IsEmpty()) return E_FAIL;
  CreateDirectoryPath(folder);
  return WriteFileAtomically(folder + WideString(u"/") + WideString(kRegistrationsFileName),
                             RegistrationsText(list), true);
}

// An old entry with a class name is taken over whole, base included. Otherwise both are guessed,
// and a base found in an old entry without a class name is overwritten.
void FillControlClassInfo(const WideString& name, const ControlClassList& oldList,
                          ControlClassInfo& entry) {
  entry.name = NarrowString(name);
  entry.className = NarrowString();
  entry.baseName = NarrowString();
  for (uint32_t i = 0; i < oldList.GetCount(); ++i) {
    const ControlClassInfo& old = oldList.GetAt(i);
    if (old.name.GetView() == entry.name.GetView()) {
      entry.className = old.className;
      entry.baseName = old.baseName;
      break;
    }
  }
  if (!entry.className.IsEmpty()) return;
  // "My.Dialog" becomes LMy_Dialog.
  entry.className = MakeIdentifier(Narrow("L" + Bytes(entry.name)));
  const std::u16string_view text = name.GetView();
  const auto has = [&](std::u16string_view part) {
    return text.find(part) != std::u16string_view::npos;
  };
  // The first match wins and case counts: a name with both "Dialog" and "Panel" gets LDialog, one
  // with "Panel" and "View" gets LPanel.
  const char* base = has(u"Dialog")       ? "LDialog"
                     : has(u"Panel")      ? "LPanel"
                     : has(u"View")       ? "LScrollView"
                     : has(u"TabControl") ? "LTabControl"
                                          : "LControl";
  entry.baseName = NarrowString(base);
  // The framework's own types have a known class (their base stays the guess).
  for (const FrameworkRegistration& registration : kFrameworkRegistrations) {
    if (text == std::u16string_view(registration.typeName)) {
      entry.className = NarrowString(WideString(registration.className));
      break;
    }
  }
}

// Moves the names found in the old list to the front, in its order; the rest follow in their own
// order. With old C, A and names A, B, C, the first pass moves C to the front (C, A, B), and the
// second finds A already at position 1. Everything before position is settled, and the search
// starts there, so a name repeated in the old list cannot move a settled one.
void OrderLikeClassList(const ControlClassList& oldList, WideStringArray& names) {
  uint32_t position = 0;
  for (uint32_t i = 0; i < oldList.GetCount(); ++i) {
    const WideString oldName(oldList.GetAt(i).name);
    for (uint32_t n = position; n < names.GetCount(); ++n) {
      if (names.GetAt(n).GetView() != oldName.GetView()) continue;
      if (n != position) {
        // A copy, because RemoveRange takes the element out of the array before it is inserted
        // again.
        const WideString moved = names.GetAt(n);
        names.RemoveRange(n, 1);
        names.InsertAt(position, moved);
      }
      ++position;
      break;
    }
  }
}

// Replaces each byte other than an ASCII letter, digit or underscore by "_", and puts "_" before a
// leading digit: "3D.View" gives _3D_View, and an empty text gives "_".
NarrowString MakeIdentifier(const NarrowString& text) {
  std::string out;
  for (const char c : text.GetView()) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '_';
    out += allowed ? c : '_';
  }
  if (out.empty() || (out[0] >= '0' && out[0] <= '9')) out.insert(out.begin(), '_');
  return Narrow(out);
}

}  // namespace ZQ::SkinUtils
