/*
 * Turns the command line into a DemoArguments, supplies the usage text and tests beforehand
 * whether a capture file could be written. The parser fills a local copy and hands it over only
 * when each argument and the combination of them have passed, so on Help or Error the caller's
 * structure is untouched. It checks only that a capture path is not empty; the caller passes the
 * path to UnwritablePcap after a Run outcome. Problems come back as one-line messages, and nothing
 * is printed here.
 */
#include "tools/demo/DemoArguments.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/stat.h>

#include "platform/registry/RegFile.h"

namespace demo {
namespace {

// A whole decimal number from `least` to `most`, and nothing else.
bool ParseCount(std::string_view text, uint64_t least, uint64_t most, uint64_t* value) {
  // Nineteen digits at most keep the sum below from overflowing: 9999999999999999999 still fits in
  // 64 bits. Leading zeros count towards the limit.
  if (text.empty() || text.size() > 19) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // "60" goes 0, 6, then 6 * 10 + 0 = 60.
    result = result * 10 + uint64_t(c - '0');
  }
  if (result < least || result > most) return false;
  *value = result;
  return true;
}

// Quotes and escapes text typed by the user, so that a control character in it cannot break up the
// message.
std::string Shown(std::string_view argument) {
  std::string shown = "\"";
  shown += registry::EscapedForMessage(argument);
  shown += '"';
  return shown;
}

}  // namespace

const char* DemoUsage() {
  return "usage: demo [--virtual] [--seconds=N] [--pcap FILE] [--temporary-state]\n"
         "       demo --soak[=MINUTES] [--temporary-state]\n"
         "  Plugs the simulated DJ controller into the driver and reports what it saw: audio\n"
         "  rendered, looped back and captured frame for frame, MIDI both ways, the registry.\n"
         "  --virtual          run the session on the virtual clock instead of in real time\n"
         "  --seconds=N        length of the audio session, 1 to 86400 (default 5)\n"
         "  --pcap FILE        write the session's USB traffic to FILE as a Linux usbmon capture\n"
         "                     (pcap; sessions of up to 600 seconds)\n"
         "  --soak[=M]         a long session in virtual time: M simulated minutes, 1 to 10080\n"
         "                     (default 60), with clock drift, faults on the bus (every 3 "
         "minutes,\n"
         "                     more often in shorter soaks) and MIDI all along\n"
         "  --temporary-state  keep the registry in a throwaway folder instead of the machine's\n"
         "                     state folder ($MACHINE_STATE_DIR, $XDG_STATE_HOME/driverpackage or\n"
         "                     ~/.local/state/driverpackage)\n"
         "  --debug-print      echo the driver's debug output\n"
         "  --help             this text\n"
         "Exit status: 0 when every frame streamed (beyond what injected faults cost), 1 when\n"
         "audio was lost or a check failed, 2 for a bad argument or an unusable folder, 130\n"
         "when interrupted (Ctrl-C).\n";
}

ParseOutcome ParseDemoArguments(int argc, const char* const* argv, DemoArguments* arguments,
                                std::string* error) {
  // A pass of its own, so help wins over an error earlier in the line: "--bogus --help" gives
  // Help.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      return ParseOutcome::Help;
    }
  }
  DemoArguments parsed;
  bool secondsGiven = false;
  // Returns the outcome as well as setting the message, so a branch can end with "return
  // fail(...)".
  auto fail = [&](std::string_view argument, const std::string& what) {
    *error = "demo: " + Shown(argument) + ": " + what + " (try --help)";
    return ParseOutcome::Error;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--virtual") {
      parsed.virtualTime = true;
    } else if (a == "--debug-print") {
      parsed.debugPrint = true;
    } else if (a == "--temporary-state") {
      parsed.temporaryState = true;
    } else if (a.starts_with("--seconds=")) {
      // The prefix "--seconds=" is 10 characters long, so "--seconds=90" leaves "90" to parse.
      if (!ParseCount(a.substr(10), 1, kMaxSeconds, &parsed.seconds)) {
        return fail(a, "the session's length is a whole number of seconds from 1 to " +
                           std::to_string(kMaxSeconds));
      }
      secondsGiven = true;
    } else if (a == "--soak") {
      parsed.soak = true;
    } else if (a.starts_with("--soak=")) {
      if (!ParseCount(a.substr(7), 1, kMaxSoakMinutes, &parsed.soakMinutes)) {
        return fail(a, "the soak's length is a whole number of minutes from 1 to " +
                           std::to_string(kMaxSoakMinutes));
      }
      parsed.soak = true;
    } else if (a == "--pcap" || a.starts_with("--pcap=")) {
      // The test for the last argument comes first, since argv[i + 1] is no file name there. The
      // "--pcap=" form skips this check and may name a file starting with '-'.
      if (a == "--pcap" && (i + 1 == argc || argv[i + 1][0] == '-')) {
        // An option after it is the next option, not a file name ("./-x" names such a file).
        return fail(a, "needs the file to write: --pcap FILE");
      }
      // The separate form steps i past the file name, or the loop would read it as an option. An
      // empty name in either form is caught next.
      parsed.pcapPath = a == "--pcap" ? argv[++i] : std::string(a.substr(7));
      if (parsed.pcapPath.empty()) return fail(a, "needs the file to write: --pcap FILE");
    } else if (a.starts_with("--seconds") || a.starts_with("--soak")) {
      // Reached by "--seconds 5" or "--soak5". "--soak 60" is different: "--soak" is accepted by
      // itself, and "60" is then refused as no option.
      return fail(a, "give the number after '=', as in --seconds=5 or --soak=60");
    } else {
      return fail(a, "not an option of this program");
    }
  }
  // Combinations are checked after the loop, so the order of options does not matter. The flag is
  // needed because "--seconds=5" equals the default and could not be told from it.
  if (parsed.soak && secondsGiven) {
    *error = "demo: --seconds sets the audio session's length; the soak's is --soak=MINUTES";
    return ParseOutcome::Error;
  }
  if (parsed.soak && !parsed.pcapPath.empty()) {
    *error = "demo: --pcap records the audio session; the soak runs too long to record";
    return ParseOutcome::Error;
  }
  // With a capture 600 seconds pass and 601 are refused.
  if (!parsed.pcapPath.empty() && parsed.seconds > kMaxPcapSeconds) {
    *error = "demo: --pcap keeps the capture in memory: sessions of up to " +
             std::to_string(kMaxPcapSeconds) + " seconds with it";
    return ParseOutcome::Error;
  }
  *arguments = parsed;
  return ParseOutcome::Run;
}

std::string UnwritablePcap(const std::string& path) {
  struct stat status {};
  // An existing path is judged by itself, without looking at its folder; when stat fails, the
  // folder decides.
  if (stat(path.c_str(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) return "demo: " + Shown(path) + ": --pcap needs a file; this is not one";
    if (access(path.c_str(), W_OK) != 0) return "demo: " + Shown(path) + ": " + std::strerror(errno);
    return "";
  }
  const size_t slash = path.find_last_of('/');
  // "out.pcap" gives ".", "/out.pcap" gives "/" and "caps/out.pcap" gives "caps". Without the case
  // for 0, a file in the root would leave an empty folder name.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (stat(folder.c_str(), &status) != 0) {
    return "demo: " + Shown(path) + ": its folder " + Shown(folder) + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(status.st_mode)) return "demo: " + Shown(path) + ": " + Shown(folder) + " is not a folder";
  // Creating a file takes both write and search permission on its folder.
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    return "demo: " + Shown(path) + ": its folder " + Shown(folder) + ": " + std::strerror(errno);
  }
  return "";
}

}  // namespace demo
