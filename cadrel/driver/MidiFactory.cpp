// MidiFactory.cpp: see MidiFactory.h.
#include "cadrel/driver/MidiFactory.h"

#include <algorithm>
#include <cstring>

#include "cadrel/driver/AudioFilter.h"
#include "cadrel/driver/DeviceContext.h"
#include "cadrel/driver/DriverGuids.h"
#include "cadrel/driver/FactoryPublishing.h"
#include "cadrel/driver/MidiFilterProperties.h"
#include "cadrel/driver/MidiPinContext.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/Device.h"
#include "platform/ks/ObjectBag.h"

namespace cadrel {

namespace {

// Turns the device's MIDI port lists into kernel-streaming filter factories. PlanMidiFactories
// pairs ports by group id into plans, and Create turns one plan into a context, fills its
// descriptor tables, forms the reference string and publishes the result. The descriptor points
// into the context's own arrays and at the constants here, so the context must stay in place for
// as long as the factory lives. Once a factory exists it owns the context and releases it through
// Free.
constexpr uint32_t kMidiPinInstances = 4;
// Sixteen set bits, one for each MIDI channel.
constexpr uint32_t kAllChannels = 0xFFFF;
// In a connection this value stands for the filter itself, so the pin number beside it is a filter
// pin and not a node's pin.
constexpr uint32_t kFilter = ks::KSFILTER_NODE;

// Two frames of exactly 8192 bytes.
constexpr ks::KsAllocatorFramingEx kMidiFraming = StreamingFraming(8192, 8192);

// The size given is that of the whole music range, so that a reader holding only a pointer to the
// leading KsDataRange can tell that more fields follow.
constexpr KsDataRangeMusic MusicRange(const kernel::Guid& subFormat) {
  return {{sizeof(KsDataRangeMusic), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, subFormat,
           ks::KSDATAFORMAT_SPECIFIER_NONE},
          KSMUSIC_TECHNOLOGY_PORT, 0, 0, kAllChannels};
}
constexpr KsDataRangeMusic kMidiRange = MusicRange(KSDATAFORMAT_SUBTYPE_MIDI);
constexpr KsDataRangeMusic kDirectMusicRange = MusicRange(KSDATAFORMAT_SUBTYPE_DIRECTMUSIC);
constexpr const ks::KsDataRange* kMidiRanges[] = {&kMidiRange.DataRange};
constexpr const ks::KsDataRange* kDirectMusicRanges[] = {&kDirectMusicRange.DataRange};
constexpr const ks::KsDataRange* kCaptureRanges[] = {&kMidiRange.DataRange,
                                                     &kDirectMusicRange.DataRange};

constexpr ks::KsDataRange kBridgeRange = {
    sizeof(ks::KsDataRange), 0, 0, 0,
    KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI_BUS, ks::KSDATAFORMAT_SPECIFIER_NONE,
};
constexpr const ks::KsDataRange* kBridgeRanges[] = {&kBridgeRange};

NTSTATUS CreateMidiFilter(ks::Filter* filter, kernel::Irp*) {
  return OpenFilterContext(filter, FilterListKind::Midi);
}

NTSTATUS CloseMidiFilter(ks::Filter* filter, kernel::Irp*) {
  CloseFilterContext(filter, FilterListKind::Midi);
  return STATUS_SUCCESS;
}

}  // namespace

const ks::FilterDispatch kMidiFilterDispatch = {&CreateMidiFilter, &CloseMidiFilter};

// Render groups {0, 1, -1} with capture groups {1, 2} give three plans: Render for render port 0,
// Both for render port 1 with capture port 0, and Capture for capture port 1. Render port 2 is
// skipped for its negative id.
uint32_t PlanMidiFactories(const MidiConfigurationView& view, MidiFactoryPlan* plans,
                           uint32_t capacity) {
  // Each port adds at most one plan, so with both counts cut to kMaxMidiPorts an array of
  // kMaxMidiFactoryPlans is large enough.
  const uint32_t renderPorts = std::min(view.numRenderPorts, kMaxMidiPorts);
  const uint32_t capturePorts = std::min(view.numCapturePorts, kMaxMidiPorts);
  uint32_t count = 0;
  auto add = [&](MidiFilterKind kind, int32_t capture, int32_t render) {
    // Plans beyond the capacity are dropped silently, and the returned count does not include
    // them.
    if (count < capacity) plans[count++] = {kind, capture, render};
  };
  for (uint32_t r = 0; r < renderPorts; ++r) {
    const int32_t group = view.renderGroupIds[r];
    if (group < 0) continue;
    int32_t partner = -1;
    // The search stops at the first match, so render ports with the same group id name the same
    // capture port.
    for (uint32_t c = 0; c < capturePorts && partner < 0; ++c) {
      if (view.captureGroupIds[c] == group) partner = int32_t(c);
    }
    add(partner >= 0 ? MidiFilterKind::Both : MidiFilterKind::Render, partner, int32_t(r));
  }
  for (uint32_t c = 0; c < capturePorts; ++c) {
    const int32_t group = view.captureGroupIds[c];
    if (group < 0) continue;
    bool shared = false;
    // Sharing the group is enough to be left out here, even for a capture port that was not chosen
    // as partner: render {0} with capture {0, 0} gives one Both plan, for capture port 0.
    for (uint32_t r = 0; r < renderPorts && !shared; ++r) shared = view.renderGroupIds[r] == group;
    if (!shared) add(MidiFilterKind::Capture, int32_t(c), -1);
  }
  return count;
}

MidiFactoryContext::MidiFactoryContext(const MidiFactoryPlan& plan) : m_plan(plan) {}

// Called when the factory's bag lets go of the context; the tag must be the one Create allocated
// with.
void MidiFactoryContext::Free(void* context) {
  kernel::PoolDelete(static_cast<MidiFactoryContext*>(context), kDeviceModelTag);
}

MidiFactoryContext* MidiFactoryContext::FromFactory(ks::FilterFactory* factory) {
  return static_cast<MidiFactoryContext*>(FactoryContextOf(factory, kMidiFilterReference));
}

void MidiFactoryContext::BuildStreamingPin(ks::PinDescriptorEx& pin, ks::KsPinDataFlow flow,
                                           const kernel::Guid* name, uint32_t rangeCount,
                                           const ks::KsDataRange* const* ranges) {
  pin = {};
  // Data flowing into the filter is playback, so the direction alone selects the render or the
  // capture dispatch.
  pin.Dispatch = flow == ks::KsPinDataFlow::In ? &kMidiRenderPinDispatch : &kMidiCapturePinDispatch;
  pin.PinDescriptor.DataRangesCount = rangeCount;
  pin.PinDescriptor.DataRanges = ranges;
  pin.PinDescriptor.DataFlow = flow;
  pin.PinDescriptor.Communication = ks::KsPinCommunication::Sink;
  pin.PinDescriptor.Category = &ks::KSCATEGORY_AUDIO;
  pin.PinDescriptor.Name = name;
  // Processing may be called at DISPATCH_LEVEL, so the pins' Process methods must not block; KS
  // calls them in the run state only.
  pin.Flags = ks::KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | ks::KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY;
  pin.InstancesPossible = kMidiPinInstances;
  pin.InstancesNecessary = 0;
  pin.AllocatorFraming = &kMidiFraming;
  pin.IntersectHandler = &IntersectMidiRange;
}

// A bridge pin stands for the physical connector. With no communication, no dispatch and no
// possible instances, clients cannot open it.
void MidiFactoryContext::BuildBridgePin(ks::PinDescriptorEx& pin, ks::KsPinDataFlow flow) {
  pin = {};
  pin.PinDescriptor.DataRangesCount = 1;
  pin.PinDescriptor.DataRanges = kBridgeRanges;
  pin.PinDescriptor.DataFlow = flow;
  pin.PinDescriptor.Communication = ks::KsPinCommunication::None;
}

// A Both filter fills the member arrays exactly: 5 pins, 2 nodes, 5 connections and 3 categories.
// A Render filter uses 3, 1, 3 and 2 of them, a Capture filter 2, 1, 2 and 2. Another pin or
// connection needs larger arrays.
void MidiFactoryContext::BuildDescriptor() {
  uint32_t pins = 0;
  uint32_t nodes = 0;
  uint32_t connections = 0;
  uint32_t categories = 0;
  m_categories[categories++] = ks::KSCATEGORY_AUDIO;
  const bool render = m_plan.kind != MidiFilterKind::Capture;
  const bool capture = m_plan.kind != MidiFilterKind::Render;
  if (capture) m_categories[categories++] = ks::KSCATEGORY_CAPTURE;
  // The render pins go in first and in this order, because the connections and the pin constants
  // in the header refer to them by index.
  if (render) {
    m_categories[categories++] = ks::KSCATEGORY_RENDER;
    // MIDI render straight to the bridge, DirectMusic render through the synthesizer.
    BuildStreamingPin(m_pins[pins++], ks::KsPinDataFlow::In, &kMidiRenderPinName, 1, kMidiRanges);
    BuildStreamingPin(m_pins[pins++], ks::KsPinDataFlow::In, &kDirectMusicRenderPinName, 1,
                      kDirectMusicRanges);
    BuildBridgePin(m_pins[pins++], ks::KsPinDataFlow::Out);
    m_connections[connections++] = {kFilter, kMidiRenderPin, kFilter, kMidiRenderBridgePin};
    // Here nodes is still the index of the synthesizer that is added after its connections, so the
    // increment must stay last. Data enters the node at its pin 1 and leaves at pin 0.
    m_connections[connections++] = {kFilter, kDirectMusicRenderPin, nodes, 1};
    m_connections[connections++] = {nodes, 0, kFilter, kMidiRenderBridgePin};
    m_nodes[nodes++] = {&kSynthNodeAutomation, &KSNODETYPE_SYNTHESIZER, nullptr};
  }
  if (capture) {
    // The bridge index is 3 after the render pins and 0 in a Capture filter, which puts the
    // capture pin at 4 or 1.
    const uint32_t bridge = pins;
    BuildBridgePin(m_pins[pins++], ks::KsPinDataFlow::In);
    BuildStreamingPin(m_pins[pins++], ks::KsPinDataFlow::Out, &kMidiCapturePinName, 2,
                      kCaptureRanges);
    m_connections[connections++] = {kFilter, bridge, nodes, 1};
    m_connections[connections++] = {nodes, 0, kFilter, bridge + 1};
    m_nodes[nodes++] = {&kSynthNodeAutomation, &KSNODETYPE_SYNTHESIZER, nullptr};
  }
  m_descriptor.Dispatch = &kMidiFilterDispatch;
  m_descriptor.AutomationTable = &kMidiFilterAutomation;
  m_descriptor.Version = ks::KSFILTER_DESCRIPTOR_VERSION;
  m_descriptor.Flags = 0;
  m_descriptor.ReferenceGuid = &kMidiFilterReference;
  m_descriptor.PinDescriptorsCount = pins;
  m_descriptor.PinDescriptors = m_pins;
  m_descriptor.CategoriesCount = categories;
  m_descriptor.Categories = m_categories;
  m_descriptor.NodeDescriptorsCount = nodes;
  m_descriptor.NodeDescriptors = m_nodes;
  m_descriptor.ConnectionsCount = connections;
  m_descriptor.Connections = m_connections;
  m_descriptor.ComponentId = &kFilterComponentId;
}

NTSTATUS MidiFactoryContext::Create(DeviceContext& device, const MidiConfigurationView& view,
                                    const MidiFactoryPlan& plan) {
  kernel::AssertIrqlPassive("MidiFactoryContext::Create");
  if (plan.captureIndex < 0 && plan.renderIndex < 0) return STATUS_SUCCESS;
  const char16_t* name = nullptr;
  if (plan.kind == MidiFilterKind::Capture) {
    // The index is checked before it is used on the name array; -1 means that the plan has no such
    // port.
    if (plan.captureIndex < 0 || uint32_t(plan.captureIndex) >= kMaxMidiPorts) return kFactoryFailed;
    name = view.captureNames[plan.captureIndex];
  } else {
    if (plan.renderIndex < 0 || uint32_t(plan.renderIndex) >= kMaxMidiPorts) return kFactoryFailed;
    name = view.renderNames[plan.renderIndex];
  }
  auto* context = kernel::PoolNew<MidiFactoryContext>(kDeviceModelTag, plan);
  if (context == nullptr) return kFactoryFailed;
  context->BuildDescriptor();
  MakeReferenceString(name, kMidiReferenceCharacters, context->m_reference);
  if (plan.kind != MidiFilterKind::Both) {
    // The letter replaces the terminator and a new one follows. With the full 26 characters they
    // land at indexes 26 and 27, the last two of the array.
    uint32_t length = 0;
    while (context->m_reference[length] != 0) ++length;
    context->m_reference[length] = plan.kind == MidiFilterKind::Capture ? u'I' : u'O';
    context->m_reference[length + 1] = 0;
  }

  ks::FilterFactory* factory = nullptr;
  const NTSTATUS status =
      PublishFilterFactory(device.Device(), &context->m_descriptor, context->m_reference, name,
                           true, context, &MidiFactoryContext::Free, &factory);
  // Without a factory nothing has taken over the context, so it is deleted here. With one, the
  // context is left alone even if the status is a failure, because the factory's bag frees it.
  if (factory == nullptr) {
    kernel::PoolDelete(context, kDeviceModelTag);
    return status;
  }
  context->m_factory = factory;
  return status;
}

NTSTATUS IntersectMidiRange(void*, kernel::Irp*, ks::KsPinProperty*,
                            const ks::KsDataRange* callerRange, const ks::KsDataRange*,
                            uint32_t bufferSize, void* data, uint32_t* dataSize) {
  *dataSize = 0;
  if (callerRange->Specifier != ks::KSDATAFORMAT_SPECIFIER_NONE &&
      callerRange->MajorFormat != KSDATAFORMAT_TYPE_MUSIC) {
    return STATUS_INVALID_PARAMETER;
  }
  // An empty buffer is a size query: the caller learns the size needed and calls again with room
  // for it.
  if (bufferSize == 0) {
    *dataSize = sizeof(ks::KsDataFormat);
    return STATUS_BUFFER_OVERFLOW;
  }
  if (bufferSize < sizeof(ks::KsDataFormat) || data == nullptr) return STATUS_BUFFER_TOO_SMALL;
  ks::KsDataFormat format;
  memcpy(&format, callerRange, sizeof format);
  // The caller's range may be a longer record, such as the 96-byte music range, but only the
  // 64-byte format is returned, so the size copied from it is replaced.
  format.FormatSize = sizeof format;
  memcpy(data, &format, sizeof format);
  *dataSize = sizeof format;
  return STATUS_SUCCESS;
}

}  // namespace cadrel
