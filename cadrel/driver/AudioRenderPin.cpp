// AudioRenderPin.cpp: see AudioRenderPin.h.
#include "cadrel/driver/AudioRenderPin.h"

#include <algorithm>

#include "cadrel/driver/AudioFactory.h"
#include "cadrel/driver/DeviceContext.h"
#include "cadrel/engine/ClientHub.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"

namespace cadrel {

namespace {

// What ACQUIRE answers when the client cannot be made or set up (E_FAIL).
constexpr NTSTATUS kSetupFailed = NTSTATUS(0x80004005u);
// Reads of a rate or a selection whose configuration changed meanwhile, before RUN gives up.
constexpr uint32_t kConfigurationAttempts = 8;
// The retry period after the pool refused a buffer's clone.
constexpr uint32_t kRetryPeriodMs = 1;

AudioPinContext* Make(ks::Pin* pin, AudioFilterContext* filter, DeviceContext* device) {
  return kernel::PoolNew<AudioRenderPin>(kDeviceModelTag, pin, filter, device);
}

}  // namespace

AudioRenderPin::AudioRenderPin(ks::Pin* pin, AudioFilterContext* filter, DeviceContext* device)
    : AudioPinContext(pin, filter, device, false,
                      {"audio.render.state", "audio.render.clones", "audio.render.client"}) {}

AudioRenderPin::~AudioRenderPin() { kernel::PoolDelete(m_timer, kDeviceModelTag); }

NTSTATUS AudioRenderPin::Create(ks::Pin* pin, kernel::Irp*) { return CreateContext(pin, &Make); }

NTSTATUS AudioRenderPin::InitializeKind(const AudioFactoryContext& factory) {
  m_firstChannel = factory.Params().firstChannel;
  m_groupChannels = factory.Params().channelCount;
  m_spdif = m_pin->Id == kAudioSpdifPin && factory.Topology() == AudioTopology::RenderSpdif;
  m_timer = kernel::PoolNew<KsTimer>(kDeviceModelTag, m_device, kRetryPeriodMs, &RetryProcessing,
                                     this);
  return m_timer != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

void AudioRenderPin::RetryProcessing(void* context) {
  ks::PinAttemptProcessing(static_cast<AudioRenderPin*>(context)->m_pin, false);
}

void AudioRenderPin::StopRetry() {
  kernel::SpinLockGuard guard(m_cloneLock);
  if (m_timer != nullptr && m_timer->IsArmed()) m_timer->Stop();
}

RenderStreamClient* AudioRenderPin::Client() {
  kernel::SpinLockGuard guard(m_clientLock);
  return m_client;
}

bool AudioRenderPin::IsRunning() {
  kernel::SpinLockGuard guard(m_clientLock);
  return m_client != nullptr && m_client->IsRunning();
}

void AudioRenderPin::HoldRate(bool hold) {
  if (m_holdsRate.exchange(hold) != hold) m_device->HoldRate(hold);
}

bool AudioRenderPin::CanFeed() const {
  return DeviceUsable() && (!m_device->IsRefreshPending() || m_spdif);
}

// ===== Close and states ==========================================================================

void AudioRenderPin::CloseKind() {
  RenderStreamClient* client;
  {
    kernel::SpinLockGuard guard(m_clientLock);
    client = m_client;
    m_client = nullptr;
  }
  ClientHub* hub = m_device->Hub();
  HoldRate(false);
  if (client != nullptr && hub != nullptr) {
    if (client->IsRunning()) {
      (void)hub->DeactivateRenderClient(*client);
      m_device->OnPinRunChanged(false, m_pin);
    }
    hub->RemoveRenderClient(client);
  }
  // No Process feeds and no completion comes any more: the timer goes (waiting for a
  // firing on its way).
  StopRetry();
  kernel::PoolDelete(m_timer, kDeviceModelTag);
  m_timer = nullptr;
  ReleaseClock();
  // A configuration that reserves leading render groups hands the device model's option
  // back when one of its render pins closes.
  if (m_configuration && m_configuration->ReservesRenderGroups() && m_device->Model() != nullptr) {
    (void)m_device->Model()->SetModelOption37(0);
  }
}

NTSTATUS AudioRenderPin::SetupClient(RenderStreamClient& client) {
  if (m_spdif) {
    // The S/PDIF stream takes the whole device.
    if (m_device->IsDirectClientRunning() || m_device->IsAudioPinRunning()) return kSetupFailed;
    if (m_device->Model() != nullptr && NT_SUCCESS(m_device->Model()->SetModelOption37(1))) {
      CopyConfiguration();
    }
  }
  AudioConfigurationRef configuration;
  {
    kernel::SpinLockGuard guard(m_cloneLock);
    configuration = m_configuration;
  }
  if (!configuration) return kSetupFailed;
  m_engineBlockFrames.store(std::max<uint32_t>(configuration->EngineBlockFrames(), 1));
  (void)client.SetupRender(*configuration, kRenderSetupFrames, ContainerBytes(m_wave->Format),
                           m_wave->Format.nChannels, m_firstChannel);
  return STATUS_SUCCESS;
}

NTSTATUS AudioRenderPin::SetDeviceState(ks::KsState to, ks::KsState from) {
  SetPinState(to);
  ClientHub* hub = m_device->Hub();
  switch (to) {
    case ks::KsState::Stop: {
      Reset();
      RenderStreamClient* client;
      {
        kernel::SpinLockGuard guard(m_clientLock);
        client = m_client;
        m_client = nullptr;
      }
      if (client != nullptr) {
        ReleaseClock();
        if (hub != nullptr) hub->RemoveRenderClient(client);
      }
      return STATUS_SUCCESS;
    }
    case ks::KsState::Acquire: {
      if (from == ks::KsState::Pause) {
        HoldRate(false);
        RenderStreamClient* client = Client();
        if (client != nullptr && hub != nullptr && client->IsRunning()) {
          (void)hub->DeactivateRenderClient(*client);
          m_device->OnPinRunChanged(false, m_pin);
        }
        Reset();
        return STATUS_SUCCESS;
      }
      if (Client() != nullptr) return STATUS_SUCCESS;
      m_resetPending.store(false);
      if (hub == nullptr) return kSetupFailed;
      AcquireClock();
      RenderStreamClient* client = hub->AddRenderClient(*this);
      CopyConfiguration();
      const NTSTATUS status = client != nullptr ? SetupClient(*client) : kSetupFailed;
      if (!NT_SUCCESS(status)) {
        if (client != nullptr) hub->RemoveRenderClient(client);
        ReleaseClock();
        return status;
      }
      kernel::SpinLockGuard guard(m_clientLock);
      m_client = client;
      return STATUS_SUCCESS;
    }
    case ks::KsState::Pause:
      if (from == ks::KsState::Run) {
        m_streamFailed.store(false);  // the next RUN starts a new stream
        m_resetPending.store(true);
        StopRetry();  // RUN's Process arms it again if the clone is still wanting
      }
      return STATUS_SUCCESS;
    case ks::KsState::Run:
      return SelectRate();  // processing starts once the pin is in RUN
  }
  return STATUS_SUCCESS;
}

NTSTATUS AudioRenderPin::SelectRate() {
  USBAudioDevice* model = m_device->Model();
  ClientHub* hub = m_device->Hub();
  RenderStreamClient* client = Client();
  if (model == nullptr || hub == nullptr || client == nullptr) return STATUS_UNSUCCESSFUL;
  const uint32_t wanted = m_wave->Format.nSamplesPerSec;
  auto copyId = [this] {
    kernel::SpinLockGuard guard(m_cloneLock);
    return m_configuration ? m_configuration->ConfigurationID() : kNoConfigurationId;
  };

  // The index is only meaningful in the configuration the pin holds: read it again while the
  // configuration changes under the read.
  uint32_t index = 0;
  uint32_t id = 0;
  for (uint32_t attempt = 0;; ++attempt) {
    index = model->FindNearestSampleRate(wanted, id);
    if (id == copyId()) break;
    if (attempt + 1 == kConfigurationAttempts) return STATUS_UNSUCCESSFUL;
    CopyConfiguration();
  }
  HoldRate(true);
  uint32_t selected = 0;
  for (uint32_t attempt = 0;; ++attempt) {
    selected = hub->SelectSampleRate(id, index);
    if (id == copyId()) break;
    if (attempt + 1 == kConfigurationAttempts) break;
    CopyConfiguration();
  }
  AudioConfigurationRef configuration;
  {
    kernel::SpinLockGuard guard(m_cloneLock);
    configuration = m_configuration;
  }
  if (!configuration || id != configuration->ConfigurationID() || index >= configuration->RateCount() ||
      configuration->Rates()[index] != selected) {
    HoldRate(false);
    return STATUS_UNSUCCESSFUL;
  }
  // A client not set up for the configuration now held is set up again (a running one is
  // told by the hub).
  if (!client->IsRunning() && client->GetConfigurationId() != id) (void)SetupClient(*client);
  return STATUS_SUCCESS;
}

void AudioRenderPin::Reset() {
  RenderStreamClient* client = Client();
  ClientHub* hub = m_device->Hub();
  if (client != nullptr && hub != nullptr && client->IsRunning()) {
    HoldRate(false);
    (void)hub->DeactivateRenderClient(*client);
  }
  const bool gone = !DeviceUsable();
  kernel::SpinLockGuard guard(m_cloneLock);
  if (m_timer != nullptr && m_timer->IsArmed()) m_timer->Stop();
  while (ks::StreamPointer* clone = ks::PinGetFirstCloneStreamPointer(m_pin)) {
    if (gone) ks::StreamPointerSetStatusCode(clone, STATUS_DEVICE_NOT_CONNECTED);
    ks::StreamPointerDelete(clone);
  }
  m_inFlight.store(0);
  m_bytesLeft.store(0);
  m_playOffset.store(0);
  m_writeOffset.store(0);
}

void AudioRenderPin::EngineStateChanged(int32_t state) {
  RenderStreamClient* client = Client();
  NoteEngineState(state, client != nullptr && client->IsRunning());
  if (state != kEngineStoppedForced) return;
  if (client == nullptr || client->IsRunning()) Reset();
}

// ===== Processing ================================================================================

NTSTATUS AudioRenderPin::Process() {
  kernel::SpinLockGuard state(m_stateLock);
  RenderStreamClient* client = Client();
  ClientHub* hub = m_device != nullptr ? m_device->Hub() : nullptr;
  if (DeviceGone() && m_pinState.load() == ks::KsState::Run && client != nullptr &&
      hub != nullptr) {
    // Nothing plays a buffer again: every one the pin holds or has queued goes back now
    // rather than at the close.
    EndFailedStream(*client, *hub, STATUS_DEVICE_NOT_CONNECTED);
    return STATUS_PENDING;
  }
  if (!CanFeed() || m_pinState.load() != ks::KsState::Run || client == nullptr || hub == nullptr) {
    return STATUS_PENDING;
  }
  if (m_streamFailed.load()) {
    EndFailedStream(*client, *hub, kStreamFailedStatus);
    return STATUS_PENDING;
  }
  if (m_reconfigure.exchange(false)) {
    // The hub took the client's place away; what it held is dropped with it. Its frames are
    // read before the set-up, which gives the client its default frame count.
    const uint32_t heldFrames = client->GetFrames();
    (void)hub->DeactivateRenderClient(*client);
    CopyConfiguration();
    (void)SetupClient(*client);
    kernel::SpinLockGuard clones(m_cloneLock);
    if (m_inFlight.exchange(0) != 0) {
      const int32_t bytes = int32_t(heldFrames * BlockAlign());
      m_bytesLeft.store(std::max(m_bytesLeft.load() - bytes, 0));
      if (m_bytesLeft.load() == 0) DeleteFirstCloneLocked();
    }
  }
  if (client->TakeRestart()) {
    bool held = false;
    (void)hub->DeactivateRenderClient(*client, &held);
    // When the deactivation took a chunk the hub was waiting to write out of its hands, no
    // completion comes for it any more, and with it in flight the pin would never feed
    // again: it is handed over afresh, to be placed in the stream that follows the restart.
    // A chunk the hub has written already has its completion on the way on the hub's
    // thread, which accounts it and may give its buffer back to the application: handed
    // again, the hub would write it a second time from a buffer the application was
    // refilling (frames altered in the loopback, seen only in real time).
    kernel::SpinLockGuard clones(m_cloneLock);
    if (held && m_inFlight.load() != 0) PullAgainLocked(*client);
  }
  if (m_resetPending.exchange(false)) client->Reset();

  kernel::SpinLockGuard clones(m_cloneLock);
  if (m_inFlight.load() == 0) FeedLocked(*client);
  return m_inFlight.load() == 0 ? STATUS_SUCCESS : STATUS_PENDING;
}

void AudioRenderPin::EndFailedStream(RenderStreamClient& client, ClientHub& hub, NTSTATUS status) {
  // The hub gives back nothing it holds once the client stops: what is in flight ends with
  // its buffer.
  if (client.IsRunning()) {
    (void)hub.DeactivateRenderClient(client);
    m_device->OnPinRunChanged(false, m_pin);
  }
  kernel::SpinLockGuard clones(m_cloneLock);
  if (m_timer->IsArmed()) m_timer->Stop();
  m_inFlight.store(0);
  m_bytesLeft.store(0);
  FailFramesLocked(status);
}

void AudioRenderPin::FeedLocked(RenderStreamClient& client) {
  ClientHub* hub = m_device->Hub();
  const uint32_t blockAlign = std::max<uint32_t>(BlockAlign(), 1);
  ks::StreamPointer* edge = ks::PinGetLeadingEdgeStreamPointer(m_pin, ks::KSSTREAM_POINTER_STATE_LOCKED);
  while (edge != nullptr && m_inFlight.load() == 0) {
    if (m_bytesLeft.load() == 0) {
      // A new buffer: the clone keeps it while the hub reads from it.
      ks::StreamPointer* clone = nullptr;
      if (!NT_SUCCESS(ks::StreamPointerClone(edge, nullptr, 0, &clone))) {
        // The pool refused: no chunk is in the hub, so no completion comes to feed again;
        // the timer tries until the clone is made. Only in RUN: the hub's completion feeds
        // from here on its own thread, without the state lock, and a PAUSE that stopped the
        // timer before it took the clone lock would find it armed again afterwards (PAUSE
        // sets the state before it stops the timer under this lock; RUN's Process arms it
        // again if the clone is still wanting).
        if (!m_timer->IsArmed() && m_pinState.load() == ks::KsState::Run) {
          m_timer->Start(kRetryPeriodMs);
        }
        break;
      }
      if (m_timer->IsArmed()) m_timer->Stop();
      m_bytesLeft.store(int32_t(std::min<uint32_t>(edge->OffsetIn.Remaining, INT32_MAX)));
    }
    const uint32_t left = uint32_t(m_bytesLeft.load());
    const uint32_t frames = std::min(left / blockAlign, m_engineBlockFrames.load());
    // A tail shorter than one frame has nothing to play: it is consumed with the buffer.
    uint32_t bytes = frames != 0 ? frames * blockAlign : left;
    bool pending = false;
    bool started = false;
    if (frames != 0) {
      m_writeOffset.fetch_add(bytes);
      (void)client.SetBuffer(edge->OffsetIn.Data, frames);
      const bool wasRunning = client.IsRunning();
      m_inFlight.fetch_add(1);
      pending = hub->PullRenderClient(client) == kResultPending;
      started = !wasRunning && client.IsRunning();
      if (!pending) {
        m_inFlight.fetch_sub(1);
        m_playOffset.fetch_add(bytes);
      }
    }
    if (!pending) {
      m_bytesLeft.fetch_sub(int32_t(bytes));
      if (m_bytesLeft.load() == 0) DeleteFirstCloneLocked();
    }
    const NTSTATUS advanced = ks::StreamPointerAdvanceOffsets(edge, bytes, 0, false);
    if (started) m_device->OnPinRunChanged(true, m_pin);
    if (!NT_SUCCESS(advanced)) break;  // no frame left
  }
}

void AudioRenderPin::PullAgainLocked(RenderStreamClient& client) {
  ClientHub* hub = m_device->Hub();
  const bool pending = hub->PullRenderClient(client) == kResultPending;
  if (client.IsRunning()) m_device->OnPinRunChanged(true, m_pin);
  if (pending) return;
  // Taken at once: accounted as a pull in FeedLocked that finishes at once.
  const int32_t bytes = int32_t(client.GetFrames() * std::max<uint32_t>(BlockAlign(), 1));
  m_inFlight.fetch_sub(1);
  m_playOffset.fetch_add(uint32_t(bytes));
  m_bytesLeft.store(std::max<int32_t>(m_bytesLeft.load() - bytes, 0));
  if (m_bytesLeft.load() == 0) DeleteFirstCloneLocked();
}

void AudioRenderPin::DeleteFirstCloneLocked() {
  if (ks::StreamPointer* clone = ks::PinGetFirstCloneStreamPointer(m_pin)) {
    ks::StreamPointerDelete(clone);
  }
}

void AudioRenderPin::BufferComplete(StreamClientState& state) {
  auto& client = static_cast<RenderStreamClient&>(state);
  bool attempt;
  {
    kernel::SpinLockGuard clones(m_cloneLock);
    if (m_inFlight.load() == 0) return;
    const uint32_t bytes = client.GetFrames() * std::max<uint32_t>(BlockAlign(), 1);
    m_bytesLeft.store(std::max<int32_t>(m_bytesLeft.load() - int32_t(bytes), 0));
    m_playOffset.fetch_add(bytes);
    m_inFlight.fetch_sub(1);
    if (m_bytesLeft.load() == 0) {
      DeleteFirstCloneLocked();
    } else if (CanFeed()) {
      FeedLocked(client);
    } else {
      m_bytesLeft.store(0);
      DeleteFirstCloneLocked();
    }
    attempt = m_pinState.load() == ks::KsState::Run && m_inFlight.load() == 0;
  }
  if (attempt) ks::PinAttemptProcessing(m_pin, true);
}

void AudioRenderPin::ConfigurationChanged(StreamClientState&, uint32_t) {
  m_reconfigure.store(true);
  ks::PinAttemptProcessing(m_pin, true);
}

void AudioRenderPin::AddStatus(StreamClientState&, uint32_t bits) { m_status.fetch_or(bits); }

}  // namespace cadrel
