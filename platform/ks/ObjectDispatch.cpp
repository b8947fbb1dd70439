// ObjectDispatch.cpp: create, close, cleanup and I/O control requests of a Kernel
// Streaming device, routed to the factory, filter or pin they address.
#include "platform/kernel/Event.h"
#include "platform/kernel/Registry.h"
#include "platform/ks/Device.h"
#include "platform/ks/Guids.h"
#include "platform/ks/EventEntry.h"
#include "platform/ks/Filter.h"
#include "platform/ks/FilterFactory.h"
#include "platform/ks/IoManager.h"
#include "platform/ks/LayerInternal.h"
#include "platform/ks/Pin.h"
#include "platform/ks/PropertyDispatch.h"

namespace ks::detail {

namespace {

// Routes a device's requests by the header that the file object's FsContext points at: its kind
// says whether the request is for a filter or a pin. A create has no header yet, so it goes by the
// related file object instead: with one, a pin is made on that filter; without one, the name picks
// a factory. Control codes then go to the property, event, stream or reset code, and a close tears
// the object down before its IRP completes. The matching, completion and registry helpers serve
// the rest of the layer too.
ObjectHeader* HeaderOf(kernel::Irp* irp) {
  kernel::FileObject* file = kernel::GetCurrentIrpStackLocation(irp)->FileObject;
  return file != nullptr ? static_cast<ObjectHeader*>(file->FsContext) : nullptr;
}

}  // namespace

// Folds only A to Z, so accented letters that differ in case compare unequal.
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = char16_t(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = char16_t(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

bool GuidMatches(const kernel::Guid& a, const kernel::Guid& b) {
  return a == b || a == KSDATAFORMAT_WILDCARD || b == KSDATAFORMAT_WILDCARD;
}

// Returns the first match, so the order of the ranges in the descriptor decides when several fit.
// Only the three GUIDs are compared; sizes are for the caller to check. The result points into the
// descriptor and is not the caller's to free.
const KsDataRange* FindMatchingRange(const PinDescriptorEx* pin, const KsDataFormat& format) {
  for (uint32_t i = 0; i < pin->PinDescriptor.DataRangesCount; ++i) {
    const KsDataRange* candidate = pin->PinDescriptor.DataRanges[i];
    if (GuidMatches(candidate->MajorFormat, format.MajorFormat) &&
        GuidMatches(candidate->SubFormat, format.SubFormat) &&
        GuidMatches(candidate->Specifier, format.Specifier)) {
      return candidate;
    }
  }
  return nullptr;
}

NTSTATUS SignalOnCompletion(kernel::DeviceObject*, kernel::Irp*, void* context) {
  static_cast<kernel::Event*>(context)->Set();
  // Stops the completion here, so the IRP stays with the waiter, which still has to read its
  // status and free it.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS CreateKeyPath(std::u16string_view path) {
  constexpr std::u16string_view kRoot = u"\\Registry\\Machine";
  size_t position = kRoot.size();
  for (;;) {
    // Searching from position + 1 skips the separator found last. For
    // \Registry\Machine\System\Setup the search starts at 18, finds the separator at 24 and
    // creates \Registry\Machine\System, then finds no more and creates the whole path. The path
    // must begin with kRoot, which is not checked.
    const size_t next = path.find(u'\\', position + 1);
    kernel::ScopedKey key;
    const NTSTATUS status = kernel::CreateKey(key.Receive(), KEY_WRITE, path.substr(0, next));
    if (!NT_SUCCESS(status) || next == std::u16string_view::npos) return status;
    position = next;
  }
}

NTSTATUS DispatchCreate(kernel::DeviceObject* deviceObject, kernel::Irp* irp) {
  kernel::AssertIrqlPassive("create dispatch");
  Device* device = DeviceFromDeviceObject(deviceObject);
  kernel::IoStackLocation* location = kernel::GetCurrentIrpStackLocation(irp);
  const auto* parameters = static_cast<const CreateParameters*>(location->Parameters.Others.Argument1);
  kernel::FileObject* file = location->FileObject;
  if (parameters == nullptr || file == nullptr) return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  if (file->RelatedFileObject != nullptr) {
    // Only a filter can be the parent of a pin, and the cast to Filter below relies on this check
    // of the kind.
    auto* parent = static_cast<ObjectHeader*>(file->RelatedFileObject->FsContext);
    if (parent == nullptr || parent->kind != ObjectKind::Filter ||
        !EqualsIgnoreCase(parameters->fileName, kPinCreateName)) {
      return CompleteIrp(irp, STATUS_OBJECT_NAME_NOT_FOUND);
    }
    return CreatePin(reinterpret_cast<Filter*>(parent), irp);
  }
  AcquireDevice(device);
  FilterFactory* factory = device->Started && !device->removed
                               ? FilterFactoryFromReferenceString(device, parameters->fileName)
                               : nullptr;
  if (factory == nullptr || factory->freePending) {
    ReleaseDevice(device);
    return CompleteIrp(irp, device->Started ? STATUS_OBJECT_NAME_NOT_FOUND
                                            : STATUS_DEVICE_NOT_READY);
  }
  // Counted before the device is released, so that whoever takes the device next already sees this
  // filter on the factory.
  ++factory->openFilters;  // the filter's count, taken back if its creation fails
  ReleaseDevice(device);
  return CreateFilter(factory, irp);
}

NTSTATUS DispatchClose(kernel::DeviceObject*, kernel::Irp* irp) {
  kernel::AssertIrqlPassive("close dispatch");
  ObjectHeader* header = HeaderOf(irp);
  if (header != nullptr && header->kind == ObjectKind::Filter) {
    CloseFilter(reinterpret_cast<Filter*>(header), irp);
  } else if (header != nullptr) {
    ClosePin(reinterpret_cast<Pin*>(header), irp);
  }
  // ClosePin only lends the IRP to the driver's Close, so it is completed here, once the pin is
  // gone. A file object without a header closes with success as well.
  return CompleteIrp(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchCleanup(kernel::DeviceObject*, kernel::Irp* irp) {
  return CompleteIrp(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchDeviceControl(kernel::DeviceObject*, kernel::Irp* irp) {
  ObjectHeader* header = HeaderOf(irp);
  if (header == nullptr) return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
  const uint32_t code = kernel::GetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
  // Just one of pin and filter is set from here on, so a null pin means the request addresses a
  // filter.
  Pin* pin = header->kind == ObjectKind::Pin ? reinterpret_cast<Pin*>(header) : nullptr;
  Filter* filter = pin == nullptr ? reinterpret_cast<Filter*>(header) : nullptr;
  switch (code) {
    case IOCTL_KS_PROPERTY:
      return DispatchProperty(irp, header);
    case IOCTL_KS_ENABLE_EVENT: {
      const AutomationTable* table = pin != nullptr ? pin->Descriptor->AutomationTable
                                                    : filter->Descriptor->AutomationTable;
      // EnableEvent only returns a status and leaves the IRP to be completed here, unlike
      // ResetPin, which completes it itself.
      const NTSTATUS status = EnableEvent(irp, header, table);
      return CompleteIrp(irp, status);
    }
    case IOCTL_KS_DISABLE_EVENT:
      return CompleteIrp(irp, DisableEvent(irp, header));
    case IOCTL_KS_WRITE_STREAM:
    case IOCTL_KS_READ_STREAM:
      if (pin == nullptr) return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
      return QueueStreamRequest(pin, irp, code == IOCTL_KS_WRITE_STREAM);
    case IOCTL_KS_RESET_STATE:
      if (pin == nullptr) return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
      return ResetPin(pin, irp);
    default:
      return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

}  // namespace ks::detail
