// SignalSource.cpp: sample packing and the capture signal sources.
#include "devices/SignalSource.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace devices {

// Converts between 32-bit left-justified samples and packed subslots, and produces the frames of
// the capture sources. Silence, ramp and sine work each frame out from its number, so a stretch
// can be filled in any order and still join its neighbours. The ramp goes through a block writer
// when Prepare accepts the format and through FillOther otherwise. The loopback is a queue
// instead: Push and PushSilence append render frames and note when they arrived, and Fill consumes
// them, so its calls must follow the capture stream forward.
void PackSample(int32_t value, const AudioFormat& format, uint8_t* out) {
  const uint32_t resolution =
      format.bitResolution == 0 || format.bitResolution > 32 ? 32 : format.bitResolution;
  uint32_t bits = uint32_t(value);
  // Keeps the top `resolution` bits: at 24 bits the mask is 0xFFFFFF00. The resolution is at least
  // 1 here, so the shift stays below 32.
  if (resolution < 32) bits &= ~((1u << (32 - resolution)) - 1);
  // Subslots wider than 4 bytes carry the sample in their top 4 bytes, zeros below.
  const uint32_t pad = format.subslotBytes > 4 ? format.subslotBytes - 4 : 0;
  for (uint32_t i = 0; i < pad; ++i) out[i] = 0;
  for (uint32_t i = pad; i < format.subslotBytes; ++i) {
    // Least significant kept byte first. With 3 bytes the shifts are 8, 16 and 24, so 0x12345600
    // is stored as 56 34 12.
    out[i] = uint8_t(bits >> (8 * (4 - (format.subslotBytes - pad) + (i - pad))));
  }
}

int32_t UnpackSample(const uint8_t* in, const AudioFormat& format) {
  uint32_t bits = 0;
  const uint32_t pad = format.subslotBytes > 4 ? format.subslotBytes - 4 : 0;
  for (uint32_t i = pad; i < format.subslotBytes; ++i) {
    // The same shifts as in PackSample, so a packed sample comes back left-justified with zeros
    // below its subslot. Bits between the resolution and the subslot's end are not masked off.
    bits |= uint32_t(in[i]) << (8 * (4 - (format.subslotBytes - pad) + (i - pad)));
  }
  return int32_t(bits);
}

void SignalSource::FillStretches(const Stretch* stretches, uint32_t count,
                                 const AudioFormat& format) {
  for (uint32_t k = 0; k < count; ++k) {
    // One virtual call per stretch, in the given order, which matters to a source that consumes a
    // queue.
    Fill(stretches[k].firstFrame, stretches[k].frames, format, stretches[k].out);
  }
}

void SilenceSource::Fill(uint64_t, uint32_t frames, const AudioFormat& format,
                         std::span<uint8_t> out) {
  std::fill_n(out.begin(), size_t(frames) * format.FrameBytes(), uint8_t(0));
}

int32_t RampSource::Sample(uint64_t frame, uint32_t channel, uint32_t bitResolution,
                           uint32_t channelOffset) {
  const uint32_t resolution = bitResolution == 0 || bitResolution > 32 ? 32 : bitResolution;
  const uint64_t value = frame + uint64_t(channel) * channelOffset;
  // The shift pushes out the bits above the resolution, which is the wrap modulo 2^resolution. At
  // 24 bits, frame 5 of channel 1 with offset 0x100000 is 0x100005, giving 0x10000500; frame
  // 0x800000 of channel 0 becomes the most negative sample.
  return int32_t(uint32_t(value) << (32 - resolution));
}

namespace {

// The ramp in subslots of kBytes bytes: the value shifted to the top of 32 bits (nothing left
// below the resolution), the subslot keeping its top bytes.
template <uint32_t kBytes>
void FillRamp(uint64_t firstFrame, uint32_t frames, uint32_t channels, uint32_t channelOffset,
              uint32_t shift, uint8_t* at) {
  // How far the left-justified value moves down so that the subslot's bytes are the lowest ones: 8
  // bits for 3 bytes, none for 4.
  constexpr uint32_t kDrop = 8 * (4 - kBytes);
  // The memcpy stores below write the value in host byte order, which has to be the subslot's
  // order.
  static_assert(std::endian::native == std::endian::little);
  if (frames == 0 || channels == 0) return;
  // Little-endian 4-byte stores: a narrower subslot's bytes past its own belong to the
  // samples after it, written over by them; only the samples within 4 bytes of the end are
  // stored byte by byte.
  const uint8_t* const end = at + size_t(frames) * channels * kBytes;
  uint32_t frameValue = uint32_t(firstFrame);  // the ramp's value on channel 0, mod 2^32
  uint32_t f = 0;
  // Before the last frame every sample has at least a subslot and a whole frame after its
  // start; when those span 4 bytes, no sample there needs the end checked.
  if (kBytes == 4 || kBytes * (channels + 1) >= 4) {
    // The tightest case let in is a frame's last sample: 3-byte mono has 3 + 3 = 6 bytes from its
    // start. One-byte mono has only 2, so it leaves all its frames to the checked loop.
    for (; f + 1 < frames; ++f, ++frameValue) {
      for (uint32_t c = 0; c < channels; ++c, at += kBytes) {
        const uint32_t bits = ((frameValue + c * channelOffset) << shift) >> kDrop;
        std::memcpy(at, &bits, sizeof bits);
      }
    }
  }
  // Goes on from where the loop above stopped: the last frame, or all frames if that loop was
  // skipped.
  for (; f < frames; ++f, ++frameValue) {
    for (uint32_t c = 0; c < channels; ++c, at += kBytes) {
      const uint32_t bits = ((frameValue + c * channelOffset) << shift) >> kDrop;
      if (kBytes == 4 || end - at >= 4) {
        std::memcpy(at, &bits, sizeof bits);
      } else {
        // A 4-byte store here would run past the buffer. In 24-bit stereo this is the last sample,
        // with 3 bytes left.
        for (uint32_t i = 0; i < kBytes; ++i) at[i] = uint8_t(bits >> (8 * i));
      }
    }
  }
}

}  // namespace

void RampSource::Fill(uint64_t firstFrame, uint32_t frames, const AudioFormat& format,
                      std::span<uint8_t> out) {
  const Stretch stretch{firstFrame, frames, out};
  // A single stretch takes the same path as many, so both calls give the same bytes.
  FillStretches(&stretch, 1, format);
}

bool RampSource::Prepare(const AudioFormat& format) {
  if (format.subslotBytes != 3 || format.bitResolution != 24 ||
      !Ramp24Blocks::Handles(format.channels)) {
    return false;
  }
  // The channel offset is fixed for the source's life, so only another channel count needs a new
  // writer. A refused format leaves the old writer in place.
  if (m_blocks.Channels() != format.channels) {
    m_blocks = Ramp24Blocks(format.channels, m_channelOffset);
  }
  return true;
}

void RampSource::FillStretches(const Stretch* stretches, uint32_t count,
                               const AudioFormat& format) {
  // One format covers the whole call, so the path is chosen once.
  const bool blocks = Prepare(format);
  for (uint32_t k = 0; k < count; ++k) {
    const Stretch& s = stretches[k];
    if (blocks) {
      FillPrepared(s.firstFrame, s.frames, format, s.out.data());
    } else {
      FillOther(s.firstFrame, s.frames, format, s.out.data());
    }
  }
}

void RampSource::FillOther(uint64_t firstFrame, uint32_t frames, const AudioFormat& format,
                           uint8_t* at) {
  // The width becomes a template argument, so FillRamp's inner loops have constant byte counts.
  // Other widths fall through to PackSample, which also handles the zero bytes of wide subslots.
  if (format.subslotBytes >= 1 && format.subslotBytes <= 4) {
    const uint32_t resolution =
        format.bitResolution == 0 || format.bitResolution > 32 ? 32 : format.bitResolution;
    const uint32_t shift = 32 - resolution;
    switch (format.subslotBytes) {
      case 1:
        return FillRamp<1>(firstFrame, frames, format.channels, m_channelOffset, shift, at);
      case 2:
        return FillRamp<2>(firstFrame, frames, format.channels, m_channelOffset, shift, at);
      case 3:
        return FillRamp<3>(firstFrame, frames, format.channels, m_channelOffset, shift, at);
      default:
        return FillRamp<4>(firstFrame, frames, format.channels, m_channelOffset, shift, at);
    }
  }
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < format.channels; ++c) {
      PackSample(Sample(firstFrame + f, c, format.bitResolution, m_channelOffset), format, at);
      at += format.subslotBytes;
    }
  }
}

void SineSource::Fill(uint64_t firstFrame, uint32_t frames, const AudioFormat& format,
                      std::span<uint8_t> out) {
  uint8_t* at = out.data();
  // The largest int32_t, so an amplitude of 1 peaks without overflowing the conversion below.
  const double fullScale = 2147483647.0 * m_amplitude;
  for (uint32_t f = 0; f < frames; ++f) {
    // Taken from the absolute frame number, so the wave runs on across calls. At 1000 Hz and 48000
    // frames a second, frame 12 is at pi / 2, the peak of channel 0.
    const double phase =
        2.0 * std::numbers::pi * m_frequencyHz * double(firstFrame + f) / double(m_rateHz);
    for (uint32_t c = 0; c < format.channels; ++c) {
      const double value = fullScale * std::sin(phase + c * std::numbers::pi / 8);
      PackSample(int32_t(std::lround(value)), format, at);
      at += format.subslotBytes;
    }
  }
}

void LoopbackSource::NoteArrival(uint64_t arrivalFrame, uint64_t frames) {
  m_arrivedFrames += frames;
  // Packets of one millisecond share an arrival frame and become one entry: 8 packets of 6 frames
  // make one of 48.
  if (!m_arrivals.empty() && m_arrivals.back().frame == arrivalFrame) {
    m_arrivals.back().frames += frames;
  } else {
    m_arrivals.push_back({arrivalFrame, frames});
  }
}

void LoopbackSource::Push(std::span<const uint8_t> bytes, const AudioFormat& renderFormat,
                          uint64_t arrivalFrame) {
  const uint32_t frameBytes = renderFormat.FrameBytes();
  if (frameBytes == 0) return;
  // Only the channel count matters to the queue's layout. Samples are stored left-justified, so
  // another subslot size or resolution can follow in the same queue.
  if (renderFormat.channels != m_renderChannels) {
    m_samples.clear();  // a new render layout starts a new stream
    m_arrivals.clear();
    m_arrivedFrames = 0;
    m_renderChannels = renderFormat.channels;
  }
  const size_t frames = bytes.size() / frameBytes;
  NoteArrival(arrivalFrame, frames);
  for (size_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < renderFormat.channels; ++c) {
      m_samples.push_back(UnpackSample(
          bytes.data() + f * frameBytes + c * renderFormat.subslotBytes, renderFormat));
    }
  }
}

void LoopbackSource::PushSilence(uint32_t bytes, const AudioFormat& renderFormat,
                                 uint64_t arrivalFrame) {
  const uint32_t frameBytes = renderFormat.FrameBytes();
  if (frameBytes == 0) return;
  if (renderFormat.channels != m_renderChannels) {
    m_samples.clear();
    m_arrivals.clear();
    m_arrivedFrames = 0;
    m_renderChannels = renderFormat.channels;
  }
  m_samples.insert(m_samples.end(), size_t(bytes / frameBytes) * renderFormat.channels, 0);
  NoteArrival(arrivalFrame, bytes / frameBytes);
}

size_t LoopbackSource::QueuedFrames() const {
  // Before the first push there is no channel count to divide by.
  return m_renderChannels == 0 ? 0 : m_samples.size() / m_renderChannels;
}

void LoopbackSource::Fill(uint64_t firstFrame, uint32_t frames, const AudioFormat& format,
                          std::span<uint8_t> out) {
  // Skipped on the first fetch, when no next frame is known, and when capture goes on without a
  // gap.
  if (m_captureNext != UINT64_MAX && firstFrame > m_captureNext && m_renderChannels != 0) {
    // The capture frames nobody fetched each played a frame of the queue: first what waited
    // at the last fetch, then what arrived since, each from the frame it arrived at on.
    const uint64_t queued = QueuedFrames();
    // Frames queued before the last fetch ended; the rest of the queue is described by m_arrivals.
    const uint64_t waiting = queued - std::min<uint64_t>(m_arrivedFrames, queued);
    uint64_t at = m_captureNext;
    // Example: next frame 100, fetch at 150, 20 waiting, 48 arrived at 130. The 20 play to frame
    // 120, nothing plays until 130, then 20 of the 48 play to 150. So 40 frames are dropped and 28
    // stay.
    uint64_t passed = std::min<uint64_t>(firstFrame - at, waiting);
    at += passed;
    // If the gap ended while waiting frames were left, no later arrival had its turn.
    if (passed == waiting) {
      for (const Arrival& arrival : m_arrivals) {
        if (arrival.frame == kUnknownArrival) break;  // plays from the next frame captured
        const uint64_t from = std::max(at, arrival.frame);
        if (from >= firstFrame) break;
        const uint64_t played = std::min(arrival.frames, firstFrame - from);
        passed += played;
        at = from + played;
        if (played < arrival.frames) break;
      }
    }
    // The erase below must not reach past the queue's end.
    passed = std::min(passed, queued);
    m_samples.erase(m_samples.begin(), m_samples.begin() + ptrdiff_t(passed * m_renderChannels));
  }
  // Fetching starts a new account: whatever is still queued after this call counts as waiting next
  // time.
  m_captureNext = firstFrame + frames;
  m_arrivedFrames = 0;
  m_arrivals.clear();
  uint8_t* at = out.data();
  for (uint32_t f = 0; f < frames; ++f) {
    // Decided once per frame, so a missing frame is silent on every channel and counted once.
    const bool have = QueuedFrames() > 0;
    if (!have) ++m_underrunFrames;
    for (uint32_t c = 0; c < format.channels; ++c) {
      const uint32_t source = c < m_channelMap.size() ? m_channelMap[c] : c;
      const int32_t value = have && source < m_renderChannels ? m_samples[source] : 0;
      PackSample(value, format, at);
      at += format.subslotBytes;
    }
    // One whole render frame goes for each capture frame, however many of its channels were used.
    if (have) m_samples.erase(m_samples.begin(), m_samples.begin() + m_renderChannels);
  }
}

}  // namespace devices
