// EngineSession.h: the streaming engine at work on the simulated product controller, as the
// engine demonstration and the engine's end-to-end tests drive it: the controller on its
// simulated bus, plugged into the Plug and Play manager with the driver loaded through its
// DriverEntry, so the driver's device context makes and starts the device model (the
// product device with its engine); a capture client and a render client on the client hub,
// MIDI ports on the MIDI hub, and checkers that follow every frame and every MIDI byte on
// both sides of the engine without keeping them.
//
// Signals. The device captures a counting ramp (channel c of device frame n is
// n + c x 0x100000, 24 bits). The render client plays a ramp of its own (channel c of client
// frame k is k + 1 + c x 0x100000, 24 bits, so that no rendered frame is silent). With
// loopback the controller sends render channels 1 and 2 back as its capture channels, so the
// capture client receives the render ramp after one round trip. Either way a checker sees
// every frame: frames that continue the ramp, silent frames, and discontinuities (a frame
// that does not follow the one before it), with the frames a discontinuity skipped.
//
// Time. The session works in virtual time (tests, long sessions) and in real time (the
// demonstration); the caller chooses with ScopedVirtualTime or ScopedRealTime, and Wait
// lets time pass in either. Callbacks arrive on executive threads; the checkers guard
// themselves.
//
// Test and demonstration equipment: standard library.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cadrel/driver/USBAudioDevice.h"
#include "cadrel/engine/MidiHub.h"
#include "cadrel/engine/MidiPort.h"
#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "platform/kernel/DeviceObject.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Time.h"
#include "platform/registry/MachineState.h"
#include "platform/usb/SimulatedHostController.h"
#include "platform/usb/SimulatedPdo.h"
#include "tools/session/CaptureClient.h"
#include "tools/session/CheckedController.h"
#include "tools/session/DriverHost.h"
#include "tools/session/MidiListener.h"
#include "tools/session/MidiWriter.h"
#include "tools/session/RampCheck.h"
#include "tools/session/RenderClient.h"
#include "tools/session/RoundTripLog.h"
#include "tools/session/RoundTripProbe.h"
#include "tools/session/SessionProduct.h"

namespace demo {

// Lets `ms` milliseconds pass: the executive's virtual clock, or the wall clock.
void Wait(uint64_t ms);

struct SessionOptions {
  usb::HostControllerOptions bus;
  int64_t driftPpb = 0;
  bool loopback = false;             // render channels 1-2 come back as the capture channels
  std::vector<uint32_t> clockRates;  // rates the device clock accepts (default: the product's)
  // Another device than the product controller (its render stream is then not checked).
  std::optional<devices::fixtures::DescriptorSet> descriptors;
  // Puts a device object of the caller's between the driver and the bus (a lower filter):
  // given the bus's device object, returns one that sends down to it, which the session
  // attaches to the bus's device before the driver's device is added on top.
  std::function<kernel::DeviceObject*(kernel::DeviceObject*)> interpose;
  // What the product device does otherwise than the product (nothing by default).
  ProductVariation product;
  // false: the clients neither check what they capture nor count the ramp they render (they
  // hand the same chunk back each time), so that a benchmark times the driver alone.
  bool checkedClients = true;
  // false: the device keeps no recording of what it received (Device().Recording is empty);
  // for programs streaming for minutes, whose recording grows on the bus's frame DPC.
  bool recordRender = true;
};

// The device on its bus and the driver above it. Construct inside the time scope (the driver
// is loaded then); Start plugs the device. Every operation copes with a device that could not
// be added or started (the Plug and Play manager then removed it): the clients do not open,
// and Close has nothing to remove.
class EngineSession {
 public:
  explicit EngineSession(const SessionOptions& options = {});
  ~EngineSession() { Close(); }
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  // Plugs the device: the driver adds it and starts it (the model with it). The status of
  // the plug (or of the driver's load).
  NTSTATUS Start();
  bool OpenAudio();
  void CloseAudio();
  bool OpenMidi();
  void CloseMidi();
  bool WriteMidi(std::vector<uint8_t> bytes);
  // The controller pulled out: a surprise removal (the removal follows at once, or when the
  // last handle on the device closes).
  void Unplug();
  // Closes every client, removes the device (a surprise removal when that is refused) and
  // unloads the driver; afterwards no block of the driver's pool tags may be left.
  void Close();

  CheckedController& Controller() { return *m_controller; }
  devices::SimulatedDevice& Device() { return m_controller->Device(); }
  // A person at the controls: the gestures' messages come in on MIDI IN.
  void Play(const devices::ProductController::Gestures& gestures) {
    Device().PlayScript(gestures.Script());
  }
  usb::SimulatedPdo& Pdo() { return *m_pdo; }
  DriverHost& Host() { return *m_host; }
  // The plugged device's context (null before Start, after a failed one, after removal).
  cadrel::DeviceContext* Context() { return m_host ? m_host->Context() : nullptr; }
  // The model and what it holds; only while the device is there (Context() not null).
  cadrel::USBAudioDevice& Model() { return *Context()->Model(); }
  cadrel::StreamingEngine& Engine() { return Model().GetEngine(); }
  cadrel::ClientHub& Hub() { return *Context()->Hub(); }
  // The builder's current audio configuration (null without one or without a device).
  cadrel::AudioConfigurationRef Configuration();
  CaptureClient& Capture() { return m_capture; }
  RenderClient& Render() { return m_render; }
  MidiListener& MidiIn() { return m_listener; }
  // In loopback: measures the next round trip (RoundTripFrames, TakeRoundTrip).
  void ArmRoundTrip();
  // The round trip armed last, in frames; -1 until its frame came back.
  int64_t RoundTripFrames();
  // The round trip armed last into `log`, taken `atMs` into the session, beside the latencies
  // the engine reported when its frame was written and when it came back, and those the
  // capture client held then; lost when the frame has not come back, or a restart or a
  // change of the latencies came between its writing and its return (the figures would be
  // those of another stream).
  void TakeRoundTrip(RoundTripLog& log, uint64_t atMs);
  // The latencies the engine reports now, in frames at the clients' rate (44.1 kHz).
  Latencies ReportedLatencies();
  uint32_t Frame();

 private:
  SessionOptions m_options;
  std::unique_ptr<CheckedController> m_controller;
  std::unique_ptr<usb::SimulatedPdo> m_pdo;
  kernel::DeviceObject* m_lowerFilter = nullptr;  // the interposed device, attached to the bus's
  ks::HardwareIdentity m_identity;
  std::unique_ptr<DriverHost> m_host;
  CaptureClient m_capture;
  RenderClient m_render;
  RoundTripProbe m_probe;
  MidiListener m_listener;
  MidiWriter m_writer;
  cadrel::MidiPort* m_midiIn = nullptr;
  cadrel::MidiRenderPort* m_midiOut = nullptr;
};

}  // namespace demo
