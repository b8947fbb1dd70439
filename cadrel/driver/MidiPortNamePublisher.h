// MidiPortNamePublisher.h: writes the names of the device's MIDI output ports into the
// registry, where the package's user-mode parts read them:
//
//   kDriverIdentifierKeyPath (below) \ <device key name, DeviceKeyName.h>
//     "MidiRenderPortCount"  REG_DWORD  render ports of the current MIDI configuration
//     "RenderPort0", ...     REG_SZ     each render port's friendly name, NUL included
//
// The parent keys are the installer's; only the device's key is created. Publishing runs at
// PASSIVE_LEVEL in the work item of a 1000 ms KsTimer: SetDeviceIds arms the timer, each tick
// tries once, and the timer stops itself after the first tick whose every write succeeded.
// Each SetDeviceIds starts a new publication (its configuration may name other ports), which
// is written whatever was written before.
// A missing parent key or a failed write is simply tried again a second later, for as long
// as the device is started.
//
// The publisher also keeps the driver's service-key path (the streaming engine builds its
// own per-device key under it).
//
// Threads: SetDeviceIds and Stop up to DISPATCH_LEVEL (the device model calls them under its
// spin lock), from one context at a time; the tick at PASSIVE_LEVEL. Destruction at
// PASSIVE_LEVEL waits for a tick in flight.
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/driver/KsTimer.h"
#include "cadrel/driver/RemoveLockHolder.h"
#include "cadrel/engine/IDriverConfigs.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Status.h"
#include "platform/kernel/ThreadAnnotations.h"

namespace cadrel {

// The machine-wide key of the driver, as a kernel path (32-bit registry view).
inline constexpr char16_t kDriverIdentifierKeyPath[] =
    u"\\Registry\\Machine\\Software\\Wow6432Node\\Halvern\\Audio\\Drivers\\"
    u"{c0a31541-e0d5-422e-8f10-3d81b522eab1}";

class MidiPortNamePublisher {
 public:
  static constexpr uint32_t kPeriodMs = 1000;
  // UTF-16 units kept of the service-key path, terminator included.
  static constexpr size_t kRegistryPathCapacity = 256;

  // `registryPath` (may be null) is copied, truncated to kRegistryPathCapacity - 1 units.
  // `owner` and `configs` must outlive the publisher.
  MidiPortNamePublisher(IRemoveLockHolder* owner, const char16_t* registryPath,
                        IDriverConfigs* configs);
  // Stops the timer and waits for a tick in flight. PASSIVE_LEVEL.
  virtual ~MidiPortNamePublisher();
  MidiPortNamePublisher(const MidiPortNamePublisher&) = delete;
  MidiPortNamePublisher& operator=(const MidiPortNamePublisher&) = delete;

  // Keeps the ids the device key is named by and, when the configurations have MIDI, their
  // current MIDI configuration, whose render ports are published anew, and arms the timer
  // (first tick a second from now). The caller keeps the configurations from changing meanwhile
  // (the device model calls it in its start); the tick reads only what was kept.
  void SetDeviceIds(uint32_t vendorId, uint32_t productId);
  // Disarms the timer. A tick already queued may still run.
  void Stop();

  // The tick: publishes the latest ids and configuration unless that was done, and stops
  // the timer once it has been.
  virtual void OnTimer();

  // Whether the latest ids and configuration have been written.
  bool IsPublished() const {
    const uint32_t generation = m_generation.load();
    return generation != 0 && m_publishedGeneration.load() == generation;
  }
  bool IsTimerArmed() const { return m_timer.IsArmed(); }
  const char16_t* RegistryPath() const { return m_registryPath; }

 private:
  static void TimerCallback(void* context);
  // One attempt: creates the device key and writes every value of the latest publication,
  // whose number it answers in *generation. STATUS_SUCCESS only when every write succeeded.
  NTSTATUS Publish(uint32_t* generation);

  char16_t m_registryPath[kRegistryPathCapacity] = {};
  KsTimer m_timer;
  IDriverConfigs* m_configs;
  // What is to be published, and which publication was last written: changed under the
  // lock, read without it only by IsPublished.
  kernel::SpinLock m_midiLock{"publisher.midi"};
  PoolRef<const MidiStreamerConfiguration> m_midi GUARDED_BY(m_midiLock);
  std::atomic<uint32_t> m_vendorId{0};
  std::atomic<uint32_t> m_productId{0};
  std::atomic<uint32_t> m_generation{0};           // publications asked for
  std::atomic<uint32_t> m_publishedGeneration{0};  // the last one written
};

}  // namespace cadrel
