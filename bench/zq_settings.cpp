// zq_settings.cpp: the settings files' property lists, each operation beside a reference doing
// the same work in the same run:
//   read:   XNode::Parse of a typical settings document (a section of 48 keys of every type
//           and an array of 16 strings, 3 KiB) beside expat parsing the same text with empty
//           handlers (the XML work alone);
//   write:  XNode::Write of that tree to memory beside formatting the same text with snprintf,
//           line by line, from a flat list of the values (a writer without a tree);
//   lookup: XNode::Find of every key of the section (keys match without regard to ASCII case)
//           beside std::map<std::string, int>::find of the same keys.
// Each benchmark runs both, one after the other in every iteration, and reports their times per
// operation and the ratio (reference time / our time: above 1 means faster than the
// reference). Run it from a Release build on a quiet machine.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zq/system/XNode.h"

namespace {

constexpr int kKeys = 48;
constexpr int kArrayItems = 16;

std::string KeyName(int i) {
  return "Setting" + std::to_string(i);
}

// One value of the section: what a writer formats into one line.
struct Value {
  std::string key;
  int kind;  // 0 integer, 1 string, 2 bool, 3 real
  int number;
  std::string text;
  float real;
};

// The section's values, in document order.
const std::vector<Value>& TheValues() {
  static const std::vector<Value> values = [] {
    std::vector<Value> v;
    for (int i = 0; i < kKeys; ++i) {
      v.push_back(
          Value{KeyName(i), i % 4, i * 37, "value number " + std::to_string(i), float(i) + 0.5f});
    }
    return v;
  }();
  return values;
}

std::string RecentItem(int i) {
  return "/home/user/skins/skin" + std::to_string(i) + ".xml";
}

// The document as a writer lays it out: formatted piece by piece with snprintf from the flat
// list of values, the way a writer without a tree would.
std::string FormatDocument() {
  std::string out =
      "<dict>\n\t<key>Application</key><string>Panel</string>\n"
      "\t<key>1_0_0</key><dict>\n";
  char line[512];
  for (const Value& v : TheValues()) {
    switch (v.kind) {
      case 0:
        std::snprintf(line, sizeof line, "\t\t<key>%s</key><integer>%d</integer>\n", v.key.c_str(),
                      v.number);
        break;
      case 1:
        std::snprintf(line, sizeof line, "\t\t<key>%s</key><string>%s</string>\n", v.key.c_str(),
                      v.text.c_str());
        break;
      case 2:
        std::snprintf(line, sizeof line, "\t\t<key>%s</key><%s/>\n", v.key.c_str(),
                      v.number % 2 == 0 ? "true" : "false");
        break;
      default:
        std::snprintf(line, sizeof line, "\t\t<key>%s</key><real>%f</real>\n", v.key.c_str(),
                      double(v.real));
        break;
    }
    out += line;
  }
  out += "\t\t<key>Recent</key><array>\n";
  for (int i = 0; i < kArrayItems; ++i) {
    std::snprintf(line, sizeof line, "\t\t\t<string>%s</string>\n", RecentItem(i).c_str());
    out += line;
  }
  out += "\t\t</array>\n\t</dict>\n</dict>\n";
  return out;
}

const std::string& TheDocument() {
  static const std::string text = FormatDocument();
  return text;
}

// Times `ours` and `reference` in every iteration and reports both and their ratio.
template <class Ours, class Reference>
void RunPair(benchmark::State& state, Ours&& ours, Reference&& reference) {
  using Clock = std::chrono::steady_clock;
  double oursNs = 0;
  double referenceNs = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    ours();
    const Clock::time_point middle = Clock::now();
    reference();
    const Clock::time_point end = Clock::now();
    oursNs += std::chrono::duration<double, std::nano>(middle - start).count();
    referenceNs += std::chrono::duration<double, std::nano>(end - middle).count();
  }
  const double n = double(state.iterations());
  state.counters["ours_us"] = oursNs / n / 1000.0;
  state.counters["reference_us"] = referenceNs / n / 1000.0;
  state.counters["ratio"] = oursNs > 0 ? referenceNs / oursNs : 0.0;
}

void Read(benchmark::State& state) {
  const std::string& text = TheDocument();
  RunPair(
      state,
      [&text] {
        std::unique_ptr<ZQ::XNode> root = ZQ::XNode::Parse(text, "bench");
        benchmark::DoNotOptimize(root.get());
      },
      [&text] {
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetElementHandler(
            parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
        XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
        benchmark::DoNotOptimize(XML_Parse(parser, text.data(), int(text.size()), 1));
        XML_ParserFree(parser);
      });
}
BENCHMARK(Read);

void Write(benchmark::State& state) {
  std::unique_ptr<ZQ::XNode> root = ZQ::XNode::Parse(TheDocument(), "bench");
  if (ZQ::XNode::OutputString check; root->Write(check, 0) != 0 || check.text != TheDocument()) {
    state.SkipWithError("the writer's text differs from the reference's");
    return;
  }
  RunPair(
      state,
      [&root] {
        ZQ::XNode::OutputString out;
        root->Write(out, 0);
        benchmark::DoNotOptimize(out.text.data());
      },
      [] {
        const std::string out = FormatDocument();
        benchmark::DoNotOptimize(out.data());
      });
}
BENCHMARK(Write);

void Lookup(benchmark::State& state) {
  std::unique_ptr<ZQ::XNode> root = ZQ::XNode::Parse(TheDocument(), "bench");
  const std::string section = "1_0_0";
  std::vector<std::string> paths;
  std::vector<std::string> keys;
  std::map<std::string, std::map<std::string, int>> sections;
  for (int i = 0; i < kKeys; ++i) {
    paths.push_back(section + "." + KeyName(i));
    keys.push_back(KeyName(i));
    sections[section][KeyName(i)] = i;
  }
  RunPair(
      state,
      [&] {
        for (const std::string& path : paths) benchmark::DoNotOptimize(root->Find(path));
      },
      [&] {
        for (const std::string& key : keys) {
          benchmark::DoNotOptimize(&sections.find(section)->second.find(key)->second);
        }
      });
}
BENCHMARK(Lookup);

}  // namespace

BENCHMARK_MAIN();
