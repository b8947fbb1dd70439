// MidiWriter.h: the session's MIDI render port client.
//
// Test and demonstration equipment: standard library.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "cadrel/engine/MidiPort.h"

namespace demo {

// A MIDI render port's client: keeps every written buffer alive until the port gives it back.
class MidiWriter final : public cadrel::IMidiRenderOwner {
 public:
  void BufferConsumed(cadrel::MidiRenderPort*, const uint8_t*) override {}
  void ConfigurationChanged(cadrel::MidiRenderPort*, uint32_t) override {}

  // Queues `bytes` to go out at once; false when the port refused them.
  bool Write(cadrel::MidiRenderPort* port, std::vector<uint8_t> bytes);

 private:
  std::mutex m_lock;
  std::deque<std::vector<uint8_t>> m_written;  // a deque keeps every buffer where it is
};

}  // namespace demo
