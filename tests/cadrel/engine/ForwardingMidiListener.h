// ForwardingMidiListener.h: a listener that stands between the MIDI manager and a hub and
// passes every call on. A test derives from it and overrides the one call it holds at a
// gate, to place another call inside it.
#pragma once

#include "cadrel/engine/MidiHub.h"

namespace cadrel {

class ForwardingMidiListener : public IMidiListener {
 public:
  explicit ForwardingMidiListener(MidiHub& hub) : m_hub(hub) {}

  void OnConfigurationChanged(const MidiConfigurationView& view) override {
    m_hub.OnConfigurationChanged(view);
  }
  int32_t OnInput(uint32_t configurationId, uint64_t timeStamp, uint32_t cable,
                  const MidiEventPacket& packet) override {
    return m_hub.OnInput(configurationId, timeStamp, cable, packet);
  }
  bool AnyPortActive() override { return m_hub.AnyPortActive(); }
  bool AnyDirectPortActive() override { return m_hub.AnyDirectPortActive(); }
  bool AnyDirectPortOpen() override { return m_hub.AnyDirectPortOpen(); }
  void OnBufferConsumed(MidiRenderPort* port, const uint8_t* buffer) override {
    m_hub.OnBufferConsumed(port, buffer);
  }
  void OnWritesQueued(MidiRenderPort* port, uint32_t references, const uint8_t* buffer) override {
    m_hub.OnWritesQueued(port, references, buffer);
  }
  MidiRenderState* LookupRenderState(MidiRenderPort* port) override {
    return m_hub.LookupRenderState(port);
  }

 private:
  MidiHub& m_hub;
};

}  // namespace cadrel
