// Tests of the USB transport's configuration, requests and MIDI pipes on the simulated
// product controller and the fixture devices, in virtual time.
#include "cadrel/engine/USBTransport.h"

#include <gtest/gtest.h>

#include <string>

#include "TransportHarness.h"

namespace cadrel {
namespace {

using testing::ProductSettings;
using testing::TransportBench;
namespace fixtures = devices::fixtures;
namespace product = devices::fixtures::product;

std::unique_ptr<devices::SimulatedDevice> DeviceOf(fixtures::DescriptorSet set) {
  return std::make_unique<devices::SimulatedDevice>(std::move(set));
}

std::u16string Text(const uint8_t* stringDescriptor) {
  std::u16string text;
  for (uint32_t i = 2; i + 1 < stringDescriptor[0]; i += 2) {
    text.push_back(char16_t(stringDescriptor[i] | stringDescriptor[i + 1] << 8));
  }
  return text;
}

size_t CountRequests(const devices::SimulatedDevice& device, uint8_t request, uint16_t value) {
  size_t n = 0;
  for (const usb::SetupPacket& setup : device.ControlRequests()) {
    n += setup.bRequest == request && setup.wValue == value;
  }
  return n;
}

// The bytes of every descriptor in a configuration set whose type (and, for class-specific
// ones, subtype) match.
template <class F>
void ForEachDescriptor(devices::Bytes& set, F f) {
  for (size_t at = 0; at + 2 <= set.size() && set[at] >= 2; at += set[at]) f(&set[at]);
}

// ----- Descriptors -------------------------------------------------------------------------

TEST(USBTransport, ReadsDescriptorsAgainWhenRepliesFallShort) {
  const uint16_t deviceDescriptor = USB_DEVICE_DESCRIPTOR_TYPE << 8;
  struct Case {
    const char* what;
    usb::FaultKind fault;
    uint32_t times;  // 0: every reply
    NTSTATUS open;
    size_t deviceReads;
  };
  const Case cases[] = {
      {"three short replies are retried", usb::FaultKind::ShortDescriptor, 3, STATUS_SUCCESS, 4},
      {"three replies of another type are retried", usb::FaultKind::WrongDescriptorType, 3,
       STATUS_SUCCESS, 4},
      {"eleven attempts, then a data error", usb::FaultKind::ShortDescriptor, 0,
       STATUS_DEVICE_DATA_ERROR, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      TransportBench bench(std::make_unique<devices::ProductController>());
      usb::Fault fault{c.fault, bench.Frame(), 100000, 0};
      fault.value = 1;
      fault.times = c.times;
      ASSERT_TRUE(bench.Controller().AddFault(fault));
      USBTransport& transport = bench.Transport();
      EXPECT_EQ(transport.Open(0, ProductSettings(), product::kAudioControlInterface, true),
                c.open);
      EXPECT_EQ(CountRequests(bench.Device(), USB_REQUEST_GET_DESCRIPTOR, deviceDescriptor),
                c.deviceReads);
      if (NT_SUCCESS(c.open)) {
        EXPECT_EQ(Text(transport.GetManufacturerString()), product::kManufacturerName);
        EXPECT_EQ(Text(transport.GetProductString()), product::kProductName);
        EXPECT_EQ(transport.GetConfigurationDescriptorCount(), 1u);
      }
    }
  }
}

TEST(USBTransport, StringsKeepOnlyWhatArrived) {
  TransportBench bench(std::make_unique<devices::ProductController>());
  // The product string arrives 3 bytes short of its bLength (a torn last unit); the
  // manufacturer string claims a length of 1.
  bench.Device().SetRequestHandler(
      [](const usb::SetupPacket& setup, uint8_t* data) -> std::optional<usb::DeviceReply> {
        if (setup.bRequest != USB_REQUEST_GET_DESCRIPTOR) return std::nullopt;
        if (setup.wValue == (USB_STRING_DESCRIPTOR_TYPE << 8 | product::kProductString) &&
            setup.wLength > 4) {
          const std::u16string name = product::kProductName;
          data[0] = uint8_t(2 + 2 * name.size());
          data[1] = USB_STRING_DESCRIPTOR_TYPE;
          for (size_t i = 0; i < name.size(); ++i) {
            data[2 + 2 * i] = uint8_t(name[i]);
            data[3 + 2 * i] = uint8_t(name[i] >> 8);
          }
          return usb::DeviceReply::Data(data[0] - 3);
        }
        if (setup.wValue == (USB_STRING_DESCRIPTOR_TYPE << 8 | product::kManufacturerString)) {
          data[0] = 1;
          data[1] = USB_STRING_DESCRIPTOR_TYPE;
          return usb::DeviceReply::Data(2);
        }
        return std::nullopt;
      });
  USBTransport& transport = bench.Transport();
  ASSERT_EQ(transport.Open(0, ProductSettings(), product::kAudioControlInterface, true),
            STATUS_SUCCESS);
  const uint8_t* name = transport.GetProductString();
  EXPECT_EQ(Text(name), u"ZAVRO GO");
  EXPECT_EQ(name[18], 0);
  EXPECT_EQ(name[19], 0);
  EXPECT_EQ(name[20], 0) << "the byte that arrived of the torn unit is not kept";
  const uint8_t* manufacturer = transport.GetManufacturerString();
  EXPECT_EQ(manufacturer[0], 0) << "an absent string is an empty one";

  // The same strings as the descriptor parser fetches them.
  uint8_t fetched[256] = {};
  EXPECT_EQ(USBTransport::FetchString(&transport, product::kProductString, fetched, sizeof fetched),
            18u);
  EXPECT_EQ(Text(fetched), u"ZAVRO GO");
  EXPECT_EQ(USBTransport::FetchString(&transport, product::kManufacturerString, fetched,
                                      sizeof fetched),
            0u);
  EXPECT_EQ(USBTransport::FetchString(&transport, product::kSerialNumberString, fetched,
                                      sizeof fetched),
            2u + 2 * 12);
}

TEST(USBTransport, KeepsFourConfigurationsAndSkipsClassVersion3) {
  fixtures::DescriptorSet set = fixtures::ProductController();
  const devices::Bytes first = set.configurations[0];
  set.configurations.clear();
  for (uint8_t value = 1; value <= 5; ++value) {
    devices::Bytes copy = first;
    copy[5] = value;  // bConfigurationValue
    set.configurations.push_back(copy);
  }
  set.device[17] = 5;  // bNumConfigurations
  // The fourth configuration's audio function speaks class version 3.
  bool patched = false;
  bool afterControl = false;
  ForEachDescriptor(set.configurations[3], [&](uint8_t* d) {
    if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE) afterControl = d[5] == 1 && d[6] == 1;
    if (afterControl && d[1] == USB_CS_INTERFACE_DESCRIPTOR_TYPE && d[2] == 1) {
      d[3] = 0x00;
      d[4] = 0x03;  // bcdADC 3.00
      patched = true;
    }
  });
  ASSERT_TRUE(patched);

  TransportBench bench(DeviceOf(std::move(set)));
  USBTransport& transport = bench.Transport();
  // The highest configuration is asked for; only 4 descriptors are kept.
  ASSERT_EQ(transport.Open(9, ProductSettings(), product::kAudioControlInterface, false),
            STATUS_SUCCESS);
  EXPECT_EQ(transport.GetConfigurationDescriptorCount(), 4u);
  EXPECT_EQ(transport.GetCurrentConfigurationIndex(), 3u);
  EXPECT_EQ(bench.Device().ConfigurationValue(), 4);
  EXPECT_EQ(transport.PreferredConfigurationIndex(9), 2u) << "the class-3 function is skipped";
  EXPECT_EQ(transport.PreferredConfigurationIndex(1), 1u);
}

TEST(USBTransport, OpenReadsTheDescriptorsThatAnEarlierReadLeftOut) {
  struct Case {
    const char* what;
    bool readAllFirst;  // else only the device descriptor is fetched first
  };
  const Case cases[] = {
      {"the device descriptor fetched on its own", false},
      {"an earlier read whose configuration descriptors all stalled", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransportBench bench(std::make_unique<devices::ProductController>());
    bool stallConfigurations = true;
    bench.Device().SetRequestHandler(
        [&](const usb::SetupPacket& setup, uint8_t*) -> std::optional<usb::DeviceReply> {
          if (stallConfigurations && setup.bRequest == USB_REQUEST_GET_DESCRIPTOR &&
              setup.wValue >> 8 == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
            return usb::DeviceReply::Stall();
          }
          return std::nullopt;
        });
    USBTransport& transport = bench.Transport();
    if (c.readAllFirst) {
      ASSERT_EQ(transport.ReadDescriptors(), STATUS_SUCCESS);
    } else {
      ASSERT_NE(transport.GetDeviceDescriptor(), nullptr);
    }
    EXPECT_EQ(transport.GetConfigurationDescriptorCount(), 0u);

    stallConfigurations = false;  // the device answers now
    EXPECT_EQ(transport.Open(0, ProductSettings(), product::kAudioControlInterface, false),
              STATUS_SUCCESS);
    EXPECT_EQ(transport.GetConfigurationDescriptorCount(), 1u);
    EXPECT_EQ(bench.Device().ConfigurationValue(), 1);
  }
}

// ----- Interfaces and pipes -----------------------------------------------------------------

TEST(USBTransport, AlternateSettingsMakeAndRemoveTheStreamingPipes) {
  TransportBench bench(std::make_unique<devices::ProductController>());
  USBTransport& transport = bench.Transport();
  ASSERT_EQ(transport.Open(0, ProductSettings(), product::kAudioControlInterface, false),
            STATUS_SUCCESS);
  EXPECT_TRUE(transport.IsHighSpeed());
  EXPECT_EQ(transport.GetClockSourceId(), product::kClockSourceId);
  EXPECT_EQ(transport.GetClockSelectorId(), product::kClockSelectorId);
  // Alternate setting 0 everywhere: only the MIDI pipes, but the settings show audio.
  EXPECT_EQ(transport.GetPipeCount(), 2u);
  EXPECT_EQ(transport.FindCapturePipe(), nullptr);
  bool audio = false, midi = false;
  ASSERT_EQ(transport.QueryStreamKinds(&audio, &midi), STATUS_SUCCESS);
  EXPECT_TRUE(audio);
  EXPECT_TRUE(midi);

  ASSERT_EQ(transport.SelectInterface(product::kCaptureInterface, 1), STATUS_SUCCESS);
  TransportPipe* capture = transport.FindCapturePipe();
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(capture->endpoint.channels, product::kCaptureChannels);
  EXPECT_EQ(capture->endpoint.bytesPerSample, product::kSubslotBytes);
  EXPECT_EQ(capture->packetsPerMs, 8u);
  EXPECT_EQ(capture->buffers.count, 15u);
  EXPECT_EQ(capture->buffers.bytes, 2u * 8 * product::kCaptureMaxPacketBytes);
  uint8_t* firstBuffer = capture->buffers.buffers[0];

  // Setting 0 removes the interface's pipes and makes none.
  ASSERT_EQ(transport.SelectInterface(product::kCaptureInterface, 0), STATUS_SUCCESS);
  EXPECT_EQ(transport.FindCapturePipe(), nullptr);
  EXPECT_EQ(transport.GetPipeCount(), 2u);
  // Back at setting 1 the buffers come from the cache.
  ASSERT_EQ(transport.SelectInterface(product::kCaptureInterface, 1), STATUS_SUCCESS);
  EXPECT_EQ(transport.FindCapturePipe()->buffers.buffers[0], firstBuffer);
  EXPECT_EQ(transport.SelectInterface(product::kCaptureInterface, 7), STATUS_INVALID_PARAMETER);
}

// ----- Requests -----------------------------------------------------------------------------

TEST(USBTransport, ClockRequestsUseTheDiscoveredEntities) {
  TransportBench bench(std::make_unique<devices::ProductController>());
  USBTransport& transport = bench.Transport();
  ASSERT_EQ(transport.Open(0, ProductSettings(), product::kAudioControlInterface, false),
            STATUS_SUCCESS);
  const size_t before = bench.Device().ControlRequests().size();
  ASSERT_EQ(transport.SetClockRate(44100, false), STATUS_SUCCESS);
  std::vector<usb::SetupPacket> requests = bench.Device().ControlRequests();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back().bmRequestType, 0x21);  // class, interface, OUT
  EXPECT_EQ(requests.back().bRequest, 1);          // CUR
  EXPECT_EQ(requests.back().wValue, 0x0100);       // sampling frequency control
  EXPECT_EQ(requests.back().wIndex, 0x2901);
  EXPECT_EQ(requests.back().wLength, 4);
  EXPECT_EQ(transport.GetNominalRate(), 44100u);
  ASSERT_EQ(transport.SetClockRate(44100, false), STATUS_SUCCESS);
  EXPECT_EQ(bench.Device().ControlRequests().size(), before + 1) << "an unchanged rate is not sent";

  // Selector pins are 1-based: pin 0 names no input and nothing goes out.
  ASSERT_EQ(transport.SelectClockInput(0), STATUS_SUCCESS);
  EXPECT_EQ(bench.Device().ControlRequests().size(), before + 1);
  ASSERT_EQ(transport.SelectClockInput(1), STATUS_SUCCESS);
  requests = bench.Device().ControlRequests();
  EXPECT_EQ(requests.back().wIndex, uint16_t(product::kClockSelectorId << 8 | 1));
  EXPECT_EQ(requests.back().wLength, 1);

  uint8_t range[256] = {};
  uint32_t length = sizeof range;
  ASSERT_EQ(transport.GetClockRange(range, &length), STATUS_SUCCESS);
  ASSERT_EQ(length, 2u + 12);
  EXPECT_EQ(usb::ReadLe16(range), 1);
  EXPECT_EQ(usb::ReadLe32(range + 2), 44100u);
}

TEST(USBTransport, SendRequestAndResetResetsOnlyAfterSuccess) {
  struct Case {
    const char* what;
    bool reset;
    bool stall;
    uint32_t cycles;
  };
  const Case cases[] = {
      {"success with reset: three port resets", true, false, 3},
      {"success without reset", false, false, 0},
      {"a stalled request resets nothing", true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransportBench bench(std::make_unique<devices::ProductController>());
    const bool stall = c.stall;
    uint16_t seenIndex = 0;
    bench.Device().SetRequestHandler(
        [&](const usb::SetupPacket& setup, uint8_t*) -> std::optional<usb::DeviceReply> {
          if (setup.bRequest != 0xF2) return std::nullopt;
          seenIndex = setup.wIndex;
          return stall ? usb::DeviceReply::Stall() : usb::DeviceReply::Data(0);
        });
    USBTransport& transport = bench.Transport();
    ASSERT_EQ(transport.Open(0, ProductSettings(), product::kAudioControlInterface, false),
              STATUS_SUCCESS);
    const NTSTATUS status = transport.SendRequestAndReset(c.reset, 0x0001, 0x8000, true);
    EXPECT_EQ(NT_SUCCESS(status), !c.stall);
    EXPECT_EQ(seenIndex, 4) << "an index with bit 15 set goes to interface 4";
    EXPECT_EQ(bench.Controller().Stats().portCycles, c.cycles);
  }
}

TEST(USBTransport, ASynchronousRequestTimesOutAfterFiveSeconds) {
  TransportBench bench(std::make_unique<devices::ProductController>());
  USBTransport& transport = bench.Transport();
  ASSERT_EQ(transport.Open(0, ProductSettings(), product::kAudioControlInterface, false),
            STATUS_SUCCESS);
  usb::Fault silent{usb::FaultKind::NeverComplete, bench.Frame(), 100000, 0};
  ASSERT_TRUE(bench.Controller().AddFault(silent));
  const uint64_t start = kernel::QueryInterruptTime();
  uint8_t value = 0;
  EXPECT_EQ(transport.ClassInterfaceRequest(false, 0x81, 0x0200, 0x2901, &value, 1),
            STATUS_IO_TIMEOUT);
  EXPECT_EQ(kernel::QueryInterruptTime() - start, uint64_t(5 * kernel::kHundredNsPerSecond));
  bench.Controller().ClearFaults();
}

// ----- MIDI and status pipes ----------------------------------------------------------------

// The MIDI adapter fixture: full speed, MIDI Streaming interface 1 with 64-byte bulk
// endpoints 0x01 (OUT) and 0x81 (IN); nothing to stream.
void OpenMidiAdapter(TransportBench& bench) {
  ASSERT_EQ(bench.Transport().Open(0, StreamingSettings{}, 0, true), STATUS_SUCCESS);
  ASSERT_EQ(bench.Transport().ProvideMidiOutTransfers(), STATUS_SUCCESS);  // as MIDI starts
}

MidiEventPacket NoteOn(uint8_t note) { return {0x9, {0x90, note, 100}}; }

TEST(USBTransportMidi, A64ByteTransferGoesOutWithTheSixteenthEvent) {
  testing::BusEvents bus;  // outlives the bench, which reports to it until torn down
  TransportBench bench(DeviceOf(fixtures::MidiAdapter()));
  bench.SetMonitor(&bus);
  OpenMidiAdapter(bench);
  USBTransport& transport = bench.Transport();
  {
    kernel::ScopedDispatchLevel dpc;  // as the engine's 1 ms timer calls it
    for (uint8_t note = 0; note < 15; ++note) {
      ASSERT_EQ(transport.QueueMidiEvent(NoteOn(note), 1), STATUS_SUCCESS);
    }
    EXPECT_EQ(bus.Count(usb::BusEvent::Submit, 0x01), 0u) << "15 events fill 60 bytes";
    EXPECT_EQ(transport.QueueMidiEvent(NoteOn(15), 1), NTSTATUS(1));
    EXPECT_EQ(transport.GetMidiOutPending(), 1u);
  }
  bench.Advance(5);
  EXPECT_EQ(transport.GetMidiOutPending(), 0u);
  const std::vector<devices::SimulatedDevice::MidiOutPacket> sent = bench.Device().MidiOut();
  ASSERT_EQ(sent.size(), 16u);
  for (uint8_t note = 0; note < 16; ++note) {
    EXPECT_EQ(sent[note].packet, (devices::MidiEventPacket{0x19, 0x90, note, 100}));
  }
  EXPECT_EQ(bus.Count(usb::BusEvent::Submit, 0x01), 1u) << "one 64-byte transfer";

  // A partly filled transfer goes out with a flush; at PASSIVE_LEVEL the flush waits for it.
  ASSERT_EQ(transport.QueueMidiEvent(NoteOn(20), 0), STATUS_SUCCESS);
  EXPECT_EQ(transport.FlushMidi(), STATUS_SUCCESS);
  EXPECT_EQ(bench.Device().MidiOut().size(), 17u);
  EXPECT_EQ(transport.QueueMidiEvent(NoteOn(21), 16), STATUS_INVALID_PARAMETER) << "cables 0-15";

  // A device that never takes the transfer: the flush gives up after 500 ms.
  usb::Fault stuck{usb::FaultKind::NeverComplete, bench.Frame(), 100000, 0x01};
  ASSERT_TRUE(bench.Controller().AddFault(stuck));
  ASSERT_EQ(transport.QueueMidiEvent(NoteOn(22), 0), STATUS_SUCCESS);
  const uint64_t start = kernel::QueryInterruptTime();
  EXPECT_EQ(transport.FlushMidi(), STATUS_IO_TIMEOUT);
  EXPECT_EQ(kernel::QueryInterruptTime() - start, uint64_t(500 * kernel::kHundredNsPerMillisecond));
  EXPECT_EQ(transport.GetMidiOutPending(), 0u);
}

size_t TransportAllocations() {
  size_t allocations = 0;
  for (kernel::PoolTag tag : testing::kTransportTags) {
    allocations += kernel::GetPoolTagStats(tag).allocations;
  }
  return allocations;
}

// The engine's 1 ms timer sends MIDI at DISPATCH_LEVEL, where nothing is allocated: the
// transfers made when MIDI started are used again and again.
TEST(USBTransportMidi, OutputAtDispatchLevelAllocatesNothing) {
  TransportBench bench(DeviceOf(fixtures::MidiAdapter()));
  OpenMidiAdapter(bench);
  USBTransport& transport = bench.Transport();
  const size_t allocations = TransportAllocations();
  // Four full transfers and a partly filled one in flight at once, as a busy tick leaves them.
  auto tick = [&](uint8_t base) {
    kernel::ScopedDispatchLevel dpc;
    for (uint8_t i = 0; i < 67; ++i) {
      const NTSTATUS queued = transport.QueueMidiEvent(NoteOn(uint8_t((base + i) & 0x7F)), 0);
      ASSERT_EQ(queued, NTSTATUS(i % 16 == 15 ? 1 : 0)) << "event " << int(i);
    }
    ASSERT_EQ(transport.FlushMidi(), STATUS_SUCCESS);
    EXPECT_EQ(transport.GetMidiOutPending(), 5u);
  };
  for (uint8_t round = 0; round < 40; ++round) {
    tick(round);
    bench.Advance(10);
    ASSERT_EQ(transport.GetMidiOutPending(), 0u);
  }
  EXPECT_EQ(TransportAllocations(), allocations);

  const std::vector<devices::SimulatedDevice::MidiOutPacket> sent = bench.Device().MidiOut();
  ASSERT_EQ(sent.size(), 40u * 67u);
  for (size_t i = 0; i < sent.size(); ++i) {
    const uint8_t note = uint8_t((i / 67 + i % 67) & 0x7F);
    ASSERT_EQ(sent[i].packet, (devices::MidiEventPacket{0x09, 0x90, note, 100})) << "event " << i;
  }
}

// With every transfer made at the start in flight, the next event finds none: it is refused
// (the pacer leaves it queued) and nothing is allocated. Releasing the transfers gives back
// those not in flight at once and the others as they complete.
TEST(USBTransportMidi, NoTransferIsMadeWhileSendingAndNoneOutlivesTheRelease) {
  TransportBench bench(DeviceOf(fixtures::MidiAdapter()));
  ASSERT_EQ(bench.Transport().Open(0, StreamingSettings{}, 0, true), STATUS_SUCCESS);
  USBTransport& transport = bench.Transport();
  const size_t liveBefore = kernel::PoolLiveBlocks();
  {
    kernel::ScopedDispatchLevel dpc;
    EXPECT_FALSE(transport.ReadyForMidiEvent()) << "none provided yet";
  }
  ASSERT_EQ(transport.ProvideMidiOutTransfers(), STATUS_SUCCESS);
  const size_t allocations = TransportAllocations();
  {
    kernel::ScopedDispatchLevel dpc;
    for (uint32_t i = 0; i < 16 * kMidiOutTransfersKept; ++i) {
      ASSERT_GE(transport.QueueMidiEvent(NoteOn(uint8_t(i & 0x7F)), 0), 0) << "event " << i;
    }
    EXPECT_EQ(transport.GetMidiOutPending(), kMidiOutTransfersKept);
    EXPECT_FALSE(transport.ReadyForMidiEvent());
    EXPECT_EQ(transport.QueueMidiEvent(NoteOn(1), 0), STATUS_INSUFFICIENT_RESOURCES);
  }
  EXPECT_EQ(TransportAllocations(), allocations);
  transport.ReleaseMidiOutTransfers();
  bench.Advance(5);
  EXPECT_EQ(transport.GetMidiOutPending(), 0u);
  EXPECT_EQ(kernel::PoolLiveBlocks(), liveBefore);
  EXPECT_EQ(bench.Device().MidiOut().size(), 16u * kMidiOutTransfersKept);

  // A refused allocation is reported; what was made goes with the release.
  kernel::FailNthAllocationOfAnyTag(6);
  EXPECT_EQ(transport.ProvideMidiOutTransfers(), STATUS_INSUFFICIENT_RESOURCES);
  kernel::ClearPoolFaults();
  transport.ReleaseMidiOutTransfers();
  EXPECT_EQ(kernel::PoolLiveBlocks(), liveBefore);
}

TEST(USBTransportMidi, PipesTooSmallForAnEventPacketAreRefused) {
  fixtures::DescriptorSet set = fixtures::MidiAdapter();
  ForEachDescriptor(set.configurations[0], [](uint8_t* d) {
    if (d[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && d[2] == 0x01) d[4] = 2;  // wMaxPacketSize 2
  });
  TransportBench bench(DeviceOf(std::move(set)));
  OpenMidiAdapter(bench);
  kernel::ScopedDispatchLevel dpc;
  EXPECT_EQ(bench.Transport().QueueMidiEvent(NoteOn(1), 0), STATUS_UNSUCCESSFUL);
}

struct ReadSink {
  std::vector<std::vector<uint8_t>> reads;
  static void Midi(void* context, uint32_t, const uint8_t* data, uint32_t length) {
    static_cast<ReadSink*>(context)->reads.emplace_back(data, data + length);
  }
};

TEST(USBTransportMidi, TheReadLoopSurvivesAThousandTransfersAndStopsCleanly) {
  TransportBench bench(DeviceOf(fixtures::MidiAdapter()));
  OpenMidiAdapter(bench);
  USBTransport& transport = bench.Transport();
  ReadSink sink;
  ASSERT_EQ(transport.StartMidiInput(&ReadSink::Midi, &sink), STATUS_SUCCESS);
  for (uint32_t i = 0; i < 1000; ++i) {
    bench.Device().QueueMidiInBytes({0x09, 0x90, uint8_t(i & 0x7F), uint8_t(i >> 7)});
  }
  bench.Advance(2000);
  ASSERT_EQ(sink.reads.size(), 1000u);
  for (uint32_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(sink.reads[i], (std::vector<uint8_t>{0x09, 0x90, uint8_t(i & 0x7F), uint8_t(i >> 7)}));
  }

  // Failed reads hand over nothing and the loop goes on...
  bench.Device().QueueMidiInError(USBD_STATUS_TIMEOUT);
  bench.Device().QueueMidiInError(USBD_STATUS_TIMEOUT);
  bench.Device().QueueMidiInBytes({0x09, 0x80, 0x40, 0x00});
  bench.Advance(100);
  ASSERT_EQ(sink.reads.size(), 1001u);
  EXPECT_EQ(sink.reads.back(), (std::vector<uint8_t>{0x09, 0x80, 0x40, 0x00}));
  // ...until too many fail in a row: the read that fails at the limit ends, and so does the
  // other one with the next failure. The data behind them stays with the device.
  for (int i = 0; i < 40; ++i) bench.Device().QueueMidiInError(USBD_STATUS_TIMEOUT);
  bench.Device().QueueMidiInBytes({0x09, 0x80, 0x41, 0x00});
  bench.Advance(200);
  EXPECT_EQ(sink.reads.size(), 1001u);
  EXPECT_EQ(bench.Device().MidiInQueued(), 41u - (kMaxConsecutiveReadErrors + 1));

  transport.StopMidiInput();
}

// A bus that fails every request inside the call that sends it, with a status that does
// not end a read loop.
struct FailingBus {
  kernel::DriverObject driver;
  kernel::DeviceObject device;
  static inline int depth = 0, deepest = 0, calls = 0;

  FailingBus() {
    driver.MajorFunction[kernel::IRP_MJ_INTERNAL_DEVICE_CONTROL] = &Dispatch;
    device.DriverObject = &driver;
  }
  static NTSTATUS Dispatch(kernel::DeviceObject*, kernel::Irp* irp) {
    ++calls;
    deepest = std::max(deepest, ++depth);
    irp->IoStatus.Status = STATUS_IO_TIMEOUT;
    kernel::CompleteRequest(irp);
    --depth;
    return STATUS_IO_TIMEOUT;
  }
};

TEST(USBTransportMidi, ReadsThatFailInsideTheirSubmissionAreNotResentFromThere) {
  TransportBench bench(DeviceOf(fixtures::MidiAdapter()));
  OpenMidiAdapter(bench);
  FailingBus bus;
  bench.Context().SetLowerDevice(&bus.device);
  ReadSink sink;
  ASSERT_EQ(bench.Transport().StartMidiInput(&ReadSink::Midi, &sink), STATUS_SUCCESS);
  bench.Advance(10);
  EXPECT_EQ(FailingBus::deepest, 1) << "every resubmission came from a DPC, not a completion";
  // The MIDI IN pipe's abort and reset and the MIDI OUT pipe's reset, the two reads, and the
  // failures up to the limit: then the loop stopped.
  EXPECT_LT(FailingBus::calls, 3 + 2 + int(kMaxConsecutiveReadErrors) + 2) << "the loop stopped";
  EXPECT_TRUE(sink.reads.empty());
}

// The bus finishes the reads that the stop cancels but their completions come only after
// the stop has given up on them (5 s, an abort, 5 s more) and the transport has released its
// pipes. The late completions must find the records they touch alive, and free them: nothing
// may be left once they are through.
TEST(USBTransportMidi, ReadsTheBusKeepsPastTheStopEndWithoutTouchingFreedMemory) {
  testing::HoldingFilter filter;  // outlives the bench
  TransportBench bench(DeviceOf(fixtures::MidiAdapter()));
  bench.Context().SetLowerDevice(filter.Attach(bench.Pdo().DeviceObject()));
  OpenMidiAdapter(bench);
  USBTransport& transport = bench.Transport();
  ReadSink sink;
  ASSERT_EQ(transport.StartMidiInput(&ReadSink::Midi, &sink), STATUS_SUCCESS);
  bench.Advance(10);

  filter.HoldBulkIn(true);
  const uint64_t before = kernel::QueryInterruptTime();
  transport.StopMidiInput();
  EXPECT_GE(kernel::QueryInterruptTime() - before, 10 * uint64_t(kernel::kHundredNsPerSecond))
      << "the stop waited, aborted and waited again";
  EXPECT_EQ(filter.Held(), 2u);
  transport.Release();
  EXPECT_EQ(bench.Context().Acquisitions(), 2) << "each read still holds its remove lock";

  filter.ReleaseAll();
  EXPECT_EQ(bench.Context().Acquisitions(), 0);
  EXPECT_TRUE(sink.reads.empty());
  EXPECT_EQ(kernel::GetPoolTagStats(kTransportPipeTag).liveBlocks, 0u)
      << "the last read to complete freed the MIDI pipe";
}

// A stop that gave up on reads the bus kept leaves them out, and a start meanwhile cannot
// run the pipe's loop (those reads would count as the new loop's). The loop is owed: when
// the last of them ends the owner hears of it, and its restart finds the pipe free.
TEST(USBTransportMidi, AStartThatFindsAStoppedLoopsReadsOutIsToldWhenTheyEnd) {
  testing::HoldingFilter filter;  // outlives the bench
  TransportBench bench(DeviceOf(fixtures::MidiAdapter()));
  bench.Context().SetLowerDevice(filter.Attach(bench.Pdo().DeviceObject()));
  OpenMidiAdapter(bench);
  USBTransport& transport = bench.Transport();
  struct Faults {
    std::vector<NTSTATUS> statuses;
    static void Record(void* context, uint8_t, NTSTATUS status) {
      static_cast<Faults*>(context)->statuses.push_back(status);
    }
  } faults;
  transport.SetMidiFaultCallback(&Faults::Record, &faults);
  ReadSink sink;
  ASSERT_EQ(transport.StartMidiInput(&ReadSink::Midi, &sink), STATUS_SUCCESS);
  bench.Advance(10);

  filter.HoldBulkIn(true);
  transport.StopMidiInput();
  EXPECT_EQ(transport.StartMidiInput(&ReadSink::Midi, &sink), STATUS_DEVICE_BUSY);
  filter.HoldBulkIn(false);
  EXPECT_TRUE(faults.statuses.empty());
  filter.ReleaseAll();
  EXPECT_EQ(faults.statuses, std::vector<NTSTATUS>{STATUS_DEVICE_BUSY});

  transport.StopMidiInput();  // as the owner's recovery does
  ASSERT_EQ(transport.StartMidiInput(&ReadSink::Midi, &sink), STATUS_SUCCESS);
  bench.Device().QueueMidiInBytes({0x09, 0x90, 0x40, 0x7F});
  bench.Advance(10);
  EXPECT_EQ(sink.reads, (std::vector<std::vector<uint8_t>>{{0x09, 0x90, 0x40, 0x7F}}));
  EXPECT_EQ(faults.statuses.size(), 1u);
}

}  // namespace
}  // namespace cadrel
