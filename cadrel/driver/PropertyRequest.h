// PropertyRequest.h: one property request to the control filter as its handlers see it:
// the system copies of the property and the data buffer with their sizes, the caller's
// bitness, and the answer of a GET.
//
// The Kernel Streaming layer has checked both sizes against the item's minimum before a
// handler runs, so a handler may read its fixed record; the readers below check again and
// answer zeros rather than read past a buffer. A GET answers through Answer: the whole data
// buffer is zeroed before the record goes in, so an answer never carries a byte the handler
// did not write, whatever the system buffer held before.
// PASSIVE_LEVEL, in the caller's process context.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/kernel/Irp.h"
#include "platform/kernel/Status.h"
#include "platform/ks/IoManager.h"
#include "platform/ks/Records.h"

namespace cadrel {

class PropertyRequest {
 public:
  PropertyRequest(kernel::Irp* irp, ks::KsIdentifier* property, void* data)
      : m_irp(irp),
        m_property(reinterpret_cast<const uint8_t*>(property)),
        m_data(static_cast<uint8_t*>(data)) {
    const kernel::IoStackLocation* location = kernel::GetCurrentIrpStackLocation(irp);
    m_propertyBytes = location->Parameters.DeviceIoControl.InputBufferLength;
    m_dataBytes = data != nullptr ? location->Parameters.DeviceIoControl.OutputBufferLength : 0;
  }

  kernel::Irp* Irp() const { return m_irp; }
  uint32_t Id() const { return reinterpret_cast<const ks::KsIdentifier*>(m_property)->Id; }
  bool IsGet() const {
    return (reinterpret_cast<const ks::KsIdentifier*>(m_property)->Flags &
            ks::KSPROPERTY_TYPE_GET) != 0;
  }
  // IoIs32bitProcess: the request came from a 32-bit process.
  bool Is32BitCaller() const { return ks::Is32BitProcess(m_irp); }

  uint32_t PropertyBytes() const { return m_propertyBytes; }
  const uint8_t* Property() const { return m_property; }
  uint32_t DataBytes() const { return m_dataBytes; }
  uint8_t* Data() const { return m_data; }

  // The property as a record (zeros past the bytes the caller sent).
  template <class T>
  T PropertyAs() const {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    std::memcpy(&value, m_property, sizeof(T) <= m_propertyBytes ? sizeof(T) : m_propertyBytes);
    return value;
  }
  // The u32 at property offset 24: the index of an indexed item.
  uint32_t Index() const { return ReadU32(m_property, m_propertyBytes, sizeof(ks::KsProperty)); }

  // The start of the data as a record (zeros past the bytes the caller sent).
  template <class T>
  T DataAs() const {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    if (m_data != nullptr) {
      std::memcpy(&value, m_data, sizeof(T) <= m_dataBytes ? sizeof(T) : m_dataBytes);
    }
    return value;
  }
  uint32_t DataU32(uint32_t offset = 0) const { return ReadU32(m_data, m_dataBytes, offset); }
  // The event handle at the start of the data, widened: a 32-bit caller's 4-byte handle is
  // sign-extended (the platform's rule for handles), a 64-bit caller's read whole.
  uint64_t DataHandle() const {
    if (Is32BitCaller()) return uint64_t(int64_t(int32_t(DataU32())));
    return DataAs<uint64_t>();
  }

  // A GET's answer: the data buffer zeroed, then the record at its start; Information is
  // the record's size. STATUS_BUFFER_TOO_SMALL when the buffer cannot hold it.
  template <class T>
  NTSTATUS Answer(const T& record) {
    static_assert(std::is_trivially_copyable_v<T>);
    return AnswerBytes(&record, sizeof(T));
  }
  NTSTATUS AnswerBytes(const void* bytes, uint32_t size) {
    if (m_data == nullptr || m_dataBytes < size) return STATUS_BUFFER_TOO_SMALL;
    std::memset(m_data, 0, m_dataBytes);
    std::memcpy(m_data, bytes, size);
    m_irp->IoStatus.Information = size;
    return STATUS_SUCCESS;
  }
  // For a GET that wrote its answer in place: the bytes answered.
  void SetInformation(uint32_t bytes) { m_irp->IoStatus.Information = bytes; }

 private:
  static uint32_t ReadU32(const uint8_t* bytes, uint32_t size, uint32_t offset) {
    uint32_t value = 0;
    if (bytes != nullptr && uint64_t(offset) + sizeof value <= size) {
      std::memcpy(&value, bytes + offset, sizeof value);
    }
    return value;
  }

  kernel::Irp* m_irp;
  const uint8_t* m_property;
  uint8_t* m_data;
  uint32_t m_propertyBytes;
  uint32_t m_dataBytes;
};

}  // namespace cadrel
