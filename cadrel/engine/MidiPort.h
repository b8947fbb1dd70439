// MidiPort.h: the MIDI ports of the hub. A capture port (MidiPort) receives the events of
// one cable into its FIFO for one client; a render port (MidiRenderPort) hands one client's
// bytes to its cable's outgoing queue. Port index = cable number = index of the port in the
// current MIDI configuration.
//
// Ports are made and freed by the MidiHub (non-paged pool, tag 'PcNw') and belong to one
// owner, the client's callback interface. Owner callbacks run at DISPATCH_LEVEL with the
// hub's port-list lock held: they must not open or close ports, nor write to a port.
//
// Locks: "midi.port" (the active flag; taken under the hub's counter lock), the FIFO's lock,
// and "midi.port.records" (a render port's pending writes; innermost).
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/engine/MidiFifo.h"
#include "cadrel/engine/MidiInterfaces.h"
#include "cadrel/engine/MidiRawParser.h"
#include "cadrel/engine/MidiTypes.h"
#include "platform/kernel/SpinLock.h"

namespace cadrel {

class MidiHub;
class MidiPort;
class MidiRenderPort;

// Implemented by the client of a capture port (a WDM MIDI capture pin, the direct client).
class IMidiCaptureOwner {
 public:
  // Offers an event before it is queued (only while the FIFO is empty). Returns 0 when the
  // owner took it, non-zero when it must be queued. The bytes are valid during the call.
  virtual int32_t OfferEvent(MidiPort* port, uint64_t timeStamp, const uint8_t* bytes,
                             uint32_t length, bool isShort) = 0;
  // The port's FIFO went from no data to data.
  virtual void DataAvailable(MidiPort* port) = 0;
  // Input arrived for a configuration other than the port's; the owner decides when to
  // close the port (never from inside this call).
  virtual void ConfigurationChanged(MidiPort* port, uint32_t newConfigurationId) = 0;

 protected:
  ~IMidiCaptureOwner() = default;
};

// Implemented by the client of a render port (a WDM MIDI render pin, the direct client).
class IMidiRenderOwner {
 public:
  // A buffer that a write answered 1 for is no longer referenced.
  virtual void BufferConsumed(MidiRenderPort* port, const uint8_t* buffer) = 0;
  virtual void ConfigurationChanged(MidiRenderPort* port, uint32_t newConfigurationId) = 0;

 protected:
  ~IMidiRenderOwner() = default;
};

// What both kinds of port have.
class MidiPortHeader {
 public:
  MidiPortHeader(MidiHub* hub, uint32_t index, uint32_t configurationId, bool isDirect)
      : m_hub(hub), m_index(index), m_isDirect(isDirect), m_configurationId(configurationId) {}
  MidiPortHeader(const MidiPortHeader&) = delete;
  MidiPortHeader& operator=(const MidiPortHeader&) = delete;

  uint32_t Index() const { return m_index; }
  // The port's index was a direct-client port when it was opened (counted as such until it
  // is closed, whatever the configuration says later).
  bool IsDirect() const { return m_isDirect; }
  MidiHub* Hub() const { return m_hub; }
  uint32_t ConfigurationId() const { return m_configurationId.load(std::memory_order_acquire); }
  void SetConfigurationId(uint32_t id) { m_configurationId.store(id, std::memory_order_release); }
  bool IsActive() const;
  // Returns the previous state.
  bool SetActive(bool active);

 private:
  MidiHub* const m_hub;
  const uint32_t m_index;
  const bool m_isDirect;
  std::atomic<uint32_t> m_configurationId;
  kernel::SpinLock m_headerLock{"midi.port"};
  // Changed under m_headerLock; read without it (a current answer is all readers need).
  std::atomic<bool> m_active{false};
};

class MidiPort final : public MidiPortHeader, private IMidiEventSink {
 public:
  // `hub` and `owner` may be nullptr (a port used on its own: events go straight to the FIFO).
  MidiPort(MidiHub* hub, IMidiCaptureOwner* owner, uint32_t index, uint32_t configurationId,
           bool isDirect)
      : MidiPortHeader(hub, index, configurationId, isDirect), m_owner(owner) {}

  // One packet of the port's cable. CIN packets give one event (SysEx for CIN 0x4, 0x6, 0x7
  // and for 0x5 carrying 0xF7; short otherwise); raw-byte packets (0x89-0x8B) go through
  // the port's raw parser. Each event is offered to the owner while the FIFO is empty and
  // queued otherwise; the owner hears DataAvailable when the FIFO gains data. Other codes
  // carry nothing. Called with the hub's port-list lock held (which serialises the parser).
  void ReceivePacket(uint64_t timeStamp, const MidiEventPacket& packet);

  // The oldest message (MidiFifo::Read); 0 bytes, time 0 and flag 0 when the FIFO is empty.
  int32_t Read(MidiReadReply& reply, uint8_t* destination, uint32_t capacity);

  MidiFifo& Fifo() { return m_fifo; }
  const MidiFifo& Fifo() const { return m_fifo; }
  IMidiCaptureOwner* Owner() const { return m_owner; }
  uint64_t PacketsReceived() const { return m_packetsReceived.load(std::memory_order_relaxed); }
  int32_t DeliveriesInProgress() const { return m_deliveries.load(std::memory_order_relaxed); }

  MidiPort* next = nullptr;  // the hub's capture list (under its port-list lock)

 private:
  void OnMidiEvent(uint64_t timeStamp, const uint8_t* bytes, uint32_t length,
                   bool isShort) override;

  IMidiCaptureOwner* const m_owner;
  MidiFifo m_fifo;
  MidiRawParser m_parser;
  std::atomic<uint64_t> m_packetsReceived{0};
  std::atomic<int32_t> m_deliveries{0};
};

// One write of a render port's client.
struct MidiWriteRequest {
  int64_t timeStamp;     // 100 ns units; when the bytes are due
  const uint8_t* bytes;  // the client's buffer (not copied)
  uint32_t count;
};

class MidiRenderPort final : public MidiPortHeader {
 public:
  MidiRenderPort(MidiHub* hub, IMidiRenderOwner* owner, uint32_t index, uint32_t configurationId,
                 bool isDirect)
      : MidiPortHeader(hub, index, configurationId, isDirect), m_owner(owner) {}
  ~MidiRenderPort();  // frees the pending-write records

  // Queues the client's bytes on the port's cable. 1: the buffer is still referenced by
  // queued SysEx and comes back through the owner's BufferConsumed; 0: the bytes were taken
  // and the buffer is free now; negative: nothing was queued (kResultPending for a stale
  // configuration, kResultOutOfMemory). Buffers of writes in flight must be distinct.
  int32_t Write(int64_t timeStamp, const uint8_t* bytes, uint32_t count);

  IMidiRenderOwner* Owner() const { return m_owner; }
  // Guarded by the lock of the port's cable queue.
  MidiRenderState& RenderState() { return m_renderState; }

  // Pending writes: a buffer referenced by several queued segments is recorded with its
  // count and given back when the last reference goes. Write reserves a record first, so
  // that recording (under the cable lock) never needs the pool.
  void RecordPendingWrite(const uint8_t* buffer, uint32_t references);
  // One reference to `buffer` went; true when the buffer is now free (the last reference
  // of a recorded buffer, or a buffer that was never recorded).
  bool ReleaseReference(const uint8_t* buffer);
  uint32_t PendingWrites() const;

  MidiRenderPort* next = nullptr;  // the hub's render list (under its port-list lock)

 private:
  struct PendingWrite {
    const uint8_t* buffer;
    uint32_t references;
    PendingWrite* next;
  };

  bool ReserveRecord();
  void UnreserveRecord();

  IMidiRenderOwner* const m_owner;
  MidiRenderState m_renderState;
  mutable kernel::SpinLock m_recordLock{"midi.port.records"};
  PendingWrite* m_pending GUARDED_BY(m_recordLock) = nullptr;
  PendingWrite* m_free GUARDED_BY(m_recordLock) = nullptr;
  uint32_t m_freeCount GUARDED_BY(m_recordLock) = 0;
  uint32_t m_reserved GUARDED_BY(m_recordLock) = 0;  // writes in progress holding a record
};

}  // namespace cadrel
