/*
 * Runs the demo's two kinds of session against the simulated controller and prints a report a
 * person can read. RunAudioSession starts an engine session, plays a counting signal through the
 * loopback while MIDI goes both ways, then gathers each figure and judges it. RunSoakSession hands
 * a plan with injected faults to RunSoak and holds the returned counts against what those faults
 * may cost. Both reduce their verdict to a failure string, empty for a pass, which Conclude turns
 * into the last line and the exit code. The order of calls matters in the audio session: the
 * timeline is read before the clients close, the registry before the session closes, and the pool
 * after the session is destroyed.
 */
#include "tools/demo/DemoSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/UrbLog.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Time.h"
#include "platform/ks/Guids.h"
#include "tools/session/EngineSession.h"
#include "tools/session/RoundTripLog.h"
#include "tools/session/SchedulerSentinel.h"
#include "tools/session/Soak.h"
#include "tools/session/StopCauses.h"

namespace demo {
namespace {

// In frames per second. Ms and the buffer length given to ExplainStops both divide by it, so their
// results hold only while the session streams at this rate; the rate of the device's configuration
// is printed separately.
constexpr uint32_t kRate = 44100;

// Works on UTF-16 units, not characters: a unit of 0x80 or above becomes one question mark, so a
// surrogate pair becomes two. Null gives an empty string.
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
    // A comma goes in wherever a multiple of three digits is still to come. With seven digits that
    // is before index 1 (six left) and index 4 (three left); the test on i keeps a six-digit
    // number from starting with a comma.
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// Declared apart from its definition because GCC does not accept the attribute in this place on a
// definition. It makes the compiler check the arguments against the format, so a std::string has
// to be passed through c_str().
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // vsnprintf cuts the text at 511 characters and always ends it with a null, so a longer message
  // is shortened and never overruns the array.
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return text;
}

// The product is a double before the division, so fractions survive: 441 frames give 10.0 ms.
// Negative counts keep their sign.
double Ms(int64_t frames) {
  return double(frames) * 1000.0 / kRate;
}

// 10,000 units of 100 ns make a millisecond, so 2,500 gives 0.25.
double MsOf100ns(uint64_t t) {
  return double(t) / 10'000.0;
}

double SecondsOf100ns(int64_t t) {
  return double(t) / 10'000'000.0;
}

// Only exactly 1 takes the singular; 0 reads "0 times". The number comes out grouped by thousands.
std::string Plural(uint64_t n, const char* one, const char* many) {
  return Grouped(n) + " " + (n == 1 ? one : many);
}

// A null stop pointer means the caller offers no way to interrupt, and the session then runs its
// full length.
bool StopRequested(const DemoControl& control) {
  return control.stop != nullptr && control.stop->load();
}

// Percentage of the events that took less than `limit` (one of LatencyFigures::kLimits),
// rounded down so that 100% means every one.
double PercentUnder(const kernel::LatencyFigures& figures, uint64_t limit) {
  const uint64_t events = figures.Events();
  if (events == 0) return 100.0;
  // Scaling by 1000, flooring and dividing by 10 keeps one decimal. One late event in 3,000 gives
  // 999.67, floored to 999 and shown as 99.9, where plain rounding in the printf would have shown
  // 100.0.
  return std::floor(1000.0 * double(events - figures.AtLeast(limit)) / double(events)) / 10.0;
}

// What a bare real-time thread saw of this machine's scheduler beside the session.
void PrintMachine(FILE* out, const SchedulerSentinel::Figures& machine, uint32_t queuedMs) {
  uint64_t longer = 0;
  for (const SchedulerSentinel::Stall& stall : machine.stalls) {
    // Adds one for each stall that outlasted the queued requests, compared in nanoseconds: with 32
    // ms queued the bound is 32,000,000. The cast comes before the multiplication so that the
    // product is formed in 64 bits. A stall of exactly the bound is not counted.
    longer += stall.lateNs > int64_t(queuedMs) * 1'000'000;
  }
  fprintf(out,
          "  Machine      a bare thread beside the session, %s\n"
          "               and woken every 1 ms, woke late by p50 %.3f, p99 %.3f, p99.9 %.1f ms,\n"
          "               at most %.1f ms; it stalled %s for 4 ms or more%s,\n"
          "               %s longer than the %u ms of requests the driver keeps queued\n",
          !machine.realTimePriority  ? "at an ordinary priority"
          : machine.onRanksProcessor ? "above the driver's threads on their processor"
                                     : "above the driver's threads, not on their processor",
          double(machine.p50Ns) / 1e6, double(machine.p99Ns) / 1e6, double(machine.p999Ns) / 1e6,
          double(machine.maxNs) / 1e6, Plural(machine.stallCount, "time", "times").c_str(),
          machine.witnessed ? " (with its witness, woken each quarter ms between)" : "",
          Grouped(longer).c_str(), queuedMs);
}

// How well the executive kept real time, and how often the host got in its way.
void PrintTiming(FILE* out, const kernel::ExecutiveStats& stats, uint32_t queuedMs) {
  fprintf(out, "\nTiming (the executive on this machine's scheduler; the tick thread %s)\n",
          stats.tickPriorityRaised ? "at a real-time priority" : "at an ordinary priority");
  // The limits passed to PercentUnder are in units of 100 ns: 2,500 is the 0.25 ms and 10,000 the
  // 1 ms named in the text. A changed limit has to change in both places, and stay one the figures
  // keep a count for.
  fprintf(out,
          "  Timers       the tick thread woke within 0.25 ms of the due time %.1f%% of %s "
          "times,\n               within 1 ms %.1f%%; at the latest %.1f ms late\n",
          PercentUnder(stats.tickLateness, 2'500), Grouped(stats.tickLateness.Events()).c_str(),
          PercentUnder(stats.tickLateness, 10'000), MsOf100ns(stats.tickLateness.longest));
  fprintf(out,
          "  DPCs         %.1f%% of %s started within 0.25 ms of their insertion, the latest "
          "after %.1f ms;\n               %.1f%% took less than 0.25 ms of processor time, the "
          "longest %.1f ms\n",
          PercentUnder(stats.dpcLatency, 2'500), Grouped(stats.dpcLatency.Events()).c_str(),
          MsOf100ns(stats.dpcLatency.longest), PercentUnder(stats.dpcRunTime, 2'500),
          MsOf100ns(stats.dpcRunTime.longest));
  if (stats.hostStalls == 0) {
    fprintf(out, "  Host         never kept a ready executive thread waiting for %.0f ms or more\n",
            MsOf100ns(kernel::kHostStall));
  } else {
    fprintf(out,
            "  Host         kept ready executive threads waiting %s for %.0f ms or more, the\n"
            "               longest %.1f ms (the driver keeps %u ms of requests queued on the "
            "bus)\n",
            Plural(stats.hostStalls, "time", "times").c_str(), MsOf100ns(kernel::kHostStall),
            MsOf100ns(stats.longestHostStall), queuedMs);
  }
}

// The driver's filters as applications find them: every interface of the audio category
// with its friendly name and path, and which of the render and capture categories it is
// also in.
void PrintInterfaces(FILE* out) {
  // Looks an interface up in another category by its reference string, the one thing compared,
  // since the same filter can be published under several categories.
  auto in = [](const kernel::Guid& category, const std::u16string& reference) {
    for (const PublishedInterface& e : PublishedInterfaces(category)) {
      if (e.referenceString == reference) return true;
    }
    return false;
  };
  fprintf(
      out,
      "Interfaces     what applications find (audio category; friendly name, also in, path):\n");
  for (const PublishedInterface& e : PublishedInterfaces(ks::KSCATEGORY_AUDIO)) {
    const bool render = in(ks::KSCATEGORY_RENDER, e.referenceString);
    const bool capture = in(ks::KSCATEGORY_CAPTURE, e.referenceString);
    const char* also = render && capture ? "render, capture"
                       : render          ? "render"
                       : capture         ? "capture"
                                         : "";
    // Quoted by appending: GCC 12 misreads the inlined "\"" + name as an overlapping copy.
    std::string quoted(1, '"');
    quoted += Narrow(e.friendlyName.c_str());
    quoted += '"';
    fprintf(out, "  %-16s %-16s %s\n", quoted.c_str(), also, Narrow(e.path.c_str()).c_str());
  }
}

// The callback delay and the MIDI port names as the registry holds them.
void PrintRegistry(FILE* out, cadrel::StreamingEngine& engine) {
  const std::u16string key = u"System\\CurrentControlSet\\Services\\Cadrel\\";
  char16_t name[cadrel::CallbackDelayStore::kValueNameCapacity];
  engine.GetCallbackDelayStore().ValueName(engine.GetConfigurationValue(), name);
  const char16_t* deviceKey = engine.GetCallbackDelayStore().KeyPath();
  // Walks to the component after the last backslash, which names the device in both keys read
  // below. A path with no backslash is taken whole.
  const char16_t* last = deviceKey;
  for (const char16_t* p = deviceKey; *p != 0; ++p) {
    if (*p == u'\\') last = p + 1;
  }
  fprintf(out, "\nRegistry (%s)\n", registry::MachineStore().Folder().c_str());
  registry::Value value;
  // The size is tested only after the read has succeeded, and guards the four indexed bytes below.
  // A failed read or a value of another length both end in the "not found" line.
  if (registry::MachineStore().GetValue(registry::Root::LocalMachine, key + last,
                                        registry::View::Bits64, name,
                                        &value) == registry::Status::Ok &&
      value.data.size() == 4) {
    const uint32_t ms =
        value.data[0] | value.data[1] << 8 | value.data[2] << 16 | uint32_t(value.data[3]) << 24;
    fprintf(out, "  HKLM\\System\\CurrentControlSet\\Services\\Cadrel\\%s\n", Narrow(last).c_str());
    fprintf(out, "    \"%s\" = %u (ms, written back when streaming stopped)\n",
            Narrow(name).c_str(), ms);
  } else {
    fprintf(out, "  the callback delay was not found in the registry\n");
  }
  std::vector<registry::Value> ports;
  const std::u16string portsKey =
      u"Software\\Halvern\\Audio\\Drivers\\{c0a31541-e0d5-422e-8f10-3d81b522eab1}\\" +
      std::u16string(last);
  // The port names are read through the 32-bit view and the delay above through the 64-bit one.
  // The views can hold different data for one path, so the view is part of the address. If the key
  // cannot be listed, this part of the report is left out.
  if (registry::MachineStore().EnumValues(registry::Root::LocalMachine, portsKey,
                                          registry::View::Bits32, &ports) == registry::Status::Ok) {
    fprintf(out, "  HKLM\\Software\\Halvern\\Audio\\Drivers\\{c0a31541-...}\\%s (32-bit view)\n",
            Narrow(last).c_str());
    for (const registry::Value& v : ports) {
      if (v.type == REG_DWORD && v.data.size() == 4) {
        fprintf(out, "    \"%s\" = %u\n", Narrow(v.name.c_str()).c_str(), unsigned(v.data[0]));
      } else if (v.type == REG_SZ) {
        std::u16string text;
        // Two bytes make one UTF-16 unit, low byte first. The bound i + 1 keeps a stray odd byte
        // at the end from being read as half a unit, and dropping zero units removes the
        // terminator stored with the string.
        for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
          const char16_t unit = char16_t(v.data[i] | v.data[i + 1] << 8);
          if (unit != 0) text.push_back(unit);
        }
        fprintf(out, "    \"%s\" = \"%s\"\n", Narrow(v.name.c_str()).c_str(),
                Narrow(text.c_str()).c_str());
      }
    }
  }
}

// "at 0.52 s for 75 ms, at 0.81 s for 180 ms, ..." over lines of the report's second column;
// the first `shown` outages, and how many more.
void PrintOutages(FILE* out, const std::vector<StreamTimeline::Outage>& outages, size_t shown) {
  std::string line = "               ";
  for (size_t i = 0; i < outages.size() && i < shown; ++i) {
    std::string item = Format("at %.2f s for %.0f ms", SecondsOf100ns(outages[i].at100ns),
                              MsOf100ns(uint64_t(outages[i].length100ns)));
    // Only the very last outage goes without a comma, not the last one shown. With 14 outages and
    // 12 shown, the twelfth keeps its comma and the line ends ", and 2 more".
    item += i + 1 == outages.size() ? "" : ",";
    // The extra 1 is the space that would separate the item from the text before it. Breaking
    // before the item is added keeps each "at ... for ..." whole on one line.
    if (line.size() + item.size() + 1 > 92) {
      fprintf(out, "%s\n", line.c_str());
      line = "               ";
    }
    // A line that ends in a space holds nothing but the indent, so its first item needs no
    // separator.
    line += (line.back() == ' ' ? "" : " ") + item;
  }
  if (outages.size() > shown) line += " and " + Grouped(outages.size() - shown) + " more";
  fprintf(out, "%s\n", line.c_str());
}

// What the stream's timeline says: the share of the session it streamed, and each time it
// was down.
void PrintStreamed(FILE* out, const StreamTimeline::Figures& stream) {
  const double span = SecondsOf100ns(stream.span100ns);
  if (stream.outages.empty()) {
    fprintf(out,
            "  Streamed     all %.2f s since the capture client opened: the stream never "
            "stopped\n",
            span);
    return;
  }
  // Streamed time over the whole span: 0.25 s down in 10 s gives 97.5%. A span of zero would
  // divide by zero and is shown as 0%.
  const double share = stream.span100ns > 0 ? 100.0 * double(stream.span100ns - stream.down100ns) /
                                                  double(stream.span100ns)
                                            : 0.0;
  fprintf(out,
          "  Streamed     %.1f%% of the %.2f s since the capture client opened: the stream was "
          "down\n               %.2f s in all, %s:\n",
          share, span, SecondsOf100ns(stream.down100ns),
          Plural(stream.outages.size(), "time", "times").c_str());
  PrintOutages(out, stream.outages, 12);
}

// The end of a report: one line that says how it went.
int Conclude(FILE* out, bool interrupted, double seconds, const std::string& failure,
             const char* passed) {
  if (interrupted) {
    fprintf(out, "  Result       interrupted after %.1f s; %s%s\n", seconds,
            failure.empty() ? "so far " : "so far FAILED: ",
            failure.empty() ? passed : failure.c_str());
    return kExitInterrupted;
  }
  if (!failure.empty()) {
    fprintf(out, "  Result       FAILED: %s\n", failure.c_str());
    return kExitFailed;
  }
  fprintf(out, "  Result       passed: %s\n", passed);
  return kExitPassed;
}

// "input 69 + output 115 = 184 frames (4.17 ms)"
std::string LatencyText(const Latencies& latencies) {
  return Format("input %u + output %u = %u frames (%.2f ms)", latencies.input, latencies.output,
                latencies.Total(), Ms(latencies.Total()));
}

}  // namespace

// Returns the reason the reported latencies fail the session, or an empty string. Empty covers two
// cases: all measurements agree, or there are none; the caller tests for the second itself. The
// latencies in now are used only when nothing was measured, since each measurement carries the
// figures reported for its own stream.
std::string PrintRoundTrip(FILE* out, const RoundTripLog& log, const Latencies& now) {
  const std::vector<RoundTripLog::Measurement>& measured = log.Measurements();
  const uint32_t lost = log.Lost();
  if (measured.empty()) {
    fprintf(out, "  Round trip   not measured (%s lost); the engine reports %s\n",
            Plural(lost, "probe", "probes").c_str(), LatencyText(now).c_str());
    return "";
  }
  // Sorted as a copy, because the changes and the differing indexes below refer to positions in
  // the log's own order.
  std::vector<int64_t> trips;
  for (const RoundTripLog::Measurement& m : measured) trips.push_back(m.frames);
  std::sort(trips.begin(), trips.end());
  // With an even count this is the upper of the two middle values: of four trips, the third. The
  // lists are not empty here, as the early return above took that case.
  const int64_t least = trips.front(), most = trips.back(), median = trips[trips.size() / 2];
  if (least == most) {
    fprintf(out, "  Round trip   measured %s, every 250 ms: %lld frames (%.2f ms) each time\n",
            Plural(trips.size(), "time", "times").c_str(), (long long)median, Ms(median));
  } else {
    fprintf(out,
            "  Round trip   measured %s, every 250 ms: min %lld, median %lld, max %lld frames\n"
            "               (%.2f to %.2f ms)\n",
            Plural(trips.size(), "time", "times").c_str(), (long long)least, (long long)median,
            (long long)most, Ms(least), Ms(most));
  }
  if (lost != 0) {
    fprintf(out, "               (%s: a restart came between it and its return)\n",
            Plural(lost, "probe lost", "probes lost").c_str());
  }
  // The figures reported, and each change of them, as the measurements found them.
  const std::vector<RoundTripLog::Change> changes = log.Changes();
  fprintf(out, "               the engine reported %s%s\n",
          LatencyText(measured.front().reported).c_str(), changes.empty() ? " each time" : "");
  constexpr size_t kChangesShown = 8;
  for (size_t i = 0; i < changes.size() && i < kChangesShown; ++i) {
    // Indexes count from 0 and the printed measurement numbers from 1, here and in the line about
    // the first difference.
    fprintf(out, "               from measurement %s (%.2f s) on: %s\n",
            Grouped(changes[i].index + 1).c_str(), double(measured[changes[i].index].atMs) / 1000.0,
            LatencyText(changes[i].to).c_str());
  }
  if (changes.size() > kChangesShown) {
    fprintf(out, "               and %s more\n",
            Plural(changes.size() - kChangesShown, "change", "changes").c_str());
  }
  const std::vector<size_t> differing = log.Differing();
  if (differing.empty()) {
    fprintf(out,
            "               every one of the %s equal to what the engine reported for its\n"
            "               stream: the reported figures cover the whole path from the render\n"
            "               client to the capture client\n",
            Plural(measured.size(), "measurement", "measurements").c_str());
    return "";
  }
  int64_t shortest = 0, longest = 0;  // measured minus reported
  size_t unflagged = 0, onTheWay = 0;
  for (size_t n = 0; n < differing.size(); ++n) {
    const RoundTripLog::Measurement& m = measured[differing[n]];
    // The reported total is cast to a signed type so that a shorter trip gives a negative
    // difference: 180 measured against 184 reported is -4.
    const int64_t off = m.frames - int64_t(m.reported.Total());
    // The first difference seeds both bounds. Starting from the zeros above would be wrong when
    // all differences have one sign: +4 and +9 would be given as +0 to +9.
    shortest = n == 0 ? off : std::min(shortest, off);
    longest = n == 0 ? off : std::max(longest, off);
    // Both counts look only at measurements that differ, and compare the reported figures with
    // those the clients held and those in force when the frame was written. One measurement can
    // add to both, so they need not sum to the number that differ.
    unflagged += !(m.held == m.reported);
    onTheWay += !(m.written == m.reported);
  }
  const RoundTripLog::Measurement& first = measured[differing.front()];
  fprintf(out,
          "               %s of the %s differ from what the engine reported for its\n"
          "               stream, by %+lld to %+lld frames; the first, measurement %s (%.2f s):\n"
          "               %lld measured against %u reported\n",
          Grouped(differing.size()).c_str(),
          Plural(measured.size(), "measurement", "measurements").c_str(), (long long)shortest,
          (long long)longest, Grouped(differing.front() + 1).c_str(), double(first.atMs) / 1000.0,
          (long long)first.frames, first.reported.Total());
  if (unflagged != 0) {
    fprintf(out,
            "               (%s while the clients held other figures: no packet told them of\n"
            "               the change)\n",
            Grouped(unflagged).c_str());
  }
  if (onTheWay != 0) {
    fprintf(out,
            "               (%s while the figures changed with the frame on its way, the stream\n"
            "               running on)\n",
            Grouped(onTheWay).c_str());
  }
  fprintf(out, "               a recording placed by the reported figures would be that far off\n");
  return Format("the latencies reported differed from the measured round trip at %s of %s",
                Grouped(differing.size()).c_str(),
                Plural(measured.size(), "measurement", "measurements").c_str());
}

// Runs one session, prints its report as it goes and returns the exit code. Checks record their
// failure and let the report go on; only a device that does not start or clients that do not open
// end it early.
int RunAudioSession(const DemoArguments& args, const DemoControl& control) {
  FILE* out = control.out;
  // Exactly one of the two is filled, and the choice of clock lasts for the whole function. They
  // are declared before the sentinel and the session, so they are destroyed after both and the
  // clock stays in place while those shut down.
  std::optional<kernel::ScopedVirtualTime> virtualTime;
  std::optional<kernel::ScopedRealTime> realTime;
  if (args.virtualTime) {
    virtualTime.emplace();
  } else {
    realTime.emplace();
  }
  // In real time, a bare thread beside the session shows what this machine's scheduler
  // does to any thread, so that a stop of the stream can be told apart from the driver's own.
  std::optional<SchedulerSentinel> sentinel;
  int64_t sentinelOffsetNs = 0;
  if (!args.virtualTime) {
    sentinel.emplace();
    sentinelOffsetNs = kernel::InterruptLessSteadyNs();
  }
  // The baseline for the leak check at the end, taken before the session exists so that whatever
  // the session allocates from the pool counts against it.
  const size_t blocksBefore = kernel::PoolLiveBlocks();
  std::string failure;  // the first reason the session fails, for the last line
  // Keeps the first reason and drops later ones, so the order of the checks below decides which is
  // named in the result. Damaged frames are tested before lost audio, and lost audio before
  // restarts, latency and MIDI.
  auto fail = [&failure](std::string reason) {
    if (failure.empty()) failure = std::move(reason);
  };
  bool interrupted = false;
  double sessionSeconds = 0;  // of audio, up to an interruption
  {
    SessionOptions options;
    options.loopback = true;
    options.recordRender = false;
    std::unique_ptr<devices::UrbLog> log;  // outlives the session's bus, which reports to it
    EngineSession session(options);
    if (!args.pcapPath.empty()) {
      log = std::make_unique<devices::UrbLog>();
      // Set before Start, so that the traffic of bringing the device up can be logged as well.
      session.Pdo().Controller().SetMonitor(log.get());
    }
    const auto started = std::chrono::steady_clock::now();
    if (!NT_SUCCESS(session.Start())) {
      fprintf(out, "The device did not start.\n");
      return Conclude(out, false, 0, "the device did not start", "");
    }
    fprintf(
        out,
        "Driver         loaded through DriverEntry under its service key; the controller plugged\n"
        "               into the Plug and Play manager, added and started by the driver\n");
    // A reference into the session, used as far down as PrintRegistry, which therefore comes
    // before session.Close().
    cadrel::StreamingEngine& engine = session.Engine();
    cadrel::USBDescriptorsToDriverConfigs& configs = session.Model().Configurations();
    const cadrel::DeviceVersion version = engine.GetDeviceVersion(true);
    cadrel::AudioConfigurationRef audio = session.Configuration();
    fprintf(out,
            "Device         %s by %s (vendor %04X, product %04X, version %u.%02u), USB 2.0 %s\n",
            Narrow(configs.GetProduct()).c_str(), Narrow(configs.GetManufacturer()).c_str(),
            engine.GetVendorId(), engine.GetProductId(), version.major, version.minor,
            engine.IsHighSpeed() ? "high speed" : "full speed");
    fprintf(out,
            "Configuration  %llu outputs, %llu inputs, 24-bit, %u Hz; MIDI: one port each way\n",
            (unsigned long long)audio->RenderChannels().NameCount(),
            (unsigned long long)audio->CaptureChannels().NameCount(), audio->Rate(0));
    fprintf(out,
            "Engine         open in transport mode %u (clock source 0x%02X on interface %u), "
            "callback delay %u ms\n",
            engine.GetTransportMode(), engine.GetTransport().GetClockSourceId(),
            engine.GetTransport().GetAudioControlInterface(), engine.GetCallbackDelay());
    PrintInterfaces(out);
    if (!session.OpenAudio() || !session.OpenMidi()) {
      fprintf(out, "The clients could not be opened.\n");
      return Conclude(out, false, 0, "the clients could not be opened", "");
    }

    // A person at the controls: the crossfader across, deck A's jog wheel a few ticks.
    devices::ProductController::Gestures gestures;
    gestures.Crossfader(200, 0, 127, 400).Jog(devices::ProductController::Deck::A, 900, 12, 240);
    session.Play(gestures);
    RoundTripLog trips;
    bool armed = false;
    // Reads the result of the probe armed last. Before the first probe there is nothing to read,
    // which is what armed records.
    auto takeRoundTrip = [&](uint64_t atMs) {
      if (armed) session.TakeRoundTrip(trips, atMs);
    };
    // Counts the messages accepted for sending, and also picks the next one. A refused message
    // leaves it unchanged, so the same message is tried again 100 ms later and the on and off
    // pairs stay in step.
    uint32_t leds = 0;
    uint64_t ms = 0;
    // Time is counted in steps of 50 ms rather than measured, so ms is the session's length on
    // either clock. The periods inside are multiples of 50; any other period would be hit less
    // often or not at all. The stop request is polled once a step.
    for (; ms < args.seconds * 1000; ms += 50) {
      if (StopRequested(control)) {
        interrupted = true;
        break;
      }
      // A probe every 250 ms from the first half second on; the one before it has long
      // come back (a round trip is a few milliseconds) unless a restart lost it.
      if (ms >= 500 && ms % 250 == 0) {
        // The old probe is read before the new one is armed. In a session of 2 s, probes go out at
        // 500, 750 and so on to 1,750 ms, each read 250 ms later; the last is read by the call
        // after the loop, at 2,000.
        takeRoundTrip(ms);
        session.ArmRoundTrip();
        armed = true;
      }
      // The play buttons' LEDs blink with the beat.
      if (ms % 100 == 0) {
        // Two messages go to each note before it changes: counts 0 to 3 give on 0x0B, off 0x0B, on
        // 0x0C, off 0x0C, and count 4 starts over.
        const uint8_t note = uint8_t(0x0B + (leds / 2) % 2);
        if (session.WriteMidi({uint8_t(leds % 2 == 0 ? 0x90 : 0x80), note, 0x7F})) ++leds;
      }
      Wait(50);
    }
    takeRoundTrip(ms);
    // Taken before CloseAudio, so that the deliberate stop at the end is not counted as an outage.
    const StreamTimeline::Figures stream =
        session.Capture().Timeline().Get(int64_t(kernel::QueryInterruptTime()));
    // Stays empty on the virtual clock, where no sentinel runs. The explanation of stops and the
    // machine's part of the timing report both depend on it being present.
    std::optional<SchedulerSentinel::Figures> machine;
    if (sentinel) {
      sentinel->Stop();
      machine = sentinel->Get();
    }
    const cadrel::RingGeometry ring = engine.GetTransport().GetRingGeometry();
    // Requests in the ring times packets in each, with a packet taken as one millisecond: 4
    // requests of 8 packets would be 32 ms. It is the yardstick for the stalls printed under
    // Timing.
    const uint32_t queuedMs = ring.ringSize * ring.packetsPerRequest;
    session.CloseAudio();
    Wait(300);  // the stop is carried out once the engine has run its minimum
    // Host time since before Start, including the wait above. On the virtual clock it has no fixed
    // relation to ms, which counts the session's own time.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    sessionSeconds = double(ms) / 1000.0;

    if (interrupted) {
      fprintf(out,
              "\nInterrupted after %.1f s of the session: the device was stopped, and what "
              "follows\nis the session so far.\n",
              double(ms) / 1000.0);
    }
    const RampCheck::Figures capture = session.Capture().Check().Get();
    const uint64_t rendered = session.Render().FramesRendered();
    const uint64_t restarts = engine.GetStatistics().streamErrors;
    fprintf(out,
            "\nAudio, %.1f s %s (render channels 1-2 looped back to the inputs by the "
            "controller)\n",
            double(ms) / 1000.0, args.virtualTime ? "on the virtual clock" : "in real time");
    fprintf(out,
            "  Rendered     %s frames of a counting test signal handed to the engine, 4 "
            "channels\n",
            Grouped(rendered).c_str());
    // The silent total includes the silence before the signal first arrived, so the difference is
    // what came later.
    const uint64_t laterSilence = capture.silentFrames - capture.leadingSilence;
    // Intact asks that the channels agreed on every frame, that some signal came back at all, and
    // that it began with the ramp's first value, 1. Jumps are left out on purpose and reported on
    // their own, so a signal with gaps can still be intact.
    const bool intact =
        capture.inconsistentFrames == 0 && capture.rampFrames != 0 && capture.firstValue == 1;
    fprintf(out,
            "  Captured     %s frames, 2 channels: %s of silence while the signal made its "
            "first trip,\n               then %s of the signal, %s\n",
            Grouped(capture.frames).c_str(), Grouped(capture.leadingSilence).c_str(),
            Grouped(capture.rampFrames).c_str(),
            !intact                        ? "NOT intact"
            : capture.discontinuities == 0 ? "bit-exact, no frame lost or repeated"
                                           : "bit-exact between the jumps below");
    if (laterSilence != 0) {
      fprintf(out,
              "               and %s of silence after restarts, while the signal came "
              "round again\n",
              Grouped(laterSilence).c_str());
    }
    if (capture.inconsistentFrames != 0) {
      fprintf(out, "               %s with channels out of step\n",
              Plural(capture.inconsistentFrames, "frame", "frames").c_str());
      fail(Plural(capture.inconsistentFrames, "frame", "frames") + " came back damaged");
    }
    if (capture.discontinuities != 0) {
      fprintf(out,
              "  Lost         the signal jumped %s over %s rendered frames that never came back\n",
              Plural(capture.discontinuities, "time", "times").c_str(),
              Grouped(capture.skippedFrames).c_str());
    }
    // Every frame rendered came back, was jumped over, or was on its way at the stop.
    const int64_t onTheWay =
        int64_t(rendered) - int64_t(capture.rampFrames + capture.skippedFrames);
    if (onTheWay >= 0) {
      fprintf(out,
              "  On the way   %s of the rendered frames had not come back when the session "
              "stopped\n               (the client's lead and the round trip)\n",
              Grouped(uint64_t(onTheWay)).c_str());
    }
    if (onTheWay < 0) {
      fprintf(out,
              "  Came back    %s more frames of the signal than were rendered: a restart sent "
              "some twice\n",
              Grouped(uint64_t(-onTheWay)).c_str());
    }
    PrintStreamed(out, stream);
    if (restarts != 0) {
      fprintf(out, "  Restarts     the engine restarted streaming %s on its own%s\n",
              Plural(restarts, "time", "times").c_str(),
              args.virtualTime ? ""
                               : ": the host fell behind real time\n               (the "
                                 "simulated bus runs on this machine's scheduler)");
    }
    std::string why = "with no fault injected";
    if (!stream.outages.empty() && machine) {
      const StopCauses causes =
          ExplainStops(stream, *machine, sentinelOffsetNs, kernel::Executive::Stats(),
                       int64_t(CaptureClient::kFrames) * 1'000'000'000 / kRate);
      fprintf(out,
              "  Stops        %s right after a stall of the whole machine (the bare thread below\n"
              "               stalled too), %s right after the driver's threads alone were kept\n"
              "               waiting, each for 4 ms or more (see Timing); %s with neither\n"
              "               to explain it\n",
              Grouped(causes.machine).c_str(), Grouped(causes.host).c_str(),
              Grouped(causes.unexplained).c_str());
      if (causes.outsideRecords != 0) {
        fprintf(out,
                "               %s before the span the executive's records cover (it keeps\n"
                "               the latest %s stalls and %s long routines): not weighed\n",
                Grouped(causes.outsideRecords).c_str(),
                Grouped(kernel::ExecutiveStats::kStallRecords).c_str(),
                Grouped(kernel::ExecutiveStats::kLongRoutineRecords).c_str());
      }
      // The wording follows the worst case found: one unexplained stop outranks any that are too
      // old to weigh, and the machine is blamed alone only when both counts are zero.
      why = causes.unexplained != 0
                ? Format(
                      "%s with no fault injected and no stall of this machine to explain "
                      "them",
                      Grouped(causes.unexplained).c_str())
            : causes.outsideRecords != 0
                ? Format(
                      "with no fault injected; %s of them too long ago for the executive's "
                      "records to weigh",
                      Grouped(causes.outsideRecords).c_str())
                : Format(
                      "each right after this machine kept the driver's threads from running "
                      "for 4 ms or more (%s of them a stall of the whole machine)",
                      Grouped(causes.machine).c_str());
    }
    // One event can show up as an outage, as a jump in the signal and as a restart, so only the
    // first that applies is given as the reason. Outages come first because they carry the
    // duration and the explanation in why.
    if (!stream.outages.empty()) {
      fail(Format("audio was lost: the stream was down %.2f s of %.2f s (%s), %s",
                  SecondsOf100ns(stream.down100ns), SecondsOf100ns(stream.span100ns),
                  Plural(stream.outages.size(), "stop", "stops").c_str(), why.c_str()));
    } else if (capture.discontinuities != 0) {
      fail("audio was lost: " + Plural(capture.skippedFrames, "frame", "frames") +
           " of the signal never came back, with no fault injected");
    } else if (restarts != 0) {
      fail(Plural(restarts, "restart", "restarts") + " with no fault injected");
    }
    // A stop at the very start can take the signal's first frames with it; that loss is the
    // stop's, said above.
    if (!intact) fail("the test signal did not come back from its first frame");
    const std::string dishonest = PrintRoundTrip(out, trips, session.ReportedLatencies());
    // An interruption before 500 ms leaves no probe armed, so an interrupted session is not failed
    // for having no measurement.
    if (trips.Measurements().empty() && !interrupted) fail("the round trip was never measured");
    if (!dishonest.empty()) fail(dishonest);

    if (!args.virtualTime) {
      PrintTiming(out, kernel::Executive::Stats(), queuedMs);
      if (machine) PrintMachine(out, *machine, queuedMs);
    }

    // MIDI.
    std::map<uint8_t, uint32_t> controls;
    const std::vector<uint8_t> in = session.MidiIn().Bytes();
    // Steps through the received bytes in threes, which fits control changes: status, controller,
    // value. The mask drops the channel, so 0xB0 to 0xBF all count. The bound i + 2 leaves out an
    // incomplete message at the end.
    for (size_t i = 0; i + 2 < in.size(); i += 3) {
      if ((in[i] & 0xF0) == 0xB0) ++controls[in[i + 1]];
    }
    uint32_t delivered = 0;
    for (const auto& packet : session.Device().MidiOut()) {
      // The low four bits of a USB MIDI packet's first byte are its code index: 0x9 for note on
      // and 0x8 for note off, the two kinds the LED messages use. The high bits are the cable
      // number and are masked away.
      delivered += (packet.packet[0] & 0x0F) == 0x9 || (packet.packet[0] & 0x0F) == 0x8;
    }
    fprintf(out, "\nMIDI\n");
    fprintf(out,
            "  In           crossfader: %u control changes; jog wheel: %u; %llu messages in "
            "all\n",
            controls[0x1F], controls[0x21], (unsigned long long)session.MidiIn().ShortMessages());
    fprintf(out, "  Out          %u LED messages written, %u reached the controller\n", leds,
            delivered);
    if (delivered != leds) {
      fail(Format("%u of %u LED messages did not reach the controller", leds - delivered, leds));
    }
    if (controls[0x1F] == 0 && !interrupted) fail("no crossfader move came in");

    PrintRegistry(out, engine);
    session.Close();  // takes the device off the bus, whose last events the log then holds
    if (log) {
      const bool written = log->WritePcap(args.pcapPath);
      fprintf(out, "\nUSB capture  %s %s (%s, usbmon pcap)\n",
              written ? "written to" : "could NOT be written to",
              registry::EscapedForMessage(args.pcapPath).c_str(),
              Plural(log->Size(), "event", "events").c_str());
      if (!written) fail("the USB capture could not be written");
    }
    fprintf(out, "\nClose          device stopped after %.1f s of real time\n", seconds);
  }
  // The session is gone by now, so whatever exceeds the baseline was not freed by the driver.
  const size_t left = kernel::PoolLiveBlocks() - blocksBefore;
  fprintf(out, "               driver pool: %zu blocks left\n", left);
  if (left != 0) fail(Format("the driver's pool kept %zu blocks", left));
  return Conclude(out, interrupted, sessionSeconds, failure,
                  "every frame streamed and came back bit-exact at the latency reported; "
                  "MIDI and pool clean");
}

// Runs a long session in virtual time through RunSoak, prints the report it returns and judges it.
// Here faults are expected, so the checks ask whether the damage stays within what the injected
// faults account for.
int RunSoakSession(const DemoArguments& args, const DemoControl& control) {
  FILE* out = control.out;
  kernel::ScopedVirtualTime time;
  SoakPlan plan;
  plan.durationMs = args.soakMinutes * 60 * 1000;
  // Every 3 minutes, or often enough that a shorter soak meets each of the four kinds.
  plan.faultEveryMs = std::min<uint64_t>(3 * 60 * 1000, plan.durationMs / 5);
  const uint64_t tenth = plan.durationMs / 10;
  plan.progress = [tenth, out](uint64_t done) {
    // A dot for each tenth of the duration. The test for zero comes first because a duration below
    // 10 ms, such as zero minutes, would otherwise make the remainder divide by zero.
    if (tenth != 0 && done % tenth == 0) fprintf(out, ".");
  };
  // Holds control by reference, which is sound because the plan is used only within this call.
  plan.stop = [&control] { return StopRequested(control); };
  fprintf(out,
          "Long session: %llu simulated minutes in virtual time, the controller's clock %+.0f "
          "ppm,\na fault on the capture endpoint every %.0f s, LED messages out and fader moves "
          "in all along\n  ",
          (unsigned long long)args.soakMinutes, double(plan.driftPpb) / 1000.0,
          double(plan.faultEveryMs) / 1000.0);
  const auto started = std::chrono::steady_clock::now();
  const SoakReport r = RunSoak(plan);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The report has no separate flag for this: a session that ran for less than planned is taken as
  // stopped by request.
  const bool interrupted = r.durationMs < plan.durationMs;
  if (interrupted) {
    fprintf(out,
            "\nInterrupted after %.1f simulated minutes: the device was stopped, and what "
            "follows\nis the session so far.",
            double(r.durationMs) / 60'000.0);
  }
  // Simulated seconds over real ones: 600 s done in 3 s gives 200. The guard covers a run too
  // short for the clock to measure.
  fprintf(out, "\n  Took %.1f s of real time: %.0f simulated seconds a second\n", seconds,
          seconds > 0 ? double(r.durationMs) / 1000.0 / seconds : 0.0);
  fprintf(out,
          "  Faults       %s injected: %u of a kind that makes the engine restart streaming "
          "(late\n               completions, requests completed inside their submission), %u "
          "that cost\n               only their frames (lost and empty capture packets)\n",
          Plural(r.faultsInjected, "fault", "faults").c_str(), r.faultsThatRestart,
          r.faultsInjected - r.faultsThatRestart);
  fprintf(out,
          "  Restarts     the engine counted %s and restarted streaming after each; the\n"
          "               capture client was told of %s\n",
          Plural(r.streamErrors, "stream error", "stream errors").c_str(),
          Plural(r.captureRestarts, "restart", "restarts").c_str());
  PrintStreamed(out, r.stream);
  fprintf(out,
          "  Capture      %s frames of the controller's ramp reached the capture client;\n"
          "               it jumped %s over %s frames (what the faults cost); %s out of step\n",
          Grouped(r.capture.rampFrames).c_str(),
          Plural(r.capture.discontinuities, "time", "times").c_str(),
          Grouped(r.capture.skippedFrames).c_str(),
          Plural(r.capture.inconsistentFrames, "frame", "frames").c_str());
  fprintf(out,
          "  Render       %s frames of the client's ramp reached the controller;\n"
          "               it jumped %s over %s frames (restarts that dropped frames already\n"
          "               queued for the device); %s out of step\n",
          Grouped(r.render.rampFrames).c_str(),
          Plural(r.render.discontinuities, "time", "times").c_str(),
          Grouped(r.render.skippedFrames).c_str(),
          Plural(r.render.inconsistentFrames, "frame", "frames").c_str());
  fprintf(out,
          "  Latency      callback delay %u to %u ms (the engine's figures changed %s, after\n"
          "               %s); the client's lead %lld to %lld frames, steady\n"
          "               within %lld frames between faults\n",
          r.callbackDelayMin, r.callbackDelayMax, Plural(r.latencyChanges, "time", "times").c_str(),
          Plural(r.lateFaults, "late completion", "late completions").c_str(),
          (long long)r.renderLeadMin, (long long)r.renderLeadMax, (long long)r.renderLeadSpread);
  fprintf(out,
          "  MIDI         %llu LED messages out, %llu delivered; %llu controller messages in\n",
          (unsigned long long)r.midiSent, (unsigned long long)r.midiDelivered,
          (unsigned long long)r.midiReceived);
  fprintf(out, "  Pool         %zu driver blocks left after the close%s%s\n", r.poolBlocksLeft,
          r.poolBlocksLeft != 0 ? ":\n" : "", r.poolBlocksLeft != 0 ? r.poolReport.c_str() : "");

  // The first test that fails names the result. With 20 faults of which 10 restart, there must be
  // exactly 10 stream errors, at most 10 outages and at most 20 jumps in the captured ramp.
  // Channels out of step and undelivered LED messages are not allowed at all. Jumps in the render
  // ramp are printed above but have no bound here.
  std::string failure;
  if (r.poolBlocksLeft != 0) {
    failure = Format("the driver's pool kept %zu blocks", r.poolBlocksLeft);
  } else if (r.streamErrors != r.faultsThatRestart) {
    failure = Format("%llu stream errors where %u faults make one",
                     (unsigned long long)r.streamErrors, r.faultsThatRestart);
  } else if (r.stream.outages.size() > r.faultsThatRestart) {
    failure = Format("the stream stopped %zu times where %u faults make it restart",
                     r.stream.outages.size(), r.faultsThatRestart);
  } else if (r.capture.discontinuities > r.faultsInjected) {
    failure = Format("the captured ramp jumped %llu times for %u faults",
                     (unsigned long long)r.capture.discontinuities, r.faultsInjected);
  } else if (r.capture.inconsistentFrames != 0 || r.render.inconsistentFrames != 0) {
    failure = "frames out of step";
  } else if (r.midiDelivered != r.midiSent) {
    failure = Format("%llu LED messages did not reach the controller",
                     (unsigned long long)(r.midiSent - r.midiDelivered));
  }
  // The duration given is simulated time, so an interrupted soak reports how far the session got
  // rather than how long the host took.
  return Conclude(out, interrupted, double(r.durationMs) / 1000.0, failure,
                  "no frame lost beyond what the faults cost");
}

}  // namespace demo
