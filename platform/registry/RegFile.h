// RegFile.h: the registry file, in the registry editor's export format (version 5.00):
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\Software\Example]
//   "Name"="text with \\ and \" escaped"
//   @=dword:0000000a
//   "Path"=hex(2):25,00,41,00,00,00
//   "Blob"=hex:01,02,03,\      (a '\' at the end of a line continues the data
//     04,05                    on the next line)
//
// Strings are "..." (REG_SZ), dword:xxxxxxxx (REG_DWORD), hex: (REG_BINARY) and hex(t): for
// every other type t (2 expand string, 7 multi string, b qword); @ names the default value.
// Lines starting with ';' are comments.
//
// Written as UTF-8 with LF line ends, so people can read and edit it; read as UTF-8 (with or
// without a byte-order mark) or as UTF-16LE with its byte-order mark (the editor's own
// exports), with LF or CRLF line ends.
//
// Round trip: FormatRegFile writes every value so that ParseRegFile reads back the same
// bytes. A REG_SZ is written as "..." only when it is one NUL-terminated line of text;
// otherwise (no terminator, an odd length, embedded NUL or line breaks) it is written
// hex(1):, and a REG_DWORD that is not 4 bytes long is written hex(4):.
//
// Parsing never fails as a whole: a line that cannot be read is reported, and kept as it is
// (Key::KeptLines, Hive::LeadingLines) together with the comments, so that writing the hive
// back puts every such line back in its section, unchanged. Key deletion ("[-...]") and value
// deletion ("=-") lines of import files are not supported: they are reported and kept.
//
// A file whose first line is not the header (another format, another encoding, or no
// header), or a UTF-16 file that UTF-8 cannot carry unchanged, is read as well as it can be,
// but ParsedRegFile::cannotRewrite says why writing it back would lose what it holds.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Hive.h"

namespace registry {

inline constexpr std::string_view kRegFileHeader = "Windows Registry Editor Version 5.00";

struct LoadProblem {
  size_t line = 0;      // 1-based line where the rejected item starts
  std::string message;  // what is wrong, followed by an excerpt of the line (escaped)
};

struct ParsedRegFile {
  Hive hive;
  std::vector<LoadProblem> problems;  // the first kMaxKeptProblems
  size_t problemCount = 0;            // all of them
  std::string cannotRewrite;          // why the file must not be rewritten; empty: it may be
};

inline constexpr size_t kMaxKeptProblems = 100;

ParsedRegFile ParseRegFile(std::string_view bytes);

// The file text as pieces to be written one after another. Large value texts are not copied:
// the pieces refer to the text the writer keeps in the hive (Key::FileTextOf), so they stay
// valid until the hive changes or is destroyed.
struct RegFileText {
  std::vector<std::string_view> pieces;
  size_t size = 0;                // bytes in all pieces
  std::deque<std::string> owned;  // the smaller texts the pieces refer to

  std::string Join() const;
};

// The whole hive as file text. Keys below the roots are written even when empty, so that
// they exist after reading back; a root gets a section only when it holds values or kept
// lines. Each value is formatted once and its text kept in the hive until it changes.
RegFileText FormatRegFileText(const Hive& hive);
std::string FormatRegFile(const Hive& hive);

// UTF-16 text in UTF-8, as the file carries it (a surrogate without its pair becomes U+FFFD).
std::string ToUtf8(std::u16string_view text);

// The kept lines of key and of every key below it, each key's preceded by a comment naming
// it ("; kept in [HKEY_LOCAL_MACHINE\A\B] ..."); empty when there are none. keyPath names key
// from its root ("HKEY_LOCAL_MACHINE\A\B").
std::string KeptLinesOf(const Key& key, std::u16string_view keyPath);

// text with every control character (below 0x20, 0x7F, and U+0080 to U+009F in UTF-8) written
// as \xNN, so that a message quoting a file or a path cannot drive the terminal.
std::string EscapedForMessage(std::string_view text);

}  // namespace registry
