// MidiFilterProperties.cpp: see MidiFilterProperties.h.
#include "cadrel/driver/MidiFilterProperties.h"

#include <cstring>

#include "cadrel/driver/AudioFilter.h"
#include "cadrel/driver/DriverTime.h"
#include "cadrel/driver/AudioPinContext.h"
#include "platform/kernel/Time.h"
#include "platform/ks/Filter.h"
#include "platform/ks/Records.h"

namespace cadrel {

namespace {

// Answers synthesizer and clock property requests from constants and the current time, storing
// nothing between requests. The automation tables at the end lead to property sets, whose items
// pair a handler with the smallest request and data buffer it accepts. A handler checks for the
// filter's context, then a get passes its value to Answer, which copies it out. The handlers do no
// length checks of their own, so the item sizes must match the types they read and write.
constexpr uint32_t kNodePropertyBytes = sizeof(ks::KsNodeProperty);
constexpr uint32_t kPortParamsPropertyBytes = kNodePropertyBytes + sizeof(SynthPortParams);
constexpr char16_t kInDescription[] = u"MIDI In ";
constexpr char16_t kOutDescription[] = u"MIDI Out ";

bool HasFilterContext(kernel::Irp* irp) {
  return AudioFilterContext::FromFilter(ks::GetFilterFromIrp(irp)) != nullptr;
}

template <class T>
NTSTATUS Answer(kernel::Irp* irp, void* data, const T& value) {
  memcpy(data, &value, sizeof value);
  irp->IoStatus.Information = sizeof value;
  return STATUS_SUCCESS;
}

// The capabilities go by node: node 1 is the input synthesizer, every other node (node 0 of
// either kind of filter) the output one.
NTSTATUS GetCaps(kernel::Irp* irp, ks::KsIdentifier* request, void* data) {
  if (!HasFilterContext(irp)) return STATUS_INVALID_DEVICE_REQUEST;
  // NodeId lies past the plain identifier; the item's minimum request size is what guarantees it
  // is there.
  const uint32_t node = reinterpret_cast<const ks::KsNodeProperty*>(request)->NodeId;
  SynthCaps caps = {};
  const bool input = node == 1;
  caps.Guid = input ? kSynthInCaps : kSynthOutCaps;
  const char16_t* text = input ? kInDescription : kOutDescription;
  // Copies up to the terminator only; caps started zeroed, so the rest of Description is already
  // NUL.
  for (uint32_t i = 0; text[i] != 0; ++i) caps.Description[i] = text[i];
  caps.Flags = kSynthCapsExternal;
  caps.MemorySize = 0;
  caps.MaxChannelGroups = 1;
  caps.MaxVoices = 0xFFFFFFFF;
  caps.MaxAudioChannels = 0xFFFFFFFF;
  caps.EffectFlags = 0;
  return Answer(irp, data, caps);
}

NTSTATUS GetPortParameters(kernel::Irp* irp, ks::KsIdentifier* request, void* data) {
  if (!HasFilterContext(irp)) return STATUS_INVALID_DEVICE_REQUEST;
  SynthPortParams params;
  memcpy(&params, reinterpret_cast<const uint8_t*>(request) + kNodePropertyBytes, sizeof params);
  // Taken before the two assignments below overwrite what the caller asked for. A request with
  // ValidParams 6 and ChannelGroups 16 gets back ValidParams 2, ChannelGroups 1 and
  // STATUS_NOT_ALL_ASSIGNED.
  const bool otherGroups =
      (params.ValidParams & kSynthParamChannelGroups) != 0 && params.ChannelGroups != 1;
  params.ValidParams &= kSynthParamChannelGroups;
  params.ChannelGroups = 1;
  (void)Answer(irp, data, params);
  // STATUS_NOT_ALL_ASSIGNED is a success code, so the corrected parameters still reach the caller.
  return otherGroups ? STATUS_NOT_ALL_ASSIGNED : STATUS_SUCCESS;
}

// Serves both get and set: a set also answers 1, whatever count was passed in.
NTSTATUS ChannelGroups(kernel::Irp* irp, ks::KsIdentifier*, void* data) {
  if (!HasFilterContext(irp)) return STATUS_INVALID_DEVICE_REQUEST;
  return Answer(irp, data, uint32_t(1));
}

NTSTATUS GetLatencyClock(kernel::Irp* irp, ks::KsIdentifier*, void* data) {
  if (!HasFilterContext(irp)) return STATUS_INVALID_DEVICE_REQUEST;
  return Answer(irp, data, Now100ns() + kSynthLatency100ns);
}

NTSTATUS GetMasterClock(kernel::Irp* irp, ks::KsIdentifier*, void* data) {
  if (!HasFilterContext(irp)) return STATUS_INVALID_DEVICE_REQUEST;
  return Answer(irp, data, Now100ns());
}

// Accepts the request without reading the value; GetMasterClock goes on answering from Now100ns.
NTSTATUS SetMasterClock(kernel::Irp* irp, ks::KsIdentifier*, void*) {
  return HasFilterContext(irp) ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
}

constexpr ks::PropertyItem kSynthItems[] = {
    {KSPROPERTY_SYNTH_CAPS, &GetCaps, kNodePropertyBytes, sizeof(SynthCaps), nullptr},
    {KSPROPERTY_SYNTH_PORTPARAMETERS, &GetPortParameters, kPortParamsPropertyBytes,
     sizeof(SynthPortParams), nullptr},
    {KSPROPERTY_SYNTH_CHANNELGROUPS, &ChannelGroups, kNodePropertyBytes, sizeof(uint32_t),
     &ChannelGroups},
    {KSPROPERTY_SYNTH_LATENCYCLOCK, &GetLatencyClock, kNodePropertyBytes, sizeof(uint64_t), nullptr},
};
// The 4 is the length of kSynthItems and must change with it.
constexpr ks::PropertySet kSynthSets[] = {{&KSPROPSETID_Synth, 4, kSynthItems}};

constexpr ks::PropertyItem kClockItems[] = {
    {KSPROPERTY_SYNTH_MASTERCLOCK, &GetMasterClock, kNodePropertyBytes, sizeof(uint64_t),
     &SetMasterClock},
};
constexpr ks::PropertySet kClockSets[] = {{&KSPROPSETID_SynthClock, 1, kClockItems}};

}  // namespace

const ks::AutomationTable kMidiFilterAutomation = {1, kClockSets, 0, nullptr};
const ks::AutomationTable kSynthNodeAutomation = {1, kSynthSets, 0, nullptr};

}  // namespace cadrel
