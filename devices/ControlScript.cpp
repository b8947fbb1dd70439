// ControlScript.cpp: turns control gestures into timed USB-MIDI event packets.
#include "devices/ControlScript.h"

#include <algorithm>
#include <cstdlib>

#include "devices/CaptureClock.h"

namespace devices {

// Gestures become time-stamped four-byte packets, collected in script order and sorted only when
// read. Move, Turn and Press work out the values, build each packet here and append it through
// Raw, which returns the script so that calls can be chained. For channel messages the code index
// equals the status byte's high nibble, so cable 1 with status 0xB2 gives a first byte of 0x1B.
// Data bytes are cut to seven bits.
MidiEventPacket MakeMidiPacket(uint8_t cable, uint8_t status, uint8_t data1, uint8_t data2) {
  return {uint8_t((cable & 0x0F) << 4 | status >> 4), status, uint8_t(data1 & 0x7F),
          uint8_t(data2 & 0x7F)};
}

ControlScript& ControlScript::Move(uint64_t atMs, uint8_t channel, uint8_t controller,
                                   uint8_t from, uint8_t to, uint32_t durationMs) {
  const uint8_t status = uint8_t(0xB0 | (channel & 0x0F));
  // An immediate move sends the target even when it equals the start, and keeps a zero divisor out
  // of the loop.
  if (durationMs == 0) return Raw(atMs, MakeMidiPacket(m_cable, status, controller, to));
  int last = from;
  for (uint32_t i = 1; i <= durationMs; ++i) {
    // From 0 to 10 over 4 ms gives 2, 5, 7 and 10: division drops the fraction, and the last step
    // is exact.
    const int value = from + (int(to) - int(from)) * int(i) / int(durationMs);
    // Since last begins at the starting value, a move that goes nowhere sends nothing.
    if (value == last) continue;
    last = value;
    Raw(atMs + i, MakeMidiPacket(m_cable, status, controller, uint8_t(value)));
  }
  return *this;
}

ControlScript& ControlScript::Turn(uint64_t atMs, uint8_t channel, uint8_t controller,
                                   int32_t ticks, uint32_t durationMs) {
  const uint8_t status = uint8_t(0xB0 | (channel & 0x0F));
  const uint32_t magnitude = uint32_t(std::abs(ticks));
  // Spread the ticks evenly over the milliseconds, then split a millisecond's share into
  // messages of at most 63 ticks.
  std::vector<uint32_t> perMs(std::max<uint32_t>(durationMs, 1));
  CaptureClock::SplitOverPackets(magnitude, perMs);
  for (size_t ms = 0; ms < perMs.size(); ++ms) {
    for (uint32_t left = perMs[ms]; left > 0;) {
      const uint32_t n = std::min<uint32_t>(left, 63);
      left -= n;
      // 150 clockwise ticks in one millisecond become 63, 63 and 24, sent as 127, 127 and 88. The
      // limit of 63 keeps values within 1 to 127.
      const uint8_t value = uint8_t(ticks > 0 ? 64 + n : 64 - n);
      Raw(atMs + ms, MakeMidiPacket(m_cable, status, controller, value));
    }
  }
  return *this;
}

ControlScript& ControlScript::Press(uint64_t atMs, uint8_t channel, uint8_t note,
                                    uint32_t holdMs) {
  Raw(atMs, MakeMidiPacket(m_cable, uint8_t(0x90 | (channel & 0x0F)), note, 127));
  return Raw(atMs + holdMs, MakeMidiPacket(m_cable, uint8_t(0x80 | (channel & 0x0F)), note, 0));
}

ControlScript& ControlScript::Raw(uint64_t atMs, MidiEventPacket packet) {
  m_packets.push_back({atMs, packet});
  return *this;
}

std::vector<TimedMidiPacket> ControlScript::Packets() const {
  std::vector<TimedMidiPacket> sorted = m_packets;
  // Stability matters: a press held for 0 ms has both packets at one time, and its Note On must
  // stay first.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TimedMidiPacket& a, const TimedMidiPacket& b) {
                     return a.atMs < b.atMs;
                   });
  return sorted;
}

}  // namespace devices
