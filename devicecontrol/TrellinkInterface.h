// TrellinkInterface.h: the binding of the device-control library, in its two builds from one
// design: ZQ::TrellinkInterface (wide characters, the control panel's, owned by the device
// communication object) and QORI::TrellinkInterface (narrow characters, one per device slot
// of the ASIO driver). trellink/TrellinkBoundary.h fixes what crosses.
//
// Construction loads the library from a path, or with a null path from the executable's
// folder: the executable's path (at most kMaxPath characters), cut after its last separator
// ("\" or "/"), and the library's file name (kTrellinkLibraryName), all within kMaxPath
// characters; a longer path is not loaded. A library that does not load leaves a usable
// binding whose every call answers -1 (IsDeviceConnected: false), and a missing export does
// the same for its own call only. The binding never retries.
//
// Each binding holds its own reference to the library and frees it when it goes, so the
// library is unloaded with the last binding that loaded it. A process-wide count of live
// bindings (both builds together, an atomic) decides who calls QORI_ReleaseAll: the binding
// that brings the count to 0, before it frees its reference.
// Threads: create and destroy bindings on their owner's thread; calls from any thread.
#pragma once

#include <cstdint>

#include "devicecontrol/QoriVariantBase.h"
#include "platform/kernel/Guid.h"
#include "platform/win32/Module.h"
#include "trellink/TrellinkBoundary.h"
#include "zq/base/ParamRecords.h"
#include "zq/base/VariantBase.h"
#include "zq/base/VariantFast.h"

namespace ZQ {

// The device information record.
using DeviceInfo = QoriDeviceInfo;

// The answer of a wrapper whose library or export is missing.
inline constexpr int32_t kTrellinkMissing = -1;

// The wide build: paths in UTF-16, parameter data in VariantFast, device ids in VariantBase.
struct TrellinkWideBuild {
  using Char = char16_t;
  using Value = VariantFast;
  using DeviceId = VariantBase;
  static constexpr const Char* kLibraryName = kTrellinkLibraryNameW;
  static win32::ModuleHandle Load(const Char* path) { return win32::LoadLibraryW(path); }
  static uint32_t ExecutablePath(Char* buffer, uint32_t size) {
    return win32::GetModuleFileNameW(nullptr, buffer, size);
  }
};

// The narrow build: paths in 8-bit text, every value a QORI::VariantBase.
struct TrellinkNarrowBuild {
  using Char = char;
  using Value = QORI::VariantBase;
  using DeviceId = QORI::VariantBase;
  static constexpr const Char* kLibraryName = kTrellinkLibraryName;
  static win32::ModuleHandle Load(const Char* path) { return win32::LoadLibraryA(path); }
  static uint32_t ExecutablePath(Char* buffer, uint32_t size) {
    return win32::GetModuleFileNameA(nullptr, buffer, size);
  }
};

template <class Build>
class TrellinkInterfaceT {
 public:
  using Char = typename Build::Char;
  using Value = typename Build::Value;
  using DeviceId = typename Build::DeviceId;
  using ParamRecord = ParamDescriptorT<Value>;

  // Loads the library from `path`, or from the executable's folder when it is null.
  explicit TrellinkInterfaceT(const Char* path);
  virtual ~TrellinkInterfaceT();
  TrellinkInterfaceT(const TrellinkInterfaceT&) = delete;
  TrellinkInterfaceT& operator=(const TrellinkInterfaceT&) = delete;

  // The library's functions, in the order of the boundary; arguments pass through unchanged.
  virtual int32_t FindDevices(const kernel::Guid* filter, uint32_t filterCount, IVariant& result);
  virtual int32_t FindRemoteDevices(const kernel::Guid* filter, uint32_t filterCount,
                                    IVariant& result, int32_t search, int32_t p2, int32_t p3,
                                    int32_t p4, int32_t p5, int32_t p6);
  virtual int32_t GetLocalIPAddresses(int32_t in1, int32_t in2, int32_t* out1, int32_t* out2);
  virtual int32_t GetLocalNetworkDevices(const kernel::Guid* filter, uint32_t filterCount,
                                         IVariant& result);
  virtual int32_t ConnectDevice(const DeviceId& device, QORI_ParamValuesCallback callback,
                                void* context);
  virtual int32_t RequestParamRanges(const DeviceId& device, const IVariant& ranges);
  virtual int32_t RequestParamValues(const DeviceId& device, const IVariant& descriptors);
  // A descriptor list of the one entry [id, descriptor] of `parameter`, through
  // QORI_RequestParamValues.
  virtual int32_t RequestParamValuesFromArray(const DeviceId& device, const ParamRecord& parameter);
  virtual int32_t GetParamRanges(const DeviceId& device, const IVariant& ranges, IVariant& values);
  virtual int32_t GetParamValues(const DeviceId& device, const IVariant& descriptors,
                                 IVariant& values);
  virtual int32_t GetParamValue(const DeviceId& device, const ParamRecord& parameter,
                                IVariant& value);
  virtual int32_t SetParamValue(const DeviceId& device, const ParamRecord& parameter,
                                const IVariant& value);
  virtual int32_t SetParamValues(const DeviceId& device, const IVariant& values);
  // True when QORI_IsDeviceConnected answers 0.
  virtual bool IsDeviceConnected(const DeviceId& device, bool flag, uint32_t timeoutMs);
  virtual int32_t DisconnectDevice(const DeviceId& device);
  virtual int32_t GetDeviceInfo(const DeviceId& device, DeviceInfo& info, bool flag);
  virtual int32_t GetLocalNetworkDeviceInfo(void* a, void* b, void* c);

  // Whether the library was loaded.
  bool IsLoaded() const { return m_module != nullptr; }
  win32::ModuleHandle GetModule() const { return m_module; }

 private:
  // The exports, in the order of kQoriExportNames; null when missing.
  struct Exports {
    decltype(&QORI_FindDevices) findDevices = nullptr;
    decltype(&QORI_FindRemoteDevices) findRemoteDevices = nullptr;
    decltype(&QORI_ConnectDevice) connectDevice = nullptr;
    decltype(&QORI_GetLocalIPAddresses) getLocalIPAddresses = nullptr;
    decltype(&QORI_GetLocalNetworkDevices) getLocalNetworkDevices = nullptr;
    decltype(&QORI_RequestParamRanges) requestParamRanges = nullptr;
    decltype(&QORI_RequestParamValues) requestParamValues = nullptr;
    decltype(&QORI_GetParamRanges) getParamRanges = nullptr;
    decltype(&QORI_GetParamValues) getParamValues = nullptr;
    decltype(&QORI_GetParamValue) getParamValue = nullptr;
    decltype(&QORI_SetParamValue) setParamValue = nullptr;
    decltype(&QORI_SetParamValues) setParamValues = nullptr;
    decltype(&QORI_DisconnectDevice) disconnectDevice = nullptr;
    decltype(&QORI_IsDeviceConnected) isDeviceConnected = nullptr;
    decltype(&QORI_GetDeviceInfo) getDeviceInfo = nullptr;
    decltype(&QORI_GetLocalNetworkDeviceInfo) getLocalNetworkDeviceInfo = nullptr;
    decltype(&QORI_ReleaseAll) releaseAll = nullptr;
  };

  win32::ModuleHandle m_module = nullptr;
  Exports m_exports;
};

extern template class TrellinkInterfaceT<TrellinkWideBuild>;
extern template class TrellinkInterfaceT<TrellinkNarrowBuild>;

using TrellinkInterface = TrellinkInterfaceT<TrellinkWideBuild>;

// Bindings of either build alive in the process now.
int32_t GetTrellinkBindingCount();

}  // namespace ZQ

namespace QORI {

using TrellinkInterface = ZQ::TrellinkInterfaceT<ZQ::TrellinkNarrowBuild>;

}  // namespace QORI
