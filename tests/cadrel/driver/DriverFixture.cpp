// DriverFixture.cpp: see DriverFixture.h.
#include "tests/cadrel/driver/DriverFixture.h"

#include <cstring>

#include "devices/ProductController.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Registry.h"
#include "platform/kernel/Time.h"
#include "platform/ks/DeviceInterface.h"
#include "platform/ks/Guids.h"
#include "platform/ks/IoManager.h"
#include "platform/win32/KsUser.h"

namespace cadrel {

namespace {

// A list answer (KSMULTIPLE_ITEM and its items) of a property, asked for its size first.
std::vector<uint8_t> ReadList(win32::IDeviceIoTransport& process, win32::Handle filter,
                              const void* property, uint32_t propertyLength) {
  // The probe passes no buffer, so the overflow status is the expected answer and size comes back
  // as the bytes needed. The second call then offers exactly that many.
  uint64_t size = 0;
  EXPECT_EQ(win32::KsProperty(process, filter, property, propertyLength, nullptr, 0, &size),
            STATUS_BUFFER_OVERFLOW);
  std::vector<uint8_t> answer(size);
  EXPECT_EQ(win32::KsProperty(process, filter, property, propertyLength, answer.data(),
                              uint32_t(answer.size())),
            STATUS_SUCCESS);
  return answer;
}

// T must have the exact layout of the list's items, because the copy length is Count times
// sizeof(T): three 16-byte Guids take 48 bytes after the header. An empty list gives an empty
// vector. The bytes are copied out rather than cast, so the answer's alignment does not matter.
template <class T>
std::vector<T> Items(const std::vector<uint8_t>& answer) {
  ks::KsMultipleItem header;
  memcpy(&header, answer.data(), sizeof header);
  std::vector<T> items(header.Count);
  if (header.Count != 0) memcpy(items.data(), answer.data() + sizeof header, header.Count * sizeof(T));
  return items;
}

}  // namespace

// Topology lists are properties of the whole filter, while pin properties are asked once for each
// pin id from 0 to the CTYPES answer less one. A view's index in pins is therefore its pin id. A
// wrong status is recorded as a test failure, but reading goes on.
FilterView ReadFilter(win32::IDeviceIoTransport& process, win32::Handle filter) {
  FilterView view;
  auto topology = [&](uint32_t id) {
    const ks::KsProperty property{ks::KSPROPSETID_Topology, id, ks::KSPROPERTY_TYPE_GET};
    return ReadList(process, filter, &property, sizeof property);
  };
  view.categories = Items<kernel::Guid>(topology(ks::KSPROPERTY_TOPOLOGY_CATEGORIES));
  view.nodes = Items<kernel::Guid>(topology(ks::KSPROPERTY_TOPOLOGY_NODES));
  view.connections = Items<ks::KsTopologyConnection>(topology(ks::KSPROPERTY_TOPOLOGY_CONNECTIONS));
  uint32_t pinTypes = 0;
  EXPECT_EQ(win32::KsGetProperty(process, filter, ks::KSPROPSETID_Pin, ks::KSPROPERTY_PIN_CTYPES, &pinTypes),
            STATUS_SUCCESS);
  for (uint32_t id = 0; id < pinTypes; ++id) {
    PinView pin;
    EXPECT_EQ(win32::KsGetPinProperty(process, filter, id, ks::KSPROPERTY_PIN_DATAFLOW, &pin.flow, 4),
              STATUS_SUCCESS);
    EXPECT_EQ(win32::KsGetPinProperty(process, filter, id, ks::KSPROPERTY_PIN_COMMUNICATION,
                                      &pin.communication, 4),
              STATUS_SUCCESS);
    kernel::Guid guid;
    // Category and name are optional: a refusal leaves the field empty instead of failing the
    // test, so a test can tell a pin without a name from one with a name. The shared guid is
    // copied only after a success.
    if (win32::KsGetPinProperty(process, filter, id, ks::KSPROPERTY_PIN_CATEGORY, &guid, 16) == STATUS_SUCCESS) {
      pin.category = guid;
    }
    if (win32::KsGetPinProperty(process, filter, id, ks::KSPROPERTY_PIN_NAME, &guid, 16) == STATUS_SUCCESS) {
      pin.name = guid;
    }
    ks::KsPinCInstances instances{};
    EXPECT_EQ(win32::KsGetPinProperty(process, filter, id, ks::KSPROPERTY_PIN_CINSTANCES, &instances,
                                      sizeof instances),
              STATUS_SUCCESS);
    pin.possibleInstances = instances.PossibleCount;
    const ks::KsPinProperty property{{ks::KSPROPSETID_Pin, ks::KSPROPERTY_PIN_DATARANGES, ks::KSPROPERTY_TYPE_GET}, id, 0};
    const std::vector<uint8_t> ranges = ReadList(process, filter, &property, sizeof property);
    ks::KsMultipleItem header;
    memcpy(&header, ranges.data(), sizeof header);
    size_t offset = sizeof header;
    for (uint32_t r = 0; r < header.Count; ++r) {
      // Only the common head is read here, to learn FormatSize. The entry kept below is the whole
      // range, including whatever follows that head.
      ks::KsDataRange range;
      memcpy(&range, ranges.data() + offset, sizeof range);
      pin.ranges.emplace_back(ranges.begin() + long(offset), ranges.begin() + long(offset + range.FormatSize));
      // Ranges start on 8-byte boundaries, but FormatSize does not count the padding. A range of
      // 82 bytes moves the offset by (82 + 7) & ~7 = 88, while the copy above keeps just the 82.
      offset += (range.FormatSize + 7) & ~7u;
    }
    view.pins.push_back(std::move(pin));
  }
  return view;
}

NTSTATUS DriverFixture::Plug(std::optional<devices::fixtures::DescriptorSet> set,
                             DeviceModelFactory factory) {
  // Clears what an earlier Plug in the same test left, so the objects below are built afresh.
  Unplug();
  // The identity has to be taken before the set is moved into the simulated device below. Without
  // a set it is asked for with a null pointer.
  const ks::HardwareIdentity identity = demo::IdentityOf(set ? &*set : nullptr);
  if (set) {
    m_device = std::make_unique<devices::SimulatedDevice>(std::move(*set));
  } else {
    m_device = std::make_unique<devices::ProductController>();
  }
  m_pdo = std::make_unique<usb::SimulatedPdo>(*m_device);
  m_host = std::make_unique<demo::DriverHost>(factory);
  EXPECT_EQ(m_host->Loaded(), STATUS_SUCCESS);
  return m_host->Plug(m_pdo->DeviceObject(), identity);
}

// Takes things down in the reverse of the order Plug builds them: the process, the driver's host,
// then the bus object and the device it was built on. Work still queued after the host is gone
// runs while those last two exist. Resetting an empty pointer does nothing, so this may be called
// with nothing plugged.
void DriverFixture::Unplug() {
  m_process.reset();
  m_host.reset();
  kernel::Executive::RunUntilIdle();
  m_pdo.reset();
  m_device.reset();
}

void DriverFixture::TearDown() {
  // The driver has to be gone before the count, or blocks it still owns would be taken for leaks.
  Unplug();
  EXPECT_EQ(kernel::PoolLiveBlocks(), 0u);
}

// Unplug destroys the process, so a reference or handle obtained earlier must not be used after
// it; the next call makes a new process.
win32::InProcessTransport& DriverFixture::Process() {
  if (!m_process) m_process = std::make_unique<win32::InProcessTransport>();
  return *m_process;
}

// The first interface with the reference string decides. A missing one is not a test failure here,
// so a test can check for absence by comparing with 0; a failed open is reported.
win32::Handle DriverFixture::OpenFilter(std::u16string_view reference) {
  for (const PublishedInterface& entry : Interfaces(ks::KSCATEGORY_AUDIO)) {
    if (entry.referenceString != reference) continue;
    win32::Handle handle = 0;
    EXPECT_EQ(Process().Open(entry.path, ks::GENERIC_READ | ks::GENERIC_WRITE,
                             ks::FILE_SHARE_READ | ks::FILE_SHARE_WRITE, &handle),
              STATUS_SUCCESS);
    return handle;
  }
  return 0;
}

HandMadeFrame::HandMadeFrame(win32::IDeviceIoTransport& process, win32::Handle pin, bool write,
                             uint32_t extent, uint32_t used)
    : m_process(process) {
  EXPECT_FALSE(process.Is32Bit());
  // Header and data live in shared memory because the request can stay pending after the
  // constructor returns.
  m_header = process.AllocateShared(sizeof(ks::KsStreamHeader64));
  m_data = extent != 0 ? process.AllocateShared(extent) : nullptr;
  ks::KsStreamHeader64 header{};
  header.Size = sizeof header;
  header.FrameExtent = extent;
  header.DataUsed = write ? used : 0;
  header.Data = m_data != nullptr ? process.UserAddress(m_data) : 0;
  // A null data pointer counts as a failure only when an extent was asked for. On this early
  // return m_submitted stays STATUS_UNSUCCESSFUL, so the destructor does not wait for a request
  // that was never sent.
  if (m_header == nullptr || (extent != 0 && m_data == nullptr) ||
      !NT_SUCCESS(process.CreateEvent(true, false, &m_overlapped.hEvent))) {
    ADD_FAILURE() << "no room for a hand-made frame";
    return;
  }
  memcpy(m_header, &header, sizeof header);
  const win32::IoRequest request{write ? ks::IOCTL_KS_WRITE_STREAM : ks::IOCTL_KS_READ_STREAM, {},
                                 {m_header, uint32_t(sizeof header)}};
  m_submitted = process.Submit(pin, request, &m_overlapped, nullptr);
}

HandMadeFrame::~HandMadeFrame() {
  // The request must be over before its header and data go: the test closed the pin.
  if (m_submitted == STATUS_PENDING) {
    // Any final status will do, an error included; only a request still pending after 5 seconds
    // fails the test.
    EXPECT_NE(Wait(5000), STATUS_TIMEOUT);
  }
  if (m_overlapped.hEvent != 0) (void)m_process.Close(m_overlapped.hEvent);
  if (m_data != nullptr) m_process.FreeShared(m_data);
  if (m_header != nullptr) m_process.FreeShared(m_header);
}

NTSTATUS HandMadeFrame::Wait(uint32_t timeoutMs) {
  const NTSTATUS waited = m_process.Wait(m_overlapped.hEvent, timeoutMs);
  // The request's own status is read only after the event wait succeeded; otherwise the wait's
  // result, such as a timeout, is returned.
  return waited == STATUS_SUCCESS ? m_overlapped.Internal.load() : waited;
}

// Meaningful once Wait has seen the request complete; until then the header may still hold the
// submitted value, which is 0 for a read.
uint32_t HandMadeFrame::DataUsed() const {
  ks::KsStreamHeader64 header;
  memcpy(&header, m_header, sizeof header);
  return header.DataUsed;
}

// Needs a plugged device. The fault is set for an absolute frame, counted from the controller's
// current one: at frame 500, framesAhead 8 means frame 508. It applies once.
bool DriverFixture::AddCaptureFault(usb::FaultKind kind, uint32_t framesAhead, int32_t value) {
  usb::Fault fault{kind, m_pdo->Controller().CurrentFrame(int64_t(kernel::QueryInterruptTime())) +
                             framesAhead};
  fault.endpoint = devices::fixtures::product::kCaptureEndpoint;
  fault.value = value;
  fault.times = 1;
  return m_pdo->Controller().AddFault(fault);
}

}  // namespace cadrel
