// The single-instance rendezvous of a program: one running instance per user and name, and a
// way for a later start to hand its command line to it and ask it to raise its window.
//
// The first start takes a lock (flock on "<name>.lock") and listens on a local socket
// ("<name>.socket"), both in the user's runtime folder ($XDG_RUNTIME_DIR, else a folder of the
// user's own in the temporary folder), files of mode 0600. A later start finds the lock
// taken, connects, sends its arguments and, once the running instance has taken them, exits
// with 0. Only a peer of the same user is heard (the socket's peer credentials are checked).
//
// A lock left by a program that died is free again (the system drops it with the process),
// and a socket file left behind is replaced by the next instance that takes the lock. A lock
// held by an instance that does not answer (still starting, or hung) does not block a start
// either: that start runs as well, unguarded, as the platform's start did when the mutex
// existed but no window of the class did.
//
// Names are the caller's (the panel uses its window class); characters other than letters,
// digits and ". _ - { }" become "_" in the file names.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class SingleInstance {
 public:
  // A later start's arguments (UTF-8 bytes as it was given them, without the program name),
  // on the rendezvous's own thread, before the later start is answered; the handler raises the
  // window by posting to the event loop, and must not wait for it.
  using RequestHandler = std::function<void(std::vector<std::string> arguments)>;

  enum class Outcome {
    Primary,     // this start runs, holds the lock and hears later starts
    HandedOver,  // a running instance took the arguments: this start ends with exit status 0
    Unguarded,   // the lock is held but nobody answered, or the rendezvous could not be made:
                 // this start runs without hearing later starts (`error` says why)
  };
  struct StartResult {
    Outcome outcome = Outcome::Unguarded;
    std::unique_ptr<SingleInstance> instance;  // set for Primary
    std::string error;
  };

  // Becomes the running instance of `name`, or hands `arguments` to the one running.
  static StartResult Start(std::string_view name, const std::vector<std::string>& arguments,
                           RequestHandler handler);

  // Stops listening, removes the socket and drops the lock.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  struct State;
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

// Hands `arguments` to the running instance of `name` and asks it to raise its window; true
// when an instance of this user took them, by which time its handler has run. What the ASIO driver's control-panel request uses
// (with no arguments) before it starts the panel.
bool HandOverToRunningInstance(std::string_view name, const std::vector<std::string>& arguments,
                               std::string* error = nullptr);

// The folder of the rendezvous files: $XDG_RUNTIME_DIR when it is an absolute path, else
// "<temporary folder>/rendezvous-<uid>" ($TMPDIR, else /tmp), which is made with mode 0700
// and must belong to the user. Empty with `error` set when it cannot be had.
std::string RendezvousFolder(std::string* error = nullptr);
// The lock and socket files of `name` in that folder.
std::string RendezvousLockPath(std::string_view name, std::string* error = nullptr);
std::string RendezvousSocketPath(std::string_view name, std::string* error = nullptr);

// Bounds of a hand-over: more arguments or bytes are refused by the running instance.
inline constexpr size_t kMaxHandOverArguments = 4096;
inline constexpr size_t kMaxHandOverBytes = 256 * 1024;

}  // namespace ui
