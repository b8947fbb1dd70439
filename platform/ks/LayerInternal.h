// LayerInternal.h: routines the layer's files call on each other and nothing outside the
// layer uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/kernel/Irp.h"
#include "platform/ks/Descriptors.h"
#include "platform/ks/ObjectHeader.h"

namespace ks::detail {

// IRP_MJ_CREATE on a factory's reference string: a new filter. Completes the IRP.
NTSTATUS CreateFilter(FilterFactory* factory, kernel::Irp* irp);
// IRP_MJ_CREATE under a filter's file object with the pin create name. Completes the IRP.
NTSTATUS CreatePin(Filter* filter, kernel::Irp* irp);
// IRP_MJ_CLOSE of a filter's or pin's file object (PASSIVE_LEVEL).
void CloseFilter(Filter* filter, kernel::Irp* irp);
void ClosePin(Pin* pin, kernel::Irp* irp);
// A stream request on a pin (read or write). Completes or pends the IRP.
NTSTATUS QueueStreamRequest(Pin* pin, kernel::Irp* irp, bool write);
// IOCTL_KS_RESET_STATE.
NTSTATUS ResetPin(Pin* pin, kernel::Irp* irp);
// Walks the pin's state one step at a time to `to`.
NTSTATUS SetPinState(Pin* pin, KsState to);
// Cancels every frame no clone holds and tells clone owners (entering STOP, flush, close).
void FlushPinQueue(Pin* pin, NTSTATUS status);
// Frees a pin whose Close has run.
void DestroyPin(Pin* pin);

// The layer's dispatch of create, close, cleanup and I/O control requests.
NTSTATUS DispatchCreate(kernel::DeviceObject* deviceObject, kernel::Irp* irp);
NTSTATUS DispatchClose(kernel::DeviceObject* deviceObject, kernel::Irp* irp);
NTSTATUS DispatchCleanup(kernel::DeviceObject* deviceObject, kernel::Irp* irp);
NTSTATUS DispatchDeviceControl(kernel::DeviceObject* deviceObject, kernel::Irp* irp);

// Standard property sets (PropertyDispatch.cpp).
const PropertySet* FindStandardSet(ObjectKind kind, const kernel::Guid& set);

// The range of a pin whose major format, subformat and specifier match format's (the null
// GUID matching anything on either side), or nullptr.
const KsDataRange* FindMatchingRange(const PinDescriptorEx* pin, const KsDataFormat& format);
bool GuidMatches(const kernel::Guid& a, const kernel::Guid& b);

// A completion routine that sets the kernel::Event in context and keeps the IRP.
NTSTATUS SignalOnCompletion(kernel::DeviceObject* device, kernel::Irp* irp, void* context);

// Creates every missing key of a \Registry\Machine path, one component at a time.
[[nodiscard]] NTSTATUS CreateKeyPath(std::u16string_view path);

// Completes an IRP with status and information.
inline NTSTATUS CompleteIrp(kernel::Irp* irp, NTSTATUS status, uintptr_t information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  kernel::CompleteRequest(irp);
  return status;
}

// Fixed-size UTF-16 text for names and paths (driver code has no allocating strings).
template <size_t N>
struct Text {
  char16_t data[N] = {};
  size_t length = 0;
  bool overflow = false;
  void Append(std::u16string_view text) {
    for (char16_t c : text) Push(c);
  }
  void AppendAscii(const char* text) {
    while (*text != '\0') Push(char16_t(*text++));
  }
  void AppendHex(uint32_t value, int digits, bool upper) {
    const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int i = digits - 1; i >= 0; --i) Push(char16_t(hex[(value >> (4 * i)) & 0xF]));
  }
  void AppendDecimal(uint32_t value) {
    char digits[12];
    int n = 0;
    do {
      digits[n++] = char('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) Push(char16_t(digits[--n]));
  }
  void AppendGuid(const kernel::Guid& guid, bool upper) {
    Push(u'{');
    AppendHex(guid.Data1, 8, upper);
    Push(u'-');
    AppendHex(guid.Data2, 4, upper);
    Push(u'-');
    AppendHex(guid.Data3, 4, upper);
    Push(u'-');
    for (int i = 0; i < 8; ++i) {
      if (i == 2) Push(u'-');
      AppendHex(guid.Data4[i], 2, upper);
    }
    Push(u'}');
  }
  void Push(char16_t c) {
    if (length + 1 >= N) {
      overflow = true;
      return;
    }
    data[length++] = c;
    data[length] = 0;
  }
  std::u16string_view View() const { return {data, length}; }
};

// ASCII case-insensitive comparison of UTF-16 names.
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);

}  // namespace ks::detail
