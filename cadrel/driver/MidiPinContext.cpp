// MidiPinContext.cpp: see MidiPinContext.h.
#include "cadrel/driver/MidiPinContext.h"

#include "cadrel/driver/DeviceContext.h"
#include "cadrel/driver/DriverTime.h"
#include "cadrel/driver/DriverGuids.h"
#include "cadrel/driver/MidiCapturePin.h"
#include "cadrel/driver/MidiFactory.h"
#include "cadrel/driver/MidiRenderPin.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Time.h"
#include "platform/ks/Filter.h"
#include "platform/ks/ObjectBag.h"

namespace cadrel {

namespace {

// Runs what render and capture MIDI pins have in common, from creation to close. Both dispatch
// tables lead to the same static functions, which find the context through FromPin and pass the
// work to the kind's virtual methods; only Create differs, supplying the allocator that
// CreateContext calls. The pin's bag owns the context once it is attached and frees it through
// FreeContext, so closing only unlinks and shuts down. Message format and pin state change under
// the state lock.
void FreeContext(void* context) {
  kernel::PoolDelete(static_cast<MidiPinContext*>(context), kDeviceModelTag);
}

// Every subformat other than DirectMusic counts as a byte stream; DispatchSetDataFormat is where
// unknown ones are turned away.
MidiMessageFormat FormatOf(const ks::KsDataFormat& format) {
  return format.SubFormat == KSDATAFORMAT_SUBTYPE_DIRECTMUSIC ? MidiMessageFormat::DirectMusic
                                                              : MidiMessageFormat::ByteStream;
}

// A pin is recognised by the address of its dispatch table. FromPin relies on this before casting
// Context, so a new kind of MIDI pin must be added here too.
bool IsMidiPin(const ks::Pin* pin) {
  const ks::PinDispatch* dispatch = pin != nullptr && pin->Descriptor != nullptr
                                        ? pin->Descriptor->Dispatch
                                        : nullptr;
  return dispatch == &kMidiRenderPinDispatch || dispatch == &kMidiCapturePinDispatch;
}

}  // namespace

const ks::PinDispatch kMidiRenderPinDispatch = {
    &MidiRenderPin::Create, &MidiPinContext::DispatchClose, &MidiPinContext::DispatchProcess,
    nullptr, &MidiPinContext::DispatchSetDataFormat, &MidiPinContext::DispatchSetDeviceState,
};
const ks::PinDispatch kMidiCapturePinDispatch = {
    &MidiCapturePin::Create, &MidiPinContext::DispatchClose, &MidiPinContext::DispatchProcess,
    nullptr, &MidiPinContext::DispatchSetDataFormat, &MidiPinContext::DispatchSetDeviceState,
};

MidiPinContext::MidiPinContext(ks::Pin* pin, AudioFilterContext* filter, DeviceContext* device,
                               bool capture, const char* stateLock, const char* cloneLock)
    : m_pin(pin), m_filter(filter), m_device(device), m_capture(capture),
      m_stateLock(stateLock), m_cloneLock(cloneLock) {
  m_link.pin = pin;
}

MidiPinContext* MidiPinContext::FromPin(ks::Pin* pin) {
  return IsMidiPin(pin) ? static_cast<MidiPinContext*>(pin->Context) : nullptr;
}

bool MidiPinContext::DeviceUsable() const {
  return m_device != nullptr && m_device->CurrentState() <= PnpState::Started;
}

// The state is atomic for readers without the lock, but it is written under the lock so that it
// cannot change while another holder is working.
void MidiPinContext::SetPinState(ks::KsState state) {
  kernel::SpinLockGuard guard(m_stateLock);
  m_pinState.store(state);
}

// Does nothing when a clock is already held, so a repeated call takes no second reference. A pin
// without a reference clock is no error: m_clock just stays null, and users must check it.
void MidiPinContext::AcquireClock() {
  if (m_clock != nullptr) return;
  if (!NT_SUCCESS(ks::PinGetReferenceClockInterface(m_pin, &m_clock))) m_clock = nullptr;
}

void MidiPinContext::ReleaseClock() {
  if (m_clock != nullptr) m_clock->Release();
  m_clock = nullptr;
}

NTSTATUS MidiPinContext::CreateContext(ks::Pin* pin, MakeContext make) {
  kernel::AssertIrqlPassive("MidiPinContext::Create");
  DeviceContext* device = DeviceContext::FromDevice(ks::PinGetDevice(pin));
  ks::Filter* filter = ks::PinGetParentFilter(pin);
  AudioFilterContext* filterContext = AudioFilterContext::FromFilter(filter);
  const MidiFactoryContext* factory =
      filter != nullptr ? MidiFactoryContext::FromFactory(ks::FilterGetParentFilterFactory(filter))
                        : nullptr;
  // Nothing has been allocated yet, so this return has nothing to undo.
  if (device == nullptr || filterContext == nullptr || factory == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  MidiPinContext* context = make(pin, filterContext, device);
  if (context == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = AudioFilterContext::AttachPinContext(pin, context, &FreeContext);
  if (!NT_SUCCESS(status)) {
    // The only place that deletes the context by hand, since a failed attach leaves it without an
    // owner.
    kernel::PoolDelete(context, kDeviceModelTag);
    return status;
  }  // the bag frees it with the pin from here on
  {
    // The format is set before InitializeKind, so the kind starts with the connection's real
    // format rather than the ByteStream default.
    kernel::SpinLockGuard guard(context->m_stateLock);
    context->SetMessageFormatLocked(FormatOf(*pin->ConnectionFormat));
  }
  status = context->InitializeKind(*factory);
  // No delete here: the bag already owns the context, and a second free would corrupt the pool.
  if (!NT_SUCCESS(status)) return status;
  // Linked last, so the filter's list never holds a pin whose kind failed to initialize.
  filterContext->OpenPin(&context->m_link, context->m_capture);
  return STATUS_SUCCESS;
}

NTSTATUS MidiPinContext::DispatchClose(ks::Pin* pin, kernel::Irp*) {
  MidiPinContext* context = FromPin(pin);
  if (context == nullptr) return STATUS_SUCCESS;
  // Unlinked from the filter before the kind shuts down, the reverse of CreateContext. The context
  // itself stays valid until the bag frees it.
  context->m_filter->ClosePin(&context->m_link, context->m_capture);
  context->CloseKind();
  return STATUS_SUCCESS;
}

NTSTATUS MidiPinContext::DispatchProcess(ks::Pin* pin) {
  MidiPinContext* context = FromPin(pin);
  // For a process dispatch, STATUS_PENDING tells the streaming class not to call again until the
  // next trigger, so a pin without a context does not spin.
  return context != nullptr ? context->Process() : STATUS_PENDING;
}

NTSTATUS MidiPinContext::DispatchSetDataFormat(ks::Pin* pin, const ks::KsDataFormat* oldFormat,
                                               const ks::KsDataRange*) {
  // The pin's ConnectionFormat already holds the proposed format at this point; a failure status
  // refuses it.
  const kernel::Guid& subFormat = pin->ConnectionFormat->SubFormat;
  if (subFormat != KSDATAFORMAT_SUBTYPE_MIDI && subFormat != KSDATAFORMAT_SUBTYPE_DIRECTMUSIC) {
    return STATUS_NO_MATCH;
  }
  // A later format (the pin stopped) changes the records the pin reads or writes; the first
  // is taken by Create.
  MidiPinContext* context = oldFormat != nullptr ? FromPin(pin) : nullptr;
  if (context != nullptr) {
    kernel::SpinLockGuard guard(context->m_stateLock);
    context->SetMessageFormatLocked(FormatOf(*pin->ConnectionFormat));
  }
  return STATUS_SUCCESS;
}

NTSTATUS MidiPinContext::DispatchSetDeviceState(ks::Pin* pin, ks::KsState to, ks::KsState from) {
  MidiPinContext* context = FromPin(pin);
  return context != nullptr ? context->SetDeviceState(to, from) : STATUS_SUCCESS;
}

}  // namespace cadrel
