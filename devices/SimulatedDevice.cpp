// SimulatedDevice.cpp: descriptors, requests, audio and MIDI endpoints of a simulated device.
#include "devices/SimulatedDevice.h"

#include <algorithm>
#include <cstring>

#include "platform/usb/AudioClass.h"

namespace devices {

namespace {

// Acts as a USB audio and MIDI device built from a descriptor set. Parse turns the descriptors
// into configurations, control requests select one and its alternate settings, and the streaming
// calls serve only endpoints active under that selection. Capture packets get their frame counts
// from a clock's split of the millisecond and their samples from the endpoint's source; render
// packets go to a recorder and to loopbacks fed from that endpoint. m_mutex guards this shared
// state, and the private helpers expect it held. A change of setting or source must raise
// m_settingsChanges, or IsochronousInPackets keeps using its cached route.
usb::DeviceReply Reply(uint8_t* data, const std::vector<uint8_t>& bytes, uint16_t wLength) {
  // A host may ask for less than there is, for example just a descriptor's header, and gets the
  // first wLength bytes.
  const uint32_t n = uint32_t(std::min<size_t>(bytes.size(), wLength));
  if (n != 0) std::memcpy(data, bytes.data(), n);
  return usb::DeviceReply::Data(n);
}

using usb::AppendLe;

}  // namespace

// Packets `begin` to `end` of a split millisecond of the ramp (to packets[0] on), each one
// write from where its bytes start in the run's tables (`run`: the millisecond's start).
// Apart from the device's other work, so that its few values stay in registers.
void SimulatedDevice::WriteRunPackets(const uint8_t* run, const uint8_t* pattern,
                                      const CaptureState::Split& split, uint32_t begin,
                                      uint32_t end, uint32_t frameBytes,
                                      usb::IsoPacketIo* packets) {
  for (uint32_t packet = begin; packet < end; ++packet, ++packets) {
    uint32_t bytes = split.bytes[packet];
    // A buffer smaller than the packet's share gets whole frames only: 40 bytes at 6 a frame
    // become 36.
    if (bytes > packets->bytes) bytes = packets->bytes / frameBytes * frameBytes;
    // The offset counts from the millisecond's first packet, not from `begin`, so `run` must point
    // at the millisecond's start even when this call begins later.
    Ramp24Blocks::WriteBytes(run + split.byteOffsets[packet], pattern, packets->data, bytes);
    packets->reply = usb::DeviceReply::Data(bytes);
  }
}

// What the device knows about one of its configurations.
struct SimulatedDevice::Configuration {
  // Stays 0 if the set does not begin with a configuration descriptor. Such a configuration cannot
  // be selected, since 0 means unconfigured.
  uint8_t value = 0;
  std::map<uint8_t, std::vector<uint8_t>> settings;  // interface -> its alternate settings
  // One entry per isochronous endpoint and alternate setting, so one address can appear several
  // times; ActiveEndpoint picks the entry in force.
  std::vector<AudioEndpoint> audio;
  // Addresses from all settings of the configuration; BulkInLocked serves only the first.
  std::vector<uint8_t> midiIn;
  std::vector<uint8_t> midiOut;
  ClockEntities clocks;
};

bool ImpliesHighSpeed(const fixtures::DescriptorSet& set) {
  // Bytes 2 and 3 are the USB release in BCD, so 0x0200 is USB 2.0.
  if (set.device.size() < 4 || usb::ReadLe16(&set.device[2]) < 0x0200) return false;
  for (const Bytes& config : set.configurations) {
    // Steps by each descriptor's own length. A length below 2 ends the walk, as a zero would
    // repeat the same place forever, and the 9 bytes required cover the fields read below.
    for (size_t at = 0; at + 9 <= config.size() && config[at] >= 2; at += config[at]) {
      if (config[at + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && config[at] >= 9 &&
          config[at + 5] == kClassAudio && config[at + 7] == kProtocolAudio20) {
        return true;
      }
    }
  }
  return false;
}

SimulatedDevice::SimulatedDevice(fixtures::DescriptorSet set, Options options)
    : m_set(std::move(set)), m_options(std::move(options)) {
  // An explicit option wins; the descriptors decide only when none is given.
  m_highSpeed = m_options.highSpeed.value_or(ImpliesHighSpeed(m_set));
  Parse();
  // The clock starts at the first listed rate, so the order of clockRates matters.
  const uint32_t rate = m_options.clockRates.empty() ? 48000 : m_options.clockRates.front();
  m_clock = CaptureClock(rate);
}

// Defined here because destroying m_configurations needs the complete Configuration type.
SimulatedDevice::~SimulatedDevice() = default;

// Reads what the device needs from its own descriptors. Every read is bounded by the
// descriptor's bLength and the set's length; a malformed set simply yields less.
void SimulatedDevice::Parse() {
  for (const Bytes& bytes : m_set.configurations) {
    Configuration config;
    size_t total = bytes.size();
    // The descriptor's own total length can shorten the walk but not extend it past the bytes
    // held.
    if (total >= 4) total = std::min<size_t>(total, usb::ReadLe16(&bytes[2]));
    // The interface setting the walk is inside. Descriptors that follow belong to it until the
    // next interface descriptor.
    struct {
      uint8_t number = 0, alternate = 0, cls = 0, subclass = 0, protocol = 0;
      bool valid = false;
    } current;
    // Gathered from the class-specific descriptors of a setting and copied into each endpoint that
    // follows them, so they must come before the endpoint to count.
    AudioFormat format{0, 0, 0};
    std::vector<uint32_t> rates;
    for (size_t at = 0; at + 2 <= total;) {
      const uint8_t length = bytes[at];
      // A length that cannot be right ends the walk; what was read up to here is kept.
      if (length < 2 || length > total - at) break;
      const uint8_t* d = &bytes[at];
      const uint8_t type = d[1];
      if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE && at == 0 && length >= 6) {
        config.value = d[5];
      } else if (type == USB_INTERFACE_DESCRIPTOR_TYPE && length >= 9) {
        current = {d[2], d[3], d[5], d[6], d[7], true};
        if (current.cls == kClassVendor) {
          // A vendor-class interface can be declared audio by the set, and from here on it is
          // parsed as if its descriptor said so. The protocol stays as the descriptor has it.
          for (const auto& o : m_set.classOverrides) {
            if (o.interfaceNumber == current.number) {
              current.cls = kClassAudio;
              current.subclass = o.audioSubclass;
            }
          }
        }
        config.settings[current.number].push_back(current.alternate);
        // Nothing carries over from the setting before: one without format descriptors ends up
        // with a frame size of 0 and streams no audio.
        format = {0, 0, 0};
        rates.clear();
      } else if (type == USB_CS_INTERFACE_DESCRIPTOR_TYPE && current.valid &&
                 current.cls == kClassAudio && length >= 3) {
        const uint8_t subtype = d[2];
        const bool uac2 = current.protocol == kProtocolAudio20;
        if (current.subclass == kSubclassAudioControl) {
          if (subtype == USB_AUDIO_AC_CLOCK_SOURCE && length >= 8) {
            config.clocks.sources.push_back(d[3]);
            config.clocks.controlInterface = current.number;
          } else if (subtype == USB_AUDIO_AC_CLOCK_SELECTOR && length >= 5) {
            // Byte 4 is the number of input pins, the highest value a selector accepts in
            // ClassRequest.
            config.clocks.selectorPins[d[3]] = d[4];
            config.clocks.controlInterface = current.number;
          }
        } else if (current.subclass == kSubclassAudioStreaming) {
          if (subtype == USB_AUDIO_AS_GENERAL && uac2 && length >= 11) {
            // Class 2 splits the format: the channel count is here, the sample size in the format
            // type descriptor below.
            format.channels = d[10];
          } else if (subtype == USB_AUDIO_AS_FORMAT_TYPE && uac2 && length >= 6) {
            format.subslotBytes = d[4];
            format.bitResolution = d[5];
          } else if (subtype == USB_AUDIO_AS_FORMAT_TYPE && !uac2 && length >= 8 && d[3] == 1) {
            format = {d[4], d[5], d[6]};
            const uint8_t count = d[7];
            if (count == 0 && length >= 14) {
              // A count of 0 means a continuous range. Its lowest and highest rates are kept as
              // two entries.
              rates = {usb::ReadLe24(&d[8]), usb::ReadLe24(&d[11])};
            }
            // Bound by the count and by the descriptor's length: with length 11 only one 3-byte
            // rate fits, whatever the count says.
            for (size_t i = 0; i < count && 8 + 3 * i + 3 <= length; ++i) {
              rates.push_back(usb::ReadLe24(&d[8 + 3 * i]));
            }
          }
        }
      } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && current.valid &&
                 current.cls == kClassAudio && length >= 7) {
        const uint8_t address = d[2];
        const uint8_t kind = d[3] & USB_ENDPOINT_TYPE_MASK;
        if (current.subclass == kSubclassAudioStreaming && kind == USB_ENDPOINT_TYPE_ISOCHRONOUS) {
          AudioEndpoint ep;
          ep.address = address;
          ep.interfaceNumber = current.number;
          ep.alternateSetting = current.alternate;
          // Endpoints marked by their usage bits are known now; those marked only by another
          // endpoint's synch address are found after the walk.
          ep.feedback = (d[3] & USB_ENDPOINT_USAGE_MASK) == USB_ENDPOINT_USAGE_FEEDBACK;
          // The 9-byte form of the endpoint descriptor carries the synch address last; the 7-byte
          // form has none.
          if (length >= 9) ep.synchAddress = d[8];
          ep.format = format;
          ep.maxPacketBytes = usb::EndpointBytesPerInterval(usb::ReadLe16(&d[4]));
          ep.rates = rates;
          config.audio.push_back(ep);
        } else if (current.subclass == kSubclassMidiStreaming && (kind == USB_ENDPOINT_TYPE_BULK ||
                                                          kind == USB_ENDPOINT_TYPE_INTERRUPT)) {
          (address & USB_ENDPOINT_DIRECTION_IN ? config.midiIn : config.midiOut)
              .push_back(address);
        }
      } else if (type == USB_CS_ENDPOINT_DESCRIPTOR_TYPE && length >= 4 && !config.audio.empty() &&
                 current.subclass == kSubclassAudioStreaming) {
        AudioEndpoint& last = config.audio.back();
        // The class-specific descriptor applies to the endpoint before it, so an endpoint left
        // over from another setting must not take it.
        if (last.interfaceNumber == current.number && last.alternateSetting == current.alternate) {
          last.samplingFrequencyControl = (d[3] & 1) != 0;
        }
      }
      at += length;
    }
    // A second pass, because the synch endpoint may be listed after the data endpoint that names
    // it. Both must be in the same setting, as other settings can reuse the address.
    for (AudioEndpoint& sync : config.audio) {
      for (const AudioEndpoint& data : config.audio) {
        if (data.synchAddress != 0 && data.synchAddress == sync.address &&
            data.interfaceNumber == sync.interfaceNumber &&
            data.alternateSetting == sync.alternateSetting) {
          sync.feedback = true;
        }
      }
    }
    m_configurations.push_back(std::move(config));
  }
}

const SimulatedDevice::Configuration* SimulatedDevice::Selected() const {
  // Value 0 is the unconfigured state, even if a malformed configuration was parsed with that
  // value.
  if (m_configurationValue == 0) return nullptr;
  for (const Configuration& c : m_configurations) {
    if (c.value == m_configurationValue) return &c;
  }
  return nullptr;
}

const SimulatedDevice::AudioEndpoint* SimulatedDevice::ActiveEndpoint(uint8_t address) const {
  const Configuration* config = Selected();
  if (config == nullptr) return nullptr;
  for (const AudioEndpoint& ep : config->audio) {
    if (ep.address != address) continue;  // the setting's lookup only for this endpoint
    auto it = m_alternateSettings.find(ep.interfaceNumber);
    // The endpoint exists only while its interface is at the setting that declares it, so the
    // result can be null for an address that appears in the descriptors.
    if (it != m_alternateSettings.end() && it->second == ep.alternateSetting) return &ep;
  }
  return nullptr;
}

// --- Control requests ----------------------------------------------------------------------

usb::DeviceReply SimulatedDevice::ControlTransfer(const usb::SetupPacket& setup, uint8_t* data) {
  std::lock_guard guard(m_mutex);
  // Logged before the handler runs, so ControlRequests also shows requests the handler answers or
  // the device stalls.
  m_requests.push_back(setup);
  if (m_handler) {
    // The handler sees the request first and may answer in the device's place; an empty result
    // passes it on. It runs with m_mutex held.
    if (std::optional<usb::DeviceReply> reply = m_handler(setup, data)) return *reply;
  }
  std::optional<usb::DeviceReply> reply;
  switch (setup.bmRequestType & USB_REQUEST_TYPE_MASK) {
    case USB_REQUEST_TYPE_STANDARD:
      reply = StandardRequest(setup, data);
      break;
    case USB_REQUEST_TYPE_CLASS:
      reply = ClassRequest(setup, data);
      break;
    default:
      break;
  }
  // Helpers return nothing for what they do not support or accept, and this one place turns that
  // into a stall.
  return reply.value_or(usb::DeviceReply::Stall());
}

std::optional<usb::DeviceReply> SimulatedDevice::StandardRequest(const usb::SetupPacket& setup,
                                                                  uint8_t* data) {
  const bool in = (setup.bmRequestType & USB_REQUEST_TYPE_DIRECTION_IN) != 0;
  switch (setup.bRequest) {
    case USB_REQUEST_GET_DESCRIPTOR: {
      if (!in) return std::nullopt;
      const uint8_t type = uint8_t(setup.wValue >> 8);
      const uint8_t index = uint8_t(setup.wValue);
      // Descriptors are served to the device recipient only; a request to an interface or endpoint
      // stalls.
      if ((setup.bmRequestType & USB_RECIPIENT_MASK) != USB_RECIPIENT_DEVICE) return std::nullopt;
      if (type == USB_DEVICE_DESCRIPTOR_TYPE) return Reply(data, m_set.device, setup.wLength);
      if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE && index < m_set.configurations.size()) {
        return Reply(data, m_set.configurations[index], setup.wLength);
      }
      if (type == USB_STRING_DESCRIPTOR_TYPE) {
        const Bytes string = m_set.strings.Descriptor(index);
        // An unknown string index has no descriptor and falls through to the stall.
        if (!string.empty()) return Reply(data, string, setup.wLength);
      }
      return std::nullopt;
    }
    case USB_REQUEST_SET_CONFIGURATION: {
      const uint8_t value = uint8_t(setup.wValue);
      // Makes the cached capture route stale, since it points at an endpoint of the configuration
      // in force until now.
      ++m_settingsChanges;
      if (value == 0) {
        m_configurationValue = 0;
        m_alternateSettings.clear();
        return usb::DeviceReply::Data(0);
      }
      for (const Configuration& c : m_configurations) {
        if (c.value != value) continue;
        m_configurationValue = value;
        m_alternateSettings.clear();
        // Selecting a configuration puts each of its interfaces at setting 0, also when the same
        // value is selected again. That stops streams whose endpoints are in other settings.
        for (const auto& [number, settings] : c.settings) m_alternateSettings[number] = 0;
        return usb::DeviceReply::Data(0);
      }
      return std::nullopt;
    }
    case USB_REQUEST_SET_INTERFACE: {
      const Configuration* config = Selected();
      if (config == nullptr) return std::nullopt;
      auto it = config->settings.find(uint8_t(setup.wIndex));
      // Both the interface and the setting must be in the descriptors. SelectSetting relies on
      // this check and on a configuration being selected.
      if (it == config->settings.end() ||
          std::find(it->second.begin(), it->second.end(), uint8_t(setup.wValue)) ==
              it->second.end()) {
        return std::nullopt;
      }
      SelectSetting(uint8_t(setup.wIndex), uint8_t(setup.wValue));
      return usb::DeviceReply::Data(0);
    }
    case USB_REQUEST_GET_CONFIGURATION:
      if (!in || setup.wLength < 1) return std::nullopt;
      data[0] = m_configurationValue;
      return usb::DeviceReply::Data(1);
    case USB_REQUEST_GET_INTERFACE: {
      auto it = m_alternateSettings.find(uint8_t(setup.wIndex));
      // The map is empty while unconfigured, so the request stalls then.
      if (!in || setup.wLength < 1 || it == m_alternateSettings.end()) return std::nullopt;
      data[0] = it->second;
      return usb::DeviceReply::Data(1);
    }
    case USB_REQUEST_GET_STATUS:
      if (!in) return std::nullopt;
      // Two zero bytes: no status bit is set.
      return Reply(data, {0, 0}, setup.wLength);
    case USB_REQUEST_CLEAR_FEATURE:
    case USB_REQUEST_SET_FEATURE:
    case USB_REQUEST_SET_ADDRESS:
      // Acknowledged without changing any state, so a host's enumeration can go on.
      return usb::DeviceReply::Data(0);
    default:
      return std::nullopt;
  }
}

void SimulatedDevice::SelectSetting(uint8_t interfaceNumber, uint8_t alternateSetting) {
  m_alternateSettings[interfaceNumber] = alternateSetting;
  // Raised even when the same setting is selected again; the only cost is one new lookup of the
  // route.
  ++m_settingsChanges;
  // A render endpoint of the new setting records in its format; a new format starts a new
  // recording, the same format continues the old one across stop and start.
  const Configuration* config = Selected();
  for (const AudioEndpoint& ep : config->audio) {
    if (ep.interfaceNumber != interfaceNumber || ep.alternateSetting != alternateSetting) continue;
    // A class 1 setting that does not list its endpoint's current rate runs at its first.
    if (config->clocks.sources.empty() && !ep.rates.empty()) {
      // These clocks belong to an endpoint address, not a setting, so the rate from the previous
      // setting is still in force here. If the new setting lists 44100 and 48000 and the clock is
      // at 96000, it goes to 44100.
      CaptureClock& clock = ClockFor(ep);
      if (std::find(ep.rates.begin(), ep.rates.end(), clock.RateHz()) == ep.rates.end()) {
        clock.SetRate(ep.rates.front(), NowMs());
      }
    }
    // Only render data endpoints have something to record.
    if ((ep.address & USB_ENDPOINT_DIRECTION_IN) != 0 || ep.feedback) continue;
    RenderRecorder& recorder = m_render[ep.address];
    const AudioFormat& old = recorder.Format();
    // Compared field by field, because SetFormat would drop the recording of a stream that was
    // only stopped and started.
    if (old.channels != ep.format.channels || old.subslotBytes != ep.format.subslotBytes ||
        old.bitResolution != ep.format.bitResolution) {
      recorder.SetFormat(ep.format, ep.maxPacketBytes);
    }
  }
}

std::optional<usb::DeviceReply> SimulatedDevice::ClassRequest(const usb::SetupPacket& setup,
                                                               uint8_t* data) {
  const bool in = (setup.bmRequestType & USB_REQUEST_TYPE_DIRECTION_IN) != 0;
  const uint8_t recipient = setup.bmRequestType & USB_RECIPIENT_MASK;
  const Configuration* config = Selected();
  if (config == nullptr) return std::nullopt;

  if (recipient == USB_RECIPIENT_ENDPOINT) {
    // Class 1: the sampling frequency of an endpoint, 3 bytes.
    if (uint8_t(setup.wValue >> 8) != kUac1SamplingFrequencyControl || setup.wLength < 3) {
      return std::nullopt;
    }
    // The request reaches only an endpoint of the setting in force, so the host must select the
    // setting before setting its rate.
    const AudioEndpoint* endpoint = ActiveEndpoint(uint8_t(setup.wIndex));
    if (endpoint == nullptr || !endpoint->samplingFrequencyControl) return std::nullopt;
    CaptureClock& clock = ClockFor(*endpoint);
    if (in && setup.bRequest == kUac1GetCur) {
      std::vector<uint8_t> out;
      AppendLe(out, clock.RateHz(), 3);
      return Reply(data, out, setup.wLength);
    }
    if (!in && setup.bRequest == kUac1SetCur) {
      const uint32_t rate = usb::ReadLe24(data);
      // Only listed rates are accepted; others stall and leave the clock as it was.
      if (std::find(endpoint->rates.begin(), endpoint->rates.end(), rate) ==
          endpoint->rates.end()) {
        return std::nullopt;
      }
      // Setting the rate already in force leaves the clock undisturbed, so the stream goes on
      // without a new starting point.
      if (rate != clock.RateHz()) clock.SetRate(rate, NowMs());
      return usb::DeviceReply::Data(3);
    }
    return std::nullopt;
  }
  if (recipient != USB_RECIPIENT_INTERFACE) return std::nullopt;

  // Class 2: clock entities of the Audio Control interface.
  const uint8_t entity = uint8_t(setup.wIndex >> 8);
  const uint8_t interfaceNumber = uint8_t(setup.wIndex);
  const uint8_t control = uint8_t(setup.wValue >> 8);
  const ClockEntities& clocks = config->clocks;
  // Entity numbers mean something only within the Audio Control interface that declares them.
  if (interfaceNumber != clocks.controlInterface) return std::nullopt;
  const bool isSource =
      std::find(clocks.sources.begin(), clocks.sources.end(), entity) != clocks.sources.end();
  if (isSource && control == kClockSamplingFrequencyControl) {
    if (setup.bRequest == kAudioRequestCur && in) {
      std::vector<uint8_t> out;
      // All clock sources report the one device clock, so setting the rate through one shows on
      // the others.
      AppendLe(out, m_clock.RateHz(), 4);
      return Reply(data, out, setup.wLength);
    }
    if (setup.bRequest == kAudioRequestCur && !in && setup.wLength >= 4) {
      const uint32_t rate = usb::ReadLe32(data);
      const auto& rates = m_options.clockRates;
      // The rates come from the options, not the descriptors. With an empty list every set request
      // stalls, and the clock keeps its 48000 default.
      if (std::find(rates.begin(), rates.end(), rate) == rates.end()) return std::nullopt;
      if (rate != m_clock.RateHz()) m_clock.SetRate(rate, NowMs());
      return usb::DeviceReply::Data(4);
    }
    if (setup.bRequest == kAudioRequestRange && in) {
      // wNumSubRanges, then one {min, max, res} triple per discrete rate.
      std::vector<uint8_t> out;
      // The answer is 2 + 12 bytes per rate, 26 for two rates. Minimum equals maximum and the step
      // is 0, which marks a single rate. A host that first asks for 2 bytes gets just the count.
      AppendLe(out, uint32_t(m_options.clockRates.size()), 2);
      for (uint32_t rate : m_options.clockRates) {
        AppendLe(out, rate, 4);
        AppendLe(out, rate, 4);
        AppendLe(out, 0, 4);
      }
      return Reply(data, out, setup.wLength);
    }
    return std::nullopt;
  }
  if (isSource && control == kClockValidControl && setup.bRequest == kAudioRequestCur && in) {
    // One flag answers for every clock source.
    return Reply(data, {uint8_t(m_clockValid ? 1 : 0)}, setup.wLength);
  }
  auto selector = clocks.selectorPins.find(entity);
  if (selector != clocks.selectorPins.end() && control == kClockSelectorControl &&
      setup.bRequest == kAudioRequestCur && setup.wLength >= 1) {
    if (in) {
      auto value = m_selectorValues.find(entity);
      // A selector nobody has set reads as pin 1.
      return Reply(data, {value == m_selectorValues.end() ? uint8_t(1) : value->second},
                   setup.wLength);
    }
    if (data[0] == 0 || data[0] > selector->second) return std::nullopt;  // pins are 1-based
    // Remembered for later reads; the choice of pin does not change m_clock.
    m_selectorValues[entity] = data[0];
    return usb::DeviceReply::Data(1);
  }
  return std::nullopt;
}

CaptureClock& SimulatedDevice::ClockFor(const AudioEndpoint& ep) {
  const Configuration* config = Selected();
  // With clock sources in the configuration, all endpoints share the device clock. Otherwise each
  // endpoint address has its own.
  if (config == nullptr || !config->clocks.sources.empty()) return m_clock;
  auto it = m_endpointClocks.find(ep.address);
  if (it == m_endpointClocks.end()) {
    const uint32_t rate = ep.rates.empty() ? m_clock.RateHz() : ep.rates.front();
    // Made on first use with the drift set so far, since SetDriftPpb reaches only clocks that
    // already exist.
    it = m_endpointClocks.emplace(ep.address, CaptureClock(rate, m_driftPpb)).first;
  }
  return it->second;
}

// --- Audio endpoints -----------------------------------------------------------------------

void SimulatedDevice::OnFrame(uint32_t, uint64_t ms) {
  // Moves the time on without taking m_mutex.
  SetNowMs(ms);
}

std::vector<uint8_t> SimulatedDevice::FeedbackValue(const AudioEndpoint& feedback) {
  // The clock of the data endpoint it reports on (the other endpoint of its setting).
  const CaptureClock* clock = &m_clock;
  // A configuration must be selected, which holds because the caller found the feedback endpoint
  // active in it. If the setting has no data endpoint, the device clock is reported.
  for (const AudioEndpoint& ep : Selected()->audio) {
    if (!ep.feedback && ep.interfaceNumber == feedback.interfaceNumber &&
        ep.alternateSetting == feedback.alternateSetting) {
      clock = &ClockFor(ep);
    }
  }
  // Samples per frame in 10.14 (full speed) or per microframe in 16.16 (high speed), from
  // the effective rate: rate x (1 + drift).
  const __int128 effectiveMilliHz =
      __int128(clock->RateHz()) * (1000000000 + clock->DriftPpb()) / 1000000;
  std::vector<uint8_t> out;
  if (m_highSpeed) {
    // 48000 Hz without drift is 48000000 mHz, which gives 6 x 65536 = 393216, or 6 samples a
    // microframe. A drift of 100000 ppb makes it 48004800 mHz and 393255, the fraction cut off.
    AppendLe(out, uint32_t(effectiveMilliHz * 65536 / (8000 * 1000)), 4);
  } else {
    // 48000 Hz gives 48 x 16384 = 786432, or 48 samples a frame, sent in 3 bytes.
    AppendLe(out, uint32_t(effectiveMilliHz * 16384 / (1000 * 1000)), 3);
  }
  return out;
}

usb::DeviceReply SimulatedDevice::IsochronousIn(uint8_t address, const usb::PacketTime& when,
                                                uint8_t* buffer, uint32_t capacity) {
  std::lock_guard guard(m_mutex);
  return IsochronousInLocked(address, when, buffer, capacity);
}

// The millisecond after the last, with the figures of one of the last two splits (nearly
// every millisecond): where it starts and which split it has; anything else worked out.
inline void SimulatedDevice::SplitMillisecond(CaptureState& state, const CaptureClock& clock,
                                              const usb::PacketTime& when, uint32_t frameBytes) {
  const CaptureState::Split& last = state.Current();
  // Each condition guards a figure reused below: consecutive milliseconds, the same clock object
  // and generation, and the same packet layout. A packetsPerMs outside the clamp in
  // SplitAnyMillisecond cannot match the stored count and goes there.
  if (state.splitMs + 1 == when.ms && state.splitClock == &clock &&
      state.splitGeneration == clock.Generation() && last.packets == when.packetsPerMs &&
      last.frameBytes == frameBytes) {
    const uint64_t first = state.splitFirst + last.frames;
    // Taken as a difference of running totals, so rounding does not add up. At 44100 Hz most
    // milliseconds have 44 frames and one in ten has 45, which is why two splits are kept.
    const uint32_t frames = uint32_t(clock.FramesBefore(when.ms + 1) - first);
    const CaptureState::Split& other = state.splits[state.current ^ 1];
    const bool toOther =
        frames == other.frames && other.packets == last.packets && other.frameBytes == frameBytes;
    if (frames == last.frames || toOther) {
      // Flips between the two stored splits when the count is that of the other one.
      state.current ^= frames == last.frames ? 0 : 1;
      state.splitFirst = first;
      state.splitMs = when.ms;
      return;
    }
  }
  // A first millisecond, a gap, a repeat, a changed clock or a count not stored yet.
  SplitAnyMillisecond(state, clock, when, frameBytes);
}

void SimulatedDevice::IsochronousInPackets(uint8_t address, const usb::PacketTime& when,
                                           usb::IsoPacketIo* packets, uint32_t count) {
  std::lock_guard guard(m_mutex);
  SetNowMs(when.ms);
  // The route serves one address at a time, so capture on two endpoints in turn looks it up at
  // each switch.
  if (m_route.address != address || m_route.settings != m_settingsChanges) {
    // The endpoint's setting, clock, state and source, looked up again after a change.
    const AudioEndpoint* found = ActiveEndpoint(address);
    m_route = {address, m_settingsChanges, nullptr, nullptr, nullptr, nullptr};
    // A feedback endpoint, one without a format or an inactive one leaves `ep` null, and the
    // packets go the general way below.
    if (found != nullptr && !found->feedback && found->format.FrameBytes() != 0) {
      m_route.ep = found;
      m_route.clock = &ClockFor(*found);
      m_route.state = &m_capture[address];
      // Called for its side effect: it creates the default ramp if the endpoint has no source, so
      // ownRamp is set before it is read.
      CaptureSource(*m_route.state);
      RampSource* ramp = m_route.state->ownRamp;
      // The direct path needs the device's own ramp, no loopback in front of it and a format the
      // block writer takes. A source given by SetSource goes through FillStretches instead.
      if (ramp != nullptr && !m_route.state->loopback && ramp->Prepare(found->format)) {
        m_route.ramp = ramp;
      }
    }
  }
  if (m_route.ep == nullptr) {
    usb::PacketTime at = when;
    for (uint32_t k = 0; k < count; ++k, ++at.packet) {
      // Works out each packet separately, advancing the packet number so that each one falls at
      // its own place in the millisecond.
      packets[k].reply = IsochronousInLocked(address, at, packets[k].data, packets[k].bytes);
    }
    return;
  }
  // A capture endpoint's millisecond: its endpoint, clock, state and split worked out once.
  CaptureState& state = *m_route.state;
  const AudioFormat& format = m_route.ep->format;
  const uint32_t frameBytes = format.FrameBytes();
  SplitMillisecond(state, *m_route.clock, when, frameBytes);
  // A packet's share of the millisecond, as much of it as the packet holds.
  auto frames = [&](uint32_t packet, uint32_t room) {
    const uint32_t share = state.PacketFrames(packet);
    // Whole frames only, so a small buffer never receives part of a frame.
    return share * frameBytes > room ? room / frameBytes : share;
  };
  if (m_route.ramp != nullptr) {
    // The device's own ramp: the packets that lie in one run of the ramp's tables each one
    // write from where its bytes start there (most milliseconds: all of them in one run); a
    // packet across a run's end on its own.
    Ramp24Blocks& blocks = m_route.ramp->Blocks();
    const CaptureState::Split& split = state.Current();
    const uint32_t begin = std::min(when.packet, split.packets);
    // The count is cut before the addition, so a large one cannot overflow. A first packet past
    // the split makes the range empty.
    const uint32_t end = std::min(when.packet + std::min(count, split.packets), split.packets);
    auto inRun = [&](uint32_t from, uint32_t to) {  // packets [from, to) in one run: written
      // Nothing to write counts as done, for instance when the packet across the run's end is the
      // last one.
      if (from == to) return true;
      const uint8_t* run =
          blocks.RunFrom(uint32_t(state.splitFirst + split.offsets[from]) & Ramp24Blocks::kMask,
                         split.offsets[to] - split.offsets[from]);
      // The range is not in one run of the tables; nothing has been written yet and the caller
      // must place the packets otherwise.
      if (run == nullptr) return false;
      // Moves the pointer back by the bytes before `from`, as WriteRunPackets adds each packet's
      // offset from the millisecond's start.
      WriteRunPackets(run - split.byteOffsets[from], blocks.Pattern(), split, from, to,
                      frameBytes, packets + (from - begin));
      return true;
    };
    auto alone = [&](uint32_t packet) {
      usb::IsoPacketIo& io = packets[packet - begin];
      // Limits the packet to its buffer; its start comes from the split, so a short packet does
      // not shift the next one.
      const uint32_t n = frames(packet, io.bytes);
      m_route.ramp->FillPrepared(state.PacketFirst(packet), n, format, io.data);
      io.reply = usb::DeviceReply::Data(n * frameBytes);
    };
    // The usual case ends here: one lookup for all packets.
    if (!inRun(begin, end)) {
      // The packet whose frames reach past the run of the first's: those before it in that
      // run, it alone, those after it in the next run (a millisecond never spans more).
      const uint64_t from = state.splitFirst + split.offsets[begin];
      // Frames from the first packet to the end of its run. With 10 left and 6 a packet, packet 0
      // ends at 6 and fits, packet 1 would end at 12, so packet 1 is the one across.
      const uint32_t left = Ramp24Blocks::kRunFrames - uint32_t(from % Ramp24Blocks::kRunFrames);
      uint32_t across = begin;
      while (across < end && split.offsets[across + 1] - split.offsets[begin] <= left) ++across;
      uint32_t packet = begin;
      // If the first part is not served either, `packet` stays at `begin` and every packet is
      // written on its own.
      if (across < end && inRun(begin, across)) {
        alone(across);  // leaves the tables at the next run
        if (inRun(across + 1, end)) packet = end;
        else packet = across + 1;
      }
      // Starts at the first packet not written above, and does nothing when both runs were served.
      for (; packet < end; ++packet) alone(packet);  // what the tables do not serve
    }
    for (uint32_t k = end - begin; k < count; ++k) {
      packets[k].reply = usb::DeviceReply::Data(0);  // past the split
    }
    return;
  }
  // Any other source: the packets' stretches of the stream, filled a batch at a time.
  SignalSource& source = CaptureSource(state);
  // Sized for the most packets a split can have; a longer call is served in several batches.
  SignalSource::Stretch stretches[CaptureState::kMaxPacketsPerMs];
  for (uint32_t batch = 0; batch < count; batch += CaptureState::kMaxPacketsPerMs) {
    const uint32_t n = std::min(count - batch, CaptureState::kMaxPacketsPerMs);
    for (uint32_t k = 0; k < n; ++k) {
      usb::IsoPacketIo& io = packets[batch + k];
      const uint32_t packet = when.packet + batch + k;
      const uint32_t packetFrames = frames(packet, io.bytes);
      // The frame count is already cut to io.bytes, so the stretch's buffer is large enough for
      // what the source writes.
      stretches[k] = {state.PacketFirst(packet), packetFrames,
                      std::span<uint8_t>(io.data, io.bytes)};
      io.reply = usb::DeviceReply::Data(packetFrames * frameBytes);
    }
    // The source gets the packets in stream order, which a loopback needs to consume its queue
    // correctly.
    source.FillStretches(stretches, n, format);
  }
}

void SimulatedDevice::IsochronousOutPackets(uint8_t address, const usb::PacketTime& when,
                                            const usb::IsoPacketIo* packets, uint32_t count) {
  std::lock_guard guard(m_mutex);
  usb::PacketTime at = when;
  for (uint32_t k = 0; k < count; ++k, ++at.packet) {
    // The lock is held across the whole batch, so no setting change can fall between its packets.
    IsochronousOutLocked(address, at, packets[k].data, packets[k].bytes);
  }
}

usb::DeviceReply SimulatedDevice::IsochronousInLocked(uint8_t address, const usb::PacketTime& when,
                                                      uint8_t* buffer, uint32_t capacity) {
  SetNowMs(when.ms);
  const AudioEndpoint* ep = ActiveEndpoint(address);
  if (ep == nullptr) return usb::DeviceReply::Data(0);  // not streaming: nothing to send
  if (ep->feedback) {
    auto override = m_feedbackOverrides.find(address);
    // Bytes set by a test replace the computed value. The capacity is capped because Reply takes a
    // 16-bit length.
    return Reply(buffer,
                 override != m_feedbackOverrides.end() ? override->second : FeedbackValue(*ep),
                 uint16_t(std::min<uint32_t>(capacity, 0xFFFF)));
  }
  // Without a known format there is no frame size to divide by, so the packet is empty.
  if (ep->format.FrameBytes() == 0) return usb::DeviceReply::Data(0);
  return CapturePacket(*ep, m_capture[address], ClockFor(*ep), when, buffer, capacity);
}

void SimulatedDevice::SplitAnyMillisecond(CaptureState& state, const CaptureClock& clock,
                                          const usb::PacketTime& when, uint32_t frameBytes) {
  const uint32_t packets =
      std::clamp<uint32_t>(when.packetsPerMs, 1, CaptureState::kMaxPacketsPerMs);
  const CaptureState::Split& last = state.Current();
  // Whether the stored split still describes this clock and packet layout; if not, its end cannot
  // serve as the next start.
  const bool sameFigures = state.splitClock == &clock &&
                           state.splitGeneration == clock.Generation() &&
                           last.packets == packets && last.frameBytes == frameBytes;
  // A second call for the same millisecond, as when packets are asked for one by one, keeps the
  // split.
  if (state.splitMs == when.ms && sameFigures) return;
  // The millisecond after the last starts where the last ended.
  const uint64_t first = sameFigures && state.splitMs + 1 == when.ms
                             ? state.splitFirst + last.frames
                             : clock.FramesBefore(when.ms);
  const uint32_t frames = uint32_t(clock.FramesBefore(when.ms + 1) - first);
  auto holds = [&](const CaptureState::Split& split) {
    return split.frames == frames && split.packets == packets && split.frameBytes == frameBytes;
  };
  if (!holds(last)) {
    // Turns to the split not used last, so the one just in use survives. It is filled anew only if
    // its figures do not fit, and 44 and 45 frames can then alternate without further work.
    state.current ^= 1;
    CaptureState::Split& split = state.splits[state.current];
    if (!holds(split)) {
      CaptureClock::SplitOverPackets(frames, std::span<uint32_t>(split.shares, packets));
      // The offsets have one entry more than there are packets, so entry k + 1 is the end of
      // packet k. Shares of 6 and 5 give 0, 6, 11, and at 6 bytes a frame the byte offsets 0, 36,
      // 66.
      split.offsets[0] = split.byteOffsets[0] = 0;
      for (uint32_t k = 0; k < packets; ++k) {
        split.offsets[k + 1] = split.offsets[k] + split.shares[k];
        split.bytes[k] = split.shares[k] * frameBytes;
        split.byteOffsets[k + 1] = split.offsets[k + 1] * frameBytes;
      }
      split.frames = frames;
      split.packets = packets;
      split.frameBytes = frameBytes;
    }
  }
  // These four describe when and for what the split holds; SplitMillisecond trusts them for the
  // next millisecond.
  state.splitFirst = first;
  state.splitMs = when.ms;
  state.splitClock = &clock;
  state.splitGeneration = clock.Generation();
}

SignalSource& SimulatedDevice::CaptureSource(CaptureState& state) {
  // The ramp is made only when nothing else is set. Its raw pointer is kept beside the shared one
  // so that the packet path can use the concrete type.
  if (!state.source && !state.loopback) {
    auto ramp = std::make_shared<RampSource>();
    state.ownRamp = ramp.get();
    state.source = std::move(ramp);
  }
  // A loopback goes before a source; the source stays stored behind it.
  return state.loopback ? *state.loopback : *state.source;
}

usb::DeviceReply SimulatedDevice::CapturePacket(const AudioEndpoint& ep, CaptureState& state,
                                                const CaptureClock& clock,
                                                const usb::PacketTime& when, uint8_t* buffer,
                                                uint32_t capacity) {
  const uint32_t frameBytes = ep.format.FrameBytes();
  // This packet's share of the millisecond's frames, and where it starts in the stream.
  SplitMillisecond(state, clock, when, frameBytes);
  // The smaller of the packet's share and the whole frames that fit the buffer.
  const uint32_t frames = std::min(state.PacketFrames(when.packet), capacity / frameBytes);
  CaptureSource(state).Fill(state.PacketFirst(when.packet), frames, ep.format,
                            std::span<uint8_t>(buffer, capacity));
  return usb::DeviceReply::Data(frames * frameBytes);
}

void SimulatedDevice::IsochronousOut(uint8_t address, const usb::PacketTime& when,
                                     const uint8_t* data, uint32_t length) {
  std::lock_guard guard(m_mutex);
  IsochronousOutLocked(address, when, data, length);
}

void SimulatedDevice::IsochronousOutLocked(uint8_t address, const usb::PacketTime& when,
                                           const uint8_t* data, uint32_t length) {
  SetNowMs(when.ms);
  const AudioEndpoint* ep = ActiveEndpoint(address);
  // Data for an endpoint that is not active is dropped: neither recorded nor looped back.
  if (ep == nullptr) return;
  const std::span<const uint8_t> bytes(data, length);
  if (m_recordRender) m_render[address].Record(when.frame, when.packet, bytes);
  // Several capture endpoints can loop the same render endpoint back, each with a queue of its
  // own.
  for (auto& [capture, state] : m_capture) {
    // A transfer longer than the endpoint's maximum packet stays out of the loopback.
    if (state.loopback && state.loopbackFrom == address && length <= ep->maxPacketBytes) {
      // The arrival is given in the capture stream's frames, so the loopback can tell which
      // unfetched capture frames came before it.
      state.loopback->Push(bytes, ep->format, CaptureFrameAtLocked(capture, when.ms));
    }
  }
}

uint64_t SimulatedDevice::CaptureFrameAt(uint8_t endpointAddress, uint64_t ms) {
  std::lock_guard guard(m_mutex);
  return CaptureFrameAtLocked(endpointAddress, ms);
}

uint64_t SimulatedDevice::CaptureFrameAtLocked(uint8_t endpointAddress, uint64_t ms) {
  const AudioEndpoint* ep = ActiveEndpoint(endpointAddress);
  if (ep == nullptr || ep->feedback || ep->format.FrameBytes() == 0) {
    // While capture is not streaming there is no frame position to give, and LoopbackSource plays
    // such frames from the next one captured.
    return LoopbackSource::kUnknownArrival;
  }
  // Counted on the capture endpoint's clock, which can differ from the render endpoint's. In ms 10
  // at 48000 Hz without drift, counted from 0, this is frame 480.
  return ClockFor(*ep).FramesBefore(ms);
}

void SimulatedDevice::IsochronousOutLost(uint8_t address, const usb::PacketTime& when,
                                         uint32_t length) {
  std::lock_guard guard(m_mutex);
  SetNowMs(when.ms);
  const AudioEndpoint* ep = ActiveEndpoint(address);
  if (ep == nullptr) return;
  // The recorder is left alone, as no data came, but each loopback gets silence of the same length
  // so that its delay stays the same.
  for (auto& [capture, state] : m_capture) {
    if (state.loopback && state.loopbackFrom == address && length <= ep->maxPacketBytes) {
      state.loopback->PushSilence(length, ep->format, CaptureFrameAtLocked(capture, when.ms));
    }
  }
}

// --- MIDI endpoints ------------------------------------------------------------------------

usb::DeviceReply SimulatedDevice::BulkIn(uint8_t address, uint32_t, uint8_t* buffer,
                                         uint32_t capacity) {
  // Nothing due: a NAK whichever endpoint asks (most polls), without the lock.
  if (m_midiInDueMs.load(std::memory_order_acquire) > NowMs()) return usb::DeviceReply::Nak();
  // The check above ran without the lock, so the queue is examined again under it.
  return BulkInDue(address, buffer, capacity);
}

usb::DeviceReply SimulatedDevice::BulkInDue(uint8_t address, uint8_t* buffer, uint32_t capacity) {
  std::lock_guard guard(m_mutex);
  const usb::DeviceReply reply = BulkInLocked(address, buffer, capacity);
  // Entries may have been taken, so the due time BulkIn reads without the lock is brought up to
  // date before m_mutex is released.
  NoteMidiInHead();
  return reply;
}

usb::DeviceReply SimulatedDevice::BulkInLocked(uint8_t address, uint8_t* buffer,
                                               uint32_t capacity) {
  // The MIDI input queue feeds the first MIDI IN endpoint of the selected configuration.
  const Configuration* config = Selected();
  if (config == nullptr || config->midiIn.empty() || address != config->midiIn.front()) {
    return usb::DeviceReply::Nak();
  }
  const uint64_t nowMs = NowMs();
  // Only the head is looked at, so entries leave strictly in queue order.
  if (m_midiIn.empty() || m_midiIn.front().dueMs > nowMs) return usb::DeviceReply::Nak();
  MidiInChunk& head = m_midiIn.front();
  if (USBD_ERROR(head.status)) {
    // Copied first, because `head` refers to the entry that pop_front destroys.
    const USBD_STATUS status = head.status;
    m_midiIn.pop_front();
    return usb::DeviceReply::Error(status);
  }
  if (!head.coalesce) {
    // Such an entry is a transfer of its own. It leaves the queue whole, so bytes beyond the
    // capacity are not sent later.
    std::vector<uint8_t> bytes = std::move(head.bytes);
    m_midiIn.pop_front();
    return Reply(buffer, bytes, uint16_t(std::min<uint32_t>(capacity, 0xFFFF)));
  }
  // Due event packets, as many whole ones as the transfer holds.
  uint32_t length = 0;
  // Stops at the first entry that is not yet due, does not fit, or must go alone, such as an
  // error. With a capacity of 10, two 4-byte packets go (8 bytes) and the third waits.
  while (!m_midiIn.empty() && m_midiIn.front().coalesce && m_midiIn.front().dueMs <= nowMs &&
         length + m_midiIn.front().bytes.size() <= capacity) {
    const std::vector<uint8_t>& bytes = m_midiIn.front().bytes;
    std::memcpy(buffer + length, bytes.data(), bytes.size());
    length += uint32_t(bytes.size());
    m_midiIn.pop_front();
  }
  // A buffer too small for even one packet gets a NAK, and the packet stays queued.
  return length == 0 ? usb::DeviceReply::Nak() : usb::DeviceReply::Data(length);
}

usb::DeviceReply SimulatedDevice::BulkOut(uint8_t address, uint32_t, const uint8_t* data,
                                          uint32_t length) {
  std::lock_guard guard(m_mutex);
  const Configuration* config = Selected();
  if (config == nullptr ||
      std::find(config->midiOut.begin(), config->midiOut.end(), address) == config->midiOut.end()) {
    // A wrong endpoint is an error for output, while BulkIn answers it with a NAK.
    return usb::DeviceReply::Stall();
  }
  // Whole packets of an uneven transfer are still taken: 10 bytes give two packets, and the last 2
  // bytes are only reflected in this count.
  if (length % 4 != 0) ++m_midiOutPartial;
  for (uint32_t at = 0; at + 4 <= length; at += 4) {
    const MidiEventPacket packet = {data[at], data[at + 1], data[at + 2], data[at + 3]};
    m_midiOut.push_back({NowMs(), packet});
    if (m_midiEcho) {
      // Echoed packets are due at once and may share a transfer, as script packets do.
      m_midiIn.push_back({NowMs(), {packet.begin(), packet.end()}, USBD_STATUS_SUCCESS, true});
    }
  }
  // An echo may have given an empty queue a head, which BulkIn cannot see until it is noted.
  NoteMidiInHead();
  return usb::DeviceReply::Data(length);
}

void SimulatedDevice::OnBusReset() {
  std::lock_guard guard(m_mutex);
  // Back to unconfigured, which makes every endpoint inactive. Clocks, sources, recordings and
  // MIDI queues are kept.
  m_configurationValue = 0;
  m_alternateSettings.clear();
  ++m_settingsChanges;
}

// --- Test side -----------------------------------------------------------------------------

uint8_t SimulatedDevice::ConfigurationValue() const {
  std::lock_guard guard(m_mutex);
  return m_configurationValue;
}

uint8_t SimulatedDevice::AlternateSetting(uint8_t interfaceNumber) const {
  std::lock_guard guard(m_mutex);
  auto it = m_alternateSettings.find(interfaceNumber);
  // 0xFF stands for an interface that has no setting, for example while unconfigured.
  return it == m_alternateSettings.end() ? 0xFF : it->second;
}

std::vector<usb::SetupPacket> SimulatedDevice::ControlRequests() const {
  std::lock_guard guard(m_mutex);
  return m_requests;
}

uint32_t SimulatedDevice::SampleRate(uint8_t endpointAddress) const {
  std::lock_guard guard(m_mutex);
  auto it = m_endpointClocks.find(endpointAddress);
  // Address 0 asks for the device clock, which is also the answer for an endpoint that has no
  // clock of its own yet.
  return endpointAddress != 0 && it != m_endpointClocks.end() ? it->second.RateHz()
                                                              : m_clock.RateHz();
}

void SimulatedDevice::SetSource(uint8_t endpointAddress, std::shared_ptr<SignalSource> source) {
  std::lock_guard guard(m_mutex);
  CaptureState& state = m_capture[endpointAddress];
  state.source = std::move(source);
  // The old ramp may be gone with the source just replaced, so its raw pointer must not survive. A
  // null source brings a new default ramp at the next capture.
  state.ownRamp = nullptr;
  state.loopback.reset();
  state.loopbackFrom.reset();
  // The cached route can hold a pointer to the old ramp; raising the count under the same lock
  // keeps it from being used again.
  ++m_settingsChanges;
}

void SimulatedDevice::SetLoopback(uint8_t capture, uint8_t render,
                                  std::vector<uint32_t> channelMap) {
  std::lock_guard guard(m_mutex);
  CaptureState& state = m_capture[capture];
  // A new object with an empty queue and no underruns, also when a loopback was set before.
  state.loopback = std::make_shared<LoopbackSource>(std::move(channelMap));
  state.loopbackFrom = render;
  ++m_settingsChanges;
}

void SimulatedDevice::SetDriftPpb(int64_t driftPpb) {
  std::lock_guard guard(m_mutex);
  // Kept for endpoint clocks that ClockFor creates later; the existing ones are changed below,
  // from the present millisecond on.
  m_driftPpb = driftPpb;
  m_clock.SetDriftPpb(driftPpb, NowMs());
  for (auto& [address, clock] : m_endpointClocks) clock.SetDriftPpb(driftPpb, NowMs());
}

void SimulatedDevice::SetClockValid(bool valid) {
  std::lock_guard guard(m_mutex);
  // Changes the answer to the clock validity request; audio goes on streaming.
  m_clockValid = valid;
}

void SimulatedDevice::SetFeedbackOverride(uint8_t endpointAddress,
                                          std::optional<std::vector<uint8_t>> bytes) {
  std::lock_guard guard(m_mutex);
  // No value returns the endpoint to the computed feedback. An empty vector is still an override
  // and sends empty packets.
  if (bytes) {
    m_feedbackOverrides[endpointAddress] = std::move(*bytes);
  } else {
    m_feedbackOverrides.erase(endpointAddress);
  }
}

void SimulatedDevice::SetRenderRecording(bool record) {
  std::lock_guard guard(m_mutex);
  // Stops or resumes recording only; loopbacks are fed either way.
  m_recordRender = record;
}

RenderRecorder SimulatedDevice::Recording(uint8_t endpointAddress) const {
  std::lock_guard guard(m_mutex);
  auto it = m_render.find(endpointAddress);
  // A copy, so the caller can examine it while the device goes on. An endpoint never selected for
  // render gives an empty recorder.
  return it == m_render.end() ? RenderRecorder() : it->second;
}

std::vector<SimulatedDevice::AudioEndpoint> SimulatedDevice::AudioEndpoints() const {
  std::lock_guard guard(m_mutex);
  const Configuration* config = Selected();
  // Before the host has selected a configuration, the first one is described, so a test can look
  // up endpoints in advance.
  if (config == nullptr && !m_configurations.empty()) config = &m_configurations.front();
  return config == nullptr ? std::vector<AudioEndpoint>() : config->audio;
}

void SimulatedDevice::PlayScript(const ControlScript& script) {
  std::lock_guard guard(m_mutex);
  // Script times count from this call: a packet at 20 in a script played in ms 500 is due at 520.
  const uint64_t base = NowMs();
  for (const TimedMidiPacket& p : script.Packets()) {
    MidiInChunk chunk{base + p.atMs, {p.packet.begin(), p.packet.end()}, USBD_STATUS_SUCCESS,
                      true};
    // Keep the queue in time order: a script may start before what is already queued ends.
    if (m_midiIn.empty() || m_midiIn.back().dueMs <= chunk.dueMs) {
      m_midiIn.push_back(std::move(chunk));
      continue;
    }
    // Finds the place after entries due at the same time, so equal times keep their order. Between
    // entries due at 100 and 300, a packet due at 200 goes in the middle.
    auto at = std::upper_bound(m_midiIn.begin(), m_midiIn.end(), chunk.dueMs,
                               [](uint64_t due, const MidiInChunk& c) { return due < c.dueMs; });
    m_midiIn.insert(at, std::move(chunk));
  }
  NoteMidiInHead();
}

void SimulatedDevice::QueueMidiInBytes(std::vector<uint8_t> bytes) {
  std::lock_guard guard(m_mutex);
  // Marked not to be joined, so the bytes arrive exactly as one transfer, whatever their length or
  // content.
  m_midiIn.push_back({NowMs(), std::move(bytes), USBD_STATUS_SUCCESS, false});
  NoteMidiInHead();
}

void SimulatedDevice::QueueMidiInError(USBD_STATUS status) {
  std::lock_guard guard(m_mutex);
  // Ends one transfer with this status when it reaches the head. A status that USBD_ERROR does not
  // count as an error gives an empty transfer instead.
  m_midiIn.push_back({NowMs(), {}, status, false});
  NoteMidiInHead();
}

void SimulatedDevice::SetMidiEcho(bool echo) {
  std::lock_guard guard(m_mutex);
  m_midiEcho = echo;
}

std::vector<SimulatedDevice::MidiOutPacket> SimulatedDevice::MidiOut() const {
  std::lock_guard guard(m_mutex);
  // All packets received since the device was made, each with the millisecond of its arrival.
  return m_midiOut;
}

uint64_t SimulatedDevice::MidiOutPartialTransfers() const {
  std::lock_guard guard(m_mutex);
  return m_midiOutPartial;
}

size_t SimulatedDevice::MidiInQueued() const {
  std::lock_guard guard(m_mutex);
  // Counts queue entries, including those not due yet, not bytes or transfers.
  return m_midiIn.size();
}

void SimulatedDevice::SetRequestHandler(RequestHandler handler) {
  std::lock_guard guard(m_mutex);
  // An empty handler removes the old one, and requests go straight to the device again.
  m_handler = std::move(handler);
}

}  // namespace devices
