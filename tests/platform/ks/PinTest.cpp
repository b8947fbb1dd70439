#include "platform/ks/Pin.h"

#include <gtest/gtest.h>

#include "tests/platform/ks/KsFixture.h"

namespace kstest {
namespace {

class PinTest : public KsFixture {
 protected:
  // Queues one write of frames of the given sizes (bytes counting up from base).
  UserArena::Buffer QueueWrite(uint64_t pin, const std::vector<uint32_t>& sizes, Completion* done,
                               uint8_t base = 0) {
    std::vector<ks::KsStreamHeader64> headers(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
      UserArena::Buffer data = m_arena->Allocate(sizes[i]);
      for (uint32_t b = 0; b < sizes[i]; ++b) data.host[b] = uint8_t(base + b);
      headers[i] = {};
      headers[i].Size = sizeof(ks::KsStreamHeader64);
      headers[i].FrameExtent = headers[i].DataUsed = sizes[i];
      headers[i].Data = data.address;
    }
    UserArena::Buffer buffer = m_arena->Allocate(headers.size() * sizeof headers[0]);
    memcpy(buffer.host, headers.data(), headers.size() * sizeof headers[0]);
    EXPECT_EQ(Send(pin, ks::IOCTL_KS_WRITE_STREAM, {}, 0, buffer,
                   uint32_t(headers.size() * sizeof headers[0]), done),
              STATUS_PENDING);
    return buffer;
  }
};

TEST_F(PinTest, StateWalksOneStepAtATimeUpAndDown) {
  const uint64_t filter = OpenFilter();
  const uint64_t pin = CreateSinkPin(filter);
  EXPECT_TRUE(Log().Saw("Format first"));
  EXPECT_TRUE(Log().Saw("PinCreate 0"));
  Log().calls.clear();
  EXPECT_EQ(SetState(pin, ks::KsState::Run), STATUS_SUCCESS);
  EXPECT_EQ(SetState(pin, ks::KsState::Stop), STATUS_SUCCESS);
  const std::vector<std::string> expected = {"State 0->1", "State 1->2", "State 2->3",
                                             "State 3->2", "State 2->1", "State 1->0"};
  EXPECT_EQ(Log().calls, expected);
  uint32_t state = 9;
  EXPECT_EQ(Property(pin, ks::KSPROPSETID_Connection, ks::KSPROPERTY_CONNECTION_STATE,
                     ks::KSPROPERTY_TYPE_GET, &state, 4),
            STATUS_SUCCESS);
  EXPECT_EQ(state, 0u);
  // The instance count is kept: a second sink pin on the filter is refused.
  NTSTATUS second;
  CreateSinkPin(filter, &second);
  EXPECT_EQ(second, STATUS_DEVICE_BUSY);
  EXPECT_EQ(ks::CloseFile(m_process, pin), STATUS_SUCCESS);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

TEST_F(PinTest, ClosingARunningPinWalksItBackToStopFirst) {
  const uint64_t filter = OpenFilter();
  const uint64_t pin = CreateSinkPin(filter);
  EXPECT_EQ(SetState(pin, ks::KsState::Run), STATUS_SUCCESS);
  Log().calls.clear();
  EXPECT_EQ(ks::CloseFile(m_process, pin), STATUS_SUCCESS);
  const std::vector<std::string> expected = {"State 3->2", "State 2->1", "State 1->0", "PinClose 0"};
  EXPECT_EQ(Log().calls, expected);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

TEST_F(PinTest, RefusesConnectionsItCannotMake) {
  const uint64_t filter = OpenFilter();
  std::vector<uint8_t> wrongFormat = SinkFormat();
  wrongFormat[16] ^= 0xFF;  // another major format
  std::vector<uint8_t> shortFormat = ConnectRecord(0, SinkFormat());
  shortFormat.resize(sizeof(ks::KsPinConnect) + 40);
  std::vector<uint8_t> oversized = ConnectRecord(0, SinkFormat());
  oversized[sizeof(ks::KsPinConnect)] = 0xFF;  // FormatSize past the record
  struct Case {
    const char* what;
    std::vector<uint8_t> connect;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"no such pin", ConnectRecord(5, SinkFormat()), STATUS_INVALID_PARAMETER},
      {"format in no range", ConnectRecord(0, wrongFormat), STATUS_NO_MATCH},
      {"format cut short", shortFormat, STATUS_INVALID_PARAMETER},
      {"format size past the record", oversized, STATUS_INVALID_PARAMETER},
      {"connect record cut short", std::vector<uint8_t>(40), STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t handle = 0;
    EXPECT_EQ(ks::CreateRelative(m_process, filter, ks::kPinCreateName, c.connect.data(),
                                 uint32_t(c.connect.size()), ks::GENERIC_WRITE, &handle),
              c.status);
  }
  EXPECT_FALSE(Log().Saw("PinCreate 0"));
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

TEST_F(PinTest, FormatChangesNeedAWholeFormatInAStoppedPin) {
  const uint64_t filter = OpenFilter();
  const uint64_t pin = CreateSinkPin(filter);
  // Found by fuzzing: a 4-byte SET of the data format was read as a 64-byte format.
  uint32_t shortFormat = 0;
  EXPECT_EQ(Property(pin, ks::KSPROPSETID_Connection, ks::KSPROPERTY_CONNECTION_DATAFORMAT,
                     ks::KSPROPERTY_TYPE_SET, &shortFormat, 4),
            STATUS_BUFFER_TOO_SMALL);
  std::vector<uint8_t> format = SinkFormat();
  EXPECT_EQ(Property(pin, ks::KSPROPSETID_Connection, ks::KSPROPERTY_CONNECTION_DATAFORMAT,
                     ks::KSPROPERTY_TYPE_SET, format.data(), uint32_t(format.size())),
            STATUS_SUCCESS);
  EXPECT_TRUE(Log().Saw("Format change"));
  // Only a stopped pin changes its format.
  EXPECT_EQ(SetState(pin, ks::KsState::Acquire), STATUS_SUCCESS);
  EXPECT_EQ(Property(pin, ks::KSPROPSETID_Connection, ks::KSPROPERTY_CONNECTION_DATAFORMAT,
                     ks::KSPROPERTY_TYPE_SET, format.data(), uint32_t(format.size())),
            STATUS_INVALID_DEVICE_STATE);
  uint64_t size = 0;
  EXPECT_EQ(Property(pin, ks::KSPROPSETID_Connection, ks::KSPROPERTY_CONNECTION_DATAFORMAT,
                     ks::KSPROPERTY_TYPE_GET, nullptr, 0, &size),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(size, format.size());
  EXPECT_EQ(ks::CloseFile(m_process, pin), STATUS_SUCCESS);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

// Two threads of the client: a format request that arrives while the pin's state or format
// is being changed waits for that change and answers from its outcome.
TEST_F(PinTest, FormatRequestsWaitForAChangeUnderWay) {
  const uint64_t filter = OpenFilter();
  const uint64_t pin = CreateSinkPin(filter);
  std::vector<uint8_t> other = SinkFormat();
  ks::WaveFormatEx wave;
  memcpy(&wave, other.data() + sizeof(ks::KsDataFormat), sizeof wave);
  wave.nSamplesPerSec = 44100;  // the same range, another rate
  memcpy(other.data() + sizeof(ks::KsDataFormat), &wave, sizeof wave);
  auto format = [&](uint32_t flags, std::vector<uint8_t>* bytes) {
    return Property(pin, ks::KSPROPSETID_Connection, ks::KSPROPERTY_CONNECTION_DATAFORMAT, flags,
                    bytes->data(), uint32_t(bytes->size()));
  };
  kernel::Event gate;

  // A SET while the pin leaves STOP: the pin is no longer stopped when it gets its turn.
  Log().gates = {{"State", &gate}};
  {
    Worker acquire(m_pdo->DeviceObject(), [&] { EXPECT_EQ(SetState(pin, ks::KsState::Acquire), STATUS_SUCCESS); });
    kernel::Executive::RunUntilIdle();  // the driver is entering ACQUIRE
    NTSTATUS set = STATUS_PENDING;
    Worker change(m_pdo->DeviceObject(), [&] { set = format(ks::KSPROPERTY_TYPE_SET, &other); });
    kernel::Executive::RunUntilIdle();
    gate.Set();
    kernel::Executive::RunUntilIdle();
    EXPECT_EQ(set, STATUS_INVALID_DEVICE_STATE);
    EXPECT_FALSE(Log().Saw("Format change"));
  }
  EXPECT_EQ(SetState(pin, ks::KsState::Stop), STATUS_SUCCESS);

  // A GET while a SET waits for the driver, which then refuses the change: the GET answers
  // the format the pin kept, never the one offered.
  gate.Clear();
  Log().gates = {{"Format", &gate}};
  Log().failFormatChange = true;
  {
    NTSTATUS set = STATUS_PENDING;
    Worker change(m_pdo->DeviceObject(), [&] { set = format(ks::KSPROPERTY_TYPE_SET, &other); });
    kernel::Executive::RunUntilIdle();  // the driver is deciding on the new format
    std::vector<uint8_t> read(other.size());
    Worker get(m_pdo->DeviceObject(), [&] { EXPECT_EQ(format(ks::KSPROPERTY_TYPE_GET, &read), STATUS_SUCCESS); });
    kernel::Executive::RunUntilIdle();
    gate.Set();
    kernel::Executive::RunUntilIdle();
    EXPECT_EQ(set, STATUS_NO_MATCH);
    EXPECT_EQ(read, SinkFormat());
  }
  EXPECT_EQ(ks::CloseFile(m_process, pin), STATUS_SUCCESS);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

TEST_F(PinTest, FramesAreConsumedThroughTheLeadingEdgeAndCompleteWithTheirClones) {
  const uint64_t filter = OpenFilter();
  const uint64_t pin = CreateSinkPin(filter);
  EXPECT_EQ(SetState(pin, ks::KsState::Pause), STATUS_SUCCESS);
  Completion first, second;
  QueueWrite(pin, {256, 128}, &first);
  QueueWrite(pin, {64}, &second);
  // In PAUSE a run-only pin does not process.
  EXPECT_TRUE(Log().consumedBytes.empty());
  EXPECT_EQ(SetState(pin, ks::KsState::Run), STATUS_SUCCESS);
  EXPECT_EQ(Log().processIrql, DISPATCH_LEVEL);
  EXPECT_EQ(Log().consumedBytes, (std::vector<uint32_t>{256, 128, 64}));
  ASSERT_EQ(Log().clones.size(), 3u);
  uint32_t cloneBytes;
  memcpy(&cloneBytes, Log().clones[1]->Context, 4);
  EXPECT_EQ(cloneBytes, 128u);
  EXPECT_EQ(Log().clones[0]->OffsetIn.Data[5], 5);  // the clone reads the caller's data
  // The leading edge has passed every frame; the clones keep them until deleted.
  EXPECT_EQ(first.calls + second.calls, 0);
  ReleaseClones(1);
  EXPECT_EQ(first.calls, 0);  // its second frame is still held
  ReleaseClones(1);
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.status, STATUS_SUCCESS);
  EXPECT_EQ(first.information, 2 * sizeof(ks::KsStreamHeader64));
  ReleaseClones(1);
  EXPECT_EQ(second.status, STATUS_SUCCESS);
  EXPECT_EQ(m_process->LockedPages(), 0);
  EXPECT_EQ(ks::CloseFile(m_process, pin), STATUS_SUCCESS);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

TEST_F(PinTest, AClonesStatusIsItsRequestsStatus) {
  const uint64_t filter = OpenFilter();
  const uint64_t pin = CreateSinkPin(filter);
  EXPECT_EQ(SetState(pin, ks::KsState::Run), STATUS_SUCCESS);
  Completion first, second;
  QueueWrite(pin, {32, 32}, &first);
  QueueWrite(pin, {32}, &second);
  ASSERT_EQ(Log().clones.size(), 3u);
  {
    kernel::ScopedDispatchLevel raised;  // as a device completion would
    ks::StreamPointerSetStatusCode(Log().clones[1], STATUS_DEVICE_NOT_CONNECTED);
    ks::StreamPointerSetStatusCode(Log().clones[0], STATUS_DEVICE_DATA_ERROR);  // the first error wins
  }
  ReleaseClones(3);
  EXPECT_EQ(first.status, STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(first.information, 0u);
  EXPECT_EQ(second.status, STATUS_SUCCESS);
  EXPECT_EQ(ks::CloseFile(m_process, pin), STATUS_SUCCESS);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

TEST_F(PinTest, StopCancelsHeldFramesThroughTheirClones) {
  const uint64_t filter = OpenFilter();
  const uint64_t pin = CreateSinkPin(filter);
  EXPECT_EQ(SetState(pin, ks::KsState::Run), STATUS_SUCCESS);
  Completion done;
  QueueWrite(pin, {32, 32}, &done);
  EXPECT_EQ(Log().clones.size(), 2u);
  EXPECT_EQ(SetState(pin, ks::KsState::Stop), STATUS_SUCCESS);
  EXPECT_EQ(Log().cloneCancels, 2);
  EXPECT_EQ(done.status, STATUS_CANCELLED);
  EXPECT_EQ(m_process->LockedPages(), 0);
  // A write while stopped is refused outright.
  Completion refused;
  std::vector<uint8_t> header(sizeof(ks::KsStreamHeader64));
  const ks::KsStreamHeader64 h{sizeof(ks::KsStreamHeader64), 0, {}, 0, 0, 0, 0, 0, 0};
  memcpy(header.data(), &h, sizeof h);
  EXPECT_EQ(Send(pin, ks::IOCTL_KS_WRITE_STREAM, {}, 0, m_arena->PutBytes(header), sizeof h, &refused),
            STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(ks::CloseFile(m_process, pin), STATUS_SUCCESS);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

TEST_F(PinTest, AResetFlushesTheQueueAndTellsTheDriver) {
  const uint64_t filter = OpenFilter();
  const uint64_t pin = CreateSinkPin(filter);
  EXPECT_EQ(SetState(pin, ks::KsState::Run), STATUS_SUCCESS);
  Completion held;
  QueueWrite(pin, {16, 16}, &held);
  struct Case {
    const char* what;
    uint32_t value;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"begin", uint32_t(ks::KsReset::Begin), STATUS_SUCCESS},
      {"end", uint32_t(ks::KsReset::End), STATUS_SUCCESS},
      {"no such reset", 7, STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Completion done;
    EXPECT_EQ(Send(pin, ks::IOCTL_KS_RESET_STATE, m_arena->Put(c.value), 4, {}, 0, &done), c.status);
  }
  EXPECT_TRUE(Log().Saw("Reset"));
  EXPECT_EQ(Log().cloneCancels, 2);
  EXPECT_EQ(held.status, STATUS_CANCELLED);
  // The allocator framing the pin asked for.
  ks::KsAllocatorFramingEx framing{};
  EXPECT_EQ(Property(pin, ks::KSPROPSETID_Connection, ks::KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX,
                     ks::KSPROPERTY_TYPE_GET, &framing, sizeof framing),
            STATUS_SUCCESS);
  EXPECT_EQ(framing.FramingItem[0].FramingRange.MaxFrameSize, 8192u);
  EXPECT_EQ(ks::CloseFile(m_process, pin), STATUS_SUCCESS);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

TEST_F(PinTest, CancellingAWriteCompletesItOnceItsClonesLetGo) {
  const uint64_t filter = OpenFilter();
  const uint64_t pin = CreateSinkPin(filter);
  EXPECT_EQ(SetState(pin, ks::KsState::Run), STATUS_SUCCESS);
  Log().sinkHoldsClones = false;
  Completion consumed;
  QueueWrite(pin, {16}, &consumed);
  EXPECT_EQ(consumed.status, STATUS_SUCCESS);  // no clone: done as the edge leaves it
  Log().sinkHoldsClones = true;
  Completion held;
  QueueWrite(pin, {16, 16}, &held);
  EXPECT_EQ(ks::CancelIo(m_process, pin), STATUS_SUCCESS);
  EXPECT_EQ(held.calls, 1);
  EXPECT_EQ(held.status, STATUS_CANCELLED);
  EXPECT_EQ(Log().cloneCancels, 2);
  EXPECT_EQ(ks::CloseFile(m_process, pin), STATUS_SUCCESS);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

TEST_F(PinTest, ASourcePinFillsReadFramesAndTheCallerSeesItsHeaders) {
  const uint64_t filter = OpenFilter();
  const std::vector<uint8_t> connect = ConnectRecord(1, SinkFormat());
  uint64_t pin = 0;
  ASSERT_EQ(ks::CreateRelative(m_process, filter, ks::kPinCreateName, connect.data(),
                               uint32_t(connect.size()), ks::GENERIC_READ, &pin),
            STATUS_SUCCESS);
  EXPECT_EQ(SetState(pin, ks::KsState::Pause), STATUS_SUCCESS);
  UserArena::Buffer data = m_arena->Allocate(300);
  ks::KsStreamHeader64 header{};
  header.Size = sizeof header;
  header.FrameExtent = 300;
  header.Data = data.address;
  UserArena::Buffer headers = m_arena->Put(header);
  Completion done;
  EXPECT_EQ(Send(pin, ks::IOCTL_KS_READ_STREAM, {}, 0, headers, sizeof header, &done), STATUS_PENDING);
  // A PASSIVE_LEVEL pin processes in PAUSE, from the arrival itself.
  EXPECT_EQ(Log().processIrql, PASSIVE_LEVEL);
  EXPECT_EQ(done.status, STATUS_SUCCESS);
  memcpy(&header, headers.host, sizeof header);
  EXPECT_EQ(header.DataUsed, 300u);
  EXPECT_EQ(header.PresentationTime.Time, 1234);
  EXPECT_NE(header.OptionsFlags & ks::KSSTREAM_HEADER_OPTIONSF_TIMEVALID, 0u);
  EXPECT_EQ(data.host[299], 0x40);
  // A write to a source pin is refused.
  Completion wrong;
  EXPECT_EQ(Send(pin, ks::IOCTL_KS_WRITE_STREAM, {}, 0, headers, sizeof header, &wrong),
            STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(ks::CloseFile(m_process, pin), STATUS_SUCCESS);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

TEST_F(PinTest, ProcessingAskedForAtDispatchLevelRunsLaterAtThePinsLevel) {
  const uint64_t filter = OpenFilter();
  const std::vector<uint8_t> connect = ConnectRecord(1, SinkFormat());
  uint64_t pin = 0;
  ASSERT_EQ(ks::CreateRelative(m_process, filter, ks::kPinCreateName, connect.data(),
                               uint32_t(connect.size()), ks::GENERIC_READ, &pin),
            STATUS_SUCCESS);
  EXPECT_EQ(SetState(pin, ks::KsState::Pause), STATUS_SUCCESS);
  Log().sourceIdle = true;
  ks::KsStreamHeader64 header{};
  header.Size = sizeof header;
  header.FrameExtent = 32;
  header.Data = m_arena->Allocate(32).address;
  Completion done;
  EXPECT_EQ(Send(pin, ks::IOCTL_KS_READ_STREAM, {}, 0, m_arena->Put(header), sizeof header, &done), STATUS_PENDING);
  EXPECT_EQ(done.calls, 0);  // Process ran and left the frame
  Log().sourceIdle = false;
  Log().processIrql = 0xFF;
  {
    kernel::ScopedDispatchLevel raised;  // as from a DPC: the work goes to a work item
    ks::PinAttemptProcessing(Log().lastPin, false);
  }
  EXPECT_EQ(done.calls, 0);
  kernel::Executive::RunUntilIdle();
  EXPECT_EQ(Log().processIrql, PASSIVE_LEVEL);
  EXPECT_EQ(done.status, STATUS_SUCCESS);
  EXPECT_EQ(ks::CloseFile(m_process, pin), STATUS_SUCCESS);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

// A read request completed, or cancelled, by another thread in the moment after its queue
// lock was released and before the thread that queued it is done: that thread touches the
// IRP no more, as the other may have freed it by then. Before, it read the IRP's cancel
// flag there (heap use after free, seen as the capture pin's timer work completed the frame).
TEST_F(PinTest, AStreamRequestEndedJustAfterItWasQueuedIsNotTouchedAgain) {
  const uint64_t filter = OpenFilter();
  const std::vector<uint8_t> connect = ConnectRecord(1, SinkFormat());
  uint64_t pin = 0;
  ASSERT_EQ(ks::CreateRelative(m_process, filter, ks::kPinCreateName, connect.data(),
                               uint32_t(connect.size()), ks::GENERIC_READ, &pin),
            STATUS_SUCCESS);
  EXPECT_EQ(SetState(pin, ks::KsState::Run), STATUS_SUCCESS);
  struct Case {
    const char* how;
    bool cancel;  // else the capture pin's processing fills and completes it
    NTSTATUS status;
  };
  const Case cases[] = {{"completed", false, STATUS_SUCCESS}, {"cancelled", true, STATUS_CANCELLED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ks::KsStreamHeader64 header{};
    header.Size = sizeof header;
    header.FrameExtent = 64;
    header.Data = m_arena->Allocate(64).address;
    const UserArena::Buffer headers = m_arena->Put(header);
    kernel::Event gate;
    Log().gates = {{"Queued", &gate}};
    Log().sourceIdle = true;
    Completion done;
    Worker reader(m_pdo->DeviceObject(), [&] {
      EXPECT_EQ(Send(pin, ks::IOCTL_KS_READ_STREAM, {}, 0, headers, sizeof header, &done), STATUS_PENDING);
    });
    kernel::Executive::RunUntilIdle();  // the read is queued, its thread held past the lock
    ASSERT_FALSE(reader.Done());
    if (c.cancel) {
      EXPECT_EQ(ks::CancelIo(m_process, pin), STATUS_SUCCESS);
    } else {
      Log().sourceIdle = false;
      ks::PinAttemptProcessing(Log().lastPin, false);  // as the pin's timer work does
    }
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.status, c.status);  // completed, and its IRP freed
    gate.Set();
    kernel::Executive::RunUntilIdle();
    EXPECT_TRUE(reader.Done());
    EXPECT_EQ(done.calls, 1);
    Log().gates.clear();
  }
  EXPECT_EQ(ks::CloseFile(m_process, pin), STATUS_SUCCESS);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

// Cancelling a request while the driver's Process holds the leading edge on it leaves the
// edge where the driver has it (the driver reads it without the queue lock); the request
// completes, cancelled, once Process let go. Before, the cancel moved the edge under the
// driver, which then wrote through a null data pointer.
TEST_F(PinTest, ACancelWhileProcessHoldsTheEdgeWaitsForProcessToLetGo) {
  const uint64_t filter = OpenFilter();
  const std::vector<uint8_t> connect = ConnectRecord(1, SinkFormat());
  uint64_t pin = 0;
  ASSERT_EQ(ks::CreateRelative(m_process, filter, ks::kPinCreateName, connect.data(),
                               uint32_t(connect.size()), ks::GENERIC_READ, &pin),
            STATUS_SUCCESS);
  EXPECT_EQ(SetState(pin, ks::KsState::Run), STATUS_SUCCESS);
  ks::KsStreamHeader64 header{};
  header.Size = sizeof header;
  header.FrameExtent = 64;
  header.Data = m_arena->Allocate(64).address;
  const UserArena::Buffer headers = m_arena->Put(header);
  Log().sourceIdle = true;
  Completion done;
  EXPECT_EQ(Send(pin, ks::IOCTL_KS_READ_STREAM, {}, 0, headers, sizeof header, &done), STATUS_PENDING);

  kernel::Event gate;
  Log().gates = {{"SourceHoldsEdge", &gate}};
  Log().sourceIdle = false;
  Worker processing(m_pdo->DeviceObject(), [] { ks::PinAttemptProcessing(Log().lastPin, false); });
  kernel::Executive::RunUntilIdle();  // Process holds the edge at the gate
  ASSERT_FALSE(processing.Done());
  EXPECT_EQ(ks::CancelIo(m_process, pin), STATUS_SUCCESS);
  EXPECT_EQ(done.calls, 0);  // the edge still holds the frame
  gate.Set();
  kernel::Executive::RunUntilIdle();
  EXPECT_TRUE(processing.Done());
  EXPECT_EQ(Log().edgeMovedUnderProcess, 0);
  EXPECT_EQ(done.calls, 1);
  EXPECT_EQ(done.status, STATUS_CANCELLED);
  Log().gates.clear();
  EXPECT_EQ(ks::CloseFile(m_process, pin), STATUS_SUCCESS);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

TEST_F(PinTest, AStepTheDriverRefusesEndsTheWalkThere) {
  const uint64_t filter = OpenFilter();
  const uint64_t pin = CreateSinkPin(filter);
  Log().failStateTo = int(ks::KsState::Run);
  EXPECT_EQ(SetState(pin, ks::KsState::Run), STATUS_DEVICE_NOT_READY);
  uint32_t state = 9;
  EXPECT_EQ(Property(pin, ks::KSPROPSETID_Connection, ks::KSPROPERTY_CONNECTION_STATE,
                     ks::KSPROPERTY_TYPE_GET, &state, 4),
            STATUS_SUCCESS);
  EXPECT_EQ(state, uint32_t(ks::KsState::Pause));
  EXPECT_EQ(ks::PinGetDevice(Log().lastPin), ks::DeviceFromDeviceObject(m_node->top));
  EXPECT_EQ(ks::CloseFile(m_process, pin), STATUS_SUCCESS);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

TEST_F(PinTest, BadStreamHeadersAreRefusedBeforeTheQueue) {
  const uint64_t filter = OpenFilter();
  const uint64_t pin = CreateSinkPin(filter);
  EXPECT_EQ(SetState(pin, ks::KsState::Run), STATUS_SUCCESS);
  UserArena::Buffer data = m_arena->Allocate(64);
  auto header = [&](uint32_t size, uint32_t extent, uint32_t used, uint64_t address) {
    ks::KsStreamHeader64 h{};
    h.Size = size;
    h.FrameExtent = extent;
    h.DataUsed = used;
    h.Data = address;
    return h;
  };
  struct Case {
    const char* what;
    ks::KsStreamHeader64 header;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"header size below the record", header(40, 64, 64, data.address), STATUS_INVALID_BUFFER_SIZE},
      {"header size past the buffer", header(64, 64, 64, data.address), STATUS_INVALID_BUFFER_SIZE},
      {"more data used than the frame holds", header(56, 64, 65, data.address), STATUS_INVALID_PARAMETER},
      {"data unmapped", header(56, 64, 64, 0x20000), STATUS_ACCESS_VIOLATION},
      {"data wraps the address space", header(56, 64, 64, ~0ull - 16), STATUS_ACCESS_VIOLATION},
      {"data runs past its region", header(56, 4096, 64, data.address + (1 << 20) - 100), STATUS_ACCESS_VIOLATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Completion done;
    EXPECT_EQ(Send(pin, ks::IOCTL_KS_WRITE_STREAM, {}, 0, m_arena->Put(c.header), sizeof c.header, &done),
              c.status);
  }
  EXPECT_TRUE(Log().consumedBytes.empty());
  EXPECT_EQ(m_process->LockedPages(), 0);
  EXPECT_EQ(ks::CloseFile(m_process, pin), STATUS_SUCCESS);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

}  // namespace
}  // namespace kstest
