#include "platform/usb/SimulatedHostController.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "devices/UrbLog.h"
#include "platform/usb/ConfigurationRequest.h"
#include "tests/platform/usb/TestDevice.h"

namespace usb {
namespace {

using namespace usb::fakes;

struct Completion {
  void* request;
  NTSTATUS status;
  uint32_t frame;
};

class RecordingSink final : public ICompletionSink {
 public:
  std::vector<Completion> completions;
  const SimulatedHostController* controller = nullptr;
  int64_t* now = nullptr;
  void CompleteRequest(void* request, NTSTATUS status) override {
    completions.push_back({request, status, controller->CurrentFrame(*now)});
  }
};

constexpr int64_t kMs = 10000;

class HostControllerTest : public ::testing::Test {
 protected:
  void Start(HostControllerOptions options = {}) {
    sink.controller = nullptr;
    hc = std::make_unique<SimulatedHostController>(device, sink, options, now);
    sink.controller = hc.get();
    sink.now = &now;
  }

  // Advances executive time by ms milliseconds, running every frame boundary as the
  // executive's frame timer would.
  void Advance(uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
      now = hc->NextFrameTime(now);
      hc->RunFrames(now);
    }
  }
  uint32_t Frame() const { return hc->CurrentFrame(now); }

  // Selects the configuration (alternate settings 0) and then audio alternate setting 1.
  void Configure() {
    InterfaceListEntry list[] = {{&device.configuration.audioAlt0, nullptr},
                                 {&device.configuration.bulk, nullptr},
                                 {nullptr, nullptr}};
    Urb* urb = CreateConfigurationRequestEx(&device.configuration.config, list);
    ASSERT_NE(urb, nullptr);
    ASSERT_EQ(hc->Submit(urb, &configRequest, now), STATUS_SUCCESS);
    configuration = urb->UrbSelectConfiguration.ConfigurationHandle;
    bulkOut = list[1].Interface->Pipes[0].PipeHandle;
    bulkIn = list[1].Interface->Pipes[1].PipeHandle;
    kernel::FreePool(urb, kUsbdRequestTag);
    SelectAudio(1);
    sink.completions.clear();  // the select requests completed inside their calls
  }
  NTSTATUS SelectAudio(uint8_t alternate) {
    UrbBuffer urb;
    BuildSelectInterfaceRequest(*urb.get(), configuration, 0, alternate, alternate ? 2 : 0,
                                0xFFFFFFFF);
    const NTSTATUS status = hc->Submit(urb.get(), &configRequest, now);
    if (alternate != 0 && status == STATUS_SUCCESS) {
      isoOut = urb->UrbSelectInterface.Interface.Pipes[0].PipeHandle;
      isoIn = urb->UrbSelectInterface.Interface.Pipes[1].PipeHandle;
      lastSelect = urb->UrbSelectInterface.Interface;
      lastPipes[0] = urb->UrbSelectInterface.Interface.Pipes[0];
      lastPipes[1] = urb->UrbSelectInterface.Interface.Pipes[1];
    }
    return status;
  }

  void BuildIso(UrbBuffer& urb, PipeHandle pipe, bool in, uint32_t ms, uint32_t startFrame,
                uint8_t* buffer) {
    BuildIsoUrb(urb, pipe, in, ms * (device.highSpeed ? 8 : 1), startFrame, buffer,
                kIsoPacketBytes);
  }

  // A bulk transfer of `bytes` at data: a read on bulkIn, a write on bulkOut.
  void BuildBulk(UrbBuffer& urb, PipeHandle pipe, void* data, uint32_t bytes) {
    const uint32_t flags =
        pipe == bulkIn ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0;
    BuildBulkOrInterruptTransferRequest(*urb.get(), sizeof(UrbBulkOrInterruptTransfer), pipe,
                                        data, bytes, flags);
  }

  const Completion* CompletionOf(void* request) const {
    for (const Completion& c : sink.completions) {
      if (c.request == request) return &c;
    }
    return nullptr;
  }

  TestDevice device;
  RecordingSink sink;
  int64_t now = 5 * kMs + 1234;  // the epoch need not sit on a millisecond boundary
  std::unique_ptr<SimulatedHostController> hc;
  int configRequest = 0;
  ConfigurationHandle configuration = nullptr;
  PipeHandle isoOut = nullptr, isoIn = nullptr, bulkOut = nullptr, bulkIn = nullptr;
  InterfaceInformation lastSelect{};
  PipeInformation lastPipes[2]{};
  uint8_t buffer[16 * kIsoPacketBytes] = {};
};

TEST_F(HostControllerTest, FrameCounterStartsWhereToldAndWrapsEveryMillisecond) {
  HostControllerOptions options;
  options.startFrame = 0xFFFFFFF0u;
  Start(options);
  EXPECT_EQ(Frame(), 0xFFFFFFF0u);
  now += kMs - 1;  // just before the first boundary (frames count from the epoch)
  EXPECT_EQ(Frame(), 0xFFFFFFF0u);
  now += 1;
  EXPECT_EQ(Frame(), 0xFFFFFFF1u);
  now += 31 * kMs;
  EXPECT_EQ(Frame(), 0x10u);
  UrbBuffer urb;
  BuildGetCurrentFrameNumberRequest(*urb.get());
  EXPECT_EQ(hc->Submit(urb.get(), &configRequest, now), STATUS_SUCCESS);
  EXPECT_EQ(urb->UrbGetCurrentFrameNumber.FrameNumber, 0x10u);
}

TEST_F(HostControllerTest, SelectingFillsPipeInformationAndSettingZeroRemovesPipes) {
  Start();
  Configure();
  ASSERT_NE(isoOut, nullptr);
  EXPECT_EQ(lastSelect.Class, 1);
  EXPECT_EQ(lastSelect.SubClass, 2);
  EXPECT_EQ(lastPipes[0].EndpointAddress, kIsoOut);
  EXPECT_EQ(lastPipes[0].PipeType, UsbdPipeTypeIsochronous);
  EXPECT_EQ(lastPipes[0].MaximumPacketSize, kIsoPacketBytes);
  EXPECT_EQ(lastPipes[1].EndpointAddress, kIsoIn);
  // The device saw SET_CONFIGURATION 1 and SET_INTERFACE 0/1.
  ASSERT_GE(device.requests.size(), 2u);
  EXPECT_EQ(device.requests[0].bRequest, USB_REQUEST_SET_CONFIGURATION);
  EXPECT_EQ(device.requests[0].wValue, 1);
  EXPECT_EQ(device.requests.back().bRequest, USB_REQUEST_SET_INTERFACE);
  EXPECT_EQ(device.requests.back().wValue, 1);

  ASSERT_EQ(SelectAudio(0), STATUS_SUCCESS);
  UrbBuffer urb;
  BuildIso(urb, isoOut, false, 1, Frame() + 2, buffer);
  int request = 0;
  EXPECT_EQ(hc->Submit(urb.get(), &request, now), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
  // A setting the interface does not have.
  EXPECT_EQ(SelectAudio(5), STATUS_UNSUCCESSFUL);
}

// Unconfiguring while a transfer is queued is refused, and a refused request changes
// nothing: the device keeps its configuration and the pipes keep working.
TEST_F(HostControllerTest, UnconfiguringBusyPipesIsRefusedWithoutSideEffects) {
  Start();
  Configure();
  uint8_t in[64];
  UrbBuffer read;
  BuildBulk(read, bulkIn, in, sizeof in);
  int readRequest = 0;
  ASSERT_EQ(hc->Submit(read.get(), &readRequest, now), STATUS_PENDING);
  device.requests.clear();

  UrbBuffer unconfigure;
  unconfigure->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  unconfigure->UrbHeader.Length = uint16_t(offsetof(UrbSelectConfiguration, Interface));
  int request = 0;
  EXPECT_EQ(hc->Submit(unconfigure.get(), &request, now), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(unconfigure->UrbHeader.Status, USBD_STATUS_ERROR_BUSY);
  EXPECT_TRUE(device.requests.empty());  // no SET_CONFIGURATION 0 went out

  EXPECT_EQ(SelectAudio(1), STATUS_SUCCESS);  // the configuration is still selected
  device.bulkIn.push_back({0x0B, 0xB0, 0x07, 0x40});
  Advance(1);
  ASSERT_NE(CompletionOf(&readRequest), nullptr);
  EXPECT_EQ(CompletionOf(&readRequest)->status, STATUS_SUCCESS);
}

// A select-configuration URB whose interface record claims more bytes than the URB's Length
// is refused: its pipes would be written past the end of the client's URB.
TEST_F(HostControllerTest, SelectConfigurationRefusesARecordLongerThanTheUrb) {
  Start();
  InterfaceListEntry list[] = {{&device.configuration.audioAlt1, nullptr}, {nullptr, nullptr}};
  Urb* built = CreateConfigurationRequestEx(&device.configuration.config, list);
  ASSERT_NE(built, nullptr);
  ASSERT_EQ(built->UrbHeader.Length, SelectConfigurationUrbSize(1, 2));
  // The same request in a URB one pipe record short, its Length saying so.
  const uint16_t shortLength = uint16_t(SelectConfigurationUrbSize(1, 1));
  std::vector<uint64_t> storage(shortLength / 8);
  std::memcpy(storage.data(), built, shortLength);
  kernel::FreePool(built, kUsbdRequestTag);
  auto* urb = reinterpret_cast<Urb*>(storage.data());
  urb->UrbHeader.Length = shortLength;
  int request = 0;
  EXPECT_EQ(hc->Submit(urb, &request, now), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_INVALID_PARAMETER);
}

TEST_F(HostControllerTest, IsochronousTransfersCompleteAfterTheirLastFramePlusTheLatency) {
  for (uint32_t latency : {0u, 1u, 3u}) {
    SCOPED_TRACE(::testing::Message() << "latency " << latency);
    HostControllerOptions options;
    options.startFrame = 0xFFFFFFFCu;  // the transfer straddles the wrap
    options.isochLatencyMs = latency;
    sink.completions.clear();
    Start(options);
    Configure();
    UrbBuffer urb;
    const uint32_t start = Frame() + 2;
    BuildIso(urb, isoIn, true, 2, start, buffer);
    int request = 0;
    ASSERT_EQ(hc->Submit(urb.get(), &request, now), STATUS_PENDING);
    EXPECT_EQ(urb->UrbIsochronousTransfer.StartFrame, start);
    Advance(2 + 2 + latency - 1);
    EXPECT_TRUE(sink.completions.empty());
    Advance(1);
    ASSERT_EQ(sink.completions.size(), 1u);
    EXPECT_EQ(sink.completions[0].status, STATUS_SUCCESS);
    EXPECT_EQ(sink.completions[0].frame, start + 2 + latency);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_SUCCESS);
  }
}

TEST_F(HostControllerTest, AsapTransfersFollowOneAnotherAndGetTheirStartFrameWrittenBack) {
  Start();
  Configure();
  UrbBuffer first, second;
  BuildIso(first, isoIn, true, 1, 0, buffer);
  BuildIso(second, isoIn, true, 1, 0, buffer + 8 * kIsoPacketBytes);
  first->UrbIsochronousTransfer.TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
  second->UrbIsochronousTransfer.TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
  int a = 0, b = 0;
  ASSERT_EQ(hc->Submit(first.get(), &a, now), STATUS_PENDING);
  ASSERT_EQ(hc->Submit(second.get(), &b, now), STATUS_PENDING);
  EXPECT_EQ(first->UrbIsochronousTransfer.StartFrame, Frame() + 1);
  EXPECT_EQ(second->UrbIsochronousTransfer.StartFrame, Frame() + 2);
}

TEST_F(HostControllerTest, StartFramesOutsideTheWindowFailAtOnceWithBadStartFrame) {
  struct Case {
    const char* what;
    int32_t offset;  // start frame minus the current frame
    NTSTATUS expected;
  };
  const Case cases[] = {
      {"in the past", -3, STATUS_UNSUCCESSFUL},
      {"the frame in progress", 0, STATUS_UNSUCCESSFUL},
      {"the next frame", 1, STATUS_PENDING},
      {"1024 frames ahead", 1024, STATUS_PENDING},
      {"1025 frames ahead", 1025, STATUS_UNSUCCESSFUL},
  };
  HostControllerOptions options;
  options.startFrame = 0xFFFFFFFEu;
  Start(options);
  Configure();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UrbBuffer urb;
    BuildIso(urb, isoIn, true, 1, Frame() + uint32_t(c.offset), buffer);
    int request = 0;
    sink.completions.clear();
    EXPECT_EQ(hc->Submit(urb.get(), &request, now), c.expected);
    if (c.expected == STATUS_PENDING) {
      hc->RemoveDevice(now);  // fail it, to start the next case clean
      Start(options);
      Configure();
      continue;
    }
    // Completed inside the call, through the sink, with the bus's verdict in the URB.
    ASSERT_EQ(sink.completions.size(), 1u);
    EXPECT_EQ(sink.completions[0].status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_BAD_START_FRAME);
  }
}

// A submitter may be held up between reading the executive's time and taking the bus lock
// while the frame timer runs frames past the time it read. Its transfer is judged against the
// frames the bus has run: a start frame among them fails with USBD_STATUS_BAD_START_FRAME (a
// transfer queued there would never move, and the pipe's later transfers, which complete in
// order behind it, would never complete either), and ASAP starts after the last of them.
TEST_F(HostControllerTest, ASubmitterHeldPastItsFrameGetsNoFrameTheBusHasAlreadyRun) {
  struct Case {
    const char* what;
    bool asap;
    int32_t startAfterStale;  // explicit start frame minus the frame the submitter read
    NTSTATUS expected;
  };
  const Case cases[] = {
      {"a start frame the bus has run", false, 2, STATUS_UNSUCCESSFUL},
      {"the last frame the bus has run", false, 5, STATUS_UNSUCCESSFUL},
      {"the frame after it", false, 6, STATUS_PENDING},
      {"ASAP", true, 0, STATUS_PENDING},
  };
  HostControllerOptions options;
  options.startFrame = 0xFFFFFFFDu;  // the held time and the frames run straddle the wrap
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(options);
    Configure();
    // Another pipe's transfer keeps the bus busy, so its frames run while the submitter waits.
    uint8_t out[8 * kIsoPacketBytes] = {};
    UrbBuffer busy;
    BuildIso(busy, isoOut, false, 1, Frame() + 40, out);
    int busyRequest = 0;
    ASSERT_EQ(hc->Submit(busy.get(), &busyRequest, now), STATUS_PENDING);
    const int64_t held = now;
    const uint32_t heldFrame = Frame();
    Advance(5);  // the bus has run heldFrame + 5

    UrbBuffer late;
    BuildIso(late, isoIn, true, 1, heldFrame + uint32_t(c.startAfterStale), buffer);
    if (c.asap) late->UrbIsochronousTransfer.TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
    int lateRequest = 0;
    EXPECT_EQ(hc->Submit(late.get(), &lateRequest, held), c.expected);
    if (c.expected == STATUS_PENDING) {
      EXPECT_EQ(late->UrbIsochronousTransfer.StartFrame, heldFrame + 6);
    } else {
      EXPECT_EQ(late->UrbHeader.Status, USBD_STATUS_BAD_START_FRAME);
    }
    // The pipe goes on: a transfer behind it completes.
    UrbBuffer next;
    BuildIso(next, isoIn, true, 1, Frame() + 2, buffer + 8 * kIsoPacketBytes);
    int nextRequest = 0;
    ASSERT_EQ(hc->Submit(next.get(), &nextRequest, now), STATUS_PENDING);
    Advance(4);
    ASSERT_NE(CompletionOf(&lateRequest), nullptr);
    EXPECT_EQ(CompletionOf(&lateRequest)->status, c.expected == STATUS_PENDING
                                                      ? STATUS_SUCCESS
                                                      : STATUS_UNSUCCESSFUL);
    ASSERT_NE(CompletionOf(&nextRequest), nullptr);
    EXPECT_EQ(CompletionOf(&nextRequest)->status, STATUS_SUCCESS);
    hc->RemoveDevice(now);  // fails the busy transfer, to start the next case clean
    sink.completions.clear();
  }
}

// The packet layout of an isochronous transfer is the client's: every area must lie inside
// the buffer and an OUT packet must fit the endpoint, checked over all packets of a
// two-millisecond transfer (so a fault in its last packets counts too).
TEST_F(HostControllerTest, PacketLayoutsOutsideTheBufferAreRefusedAtSubmission) {
  struct Case {
    const char* what;
    bool in;
    uint32_t packet;       // the packet changed (of 16)
    uint32_t offset;       // its new offset, or kKeep
    uint32_t length;       // its new length, or kKeep
    int32_t bufferDelta;   // added to the buffer's length
    bool valid;
  };
  constexpr uint32_t kKeep = 0xFFFFFFFF;
  constexpr uint32_t kLast = 15;
  const Case cases[] = {
      {"IN, back to back", true, 0, kKeep, kKeep, 0, true},
      {"IN, the last area empty at the buffer's end", true, kLast, 16 * kIsoPacketBytes, kKeep,
       0, true},
      {"IN, an offset going down", true, 13, 11 * kIsoPacketBytes, kKeep, 0, false},
      {"IN, the first offset above the second", true, 0, kIsoPacketBytes + 1, kKeep, 0, false},
      {"IN, the last offset past the buffer", true, kLast, 16 * kIsoPacketBytes + 1, kKeep, 0,
       false},
      {"IN, a buffer shorter than the last offset", true, 0, kKeep, kKeep,
       -int32_t(kIsoPacketBytes) - 1, false},
      {"IN, an offset near 2^32", true, kLast, 0xFFFFFFF0u, kKeep, 0, false},
      {"OUT, back to back", false, 0, kKeep, kKeep, 0, true},
      {"OUT, an empty packet anywhere", false, 9, 0, 0, 0, true},
      {"OUT, the last packet one byte past the buffer", false, kLast, kKeep, kKeep, -1, false},
      {"OUT, a packet past the buffer", false, 12, 15 * kIsoPacketBytes + 1, kKeep, 0, false},
      {"OUT, a packet longer than the endpoint", false, 14, kKeep, kIsoPacketBytes + 1, 0,
       false},
      {"OUT, offset and length wrapping past 2^32", false, 3, 0xFFFFFFF8u, 16, 0, false},
  };
  Start();
  Configure();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UrbBuffer urb;
    BuildIso(urb, c.in ? isoIn : isoOut, c.in, 2, Frame() + 2, buffer);
    auto& iso = urb->UrbIsochronousTransfer;
    ASSERT_EQ(iso.NumberOfPackets, 16u);
    if (c.offset != kKeep) iso.IsoPacket[c.packet].Offset = c.offset;
    if (c.length != kKeep) iso.IsoPacket[c.packet].Length = c.length;
    iso.TransferBufferLength = uint32_t(int32_t(iso.TransferBufferLength) + c.bufferDelta);
    int request = 0;
    sink.completions.clear();
    const NTSTATUS status = hc->Submit(urb.get(), &request, now);
    if (c.valid) {
      EXPECT_EQ(status, STATUS_PENDING);
      Advance(5);  // two frames from the next but one, and the latency
      ASSERT_EQ(sink.completions.size(), 1u);
      EXPECT_EQ(sink.completions[0].status, STATUS_SUCCESS);
      continue;
    }
    EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_INVALID_PARAMETER);
    ASSERT_EQ(sink.completions.size(), 1u);
    EXPECT_FALSE(hc->HasPendingWork());
  }
}

TEST_F(HostControllerTest, RenderBytesAreReadWhenEachPacketGoesOutNotAtSubmission) {
  Start();
  Configure();
  UrbBuffer urb;
  const uint32_t start = Frame() + 3;
  std::memset(buffer, 0x11, sizeof buffer);
  BuildIso(urb, isoOut, false, 2, start, buffer);
  int request = 0;
  ASSERT_EQ(hc->Submit(urb.get(), &request, now), STATUS_PENDING);
  // Written after submission, before the packets' frames: this is what goes out.
  std::memset(buffer, 0x22, 8 * kIsoPacketBytes);
  Advance(3);  // frame `start` has begun: its 8 packets went out
  // Written after the first frame's packets left, before the second frame's.
  std::memset(buffer, 0x33, sizeof buffer);
  Advance(1);
  ASSERT_EQ(device.out.size(), 16u);
  EXPECT_EQ(device.out[0].frame, start);
  EXPECT_EQ(device.out[0].bytes, std::vector<uint8_t>(kIsoPacketBytes, 0x22));
  EXPECT_EQ(device.out[7].packet, 7u);
  EXPECT_EQ(device.out[8].frame, start + 1);
  EXPECT_EQ(device.out[15].bytes, std::vector<uint8_t>(kIsoPacketBytes, 0x33));
}

TEST_F(HostControllerTest, CapturePacketsCarryTheDevicesDataAtTheirOffsets) {
  Start();
  Configure();
  UrbBuffer urb;
  const uint32_t start = Frame() + 1;
  BuildIso(urb, isoIn, true, 1, start, buffer);
  int request = 0;
  ASSERT_EQ(hc->Submit(urb.get(), &request, now), STATUS_PENDING);
  Advance(3);
  ASSERT_NE(CompletionOf(&request), nullptr);
  const auto& iso = urb->UrbIsochronousTransfer;
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(iso.IsoPacket[k].Length, 6u);
    EXPECT_EQ(iso.IsoPacket[k].Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(buffer[k * kIsoPacketBytes], uint8_t(start + k));
  }
  EXPECT_EQ(iso.TransferBufferLength, 48u);
  EXPECT_EQ(iso.ErrorCount, 0u);
}

// A device that answers an IN packet without data (a NAK, an error) fails that packet alone:
// no bytes, the packet's status, counted; the transfer carries the other packets' bytes. When
// every packet fails, so does the transfer.
TEST_F(HostControllerTest, CapturePacketsTheDeviceFailsFailAlone) {
  for (bool every : {false, true}) {
    SCOPED_TRACE(every ? "every packet" : "two packets");
    sink.completions.clear();
    device.inAnswers.clear();
    if (every) {
      for (uint32_t k = 0; k < 8; ++k) device.inAnswers[k] = DeviceReply::Error(USBD_STATUS_CRC);
    } else {
      device.inAnswers[2] = DeviceReply::Nak();
      device.inAnswers[5] = DeviceReply::Error(USBD_STATUS_CRC);
    }
    Start();
    Configure();
    UrbBuffer urb;
    BuildIso(urb, isoIn, true, 1, Frame() + 1, buffer);
    int request = 0;
    ASSERT_EQ(hc->Submit(urb.get(), &request, now), STATUS_PENDING);
    Advance(3);
    const Completion* done = CompletionOf(&request);
    ASSERT_NE(done, nullptr);
    const auto& iso = urb->UrbIsochronousTransfer;
    for (uint32_t k = 0; k < 8; ++k) {
      SCOPED_TRACE(::testing::Message() << "packet " << k);
      const bool nak = !every && k == 2;
      const bool failed = every || k == 2 || k == 5;
      EXPECT_EQ(iso.IsoPacket[k].Length, failed ? 0u : 6u);
      EXPECT_EQ(iso.IsoPacket[k].Status, nak      ? USBD_STATUS_ISO_NOT_ACCESSED_BY_HW
                                         : failed ? USBD_STATUS_CRC
                                                  : USBD_STATUS_SUCCESS);
    }
    EXPECT_EQ(iso.ErrorCount, every ? 8u : 2u);
    EXPECT_EQ(iso.TransferBufferLength, every ? 0u : 36u);
    EXPECT_EQ(urb->UrbHeader.Status, every ? USBD_STATUS_ISOCH_REQUEST_FAILED : USBD_STATUS_SUCCESS);
    EXPECT_EQ(done->status, every ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS);
    hc->RemoveDevice(now);
  }
  device.inAnswers.clear();
}

// Each fault, scripted by frame number, reaches the submitter as the status the bus uses.
TEST_F(HostControllerTest, ScriptedFaultsReachTheSubmitter) {
  struct Case {
    const char* what;
    Fault fault;
    bool in;
    NTSTATUS irpStatus;
    USBD_STATUS urbStatus;
    uint32_t packetLength;     // packet 3 of the first millisecond (IN)
    USBD_STATUS packetStatus;  // packet 3
    uint32_t completionDelay;  // frames from submission to completion (0: inside the call)
  };
  // Transfers start 2 frames after submission and last 1 ms; latency 1: due at +4.
  const uint32_t s = 2;
  const Case cases[] = {
      {"zero-length packet", {FaultKind::ZeroLengthPacket, s, 1, kIsoIn, 3}, true,
       STATUS_SUCCESS, USBD_STATUS_SUCCESS, 0, USBD_STATUS_SUCCESS, 4},
      {"error packet", {FaultKind::PacketError, s, 1, kIsoIn, 3, 0, USBD_STATUS_CRC}, true,
       STATUS_SUCCESS, USBD_STATUS_SUCCESS, 0, USBD_STATUS_CRC, 4},
      {"implausible length", {FaultKind::PacketLength, s, 1, kIsoIn, kAllPackets, 20}, true,
       STATUS_SUCCESS, USBD_STATUS_SUCCESS, 20, USBD_STATUS_SUCCESS, 4},
      {"length not whole frames", {FaultKind::PacketLength, s, 1, kIsoIn, 3, 5}, true,
       STATUS_SUCCESS, USBD_STATUS_SUCCESS, 5, USBD_STATUS_SUCCESS, 4},
      {"every packet fails", {FaultKind::PacketError, s, 1, kIsoIn}, true, STATUS_UNSUCCESSFUL,
       USBD_STATUS_ISOCH_REQUEST_FAILED, 0, USBD_STATUS_XACT_ERROR, 4},
      {"late completion", {FaultKind::LateCompletion, s, 1, kIsoIn, kAllPackets, 7}, true,
       STATUS_SUCCESS, USBD_STATUS_SUCCESS, 6, USBD_STATUS_SUCCESS, 11},
      {"stall", {FaultKind::Stall, 1, 1, kIsoOut}, false, STATUS_UNSUCCESSFUL,
       USBD_STATUS_STALL_PID, 0, USBD_STATUS_PENDING, 1},
      {"removal", {FaultKind::Removal, 1}, true, STATUS_DEVICE_NOT_CONNECTED,
       USBD_STATUS_DEVICE_GONE, 0, USBD_STATUS_PENDING, 1},
      {"complete in submit", {FaultKind::CompleteInSubmit, 0, 1, kIsoIn}, true, STATUS_SUCCESS,
       USBD_STATUS_SUCCESS, 6, USBD_STATUS_SUCCESS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sink.completions.clear();
    Start();
    Configure();
    const uint32_t base = Frame();
    Fault fault = c.fault;
    fault.frame += base;
    ASSERT_TRUE(hc->AddFault(fault));
    UrbBuffer urb;
    BuildIso(urb, c.in ? isoIn : isoOut, c.in, 1, base + s, buffer);
    int request = 0;
    const NTSTATUS submitted = hc->Submit(urb.get(), &request, now);
    if (c.completionDelay == 0) {
      EXPECT_EQ(submitted, c.irpStatus);
    } else {
      EXPECT_EQ(submitted, STATUS_PENDING);
      Advance(c.completionDelay - 1);
      EXPECT_EQ(CompletionOf(&request), nullptr);
      Advance(1);
    }
    const Completion* done = CompletionOf(&request);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->status, c.irpStatus);
    EXPECT_EQ(urb->UrbHeader.Status, c.urbStatus);
    if (c.in) {
      EXPECT_EQ(urb->UrbIsochronousTransfer.IsoPacket[3].Length, c.packetLength);
    }
    EXPECT_EQ(urb->UrbIsochronousTransfer.IsoPacket[3].Status, c.packetStatus);
    hc->RemoveDevice(now);
  }
}

// Explicit start frames may queue transfers out of frame order, even overlapping one another:
// each transfer's packets still go out in its own frames, and completions keep submission
// order. After the queue has emptied, ASAP transfers follow one another again.
TEST_F(HostControllerTest, TransfersQueuedOutOfFrameOrderEachGoOutInTheirOwnFrames) {
  Start();
  Configure();
  const uint32_t f = Frame();
  struct Transfer {
    uint32_t start;
    uint32_t ms;
  };
  const Transfer transfers[] = {{f + 3, 2}, {f + 1, 1}, {f + 2, 2}, {f + 6, 1}};
  constexpr int kTransfers = 4;
  UrbBuffer urbs[kTransfers];
  int requests[kTransfers] = {};
  static uint8_t data[kTransfers][16 * kIsoPacketBytes];
  for (int i = 0; i < kTransfers; ++i) {
    std::memset(data[i], 0x10 + i, sizeof data[i]);
    BuildIso(urbs[i], isoOut, false, transfers[i].ms, transfers[i].start, data[i]);
    ASSERT_EQ(hc->Submit(urbs[i].get(), &requests[i], now), STATUS_PENDING);
  }
  Advance(10);
  size_t packets = 0;
  for (int i = 0; i < kTransfers; ++i) {
    SCOPED_TRACE(::testing::Message() << "transfer " << i);
    for (uint32_t ms = 0; ms < transfers[i].ms; ++ms) {
      for (uint32_t j = 0; j < 8; ++j) {
        bool sent = false;
        for (const OutPacket& p : device.out) {
          sent |= p.frame == transfers[i].start + ms && p.packet == j && !p.bytes.empty() &&
                  p.bytes[0] == 0x10 + i;
        }
        EXPECT_TRUE(sent) << "frame " << transfers[i].start + ms << " packet " << j;
        ++packets;
      }
    }
  }
  EXPECT_EQ(device.out.size(), packets);
  ASSERT_EQ(sink.completions.size(), size_t(kTransfers));
  for (int i = 0; i < kTransfers; ++i) EXPECT_EQ(sink.completions[i].request, &requests[i]);

  device.out.clear();
  UrbBuffer first, second;
  BuildIso(first, isoOut, false, 1, 0, data[0]);
  BuildIso(second, isoOut, false, 1, 0, data[1]);
  first->UrbIsochronousTransfer.TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
  second->UrbIsochronousTransfer.TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
  ASSERT_EQ(hc->Submit(first.get(), &requests[0], now), STATUS_PENDING);
  ASSERT_EQ(hc->Submit(second.get(), &requests[1], now), STATUS_PENDING);
  Advance(4);
  ASSERT_EQ(device.out.size(), 16u);
  EXPECT_EQ(device.out[0].frame, first->UrbIsochronousTransfer.StartFrame);
  EXPECT_EQ(device.out[8].frame, first->UrbIsochronousTransfer.StartFrame + 1);
  EXPECT_EQ(device.out[8].bytes[0], 0x11);
}

TEST_F(HostControllerTest, CompletionsKeepSubmissionOrderPerPipeWhateverTheJitter) {
  HostControllerOptions options;
  options.isochJitterMs = 6;
  options.jitterSeed = 12345;
  Start(options);
  Configure();
  constexpr int kTransfers = 12;
  UrbBuffer urbs[kTransfers];
  int requests[kTransfers];
  static uint8_t data[kTransfers][8 * kIsoPacketBytes];
  for (int i = 0; i < kTransfers; ++i) {
    BuildIso(urbs[i], isoIn, true, 1, Frame() + 1 + i, data[i]);
    ASSERT_EQ(hc->Submit(urbs[i].get(), &requests[i], now), STATUS_PENDING);
  }
  Advance(kTransfers + 10);
  ASSERT_EQ(sink.completions.size(), size_t(kTransfers));
  uint32_t previousFrame = 0;
  bool someLater = false;
  for (int i = 0; i < kTransfers; ++i) {
    EXPECT_EQ(sink.completions[i].request, &requests[i]);
    // Never before the last frame plus the latency; jitter makes some later.
    const uint32_t earliest = urbs[i]->UrbIsochronousTransfer.StartFrame + 2;
    EXPECT_GE(sink.completions[i].frame, earliest);
    EXPECT_GE(sink.completions[i].frame, previousFrame);
    someLater |= sink.completions[i].frame > earliest;
    previousFrame = sink.completions[i].frame;
  }
  EXPECT_TRUE(someLater);
}

TEST_F(HostControllerTest, CancelCompletesInsideTheCallOrAtTheNextFrameAndAbortTakesAll) {
  struct Case {
    const char* what;
    bool inCall;    // options.cancelCompletesInCall
    bool removal;   // the device is removed before the next frame
  };
  // A removal does not strand a cancel waiting for the next frame: its owner runs no more
  // frames once nothing is queued, so that completion goes out inside the removal.
  const Case cases[] = {
      {"next frame, device removed first", false, true},
      {"inside the call", true, false},
      {"next frame", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostControllerOptions options;
    options.cancelCompletesInCall = c.inCall;
    sink.completions.clear();
    Start(options);
    Configure();
    UrbBuffer urb;
    BuildIso(urb, isoIn, true, 1, Frame() + 5, buffer);
    int request = 0;
    ASSERT_EQ(hc->Submit(urb.get(), &request, now), STATUS_PENDING);
    EXPECT_TRUE(hc->Cancel(&request, now));
    EXPECT_EQ(sink.completions.size(), c.inCall ? 1u : 0u);
    if (c.removal) {
      hc->RemoveDevice(now);
    } else {
      Advance(1);
    }
    ASSERT_EQ(sink.completions.size(), 1u);
    EXPECT_EQ(sink.completions[0].status, STATUS_CANCELLED);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_CANCELED);
    EXPECT_FALSE(hc->Cancel(&request, now));  // already gone
    EXPECT_FALSE(hc->HasPendingWork());
  }

  // Abort: every queued transfer of the pipe completes cancelled, then the abort itself.
  sink.completions.clear();
  UrbBuffer a, b, abort;
  BuildIso(a, isoIn, true, 1, Frame() + 2, buffer);
  BuildIso(b, isoIn, true, 1, Frame() + 3, buffer + 8 * kIsoPacketBytes);
  int ra = 0, rb = 0, rAbort = 0;
  ASSERT_EQ(hc->Submit(a.get(), &ra, now), STATUS_PENDING);
  ASSERT_EQ(hc->Submit(b.get(), &rb, now), STATUS_PENDING);
  BuildPipeRequest(*abort.get(), URB_FUNCTION_ABORT_PIPE, isoIn);
  EXPECT_EQ(hc->Submit(abort.get(), &rAbort, now), STATUS_SUCCESS);
  ASSERT_EQ(sink.completions.size(), 3u);
  EXPECT_EQ(sink.completions[0].request, &ra);
  EXPECT_EQ(sink.completions[1].status, STATUS_CANCELLED);
  EXPECT_EQ(sink.completions[2].request, &rAbort);
  EXPECT_FALSE(hc->HasPendingWork());
}

// However a queued transfer ends in error, its URB says no bytes moved, whatever buffer
// length the client gave.
TEST_F(HostControllerTest, TransfersEndedByTheHostReportNoBytes) {
  enum class End { Cancel, Abort, PortReset, Removal };
  const struct {
    const char* what;
    End end;
  } cases[] = {{"cancel", End::Cancel},
               {"abort", End::Abort},
               {"port reset", End::PortReset},
               {"removal", End::Removal}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Start();
    Configure();
    uint8_t in[64];
    UrbBuffer read;
    BuildBulk(read, bulkIn, in, sizeof in);
    uint8_t reply[8];
    UrbBuffer control;
    BuildVendorOrClassRequest(*control.get(), URB_FUNCTION_VENDOR_DEVICE,
                              sizeof(UrbControlVendorOrClassRequest), USBD_TRANSFER_DIRECTION_IN,
                              0x85, 0, 0, reply, sizeof reply);
    int readRequest = 0, controlRequest = 0;
    ASSERT_EQ(hc->Submit(read.get(), &readRequest, now), STATUS_PENDING);
    ASSERT_EQ(hc->Submit(control.get(), &controlRequest, now), STATUS_PENDING);
    UrbBuffer abort;
    switch (c.end) {
      case End::Cancel:
        EXPECT_TRUE(hc->Cancel(&readRequest, now));
        EXPECT_TRUE(hc->Cancel(&controlRequest, now));
        break;
      case End::Abort:  // the default pipe cannot be aborted: cancel its request
        BuildPipeRequest(*abort.get(), URB_FUNCTION_ABORT_PIPE, bulkIn);
        EXPECT_EQ(hc->Submit(abort.get(), &configRequest, now), STATUS_SUCCESS);
        EXPECT_TRUE(hc->Cancel(&controlRequest, now));
        break;
      case End::PortReset:
        EXPECT_EQ(hc->ResetPort(false, now), STATUS_SUCCESS);
        break;
      case End::Removal:
        hc->RemoveDevice(now);
        break;
    }
    ASSERT_NE(CompletionOf(&readRequest), nullptr);
    ASSERT_NE(CompletionOf(&controlRequest), nullptr);
    EXPECT_EQ(read->UrbBulkOrInterruptTransfer.TransferBufferLength, 0u);
    EXPECT_EQ(control->UrbControlVendorClassRequest.TransferBufferLength, 0u);
    hc->RemoveDevice(now);
  }
}

// An IN packet's length is the bus's to write. Lengths and statuses a client left in the URB
// (a previous completion's, or garbage) must not come back from a transfer that ends before
// its packets moved, nor reach the bus monitor as received bytes beyond the client's buffer;
// the packets that did move keep their results. With a monitor and without: the descriptors
// are marked at submission only for a monitor, otherwise when the transfer ends.
TEST_F(HostControllerTest, CaptureLengthsTheClientLeftAreNotReportedBack) {
  for (bool monitored : {false, true}) {
    for (bool removal : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (removal ? "device removed" : "cancelled")
                                        << (monitored ? ", monitored" : ""));
      sink.completions.clear();
      Start();
      Configure();
      devices::UrbLog log;
      if (monitored) hc->SetMonitor(&log);
      // Two milliseconds: the first moves, then the transfer ends before the second.
      UrbBuffer urb;
      BuildIso(urb, isoIn, true, 2, Frame() + 1, buffer);
      UrbIsochTransfer& iso = urb->UrbIsochronousTransfer;
      for (uint32_t k = 0; k < 16; ++k) {
        iso.IsoPacket[k].Length = 0xFFFF;
        iso.IsoPacket[k].Status = USBD_STATUS_ISOCH_REQUEST_FAILED;
      }
      int request = 0;
      ASSERT_EQ(hc->Submit(urb.get(), &request, now), STATUS_PENDING);
      Advance(1);
      ASSERT_EQ(CompletionOf(&request), nullptr);
      if (removal) {
        hc->RemoveDevice(now);
      } else {
        EXPECT_TRUE(hc->Cancel(&request, now));
      }
      ASSERT_NE(CompletionOf(&request), nullptr);
      for (uint32_t k = 0; k < 16; ++k) {
        SCOPED_TRACE(::testing::Message() << "packet " << k);
        EXPECT_EQ(iso.IsoPacket[k].Length, k < 8 ? 6u : 0u);
        EXPECT_EQ(iso.IsoPacket[k].Status, k < 8 ? USBD_STATUS_SUCCESS : USBD_STATUS_PENDING);
      }
      if (monitored) {
        const std::vector<devices::UrbLog::Record> records = log.Records();
        ASSERT_EQ(records.size(), 2u);
        ASSERT_EQ(records[0].isoPackets.size(), 16u);
        EXPECT_EQ(records[0].isoPackets[12].Length, 0u);
        EXPECT_EQ(records[0].isoPackets[12].Status, USBD_STATUS_PENDING);
        EXPECT_EQ(records[1].event.kind, BusEvent::Complete);
        EXPECT_EQ(records[1].data.size(), 7u * kIsoPacketBytes + 6);
        hc->SetMonitor(nullptr);
      }
      hc->RemoveDevice(now);
    }
  }
}

TEST_F(HostControllerTest, ControlRequestsComposeTheSetupStageAndAnswerWithTheDevice) {
  for (uint32_t latency : {0u, 2u}) {
    SCOPED_TRACE(::testing::Message() << "control latency " << latency);
    HostControllerOptions options;
    options.controlLatencyMs = latency;
    sink.completions.clear();
    device.requests.clear();
    Start(options);
    uint8_t value[4] = {};
    UrbBuffer urb;
    BuildVendorOrClassRequest(*urb.get(), URB_FUNCTION_CLASS_INTERFACE,
                              sizeof(UrbControlVendorOrClassRequest),
                              USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 1, 0x0100,
                              0x2901, value, 4);
    int request = 0;
    const NTSTATUS status = hc->Submit(urb.get(), &request, now);
    EXPECT_EQ(status, latency == 0 ? STATUS_SUCCESS : STATUS_PENDING);
    Advance(latency);
    ASSERT_NE(CompletionOf(&request), nullptr);
    EXPECT_EQ(CompletionOf(&request)->status, STATUS_SUCCESS);
    ASSERT_EQ(device.requests.size(), 1u);
    EXPECT_EQ(device.requests[0].bmRequestType, 0xA1);  // IN, class, interface
    EXPECT_EQ(device.requests[0].wIndex, 0x2901);
    EXPECT_EQ(urb->UrbControlVendorClassRequest.TransferBufferLength, 4u);
    EXPECT_EQ(value[0], 0x44);
  }

  // A request the device does not know stalls: an error in the URB and in the IRP.
  UrbBuffer urb;
  uint8_t reply[8];
  BuildVendorOrClassRequest(*urb.get(), URB_FUNCTION_VENDOR_DEVICE,
                            sizeof(UrbControlVendorOrClassRequest), USBD_TRANSFER_DIRECTION_IN,
                            0x85, 0, 0x0504, reply, sizeof reply);
  int request = 0;
  ASSERT_EQ(hc->Submit(urb.get(), &request, now), STATUS_PENDING);
  Advance(2);
  EXPECT_EQ(CompletionOf(&request)->status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_STALL_PID);
  EXPECT_EQ(device.requests.back().bmRequestType, 0xC0);  // IN, vendor, device
}

TEST_F(HostControllerTest, DescriptorFaultsShortenOrMislabelTheReplyForTheirWindow) {
  Start();
  // Windows name the frames in which the device answers (one after submission here).
  const uint32_t base = Frame();
  Fault shortReply{FaultKind::ShortDescriptor, base + 1, 10, 0};
  shortReply.value = 3;
  shortReply.times = 1;
  shortReply.skip = 1;
  ASSERT_TRUE(hc->AddFault(shortReply));
  ASSERT_TRUE(hc->AddFault({FaultKind::WrongDescriptorType, base + 6, 1, 0}));
  auto read = [&](uint8_t* out) {
    UrbBuffer urb;
    BuildGetDescriptorRequest(*urb.get(), sizeof(UrbControlDescriptorRequest),
                              USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, out, 9);
    int request = 0;
    EXPECT_EQ(hc->Submit(urb.get(), &request, now), STATUS_PENDING);
    Advance(1);
    return urb->UrbControlDescriptorRequest.TransferBufferLength;
  };
  uint8_t bytes[9];
  EXPECT_EQ(read(bytes), 9u);  // the one skipped
  EXPECT_EQ(read(bytes), 6u);  // short, once
  EXPECT_EQ(read(bytes), 9u);
  EXPECT_EQ(bytes[1], USB_CONFIGURATION_DESCRIPTOR_TYPE);
  Advance(2);
  EXPECT_EQ(read(bytes), 9u);  // inside the wrong-type window
  EXPECT_EQ(bytes[1], USB_CONFIGURATION_DESCRIPTOR_TYPE + 1);
}

TEST_F(HostControllerTest, BulkInPendsUntilTheDeviceHasDataAndOutCompletesAfterTheDelay) {
  HostControllerOptions options;
  options.bulkOutDelayMs = 3;
  Start(options);
  Configure();
  uint8_t in[64] = {};
  UrbBuffer read;
  BuildBulk(read, bulkIn, in, sizeof in);
  int readRequest = 0;
  ASSERT_EQ(hc->Submit(read.get(), &readRequest, now), STATUS_PENDING);
  Advance(50);
  EXPECT_EQ(CompletionOf(&readRequest), nullptr);  // nothing to read yet
  device.bulkIn.push_back({0x0B, 0xB0, 0x07, 0x40});
  Advance(1);
  ASSERT_NE(CompletionOf(&readRequest), nullptr);
  EXPECT_EQ(read->UrbBulkOrInterruptTransfer.TransferBufferLength, 4u);
  EXPECT_EQ(in[1], 0xB0);

  uint8_t out[8] = {0x09, 0x90, 0x3C, 0x7F, 0x08, 0x80, 0x3C, 0x00};
  UrbBuffer write;
  BuildBulk(write, bulkOut, out, sizeof out);
  int writeRequest = 0;
  ASSERT_EQ(hc->Submit(write.get(), &writeRequest, now), STATUS_PENDING);
  Advance(1);
  ASSERT_EQ(device.out.size(), 1u);  // the device has the bytes...
  EXPECT_EQ(device.out[0].bytes, std::vector<uint8_t>(out, out + 8));
  EXPECT_EQ(CompletionOf(&writeRequest), nullptr);  // ...the client hears of it later
  Advance(3);
  EXPECT_EQ(CompletionOf(&writeRequest)->status, STATUS_SUCCESS);
}

// Once the device has taken a bulk OUT transfer's bytes, the transfer has happened: a
// cancel, abort, stall or removal before its completion is delivered does not turn it into a
// failure that would make the client send the bytes again.
TEST_F(HostControllerTest, ATransferTheDeviceTookKeepsItsResult) {
  enum class End { Cancel, Abort, Stall, Removal };
  const struct {
    const char* what;
    End end;
    uint32_t framesToCompletion;  // after the end, 0: inside the call
  } cases[] = {{"cancel", End::Cancel, 3},
               {"abort", End::Abort, 0},
               {"stall", End::Stall, 3},
               {"removal", End::Removal, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostControllerOptions options;
    options.bulkOutDelayMs = 3;
    sink.completions.clear();
    device.out.clear();
    Start(options);
    Configure();
    uint8_t out[8] = {0x09, 0x90, 0x3C, 0x7F, 0x08, 0x80, 0x3C, 0x00};
    UrbBuffer write;
    BuildBulk(write, bulkOut, out, sizeof out);
    int request = 0;
    ASSERT_EQ(hc->Submit(write.get(), &request, now), STATUS_PENDING);
    Advance(1);
    ASSERT_EQ(device.out.size(), 1u);  // the device has the bytes; completion is 3 ms away
    UrbBuffer abort;
    switch (c.end) {
      case End::Cancel:
        EXPECT_TRUE(hc->Cancel(&request, now));
        break;
      case End::Abort:
        BuildPipeRequest(*abort.get(), URB_FUNCTION_ABORT_PIPE, bulkOut);
        EXPECT_EQ(hc->Submit(abort.get(), &configRequest, now), STATUS_SUCCESS);
        break;
      case End::Stall:
        ASSERT_TRUE(hc->AddFault({FaultKind::Stall, Frame() + 1, 1, kBulkOut}));
        break;
      case End::Removal:
        hc->RemoveDevice(now);
        break;
    }
    Advance(c.framesToCompletion);
    ASSERT_NE(CompletionOf(&request), nullptr);
    EXPECT_EQ(CompletionOf(&request)->status, STATUS_SUCCESS);
    EXPECT_EQ(write->UrbHeader.Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(write->UrbBulkOrInterruptTransfer.TransferBufferLength, sizeof out);
    hc->RemoveDevice(now);
  }
}

TEST_F(HostControllerTest, HeldTransfersNeverCompleteUntilCancelled) {
  Start();
  Configure();
  ASSERT_TRUE(hc->AddFault({FaultKind::NeverComplete, Frame(), 1, kBulkOut}));
  uint8_t out[4] = {0x0B, 0xB0, 1, 2};
  UrbBuffer write;
  BuildBulk(write, bulkOut, out, sizeof out);
  int request = 0;
  ASSERT_EQ(hc->Submit(write.get(), &request, now), STATUS_PENDING);
  Advance(5000);
  EXPECT_EQ(CompletionOf(&request), nullptr);
  EXPECT_TRUE(device.out.empty());
  EXPECT_TRUE(hc->Cancel(&request, now));
  EXPECT_EQ(CompletionOf(&request)->status, STATUS_CANCELLED);
}

TEST_F(HostControllerTest, RemovalFailsEverythingQueuedAndEverythingAfter) {
  HostControllerOptions options;
  options.removalStatus = STATUS_NO_SUCH_DEVICE;
  Start(options);
  Configure();
  UrbBuffer iso, read, later;
  BuildIso(iso, isoIn, true, 1, Frame() + 4, buffer);
  uint8_t in[64];
  BuildBulk(read, bulkIn, in, sizeof in);
  int r1 = 0, r2 = 0, r3 = 0;
  ASSERT_EQ(hc->Submit(iso.get(), &r1, now), STATUS_PENDING);
  ASSERT_EQ(hc->Submit(read.get(), &r2, now), STATUS_PENDING);
  hc->RemoveDevice(now);
  ASSERT_EQ(sink.completions.size(), 2u);
  for (const Completion& c : sink.completions) EXPECT_EQ(c.status, STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(iso->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
  EXPECT_EQ(read->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
  BuildIso(later, isoIn, true, 1, Frame() + 4, buffer);
  EXPECT_EQ(hc->Submit(later.get(), &r3, now), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(later->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
  EXPECT_FALSE(hc->HasPendingWork());
}

TEST_F(HostControllerTest, PortResetRestoresTheSelectedSettingsAndKeepsPipeHandles) {
  Start();
  Configure();
  device.requests.clear();
  EXPECT_EQ(hc->ResetPort(false, now), STATUS_SUCCESS);
  EXPECT_EQ(hc->ResetPort(true, now), STATUS_SUCCESS);
  EXPECT_EQ(device.resets, 2);
  ASSERT_EQ(device.requests.size(), 4u);
  EXPECT_EQ(device.requests[0].bRequest, USB_REQUEST_SET_CONFIGURATION);
  EXPECT_EQ(device.requests[1].bRequest, USB_REQUEST_SET_INTERFACE);
  EXPECT_EQ(hc->Stats().portResets, 1u);
  EXPECT_EQ(hc->Stats().portCycles, 1u);
  UrbBuffer urb;
  BuildIso(urb, isoOut, false, 1, Frame() + 2, buffer);
  int request = 0;
  EXPECT_EQ(hc->Submit(urb.get(), &request, now), STATUS_PENDING);
  hc->RemoveDevice(now);
}

}  // namespace
}  // namespace usb
