// USBAudioDevice.h: the device model of one USB audio product. Everything the rest of the
// driver asks about the device (channels, names, rates, clock, latencies, buffer sizes, mix
// matrix and peaks, MIDI ports) and every start, configuration and stop of it goes through
// the operations below. It owns the configuration builder (USBDescriptorsToDriverConfigs,
// embedded), the MIDI port-name publisher and the 750 ms device-model timer; the concrete
// product (ProductDevice) adds the streaming engine that GetEngine returns.
//
// Start-up (StartDeviceModel, PASSIVE_LEVEL): media-category names; the highest USB
// configuration; the configurations built from the descriptors with the product defaults
// applied (USBAudioDeviceDefaults.cpp) and default pin groups where the descriptors give
// none; the MIDI configuration handed to the MIDI manager; the streaming interfaces selected
// and the rate list read from the device clock, then the product's rates; the audio
// configuration made current in the mix engine; the transport opened; the rate set on the
// device. A device without audio starts with its MIDI ports alone.
//
// IRQL. Start, stop, the product defaults and the configuration builder's operations run at
// PASSIVE_LEVEL (the owner serialises them with Plug and Play and power). The queries
// (rates, latencies, clock, pin groups through the configurations, the streaming settings)
// may be called at up to DISPATCH_LEVEL unless their comment says otherwise; they take no
// lock of their own beyond the model's configuration lock and those of the mix engine.
// SetAudioConfiguration and SetMidiConfiguration run under the configuration lock
// ("model.configuration", in-stack queued); it is taken outside the mix engine's and the
// MIDI manager's locks.
//
// The model mutex (a kernel mutex, PASSIVE_LEVEL) serialises what reads or rebuilds the
// configuration builder outside the engine: the start holds it while it rebuilds the
// configurations from the descriptors (through OpenAudioStreaming), and the queries that
// read the builder (function presence, ids, clock source id, minimum buffer frames, audio
// control interface, configuration selection) take it, so a control client's
// question during a power-up waits for the rebuild instead of reading a list being
// replaced. It also keeps a MIDI port's user count and its spy route in step. Order: the
// model mutex, then the engine's mutex, then the spin locks. The streaming settings are
// the engine's question, asked under the engine's own mutex (taken after the model mutex by
// the start): they read the builder without the model mutex, which only a start, while the
// engine is closed, changes.
//
// Pool: the model object itself (tag 'PcNw', with the product's engine inside), the model's
// rate list and the default pin-group key lists (tag 'Hard').
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "cadrel/interface/ControlFilterRecords.h"
#include "cadrel/driver/DeviceListener.h"
#include "cadrel/driver/DeviceModelOwner.h"
#include "cadrel/driver/KsTimer.h"
#include "cadrel/driver/MidiPortNamePublisher.h"
#include "cadrel/engine/ClientHub.h"
#include "cadrel/engine/MidiConfigurationView.h"
#include "cadrel/engine/MidiHub.h"
#include "cadrel/engine/PoolArray.h"
#include "cadrel/engine/StreamingDeviceModel.h"
#include "cadrel/engine/StreamingEngine.h"
#include "cadrel/engine/USBDescriptorsToDriverConfigs.h"
#include "platform/kernel/KMutex.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Status.h"
#include "platform/kernel/ThreadAnnotations.h"

namespace cadrel {

// Tag of the device model and of the hubs made with it.
inline constexpr kernel::PoolTag kDeviceModelTag = kernel::MakePoolTag("PcNw");
// Tag of the model's rate list and of the default pin groups' key lists.
inline constexpr kernel::PoolTag kDeviceModelListTag = kernel::MakePoolTag("Hard");

// Extra frames the product adds to the transport's latency at one rate.
struct LatencyEntry {
  uint32_t rateHz;
  uint32_t extraInputFrames;
  uint32_t extraOutputFrames;
};

// Capture ports whose users are counted (AddMidiPortUser).
inline constexpr uint32_t kMidiPortUserSlots = 16;
// The mix-matrix block: rows of this many gains each (32.32 fixed point), this many rows.
inline constexpr uint32_t kMixMatrixBlockDimension = kMixMatrixDimension;
// Most peak values one read hands out.
inline constexpr uint32_t kMaxPeakValues = kPeakValues;
// Bytes of the model block (GetModelBlock19).
inline constexpr uint32_t kModelBlockBytes = kModelBlock19Bytes;
// Units of the longest product name (a string descriptor holds at most 126).
inline constexpr uint32_t kProductNameCharacters = 127;

class USBAudioDevice;

// What creation makes for the device context, which owns the three from then on.
struct DeviceModelObjects {
  USBAudioDevice* model = nullptr;
  ClientHub* hub = nullptr;
  MidiHub* midiHub = nullptr;
};

class USBAudioDevice : public IStreamingDeviceModel {
 public:
  // Creation, as the device context asks for it: a Product (derived from USBAudioDevice)
  // constructed in zeroed pool with (owner, registryPath, args...), its listener set, and a
  // client hub (listener `hubListener`) and a MIDI hub on its engine. On failure nothing is
  // left and STATUS_INSUFFICIENT_RESOURCES is returned. PASSIVE_LEVEL.
  template <class Product, class... Args>
  static NTSTATUS Create(IDeviceModelOwner& owner, const char16_t* registryPath,
                         DeviceListener* listener, IEngineListener* hubListener,
                         DeviceModelObjects& objects, Args&&... args);
  // Destroys what Create made: the client hub, the MIDI hub, then the model's whole
  // teardown (engine closed, timers stopped, publisher stopped, builder freed). Empties
  // `objects`. PASSIVE_LEVEL.
  static void Destroy(DeviceModelObjects& objects);

  // `registryPath`: the driver's service-key path (copied by the publisher; may be null).
  USBAudioDevice(IDeviceModelOwner& owner, const char16_t* registryPath);
  // Stops the model, the timer and the publisher (a product's destructor closes its engine
  // first). PASSIVE_LEVEL.
  virtual ~USBAudioDevice();
  USBAudioDevice(const USBAudioDevice&) = delete;
  USBAudioDevice& operator=(const USBAudioDevice&) = delete;

  // The builder of the configurations, for the owner's and the tests' reading.
  USBDescriptorsToDriverConfigs& Configurations() { return m_builder; }
  IDriverConfigs& DriverConfigs() { return m_builder; }
  MidiPortNamePublisher& Publisher() { return m_publisher; }
  // The owner's remove lock (work items and timers of the model hold it).
  [[nodiscard]] bool AcquireRemoveLock() { return m_owner.AcquireRemoveLock(); }
  void ReleaseRemoveLock() { m_owner.ReleaseRemoveLock(); }

  // ===== Life ================================================================================

  // Keeps the device context's listener (null: nobody is told).
  virtual void SetListener(DeviceListener* listener);
  // The device's translated resources (none for a USB device); success.
  virtual NTSTATUS StartDevice(const void* translatedResources);
  // The start-up order; the first failing step's status. A second start without a stop
  // succeeds and changes nothing. PASSIVE_LEVEL.
  [[nodiscard]] virtual NTSTATUS StartDeviceModel();
  // Closes the engine with `reason` (kCloseFailedStart, kCloseStop, kCloseSurpriseRemoval,
  // kClosePowerDown), stops the device-model timer and the publisher; not started any more.
  // PASSIVE_LEVEL.
  virtual void StopDeviceModel(uint32_t reason);
  // From the end of a successful start to the next stop.
  bool IsStarted() const override { return m_started.load(); }

  // ===== Device and configurations ===========================================================

  // Whether the device has audio and MIDI: from the descriptors once they are read, else
  // from the engine's open transport (STATUS_UNSUCCESSFUL while it is closed). PASSIVE_LEVEL.
  virtual NTSTATUS GetFunctionPresence(bool& audio, bool& midi);
  // Pin instances: 4 render, 2 capture.
  virtual NTSTATUS GetPinInstanceLimits(uint32_t& renderPins, uint32_t& capturePins);
  // The MIDI output limits: 1 cable, 2 the manager's second value.
  virtual NTSTATUS GetMidiOutputLimits(uint32_t& cables, uint32_t& value);
  // The mix engine's current audio configuration (null before the first one).
  virtual AudioConfigurationRef GetAudioConfiguration();
  // The MIDI manager's current MIDI configuration; kResultFail (E_FAIL) before the first.
  virtual int32_t GetMidiConfiguration(MidiConfigurationView& view);
  // The system's interrupt time, 100 ns units.
  virtual uint64_t GetInterruptTime();
  // idVendor and idProduct: from the descriptors once read, else from the engine, which may
  // read the device descriptor. PASSIVE_LEVEL.
  virtual uint16_t GetVendorId();
  virtual uint16_t GetProductId();
  // The device's product string (read from it at start) once the descriptors are read, else
  // the product's name; copied terminated and cut to `capacity` units from the model's own
  // copy (the builder's goes with the next start).
  virtual void GetProductNameW(char16_t* name, uint32_t capacity);
  // The same name in 8 bits (units above 0x7F become '?'), terminated and cut to `capacity`.
  virtual void GetProductNameA(char* name, uint32_t capacity);
  virtual uint32_t GetDefaultBufferFrames();
  virtual uint32_t GetDescriptionTail();
  // Input and output latency in frames for `rateHz` and a client buffer of `bufferFrames`:
  // the engine's transport latencies plus the buffer, which add up to the round trip a
  // direct client measures through the controller's loopback. Without audio both are the
  // buffer plus 2 x rate / 1000 and the result is E_FAIL.
  virtual NTSTATUS GetLatencies(uint32_t rateHz, uint32_t bufferFrames, uint32_t& inputFrames,
                                uint32_t& outputFrames);
  // The engine's callback delay in milliseconds; setting clamps it to the engine's maximum.
  virtual uint32_t GetCallbackDelay();
  virtual void SetCallbackDelay(uint32_t ms);

  // ===== Clock ===============================================================================

  // {current 0, one source, selected index 0}; success.
  virtual NTSTATUS GetClockSelection(ClockSelection& selection);
  // The 16-byte identifier of clock source `index`: zero for 0, STATUS_UNSUCCESSFUL for any
  // other; STATUS_NOT_IMPLEMENTED for a device without audio. PASSIVE_LEVEL.
  virtual NTSTATUS GetClockSourceId(uint32_t index, uint8_t (&identifier)[16]);
  // True while ApplySampleRate changes the clock (the clock marker is set).
  bool IsClockChangePending() override { return m_clockMarker.load() != 0; }
  // One source, "Internal", current unless a clock change is pending. Returns the marker.
  virtual uint64_t GetClockSources(ClockSourceList& sources);
  // Success when `index` equals the clock marker (0 unless a clock change is pending),
  // else STATUS_UNSUCCESSFUL.
  virtual NTSTATUS SelectClockSource(uint32_t index);
  // Recomputes the clock status (ClockStatus) from the device clock; outside a clock change
  // it is kClockLocked. A call while another runs answers the last status. When the status
  // or the nearest listed rate changed the listener is told, and while audio is stopped the
  // mix engine follows a device clock that runs at another listed rate. PASSIVE_LEVEL (it
  // asks the device).
  virtual uint32_t UpdateClockStatus();
  // The status of the last update.
  virtual uint32_t GetClockStatus();

  // ===== Rates and buffers ===================================================================

  // The rate the engine runs at (the device's while a clock change is pending).
  virtual uint32_t GetSampleRate();
  // The mix engine's current rate; its configuration id when asked.
  virtual uint32_t GetCurrentRate(uint32_t* configurationId = nullptr);
  // While a client streams or a clock change is pending, only the current rate; otherwise
  // any rate of the current configuration.
  virtual bool IsSampleRateSupported(uint32_t rateHz);
  // The index of the listed rate nearest to `rateHz` in the current configuration (the
  // lower one on a tie; 0 for an empty list), and that configuration's id.
  virtual uint32_t FindNearestSampleRate(uint32_t rateHz, uint32_t& configurationId);
  // The current configuration's second buffer frames at `rateIndex`; 32 when there is no
  // current configuration or the index is out of range. PASSIVE_LEVEL.
  virtual uint32_t GetMinimumBufferFrames(uint32_t rateIndex);
  virtual uint32_t GetMaxChannelsPerPin();
  // The device's bcdDevice as major, minor, sub (packed form), from the copy the last start
  // made (a stop frees the transport's device descriptor while a control client may ask);
  // before the first start from the transport, which reads the device descriptor when it
  // holds none (then PASSIVE_LEVEL).
  virtual NTSTATUS GetFirmwareVersion(uint32_t& major, uint32_t& minor, uint32_t& sub,
                                      uint32_t& reserved);
  // Raw class requests of the control filter, handed to the engine (its checks apply).
  // PASSIVE_LEVEL. A GET's `received` (may be null) gets the bytes the device sent.
  virtual NTSTATUS PassthroughGet(const PassthroughRequestFields* request, void* buffer,
                                  uint32_t bufferBytes, uint32_t* received);
  virtual NTSTATUS PassthroughSet(const PassthroughRequestFields* request, void* buffer,
                                  uint32_t bufferBytes);

  // ===== Model options this product does not have =============================================

  virtual NTSTATUS SetModelOption16(uint32_t value);  // STATUS_UNSUCCESSFUL
  virtual NTSTATUS SetModelOption37(uint32_t value);  // STATUS_UNSUCCESSFUL
  virtual bool GetModelFlag17();                     // false
  // Whether the device runs at USB high speed.
  virtual bool GetEngineFlag18();
  virtual NTSTATUS SetModelOption11(bool enable, uint16_t value);  // E_FAIL
  virtual NTSTATUS GetModelValue20(uint32_t& value);              // 0, E_NOTIMPL
  // Zero-fills the block; success.
  virtual NTSTATUS GetModelBlock19(uint8_t (&block)[kModelBlockBytes]);

  // ===== Mix engine ==========================================================================

  // Rows firstRow .. firstRow + rowCount - 1, columns firstColumn .. firstColumn +
  // columnCount - 1 of the mix matrix, to or from `block` (kMixMatrixBlockDimension rows of
  // kMixMatrixBlockDimension gains; row r column c at r x 64 + c). Every row is tried; a row
  // or column range outside the block or the matrix fails its row, and then the result is
  // STATUS_UNSUCCESSFUL.
  virtual NTSTATUS GetMixMatrix(uint32_t firstRow, uint32_t rowCount, uint32_t firstColumn,
                                uint32_t columnCount, uint64_t* block);
  virtual NTSTATUS SetMixMatrix(uint32_t firstRow, uint32_t rowCount, uint32_t firstColumn,
                                uint32_t columnCount, const uint64_t* block);
  // Up to min(count, 64) peak values read out (and the engine's list cleared); count becomes
  // the number read.
  virtual NTSTATUS ReadCapturePeaks(uint32_t* values, uint32_t& count);
  virtual NTSTATUS ReadRenderPeaks(uint32_t* values, uint32_t& count);
  // The mix engine's run switch (streaming with no client).
  virtual bool GetEngineRun();
  virtual NTSTATUS SetEngineRun(bool on);

  // ===== Rate list, MIDI ports, streaming settings ============================================

  // Copies up to `capacity` rates of the model's rate list into `rates`; returns the list's
  // length.
  virtual uint32_t GetSampleRateList(uint32_t* rates, uint32_t capacity);
  // A user of capture port `index` (below kMidiPortUserSlots) comes or goes; the first user
  // of a spy port turns the engine's spy route to it on, the last one off, under the model
  // mutex with the count. Nothing for a device without MIDI. PASSIVE_LEVEL.
  virtual void AddMidiPortUser(uint32_t index);
  virtual void RemoveMidiPortUser(uint32_t index);
  virtual void NoOp52();
  // The descriptors' (interface, alternate setting) pairs of the current configuration at
  // `rateHz` (0: none). PASSIVE_LEVEL.
  virtual StreamingInterfaceSettings GetStreamingInterfaceSettings(uint32_t rateHz);
  // The settings record for the transport at `rateHz` (0: none): the transport-settings
  // record without a current audio configuration, else the model's streaming settings,
  // filled anew (valid until the next call). PASSIVE_LEVEL.
  const StreamingSettings* GetStreamingSettings(uint32_t rateHz) override;
  virtual uint32_t Reserved55();
  // The record that stays zero (the transport's settings outside streaming).
  const StreamingSettings* GetTransportSettings() override { return &m_transportSettings; }

  // ===== Start-up steps (PASSIVE_LEVEL, called by StartDeviceModel) ==========================

  // The highest USB configuration the device offers.
  virtual NTSTATUS SelectUsbConfiguration();
  // The configurations from the device's descriptors; audio configuration 0 current.
  virtual NTSTATUS BuildConfigurations();
  // The transport on the chosen configuration, the device clock's rates, the product's rate
  // defaults and the model's rate list.
  virtual NTSTATUS OpenAudioStreaming();
  // The model's rate list from the builder. STATUS_INSUFFICIENT_RESOURCES when it cannot be
  // kept.
  virtual NTSTATUS RefreshSampleRateList();
  // Opens the engine in the product's transport mode.
  virtual NTSTATUS StartTransport();
  // Sets the mix engine's rate on the device; always success.
  virtual NTSTATUS ApplySampleRate();
  virtual NTSTATUS StartEngine();
  // Each clears its defaults flag when it is 1; else STATUS_UNSUCCESSFUL.
  virtual NTSTATUS ClearDefaultsFlag0();
  virtual NTSTATUS ClearAudioDefaultsFlag();
  virtual NTSTATUS ClearMidiDefaultsFlag();
  // The product's transport mode (rate setting and clock reading by clock-source requests).
  uint32_t GetTransportMode() const override { return kTransportModeClockSource; }
  // Master isochronous requests before the companion streams start.
  uint32_t GetIsochronousStartupCount() const override { return 30; }
  // Makes `configuration` the mix engine's, at `rateIndex` (-1: keep the rate). 1 when its
  // ConfigurationID is the current one (nothing done); E_INVALIDARG when it lists more
  // rates than the model's rate list; else the mix engine's result (after a failure the
  // configuration is not current, so offering it again configures it again). Up to
  // DISPATCH_LEVEL.
  virtual int32_t SetAudioConfiguration(const AudioConfigurationRef& configuration,
                                        int64_t rateIndex);
  // Hands the configuration to the MIDI manager and the device's ids to the publisher
  // (which then publishes the port names). The manager's result. Up to DISPATCH_LEVEL.
  virtual int32_t SetMidiConfiguration(const PoolRef<const MidiStreamerConfiguration>& configuration);

  // ===== The engine ==========================================================================

  virtual StreamingEngine& GetStreamingEngine() = 0;
  virtual StreamingEngine& GetEngine() = 0;

  // The 750 ms tick: the clock status while a clock change is pending. PASSIVE_LEVEL.
  virtual void OnTimer();
  // Registers the pin names' display names with the system.
  virtual void RegisterMediaCategoryNames();
  // `count` must be 1: makes audio configuration ids[0] current; else
  // STATUS_INVALID_PARAMETER. PASSIVE_LEVEL.
  virtual NTSTATUS SelectConfiguration(const uint32_t* ids, uint32_t count);

  // ===== Configuration overrides (USBAudioDeviceDefaults.cpp; PASSIVE_LEVEL) ==================
  // Each hands its values to the builder's operation of the same name (IDriverConfigs) and
  // returns its status.

  virtual NTSTATUS ConfigOverrideRates(const uint32_t* rates, uint32_t count);
  virtual NTSTATUS ConfigOverridePacketFrames(const uint32_t* values, uint32_t count);
  virtual NTSTATUS ConfigOverrideMinimumBufferFrames(const uint32_t* values, uint32_t count);
  virtual NTSTATUS ConfigOverrideSecondBufferFrames(const uint32_t* values, uint32_t count);
  // The product's latency table; it changes nothing in the configuration. Success.
  virtual NTSTATUS ConfigOverrideLatencies(const LatencyEntry* entries, uint32_t count);
  virtual NTSTATUS ConfigOverrideCaptureChannelNames(const char16_t* const* names, uint32_t count);
  virtual NTSTATUS ConfigOverrideCaptureChannelTags(const uint32_t* tags, uint32_t count);
  virtual NTSTATUS ConfigOverrideRenderChannelNames(const char16_t* const* names, uint32_t count);
  virtual NTSTATUS ConfigOverrideRenderChannelTags(const uint32_t* tags, uint32_t count);
  // Pin groups from a list of channel-name keys (ChannelNameTable.h): a group per key,
  // named and identified by its entry. When the keys fit the direction's channels (one per
  // stereo pair, one for a last odd channel, and a leading "Multichannel" key when the list
  // starts with one), the first group covers every channel when its key is "Multichannel"
  // (or it is the only group) and the others take the pairs in turn and the odd channel;
  // otherwise a single group covers every channel, named by the first key. No keys clears
  // the groups; keys but no list is STATUS_UNSUCCESSFUL.
  virtual NTSTATUS ConfigOverrideCapturePinGroups(const uint32_t* keys, uint32_t count);
  virtual NTSTATUS ConfigOverrideRenderPinGroups(const uint32_t* keys, uint32_t count);
  virtual NTSTATUS ConfigOverrideRenderFormats(const ChannelGroup* groups, uint32_t count);
  virtual NTSTATUS ConfigOverrideCaptureFormats(const ChannelGroup* groups, uint32_t count);
  virtual NTSTATUS ConfigOverrideMaxClientBufferFrames(uint32_t frames);
  virtual NTSTATUS ConfigOverrideEngineBlockFrames(uint32_t frames);
  virtual NTSTATUS ConfigOverrideOptionWord(uint64_t value);
  virtual NTSTATUS ConfigOverrideRenderPorts(const char16_t* const* names, uint32_t count);
  // Capture port names without spy names (the spy ports keep the render ports' names).
  virtual NTSTATUS ConfigOverrideCapturePorts(const char16_t* const* names, uint32_t count);
  virtual NTSTATUS ConfigOverrideRenderGroupIds(const int32_t* ids, uint32_t count);
  virtual NTSTATUS ConfigOverrideCaptureGroupIds(const int32_t* ids, uint32_t count);
  virtual NTSTATUS ConfigOverrideHideRenderPorts(const uint32_t* indexes, uint32_t count);
  virtual NTSTATUS ConfigOverrideHideCapturePorts(const uint32_t* indexes, uint32_t count);
  virtual NTSTATUS ConfigOverrideMaxBytesPerSec(const uint32_t* values, uint32_t count);

  // ===== Product defaults (USBAudioDeviceDefaults.cpp; PASSIVE_LEVEL) =========================
  // Each applies the product's data only when `flag` is 0, else STATUS_UNSUCCESSFUL. The
  // builder's refusals (a device with fewer channels than the product names, say) are
  // ignored; only STATUS_INSUFFICIENT_RESOURCES from the builder is passed on.

  // Nothing to apply; STATUS_UNSUCCESSFUL while the flag is set.
  virtual NTSTATUS ApplyProductDefaults0(uint32_t flag);
  // Rates {44100}, 46 packet frames, 16 minimum and second buffer frames, the latency table.
  virtual NTSTATUS ApplyProductRateDefaults(uint32_t flag);
  // Channel names "In 1", "In 2" and "Out 1" .. "Out 4", 2048 largest client buffer
  // frames, 512 engine block frames.
  virtual NTSTATUS ApplyProductChannelDefaults(uint32_t flag);
  // One render and one capture port, both named with the product name.
  virtual NTSTATUS ApplyProductNameDefaults(uint32_t flag);
  // The default pin groups of one direction of the current configuration, from its channel
  // tags: "Multichannel" over all channels when there are 3 or more, a "Line" group per
  // line pair ("S/PDIF" for a digital pair), "Output" or "Input" for a last odd channel.
  // STATUS_UNSUCCESSFUL for a direction without channels.
  virtual NTSTATUS BuildDefaultPinGroups(bool render);

  // ===== IStreamingDeviceModel ===============================================================

  uint32_t GetClockSelection() override { return 0; }
  const char16_t* GetRegistryPath() override { return m_publisher.RegistryPath(); }
  // The device's own rate report (a transport mode this product does not use): nothing.
  void OnDeviceRateReported(uint32_t rateHz) override;

 protected:
  // The listener, hubs and objects of Create, for a product made in the pool.
  NTSTATUS AttachHubs(DeviceListener* listener, IEngineListener* hubListener,
                      DeviceModelObjects& objects);

 private:
  // Keeps `name` (terminated, cut to kProductNameCharacters) as the product name. Under
  // m_lock.
  void CopyName(const char16_t* name) REQUIRES(m_lock);
  // The start's steps that read the descriptors and build the configurations (the model
  // mutex held); `current` gets the audio configuration to make current (none without
  // audio).
  NTSTATUS BuildDeviceModel(AudioConfigurationRef& current);

  struct NearestRate {
    uint32_t rateHz;
    uint32_t index;
    uint32_t configurationId;
  };

  static void TimerCallback(void* context);
  static uint32_t FetchString(void* context, uint8_t index, uint8_t* buffer, uint32_t capacity);
  NearestRate FindNearest(uint32_t rateHz);
  uint32_t AudioControlInterface();
  NTSTATUS ApplyPinGroups(bool render, const uint32_t* keys, uint32_t count);
  NTSTATUS StartMidi();
  void SetMidiPortUsed(uint32_t index, bool used);

  IDeviceModelOwner& m_owner;
  USBDescriptorsToDriverConfigs m_builder;
  uint32_t m_defaultsFlag0 = 0;
  uint32_t m_audioDefaultsFlag = 1;
  uint32_t m_midiDefaultsFlag = 1;
  int32_t m_currentAudioId = -1;
  int32_t m_previousAudioId = -1;
  int32_t m_currentMidiId = -1;
  std::atomic<bool> m_started{false};
  // All ones while ApplySampleRate selects the clock source, else 0.
  std::atomic<uint64_t> m_clockMarker{0};
  std::atomic<uint32_t> m_clockUpdateBusy{0};
  std::atomic<uint32_t> m_clockStatus{kClockNoRate};
  // Of the last clock update: the listed rate nearest to the device clock (0 when
  // forgotten), the device clock's raw value, and whether audio ran.
  uint32_t m_lastDeviceRateHz = 0;
  uint32_t m_lastMeasuredValue = 0;
  bool m_audioRunning = false;
  kernel::SpinLock m_lock{"model.configuration"};
  kernel::KMutex m_modelMutex;  // see the file's comment
  KsTimer m_timer;  // 750 ms; created and stopped, never started by this product
  std::atomic<DeviceListener*> m_listener{nullptr};
  PoolArray<uint32_t> m_rates GUARDED_BY(m_lock);  // the model's rate list, Hz
  char16_t m_productName[kProductNameCharacters + 1] GUARDED_BY(m_lock) = {};
  std::optional<DeviceVersion> m_firmware GUARDED_BY(m_lock);  // bcdDevice, read at start
  uint32_t m_midiPortUsers[kMidiPortUserSlots] = {};  // under m_modelMutex
  StreamingSettings m_transportSettings = {};
  StreamingSettings m_streamingSettings = {};
  MidiPortNamePublisher m_publisher;
};

template <class Product, class... Args>
NTSTATUS USBAudioDevice::Create(IDeviceModelOwner& owner, const char16_t* registryPath,
                                DeviceListener* listener, IEngineListener* hubListener,
                                DeviceModelObjects& objects, Args&&... args) {
  static_assert(std::is_base_of_v<USBAudioDevice, Product>);
  objects = {};
  Product* product =
      kernel::PoolNew<Product>(kDeviceModelTag, owner, registryPath, std::forward<Args>(args)...);
  if (product == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Destroy frees the product through its USBAudioDevice base, which must therefore sit at
  // the start of the block (single inheritance).
  return product->AttachHubs(listener, hubListener, objects);
}

}  // namespace cadrel
