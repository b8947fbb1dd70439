// The CLIPBOARD selection of an X11 connection as the system clipboard.
//
// Owning: the window system's hidden window takes the selection and answers SelectionRequest
// events from its event loop: TARGETS lists what was put, each target delivers its bytes in
// one property (no INCR transfers: data larger than the server's request limit is refused).
// A SelectionClear (another program took the clipboard) runs the lost handler.
//
// Reading another program's clipboard converts the selection and waits up to a second for
// the answer, leaving every other event queued for the loop. X11 tells nobody but the owner
// when the clipboard changes, so while another program owns it the sequence number moves on
// every call: each read asks the owner again.
#pragma once

#include <map>
#include <string>

#include "platform/ui/Clipboard.h"

typedef union _XEvent XEvent;

namespace ui {

class X11WindowSystem;

class X11Clipboard final : public Clipboard {
 public:
  explicit X11Clipboard(X11WindowSystem& system);
  ~X11Clipboard() override;

  uint32_t Sequence() override;
  bool IsOwner() const override { return m_owner; }
  bool Take() override;
  bool Put(const std::string& target, std::vector<uint8_t> data) override;
  std::vector<std::string> Targets() override;
  std::optional<std::vector<uint8_t>> Get(const std::string& target) override;
  void SetLostHandler(std::function<void()> lost) override { m_lost = std::move(lost); }

  // SelectionRequest and SelectionClear from the window system's loop.
  void Handle(XEvent& event);

 private:
  void Lose();
  std::optional<std::vector<uint8_t>> Convert(unsigned long target);

  X11WindowSystem& m_system;
  bool m_owner = false;
  unsigned long m_ownedSince = 0;  // server time of the Take
  uint32_t m_sequence = 1;
  std::map<std::string, std::vector<uint8_t>> m_data;  // by target
  std::function<void()> m_lost;
};

}  // namespace ui
