// KsFixture.cpp: see KsFixture.h.
#include "tests/platform/ks/KsFixture.h"

#include <algorithm>

namespace kstest {

// The process maps the vector's own storage, so m_memory must not be resized while the region
// exists. MapRegion fills m_base with the address at which the process sees the first byte.
UserArena::UserArena(ks::UserProcess* process, size_t size, uint32_t access)
    : m_process(process), m_memory(size) {
  EXPECT_EQ(process->MapRegion(m_memory.data(), size, access, &m_base), STATUS_SUCCESS);
}

UserArena::~UserArena() {
  if (!m_process->HasExited()) (void)m_process->UnmapRegion(m_base);
}

// Hands out the region front to back and takes nothing back, so the buffers of a whole test must
// fit into it together. Each one is zeroed.
UserArena::Buffer UserArena::Allocate(size_t size) {
  // Offsets are rounded up to a multiple of 16: with 20 bytes used, the next buffer starts at 32.
  const size_t offset = (m_used + 15) & ~size_t(15);
  EXPECT_LE(offset + size, m_memory.size());
  m_used = offset + size;
  memset(m_memory.data() + offset, 0, size);
  return {m_memory.data() + offset, m_base + offset};
}

UserArena::Buffer UserArena::PutBytes(const std::vector<uint8_t>& bytes) {
  Buffer b = Allocate(bytes.size());
  memcpy(b.host, bytes.data(), bytes.size());
  return b;
}

Worker::Worker(kernel::DeviceObject* device, std::function<void()> call)
    : m_call(std::move(call)), m_item(kernel::AllocateWorkItem(device)) {
  EXPECT_NE(m_item, nullptr);
  // The queued item keeps a pointer to this object, so the Worker must stay in place until its
  // call has run.
  if (m_item != nullptr) kernel::QueueWorkItem(m_item, &Run, kernel::DelayedWorkQueue, this);
}

Worker::~Worker() {
  EXPECT_TRUE(Done());
  kernel::FreeWorkItem(m_item);
}

void Worker::Run(kernel::DeviceObject*, void* context) {
  auto* worker = static_cast<Worker*>(context);
  worker->m_call();
  // Set last, so that Done() tells a test that the call has returned and its results can be read.
  worker->m_done.store(true);
}

// A failed ASSERT leaves this method early, which is why TearDown checks the process, node and
// driver for null.
void KsFixture::SetUp() {
  Log().Clear();
  m_pdo = std::make_unique<usb::SimulatedPdo>(m_controller);
  m_pnp = std::make_unique<ks::PnpManager>();
  ASSERT_EQ(m_pnp->LoadDriver(&TestDriverEntry, u"KsTest", &m_driver), STATUS_SUCCESS);
  ASSERT_EQ(m_pnp->PlugDevice(m_driver, m_pdo->DeviceObject(),
                              {devices::fixtures::product::kVendorId, devices::fixtures::product::kProductId, 1},
                              &m_node),
            STATUS_SUCCESS);
  m_process = ks::UserProcess::Create(m_bitness);
  ASSERT_NE(m_process, nullptr);
  // PinTest adds 1 << 20 to a buffer's address to get past the end of this region, so the two
  // sizes belong together.
  m_arena = std::make_unique<UserArena>(m_process, 1 << 20);
}

void KsFixture::TearDown() {
  // The arena unmaps itself through m_process, so it goes before the process exits.
  m_arena.reset();
  if (m_process != nullptr && !m_process->HasExited()) (void)m_process->Exit();
  if (m_node != nullptr) m_pnp->UnplugDevice(m_node);
  if (m_driver != nullptr) m_pnp->UnloadDriver(m_driver);
  m_pnp.reset();
  m_pdo.reset();
  // Lets work that is still queued finish and free its memory before the pool is checked for
  // leaks.
  kernel::Executive::RunUntilIdle();
  EXPECT_EQ(kernel::PoolLiveBlocks(), 0u);
}

std::u16string KsFixture::FilterPath() const {
  struct Found {
    std::u16string path;
  } found;
  ks::EnumerateDeviceInterfaces(
      ks::KSCATEGORY_AUDIO,
      [](void* context, std::u16string_view link) {
        static_cast<Found*>(context)->path = std::u16string(link);
        // Ends the enumeration at the first link; with no interface in the category the path stays
        // empty.
        return false;
      },
      &found);
  return found.path;
}

uint64_t KsFixture::OpenFilter() {
  uint64_t handle = 0;
  EXPECT_EQ(ks::CreateFile(m_process, FilterPath(), ks::GENERIC_READ | ks::GENERIC_WRITE,
                           ks::FILE_SHARE_READ | ks::FILE_SHARE_WRITE, &handle),
            STATUS_SUCCESS);
  return handle;
}

NTSTATUS KsFixture::Property(uint64_t handle, const kernel::Guid& set, uint32_t id, uint32_t flags,
                             void* data, uint32_t dataLength, uint64_t* information,
                             uint32_t propertyLength, uint32_t index) {
  std::vector<uint8_t> property(propertyLength);
  const ks::KsProperty header{set, id, flags};
  // A propertyLength below the header size sends a header cut short, so tests can probe the length
  // checks.
  memcpy(property.data(), &header, std::min<size_t>(sizeof header, propertyLength));
  // The index follows the 24-byte header in bytes 24 to 27, so it is sent only if the caller asks
  // for at least 28 bytes.
  if (propertyLength >= 28) memcpy(property.data() + 24, &index, 4);
  UserArena::Buffer in = m_arena->PutBytes(property);
  // A request without data still gets a mapped address of its own, while the length passed on
  // stays 0.
  UserArena::Buffer out = m_arena->Allocate(dataLength == 0 ? 1 : dataLength);
  if (data != nullptr && dataLength != 0) memcpy(out.host, data, dataLength);
  Completion completion;
  NTSTATUS status = ks::DeviceIoControl(m_process, handle, ks::IOCTL_KS_PROPERTY, in.address,
                                        propertyLength, out.address, dataLength, &completion);
  // The completion lives on this stack frame, so a pending request must end before the method
  // returns.
  if (status == STATUS_PENDING) {
    (void)completion.done.Wait();
    status = completion.status;
  }
  // The sink is expected to be told exactly once, even if the call finished without pending.
  EXPECT_EQ(completion.calls, 1);
  if (information != nullptr) *information = completion.information;
  if (data != nullptr && dataLength != 0) memcpy(data, out.host, dataLength);
  return status;
}

// The completion must outlive the request if this returns STATUS_PENDING.
NTSTATUS KsFixture::Send(uint64_t handle, uint32_t code, UserArena::Buffer in, uint32_t inLength,
                         UserArena::Buffer out, uint32_t outLength, Completion* completion) {
  return ks::DeviceIoControl(m_process, handle, code, in.address, inLength, out.address, outLength,
                             completion);
}

// With a status pointer the result is left to the caller to judge, as for a refused pin; without
// one, anything but success fails the test.
uint64_t KsFixture::CreateSinkPin(uint64_t filter, NTSTATUS* status) {
  const std::vector<uint8_t> connect = ConnectRecord(0, SinkFormat(), m_process->Is32Bit());
  uint64_t pin = 0;
  const NTSTATUS result = ks::CreateRelative(m_process, filter, ks::kPinCreateName, connect.data(),
                                             uint32_t(connect.size()), ks::GENERIC_WRITE, &pin);
  if (status != nullptr) {
    *status = result;
  } else {
    EXPECT_EQ(result, STATUS_SUCCESS);
  }
  return pin;
}

NTSTATUS KsFixture::SetState(uint64_t pin, ks::KsState state) {
  uint32_t value = uint32_t(state);
  return Property(pin, ks::KSPROPSETID_Connection, ks::KSPROPERTY_CONNECTION_STATE,
                  ks::KSPROPERTY_TYPE_SET, &value, sizeof value);
}

}  // namespace kstest
