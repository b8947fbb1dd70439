// usb_capture_packets.cpp: arbitrary packet results of a completed capture request, as a
// device and its bus can return them (a status and a received length per packet), through
// the transport's capture walk: the scan that decides each millisecond, the compaction that
// moves the good milliseconds together and writes silence for the bad ones, both as the
// completion runs them (compacted while scanned) and as two steps. Also arbitrary feedback
// endpoint values against each nominal rate.
//
// Input: byte 0 picks the microframe packets per millisecond (1 or 8) and the frame size,
// byte 1 the milliseconds of the request (1 to 16) and the maximum packet size; then per
// packet a status byte and a 16-bit length; then per millisecond the frames of silence a
// bad millisecond is replaced by; the rest is read as feedback values. Missing bytes are 0.
//
// Property: no input makes the walk touch memory outside the transfer buffer; both ways of
// running it leave the same bytes; a good millisecond is its packets' bytes back to back and
// in order, a bad one silence of the length asked for within its packets' room; the result
// is a whole number of frames. An accepted feedback value stands for a rate within 96% and
// 105% of the nominal one.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cadrel/engine/IsoRing.h"
#include "fuzz/FuzzCheck.h"

namespace {

using cadrel::CaptureScan;
using cadrel::kMaxUrbMilliseconds;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
  uint16_t Word() { return uint16_t(Byte() | Byte() << 8); }
  bool Empty() const { return m_at >= m_size; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

constexpr uint32_t kFrameBytes[] = {2, 3, 4, 6, 8, 12, 18, 24, 30, 36};
constexpr USBD_STATUS kStatuses[] = {USBD_STATUS_SUCCESS, USBD_STATUS_XACT_ERROR,
                                  USBD_STATUS_BAD_START_FRAME, USBD_STATUS_DATA_OVERRUN};

// The request's URB with its packet records, and the transfer buffer the packets point into.
struct CaptureRequest {
  std::vector<uint8_t> urbBytes;
  std::vector<uint8_t> buffer;

  usb::UrbIsochTransfer& Urb() {
    return *reinterpret_cast<usb::UrbIsochTransfer*>(urbBytes.data());
  }
};

void CheckCaptureWalk(Input& in) {
  const uint8_t shape = in.Byte();
  const uint32_t ppm = (shape & 1) != 0 ? 8 : 1;
  const uint32_t frameBytes = kFrameBytes[(shape >> 1) % std::size(kFrameBytes)];
  const uint8_t size = in.Byte();
  const uint32_t milliseconds = (size & 15) + 1;
  // Room for 1 to 32 frames in each packet, not always a whole number of them.
  const uint32_t maxPacket = frameBytes * ((size >> 4) * 2 + 1) + (shape >> 7);
  const uint32_t packets = milliseconds * ppm;
  const uint32_t bufferBytes = packets * maxPacket;

  CaptureRequest request;
  request.urbBytes.assign(usb::IsoUrbSize(packets), 0);
  request.buffer.assign(bufferBytes, 0);
  for (uint32_t b = 0; b < bufferBytes; ++b) request.buffer[b] = uint8_t(b * 7 + 1);
  usb::UrbIsochTransfer& urb = request.Urb();
  urb.NumberOfPackets = packets;
  urb.TransferBuffer = request.buffer.data();
  for (uint32_t k = 0; k < packets; ++k) {
    urb.IsoPacket[k].Offset = k * maxPacket;
    urb.IsoPacket[k].Status = kStatuses[in.Byte() % std::size(kStatuses)];
    urb.IsoPacket[k].Length = in.Word();
  }
  uint32_t silence[kMaxUrbMilliseconds];
  for (uint32_t i = 0; i < milliseconds; ++i) silence[i] = in.Byte();
  const std::vector<uint8_t> received = request.buffer;
  CaptureRequest copy = request;
  copy.Urb().TransferBuffer = copy.buffer.data();

  // As a completion runs it: compacted while scanned, then the bad milliseconds silenced.
  CaptureScan scan;
  cadrel::ScanCaptureInPlace(urb, bufferBytes, ppm, frameBytes, maxPacket, scan);
  FUZZ_CHECK(scan.milliseconds == milliseconds);
  FUZZ_CHECK(scan.compacted == (milliseconds == 1));
  bool anyBad = false;
  for (uint32_t i = 0; i < milliseconds; ++i) anyBad = anyBad || scan.bad[i];
  const uint32_t bytes =
      scan.compacted && !scan.bad[0]
          ? scan.bytes[0]
          : cadrel::CompactCapture(urb, bufferBytes, ppm, frameBytes, maxPacket, scan, silence);

  // In two steps.
  CaptureScan twoStep;
  cadrel::ScanCapture(copy.Urb(), bufferBytes, ppm, frameBytes, maxPacket, twoStep);
  const uint32_t twoStepBytes =
      cadrel::CompactCapture(copy.Urb(), bufferBytes, ppm, frameBytes, maxPacket, twoStep, silence);
  FUZZ_CHECK(bytes == twoStepBytes);
  FUZZ_CHECK(bytes <= bufferBytes);
  FUZZ_CHECK(bytes % frameBytes == 0);
  FUZZ_CHECK(std::memcmp(request.buffer.data(), copy.buffer.data(), bytes) == 0);

  // Against the packets as they arrived.
  uint32_t position = 0;
  for (uint32_t i = 0; i < milliseconds; ++i) {
    FUZZ_CHECK(scan.bad[i] == twoStep.bad[i]);
    const uint32_t roomEnd = (i + 1) * ppm * maxPacket;
    if (scan.bad[i]) {
      uint32_t length = silence[i] * frameBytes;
      if (position + length > roomEnd) length = roomEnd - position;
      length -= length % frameBytes;
      for (uint32_t b = 0; b < length; ++b) FUZZ_CHECK(request.buffer[position + b] == 0);
      position += length;
      continue;
    }
    for (uint32_t j = 0; j < ppm; ++j) {
      const usb::IsoPacketDescriptor& packet = urb.IsoPacket[i * ppm + j];
      const uint32_t length = packet.Length < maxPacket ? packet.Length : maxPacket;
      FUZZ_CHECK(length != 0 && length % frameBytes == 0);
      FUZZ_CHECK(std::memcmp(request.buffer.data() + position, received.data() + packet.Offset,
                             length) == 0);
      position += length;
    }
    FUZZ_CHECK(position <= roomEnd);
  }
  FUZZ_CHECK(position == bytes);
}

void CheckFeedback(Input& in) {
  constexpr uint32_t kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
  while (!in.Empty()) {
    const uint32_t nominal = kRates[in.Byte() % std::size(kRates)];
    const uint32_t length = 3 + (in.Byte() & 1);
    uint8_t value[4] = {in.Byte(), in.Byte(), in.Byte(), in.Byte()};
    cadrel::FeedbackRate rate{};
    if (!cadrel::ParseFeedbackValue(value, length, nominal, rate)) continue;
    FUZZ_CHECK(uint64_t(rate.measuredRateHz) * 100 >= uint64_t(nominal) * 96);
    FUZZ_CHECK(uint64_t(rate.measuredRateHz) * 100 <= uint64_t(nominal) * 105);
    FUZZ_CHECK(rate.remainder == rate.measuredRateHz % 1000);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  CheckCaptureWalk(in);
  CheckFeedback(in);
  return 0;
}
