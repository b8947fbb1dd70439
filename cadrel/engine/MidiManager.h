// MidiManager.h: the streaming engine's MIDI manager. Owns one outgoing queue per cable and
// the shared node and segment free lists, hands the engine's 1 ms output tick the packets
// that are due, and passes incoming packets from the engine to its listener (the MIDI hub).
//
// Writes come at PASSIVE or DISPATCH level from the ports' clients, the output tick and
// input at DISPATCH_LEVEL.
//
// Lock order, outer to inner: "midi.manager" (listener, configuration, cable array), then
// the cable queues' locks (MidiCableQueue.h), then the listener's render-port record lock
// (reached through WritesQueued). Listener calls that do not need the manager lock are made
// without it, under a call count that SetListener and SetCableCount wait out before the
// listener or the cables go away. Used-up client buffers are given back with no lock held,
// inside the call window of the lock hold that used them up: a render port's close waits the
// window out (WaitForCalls), so no buffer of a closed port is on its way back once it returns.
// The engine is told (RequestMidiStart) with no lock held.
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/engine/MidiCableQueue.h"
#include "cadrel/engine/MidiConfigurationView.h"
#include "cadrel/engine/MidiInterfaces.h"
#include "cadrel/engine/MidiNodePool.h"
#include "platform/kernel/SpinLock.h"

namespace cadrel {

class MidiManager final : public IMidiManager {
 public:
  // `engine` may be nullptr (nothing is told).
  explicit MidiManager(IMidiEngine* engine);
  // Drops every queued message (giving buffers back) and frees the cables and pools.
  ~MidiManager();
  MidiManager(const MidiManager&) = delete;
  MidiManager& operator=(const MidiManager&) = delete;

  // Replaces the cable queues with `count` empty ones (0: none). Messages queued on the old
  // cables are dropped and their buffers given back. Call while MIDI output is stopped.
  // kResultOutOfMemory when the pool refuses (then there are no cables).
  int32_t SetCableCount(uint32_t count);
  uint32_t CableCount() const;

  // Registers the listener (nullptr unregisters). Returns once no call into the previous
  // listener is in flight.
  void SetListener(IMidiListener* listener);

  // The next packet of `cable` due at `now` (100 ns), for the engine's output tick; `wait`
  // as MidiCableQueue::NextPacket. kResultInvalidArg for a cable out of range,
  // kMidiNoActivePort without a listener or while no port is active (the engine then stops
  // MIDI).
  int32_t GetNextPacket(int64_t now, uint32_t cable, MidiEventPacket& packet, int64_t& wait);
  // True while some cable may hold a message. While it is false, GetNextPacket has no packet
  // to give and answers as IdleAnswer does; read without the lock, as that answer is.
  bool HasQueuedMessages() const { return m_pool.NodesOut() != 0; }
  // What GetNextPacket answers while no cable holds a message (no packet, kMidiWaitForever):
  // kResultInvalidArg for a cable out of range, kMidiNoActivePort without a listener or
  // while no port is active, else kResultOk. Takes no lock.
  int32_t IdleAnswer(uint32_t cable) const;

  // Returns once no call into the listener or a cable (nor a buffer give-back) that began
  // before is in flight. A render port's close waits here after the port's messages are
  // dropped. Must not be called from inside such a call.
  void WaitForCalls() const;

  // Some port of the listener is active (false without a listener).
  bool AnyPortActive();

  // An incoming packet for the listener, stamped with the manager's configuration id.
  // kMidiNoActivePort without a listener.
  int32_t DeliverInput(uint64_t timeStamp, uint32_t cable, const MidiEventPacket& packet);

  // Drops a port's unfinished and SysEx messages on every cable (its complete short
  // messages are still sent).
  void CancelPort(MidiRenderPort* port);
  // Every cable drops its SysEx messages (output has stopped).
  void DropSysEx();

  // kResultInvalidArg for a cable out of range.
  int32_t CableStatistics(uint32_t cable, MidiCableStatistics& statistics) const;

  // IMidiManager.
  int32_t NotifyEngine() override;
  void BufferConsumed(MidiRenderPort* port, const uint8_t* buffer) override;
  MidiRenderState* LookupRenderState(MidiRenderPort* port) override;
  void WritesQueued(MidiRenderPort* port, uint32_t references, const uint8_t* buffer) override;
  // kResultFail until a configuration has been set.
  int32_t GetMidiConfiguration(MidiConfigurationView& view) override;
  // Queues a client's bytes on a cable. kResultPending when `configurationId` is not the
  // manager's or the cable is out of range; else as MidiCableQueue::Enqueue (1: `bytes` are
  // still referenced and are given back through BufferConsumed; 0: free at once).
  int32_t Write(uint32_t configurationId, uint32_t cable, int64_t timeStamp,
                const uint8_t* bytes, uint32_t count, MidiRenderPort* port) override;
  // The engine checks the view first (its refusal is returned); then it is taken and the
  // listener and the engine are told.
  int32_t SetMidiConfiguration(const MidiConfigurationView& view) override;

 private:
  // A call into the listener or a cable made without the manager lock is counted from
  // under the lock (Enter) to its end (Leave); whoever replaces the listener or the cables
  // waits for the count to drain before the old ones go.
  void EnterCallLocked() const REQUIRES(m_lock);
  void LeaveCall() const;
  // Enters the call window in which segments used up under the lock are given back; returns
  // the listener they go to.
  IMidiListener* EnterGiveBackLocked() REQUIRES(m_lock);
  // Gives used-up segments back to their writers through `listener` (no lock held), leaves
  // the call window and frees them.
  void GiveBackAndLeave(IMidiListener* listener, MidiSegmentList& consumed);
  void DestroyCablesLocked(MidiCableQueue* cables, uint32_t count, MidiSegmentList& consumed)
      REQUIRES(m_lock);

  IMidiEngine* const m_engine;
  MidiNodePool m_pool;

  mutable kernel::SpinLock m_lock{"midi.manager"};
  IMidiListener* m_listener GUARDED_BY(m_lock) = nullptr;
  MidiConfigurationView m_view GUARDED_BY(m_lock);
  MidiCableQueue* m_cables GUARDED_BY(m_lock) = nullptr;  // m_cableCount queues in one block
  uint32_t m_cableCount GUARDED_BY(m_lock) = 0;
  // Copies of m_listener and m_cableCount, stored with them under the lock: the output tick
  // reads them without it while no cable holds a message (GetNextPacket).
  std::atomic<IMidiListener*> m_idleListener{nullptr};
  std::atomic<uint32_t> m_idleCableCount{0};
  mutable std::atomic<int32_t> m_callsInFlight{0};
};

}  // namespace cadrel
