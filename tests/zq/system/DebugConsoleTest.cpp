/*
 * Checks where debug output goes and how the command line chooses it. Text written to the
 * console's narrow or wide stream is held until a flush, then goes to the debugger sink, or as a
 * datagram to the UDP sink once a port is set. The console and the UDP sink are process-wide
 * state, so the fixture resets both around each test that uses it. A real loopback socket receives
 * what the UDP sink sends.
 */
#include "zq/system/DebugConsole.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/zq/system/SystemTestSupport.h"
#include "zq/system/DebugUdpSink.h"

namespace ZQ {
namespace {

// The sink is a plain function without a context argument, so the test passes its vector through
// this global. It must point to a live vector whenever RecordDebuggerCall can run.
std::vector<std::string>* g_debuggerCalls = nullptr;

void RecordDebuggerCall(std::string_view text) {
  g_debuggerCalls->emplace_back(text);
}

// Puts the console back as it was: debugger sink on stderr, no port, no host, debug streams
// as the outputs, the UDP sink not set up.
class DebugConsoleTest : public ::testing::Test {
 protected:
  // Resetting before as well as after means a test does not depend on what ran earlier in the
  // process.
  DebugConsoleTest() { Reset(); }
  ~DebugConsoleTest() override { Reset(); }

  static void Reset() {
    DebugConsole& console = DebugConsole::Get();
    console.udpPort = -1;
    console.udpHost.clear();
    console.narrowOutput = &console.narrowStream;
    console.wideOutput = &console.wideStream;
    DebugConsole::SetDebuggerSink(nullptr);
    DebugUdpSink::ResetForTesting();
  }
};

// A datagram listener on the loopback address.
class Listener {
 public:
  Listener() {
    m_socket = socket(AF_INET, SOCK_DGRAM, 0);
    // The zeroed port asks the system for a free one. getsockname reads the chosen port back after
    // bind, so no fixed port can clash with another program.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
  }
  ~Listener() { close(m_socket); }

  int Port() const { return m_port; }

  // The next datagram; "<none>" when none arrives within a generous bound (loopback
  // datagrams arrive at once; the bound only keeps a broken sink from hanging the test).
  std::string Next() {
    pollfd ready{m_socket, POLLIN, 0};
    if (poll(&ready, 1, 10'000) != 1) return "<none>";
    // Larger than the biggest UDP payload, so recv cannot cut a datagram short.
    char buffer[65536];
    const ssize_t n = recv(m_socket, buffer, sizeof buffer, 0);
    return n < 0 ? "<error>" : std::string(buffer, size_t(n));
  }

 private:
  int m_socket = -1;
  int m_port = 0;
};

TEST_F(DebugConsoleTest, WithoutAPortEachFlushIsOneDebuggerCallEvenAnEmptyOne) {
  std::vector<std::string> calls;
  g_debuggerCalls = &calls;
  DebugConsole::SetDebuggerSink(&RecordDebuggerCall);
  DebugConsole& console = DebugConsole::Get();
  *console.wideOutput << L"Skin loaded: " << WideString(u"Caf\u00e9 \U0001F3B5") << std::endl;
  // Nothing was written since std::endl flushed, yet this flush must still produce the empty
  // second entry expected below.
  console.wideOutput->flush();
  *console.narrowOutput << "two" << '\n' << "lines" << std::endl;
  // Wide text arrives as UTF-8: U+00E9 becomes C3 A9 and U+1F3B5 becomes F0 9F 8E B5. The '\n'
  // between "two" and "lines" does not flush, so both lines share one call.
  EXPECT_EQ(calls, (std::vector<std::string>{"Skin loaded: Caf\xC3\xA9 \xF0\x9F\x8E\xB5\n", "",
                                             "two\nlines\n"}));
  g_debuggerCalls = nullptr;
}

TEST_F(DebugConsoleTest, TheUdpSinkAnnouncesItselfThenSendsOneDatagramPerFlush) {
  Listener listener;
  DebugConsole& console = DebugConsole::Get();
  console.udpPort = listener.Port();
  *console.narrowOutput << "first line" << std::endl;
  EXPECT_EQ(listener.Next(), "*** APPLICATION Launched on ");
  EXPECT_EQ(listener.Next(), "127.0.0.1");
  EXPECT_EQ(listener.Next(), "***\n");
  EXPECT_EQ(listener.Next(), "first line\n");

  console.narrowOutput->flush();  // nothing written: nothing sent
  *console.wideOutput << L"\u00e9t\u00e9 " << 2024 << std::endl;
  // This being the next datagram proves two things: the empty flush sent nothing, and the wide
  // stream uses the sink already set up, without a second announcement.
  EXPECT_EQ(listener.Next(), "\xC3\xA9t\xC3\xA9 2024\n");
}

TEST_F(DebugConsoleTest, AGivenHostIsResolvedAndConcurrentFirstSendsSetUpOnce) {
  Listener listener;
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&listener] { DebugUdpSink::Send("LOCALHOST", listener.Port(), "text"); });
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::string> received;
  // Three announcement datagrams plus one per thread make 11. The threads all send the same text,
  // so their order among themselves does not matter, but the announcement must come before any of
  // them.
  for (int i = 0; i < 3 + kThreads; ++i) received.push_back(listener.Next());
  EXPECT_EQ(received[0], "*** APPLICATION Launched on ");
  EXPECT_EQ(received[1], "127.0.0.1");
  EXPECT_EQ(received[2], "***\n");
  for (int i = 3; i < 3 + kThreads; ++i) EXPECT_EQ(received[i], "text");
  // Nothing more: a marker sent now is the next datagram.
  DebugUdpSink::Send(nullptr, 1, "marker");
  // The marker was sent with a null host and port 1 and still arrives here: the first send fixes
  // the destination, and later arguments are ignored until the sink is reset.
  EXPECT_EQ(listener.Next(), "marker");
}

TEST(DebugSwitchTest, TheCommandLineSwitch) {
  struct Case {
    const char* what;
    const char* line;  // as the program sees it, before upper-casing
    bool console;
    int32_t port;  // -1: no UDP
    const char* host;
  };
  const Case cases[] = {
      {"no switch", "panel.exe -renderer_gdi", false, -1, ""},
      {"the switch alone, any case", "panel.exe -debug_Console", true, -1, ""},
      {"a port", "panel.exe -DEBUG_CONSOLE:5000", false, 5000, ""},
      {"a port and a host", "panel.exe -debug_console:9000:devbox -x", false, 9000, "DEVBOX"},
      {"a one-digit port is ignored", "panel.exe -DEBUG_CONSOLE:7", false, -1, ""},
      {"an empty port is ignored", "panel.exe -DEBUG_CONSOLE: -x", false, -1, ""},
      {"port 0 is refused", "panel.exe -DEBUG_CONSOLE:00", false, -1, ""},
      {"a port above 65535 is refused", "panel.exe -DEBUG_CONSOLE:70000", false, -1, ""},
      {"a negative port is refused", "panel.exe -DEBUG_CONSOLE:-5", false, -1, ""},
      {"the port ends at the field's end", "panel.exe -DEBUG_CONSOLE:5001 -A:B", false, 5001, ""},
  };
  // A port needs at least two digits before its value is looked at. So "7" fails on length, while
  // "00" passes that and is refused for its value. Any refused port leaves the whole switch
  // without effect, and does not fall back to opening the console.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The parser gets upper-cased text, which makes the switch match in any case and is also why
    // the host "devbox" comes back as "DEVBOX".
    const DebugSwitch parsed = ParseDebugSwitch(NarrowString(c.line).ToUpper().GetView());
    EXPECT_EQ(parsed.openConsole, c.console);
    EXPECT_EQ(parsed.setUdp, c.port != -1);
    EXPECT_EQ(parsed.udpPort, c.port);
    EXPECT_EQ(parsed.udpHost, c.host);
  }
}

TEST_F(DebugConsoleTest, ApplyingTheSwitchSetsTheSinkOrOpensTheConsole) {
  DebugConsole& console = DebugConsole::Get();
  // ApplyDebugSwitch takes the raw command line and does the upper-casing itself, so "Dev" is
  // stored as "DEV".
  ApplyDebugSwitch(u"panel.exe -debug_console:5000:Dev");
  EXPECT_EQ(console.udpPort, 5000);
  EXPECT_EQ(console.udpHost, "DEV");
  EXPECT_EQ(console.narrowOutput, &console.narrowStream);
  ApplyDebugSwitch(u"panel.exe -DEBUG_CONSOLE:1");  // refused: nothing changes
  EXPECT_EQ(console.udpPort, 5000);

  // Without a port the same switch redirects the output pointers instead. The fixture's Reset
  // points them back at the debug streams.
  ApplyDebugSwitch(u"panel.exe -DEBUG_CONSOLE");
  EXPECT_EQ(console.narrowOutput, &std::cerr);
  EXPECT_NE(console.wideOutput, &console.wideStream);
}

}  // namespace
}  // namespace ZQ
