// MidiOutputPacer.h: the work of the streaming engine's 1 ms MIDI timer: take the packets
// that are due from the MIDI manager's cable queues and hand them to the USB transport,
// keeping every render port within its byte rate and the whole device within a budget of
// bulk transfers in flight.
//
// Each tick:
// - the budget is kMaxTransfersInFlight less the MIDI OUT transfers still pending;
// - every render port is visited once, round robin, starting after the port served last;
// - a port with a byte-rate limit (MaxBytesPerSec) is a token bucket counted as debt: each
//   tick pays limit / 1000 bytes off it (kept exactly, in 10^-7 byte), every packet sent adds
//   its MIDI bytes, and the port sends only while its debt is at most kBurstBytes;
// - while budget remains, a port sends packets until its queue says to wait, its debt is
//   too high or the budget is used; each packet is also delivered to the capture ports its
//   spy route names;
// - the transfer being filled is flushed at the end of a tick that packed anything (only the
//   pacer packs, so a tick that packed nothing has nothing to flush);
// - while no cable holds a message, a port visited gets the manager's idle answer at once,
//   without asking the transport for a transfer.
// A limit of 3125 bytes per second pays 3.125 bytes a tick: five 3-byte packets in one tick
// leave a debt of 15, so the port rests; the next tick leaves 11.875 and it sends again.
//
// Concurrency: Tick runs at DISPATCH_LEVEL in the timer's DPC and reads the pacing records and
// spy routes without a lock. Configure, ClearDebts and SetSpyRoute run only while no tick
// can run (the engine's MIDI timer is stopped and its DPC idle), except SetSpyRoute, which
// changes one 32-bit mask the tick reads whole.
// Memory: the pacing records are a fixed table of kMaxMidiPorts in the pacer, as the spy
// routes are, so a configuration never waits on the pool and MIDI stopping leaves nothing
// behind.
#pragma once

#include <array>
#include <cstdint>

#include "cadrel/engine/MidiConfigurationView.h"
#include "cadrel/engine/MidiManager.h"
#include "cadrel/engine/MidiSpyMap.h"
#include "cadrel/engine/MidiTypes.h"
#include "platform/kernel/Status.h"

namespace cadrel {

// The transport's MIDI OUT side, as the pacer uses it. DISPATCH_LEVEL.
class IMidiOutput {
 public:
  // Packs an event for `cable` into the transfer being filled: 1 when that sent a transfer,
  // 0 when the event was only packed, negative on failure.
  virtual NTSTATUS QueueMidiEvent(const MidiEventPacket& event, uint32_t cable) = 0;
  // Sends the transfer being filled, if any (does not wait above PASSIVE_LEVEL).
  virtual NTSTATUS FlushMidi() = 0;
  // A transfer can take the next event (one is being filled, or could be had now). False when
  // the pool refused one: the event is then left in its queue for a later tick, not taken
  // and lost.
  virtual bool ReadyForMidiEvent() = 0;
  // MIDI OUT transfers in flight.
  virtual uint32_t GetMidiOutPending() = 0;

 protected:
  ~IMidiOutput() = default;
};

struct MidiPacerStatistics {
  uint64_t ticks = 0;
  uint64_t packetsSent = 0;      // packed for the transport
  uint64_t transfersSent = 0;    // transfers the packing sent (the flushes not counted)
  uint64_t spyCopies = 0;        // packets delivered to capture ports by spy routes
  uint64_t throttledTicks = 0;   // ticks in which some limited port stopped on its debt
  uint64_t budgetExhaustedTicks = 0;  // ticks that ended with the budget used up
  uint64_t unreadyTicks = 0;     // ticks ended early because no transfer could be had
};

// The byte-rate state of one render port.
struct MidiPacingRecord {
  uint32_t maxBytesPerSec = 0;   // 0: no limit
  uint32_t bytesPerTick = 0;
  uint32_t fractionPerTick = 0;  // 10^-7 byte
  int32_t debtBytes = 0;
  int32_t debtFraction = 0;      // 10^-7 byte, 0 to 10^7 - 1
};

class MidiOutputPacer {
 public:
  static constexpr uint32_t kMaxTransfersInFlight = 8;
  static constexpr int32_t kBurstBytes = 12;
  static constexpr int32_t kFractionUnits = 10'000'000;  // 10^-7 byte per byte
  static constexpr uint32_t kTicksPerSecond = 1000;

  MidiOutputPacer() = default;
  MidiOutputPacer(const MidiOutputPacer&) = delete;
  MidiOutputPacer& operator=(const MidiOutputPacer&) = delete;

  // Rebuilds the pacing records and sizes the spy routes for a configuration: one record per
  // render port (at most kMaxMidiPorts), its debt 0; the port served last is the last one.
  // Spy routes are cleared.
  void Configure(const MidiConfigurationView& view);
  // Every port's debt back to 0 (at each MIDI start).
  void ClearDebts();
  // Sets or clears the route from a render port to a capture port; ignored out of range.
  void SetSpyRoute(uint32_t renderPort, uint32_t capturePort, bool on);
  uint32_t SpyMask(uint32_t renderPort) const { return m_spy.Mask(renderPort); }

  // One tick at `now` (100 ns units, the look-ahead included). Returns the result of the last
  // MIDI manager call, kMidiNoActivePort when no port is active any more (the engine then
  // stops MIDI). DISPATCH_LEVEL.
  int32_t Tick(int64_t now, MidiManager& manager, IMidiOutput& output);

  uint32_t RenderPorts() const { return m_renderPorts; }
  uint32_t LastServedPort() const { return m_lastServed; }
  // A port's debt in 10^-7 byte (for tests and diagnostics); 0 out of range.
  int64_t Debt(uint32_t renderPort) const;
  const MidiPacerStatistics& Statistics() const { return m_statistics; }

 private:
  static void PayOneTick(MidiPacingRecord& record);

  std::array<MidiPacingRecord, kMaxMidiPorts> m_records{};
  uint32_t m_renderPorts = 0;  // records in use
  bool m_anyLimited = false;   // some port in use has a byte-rate limit
  MidiSpyMap m_spy;
  uint32_t m_lastServed = 0;
  MidiPacerStatistics m_statistics;
};

}  // namespace cadrel
