// converters.cpp: throughput of the sample converters on interleaved buffers, each path beside
// references run on the same buffers in the same process: libswresample's sample-format
// conversion (swr_convert with only the format changing), for the gain path also
// libswresample applying the same gain through its rematrix, and a memcpy of the larger of the
// two buffers (the memory bound). A summary after the run gives frames per second and the
// ratios (reference time / our time: above 1 means faster than the reference).
//
// Paths: 16LE to 32LE, 24LE to 32LE, 32LE to 16LE with gain 0.5, and 16LE mixed into 32LE,
// for 2, 8 and 32 channels, through ConvertGroupLists (the stream clients' path), plus the
// same conversion with the last channel of each group masked, which leaves runs that do not
// cover their group and go channel by channel. libswresample has no packed 24-bit format, so
// the 24LE path has no libswresample reference; it cannot mix into a destination either, so
// for the mix it only converts (the mix is extra work on our side).
//
// Every contender works on the same two buffers: 64-byte aligned, and half a page apart
// modulo 4 KiB, so that no run is slowed by loads that alias recent stores (which otherwise
// depends on where the allocator happens to place them, and swings results between runs).
// Run it from a Release build on a quiet machine:
//   bench_converters --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/RunTimes.h"
#include "cadrel/engine/LeafConverters.h"
#include "cadrel/engine/SampleConverter.h"

#if __has_include(<libswresample/swresample.h>)
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}
#define HAVE_SWRESAMPLE 1
#else
#define HAVE_SWRESAMPLE 0
#endif

namespace {

using namespace cadrel;

constexpr uint32_t kFrames = 1024;

struct Path {
  const char* name;
  uint32_t source;
  uint32_t destination;
  bool mix;
  uint64_t gain;
  int swrSource;  // AVSampleFormat, or -1 when libswresample has no such format
  int swrDestination;
};

#if HAVE_SWRESAMPLE
constexpr int kS16 = AV_SAMPLE_FMT_S16;
constexpr int kS32 = AV_SAMPLE_FMT_S32;
#else
constexpr int kS16 = -1;
constexpr int kS32 = -1;
#endif

const Path kPaths[] = {
    {"16LE->32LE", SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, false,
     kUnityGain, kS16, kS32},
    {"24LE->32LE", SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, false,
     kUnityGain, -1, -1},
    {"32LE->16LE(x0.5)", SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN,
     false, 0x80000000, kS32, kS16},
    {"16LE->32LE(mix)", SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, true,
     kUnityGain, kS16, kS32},
};
constexpr uint32_t kChannelCounts[] = {2, 8, 32};

// Interleaved source and destination buffers of one path in one page-aligned block: the
// source at its start, the destination half a page past the next page boundary after the
// larger of the two (so memcpy may copy the larger size between them). Source noise,
// destination zero.
struct Buffers {
  static constexpr size_t kPage = 4096;

  Buffers(const Path& path, uint32_t channels)
      : sourceBytes(size_t(BytesPerSample(path.source)) * channels * kFrames),
        destinationBytes(size_t(BytesPerSample(path.destination)) * channels * kFrames),
        largerBytes(std::max(sourceBytes, destinationBytes)),
        block(static_cast<uint8_t*>(std::aligned_alloc(kPage, 2 * Pages(largerBytes) + kPage))),
        source(block),
        destination(block + Pages(largerBytes) + kPage / 2) {
    std::mt19937 random(channels);
    for (size_t b = 0; b < largerBytes; ++b) source[b] = uint8_t(random());
    std::memset(destination, 0, largerBytes);
  }
  ~Buffers() { std::free(block); }
  Buffers(const Buffers&) = delete;
  Buffers& operator=(const Buffers&) = delete;

  static size_t Pages(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

  size_t sourceBytes;
  size_t destinationBytes;
  size_t largerBytes;
  uint8_t* block;
  uint8_t* source;
  uint8_t* destination;
};

void Ours(benchmark::State& state, const Path& path, uint32_t channels) {
  Buffers buffers(path, channels);
  const ChannelGroup source{path.source, channels, 0, 0};
  const ChannelGroup destination{path.destination, channels, 0, 0};
  const void* sources[] = {buffers.source};
  void* destinations[] = {buffers.destination};
  std::vector<uint64_t> gains(channels, path.gain);
  for (auto _ : state) {
    const EngineResult result = ConvertGroupLists(
        kFrames, channels, path.mix, true, {1, &source}, sources, 0, 0, {1, &destination},
        destinations, 0, 0, path.gain == kUnityGain ? nullptr : gains.data());
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// The same conversion with the last channel of each group masked: the runs no longer cover
// their groups, so ConvertRun goes channel by channel.
void OursMasked(benchmark::State& state, const Path& path, uint32_t channels) {
  Buffers buffers(path, channels);
  const uint32_t lastChannel = 1u << (channels - 1);
  const ChannelGroup source{path.source, channels, 1, lastChannel};
  const ChannelGroup destination{path.destination, channels, 1, lastChannel};
  const void* sources[] = {buffers.source};
  void* destinations[] = {buffers.destination};
  std::vector<uint64_t> gains(channels, path.gain);
  for (auto _ : state) {
    const EngineResult result = ConvertGroupLists(
        kFrames, channels - 1, path.mix, true, {1, &source}, sources, 0, 0, {1, &destination},
        destinations, 0, 0, path.gain == kUnityGain ? nullptr : gains.data());
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void Memcpy(benchmark::State& state, const Path& path, uint32_t channels) {
  Buffers buffers(path, channels);
  for (auto _ : state) {
    std::memcpy(buffers.destination, buffers.source, buffers.largerBytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

#if HAVE_SWRESAMPLE
// libswresample converting the same buffers. With `withGain`, its rematrix applies the path's
// gain on the diagonal (the same work as ours); otherwise only the format changes.
void Swresample(benchmark::State& state, const Path& path, uint32_t channels, bool withGain) {
  Buffers buffers(path, channels);
  AVChannelLayout layout;
  av_channel_layout_default(&layout, int(channels));
  SwrContext* context = nullptr;
  std::vector<double> matrix(size_t(channels) * channels, 0.0);
  for (uint32_t c = 0; c < channels; ++c)
    matrix[c * channels + c] = double(path.gain) / 4294967296.0;
  if (swr_alloc_set_opts2(&context, &layout, AVSampleFormat(path.swrDestination), 48000, &layout,
                          AVSampleFormat(path.swrSource), 48000, 0, nullptr) < 0 ||
      (withGain && swr_set_matrix(context, matrix.data(), int(channels)) < 0) ||
      swr_init(context) < 0) {
    state.SkipWithError("libswresample refused the conversion");
    swr_free(&context);
    return;
  }
  const uint8_t* in[] = {buffers.source};
  uint8_t* out[] = {buffers.destination};
  for (auto _ : state) {
    const int converted = swr_convert(context, out, int(kFrames), in, int(kFrames));
    benchmark::DoNotOptimize(converted);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
  swr_free(&context);
  av_channel_layout_uninit(&layout);
}
#endif

std::string Name(const Path& path, uint32_t channels, const char* who) {
  return std::string(path.name) + "/ch:" + std::to_string(channels) + "/" + who;
}

void RegisterAll() {
  for (const Path& path : kPaths) {
    for (uint32_t channels : kChannelCounts) {
      benchmark::RegisterBenchmark(Name(path, channels, "cadrel").c_str(), Ours, path, channels);
      benchmark::RegisterBenchmark(Name(path, channels, "masked").c_str(), OursMasked, path,
                                   channels);
#if HAVE_SWRESAMPLE
      if (path.swrSource >= 0) {
        benchmark::RegisterBenchmark(Name(path, channels, "swr").c_str(), Swresample, path,
                                     channels, false);
        if (path.gain != kUnityGain) {
          benchmark::RegisterBenchmark(Name(path, channels, "swr-gain").c_str(), Swresample, path,
                                       channels, true);
        }
      }
#endif
      benchmark::RegisterBenchmark(Name(path, channels, "memcpy").c_str(), Memcpy, path, channels);
    }
  }
}

// Console output as usual, and a summary of the ratios after the run.
class SummaryReporter : public bench::RunTimeReporter {
 public:
  void PrintSummary() const {
    std::printf("\n%-18s %4s %12s %8s %11s %10s %12s\n", "path", "ch", "frames/s", "vs swr",
                "vs swr+gain", "vs memcpy", "masked f/s");
    for (const Path& path : kPaths) {
      for (uint32_t channels : kChannelCounts) {
        const double ours = Seconds(path, channels, "cadrel");
        const double masked = Seconds(path, channels, "masked");
        if (ours <= 0) continue;
        std::printf("%-18s %4u %12.3e %8s %11s %10s %12.3e\n", path.name, channels, kFrames / ours,
                    Ratio(Seconds(path, channels, "swr"), ours).c_str(),
                    Ratio(Seconds(path, channels, "swr-gain"), ours).c_str(),
                    Ratio(Seconds(path, channels, "memcpy"), ours).c_str(),
                    masked > 0 ? kFrames / masked : 0.0);
      }
    }
    std::printf(
        "ratios: reference time / our time (above 1.00x: faster than the reference). swr: format "
        "change only;\nswr+gain: the same gain through libswresample's matrix; memcpy: the larger "
        "buffer copied;\nmasked: the last channel of each group masked (channels - 1 converted, "
        "frames/s).\n");
  }

 private:
  double Seconds(const Path& path, uint32_t channels, const char* who) const {
    return RunTimeReporter::Seconds(Name(path, channels, who));
  }
};

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
