// InProcessTransport.cpp: see InProcessTransport.h.
#include "platform/win32/InProcessTransport.h"

#include <cstdlib>

#include "platform/kernel/Event.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Time.h"
#include "platform/ks/DeviceInterface.h"
#include "platform/ks/IoManager.h"

namespace win32 {

// One request in flight: the buffers mapped for it and where its result goes. Completion
// may run on another thread at DISPATCH_LEVEL; it only unmaps, fills and signals.
class InProcessTransport::PendingRequest final : public ks::ICompletionSink {
 public:
  // A null overlapped marks a synchronous request: OnRequestComplete then keeps the result in the
  // record and signals m_done instead of filling an Overlapped and deleting itself.
  PendingRequest(ks::UserProcess* process, Overlapped* overlapped)
      : m_process(process), m_overlapped(overlapped) {}

  // The user address of a request buffer: its own when it lies in mapped memory, else a
  // region mapped for this request. 0 for an empty buffer.
  NTSTATUS Map(const IoBuffer& buffer, uint64_t* address) {
    *address = 0;
    if (buffer.data == nullptr || buffer.length == 0) return STATUS_SUCCESS;
    const uint64_t existing = m_process->UserAddressOf(buffer.data);
    // The whole length must resolve from that address back to the same memory; a buffer that fails
    // this gets a mapping of its own below.
    if (existing != 0 && m_process->Translate(existing, buffer.length, ks::kAccessRead) == buffer.data) {
      *address = existing;
      return STATUS_SUCCESS;
    }
    const NTSTATUS status = m_process->MapRegion(buffer.data, buffer.length,
                                                 ks::kAccessRead | ks::kAccessWrite, address);
    // Only mappings made here are recorded, so completion leaves longer-lived regions alone. With
    // an input on the stack and an output from AllocateShared, m_transientCount ends at 1 and just
    // the input is unmapped.
    if (NT_SUCCESS(status)) m_transient[m_transientCount++] = *address;
    return status;
  }

  void OnRequestComplete(NTSTATUS status, uint64_t information) override {
    // Unmapping comes before the result is published, because the caller may reuse or free its
    // buffers as soon as it sees completion.
    for (int i = 0; i < m_transientCount; ++i) (void)m_process->UnmapRegion(m_transient[i]);
    if (m_overlapped == nullptr) {
      m_status = status;
      m_information = information;
      // Set comes last: the record lives on Submit's stack, and the woken thread reads the status
      // and byte count at once.
      m_done.Set();
      return;
    }
    // The handle is read before the final status is stored, since from then on the caller may
    // reuse or free the Overlapped.
    const Handle event = m_overlapped->hEvent;
    m_overlapped->InternalHigh = information;
    // This store publishes InternalHigh to a thread polling Internal, so it has to follow that
    // write.
    m_overlapped->Internal = status;
    // Copied to a local because the member is gone after the delete, while SetEvent still needs
    // the process.
    ks::UserProcess* process = m_process;
    delete this;  // nothing of the request is touched after this
    if (event != 0) (void)process->SetEvent(event);
  }

  NTSTATUS WaitSynchronous(uint64_t* bytes) {
    (void)m_done.Wait();
    if (bytes != nullptr) *bytes = m_information;
    return m_status;
  }

 private:
  ks::UserProcess* m_process;
  Overlapped* m_overlapped;
  // One slot each for the input and the output, the two buffers Submit maps.
  uint64_t m_transient[2] = {};
  int m_transientCount = 0;
  // A notification event stays signalled, so a request that completes before WaitSynchronous is
  // reached does not block it.
  kernel::Event m_done{kernel::NotificationEvent, false};
  NTSTATUS m_status = STATUS_PENDING;
  uint64_t m_information = 0;
};

InProcessTransport::InProcessTransport(ks::Bitness bitness)
    : m_process(ks::UserProcess::Create(bitness)) {
  if (m_process == nullptr) abort();  // the pool refused a small record: nothing works
}

InProcessTransport::~InProcessTransport() {
  // An exit not yet made happens here, so that m_lockedAtExit is set before it is tested below.
  if (!m_exited) (void)Exit();
  // Pages a driver still held locked when the process ended may be written yet: their
  // memory is left allocated rather than freed under it (the exit reported them).
  if (m_lockedAtExit != 0) return;
  for (Shared* shared : m_shared) delete shared;
  for (Shared* shared : m_retired) delete shared;
}

// m_exited is set first, so later calls that test it return STATUS_PROCESS_IS_TERMINATING. The
// locked page count is kept for the destructor, which decides by it whether the shared blocks may
// be freed.
ks::ProcessExitReport InProcessTransport::Exit() {
  m_exited = true;
  m_process->Reference();  // the record stays readable for UserAddress until we go
  ks::ProcessExitReport report = m_process->Exit();
  m_lockedAtExit = report.lockedPages;
  m_process->Dereference();
  return report;
}

bool InProcessTransport::Is32Bit() const { return m_process->Is32Bit(); }

std::vector<std::u16string> InProcessTransport::EnumerateInterfaces(const kernel::Guid& interfaceClass) {
  std::vector<std::u16string> paths;
  ks::EnumerateDeviceInterfaces(
      interfaceClass,
      [](void* context, std::u16string_view link) {
        static_cast<std::vector<std::u16string>*>(context)->emplace_back(link);
        return true;
      },
      &paths);
  return paths;
}

NTSTATUS InProcessTransport::Open(std::u16string_view path, uint32_t desiredAccess,
                                  uint32_t shareAccess, Handle* handle) {
  if (m_exited) return STATUS_PROCESS_IS_TERMINATING;
  return ks::CreateFile(m_process, path, desiredAccess, shareAccess, handle);
}

NTSTATUS InProcessTransport::OpenRelative(Handle parent, std::u16string_view name, IoBuffer parameters,
                                          uint32_t desiredAccess, Handle* handle) {
  if (m_exited) return STATUS_PROCESS_IS_TERMINATING;
  return ks::CreateRelative(m_process, parent, name, parameters.data, parameters.length,
                            desiredAccess, handle);
}

NTSTATUS InProcessTransport::Close(Handle handle) {
  if (m_exited) return STATUS_PROCESS_IS_TERMINATING;
  return m_process->CloseHandle(handle);
}

NTSTATUS InProcessTransport::Submit(Handle handle, const IoRequest& request, Overlapped* overlapped,
                                    uint64_t* bytes) {
  if (m_exited) return STATUS_PROCESS_IS_TERMINATING;
  PendingRequest synchronous(m_process, nullptr);
  // An overlapped request can outlive this call, so its record is on the heap and deletes itself
  // in OnRequestComplete; a synchronous one can stay on the stack because Submit waits for it.
  PendingRequest* pending = overlapped != nullptr ? new PendingRequest(m_process, overlapped) : &synchronous;
  uint64_t input = 0, output = 0;
  NTSTATUS status = pending->Map(request.input, &input);
  if (NT_SUCCESS(status)) status = pending->Map(request.output, &output);
  if (overlapped != nullptr) {
    // Reset before the request is issued: completion may run before DeviceIoControl returns, and a
    // later reset would overwrite its result.
    overlapped->Internal = STATUS_PENDING;
    overlapped->InternalHigh = 0;
  }
  if (!NT_SUCCESS(status)) {
    pending->OnRequestComplete(status, 0);  // unmaps what was mapped; frees the overlapped one
    if (overlapped == nullptr) return synchronous.WaitSynchronous(bytes);
    return status;
  }
  status = ks::DeviceIoControl(m_process, handle, request.ioControlCode, input, request.input.length,
                               output, request.output.length, pending);
  // The synchronous status and byte count come from the completion, not from the value
  // DeviceIoControl returned.
  if (overlapped == nullptr) return synchronous.WaitSynchronous(bytes);
  // The count is read from the caller's Overlapped because pending may already have deleted
  // itself. For a request still running, *bytes is left untouched.
  if (bytes != nullptr && status != STATUS_PENDING) *bytes = overlapped->InternalHigh;
  return status;
}

NTSTATUS InProcessTransport::Cancel(Handle handle) {
  if (m_exited) return STATUS_PROCESS_IS_TERMINATING;
  return ks::CancelIo(m_process, handle);
}

NTSTATUS InProcessTransport::CreateEvent(bool manualReset, bool initialState, Handle* event) {
  if (m_exited) return STATUS_PROCESS_IS_TERMINATING;
  // A notification event stays set until ResetEvent; a synchronization event releases one waiter
  // and resets itself.
  return m_process->CreateEvent(manualReset ? kernel::NotificationEvent : kernel::SynchronizationEvent,
                                initialState, event);
}

NTSTATUS InProcessTransport::SetEvent(Handle event) {
  if (m_exited) return STATUS_PROCESS_IS_TERMINATING;
  return m_process->SetEvent(event);
}

NTSTATUS InProcessTransport::ResetEvent(Handle event) {
  if (m_exited) return STATUS_PROCESS_IS_TERMINATING;
  return m_process->ResetEvent(event);
}

NTSTATUS InProcessTransport::Wait(Handle event, uint32_t timeoutMs) {
  return WaitOn(event, timeoutMs, kernel::WaitClock::Moves);
}

NTSTATUS InProcessTransport::IdleWait(Handle event, uint32_t timeoutMs) {
  return WaitOn(event, timeoutMs, kernel::WaitClock::Follows);
}

void InProcessTransport::BeginPacing() { kernel::Executive::BeginPacing(); }

void InProcessTransport::EndPacing() { kernel::Executive::EndPacing(); }

NTSTATUS InProcessTransport::WaitOn(Handle event, uint32_t timeoutMs, kernel::WaitClock clock) {
  if (m_exited) return STATUS_PROCESS_IS_TERMINATING;
  kernel::Event* object = nullptr;
  // The reference keeps the event object alive through the wait, even if another thread closes the
  // handle meanwhile.
  NTSTATUS status = ks::ReferenceEventByHandle(m_process, event, ks::SYNCHRONIZE, &object);
  if (!NT_SUCCESS(status)) return status;
  const int64_t timeout = kernel::RelativeMilliseconds(timeoutMs);
  // A null timeout waits without limit, so the value computed for kInfinite is never used.
  status = object->Wait(timeoutMs == kInfinite ? nullptr : &timeout, clock);
  ks::DereferenceObject(object);
  return status;
}

void* InProcessTransport::AllocateShared(size_t size) {
  if (size == 0) return nullptr;
  // The vector zeroes the bytes and is not resized afterwards, so the mapped address and the
  // returned pointer stay valid for the block's life.
  auto* shared = new Shared{std::vector<uint8_t>(size), 0};
  if (!NT_SUCCESS(m_process->MapRegion(shared->bytes.data(), size, ks::kAccessRead | ks::kAccessWrite,
                                       &shared->address))) {
    delete shared;
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(m_sharedLock);
  m_shared.push_back(shared);
  // Another chance to free blocks that were retired while pages were locked.
  ReleaseRetired();
  return shared->bytes.data();
}

void InProcessTransport::FreeShared(void* memory) {
  std::lock_guard<std::mutex> guard(m_sharedLock);
  // Blocks are found by their start address; a null or unknown pointer matches none and frees
  // nothing.
  for (size_t i = 0; i < m_shared.size(); ++i) {
    if (m_shared[i]->bytes.data() != memory) continue;
    if (!m_exited) (void)m_process->UnmapRegion(m_shared[i]->address);
    // Retired rather than deleted, because a driver may still have its pages locked after the
    // unmapping.
    m_retired.push_back(m_shared[i]);
    m_shared.erase(m_shared.begin() + long(i));
    break;
  }
  ReleaseRetired();
}

// Called with m_sharedLock held. If two blocks are retired while one page is locked, both stay
// until a later AllocateShared or FreeShared finds the count at 0. After exit nothing is freed
// here; the destructor decides.
void InProcessTransport::ReleaseRetired() {
  // Which pages a driver holds is not known per region: any locked page of the process
  // keeps every retired block.
  if (m_exited || m_process->LockedPages() != 0) return;
  for (Shared* shared : m_retired) delete shared;
  m_retired.clear();
}

uint64_t InProcessTransport::UserAddress(const void* memory) const {
  return m_exited ? 0 : m_process->UserAddressOf(memory);
}

}  // namespace win32
