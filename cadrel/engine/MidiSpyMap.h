// MidiSpyMap.h: which capture ports receive a copy of what a render cable sends (spy
// routes). Up to 32 render cables, each with a 32-bit mask of capture ports.
//
// Owned by the streaming engine, which sizes it with each MIDI configuration and reads it
// from its output tick without a lock (the tick is stopped while the map is resized).
#pragma once

#include <array>
#include <cstdint>

#include "cadrel/engine/MidiTypes.h"
#include "platform/kernel/Status.h"

namespace cadrel {

class MidiSpyMap {
 public:
  static constexpr uint32_t kMaxPorts = 32;

  // Sizes the map to render x capture ports and clears every route. A size of 0 clears the
  // map; sizes above 32 are refused with STATUS_INVALID_PARAMETER (the map is unchanged).
  NTSTATUS SetSize(uint32_t renderPorts, uint32_t capturePorts);
  // Sets or clears one route; ignored when either index is out of range.
  void SetRoute(uint32_t renderPort, uint32_t capturePort, bool on);
  // Capture ports that receive what `renderPort` sends (0 when out of range).
  uint32_t Mask(uint32_t renderPort) const {
    return renderPort < m_renderPorts ? m_masks[renderPort] : 0;
  }
  uint32_t RenderPorts() const { return m_renderPorts; }
  uint32_t CapturePorts() const { return m_capturePorts; }

 private:
  uint32_t m_renderPorts = 0;
  uint32_t m_capturePorts = 0;
  std::array<uint32_t, kMaxPorts> m_masks{};
};

inline NTSTATUS MidiSpyMap::SetSize(uint32_t renderPorts, uint32_t capturePorts) {
  if (renderPorts > kMaxPorts || capturePorts > kMaxPorts) return STATUS_INVALID_PARAMETER;
  if (renderPorts == 0 || capturePorts == 0) renderPorts = capturePorts = 0;
  m_renderPorts = renderPorts;
  m_capturePorts = capturePorts;
  m_masks.fill(0);
  return STATUS_SUCCESS;
}

inline void MidiSpyMap::SetRoute(uint32_t renderPort, uint32_t capturePort, bool on) {
  if (renderPort >= m_renderPorts || capturePort >= m_capturePorts) return;
  const uint32_t bit = 1u << capturePort;
  m_masks[renderPort] = on ? (m_masks[renderPort] | bit) : (m_masks[renderPort] & ~bit);
}

}  // namespace cadrel
