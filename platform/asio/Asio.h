// Asio.h: the ASIO driver interface as drivers and hosts meet it: result codes, the records
// they exchange, the host's callbacks, the selectors of messages and of `future`, the sample
// types, and IASIO with its methods in slot order.
//
// Layout: every record is laid out as on the platform. ASIO's `long` is 32 bits there in
// both builds, so it is int32_t here; pointers follow the build (4 bytes with -m32). The
// static_asserts below hold the sizes and offsets of both bitnesses.
// Calling convention: the platform's default for COM methods; on this system the compiler's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/asio/Com.h"

namespace asio {

using ASIOBool = int32_t;
inline constexpr ASIOBool ASIOFalse = 0;
inline constexpr ASIOBool ASIOTrue = 1;

using ASIOError = int32_t;
inline constexpr ASIOError ASE_OK = 0;
inline constexpr ASIOError ASE_SUCCESS = 0x3F4847A0;
inline constexpr ASIOError ASE_NotPresent = -1000;
inline constexpr ASIOError ASE_HWMalfunction = -999;
inline constexpr ASIOError ASE_InvalidParameter = -998;
inline constexpr ASIOError ASE_InvalidMode = -997;
inline constexpr ASIOError ASE_SPNotAdvancing = -996;
inline constexpr ASIOError ASE_NoClock = -995;
inline constexpr ASIOError ASE_NoMemory = -994;

using ASIOSampleRate = double;
using ASIOSampleType = int32_t;
inline constexpr ASIOSampleType ASIOSTInt16LSB = 16;
inline constexpr ASIOSampleType ASIOSTInt24LSB = 17;
inline constexpr ASIOSampleType ASIOSTInt32LSB = 18;
inline constexpr ASIOSampleType ASIOSTFloat32LSB = 19;

// A 64-bit count as two 32-bit halves, high first.
struct ASIOSamples {
  uint32_t hi;
  uint32_t lo;
};
struct ASIOTimeStamp {
  uint32_t hi;
  uint32_t lo;
};
static_assert(sizeof(ASIOSamples) == 8 && offsetof(ASIOSamples, lo) == 4);
static_assert(sizeof(ASIOTimeStamp) == 8 && offsetof(ASIOTimeStamp, lo) == 4);

inline uint64_t ToUInt64(const ASIOSamples& value) { return (uint64_t(value.hi) << 32) | value.lo; }
inline uint64_t ToUInt64(const ASIOTimeStamp& value) { return (uint64_t(value.hi) << 32) | value.lo; }

struct ASIOClockSource {
  int32_t index;
  int32_t associatedChannel;
  int32_t associatedGroup;
  ASIOBool isCurrent;
  char name[32];
};
static_assert(sizeof(ASIOClockSource) == 48);
static_assert(offsetof(ASIOClockSource, isCurrent) == 12 && offsetof(ASIOClockSource, name) == 16);

struct ASIOChannelInfo {
  int32_t channel;  // in: the channel
  ASIOBool isInput;  // in: its direction
  ASIOBool isActive;
  int32_t channelGroup;
  ASIOSampleType type;
  char name[32];
};
static_assert(sizeof(ASIOChannelInfo) == 52);
static_assert(offsetof(ASIOChannelInfo, type) == 16 && offsetof(ASIOChannelInfo, name) == 20);

struct ASIOBufferInfo {
  ASIOBool isInput;  // in
  int32_t channelNum;  // in
  void* buffers[2];  // out: the two halves
};
static_assert(offsetof(ASIOBufferInfo, buffers) == 8);
static_assert(sizeof(ASIOBufferInfo) == 8 + 2 * sizeof(void*));

// Time information flags.
inline constexpr uint32_t kSystemTimeValid = 1;
inline constexpr uint32_t kSamplePositionValid = 1 << 1;
inline constexpr uint32_t kSampleRateValid = 1 << 2;
inline constexpr uint32_t kSpeedValid = 1 << 3;
inline constexpr uint32_t kSampleRateChanged = 1 << 4;
inline constexpr uint32_t kClockSourceChanged = 1 << 5;
// Time code flags.
inline constexpr uint32_t kTcValid = 1;
inline constexpr uint32_t kTcRunning = 1 << 1;

// Doubles in records are aligned to 8 bytes in both builds, as the platform lays them out;
// the 32-bit compiler here would place them on 4 without alignas.
struct alignas(8) AsioTimeInfo {
  alignas(8) double speed;
  ASIOTimeStamp systemTime;  // nanoseconds
  ASIOSamples samplePosition;
  alignas(8) ASIOSampleRate sampleRate;
  uint32_t flags;
  char reserved[12];
};
static_assert(sizeof(AsioTimeInfo) == 48);
static_assert(offsetof(AsioTimeInfo, systemTime) == 8 && offsetof(AsioTimeInfo, samplePosition) == 16 &&
              offsetof(AsioTimeInfo, sampleRate) == 24 && offsetof(AsioTimeInfo, flags) == 32);

struct alignas(8) ASIOTimeCode {
  alignas(8) double speed;
  ASIOSamples timeCodeSamples;
  uint32_t flags;
  char future[64];
};
static_assert(sizeof(ASIOTimeCode) == 88);
static_assert(offsetof(ASIOTimeCode, timeCodeSamples) == 8 && offsetof(ASIOTimeCode, flags) == 16 &&
              offsetof(ASIOTimeCode, future) == 20);

struct ASIOTime {
  int32_t reserved[4];
  AsioTimeInfo timeInfo;
  ASIOTimeCode timeCode;
};
static_assert(sizeof(ASIOTime) == 152);
static_assert(offsetof(ASIOTime, timeInfo) == 16 && offsetof(ASIOTime, timeCode) == 64);

struct ASIOInputMonitor {
  int32_t input;  // -1: all inputs
  int32_t output;
  int32_t gain;  // 0 to 0x7FFFFFFF; 0x20000000 is 0 dB
  ASIOBool state;
  int32_t pan;  // 0 left to 0x7FFFFFFF right
};
static_assert(sizeof(ASIOInputMonitor) == 20);

// The host's callbacks, in this order.
struct ASIOCallbacks {
  void (*bufferSwitch)(int32_t doubleBufferIndex, ASIOBool directProcess);
  void (*sampleRateDidChange)(ASIOSampleRate rate);
  int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* opt);
  ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, int32_t doubleBufferIndex, ASIOBool directProcess);
};
static_assert(sizeof(ASIOCallbacks) == 4 * sizeof(void*));

// Messages to the host (asioMessage selectors).
inline constexpr int32_t kAsioSelectorSupported = 1;
inline constexpr int32_t kAsioEngineVersion = 2;
inline constexpr int32_t kAsioResetRequest = 3;
inline constexpr int32_t kAsioBufferSizeChange = 4;
inline constexpr int32_t kAsioResyncRequest = 5;
inline constexpr int32_t kAsioLatenciesChanged = 6;
inline constexpr int32_t kAsioSupportsTimeInfo = 7;
inline constexpr int32_t kAsioSupportsTimeCode = 8;

// `future` selectors.
inline constexpr int32_t kAsioEnableTimeCodeRead = 1;
inline constexpr int32_t kAsioDisableTimeCodeRead = 2;
inline constexpr int32_t kAsioSetInputMonitor = 3;
inline constexpr int32_t kAsioTransport = 4;
inline constexpr int32_t kAsioSetInputGain = 5;
inline constexpr int32_t kAsioGetInputMeter = 6;
inline constexpr int32_t kAsioSetOutputGain = 7;
inline constexpr int32_t kAsioGetOutputMeter = 8;
inline constexpr int32_t kAsioCanInputMonitor = 9;
inline constexpr int32_t kAsioCanTimeInfo = 10;
inline constexpr int32_t kAsioCanTimeCode = 11;

// The driver interface. A host creates the driver's class and asks it for the interface
// whose id is the class id. Threads: the host calls from its own threads; the driver calls
// bufferSwitch / bufferSwitchTimeInfo on its streaming thread and asioMessage from the thread
// that learnt of the event.
class IASIO : public com::IUnknown {
 public:
  virtual ASIOBool init(void* sysHandle) = 0;
  virtual void getDriverName(char* name) = 0;  // 32 bytes
  virtual int32_t getDriverVersion() = 0;
  virtual void getErrorMessage(char* text) = 0;  // 128 bytes
  virtual ASIOError start() = 0;
  virtual ASIOError stop() = 0;
  virtual ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) = 0;
  // Frames from the converter to the buffer (input) and from the buffer to the converter
  // (output).
  virtual ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) = 0;
  virtual ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                  int32_t* granularity) = 0;
  virtual ASIOError canSampleRate(ASIOSampleRate sampleRate) = 0;
  virtual ASIOError getSampleRate(ASIOSampleRate* sampleRate) = 0;
  virtual ASIOError setSampleRate(ASIOSampleRate sampleRate) = 0;
  virtual ASIOError getClockSources(ASIOClockSource* clocks, int32_t* numSources) = 0;
  virtual ASIOError setClockSource(int32_t reference) = 0;
  virtual ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp) = 0;
  virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
  virtual ASIOError createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                  ASIOCallbacks* callbacks) = 0;
  virtual ASIOError disposeBuffers() = 0;
  virtual ASIOError controlPanel() = 0;
  virtual ASIOError future(int32_t selector, void* opt) = 0;
  virtual ASIOError outputReady() = 0;

 protected:
  ~IASIO() = default;
};

}  // namespace asio
