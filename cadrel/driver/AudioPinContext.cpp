// AudioPinContext.cpp: see AudioPinContext.h.
#include "cadrel/driver/AudioPinContext.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "cadrel/driver/AudioCapturePin.h"
#include "cadrel/driver/AudioFactory.h"
#include "cadrel/driver/AudioIntersection.h"
#include "cadrel/driver/AudioRenderPin.h"
#include "cadrel/driver/DeviceContext.h"
#include "cadrel/driver/DriverTime.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Time.h"
#include "platform/ks/Filter.h"
#include "platform/ks/Guids.h"
#include "platform/ks/ObjectBag.h"

namespace cadrel {

namespace {

constexpr uint32_t kPositionBytes = sizeof(ks::KsAudioPosition);

void FreeContext(void* context) {
  kernel::PoolDelete(static_cast<AudioPinContext*>(context), kDeviceModelTag);
}

void FreeWaveFormat(void* block) { kernel::FreePool(block, kWaveFormatTag); }

bool IsAudioPin(const ks::Pin* pin) {
  const ks::PinDispatch* dispatch = pin != nullptr && pin->Descriptor != nullptr
                                        ? pin->Descriptor->Dispatch
                                        : nullptr;
  return dispatch == &kAudioCapturePinDispatch || dispatch == &kAudioRenderPinDispatch;
}

// bytes per second x elapsed 100 ns units, in whole bytes, saturating: whole seconds and the
// remainder apart, so no product passes 2^64 however long the pin has run.
uint64_t BytesInTime(uint64_t elapsed100ns, uint64_t bytesPerSecond) {
  const uint64_t perSecond = uint64_t(kernel::kHundredNsPerSecond);
  const uint64_t seconds = elapsed100ns / perSecond;
  if (bytesPerSecond != 0 && seconds > UINT64_MAX / bytesPerSecond) return UINT64_MAX;
  const uint64_t whole = seconds * bytesPerSecond;
  const uint64_t part = (elapsed100ns % perSecond) * bytesPerSecond / perSecond;
  return whole > UINT64_MAX - part ? UINT64_MAX : whole + part;
}

// KSPROPERTY_AUDIO_POSITION.
NTSTATUS GetPositionProperty(kernel::Irp* irp, ks::KsIdentifier*, void* data) {
  AudioPinContext* context = AudioPinContext::FromPin(ks::GetPinFromIrp(irp));
  if (context == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
  const ks::KsAudioPosition position = context->GetPosition();
  memcpy(data, &position, kPositionBytes);
  irp->IoStatus.Information = kPositionBytes;
  return STATUS_SUCCESS;
}

NTSTATUS SetPositionProperty(kernel::Irp* irp, ks::KsIdentifier*, void* data) {
  AudioPinContext* context = AudioPinContext::FromPin(ks::GetPinFromIrp(irp));
  if (context == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
  ks::KsAudioPosition position;
  memcpy(&position, data, kPositionBytes);
  context->SetPosition(position);
  return STATUS_SUCCESS;
}

constexpr ks::PropertyItem kAudioItems[] = {
    {ks::KSPROPERTY_AUDIO_POSITION, &GetPositionProperty, sizeof(ks::KsProperty), kPositionBytes,
     &SetPositionProperty},
};
constexpr ks::PropertySet kPinPropertySets[] = {
    {&ks::KSPROPSETID_Audio, 1, kAudioItems},
};

}  // namespace

const ks::PinDispatch kAudioCapturePinDispatch = {
    &AudioCapturePin::Create,          &AudioPinContext::DispatchClose,
    &AudioPinContext::DispatchProcess, &AudioPinContext::DispatchReset,
    &AudioPinContext::DispatchSetDataFormat, &AudioPinContext::DispatchSetDeviceState,
};
const ks::PinDispatch kAudioRenderPinDispatch = {
    &AudioRenderPin::Create,           &AudioPinContext::DispatchClose,
    &AudioPinContext::DispatchProcess, &AudioPinContext::DispatchReset,
    &AudioPinContext::DispatchSetDataFormat, &AudioPinContext::DispatchSetDeviceState,
};
const ks::AutomationTable kAudioPinAutomation = {1, kPinPropertySets, 0, nullptr};

AudioPinContext::AudioPinContext(ks::Pin* pin, AudioFilterContext* filter, DeviceContext* device,
                                 bool capture, const LockNames& names)
    : m_pin(pin),
      m_filter(filter),
      m_device(device),
      m_capture(capture),
      m_stateLock(names.state),
      m_cloneLock(names.clones),
      m_clientLock(names.client) {
  m_link.pin = pin;
  m_link.state = this;
}

AudioPinContext* AudioPinContext::FromPin(ks::Pin* pin) {
  return IsAudioPin(pin) ? static_cast<AudioPinContext*>(pin->Context) : nullptr;
}

bool AudioPinContext::DeviceUsable() const {
  return m_device != nullptr && m_device->CurrentState() <= PnpState::Started;
}

bool AudioPinContext::DeviceGone() const {
  if (m_device == nullptr) return true;
  const PnpState state = m_device->CurrentState();
  return state == PnpState::SurpriseRemovePending || state == PnpState::SurpriseRemoved ||
         state == PnpState::Removed;
}

// ===== Create and Close ==========================================================================

NTSTATUS AudioPinContext::CreateContext(ks::Pin* pin, MakeContext make) {
  kernel::AssertIrqlPassive("AudioPinContext::Create");
  DeviceContext* device = DeviceContext::FromDevice(ks::PinGetDevice(pin));
  ks::Filter* filter = ks::PinGetParentFilter(pin);
  AudioFilterContext* filterContext = AudioFilterContext::FromFilter(filter);
  const AudioFactoryContext* factory =
      filter != nullptr ? AudioFactoryContext::FromFactory(ks::FilterGetParentFilterFactory(filter))
                        : nullptr;
  if (device == nullptr || filterContext == nullptr || factory == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  AudioPinContext* context = make(pin, filterContext, device);
  if (context == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = AudioFilterContext::AttachPinContext(pin, context, &FreeContext);
  if (!NT_SUCCESS(status)) {
    kernel::PoolDelete(context, kDeviceModelTag);
    return status;
  }  // the bag frees it with the pin from here on, whatever follows

  // A block with room for the extensible form, whatever the format is now: a later format
  // is copied into the same block.
  void* wave = kernel::AllocatePool(sizeof(ks::WaveFormatExtensible), kWaveFormatTag);
  if (wave == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  ks::AcquireControl(pin);
  status = ks::AddItemToObjectBag(pin->Bag, wave, &FreeWaveFormat);
  ks::ReleaseControl(pin);
  if (!NT_SUCCESS(status)) {
    kernel::FreePool(wave, kWaveFormatTag);
    return status;
  }
  context->m_wave = static_cast<ks::WaveFormatExtensible*>(wave);
  status = context->CopyWaveFormat();
  if (NT_SUCCESS(status)) status = context->InitializeKind(*factory);
  if (!NT_SUCCESS(status)) return status;
  filterContext->OpenPin(&context->m_link, context->m_capture);
  return STATUS_SUCCESS;
}

NTSTATUS AudioPinContext::DispatchClose(ks::Pin* pin, kernel::Irp*) {
  AudioPinContext* context = FromPin(pin);
  if (context == nullptr) return STATUS_SUCCESS;
  context->CloseKind();
  context->m_filter->ClosePin(&context->m_link, context->m_capture);
  return STATUS_SUCCESS;
}

NTSTATUS AudioPinContext::CopyWaveFormat() {
  ks::WaveFormatExtensible wave;
  uint32_t bytes;
  if (m_wave == nullptr || !ReadWaveFormat(m_pin->ConnectionFormat, &wave, &bytes)) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  *m_wave = wave;  // the extensible part stays zero for a WAVEFORMATEX
  return STATUS_SUCCESS;
}

// ===== Dispatch ==================================================================================

NTSTATUS AudioPinContext::DispatchProcess(ks::Pin* pin) {
  AudioPinContext* context = FromPin(pin);
  return context != nullptr ? context->Process() : STATUS_PENDING;
}

void AudioPinContext::DispatchReset(ks::Pin* pin) {
  if (AudioPinContext* context = FromPin(pin)) context->Reset();
}

NTSTATUS AudioPinContext::DispatchSetDeviceState(ks::Pin* pin, ks::KsState to, ks::KsState from) {
  AudioPinContext* context = FromPin(pin);
  return context != nullptr ? context->SetDeviceState(to, from) : STATUS_SUCCESS;
}

NTSTATUS AudioPinContext::DispatchSetDataFormat(ks::Pin* pin, const ks::KsDataFormat* oldFormat,
                                                const ks::KsDataRange* range) {
  DeviceContext* device = DeviceContext::FromDevice(ks::PinGetDevice(pin));
  // The same rule a proposed format is checked by (AudioIntersection.h).
  const NTSTATUS status = CheckConnectionFormat(
      device, pin->Descriptor->Dispatch == &kAudioCapturePinDispatch, range, pin->ConnectionFormat);
  if (!NT_SUCCESS(status)) return status;
  if (oldFormat == nullptr) return STATUS_SUCCESS;  // the first format: Create copies it
  if (pin->DeviceState != ks::KsState::Stop) return STATUS_INVALID_DEVICE_STATE;
  AudioPinContext* context = FromPin(pin);
  return context != nullptr ? context->CopyWaveFormat() : STATUS_INSUFFICIENT_RESOURCES;
}

// ===== Shared helpers ============================================================================

void AudioPinContext::SetPinState(ks::KsState state) {
  kernel::SpinLockGuard guard(m_stateLock);
  m_pinState.store(state);
}

void AudioPinContext::CopyConfiguration() {
  AudioConfigurationRef configuration =
      m_device->Hub() != nullptr ? m_device->Hub()->GetAudioConfiguration() : AudioConfigurationRef();
  kernel::SpinLockGuard guard(m_cloneLock);
  std::swap(m_configuration, configuration);  // the old reference goes after the lock
}

void AudioPinContext::AcquireClock() {
  if (m_clock != nullptr) return;
  if (!NT_SUCCESS(ks::PinGetReferenceClockInterface(m_pin, &m_clock))) m_clock = nullptr;
}

void AudioPinContext::ReleaseClock() {
  if (m_clock != nullptr) m_clock->Release();
  m_clock = nullptr;
}

int64_t AudioPinContext::ClockTime(bool* valid) const {
  *valid = m_clock != nullptr;
  return m_clock != nullptr ? m_clock->GetTime() : 0;
}

void AudioPinContext::StampHeader(ks::KsStreamHeader* header) const {
  bool valid;
  header->Duration = 0;
  header->PresentationTime.Numerator = 1;
  header->PresentationTime.Denominator = 1;
  header->PresentationTime.Time = ClockTime(&valid);
  if (valid) {
    header->OptionsFlags |= ks::KSSTREAM_HEADER_OPTIONSF_TIMEVALID |
                            ks::KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
  }
}

void AudioPinContext::NoteEngineState(int32_t state, bool clientRunning) {
  if (state != kEngineFailed || !clientRunning) return;
  m_streamFailed.store(true);
  ks::PinAttemptProcessing(m_pin, true);
}

void AudioPinContext::FailFramesLocked(NTSTATUS status) {
  while (ks::StreamPointer* clone = ks::PinGetFirstCloneStreamPointer(m_pin)) {
    if (m_capture) clone->StreamHeader->DataUsed = 0;
    ks::StreamPointerSetStatusCode(clone, status);
    ks::StreamPointerDelete(clone);
  }
  while (ks::StreamPointer* edge = ks::PinGetLeadingEdgeStreamPointer(m_pin, ks::KSSTREAM_POINTER_STATE_LOCKED)) {
    ks::StreamPointerSetStatusCode(edge, status);
    if (!NT_SUCCESS(ks::StreamPointerAdvance(edge))) break;  // no frame left
  }
}

// ===== Positions =================================================================================

ks::WaveFormatExtensible AudioPinContext::CopyFormatUnderControl() {
  // A data format set on a stopped pin rewrites the block under the control mutex.
  ks::AcquireControl(m_pin);
  const ks::WaveFormatExtensible wave = *m_wave;
  ks::ReleaseControl(m_pin);
  return wave;
}

ks::KsAudioPosition AudioPinContext::GetPosition() {
  ks::KsAudioPosition position{m_playOffset.load(), m_writeOffset.load()};
  if (m_capture && (m_device == nullptr || m_device->CurrentState() != PnpState::Started)) {
    // The device no longer delivers: the position moves on with the clock, as the stream
    // would have, up to what was handed out.
    const uint64_t now = Now100ns();
    const uint64_t last = m_lastPositionTime.load();
    const uint64_t advance =
        BytesInTime(now > last ? now - last : 0, CopyFormatUnderControl().Format.nAvgBytesPerSec);
    const uint64_t play = position.PlayOffset > UINT64_MAX - advance ? UINT64_MAX
                                                                    : position.PlayOffset + advance;
    position.PlayOffset = play < position.WriteOffset ? play : position.WriteOffset;
  }
  return position;
}

void AudioPinContext::SetPosition(const ks::KsAudioPosition& position) {
  const uint32_t blockAlign = std::max<uint32_t>(CopyFormatUnderControl().Format.nBlockAlign, 1);
  m_playOffset.store(position.PlayOffset);
  m_writeOffset.store(position.WriteOffset - position.WriteOffset % blockAlign);
  m_lastPositionTime.store(Now100ns());
}

}  // namespace cadrel
