// MidiInterfaces.h: the interfaces between the MIDI manager, its listener (the MIDI hub)
// and the streaming engine, and the per-render-port state the manager keeps in a port.
//
// Render ports are named to the manager by an opaque reference (the MidiRenderPort
// pointer); only the hub looks inside.
#pragma once

#include <cstdint>

#include "cadrel/engine/MidiConfigurationView.h"
#include "cadrel/engine/MidiTypes.h"

namespace cadrel {

class MidiMessageNode;
class MidiRenderPort;

// What a render port keeps for its cable queue between writes. Guarded by the lock of the
// port's cable queue.
struct MidiRenderState {
  // The message the last write left unfinished: an open SysEx (already queued) or a short
  // message still waiting for data bytes. nullptr when none.
  MidiMessageNode* openMessage = nullptr;
  // A SysEx of this port could not be queued whole: its remaining bytes are dropped until
  // its 0xF7 or the next status byte.
  bool discardingSysEx = false;
};

// The manager's listener (the MIDI hub). Called at PASSIVE or DISPATCH level.
class IMidiListener {
 public:
  // The manager's configuration changed.
  virtual void OnConfigurationChanged(const MidiConfigurationView& view) = 0;
  // A packet arrived on a cable. kMidiNoActivePort (-1) when no port is active or the
  // configuration id is not the listener's; 0 otherwise.
  virtual int32_t OnInput(uint32_t configurationId, uint64_t timeStamp, uint32_t cable,
                          const MidiEventPacket& packet) = 0;
  virtual bool AnyPortActive() = 0;
  virtual bool AnyDirectPortActive() = 0;
  virtual bool AnyDirectPortOpen() = 0;
  // Every byte of one segment of `buffer` has been cut into packets (or dropped). Called with
  // no manager lock held; `port` may already be closed, in which case nothing happens.
  virtual void OnBufferConsumed(MidiRenderPort* port, const uint8_t* buffer) = 0;
  // A write of `port` left `references` segments pointing into `buffer`; each is given back
  // through OnBufferConsumed. Called under the cable queue's lock, inside the port's write.
  virtual void OnWritesQueued(MidiRenderPort* port, uint32_t references,
                              const uint8_t* buffer) = 0;
  // The port's cable-queue state, or nullptr when `port` is not a render port of the
  // listener. Called under the cable queue's lock.
  virtual MidiRenderState* LookupRenderState(MidiRenderPort* port) = 0;

 protected:
  ~IMidiListener() = default;
};

// What the manager needs of the streaming engine.
class IMidiEngine {
 public:
  // The engine's check of a new configuration: negative when it refuses it.
  virtual int32_t CheckMidiConfiguration(const MidiConfigurationView& view) = 0;
  // The new configuration has been taken (rate limits and spy routes follow it).
  virtual void MidiConfigurationChanged(const MidiConfigurationView& view) = 0;
  // Starts MIDI transfers when they are not running; otherwise `value` becomes the engine's
  // start-requested flag. kResultOutOfMemory when a start made at once (PASSIVE_LEVEL) could
  // not get its memory; kResultOk otherwise (a start at DISPATCH_LEVEL is queued).
  virtual int32_t RequestMidiStart(uint32_t value) = 0;

 protected:
  ~IMidiEngine() = default;
};

// The MIDI manager as the cable queues and the hub see it.
class IMidiManager {
 public:
  // Asks the engine to start MIDI; its answer (RequestMidiStart).
  virtual int32_t NotifyEngine() = 0;
  virtual void BufferConsumed(MidiRenderPort* port, const uint8_t* buffer) = 0;
  virtual MidiRenderState* LookupRenderState(MidiRenderPort* port) = 0;
  virtual void WritesQueued(MidiRenderPort* port, uint32_t references,
                            const uint8_t* buffer) = 0;
  virtual int32_t GetMidiConfiguration(MidiConfigurationView& view) = 0;
  virtual int32_t Write(uint32_t configurationId, uint32_t cable, int64_t timeStamp,
                        const uint8_t* bytes, uint32_t count, MidiRenderPort* port) = 0;
  virtual int32_t SetMidiConfiguration(const MidiConfigurationView& view) = 0;

 protected:
  ~IMidiManager() = default;
};

}  // namespace cadrel
