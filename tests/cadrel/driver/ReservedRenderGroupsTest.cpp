// Leading render groups reserved by the audio configuration's option word, on a device whose
// render stream runs on two interfaces (channel groups {2} and {2}) and whose device model
// publishes its channels 0-1 as the digital pair "S/PDIF" and 2-3 as "Line 1/2": with the
// word below the number of groups only the digital pair is published, playing into the
// channels after the reserved groups, and a closing render pin hands the model's option back;
// a word at or above the number of groups changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cadrel/driver/AudioFactory.h"
#include "cadrel/driver/ChannelNameTable.h"
#include "cadrel/driver/DriverGuids.h"
#include "cadrel/driver/WaveFormat.h"
#include "platform/ks/Guids.h"
#include "platform/win32/WdmPinClient.h"
#include "tests/cadrel/driver/ConnectionFormat.h"
#include "tests/cadrel/driver/DriverFixture.h"

namespace cadrel {
namespace {

namespace two_render = devices::fixtures::two_render;

constexpr uint32_t kTagLine = 0x6C696E65;   // 'line'
constexpr uint32_t kTagSpdif = 0x73706466;  // 'spdf'
constexpr uint32_t kRate = 44100;
constexpr uint32_t kFramesPerBuffer = 441;
constexpr uint32_t kFrameBytes = 4;  // 16-bit stereo

// The option word the device model sets, and the model option values it was given.
struct ModelSettings {
  uint64_t optionWord = 0xFFFF;
  std::vector<uint32_t> option37;
};
ModelSettings& Settings() {
  static ModelSettings settings;
  return settings;
}

// The fixture's device configuration.
class ReservingProduct : public QuietProductDevice {
 public:
  using QuietProductDevice::QuietProductDevice;
  NTSTATUS ApplyProductChannelDefaults(uint32_t flag) override {
    const NTSTATUS status = QuietProductDevice::ApplyProductChannelDefaults(flag);
    const uint32_t tags[] = {kTagSpdif, kTagSpdif, kTagLine, kTagLine};
    EXPECT_EQ(ConfigOverrideRenderChannelTags(tags, 4), STATUS_SUCCESS);
    const uint32_t keys[] = {kChannelNameSpdif, kChannelNameLine12};
    EXPECT_EQ(ConfigOverrideRenderPinGroups(keys, 2), STATUS_SUCCESS);
    EXPECT_EQ(ConfigOverrideOptionWord(Settings().optionWord), STATUS_SUCCESS);
    return status;
  }
  NTSTATUS SetModelOption37(uint32_t value) override {
    Settings().option37.push_back(value);
    return QuietProductDevice::SetModelOption37(value);
  }
};

std::vector<std::u16string> References(const kernel::Guid& category) {
  std::vector<std::u16string> names;
  for (const PublishedInterface& entry : Interfaces(category)) names.push_back(entry.referenceString);
  std::sort(names.begin(), names.end());
  return names;
}

// Sample c of frame n of the counting signal (16 bits).
uint16_t Counting(uint64_t n, uint32_t c) { return uint16_t(n * 2 + c + 1); }

class ReservedRenderGroupsTest : public DriverFixture {
 protected:
  void SetUp() override { Settings() = {}; }

  NTSTATUS PlugWithOptionWord(uint64_t word) {
    Settings().optionWord = word;
    return Plug(devices::fixtures::TwoRenderInterfaces(), FactoryOf<ReservingProduct>());
  }

  // Opens pin `pinId` of the published filter `reference` with the format.
  void Open(win32::WdmPinClient& client, std::u16string_view reference, uint32_t pinId,
            const std::vector<uint8_t>& format) {
    const std::vector<std::u16string> paths = Process().EnumerateInterfaces(ks::KSCATEGORY_RENDER);
    size_t index = paths.size();
    for (size_t i = 0; i < paths.size(); ++i) {
      if (paths[i].ends_with(u"\\" + std::u16string(reference))) index = i;
    }
    ASSERT_LT(index, paths.size());
    ASSERT_EQ(client.OpenFilter(ks::KSCATEGORY_RENDER, index), STATUS_SUCCESS);
    ASSERT_EQ(client.CreatePin(pinId, format), STATUS_SUCCESS);
  }

  // Plays `buffers` buffers of the counting signal through the pin, then stops it.
  void PlayCounting(win32::WdmPinClient& pin, uint32_t buffers) {
    constexpr uint32_t kSlots = 4;
    ASSERT_EQ(pin.AllocateFrames(kSlots, kFramesPerBuffer * kFrameBytes), STATUS_SUCCESS);
    ASSERT_EQ(pin.SetState(ks::KsState::Pause), STATUS_SUCCESS);
    uint64_t frame = 0;
    const auto queue = [&](uint32_t slot) {
      auto* data = reinterpret_cast<uint16_t*>(pin.FrameData(slot));
      for (uint32_t f = 0; f < kFramesPerBuffer; ++f, ++frame) {
        data[2 * f] = Counting(frame, 0);
        data[2 * f + 1] = Counting(frame, 1);
      }
      return pin.QueueFrame(slot, kFramesPerBuffer * kFrameBytes);
    };
    for (uint32_t slot = 0; slot < kSlots; ++slot) ASSERT_EQ(queue(slot), STATUS_SUCCESS);
    ASSERT_EQ(pin.SetState(ks::KsState::Run), STATUS_SUCCESS);
    for (uint32_t i = 0; i < buffers; ++i) {
      ASSERT_EQ(pin.WaitFrame(i % kSlots, 2000), STATUS_SUCCESS);
      ASSERT_EQ(queue(i % kSlots), STATUS_SUCCESS);
    }
    ASSERT_EQ(pin.SetState(ks::KsState::Stop), STATUS_SUCCESS);
  }

  // The counting signal arrived whole, from its first frame, for at least `frames` frames.
  static void ExpectCounting(const devices::RenderRecorder& recording, uint64_t frames) {
    uint64_t start = 0;
    while (start < recording.Frames() && recording.Sample(start, 0) == 0) ++start;
    ASSERT_GE(recording.Frames() - start, frames) << "the signal did not arrive";
    for (uint64_t n = 0; n < frames; ++n) {
      for (uint32_t c = 0; c < 2; ++c) {
        ASSERT_EQ(uint32_t(recording.Sample(start + n, c)) >> 16, Counting(n, c)) << "frame " << n;
      }
    }
  }
  static bool Silent(const devices::RenderRecorder& recording) {
    for (uint64_t n = 0; n < recording.Frames(); ++n) {
      if (recording.Sample(n, 0) != 0 || recording.Sample(n, 1) != 0) return false;
    }
    return true;
  }
};

TEST_F(ReservedRenderGroupsTest, OnlyTheDigitalPairIsPublishedAndPlaysPastTheReservedGroups) {
  struct Case {
    uint64_t optionWord;
    std::vector<std::u16string> render;  // the published render filters
    uint32_t digitalFirstChannel;
    uint8_t playsOn;                     // the endpoint the digital pair's stream reaches
    std::vector<uint32_t> option37;      // PCM pin closed, S/PDIF pin acquired and closed
  };
  const uint8_t first = two_render::kFirstRenderEndpoint, second = two_render::kSecondRenderEndpoint;
  const Case cases[] = {
      {0xFFFF, {u"LINE12O", u"SPDIFO"}, 0, first, {1}},  // what a configuration starts with
      {2, {u"LINE12O", u"SPDIFO"}, 0, first, {1}},       // as many as there are groups
      {1, {u"SPDIFO"}, 2, second, {0, 1, 0}},            // the first group reserved
      {0, {u"SPDIFO"}, 0, first, {0, 1, 0}},             // the mode with no group reserved
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "option word " << c.optionWord);
    Settings() = {};
    ASSERT_EQ(PlugWithOptionWord(c.optionWord), STATUS_SUCCESS);
    EXPECT_EQ(References(ks::KSCATEGORY_RENDER), c.render);
    EXPECT_EQ(References(ks::KSCATEGORY_CAPTURE), std::vector<std::u16string>{u"LINE12I"});
    const AudioFactoryContext* digital =
        AudioFactoryContext::FromFactory(ks::FilterFactoryFromReferenceString(Device(), u"SPDIFO"));
    ASSERT_NE(digital, nullptr);
    EXPECT_EQ(digital->Params().firstChannel, c.digitalFirstChannel);

    {
      win32::WdmPinClient pcm(Process());
      Open(pcm, u"SPDIFO", kAudioStreamingPin, WaveConnectionFormat(ks::WAVE_FORMAT_PCM, 2, kRate, 16));
      PlayCounting(pcm, 12);
    }
    ExpectCounting(m_device->Recording(c.playsOn), 6 * kFramesPerBuffer);
    EXPECT_TRUE(Silent(m_device->Recording(c.playsOn == first ? second : first)));

    std::vector<uint8_t> spdif = WaveConnectionFormat(ks::WAVE_FORMAT_PCM, 2, kRate, 16);
    reinterpret_cast<ks::KsDataFormat*>(spdif.data())->SubFormat = kSubtypeSpdif0092;
    reinterpret_cast<ks::WaveFormatExtensible*>(spdif.data() + 64)->Format.wFormatTag =
        kWaveFormatTagSpdif0092;
    {
      win32::WdmPinClient encoded(Process());
      Open(encoded, u"SPDIFO", kAudioSpdifPin, spdif);
      ASSERT_EQ(encoded.SetState(ks::KsState::Acquire), STATUS_SUCCESS);
    }
    EXPECT_EQ(Settings().option37, c.option37);
    TearDown();
  }
}

}  // namespace
}  // namespace cadrel
