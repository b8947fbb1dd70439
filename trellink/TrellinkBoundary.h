// TrellinkBoundary.h: the boundary between the device-control library Trellink and the
// programs that bind it (the control panel's wide build and the ASIO driver's narrow build):
// the file name, the seventeen QORI_ functions, the callback, the records they exchange and
// the parameters the library answers. The library and both bindings compile against this one
// header; docs/trellink.md tells the same with the mapping to the driver's properties.
//
// Calling convention: every QORI_ function has C linkage and returns a signed 32-bit result;
// 0 or more is success, a negative value a failure (the platform's result codes below).
// Functions may be called from any thread, also from inside a callback.
//
// Values: every value crosses as a pointer to the variant interface ZQ::IVariant
// (zq/base/Variant.h), which both programs' variant classes implement, so one library serves
// both builds. The library reads a caller's value only through Serialize (the serialized
// variant record of zq/base/VariantRecord.h) and writes a result only through Deserialize,
// so it depends on no program's variant layout. The values it hands to a callback are its
// own objects that implement the interface; they are valid for the duration of the call, and
// a receiver copies them (Assign, or Serialize and Deserialize) to keep them.
//
// Device ids: a Buffer value of 32 bytes, the device's 16-byte device id followed by its
// 16-byte instance id, both as the driver forms them for its LastPath key (the device id:
// 01 02 03 04, the vendor id and the product id as little-endian 32-bit numbers, DE CA FB AD;
// the instance id: the USB port the device is plugged into). Programs store, copy and compare
// it and never read it.
//
// Callbacks: QORI_ConnectDevice registers (device id, callback, context). From then on the
// library calls the callback on a thread of its own with (context, device id, values), where
// values is a parameter values set: an Array of [value, Int32 parameter id, descriptor]
// entries (ZQ::ParamValuesT). It reports: -2 with the device's attached state once at connect
// and at every attach and detach; every value asked for with QORI_RequestParamRanges or
// QORI_RequestParamValues; every value that changes on the device; and after every
// QORI_SetParamValue the value in effect afterwards, also when the set was refused. The
// callback's result is not used. Several registrations of one device are served alike.
// Quiescence: once QORI_DisconnectDevice (for its device's registrations) or QORI_ReleaseAll
// (for all) has returned, no callback of a removed registration runs or is pending; a call
// made from inside a callback returns while that one callback is still on the stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/Guid.h"
#include "zq/base/Variant.h"

// ===== The library's file ====================================================================

// The file name of the library (the platform's Trellink.dll). A binding without a path loads
// it from the executable's folder; the installer names it as DeviceInterfaceLib beside
// SoftwarePath.
inline constexpr char kTrellinkLibraryName[] = "Trellink.so";
inline constexpr char16_t kTrellinkLibraryNameW[] = u"Trellink.so";

// ===== Results ===============================================================================

inline constexpr int32_t kQoriOk = 0;
inline constexpr int32_t kQoriNotImplemented = static_cast<int32_t>(0x80004001u);  // E_NOTIMPL
inline constexpr int32_t kQoriFailed = static_cast<int32_t>(0x80004005u);          // E_FAIL
inline constexpr int32_t kQoriInvalidArgument = static_cast<int32_t>(0x80070057u);  // E_INVALIDARG
// The device is not attached, or its driver refused the request.
inline constexpr int32_t kQoriDeviceNotConnected = static_cast<int32_t>(0x8007048Fu);
// QORI_IsDeviceConnected: the device is not connected.
inline constexpr int32_t kQoriNotConnected = 1;
// QORI_FindRemoteDevices: the device list may change soon; search again.
inline constexpr int32_t kQoriSearchAgain = 1;

// ===== Records ===============================================================================

extern "C" {

// A parameter: its id and its descriptor (a value; may be empty). Built by the binding from
// the program's own ParamDescriptorT.
struct QoriParamRecord {
  int32_t id;
  const ZQ::IVariant* descriptor;  // null reads as an empty descriptor
};

// The device information record, 256 bytes.
struct QoriDeviceInfo {
  uint8_t bytes[256];
};

// The parameter values callback. The device id and the values belong to the library and are
// valid for the call only.
typedef int32_t (*QORI_ParamValuesCallback)(void* context, const ZQ::IVariant* deviceId,
                                            const ZQ::IVariant* values);

}  // extern "C"

static_assert(sizeof(QoriDeviceInfo) == 256, "the device information record is 256 bytes");

// Fields of QoriDeviceInfo. The other bytes are zero.
inline constexpr size_t kDeviceInfoDeviceIdOffset = 0;      // 16 bytes
inline constexpr size_t kDeviceInfoInstanceIdOffset = 152;  // 16 bytes
inline constexpr size_t kDeviceInfoPresentOffset = 252;     // 1: attached now, 0: not
inline constexpr size_t kDeviceIdBytes = 16;
inline constexpr size_t kQoriDeviceIdValueBytes = 2 * kDeviceIdBytes;

// ===== Parameters ============================================================================
//
// The parameters the library answers. Ids 0 to 11 are the device's (the control panel's root
// module); negative ids are built-in. Type names are the variant type codes. Every id is read
// with QORI_GetParamValue, requested with QORI_RequestParamValues and reported through the
// callback; the ones marked "set" are written with QORI_SetParamValue.
//
//   id    type                     set  meaning
//    0    String                        driver version, "7.0.0.3503"
//    1    String                        firmware version of the device, "major.minor.sub"
//    2    Int32                    set  buffer size in frames (the driver's shared size)
//    3    Array [Int32 x 3]             buffer sizes: minimum, maximum, step (-1: doubling)
//    4    Double                   set  sample rate in Hz
//    5    Array [Int32, Int32, Double...] sample rates: selected index, locked index (-1:
//                                       free to choose), then every rate in Hz
//    6    Int32                    set  index of the clock source in use
//    7    Array [[Int32 kind, Int32 index]...] clock sources; kind 0 the internal clock,
//                                       else four characters packed high byte first
//    8    Int32                         clock state: 0 no rate, 1 locked, 2 rate mismatch
//    9    Bool                          the device streams
//   10    Bool                     set  the engine runs without clients
//   11    Int32                         id of the audio configuration in use
//   -2    Bool                          attached
//   -3    String                        the device's key below the driver's registry key
//                                       ("<device key>\Instances\<instance key>")
//   -4    Array [Int64 0, Bool]         device status: item 1 is the attached flag
//   -8    String                   set  kept by the library for the program, per device;
//                                       the device's name until set
//   -9    String                        manufacturer name
//  -10    String                        product name
//  -11    UInt32                        interface version: 1
// -240    Bool                     set  input monitoring on (kept by the library)
// -241    Bool                     set  second input-monitor switch (kept by the library)
// -242    Buffer (24 bytes)        set  input-monitor gains (kept by the library)
// -244    Buffer (8 bytes)              latencies in frames: input, output (Int32 each)
//
// Values kept by the library are not carried by any property of the driver: they live in
// the library per device, for as long as the library is loaded.

inline constexpr int32_t kQoriParamFirstDeviceId = 0;
inline constexpr int32_t kQoriParamDeviceCount = 12;
inline constexpr int32_t kQoriParamAttached = -2;
inline constexpr int32_t kQoriParamDeviceKey = -3;
inline constexpr int32_t kQoriParamDeviceStatus = -4;
inline constexpr int32_t kQoriParamReserved = -8;
inline constexpr int32_t kQoriParamManufacturerName = -9;
inline constexpr int32_t kQoriParamProductName = -10;
inline constexpr int32_t kQoriParamInterfaceVersion = -11;
inline constexpr int32_t kQoriParamInputMonitor = -240;
inline constexpr int32_t kQoriParamInputMonitor2 = -241;
inline constexpr int32_t kQoriParamMonitorGains = -242;
inline constexpr int32_t kQoriParamLatencies = -244;
inline constexpr uint32_t kQoriInterfaceVersion = 1;
inline constexpr uint32_t kQoriMonitorGainsBytes = 24;

// ===== The functions =========================================================================

extern "C" {

// The devices attached now: `result` becomes an Array of device ids. The filter (ids of 16
// bytes) is not used by this library.
int32_t QORI_FindDevices(const kernel::Guid* filter, uint32_t filterCount, ZQ::IVariant* result);
// Devices found by a search: this library knows attached devices only, so the answer is that
// of QORI_FindDevices. `search` is 1 for a full search and 0 for a poll; the other five
// integers are not used.
int32_t QORI_FindRemoteDevices(const kernel::Guid* filter, uint32_t filterCount,
                               ZQ::IVariant* result, int32_t search, int32_t p2, int32_t p3,
                               int32_t p4, int32_t p5, int32_t p6);
// Registers the callback for the device (see above). A device that is not attached may be
// connected; it is reported detached until it attaches. kQoriInvalidArgument for a value
// that is no device id of this library or a null callback.
int32_t QORI_ConnectDevice(const ZQ::IVariant* deviceId, QORI_ParamValuesCallback callback,
                           void* context);
// No network: both outputs 0.
int32_t QORI_GetLocalIPAddresses(int32_t in1, int32_t in2, int32_t* out1, int32_t* out2);
// No network devices: `result` becomes an empty Array.
int32_t QORI_GetLocalNetworkDevices(const kernel::Guid* filter, uint32_t filterCount,
                                    ZQ::IVariant* result);
// Asks for the values of every id of the ranges (ZQ::ParamRangesT: [[first id, count]...]);
// they arrive through the callback.
int32_t QORI_RequestParamRanges(const ZQ::IVariant* deviceId, const ZQ::IVariant* ranges);
// Asks for the values of the descriptors (ZQ::ParamDescriptorsT: [[id, descriptor]...]);
// they arrive through the callback.
int32_t QORI_RequestParamValues(const ZQ::IVariant* deviceId, const ZQ::IVariant* descriptors);
// The values of the ranges at once, as a values set in `values`.
int32_t QORI_GetParamRanges(const ZQ::IVariant* deviceId, const ZQ::IVariant* ranges,
                            ZQ::IVariant* values);
// The values of the descriptors at once, as a values set in `values`.
int32_t QORI_GetParamValues(const ZQ::IVariant* deviceId, const ZQ::IVariant* descriptors,
                            ZQ::IVariant* values);
// One value at once.
int32_t QORI_GetParamValue(const ZQ::IVariant* deviceId, const QoriParamRecord* parameter,
                           ZQ::IVariant* value);
// Writes one value; the value in effect afterwards is reported through the callback.
int32_t QORI_SetParamValue(const ZQ::IVariant* deviceId, const QoriParamRecord* parameter,
                           const ZQ::IVariant* value);
// Writes every value of a values set in order; the first failure is returned, the rest are
// still written.
int32_t QORI_SetParamValues(const ZQ::IVariant* deviceId, const ZQ::IVariant* values);
// Ends every registration of the device (quiescence as above).
int32_t QORI_DisconnectDevice(const ZQ::IVariant* deviceId);
// 0 when the device is connected and attached, else kQoriNotConnected. The flag and the
// time-out are not used: the answer is immediate.
int32_t QORI_IsDeviceConnected(const ZQ::IVariant* deviceId, int32_t flag, uint32_t timeoutMs);
// Fills the device information record of any device id, attached or not.
int32_t QORI_GetDeviceInfo(const ZQ::IVariant* deviceId, QoriDeviceInfo* info, int32_t flag);
// No network devices: kQoriNotImplemented.
int32_t QORI_GetLocalNetworkDeviceInfo(void* a, void* b, void* c);
// Ends every registration, stops the library's thread and closes every device. The library
// may be used again afterwards.
int32_t QORI_ReleaseAll(void);

}  // extern "C"

// The exports in the order the bindings keep them.
inline constexpr size_t kQoriExportCount = 17;
inline constexpr const char* kQoriExportNames[kQoriExportCount] = {
    "QORI_FindDevices",         "QORI_FindRemoteDevices",  "QORI_ConnectDevice",
    "QORI_GetLocalIPAddresses", "QORI_GetLocalNetworkDevices", "QORI_RequestParamRanges",
    "QORI_RequestParamValues",  "QORI_GetParamRanges",     "QORI_GetParamValues",
    "QORI_GetParamValue",       "QORI_SetParamValue",      "QORI_SetParamValues",
    "QORI_DisconnectDevice",    "QORI_IsDeviceConnected",  "QORI_GetDeviceInfo",
    "QORI_GetLocalNetworkDeviceInfo", "QORI_ReleaseAll"};
