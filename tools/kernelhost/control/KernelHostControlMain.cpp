// KernelHostControlMain.cpp: a client process of the kernel host daemon that reaches the
// product through the device-control library, as the control panel does: it loads the
// library with the wide binding, finds the first device, connects, and sets or follows
// parameters through the library's callback.
//
//   kernelhost_control --library PATH [--rate-set HZ | --rate-set-idle HZ | --rate-wait HZ |
//                      --buffer-set FRAMES | --buffer-wait FRAMES | --clock-set INDEX |
//                      --clock-wait INDEX | --streaming-wait 0|1 | --show]...
// The steps in the order given: set the sample rate (or the shared buffer size) through the
// library and wait until the callback reports it in effect, or wait until the callback
// reports the value (another client changes it, or starts streaming). Prints "connected"
// once the library reports the device attached, "<name> <value>" for each step done, and
// exits 0 when every step was done. A set the driver refuses prints "refused <name> <value>,
// in effect <value>" and exits 1; with --rate-set-idle a refused set (the rate changes only
// while nothing streams) prints that line once and is tried again every 20 ms until the
// device takes it, within the bound. --show prints the values in effect, one "<name> <value>"
// line each (rate, buffer, clock: the index of the clock source in use, selected-rate: the
// rate the driver's rate list selects, which is the rate last asked for; streaming).
//
// The daemon's socket comes from KERNELHOST_SOCKET.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devicecontrol/TrellinkInterface.h"
#include "platform/win32/ProcessServices.h"
#include "platform/win32/SocketTransport.h"

namespace {

constexpr auto kBound = std::chrono::seconds(30);

// The parameters a step names: the library's ids and how their values read.
struct Parameter {
  const char* option;  // --<option>-set, --<option>-wait
  int32_t id;
  bool settable;
};
constexpr Parameter kParameters[] = {
    {"rate", 4, true},         // the sample rate, Double Hz
    {"buffer", 2, true},       // the shared buffer size, Int32 frames
    {"clock", 6, true},        // Int32: the index of the clock source in use
    {"selected-rate", 5, false},  // the rate list's selected rate, Hz (the rate last asked for)
    {"streaming", 9, false},   // Bool: a client of the device streams
};

struct Step {
  const Parameter* parameter;
  bool set;
  int64_t value;
  bool retryWhileStreaming = false;
  bool show = false;  // print every value instead
};

struct Options {
  std::string library;
  std::vector<Step> steps;
};

bool Parse(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--show") {
      options->steps.push_back({nullptr, false, 0, false, true});
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (argument == "--library") {
      options->library = value;
      continue;
    }
    const Parameter* parameter = nullptr;
    bool set = false;
    bool idle = false;
    for (const Parameter& candidate : kParameters) {
      const std::string name = std::string("--") + candidate.option;
      if (argument == name + "-wait" || (candidate.settable && argument == name + "-set")) {
        parameter = &candidate;
        set = argument == name + "-set";
      }
      if (candidate.id == 4 && argument == name + "-set-idle") {
        parameter = &candidate;
        set = idle = true;
      }
    }
    char* end = nullptr;
    const long long number = strtoll(value.c_str(), &end, 10);
    if (parameter == nullptr || value.empty() || *end != '\0' || number < 0 ||
        number > 1'000'000) {
      return false;
    }
    options->steps.push_back({parameter, set, number, idle});
  }
  return !options->library.empty();
}

// A reported value as a number (Bool 0 or 1; the rate list [selected, locked, rates...] as
// its selected rate).
int64_t NumberOf(const ZQ::VariantFast& value) {
  if (value.IsArray()) {
    const int32_t selected = value.GetArrayCount() > 2 ? value.GetItem(0).GetInt32() : -1;
    if (selected < 0 || uint32_t(selected) + 2 >= value.GetArrayCount()) return -1;
    return int64_t(value.GetItem(uint32_t(selected) + 2).GetDouble());
  }
  switch (value.GetType()) {
    case ZQ::VariantType::Bool:
      return value.GetBool() ? 1 : 0;
    case ZQ::VariantType::Double:
      return int64_t(value.GetDouble());
    default:
      return value.GetInt32();
  }
}

// What the library's callback reported last; its callback runs on the library's thread.
struct Reports {
  std::mutex lock;
  std::condition_variable changed;
  bool attached = false;
  std::map<int32_t, int64_t> values;   // the latest value of each parameter reported
  std::map<int32_t, uint64_t> counts;  // how often each was reported

  static int32_t OnValues(void* context, const ZQ::IVariant*, const ZQ::IVariant* values) {
    if (context == nullptr || values == nullptr) return 0;
    auto* reports = static_cast<Reports*>(context);
    ZQ::VariantFast set;
    set.Assign(*values);
    std::lock_guard<std::mutex> guard(reports->lock);
    for (uint32_t i = 0; i < set.GetArrayCount(); ++i) {
      const ZQ::VariantFast entry = set.GetItem(i);
      const int32_t id = entry.GetItem(1).GetInt32();
      if (id == kQoriParamAttached) reports->attached = entry.GetItem(0).GetBool();
      reports->values[id] = NumberOf(entry.GetItem(0));
      ++reports->counts[id];
    }
    reports->changed.notify_all();
    return 0;
  }

  template <class Done>
  bool WaitUntil(Done done) {
    std::unique_lock<std::mutex> held(lock);
    return changed.wait_for(held, kBound, done);
  }
  uint64_t Count(int32_t id) {
    std::lock_guard<std::mutex> guard(lock);
    return counts[id];
  }
};

int Fail(const char* what, long long code) {
  const char* name = NtStatusName(NTSTATUS(uint32_t(code & 0xFFFFFFFFll)));
  printf("failed: %s (%s%s0x%08llx)\n", what, name != nullptr && code < 0 ? name : "",
         name != nullptr && code < 0 ? ", " : "", code & 0xFFFFFFFFll);
  return 1;
}

ZQ::VariantFast ValueFor(const Step& step) {
  ZQ::VariantFast value;
  if (step.parameter->id == 4) {
    value.SetDouble(double(step.value));
  } else {
    value.SetInt32(int32_t(step.value));
  }
  return value;
}

int RunSteps(ZQ::TrellinkInterface& binding, const ZQ::VariantBase& device, Reports& reports,
             const std::vector<Step>& steps) {
  for (const Parameter& parameter : kParameters) {
    if (binding.RequestParamValuesFromArray(device, {parameter.id, ZQ::VariantFast()}) < 0) {
      return Fail("request the values", parameter.id);
    }
  }
  for (const Step& step : steps) {
    if (step.show) {
      // Every value once reported (they were asked for above), then as they stand.
      for (const Parameter& parameter : kParameters) {
        if (!reports.WaitUntil([&] { return reports.counts[parameter.id] > 0; })) {
          return Fail("the value was never reported", parameter.id);
        }
      }
      std::lock_guard<std::mutex> guard(reports.lock);
      for (const Parameter& parameter : kParameters) {
        printf("%s %lld\n", parameter.option, static_cast<long long>(reports.values[parameter.id]));
      }
      continue;
    }
    const int32_t id = step.parameter->id;
    bool refusedBefore = false;
    for (const auto bound = std::chrono::steady_clock::now() + kBound; step.set;) {
      const uint64_t before = reports.Count(id);
      const int32_t result = binding.SetParamValue(device, {id, ZQ::VariantFast()}, ValueFor(step));
      // The value in effect after the set is reported either way.
      if (!reports.WaitUntil([&] { return reports.counts[id] > before; })) {
        return Fail("no value reported after the set", result);
      }
      if (result >= 0) break;
      if (!refusedBefore) {
        std::lock_guard<std::mutex> guard(reports.lock);
        printf("refused %s %lld, in effect %lld\n", step.parameter->option,
               static_cast<long long>(step.value), static_cast<long long>(reports.values[id]));
      }
      refusedBefore = true;
      if (!step.retryWhileStreaming || std::chrono::steady_clock::now() > bound) return 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!reports.WaitUntil([&] {
          const auto found = reports.values.find(id);
          return found != reports.values.end() && found->second == step.value;
        })) {
      return Fail("the value was never reported", step.value);
    }
    printf("%s %lld\n", step.parameter->option, static_cast<long long>(step.value));
  }
  return 0;
}

int Run(const Options& options) {
  const std::u16string path(options.library.begin(), options.library.end());
  ZQ::TrellinkInterface binding(path.c_str());
  if (!binding.IsLoaded()) return Fail("load the library", -1);

  ZQ::VariantBase found;
  if (const int32_t result = binding.FindDevices(nullptr, 0, found); result < 0) {
    return Fail("find devices", result);
  }
  if (found.GetArrayCount() == 0) return Fail("no device found", 0);
  ZQ::VariantBase device;
  (void)found.GetArrayItem(0, device);

  Reports reports;
  if (const int32_t result = binding.ConnectDevice(device, &Reports::OnValues, &reports);
      result < 0) {
    return Fail("connect", result);
  }
  int exitCode = 0;
  if (!reports.WaitUntil([&] { return reports.attached; })) {
    exitCode = Fail("the device was never reported attached", 0);
  } else {
    printf("connected\n");
    exitCode = RunSteps(binding, device, reports, options.steps);
  }
  (void)binding.DisconnectDevice(device);
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  static const char kUsage[] =
      "usage: kernelhost_control --library PATH [--rate-set HZ | --rate-set-idle HZ |\n"
      "           --rate-wait HZ |\n"
      "           --buffer-set FRAMES | --buffer-wait FRAMES | --clock-set INDEX |\n"
      "           --clock-wait INDEX | --streaming-wait 0|1 | --show]...\n"
      "Reaches the product as the control panel does, through the device-control library at\n"
      "PATH (Trellink.so) in a client process of the kernel host daemon whose socket\n"
      "KERNELHOST_SOCKET names; the steps run in the order given. --show prints the values\n"
      "in effect (rate, buffer, clock, selected-rate, streaming), one \"NAME VALUE\" line each.\n";
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      fputs(kUsage, stdout);
      return 0;
    }
  }
  Options options;
  if (!Parse(argc, argv, &options)) {
    fputs(kUsage, stderr);
    return 2;
  }
  std::unique_ptr<win32::SocketTransport> transport;
  if (const NTSTATUS status = win32::SocketTransport::ConnectFromEnvironment(&transport);
      !NT_SUCCESS(status)) {
    Fail("connect to the kernel host (KERNELHOST_SOCKET)", status);
    printf("hint: is the kernel host daemon running, and does KERNELHOST_SOCKET name its socket?"
           " (scripts/run --kernelhost starts it; it prints \"ready SOCKET\")\n");
    return 1;
  }
  win32::SetProcessDeviceIo(transport.get());
  const int exitCode = Run(options);
  win32::SetProcessDeviceIo(nullptr);
  return exitCode;
}
