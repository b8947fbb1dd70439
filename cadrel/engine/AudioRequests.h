// AudioRequests.h: the streaming engine's audio state machine: requests to stop, start or
// restart isochronous audio, from any IRQL, carried out at PASSIVE_LEVEL under the engine
// mutex.
//
// A request made at DISPATCH_LEVEL is marked pending (one mark per kind) and carried out by
// a work item, the kind's own, made by Prepare; a second request of a kind already pending is
// answered kAudioAlreadyPending. While a start is pending every request but a forced stop is
// refused (kAudioRequestFailed): the start that is on its way decides. Audio must run at least
// kMinimumRunMs before a stop is accepted (kAudioRefused, audio keeps running); a stop work item
// that was refused waits out the minimum run and then clears its mark, so the next stop request is
// carried out. A restart stops and starts again with the discontinuity marked. A forced stop (the
// engine closing) stops streaming but leaves the running mark, so that reopening the engine
// restarts audio.
//
// A restart whose start fails (a stream error on a loaded host can meet the next start) is
// owed: while the target still wants audio it is tried again in a work item after
// kRestartRetryMs (at once after kStartFellBehind), up to kRestartRetries times; a start request
// meanwhile starts with the discontinuity marked, as the restart would. Each failed start has
// already told the clients that audio stopped; the first packet of the start that succeeds carries
// the restart mark. A restart given up while audio is still wanted is told to the target
// (RestartAbandoned). A stop request, forced or not, drops what is owed.
//
// Milliseconds are measured on the system tick count, as (tick difference x time increment)
// / 10000, so their resolution is one clock tick.
//
// The target (the engine) starts and stops the streams; StartAudio may answer
// kStartAfterRateChange when it had to change the device's rate first and queued the start
// itself (QueueDeferredStart).
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/engine/DeviceContextOps.h"
#include "cadrel/engine/EngineWorkQueue.h"
#include "platform/kernel/KMutex.h"
#include "platform/kernel/Status.h"

namespace cadrel {

enum AudioRequestKind : uint32_t {
  kAudioStop = 0,
  kAudioStart = 1,
  kAudioRestart = 2,
  kAudioRetryRestart = 3,  // internal: the next try of a restart whose start failed
};
inline constexpr uint32_t kAudioRequestKinds = 4;
static_assert(kAudioRequestKinds <= EngineWorkQueue::kMaxKinds);

// Results of AudioRequests::Request.
inline constexpr int32_t kAudioRequestDone = 0;
inline constexpr int32_t kAudioNothingToDo = 1;
inline constexpr int32_t kAudioAlreadyPending = 2;
inline constexpr int32_t kAudioRefused = 3;  // a stop within the minimum run
inline constexpr int32_t kAudioQueued = 4;
inline constexpr int32_t kAudioRequestFailed = -1;

// StartAudio's answer when the start follows a rate change in a work item of its own.
inline constexpr NTSTATUS kStartAfterRateChange = NTSTATUS(0x60000001);
// StartAudio's failure when the stream fell behind its own first requests (their sender was
// held up) and the next start resumes it at once: the restart owed is tried again at once
// rather than after kRestartRetryMs.
inline constexpr NTSTATUS kStartFellBehind = NTSTATUS(0xE0000002);

// What the state machine drives. PASSIVE_LEVEL, engine mutex held.
class IAudioRunTarget {
 public:
  // The engine is open (configuration selected, transport opened).
  virtual bool IsOpen() = 0;
  // Deferred work may run: the engine is open and the device model started.
  virtual bool CanRunDeferredWork() = 0;
  // Starts streaming; restart marks the discontinuity. Negative on failure;
  // kStartAfterRateChange when the start was deferred.
  virtual NTSTATUS StartAudio(bool restart) = 0;
  // Stops streaming. Forced: the engine is closing (nothing is written back). Restarting:
  // StartAudio(true) follows at once, under the same hold of the engine mutex.
  virtual void StopAudio(bool forced, bool restarting) = 0;
  // Someone wants audio running: a client streams or the run switch holds the engine.
  virtual bool IsAudioWanted() = 0;
  // A restart owed while audio is still wanted has been given up: the streams stay stopped
  // until a client starts again.
  virtual void RestartAbandoned() = 0;

 protected:
  ~IAudioRunTarget() = default;
};

class AudioRequests {
 public:
  static constexpr uint32_t kMinimumRunMs = 100;
  static constexpr uint32_t kRestartRetries = 10;
  static constexpr uint32_t kRestartRetryMs = 20;

  AudioRequests(IAudioRunTarget& target, IDeviceContextOps& device, kernel::KMutex& engineMutex);
  AudioRequests(const AudioRequests&) = delete;
  AudioRequests& operator=(const AudioRequests&) = delete;

  // Makes the work items of every request kind, so that requests at DISPATCH_LEVEL allocate
  // nothing (none is queued without them). PASSIVE_LEVEL, before the first request; false
  // when the pool refused.
  [[nodiscard]] bool Prepare() { return m_work.Reserve(kAudioRequestKinds); }

  // Any IRQL up to DISPATCH_LEVEL. `force` lets a stop through within the minimum run and
  // makes it a forced stop.
  int32_t Request(AudioRequestKind kind, bool force = false);

  // Stops running audio at once, within the minimum run too, as a stop that is not forced
  // (the running mark cleared): the device's rate is about to change under a stream nobody
  // wants. PASSIVE_LEVEL. kAudioRequestDone, or kAudioNothingToDo when audio was not running.
  int32_t StopForRateChange();
  // Marks a start pending and queues it (the target's deferred start). False when it could
  // not be queued.
  bool QueueDeferredStart();
  // The device's rate was just changed; a start waits out the minimum interval after it.
  void NoteRateChange();
  // Milliseconds a start keeps from the last rate change (0: none).
  void SetMinimumStartIntervalMs(uint32_t ms) { m_minimumIntervalMs.store(ms); }

  // The running mark: set by a successful start, cleared by a stop that is not forced.
  bool IsRunning() const { return m_running.load(); }
  bool IsStopPending() const { return m_stopPending.load(); }
  bool IsStartPending() const { return m_startPending.load(); }
  bool IsRestartPending() const { return m_restartPending.load(); }
  // Failed starts of the restart owed now (0: none owed).
  uint32_t FailedRestartStarts() const { return m_failedRestartStarts.load(); }
  // Restarts given up after kRestartRetries retries, or because nobody wanted audio any more.
  uint64_t AbandonedRestarts() const { return m_abandonedRestarts.load(); }
  // Milliseconds until a stop is no longer refused (0 when audio is not running or has run
  // the minimum run).
  uint32_t MinimumRunLeftMs() const;
  // Stops refused because audio had not run kMinimumRunMs.
  uint64_t RefusedStops() const { return m_refusedStops.load(); }
  // Work items of the state machine queued or running.
  int32_t WorkInFlight() const { return m_work.InFlight(); }

 private:
  static void RunWork(void* owner, uint32_t kind, uint32_t, uint32_t);
  void Work(AudioRequestKind kind);
  std::atomic<bool>& PendingMark(AudioRequestKind kind);
  // Marks the kind pending and queues its work item; kAudioQueued, or kAudioRequestFailed
  // (mark cleared) when it could not be queued.
  int32_t QueueRequest(AudioRequestKind kind);
  int32_t RequestAtPassiveLevel(AudioRequestKind kind, bool force);
  // A start owed by a restart failed: queues the next try (at once, or after
  // kRestartRetryMs), or gives the restart up.
  void OweRestart(bool atOnce);
  static uint64_t MillisecondsSince(uint64_t tick);

  IAudioRunTarget& m_target;
  kernel::KMutex& m_engineMutex;
  EngineWorkQueue m_work;

  std::atomic<bool> m_running{false};
  std::atomic<uint64_t> m_startTick{0};
  std::atomic<uint64_t> m_rateChangeTick{0};
  std::atomic<bool> m_rateChanged{false};  // a rate change has been made at all
  std::atomic<uint32_t> m_minimumIntervalMs{0};
  std::atomic<bool> m_stopPending{false};
  std::atomic<bool> m_startPending{false};
  std::atomic<bool> m_restartPending{false};
  std::atomic<bool> m_retryPending{false};
  std::atomic<bool> m_retryAtOnce{false};  // the retry queued is for kStartFellBehind
  std::atomic<uint64_t> m_refusedStops{0};
  std::atomic<uint32_t> m_failedRestartStarts{0};
  std::atomic<uint64_t> m_abandonedRestarts{0};
};

}  // namespace cadrel
