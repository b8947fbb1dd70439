// MIDI paths against a bare reference doing the same byte work in the same run.
//
// Output: a client's write queued on a cable and taken out again as event packets by the
// output tick (parse, time-ordered queue, locks, free lists, buffer give-back), against a
// loop that cuts the same bytes into the same packets with the classification tables.
// Input: event packets received into a capture port and read out (FIFO, locks, offer rule),
// against a plain ring of 3-byte entries.
// Report the ratio of each pair (ours / reference).
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "cadrel/engine/MidiHub.h"
#include "cadrel/engine/MidiManager.h"
#include "cadrel/engine/MidiPort.h"
#include "cadrel/engine/MidiTables.h"
#include "platform/kernel/Pool.h"

namespace {

using namespace cadrel;

std::vector<uint8_t> Notes(int count) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) {
    bytes.insert(bytes.end(), {uint8_t(0x90 | (i & 0xF)), uint8_t(i % 128), 0x7F});
  }
  return bytes;
}

std::vector<uint8_t> SysEx(size_t dataBytes) {
  std::vector<uint8_t> bytes{0xF0};
  for (size_t i = 0; i < dataBytes; ++i) bytes.push_back(uint8_t(i % 128));
  bytes.push_back(0xF7);
  return bytes;
}

struct NullOwner final : IMidiRenderOwner {
  void BufferConsumed(MidiRenderPort*, const uint8_t*) override {}
  void ConfigurationChanged(MidiRenderPort*, uint32_t) override {}
};

struct Output {
  Output() : manager(nullptr) {
    manager.SetCableCount(1);
    MidiConfigurationView view;
    view.configurationId = 1;
    view.numCapturePorts = view.numRenderPorts = 1;
    manager.SetMidiConfiguration(view);
    hub = kernel::PoolNew<MidiHub>(kMidiPoolTag, manager);
    port = hub->OpenRenderPort(&owner, 0);
  }
  ~Output() { kernel::PoolDelete(hub, kMidiPoolTag); }
  size_t WriteAndDrain(const std::vector<uint8_t>& bytes) {
    port->Write(0, bytes.data(), uint32_t(bytes.size()));
    size_t packets = 0;
    for (;;) {
      MidiEventPacket packet;
      int64_t wait = 0;
      manager.GetNextPacket(0, 0, packet, wait);
      if (packet.code != kMidiNoPacket) ++packets;
      if (wait != 0) break;
    }
    return packets;
  }
  NullOwner owner;
  MidiManager manager;
  MidiHub* hub = nullptr;
  MidiRenderPort* port = nullptr;
};

// The least work that turns well-formed bytes into packets: status lookups and 3-byte cuts.
size_t ReferencePack(const std::vector<uint8_t>& bytes, MidiEventPacket* out) {
  size_t packets = 0;
  for (size_t i = 0; i < bytes.size();) {
    if (bytes[i] == kMidiSysExStart) {
      size_t end = i;
      while (bytes[end] != kMidiSysExEnd) ++end;
      ++end;
      for (; i < end; i += 3) {
        const size_t n = std::min<size_t>(3, end - i);
        MidiEventPacket& p = out[packets++ % 64];
        p.code = uint8_t(n == 3 ? (i + 3 < end ? 0x4 : 0x7) : 0x4 + n);
        std::memcpy(p.bytes, &bytes[i], n);
      }
      continue;
    }
    const uint32_t length = MidiMessageLength(bytes[i]);
    MidiEventPacket& p = out[packets++ % 64];
    p.code = MidiCodeIndex(bytes[i]);
    std::memcpy(p.bytes, &bytes[i], length);
    i += length;
  }
  return packets;
}

void BM_OutputNotes(benchmark::State& state) {
  Output output;
  const auto bytes = Notes(16);
  for (auto _ : state) benchmark::DoNotOptimize(output.WriteAndDrain(bytes));
  state.SetItemsProcessed(state.iterations() * 16);
}

void BM_ReferenceOutputNotes(benchmark::State& state) {
  const auto bytes = Notes(16);
  std::array<MidiEventPacket, 64> packets;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReferencePack(bytes, packets.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 16);
}

void BM_OutputSysEx(benchmark::State& state) {
  Output output;
  const auto bytes = SysEx(4094);
  for (auto _ : state) benchmark::DoNotOptimize(output.WriteAndDrain(bytes));
  state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}

void BM_ReferenceOutputSysEx(benchmark::State& state) {
  const auto bytes = SysEx(4094);
  std::array<MidiEventPacket, 64> packets;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReferencePack(bytes, packets.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}

void BM_InputNotes(benchmark::State& state) {
  MidiPort* port = kernel::PoolNew<MidiPort>(kMidiPoolTag, nullptr, nullptr, 0u, 1u, false);
  const MidiEventPacket note{0x9, {0x90, 0x40, 0x7F}};
  uint8_t buffer[4];
  for (auto _ : state) {
    for (int i = 0; i < 16; ++i) port->ReceivePacket(uint64_t(i), note);
    for (int i = 0; i < 16; ++i) {
      MidiReadReply reply;
      benchmark::DoNotOptimize(port->Read(reply, buffer, sizeof buffer));
    }
  }
  state.SetItemsProcessed(state.iterations() * 16);
  kernel::PoolDelete(port, kMidiPoolTag);
}

void BM_ReferenceInputNotes(benchmark::State& state) {
  struct Entry {
    uint64_t time;
    uint8_t length;
    uint8_t bytes[3];
  };
  static std::array<Entry, 1024> ring;
  size_t read = 0, write = 0;
  const MidiEventPacket note{0x9, {0x90, 0x40, 0x7F}};
  uint8_t buffer[4];
  for (auto _ : state) {
    for (int i = 0; i < 16; ++i) {
      Entry& e = ring[write++ % ring.size()];
      e.time = uint64_t(i);
      e.length = uint8_t(MidiPacketByteCount(note.code));
      std::memcpy(e.bytes, note.bytes, e.length);
    }
    for (int i = 0; i < 16; ++i) {
      const Entry& e = ring[read++ % ring.size()];
      std::memcpy(buffer, e.bytes, e.length);
      benchmark::DoNotOptimize(buffer);
    }
  }
  state.SetItemsProcessed(state.iterations() * 16);
}

BENCHMARK(BM_OutputNotes);
BENCHMARK(BM_ReferenceOutputNotes);
BENCHMARK(BM_OutputSysEx);
BENCHMARK(BM_ReferenceOutputSysEx);
BENCHMARK(BM_InputNotes);
BENCHMARK(BM_ReferenceInputNotes);

}  // namespace

BENCHMARK_MAIN();
