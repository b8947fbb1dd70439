// DescriptorBuilder.h: writes USB descriptor sets from typed fields: the device descriptor
// and configuration descriptor sets with interface association, interface and endpoint
// descriptors, and the class-specific Audio Control, Audio Streaming (USB Audio Class 1 and
// 2) and MIDI Streaming descriptors.
//
// It is the one way tests and simulated devices make descriptors. Lengths and totals are
// computed when the set is built: every bLength, each interface's bNumEndpoints (the
// endpoints that follow it), the Audio Control header's wTotalLength (the class-specific
// descriptors that follow it), the MIDI Streaming header's wTotalLength (everything up to
// the next interface: jacks and endpoints), and the configuration's wTotalLength and
// bNumInterfaces. Malformed sets for robustness tests are made on purpose with the Claim*
// and Truncate calls, which say what is wrong.
//
// Test equipment: standard library, exceptions for misuse (std::logic_error).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/usb/AudioClass.h"

namespace devices {

using Bytes = std::vector<uint8_t>;

// Class, subclass and protocol codes of the classes the fixtures use.
inline constexpr uint8_t kClassAudio = USB_DEVICE_CLASS_AUDIO;
inline constexpr uint8_t kClassHid = 0x03;
inline constexpr uint8_t kClassMiscellaneous = 0xEF;
inline constexpr uint8_t kClassVendor = USB_DEVICE_CLASS_VENDOR_SPECIFIC;
inline constexpr uint8_t kSubclassAudioControl = USB_AUDIO_SUBCLASS_AUDIOCONTROL;
inline constexpr uint8_t kSubclassAudioStreaming = USB_AUDIO_SUBCLASS_AUDIOSTREAMING;
inline constexpr uint8_t kSubclassMidiStreaming = USB_AUDIO_SUBCLASS_MIDISTREAMING;
inline constexpr uint8_t kProtocolAudio20 = USB_AUDIO_PROTOCOL_IP_VERSION_02_00;
// Device class triple announcing interface association descriptors.
inline constexpr uint8_t kSubclassCommon = 0x02;
inline constexpr uint8_t kProtocolInterfaceAssociation = 0x01;

// Endpoint attributes (bmAttributes).
inline constexpr uint8_t kEndpointIsochronous = USB_ENDPOINT_TYPE_ISOCHRONOUS;
inline constexpr uint8_t kEndpointBulk = USB_ENDPOINT_TYPE_BULK;
inline constexpr uint8_t kEndpointInterrupt = USB_ENDPOINT_TYPE_INTERRUPT;
inline constexpr uint8_t kSyncAsynchronous = 0x04;
inline constexpr uint8_t kSyncAdaptive = 0x08;
inline constexpr uint8_t kSyncSynchronous = 0x0C;
inline constexpr uint8_t kUsageFeedback = USB_ENDPOINT_USAGE_FEEDBACK;
inline constexpr uint8_t kUsageImplicitFeedback = 0x20;
inline constexpr uint8_t kEndpointIn = USB_ENDPOINT_DIRECTION_IN;

// Terminal types.
inline constexpr uint16_t kTerminalUsbStreaming = USB_AUDIO_TERMINAL_USB_STREAMING;
inline constexpr uint16_t kTerminalMicrophone = USB_AUDIO_TERMINAL_MICROPHONE;
inline constexpr uint16_t kTerminalSpeaker = USB_AUDIO_TERMINAL_SPEAKER;
inline constexpr uint16_t kTerminalLineConnector = USB_AUDIO_TERMINAL_LINE_CONNECTOR;
inline constexpr uint16_t kTerminalSpdifInterface = USB_AUDIO_TERMINAL_SPDIF_INTERFACE;

// Audio format tags and format types.
inline constexpr uint16_t kFormatTagPcm = USB_AUDIO_FORMAT_TAG_PCM;
inline constexpr uint16_t kFormatTagMpeg = USB_AUDIO_FORMAT_TAG_MPEG;
inline constexpr uint32_t kFormatsPcm = USB_AUDIO_FORMATS_PCM;
inline constexpr uint8_t kFormatTypeI = USB_AUDIO_FORMAT_TYPE_I;
inline constexpr uint8_t kFormatTypeII = USB_AUDIO_FORMAT_TYPE_II;
inline constexpr uint8_t kFormatTypeIII = USB_AUDIO_FORMAT_TYPE_III;

// MIDI jack types.
inline constexpr uint8_t kJackEmbedded = USB_MIDI_JACK_EMBEDDED;
inline constexpr uint8_t kJackExternal = USB_MIDI_JACK_EXTERNAL;

struct DeviceFields {
  uint16_t bcdUSB = 0x0200;
  uint8_t deviceClass = 0;
  uint8_t deviceSubClass = 0;
  uint8_t deviceProtocol = 0;
  uint8_t maxPacketSize0 = 64;
  uint16_t idVendor = 0;
  uint16_t idProduct = 0;
  uint16_t bcdDevice = 0x0100;
  uint8_t iManufacturer = 0;
  uint8_t iProduct = 0;
  uint8_t iSerialNumber = 0;
  uint8_t numConfigurations = 1;
};

// The 18-byte device descriptor.
Bytes BuildDeviceDescriptor(const DeviceFields& fields);

struct ConfigurationFields {
  uint8_t configurationValue = 1;
  uint8_t iConfiguration = 0;
  uint8_t attributes = 0x80;  // bus powered
  uint8_t maxPower2mA = 50;   // in units of 2 mA
};

struct InterfaceFields {
  uint8_t number = 0;
  uint8_t alternateSetting = 0;
  uint8_t interfaceClass = kClassAudio;
  uint8_t subclass = 0;
  uint8_t protocol = 0;
  uint8_t iInterface = 0;
};

struct EndpointFields {
  uint8_t address = 0;
  uint8_t attributes = 0;
  uint16_t maxPacketSize = 0;
  uint8_t interval = 1;
  // The 9-byte form with bRefresh and bSynchAddress (USB Audio Class 1 and MIDI endpoints).
  bool withSynchFields = false;
  uint8_t refresh = 0;
  uint8_t synchAddress = 0;
};

class ConfigurationBuilder {
 public:
  explicit ConfigurationBuilder(ConfigurationFields fields = {});

  // ----- Standard descriptors ----------------------------------------------------------------
  ConfigurationBuilder& InterfaceAssociation(uint8_t firstInterface, uint8_t interfaceCount,
                                             uint8_t functionClass, uint8_t functionSubclass,
                                             uint8_t functionProtocol, uint8_t iFunction = 0);
  ConfigurationBuilder& Interface(const InterfaceFields& fields);
  ConfigurationBuilder& Endpoint(const EndpointFields& fields);

  // ----- Audio Control, USB Audio Class 1 ----------------------------------------------------
  // Header with bcdADC and the streaming interfaces of the collection (baInterfaceNr).
  ConfigurationBuilder& Uac1Header(std::vector<uint8_t> streamingInterfaces,
                                   uint16_t bcdADC = 0x0100);
  ConfigurationBuilder& Uac1InputTerminal(uint8_t terminalId, uint16_t terminalType,
                                          uint8_t channels, uint16_t channelConfig = 0,
                                          uint8_t iChannelNames = 0);
  ConfigurationBuilder& Uac1OutputTerminal(uint8_t terminalId, uint16_t terminalType,
                                           uint8_t sourceId);

  // ----- Audio Control, USB Audio Class 2 ----------------------------------------------------
  ConfigurationBuilder& Uac2Header(uint8_t category, uint16_t bcdADC = 0x0200);
  // attributes: bits 1-0 clock type (1 internal fixed, 2 internal variable, 3 internal
  // programmable); controls: bits 1-0 frequency, bits 3-2 validity (1 read, 3 read/write).
  ConfigurationBuilder& Uac2ClockSource(uint8_t clockId, uint8_t attributes, uint8_t controls,
                                        uint8_t iClockSource = 0);
  ConfigurationBuilder& Uac2ClockSelector(uint8_t clockId, std::vector<uint8_t> sourceIds,
                                          uint8_t controls = 0x03);
  ConfigurationBuilder& Uac2InputTerminal(uint8_t terminalId, uint16_t terminalType,
                                          uint8_t clockId, uint8_t channels,
                                          uint8_t iChannelNames = 0);
  ConfigurationBuilder& Uac2OutputTerminal(uint8_t terminalId, uint16_t terminalType,
                                           uint8_t sourceId, uint8_t clockId);

  // ----- Audio Streaming ---------------------------------------------------------------------
  ConfigurationBuilder& Uac1StreamingGeneral(uint8_t terminalLink, uint8_t delay = 1,
                                             uint16_t formatTag = kFormatTagPcm);
  // Type I with a list of discrete rates (Hz).
  ConfigurationBuilder& Uac1FormatTypeI(uint8_t channels, uint8_t subframeBytes, uint8_t bits,
                                        std::vector<uint32_t> rates);
  // Type I with a continuous range (bSamFreqType 0).
  ConfigurationBuilder& Uac1FormatTypeIContinuous(uint8_t channels, uint8_t subframeBytes,
                                                  uint8_t bits, uint32_t lowest,
                                                  uint32_t highest);
  ConfigurationBuilder& Uac1FormatTypeII(uint16_t maxBitRateKbps, uint16_t samplesPerFrame,
                                         std::vector<uint32_t> rates);
  ConfigurationBuilder& Uac1FormatTypeIII(uint8_t channels, uint8_t subframeBytes, uint8_t bits,
                                          std::vector<uint32_t> rates);
  ConfigurationBuilder& Uac2StreamingGeneral(uint8_t terminalLink, uint8_t channels,
                                             uint8_t iChannelNames = 0,
                                             uint8_t formatType = kFormatTypeI,
                                             uint32_t formats = kFormatsPcm,
                                             uint32_t channelConfig = 0);
  ConfigurationBuilder& Uac2FormatTypeI(uint8_t subslotBytes, uint8_t bits);
  // Class-specific isochronous endpoint (EP_GENERAL) after a data endpoint.
  ConfigurationBuilder& Uac1EndpointGeneral(uint8_t attributes = 0);
  ConfigurationBuilder& Uac2EndpointGeneral(uint8_t attributes = 0, uint8_t controls = 0);

  // ----- MIDI Streaming ----------------------------------------------------------------------
  ConfigurationBuilder& MidiHeader(uint16_t bcdMSC = 0x0100);
  ConfigurationBuilder& MidiInJack(uint8_t jackType, uint8_t jackId, uint8_t iJack = 0);
  // sources: (source jack or element id, its output pin) per input pin.
  ConfigurationBuilder& MidiOutJack(uint8_t jackType, uint8_t jackId,
                                    std::vector<std::pair<uint8_t, uint8_t>> sources,
                                    uint8_t iJack = 0);
  // Class-specific MIDI endpoint (MS_GENERAL) after a bulk endpoint: the embedded jacks.
  ConfigurationBuilder& MidiEndpointGeneral(std::vector<uint8_t> jackIds);

  // ----- Deliberate damage -------------------------------------------------------------------
  // The last descriptor's bLength field says `length`; its bytes stay as they are.
  ConfigurationBuilder& ClaimLength(uint8_t length);
  // The last descriptor is cut to `bytes` bytes (bLength follows, unless claimed).
  ConfigurationBuilder& Truncate(uint8_t bytes);
  // The last interface descriptor says it has `count` endpoints.
  ConfigurationBuilder& ClaimEndpointCount(uint8_t count);
  // The last Audio Control or MIDI Streaming header says its block is `bytes` long.
  ConfigurationBuilder& ClaimBlockLength(uint16_t bytes);
  // The configuration descriptor says the set is `bytes` long.
  ConfigurationBuilder& ClaimTotalLength(uint16_t bytes);

  // The set: configuration descriptor first, lengths and counts filled in.
  Bytes Build() const;

 private:
  enum class Kind { kOther, kInterface, kEndpoint, kAcHeader1, kAcHeader2, kMidiHeader };
  struct Entry {
    Kind kind = Kind::kOther;
    Bytes bytes;  // bLength is written from bytes.size() at build time
    std::optional<uint8_t> claimedLength;
    std::optional<uint8_t> claimedEndpoints;
    std::optional<uint16_t> claimedBlock;
  };

  ConfigurationBuilder& Add(Kind kind, Bytes bytes);
  ConfigurationBuilder& ClassSpecific(uint8_t subtype, Bytes fields);
  // Class 1 type I and III: channels, subframe size, resolution, discrete rates.
  ConfigurationBuilder& Uac1FormatWithRates(uint8_t formatType, uint8_t channels,
                                            uint8_t subframeBytes, uint8_t bits,
                                            const std::vector<uint32_t>& rates);
  Entry& Last();

  ConfigurationFields m_fields;
  std::vector<Entry> m_entries;
  std::optional<uint16_t> m_claimedTotal;
};

}  // namespace devices
