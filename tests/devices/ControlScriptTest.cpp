/*
 * Tests that scripted gestures on a control surface become timed 4-byte USB MIDI packets. Calls
 * chain onto one script, each with its own start time, and Packets returns the messages of all
 * gestures together in time order. The tests check values, header bytes and times.
 */
#include "devices/ControlScript.h"

#include <gtest/gtest.h>

#include <vector>

namespace devices {
namespace {

// Byte 3 is the last MIDI data byte: the controller value, or the velocity of a note.
std::vector<uint8_t> Values(const std::vector<TimedMidiPacket>& packets) {
  std::vector<uint8_t> values;
  for (const auto& p : packets) values.push_back(p.packet[3]);
  return values;
}

TEST(ControlScriptTest, FaderSendsEachNewPositionOnceAndEndsOnTheTarget) {
  ControlScript script;
  // The starting position 10 is not sent. Four steps over 8 ms follow, the last at 100 + 8 = 108.
  script.Move(100, 2, 0x07, 10, 14, 8);
  const auto packets = script.Packets();
  EXPECT_EQ(Values(packets), (std::vector<uint8_t>{11, 12, 13, 14}));
  EXPECT_EQ(packets.front().packet, (MidiEventPacket{0x0B, 0xB2, 0x07, 11}));
  EXPECT_EQ(packets.back().atMs, 108u);
  // Downwards, and an instant jump.
  ControlScript down;
  down.Move(0, 0, 1, 3, 0, 3).Move(10, 0, 1, 0, 127, 0);
  EXPECT_EQ(Values(down.Packets()), (std::vector<uint8_t>{2, 1, 0, 127}));
}

TEST(ControlScriptTest, JogSendsRelativeTicksInBothDirections) {
  ControlScript script(1);
  // Ticks are sent as an offset from 64: 2 per millisecond gives 66 twice, while -100 splits into
  // -63 and -37, giving 1 and 27.
  script.Turn(0, 0, 0x21, 4, 2).Turn(5, 0, 0x21, -100, 1);
  const auto packets = script.Packets();
  // 4 ticks over 2 ms; then 100 counter-clockwise ticks in one ms, at most 63 per message.
  EXPECT_EQ(Values(packets), (std::vector<uint8_t>{66, 66, 1, 27}));
  EXPECT_EQ(packets[0].packet[0], 0x1B);  // cable 1, Control Change
}

TEST(ControlScriptTest, ButtonPressAndReleaseInTimeOrderWithOtherGestures) {
  ControlScript script;
  script.Press(50, 0, 0x3C, 20).Move(60, 0, 0x07, 0, 1, 1);
  const auto packets = script.Packets();
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].packet, (MidiEventPacket{0x09, 0x90, 0x3C, 127}));
  EXPECT_EQ(packets[1].atMs, 61u);  // the fader, scripted later, comes before the release
  EXPECT_EQ(packets[2].packet, (MidiEventPacket{0x08, 0x80, 0x3C, 0}));
  EXPECT_EQ(packets[2].atMs, 70u);
}

}  // namespace
}  // namespace devices
