// Property fuzzing of the driver's WDM audio and MIDI filters and their streaming pins, in the
// way of the control filter's fuzz test: every item of every property set a filter or pin
// answers (the driver's own, the node properties of its synthesizer nodes, and the standard
// sets the Kernel Streaming layer answers for it), an id past each set's items and a set
// nobody has, GET and SET, every data length and every property length from 0 to 4096, from a
// 64-bit or a 32-bit process, with random property and data bytes and bad user addresses. The
// pins stream meanwhile (audio looped back by the controller, MIDI echoed), and in one run of
// each layout the device is pulled out halfway: the second half goes on the handles left
// open, while the driver winds the streams down.
// What must hold: no request crashes or pends; an answer never claims more than the caller's
// buffer (but for a size query); a SET hands nothing back and a GET nothing past what it
// answered; a GET answers the same bytes whatever the caller's buffer held; a request with a
// bad address is refused. At the end every frame has come back, no page is locked and the
// pool is empty (the fixture checks), with the sanitizers watching throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "cadrel/driver/ControlFilter.h"
#include "cadrel/driver/DriverGuids.h"
#include "devices/ProductController.h"
#include "platform/kernel/Executive.h"
#include "platform/ks/FilterFactory.h"
#include "platform/ks/Guids.h"
#include "platform/ks/IoManager.h"
#include "platform/ks/LayerInternal.h"
#include "platform/win32/InProcessTransport.h"
#include "platform/win32/WdmPinClient.h"
#include "tests/cadrel/driver/DriverFixture.h"

namespace cadrel {
namespace {

constexpr uint32_t kMaxBytes = 4096;  // data and property lengths 0 to this
constexpr uint32_t kGuard = 64;       // bytes past the longest buffer, never to be touched
constexpr uint32_t kCallsPerPump = 64;  // property calls between two steps of the streams

// A set GUID no filter or pin has.
constexpr kernel::Guid kUnknownSet = ks::MakeGuid(0x5F0E3C21, 0x1B7A, 0x4C55, 0x8E, 0x14, 0x3A, 0x92,
                                                  0x61, 0xD0, 0x07, 0xB8);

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

// One item to fuzz: a set and id, and whether it is a node's (sent with the topology flag).
struct Item {
  const kernel::Guid* set;
  uint32_t id;
  bool node;
};

// A handle to fuzz and its items.
struct Target {
  std::string name;
  win32::Handle handle;
  std::vector<Item> items;
};

// The items of a table's sets (each once) and an id past each set's last.
void AddItems(std::vector<Item>& items, const ks::PropertySet* sets, uint32_t count, bool node) {
  for (uint32_t s = 0; s < count; ++s) {
    uint32_t next = 0;
    for (uint32_t i = 0; i < sets[s].PropertiesCount; ++i) {
      const ks::PropertyItem& item = sets[s].PropertyItems[i];
      const bool known = std::any_of(items.begin(), items.end(), [&](const Item& other) {
        return *other.set == *sets[s].Set && other.id == item.PropertyId && other.node == node;
      });
      if (!known) items.push_back({sets[s].Set, item.PropertyId, node});
      next = std::max(next, item.PropertyId + 1);
    }
    const bool known = std::any_of(items.begin(), items.end(), [&](const Item& other) {
      return *other.set == *sets[s].Set && other.id == next && other.node == node;
    });
    if (!known) items.push_back({sets[s].Set, next, node});
  }
}

// The items of a filter (with its nodes' items) or of one of its pins: the driver's, the
// standard ones the layer answers for it, and a set nobody has.
std::vector<Item> ItemsOf(const ks::FilterDescriptor& filter, int pinId) {
  std::vector<Item> items;
  const ks::AutomationTable* own =
      pinId < 0 ? filter.AutomationTable : filter.PinDescriptors[pinId].AutomationTable;
  if (own != nullptr) AddItems(items, own->PropertySets, own->PropertySetsCount, false);
  const ks::ObjectKind kind = pinId < 0 ? ks::ObjectKind::Filter : ks::ObjectKind::Pin;
  for (const kernel::Guid* set : {&ks::KSPROPSETID_Pin, &ks::KSPROPSETID_Topology,
                                  &ks::KSPROPSETID_General, &ks::KSPROPSETID_Connection}) {
    if (const ks::PropertySet* standard = ks::detail::FindStandardSet(kind, *set)) {
      AddItems(items, standard, 1, false);
    }
  }
  for (uint32_t n = 0; n < filter.NodeDescriptorsCount; ++n) {
    const ks::AutomationTable* node = filter.NodeDescriptors[n].AutomationTable;
    if (node != nullptr) AddItems(items, node->PropertySets, node->PropertySetsCount, true);
  }
  items.push_back({&kUnknownSet, 0, false});
  items.push_back({&kUnknownSet, 0, true});
  return items;
}

ks::KsDataRangeAudio WantedRange() {
  ks::KsDataRangeAudio range{};
  range.DataRange.FormatSize = sizeof range;
  range.DataRange.MajorFormat = ks::KSDATAFORMAT_TYPE_AUDIO;
  range.DataRange.SubFormat = ks::KSDATAFORMAT_SUBTYPE_PCM;
  range.DataRange.Specifier = ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  range.MaximumChannels = 2;
  range.MinimumBitsPerSample = range.MaximumBitsPerSample = 16;
  range.MinimumSampleFrequency = range.MaximumSampleFrequency = 44100;
  return range;
}

std::vector<uint8_t> MusicFormat() {
  std::vector<uint8_t> format(sizeof(ks::KsDataFormat));
  ks::KsDataFormat header{};
  header.FormatSize = sizeof header;
  header.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
  header.SubFormat = KSDATAFORMAT_SUBTYPE_MIDI;
  header.Specifier = ks::KSDATAFORMAT_SPECIFIER_NONE;
  memcpy(format.data(), &header, sizeof header);
  return format;
}

// One streaming pin of the caller, its frames kept queued.
struct Stream {
  std::unique_ptr<win32::WdmPinClient> client;
  uint32_t pinId;
  std::vector<uint8_t> render;  // what each render frame carries; empty for a capture pin
  uint64_t streamed = 0;        // frames that came back with success before the removal
};

constexpr uint32_t kMidiRenderPin = 0;   // MIDI byte stream
constexpr uint32_t kMidiCapturePin = 4;

class WdmPropertyFuzzTest : public DriverFixture, public ::testing::WithParamInterface<ks::Bitness> {
 protected:
  void SetUp() override {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    static_cast<devices::ProductController&>(*m_device).LoopRenderToCapture();
    m_device->SetMidiEcho(true);
    m_caller = std::make_unique<win32::InProcessTransport>(GetParam());
    m_process = m_caller->Process();
    m_property = static_cast<uint8_t*>(m_caller->AllocateShared(kMaxBytes + kGuard));
    m_data = static_cast<uint8_t*>(m_caller->AllocateShared(kMaxBytes + kGuard));
    ASSERT_NE(m_property, nullptr);
    ASSERT_NE(m_data, nullptr);
    m_readOnly.assign(kMaxBytes, 0x3C);
    ASSERT_EQ(m_process->MapRegion(m_readOnly.data(), kMaxBytes, ks::kAccessRead, &m_readOnlyAddress),
              STATUS_SUCCESS);
  }

  void TearDown() override {
    for (Stream& stream : m_streams) stream.client->Close();
    m_streams.clear();
    for (win32::Handle filter : m_filters) (void)m_caller->Close(filter);
    m_filters.clear();
    if (m_caller) {
      if (m_property != nullptr) m_caller->FreeShared(m_property);
      if (m_data != nullptr) m_caller->FreeShared(m_data);
      EXPECT_EQ(m_caller->Exit().lockedPages, 0u);
      m_caller.reset();
    }
    kernel::Executive::RunUntilIdle();
    DriverFixture::TearDown();
  }

  // The driver's WDM filters (every audio-category interface but the control filter's) and
  // the streaming pins on them, running with their frames queued.
  void OpenTargets();
  void OpenStream(const std::u16string& path, uint32_t pinId, const std::vector<uint8_t>* format,
                  uint32_t frameBytes, std::vector<uint8_t> render);
  // Takes back the frames that came back and queues them again, then lets 1 ms pass.
  void Pump();
  // Before each call of the sweep: the streams' step, and the removal when its turn comes.
  void Step();
  void Fuzz(const Target& target);
  struct Call {
    NTSTATUS status;
    uint64_t information;
  };
  Call Send(win32::Handle handle, uint64_t propertyAddress, uint32_t propertyLength,
            uint64_t dataAddress, uint32_t dataLength);

  std::unique_ptr<win32::InProcessTransport> m_caller;
  ks::UserProcess* m_process = nullptr;
  uint8_t* m_property = nullptr;
  uint8_t* m_data = nullptr;
  std::vector<uint8_t> m_readOnly;
  uint64_t m_readOnlyAddress = 0;
  std::vector<win32::Handle> m_filters;
  std::vector<Stream> m_streams;
  std::vector<Target> m_targets;
  uint64_t m_calls = 0;
  uint64_t m_removeAt = 0;  // the call before which the device is pulled out
  // A cheap generator: the fuzz draws some kilobytes of random bytes for each call.
  struct Random {
    uint64_t state = 20261213;
    uint64_t Next() {  // splitmix64
      uint64_t z = (state += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      return z ^ (z >> 31);
    }
  } m_random;
  std::string m_where;  // the call under way, for failure messages
};

void WdmPropertyFuzzTest::OpenStream(const std::u16string& path, uint32_t pinId,
                                     const std::vector<uint8_t>* format, uint32_t frameBytes,
                                     std::vector<uint8_t> render) {
  Stream stream{std::make_unique<win32::WdmPinClient>(*m_caller), pinId, std::move(render)};
  win32::WdmPinClient& client = *stream.client;
  std::vector<uint8_t> connection;
  const std::vector<std::u16string> paths = m_caller->EnumerateInterfaces(ks::KSCATEGORY_AUDIO);
  const size_t index = size_t(std::find(paths.begin(), paths.end(), path) - paths.begin());
  ASSERT_EQ(client.OpenFilter(ks::KSCATEGORY_AUDIO, index), STATUS_SUCCESS);
  if (format == nullptr) {
    ASSERT_EQ(client.Intersect(pinId, WantedRange(), &connection), STATUS_SUCCESS);
  } else {
    connection = *format;
  }
  ASSERT_EQ(client.CreatePin(pinId, connection), STATUS_SUCCESS);
  ASSERT_EQ(client.AllocateFrames(4, frameBytes), STATUS_SUCCESS);
  ASSERT_EQ(client.SetState(ks::KsState::Pause), STATUS_SUCCESS);
  for (uint32_t i = 0; i < 4; ++i) {
    if (!stream.render.empty()) memcpy(client.FrameData(i), stream.render.data(), stream.render.size());
    ASSERT_EQ(client.QueueFrame(i, uint32_t(stream.render.size())), STATUS_SUCCESS);
  }
  ASSERT_EQ(client.SetState(ks::KsState::Run), STATUS_SUCCESS);
  m_streams.push_back(std::move(stream));
}

void WdmPropertyFuzzTest::OpenTargets() {
  const std::vector<std::u16string> paths = m_caller->EnumerateInterfaces(ks::KSCATEGORY_AUDIO);
  auto pathOf = [&](std::u16string_view reference) {
    for (const std::u16string& path : paths) {
      if (path.ends_with(u"\\" + std::u16string(reference))) return path;
    }
    ADD_FAILURE() << "no filter " << std::string(reference.begin(), reference.end());
    return std::u16string();
  };
  // The first render and capture pairs, and the MIDI filter's byte-stream pins: a render
  // frame plays a note through the controller, whose echo brings it back to the capture pin.
  const std::vector<uint8_t> note = {0, 0, 0, 0, 3, 0, 0, 0, 0x90, 0x3C, 0x64, 0};
  ASSERT_NO_FATAL_FAILURE(OpenStream(pathOf(u"LINE12O"), 0, nullptr, 441 * 4, std::vector<uint8_t>(441 * 4, 0x11)));
  ASSERT_NO_FATAL_FAILURE(OpenStream(pathOf(u"LINE12I"), 0, nullptr, 441 * 4, {}));
  const std::vector<uint8_t> music = MusicFormat();
  ASSERT_NO_FATAL_FAILURE(OpenStream(pathOf(u"ZAVROGO"), kMidiRenderPin, &music, 64, note));
  ASSERT_NO_FATAL_FAILURE(OpenStream(pathOf(u"ZAVROGO"), kMidiCapturePin, &music, 64, {}));

  // Every WDM filter (every audio-category interface but the control filter's), through the
  // handle of a stream on it or one of its own, and every streaming pin.
  for (const std::u16string& path : paths) {
    const std::u16string reference = path.substr(path.rfind(u'\\') + 1);
    ks::FilterFactory* factory = ks::FilterFactoryFromReferenceString(Device(), reference);
    ASSERT_NE(factory, nullptr);
    if (factory->FilterDescriptor->AutomationTable == &kControlFilterAutomation) continue;
    const ks::FilterDescriptor& descriptor = *factory->FilterDescriptor;
    const std::string name(reference.begin(), reference.end());
    win32::Handle filter = 0;
    for (const Stream& stream : m_streams) {
      if (stream.client->FilterPath() == path && filter == 0) filter = stream.client->FilterHandle();
    }
    if (filter == 0) {
      ASSERT_EQ(m_caller->Open(path, ks::GENERIC_READ | ks::GENERIC_WRITE,
                               ks::FILE_SHARE_READ | ks::FILE_SHARE_WRITE, &filter),
                STATUS_SUCCESS);
      m_filters.push_back(filter);
    }
    m_targets.push_back({name + " filter", filter, ItemsOf(descriptor, -1)});
    for (const Stream& stream : m_streams) {
      if (stream.client->FilterPath() != path) continue;
      m_targets.push_back({name + " pin " + std::to_string(stream.pinId), stream.client->PinHandle(),
                           ItemsOf(descriptor, int(stream.pinId))});
    }
  }
}

void WdmPropertyFuzzTest::Pump() {
  for (Stream& stream : m_streams) {
    win32::WdmPinClient& client = *stream.client;
    for (uint32_t i = 0; i < 4; ++i) {
      const NTSTATUS status = client.WaitFrame(i, 0);
      if (status == STATUS_TIMEOUT) continue;
      if (status == STATUS_SUCCESS && m_calls < m_removeAt) ++stream.streamed;
      if (!stream.render.empty()) memcpy(client.FrameData(i), stream.render.data(), stream.render.size());
      (void)client.QueueFrame(i, uint32_t(stream.render.size()));  // refused once the device is gone
    }
  }
  kernel::Executive::AdvanceMilliseconds(1);
}

WdmPropertyFuzzTest::Call WdmPropertyFuzzTest::Send(win32::Handle handle, uint64_t propertyAddress,
                                                    uint32_t propertyLength, uint64_t dataAddress,
                                                    uint32_t dataLength) {
  Sink sink;
  const NTSTATUS status = ks::DeviceIoControl(m_process, handle, ks::IOCTL_KS_PROPERTY, propertyAddress,
                                              propertyLength, dataAddress, dataLength, &sink);
  if (status == STATUS_PENDING) {
    ADD_FAILURE() << "a property request pends: " << m_where;
    EXPECT_EQ(ks::CancelIo(m_process, handle), STATUS_SUCCESS);
  }
  EXPECT_EQ(sink.calls, 1) << m_where;
  return {sink.status, sink.information};
}

void WdmPropertyFuzzTest::Step() {
  if (++m_calls % kCallsPerPump == 0) Pump();
  if (m_calls == m_removeAt) {
    m_host->Unplug();  // the handles stay open: requests on them still reach the driver
    kernel::Executive::AdvanceMilliseconds(1);
  }
}

void WdmPropertyFuzzTest::Fuzz(const Target& target) {
  const bool bits32 = GetParam() == ks::Bitness::Bits32;
  const uint64_t propertyAddress = m_caller->UserAddress(m_property);
  const uint64_t dataAddress = m_caller->UserAddress(m_data);
  constexpr size_t kRoom = kMaxBytes + kGuard;
  // The data buffer as it must be after a call that answers nothing: its random bytes are
  // laid down anew up to the call's length and the guard past it, the rest stays.
  std::vector<uint8_t> expected(m_data, m_data + kRoom);
  auto fill = [&](uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; i += 8) {
      const uint64_t word = m_random.Next();
      std::memcpy(bytes + i, &word, std::min<size_t>(8, count - i));
    }
  };
  std::vector<uint32_t> propertyLengths(kMaxBytes + 1);
  for (const Item& item : target.items) {
    // Each length is a data length once and a property length once, in one call: the property
    // lengths are the data lengths shuffled. A few fall below the item's property size; with
    // the rest its handler runs.
    std::iota(propertyLengths.begin(), propertyLengths.end(), 0u);
    for (uint32_t i = kMaxBytes; i > 0; --i) std::swap(propertyLengths[i], propertyLengths[m_random.Next() % (i + 1)]);
    for (uint32_t length = 0; length <= kMaxBytes; ++length) {
      Step();
      const uint32_t propertyLength = propertyLengths[length];
      m_where = target.name + ", " + (item.set == &kUnknownSet ? "unknown set" : "set") + " item " +
                std::to_string(item.id) + (item.node ? " (node)" : "") + ", " +
                std::to_string(propertyLength) + " property and " + std::to_string(length) +
                " data bytes";
      // Every length both ways over the two layouts: GET at even lengths from one, odd from
      // the other.
      const bool get = (length + (bits32 ? 1 : 0)) % 2 == 0;
      uint32_t flags = get ? ks::KSPROPERTY_TYPE_GET : ks::KSPROPERTY_TYPE_SET;
      if (item.node) flags |= ks::KSPROPERTY_TYPE_TOPOLOGY;
      fill(m_property, std::min<size_t>(propertyLength + 8, kRoom));
      const ks::KsProperty header{*item.set, item.id, flags};
      std::memcpy(m_property, &header, sizeof header);
      if (m_random.Next() % 4 != 0) {
        // A small pin or node id: paths past the checks.
        const uint32_t index = uint32_t(m_random.Next() % 8);
        std::memcpy(m_property + 24, &index, sizeof index);
      }
      fill(expected.data(), length + kGuard);
      std::memcpy(m_data, expected.data(), length + kGuard);

      const Call call = Send(target.handle, propertyAddress, propertyLength, dataAddress, length);
      if (call.status == STATUS_BUFFER_OVERFLOW) {
        ASSERT_TRUE(get) << m_where;
        ASSERT_LE(call.information, 1u << 16) << m_where;
      } else {
        ASSERT_LE(call.information, length) << m_where;
      }
      const bool copiedBack = get && !NT_ERROR(call.status) && call.status != STATUS_BUFFER_OVERFLOW;
      const size_t answered = copiedBack ? size_t(call.information) : 0;
      ASSERT_EQ(std::memcmp(expected.data() + answered, m_data + answered, kRoom - answered), 0)
          << "bytes past the answer changed (status 0x" << std::hex << uint32_t(call.status)
          << "): " << m_where;
      if (answered != 0 && call.status == STATUS_SUCCESS) {
        // The same request over other bytes answers the same bytes.
        const std::vector<uint8_t> first(m_data, m_data + answered);
        for (uint32_t i = 0; i < length; ++i) m_data[i] = uint8_t(~expected[i]);
        const Call again = Send(target.handle, propertyAddress, propertyLength, dataAddress, length);
        ASSERT_EQ(again.status, call.status) << m_where;
        ASSERT_EQ(again.information, call.information) << m_where;
        ASSERT_EQ(std::memcmp(first.data(), m_data, answered), 0) << "the answer carries old bytes: " << m_where;
      }
      std::memcpy(expected.data(), m_data, length);

      // Every 16th length also goes to a bad address.
      if (length % 16 == 15) {
        const uint64_t highest = m_process->HighestUserAddress();
        struct Bad {
          uint64_t property, data;
        } const bad[] = {
            {propertyAddress, dataAddress + (1ull << 28)},  // unmapped
            {propertyAddress, highest + 1 + 0x10000},       // kernel space
            {propertyAddress, ~uint64_t(0) - 7},            // wraps
            {propertyAddress, m_readOnlyAddress},           // read-only
            {propertyAddress + (1ull << 28), dataAddress},  // property unmapped
        };
        const Bad& which = bad[(length / 16) % std::size(bad)];
        const bool readOnlyOk = which.data == m_readOnlyAddress && !get;
        const Call refused = Send(target.handle, which.property, propertyLength, which.data, length);
        if (!readOnlyOk) {
          EXPECT_FALSE(NT_SUCCESS(refused.status)) << m_where;
        }
        EXPECT_EQ(m_readOnly, std::vector<uint8_t>(kMaxBytes, 0x3C)) << m_where;
      }
    }
  }
}

// The device is pulled out halfway through the calls; the 32-bit layout takes the targets in
// the other order, so that each is fuzzed streaming in one layout and after the removal in
// the other.
TEST_P(WdmPropertyFuzzTest, EveryItemAtEveryLengthWhileStreamingAndAfterARemoval) {
  ASSERT_NO_FATAL_FAILURE(OpenTargets());
  if (GetParam() == ks::Bitness::Bits32) std::reverse(m_targets.begin(), m_targets.end());
  size_t items = 0;
  for (const Target& target : m_targets) items += target.items.size();
  m_removeAt = uint64_t(items) * (kMaxBytes + 1) / 2;
  for (const Target& target : m_targets) ASSERT_NO_FATAL_FAILURE(Fuzz(target));
  EXPECT_GE(m_calls, m_removeAt);

  // The application stops its pins, as the audio stack does when the device goes: every
  // frame comes back. Each pin had streamed until the removal.
  for (Stream& stream : m_streams) {
    EXPECT_GT(stream.streamed, 100u) << "pin " << stream.pinId;
    EXPECT_EQ(stream.client->SetState(ks::KsState::Stop), STATUS_SUCCESS);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_NE(stream.client->WaitFrame(i, 100), STATUS_TIMEOUT);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, WdmPropertyFuzzTest,
                         ::testing::Values(ks::Bitness::Bits64, ks::Bitness::Bits32),
                         [](const ::testing::TestParamInfo<ks::Bitness>& info) {
                           return info.param == ks::Bitness::Bits32 ? "Bits32" : "Bits64";
                         });

}  // namespace
}  // namespace cadrel
