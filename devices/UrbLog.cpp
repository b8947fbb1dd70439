// UrbLog.cpp: bus event recording and the usbmon pcap encoding.
#include "devices/UrbLog.h"

#include <cstdio>
#include <unordered_map>

#include "platform/usb/LittleEndian.h"

namespace devices {

namespace {

// Turns recorded bus events into a pcap byte image. OnBusEvent deep-copies each event and appends
// it under the lock, and the log keeps that order. ToPcap writes the file header, pairs
// isochronous OUT completions with their submissions, then has EncodeRecord append one record per
// event, with UsbmonStatus translating the status codes. The encoder appends fields one after
// another, so their order and widths are the file layout. WritePcap puts the finished image on
// disk.
constexpr uint32_t kPcapMagic = 0xA1B2C3D4;
constexpr uint32_t kLinkTypeUsbLinuxMmapped = 220;
constexpr uint32_t kSnapLength = 0x40000;
constexpr size_t kUsbmonHeaderBytes = 64;
constexpr size_t kUsbmonIsoDescriptorBytes = 16;

// usbmon transfer types and URB flags.
constexpr uint8_t kUsbmonIso = 0, kUsbmonInterrupt = 1, kUsbmonControl = 2, kUsbmonBulk = 3;
constexpr uint32_t kUrbShortNotOk = 0x0001, kUrbIsoAsap = 0x0002, kUrbDirIn = 0x0200;
constexpr int32_t kEinprogress = -115;
constexpr int32_t kExdev = -18;

void Put8(std::vector<uint8_t>& out, uint8_t value) { out.push_back(value); }
using usb::AppendLe16;
using usb::AppendLe32;
using usb::AppendLe64;

// Control is the fallback, so an endpoint type outside the three cases is also written as control.
uint8_t UsbmonTransferType(uint8_t endpointType) {
  switch (endpointType) {
    case USB_ENDPOINT_TYPE_ISOCHRONOUS: return kUsbmonIso;
    case USB_ENDPOINT_TYPE_BULK: return kUsbmonBulk;
    case USB_ENDPOINT_TYPE_INTERRUPT: return kUsbmonInterrupt;
    default: return kUsbmonControl;
  }
}

bool IsIsoOut(const usb::BusEvent& e) {
  return e.endpointType == USB_ENDPOINT_TYPE_ISOCHRONOUS &&
         (e.endpointAddress & USB_ENDPOINT_DIRECTION_IN) == 0;
}

// One usbmon record. `data` is the payload the record carries: an isochronous OUT request's
// bytes travel on its submission, as usbmon shows them, although the bus learns them only as
// each packet goes out.
void EncodeRecord(const UrbLog::Record& record, const std::vector<uint8_t>& data,
                  std::vector<uint8_t>& out) {
  const usb::BusEvent& e = record.event;
  const bool in = (e.endpointAddress & USB_ENDPOINT_DIRECTION_IN) != 0;
  const bool submit = e.kind == usb::BusEvent::Submit;
  const bool iso = e.endpointType == USB_ENDPOINT_TYPE_ISOCHRONOUS;
  const uint32_t descriptors = iso ? uint32_t(record.isoPackets.size()) : 0;
  const uint32_t captured = uint32_t(data.size());
  // Header, packet descriptors and payload together: two packets with 100 payload bytes give 64 +
  // 2 x 16 + 100 = 196. This must equal what is appended after the pcap record header, or a reader
  // loses the start of the next record.
  const uint32_t recordBytes =
      uint32_t(kUsbmonHeaderBytes + descriptors * kUsbmonIsoDescriptorBytes + captured);
  // Time counts 100 ns ticks: 12345678 gives 1 second, and the remaining 2345678 ticks give 234567
  // microseconds, rounded down.
  const int64_t seconds = e.time100ns / 10000000;
  const int32_t micros = int32_t(e.time100ns % 10000000 / 10);

  // pcap record header.
  AppendLe32(out, uint32_t(seconds));
  AppendLe32(out, uint32_t(micros));
  AppendLe32(out, recordBytes);
  // Captured and original length are the same because the payload is written whole.
  AppendLe32(out, recordBytes);

  // usbmon memory-mapped header.
  AppendLe64(out, e.urbId);
  Put8(out, submit ? 'S' : 'C');
  Put8(out, UsbmonTransferType(e.endpointType));
  Put8(out, e.endpointAddress);
  Put8(out, e.deviceAddress);
  AppendLe16(out, e.busNumber);
  const bool setupPresent = submit && e.hasSetup;
  // Zero means the setup bytes below are valid; they are present only on a submission that has a
  // setup stage.
  Put8(out, setupPresent ? 0 : '-');
  // Zero means payload follows. Otherwise the character tells why there is none: '<' for an IN
  // submission, whose data is still to come, '>' for an OUT completion, and '=' for the rest.
  Put8(out, captured > 0 ? 0 : submit && in ? '<' : !submit && !in ? '>' : '=');
  AppendLe64(out, uint64_t(seconds));
  AppendLe32(out, uint32_t(micros));
  AppendLe32(out, uint32_t(submit ? kEinprogress : UsbmonStatus(e.status)));
  AppendLe32(out, e.transferLength);
  AppendLe32(out, captured);
  // Both branches fill the same 8 bytes, the setup packet or the isochronous error and packet
  // counts, which keeps the header at 64 bytes.
  if (setupPresent) {
    Put8(out, e.setup.bmRequestType);
    Put8(out, e.setup.bRequest);
    AppendLe16(out, e.setup.wValue);
    AppendLe16(out, e.setup.wIndex);
    AppendLe16(out, e.setup.wLength);
  } else {
    AppendLe32(out, iso ? e.isoErrorCount : 0);
    AppendLe32(out, descriptors);
  }
  const bool periodic = iso || e.endpointType == USB_ENDPOINT_TYPE_INTERRUPT;
  AppendLe32(out, periodic ? e.interval : 0);
  AppendLe32(out, iso ? e.startFrame : 0);
  uint32_t flags = in ? kUrbDirIn : 0;
  // The sense is inverted: USBD marks short transfers as allowed, the URB flag marks them as an
  // error, so it is set when the USBD flag is missing.
  if (in && (e.transferFlags & USBD_SHORT_TRANSFER_OK) == 0) flags |= kUrbShortNotOk;
  if (e.transferFlags & USBD_START_ISO_TRANSFER_ASAP) flags |= kUrbIsoAsap;
  AppendLe32(out, flags);
  AppendLe32(out, descriptors);

  for (uint32_t i = 0; i < descriptors; ++i) {
    const usb::IsoPacketDescriptor& packet = record.isoPackets[i];
    // A submitted packet is marked not done yet (-EXDEV), as the USB core marks it.
    AppendLe32(out, uint32_t(submit ? kExdev : UsbmonStatus(packet.Status)));
    AppendLe32(out, packet.Offset);
    AppendLe32(out, packet.Length);
    // Padding that brings the descriptor to 16 bytes, the size counted in recordBytes.
    AppendLe32(out, 0);
  }
  out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

// The tests run from success through specific codes to a fallback, so a failure not listed here is
// reported as a protocol error.
int32_t UsbmonStatus(USBD_STATUS status) {
  if (USBD_SUCCESS(status)) return 0;
  if (status == USBD_STATUS_CANCELED) return -2;  // ENOENT: unlinked
  if (status == USBD_STATUS_STALL_PID || status == USBD_STATUS_ENDPOINT_HALTED) return -32;
  if (status == USBD_STATUS_DEVICE_GONE) return -108;  // ESHUTDOWN
  if (status == USBD_STATUS_BAD_START_FRAME || status == USBD_STATUS_ISO_NOT_ACCESSED_BY_HW ||
      status == USBD_STATUS_ISO_NOT_ACCESSED_LATE || status == USBD_STATUS_ISO_NA_LATE_USBPORT ||
      status == USBD_STATUS_ISOCH_REQUEST_FAILED) {
    return -18;  // EXDEV: isochronous transfer not (completely) done
  }
  if (status == USBD_STATUS_CRC) return -84;  // EILSEQ
  if (status == USBD_STATUS_DATA_OVERRUN || status == USBD_STATUS_BABBLE_DETECTED) return -75;
  if (status == USBD_STATUS_DEV_NOT_RESPONDING || status == USBD_STATUS_TIMEOUT) return -62;
  if (status == USBD_STATUS_INVALID_PARAMETER || status == USBD_STATUS_INVALID_PIPE_HANDLE) {
    return -22;  // EINVAL
  }
  return -71;  // EPROTO
}

void UrbLog::OnBusEvent(const usb::BusEvent& event) {
  Record record;
  record.event = event;
  if (event.data != nullptr && event.dataLength > 0) {
    record.data.assign(event.data, event.data + event.dataLength);
  }
  if (event.isoPackets != nullptr && event.isoPacketCount > 0) {
    record.isoPackets.assign(event.isoPackets, event.isoPackets + event.isoPacketCount);
  }
  // The event's pointers refer to the caller's buffers, so they are cleared once the bytes are
  // copied; dataLength and isoPacketCount keep their reported values.
  record.event.data = nullptr;
  record.event.isoPackets = nullptr;
  // Locked only for the append, so copying a large payload does not hold up other threads.
  std::lock_guard<std::mutex> guard(m_lock);
  m_records.push_back(std::move(record));
}

std::vector<UrbLog::Record> UrbLog::Records() const {
  std::lock_guard<std::mutex> guard(m_lock);
  // Returns a copy, which stays valid while the bus goes on recording or the log is cleared.
  return m_records;
}

size_t UrbLog::Size() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_records.size();
}

void UrbLog::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_records.clear();
}

std::vector<uint8_t> UrbLog::ToPcap() const {
  std::vector<uint8_t> out;
  AppendLe32(out, kPcapMagic);
  AppendLe16(out, 2);
  AppendLe16(out, 4);
  AppendLe32(out, 0);  // time zone offset
  AppendLe32(out, 0);  // timestamp accuracy
  AppendLe32(out, kSnapLength);
  AppendLe32(out, kLinkTypeUsbLinuxMmapped);
  // Held through both passes, because the map points into m_records and an append could move the
  // records. The 24 header bytes above need no lock.
  std::lock_guard<std::mutex> guard(m_lock);
  // Isochronous OUT payloads move from their completions to their submissions.
  std::unordered_map<uint64_t, const Record*> outCompletions;
  for (const Record& record : m_records) {
    if (IsIsoOut(record.event) && record.event.kind == usb::BusEvent::Complete) {
      // Pairing goes by urbId alone; if an id completes more than once, the last completion
      // supplies the payload.
      outCompletions[record.event.urbId] = &record;
    }
  }
  static const std::vector<uint8_t> kNone;
  for (const Record& record : m_records) {
    const std::vector<uint8_t>* data = &record.data;
    if (IsIsoOut(record.event)) {
      const auto completion = outCompletions.find(record.event.urbId);
      // A completion gives up its payload here and is flagged '>', while its submission carries
      // those bytes. A submission whose completion is not in the log has no payload and is flagged
      // '='.
      data = record.event.kind == usb::BusEvent::Complete || completion == outCompletions.end()
                 ? &kNone
                 : &completion->second->data;
    }
    EncodeRecord(record, *data, out);
  }
  return out;
}

bool UrbLog::WritePcap(const std::string& path) const {
  // The image is built before the file is opened, so the log is not locked during disk writes.
  const std::vector<uint8_t> bytes = ToPcap();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Closing comes first so that it happens even after a short write, and a failure to flush
  // buffered bytes also makes the result false.
  return std::fclose(file) == 0 && written;
}

}  // namespace devices
