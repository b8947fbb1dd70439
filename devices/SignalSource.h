// SignalSource.h: what a simulated device's capture endpoint sends, and the sample layout
// it sends it in.
// Samples travel as 32-bit left-justified values: a 24-bit sample s is s << 8, so every
// source works at any resolution; packing keeps the top subslot bytes (little-endian, as
// USB Audio Class PCM is) and clears the bits below the resolution.
// Sources: a ramp (each channel counts up by one least significant bit per frame, channels
// offset from each other, so a gap or a repeat anywhere shows), a sine, silence, and the
// render stream looped back (for latency and bit-exactness checks).
// Test equipment: each source is used by one device on one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "devices/Ramp24Blocks.h"

namespace devices {

struct AudioFormat {
  uint32_t channels = 2;
  uint32_t subslotBytes = 3;  // 1 to 4
  uint32_t bitResolution = 24;

  uint32_t FrameBytes() const { return channels * subslotBytes; }
};

// Packs a left-justified sample into format's subslot (little-endian) and back.
void PackSample(int32_t value, const AudioFormat& format, uint8_t* out);
int32_t UnpackSample(const uint8_t* in, const AudioFormat& format);

class SignalSource {
 public:
  virtual ~SignalSource() = default;
  // Writes frames [firstFrame, firstFrame + frames) of the stream, interleaved, packed in
  // format, into out (at least frames x FrameBytes() bytes).
  virtual void Fill(uint64_t firstFrame, uint32_t frames, const AudioFormat& format,
                    std::span<uint8_t> out) = 0;
  // Several stretches of the stream in one call (a device's millisecond of packets), each
  // filled as Fill fills it, in order.
  struct Stretch {
    uint64_t firstFrame;
    uint32_t frames;
    std::span<uint8_t> out;
  };
  virtual void FillStretches(const Stretch* stretches, uint32_t count, const AudioFormat& format);
};

class SilenceSource final : public SignalSource {
 public:
  void Fill(uint64_t firstFrame, uint32_t frames, const AudioFormat& format,
            std::span<uint8_t> out) override;
};

// Channel c of frame n is (n + c x channelOffset) modulo 2^resolution, as a signed sample
// of that resolution, left-justified. 24 bits in 3 bytes on 1, 2 or 4 channels are written
// 16 bytes at a time.
class RampSource final : public SignalSource {
 public:
  explicit RampSource(uint32_t channelOffset = 0x100000)
      : m_channelOffset(channelOffset), m_blocks(1, channelOffset) {}
  void Fill(uint64_t firstFrame, uint32_t frames, const AudioFormat& format,
            std::span<uint8_t> out) override;
  void FillStretches(const Stretch* stretches, uint32_t count, const AudioFormat& format) override;
  // Fill for a device's packets, several a millisecond, without a call per packet: once
  // Prepare(format) has been asked, FillPrepared(.., format, ..) fills as Fill does, 16 bytes
  // at a time when Prepare said so (24 bits in 3 bytes on 1, 2 or 4 channels).
  bool Prepare(const AudioFormat& format);
  void FillPrepared(uint64_t firstFrame, uint32_t frames, const AudioFormat& format, uint8_t* out) {
    const uint32_t done = m_blocks.Write(uint32_t(firstFrame) & Ramp24Blocks::kMask, out, frames);
    if (done != frames) {
      FillOther(firstFrame + done, frames - done, format, out + size_t(done) * format.FrameBytes());
    }
  }
  // The 16-byte writer FillPrepared uses, for a caller that places the frames itself (valid
  // while Prepare(format) holds).
  Ramp24Blocks& Blocks() { return m_blocks; }
  // The left-justified sample the ramp has at (frame, channel).
  static int32_t Sample(uint64_t frame, uint32_t channel, uint32_t bitResolution,
                        uint32_t channelOffset = 0x100000);

 private:
  // Sample by sample: what the 16-byte writer does not take.
  void FillOther(uint64_t firstFrame, uint32_t frames, const AudioFormat& format, uint8_t* at);

  uint32_t m_channelOffset;
  Ramp24Blocks m_blocks;
};

// amplitude (0 to 1 of full scale) x sin(2 pi x frequency x n / rate + c x pi / 8).
class SineSource final : public SignalSource {
 public:
  SineSource(double frequencyHz, double amplitude, uint32_t rateHz)
      : m_frequencyHz(frequencyHz), m_amplitude(amplitude), m_rateHz(rateHz) {}
  void Fill(uint64_t firstFrame, uint32_t frames, const AudioFormat& format,
            std::span<uint8_t> out) override;

 private:
  double m_frequencyHz;
  double m_amplitude;
  uint32_t m_rateHz;
};

// The render stream, fed by the device as packets arrive, replayed on capture. Capture
// channel c takes render channel map[c] (c itself without a map; silence past the render
// channels). When capture asks for more frames than render has delivered, the missing
// frames are silence and counted as underrun. The loopback keeps time as a device does:
// capture frames that the host did not fetch (a stream stopped and started again, or the
// host's capture requests ran out while its render requests went on) pass all the same, one
// render frame each: first the frames that waited at the last fetch, then each frame that
// arrived since, from the capture frame it arrived at on (never before: the device cannot
// play what it has not received). Frames whose arrival is not known play from the next frame
// captured. So the path's delay does not grow.
class LoopbackSource final : public SignalSource {
 public:
  static constexpr uint64_t kUnknownArrival = UINT64_MAX;

  explicit LoopbackSource(std::vector<uint32_t> channelMap = {})
      : m_channelMap(std::move(channelMap)) {}
  // Appends whole frames of render data (a trailing partial frame is ignored) that arrived
  // when the capture stream stood at `arrivalFrame` (the first capture frame of the
  // millisecond they arrived in).
  void Push(std::span<const uint8_t> bytes, const AudioFormat& renderFormat,
            uint64_t arrivalFrame = kUnknownArrival);
  // Appends the silent frames of `bytes` bytes of render data that never arrived: the render
  // side's time passed all the same.
  void PushSilence(uint32_t bytes, const AudioFormat& renderFormat,
                   uint64_t arrivalFrame = kUnknownArrival);
  void Fill(uint64_t firstFrame, uint32_t frames, const AudioFormat& format,
            std::span<uint8_t> out) override;

  uint64_t UnderrunFrames() const { return m_underrunFrames; }
  size_t QueuedFrames() const;

 private:
  std::vector<uint32_t> m_channelMap;
  uint32_t m_renderChannels = 0;
  std::deque<int32_t> m_samples;  // interleaved, m_renderChannels per frame
  uint64_t m_underrunFrames = 0;
  // Render frames pushed since the last fetch, in the order they arrived.
  struct Arrival {
    uint64_t frame;   // the capture frame they arrived at (kUnknownArrival: not known)
    uint64_t frames;
  };
  void NoteArrival(uint64_t arrivalFrame, uint64_t frames);

  uint64_t m_captureNext = UINT64_MAX;  // the capture stream's next frame, once known
  uint64_t m_arrivedFrames = 0;         // render frames pushed since the last fetch
  std::deque<Arrival> m_arrivals;
};

}  // namespace devices
