#include "zq/system/DebugUdpSink.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace ZQ {

namespace {

constexpr const char kLoopbackAddress[] = "127.0.0.1";

// The sink's process-wide state; never destroyed, so that text flushed at exit still goes.
struct SinkState {
  std::mutex setUpLock;  // serialises the set-up and ResetForTesting
  int socket = -1;
  sockaddr_in destination{};
};

SinkState& State() {
  static SinkState* state = new SinkState;
  return *state;
}

// The dotted IPv4 address of the host's first address, or the loopback address when no
// host is given or it has no IPv4 address.
std::string ListenerAddress(const char* host) {
  if (host == nullptr || host[0] == '\0') return kLoopbackAddress;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
    return kLoopbackAddress;
  }
  char text[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const bool ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
  freeaddrinfo(found);
  return ok ? text : kLoopbackAddress;
}

void SendDatagram(const SinkState& state, int socket, std::string_view text) {
  if (text.empty()) return;
  // A lost datagram is not reported: debug text is never worth a failure.
  static_cast<void>(sendto(socket, text.data(), text.size(), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&state.destination),
                           sizeof state.destination));
}

// The socket, set up on first use; -1 when it cannot be created now.
int SocketFor(const char* host, int port) {
  SinkState& state = State();
  std::lock_guard<std::mutex> guard(state.setUpLock);
  if (state.socket >= 0) return state.socket;
  const std::string address = ListenerAddress(host);
  state.destination = sockaddr_in{};
  state.destination.sin_family = AF_INET;
  state.destination.sin_port = htons(uint16_t(port));
  inet_pton(AF_INET, address.c_str(), &state.destination.sin_addr);
  const int created = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (created < 0) return -1;
  SendDatagram(state, created, "*** APPLICATION Launched on ");
  SendDatagram(state, created, address);
  SendDatagram(state, created, "***\n");
  state.socket = created;
  return created;
}

}  // namespace

void DebugUdpSink::Send(const char* host, int port, std::string_view text) {
  const int socket = SocketFor(host, port);
  if (socket >= 0) SendDatagram(State(), socket, text);
}

void DebugUdpSink::ResetForTesting() {
  SinkState& state = State();
  std::lock_guard<std::mutex> guard(state.setUpLock);
  if (state.socket >= 0) close(state.socket);
  state.socket = -1;
}

}  // namespace ZQ
