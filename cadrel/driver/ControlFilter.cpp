// ControlFilter.cpp: the control filter's forwarding entries and, at the end, its
// descriptor and item tables; see ControlFilter.h.
#include "cadrel/driver/ControlFilter.h"

#include "cadrel/driver/ControlFilterContext.h"
#include "cadrel/interface/ControlFilterRecords.h"
#include "cadrel/driver/DeviceControlHandlers.h"
#include "cadrel/driver/DriverGuids.h"
#include "platform/kernel/Irql.h"
#include "platform/ks/Guids.h"

namespace cadrel {

namespace {

// The forwarding entry of every item: finds the filter's context and hands the request to
// the item's handler.
template <DeviceControlHandlers::Handler handler>
NTSTATUS Forward(kernel::Irp* irp, ks::KsIdentifier* property, void* data) {
  // The level is checked before the context lookup and the handler call, so one check covers every
  // GET and SET entry of the four property tables below, all of which are instances of Forward.
  // The handler is a template argument because a table entry is a bare function pointer with no
  // room for extra data: each handler used below gets its own three-argument function.
  kernel::AssertIrqlPassive("control filter property");
  ControlFilterContext* context = ControlFilterContext::FromIrp(irp);
  // The handlers take the context by reference, so a null one has to be stopped here. The status
  // names the first parameter, the IRP, as the one that led to no context.
  if (context == nullptr) return STATUS_INVALID_PARAMETER_1;
  // The request object lives on this stack frame and is gone when Forward returns, so a handler
  // must not keep a reference to it for later work. It is also the only description of the call
  // the handler gets: handlers that serve several items, or both GET and SET, have to tell the
  // item and direction from it.
  PropertyRequest request(irp, property, data);
  return handler(*context, request);
}

using H = DeviceControlHandlers;

// ===== Descriptor and tables
// =======================================================================
//
//   [control filter] --- pin 0: out, no communication, audio category, never instantiated
//
// No nodes, no connections: the filter exists for its automation table.

// clang-format off
constexpr uint32_t kProperty = sizeof(ks::KsProperty);  // 24
// Used as the minimum property size of items that are read one entry at a time. With 32 required,
// a request carrying only the 24-byte KsProperty is turned away by the layer before Forward runs,
// so the bytes after the header are present when the handler reads them. The table checks the
// length only, not whether the index in those bytes is in range.
constexpr uint32_t kIndexed = sizeof(IndexedProperty);  // 32

// KSPROPSETID_DeviceControl, in table order (ids 3 and 6 do not exist).
constexpr ks::PropertyItem kDeviceControlItems[] = {
    // id                                               GET                          min property  min data                    SET
    {KSPROPERTY_DEVICECONTROL_DESCRIPTION,              &Forward<H::GetDescription>,  kProperty, sizeof(DeviceDescription),  nullptr},
    {KSPROPERTY_DEVICECONTROL_VERSION,                  &Forward<H::GetVersion>,      kProperty, sizeof(DriverVersionInfo),  nullptr},
    {KSPROPERTY_DEVICECONTROL_STREAMING,                &Forward<H::GetStreaming>,    kProperty, sizeof(uint32_t),           nullptr},
    {KSPROPERTY_DEVICECONTROL_MODEL_OPTION_11,          nullptr,                      kProperty, sizeof(uint32_t),           &Forward<H::SetModelOption11>},
    {KSPROPERTY_DEVICECONTROL_CLOCK_STATUS,             &Forward<H::GetClockStatus>,  kProperty, sizeof(uint32_t),           nullptr},
    {KSPROPERTY_DEVICECONTROL_SAMPLE_RATE,              &Forward<H::GetSampleRate>,   kProperty, sizeof(uint32_t),           &Forward<H::SetSampleRate>},
    {KSPROPERTY_DEVICECONTROL_BUFFER_SIZE,              &Forward<H::GetBufferSize>,   kProperty, sizeof(uint32_t),           &Forward<H::SetBufferSize>},
    {KSPROPERTY_DEVICECONTROL_NOTIFICATION_EVENT,       nullptr,                      kProperty, sizeof(EventHandleRecord),  &Forward<H::SetNotificationEvent>},
    {KSPROPERTY_DEVICECONTROL_RELEASE_NOTIFICATION_EVENT, nullptr,                    kProperty, sizeof(uint32_t),           &Forward<H::ReleaseNotificationEvent>},
    {KSPROPERTY_DEVICECONTROL_CLIENT_OPTION,            nullptr,                      kProperty, sizeof(uint32_t),           &Forward<H::SetClientOption>},
    {KSPROPERTY_DEVICECONTROL_CLOCK_SELECTION,          &Forward<H::GetClockSelection>, kProperty, sizeof(ClockSelection),   &Forward<H::SetClockSelection>},
    {KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE_ID,          &Forward<H::GetClockSourceId>, kIndexed, kClockSourceIdBytes,        nullptr},
    {KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_INFO,         &Forward<H::GetSampleRateInfo>, kProperty, sizeof(SampleRateInfo),   nullptr},
    {KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_ENTRY,        &Forward<H::GetSampleRateEntry>, kIndexed, sizeof(SampleRateEntry),  nullptr},
    {KSPROPERTY_DEVICECONTROL_MODEL_OPTION_16,          nullptr,                      kProperty, sizeof(uint32_t),           &Forward<H::SetModelOption16>},
    {KSPROPERTY_DEVICECONTROL_MODEL_FLAG_17,            &Forward<H::GetModelFlag17>,  kProperty, sizeof(uint32_t),           nullptr},
    {KSPROPERTY_DEVICECONTROL_MODEL_FLAG_18,            &Forward<H::GetModelFlag18>,  kProperty, sizeof(uint32_t),           nullptr},
    {KSPROPERTY_DEVICECONTROL_MODEL_BLOCK_19,           &Forward<H::GetModelBlock19>, kProperty, kModelBlock19Bytes,         nullptr},
    {KSPROPERTY_DEVICECONTROL_MODEL_VALUE_20,           &Forward<H::GetModelValue20>, kProperty, sizeof(uint32_t),           nullptr},
    {KSPROPERTY_DEVICECONTROL_MIX_MATRIX,               &Forward<H::GetMixMatrix>,    kProperty, sizeof(MixMatrixBlock),     &Forward<H::SetMixMatrix>},
    {KSPROPERTY_DEVICECONTROL_CAPTURE_PEAKS,            &Forward<H::GetCapturePeaks>, kProperty, sizeof(PeakValues),         nullptr},
    {KSPROPERTY_DEVICECONTROL_RENDER_PEAKS,             &Forward<H::GetRenderPeaks>,  kProperty, sizeof(PeakValues),         nullptr},
    {KSPROPERTY_DEVICECONTROL_ENGINE_RUN,               &Forward<H::GetEngineRun>,    kProperty, sizeof(uint32_t),           &Forward<H::SetEngineRun>},
};
// A row dropped or added by mistake fails the build here; a deliberate new item means raising this
// number too. The assertion says nothing about the order of rows or about which handler each one
// names. A nullptr in the GET or SET column means the item cannot be used in that direction.
static_assert(std::size(kDeviceControlItems) == 23);

// KSPROPSETID_DirectStream. The direct audio client serves every item but clock sources,
// the unsupported item, channel information, the rate test and latencies.
constexpr auto kStream = &Forward<H::DirectStreamItem>;
// The minimum data size is one number per item, whoever calls. For the two buffer tables it is
// therefore the smaller 32-bit form: requiring a larger one would shut out 32-bit callers.
// Reaching the handler thus proves only that 260 bytes are there, and the actual length still has
// to tell the forms apart. The unsupported item has entries in both directions so that its id is
// known to the layer and the answer comes from the handler.
constexpr ks::PropertyItem kDirectStreamItems[] = {
    // id                                              GET                             min property  min data                     SET
    {KSPROPERTY_DIRECTSTREAM_CLOCK_SOURCES,            &Forward<H::GetClockSources>,   kProperty, sizeof(ClockSourceList),     &Forward<H::SetClockSources>},
    {KSPROPERTY_DIRECTSTREAM_RUNNING,                  kStream,                        kProperty, sizeof(uint32_t),            nullptr},
    {KSPROPERTY_DIRECTSTREAM_UNSUPPORTED_2,            &Forward<H::Unsupported>,       kProperty, sizeof(uint32_t),            &Forward<H::Unsupported>},
    // Both table items take the 32-bit caller's 260-byte form at least.
    {KSPROPERTY_DIRECTSTREAM_INPUT_BUFFERS,            nullptr,                        kProperty, sizeof(DirectBufferTable32), kStream},
    {KSPROPERTY_DIRECTSTREAM_OUTPUT_BUFFERS,           nullptr,                        kProperty, sizeof(DirectBufferTable32), kStream},
    {KSPROPERTY_DIRECTSTREAM_EVENTS,                   nullptr,                        kProperty, sizeof(HalfBufferEventPair), kStream},
    {KSPROPERTY_DIRECTSTREAM_RELEASE_EVENTS,           nullptr,                        kProperty, sizeof(uint32_t),            kStream},
    {KSPROPERTY_DIRECTSTREAM_RELEASE_INPUT_BUFFERS,    nullptr,                        kProperty, sizeof(uint32_t),            kStream},
    {KSPROPERTY_DIRECTSTREAM_RELEASE_OUTPUT_BUFFERS,   nullptr,                        kProperty, sizeof(uint32_t),            kStream},
    {KSPROPERTY_DIRECTSTREAM_BUFFER_DONE,              nullptr,                        kProperty, sizeof(uint32_t),            kStream},
    {KSPROPERTY_DIRECTSTREAM_START,                    nullptr,                        kProperty, sizeof(uint32_t),            kStream},
    {KSPROPERTY_DIRECTSTREAM_STOP,                     nullptr,                        kProperty, sizeof(uint32_t),            kStream},
    {KSPROPERTY_DIRECTSTREAM_STATUS,                   kStream,                        kProperty, sizeof(uint32_t),            nullptr},
    {KSPROPERTY_DIRECTSTREAM_WAIT_NOTIFICATION,        kStream,                        kProperty, 24,                          nullptr},
    {KSPROPERTY_DIRECTSTREAM_COMPLETE_NOTIFICATION,    nullptr,                        kProperty, sizeof(uint32_t),            kStream},
    {KSPROPERTY_DIRECTSTREAM_POSITION,                 kStream,                        kProperty, sizeof(DirectStreamPosition), nullptr},
    {KSPROPERTY_DIRECTSTREAM_INPUT_CHANNEL_INFO,       &Forward<H::GetInputChannelInfo>, kIndexed, sizeof(ChannelInfoRecord),  nullptr},
    {KSPROPERTY_DIRECTSTREAM_OUTPUT_CHANNEL_INFO,      &Forward<H::GetOutputChannelInfo>, kIndexed, sizeof(ChannelInfoRecord), nullptr},
    {KSPROPERTY_DIRECTSTREAM_TEST_SAMPLE_RATE,         nullptr,                        kProperty, sizeof(uint32_t),            &Forward<H::TestSampleRate>},
    {KSPROPERTY_DIRECTSTREAM_LATENCIES,                &Forward<H::GetLatencies>,      kProperty, sizeof(LatencyInfo),         nullptr},
    {KSPROPERTY_DIRECTSTREAM_BUFFER_SIZES,             kStream,                        kProperty, sizeof(BufferSizeInfo),      nullptr},
};
// Of the 21 rows, 15 go to the shared DirectStreamItem handler and 6 to handlers of their own:
// clock sources, the unsupported item, input and output channel information, the rate test and
// latencies.
static_assert(std::size(kDirectStreamItems) == 21);

// The minimum property size is the whole PassthroughRequest, not just the KsProperty header, so
// its fields are present for GET and SET alike. In a property request the property part is the
// caller's input in both directions, while the data part is output on a GET and input on a SET.
constexpr ks::PropertyItem kPassthroughItems[] = {
    {KSPROPERTY_DEVICEPASSTHROUGH_REQUEST, &Forward<H::GetPassthrough>, sizeof(PassthroughRequest),
     kPassthroughMinimumData, &Forward<H::SetPassthrough>},
};

// KSPROPSETID_DirectMidi, in table order. The direct MIDI client serves every item but the
// two port names.
constexpr auto kMidi = &Forward<H::DirectMidiItem>;
// A read is a GET, whose data part only carries results back, so its parameters travel in an
// enlarged property part, DirectMidiReadRequest. A write is a SET and carries its record in the
// data part behind a plain 24-byte property. Some ids differ by one letter: OPEN_RENDER_PORT is a
// SET, while OPEN_RENDER_PORTS is a GET. Items such as CLOSE_ALL_PORTS still demand four bytes of
// data, and a caller passing none is refused before the handler.
constexpr ks::PropertyItem kDirectMidiItems[] = {
    // id                                          GET     min property                    min data                        SET
    {KSPROPERTY_DIRECTMIDI_RENDER_PORT_COUNT,      kMidi,  kProperty,                      sizeof(uint32_t),               nullptr},
    {KSPROPERTY_DIRECTMIDI_CAPTURE_PORT_COUNT,     kMidi,  kProperty,                      sizeof(uint32_t),               nullptr},
    {KSPROPERTY_DIRECTMIDI_EVENT,                  nullptr, kProperty,                     sizeof(EventHandleRecord),      kMidi},
    {KSPROPERTY_DIRECTMIDI_RELEASE_EVENT,          nullptr, kProperty,                     sizeof(uint32_t),               kMidi},
    {KSPROPERTY_DIRECTMIDI_OPEN_RENDER_PORT,       nullptr, kProperty,                     sizeof(uint32_t),               kMidi},
    {KSPROPERTY_DIRECTMIDI_OPEN_CAPTURE_PORT,      nullptr, kProperty,                     sizeof(uint32_t),               kMidi},
    {KSPROPERTY_DIRECTMIDI_CLOSE_RENDER_PORT,      nullptr, kProperty,                     sizeof(uint32_t),               kMidi},
    {KSPROPERTY_DIRECTMIDI_CLOSE_CAPTURE_PORT,     nullptr, kProperty,                     sizeof(uint32_t),               kMidi},
    {KSPROPERTY_DIRECTMIDI_CLOSE_ALL_PORTS,        nullptr, kProperty,                     sizeof(uint32_t),               kMidi},
    {KSPROPERTY_DIRECTMIDI_OPEN_RENDER_PORTS,      kMidi,  kProperty,                      sizeof(uint32_t),               nullptr},
    {KSPROPERTY_DIRECTMIDI_OPEN_CAPTURE_PORTS,     kMidi,  kProperty,                      sizeof(uint32_t),               nullptr},
    {KSPROPERTY_DIRECTMIDI_CAPTURE_DATA_READY,     kMidi,  kProperty,                      sizeof(uint32_t),               nullptr},
    {KSPROPERTY_DIRECTMIDI_WRITE,                  nullptr, kProperty,                     sizeof(DirectMidiWriteRequest), kMidi},
    {KSPROPERTY_DIRECTMIDI_READ,                   kMidi,  sizeof(DirectMidiReadRequest),  sizeof(DirectMidiReadReply),    nullptr},
    {KSPROPERTY_DIRECTMIDI_RENDER_PORT_NAME,       &Forward<H::GetRenderPortName>, kIndexed, sizeof(ChannelInfoRecord),  nullptr},
    {KSPROPERTY_DIRECTMIDI_CAPTURE_PORT_NAME,      &Forward<H::GetCapturePortName>, kIndexed, sizeof(ChannelInfoRecord), nullptr},
};
// Fourteen rows share the DirectMidiItem handler; the two port names, which need the indexed
// property, make up the sixteen.
static_assert(std::size(kDirectMidiItems) == 16);
// clang-format on

constexpr ks::PropertySet kPropertySets[] = {
    {&KSPROPSETID_DeviceControl, std::size(kDeviceControlItems), kDeviceControlItems},
    {&KSPROPSETID_DirectStream, std::size(kDirectStreamItems), kDirectStreamItems},
    {&KSPROPSETID_DevicePassthrough, std::size(kPassthroughItems), kPassthroughItems},
    {&KSPROPSETID_DirectMidi, std::size(kDirectMidiItems), kDirectMidiItems},
};

// One event per set, enabled with a KSEVENTDATA (data input 0: the caller's own form, 32
// bytes, or 16 from a 32-bit process, which the layer widens) and handled by the layer's
// defaults.
constexpr ks::EventItem kDeviceControlEvents[] = {
    {KSEVENT_DEVICECONTROL_CHANGED, 0, 0, nullptr, nullptr}};
// The event belongs to the passthrough set rather than being another item of the device control
// set, so a client enables it separately and is not signalled for changes it did not ask about.
constexpr ks::EventItem kPassthroughEvents[] = {
    {KSEVENT_DEVICEPASSTHROUGH_CHANGED, 0, 0, nullptr, nullptr}};
constexpr ks::EventItem kDirectMidiEvents[] = {
    {KSEVENT_DIRECTMIDI_CHANGED, 0, 0, nullptr, nullptr}};
// Event sets reuse the GUIDs of the property sets. The two do not collide, because property
// requests and event requests reach the layer through different control codes. The direct stream
// set has no entry here; its clients hand over event handles through
// KSPROPERTY_DIRECTSTREAM_EVENTS instead. The counts are literal, unlike those of kPropertySets,
// so a second event in a set is not seen until its count is raised.
constexpr ks::EventSet kEventSets[] = {
    {&KSPROPSETID_DeviceControl, 1, kDeviceControlEvents},
    {&KSPROPSETID_DevicePassthrough, 1, kPassthroughEvents},
    {&KSPROPSETID_DirectMidi, 1, kDirectMidiEvents},
};

// Only opening and closing the filter are dispatched, both to the class whose FromIrp gives
// Forward its context. There is no processing entry, as no data passes through this filter.
constexpr ks::FilterDispatch kDispatch = {&ControlFilterContext::Create,
                                          &ControlFilterContext::Close};

// The one pin type: a plain analog audio range, no dispatch, never instantiated.
constexpr ks::KsDataRange kPinRange = {
    sizeof(ks::KsDataRange),         // FormatSize
    0,                               // Flags
    0,                               // SampleSize
    0,                               // Reserved
    ks::KSDATAFORMAT_TYPE_AUDIO,     // MajorFormat
    KSDATAFORMAT_SUBTYPE_ANALOG,     // SubFormat
    ks::KSDATAFORMAT_SPECIFIER_NONE  // Specifier
};
// The descriptor wants an array of pointers, not of ranges, because data ranges differ in size:
// more specific formats extend KsDataRange, and FormatSize tells how long each one is. The count
// of 1 in kPins is written by hand and must follow this array.
constexpr const ks::KsDataRange* kPinRanges[] = {&kPinRange};
// With InstancesPossible at 0 the layer refuses every attempt to create this pin, which is what
// allows the null dispatch, allocator framing and intersect handler. Raising the limit would call
// for those entries to be looked at first.
constexpr ks::PinDescriptorEx kPins[] = {{
    nullptr,  // Dispatch
    nullptr,  // AutomationTable
    {
        1,                             // DataRangesCount
        kPinRanges,                    // DataRanges
        ks::KsPinDataFlow::Out,        // DataFlow
        ks::KsPinCommunication::None,  // Communication
        &ks::KSCATEGORY_AUDIO,         // Category
        nullptr,                       // Name
    },
    0,        // Flags
    0,        // InstancesPossible
    0,        // InstancesNecessary
    nullptr,  // AllocatorFraming
    nullptr,  // IntersectHandler
}};

// These are the interface classes the filter is registered under, so clients find it by
// enumerating the topology category. The audio category in kPins only describes the pin and
// registers nothing.
constexpr kernel::Guid kCategories[] = {ks::KSCATEGORY_TOPOLOGY};

// The maker's GUID in the control filter's component id.
constexpr kernel::Guid kControlManufacturer =
    ks::MakeGuid(0xD5A48096, 0x6D98, 0x11D1, 0xA2, 0x1A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
// The product is the same GUID the descriptor uses as its reference, so both change together. The
// revision follows kDriverBuild, while the version is a literal that has to be edited by hand.
constexpr ks::KsComponentId kComponentId = {
    kControlManufacturer,  // Manufacturer
    kDriverIdentifier,     // Product
    {},                    // Component
    {},                    // Name
    0x00070000,            // Version
    kDriverBuild,          // Revision
};

}  // namespace

// A property request is resolved here by its set GUID, then by item id, then against the item's
// two minimum sizes; only then does Forward run. The table hangs on the filter, and the pin has
// none, so requests must be sent to the filter's own handle. This object and the descriptor stand
// outside the unnamed namespace so that other sources can name them; the tables they point to stay
// private.
const ks::AutomationTable kControlFilterAutomation = {std::size(kPropertySets), kPropertySets,
                                                      std::size(kEventSets), kEventSets};

// The layer keeps using the tables through these pointers, so everything reached from here must
// have static storage, as the namespace-scope constants above do. ReferenceGuid also becomes the
// reference string in the filter's interface path, so changing kDriverIdentifier changes the path
// clients open.
const ks::FilterDescriptor kControlFilterDescriptor = {
    &kDispatch,                 // Dispatch
    &kControlFilterAutomation,  // AutomationTable
    ks::KSFILTER_DESCRIPTOR_VERSION,
    0,                       // Flags
    &kDriverIdentifier,      // ReferenceGuid
    std::size(kPins),        // PinDescriptorsCount
    kPins,                   // PinDescriptors
    std::size(kCategories),  // CategoriesCount
    kCategories,             // Categories
    0,                       // NodeDescriptorsCount
    nullptr,                 // NodeDescriptors
    0,                       // ConnectionsCount
    nullptr,                 // Connections
    &kComponentId,           // ComponentId
};

}  // namespace cadrel
