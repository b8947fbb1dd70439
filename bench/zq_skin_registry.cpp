// Benchmarks of the skin model's registries beside std::map with the same keys, in the same
// run, in two workloads:
//
// - parts: creating N registered visual parts (anonymous colorizer fills of N sizes: the
//   sorted registry is searched by halving and the new part inserted at its place) and
//   releasing them all in a shuffled order (each last release finds the part in the registry
//   and removes it). The reference files a payload of the same keys in a std::map and erases
//   them in the same order. Counts 1,000, 10,000 and 100,000.
// - descriptors: what a skin reader does for N sibling sub-controls: N control descriptors
//   created under one skin (each registers the descriptor and interns its control identifier,
//   sorted by its text), then released in a shuffled order. The reference files a payload
//   under the same identifier texts in a std::map. Counts 1,000, 4,000 and 8,000.
// - siblings: an XML skins document of N sibling sub-controls under one control loaded by the
//   XML back end and released (each sub-control added to its parent's list, which is then
//   sorted and rebuilt). The reference is the descriptors workload's registry run above: the
//   same N descriptors without the document and the list. Counts 1,000 and 4,000.
//
// After the run a summary gives, for each workload, the time per object, the ratio reference /
// registry (below 1.00x: the registry is slower) and the growth of the time per object from
// the smallest count (1.00x: the cost of an object does not depend on how many there are;
// about the ratio of the counts: every object costs a pass over all the others).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/RunTimes.h"
#include "zq/skin/ControlDescriptor.h"
#include "zq/skin/VisualPartDescriptor.h"
#include "zq/skin/XmlSkin.h"

namespace {

using ZQ::LColorizer;
using ZQ::LControlDescriptor;
using ZQ::LVisualPartDescriptor;
using ZQ::RCPtr;
using ZQ::WideString;

constexpr int64_t kCounts[] = {1000, 10000, 100000};
constexpr int64_t kDescriptorCounts[] = {1000, 4000, 8000};
constexpr int64_t kSiblingCounts[] = {1000, 4000};

std::vector<size_t> ReleaseOrder(size_t n) {
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(12345));
  return order;
}

void Registry(benchmark::State& state, int64_t count) {
  const std::vector<size_t> order = ReleaseOrder(size_t(count));
  const RCPtr<LColorizer> fill =
      LColorizer::Create(ZQ::ColorF(0.2f, 0.4f, 0.6f, 1), LColorizer::kSolid, {}, {}, {});
  std::vector<RCPtr<LVisualPartDescriptor>> held(static_cast<size_t>(count));
  for (auto _ : state) {
    for (int64_t i = 0; i < count; ++i) {
      held[size_t(i)] = LVisualPartDescriptor::CreateColorizerPart(
          fill, {int32_t(i % 1000) + 1, int32_t(i / 1000) + 1}, 0, 1.0f, {});
    }
    for (const size_t i : order) held[i] = nullptr;
    if (LVisualPartDescriptor::GetRegistry().GetCount() != 0) state.SkipWithError("left over");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

// The same keys (the part's size) and a payload of the part's size, in a std::map.
struct Payload {
  unsigned char bytes[sizeof(LVisualPartDescriptor)];
};

void Map(benchmark::State& state, int64_t count) {
  const std::vector<size_t> order = ReleaseOrder(size_t(count));
  std::vector<std::pair<int32_t, int32_t>> keys(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    keys[size_t(i)] = {int32_t(i % 1000) + 1, int32_t(i / 1000) + 1};
  }
  for (auto _ : state) {
    std::map<std::pair<int32_t, int32_t>, std::unique_ptr<Payload>> map;
    for (const auto& key : keys) {
      auto found = map.find(key);
      if (found == map.end()) map.emplace(key, std::make_unique<Payload>());
    }
    for (const size_t i : order) map.erase(keys[i]);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

// N sibling descriptors of class "Button" named "b<i>" in the skin "main" of "Panel", created
// and released in a shuffled order.
std::vector<WideString> DescriptorNames(int64_t count) {
  std::vector<WideString> names;
  for (int64_t i = 0; i < count; ++i) {
    const std::string text = "b" + std::to_string(i);
    names.push_back(WideString(std::u16string(text.begin(), text.end()).c_str()));
  }
  return names;
}

void Descriptors(benchmark::State& state, int64_t count) {
  const std::vector<size_t> order = ReleaseOrder(size_t(count));
  const std::vector<WideString> names = DescriptorNames(count);
  const WideString className(u"Button"), owner(u"Panel"), skin(u"main");
  std::vector<RCPtr<LControlDescriptor>> held(static_cast<size_t>(count));
  for (auto _ : state) {
    for (int64_t i = 0; i < count; ++i) {
      held[size_t(i)] = LControlDescriptor::Create(className, names[size_t(i)], owner, skin);
    }
    for (const size_t i : order) held[i] = nullptr;
    if (LControlDescriptor::GetRegistry().GetCount() != 0) state.SkipWithError("left over");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

struct DescriptorPayload {
  unsigned char bytes[sizeof(LControlDescriptor)];
};

// The same identifier texts as keys ("Panel:main:b<i>"), a payload of a descriptor's size.
void DescriptorMap(benchmark::State& state, int64_t count) {
  const std::vector<size_t> order = ReleaseOrder(size_t(count));
  const std::vector<WideString> names = DescriptorNames(count);
  std::vector<std::u16string> keys;
  for (const WideString& name : names) {
    keys.push_back(u"Panel:main:" + std::u16string(name.GetView()));
  }
  for (auto _ : state) {
    std::map<std::u16string, std::unique_ptr<DescriptorPayload>> map;
    for (const auto& key : keys) {
      auto found = map.find(key);
      if (found == map.end()) map.emplace(key, std::make_unique<DescriptorPayload>());
    }
    for (const size_t i : order) map.erase(keys[i]);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

// <Skins><Skin Name="main"><SubControl Class="Panel" Name="panel"> with N children "b<i>"
// of class Button, each with its own skin and a layout order, in reverse order of the sort.
std::vector<uint8_t> SiblingDocument(int64_t count) {
  std::string text =
      "<Document><Skins><Skin Name=\"main\">"
      "<SubControl Class=\"Panel\" Name=\"panel\"><Skin Name=\"main\"/>";
  for (int64_t i = 0; i < count; ++i) {
    text += "<SubControl Class=\"Button\" Name=\"b" + std::to_string(i) + "\" LayoutOrder=\"" +
            std::to_string(count - i) + "\"><Skin Name=\"main\"/></SubControl>";
  }
  text += "</SubControl></Skin></Skins></Document>";
  return std::vector<uint8_t>(text.begin(), text.end());
}

void Siblings(benchmark::State& state, int64_t count) {
  const std::vector<uint8_t> document = SiblingDocument(count);
  for (auto _ : state) {
    auto backend = std::make_unique<ZQ::XmlSkinStorageBackend>(u"App");
    if (backend->LoadSkinsDocument(document) != ZQ::S_OK) state.SkipWithError("load failed");
    const RCPtr<LControlDescriptor> panel =
        backend->GetSkins().GetAt(0)->GetSkinDescriptor()->GetSubControls()->GetAt(0);
    if (panel->GetSkinDescriptor()->GetSubControls()->GetCount() != uint32_t(count)) {
      state.SkipWithError("sub-controls missing");
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

std::string SiblingName(int64_t count) {
  return "siblings/xml_load/" + std::to_string(count);
}

// The largest count runs once (it takes seconds); the library then adds the iteration count
// to the name.
constexpr int64_t kOnce = 100000;

std::string Name(const char* who, int64_t count) {
  return std::string("create_release/") + who + "/" + std::to_string(count);
}

std::string DescriptorName(const char* who, int64_t count) {
  return std::string("descriptors/") + who + "/" + std::to_string(count);
}

std::string ReportedName(const char* who, int64_t count) {
  return Name(who, count) + (count >= kOnce ? "/iterations:1" : "");
}

}  // namespace

int main(int argc, char** argv) {
  for (const int64_t n : kCounts) {
    auto* registry = benchmark::RegisterBenchmark(Name("registry", n).c_str(), Registry, n);
    auto* map = benchmark::RegisterBenchmark(Name("map", n).c_str(), Map, n);
    if (n >= kOnce) {
      registry->Iterations(1);
      map->Iterations(1);
    }
    registry->Unit(benchmark::kMillisecond);
    map->Unit(benchmark::kMillisecond);
  }
  for (const int64_t n : kDescriptorCounts) {
    benchmark::RegisterBenchmark(DescriptorName("registry", n).c_str(), Descriptors, n)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(DescriptorName("map", n).c_str(), DescriptorMap, n)
        ->Unit(benchmark::kMillisecond);
  }
  for (const int64_t n : kSiblingCounts) {
    benchmark::RegisterBenchmark(SiblingName(n).c_str(), Siblings, n)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto summary = [&](const char* title, const auto& counts, const auto& name) {
    std::printf("\n%s\n%8s %16s %16s %12s %14s\n", title, "objects", "registry ns/obj",
                "map ns/obj", "map/registry", "growth/object");
    double first = 0;
    for (const int64_t n : counts) {
      const double registry = reporter.Seconds(name("registry", n));
      const double map = reporter.Seconds(name("map", n));
      if (registry <= 0 || map <= 0) continue;
      const double perObject = registry / double(n);
      if (first == 0) first = perObject;
      std::printf("%8lld %16.1f %16.1f %12s %14s\n", static_cast<long long>(n), perObject * 1e9,
                  map * 1e9 / double(n), bench::RunTimeReporter::Ratio(map, registry).c_str(),
                  bench::RunTimeReporter::Ratio(perObject, first).c_str());
    }
  };
  summary("parts (anonymous colorizer fills)", kCounts, ReportedName);
  summary("descriptors (sibling sub-controls)", kDescriptorCounts, DescriptorName);
  std::printf("\nsiblings (XML load of N sub-controls of one control)\n%8s %16s %16s %12s %14s\n",
              "objects", "load ns/obj", "create ns/obj", "create/load", "growth/object");
  double firstLoad = 0;
  for (const int64_t n : kSiblingCounts) {
    const double load = reporter.Seconds(SiblingName(n));
    const double create = reporter.Seconds(DescriptorName("registry", n));
    if (load <= 0) continue;
    const double perObject = load / double(n);
    if (firstLoad == 0) firstLoad = perObject;
    std::printf("%8lld %16.1f %16s %12s %14s\n", static_cast<long long>(n), perObject * 1e9,
                create > 0 ? std::to_string(int64_t(create * 1e9 / double(n))).c_str() : "-",
                create > 0 ? bench::RunTimeReporter::Ratio(create, load).c_str() : "-",
                bench::RunTimeReporter::Ratio(perObject, firstLoad).c_str());
  }
  std::printf(
      "map/registry: std::map time / registry time for creating and releasing every object "
      "(below 1.00x: the registry is slower). growth/object: registry time per object / that "
      "at the smallest count.\n");
  benchmark::Shutdown();
  return 0;
}
