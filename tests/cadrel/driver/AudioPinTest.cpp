// The WDM audio pins as an application streams through them, with the user-mode WDM-pin
// client on the product's controller: a counting signal rendered and looped back by the
// controller comes back bit-exact in every client sample format, positions follow the
// frames, pins stop, pause and start again, formats are checked, RUN takes the nearest
// listed rate, and a surprise removal in the middle of streaming completes every frame.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cadrel/driver/AudioIntersection.h"
#include "cadrel/driver/AudioPinContext.h"
#include "cadrel/driver/WaveFormat.h"
#include "cadrel/driver/DriverGuids.h"
#include "cadrel/engine/ClientHub.h"
#include "cadrel/engine/MixEngine.h"
#include "cadrel/engine/RenderStreamClient.h"
#include "cadrel/engine/USBTransport.h"
#include "devices/ProductController.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/Guids.h"
#include "platform/ks/IoManager.h"
#include "platform/win32/KsUser.h"
#include "platform/win32/WdmPinClient.h"
#include "tests/cadrel/driver/ConnectionFormat.h"
#include "tests/cadrel/driver/ControlFilterFixture.h"
#include "tests/cadrel/driver/DriverFixture.h"

namespace cadrel {
namespace {

using ks::KsState;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFramesPerBuffer = 441;  // 10 ms

// The client sample formats the loopback is shown in. The device carries 24 bits, so the
// 32-bit format counts in its upper 24 bits.
struct SampleFormat {
  const char* name;
  uint32_t containerBits;
  uint32_t validBits;
};
const SampleFormat kFormats[] = {{"16-bit", 16, 16}, {"24-bit", 32, 24}, {"32-bit", 32, 32}};

// Sample c of frame n of the counting signal, as the client's container holds it.
uint32_t Counting(const SampleFormat& format, uint64_t n, uint32_t c) {
  const uint32_t count = uint32_t(n * 2 + c + 1);
  return format.containerBits == 16 ? (count & 0xFFFF) : (count & 0xFFFFFF) << 8;
}

ks::KsDataRangeAudio WantedRange(uint32_t channels, uint32_t maximumBits, uint32_t rate = kRate) {
  ks::KsDataRangeAudio range{};
  range.DataRange.FormatSize = sizeof range;
  range.DataRange.MajorFormat = ks::KSDATAFORMAT_TYPE_AUDIO;
  range.DataRange.SubFormat = ks::KSDATAFORMAT_SUBTYPE_PCM;
  range.DataRange.Specifier = ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  range.MaximumChannels = channels;
  range.MinimumBitsPerSample = 16;
  range.MaximumBitsPerSample = maximumBits;
  range.MinimumSampleFrequency = rate;
  range.MaximumSampleFrequency = rate;
  return range;
}

ks::WaveFormatExtensible* WaveOf(std::vector<uint8_t>& format) {
  return reinterpret_cast<ks::WaveFormatExtensible*>(format.data() + 64);
}

class AudioPinTest : public DriverFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    Controller().LoopRenderToCapture();
  }
  devices::ProductController& Controller() {
    return static_cast<devices::ProductController&>(*m_device);
  }

  // The index among the enabled interfaces of category of the one named reference.
  size_t FilterIndex(win32::IDeviceIoTransport& process, const kernel::Guid& category,
                     std::u16string_view reference) {
    const std::vector<std::u16string> paths = process.EnumerateInterfaces(category);
    for (size_t i = 0; i < paths.size(); ++i) {
      if (paths[i].ends_with(std::u16string(u"\\") + std::u16string(reference))) return i;
    }
    ADD_FAILURE() << "no filter " << std::string(reference.begin(), reference.end());
    return paths.size();
  }

  // The product's first render and capture pairs, as the audio stack finds them.
  NTSTATUS OpenStreamingPin(win32::WdmPinClient& client, bool capture, std::vector<uint8_t>* format) {
    win32::IDeviceIoTransport& process = Process();
    const kernel::Guid& category = capture ? ks::KSCATEGORY_CAPTURE : ks::KSCATEGORY_RENDER;
    NTSTATUS status = client.OpenFilter(category, FilterIndex(process, category, capture ? u"LINE12I" : u"LINE12O"));
    if (!NT_SUCCESS(status)) return status;
    uint32_t pinId = 99;
    status = client.FindStreamingPin(capture ? ks::KsPinDataFlow::Out : ks::KsPinDataFlow::In, &pinId);
    if (!NT_SUCCESS(status)) return status;
    if (format->empty()) {
      status = client.Intersect(pinId, WantedRange(2, 32), format);
      if (!NT_SUCCESS(status)) return status;
    }
    return client.CreatePin(pinId, *format);
  }

  // The intersected format of a sample format.
  std::vector<uint8_t> FormatFor(const SampleFormat& sample) {
    win32::WdmPinClient probe(Process());
    EXPECT_EQ(probe.OpenFilter(ks::KSCATEGORY_RENDER, FilterIndex(Process(), ks::KSCATEGORY_RENDER, u"LINE12O")),
              STATUS_SUCCESS);
    std::vector<uint8_t> format;
    EXPECT_EQ(probe.Intersect(0, WantedRange(2, sample.containerBits), &format), STATUS_SUCCESS);
    EXPECT_EQ(format.size(), 104u);
    EXPECT_EQ(WaveOf(format)->Format.wBitsPerSample, sample.containerBits);
    WaveOf(format)->Samples = uint16_t(sample.validBits);
    return format;
  }
};

// A render stream of the counting signal and a capture stream that collects what comes back.
class Loopback {
 public:
  Loopback(win32::WdmPinClient& render, win32::WdmPinClient& capture, const SampleFormat& format)
      : m_render(render), m_capture(capture), m_format(format),
        m_bytes(format.containerBits / 8), m_frameBytes(2 * m_bytes) {}

  // Buffers allocated and queued; the pins paused (frames are queued from ACQUIRE on).
  void Prepare(uint32_t renderBuffers, uint32_t captureBuffers) {
    ASSERT_EQ(m_render.AllocateFrames(renderBuffers, kFramesPerBuffer * m_frameBytes), STATUS_SUCCESS);
    ASSERT_EQ(m_capture.AllocateFrames(captureBuffers, kFramesPerBuffer * m_frameBytes), STATUS_SUCCESS);
    ASSERT_EQ(m_render.SetState(ks::KsState::Pause), STATUS_SUCCESS);
    ASSERT_EQ(m_capture.SetState(ks::KsState::Pause), STATUS_SUCCESS);
    m_renderBuffers = renderBuffers;
    m_captureBuffers = captureBuffers;
    for (uint32_t i = 0; i < renderBuffers; ++i) QueueRender(i);
    for (uint32_t i = 0; i < captureBuffers; ++i) ASSERT_EQ(m_capture.QueueFrame(i, 0), STATUS_SUCCESS);
  }

  // Waits for `count` render buffers in turn, queueing the next part of the signal in each,
  // and collects every capture buffer that came back meanwhile. Checks that the positions
  // move on with the buffers.
  void Stream(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t slot = m_nextRender % m_renderBuffers;
      uint32_t used = 0;
      ASSERT_EQ(m_render.WaitFrame(slot, 2000, &used), STATUS_SUCCESS);
      ++m_nextRender;
      m_renderedBytes += kFramesPerBuffer * m_frameBytes;
      QueueRender(slot);
      Collect();
      ks::KsAudioPosition render{}, capture{};
      ASSERT_EQ(m_render.GetPosition(&render), STATUS_SUCCESS);
      ASSERT_EQ(m_capture.GetPosition(&capture), STATUS_SUCCESS);
      EXPECT_GE(render.PlayOffset, m_renderedBytes - m_positionBase);
      EXPECT_LE(render.PlayOffset, render.WriteOffset);
      EXPECT_GE(render.PlayOffset, m_lastRender.PlayOffset);
      EXPECT_GE(capture.PlayOffset, m_capturedBytes);
      EXPECT_LE(capture.PlayOffset, capture.WriteOffset);
      EXPECT_LE(capture.WriteOffset - capture.PlayOffset, uint64_t(m_captureBuffers) * kFramesPerBuffer * m_frameBytes);
      m_lastRender = render;
    }
  }

  // Every capture buffer completed so far, appended and queued again.
  void Collect() {
    uint32_t used = 0;
    while (m_capture.WaitFrame(m_nextCapture % m_captureBuffers, 0, &used) == STATUS_SUCCESS) {
      const uint8_t* data = m_capture.FrameData(m_nextCapture % m_captureBuffers);
      m_captured.insert(m_captured.end(), data, data + used);
      m_capturedBytes += used;
      ASSERT_EQ(m_capture.QueueFrame(m_nextCapture % m_captureBuffers, 0), STATUS_SUCCESS);
      ++m_nextCapture;
    }
  }

  // The captured stream holds the signal from its first sample on, sample for sample, for at
  // least `frames` frames.
  void ExpectSignalBack(uint64_t frames) const {
    const uint64_t capturedFrames = m_captured.size() / m_frameBytes;
    uint64_t start = 0;
    while (start < capturedFrames && Sample(start, 0) == 0) ++start;
    ASSERT_LT(start, capturedFrames) << "nothing came back";
    ASSERT_GE(capturedFrames - start, frames);
    for (uint64_t n = 0; n < frames; ++n) {
      for (uint32_t c = 0; c < 2; ++c) {
        ASSERT_EQ(Sample(start + n, c), Counting(m_format, n, c))
            << m_format.name << " frame " << n << " channel " << c;
      }
    }
  }

  // After a restart: every frame of the signal comes back once and in order, from wherever
  // it went on; the engine's restart may put a frame of silence between two of them (the
  // loopback's round trip was seen to move by one frame after a restart), at most twice.
  void ExpectSignalInOrder(uint64_t frames) const {
    const uint64_t capturedFrames = m_captured.size() / m_frameBytes;
    uint64_t n = 0;
    while (n < capturedFrames && Sample(n, 0) == 0) ++n;
    ASSERT_LT(n, capturedFrames) << "nothing came back";
    uint32_t previous = Sample(n, 0) - 2;
    uint64_t seen = 0, silent = 0;
    for (; n < capturedFrames; ++n) {
      const uint32_t value = Sample(n, 0);
      if (value == 0) {
        ++silent;
        continue;
      }
      ASSERT_EQ(value, uint16_t(previous + 2)) << "frame " << n;
      ASSERT_EQ(Sample(n, 1), uint16_t(value + 1)) << "frame " << n;
      previous = value;
      ++seen;
    }
    EXPECT_GE(seen, frames);
    EXPECT_LE(silent, 2u);
  }

  // Both pins run (capture first) and stream 16 buffers; the signal comes back in order.
  void RunInOrder() {
    ASSERT_EQ(m_capture.SetState(ks::KsState::Run), STATUS_SUCCESS);
    ASSERT_EQ(m_render.SetState(ks::KsState::Run), STATUS_SUCCESS);
    Stream(16);
    ExpectSignalInOrder(6 * kFramesPerBuffer);
  }

  // After a pause through ACQUIRE: the positions count from 0 again.
  void Restart() {
    m_positionBase = m_renderedBytes;
    m_lastRender = {};
    m_captured.clear();
    m_capturedBytes = 0;
  }

  uint64_t RenderedFrames() const { return m_nextRender * kFramesPerBuffer; }

 private:
  void QueueRender(uint32_t slot) {
    uint8_t* data = m_render.FrameData(slot);
    for (uint32_t f = 0; f < kFramesPerBuffer; ++f, ++m_nextFrame) {
      for (uint32_t c = 0; c < 2; ++c) {
        const uint32_t value = Counting(m_format, m_nextFrame, c);
        memcpy(data + f * m_frameBytes + c * m_bytes, &value, m_bytes);
      }
    }
    ASSERT_EQ(m_render.QueueFrame(slot, kFramesPerBuffer * m_frameBytes), STATUS_SUCCESS);
  }
  uint32_t Sample(uint64_t frame, uint32_t c) const {
    uint32_t value = 0;
    memcpy(&value, m_captured.data() + frame * m_frameBytes + c * m_bytes, m_bytes);
    return value;
  }

  win32::WdmPinClient& m_render;
  win32::WdmPinClient& m_capture;
  SampleFormat m_format;
  uint32_t m_bytes;
  uint32_t m_frameBytes;
  uint32_t m_renderBuffers = 0;
  uint32_t m_captureBuffers = 0;
  uint64_t m_nextRender = 0;
  uint64_t m_nextCapture = 0;
  uint64_t m_nextFrame = 0;
  uint64_t m_renderedBytes = 0;
  uint64_t m_positionBase = 0;
  uint64_t m_capturedBytes = 0;
  ks::KsAudioPosition m_lastRender{};
  std::vector<uint8_t> m_captured;
};

TEST_F(AudioPinTest, ACountingSignalComesBackBitExactInEveryClientFormat) {
  for (const SampleFormat& sample : kFormats) {
    SCOPED_TRACE(sample.name);
    // Each format on a freshly plugged controller: after the engine has stopped and started
    // twice, the loopback's round trip was seen to shift by one frame early in a run, which
    // a frame-exact comparison would take for a fault of the pins.
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    Controller().LoopRenderToCapture();
    std::vector<uint8_t> format = FormatFor(sample);
    win32::WdmPinClient render(Process()), capture(Process());
    ASSERT_EQ(OpenStreamingPin(capture, true, &format), STATUS_SUCCESS);
    ASSERT_EQ(OpenStreamingPin(render, false, &format), STATUS_SUCCESS);
    Loopback loopback(render, capture, sample);
    loopback.Prepare(4, 8);
    ASSERT_EQ(capture.SetState(KsState::Run), STATUS_SUCCESS);
    ASSERT_EQ(render.SetState(KsState::Run), STATUS_SUCCESS);
    EXPECT_TRUE(Context().IsRateHeld());
    loopback.Stream(24);
    loopback.ExpectSignalBack(loopback.RenderedFrames() - 8 * kFramesPerBuffer);
    ASSERT_EQ(render.SetState(KsState::Stop), STATUS_SUCCESS);
    ASSERT_EQ(capture.SetState(KsState::Stop), STATUS_SUCCESS);
    EXPECT_FALSE(Context().IsRateHeld());
    ks::KsAudioPosition position{1, 1};
    ASSERT_EQ(render.GetPosition(&position), STATUS_SUCCESS);
    EXPECT_EQ(position.PlayOffset, 0u);
    EXPECT_EQ(position.WriteOffset, 0u);
  }
}

TEST_F(AudioPinTest, PausedPinsStartAgainAndTheSignalStillComesBackWhole) {
  const SampleFormat& sample = kFormats[0];
  std::vector<uint8_t> format = FormatFor(sample);
  win32::WdmPinClient render(Process()), capture(Process());
  ASSERT_EQ(OpenStreamingPin(capture, true, &format), STATUS_SUCCESS);
  ASSERT_EQ(OpenStreamingPin(render, false, &format), STATUS_SUCCESS);
  Loopback loopback(render, capture, sample);
  loopback.Prepare(4, 8);
  ASSERT_EQ(capture.SetState(KsState::Run), STATUS_SUCCESS);
  ASSERT_EQ(render.SetState(KsState::Run), STATUS_SUCCESS);
  loopback.Stream(8);

  // Paused: the capture pin gives its buffers back empty and counts from 0 again; the render
  // pin holds its queue.
  ASSERT_EQ(render.SetState(KsState::Pause), STATUS_SUCCESS);
  ASSERT_EQ(capture.SetState(KsState::Pause), STATUS_SUCCESS);
  ks::KsAudioPosition position{};
  ASSERT_EQ(capture.GetPosition(&position), STATUS_SUCCESS);
  EXPECT_EQ(position.PlayOffset, 0u);
  EXPECT_EQ(position.WriteOffset, 0u);
  loopback.Collect();
  // Nothing moves while paused.
  ASSERT_EQ(render.GetPosition(&position), STATUS_SUCCESS);
  const uint64_t pausedAt = position.PlayOffset;
  kernel::Executive::AdvanceMilliseconds(50);
  ASSERT_EQ(render.GetPosition(&position), STATUS_SUCCESS);
  EXPECT_LE(position.PlayOffset, pausedAt + 2 * 512 * 4);  // at most the chunks in the hub

  // Through ACQUIRE the render pin starts its stream over.
  ASSERT_EQ(render.SetState(KsState::Acquire), STATUS_SUCCESS);
  ASSERT_EQ(render.GetPosition(&position), STATUS_SUCCESS);
  EXPECT_EQ(position.PlayOffset, 0u);
  loopback.Restart();
  loopback.RunInOrder();

  // Stopped, every buffer comes back and a new run streams from the start.
  ASSERT_EQ(render.SetState(KsState::Stop), STATUS_SUCCESS);
  ASSERT_EQ(capture.SetState(KsState::Stop), STATUS_SUCCESS);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_NE(render.WaitFrame(i, 0), STATUS_TIMEOUT);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_NE(capture.WaitFrame(i, 0), STATUS_TIMEOUT);
}

// A capture buffer smaller than the hub's minimum (16 frames at 44100 Hz) is served through
// the scratch buffer, and what does not fit carries over into the next buffer: the stream
// stays whole.
TEST_F(AudioPinTest, CaptureBuffersBelowTheHubsMinimumStillCarryTheWholeStream) {
  const SampleFormat& sample = kFormats[0];
  std::vector<uint8_t> format = FormatFor(sample);
  win32::WdmPinClient render(Process()), capture(Process());
  ASSERT_EQ(OpenStreamingPin(capture, true, &format), STATUS_SUCCESS);
  ASSERT_EQ(OpenStreamingPin(render, false, &format), STATUS_SUCCESS);
  constexpr uint32_t kSmall = 7;  // frames per capture buffer: not a divisor of 16
  ASSERT_EQ(render.AllocateFrames(4, kFramesPerBuffer * 4), STATUS_SUCCESS);
  ASSERT_EQ(capture.AllocateFrames(64, kSmall * 4), STATUS_SUCCESS);
  uint64_t next = 0;
  auto fill = [&](uint32_t slot) {
    for (uint32_t f = 0; f < kFramesPerBuffer; ++f, ++next) {
      for (uint32_t c = 0; c < 2; ++c) {
        const uint16_t v = uint16_t(Counting(sample, next, c));
        memcpy(render.FrameData(slot) + f * 4 + c * 2, &v, 2);
      }
    }
    ASSERT_EQ(render.QueueFrame(slot, kFramesPerBuffer * 4), STATUS_SUCCESS);
  };
  ASSERT_EQ(render.SetState(KsState::Pause), STATUS_SUCCESS);
  ASSERT_EQ(capture.SetState(KsState::Pause), STATUS_SUCCESS);
  for (uint32_t i = 0; i < 4; ++i) fill(i);
  for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(capture.QueueFrame(i, 0), STATUS_SUCCESS);
  ASSERT_EQ(capture.SetState(KsState::Run), STATUS_SUCCESS);
  ASSERT_EQ(render.SetState(KsState::Run), STATUS_SUCCESS);
  std::vector<uint16_t> captured;
  uint64_t capturedBuffers = 0;
  for (uint32_t i = 0; i < 20; ++i) {
    ASSERT_EQ(render.WaitFrame(i % 4, 2000), STATUS_SUCCESS);
    fill(i % 4);
    uint32_t used = 0;
    while (capture.WaitFrame(capturedBuffers % 64, 0, &used) == STATUS_SUCCESS) {
      EXPECT_EQ(used, kSmall * 4u);
      const auto* data = reinterpret_cast<const uint16_t*>(capture.FrameData(capturedBuffers % 64));
      captured.insert(captured.end(), data, data + used / 2);
      ASSERT_EQ(capture.QueueFrame(capturedBuffers % 64, 0), STATUS_SUCCESS);
      ++capturedBuffers;
    }
  }
  size_t start = 0;
  while (start < captured.size() && captured[start] == 0) ++start;
  ASSERT_GT(captured.size() - start, 10u * kFramesPerBuffer * 2);
  for (size_t i = start; i < captured.size(); ++i) {
    const uint64_t n = (i - start) / 2;
    ASSERT_EQ(captured[i], uint16_t(Counting(sample, n, uint32_t((i - start) % 2)))) << "sample " << i;
  }
  ASSERT_EQ(render.SetState(KsState::Stop), STATUS_SUCCESS);
  ASSERT_EQ(capture.SetState(KsState::Stop), STATUS_SUCCESS);
}

// A capture buffer with no room at all (a header of extent 0) is given back empty; the
// buffers queued behind it fill as usual.
TEST_F(AudioPinTest, AnEmptyCaptureBufferComesBackAndTheBuffersBehindItStillFill) {
  std::vector<uint8_t> format = FormatFor(kFormats[0]);
  win32::WdmPinClient capture(Process());
  ASSERT_EQ(OpenStreamingPin(capture, true, &format), STATUS_SUCCESS);
  ASSERT_EQ(capture.AllocateFrames(2, kFramesPerBuffer * 4), STATUS_SUCCESS);
  ASSERT_EQ(capture.SetState(KsState::Pause), STATUS_SUCCESS);

  HandMadeFrame empty(Process(), capture.PinHandle(), false, 0);
  ASSERT_EQ(empty.Submitted(), STATUS_PENDING);
  ASSERT_EQ(capture.QueueFrame(0, 0), STATUS_SUCCESS);
  ASSERT_EQ(capture.QueueFrame(1, 0), STATUS_SUCCESS);
  ASSERT_EQ(capture.SetState(KsState::Run), STATUS_SUCCESS);

  EXPECT_EQ(empty.Wait(2000), STATUS_SUCCESS);
  EXPECT_EQ(empty.DataUsed(), 0u);
  uint32_t used = 0;
  EXPECT_EQ(capture.WaitFrame(0, 2000, &used), STATUS_SUCCESS);
  EXPECT_EQ(used, kFramesPerBuffer * 4);
  EXPECT_EQ(capture.WaitFrame(1, 2000, &used), STATUS_SUCCESS);
  EXPECT_EQ(used, kFramesPerBuffer * 4);
  capture.Close();
}

// Formats an application may connect with, and what the pins answer.
struct FormatCase {
  const char* name;
  bool capture;
  std::vector<uint8_t> format;
  NTSTATUS expected;
  const char16_t* filter = nullptr;  // the direction's first pair unless named
};

// KSPROPERTY_PIN_PROPOSEDATAFORMAT SET of a format to pin 0 of a filter. The property's
// data holds at least a KSDATAFORMAT and a WAVEFORMATEX: a shorter format comes padded, its
// FormatSize telling its length as it does at the pin's creation.
NTSTATUS ProposeFormat(win32::IDeviceIoTransport& process, win32::Handle filter,
                       const std::vector<uint8_t>& format) {
  std::vector<uint8_t> data = format;
  if (data.size() < kProposedFormatBytes) data.resize(kProposedFormatBytes);
  const ks::KsPinProperty property{{ks::KSPROPSETID_Pin, ks::KSPROPERTY_PIN_PROPOSEDATAFORMAT,
                                    ks::KSPROPERTY_TYPE_SET},
                                   0, 0};
  return win32::KsProperty(process, filter, &property, sizeof property, data.data(),
                           uint32_t(data.size()));
}

// Every format of the table goes to the pin's creation and, as a proposal, to the pin's
// filter: the two agree on every one, so an application that asks first is never refused
// the pin it was told it could have.
TEST_F(AudioPinTest, ConnectionFormatsAreCheckedBeforeAnyFieldIsUsedAndProposalsAgree) {
  constexpr uint16_t kExt = ks::WAVE_FORMAT_EXTENSIBLE;
  constexpr uint16_t kPcm = ks::WAVE_FORMAT_PCM;
  auto edit = [](std::vector<uint8_t> format, auto change) {
    change(*WaveOf(format));
    return format;
  };
  auto shortened = [](std::vector<uint8_t> format, uint32_t size) {
    format.resize(size);
    reinterpret_cast<ks::KsDataFormat*>(format.data())->FormatSize = size;
    return format;
  };
  auto claimed = [](std::vector<uint8_t> format, uint32_t size) {  // FormatSize alone changed
    reinterpret_cast<ks::KsDataFormat*>(format.data())->FormatSize = size;
    return format;
  };
  auto dsound = [](std::vector<uint8_t> format) {
    std::vector<uint8_t> out(format.size() + 8);
    memcpy(out.data(), format.data(), 64);
    memcpy(out.data() + 72, format.data() + 64, format.size() - 64);
    auto* header = reinterpret_cast<ks::KsDataFormat*>(out.data());
    header->FormatSize = uint32_t(out.size());
    header->Specifier = ks::KSDATAFORMAT_SPECIFIER_DSOUND;
    return out;
  };
  const std::vector<uint8_t> stereo16 = WaveConnectionFormat(kPcm, 2, kRate, 16);
  const std::vector<FormatCase> cases = {
      {"16-bit PCM", false, stereo16, STATUS_SUCCESS},
      {"16-bit PCM capture", true, stereo16, STATUS_SUCCESS},
      {"24 bits in 32, extensible", false, WaveConnectionFormat(kExt, 2, kRate, 32, 24), STATUS_SUCCESS},
      {"DirectSound PCM render", false, dsound(WaveConnectionFormat(kExt, 2, kRate, 32, 24)), STATUS_SUCCESS},
      {"DirectSound PCM capture", true, dsound(WaveConnectionFormat(kExt, 2, kRate, 32, 24)), STATUS_NO_MATCH},
      {"24-bit packed", false, WaveConnectionFormat(kPcm, 2, kRate, 24), STATUS_NO_MATCH},
      {"24-bit packed capture", true, WaveConnectionFormat(kExt, 2, kRate, 24), STATUS_NO_MATCH},
      {"no channels", false, edit(stereo16, [](auto& w) { w.Format.nChannels = 0; }), STATUS_NO_MATCH},
      {"no bits", false, edit(stereo16, [](auto& w) { w.Format.wBitsPerSample = 0; }), STATUS_NO_MATCH},
      {"block align below the samples", false, edit(stereo16, [](auto& w) { w.Format.nBlockAlign = 2; }),
       STATUS_NO_MATCH},
      {"block align above the samples", false,
       edit(stereo16, [](auto& w) { w.Format.nBlockAlign = 8; w.Format.nAvgBytesPerSec = 8 * kRate; }),
       STATUS_NO_MATCH},
      {"average bytes off", false, edit(stereo16, [](auto& w) { w.Format.nAvgBytesPerSec += 1; }),
       STATUS_NO_MATCH},
      {"extensible without its extra bytes", false,
       edit(WaveConnectionFormat(kExt, 2, kRate, 32, 24), [](auto& w) { w.Format.cbSize = 0; }), STATUS_NO_MATCH},
      {"extensible cut short", false, shortened(WaveConnectionFormat(kExt, 2, kRate, 32, 24), 82), STATUS_NO_MATCH},
      {"wave format cut short", false, shortened(stereo16, 70), STATUS_NO_MATCH},
      {"float tag", false, edit(stereo16, [](auto& w) { w.Format.wFormatTag = 3; }), STATUS_NO_MATCH},
      {"one channel", false, WaveConnectionFormat(kPcm, 1, kRate, 16), STATUS_NO_MATCH},
      {"8 bits", false, WaveConnectionFormat(kPcm, 2, kRate, 8), STATUS_NO_MATCH},
      {"a rate the device does not run", false, WaveConnectionFormat(kPcm, 2, 48000, 16), STATUS_NO_MATCH},
      {"block align 0", false, edit(stereo16, [](auto& w) { w.Format.nBlockAlign = 0; w.Format.nAvgBytesPerSec = 0; }),
       STATUS_NO_MATCH},
      {"format size 0", false, claimed(stereo16, 0), STATUS_INVALID_PARAMETER},
      {"PCM over the whole group", false, WaveConnectionFormat(kPcm, 4, kRate, 16), STATUS_SUCCESS, u"MULTICHANNELO"},
      {"extensible over the whole group", false, WaveConnectionFormat(kExt, 4, kRate, 32, 24), STATUS_SUCCESS,
       u"MULTICHANNELO"},
      {"extensible over part of a group", false, WaveConnectionFormat(kExt, 3, kRate, 16), STATUS_NO_MATCH,
       u"MULTICHANNELO"},
      {"PCM with extra bytes", false, edit(stereo16, [](auto& w) { w.Format.cbSize = 22; }), STATUS_SUCCESS},
      {"S/PDIF frames to a line pin", false,
       [&] {
         std::vector<uint8_t> f = edit(stereo16, [](auto& w) { w.Format.wFormatTag = kWaveFormatTagSpdif0092; });
         reinterpret_cast<ks::KsDataFormat*>(f.data())->SubFormat = kSubtypeSpdif0092;
         return f;
       }(),
       STATUS_NO_MATCH},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t>& format = c.format;
    win32::WdmPinClient client(Process());
    const kernel::Guid& category = c.capture ? ks::KSCATEGORY_CAPTURE : ks::KSCATEGORY_RENDER;
    const char16_t* filter = c.filter != nullptr ? c.filter : c.capture ? u"LINE12I" : u"LINE12O";
    ASSERT_EQ(client.OpenFilter(category, FilterIndex(Process(), category, filter)), STATUS_SUCCESS);
    win32::Handle pin = 0;
    const NTSTATUS opened = win32::KsCreatePin(Process(), client.FilterHandle(), 0, format.data(),
                                               uint32_t(format.size()), ks::GENERIC_WRITE, &pin);
    EXPECT_EQ(opened, c.expected);
    if (pin != 0) {
      EXPECT_EQ(Process().Close(pin), STATUS_SUCCESS);
    }
    const NTSTATUS proposed = ProposeFormat(Process(), client.FilterHandle(), format);
    EXPECT_EQ(proposed, NT_SUCCESS(c.expected) ? STATUS_SUCCESS : STATUS_NO_MATCH);
  }
}

TEST_F(AudioPinTest, PositionSetRoundsTheWriteOffsetToWholeFrames) {
  std::vector<uint8_t> format = WaveConnectionFormat(ks::WAVE_FORMAT_PCM, 2, kRate, 16);
  win32::WdmPinClient render(Process());
  ASSERT_EQ(OpenStreamingPin(render, false, &format), STATUS_SUCCESS);
  ASSERT_EQ(win32::KsSetProperty(Process(), render.PinHandle(), ks::KSPROPSETID_Audio, ks::KSPROPERTY_AUDIO_POSITION,
                                 ks::KsAudioPosition{600, 1001}),
            STATUS_SUCCESS);
  ks::KsAudioPosition position{};
  ASSERT_EQ(render.GetPosition(&position), STATUS_SUCCESS);
  EXPECT_EQ(position.PlayOffset, 600u);
  EXPECT_EQ(position.WriteOffset, 1000u);
}

// A model whose rate list offers 48000 Hz while its configuration runs only 44100 Hz.
class ListedRatesProduct : public QuietProductDevice {
 public:
  using QuietProductDevice::QuietProductDevice;
  uint32_t GetSampleRateList(uint32_t* rates, uint32_t capacity) override {
    constexpr uint32_t kListed[] = {44100, 48000};
    for (uint32_t i = 0; i < 2 && i < capacity; ++i) rates[i] = kListed[i];
    return 2;
  }
  bool IsSampleRateSupported(uint32_t rateHz) override {
    return rateHz == 48000 || QuietProductDevice::IsSampleRateSupported(rateHz);
  }
};

TEST_F(AudioPinTest, RunTakesTheNearestRateOfTheConfigurationAndHoldsIt) {
  ASSERT_EQ(Plug({}, FactoryOf<ListedRatesProduct>()), STATUS_SUCCESS);
  std::vector<uint8_t> format = WaveConnectionFormat(ks::WAVE_FORMAT_PCM, 2, 48000, 16);
  win32::WdmPinClient render(Process());
  ASSERT_EQ(OpenStreamingPin(render, false, &format), STATUS_SUCCESS);
  ASSERT_EQ(render.SetState(KsState::Pause), STATUS_SUCCESS);
  EXPECT_FALSE(Context().IsRateHeld());
  ASSERT_EQ(render.SetState(KsState::Run), STATUS_SUCCESS);
  EXPECT_TRUE(Context().IsRateHeld());
  EXPECT_EQ(Context().Model()->GetCurrentRate(), 44100u);
  ASSERT_EQ(render.SetState(KsState::Acquire), STATUS_SUCCESS);
  EXPECT_FALSE(Context().IsRateHeld());
}

// Two render pins at 48000 Hz on a device that also runs 44100 Hz, the rate the direct
// client asked for. The pin that streams leaves RUN while the other is in RUN with no buffer
// yet, so the engine stops: the device stays at the rate the pin in RUN holds. Its release by
// the first pin switched the device to 44100 Hz under the second, which then played its
// stream at the wrong rate.
TEST_F(AudioPinTest, ARenderPinLeavingRunKeepsTheRateAnotherPinInRunHolds) {
  ASSERT_EQ(Plug(devices::fixtures::ProductController(), FactoryOf<ClockRatesProduct>()), STATUS_SUCCESS);
  SetRequestedSampleRate(44100);
  const std::vector<uint8_t> format = WaveConnectionFormat(ks::WAVE_FORMAT_PCM, 2, 48000, 16);
  win32::WdmPinClient streaming(Process()), waiting(Process());
  for (size_t i = 0; i < 2; ++i) {
    win32::WdmPinClient& client = i == 0 ? streaming : waiting;
    ASSERT_EQ(client.OpenFilter(ks::KSCATEGORY_RENDER, i), STATUS_SUCCESS);
    uint32_t pinId = 99;
    ASSERT_EQ(client.FindStreamingPin(ks::KsPinDataFlow::In, &pinId), STATUS_SUCCESS);
    ASSERT_EQ(client.CreatePin(pinId, format), STATUS_SUCCESS);
  }
  ASSERT_EQ(streaming.AllocateFrames(1, 480 * 4), STATUS_SUCCESS);
  ASSERT_EQ(streaming.SetState(KsState::Pause), STATUS_SUCCESS);
  ASSERT_EQ(streaming.QueueFrame(0, 480 * 4), STATUS_SUCCESS);
  ASSERT_EQ(streaming.SetState(KsState::Run), STATUS_SUCCESS);
  ASSERT_EQ(streaming.WaitFrame(0, 2000), STATUS_SUCCESS);
  EXPECT_EQ(Context().Model()->GetCurrentRate(), 48000u);
  ASSERT_EQ(waiting.SetState(KsState::Run), STATUS_SUCCESS);

  ASSERT_EQ(streaming.SetState(KsState::Acquire), STATUS_SUCCESS);
  kernel::Executive::AdvanceMilliseconds(500);  // past the engine's minimum run: it stops
  EXPECT_FALSE(Context().Model()->GetEngine().IsAudioRunning());
  EXPECT_TRUE(Context().IsRateHeld());
  EXPECT_EQ(Context().Model()->GetCurrentRate(), 48000u);
  ASSERT_EQ(waiting.SetState(KsState::Acquire), STATUS_SUCCESS);
  EXPECT_FALSE(Context().IsRateHeld());
}

// The engine flags a restart while the hub holds the last chunk the render pin has, and the
// application then queues its next buffer (a client running late, as on a busy host): that
// buffer's Process takes the client's place away, and must hand the chunk over again, or the
// hub never gives it back and the stream stops for good.
TEST_F(AudioPinTest, ARestartWhileTheHubHoldsTheLastChunkKeepsTheRenderStreamGoing) {
  std::vector<uint8_t> format = FormatFor(kFormats[0]);
  win32::WdmPinClient render(Process());
  ASSERT_EQ(OpenStreamingPin(render, false, &format), STATUS_SUCCESS);
  ASSERT_EQ(render.AllocateFrames(2, kFramesPerBuffer * 4), STATUS_SUCCESS);
  ASSERT_EQ(render.SetState(KsState::Pause), STATUS_SUCCESS);
  ASSERT_EQ(render.QueueFrame(0, kFramesPerBuffer * 4), STATUS_SUCCESS);
  ASSERT_EQ(render.SetState(KsState::Run), STATUS_SUCCESS);  // the hub takes the buffer
  kernel::Executive::AdvanceMilliseconds(2);

  // The first packet of a restarted stream, as the engine delivers it.
  ClientHub* hub = Context().Hub();
  ASSERT_NE(hub, nullptr);
  const std::vector<uint8_t> silence(4096);
  const void* groups[16];
  for (const void*& group : groups) group = silence.data();
  {
    kernel::ScopedDispatchLevel dispatch;
    (void)hub->OnCapture(hub->GetAudioConfiguration()->ConfigurationID(), groups, 1, 0,
                         kCaptureFlagRestart);
  }
  ASSERT_EQ(render.QueueFrame(1, kFramesPerBuffer * 4), STATUS_SUCCESS);
  for (uint32_t i = 0; i < 6; ++i) {
    ASSERT_EQ(render.WaitFrame(i % 2, 2000), STATUS_SUCCESS) << "buffer " << i;
    ASSERT_EQ(render.QueueFrame(i % 2, kFramesPerBuffer * 4), STATUS_SUCCESS);
  }
  ks::KsAudioPosition position{};
  ASSERT_EQ(render.GetPosition(&position), STATUS_SUCCESS);
  EXPECT_GE(position.PlayOffset, 6u * kFramesPerBuffer * 4);
  ASSERT_EQ(render.SetState(KsState::Stop), STATUS_SUCCESS);
}

// The engine restarted (the restart flag came) and the hub's fan-out writes the chunk the
// render pin's client waited with, the last of its buffer; the pin's Process acts on the
// restart between that write and the fan-out's completion of the chunk (the hook runs it
// there, as another processor does now and then in real time). The chunk was written, so the
// completion gives its buffer back to the application, and the hub must not hold it to write
// it again: it did, from memory the application was refilling, and the loopback came back
// with frames altered. The stream goes on afterwards.
TEST_F(AudioPinTest, ARestartActedOnBetweenTheHubsWriteAndItsCompletionLeavesTheBufferToTheApplication) {
  std::vector<uint8_t> format = FormatFor(kFormats[0]);
  win32::WdmPinClient render(Process());
  ASSERT_EQ(OpenStreamingPin(render, false, &format), STATUS_SUCCESS);
  constexpr uint32_t kBytes = kFramesPerBuffer * 4;
  ASSERT_EQ(render.AllocateFrames(2, kBytes), STATUS_SUCCESS);
  ASSERT_EQ(render.SetState(KsState::Pause), STATUS_SUCCESS);
  ASSERT_EQ(render.QueueFrame(0, kBytes), STATUS_SUCCESS);
  ASSERT_EQ(render.SetState(KsState::Run), STATUS_SUCCESS);
  ASSERT_EQ(render.WaitFrame(0, 2000), STATUS_SUCCESS);     // placed and written
  ASSERT_EQ(render.QueueFrame(1, kBytes), STATUS_SUCCESS);  // waits while buffer 0 plays

  ClientHub* hub = Context().Hub();
  ASSERT_NE(hub, nullptr);
  const uint32_t id = hub->GetAudioConfiguration()->ConfigurationID();
  const std::vector<uint8_t> silence(kFramesPerBuffer * 256);
  const void* groups[16];
  for (const void*& group : groups) group = silence.data();
  {
    kernel::ScopedDispatchLevel dispatch;
    (void)hub->OnCapture(id, groups, 1, 0, kCaptureFlagRestart);
  }
  static RenderStreamClient* written;
  written = nullptr;
  g_renderChunkWrittenHook.store([](RenderStreamClient& client) {
    if (written != nullptr) return;
    written = &client;
    // The only render client is the pin's.
    ks::PinAttemptProcessing(static_cast<AudioPinContext&>(client.Owner()).Pin(), false);
  });
  {
    kernel::ScopedDispatchLevel dispatch;
    (void)hub->OnCapture(id, groups, kFramesPerBuffer, 0, 0);  // buffer 1's chunk is due
  }
  g_renderChunkWrittenHook.store(nullptr);
  ASSERT_NE(written, nullptr) << "the fan-out wrote no chunk";
  ASSERT_EQ(render.WaitFrame(1, 0), STATUS_SUCCESS);
  EXPECT_FALSE(written->IsWaiting()) << "the hub holds a buffer the application has back";

  for (uint32_t i = 0; i < 2; ++i) ASSERT_EQ(render.QueueFrame(i, kBytes), STATUS_SUCCESS);
  for (uint32_t i = 0; i < 2; ++i) ASSERT_EQ(render.WaitFrame(i, 2000), STATUS_SUCCESS) << "buffer " << i;
  ASSERT_EQ(render.SetState(KsState::Stop), STATUS_SUCCESS);
}

// The hub moves to another configuration while it holds a chunk of a running render pin: the
// chunk is dropped with the client's place, and what is left of its buffer is fed from where
// the pin stood; the next buffer (a short one) is fed only its own frames and completes after
// the first.
TEST_F(AudioPinTest, AConfigurationChangeWhileTheHubHoldsAChunkFeedsEachBufferOnlyItsOwnFrames) {
  std::vector<uint8_t> format = FormatFor(kFormats[0]);
  win32::WdmPinClient render(Process());
  ASSERT_EQ(OpenStreamingPin(render, false, &format), STATUS_SUCCESS);
  constexpr uint32_t kLong = 1024;  // two chunks of the engine block
  constexpr uint32_t kShort = 100;
  ASSERT_EQ(render.AllocateFrames(2, kLong * 4), STATUS_SUCCESS);
  ASSERT_EQ(render.SetState(KsState::Pause), STATUS_SUCCESS);
  ASSERT_EQ(render.QueueFrame(0, kLong * 4), STATUS_SUCCESS);
  ASSERT_EQ(render.QueueFrame(1, kShort * 4), STATUS_SUCCESS);
  ASSERT_EQ(render.SetState(KsState::Run), STATUS_SUCCESS);  // the hub takes the first chunk
  kernel::Executive::AdvanceMilliseconds(2);

  // Another configuration and back, as a change of the device's settings does it.
  ClientHub* hub = Context().Hub();
  ASSERT_NE(hub, nullptr);
  const AudioConfigurationRef original = hub->GetAudioConfiguration();
  PoolRef<AudioStreamerConfiguration> other = original->Clone();
  ASSERT_TRUE(other);
  ASSERT_EQ(other->SetConfigurationId(original->ConfigurationID() + 1), STATUS_SUCCESS);
  hub->OnConfigurationChanged(AudioConfigurationRef(other));
  hub->OnConfigurationChanged(original);

  ASSERT_EQ(render.WaitFrame(0, 2000), STATUS_SUCCESS);
  ASSERT_EQ(render.WaitFrame(1, 2000), STATUS_SUCCESS);
  ks::KsAudioPosition position{};
  ASSERT_EQ(render.GetPosition(&position), STATUS_SUCCESS);
  EXPECT_EQ(position.WriteOffset, (kLong + kShort) * 4u);
  EXPECT_LE(position.PlayOffset, position.WriteOffset);
  ASSERT_EQ(render.SetState(KsState::Stop), STATUS_SUCCESS);
}

// The pool refuses every clone of a stream buffer for a while, from the moment the pin runs
// with all its buffers queued: once it gives memory again, the pin's retry takes the
// buffers up and each completes whole (no new buffer comes to start processing; the
// fixture's end checks that no block is left).
TEST_F(AudioPinTest, BuffersWhoseCloneThePoolRefusedStillCompleteOnceItGivesAgain) {
  constexpr kernel::PoolTag kCloneTag = kernel::MakePoolTag("KsSp");
  for (const bool capture : {false, true}) {
    SCOPED_TRACE(capture ? "capture" : "render");
    std::vector<uint8_t> format = FormatFor(kFormats[0]);
    win32::WdmPinClient pin(Process());
    ASSERT_EQ(OpenStreamingPin(pin, capture, &format), STATUS_SUCCESS);
    constexpr uint32_t kBytes = kFramesPerBuffer * 4;
    ASSERT_EQ(pin.AllocateFrames(2, kBytes), STATUS_SUCCESS);
    ASSERT_EQ(pin.SetState(KsState::Pause), STATUS_SUCCESS);
    for (uint32_t i = 0; i < 2; ++i) ASSERT_EQ(pin.QueueFrame(i, capture ? 0 : kBytes), STATUS_SUCCESS);
    const size_t failuresBefore = kernel::GetPoolTagStats(kCloneTag).failures;
    kernel::FailEveryAllocation(kCloneTag);
    ASSERT_EQ(pin.SetState(KsState::Run), STATUS_SUCCESS);
    kernel::Executive::AdvanceMilliseconds(5);
    EXPECT_EQ(pin.WaitFrame(0, 0), STATUS_TIMEOUT);
    kernel::ClearPoolFaults();
    EXPECT_GT(kernel::GetPoolTagStats(kCloneTag).failures, failuresBefore);

    for (uint32_t i = 0; i < 2; ++i) {
      uint32_t used = 0;
      ASSERT_EQ(pin.WaitFrame(i, 2000, &used), STATUS_SUCCESS) << "buffer " << i;
      if (capture) {
        EXPECT_EQ(used, kBytes);
      }
    }
    ks::KsAudioPosition position{};
    ASSERT_EQ(pin.GetPosition(&position), STATUS_SUCCESS);
    EXPECT_GE(position.PlayOffset, 2u * kBytes);
    ASSERT_EQ(pin.SetState(KsState::Stop), STATUS_SUCCESS);
    pin.Close();
  }
}

// A render pin paused while the hub holds the last chunk of a buffer: the hub's completion of
// that chunk feeds on from its own thread, and the pool refuses the next buffer's clone. The
// pin is no longer in RUN, so its retry timer stays unarmed (it held a remove-lock acquisition
// and fired every millisecond until the STOP); RUN takes the buffer up once the pool gives.
// The first buffer ends in half a frame, which the completion consumes at once, so that it
// goes on to the next buffer's clone.
TEST_F(AudioPinTest, APausedRenderPinLeavesItsRetryTimerUnarmedWhenTheHubsCompletionFindsNoClone) {
  constexpr kernel::PoolTag kCloneTag = kernel::MakePoolTag("KsSp");
  constexpr uint32_t kBytes = kFramesPerBuffer * 4;
  int32_t acquisitions[2] = {};
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "the pool refuses the clone" : "the pool gives the clone");
    std::vector<uint8_t> format = FormatFor(kFormats[0]);
    win32::WdmPinClient render(Process());
    ASSERT_EQ(OpenStreamingPin(render, false, &format), STATUS_SUCCESS);
    ASSERT_EQ(render.AllocateFrames(2, kBytes + 4), STATUS_SUCCESS);
    ASSERT_EQ(render.SetState(KsState::Pause), STATUS_SUCCESS);
    ASSERT_EQ(render.QueueFrame(0, kBytes + 2), STATUS_SUCCESS);
    ASSERT_EQ(render.QueueFrame(1, kBytes), STATUS_SUCCESS);
    ASSERT_EQ(render.SetState(KsState::Run), STATUS_SUCCESS);  // the hub takes the first chunk
    ASSERT_EQ(render.SetState(KsState::Pause), STATUS_SUCCESS);
    if (refuse) kernel::FailEveryAllocation(kCloneTag);
    ASSERT_EQ(render.WaitFrame(0, 2000), STATUS_SUCCESS);  // played out by the hub's completion
    kernel::Executive::AdvanceMilliseconds(5);
    acquisitions[refuse] = Context().DeviceRemoveLock().OutstandingAcquisitions();
    kernel::ClearPoolFaults();
    ASSERT_EQ(render.SetState(KsState::Run), STATUS_SUCCESS);
    ASSERT_EQ(render.WaitFrame(1, 2000), STATUS_SUCCESS);
    ASSERT_EQ(render.SetState(KsState::Stop), STATUS_SUCCESS);
    render.Close();
  }
  EXPECT_EQ(acquisitions[1], acquisitions[0]) << "a retry timer armed on the paused pin";
}

// After a stream error every start fails (the pool refuses the rings) until the engine gives
// the restart up. The pins end their streams: each buffer an application holds, and each it
// queues while the pins stay in RUN, completes with the device failure instead of waiting for
// ever. Paused and run again once a start can succeed, the loopback streams again.
TEST_F(AudioPinTest, AStreamTheEngineGaveUpOnFailsEveryBufferAndANewRunStreamsAgain) {
  const SampleFormat& sample = kFormats[0];
  constexpr uint32_t kBytes = kFramesPerBuffer * 4;
  constexpr uint32_t kRenderBuffers = 4, kCaptureBuffers = 8;
  std::vector<uint8_t> format = FormatFor(sample);
  win32::WdmPinClient render(Process()), capture(Process());
  ASSERT_EQ(OpenStreamingPin(capture, true, &format), STATUS_SUCCESS);
  ASSERT_EQ(OpenStreamingPin(render, false, &format), STATUS_SUCCESS);
  ASSERT_EQ(render.AllocateFrames(kRenderBuffers, kBytes), STATUS_SUCCESS);
  ASSERT_EQ(capture.AllocateFrames(kCaptureBuffers, kBytes), STATUS_SUCCESS);
  ASSERT_EQ(render.SetState(KsState::Pause), STATUS_SUCCESS);
  ASSERT_EQ(capture.SetState(KsState::Pause), STATUS_SUCCESS);
  for (uint32_t i = 0; i < kRenderBuffers; ++i) ASSERT_EQ(render.QueueFrame(i, kBytes), STATUS_SUCCESS);
  for (uint32_t i = 0; i < kCaptureBuffers; ++i) ASSERT_EQ(capture.QueueFrame(i, 0), STATUS_SUCCESS);
  ASSERT_EQ(capture.SetState(KsState::Run), STATUS_SUCCESS);
  ASSERT_EQ(render.SetState(KsState::Run), STATUS_SUCCESS);
  ASSERT_EQ(render.WaitFrame(0, 2000), STATUS_SUCCESS);
  ASSERT_EQ(render.QueueFrame(0, kBytes), STATUS_SUCCESS);

  ASSERT_TRUE(AddCaptureFault(usb::FaultKind::Stall, 1));
  kernel::FailEveryAllocation(kTransportObjectTag);
  // The application goes on as an audio engine does: each buffer back is queued again.
  uint64_t renderNext = 1, captureNext = 0;
  NTSTATUS renderStatus = STATUS_SUCCESS, captureStatus = STATUS_SUCCESS;
  for (int i = 0; i < 200 && NT_SUCCESS(renderStatus); ++i) {
    const uint32_t slot = uint32_t(renderNext++ % kRenderBuffers);
    renderStatus = render.WaitFrame(slot, 2000);
    ASSERT_NE(renderStatus, STATUS_TIMEOUT) << "render buffer " << i << " would wait for ever";
    if (NT_SUCCESS(renderStatus)) {
      ASSERT_EQ(render.QueueFrame(slot, kBytes), STATUS_SUCCESS);
    }
    while (NT_SUCCESS(captureStatus)) {
      const uint32_t captureSlot = uint32_t(captureNext % kCaptureBuffers);
      captureStatus = capture.WaitFrame(captureSlot, 0);
      if (captureStatus == STATUS_TIMEOUT) {
        captureStatus = STATUS_SUCCESS;
        break;
      }
      ++captureNext;
      if (NT_SUCCESS(captureStatus)) {
        ASSERT_EQ(capture.QueueFrame(captureSlot, 0), STATUS_SUCCESS);
      }
    }
  }
  EXPECT_EQ(renderStatus, kStreamFailedStatus);
  EXPECT_EQ(Context().Model()->GetEngine().GetAudioRequests().AbandonedRestarts(), 1u);
  // Every other buffer on the pins fails too, a capture buffer empty; so does a new one.
  for (uint32_t i = 1; i < kRenderBuffers; ++i) {
    EXPECT_EQ(render.WaitFrame(uint32_t(renderNext++ % kRenderBuffers), 2000), kStreamFailedStatus);
  }
  for (uint32_t i = NT_SUCCESS(captureStatus) ? 0 : 1; i < kCaptureBuffers; ++i) {
    uint32_t used = 1;
    EXPECT_EQ(capture.WaitFrame(uint32_t(captureNext++ % kCaptureBuffers), 2000, &used), kStreamFailedStatus);
    EXPECT_EQ(used, 0u);
  }
  ASSERT_EQ(render.QueueFrame(0, kBytes), STATUS_SUCCESS);
  EXPECT_EQ(render.WaitFrame(0, 2000), kStreamFailedStatus);
  kernel::ClearPoolFaults();

  // Paused and run again: the signal goes round the loop once more.
  Loopback loopback(render, capture, sample);
  loopback.Prepare(kRenderBuffers, kCaptureBuffers);
  loopback.RunInOrder();
  ASSERT_EQ(render.SetState(KsState::Stop), STATUS_SUCCESS);
  ASSERT_EQ(capture.SetState(KsState::Stop), STATUS_SUCCESS);
}

TEST_F(AudioPinTest, SurpriseRemovalWhileStreamingCompletesEveryFrameAndLeavesNothing) {
  std::vector<uint8_t> format = FormatFor(kFormats[1]);
  win32::WdmPinClient render(Process()), capture(Process());
  ASSERT_EQ(OpenStreamingPin(capture, true, &format), STATUS_SUCCESS);
  ASSERT_EQ(OpenStreamingPin(render, false, &format), STATUS_SUCCESS);
  Loopback loopback(render, capture, kFormats[1]);
  loopback.Prepare(4, 8);
  ASSERT_EQ(capture.SetState(KsState::Run), STATUS_SUCCESS);
  ASSERT_EQ(render.SetState(KsState::Run), STATUS_SUCCESS);
  loopback.Stream(6);

  m_host->Unplug();
  // The capture position goes on with the clock, up to what was handed out.
  ks::KsAudioPosition before{}, after{};
  ASSERT_EQ(capture.GetPosition(&before), STATUS_SUCCESS);
  kernel::Executive::AdvanceMilliseconds(5);
  ASSERT_EQ(capture.GetPosition(&after), STATUS_SUCCESS);
  EXPECT_EQ(after.PlayOffset, std::min<uint64_t>(before.PlayOffset + 5 * 441 * 8 / 10, after.WriteOffset));
  kernel::Executive::AdvanceMilliseconds(1000);
  ASSERT_EQ(capture.GetPosition(&after), STATUS_SUCCESS);
  EXPECT_EQ(after.PlayOffset, after.WriteOffset);

  // The application stops its pins, as the audio stack does when the device goes: every
  // frame comes back.
  ASSERT_EQ(render.SetState(KsState::Stop), STATUS_SUCCESS);
  ASSERT_EQ(capture.SetState(KsState::Stop), STATUS_SUCCESS);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_NE(render.WaitFrame(i, 100), STATUS_TIMEOUT);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_NE(capture.WaitFrame(i, 100), STATUS_TIMEOUT);
  render.Close();
  capture.Close();
  EXPECT_EQ(Process().Exit().lockedPages, 0u);
  // TearDown checks that the pool is empty.
}

// The pool refusing every IRP of the closes of pins that streamed and of their filters, on
// an unplugged device: each close still reaches the driver, which frees its pins and filters
// and lets the hub go, and the removal follows the last one. Before, the I/O manager dropped
// them: the driver kept its objects and the device was removed under them.
TEST_F(AudioPinTest, ClosesReachTheDriverWhenThePoolRefusesTheirIrps) {
  const kernel::PoolTag irpTag = kernel::MakePoolTag("Irp ");
  std::vector<uint8_t> format = FormatFor(kFormats[0]);
  win32::WdmPinClient render(Process()), capture(Process());
  ASSERT_EQ(OpenStreamingPin(capture, true, &format), STATUS_SUCCESS);
  ASSERT_EQ(OpenStreamingPin(render, false, &format), STATUS_SUCCESS);
  Loopback loopback(render, capture, kFormats[0]);
  loopback.Prepare(4, 8);
  ASSERT_EQ(capture.SetState(KsState::Run), STATUS_SUCCESS);
  ASSERT_EQ(render.SetState(KsState::Run), STATUS_SUCCESS);
  loopback.Stream(6);
  ASSERT_EQ(render.SetState(KsState::Stop), STATUS_SUCCESS);
  ASSERT_EQ(capture.SetState(KsState::Stop), STATUS_SUCCESS);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_NE(render.WaitFrame(i, 100), STATUS_TIMEOUT);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_NE(capture.WaitFrame(i, 100), STATUS_TIMEOUT);
  m_host->Unplug();
  ASSERT_NE(m_host->Node(), nullptr);  // the open handles hold the removal off

  kernel::ResetPoolStatistics();
  kernel::FailEveryAllocation(irpTag);
  render.Close();
  capture.Close();
  kernel::ClearPoolFaults();
  EXPECT_GE(kernel::GetPoolTagStats(irpTag).failures, 4u);  // a cleanup and a close each
  kernel::Executive::RunUntilIdle();
  EXPECT_EQ(m_host->Node(), nullptr);
  EXPECT_EQ(Process().Exit().lockedPages, 0u);
  // TearDown frees the bus device and checks that the pool is empty.
}

// The pool refusing the IRPs of the surprise removal and of the removal after the last
// close: the Plug and Play manager delivers both all the same, so the driver stops its
// engine before the bus device goes. Before, it delivered neither; the engine went on
// sending transfers to the bus device after that device was freed.
TEST_F(AudioPinTest, AnUnplugWhileStreamingReachesTheDriverWhenThePoolRefusesItsIrps) {
  const kernel::PoolTag irpTag = kernel::MakePoolTag("Irp ");
  std::vector<uint8_t> format = FormatFor(kFormats[0]);
  win32::WdmPinClient render(Process()), capture(Process());
  ASSERT_EQ(OpenStreamingPin(capture, true, &format), STATUS_SUCCESS);
  ASSERT_EQ(OpenStreamingPin(render, false, &format), STATUS_SUCCESS);
  // A handle of its own keeps the device until the end, so that its close is the last.
  win32::Handle last = 0;
  ASSERT_EQ(Process().Open(capture.FilterPath(), ks::GENERIC_READ, ks::FILE_SHARE_READ, &last),
            STATUS_SUCCESS);
  Loopback loopback(render, capture, kFormats[0]);
  loopback.Prepare(4, 8);
  ASSERT_EQ(capture.SetState(KsState::Run), STATUS_SUCCESS);
  ASSERT_EQ(render.SetState(KsState::Run), STATUS_SUCCESS);
  loopback.Stream(6);

  kernel::ResetPoolStatistics();
  kernel::FailNthAllocation(irpTag, 1);  // the surprise removal's, the manager's first
  m_host->Unplug();
  kernel::ClearPoolFaults();
  EXPECT_EQ(kernel::GetPoolTagStats(irpTag).failures, 1u);
  kernel::Executive::AdvanceMilliseconds(1000);
  ASSERT_EQ(render.SetState(KsState::Stop), STATUS_SUCCESS);
  ASSERT_EQ(capture.SetState(KsState::Stop), STATUS_SUCCESS);
  render.Close();
  capture.Close();
  kernel::Executive::RunUntilIdle();
  ASSERT_NE(m_host->Node(), nullptr);  // the handle left holds the removal off

  // The last close: its cleanup and close IRPs, then the removal's.
  kernel::ResetPoolStatistics();
  kernel::FailNthAllocation(irpTag, 3);
  EXPECT_EQ(Process().Close(last), STATUS_SUCCESS);
  kernel::ClearPoolFaults();
  EXPECT_EQ(kernel::GetPoolTagStats(irpTag).failures, 1u);
  EXPECT_EQ(m_host->Node(), nullptr);
  kernel::Executive::AdvanceMilliseconds(1000);  // whatever the engine had left to send
  EXPECT_EQ(Process().Exit().lockedPages, 0u);
  // TearDown frees the bus device and checks that the pool is empty.
}

// The device surprise-removed while both pins stream, and the application goes on waiting
// for its buffers without stopping the pins (as one does that only learns of the removal
// from them): every buffer either pin holds comes back at once, the device gone, and the
// pins close with no page left locked. The capture pin held the buffers it had cloned
// until it left RUN, which its close does only once every request of the pin completed.
TEST_F(AudioPinTest, SurpriseRemovalGivesEveryHeldBufferBackWithoutTheApplicationStoppingThePins) {
  std::vector<uint8_t> format = FormatFor(kFormats[0]);
  win32::WdmPinClient render(Process()), capture(Process());
  ASSERT_EQ(OpenStreamingPin(capture, true, &format), STATUS_SUCCESS);
  ASSERT_EQ(OpenStreamingPin(render, false, &format), STATUS_SUCCESS);
  Loopback loopback(render, capture, kFormats[0]);
  loopback.Prepare(4, 4);
  ASSERT_EQ(capture.SetState(KsState::Run), STATUS_SUCCESS);
  ASSERT_EQ(render.SetState(KsState::Run), STATUS_SUCCESS);
  loopback.Stream(6);

  m_host->Unplug();
  for (uint32_t i = 0; i < 4; ++i) {
    const NTSTATUS renderStatus = render.WaitFrame(i, 50);
    EXPECT_TRUE(renderStatus == STATUS_SUCCESS || renderStatus == STATUS_DEVICE_NOT_CONNECTED)
        << "render buffer " << i << ": 0x" << std::hex << renderStatus;
    uint32_t used = 1;
    const NTSTATUS captureStatus = capture.WaitFrame(i, 50, &used);
    EXPECT_TRUE(captureStatus == STATUS_SUCCESS || captureStatus == STATUS_DEVICE_NOT_CONNECTED)
        << "capture buffer " << i << ": 0x" << std::hex << captureStatus;
    if (captureStatus == STATUS_DEVICE_NOT_CONNECTED) {
      EXPECT_EQ(used, 0u) << i;
    }
  }
  // A buffer queued now is refused at once.
  EXPECT_EQ(capture.QueueFrame(0, 0), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(Process().Process()->LockedPages(), 0);
  render.Close();
  capture.Close();
  EXPECT_EQ(Process().Exit().lockedPages, 0u);
}

}  // namespace
}  // namespace cadrel
