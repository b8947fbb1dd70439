// WdmPinClient.cpp: see WdmPinClient.h.
#include "platform/win32/WdmPinClient.h"

#include <cstring>
#include <mutex>

#include "platform/ks/Guids.h"
#include "platform/win32/KsUser.h"

namespace win32 {

namespace {

// The Overlapped records of frames whose request had not completed when their client
// closed: the transport completes into them whenever the driver lets go, so they stay for
// the life of the program (reachable from here).
std::mutex g_abandonedLock;
std::vector<std::unique_ptr<Overlapped>>* const g_abandoned =
    new std::vector<std::unique_ptr<Overlapped>>;

}  // namespace

NTSTATUS WdmPinClient::OpenFilter(const kernel::Guid& category, size_t index) {
  Close();
  const std::vector<std::u16string> paths = m_transport.EnumerateInterfaces(category);
  if (index >= paths.size()) return STATUS_OBJECT_NAME_NOT_FOUND;
  const NTSTATUS status =
      m_transport.Open(paths[index], ks::GENERIC_READ | ks::GENERIC_WRITE,
                       ks::FILE_SHARE_READ | ks::FILE_SHARE_WRITE, &m_filter);
  if (NT_SUCCESS(status)) m_path = paths[index];
  return status;
}

NTSTATUS WdmPinClient::FindStreamingPin(ks::KsPinDataFlow flow, uint32_t* pinId) {
  uint32_t count = 0;
  NTSTATUS status = KsGetProperty(m_transport, m_filter, ks::KSPROPSETID_Pin, ks::KSPROPERTY_PIN_CTYPES, &count);
  if (!NT_SUCCESS(status)) return status;
  for (uint32_t id = 0; id < count; ++id) {
    uint32_t dataFlow = 0, communication = 0;
    if (!NT_SUCCESS(KsGetPinProperty(m_transport, m_filter, id, ks::KSPROPERTY_PIN_DATAFLOW, &dataFlow, 4)) ||
        !NT_SUCCESS(KsGetPinProperty(m_transport, m_filter, id, ks::KSPROPERTY_PIN_COMMUNICATION,
                                     &communication, 4))) {
      continue;
    }
    const auto kind = ks::KsPinCommunication(communication);
    if (dataFlow == uint32_t(flow) &&
        (kind == ks::KsPinCommunication::Sink || kind == ks::KsPinCommunication::Both)) {
      *pinId = id;
      return STATUS_SUCCESS;
    }
  }
  return STATUS_NOT_FOUND;
}

NTSTATUS WdmPinClient::Intersect(uint32_t pinId, const ks::KsDataRangeAudio& wanted,
                                 std::vector<uint8_t>* format) {
  std::vector<uint8_t> property(sizeof(ks::KsPinProperty) + sizeof(ks::KsMultipleItem) + sizeof wanted);
  const ks::KsPinProperty pin{{ks::KSPROPSETID_Pin, ks::KSPROPERTY_PIN_DATAINTERSECTION, ks::KSPROPERTY_TYPE_GET},
                              pinId, 0};
  const ks::KsMultipleItem list{uint32_t(sizeof(ks::KsMultipleItem) + sizeof wanted), 1};
  memcpy(property.data(), &pin, sizeof pin);
  memcpy(property.data() + sizeof pin, &list, sizeof list);
  memcpy(property.data() + sizeof pin + sizeof list, &wanted, sizeof wanted);
  uint64_t size = 0;
  NTSTATUS status = KsProperty(m_transport, m_filter, property.data(), uint32_t(property.size()), nullptr, 0, &size);
  if (status != STATUS_BUFFER_OVERFLOW) return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  if (size < sizeof(ks::KsDataFormat) || size > 4096) return STATUS_INVALID_BUFFER_SIZE;
  format->assign(size, 0);
  status = KsProperty(m_transport, m_filter, property.data(), uint32_t(property.size()), format->data(),
                      uint32_t(size), &size);
  if (NT_SUCCESS(status)) format->resize(size);
  return status;
}

NTSTATUS WdmPinClient::CreatePin(uint32_t pinId, const std::vector<uint8_t>& format) {
  uint32_t dataFlow = 0;
  NTSTATUS status = KsGetPinProperty(m_transport, m_filter, pinId, ks::KSPROPERTY_PIN_DATAFLOW, &dataFlow, 4);
  if (!NT_SUCCESS(status)) return status;
  m_flow = ks::KsPinDataFlow(dataFlow);
  return KsCreatePin(m_transport, m_filter, pinId, format.data(), uint32_t(format.size()),
                     m_flow == ks::KsPinDataFlow::In ? ks::GENERIC_WRITE : ks::GENERIC_READ, &m_pin);
}

NTSTATUS WdmPinClient::SetState(ks::KsState state) { return KsSetPinState(m_transport, m_pin, state); }

NTSTATUS WdmPinClient::AllocateFrames(uint32_t count, uint32_t bytes) {
  FreeFrames();
  const size_t headerSize = m_transport.Is32Bit() ? sizeof(ks::KsStreamHeader32) : sizeof(ks::KsStreamHeader64);
  m_frames.resize(count);
  m_frameBytes = bytes;
  for (FrameSlot& slot : m_frames) {
    slot.overlapped = std::make_unique<Overlapped>();
    slot.header = m_transport.AllocateShared(headerSize);
    slot.data = static_cast<uint8_t*>(m_transport.AllocateShared(bytes));
    if (slot.header == nullptr || slot.data == nullptr ||
        !NT_SUCCESS(m_transport.CreateEvent(true, false, &slot.event))) {
      FreeFrames();
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  return STATUS_SUCCESS;
}

uint8_t* WdmPinClient::FrameData(uint32_t frame) { return frame < m_frames.size() ? m_frames[frame].data : nullptr; }

NTSTATUS WdmPinClient::QueueFrame(uint32_t frame, uint32_t used) {
  if (frame >= m_frames.size() || used > m_frameBytes) return STATUS_INVALID_PARAMETER;
  FrameSlot& slot = m_frames[frame];
  if (slot.queued) return STATUS_DEVICE_BUSY;
  const bool write = m_flow == ks::KsPinDataFlow::In;
  uint32_t headerSize;
  if (m_transport.Is32Bit()) {
    ks::KsStreamHeader32 header{};
    header.Size = headerSize = sizeof header;
    header.FrameExtent = m_frameBytes;
    header.DataUsed = write ? used : 0;
    header.Data = uint32_t(m_transport.UserAddress(slot.data));
    memcpy(slot.header, &header, sizeof header);
  } else {
    ks::KsStreamHeader64 header{};
    header.Size = headerSize = sizeof header;
    header.FrameExtent = m_frameBytes;
    header.DataUsed = write ? used : 0;
    header.Data = m_transport.UserAddress(slot.data);
    memcpy(slot.header, &header, sizeof header);
  }
  (void)m_transport.ResetEvent(slot.event);
  slot.overlapped->hEvent = slot.event;
  const IoRequest request{write ? ks::IOCTL_KS_WRITE_STREAM : ks::IOCTL_KS_READ_STREAM, {},
                          {slot.header, headerSize}};
  const NTSTATUS status = m_transport.Submit(m_pin, request, slot.overlapped.get(), nullptr);
  slot.queued = true;  // its event is set whichever way it ends
  return status == STATUS_PENDING ? STATUS_SUCCESS : status;
}

NTSTATUS WdmPinClient::WaitFrame(uint32_t frame, uint32_t timeoutMs, uint32_t* dataUsed) {
  if (frame >= m_frames.size()) return STATUS_INVALID_PARAMETER;
  FrameSlot& slot = m_frames[frame];
  if (slot.queued) {
    const NTSTATUS waited = m_transport.Wait(slot.event, timeoutMs);
    if (waited != STATUS_SUCCESS) return waited;
    slot.queued = false;
  }
  // The status first: it is what makes the header the driver wrote visible here.
  const NTSTATUS status = slot.overlapped->Internal;
  if (dataUsed != nullptr) {
    // DataUsed sits at offset 36 in both layouts.
    memcpy(dataUsed, static_cast<uint8_t*>(slot.header) + offsetof(ks::KsStreamHeader64, DataUsed), 4);
  }
  return status;
}

NTSTATUS WdmPinClient::GetPosition(ks::KsAudioPosition* position) {
  return KsGetProperty(m_transport, m_pin, ks::KSPROPSETID_Audio, ks::KSPROPERTY_AUDIO_POSITION, position);
}

void WdmPinClient::FreeFrames() {
  for (FrameSlot& slot : m_frames) {
    if (slot.event != 0) (void)m_transport.Close(slot.event);
    if (slot.header != nullptr) m_transport.FreeShared(slot.header);
    if (slot.data != nullptr) m_transport.FreeShared(slot.data);
  }
  m_frames.clear();
}

void WdmPinClient::Close() {
  if (m_pin != 0) (void)m_transport.Close(m_pin);  // cancels what is queued
  m_pin = 0;
  // A frame a driver still holds completes when it lets go; its Overlapped and event must
  // live until then. One that does not come back in time keeps them for good: freeing them
  // would let the completion write into freed memory (or set a reused event handle).
  // The wait is for all of them at once: once one has not come back in time, the rest are
  // only looked at (four frames a driver sat on made a close of 20 s).
  uint32_t waitMs = kCloseWaitMs;
  for (FrameSlot& slot : m_frames) {
    if (slot.queued && m_transport.Wait(slot.event, waitMs) != STATUS_SUCCESS) {
      waitMs = 0;
      std::lock_guard<std::mutex> guard(g_abandonedLock);
      g_abandoned->push_back(std::move(slot.overlapped));
      slot.event = 0;
    }
    slot.queued = false;
  }
  FreeFrames();
  if (m_filter != 0) (void)m_transport.Close(m_filter);
  m_filter = 0;
  m_path.clear();
}

}  // namespace win32
