// The receive FIFO and the byte chain behind its SysEx entries.
#include "cadrel/engine/MidiFifo.h"

#include <gtest/gtest.h>

#include "tests/cadrel/engine/MidiTestSupport.h"

namespace cadrel {
namespace {

int32_t PushShort(MidiFifo& fifo, uint64_t time, Bytes bytes) {
  return fifo.Push(time, bytes.data(), uint32_t(bytes.size()), true);
}

int32_t PushSysEx(MidiFifo& fifo, uint64_t time, const Bytes& bytes) {
  return fifo.Push(time, bytes.data(), uint32_t(bytes.size()), false);
}

Bytes Read(MidiFifo& fifo, uint32_t capacity, MidiReadReply* replyOut = nullptr) {
  Bytes buffer(capacity);
  MidiReadReply reply{};
  const int32_t n = fifo.Read(reply, buffer.data(), capacity);
  if (replyOut != nullptr) *replyOut = reply;
  buffer.resize(n > 0 ? size_t(n) : 0);
  return buffer;
}

Bytes SysExOf(size_t dataBytes) {
  Bytes bytes{0xF0};
  for (size_t i = 0; i < dataBytes; ++i) bytes.push_back(uint8_t(i % 128));
  bytes.push_back(0xF7);
  return bytes;
}

TEST(MidiFifoTest, HoldsAtMost1023EntriesAndDropsTheOldest) {
  MidiPoolCheck poolCheck;
  MidiFifo fifo;
  for (uint32_t i = 0; i < 1023; ++i) {
    EXPECT_EQ(PushShort(fifo, i, {0x90, uint8_t(i % 128), 0x7F}), int32_t(i + 1));
  }
  EXPECT_EQ(PushShort(fifo, 1023, {0x80, 0x00, 0x00}), 1023);
  EXPECT_EQ(fifo.Statistics().droppedEntries, 1u);
  MidiReadReply reply{};
  EXPECT_EQ(Read(fifo, 3, &reply), (Bytes{0x90, 0x01, 0x7F}));  // the first one went
  EXPECT_EQ(reply.timeStamp, 1u);
  EXPECT_EQ(reply.shortMessage, 1u);
  EXPECT_EQ(fifo.Count(), 1022u);
}

TEST(MidiFifoTest, ShortMessageThatDoesNotFitStaysQueued) {
  MidiFifo fifo;
  PushShort(fifo, 5, {0x90, 0x40, 0x7F});
  Bytes two(2);
  MidiReadReply reply{};
  EXPECT_EQ(fifo.Read(reply, two.data(), 2), kResultInvalidArg);
  EXPECT_EQ(Read(fifo, 3), (Bytes{0x90, 0x40, 0x7F}));
  EXPECT_EQ(fifo.Read(reply, two.data(), 2), kResultFail);  // empty
  EXPECT_EQ(fifo.Push(0, nullptr, 0, true), kResultInvalidArg);
  EXPECT_EQ(PushShort(fifo, 0, {0x90, 0x40, 0x7F, 0x00}), kResultInvalidArg);
}

TEST(MidiFifoTest, SysExFromSeveralPacketsIsOneEntryReadPiecewise) {
  MidiPoolCheck poolCheck;
  MidiFifo fifo;
  PushSysEx(fifo, 7, {0xF0, 0x01, 0x02});
  PushSysEx(fifo, 8, {0x03, 0x04, 0x05});
  PushSysEx(fifo, 9, {0x06, 0xF7});
  EXPECT_EQ(fifo.Count(), 1u);
  MidiReadReply reply{};
  EXPECT_EQ(Read(fifo, 3, &reply), (Bytes{0xF0, 0x01, 0x02}));
  EXPECT_EQ(reply.timeStamp, 7u);  // the entry keeps the time of its first bytes
  EXPECT_EQ(reply.shortMessage, 0u);
  EXPECT_EQ(Read(fifo, 3), (Bytes{0x03, 0x04, 0x05}));
  EXPECT_EQ(fifo.Count(), 1u);
  EXPECT_EQ(Read(fifo, 3), (Bytes{0x06, 0xF7}));
  EXPECT_EQ(fifo.Count(), 0u);  // gone with the read that returned 0xF7
}

TEST(MidiFifoTest, UnterminatedSysExIsAbandonedOnceReadAndNewerDataWaits) {
  MidiFifo fifo;
  PushSysEx(fifo, 1, {0xF0, 0x01, 0x02});
  EXPECT_TRUE(fifo.HasData());
  EXPECT_EQ(Read(fifo, 16), (Bytes{0xF0, 0x01, 0x02}));
  // Read out, nothing newer: the entry waits for the rest of its message.
  EXPECT_EQ(fifo.Count(), 1u);
  EXPECT_FALSE(fifo.HasData());
  PushSysEx(fifo, 2, {0x03});
  EXPECT_EQ(fifo.Count(), 1u);
  EXPECT_EQ(Read(fifo, 16), (Bytes{0x03}));
  // A real-time byte is newer: the read-out entry is abandoned and the byte read.
  PushSysEx(fifo, 3, {0x04});
  PushShort(fifo, 4, {0xF8});
  EXPECT_EQ(fifo.Count(), 2u);
  EXPECT_EQ(Read(fifo, 16), (Bytes{0x04}));
  EXPECT_EQ(fifo.Count(), 1u);
  EXPECT_EQ(Read(fifo, 16), (Bytes{0xF8}));
  EXPECT_TRUE(fifo.IsEmpty());
}

TEST(MidiFifoTest, ShortMessageReusesTheEntryOfASysExReadEmpty) {
  MidiPoolCheck poolCheck;
  MidiFifo fifo;
  PushSysEx(fifo, 1, {0xF0, 0x01});
  Read(fifo, 16);
  PushShort(fifo, 2, {0x90, 0x40, 0x7F});
  EXPECT_EQ(fifo.Count(), 1u);
  MidiReadReply reply{};
  EXPECT_EQ(Read(fifo, 16, &reply), (Bytes{0x90, 0x40, 0x7F}));
  EXPECT_EQ(reply.timeStamp, 2u);
  EXPECT_TRUE(fifo.IsEmpty());
}

TEST(MidiFifoTest, SysExCapsKeepRealMessagesAndBoundEndlessOnes) {
  MidiPoolCheck poolCheck;
  MidiFifo fifo;
  // A 64 KiB message passes whole.
  const Bytes large = SysExOf(64 * 1024);
  for (size_t at = 0; at < large.size(); at += 3) {
    PushSysEx(fifo, 0, Bytes(large.begin() + at, large.begin() + std::min(at + 3, large.size())));
  }
  Bytes read;
  while (!fifo.IsEmpty()) {
    const Bytes piece = Read(fifo, 4096);
    read.insert(read.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(read, large);
  EXPECT_EQ(fifo.Statistics().truncatedMessages, 0u);

  // A message that never ends stops at the cap; its rest is dropped up to its 0xF7 and the
  // next message is whole.
  Bytes chunk(1000, 0x11);
  PushSysEx(fifo, 0, {0xF0});
  for (int i = 0; i < 300; ++i) PushSysEx(fifo, 0, chunk);  // 300000 bytes, beyond the cap
  PushSysEx(fifo, 0, {0x22, 0xF7});
  PushShort(fifo, 0, {0x90, 0x40, 0x7F});
  const MidiFifoStatistics stats = fifo.Statistics();
  EXPECT_EQ(stats.truncatedMessages, 1u);
  EXPECT_EQ(stats.droppedSysExBytes, 1 + 300000 + 2 - kMidiSysExMaxMessageBytes);
  EXPECT_EQ(fifo.Count(), 2u);
  size_t cut = 0;
  MidiReadReply reply{};
  for (Bytes piece = Read(fifo, 4096, &reply); reply.shortMessage == 0; piece = Read(fifo, 4096, &reply)) {
    cut += piece.size();
  }
  EXPECT_EQ(cut, kMidiSysExMaxMessageBytes);
  EXPECT_TRUE(fifo.IsEmpty());

  // Unread messages together are held to the FIFO's cap; later ones are dropped.
  const Bytes message = SysExOf(200 * 1024);
  for (int i = 0; i < 8; ++i) PushSysEx(fifo, 0, message);
  EXPECT_LE(fifo.Count(), 6u);
  EXPECT_GT(fifo.Statistics().truncatedMessages, stats.truncatedMessages);
  fifo.Clear();
  EXPECT_TRUE(fifo.IsEmpty());
}

TEST(MidiFifoTest, LaterSysExMessagesReuseTheChainsOfMessagesRead) {
  MidiPoolCheck poolCheck;
  MidiFifo fifo;
  PushSysEx(fifo, 1, SysExOf(100));
  Read(fifo, 4096);
  const kernel::PoolTagStats settled = kernel::GetPoolTagStats(kMidiPoolTag);
  for (uint64_t time = 2; time < 12; ++time) {
    PushSysEx(fifo, time, SysExOf(100));
    EXPECT_EQ(Read(fifo, 4096), SysExOf(100));
  }
  EXPECT_EQ(kernel::GetPoolTagStats(kMidiPoolTag).allocations, settled.allocations);
  // A message that outgrew the chain's first chunks gives the extra ones back once read.
  PushSysEx(fifo, 12, SysExOf(5000));
  Bytes read;
  while (!fifo.IsEmpty()) {
    const Bytes piece = Read(fifo, 4096);
    read.insert(read.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(read, SysExOf(5000));
  EXPECT_EQ(kernel::GetPoolTagStats(kMidiPoolTag).liveBlocks, settled.liveBlocks);
}

TEST(MidiByteChainTest, ReadChunksAreReusedForLaterWrites) {
  MidiPoolCheck poolCheck;
  MidiByteChain* chain = MidiByteChain::Create(16, 2, 1000, true);
  ASSERT_NE(chain, nullptr);
  const size_t blocks = kernel::GetPoolTagStats(kMidiPoolTag).liveBlocks;
  Bytes data(40), out(40);
  for (int round = 0; round < 50; ++round) {
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((round + i) % 128);
    EXPECT_EQ(chain->Write(data.data(), data.size()), data.size());
    EXPECT_EQ(chain->Read(out.data(), out.size()), out.size());
    EXPECT_EQ(out, data);
  }
  // 40 bytes need a third chunk of 16: it is made once and reused from then on.
  EXPECT_EQ(kernel::GetPoolTagStats(kMidiPoolTag).liveBlocks, blocks + 1);
  // A read stops after 0xF7, and the cap limits what is held.
  const Bytes tail{0x01, 0xF7, 0x02};
  chain->Write(tail.data(), tail.size());
  EXPECT_EQ(chain->Read(out.data(), out.size()), 2u);
  EXPECT_TRUE(chain->EndRead());
  MidiByteChain::Destroy(chain);

  chain = MidiByteChain::Create(16, 1, 40, false);
  Bytes big(100, 0x33);
  EXPECT_EQ(chain->Write(big.data(), big.size()), 40u);
  MidiByteChain::Destroy(chain);
}

}  // namespace
}  // namespace cadrel
