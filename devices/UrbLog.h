// UrbLog.h: a recording of every event on the simulated bus, writable as a Linux usbmon
// capture (pcap, link type 220: 64-byte memory-mapped usbmon headers, isochronous packet
// descriptors, then the payload), so that an independent decoder reads what crossed the bus.
// Mapping to usbmon: submissions are 'S' events with status -EINPROGRESS, completions 'C'
// events with the USBD status turned into the errno Linux would report; transfer types,
// endpoint numbers and setup stages as on the bus; times from the executive's clock. As in
// usbmon, an isochronous OUT request's payload travels on its submission (the bus reports
// it at completion, when every packet has gone out) and its packets are submitted marked
// -EXDEV.
// Thread-safe: the bus reports from any thread.
// Test equipment (standard library).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/BusMonitor.h"

namespace devices {

class UrbLog final : public usb::IBusMonitor {
 public:
  // One event with its own copies of the payload and packet descriptors.
  struct Record {
    usb::BusEvent event;  // pointers cleared; use data and isoPackets below
    std::vector<uint8_t> data;
    std::vector<usb::IsoPacketDescriptor> isoPackets;
  };

  void OnBusEvent(const usb::BusEvent& event) override;

  std::vector<Record> Records() const;
  size_t Size() const;
  void Clear();

  // The whole log as a pcap file image, and written to a file (false when it cannot be).
  std::vector<uint8_t> ToPcap() const;
  bool WritePcap(const std::string& path) const;

 private:
  mutable std::mutex m_lock;
  std::vector<Record> m_records;
};

// The errno (negative) Linux reports for a URB or packet with this USBD status.
int32_t UsbmonStatus(USBD_STATUS status);

}  // namespace devices
