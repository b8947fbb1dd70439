// BrevoASIO.h: the ASIO driver object. One object serves one host and up to four devices,
// found through the device-control library and the registry, each reached through its
// control filter in the kernel driver; their channels are joined into one channel space,
// inputs and outputs numbered separately in slot order.
//
// Callback contract (what a host may rely on):
// - bufferSwitch / bufferSwitchTimeInfo run on the driver's streaming thread (real-time
//   scheduling where the system allows it), once per half: index i means the host reads
//   input half i and writes output half i now; the other halves belong to the device until
//   the next call. directProcess is always 1. Buffers are valid from createBuffers to
//   disposeBuffers.
// - asioMessage runs on the streaming thread (buffer-size change, reset after a format
//   change; to a host that said it takes them, resync request when the device lost frames
//   and latencies changed when a start's round trip did), on the host's thread (latencies
//   changed after a rate change), on the notification thread (device stopped or removed: reset request) or on the
//   library's thread (a device came back: reset request). The driver hears every removal for
//   as long as it is loaded, also after its devices came back. A host may release the driver
//   from inside these callbacks.
// - After stop returns no buffer switch runs; disposeBuffers stops first.
// - getLatencies answers frames: input from the converter to the host's buffer, output from
//   the host's buffer to the converter, each including one buffer; their sum is the round
//   trip a host measures through a loopback.
// Threads: the host's IASIO calls may come from any of its threads, one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/asio/Asio.h"
#include "sondrel/DeviceSlot.h"
#include "sondrel/DriverEnvironment.h"

namespace sondrel {

// The driver's class id, which is also the id of its IASIO interface.
inline constexpr com::CLSID CLSID_BrevoASIO = {
    0xc0a31541, 0xe0d5, 0x422e, {0x8f, 0x10, 0x3d, 0x81, 0xb5, 0x22, 0xea, 0xb1}};
inline constexpr char kBrevoASIOName[] = "BrevoASIO";
inline constexpr char kNoHardwareText[] = "No hardware was found.";
inline constexpr char kInUseText[] = "The device is in use by another host.";
inline constexpr char kFallbackClockName[] = "See Control Panel";
inline constexpr char kControlPanelWindowClass[] = "{c0a31541-e0d5-422e-8f10-3d81b522eab1}_ControlPanel";

inline constexpr uint32_t kDeviceSlots = 4;
inline constexpr uint32_t kMaxChannels = 128;
inline constexpr uint32_t kMaxDeviceChannels = cadrel::kDirectChannels;  // per direction

// Input-monitor parameters of the device-control library.
inline constexpr int32_t kParamDeviceAttached = -2;
inline constexpr int32_t kParamAsioInputMonitor = -240;
inline constexpr int32_t kParamAsioInputMonitor2 = -241;
inline constexpr int32_t kParamAsioMonitorGains = -242;
// The record of kParamAsioMonitorGains.
struct MonitorGains {
  double leftDb;
  double rightDb;
  int32_t channel;  // device-local input channel
  int32_t unused;
};
static_assert(sizeof(MonitorGains) == 24);
// The level of a silent side.
inline constexpr double kMonitorFloorDb = -200.0;

// A 16-byte id as its registry key name: 32 upper-case hex digits in storage order.
void FormatDeviceId(const uint8_t* id, char* text);  // text: 33 bytes

class BrevoASIO final : public asio::IASIO, public com::CUnknown {
 public:
  // The class factory's creator: the object with the module's environment.
  static com::CUnknown* CreateInstance(com::IUnknown* outer, com::HRESULT* result);

  BrevoASIO(com::IUnknown* outer, DriverEnvironment environment);
  ~BrevoASIO() override;

  // IUnknown: to the owning unknown.
  com::HRESULT QueryInterface(com::REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
  com::ULONG AddRef() override { return GetOwner()->AddRef(); }
  com::ULONG Release() override { return GetOwner()->Release(); }
  com::HRESULT NonDelegatingQueryInterface(com::REFIID riid, void** ppv) override;

  // IASIO.
  asio::ASIOBool init(void* sysHandle) override;
  void getDriverName(char* name) override;
  int32_t getDriverVersion() override;
  void getErrorMessage(char* text) override;
  asio::ASIOError start() override;
  asio::ASIOError stop() override;
  asio::ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) override;
  asio::ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) override;
  asio::ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                int32_t* granularity) override;
  asio::ASIOError canSampleRate(asio::ASIOSampleRate sampleRate) override;
  asio::ASIOError getSampleRate(asio::ASIOSampleRate* sampleRate) override;
  asio::ASIOError setSampleRate(asio::ASIOSampleRate sampleRate) override;
  asio::ASIOError getClockSources(asio::ASIOClockSource* clocks, int32_t* numSources) override;
  asio::ASIOError setClockSource(int32_t reference) override;
  asio::ASIOError getSamplePosition(asio::ASIOSamples* position, asio::ASIOTimeStamp* timeStamp) override;
  asio::ASIOError getChannelInfo(asio::ASIOChannelInfo* info) override;
  asio::ASIOError createBuffers(asio::ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                asio::ASIOCallbacks* callbacks) override;
  asio::ASIOError disposeBuffers() override;
  asio::ASIOError controlPanel() override;
  asio::ASIOError future(int32_t selector, void* opt) override;
  asio::ASIOError outputReady() override;

  // For tests and the host's report.
  bool Started() const { return m_started; }
  // The driver object of this process whose host has buffers (null: none). One object
  // streams at a time: another one's init and createBuffers are refused meanwhile.
  static const BrevoASIO* BufferOwner();
  uint32_t MasterSlot() const { return m_master.load(); }
  uint32_t DeviceCount() const { return m_deviceCount; }
  const DeviceSlot& Slot(uint32_t i) const { return m_slots[i]; }
  // The slot and device-local channel of a driver channel; false past the total.
  bool ChannelOf(bool input, int32_t channel, uint32_t* slot, int32_t* local) const;
  uint32_t PreferredBufferSize() const { return m_preferredBufferSize; }

  // The library's parameter-values callback (its thread).
  static int32_t OnDeviceParams(void* context, const ZQ::IVariant* deviceId, const ZQ::IVariant* values);

 private:
  struct ChannelMap {
    uint8_t slot[kMaxChannels];
    int32_t local[kMaxChannels];
    uint32_t total = 0;
  };

  // Discovery and start-up.
  const char* LoadClientLibrary();
  void EnumerateDevices();
  bool ReadLastPath(const QoriDeviceInfo& info, char* path);
  bool Startup();
  enum class OpenResult { Opened, NotOpened, NoChannels };
  OpenResult OpenSlot(uint32_t index);  // opens and reads the description
  void BuildChannelMaps();
  // Closes every slot (the devices went away, or the object ends): the slots keep their
  // device ids for a later arrival.
  void CloseDevices();
  // CloseDevices for good: the notification thread ends.
  void Shutdown();
  void DeviceArrived(const QORI::VariantBase& device);
  // The master is slot 0 when it is open. It moves only while the host has no buffers: the
  // stream, its events and its buffer tables belong to the master they were set up on.
  void ChooseMaster();
  bool HasBuffers() const { return m_createdInputs != 0 || m_createdOutputs != 0 || m_running.load(); }
  DeviceSlot* Master() { return &m_slots[m_master.load()]; }
  bool MasterOpen() { return Master()->HasHandle(); }

  // Buffers and streaming.
  void ReleaseBuffers();         // stops first
  void ReleaseStoppedBuffers();  // the rest of it, once the stream is stopped
  void PaceClock(bool on);
  void StreamingThread();
  // Gives back the oldest switch not given back yet; false when there was none (or nothing
  // streams).
  bool BufferDone(uint32_t index);
  // start, or the stream started again under the host (fresh false: the frame count runs on).
  asio::ASIOError StartStream(bool fresh);
  static void ForgetHostBuffers(asio::ASIOBufferInfo* bufferInfos, int32_t numChannels);
  bool StartDirectStream() { return Master()->Set(cadrel::KSPROPSETID_DirectStream, cadrel::KSPROPERTY_DIRECTSTREAM_START, 1u); }
  bool StopDirectStream() { return Master()->Set(cadrel::KSPROPSETID_DirectStream, cadrel::KSPROPERTY_DIRECTSTREAM_STOP, 1u); }
  bool ReleaseStreamEvents() {
    return Master()->Set(cadrel::KSPROPSETID_DirectStream, cadrel::KSPROPERTY_DIRECTSTREAM_RELEASE_EVENTS, 1u);
  }
  void EndStreamingThread();
  // The streaming thread may make its first wait (the device was asked to start, or the
  // stream ends).
  void LetThreadWait();
  bool OnStreamingThread() const;
  void StampTime();

  // Notifications and the monitor. What the notification thread shares with the object,
  // kept alive by the thread itself: a host may release the driver from inside the reset
  // callback the thread makes, and the thread must then end without touching the object.
  // While it lives the module counts it as an object, so it is not unloaded under it.
  struct NotificationState final : com::CBaseObject {
    std::atomic<bool> objectGone{false};
  };
  void NotificationThread(const NotificationState& state);
  bool AnySlotOpen() const;
  asio::ASIOError SetMonitorEnable(bool on);
  void SetMonitorEnable2(bool on);
  asio::ASIOError SetMonitorGains(double left, double right, int32_t channel);
  void SendParam(DeviceSlot& slot, int32_t id, const ZQ::IVariant& value);

  win32::IDeviceIoTransport* Io() const { return m_environment.services->DeviceIo(); }

  DriverEnvironment m_environment;
  uint32_t m_preferredBufferSize = 0;
  asio::ASIOCallbacks* m_callbacks = nullptr;
  uint32_t m_deviceCount = 0;
  DeviceSlot m_slots[kDeviceSlots];
  // Serializes changes of the channel space (start-up, a device's return, shut-down) with
  // the host's calls that read it.
  mutable std::recursive_mutex m_channelLock;
  ChannelMap m_inputs;
  ChannelMap m_outputs;
  std::atomic<uint32_t> m_master{0};
  double m_sampleRate = 0;
  std::mutex m_shutdownLock;
  // Serializes start, stop and the end of the streaming thread (the host's thread and the
  // notification thread both stop).
  std::recursive_mutex m_streamLock;
  cadrel::ClockSourceList m_clockSources{};
  uint32_t m_currentClockSource = 0;
  bool m_started = false;
  std::atomic<bool> m_initialized{false};
  std::atomic<bool> m_shuttingDown{false};
  char m_errorText[128] = {};

  // Streaming.
  std::thread m_streamingThread;
  std::atomic<bool> m_stopRequest{false};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_threadStarted{false};  // the streaming thread runs (start waits for it)
  // The device's start has been asked (or the stream ends): the streaming thread may wait for
  // its events from here on (see StartStream).
  std::atomic<bool> m_threadMayWait{false};
  std::atomic<bool> m_hostCallsOutputReady{false};
  std::atomic<bool> m_timeInfoMode{false};
  std::atomic<uint32_t> m_lastBufferIndex{0};
  // Switches counted by the streaming thread and acknowledged (BUFFER_DONE) so far: each
  // switch is acknowledged once, by the thread or by outputReady.
  std::atomic<uint64_t> m_switches{0};
  std::atomic<uint64_t> m_acknowledged{0};
  uint32_t m_lastStreamStatus = 0;
  uint32_t m_nextExpectedHalf = 1;
  // The host said (kAsioSelectorSupported, asked at createBuffers) that it takes these.
  std::atomic<bool> m_hostTakesLatenciesChanged{false};
  std::atomic<bool> m_hostTakesResync{false};
  win32::Handle m_halfEvents[2] = {};
  asio::ASIOTime m_timeInfo{};
  std::atomic<uint32_t> m_pendingTimeFlags{0};
  // The last switch's frame count and time stamp, published together (seqlock).
  std::atomic<uint32_t> m_positionSequence{0};
  std::atomic<uint64_t> m_framePosition{0};
  std::atomic<uint64_t> m_timeStampNs{0};
  int32_t m_bufferSize = 0;
  bool m_pacingClock = false;  // from createBuffers to disposeBuffers (m_channelLock)
  // The transport the object paces the clock of for its whole life (see the constructor).
  win32::IDeviceIoTransport* m_lifePacer = nullptr;
  int32_t m_createdInputs = 0;
  int32_t m_createdOutputs = 0;
  void* m_inputBuffers[kMaxChannels] = {};
  void* m_outputBuffers[kMaxChannels] = {};
  int32_t m_inputBufferChannels[kMaxChannels];
  int32_t m_outputBufferChannels[kMaxChannels];

  // Notifications.
  std::thread m_notificationThread;
  std::shared_ptr<NotificationState> m_notificationState;
  win32::Handle m_notificationEvent = 0;

  // The monitor switches last sent.
  bool m_monitorSwitch = false;
  bool m_monitorSwitch2 = false;
};

}  // namespace sondrel
