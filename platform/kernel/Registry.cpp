// Registry.cpp: the kernel's registry routines over the machine store; see Registry.h.
// PASSIVE_LEVEL only. A handle is a pool record ('RgKy') holding the key's root, its
// path below the root (the UTF-16 units follow the record) and the granted access.
#include "platform/kernel/Registry.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/registry/MachineState.h"

namespace kernel {

// Opens, creates, reads, writes and closes registry keys by turning kernel paths into a root and a
// subpath of the machine store. A handle keeps no link into the store: it carries only the root,
// path and mapped access, so each query or set looks the key up again and reports
// STATUS_KEY_DELETED when it is gone. CreateKey and OpenKey share OpenOrCreate, which allocates
// the record that CloseKey later frees. WriteRegistryValue builds a full path and goes through
// CreateKey and SetValueKey. RegistryWriteBatch brackets a scope with the store's batch calls.
struct RegistryKeyObject {
  uint32_t signature;
  // Already mapped by MapGenericAccess, so the later checks test specific key rights only.
  ACCESS_MASK access;
  registry::Root root;
  uint32_t pathUnits;

  // The units start right behind the record, so a copied record would lose its path. The view is
  // not terminated and lasts only until CloseKey frees the block.
  std::u16string_view Path() const {
    return {reinterpret_cast<const char16_t*>(this + 1), pathUnits};
  }
};
// Keeps the first path unit, at this + 1, aligned for char16_t.
static_assert(sizeof(RegistryKeyObject) % alignof(char16_t) == 0);

namespace {

// OpenOrCreate allocates with this tag and CloseKey must free with the same one, or the pool
// reports corruption.
constexpr PoolTag kKeyTag = MakePoolTag("RgKy");
constexpr PoolTag kPathTag = MakePoolTag("RgPt");
constexpr uint32_t kSignature = 0x4B796752;  // "RgyK" in memory
constexpr size_t kMaxPathUnits = 32767;      // the longest counted UTF-16 name
// Bytes ahead of the value data in a partial information result; the data is placed from this
// offset on.
constexpr uint32_t kPartialHeaderBytes = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);

// Generic rights as the registry maps them onto key rights.
constexpr ACCESS_MASK kGenericRead = 0x80000000;
constexpr ACCESS_MASK kGenericWrite = 0x40000000;
constexpr ACCESS_MASK kGenericAll = 0x10000000;
constexpr ACCESS_MASK kMaximumAllowed = 0x02000000;

// Strips the generic bits and adds the key rights they stand for, leaving specific bits alone:
// kGenericRead | KEY_SET_VALUE becomes KEY_READ | KEY_SET_VALUE. A request for the maximum allowed
// gets KEY_ALL_ACCESS, since no per-key security is consulted here.
ACCESS_MASK MapGenericAccess(ACCESS_MASK access) {
  ACCESS_MASK mapped = access & ~(kGenericRead | kGenericWrite | kGenericAll | kMaximumAllowed);
  if (access & kGenericRead) mapped |= KEY_READ;
  if (access & kGenericWrite) mapped |= KEY_WRITE;
  if (access & (kGenericAll | kMaximumAllowed)) mapped |= KEY_ALL_ACCESS;
  return mapped;
}

// Reports a call above PASSIVE_LEVEL; false when the call must not go on.
bool AtPassive(const char* what) {
  if (CurrentIrql() == PASSIVE_LEVEL) return true;
  AssertIrqlPassive(what);
  return false;
}

bool IsValid(KeyHandle key) {
  return key != nullptr && key->signature == kSignature;
}

// The caller chooses what a missing key means: opening by path passes
// STATUS_OBJECT_NAME_NOT_FOUND, while calls on an open handle pass STATUS_KEY_DELETED.
NTSTATUS ToNtStatus(registry::Status status, NTSTATUS keyNotFound) {
  switch (status) {
    case registry::Status::Ok:
      return STATUS_SUCCESS;
    case registry::Status::KeyNotFound:
      return keyNotFound;
    case registry::Status::ParentNotFound:
      return STATUS_OBJECT_NAME_NOT_FOUND;
    case registry::Status::ValueNotFound:
      return STATUS_OBJECT_NAME_NOT_FOUND;
    case registry::Status::InvalidName:
      return STATUS_OBJECT_NAME_INVALID;
    case registry::Status::HasSubKeys:
      return STATUS_ACCESS_DENIED;
    case registry::Status::BufferTooSmall:
      return STATUS_BUFFER_OVERFLOW;
    case registry::Status::IoError:
      return STATUS_REGISTRY_IO_FAILED;
    case registry::Status::FileNotRewritable:
      return STATUS_REGISTRY_CORRUPT;
    case registry::Status::NoMemory:
      return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_UNSUCCESSFUL;
}

// "\Registry\Machine\A\B" gives HKEY_LOCAL_MACHINE and "A\B".
NTSTATUS SplitKernelPath(std::u16string_view path, registry::Root* root,
                         std::u16string_view* below) {
  constexpr std::u16string_view kRegistry = u"\\Registry\\";
  if (path.empty() || path.front() != u'\\' || path.size() > kMaxPathUnits) {
    return STATUS_OBJECT_NAME_INVALID;  // relative names would need a root handle
  }
  // substr clamps to a shorter path, so "\Registry" without its trailing separator fails the
  // comparison instead of reading past the end.
  if (!registry::NamesEqual(path.substr(0, kRegistry.size()), kRegistry)) {
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  std::u16string_view rest = path.substr(kRegistry.size());
  size_t separator = rest.find(u'\\');
  // Without a separator the count is npos and the hive is all of rest. For
  // "\Registry\Machine\A\B", rest is "Machine\A\B", the separator is at 7 and below becomes "A\B".
  std::u16string_view hive = rest.substr(0, separator);
  if (registry::NamesEqual(hive, u"Machine")) {
    *root = registry::Root::LocalMachine;
  } else if (registry::NamesEqual(hive, u"User")) {
    *root = registry::Root::Users;
  } else {
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  // The hive's own root is a valid target, with an empty path below it.
  if (separator == std::u16string_view::npos) {
    *below = {};
    return STATUS_SUCCESS;
  }
  *below = rest.substr(separator + 1);
  // A separator with nothing after it, as in "\Registry\Machine\", is refused.
  return below->empty() ? STATUS_OBJECT_NAME_INVALID : STATUS_SUCCESS;
}

// Clears *key first, so a failure from there on leaves the caller a null handle. The disposition
// is written only on success.
NTSTATUS OpenOrCreate(KeyHandle* key, ACCESS_MASK desiredAccess, std::u16string_view path,
                      bool create, uint32_t* disposition) {
  if (key == nullptr) return STATUS_INVALID_PARAMETER;
  *key = nullptr;
  registry::Root root = registry::Root::LocalMachine;
  std::u16string_view below;
  NTSTATUS status = SplitKernelPath(path, &root, &below);
  if (!NT_SUCCESS(status)) return status;

  // The handle is allocated first, so that running out of pool never leaves a new key
  // behind without telling the caller.
  void* memory = AllocatePool(PoolType::NonPaged,
                              sizeof(RegistryKeyObject) + below.size() * sizeof(char16_t), kKeyTag);
  if (memory == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // From here the record owns the block: an early return frees it, and only Release at the end
  // passes it to the caller. SplitKernelPath's length limit makes the narrowing to uint32_t
  // lossless.
  PoolPtr<RegistryKeyObject> record(
      new (memory) RegistryKeyObject{kSignature, MapGenericAccess(desiredAccess), root,
                                     uint32_t(below.size())},
      kKeyTag);
  // A hive root's view has a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!below.empty()) {
    memcpy(static_cast<void*>(record.Get() + 1), below.data(), below.size() * sizeof(char16_t));
  }

  registry::Store& store = registry::MachineStore();
  bool created = false;
  registry::Status result = create ? store.CreateKey(root, below, registry::View::Bits64,
                                                     registry::CreateMode::LastComponent, &created)
                                   : store.OpenKey(root, below, registry::View::Bits64);
  if (result != registry::Status::Ok) return ToNtStatus(result, STATUS_OBJECT_NAME_NOT_FOUND);
  if (disposition != nullptr)
    *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *key = record.Release();
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS CreateKey(KeyHandle* key, ACCESS_MASK desiredAccess, std::u16string_view path,
                   uint32_t createOptions, uint32_t* disposition) {
  if (!AtPassive("CreateKey")) return STATUS_UNSUCCESSFUL;
  // Only non-volatile keys are supported; other options are refused before *key is touched.
  if (createOptions != REG_OPTION_NON_VOLATILE) return STATUS_INVALID_PARAMETER;
  return OpenOrCreate(key, desiredAccess, path, true, disposition);
}

NTSTATUS OpenKey(KeyHandle* key, ACCESS_MASK desiredAccess, std::u16string_view path) {
  if (!AtPassive("OpenKey")) return STATUS_UNSUCCESSFUL;
  return OpenOrCreate(key, desiredAccess, path, false, nullptr);
}

NTSTATUS QueryValueKey(KeyHandle key, std::u16string_view valueName,
                       KEY_VALUE_INFORMATION_CLASS informationClass, void* information,
                       uint32_t length, uint32_t* resultLength) {
  if (!AtPassive("QueryValueKey")) return STATUS_UNSUCCESSFUL;
  if (!IsValid(key)) return STATUS_INVALID_HANDLE;
  if ((key->access & KEY_QUERY_VALUE) == 0) return STATUS_ACCESS_DENIED;
  if (informationClass != KeyValuePartialInformation) return STATUS_INVALID_PARAMETER;
  // A null buffer with zero length is a valid size query: it sets *resultLength and returns
  // STATUS_BUFFER_TOO_SMALL.
  if (resultLength == nullptr || (information == nullptr && length != 0)) {
    return STATUS_INVALID_PARAMETER;
  }

  auto* bytes = static_cast<uint8_t*>(information);
  std::span<uint8_t> dataBuffer;
  // The strict comparison keeps the subtraction from wrapping; a buffer with no room for data
  // gives the store an empty span.
  if (length > kPartialHeaderBytes) {
    dataBuffer = {bytes + kPartialHeaderBytes, length - kPartialHeaderBytes};
  }
  uint32_t type = REG_NONE;
  size_t size = 0;
  registry::Status result = registry::MachineStore().QueryValue(
      key->root, key->Path(), registry::View::Bits64, valueName, &type, dataBuffer, &size);
  // BufferTooSmall goes on, because the caller still gets the header and the needed length. With a
  // 12-byte header, a 20-byte value and length 16 give a 4-byte span, *resultLength 32 and
  // STATUS_BUFFER_OVERFLOW.
  if (result != registry::Status::Ok && result != registry::Status::BufferTooSmall) {
    return ToNtStatus(result, STATUS_KEY_DELETED);
  }
  // Checked before the sum below, which would otherwise wrap in 32 bits.
  if (size > UINT32_MAX - kPartialHeaderBytes) return STATUS_INSUFFICIENT_RESOURCES;

  *resultLength = kPartialHeaderBytes + uint32_t(size);
  if (length < kPartialHeaderBytes) return STATUS_BUFFER_TOO_SMALL;
  // The caller's buffer need not be aligned: the fixed part is copied field by field.
  const uint32_t header[3] = {0, type, uint32_t(size)};
  memcpy(bytes, header, sizeof header);
  return result == registry::Status::Ok ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

NTSTATUS SetValueKey(KeyHandle key, std::u16string_view valueName, uint32_t type, const void* data,
                     uint32_t dataSize) {
  if (!AtPassive("SetValueKey")) return STATUS_UNSUCCESSFUL;
  if (!IsValid(key)) return STATUS_INVALID_HANDLE;
  if ((key->access & KEY_SET_VALUE) == 0) return STATUS_ACCESS_DENIED;
  if (data == nullptr && dataSize != 0) return STATUS_INVALID_PARAMETER;
  registry::Status result =
      registry::MachineStore().SetValue(key->root, key->Path(), registry::View::Bits64, valueName,
                                        type, {static_cast<const uint8_t*>(data), dataSize});
  // Here the name at fault is reported as a bad parameter, not as the STATUS_OBJECT_NAME_INVALID
  // that ToNtStatus would give.
  if (result == registry::Status::InvalidName) return STATUS_INVALID_PARAMETER;
  return ToNtStatus(result, STATUS_KEY_DELETED);
}

NTSTATUS CloseKey(KeyHandle key) {
  // A close above PASSIVE_LEVEL is reported but still closes, so nothing leaks after it.
  AssertIrqlPassive("CloseKey");
  if (!IsValid(key)) return STATUS_INVALID_HANDLE;
  key->signature = 0;
  // The path units share the record's block, so this one free releases both.
  PoolDelete(key, kKeyTag);
  return STATUS_SUCCESS;
}

// Joins the base that relativeTo selects with path, then creates or opens that key and sets the
// value. An empty path with a base writes to the base key itself.
NTSTATUS WriteRegistryValue(uint32_t relativeTo, std::u16string_view path,
                            std::u16string_view valueName, uint32_t type, const void* data,
                            uint32_t dataSize) {
  if (!AtPassive("WriteRegistryValue")) return STATUS_UNSUCCESSFUL;
  std::u16string_view base;
  switch (relativeTo) {
    case RTL_REGISTRY_ABSOLUTE:
      break;
    case RTL_REGISTRY_SERVICES:
      base = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services";
      break;
    case RTL_REGISTRY_CONTROL:
      base = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control";
      break;
    case RTL_REGISTRY_WINDOWS_NT:
      base = u"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion";
      break;
    case RTL_REGISTRY_DEVICEMAP:
      base = u"\\Registry\\Machine\\Hardware\\DeviceMap";
      break;
    default:
      return STATUS_INVALID_PARAMETER;
  }
  // Adds a separator only where the join lacks one: "Audio" under a base gets it, "\Audio" does
  // not, and an absolute path has no base to join.
  size_t separator = (!base.empty() && !path.empty() && path.front() != u'\\') ? 1 : 0;
  size_t units = base.size() + separator + path.size();
  if (units > kMaxPathUnits) return STATUS_OBJECT_NAME_INVALID;
  // Paged pool is allowed because the level was checked above. The buffer is only needed until
  // CreateKey returns, as the handle keeps its own copy of the path.
  PoolPtr<char16_t> full(
      static_cast<char16_t*>(AllocatePool(PoolType::Paged, units * sizeof(char16_t), kPathTag)),
      kPathTag);
  if (!full) return STATUS_INSUFFICIENT_RESOURCES;
  char16_t* cursor = full.Get();
  cursor = std::copy(base.begin(), base.end(), cursor);
  if (separator != 0) *cursor++ = u'\\';
  std::copy(path.begin(), path.end(), cursor);

  ScopedKey key;
  // Asks for just the right that SetValueKey checks. The length is passed explicitly because the
  // joined path has no terminator.
  NTSTATUS status = CreateKey(key.Receive(), KEY_SET_VALUE, {full.Get(), units});
  if (!NT_SUCCESS(status)) return status;
  return SetValueKey(key.Get(), valueName, type, data, dataSize);
}

// Begins a batch on the machine store that the destructor ends, so the object's scope is the
// batch's extent.
RegistryWriteBatch::RegistryWriteBatch() {
  AssertIrqlPassive("RegistryWriteBatch");
  registry::MachineStore().BeginBatch();
}

// A destructor cannot return a status, so the result of ending the batch does not reach the
// caller.
RegistryWriteBatch::~RegistryWriteBatch() { (void)registry::MachineStore().EndBatch(); }

}  // namespace kernel
