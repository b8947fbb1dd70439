// TrellinkTestControl.h: the library's test-control side, for tests only: functions the
// library exports beside the QORI_ ones, under names no program binds. A test finds them
// with GetProcAddress on the loaded library (GetModuleHandleA takes no reference, so the
// bindings' own count of the library stays as the test expects).
//
// The settings live in the loaded library and are reset when it is unloaded; an observer
// sees every call while the library is loaded, so a test counts calls across unloads in its
// own memory.
#pragma once

#include <cstdint>

extern "C" {

// Called as each QORI_ function is entered, with its name (on the caller's thread).
typedef void (*TrellinkTest_Observer)(void* context, const char* function);
void TrellinkTest_SetObserver(TrellinkTest_Observer observer, void* context);

// From now on the QORI_ function `function` answers `result`: a negative result without
// doing its work (nothing is registered, found or filled); a result of 0 or more after doing
// its work as usual. A null function clears every such setting.
void TrellinkTest_SetResult(const char* function, int32_t result);

// The interface version the library reports for parameter -11 (1 unless set).
void TrellinkTest_SetInterfaceVersion(uint32_t version);

// The serialized record of the last range or descriptor list the library was asked for
// (QORI_RequestParamRanges, QORI_RequestParamValues), copied into `out` when it fits in
// `room`; returns its size (0: none yet).
uint32_t TrellinkTest_CopyLastRequest(void* out, uint32_t room);

// The device records the library keeps now.
uint32_t TrellinkTest_DeviceRecords();

// Called (with no lock of the library held) at two steps of the library's own, so that a
// test can put a call between them and what follows: "deliver" on the service thread before
// it hands on values it read from a device, and "write waits" on the caller's thread when a
// write waits for a delivery of an older reading of its parameter. Null: none.
void TrellinkTest_SetStepHook(TrellinkTest_Observer hook, void* context);

}  // extern "C"

// The names, for GetProcAddress.
inline constexpr char kTrellinkTestSetObserver[] = "TrellinkTest_SetObserver";
inline constexpr char kTrellinkTestSetResult[] = "TrellinkTest_SetResult";
inline constexpr char kTrellinkTestSetInterfaceVersion[] = "TrellinkTest_SetInterfaceVersion";
inline constexpr char kTrellinkTestCopyLastRequest[] = "TrellinkTest_CopyLastRequest";
inline constexpr char kTrellinkTestDeviceRecords[] = "TrellinkTest_DeviceRecords";
inline constexpr char kTrellinkTestSetStepHook[] = "TrellinkTest_SetStepHook";
