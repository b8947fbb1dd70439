/*
 * Builds a simulated device stack from the bottom up, controller, bus device, optional filter and
 * driver host, and runs audio and MIDI clients on top of it. The constructor only loads the
 * driver; Start plugs the device, and the clients can open after that. Each open or close fetches
 * its hub anew through the device context, which is null when no device is there. Close takes
 * everything down from the clients to the bus device. The round-trip methods compare what the
 * probe saw when its frame was written and when it came back.
 */
#include "tools/session/EngineSession.h"

#include <chrono>
#include <thread>
#include <utility>

#include "platform/kernel/Executive.h"
#include "platform/kernel/Time.h"
#include "platform/registry/MachineState.h"

namespace demo {

void Wait(uint64_t ms) {
  // In virtual mode the clock moves only when it is advanced, so a sleep would let no session time
  // pass.
  if (kernel::Executive::Mode() == kernel::ExecutiveMode::Virtual) {
    kernel::Executive::AdvanceMilliseconds(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

EngineSession::EngineSession(const SessionOptions& options) : m_options(options) {
  // The identity comes from the same descriptors the controller is given, so the ids the driver is
  // plugged with match the device.
  m_identity = IdentityOf(options.descriptors ? &*options.descriptors : nullptr);
  m_controller = std::make_unique<CheckedController>(options.clockRates, options.descriptors);
  if (options.driftPpb != 0) m_controller->Device().SetDriftPpb(options.driftPpb);
  if (options.loopback) m_controller->LoopBack({0, 1});
  m_controller->Device().SetRenderRecording(options.recordRender);
  m_pdo = std::make_unique<usb::SimulatedPdo>(*m_controller, options.bus);
  if (options.interpose) {
    kernel::DeviceObject* filter = options.interpose(m_pdo->DeviceObject());
    // A null result, or the bus's own device handed back, means no filter. m_lowerFilter is set
    // only after an attach, which tells Close whether there is one to detach.
    if (filter != nullptr && filter != m_pdo->DeviceObject()) {
      (void)kernel::AttachDeviceToDeviceStack(filter, m_pdo->DeviceObject());
      m_lowerFilter = filter;
    }
  }
  // The factory gets a pointer into the session's own copy of the options, as the caller's may be
  // a temporary that ends with the constructor call.
  m_host = std::make_unique<DriverHost>(SessionProductFactory(&m_options.product));
  // The capture client keeps the latencies as a client does; the probe looks at them, at the
  // engine's and at the restarts so far when its frame is written and when it comes back.
  m_capture.SetLatencyReader([this] { return ReportedLatencies(); });
  m_capture.SetProbe(&m_probe, [this] { return Engine().GetTotalFrames(); });
  m_render.SetProbe(&m_probe, [this] { return Engine().GetTotalFrames(); });
  m_probe.SetLook([this] {
    const cadrel::StreamingEngineStatistics statistics = Engine().GetStatistics();
    RoundTripProbe::Look look;
    // The sum serves only for comparison: if it is 3 when the frame is written and 4 when it
    // returns, something restarted or the latencies changed in between, and TakeRoundTrip discards
    // the measurement.
    look.starts = statistics.streamErrors + statistics.delayRestarts + m_capture.Restarts() +
                  m_capture.LatencyChanges();
    look.reported = ReportedLatencies();
    look.held = m_capture.HeldLatencies();
    return look;
  });
}

NTSTATUS EngineSession::Start() {
  // The host is gone after Close, so a closed session cannot be started again.
  if (!m_host) return STATUS_NO_SUCH_DEVICE;
  return m_host->Plug(m_pdo->DeviceObject(), m_identity);
}

cadrel::AudioConfigurationRef EngineSession::Configuration() {
  cadrel::DeviceContext* context = Context();
  cadrel::USBAudioDevice* model = context != nullptr ? context->Model() : nullptr;
  return model != nullptr ? model->Configurations().GetCurrentAudioConfiguration() : nullptr;
}

bool EngineSession::OpenAudio() {
  cadrel::AudioConfigurationRef configuration = Configuration();
  cadrel::DeviceContext* context = Context();
  cadrel::ClientHub* hub = context != nullptr ? context->Hub() : nullptr;
  // The render client is not tried when the capture client fails. If only the render client fails,
  // the capture client stays open until CloseAudio.
  return configuration && hub != nullptr && m_capture.Open(*hub, *configuration) &&
         m_render.Open(*hub, *configuration);
}

void EngineSession::CloseAudio() {
  cadrel::DeviceContext* context = Context();
  if (cadrel::ClientHub* hub = context != nullptr ? context->Hub() : nullptr) {
    m_capture.Close(*hub);
    m_render.Close(*hub);
  }
}

bool EngineSession::OpenMidi() {
  cadrel::DeviceContext* context = Context();
  cadrel::MidiHub* hub = context != nullptr ? context->Midi() : nullptr;
  if (hub == nullptr) return false;
  m_midiIn = hub->OpenCapturePort(&m_listener, 0);
  m_midiOut = hub->OpenRenderPort(&m_writer, 0);
  // Both ports are opened before either is checked; one that did open is kept in its member for
  // CloseMidi to close. The capture port must also be activated, and a negative result there
  // counts as failure.
  return m_midiIn != nullptr && m_midiOut != nullptr &&
         hub->SetCapturePortActive(m_midiIn, true) >= 0;
}

void EngineSession::CloseMidi() {
  cadrel::DeviceContext* context = Context();
  if (cadrel::MidiHub* hub = context != nullptr ? context->Midi() : nullptr) {
    if (m_midiIn != nullptr) hub->CloseCapturePort(m_midiIn);
    if (m_midiOut != nullptr) hub->CloseRenderPort(m_midiOut);
  }
  // Cleared even when the hub is already gone, so that WriteMidi returns false instead of using a
  // stale port.
  m_midiIn = nullptr;
  m_midiOut = nullptr;
}

bool EngineSession::WriteMidi(std::vector<uint8_t> bytes) {
  return m_midiOut != nullptr && m_writer.Write(m_midiOut, std::move(bytes));
}

void EngineSession::Unplug() {
  if (!m_host) return;
  // The clients' ports and streams go with the device: nothing may be left pointing at them.
  CloseMidi();
  CloseAudio();
  // The host and the bus device are kept here; Close is still needed to unload the driver and
  // release them.
  m_host->Unplug();
}

void EngineSession::Close() {
  // Makes a second call harmless, such as the destructor's after an explicit Close.
  if (!m_host) return;
  CloseMidi();
  CloseAudio();
  // An orderly removal (QueryRemove, Stop, Remove) as when the device is disabled; pulled
  // out when that is refused.
  if (m_host->Node() != nullptr && !NT_SUCCESS(m_host->Remove())) m_host->Unplug();
  m_host.reset();  // unloads the driver
  if (kernel::Executive::Mode() == kernel::ExecutiveMode::Virtual) {
    // Runs the work still queued in virtual time while the bus device it may refer to still
    // exists.
    kernel::Executive::RunUntilIdle();
  }
  // Detaching takes the lower device, the one attached to, and not the filter; it has to happen
  // before m_pdo is destroyed.
  if (m_lowerFilter != nullptr) kernel::DetachDevice(m_pdo->DeviceObject());
  m_lowerFilter = nullptr;
  m_pdo.reset();
}

void EngineSession::ArmRoundTrip() {
  m_probe.Arm();
}

int64_t EngineSession::RoundTripFrames() {
  return m_probe.Result();
}

void EngineSession::TakeRoundTrip(RoundTripLog& log, uint64_t atMs) {
  const int64_t frames = RoundTripFrames();
  // A negative count means the frame is not back yet.
  if (frames < 0 || m_probe.AtRender().starts != m_probe.AtReturn().starts) {
    log.Lose();
    return;
  }
  // The latencies at the return go in before those at the writing, the reverse of the order in
  // time.
  log.Add({atMs, frames, m_probe.AtReturn().reported, m_probe.AtRender().reported,
           m_probe.AtReturn().held});
}

Latencies EngineSession::ReportedLatencies() {
  Latencies latencies;
  Engine().GetLatencies(44100, latencies.input, latencies.output);
  return latencies;
}

uint32_t EngineSession::Frame() {
  // Reads through m_pdo, so it must not be called after Close.
  return m_pdo->Controller().CurrentFrame(int64_t(kernel::QueryInterruptTime()));
}

}  // namespace demo
