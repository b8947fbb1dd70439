#include "tools/session/EngineSession.h"

#include <chrono>
#include <thread>
#include <utility>

#include "platform/kernel/Executive.h"
#include "platform/kernel/Time.h"
#include "platform/registry/MachineState.h"

namespace demo {

void Wait(uint64_t ms) {
  if (kernel::Executive::Mode() == kernel::ExecutiveMode::Virtual) {
    kernel::Executive::AdvanceMilliseconds(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

EngineSession::EngineSession(const SessionOptions& options) : m_options(options) {
  m_controller = std::make_unique<CheckedController>(options.clockRates, options.descriptors);
  if (options.driftPpb != 0) m_controller->Device().SetDriftPpb(options.driftPpb);
  if (options.loopback) m_controller->LoopBack({0, 1});
  m_pdo = std::make_unique<usb::SimulatedPdo>(*m_controller, options.bus);
  kernel::DeviceObject* lower = m_pdo->DeviceObject();
  if (options.interpose) lower = options.interpose(lower);
  const ProductVariation variation = options.product;
  m_device = std::make_unique<SessionDevice>(
      lower, kServiceKeyPath,
      [variation](cadrel::IDeviceModelOwner& owner, const char16_t* path,
                  cadrel::DeviceListener* listener, cadrel::IEngineListener* hubListener,
                  cadrel::DeviceModelObjects& objects) {
        return cadrel::USBAudioDevice::Create<SessionProduct>(owner, path, listener,
                                                              hubListener, objects, variation);
      });
}

NTSTATUS EngineSession::Start() { return m_device->Start(); }

cadrel::AudioConfigurationRef EngineSession::Configuration() {
  cadrel::USBAudioDevice* model = m_device ? m_device->Model() : nullptr;
  return model != nullptr ? model->Configurations().GetCurrentAudioConfiguration() : nullptr;
}

bool EngineSession::OpenAudio() {
  m_capture.SetChecking(m_options.checkedClients);
  m_render.SetRamp(m_options.checkedClients);
  cadrel::AudioConfigurationRef configuration = Configuration();
  cadrel::ClientHub* hub = m_device->Hub();
  return configuration && hub != nullptr && m_capture.Open(*hub, *configuration) &&
         m_render.Open(*hub, *configuration);
}

void EngineSession::CloseAudio() {
  if (cadrel::ClientHub* hub = m_device->Hub()) {
    m_capture.Close(*hub);
    m_render.Close(*hub);
  }
}

bool EngineSession::OpenMidi() {
  cadrel::MidiHub* hub = m_device->Midi();
  if (hub == nullptr) return false;
  m_midiIn = hub->OpenCapturePort(&m_listener, 0);
  m_midiOut = hub->OpenRenderPort(&m_writer, 0);
  return m_midiIn != nullptr && m_midiOut != nullptr &&
         hub->SetCapturePortActive(m_midiIn, true) >= 0;
}

void EngineSession::CloseMidi() {
  if (cadrel::MidiHub* hub = m_device->Midi()) {
    if (m_midiIn != nullptr) hub->CloseCapturePort(m_midiIn);
    if (m_midiOut != nullptr) hub->CloseRenderPort(m_midiOut);
  }
  m_midiIn = nullptr;
  m_midiOut = nullptr;
}

bool EngineSession::WriteMidi(std::vector<uint8_t> bytes) {
  return m_midiOut != nullptr && m_writer.Write(m_midiOut, std::move(bytes));
}

void EngineSession::Close() {
  if (!m_device) return;
  CloseMidi();
  CloseAudio();
  m_device->Stop();
  m_device.reset();  // removal: waits for the remove lock's holders, destroys the model
  if (kernel::Executive::Mode() == kernel::ExecutiveMode::Virtual) {
    kernel::Executive::RunUntilIdle();
  }
  m_pdo.reset();
}

void EngineSession::ArmRoundTrip() {
  m_capture.Check().SetProbe(&m_probe);
  m_render.SetProbe(&m_probe, [this] { return Engine().GetTotalFrames(); });
  m_probe.Arm();
}

int64_t EngineSession::RoundTripFrames() {
  if (!m_probe.Done()) return -1;
  return m_probe.Result(int64_t(Engine().GetTotalFrames()) - int64_t(m_capture.Position()));
}

uint32_t EngineSession::Frame() {
  return m_pdo->Controller().CurrentFrame(int64_t(kernel::QueryInterruptTime()));
}

}  // namespace demo
