// DebugConsole.h: the framework's process-wide diagnostic output: a narrow and a wide debug
// stream whose text goes out one flushed block at a time, to the debugger sink or as UDP
// datagrams, and the console that the "-DEBUG_CONSOLE" switch asks for.
//
// Writers use DebugConsole::Get().narrowOutput / wideOutput (or the debug streams
// themselves) and flush when a line is complete (std::endl). Each flush of a debug stream
// delivers exactly the text written since the previous flush, newlines included:
//   - while the UDP port is 0 or below, to the debugger sink: stderr here, or the sink a test
//     installs; an empty flush still calls it, with empty text;
//   - otherwise as one UDP datagram (DebugUdpSink.h), UTF-8 without a terminator; an empty
//     flush sends nothing.
// Wide text is wchar_t (UTF-32 here); it leaves as UTF-8. The framework's UTF-16 strings are
// written to a wide stream with the inserter below.
//
// The console: there is no console to allocate, since the process's standard streams already
// are its terminal; DebugConsole::Open points the output pointers at the standard error
// stream (wide text converted to UTF-8 on the way, so that the narrow and the wide output
// never share one stdio stream in two orientations). The debug streams keep going where
// they went.
//
// The switch (ApplyDebugSwitch) runs once at start-up, before any diagnostic text: the
// command line, in UTF-8 and upper case, holding "-DEBUG_CONSOLE" alone opens the console;
// "-DEBUG_CONSOLE:" followed by a port of at least two characters and optionally ":" and a
// host sends the debug text over UDP to that port (ports outside 1 to 65535 are refused and
// change nothing) and host (127.0.0.1 when none is given).
//
// Threads: the streams and the output pointers belong to whichever thread writes; writers on
// several threads serialise their use of one stream. The UDP sink's set-up is serialised.
#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "zq/base/StringT.h"

namespace ZQ {

// A string buffer whose sync delivers the text written since the last one (see above).
template <class T>
class basic_debugbuf : public std::basic_stringbuf<T> {
 public:
  basic_debugbuf() = default;
  // Delivers text still held.
  ~basic_debugbuf() override;

 protected:
  int sync() override;
};

// An output stream over its own debug buffer.
template <class T>
class basic_dostream : public std::basic_ostream<T> {
 public:
  basic_dostream() : std::basic_ostream<T>(&m_buffer) {}
  ~basic_dostream() override = default;

 private:
  basic_debugbuf<T> m_buffer;
};

class DebugConsole {
 public:
  // The process's one console. Never destroyed, so that code running at exit may still write;
  // text left unflushed is delivered when the process exits normally.
  static DebugConsole& Get();

  // Points the output pointers at the standard error stream.
  static void Open();

  // Where the debugger's text goes while no UDP port is set: stderr unless replaced. Null
  // restores stderr. For tests.
  using DebuggerSink = void (*)(std::string_view utf8);
  static void SetDebuggerSink(DebuggerSink sink);

  basic_dostream<char> narrowStream;
  basic_dostream<wchar_t> wideStream;
  std::ostream* narrowOutput = &narrowStream;
  std::wostream* wideOutput = &wideStream;
  std::string udpHost;   // empty: 127.0.0.1
  int32_t udpPort = -1;  // 0 or below: the debugger sink

 private:
  DebugConsole() = default;
  ~DebugConsole() = delete;
};

// What the switch on a command line asks for.
struct DebugSwitch {
  bool openConsole = false;
  bool setUdp = false;   // a valid port was given
  int32_t udpPort = -1;  // 1 to 65535 when setUdp
  std::string udpHost;   // empty when none was given
};

// Reads the switch from a command line already converted to UTF-8 and upper case.
DebugSwitch ParseDebugSwitch(std::string_view upperCommandLine);
// Converts the command line, reads the switch and applies it to the console.
void ApplyDebugSwitch(const WideString& commandLine);

// Writes a UTF-16 string to a wide stream (pairs combined, an unpaired surrogate as U+FFFD).
std::wostream& operator<<(std::wostream& out, const WideString& text);

// The UTF-8 form of wide text (an invalid code point becomes U+FFFD).
std::string WideToUtf8(std::wstring_view text);

extern template class basic_debugbuf<char>;
extern template class basic_debugbuf<wchar_t>;

}  // namespace ZQ
