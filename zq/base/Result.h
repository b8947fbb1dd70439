// Result.h: ZQRESULT, the framework's 32-bit result code, and the codes it uses.
//
// 0 is success, any negative value a failure; a positive value may carry a count
// (operations that resize a collection return the new count). The failure values are the
// platform's HRESULT codes, so they read the same in logs and in the device-control library.
#pragma once

#include <cstdint>

namespace ZQ {

using ZQRESULT = int32_t;

inline constexpr ZQRESULT S_OK = 0;
inline constexpr ZQRESULT S_FALSE = 1;
inline constexpr ZQRESULT E_NOTIMPL = static_cast<ZQRESULT>(0x80004001u);
inline constexpr ZQRESULT E_FAIL = static_cast<ZQRESULT>(0x80004005u);
inline constexpr ZQRESULT E_OUTOFMEMORY = static_cast<ZQRESULT>(0x8007000Eu);
inline constexpr ZQRESULT E_INVALIDARG = static_cast<ZQRESULT>(0x80070057u);

constexpr bool Succeeded(ZQRESULT result) {
  return result >= 0;
}
constexpr bool Failed(ZQRESULT result) {
  return result < 0;
}

}  // namespace ZQ
