// MIDI ports, hub and manager: output pacing by time stamp, real-time interleave, buffer
// give-back, port removal, input fan-out, configuration changes, activity counting, the
// spy map and the caps on queued output. Time is a fake clock in 100 ns units.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "cadrel/engine/MidiSpyMap.h"
#include "platform/kernel/Pool.h"
#include "tests/cadrel/engine/ForwardingMidiListener.h"
#include "tests/cadrel/engine/MidiTestSupport.h"

namespace cadrel {
namespace {

constexpr int64_t kStart = 50'000'000;  // 5 s
constexpr int64_t kTick = 10'000;       // 1 ms

MidiEventPacket Next(OutputRig& rig, int64_t now, int64_t* wait = nullptr, uint32_t cable = 0) {
  MidiEventPacket packet;
  int64_t w = 0;
  EXPECT_EQ(rig.manager.GetNextPacket(now, cable, packet, w), kResultOk);
  if (wait != nullptr) *wait = w;
  return packet;
}

TEST(MidiHubTest, OutputLeavesAtItsTimeAndRealTimeMayPass) {
  OutputRig rig;
  ASSERT_EQ(rig.Write({0x90, 0x40, 0x7F}, kStart + 5 * kTick), 0);
  ASSERT_EQ(rig.Write({0xF8}, kStart + 2 * kTick), 0);  // written later, due earlier
  std::vector<std::pair<int, MidiEventPacket>> sent;
  std::vector<int64_t> waits;
  for (int ms = 0; ms <= 6; ++ms) {
    for (const MidiEventPacket& p : rig.Drain(kStart + ms * kTick)) sent.push_back({ms, p});
    waits.push_back(rig.lastWait);
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, 2);
  EXPECT_EQ(sent[0].second, Packet(0xF, 0xF8));
  EXPECT_EQ(sent[1].first, 5);
  EXPECT_EQ(sent[1].second, Packet(0x9, 0x90, 0x40, 0x7F));
  // The wait names the time until the next message; nothing queued waits forever.
  EXPECT_EQ(waits[0], 2 * kTick);
  EXPECT_EQ(waits[2], 3 * kTick);
  EXPECT_EQ(waits[5], kMidiWaitForever);
}

TEST(MidiHubTest, SysExHoldsTheCableWhileRealTimeInterleaves) {
  OutputRig rig;
  RenderOwner otherOwner;
  MidiRenderPort* other = rig.hub->OpenRenderPort(&otherOwner, 0);
  ASSERT_EQ(rig.Write({0xF0, 0x01, 0x02, 0x03, 0x04, 0x05}, kStart), 1);
  const uint8_t note[] = {0x90, 0x40, 0x7F};
  ASSERT_EQ(other->Write(kStart, note, 3), 0);

  int64_t wait = 0;
  EXPECT_EQ(Next(rig, kStart, &wait), Packet(0x4, 0xF0, 0x01, 0x02));
  EXPECT_EQ(wait, 0);  // three more bytes are ready
  ASSERT_EQ(rig.Write({0xF8}, kStart), 0);
  EXPECT_EQ(Next(rig, kStart), Packet(0xF, 0xF8));
  EXPECT_EQ(Next(rig, kStart, &wait), Packet(0x4, 0x03, 0x04, 0x05));
  EXPECT_EQ(wait, 1);
  // The SysEx may go on: the note of the other port waits for its end.
  EXPECT_EQ(Next(rig, kStart, &wait).code, kMidiNoPacket);
  EXPECT_EQ(wait, 1);
  ASSERT_EQ(rig.Write({0x06, 0xF7}, kStart), 1);
  EXPECT_EQ(Next(rig, kStart, &wait), Packet(0x6, 0x06, 0xF7));
  EXPECT_EQ(wait, 0);
  EXPECT_EQ(Next(rig, kStart), Packet(0x9, 0x90, 0x40, 0x7F));
  rig.hub->CloseRenderPort(other);
}

TEST(MidiHubTest, WrittenBuffersComeBackAfterTheirLastBytesArePacked) {
  OutputRig rig;
  // One reference: the buffer comes back once its bytes are packed (or held in the node).
  ASSERT_EQ(rig.Write({0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}), 1);
  const uint8_t* first = rig.written.back().data();
  Next(rig, 0);
  EXPECT_TRUE(rig.owner.consumed.empty());
  Next(rig, 0);  // 0x06 is left: it moves into the node and the buffer goes back
  EXPECT_EQ(rig.owner.consumed, (std::vector<const uint8_t*>{first}));

  // A real-time byte splits the SysEx into two segments of one buffer: it comes back once,
  // after both are used up.
  ASSERT_EQ(rig.Write({0x07, 0x08, 0xF8, 0x09, 0x0A, 0x0B, 0x0C, 0xF7}), 1);
  const uint8_t* second = rig.written.back().data();
  EXPECT_EQ(rig.port->PendingWrites(), 1u);
  EXPECT_EQ(Next(rig, 0), Packet(0xF, 0xF8));
  EXPECT_EQ(Next(rig, 0), Packet(0x4, 0x06, 0x07, 0x08));
  EXPECT_EQ(rig.owner.consumed.size(), 1u);
  EXPECT_EQ(Next(rig, 0), Packet(0x4, 0x09, 0x0A, 0x0B));
  EXPECT_EQ(rig.owner.consumed, (std::vector<const uint8_t*>{first, second}));
  EXPECT_EQ(rig.port->PendingWrites(), 0u);
  EXPECT_EQ(Next(rig, 0), Packet(0x6, 0x0C, 0xF7));
}

TEST(MidiHubTest, ClosingARenderPortDropsItsSysExButSendsItsShortMessages) {
  OutputRig rig;
  CaptureOwner listener;
  MidiPort* capture = rig.hub->OpenCapturePort(&listener, 0);
  rig.hub->SetCapturePortActive(capture, true);  // keeps MIDI running after the close
  ASSERT_EQ(rig.Write({0x90, 0x40, 0x7F}, kStart + 10 * kTick), 0);
  ASSERT_EQ(rig.Write({0x80, 0x40, 0x00}, kStart + 20 * kTick), 0);
  ASSERT_EQ(rig.Write({0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, kStart), 1);
  ASSERT_EQ(rig.Write({0xB0, 0x07}, kStart), 0);  // ends the SysEx; waits for its value
  EXPECT_EQ(Next(rig, kStart), Packet(0x4, 0xF0, 0x01, 0x02));

  RenderOwner* owner = &rig.owner;
  rig.hub->CloseRenderPort(rig.port);
  rig.port = nullptr;
  EXPECT_EQ(owner->consumed.size(), 1u);  // the SysEx buffer is given back at once
  EXPECT_TRUE(rig.Drain(kStart).empty());
  EXPECT_EQ(rig.Drain(kStart + 10 * kTick),
            (std::vector<MidiEventPacket>{Packet(0x9, 0x90, 0x40, 0x7F)}));
  MidiCableStatistics stats;
  ASSERT_EQ(rig.manager.CableStatistics(0, stats), kResultOk);
  EXPECT_EQ(stats.nodesInUse, 1u);  // the note off, still ahead
  EXPECT_EQ(stats.segmentsInUse, 0u);
  // Messages the closed port left behind no longer name it: dropping them touches no port.
  rig.manager.DropSysEx();
  EXPECT_EQ(rig.manager.SetCableCount(1), kResultOk);
}

TEST(MidiHubTest, InputFansOutToTheActiveCapturePortsOfItsCable) {
  OutputRig rig(3);
  rig.hub->CloseRenderPort(rig.port);
  rig.port = nullptr;
  const MidiEventPacket note = Packet(0x9, 0x90, 0x40, 0x7F);
  EXPECT_EQ(rig.manager.DeliverInput(1, 0, note), kMidiNoActivePort);  // no port active

  CaptureOwner a, b, c;
  MidiPort* first = rig.hub->OpenCapturePort(&a, 0);
  MidiPort* second = rig.hub->OpenCapturePort(&b, 0);
  MidiPort* otherCable = rig.hub->OpenCapturePort(&c, 1);
  for (MidiPort* p : {first, second, otherCable}) EXPECT_EQ(rig.hub->SetCapturePortActive(p, true), 1);
  EXPECT_EQ(rig.hub->SetCapturePortActive(first, true), 0);
  a.takeEvents = true;  // the first owner takes events offered to it

  EXPECT_EQ(rig.manager.DeliverInput(1, 0, note), kResultOk);
  EXPECT_EQ(rig.manager.DeliverInput(2, 2, note), kResultOk);  // no port on cable 2: dropped
  EXPECT_EQ(a.taken, (std::vector<Bytes>{{0x90, 0x40, 0x7F}}));
  EXPECT_TRUE(first->Fifo().IsEmpty());
  EXPECT_EQ(second->Fifo().Count(), 1u);
  EXPECT_EQ(b.dataAvailable, 1);
  EXPECT_TRUE(otherCable->Fifo().IsEmpty());

  // While the FIFO holds data nothing is offered; DataAvailable only on the first event.
  a.takeEvents = false;
  rig.manager.DeliverInput(3, 0, Packet(0x8, 0x80, 0x40, 0x00));
  a.takeEvents = true;
  rig.manager.DeliverInput(4, 0, Packet(0xF, 0xF8));
  EXPECT_EQ(a.taken.size(), 1u);
  EXPECT_EQ(first->Fifo().Count(), 2u);
  EXPECT_EQ(a.dataAvailable, 1);
  EXPECT_EQ(b.dataAvailable, 1);
  MidiReadReply reply{};
  uint8_t bytes[8];
  EXPECT_EQ(first->Read(reply, bytes, sizeof bytes), 3);
  EXPECT_EQ(reply.timeStamp, 3u);
  EXPECT_EQ(first->PacketsReceived(), 3u);

  // An inactive port receives nothing.
  rig.hub->SetCapturePortActive(second, false);
  rig.manager.DeliverInput(5, 0, note);
  EXPECT_EQ(second->Fifo().Count(), 3u);  // only what came before
  rig.hub->CloseCapturePort(first);
  rig.hub->CloseCapturePort(second);
}

TEST(MidiHubTest, ConfigurationChangesReachPortsAndStaleWritesAreRefused) {
  OutputRig rig;
  CaptureOwner listener;
  MidiPort* capture = rig.hub->OpenCapturePort(&listener, 0);
  rig.hub->SetCapturePortActive(capture, true);
  ASSERT_EQ(rig.Write({0x90, 0x40, 0x7F}), 0);  // the render port is active now

  rig.engine.checkResult = kResultFail;
  EXPECT_EQ(rig.manager.SetMidiConfiguration(MakeView(2, 1)), kResultFail);  // refused
  MidiConfigurationView view;
  rig.hub->GetMidiConfiguration(view);
  EXPECT_EQ(view.configurationId, 1u);

  rig.engine.checkResult = kResultOk;
  EXPECT_EQ(rig.manager.SetMidiConfiguration(MakeView(2, 1)), kResultOk);
  EXPECT_EQ(rig.engine.changedTo.back(), 2u);
  EXPECT_EQ(rig.owner.changes, (std::vector<uint32_t>{2}));
  EXPECT_EQ(listener.changes, (std::vector<uint32_t>{2}));
  rig.hub->GetMidiConfiguration(view);
  EXPECT_EQ(view.configurationId, 2u);

  // Until the owners take the new id, writes are refused and input is not delivered.
  EXPECT_EQ(rig.Write({0x90, 0x41, 0x7F}), kResultPending);
  EXPECT_EQ(rig.manager.DeliverInput(0, 0, Packet(0xF, 0xF8)), kResultOk);
  EXPECT_TRUE(capture->Fifo().IsEmpty());
  EXPECT_EQ(listener.changes.size(), 2u);
  capture->SetConfigurationId(2);
  rig.port->SetConfigurationId(2);
  EXPECT_EQ(rig.Write({0x90, 0x41, 0x7F}), 0);
  EXPECT_EQ(rig.manager.DeliverInput(0, 0, Packet(0xF, 0xF8)), kResultOk);
  EXPECT_EQ(capture->Fifo().Count(), 1u);

  MidiManager fresh(nullptr);
  EXPECT_EQ(fresh.GetMidiConfiguration(view), kResultFail);
  EXPECT_EQ(fresh.Write(kNoMidiConfiguration, 0, 0, nullptr, 0, nullptr), kResultPending);
}

TEST(MidiHubTest, FirstAndLastActivePortTellTheEngineAndDirectPortsAreCounted) {
  MidiPoolCheck poolCheck;
  FakeEngine engine;
  MidiManager manager(&engine);
  manager.SetCableCount(2);
  MidiConfigurationView view = MakeView(1, 2);
  view.captureGroupIds[1] = view.renderGroupIds[1] = -1;  // port 1 is for the direct client
  manager.SetMidiConfiguration(view);
  MidiHub* hub = kernel::PoolNew<MidiHub>(kMidiPoolTag, manager);
  CaptureOwner captureOwner;
  RenderOwner renderOwner;

  MidiPort* wdm = hub->OpenCapturePort(&captureOwner, 0);
  MidiRenderPort* direct = hub->OpenRenderPort(&renderOwner, 1);
  EXPECT_TRUE(hub->AnyDirectPortOpen());
  EXPECT_FALSE(hub->AnyPortActive());
  MidiEventPacket packet;
  int64_t wait = 0;
  EXPECT_EQ(manager.GetNextPacket(0, 0, packet, wait), kMidiNoActivePort);  // engine stops MIDI
  EXPECT_EQ(manager.GetNextPacket(0, 2, packet, wait), kResultInvalidArg);

  hub->SetCapturePortActive(wdm, true);
  EXPECT_EQ(engine.startRequests, 1);
  const uint8_t clock = 0xF8;
  // Activating a second port tells nothing; the clock becoming the earliest queued message
  // does.
  EXPECT_EQ(direct->Write(0, &clock, 1), 0);
  EXPECT_EQ(engine.startRequests, 2);
  EXPECT_TRUE(hub->AnyDirectPortActive());
  hub->SetCapturePortActive(wdm, false);
  EXPECT_EQ(engine.startRequests, 2);
  EXPECT_EQ(hub->DeactivateRenderPort(direct), 0);
  EXPECT_EQ(hub->DeactivateRenderPort(direct), 1);
  EXPECT_EQ(engine.startRequests, 3);  // the last active port went
  EXPECT_FALSE(hub->AnyDirectPortActive());

  // Directness is fixed at open, so a later configuration cannot unbalance the counts.
  manager.SetMidiConfiguration(MakeView(2, 2));
  hub->CloseRenderPort(direct);
  EXPECT_FALSE(hub->AnyDirectPortOpen());
  hub->CloseCapturePort(wdm);
  kernel::PoolDelete(hub, kMidiPoolTag);
}

TEST(MidiHubTest, ViewOfAConfigurationRecordKeepsItsNamesAlive) {
  MidiPoolCheck poolCheck;
  MidiConfigurationView view;
  {
    PoolRef<MidiStreamerConfiguration> record =
        MakePoolRef<MidiStreamerConfiguration>(kConfigurationRecordTag);
    ASSERT_TRUE(record);
    const char16_t* names[] = {u"Deck A", u"Deck B"};
    ASSERT_EQ(record->SetConfigurationId(7), STATUS_SUCCESS);
    ASSERT_EQ(record->SetRenderPorts(2, names), STATUS_SUCCESS);
    ASSERT_EQ(record->SetCapturePorts(2, names, 2, nullptr), STATUS_SUCCESS);  // + 2 spy ports
    const uint32_t limits[] = {3125, 0};
    record->SetMaxBytesPerSec(2, limits);
    view = MidiConfigurationView::FromRecord(PoolRef<const MidiStreamerConfiguration>(record));
  }
  // The record lives on in the view.
  EXPECT_EQ(view.configurationId, 7u);
  EXPECT_EQ(view.numCapturePorts, 4u);
  EXPECT_TRUE(view.hasSpyPorts);
  EXPECT_EQ(std::u16string(view.renderNames[1]), u"Deck B");
  EXPECT_EQ(view.maxBytesPerSec[0], 3125u);
  EXPECT_FALSE(view.IsDirectCapturePort(1));
  EXPECT_TRUE(view.IsDirectCapturePort(3));  // spy ports are for the direct client
  EXPECT_FALSE(view.IsDirectCapturePort(40));

  MidiManager manager(nullptr);
  manager.SetCableCount(2);
  ASSERT_EQ(manager.SetMidiConfiguration(view), kResultOk);
  view = MidiConfigurationView{};
  MidiHub* hub = kernel::PoolNew<MidiHub>(kMidiPoolTag, manager);
  CaptureOwner owner;
  MidiPort* spy = hub->OpenCapturePort(&owner, 3);
  EXPECT_TRUE(hub->AnyDirectPortOpen());
  hub->GetMidiConfiguration(view);
  EXPECT_EQ(std::u16string(view.captureNames[0]), u"Deck A");
  hub->CloseCapturePort(spy);
  kernel::PoolDelete(hub, kMidiPoolTag);
}

TEST(MidiHubTest, SpyRoutesCopyARenderCableToCapturePorts) {
  MidiSpyMap spy;
  EXPECT_EQ(spy.SetSize(33, 1), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(spy.SetSize(1, 2), STATUS_SUCCESS);
  spy.SetRoute(0, 1, true);
  spy.SetRoute(0, 5, true);  // out of range: ignored
  spy.SetRoute(3, 0, true);
  EXPECT_EQ(spy.Mask(0), 0b10u);
  EXPECT_EQ(spy.Mask(3), 0u);

  OutputRig rig(2);
  CaptureOwner owner;
  MidiPort* spyPort = rig.hub->OpenCapturePort(&owner, 1);
  rig.hub->SetCapturePortActive(spyPort, true);
  ASSERT_EQ(rig.Write({0x90, 0x40, 0x7F, 0xF0, 0x01, 0xF7}), 1);
  // What the output tick does with each packet it sends on render cable 0.
  for (const MidiEventPacket& packet : rig.Drain()) {
    for (uint32_t k = 0; k < spy.CapturePorts(); ++k) {
      if ((spy.Mask(0) >> k & 1) != 0) {
        EXPECT_EQ(rig.manager.DeliverInput(0, k, packet), kResultOk);
      }
    }
  }
  MidiReadReply reply{};
  uint8_t bytes[8];
  EXPECT_EQ(spyPort->Read(reply, bytes, sizeof bytes), 3);
  EXPECT_EQ(Bytes(bytes, bytes + 3), (Bytes{0x90, 0x40, 0x7F}));
  EXPECT_EQ(spyPort->Read(reply, bytes, sizeof bytes), 3);
  EXPECT_EQ(Bytes(bytes, bytes + 3), (Bytes{0xF0, 0x01, 0xF7}));
  EXPECT_EQ(spy.SetSize(0, 0), STATUS_SUCCESS);
  EXPECT_EQ(spy.Mask(0), 0u);
}

TEST(MidiHubTest, QueuedOutputIsCappedPerCable) {
  OutputRig rig;
  // A client that queues far ahead fills the cable to its cap; the rest is dropped.
  Bytes clocks(kMidiCableMaxNodes + 1000, 0xF8);
  EXPECT_EQ(rig.Write(clocks, kStart + 1000 * kTick), 0);
  MidiCableStatistics stats;
  rig.manager.CableStatistics(0, stats);
  EXPECT_EQ(stats.nodesInUse, kMidiCableMaxNodes);
  EXPECT_EQ(stats.droppedBytes, 1000u);
  EXPECT_TRUE(stats.overflowed);
  EXPECT_EQ(rig.Drain(kStart + 1000 * kTick).size(), kMidiCableMaxNodes);
  EXPECT_EQ(rig.Write({0x90, 0x40, 0x7F}), 0);
  EXPECT_EQ(rig.Drain(kStart + 1000 * kTick).size(), 1u);
}

TEST(MidiHubTest, SysExThatCannotBeQueuedIsDroppedToItsEnd) {
  OutputRig rig;
  ASSERT_EQ(rig.Write({0xF0, 0x01, 0x02}), 1);  // open SysEx
  kernel::FailEveryAllocation(kMidiPoolTag);  // no segment for the continuation
  EXPECT_EQ(rig.Write({0x03, 0x04}), 0);
  kernel::ClearPoolFaults();
  // The rest of that SysEx is dropped up to its 0xF7; what follows it is sent.
  EXPECT_EQ(rig.Write({0x05, 0xF7, 0x90, 0x40, 0x7F}), 0);
  EXPECT_EQ(rig.Drain(), (std::vector<MidiEventPacket>{Packet(0x7, 0xF0, 0x01, 0x02),
                                                       Packet(0x9, 0x90, 0x40, 0x7F)}));
  MidiCableStatistics stats;
  rig.manager.CableStatistics(0, stats);
  EXPECT_EQ(stats.droppedBytes, 4u);
  EXPECT_TRUE(stats.overflowed);

  // Without a record for the write's buffer nothing is queued at all.
  MidiRenderPort* fresh = rig.hub->OpenRenderPort(&rig.owner, 0);
  kernel::FailEveryAllocation(kMidiPoolTag);
  const uint8_t note[] = {0x90, 0x40, 0x7F};
  EXPECT_EQ(fresh->Write(0, note, 3), kResultOutOfMemory);
  kernel::ClearPoolFaults();
  rig.hub->CloseRenderPort(fresh);
}

TEST(MidiHubTest, DroppingSysExOnStopDiscardsTheWritersRest) {
  OutputRig rig(2);
  RenderOwner otherOwner;
  MidiRenderPort* other = rig.hub->OpenRenderPort(&otherOwner, 1);
  ASSERT_EQ(rig.Write({0x90, 0x40, 0x7F, 0xF0, 0x01, 0x02, 0x03}), 1);
  const uint8_t sysEx[] = {0xF0, 0x11, 0xF7};
  ASSERT_EQ(other->Write(0, sysEx, 3), 1);
  rig.manager.DropSysEx();
  EXPECT_EQ(rig.owner.consumed.size(), 1u);
  EXPECT_EQ(otherOwner.consumed.size(), 1u);
  ASSERT_EQ(rig.Write({0x04, 0xF7, 0xF8}), 0);
  EXPECT_EQ(rig.Drain(), (std::vector<MidiEventPacket>{Packet(0xF, 0xF8), Packet(0x9, 0x90, 0x40, 0x7F)}));
  EXPECT_TRUE(rig.Drain(0, 1).empty());
  rig.hub->CloseRenderPort(other);
}

// The cables are replaced (a device that starts with another cable count) while a call into
// the hub is in flight, and a writer finishes a message its port left open on the old cable.
TEST(MidiHubTest, AMessageLeftOpenOnReplacedCablesIsNotContinuedOnTheNewOnes) {
  OutputRig rig;
  struct BlockingOwner final : IMidiCaptureOwner {
    int32_t OfferEvent(MidiPort*, uint64_t, const uint8_t*, uint32_t, bool) override {
      inCall = true;
      while (!release) std::this_thread::yield();
      return 0;
    }
    void DataAvailable(MidiPort*) override {}
    void ConfigurationChanged(MidiPort*, uint32_t) override {}
    std::atomic<bool> inCall{false};
    std::atomic<bool> release{false};
  } capture;
  MidiPort* in = rig.hub->OpenCapturePort(&capture, 0);
  ASSERT_EQ(rig.hub->SetCapturePortActive(in, true), 1);
  ASSERT_EQ(rig.Write({0x90, 0x40}), 0);  // the note waits for its last byte in the port

  std::thread input([&] { EXPECT_EQ(rig.manager.DeliverInput(0, 0, Packet(0xF, 0xF8)), kResultOk); });
  while (!capture.inCall) std::this_thread::yield();
  std::thread resize([&] { EXPECT_EQ(rig.manager.SetCableCount(2), kResultOk); });
  while (rig.manager.CableCount() != 2) std::this_thread::yield();
  // The old cable waits for the call in flight to end before it is freed; its unfinished note
  // went with it, so the last byte stands alone on the new cable.
  EXPECT_EQ(rig.Write({0x7F}), 0);
  capture.release = true;
  input.join();
  resize.join();
  EXPECT_EQ(rig.Drain(), (std::vector<MidiEventPacket>{Packet(0xF, 0x7F)}));
  MidiCableStatistics stats;
  ASSERT_EQ(rig.manager.CableStatistics(0, stats), kResultOk);
  EXPECT_EQ(stats.nodesInUse, 0u);
  rig.hub->CloseCapturePort(in);
}

TEST(MidiHubTest, ClosingARenderPortWaitsForABufferAnOutputTickIsGivingBack) {
  OutputRig rig;
  // Stands between the manager and the hub and holds the first buffer give-back at a gate,
  // as a slow DPC would be held after it used up the buffer's last bytes.
  struct GatedListener final : ForwardingMidiListener {
    using ForwardingMidiListener::ForwardingMidiListener;
    void OnBufferConsumed(MidiRenderPort* port, const uint8_t* buffer) override {
      held = true;
      while (!open) std::this_thread::yield();
      ForwardingMidiListener::OnBufferConsumed(port, buffer);
    }
    std::atomic<bool> held{false};
    std::atomic<bool> open{false};
  } gated(*rig.hub);
  rig.manager.SetListener(&gated);

  ASSERT_EQ(rig.Write({0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}), 1);
  const uint8_t* buffer = rig.written.back().data();
  EXPECT_EQ(Next(rig, 0), Packet(0x4, 0xF0, 0x01, 0x02));
  // The next packet uses the buffer up; its give-back is held at the gate.
  std::thread tick([&] { EXPECT_EQ(Next(rig, 0), Packet(0x4, 0x03, 0x04, 0x05)); });
  while (!gated.held) std::this_thread::yield();
  std::atomic<bool> closed{false};
  std::thread close([&] {
    rig.hub->CloseRenderPort(rig.port);
    closed = true;
  });
  // The close must wait for the give-back in flight: once it returns, a new port may take the
  // old one's address and would be handed the old port's buffer. A close that does not wait
  // returns within microseconds; give it ample time to show that.
  for (int i = 0; i < 200 && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(closed);
  gated.open = true;
  tick.join();
  close.join();
  // The buffer went back to the port's owner while the port was still there.
  EXPECT_EQ(rig.owner.consumed, (std::vector<const uint8_t*>{buffer}));
  rig.port = nullptr;
  rig.manager.SetListener(rig.hub);
}

}  // namespace
}  // namespace cadrel
