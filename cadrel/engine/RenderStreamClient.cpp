// RenderStreamClient.cpp: see RenderStreamClient.h.
#include "cadrel/engine/RenderStreamClient.h"

namespace cadrel {

using kernel::SpinLockGuard;

EngineResult RenderStreamClient::SetupRender(const AudioStreamerConfiguration& configuration,
                                             uint32_t frames, uint32_t bytesPerSample,
                                             uint32_t interleavedChannels, uint32_t firstChannel) {
  // Held throughout, so m_running cannot change under this lock between the check and the new
  // format being stored.
  SpinLockGuard guard(m_stateLock);
  if (m_running) return kResultFail;
  m_configurationId = configuration.ConfigurationID();
  if (frames > configuration.MaxClientBufferFrames()) return kResultFail;
  // The layout comes from the owner's format: planar data covers every render channel, and
  // an interleaved buffer must lie within the render channels and one group.
  const uint64_t renderChannels = configuration.RenderChannels().NameCount();
  const uint64_t channels = interleavedChannels != 0 ? interleavedChannels : renderChannels;
  // Interleaved channels share one group, while each planar channel needs a group of its own,
  // hence the two limits.
  const uint64_t limit = interleavedChannels != 0 ? kMaxGroupChannels : kMaxChannelGroups;
  // The sum is taken in 64 bits so a large firstChannel cannot wrap. Planar data already spans all
  // render channels, so it passes only with firstChannel 0.
  if (bytesPerSample < 2 || bytesPerSample > 4 || channels == 0 || channels > limit ||
      uint64_t(firstChannel) + channels > renderChannels) {
    return kResultInvalidArg;
  }
  // The low bits hold the sample size less one: 3 bytes give 0x80000002.
  m_format = 0x80000000u | (bytesPerSample - 1);
  m_frames = frames;
  m_interleaved = interleavedChannels != 0;
  m_channels = channels;
  m_firstChannel = firstChannel;
  return kResultOk;
}

EngineResult RenderStreamClient::SetBuffer(void* buffer, uint32_t frames) {
  SpinLockGuard guard(m_stateLock);
  if (m_waiting) return kResultFail;
  m_buffer = buffer;
  if (frames != 0) m_frames = frames;
  return kResultOk;
}

void RenderStreamClient::Reset() {
  // Taken before the state lock, so waiting for a pull never happens with that spin lock held.
  TakeBusy();
  {
    SpinLockGuard guard(m_stateLock);
    UnplaceLocked();
  }
  ReleaseBusy();
}

int32_t RenderStreamClient::GetPendingFrames() {
  SpinLockGuard guard(m_stateLock);
  // A snapshot that may be out of date once the lock is dropped; it can be negative when the
  // client is overdue.
  return m_pendingFrames;
}

bool RenderStreamClient::IsWaiting() {
  SpinLockGuard guard(m_stateLock);
  return m_waiting;
}

bool RenderStreamClient::TakeRestart() {
  // Reading and clearing in one atomic step keeps a restart set in between from being lost.
  return m_restart.exchange(false, std::memory_order_acq_rel);
}

}  // namespace cadrel
