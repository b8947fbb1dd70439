// InProcessTransport.h: user-mode device I/O to the kernel host in this process.
// A transport is one user process of the kernel host (platform/ks/UserProcess.h) of the
// bitness asked for. Request buffers are mapped into the process's address space for the
// request's life (unless they lie in shared memory already); shared memory is mapped for
// as long as it is allocated. Shared memory freed while some page of the process is locked
// (a driver may hold it, as it may on the platform, where locked pages outlive the
// program's free) stays allocated until no page is locked, or for good when the process
// exits with pages still locked. Waits run on the kernel's dispatcher objects, so in virtual
// time a wait drives the executive and costs nothing real.
// Exit ends the process: open handles close (their requests are cancelled) and what the
// process left behind is reported (ks::ProcessExitReport); the destructor exits when Exit
// was not called.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/kernel/DispatcherObject.h"
#include "platform/ks/UserProcess.h"
#include "platform/win32/DeviceIoTransport.h"

namespace win32 {

class InProcessTransport final : public IDeviceIoTransport {
 public:
  explicit InProcessTransport(ks::Bitness bitness = ks::Bitness::Bits64);
  ~InProcessTransport() override;
  InProcessTransport(const InProcessTransport&) = delete;
  InProcessTransport& operator=(const InProcessTransport&) = delete;

  ks::UserProcess* Process() const { return m_process; }
  ks::ProcessExitReport Exit();

  bool Is32Bit() const override;
  std::vector<std::u16string> EnumerateInterfaces(const kernel::Guid& interfaceClass) override;
  NTSTATUS Open(std::u16string_view path, uint32_t desiredAccess, uint32_t shareAccess,
                Handle* handle) override;
  NTSTATUS OpenRelative(Handle parent, std::u16string_view name, IoBuffer parameters,
                        uint32_t desiredAccess, Handle* handle) override;
  NTSTATUS Close(Handle handle) override;
  NTSTATUS Submit(Handle handle, const IoRequest& request, Overlapped* overlapped,
                  uint64_t* bytes) override;
  NTSTATUS Cancel(Handle handle) override;
  NTSTATUS CreateEvent(bool manualReset, bool initialState, Handle* event) override;
  NTSTATUS SetEvent(Handle event) override;
  NTSTATUS ResetEvent(Handle event) override;
  NTSTATUS Wait(Handle event, uint32_t timeoutMs) override;
  NTSTATUS IdleWait(Handle event, uint32_t timeoutMs) override;
  void BeginPacing() override;
  void EndPacing() override;
  void* AllocateShared(size_t size) override;
  void FreeShared(void* memory) override;
  uint64_t UserAddress(const void* memory) const override;

 private:
  NTSTATUS WaitOn(Handle event, uint32_t timeoutMs, kernel::WaitClock clock);

  struct Shared {
    std::vector<uint8_t> bytes;
    uint64_t address;
  };
  class PendingRequest;

  void ReleaseRetired();  // with m_sharedLock held

  ks::UserProcess* m_process;
  bool m_exited = false;
  uint64_t m_lockedAtExit = 0;
  mutable std::mutex m_sharedLock;
  std::vector<Shared*> m_shared;
  std::vector<Shared*> m_retired;  // freed by the program, unmapped, maybe still locked
};

}  // namespace win32
