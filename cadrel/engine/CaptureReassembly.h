// CaptureReassembly.h: puts a captured packet back together when the device's capture
// channels arrive on several pipes. Each pipe completes on its own and hands over its
// group's frame 0 for a packet number; once every hardware group of that packet has arrived,
// the mix engine gets one table with an address per capture group. Only addresses are kept:
// the samples stay where the transport captured them.
//
// Four slots hold packets in assembly. A group finds the slot of its packet, else an empty
// slot, else takes over the slot with the oldest packet (whose missing groups never came).
// A group that arrives twice for one packet counts once. With a single hardware group
// nothing waits: every call completes its packet; without any (a device that only renders,
// whose master is its render pipe) every call is a packet without capture data.
//
// The table handed out has room for the hardware groups and the loopback groups after them
// (the mix engine fills those in; they start null). DISPATCH_LEVEL, from capture completions
// on any processor: slots are guarded by a spin lock, and a completed packet's table is
// copied out before the slot is cleared, so no completion can change it under its reader.
// Configure and Free at PASSIVE_LEVEL while no packet arrives.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "cadrel/engine/SampleFormat.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Status.h"

namespace cadrel {

// One packet's group addresses, as the mix engine takes them.
using CaptureGroupTable = std::array<const void*, kMaxChannelGroups>;

class CaptureReassembly {
 public:
  static constexpr uint32_t kSlots = 4;

  CaptureReassembly() = default;
  CaptureReassembly(const CaptureReassembly&) = delete;
  CaptureReassembly& operator=(const CaptureReassembly&) = delete;

  // Hardware and loopback groups of the configuration; their sum is at most
  // kMaxChannelGroups (STATUS_INVALID_PARAMETER otherwise, and nothing is assembled until
  // a configuration is taken).
  NTSTATUS Configure(uint32_t hardwareGroups, uint32_t loopbackGroups);
  // Forgets every packet in assembly.
  void Clear();

  uint32_t HardwareGroups() const { return m_hardwareGroups; }
  uint32_t LoopbackGroups() const { return m_loopbackGroups; }

  // Group `group` of packet `packetNumber` arrived with `flags`. True when that completed the
  // packet: `table` then holds every group's address (loopback entries null; entries beyond
  // the loopback groups are not for reading) and `flags` the OR of every group's flags. A group at or beyond the hardware groups is ignored, but
  // without hardware groups every call completes a packet with an empty table.
  bool Add(uint32_t packetNumber, uint32_t group, const void* data, uint32_t& flags,
           CaptureGroupTable& table) {
    if (m_hardwareGroups == 1 && group == 0 && m_configured) [[likely]] {
      // A single hardware group: nothing waits, and only the entries the table is read for
      // are written (the group and the loopback groups after it).
      table[0] = data;
      for (uint32_t g = 1; g <= m_loopbackGroups; ++g) table[g] = nullptr;
      return true;
    }
    return AddToSlot(packetNumber, group, data, flags, table);
  }

  // Packets given up because their slot was taken before all their groups arrived.
  uint64_t AbandonedPackets() const { return m_abandoned.load(std::memory_order_relaxed); }

 private:
  struct Slot {
    uint32_t packetNumber = 0;
    uint32_t receivedMask = 0;  // bit g: group g arrived
    uint32_t flags = 0;
    std::array<const void*, kMaxChannelGroups> groups{};
  };

  // Add for every configuration but a single hardware group.
  bool AddToSlot(uint32_t packetNumber, uint32_t group, const void* data, uint32_t& flags,
                 CaptureGroupTable& table);
  Slot& ClaimSlot(uint32_t packetNumber) REQUIRES(m_lock);

  kernel::SpinLock m_lock{"engine.reassembly"};
  bool m_configured = false;  // the last Configure succeeded
  uint32_t m_hardwareGroups = 0;
  uint32_t m_loopbackGroups = 0;
  std::array<Slot, kSlots> m_slots GUARDED_BY(m_lock);
  std::atomic<uint64_t> m_abandoned{0};
};

}  // namespace cadrel
