// The device context driven by the Plug and Play manager: the product plugged brings the
// driver up through DriverEntry and publishes its filters; the state table with its quirks;
// a failed start; surprise removal at PASSIVE and DISPATCH level; refreshes at both levels,
// enabling or creating factories as the configuration changes; format-change events; power
// transitions in order; removal waiting for deferred work.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cadrel/driver/AudioFactory.h"
#include "cadrel/driver/ChannelNameTable.h"
#include "cadrel/driver/DriverEntry.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Version.h"
#include "platform/ks/Guids.h"
#include "platform/ks/IoManager.h"
#include "platform/win32/KsUser.h"
#include "tests/cadrel/driver/DriverFixture.h"
#include "tools/session/EngineSession.h"

namespace cadrel {
namespace {

// What the device model was asked to do, in order ("start", "stop 5", ...).
struct ModelEvents {
  std::vector<std::string> calls;
  bool failStart = false;
};
ModelEvents& Events() {
  static ModelEvents events;
  return events;
}

class RecordingProduct : public QuietProductDevice {
 public:
  using QuietProductDevice::QuietProductDevice;
  NTSTATUS StartDeviceModel() override {
    if (Events().failStart) {
      Events().calls.push_back("start failed");
      return STATUS_DEVICE_NOT_READY;
    }
    const NTSTATUS status = QuietProductDevice::StartDeviceModel();
    Events().calls.push_back(NT_SUCCESS(status) ? "start" : "start " + std::to_string(status));
    return status;
  }
  void StopDeviceModel(uint32_t reason) override {
    Events().calls.push_back("stop " + std::to_string(reason));
    QuietProductDevice::StopDeviceModel(reason);
  }
};

std::vector<std::u16string> References(const kernel::Guid& category) {
  std::vector<std::u16string> names;
  for (const PublishedInterface& entry : Interfaces(category)) names.push_back(entry.referenceString);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class DeviceContextTest : public DriverFixture {
 protected:
  void SetUp() override { Events() = {}; }

  NTSTATUS PlugRecording() { return Plug({}, FactoryOf<RecordingProduct>()); }

  ks::FilterFactory* Factory(std::u16string_view reference) {
    return ks::FilterFactoryFromReferenceString(Device(), reference);
  }
  AudioFactoryContext* Audio(std::u16string_view reference) {
    return AudioFactoryContext::FromFactory(Factory(reference));
  }
  int32_t Acquisitions() { return Context().DeviceRemoveLock().OutstandingAcquisitions(); }
  // Sends one Plug and Play request to the device as the manager does.
  NTSTATUS Request(uint8_t minor) { return m_host->Pnp().SendRequest(m_host->Node(), minor); }
};

TEST_F(DeviceContextTest, PluggingTheProductPublishesItsFiltersAsApplicationsFindThem) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  EXPECT_EQ(Context().CurrentState(), PnpState::Started);
  EXPECT_EQ(Context().PreviousState(), PnpState::NotStarted);
  EXPECT_TRUE(Context().IsModelStarted());
  EXPECT_EQ(std::u16string(DriverRegistryPath()), demo::kServiceKeyPath);

  // Render groups Multichannel, Line 1/2 and Line 3/4, capture group Line 1/2, and the MIDI
  // port pair in one filter; each interface named after its group or port.
  struct Expected {
    const char* path;
    const char* friendlyName;
  };
  const char* prefix = "\\\\?\\usb#vid_1f3c&pid_0a27#6&1f3c0a27&0&1#";
  const Expected audio[] = {
      {"{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\MULTICHANNELO", "MultichannelO"},
      {"{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\LINE12O", "Line 1/2O"},
      {"{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\LINE34O", "Line 3/4O"},
      {"{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\LINE12I", "Line 1/2I"},
      {"{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\ZAVROGO", "ZAVRO GO +"},
  };
  m_process = std::make_unique<win32::InProcessTransport>();
  const std::vector<std::u16string> paths = m_process->EnumerateInterfaces(ks::KSCATEGORY_AUDIO);
  const std::vector<PublishedInterface> published = Interfaces(ks::KSCATEGORY_AUDIO);
  ASSERT_EQ(paths.size(), std::size(audio));
  for (size_t i = 0; i < std::size(audio); ++i) {
    SCOPED_TRACE(audio[i].path);
    EXPECT_EQ(Narrow(paths[i]), std::string(prefix) + audio[i].path);
    EXPECT_EQ(Narrow(published[i].friendlyName), audio[i].friendlyName);
  }
  EXPECT_EQ(References(ks::KSCATEGORY_RENDER),
            (std::vector<std::u16string>{u"LINE12O", u"LINE34O", u"MULTICHANNELO", u"ZAVROGO"}));
  EXPECT_EQ(References(ks::KSCATEGORY_CAPTURE), (std::vector<std::u16string>{u"LINE12I", u"ZAVROGO"}));
  // Every one opens.
  for (const std::u16string& path : paths) {
    win32::Handle handle = 0;
    EXPECT_EQ(m_process->Open(path, ks::GENERIC_READ, ks::FILE_SHARE_READ, &handle), STATUS_SUCCESS);
    EXPECT_EQ(m_process->Close(handle), STATUS_SUCCESS);
  }
}

TEST_F(DeviceContextTest, RegistryPathsBeyond255BytesAreNotKeptAndTheDriverStillLoads) {
  // The service key path is 52 units before the name: 127 units in all is 254 bytes.
  struct Case {
    size_t nameLength;
    bool kept;
  };
  for (const Case& c : {Case{75, true}, Case{76, false}}) {
    SCOPED_TRACE(c.nameLength);
    ks::PnpManager pnp;
    kernel::DriverObject* driver = nullptr;
    const std::u16string name(c.nameLength, u'C');
    ASSERT_EQ(pnp.LoadDriver(&DriverEntry, name, &driver), STATUS_SUCCESS);
    const std::u16string path = DriverRegistryPath();
    EXPECT_EQ(path.empty(), !c.kept);
    if (c.kept) {
      EXPECT_EQ(path.size(), 127u);
    }
    // Unloading runs the layer's own unload through the driver's (its record goes).
    pnp.UnloadDriver(driver);
  }
}

TEST_F(DeviceContextTest, StatesFollowThePlugAndPlayRequestsWithTheirQuirks) {
  ASSERT_EQ(PlugRecording(), STATUS_SUCCESS);
  Events().calls.clear();
  using S = PnpState;
  struct Step {
    const char* what;
    std::function<NTSTATUS()> run;
    PnpState current;
    PnpState previous;
    std::vector<std::string> model;
  };
  const Step steps[] = {
      {"query stop", [&] { return Request(kernel::IRP_MN_QUERY_STOP_DEVICE); }, S::StopPending, S::Started, {}},
      {"cancel stop", [&] { return Request(kernel::IRP_MN_CANCEL_STOP_DEVICE); }, S::Started, S::StopPending, {}},
      {"query remove", [&] { return Request(kernel::IRP_MN_QUERY_REMOVE_DEVICE); }, S::RemovePending, S::Started, {}},
      {"cancel remove", [&] { return Request(kernel::IRP_MN_CANCEL_REMOVE_DEVICE); }, S::Started, S::RemovePending, {}},
      {"power down", [&] { return m_host->SetPower(ks::DevicePowerState::D3); }, S::PoweredDown, S::Started, {"stop 8"}},
      {"query stop asleep", [&] { return Request(kernel::IRP_MN_QUERY_STOP_DEVICE); }, S::StopPending, S::PoweredDown, {}},
      // A cancelled stop goes back to the state it found.
      {"cancel stop asleep", [&] { return Request(kernel::IRP_MN_CANCEL_STOP_DEVICE); }, S::PoweredDown, S::StopPending, {}},
      {"query remove asleep", [&] { return Request(kernel::IRP_MN_QUERY_REMOVE_DEVICE); }, S::RemovePending, S::PoweredDown, {}},
      // A cancelled removal always goes back to Started.
      {"cancel remove asleep", [&] { return Request(kernel::IRP_MN_CANCEL_REMOVE_DEVICE); }, S::Started, S::RemovePending, {}},
      {"power up", [&] { return m_host->SetPower(ks::DevicePowerState::D0); }, S::Started, S::Started, {"start"}},
      {"stop", [&] { return m_host->Stop(); }, S::Stopped, S::StopPending, {"stop 5"}},
      // A stopped device is not powered up or down.
      {"power down stopped", [&] { return m_host->SetPower(ks::DevicePowerState::D3); }, S::Stopped, S::StopPending, {}},
      {"power up stopped", [&] { return m_host->SetPower(ks::DevicePowerState::D0); }, S::Stopped, S::StopPending, {}},
      {"start", [&] { return m_host->Start(); }, S::Started, S::Stopped, {"start"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Events().calls.clear();
    EXPECT_EQ(step.run(), STATUS_SUCCESS);
    EXPECT_EQ(Context().CurrentState(), step.current);
    EXPECT_EQ(Context().PreviousState(), step.previous);
    EXPECT_EQ(Events().calls, step.model);
  }
  EXPECT_TRUE(Context().IsModelStarted());
  EXPECT_EQ(References(ks::KSCATEGORY_CAPTURE), (std::vector<std::u16string>{u"LINE12I", u"ZAVROGO"}));
}

TEST_F(DeviceContextTest, AFailedStartStopsTheModelAndRestoresThePreviousState) {
  ASSERT_EQ(PlugRecording(), STATUS_SUCCESS);
  ASSERT_EQ(m_host->Stop(), STATUS_SUCCESS);
  Events().failStart = true;
  Events().calls.clear();
  EXPECT_EQ(m_host->Start(), STATUS_DEVICE_NOT_READY);
  EXPECT_EQ(Events().calls, (std::vector<std::string>{"start failed", "stop 0"}));
  EXPECT_EQ(Context().CurrentState(), PnpState::Stopped);
  EXPECT_TRUE(Interfaces(ks::KSCATEGORY_AUDIO).empty());
  // Deferred work done for a device that failed to start touches nothing.
  {
    kernel::ScopedDispatchLevel dispatch;
    Context().RefreshFilterFactories();
  }
  kernel::Executive::RunUntilIdle();
  EXPECT_TRUE(Interfaces(ks::KSCATEGORY_AUDIO).empty());
  EXPECT_FALSE(Context().IsRefreshPending());

  Events().failStart = false;
  EXPECT_EQ(m_host->Start(), STATUS_SUCCESS);
  EXPECT_EQ(Context().CurrentState(), PnpState::Started);
  EXPECT_EQ(Interfaces(ks::KSCATEGORY_AUDIO).size(), 5u);
}

TEST_F(DeviceContextTest, SurpriseRemovalStopsTheModelAtOnceAndTheRestFollowsTheLastHandle) {
  ASSERT_EQ(PlugRecording(), STATUS_SUCCESS);
  m_process = std::make_unique<win32::InProcessTransport>();
  win32::Handle handle = 0;
  ASSERT_EQ(m_process->Open(Interfaces(ks::KSCATEGORY_CAPTURE)[0].path, ks::GENERIC_READ,
                            ks::FILE_SHARE_READ, &handle),
            STATUS_SUCCESS);
  Events().calls.clear();
  DeviceContext& context = Context();  // the device stays until the handle closes
  {
    FakeControlFilter control(context);
    m_host->Unplug();
    EXPECT_EQ(context.CurrentState(), PnpState::SurpriseRemoved);
    EXPECT_EQ(Events().calls, (std::vector<std::string>{"stop 6"}));
    EXPECT_EQ(control.notifications, 1);
    EXPECT_TRUE(Interfaces(ks::KSCATEGORY_AUDIO).empty());
  }
  // The last handle closes: the Stop takes the ordinary path, then the device is removed.
  Events().calls.clear();
  EXPECT_EQ(m_process->Close(handle), STATUS_SUCCESS);
  EXPECT_EQ(Events().calls, (std::vector<std::string>{"stop 5"}));
}

TEST_F(DeviceContextTest, ASurpriseRemovalAboveDispatchLevelLeavesTheStopToTheStopRequest) {
  ASSERT_EQ(PlugRecording(), STATUS_SUCCESS);
  FakeControlFilter control(Context());
  Events().calls.clear();
  {
    kernel::ScopedDispatchLevel dispatch;
    Context().SurpriseRemoval();
  }
  EXPECT_EQ(Context().CurrentState(), PnpState::SurpriseRemovePending);
  EXPECT_TRUE(Events().calls.empty());
  EXPECT_TRUE(Context().IsModelStarted());

  EXPECT_EQ(Request(kernel::IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(Events().calls, (std::vector<std::string>{"stop 6"}));
  EXPECT_EQ(control.notifications, 2);  // once for the removal, once for the stop
  EXPECT_EQ(Context().CurrentState(), PnpState::Stopped);
  EXPECT_EQ(Context().PreviousState(), PnpState::SurpriseRemoved);
}

TEST_F(DeviceContextTest, RefreshesRunAtOnceAtPassiveLevelAndInAWorkItemAboveIt) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  ks::FilterFactory* multichannel = Factory(u"MULTICHANNELO");
  auto disable = [&] {
    ks::AcquireDevice(Device());
    ASSERT_EQ(ks::FilterFactorySetDeviceClassesState(multichannel, false), STATUS_SUCCESS);
    AudioFactoryContext::FromFactory(multichannel)->SetEnabled(false);
    ks::ReleaseDevice(Device());
  };
  const int32_t idle = Acquisitions();

  // At PASSIVE_LEVEL the disabled factory of a present group is enabled again at once.
  disable();
  Context().RefreshFilterFactories();
  EXPECT_TRUE(multichannel->classesEnabled);
  EXPECT_FALSE(Context().IsRefreshPending());

  // Above it the refresh waits in a work item that holds the remove lock.
  disable();
  {
    kernel::ScopedDispatchLevel dispatch;
    Context().RefreshFilterFactories();
  }
  EXPECT_TRUE(Context().IsRefreshPending());
  EXPECT_EQ(Acquisitions(), idle + 1);
  EXPECT_FALSE(multichannel->classesEnabled);
  kernel::Executive::RunUntilIdle();
  EXPECT_TRUE(multichannel->classesEnabled);
  EXPECT_FALSE(Context().IsRefreshPending());
  EXPECT_EQ(Acquisitions(), idle);

  // Once the device left Started the work item only gives its acquisition back.
  disable();
  ASSERT_EQ(Request(kernel::IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
  {
    kernel::ScopedDispatchLevel dispatch;
    Context().RefreshFilterFactories();
  }
  kernel::Executive::RunUntilIdle();
  EXPECT_FALSE(multichannel->classesEnabled);
  EXPECT_FALSE(Context().IsRefreshPending());
  EXPECT_EQ(Acquisitions(), idle);
  ASSERT_EQ(Request(kernel::IRP_MN_CANCEL_STOP_DEVICE), STATUS_SUCCESS);

  // Without a work item the refresh is dropped and holds nothing.
  for (kernel::PoolTag tag : {kWorkItemBlockTag, kernel::MakePoolTag("IoWk")}) {
    SCOPED_TRACE(tag);
    kernel::FailNthAllocation(tag, 1);
    {
      kernel::ScopedDispatchLevel dispatch;
      Context().RefreshFilterFactories();
    }
    kernel::ClearPoolFaults();
    EXPECT_FALSE(Context().IsRefreshPending());
    EXPECT_EQ(Acquisitions(), idle);
  }
}

// Render groups of a configuration: each {first channel, channels, channel-name key}.
struct Group {
  uint32_t first;
  uint32_t channels;
  uint32_t key;
};
AudioConfigurationRef WithRenderGroups(const AudioConfigurationRef& from, uint32_t id,
                                       std::initializer_list<Group> groups) {
  PoolRef<AudioStreamerConfiguration> copy = from->Clone();
  std::vector<ChannelGrouping> records;
  std::vector<const char16_t*> names;
  std::vector<const void*> identifiers;
  for (const Group& g : groups) {
    records.push_back({g.first, g.channels});
    names.push_back(LookupChannelName(g.key).name);
    identifiers.push_back(&LookupChannelName(g.key).guid);
  }
  EXPECT_EQ(copy->SetRenderGroupings(records.size(), records.data(), names.data(), identifiers.data()),
            STATUS_SUCCESS);
  EXPECT_EQ(copy->SetConfigurationId(id), STATUS_SUCCESS);
  return AudioConfigurationRef(copy);
}

TEST_F(DeviceContextTest, AConfigurationChangeDisablesGoneGroupsEnablesReturningOnesAndCreatesNewOnes) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  USBAudioDevice& model = *Context().Model();
  const AudioConfigurationRef original = Context().Hub()->GetAudioConfiguration();
  ks::FilterFactory* multichannel = Factory(u"MULTICHANNELO");
  ks::FilterFactory* line12 = Factory(u"LINE12O");
  ks::FilterFactory* line34 = Factory(u"LINE34O");

  // "Line 1/2" now spans four channels and "Line 5/6" is new; the other render groups go.
  const AudioConfigurationRef changed = WithRenderGroups(
      original, original->ConfigurationID() + 100, {{0, 4, kChannelNameLine12}, {2, 2, 4}});
  ASSERT_EQ(model.SetAudioConfiguration(changed, -1), 0);
  EXPECT_EQ(References(ks::KSCATEGORY_RENDER),
            (std::vector<std::u16string>{u"LINE12O", u"LINE56O", u"ZAVROGO"}));
  EXPECT_EQ(Factory(u"LINE12O"), line12);  // enabled again, not made anew
  EXPECT_EQ(Audio(u"LINE12O")->StreamingRange(0)->MaximumChannels, 4u);
  EXPECT_EQ(Audio(u"LINE56O")->Params().firstChannel, 2u);
  EXPECT_FALSE(multichannel->classesEnabled);
  EXPECT_FALSE(line34->classesEnabled);

  // Back to the original groups, this time from DISPATCH_LEVEL: the refresh follows in a
  // work item, and the factories the groups had before are the ones enabled.
  const AudioConfigurationRef back = WithRenderGroups(
      original, original->ConfigurationID() + 200,
      {{0, 4, kChannelNameMultichannel}, {0, 2, kChannelNameLine12}, {2, 2, kChannelNameLine12 + 1}});
  {
    kernel::ScopedDispatchLevel dispatch;
    ASSERT_EQ(model.SetAudioConfiguration(back, -1), 0);
  }
  EXPECT_TRUE(Context().IsRefreshPending());
  kernel::Executive::RunUntilIdle();
  EXPECT_EQ(References(ks::KSCATEGORY_RENDER),
            (std::vector<std::u16string>{u"LINE12O", u"LINE34O", u"MULTICHANNELO", u"ZAVROGO"}));
  EXPECT_EQ(Factory(u"MULTICHANNELO"), multichannel);
  EXPECT_EQ(Factory(u"LINE34O"), line34);
  EXPECT_EQ(Audio(u"LINE12O")->StreamingRange(0)->MaximumChannels, 2u);
  EXPECT_FALSE(Factory(u"LINE56O")->classesEnabled);
}

TEST_F(DeviceContextTest, FormatChangesReachEveryOpenAudioFilterButTheOrigins) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  m_process = std::make_unique<win32::InProcessTransport>();
  struct Opened {
    std::u16string reference;
    win32::Handle filter = 0;
    win32::Handle event = 0;
    win32::KsEventRegistration registration = {};
  };
  Opened opened[3];
  opened[0].reference = u"LINE12O";
  opened[1].reference = u"LINE34O";
  opened[2].reference = u"LINE12I";
  for (Opened& o : opened) {
    for (const PublishedInterface& entry : Interfaces(ks::KSCATEGORY_AUDIO)) {
      if (entry.referenceString == o.reference) {
        ASSERT_EQ(m_process->Open(entry.path, ks::GENERIC_READ, ks::FILE_SHARE_READ, &o.filter),
                  STATUS_SUCCESS);
      }
    }
    ASSERT_EQ(m_process->CreateEvent(false, false, &o.event), STATUS_SUCCESS);
    ASSERT_EQ(win32::KsEnableEvent(*m_process, o.filter, ks::KSEVENTSETID_PinCapsChange,
                                   ks::KSEVENT_PINCAPS_FORMATCHANGE, o.event, &o.registration),
              STATUS_SUCCESS);
  }
  auto signalled = [&] {
    std::vector<std::u16string> names;
    for (Opened& o : opened) {
      if (m_process->Wait(o.event, 0) == STATUS_SUCCESS) names.push_back(o.reference);
    }
    return names;
  };
  ks::FilterFactory* origin = Factory(u"LINE12O");
  ks::Filter* originFilter =
      KERNEL_CONTAINING_RECORD(origin->filters.Flink, ks::Filter, factoryLink);

  Context().NotifyFormatChange(originFilter);
  EXPECT_EQ(signalled(), (std::vector<std::u16string>{u"LINE34O", u"LINE12I"}));
  {
    kernel::ScopedDispatchLevel dispatch;
    Context().NotifyFormatChange(nullptr);
  }
  EXPECT_TRUE(signalled().empty());
  kernel::Executive::RunUntilIdle();
  EXPECT_EQ(signalled(), (std::vector<std::u16string>{u"LINE12O", u"LINE34O", u"LINE12I"}));
  for (Opened& o : opened) {
    EXPECT_EQ(m_process->Close(o.filter), STATUS_SUCCESS);
    EXPECT_EQ(m_process->Close(o.event), STATUS_SUCCESS);
  }
  EXPECT_EQ(Context().OpenFilterCount(), 0);
}

TEST_F(DeviceContextTest, PowerTransitionsRunInTheOrderTheyWereAskedFor) {
  ASSERT_EQ(PlugRecording(), STATUS_SUCCESS);
  Events().calls.clear();
  // Power down asked from DISPATCH_LEVEL waits in a work item; the power up asked at
  // PASSIVE_LEVEL right after it must not overtake it.
  {
    kernel::ScopedDispatchLevel dispatch;
    Context().SetPower(ks::DevicePowerState::D3, ks::DevicePowerState::D0);
  }
  Context().SetPower(ks::DevicePowerState::D0, ks::DevicePowerState::D3);
  EXPECT_TRUE(Events().calls.empty());
  // The start waits for the device's answers, which come as time passes.
  kernel::Executive::AdvanceMilliseconds(1000);
  EXPECT_EQ(Events().calls, (std::vector<std::string>{"stop 8", "start"}));
  EXPECT_EQ(Context().CurrentState(), PnpState::Started);
  EXPECT_TRUE(Context().IsModelStarted());
}

TEST_F(DeviceContextTest, RemovalWaitsForEveryDeferredCallback) {
  ASSERT_EQ(PlugRecording(), STATUS_SUCCESS);
  const int32_t idle = Acquisitions();
  {
    kernel::ScopedDispatchLevel dispatch;
    Context().RefreshFilterFactories();
    Context().NotifyFormatChange(nullptr);
    Context().SetPower(ks::DevicePowerState::D3, ks::DevicePowerState::D0);
  }
  EXPECT_EQ(Acquisitions(), idle + 3);
  // QueryRemove and Remove: Remove returns once the three work items have run and the
  // model's timers let go; the context and every block of it are gone afterwards.
  EXPECT_EQ(m_host->Remove(), STATUS_SUCCESS);
  EXPECT_EQ(kernel::GetPoolTagStats(kWorkItemBlockTag).liveBlocks, 0u);
  EXPECT_EQ(kernel::GetPoolTagStats(kDeviceModelTag).liveBlocks, 0u);
}

TEST(DeviceContextSessionTest, TheControllerPulledOutWhileStreamingStopsTheEngineAndLeavesNothing) {
  registry::ScopedTemporaryStore store;
  kernel::ScopedVirtualTime time;
  demo::PrepareRegistry();
  const size_t blocksBefore = kernel::PoolLiveBlocks();
  {
    demo::SessionOptions options;
    options.loopback = true;
    options.product.mediaCategoryNames = false;
    demo::EngineSession session(options);
    ASSERT_EQ(session.Start(), STATUS_SUCCESS);
    ASSERT_TRUE(session.OpenAudio());
    ASSERT_TRUE(session.OpenMidi());
    // An application holds a filter of the device open, so the removal waits for it.
    win32::InProcessTransport application;
    win32::Handle handle = 0;
    ASSERT_EQ(application.Open(Interfaces(ks::KSCATEGORY_RENDER)[0].path, ks::GENERIC_READ,
                               ks::FILE_SHARE_READ, &handle),
              STATUS_SUCCESS);
    demo::Wait(500);
    ASSERT_TRUE(session.Engine().IsAudioRunning());
    const uint64_t frames = session.Capture().Check().Get().frames;
    EXPECT_GT(frames, 400u * 44);

    DeviceContext& context = *session.Context();
    session.Host().Unplug();
    EXPECT_EQ(context.CurrentState(), PnpState::SurpriseRemoved);
    EXPECT_FALSE(context.IsModelStarted());
    EXPECT_FALSE(session.Engine().IsAudioRunning());
    EXPECT_TRUE(application.EnumerateInterfaces(ks::KSCATEGORY_AUDIO).empty());
    demo::Wait(200);
    EXPECT_LE(session.Capture().Check().Get().frames, frames + 2 * 44);  // nothing new arrives

    // The clients go, then the application's handle: the device is removed with it.
    session.CloseMidi();
    session.CloseAudio();
    EXPECT_EQ(application.Close(handle), STATUS_SUCCESS);
    EXPECT_EQ(session.Context(), nullptr);
    session.Close();
  }
  kernel::Executive::RunUntilIdle();
  EXPECT_EQ(kernel::PoolLiveBlocks(), blocksBefore);
}

TEST_F(DeviceContextTest, TheDdiVersionIsTheHighestTheSystemOffers) {
  struct Case {
    uint32_t system;
    uint32_t probed;
  };
  const Case cases[] = {
      {kernel::NTDDI_WIN10, kernel::NTDDI_WIN8},     {kernel::NTDDI_WIN8, kernel::NTDDI_WIN8},
      {kernel::NTDDI_WIN7, kernel::NTDDI_WIN7},      {0x06000200, kernel::NTDDI_VISTASP1},
      {kernel::NTDDI_VISTA, kernel::NTDDI_VISTA},    {kernel::NTDDI_WS03, kernel::NTDDI_WS03},
      {kernel::NTDDI_WINXP, kernel::NTDDI_WINXP},    {kernel::NTDDI_WIN2K, kernel::NTDDI_WIN2K},
      {0x04000000, kernel::NTDDI_WIN2K},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system);
    kernel::ScopedSystemDdiVersion system(c.system);
    DeviceContext context(nullptr);
    EXPECT_EQ(context.GetDdiVersion(), c.probed);
    kernel::ScopedSystemDdiVersion later(kernel::NTDDI_WIN10);
    EXPECT_EQ(context.GetDdiVersion(), c.probed);  // probed once
  }
}

}  // namespace
}  // namespace cadrel
