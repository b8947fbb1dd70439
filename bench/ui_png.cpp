// PNG decoding through platform/ui (libpng's full reader with its expansions, to straight
// BGRA) beside libpng's own simplified API reading the same file into the same BGRA layout,
// in the same run. Files: a 648x400 frame (the panel's size) as 8-bit RGBA, as 8-bit RGB
// interlaced, and as an 8-bit palette image; before timing, both decoders must give the same
// pixels. The summary gives our images per second and the simplified API's time over ours.
#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/RunTimes.h"
#include "platform/ui/Png.h"

namespace {

constexpr int kWidth = 648;
constexpr int kHeight = 400;

struct Kind {
  const char* name;
  int colorType;
  bool interlaced;
};
constexpr Kind kKinds[] = {
    {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, false},
    {"rgb_interlaced", PNG_COLOR_TYPE_RGB, true},
    {"palette", PNG_COLOR_TYPE_PALETTE, false},
};

// Samples of pixel (x, y): a gradient with some texture, so the file compresses as a skin does.
void Sample(int x, int y, uint8_t* rgba) {
  rgba[0] = uint8_t(x * 255 / kWidth);
  rgba[1] = uint8_t(y * 255 / kHeight);
  rgba[2] = uint8_t((x * 7 + y * 13) ^ (x >> 3));
  rgba[3] = uint8_t(128 + ((x + y) & 127));
}

void Append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void NoFlush(png_structp) {}

bool WriteRows(png_structp png, png_infop info, const Kind& kind, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, kWidth, kHeight, 8, kind.colorType,
               kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (kind.colorType == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)};
    png_set_PLTE(png, info, palette, 256);
  }
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  return true;
}

std::vector<uint8_t> MakeFile(const Kind& kind) {
  const int channels = kind.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                       : kind.colorType == PNG_COLOR_TYPE_RGB     ? 3
                                                                  : 1;
  std::vector<std::vector<uint8_t>> samples(kHeight, std::vector<uint8_t>(kWidth * channels));
  std::vector<png_bytep> rows;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t rgba[4];
      Sample(x, y, rgba);
      if (channels == 1)
        samples[y][x] = rgba[2];
      else
        std::memcpy(&samples[y][size_t(x * channels)], rgba, size_t(channels));
    }
    rows.push_back(samples[y].data());
  }
  std::vector<uint8_t> file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &file, Append, NoFlush);
  if (!WriteRows(png, info, kind, rows)) file.clear();
  png_destroy_write_struct(&png, &info);
  return file;
}

// libpng's simplified API, into 32-bit BGRA (the same byte order as our pixels).
bool DecodeSimplified(const std::vector<uint8_t>& file, std::vector<uint32_t>& pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
  image.format = PNG_FORMAT_BGRA;
  pixels.resize(size_t(image.width) * image.height);
  const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

std::string Name(const Kind& kind, const char* who) {
  return std::string("png_decode/") + kind.name + "/" + who;
}

void RegisterAll() {
  for (const Kind& kind : kKinds) {
    const std::vector<uint8_t> file = MakeFile(kind);
    const ui::PngImage ours = ui::DecodePng(file.data(), file.size());
    std::vector<uint32_t> reference;
    if (file.empty() || !ours.Ok() || !DecodeSimplified(file, reference) ||
        std::memcmp(reference.data(), ours.pixels.Data(), reference.size() * 4) != 0) {
      std::fprintf(stderr, "png %s: the decoders disagree or failed; not timed\n", kind.name);
      continue;
    }
    benchmark::RegisterBenchmark(Name(kind, "ours").c_str(), [file](benchmark::State& state) {
      for (auto _ : state) {
        ui::PngImage image = ui::DecodePng(file.data(), file.size());
        benchmark::DoNotOptimize(image.pixels.Data());
      }
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(Name(kind, "simplified").c_str(), [file](benchmark::State& state) {
      std::vector<uint32_t> pixels;
      for (auto _ : state) {
        DecodeSimplified(file, pixels);
        benchmark::DoNotOptimize(pixels.data());
      }
    })->Unit(benchmark::kMicrosecond);
  }
}

class SummaryReporter : public bench::RunTimeReporter {
 public:
  void PrintSummary() const {
    std::printf("\n%-16s %12s %16s\n", "file", "images/s", "vs simplified");
    for (const Kind& kind : kKinds) {
      const double ours = Seconds(Name(kind, "ours"));
      if (ours <= 0) continue;
      std::printf("%-16s %12.1f %16s\n", kind.name, 1 / ours,
                  Ratio(Seconds(Name(kind, "simplified")), ours).c_str());
    }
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
