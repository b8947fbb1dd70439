// The direct audio client through the control filter, as a user process drives it: the
// mapping and flag state machine that makes and removes the stream client, the buffer-size
// rule and the shared size, the half events and the first event after a start, buffer done
// under a clock mismatch, a restart asked for by the engine, the notification queue, and
// releases while streaming.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/DescriptorFixtures.h"
#include "platform/kernel/Time.h"
#include "platform/usb/SimulatedHostController.h"
#include "tests/cadrel/driver/DirectAudioHost.h"
#include "tools/session/EngineSession.h"

namespace cadrel {
namespace {

using ks::Bitness;
namespace product = devices::fixtures::product;

class DirectAudioClientTest : public ControlFilterFixture {
 protected:
  uint32_t BufferSize(ControlClient& client) {
    return AsU32(client.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, 4).data);
  }
  NTSTATUS SetBufferSize(ControlClient& client, uint32_t frames) {
    return client.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, U32(frames));
  }
  uint32_t Status(ControlClient& client) {
    return AsU32(client.Get(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_STATUS, 4).data);
  }
  NTSTATUS Item(ControlClient& client, uint32_t id) {
    return client.Set(KSPROPSETID_DirectStream, id, U32(1));
  }
  ClientHub& Hub() { return *Context().Hub(); }
  // Size, both tables, the events and START, up to the first event (half 1) and its half
  // given back.
  void StartStreaming(DirectAudioHost& host) {
    ASSERT_EQ(host.SetBufferSize(), STATUS_SUCCESS);
    ASSERT_EQ(host.MapTable(true), STATUS_SUCCESS);
    ASSERT_EQ(host.MapTable(false), STATUS_SUCCESS);
    ASSERT_EQ(host.SetEvents(), STATUS_SUCCESS);
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    ASSERT_EQ(host.WaitHalf(200), 1);
    ASSERT_EQ(host.BufferDone(0), STATUS_SUCCESS);
  }

  // A copy of the hub's configuration under another id (empty when it cannot be made).
  PoolRef<AudioStreamerConfiguration> AnotherConfiguration() {
    const AudioConfigurationRef original = Hub().GetAudioConfiguration();
    PoolRef<AudioStreamerConfiguration> other = original->Clone();
    if (other && other->SetConfigurationId(original->ConfigurationID() + 1) != STATUS_SUCCESS) {
      return {};
    }
    return other;
  }
};

// ----- Mapping ------------------------------------------------------------------------------------

TEST_F(DirectAudioClientTest, BothTablesMakeTheStreamClientAndReleasingEitherRemovesIt) {
  PlugProduct();
  ControlClient& client = Client();
  DirectAudioHost host(client, 64, 2, 4);
  ASSERT_EQ(host.SetBufferSize(), STATUS_SUCCESS);

  // Nothing to stream without both tables; STOP needs the stream client too.
  EXPECT_EQ(host.Start(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(host.Stop(), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(host.MapTable(true), STATUS_SUCCESS);
  EXPECT_EQ(host.Start(), STATUS_UNSUCCESSFUL);
  // A second input table is refused, a second output table changes nothing.
  EXPECT_EQ(host.MapTable(true), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(host.MapTable(false), STATUS_SUCCESS);
  EXPECT_EQ(host.MapTable(false), STATUS_SUCCESS);
  EXPECT_FALSE(host.Running());

  // Events are not needed to stream.
  ASSERT_EQ(host.Start(), STATUS_SUCCESS);
  EXPECT_TRUE(host.Running());
  EXPECT_EQ(Hub().GetActiveClientCount(), 1u);
  // While streaming only the size in use is valid.
  EXPECT_EQ(SetBufferSize(client, 128), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(SetBufferSize(client, 64), STATUS_SUCCESS);

  // Either table released while streaming takes the stream client away.
  for (const bool input : {true, false}) {
    SCOPED_TRACE(input ? "input" : "output");
    EXPECT_EQ(Item(client, input ? KSPROPERTY_DIRECTSTREAM_RELEASE_INPUT_BUFFERS
                                 : KSPROPERTY_DIRECTSTREAM_RELEASE_OUTPUT_BUFFERS),
              STATUS_SUCCESS);
    EXPECT_FALSE(host.Running());
    EXPECT_EQ(Hub().GetActiveClientCount(), 0u);
    EXPECT_EQ(host.Start(), STATUS_UNSUCCESSFUL);
    // Mapped again, the stream client is back.
    ASSERT_EQ(host.MapTable(input), STATUS_SUCCESS);
    EXPECT_EQ(host.Start(), STATUS_SUCCESS);
    EXPECT_TRUE(host.Running());
  }
  host.Release();
  EXPECT_EQ(Hub().GetActiveClientCount(), 0u);
  // Released twice is still fine.
  EXPECT_EQ(Item(client, KSPROPERTY_DIRECTSTREAM_RELEASE_INPUT_BUFFERS), STATUS_SUCCESS);
}

// The half that bounds the buffer size is the smaller of the tables mapped now: once the
// smaller table is released and a larger one mapped, the larger halves count.
TEST_F(DirectAudioClientTest, TheHalfSizeFollowsTheTablesMappedNow) {
  PlugProduct();
  ControlClient& client = Client();
  DirectAudioHost host(client, 64, 2, 4);
  ASSERT_EQ(host.SetBufferSize(), STATUS_SUCCESS);
  ASSERT_EQ(client.Set(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_INPUT_BUFFERS,
                       host.Table(true, 32 * 4)),
            STATUS_SUCCESS);
  ASSERT_EQ(host.MapTable(false), STATUS_SUCCESS);
  EXPECT_EQ(SetBufferSize(client, 64), STATUS_UNSUCCESSFUL) << "halves of 32 frames";
  ASSERT_EQ(Item(client, KSPROPERTY_DIRECTSTREAM_RELEASE_INPUT_BUFFERS), STATUS_SUCCESS);
  ASSERT_EQ(host.MapTable(true), STATUS_SUCCESS);
  EXPECT_EQ(SetBufferSize(client, 64), STATUS_SUCCESS) << "halves of 64 frames";
  ASSERT_EQ(host.Start(), STATUS_SUCCESS);
  host.Release();
}

TEST_F(DirectAudioClientTest, TablesAreCheckedAndEachHalfLockedForItsDirection) {
  PlugProduct();
  ControlClient& client = Client();
  DirectAudioHost host(client, 64, 2, 4);
  ASSERT_EQ(host.SetBufferSize(), STATUS_SUCCESS);
  // A half is whole 32-bit samples, at least one.
  for (const uint32_t halfBytes : {0u, 2u, 6u, 255u}) {
    SCOPED_TRACE(std::to_string(halfBytes) + " bytes a half");
    EXPECT_EQ(client.Set(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_INPUT_BUFFERS,
                         host.Table(true, halfBytes)),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(client.process->Process()->LockedPages(), 0);
  }
  // Halves the process may only read: an output table takes them, an input table does not
  // (its channel gets no data, the request still succeeds).
  std::vector<int32_t> readOnly(2 * 64, 0x5A5A5A00);
  uint64_t address = 0;
  ASSERT_EQ(client.process->Process()->MapRegion(readOnly.data(), readOnly.size() * 4,
                                                 ks::kAccessRead, &address),
            STATUS_SUCCESS);
  DirectBufferTable table{};
  table.halves[0] = address;
  table.halves[1] = address + 64 * 4;
  table.halves[2] = address + 0x100000000ull;  // not the process's memory at all
  table.halfBytes = 64 * 4;
  EXPECT_EQ(client.Set(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_INPUT_BUFFERS, BytesOf(table)),
            STATUS_SUCCESS);
  EXPECT_EQ(client.process->Process()->LockedPages(), 0);
  EXPECT_EQ(client.Set(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_OUTPUT_BUFFERS, BytesOf(table)),
            STATUS_SUCCESS);
  EXPECT_EQ(client.process->Process()->LockedPages(), 2);  // a lock for each half
  host.Release();
  EXPECT_EQ(client.process->Process()->LockedPages(), 0);
  EXPECT_EQ(client.process->Process()->UnmapRegion(address), STATUS_SUCCESS);
}

// ----- Events and halves --------------------------------------------------------------------------

TEST_F(DirectAudioClientTest, StartMakesHalfOneTheFirstEventOneBlockLater) {
  PlugProduct();
  // A 32-bit process's tables and events give the same halves, blocks and events. Each
  // client sets the size the one before it left as the shared size: it is its size all the
  // same, and its halves are cut into blocks by it.
  struct Case {
    uint32_t frames;
    uint32_t blockFrames;
    Bitness bitness;
  };
  // The engine streams already (its run switch), so that the start is the client's alone.
  ControlClient& control = Client();
  ASSERT_EQ(control.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_ENGINE_RUN, U32(1)),
            STATUS_SUCCESS);
  for (int ms = 0; ms < 200 && !Context().Model()->GetEngine().IsAudioRunning(); ++ms) demo::Wait(1);
  ASSERT_TRUE(Context().Model()->GetEngine().IsAudioRunning());
  demo::Wait(200);  // past the engine's pre-roll
  for (const Case c : {Case{64, 64, Bitness::Bits64}, Case{64, 64, Bitness::Bits32},
                       Case{2048, 512, Bitness::Bits64}, Case{2048, 512, Bitness::Bits32}}) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames, " +
                 (c.bitness == Bitness::Bits64 ? "64-bit" : "32-bit"));
    ControlClient& client = Client(c.bitness);
    DirectAudioHost host(client, c.frames, 2, 4);
    ASSERT_EQ(host.SetBufferSize(), STATUS_SUCCESS);
    ASSERT_EQ(host.MapTable(true), STATUS_SUCCESS);
    ASSERT_EQ(host.MapTable(false), STATUS_SUCCESS);
    ASSERT_EQ(host.SetEvents(), STATUS_SUCCESS);
    const uint64_t start = kernel::QueryInterruptTime();
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    ASSERT_EQ(client.process->Wait(host.Event(1), 100), STATUS_SUCCESS);
    const double ms = double(kernel::QueryInterruptTime() - start) / 10'000;
    // One block of frames at 44100 Hz, and the first packet that places the client.
    const double blockMs = c.blockFrames * 1000.0 / 44100;
    EXPECT_GE(ms, blockMs);
    EXPECT_LE(ms, blockMs + 2.5);
    EXPECT_FALSE(client.Signalled(host.Event(0)));
    EXPECT_EQ(host.Position().samplePosition, c.blockFrames);
    // Then the halves alternate, a whole half apart.
    ASSERT_EQ(host.BufferDone(0), STATUS_SUCCESS);
    ASSERT_EQ(client.process->Wait(host.Event(0), 100), STATUS_SUCCESS);
    EXPECT_EQ(host.Position().samplePosition, c.blockFrames + c.frames);
    EXPECT_FALSE(client.Signalled(host.Event(1)));
    host.Release();
    EXPECT_EQ(host.Position().samplePosition, 0u);
    ASSERT_EQ(client.process->Close(client.filter), STATUS_SUCCESS);
    client.filter = 0;
    // The stopped stream's output already sent comes back first: a start at once waits for
    // it (ClientHubStoppedDirectTest).
    demo::Wait(5);
  }
}

TEST_F(DirectAudioClientTest, EventsAreHeldUntilReleasedAndA32BitPairIsWidened) {
  PlugProduct();
  ControlClient& client = Client(Bitness::Bits32);
  DirectAudioHost host(client, 64, 2, 4);
  ASSERT_EQ(host.SetBufferSize(), STATUS_SUCCESS);
  ASSERT_EQ(host.MapTable(true), STATUS_SUCCESS);
  ASSERT_EQ(host.MapTable(false), STATUS_SUCCESS);
  // A handle that names no event: nothing is kept, the client may send a good pair.
  Bytes bad = BytesOf(HalfBufferEventPair32{{uint32_t(host.Event(0)), 0x7FF0}});
  bad.resize(sizeof(HalfBufferEventPair), 0);
  EXPECT_EQ(client.Set(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_EVENTS, bad),
            STATUS_INVALID_HANDLE);
  ASSERT_EQ(host.SetEvents(), STATUS_SUCCESS);
  // A second pair while one is held succeeds and changes nothing.
  const win32::Handle others[2] = {client.NewEvent(), client.NewEvent()};
  Bytes second = BytesOf(HalfBufferEventPair32{{uint32_t(others[0]), uint32_t(others[1])}});
  second.resize(sizeof(HalfBufferEventPair), 0);
  EXPECT_EQ(client.Set(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_EVENTS, second), STATUS_SUCCESS);
  ASSERT_EQ(host.Start(), STATUS_SUCCESS);
  EXPECT_EQ(host.WaitHalf(100), 1);
  EXPECT_EQ(host.BufferDone(0), STATUS_SUCCESS);
  EXPECT_EQ(host.WaitHalf(100), 0);
  EXPECT_FALSE(client.Signalled(others[0]));
  EXPECT_FALSE(client.Signalled(others[1]));
  ASSERT_EQ(host.BufferDone(1), STATUS_SUCCESS);
  // Released, the events are set no more; the next pair is taken, and a start sets it.
  EXPECT_EQ(Item(client, KSPROPERTY_DIRECTSTREAM_RELEASE_EVENTS), STATUS_SUCCESS);
  EXPECT_EQ(client.process->Wait(host.Event(1), 30), STATUS_TIMEOUT);
  EXPECT_EQ(client.Set(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_EVENTS, second), STATUS_SUCCESS);
  ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
  ASSERT_EQ(host.Start(), STATUS_SUCCESS);
  EXPECT_EQ(client.process->Wait(others[1], 200), STATUS_SUCCESS);
  EXPECT_FALSE(client.Signalled(host.Event(1)));
  host.Release();
}

// The product whose device clock runs at another rate than the engine.
class MismatchedClockProduct : public QuietProductDevice {
 public:
  using QuietProductDevice::QuietProductDevice;
  uint32_t UpdateClockStatus() override { return kClockMismatch; }
};

TEST_F(DirectAudioClientTest, BufferDoneFailsAtEveryHalfWhileTheClockMismatchPersists) {
  ASSERT_EQ(Plug({}, FactoryOf<MismatchedClockProduct>()), STATUS_SUCCESS);
  ControlClient& client = Client();
  DirectAudioHost host(client, 64, 2, 4);
  ASSERT_EQ(host.SetBufferSize(), STATUS_SUCCESS);
  ASSERT_EQ(host.MapTable(true), STATUS_SUCCESS);
  ASSERT_EQ(host.MapTable(false), STATUS_SUCCESS);
  ASSERT_EQ(host.SetEvents(), STATUS_SUCCESS);
  ASSERT_EQ(host.Start(), STATUS_SUCCESS);
  uint64_t position = 0;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("half " + std::to_string(i));
    const int event = host.WaitHalf(100);
    ASSERT_GE(event, 0);
    // Refused, and the status says why; read once, it is clear until the next check.
    EXPECT_EQ(host.BufferDone(1 - uint32_t(event)), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(host.ReadStatus(), kDirectStatusClockMismatch);
    EXPECT_EQ(host.ReadStatus(), 0u);
    // The half was given back all the same: the stream goes on.
    const uint64_t now = host.Position().samplePosition;
    EXPECT_GT(now, position);
    position = now;
  }
  host.Release();
}

TEST_F(DirectAudioClientTest, ARestartOfTheEngineRestartsTheClientAtTheNextBufferDoneOfHalfOne) {
  PlugProduct();
  ControlClient& client = Client();
  DirectAudioHost host(client, 64, 2, 4);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(host));
  // A capture completion 30 ms late: the engine restarts its streams and says so with its
  // first packet.
  ASSERT_TRUE(AddCaptureFault(usb::FaultKind::LateCompletion, 5, 30));

  uint64_t last = 0;
  int restarts = 0;
  uint32_t lastGivenBack = 0;
  uint32_t statusRead = 0;
  for (int i = 0; i < 40; ++i) {
    const int event = host.WaitHalf(100);
    ASSERT_GE(event, 0) << "half " << i;
    const uint64_t position = host.Position().samplePosition;
    if (position < last) {
      ++restarts;
      // Started over: the first event is half 1's again, one half (one block) in, and the
      // half given back just before was half 1.
      EXPECT_EQ(event, 1);
      EXPECT_EQ(position, 64u);
      EXPECT_EQ(lastGivenBack, 1u);
    }
    last = position;
    lastGivenBack = 1 - uint32_t(event);
    if (!NT_SUCCESS(host.BufferDone(lastGivenBack))) statusRead |= host.ReadStatus();
  }
  EXPECT_EQ(restarts, 1);
  EXPECT_NE(statusRead & kDirectStatusOverrun, 0u) << "the client hears that the restart lost frames";
  EXPECT_TRUE(host.Running());
  host.Release();
}

// After a stream error every start fails (the pool refuses the rings) until the engine gives
// the restart up. The client, which would otherwise wait for a half event for ever, is woken:
// its BUFFER_DONE is refused, the stream reads stopped and the status asks for a reset. A new
// START streams again once a start can succeed.
TEST_F(DirectAudioClientTest, AStreamTheEngineGaveUpOnStopsTheClientAndAsksForAReset) {
  PlugProduct();
  ControlClient& client = Client();
  DirectAudioHost host(client, 64, 2, 4);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(host));
  ASSERT_TRUE(AddCaptureFault(usb::FaultKind::Stall, 1));
  kernel::FailEveryAllocation(kTransportObjectTag);

  NTSTATUS done = STATUS_SUCCESS;
  for (int i = 0; i < 50 && NT_SUCCESS(done); ++i) {
    const int half = host.WaitHalf(2000);
    ASSERT_GE(half, 0) << "no half event after " << i << ": the client would wait for ever";
    done = host.BufferDone(1 - uint32_t(half));
  }
  kernel::ClearPoolFaults();
  EXPECT_FALSE(NT_SUCCESS(done));
  EXPECT_FALSE(host.Running());
  EXPECT_EQ(host.ReadStatus() & kDirectStatusReset, kDirectStatusReset);
  EXPECT_EQ(Context().Model()->GetEngine().GetAudioRequests().AbandonedRestarts(), 1u);

  ASSERT_EQ(host.Start(), STATUS_SUCCESS);
  EXPECT_EQ(host.WaitHalf(500), 1);
  EXPECT_EQ(host.BufferDone(0), STATUS_SUCCESS);
  host.Release();
}

// Another program's rate change is refused while anything streams, but a client that started
// between that check and the switch streams at the new rate on the latencies of the old one:
// the rate's broadcast asks it for a reset at once, not at its next start.
TEST_F(DirectAudioClientTest, ARateBroadcastThatFindsTheClientStreamingAsksForAResetAtOnce) {
  PlugProduct();
  ControlClient& client = Client();
  DirectAudioHost host(client, 64, 2, 4);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(host));
  Context().BroadcastSampleRate(44100);
  (void)host.ReadStatus();
  Context().BroadcastSampleRate(48000);
  EXPECT_EQ(host.ReadStatus() & kDirectStatusReset, kDirectStatusReset);
  host.Release();
}

TEST_F(DirectAudioClientTest, AConfigurationChangeWhileStreamingRestartsTheClientAndAsksForAReset) {
  PlugProduct();
  ControlClient& client = Client();
  DirectAudioHost host(client, 64, 2, 4);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(host));
  // The hub moves to another configuration (the engine refuses one while audio runs, so the
  // hub is told directly), then back: each time the client is set up again and restarted,
  // and asked to reset.
  const AudioConfigurationRef original = Hub().GetAudioConfiguration();
  PoolRef<AudioStreamerConfiguration> other = AnotherConfiguration();
  ASSERT_TRUE(other);
  for (const AudioConfigurationRef& next : {AudioConfigurationRef(other), original}) {
    (void)host.ReadStatus();
    Hub().OnConfigurationChanged(next);
    demo::Wait(5);  // the change is applied in a work item
    EXPECT_TRUE(host.Running());
    EXPECT_EQ(host.ReadStatus() & kDirectStatusReset, kDirectStatusReset);
  }
  // Back on the engine's configuration the stream runs from a fresh start.
  host.Release();
  ASSERT_EQ(host.MapTable(true), STATUS_SUCCESS);
  ASSERT_EQ(host.MapTable(false), STATUS_SUCCESS);
  ASSERT_EQ(host.SetEvents(), STATUS_SUCCESS);
  ASSERT_EQ(host.Start(), STATUS_SUCCESS);
  EXPECT_EQ(host.WaitHalf(300), 1);
  host.Release();
}

// A configuration the client cannot stream on (its block below the new smallest buffer): the
// restart in the work item fails, and the client hears of it as of a failed stream, a half
// event whose BUFFER_DONE is refused and a status that asks for a reset, not left stopped
// with nothing to end its wait.
TEST_F(DirectAudioClientTest, AConfigurationTheClientCannotStreamOnWakesItWithAReset) {
  PlugProduct();
  DirectAudioHost host(Client(), 64, 2, 4);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(host));
  PoolRef<AudioStreamerConfiguration> other = AnotherConfiguration();
  ASSERT_TRUE(other);
  const std::vector<uint32_t> minimum(other->MinimumBufferFrames().size(), 128);
  ASSERT_EQ(other->SetMinimumBufferFrames(uint32_t(minimum.size()), minimum.data()), STATUS_SUCCESS);
  // The client gives back every half it gets until the change has been applied, as a host
  // does; then it must be woken once more and refused.
  Hub().OnConfigurationChanged(AudioConfigurationRef(other));
  NTSTATUS done = STATUS_SUCCESS;
  for (int i = 0; i < 50 && NT_SUCCESS(done); ++i) {
    const int half = host.WaitHalf(100);
    ASSERT_GE(half, 0) << "no half event after " << i << " halves: the client waits for ever";
    done = host.BufferDone(1 - uint32_t(half));
  }
  EXPECT_EQ(done, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(host.ReadStatus() & kDirectStatusReset, kDirectStatusReset);
  EXPECT_FALSE(host.Running());
  host.Release();
}

// ----- Releases while streaming -------------------------------------------------------------------

TEST_F(DirectAudioClientTest, ReleasesWhileStreamingLeaveNoBlockOrEventBehind) {
  PlugProduct();
  m_device->SetLoopback(product::kCaptureEndpoint, product::kRenderEndpoint, {0, 1});
  ControlClient& watcher = Client(Bitness::Bits32);
  const win32::Handle changed = watcher.NewEvent();
  ASSERT_EQ(watcher.EnableEvent(KSPROPSETID_DeviceControl, KSEVENT_DEVICECONTROL_CHANGED, changed),
            STATUS_SUCCESS);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ControlClient& client = Client();
    auto host = std::make_unique<DirectAudioHost>(client, 64, 2, 4);
    ASSERT_EQ(host->SetBufferSize(), STATUS_SUCCESS);
    ASSERT_EQ(host->MapTable(true), STATUS_SUCCESS);
    ASSERT_EQ(host->MapTable(false), STATUS_SUCCESS);
    ASSERT_EQ(host->SetEvents(), STATUS_SUCCESS);
    ASSERT_EQ(host->Start(), STATUS_SUCCESS);
    for (int i = 0; i < 4; ++i) {
      const int event = host->WaitHalf(100);
      ASSERT_GE(event, 0);
      ASSERT_EQ(host->BufferDone(1 - uint32_t(event)), STATUS_SUCCESS);
    }
    (void)watcher.Signalled(changed);
    if (round == 0) {
      // The events go first, then each table; the memory goes as soon as it is released.
      EXPECT_EQ(Item(client, KSPROPERTY_DIRECTSTREAM_RELEASE_EVENTS), STATUS_SUCCESS);
      EXPECT_TRUE(host->Running());
      EXPECT_EQ(client.process->Wait(host->Event(0), 30), STATUS_TIMEOUT);
      EXPECT_EQ(Item(client, KSPROPERTY_DIRECTSTREAM_RELEASE_INPUT_BUFFERS), STATUS_SUCCESS);
      EXPECT_FALSE(host->Running());
      EXPECT_EQ(Item(client, KSPROPERTY_DIRECTSTREAM_RELEASE_OUTPUT_BUFFERS), STATUS_SUCCESS);
    } else if (round == 1) {
      // The device goes away under the client: the releases are honoured all the same.
      ASSERT_EQ(m_host->Stop(), STATUS_SUCCESS);
      EXPECT_EQ(host->Stop(), STATUS_UNSUCCESSFUL);
      host->Release();
      ASSERT_EQ(m_host->Start(), STATUS_SUCCESS);
    } else {
      // The filter closes while streaming: the others hear of it.
      ASSERT_EQ(client.process->Close(client.filter), STATUS_SUCCESS);
      client.filter = 0;
      EXPECT_TRUE(watcher.Signalled(changed));
    }
    EXPECT_EQ(client.process->Process()->LockedPages(), 0);
    host.reset();  // the buffers are freed; streaming time goes on
    demo::Wait(30);
    EXPECT_EQ(Hub().GetActiveClientCount(), 0u);
  }
}

// ----- Buffer sizes -------------------------------------------------------------------------------

TEST_F(DirectAudioClientTest, ASizeSetWithoutAnOwnerIsSharedAndToldToEveryDirectClient) {
  PlugProduct();
  ControlClient& shared = Client();
  ControlClient& owner = Client(Bitness::Bits32);
  // A request that releases events makes the filter own its size.
  ASSERT_EQ(Item(owner, KSPROPERTY_DIRECTSTREAM_RELEASE_EVENTS), STATUS_SUCCESS);
  EXPECT_EQ(BufferSize(shared), 512u);
  EXPECT_EQ(BufferSize(owner), 512u);

  // Only sizes on the rate's grid are taken: 16 frames from 16 up to the largest buffer.
  for (const uint32_t frames : {0u, 8u, 100u, 2064u}) {
    EXPECT_EQ(SetBufferSize(shared, frames), STATUS_UNSUCCESSFUL) << frames;
  }
  EXPECT_EQ(Status(shared), 0u);
  ASSERT_EQ(SetBufferSize(shared, 96), STATUS_SUCCESS);
  EXPECT_EQ(BufferSize(shared), 96u);
  EXPECT_EQ(BufferSize(owner), 96u);  // it has none of its own yet
  EXPECT_EQ(Status(shared), kDirectStatusBufferSizeChanged);
  EXPECT_EQ(Status(owner), kDirectStatusBufferSizeChanged);
  // The same size again changes nothing.
  ASSERT_EQ(SetBufferSize(shared, 96), STATUS_SUCCESS);
  EXPECT_EQ(Status(owner), 0u);

  // The owner's size is its own: nobody else hears of it.
  ASSERT_EQ(SetBufferSize(owner, 2048), STATUS_SUCCESS);
  EXPECT_EQ(BufferSize(owner), 2048u);
  EXPECT_EQ(BufferSize(shared), 96u);
  EXPECT_EQ(Status(shared), 0u);

  const auto sizes = owner.Get(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_BUFFER_SIZES,
                               sizeof(BufferSizeInfo));
  ASSERT_EQ(sizes.status, STATUS_SUCCESS);
  EXPECT_EQ(sizes.data, BytesOf(BufferSizeInfo{16, 2048, 96, 16}));
  // The latencies follow the asker's size.
  uint32_t transportIn = 0, transportOut = 0;
  ASSERT_EQ(Context().Model()->GetLatencies(44100, 0, transportIn, transportOut), STATUS_SUCCESS);
  EXPECT_EQ(owner.Get(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_LATENCIES, 8).data,
            BytesOf(LatencyInfo{transportIn + 2048, transportOut + 2048}));
  EXPECT_EQ(shared.Get(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_LATENCIES, 8).data,
            BytesOf(LatencyInfo{transportIn + 96, transportOut + 96}));

  // A mapped half bounds the sizes.
  DirectAudioHost host(owner, 256, 2, 4);
  ASSERT_EQ(host.MapTable(true), STATUS_SUCCESS);
  ASSERT_EQ(host.MapTable(false), STATUS_SUCCESS);
  EXPECT_EQ(SetBufferSize(owner, 512), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(SetBufferSize(owner, 256), STATUS_SUCCESS);
  host.Release();
}

// A size another program sets while this client's buffers are mapped is told at its next start
// when the client has not read it yet: set while the client was stopped, or while it ran but
// after the last half it gave back. The first half it gives back is refused and the status says
// the size changed; the start used to clear it with the last run's, so such a host never heard.
// Once read, it is not told again.
TEST_F(DirectAudioClientTest, ASizeChangeTheClientHasNotReadIsToldAtItsNextStart) {
  PlugProduct();
  ControlClient& other = Client();
  DirectAudioHost host(Client(), 64, 2, 4);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(host));
  for (const bool whileRunning : {false, true}) {
    SCOPED_TRACE(whileRunning ? "set while it ran" : "set while it was stopped");
    if (!whileRunning) {
      ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
    }
    (void)host.ReadStatus();
    ASSERT_EQ(SetBufferSize(other, whileRunning ? 128 : 96), STATUS_SUCCESS);
    if (whileRunning) {
      ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
    }
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    ASSERT_EQ(host.WaitHalf(200), 1);
    EXPECT_FALSE(NT_SUCCESS(host.BufferDone(0)));
    EXPECT_EQ(host.ReadStatus(), kDirectStatusBufferSizeChanged);
    // Read: the next start is a plain one.
    ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    ASSERT_EQ(host.WaitHalf(200), 1);
    EXPECT_EQ(host.BufferDone(0), STATUS_SUCCESS);
  }
  host.Release();
}

TEST_F(DirectAudioClientTest, ANewRateBringsEveryClientsBufferSizeIntoLine) {
  // At 96000 Hz the grid is 32 frames from 32.
  PlugWithRates({44100, 96000});
  ControlClient& shared = Client();
  ControlClient& owner = Client();
  ASSERT_EQ(Item(owner, KSPROPERTY_DIRECTSTREAM_RELEASE_EVENTS), STATUS_SUCCESS);
  ASSERT_EQ(SetBufferSize(shared, 48), STATUS_SUCCESS);
  ASSERT_EQ(SetBufferSize(owner, 80), STATUS_SUCCESS);
  (void)Status(shared);
  (void)Status(owner);

  ASSERT_EQ(shared.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, U32(96000)),
            STATUS_SUCCESS);
  // 48 is off the new grid and so is the shared size: the nearest (64, a tie goes up)
  // becomes the shared size, and every client hears of it.
  EXPECT_EQ(BufferSize(shared), 64u);
  EXPECT_EQ(Status(shared), kDirectStatusBufferSizeChanged);
  EXPECT_EQ(Status(owner), kDirectStatusBufferSizeChanged);
  // The owner's 80 is off the grid too: it takes the shared size, valid at the new rate.
  EXPECT_EQ(BufferSize(owner), 64u);
  const auto sizes = owner.Get(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_BUFFER_SIZES,
                               sizeof(BufferSizeInfo));
  EXPECT_EQ(sizes.data, BytesOf(BufferSizeInfo{32, 2048, 64, 32}));
}

// ----- Notifications ------------------------------------------------------------------------------

TEST_F(DirectAudioClientTest, NotificationRequestsWaitUntilCompletedInTurn) {
  PlugProduct();
  ControlClient& client = Client();
  auto first = client.BeginGet(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_WAIT_NOTIFICATION, 24);
  auto second = client.BeginGet(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_WAIT_NOTIFICATION, 24);
  ASSERT_EQ(first->submitted, STATUS_PENDING);
  ASSERT_EQ(second->submitted, STATUS_PENDING);
  EXPECT_EQ(client.Finish(*first, 20), STATUS_PENDING);
  ASSERT_EQ(Item(client, KSPROPERTY_DIRECTSTREAM_COMPLETE_NOTIFICATION), STATUS_SUCCESS);
  EXPECT_EQ(client.Finish(*first), STATUS_SUCCESS);
  EXPECT_EQ(first->overlapped.InternalHigh, 0u);  // nothing is written
  EXPECT_EQ(client.Finish(*second), STATUS_PENDING);
  ASSERT_EQ(Item(client, KSPROPERTY_DIRECTSTREAM_COMPLETE_NOTIFICATION), STATUS_SUCCESS);
  EXPECT_EQ(client.Finish(*second), STATUS_SUCCESS);
  // None waiting: still a success.
  EXPECT_EQ(Item(client, KSPROPERTY_DIRECTSTREAM_COMPLETE_NOTIFICATION), STATUS_SUCCESS);
  // A waiting request can be cancelled.
  auto third = client.BeginGet(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_WAIT_NOTIFICATION, 24);
  ASSERT_EQ(client.process->Cancel(client.filter), STATUS_SUCCESS);
  EXPECT_EQ(client.Finish(*third), STATUS_CANCELLED);
  // On a device that is not started nothing waits.
  ASSERT_EQ(m_host->Stop(), STATUS_SUCCESS);
  EXPECT_EQ(client.BeginGet(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_WAIT_NOTIFICATION, 24)->submitted,
            STATUS_UNSUCCESSFUL);
}

}  // namespace
}  // namespace cadrel
