// RenderStreamClient.h: a render client of the client hub. The owner (a WDM render pin) hands
// it a buffer at a time and asks the hub to pull it (ClientHub::PullRenderClient); the hub
// mixes the buffer into the engine's ring when the client is due, and tells the owner with
// BufferComplete. Pending frames count what is still to be played of the data rendered so far;
// the client is due again when they reach 0.
//
// IRQL: up to DISPATCH_LEVEL; no allocation. Locks: hub.state (from StreamClientState); the
// busy word serialises a pull against Reset.
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/engine/StreamClient.h"

namespace cadrel {

class RenderStreamClient final : public StreamClientState {
 public:
  explicit RenderStreamClient(IStreamClientOwner& owner) : StreamClientState(owner) {}

  // Sets the client up for `configuration`: buffers of at most `frames` frames of
  // `bytesPerSample` (2 to 4) bytes, `interleavedChannels` channels interleaved from client
  // render channel `firstChannel` on, or planar (one buffer per render channel) when 0.
  // kResultFail while running, or when frames exceed the configuration's largest client
  // buffer (the configuration id is taken even then); kResultInvalidArg for a format or
  // channel range the configuration cannot take.
  EngineResult SetupRender(const AudioStreamerConfiguration& configuration, uint32_t frames,
                           uint32_t bytesPerSample, uint32_t interleavedChannels,
                           uint32_t firstChannel);
  // The data of the next pull (`frames` 0 keeps the frame count). kResultFail while the client
  // waits for the engine.
  EngineResult SetBuffer(void* buffer, uint32_t frames);
  // Has the client placed afresh at the next packet: position -1, no pending frames. Waits for
  // a pull in progress.
  void Reset();

  int32_t GetPendingFrames();
  bool IsWaiting();
  // Reads and clears the restart flag, set when a packet carried kCaptureFlagRestart.
  bool TakeRestart();

 private:
  friend class ClientHub;

  // Takes the client's place in the ring away (position -1, no pending frames) and starts a
  // new placement, so that a pull in progress cannot put the old position back.
  void UnplaceLocked() REQUIRES(m_stateLock) {
    m_stateLock.AssertHeld();
    m_position = -1;
    m_pendingFrames = 0;
    ++m_placement;
  }

  // Moves the pending frames by `frames`, stopping at the ends of their range: a client that
  // runs unpulled for hours, or hands over a buffer of more than 2^31 frames, must not wrap
  // from overdue to far from due (or back).
  void AddPendingLocked(int64_t frames) REQUIRES(m_stateLock) {
    m_stateLock.AssertHeld();
    const int64_t pending = int64_t(m_pendingFrames) + frames;
    m_pendingFrames = pending > INT32_MAX   ? INT32_MAX
                      : pending < INT32_MIN ? INT32_MIN
                                            : int32_t(pending);
  }

  int32_t m_pendingFrames GUARDED_BY(m_stateLock) = 0;
  // Counts the times the client's place was taken away; a pull that sees it change while it
  // renders does not store its position.
  uint32_t m_placement GUARDED_BY(m_stateLock) = 0;
  RenderStreamClient* m_next = nullptr;  // hub render list, guarded by the hub's list lock
  bool m_waiting GUARDED_BY(m_stateLock) = false;
  // Set by the fan-out, taken by the owner: a flag of its own, read and cleared without the
  // state lock.
  std::atomic<bool> m_restart{false};
};

}  // namespace cadrel
