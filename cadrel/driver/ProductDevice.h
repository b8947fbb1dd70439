// ProductDevice.h: the one product of this build, the device model with its streaming engine.
// It embeds the StreamingEngine and the engine's 1 ms MIDI output timer (a DpcTimer that
// calls the engine's MIDI pacing); everything else it does is USBAudioDevice's with the
// product's data (ProductData.h).
//
// Made by Create in zeroed non-paged pool (tag 'PcNw') together with the client hub and the
// MIDI hub; torn down by USBAudioDevice::Destroy. Destruction (PASSIVE_LEVEL) stops the
// model and closes the engine, which waits for its work items; then the timer goes, then the
// model's own parts.
#pragma once

#include "cadrel/driver/DpcTimer.h"
#include "cadrel/driver/USBAudioDevice.h"

namespace cadrel {

class ProductDevice : public USBAudioDevice {
 public:
  // The product device, its client hub and its MIDI hub (USBAudioDevice::Create).
  static NTSTATUS Create(IDeviceModelOwner& owner, const char16_t* registryPath,
                         DeviceListener* listener, IEngineListener* hubListener,
                         DeviceModelObjects& objects);

  ProductDevice(IDeviceModelOwner& owner, const char16_t* registryPath);
  ~ProductDevice() override;

  StreamingEngine& GetStreamingEngine() override { return m_engine; }
  StreamingEngine& GetEngine() override { return m_engine; }

 private:
  // The MIDI output timer as the engine sees it.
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

  // Declared before the engine, so that it outlives the engine's stop of MIDI output.
  EngineTimer m_midiTimer;
  StreamingEngine m_engine;
};

}  // namespace cadrel
