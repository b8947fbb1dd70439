// control_filter.cpp: what the control filter costs the ASIO driver when it sets up a device:
// the round of questions it asks at start-up (version, description, rate information and
// the selected rate's entry, clock sources, latencies, and the name of each of the product's
// 2 input and 4 output channels: 11 property requests), sent as GETs on the open filter from
// a 64-bit process through the whole stack (user call, I/O manager, Kernel Streaming
// dispatch, handler, copy back), on the product in virtual time.
// Beside it, the reference: the same answers asked of the device model directly, as the
// handlers ask them, without a request. The summary gives the time per request and the
// ratio (direct / through the filter): what the property path adds to each answer.
// Run it from a Release build: bench_control_filter.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "bench/RunTimes.h"
#include "cadrel/interface/ControlFilterRecords.h"
#include "cadrel/driver/DeviceContext.h"
#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "platform/kernel/Executive.h"
#include "platform/ks/Guids.h"
#include "platform/ks/IoManager.h"
#include "platform/registry/MachineState.h"
#include "platform/usb/SimulatedPdo.h"
#include "platform/win32/InProcessTransport.h"
#include "platform/win32/KsUser.h"
#include "tools/session/DriverHost.h"
#include "tools/session/SessionProduct.h"

namespace {

constexpr char kFilter[] = "startup round/through the filter";
constexpr char kDirect[] = "startup round/model directly";
constexpr int kRequests = 11;

// The driver with the product plugged (without its media-category names) and a 64-bit
// process with the control filter open.
struct Host {
  Host() {
    demo::PrepareRegistry();
    host = std::make_unique<demo::DriverHost>(cadrel::DeviceModelFactory{
        [](void* variation, cadrel::IDeviceModelOwner& owner, const char16_t* path,
           cadrel::DeviceListener* listener, cadrel::IEngineListener* hubListener,
           cadrel::DeviceModelObjects& objects) {
          return cadrel::USBAudioDevice::Create<demo::SessionProduct>(
              owner, path, listener, hubListener, objects,
              *static_cast<demo::ProductVariation*>(variation));
        },
        &variation});
    if (!NT_SUCCESS(host->Plug(pdo.DeviceObject(), {devices::fixtures::product::kVendorId,
                                                    devices::fixtures::product::kProductId, 1})) ||
        process.EnumerateInterfaces(ks::KSCATEGORY_TOPOLOGY).size() != 1 ||
        !NT_SUCCESS(process.Open(process.EnumerateInterfaces(ks::KSCATEGORY_TOPOLOGY)[0],
                                 ks::GENERIC_READ | ks::GENERIC_WRITE, 0, &filter))) {
      std::fprintf(stderr, "control_filter: the driver did not come up\n");
      std::abort();
    }
  }
  registry::ScopedTemporaryStore store;
  kernel::ScopedVirtualTime time;
  devices::ProductController controller;
  usb::SimulatedPdo pdo{controller};
  demo::ProductVariation variation = [] {
    demo::ProductVariation v;
    v.mediaCategoryNames = false;
    return v;
  }();
  std::unique_ptr<demo::DriverHost> host;
  win32::InProcessTransport process;
  win32::Handle filter = 0;
};

Host& TheHost() {
  static Host* host = new Host;  // lives for the program
  return *host;
}

bool Get(Host& host, const kernel::Guid& set, uint32_t id, void* data, uint32_t length,
         int64_t index = -1) {
  const cadrel::IndexedProperty property{
      {set, id, ks::KSPROPERTY_TYPE_GET}, index < 0 ? 0 : uint32_t(index), 0};
  uint64_t returned = 0;
  return win32::KsProperty(host.process, host.filter, &property,
                           index < 0 ? sizeof(ks::KsProperty) : sizeof property, data, length,
                           &returned) == STATUS_SUCCESS &&
         returned == length;
}

void ThroughTheFilter(benchmark::State& state) {
  using namespace cadrel;
  Host& host = TheHost();
  for (auto _ : state) {
    DriverVersionInfo version;
    DeviceDescription description;
    SampleRateInfo info;
    SampleRateEntry entry;
    ClockSourceList sources;
    LatencyInfo latencies;
    ChannelInfoRecord channel;
    bool ok = Get(host, KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_VERSION, &version,
                  sizeof version) &&
              Get(host, KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_DESCRIPTION,
                  &description, sizeof description) &&
              Get(host, KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_INFO, &info,
                  sizeof info) &&
              Get(host, KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_ENTRY,
                  &entry, sizeof entry, info.selectedIndex) &&
              Get(host, KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_CLOCK_SOURCES, &sources,
                  sizeof sources) &&
              Get(host, KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_LATENCIES, &latencies,
                  sizeof latencies);
    for (uint32_t c = 0; ok && c < description.inputChannels; ++c) {
      ok = Get(host, KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_INPUT_CHANNEL_INFO, &channel,
               sizeof channel, c);
    }
    for (uint32_t c = 0; ok && c < description.outputChannels; ++c) {
      ok = Get(host, KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_OUTPUT_CHANNEL_INFO,
               &channel, sizeof channel, c);
    }
    if (!ok || description.inputChannels + description.outputChannels + 5 != kRequests) {
      state.SkipWithError("a question was not answered");
    }
    benchmark::DoNotOptimize(channel);
  }
}

// The same answers from the model, built as the handlers build them.
__attribute__((noinline)) uint32_t DirectRound(cadrel::DeviceContext& context) {
  using namespace cadrel;
  USBAudioDevice& model = *context.Model();
  uint32_t sum = 0;
  DriverVersionInfo version{};
  (void)model.GetFirmwareVersion(version.firmwareMajor, version.firmwareMinor,
                                 version.firmwareSubMinor, version.reserved3);
  DeviceDescription description{};
  const AudioConfigurationRef configuration = model.GetAudioConfiguration();
  description.inputChannels = uint32_t(configuration->NumHardwareCaptureChannels());
  description.outputChannels = uint32_t(configuration->NumHardwareRenderChannels());
  for (uint32_t i = 0; i < description.inputChannels; ++i) {
    description.inputChannelKeys[i] = configuration->CaptureChannels().ChannelTag(i);
  }
  for (uint32_t i = 0; i < description.outputChannels; ++i) {
    description.outputChannelKeys[i] = configuration->RenderChannels().ChannelTag(i);
  }
  description.productId = model.GetProductId();
  model.GetProductNameA(description.productName, kDescriptionNameBytes);
  uint32_t id = 0;
  uint32_t index = 0;
  (void)model.GetEngine().GetMixEngine().GetCurrentRate(&id, &index);
  sum += model.IsSampleRateSupported(configuration->Rate(index)) ? 1 : 0;
  sum += context.Hub()->IsStreaming() ? 1 : 0;
  const SampleRateEntry entry{configuration->ConfigurationID(), index, configuration->Rate(index)};
  ClockSourceList sources{};
  sum += uint32_t(model.GetClockSources(sources));
  LatencyInfo latencies{};
  (void)model.GetLatencies(44100, 512, latencies.inputFrames, latencies.outputFrames);
  for (const bool input : {true, false}) {
    const ChannelList& list =
        input ? configuration->CaptureChannels() : configuration->RenderChannels();
    const uint32_t count = input ? description.inputChannels : description.outputChannels;
    for (uint32_t c = 0; c < count; ++c) {
      ChannelInfoRecord channel{};
      const char16_t* name = list.FriendlyName(c);
      for (uint32_t i = 0; i < kChannelInfoMaxCharacters && name[i] != 0; ++i)
        channel.name[i] = name[i];
      sum += channel.name[0];
    }
  }
  return sum + version.firmwareMajor + description.productId + entry.rateHz + sources.count +
         latencies.inputFrames;
}

uint32_t (*volatile g_directRound)(cadrel::DeviceContext&) = &DirectRound;

void ModelDirectly(benchmark::State& state) {
  Host& host = TheHost();
  cadrel::DeviceContext& context = *host.host->Context();
  for (auto _ : state) benchmark::DoNotOptimize(g_directRound(context));
}

BENCHMARK(ThroughTheFilter)->Name(kFilter);
BENCHMARK(ModelDirectly)->Name(kDirect);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double filter = reporter.Seconds(kFilter);
  const double direct = reporter.Seconds(kDirect);
  std::printf(
      "\nthe ASIO driver's start-up round (%d requests) through the control filter, beside "
      "the same answers from the model directly:\n",
      kRequests);
  std::printf(
      "  %.2f us per request, %.2f us per round directly; direct / through the filter: %s\n",
      filter * 1e6 / kRequests, direct * 1e6,
      bench::RunTimeReporter::Ratio(direct, filter).c_str());
  benchmark::Shutdown();
  return 0;
}
