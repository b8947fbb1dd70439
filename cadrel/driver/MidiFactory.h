// MidiFactory.h: the WDM MIDI filter factories, made after every successful start from the
// device's MIDI configuration. A render port and a capture port that carry the same group id
// become one filter with both directions; a port that shares its group with none gets a
// filter of its own; a port with a negative group id is kept for the direct MIDI client and
// gets no WDM filter.
//
// Each filter has a synthesizer node per direction and the platform's MIDI pins: a MIDI
// byte-stream and a DirectMusic render pin and their bridge, and a capture pin (both forms)
// with its bridge. Its interfaces carry the port's name as "FriendlyName".
//
// Factories live until the device stops (KSCREATE_ITEM_FREEONSTOP). Create runs at
// PASSIVE_LEVEL under the KS device mutex.
//
// Pool: one MidiFactoryContext per factory (tag 'PcNw') holding every table of the
// descriptor, in the factory's object bag.
#pragma once

#include <cstdint>

#include "cadrel/engine/MidiConfigurationView.h"
#include "platform/kernel/Status.h"
#include "platform/ks/Descriptors.h"
#include "platform/ks/FilterFactory.h"
#include "platform/ks/Records.h"

namespace cadrel {

class DeviceContext;

// The directions of a MIDI filter.
enum class MidiFilterKind : uint32_t { Capture = 0, Render = 1, Both = 2 };

// One MIDI factory to make: its kind and the ports it carries (-1 for none).
struct MidiFactoryPlan {
  MidiFilterKind kind;
  int32_t captureIndex;
  int32_t renderIndex;
};
inline constexpr uint32_t kMaxMidiFactoryPlans = 2 * kMaxMidiPorts;

// The factories of a MIDI configuration, in the order they are made: for every render port
// with a group id of 0 or more, a Both filter with the first capture port of the same group
// id, or a Render filter; then a Capture filter for every capture port with a group id of 0
// or more that no render port shares. Returns how many plans were written (at most
// capacity). Any IRQL.
uint32_t PlanMidiFactories(const MidiConfigurationView& view, MidiFactoryPlan* plans,
                           uint32_t capacity);

// Characters of a MIDI factory's reference string taken from the port name (the kind's
// letter follows them).
inline constexpr uint32_t kMidiReferenceCharacters = 26;

// KSDATARANGE_MUSIC: a MIDI range and the technology it serves.
struct KsDataRangeMusic {
  ks::KsDataRange DataRange;
  kernel::Guid Technology;
  uint32_t Channels;
  uint32_t Notes;
  uint32_t ChannelMask;
};
static_assert(sizeof(KsDataRangeMusic) == 96);

// Pins of the filters of each kind.
inline constexpr uint32_t kMidiRenderPin = 0;        // Render, Both
inline constexpr uint32_t kDirectMusicRenderPin = 1;  // Render, Both
inline constexpr uint32_t kMidiRenderBridgePin = 2;   // Render, Both
inline constexpr uint32_t kMidiCaptureBridgePin = 3;  // Both (pin 0 of a Capture filter)
inline constexpr uint32_t kMidiCapturePin = 4;        // Both (pin 1 of a Capture filter)

class MidiFactoryContext {
 public:
  // Builds and publishes the factory of plan: the descriptor, the reference string (the
  // name of the render port, or of the capture port of a Capture filter, then 'I' for a
  // Capture and 'O' for a Render filter), KsCreateFilterFactory, the interface values, the
  // interfaces enabled and the context in the factory's bag. Nothing (success) for a plan
  // without ports; E_FAIL when the factory could not be made or enabled.
  [[nodiscard]] static NTSTATUS Create(DeviceContext& device, const MidiConfigurationView& view,
                                       const MidiFactoryPlan& plan);
  // The context of one of the driver's MIDI factories; nullptr for any other factory.
  static MidiFactoryContext* FromFactory(ks::FilterFactory* factory);

  MidiFilterKind Kind() const { return m_plan.kind; }
  int32_t CaptureIndex() const { return m_plan.captureIndex; }
  int32_t RenderIndex() const { return m_plan.renderIndex; }
  const char16_t* ReferenceString() const { return m_reference; }
  const ks::FilterDescriptor& Descriptor() const { return m_descriptor; }

  explicit MidiFactoryContext(const MidiFactoryPlan& plan);
  MidiFactoryContext(const MidiFactoryContext&) = delete;
  MidiFactoryContext& operator=(const MidiFactoryContext&) = delete;

 private:
  static void Free(void* context);
  void BuildDescriptor();
  void BuildStreamingPin(ks::PinDescriptorEx& pin, ks::KsPinDataFlow flow, const kernel::Guid* name,
                         uint32_t rangeCount, const ks::KsDataRange* const* ranges);
  void BuildBridgePin(ks::PinDescriptorEx& pin, ks::KsPinDataFlow flow);

  MidiFactoryPlan m_plan;
  ks::FilterFactory* m_factory = nullptr;
  char16_t m_reference[kMidiReferenceCharacters + 2] = {};

  ks::FilterDescriptor m_descriptor = {};
  ks::PinDescriptorEx m_pins[5] = {};
  kernel::Guid m_categories[3] = {};
  ks::NodeDescriptor m_nodes[2] = {};
  ks::KsTopologyConnection m_connections[5] = {};
};

// The filter dispatch of every MIDI filter.
extern const ks::FilterDispatch kMidiFilterDispatch;

// The MIDI streaming pins' data-intersection handler: the caller's first 64 bytes.
NTSTATUS IntersectMidiRange(void* context, kernel::Irp* irp, ks::KsPinProperty* pin,
                            const ks::KsDataRange* callerRange,
                            const ks::KsDataRange* descriptorRange, uint32_t bufferSize,
                            void* data, uint32_t* dataSize);

}  // namespace cadrel
