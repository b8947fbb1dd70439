// DirectAudioClient.cpp: see DirectAudioClient.h.
#include "cadrel/driver/DirectAudioClient.h"

#include "cadrel/driver/ControlFilterRecords.h"
#include "cadrel/driver/DeviceContext.h"
#include "cadrel/driver/DriverEntry.h"
#include "platform/kernel/Irql.h"

namespace cadrel {

namespace {

// Driver-wide, constant-initialised (no constructor runs for it).
std::atomic<uint32_t> g_sharedBufferFrames{DirectAudioClient::kInitialSharedBufferFrames};

}  // namespace

uint32_t DirectAudioClient::SharedBufferFrames() {
  return g_sharedBufferFrames.load();
}

uint32_t DirectAudioClient::GetBufferSize() const {
  if (m_ownerFile == nullptr || m_bufferFrames == 0) return SharedBufferFrames();
  return m_bufferFrames;
}

NTSTATUS DirectAudioClient::SetBufferSize(uint32_t /*frames*/) {
  return STATUS_NOT_IMPLEMENTED;
}

void DirectAudioClient::SetRequestedRate(uint32_t rateHz) {
  SetRequestedSampleRate(rateHz);
}

void DirectAudioClient::OnSampleRateBroadcast(uint32_t rateHz) {
  SetRequestedSampleRate(rateHz);
}

void DirectAudioClient::AddStatus(uint32_t bits) {
  m_status.fetch_or(bits & ~kDirectStatusRestart);
}

NTSTATUS DirectAudioClient::HandleStreamProperty(PropertyRequest& /*request*/) {
  return STATUS_NOT_IMPLEMENTED;
}

void DirectAudioClient::Close() {
  kernel::AssertIrqlPassive("DirectAudioClient::Close");
  m_device.GenerateControlEvent(KSPROPSETID_DeviceControl, KSEVENT_DEVICECONTROL_CHANGED);
}

}  // namespace cadrel
