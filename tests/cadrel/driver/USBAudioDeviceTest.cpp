// The device model on simulated devices, with its real engine and configuration builder: the
// start-up order and its failures (every allocation of creation and start failed in turn),
// the product defaults and default pin groups, rates, latencies, the clock status, the
// streaming-settings record, MIDI port users and the mix-matrix block.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cadrel/driver/ChannelNameTable.h"
#include "cadrel/driver/ProductDevice.h"
#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/SpinLock.h"
#include "platform/registry/MachineState.h"
#include "platform/usb/SimulatedPdo.h"
#include "tests/cadrel/driver/BackgroundCall.h"
#include "tests/cadrel/driver/PoolCheckedTest.h"
#include "tools/session/EngineSession.h"
#include "tools/session/SessionDevice.h"

namespace cadrel {
namespace {

namespace fx = devices::fixtures;
using demo::SessionDevice;

std::u16string Text(const char16_t* text) { return text != nullptr ? text : u""; }

// The product without its media-category names: each start writes 90 registry values, to
// disk, and a failure among them is skipped by design.
class QuietProductDevice : public ProductDevice {
 public:
  using ProductDevice::ProductDevice;
  void RegisterMediaCategoryNames() override {}
};

// The product with the device clock's rates kept (the product defaults would set {44100}).
class ClockRatesDevice : public QuietProductDevice {
 public:
  using QuietProductDevice::QuietProductDevice;
  NTSTATUS ApplyProductRateDefaults(uint32_t flag) override {
    return flag != 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
  }
};

// The product, with a hook run each time the clock source is selected: inside the rate
// change, while the clock marker is set.
class ClockHookDevice : public ClockRatesDevice {
 public:
  using ClockRatesDevice::ClockRatesDevice;
  NTSTATUS SelectClockSource(uint32_t index) override {
    if (onSelect) onSelect();
    return ClockRatesDevice::SelectClockSource(index);
  }
  std::function<void()> onSelect;
};

// The product, which holds one thread at a gate when it asks for the engine for the
// `holdAtCall`-th time, until the test opens the gate: a test places one call inside
// another there.
class HeldEngineDevice : public QuietProductDevice {
 public:
  using QuietProductDevice::QuietProductDevice;
  StreamingEngine& GetEngine() override {
    if (std::this_thread::get_id() == holder.load() && --holdAtCall == 0) {
      held.store(true);
      (void)gate.Wait();
    }
    return QuietProductDevice::GetEngine();
  }
  // Holds the calling thread at its `call`-th request for the engine.
  void HoldThisThread(int call) {
    holdAtCall = call;
    holder.store(std::this_thread::get_id());
  }
  std::atomic<std::thread::id> holder;
  int holdAtCall = 0;  // the holder's own
  std::atomic<bool> held{false};
  kernel::Event gate;
};

template <class Product>
SessionDevice::Factory FactoryOf() {
  return [](IDeviceModelOwner& owner, const char16_t* path, DeviceListener* listener,
            IEngineListener* hubListener, DeviceModelObjects& objects) {
    return USBAudioDevice::Create<Product>(owner, path, listener, hubListener, objects);
  };
}

// A simulated device on its bus with the device model above it (by default the product
// without its media-category names).
struct Stand {
  explicit Stand(std::optional<fx::DescriptorSet> set = {},
                 SessionDevice::Factory factory = FactoryOf<QuietProductDevice>(),
                 std::vector<uint32_t> clockRates = {}) {
    if (set) {
      devices::SimulatedDeviceOptions options;
      if (!clockRates.empty()) options.clockRates = std::move(clockRates);
      device = std::make_unique<devices::SimulatedDevice>(std::move(*set), options);
    } else if (!clockRates.empty()) {
      devices::SimulatedDeviceOptions options;
      options.highSpeed = true;
      options.clockRates = std::move(clockRates);
      device = std::make_unique<devices::SimulatedDevice>(fx::ProductController(), options);
    } else {
      device = std::make_unique<devices::ProductController>();
    }
    pdo = std::make_unique<usb::SimulatedPdo>(*device);
    context = std::make_unique<SessionDevice>(pdo->DeviceObject(), demo::kServiceKeyPath, factory);
  }
  ~Stand() {
    context.reset();
    kernel::Executive::RunUntilIdle();
    pdo.reset();
  }
  USBAudioDevice& Model() { return *context->Model(); }
  StreamingEngine& Engine() { return Model().GetEngine(); }
  AudioConfigurationRef Configuration() { return Model().Configurations().GetCurrentAudioConfiguration(); }

  std::unique_ptr<devices::SimulatedDevice> device;
  std::unique_ptr<usb::SimulatedPdo> pdo;
  std::unique_ptr<SessionDevice> context;
};

struct Group {
  uint32_t first;
  uint32_t count;
  std::u16string name;
  bool operator==(const Group&) const = default;
};

std::vector<Group> GroupsOf(const ChannelList& list) {
  std::vector<Group> groups;
  for (uint64_t i = 0; i < list.GroupingCount(); ++i) {
    groups.push_back({list.Grouping(i).firstChannel, list.Grouping(i).channelCount,
                      Text(list.GroupingName(i))});
  }
  return groups;
}

std::ostream& operator<<(std::ostream& out, const Group& g) {
  std::string name;
  for (char16_t c : g.name) name += char(c);
  return out << "{" << g.first << ", " << g.count << ", " << name << "}";
}

class USBAudioDeviceTest : public PoolCheckedTest {};

TEST_F(USBAudioDeviceTest, TheProductStartsWithItsDefaultsAndAStartWithoutAStopChangesNothing) {
  Stand stand({}, &ProductDevice::Create);
  ASSERT_EQ(stand.context->Start(), STATUS_SUCCESS);
  USBAudioDevice& model = stand.Model();
  EXPECT_TRUE(model.IsStarted());
  EXPECT_TRUE(stand.Engine().IsOpen());

  AudioConfigurationRef c = stand.Configuration();
  ASSERT_TRUE(c);
  EXPECT_EQ(std::vector<uint32_t>(c->Rates().begin(), c->Rates().end()), std::vector<uint32_t>{44100});
  EXPECT_EQ(c->PacketFrames()[0], 46u);
  EXPECT_EQ(c->MinimumBufferFrames()[0], 16u);
  EXPECT_EQ(c->SecondBufferFrames()[0], 16u);
  EXPECT_EQ(c->MaxClientBufferFrames(), 2048u);
  EXPECT_EQ(c->EngineBlockFrames(), 512u);
  EXPECT_EQ(Text(c->CaptureChannels().FriendlyName(1)), u"In 2");
  EXPECT_EQ(Text(c->RenderChannels().FriendlyName(3)), u"Out 4");
  // The default pin groups, each identified by its entry of the channel-name table.
  EXPECT_EQ(GroupsOf(c->RenderChannels()),
            (std::vector<Group>{{0, 4, u"Multichannel"}, {0, 2, u"Line 1/2"}, {2, 2, u"Line 3/4"}}));
  EXPECT_EQ(GroupsOf(c->CaptureChannels()), (std::vector<Group>{{0, 2, u"Line 1/2"}}));
  const kernel::Guid line12 = LookupChannelName(kChannelNameLine12).guid;
  EXPECT_EQ(std::memcmp(c->RenderChannels().GroupingId(1).data(), &line12, 16), 0);
  // The mix engine runs the configuration the builder holds.
  EXPECT_EQ(model.GetAudioConfiguration()->ConfigurationID(), c->ConfigurationID());
  uint32_t rates[4] = {};
  EXPECT_EQ(model.GetSampleRateList(rates, 4), 1u);
  EXPECT_EQ(rates[0], 44100u);

  PoolRef<const MidiStreamerConfiguration> midi =
      model.Configurations().GetCurrentMidiConfiguration();
  ASSERT_TRUE(midi);
  EXPECT_EQ(Text(midi->RenderFriendlyName(0)), u"ZAVRO GO +");
  EXPECT_EQ(Text(midi->CaptureFriendlyName(0)), u"ZAVRO GO +");
  MidiConfigurationView view;
  EXPECT_EQ(model.GetMidiConfiguration(view), kResultOk);
  EXPECT_EQ(view.configurationId, midi->ConfigurationID());

  // The pin names' display names are registered with the system.
  char16_t guid[kGuidTextCapacity];
  ASSERT_EQ(FormatGuidText(line12, guid, kGuidTextCapacity), STATUS_SUCCESS);
  registry::Value value;
  EXPECT_EQ(registry::MachineStore().GetValue(
                registry::Root::LocalMachine,
                u"System\\CurrentControlSet\\Control\\MediaCategories\\" + std::u16string(guid),
                registry::View::Bits64, u"Name", &value),
            registry::Status::Ok);

  SessionDevice::Events events = stand.context->GetEvents();
  EXPECT_EQ(events.passthroughChanges, 1u);
  EXPECT_EQ(events.refreshRequests, 1u);
  const size_t requests = stand.device->ControlRequests().size();
  EXPECT_EQ(model.StartDeviceModel(), STATUS_SUCCESS);
  EXPECT_EQ(stand.device->ControlRequests().size(), requests);
  EXPECT_EQ(stand.context->GetEvents().passthroughChanges, 1u);

  // Stopped and started again (a power cycle): the defaults apply again, the configuration is
  // the one the mix engine still holds (nothing to refresh).
  model.StopDeviceModel(kClosePowerDown);
  EXPECT_FALSE(model.IsStarted());
  EXPECT_FALSE(stand.Engine().IsOpen());
  EXPECT_EQ(model.StartDeviceModel(), STATUS_SUCCESS);
  EXPECT_TRUE(model.IsStarted());
  EXPECT_EQ(stand.Configuration()->EngineBlockFrames(), 512u);
  EXPECT_EQ(stand.context->GetEvents().passthroughChanges, 2u);
  EXPECT_EQ(stand.context->GetEvents().refreshRequests, 1u);
}

TEST_F(USBAudioDeviceTest, AStartStepTheDeviceRefusesFailsTheStartAndLeavesTheModelStopped) {
  struct Case {
    const char* what;
    std::function<bool(const usb::SetupPacket&)> refuse;
  };
  const Case cases[] = {
      {"the device descriptor",
       [](const usb::SetupPacket& s) { return s.bRequest == 6 && (s.wValue >> 8) == 1; }},
      {"the configuration descriptor",
       [](const usb::SetupPacket& s) { return s.bRequest == 6 && (s.wValue >> 8) == 2; }},
      {"the configuration", [](const usb::SetupPacket& s) { return s.bRequest == 9 && s.bmRequestType == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stand stand;
    stand.device->SetRequestHandler(
        [&](const usb::SetupPacket& setup, uint8_t*) -> std::optional<usb::DeviceReply> {
          if (c.refuse(setup)) return usb::DeviceReply::Stall();
          return std::nullopt;
        });
    const NTSTATUS status = stand.context->Start();
    EXPECT_TRUE(NT_ERROR(status)) << std::hex << status;
    EXPECT_FALSE(stand.Model().IsStarted());
    EXPECT_FALSE(stand.Engine().IsOpen());
  }
}

// Every allocation of the model's creation and start fails in turn, on the product and on a
// device without audio. Each either fails the start with a clear status or leaves a device
// that works; a start that failed, tried again, gives a device that works whole; the
// teardown leaves no block. (The product here writes no media-category
// names: they are best-effort registry writes, each costly on disk.)
TEST_F(USBAudioDeviceTest, AFailedAllocationAnywhereInCreationOrStartFailsItCleanly) {
  for (const bool audio : {true, false}) {
    SCOPED_TRACE(audio ? "the product" : "a MIDI adapter");
    uint32_t failedStarts = 0;
    for (size_t n = 1;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      const size_t failuresBefore = kernel::PoolFailures();
      const size_t blocksBefore = kernel::PoolLiveBlocks();
      bool faultFired = false;
      {
        kernel::FailNthAllocationOfAnyTag(n);
        Stand stand(audio ? std::optional<fx::DescriptorSet>() : fx::MidiAdapter());
        NTSTATUS status = stand.context->Start();
        faultFired = kernel::PoolFailures() != failuresBefore;
        kernel::ClearPoolFaults();
        if (!NT_SUCCESS(status)) {
          ++failedStarts;
          EXPECT_TRUE(status == STATUS_INSUFFICIENT_RESOURCES || status == STATUS_UNSUCCESSFUL)
              << std::hex << status;
          // Started again (the next power-up), a model that was made starts whole: nothing
          // the failed start left half done is taken for done.
          if (stand.context->Model() != nullptr) {
            EXPECT_FALSE(stand.Model().IsStarted());
            status = stand.context->Start();
          }
        }
        if (stand.context->Model() != nullptr) {
          ASSERT_EQ(status, STATUS_SUCCESS);
          EXPECT_TRUE(stand.Model().IsStarted());
          EXPECT_TRUE(stand.Engine().IsOpen());
          if (audio) {
            // Streams without a client (the run switch keeps audio going), with its mix matrix
            // and its peaks.
            ASSERT_EQ(stand.Model().SetEngineRun(true), STATUS_SUCCESS);
            uint32_t peaks[kMaxPeakValues];
            uint32_t count = kMaxPeakValues;
            EXPECT_EQ(stand.Model().ReadRenderPeaks(peaks, count), STATUS_SUCCESS);
            demo::Wait(100);
            EXPECT_GT(stand.Engine().GetStatistics().capturePackets, 10u);
            std::vector<uint64_t> block(kMixMatrixBlockDimension * kMixMatrixBlockDimension);
            EXPECT_EQ(stand.Model().GetMixMatrix(0, 6, 0, 4, block.data()), STATUS_SUCCESS);
            count = kMaxPeakValues;
            EXPECT_EQ(stand.Model().ReadRenderPeaks(peaks, count), STATUS_SUCCESS);
            EXPECT_EQ(count, 4u);
          }
        }
      }
      kernel::Executive::RunUntilIdle();
      char report[1024];
      kernel::FormatPoolLeakReport(report, sizeof report);
      ASSERT_EQ(kernel::PoolLiveBlocks(), blocksBefore) << report;
      if (!faultFired) break;  // past the last allocation of the path
    }
    EXPECT_GT(failedStarts, 10u);
  }
}

TEST_F(USBAudioDeviceTest, DefaultPinGroupsFollowTheChannelsAndTheirTags) {
  constexpr uint32_t kSpdif = 0x73706466;
  constexpr uint32_t kLine = kChannelTagLine;
  struct Case {
    const char* what;
    bool render;
    uint32_t names;              // channel names given (at least the device's 4 or 2)
    std::vector<uint32_t> tags;  // empty: all 'line'
    std::vector<Group> groups;
  };
  // A 13th line pair has no name of its own: it would be a second "Multichannel", whose
  // factory is refused as a duplicate name, so it has no group beside the one of all
  // channels. So for a second digital pair.
  std::vector<Group> wide = {{0, 26, u"Multichannel"}};
  const char16_t* wideNames[] = {u"Line 01/02", u"Line 03/04", u"Line 05/06", u"Line 07/08",
                                 u"Line 09/10", u"Line 11/12", u"Line 13/14", u"Line 15/16",
                                 u"Line 17/18", u"Line 19/20", u"Line 21/22", u"Line 23/24"};
  for (uint32_t p = 0; p < 12; ++p) wide.push_back({2 * p, 2, wideNames[p]});
  const Case cases[] = {
      {"the product's capture", false, 2, {}, {{0, 2, u"Line 1/2"}}},
      {"an odd channel count", false, 3, {}, {{0, 3, u"Multichannel"}, {0, 2, u"Line 1/2"}, {2, 1, u"Input"}}},
      {"a digital second pair", true, 4, {kLine, kLine, kSpdif, kSpdif},
       {{0, 4, u"Multichannel"}, {0, 2, u"Line 1/2"}, {2, 2, u"S/PDIF"}}},
      {"a digital pair is not a line pair", true, 6, {kSpdif, kSpdif, kLine, kLine, kLine, kLine},
       {{0, 6, u"Multichannel"}, {0, 2, u"S/PDIF"}, {2, 2, u"Line 1/2"}, {4, 2, u"Line 3/4"}}},
      {"two digital pairs", true, 6, {kLine, kLine, kSpdif, kSpdif, kSpdif, kSpdif},
       {{0, 6, u"Multichannel"}, {0, 2, u"Line 1/2"}, {2, 2, u"S/PDIF"}}},
      {"ten channels", true, 10, {},
       {{0, 10, u"Multichannel"}, {0, 2, u"Line 1/2"}, {2, 2, u"Line 3/4"}, {4, 2, u"Line 5/6"},
        {6, 2, u"Line 7/8"}, {8, 2, u"Line 9/10"}}},
      {"more than ten channels", true, 26, {}, wide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stand stand;
    ASSERT_EQ(stand.context->Start(), STATUS_SUCCESS);
    USBAudioDevice& model = stand.Model();
    std::vector<std::u16string> text(c.names);
    std::vector<const char16_t*> names(c.names);
    for (uint32_t i = 0; i < c.names; ++i) {
      text[i] = u"Channel " + std::u16string(1, char16_t(u'A' + i));
      names[i] = text[i].c_str();
    }
    if (c.render) {
      ASSERT_EQ(model.ConfigOverrideRenderChannelNames(names.data(), c.names), STATUS_SUCCESS);
      if (!c.tags.empty()) {
        ASSERT_EQ(model.ConfigOverrideRenderChannelTags(c.tags.data(), uint32_t(c.tags.size())),
                  STATUS_SUCCESS);
      }
    } else {
      ASSERT_EQ(model.ConfigOverrideCaptureChannelNames(names.data(), c.names), STATUS_SUCCESS);
    }
    ASSERT_EQ(model.BuildDefaultPinGroups(c.render), STATUS_SUCCESS);
    AudioConfigurationRef configuration = stand.Configuration();
    EXPECT_EQ(GroupsOf(c.render ? configuration->RenderChannels() : configuration->CaptureChannels()),
              c.groups);
  }
}

TEST_F(USBAudioDeviceTest, APinGroupKeyListThatDoesNotFitGivesOneGroupOfAllChannels) {
  Stand stand;
  ASSERT_EQ(stand.context->Start(), STATUS_SUCCESS);
  USBAudioDevice& model = stand.Model();
  const auto render = [&] { return GroupsOf(stand.Configuration()->RenderChannels()); };

  const uint32_t single[] = {kChannelNameLine12};  // one key for two pairs
  EXPECT_EQ(model.ConfigOverrideRenderPinGroups(single, 1), STATUS_SUCCESS);
  EXPECT_EQ(render(), (std::vector<Group>{{0, 4, u"Line 1/2"}}));

  const uint32_t fitting[] = {kChannelNameMultichannel, kChannelNameLine12, kChannelNameOutput};
  EXPECT_EQ(model.ConfigOverrideRenderPinGroups(fitting, 3), STATUS_SUCCESS);
  EXPECT_EQ(render(), (std::vector<Group>{{0, 4, u"Multichannel"}, {0, 2, u"Line 1/2"},
                                          {2, 2, u"Output"}}));

  EXPECT_EQ(model.ConfigOverrideRenderPinGroups(nullptr, 2), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(model.ConfigOverrideRenderPinGroups(nullptr, 0), STATUS_SUCCESS);
  EXPECT_TRUE(render().empty());

  // A device that does not capture has no capture pins, though the product named two
  // capture channels for it.
  Stand renderOnly(fx::AsyncRenderWithFeedback());
  ASSERT_EQ(renderOnly.context->Start(), STATUS_SUCCESS);
  EXPECT_EQ(renderOnly.Model().BuildDefaultPinGroups(false), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(renderOnly.Configuration()->CaptureChannels().GroupingCount(), 0u);
  EXPECT_NE(renderOnly.Configuration()->RenderChannels().GroupingCount(), 0u);
}

TEST_F(USBAudioDeviceTest, TheNearestListedRateWinsTheLowerOnATie) {
  struct Case {
    uint32_t rate;
    uint32_t index;
  };
  {
    SCOPED_TRACE("the product's one rate");
    Stand stand;
    ASSERT_EQ(stand.context->Start(), STATUS_SUCCESS);
    uint32_t id = 0;
    EXPECT_EQ(stand.Model().FindNearestSampleRate(48000, id), 0u);
    EXPECT_EQ(id, stand.Configuration()->ConfigurationID());
    EXPECT_TRUE(stand.Model().IsSampleRateSupported(44100));
    EXPECT_FALSE(stand.Model().IsSampleRateSupported(48000));
  }
  Stand stand({}, FactoryOf<ClockRatesDevice>(), {44100, 48000, 96000});
  ASSERT_EQ(stand.context->Start(), STATUS_SUCCESS);
  const Case cases[] = {
      {8000, 0}, {44100, 0}, {46050, 0}, {46051, 1}, {48000, 1}, {72000, 1}, {72001, 2}, {192000, 2},
  };
  for (const Case& c : cases) {
    uint32_t id = 0;
    EXPECT_EQ(stand.Model().FindNearestSampleRate(c.rate, id), c.index) << c.rate;
  }
  EXPECT_TRUE(stand.Model().IsSampleRateSupported(96000));
  EXPECT_FALSE(stand.Model().IsSampleRateSupported(32000));
  // While a client streams only the current rate is.
  demo::CaptureClient client;
  ASSERT_TRUE(client.Open(*stand.context->Hub(), *stand.Configuration()));
  demo::Wait(20);
  EXPECT_TRUE(stand.Model().IsSampleRateSupported(44100));
  EXPECT_FALSE(stand.Model().IsSampleRateSupported(48000));
  client.Close(*stand.context->Hub());
}

TEST_F(USBAudioDeviceTest, LatenciesAddTheBufferToTheTransports) {
  Stand stand;
  ASSERT_EQ(stand.context->Start(), STATUS_SUCCESS);
  // At the product's rate (whose table lists extra frames) and at another.
  for (const uint32_t rate : {44100u, 48000u}) {
    uint32_t output = 0, input = 0, in = 0, out = 0;
    stand.Engine().GetLatencies(rate, input, output);
    EXPECT_EQ(stand.Model().GetLatencies(rate, 512, in, out), STATUS_SUCCESS);
    EXPECT_EQ(in, input + 512) << rate;
    EXPECT_EQ(out, output + 512) << rate;
  }
  // The callback delay is how far ahead of the device render clients write: it lengthens the
  // output side alone.
  uint32_t in3 = 0, out3 = 0, in8 = 0, out8 = 0;
  stand.Engine().SetCallbackDelay(3);
  EXPECT_EQ(stand.Model().GetLatencies(44100, 512, in3, out3), STATUS_SUCCESS);
  stand.Engine().SetCallbackDelay(8);
  EXPECT_EQ(stand.Model().GetLatencies(44100, 512, in8, out8), STATUS_SUCCESS);
  EXPECT_EQ(in8, in3);
  EXPECT_GT(out8, out3);
  // A device without audio: the buffer and 2 ms of frames, and a failure.
  Stand adapter(fx::MidiAdapter());
  ASSERT_EQ(adapter.context->Start(), STATUS_SUCCESS);
  uint32_t in = 0, out = 0;
  EXPECT_EQ(adapter.Model().GetLatencies(48000, 256, in, out), NTSTATUS(0x80004005u));
  EXPECT_EQ(in, 256u + 96);
  EXPECT_EQ(out, 256u + 96);
}

TEST_F(USBAudioDeviceTest, SetAudioConfigurationTakesANewConfigurationAndAnswers1ForTheSame) {
  Stand stand;
  ASSERT_EQ(stand.context->Start(), STATUS_SUCCESS);
  USBAudioDevice& model = stand.Model();
  AudioConfigurationRef current = stand.Configuration();
  const uint32_t refreshes = stand.context->GetEvents().refreshRequests;
  EXPECT_EQ(model.SetAudioConfiguration(current, -1), 1);
  EXPECT_EQ(stand.context->GetEvents().refreshRequests, refreshes);

  PoolRef<AudioStreamerConfiguration> other = current->Clone();
  ASSERT_TRUE(other);
  ASSERT_EQ(other->SetConfigurationId(current->ConfigurationID() + 100), STATUS_SUCCESS);
  EXPECT_EQ(model.SetAudioConfiguration(other, -1), kResultOk);
  EXPECT_EQ(model.GetAudioConfiguration()->ConfigurationID(), current->ConfigurationID() + 100);
  EXPECT_EQ(stand.context->GetEvents().refreshRequests, refreshes + 1);

  // More rates than the model lists: refused, nothing changes.
  const uint32_t rates[] = {44100, 48000};
  PoolRef<AudioStreamerConfiguration> wider = current->Clone();
  ASSERT_EQ(wider->SetConfigurationId(current->ConfigurationID() + 200), STATUS_SUCCESS);
  ASSERT_EQ(wider->SetRates(2, rates), STATUS_SUCCESS);
  EXPECT_EQ(model.SetAudioConfiguration(wider, -1), kResultInvalidArg);
  EXPECT_EQ(model.GetAudioConfiguration()->ConfigurationID(), current->ConfigurationID() + 100);
}

// The clock status is computed while the rate changes (ApplySampleRate selects the clock
// source with the marker set, where the test asks for an update), from what the device clock
// answers; each step follows the one before it on one device.
TEST_F(USBAudioDeviceTest, TheClockStatusFollowsTheDeviceClockWhileTheRateChanges) {
  Stand stand({}, FactoryOf<ClockHookDevice>(), {44100, 48000});
  ASSERT_EQ(stand.context->Start(), STATUS_SUCCESS);
  auto& model = static_cast<ClockHookDevice&>(stand.Model());
  EXPECT_EQ(model.UpdateClockStatus(), kClockLocked);  // outside a rate change
  EXPECT_EQ(stand.context->GetEvents().clockStatusChanges, 0u);

  uint32_t reported = 0;  // what the device clock answers, Hz (0: not valid)
  stand.device->SetRequestHandler(
      [&](const usb::SetupPacket& s, uint8_t* data) -> std::optional<usb::DeviceReply> {
        if (s.bmRequestType != 0xA1 || s.bRequest != 0x01) return std::nullopt;
        if (s.wValue == 0x0200) {  // clock valid
          data[0] = reported != 0;
          return usb::DeviceReply::Data(1);
        }
        if (s.wValue == 0x0100 && s.wLength == 4) {  // sampling frequency
          std::memcpy(data, &reported, 4);
          return usb::DeviceReply::Data(4);
        }
        return std::nullopt;
      });

  struct Step {
    const char* what;
    uint32_t reported;
    bool audioRuns;
    uint32_t status;
    uint32_t statusEvents;  // status changes told so far
    uint32_t valueEvents;   // raw value changes told so far
    uint32_t engineRate;    // the mix engine's rate afterwards
  };
  const Step steps[] = {
      {"the engine's rate", 44100, false, kClockLocked, 1, 0, 44100},
      {"the same again: nothing to tell", 44100, false, kClockLocked, 1, 0, 44100},
      {"a raw value beside the listed rate", 44101, false, kClockLocked, 1, 1, 44100},
      {"no valid rate", 0, false, kClockNoRate, 2, 1, 44100},
      {"another listed rate: the engine follows", 48000, false, kClockMismatch, 3, 1, 48000},
      {"the engine runs at the device's rate", 48000, false, kClockLocked, 4, 1, 48000},
      {"another rate while audio runs: the engine stays", 44100, true, kClockMismatch, 5, 1, 48000},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    reported = step.reported;
    if (step.audioRuns && !stand.Engine().IsAudioRunning()) {
      ASSERT_EQ(model.SetEngineRun(true), STATUS_SUCCESS);
      demo::Wait(20);
      ASSERT_TRUE(stand.Engine().IsAudioRunning());
    }
    std::optional<uint32_t> status;
    bool pending = false;
    ClockSourceList sources;
    uint64_t marker = 0;
    bool first = true;  // the first selection of the change only
    model.onSelect = [&] {
      if (!std::exchange(first, false)) return;
      pending = model.IsClockChangePending();
      marker = model.GetClockSources(sources);
      // A second clock source cannot be selected while the marker is set, nor the current one.
      EXPECT_EQ(model.SelectClockSource(0), STATUS_UNSUCCESSFUL);
      EXPECT_FALSE(model.IsSampleRateSupported(model.GetCurrentRate() == 44100 ? 48000 : 44100));
      status = model.UpdateClockStatus();
    };
    EXPECT_EQ(model.ApplySampleRate(), STATUS_SUCCESS);
    model.onSelect = nullptr;
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(pending);
    EXPECT_EQ(marker, ~uint64_t(0));
    EXPECT_EQ(sources.entries[0].isCurrent, 0);
    EXPECT_EQ(*status, step.status);
    EXPECT_EQ(model.GetClockStatus(), step.status);
    const SessionDevice::Events events = stand.context->GetEvents();
    EXPECT_EQ(events.clockStatusChanges, step.statusEvents);
    EXPECT_EQ(events.deviceValueChanges, step.valueEvents);
    EXPECT_EQ(events.lastClockStatus, step.status);
    EXPECT_EQ(events.lastNearestRateHz, step.reported == 48000 ? 48000u : 44100u);
    EXPECT_EQ(model.GetCurrentRate(), step.engineRate);
    EXPECT_FALSE(model.IsClockChangePending());
    EXPECT_EQ(model.SelectClockSource(0), STATUS_SUCCESS);
  }
}

TEST_F(USBAudioDeviceTest, TheStreamingSettingsRecordByteForByte) {
  struct Case {
    const char* what;
    std::optional<fx::DescriptorSet> set;
    uint32_t rate;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      // Interfaces 2 (render) and 3 (capture) at setting 1, 24 bits, implicit feedback.
      {"the product", {}, 0, {24, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // A class 2 device lists no discrete rates: nothing is selected for a rate.
      {"the product at a rate", {}, 44100, {24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // Render interface 1 with its explicit feedback endpoint, nothing captured; 4-byte slots.
      {"explicit feedback", fx::AsyncRenderWithFeedback(), 0,
       {32, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      // Class 1 speaker (interface 1) and microphone (interface 2), 16 bits.
      {"class 1 at 48000 Hz", fx::Uac1SpeakerMicrophone(), 48000,
       {16, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stand stand(c.set);
    ASSERT_EQ(stand.context->Start(), STATUS_SUCCESS);
    const StreamingSettings* settings = stand.Model().GetStreamingSettings(c.rate);
    ASSERT_NE(settings, nullptr);
    std::vector<uint8_t> bytes(sizeof(StreamingSettings));
    std::memcpy(bytes.data(), settings, bytes.size());
    EXPECT_EQ(bytes, c.bytes);
  }
  // Without audio: the transport-settings record, all zero.
  Stand adapter(fx::MidiAdapter());
  ASSERT_EQ(adapter.context->Start(), STATUS_SUCCESS);
  const StreamingSettings* settings = adapter.Model().GetStreamingSettings(0);
  EXPECT_EQ(settings, adapter.Model().GetTransportSettings());
  const StreamingSettings zero = {};
  EXPECT_EQ(std::memcmp(settings, &zero, sizeof zero), 0);
}

TEST_F(USBAudioDeviceTest, TheFirstUserOfASpyPortRoutesItsRenderPortToItAndTheLastEndsThat) {
  Stand stand({}, FactoryOf<HeldEngineDevice>());
  ASSERT_EQ(stand.context->Start(), STATUS_SUCCESS);
  auto& model = static_cast<HeldEngineDevice&>(stand.Model());
  MidiConfigurationView view;
  ASSERT_EQ(model.GetMidiConfiguration(view), kResultOk);
  ASSERT_TRUE(view.hasSpyPorts);
  ASSERT_EQ(view.numCapturePorts, 2u);  // the device's port, then the spy of render port 0
  MidiHub& hub = *stand.context->Midi();
  demo::MidiListener spy;
  demo::MidiWriter writer;
  MidiPort* spyPort = hub.OpenCapturePort(&spy, 1);
  MidiRenderPort* out = hub.OpenRenderPort(&writer, 0);
  ASSERT_TRUE(spyPort != nullptr && out != nullptr);
  ASSERT_GE(hub.SetCapturePortActive(spyPort, true), 0);
  // Whether a note written now reaches the spy port.
  const auto spied = [&] {
    spy.Clear();
    EXPECT_TRUE(writer.Write(out, {0x90, 0x40, 0x7F}));
    demo::Wait(20);
    return spy.Bytes() == std::vector<uint8_t>{0x90, 0x40, 0x7F};
  };
  EXPECT_FALSE(spied());
  model.AddMidiPortUser(1);
  model.AddMidiPortUser(1);
  EXPECT_TRUE(spied());
  model.RemoveMidiPortUser(1);
  EXPECT_TRUE(spied());  // one user is left
  model.RemoveMidiPortUser(1);
  EXPECT_FALSE(spied());
  model.RemoveMidiPortUser(1);  // no user to go: the count stays at 0
  model.AddMidiPortUser(0);     // the device's own port is no spy port
  model.AddMidiPortUser(16);    // beyond the counted ports
  EXPECT_FALSE(spied());
  model.AddMidiPortUser(1);
  EXPECT_TRUE(spied());

  // The last user goes on one thread and is held just before the route changes (its
  // second request for the engine: the first reads the MIDI configuration), while a first
  // user comes on another: one user is counted, so the route must end up on.
  {
    BackgroundCall leave(stand.pdo->DeviceObject(), [&] {
      model.HoldThisThread(2);
      model.RemoveMidiPortUser(1);
    });
    kernel::Executive::RunUntilIdle();
    ASSERT_TRUE(model.held.load());
    BackgroundCall come(stand.pdo->DeviceObject(), [&] { model.AddMidiPortUser(1); });
    kernel::Executive::RunUntilIdle();
    model.gate.Set();
    kernel::Executive::RunUntilIdle();
  }
  EXPECT_TRUE(spied());
  hub.CloseCapturePort(spyPort);
  hub.CloseRenderPort(out);
}

TEST_F(USBAudioDeviceTest, MixMatrixRowsOutsideTheBlockOrTheMatrixFailAlone) {
  Stand stand;
  ASSERT_EQ(stand.context->Start(), STATUS_SUCCESS);
  USBAudioDevice& model = stand.Model();
  std::vector<uint64_t> block(kMixMatrixBlockDimension * kMixMatrixBlockDimension, 0);
  block[1 * 64 + 0] = 0x80000000;  // row 1, column 0: half
  EXPECT_EQ(model.SetMixMatrix(1, 1, 0, 4, block.data()), STATUS_SUCCESS);
  std::vector<uint64_t> read(block.size(), 7);
  EXPECT_EQ(model.GetMixMatrix(0, 2, 0, 4, read.data()), STATUS_SUCCESS);
  EXPECT_EQ(read[0], 0x100000000u);  // row 0 keeps its identity route
  EXPECT_EQ(read[64], 0x80000000u);
  EXPECT_EQ(read[2 * 64], 7u);  // rows not asked for are not touched

  // The product's matrix has 6 rows (4 render, 2 capture) and 4 columns.
  EXPECT_EQ(model.GetMixMatrix(5, 2, 0, 4, read.data()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(model.GetMixMatrix(0, 1, 2, 3, read.data()), STATUS_UNSUCCESSFUL);
  // Beyond the block: refused before anything is copied, however many rows are asked for.
  EXPECT_EQ(model.GetMixMatrix(60, 0xFFFFFFFF, 0, 4, read.data()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(model.SetMixMatrix(0, 1, 62, 0xFFFFFFF0, block.data()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(read[0], 0x100000000u);
}

TEST_F(USBAudioDeviceTest, ClockSourcesAndNamesWithAndWithoutAudio) {
  Stand stand;
  ASSERT_EQ(stand.context->Start(), STATUS_SUCCESS);
  USBAudioDevice& model = stand.Model();
  ClockSourceList sources;
  EXPECT_EQ(model.GetClockSources(sources), 0u);
  EXPECT_EQ(sources.count, 1u);
  EXPECT_EQ(sources.entries[0].isCurrent, 1);
  EXPECT_STREQ(sources.entries[0].name, "Internal");
  uint8_t id[16];
  std::memset(id, 0xEE, sizeof id);
  EXPECT_EQ(model.GetClockSourceId(0, id), STATUS_SUCCESS);
  EXPECT_EQ(id[0] | id[15], 0);
  EXPECT_EQ(model.GetClockSourceId(1, id), STATUS_UNSUCCESSFUL);
  char name[6];
  model.GetProductNameA(name, sizeof name);
  EXPECT_STREQ(name, "ZAVRO");

  // A device without MIDI ports names none at start; its name is read then all the same, so
  // that a handler asking for it later, at any level, does not send a request to the device.
  Stand speaker(fx::Uac1SpeakerMicrophone());
  ASSERT_EQ(speaker.context->Start(), STATUS_SUCCESS);
  const size_t requests = speaker.device->ControlRequests().size();
  char speakerName[32];
  {
    kernel::SpinLock lock{"test.dispatch"};
    kernel::SpinLockGuard atDispatch(lock);
    speaker.Model().GetProductNameA(speakerName, sizeof speakerName);
  }
  EXPECT_STREQ(speakerName, "USB Speaker Microphone");
  EXPECT_EQ(speaker.device->ControlRequests().size(), requests);

  Stand adapter(fx::MidiAdapter());
  ASSERT_EQ(adapter.context->Start(), STATUS_SUCCESS);
  EXPECT_EQ(adapter.Model().GetClockSourceId(0, id), STATUS_NOT_IMPLEMENTED);
  bool audio = true, midi = false;
  EXPECT_EQ(adapter.Model().GetFunctionPresence(audio, midi), STATUS_SUCCESS);
  EXPECT_FALSE(audio);
  EXPECT_TRUE(midi);
}

}  // namespace
}  // namespace cadrel
