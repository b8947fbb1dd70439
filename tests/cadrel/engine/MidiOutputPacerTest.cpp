#include "cadrel/engine/MidiOutputPacer.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/cadrel/engine/MidiTestSupport.h"

namespace cadrel {
namespace {

constexpr int64_t kNow = 20'000;  // every write below is due at 0

// The transport's MIDI OUT side: records what is packed; every `eventsPerTransfer`-th event
// "sends" a transfer (1), the others are only packed (0).
struct RecordingOutput final : IMidiOutput {
  NTSTATUS QueueMidiEvent(const MidiEventPacket& event, uint32_t cable) override {
    events.push_back({cable, event});
    return eventsPerTransfer != 0 && events.size() % eventsPerTransfer == 0 ? 1 : 0;
  }
  NTSTATUS FlushMidi() override {
    ++flushes;
    return STATUS_SUCCESS;
  }
  uint32_t GetMidiOutPending() override { return pending; }
  bool ReadyForMidiEvent() override { return ready; }
  std::vector<uint32_t> Cables() const {
    std::vector<uint32_t> cables;
    for (const auto& e : events) cables.push_back(e.cable);
    return cables;
  }

  struct Sent {
    uint32_t cable;
    MidiEventPacket packet;
  };
  std::vector<Sent> events;
  uint32_t eventsPerTransfer = 16;
  uint32_t pending = 0;
  bool ready = true;
  int flushes = 0;
};

// A MIDI manager and hub with `ports` render ports (each on its own cable) and the pacer
// configured for them.
struct PacerRig {
  explicit PacerRig(uint32_t ports, std::vector<uint32_t> limits = {}) : rig(ports) {
    MidiConfigurationView view = MakeView(1, ports);
    for (size_t i = 0; i < limits.size(); ++i) view.maxBytesPerSec[i] = limits[i];
    pacer.Configure(view);
    for (uint32_t i = 0; i < ports; ++i) {
      ports_.push_back(i == 0 ? rig.port : rig.hub->OpenRenderPort(&rig.owner, i));
    }
  }
  // `count` note-on messages on port i, due at once.
  void Notes(uint32_t port, int count) {
    for (int n = 0; n < count; ++n) {
      rig.written.push_back({0x90, uint8_t(n), 100});
      ASSERT_GE(ports_[port]->Write(0, rig.written.back().data(), 3), 0);
    }
  }
  int32_t Tick() { return pacer.Tick(kNow, rig.manager, output); }

  OutputRig rig;
  MidiOutputPacer pacer;
  RecordingOutput output;
  std::vector<MidiRenderPort*> ports_;
};

constexpr int64_t ByteDebt(double bytes) { return int64_t(bytes * 10'000'000); }

TEST(MidiOutputPacerTest, ALimitedPortRestsOnItsDebtAndPaysItDownEachTick) {
  PacerRig rig(1, {3125});  // 3.125 bytes a tick
  rig.Notes(0, 10);
  EXPECT_EQ(rig.Tick(), kResultOk);
  EXPECT_EQ(rig.output.events.size(), 5u);  // 3, 6, 9, 12 still allow one more; 15 does not
  EXPECT_EQ(rig.pacer.Debt(0), ByteDebt(15));
  EXPECT_EQ(rig.output.flushes, 1);

  rig.Tick();  // pays 3.125 first: 11.875, so one more packet
  EXPECT_EQ(rig.output.events.size(), 6u);
  EXPECT_EQ(rig.pacer.Debt(0), ByteDebt(14.875));
  rig.Tick();  // 11.75 + 3
  EXPECT_EQ(rig.pacer.Debt(0), ByteDebt(14.75));
  EXPECT_EQ(rig.output.events.size(), 7u);
  EXPECT_GE(rig.pacer.Statistics().throttledTicks, 3u);

  // With nothing left to send the debt drains to exactly 0, never below.
  rig.rig.Drain(kNow);
  for (int i = 0; i < 10; ++i) rig.Tick();
  EXPECT_EQ(rig.pacer.Debt(0), 0);
}

TEST(MidiOutputPacerTest, WithEveryTransferInFlightNothingIsSentButDebtsArePaid) {
  PacerRig rig(2, {3125, 0});
  rig.Notes(0, 5);
  rig.Tick();
  ASSERT_EQ(rig.output.events.size(), 5u) << rig.output.Cables().size();
  ASSERT_EQ(rig.pacer.Debt(0), ByteDebt(15));
  rig.Notes(1, 3);
  rig.output.pending = MidiOutputPacer::kMaxTransfersInFlight;
  rig.Tick();
  EXPECT_EQ(rig.output.events.size(), 5u);
  EXPECT_EQ(rig.pacer.Debt(0), ByteDebt(11.875));
  rig.output.pending = 0;
  rig.Tick();
  EXPECT_EQ(rig.output.events.size(), 8u);  // the unlimited port sends all it has
}

// Without a transfer to pack into (every one in flight or none provided) a message is not
// taken off its queue: it goes out, in order, once a transfer is ready again.
TEST(MidiOutputPacerTest, WithNoTransferReadyMessagesWaitInTheirQueue) {
  PacerRig rig(1);
  rig.Notes(0, 3);
  rig.output.ready = false;
  rig.Tick();
  rig.Tick();
  EXPECT_TRUE(rig.output.events.empty());
  EXPECT_EQ(rig.pacer.Statistics().unreadyTicks, 2u);
  rig.output.ready = true;
  rig.Tick();
  ASSERT_EQ(rig.output.events.size(), 3u);
  for (uint8_t n = 0; n < 3; ++n) EXPECT_EQ(rig.output.events[n].packet.bytes[1], n);
}

TEST(MidiOutputPacerTest, PortsAreServedRoundRobinAfterTheLastOneServed) {
  PacerRig rig(3);
  for (uint32_t port = 0; port < 3; ++port) rig.Notes(port, 4);
  rig.output.eventsPerTransfer = 1;  // every packet is a transfer
  rig.output.pending = MidiOutputPacer::kMaxTransfersInFlight - 1;  // budget 1
  rig.Tick();
  rig.Tick();
  EXPECT_EQ(rig.pacer.LastServedPort(), 1u);
  EXPECT_EQ(rig.output.Cables(), (std::vector<uint32_t>{0, 1}));

  rig.output.events.clear();
  rig.output.eventsPerTransfer = 0;  // only packed: the budget lasts the tick
  rig.output.pending = 0;
  rig.Tick();
  EXPECT_EQ(rig.output.Cables(), (std::vector<uint32_t>{2, 2, 2, 2, 0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(rig.pacer.LastServedPort(), 1u);
}

TEST(MidiOutputPacerTest, TheBudgetEndsAPortsTurn) {
  PacerRig rig(2);
  rig.Notes(0, 40);
  rig.Notes(1, 40);
  rig.output.eventsPerTransfer = 4;
  rig.output.pending = 6;  // budget 2 transfers: 8 packets
  rig.Tick();
  EXPECT_EQ(rig.output.events.size(), 8u);
  EXPECT_EQ(rig.output.Cables(), std::vector<uint32_t>(8, 0));
  EXPECT_EQ(rig.pacer.Statistics().budgetExhaustedTicks, 1u);
  rig.Tick();
  EXPECT_EQ(rig.output.Cables().back(), 1u);
}

TEST(MidiOutputPacerTest, ASpyRouteCopiesWhatARenderPortSendsToACapturePort) {
  PacerRig rig(2);
  CaptureOwner spyOwner;
  spyOwner.takeEvents = true;
  MidiPort* capture = rig.rig.hub->OpenCapturePort(&spyOwner, 1);
  ASSERT_NE(capture, nullptr);
  rig.rig.hub->SetCapturePortActive(capture, true);
  rig.pacer.SetSpyRoute(0, 1, true);
  rig.pacer.SetSpyRoute(0, 7, true);   // no capture port 7: ignored
  EXPECT_EQ(rig.pacer.SpyMask(0), 2u);
  rig.Notes(0, 2);
  rig.Notes(1, 1);
  rig.Tick();
  EXPECT_EQ(rig.output.events.size(), 3u);
  ASSERT_EQ(spyOwner.taken.size(), 2u);  // port 1's message is not copied
  EXPECT_EQ(spyOwner.taken[0], (Bytes{0x90, 0, 100}));
  EXPECT_EQ(rig.pacer.Statistics().spyCopies, 2u);
  rig.rig.hub->CloseCapturePort(capture);
}

TEST(MidiOutputPacerTest, NoActivePortTellsTheEngineToStop) {
  PacerRig rig(1);
  EXPECT_EQ(rig.Tick(), kMidiNoActivePort);  // nothing was ever written: no port is active
  rig.Notes(0, 1);
  EXPECT_EQ(rig.Tick(), kResultOk);

  MidiOutputPacer idle;
  idle.Configure(MakeView(2, 0));
  EXPECT_EQ(idle.Tick(kNow, rig.rig.manager, rig.output), kResultOk);  // no ports: no calls
  EXPECT_EQ(idle.RenderPorts(), 0u);
}

// With nothing queued a tick neither asks the transport for a transfer nor flushes, and
// answers, keeps the round robin and counts an exhausted budget as a tick that visits the
// ports would; ports with and without a byte-rate limit.
TEST(MidiOutputPacerTest, AnIdleTickLeavesTheTransportAlone) {
  for (const std::vector<uint32_t>& limits :
       {std::vector<uint32_t>{}, std::vector<uint32_t>{0, 3125}}) {
    SCOPED_TRACE(limits.size());
    PacerRig rig(2, limits);
    rig.Notes(1, 1);
    rig.output.eventsPerTransfer = 0;
    ASSERT_EQ(rig.Tick(), kResultOk);
    ASSERT_EQ(rig.output.events.size(), 1u);
    const int flushes = rig.output.flushes;
    const uint32_t served = rig.pacer.LastServedPort();

    rig.output.ready = false;  // asking for a transfer would be counted as an unready tick
    EXPECT_EQ(rig.Tick(), kResultOk);  // port 1 wrote: a port is active
    rig.output.pending = MidiOutputPacer::kMaxTransfersInFlight;
    EXPECT_EQ(rig.Tick(), kResultOk);
    EXPECT_EQ(rig.pacer.Statistics().budgetExhaustedTicks, 1u);
    EXPECT_EQ(rig.pacer.Statistics().unreadyTicks, 0u);
    EXPECT_EQ(rig.output.flushes, flushes);
    EXPECT_EQ(rig.pacer.LastServedPort(), served);
    EXPECT_EQ(rig.output.events.size(), 1u);

    rig.output.ready = true;
    rig.output.pending = 0;
    rig.Notes(0, 2);
    rig.Tick();
    EXPECT_EQ(rig.output.events.size(), 3u);
    EXPECT_EQ(rig.output.flushes, flushes + 1);
  }
}

TEST(MidiOutputPacerTest, ConfigurationSetsTheRatesAndClearsRoutes) {
  PacerRig rig(2, {3125, 0});
  rig.pacer.SetSpyRoute(1, 0, true);
  MidiConfigurationView view = MakeView(2, 3);
  view.maxBytesPerSec[2] = 31250;
  rig.pacer.Configure(view);
  EXPECT_EQ(rig.pacer.RenderPorts(), 3u);
  EXPECT_EQ(rig.pacer.LastServedPort(), 2u);
  EXPECT_EQ(rig.pacer.SpyMask(1), 0u);
}

}  // namespace
}  // namespace cadrel
