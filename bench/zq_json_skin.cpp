// Benchmark of loading a JSON application descriptor beside the JSON library's bare parse of
// the same bytes, in the same run: the difference is what reading the document into the skin
// model costs (creating and interning colorizers, parts, docked parts, non-client lists,
// looks, identifiers, control and skin descriptors, layouts, fonts and string tables).
//
// Two documents, generated here: one of the product's size (4 colorizers, 27 parts, one
// non-client list, 20 looks, 32 control skins, a main window of 40 controls with fonts, string
// tables and layouts, and a second small skin) and a synthetic one ten times larger in every
// list. After the run a summary gives both times and the ratio parse / load (0.25x: loading
// takes four times as long as parsing alone).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/RunTimes.h"
#include "zq/skin/JsonSkin.h"

namespace {

using ZQ::Json;

// Builds one axis of a layout; the caller uses it for both x and y. The index only varies the
// shape: i = 3 gives reference "client", position offset 7 and a "self" size of 0.0 plus 19, while
// i = 4 gives the sibling, offset 8 and a size of 1.0 times "~WID~" + sibling plus 20.
Json Placement(const std::string& sibling, int i) {
  Json p;
  p["position"] = {{"anchor", 0.0},
                   {"docked", false},
                   {"reference", i % 3 == 0 ? "client" : sibling},
                   {"relOffset", 0.0},
                   {"absOffset", 4 + i % 7}};
  p["size"] = {{"reference", i % 2 ? "self" : "~WID~" + sibling},
               {"relOffset", i % 2 ? 0.0 : 1.0},
               {"absOffset", 16 + i % 30}};
  p["minSize"] = {{"reference", "self"}, {"relOffset", 0.0}, {"absOffset", 0}};
  p["maxSize"] = {{"reference", "children"}, {"relOffset", 1.0}, {"absOffset", 0}};
  return p;
}

// Each control is placed relative to the one before it, so the layouts form a chain: control5
// names control4, and control0 names "parent".
Json SubControl(int i, const std::string& cls, const std::string& skin) {
  const std::string sibling = i == 0 ? std::string("parent") : "control" + std::to_string(i - 1);
  Json c = {{"name", "control" + std::to_string(i)}, {"class", cls}, {"skin", skin}};
  c["font"] = {{"family", "DejaVu Sans"}, {"size", 8.25}, {"style", i % 2}, {"xOverflow", "expand"}};
  // Json::array keeps this a list although it has one entry; a bare brace list can be taken by the
  // library for an object or for the entry itself.
  c["stringTable"] = Json::array(
      {{{"id", "LABEL"}, {"strings", Json::array({{{"lcid", 9}, {"text", "Label " + std::to_string(i)}},
                                                  {{"lcid", 1031}, {"text", "Etikett"}}})}}});
  if (i % 4 == 0) {
    c["createParams"] = Json::array({{{"id", "INITIAL_VALUE"}, {"type", "integer"}, {"value", "3"}}});
  }
  // tabStop cycles through -1, 0, 1, 2, 3.
  c["layout"] = {{"clip", true}, {"zOrder", i}, {"tabStop", i % 5 - 1}, {"visible", true},
                 {"lOrder", i}};
  c["layout"]["xPlacement"] = Placement(sibling, i);
  c["layout"]["yPlacement"] = Placement(sibling, i + 1);
  return c;
}

// A descriptor with every list `scale` times the product's.
std::string Descriptor(int scale) {
  Json doc = {{"version", 2}, {"name", "ControlPanel"}, {"locales", {9, 1031}}};
  // These counts also serve as moduli below, so a generated reference names an entry that exists
  // at either scale.
  const int colorizers = 4 * scale, parts = 27 * scale, looks = 20 * scale, skins = 32 * scale;
  for (int i = 0; i < colorizers; ++i) {
    char colour[16];
    // The mask keeps each channel to two hex digits, so the text is nine characters and its
    // terminator. For i = 3 the products 111, 273 and 159 give "#6F119FFF".
    std::snprintf(colour, sizeof colour, "#%02X%02X%02XFF", (i * 37) & 255, (i * 91) & 255,
                  (i * 53) & 255);
    // The member starts as null and the first push_back turns it into an array.
    doc["colorizers"].push_back({{"name", "Colorizer" + std::to_string(i)}, {"type", "solid"},
                                 {"color", colour}});
  }
  for (int i = 0; i < parts; ++i) {
    Json p = {{"name", "Part" + std::to_string(i)}, {"width", 10 + i % 40}, {"height", 8 + i % 30},
              {"resize", i % 3 == 0 ? "tile" : "stretch"}};
    // Every third part takes an image and the others a colorizer: 9 and 18 of the 27 at scale 1.
    // As i % 3 is 2 here, i % 9 can only be 2, 5 or 8, so three image names are shared by all
    // these parts.
    if (i % 3 == 2) {
      p["imageFile"] = "image" + std::to_string(i % 9) + ".png";
      p["imageLocX"] = i;
      p["imageLocY"] = 0;
    } else {
      p["colorizer"] = "Colorizer" + std::to_string(i % colorizers);
      p["colorizerAlphaMod"] = 0.5 + (i % 5) / 10.0;
    }
    doc["parts"].push_back(p);
  }
  for (int i = 0; i < scale; ++i) {
    Json list = {{"name", "Frame" + std::to_string(i)}};
    for (int k = 0; k < 4; ++k) {
      list["parts"].push_back({{"name", "Part" + std::to_string((i + k) % parts)},
                               {"offsetLeft", k}, {"offsetTop", k}, {"width", 2 + k}});
    }
    doc["nonClientLists"].push_back(list);
  }
  for (int i = 0; i < looks; ++i) {
    Json look = {{"name", "Look" + std::to_string(i)}};
    look["clientPart"] = {{"name", "Part" + std::to_string(i % parts)}, {"offsetLeft", 0},
                          {"offsetTop", 0}, {"offsetRight", i % 3}, {"offsetBottom", 0}};
    // Of 20 looks, 5 have a frame and 10 have text, the framed ones among them; the other 10 have
    // only a client part.
    if (i % 4 == 0) look["nonClientList"] = "Frame" + std::to_string(i % scale);
    if (i % 2 == 0) {
      look["text"] = {{"xAlignment", 0.5}, {"xRelOffset", {0.0, 1.0}}, {"xAbsOffset", {2, -2}},
                      {"yAlignment", 0.5}, {"yRelOffset", {0.0, 1.0}}, {"yAbsOffset", {1, -1}},
                      {"part", "Part" + std::to_string((i + 1) % parts)}};
    }
    doc["looks"].push_back(look);
  }
  for (int i = 0; i < skins; ++i) {
    // Skin i belongs to class i % 12, so Skin0, Skin12 and Skin24 share Framework.Control0. The
    // null in lookList is an entry without a look.
    doc["controls"].push_back({{"class", "Framework.Control" + std::to_string(i % 12)},
                               {"skin", "Skin" + std::to_string(i)},
                               {"lookList", {"Look" + std::to_string(i % looks), nullptr,
                                             "Look" + std::to_string((i + 1) % looks)}}});
  }
  Json main = {{"name", "Main"}, {"font", {{"family", "DejaVu Sans"}, {"size", 9.0}}}};
  for (int i = 0; i < 40 * scale; ++i) {
    // The class is taken from the skin's index, not from i, to match a pair declared in
    // "controls". At scale 1, i = 35 gives Skin3 and Control3; i % 12 alone would give Control11,
    // which has no Skin3.
    main["subControls"].push_back(SubControl(i, "Framework.Control" + std::to_string(i % skins % 12),
                                             "Skin" + std::to_string(i % skins)));
  }
  Json compact = {{"name", "Compact"}, {"suffixes", {"Small"}}};
  for (int i = 0; i < 5 * scale; ++i) {
    compact["subControls"].push_back(SubControl(i, "Framework.Control" + std::to_string(i % skins % 12),
                                                "Skin" + std::to_string(i % skins)));
  }
  // Copies both skins, so their subControls must be complete by now.
  doc["skins"] = Json::array({main, compact});
  return doc.dump(1, '\t');
}

void Load(benchmark::State& state, int scale) {
  const std::string text = Descriptor(scale);
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  for (auto _ : state) {
    // Declared inside the loop so that each pass reads into empty objects; destroying them is
    // therefore timed too.
    ZQ::RCPtr<ZQ::LApplicationDescriptor> descriptor;
    ZQ::ControlSkinTable table;
    if (ZQ::ReadApplicationDescriptorBytes(descriptor, table, u"::", bytes) != ZQ::S_OK) {
      state.SkipWithError(ZQ::GetLastSkinReadError().c_str());
      break;
    }
    benchmark::DoNotOptimize(descriptor.Get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void Parse(benchmark::State& state, int scale) {
  const std::string text = Descriptor(scale);
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  for (auto _ : state) {
    // No callback, exceptions on, comments not accepted. The document is destroyed in each pass,
    // so its release is timed as in Load.
    Json document = Json::parse(bytes.begin(), bytes.end(), nullptr, true, false);
    benchmark::DoNotOptimize(document.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

constexpr int kScales[] = {1, 10};

// Registration and summary both build the key here, for example "descriptor/load/x10"; a time is
// found only if the two agree.
std::string Name(const char* who, int scale) {
  return std::string("descriptor/") + who + "/x" + std::to_string(scale);
}

}  // namespace

int main(int argc, char** argv) {
  for (const int scale : kScales) {
    benchmark::RegisterBenchmark(Name("load", scale).c_str(), Load, scale)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(Name("parse", scale).c_str(), Parse, scale)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so anything left is an error and ends the program
  // before a benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%6s %10s %12s %12s %12s\n", "scale", "bytes", "load us", "parse us", "parse/load");
  for (const int scale : kScales) {
    // Seconds can be asked only after the run, which fills the reporter.
    const double load = reporter.Seconds(Name("load", scale));
    const double parse = reporter.Seconds(Name("parse", scale));
    // The descriptor is generated again just for its size; it depends on the scale alone, so the
    // size equals that of the measured bytes.
    std::printf("%6d %10zu %12.1f %12.1f %12s\n", scale, Descriptor(scale).size(), load * 1e6,
                parse * 1e6, bench::RunTimeReporter::Ratio(parse, load).c_str());
  }
  std::printf(
      "parse/load: the JSON library's parse of the bytes / the whole load (below 1.00x: the "
      "share of the load that is parsing).\n");
  benchmark::Shutdown();
  return 0;
}
