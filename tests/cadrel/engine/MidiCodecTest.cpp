// The MIDI codec: classification tables, outgoing bytes to event packets, raw bytes and
// event packets to received messages, and the round trip between them.
#include <gtest/gtest.h>

#include <random>

#include "cadrel/engine/MidiRawParser.h"
#include "cadrel/engine/MidiTables.h"
#include "tests/cadrel/engine/MidiTestSupport.h"

namespace cadrel {
namespace {

// Runs all 256 byte values through both tables, so a change to one that isn't matched in the other
// fails here. MidiCodeIndex answers 0xFF for a byte that can't start a packet by itself, and
// MidiMessageLength must then answer 0. The fixed checks after the loop cover codes that no status
// byte maps to.
TEST(MidiTablesTest, CodeIndexAndLengthAgreeForEveryStatusByte) {
  for (int s = 0; s < 256; ++s) {
    SCOPED_TRACE(s);
    const uint8_t status = uint8_t(s);
    const uint8_t cin = MidiCodeIndex(status);
    // 0xF0 is left out because a SysEx has no fixed length, while 0xF7 counts as sendable: alone
    // it fills a one-byte packet.
    const bool sendable = status >= 0x80 && status != 0xF0 && status != 0xF4 && status != 0xF5 &&
                          status != 0xF9 && status != 0xFD;
    EXPECT_EQ(cin != 0xFF, sendable);
    // The packet of a status byte carries exactly its message.
    if (sendable) {
      EXPECT_EQ(MidiPacketByteCount(cin), MidiMessageLength(status));
    } else {
      EXPECT_EQ(MidiMessageLength(status), 0u);
    }
  }
  EXPECT_EQ(MidiPacketByteCount(0x0), 0u);
  EXPECT_EQ(MidiPacketByteCount(0x1), 0u);
  EXPECT_EQ(MidiPacketByteCount(kMidiNoPacket), 0u);
  for (uint8_t code : {0x4, 0x7}) EXPECT_EQ(MidiPacketByteCount(code), 3u);
  EXPECT_EQ(MidiPacketByteCount(0x6), 2u);
  // For these two raw-byte codes the count equals the low two bits: 0x89 gives 1 and 0x8B gives 3.
  EXPECT_EQ(MidiPacketByteCount(0x89), 1u);
  EXPECT_EQ(MidiPacketByteCount(0x8B), 3u);
}

// The packets are those of all writes joined together, so a case fixes their order but not which
// drain produced each one.
struct OutputCase {
  const char* what;
  std::vector<Bytes> writes;  // each write is drained before the next
  std::vector<MidiEventPacket> packets;
};

// Real-time bytes overtake whatever was written with them. For 90 40 F8 7F the F8 packet comes
// first, and in F0 01 02 F8 03 F7 it even precedes the already full packet F0 01 02. The same
// holds for the undefined 0xF9 and 0xFD, which leave before an earlier 0xF4 and 0xF5.
TEST(MidiCodecTest, OutgoingBytesBecomeEventPackets) {
  // SysEx goes out in threes under code 0x4, and the last one to three bytes take 0x5, 0x6 or 0x7.
  // Eight bytes thus give 3 + 3 + 2 with codes 4, 4, 6. When another status byte cuts a SysEx
  // short, the bytes held over are sent as an ending too, but no 0xF7 is added.
  const OutputCase cases[] = {
      // Channel messages: every status class.
      {"note off", {{0x80, 0x40, 0x00}}, {Packet(0x8, 0x80, 0x40, 0x00)}},
      {"note on", {{0x90, 0x40, 0x7F}}, {Packet(0x9, 0x90, 0x40, 0x7F)}},
      {"poly pressure", {{0xA1, 0x40, 0x10}}, {Packet(0xA, 0xA1, 0x40, 0x10)}},
      {"control change", {{0xB2, 0x07, 0x64}}, {Packet(0xB, 0xB2, 0x07, 0x64)}},
      {"program change", {{0xC3, 0x05}}, {Packet(0xC, 0xC3, 0x05)}},
      {"channel pressure", {{0xD4, 0x33}}, {Packet(0xD, 0xD4, 0x33)}},
      {"pitch bend", {{0xEF, 0x00, 0x40}}, {Packet(0xE, 0xEF, 0x00, 0x40)}},
      {"running status",
       {{0x90, 0x40, 0x7F, 0x41, 0x7F}},
       {Packet(0x9, 0x90, 0x40, 0x7F), Packet(0x9, 0x90, 0x41, 0x7F)}},
      {"running status of a 2-byte message",
       {{0xC0, 0x01, 0x02}},
       {Packet(0xC, 0xC0, 0x01), Packet(0xC, 0xC0, 0x02)}},
      {"running status across writes",
       {{0x90, 0x40, 0x7F}, {0x41, 0x00}},
       {Packet(0x9, 0x90, 0x40, 0x7F), Packet(0x9, 0x90, 0x41, 0x00)}},
      {"message split across writes", {{0x90}, {0x40}, {0x7F}}, {Packet(0x9, 0x90, 0x40, 0x7F)}},
      // System common.
      {"time code quarter frame", {{0xF1, 0x23}}, {Packet(0x2, 0xF1, 0x23)}},
      {"song position", {{0xF2, 0x01, 0x02}}, {Packet(0x3, 0xF2, 0x01, 0x02)}},
      {"song select", {{0xF3, 0x05}}, {Packet(0x2, 0xF3, 0x05)}},
      {"tune request", {{0xF6}}, {Packet(0x5, 0xF6)}},
      {"system common clears running status",
       {{0x90, 0x40, 0x7F, 0xF6, 0x41}},
       {Packet(0x9, 0x90, 0x40, 0x7F), Packet(0x5, 0xF6), Packet(0xF, 0x41)}},
      {"lone data byte goes out on its own", {{0x41}}, {Packet(0xF, 0x41)}},
      // Real time.
      {"clock", {{0xF8}}, {Packet(0xF, 0xF8)}},
      {"start, continue, stop, sensing, reset",
       {{0xFA, 0xFB, 0xFC, 0xFE, 0xFF}},
       {Packet(0xF, 0xFA), Packet(0xF, 0xFB), Packet(0xF, 0xFC), Packet(0xF, 0xFE),
        Packet(0xF, 0xFF)}},
      {"real time inside a message",
       {{0x90, 0x40, 0xF8, 0x7F}},
       {Packet(0xF, 0xF8), Packet(0x9, 0x90, 0x40, 0x7F)}},
      {"real time inside SysEx",
       {{0xF0, 0x01, 0x02, 0xF8, 0x03, 0xF7}},
       {Packet(0xF, 0xF8), Packet(0x4, 0xF0, 0x01, 0x02), Packet(0x6, 0x03, 0xF7)}},
      // SysEx: start/continue and the three endings.
      {"SysEx of 2 bytes", {{0xF0, 0xF7}}, {Packet(0x6, 0xF0, 0xF7)}},
      {"SysEx of 3 bytes", {{0xF0, 0x01, 0xF7}}, {Packet(0x7, 0xF0, 0x01, 0xF7)}},
      {"SysEx of 4 bytes",
       {{0xF0, 0x01, 0x02, 0xF7}},
       {Packet(0x4, 0xF0, 0x01, 0x02), Packet(0x5, 0xF7)}},
      {"SysEx of 6 bytes",
       {{0xF0, 0x01, 0x02, 0x03, 0x04, 0xF7}},
       {Packet(0x4, 0xF0, 0x01, 0x02), Packet(0x7, 0x03, 0x04, 0xF7)}},
      {"SysEx of 8 bytes",
       {{0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xF7}},
       {Packet(0x4, 0xF0, 0x01, 0x02), Packet(0x4, 0x03, 0x04, 0x05), Packet(0x6, 0x06, 0xF7)}},
      {"SysEx with held-over bytes across writes",
       {{0xF0, 0x01}, {0x02, 0x03}, {0x04, 0xF7}},
       {Packet(0x4, 0xF0, 0x01, 0x02), Packet(0x7, 0x03, 0x04, 0xF7)}},
      {"SysEx ending on a write of its own",
       {{0xF0, 0x01, 0x02, 0x03}, {0xF7}},
       {Packet(0x4, 0xF0, 0x01, 0x02), Packet(0x6, 0x03, 0xF7)}},
      {"status byte ends SysEx without 0xF7",
       {{0xF0, 0x01, 0x02, 0x03, 0x90, 0x40, 0x7F}},
       {Packet(0x4, 0xF0, 0x01, 0x02), Packet(0x5, 0x03), Packet(0x9, 0x90, 0x40, 0x7F)}},
      {"status byte drops an incomplete message",
       {{0x90, 0x40, 0x80, 0x40, 0x00}},
       {Packet(0x8, 0x80, 0x40, 0x00)}},
      // Undefined and stray bytes.
      {"undefined status bytes go out as single bytes",
       {{0xF4, 0xF5, 0xF9, 0xFD}},
       {Packet(0xF, 0xF9), Packet(0xF, 0xFD), Packet(0xF, 0xF4), Packet(0xF, 0xF5)}},
      {"stray end of SysEx is dropped", {{0xF7, 0x90, 0x40, 0x7F}}, {Packet(0x9, 0x90, 0x40, 0x7F)}},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rig for each case, because running status and unfinished messages live on between
    // writes and would leak into the next case.
    OutputRig rig;
    std::vector<MidiEventPacket> packets;
    for (const Bytes& write : c.writes) {
      EXPECT_GE(rig.Write(write), 0);
      for (const MidiEventPacket& p : rig.Drain()) packets.push_back(p);
    }
    EXPECT_EQ(packets, c.packets);
  }
}

// One delivery to a receiver. isShort is false for SysEx bytes, even for a lone 0xF7, so the flag
// can't be worked out from the length.
struct Event {
  Bytes bytes;
  bool isShort;
  bool operator==(const Event&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print events when a comparison
// fails, so it has to stay in the namespace of Event.
std::ostream& operator<<(std::ostream& out, const Event& e) {
  out << (e.isShort ? "short[" : "sysex[");
  for (uint8_t b : e.bytes) {
    // Exactly enough for a space, two hex digits and the terminator, since a byte never needs more
    // than two digits.
    char text[4];
    std::snprintf(text, sizeof text, " %02X", b);
    out << text;
  }
  return out << " ]";
}

// Copies the bytes during the callback, so the recorded events don't depend on how long the
// parser's buffer lives.
struct RecordingSink final : IMidiEventSink {
  void OnMidiEvent(uint64_t, const uint8_t* bytes, uint32_t length, bool isShort) override {
    events.push_back({Bytes(bytes, bytes + length), isShort});
  }
  std::vector<Event> events;
};

struct RawCase {
  const char* what;
  std::vector<Bytes> calls;
  std::vector<Event> events;
};

// Unlike short messages, SysEx isn't held until complete: each call passes on what it has, so F0
// 01 and then 02 F7 arrive as two events. A real-time byte splits a SysEx in the same way and
// keeps its place in the order. A status byte that interrupts a SysEx first produces a separate
// 0xF7 event, so the receiver still sees an end.
TEST(MidiCodecTest, RawBytesBecomeMessages) {
  const RawCase cases[] = {
      {"note on", {{0x90, 0x40, 0x7F}}, {{{0x90, 0x40, 0x7F}, true}}},
      {"running status", {{0x90, 0x40, 0x7F, 0x41, 0x00}},
       {{{0x90, 0x40, 0x7F}, true}, {{0x90, 0x41, 0x00}, true}}},
      {"running status of a 2-byte message", {{0xC0, 0x05, 0x06}},
       {{{0xC0, 0x05}, true}, {{0xC0, 0x06}, true}}},
      {"message carried over to the next call", {{0x90, 0x40}, {0x7F}}, {{{0x90, 0x40, 0x7F}, true}}},
      {"system common", {{0xF1, 0x10, 0xF2, 0x01, 0x02, 0xF3, 0x03, 0xF6}},
       {{{0xF1, 0x10}, true}, {{0xF2, 0x01, 0x02}, true}, {{0xF3, 0x03}, true}, {{0xF6}, true}}},
      {"system common clears running status", {{0x90, 0x40, 0x7F, 0xF6, 0x41}},
       {{{0x90, 0x40, 0x7F}, true}, {{0xF6}, true}}},
      {"lone data byte is ignored", {{0x41, 0x42}}, {}},
      {"real time inside a message", {{0x90, 0xF8, 0x40, 0x7F}},
       {{{0xF8}, true}, {{0x90, 0x40, 0x7F}, true}}},
      {"SysEx in one call", {{0xF0, 0x01, 0x02, 0xF7}}, {{{0xF0, 0x01, 0x02, 0xF7}, false}}},
      {"SysEx across calls", {{0xF0, 0x01}, {0x02, 0xF7}},
       {{{0xF0, 0x01}, false}, {{0x02, 0xF7}, false}}},
      {"real time inside SysEx", {{0xF0, 0x01, 0xF8, 0x02, 0xF7}},
       {{{0xF0, 0x01}, false}, {{0xF8}, true}, {{0x02, 0xF7}, false}}},
      {"status byte ends SysEx with a lone 0xF7", {{0xF0, 0x01, 0x90, 0x40, 0x7F}},
       {{{0xF0, 0x01}, false}, {{0xF7}, false}, {{0x90, 0x40, 0x7F}, true}}},
      {"status byte drops an incomplete message", {{0x90, 0x40, 0x80, 0x40, 0x00}},
       {{{0x80, 0x40, 0x00}, true}}},
      {"undefined status bytes pass as single bytes", {{0xF4, 0xF9}}, {{{0xF4}, true}, {{0xF9}, true}}},
  };
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.what);
    // One parser serves all calls of a case, since half messages, running status and an open SysEx
    // must carry over from call to call.
    MidiRawParser parser;
    RecordingSink sink;
    for (const Bytes& call : c.calls) parser.Parse(sink, 0, call.data(), uint32_t(call.size()));
    EXPECT_EQ(sink.events, c.events);
  }
}

TEST(MidiCodecTest, EventPacketsBecomeMessages) {
  struct Case {
    const char* what;
    std::vector<MidiEventPacket> packets;
    std::vector<Event> messages;
  };
  // Code 0x5 is ambiguous and is settled by its byte: 0xF6 is a short message, while 0xF7 closes
  // the SysEx. The raw-byte case also shows that parser state outlasts a packet: 41 00 in the
  // second packet takes its 0x90 from the first.
  const Case cases[] = {
      {"channel message", {Packet(0x9, 0x90, 0x40, 0x7F)}, {{{0x90, 0x40, 0x7F}, true}}},
      {"CIN 0x5 with a common message is short", {Packet(0x5, 0xF6)}, {{{0xF6}, true}}},
      {"SysEx packets join in one entry",
       {Packet(0x4, 0xF0, 0x01, 0x02), Packet(0x4, 0x03, 0x04, 0x05), Packet(0x5, 0xF7)},
       {{{0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7}, false}}},
      {"raw-byte packets go through the parser",
       {Packet(0x8B, 0x90, 0x40, 0x7F), Packet(0x8A, 0x41, 0x00), Packet(0x89, 0xF8)},
       {{{0x90, 0x40, 0x7F}, true}, {{0x90, 0x41, 0x00}, true}, {{0xF8}, true}}},
      {"reserved and internal codes carry nothing",
       {Packet(0x0, 0x90, 0x40, 0x7F), Packet(0x1, 0x90), Packet(0x93, 0x90, 0x40, 0x7F),
        Packet(kMidiNoPacket, 0x90)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InputRig rig;
    rig.Feed(c.packets);
    std::vector<Event> messages;
    // Only the bytes and the short flag take part in the comparison.
    for (auto& m : rig.ReadAll()) messages.push_back({m.bytes, m.isShort});
    EXPECT_EQ(messages, c.messages);
  }
}

// A random valid MIDI stream: its bytes as a client would write them (running status used
// where it may be, real-time bytes dropped in anywhere), and what must arrive: the same
// messages with every status written out, real-time bytes apart.
struct RandomStream {
  Bytes written;
  Bytes expectedMessages;
  // Kept apart because real-time bytes may overtake other messages on the way, so only their order
  // among themselves can be checked.
  Bytes expectedRealTime;
};

// The result depends only on the generator's state and the message count, so a failing seed can be
// replayed.
RandomStream MakeRandomStream(std::mt19937& random, int messages) {
  RandomStream stream;
  // Gives 0 to n - 1; n must be above zero, as it is the divisor.
  auto pick = [&](int n) { return int(random() % uint32_t(n)); };
  // Stays below 0x80, so a data byte can't be taken for a status.
  auto data = [&] { return uint8_t(pick(128)); };
  // Zero means no running status; no real status byte has that value.
  uint8_t running = 0;
  for (int m = 0; m < messages; ++m) {
    Bytes message;
    // Of the six outcomes three are channel messages, one is system common and two are SysEx.
    switch (pick(6)) {
      case 0:
      case 1:
      case 2: {  // channel message
        // Ranges over 0x80 to 0xEF, which is every channel status.
        const uint8_t status = uint8_t(0x80 + pick(0x70));
        message.push_back(status);
        for (uint32_t i = 1; i < MidiMessageLength(status); ++i) message.push_back(data());
        break;
      }
      case 3: {  // system common
        const uint8_t commons[] = {0xF1, 0xF2, 0xF3, 0xF6};
        const uint8_t status = commons[pick(4)];
        message.push_back(status);
        for (uint32_t i = 1; i < MidiMessageLength(status); ++i) message.push_back(data());
        break;
      }
      default: {  // SysEx, sometimes long
        message.push_back(0xF0);
        // One SysEx in five has up to 599 data bytes, the others up to 11. Zero is possible and
        // gives the bare F0 F7.
        const int length = pick(5) == 0 ? pick(600) : pick(12);
        for (int i = 0; i < length; ++i) message.push_back(data());
        message.push_back(0xF7);
        break;
      }
    }
    // Recorded before the status may be left out, because the receiver must get it back in full.
    stream.expectedMessages.insert(stream.expectedMessages.end(), message.begin(), message.end());
    // A status may be left out only if it repeats the one in force; the coin toss keeps both forms
    // in the stream.
    const bool omitStatus = message[0] < 0xF0 && message[0] == running && pick(2) == 0;
    // System common and SysEx cancel running status, so after 90 40 7F F6 the next 0x90 must be
    // written out. The real-time bytes added below leave it untouched.
    running = message[0] < 0xF0 ? message[0] : 0;
    for (size_t i = omitStatus ? 1 : 0; i < message.size(); ++i) {
      stream.written.push_back(message[i]);
      if (pick(10) == 0) {
        const uint8_t realTime[] = {0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF};
        const uint8_t b = realTime[pick(6)];
        stream.written.push_back(b);
        stream.expectedRealTime.push_back(b);
      }
    }
  }
  return stream;
}

// Sends each stream through the output side and feeds the resulting packets to the input side.
// Received bytes are joined into two flat runs, so the test checks content and order but not how a
// SysEx was divided into entries.
TEST(MidiCodecTest, RandomStreamsSurviveThePacketRoundTrip) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const RandomStream stream = MakeRandomStream(random, 200);

    OutputRig output;
    InputRig input;
    Bytes messages, realTime;
    auto collect = [&] {
      input.Feed(output.Drain());
      for (auto& m : input.ReadAll()) {
        // The size and value checks keep a one-byte 0xF6 among the ordinary messages.
        const bool isRealTime = m.isShort && m.bytes.size() == 1 && m.bytes[0] >= 0xF8;
        Bytes& into = isRealTime ? realTime : messages;
        into.insert(into.end(), m.bytes.begin(), m.bytes.end());
      }
    };
    // Written in random pieces, each drained as the output tick would.
    size_t heldBuffers = 0;
    for (size_t at = 0; at < stream.written.size();) {
      const size_t piece = std::min<size_t>(1 + random() % 40, stream.written.size() - at);
      const int32_t result =
          output.Write(Bytes(stream.written.begin() + at, stream.written.begin() + at + piece));
      // Stops the test at once, as the comparisons below mean nothing if a piece was refused.
      ASSERT_GE(result, 0);
      // A result of 1 means the write kept its buffer, which must later show up in owner.consumed.
      if (result == 1) ++heldBuffers;
      at += piece;
      collect();
    }
    collect();
    EXPECT_EQ(messages, stream.expectedMessages);
    EXPECT_EQ(realTime, stream.expectedRealTime);
    // Each held buffer came back exactly once, however its SysEx was cut.
    EXPECT_EQ(output.owner.consumed.size(), heldBuffers);
    EXPECT_EQ(output.port->PendingWrites(), 0u);
  }
}

// The message has 10002 bytes, which is 3334 full packets, so packets keep straddling the randomly
// sized writes. The input is read only after the last feed, which lets everything gather in a
// single entry.
TEST(MidiCodecTest, TenKilobyteSysExFedPiecewiseArrivesWhole) {
  Bytes sysEx{0xF0};
  // The remainder keeps the data below 0x80; a larger value would end the SysEx early.
  for (int i = 0; i < 10000; ++i) sysEx.push_back(uint8_t(i % 128));
  sysEx.push_back(0xF7);

  OutputRig output;
  InputRig input;
  std::mt19937 random(7);
  int heldBuffers = 0;
  for (size_t at = 0; at < sysEx.size();) {
    const size_t piece = std::min<size_t>(1 + random() % 700, sysEx.size() - at);
    if (output.Write(Bytes(sysEx.begin() + at, sysEx.begin() + at + piece)) == 1) ++heldBuffers;
    at += piece;
    input.Feed(output.Drain());
  }
  // Every buffer that the writes held was given back once its bytes were packed.
  EXPECT_EQ(int(output.owner.consumed.size()), heldBuffers);
  EXPECT_EQ(input.port.Fifo().Count(), 1u);  // one entry, read below in small pieces
  auto messages = input.ReadAll(61);
  // Must be an ASSERT, since the lines below index the first message. A count of one also shows
  // that the small reads were joined again.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_FALSE(messages[0].isShort);
  EXPECT_EQ(messages[0].bytes, sysEx);
}

}  // namespace
}  // namespace cadrel
