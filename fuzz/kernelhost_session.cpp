// Fuzz target for the kernel host daemon's side of a connection: a client's whole session of
// messages, well formed or not, with descriptors beside them, served by a HostConnection over
// a socket pair, on the Kernel Streaming layer's test driver (loaded and plugged once).
// The decoders have a target of their own (kernelhost_protocol); this one drives what the
// daemon does with what decodes: handles of the session or made up, buffers inline, in shared
// memory, or at addresses the client does not share, frames whose data lies anywhere, events
// and shared memory of any descriptor, unmaps under pending requests, requests after close.
// Properties checked for every input: nothing crashes or hangs; every request is answered
// once at most, under its own tag (tag 0 only for a malformed message, which ends the
// connection); when the client goes, its process leaves no page locked and no request held,
// and the pool is back where it was.
// Input: byte 0 bit 0: a 32-bit process; then steps, each an operation byte and what it reads
// (zeros once the input runs out), see Step. "Pick" bytes choose among what the session has
// (its handles, its shared regions) or, past them, make a value up.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "fuzz/FuzzCheck.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/Guids.h"
#include "platform/ks/PnpManager.h"
#include "platform/ks/Records.h"
#include "platform/registry/MachineState.h"
#include "platform/usb/SimulatedPdo.h"
#include "platform/win32/KernelHostProtocol.h"
#include "tests/platform/ks/driver/TestDriver.h"
#include "tools/kernelhost/HostConnection.h"
#include "tools/kernelhost/RecordsPacer.h"

namespace {

using win32::kernelhost::BufferDescriptor;
using win32::kernelhost::BufferMode;
using win32::kernelhost::MessageType;
using win32::kernelhost::MessageWriter;
using win32::kernelhost::WakePage;

constexpr uint64_t kBarrierTag = 1ull << 62;  // the Enumerate after every step
constexpr size_t kMaxSteps = 48;

struct Input {
  const uint8_t* data;
  size_t left;
  uint8_t U8() {
    if (left == 0) return 0;
    --left;
    return *data++;
  }
  uint16_t U16() { return uint16_t(U8() | U8() << 8); }
  uint32_t U32() { return uint32_t(U16()) | uint32_t(U16()) << 16; }
  uint64_t U64() { return uint64_t(U32()) | uint64_t(U32()) << 32; }
};

// The test driver with the product's controller, for the fuzzer's life.
struct Host {
  Host() {
    // The daemon paces its records' copies in real time; a session that asks for them must
    // not sleep a quarter of a second per request here.
    kernelhost::RecordsPacer::UseForTest({}, [](std::chrono::steady_clock::duration) {});
    kernel::DriverObject* driver = nullptr;
    FUZZ_CHECK(NT_SUCCESS(pnp->LoadDriver(&kstest::TestDriverEntry, u"KsTest", &driver)));
    FUZZ_CHECK(NT_SUCCESS(pnp->PlugDevice(
        driver, pdo->DeviceObject(),
        {devices::fixtures::product::kVendorId, devices::fixtures::product::kProductId, 1},
        &node)));
    std::vector<std::u16string> paths;
    ks::EnumerateDeviceInterfaces(
        ks::KSCATEGORY_AUDIO,
        [](void* context, std::u16string_view link) {
          static_cast<std::vector<std::u16string>*>(context)->emplace_back(link);
          return true;
        },
        &paths);
    FUZZ_CHECK(paths.size() == 1);
    filterPath = paths[0];
  }
  registry::ScopedTemporaryStore* store = new registry::ScopedTemporaryStore;
  kernel::ScopedVirtualTime* time = new kernel::ScopedVirtualTime;
  devices::ProductController* controller = new devices::ProductController;
  usb::SimulatedPdo* pdo = new usb::SimulatedPdo(*controller);
  ks::PnpManager* pnp = new ks::PnpManager;
  ks::DeviceNode* node = nullptr;
  std::u16string filterPath;
};

int MakeDescriptor(uint8_t kind, uint64_t size);

// One client's session: what it sent, what it was answered, what it holds.
class Session {
 public:
  Session(int socket, bool bits32) : m_socket(socket), m_bits32(bits32) {}
  ~Session() {
    if (m_page != nullptr) munmap(m_page, win32::kernelhost::kWakePageBytes);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A wake page, mapped here, and its descriptor to send (-1 when none could be made).
  int MakePage() {
    const int descriptor = MakeDescriptor(2, win32::kernelhost::kWakePageBytes);
    if (descriptor < 0) return -1;
    void* page = mmap(nullptr, win32::kernelhost::kWakePageBytes, PROT_READ | PROT_WRITE,
                      MAP_SHARED, descriptor, 0);
    if (page != MAP_FAILED) m_page = static_cast<WakePage*>(page);
    return descriptor;
  }
  WakePage* Page() const { return m_page; }

  bool Alive() const { return m_alive; }

  // Sends a request and a barrier behind it, and reads every reply up to the barrier's: the
  // daemon serves requests in order, so a request not answered by then is pending.
  void Send(MessageWriter& writer, uint64_t tag, int descriptor = -1) {
    m_sent[tag] = false;
    const bool sent = win32::kernelhost::SendPacket(m_socket, writer.Finish(), descriptor);
    if (descriptor >= 0) close(descriptor);
    MessageWriter barrier(MessageType::Enumerate, kBarrierTag | tag);
    barrier.Bytes(&ks::KSCATEGORY_AUDIO, sizeof ks::KSCATEGORY_AUDIO);
    if (!sent || !win32::kernelhost::SendPacket(m_socket, barrier.Finish())) {
      m_alive = false;
      return;
    }
    std::vector<uint8_t> bytes(win32::kernelhost::kMaxMessage);
    for (;;) {
      const ssize_t got = recv(m_socket, bytes.data(), bytes.size(), 0);
      win32::kernelhost::Reply reply;
      if (got <= 0) {
        m_alive = false;
        return;
      }
      FUZZ_CHECK(NT_SUCCESS(win32::kernelhost::DecodeReply(bytes.data(), size_t(got), &reply)));
      if (reply.tag == (kBarrierTag | tag)) return;
      if (reply.tag == 0) {  // a malformed message: the connection ends after it
        FUZZ_CHECK(reply.status == STATUS_INVALID_PARAMETER);
        FUZZ_CHECK(recv(m_socket, bytes.data(), bytes.size(), 0) == 0);
        m_alive = false;
        return;
      }
      auto found = m_sent.find(reply.tag);
      FUZZ_CHECK(found != m_sent.end() && !found->second);  // once, under its own tag
      found->second = true;
      if (!NT_SUCCESS(reply.status)) continue;
      const MessageType type = m_types[reply.tag];
      if (type == MessageType::Open || type == MessageType::OpenRelative ||
          type == MessageType::CreateEvent) {
        m_handles.push_back(reply.value);
      } else if (type == MessageType::MapShared) {
        m_regions.push_back({reply.value, m_sizes[reply.tag]});
      }
    }
  }
  uint64_t NextTag(MessageType type) {
    m_types[++m_tag] = type;
    return m_tag;
  }
  void RememberSize(uint64_t tag, uint64_t size) { m_sizes[tag] = size; }

  uint64_t PickHandle(uint8_t pick) const {
    return pick < m_handles.size() ? m_handles[pick] : uint64_t(pick) * 4;
  }
  // An address and how many bytes lie behind it in a region the session shares, or a made
  // up address.
  uint64_t PickAddress(uint8_t pick, uint16_t offset, uint64_t* room) const {
    if (pick >= m_regions.size()) {
      *room = 0x10000;
      return (m_bits32 ? 0x10000ull : 0x100000000ull) + uint64_t(pick) * 0x10000 + offset;
    }
    const auto& [address, size] = m_regions[pick];
    const uint64_t at = offset % size;
    *room = size - at;
    return address + at;
  }
  uint64_t PickRegion(uint8_t pick) const {
    return pick < m_regions.size() ? m_regions[pick].first : uint64_t(pick) << 16;
  }
  bool Bits32() const { return m_bits32; }

 private:
  int m_socket;
  bool m_bits32;
  bool m_alive = true;
  WakePage* m_page = nullptr;
  uint64_t m_tag = 0;
  std::map<uint64_t, bool> m_sent;  // tag: answered
  std::map<uint64_t, MessageType> m_types;
  std::map<uint64_t, uint64_t> m_sizes;
  std::vector<uint64_t> m_handles;
  std::vector<std::pair<uint64_t, uint64_t>> m_regions;  // address, size
};

// A descriptor of the kind a byte picks: 0 none, 1 an eventfd, 2 a memfd sealed against
// shrinking and growing of the size given, 3 the same unsealed, 4 a pipe's write end.
int MakeDescriptor(uint8_t kind, uint64_t size) {
  switch (kind % 5) {
    case 1:
      return eventfd(0, EFD_CLOEXEC);
    case 2:
    case 3: {
      const int memory = memfd_create("fuzz", MFD_CLOEXEC | MFD_ALLOW_SEALING);
      if (memory < 0) return -1;
      if (ftruncate(memory, off_t(size)) != 0 ||
          (kind % 5 == 2 && fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)) {
        close(memory);
        return -1;
      }
      return memory;
    }
    case 4: {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) return -1;
      close(ends[0]);
      return ends[1];
    }
    default:
      return -1;
  }
}

// A buffer descriptor of the mode a byte picks (3: one the decoder refuses), its inline bytes
// after it in the writer's tail.
BufferDescriptor PickBuffer(Session& session, Input& input, std::vector<uint8_t>* inlineBytes) {
  const uint8_t mode = input.U8() % 4;
  const uint32_t length = input.U16() % 4097;
  switch (mode) {
    case 0:
      return {};
    case 1:
      for (uint32_t i = 0; i < (length == 0 ? 1 : length); ++i) inlineBytes->push_back(input.U8());
      return {uint32_t(BufferMode::Inline), length == 0 ? 1 : length, 0};
    case 2: {
      uint64_t room = 0;
      const uint64_t address = session.PickAddress(input.U8(), input.U16(), &room);
      return {uint32_t(BufferMode::Shared), length == 0 ? uint32_t(room) : length, address};
    }
    default:
      return {7, length, 0};
  }
}

const kernel::Guid* const kSets[] = {&kstest::kTestSet, &ks::KSPROPSETID_Pin,
                                     &ks::KSPROPSETID_Connection, &ks::KSPROPSETID_General};
const uint32_t kIoctls[] = {ks::IOCTL_KS_PROPERTY,     ks::IOCTL_KS_ENABLE_EVENT,
                            ks::IOCTL_KS_DISABLE_EVENT, ks::IOCTL_KS_WRITE_STREAM,
                            ks::IOCTL_KS_READ_STREAM,   ks::IOCTL_KS_RESET_STATE};

// One step: an operation byte (mod 13) and what it reads.
void Step(const Host& host, Session& session, Input& input) {
  const uint8_t operation = input.U8() % 13;
  switch (operation) {
    case 0: {  // Open the test filter
      const uint64_t tag = session.NextTag(MessageType::Open);
      const std::u16string& path = host.filterPath;
      MessageWriter writer(MessageType::Open, tag);
      writer.U32(ks::GENERIC_READ | ks::GENERIC_WRITE).U32(input.U8() % 4);
      writer.U32(uint32_t(path.size())).U32(0).Text(path);
      session.Send(writer, tag);
      return;
    }
    case 1: {  // Create a pin of the test format under a handle
      const uint64_t tag = session.NextTag(MessageType::OpenRelative);
      const uint64_t parent = session.PickHandle(input.U8());
      const uint32_t pinId = input.U8() % 3;
      std::vector<uint8_t> parameters;
      const ks::KsIdentifier medium{ks::KSMEDIUMSETID_Standard, ks::KSMEDIUM_TYPE_ANYINSTANCE, 0};
      const ks::KsIdentifier streaming{ks::KSINTERFACESETID_Standard,
                                       ks::KSINTERFACE_STANDARD_STREAMING, 0};
      if (session.Bits32()) {
        const ks::KsPinConnect32 narrow{medium, streaming, pinId, 0, ks::KSPRIORITY_NORMAL, 1};
        parameters.assign(reinterpret_cast<const uint8_t*>(&narrow),
                          reinterpret_cast<const uint8_t*>(&narrow + 1));
      } else {
        const ks::KsPinConnect wide{medium, streaming, pinId, 0, ks::KSPRIORITY_NORMAL, 1};
        parameters.assign(reinterpret_cast<const uint8_t*>(&wide),
                          reinterpret_cast<const uint8_t*>(&wide + 1));
      }
      const std::vector<uint8_t> format = kstest::SinkFormat();
      parameters.insert(parameters.end(), format.begin(), format.end());
      const std::u16string_view name = ks::kPinCreateName;
      MessageWriter writer(MessageType::OpenRelative, tag);
      writer.U64(parent).U32(ks::GENERIC_WRITE).U32(uint32_t(name.size()));
      writer.U32(uint32_t(parameters.size())).U32(0).Text(name);
      writer.Bytes(parameters.data(), parameters.size());
      session.Send(writer, tag);
      return;
    }
    case 2:
    case 3: {  // Close, Cancel
      const MessageType type = operation == 2 ? MessageType::Close : MessageType::Cancel;
      const uint64_t tag = session.NextTag(type);
      MessageWriter writer(type, tag);
      writer.U64(session.PickHandle(input.U8()));
      session.Send(writer, tag);
      return;
    }
    case 4:
    case 5: {  // A property request (4), or any request of the layer (5)
      const uint64_t tag = session.NextTag(MessageType::Submit);
      const uint64_t handle = session.PickHandle(input.U8());
      uint32_t ioctl = ks::IOCTL_KS_PROPERTY;
      if (operation == 5) ioctl = kIoctls[input.U8() % std::size(kIoctls)];
      std::vector<uint8_t> tail;
      BufferDescriptor in{};
      if (operation == 4) {
        const ks::KsProperty property{*kSets[input.U8() % std::size(kSets)], input.U8() % 12u,
                                      input.U8() % 4u};
        const auto* bytes = reinterpret_cast<const uint8_t*>(&property);
        tail.assign(bytes, bytes + sizeof property);
        in = {uint32_t(BufferMode::Inline), sizeof property, 0};
      } else {
        in = PickBuffer(session, input, &tail);
      }
      const BufferDescriptor out = PickBuffer(session, input, &tail);
      MessageWriter writer(MessageType::Submit, tag);
      writer.U64(handle).U32(ioctl).U32(0).Bytes(&in, sizeof in).Bytes(&out, sizeof out);
      writer.Bytes(tail.data(), tail.size());
      session.Send(writer, tag);
      return;
    }
    case 6: {  // A stream frame: its header travels inline and names data anywhere
      uint64_t dataRoom = 0;
      const uint64_t data = session.PickAddress(input.U8(), input.U16(), &dataRoom);
      const uint32_t extent = input.U16() % 8193;
      const uint32_t headerSize =
          session.Bits32() ? sizeof(ks::KsStreamHeader32) : sizeof(ks::KsStreamHeader64);
      std::vector<uint8_t> header(headerSize, 0);
      if (session.Bits32()) {
        ks::KsStreamHeader32 narrow{};
        narrow.Size = headerSize;
        narrow.FrameExtent = extent;
        narrow.DataUsed = extent;
        narrow.Data = uint32_t(data);
        memcpy(header.data(), &narrow, sizeof narrow);
      } else {
        ks::KsStreamHeader64 wide{};
        wide.Size = headerSize;
        wide.FrameExtent = extent;
        wide.DataUsed = extent;
        wide.Data = data;
        memcpy(header.data(), &wide, sizeof wide);
      }
      const uint64_t tag = session.NextTag(MessageType::Submit);
      const BufferDescriptor out{uint32_t(BufferMode::Inline), headerSize, 0};
      const BufferDescriptor in{};
      MessageWriter writer(MessageType::Submit, tag);
      writer.U64(session.PickHandle(input.U8()))
          .U32(input.U8() % 2 != 0 ? ks::IOCTL_KS_READ_STREAM : ks::IOCTL_KS_WRITE_STREAM)
          .U32(0);
      writer.Bytes(&in, sizeof in).Bytes(&out, sizeof out).Bytes(header.data(), header.size());
      session.Send(writer, tag);
      return;
    }
    case 7: {  // An event, of the descriptor picked
      const uint64_t tag = session.NextTag(MessageType::CreateEvent);
      MessageWriter writer(MessageType::CreateEvent, tag);
      // The handle it is to have (free, taken, past the table) or any; a wake slot, or none,
      // or one past the last.
      const uint16_t wanted = input.U8() % 4 == 0 ? uint16_t(input.U16() % 1100) : 0;
      writer.U8(input.U8() % 2).U8(0).U16(wanted).U32(input.U16() % (win32::kernelhost::kWakeSlots + 2));
      session.Send(writer, tag, MakeDescriptor(input.U8(), 4096));
      return;
    }
    case 8: {  // Shared memory, of the descriptor picked, perhaps smaller than announced
      const uint64_t tag = session.NextTag(MessageType::MapShared);
      const uint64_t size = uint64_t(input.U16() % 4096 + 1) * 16;
      const uint64_t actual = input.U8() % 4 == 0 ? size / 2 : size;
      session.RememberSize(tag, size);
      MessageWriter writer(MessageType::MapShared, tag);
      writer.U64(size);
      session.Send(writer, tag, MakeDescriptor(input.U8() % 3 == 0 ? 3 : 2, actual));
      return;
    }
    case 9: {  // Unmap a region, perhaps under a request that uses it
      const uint64_t tag = session.NextTag(MessageType::UnmapShared);
      MessageWriter writer(MessageType::UnmapShared, tag);
      writer.U64(session.PickRegion(input.U8()));
      session.Send(writer, tag);
      return;
    }
    case 10: {  // Complete the oldest wait of the test filter through a property
      const uint64_t tag = session.NextTag(MessageType::Submit);
      const ks::KsProperty property{kstest::kTestSet, kstest::kComplete, ks::KSPROPERTY_TYPE_SET};
      const BufferDescriptor in{uint32_t(BufferMode::Inline), sizeof property, 0};
      const BufferDescriptor out{uint32_t(BufferMode::Inline), 4, 0};
      const uint32_t value = input.U32();
      MessageWriter writer(MessageType::Submit, tag);
      writer.U64(session.PickHandle(input.U8())).U32(ks::IOCTL_KS_PROPERTY).U32(0);
      writer.Bytes(&in, sizeof in).Bytes(&out, sizeof out);
      writer.Bytes(&property, sizeof property).U32(value);
      session.Send(writer, tag);
      return;
    }
    case 11: {  // The client's side of the wake page: a late-wake record, whole or not, of
                // any times, and a count of any records written; taken before the next request
      WakePage* page = session.Page();
      if (page == nullptr) return;
      const uint64_t n = input.U8();
      const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
      WakePage::LateWake& record = page->lateWakes[n % win32::kernelhost::kLateWakeRecords];
      const uint8_t markKind = input.U8() % 3;
      record.mark.store(markKind == 0 ? 2 * n + 2 : markKind == 1 ? 2 * n + 1 : input.U64());
      record.readyNs.store(uint64_t(now - int64_t(input.U32()) * 1000));
      record.wokeNs.store(uint64_t(now - int64_t(input.U32()) * 1000 + int64_t(input.U16()) * 1000));
      page->written.store(input.U8() % 4 == 0 ? input.U64() : n + 1);
      page->setNs[input.U8() % win32::kernelhost::kWakeSlots].store(input.U64());
      const uint64_t tag = session.NextTag(MessageType::Enumerate);
      MessageWriter writer(MessageType::Enumerate, tag);
      writer.Bytes(&ks::KSCATEGORY_AUDIO, sizeof ks::KSCATEGORY_AUDIO);
      session.Send(writer, tag);
      return;
    }
    default: {  // Raw bytes as a message of any type, with a descriptor perhaps
      const uint64_t tag = session.NextTag(MessageType(input.U8() % 12));
      MessageWriter writer(MessageType(input.U8() % 12), tag);
      const uint8_t length = input.U8();
      for (uint8_t i = 0; i < length; ++i) writer.U8(input.U8());
      session.Send(writer, tag, MakeDescriptor(input.U8(), 4096));
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Host* host = new Host;
  if (size == 0) return 0;
  kstest::Log().calls.clear();  // the log would grow with every input
  kstest::Log().consumedBytes.clear();
  const size_t poolBefore = kernel::PoolLiveBlocks();
  int ends[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0);
  kernelhost::HostConnection::Summary summary;
  {
    kernelhost::HostConnection connection(ends[0]);
    std::thread server([&] { summary = connection.Run(); });
    Session session(ends[1], (data[0] & 1) != 0);
    // Half the sessions at the first version, half with a wake page.
    MessageWriter hello(MessageType::Hello, session.NextTag(MessageType::Hello));
    const bool paged = (data[0] & 2) != 0;
    hello.U32(paged ? win32::kernelhost::kProtocolVersion : win32::kernelhost::kFirstProtocolVersion)
        .U32(session.Bits32() ? 32 : 64);
    session.Send(hello, 1, paged ? session.MakePage() : -1);
    Input input{data + 1, size - 1};
    for (size_t step = 0; step < kMaxSteps && input.left != 0 && session.Alive(); ++step)
      Step(*host, session, input);
    close(ends[1]);  // the client goes, whatever it left
    server.join();
  }
  FUZZ_CHECK(summary.lockedPages == 0);
  FUZZ_CHECK(summary.requestsHeld == 0);
  kernel::Executive::RunUntilIdle();
  FUZZ_CHECK(kernel::PoolLiveBlocks() == poolBefore);
  return 0;
}
