// Property fuzzing of the control filter, the way the platform's own test kit does it:
// every item of every set (and ids no set has), GET and SET, every data length from 0 to
// 4096 from a 64-bit and a 32-bit process, random property and data bytes, and bad user
// addresses (unmapped, kernel, wrapping, read-only for a GET, an unmapped property). A
// property gets 8194 calls and more. What must hold: no request crashes, and none pends but
// a wait the driver keeps by design (cancelled then, it ends once, cancelled); an
// answer never claims more than the caller's buffer (but for the size query); a SET hands
// nothing back and a GET nothing past what it answered; a GET answers the same bytes
// whatever the caller's buffer held (no byte of the answer is left over from before); a
// request with a bad address is refused. At the end no page is locked, no event is held
// and the pool is empty (the fixture checks), with the sanitizers watching throughout. The
// device-control and passthrough sets also run on a device stopped under its open filters,
// where the items that need only a device model answer from a stopped model.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cadrel/driver/ControlFilter.h"
#include "cadrel/interface/ControlFilterRecords.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/IoManager.h"
#include "tests/cadrel/driver/ControlFilterFixture.h"

namespace cadrel {
namespace {

constexpr uint32_t kMaxDataBytes = 4096;
// A larger item (the mix-matrix block) also gets the lengths around its minimum.
constexpr uint32_t kDataRoom = sizeof(MixMatrixBlock) + 256;
constexpr uint32_t kPropertyRoom = 256;
constexpr uint32_t kGuard = 64;  // bytes past the longest buffer, never to be touched

struct Sink : ks::ICompletionSink {
  void OnRequestComplete(NTSTATUS s, uint64_t i) override {
    status = s;
    information = i;
    ++calls;
  }
  NTSTATUS status = STATUS_PENDING;
  uint64_t information = 0;
  int calls = 0;
};

// One process of the fuzz, with its buffers mapped once.
struct Caller {
  ControlClient* client = nullptr;
  ks::UserProcess* process = nullptr;
  uint8_t* property = nullptr;
  uint64_t propertyAddress = 0;
  uint8_t* data = nullptr;
  uint64_t dataAddress = 0;
  uint64_t readOnlyAddress = 0;
  std::vector<uint8_t> readOnlyHost;
};

struct Call {
  NTSTATUS status;
  uint64_t information;
};

// mayPend: a GET that waits for the driver by design (a notification); one that pends is
// cancelled, and must then end once, cancelled.
Call Send(Caller& caller, uint64_t propertyAddress, uint32_t propertyLength, uint64_t dataAddress,
          uint32_t dataLength, bool mayPend = false) {
  Sink sink;
  const NTSTATUS status =
      ks::DeviceIoControl(caller.process, caller.client->filter, ks::IOCTL_KS_PROPERTY,
                          propertyAddress, propertyLength, dataAddress, dataLength, &sink);
  if (status == STATUS_PENDING) {
    EXPECT_TRUE(mayPend);
    EXPECT_EQ(sink.calls, 0);
    EXPECT_EQ(ks::CancelIo(caller.process, caller.client->filter), STATUS_SUCCESS);
    EXPECT_EQ(sink.status, STATUS_CANCELLED);
  }
  EXPECT_EQ(sink.calls, 1);
  return {sink.status, sink.information};
}

// GETs whose answer changes between two calls by design: peaks are read and cleared, and the
// mix-matrix block answers in the caller's own block.
bool AnswerIsStable(const kernel::Guid& set, uint32_t id) {
  if (set != KSPROPSETID_DeviceControl) return true;
  return id != KSPROPERTY_DEVICECONTROL_CAPTURE_PEAKS &&
         id != KSPROPERTY_DEVICECONTROL_RENDER_PEAKS && id != KSPROPERTY_DEVICECONTROL_MIX_MATRIX;
}

class ControlFilterFuzzTest : public ControlFilterFixture {
 protected:
  Caller MakeCaller(ks::Bitness bitness) {
    ControlClient& client = Client(bitness);
    Caller caller;
    caller.client = &client;
    caller.process = client.process->Process();
    caller.property = static_cast<uint8_t*>(client.process->AllocateShared(kPropertyRoom + kGuard));
    caller.data = static_cast<uint8_t*>(client.process->AllocateShared(kDataRoom + kGuard));
    caller.propertyAddress = client.process->UserAddress(caller.property);
    caller.dataAddress = client.process->UserAddress(caller.data);
    caller.readOnlyHost.assign(kMaxDataBytes, 0x3C);
    EXPECT_EQ(caller.process->MapRegion(caller.readOnlyHost.data(), kMaxDataBytes, ks::kAccessRead,
                                        &caller.readOnlyAddress),
              STATUS_SUCCESS);
    return caller;
  }

  // stopped: the filter is opened on the started device, which then stops (its clients keep
  // their handles across a stop, and the items that need only a device model still answer).
  void Fuzz(const kernel::Guid& set, const std::vector<uint32_t>& ids, bool stopped = false);

  std::mt19937 m_random{20240611};
};

void ControlFilterFuzzTest::Fuzz(const kernel::Guid& set, const std::vector<uint32_t>& ids,
                                 bool stopped) {
  PlugProduct();
  Caller callers[] = {MakeCaller(ks::Bitness::Bits64), MakeCaller(ks::Bitness::Bits32)};
  if (stopped) {
    ASSERT_EQ(m_host->Stop(), STATUS_SUCCESS);
  }
  const ks::PropertySet* table = nullptr;
  for (uint32_t s = 0; s < kControlFilterAutomation.PropertySetsCount; ++s) {
    if (*kControlFilterAutomation.PropertySets[s].Set == set)
      table = &kControlFilterAutomation.PropertySets[s];
  }
  ASSERT_NE(table, nullptr);
  // Random bytes, eight at a time (the fuzz fills 4 KiB per call).
  auto fill = [&](uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; i += 8) {
      const uint64_t word = uint64_t(m_random()) << 32 | m_random();
      std::memcpy(bytes + i, &word, std::min<size_t>(8, count - i));
    }
  };

  for (uint32_t id : ids) {
    const ks::PropertyItem* item = nullptr;
    for (uint32_t i = 0; i < table->PropertiesCount; ++i) {
      if (table->PropertyItems[i].PropertyId == id) item = &table->PropertyItems[i];
    }
    const uint32_t minProperty = item != nullptr ? item->MinProperty : 24;
    std::vector<uint32_t> lengths;
    for (uint32_t length = 0; length <= kMaxDataBytes; ++length) lengths.push_back(length);
    if (item != nullptr && item->MinData > kMaxDataBytes) {
      for (uint32_t length = item->MinData - 8; length < item->MinData + 248; ++length)
        lengths.push_back(length);
    }
    uint32_t calls = 0;
    for (int b = 0; b < 2; ++b) {
      Caller& caller = callers[b];
      for (uint32_t length : lengths) {
        SCOPED_TRACE("item " + std::to_string(id) + ", " + (b == 0 ? "64" : "32") + "-bit, " +
                     std::to_string(length) + " bytes");
        // Every length both ways: GET at even lengths from one process and odd from the other.
        const bool get = (length + b) % 2 == 0;
        const uint32_t verb = get ? ks::KSPROPERTY_TYPE_GET : ks::KSPROPERTY_TYPE_SET;
        // Mostly the item's own property size, so that its handler runs; now and then any.
        uint32_t propertyLength = minProperty;
        const uint32_t pick = m_random() % 16;
        if (pick == 0) propertyLength = m_random() % (minProperty + 9);
        if (pick == 1) propertyLength = m_random() % kPropertyRoom;
        fill(caller.property, kPropertyRoom + kGuard);
        const ks::KsProperty header{set, id, verb};
        std::memcpy(caller.property, &header, sizeof header);
        if (m_random() % 2 == 0) {
          // A small index, a passthrough request with the right tag: paths past the checks.
          const uint32_t index = m_random() % 8;
          std::memcpy(caller.property + 24, &index, sizeof index);
          if (set == KSPROPSETID_DevicePassthrough) {
            const uint32_t tag = kPassthroughRequestTag;
            const uint32_t transfer = length != 0 ? m_random() % (length + 8) : 0;
            std::memcpy(caller.property + 24, &tag, sizeof tag);
            std::memcpy(caller.property + 36, &transfer, sizeof transfer);
          }
        }
        const size_t room = std::max<size_t>(length, kMaxDataBytes) + kGuard;
        fill(caller.data, room);
        const std::vector<uint8_t> before(caller.data, caller.data + room);

        const bool mayPend =
            get && ((set == KSPROPSETID_DirectStream && id == KSPROPERTY_DIRECTSTREAM_WAIT_NOTIFICATION) ||
                    (set == KSPROPSETID_DirectMidi && id == KSPROPERTY_DIRECTMIDI_READ));
        const Call call = Send(caller, caller.propertyAddress, propertyLength, caller.dataAddress,
                               length, mayPend);
        ++calls;
        if (call.status == STATUS_BUFFER_OVERFLOW) {
          ASSERT_TRUE(get);
          ASSERT_NE(item, nullptr);
          EXPECT_EQ(call.information, item->MinData);
        } else {
          ASSERT_LE(call.information, length);
        }
        // What came back: a GET's answer on success or a warning (a size query has no buffer).
        const bool copiedBack =
            get && !NT_ERROR(call.status) && call.status != STATUS_BUFFER_OVERFLOW;
        const size_t answered = copiedBack ? size_t(call.information) : 0;
        ASSERT_TRUE(std::equal(before.begin() + answered, before.end(), caller.data + answered))
            << "bytes past the answer changed (status 0x" << std::hex << uint32_t(call.status)
            << ")";
        if (get && call.status == STATUS_SUCCESS && answered != 0 && AnswerIsStable(set, id)) {
          // The same request over other bytes answers the same bytes.
          const std::vector<uint8_t> first(caller.data, caller.data + answered);
          for (uint32_t i = 0; i < length; ++i) caller.data[i] = uint8_t(~before[i]);
          const Call again = Send(caller, caller.propertyAddress, propertyLength,
                                  caller.dataAddress, length, mayPend);
          ++calls;
          ASSERT_EQ(again.status, call.status);
          ASSERT_EQ(again.information, call.information);
          ASSERT_TRUE(std::equal(first.begin(), first.end(), caller.data))
              << "the answer carries old bytes";
        }

        // Every 16th length also goes to a bad address.
        if (length % 16 == 15) {
          const uint64_t highest = caller.process->HighestUserAddress();
          const uint32_t badLength = length;
          struct Bad {
            uint64_t property, data;
          } const bad[] = {
              {caller.propertyAddress, caller.dataAddress + (1ull << 28)},  // unmapped
              {caller.propertyAddress, highest + 1 + 0x10000},              // kernel space
              {caller.propertyAddress, ~uint64_t(0) - 7},                   // wraps
              {caller.propertyAddress, caller.readOnlyAddress},             // read-only
              {caller.propertyAddress + (1ull << 28), caller.dataAddress},  // property unmapped
          };
          const Bad& which = bad[(length / 16) % std::size(bad)];
          const bool readOnlyOk = which.data == caller.readOnlyAddress && !get;
          const Call refused =
              Send(caller, which.property, propertyLength, which.data, badLength, mayPend);
          ++calls;
          if (!readOnlyOk && badLength != 0) {
            EXPECT_FALSE(NT_SUCCESS(refused.status));
          }
          EXPECT_EQ(caller.readOnlyHost, std::vector<uint8_t>(kMaxDataBytes, 0x3C));
        }
      }
    }
    EXPECT_GE(calls, 1024u) << "item " << id;
  }
}

std::vector<uint32_t> Ids(uint32_t last, std::vector<uint32_t> more = {}) {
  for (uint32_t id = 0; id <= last; ++id) more.push_back(id);
  return more;
}

TEST_F(ControlFilterFuzzTest, DeviceControlSet) {
  Fuzz(KSPROPSETID_DeviceControl, Ids(25, {0xFFFFFFFF}));
}
TEST_F(ControlFilterFuzzTest, DirectStreamSet) {
  Fuzz(KSPROPSETID_DirectStream, Ids(21));
}
TEST_F(ControlFilterFuzzTest, DevicePassthroughSet) {
  Fuzz(KSPROPSETID_DevicePassthrough, Ids(1));
}
TEST_F(ControlFilterFuzzTest, DirectMidiSet) {
  Fuzz(KSPROPSETID_DirectMidi, Ids(16));
}
TEST_F(ControlFilterFuzzTest, DeviceControlSetOnAStoppedDevice) {
  Fuzz(KSPROPSETID_DeviceControl, Ids(25, {0xFFFFFFFF}), true);
}
TEST_F(ControlFilterFuzzTest, DevicePassthroughSetOnAStoppedDevice) {
  Fuzz(KSPROPSETID_DevicePassthrough, Ids(1), true);
}

}  // namespace
}  // namespace cadrel
