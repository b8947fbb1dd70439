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
// Parsing never fails as a whole: a line that cannot be read is skipped, the rest is kept,
// and the line is reported. Key deletion ("[-...]") and value deletion ("=-") lines of
// import files are not supported and are reported as such.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Hive.h"

namespace registry {

inline constexpr std::string_view kRegFileHeader = "Windows Registry Editor Version 5.00";

struct LoadProblem {
  size_t line = 0;      // 1-based line where the rejected item starts
  std::string message;  // what is wrong, followed by an excerpt of the line
};

struct ParsedRegFile {
  Hive hive;
  std::vector<LoadProblem> problems;  // the first kMaxKeptProblems
  size_t problemCount = 0;            // all of them
};

inline constexpr size_t kMaxKeptProblems = 100;

ParsedRegFile ParseRegFile(std::string_view bytes);

// The whole hive as file text. Keys below the roots are written even when empty, so that
// they exist after reading back; a root gets a section only when it holds values.
std::string FormatRegFile(const Hive& hive);

}  // namespace registry
