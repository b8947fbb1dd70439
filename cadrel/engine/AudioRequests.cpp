// AudioRequests.cpp: see AudioRequests.h.
#include "cadrel/engine/AudioRequests.h"

#include "platform/kernel/Irql.h"
#include "platform/kernel/Time.h"

namespace cadrel {

AudioRequests::AudioRequests(IAudioRunTarget& target, IDeviceContextOps& device,
                             kernel::KMutex& engineMutex)
    : m_target(target), m_engineMutex(engineMutex), m_work(device, &AudioRequests::RunWork, this) {}

uint64_t AudioRequests::MillisecondsSince(uint64_t tick) {
  return (kernel::QueryTickCount() - tick) * kernel::QueryTimeIncrement() /
         uint64_t(kernel::kHundredNsPerMillisecond);
}

uint32_t AudioRequests::MinimumRunLeftMs() const {
  if (!m_running.load()) return 0;
  const uint64_t ran = MillisecondsSince(m_startTick.load());
  return ran < kMinimumRunMs ? uint32_t(kMinimumRunMs - ran) : 0;
}

std::atomic<bool>& AudioRequests::PendingMark(AudioRequestKind kind) {
  switch (kind) {
    case kAudioStop: return m_stopPending;
    case kAudioStart: return m_startPending;
    case kAudioRestart: break;
    case kAudioRetryRestart: return m_retryPending;
  }
  return m_restartPending;
}

void AudioRequests::NoteRateChange() {
  m_rateChangeTick.store(kernel::QueryTickCount());
  m_rateChanged.store(true);
}

int32_t AudioRequests::QueueRequest(AudioRequestKind kind) {
  std::atomic<bool>& mark = PendingMark(kind);
  if (mark.exchange(true) && kind != kAudioStart) return kAudioAlreadyPending;
  if (!m_work.Queue(kind)) {
    mark.store(false);
    return kAudioRequestFailed;
  }
  return kAudioQueued;
}

bool AudioRequests::QueueDeferredStart() {
  m_startPending.store(true);
  if (m_work.Queue(kAudioStart)) return true;
  m_startPending.store(false);
  return false;
}

int32_t AudioRequests::Request(AudioRequestKind kind, bool force) {
  if (!m_target.IsOpen()) return kAudioRequestFailed;
  const bool atDispatch = kernel::CurrentIrql() >= DISPATCH_LEVEL;
  if (kind == kAudioRestart && m_restartPending.load()) return kAudioAlreadyPending;
  if (kind == kAudioStop && atDispatch && m_stopPending.load()) return kAudioAlreadyPending;
  // A forced stop is the engine closing: the pending start may not keep the streams running
  // under a transport that is about to be released.
  if (m_startPending.load() && !(kind == kAudioStop && force)) return kAudioRequestFailed;
  if (!atDispatch && kind == kAudioStart && m_rateChanged.load() &&
      MillisecondsSince(m_rateChangeTick.load()) < m_minimumIntervalMs.load()) {
    return QueueRequest(kind);
  }
  if (atDispatch) return QueueRequest(kind);
  return RequestAtPassiveLevel(kind, force);
}

int32_t AudioRequests::RequestAtPassiveLevel(AudioRequestKind kind, bool force) {
  kernel::KMutexGuard guard(m_engineMutex);
  if (!m_target.IsOpen()) return kAudioRequestFailed;
  if (kind == kAudioStop) m_failedRestartStarts.store(0);  // nobody waits for audio now
  if (kind == kAudioRetryRestart) {
    // Settled meanwhile (a start took the owed restart over, or a stop dropped it): the
    // stream that runs now is not restarted again.
    if (m_running.load() || m_failedRestartStarts.load() == 0) return kAudioNothingToDo;
    kind = kAudioRestart;
  }
  if (m_running.load()) {
    if (kind == kAudioStart) {
      m_startTick.store(kernel::QueryTickCount());
      return kAudioNothingToDo;
    }
    if (kind == kAudioStop && !force && MillisecondsSince(m_startTick.load()) < kMinimumRunMs) {
      m_refusedStops.fetch_add(1);
      return kAudioRefused;
    }
    m_target.StopAudio(force, kind == kAudioRestart);
    if (!force) m_running.store(false);
    if (kind == kAudioStop) return kAudioRequestDone;
  } else if (kind == kAudioStop || (kind == kAudioRestart && m_failedRestartStarts.load() == 0)) {
    return kAudioNothingToDo;  // a restart starts only what it stopped
  }

  // A start that takes over an owed restart marks the discontinuity as the restart would.
  const bool restart = kind == kAudioRestart || m_failedRestartStarts.load() != 0;
  const NTSTATUS started = m_target.StartAudio(restart);
  if (started == kStartAfterRateChange) {
    m_failedRestartStarts.store(0);  // the deferred start carries on
    return kAudioQueued;
  }
  if (!NT_SUCCESS(started)) {
    // A first start that fails (a stream error during it on a loaded host) while a client
    // wants audio is owed as a failed restart is: the client waits for a stream, and its
    // start request has been made.
    if (restart || m_target.IsAudioWanted()) OweRestart(started == kStartFellBehind);
    return kAudioRequestFailed;
  }
  m_failedRestartStarts.store(0);
  m_running.store(true);
  m_startTick.store(kernel::QueryTickCount());
  return kAudioRequestDone;
}

int32_t AudioRequests::StopForRateChange() {
  kernel::AssertIrqlPassive("AudioRequests::StopForRateChange");
  kernel::KMutexGuard guard(m_engineMutex);
  m_failedRestartStarts.store(0);  // nobody waits for audio now
  if (!m_running.load()) return kAudioNothingToDo;
  m_target.StopAudio(false, false);
  m_running.store(false);
  return kAudioRequestDone;
}

void AudioRequests::OweRestart(bool atOnce) {
  const uint32_t failed = m_failedRestartStarts.load() + 1;
  const bool wanted = m_target.IsAudioWanted();
  if (failed <= kRestartRetries && wanted) {
    m_failedRestartStarts.store(failed);
    m_retryAtOnce.store(atOnce);
    if (QueueRequest(kAudioRetryRestart) != kAudioRequestFailed) return;
  }
  m_failedRestartStarts.store(0);
  m_abandonedRestarts.fetch_add(1);
  if (wanted) m_target.RestartAbandoned();
}

void AudioRequests::RunWork(void* owner, uint32_t kind, uint32_t, uint32_t) {
  static_cast<AudioRequests*>(owner)->Work(AudioRequestKind(kind));
}

void AudioRequests::Work(AudioRequestKind kind) {
  if (!m_target.CanRunDeferredWork()) {
    // The request is dropped with its mark: a mark left set would refuse every later request.
    PendingMark(kind).store(false);
    return;
  }
  switch (kind) {
    case kAudioStop:
      // Queued when a packet found nobody to take it. Work items run on several worker
      // threads, in any order: a client may have started streaming since, its start finding
      // audio still running. The stop then no longer stands; carried out, it left that
      // client waiting for a stream that nothing would start again.
      if (m_target.IsAudioWanted()) {
        m_stopPending.store(false);
        return;
      }
      if (Request(kAudioStop) == kAudioRefused) {
        (void)kernel::DelayExecutionThread(kernel::RelativeMilliseconds(kMinimumRunMs));
      }
      m_stopPending.store(false);  // the next stop request is carried out
      return;
    case kAudioStart: {
      const uint64_t since = MillisecondsSince(m_rateChangeTick.load());
      const uint32_t interval = m_minimumIntervalMs.load();
      if (m_rateChanged.load() && since < interval) {
        (void)kernel::DelayExecutionThread(kernel::RelativeMilliseconds(int64_t(interval - since)));
      }
      m_startPending.store(false);
      (void)RequestAtPassiveLevel(kAudioStart, false);  // the interval counts as passed now
      return;
    }
    case kAudioRestart:
      m_restartPending.store(false);
      (void)Request(kAudioRestart);
      return;
    case kAudioRetryRestart:
      // The next try waits first: on a loaded host the start must not come round again at
      // once (unless the start fell behind its own first requests: the next one resumes, at
      // once). A start or a stop meanwhile has settled what was owed.
      if (!m_retryAtOnce.exchange(false)) {
        (void)kernel::DelayExecutionThread(kernel::RelativeMilliseconds(kRestartRetryMs));
      }
      m_retryPending.store(false);
      if (m_failedRestartStarts.load() != 0) (void)Request(kAudioRetryRestart);
      return;
  }
}

}  // namespace cadrel
