// ISimulatedDevice.h: what a simulated USB device does on the simulated bus.
// The host controller (SimulatedHostController.h) calls these while it holds its bus lock,
// at DISPATCH_LEVEL from frame processing or at the submitter's IRQL from a submission; a
// device must answer at once, must not wait, and must not call back into the host
// controller. One host controller drives one device, from one thread at a time; a device
// that a test also touches from another thread guards its own state.
// Frames: `frame` is the bus's 32-bit millisecond frame number, `ms` the milliseconds since
// the device was attached (64-bit, for device clocks that must not wrap). A high-speed
// endpoint with bInterval 1 moves 8 packets per millisecond (packet 0 to 7), bInterval 2
// four, bInterval 3 two; other endpoints one.
#pragma once

#include <cstdint>

#include "platform/usb/Urb.h"
#include "platform/usb/UsbDescriptors.h"

namespace usb {

// When a packet moves.
struct PacketTime {
  uint32_t frame;
  uint64_t ms;
  uint32_t packet;          // index of the packet within its millisecond
  uint32_t packetsPerMs;
};

// The device's answer to a transaction. Nak (bulk and interrupt only): no data yet, ask
// again next frame. Otherwise status is USBD_STATUS_SUCCESS with length bytes moved, or an
// error (USBD_STATUS_STALL_PID for a stall).
struct DeviceReply {
  bool nak;
  USBD_STATUS status;
  uint32_t length;

  static constexpr DeviceReply Data(uint32_t bytes) { return {false, USBD_STATUS_SUCCESS, bytes}; }
  static constexpr DeviceReply Nak() { return {true, USBD_STATUS_SUCCESS, 0}; }
  static constexpr DeviceReply Stall() { return {false, USBD_STATUS_STALL_PID, 0}; }
  static constexpr DeviceReply Error(USBD_STATUS status) { return {false, status, 0}; }
};

// One packet of a millisecond handed over with the others of that millisecond: IN, the
// room the device may write and its answer; OUT, the packet's bytes.
struct IsoPacketIo {
  uint8_t* data;
  uint32_t bytes;     // IN: capacity; OUT: length
  DeviceReply reply;  // IN: the device's answer
};

class ISimulatedDevice {
 public:
  // Speed is fixed for the device's life: high speed (8 microframes per frame) or full.
  virtual bool IsHighSpeed() const = 0;

  // A control transfer on the default pipe: standard requests (GET_DESCRIPTOR,
  // SET_CONFIGURATION, SET_INTERFACE, CLEAR_FEATURE, ...), class and vendor requests.
  // Device-to-host: write up to setup.wLength bytes into data and return their count.
  // Host-to-device: data holds setup.wLength bytes. A request the device does not
  // support is answered with a stall.
  virtual DeviceReply ControlTransfer(const SetupPacket& setup, uint8_t* data) = 0;

  // Start of a frame, before any packet of that frame moves.
  virtual void OnFrame(uint32_t frame, uint64_t ms) { (void)frame, (void)ms; }

  // Isochronous IN: write the packet (at most capacity bytes) and return its length.
  virtual DeviceReply IsochronousIn(uint8_t endpointAddress, const PacketTime& when,
                                    uint8_t* buffer, uint32_t capacity) = 0;
  // Isochronous OUT: the packet as it goes out, read from the client's buffer now.
  virtual void IsochronousOut(uint8_t endpointAddress, const PacketTime& when,
                              const uint8_t* data, uint32_t length) = 0;
  // A whole millisecond of an isochronous endpoint's packets at once, in order (when.packet
  // is the first packet's index, each next one is the next index): what IsochronousIn or
  // IsochronousOut does for each of them. The bus hands a millisecond over so when no fault
  // touches its packets; a device whose per-packet work has a fixed cost (a lock taken, an
  // endpoint looked up) does it once for all of them.
  virtual void IsochronousInPackets(uint8_t endpointAddress, const PacketTime& when,
                                    IsoPacketIo* packets, uint32_t count) {
    PacketTime at = when;
    for (uint32_t k = 0; k < count; ++k, ++at.packet) {
      packets[k].reply = IsochronousIn(endpointAddress, at, packets[k].data, packets[k].bytes);
    }
  }
  virtual void IsochronousOutPackets(uint8_t endpointAddress, const PacketTime& when,
                                     const IsoPacketIo* packets, uint32_t count) {
    PacketTime at = when;
    for (uint32_t k = 0; k < count; ++k, ++at.packet) {
      IsochronousOut(endpointAddress, at, packets[k].data, packets[k].bytes);
    }
  }
  // Isochronous OUT: a packet of `length` bytes that the bus lost. The device's clock runs on
  // through the time it would have filled. (An IN packet the bus loses is still produced by
  // the device: IsochronousIn is called and its data discarded.)
  virtual void IsochronousOutLost(uint8_t endpointAddress, const PacketTime& when,
                                  uint32_t length) {
    (void)endpointAddress, (void)when, (void)length;
  }

  // Bulk and interrupt transfers. IN: return Nak while there is nothing to send.
  // OUT: the whole transfer; Nak leaves it queued for the next frame.
  virtual DeviceReply BulkIn(uint8_t endpointAddress, uint32_t frame, uint8_t* buffer,
                             uint32_t capacity) = 0;
  virtual DeviceReply BulkOut(uint8_t endpointAddress, uint32_t frame, const uint8_t* data,
                              uint32_t length) = 0;

  // A port reset: the device returns to its unconfigured state.
  virtual void OnBusReset() = 0;

 protected:
  ~ISimulatedDevice() = default;
};

}  // namespace usb
