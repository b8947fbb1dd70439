// ProductController.cpp: the product controller and its control map.
#include "devices/ProductController.h"

#include "devices/DescriptorFixtures.h"

namespace devices {

namespace {

namespace product = fixtures::product;

// The controller's MIDI map: deck A on channel 1, deck B on channel 2, the mixer section on
// channel 7 (0-based 0, 1, 6). Faders and knobs send Control Change with their position,
// the jog wheel relative Control Change, buttons Note On 127 / Note Off.
constexpr uint8_t kMixerChannel = 6;
constexpr uint8_t kCrossfaderCc = 0x1F;
constexpr uint8_t kMasterVolumeCc = 0x0D;
constexpr uint8_t kVolumeCc = 0x1C;
constexpr uint8_t kTempoCc = 0x00;
constexpr uint8_t kJogCc = 0x21;
// Turn indexes this by the Knob value, so the entries must keep the enum's order: Filter is 3 and
// gives 0x1A.
constexpr uint8_t kKnobCc[] = {0x17, 0x18, 0x19, 0x1A, 0x16};       // Knob order
// Indexed by the Button value in Press; a new button needs its note at the same place here.
constexpr uint8_t kButtonNote[] = {0x0B, 0x0C, 0x58, 0x46, 0x36};  // Button order

// The enum values are the 0-based MIDI channels themselves, so renumbering Deck would move every
// deck control to another channel.
uint8_t Channel(ProductController::Deck deck) { return uint8_t(deck); }

// A free function because the options are needed as an argument to the base constructor, before
// any member of this class exists.
SimulatedDeviceOptions ProductOptions() {
  SimulatedDeviceOptions options;
  options.highSpeed = true;
  options.clockRates = {product::kSampleRate};
  return options;
}

}  // namespace

ProductController::ProductController() : SimulatedDevice(fixtures::ProductController(), ProductOptions()) {}

// The capture endpoint goes first and the render endpoint second. Entry c of the map names the
// render channel that capture channel c carries, so {1, 0} swaps the first two.
void ProductController::LoopRenderToCapture(std::vector<uint32_t> channelMap) {
  SetLoopback(product::kCaptureEndpoint, product::kRenderEndpoint, std::move(channelMap));
}

void ProductController::SetCaptureSignal(std::shared_ptr<SignalSource> source) {
  SetSource(product::kCaptureEndpoint, std::move(source));
}

// Returned by value, so the caller holds its own recording, which packets arriving later don't
// change.
RenderRecorder ProductController::RenderRecording() const {
  return Recording(product::kRenderEndpoint);
}

using Gestures = ProductController::Gestures;

// Adds to the script and sends nothing itself; Play hands the collected script to the device.
// Returning the object lets calls be chained, but each atMs counts from the start of the script,
// not from the gesture before it.
Gestures& Gestures::Crossfader(uint64_t atMs, uint8_t from, uint8_t to, uint32_t durationMs) {
  m_script.Move(atMs, kMixerChannel, kCrossfaderCc, from, to, durationMs);
  return *this;
}

Gestures& Gestures::MasterVolume(uint64_t atMs, uint8_t from, uint8_t to, uint32_t durationMs) {
  m_script.Move(atMs, kMixerChannel, kMasterVolumeCc, from, to, durationMs);
  return *this;
}

Gestures& Gestures::Volume(Deck deck, uint64_t atMs, uint8_t from, uint8_t to,
                           uint32_t durationMs) {
  m_script.Move(atMs, Channel(deck), kVolumeCc, from, to, durationMs);
  return *this;
}

Gestures& Gestures::Tempo(Deck deck, uint64_t atMs, uint8_t from, uint8_t to,
                          uint32_t durationMs) {
  m_script.Move(atMs, Channel(deck), kTempoCc, from, to, durationMs);
  return *this;
}

// Deck B's Filter knob, for example, goes out on channel 1 (0-based) with controller 0x1A.
Gestures& Gestures::Turn(Deck deck, Knob knob, uint64_t atMs, uint8_t from, uint8_t to,
                         uint32_t durationMs) {
  m_script.Move(atMs, Channel(deck), kKnobCc[uint8_t(knob)], from, to, durationMs);
  return *this;
}

// Takes a signed tick count where the faders take two positions, because the wheel reports
// movement and has no position to start from.
Gestures& Gestures::Jog(Deck deck, uint64_t atMs, int32_t ticks, uint32_t durationMs) {
  m_script.Turn(atMs, Channel(deck), kJogCc, ticks, durationMs);
  return *this;
}

Gestures& Gestures::Press(Deck deck, Button button, uint64_t atMs, uint32_t holdMs) {
  m_script.Press(atMs, Channel(deck), kButtonNote[uint8_t(button)], holdMs);
  return *this;
}

}  // namespace devices
