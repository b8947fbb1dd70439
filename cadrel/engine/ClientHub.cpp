// ClientHub.cpp: see ClientHub.h.
//
// Run requests to the engine: 1 when the first client starts, 2 when another one starts (or a
// render pull finds the engine not ready), 0 when the last one stops; the engine keeps
// streaming for any non-zero request, and a 0 stops it unless its run switch holds it.
#include "cadrel/engine/ClientHub.h"

#include <utility>

#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"

namespace cadrel {

using kernel::SpinLockGuard;
using kernel::SpinLockGuardAtDpcLevel;

ClientHub::ClientHub(MixEngine& engine) : m_engine(engine) {
  AudioConfigurationRef current = m_engine.GetAudioConfiguration();
  {
    SpinLockGuard guard(m_configLock);
    m_configurationId.store(current ? current->ConfigurationID() : kNoConfigurationId,
                            std::memory_order_release);
    m_configuration = std::move(current);
  }
  m_engine.SetListener(this);
}

ClientHub::~ClientHub() {
  m_engine.SetListener(nullptr);
  StreamClient* capture;
  RenderStreamClient* render;
  {
    SpinLockGuard guard(m_listLock);
    capture = m_captureClients;
    render = m_renderClients;
    m_captureClients = nullptr;
    m_renderClients = nullptr;
  }
  while (capture != nullptr) {
    StreamClient* next = capture->m_next;
    Destroy(capture);
    capture = next;
  }
  while (render != nullptr) {
    RenderStreamClient* next = render->m_next;
    kernel::PoolDelete(render, kEngineObjectPoolTag);
    render = next;
  }
}

void ClientHub::SetListener(IEngineListener* listener) {
  m_listener.store(listener, std::memory_order_release);
}

// --- IEngineClient ---

void ClientHub::OnConfigurationChanged(const AudioConfigurationRef& configuration) {
  const uint32_t id = configuration ? configuration->ConfigurationID() : kNoConfigurationId;
  AudioConfigurationRef previous;  // dropped after the lock
  {
    SpinLockGuard guard(m_configLock);
    previous = std::move(m_configuration);
    m_configuration = configuration;
    m_configurationId.store(id, std::memory_order_release);
  }
  SpinLockGuard guard(m_listLock);
  for (StreamClient* client = m_captureClients; client != nullptr; client = client->m_next) {
    bool stale;
    {
      SpinLockGuard state(client->m_stateLock);
      stale = client->m_running && client->m_configurationId != id;
      if (stale) client->m_position = -1;
    }
    if (stale) client->Owner().ConfigurationChanged(*client, id);
  }
  for (RenderStreamClient* client = m_renderClients; client != nullptr; client = client->m_next) {
    bool stale;
    {
      SpinLockGuard state(client->m_stateLock);
      stale = client->m_running && client->m_configurationId != id;
      if (stale) client->UnplaceLocked();
    }
    if (stale) client->Owner().ConfigurationChanged(*client, id);
  }
}

int32_t ClientHub::OnCapture(uint32_t configurationId, const void* const* data, uint32_t frames,
                             int64_t position, uint32_t flags) {
  kernel::AssertIrqlAtMost(DISPATCH_LEVEL, "ClientHub::OnCapture");
  // Read without the active lock, as IsStreaming does: a client starting or stopping now
  // is settled per client below, under the lock.
  if (m_activeCount.load(std::memory_order_acquire) == 0) {
    // A client restarting in place comes back in a moment: the stream goes on meanwhile.
    return m_streamingHolds.load(std::memory_order_acquire) != 0 ? int32_t(frames)
                                                                 : kResultStopStreaming;
  }
  if (configurationId != m_configurationId.load(std::memory_order_acquire)) {
    return kResultStopStreaming;
  }
  // One second of frames until some client says otherwise.
  int64_t result = m_engine.GetCurrentRate();

  // The fan-out runs at DISPATCH_LEVEL (the engine delivers under its capture lock), raised
  // here once for every lock it takes.
  const kernel::ScopedDispatchLevel dispatch;
  SpinLockGuardAtDpcLevel listGuard(m_listLock);
  for (RenderStreamClient* client = m_renderClients; client != nullptr; client = client->m_next) {
    enum { kNothing, kStale, kPull } action = kNothing;
    EngineResult pulled = kResultOk;
    {
      SpinLockGuardAtDpcLevel state(client->m_stateLock);
      if (!client->m_running) continue;
      client->AddPendingLocked(-int64_t(frames));
      if (client->m_configurationId != configurationId) {
        client->UnplaceLocked();
        action = kStale;
      } else if (flags & kCaptureFlagRestart) {
        client->m_restart.store(true, std::memory_order_release);
      } else if (client->m_waiting) {
        if (client->m_position == -1) {
          client->m_position = position;
          client->m_pendingFrames = 0;
          // Placed in the new stream: a restart it has not acted on yet is done with. Acted on
          // later it would take this place away, and the next chunk, placed afresh a packet
          // on, would be mixed over the frames just written.
          client->m_restart.store(false, std::memory_order_release);
          result = 1;
          action = kPull;
        } else if (client->m_pendingFrames > 0) {
          if (client->m_pendingFrames < result) result = client->m_pendingFrames;
        } else {
          action = kPull;
        }
      }
      if (action == kPull) pulled = PullRenderDataLocked(*client);
    }
    if (action == kStale) {
      client->Owner().ConfigurationChanged(*client, configurationId);
    } else if (action == kPull) {
      FinishPull(*client, pulled);  // an underrun is reported here
      if (RenderChunkWrittenHook hook = g_renderChunkWrittenHook.load(std::memory_order_relaxed)) {
        hook(*client);
      }
      client->Owner().BufferComplete(*client);
    }
  }

  // Capture clients start and stop under the list lock held here, so a stop returns only
  // after a delivery in progress and its callbacks.
  const uint32_t hubId = m_configurationId.load(std::memory_order_acquire);
  const uint64_t readPosition = m_engine.GetReadPosition();
  for (StreamClient* client = m_captureClients; client != nullptr; client = client->m_next) {
    int64_t missing = 0;
    const StreamClient::FanOut fanOut = client->TakePacket(configurationId, hubId, position,
                                                           readPosition, flags, frames, data,
                                                           missing);
    if (fanOut == StreamClient::FanOut::kStale) {
      client->Owner().ConfigurationChanged(*client, configurationId);
    } else if (fanOut == StreamClient::FanOut::kDelivered && missing < result) {
      result = missing > 1 ? missing : 1;
    }
  }
  return int32_t(result > INT32_MAX ? INT32_MAX : result);
}

void ClientHub::OnRateChanged(uint32_t configurationId, uint32_t rate) {
  IEngineListener* listener = m_listener.load(std::memory_order_acquire);
  if (listener != nullptr) listener->OnRateChanged(configurationId, rate);
}

bool ClientHub::IsStreaming() {
  return m_activeCount.load(std::memory_order_acquire) != 0 ||
         m_streamingHolds.load(std::memory_order_acquire) != 0;
}

void ClientHub::HoldStreaming(bool hold) {
  bool stopped;
  {
    SpinLockGuard guard(m_activeLock);
    if (hold) {
      m_streamingHolds.fetch_add(1, std::memory_order_acq_rel);
      return;
    }
    stopped = m_streamingHolds.fetch_sub(1, std::memory_order_acq_rel) == 1 &&
              m_activeCount.load(std::memory_order_relaxed) == 0;
  }
  // The last hold went with no client running (its restart failed): the stop the last
  // client's stop would have asked for.
  if (stopped) (void)m_engine.ClientRunRequest(0);
}

void ClientHub::SilenceStoppedDirectOutput() {
  // Under the list lock: no client starts or stops meanwhile, and the fan-out, which writes
  // render data under it, does not write into the frames being silenced.
  SpinLockGuard guard(m_listLock);
  for (RenderStreamClient* client = m_renderClients; client != nullptr; client = client->m_next) {
    SpinLockGuard state(client->m_stateLock);
    if (client->m_running) return;
  }
  for (StreamClient* client = m_captureClients; client != nullptr; client = client->m_next) {
    if (!client->IsDirect()) continue;  // capture clients write nothing into the ring
    SpinLockGuard state(client->m_stateLock);
    if (client->m_running) return;
  }
  m_silencedDirectOutput.store(m_engine.SilenceAheadOfDevice(), std::memory_order_release);
}

uint64_t ClientHub::NewStreamReadPosition() {
  const uint64_t silenced = m_silencedDirectOutput.load(std::memory_order_acquire);
  if (silenced == 0) return 0;
  return silenced + m_engine.GetCurrentRate() / 1000 + 1;
}

void ClientHub::OnEngineState(int32_t state, uint32_t argument) {
  IEngineListener* listener = m_listener.load(std::memory_order_acquire);
  if (listener != nullptr) listener->OnEngineStateChanged(state);
  SpinLockGuard guard(m_listLock);
  for (RenderStreamClient* client = m_renderClients; client != nullptr; client = client->m_next) {
    // A stop silences the ring and a start begins a new stream in it: a place taken before
    // means nothing now. The client is placed afresh by the next packet, and a buffer it
    // waits with becomes the first of the new stream, not a late write into the old one.
    {
      SpinLockGuard state(client->m_stateLock);
      client->UnplaceLocked();
    }
    client->Owner().EngineStateChanged(state);
  }
  for (StreamClient* client = m_captureClients; client != nullptr; client = client->m_next) {
    client->Owner().EngineStateChanged(state);
  }
}

EngineResult ClientHub::Render(int64_t& position, const void* buffer, uint32_t frames,
                               uint32_t format, uint32_t channels, uint32_t firstChannel) {
  return m_engine.WriteRender(m_configurationId.load(std::memory_order_acquire), position,
                              buffer, frames, format, channels, firstChannel);
}

// --- Clients ---

void ClientHub::LinkCaptureClient(StreamClient* client) {
  if (client == nullptr) return;
  SpinLockGuard guard(m_listLock);
  client->m_next = m_captureClients;
  m_captureClients = client;
}

StreamClient* ClientHub::AddCaptureClient(IStreamClientOwner& owner) {
  StreamClient* client = kernel::PoolNew<StreamClient>(kEngineObjectPoolTag, owner);
  LinkCaptureClient(client);
  return client;
}

DirectStreamClient* ClientHub::AddDirectClient(IStreamClientOwner& owner) {
  DirectStreamClient* client = kernel::PoolNew<DirectStreamClient>(kEngineObjectPoolTag, owner);
  LinkCaptureClient(client);
  return client;
}

RenderStreamClient* ClientHub::AddRenderClient(IStreamClientOwner& owner) {
  RenderStreamClient* client = kernel::PoolNew<RenderStreamClient>(kEngineObjectPoolTag, owner);
  if (client == nullptr) return nullptr;
  SpinLockGuard guard(m_listLock);
  client->m_next = m_renderClients;
  m_renderClients = client;
  return client;
}

void ClientHub::Unlink(StreamClient* client) {
  SpinLockGuard guard(m_listLock);
  for (StreamClient** link = &m_captureClients; *link != nullptr; link = &(*link)->m_next) {
    if (*link == client) {
      *link = client->m_next;
      client->m_next = nullptr;
      return;
    }
  }
}

void ClientHub::Destroy(StreamClient* client) {
  kernel::PoolDelete(client, kEngineObjectPoolTag);  // virtual destructor: either kind
}

void ClientHub::RemoveCaptureClient(StreamClient* client) {
  if (client == nullptr) return;
  (void)SetClientActive(*client, false);
  Unlink(client);
  Destroy(client);
}

void ClientHub::RemoveDirectClient(DirectStreamClient* client) { RemoveCaptureClient(client); }

void ClientHub::RemoveRenderClient(RenderStreamClient* client) {
  if (client == nullptr) return;
  (void)DeactivateRenderClient(*client);
  {
    SpinLockGuard guard(m_listLock);
    for (RenderStreamClient** link = &m_renderClients; *link != nullptr;
         link = &(*link)->m_next) {
      if (*link == client) {
        *link = client->m_next;
        break;
      }
    }
  }
  kernel::PoolDelete(client, kEngineObjectPoolTag);
}

EngineResult ClientHub::SetClientActive(StreamClient& client, bool run) {
  if (client.IsRunning() == run) return 1;
  if (run && client.GetFrames() < GetMinimumBufferFrames()) return kResultFail;
  bool first = false;
  bool last = false;
  {
    // The list lock too: the capture fan-out delivers under it, and a stopped client must
    // hear nothing more once this returns.
    SpinLockGuard list(m_listLock);
    SpinLockGuard guard(m_activeLock);
    client.SetRunning(run);
    const uint32_t count = m_activeCount.load(std::memory_order_relaxed);
    if (run) {
      first = count == 0;
      m_activeCount.store(count + 1, std::memory_order_release);
    } else if (count != 0) {
      last = count == 1 && m_streamingHolds.load(std::memory_order_acquire) == 0;
      m_activeCount.store(count - 1, std::memory_order_release);
    }
  }
  if (run) {
    (void)m_engine.ClientRunRequest(first ? 1 : 2);
  } else if (last) {
    (void)m_engine.ClientRunRequest(0);
  }
  return kResultOk;
}

EngineResult ClientHub::DeactivateRenderClient(RenderStreamClient& client, bool* heldChunk) {
  if (heldChunk != nullptr) *heldChunk = false;
  if (!client.IsRunning()) return 1;
  bool last = false;
  {
    SpinLockGuard guard(m_activeLock);
    {
      SpinLockGuard state(client.m_stateLock);
      if (heldChunk != nullptr) *heldChunk = client.m_running && client.m_waiting;
      client.m_waiting = false;
      client.m_running = false;
      client.UnplaceLocked();
    }
    const uint32_t count = m_activeCount.load(std::memory_order_relaxed);
    if (count != 0) {
      last = count == 1;
      m_activeCount.store(count - 1, std::memory_order_release);
    }
  }
  if (last) (void)m_engine.ClientRunRequest(0);
  return kResultOk;
}

EngineResult ClientHub::PullRenderClient(RenderStreamClient& client) {
  // What the pull decides on, read under one acquisition of the client's lock.
  bool waiting, running;
  int32_t pending;
  {
    SpinLockGuard state(client.m_stateLock);
    waiting = client.m_waiting;
    running = client.m_running;
    pending = client.m_pendingFrames;
    // A running client whose earlier data still plays waits for the fan-out to pull it: the
    // usual case, settled in this one acquisition.
    if (!waiting && running && pending > 0) {
      client.m_waiting = true;
      return kResultPending;
    }
  }
  if (waiting) return kResultFail;
  if (!running) {
    bool first;
    {
      SpinLockGuard guard(m_activeLock);
      {
        SpinLockGuard state(client.m_stateLock);
        client.m_position = -1;
        client.m_running = true;
      }
      const uint32_t count = m_activeCount.load(std::memory_order_relaxed);
      first = count == 0;
      m_activeCount.store(count + 1, std::memory_order_release);
    }
    if (first) (void)m_engine.ClientRunRequest(1);
    pending = client.GetPendingFrames();
  }
  if (pending <= 0) {
    const EngineResult result = PullRenderData(client);
    if (result != kResultPending) return result;  // -2 was reported as an underrun
  }
  SpinLockGuard state(client.m_stateLock);
  // A stop that came in since the client was started ends the request: a stopped client
  // that waited could never be pulled again.
  if (!client.m_running) return kResultFail;
  client.m_waiting = true;
  return kResultPending;
}

EngineResult ClientHub::PullRenderData(RenderStreamClient& client) {
  EngineResult result;
  {
    SpinLockGuard state(client.m_stateLock);
    result = PullRenderDataLocked(client);
  }
  FinishPull(client, result);
  return result;
}

EngineResult ClientHub::PullRenderDataLocked(RenderStreamClient& client) {
  client.m_stateLock.AssertHeld();
  // The busy word is only tried here, never waited for, so taking it under the state lock
  // cannot deadlock with a stop that holds it and waits for the state lock. The state lock
  // is held while the data goes in (the engine's lock comes after it), so the client's place
  // cannot be taken away meanwhile.
  if (!client.TryTakeBusy()) return kResultFail;
  if (!client.m_running) {
    client.ReleaseBusy();
    return kResultFail;
  }
  int64_t position = client.m_position;
  const EngineResult result = m_engine.WriteRender(
      client.m_configurationId, position, client.m_buffer, client.m_frames, client.m_format,
      client.m_interleaved ? uint32_t(client.m_channels) : 0, client.m_firstChannel);
  client.m_position = position;
  if (result != kResultPending) {
    client.AddPendingLocked(client.m_frames);
    client.m_waiting = false;
  }
  client.ReleaseBusy();
  return result;
}

void ClientHub::FinishPull(RenderStreamClient& client, EngineResult result) {
  if (result == kResultPending) {
    (void)m_engine.ClientRunRequest(2);
  } else if (result == kResultNotWritten) {
    client.Owner().AddStatus(client, kClientStatusUnderrun);
  }
}

uint32_t ClientHub::GetActiveClientCount() {
  SpinLockGuard guard(m_activeLock);
  return m_activeCount.load(std::memory_order_relaxed);
}

AudioConfigurationRef ClientHub::GetAudioConfiguration() {
  // Under the lock: the reference is replaced when the configuration changes.
  SpinLockGuard guard(m_configLock);
  return m_configuration;
}

uint32_t ClientHub::GetMinimumBufferFrames() {
  uint32_t engineId = kNoConfigurationId;
  uint32_t index = 0;
  (void)m_engine.GetCurrentRate(&engineId, &index);
  SpinLockGuard guard(m_configLock);
  if (!m_configuration || index >= m_configuration->MinimumBufferFrames().size()) return 0;
  return m_configuration->MinimumBufferFrames()[index];
}

uint32_t ClientHub::SelectSampleRate(uint32_t& configurationId, uint32_t rateIndex) {
  if (IsStreaming()) return m_engine.GetCurrentRate(&configurationId);
  return m_engine.SelectRate(configurationId, rateIndex);
}

uint32_t ClientHub::SwitchSampleRate(uint32_t& configurationId, uint32_t rateIndex) {
  if (IsStreaming()) return m_engine.GetCurrentRate(&configurationId);
  return m_engine.SwitchRate(configurationId, rateIndex);
}

uint64_t ClientHub::RenderFramesBehind(StreamClientState& client) {
  int64_t position;
  uint32_t configurationId;
  {
    SpinLockGuard state(client.m_stateLock);
    position = client.m_position;
    configurationId = client.m_configurationId;
  }
  return m_engine.RenderFramesBehind(configurationId, position);
}

EngineResult ClientHub::AdvancePosition(StreamClientState& client, int64_t frames) {
  int64_t position;
  {
    SpinLockGuard state(client.m_stateLock);
    position = client.m_position;
  }
  if (position == -1) return kResultFail;
  position += frames;  // positions are absolute frame counts of the device's stream
  SpinLockGuard state(client.m_stateLock);
  client.m_position = position;
  return kResultOk;
}

}  // namespace cadrel
