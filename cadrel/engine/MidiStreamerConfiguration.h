// MidiStreamerConfiguration.h: the MIDI ports the device offers: capture ports (device to
// host, USB IN) and render ports (host to device, USB OUT) with names, group ids and
// output rate limits, and the spy ports that mirror the render ports.
//
// GroupIDs tie ports together: a capture and a render port that carry one external MIDI
// connection share a GroupID. A negative GroupID marks a port that only the direct MIDI
// client sees; spy ports are created negative and the Hide operations negate a port's id.
//
// Like AudioStreamerConfiguration, records are immutable snapshots with counted ownership:
// filled through the setters while unpublished, changed only by publishing a changed
// Clone (same ConfigurationID), read through PoolRef<const MidiStreamerConfiguration>.
// Record tag 'PcNw', arrays and strings 'UDTC'.
#pragma once

#include <cstdint>
#include <span>

#include "cadrel/engine/AudioStreamerConfiguration.h"
#include "cadrel/engine/PoolArray.h"
#include "cadrel/engine/PoolRef.h"
#include "platform/kernel/Status.h"

namespace cadrel {

class MidiStreamerConfiguration final : public PoolRefCounted {
 public:
  // ConfigurationID 0xFFFFFFFF, no ports.
  MidiStreamerConfiguration() = default;
  ~MidiStreamerConfiguration() override = default;

  // A new unpublished record equal to this one; null when the pool refuses.
  PoolRef<MidiStreamerConfiguration> Clone() const;

  // ----- Reading ---------------------------------------------------------------------------
  uint32_t ConfigurationID() const { return m_configurationId; }
  // Capture ports, spy ports included (they follow the real ones).
  uint32_t NumCapturePorts() const { return uint32_t(m_captureNames.Count()); }
  bool HasSpyPorts() const { return m_hasSpyPorts != 0; }
  uint32_t NumRenderPorts() const { return uint32_t(m_renderNames.Count()); }
  // Port names; an empty string when the index is out of range.
  const char16_t* CaptureFriendlyName(uint32_t i) const;
  const char16_t* RenderFriendlyName(uint32_t i) const;
  std::span<const int32_t> CaptureGroupIDs() const { return m_captureGroupIds.Span(); }
  std::span<const int32_t> RenderGroupIDs() const { return m_renderGroupIds.Span(); }
  // Output limit of each render port in bytes per second; 0 means unlimited.
  std::span<const uint32_t> MaxBytesPerSec() const { return m_maxBytesPerSec.Span(); }

  // True when both have the same capture and render port counts and spy-port flag
  // (names and GroupIDs are not compared).
  bool IsEquivalent(const MidiStreamerConfiguration& other) const;

  // ----- Filling (unpublished records only) ------------------------------------------------
  // STATUS_INSUFFICIENT_RESOURCES when the pool refuses (discard the record).
  [[nodiscard]] NTSTATUS SetConfigurationId(uint32_t value);
  // n render ports named by copies of names (null names become empty), GroupIDs 1 .. n,
  // no output limits.
  [[nodiscard]] NTSTATUS SetRenderPorts(uint32_t n, const char16_t* const* names);
  // n capture ports, then m spy ports named by spyNames (when null: like the render ports).
  // Capture port j gets GroupID 100 + j, or the GroupID of render port j when their names
  // are equal; spy port k gets -(200 + n + k). STATUS_INVALID_PARAMETER, with nothing
  // changed, when m is neither 0 nor the render port count.
  [[nodiscard]] NTSTATUS SetCapturePorts(uint32_t n, const char16_t* const* names, uint32_t m,
                                         const char16_t* const* spyNames);
  // Copy the first min(n, port count) values; return that number.
  uint32_t SetRenderGroupIds(uint32_t n, const int32_t* values);
  uint32_t SetCaptureGroupIds(uint32_t n, const int32_t* values);
  uint32_t SetMaxBytesPerSec(uint32_t n, const uint32_t* values);
  // Negate the positive GroupID of each listed port. An index out of range makes the result
  // STATUS_INVALID_PARAMETER; the other indexes are still processed.
  [[nodiscard]] NTSTATUS HideRenderPorts(uint32_t n, const uint32_t* portIndexes);
  [[nodiscard]] NTSTATUS HideCapturePorts(uint32_t n, const uint32_t* portIndexes);

 private:
  uint32_t m_configurationId = 0xFFFFFFFF;
  PoolArray<PoolString> m_captureNames;    // NumCapturePorts entries
  PoolArray<int32_t> m_captureGroupIds;    // NumCapturePorts entries
  uint32_t m_hasSpyPorts = 0;
  PoolArray<PoolString> m_renderNames;     // NumRenderPorts entries
  PoolArray<int32_t> m_renderGroupIds;     // NumRenderPorts entries
  PoolArray<uint32_t> m_maxBytesPerSec;    // NumRenderPorts entries
};

}  // namespace cadrel
