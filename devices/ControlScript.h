// ControlScript.h: what a person does at a DJ controller's controls, as the USB-MIDI event
// packets the controller sends for it.
// Faders and knobs send Control Change with the absolute position (one message per
// millisecond at most, only when the value changes, ending exactly on the target); a jog
// wheel sends Control Change with relative values (64 + n clockwise, 64 - n counter-
// clockwise, at most 63 ticks per message); a button sends Note On with velocity 127 when
// pressed and Note Off with velocity 0 when released. Packets carry the cable number in
// the high nibble of byte 0 and the code index number in the low one.
// Times are milliseconds from the moment the script is handed to the device.
// Test equipment: built by a test, then read by the device.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace devices {

using MidiEventPacket = std::array<uint8_t, 4>;

struct TimedMidiPacket {
  uint64_t atMs;
  MidiEventPacket packet;
};

// USB-MIDI code index numbers of the messages a controller sends.
inline constexpr uint8_t kCinNoteOff = 0x8;
inline constexpr uint8_t kCinNoteOn = 0x9;
inline constexpr uint8_t kCinControlChange = 0xB;

MidiEventPacket MakeMidiPacket(uint8_t cable, uint8_t status, uint8_t data1, uint8_t data2);

class ControlScript {
 public:
  explicit ControlScript(uint8_t cable = 0) : m_cable(cable) {}

  // A fader or knob moved from `from` to `to` over durationMs.
  ControlScript& Move(uint64_t atMs, uint8_t channel, uint8_t controller, uint8_t from,
                      uint8_t to, uint32_t durationMs);
  // A jog wheel turned by `ticks` (negative: counter-clockwise) over durationMs.
  ControlScript& Turn(uint64_t atMs, uint8_t channel, uint8_t controller, int32_t ticks,
                      uint32_t durationMs);
  // A button pressed at atMs and released holdMs later.
  ControlScript& Press(uint64_t atMs, uint8_t channel, uint8_t note, uint32_t holdMs);
  // Any packet, as given.
  ControlScript& Raw(uint64_t atMs, MidiEventPacket packet);

  // Every packet in time order (equal times keep the order they were scripted in).
  std::vector<TimedMidiPacket> Packets() const;

 private:
  uint8_t m_cable;
  std::vector<TimedMidiPacket> m_packets;
};

}  // namespace devices
