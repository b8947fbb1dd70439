// MidiOutputPacer.cpp: see MidiOutputPacer.h.
#include "cadrel/engine/MidiOutputPacer.h"

#include "cadrel/engine/MidiTables.h"

namespace cadrel {

void MidiOutputPacer::Configure(const MidiConfigurationView& view) {
  const uint32_t renderPorts = view.numRenderPorts < kMaxMidiPorts ? view.numRenderPorts
                                                                  : kMaxMidiPorts;
  const uint32_t capturePorts = view.numCapturePorts < kMaxMidiPorts ? view.numCapturePorts
                                                                    : kMaxMidiPorts;
  (void)m_spy.SetSize(renderPorts, capturePorts);  // both are within the map's 32
  m_records.fill(MidiPacingRecord{});
  m_renderPorts = renderPorts;
  m_anyLimited = false;
  m_lastServed = 0;
  if (renderPorts == 0) return;
  for (uint32_t port = 0; port < renderPorts; ++port) {
    MidiPacingRecord& record = m_records[port];
    const uint64_t perTick = uint64_t(view.maxBytesPerSec[port]) * (kFractionUnits / kTicksPerSecond);
    record.maxBytesPerSec = view.maxBytesPerSec[port];
    if (record.maxBytesPerSec != 0) m_anyLimited = true;
    record.bytesPerTick = uint32_t(perTick / kFractionUnits);
    record.fractionPerTick = uint32_t(perTick % kFractionUnits);
  }
  m_lastServed = renderPorts - 1;
}

void MidiOutputPacer::ClearDebts() {
  for (MidiPacingRecord& record : m_records) {
    record.debtBytes = 0;
    record.debtFraction = 0;
  }
}

void MidiOutputPacer::SetSpyRoute(uint32_t renderPort, uint32_t capturePort, bool on) {
  m_spy.SetRoute(renderPort, capturePort, on);
}

int64_t MidiOutputPacer::Debt(uint32_t renderPort) const {
  if (renderPort >= m_renderPorts) return 0;
  const MidiPacingRecord& record = m_records[renderPort];
  return int64_t(record.debtBytes) * kFractionUnits + record.debtFraction;
}

void MidiOutputPacer::PayOneTick(MidiPacingRecord& record) {
  if (record.debtBytes <= 0 && record.debtFraction <= 0) return;
  record.debtFraction -= int32_t(record.fractionPerTick);
  record.debtBytes -= int32_t(record.bytesPerTick);
  if (record.debtFraction < 0) {
    record.debtFraction += kFractionUnits;
    record.debtBytes -= 1;
  }
  if (record.debtBytes < 0) {
    record.debtBytes = 0;
    record.debtFraction = 0;
  }
}

int32_t MidiOutputPacer::Tick(int64_t now, MidiManager& manager, IMidiOutput& output) {
  ++m_statistics.ticks;
  const uint32_t pending = output.GetMidiOutPending();
  const uint32_t budget = pending >= kMaxTransfersInFlight ? 0 : kMaxTransfersInFlight - pending;
  const uint32_t ports = m_renderPorts;
  // With no message on any cable (nearly every tick) each port visited gets the manager's
  // idle answer: the transport is not asked for a transfer that nothing would go into, and
  // nothing packed leaves nothing to flush.
  const bool idle = !manager.HasQueuedMessages();
  if (idle && ports != 0 && !m_anyLimited) {
    // No debt to pay either: the visit of every port comes down to its outcome. The round
    // ends on the port served last, which stays the one served last, and its answer is the
    // tick's.
    if (budget == 0) {
      ++m_statistics.budgetExhaustedTicks;
      return kResultOk;
    }
    return manager.IdleAnswer(m_lastServed);
  }
  uint32_t submitted = 0;
  int32_t last = kResultOk;
  bool throttled = false;
  const uint64_t packedBefore = m_statistics.packetsSent;

  const uint32_t first = ports != 0 ? (m_lastServed + 1) % ports : 0;
  for (uint32_t visit = 0; visit < ports; ++visit) {
    const uint32_t port = (first + visit) % ports;
    MidiPacingRecord& record = m_records[port];
    const bool limited = record.maxBytesPerSec != 0;
    if (limited) PayOneTick(record);
    if (submitted >= budget) continue;
    m_lastServed = port;
    for (;;) {
      // The debt is never negative after paying; compared as unsigned all the same.
      if (limited && uint32_t(record.debtBytes) > uint32_t(kBurstBytes)) {
        throttled = true;
        break;
      }
      if (idle) {
        last = manager.IdleAnswer(port);
        break;
      }
      if (!output.ReadyForMidiEvent()) {
        ++m_statistics.unreadyTicks;
        submitted = budget;  // nothing more this tick; what is queued waits for the next
        break;
      }
      MidiEventPacket event;
      int64_t wait = 0;
      last = manager.GetNextPacket(now, port, event, wait);
      if (last < 0 || event.code == kMidiNoPacket) break;
      for (uint32_t mask = m_spy.Mask(port), capture = 0; mask != 0; mask >>= 1, ++capture) {
        if ((mask & 1) == 0 || capture >= m_spy.CapturePorts()) continue;
        last = manager.DeliverInput(uint64_t(now), capture, event);
        ++m_statistics.spyCopies;
      }
      const NTSTATUS queued = output.QueueMidiEvent(event, port);
      ++m_statistics.packetsSent;
      if (queued > 0) {
        submitted += uint32_t(queued);
        m_statistics.transfersSent += uint32_t(queued);
      }
      if (limited) record.debtBytes += int32_t(MidiPacketByteCount(event.code));
      if (wait != 0 || submitted >= budget) break;
    }
  }
  // Without render ports no packet is asked for, so the tick asks itself whether a capture
  // port still needs MIDI running.
  if (ports == 0 && !manager.AnyPortActive()) last = kMidiNoActivePort;
  // A failed flush loses only that transfer; the next tick goes on.
  if (m_statistics.packetsSent != packedBefore) (void)output.FlushMidi();
  if (throttled) ++m_statistics.throttledTicks;
  if (ports != 0 && submitted >= budget) ++m_statistics.budgetExhaustedTicks;
  return last;
}

}  // namespace cadrel
