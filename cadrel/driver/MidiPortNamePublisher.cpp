// MidiPortNamePublisher.cpp: see MidiPortNamePublisher.h.
#include "cadrel/driver/MidiPortNamePublisher.h"

#include <utility>

#include "cadrel/engine/DeviceKeyName.h"
#include "platform/kernel/Format.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Registry.h"

namespace cadrel {

namespace {

constexpr size_t kKeyPathCapacity = 256;       // units: a 512-byte path buffer
constexpr size_t kValueNameCapacity = 32;      // "RenderPort" and a 32-bit index

}  // namespace

MidiPortNamePublisher::MidiPortNamePublisher(IRemoveLockHolder* owner,
                                             const char16_t* registryPath,
                                             IDriverConfigs* configs)
    : m_timer(owner, kPeriodMs, &MidiPortNamePublisher::TimerCallback, this), m_configs(configs) {
  if (registryPath != nullptr) {
    size_t i = 0;
    for (; i + 1 < kRegistryPathCapacity && registryPath[i] != 0; ++i) {
      m_registryPath[i] = registryPath[i];
    }
    m_registryPath[i] = 0;
  }
}

MidiPortNamePublisher::~MidiPortNamePublisher() { Stop(); }

void MidiPortNamePublisher::SetDeviceIds(uint32_t vendorId, uint32_t productId) {
  if (m_configs == nullptr || !m_configs->HasMidi()) {
    m_vendorId.store(vendorId);
    m_productId.store(productId);
    return;
  }
  // The configuration is taken now, while its caller holds the configurations still: the
  // tick runs later in a work item, when the next start may be rebuilding them.
  PoolRef<const MidiStreamerConfiguration> midi = m_configs->GetCurrentMidiConfiguration();
  PoolRef<const MidiStreamerConfiguration> previous;  // let go after the lock
  kernel::SpinLockGuard guard(m_midiLock);
  previous = std::move(m_midi);
  m_midi = std::move(midi);
  m_vendorId.store(vendorId);
  m_productId.store(productId);
  // A new publication: what was written before may name other ports. The timer is armed
  // under the lock, so a tick that has just finished the previous publication cannot stop
  // it after this arming (OnTimer stops it under the same lock).
  m_generation.store(m_generation.load() + 1);
  m_timer.Start(0);
}

void MidiPortNamePublisher::Stop() {
  // Stopped whatever the configurations say now: a timer armed while they had MIDI must not
  // keep the device's remove lock after a rebuild without MIDI.
  m_timer.Stop();
}

void MidiPortNamePublisher::TimerCallback(void* context) {
  static_cast<MidiPortNamePublisher*>(context)->OnTimer();
}

void MidiPortNamePublisher::OnTimer() {
  uint32_t generation = 0;
  const NTSTATUS status =
      m_publishedGeneration.load() != m_generation.load() ? Publish(&generation) : STATUS_UNSUCCESSFUL;
  kernel::SpinLockGuard guard(m_midiLock);
  if (NT_SUCCESS(status)) m_publishedGeneration.store(generation);
  // Stopped once the latest publication is written, not before: ids that came while this
  // tick wrote the previous one are still to be written by the next tick.
  if (m_publishedGeneration.load() == m_generation.load()) m_timer.Stop();
}

NTSTATUS MidiPortNamePublisher::Publish(uint32_t* generation) {
  kernel::AssertIrqlPassive("MidiPortNamePublisher::Publish");
  // What one publication writes, taken together.
  PoolRef<const MidiStreamerConfiguration> midi;
  uint32_t vendorId;
  uint32_t productId;
  {
    kernel::SpinLockGuard guard(m_midiLock);
    midi = m_midi;
    vendorId = m_vendorId.load();
    productId = m_productId.load();
    *generation = m_generation.load();
  }
  char16_t deviceKey[kDeviceKeyNameCapacity];
  NTSTATUS status = FormatDeviceKeyName(vendorId, productId, deviceKey, kDeviceKeyNameCapacity);
  if (!NT_SUCCESS(status)) return status;
  char16_t path[kKeyPathCapacity];
  status = kernel::FormatWide(path, kKeyPathCapacity, u"%s\\%s", kDriverIdentifierKeyPath,
                              deviceKey);
  if (status != STATUS_SUCCESS) return STATUS_UNSUCCESSFUL;  // a truncated path is no path

  kernel::ScopedKey key;
  status = kernel::CreateKey(key.Receive(), KEY_SET_VALUE, path);
  if (!NT_SUCCESS(status)) return status;
  if (!midi) return STATUS_UNSUCCESSFUL;

  const uint32_t count = midi->NumRenderPorts();
  status = kernel::SetValueKey(key.Get(), u"MidiRenderPortCount", REG_DWORD, &count, sizeof count);
  for (uint32_t port = 0; port < count && NT_SUCCESS(status); ++port) {
    char16_t valueName[kValueNameCapacity];
    status = kernel::FormatWide(valueName, kValueNameCapacity, u"RenderPort%u", port);
    if (!NT_SUCCESS(status)) break;
    const char16_t* name = midi->RenderFriendlyName(port);
    const uint32_t bytes = uint32_t((kernel::WideLength(name) + 1) * sizeof(char16_t));
    status = kernel::SetValueKey(key.Get(), valueName, REG_SZ, name, bytes);
  }
  return status;
}

}  // namespace cadrel
