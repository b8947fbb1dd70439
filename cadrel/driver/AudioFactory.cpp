// AudioFactory.cpp: see AudioFactory.h.
#include "cadrel/driver/AudioFactory.h"

#include <cstring>

#include "cadrel/driver/AudioFilter.h"
#include "cadrel/driver/AudioPinContext.h"
#include "cadrel/driver/DeviceContext.h"
#include "cadrel/driver/DriverGuids.h"
#include "cadrel/driver/FactoryPublishing.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Version.h"
#include "platform/ks/Device.h"
#include "platform/ks/ObjectBag.h"

namespace cadrel {

namespace {

// The streaming pins' framing: frames of 64 to 8192 bytes.
constexpr ks::KsAllocatorFramingEx kStreamingFraming = StreamingFraming(64, 8192);

// The bridge pins' one range: analog audio.
constexpr ks::KsDataRange kBridgeRange = {
    sizeof(ks::KsDataRange), 0, 0, 0,
    ks::KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG, ks::KSDATAFORMAT_SPECIFIER_NONE,
};
constexpr const ks::KsDataRange* kBridgeRanges[] = {&kBridgeRange};

// The zero initialisation leaves the header fields not assigned here at 0. The range comes back by
// value, so the caller has to store it in a member before anything takes its address.
ks::KsDataRangeAudio AudioRange(const kernel::Guid& subFormat, const kernel::Guid& specifier,
                                uint32_t channels, uint32_t minimumBits, uint32_t maximumBits,
                                uint32_t minimumRateHz, uint32_t maximumRateHz) {
  ks::KsDataRangeAudio range = {};
  range.DataRange.FormatSize = sizeof(ks::KsDataRangeAudio);
  range.DataRange.MajorFormat = ks::KSDATAFORMAT_TYPE_AUDIO;
  range.DataRange.SubFormat = subFormat;
  range.DataRange.Specifier = specifier;
  range.MaximumChannels = channels;
  range.MinimumBitsPerSample = minimumBits;
  range.MaximumBitsPerSample = maximumBits;
  range.MinimumSampleFrequency = minimumRateHz;
  range.MaximumSampleFrequency = maximumRateHz;
  return range;
}

// Arguments run from source to destination: Connect(kFilter, 1, 0, 1) joins filter pin 1 to pin 1
// of node 0.
constexpr ks::KsTopologyConnection Connect(uint32_t fromNode, uint32_t fromPin, uint32_t toNode,
                                           uint32_t toPin) {
  return {fromNode, fromPin, toNode, toPin};
}
// Stands in the node position for the filter itself, so the pin number beside it is an index into
// m_pins and not a pin of a node.
constexpr uint32_t kFilter = ks::KSFILTER_NODE;

}  // namespace

AudioTopology TopologyOf(const AudioFactoryParams& params) {
  switch (params.terminalKind) {
    case 0:
    case 3:
      return params.capture ? AudioTopology::CaptureLine : AudioTopology::RenderLine;
    case kTerminalSpdif:
      return params.capture ? AudioTopology::CaptureSpdif : AudioTopology::RenderSpdif;
    default:
      return AudioTopology::CaptureLine;
  }
}

AudioFactoryContext::AudioFactoryContext(const AudioFactoryParams& params)
    : m_params(params), m_topology(TopologyOf(params)) {}

// Handed to PublishFilterFactory as a plain callback, hence the void pointer. The tag has to stay
// the one Create allocates with.
void AudioFactoryContext::Free(void* context) {
  kernel::PoolDelete(static_cast<AudioFactoryContext*>(context), kDeviceModelTag);
}

AudioFactoryContext* AudioFactoryContext::FromFactory(ks::FilterFactory* factory) {
  return static_cast<AudioFactoryContext*>(FactoryContextOf(factory, kAudioFilterReference));
}

// Stores the `ranges` pointer without copying the list, so list and ranges must live as long as
// the descriptor; BuildDescriptor passes member arrays for that reason.
void AudioFactoryContext::BuildStreamingPin(ks::PinDescriptorEx& pin, bool capture,
                                            uint32_t rangeCount,
                                            const ks::KsDataRange* const* ranges) {
  pin.Dispatch = capture ? &kAudioCapturePinDispatch : &kAudioRenderPinDispatch;
  pin.AutomationTable = &kAudioPinAutomation;
  pin.PinDescriptor.DataRangesCount = rangeCount;
  pin.PinDescriptor.DataRanges = ranges;
  pin.PinDescriptor.DataFlow = capture ? ks::KsPinDataFlow::Out : ks::KsPinDataFlow::In;
  // Sink in both directions: it tells who opens the connection and sends the requests, which is
  // the application for capture as well. DataFlow alone carries the direction of the audio.
  pin.PinDescriptor.Communication = ks::KsPinCommunication::Sink;
  pin.PinDescriptor.Category = &ks::KSCATEGORY_AUDIO;
  pin.PinDescriptor.Name = nullptr;
  pin.Flags = ks::KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | ks::KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY;
  // With this flag a newly queued frame does not by itself start Process, which is why the capture
  // pin runs a retry timer while it has no buffer.
  if (capture) pin.Flags |= ks::KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING;
  // One open stream per pin at a time; a second open fails until the first is closed.
  pin.InstancesPossible = 1;
  pin.InstancesNecessary = 0;
  pin.AllocatorFraming = &kStreamingFraming;
  pin.IntersectHandler = capture ? &IntersectCaptureRange : &IntersectRenderRange;
}

// Category and name go into members because the pin descriptor keeps only their addresses. There
// is one pair of them, so a factory can have just one bridge pin.
void AudioFactoryContext::BuildBridgePin(ks::PinDescriptorEx& pin, bool capture) {
  // Up to the first systems with endpoint names the bridge carries the generic line or
  // speaker name; from then on it carries the group's own name, and a render bridge tells
  // what is connected.
  if (capture) {
    m_bridgeCategory = KSNODETYPE_LINE_CONNECTOR;
    m_bridgeName = kCaptureBridgeName;
  } else {
    m_bridgeCategory = KSNODETYPE_SPEAKER;
    m_bridgeName = kRenderBridgeName;
  }
  if (m_params.ddiVersion >= kernel::NTDDI_VISTA) {
    m_bridgeName = m_params.nameGuid;
    if (!capture) {
      // The order of these tests matters: a multichannel group is shown as a speaker even when its
      // terminal is S/PDIF. Kind 3 without spdifRender falls through to the line connector.
      if (m_params.multichannel) {
        m_bridgeCategory = KSNODETYPE_SPEAKER;
      } else if (m_params.terminalKind == kTerminalSpdif ||
                 (m_params.terminalKind == 3 && m_params.spdifRender)) {
        m_bridgeCategory = KSNODETYPE_SPDIF_INTERFACE;
      } else if (m_params.terminalKind == 2) {
        m_bridgeCategory = KSNODETYPE_DIGITAL_AUDIO_INTERFACE;
      } else {
        m_bridgeCategory = KSNODETYPE_LINE_CONNECTOR;
      }
    }
  }
  // Clearing the whole entry leaves the bridge without dispatch, automation, framing or intersect
  // handler; it is never opened, so it needs none.
  pin = {};
  pin.PinDescriptor.DataRangesCount = 1;
  pin.PinDescriptor.DataRanges = kBridgeRanges;
  // The reverse of the streaming pin: captured audio enters the filter at the bridge, rendered
  // audio leaves there.
  pin.PinDescriptor.DataFlow = capture ? ks::KsPinDataFlow::In : ks::KsPinDataFlow::Out;
  pin.PinDescriptor.Communication = ks::KsPinCommunication::None;
  pin.PinDescriptor.Category = &m_bridgeCategory;
  pin.PinDescriptor.Name = &m_bridgeName;
}

// Fills the member arrays and points m_descriptor into them, so the object must not be copied or
// moved afterwards. Create runs it before publishing.
void AudioFactoryContext::BuildDescriptor() {
  const bool capture =
      m_topology == AudioTopology::CaptureLine || m_topology == AudioTopology::CaptureSpdif;
  const AudioFactoryParams& p = m_params;
  // The same PCM limits are offered twice, once for each specifier, so that clients asking with
  // either one find a match.
  m_pcmRanges[0] = AudioRange(ks::KSDATAFORMAT_SUBTYPE_PCM, ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX,
                              p.channelCount, 16, 32, p.minimumRateHz, p.maximumRateHz);
  m_pcmRanges[1] = AudioRange(ks::KSDATAFORMAT_SUBTYPE_PCM, ks::KSDATAFORMAT_SPECIFIER_DSOUND,
                              p.channelCount, 16, 32, p.minimumRateHz, p.maximumRateHz);
  // Pin descriptors take a list of pointers to the generic range header; FormatSize tells a reader
  // that a full audio range follows it.
  for (uint32_t i = 0; i < 2; ++i) m_pcmRangeList[i] = &m_pcmRanges[i].DataRange;

  m_categories[0] = ks::KSCATEGORY_AUDIO;
  m_categories[1] = capture ? ks::KSCATEGORY_CAPTURE : ks::KSCATEGORY_RENDER;
  // These counts fit the line and capture layouts; the last branch raises them. They must equal
  // the entries filled in, since readers of the descriptor go by the counts.
  uint32_t pinCount = 2;
  uint32_t nodeCount = 1;
  uint32_t connectionCount = 2;
  BuildStreamingPin(m_pins[0], capture, 2, m_pcmRangeList);
  if (capture) {
    m_nodes[0] = {nullptr, &KSNODETYPE_ADC, nullptr};
    // On a node, pin 1 is the input and pin 0 the output. Audio goes from bridge pin 1 into the
    // ADC and from there to streaming pin 0.
    m_connections[0] = Connect(kFilter, 1, 0, 1);
    m_connections[1] = Connect(0, 0, kFilter, 0);
    BuildBridgePin(m_pins[1], true);
  } else if (m_topology == AudioTopology::RenderLine) {
    m_nodes[0] = {nullptr, &KSNODETYPE_DAC, nullptr};
    m_connections[0] = Connect(kFilter, 0, 0, 1);
    m_connections[1] = Connect(0, 0, kFilter, 1);
    BuildBridgePin(m_pins[1], false);
  } else {  // RenderSpdif: PCM and S/PDIF streaming pins into one bridge
    // Entries 0 and 1 carry kSubtypeSpdif0092, 2 and 3 kSubtypeSpdif0164; within each pair the
    // even one is WAVEFORMATEX and the odd one DSOUND. Samples are fixed at 16 bits.
    for (uint32_t i = 0; i < 4; ++i) {
      m_spdifRanges[i] = AudioRange(i < 2 ? kSubtypeSpdif0092 : kSubtypeSpdif0164,
                                    i % 2 == 0 ? ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX
                                               : ks::KSDATAFORMAT_SPECIFIER_DSOUND,
                                    p.channelCount, 16, 16, p.minimumRateHz, p.maximumRateHz);
      m_spdifRangeList[i] = &m_spdifRanges[i].DataRange;
    }
    BuildStreamingPin(m_pins[1], false, 4, m_spdifRangeList);
    m_nodes[0] = {nullptr, &KSNODETYPE_DAC, nullptr};
    m_nodes[1] = {nullptr, &KSNODETYPE_SPDIF_INTERFACE, nullptr};
    // Two separate paths end in bridge pin 2: PCM pin 0 through the DAC, node 0, and S/PDIF pin 1
    // through node 1.
    m_connections[0] = Connect(kFilter, 0, 0, 1);
    m_connections[1] = Connect(0, 0, kFilter, 2);
    m_connections[2] = Connect(kFilter, 1, 1, 1);
    m_connections[3] = Connect(1, 0, kFilter, 2);
    BuildBridgePin(m_pins[2], false);
    pinCount = 3;
    nodeCount = 2;
    connectionCount = 4;
  }

  m_descriptor.Dispatch = &kAudioFilterDispatch;
  m_descriptor.AutomationTable = &kAudioFilterAutomation;
  m_descriptor.Version = ks::KSFILTER_DESCRIPTOR_VERSION;
  m_descriptor.Flags = 0;
  m_descriptor.ReferenceGuid = &kAudioFilterReference;
  m_descriptor.PinDescriptorsCount = pinCount;
  m_descriptor.PinDescriptors = m_pins;
  m_descriptor.CategoriesCount = 2;
  m_descriptor.Categories = m_categories;
  m_descriptor.NodeDescriptorsCount = nodeCount;
  m_descriptor.NodeDescriptors = m_nodes;
  m_descriptor.ConnectionsCount = connectionCount;
  m_descriptor.Connections = m_connections;
  m_descriptor.ComponentId = &kFilterComponentId;
}

// Callers must look at the pointer as well as the status: zero channels gives STATUS_SUCCESS with
// no context, and a failure status can come with a context when a factory was made.
NTSTATUS AudioFactoryContext::Create(DeviceContext& device, const AudioFactoryParams& params,
                                     AudioFactoryContext** created) {
  kernel::AssertIrqlPassive("AudioFactoryContext::Create");
  *created = nullptr;
  if (params.channelCount == 0) return STATUS_SUCCESS;
  auto* context = kernel::PoolNew<AudioFactoryContext>(kDeviceModelTag, params);
  if (context == nullptr) return kFactoryFailed;
  context->BuildDescriptor();
  MakeReferenceString(params.name, kFactoryNameCharacters, context->m_reference);

  ks::FilterFactory* factory = nullptr;
  const NTSTATUS status = PublishFilterFactory(
      device.Device(), &context->m_descriptor, context->m_reference, params.name,
      params.enableAtCreation, context, &AudioFactoryContext::Free, &factory);
  // Without a factory nothing will call Free, so the context is deleted here. Once a factory
  // exists, the context belongs to it, even if the status is a failure.
  if (factory == nullptr) {
    kernel::PoolDelete(context, kDeviceModelTag);
    return status;
  }
  context->m_factory = factory;
  context->m_enabled = NT_SUCCESS(status) && params.enableAtCreation;
  *created = context;
  return status;
}

// Compares what identifies a group. Channel count and rates are left out, as the setters below can
// change them in place; ddiVersion and enableAtCreation are not compared either.
bool AudioFactoryContext::Matches(const AudioFactoryParams& params) const {
  // The bound includes the terminator's place, and the loop ends at a shared terminator, so
  // characters behind it don't count. "AB" and "ABC" differ at index 2.
  for (uint32_t i = 0; i <= kFactoryNameCharacters; ++i) {
    if (m_params.name[i] != params.name[i]) return false;
    if (params.name[i] == 0) break;
  }
  return m_params.terminalKind == params.terminalKind &&
         m_params.multichannel == params.multichannel && m_params.capture == params.capture &&
         m_params.spdifRender == params.spdifRender && m_params.nameGuid == params.nameGuid;
}

// The descriptor points at these ranges, so writing them in place is enough and no rebuild is
// needed. The S/PDIF ranges are written in every topology, though only RenderSpdif publishes them.
void AudioFactoryContext::SetChannelCount(uint32_t channels) {
  m_params.channelCount = channels;
  for (ks::KsDataRangeAudio& range : m_pcmRanges) range.MaximumChannels = channels;
  for (ks::KsDataRangeAudio& range : m_spdifRanges) range.MaximumChannels = channels;
}

void AudioFactoryContext::SetRateRange(uint32_t minimumHz, uint32_t maximumHz) {
  m_params.minimumRateHz = minimumHz;
  m_params.maximumRateHz = maximumHz;
  for (ks::KsDataRangeAudio& range : m_pcmRanges) {
    range.MinimumSampleFrequency = minimumHz;
    range.MaximumSampleFrequency = maximumHz;
  }
  for (ks::KsDataRangeAudio& range : m_spdifRanges) {
    range.MinimumSampleFrequency = minimumHz;
    range.MaximumSampleFrequency = maximumHz;
  }
}

// Returns the first range of the pin, which can speak for the rest because they share channel, bit
// and rate limits. The pointer leads into this object and shows later setter changes; other pins,
// such as the bridge, give nullptr.
const ks::KsDataRangeAudio* AudioFactoryContext::StreamingRange(uint32_t pinId) const {
  if (pinId == kAudioStreamingPin) return &m_pcmRanges[0];
  if (pinId == kAudioSpdifPin && m_topology == AudioTopology::RenderSpdif) return &m_spdifRanges[0];
  return nullptr;
}

}  // namespace cadrel
