// EngineResult.h: the 32-bit results of the audio engine (converters, rings, routing matrix,
// mix engine, client hub). 0 is success; failures are the HRESULT-style codes below, kept at
// their published values; a few operations also return small negative flow results, named
// here by what they mean to the caller. Operations that return a ring position return it as a
// non-negative int64_t; a negative value is one of these codes.
#pragma once

#include <cstdint>

namespace cadrel {

using EngineResult = int32_t;

inline constexpr EngineResult kResultOk = 0;
inline constexpr EngineResult kResultFail = EngineResult(0x80004005u);         // E_FAIL
inline constexpr EngineResult kResultInvalidArg = EngineResult(0x80070057u);   // E_INVALIDARG
inline constexpr EngineResult kResultOutOfMemory = EngineResult(0x8007000Eu);  // E_OUTOFMEMORY
inline constexpr EngineResult kResultPending = EngineResult(0x8000000Au);      // E_PENDING

// Flow results of the mix engine.
// A client render write was made, but the stretch ahead of the device is now shorter than one
// engine block.
inline constexpr EngineResult kResultWrittenShortLead = -1;
// A client render write was dropped: the stretch up to the device is shorter than one block.
inline constexpr EngineResult kResultNotWritten = -2;
// The render ring could not be configured.
inline constexpr EngineResult kResultRingFailed = -3;
// A capture packet that nobody takes: the streaming engine stops audio.
inline constexpr EngineResult kResultStopStreaming = -1;

}  // namespace cadrel
