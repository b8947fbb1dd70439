// FakeControlFilter.h: the kernel driver's control filter as the ASIO driver meets it, without
// a kernel: the property requests and records of the device-control and direct-stream sets
// answered as the kernel driver answers them, for up to four devices, in the bitness of the
// test binary (the 32-bit build sends the 4-byte layouts of handles and buffer tables). Also
// the registry values the ASIO driver reads and a stand-in for the device-control library's
// binding (the device list, the device information record, connections and parameter sets).
//
// What the fake does of its own: it checks every record's size against the item's, refuses a
// request on a device that is gone, and keeps what the driver sent (the buffer tables, the
// events, the acknowledged halves, the parameters) for the test to read. The test moves the
// stream: SignalHalf sets a half's event as the kernel driver does when it moves to that half.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cadrel/interface/ControlFilterRecords.h"
#include "devicecontrol/TrellinkInterface.h"
#include "platform/win32/ProcessServices.h"

namespace sondrel::fake {

// One device behind its control filter: what it reports, and what the ASIO driver sent it.
struct Device {
  // Reported.
  std::string path;  // LastPath
  uint8_t deviceId[16] = {};
  uint8_t instanceId[16] = {};
  bool opens = true;
  uint32_t inputs = 2;
  uint32_t outputs = 4;
  uint32_t versionMajor = cadrel::kDriverVersionMajor;
  std::vector<uint32_t> rates{44100, 48000, 88200, 96000};
  uint32_t rate = 44100;
  uint32_t configurationId = 7;
  uint32_t defaultBufferFrames = 256;
  cadrel::BufferSizeInfo sizes{32, 2048, 256, -1};
  cadrel::LatencyInfo latencies{300, 310};
  std::vector<std::u16string> inputNames;  // channel names (default "In n")
  bool clocksReadable = true;
  bool clockSetAccepted = true;
  bool startAccepted = true;
  bool present = true;  // a device that went away fails every request

  // Sent by the driver.
  uint32_t bufferFrames = 0;  // 0: the default
  uint64_t notificationEvent = 0;
  uint64_t halfEvents[2] = {};
  bool running = false;
  uint32_t status = 0;  // pending direct-stream status bits
  // The last buffer tables: each direction's 64 half addresses (widened) and half length;
  // `mapped` while a table is held.
  uint64_t tableHalves[2][2 * cadrel::kDirectChannels] = {};
  uint32_t tableHalfBytes[2] = {};
  bool mapped[2] = {};
  uint32_t tableBytesSent[2] = {};  // the size of the last table record
  uint32_t eventRecordBytes = 0;
  std::vector<uint32_t> buffersDone;
  std::vector<uint32_t> ratesSet;
  std::vector<uint32_t> ratesTested;
  uint32_t starts = 0;
  uint32_t stops = 0;
  int32_t clockSelected = -1;
  uint32_t handlesOpen = 0;
  uint32_t opensTried = 0;
};

// A parameter the driver set through the library binding.
struct ParamSent {
  size_t device;
  int32_t id;
  bool flag;                  // a boolean value
  std::vector<uint8_t> data;  // a buffer value
};

class ControlFilter final : public win32::IDeviceIoTransport, public win32::IProcessServices {
 public:
  ControlFilter();
  ~ControlFilter() override;

  // Adds a device with ids and a path of its own (index n: ids n+1 in every byte pair).
  Device& AddDevice(uint32_t inputs, uint32_t outputs);
  Device& device(size_t index) { return *m_devices[index]; }
  size_t DeviceCount() const { return m_devices.size(); }

  // The registry: the driver key's values (DriverName, SoftwarePath, ...).
  void SetDriverValue(const std::u16string& name, const std::string& value);
  // Removes a device's LastPath value.
  void RemoveLastPath(size_t device);
  // Whether the library finds devices at all (a missing library answers -1).
  bool libraryPresent = true;

  // The stream: sets the event of `half` on the device's registered pair, as the kernel
  // driver does when the stream moves to that half. Both at once: the two set together.
  void SignalHalf(size_t device, uint32_t half);
  void SignalBothHalves(size_t device);
  // The device stops or is removed: its notification event is set.
  void SignalNotification(size_t device);
  // The library reports the device attached (parameter -2 true) to its connection.
  void ReportAttached(size_t device);

  // A gate on one item: its requests wait until the gate opens. GateWaiting (under Lock or
  // in WaitUntil) counts the requests held.
  void CloseGate(const kernel::Guid& set, uint32_t item);
  void OpenGate();
  size_t GateWaiting() const;
  // Held, the closes of device handles wait until they are let go, with the handle still
  // open; ClosesWaiting (under Lock or in WaitUntil) counts them.
  void HoldCloses(bool hold);
  size_t ClosesWaiting() const;

  std::vector<ParamSent> Params();
  void ClearParams();
  size_t Connections(size_t device);
  // Blocks until `done` holds (checked whenever the fake's state changes), up to a bound
  // that only a broken driver reaches; whether it held.
  bool WaitUntil(const std::function<bool()>& done);
  // Locked: the test reads what the driver sent.
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(m_lock); }
  // Events and shared blocks still held by the driver.
  size_t EventsOpen();
  size_t BlocksHeld();

  // The binding the driver's environment makes for each slot.
  std::unique_ptr<QORI::TrellinkInterface> MakeBinding();

  // win32::IDeviceIoTransport.
  bool Is32Bit() const override { return sizeof(void*) == 4; }
  std::vector<std::u16string> EnumerateInterfaces(const kernel::Guid&) override { return {}; }
  NTSTATUS Open(std::u16string_view path, uint32_t desiredAccess, uint32_t shareAccess,
                win32::Handle* handle) override;
  NTSTATUS OpenRelative(win32::Handle, std::u16string_view, win32::IoBuffer, uint32_t,
                        win32::Handle*) override {
    return STATUS_NOT_SUPPORTED;
  }
  NTSTATUS Close(win32::Handle handle) override;
  NTSTATUS Submit(win32::Handle handle, const win32::IoRequest& request, win32::Overlapped* overlapped,
                  uint64_t* bytes) override;
  NTSTATUS Cancel(win32::Handle) override { return STATUS_SUCCESS; }
  NTSTATUS CreateEvent(bool manualReset, bool initialState, win32::Handle* event) override;
  NTSTATUS SetEvent(win32::Handle event) override;
  NTSTATUS ResetEvent(win32::Handle event) override;
  NTSTATUS Wait(win32::Handle event, uint32_t timeoutMs) override;
  void* AllocateShared(size_t size) override;
  void FreeShared(void* memory) override;
  uint64_t UserAddress(const void* memory) const override;

  // win32::IProcessServices.
  win32::IDeviceIoTransport* DeviceIo() const override { return const_cast<ControlFilter*>(this); }
  bool EnumRegistrySubKeys(std::u16string_view, registry::View, std::vector<std::u16string>*) const override {
    return false;
  }
  bool QueryRegistryValue(std::u16string_view path, registry::View view, std::u16string_view name,
                          uint32_t* type, std::vector<uint8_t>* data) const override;

 private:
  class Binding;
  struct Event {
    bool manualReset;
    bool signalled;
  };

  NTSTATUS Property(Device& device, const kernel::Guid& set, uint32_t id, uint32_t flags, uint32_t index,
                    uint8_t* data, uint32_t size, uint64_t* bytes);
  NTSTATUS DeviceControl(Device& device, uint32_t id, bool get, uint32_t index, uint8_t* data, uint32_t size,
                         uint64_t* bytes);
  NTSTATUS DirectStream(Device& device, uint32_t id, bool get, uint32_t index, uint8_t* data, uint32_t size,
                        uint64_t* bytes);
  uint64_t ReadHandle(const uint8_t* data) const;
  void SetLocked(win32::Handle event);
  std::string KeyName(const uint8_t* id) const;
  std::u16string InstanceKey(const Device& device) const;
  int FindDevice(const ZQ::IVariant& id);
  void DeviceVariant(size_t index, QORI::VariantBase* out);

  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::unique_ptr<Device>> m_devices;
  std::map<win32::Handle, size_t> m_files;  // open filter handles: device index
  std::map<win32::Handle, Event> m_events;
  std::map<const void*, size_t> m_blocks;
  win32::Handle m_nextHandle = 0x100;
  std::map<std::u16string, std::vector<uint8_t>> m_registry;  // "view|path|name": UTF-16 text
  std::vector<ParamSent> m_params;
  struct Connection {
    size_t device;
    QORI_ParamValuesCallback callback;
    void* context;
  };
  std::vector<Connection> m_connections;
  bool m_gateClosed = false;
  kernel::Guid m_gateSet{};
  uint32_t m_gateItem = 0;
  size_t m_gateWaiting = 0;
  bool m_closesHeld = false;
  size_t m_closesWaiting = 0;
};

}  // namespace sondrel::fake
