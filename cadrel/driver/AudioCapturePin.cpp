// AudioCapturePin.cpp: see AudioCapturePin.h.
#include "cadrel/driver/AudioCapturePin.h"

#include <algorithm>
#include <cstring>

#include "cadrel/driver/AudioFactory.h"
#include "cadrel/driver/DeviceContext.h"
#include "cadrel/driver/DriverTime.h"
#include "cadrel/engine/ClientHub.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"

namespace cadrel {

namespace {

constexpr uint32_t kRetryPeriodMs = 1;
// Client buffers of 5 ms at the configuration's highest rate.
constexpr uint32_t kClientBufferMs = 5;
// Scratch frames when there is no configuration to size them from.
constexpr uint32_t kDefaultScratchFrames = 64;
// Bytes of the widest sample a client takes.
constexpr uint32_t kWidestSampleBytes = 4;

AudioPinContext* Make(ks::Pin* pin, AudioFilterContext* filter, DeviceContext* device) {
  return kernel::PoolNew<AudioCapturePin>(kDeviceModelTag, pin, filter, device);
}

}  // namespace

AudioCapturePin::AudioCapturePin(ks::Pin* pin, AudioFilterContext* filter, DeviceContext* device)
    : AudioPinContext(pin, filter, device, true,
                      {"audio.capture.state", "audio.capture.clones", "audio.capture.client"}) {}

AudioCapturePin::~AudioCapturePin() {
  kernel::PoolDelete(m_timer, kDeviceModelTag);
  if (m_scratch != nullptr) kernel::FreePool(m_scratch, kDeviceModelTag);
}

NTSTATUS AudioCapturePin::Create(ks::Pin* pin, kernel::Irp*) { return CreateContext(pin, &Make); }

NTSTATUS AudioCapturePin::InitializeKind(const AudioFactoryContext& factory) {
  m_ddiVersion = m_device->GetDdiVersion();
  m_firstChannel = factory.Params().firstChannel;
  m_groupChannels = factory.Params().channelCount;
  if (!EnsureScratch()) return STATUS_INSUFFICIENT_RESOURCES;
  m_timer = kernel::PoolNew<KsTimer>(kDeviceModelTag, m_device, kRetryPeriodMs, &RetryProcessing,
                                     this);
  return m_timer != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

void AudioCapturePin::RetryProcessing(void* context) {
  ks::PinAttemptProcessing(static_cast<AudioCapturePin*>(context)->m_pin, false);
}

bool AudioCapturePin::EnsureScratch() {
  kernel::AssertIrqlPassive("AudioCapturePin::EnsureScratch");
  uint32_t frames = 0;
  const AudioConfigurationRef configuration =
      m_device->Hub() != nullptr ? m_device->Hub()->GetAudioConfiguration() : AudioConfigurationRef();
  if (configuration) {
    for (uint32_t minimum : configuration->MinimumBufferFrames()) frames = std::max(frames, minimum);
  }
  if (frames == 0) frames = kDefaultScratchFrames;
  const uint64_t bytes = uint64_t(frames) * std::max<uint32_t>(m_wave->Format.nChannels, 1) *
                         kWidestSampleBytes;
  if (bytes > UINT32_MAX) return false;
  if (bytes <= m_scratchBytes) return true;
  auto* scratch = static_cast<uint8_t*>(kernel::AllocatePool(size_t(bytes), kDeviceModelTag));
  if (scratch == nullptr) return false;
  memset(scratch, 0, size_t(bytes));
  uint8_t* old;
  {
    kernel::SpinLockGuard guard(m_cloneLock);
    old = m_scratch;
    m_scratch = scratch;
    m_scratchBytes = uint32_t(bytes);
    m_overflowFrames = 0;
    m_scratchPendingFrames = 0;
    m_clientInScratch = false;
    m_handed = false;
  }
  if (old != nullptr) kernel::FreePool(old, kDeviceModelTag);
  return true;
}

StreamClient* AudioCapturePin::Client() {
  kernel::SpinLockGuard guard(m_clientLock);
  return m_client;
}

bool AudioCapturePin::IsRunning() {
  kernel::SpinLockGuard guard(m_clientLock);
  return m_client != nullptr && m_client->IsRunning();
}

void AudioCapturePin::ConfigureClient(StreamClient& client) {
  AudioConfigurationRef configuration;
  {
    kernel::SpinLockGuard guard(m_cloneLock);
    configuration = m_configuration;
  }
  if (!configuration) return;
  uint32_t highest = 0;
  for (uint32_t rate : configuration->Rates()) highest = std::max(highest, rate);
  (void)client.Configure(*configuration, highest * kClientBufferMs / 1000,
                         ContainerBytes(m_wave->Format), m_wave->Format.nChannels, m_firstChannel);
}

uint32_t AudioCapturePin::ScratchFrames() {
  const uint32_t blockAlign = std::max<uint32_t>(BlockAlign(), 1);
  const uint32_t room = m_scratchBytes / blockAlign;
  const uint32_t minimum = std::max<uint32_t>(m_device->Hub()->GetMinimumBufferFrames(), 1);
  return std::min(minimum, room);
}

// ===== Close and states ==========================================================================

void AudioCapturePin::CloseKind() {
  kernel::PoolDelete(m_timer, kDeviceModelTag);  // waits for a firing on its way
  m_timer = nullptr;
  StreamClient* client;
  {
    kernel::SpinLockGuard guard(m_clientLock);
    client = m_client;
    m_client = nullptr;
  }
  ClientHub* hub = m_device->Hub();
  if (client != nullptr && hub != nullptr) {
    if (client->IsRunning()) {
      (void)hub->SetClientActive(*client, false);
      m_device->OnPinRunChanged(false, m_pin);
    }
    hub->RemoveCaptureClient(client);
  }
  ReleaseClock();
}

NTSTATUS AudioCapturePin::SetDeviceState(ks::KsState to, ks::KsState from) {
  SetPinState(to);
  ClientHub* hub = m_device->Hub();
  switch (to) {
    case ks::KsState::Stop: {
      Reset();
      StreamClient* client;
      {
        kernel::SpinLockGuard guard(m_clientLock);
        client = m_client;
        m_client = nullptr;
      }
      if (client != nullptr) {
        ReleaseClock();
        if (hub != nullptr) hub->RemoveCaptureClient(client);
      }
      return STATUS_SUCCESS;
    }
    case ks::KsState::Acquire: {
      if (from != ks::KsState::Stop || Client() != nullptr) return STATUS_SUCCESS;
      if (hub == nullptr || !EnsureScratch()) return STATUS_INSUFFICIENT_RESOURCES;
      AcquireClock();
      StreamClient* client = hub->AddCaptureClient(*this);
      if (client == nullptr) {
        ReleaseClock();
        return STATUS_INSUFFICIENT_RESOURCES;
      }
      CopyConfiguration();
      ConfigureClient(*client);
      kernel::SpinLockGuard guard(m_clientLock);
      m_client = client;
      return STATUS_SUCCESS;
    }
    case ks::KsState::Pause: {
      if (from != ks::KsState::Run) return STATUS_SUCCESS;
      m_streamFailed.store(false);  // the next RUN starts a new stream
      StreamClient* client = Client();
      if (client != nullptr && hub != nullptr && client->IsRunning()) {
        (void)hub->SetClientActive(*client, false);
        m_device->OnPinRunChanged(false, m_pin);
      }
      {
        kernel::SpinLockGuard guard(m_cloneLock);
        m_timer->Stop();
      }
      Reset();
      return STATUS_SUCCESS;
    }
    case ks::KsState::Run:
      return STATUS_SUCCESS;  // processing starts once the pin is in RUN
  }
  return STATUS_SUCCESS;
}

void AudioCapturePin::Reset() {
  StreamClient* client = Client();
  ClientHub* hub = m_device->Hub();
  // Stopped first: the hub then neither fills a buffer nor calls back any more, and the
  // clones can go.
  if (client != nullptr && hub != nullptr && client->IsRunning()) {
    (void)hub->SetClientActive(*client, false);
  }
  kernel::SpinLockGuard guard(m_cloneLock);
  CancelClonesLocked();
}

void AudioCapturePin::CancelClonesLocked() {
  const bool gone = !DeviceUsable();
  while (ks::StreamPointer* clone = ks::PinGetFirstCloneStreamPointer(m_pin)) {
    clone->StreamHeader->DataUsed = 0;
    if (gone) ks::StreamPointerSetStatusCode(clone, STATUS_DEVICE_NOT_CONNECTED);
    ks::StreamPointerDelete(clone);
  }
  m_handed = false;
  m_clientInScratch = false;
  m_scratchPendingFrames = 0;
  m_overflowFrames = 0;
  m_playOffset.store(0);
  m_writeOffset.store(0);
}

// ===== Processing ================================================================================

NTSTATUS AudioCapturePin::Process() {
  kernel::SpinLockGuard state(m_stateLock);
  if (m_device == nullptr) return STATUS_DEVICE_NOT_CONNECTED;
  StreamClient* client = Client();
  ClientHub* hub = m_device->Hub();
  if (DeviceGone()) {
    // Nothing fills a buffer again: every one the pin holds goes back now, since leaving
    // RUN (which would give them back) waits for the close, and the close for them.
    if (m_pinState.load() == ks::KsState::Run) EndFailedStream(client, hub, STATUS_DEVICE_NOT_CONNECTED);
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  if (m_device->CurrentState() > PnpState::Started || m_device->IsRefreshPending()) {
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  if (m_pinState.load() != ks::KsState::Run || client == nullptr || hub == nullptr) {
    return STATUS_PENDING;
  }
  if (m_streamFailed.load()) {
    EndFailedStream(client, hub, kStreamFailedStatus);
    return STATUS_PENDING;
  }
  // A restart of the stream, or a configuration the client was not set up for: the client
  // stops here and starts again below on the buffer it was filling.
  const bool reconfigure = m_reconfigure.exchange(false);
  if (m_restartPending.exchange(false) || reconfigure) {
    if (client->IsRunning()) (void)hub->SetClientActive(*client, false);
    if (reconfigure) {
      CopyConfiguration();
      ConfigureClient(*client);
    }
  }

  bool start = false;
  bool settle = false;
  {
    kernel::SpinLockGuard clones(m_cloneLock);
    ks::StreamPointer* edge = ks::PinGetLeadingEdgeStreamPointer(m_pin, ks::KSSTREAM_POINTER_STATE_LOCKED);
    if (edge == nullptr && !m_timer->IsArmed()) m_timer->Start(kRetryPeriodMs);
    (void)TakeFramesLocked();
    ks::StreamPointer* first = ks::PinGetFirstCloneStreamPointer(m_pin);
    if (!client->IsRunning()) {
      // A stopped client starts on the oldest buffer the pin holds, whether it came now or
      // was held across a restart.
      m_handed = false;
      m_clientInScratch = false;
      m_overflowFrames = 0;
      if (first != nullptr) {
        HandBufferLocked(*client, first);
        start = true;
      }
    } else {
      // A running client left without a buffer takes the ones that came.
      settle = !m_handed && first != nullptr;
    }
  }
  if (start && hub->SetClientActive(*client, true) == kResultOk) {
    m_device->OnPinRunChanged(true, m_pin);
  }
  if (settle) RequestSettle(*client);
  return STATUS_PENDING;
}

void AudioCapturePin::EndFailedStream(StreamClient* client, ClientHub* hub, NTSTATUS status) {
  // Stopped first: the hub then neither fills a buffer nor calls back any more.
  if (client != nullptr && hub != nullptr && client->IsRunning()) {
    (void)hub->SetClientActive(*client, false);
    m_device->OnPinRunChanged(false, m_pin);
  }
  kernel::SpinLockGuard clones(m_cloneLock);
  if (m_timer->IsArmed()) m_timer->Stop();
  FailFramesLocked(status);
  m_handed = false;
  m_clientInScratch = false;
  m_scratchPendingFrames = 0;
  m_overflowFrames = 0;
}

ks::StreamPointer* AudioCapturePin::TakeFramesLocked() {
  const uint32_t blockAlign = std::max<uint32_t>(BlockAlign(), 1);
  ks::StreamPointer* first = nullptr;
  ks::StreamPointer* edge = ks::PinGetLeadingEdgeStreamPointer(m_pin, ks::KSSTREAM_POINTER_STATE_LOCKED);
  while (edge != nullptr) {
    if (m_timer->IsArmed()) m_timer->Stop();
    const uint32_t bytes = edge->OffsetOut.Remaining;
    if (bytes == 0 || edge->OffsetOut.Data == nullptr) {
      // A buffer with no room goes back empty: the edge staying on it would hold every
      // buffer queued behind it for good.
      if (!NT_SUCCESS(ks::StreamPointerAdvance(edge))) break;  // no frame left
      continue;
    }
    ks::StreamPointer* clone = nullptr;
    if (!NT_SUCCESS(ks::StreamPointerClone(edge, nullptr, sizeof(CloneState), &clone))) {
      // The pool refused: the buffer waits at the edge and the timer tries again, since a
      // stream whose buffers are all queued brings no new one to try with.
      m_timer->Start(kRetryPeriodMs);
      break;
    }
    CloneState* state = StateOf(clone);
    state->frames = bytes / blockAlign;
    state->filled = 0;
    m_writeOffset.fetch_add(uint64_t(state->frames) * blockAlign);
    if (first == nullptr) first = clone;
    if (!NT_SUCCESS(ks::StreamPointerAdvanceOffsets(edge, 0, bytes, false))) break;  // no frame left
  }
  return first;
}

void AudioCapturePin::HandBufferLocked(StreamClient& client, ks::StreamPointer* clone) {
  const uint32_t blockAlign = std::max<uint32_t>(BlockAlign(), 1);
  const uint32_t minimum = ScratchFrames();
  m_handed = true;
  if (clone != nullptr) {
    const CloneState* state = StateOf(clone);
    const uint32_t left = state->frames - state->filled;
    if (left >= minimum && left != 0) {
      m_clientInScratch = false;
      (void)client.SubmitBuffer(clone->OffsetOut.Data + size_t(state->filled) * blockAlign, left);
      return;
    }
  }
  // The scratch buffer's front is free: a buffer is handed only once the frames carried over
  // have gone into clones.
  m_clientInScratch = true;
  m_scratchPendingFrames = minimum;
  (void)client.SubmitBuffer(m_scratch, minimum);
}

void AudioCapturePin::BufferComplete(StreamClientState& state) {
  RequestSettle(static_cast<StreamClient&>(state));
  m_lastPositionTime.store(Now100ns());
  ks::PinAttemptProcessing(m_pin, true);
}

void AudioCapturePin::RequestSettle(StreamClient& client) {
  if (m_settleRequests.fetch_add(1) != 0) return;  // the caller running the passes runs one more
  uint32_t requests;
  do {
    requests = m_settleRequests.load();
    kernel::SpinLockGuard clones(m_cloneLock);
    SettleLocked(client);
  } while (m_settleRequests.fetch_sub(requests) != requests);
}

void AudioCapturePin::SettleLocked(StreamClient& client) {
  if (!client.IsRunning()) return;
  const uint32_t blockAlign = std::max<uint32_t>(BlockAlign(), 1);
  ks::StreamPointer* clone = ks::PinGetFirstCloneStreamPointer(m_pin);
  if (m_handed) {
    if (client.GetFilled() < client.GetFrames()) return;  // the buffer is still being filled
    m_handed = false;
    if (m_clientInScratch) {
      m_clientInScratch = false;
      m_overflowFrames = m_scratchPendingFrames;
      m_scratchPendingFrames = 0;
    } else if (clone != nullptr) {
      StateOf(clone)->filled = StateOf(clone)->frames;  // the client filled its rest
    }
  }
  for (;;) {
    if (clone != nullptr && m_overflowFrames != 0) {
      // Frames carried over in the scratch buffer go behind what the buffer holds.
      CloneState* state = StateOf(clone);
      const uint32_t take = std::min(m_overflowFrames, state->frames - state->filled);
      memcpy(clone->OffsetOut.Data + size_t(state->filled) * blockAlign, m_scratch,
             size_t(take) * blockAlign);
      memmove(m_scratch, m_scratch + size_t(take) * blockAlign,
              size_t(m_overflowFrames - take) * blockAlign);
      m_overflowFrames -= take;
      state->filled += take;
      if (state->filled < state->frames) {
        HandBufferLocked(client, clone);
        return;
      }
    }
    if (clone != nullptr && StateOf(clone)->filled == StateOf(clone)->frames) {
      CompleteCloneLocked(clone);
    } else if (clone != nullptr) {
      HandBufferLocked(client, clone);  // a partly filled buffer takes the client again
      return;
    }
    clone = ks::PinGetFirstCloneStreamPointer(m_pin);
    if (clone == nullptr) clone = TakeFramesLocked();
    if (clone == nullptr) return;  // no buffer: the client keeps what comes in its ring
    if (m_overflowFrames == 0) {
      HandBufferLocked(client, clone);
      return;
    }
  }
}

void AudioCapturePin::CompleteCloneLocked(ks::StreamPointer* clone) {
  const uint32_t bytes = StateOf(clone)->filled * std::max<uint32_t>(BlockAlign(), 1);
  clone->StreamHeader->DataUsed = bytes;
  StampHeader(clone->StreamHeader);
  m_playOffset.fetch_add(bytes);
  ks::StreamPointerDelete(clone);
}

void AudioCapturePin::ConfigurationChanged(StreamClientState&, uint32_t) {
  m_reconfigure.store(true);
  ks::PinAttemptProcessing(m_pin, true);
}

void AudioCapturePin::EngineStateChanged(int32_t state) {
  StreamClient* client = Client();
  NoteEngineState(state, client != nullptr && client->IsRunning());
}

void AudioCapturePin::AddStatus(StreamClientState&, uint32_t bits) {
  if ((bits & kCaptureFlagRestart) != 0) m_restartPending.store(true);
  m_status.fetch_or(bits & ~kCaptureFlagRestart);
}

}  // namespace cadrel
