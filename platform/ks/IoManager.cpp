// IoManager.cpp: file objects, requests and their completion; see IoManager.h.
//
// A file record is counted: its handle holds one reference, every request in flight one,
// and every file opened under it (a pin under its filter) one. When the handle closes, its
// requests are cancelled and IRP_MJ_CLEANUP goes down; IRP_MJ_CLOSE follows when the last
// reference goes (at PASSIVE_LEVEL: from a work item when a request completes later at
// DISPATCH_LEVEL).
#include "platform/ks/IoManager.h"

#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/kernel/Event.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/WorkItem.h"
#include "platform/ks/DeviceInterface.h"
#include "platform/ks/LayerInternal.h"
#include "platform/ks/Pin.h"
#include "platform/ks/PnpManager.h"

namespace ks {

namespace {

constexpr kernel::PoolTag kFileTag = kernel::MakePoolTag("KsFo");
constexpr kernel::PoolTag kRequestTag = kernel::MakePoolTag("KsRq");
constexpr kernel::PoolTag kParameterTag = kernel::MakePoolTag("KsCp");

struct FileRecord {
  kernel::FileObject file;
  std::atomic<int32_t> references{1};
  UserProcess* process = nullptr;  // referenced
  DeviceNode* node = nullptr;
  kernel::DeviceObject* device = nullptr;
  FileRecord* parent = nullptr;
  kernel::WorkItem* closeItem = nullptr;
  kernel::SpinLock lock{"ks.file"};
  kernel::ListEntry requests GUARDED_BY(lock);
  kernel::ListEntry openLink;  // in the open files, for share checks
  kernel::ListEntry liveLink;  // in the live files, from its open to its last reference
  detail::Text<kMaxDevicePathLength + 1> path;
  uint32_t shareAccess = 0;
  bool closing = false;
};

struct Request {
  kernel::ListEntry link;
  FileRecord* file;
  kernel::Irp* irp;
  ICompletionSink* sink;
  UserProcess* process;
  uint64_t outputAddress;
  uint32_t outputLength;
  int32_t cancelsInProgress;  // guarded by the file's lock
  bool completed;
};

kernel::SpinLock& OpenFilesLock() {
  static kernel::SpinLock lock("ks.openfiles");
  return lock;
}
kernel::ListEntry& OpenFiles() {
  static kernel::ListEntry files;
  return files;
}
// Every file record from its open on (pins too), for the reports of what a process left;
// under OpenFilesLock as well.
kernel::ListEntry& LiveFiles() {
  static kernel::ListEntry files;
  return files;
}

// Sends a create, cleanup or close IRP for a file and waits for it. A cleanup or close goes
// whatever the pool says: when the pool refuses its IRP, it is made in memory of the
// manager's own, outside the pool and its fault injection. The platform never drops one; a
// driver never told of a close keeps the file's object, and the handle would still count as
// closed, so the device could be removed under it. A create the pool refuses fails.
NTSTATUS SendFileIrp(FileRecord* record, uint8_t major, const CreateParameters* parameters) {
  kernel::Irp* irp = kernel::AllocateIrp(record->device->StackSize);
  std::unique_ptr<std::byte[]> ownMemory;
  if (irp == nullptr) {
    if (major == kernel::IRP_MJ_CREATE) return STATUS_INSUFFICIENT_RESOURCES;
    ownMemory = std::make_unique<std::byte[]>(kernel::SizeOfIrp(record->device->StackSize));
    irp = kernel::InitializeIrp(ownMemory.get(), record->device->StackSize);
  }
  irp->RequestorMode = 1;
  irp->Tail.Overlay.Thread = record->process;
  kernel::IoStackLocation* next = kernel::GetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->FileObject = &record->file;
  next->Parameters.Others.Argument1 = const_cast<CreateParameters*>(parameters);
  kernel::Event done(kernel::NotificationEvent, false);
  kernel::SetCompletionRoutine(irp, &detail::SignalOnCompletion, &done, true, true, true);
  NTSTATUS status;
  {
    ScopedProcessContext context(record->process);
    status = kernel::CallDriver(record->device, irp);
  }
  if (status == STATUS_PENDING) (void)done.Wait();
  status = irp->IoStatus.Status;
  if (ownMemory == nullptr) kernel::FreeIrp(irp);
  return status;
}

void FreeRecord(FileRecord* record) {
  {
    kernel::SpinLockGuard guard(OpenFilesLock());
    if (record->openLink.IsLinked()) kernel::RemoveEntryList(&record->openLink);
    if (record->liveLink.IsLinked()) kernel::RemoveEntryList(&record->liveLink);
  }
  kernel::FreeWorkItem(record->closeItem);
  if (record->process != nullptr) record->process->Dereference();
  kernel::PoolDelete(record, kFileTag);
}

void ReleaseFile(FileRecord* record);

void FinalClose(FileRecord* record) {
  (void)SendFileIrp(record, kernel::IRP_MJ_CLOSE, nullptr);
  DeviceNode* node = record->node;
  FileRecord* parent = record->parent;
  FreeRecord(record);
  if (parent != nullptr) ReleaseFile(parent);
  if (PnpManager* pnp = PnpManager::Current(); pnp != nullptr && node != nullptr) {
    pnp->OnHandleClosed(node);
  }
}

void CloseWorkItem(kernel::DeviceObject*, void* context) {
  FinalClose(static_cast<FileRecord*>(context));
}

void ReleaseFile(FileRecord* record) {
  if (record->references.fetch_sub(1) != 1) return;
  if (kernel::CurrentIrql() == PASSIVE_LEVEL) {
    FinalClose(record);
  } else {
    kernel::QueueWorkItem(record->closeItem, &CloseWorkItem, kernel::DelayedWorkQueue, record);
  }
}

void FreeRequest(Request* request) {
  kernel::FreeIrp(request->irp);
  FileRecord* file = request->file;
  kernel::PoolDelete(request, kRequestTag);
  ReleaseFile(file);
}

NTSTATUS OnRequestComplete(kernel::DeviceObject*, kernel::Irp* irp, void* context) {
  auto* request = static_cast<Request*>(context);
  NTSTATUS status = irp->IoStatus.Status;
  uint64_t information = irp->IoStatus.Information;
  if ((irp->Flags & IRP_BUFFERED_IO) != 0) {
    // An answer never claims more than the caller's buffer holds, except a size query's.
    if (status != STATUS_BUFFER_OVERFLOW && information > request->outputLength) {
      information = request->outputLength;
    }
    if ((irp->Flags & IRP_INPUT_OPERATION) != 0 && !NT_ERROR(status) && information != 0) {
      const uint64_t bytes = information < request->outputLength ? information : request->outputLength;
      void* user = bytes == 0 ? nullptr
                              : request->process->Translate(request->outputAddress, bytes,
                                                            kAccessWrite);
      if (user != nullptr) {
        memcpy(user, irp->AssociatedIrp.SystemBuffer, bytes);
      } else if (bytes != 0) {
        status = STATUS_ACCESS_VIOLATION;
        information = 0;
      }
    }
    if ((irp->Flags & IRP_DEALLOCATE_BUFFER) != 0) {
      kernel::FreePool(irp->AssociatedIrp.SystemBuffer, kSystemBufferTag);
      irp->AssociatedIrp.SystemBuffer = nullptr;
    }
  }
  // Off the file's list first, so that no close or CancelIo takes it up any more; but it is
  // marked completed only once this routine is done with it. A close that took it up before
  // (and is still inside its CancelIrp) frees it only then, or leaves it to the last lines
  // here: freed by the close while the sink was being told, it was read after its free.
  FileRecord* file = request->file;
  {
    kernel::SpinLockGuard guard(file->lock);
    kernel::RemoveEntryList(&request->link);
  }
  // The request's reference on the file keeps the file, and the file its process, until
  // FreeRequest.
  if (request->sink != nullptr) request->sink->OnRequestComplete(status, information);
  request->process->RequestFinished();
  bool free;
  {
    kernel::SpinLockGuard guard(file->lock);
    request->completed = true;
    free = request->cancelsInProgress == 0;
  }
  if (free) FreeRequest(request);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

FileRecord* FileOf(UserProcess* process, uint64_t handle) {
  return static_cast<FileRecord*>(process->LookupHandle(handle, HandleKind::File));
}

// The file of a handle with a reference the caller gives back with ReleaseFile (or hands on
// to a request or a child file), taken under the handle table's lock so that a close on
// another thread cannot free the record in between; nullptr for no such handle.
FileRecord* ReferenceFileOf(UserProcess* process, uint64_t handle) {
  return static_cast<FileRecord*>(process->ReferenceHandle(handle, HandleKind::File, [](void* object) {
    static_cast<FileRecord*>(object)->references.fetch_add(1);
  }));
}

bool IsClosing(FileRecord* record) {
  kernel::SpinLockGuard guard(record->lock);
  return record->closing;
}

void CancelRequests(FileRecord* record) {
  for (;;) {
    Request* target = nullptr;
    {
      kernel::SpinLockGuard guard(record->lock);
      for (kernel::ListEntry* e = record->requests.Flink; e != &record->requests; e = e->Flink) {
        Request* request = KERNEL_CONTAINING_RECORD(e, Request, link);
        if (!request->irp->Cancel) {
          target = request;
          ++target->cancelsInProgress;
          break;
        }
      }
    }
    if (target == nullptr) return;
    (void)kernel::CancelIrp(target->irp);
    bool free;
    {
      kernel::SpinLockGuard guard(record->lock);
      free = --target->cancelsInProgress == 0 && target->completed;
    }
    if (free) FreeRequest(target);
  }
}

void CloseHandleRoutine(UserProcess*, void* object) {
  auto* record = static_cast<FileRecord*>(object);
  {
    // A request that got the record before its handle closed joins the list before this
    // (and is cancelled below) or finds it closing and is refused.
    kernel::SpinLockGuard guard(record->lock);
    record->closing = true;
  }
  CancelRequests(record);
  (void)SendFileIrp(record, kernel::IRP_MJ_CLEANUP, nullptr);
  ReleaseFile(record);
}

// Gives back the device's count of an open that failed (the final close of an open that
// succeeded does it in FinalClose).
void OpenFailed(DeviceNode* node) {
  if (PnpManager* pnp = PnpManager::Current(); pnp != nullptr && node != nullptr) {
    pnp->OnHandleClosed(node);
  }
}

// The device's open count already counts this open (from the path's resolution, or taken
// by CreateRelative).
NTSTATUS OpenRecord(FileRecord* record, const CreateParameters& parameters, uint64_t* handle) {
  DeviceNode* node = record->node;
  FileRecord* parent = record->parent;
  NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
  record->closeItem = kernel::AllocateWorkItem(record->device);
  if (record->closeItem != nullptr) status = SendFileIrp(record, kernel::IRP_MJ_CREATE, &parameters);
  if (NT_SUCCESS(status)) {
    kernel::SpinLockGuard guard(OpenFilesLock());
    kernel::InsertTailList(&LiveFiles(), &record->liveLink);
  }
  if (!NT_SUCCESS(status)) {
    FreeRecord(record);
    if (parent != nullptr) ReleaseFile(parent);
    OpenFailed(node);
    return status;
  }
  status = record->process->InsertHandle(HandleKind::File, record, &CloseHandleRoutine, handle);
  if (!NT_SUCCESS(status)) CloseHandleRoutine(record->process, record);
  return status;
}

}  // namespace

bool Is32BitProcess(const kernel::Irp* irp) {
  const UserProcess* process = IrpProcess(irp);
  return process != nullptr && process->Is32Bit();
}

UserProcess* IrpProcess(const kernel::Irp* irp) {
  return static_cast<UserProcess*>(irp->Tail.Overlay.Thread);
}

NTSTATUS CreateFile(UserProcess* process, std::u16string_view path, uint32_t desiredAccess,
                    uint32_t shareAccess, uint64_t* handle) {
  kernel::AssertIrqlPassive("CreateFile");
  *handle = 0;
  if (path.size() > kMaxDevicePathLength) return STATUS_OBJECT_NAME_INVALID;
  ResolvedPath resolved;
  NTSTATUS status = ResolveDevicePath(path, &resolved);
  if (!NT_SUCCESS(status)) return status;
  auto* record = kernel::PoolNew<FileRecord>(kFileTag);
  if (record == nullptr) {
    OpenFailed(resolved.node);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  record->process = process;
  process->Reference();
  record->node = resolved.node;
  record->device = resolved.topDevice;
  record->file.DeviceObject = resolved.topDevice;
  record->path.Append(path);
  record->shareAccess = shareAccess;
  // Share modes bind only on a device that is exclusive as a whole: a Kernel Streaming
  // device leaves them to its driver, which here checks none, so the ASIO driver's open
  // without sharing and the device-control library's open of one filter stand together.
  const bool exclusiveDevice = (resolved.topDevice->Flags & kernel::DO_EXCLUSIVE) != 0;
  {
    kernel::SpinLockGuard guard(OpenFilesLock());
    for (kernel::ListEntry* e = OpenFiles().Flink; exclusiveDevice && e != &OpenFiles();
         e = e->Flink) {
      FileRecord* other = KERNEL_CONTAINING_RECORD(e, FileRecord, openLink);
      if (!detail::EqualsIgnoreCase(other->path.View(), path)) continue;
      if (other->shareAccess == 0 || shareAccess == 0) {
        status = STATUS_SHARING_VIOLATION;
        break;
      }
    }
    if (NT_SUCCESS(status)) kernel::InsertTailList(&OpenFiles(), &record->openLink);
  }
  if (!NT_SUCCESS(status)) {
    FreeRecord(record);
    OpenFailed(resolved.node);
    return status;
  }
  const CreateParameters parameters{resolved.remainder, nullptr, 0, desiredAccess, shareAccess};
  return OpenRecord(record, parameters, handle);
}

NTSTATUS CreateRelative(UserProcess* process, uint64_t parentHandle, std::u16string_view name,
                        const void* parameters, uint32_t parametersLength,
                        uint32_t desiredAccess, uint64_t* handle) {
  kernel::AssertIrqlPassive("CreateRelative");
  *handle = 0;
  FileRecord* parent = ReferenceFileOf(process, parentHandle);  // the child's reference on it
  if (parent == nullptr) return STATUS_INVALID_HANDLE;
  NTSTATUS refused = STATUS_SUCCESS;
  if (IsClosing(parent)) refused = STATUS_INVALID_HANDLE;
  if (NT_SUCCESS(refused) && parametersLength > 4096) refused = STATUS_INVALID_PARAMETER;
  void* copy = nullptr;
  if (NT_SUCCESS(refused) && parametersLength != 0) {
    copy = kernel::AllocatePool(parametersLength, kParameterTag);
    if (copy == nullptr) refused = STATUS_INSUFFICIENT_RESOURCES;
    if (copy != nullptr) memcpy(copy, parameters, parametersLength);
  }
  auto* record = NT_SUCCESS(refused) ? kernel::PoolNew<FileRecord>(kFileTag) : nullptr;
  if (NT_SUCCESS(refused) && record == nullptr) refused = STATUS_INSUFFICIENT_RESOURCES;
  if (!NT_SUCCESS(refused)) {
    kernel::FreePool(copy, kParameterTag);
    ReleaseFile(parent);
    return refused;
  }
  record->process = process;
  process->Reference();
  record->node = parent->node;
  record->device = parent->device;
  record->file.DeviceObject = parent->device;
  record->file.RelatedFileObject = &parent->file;
  record->shareAccess = FILE_SHARE_READ | FILE_SHARE_WRITE;
  record->parent = parent;
  if (PnpManager* pnp = PnpManager::Current(); pnp != nullptr && record->node != nullptr) {
    pnp->OnHandleOpened(record->node);
  }
  const CreateParameters create{name, copy, parametersLength, desiredAccess, record->shareAccess};
  const NTSTATUS status = OpenRecord(record, create, handle);
  kernel::FreePool(copy, kParameterTag);
  return status;
}

NTSTATUS DeviceIoControl(UserProcess* process, uint64_t handle, uint32_t ioControlCode,
                         uint64_t inputAddress, uint32_t inputLength, uint64_t outputAddress,
                         uint32_t outputLength, ICompletionSink* sink) {
  kernel::AssertIrqlPassive("DeviceIoControl");
  FileRecord* record = ReferenceFileOf(process, handle);  // the request's reference on its file
  NTSTATUS status = record == nullptr ? STATUS_INVALID_HANDLE : STATUS_SUCCESS;
  kernel::Irp* irp = nullptr;
  auto* request = NT_SUCCESS(status) ? kernel::PoolNew<Request>(kRequestTag) : nullptr;
  if (NT_SUCCESS(status)) irp = kernel::AllocateIrp(record->device->StackSize);
  if (NT_SUCCESS(status) && (request == nullptr || irp == nullptr)) status = STATUS_INSUFFICIENT_RESOURCES;
  if (NT_SUCCESS(status)) {
    request->file = record;
    request->irp = irp;
    request->sink = sink;
    request->process = process;
    request->outputAddress = outputAddress;
    request->outputLength = outputLength;
    irp->RequestorMode = 1;
    irp->Tail.Overlay.Thread = process;
    irp->UserBuffer = reinterpret_cast<void*>(uintptr_t(outputAddress));
    kernel::IoStackLocation* next = kernel::GetNextIrpStackLocation(irp);
    next->MajorFunction = kernel::IRP_MJ_DEVICE_CONTROL;
    next->FileObject = &record->file;
    next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    next->Parameters.DeviceIoControl.Type3InputBuffer = reinterpret_cast<void*>(uintptr_t(inputAddress));
    kernel::SetCompletionRoutine(irp, &OnRequestComplete, request, true, true, true);
    kernel::SpinLockGuard guard(record->lock);
    if (record->closing) {
      status = STATUS_INVALID_HANDLE;  // its close has cancelled what it had already
    } else {
      kernel::InsertTailList(&record->requests, &request->link);
      process->RequestStarted();
    }
  }
  if (!NT_SUCCESS(status)) {
    kernel::PoolDelete(request, kRequestTag);
    kernel::FreeIrp(irp);
    if (record != nullptr) ReleaseFile(record);
    if (sink != nullptr) sink->OnRequestComplete(status, 0);
    return status;
  }
  ScopedProcessContext context(process);
  return kernel::CallDriver(record->device, irp);
}

NTSTATUS CancelIo(UserProcess* process, uint64_t handle) {
  kernel::AssertIrqlPassive("CancelIo");
  FileRecord* record = ReferenceFileOf(process, handle);
  if (record == nullptr) return STATUS_INVALID_HANDLE;
  CancelRequests(record);
  ReleaseFile(record);
  return STATUS_SUCCESS;
}

void ForEachHeldFile(UserProcess* process, HeldFileVisitor visit, void* context) {
  kernel::AssertIrqlPassive("ForEachHeldFile");
  kernel::SpinLockGuard guard(OpenFilesLock());
  for (kernel::ListEntry* e = LiveFiles().Flink; e != &LiveFiles(); e = e->Flink) {
    FileRecord* record = KERNEL_CONTAINING_RECORD(e, FileRecord, liveLink);
    if (record->process != process) continue;
    uint32_t requests = 0;
    int64_t pinId = -1;
    {
      kernel::SpinLockGuard file(record->lock);
      for (kernel::ListEntry* r = record->requests.Flink; r != &record->requests; r = r->Flink) {
        ++requests;
      }
      // A file with a request out cannot have had its close yet: its object is there.
      const auto* header = static_cast<const ObjectHeader*>(record->file.FsContext);
      if (requests != 0 && header != nullptr && header->kind == ObjectKind::Pin) {
        pinId = reinterpret_cast<const Pin*>(header)->Id;
      }
    }
    if (requests == 0) continue;
    const FileRecord* named = record->parent != nullptr ? record->parent : record;
    visit(context, named->path.View(), pinId, requests);
  }
}

NTSTATUS CloseFile(UserProcess* process, uint64_t handle) {
  if (FileOf(process, handle) == nullptr) return STATUS_INVALID_HANDLE;
  return process->CloseHandle(handle);
}

}  // namespace ks
