// DeviceModelStandIn.h: the device context and the product's device model reduced to what
// the streaming engine needs from them and to the start-up order the device model runs, so
// that the engine can be driven end to end against a simulated device before the whole
// kernel-streaming front end exists. Tests and the engine demonstration use it.
//
// As the device context it keeps the remove lock (tag 'EDQZ', high watermark 1000), the
// started state and a functional device object, and owns the client hub and the MIDI hub.
// As the device model it owns the configuration builder, the streaming engine, the MIDI
// pacing timer (a DpcTimer) and the MIDI port-name publisher, and answers the engine's
// questions (streaming settings from the descriptors, transport mode 3, start-up count 30,
// clock selection 0, the service-key path).
//
// Start runs the model's start-up order: media-category names; the highest USB
// configuration; the configurations built from the descriptors; the product's port names
// and MIDI configuration; the streaming interfaces selected and the rate list read from the
// device clock, then the product's rate defaults; the audio configuration made current; the
// transport opened in mode 3; the rate applied. Stop closes the engine and stops the
// publisher. Both at PASSIVE_LEVEL.
//
// What it leaves out of the real model: the KS filter factories, the device-model timer,
// clock-source selection, the 112-slot interface, the product channel-name and pin-group
// defaults.
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/driver/DpcTimer.h"
#include "cadrel/driver/MidiPortNamePublisher.h"
#include "cadrel/driver/RemoveLockHolder.h"
#include "cadrel/engine/ClientHub.h"
#include "cadrel/engine/DeviceContextOps.h"
#include "cadrel/engine/MidiHub.h"
#include "cadrel/engine/StreamingDeviceModel.h"
#include "cadrel/engine/StreamingEngine.h"
#include "cadrel/engine/USBDescriptorsToDriverConfigs.h"
#include "platform/kernel/DeviceObject.h"
#include "platform/kernel/RemoveLock.h"

namespace cadrel {

// The product's fixed data that the stand-in applies (a subset of the product defaults).
struct ProductDefaults {
  uint32_t rateHz = 44100;  // the one rate; 0 keeps the rates the device's clock reports
  uint32_t packetFrames = 46;
  uint32_t minimumBufferFrames = 16;
  uint32_t transportMode = kTransportModeClockSource;
  uint32_t isochronousStartupCount = 30;
  uint32_t midiCables = 1;
};

class DeviceModelStandIn final : public IDeviceContextOps,
                                 public IRemoveLockHolder,
                                 public IStreamingDeviceModel {
 public:
  // `lower`: the device object below the driver (the simulated bus's PDO). `registryPath`:
  // the driver's service-key path (copied; may be null).
  DeviceModelStandIn(kernel::DeviceObject* lower, const char16_t* registryPath,
                     const ProductDefaults& defaults = {});
  // Stops the model when it runs, then removes the device: waits for every remove-lock
  // holder. PASSIVE_LEVEL.
  ~DeviceModelStandIn();
  DeviceModelStandIn(const DeviceModelStandIn&) = delete;
  DeviceModelStandIn& operator=(const DeviceModelStandIn&) = delete;

  // The device model's start-up order; returns the first failing step's status.
  NTSTATUS Start();
  void Stop(uint32_t reason = kCloseStop);
  // A byte-rate limit for the MIDI render ports, applied at the next start (0: none, as the
  // product has).
  void SetMidiMaxBytesPerSec(uint32_t bytesPerSec) { m_midiMaxBytesPerSec = bytesPerSec; }
  // Plug and Play's view: the device stays Started until removal.
  void SetDeviceStarted(bool started) { m_deviceStarted.store(started); }

  StreamingEngine& Engine() { return *m_engine; }
  ClientHub& Hub() { return *m_hub; }
  MidiHub& Midi() { return *m_midiHub; }
  USBDescriptorsToDriverConfigs& Configurations() { return *m_configs; }
  MidiPortNamePublisher& Publisher() { return *m_publisher; }
  AudioConfigurationRef CurrentAudioConfiguration() { return m_configs->GetCurrentAudioConfiguration(); }
  int32_t RemoveLockAcquisitions() const { return m_removeLock.OutstandingAcquisitions(); }

  // ----- IDeviceContextOps / IRemoveLockHolder ------------------------------------------------
  kernel::DeviceObject* GetLowerDevice() override { return m_lower; }
  kernel::DeviceObject* GetFunctionalDevice() override { return &m_fdo; }
  bool AcquireRemoveLock() override { return NT_SUCCESS(m_removeLock.Acquire()); }
  void ReleaseRemoveLock() override { m_removeLock.Release(); }
  bool IsDeviceStarted() const override { return m_deviceStarted.load(); }
  kernel::RemoveLock& DeviceRemoveLock() override { return m_removeLock; }
  kernel::DeviceObject* FunctionalDeviceObject() const override { return &m_fdo; }

  // ----- IStreamingDeviceModel ----------------------------------------------------------------
  bool IsStarted() const override { return m_started.load(); }
  const StreamingSettings* GetStreamingSettings(uint32_t rateHz) override;
  const StreamingSettings* GetTransportSettings() override { return &m_transportSettings; }
  uint32_t GetTransportMode() const override { return m_defaults.transportMode; }
  uint32_t GetIsochronousStartupCount() const override {
    return m_defaults.isochronousStartupCount;
  }
  uint32_t GetClockSelection() override { return 0; }
  bool IsClockChangePending() override { return false; }
  const char16_t* GetRegistryPath() override { return m_publisher->RegistryPath(); }
  void OnDeviceRateReported(uint32_t rateHz) override { m_reportedRateHz.store(rateHz); }

 private:
  // The MIDI pacing timer as the engine sees it.
  class EngineTimer final : public IEngineTimer {
   public:
    EngineTimer(IRemoveLockHolder* owner, StreamingEngine* engine)
        : m_timer(owner, &StreamingEngine::MidiTimerCallback, engine) {}
    bool Start(int64_t dueTime100ns, bool relative, bool periodic) override {
      return m_timer.Start(dueTime100ns, relative, periodic);
    }
    bool Cancel() override { return m_timer.Cancel(); }

   private:
    DpcTimer m_timer;
  };

  static uint32_t FetchString(void* context, uint8_t index, uint8_t* buffer, uint32_t capacity);
  NTSTATUS BuildConfigurations();
  NTSTATUS OpenAudioStreaming(uint16_t audioControlInterface);

  ProductDefaults m_defaults;
  kernel::DeviceObject* m_lower;
  kernel::DriverObject m_driver;
  mutable kernel::DeviceObject m_fdo;
  kernel::RemoveLock m_removeLock;
  std::atomic<bool> m_deviceStarted{true};
  std::atomic<bool> m_started{false};
  std::atomic<uint32_t> m_reportedRateHz{0};
  uint32_t m_midiMaxBytesPerSec = 0;
  StreamingSettings m_transportSettings = {};
  StreamingSettings m_streamingSettings = {};

  // Pool objects, made in the constructor and destroyed in reverse order.
  USBDescriptorsToDriverConfigs* m_configs = nullptr;
  MidiPortNamePublisher* m_publisher = nullptr;
  StreamingEngine* m_engine = nullptr;
  EngineTimer* m_midiTimer = nullptr;
  ClientHub* m_hub = nullptr;
  MidiHub* m_midiHub = nullptr;
};

}  // namespace cadrel
