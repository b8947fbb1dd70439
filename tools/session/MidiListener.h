// MidiListener.h: the session's MIDI capture port client.
//
// Test and demonstration equipment: standard library.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "cadrel/engine/MidiPort.h"

namespace demo {

// A MIDI capture port's client: keeps the bytes of every message it is offered, and the time
// stamp of the last one.
class MidiListener final : public cadrel::IMidiCaptureOwner {
 public:
  int32_t OfferEvent(cadrel::MidiPort*, uint64_t, const uint8_t* bytes, uint32_t length,
                     bool isShort) override;
  void DataAvailable(cadrel::MidiPort*) override {}
  void ConfigurationChanged(cadrel::MidiPort*, uint32_t) override {}

  std::vector<uint8_t> Bytes() const;
  uint64_t ShortMessages() const;
  uint64_t LastTimeStamp() const;  // 100 ns units; 0 before the first message
  void Clear();

 private:
  mutable std::mutex m_lock;
  std::vector<uint8_t> m_bytes;
  uint64_t m_shortMessages = 0;
  uint64_t m_sysExBytes = 0;
  uint64_t m_lastTimeStamp = 0;
};

}  // namespace demo
