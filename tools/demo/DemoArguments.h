// DemoArguments.h: the demonstration's command line: what each option asks for, the usage
// text, and a parser that names the argument it cannot take.
//
// Numbers are whole decimal numbers within their option's range; nothing else is taken for
// one ("5x", "-1", "" and "1e3" are refused). --help anywhere asks for the usage alone.
#pragma once

#include <cstdint>
#include <string>

namespace demo {

struct DemoArguments {
  bool virtualTime = false;
  bool soak = false;
  uint64_t soakMinutes = 60;
  uint64_t seconds = 5;
  bool debugPrint = false;
  bool temporaryState = false;  // a throwaway machine-state folder instead of the machine's
  std::string pcapPath;         // where to write the session's USB traffic; empty: nowhere
};

inline constexpr uint64_t kMaxSeconds = 24 * 60 * 60;
inline constexpr uint64_t kMaxSoakMinutes = 7 * 24 * 60;
// A capture is kept in memory until the session ends (about 1 MB a second).
inline constexpr uint64_t kMaxPcapSeconds = 600;

enum class ParseOutcome { Run, Help, Error };

// Reads argv[1..argc-1]. On Error, *error holds one line naming the argument and what is
// wrong with it (control characters escaped).
ParseOutcome ParseDemoArguments(int argc, const char* const* argv, DemoArguments* arguments,
                                std::string* error);

// Why the session's USB capture could not be written at `path` (one line naming it), checked
// before the session runs; empty when it can: an existing regular file that may be written,
// or a new file in a folder that may be written.
std::string UnwritablePcap(const std::string& path);

// The usage text, ending in a line break.
const char* DemoUsage();

}  // namespace demo
