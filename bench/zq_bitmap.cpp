// Loading a 648x400 PNG (the panel's background size) as a framework bitmap: cold (read
// from the embedded resource and decoded on every load, as when no one holds the image) and
// through the image cache (someone holds it), beside platform/ui's bare PNG decode of the
// same bytes in the same run. Before timing, the bitmap's pixels must equal the bare decode.
// The summary gives loads per second and the bare decode's time over ours (above 1x: the
// load is faster than decoding).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/RunTimes.h"
#include "platform/ui/Png.h"
#include "platform/ui/Resources.h"
#include "zq/render/Bitmap.h"

namespace {

constexpr int kWidth = 648;
constexpr int kHeight = 400;
constexpr char16_t kPath[] = u"::backgroundLarge.png";

// A gradient with some texture and varying alpha, so the file compresses as a skin's does.
std::vector<uint8_t> MakeFile() {
  ui::PixelBuffer pixels(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      pixels.Set(
          x, y,
          ui::Argb(uint32_t(128 + ((x + y) & 127)), uint32_t(x * 255 / kWidth),
                   uint32_t(y * 255 / kHeight), uint32_t(((x * 7 + y * 13) ^ (x >> 3)) & 255)));
    }
  }
  std::vector<uint8_t> file;
  std::string error;
  if (!ui::EncodePng(pixels, file, error)) std::fprintf(stderr, "encode: %s\n", error.c_str());
  return file;
}

bool SamePixels(const ZQ::RCPtr<ZQ::LBitmap>& bitmap, const ui::PixelBuffer& reference) {
  const ZQ::NativeImage* image = bitmap ? bitmap->GetNativeBitmap() : nullptr;
  if (image == nullptr || image->GetWidth() != reference.Width() ||
      image->GetHeight() != reference.Height()) {
    return false;
  }
  for (int y = 0; y < reference.Height(); ++y) {
    for (int x = 0; x < reference.Width(); ++x) {
      uint32_t argb = 0;
      if (!image->GetPixel(x, y, &argb) || argb != reference.At(x, y)) return false;
    }
  }
  return true;
}

class SummaryReporter : public bench::RunTimeReporter {
 public:
  void PrintSummary() const {
    const double decode = Seconds("bitmap_load/png_decode");
    std::printf("\n%-16s %12s %16s\n", "load", "loads/s", "vs bare decode");
    for (const char* kind : {"cold", "cached"}) {
      const double ours = Seconds(std::string("bitmap_load/") + kind);
      if (ours <= 0) continue;
      std::printf("%-16s %12.1f %16s\n", kind, 1 / ours, Ratio(decode, ours).c_str());
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<uint8_t> file = MakeFile();
  const std::array<ui::ResourceEntry, 1> entries = {
      ui::ResourceEntry{u"GDIPLUS", u"BACKGROUNDLARGE_PNG", file}};
  ui::ScopedResourceTable table(entries);
  const ui::PngImage reference = ui::DecodePng(file.data(), file.size());
  if (!reference.Ok() || !SamePixels(ZQ::LBitmap::LoadFromFile(kPath), reference.pixels)) {
    std::fprintf(stderr, "the bitmap does not match the bare decode; not timed\n");
    return 1;
  }

  benchmark::RegisterBenchmark("bitmap_load/png_decode", [&file](benchmark::State& state) {
    for (auto _ : state) {
      ui::PngImage image = ui::DecodePng(file.data(), file.size());
      benchmark::DoNotOptimize(image.pixels.Data());
    }
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("bitmap_load/cold", [](benchmark::State& state) {
    for (auto _ : state) {
      // The only reference goes at the end of each pass, so the next load decodes again.
      ZQ::RCPtr<ZQ::LBitmap> bitmap = ZQ::LBitmap::LoadFromFile(kPath);
      benchmark::DoNotOptimize(bitmap.Get());
    }
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("bitmap_load/cached", [](benchmark::State& state) {
    const ZQ::RCPtr<ZQ::LBitmap> held = ZQ::LBitmap::LoadFromFile(kPath);
    for (auto _ : state) {
      ZQ::RCPtr<ZQ::LBitmap> bitmap = ZQ::LBitmap::LoadFromFile(kPath);
      benchmark::DoNotOptimize(bitmap.Get());
    }
  })->Unit(benchmark::kNanosecond);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
