// Exports.cpp: the library's exported functions: the seventeen QORI_ functions, the module
// entry point and the test-control functions. Each checks and reads its arguments, passes
// the work to the process's Library, and turns anything thrown into a failure result, so
// that no exception crosses the C boundary.
//
// The Library is created when the module is attached (with the program's services) and
// destroyed when it is detached; a library loaded without the entry point being called gets
// one without services at its first call. Every module here links its own copy of the
// module loader, so one process may attach the library more than once (the control panel
// loads it, and so does an ASIO driver the panel's process loads): it is detached for good
// only by the last of those detaches, as the process-wide loader of the platform would.
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "platform/win32/Module.h"
#include "trellink/BoundaryValue.h"
#include "trellink/Library.h"
#include "trellink/TrellinkBoundary.h"
#include "trellink/TrellinkTestControl.h"

namespace trellink {
namespace {

// Ranges asked for at once cover at most this many ids: a range is outside input.
constexpr int64_t kMaxRequestedIds = 4096;

// Guards the three variables below. It is held only while they are read or changed, not while a
// call works in the Library.
std::mutex g_instanceLock;
Library* g_library = nullptr;
// Null until an attach supplies it and again after DestroyInstance; Instance hands whatever it
// holds to the Library it creates.
const win32::IProcessServices* g_services = nullptr;
uint32_t g_attaches = 0;  // attaches not yet detached, by any of the process's loaders

// Creates the Library at first use, under the lock, so that two first calls at once share one. The
// reference outlives the lock, so the final detach must not overlap a call that is still running.
Library& Instance() {
  std::lock_guard<std::mutex> guard(g_instanceLock);
  if (g_library == nullptr) g_library = new Library(g_services);
  return *g_library;
}

// Takes the pointer out under the lock and deletes after releasing it, so the Library's destructor
// does not run with the lock held. A second call finds null and deletes nothing, which lets a
// detach be followed by the unload guard.
void DestroyInstance() {
  Library* library;
  {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    library = g_library;
    g_library = nullptr;
    g_services = nullptr;
  }
  delete library;
}

// Unloaded without a detach (a plain dlclose): the library still ends its thread.
struct UnloadGuard {
  // After an ordinary final detach there is nothing left to destroy here. The guard is declared
  // after the lock it uses, so it is destroyed before it.
  ~UnloadGuard() { DestroyInstance(); }
} g_unloadGuard;

// The common path of the QORI_ functions: get the Library, let the test control see the call by
// its exported name, run the work, and translate exceptions. Instance() is inside the try block,
// so a failure to create the Library also becomes a result.
template <class Work>
int32_t Call(const char* function, Work&& work) {
  try {
    Library& library = Instance();
    const std::optional<int32_t> forced = library.Test().Enter(function);
    // A forced failure returns before the work runs, so the call has no effect on the Library's
    // devices. A forced success only replaces the result at the end: the work still runs, and if
    // it fails its own negative code is returned.
    if (forced && *forced < 0) return *forced;
    const int32_t result = work(library);
    return forced && result >= 0 ? *forced : result;
  } catch (const std::bad_alloc&) {
    return static_cast<int32_t>(0x8007000Eu);  // E_OUTOFMEMORY
  } catch (...) {
    return kQoriFailed;
  }
}

// Elements of an Array value read as [Int32 first, Int32 second] pairs of requests.
bool ReadElements(const ZQ::VariantBase& list, std::vector<ZQ::VariantBase>& elements) {
  // Anything but an array is refused, and so is an array with one unreadable item. An empty array
  // is accepted and gives no elements.
  if (list.GetType() != ZQ::VariantType::Array) return false;
  const uint32_t count = list.GetArrayCount();
  elements.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (list.GetArrayItem(i, elements[i]) < 0) return false;
  }
  return true;
}

// Lets short tuples through: a descriptor given as [id] alone gets an empty second item instead of
// an error.
ZQ::VariantBase Item(const ZQ::VariantBase& element, uint32_t index) {
  ZQ::VariantBase item;
  static_cast<void>(element.GetArrayItem(index, item));  // a missing item reads as empty
  return item;
}

// Expands [first, count] pairs into one request per id, in order: [[0, 3], [-10, 1]] becomes 0, 1,
// 2, -10. Requests already added stay in the vector when a later range is refused, so callers use
// it only after a result that is not negative.
int32_t ReadRanges(const ZQ::IVariant* ranges, std::vector<ParamRequest>& requests) {
  std::vector<ZQ::VariantBase> elements;
  if (ranges == nullptr || !ReadElements(ReadValue(*ranges), elements)) return kQoriInvalidArgument;
  int64_t total = 0;
  for (const ZQ::VariantBase& range : elements) {
    // Held in 64 bits so that neither first + count nor the running total can overflow on extreme
    // 32-bit input.
    const int64_t first = Item(range, 0).GetInt32();
    const int64_t count = Item(range, 1).GetInt32();
    // The total runs over all ranges and is checked before this range is expanded, so an oversized
    // count costs no memory. Exactly kMaxRequestedIds ids still pass.
    if (count < 0 || (total += count) > kMaxRequestedIds) return kQoriInvalidArgument;
    for (int64_t id = first; id < first + count; ++id) requests.push_back({int32_t(id), {}});
  }
  return kQoriOk;
}

// Here each element is one request, [id, descriptor], so the limit applies to the number of
// elements.
int32_t ReadDescriptors(const ZQ::IVariant* descriptors, std::vector<ParamRequest>& requests) {
  std::vector<ZQ::VariantBase> elements;
  if (descriptors == nullptr || !ReadElements(ReadValue(*descriptors), elements)) {
    return kQoriInvalidArgument;
  }
  if (int64_t(elements.size()) > kMaxRequestedIds) return kQoriInvalidArgument;
  for (const ZQ::VariantBase& element : elements) {
    requests.push_back({Item(element, 0).GetInt32(), Item(element, 1)});
  }
  return kQoriOk;
}

// A null descriptor pointer is allowed and leaves the request's descriptor empty.
ParamRequest ReadParameter(const QoriParamRecord& parameter) {
  ParamRequest request{parameter.id, {}};
  if (parameter.descriptor != nullptr) request.descriptor = ReadValue(*parameter.descriptor);
  return request;
}

}  // namespace
}  // namespace trellink

using trellink::Call;
using trellink::DeviceKey;
using trellink::Library;
using trellink::ParamRequest;

extern "C" {

// Counts attaches and detaches, and destroys the Library only when the count returns to zero. A
// detach without any counted attach also goes on to DestroyInstance, which does nothing if no
// Library exists.
int32_t DllMain(win32::ModuleHandle, uint32_t reason, win32::IProcessServices* services) {
  if (reason == win32::DLL_PROCESS_ATTACH) {
    std::lock_guard<std::mutex> guard(trellink::g_instanceLock);
    // The first attach's services stay: a Library made with them may be serving already.
    if (trellink::g_attaches++ == 0 || trellink::g_services == nullptr) trellink::g_services = services;
    return 1;
  }
  if (reason == win32::DLL_PROCESS_DETACH) {
    {
      std::lock_guard<std::mutex> guard(trellink::g_instanceLock);
      // With two attaches, the first detach lowers the count to 1 and returns here. The block must
      // end before DestroyInstance is called, because that function takes the same lock and
      // std::mutex cannot be locked twice by one thread.
      if (trellink::g_attaches > 0 && --trellink::g_attaches > 0) return 1;
    }
    trellink::DestroyInstance();
  }
  return 1;
}

// The unnamed filter arguments are ignored: the caller gets whatever the Library finds.
int32_t QORI_FindDevices(const kernel::Guid*, uint32_t, ZQ::IVariant* result) {
  return Call("QORI_FindDevices", [&](Library& library) {
    return result == nullptr ? kQoriInvalidArgument : library.FindDevices(*result);
  });
}

// Gives the same answer as QORI_FindDevices; none of the remote-search arguments has an effect.
int32_t QORI_FindRemoteDevices(const kernel::Guid*, uint32_t, ZQ::IVariant* result, int32_t,
                               int32_t, int32_t, int32_t, int32_t, int32_t) {
  return Call("QORI_FindRemoteDevices", [&](Library& library) {
    return result == nullptr ? kQoriInvalidArgument : library.FindDevices(*result);
  });
}

// A callback is required; the context is passed on unchecked, so it may be null.
int32_t QORI_ConnectDevice(const ZQ::IVariant* deviceId, QORI_ParamValuesCallback callback,
                           void* context) {
  return Call("QORI_ConnectDevice", [&](Library& library) {
    DeviceKey key;
    if (deviceId == nullptr || callback == nullptr || !Library::ReadDeviceKey(*deviceId, key)) {
      return kQoriInvalidArgument;
    }
    return library.ConnectDevice(key, callback, context);
  });
}

// Reports success with zeros, and either output pointer may be null.
int32_t QORI_GetLocalIPAddresses(int32_t, int32_t, int32_t* out1, int32_t* out2) {
  return Call("QORI_GetLocalIPAddresses", [&](Library&) {
    if (out1 != nullptr) *out1 = 0;
    if (out2 != nullptr) *out2 = 0;
    return kQoriOk;
  });
}

int32_t QORI_GetLocalNetworkDevices(const kernel::Guid*, uint32_t, ZQ::IVariant* result) {
  return Call("QORI_GetLocalNetworkDevices", [&](Library&) {
    if (result == nullptr) return kQoriInvalidArgument;
    ZQ::VariantBase none;
    // Success here is an empty array written to the result, not an untouched one, so callers can
    // read the count without a special case.
    none.SetArray(static_cast<const ZQ::VariantBase*>(nullptr), 0);
    return trellink::WriteValue(none, *result) < 0 ? kQoriFailed : kQoriOk;
  });
}

// Passes the requests to RequestValues and has no output argument, unlike QORI_GetParamRanges,
// which fills `values` before it returns.
int32_t QORI_RequestParamRanges(const ZQ::IVariant* deviceId, const ZQ::IVariant* ranges) {
  return Call("QORI_RequestParamRanges", [&](Library& library) {
    DeviceKey key;
    std::vector<ParamRequest> requests;
    if (deviceId == nullptr || !Library::ReadDeviceKey(*deviceId, key)) return kQoriInvalidArgument;
    // Recorded before the ranges are read, so a request that is then refused as malformed is still
    // recorded. One with a bad device id is not.
    if (ranges != nullptr) library.Test().RecordRequest(*ranges);
    const int32_t read = trellink::ReadRanges(ranges, requests);
    return read < 0 ? read : library.RequestValues(key, std::move(requests));
  });
}

// Works like QORI_RequestParamRanges but takes single [id, descriptor] elements, so each id can
// carry its own descriptor.
int32_t QORI_RequestParamValues(const ZQ::IVariant* deviceId, const ZQ::IVariant* descriptors) {
  return Call("QORI_RequestParamValues", [&](Library& library) {
    DeviceKey key;
    std::vector<ParamRequest> requests;
    if (deviceId == nullptr || !Library::ReadDeviceKey(*deviceId, key)) return kQoriInvalidArgument;
    if (descriptors != nullptr) library.Test().RecordRequest(*descriptors);
    const int32_t read = trellink::ReadDescriptors(descriptors, requests);
    return read < 0 ? read : library.RequestValues(key, std::move(requests));
  });
}

int32_t QORI_GetParamRanges(const ZQ::IVariant* deviceId, const ZQ::IVariant* ranges,
                            ZQ::IVariant* values) {
  return Call("QORI_GetParamRanges", [&](Library& library) {
    DeviceKey key;
    std::vector<ParamRequest> requests;
    if (deviceId == nullptr || values == nullptr || !Library::ReadDeviceKey(*deviceId, key)) {
      return kQoriInvalidArgument;
    }
    // A null `ranges` is not tested above because ReadRanges refuses it itself with the same
    // result.
    const int32_t read = trellink::ReadRanges(ranges, requests);
    return read < 0 ? read : library.GetValues(key, requests, *values);
  });
}

// The counterpart of QORI_GetParamRanges for requests with descriptors; this pair does not record
// its requests with the test control.
int32_t QORI_GetParamValues(const ZQ::IVariant* deviceId, const ZQ::IVariant* descriptors,
                            ZQ::IVariant* values) {
  return Call("QORI_GetParamValues", [&](Library& library) {
    DeviceKey key;
    std::vector<ParamRequest> requests;
    if (deviceId == nullptr || values == nullptr || !Library::ReadDeviceKey(*deviceId, key)) {
      return kQoriInvalidArgument;
    }
    const int32_t read = trellink::ReadDescriptors(descriptors, requests);
    return read < 0 ? read : library.GetValues(key, requests, *values);
  });
}

// The parameter record itself must not be null, though the descriptor inside it may be.
int32_t QORI_GetParamValue(const ZQ::IVariant* deviceId, const QoriParamRecord* parameter,
                           ZQ::IVariant* value) {
  return Call("QORI_GetParamValue", [&](Library& library) {
    DeviceKey key;
    if (deviceId == nullptr || parameter == nullptr || value == nullptr ||
        !Library::ReadDeviceKey(*deviceId, key)) {
      return kQoriInvalidArgument;
    }
    return library.GetValue(key, trellink::ReadParameter(*parameter), *value);
  });
}

int32_t QORI_SetParamValue(const ZQ::IVariant* deviceId, const QoriParamRecord* parameter,
                           const ZQ::IVariant* value) {
  return Call("QORI_SetParamValue", [&](Library& library) {
    DeviceKey key;
    if (deviceId == nullptr || parameter == nullptr || value == nullptr ||
        !Library::ReadDeviceKey(*deviceId, key)) {
      return kQoriInvalidArgument;
    }
    // Only null pointers and the device key are checked here; whether the value suits the
    // parameter is decided further down.
    return library.SetValue(key, trellink::ReadParameter(*parameter), trellink::ReadValue(*value));
  });
}

int32_t QORI_SetParamValues(const ZQ::IVariant* deviceId, const ZQ::IVariant* values) {
  return Call("QORI_SetParamValues", [&](Library& library) {
    DeviceKey key;
    std::vector<ZQ::VariantBase> elements;
    if (deviceId == nullptr || values == nullptr || !Library::ReadDeviceKey(*deviceId, key) ||
        !trellink::ReadElements(trellink::ReadValue(*values), elements)) {
      return kQoriInvalidArgument;
    }
    int32_t first = kQoriOk;
    for (const ZQ::VariantBase& element : elements) {
      // The elements are ordered [value, id, descriptor], with the value first, unlike the [id,
      // descriptor] elements of the request functions.
      const ParamRequest request{trellink::Item(element, 1).GetInt32(), trellink::Item(element, 2)};
      const int32_t result = library.SetValue(key, request, trellink::Item(element, 0));
      // A failed element does not stop the rest: all are tried, earlier settings are not undone,
      // and the first failure is returned. If elements 2 and 4 fail, the caller gets the code of
      // element 2.
      if (result < 0 && first >= 0) first = result;
    }
    return first;
  });
}

int32_t QORI_DisconnectDevice(const ZQ::IVariant* deviceId) {
  return Call("QORI_DisconnectDevice", [&](Library& library) {
    DeviceKey key;
    if (deviceId == nullptr || !Library::ReadDeviceKey(*deviceId, key)) return kQoriInvalidArgument;
    return library.DisconnectDevice(key);
  });
}

// A bad device id gives an error code rather than "not connected", so the result is not a plain
// yes or no.
int32_t QORI_IsDeviceConnected(const ZQ::IVariant* deviceId, int32_t, uint32_t) {
  return Call("QORI_IsDeviceConnected", [&](Library& library) {
    DeviceKey key;
    if (deviceId == nullptr || !Library::ReadDeviceKey(*deviceId, key)) return kQoriInvalidArgument;
    return library.IsDeviceConnected(key);
  });
}

int32_t QORI_GetDeviceInfo(const ZQ::IVariant* deviceId, QoriDeviceInfo* info, int32_t) {
  return Call("QORI_GetDeviceInfo", [&](Library& library) {
    DeviceKey key;
    if (deviceId == nullptr || info == nullptr || !Library::ReadDeviceKey(*deviceId, key)) {
      return kQoriInvalidArgument;
    }
    return library.GetDeviceInfo(key, *info);
  });
}

// Looks at none of its arguments, but still goes through Call, so a forced failure applies here
// too.
int32_t QORI_GetLocalNetworkDeviceInfo(void*, void*, void*) {
  return Call("QORI_GetLocalNetworkDeviceInfo", [](Library&) { return kQoriNotImplemented; });
}

// Leaves the Library object itself in place; later calls go on using the same one.
int32_t QORI_ReleaseAll(void) {
  return Call("QORI_ReleaseAll", [](Library& library) { return library.ReleaseAll(); });
}

// The test-control functions go straight to Instance(), not through Call, so forced results do not
// affect them. Like any first call, they create the Library if there is none.
void TrellinkTest_SetObserver(TrellinkTest_Observer observer, void* context) {
  trellink::Instance().Test().SetObserver(observer, context);
}

void TrellinkTest_SetResult(const char* function, int32_t result) {
  trellink::Instance().Test().SetResult(function, result);
}

void TrellinkTest_SetInterfaceVersion(uint32_t version) {
  trellink::Instance().Test().SetInterfaceVersion(version);
}

uint32_t TrellinkTest_CopyLastRequest(void* out, uint32_t room) {
  return trellink::Instance().Test().CopyLastRequest(out, room);
}

uint32_t TrellinkTest_DeviceRecords() {
  return uint32_t(trellink::Instance().DeviceRecordCount());
}

void TrellinkTest_SetStepHook(TrellinkTest_Observer hook, void* context) {
  trellink::Instance().Test().SetStepHook(hook, context);
}

}  // extern "C"
