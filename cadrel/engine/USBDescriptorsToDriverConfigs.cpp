// USBDescriptorsToDriverConfigs.cpp: building, keeping and changing the configurations,
// MIDI port names, and the dump.
#include "cadrel/engine/USBDescriptorsToDriverConfigs.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "cadrel/engine/MidiTypes.h"
#include "platform/kernel/DebugPrint.h"
#include "platform/kernel/Format.h"
#include "platform/kernel/Irql.h"

namespace cadrel {
namespace {

// Turns the descriptors of an attached device into audio and MIDI configuration records, hands
// them out, and lets the device model adjust them. Initialize has to run first, because the
// counts, channels and ports used later are read from the descriptors it attaches. A record is
// built when it is first asked for and then kept in its slot, m_audio or m_midi. Changes go
// through ChangeCurrentAudio or ChangeCurrentMidi, which alter a clone and then put it in the
// slot, so a caller that holds the earlier record sees no change in it.
constexpr uint32_t kBuiltMaxClientBufferFrames = 4096;
constexpr uint32_t kBuiltEngineBlockFrames = 512;
// Answer of GetSecondBufferFrames when there is no current record or its list has no entry for the
// rate index.
constexpr uint32_t kNoSecondBufferFrames = 32;

// Whitespace tidied: characters 9 to 13 and the space (in compare form also '_') are
// separators; leading and trailing ones are dropped and each inner run becomes one space. In
// compare form A-Z also become lower case.
PoolString Tidy(std::u16string_view text, bool compareForm) {
  // The result cannot be longer than the input, since a written space stands for at least one
  // separator that was dropped. The extra character is room for the terminator, which no statement
  // here writes: the code counts on Buffer to supply it.
  PoolString out = PoolString::Buffer(text.size() + 1);
  if (!out) return out;
  size_t n = 0;
  bool pendingSpace = false;
  for (char16_t c : text) {
    bool separator = (c >= 9 && c <= 13) || c == u' ' || (compareForm && c == u'_');
    if (separator) {
      // A separator is remembered, not written. At the start n is 0, so leading ones vanish, and
      // at the end no character follows to flush the pending one. In compare form "  My__Box "
      // becomes "my box": both underscores collapse into the one space written before the 'b'.
      pendingSpace = n != 0;
      continue;
    }
    if (pendingSpace) out.Data()[n++] = u' ';
    pendingSpace = false;
    // Folds the letters A-Z only; an accented capital stays as it is and differs from its small
    // form in a comparison.
    if (compareForm && c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    out.Data()[n++] = c;
  }
  return out;
}

// True when text (compare form) starts with prefix (compare form) as a whole word or name:
// the next character ends the text or is a space, '(', '-', '/', ':' or '['.
bool StartsWithName(std::u16string_view text, std::u16string_view prefix) {
  // substr stops at the end of text, so a text shorter than prefix compares unequal without
  // reading past it. The empty prefix is refused because it would otherwise match at the start of
  // whatever text is given.
  if (text.empty() || prefix.empty() || text.substr(0, prefix.size()) != prefix) return false;
  if (text.size() == prefix.size()) return true;
  // The character after the prefix decides whether a name ended there. With prefix "usb box", the
  // text "usb box: out" matches at ':', while "usb boxes" does not, because 'e' continues the
  // word.
  switch (text[prefix.size()]) {
    case u' ':
    case u'(':
    case u'-':
    case u'/':
    case u':':
    case u'[': return true;
    default: return false;
  }
}

// a + " " + b (a null string when the pool refuses).
PoolString Join(std::u16string_view a, std::u16string_view b) {
  // Room for both texts, the space between them and a terminator: "ab" and "cde" need 2 + 3 + 2 =
  // 7 characters.
  PoolString out = PoolString::Buffer(a.size() + b.size() + 2);
  if (!out) return out;
  std::copy(a.begin(), a.end(), out.Data());
  out.Data()[a.size()] = u' ';
  std::copy(b.begin(), b.end(), out.Data() + a.size() + 1);
  return out;
}

}  // namespace

// ----- Attaching and building ----------------------------------------------------------------

NTSTATUS USBDescriptorsToDriverConfigs::Initialize(std::span<const uint8_t> deviceDescriptor,
                                                   std::span<const uint8_t> configurationSet,
                                                   StringFetch stringFetch, void* stringContext,
                                                   uint32_t midiPortNaming, bool spyPorts,
                                                   std::span<const ClassOverride> classOverrides) {
  kernel::AssertIrqlPassive("USBDescriptorsToDriverConfigs::Initialize");
  // The status is returned only at the end. When the pool refuses, the parser is left empty and
  // both configuration counts are 0, so the steps below drop the cached records instead of keeping
  // them for descriptors that are gone.
  NTSTATUS status = SetDescriptors(deviceDescriptor, configurationSet, stringFetch,
                                   stringContext, classOverrides);
  // Both settings must be stored before the MIDI comparison below, since BuildMidiConfiguration
  // reads them for the port names and the spy ports.
  m_midiPortNaming = midiPortNaming;
  m_spyPorts = spyPorts;

  // A device that comes back unchanged keeps its configurations, with every change the
  // device model made to them, and their ConfigurationIDs.
  bool keepAudio = false;
  // Keeping is considered only for a device with exactly one audio configuration whose record was
  // already built. The fresh record serves the comparison and is then discarded; if it cannot be
  // built, the old record is dropped as well.
  if (GetConfigurationCount(kConfigurationKindAudio) == 1 && m_audio[0]) {
    PoolRef<AudioStreamerConfiguration> fresh = BuildAudioConfiguration(0);
    keepAudio = fresh && fresh->IsEquivalent(*m_audio[0]);
  }
  if (!keepAudio) {
    for (PoolRef<const AudioStreamerConfiguration>& slot : m_audio) {
      if (!slot) continue;
      slot.Reset();
      // The base grows by one per built record that is dropped, which moves the ConfigurationIDs
      // of later records. With records 0 and 1 both built at base 0, the base becomes 2 and their
      // successors get IDs 2 and 3. Slots that were empty do not count.
      ++m_audioIdBase;
    }
  }

  bool keepMidi = false;
  // The same test for the single MIDI slot. A device without MIDI now has count 0, so a record
  // left from the previous device is dropped and the ID base moves on.
  if (GetConfigurationCount(kConfigurationKindMidi) == 1 && m_midi) {
    PoolRef<MidiStreamerConfiguration> fresh = BuildMidiConfiguration(0);
    keepMidi = fresh && fresh->IsEquivalent(*m_midi);
  }
  if (!keepMidi && m_midi) {
    m_midi.Reset();
    ++m_midiIdBase;
  }
  return status;
}

// Stores the index and builds nothing; the record is made when it is first fetched. An index out
// of range leaves the earlier selection in place.
NTSTATUS USBDescriptorsToDriverConfigs::SelectAudioConfiguration(uint32_t index) {
  if (index >= GetConfigurationCount(kConfigurationKindAudio)) return STATUS_UNSUCCESSFUL;
  m_currentAudio = index;
  return STATUS_SUCCESS;
}

// Builds the record on the first request and returns the kept one afterwards. A failed build
// leaves the slot empty, so null is returned now and the next call tries again.
PoolRef<const AudioStreamerConfiguration> USBDescriptorsToDriverConfigs::GetAudioConfiguration(
    uint32_t index) {
  if (index >= GetConfigurationCount(kConfigurationKindAudio)) return nullptr;
  if (!m_audio[index]) m_audio[index] = BuildAudioConfiguration(index);
  return m_audio[index];
}

PoolRef<const MidiStreamerConfiguration> USBDescriptorsToDriverConfigs::GetMidiConfiguration(
    uint32_t index) {
  if (index >= GetConfigurationCount(kConfigurationKindMidi)) return nullptr;
  // One slot is enough because there is at most one MIDI configuration: an index that passes the
  // check above is 0.
  if (!m_midi) m_midi = BuildMidiConfiguration(index);
  return m_midi;
}

// Channels the device itself offers in a direction, read from the descriptors and not from the
// record, so changed names or counts do not affect it. The alternate setting is n + 1, and the cap
// is the one BuildDirection applies, which keeps both counts equal.
uint32_t USBDescriptorsToDriverConfigs::DescriptorChannelCount(uint32_t n,
                                                               uint32_t direction) const {
  int32_t f = GetAudioControlIndexOfConfiguration(kConfigurationKindAudio, n);
  if (f < 0) return 0;
  return std::min(GetChannelCount(uint32_t(f), direction, n + 1), kMaxDirectionChannels);
}

// Stores the channel names and the sample-format groups of one direction in a record under
// construction. Called once for render and once for capture by BuildAudioConfiguration, which
// discards the record when either call fails.
NTSTATUS USBDescriptorsToDriverConfigs::BuildDirection(AudioStreamerConfiguration& record,
                                                       uint32_t f, uint32_t setting,
                                                       uint32_t direction) {
  uint32_t channels = std::min(GetChannelCount(f, direction, setting), kMaxDirectionChannels);
  // A device without this direction is no error: the record's side for it stays as it was created,
  // and the other direction can still be built.
  if (channels == 0) return STATUS_SUCCESS;
  bool render = direction == kDirectionRender;

  PoolArray<PoolString> names;
  PoolArray<const char16_t*> pointers;
  // names owns the texts and pointers only refers to them. Both are released on return, so the
  // pointers are good for the setter call below and must not be kept beyond it.
  if (!names.Allocate(channels) || !pointers.Allocate(channels)) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  for (uint32_t i = 0; i < channels; ++i) {
    names[i] = GetChannelName(f, direction, setting, i);
    pointers[i] = names[i].Get();  // a name the pool refused is stored as empty
  }
  NTSTATUS status = render ? record.SetRenderChannelNames(channels, pointers.Data())
                           : record.SetCaptureChannelNames(channels, pointers.Data());
  if (!NT_SUCCESS(status)) return status;

  // Groups of at most 32 channels (a group's channel mask is 32 bits wide). A direction
  // streamed on several interfaces has groups of its own for each interface, in order of
  // interface number and in that interface's format: the transport hands the engine each
  // pipe's data as the groups after those of the direction's earlier pipes, each member with
  // its own channels. One interface, or members whose groups would not fit, take the
  // direction's channels in one format as they come.
  PoolArray<ChannelGroup> groups;
  if (!groups.Allocate(kMaxChannelGroups)) return STATUS_INSUFFICIENT_RESOURCES;
  uint32_t count = 0;
  auto add = [&](int32_t position, uint32_t n) {  // false when the groups do not fit
    const uint32_t format = GetSampleFormat(GetFormatTypeDescriptor(position));
    // Splits n channels into full groups and a remainder: 40 channels become groups of 32 and 8.
    // The limit is tested before a group is written, so a run that does not fit stops at the end
    // of the array. With n = 0 no group is added.
    for (; n != 0; ++count) {
      if (count == kMaxChannelGroups) return false;
      groups[count].format = format;
      groups[count].channelCount = std::min(n, kMaxGroupChannels);
      n -= uint32_t(groups[count].channelCount);
    }
    return true;
  };
  std::array<int32_t, kMaxChannelGroups> members;
  // The returned number is that of the existing members, while at most members.size() positions
  // are written. It may therefore exceed the array, and has to be checked before members is
  // indexed with it.
  const uint32_t memberCount = GetAudioStreamingInOrder(f, direction, setting, members);
  bool laid = memberCount >= 2 && memberCount <= members.size();
  if (laid) {
    const uint32_t version = GetAudioControlVersion(f);
    // left starts at the capped channel count, so the groups cannot add up to more channels than
    // were named above. If the cap left 14 channels for members of 10 and 8, the first would take
    // 10 and the second the remaining 4.
    for (uint32_t k = 0, left = channels; k < memberCount && left != 0 && laid; ++k) {
      const uint32_t taken = std::min(GetStreamingChannelCount(members[k], version), left);
      laid = add(members[k], taken);
      left -= taken;
    }
  }
  if (!laid) {
    // Starts again from the first group, overwriting whatever an attempt that ran out of groups
    // had laid. The format then comes from the one interface FindAudioStreaming returns and holds
    // for all channels of the direction.
    count = 0;
    (void)add(FindAudioStreaming(f, direction, setting), channels);  // channels fit 32 groups
  }
  return render ? record.SetRenderFormats(count, groups.Data())
                : record.SetCaptureFormats(count, groups.Data());
}

// Makes a new record from the descriptors without touching the slots, which lets Initialize use it
// for a comparison and GetAudioConfiguration for the real one. After the first failing step the
// remaining setters are skipped, and the unfinished record is released by returning null.
PoolRef<AudioStreamerConfiguration> USBDescriptorsToDriverConfigs::BuildAudioConfiguration(
    uint32_t n) {
  int32_t function = GetAudioControlIndexOfConfiguration(kConfigurationKindAudio, n);
  if (function < 0) return nullptr;
  uint32_t f = uint32_t(function);
  // Configuration 0 uses alternate setting 1, configuration 1 uses setting 2 and so on. Setting 0
  // of an Audio Streaming interface is by USB audio convention the idle one without bandwidth, so
  // it does not carry a configuration.
  uint32_t setting = GetAlternateSettingOfConfiguration(n);
  PoolRef<AudioStreamerConfiguration> record =
      MakePoolRef<AudioStreamerConfiguration>(kConfigurationRecordTag);
  if (!record) return nullptr;
  // The ID is the index plus the current base, so it differs from the index once records have been
  // dropped: index 1 at base 2 gives 3.
  NTSTATUS status = record->SetConfigurationId(n + uint32_t(m_audioIdBase));
  if (NT_SUCCESS(status)) status = BuildDirection(*record, f, setting, kDirectionRender);
  if (NT_SUCCESS(status)) status = BuildDirection(*record, f, setting, kDirectionCapture);
  // Class 1 devices list their rates; class 2 and 3 rates reach the record later, read from
  // the device's clock.
  if (uint32_t count = GetDiscreteRateCount(f, setting); NT_SUCCESS(status) && count != 0) {
    PoolArray<uint32_t> rates;
    status = rates.Allocate(count) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    // The status in the loop condition keeps a refused allocation from being written to.
    for (uint32_t k = 0; NT_SUCCESS(status) && k < count; ++k) {
      rates[k] = GetDiscreteRate(f, setting, k);
    }
    if (NT_SUCCESS(status)) status = record->SetRates(count, rates.Data());
  }
  // Starting values for a new record; SetMaxClientBufferFrames and SetEngineBlockFrames of this
  // class can replace them later.
  if (NT_SUCCESS(status)) status = record->SetMaxClientBufferFrames(kBuiltMaxClientBufferFrames);
  if (NT_SUCCESS(status)) status = record->SetEngineBlockFrames(kBuiltEngineBlockFrames);
  return NT_SUCCESS(status) ? record : nullptr;
}

// Ports the descriptors offer, cut to kMaxMidiPorts; 0 without a MIDI function. The setters below
// measure a caller's counts against this and not against the record, whose port lists may have
// been shortened.
uint32_t USBDescriptorsToDriverConfigs::DescriptorMidiPortCount(uint32_t direction) const {
  int32_t f = GetAudioControlIndexOfConfiguration(kConfigurationKindMidi, m_currentMidi);
  return f < 0 ? 0 : std::min(GetMidiPortCount(uint32_t(f), direction), kMaxMidiPorts);
}

// Spy ports come as one per render port or not at all, because they share the limit of
// kMaxMidiPorts with the capture ports. If the limit were 16, 10 capture and 6 render ports would
// give 6 spies, while 10 and 7 would give none.
uint32_t USBDescriptorsToDriverConfigs::SpyPortCount() const {
  if (!m_spyPorts) return 0;
  uint32_t render = DescriptorMidiPortCount(kDirectionRender);
  return DescriptorMidiPortCount(kDirectionCapture) + render <= kMaxMidiPorts ? render : 0;
}

// Makes a new record without storing it, as BuildAudioConfiguration does. The index selects the
// function and the ID, whereas the port counts come from m_currentMidi, so the two have to mean
// the same configuration.
PoolRef<MidiStreamerConfiguration> USBDescriptorsToDriverConfigs::BuildMidiConfiguration(
    uint32_t index) {
  int32_t function = GetAudioControlIndexOfConfiguration(kConfigurationKindMidi, index);
  if (function < 0) return nullptr;
  uint32_t f = uint32_t(function);
  PoolRef<MidiStreamerConfiguration> record =
      MakePoolRef<MidiStreamerConfiguration>(kConfigurationRecordTag);
  if (!record) return nullptr;
  NTSTATUS status = record->SetConfigurationId(index + uint32_t(m_midiIdBase));

  // Names of the ports of one direction, pointers to them as the record setters take them.
  PoolArray<PoolString> names;
  PoolArray<const char16_t*> pointers;
  // Fills names and pointers for one direction. Both arrays are shared by the two calls below, so
  // the render names must have been handed to the record before the capture call allocates them
  // anew.
  auto nameAll = [&](uint32_t direction, uint32_t count) {
    if (!names.Allocate(count) || !pointers.Allocate(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      names[i] = MidiPortName(f, direction, i);
      pointers[i] = names[i].Get();
    }
    return true;
  };

  uint32_t render = DescriptorMidiPortCount(kDirectionRender);
  uint32_t capture = DescriptorMidiPortCount(kDirectionCapture);
  uint32_t spies = SpyPortCount();
  // Render ports go in first: the capture step passes no spy names, and the record then takes them
  // from the render ports it already holds.
  if (NT_SUCCESS(status) && render != 0) {
    // SetRenderPorts also leaves every port without an output limit.
    status = nameAll(kDirectionRender, render) ? record->SetRenderPorts(render, pointers.Data())
                                               : STATUS_INSUFFICIENT_RESOURCES;
  }
  // Spy ports alone are reason enough for this step. With capture = 0 and spies above 0, nameAll
  // runs with a count of 0, and its two allocations of no elements must succeed for the spies to
  // be stored.
  if (NT_SUCCESS(status) && (capture != 0 || spies != 0)) {
    // Without spy names the spy ports take the render port names.
    status = nameAll(kDirectionCapture, capture)
                 ? record->SetCapturePorts(capture, pointers.Data(), spies, nullptr)
                 : STATUS_INSUFFICIENT_RESOURCES;
  }
  return NT_SUCCESS(status) ? record : nullptr;
}

// ----- MIDI port names -----------------------------------------------------------------------

PoolString USBDescriptorsToDriverConfigs::MidiPortName(uint32_t f, uint32_t direction,
                                                       uint32_t port) {
  // In this mode the jack's own name is not looked up. Capture port 0 of a device with product
  // "Box" becomes "MIDIIN1 (Box)"; a device without a product string gives empty parentheses,
  // since GetProduct does not return null.
  if (m_midiPortNaming == kMidiPortNamesNumbered) {
    char16_t name[64];
    (void)kernel::FormatWide(name, 64,
                             direction == kDirectionCapture ? u"MIDIIN%d (%s)" : u"MIDIOUT%d (%s)",
                             int32_t(port + 1), GetProduct());
    return PoolString::Copy(name);
  }
  PoolString jackName = GetMidiPortName(f, direction, port);
  // Jack mode takes the device's text unaltered. A jack without a name falls through to the
  // composed form, so such a port still gets a usable name.
  if (m_midiPortNaming == kMidiPortNamesJack && jackName.Length() != 0) return jackName;
  return ComposedMidiPortName(jackName.GetOrEmpty(), port);
}

// Puts the device's name before the port's unless the port already carries it. For product "Studio
// Box", the jack "Out 1" gives "Studio Box Out 1", while "studio_box: Out 1" has the key "studio
// box: out 1", matches up to the ':' and is kept alone. The comparison uses keys; the result keeps
// the spelling from the device, with whitespace tidied.
PoolString USBDescriptorsToDriverConfigs::ComposedMidiPortName(const char16_t* jackName,
                                                               uint32_t port) {
  PoolString product = Tidy(GetProduct(), false);
  PoolString manufacturer = Tidy(GetManufacturer(), false);
  // device is a view into product or manufacturer, or the literal, and owns nothing. Both strings
  // must stay alive and unchanged until the final Join has copied from it.
  std::u16string_view device = product.Length() != 0        ? product.View()
                               : manufacturer.Length() != 0 ? manufacturer.View()
                                                            : u"USB MIDI Device";
  PoolString portName = Tidy(jackName, false);
  if (portName.Length() == 0) {
    // 24 characters hold the longest result: "Port " takes 5, the largest 32-bit number 10 digits,
    // the terminator 1. The number counts from 1, so port 0 is "Port 1".
    portName = PoolString::Buffer(24);
    if (portName) (void)kernel::FormatWide(portName.Data(), 24, u"Port %u", port + 1);
  }
  if (!portName) return {};

  // The jack name stands alone when it already begins with the device's name, or with the
  // manufacturer and product names together.
  PoolString portKey = Tidy(portName.View(), true);
  // The temporary key lives until the end of this statement, long enough for the comparison that
  // looks into it; a view of it must not be stored for later.
  bool named = StartsWithName(portKey.View(), Tidy(device, true).View());
  // The second test covers jacks named "maker product ...", which do not start with the product
  // name. It needs both strings, as with one missing the first test has already compared the
  // other.
  if (!named && product.Length() != 0 && manufacturer.Length() != 0) {
    PoolString both = Join(manufacturer.View(), product.View());
    named = StartsWithName(portKey.View(), Tidy(both.View(), true).View());
  }
  return named ? std::move(portName) : Join(device, portName.View());
}

// ----- Reading -------------------------------------------------------------------------------

uint32_t USBDescriptorsToDriverConfigs::GetMaxMinimumBufferFrames() {
  // Walks all audio configurations, not just the selected one, and builds those not yet built on
  // the way. A configuration that cannot be built is passed over; without a value the result is 0.
  uint32_t largest = 0;
  for (uint32_t n = 0, count = GetConfigurationCount(kConfigurationKindAudio); n < count; ++n) {
    if (PoolRef<const AudioStreamerConfiguration> record = GetAudioConfiguration(n)) {
      for (uint32_t frames : record->MinimumBufferFrames()) largest = std::max(largest, frames);
    }
  }
  return largest;
}

uint32_t USBDescriptorsToDriverConfigs::GetSecondBufferFrames(uint32_t rateIndex) {
  PoolRef<const AudioStreamerConfiguration> record = GetCurrentAudioConfiguration();
  if (!record) return kNoSecondBufferFrames;
  std::span<const uint32_t> frames = record->SecondBufferFrames();
  return rateIndex < frames.size() ? frames[rateIndex] : kNoSecondBufferFrames;
}

uint32_t USBDescriptorsToDriverConfigs::GetRateCount() {
  uint32_t configurations = GetConfigurationCount(kConfigurationKindAudio);
  if (configurations == 0) return 0;
  // With a single configuration or class version 2 and up, the current record holds the rates,
  // including those stored through SetRates. Otherwise the rates are spread over several
  // configurations, and the descriptors are read instead, so SetRates has no influence on the
  // answer there.
  if (configurations == 1 || GetAudioClassVersion(kConfigurationKindAudio) > 1) {
    PoolRef<const AudioStreamerConfiguration> record = GetCurrentAudioConfiguration();
    return record ? record->RateCount() : 0;
  }
  // Several class 1 configurations: all their discrete rates, in configuration order.
  uint32_t total = 0;
  for (uint32_t n = 0; n < configurations; ++n) {
    int32_t f = GetAudioControlIndexOfConfiguration(kConfigurationKindAudio, n);
    // f needs no check, because n is below the configuration count and so has a function behind
    // it. Rates are added up without removing duplicates: a rate offered by two configurations
    // counts twice.
    total += GetDiscreteRateCount(uint32_t(f), n + 1);
  }
  return total;
}

uint32_t USBDescriptorsToDriverConfigs::GetRate(uint32_t index) {
  uint32_t configurations = GetConfigurationCount(kConfigurationKindAudio);
  if (configurations == 0) return 0;
  // Must make the same choice as GetRateCount, or indexes below the count would lead to different
  // rates than were counted.
  if (configurations == 1 || GetAudioClassVersion(kConfigurationKindAudio) > 1) {
    PoolRef<const AudioStreamerConfiguration> record = GetCurrentAudioConfiguration();
    return record ? record->Rate(index) : 0;
  }
  for (uint32_t n = 0; n < configurations; ++n) {
    uint32_t f = uint32_t(GetAudioControlIndexOfConfiguration(kConfigurationKindAudio, n));
    uint32_t count = GetDiscreteRateCount(f, n + 1);
    if (index < count) return GetDiscreteRate(f, n + 1, index);
    // Turns the index into one relative to the next configuration. With 3 rates in the first and 2
    // in the second, index 3 fails the first test, becomes 0 and yields the second configuration's
    // first rate; index 5 runs past both and gives 0.
    index -= count;
  }
  return 0;
}

// ----- Changing ------------------------------------------------------------------------------

template <class Change>
NTSTATUS USBDescriptorsToDriverConfigs::ChangeCurrentAudio(NTSTATUS missing, Change&& change) {
  // Besides testing for a current record, this call fills the slot if needed, which the Clone
  // below depends on. The caller chooses the status for a missing record.
  if (!GetCurrentAudioConfiguration()) return missing;
  PoolRef<AudioStreamerConfiguration> copy = m_audio[m_currentAudio]->Clone();
  if (!copy) return STATUS_INSUFFICIENT_RESOURCES;
  Outcome outcome = change(*copy);
  // The change decides on publishing separately from its status, so a partly applied change can be
  // kept while its error is reported. Running out of memory is the exception: the copy may be half
  // changed, so it is discarded and the old record stays.
  if (outcome.publish && outcome.status != STATUS_INSUFFICIENT_RESOURCES) {
    m_audio[m_currentAudio] = std::move(copy);
  }
  return outcome.status;
}

template <class Change>
NTSTATUS USBDescriptorsToDriverConfigs::ChangeCurrentMidi(Change&& change) {
  // Same procedure as ChangeCurrentAudio, for the one MIDI slot and with a fixed status when there
  // is no record.
  if (!GetCurrentMidiConfiguration()) return STATUS_INVALID_PARAMETER;
  PoolRef<MidiStreamerConfiguration> copy = m_midi->Clone();
  if (!copy) return STATUS_INSUFFICIENT_RESOURCES;
  Outcome outcome = change(*copy);
  if (outcome.publish && outcome.status != STATUS_INSUFFICIENT_RESOURCES) {
    m_midi = std::move(copy);
  }
  return outcome.status;
}

// Runs one setter of the record on the copy and publishes it on success only, so a refused value
// leaves the current record as it was. Params and Args are separate packs so that an argument may
// convert to the setter's parameter type; a single pack would demand identical types.
template <class... Params, class... Args>
NTSTATUS USBDescriptorsToDriverConfigs::ApplyToCurrentAudio(
    NTSTATUS missing, NTSTATUS (AudioStreamerConfiguration::*setter)(Params...), Args... args) {
  return ChangeCurrentAudio(missing, [&](AudioStreamerConfiguration& record) {
    NTSTATUS status = (record.*setter)(args...);
    return Outcome{status, NT_SUCCESS(status)};
  });
}

NTSTATUS USBDescriptorsToDriverConfigs::SetRates(uint32_t count, const uint32_t* rates) {
  // An empty list is refused before a copy is made, so the rates of a record cannot be cleared
  // through this call.
  if (count == 0 || rates == nullptr) return STATUS_INVALID_PARAMETER;
  return ApplyToCurrentAudio(STATUS_INVALID_PARAMETER, &AudioStreamerConfiguration::SetRates, count,
                             rates);
}

// Passes count and values on without a check of its own, as do most setters below; the record's
// setter decides what is acceptable.
NTSTATUS USBDescriptorsToDriverConfigs::SetPacketFrames(uint32_t count, const uint32_t* values) {
  return ApplyToCurrentAudio(STATUS_INVALID_PARAMETER, &AudioStreamerConfiguration::SetPacketFrames,
                             count, values);
}

NTSTATUS USBDescriptorsToDriverConfigs::SetMinimumBufferFrames(uint32_t count,
                                                               const uint32_t* values) {
  return ApplyToCurrentAudio(STATUS_INVALID_PARAMETER,
                             &AudioStreamerConfiguration::SetMinimumBufferFrames, count, values);
}

NTSTATUS USBDescriptorsToDriverConfigs::SetSecondBufferFrames(uint32_t count,
                                                              const uint32_t* values) {
  return ApplyToCurrentAudio(STATUS_INVALID_PARAMETER,
                             &AudioStreamerConfiguration::SetSecondBufferFrames, count, values);
}

NTSTATUS USBDescriptorsToDriverConfigs::SetCaptureGroupings(uint32_t count,
                                                            const ChannelGrouping* records,
                                                            const char16_t* const* names,
                                                            const void* const* identifiers) {
  return ApplyToCurrentAudio(STATUS_INVALID_PARAMETER,
                             &AudioStreamerConfiguration::SetCaptureGroupings, count, records,
                             names, identifiers);
}

NTSTATUS USBDescriptorsToDriverConfigs::SetRenderGroupings(uint32_t count,
                                                           const ChannelGrouping* records,
                                                           const char16_t* const* names,
                                                           const void* const* identifiers) {
  return ApplyToCurrentAudio(STATUS_INVALID_PARAMETER,
                             &AudioStreamerConfiguration::SetRenderGroupings, count, records, names,
                             identifiers);
}

NTSTATUS USBDescriptorsToDriverConfigs::ChangeChannelNames(uint32_t direction, uint32_t count,
                                                           const char16_t* const* names) {
  if (!GetCurrentAudioConfiguration()) return STATUS_INVALID_PARAMETER;
  uint32_t channels = DescriptorChannelCount(m_currentAudio, direction);
  // The list must name at least the channels the device has. For a device with 8 channels, 6 names
  // are refused, 8 are stored as given, and with 10 the names are stored and the channel count is
  // then set back to 8.
  if (count < channels) return STATUS_INVALID_PARAMETER;
  return ChangeCurrentAudio(STATUS_INVALID_PARAMETER, [&](AudioStreamerConfiguration& record) {
    bool render = direction == kDirectionRender;
    NTSTATUS status = render ? record.SetRenderChannelNames(count, names)
                             : record.SetCaptureChannelNames(count, names);
    // Nothing is published if the names were refused. When their number equals the device's
    // channels, the count is already right and the second step is skipped.
    if (!NT_SUCCESS(status) || count == channels) return Outcome{status, NT_SUCCESS(status)};
    // Extra names are kept, but only the device's channels are in use; the names stay
    // stored whatever the count check answers.
    status = render ? record.SetRenderChannelCount(channels)
                    : record.SetCaptureChannelCount(channels);
    return Outcome{status, true};
  });
}

NTSTATUS USBDescriptorsToDriverConfigs::SetCaptureChannelNames(uint32_t count,
                                                               const char16_t* const* names) {
  return ChangeChannelNames(kDirectionCapture, count, names);
}

NTSTATUS USBDescriptorsToDriverConfigs::SetRenderChannelNames(uint32_t count,
                                                              const char16_t* const* names) {
  return ChangeChannelNames(kDirectionRender, count, names);
}

NTSTATUS USBDescriptorsToDriverConfigs::SetCaptureChannelTags(uint32_t count,
                                                              const uint32_t* values) {
  return ApplyToCurrentAudio(STATUS_INVALID_PARAMETER,
                             &AudioStreamerConfiguration::SetCaptureChannelTags, count, values);
}

NTSTATUS USBDescriptorsToDriverConfigs::SetRenderChannelTags(uint32_t count,
                                                             const uint32_t* values) {
  return ApplyToCurrentAudio(STATUS_INVALID_PARAMETER,
                             &AudioStreamerConfiguration::SetRenderChannelTags, count, values);
}

NTSTATUS USBDescriptorsToDriverConfigs::SetEngineBlockFrames(uint32_t value) {
  return ApplyToCurrentAudio(STATUS_INVALID_PARAMETER,
                             &AudioStreamerConfiguration::SetEngineBlockFrames, value);
}

NTSTATUS USBDescriptorsToDriverConfigs::SetMaxClientBufferFrames(uint32_t value) {
  return ApplyToCurrentAudio(STATUS_INVALID_PARAMETER,
                             &AudioStreamerConfiguration::SetMaxClientBufferFrames, value);
}

// Without a current record this setter and the two format setters below answer
// STATUS_UNSUCCESSFUL, unlike the other audio setters, which answer STATUS_INVALID_PARAMETER.
NTSTATUS USBDescriptorsToDriverConfigs::SetOptionWord(uint64_t value) {
  return ApplyToCurrentAudio(STATUS_UNSUCCESSFUL, &AudioStreamerConfiguration::SetOptionWord,
                             value);
}

NTSTATUS USBDescriptorsToDriverConfigs::SetCaptureFormats(uint32_t count,
                                                          const ChannelGroup* entries) {
  return ApplyToCurrentAudio(STATUS_UNSUCCESSFUL, &AudioStreamerConfiguration::SetCaptureFormats,
                             count, entries);
}

NTSTATUS USBDescriptorsToDriverConfigs::SetRenderFormats(uint32_t count,
                                                         const ChannelGroup* entries) {
  return ApplyToCurrentAudio(STATUS_UNSUCCESSFUL, &AudioStreamerConfiguration::SetRenderFormats,
                             count, entries);
}

NTSTATUS USBDescriptorsToDriverConfigs::SetRenderPorts(uint32_t count,
                                                       const char16_t* const* names) {
  // Fewer ports than the device has are let through here, more are not. The record is tested
  // first, so the answer is the same for a missing configuration and for too many ports.
  if (!GetCurrentMidiConfiguration() || count > DescriptorMidiPortCount(kDirectionRender)) {
    return STATUS_INVALID_PARAMETER;
  }
  return ChangeCurrentMidi([&](MidiStreamerConfiguration& record) {
    NTSTATUS status = record.SetRenderPorts(count, names);
    return Outcome{status, NT_SUCCESS(status)};
  });
}

NTSTATUS USBDescriptorsToDriverConfigs::SetCapturePorts(uint32_t count,
                                                        const char16_t* const* names,
                                                        uint32_t spyCount,
                                                        const char16_t* const* spyNames) {
  if (!GetCurrentMidiConfiguration()) return STATUS_INVALID_PARAMETER;
  uint32_t capturePorts = DescriptorMidiPortCount(kDirectionCapture);
  uint32_t spyPorts = SpyPortCount();
  // Either capture names only, or capture names followed by one spy name per render port.
  bool withSpyNames = count > capturePorts;
  // With 2 capture and 3 spy ports, a count of 2 names the capture ports, and 5 names the capture
  // ports first and the spies after them; 4 is refused because the spy names would be incomplete.
  // Without spy ports, a count above the capture ports is refused.
  if (withSpyNames && uint64_t(count) != uint64_t(capturePorts) + spyPorts) {
    return STATUS_INVALID_PARAMETER;
  }
  // A spyCount of 0 asks for the spy ports to be worked out below; another value has to match the
  // number of spy ports exactly.
  if (spyCount != 0 && spyCount != spyPorts) return STATUS_INVALID_PARAMETER;
  uint32_t captureCount = withSpyNames ? capturePorts : count;
  return ChangeCurrentMidi([&](MidiStreamerConfiguration& record) {
    // A spy list given explicitly takes precedence: with spyCount above 0, spy names at the tail
    // of names are not used.
    uint32_t spies = spyCount;
    const char16_t* const* spyList = spyNames;
    if (spyCount == 0 && spyPorts != 0) {
      // The spy ports mirror the render ports: named from the list when it carries their
      // names, else like the render ports are named now.
      spies = withSpyNames ? spyPorts : record.NumRenderPorts();
      // The spy names begin right after the capture names. A null names is tested first so that no
      // offset is added to it; a null spyList makes the record use its render port names.
      spyList = withSpyNames && names != nullptr ? names + capturePorts : nullptr;
    }
    NTSTATUS status = record.SetCapturePorts(captureCount, names, spies, spyList);
    return Outcome{status, NT_SUCCESS(status)};
  });
}

// Published whatever status the setter returns, apart from STATUS_INSUFFICIENT_RESOURCES, so what
// it stored before an error remains. SetCaptureGroupIds and SetMaxBytesPerSec work the same way.
NTSTATUS USBDescriptorsToDriverConfigs::SetRenderGroupIds(uint32_t count, const int32_t* values) {
  return ChangeCurrentMidi([&](MidiStreamerConfiguration& record) {
    return Outcome{NTSTATUS(record.SetRenderGroupIds(count, values)), true};
  });
}

NTSTATUS USBDescriptorsToDriverConfigs::SetCaptureGroupIds(uint32_t count,
                                                           const int32_t* values) {
  return ChangeCurrentMidi([&](MidiStreamerConfiguration& record) {
    return Outcome{NTSTATUS(record.SetCaptureGroupIds(count, values)), true};
  });
}

// One value per render port, in bytes per second; 0 means no limit, which Dump prints as
// "Unlimited".
NTSTATUS USBDescriptorsToDriverConfigs::SetMaxBytesPerSec(uint32_t count, const uint32_t* values) {
  return ChangeCurrentMidi([&](MidiStreamerConfiguration& record) {
    return Outcome{NTSTATUS(record.SetMaxBytesPerSec(count, values)), true};
  });
}

NTSTATUS USBDescriptorsToDriverConfigs::HideRenderPorts(uint32_t count,
                                                        const uint32_t* portIndexes) {
  // Ports in range are hidden even when the list also names ports that do not exist.
  return ChangeCurrentMidi([&](MidiStreamerConfiguration& record) {
    return Outcome{record.HideRenderPorts(count, portIndexes), true};
  });
}

// As in HideRenderPorts, the copy is published even when the status reports an error, unless
// memory ran out.
NTSTATUS USBDescriptorsToDriverConfigs::HideCapturePorts(uint32_t count,
                                                         const uint32_t* portIndexes) {
  return ChangeCurrentMidi([&](MidiStreamerConfiguration& record) {
    return Outcome{record.HideCapturePorts(count, portIndexes), true};
  });
}

// ----- Dump ----------------------------------------------------------------------------------

void USBDescriptorsToDriverConfigs::Dump() {
  if (!HasDescriptors()) return;
  USBAudioDescriptorParser::Dump();
  kernel::DbgPrint(
      "-----------------------------USBDescriptorsToDriverConfigs-------------------------------"
      "\n");
  for (uint32_t n = 0, count = GetConfigurationCount(kConfigurationKindMidi); n < count; ++n) {
    // Builds the record if nobody has asked for it yet, so a dump can allocate memory and request
    // strings from the device. The audio loop below does the same.
    PoolRef<const MidiStreamerConfiguration> midi = GetMidiConfiguration(n);
    if (!midi) continue;
    kernel::DbgPrint("\n\nMidiStreamerConfiguration: %u\n", n);
    kernel::DbgPrint("ConfigurationID: %u\n", midi->ConfigurationID());
    kernel::DbgPrint("HasSpyPorts: %s\n", midi->HasSpyPorts() ? "True" : "False");
    kernel::DbgPrint("NumCapturePorts: %u\n", midi->NumCapturePorts());
    for (uint32_t i = 0; i < midi->NumCapturePorts(); ++i) {
      kernel::DbgPrint("CapturePort %d FriendlyName: %ws\n", i, midi->CaptureFriendlyName(i));
      kernel::DbgPrint("CapturePort %d GroupID: %d\n", i, midi->CaptureGroupIDs()[i]);
    }
    kernel::DbgPrint("NumRenderPorts: %u\n", midi->NumRenderPorts());
    for (uint32_t i = 0; i < midi->NumRenderPorts(); ++i) {
      kernel::DbgPrint("RenderPort %d FriendlyName: %ws\n", i, midi->RenderFriendlyName(i));
      kernel::DbgPrint("RenderPort %d GroupID: %d\n", i, midi->RenderGroupIDs()[i]);
      uint32_t limit = midi->MaxBytesPerSec()[i];
      if (limit == 0) {
        kernel::DbgPrint("RenderPort %d MaxBytesPerSec: Unlimited\n", i);
      } else {
        kernel::DbgPrint("RenderPort %d MaxBytesPerSec: %u\n", i, limit);
      }
    }
  }
  for (uint32_t n = 0, count = GetConfigurationCount(kConfigurationKindAudio); n < count; ++n) {
    PoolRef<const AudioStreamerConfiguration> audio = GetAudioConfiguration(n);
    if (!audio) continue;
    kernel::DbgPrint("\n\nAudioStreamerConfiguration: %u\n", n);
    kernel::DbgPrint("ConfigurationID: %u\n", audio->ConfigurationID());
    auto side = [](const char* label, uint64_t channels, ChannelGroupList formats,
                   const ChannelList& names) {
      kernel::DbgPrint("NumHardware%sChannels: %u\n", label, uint32_t(channels));
      if (channels == 0) return;
      // Prints the format of the first group only; a direction streamed on several interfaces may
      // have further groups in other formats.
      uint32_t format = formats.count != 0 ? formats.groups[0].format : SAMPLE_FORMAT_INVALID;
      kernel::DbgPrint("%s Sample Format: %s\n", label, GetSampleFormatName(format));
      // Runs over the stored names and not the channels in use, so it can print more lines than
      // the channel count above when extra names were stored through ChangeChannelNames.
      for (uint64_t i = 0; i < names.NameCount(); ++i) {
        kernel::DbgPrint("%s Channel %d FriendlyName: %ws\n", label, int32_t(i),
                         names.FriendlyName(i));
      }
    };
    side("Capture", audio->NumHardwareCaptureChannels(), audio->CaptureFormats(),
         audio->CaptureChannels());
    side("Render", audio->NumHardwareRenderChannels(), audio->RenderFormats(),
         audio->RenderChannels());
    kernel::DbgPrint("The Audio Control Interface number for this Configuration is: %d\n",
                     GetAudioControlInterfaceNumber(n));
  }
  kernel::DbgPrint("---------------------------------------------------------------------\n");
}

}  // namespace cadrel
