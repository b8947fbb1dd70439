#include "cadrel/engine/CaptureReassembly.h"

#include <gtest/gtest.h>

namespace cadrel {
namespace {

// Distinct addresses standing for the groups' capture buffers.
const uint8_t kData[8][4] = {};

TEST(CaptureReassemblyTest, APacketIsHandedOnOnceEveryHardwareGroupArrived) {
  CaptureReassembly reassembly;
  ASSERT_EQ(reassembly.Configure(3, 1), STATUS_SUCCESS);
  CaptureGroupTable table;
  uint32_t flags = 0x4;
  EXPECT_FALSE(reassembly.Add(10, 2, kData[2], flags, table));
  flags = 0;
  EXPECT_FALSE(reassembly.Add(11, 0, kData[4], flags, table));  // the next packet starts
  flags = 0;
  EXPECT_FALSE(reassembly.Add(10, 0, kData[0], flags, table));
  EXPECT_FALSE(reassembly.Add(10, 0, kData[0], flags, table));  // twice still counts once
  flags = 0x100;
  ASSERT_TRUE(reassembly.Add(10, 1, kData[1], flags, table));
  EXPECT_EQ(table[0], kData[0]);
  EXPECT_EQ(table[1], kData[1]);
  EXPECT_EQ(table[2], kData[2]);
  EXPECT_EQ(table[3], nullptr);  // the loopback group is the mix engine's to fill
  EXPECT_EQ(flags, 0x104u);

  flags = 0;
  EXPECT_FALSE(reassembly.Add(11, 3, kData[3], flags, table));  // not a hardware group
  EXPECT_FALSE(reassembly.Add(11, 1, kData[5], flags, table));
  ASSERT_TRUE(reassembly.Add(11, 2, kData[6], flags, table));
  EXPECT_EQ(table[0], kData[4]);
  EXPECT_EQ(reassembly.AbandonedPackets(), 0u);
}

TEST(CaptureReassemblyTest, WhenEverySlotIsTakenTheOldestPacketIsGivenUp) {
  CaptureReassembly reassembly;
  ASSERT_EQ(reassembly.Configure(2, 0), STATUS_SUCCESS);
  CaptureGroupTable table;
  uint32_t flags = 0;
  // Packets 0xFFFFFFFE to 1 wait for their second group; the counter wraps on the way.
  for (uint32_t packet : {0xFFFFFFFEu, 0xFFFFFFFFu, 0u, 1u}) {
    EXPECT_FALSE(reassembly.Add(packet, 0, kData[0], flags, table));
  }
  EXPECT_FALSE(reassembly.Add(2, 0, kData[2], flags, table));  // takes 0xFFFFFFFE's slot
  EXPECT_EQ(reassembly.AbandonedPackets(), 1u);
  EXPECT_FALSE(reassembly.Add(0xFFFFFFFE, 1, kData[1], flags, table));  // starts over, alone
  EXPECT_EQ(reassembly.AbandonedPackets(), 2u);  // 0xFFFFFFFF made room for it
  EXPECT_TRUE(reassembly.Add(2, 1, kData[3], flags, table));
  EXPECT_EQ(table[0], kData[2]);
  EXPECT_EQ(table[1], kData[3]);
}

TEST(CaptureReassemblyTest, ASingleGroupNeverWaits) {
  CaptureReassembly reassembly;
  ASSERT_EQ(reassembly.Configure(1, 2), STATUS_SUCCESS);
  CaptureGroupTable table;
  table.fill(kData[7]);
  uint32_t flags = 0x100;
  ASSERT_TRUE(reassembly.Add(5, 0, kData[0], flags, table));
  EXPECT_EQ(table[0], kData[0]);
  EXPECT_EQ(table[1], nullptr);
  EXPECT_EQ(table[2], nullptr);
  EXPECT_EQ(flags, 0x100u);
  EXPECT_FALSE(reassembly.Add(5, 1, kData[1], flags, table));

  EXPECT_EQ(reassembly.Configure(32, 1), STATUS_INVALID_PARAMETER);
  EXPECT_FALSE(reassembly.Add(5, 0, kData[0], flags, table));
  // Without capture groups (a device that only renders) every call is a whole packet
  // without capture data: the render master's completions move the position.
  EXPECT_EQ(reassembly.Configure(0, 0), STATUS_SUCCESS);
  table.fill(kData[7]);
  EXPECT_TRUE(reassembly.Add(6, 0, nullptr, flags, table));
  EXPECT_EQ(table[0], nullptr);
}

}  // namespace
}  // namespace cadrel
