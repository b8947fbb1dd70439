// BrevoASIOClocks.cpp: the driver object's latencies, buffer sizes, sample rates, clock
// sources and channel information, the `future` selectors with the input monitor, the
// control-panel launch and the notification thread that hears the devices go away.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "sondrel/BrevoASIO.h"
#include "trellink/PackageRegistry.h"

namespace sondrel {

using namespace asio;
using cadrel::KSPROPSETID_DeviceControl;
using cadrel::KSPROPSETID_DirectStream;

namespace {

// getSampleRate reads the rate list's configuration and then its entry; while a change of
// configuration runs between the two it reads again, this many times at most.
constexpr int kRateReadTries = 10;

std::atomic<bool> g_controlPanelReady{false};
char g_controlPanelPath[261] = {};

}  // namespace

// ===== Latencies and buffer sizes =================================================================

ASIOError BrevoASIO::getLatencies(int32_t* inputLatency, int32_t* outputLatency) {
  cadrel::LatencyInfo latencies{};
  // A read that fails is a failure: a host places recorded audio by these figures.
  if (!Master()->Get(KSPROPSETID_DirectStream, cadrel::KSPROPERTY_DIRECTSTREAM_LATENCIES, &latencies)) {
    return ASE_HWMalfunction;
  }
  if (inputLatency != nullptr) *inputLatency = int32_t(latencies.inputFrames);
  if (outputLatency != nullptr) *outputLatency = int32_t(latencies.outputFrames);
  return ASE_OK;
}

ASIOError BrevoASIO::getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize, int32_t* granularity) {
  cadrel::BufferSizeInfo sizes{};
  if (!Master()->Get(KSPROPSETID_DirectStream, cadrel::KSPROPERTY_DIRECTSTREAM_BUFFER_SIZES, &sizes)) {
    return ASE_HWMalfunction;
  }
  if (minSize != nullptr) *minSize = int32_t(sizes.minimumFrames);
  if (maxSize != nullptr) *maxSize = int32_t(sizes.maximumFrames);
  if (preferredSize != nullptr) *preferredSize = int32_t(sizes.preferredFrames);
  if (granularity != nullptr) *granularity = sizes.granularityFrames;
  return ASE_OK;
}

// ===== Sample rates ===============================================================================

ASIOError BrevoASIO::canSampleRate(ASIOSampleRate sampleRate) {
  if (!(sampleRate >= 0 && sampleRate < 4294967296.0)) return ASE_NoClock;
  ASIOError result = ASE_NoClock;
  for (DeviceSlot& slot : m_slots) {
    if (!slot.open.load()) continue;
    result = ASE_OK;
    if (!slot.Set(KSPROPSETID_DirectStream, cadrel::KSPROPERTY_DIRECTSTREAM_TEST_SAMPLE_RATE, uint32_t(sampleRate))) {
      return ASE_NoClock;
    }
  }
  return result;
}

ASIOError BrevoASIO::getSampleRate(ASIOSampleRate* sampleRate) {
  if (!MasterOpen()) return ASE_HWMalfunction;
  for (int attempt = 0; attempt < kRateReadTries; ++attempt) {
    cadrel::SampleRateInfo info{};
    cadrel::SampleRateEntry entry{};
    if (!Master()->Get(KSPROPSETID_DeviceControl, cadrel::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_INFO, &info)) {
      return ASE_NoClock;
    }
    const uint32_t index = info.selectedIndex;
    if (!Master()->Get(KSPROPSETID_DeviceControl, cadrel::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_ENTRY, &entry, &index)) {
      return ASE_NoClock;
    }
    if (entry.configurationId == info.configurationId) {
      if (sampleRate != nullptr) *sampleRate = double(entry.rateHz);
      return ASE_OK;
    }
  }
  return ASE_NoClock;
}

ASIOError BrevoASIO::setSampleRate(ASIOSampleRate sampleRate) {
  if (canSampleRate(sampleRate) != ASE_OK) return ASE_NoClock;
  if (!MasterOpen()) return ASE_HWMalfunction;
  // The devices run at whole rates: a fraction is cut off, as canSampleRate tests it, and the
  // host is told the rate the device runs at, never the one it asked for.
  const uint32_t wanted = uint32_t(sampleRate);
  double inForce = 0;
  if (getSampleRate(&inForce) == ASE_OK && uint32_t(inForce) == wanted) {
    // The rate in force (hosts apply their project's rate again and again): nothing changes
    // and a stream runs on. Only a host that asked for a fraction of it hears the rate.
    m_sampleRate = inForce;
    m_timeInfo.timeInfo.sampleRate = inForce;
    if (sampleRate != inForce) {
      m_pendingTimeFlags.fetch_or(kSampleRateChanged);
      if (m_callbacks != nullptr && m_callbacks->sampleRateDidChange != nullptr) {
        m_callbacks->sampleRateDidChange(inForce);
      }
    }
    return ASE_OK;
  }
  // A real change. The rate cannot change while the device streams: the stream ends, the
  // devices take the rate, and the stream starts again on fresh halves (restarted under the
  // running thread, the device played the halves the host had written before the change
  // again and the thread acknowledged halves of the old stream to the new one).
  const bool inCallback = OnStreamingThread();
  // No lock from inside the callback: a stop on another thread may hold it, waiting for
  // this thread (see stop).
  std::unique_lock<std::recursive_mutex> stream(m_streamLock, std::defer_lock);
  if (!inCallback) stream.lock();
  const bool wasRunning = m_running.load();
  if (wasRunning && !inCallback) {
    m_running.store(false);
    (void)StopDirectStream();
    EndStreamingThread();
  } else {
    // From inside the host's callback the thread cannot end under it: the stream stops, as
    // a stop from the callback does, and the host is asked for a reset below.
    m_running.store(false);
    (void)StopDirectStream();
    if (wasRunning) m_stopRequest.store(true);
  }
  ASIOError result = ASE_OK;
  for (DeviceSlot& slot : m_slots) {
    if (!slot.open.load()) continue;
    if (!slot.Set(KSPROPSETID_DeviceControl, cadrel::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, wanted)) {
      result = ASE_NoClock;
      break;
    }
  }
  if (wasRunning && !inCallback && StartStream(false) != ASE_OK) {
    // The stream did not start again: no switch will come, which the host must hear
    // rather than wait for.
    if (result == ASE_OK) result = ASE_HWMalfunction;
  }
  // The host hears the rate the device runs at: the new one, or after a refusal the one
  // still in force.
  double rate = double(wanted);
  if (getSampleRate(&rate) != ASE_OK) rate = result == ASE_OK ? double(wanted) : m_sampleRate;
  m_sampleRate = rate;
  m_timeInfo.timeInfo.sampleRate = rate;
  m_pendingTimeFlags.fetch_or(kSampleRateChanged);
  if (m_callbacks != nullptr && m_callbacks->sampleRateDidChange != nullptr) m_callbacks->sampleRateDidChange(rate);
  if (m_callbacks != nullptr && m_callbacks->asioMessage != nullptr) {
    // The latencies in frames are the new rate's: a host that takes the message reads them
    // again. One stopped from its own callback streams no more until it starts again.
    if (HasBuffers() && m_hostTakesLatenciesChanged.load()) {
      (void)m_callbacks->asioMessage(kAsioLatenciesChanged, 0, nullptr, nullptr);
    }
    if (wasRunning && inCallback) (void)m_callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
  }
  return result;
}

// ===== Clock sources ==============================================================================

ASIOError BrevoASIO::getClockSources(ASIOClockSource* clocks, int32_t* numSources) {
  if (clocks == nullptr || numSources == nullptr) return ASE_InvalidParameter;
  const int32_t capacity = *numSources;
  cadrel::ClockSourceList list{};
  if (MasterOpen() && Master()->Get(KSPROPSETID_DirectStream, cadrel::KSPROPERTY_DIRECTSTREAM_CLOCK_SOURCES, &list)) {
    // The list holds 12 entries at most, and the host's array `capacity`: the count says
    // how many were written.
    const int32_t count = std::min<int32_t>(int32_t(list.count), int32_t(cadrel::kMaxClockSources));
    list.count = uint32_t(std::max(count, 0));
    m_clockSources = list;
    const int32_t written = std::max(0, std::min(count, capacity));
    for (int32_t i = 0; i < written; ++i) {
      const cadrel::ClockSourceEntry& entry = list.entries[i];
      ASIOClockSource& source = clocks[i];
      source.index = entry.index;
      source.associatedChannel = entry.associatedChannel;
      source.associatedGroup = entry.associatedGroup;
      source.isCurrent = entry.isCurrent;
      std::memset(source.name, 0, sizeof source.name);
      std::memcpy(source.name, entry.name, sizeof source.name - 1);
      if (entry.isCurrent != ASIOFalse) m_currentClockSource = uint32_t(i);
    }
    *numSources = written;
    return ASE_OK;
  }
  if (capacity < 1) {
    *numSources = 0;
    return ASE_OK;
  }
  clocks[0] = ASIOClockSource{0, -1, -1, ASIOTrue, {}};
  std::snprintf(clocks[0].name, sizeof clocks[0].name, "%s", kFallbackClockName);
  *numSources = 1;
  return ASE_OK;
}

ASIOError BrevoASIO::setClockSource(int32_t reference) {
  if (reference < 0 || uint32_t(reference) >= m_clockSources.count) {
    // The fallback source is always there.
    if (reference != 0) return ASE_NotPresent;
  }
  cadrel::ClockSourceList list{};
  list.entries[0].index = reference;  // the second 32-bit field of the record
  if (Master()->Set(KSPROPSETID_DirectStream, cadrel::KSPROPERTY_DIRECTSTREAM_CLOCK_SOURCES, list)) {
    m_pendingTimeFlags.fetch_or(kClockSourceChanged);
    m_currentClockSource = uint32_t(reference);
    return ASE_OK;
  }
  if (reference == 0) {
    m_pendingTimeFlags.fetch_or(kClockSourceChanged);
    return ASE_OK;
  }
  return ASE_NotPresent;
}

// ===== Channel information ========================================================================

ASIOError BrevoASIO::getChannelInfo(ASIOChannelInfo* info) {
  if (info == nullptr) return ASE_InvalidParameter;
  const bool input = info->isInput != ASIOFalse;
  uint32_t slotIndex = 0;
  int32_t local = 0;
  if (!ChannelOf(input, info->channel, &slotIndex, &local)) return ASE_InvalidParameter;
  info->type = ASIOSTInt32LSB;
  info->isActive = ASIOFalse;
  info->channelGroup = 0;
  const int32_t created = input ? m_createdInputs : m_createdOutputs;
  const int32_t* channels = input ? m_inputBufferChannels : m_outputBufferChannels;
  for (int32_t b = 0; b < created; ++b) {
    if (channels[b] == info->channel) info->isActive = ASIOTrue;
  }
  std::memset(info->name, 0, sizeof info->name);
  cadrel::ChannelInfoRecord record{};
  const uint32_t index = uint32_t(local);
  const uint32_t item =
      input ? cadrel::KSPROPERTY_DIRECTSTREAM_INPUT_CHANNEL_INFO : cadrel::KSPROPERTY_DIRECTSTREAM_OUTPUT_CHANNEL_INFO;
  if (m_slots[slotIndex].Request(KSPROPSETID_DirectStream, item, 1, &record, sizeof record, &index)) {
    // Each UTF-16 unit cut to its low byte; 31 characters and the terminator fit.
    for (size_t i = 0; i + 1 < sizeof info->name && i < cadrel::kChannelInfoNameUnits && record.name[i] != 0; ++i) {
      info->name[i] = char(record.name[i] & 0xFF);
    }
    info->channelGroup = record.group;
  }
  return ASE_OK;
}

// ===== future and the input monitor ===============================================================

void BrevoASIO::SendParam(DeviceSlot& slot, int32_t id, const ZQ::IVariant& value) {
  if (slot.binding == nullptr) return;
  QORI::TrellinkInterface::ParamRecord parameter;
  parameter.id = id;
  (void)slot.binding->SetParamValue(slot.deviceId, parameter, value);
}

ASIOError BrevoASIO::SetMonitorEnable(bool on) {
  if (m_monitorSwitch != on) {
    QORI::VariantBase value;
    value.SetBool(on);
    for (uint32_t i = 0; i < m_deviceCount; ++i) SendParam(m_slots[i], kParamAsioInputMonitor, value);
    m_monitorSwitch = on;
  }
  return ASE_SUCCESS;
}

void BrevoASIO::SetMonitorEnable2(bool on) {
  QORI::VariantBase value;
  value.SetBool(on);
  for (uint32_t i = 0; i < m_deviceCount; ++i) SendParam(m_slots[i], kParamAsioInputMonitor2, value);
  m_monitorSwitch2 = on;
}

ASIOError BrevoASIO::SetMonitorGains(double left, double right, int32_t channel) {
  uint32_t slotIndex = 0;
  int32_t local = 0;
  if (!ChannelOf(true, channel, &slotIndex, &local)) return ASE_InvalidParameter;
  const MonitorGains gains{left, right, local, 0};
  QORI::VariantBase value;
  value.SetBuffer(&gains, sizeof gains);
  SendParam(m_slots[slotIndex], kParamAsioMonitorGains, value);
  return ASE_SUCCESS;
}

ASIOError BrevoASIO::future(int32_t selector, void* opt) {
  switch (selector) {
    case kAsioEnableTimeCodeRead:
    case kAsioDisableTimeCodeRead:
    case kAsioCanInputMonitor:
    case kAsioCanTimeInfo:
    case kAsioCanTimeCode:
      return ASE_SUCCESS;
    case kAsioSetInputMonitor:
      break;
    default:
      return ASE_NotPresent;
  }
  const auto* monitor = static_cast<const ASIOInputMonitor*>(opt);
  if (monitor == nullptr) return ASE_InvalidParameter;
  std::lock_guard<std::recursive_mutex> guard(m_channelLock);
  // The monitored input: a channel number as hosts give it, or -1 for every input.
  if (monitor->input < -1 || (monitor->input >= 0 && uint32_t(monitor->input) >= m_inputs.total)) {
    return ASE_InvalidParameter;
  }
  (void)SetMonitorEnable(true);
  if (!m_monitorSwitch2) SetMonitorEnable2(true);
  double left = kMonitorFloorDb;
  double right = kMonitorFloorDb;
  if (monitor->state == ASIOTrue) {
    const double angle = double(monitor->pan) / 2147483647.0 * std::numbers::pi / 2;
    const double gain = double(monitor->gain) * std::ldexp(1.0, -29);
    // A silent side (pan fully to the other side, or no gain) is the floor, not minus
    // infinity or a NaN.
    const auto level = [](double linear) {
      return linear > 0 ? std::max(20.0 * std::log10(linear), kMonitorFloorDb) : kMonitorFloorDb;
    };
    left = level(std::cos(angle) * gain);
    right = level(std::sin(angle) * gain);
  }
  if (monitor->input >= 0) return SetMonitorGains(left, right, monitor->input);
  for (uint32_t c = 0; c < m_inputs.total; ++c) (void)SetMonitorGains(left, right, int32_t(c));
  return ASE_SUCCESS;
}

// ===== Control panel ==============================================================================

ASIOError BrevoASIO::controlPanel() {
  if (m_environment.desktop == nullptr) return ASE_OK;
  if (m_environment.desktop->RaiseWindowOfClass(kControlPanelWindowClass)) return ASE_OK;
  if (!g_controlPanelReady.load(std::memory_order_acquire)) {
    if (!BuildDriverPath(*m_environment.services, registry::View::Bits32, package::kControlPanelAppValue,
                         g_controlPanelPath)) {
      return ASE_OK;
    }
    g_controlPanelReady.store(true, std::memory_order_release);
  }
  (void)m_environment.desktop->StartProgram(g_controlPanelPath);
  return ASE_OK;
}

// ===== Notifications ==============================================================================

void BrevoASIO::NotificationThread(const NotificationState& state) {
  win32::IDeviceIoTransport* io = Io();
  if (io == nullptr) return;
  // Every removal is heard for as long as the object lives: a device that came back (and
  // was given the event again) may go again.
  for (;;) {
    // An idle wait: the thread only ever waits for the event, and must not make the kernel
    // host's clock (a virtual one in tests) run the device on while the streaming thread is
    // in the host's callback.
    if (io->IdleWait(m_notificationEvent, win32::kInfinite) != STATUS_SUCCESS) return;
    if (m_shuttingDown.load()) return;
    // A device signals both its stop and its removal: the second finds the slots closed.
    if (!AnySlotOpen()) continue;
    if (m_initialized.load() && m_callbacks != nullptr && m_callbacks->asioMessage != nullptr) {
      (void)m_callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
      // Released by the host inside its callback: the object is gone.
      if (state.objectGone.load()) return;
    }
    if (m_shuttingDown.load()) return;  // released meanwhile on another thread
    if (m_running.load()) (void)stop();
    CloseDevices();
  }
}

}  // namespace sondrel
