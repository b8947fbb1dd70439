// MidiCapturePin.h: the capture streaming pin of a WDM MIDI filter. Its buffers are cloned
// off the leading edge (up to 128 per Process) and wait for messages; each message the port
// receives is written as one record (KSMUSICFORMAT or DMUS_EVENTHEADER) into the oldest
// buffer, which is completed at once. A message that arrives with a buffer waiting is
// written from the hub's call (DISPATCH_LEVEL); one that arrives without stays in the port's
// FIFO and is delivered, in batches of at most 8 messages (1 for DirectMusic), by a delivery
// work item once buffers come.
//
// The delivery work item is made once per pin (its block tag 'MiCq') and queued again as
// needed; it holds an acquisition of the device's remove lock from queueing to its end, and
// Close waits until no delivery is queued or running, so a delivery never finds its pin gone.
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/driver/MidiPinContext.h"
#include "cadrel/engine/MidiPort.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/WorkItem.h"

namespace cadrel {

inline constexpr kernel::PoolTag kMidiDeliveryTag = kernel::MakePoolTag("MiCq");
// Buffers a Process takes from the leading edge at most.
inline constexpr uint32_t kMidiCaptureBatch = 128;

class MidiCapturePin final : public MidiPinContext, public IMidiCaptureOwner {
 public:
  MidiCapturePin(ks::Pin* pin, AudioFilterContext* filter, DeviceContext* device);
  ~MidiCapturePin() override;

  static NTSTATUS Create(ks::Pin* pin, kernel::Irp* irp);

  // IMidiCaptureOwner: a message offered while the FIFO is empty is written into the oldest
  // buffer (0) unless a delivery runs, no buffer waits or it does not fit (1: it is queued).
  int32_t OfferEvent(MidiPort* port, uint64_t timeStamp, const uint8_t* bytes, uint32_t length,
                     bool isShort) override;
  void DataAvailable(MidiPort* port) override;
  void ConfigurationChanged(MidiPort* port, uint32_t newConfigurationId) override;

  uint32_t MaxMessageBytes() const { return m_maxBytes; }
  uint32_t MaxMessagesPerDelivery() const { return m_maxMessages; }

 private:
  struct DeliveryBlock {
    kernel::WorkItem* workItem;
    MidiCapturePin* pin;
  };

  NTSTATUS InitializeKind(const MidiFactoryContext& factory) override;
  // The format's limits: DirectMusic 44 bytes and 1 message a delivery, the byte stream 256
  // bytes (4 on systems before 0x06000000) and 8 messages.
  void SetMessageFormatLocked(MidiMessageFormat format) override REQUIRES(m_stateLock);
  void CloseKind() override;
  NTSTATUS SetDeviceState(ks::KsState to, ks::KsState from) override;
  NTSTATUS Process() override;

  // Every clone back with no data (STATUS_DEVICE_NOT_CONNECTED when the device is gone),
  // after the port stops receiving.
  void Cancel();
  static void CloneCancelled(ks::StreamPointer* clone);
  // Queues the delivery work item unless it is queued already. Up to DISPATCH_LEVEL.
  void ScheduleDelivery();
  static void DeliveryRoutine(kernel::DeviceObject* device, void* context);
  // Reads messages from the port into buffers (PASSIVE_LEVEL).
  void Deliver();
  void DeliveryFinished();
  // Writes one message as a record into the oldest buffer and completes it: kResultOk,
  // kResultInvalidArg without a buffer or message, kResultFail when it does not fit.
  int32_t WriteMessageLocked(uint64_t timeStamp, const uint8_t* bytes, uint32_t length,
                             bool systemExclusive) REQUIRES(m_cloneLock);
  // The message bytes the oldest buffer has room for (0 without one).
  uint32_t RoomLocked() REQUIRES(m_cloneLock);

  std::atomic<MidiPort*> m_port{nullptr};  // from ACQUIRE to STOP, changed at PASSIVE_LEVEL
  uint32_t m_maxBytes = 256;
  uint32_t m_maxMessages = 8;
  uint32_t m_ddiVersion = 0x06000000;
  std::atomic<int32_t> m_deliveries{0};  // deliveries reading the port now
  DeliveryBlock* m_delivery = nullptr;   // 'MiCq'
  std::atomic<bool> m_deliveryQueued{false};
  // Deliveries queued or running, plus a bias only Close removes.
  std::atomic<int32_t> m_deliveriesInFlight{1};
  kernel::Event m_deliveriesDone{kernel::NotificationEvent, false};
};

}  // namespace cadrel
