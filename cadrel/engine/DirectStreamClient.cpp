// DirectStreamClient.cpp: see DirectStreamClient.h.
#include "cadrel/engine/DirectStreamClient.h"

#include "cadrel/engine/ClientHub.h"
#include "platform/kernel/Irql.h"

namespace cadrel {

using kernel::SpinLockGuard;

EngineResult DirectStreamClient::Configure(const AudioStreamerConfiguration& configuration,
                                           uint32_t frames, uint32_t bytesPerSample) {
  if (frames > configuration.MaxClientBufferFrames()) return kResultFail;
  return StreamClient::Configure(configuration, frames, bytesPerSample, 0, 0);
}

void DirectStreamClient::SetRunning(bool run) {
  // Waits out a pull in progress. The running flag then changes while the busy word is held, so a
  // later pull reads the new value.
  TakeBusy();
  StreamClient::SetRunning(run);
  ReleaseBusy();
}

EngineResult DirectStreamClient::PullRender(const void* const* outputTable) {
  EngineResult result;
  {
    // The busy word is held at DISPATCH_LEVEL only (see TryTakeBusy).
    kernel::ScopedDispatchLevel dispatch;
    // The source is tested first, so neither failure here leaves the busy word taken.
    if (m_renderSource == nullptr || !TryTakeBusy()) return kResultFail;
    int64_t position;
    uint32_t frames, format, firstChannel;
    {
      SpinLockGuard guard(m_stateLock);
      if (!m_running) {
        // Each exit after TryTakeBusy has to release, or SetRunning would spin forever.
        ReleaseBusy();
        return kResultFail;
      }
      position = m_position;
      frames = m_frames;
      format = m_format;
      firstChannel = m_firstChannel;
    }
    // Runs on copies, outside m_stateLock; the busy word alone keeps other pulls out.
    result = m_renderSource->Render(position, outputTable, frames, format, 0, firstChannel);
    {
      SpinLockGuard guard(m_stateLock);
      m_position = position;
    }
    ReleaseBusy();
  }
  // Reported after the release: an owner stopping the client from this call would otherwise spin
  // on its own pull.
  if (result < 0) m_owner.AddStatus(*this, kClientStatusUnderrun);
  return result;
}

}  // namespace cadrel
