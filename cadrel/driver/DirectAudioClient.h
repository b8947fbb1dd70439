// DirectAudioClient.h: the low-latency audio client of one control filter (one per
// ControlFilterContext), driven by the direct-stream items and the buffer-size item.
//
// What stands so far: the buffer size the client works with (the driver-wide shared size
// while the client owns none), the sample rate a client asks for (kept driver-wide), the
// client option, the status word that the device's broadcasts add bits to, and the close
// that tells the device's other control filters. The streaming itself is not built yet:
// the buffer tables and half-buffer events, the stream client in the hub, blocks and halves,
// start, stop, buffer done, position and status, the notification queue, and the
// buffer-size rule (validity, nearest size, setting a size). Its items reach
// HandleStreamProperty, which answers STATUS_NOT_IMPLEMENTED until then.
//
// Driver-wide values, shared by every control filter of every device: the shared buffer
// size (kInitialSharedBufferFrames at load) and the requested sample rate (DriverEntry.h).
//
// Threads: the property items at PASSIVE_LEVEL; AddStatus, OnSampleRateBroadcast and
// IsRunning up to DISPATCH_LEVEL (the device context calls them under its control-filter
// lock).
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/driver/PropertyRequest.h"
#include "platform/kernel/Status.h"

namespace cadrel {

class DeviceContext;

class DirectAudioClient {
 public:
  // The shared buffer size before any client set one, in frames.
  static constexpr uint32_t kInitialSharedBufferFrames = 512;

  explicit DirectAudioClient(DeviceContext& device) : m_device(device) {}
  DirectAudioClient(const DirectAudioClient&) = delete;
  DirectAudioClient& operator=(const DirectAudioClient&) = delete;

  // The buffer size used while no direct client owns a size of its own. Any IRQL.
  static uint32_t SharedBufferFrames();

  // KSPROPERTY_DEVICECONTROL_BUFFER_SIZE GET: the shared size while the client has no owner
  // file, else its own size (the shared one while that is 0).
  uint32_t GetBufferSize() const;
  // KSPROPERTY_DEVICECONTROL_BUFFER_SIZE SET: not built yet (STATUS_NOT_IMPLEMENTED).
  [[nodiscard]] NTSTATUS SetBufferSize(uint32_t frames);
  // A control client asked for `rateHz`: it becomes the requested rate. (Bringing the
  // client's buffer size into line with the new rate belongs to the buffer-size rule.)
  void SetRequestedRate(uint32_t rateHz);
  // Another control filter of the device set `rateHz`. Up to DISPATCH_LEVEL.
  void OnSampleRateBroadcast(uint32_t rateHz);
  // KSPROPERTY_DEVICECONTROL_CLIENT_OPTION: sets the option flag (read nowhere).
  void SetClientOption() { m_clientOption.store(true); }
  bool ClientOption() const { return m_clientOption.load(); }

  // ORs status bits into the status word (KSPROPERTY_DIRECTSTREAM_STATUS reads and clears
  // it); the restart bit is not kept. Up to DISPATCH_LEVEL.
  void AddStatus(uint32_t bits);
  uint32_t Status() const { return m_status.load(); }
  // The client streams (its stream client in the hub runs). Up to DISPATCH_LEVEL.
  bool IsRunning() const { return false; }

  // The direct-stream items of the client (all but clock sources, channel info, rate test
  // and latencies, which are the device's): not built yet.
  NTSTATUS HandleStreamProperty(PropertyRequest& request);

  // The filter closes: tells the device's control filters. PASSIVE_LEVEL.
  void Close();

 private:
  DeviceContext& m_device;
  // The file object of the last request that set events, mapped buffers or released
  // events; the client owns a buffer size from then on. Null until then.
  const void* m_ownerFile = nullptr;
  uint32_t m_bufferFrames = 0;  // the client's own size, 0 until set
  std::atomic<bool> m_clientOption{false};
  std::atomic<uint32_t> m_status{0};
};

}  // namespace cadrel
