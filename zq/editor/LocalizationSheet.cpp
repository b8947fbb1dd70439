// LocalizationSheet.cpp: the localization spreadsheet's writer and reader, and the editor's
// two commands around them.
#include "zq/editor/LocalizationSheet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zq/base/UtfConversion.h"
#include "zq/control/ControlHost.h"
#include "zq/editor/Editor.h"
#include "zq/editor/FileDialog.h"
#include "zq/system/AutoBusyCursor.h"
#include "zq/system/StringTable.h"

namespace ZQ {
namespace {

constexpr char16_t kAppOwner[] = u"-App-";
constexpr char16_t kLocalePrefix[] = u"LOCALE ";
constexpr const char16_t* kFixedHeader[] = {u"APP", u"CONTROL", u"SKIN", u"STRING_ID", u"HINT"};
constexpr size_t kFixedCells = 5;

// ---- Writing --------------------------------------------------------------------------------

std::u16string Escaped(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() + 2);
  for (char16_t c : text) {
    switch (c) {
      case u'\\':
        out += u"\\\\";
        break;
      case u'\n':
        out += u"\\n";
        break;
      case u'\t':
        out += u"\\t";
        break;
      case u'\r':
        out += u"\\r";
        break;
      case u'"':
        out += u"\"\"";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::u16string Quoted(std::u16string_view text) {
  return u"\"" + Escaped(text) + u"\"";
}

// A name cell: as it stands unless it holds what would break the line or read as quoting.
std::u16string Plain(std::u16string_view text) {
  const bool plain = text.find_first_of(u"\\\t\n\r") == std::u16string_view::npos &&
                     (text.empty() || text.front() != u'"');
  return plain ? std::u16string(text) : Quoted(text);
}

std::u16string LocaleHeading(uint32_t language) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string digits;
  for (uint32_t v = language; v != 0; v >>= 4) digits.insert(digits.begin(), kDigits[v & 15]);
  while (digits.size() < 4) digits.insert(digits.begin(), u'0');
  return kLocalePrefix + digits;
}

bool IsHigh(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// A text holding a lone surrogate is still written, with U+FFFD in its place: the three
// bytes of the surrogate's own value would make the whole sheet invalid UTF-8, which the
// import and strict readers refuse.
void AppendUtf8(std::string& out, std::u16string_view text) {
  std::u16string repaired;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool paired = IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1]);
    if (paired) {
      ++i;
    } else if (IsHigh(text[i]) || IsLow(text[i])) {
      repaired.assign(text);
      break;
    }
  }
  if (!repaired.empty()) {
    for (size_t i = 0; i < repaired.size(); ++i) {
      if (IsHigh(repaired[i]) && i + 1 < repaired.size() && IsLow(repaired[i + 1])) {
        ++i;
      } else if (IsHigh(repaired[i]) || IsLow(repaired[i])) {
        repaired[i] = u'\uFFFD';
      }
    }
    text = repaired;
  }
  const size_t start = out.size();
  out.resize(start + text.size() * 3);
  const char16_t* source = text.data();
  char* target = out.data() + start;
  ConvertUTF16toUTF8(source, source + text.size(), target, out.data() + out.size(),
                     ConversionFlags::Strict);
  out.resize(size_t(target - out.data()));
}

struct Owner {
  RCPtr<LControlIdentifier> identifier;
  RCPtr<LStringTable> table;
  std::vector<std::pair<WideString, LStringTable::Entry>> entries;
};

std::vector<Owner> CollectOwners(LApplicationDescriptor& application) {
  LApplicationDescriptor::StringTableMap tables;
  application.CollectStringTables(tables, false);
  std::vector<Owner> owners;
  for (const auto& [identifier, table] : tables) {
    if (identifier.IsNull() || table.IsNull()) continue;
    Owner owner{identifier, table, {}};
    Array<LStringTable::TextPair> ids;
    table->GetEntries(ids);
    for (uint32_t i = 0; i < ids.GetCount(); ++i) {
      LStringTable::Entry entry;
      if (table->GetEntry(ids.GetAt(i).first.GetString(), entry)) {
        owner.entries.emplace_back(ids.GetAt(i).first, std::move(entry));
      }
    }
    owners.push_back(std::move(owner));
  }
  return owners;
}

// ---- Reading --------------------------------------------------------------------------------

enum class Decoded { Ok, BadEncoding };

// The sheet's text: UTF-8 after its byte-order mark, UTF-16 in the order its mark gives;
// without a mark UTF-16 little-endian, unless neither of the first two bytes is zero: a
// sheet's header begins with "APP" or a quote, which UTF-16 writes with a zero byte, so
// that is UTF-8 as spreadsheet programs save it (without a mark). Up to its first zero
// character.
Decoded Decode(std::string_view bytes, std::u16string& text) {
  text.clear();
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const bool utf8Mark = bytes.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF;
  const bool utf16Mark =
      bytes.size() >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE));
  if (utf8Mark || (!utf16Mark && bytes.size() >= 2 && b[0] != 0 && b[1] != 0)) {
    text.resize(bytes.size());
    const char* source = bytes.data() + (utf8Mark ? 3 : 0);
    char16_t* target = text.data();
    if (ConvertUTF8toUTF16(source, bytes.data() + bytes.size(), target, text.data() + text.size(),
                           ConversionFlags::Strict) != ConversionResult::Ok) {
      return Decoded::BadEncoding;
    }
    text.resize(size_t(target - text.data()));
  } else {
    if (bytes.size() % 2 != 0) return Decoded::BadEncoding;
    bool bigEndian = false;
    size_t start = 0;
    if (bytes.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
      bigEndian = true;
      start = 2;
    } else if (bytes.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
      start = 2;
    }
    text.reserve((bytes.size() - start) / 2);
    for (size_t i = start; i < bytes.size(); i += 2) {
      text += bigEndian ? char16_t(b[i] << 8 | b[i + 1]) : char16_t(b[i + 1] << 8 | b[i]);
    }
    for (size_t i = 0; i < text.size(); ++i) {
      if (IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1])) {
        ++i;
      } else if (IsHigh(text[i]) || IsLow(text[i])) {
        return Decoded::BadEncoding;
      }
    }
  }
  // The text ends at its first zero character; zeros may pad the end, but text after them
  // means a damaged file, whose cut line would otherwise be taken as complete.
  const size_t zero = text.find(char16_t(0));
  if (zero != std::u16string::npos) {
    if (text.find_first_not_of(char16_t(0), zero) != std::u16string::npos) {
      return Decoded::BadEncoding;
    }
    text.resize(zero);
  }
  return Decoded::Ok;
}

// Undoes "\\", "\n", "\r" and "\t" in one pass; any other backslash stays.
std::u16string Unescaped(std::u16string_view cell) {
  std::u16string out;
  out.reserve(cell.size());
  for (size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] == u'\\' && i + 1 < cell.size()) {
      const char16_t next = cell[i + 1];
      if (next == u'\\' || next == u'n' || next == u'r' || next == u't') {
        out += next == u'n' ? u'\n' : next == u'r' ? u'\r' : next == u't' ? u'\t' : u'\\';
        ++i;
        continue;
      }
    }
    out += cell[i];
  }
  return out;
}

using Row = std::vector<std::u16string>;

// Reads the text line by line, each line split into cells without their quotes and escapes;
// blank lines are passed over. A line keeps at most `limit` + 1 cells (enough to see that it
// has too many), so a hostile line of millions of cells takes no memory for them.
class RowReader {
 public:
  explicit RowReader(std::u16string_view text) : m_text(text) {}

  // The next line in `row`; false at the end of the text, or when a quoted cell is never
  // closed (Unclosed).
  bool Next(Row& row, size_t limit);
  // Whether a quoted cell ran to the end of the text, and the line on which it opened.
  bool Unclosed() const { return m_unclosedLine != 0; }
  size_t UnclosedLine() const { return m_unclosedLine; }

 private:
  std::u16string_view m_text;
  size_t m_pos = 0;
  size_t m_line = 1;  // the line of m_pos, counting every LF (also inside quotes)
  size_t m_unclosedLine = 0;
};

bool RowReader::Next(Row& row, size_t limit) {
  const size_t n = m_text.size();
  while (m_pos < n) {
    row.clear();
    size_t cells = 0;
    bool quoted = false;
    for (bool lineEnds = false; !lineEnds;) {
      std::u16string cell;
      quoted = false;
      if (m_pos < n && m_text[m_pos] == u'"') {
        quoted = true;
        const size_t openedOn = m_line;
        bool closed = false;
        for (++m_pos; m_pos < n; ++m_pos) {
          const char16_t c = m_text[m_pos];
          if (c == u'"') {
            if (m_pos + 1 < n && m_text[m_pos + 1] == u'"') {
              cell += u'"';
              ++m_pos;
              continue;
            }
            ++m_pos;
            closed = true;
            break;
          }
          if (c == u'\n') ++m_line;
          cell += c;
        }
        if (!closed) {
          // Everything after the quote would be one cell: a cut or damaged sheet.
          m_unclosedLine = openedOn;
          return false;
        }
      }
      // Unquoted text, or what follows a closing quote, up to the cell's end.
      while (m_pos < n && m_text[m_pos] != u'\t' && m_text[m_pos] != u'\n') cell += m_text[m_pos++];
      lineEnds = m_pos >= n || m_text[m_pos] == u'\n';
      if (lineEnds && !cell.empty() && cell.back() == u'\r') {
        // The CR of a CR LF line end (after a closing quote too).
        if (!quoted || m_text[m_pos - 1] == u'\r') cell.pop_back();
      }
      if (cells <= limit) row.push_back(Unescaped(cell));
      ++cells;
      if (m_pos < n) {
        if (m_text[m_pos] == u'\n') ++m_line;
        ++m_pos;  // past the TAB or LF; after a final TAB the loop ends in an empty cell
      }
    }
    if (!(cells == 1 && row[0].empty() && !quoted)) return true;
  }
  return false;
}

bool ParseLanguage(std::u16string_view cell, uint32_t& language) {
  const std::u16string_view prefix = kLocalePrefix;
  if (cell.substr(0, prefix.size()) != prefix) return false;
  const std::u16string_view digits = cell.substr(prefix.size());
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t value = 0;
  for (char16_t c : digits) {
    uint32_t digit;
    if (c >= u'0' && c <= u'9') {
      digit = uint32_t(c - u'0');
    } else if (c >= u'A' && c <= u'F') {
      digit = uint32_t(c - u'A' + 10);
    } else if (c >= u'a' && c <= u'f') {
      digit = uint32_t(c - u'a' + 10);
    } else {
      return false;
    }
    value = value << 4 | digit;
  }
  language = value;
  return true;
}

std::string Narrow(std::u16string_view text) {
  std::string out;
  AppendUtf8(out, text);
  return out;
}

WideString Wide(const std::u16string& text) {
  return WideString(text.c_str());
}

struct Change {
  RCPtr<LStringTable> table;
  WideString id;
  WideString hint;
  std::map<uint32_t, WideString> texts;
};

// A heading named in a message: at most 40 characters of it.
std::string HeadingForMessage(std::u16string_view heading) {
  constexpr size_t kShown = 40;
  if (heading.size() <= kShown) return Narrow(heading);
  size_t cut = kShown;
  if (IsHigh(heading[cut - 1])) --cut;
  return Narrow(heading.substr(0, cut)) + "...";
}

}  // namespace

std::string WriteLocalizationSheet(LApplicationDescriptor& application) {
  const std::vector<Owner> owners = CollectOwners(application);
  // English first, then every other language in the order it first occurs.
  std::vector<uint32_t> languages{kLanguageEnglish};
  for (const Owner& owner : owners) {
    for (const auto& [id, entry] : owner.entries) {
      for (const auto& [language, text] : entry.texts) {
        if (std::find(languages.begin(), languages.end(), language) == languages.end()) {
          languages.push_back(language);
        }
      }
    }
  }

  std::string out = "\xEF\xBB\xBF";
  std::u16string line;
  for (size_t i = 0; i < kFixedCells; ++i)
    line += (i ? u"\t" : u"") + std::u16string(kFixedHeader[i]);
  for (uint32_t language : languages) line += u"\t" + LocaleHeading(language);
  line += u'\n';
  AppendUtf8(out, line);

  const std::u16string app = Plain(application.GetName().GetView());
  for (const Owner& owner : owners) {
    const RCPtr<LSkinIdentifier>& skin = owner.identifier->GetSkinIdentifier();
    std::u16string ownerName(skin->GetOwnerName().GetView());
    if (ownerName.empty()) ownerName = kAppOwner;
    const std::u16string control =
        Plain(ownerName + u":" + std::u16string(owner.identifier->GetControlName().GetView()));
    const std::u16string skinName = Plain(skin->GetSkinName().GetView());
    for (const auto& [id, entry] : owner.entries) {
      line.clear();
      line += app + u'\t' + control + u'\t' + skinName + u'\t' + Plain(id.GetView()) + u'\t' +
              Quoted(entry.help.GetView());
      for (uint32_t language : languages) {
        line += u'\t';
        const auto text = entry.texts.find(language);
        if (text != entry.texts.end()) {
          line += Quoted(text->second.GetView());
        } else if (language == kLanguageEnglish) {
          line += u"\"\"";
        }
      }
      line += u'\n';
      AppendUtf8(out, line);
    }
  }
  return out;
}

SheetImportResult ReadLocalizationSheet(LApplicationDescriptor& application,
                                        std::string_view bytes) {
  SheetImportResult result;
  if (bytes.size() > kMaxSheetBytes) {
    result.status = SheetImportResult::Status::TooLarge;
    return result;
  }
  std::u16string text;
  if (Decode(bytes, text) != Decoded::Ok) {
    result.status = SheetImportResult::Status::BadEncoding;
    return result;
  }
  RowReader reader(text);
  Row header;
  const auto malformed = [&] {
    result.status = SheetImportResult::Status::Malformed;
    result.detail =
        "line " + std::to_string(reader.UnclosedLine()) + ": a quoted cell is never closed";
    return result;
  };
  if (!reader.Next(header, kFixedCells + kMaxSheetLanguages)) {
    if (reader.Unclosed()) return malformed();
    result.status = SheetImportResult::Status::BadHeader;
    result.detail = "the file is empty";
    return result;
  }
  if (header.size() > kFixedCells + kMaxSheetLanguages) {
    result.status = SheetImportResult::Status::BadHeader;
    result.detail = "more than " + std::to_string(kMaxSheetLanguages) + " languages";
    return result;
  }
  std::vector<uint32_t> languages;
  for (size_t i = 0; i < header.size(); ++i) {
    bool good;
    if (i < kFixedCells) {
      good = header[i] == kFixedHeader[i];
    } else {
      uint32_t language = 0;
      good = ParseLanguage(header[i], language) &&
             std::find(languages.begin(), languages.end(), language) == languages.end();
      languages.push_back(language);
    }
    if (!good) {
      result.status = SheetImportResult::Status::BadHeader;
      result.detail =
          "heading " + std::to_string(i + 1) + " is \"" + HeadingForMessage(header[i]) + "\"";
      return result;
    }
  }
  if (languages.empty()) {
    result.status = SheetImportResult::Status::BadHeader;
    result.detail = "no language column";
    return result;
  }

  // Every line is checked before anything changes. Lines for the same entry are merged in
  // their order into one change, so the entry counts once.
  const size_t width = kFixedCells + languages.size();
  std::vector<Change> changes;
  std::map<std::pair<const LStringTable*, std::u16string>, size_t> changeOf;
  const std::u16string_view appName = application.GetName().GetView();
  for (Row row; reader.Next(row, width);) {
    if (row.size() != width || row[0] != appName) {
      ++result.skipped;
      continue;
    }
    std::u16string_view controlCell = row[1];
    while (!controlCell.empty() && controlCell.front() == u':') controlCell.remove_prefix(1);
    const size_t colon = controlCell.find(u':');
    const std::u16string prefix(controlCell.substr(0, colon));
    const std::u16string control(
        colon == std::u16string_view::npos ? std::u16string_view() : controlCell.substr(colon + 1));
    if (control.empty() || row[2].empty() || row[3].empty()) {
      ++result.skipped;
      continue;
    }
    const RCPtr<LControlIdentifier> owner = LControlIdentifier::Create(
        prefix == kAppOwner ? WideString() : Wide(prefix), Wide(row[2]), Wide(control));
    const RCPtr<LStringTable> table =
        owner.IsNull() ? RCPtr<LStringTable>() : application.FindStringTable(owner.Get());
    LStringTable::Entry existing;
    if (table.IsNull() || !table->GetEntry(row[3].c_str(), existing)) {
      ++result.skipped;
      continue;
    }
    const auto [found, added] = changeOf.try_emplace({table.Get(), row[3]}, changes.size());
    if (added) changes.push_back(Change{table, Wide(row[3]), WideString(), {}});
    Change& change = changes[found->second];
    change.hint = Wide(row[4]);
    for (size_t l = 0; l < languages.size(); ++l) {
      const std::u16string& cell = row[kFixedCells + l];
      if (!cell.empty()) change.texts[languages[l]] = Wide(cell);
    }
  }
  if (reader.Unclosed()) {
    result.skipped = 0;
    return malformed();
  }

  for (const Change& change : changes) {
    LStringTable::Entry entry;
    change.table->GetEntry(change.id.GetString(), entry);
    entry.help = change.hint;
    for (const auto& [language, text] : change.texts) entry.texts[language] = text;
    change.table->SetEntry(change.id.GetString(), entry);
    ++result.replaced;
  }
  return result;
}

namespace {

// Writes all of `bytes` to `fd`: 0, or the error.
int WriteAll(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += size_t(n);
  }
  return 0;
}

// A new file beside `target` with a short name of its own (the target's name may already be
// as long as names may be): its descriptor, or -1 with errno set.
int CreateTemporaryBeside(const std::string& target, std::string& temporary) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = folder + (slash == std::string::npos ? "/" : "") + ".ts8-" +
                std::to_string(::getpid()) + "-" + std::to_string(++counter);
    // O_EXCL: never through a name that exists, a link included.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

ZQRESULT ExportLocalizationSheet(LApplicationDescriptor& application, const std::string& path,
                                 std::string& error) {
  error.clear();
  const std::string bytes = WriteLocalizationSheet(application);
  // Through a link, the file it names is replaced, and the link stays.
  std::string target = path;
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    error = path + " is not a file";
    return E_FAIL;
  }
  std::string temporary;
  const int fd = CreateTemporaryBeside(target, temporary);
  if (fd < 0) {
    const int cause = errno;
    if (exists && (cause == EACCES || cause == EPERM)) {
      // The folder takes no new file, but the sheet itself may be writable: written in place
      // (not atomic, but what the user may do), then cut to its new length.
      const int in = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
      int failure = in < 0 ? errno : WriteAll(in, bytes);
      if (failure == 0 && ::ftruncate(in, off_t(bytes.size())) != 0) failure = errno;
      if (in >= 0 && ::close(in) != 0 && failure == 0) failure = errno;
      if (failure == 0) return S_OK;
      error = std::strerror(failure);
      return E_FAIL;
    }
    error = std::strerror(cause);
    return E_FAIL;
  }
  int failure = WriteAll(fd, bytes);
  if (failure == 0 && exists) ::fchmod(fd, existing.st_mode & 07777);
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temporary.c_str());
    error = std::strerror(failure);
    return E_FAIL;
  }
  return S_OK;
}

SheetImportResult ImportLocalizationSheet(LApplicationDescriptor& application,
                                          const std::string& path) {
  SheetImportResult result;
  // O_NONBLOCK: opening a pipe would wait for a writer; what is no regular file is refused.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    result.status = SheetImportResult::Status::Unreadable;
    return result;
  }
  if (uint64_t(info.st_size) > kMaxSheetBytes) {
    ::close(fd);
    result.status = SheetImportResult::Status::TooLarge;
    return result;
  }
  std::string bytes(size_t(info.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  bytes.resize(got);
  return ReadLocalizationSheet(application, bytes);
}

WideString DescribeSheetImport(const SheetImportResult& result) {
  std::string text;
  switch (result.status) {
    case SheetImportResult::Status::Imported:
      if (result.replaced > 0) {
        text = "Imported " + std::to_string(result.replaced) + " string table entries (" +
               std::to_string(result.skipped) + " lines skipped).";
      } else {
        text =
            "Nothing was imported: no line of the spreadsheet matches a string table entry "
            "of this application (" +
            std::to_string(result.skipped) + " lines skipped).";
      }
      break;
    case SheetImportResult::Status::Unreadable:
      text = "The file could not be read. Nothing was imported.";
      break;
    case SheetImportResult::Status::TooLarge:
      text = "The file is larger than " + std::to_string(kMaxSheetBytes >> 20) +
             " MiB. Nothing was imported.";
      break;
    case SheetImportResult::Status::BadEncoding:
      text = "The file is not UTF-16 or UTF-8 text. Nothing was imported.";
      break;
    case SheetImportResult::Status::BadHeader:
      text = "The file is not a localization spreadsheet: " + result.detail +
             ". Nothing was imported.";
      break;
    case SheetImportResult::Status::Malformed:
      text = "The spreadsheet is damaged or cut off: " + result.detail + ". Nothing was imported.";
      break;
  }
  return WideString(text.c_str());
}

ZQRESULT ExportStringTables(LApplicationDescriptor& working) {
  RCPtr<LFileDialog> dialog(new LFileDialog(GetDocumentsFolder()));
  if (dialog->ShowSave(WideString(kSheetExportFilter), WideString(kSheetExportExtension),
                       WideString(kSheetExportTitle), -1) != S_OK) {
    return S_FALSE;
  }
  const std::string path = dialog->GetFileName().ToOther().GetString();
  std::string error;
  if (ExportLocalizationSheet(working, path, error) == S_OK) return S_OK;
  if (IEditorHost* host = GetEditorHost()) {
    const std::string text =
        "The localization spreadsheet could not be written to " + path + ": " + error + ".";
    host->ShowMessageBox(WideString(text.c_str()), WideString(kSheetExportTitle),
                         kMessageBoxOk | kMessageBoxIconError);
  }
  return E_FAIL;
}

int32_t ImportStringTables(const RCPtr<LApplicationDescriptor>& working) {
  if (working.IsNull()) return 0;
  CAutoBusyCursor busy(kSheetImportBusyText);
  RCPtr<LFileDialog> dialog(new LFileDialog(GetDocumentsFolder()));
  if (dialog->ShowOpen(WideString(kSheetImportFilter), WideString(kSheetImportExtension),
                       WideString(kSheetImportTitle), false) != S_OK) {
    return 0;
  }
  const SheetImportResult result =
      ImportLocalizationSheet(*working, dialog->GetFileName().ToOther().GetString());
  if (result.replaced > 0) {
    // The skin files are written from the factory's descriptor.
    LControlApplication* app = GetControlApplication();
    LControlFactory* factory = app == nullptr ? nullptr : app->GetControlFactory();
    if (factory != nullptr && factory->GetApplicationDescriptor().Get() != working.Get()) {
      factory->SetApplicationDescriptor(working);
    }
  }
  if (IEditorHost* host = GetEditorHost()) {
    const bool failed = result.status != SheetImportResult::Status::Imported;
    host->ShowMessageBox(DescribeSheetImport(result), WideString(kSheetImportTitle),
                         kMessageBoxOk | (failed ? kMessageBoxIconError : 0));
  }
  return result.replaced;
}

}  // namespace ZQ
