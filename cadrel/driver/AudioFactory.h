// AudioFactory.h: the WDM audio filter factories, one per pin group of the device's audio
// configuration (a stereo pair, a multichannel group, an S/PDIF pair), each published to the
// system as one filter with a streaming pin and a bridge pin (two streaming pins for an
// S/PDIF render group), so that the audio stack sees one endpoint per group.
//
// The filter descriptor is built at run time from the group's parameters: the topology of
// its kind, the pins with data ranges that follow the group's channel count and the model's
// rate range, and the constant parts every audio filter shares (AudioFilter.h). The factory's
// interfaces carry the group's name as "FriendlyName".
//
// Factories are made by the device context's refresh and live until the device stops (they
// are created with KSCREATE_ITEM_FREEONSTOP); a refresh disables those whose group went and
// enables again, with a new channel count and rate range, one whose group came back.
//
// Threads: Create and the setters run at PASSIVE_LEVEL under the KS device mutex (the
// refresh holds it), which is also what keeps the enabled flag and the parameters
// consistent. The descriptor is read by the Kernel Streaming layer at PASSIVE_LEVEL.
//
// Pool: one AudioFactoryContext per factory (tag 'PcNw'), which holds every table of the
// descriptor; it lives in the factory's object bag and is freed with the factory.
#pragma once

#include <cstdint>

#include "platform/kernel/Guid.h"
#include "platform/kernel/Status.h"
#include "platform/ks/Descriptors.h"
#include "platform/ks/FilterFactory.h"
#include "platform/ks/Records.h"

namespace cadrel {

class DeviceContext;

// Characters of a factory name: the group's name and the direction's letter, without the
// terminator.
inline constexpr uint32_t kFactoryNameCharacters = 27;

// Terminal kinds of a pin group: the group's first channel is a line or an S/PDIF channel.
// (Kinds 2 and 3 are understood but never made.)
inline constexpr uint32_t kTerminalLine = 0;
inline constexpr uint32_t kTerminalSpdif = 1;

// What one published pin group asks of its factory (filled by the device context's
// refresh).
struct AudioFactoryParams {
  uint32_t ddiVersion = 0;  // NTDDI value of the running system
  // The group's name followed by 'O' (render) or 'I' (capture), terminated.
  char16_t name[kFactoryNameCharacters + 1] = {};
  uint32_t firstChannel = 0;  // first device channel of the group
  uint32_t channelCount = 0;
  uint32_t terminalKind = kTerminalLine;
  bool multichannel = false;  // a render group named "Multichannel"
  bool capture = false;
  bool spdifRender = false;   // a render group of terminal kind S/PDIF
  kernel::Guid nameGuid = {};  // the group's pin-name GUID (ChannelNameTable.h)
  uint32_t minimumRateHz = 44100;  // first and last rate of the model's rate list
  uint32_t maximumRateHz = 44100;
  bool enableAtCreation = true;
};

// The topology of a factory's filter.
enum class AudioTopology : uint32_t {
  CaptureLine = 1,   // streaming pin out, bridge in, one ADC node
  RenderLine = 2,    // streaming pin in, bridge out, one DAC node
  CaptureSpdif = 4,  // as CaptureLine
  RenderSpdif = 5,   // PCM and S/PDIF streaming pins in, bridge out, DAC and S/PDIF nodes
};
// The kind of a group: line (or kind 3) groups are CaptureLine or RenderLine, S/PDIF groups
// CaptureSpdif or RenderSpdif; any other terminal kind is CaptureLine.
AudioTopology TopologyOf(const AudioFactoryParams& params);

// Pins of an audio filter.
inline constexpr uint32_t kAudioStreamingPin = 0;
inline constexpr uint32_t kAudioSpdifPin = 1;  // RenderSpdif only: its second streaming pin

class AudioFactoryContext {
 public:
  // Builds the factory of a group and publishes it: the descriptor, the reference string
  // made from the name, KsCreateFilterFactory (KSCREATE_ITEM_FREEONSTOP), the interface
  // values "CLSID" and "FriendlyName" (best effort), the interfaces enabled when asked, and
  // the context in the factory's bag. A group without channels gets nothing (success, no
  // context). E_FAIL when the factory could not be made or enabled (*created then stays
  // null, or names a factory left disabled). Under the KS device mutex; PASSIVE_LEVEL.
  [[nodiscard]] static NTSTATUS Create(DeviceContext& device, const AudioFactoryParams& params,
                                       AudioFactoryContext** created);
  // The context of one of the driver's audio factories; nullptr for any other factory.
  static AudioFactoryContext* FromFactory(ks::FilterFactory* factory);

  // True when name, terminal kind, the multichannel, capture and S/PDIF flags and the name
  // GUID are those of params (channel counts, first channel and rates may differ).
  bool Matches(const AudioFactoryParams& params) const;
  // Writes the channel count into the maximum channels of every data range.
  void SetChannelCount(uint32_t channels);
  // Writes the rate range into every data range.
  void SetRateRange(uint32_t minimumHz, uint32_t maximumHz);
  void SetFirstChannel(uint32_t channel) { m_params.firstChannel = channel; }

  // Whether the factory's interfaces are enabled (as the refresh last left them).
  bool IsEnabled() const { return m_enabled; }
  void SetEnabled(bool enabled) { m_enabled = enabled; }

  const AudioFactoryParams& Params() const { return m_params; }
  AudioTopology Topology() const { return m_topology; }
  ks::FilterFactory* Factory() const { return m_factory; }
  const ks::FilterDescriptor& Descriptor() const { return m_descriptor; }
  const char16_t* ReferenceString() const { return m_reference; }
  // The first data range of a streaming pin (nullptr for any other pin id).
  const ks::KsDataRangeAudio* StreamingRange(uint32_t pinId) const;

  explicit AudioFactoryContext(const AudioFactoryParams& params);
  AudioFactoryContext(const AudioFactoryContext&) = delete;
  AudioFactoryContext& operator=(const AudioFactoryContext&) = delete;

 private:
  static void Free(void* context);
  void BuildDescriptor();
  void BuildStreamingPin(ks::PinDescriptorEx& pin, bool capture, uint32_t rangeCount,
                         const ks::KsDataRange* const* ranges);
  void BuildBridgePin(ks::PinDescriptorEx& pin, bool capture);

  AudioFactoryParams m_params;
  AudioTopology m_topology;
  ks::FilterFactory* m_factory = nullptr;
  bool m_enabled = false;
  char16_t m_reference[kFactoryNameCharacters + 1] = {};

  // The descriptor and every table it points at.
  ks::FilterDescriptor m_descriptor = {};
  ks::PinDescriptorEx m_pins[3] = {};
  kernel::Guid m_categories[2] = {};
  ks::NodeDescriptor m_nodes[2] = {};
  ks::KsTopologyConnection m_connections[4] = {};
  // PCM ranges of the group's direction (WAVEFORMATEX, then DirectSound), and the S/PDIF
  // ranges of a RenderSpdif filter (0x0092 and 0x0164, each WAVEFORMATEX then DirectSound).
  ks::KsDataRangeAudio m_pcmRanges[2] = {};
  const ks::KsDataRange* m_pcmRangeList[2] = {};
  ks::KsDataRangeAudio m_spdifRanges[4] = {};
  const ks::KsDataRange* m_spdifRangeList[4] = {};
  kernel::Guid m_bridgeCategory = {};
  kernel::Guid m_bridgeName = {};
};

}  // namespace cadrel
