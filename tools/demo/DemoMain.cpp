// DemoMain.cpp: the main job's demonstration. The product's DJ controller is plugged into a
// simulated USB bus and driven by the driver's device model and its streaming engine: a test
// signal is rendered out, looped back by the controller and captured again, checked frame for
// frame; the round trip is measured beside the latency the engine reports; MIDI goes both
// ways (the controller's fader and jog wheel in, LED messages out); the registry shows what
// the driver keeps. Real time by default; --virtual runs the same session on the virtual
// clock, and --soak runs a long session (an hour) in virtual time.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "platform/kernel/DebugPrint.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Pool.h"
#include "tools/session/EngineSession.h"
#include "tools/session/Soak.h"

namespace {

struct Arguments {
  bool virtualTime = false;
  bool soak = false;
  uint64_t soakMinutes = 60;
  uint64_t seconds = 5;
  bool debugPrint = false;
};

void Usage() {
  printf(
      "usage: demo [--virtual] [--seconds=N] [--soak[=MINUTES]] [--debug-print]\n"
      "  Plugs the simulated DJ controller into the streaming engine and reports what it saw.\n"
      "  --virtual        run the session on the virtual clock instead of in real time\n"
      "  --seconds=N      length of the audio session (default 5)\n"
      "  --soak[=M]       a long session in virtual time: M simulated minutes (default 60)\n"
      "                   with clock drift, a fault on the bus every 3 minutes and MIDI all along\n"
      "  --debug-print    echo the driver's debug output\n");
}

bool Parse(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strcmp(a, "--virtual") == 0) {
      args.virtualTime = true;
    } else if (strncmp(a, "--seconds=", 10) == 0) {
      args.seconds = strtoull(a + 10, nullptr, 10);
      if (args.seconds == 0) return false;
    } else if (strcmp(a, "--soak") == 0) {
      args.soak = true;
    } else if (strncmp(a, "--soak=", 7) == 0) {
      args.soak = true;
      args.soakMinutes = strtoull(a + 7, nullptr, 10);
      if (args.soakMinutes == 0) return false;
    } else if (strcmp(a, "--debug-print") == 0) {
      args.debugPrint = true;
    } else {
      return false;
    }
  }
  return true;
}

std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(*text < 0x80 ? char(*text) : '?');
  return out;
}

// 1234567 as "1,234,567".
std::string Grouped(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

double Ms(int64_t frames) { return double(frames) * 1000.0 / 44100.0; }

double MsOf100ns(uint64_t t) { return double(t) / 10'000.0; }

// Percentage of the events that took less than `limit` (one of LatencyFigures::kLimits),
// rounded down so that 100% means every one.
double PercentUnder(const kernel::LatencyFigures& figures, uint64_t limit) {
  const uint64_t events = figures.Events();
  if (events == 0) return 100.0;
  return std::floor(1000.0 * double(events - figures.AtLeast(limit)) / double(events)) / 10.0;
}

// How well the executive kept real time, and how often the host got in its way.
void PrintTiming(const kernel::ExecutiveStats& stats, uint32_t queuedMs) {
  printf("\nTiming (the executive on this machine's scheduler; the tick thread %s)\n",
         stats.tickPriorityRaised ? "at a real-time priority" : "at an ordinary priority");
  printf("  Timers       the tick thread woke within 0.25 ms of the due time %.1f%% of %s times,\n"
         "               within 1 ms %.1f%%; at the latest %.1f ms late\n",
         PercentUnder(stats.tickLateness, 2'500), Grouped(stats.tickLateness.Events()).c_str(),
         PercentUnder(stats.tickLateness, 10'000), MsOf100ns(stats.tickLateness.longest));
  printf("  DPCs         %.1f%% of %s started within 0.25 ms of their insertion, the latest after "
         "%.1f ms;\n               %.1f%% took less than 0.25 ms of processor time, the longest "
         "%.1f ms\n",
         PercentUnder(stats.dpcLatency, 2'500), Grouped(stats.dpcLatency.Events()).c_str(),
         MsOf100ns(stats.dpcLatency.longest), PercentUnder(stats.dpcRunTime, 2'500),
         MsOf100ns(stats.dpcRunTime.longest));
  if (stats.hostStalls == 0) {
    printf("  Host         never kept a ready executive thread waiting for %.0f ms or more\n",
           MsOf100ns(kernel::kHostStall));
  } else {
    printf("  Host         kept ready executive threads waiting %llu time%s for %.0f ms or more, "
           "the\n               longest %.1f ms (the driver keeps %u ms of requests queued on "
           "the bus)\n",
           (unsigned long long)stats.hostStalls, stats.hostStalls == 1 ? "" : "s",
           MsOf100ns(kernel::kHostStall), MsOf100ns(stats.longestHostStall), queuedMs);
  }
}

// The callback delay as the registry holds it: its value name and value.
void PrintRegistry(cadrel::StreamingEngine& engine) {
  const std::u16string key = u"System\\CurrentControlSet\\Services\\Cadrel\\";
  char16_t name[cadrel::CallbackDelayStore::kValueNameCapacity];
  engine.GetCallbackDelayStore().ValueName(engine.GetConfigurationValue(), name);
  const char16_t* deviceKey = engine.GetCallbackDelayStore().KeyPath();
  const char16_t* last = deviceKey;
  for (const char16_t* p = deviceKey; *p != 0; ++p) {
    if (*p == u'\\') last = p + 1;
  }
  registry::Value value;
  if (registry::MachineStore().GetValue(registry::Root::LocalMachine, key + last,
                                        registry::View::Bits64, name, &value) ==
          registry::Status::Ok &&
      value.data.size() == 4) {
    const uint32_t ms = value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                        uint32_t(value.data[3]) << 24;
    printf("  HKLM\\System\\CurrentControlSet\\Services\\Cadrel\\%s\n", Narrow(last).c_str());
    printf("    \"%s\" = %u (ms, written back when streaming stopped)\n", Narrow(name).c_str(),
           ms);
  } else {
    printf("  the callback delay was not found in the registry\n");
  }
  std::vector<registry::Value> ports;
  const std::u16string portsKey =
      u"Software\\Halvern\\Audio\\Drivers\\{c0a31541-e0d5-422e-8f10-3d81b522eab1}\\" +
      std::u16string(last);
  if (registry::MachineStore().EnumValues(registry::Root::LocalMachine, portsKey,
                                          registry::View::Bits32, &ports) == registry::Status::Ok) {
    printf("  HKLM\\Software\\Halvern\\Audio\\Drivers\\{c0a31541-...}\\%s (32-bit view)\n",
           Narrow(last).c_str());
    for (const registry::Value& v : ports) {
      if (v.type == REG_DWORD && v.data.size() == 4) {
        printf("    \"%s\" = %u\n", Narrow(v.name.c_str()).c_str(), unsigned(v.data[0]));
      } else if (v.type == REG_SZ) {
        std::u16string text;
        for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
          const char16_t unit = char16_t(v.data[i] | v.data[i + 1] << 8);
          if (unit != 0) text.push_back(unit);
        }
        printf("    \"%s\" = \"%s\"\n", Narrow(v.name.c_str()).c_str(), Narrow(text.c_str()).c_str());
      }
    }
  }
}

int RunSession(const Arguments& args) {
  std::optional<kernel::ScopedVirtualTime> virtualTime;
  std::optional<kernel::ScopedRealTime> realTime;
  if (args.virtualTime) {
    virtualTime.emplace();
  } else {
    realTime.emplace();
  }
  const size_t blocksBefore = kernel::PoolLiveBlocks();
  bool clean = true;
  {
    demo::SessionOptions options;
    options.loopback = true;
    demo::EngineSession session(options);
    const auto started = std::chrono::steady_clock::now();
    if (!NT_SUCCESS(session.Start())) {
      printf("The device model did not start.\n");
      return 1;
    }
    cadrel::StreamingEngine& engine = session.Engine();
    cadrel::USBDescriptorsToDriverConfigs& configs = session.Model().Configurations();
    const cadrel::DeviceVersion version = engine.GetDeviceVersion(true);
    cadrel::AudioConfigurationRef audio = session.Configuration();
    printf("Device         %s by %s (vendor %04X, product %04X, version %u.%02u), USB 2.0 %s\n",
           Narrow(configs.GetProduct()).c_str(), Narrow(configs.GetManufacturer()).c_str(),
           engine.GetVendorId(), engine.GetProductId(), version.major, version.minor,
           engine.IsHighSpeed() ? "high speed" : "full speed");
    printf("Configuration  %llu outputs, %llu inputs, 24-bit, %u Hz; MIDI: one port each way\n",
           (unsigned long long)audio->RenderChannels().NameCount(),
           (unsigned long long)audio->CaptureChannels().NameCount(), audio->Rate(0));
    printf("Engine         open in transport mode %u (clock source 0x%02X on interface %u), "
           "callback delay %u ms\n",
           engine.GetTransportMode(), engine.GetTransport().GetClockSourceId(),
           engine.GetTransport().GetAudioControlInterface(), engine.GetCallbackDelay());
    if (!session.OpenAudio() || !session.OpenMidi()) {
      printf("The clients could not be opened.\n");
      return 1;
    }

    // A person at the controls: the crossfader across, deck A's jog wheel a few ticks.
    devices::ProductController::Gestures gestures;
    gestures.Crossfader(200, 0, 127, 400).Jog(devices::ProductController::Deck::A, 900, 12, 240);
    session.Play(gestures);
    bool armed = false;
    uint32_t leds = 0;
    for (uint64_t ms = 0; ms < args.seconds * 1000; ms += 100) {
      if (ms == 500) {
        session.ArmRoundTrip();
        armed = true;
      }
      // The play buttons' LEDs blink with the beat.
      const uint8_t note = uint8_t(0x0B + (leds / 2) % 2);
      if (session.WriteMidi({uint8_t(leds % 2 == 0 ? 0x90 : 0x80), note, 0x7F})) ++leds;
      demo::Wait(100);
    }
    const int64_t trip = armed ? session.RoundTripFrames() : -1;
    session.CloseAudio();
    demo::Wait(300);  // the stop is carried out once the engine has run its minimum
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const demo::RampCheck::Figures capture = session.Capture().Check().Get();
    const uint64_t rendered = session.Render().FramesRendered();
    printf("\nAudio, %llu s %s (render channels 1-2 looped back to the inputs by the controller)\n",
           (unsigned long long)args.seconds, args.virtualTime ? "on the virtual clock" : "in real time");
    printf("  Rendered     %s frames of a counting test signal, 4 channels\n",
           Grouped(rendered).c_str());
    const uint64_t restarts = engine.GetStatistics().streamErrors;
    const bool exact = capture.inconsistentFrames == 0 && capture.rampFrames != 0 &&
                       capture.firstValue == 1 && capture.discontinuities <= restarts;
    printf("  Captured     %s frames: %s frames of silence while the signal made its first\n"
           "               trip, then the test signal from its first frame, %s\n",
           Grouped(capture.frames).c_str(), Grouped(capture.leadingSilence).c_str(),
           !exact              ? "NOT intact:"
           : restarts == 0     ? "bit-exact, no frame lost or repeated"
                               : "bit-exact between restarts:");
    if (!exact) {
      printf("               %llu jumps, %llu frames out of step, %llu restarts\n",
             (unsigned long long)capture.discontinuities,
             (unsigned long long)capture.inconsistentFrames, (unsigned long long)restarts);
      clean = false;
    } else if (restarts != 0) {
      const std::string times = restarts == 1 ? "once" : std::to_string(restarts) + " times";
      printf("               the host fell behind real time %s (the simulated bus runs on\n"
             "               this machine's scheduler); each time the engine restarted streaming\n"
             "               on its own: %llu jump%s, %s frames in all\n",
             times.c_str(),
             (unsigned long long)capture.discontinuities, capture.discontinuities == 1 ? "" : "s",
             Grouped(capture.skippedFrames).c_str());
    }
    uint32_t first = 0, second = 0;
    engine.GetLatencies(44100, first, second);
    if (trip >= 0) {
      printf("  Round trip   measured %lld frames (%.1f ms) from the render client to the capture "
             "client;\n               the engine reports %u in + %u out = %u frames (%.1f ms)\n",
             (long long)trip, Ms(trip), first, second, first + second, Ms(first + second));
    } else {
      printf("  Round trip   not measured\n");
      clean = false;
    }

    if (!args.virtualTime) {
      const cadrel::RingGeometry ring = engine.GetTransport().GetRingGeometry();
      PrintTiming(kernel::Executive::Stats(), ring.ringSize * ring.packetsPerRequest);
    }

    // MIDI.
    std::map<uint8_t, uint32_t> controls;
    const std::vector<uint8_t> in = session.MidiIn().Bytes();
    for (size_t i = 0; i + 2 < in.size(); i += 3) {
      if ((in[i] & 0xF0) == 0xB0) ++controls[in[i + 1]];
    }
    uint32_t delivered = 0;
    for (const auto& packet : session.Device().MidiOut()) {
      delivered += (packet.packet[0] & 0x0F) == 0x9 || (packet.packet[0] & 0x0F) == 0x8;
    }
    printf("\nMIDI\n");
    printf("  In           crossfader: %u control changes; jog wheel: %u; %llu messages in all\n",
           controls[0x1F], controls[0x21], (unsigned long long)session.MidiIn().ShortMessages());
    printf("  Out          %u LED messages written, %u reached the controller\n", leds, delivered);
    clean = clean && delivered == leds && controls[0x1F] != 0;

    printf("\nRegistry\n");
    PrintRegistry(engine);
    session.Close();
    printf("\nClose          device stopped after %.1f s of real time\n", seconds);
  }
  const size_t left = kernel::PoolLiveBlocks() - blocksBefore;
  printf("               driver pool: %zu blocks left\n", left);
  return clean && left == 0 ? 0 : 1;
}

int RunLongSession(const Arguments& args) {
  kernel::ScopedVirtualTime time;
  demo::SoakPlan plan;
  plan.durationMs = args.soakMinutes * 60 * 1000;
  plan.faultEveryMs = 3 * 60 * 1000;
  const uint64_t tenth = plan.durationMs / 10;
  plan.progress = [tenth](uint64_t done) {
    if (tenth != 0 && done % tenth == 0) printf(".");
  };
  printf("Long session: %llu simulated minutes in virtual time, the controller's clock %+.0f ppm,\n"
         "a fault on the bus every 3 minutes, LED messages out and fader moves in all along\n  ",
         (unsigned long long)args.soakMinutes, double(plan.driftPpb) / 1000.0);
  const auto started = std::chrono::steady_clock::now();
  const demo::SoakReport r = demo::RunSoak(plan);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  printf("\n  Took %.1f s of real time: %.0f simulated seconds a second\n", seconds,
         double(r.durationMs) / 1000.0 / seconds);
  printf("  Faults       %u injected (%u of a kind that must restart streaming): %llu stream "
         "errors,\n               %llu restarts\n",
         r.faultsInjected, r.faultsThatRestart, (unsigned long long)r.streamErrors,
         (unsigned long long)r.captureRestarts);
  printf("  Capture      %s frames of the controller's ramp; %llu jumps over\n"
         "               %s frames the faults cost; %llu frames out of step\n",
         Grouped(r.capture.rampFrames).c_str(), (unsigned long long)r.capture.discontinuities,
         Grouped(r.capture.skippedFrames).c_str(), (unsigned long long)r.capture.inconsistentFrames);
  printf("  Render       %s frames of the client's ramp; %llu jumps (restarts);\n"
         "               %llu frames out of step\n",
         Grouped(r.render.rampFrames).c_str(), (unsigned long long)r.render.discontinuities,
         (unsigned long long)r.render.inconsistentFrames);
  printf("  Latency      callback delay %u to %u ms (the engine's figures changed %u times,\n"
         "               after %u late-completion faults); the client's lead %lld to %lld\n"
         "               frames, steady within %lld frames between faults\n",
         r.callbackDelayMin, r.callbackDelayMax, r.latencyChanges, r.lateFaults,
         (long long)r.renderLeadMin, (long long)r.renderLeadMax, (long long)r.renderLeadSpread);
  printf("  MIDI         %llu LED messages out, %llu delivered; %llu controller messages in\n",
         (unsigned long long)r.midiSent, (unsigned long long)r.midiDelivered,
         (unsigned long long)r.midiReceived);
  printf("  Pool         %zu driver blocks left after the close%s%s\n", r.poolBlocksLeft,
         r.poolBlocksLeft != 0 ? ":\n" : "", r.poolBlocksLeft != 0 ? r.poolReport.c_str() : "");
  const bool ok = r.durationMs == plan.durationMs && r.poolBlocksLeft == 0 &&
                  r.streamErrors == r.faultsThatRestart &&
                  r.capture.discontinuities <= r.faultsInjected &&
                  r.capture.inconsistentFrames == 0 && r.render.inconsistentFrames == 0 &&
                  r.midiDelivered == r.midiSent;
  printf("  Result       %s\n", ok ? "no frame lost beyond what the faults cost" : "FAILED");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!Parse(argc, argv, args)) {
    Usage();
    return argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) ? 0 : 2;
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
  kernel::SetDebugPrintEcho(args.debugPrint);
  printf("Streaming engine demonstration: the product's DJ controller on a simulated USB bus,\n"
         "driven by the driver's engine on its kernel runtime (%s executive, tagged pool,\n"
         "IRQL and lock checks), with a private temporary registry.\n\n",
         args.soak || args.virtualTime ? "virtual-time" : "real-time");
  registry::ScopedTemporaryStore store;
  demo::PrepareRegistry();
  return args.soak ? RunLongSession(args) : RunSession(args);
}
