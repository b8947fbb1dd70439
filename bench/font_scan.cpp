// The font-folder scan (zq/render: the directory walk, each file's TrueType directory and name
// table read by our own reader, the family list built) over the machine's font folders,
// beside FreeType doing the same work in the same run: the same walk, then FT_New_Face on
// every face of every file for its family and style names, kept in a list. Before timing, the
// two must find the same number of faces; how many faces they name alike is printed (FreeType
// prefers the typographic family where a font has one, so a few differ by design). The
// summary gives our scans per second and FreeType's time over ours.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench/RunTimes.h"
#include "zq/render/FontScan.h"
#include "zq/render/Sfnt.h"

namespace {

struct FreeTypeFace {
  std::string family;
  std::string style;
};

// Every face of every file through FreeType.
size_t ScanWithFreeType(FT_Library library, const std::vector<std::string>& files,
                        std::vector<FreeTypeFace>& faces) {
  faces.clear();
  for (const std::string& path : files) {
    FT_Long count = 1;
    for (FT_Long index = 0; index < count; ++index) {
      FT_Face face = nullptr;
      if (FT_New_Face(library, path.c_str(), index, &face) != 0) break;
      count = face->num_faces;
      faces.push_back(
          {face->family_name ? face->family_name : "", face->style_name ? face->style_name : ""});
      FT_Done_Face(face);
    }
  }
  return faces.size();
}

std::vector<std::string> NativeFiles() {
  std::vector<std::string> files;
  for (const ZQ::WideString& path :
       ZQ::LFontFileInfo::ListFontFiles(ZQ::LFontFileInfo::GetFontFolders())) {
    files.push_back(ZQ::NarrowString(path).GetString());
  }
  return files;
}

std::string Lower(std::string text) {
  for (char& c : text) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

struct Comparison {
  size_t files = 0;
  size_t ourFaces = 0;
  size_t freeTypeFaces = 0;
  size_t alike = 0;
};

Comparison Compare(FT_Library library) {
  Comparison c;
  const std::vector<std::string> files = NativeFiles();
  c.files = files.size();
  std::vector<FreeTypeFace> reference;
  for (const std::string& path : files) {
    std::vector<FreeTypeFace> theirs;
    ScanWithFreeType(library, {path}, theirs);
    ZQ::FileSfntSource source(ZQ::WideString(path.c_str()));
    ZQ::SfntNames ours;
    if (source.IsOpen() && ZQ::ReadSfntNames(source, ours) >= 0) c.ourFaces += ours.faceCount;
    c.freeTypeFaces += theirs.size();
    for (size_t face = 0; face < theirs.size(); ++face) {
      for (const ZQ::SfntNamePair& pair : ours.pairs) {
        if (pair.face != face) continue;
        c.alike += ZQ::NarrowString(pair.family).GetString() == theirs[face].family &&
                   ZQ::NarrowString(pair.subfamily).GetString() == Lower(theirs[face].style);
        break;
      }
    }
  }
  return c;
}

class SummaryReporter : public bench::RunTimeReporter {
 public:
  void PrintSummary(const Comparison& c) const {
    const double ours = Seconds("font_scan/ours");
    std::printf("\n%zu font files, %zu faces (FreeType: %zu), %zu named alike by both\n", c.files,
                c.ourFaces, c.freeTypeFaces, c.alike);
    if (ours <= 0) return;
    std::printf("%-12s %12s %14s\n", "scan", "scans/s", "vs FreeType");
    std::printf("%-12s %12.1f %14s\n", "font folders", 1 / ours,
                Ratio(Seconds("font_scan/freetype"), ours).c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) {
    std::fprintf(stderr, "FreeType does not start\n");
    return 1;
  }
  const Comparison comparison = Compare(library);
  if (comparison.files == 0 || comparison.ourFaces != comparison.freeTypeFaces) {
    std::fprintf(stderr, "font scan: %zu files, %zu faces against FreeType's %zu; not timed\n",
                 comparison.files, comparison.ourFaces, comparison.freeTypeFaces);
  } else {
    benchmark::RegisterBenchmark("font_scan/ours", [](benchmark::State& state) {
      for (auto _ : state) {
        benchmark::DoNotOptimize(ZQ::LFontFileInfo::ScanFontFolder());
      }
      state.counters["families"] = double(ZQ::LFontFileInfo::GetFontFileList().GetCount());
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("font_scan/freetype", [library](benchmark::State& state) {
      std::vector<FreeTypeFace> faces;
      for (auto _ : state) {
        benchmark::DoNotOptimize(ScanWithFreeType(library, NativeFiles(), faces));
      }
    })->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary(comparison);
  benchmark::Shutdown();
  ZQ::LFontFileInfo::ClearFontFiles();
  FT_Done_FreeType(library);
  return 0;
}
