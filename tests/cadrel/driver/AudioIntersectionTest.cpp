// Formats of the WDM audio pins as applications ask for them: the data intersection for a
// table of client ranges (16-, 24- and 32-bit, channel counts, rates, the 64-, 104- and
// 112-byte answers, buffers too small), the running rate locking the choice, and the
// proposed-format check before and from Windows 8 on. The device is the product with the
// two rates its clock offers (the product's descriptors on a device whose clock takes
// 44100 and 48000 Hz), 44100 Hz current.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cadrel/driver/AudioFactory.h"
#include "cadrel/driver/AudioIntersection.h"
#include "cadrel/driver/DriverGuids.h"
#include "platform/kernel/Version.h"
#include "platform/ks/Guids.h"
#include "platform/win32/KsUser.h"
#include "tests/cadrel/driver/DriverFixture.h"

namespace cadrel {
namespace {

// The product keeping the rates its device clock reports (44100 and 48000 Hz).
class ClockRatesProduct : public QuietProductDevice {
 public:
  using QuietProductDevice::QuietProductDevice;
  // Changes no rates: flag 0 succeeds as things stand and another flag is refused, so the
  // configuration keeps the clock's 44100 and 48000, which SetUp checks.
  NTSTATUS ApplyProductRateDefaults(uint32_t flag) override {
    return flag != 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
  }
};

// A client's range.
struct Wanted {
  // The defaults ask for 16-bit stereo PCM at rates wider than the device's two, so a case sets
  // only the fields it is about.
  uint32_t channels = 2;
  uint32_t minimumBits = 16;
  uint32_t maximumBits = 16;
  uint32_t minimumRate = 8000;
  uint32_t maximumRate = 192000;
  kernel::Guid specifier = ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  kernel::Guid subFormat = ks::KSDATAFORMAT_SUBTYPE_PCM;
  kernel::Guid major = ks::KSDATAFORMAT_TYPE_AUDIO;
  // The size that the range claims in its header. A case lowers it to make the range look cut off,
  // although the bytes sent stay the same.
  uint32_t formatSize = sizeof(ks::KsDataRangeAudio);
};

// The format a pin picked, as far as the cases look at it.
struct Picked {
  // Filled by Intersect only when the pin answers with success; after a failure the earlier values
  // stay. The case table initialises this struct by position, so the field order matters.
  uint32_t size = 0;
  kernel::Guid specifier = {};
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t containerBits = 0;
  uint16_t validBits = 0;
  uint32_t channelMask = 0;
  uint16_t blockAlign = 0;
  uint32_t averageBytes = 0;
  kernel::Guid subFormat = {};
};

class AudioIntersectionTest : public DriverFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(Plug(devices::fixtures::ProductController(), FactoryOf<ClockRatesProduct>()), STATUS_SUCCESS);
    const AudioConfigurationRef configuration = Context().Hub()->GetAudioConfiguration();
    // The expected values of these tests rest on exactly these two rates with 44100 current. A
    // device that starts otherwise stops the test here and not in the middle of a table.
    ASSERT_EQ(std::vector<uint32_t>(configuration->Rates().begin(), configuration->Rates().end()),
              (std::vector<uint32_t>{44100, 48000}));
    ASSERT_EQ(Context().Model()->GetCurrentRate(), 44100u);

  }

  // KSPROPERTY_PIN_DATAINTERSECTION with one range; room is the data buffer's size.
  NTSTATUS Intersect(win32::Handle filter, uint32_t pin, const Wanted& w, uint32_t room,
                     Picked* picked = nullptr, uint64_t* bytes = nullptr) {
    ks::KsDataRangeAudio range = {};
    range.DataRange = {w.formatSize, 0, 0, 0, w.major, w.subFormat, w.specifier};
    range.MaximumChannels = w.channels;
    range.MinimumBitsPerSample = w.minimumBits;
    range.MaximumBitsPerSample = w.maximumBits;
    range.MinimumSampleFrequency = w.minimumRate;
    range.MaximumSampleFrequency = w.maximumRate;
    // The input is three pieces back to back with no gaps: the pin property, the header of the
    // range list, and the one range. The offsets of the copies below follow this order.
    std::vector<uint8_t> property(sizeof(ks::KsPinProperty) + sizeof(ks::KsMultipleItem) + sizeof range);
    const ks::KsPinProperty header{{ks::KSPROPSETID_Pin, ks::KSPROPERTY_PIN_DATAINTERSECTION,
                                    ks::KSPROPERTY_TYPE_GET},
                                   pin, 0};
    // The size counts the list header plus the claimed range size, and 1 is the number of ranges.
    // With a lowered claim the whole range is still copied below, past the end that the list
    // states.
    const ks::KsMultipleItem list{uint32_t(sizeof(ks::KsMultipleItem) + w.formatSize), 1};
    memcpy(property.data(), &header, sizeof header);
    memcpy(property.data() + sizeof header, &list, sizeof list);
    memcpy(property.data() + sizeof header + sizeof list, &range, sizeof range);
    std::vector<uint8_t> answer(room);
    uint64_t returned = 0;
    // With no room the buffer pointer is null as well, which makes the call a question for the
    // needed size.
    const NTSTATUS status = win32::KsProperty(Process(), filter, property.data(), uint32_t(property.size()),
                                              room != 0 ? answer.data() : nullptr, room, &returned);
    // Handed out on failure too, since the size question gets its answer together with an overflow
    // status.
    if (bytes != nullptr) *bytes = returned;
    if (picked != nullptr && status == STATUS_SUCCESS) {
      ks::KsDataFormat format;
      memcpy(&format, answer.data(), sizeof format);
      picked->size = format.FormatSize;
      picked->specifier = format.Specifier;
      // A plain 64-byte answer has no wave format behind its header, so the wave fields are read
      // from the longer forms only.
      if (format.FormatSize >= kWaveFormatBytes) {
        const bool dsound = format.Specifier == ks::KSDATAFORMAT_SPECIFIER_DSOUND;
        ks::WaveFormatExtensible wave;
        // The DirectSound form puts 8 more bytes in front of the wave format. With the 40 bytes of
        // WAVEFORMATEXTENSIBLE that makes 64 + 40 = 104 for one form and 72 + 40 = 112 for the
        // other.
        memcpy(&wave, answer.data() + (dsound ? kWaveOffsetInDsoundFormat : kWaveOffsetInWaveFormat),
               sizeof wave);
        picked->tag = wave.Format.wFormatTag;
        picked->channels = wave.Format.nChannels;
        picked->rate = wave.Format.nSamplesPerSec;
        picked->containerBits = wave.Format.wBitsPerSample;
        picked->validBits = wave.Samples;
        picked->channelMask = wave.dwChannelMask;
        picked->blockAlign = wave.Format.nBlockAlign;
        picked->averageBytes = wave.Format.nAvgBytesPerSec;
        // WAVEFORMATEXTENSIBLE adds 22 bytes to the 18 of WAVEFORMATEX. The check also holds for
        // an S/PDIF answer whose tag is not the extensible one.
        EXPECT_EQ(wave.Format.cbSize, 22u);
        EXPECT_EQ(wave.SubFormat, format.SubFormat);
        picked->subFormat = format.SubFormat;
      }
    }
    return status;
  }

  // KSPROPERTY_PIN_PROPOSEDATAFORMAT SET with a KSDATAFORMAT + WAVEFORMATEX, or the whole
  // WAVEFORMATEXTENSIBLE (PCM, all bits valid) for the extensible tag.
  NTSTATUS Propose(win32::Handle filter, uint32_t pin, const ks::WaveFormatEx& wave,
                   const kernel::Guid& subFormat = ks::KSDATAFORMAT_SUBTYPE_PCM) {
    const bool extensible = wave.wFormatTag == ks::WAVE_FORMAT_EXTENSIBLE;
    const uint32_t size = extensible ? kWaveFormatBytes : kProposedFormatBytes;
    uint8_t data[kWaveFormatBytes] = {};
    const ks::KsDataFormat format{size, 0, 0, 0, ks::KSDATAFORMAT_TYPE_AUDIO, subFormat,
                                  ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    // Built whole for either tag, since it begins with the WAVEFORMATEX; for a plain tag the copy
    // below takes that front part only.
    ks::WaveFormatExtensible whole = {};
    whole.Format = wave;
    whole.Samples = wave.wBitsPerSample;
    // Mask 3 is front left and front right; other channel counts claim no speaker positions.
    whole.dwChannelMask = wave.nChannels == 2 ? 3 : 0;
    whole.SubFormat = ks::KSDATAFORMAT_SUBTYPE_PCM;
    memcpy(data, &format, sizeof format);
    memcpy(data + sizeof format, &whole, extensible ? sizeof whole : sizeof wave);
    const ks::KsPinProperty property{{ks::KSPROPSETID_Pin, ks::KSPROPERTY_PIN_PROPOSEDATAFORMAT,
                                      ks::KSPROPERTY_TYPE_SET},
                                     pin, 0};
    return win32::KsProperty(Process(), filter, &property, sizeof property, data, size);
  }
};

TEST_F(AudioIntersectionTest, APinPicksOneFormatForEachRangeAClientAsksWith) {
  const win32::Handle render = OpenFilter(u"LINE12O");
  const win32::Handle capture = OpenFilter(u"LINE12I");
  const win32::Handle multichannel = OpenFilter(u"MULTICHANNELO");
  auto bits = [](uint32_t minimum, uint32_t maximum) {
    Wanted w;
    w.minimumBits = minimum;
    w.maximumBits = maximum;
    return w;
  };
  // Raises the upper limit to 32 bits, so the channel cases get 24 valid bits in a 32-bit
  // container and a larger block than the 16-bit cases.
  auto channels = [](uint32_t count) {
    Wanted w;
    w.channels = count;
    w.maximumBits = 32;
    return w;
  };
  Wanted dsound;
  dsound.specifier = ks::KSDATAFORMAT_SPECIFIER_DSOUND;
  Wanted at48k;
  at48k.minimumRate = at48k.maximumRate = 48000;
  struct Case {
    const char* what;
    win32::Handle filter;
    Wanted wanted;
    Picked expected;  // size, specifier, tag, channels, rate, container, valid, mask, align, bytes/s
  };
  const kernel::Guid wfx = ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  // Block align is channels times container bytes, and bytes per second is that times the rate:
  // two 16-bit channels give 4 and 4 x 44100 = 176400, two 32-bit containers give 8 and 352800,
  // four give 16 and 705600. A range that reaches 24 bits or more gets 24 valid bits in a 32-bit
  // container. The current 44100 Hz is taken when the range holds it, and four channels carry no
  // speaker mask.
  const Case cases[] = {
      {"16 bits", render, bits(16, 16), {104, wfx, 0xFFFE, 2, 44100, 16, 16, 3, 4, 176400}},
      {"up to 24 bits", render, bits(16, 24), {104, wfx, 0xFFFE, 2, 44100, 32, 24, 3, 8, 352800}},
      {"24 bits only", render, bits(24, 24), {104, wfx, 0xFFFE, 2, 44100, 32, 24, 3, 8, 352800}},
      {"up to 32 bits", render, bits(8, 32), {104, wfx, 0xFFFE, 2, 44100, 32, 24, 3, 8, 352800}},
      {"capture up to 32 bits", capture, bits(16, 32), {104, wfx, 0xFFFE, 2, 44100, 32, 24, 3, 8, 352800}},
      {"DirectSound", render, dsound,
       {112, ks::KSDATAFORMAT_SPECIFIER_DSOUND, 0xFFFE, 2, 44100, 16, 16, 3, 4, 176400}},
      {"another listed rate", render, at48k, {104, wfx, 0xFFFE, 2, 48000, 16, 16, 3, 4, 192000}},
      {"eight channels on four", multichannel, channels(8), {104, wfx, 0xFFFE, 4, 44100, 32, 24, 0, 16, 705600}},
      {"stereo on four", multichannel, channels(2), {104, wfx, 0xFFFE, 2, 44100, 32, 24, 3, 8, 352800}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Picked picked;
    uint64_t bytes = 0;
    ASSERT_EQ(Intersect(c.filter, 0, c.wanted, 256, &picked, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, c.expected.size);
    EXPECT_EQ(picked.size, c.expected.size);
    EXPECT_EQ(picked.specifier, c.expected.specifier);
    EXPECT_EQ(picked.tag, c.expected.tag);
    EXPECT_EQ(picked.channels, c.expected.channels);
    EXPECT_EQ(picked.rate, c.expected.rate);
    EXPECT_EQ(picked.containerBits, c.expected.containerBits);
    EXPECT_EQ(picked.validBits, c.expected.validBits);
    EXPECT_EQ(picked.channelMask, c.expected.channelMask);
    EXPECT_EQ(picked.blockAlign, c.expected.blockAlign);
    EXPECT_EQ(picked.averageBytes, c.expected.averageBytes);
  }

  // Ranges that fit nothing, or are not audio ranges at all.
  Wanted slow;
  slow.minimumRate = 8000;
  slow.maximumRate = 16000;
  Wanted eightBits = bits(8, 8);
  Wanted wildcardMajor;
  wildcardMajor.major = {};
  Wanted cutShort;
  cutShort.formatSize = sizeof(ks::KsDataRange);
  struct Refusal {
    const char* what;
    Wanted wanted;
    NTSTATUS status;
  };
  // The two codes keep the causes apart: STATUS_NO_MATCH means that the range was understood but
  // shares no format with the pin, STATUS_INVALID_PARAMETER that it could not be taken as an audio
  // range.
  const Refusal refusals[] = {
      {"rates outside the device's", slow, STATUS_NO_MATCH},
      {"8-bit samples", eightBits, STATUS_NO_MATCH},
      {"no major format", wildcardMajor, STATUS_INVALID_PARAMETER},
      {"a range too short for its audio fields", cutShort, STATUS_INVALID_PARAMETER},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(Intersect(render, 0, r.wanted, 256), r.status);
  }

  // A capture pin opens with the WAVEFORMATEX form only, so it offers nothing to a caller
  // that asks for the DirectSound form.
  EXPECT_EQ(Intersect(capture, 0, dsound, 256), STATUS_NO_MATCH);

  // The caller asks for the size first; a buffer below it is too small.
  uint64_t bytes = 0;
  EXPECT_EQ(Intersect(render, 0, dsound, 0, nullptr, &bytes), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(bytes, 112u);
  // 104 bytes would hold the WAVEFORMATEX form, but the DirectSound form is 8 bytes longer. A
  // buffer that exists and is too short gets another status than the size question above.
  EXPECT_EQ(Intersect(render, 0, dsound, 104), STATUS_BUFFER_TOO_SMALL);

  // A range without a specifier gets the pin's own first range as a plain 64-byte format.
  // (The layer pairs such a range with none of the pin's ranges, so only a direct call asks.)
  const ks::KsDataRange noSpecifier = {sizeof(ks::KsDataRange), 0, 0, 0, ks::KSDATAFORMAT_TYPE_AUDIO,
                                       {}, ks::KSDATAFORMAT_SPECIFIER_NONE};
  // The factory is found by its reference string and lends its own range, so the direct call below
  // works with the pin's real limits.
  const ks::KsDataRangeAudio* pinRange =
      AudioFactoryContext::FromFactory(ks::FilterFactoryFromReferenceString(Device(), u"LINE12I"))
          ->StreamingRange(0);
  uint8_t answer[64] = {};
  uint32_t size = 0;
  // The buffer is exactly one KsDataFormat long, so the call can succeed only if no wave format is
  // appended.
  ASSERT_EQ(IntersectAudio(&Context(), true, &noSpecifier, &pinRange->DataRange, sizeof answer, answer, &size),
            STATUS_SUCCESS);
  EXPECT_EQ(size, 64u);
  ks::KsDataFormat plain;
  memcpy(&plain, answer, sizeof plain);
  EXPECT_EQ(plain.FormatSize, 64u);
  // The specifier comes from the pin's range, although the answer ends before the wave format that
  // it names.
  EXPECT_EQ(plain.Specifier, ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
  EXPECT_EQ(plain.SubFormat, ks::KSDATAFORMAT_SUBTYPE_PCM);
  for (win32::Handle h : {render, capture, multichannel}) EXPECT_EQ(Process().Close(h), STATUS_SUCCESS);
}

// The intersection of a caller's range with a pin's answers a format inside both, which the
// pin then opens with, or nothing: channels, bits and rates, PCM and S/PDIF.
TEST_F(AudioIntersectionTest, AnAnswerLiesWithinBothRangesAndThePinTakesItOrThereIsNone) {
  // pcm and iec set the first four fields only, so their ranges keep both device rates from these
  // defaults.
  struct Range {
    kernel::Guid subFormat = ks::KSDATAFORMAT_SUBTYPE_PCM;
    uint32_t channels = 2;
    uint32_t minimumBits = 16;
    uint32_t maximumBits = 32;
    uint32_t minimumRate = 44100;
    uint32_t maximumRate = 48000;
  };
  const auto make = [](const Range& r) {
    ks::KsDataRangeAudio range = {};
    range.DataRange = {sizeof range, 0, 0, 0, ks::KSDATAFORMAT_TYPE_AUDIO, r.subFormat,
                       ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    range.MaximumChannels = r.channels;
    range.MinimumBitsPerSample = r.minimumBits;
    range.MaximumBitsPerSample = r.maximumBits;
    range.MinimumSampleFrequency = r.minimumRate;
    range.MaximumSampleFrequency = r.maximumRate;
    return range;
  };
  const auto pcm = [](uint32_t channels, uint32_t minimumBits, uint32_t maximumBits) {
    return Range{ks::KSDATAFORMAT_SUBTYPE_PCM, channels, minimumBits, maximumBits};
  };
  const auto iec = [](uint32_t channels, uint32_t minimumBits, uint32_t maximumBits) {
    return Range{kSubtypeSpdif0092, channels, minimumBits, maximumBits};
  };
  struct Case {
    const char* what;
    Range caller;
    Range pin;
    uint16_t channels;  // 0: no match
    uint16_t containerBits;
  };
  // The answer is the whole group or a pair, whichever the caller can take: three channels on four
  // give 2, eight on four give 4, and one channel gives nothing. A pin that stops at 24 bits
  // cannot hold the 32-bit container which 24-bit samples travel in, and the result is no match,
  // not a fall back to 16 bits. S/PDIF exists as two 16-bit channels only, so a caller that starts
  // at 24 bits or takes one channel gets none.
  const Case cases[] = {
      {"a caller of one channel on a pair", pcm(1, 16, 32), pcm(2, 16, 32), 0, 0},
      {"a caller of three channels on four", pcm(3, 16, 32), pcm(4, 16, 32), 2, 32},
      {"a caller of eight channels on four", pcm(8, 16, 32), pcm(4, 16, 32), 4, 32},
      {"a stereo caller on four", pcm(2, 16, 16), pcm(4, 16, 32), 2, 16},
      {"a pin up to 24 bits, which takes no 32-bit container", pcm(2, 16, 24), pcm(2, 16, 24), 0, 0},
      {"S/PDIF frames", iec(2, 16, 16), iec(2, 16, 16), 2, 16},
      {"S/PDIF to a caller of 24 bits and more", iec(2, 24, 32), iec(2, 16, 16), 0, 0},
      {"S/PDIF to a caller of one channel", iec(1, 16, 16), iec(2, 16, 16), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ks::KsDataRangeAudio caller = make(c.caller);
    const ks::KsDataRangeAudio pin = make(c.pin);
    uint8_t answer[kDsoundFormatBytes] = {};
    uint32_t size = 0;
    const NTSTATUS status =
        IntersectAudio(&Context(), false, &caller.DataRange, &pin.DataRange, sizeof answer, answer, &size);
    if (c.channels == 0) {
      EXPECT_EQ(status, STATUS_NO_MATCH);
      continue;
    }
    ASSERT_EQ(status, STATUS_SUCCESS);
    ks::WaveFormatExtensible wave;
    // make sets the WAVEFORMATEX specifier on both ranges, so the wave format lies at that form's
    // offset and not at the DirectSound one.
    memcpy(&wave, answer + kWaveOffsetInWaveFormat, sizeof wave);
    EXPECT_EQ(wave.Format.nChannels, c.channels);
    EXPECT_EQ(wave.Format.wBitsPerSample, c.containerBits);
    // What the intersection offers must also pass the check made when a pin is connected;
    // otherwise a client would be refused with the very format it was given. A change to one rule
    // has to be carried over to the other.
    EXPECT_EQ(CheckConnectionFormat(&Context(), false, &pin.DataRange,
                                    reinterpret_cast<const ks::KsDataFormat*>(answer)),
              STATUS_SUCCESS);
  }

  // While a client streams at 44100 Hz only that rate is offered, and not by a pin whose
  // range leaves it out.
  FakeControlFilter direct(Context());
  // A running control filter makes the context busy, and that holds the offered rate to the
  // current 44100 Hz.
  direct.running = true;
  ASSERT_TRUE(Context().IsBusy());
  Range at48k = pcm(2, 16, 32);
  // The pin's range is now 48000 Hz alone. The caller's range holds both rates, so it is the pin
  // that leaves the running rate out.
  at48k.minimumRate = 48000;
  const ks::KsDataRangeAudio caller = make(pcm(2, 16, 32));
  const ks::KsDataRangeAudio pin = make(at48k);
  uint8_t answer[kDsoundFormatBytes] = {};
  uint32_t size = 0;
  EXPECT_EQ(IntersectAudio(&Context(), false, &caller.DataRange, &pin.DataRange, sizeof answer, answer, &size),
            STATUS_NO_MATCH);
}

TEST_F(AudioIntersectionTest, WhileAClientStreamsOnlyTheRunningRateIsOffered) {
  const win32::Handle render = OpenFilter(u"LINE12O");
  Wanted both;
  both.minimumRate = 44100;
  both.maximumRate = 48000;
  Wanted at48k;
  at48k.minimumRate = at48k.maximumRate = 48000;
  Picked picked;
  // While nobody streams, a rate that is not the current one is on offer; the refusal further down
  // is measured against this.
  ASSERT_EQ(Intersect(render, 0, at48k, 256, &picked), STATUS_SUCCESS);
  EXPECT_EQ(picked.rate, 48000u);
  {
    // The filter lives in this block only. Its end releases the rate, and the same 48000 Hz
    // request succeeds again afterwards.
    FakeControlFilter direct(Context());
    direct.running = true;
    ASSERT_TRUE(Context().IsBusy());
    ASSERT_EQ(Intersect(render, 0, both, 256, &picked), STATUS_SUCCESS);
    EXPECT_EQ(picked.rate, 44100u);
    // A range without the running rate gets no match; the pin does not answer with 44100 Hz
    // outside the caller's limits.
    EXPECT_EQ(Intersect(render, 0, at48k, 256), STATUS_NO_MATCH);
  }
  ASSERT_EQ(Intersect(render, 0, at48k, 256, &picked), STATUS_SUCCESS);
  EXPECT_EQ(picked.rate, 48000u);
  EXPECT_EQ(Process().Close(render), STATUS_SUCCESS);
}

ks::WaveFormatEx Wave(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                      uint16_t extra = 0) {
  // Derives the dependent fields so that they agree: two 16-bit channels give a block of 4 bytes
  // and 4 x 44100 = 176400 bytes per second. Cases that need a format which does not add up change
  // a field afterwards or write the struct by hand.
  const uint16_t align = uint16_t(channels * bits / 8);
  return {tag, channels, rate, align * rate, align, bits, extra};
}

TEST_F(AudioIntersectionTest, ProposedFormatsFollowTheRunningRateBeforeWindows8AndTheListAfter) {
  struct Case {
    const char* what;
    const char16_t* filter;
    uint32_t pin;
    ks::WaveFormatEx wave;
    NTSTATUS before8;  // the system before Windows 8
    NTSTATUS from8;
  };
  ks::WaveFormatEx badAverage = Wave(1, 2, 44100, 16);
  // 176401 in place of 176400: a single byte is enough for a refusal.
  badAverage.nAvgBytesPerSec += 1;
  // The two status columns differ in one row only: at 48000 Hz, listed but not current, the older
  // system answers no match and the newer one accepts. The other rows give the same result on
  // both. A four-channel group takes all 4 channels but not 3, and a 24-bit container is refused
  // although 24 valid bits in a 32-bit container are what the intersection offers.
  const Case cases[] = {
      {"PCM stereo at the running rate", u"LINE12O", 0, Wave(1, 2, 44100, 16), STATUS_SUCCESS, STATUS_SUCCESS},
      {"PCM stereo at another listed rate", u"LINE12O", 0, Wave(1, 2, 48000, 16), STATUS_NO_MATCH, STATUS_SUCCESS},
      {"a rate nobody lists", u"LINE12O", 0, Wave(1, 2, 96000, 16), STATUS_NO_MATCH, STATUS_NO_MATCH},
      {"32-bit extensible", u"LINE12I", 0, Wave(0xFFFE, 2, 44100, 32, 22), STATUS_SUCCESS, STATUS_SUCCESS},
      {"extensible over the whole group", u"MULTICHANNELO", 0, Wave(0xFFFE, 4, 44100, 16, 22), STATUS_SUCCESS,
       STATUS_SUCCESS},
      {"extensible over part of a group", u"MULTICHANNELO", 0, Wave(0xFFFE, 3, 44100, 16, 22), STATUS_NO_MATCH,
       STATUS_NO_MATCH},
      // The pin takes PCM over its whole group, and ignores a PCM format's extra size.
      {"PCM over the whole group", u"MULTICHANNELO", 0, Wave(1, 4, 44100, 16), STATUS_SUCCESS, STATUS_SUCCESS},
      {"24-bit container", u"LINE12O", 0, Wave(1, 2, 44100, 24), STATUS_NO_MATCH, STATUS_NO_MATCH},
      {"average bytes that do not add up", u"LINE12O", 0, badAverage, STATUS_NO_MATCH, STATUS_NO_MATCH},
      {"PCM with extra bytes", u"LINE12O", 0, Wave(1, 2, 44100, 16, 22), STATUS_SUCCESS, STATUS_SUCCESS},
      {"block align 0", u"LINE12O", 0, {1, 2, 44100, 0, 0, 16, 0}, STATUS_NO_MATCH, STATUS_NO_MATCH},
      {"the bridge pin", u"LINE12O", 1, Wave(1, 2, 44100, 16), STATUS_NO_MATCH, STATUS_NO_MATCH},
  };
  // One version from each side of Windows 8, so both status columns of the table are used.
  for (uint32_t system : {kernel::NTDDI_WIN7, kernel::NTDDI_WIN10}) {
    SCOPED_TRACE(system);
    // Set before Plug, so that the device starts under the system version being tested; it stays
    // in force until the end of this round.
    kernel::ScopedSystemDdiVersion version(system);
    ASSERT_EQ(Plug(devices::fixtures::ProductController(), FactoryOf<ClockRatesProduct>()), STATUS_SUCCESS);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const win32::Handle filter = OpenFilter(c.filter);
      EXPECT_EQ(Propose(filter, c.pin, c.wave), system < kernel::NTDDI_WIN8 ? c.before8 : c.from8);
      EXPECT_EQ(Process().Close(filter), STATUS_SUCCESS);
    }
    // S/PDIF is proposed only to an S/PDIF render pin, which the product has none of.
    const win32::Handle filter = OpenFilter(u"LINE12O");
    EXPECT_EQ(Propose(filter, 0, Wave(0x0092, 2, 44100, 16), kSubtypeSpdif0092), STATUS_NO_MATCH);
    EXPECT_EQ(Process().Close(filter), STATUS_SUCCESS);
  }
}

TEST_F(AudioIntersectionTest, AnSpdifPinOffersItsFramesAndTakesThemOnlyWhileNobodyStreams) {
  // The product has no S/PDIF render pin, so the test makes such a factory itself, with the same
  // two rates that the device offers.
  AudioFactoryParams params;
  std::u16string(u"S/PDIFO").copy(params.name, kFactoryNameCharacters);
  params.channelCount = 2;
  params.terminalKind = kTerminalSpdif;
  params.spdifRender = true;
  params.minimumRateHz = 44100;
  params.maximumRateHz = 48000;
  AudioFactoryContext* made = nullptr;
  ks::AcquireDevice(Device());
  ASSERT_EQ(AudioFactoryContext::Create(Context(), params, &made), STATUS_SUCCESS);
  ks::ReleaseDevice(Device());
  const win32::Handle filter = OpenFilter(u"SPDIFO");

  Wanted iec;
  iec.subFormat = kSubtypeSpdif0092;
  Picked picked;
  ASSERT_EQ(Intersect(filter, kAudioSpdifPin, iec, 256, &picked), STATUS_SUCCESS);
  // In the WAVEFORMATEX form the frames carry their own tag, not the extensible one.
  EXPECT_EQ(picked.tag, 0x0092);
  EXPECT_EQ(picked.subFormat, kSubtypeSpdif0092);
  EXPECT_EQ(picked.channels, 2u);
  EXPECT_EQ(picked.containerBits, 16u);
  EXPECT_EQ(picked.blockAlign, 4u);
  EXPECT_EQ(picked.channelMask, 3u);
  iec.subFormat = kSubtypeSpdif0164;
  iec.specifier = ks::KSDATAFORMAT_SPECIFIER_DSOUND;
  ASSERT_EQ(Intersect(filter, kAudioSpdifPin, iec, 256, &picked), STATUS_SUCCESS);
  EXPECT_EQ(picked.tag, 0xFFFE);  // the DirectSound form is always extensible
  EXPECT_EQ(picked.subFormat, kSubtypeSpdif0164);

  // 48000 Hz is listed but not current, so the first proposal also shows that the idle pin is not
  // held to 44100 Hz.
  const ks::WaveFormatEx frames = Wave(0x0092, 2, 48000, 16);
  EXPECT_EQ(Propose(filter, kAudioSpdifPin, frames, kSubtypeSpdif0092), STATUS_SUCCESS);
  // The same frames fail on the PCM streaming pin of this filter: the S/PDIF subformats belong to
  // the other pin.
  EXPECT_EQ(Propose(filter, kAudioStreamingPin, frames, kSubtypeSpdif0092), STATUS_NO_MATCH);
  EXPECT_EQ(Propose(filter, kAudioSpdifPin, Wave(0x0092, 2, 48000, 32), kSubtypeSpdif0092), STATUS_NO_MATCH);
  {
    // The very frames accepted above are refused inside this block, so the running stream alone
    // makes the difference.
    FakeControlFilter direct(Context());
    direct.running = true;
    EXPECT_EQ(Propose(filter, kAudioSpdifPin, frames, kSubtypeSpdif0092), STATUS_NO_MATCH);
  }
  EXPECT_EQ(Process().Close(filter), STATUS_SUCCESS);
}

}  // namespace
}  // namespace cadrel
