/*
 * Sends property and event requests to a test driver's filter and checks the status, the byte
 * count and the answered data. Tests open a filter through the fixture, issue requests on that
 * handle and close it at the end. Property wraps a request that is expected to finish at once,
 * while Send takes user-memory buffers and a Completion, which the pending and event tests need.
 * The log returned by Log() is shared with the driver and shows whether a handler ran and which
 * filter was opened last. Completions and user buffers have to live until their request is
 * completed or cancelled.
 */
#include "platform/ks/PropertyDispatch.h"

#include <gtest/gtest.h>

#include "tests/platform/ks/KsFixture.h"

namespace kstest {
namespace {

using ks::KSPROPERTY_TYPE_GET;
using ks::KSPROPERTY_TYPE_SET;

// Uses the fixture's default of a 64-bit process, which is why the event test here passes the wide
// KsEventData; the 32-bit caller has its own fixture further down.
class PropertyDispatchTest : public KsFixture {};

TEST_F(PropertyDispatchTest, SetThenGetRoundTripsThroughTheHandlers) {
  const uint64_t filter = OpenFilter();
  uint32_t value = 0xC0FFEE;
  EXPECT_EQ(Property(filter, kTestSet, kValue, KSPROPERTY_TYPE_SET, &value, 4), STATUS_SUCCESS);
  // Clearing the variable means that the value expected below can only come from the driver's
  // answer, not from what the SET left behind.
  value = 0;
  // 99 is no valid answer here, so reading 4 afterwards proves that the count was written.
  uint64_t information = 99;
  EXPECT_EQ(Property(filter, kTestSet, kValue, KSPROPERTY_TYPE_GET, &value, 4, &information),
            STATUS_SUCCESS);
  EXPECT_EQ(value, 0xC0FFEEu);
  EXPECT_EQ(information, 4u);
  // A larger buffer gets the record and Information says how much of it is answer.
  uint32_t record[6] = {};
  // The buffer is 24 bytes and the record 16, so the request succeeds with Information 16 rather
  // than the buffer's length. record[3] is the last dword of the answer.
  EXPECT_EQ(Property(filter, kTestSet, kRecord, KSPROPERTY_TYPE_GET, record, sizeof record, &information),
            STATUS_SUCCESS);
  EXPECT_EQ(information, 16u);
  EXPECT_EQ(record[3], 4u);
  // Property data is in and out: a GET's handler reads what the caller's buffer held.
  value = 41;
  EXPECT_EQ(Property(filter, kTestSet, kIncrement, KSPROPERTY_TYPE_GET, &value, 4), STATUS_SUCCESS);
  EXPECT_EQ(value, 42u);
  // record[4] starts at byte 16, the first one past the answer, and must still hold its initial
  // zero.
  EXPECT_EQ(record[4], 0u);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

// Sends a table of malformed or unsupported requests and checks each status and byte count. The
// handler count is compared with 0 after the loop, so requests that do reach a handler must come
// after that check.
TEST_F(PropertyDispatchTest, RequestsThatDoNotFitNeverReachAHandler) {
  const uint64_t filter = OpenFilter();
  struct Case {
    const char* what;
    kernel::Guid set;
    // The lengths are what the request declares. dataLength must stay within the 32-byte array
    // that the loop passes.
    uint32_t id, flags, dataLength, propertyLength;
    NTSTATUS status;
    uint64_t information;
  };
  const kernel::Guid unknown = ks::MakeGuid(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
  // A record of 16 bytes shows the size rules: 15 bytes give STATUS_BUFFER_TOO_SMALL and a count
  // of 0, while 0 bytes on a GET are a size query, answered by STATUS_BUFFER_OVERFLOW and a count
  // of 16. A zero-length SET is no query and is simply too small. The indexed item needs a 32-byte
  // property, so 28 bytes pass the 24-byte header but not the item's own minimum.
  const Case cases[] = {
      {"property shorter than KSPROPERTY", kTestSet, kValue, KSPROPERTY_TYPE_GET, 4, 20,
       STATUS_BUFFER_TOO_SMALL, 0},
      {"data below MinData (SET)", kTestSet, kValue, KSPROPERTY_TYPE_SET, 3, 24, STATUS_BUFFER_TOO_SMALL, 0},
      {"data below MinData (GET)", kTestSet, kRecord, KSPROPERTY_TYPE_GET, 15, 24, STATUS_BUFFER_TOO_SMALL, 0},
      {"zero-length GET asks for the size", kTestSet, kRecord, KSPROPERTY_TYPE_GET, 0, 24,
       STATUS_BUFFER_OVERFLOW, 16},
      {"zero-length SET", kTestSet, kValue, KSPROPERTY_TYPE_SET, 0, 24, STATUS_BUFFER_TOO_SMALL, 0},
      {"property below the item's MinProperty", kTestSet, kIndexed, KSPROPERTY_TYPE_GET, 4, 28,
       STATUS_BUFFER_TOO_SMALL, 0},
      {"unknown set", unknown, kValue, KSPROPERTY_TYPE_GET, 4, 24, STATUS_NOT_FOUND, 0},
      {"unknown item", kTestSet, 77, KSPROPERTY_TYPE_GET, 4, 24, STATUS_NOT_FOUND, 0},
      {"GET of a set-only item", kTestSet, kComplete, KSPROPERTY_TYPE_GET, 4, 24,
       STATUS_INVALID_DEVICE_REQUEST, 0},
      {"neither GET nor SET", kTestSet, kValue, 0, 4, 24, STATUS_INVALID_PARAMETER, 0},
      {"both GET and SET", kTestSet, kValue, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, 4, 24,
       STATUS_INVALID_PARAMETER, 0},
      {"basic support", kTestSet, kValue, ks::KSPROPERTY_TYPE_BASICSUPPORT, 4, 24, STATUS_NOT_SUPPORTED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t data[32] = {};
    // No case expects 77, so a request that left the count unwritten would fail the comparison.
    uint64_t information = 77;
    EXPECT_EQ(Property(filter, c.set, c.id, c.flags, data, c.dataLength, &information, c.propertyLength),
              c.status);
    EXPECT_EQ(information, c.information);
  }
  EXPECT_EQ(Log().handlerCalls, 0);
  // The item with a longer property does reach its handler once the property holds it.
  uint32_t answer = 0;
  // The property is 32 bytes long with the index 21 behind the header, and the handler doubles it:
  // 21 x 2 = 42.
  EXPECT_EQ(Property(filter, kTestSet, kIndexed, KSPROPERTY_TYPE_GET, &answer, 4, nullptr, 32, 21),
            STATUS_SUCCESS);
  EXPECT_EQ(answer, 42u);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

TEST_F(PropertyDispatchTest, BuffersOutsideTheCallersAddressSpaceAreRefused) {
  const uint64_t filter = OpenFilter();
  const ks::KsProperty property{kTestSet, kValue, KSPROPERTY_TYPE_GET};
  UserArena::Buffer in = m_arena->Put(property);
  UserArena::Buffer out = m_arena->Allocate(4);
  // Below 4 GiB, where a 64-bit process of this layer gets no regions, so nothing is mapped there.
  // The host pointer is null because the test has no memory behind the address.
  UserArena::Buffer unmapped{nullptr, 0x10000};
  UserArena::Buffer kernelAddress{nullptr, 0xFFFFF80000001000ull};
  struct Case {
    const char* what;
    UserArena::Buffer in, out;
  };
  // Each case pairs one bad buffer with one good one, so the refusal can be traced to the bad one.
  const Case cases[] = {
      {"property unmapped", unmapped, out},
      {"data unmapped", in, unmapped},
      {"property at a kernel address", kernelAddress, out},
      {"data at a kernel address", in, kernelAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Completion completion;
    EXPECT_EQ(Send(filter, ks::IOCTL_KS_PROPERTY, c.in, 24, c.out, 4, &completion),
              STATUS_ACCESS_VIOLATION);
  }
  EXPECT_EQ(Log().handlerCalls, 0);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

// Two identical waits are queued on one handle so that the test can tell completing the oldest
// from completing both, and then cancel the one left over.
TEST_F(PropertyDispatchTest, APendedRequestCompletesLaterOrIsCancelled) {
  const uint64_t filter = OpenFilter();
  const ks::KsProperty wait{kTestSet, kWait, KSPROPERTY_TYPE_GET};
  UserArena::Buffer in = m_arena->Put(wait);
  UserArena::Buffer first = m_arena->Allocate(4);
  UserArena::Buffer second = m_arena->Allocate(4);
  Completion a, b;
  EXPECT_EQ(Send(filter, ks::IOCTL_KS_PROPERTY, in, 24, first, 4, &a), STATUS_PENDING);
  EXPECT_EQ(Send(filter, ks::IOCTL_KS_PROPERTY, in, 24, second, 4, &b), STATUS_PENDING);
  // Moves the simulated clock on, to show that the waits do not end by themselves as time passes.
  kernel::Executive::AdvanceMilliseconds(100);
  EXPECT_EQ(a.calls + b.calls, 0);

  // A SET completes the oldest; its answer reaches the caller's buffer.
  uint32_t value = 31337;
  // Sent on the same handle while both waits are pending, so a pended request must not block later
  // ones. The first wait is already complete when this call returns.
  EXPECT_EQ(Property(filter, kTestSet, kComplete, KSPROPERTY_TYPE_SET, &value, 4), STATUS_SUCCESS);
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.status, STATUS_SUCCESS);
  EXPECT_EQ(a.information, 4u);
  uint32_t answered;
  // The answer is read through the host view of the buffer whose user address went with the
  // request.
  memcpy(&answered, first.host, 4);
  EXPECT_EQ(answered, 31337u);

  // The other one is cancelled by its caller.
  EXPECT_EQ(b.calls, 0);
  // One wait is left by now, and its cancellation has to be delivered before the call returns, as
  // the next check does no waiting.
  EXPECT_EQ(ks::CancelIo(m_process, filter), STATUS_SUCCESS);
  EXPECT_EQ(b.calls, 1);
  EXPECT_EQ(b.status, STATUS_CANCELLED);
  EXPECT_EQ(b.information, 0u);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

TEST_F(PropertyDispatchTest, ClosingAHandleCancelsWhatItWaitsFor) {
  const uint64_t filter = OpenFilter();
  const ks::KsProperty wait{kTestSet, kWait, KSPROPERTY_TYPE_GET};
  Completion pending;
  EXPECT_EQ(Send(filter, ks::IOCTL_KS_PROPERTY, m_arena->Put(wait), 24, m_arena->Allocate(4), 4, &pending),
            STATUS_PENDING);
  // There is no CancelIo before this, so the close itself must complete the wait, and do so before
  // it returns because pending is a local.
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
  EXPECT_EQ(pending.status, STATUS_CANCELLED);
  EXPECT_TRUE(Log().Saw("FilterClose"));
}

TEST_F(PropertyDispatchTest, StandardPinPropertiesDescribeTheFilter) {
  const uint64_t filter = OpenFilter();
  uint32_t count = 0;
  EXPECT_EQ(Property(filter, ks::KSPROPSETID_Pin, ks::KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET, &count, 4),
            STATUS_SUCCESS);
  EXPECT_EQ(count, 2u);
  uint32_t flow = 0;
  // The last argument is the pin id, carried behind the property header. Pin 1 is the source, so
  // its data flows out of the filter.
  EXPECT_EQ(Property(filter, ks::KSPROPSETID_Pin, ks::KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_TYPE_GET, &flow, 4,
                     nullptr, sizeof(ks::KsPinProperty), 1),
            STATUS_SUCCESS);
  EXPECT_EQ(flow, uint32_t(ks::KsPinDataFlow::Out));
  ks::KsPinCInstances instances{};
  // No pin has been created on this filter, so pin 0 reports one possible instance and none
  // current.
  EXPECT_EQ(Property(filter, ks::KSPROPSETID_Pin, ks::KSPROPERTY_PIN_CINSTANCES, KSPROPERTY_TYPE_GET,
                     &instances, sizeof instances, nullptr, sizeof(ks::KsPinProperty), 0),
            STATUS_SUCCESS);
  EXPECT_EQ(instances.PossibleCount, 1u);
  EXPECT_EQ(instances.CurrentCount, 0u);
  // Data ranges: the size first, then the list.
  uint64_t size = 0;
  // With no buffer the call fails with STATUS_BUFFER_OVERFLOW but still delivers the size, which
  // the second call uses for its allocation.
  EXPECT_EQ(Property(filter, ks::KSPROPSETID_Pin, ks::KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_GET,
                     nullptr, 0, &size, sizeof(ks::KsPinProperty), 0),
            STATUS_BUFFER_OVERFLOW);
  // An 8-byte list header followed by a single audio range; the copy below skips those 8 bytes to
  // reach the range.
  EXPECT_EQ(size, 8u + sizeof(ks::KsDataRangeAudio));
  std::vector<uint8_t> ranges(size);
  EXPECT_EQ(Property(filter, ks::KSPROPSETID_Pin, ks::KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_GET,
                     ranges.data(), uint32_t(size), nullptr, sizeof(ks::KsPinProperty), 0),
            STATUS_SUCCESS);
  ks::KsDataRangeAudio range;
  memcpy(&range, ranges.data() + 8, sizeof range);
  EXPECT_EQ(range.MaximumSampleFrequency, 48000u);
  // A pin id past the filter's pins.
  EXPECT_EQ(Property(filter, ks::KSPROPSETID_Pin, ks::KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_TYPE_GET, &flow, 4,
                     nullptr, sizeof(ks::KsPinProperty), 2),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

// With the topology flag the request addresses a node, whose id follows the ordinary header. A
// plain KsProperty has no space for that id and is refused as too small, even for node 0, which
// exists.
TEST_F(PropertyDispatchTest, TopologyRequestsReachTheNodesTable) {
  const uint64_t filter = OpenFilter();
  struct Case {
    const char* what;
    uint32_t node;
    uint32_t propertyLength;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"node 0", 0, sizeof(ks::KsNodeProperty), STATUS_SUCCESS},
      {"no such node", 1, sizeof(ks::KsNodeProperty), STATUS_NOT_FOUND},
      {"no room for the node id", 0, sizeof(ks::KsProperty), STATUS_BUFFER_TOO_SMALL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 99 is neither node id in the table, so the 0 expected for node 0 must have been written by
    // the handler.
    uint32_t answer = 99;
    EXPECT_EQ(Property(filter, kTestSet, kValue, KSPROPERTY_TYPE_GET | ks::KSPROPERTY_TYPE_TOPOLOGY, &answer, 4,
                       nullptr, c.propertyLength, c.node),
              c.status);
    if (c.status == STATUS_SUCCESS) {
      EXPECT_EQ(answer, c.node);
    }
  }
  EXPECT_EQ(Log().sizeViolations, 0);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

TEST_F(PropertyDispatchTest, DataIntersectionAsksThePinsHandler) {
  const uint64_t filter = OpenFilter();
  ks::KsDataRangeAudio wanted{};
  wanted.DataRange.FormatSize = sizeof wanted;
  wanted.DataRange.MajorFormat = ks::KSDATAFORMAT_TYPE_AUDIO;
  wanted.DataRange.SubFormat = ks::KSDATAFORMAT_WILDCARD;
  wanted.DataRange.Specifier = ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  // The input is one contiguous block: the pin property, the 8-byte list header, then the range
  // the caller would accept.
  std::vector<uint8_t> property(sizeof(ks::KsPinProperty) + 8 + sizeof wanted);
  const ks::KsPinProperty pin{{ks::KSPROPSETID_Pin, ks::KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET}, 0, 0};
  // The list's size includes its own 8-byte header, and the count is 1.
  const ks::KsMultipleItem list{uint32_t(8 + sizeof wanted), 1};
  memcpy(property.data(), &pin, sizeof pin);
  memcpy(property.data() + sizeof pin, &list, sizeof list);
  memcpy(property.data() + sizeof pin + 8, &wanted, sizeof wanted);
  UserArena::Buffer in = m_arena->PutBytes(property);
  // Room 0 asks for the size and 82 is an exact fit for the sink's format. Both report 82 bytes,
  // but only the second has data to compare.
  for (uint32_t room : {0u, 82u}) {
    SCOPED_TRACE(room);
    UserArena::Buffer out = m_arena->Allocate(100);
    Completion done;
    const NTSTATUS status = Send(filter, ks::IOCTL_KS_PROPERTY, in, uint32_t(property.size()), out, room, &done);
    EXPECT_EQ(status, room == 0 ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS);
    EXPECT_EQ(done.information, 82u);
    if (room != 0) {
      EXPECT_EQ(memcmp(out.host, SinkFormat().data(), 82), 0);
    }
  }
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

TEST_F(PropertyDispatchTest, AnEnabledEventSignalsTheCallersEventUntilDisabled) {
  const uint64_t filter = OpenFilter();
  uint64_t event = 0;
  ASSERT_EQ(m_process->CreateEvent(kernel::NotificationEvent, false, &event), STATUS_SUCCESS);
  const ks::KsEvent enable{kTestSet, kTestEvent, ks::KSEVENT_TYPE_ENABLE};
  const ks::KsEventData data{ks::KSEVENTF_EVENT_HANDLE, event, {}};
  // The buffer is kept because the disable request passes this same record back to name the event
  // that was enabled.
  UserArena::Buffer eventData = m_arena->Put(data);
  Completion enabled;
  EXPECT_EQ(Send(filter, ks::IOCTL_KS_ENABLE_EVENT, m_arena->Put(enable), 24, eventData, sizeof data, &enabled),
            STATUS_SUCCESS);
  kernel::Event* object = nullptr;
  // The test takes its own reference to the event object to read its state directly; it must be
  // released before the test ends.
  ASSERT_EQ(ks::ReferenceEventByHandle(m_process, event, ks::SYNCHRONIZE, &object), STATUS_SUCCESS);
  EXPECT_EQ(object->ReadState(), 0);
  {
    kernel::ScopedDispatchLevel raised;  // drivers raise events from DPCs
    ks::GenerateEvents(Log().lastFilter, &kTestSet, kTestEvent);
  }
  EXPECT_EQ(object->ReadState(), 1);
  // A notification event stays signalled until it is cleared, so without this the later check for
  // 0 would fail even if nothing fired.
  object->Clear();
  Completion disabled;
  EXPECT_EQ(Send(filter, ks::IOCTL_KS_DISABLE_EVENT, eventData, sizeof data, {}, 0, &disabled), STATUS_SUCCESS);
  ks::GenerateEvents(Log().lastFilter, &kTestSet, kTestEvent);
  EXPECT_EQ(object->ReadState(), 0);
  // Disabling it again finds nothing; an unknown event cannot be enabled.
  Completion again;
  EXPECT_EQ(Send(filter, ks::IOCTL_KS_DISABLE_EVENT, eventData, sizeof data, {}, 0, &again), STATUS_UNSUCCESSFUL);
  // The test set's event is number 0, so 9 finds no entry.
  const ks::KsEvent unknown{kTestSet, 9, ks::KSEVENT_TYPE_ENABLE};
  Completion refused;
  EXPECT_EQ(Send(filter, ks::IOCTL_KS_ENABLE_EVENT, m_arena->Put(unknown), 24, eventData, sizeof data, &refused),
            STATUS_NOT_FOUND);
  // A one-shot event fires once and is gone.
  const ks::KsEvent oneShot{kTestSet, kTestEvent, ks::KSEVENT_TYPE_ONESHOT};
  Completion armed;
  // A fresh record carries the same event handle, so the signal still shows on the object
  // referenced above.
  EXPECT_EQ(Send(filter, ks::IOCTL_KS_ENABLE_EVENT, m_arena->Put(oneShot), 24, m_arena->Put(data), sizeof data,
                 &armed),
            STATUS_SUCCESS);
  ks::GenerateEvents(Log().lastFilter, &kTestSet, kTestEvent);
  EXPECT_EQ(object->ReadState(), 1);
  object->Clear();
  // The second raise finds nothing enabled, although the test never disabled the one-shot event.
  ks::GenerateEvents(Log().lastFilter, &kTestSet, kTestEvent);
  EXPECT_EQ(object->ReadState(), 0);
  ks::DereferenceObject(object);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

// A 32-bit caller: its handler sees IoIs32bitProcess, its handles and event records are
// the narrow ones.
class PropertyDispatch32Test : public KsFixture {
 protected:
  // The bitness has to be given at construction, because the fixture creates its process later, in
  // SetUp.
  PropertyDispatch32Test() : KsFixture(ks::Bitness::Bits32) {}
};

TEST_F(PropertyDispatch32Test, A32BitCallerReachesTheHandlerAsSuch) {
  const uint64_t filter = OpenFilter();
  uint32_t bits = 0;
  EXPECT_EQ(Property(filter, kTestSet, kBitness, KSPROPERTY_TYPE_GET, &bits, 4), STATUS_SUCCESS);
  EXPECT_EQ(bits, 32u);
  uint64_t event = 0;
  ASSERT_EQ(m_process->CreateEvent(kernel::NotificationEvent, false, &event), STATUS_SUCCESS);
  // Handles are small multiples of 4, so the cut to 32 bits loses nothing.
  uint32_t narrow = uint32_t(event);
  // Just 4 bytes are passed where a 64-bit caller would pass 8; the handler has to read the handle
  // at the caller's width.
  EXPECT_EQ(Property(filter, kTestSet, kSignal, KSPROPERTY_TYPE_SET, &narrow, 4), STATUS_SUCCESS);
  kernel::Event* object = nullptr;
  ASSERT_EQ(ks::ReferenceEventByHandle(m_process, event, ks::SYNCHRONIZE, &object), STATUS_SUCCESS);
  EXPECT_EQ(object->ReadState(), 1);
  // Drops the signal from the SET, so that the next one can only come from the enabled event.
  object->Clear();
  // The 16-byte event record of a 32-bit caller enables the event.
  const ks::KsEvent enable{kTestSet, kTestEvent, ks::KSEVENT_TYPE_ENABLE};
  // The handle in this record is the narrow one, and sizeof data tells the layer the record's
  // 32-bit length.
  const ks::KsEventData32 data{ks::KSEVENTF_EVENT_HANDLE, narrow, {}};
  Completion enabled;
  EXPECT_EQ(Send(filter, ks::IOCTL_KS_ENABLE_EVENT, m_arena->Put(enable), 24, m_arena->Put(data), sizeof data,
                 &enabled),
            STATUS_SUCCESS);
  ks::GenerateEvents(Log().lastFilter, &kTestSet, kTestEvent);
  EXPECT_EQ(object->ReadState(), 1);
  ks::DereferenceObject(object);
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

}  // namespace
}  // namespace kstest
