// MidiManager.cpp: per-cable output queues and the input hand-over to the hub.
#include "cadrel/engine/MidiManager.h"

#include <new>

#include "platform/kernel/Pool.h"
#include "platform/kernel/RealTimeRule.h"

namespace cadrel {

MidiManager::MidiManager(IMidiEngine* engine) : m_engine(engine) {}

MidiManager::~MidiManager() {
  MidiSegmentList consumed;
  IMidiListener* listener = nullptr;
  {
    kernel::SpinLockGuard guard(m_lock);
    DestroyCablesLocked(m_cables, m_cableCount, consumed);
    m_cables = nullptr;
    m_cableCount = 0;
    m_idleCableCount.store(0, std::memory_order_release);
    listener = EnterGiveBackLocked();
  }
  GiveBackAndLeave(listener, consumed);
}

void MidiManager::EnterCallLocked() const {
  m_lock.AssertHeld();
  m_callsInFlight.fetch_add(1, std::memory_order_acquire);
}

void MidiManager::LeaveCall() const { m_callsInFlight.fetch_sub(1, std::memory_order_release); }

void MidiManager::WaitForCalls() const {
  // Calls in flight are short (one packet, one input event, one buffer give-back) and never
  // wait for this thread: spin them out, backing off so that a call this thread preempted on
  // its processor can finish. Sequentially consistent, as the idle tick's entry
  // (GetNextPacket): a listener stored before this wait is seen by any call it does not see.
  kernel::SpinBackoff backoff;
  while (m_callsInFlight.load(std::memory_order_seq_cst) != 0) backoff.Pause();
}

void MidiManager::DestroyCablesLocked(MidiCableQueue* cables, uint32_t count,
                                      MidiSegmentList& consumed) {
  m_lock.AssertHeld();
  for (uint32_t i = count; i-- > 0;) {
    cables[i].DropAll(consumed);
    cables[i].~MidiCableQueue();
  }
  kernel::FreePool(cables, kMidiPoolTag);
}

int32_t MidiManager::SetCableCount(uint32_t count) {
  MidiCableQueue* cables = nullptr;
  if (count > 0) {
    cables = static_cast<MidiCableQueue*>(
        kernel::AllocatePool(sizeof(MidiCableQueue) * count, kMidiPoolTag));
    if (cables != nullptr) {
      for (uint32_t i = 0; i < count; ++i) new (&cables[i]) MidiCableQueue(*this, m_pool);
    }
  }
  MidiCableQueue* old = nullptr;
  uint32_t oldCount = 0;
  MidiSegmentList consumed;
  IMidiListener* listener = nullptr;
  {
    kernel::SpinLockGuard guard(m_lock);
    old = m_cables;
    oldCount = m_cableCount;
    // The old cables are emptied before any write reaches the new ones: a message a port
    // left unfinished on them is forgotten by the port, never continued on a new cable.
    for (uint32_t i = oldCount; i-- > 0;) old[i].DropAll(consumed);
    m_cables = cables;
    m_cableCount = cables != nullptr ? count : 0;
    m_idleCableCount.store(m_cableCount, std::memory_order_release);
    listener = EnterGiveBackLocked();
  }
  GiveBackAndLeave(listener, consumed);
  // Output ticks already inside an old cable finish before it goes.
  WaitForCalls();
  {
    kernel::SpinLockGuard guard(m_lock);
    DestroyCablesLocked(old, oldCount, consumed);
    listener = EnterGiveBackLocked();
  }
  GiveBackAndLeave(listener, consumed);
  return count > 0 && cables == nullptr ? kResultOutOfMemory : kResultOk;
}

uint32_t MidiManager::CableCount() const {
  kernel::SpinLockGuard guard(m_lock);
  return m_cableCount;
}

void MidiManager::SetListener(IMidiListener* listener) {
  {
    kernel::SpinLockGuard guard(m_lock);
    m_listener = listener;
    m_idleListener.store(listener, std::memory_order_seq_cst);
  }
  WaitForCalls();
}

IMidiListener* MidiManager::EnterGiveBackLocked() {
  EnterCallLocked();
  return m_listener;
}

void MidiManager::GiveBackAndLeave(IMidiListener* listener, MidiSegmentList& consumed) {
  if (consumed.IsEmpty()) {
    LeaveCall();
    return;
  }
  if (listener != nullptr) {
    for (MidiBufferSegment* segment = consumed.head; segment != nullptr; segment = segment->next) {
      listener->OnBufferConsumed(segment->port, segment->buffer);
    }
  }
  LeaveCall();
  m_pool.FreeSegments(consumed);
}

int32_t MidiManager::IdleAnswer(uint32_t cable) const {
  // Answered without the manager lock, in a call window entered before the listener is read
  // (SetListener stores a new one and then waits the windows out, so the old one stays valid
  // for a call that read it).
  m_callsInFlight.fetch_add(1, std::memory_order_seq_cst);
  IMidiListener* const idle = m_idleListener.load(std::memory_order_seq_cst);
  const int32_t result = cable >= m_idleCableCount.load(std::memory_order_acquire)
                             ? kResultInvalidArg
                         : idle != nullptr && idle->AnyPortActive() ? kResultOk
                                                                    : kMidiNoActivePort;
  LeaveCall();
  return result;
}

int32_t MidiManager::GetNextPacket(int64_t now, uint32_t cable, MidiEventPacket& packet,
                                   int64_t& wait) {
  packet = MidiEventPacket{kMidiNoPacket, {0, 0, 0}};
  wait = kMidiWaitForever;
  if (m_pool.NodesOut() == 0) return IdleAnswer(cable);
  IMidiListener* listener = nullptr;
  MidiCableQueue* queue = nullptr;
  {
    kernel::SpinLockGuard guard(m_lock);
    if (cable >= m_cableCount) return kResultInvalidArg;
    listener = m_listener;
    queue = &m_cables[cable];
    EnterCallLocked();
  }
  MidiSegmentList consumed;
  int32_t result = kMidiNoActivePort;
  if (listener != nullptr && listener->AnyPortActive()) {
    result = queue->NextPacket(now, packet, wait, consumed);
  }
  GiveBackAndLeave(listener, consumed);  // still inside the call window
  return result;
}

bool MidiManager::AnyPortActive() {
  IMidiListener* listener = nullptr;
  {
    kernel::SpinLockGuard guard(m_lock);
    listener = m_listener;
    if (listener == nullptr) return false;
    EnterCallLocked();
  }
  const bool active = listener->AnyPortActive();
  LeaveCall();
  return active;
}

int32_t MidiManager::DeliverInput(uint64_t timeStamp, uint32_t cable,
                                  const MidiEventPacket& packet) {
  IMidiListener* listener = nullptr;
  uint32_t configurationId = kNoMidiConfiguration;
  {
    kernel::SpinLockGuard guard(m_lock);
    listener = m_listener;
    if (listener == nullptr) return kMidiNoActivePort;
    configurationId = m_view.configurationId;
    EnterCallLocked();
  }
  const int32_t result = listener->OnInput(configurationId, timeStamp, cable, packet);
  LeaveCall();
  return result;
}

void MidiManager::CancelPort(MidiRenderPort* port) {
  MidiSegmentList consumed;
  IMidiListener* listener = nullptr;
  {
    kernel::SpinLockGuard guard(m_lock);
    for (uint32_t i = m_cableCount; i-- > 0;) m_cables[i].RemovePort(port, consumed);
    listener = EnterGiveBackLocked();
  }
  GiveBackAndLeave(listener, consumed);
}

void MidiManager::DropSysEx() {
  MidiSegmentList consumed;
  IMidiListener* listener = nullptr;
  {
    kernel::SpinLockGuard guard(m_lock);
    for (uint32_t i = 0; i < m_cableCount; ++i) m_cables[i].DropSysEx(consumed);
    listener = EnterGiveBackLocked();
  }
  GiveBackAndLeave(listener, consumed);
}

int32_t MidiManager::CableStatistics(uint32_t cable, MidiCableStatistics& statistics) const {
  kernel::SpinLockGuard guard(m_lock);
  if (cable >= m_cableCount) return kResultInvalidArg;
  statistics = m_cables[cable].Statistics();
  return kResultOk;
}

int32_t MidiManager::NotifyEngine() {
  return m_engine != nullptr ? m_engine->RequestMidiStart(0) : kResultOk;
}

void MidiManager::BufferConsumed(MidiRenderPort* port, const uint8_t* buffer) {
  IMidiListener* listener = nullptr;
  {
    kernel::SpinLockGuard guard(m_lock);
    listener = m_listener;
    EnterCallLocked();
  }
  if (listener != nullptr) listener->OnBufferConsumed(port, buffer);
  LeaveCall();
}

MidiRenderState* MidiManager::LookupRenderState(MidiRenderPort* port) {
  // Reached from the cable queues only while their caller holds the manager lock.
  m_lock.AssertHeld();
  return m_listener != nullptr ? m_listener->LookupRenderState(port) : nullptr;
}

void MidiManager::WritesQueued(MidiRenderPort* port, uint32_t references,
                               const uint8_t* buffer) {
  m_lock.AssertHeld();  // inside Write
  if (m_listener != nullptr) m_listener->OnWritesQueued(port, references, buffer);
}

int32_t MidiManager::GetMidiConfiguration(MidiConfigurationView& view) {
  kernel::SpinLockGuard guard(m_lock);
  if (m_view.configurationId == kNoMidiConfiguration) return kResultFail;
  view = m_view;
  return kResultOk;
}

int32_t MidiManager::Write(uint32_t configurationId, uint32_t cable, int64_t timeStamp,
                           const uint8_t* bytes, uint32_t count, MidiRenderPort* port) {
  MidiSegmentList consumed;
  IMidiListener* listener = nullptr;
  bool notify = false;
  int32_t result = kResultPending;
  {
    kernel::SpinLockGuard guard(m_lock);
    if (configurationId == m_view.configurationId && cable < m_cableCount) {
      result = m_cables[cable].Enqueue(timeStamp, bytes, count, port, consumed, notify);
    }
    listener = EnterGiveBackLocked();
  }
  GiveBackAndLeave(listener, consumed);
  // Every write taken asks, not only one whose message became the earliest queued: a start
  // refused earlier (MIDI stopped with messages queued) is asked for again by the next write.
  // With MIDI running the request costs a flag.
  if (notify || result == kResultOk) (void)NotifyEngine();
  return result;
}

int32_t MidiManager::SetMidiConfiguration(const MidiConfigurationView& view) {
  if (m_engine != nullptr) {
    const int32_t check = m_engine->CheckMidiConfiguration(view);
    if (check < 0) return check;
  }
  IMidiListener* listener = nullptr;
  {
    kernel::SpinLockGuard guard(m_lock);
    m_view = view;
    listener = m_listener;
    EnterCallLocked();
  }
  if (listener != nullptr) listener->OnConfigurationChanged(view);
  LeaveCall();
  if (m_engine != nullptr) m_engine->MidiConfigurationChanged(view);
  return kResultOk;
}

}  // namespace cadrel
