// IoManager.h: the I/O manager's side of user-mode device I/O: file objects and handles,
// requests built as IRPs in the caller's process context, completion back to the caller,
// cancel and close. The user-mode API (platform/win32) reaches the kernel host through
// these calls; a separate-process transport calls the same ones from its daemon.
// Implements:
// - CreateFile on a device path (DeviceInterface.h): IRP_MJ_CREATE to the top of the
//   device's stack with the rest of the path as the file name. On a device flagged
//   DO_EXCLUSIVE, exclusive opens (share 0) refuse and are refused by other opens of the
//   same path (STATUS_SHARING_VIOLATION); other devices leave share modes to their driver.
//   CreateRelative opens a name under an open handle (a pin under its filter) with a
//   parameter record (the connect record and format).
// - DeviceIoControl: METHOD_NEITHER requests (every KS request) carry the caller's user
//   addresses; the caller's process is attached while the driver dispatches them. A
//   request the driver pends completes later, at any IRQL up to DISPATCH_LEVEL: buffered
//   answers are copied back to the caller's buffer, then the caller's sink is told.
// - CancelIo cancels every request of the handle; CloseHandle cancels them, sends
//   IRP_MJ_CLEANUP, and IRP_MJ_CLOSE once the last request has completed. The device's
//   open count follows (the Plug and Play manager removes a surprise-removed device when it
//   reaches 0). A cleanup or close is never dropped: when the pool refuses its IRP, the I/O
//   manager makes that IRP in memory of its own.
// Enforces: PASSIVE_LEVEL for every call; user buffers through the process's address space
// only; the pool (tags 'KsFo', 'KsRq', 'KsSb').
// Leaves out: buffered and direct I/O methods, read and write major functions, fast I/O,
// security, file names beyond one component.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/kernel/Irp.h"
#include "platform/kernel/Status.h"
#include "platform/ks/Records.h"  // the access rights and share modes
#include "platform/ks/UserProcess.h"

namespace ks {


// Irp::Flags the I/O manager reads at completion (the platform's values).
inline constexpr uint32_t IRP_BUFFERED_IO = 0x00000010;
inline constexpr uint32_t IRP_DEALLOCATE_BUFFER = 0x00000020;
inline constexpr uint32_t IRP_INPUT_OPERATION = 0x00000040;
// Pool tag of the system buffers a driver hands to the I/O manager with
// IRP_DEALLOCATE_BUFFER.
inline constexpr uint32_t kSystemBufferTag = 0x6253734B;  // 'KsSb'

// What IRP_MJ_CREATE carries in Parameters.Others.Argument1 (the layer's form of the
// platform's create parameters and file name).
struct CreateParameters {
  std::u16string_view fileName;  // without the leading backslash; empty: the device itself
  const void* parameters;        // a system copy of the extra create record (or null)
  uint32_t parametersLength;
  uint32_t desiredAccess;
  uint32_t shareAccess;
};

// Told when a request finishes (with the IRP's status and information). Called once, at
// any IRQL up to DISPATCH_LEVEL, possibly before DeviceIoControl returns.
class ICompletionSink {
 public:
  virtual void OnRequestComplete(NTSTATUS status, uint64_t information) = 0;

 protected:
  ~ICompletionSink() = default;
};

// IoIs32bitProcess: whether the IRP came from a 32-bit process.
bool Is32BitProcess(const kernel::Irp* irp);
// The process an IRP came from (nullptr for kernel requests).
UserProcess* IrpProcess(const kernel::Irp* irp);

[[nodiscard]] NTSTATUS CreateFile(UserProcess* process, std::u16string_view path,
                                  uint32_t desiredAccess, uint32_t shareAccess, uint64_t* handle);
[[nodiscard]] NTSTATUS CreateRelative(UserProcess* process, uint64_t parentHandle,
                                      std::u16string_view name, const void* parameters,
                                      uint32_t parametersLength, uint32_t desiredAccess,
                                      uint64_t* handle);
// Sends one I/O control request. Returns STATUS_PENDING when it goes on (sink is told
// later), else its final status (sink has been told already).
NTSTATUS DeviceIoControl(UserProcess* process, uint64_t handle, uint32_t ioControlCode,
                         uint64_t inputAddress, uint32_t inputLength, uint64_t outputAddress,
                         uint32_t outputLength, ICompletionSink* sink);
[[nodiscard]] NTSTATUS CancelIo(UserProcess* process, uint64_t handle);
// What a process's requests the driver still holds, file by file (PASSIVE_LEVEL): for each
// file of the process with requests out, the path it was opened by (a pin's filter's path),
// the pin's id (-1: not a pin) and the requests. For the report of a process that exited
// while the driver held requests or locked pages of it.
using HeldFileVisitor = void (*)(void* context, std::u16string_view path, int64_t pinId,
                                 uint32_t requests);
void ForEachHeldFile(UserProcess* process, HeldFileVisitor visit, void* context);
// Closing a file handle goes through UserProcess::CloseHandle, which calls the I/O
// manager's close routine; this is the same.
[[nodiscard]] NTSTATUS CloseFile(UserProcess* process, uint64_t handle);

}  // namespace ks
