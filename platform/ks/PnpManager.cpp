// PnpManager.cpp: see PnpManager.h.
#include "platform/ks/PnpManager.h"

#include <cstddef>
#include <memory>

#include "platform/kernel/DebugPrint.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Irp.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Registry.h"
#include "platform/kernel/Verifier.h"
#include "platform/ks/DeviceInterface.h"
#include "platform/ks/LayerInternal.h"

namespace ks {

namespace {

// Plays the Plug and Play manager for drivers: it loads them, builds a node for each plugged
// device and sends the stack its IRPs one at a time, waiting for each. A node's mutex serialises
// the requests to its device and its state changes, while the manager's spin lock guards only the
// list of nodes. Normal removal, unplugging, the last handle's close and the destructor all end in
// FinishRemoval, which sends the final remove and frees the node. After a surprise removal with
// handles open, that step waits for the last close. A driver can be unloaded only once no node
// refers to it.
constexpr kernel::PoolTag kNodeTag = kernel::MakePoolTag("KsDn");
constexpr kernel::PoolTag kDriverObjectTag = kernel::MakePoolTag("KsDo");
constexpr char16_t kServicesKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services";

PnpManager* g_current = nullptr;

bool IsRemoval(uint8_t major, uint8_t minor) {
  return major == kernel::IRP_MJ_PNP &&
         (minor == kernel::IRP_MN_REMOVE_DEVICE || minor == kernel::IRP_MN_SURPRISE_REMOVAL);
}

// Sends one IRP to the top of a stack and waits for its completion. A removal (surprise or
// not) goes whatever the pool says: when the pool refuses its IRP, the manager makes it in
// memory of its own, outside the pool and its fault injection. The platform never drops a
// removal, and a driver never told of one goes on sending requests to the device below
// after that device has gone.
NTSTATUS SendAndWait(kernel::DeviceObject* top, uint8_t major, uint8_t minor, void* argument,
                     uint32_t powerState = 0) {
  // The IRP needs a stack location for each device below, so its size comes from the top device.
  kernel::Irp* irp = kernel::AllocateIrp(top->StackSize);
  std::unique_ptr<std::byte[]> ownMemory;
  if (irp == nullptr) {
    if (!IsRemoval(major, minor)) return STATUS_INSUFFICIENT_RESOURCES;
    ownMemory = std::make_unique<std::byte[]>(kernel::SizeOfIrp(top->StackSize));
    irp = kernel::InitializeIrp(ownMemory.get(), top->StackSize);
  }
  // A status no driver touches comes back as this value, which lets PlugDevice tell an unhandled
  // query from a failed one.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;  // the platform's initial PnP status
  kernel::IoStackLocation* next = kernel::GetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->MinorFunction = minor;
  if (major == kernel::IRP_MJ_POWER) {
    next->Parameters.Power.Type = 1;  // a device power state
    next->Parameters.Power.State = powerState;
  } else {
    next->Parameters.Others.Argument1 = argument;
  }
  kernel::Event done(kernel::NotificationEvent, false);
  kernel::SetCompletionRoutine(irp, &detail::SignalOnCompletion, &done, true, true, true);
  // When the result is not pending, the stack has finished with the IRP and there is nothing to
  // wait for. Otherwise done and the IRP must stay alive until the completion routine signals.
  if (kernel::CallDriver(top, irp) == STATUS_PENDING) (void)done.Wait();
  const NTSTATUS status = irp->IoStatus.Status;
  // An IRP in the manager's own memory did not come from AllocateIrp; ownMemory releases it on
  // return.
  if (ownMemory == nullptr) kernel::FreeIrp(irp);
  return status;
}

}  // namespace

PnpManager::PnpManager() { g_current = this; }

PnpManager::~PnpManager() {
  for (;;) {
    DeviceNode* node = nullptr;
    {
      // Held only to read the head of the list: FinishRemoval takes this lock itself, and before
      // that a mutex and a wait, neither of which is possible under a spin lock.
      kernel::SpinLockGuard guard(m_lock);
      if (!kernel::IsListEmpty(&m_nodes)) {
        node = KERNEL_CONTAINING_RECORD(m_nodes.Flink, DeviceNode, link);
      }
    }
    if (node == nullptr) break;
    kernel::DbgPrint("ks: device %p still plugged when its Plug and Play manager ended\n",
                     static_cast<void*>(node->pdo));
    // Whatever state the node was in, FinishRemoval now goes through and unlinks it, so the loop
    // moves on to the next.
    node->state = DeviceNodeState::SurpriseRemoved;
    FinishRemoval(node);
  }
  g_current = nullptr;
}

PnpManager* PnpManager::Current() { return g_current; }

NTSTATUS PnpManager::LoadDriver(DriverEntryRoutine entry, std::u16string_view serviceName,
                                kernel::DriverObject** driver) {
  kernel::AssertIrqlPassive("driver load");
  *driver = nullptr;
  detail::Text<256> path;
  path.Append(kServicesKey);
  path.Push(u'\\');
  path.Append(serviceName);
  // Tested before the path is used, so a service name too long for the buffer is refused rather
  // than cut short.
  if (path.overflow || serviceName.empty()) return STATUS_INVALID_PARAMETER;
  (void)detail::CreateKeyPath(path.View());  // a driver that needs the key fails on its own
  auto* created = kernel::PoolNew<kernel::DriverObject>(kDriverObjectTag);
  if (created == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  const NTSTATUS status = entry(created, path.View());
  // Only the driver object is freed here. DriverUnload is not called, so a failing entry routine
  // must undo its own work.
  if (!NT_SUCCESS(status)) {
    kernel::PoolDelete(created, kDriverObjectTag);
    return status;
  }
  *driver = created;
  return STATUS_SUCCESS;
}

void PnpManager::UnloadDriver(kernel::DriverObject* driver) {
  kernel::AssertIrqlPassive("driver unload");
  {
    kernel::SpinLockGuard guard(m_lock);
    for (kernel::ListEntry* e = m_nodes.Flink; e != &m_nodes; e = e->Flink) {
      if (KERNEL_CONTAINING_RECORD(e, DeviceNode, link)->driver == driver) {
        // The unload is reported and dropped: the driver object stays valid, because the node
        // still points at it.
        kernel::ReportViolation(kernel::Violation::ObjectInUse,
                                "driver %p unloaded while one of its devices is present",
                                static_cast<void*>(driver));
        return;
      }
    }
  }
  if (driver->DriverUnload != nullptr) driver->DriverUnload(driver);
  kernel::PoolDelete(driver, kDriverObjectTag);
}

NTSTATUS PnpManager::PlugDevice(kernel::DriverObject* driver, kernel::DeviceObject* pdo,
                                const HardwareIdentity& identity, DeviceNode** nodeOut) {
  kernel::AssertIrqlPassive("PlugDevice");
  if (nodeOut != nullptr) *nodeOut = nullptr;
  // A physical device can have one node at most; plugging it again while it is present is refused.
  if (driver->AddDevice == nullptr || FindNode(pdo) != nullptr) return STATUS_INVALID_PARAMETER;
  auto* node = kernel::PoolNew<DeviceNode>(kNodeTag);
  if (node == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  node->driver = driver;
  node->pdo = pdo;
  node->top = pdo;
  node->identity = identity;
  node->state = DeviceNodeState::Added;
  detail::Text<64> id;
  id.AppendAscii("usb#vid_");
  id.AppendHex(identity.vendorId, 4, false);
  id.AppendAscii("&pid_");
  id.AppendHex(identity.productId, 4, false);
  id.AppendAscii("#6&");
  // Vendor and product together form the eight hex digits: vendor 0x1234, product 0x5678 and
  // instance 1 give usb#vid_1234&pid_5678#6&12345678&0&1.
  id.AppendHex((uint32_t(identity.vendorId) << 16) | identity.productId, 8, false);
  id.AppendAscii("&0&");
  id.AppendDecimal(identity.instance);
  // Runs to id.length inclusive, so the terminator is copied too.
  for (size_t i = 0; i <= id.length; ++i) node->instanceId[i] = id.data[i];
  {
    kernel::SpinLockGuard guard(m_lock);
    // Listed before AddDevice runs, so that FindNode already finds the device while the driver is
    // adding and starting it.
    kernel::InsertTailList(&m_nodes, &node->link);
  }
  NTSTATUS status;
  {
    kernel::KMutexGuard serialise(node->mutex);
    // A start writes dozens of registry values (interfaces, names): one write of the file.
    kernel::RegistryWriteBatch registryBatch;
    status = driver->AddDevice(driver, pdo);
    if (NT_SUCCESS(status)) {
      kernel::DeviceObject* top = pdo;
      while (top->AttachedDevice != nullptr) top = top->AttachedDevice;
      node->top = top;
      node->capabilities = DeviceCapabilities{};
      node->capabilities.Size = sizeof(DeviceCapabilities);
      node->capabilities.Version = 1;
      status = SendPnp(node, kernel::IRP_MN_QUERY_CAPABILITIES, &node->capabilities);
      // Answering the capabilities query is optional, and a stack that ignores it may still start.
      if (status == STATUS_NOT_SUPPORTED) status = STATUS_SUCCESS;
    }
    if (NT_SUCCESS(status)) status = SendPnp(node, kernel::IRP_MN_START_DEVICE);
    // Started under the node's mutex: its interfaces are enabled by now, so a handle opened
    // on them may already be closing, and the close reads the state under this mutex.
    if (NT_SUCCESS(status)) node->state = DeviceNodeState::Started;
    // Only a stack with something attached is told to remove. When AddDevice failed, top is still
    // the physical device and no request goes out.
    if (!NT_SUCCESS(status) && node->top != pdo) (void)SendPnp(node, kernel::IRP_MN_REMOVE_DEVICE);
  }
  // Outside the block above, so the node's mutex has been released before the node that contains
  // it is deleted.
  if (!NT_SUCCESS(status)) {
    RemoveDeviceInterfaces(pdo);
    {
      kernel::SpinLockGuard guard(m_lock);
      kernel::RemoveEntryList(&node->link);
    }
    kernel::PoolDelete(node, kNodeTag);
    return status;
  }
  if (nodeOut != nullptr) *nodeOut = node;
  return STATUS_SUCCESS;
}

NTSTATUS PnpManager::StopDevice(DeviceNode* node) {
  kernel::KMutexGuard serialise(node->mutex);
  if (node->state != DeviceNodeState::Started) return STATUS_INVALID_DEVICE_STATE;
  NTSTATUS status = SendPnp(node, kernel::IRP_MN_QUERY_STOP_DEVICE);
  // A refused query is followed by a cancel, so that drivers which had already prepared to stop
  // resume; the state stays Started.
  if (!NT_SUCCESS(status)) {
    (void)SendPnp(node, kernel::IRP_MN_CANCEL_STOP_DEVICE);
    return status;
  }
  status = SendPnp(node, kernel::IRP_MN_STOP_DEVICE);
  // Set even when the stop request returns a failure, so StartDevice is the way back in either
  // case.
  node->state = DeviceNodeState::Stopped;
  return status;
}

NTSTATUS PnpManager::StartDevice(DeviceNode* node) {
  kernel::KMutexGuard serialise(node->mutex);
  if (node->state != DeviceNodeState::Stopped) return STATUS_INVALID_DEVICE_STATE;
  kernel::RegistryWriteBatch registryBatch;
  const NTSTATUS status = SendPnp(node, kernel::IRP_MN_START_DEVICE);
  if (NT_SUCCESS(status)) node->state = DeviceNodeState::Started;
  return status;
}

// An orderly removal, which the driver or an open handle can refuse. With a handle open the driver
// is not even asked. The caller gets STATUS_DEVICE_BUSY whatever status the driver gave, and the
// node remains usable.
NTSTATUS PnpManager::RemoveDevice(DeviceNode* node) {
  {
    kernel::KMutexGuard serialise(node->mutex);
    if (node->state == DeviceNodeState::SurpriseRemoved) return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS status = node->openHandles.load() > 0
                          ? STATUS_DEVICE_BUSY
                          : SendPnp(node, kernel::IRP_MN_QUERY_REMOVE_DEVICE);
    if (!NT_SUCCESS(status)) {
      (void)SendPnp(node, kernel::IRP_MN_CANCEL_REMOVE_DEVICE);
      return STATUS_DEVICE_BUSY;
    }
  }
  FinishRemoval(node);
  return STATUS_SUCCESS;
}

void PnpManager::UnplugDevice(DeviceNode* node) {
  kernel::AssertIrqlPassive("UnplugDevice");
  {
    kernel::KMutexGuard serialise(node->mutex);
    if (node->state == DeviceNodeState::SurpriseRemoved) return;
    (void)SendPnp(node, kernel::IRP_MN_SURPRISE_REMOVAL);
    node->state = DeviceNodeState::SurpriseRemoved;
    // The node has to outlive its open handles, whose closes still refer to it. With none open, no
    // later close would finish the job, so it is done below.
    if (node->openHandles.load() > 0) return;  // Remove follows the last close
  }
  FinishRemoval(node);
}

NTSTATUS PnpManager::SetDevicePower(DeviceNode* node, DevicePowerState state) {
  kernel::KMutexGuard serialise(node->mutex);
  // Asks first, and sends the change only if the stack agrees; a refusal leaves the device in its
  // present power state.
  NTSTATUS status = SendAndWait(node->top, kernel::IRP_MJ_POWER, kernel::IRP_MN_QUERY_POWER,
                                nullptr, uint32_t(state));
  if (!NT_SUCCESS(status)) return status;
  return SendAndWait(node->top, kernel::IRP_MJ_POWER, kernel::IRP_MN_SET_POWER, nullptr,
                     uint32_t(state));
}

DeviceNode* PnpManager::FindNode(kernel::DeviceObject* pdo) {
  // The lock covers the search only, so the returned node is valid just as long as nothing removes
  // the device.
  kernel::SpinLockGuard guard(m_lock);
  for (kernel::ListEntry* e = m_nodes.Flink; e != &m_nodes; e = e->Flink) {
    DeviceNode* node = KERNEL_CONTAINING_RECORD(e, DeviceNode, link);
    if (node->pdo == pdo) return node;
  }
  return nullptr;
}

void PnpManager::OnHandleOpened(DeviceNode* node) { node->openHandles.fetch_add(1); }

void PnpManager::OnHandleClosed(DeviceNode* node) {
  // The count drops under the lock an unplug checks it under, so exactly one of the last
  // close and the unplug sees no handle left on a surprise-removed device and removes it.
  bool remove;
  {
    kernel::KMutexGuard serialise(node->mutex);
    // fetch_sub returns the count before the drop: with two handles open the first close gets 2
    // and leaves the node alone, and the second gets 1 and removes it if the device was unplugged.
    remove = node->openHandles.fetch_sub(1) == 1 && node->state == DeviceNodeState::SurpriseRemoved;
  }
  if (remove) FinishRemoval(node);
}

// Sends a bare request and leaves the node's state as it was, even for a minor function that
// starts or stops the device.
NTSTATUS PnpManager::SendRequest(DeviceNode* node, uint8_t minorFunction) {
  kernel::AssertIrqlPassive("PnP request");
  kernel::KMutexGuard serialise(node->mutex);
  return SendPnp(node, minorFunction);
}

NTSTATUS PnpManager::SendPnp(DeviceNode* node, uint8_t minor, void* argument) {
  return SendAndWait(node->top, kernel::IRP_MJ_PNP, minor, argument);
}

// The mutex must not be held by the caller on the way in, and it is released before the node is
// deleted, since it lives inside the node.
void PnpManager::FinishRemoval(DeviceNode* node) {
  {
    kernel::KMutexGuard serialise(node->mutex);
    if (node->state == DeviceNodeState::Removed) return;
    (void)SendPnp(node, kernel::IRP_MN_REMOVE_DEVICE);
    node->state = DeviceNodeState::Removed;
    // The driver's devices above the physical one go with the remove request, so the old top must
    // not be used again.
    node->top = node->pdo;
  }
  // Done while the node still exists and after the driver has handled its removal.
  RemoveDeviceInterfaces(node->pdo);
  kernel::SpinLockGuard guard(m_lock);
  kernel::RemoveEntryList(&node->link);
  // The node goes once nothing refers to it: the caller's pointer is invalid from here on.
  kernel::PoolDelete(node, kNodeTag);
}

}  // namespace ks
