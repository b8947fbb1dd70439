/*
 * Flushing a debug stream runs basic_debugbuf::sync, which passes the held text as UTF-8 to
 * Deliver; that picks the debugger sink or the UDP sink by the console's current port.
 * ApplyDebugSwitch sets that port and host from the command line, or has Open redirect the output
 * pointers to standard error. The single DebugConsole holds the streams and settings, while the
 * debugger sink is a separate atomic.
 */
#include "zq/system/DebugConsole.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <type_traits>

#include "zq/base/TextRuntime.h"
#include "zq/system/DebugUdpSink.h"

namespace ZQ {

namespace {

void WriteToStderr(std::string_view utf8) {
  if (!utf8.empty()) std::fwrite(utf8.data(), 1, utf8.size(), stderr);
}

// Never null, since SetDebuggerSink turns null into WriteToStderr; Deliver therefore calls it
// unchecked.
std::atomic<DebugConsole::DebuggerSink> g_debuggerSink{&WriteToStderr};

void AppendUtf8(std::string& out, char32_t c) {
  // Replacing invalid values first keeps the four-byte branch within U+10FFFF. U+20AC takes the
  // three-byte branch and gives E2 82 AC.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Hands one flushed block to the debugger sink or to the UDP sink.
void Deliver(std::string_view utf8) {
  const DebugConsole& console = DebugConsole::Get();
  // The port is read at each flush, so a change applies from the next block. The UDP destination,
  // however, is fixed when the sink first creates its socket.
  if (console.udpPort <= 0) {
    g_debuggerSink.load()(utf8);
    return;
  }
  DebugUdpSink::Send(console.udpHost.empty() ? nullptr : console.udpHost.c_str(), console.udpPort,
                     utf8);
}

// A wide buffer that writes each character to stderr as UTF-8, unbuffered: the console's
// wide output.
class Utf8StderrBuf : public std::wstreambuf {
 protected:
  // No put area is ever set, so every character arrives here. An eof argument carries no character
  // and is answered with success.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    std::string utf8;
    AppendUtf8(utf8, char32_t(traits_type::to_char_type(c)));
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
    return c;
  }
};

void FlushAtExit() {
  DebugConsole& console = DebugConsole::Get();
  console.narrowStream.flush();
  console.wideStream.flush();
}

}  // namespace

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) AppendUtf8(out, char32_t(c));
  return out;
}

template <class T>
basic_debugbuf<T>::~basic_debugbuf() {
  // This must happen before the base class discards the text. The test avoids delivering an empty
  // block for a buffer with nothing pending.
  if (!this->str().empty()) sync();
}

template <class T>
int basic_debugbuf<T>::sync() {
  const std::basic_string<T> text = this->str();
  if constexpr (std::is_same_v<T, char>) {
    Deliver(text);
  } else {
    Deliver(WideToUtf8(text));
  }
  // Emptied after delivery, so the next flush carries only newer text.
  this->str(std::basic_string<T>());
  return 0;
}

// The member definitions live in this file, so these are the character types other files can link
// against.
template class basic_debugbuf<char>;
template class basic_debugbuf<wchar_t>;

DebugConsole& DebugConsole::Get() {
  // The initializer runs once even with concurrent first calls, so the exit handler is registered
  // once.
  static DebugConsole* console = [] {
    auto* created = new DebugConsole;
    std::atexit(&FlushAtExit);
    return created;
  }();
  return *console;
}

void DebugConsole::Open() {
  // Both statics last as long as the process because wideOutput keeps pointing at them; a repeated
  // Open reuses them.
  static Utf8StderrBuf* wideBuffer = new Utf8StderrBuf;
  static std::wostream* wideConsole = new std::wostream(wideBuffer);
  DebugConsole& console = Get();
  console.narrowOutput = &std::cerr;
  console.wideOutput = wideConsole;
}

void DebugConsole::SetDebuggerSink(DebuggerSink sink) {
  g_debuggerSink.store(sink != nullptr ? sink : &WriteToStderr);
}

DebugSwitch ParseDebugSwitch(std::string_view line) {
  constexpr std::string_view kSwitch = "-DEBUG_CONSOLE";
  constexpr std::string_view kUdpSwitch = "-DEBUG_CONSOLE:";
  DebugSwitch result;
  if (line.find(kSwitch) == std::string_view::npos) return result;
  // The form with a colon wins when both are present, and the console is then not opened.
  const size_t at = line.find(kUdpSwitch);
  if (at == std::string_view::npos) {
    result.openConsole = true;
    return result;
  }
  const size_t start = at + kUdpSwitch.size();
  // Without a following space, find returns npos and the minimum becomes the line's end.
  const size_t fieldEnd = std::min(line.find(' ', start), line.size());
  const std::string_view field = line.substr(start, fieldEnd - start);
  // "-DEBUG_CONSOLE:9000:MYHOST -X" gives the field "9000:MYHOST", so port "9000" and host
  // "MYHOST".
  const size_t colon = field.find(':');
  const std::string_view port = field.substr(0, colon);
  const std::string_view host =
      colon == std::string_view::npos ? std::string_view() : field.substr(colon + 1);
  if (port.size() < 2) return result;
  // The copy supplies the terminator that a string_view lacks.
  const int32_t number = TextToInt32(std::string(port).c_str());
  if (number < 1 || number > 65535) return result;
  result.setUdp = true;
  result.udpPort = number;
  result.udpHost = host;
  return result;
}

void ApplyDebugSwitch(const WideString& commandLine) {
  // Upper case lets the switch match in any case; the host is upper-cased with it, which name
  // lookup ignores.
  const DebugSwitch parsed = ParseDebugSwitch(NarrowString(commandLine).ToUpper().GetView());
  DebugConsole& console = DebugConsole::Get();
  if (parsed.openConsole) DebugConsole::Open();
  if (parsed.setUdp) {
    console.udpPort = parsed.udpPort;
    if (!parsed.udpHost.empty()) console.udpHost = parsed.udpHost;
  }
}

std::wostream& operator<<(std::wostream& out, const WideString& text) {
  std::wstring wide;
  const std::u16string_view units = text.GetView();
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600; the ++i consumes the second unit.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    wide += wchar_t(c);
  }
  // One insertion for the whole text, so a field width set on the stream applies to it once.
  return out << wide;
}

}  // namespace ZQ
