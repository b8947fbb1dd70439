// DeviceParameters.cpp: see DeviceParameters.h.
#include "trellink/DeviceParameters.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cadrel/interface/ControlFilterRecords.h"
#include "trellink/TrellinkBoundary.h"

namespace trellink {

namespace {

using namespace cadrel;

// The product name is a device parameter as well but is not in this list, so a refresh does not
// read it.
constexpr int32_t kRefreshed[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, kQoriParamLatencies};

// A rate list read while the configuration changes is read again, at most this often.
constexpr int kRateListAttempts = 8;

// The array type admits only literals of four characters plus terminator. The uint8_t casts keep a
// negative char from spreading its sign into the higher bytes. "virt" packs to 0x76697274.
constexpr int32_t FourCharacters(const char (&code)[5]) {
  return int32_t(uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
                 uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3])));
}

// Clock kinds by a word of the source's name (compared without case), first match wins. A
// name that matches none is an external clock of no known kind and reads as word clock.
struct ClockKind {
  // Must be lower case, because ContainsIgnoringCase folds the searched text but not the word.
  const char* word;
  int32_t kind;
};
// The order decides names that hold several words: "ADAT Optical" meets "adat" first and reads as
// adto, while "S/PDIF Optical" reads as spdf and never reaches "optical".
constexpr ClockKind kClockKinds[] = {
    {"internal", 0},
    {"adat", FourCharacters("adto")},
    {"aes", FourCharacters("asbu")},
    {"word", FourCharacters("virt")},
    {"s/pdif", FourCharacters("spdf")},
    {"spdif", FourCharacters("spdf")},
    {"coax", FourCharacters("spdf")},
    {"optical", FourCharacters("spdo")},
    {"toslink", FourCharacters("spdo")},
};
constexpr int32_t kUnknownExternalClock = FourCharacters("virt");

// Tries the word at every position of the text. The test for 0 stops a comparison at the end of
// the text, and the uint8_t cast is needed because std::tolower is undefined for negative char
// values. An empty text contains nothing.
bool ContainsIgnoringCase(const char* text, const char* word) {
  const size_t length = std::strlen(word);
  for (const char* at = text; *at != 0; ++at) {
    size_t i = 0;
    while (i < length && at[i] != 0 && std::tolower(uint8_t(at[i])) == word[i]) ++i;
    if (i == length) return true;
  }
  return false;
}

// Turns a driver status into a result for both outcomes, success included: any status that passes
// NT_SUCCESS gives kQoriOk, any other kQoriFailed.
int32_t Refused(NTSTATUS status) { return NT_SUCCESS(status) ? kQoriOk : kQoriFailed; }

// The driver's fixed fields may be filled to the last character without a terminator, so the
// length is bounded by N: a four-character field holding "ABCD" yields all four.
template <size_t N>
std::string TerminatedText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Builds one flat array: selected index, streaming index, then the rates from element 2 on. With
// index 1 selected, nothing streaming and rates of 44100 and 48000 Hz the value is [1, -1,
// 44100.0, 48000.0]. The list takes several requests, so each entry's configuration id is checked
// against the one read at the start, and `value` is set only from a list that matched throughout.
int32_t ReadRates(ControlFilterLink& link, ZQ::VariantBase& value) {
  for (int attempt = 0; attempt < kRateListAttempts; ++attempt) {
    SampleRateInfo info{};
    NTSTATUS status =
        link.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_INFO, &info);
    // A failure here ends the reading at once; only a failing or mismatched entry leads to another
    // attempt.
    if (!NT_SUCCESS(status)) return kQoriFailed;
    std::vector<ZQ::VariantBase> items(2);
    items[0].SetInt32(int32_t(info.selectedIndex));
    items[1].SetInt32(info.streamingIndex == kNoStreamingIndex ? -1 : int32_t(info.streamingIndex));
    bool consistent = true;
    for (uint32_t index = 0; index < info.rateCount && consistent; ++index) {
      SampleRateEntry entry{};
      status = link.GetIndexed(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_ENTRY,
                               index, &entry, sizeof entry);
      // A list that shrank or belongs to another configuration now: read it again.
      consistent = NT_SUCCESS(status) && entry.configurationId == info.configurationId;
      if (consistent) items.emplace_back().SetDouble(double(entry.rateHz));
    }
    // Starts over from the info request with a fresh array, because the count, the indexes and the
    // configuration id may all have changed. An entry that keeps failing uses up the attempts and
    // ends in kQoriFailed.
    if (!consistent) continue;
    value.SetArray(items.data(), uint32_t(items.size()));
    return kQoriOk;
  }
  return kQoriFailed;
}

// Serves parameters 6 and 7 from the same property: 6 reduces the list to the current source's
// index, any other id gives the whole list.
int32_t ReadClockSources(ControlFilterLink& link, int32_t id, ZQ::VariantBase& value) {
  ClockSourceList list{};
  if (!NT_SUCCESS(link.Get(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_CLOCK_SOURCES, &list))) {
    return kQoriFailed;
  }
  // The count comes from the driver, so it is capped before it bounds the loops over the entries.
  const uint32_t count = list.count < kMaxClockSources ? list.count : kMaxClockSources;
  if (id == 6) {
    int32_t current = 0;
    for (uint32_t i = 0; i < count; ++i) {
      // Reports the entry's own index field, not its position in the list. If several entries are
      // marked the last one wins, and if none is the answer is 0.
      if (list.entries[i].isCurrent != 0) current = list.entries[i].index;
    }
    value.SetInt32(current);
    return kQoriOk;
  }
  std::vector<ZQ::VariantBase> sources(count);
  for (uint32_t i = 0; i < count; ++i) {
    ZQ::VariantBase pair[2];
    // A source named "ADAT 1" with index 3 becomes the pair [adto, 3], its kind packed by
    // FourCharacters.
    pair[0].SetInt32(ClockKindOfName(TerminatedText(list.entries[i].name).c_str()));
    pair[1].SetInt32(list.entries[i].index);
    sources[i].SetArray(pair, 2);
  }
  value.SetArray(sources.data(), count);
  return kQoriOk;
}

}  // namespace

// The id range is half open: first id plus count is already outside. WriteDeviceParameter uses
// this to tell read-only parameters from unknown ones.
bool IsDeviceParameter(int32_t id) {
  return (id >= kQoriParamFirstDeviceId && id < kQoriParamFirstDeviceId + kQoriParamDeviceCount) ||
         id == kQoriParamProductName || id == kQoriParamLatencies;
}

std::span<const int32_t> RefreshedParameters() { return kRefreshed; }

// "Coax In" gives spdf; "MADI" matches no word and gives virt, the same as "Word Clock". The name
// must be a terminated, non-null string.
int32_t ClockKindOfName(const char* name) {
  for (const ClockKind& kind : kClockKinds) {
    if (ContainsIgnoringCase(name, kind.word)) return kind.kind;
  }
  return kUnknownExternalClock;
}

// Clears the value first, so that after a failed read it is empty rather than holding an earlier
// result. Each case then sets it only once its driver request has succeeded.
int32_t ReadDeviceParameter(ControlFilterLink& link, int32_t id, ZQ::VariantBase& value) {
  value.Clear();
  switch (id) {
    case 0:
    case 1: {
      DriverVersionInfo version{};
      if (!NT_SUCCESS(link.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_VERSION, &version))) {
        return kQoriFailed;
      }
      // Large enough for the longest text: four 32-bit numbers of ten digits with three dots take
      // 43 characters and a terminator.
      char text[64];
      if (id == 0) {
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", version.driverMajor, version.driverMinor,
                      version.reserved1, version.driverBuild);
      } else {
        std::snprintf(text, sizeof text, "%u.%u.%u", version.firmwareMajor, version.firmwareMinor,
                      version.firmwareSubMinor);
      }
      value.SetString(text);
      return kQoriOk;
    }
    case 2: {
      uint32_t frames = 0;
      const NTSTATUS status =
          link.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, &frames);
      if (NT_SUCCESS(status)) value.SetInt32(int32_t(frames));
      return Refused(status);
    }
    case 3: {
      BufferSizeInfo sizes{};
      if (!NT_SUCCESS(link.Get(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_BUFFER_SIZES, &sizes))) {
        return kQoriFailed;
      }
      ZQ::VariantBase items[3];
      items[0].SetInt32(int32_t(sizes.minimumFrames));
      items[1].SetInt32(int32_t(sizes.maximumFrames));
      items[2].SetInt32(sizes.granularityFrames > 0 ? sizes.granularityFrames : -1);
      value.SetArray(items, 3);
      return kQoriOk;
    }
    case 4: {
      uint32_t rate = 0;
      const NTSTATUS status =
          link.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, &rate);
      if (NT_SUCCESS(status)) value.SetDouble(double(rate));
      return Refused(status);
    }
    case 5:
      return ReadRates(link, value);
    case 6:
    case 7:
      return ReadClockSources(link, id, value);
    case 8:
    case 9:
    case 10: {
      // These three parameters share one 32-bit read and differ only in the property and in the
      // type they report.
      const uint32_t item = id == 8   ? KSPROPERTY_DEVICECONTROL_CLOCK_STATUS
                            : id == 9 ? KSPROPERTY_DEVICECONTROL_STREAMING
                                      : KSPROPERTY_DEVICECONTROL_ENGINE_RUN;
      uint32_t word = 0;
      const NTSTATUS status = link.Get(KSPROPSETID_DeviceControl, item, &word);
      if (!NT_SUCCESS(status)) return kQoriFailed;
      // The clock status keeps its number; the other two become booleans, true for any nonzero
      // word.
      if (id == 8) {
        value.SetInt32(int32_t(word));
      } else {
        value.SetBool(word != 0);
      }
      return kQoriOk;
    }
    case 11: {
      SampleRateInfo info{};
      const NTSTATUS status =
          link.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_INFO, &info);
      // This is the same id that ReadRates compares its entries with.
      if (NT_SUCCESS(status)) value.SetInt32(int32_t(info.configurationId));
      return Refused(status);
    }
    case kQoriParamProductName: {
      DeviceDescription description{};
      const NTSTATUS status =
          link.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_DESCRIPTION, &description);
      if (NT_SUCCESS(status)) value.SetString(TerminatedText(description.productName).c_str());
      return Refused(status);
    }
    case kQoriParamLatencies: {
      LatencyInfo latencies{};
      if (!NT_SUCCESS(link.Get(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_LATENCIES, &latencies))) {
        return kQoriFailed;
      }
      uint8_t bytes[8];
      for (int i = 0; i < 4; ++i) {
        // Eight bytes, input latency first, each low byte first whatever the processor's order:
        // 256 input frames start the buffer with 00 01 00 00.
        bytes[i] = uint8_t(latencies.inputFrames >> (8 * i));
        bytes[4 + i] = uint8_t(latencies.outputFrames >> (8 * i));
      }
      value.SetBuffer(bytes, sizeof bytes);
      return kQoriOk;
    }
    default:
      return kQoriNotImplemented;
  }
}

// Checks the type and range of a value before the driver sees it; whether the device accepts the
// value is left to the driver, whose refusal comes back as kQoriFailed.
int32_t WriteDeviceParameter(ControlFilterLink& link, int32_t id, const ZQ::VariantBase& value) {
  switch (id) {
    case 2: {
      const int32_t frames = value.GetInt32();
      // Refusing zero and negative counts also keeps the conversion to uint32_t from turning -1
      // into a huge size.
      if (!value.IsNumeric() || frames <= 0) return kQoriInvalidArgument;
      return Refused(link.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_BUFFER_SIZE,
                              uint32_t(frames)));
    }
    case 4: {
      const double hz = std::round(value.GetDouble());
      // The range is tested after rounding, so 0.5 becomes 1 and passes while 0.4 becomes 0 and is
      // refused. The negated form also refuses NaN, for which both comparisons are false, and the
      // upper bound keeps the cast to uint32_t defined.
      if (!value.IsNumeric() || !(hz >= 1.0 && hz <= double(UINT32_MAX))) {
        return kQoriInvalidArgument;
      }
      return Refused(link.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE,
                              uint32_t(hz)));
    }
    case 6: {
      if (!value.IsNumeric()) return kQoriInvalidArgument;
      // A selection uses the same structure as the list that is read: one entry, with only its
      // index filled in and the rest zero.
      ClockSourceList selection{};
      selection.count = 1;
      selection.entries[0].index = value.GetInt32();
      return Refused(link.Set(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_CLOCK_SOURCES, selection));
    }
    case 10:
      // A number is required here too, and it is sent to the driver as exactly 1 or 0.
      if (!value.IsNumeric()) return kQoriInvalidArgument;
      return Refused(link.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_ENGINE_RUN,
                              uint32_t(value.GetBool() ? 1 : 0)));
    default:
      // A parameter that exists but cannot be set, such as the product name, is an invalid
      // argument; an id that is no device parameter is not implemented.
      return IsDeviceParameter(id) ? kQoriInvalidArgument : kQoriNotImplemented;
  }
}

}  // namespace trellink
