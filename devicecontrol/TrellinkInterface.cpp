// TrellinkInterface.cpp: see TrellinkInterface.h.
#include "devicecontrol/TrellinkInterface.h"

#include <atomic>
#include <string>

namespace ZQ {

namespace {

// Loads the device-control library, resolves its exports by name into one table of typed function
// pointers, and forwards every wrapper call through that table. The constructor fills the table
// and the destructor drops the reference; in between the table does not change, so a wrapper needs
// only a null test on its own entry. The counter below is a function-local static outside the
// templates, so the wide and narrow builds share one number. It goes up in the constructor and
// down in the destructor, and the step from 1 to 0 selects the binding that calls releaseAll.
std::atomic<int32_t>& BindingCount() {
  static std::atomic<int32_t> count{0};
  return count;
}

// The library's path beside the executable, or empty when it does not fit kMaxPath.
template <class Build>
std::basic_string<typename Build::Char> PathBesideExecutable() {
  using Char = typename Build::Char;
  Char executable[win32::kMaxPath + 1] = {};
  // When the path does not fit, GetModuleFileName returns the buffer size, here kMaxPath + 1. The
  // extra element therefore lets a path of exactly kMaxPath characters pass, with its terminator,
  // while a cut one shows as a length above kMaxPath.
  const uint32_t length = Build::ExecutablePath(executable, win32::kMaxPath + 1);
  if (length == 0 || length > win32::kMaxPath) return {};  // none, or cut short
  std::basic_string<Char> path(executable, length);
  const size_t separator = path.find_last_of(std::basic_string<Char>{Char('\\'), Char('/')});
  path.erase(separator == std::basic_string<Char>::npos ? 0 : separator + 1);
  path += Build::kLibraryName;
  // The file name can be longer than the executable's, so the limit is tested again on the
  // finished path. The empty result makes the constructor skip the load.
  if (path.size() > win32::kMaxPath) return {};
  return path;
}

// Function is deduced from the table field, so the cast takes on whatever signature that field
// declares. GetProcAddress gives null for a name the library does not export, and the wrappers
// test for exactly that.
template <class Function>
void Bind(win32::ModuleHandle module, size_t index, Function& function) {
  function = reinterpret_cast<Function>(win32::GetProcAddress(module, kQoriExportNames[index]));
}

}  // namespace

// A snapshot that other threads may change at once. Bindings whose library did not load are
// counted too.
int32_t GetTrellinkBindingCount() { return BindingCount().load(); }

template <class Build>
TrellinkInterfaceT<Build>::TrellinkInterfaceT(const Char* path) {
  // Counted before the load and whatever its outcome, because the destructor subtracts without
  // asking whether a module is there.
  BindingCount().fetch_add(1);
  if (path != nullptr) {
    m_module = Build::Load(path);
  } else {
    const std::basic_string<Char> beside = PathBesideExecutable<Build>();
    if (!beside.empty()) m_module = Build::Load(beside.c_str());
  }
  // The table keeps its null initializers here, which is what makes every wrapper answer that its
  // export is missing.
  if (m_module == nullptr) return;
  Exports& e = m_exports;
  // Each number is the position of the export's name in kQoriExportNames. The cast in Bind hides a
  // mismatch from the compiler, so a wrong number would call one function with another's
  // arguments; change the names, the fields and these lines together.
  Bind(m_module, 0, e.findDevices);
  Bind(m_module, 1, e.findRemoteDevices);
  Bind(m_module, 2, e.connectDevice);
  Bind(m_module, 3, e.getLocalIPAddresses);
  Bind(m_module, 4, e.getLocalNetworkDevices);
  Bind(m_module, 5, e.requestParamRanges);
  Bind(m_module, 6, e.requestParamValues);
  Bind(m_module, 7, e.getParamRanges);
  Bind(m_module, 8, e.getParamValues);
  Bind(m_module, 9, e.getParamValue);
  Bind(m_module, 10, e.setParamValue);
  Bind(m_module, 11, e.setParamValues);
  Bind(m_module, 12, e.disconnectDevice);
  Bind(m_module, 13, e.isDeviceConnected);
  Bind(m_module, 14, e.getDeviceInfo);
  Bind(m_module, 15, e.getLocalNetworkDeviceInfo);
  Bind(m_module, 16, e.releaseAll);
}

template <class Build>
TrellinkInterfaceT<Build>::~TrellinkInterfaceT() {
  // fetch_sub returns the count before the subtraction: of two bindings going away, one sees 2 and
  // the other 1, and only the second is last. Being a single atomic step, it cannot give 1 to
  // both. It stands before the null test so that a binding without a module is uncounted as well.
  const bool last = BindingCount().fetch_sub(1) == 1;
  if (m_module == nullptr) return;
  // Must come before FreeLibrary: the pointer leads into the module, which may be unmapped once
  // this reference is gone.
  if (last && m_exports.releaseAll != nullptr) {
    static_cast<void>(m_exports.releaseAll());  // its result is not used
  }
  static_cast<void>(win32::FreeLibrary(m_module));
  m_module = nullptr;
}

// Every wrapper: -1 without the export (a library that did not load has none).
#define TRELLINK_CALL(export_, ...) \
  return m_exports.export_ == nullptr ? kTrellinkMissing : m_exports.export_(__VA_ARGS__)

// The pattern of the plain wrappers: the macro is the whole return statement, and references go
// over as addresses, so the library receives no null for them.
template <class Build>
int32_t TrellinkInterfaceT<Build>::FindDevices(const kernel::Guid* filter, uint32_t filterCount,
                                               IVariant& result) {
  TRELLINK_CALL(findDevices, filter, filterCount, &result);
}

template <class Build>
int32_t TrellinkInterfaceT<Build>::FindRemoteDevices(const kernel::Guid* filter,
                                                     uint32_t filterCount, IVariant& result,
                                                     int32_t search, int32_t p2, int32_t p3,
                                                     int32_t p4, int32_t p5, int32_t p6) {
  TRELLINK_CALL(findRemoteDevices, filter, filterCount, &result, search, p2, p3, p4, p5, p6);
}

template <class Build>
int32_t TrellinkInterfaceT<Build>::GetLocalIPAddresses(int32_t in1, int32_t in2, int32_t* out1,
                                                       int32_t* out2) {
  TRELLINK_CALL(getLocalIPAddresses, in1, in2, out1, out2);
}

template <class Build>
int32_t TrellinkInterfaceT<Build>::GetLocalNetworkDevices(const kernel::Guid* filter,
                                                          uint32_t filterCount, IVariant& result) {
  TRELLINK_CALL(getLocalNetworkDevices, filter, filterCount, &result);
}

// The binding keeps neither the callback nor the context; both go straight to the library.
template <class Build>
int32_t TrellinkInterfaceT<Build>::ConnectDevice(const DeviceId& device,
                                                 QORI_ParamValuesCallback callback, void* context) {
  TRELLINK_CALL(connectDevice, &device, callback, context);
}

template <class Build>
int32_t TrellinkInterfaceT<Build>::RequestParamRanges(const DeviceId& device, const IVariant& ranges) {
  TRELLINK_CALL(requestParamRanges, &device, &ranges);
}

template <class Build>
int32_t TrellinkInterfaceT<Build>::RequestParamValues(const DeviceId& device,
                                                      const IVariant& descriptors) {
  TRELLINK_CALL(requestParamValues, &device, &descriptors);
}

template <class Build>
int32_t TrellinkInterfaceT<Build>::RequestParamValuesFromArray(const DeviceId& device,
                                                               const ParamRecord& parameter) {
  // Tested by hand ahead of the macro's pattern, so that no variants are built for a call that
  // cannot be made.
  if (m_exports.requestParamValues == nullptr) return kTrellinkMissing;
  Value id;
  id.SetInt32(parameter.id);
  // Two levels of array are needed because the export takes a list of entries: for id 7 the result
  // is [[7, descriptor]], with entry as the inner pair and list as the outer array of one.
  const Value items[2] = {id, parameter.descriptor};
  Value entry;
  entry.SetArray(items, 2);
  Value list;
  list.SetArray(&entry, 1);
  return m_exports.requestParamValues(&device, &list);
}

template <class Build>
int32_t TrellinkInterfaceT<Build>::GetParamRanges(const DeviceId& device, const IVariant& ranges,
                                                  IVariant& values) {
  TRELLINK_CALL(getParamRanges, &device, &ranges, &values);
}

template <class Build>
int32_t TrellinkInterfaceT<Build>::GetParamValues(const DeviceId& device,
                                                  const IVariant& descriptors, IVariant& values) {
  TRELLINK_CALL(getParamValues, &device, &descriptors, &values);
}

template <class Build>
int32_t TrellinkInterfaceT<Build>::GetParamValue(const DeviceId& device,
                                                 const ParamRecord& parameter, IVariant& value) {
  // The boundary's record holds a pointer to the descriptor where ParamRecord holds the descriptor
  // itself. Both the record and the pointer are good only during this call.
  const QoriParamRecord record{parameter.id, &parameter.descriptor};
  TRELLINK_CALL(getParamValue, &device, &record, &value);
}

template <class Build>
int32_t TrellinkInterfaceT<Build>::SetParamValue(const DeviceId& device,
                                                 const ParamRecord& parameter,
                                                 const IVariant& value) {
  const QoriParamRecord record{parameter.id, &parameter.descriptor};
  TRELLINK_CALL(setParamValue, &device, &record, &value);
}

template <class Build>
int32_t TrellinkInterfaceT<Build>::SetParamValues(const DeviceId& device, const IVariant& values) {
  TRELLINK_CALL(setParamValues, &device, &values);
}

template <class Build>
bool TrellinkInterfaceT<Build>::IsDeviceConnected(const DeviceId& device, bool flag,
                                                  uint32_t timeoutMs) {
  // The macro does not fit here: its -1 would convert to true in a function returning bool.
  if (m_exports.isDeviceConnected == nullptr) return false;
  // Zero means connected, the reverse of a C++ truth value. Every other answer becomes false, so a
  // caller cannot tell a failure from a device that is not connected.
  return m_exports.isDeviceConnected(&device, flag ? 1 : 0, timeoutMs) == 0;
}

template <class Build>
int32_t TrellinkInterfaceT<Build>::DisconnectDevice(const DeviceId& device) {
  TRELLINK_CALL(disconnectDevice, &device);
}

template <class Build>
int32_t TrellinkInterfaceT<Build>::GetDeviceInfo(const DeviceId& device, DeviceInfo& info,
                                                 bool flag) {
  TRELLINK_CALL(getDeviceInfo, &device, &info, flag ? 1 : 0);
}

template <class Build>
int32_t TrellinkInterfaceT<Build>::GetLocalNetworkDeviceInfo(void* a, void* b, void* c) {
  TRELLINK_CALL(getLocalNetworkDeviceInfo, a, b, c);
}

#undef TRELLINK_CALL

// The member definitions are in this file only, and the header declares both instantiations
// extern, so other files link against these two. A further build would need its own line here and
// in the header.
template class TrellinkInterfaceT<TrellinkWideBuild>;
template class TrellinkInterfaceT<TrellinkNarrowBuild>;

}  // namespace ZQ
