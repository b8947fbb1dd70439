/*
 * Runs one EngineSession for the planned time and gathers its figures into a report. Each pass of
 * the loop may script a bus fault and start a fader gesture, writes an LED note pair, waits one
 * step, then samples callback delay, latencies and render lead. The totals are read after the loop
 * while the session is still open, because they come from its own objects. Pool blocks are counted
 * before the session exists and again once it has been closed and destroyed.
 */
#include "tools/session/Soak.h"

#include <algorithm>

#include "platform/kernel/Executive.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Time.h"
#include "tools/session/EngineSession.h"

namespace demo {

SoakReport RunSoak(const SoakPlan& plan) {
  SoakReport report;
  const size_t blocksBefore = kernel::PoolLiveBlocks();
  {
    SessionOptions options;
    options.driftPpb = plan.driftPpb;
    EngineSession session(options);
    if (!NT_SUCCESS(session.Start()) || !session.OpenAudio() || !session.OpenMidi()) {
      report.poolReport = "the session did not start";
      return report;
    }
    const usb::FaultKind kinds[] = {usb::FaultKind::LateCompletion,
                                    usb::FaultKind::ZeroLengthPacket,
                                    usb::FaultKind::CompleteInSubmit, usb::FaultKind::PacketError};
    uint64_t nextFault = plan.faultEveryMs;
    uint64_t nextGesture = 0;
    uint8_t led = 0;
    uint32_t firstLatency = 0, secondLatency = 0;
    uint64_t segmentErrors = 0;
    uint64_t segmentStart = 0;
    int64_t segmentMin = INT64_MAX, segmentMax = INT64_MIN;
    uint64_t done = 0;
    for (; done < plan.durationMs; done += plan.stepMs) {
      if (plan.stop && plan.stop()) break;
      if (plan.faultEveryMs != 0 && done >= nextFault) {
        // The kind follows the faults accepted so far, so a refused one is tried again next time.
        // With the default plan faults fall due from 180000 to 3420000 ms: 19 if all are accepted,
        // 10 of them of the restarting kinds.
        const usb::FaultKind kind = kinds[report.faultsInjected % 4];
        usb::Fault fault{kind, session.Frame() + 100};
        fault.endpoint = product::kCaptureEndpoint;
        fault.times = 1;
        if (kind == usb::FaultKind::LateCompletion) fault.value = 30;
        if (session.Pdo().Controller().AddFault(fault)) {
          ++report.faultsInjected;
          if (kind == usb::FaultKind::LateCompletion || kind == usb::FaultKind::CompleteInSubmit) {
            ++report.faultsThatRestart;
          }
          if (kind == usb::FaultKind::LateCompletion) ++report.lateFaults;
        }
        // Advanced from the due time, not from done, so step rounding does not add up.
        nextFault += plan.faultEveryMs;
      }
      if (done >= nextGesture) {
        devices::ProductController::Gestures gestures;
        gestures.Crossfader(0, 0, 127, 200).Jog(devices::ProductController::Deck::B, 300, -6, 60);
        session.Play(gestures);
        nextGesture += 5000;
      }
      // The decks' LEDs follow the music: a note on and off a step.
      if (session.WriteMidi({0x90, uint8_t(0x30 + led % 16), 0x7F}) &&
          session.WriteMidi({0x80, uint8_t(0x30 + led % 16), 0x00})) {
        report.midiSent += 2;
      }
      ++led;
      Wait(plan.stepMs);

      const uint32_t delay = session.Engine().GetCallbackDelay();
      report.callbackDelayMin = std::min(report.callbackDelayMin, delay);
      report.callbackDelayMax = std::max(report.callbackDelayMax, delay);
      uint32_t first = 0, second = 0;
      session.Engine().GetLatencies(44100, first, second);
      // The first step has no earlier figures to compare with.
      if (done != 0 && (first != firstLatency || second != secondLatency)) {
        ++report.latencyChanges;
      }
      firstLatency = first;
      secondLatency = second;
      const RampCheck::Figures render = session.Controller().Render().Get();
      // Skipped frames count as gone, or each loss would widen the lead for good.
      const int64_t lead = int64_t(session.Render().FramesRendered()) -
                           int64_t(render.rampFrames + render.skippedFrames);
      const uint64_t errors = session.Engine().GetStatistics().streamErrors;
      if (errors != segmentErrors) {  // a restart: a new stretch, measured from its 2nd step
        segmentErrors = errors;
        // An error seen at done = 5000 with 1000 ms steps sets 6000 here, so measuring resumes at
        // 7000.
        segmentStart = done + plan.stepMs;
        segmentMin = INT64_MAX;
        segmentMax = INT64_MIN;
      } else if (done >= segmentStart + plan.stepMs) {
        segmentMin = std::min(segmentMin, lead);
        segmentMax = std::max(segmentMax, lead);
        report.renderLeadSpread = std::max(report.renderLeadSpread, segmentMax - segmentMin);
        report.renderLeadMin = std::min(report.renderLeadMin, lead);
        report.renderLeadMax = std::max(report.renderLeadMax, lead);
      }
      if (plan.progress) plan.progress(done + plan.stepMs);
    }
    // The last step may overshoot: 2500 ms in steps of 1000 leaves done at 3000, and 2500 is
    // reported.
    report.durationMs = std::min(done, plan.durationMs);
    report.stream = session.Capture().Timeline().Get(int64_t(kernel::QueryInterruptTime()));
    report.streamErrors = session.Engine().GetStatistics().streamErrors;
    report.captureRestarts = session.Capture().Restarts();
    report.capture = session.Capture().Check().Get();
    report.render = session.Controller().Render().Get();
    report.framesRendered = session.Render().FramesRendered();
    session.Engine().GetLatencies(44100, report.latencyFirst, report.latencySecond);
    report.midiReceived = session.MidiIn().ShortMessages();
    for (const auto& packet : session.Device().MidiOut()) {
      // The low four bits of a USB MIDI packet's first byte give the message kind: 0x9 note on,
      // 0x8 note off. Each match adds one.
      report.midiDelivered += (packet.packet[0] & 0x0F) == 0x9 || (packet.packet[0] & 0x0F) == 0x8;
    }
    report.midiFromDevice = session.Device().MidiInQueued();  // still queued on the device
    session.Close();
  }
  // In virtual time, work still queued after the close is run first, so that blocks it would free
  // are not counted as left.
  if (kernel::Executive::Mode() == kernel::ExecutiveMode::Virtual) {
    kernel::Executive::RunUntilIdle();
  }
  report.poolBlocksLeft = kernel::PoolLiveBlocks() - blocksBefore;
  char text[1024];
  kernel::FormatPoolLeakReport(text, sizeof text);
  report.poolReport = text;
  return report;
}

}  // namespace demo
