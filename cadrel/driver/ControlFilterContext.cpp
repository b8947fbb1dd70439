// ControlFilterContext.cpp: see ControlFilterContext.h.
#include "cadrel/driver/ControlFilterContext.h"

#include "platform/kernel/Irql.h"
#include "platform/ks/UserProcess.h"

namespace cadrel {

ControlFilterContext::ControlFilterContext(ks::Filter* filter, DeviceContext& device)
    : m_device(device), m_audio(device), m_midi(device) {
  m_link.filter = filter;
  m_link.client = this;
}

ControlFilterContext::~ControlFilterContext() {
  // The clients go first (they may still signal or reference what the filter holds), then
  // an event the client registered and never released: the filter is its last holder.
  m_midi.Close();
  m_audio.Close();
  ReleaseNotificationEvent();
}

void ControlFilterContext::Free(void* context) {
  kernel::PoolDelete(static_cast<ControlFilterContext*>(context), kControlFilterContextTag);
}

NTSTATUS ControlFilterContext::Create(ks::Filter* filter, kernel::Irp* /*irp*/) {
  kernel::AssertIrqlPassive("ControlFilterContext::Create");
  DeviceContext* device = DeviceContext::FromFilter(filter);
  if (device == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  auto* context = kernel::PoolNew<ControlFilterContext>(kControlFilterContextTag, filter, *device);
  if (context == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  ks::AcquireControl(filter);
  const NTSTATUS status = ks::AddItemToObjectBag(filter->Bag, context, &ControlFilterContext::Free);
  ks::ReleaseControl(filter);
  if (!NT_SUCCESS(status)) {
    Free(context);
    return status;
  }
  filter->Context = context;
  device->OnFilterCreated();
  device->AddControlFilter(&context->m_link);
  return STATUS_SUCCESS;
}

NTSTATUS ControlFilterContext::Close(ks::Filter* filter, kernel::Irp* /*irp*/) {
  kernel::AssertIrqlPassive("ControlFilterContext::Close");
  auto* context = static_cast<ControlFilterContext*>(filter->Context);
  if (context == nullptr) return STATUS_SUCCESS;
  context->m_device.RemoveControlFilter(&context->m_link);
  context->m_device.OnFilterClosed();
  return STATUS_SUCCESS;
}

ControlFilterContext* ControlFilterContext::FromIrp(kernel::Irp* irp) {
  ks::Filter* filter = ks::GetFilterFromIrp(irp);
  return filter != nullptr ? static_cast<ControlFilterContext*>(filter->Context) : nullptr;
}

// ----- Notification event ------------------------------------------------------------------------

NTSTATUS ControlFilterContext::SetNotificationEvent(uint64_t handle) {
  kernel::AssertIrqlPassive("ControlFilterContext::SetNotificationEvent");
  {
    kernel::SpinLockGuard guard(m_eventLock);
    if (m_notificationEvent != nullptr) return STATUS_UNSUCCESSFUL;
  }
  // Referencing runs in the caller's process and may not hold a spin lock; the handle is
  // kept only once its event is referenced, so a handle that names no event does not block
  // every later registration.
  kernel::Event* event = nullptr;
  const NTSTATUS status =
      ks::ReferenceEventByHandle(nullptr, handle, ks::EVENT_MODIFY_STATE, &event);
  if (!NT_SUCCESS(status)) return status;
  bool kept = false;
  {
    kernel::SpinLockGuard guard(m_eventLock);
    if (m_notificationEvent == nullptr) {
      m_notificationEvent = event;
      m_notificationHandle = handle;
      kept = true;
    }
  }
  if (!kept) {  // a second registration of the same filter won meanwhile
    ks::DereferenceObject(event);
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

void ControlFilterContext::ReleaseNotificationEvent() {
  kernel::Event* event = nullptr;
  {
    kernel::SpinLockGuard guard(m_eventLock);
    event = m_notificationEvent;
    m_notificationEvent = nullptr;
    m_notificationHandle = 0;
  }
  if (event != nullptr) ks::DereferenceObject(event);
}

uint64_t ControlFilterContext::NotificationHandle() {
  kernel::SpinLockGuard guard(m_eventLock);
  return m_notificationHandle;
}

// ----- IControlFilterClient ----------------------------------------------------------------------

void ControlFilterContext::SignalNotificationEvent() {
  kernel::SpinLockGuard guard(m_eventLock);
  if (m_notificationEvent != nullptr) (void)m_notificationEvent->Set();
}

void ControlFilterContext::AddDirectStatus(uint32_t bits) {
  m_audio.AddStatus(bits);
}

void ControlFilterContext::OnStreamFailed() { m_audio.OnStreamFailed(); }

BufferSizeChange ControlFilterContext::OnSampleRateBroadcast(uint32_t rateHz) {
  return m_audio.OnSampleRateBroadcast(rateHz);
}

bool ControlFilterContext::IsDirectClientRunning() {
  return m_audio.IsRunning();
}

}  // namespace cadrel
