// MidiConfigurationView.h: the part of the MIDI streamer configuration that the MIDI hub,
// the MIDI manager and their clients work from, copied flat so that holders keep a
// consistent copy of it.
//
// Port counts are clamped to kMaxMidiPorts. GroupIDs and rate limits are copied; the
// friendly names are borrowed (UTF-16, terminated) from the configuration record, which
// keeps them for as long as a configuration with this id is current.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "cadrel/engine/MidiTypes.h"

namespace cadrel {

inline constexpr uint32_t kNoMidiConfiguration = 0xFFFFFFFF;

struct MidiConfigurationView {
  uint32_t configurationId = kNoMidiConfiguration;
  uint32_t numCapturePorts = 0;  // including spy ports
  uint32_t numRenderPorts = 0;
  bool hasSpyPorts = false;
  std::array<const char16_t*, kMaxMidiPorts> captureNames{};
  std::array<int32_t, kMaxMidiPorts> captureGroupIds{};  // negative: direct-client port
  std::array<const char16_t*, kMaxMidiPorts> renderNames{};
  std::array<int32_t, kMaxMidiPorts> renderGroupIds{};
  std::array<uint32_t, kMaxMidiPorts> maxBytesPerSec{};  // 0 = unlimited

  // A port of that direction and index is reserved for the direct MIDI client.
  bool IsDirectCapturePort(uint32_t index) const {
    return index < std::min(numCapturePorts, kMaxMidiPorts) && captureGroupIds[index] < 0;
  }
  bool IsDirectRenderPort(uint32_t index) const {
    return index < std::min(numRenderPorts, kMaxMidiPorts) && renderGroupIds[index] < 0;
  }
};

}  // namespace cadrel
