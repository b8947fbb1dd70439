// DeviceIoTransport.h: user-mode device I/O, the way a program reaches a driver's filters
// and pins: enumerate device interfaces by class, open a device path (exclusive or shared)
// or a name under an open handle (a pin under its filter), send I/O control requests
// synchronously or overlapped with an event, cancel, close; user events that threads wait
// on and drivers set through their handles; memory the driver may keep mapped.
// One interface, two transports: InProcessTransport calls the kernel host in this process;
// a local-socket transport to a kernel host daemon (buffers in shared memory, events as
// event descriptors) implements the same calls. So a request is a plain record with buffer
// descriptors, events are handles, and records that carry addresses (stream headers, buffer
// tables) take them from UserAddress of memory from AllocateShared.
// Threads: any user thread; calls never run at raised IRQL. Completion of an overlapped
// request may happen on another thread (a DPC's, in the kernel host), before Submit returns
// or later: it fills the Overlapped and then sets its event.
// Leaves out: file reads and writes, security attributes, completion ports, alertable waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/Guid.h"
#include "platform/kernel/Status.h"

namespace win32 {

using Handle = uint64_t;  // HANDLE; 0 is no handle
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// OVERLAPPED, as far as device I/O uses it: Internal is the status (STATUS_PENDING while the
// request runs), InternalHigh the bytes transferred, hEvent the event set at completion.
// Internal is atomic because it is what hands the request back: the completing thread fills
// InternalHigh and the outputs, stores Internal last, and only then sets the event, so a
// caller that reads a final status (polling it, or after its event) also sees all of those.
// An event alone does not order memory (a descriptor's readiness is not a C++ synchronisation).
struct Overlapped {
  std::atomic<NTSTATUS> Internal{STATUS_PENDING};
  uint64_t InternalHigh = 0;
  Handle hEvent = 0;
};

// A caller's buffer. The transport makes it visible to the driver for the request's life.
struct IoBuffer {
  void* data = nullptr;
  uint32_t length = 0;
};

struct IoRequest {
  uint32_t ioControlCode;
  IoBuffer input;   // METHOD_NEITHER's input (a property, an event record)
  IoBuffer output;  // its output (property data, stream headers)
};

class IDeviceIoTransport {
 public:
  virtual ~IDeviceIoTransport() = default;

  // Whether this side is a 32-bit process: it decides the layouts of the records it sends.
  virtual bool Is32Bit() const = 0;

  // The device paths of the enabled interfaces of a class (SetupDi's enumeration).
  virtual std::vector<std::u16string> EnumerateInterfaces(const kernel::Guid& interfaceClass) = 0;

  // CreateFile on a device path; share 0 opens exclusively.
  virtual NTSTATUS Open(std::u16string_view path, uint32_t desiredAccess, uint32_t shareAccess,
                        Handle* handle) = 0;
  // Opens name under parent with a parameter record (KsCreatePin's form).
  virtual NTSTATUS OpenRelative(Handle parent, std::u16string_view name, IoBuffer parameters,
                                uint32_t desiredAccess, Handle* handle) = 0;
  // CloseHandle, for files and events alike.
  virtual NTSTATUS Close(Handle handle) = 0;

  // DeviceIoControl. Without overlapped: waits, returns the final status and *bytes (may be
  // null). With it: STATUS_PENDING when the request goes on, else its final status; the
  // buffers must stay valid until overlapped->Internal is no longer STATUS_PENDING.
  virtual NTSTATUS Submit(Handle handle, const IoRequest& request, Overlapped* overlapped,
                          uint64_t* bytes) = 0;
  // CancelIo: every request of the handle.
  virtual NTSTATUS Cancel(Handle handle) = 0;

  // CreateEvent, SetEvent, ResetEvent, WaitForSingleObject (STATUS_SUCCESS or
  // STATUS_TIMEOUT; timeoutMs kInfinite waits for ever).
  virtual NTSTATUS CreateEvent(bool manualReset, bool initialState, Handle* event) = 0;
  virtual NTSTATUS SetEvent(Handle event) = 0;
  virtual NTSTATUS ResetEvent(Handle event) = 0;
  virtual NTSTATUS Wait(Handle event, uint32_t timeoutMs) = 0;
  // A service thread's idle wait between passes: Wait, except that where the clock is the
  // kernel's virtual one its time-out does not move the clock (kernel::WaitClock::Follows).
  virtual NTSTATUS IdleWait(Handle event, uint32_t timeoutMs) { return Wait(event, timeoutMs); }
  // The calling thread sets the pace of a stream (a streaming thread, busy between its events
  // outside any wait): where the clock is the kernel's virtual one, other threads' idle waits
  // leave time to it until EndPacing (kernel::Executive::BeginPacing). Nothing elsewhere.
  virtual void BeginPacing() {}
  virtual void EndPacing() {}

  // Memory a driver may map and keep (stream data, buffer tables), zeroed; nullptr when none
  // can be had. Free it only once no request or driver uses it.
  virtual void* AllocateShared(size_t size) = 0;
  virtual void FreeShared(void* memory) = 0;
  // The address the driver sees for memory from AllocateShared (0 for other memory).
  virtual uint64_t UserAddress(const void* memory) const = 0;

  // Whether the driver's service answers: false while the kernel host daemon a transport
  // reaches it through is away (its devices are then gone); the kernel host in the program
  // always answers.
  virtual bool DriverServiceRunning() const { return true; }
};

}  // namespace win32
