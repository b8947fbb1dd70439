// SampleRateRange.cpp: see SampleRateRange.h.
#include "cadrel/engine/SampleRateRange.h"

#include <array>

#include "platform/kernel/DebugPrint.h"
#include "platform/usb/LittleEndian.h"

namespace cadrel {

namespace {

// Turns a RANGE reply into a rate list in two passes. ExpandRangeReply decodes the subranges in
// reply order and ExpandSubrange adds their rates to a fixed-size RateCollector; the pool array is
// allocated only afterwards, when the exact count is known. Rates stay in the order they were
// found: nothing sorts them or removes duplicates, so overlapping subranges can list a rate twice.
constexpr uint32_t kSubrangeBytes = 12;
constexpr uint32_t kCountBytes = 2;

// The rates a wide subrange keeps: those of them that lie on its grid.
constexpr uint32_t kStandardRates[] = {8000,   11025,  16000,  22050,  24000,  32000,
                                       44100,  48000,  64000,  88200,  96000,  176400,
                                       192000, 352800, 384000, 705600, 768000};

// Collects rates up to the list's capacity.
class RateCollector {
 public:
  // A full collector drops the rate and sets a flag, so callers can add in a loop without checking
  // capacity.
  void Add(uint32_t rate) {
    if (m_count == kMaxSampleRates) {
      m_overflowed = true;
      return;
    }
    m_rates[m_count++] = rate;
  }
  uint32_t Count() const { return m_count; }
  bool Overflowed() const { return m_overflowed; }
  const std::array<uint32_t, kMaxSampleRates>& Rates() const { return m_rates; }

 private:
  std::array<uint32_t, kMaxSampleRates> m_rates{};
  uint32_t m_count = 0;
  bool m_overflowed = false;
};

void ExpandSubrange(uint32_t index, uint32_t minimum, uint32_t maximum, uint32_t resolution,
                    RateCollector& rates) {
  if (minimum > maximum) {
    kernel::DbgPrint("Range entry %u skipped: minimum %u above maximum %u\n", index, minimum,
                     maximum);
    return;
  }
  if (minimum > kMaxSampleRateHz) {
    kernel::DbgPrint("Range entry %u skipped: minimum %u above %u\n", index, minimum,
                     kMaxSampleRateHz);
    return;
  }
  // The minimum is already known to be within the ceiling, so the cut keeps minimum <= maximum and
  // the subtraction below cannot wrap.
  if (maximum > kMaxSampleRateHz) {
    kernel::DbgPrint("Range entry %u cut at %u\n", index, kMaxSampleRateHz);
    maximum = kMaxSampleRateHz;
  }
  // Resolution 0 must leave here, before it is used as a divisor.
  if (minimum == maximum || resolution == 0) {
    rates.Add(minimum);
    return;
  }
  // Counts intervals, one fewer than the rates: 44100 to 48000 in steps of 3900 gives 1, hence two
  // rates.
  const uint32_t steps = (maximum - minimum) / resolution;
  if (steps < kMaxRangeExpansion) {
    for (uint32_t step = 0; step <= steps; ++step) rates.Add(minimum + step * resolution);
    return;
  }
  kernel::DbgPrint("Range entry %u holds %u rates; keeping the standard ones\n", index,
                   steps + 1);
  for (uint32_t rate : kStandardRates) {
    // The minimum is compared first because the unsigned subtraction would wrap below it. For 8000
    // to 192000 by 1000, 16000 stays, but 11025 goes: 3025 % 1000 is 25.
    if (rate >= minimum && rate <= maximum && (rate - minimum) % resolution == 0) rates.Add(rate);
  }
}

}  // namespace

PoolArray<uint32_t> ExpandRangeReply(const uint8_t* reply, uint32_t length) {
  PoolArray<uint32_t> list;
  if (reply == nullptr || length < kCountBytes) return list;
  const uint32_t claimed = uint32_t(reply[0]) | uint32_t(reply[1]) << 8;
  // Whole entries only: 256 bytes give 254 / 12 = 21, and the 2 left over are ignored.
  const uint32_t received = (length - kCountBytes) / kSubrangeBytes;
  uint32_t subranges = claimed;
  if (claimed > received) {
    kernel::DbgPrint("Range reply claims %u entries, %u received\n", claimed, received);
    subranges = received;
  }

  RateCollector rates;
  for (uint32_t i = 0; i < subranges; ++i) {
    const uint8_t* entry = reply + kCountBytes + i * kSubrangeBytes;
    const uint32_t minimum = usb::ReadLe32(entry);
    const uint32_t maximum = usb::ReadLe32(entry + 4);
    const uint32_t resolution = usb::ReadLe32(entry + 8);
    kernel::DbgPrint("Entry number %d, Min = %d, Max %d, Res %d \n", int(i), int(minimum),
                     int(maximum), int(resolution));
    ExpandSubrange(i, minimum, maximum, resolution, rates);
  }
  if (rates.Overflowed()) kernel::DbgPrint("Rate list full at %u rates\n", kMaxSampleRates);
  kernel::DbgPrint("Number of sample rates: %d\n", int(rates.Count()));
  if (rates.Count() == 0 || !list.Allocate(rates.Count(), kEngineRateListTag)) return list;
  for (uint32_t i = 0; i < rates.Count(); ++i) {
    list[i] = rates.Rates()[i];
    kernel::DbgPrint("Added sample rate %d\n", int(list[i]));
  }
  return list;
}

}  // namespace cadrel
