// StandardProperties.h: the driver standard properties of the views' module tree: buffer
// size, its range, sample rate, rate list, clock-source index, clock sources and clock state
// (seven ids from the root's first id + 2). It feeds the buffer-size and sample-rate models,
// the clock-source selector and the clock-state and latency labels, and turns the user's
// choices into writes through the root of its tree:
//   a buffer size  id first + 0 (root + 2), a 32-bit integer
//   a sample rate  id first + 2 (root + 4), a double
//   a clock source id first + 4 (root + 6), a 32-bit integer (the selector's index)
//
// Two values wait for another: a buffer size for the first valid range (a size of 0 is never
// applied), a clock-source index for the first clock list (dropped when it does not fit it).
// Values of the wrong shape are ignored. Nothing is written while a device value is applied.
//
// Every device control (buffer size, sample rate, clock source) is enabled only while the
// device is attached; the module starts with none attached, so they start disabled.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "devicecontrol/LParameterizedModule.h"
#include "panel/views/BufferSizeModel.h"
#include "panel/views/SampleRateModel.h"
#include "panel/views/Selector.h"
#include "panel/views/ViewEngine.h"

namespace ZQ {

// Clock-source kinds: 0 the internal clock, else four characters packed big-endian.
constexpr int32_t ClockKindCode(const char (&code)[5]) {
  return int32_t(uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
                 uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3])));
}

struct StandardPropertiesParts {
  BufferSizeModel* bufferSize = nullptr;
  SampleRateModel* sampleRate = nullptr;
  ISelector* clockSources = nullptr;
  // The texts of the views' string table ("CLOCK_SOURCE_INTERNAL" ...).
  std::function<WideString(const char16_t* id)> getString;
  std::function<void(bool)> setSampleRateEnabled;
  std::function<void(bool)> setBufferSizeEnabled;
  std::function<void(bool)> showClockExternalAbsent;
  std::function<void(bool)> showClockRateMismatch;
  // Input, output and round trip, as texts.
  std::function<void(const WideString&, const WideString&, const WideString&)> setLatencies;
  // Told every sample rate the device reports, once the views show it.
  std::function<void(double)> sampleRateChanged;
};

class StandardPropertiesModule final : public IDriverStandardProperties {
 public:
  static constexpr int32_t kParamCount = 7;
  // Offsets from the module's first id.
  enum Offset : int32_t {
    kBufferSize = 0,
    kBufferRange = 1,
    kSampleRate = 2,
    kRateList = 3,
    kClockSource = 4,
    kClockSources = 5,
    kClockState = 6,
  };

  static RCPtr<StandardPropertiesModule> Create(IViewEngine* engine, StandardPropertiesParts parts);

  // A value of the module's ids (from the root, flag set: it came from the device). 0; an id
  // outside the seven is a logic error.
  ZQRESULT SetParamValueLocal(const Descriptor& descriptor, const VariantFast& value,
                              bool fromDevice) override;
  void SetDeviceAttached(bool attached);
  // Enables and disables the device controls for the attached state held (again after a
  // skin, which brings the skin's enabled states, is applied).
  void ShowAttachedState();
  void ShowClockState(int32_t state);
  void UpdateLatencyLabels();
  // The item text of a clock kind; a kind without one shows its four characters.
  WideString ClockKindText(int32_t kind) const;
  const std::vector<int32_t>& GetClockKinds() const { return m_kinds; }
  bool IsDeviceAttached() const { return m_attached; }

  // The user's choices (wired to the models and the selector by Create).
  void OnBufferSizeChosen(uint32_t size);
  void OnSampleRateChosen(double rate);
  void OnClockSourceChosen(int32_t index);

 private:
  StandardPropertiesModule(IViewEngine* engine, StandardPropertiesParts parts);
  void BuildClockSources(const VariantFast& list);
  void SelectClockSource(int32_t index);
  // Through the root of the tree; nothing outside one.
  void Write(int32_t offset, const VariantFast& value);

  IViewEngine* m_engine;
  StandardPropertiesParts m_parts;
  int32_t m_pendingBufferSize = 0;
  bool m_bufferRangeKnown = false;
  int32_t m_pendingClockSource = -1;
  bool m_clockListKnown = false;
  bool m_attached = false;
  bool m_applying = false;  // inside SetParamValueLocal: nothing is written
  std::vector<int32_t> m_kinds;
};

}  // namespace ZQ
