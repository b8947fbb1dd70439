// MidiConfigurationView.h: the part of the MIDI streamer configuration that the MIDI hub,
// the MIDI manager and their clients work from, copied flat so that each holder keeps a
// consistent copy of it.
//
// Port counts are clamped to kMaxMidiPorts. GroupIDs and rate limits are copied; the
// friendly names point into the configuration record, which the view keeps alive by its
// reference. Copying a view takes a reference (interlocked), dropping one may free the
// record: both are fine up to DISPATCH_LEVEL.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "cadrel/engine/MidiStreamerConfiguration.h"
#include "cadrel/engine/MidiTypes.h"
#include "cadrel/engine/PoolRef.h"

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
  // The record the names belong to (null for a view made by hand, whose names are nullptr
  // or outlive it).
  PoolRef<const MidiStreamerConfiguration> record;

  // The view of a configuration record; the default view (no configuration) for null.
  static MidiConfigurationView FromRecord(PoolRef<const MidiStreamerConfiguration> record) {
    MidiConfigurationView view;
    if (!record) return view;
    view.configurationId = record->ConfigurationID();
    view.numCapturePorts = std::min(record->NumCapturePorts(), kMaxMidiPorts);
    view.numRenderPorts = std::min(record->NumRenderPorts(), kMaxMidiPorts);
    view.hasSpyPorts = record->HasSpyPorts();
    for (uint32_t i = 0; i < view.numCapturePorts; ++i) {
      view.captureNames[i] = record->CaptureFriendlyName(i);
      view.captureGroupIds[i] = i < record->CaptureGroupIDs().size() ? record->CaptureGroupIDs()[i] : 0;
    }
    for (uint32_t i = 0; i < view.numRenderPorts; ++i) {
      view.renderNames[i] = record->RenderFriendlyName(i);
      view.renderGroupIds[i] = i < record->RenderGroupIDs().size() ? record->RenderGroupIDs()[i] : 0;
      view.maxBytesPerSec[i] = i < record->MaxBytesPerSec().size() ? record->MaxBytesPerSec()[i] : 0;
    }
    view.record = std::move(record);
    return view;
  }

  // A port of that direction and index is reserved for the direct MIDI client.
  bool IsDirectCapturePort(uint32_t index) const {
    return index < std::min(numCapturePorts, kMaxMidiPorts) && captureGroupIds[index] < 0;
  }
  bool IsDirectRenderPort(uint32_t index) const {
    return index < std::min(numRenderPorts, kMaxMidiPorts) && renderGroupIds[index] < 0;
  }
};

}  // namespace cadrel
