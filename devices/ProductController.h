// ProductController.h: the product's DJ controller on the simulated bus: USB Audio Class 2
// at high speed, 4 render and 2 capture channels of 24-bit samples in 3-byte subslots at
// 44100 Hz, implicit feedback (the capture stream is the clock), one MIDI port each way,
// its clock source at class-request index 0x2901 and a clock selector, as the product
// fixture describes it.
// Audio in: a ramp unless told otherwise, any signal source, or the render stream looped
// back. Audio out: recorded. MIDI in: what a person does at the controls (Gestures below,
// in the controller's own message map), MIDI out: recorded and optionally echoed.
// Test equipment (standard library); thread-safe as SimulatedDevice is.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devices/ControlScript.h"
#include "devices/SimulatedDevice.h"

namespace devices {

class ProductController final : public SimulatedDevice {
 public:
  ProductController();

  // Capture channel c sends render channel channelMap[c] (render 1 and 2 by default).
  void LoopRenderToCapture(std::vector<uint32_t> channelMap = {0, 1});
  void SetCaptureSignal(std::shared_ptr<SignalSource> source);
  RenderRecorder RenderRecording() const;

  enum class Deck : uint8_t { A = 0, B = 1 };
  enum class Knob : uint8_t { High, Mid, Low, Filter, Gain };
  enum class Button : uint8_t { Play, Cue, Sync, Load, JogTouch };

  // What a person does at this controller, as the messages it sends (times in ms from
  // when the script is played).
  class Gestures {
   public:
    Gestures& Crossfader(uint64_t atMs, uint8_t from, uint8_t to, uint32_t durationMs);
    Gestures& MasterVolume(uint64_t atMs, uint8_t from, uint8_t to, uint32_t durationMs);
    Gestures& Volume(Deck deck, uint64_t atMs, uint8_t from, uint8_t to, uint32_t durationMs);
    Gestures& Tempo(Deck deck, uint64_t atMs, uint8_t from, uint8_t to, uint32_t durationMs);
    Gestures& Turn(Deck deck, Knob knob, uint64_t atMs, uint8_t from, uint8_t to,
                   uint32_t durationMs);
    Gestures& Jog(Deck deck, uint64_t atMs, int32_t ticks, uint32_t durationMs);
    Gestures& Press(Deck deck, Button button, uint64_t atMs, uint32_t holdMs);
    const ControlScript& Script() const { return m_script; }

   private:
    ControlScript m_script;
  };
  void Play(const Gestures& gestures) { PlayScript(gestures.Script()); }
};

}  // namespace devices
