// CaptureReassembly.cpp: see CaptureReassembly.h.
#include "cadrel/engine/CaptureReassembly.h"

namespace cadrel {

NTSTATUS CaptureReassembly::Configure(uint32_t hardwareGroups, uint32_t loopbackGroups) {
  kernel::SpinLockGuard guard(m_lock);
  m_slots = {};
  if (uint64_t(hardwareGroups) + loopbackGroups > kMaxChannelGroups) {
    m_hardwareGroups = m_loopbackGroups = 0;
    m_configured = false;
    return STATUS_INVALID_PARAMETER;
  }
  m_configured = true;
  m_hardwareGroups = hardwareGroups;
  m_loopbackGroups = loopbackGroups;
  return STATUS_SUCCESS;
}

void CaptureReassembly::Clear() {
  kernel::SpinLockGuard guard(m_lock);
  m_slots = {};
}

CaptureReassembly::Slot& CaptureReassembly::ClaimSlot(uint32_t packetNumber) {
  Slot* empty = nullptr;
  Slot* oldest = &m_slots[0];
  for (Slot& slot : m_slots) {
    if (slot.receivedMask == 0) {
      if (empty == nullptr) empty = &slot;
      continue;
    }
    if (slot.packetNumber == packetNumber) return slot;
    // The largest unsigned distance back from this packet is the oldest.
    if (packetNumber - slot.packetNumber > packetNumber - oldest->packetNumber ||
        oldest->receivedMask == 0) {
      oldest = &slot;
    }
  }
  Slot& claimed = empty != nullptr ? *empty : *oldest;
  if (claimed.receivedMask != 0) m_abandoned.fetch_add(1, std::memory_order_relaxed);
  claimed = Slot{};
  claimed.packetNumber = packetNumber;
  return claimed;
}

bool CaptureReassembly::AddToSlot(uint32_t packetNumber, uint32_t group, const void* data,
                                  uint32_t& flags, CaptureGroupTable& table) {
  if (!m_configured) return false;
  if (m_hardwareGroups == 0) {
    // Nothing is captured: the master is a render pipe, and each of its completions is a
    // whole packet that only moves the position.
    table = {};
    return true;
  }
  if (group >= m_hardwareGroups) return false;  // a single group's own is taken by Add
  kernel::SpinLockGuard guard(m_lock);
  Slot& slot = ClaimSlot(packetNumber);
  slot.groups[group] = data;
  slot.receivedMask |= 1u << group;
  slot.flags |= flags;
  const uint32_t all = m_hardwareGroups == 32 ? ~0u : (1u << m_hardwareGroups) - 1;
  if (slot.receivedMask != all) return false;
  table = slot.groups;
  flags = slot.flags;
  slot = Slot{};
  return true;
}

}  // namespace cadrel
