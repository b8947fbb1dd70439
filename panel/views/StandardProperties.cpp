/*
 * Sits between the device's parameter values and the controls that show them. SetParamValueLocal
 * sorts each incoming value by its offset and passes it to a model, the clock selector or a label
 * callback; the On...Chosen methods carry user choices the other way through Write. The two
 * directions share m_applying, which silences Write while a device value is being shown. Buffer
 * size and clock index may arrive before the range or list they depend on, so they are parked in
 * pending fields until then.
 */
#include "panel/views/StandardProperties.h"

#include <cstring>

#include "devicecontrol/LRootModule.h"
#include "zq/base/Exception.h"

namespace ZQ {

namespace {

struct ClockKindName {
  int32_t kind;
  const char16_t* stringId;
};
// Several kinds may share one text. Kind 0 is the internal clock, and code below treats every
// other kind as external.
constexpr ClockKindName kClockKindNames[] = {
    {0, u"CLOCK_SOURCE_INTERNAL"},
    {ClockKindCode("spdf"), u"CLOCK_SOURCE_SPDIF"},
    {ClockKindCode("spdo"), u"CLOCK_SOURCE_SPDIF"},
    {ClockKindCode("virt"), u"CLOCK_SOURCE_WORDCLOCK"},
    {ClockKindCode("adto"), u"CLOCK_SOURCE_ADAT"},
    {ClockKindCode("adt9"), u"CLOCK_SOURCE_ADAT"},
    {ClockKindCode("asbu"), u"CLOCK_SOURCE_AES"},
};

// The device's latency value: the input and the output latency, two signed 32-bit integers,
// little-endian.
constexpr int32_t kLatenciesParamId = -244;

int32_t LittleEndianInt32(const uint8_t* bytes) {
  // Each byte is widened to unsigned before shifting, so a top byte of 0x80 or more does not
  // overflow a signed int. Bytes 80 01 00 00 give 128 + 256 = 384.
  return int32_t(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                 uint32_t(bytes[3]) << 24);
}

}  // namespace

RCPtr<StandardPropertiesModule> StandardPropertiesModule::Create(IViewEngine* engine,
                                                                 StandardPropertiesParts parts) {
  RCPtr<StandardPropertiesModule> module(new StandardPropertiesModule(engine, std::move(parts)));
  // The callbacks capture a plain pointer, so they hold no reference to the module and do not keep
  // it alive.
  StandardPropertiesModule* self = module.Get();
  // The module lives as long as the views that hold the parts; the callbacks end with them.
  if (self->m_parts.bufferSize != nullptr) {
    self->m_parts.bufferSize->onSizeChosen = [self](uint32_t size) { self->OnBufferSizeChosen(size); };
  }
  if (self->m_parts.sampleRate != nullptr) {
    self->m_parts.sampleRate->onRateChosen = [self](double rate) { self->OnSampleRateChosen(rate); };
  }
  if (self->m_parts.clockSources != nullptr) {
    self->m_parts.clockSources->onChosen = [self](int32_t index) { self->OnClockSourceChosen(index); };
  }
  // Nothing is attached yet, so this disables the controls from the start.
  self->ShowAttachedState();
  return module;
}

StandardPropertiesModule::StandardPropertiesModule(IViewEngine* engine,
                                                   StandardPropertiesParts parts)
    : IDriverStandardProperties(kParamCount), m_engine(engine), m_parts(std::move(parts)) {}

ZQRESULT StandardPropertiesModule::SetParamValueLocal(const Descriptor& descriptor,
                                                      const VariantFast& value, bool) {
  // A selection the module makes while it applies a device value is no choice of the user's,
  // whichever id is applied (a pending clock index is applied with the clock list).
  const bool wasApplying = m_applying;
  m_applying = true;
  // Puts the earlier flag value back on every way out, including the early return and the throw
  // for an unknown id. Restoring the old value instead of false keeps a nested call from ending
  // the outer one's protection.
  struct Restore {
    bool& flag;
    bool value;
    ~Restore() { flag = value; }
  } restore{m_applying, wasApplying};
  switch (descriptor.id - GetFirstParamID()) {
    case kBufferSize: {
      const std::optional<int32_t> size = ReadInt32(value);
      if (!size) break;
      // Until a range is known the size is only remembered, and a later size replaces an earlier
      // one.
      if (m_bufferRangeKnown) {
        if (m_parts.bufferSize != nullptr && *size >= 0) m_parts.bufferSize->SetBufferSize(uint32_t(*size));
      } else {
        m_pendingBufferSize = *size;
      }
      // The labels wait for a first sample rate; the kSampleRate case refreshes them when it
      // arrives.
      if (m_parts.sampleRate != nullptr && m_parts.sampleRate->GetSampleRate() != 0.0) {
        UpdateLatencyLabels();
      }
      break;
    }
    case kBufferRange:
      // A rejected range leaves m_bufferRangeKnown false, so the pending size keeps waiting for a
      // valid one.
      if (m_parts.bufferSize == nullptr || m_parts.bufferSize->SetRange(value) < 0) break;
      if (!m_bufferRangeKnown && m_pendingBufferSize > 0) {
        m_parts.bufferSize->SetBufferSize(uint32_t(m_pendingBufferSize));
      }
      m_bufferRangeKnown = true;
      break;
    case kSampleRate: {
      const std::optional<double> rate = ReadDouble(value);
      if (!rate) break;
      if (m_parts.sampleRate != nullptr) m_parts.sampleRate->SetSampleRate(*rate);
      UpdateLatencyLabels();
      if (m_parts.sampleRateChanged) m_parts.sampleRateChanged(*rate);
      break;
    }
    case kRateList: {
      // {index a, index b, rate 0, rate 1, ...}: a valid b selects its rate and locks the
      // choice; otherwise a selects and the choice is free.
      const uint32_t count = ArrayCountOf(value);
      if (count <= 2 || m_parts.sampleRate == nullptr) break;
      std::vector<double> rates;
      rates.reserve(count - 2);
      for (uint32_t i = 2; i < count; ++i) {
        const std::optional<double> rate = ReadDouble(ItemOf(value, i));
        // One unreadable rate drops the whole list: skipping just that entry would shift the later
        // ones, and the indices a and b would point at the wrong rates.
        if (!rate) return 0;
        rates.push_back(*rate);
      }
      const std::optional<int32_t> a = ReadInt32(ItemOf(value, 0));
      const std::optional<int32_t> b = ReadInt32(ItemOf(value, 1));
      // The cast turns a negative b into a huge index that fails the test. For {0, -1, 44100,
      // 48000}, b becomes 4294967295, so a = 0 selects 44100 and the choice stays free.
      if (b && uint32_t(*b) < rates.size()) {
        m_parts.sampleRate->SetRates(rates, uint32_t(*b), false);
      } else if (a) {
        m_parts.sampleRate->SetRates(rates, uint32_t(*a), true);
      }
      break;
    }
    case kClockSource: {
      const std::optional<int32_t> index = ReadInt32(value);
      if (!index) break;
      // An index means nothing without m_kinds, which tells whether the source is external, so it
      // waits for the first list.
      if (m_clockListKnown) {
        SelectClockSource(*index);
      } else {
        m_pendingClockSource = *index;
      }
      break;
    }
    case kClockSources:
      if (!value.IsArray()) break;
      BuildClockSources(value);
      // Runs after BuildClockSources, which fills m_kinds. Only the first list consults the
      // pending index; from then on each reported index is applied directly.
      if (!m_clockListKnown && m_pendingClockSource >= 0 &&
          uint32_t(m_pendingClockSource) < m_kinds.size()) {
        SelectClockSource(m_pendingClockSource);
      }
      m_clockListKnown = true;
      break;
    case kClockState:
      if (const std::optional<int32_t> state = ReadInt32(value)) ShowClockState(*state);
      break;
    default:
      ThrowLogicError(Here("ZQ::StandardPropertiesModule::SetParamValueLocal"));
  }
  return 0;
}

WideString StandardPropertiesModule::ClockKindText(int32_t kind) const {
  for (const ClockKindName& name : kClockKindNames) {
    // Without a getString callback even a listed kind falls through to its four characters.
    if (name.kind == kind && m_parts.getString) return m_parts.getString(name.stringId);
  }
  char16_t text[5];
  for (int i = 0; i < 4; ++i) {
    const char c = char(uint32_t(kind) >> (24 - 8 * i));
    text[i] = c >= 0x20 && c < 0x7F ? char16_t(c) : u'?';
  }
  text[4] = 0;
  return WideString(text);
}

void StandardPropertiesModule::BuildClockSources(const VariantFast& list) {
  // Every entry gets an item and a kind, so the two always have the same length; an entry
  // that is not {kind, number} reads as kind -1 ("????").
  const uint32_t count = ArrayCountOf(list);
  m_kinds.clear();
  std::vector<WideString> texts;
  for (uint32_t i = 0; i < count; ++i) {
    const std::optional<int32_t> kind = ReadInt32(ItemOf(ItemOf(list, i), 0));
    m_kinds.push_back(kind ? *kind : -1);
    texts.push_back(ClockKindText(m_kinds.back()));
  }
  if (m_parts.clockSources != nullptr) {
    // New items clear the selection: the index in effect is shown again where it fits.
    const int32_t shown = m_parts.clockSources->GetSelected();
    m_parts.clockSources->SetItems(texts);
    // Before the first list is known there is no index in effect to bring back; the caller applies
    // the pending one instead.
    if (m_clockListKnown && shown >= 0 && uint32_t(shown) < count) {
      m_parts.clockSources->Select(shown);
    }
  }
}

void StandardPropertiesModule::SelectClockSource(int32_t index) {
  // An index outside the list changes nothing: selection, follow state and rate control all stay
  // as they were.
  if (index < 0 || uint32_t(index) >= m_kinds.size()) return;
  if (m_parts.clockSources != nullptr) m_parts.clockSources->Select(index);
  SampleRateModel* rate = m_parts.sampleRate;
  // An unreadable entry has kind -1 and therefore counts as external.
  const bool external = m_kinds[uint32_t(index)] != 0;
  if (rate != nullptr) rate->SetFollowDeviceRate(external);
  if (m_parts.setSampleRateEnabled) m_parts.setSampleRateEnabled(!external && m_attached);
}

void StandardPropertiesModule::SetDeviceAttached(bool attached) {
  // Set first, because both calls below read it. On detaching, the latency labels fall back to
  // zeros.
  m_attached = attached;
  ShowAttachedState();
  UpdateLatencyLabels();
}

void StandardPropertiesModule::ShowAttachedState() {
  // The rate is free while attached unless an external clock is the selected source.
  bool externalClock = false;
  if (m_clockListKnown && m_parts.clockSources != nullptr) {
    // Asks the selector rather than a stored index. With no selection the clock counts as
    // internal, so an attached device gets a free rate.
    const int32_t shown = m_parts.clockSources->GetSelected();
    externalClock = shown >= 0 && uint32_t(shown) < m_kinds.size() && m_kinds[uint32_t(shown)] != 0;
  }
  if (m_parts.setSampleRateEnabled) m_parts.setSampleRateEnabled(m_attached && !externalClock);
  if (m_parts.clockSources != nullptr) m_parts.clockSources->SetEnabled(m_attached);
  if (m_parts.setBufferSizeEnabled) m_parts.setBufferSizeEnabled(m_attached);
}

void StandardPropertiesModule::ShowClockState(int32_t state) {
  // State 0 shows the absent-clock label, 2 shows the rate mismatch and 1 turns both off. Other
  // values leave the labels as they are.
  if (state < 0 || state > 2) return;
  if (m_parts.showClockExternalAbsent) m_parts.showClockExternalAbsent(state == 0);
  if (m_parts.showClockRateMismatch) m_parts.showClockRateMismatch(state == 2);
}

void StandardPropertiesModule::UpdateLatencyLabels() {
  double input = 0.0;
  double output = 0.0;
  if (m_attached && m_engine != nullptr) {
    VariantFast value;
    uint32_t size = 0;
    // Both latencies stay 0 unless the engine returns a buffer of exactly 8 bytes. An input of 256
    // and an output of 300 are shown as "256", "300" and "556".
    if (m_engine->GetParamValue(Descriptor{kLatenciesParamId, {}}, value) >= 0 &&
        value.GetType() == VariantType::Buffer) {
      const auto* bytes = static_cast<const uint8_t*>(value.GetData(size));
      if (bytes != nullptr && size == 8) {
        input = LittleEndianInt32(bytes);
        output = LittleEndianInt32(bytes + 4);
      }
    }
  }
  if (m_parts.setLatencies) {
    // The sum is made in double, so two large 32-bit values cannot overflow.
    m_parts.setLatencies(NumberText(input), NumberText(output), NumberText(input + output));
  }
}

void StandardPropertiesModule::Write(int32_t offset, const VariantFast& value) {
  // Blocks writes of every id, not just the one being applied, since applying a clock list can
  // also move the selection.
  if (m_applying) return;
  auto* root = dynamic_cast<IRootModule*>(GetTopModule());
  if (root == nullptr) return;
  root->ReportParamValue(Descriptor{GetFirstParamID() + offset, {}}, value, 0);
}

void StandardPropertiesModule::OnBufferSizeChosen(uint32_t size) {
  Write(kBufferSize, VariantFast(int32_t(size)));
}

void StandardPropertiesModule::OnSampleRateChosen(double rate) {
  VariantFast value;
  value.SetDouble(rate);
  Write(kSampleRate, value);
}

void StandardPropertiesModule::OnClockSourceChosen(int32_t index) {
  // Sends the position in the list, not the clock kind. The follow state and the rate control
  // change only when the device reports the index back through SetParamValueLocal.
  Write(kClockSource, VariantFast(index));
}

}  // namespace ZQ
