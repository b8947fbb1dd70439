// The direct MIDI client through the control filter, as a user process of either bitness
// drives it, on the product's controller with its MIDI OUT echoed to MIDI IN: ports counted
// with and without spy ports, reads that answer at once or wait for input and complete with
// its time stamp, cancelled reads that leave nothing locked and the port usable, the write
// complement protocol with its 16 slots, and closing ports and processes with requests in
// flight.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "cadrel/driver/DriverTime.h"
#include "cadrel/engine/MidiHub.h"
#include "tests/cadrel/driver/ControlFilterFixture.h"

namespace cadrel {
namespace {

using ks::Bitness;

class DirectMidiFixture : public ControlFilterFixture {
 protected:
  // The product with its real MIDI ports kept for direct clients, echoing its MIDI OUT.
  void PlugDirectMidi() {
    ASSERT_EQ(Plug({}, FactoryOf<DirectMidiProduct>()), STATUS_SUCCESS);
    m_device->SetMidiEcho(true);
  }

  static uint32_t GetU32(ControlClient& client, uint32_t id) {
    return AsU32(client.Get(KSPROPSETID_DirectMidi, id, 4).data);
  }
  static NTSTATUS Item(ControlClient& client, uint32_t id, uint32_t value) {
    return client.Set(KSPROPSETID_DirectMidi, id, U32(value));
  }
  // Memory of the client's process, and its address there.
  static uint8_t* Buffer(ControlClient& client, size_t bytes) {
    auto* memory = static_cast<uint8_t*>(client.process->AllocateShared(bytes));
    EXPECT_NE(memory, nullptr);
    return memory;
  }
  // A 32-bit process's address is 4 bytes of an 8-byte field: the upper ones carry garbage
  // that the driver must not read.
  static uint64_t Address(ControlClient& client, const void* memory) {
    const uint64_t address = client.process->UserAddress(memory);
    return client.process->Is32Bit() ? address | 0xDEADBEEF00000000ull : address;
  }

  static Bytes ReadProperty(ControlClient& client, uint32_t port, const void* buffer,
                            uint32_t bytes) {
    DirectMidiReadRequest request{};
    request.property = {KSPROPSETID_DirectMidi, KSPROPERTY_DIRECTMIDI_READ, ks::KSPROPERTY_TYPE_GET};
    request.port = port;
    request.bufferAddress = buffer != nullptr ? Address(client, buffer) : 0;
    request.bufferBytes = bytes;
    return BytesOf(request);
  }
  static std::unique_ptr<ControlClient::Pending> BeginRead(ControlClient& client, uint32_t port,
                                                           const void* buffer, uint32_t bytes) {
    return client.Begin(ReadProperty(client, port, buffer, bytes), Bytes(sizeof(DirectMidiReadReply)));
  }
  static DirectMidiReadReply ReplyOf(const ControlClient::Pending& pending) {
    DirectMidiReadReply reply{};
    std::memcpy(&reply, pending.data.data(), sizeof reply);
    return reply;
  }
  static NTSTATUS Write(ControlClient& client, uint32_t port, const uint8_t* buffer, uint32_t bytes) {
    DirectMidiWriteRequest request{};
    request.port = port;
    request.bufferAddress = Address(client, buffer);
    request.bytes = bytes;
    return client.Set(KSPROPSETID_DirectMidi, KSPROPERTY_DIRECTMIDI_WRITE, BytesOf(request));
  }
  // A SysEx of `bytes` bytes (F0, a counting body, F7) in the buffer.
  static void FillSysEx(uint8_t* buffer, uint32_t bytes) {
    buffer[0] = 0xF0;
    for (uint32_t i = 1; i + 1 < bytes; ++i) buffer[i] = uint8_t(i & 0x7F);
    buffer[bytes - 1] = 0xF7;
  }
  // The bytes the controller received on its MIDI OUT.
  std::vector<uint8_t> SentBytes() {
    std::vector<uint8_t> bytes;
    for (const auto& out : m_device->MidiOut()) {
      const uint32_t count = MidiPacketByteCount(out.packet[0] & 0x0F);
      bytes.insert(bytes.end(), out.packet.begin() + 1, out.packet.begin() + 1 + count);
    }
    return bytes;
  }
  static uint32_t MidiPacketByteCount(uint8_t cin) {
    static constexpr uint8_t kBytes[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};
    return kBytes[cin];
  }
};

class DirectMidiClientTest : public DirectMidiFixture {};
class DirectMidiProcessTest : public DirectMidiFixture, public ::testing::WithParamInterface<Bitness> {};

// ----- Ports --------------------------------------------------------------------------------------

TEST_F(DirectMidiClientTest, PortsAreCountedWithoutSpiesAndTheSpiesOpenAfterThem) {
  struct Case {
    const char* device;
    bool directPorts;
    uint32_t renderCount, captureCount, capturePortsOpened;
  };
  // The product keeps only its render port's spy for direct clients; with its real ports
  // kept too, the spy follows the real capture port.
  for (const Case& c : {Case{"product", false, 0, 0, 1}, Case{"direct ports", true, 1, 1, 2}}) {
    SCOPED_TRACE(c.device);
    if (c.directPorts) {
      PlugDirectMidi();
    } else {
      PlugProduct();
    }
    ControlClient& client = Client();
    EXPECT_EQ(GetU32(client, KSPROPERTY_DIRECTMIDI_RENDER_PORT_COUNT), c.renderCount);
    EXPECT_EQ(GetU32(client, KSPROPERTY_DIRECTMIDI_CAPTURE_PORT_COUNT), c.captureCount);
    for (uint32_t n = 0; n < c.capturePortsOpened; ++n) {
      EXPECT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_OPEN_CAPTURE_PORT, n), STATUS_SUCCESS) << n;
    }
    // Past the last, open already, out of range: refused.
    for (uint32_t n : {c.capturePortsOpened, 0u, 32u, 0xFFFFFFFFu}) {
      EXPECT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_OPEN_CAPTURE_PORT, n), STATUS_UNSUCCESSFUL) << n;
    }
    EXPECT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_OPEN_RENDER_PORT, c.renderCount), STATUS_UNSUCCESSFUL);
    if (c.renderCount != 0) {
      EXPECT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_OPEN_RENDER_PORT, 0), STATUS_SUCCESS);
    }
    EXPECT_EQ(GetU32(client, KSPROPERTY_DIRECTMIDI_OPEN_CAPTURE_PORTS), (1u << c.capturePortsOpened) - 1);
    EXPECT_EQ(GetU32(client, KSPROPERTY_DIRECTMIDI_OPEN_RENDER_PORTS), (1u << c.renderCount) - 1);
    EXPECT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_CLOSE_CAPTURE_PORT, 0), STATUS_SUCCESS);
    EXPECT_EQ(GetU32(client, KSPROPERTY_DIRECTMIDI_OPEN_CAPTURE_PORTS), (1u << c.capturePortsOpened) - 2);
    // Closing what is not open (or out of range) is fine; all of them at once too.
    EXPECT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_CLOSE_CAPTURE_PORT, 0), STATUS_SUCCESS);
    EXPECT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_CLOSE_RENDER_PORT, 77), STATUS_SUCCESS);
    EXPECT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_CLOSE_ALL_PORTS, 0), STATUS_SUCCESS);
    EXPECT_EQ(GetU32(client, KSPROPERTY_DIRECTMIDI_OPEN_CAPTURE_PORTS), 0u);
    EXPECT_EQ(GetU32(client, KSPROPERTY_DIRECTMIDI_OPEN_RENDER_PORTS), 0u);
    if (!c.directPorts) TearDown();  // before the next device
  }
}

TEST_F(DirectMidiClientTest, TheSpyPortHearsWhatTheRenderPortSendsWhileItIsOpen) {
  PlugDirectMidi();
  m_device->SetMidiEcho(false);  // only the spy route brings anything back
  ControlClient& client = Client();
  ASSERT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_OPEN_RENDER_PORT, 0), STATUS_SUCCESS);
  ASSERT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_OPEN_CAPTURE_PORT, 1), STATUS_SUCCESS);  // the spy
  uint8_t* note = Buffer(client, 3);
  uint8_t* in = Buffer(client, 16);
  const uint8_t message[3] = {0x90, 0x40, 0x7F};
  std::memcpy(note, message, 3);
  auto read = BeginRead(client, 1, in, 16);
  ASSERT_EQ(read->submitted, STATUS_PENDING);
  ASSERT_EQ(Write(client, 0, note, 3), STATUS_SUCCESS);
  ASSERT_EQ(client.Finish(*read, 100), STATUS_SUCCESS);
  EXPECT_EQ(ReplyOf(*read).bytes, 3u);
  EXPECT_EQ(std::memcmp(in, message, 3), 0);
  // Closed, the spy route goes: a note sent now reaches no capture port.
  ASSERT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_CLOSE_CAPTURE_PORT, 1), STATUS_SUCCESS);
  ASSERT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_OPEN_CAPTURE_PORT, 0), STATUS_SUCCESS);
  std::memcpy(note, message, 3);
  ASSERT_EQ(Write(client, 0, note, 3), STATUS_SUCCESS);
  (void)client.process->Wait(client.NewEvent(), 20);
  EXPECT_EQ(GetU32(client, KSPROPERTY_DIRECTMIDI_CAPTURE_DATA_READY), 0u);
}

TEST_F(DirectMidiClientTest, ItemsNeedAStartedDeviceButReleasesDoNot) {
  PlugDirectMidi();
  ControlClient& client = Client();
  ASSERT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_OPEN_CAPTURE_PORT, 0), STATUS_SUCCESS);
  ASSERT_EQ(m_host->Stop(), STATUS_SUCCESS);
  EXPECT_EQ(client.Get(KSPROPSETID_DirectMidi, KSPROPERTY_DIRECTMIDI_RENDER_PORT_COUNT, 4).status,
            STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_OPEN_RENDER_PORT, 0), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(client.Set(KSPROPSETID_DirectMidi, KSPROPERTY_DIRECTMIDI_EVENT,
                       client.HandleRecord(client.NewEvent())),
            STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_RELEASE_EVENT, 0), STATUS_SUCCESS);
  EXPECT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_CLOSE_ALL_PORTS, 0), STATUS_SUCCESS);
}

// ----- Reads --------------------------------------------------------------------------------------

TEST_P(DirectMidiProcessTest, AReadWaitsForInputAndCompletesWithItsTimeStamp) {
  PlugDirectMidi();
  ControlClient& client = Client(GetParam());
  const win32::Handle event = client.NewEvent();
  ASSERT_EQ(client.Set(KSPROPSETID_DirectMidi, KSPROPERTY_DIRECTMIDI_EVENT, client.HandleRecord(event)),
            STATUS_SUCCESS);
  ASSERT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_OPEN_CAPTURE_PORT, 0), STATUS_SUCCESS);
  ASSERT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_OPEN_RENDER_PORT, 0), STATUS_SUCCESS);
  uint8_t* in = Buffer(client, 64);
  uint8_t* out = Buffer(client, 6);

  // Refused reads: a port not open or out of range, no buffer, no room.
  for (const auto& [port, buffer, bytes] :
       std::vector<std::tuple<uint32_t, const void*, uint32_t>>{{1, in, 64}, {32, in, 64}, {0, nullptr, 64}, {0, in, 0}}) {
    EXPECT_EQ(client.Request(ReadProperty(client, port, buffer, bytes), Bytes(16)).status, STATUS_UNSUCCESSFUL)
        << port << " " << bytes;
  }
  auto read = BeginRead(client, 0, in, 64);
  ASSERT_EQ(read->submitted, STATUS_PENDING);
  EXPECT_EQ(client.process->Process()->LockedPages(), 1);
  // One read waits per port.
  EXPECT_EQ(client.Request(ReadProperty(client, 0, in, 64), Bytes(16)).status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(client.Finish(*read, 10), STATUS_PENDING);
  EXPECT_FALSE(client.Signalled(event));

  // Two notes go out and come back: the first completes the waiting read.
  const uint8_t notes[6] = {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00};
  std::memcpy(out, notes, 6);
  const uint64_t sent = Now100ns();
  ASSERT_EQ(Write(client, 0, out, 6), STATUS_SUCCESS);
  ASSERT_EQ(client.Finish(*read, 100), STATUS_SUCCESS);
  const uint64_t completed = Now100ns();
  EXPECT_EQ(read->overlapped.InternalHigh, sizeof(DirectMidiReadReply));
  const DirectMidiReadReply reply = ReplyOf(*read);
  EXPECT_EQ(reply.bytes, 3u);
  EXPECT_EQ(reply.complete & 0xFF, 1u);
  EXPECT_EQ(std::vector<uint8_t>(in, in + 3), std::vector<uint8_t>(notes, notes + 3));
  // Stamped when its bytes left the device: after they were sent (the input is stamped 2 ms
  // before its transfer completed), before the read completed.
  EXPECT_GE(reply.timeStamp + 20000, sent);
  EXPECT_LE(reply.timeStamp, completed);
  EXPECT_TRUE(client.Signalled(event));
  EXPECT_EQ(client.process->Process()->LockedPages(), 0);

  // The second waits in the FIFO: the next read answers at once.
  (void)client.process->Wait(client.NewEvent(), 10);
  EXPECT_EQ(GetU32(client, KSPROPERTY_DIRECTMIDI_CAPTURE_DATA_READY), 1u);
  const auto now = client.Request(ReadProperty(client, 0, in, 64), Bytes(16));
  ASSERT_EQ(now.status, STATUS_SUCCESS);
  DirectMidiReadReply second{};
  std::memcpy(&second, now.data.data(), sizeof second);
  EXPECT_EQ(second.bytes, 3u);
  EXPECT_GE(second.timeStamp, reply.timeStamp);
  EXPECT_EQ(std::vector<uint8_t>(in, in + 3), std::vector<uint8_t>(notes + 3, notes + 6));
  EXPECT_EQ(GetU32(client, KSPROPERTY_DIRECTMIDI_CAPTURE_DATA_READY), 0u);
}

TEST_P(DirectMidiProcessTest, CancelledAndClosedReadsLeaveNoLockedPageAndThePortUsable) {
  PlugDirectMidi();
  ControlClient& client = Client(GetParam());
  ASSERT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_OPEN_CAPTURE_PORT, 0), STATUS_SUCCESS);
  uint8_t* in = Buffer(client, 64);

  // The client cancels: the buffer is given back, and the port takes the next read.
  auto cancelled = BeginRead(client, 0, in, 64);
  ASSERT_EQ(cancelled->submitted, STATUS_PENDING);
  ASSERT_EQ(client.process->Cancel(client.filter), STATUS_SUCCESS);
  EXPECT_EQ(client.Finish(*cancelled), STATUS_CANCELLED);
  EXPECT_EQ(client.process->Process()->LockedPages(), 0);

  // Closing the port completes the waiting read with no data.
  auto closed = BeginRead(client, 0, in, 64);
  ASSERT_EQ(closed->submitted, STATUS_PENDING);
  ASSERT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_CLOSE_CAPTURE_PORT, 0), STATUS_SUCCESS);
  EXPECT_EQ(client.Finish(*closed), STATUS_SUCCESS);
  EXPECT_EQ(closed->overlapped.InternalHigh, 0u);
  EXPECT_EQ(client.process->Process()->LockedPages(), 0);

  // A process that ends with a read waiting and a write in flight leaves nothing locked.
  ASSERT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_OPEN_CAPTURE_PORT, 0), STATUS_SUCCESS);
  ASSERT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_OPEN_RENDER_PORT, 0), STATUS_SUCCESS);
  auto waiting = BeginRead(client, 0, in, 64);
  ASSERT_EQ(waiting->submitted, STATUS_PENDING);
  uint8_t* sysEx = Buffer(client, 256);
  FillSysEx(sysEx, 256);
  ASSERT_EQ(Write(client, 0, sysEx, 256), STATUS_SUCCESS);
  EXPECT_EQ(client.process->Process()->LockedPages(), 2);
  const ks::ProcessExitReport report = client.process->Exit();
  EXPECT_EQ(report.lockedPages, 0u);
  EXPECT_EQ(report.referencedObjects, 0u);
  m_clients.clear();  // ended already
}

// ----- Writes -------------------------------------------------------------------------------------

TEST_P(DirectMidiProcessTest, WrittenBuffersComeBackWithTheirFirstByteComplemented) {
  PlugDirectMidi();
  m_device->SetMidiEcho(false);
  ControlClient& client = Client(GetParam());
  const win32::Handle event = client.NewEvent();
  ASSERT_EQ(client.Set(KSPROPSETID_DirectMidi, KSPROPERTY_DIRECTMIDI_EVENT, client.HandleRecord(event)),
            STATUS_SUCCESS);
  ASSERT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_OPEN_RENDER_PORT, 0), STATUS_SUCCESS);

  // Short messages are taken at once: the buffer is free when the request returns, no event.
  uint8_t* notes = Buffer(client, 9);
  const uint8_t three[9] = {0x90, 0x3C, 0x64, 0x90, 0x40, 0x64, 0x80, 0x3C, 0x00};
  std::memcpy(notes, three, 9);
  ASSERT_EQ(Write(client, 0, notes, 9), STATUS_SUCCESS);
  EXPECT_EQ(notes[0], 0x6F);  // ~0x90
  EXPECT_EQ(client.process->Process()->LockedPages(), 0);
  EXPECT_FALSE(client.Signalled(event));

  // A SysEx is sent from the client's buffer: it comes back when the last byte has gone.
  uint8_t* sysEx[17];
  for (uint8_t*& buffer : sysEx) {
    buffer = Buffer(client, 200);
    FillSysEx(buffer, 200);
  }
  ASSERT_EQ(Write(client, 0, sysEx[0], 200), STATUS_SUCCESS);
  EXPECT_EQ(sysEx[0][0], 0xF0);
  EXPECT_EQ(client.process->Wait(event, 200), STATUS_SUCCESS);
  EXPECT_EQ(sysEx[0][0], 0x0F);
  EXPECT_EQ(client.process->Process()->LockedPages(), 0);
  // The buffer came back when its last bytes were packed; they reach the bus in the next
  // transfers.
  (void)client.process->Wait(client.NewEvent(), 20);
  const std::vector<uint8_t> sent = SentBytes();
  sysEx[0][0] = 0xF0;
  ASSERT_GE(sent.size(), 209u);
  EXPECT_EQ(std::vector<uint8_t>(sent.begin(), sent.begin() + 9), std::vector<uint8_t>(three, three + 9));
  EXPECT_EQ(std::vector<uint8_t>(sent.begin() + 9, sent.begin() + 209),
            std::vector<uint8_t>(sysEx[0], sysEx[0] + 200));

  // Refused before anything is locked: nothing to send, more than 4096 bytes, a port not open.
  EXPECT_EQ(Write(client, 0, notes, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Write(client, 0, notes, 4097), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Write(client, 1, notes, 3), STATUS_UNSUCCESSFUL);
  // Sixteen buffers in flight at once; a 17th, or one of them again, is refused.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(Write(client, 0, sysEx[i], 200), STATUS_SUCCESS) << i;
  EXPECT_EQ(client.process->Process()->LockedPages(), 16);
  EXPECT_EQ(Write(client, 0, sysEx[16], 200), STATUS_UNSUCCESSFUL);
  // Closing the port finishes every buffer it held.
  ASSERT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_CLOSE_RENDER_PORT, 0), STATUS_SUCCESS);
  EXPECT_EQ(client.process->Process()->LockedPages(), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(sysEx[i][0], 0x0F) << i;
  EXPECT_EQ(sysEx[16][0], 0xF0);
}

TEST_F(DirectMidiClientTest, ABufferStillInFlightIsNotWrittenAgain) {
  PlugDirectMidi();
  ControlClient& client = Client();
  ASSERT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_OPEN_RENDER_PORT, 0), STATUS_SUCCESS);
  uint8_t* sysEx = Buffer(client, 300);
  FillSysEx(sysEx, 300);
  ASSERT_EQ(Write(client, 0, sysEx, 300), STATUS_SUCCESS);
  EXPECT_EQ(Write(client, 0, sysEx, 300), STATUS_UNSUCCESSFUL);
  // A buffer the process may only read cannot be complemented: refused, nothing kept.
  std::vector<uint8_t> readOnly(16, 0x90);
  uint64_t address = 0;
  ASSERT_EQ(client.process->Process()->MapRegion(readOnly.data(), readOnly.size(), ks::kAccessRead, &address),
            STATUS_SUCCESS);
  DirectMidiWriteRequest request{0, 0, address, 3, 0};
  EXPECT_EQ(client.Set(KSPROPSETID_DirectMidi, KSPROPERTY_DIRECTMIDI_WRITE, BytesOf(request)),
            STATUS_ACCESS_VIOLATION);
  EXPECT_EQ(client.process->Process()->LockedPages(), 1);
  EXPECT_EQ(readOnly[0], 0x90);
  ASSERT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_CLOSE_ALL_PORTS, 0), STATUS_SUCCESS);
  EXPECT_EQ(client.process->Process()->UnmapRegion(address), STATUS_SUCCESS);
}

TEST_F(DirectMidiClientTest, AChangedConfigurationClosesThePortsAndEndsTheirRequests) {
  PlugDirectMidi();
  ControlClient& client = Client();
  ASSERT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_OPEN_CAPTURE_PORT, 0), STATUS_SUCCESS);
  ASSERT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_OPEN_RENDER_PORT, 0), STATUS_SUCCESS);
  uint8_t* in = Buffer(client, 64);
  uint8_t* sysEx = Buffer(client, 300);
  FillSysEx(sysEx, 300);
  auto read = BeginRead(client, 0, in, 64);
  ASSERT_EQ(read->submitted, STATUS_PENDING);
  ASSERT_EQ(Write(client, 0, sysEx, 300), STATUS_SUCCESS);  // the render port is active now

  // The hub takes a configuration with another id: the client's ports belong to the old one.
  MidiHub& hub = *Context().Midi();
  MidiConfigurationView view;
  hub.GetMidiConfiguration(view);
  ++view.configurationId;
  hub.OnConfigurationChanged(view);
  EXPECT_EQ(client.Finish(*read, 50), STATUS_SUCCESS);  // ended with no data
  EXPECT_EQ(read->overlapped.InternalHigh, 0u);
  EXPECT_EQ(sysEx[0], 0x0F);  // given back
  EXPECT_EQ(client.process->Process()->LockedPages(), 0);
  EXPECT_EQ(GetU32(client, KSPROPERTY_DIRECTMIDI_OPEN_CAPTURE_PORTS), 0u);
  EXPECT_EQ(GetU32(client, KSPROPERTY_DIRECTMIDI_OPEN_RENDER_PORTS), 0u);
  // The client opens them again in the new configuration.
  EXPECT_EQ(Item(client, KSPROPERTY_DIRECTMIDI_OPEN_CAPTURE_PORT, 0), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Bitness, DirectMidiProcessTest, ::testing::Values(Bitness::Bits64, Bitness::Bits32),
                         [](const auto& info) { return info.param == Bitness::Bits64 ? "Process64" : "Process32"; });

}  // namespace
}  // namespace cadrel
