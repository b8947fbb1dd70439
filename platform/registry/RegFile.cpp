// RegFile.cpp: reading and writing the registry file; see RegFile.h.
//
// Reading works in two steps: the bytes become numbered UTF-16 lines (one decoding for the
// whole file), then each line is read as a section, a value, a comment or a blank. A value
// written as hex may continue over following lines, each ending its predecessor with '\'.
// Comments and rejected items are kept with the raw bytes of their lines, anchored to the
// last valid section before them (or to the top of the file).
//
// Writing puts kept items back after their key's values. Each item is self-contained where
// it lands: a line rejected in a valid section was rejected for what it holds, and a rejected
// section travels with the lines that followed it, which it rejects again. The one thing that
// joins lines, a '\' at the end, is cut off by a blank line after any kept item ending in
// one, so that no kept line can continue another into a value that was never there.
#include "platform/registry/RegFile.h"

#include <cstdio>

namespace registry {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr size_t kExcerptUnits = 60;
constexpr size_t kWrapColumn = 78;  // hex lines stay within 80 columns with their '\'

struct Line {
  size_t number = 0;
  std::u16string text;   // without the line end (LF, or CR LF)
  bool decoded = true;   // false: the bytes were not UTF-8 (text holds a lossy decoding)
  bool utf16 = false;    // read from a UTF-16 file: raw is empty
  std::string_view raw;  // UTF-8 files: the line's bytes without the line end
};

// ---------------------------------------------------------------------------------------
// Text conversion

void AppendCodePoint(std::u16string& out, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(char16_t(0xD800 + (cp >> 10)));
    out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(char16_t(cp));
  }
}

// Strict UTF-8 (no overlong forms, no encoded surrogates, nothing above U+10FFFF). Invalid
// sequences become U+FFFD and make the result false.
bool DecodeUtf8(std::string_view bytes, std::u16string& out) {
  bool ok = true;
  size_t i = 0;
  while (i < bytes.size()) {
    auto b0 = uint8_t(bytes[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    size_t length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    uint32_t minimum = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
    uint32_t cp = length == 4 ? (b0 & 0x07u) : length == 3 ? (b0 & 0x0Fu) : (b0 & 0x1Fu);
    bool valid = length != 0 && b0 < 0xF5 && i + length <= bytes.size();
    for (size_t k = 1; valid && k < length; ++k) {
      auto b = uint8_t(bytes[i + k]);
      valid = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    valid = valid && cp >= minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!valid) {
      out.push_back(kReplacement);
      ok = false;
      ++i;
      continue;
    }
    AppendCodePoint(out, cp);
    i += length;
  }
  return ok;
}

// UTF-16 to UTF-8; a lone surrogate (never present in validated names) becomes U+FFFD.
void AppendUtf8(std::string& out, std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
}

bool HasLoneSurrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0xDC00 && text[i] <= 0xDFFF) return true;
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return true;
      ++i;
    }
  }
  return false;
}

std::vector<Line> SplitLines(std::string_view bytes, ParsedRegFile& result) {
  std::vector<Line> lines;
  auto addLine = [&](std::u16string text, bool decoded, bool utf16, std::string_view raw) {
    if (!text.empty() && text.back() == u'\r') {
      text.pop_back();
      if (!raw.empty()) raw.remove_suffix(1);
    }
    lines.push_back(Line{lines.size() + 1, std::move(text), decoded, utf16, raw});
  };
  if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) {
    // UTF-16LE. Written back as UTF-8, which carries every line unless a surrogate lacks
    // its pair or the file ends in the middle of a unit.
    std::u16string text;
    auto endLine = [&] {
      if (result.cannotRewrite.empty() && HasLoneSurrogate(text)) {
        result.cannotRewrite = "line " + std::to_string(lines.size() + 1) +
                               " holds a UTF-16 surrogate without its pair, which UTF-8 cannot "
                               "carry";
      }
      addLine(std::move(text), true, true, {});
      text.clear();
    };
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      auto unit = char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
      if (unit == u'\n') {
        endLine();
      } else {
        text.push_back(unit);
      }
    }
    endLine();
    if (bytes.size() % 2 != 0) {
      ++result.problemCount;
      result.problems.push_back(
          {lines.size(), "UTF-16 file ends in the middle of a character; last byte ignored"});
      result.cannotRewrite = "the UTF-16 file ends in the middle of a character";
    }
    return lines;
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  while (true) {
    size_t end = bytes.find('\n');
    std::string_view raw = bytes.substr(0, end);
    std::u16string text;
    bool decoded = DecodeUtf8(raw, text);
    addLine(std::move(text), decoded, false, raw);
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

// The line as it stood in the file, in UTF-8: its own bytes, or the UTF-8 form of a UTF-16
// line, with LF for a line end. A line whose content ends in CR keeps a CR as its line end,
// so that reading it again leaves the content as it was.
std::string RawLine(const Line& line) {
  std::string out;
  if (line.utf16) {
    AppendUtf8(out, line.text);
  } else {
    out = line.raw;
  }
  if (!line.text.empty() && line.text.back() == u'\r') out.push_back('\r');
  return out;
}

// ---------------------------------------------------------------------------------------
// Small lexical helpers (ASCII only: the format's keywords and digits are ASCII)

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// 1 to 8 hex digits, the whole of text.
bool ParseHex32(std::u16string_view text, uint32_t* value) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t result = 0;
  for (char16_t c : text) {
    int digit = HexDigit(c);
    if (digit < 0) return false;
    result = result << 4 | uint32_t(digit);
  }
  *value = result;
  return true;
}

bool ConsumePrefix(std::u16string_view& text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 0x20);
    if (c != char16_t(prefix[i])) return false;
  }
  text.remove_prefix(prefix.size());
  return true;
}

// A quoted string starting at text[0] == '"', with \\ and \" as its only escapes. On
// success text is left after the closing quote.
bool ParseQuoted(std::u16string_view& text, std::u16string* out) {
  for (size_t i = 1; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'"') {
      text.remove_prefix(i + 1);
      return true;
    }
    if (c == u'\\') {
      if (i + 1 == text.size() || (text[i + 1] != u'\\' && text[i + 1] != u'"')) return false;
      c = text[++i];
    }
    out->push_back(c);
  }
  return false;
}

// Comma-separated bytes of one or two hex digits; a trailing comma is tolerated.
bool ParseHexBytes(std::u16string_view text, std::vector<uint8_t>* bytes) {
  text = Trim(text);
  if (text.empty()) return true;
  while (true) {
    size_t comma = text.find(u',');
    std::u16string_view token = Trim(text.substr(0, comma));
    uint32_t value = 0;
    if (token.size() > 2 || !ParseHex32(token, &value)) return false;
    bytes->push_back(uint8_t(value));
    if (comma == std::u16string_view::npos) return true;
    text = Trim(text.substr(comma + 1));
    if (text.empty()) return true;
  }
}

bool IsHexContinuation(const Line& line) {
  std::u16string_view text = Trim(line.text);
  if (!line.decoded || text.empty()) return false;
  for (char16_t c : text) {
    if (HexDigit(c) < 0 && c != u',' && c != u'\\' && !IsBlank(c)) return false;
  }
  return true;
}

std::vector<uint8_t> StringData(std::u16string_view text) {
  std::vector<uint8_t> data;
  data.reserve(text.size() * 2 + 2);
  for (char16_t unit : text) {
    data.push_back(uint8_t(unit));
    data.push_back(uint8_t(unit >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

// ---------------------------------------------------------------------------------------
// Parser

class Parser {
 public:
  Parser(std::vector<Line> lines, ParsedRegFile& result)
      : m_lines(std::move(lines)), m_result(result) {}

  void Run() {
    bool headerSeen = false;
    for (m_index = 0; m_index < m_lines.size(); ++m_index) {
      const Line& line = m_lines[m_index];
      const size_t first = m_index;
      std::u16string_view text = Trim(line.text);
      if (text.empty() && line.decoded) continue;
      if (!headerSeen) {
        headerSeen = true;
        std::string narrow;
        AppendUtf8(narrow, text);
        if (line.decoded && narrow == kRegFileHeader) continue;
        Problem(line, "expected the header line \"" + std::string(kRegFileHeader) + "\"");
        if (m_result.cannotRewrite.empty()) {
          m_result.cannotRewrite = "its first line is not \"" + std::string(kRegFileHeader) +
                                   "\" (another format or encoding?)";
        }
      }
      m_keep = false;
      if (!line.decoded) {
        Problem(line, "line is not valid UTF-8");
      } else if (text.front() == u';') {
        m_keep = true;  // a comment
      } else if (text.front() == u'[') {
        ReadSection(line, text);
      } else if (text.front() == u'"' || text.front() == u'@') {
        ReadValue(line, text);
      } else {
        Problem(line, "not a key section, a value or a comment");
      }
      if (m_keep) Keep(first, m_index);
    }
  }

 private:
  // Reports the item starting at line; it is then kept as it stands.
  void Problem(const Line& line, std::string message) {
    m_keep = true;
    ++m_result.problemCount;
    if (m_result.problems.size() == kMaxKeptProblems) return;
    message += ": ";
    std::u16string_view text = line.text;
    std::string excerpt;
    AppendUtf8(excerpt, text.substr(0, kExcerptUnits));
    message += EscapedForMessage(excerpt);
    if (text.size() > kExcerptUnits) message += "...";
    m_result.problems.push_back({line.number, std::move(message)});
  }

  // Keeps lines first to last (one item) with the last valid section before them.
  void Keep(size_t first, size_t last) {
    std::string item = RawLine(m_lines[first]);
    for (size_t i = first + 1; i <= last; ++i) {
      item.push_back('\n');
      item += RawLine(m_lines[i]);
    }
    if (m_anchor != nullptr) {
      m_anchor->KeepLines(std::move(item));
    } else {
      m_result.hive.KeepLeadingLines(std::move(item));
    }
  }

  void ReadSection(const Line& line, std::u16string_view text) {
    m_current = nullptr;
    if (text.size() < 2 || text.back() != u']') {
      Problem(line, "key section without a closing ']'");
      return;
    }
    std::u16string_view path = text.substr(1, text.size() - 2);
    if (!path.empty() && path.front() == u'-') {
      Problem(line, "key deletion is not supported in the registry file");
      return;
    }
    size_t separator = path.find(u'\\');
    Root root;
    if (!RootFromName(path.substr(0, separator), &root)) {
      Problem(line, "unknown root key");
      return;
    }
    std::u16string_view below =
        separator == std::u16string_view::npos ? std::u16string_view() : path.substr(separator + 1);
    std::vector<std::u16string_view> components;
    bool valid = separator == std::u16string_view::npos ||
                 (!below.empty() && SplitKeyPath(below, &components));
    if (!valid) {
      Problem(line, "invalid key path (empty, overlong or too deep key name)");
      return;
    }
    Key* key = &m_result.hive.RootKey(root);
    for (std::u16string_view component : components) key = key->AddSubKey(component, nullptr);
    m_current = key;
    m_anchor = key;
  }

  void ReadValue(const Line& line, std::u16string_view text) {
    std::u16string name;
    if (text.front() == u'@') {
      text.remove_prefix(1);
    } else if (!ParseQuoted(text, &name)) {
      return Problem(line, "value name is not a properly quoted string");
    }
    text = Trim(text);
    if (text.empty() || text.front() != u'=') return Problem(line, "expected '=' after the name");
    text = Trim(text.substr(1));

    uint32_t type = REG_SZ;
    std::vector<uint8_t> data;
    if (!text.empty() && text.front() == u'"') {
      std::u16string string;
      if (!ParseQuoted(text, &string) || !Trim(text).empty()) {
        return Problem(line, "string data is not a properly quoted string");
      }
      data = StringData(string);
    } else if (ConsumePrefix(text, "dword:")) {
      uint32_t value = 0;
      if (!ParseHex32(text, &value)) return Problem(line, "dword data needs 1 to 8 hex digits");
      type = REG_DWORD;
      data = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    } else if (ConsumePrefix(text, "hex")) {
      // The continuation lines belong to this value even when it is rejected.
      std::u16string bytes;
      bool complete = GatherHexLines(text, &bytes);
      std::u16string_view rest = bytes;
      type = REG_BINARY;
      if (!rest.empty() && rest.front() == u'(') {
        size_t close = rest.find(u')');
        if (close == std::u16string_view::npos || !ParseHex32(rest.substr(1, close - 1), &type)) {
          return Problem(line, "hex type needs 1 to 8 hex digits in parentheses");
        }
        rest.remove_prefix(close + 1);
      }
      if (rest.empty() || rest.front() != u':') return Problem(line, "expected ':' after hex");
      if (!complete) {
        return Problem(line, "hex data ends with '\\' but no continuation line follows");
      }
      if (!ParseHexBytes(rest.substr(1), &data)) {
        return Problem(line, "hex data must be comma-separated bytes of two hex digits");
      }
    } else if (text == u"-") {
      return Problem(line, "value deletion is not supported in the registry file");
    } else {
      return Problem(line, "unrecognised value data (expected \"...\", dword: or hex:)");
    }

    if (!IsValidValueName(name)) return Problem(line, "invalid value name");
    if (m_current == nullptr) return Problem(line, "value outside a valid key section");
    m_current->SetValue(name, type, data);
  }

  // Joins text with its continuation lines (each predecessor ends with '\'), leaving
  // m_index on the last line used. False when a '\' is followed by no continuation line.
  bool GatherHexLines(std::u16string_view text, std::u16string* joined) {
    joined->assign(Trim(text));
    while (!joined->empty() && joined->back() == u'\\') {
      joined->pop_back();
      if (m_index + 1 == m_lines.size() || !IsHexContinuation(m_lines[m_index + 1])) {
        return false;
      }
      ++m_index;
      joined->append(Trim(m_lines[m_index].text));
    }
    return true;
  }

  std::vector<Line> m_lines;
  ParsedRegFile& m_result;
  size_t m_index = 0;
  Key* m_current = nullptr;  // nullptr before the first section and after a rejected one
  Key* m_anchor = nullptr;   // the last valid section; nullptr before the first one
  bool m_keep = false;       // the item being read is a comment or was rejected
};

// ---------------------------------------------------------------------------------------
// Writer

void AppendEscaped(std::string& out, std::u16string_view text) {
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'\\' || text[i] == u'"') {
      AppendUtf8(out, text.substr(start, i - start));
      if (i < text.size()) {
        out.push_back('\\');
        out.push_back(char(text[i]));
      }
      start = i + 1;
    }
  }
}

// The text of a REG_SZ that can be written as "...": one NUL-terminated line.
bool StringForm(const Value& value, std::u16string* text) {
  const std::vector<uint8_t>& data = value.data;
  if (value.type != REG_SZ || data.size() < 2 || data.size() % 2 != 0) return false;
  text->clear();
  for (size_t i = 0; i + 2 < data.size(); i += 2) {
    text->push_back(char16_t(data[i] | data[i + 1] << 8));
  }
  return data[data.size() - 2] == 0 && data.back() == 0 && IsSingleLineText(*text);
}

void AppendHexData(std::string& out, size_t lineStart, const std::vector<uint8_t>& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < data.size(); ++i) {
    if (out.size() - lineStart + 3 > kWrapColumn) {
      out += "\\\n  ";
      lineStart = out.size() - 2;
    }
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xF]);
    if (i + 1 < data.size()) out.push_back(',');
  }
}

void AppendValue(std::string& out, const Value& value) {
  size_t lineStart = out.size();
  if (value.name.empty()) {
    out += "@=";
  } else {
    out.push_back('"');
    AppendEscaped(out, value.name);
    out += "\"=";
  }
  std::u16string text;
  char prefix[24];
  if (StringForm(value, &text)) {
    out.push_back('"');
    AppendEscaped(out, text);
    out.push_back('"');
  } else if (value.type == REG_DWORD && value.data.size() == 4) {
    const std::vector<uint8_t>& d = value.data;
    snprintf(prefix, sizeof prefix, "dword:%08x",
             unsigned(d[0] | d[1] << 8 | d[2] << 16 | uint32_t(d[3]) << 24));
    out += prefix;
  } else {
    if (value.type == REG_BINARY) {
      out += "hex:";
    } else {
      snprintf(prefix, sizeof prefix, "hex(%x):", unsigned(value.type));
      out += prefix;
    }
    AppendHexData(out, lineStart, value.data);
  }
  out.push_back('\n');
}

// True when the last line of a kept item ends in '\' (before blanks and a '\r'), which the
// reader would take as joining the next line to it.
bool EndsInContinuation(std::string_view item) {
  size_t end = item.size();
  if (end != 0 && item[end - 1] == '\r') --end;
  while (end != 0 && (item[end - 1] == ' ' || item[end - 1] == '\t')) --end;
  return end != 0 && item[end - 1] == '\\';
}

// Builds the pieces of the file text: small texts are gathered into owned strings, and value
// texts from 4 KiB on are referred to where the hive keeps them.
class TextWriter {
 public:
  static constexpr size_t kReferAtBytes = 4096;

  explicit TextWriter(RegFileText& out) : m_out(out) { m_current = &m_out.owned.emplace_back(); }

  void Text(std::string_view text) { m_current->append(text); }

  void Kept(const std::vector<std::string>& items) {
    for (const std::string& item : items) {
      Text(item);
      Text(EndsInContinuation(item) ? "\n\n" : "\n");
    }
  }

  void WriteKey(const Key& key, std::string& path, bool isRoot) {
    if (!isRoot || !key.Values().empty() || !key.KeptLines().empty()) {
      Text("\n[");
      Text(path);
      Text("]\n");
      for (size_t i = 0; i < key.Values().size(); ++i) {
        std::string& text = key.FileTextOf(i);
        if (text.empty()) AppendValue(text, key.Values()[i]);
        if (text.size() < kReferAtBytes) {
          Text(text);
        } else {
          Seal();
          Add(text);
        }
      }
      Kept(key.KeptLines());
    }
    for (const auto& [folded, child] : key.SubKeys()) {
      size_t length = path.size();
      path.push_back('\\');
      AppendUtf8(path, child->Name());
      WriteKey(*child, path, false);
      path.resize(length);
    }
  }

  void Finish() { Seal(); }

 private:
  void Add(std::string_view piece) {
    m_out.pieces.push_back(piece);
    m_out.size += piece.size();
  }

  // Ends the current owned string (no longer appended to, so views of it stay valid).
  void Seal() {
    if (m_current->empty()) return;
    Add(*m_current);
    m_current = &m_out.owned.emplace_back();
  }

  RegFileText& m_out;
  std::string* m_current;  // the owned string small texts are appended to
};

}  // namespace

ParsedRegFile ParseRegFile(std::string_view bytes) {
  ParsedRegFile result;
  Parser(SplitLines(bytes, result), result).Run();
  return result;
}

std::string RegFileText::Join() const {
  std::string out;
  out.reserve(size);
  for (std::string_view piece : pieces) out += piece;
  return out;
}

RegFileText FormatRegFileText(const Hive& hive) {
  RegFileText out;
  TextWriter writer(out);
  writer.Text(kRegFileHeader);
  writer.Text("\n");
  writer.Kept(hive.LeadingLines());
  for (size_t i = 0; i < kRootCount; ++i) {
    std::string path;
    AppendUtf8(path, RootName(Root(i)));
    writer.WriteKey(hive.RootKey(Root(i)), path, true);
  }
  writer.Finish();
  return out;
}

std::string FormatRegFile(const Hive& hive) {
  return FormatRegFileText(hive).Join();
}

namespace {

void AppendKeptLines(std::string& out, const Key& key, std::string& path) {
  if (!key.KeptLines().empty()) {
    out += "; kept in [" + path + "] until the key was deleted\n";
    for (const std::string& item : key.KeptLines()) {
      out += item;
      out += '\n';
    }
  }
  for (const auto& [folded, child] : key.SubKeys()) {
    size_t length = path.size();
    path.push_back('\\');
    AppendUtf8(path, child->Name());
    AppendKeptLines(out, *child, path);
    path.resize(length);
  }
}

}  // namespace

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  AppendUtf8(out, text);
  return out;
}

std::string KeptLinesOf(const Key& key, std::u16string_view keyPath) {
  std::string out;
  std::string path;
  AppendUtf8(path, keyPath);
  AppendKeptLines(out, key, path);
  return out;
}

std::string EscapedForMessage(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto escape = [&](uint8_t byte) {
    out += "\\x";
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = uint8_t(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      escape(byte);
    } else if (byte == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) >= 0x80 &&
               uint8_t(text[i + 1]) <= 0x9F) {
      escape(uint8_t(text[++i]));  // a C1 control in UTF-8: U+0080 to U+009F
    } else {
      out.push_back(char(byte));
    }
  }
  return out;
}

}  // namespace registry
