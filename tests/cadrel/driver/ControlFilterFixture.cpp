// ControlFilterFixture.cpp: see ControlFilterFixture.h.
#include "tests/cadrel/driver/ControlFilterFixture.h"

#include <algorithm>
#include <cctype>

#include "cadrel/driver/DirectAudioClient.h"
#include "cadrel/engine/DeviceKeyName.h"
#include "devices/ProductController.h"
#include "platform/ks/Guids.h"
#include "platform/registry/MachineState.h"
#include "platform/win32/KsUser.h"

namespace cadrel {

// Runs simulated user processes against the control filter and turns byte buffers into property
// requests and back. A test plugs a device first, because opening a client by default reads the
// path from the registry value present once the device has started. Requests then go out either
// synchronously, with the reply holding the buffer afterwards, or overlapped, with a heap object
// holding the buffers until the request ends. The fixture owns the clients, and at teardown it
// ends their processes and checks for leaks before the base fixture takes the driver down.
Bytes Hex(const char* text, size_t zeros) {
  Bytes bytes;
  // -1 means no digit is waiting; 0 can't serve, since it is a valid high digit.
  int high = -1;
  for (const char* p = text; *p != 0; ++p) {
    // Anything but a hex digit is skipped, even between the two halves of a byte. Do not write
    // prefixes: "0x0A" pairs its two zeros into 00 and drops the unpaired A.
    if (!std::isxdigit(static_cast<unsigned char>(*p))) continue;
    const int digit = std::isdigit(static_cast<unsigned char>(*p))
                          ? *p - '0'
                          : std::toupper(static_cast<unsigned char>(*p)) - 'A' + 10;
    if (high < 0) {
      high = digit;
    } else {
      // For "27" the high digit 2 and the digit 7 give 2 << 4 | 7 = 0x27.
      bytes.push_back(uint8_t(high << 4 | digit));
      high = -1;
    }
  }
  bytes.resize(bytes.size() + zeros, 0);
  return bytes;
}

Bytes U32(uint32_t value) {
  return BytesOf(value);
}

uint32_t AsU32(const Bytes& bytes) {
  uint32_t value = 0;
  // The copy is capped at four bytes, so a longer answer is cut and a short one leaves the rest of
  // the value zero: 0A 27 reads as 0x270A on a little-endian host.
  std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof value));
  return value;
}

// ----- ControlClient -----------------------------------------------------------------------------

namespace {

// Builds the indexed record and cuts it back to the plain header when no index is given. An index
// of 0 is still an index and keeps the longer form.
Bytes PropertyBytes(const kernel::Guid& set, uint32_t id, uint32_t flags,
                    std::optional<uint32_t> index) {
  IndexedProperty property{{set, id, flags}, index.value_or(0), 0};
  Bytes bytes = BytesOf(property);
  if (!index) bytes.resize(sizeof(ks::KsProperty));
  return bytes;
}

}  // namespace

ControlClient::Reply ControlClient::Request(Bytes property, Bytes data) {
  uint64_t bytes = 0;
  const NTSTATUS status =
      win32::KsProperty(*process, filter, property.data(), uint32_t(property.size()),
                        data.empty() ? nullptr : data.data(), uint32_t(data.size()), &bytes);
  // The buffer is moved out only after the call has written to it, so the reply shows every byte,
  // including those past the answered count.
  return {status, bytes, std::move(data)};
}

ControlClient::Reply ControlClient::Get(const kernel::Guid& set, uint32_t id, uint32_t dataBytes,
                                        std::optional<uint32_t> index, const Bytes& initial) {
  Bytes data(dataBytes, 0);
  // Initial bytes beyond the requested buffer size are dropped, so the length sent is always
  // dataBytes.
  std::copy(initial.begin(), initial.begin() + std::min(initial.size(), data.size()), data.begin());
  return Request(PropertyBytes(set, id, ks::KSPROPERTY_TYPE_GET, index), std::move(data));
}

NTSTATUS ControlClient::Set(const kernel::Guid& set, uint32_t id, Bytes data,
                            std::optional<uint32_t> index) {
  return Request(PropertyBytes(set, id, ks::KSPROPERTY_TYPE_SET, index), std::move(data)).status;
}

// The buffers move into the heap object before the call, because the request keeps pointers to
// them and to the OVERLAPPED while it runs. The caller must keep the returned object, and leave
// its vectors unresized, until the request has ended.
std::unique_ptr<ControlClient::Pending> ControlClient::Begin(Bytes property, Bytes data) {
  auto pending = std::make_unique<Pending>();
  pending->property = std::move(property);
  pending->data = std::move(data);
  // Manual reset matters: Finish may wait on this event twice, and an auto-reset event would be
  // consumed by the first wait, making an ended request look pending.
  EXPECT_EQ(process->CreateEvent(true, false, &pending->overlapped.hEvent), STATUS_SUCCESS);
  pending->submitted = win32::KsProperty(
      *process, filter, pending->property.data(), uint32_t(pending->property.size()),
      pending->data.empty() ? nullptr : pending->data.data(), uint32_t(pending->data.size()),
      nullptr, &pending->overlapped);
  return pending;
}

std::unique_ptr<ControlClient::Pending> ControlClient::BeginGet(const kernel::Guid& set,
                                                                uint32_t id, uint32_t dataBytes) {
  return Begin(PropertyBytes(set, id, ks::KSPROPERTY_TYPE_GET, {}), Bytes(dataBytes, 0));
}

NTSTATUS ControlClient::Finish(Pending& pending, uint32_t timeoutMs) {
  // The outcome of this wait is ignored; the zero-timeout check below decides. With the default
  // timeout of 0 the method is a plain poll.
  if (pending.overlapped.Internal == STATUS_PENDING) {
    (void)process->Wait(pending.overlapped.hEvent, timeoutMs);
  }
  // The result is written before the event is set.
  if (process->Wait(pending.overlapped.hEvent, 0) != STATUS_SUCCESS) return STATUS_PENDING;
  return pending.overlapped.Internal;
}

Bytes ControlClient::HandleRecord(win32::Handle handle) const {
  Bytes record = process->Is32Bit() ? U32(uint32_t(handle)) : BytesOf(uint64_t(handle));
  // A 32-bit process supplies four handle bytes and the upper four are zeroed; the 64-bit form
  // already has eight.
  record.resize(sizeof(uint64_t), 0);
  return record;
}

win32::Handle ControlClient::NewEvent(bool manualReset) {
  win32::Handle event = 0;
  EXPECT_EQ(process->CreateEvent(manualReset, false, &event), STATUS_SUCCESS);
  return event;
}

bool ControlClient::Signalled(win32::Handle event) {
  return process->Wait(event, 0) == STATUS_SUCCESS;
}

NTSTATUS ControlClient::EnableEvent(const kernel::Guid& set, uint32_t id, win32::Handle event) {
  win32::KsEventRegistration registration;  // the filter's close disables it
  return win32::KsEnableEvent(*process, filter, set, id, event, &registration);
}

// ----- ControlFilterFixture ----------------------------------------------------------------------

ControlFilterFixture::ControlFilterFixture() {
  // Driver-wide values outlive devices: every test starts from the driver's load state.
  SetRequestedSampleRate(kInitialRequestedSampleRate);
  DirectAudioClient::SetSharedBufferFrames(DirectAudioClient::kInitialSharedBufferFrames);
}

// References returned by Client dangle once the list is cleared, so they must not be used after
// this.
void ControlFilterFixture::TearDown() {
  for (auto& client : m_clients) {
    const ks::ProcessExitReport report = client->process->Exit();
    EXPECT_EQ(report.lockedPages, 0u);
    EXPECT_EQ(report.referencedObjects, 0u);
  }
  m_clients.clear();
  DriverFixture::TearDown();
}

void ControlFilterFixture::PlugProduct() {
  // A fatal assertion leaves only this helper, so the calling test carries on unless it checks for
  // the failure itself.
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
}

void ControlFilterFixture::PlugWithRates(std::vector<uint32_t> rates) {
  devices::SimulatedDeviceOptions options;
  options.highSpeed = true;
  options.clockRates = std::move(rates);
  m_device =
      std::make_unique<devices::SimulatedDevice>(devices::fixtures::ProductController(), options);
  // Built over the device just created, which therefore has to exist first.
  m_pdo = std::make_unique<usb::SimulatedPdo>(*m_device);
  // The model class matters here: the usual product defaults would replace the clock rates set
  // above.
  m_host = std::make_unique<demo::DriverHost>(FactoryOf<ClockRatesProduct>());
  ASSERT_EQ(m_host->Loaded(), STATUS_SUCCESS);
  ASSERT_EQ(m_host->Plug(m_pdo->DeviceObject(), {devices::fixtures::product::kVendorId,
                                                 devices::fixtures::product::kProductId, 1}),
            STATUS_SUCCESS);
}

ControlClient& ControlFilterFixture::Client(ks::Bitness bitness, std::u16string path) {
  auto client = std::make_unique<ControlClient>();
  client->process = std::make_unique<win32::InProcessTransport>(bitness);
  if (path.empty()) path = LastPath();
  EXPECT_FALSE(path.empty());
  // Read and write, shared: several clients of a test hold the filter at once (the ASIO
  // driver opens it alone, without sharing).
  EXPECT_EQ(client->process->Open(path, ks::GENERIC_READ | ks::GENERIC_WRITE,
                                  ks::FILE_SHARE_READ | ks::FILE_SHARE_WRITE, &client->filter),
            STATUS_SUCCESS);
  // The list holds pointers, so references handed out earlier stay valid when it grows.
  m_clients.push_back(std::move(client));
  return *m_clients.back();
}

std::u16string ControlFilterFixture::LastPath(uint16_t vendorId, uint16_t productId) {
  // The driver key as a 32-bit program names it; the view puts it below Wow6432Node.
  char16_t deviceKey[kDeviceKeyNameCapacity];
  EXPECT_EQ(FormatDeviceKeyName(vendorId, productId, deviceKey, kDeviceKeyNameCapacity),
            STATUS_SUCCESS);
  const std::u16string deviceInstances =
      u"Software\\Halvern\\Audio\\Drivers\\{c0a31541-e0d5-422e-8f10-3d81b522eab1}\\" +
      std::u16string(deviceKey) + u"\\Instances";
  std::vector<std::u16string> names;
  // Exactly one instance key is required. After plugging on two ports there are two, the result is
  // empty, and Client needs an explicit path.
  if (registry::MachineStore().EnumSubKeys(registry::Root::LocalMachine, deviceInstances,
                                           registry::View::Bits32,
                                           &names) != registry::Status::Ok ||
      names.size() != 1) {
    return {};
  }
  uint8_t buffer[520] = {};
  size_t size = 0;
  uint32_t type = 0;
  if (registry::MachineStore().QueryValue(
          registry::Root::LocalMachine, deviceInstances + u"\\" + names[0], registry::View::Bits32,
          u"LastPath", &type, buffer, &size) != registry::Status::Ok ||
      type != REG_SZ || size < 2) {
    return {};
  }
  // The size is in bytes and includes the terminator: 12 bytes are 6 units, giving 5 characters.
  // The check for size < 2 above keeps the subtraction from wrapping.
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), size / 2 - 1);
}

std::u16string ControlFilterFixture::ControlInterfacePath() {
  const std::vector<PublishedInterface> found = Interfaces(ks::KSCATEGORY_TOPOLOGY);
  // No interface and several interfaces both give an empty path, so an ambiguous match is never
  // resolved by picking one.
  return found.size() == 1 ? found[0].path : std::u16string();
}

}  // namespace cadrel
