// Fuzz target for the MIDI codec: everything a device or a client can send through it.
//
// The first byte picks the path, the rest is the input:
//   0  raw MIDI bytes (alternative transport layout) through a capture port's raw parser,
//      in pieces whose sizes come from the input;
//   1  4-byte event packets (any code) into a capture port, with reads of sizes from the
//      input in between;
//   2  a client's bytes written to a render port in pieces, drained by output ticks;
//   3  MIDI IN transfers as a device sends them (either packet layout) and raw MIDI status
//      messages, split as the engine splits them and fanned out by a hub to capture ports
//      on several cables, with reads in between.
// Properties: nothing crashes or leaks; events and reads respect their bounds (short
// messages 1 to 3 bytes starting with a status, SysEx runs non-empty, no read beyond its
// capacity, at most 1023 entries queued); every packet sent has a defined code with payload
// bytes only; every client buffer a write held is given back exactly once; a transfer is
// taken in whole packets only, each for a cable the packet can name.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cadrel/engine/MidiHub.h"
#include "cadrel/engine/MidiInputPackets.h"
#include "cadrel/engine/MidiManager.h"
#include "cadrel/engine/MidiPort.h"
#include "cadrel/engine/MidiRawParser.h"
#include "cadrel/engine/MidiTables.h"
#include "fuzz/FuzzCheck.h"
#include "platform/kernel/Pool.h"

namespace {

using namespace cadrel;

// Reads the input front to back; past its end it gives zeros.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool Done() const { return at >= size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  size_t Take(size_t wanted, const uint8_t** bytes) {
    const size_t n = wanted < size - at ? wanted : size - at;
    *bytes = data + at;
    at += n;
    return n;
  }
};

struct CheckingSink final : IMidiEventSink {
  void OnMidiEvent(uint64_t, const uint8_t* bytes, uint32_t length, bool isShort) override {
    FUZZ_CHECK(length > 0);
    if (isShort) FUZZ_CHECK(length <= 3 && bytes[0] >= 0x80);
  }
};

void ReadSome(MidiPort& port, uint32_t capacity) {
  std::vector<uint8_t> buffer(capacity + 1, 0xAA);
  MidiReadReply reply{};
  const int32_t n = port.Read(reply, buffer.data(), capacity);
  FUZZ_CHECK(n <= int32_t(capacity));
  if (n > 0 && reply.shortMessage != 0) FUZZ_CHECK(n <= 3);
  FUZZ_CHECK(buffer[capacity] == 0xAA);
  FUZZ_CHECK(port.Fifo().Count() <= 1023);
}

void RawBytes(Input& input) {
  MidiRawParser parser;
  CheckingSink sink;
  MidiPort port(nullptr, nullptr, 0, 1, false);
  while (!input.Done()) {
    const uint8_t* bytes = nullptr;
    const size_t n = input.Take(1 + input.Byte() % 64, &bytes);
    parser.Parse(sink, 0, bytes, uint32_t(n));
    // The same bytes as raw-byte packets into a port.
    for (size_t i = 0; i < n; i += 3) {
      const uint32_t count = uint32_t(n - i < 3 ? n - i : 3);
      MidiEventPacket packet{uint8_t(0x88 | count), {0, 0, 0}};
      for (uint32_t j = 0; j < count; ++j) packet.bytes[j] = bytes[i + j];
      port.ReceivePacket(i, packet);
    }
    ReadSome(port, 1 + (n % 300));
  }
}

void Packets(Input& input) {
  MidiPort port(nullptr, nullptr, 0, 1, false);
  uint64_t time = 0;
  while (!input.Done()) {
    const uint8_t code = input.Byte();
    if (code == 0xEE) {  // a read
      ReadSome(port, input.Byte());
      continue;
    }
    MidiEventPacket packet{code, {input.Byte(), input.Byte(), input.Byte()}};
    port.ReceivePacket(++time, packet);
  }
  for (int i = 0; i < 2048 && !port.Fifo().IsEmpty(); ++i) ReadSome(port, 4096);
}

struct CountingOwner final : IMidiRenderOwner {
  void BufferConsumed(MidiRenderPort*, const uint8_t*) override { ++consumed; }
  void ConfigurationChanged(MidiRenderPort*, uint32_t) override {}
  size_t consumed = 0;
};

void CheckPacket(const MidiEventPacket& packet) {
  const uint8_t code = packet.code;
  FUZZ_CHECK(code >= 0x2 && code <= 0xF);
  const uint32_t count = MidiPacketByteCount(code);
  FUZZ_CHECK(count >= 1 && count <= 3);
  if (code >= kCinSysExStart && code <= kCinSysExEnd3 &&
      !(code == kCinSysExEnd1 && packet.bytes[0] >= 0x80 && packet.bytes[0] != 0xF7)) {
    for (uint32_t i = 0; i < count; ++i) FUZZ_CHECK(IsSysExPayload(packet.bytes[i]));
  } else if (code != kCinSingleByte) {
    FUZZ_CHECK(packet.bytes[0] >= 0x80);
    for (uint32_t i = 1; i < count; ++i) FUZZ_CHECK(packet.bytes[i] < 0x80);
  }
}

void ClientWrites(Input& input) {
  MidiManager manager(nullptr);
  manager.SetCableCount(1);
  MidiConfigurationView view;
  view.configurationId = 1;
  view.numCapturePorts = view.numRenderPorts = 1;
  manager.SetMidiConfiguration(view);
  MidiHub* hub = kernel::PoolNew<MidiHub>(kMidiPoolTag, manager);
  CountingOwner owner;
  MidiRenderPort* port = hub->OpenRenderPort(&owner, 0);
  std::vector<std::vector<uint8_t>> buffers;  // kept until given back
  size_t held = 0;
  int64_t now = 0;
  auto drain = [&] {
    for (int i = 0; i < 100000; ++i) {
      MidiEventPacket packet;
      int64_t wait = 0;
      if (manager.GetNextPacket(now, 0, packet, wait) != kResultOk) break;
      if (packet.code != kMidiNoPacket) CheckPacket(packet);
      if (wait != 0) break;
    }
  };
  while (!input.Done()) {
    const uint8_t control = input.Byte();
    const uint8_t* bytes = nullptr;
    const size_t n = input.Take(control & 0x3F, &bytes);
    buffers.emplace_back(bytes, bytes + n);
    const int64_t stamp = now + ((control >> 6) * 10000);  // up to 3 ms ahead
    const int32_t result = port->Write(stamp, buffers.back().data(), uint32_t(n));
    FUZZ_CHECK(result == 0 || result == 1);
    if (result == 1) ++held;
    now += 10000;
    drain();
  }
  now += 100000;
  drain();
  hub->CloseRenderPort(port);  // gives back what an unfinished SysEx still held
  FUZZ_CHECK(owner.consumed == held);
  kernel::PoolDelete(hub, kMidiPoolTag);
}

// Takes every other event it is offered; the rest is queued.
struct AlternatingOwner final : IMidiCaptureOwner {
  int32_t OfferEvent(MidiPort*, uint64_t, const uint8_t* bytes, uint32_t length,
                     bool isShort) override {
    FUZZ_CHECK(length > 0);
    if (isShort) FUZZ_CHECK(length <= 3);
    (void)bytes;
    return (++offers & 1) != 0 ? 0 : 1;
  }
  void DataAvailable(MidiPort*) override {}
  void ConfigurationChanged(MidiPort*, uint32_t) override {}
  uint64_t offers = 0;
};

void DeviceTransfers(Input& input) {
  MidiManager manager(nullptr);
  MidiConfigurationView view;
  view.configurationId = 1;
  view.numCapturePorts = 3;
  view.numRenderPorts = 1;
  manager.SetMidiConfiguration(view);
  MidiHub* hub = kernel::PoolNew<MidiHub>(kMidiPoolTag, manager);
  AlternatingOwner owner;
  // Two ports on cable 0, one each on cables 1 and 2.
  MidiPort* ports[4] = {hub->OpenCapturePort(&owner, 0), hub->OpenCapturePort(nullptr, 0),
                        hub->OpenCapturePort(&owner, 1), hub->OpenCapturePort(nullptr, 2)};
  for (MidiPort* port : ports) FUZZ_CHECK(hub->SetCapturePortActive(port, true) >= 0);
  uint64_t time = 0;
  auto deliver = [&](uint32_t cable, const MidiEventPacket& packet) {
    FUZZ_CHECK(cable < 16);
    return manager.DeliverInput(++time, cable, packet) >= 0;
  };
  while (!input.Done()) {
    const uint8_t control = input.Byte();
    const uint8_t* bytes = nullptr;
    const size_t n = input.Take(control & 0x3F, &bytes);
    switch (control >> 6) {
      case 0:
      case 1: {
        const uint32_t dropped = SplitMidiInTransfer(bytes, uint32_t(n), (control >> 6) == 0, deliver);
        FUZZ_CHECK(dropped == n % 4);
        break;
      }
      case 2:
        (void)SplitRawMidiMessage(bytes, uint32_t(n), [&](uint32_t cable, const MidiEventPacket& packet) {
          FUZZ_CHECK(cable == 0);
          const uint32_t count = MidiPacketByteCount(packet.code);
          FUZZ_CHECK(packet.code >= 0x2 && packet.code <= 0xF && count >= 1);
          if (packet.code < kCinSysExStart || packet.code > kCinSysExEnd3) {
            FUZZ_CHECK(packet.bytes[0] >= 0x80);
          }
          return deliver(cable, packet);
        });
        break;
      default:
        ReadSome(*ports[control & 3], uint32_t(n) * 4);
        break;
    }
  }
  for (MidiPort* port : ports) {
    for (int i = 0; i < 2048 && !port->Fifo().IsEmpty(); ++i) ReadSome(*port, 4096);
    hub->CloseCapturePort(port);
  }
  kernel::PoolDelete(hub, kMidiPoolTag);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t liveBefore = kernel::GetPoolTagStats(kMidiPoolTag).liveBlocks;
  Input input{data + 1, size - 1};
  switch (data[0] % 4) {
    case 0: RawBytes(input); break;
    case 1: Packets(input); break;
    case 2: ClientWrites(input); break;
    default: DeviceTransfers(input); break;
  }
  FUZZ_CHECK(kernel::GetPoolTagStats(kMidiPoolTag).liveBlocks == liveBefore);
  return 0;
}
