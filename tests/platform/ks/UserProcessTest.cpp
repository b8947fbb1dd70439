#include "platform/ks/UserProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/kernel/Pool.h"
#include "platform/kernel/Verifier.h"
#include "platform/ks/Mdl.h"
#include "tests/platform/ks/KsFixture.h"

namespace ks {
namespace {

class UserProcessTest : public ::testing::TestWithParam<Bitness> {
 protected:
  void SetUp() override {
    process = UserProcess::Create(GetParam());
    ASSERT_NE(process, nullptr);
    ASSERT_EQ(process->MapRegion(memory.data(), memory.size(), kAccessRead | kAccessWrite, &base),
              STATUS_SUCCESS);
    ASSERT_EQ(process->MapRegion(readOnly.data(), readOnly.size(), kAccessRead, &readOnlyBase),
              STATUS_SUCCESS);
    ASSERT_EQ(process->MapRegion(transient.data(), transient.size(),
                                 kAccessRead | kAccessWrite | kAccessTransient, &transientBase),
              STATUS_SUCCESS);
  }
  void TearDown() override {
    if (!exited) (void)process->Exit();
    EXPECT_EQ(kernel::PoolLiveBlocks(), 0u);
  }

  NTSTATUS Probe(uint64_t address, uint32_t length, LockOperation operation) {
    Mdl* mdl = AllocateMdl(address, length);
    if (mdl == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status;
    {
      ScopedProcessContext context(process);
      status = ProbeAndLockPages(mdl, ProcessorMode::UserMode, operation);
    }
    if (NT_SUCCESS(status)) UnlockPages(mdl);
    FreeMdl(mdl);
    return status;
  }

  UserProcess* process = nullptr;
  std::vector<uint8_t> memory = std::vector<uint8_t>(3 * PAGE_SIZE);
  std::vector<uint8_t> readOnly = std::vector<uint8_t>(PAGE_SIZE);
  std::vector<uint8_t> transient = std::vector<uint8_t>(PAGE_SIZE);  // one request's copy
  uint64_t base = 0;
  uint64_t readOnlyBase = 0;
  uint64_t transientBase = 0;
  bool exited = false;
};

TEST_P(UserProcessTest, AddressesFitTheBitness) {
  if (GetParam() == Bitness::Bits32) {
    EXPECT_LT(base, 0x80000000ull);
  } else {
    EXPECT_GE(base, 0x100000000ull);  // a pointer cut to 32 bits misses
  }
  EXPECT_EQ(process->Translate(base + 10, 4, kAccessRead), memory.data() + 10);
  EXPECT_EQ(process->UserAddressOf(memory.data() + 10), base + 10);
}

TEST_P(UserProcessTest, ProbesLockOnlyRangesWhollyInsideTheCallersRegions) {
  const uint64_t highest = process->HighestUserAddress();
  struct Case {
    const char* what;
    uint64_t address;
    uint32_t length;
    LockOperation operation;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"whole region", base, 3 * PAGE_SIZE, LockOperation::IoWriteAccess, STATUS_SUCCESS},
      {"inside, unaligned", base + 100, 5000, LockOperation::IoModifyAccess, STATUS_SUCCESS},
      {"read of a read-only region", readOnlyBase, 16, LockOperation::IoReadAccess, STATUS_SUCCESS},
      {"write to a read-only region", readOnlyBase, 16, LockOperation::IoWriteAccess, STATUS_ACCESS_VIOLATION},
      {"one byte past the region", base + 3 * PAGE_SIZE - 8, 9, LockOperation::IoReadAccess,
       STATUS_ACCESS_VIOLATION},
      {"unmapped", base - 0x8000, 16, LockOperation::IoReadAccess, STATUS_ACCESS_VIOLATION},
      {"null page", 0, 16, LockOperation::IoReadAccess, STATUS_ACCESS_VIOLATION},
      {"kernel address", 0xFFFFF80000000000ull, 16, LockOperation::IoReadAccess, STATUS_ACCESS_VIOLATION},
      {"just above the highest user address", highest + 1, 16, LockOperation::IoReadAccess,
       STATUS_ACCESS_VIOLATION},
      {"wraps past the top", ~0ull - 8, 64, LockOperation::IoReadAccess, STATUS_ACCESS_VIOLATION},
      {"a transient region", transientBase, 16, LockOperation::IoReadAccess,
       STATUS_ACCESS_VIOLATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Probe(c.address, c.length, c.operation), c.status);
  }
  EXPECT_EQ(process->LockedPages(), 0);
  // Its own request reaches a transient region; no lock does.
  EXPECT_EQ(process->Translate(transientBase, 16, kAccessRead | kAccessWrite), transient.data());
}

TEST_P(UserProcessTest, ProbingNeedsAProcessContext) {
  Mdl* mdl = AllocateMdl(base, 16);
  ASSERT_NE(mdl, nullptr);
  EXPECT_EQ(ProbeAndLockPages(mdl, ProcessorMode::UserMode, LockOperation::IoReadAccess),
            STATUS_ACCESS_VIOLATION);  // a system thread has no user address space
  FreeMdl(mdl);
}

TEST_P(UserProcessTest, ExitWithPagesLockedIsReported) {
  Mdl* mdl = AllocateMdl(base + 10, 2 * PAGE_SIZE);  // spans three pages
  {
    ScopedProcessContext context(process);
    ASSERT_EQ(ProbeAndLockPages(mdl, ProcessorMode::UserMode, LockOperation::IoWriteAccess), STATUS_SUCCESS);
  }
  EXPECT_EQ(process->LockedPages(), 3);
  EXPECT_NE(GetSystemAddressForMdlSafe(mdl), nullptr);
  process->Reference();  // keep the record to read it after exit
  {
    kernel::ScopedViolationCapture capture;
    const ProcessExitReport report = process->Exit();
    exited = true;
    EXPECT_EQ(report.lockedPages, 3u);
    EXPECT_EQ(capture.Count(kernel::Violation::ObjectInUse), 1u);
  }
  UnlockPages(mdl);  // the driver lets go late; the process record outlived its exit
  FreeMdl(mdl);
  EXPECT_EQ(process->LockedPages(), 0);
  process->Dereference();
}

TEST_P(UserProcessTest, EventsOutliveTheirHandleWhileTheDriverHoldsThem) {
  uint64_t handle = 0;
  ASSERT_EQ(process->CreateEvent(kernel::NotificationEvent, false, &handle), STATUS_SUCCESS);
  EXPECT_EQ(handle % 4, 0u);
  kernel::Event* event = nullptr;
  EXPECT_EQ(ReferenceEventByHandle(process, handle, EVENT_MODIFY_STATE, &event), STATUS_SUCCESS);
  kernel::Event* refused = nullptr;
  EXPECT_EQ(ReferenceEventByHandle(process, handle + 4, EVENT_MODIFY_STATE, &refused), STATUS_INVALID_HANDLE);
  EXPECT_EQ(ReferenceEventByHandle(process, handle, 0x1F0003, &refused), STATUS_ACCESS_DENIED);
  EXPECT_EQ(refused, nullptr);
  kernel::Event* held = nullptr;
  ASSERT_EQ(ReferenceEventByHandle(process, handle, EVENT_MODIFY_STATE, &held), STATUS_SUCCESS);
  DereferenceObject(event);
  const ProcessExitReport report = process->Exit();
  exited = true;
  EXPECT_EQ(report.referencedObjects, 1u);
  held->Set();  // still a valid object
  DereferenceObject(held);
}

// An event asked for at a handle gets it while it is free and inside the table, and nothing
// else does; the lowest free handle is still taken when none is asked for.
TEST_P(UserProcessTest, AnEventTakesTheHandleItAsksForWhileItIsFree) {
  uint64_t handle = 0;
  ASSERT_EQ(process->CreateEvent(kernel::NotificationEvent, false, &handle, 40), STATUS_SUCCESS);
  EXPECT_EQ(handle, 40u);
  for (const uint64_t wanted : {uint64_t(40), uint64_t(42), uint64_t(4 * 1024 + 4)}) {
    uint64_t refused = 0;
    EXPECT_EQ(process->CreateEvent(kernel::NotificationEvent, false, &refused, wanted), STATUS_INVALID_PARAMETER)
        << wanted;
    EXPECT_EQ(refused, 0u);
  }
  uint64_t any = 0;
  ASSERT_EQ(process->CreateEvent(kernel::SynchronizationEvent, false, &any), STATUS_SUCCESS);
  EXPECT_EQ(any, 4u);
  kernel::Event* event = nullptr;
  ASSERT_EQ(ReferenceEventByHandle(process, 40, EVENT_MODIFY_STATE, &event), STATUS_SUCCESS);
  DereferenceObject(event);
  EXPECT_EQ(process->CloseHandle(40), STATUS_SUCCESS);
  EXPECT_EQ(process->CloseHandle(any), STATUS_SUCCESS);
}

// Addresses of unmapped regions serve again, lowest first: a transport that maps a buffer
// for every request runs for ever, even in a 32-bit process's 2 GiB.
TEST_P(UserProcessTest, UnmappedAddressesAreUsedAgain) {
  std::vector<uint8_t> buffer(100);
  uint64_t first = 0, second = 0, again = 0;
  ASSERT_EQ(process->MapRegion(buffer.data(), buffer.size(), kAccessRead, &first), STATUS_SUCCESS);
  ASSERT_EQ(process->MapRegion(buffer.data(), buffer.size(), kAccessRead, &second), STATUS_SUCCESS);
  EXPECT_GT(second, first);
  ASSERT_EQ(process->UnmapRegion(first), STATUS_SUCCESS);
  ASSERT_EQ(process->MapRegion(buffer.data(), 2 * 0x10000, kAccessRead, &again), STATUS_SUCCESS);
  EXPECT_GT(again, second);  // too large for the hole: above the others
  ASSERT_EQ(process->MapRegion(buffer.data(), buffer.size(), kAccessRead, &first), STATUS_SUCCESS);
  EXPECT_LT(first, second);  // fits the hole again
  EXPECT_EQ(process->Translate(second, 100, kAccessRead), buffer.data());
  for (int i = 0; i < 40000; ++i) {  // 40000 x 128 KiB is more than 2 GiB
    uint64_t address = 0;
    ASSERT_EQ(process->MapRegion(buffer.data(), buffer.size(), kAccessRead, &address), STATUS_SUCCESS) << i;
    ASSERT_EQ(process->UnmapRegion(address), STATUS_SUCCESS);
  }
  for (uint64_t address : {first, second, again}) EXPECT_EQ(process->UnmapRegion(address), STATUS_SUCCESS);
}

// A relayed event writes every Set to its descriptor and empties it at every Clear, also once
// its handle is gone and the driver still holds it; the descriptor closes with the last
// reference.
TEST_P(UserProcessTest, ARelayedEventSignalsItsDescriptorForItsWholeLife) {
  uint64_t handle = 0;
  ASSERT_EQ(process->CreateEvent(kernel::SynchronizationEvent, false, &handle), STATUS_SUCCESS);
  const int descriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(descriptor, 0);
  const int watcher = dup(descriptor);
  EXPECT_EQ(process->RelayEvent(handle + 4, descriptor), STATUS_INVALID_HANDLE);
  ASSERT_EQ(process->RelayEvent(handle, descriptor), STATUS_SUCCESS);
  EXPECT_EQ(process->RelayEvent(handle, watcher), STATUS_INVALID_PARAMETER);  // relays already
  uint64_t count = 0;
  EXPECT_EQ(read(watcher, &count, 8), -1);  // nothing yet
  ASSERT_EQ(process->SetEvent(handle), STATUS_SUCCESS);
  ASSERT_EQ(read(watcher, &count, 8), 8);
  EXPECT_EQ(count, 1u);

  kernel::Event* held = nullptr;
  ASSERT_EQ(ReferenceEventByHandle(process, handle, EVENT_MODIFY_STATE, &held), STATUS_SUCCESS);
  ASSERT_EQ(process->CloseHandle(handle), STATUS_SUCCESS);
  held->Set();
  held->Set();
  ASSERT_EQ(read(watcher, &count, 8), 8);
  EXPECT_EQ(count, 2u);
  // A signal the driver takes back does not reach the client.
  held->Set();
  held->Clear();
  EXPECT_EQ(read(watcher, &count, 8), -1);
  held->Set();
  EXPECT_EQ(held->Reset(), 1);
  EXPECT_EQ(read(watcher, &count, 8), -1);
  EXPECT_NE(fcntl(descriptor, F_GETFD), -1);  // the event still owns it
  DereferenceObject(held);
  EXPECT_EQ(fcntl(descriptor, F_GETFD), -1);  // closed with the event
  close(watcher);
}

// A process whose exit comes while another of its threads is inside an open: the exit
// closes its handles while the open finishes, and the new handle must not land in a slot
// the exit has already passed.
class ProcessExitTest : public kstest::KsFixture {};

TEST_F(ProcessExitTest, AnOpenFinishingDuringTheExitLeavesNoHandleBehind) {
  (void)OpenFilter();  // the handle the exit closes first
  kernel::Event create, close;
  kstest::Log().gates = {{"FilterCreate", &create}, {"FilterClose", &close}};
  uint64_t second = 0;
  NTSTATUS opened = STATUS_PENDING;
  kstest::Worker open(m_pdo->DeviceObject(), [&] {
    opened = CreateFile(m_process, FilterPath(), GENERIC_READ, FILE_SHARE_READ, &second);
  });
  kernel::Executive::RunUntilIdle();  // the open waits in the driver's filter Create
  m_process->Reference();             // the record stays for the fixture
  kstest::Worker exit(m_pdo->DeviceObject(), [&] { (void)m_process->Exit(); });
  kernel::Executive::RunUntilIdle();  // the exit closes the first handle, held in its Close
  create.Set();
  kernel::Executive::RunUntilIdle();  // the open finishes meanwhile
  close.Set();
  kernel::Executive::RunUntilIdle();
  EXPECT_EQ(opened, STATUS_PROCESS_IS_TERMINATING);
  // Both filters are closed again: no handle outlived the exit.
  EXPECT_EQ(std::count(kstest::Log().calls.begin(), kstest::Log().calls.end(), "FilterClose"), 2);
  m_arena.reset();
  m_process->Dereference();
  m_process = nullptr;
}

// A process that exits while the driver holds a frame of its stream: the close cancels the
// frame, but the driver gives it back only later (from its DPC, here the test). The exit
// waits for that before it looks at the locked pages; only a driver that holds the frame
// past the wait leaves pages locked, which is reported.
TEST_F(ProcessExitTest, TheExitWaitsForTheRequestsItsClosesCancelled) {
  struct Case {
    const char* what;
    bool releasedDuringTheWait;
  };
  for (const Case& c : {Case{"released during the wait", true}, Case{"held past the wait", false}}) {
    SCOPED_TRACE(c.what);
    const uint64_t filter = OpenFilter();
    const uint64_t pin = CreateSinkPin(filter);
    ASSERT_EQ(SetState(pin, ks::KsState::Run), STATUS_SUCCESS);
    kstest::Log().releaseCancelledLater = true;
    kstest::UserArena::Buffer data = m_arena->Allocate(128);
    ks::KsStreamHeader64 header{};
    header.Size = sizeof header;
    header.FrameExtent = header.DataUsed = 128;
    header.Data = data.address;
    kstest::Completion frame;
    ASSERT_EQ(Send(pin, ks::IOCTL_KS_WRITE_STREAM, {}, 0, m_arena->Put(header), sizeof header, &frame),
              STATUS_PENDING);
    ASSERT_EQ(m_process->OutstandingRequests(), 1u);

    m_process->Reference();  // the record stays for the checks below
    kernel::ScopedViolationCapture capture;
    ProcessExitReport report;
    kstest::Worker exit(m_pdo->DeviceObject(), [&] { report = m_process->Exit(); });
    kernel::Executive::RunUntilIdle();
    EXPECT_EQ(frame.status, STATUS_PENDING);
    if (c.releasedDuringTheWait) {
      EXPECT_FALSE(exit.Done()) << "the exit waits for the frame";
      kstest::ReleaseClones(kstest::Log().clones.size());
      kernel::Executive::RunUntilIdle();
      ASSERT_TRUE(exit.Done());
      EXPECT_EQ(report.requestsHeld, 0u);
      EXPECT_EQ(report.lockedPages, 0u);
      EXPECT_EQ(capture.Count(kernel::Violation::ObjectInUse), 0u);
    } else {
      kernel::Executive::AdvanceMilliseconds(kExitRequestWaitMs);
      kernel::Executive::RunUntilIdle();  // the exit's wait has timed out: it goes on
      ASSERT_TRUE(exit.Done());
      EXPECT_EQ(report.requestsHeld, 1u);
      EXPECT_GT(report.lockedPages, 0u);
      EXPECT_EQ(capture.Count(kernel::Violation::ObjectInUse), 1u);
      kstest::ReleaseClones(kstest::Log().clones.size());  // the driver lets go at last
      kernel::Executive::RunUntilIdle();
    }
    EXPECT_EQ(frame.status, STATUS_CANCELLED);
    EXPECT_EQ(m_process->LockedPages(), 0);
    EXPECT_EQ(m_process->OutstandingRequests(), 0u);
    m_arena.reset();
    m_process->Dereference();
    // A new process for the next case.
    m_process = UserProcess::Create(Bitness::Bits64);
    ASSERT_NE(m_process, nullptr);
    m_arena = std::make_unique<kstest::UserArena>(m_process, 1 << 20);
    kstest::Log().releaseCancelledLater = false;
  }
}

INSTANTIATE_TEST_SUITE_P(Bitness, UserProcessTest, ::testing::Values(Bitness::Bits64, Bitness::Bits32),
                         [](const auto& info) { return info.param == Bitness::Bits64 ? "Bits64" : "Bits32"; });

}  // namespace
}  // namespace ks
