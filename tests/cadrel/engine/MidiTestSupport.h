// MidiTestSupport.h: rigs for the MIDI tests: an output rig (manager, hub and one render
// port on cable 0, drained the way the engine's output tick drains a cable) and an input
// rig (a capture port on its own, read out whole), with readable packet printing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "cadrel/engine/MidiHub.h"
#include "cadrel/engine/MidiManager.h"
#include "cadrel/engine/MidiPort.h"
#include "cadrel/engine/MidiTypes.h"
#include "platform/kernel/Pool.h"

namespace cadrel {

using Bytes = std::vector<uint8_t>;

inline bool operator==(const MidiEventPacket& a, const MidiEventPacket& b) {
  return a.code == b.code && a.bytes[0] == b.bytes[0] && a.bytes[1] == b.bytes[1] &&
         a.bytes[2] == b.bytes[2];
}

inline std::ostream& operator<<(std::ostream& out, const MidiEventPacket& p) {
  char text[32];
  std::snprintf(text, sizeof text, "{%X, %02X %02X %02X}", p.code, p.bytes[0], p.bytes[1],
                p.bytes[2]);
  return out << text;
}

inline MidiEventPacket Packet(uint8_t code, uint8_t b1 = 0, uint8_t b2 = 0, uint8_t b3 = 0) {
  return MidiEventPacket{code, {b1, b2, b3}};
}

// One configuration with `ports` ports each way, id `id`; GroupIDs 1..n (no direct ports).
inline MidiConfigurationView MakeView(uint32_t id, uint32_t ports) {
  MidiConfigurationView view;
  view.configurationId = id;
  view.numCapturePorts = view.numRenderPorts = ports;
  for (uint32_t i = 0; i < ports; ++i) view.captureGroupIds[i] = view.renderGroupIds[i] = int32_t(i + 1);
  return view;
}

// Records what the engine is told.
struct FakeEngine final : IMidiEngine {
  int32_t CheckMidiConfiguration(const MidiConfigurationView&) override { return checkResult; }
  void MidiConfigurationChanged(const MidiConfigurationView& view) override {
    changedTo.push_back(view.configurationId);
  }
  int32_t RequestMidiStart(uint32_t) override {
    ++startRequests;
    return startResult;
  }
  int32_t checkResult = 0;
  std::vector<uint32_t> changedTo;
  int startRequests = 0;
  int32_t startResult = 0;
};

struct RenderOwner final : IMidiRenderOwner {
  void BufferConsumed(MidiRenderPort*, const uint8_t* buffer) override { consumed.push_back(buffer); }
  void ConfigurationChanged(MidiRenderPort*, uint32_t id) override { changes.push_back(id); }
  std::vector<const uint8_t*> consumed;
  std::vector<uint32_t> changes;
};

struct CaptureOwner final : IMidiCaptureOwner {
  int32_t OfferEvent(MidiPort*, uint64_t, const uint8_t* bytes, uint32_t length, bool) override {
    if (!takeEvents) return 1;
    taken.emplace_back(bytes, bytes + length);
    return 0;
  }
  void DataAvailable(MidiPort*) override { ++dataAvailable; }
  void ConfigurationChanged(MidiPort*, uint32_t id) override { changes.push_back(id); }
  bool takeEvents = false;
  std::vector<Bytes> taken;
  int dataAvailable = 0;
  std::vector<uint32_t> changes;
};

// Fails the test when MIDI objects outlive it.
class MidiPoolCheck {
 public:
  MidiPoolCheck() : m_before(kernel::GetPoolTagStats(kMidiPoolTag).liveBlocks) {}
  ~MidiPoolCheck() {
    EXPECT_EQ(kernel::GetPoolTagStats(kMidiPoolTag).liveBlocks, m_before) << "MIDI pool leak";
  }

 private:
  size_t m_before;
};

// Manager with `cables` cables, hub, configuration 1, and a render port on cable 0.
struct OutputRig {
  explicit OutputRig(uint32_t cables = 1) : manager(&engine) {
    EXPECT_EQ(manager.SetCableCount(cables), kResultOk);
    EXPECT_EQ(manager.SetMidiConfiguration(MakeView(1, cables)), kResultOk);
    hub = kernel::PoolNew<MidiHub>(kMidiPoolTag, manager);
    port = hub->OpenRenderPort(&owner, 0);
  }
  ~OutputRig() { kernel::PoolDelete(hub, kMidiPoolTag); }

  int32_t Write(const Bytes& bytes, int64_t timeStamp = 0) {
    written.push_back(bytes);  // kept alive: queued SysEx points into it
    return port->Write(timeStamp, written.back().data(), uint32_t(written.back().size()));
  }
  // Takes every packet of `cable` due at `now`, as the output tick does while wait is 0.
  std::vector<MidiEventPacket> Drain(int64_t now = 0, uint32_t cable = 0) {
    std::vector<MidiEventPacket> packets;
    for (int guard = 0; guard < 1000000; ++guard) {
      MidiEventPacket packet;
      int64_t wait = 0;
      if (manager.GetNextPacket(now, cable, packet, wait) != kResultOk) break;
      if (packet.code != kMidiNoPacket) packets.push_back(packet);
      lastWait = wait;
      if (wait != 0) break;
    }
    return packets;
  }

  MidiPoolCheck poolCheck;
  FakeEngine engine;
  MidiManager manager;
  MidiHub* hub = nullptr;
  RenderOwner owner;
  MidiRenderPort* port = nullptr;
  // Every buffer written; inner buffers keep their address when the outer vector grows.
  std::vector<Bytes> written;
  int64_t lastWait = 0;
};

// A capture port on its own: packets in, messages out.
struct InputRig {
  struct Message {
    Bytes bytes;
    bool isShort;
  };
  void Feed(const std::vector<MidiEventPacket>& packets, uint64_t timeStamp = 0) {
    for (const MidiEventPacket& p : packets) port.ReceivePacket(timeStamp, p);
  }
  // Reads everything out with reads of at most `capacity` bytes; SysEx reads of one entry
  // are joined into one message.
  std::vector<Message> ReadAll(uint32_t capacity = 4096) {
    std::vector<Message> messages;
    std::vector<uint8_t> buffer(capacity);
    bool inSysEx = false;
    for (;;) {
      const uint32_t before = port.Fifo().Count();
      MidiReadReply reply{};
      const int32_t n = port.Read(reply, buffer.data(), capacity);
      if (n < 0 || (n == 0 && port.Fifo().Count() == before)) break;
      if (reply.shortMessage != 0 || !inSysEx) messages.push_back({{}, reply.shortMessage != 0});
      messages.back().bytes.insert(messages.back().bytes.end(), buffer.begin(), buffer.begin() + n);
      // The entry stays while a SysEx is read piecewise.
      inSysEx = reply.shortMessage == 0 && port.Fifo().Count() == before;
    }
    return messages;
  }

  MidiPort port{nullptr, nullptr, 0, 1, false};
};

}  // namespace cadrel
