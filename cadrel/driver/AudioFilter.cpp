// AudioFilter.cpp: see AudioFilter.h.
#include "cadrel/driver/AudioFilter.h"

#include <cstring>

#include "cadrel/driver/AudioFactory.h"
#include "cadrel/driver/AudioIntersection.h"
#include "cadrel/driver/DeviceContext.h"
#include "cadrel/driver/DriverGuids.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/FilterFactory.h"
#include "platform/ks/Guids.h"
#include "platform/ks/ObjectBag.h"

namespace cadrel {

namespace {

// Minimum property and data sizes of the filter's own items.
constexpr uint32_t kComponentIdBytes = sizeof(ks::KsComponentId);

// Runs when the bag lets go of the context. The tag must be the one OpenFilterContext allocates
// with.
void FreeFilterContext(void* context) {
  kernel::PoolDelete(static_cast<AudioFilterContext*>(context), kDeviceModelTag);
}

// Tells the driver's filters by the value of the descriptor's reference GUID, before anyone casts
// the untyped Context pointer. A null filter, descriptor or GUID counts as foreign.
bool IsDriverFilter(const ks::Filter* filter) {
  const ks::FilterDescriptor* descriptor = filter != nullptr ? filter->Descriptor : nullptr;
  if (descriptor == nullptr || descriptor->ReferenceGuid == nullptr) return false;
  return *descriptor->ReferenceGuid == kAudioFilterReference ||
         *descriptor->ReferenceGuid == kMidiFilterReference;
}

NTSTATUS CreateAudioFilter(ks::Filter* filter, kernel::Irp*) {
  return OpenFilterContext(filter, FilterListKind::Audio);
}

NTSTATUS CloseAudioFilter(ks::Filter* filter, kernel::Irp*) {
  CloseFilterContext(filter, FilterListKind::Audio);
  return STATUS_SUCCESS;
}

// KSPROPERTY_GENERAL_COMPONENTID GET.
NTSTATUS GetComponentId(kernel::Irp* irp, ks::KsIdentifier*, void* data) {
  if (AudioFilterContext::FromFilter(ks::GetFilterFromIrp(irp)) == nullptr) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  // The copy needs no length check here: kGeneralItems declares kComponentIdBytes as the minimum
  // data size, and the KS layer turns shorter requests away before calling the handler.
  memcpy(data, &kFilterComponentId, kComponentIdBytes);
  irp->IoStatus.Information = kComponentIdBytes;
  return STATUS_SUCCESS;
}

// KSPROPERTY_PIN_PROPOSEDATAFORMAT SET: success when the pin would take the format.
NTSTATUS SetProposedFormat(kernel::Irp* irp, ks::KsIdentifier* request, void* data) {
  ks::Filter* filter = ks::GetFilterFromIrp(irp);
  // The parent factory holds the descriptor whose pins and data ranges the proposal is matched
  // against.
  const AudioFactoryContext* factory =
      filter != nullptr ? AudioFactoryContext::FromFactory(ks::FilterGetParentFilterFactory(filter))
                        : nullptr;
  if (AudioFilterContext::FromFilter(filter) == nullptr || factory == nullptr) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  // The cast relies on kPinItems declaring sizeof(KsPinProperty) as the minimum request size.
  const uint32_t pinId = reinterpret_cast<const ks::KsPinProperty*>(request)->PinId;
  // A KS property request carries its value in the output buffer even for a SET, so this length
  // bounds the proposed format.
  const uint32_t length =
      kernel::GetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  return CheckProposedFormat(DeviceContext::FromFilter(filter), *factory, pinId, data, length);
}

constexpr ks::PropertyItem kGeneralItems[] = {
    {ks::KSPROPERTY_GENERAL_COMPONENTID, &GetComponentId, sizeof(ks::KsProperty),
     kComponentIdBytes, nullptr},
};
// The null GET handler makes the property write-only.
constexpr ks::PropertyItem kPinItems[] = {
    {ks::KSPROPERTY_PIN_PROPOSEDATAFORMAT, nullptr, sizeof(ks::KsPinProperty),
     kProposedFormatBytes, &SetProposedFormat},
};
// The item counts here, and the set counts in kAudioFilterAutomation, are literals: adding an item
// or a set means raising its count too, or the KS layer will not see it.
constexpr ks::PropertySet kPropertySets[] = {
    {&ks::KSPROPSETID_General, 1, kGeneralItems},
    {&ks::KSPROPSETID_Pin, 1, kPinItems},
};
constexpr ks::EventItem kFormatChangeItems[] = {
    {ks::KSEVENT_PINCAPS_FORMATCHANGE, 0, 0, nullptr, nullptr},
};
constexpr ks::EventSet kEventSets[] = {
    {&ks::KSEVENTSETID_PinCapsChange, 1, kFormatChangeItems},
};

}  // namespace

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be local to this file.
const ks::KsComponentId kFilterComponentId = {kManufacturerGuid, kDriverIdentifier, {}, {}, 7, 3503};

const ks::FilterDispatch kAudioFilterDispatch = {&CreateAudioFilter, &CloseAudioFilter};

const ks::AutomationTable kAudioFilterAutomation = {2, kPropertySets, 1, kEventSets};

// ===== The filter's context ======================================================================

AudioFilterContext::AudioFilterContext(ks::Filter* filter) : m_filter(filter) {
  // The back pointer leads from an entry of the device context's list to the filter context that
  // embeds it.
  deviceLink.context = this;
}

AudioFilterContext* AudioFilterContext::FromFilter(ks::Filter* filter) {
  // Can also be null for one of the driver's own filters, while its Context is not yet set, so
  // callers must test the result.
  return IsDriverFilter(filter) ? static_cast<AudioFilterContext*>(filter->Context) : nullptr;
}

void AudioFilterContext::AddCapturePin(FilterPinLink* pin) {
  kernel::SpinLockGuard guard(m_pinLock);
  kernel::InsertHeadList(&m_capturePins, &pin->link);
}

void AudioFilterContext::AddRenderPin(FilterPinLink* pin) {
  kernel::SpinLockGuard guard(m_pinLock);
  kernel::InsertHeadList(&m_renderPins, &pin->link);
}

void AudioFilterContext::RemoveCapturePin(FilterPinLink* pin) {
  kernel::SpinLockGuard guard(m_pinLock);
  // An entry that is in no list is left alone, since unlinking it would write through meaningless
  // neighbour pointers.
  if (pin->link.IsLinked()) kernel::RemoveEntryList(&pin->link);
}

// Unlinking needs no list head and one lock guards both lists, so the capture version serves here
// too.
void AudioFilterContext::RemoveRenderPin(FilterPinLink* pin) { RemoveCapturePin(pin); }

NTSTATUS AudioFilterContext::AttachPinContext(ks::Pin* pin, void* context, ks::ObjectBagItemFree free) {
  ks::AcquireControl(pin);
  const NTSTATUS status = ks::AddItemToObjectBag(pin->Bag, context, free);
  ks::ReleaseControl(pin);
  // Set only once the bag owns the context; after a failure the caller can free it without leaving
  // a dangling pointer in the pin.
  if (NT_SUCCESS(status)) pin->Context = context;
  return status;
}

void AudioFilterContext::OpenPin(FilterPinLink* pin, bool capture) {
  if (capture) {
    AddCapturePin(pin);
  } else {
    AddRenderPin(pin);
  }
  // Counted outside the list lock, so the count and the lists can differ for a moment.
  OnPinOpened();
}

void AudioFilterContext::ClosePin(FilterPinLink* pin, bool capture) {
  if (capture) {
    RemoveCapturePin(pin);
  } else {
    RemoveRenderPin(pin);
  }
  OnPinClosed();
}

bool AudioFilterContext::IsAnyPinRunning() {
  kernel::SpinLockGuard guard(m_pinLock);
  for (kernel::ListEntry* list : {&m_capturePins, &m_renderPins}) {
    for (kernel::ListEntry* e = list->Flink; e != list; e = e->Flink) {
      // The lock stays held across IsRunning, which keeps the pin listed during the call. An
      // implementation must therefore not add or remove pins, as that would take the same spin
      // lock again.
      IFilterPin* state = KERNEL_CONTAINING_RECORD(e, FilterPinLink, link)->state;
      if (state != nullptr && state->IsRunning()) return true;
    }
  }
  return false;
}

void AudioFilterContext::AttemptProcessingOnEveryPin() {
  // Under the list lock: a pin still listed has not reached its close, whose end waits for
  // the processing queued here.
  kernel::SpinLockGuard guard(m_pinLock);
  for (kernel::ListEntry* list : {&m_capturePins, &m_renderPins}) {
    for (kernel::ListEntry* e = list->Flink; e != list; e = e->Flink) {
      // The true argument asks for queued processing, so the pin's process routine does not run
      // under this spin lock.
      ks::PinAttemptProcessing(KERNEL_CONTAINING_RECORD(e, FilterPinLink, link)->pin, true);
    }
  }
}

bool AudioFilterContext::HasCapturePin(const ks::Pin* pin) {
  kernel::SpinLockGuard guard(m_pinLock);
  for (kernel::ListEntry* e = m_capturePins.Flink; e != &m_capturePins; e = e->Flink) {
    // Compares addresses without dereferencing the argument, so a pointer to a pin already closed
    // simply is not found.
    if (KERNEL_CONTAINING_RECORD(e, FilterPinLink, link)->pin == pin) return true;
  }
  return false;
}

// ===== Create and Close ==========================================================================

NTSTATUS OpenFilterContext(ks::Filter* filter, FilterListKind list) {
  DeviceContext* device = DeviceContext::FromFilter(filter);
  if (device == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  auto* context = kernel::PoolNew<AudioFilterContext>(kDeviceModelTag, filter);
  if (context == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  ks::AcquireControl(filter);
  const NTSTATUS status = ks::AddItemToObjectBag(filter->Bag, context, &FreeFilterContext);
  ks::ReleaseControl(filter);
  if (!NT_SUCCESS(status)) {
    // The bag refused the context, so it is still owned here. Once the bag has accepted it, no
    // later step can fail, and it must not be deleted by hand.
    kernel::PoolDelete(context, kDeviceModelTag);
    return status;
  }
  // Set before the context is listed, so that code reaching the filter through the device's list
  // already finds it with FromFilter.
  filter->Context = context;
  device->OnFilterCreated();
  if (list == FilterListKind::Audio) {
    device->AddAudioFilter(context);
  } else {
    device->AddMidiFilter(context);
  }
  return STATUS_SUCCESS;
}

void CloseFilterContext(ks::Filter* filter, FilterListKind list) {
  DeviceContext* device = DeviceContext::FromFilter(filter);
  AudioFilterContext* context = AudioFilterContext::FromFilter(filter);
  // Without a context there was no listing or counting to undo.
  if (device == nullptr || context == nullptr) return;
  // Unlisting must come before the bag frees the context, because the list entry is embedded in
  // it.
  if (list == FilterListKind::Audio) {
    device->RemoveAudioFilter(context);
  } else {
    device->RemoveMidiFilter(context);
  }
  device->OnFilterClosed();
}

// ===== Data intersection =========================================================================

NTSTATUS IntersectCaptureRange(void* context, kernel::Irp*, ks::KsPinProperty*,
                               const ks::KsDataRange* callerRange,
                               const ks::KsDataRange* descriptorRange, uint32_t bufferSize,
                               void* data, uint32_t* dataSize) {
  // The capture flag makes IntersectAudio refuse the DirectSound form and offer PCM alone.
  return IntersectAudio(DeviceContext::FromFilter(static_cast<ks::Filter*>(context)), true,
                        callerRange, descriptorRange, bufferSize, data, dataSize);
}

NTSTATUS IntersectRenderRange(void* context, kernel::Irp*, ks::KsPinProperty*,
                              const ks::KsDataRange* callerRange,
                              const ks::KsDataRange* descriptorRange, uint32_t bufferSize,
                              void* data, uint32_t* dataSize) {
  // Render also admits the DirectSound form and the S/PDIF subformats. For example, a PCM caller
  // taking 2 channels of up to 24 bits from an 8-channel range is offered a stereo pair in 32-bit
  // containers with 24 valid bits: 32 * 2 / 8 = 8 bytes a frame, or 384000 bytes a second at 48000
  // Hz.
  return IntersectAudio(DeviceContext::FromFilter(static_cast<ks::Filter*>(context)), false,
                        callerRange, descriptorRange, bufferSize, data, dataSize);
}

}  // namespace cadrel
