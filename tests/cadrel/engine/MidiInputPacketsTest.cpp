/*
 * Checks how received bytes are cut into event packets, both from transfers of ready-made 4-byte
 * packets and from raw messages that carry a plain MIDI byte stream. Two helpers run a splitter
 * with a callback that collects each cable and packet in order, so a test compares whole lists.
 * The splitters keep going while the callback returns true. No port, hub or manager is involved.
 */
#include "cadrel/engine/MidiInputPackets.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/cadrel/engine/MidiTestSupport.h"

namespace cadrel {
namespace {

struct Received {
  uint32_t cable;
  MidiEventPacket packet;
  bool operator==(const Received& o) const { return cable == o.cable && packet == o.packet; }
};

// gtest prints list elements with this when a comparison fails; without it a mismatch would show
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const Received& r) {
  return out << "cable " << r.cable << " " << r.packet;
}

std::vector<Received> SplitTransfer(const Bytes& data, bool standard, uint32_t* dropped = nullptr) {
  std::vector<Received> out;
  // The splitter returns how many bytes were left over after the last whole packet.
  uint32_t fragment = SplitMidiInTransfer(data.data(), uint32_t(data.size()), standard,
                                          [&](uint32_t cable, const MidiEventPacket& p) {
                                            out.push_back({cable, p});
                                            return true;
                                          });
  if (dropped != nullptr) *dropped = fragment;
  return out;
}

TEST(MidiInputPacketsTest, TransfersAreReadInWholePackets) {
  uint32_t dropped = 0;
  // A control change on cable 0, a note on cable 1, and three stray bytes after them.
  Bytes transfer = {0x0B, 0xB0, 0x07, 0x64, 0x19, 0x91, 0x3C, 0x40, 0x09, 0x90, 0x3C};
  // In the standard layout byte 0 holds the cable in its high four bits and the code in its low
  // four: 0x19 is cable 1, code 9. The 11 bytes make two packets and leave 3.
  EXPECT_EQ(SplitTransfer(transfer, true, &dropped),
            (std::vector<Received>{{0, Packet(0xB, 0xB0, 0x07, 0x64)},
                                   {1, Packet(0x9, 0x91, 0x3C, 0x40)}}));
  EXPECT_EQ(dropped, 3u);
  EXPECT_TRUE(SplitTransfer({0x09, 0x90}, true, &dropped).empty());
  EXPECT_EQ(dropped, 2u);

  // The alternative layout: the count and cable ride in byte 3.
  EXPECT_EQ(SplitTransfer({0xF8, 0, 0, 0x21, 0x90, 0x3C, 0x40, 0x03}, false),
            (std::vector<Received>{{2, Packet(0x89, 0xF8)}, {0, Packet(0x8B, 0x90, 0x3C, 0x40)}}));

  // Delivery can stop the walk.
  int calls = 0;
  // Eight bytes hold two packets, so a single call shows that the false result stopped the walk.
  SplitMidiInTransfer(transfer.data(), 8, true, [&](uint32_t, const MidiEventPacket&) {
    ++calls;
    return false;
  });
  EXPECT_EQ(calls, 1);
}

// A negative claimed count means the real size of the data. A larger claim lets a test announce
// more bytes than the message holds; the copy stops at the message's end.
std::vector<Received> SplitRaw(const Bytes& midi, int claimed = -1, size_t length = 64) {
  Bytes message(length, 0);
  message[0] = kRawMidiMarker;
  message[kRawMidiCountOffset] = uint8_t(claimed < 0 ? midi.size() : size_t(claimed));
  for (size_t i = 0; i < midi.size() && kRawMidiDataOffset + i < length; ++i) {
    message[kRawMidiDataOffset + i] = midi[i];
  }
  std::vector<Received> out;
  EXPECT_TRUE(SplitRawMidiMessage(message.data(), uint32_t(message.size()),
                                  [&](uint32_t cable, const MidiEventPacket& p) {
                                    out.push_back({cable, p});
                                    return true;
                                  }));
  return out;
}

TEST(MidiInputPacketsTest, RawMessagesAreCutIntoPackets) {
  struct Case {
    const char* what;
    Bytes midi;
    std::vector<MidiEventPacket> packets;
  };
  // A SysEx goes out three bytes at a time with code 4, and its last packet has code 5, 6 or 7 for
  // one, two or three bytes, even when the data runs out before 0xF7. A data byte where a status
  // byte is expected ends the whole walk: after 0xB0 7 100, the stray 0x40 also costs the note
  // behind it.
  const Case cases[] = {
      {"an 8-byte SysEx", {0xF0, 1, 2, 3, 4, 5, 6, 0xF7},
       {Packet(4, 0xF0, 1, 2), Packet(4, 3, 4, 5), Packet(6, 6, 0xF7)}},
      {"a SysEx of 6 bytes ends with a full packet", {0xF0, 1, 2, 3, 4, 0xF7},
       {Packet(4, 0xF0, 1, 2), Packet(7, 3, 4, 0xF7)}},
      {"a SysEx of 4 bytes ends with one byte", {0xF0, 1, 2, 0xF7},
       {Packet(4, 0xF0, 1, 2), Packet(5, 0xF7)}},
      {"a SysEx to the end of the data", {0xF0, 1, 2, 3, 4}, {Packet(4, 0xF0, 1, 2), Packet(6, 3, 4)}},
      {"channel and real-time messages", {0x90, 0x3C, 0x40, 0xF8, 0xC1, 0x05},
       {Packet(9, 0x90, 0x3C, 0x40), Packet(0xF, 0xF8), Packet(0xC, 0xC1, 0x05)}},
      {"a SysEx then a note", {0xF0, 0x7E, 0xF7, 0x80, 0x3C, 0},
       {Packet(7, 0xF0, 0x7E, 0xF7), Packet(8, 0x80, 0x3C, 0)}},
      {"a data byte ends the message", {0xB0, 7, 100, 0x40, 0x90, 1, 2}, {Packet(0xB, 0xB0, 7, 100)}},
      {"undefined status bytes are skipped", {0xF4, 0xFD, 0xFA}, {Packet(0xF, 0xFA)}},
      {"a message cut short is dropped", {0xF8, 0x90, 0x3C}, {Packet(0xF, 0xF8)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Received> expected;
    for (const MidiEventPacket& p : c.packets) expected.push_back({0, p});
    // Raw messages name no cable, so their packets are expected on cable 0.
    EXPECT_EQ(SplitRaw(c.midi), expected);
  }
}

TEST(MidiInputPacketsTest, ARawCountIsBoundByTheMessage) {
  // The count claims 200 bytes; a 64-byte message holds 58: the SysEx ends at the message.
  Bytes sysex(60, 0x11);
  sysex[0] = 0xF0;
  std::vector<Received> packets = SplitRaw(sysex, 200);
  ASSERT_EQ(packets.size(), 20u);  // 19 packets of 3 and a last one of 1 (58 bytes)
  EXPECT_EQ(packets.back().packet, Packet(5, 0x11));
  // A null message, or one whose first byte is not the marker, is refused with false.
  EXPECT_FALSE(SplitRawMidiMessage(nullptr, 64, [](uint32_t, const MidiEventPacket&) { return true; }));
  Bytes other(64, 0);
  other[0] = 0x41;
  EXPECT_FALSE(SplitRawMidiMessage(other.data(), 64, [](uint32_t, const MidiEventPacket&) { return true; }));
  // Data starts at byte 6 (64 - 58), so 7 bytes leave room for exactly one.
  EXPECT_TRUE(SplitRaw({0xF8}, 1, 7).size() == 1u);  // a short message of 7 bytes still counts
}

}  // namespace
}  // namespace cadrel
