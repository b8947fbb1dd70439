// AudioFilter.h: an open WDM audio (or MIDI) filter: its context with the lists of its
// capture and render pins, its Create and Close, and what every audio filter descriptor
// shares: the dispatch, the automation table (component id, proposed data format, the
// format-change event) and the streaming pins' data-intersection handlers.
//
// The filter's context is listed with the device context from Create to Close (the audio
// list; a MIDI filter's the MIDI list), so that format-change events and "is any pin
// running" questions reach every open filter. Pins link themselves into the filter's lists
// from their Create to their Close.
//
// Threads: Create and Close at PASSIVE_LEVEL under the filter's control mutex; the pin lists
// are changed at PASSIVE_LEVEL and read at up to DISPATCH_LEVEL (pins start and stop there).
// Locks: filter.pins (in-stack queued spin lock) guards both pin lists; it is taken inside
// the device context's filter-list locks, and the pins' IsRunning is called with it held.
// Pool: the context (tag 'PcNw'), in the filter's object bag.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/ListEntry.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/ThreadAnnotations.h"
#include "platform/ks/Descriptors.h"
#include "platform/ks/Filter.h"
#include "platform/ks/Pin.h"
#include "platform/ks/Records.h"

namespace cadrel {

class DeviceContext;

// What a pin's context tells its filter. Called at up to DISPATCH_LEVEL with the filter's
// pin lock held.
class IFilterPin {
 public:
  // The pin's client runs.
  virtual bool IsRunning() = 0;

 protected:
  ~IFilterPin() = default;
};

// A pin's place in its filter's lists; the pin's context embeds it.
struct FilterPinLink {
  kernel::ListEntry link;
  ks::Pin* pin = nullptr;
  IFilterPin* state = nullptr;  // may be null (a pin that never runs)
};

class AudioFilterContext;

// A filter context's place in one of the device context's filter lists.
struct FilterListLink {
  kernel::ListEntry link;
  AudioFilterContext* context = nullptr;
};

class AudioFilterContext {
 public:
  explicit AudioFilterContext(ks::Filter* filter);
  AudioFilterContext(const AudioFilterContext&) = delete;
  AudioFilterContext& operator=(const AudioFilterContext&) = delete;

  // The context of an open audio or MIDI filter (nullptr for any other filter).
  static AudioFilterContext* FromFilter(ks::Filter* filter);

  ks::Filter* Filter() const { return m_filter; }

  // Pins link themselves in at their Create and out at their Close (PASSIVE_LEVEL).
  void AddCapturePin(FilterPinLink* pin);
  void AddRenderPin(FilterPinLink* pin);
  void RemoveCapturePin(FilterPinLink* pin);
  void RemoveRenderPin(FilterPinLink* pin);
  // A pin of either list answers that it runs. Up to DISPATCH_LEVEL.
  bool IsAnyPinRunning();
  // `pin` is in the capture list. Up to DISPATCH_LEVEL.
  bool HasCapturePin(const ks::Pin* pin);
  // Asks every pin of both lists for processing (asynchronously). Up to DISPATCH_LEVEL.
  void AttemptProcessingOnEveryPin();

  // A pin's context made at its Create: into the pin's object bag (under the control mutex;
  // the bag frees it with `free`) and stored as the pin's context. The bag's status; on
  // failure the caller still owns the context. PASSIVE_LEVEL.
  static NTSTATUS AttachPinContext(ks::Pin* pin, void* context, ks::ObjectBagItemFree free);
  // The end of a pin's Create and the start of its Close: linked into the capture or render
  // list and counted, and back.
  void OpenPin(FilterPinLink* pin, bool capture);
  void ClosePin(FilterPinLink* pin, bool capture);

  void OnPinOpened() { m_openPins.fetch_add(1); }
  void OnPinClosed() { m_openPins.fetch_sub(1); }
  int32_t OpenPins() const { return m_openPins.load(); }

  // The context's place in the device context's audio or MIDI filter list (that list's lock).
  FilterListLink deviceLink;

 private:
  ks::Filter* m_filter;
  std::atomic<int32_t> m_openPins{0};
  kernel::SpinLock m_pinLock{"filter.pins"};
  kernel::ListEntry m_capturePins GUARDED_BY(m_pinLock);  // FilterPinLink::link
  kernel::ListEntry m_renderPins GUARDED_BY(m_pinLock);
};

// Which of the device context's lists an open filter joins.
enum class FilterListKind { Audio, Midi };
// A filter's Create: its context in its bag, counted and listed with the device context.
// STATUS_INSUFFICIENT_RESOURCES without a device context or memory; the bag's failure.
// PASSIVE_LEVEL, under the filter's control mutex.
NTSTATUS OpenFilterContext(ks::Filter* filter, FilterListKind list);
// Its Close: unlisted and no longer counted (the bag frees the context afterwards).
void CloseFilterContext(ks::Filter* filter, FilterListKind list);

// The component id every WDM filter of the driver answers: the product's maker, the driver
// identifier as product, version 7, revision 3503.
extern const ks::KsComponentId kFilterComponentId;
// The filter dispatch and automation table of every audio filter.
extern const ks::FilterDispatch kAudioFilterDispatch;
extern const ks::AutomationTable kAudioFilterAutomation;

// The streaming pins' data-intersection handlers (the context is the ks::Filter*).
NTSTATUS IntersectCaptureRange(void* context, kernel::Irp* irp, ks::KsPinProperty* pin,
                               const ks::KsDataRange* callerRange,
                               const ks::KsDataRange* descriptorRange, uint32_t bufferSize,
                               void* data, uint32_t* dataSize);
NTSTATUS IntersectRenderRange(void* context, kernel::Irp* irp, ks::KsPinProperty* pin,
                              const ks::KsDataRange* callerRange,
                              const ks::KsDataRange* descriptorRange, uint32_t bufferSize,
                              void* data, uint32_t* dataSize);

}  // namespace cadrel
