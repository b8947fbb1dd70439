// DebugUdpSink.h: the UDP sink of the debug streams: each text is one datagram to a listener.
//
// The first send resolves the listener (the host given, 127.0.0.1 when none is given or it
// does not resolve to an IPv4 address), creates the socket and announces the program with
// three datagrams: "*** APPLICATION Launched on ", the listener's address text and "***\n".
// The host and port of that first send fix the destination for the rest of the process. The
// set-up runs once even when several threads send their first text at once; when the socket
// cannot be created, that text is dropped and the next send tries again. Send errors are
// ignored: debug text is never worth a failure.
#pragma once

#include <string_view>

namespace ZQ {

class DebugUdpSink {
 public:
  // Sends `text` (nothing when it is empty) as one datagram, setting up on first use. `host`
  // may be null.
  static void Send(const char* host, int port, std::string_view text);

  // Closes the socket, so that the next send sets up anew. For tests.
  static void ResetForTesting();
};

}  // namespace ZQ
