// EngineStand.h: what the mix engine and client hub tests stand on: configurations shaped like
// the product's, a recording stand-in for the streaming engine (the mix engine's owner), a
// recording engine listener, a recording stream-client owner, and sample helpers.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <utility>
#include <vector>

#include "cadrel/engine/ClientHub.h"
#include "cadrel/engine/AudioStreamerConfiguration.h"
#include "cadrel/engine/MixEngine.h"
#include "cadrel/engine/StreamClient.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Status.h"

namespace cadrel::enginetest {

// --- Samples ---

inline int32_t Get16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }
inline void Put16(uint8_t* p, int32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline int32_t Get24(const uint8_t* p) {
  const uint32_t raw = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  return int32_t(raw << 8) >> 8;
}
inline void Put24(uint8_t* p, int32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}
inline int32_t Get32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Put32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

// A 24-bit sample as the 32-bit left-justified working value the converters use.
inline int64_t Clamp32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v;
}

inline constexpr uint64_t kHalfGain = 0x80000000ull;

// --- Configurations ---

inline ChannelGroup Group(uint32_t format, uint64_t channels) {
  return ChannelGroup{format, channels, 0, 0};
}

// A configuration snapshot with the given groups; every channel has a (blank) name, and the
// hardware channel counts are all channels unless given.
inline AudioConfigurationRef MakeConfiguration(uint32_t id, std::vector<uint32_t> rates,
                                               std::vector<ChannelGroup> render,
                                               std::vector<ChannelGroup> capture,
                                               int64_t hardwareRender = -1,
                                               int64_t hardwareCapture = -1) {
  PoolRef<AudioStreamerConfiguration> c =
      MakePoolRef<AudioStreamerConfiguration>(kConfigurationRecordTag);
  uint64_t renderChannels = 0, captureChannels = 0;
  for (const ChannelGroup& g : render) renderChannels += g.channelCount;
  for (const ChannelGroup& g : capture) captureChannels += g.channelCount;
  const std::vector<const char16_t*> names(renderChannels + captureChannels, nullptr);
  bool ok = c->SetConfigurationId(id) == STATUS_SUCCESS &&
            c->SetRenderChannelNames(renderChannels, names.data()) == STATUS_SUCCESS &&
            c->SetCaptureChannelNames(captureChannels, names.data()) == STATUS_SUCCESS &&
            c->SetRenderFormats(render.size(), render.data()) == STATUS_SUCCESS &&
            c->SetCaptureFormats(capture.size(), capture.data()) == STATUS_SUCCESS &&
            c->SetRates(uint32_t(rates.size()), rates.data()) == STATUS_SUCCESS;
  if (hardwareCapture >= 0) ok = ok && c->SetCaptureChannelCount(hardwareCapture) == STATUS_SUCCESS;
  if (hardwareRender >= 0) ok = ok && c->SetRenderChannelCount(hardwareRender) == STATUS_SUCCESS;
  EXPECT_TRUE(ok) << "configuration " << id;
  return c;
}

// The product: 4 render and 2 capture channels of 24-bit samples at 44100 Hz.
inline AudioConfigurationRef ProductConfiguration(uint32_t id = 1) {
  return MakeConfiguration(id, {44100}, {Group(SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 4)},
                           {Group(SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 2)});
}

// --- Stand-ins ---

// The streaming engine as the mix engine's owner: answers from its fields and records calls.
class RecordingMixOwner : public IMixEngineOwner {
 public:
  bool audioRunning = false;
  uint32_t callbackDelayMs = 3;
  NTSTATUS sampleRateStatus = STATUS_SUCCESS;
  std::vector<uint32_t> engineRuns;
  std::vector<std::pair<uint32_t, uint32_t>> sampleRates;  // (configuration id, rate index)
  KIRQL sampleRateIrql = 0xFF;  // of the last SetSampleRate
  int configurationsSet = 0;

  bool IsAudioRunning() override { return audioRunning; }
  void SetAudioConfiguration(const AudioConfigurationRef&) override { ++configurationsSet; }
  NTSTATUS SetSampleRate(uint32_t id, uint32_t index) override {
    sampleRates.emplace_back(id, index);
    sampleRateIrql = kernel::CurrentIrql();
    return sampleRateStatus;
  }
  // Runs inside SetEngineRun, after it was recorded (what another thread does meanwhile).
  std::function<void(uint32_t)> onEngineRun;

  void SetEngineRun(uint32_t value) override {
    engineRuns.push_back(value);
    if (onEngineRun) onEngineRun(value);
  }
  uint32_t GetPacketFrameBound(uint32_t rate) override { return rate / 1000 * 2 + 8; }
  uint32_t GetCallbackDelay() override { return callbackDelayMs; }
  uint32_t GetMaxCallbackDelay() override { return 10; }
  // The bus's frame the engine reads, when set.
  std::optional<uint32_t> busFrame;
  bool GetBusFrame(uint32_t* frame) override {
    if (busFrame) *frame = *busFrame;
    return busFrame.has_value();
  }
};

// A listener standing in for the client hub.
class RecordingEngineClient : public IEngineClient {
 public:
  struct Capture {
    uint32_t configurationId;
    std::vector<const void*> data;
    uint32_t frames;
    int64_t position;
    uint32_t flags;
  };
  bool streaming = true;
  int32_t captureResult = 7;
  std::vector<Capture> captures;
  std::vector<std::pair<int32_t, uint32_t>> states;
  std::vector<uint32_t> configurations;
  std::vector<std::pair<uint32_t, uint32_t>> rates;
  // Runs inside OnCapture, after it was recorded (a client rendering from its callback).
  std::function<void()> onCapture;

  void OnConfigurationChanged(const AudioConfigurationRef& c) override {
    configurations.push_back(c->ConfigurationID());
  }
  int32_t OnCapture(uint32_t id, const void* const* data, uint32_t frames, int64_t position,
                    uint32_t flags) override {
    captures.push_back({id, std::vector<const void*>(data, data + kMaxChannelGroups), frames,
                        position, flags});
    if (onCapture) onCapture();
    return captureResult;
  }
  void OnRateChanged(uint32_t id, uint32_t rate) override { rates.emplace_back(id, rate); }
  bool IsStreaming() override { return streaming; }
  void OnEngineState(int32_t state, uint32_t argument) override {
    states.emplace_back(state, argument);
  }
};

// The owner of one stream client: records every callback; optional hooks act on them.
class RecordingClientOwner : public IStreamClientOwner {
 public:
  int bufferCompletes = 0;
  std::vector<uint32_t> configurationChanges;
  std::vector<uint32_t> statuses;
  std::vector<int32_t> engineStates;
  std::function<void(StreamClientState&)> onBufferComplete;

  void BufferComplete(StreamClientState& client) override {
    ++bufferCompletes;
    if (onBufferComplete) onBufferComplete(client);
  }
  void ConfigurationChanged(StreamClientState&, uint32_t id) override {
    configurationChanges.push_back(id);
  }
  void AddStatus(StreamClientState&, uint32_t bits) override { statuses.push_back(bits); }
  void EngineStateChanged(int32_t state) override { engineStates.push_back(state); }

  int StatusCount(uint32_t bits) const {
    int n = 0;
    for (uint32_t s : statuses) n += (s & bits) == bits;
    return n;
  }
};

// The device's side of the render ring: reads ring frames in packet order from frame 0 of a
// freshly reset engine, the way render requests do (zero-copy). Samples of one 24-bit group.
class RingTap {
 public:
  RingTap(MixEngine& engine, uint32_t channels, uint32_t group = 0)
      : m_engine(engine), m_channels(channels), m_group(group) {}

  // The next `frames` frames, channel after channel within each frame. Empty when a packet
  // address is refused.
  std::vector<int32_t> Read(uint32_t frames) {
    std::vector<int32_t> samples;
    while (frames != 0) {
      const uint32_t count = frames < 64 ? frames : 64;
      const uint8_t* address = static_cast<const uint8_t*>(
          m_engine.GetRenderPacket(m_packet, count, m_group, nullptr, false, m_packet - 1, 0));
      ++m_packet;
      if (address == nullptr) return {};
      for (uint32_t i = 0; i < count * m_channels; ++i) samples.push_back(Get24(address + 3 * i));
      frames -= count;
    }
    return samples;
  }

 private:
  MixEngine& m_engine;
  uint32_t m_channels;
  uint32_t m_group;
  uint32_t m_packet = 1000;
};

}  // namespace cadrel::enginetest
