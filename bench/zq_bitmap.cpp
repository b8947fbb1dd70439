// Loading a 648x400 PNG (the panel's background size) as a framework bitmap: cold (read
// from the embedded resource and decoded on every load, as when no one holds the image) and
// through the image cache (someone holds it), beside platform/ui's bare PNG decode of the
// same bytes in the same run. Before timing, the bitmap's pixels must equal the bare decode.
// The summary gives loads per second and the bare decode's time over ours (above 1x: the
// load is faster than decoding).
//
// Colorizing the loaded bitmap with a solid colorizer (ApplyColorizer: a coloured copy),
// beside a plain loop doing the same work in the same run: copying the pixels into a new
// buffer and working the tint out for each byte of each pixel in single precision. Before
// timing, both must give the same pixels. The summary gives the plain loop's time over ours.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/RunTimes.h"
#include "platform/ui/Png.h"
#include "platform/ui/Resources.h"
#include "zq/render/Bitmap.h"
#include "zq/render/Colorizer.h"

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

// The tint's factor and colour (m = alpha x colour alpha = 0.6).
constexpr float kAlpha = 0.75f;
const ZQ::ColorF kTint(0.9f, 0.35f, 0.1f, 0.8f);

// The reference: a copy of the pixels with every colour byte tinted by the formula itself.
ui::PixelBuffer PlainColorize(const ui::PixelBuffer& source) {
  ui::PixelBuffer out(source.Width(), source.Height());
  const float m = kAlpha * kTint.alpha;
  const float tinted[3] = {m * kTint.blue, m * kTint.green, m * kTint.red};
  for (int y = 0; y < source.Height(); ++y) {
    const uint8_t* from = reinterpret_cast<const uint8_t*>(source.Row(y));
    uint8_t* to = reinterpret_cast<uint8_t*>(out.Row(y));
    for (int x = 0; x < source.Width(); ++x, from += 4, to += 4) {
      for (int channel = 0; channel < 3; ++channel) {
        const float value =
            (float(from[channel]) / 255.0f * (1.0f - m) + tinted[channel]) * 255.0f + 0.5f;
        to[channel] = value <= 0.0f ? 0 : value >= 255.0f ? 255 : uint8_t(value);
      }
      to[3] = from[3];
    }
  }
  return out;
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
    const double plain = Seconds("colorize/plain_loop");
    const double ours = Seconds("colorize/apply_colorizer");
    if (plain > 0 && ours > 0) {
      std::printf("\n%-16s %12s %16s\n", "colorize", "us", "vs plain loop");
      std::printf("%-16s %12.1f %16s\n", "solid 648x400", ours * 1e6, Ratio(plain, ours).c_str());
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

  const ZQ::RCPtr<ZQ::LColorizer> tint =
      ZQ::LColorizer::Create(kTint, ZQ::LColorizer::kSolid, ZQ::ColorF(), {}, {});
  if (!SamePixels(ZQ::LBitmap::ApplyColorizer(tint, kAlpha, 0, 0, ZQ::LBitmap::LoadFromFile(kPath),
                                              nullptr),
                  PlainColorize(reference.pixels))) {
    std::fprintf(stderr, "the colorized bitmap does not match the plain loop; not timed\n");
    return 1;
  }
  benchmark::RegisterBenchmark("colorize/plain_loop", [&reference](benchmark::State& state) {
    for (auto _ : state) {
      ui::PixelBuffer out = PlainColorize(reference.pixels);
      benchmark::DoNotOptimize(out.Data());
    }
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("colorize/apply_colorizer", [&tint](benchmark::State& state) {
    // Held for this benchmark only, so that the cold loads decode again.
    const ZQ::RCPtr<ZQ::LBitmap> image = ZQ::LBitmap::LoadFromFile(kPath);
    for (auto _ : state) {
      ZQ::RCPtr<ZQ::LBitmap> out = ZQ::LBitmap::ApplyColorizer(tint, kAlpha, 0, 0, image, nullptr);
      benchmark::DoNotOptimize(out.Get());
    }
  })->Unit(benchmark::kMicrosecond);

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
