// Benchmark of font text layout: 10,000 characters of words (a few styled runs, a line feed
// every 800 characters or so) wrapped to a 300-px box and measured by the 2D renderer with
// the system font. References in the same run, over the same text, width and renderer:
//   - a greedy word wrap that measures every word once and every resulting line once (the
//     least measuring a wrap can do with this interface);
//   - the break search that tries one more character at a time and hands the renderer the
//     whole rest of the line for each try (the plain form of the search, before it measured
//     prefixes alone and searched by halving).
// After the run a summary gives the ratios reference / font text (below 1.00x: the font text
// is slower).
//
// Setting a text of 4,000 characters with a colour escape on every word (about 660 runs):
// SetText measures the whole plain text as one line, all runs in one MeasureTextRuns call.
// Reference in the same run: the same runs measured by the measurement renderer's base form,
// one MeasureText call a run, against the 2D renderer's own MeasureTextRuns.
//
// Laying out 10,000 short lines, each after a colour escape of its own (a log of coloured
// lines), without wrap. Reference in the same run: the same lines without escapes (one run
// in all); the ratio shows what the runs add to the layout.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/RunTimes.h"
#include "zq/control/FontText.h"
#include "zq/render/Font.h"
#include "zq/render/GDIRenderer.h"

namespace {

using ZQ::LFont;
using ZQ::LFontText;
using ZQ::RCPtr;
using ZQ::RectT;
using ZQ::WideString;

constexpr int32_t kCharacters = 10000;
constexpr int32_t kWidth = 300;
constexpr int32_t kEscapedCharacters = 4000;
constexpr int32_t kLogLines = 10000;

ZQ::LGDIRenderer& Renderer() {
  static ZQ::LGDIRenderer* renderer = [] {
    auto* r = new ZQ::LGDIRenderer();
    r->AddRef();
    ZQ::SetMeasurementRendererSource([r] { return static_cast<ZQ::LMeasurementRenderer*>(r); });
    ZQ::SetFontMetricsSource([r](const LFont& font, int32_t& h, int32_t& a, int32_t& d) {
      return r->GetFontMetrics(font, &h, &a, &d);
    });
    return r;
  }();
  return *renderer;
}

const RCPtr<LFont>& Font() {
  static const RCPtr<LFont> font =
      LFont::FindOrCreate(ZQ::kSystemFontFamily, ZQ::kSystemFontSize, 0);
  return font;
}

// Words of 2 to 10 letters; every 40th word bold and every 55th red, a line feed after the
// word that passes each 800 characters.
const std::u16string& Source() {
  static const std::u16string text = [] {
    std::mt19937 random(113);
    std::uniform_int_distribution<int> length(2, 10), letter(0, 25);
    std::u16string out;
    int32_t plain = 0, words = 0, nextFeed = 800;
    while (plain < kCharacters) {
      ++words;
      if (words % 40 == 0) out += u"\x1b[1m";
      if (words % 55 == 0) out += u"\x1b[31m";
      for (int i = length(random); i > 0 && plain < kCharacters; --i, ++plain) {
        out += char16_t(u'a' + letter(random));
      }
      if (words % 40 == 0 || words % 55 == 0) out += u"\x1b[0m";
      if (plain >= kCharacters) break;
      out += plain >= nextFeed ? u'\n' : u' ';
      if (plain >= nextFeed) nextFeed += 800;
      ++plain;
    }
    return out;
  }();
  return text;
}

float Right(const WideString& text, int32_t first, int32_t count) {
  RectT<float> rect;
  Renderer().MeasureText(rect, text, *Font(), uint32_t(first), uint32_t(count));
  return rect.x + rect.width;
}

void FontTextLayout(benchmark::State& state) {
  Renderer();
  RCPtr<LFontText> text(new LFontText(WideString(Source().c_str()), Font(), 0xFF000000));
  text->SetWrap(true);
  int32_t lines = 0;
  int32_t width = kWidth;
  for (auto _ : state) {
    width = width == kWidth ? kWidth + 1 : kWidth;  // a new box drops the layout
    text->SetBoxSize(width, 1000);
    lines = text->GetLineCount();
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = double(lines);
}

// Greedy: a word (with the space after it) at a time, each measured once, then every line.
void GreedyWrap(benchmark::State& state) {
  Renderer();
  std::vector<ZQ::FontStyleChange> changes;
  const WideString plain =
      ZQ::ParseStyleEscapes(WideString(Source().c_str()), changes, 0xFF000000, false, false, false);
  const std::u16string_view chars = plain.GetView();
  size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    size_t paragraph = 0;
    while (paragraph <= chars.size()) {
      size_t end = chars.find(u'\n', paragraph);
      if (end == std::u16string_view::npos) end = chars.size();
      size_t lineStart = paragraph, position = paragraph;
      float used = 0;
      while (position < end) {
        size_t wordEnd = chars.find(u' ', position);
        wordEnd = wordEnd == std::u16string_view::npos || wordEnd >= end ? end : wordEnd + 1;
        const WideString word = plain.Mid(int32_t(position), int32_t(wordEnd - position));
        const float w = Right(word, 0, word.GetLength());
        if (used + w >= float(kWidth) && position > lineStart) {
          const WideString line = plain.Mid(int32_t(lineStart), int32_t(position - lineStart));
          benchmark::DoNotOptimize(Right(line, 0, line.GetLength()));
          ++lines;
          lineStart = position;
          used = 0;
        }
        used += w;
        position = wordEnd;
      }
      const WideString line = plain.Mid(int32_t(lineStart), int32_t(end - lineStart));
      benchmark::DoNotOptimize(Right(line, 0, line.GetLength()));
      ++lines;
      paragraph = end + 1;
    }
  }
  state.counters["lines"] = double(lines);
}

// The plain search: the whole rest measured first, then one more character at a time, each
// try measured within the whole rest.
int32_t PlainBreak(const WideString& rest) {
  const int32_t length = rest.GetLength();
  if (Right(rest, 0, length) < float(kWidth)) return length;
  int32_t fitting = 0;
  while (fitting < length && Right(rest, 0, fitting + 1) < float(kWidth)) ++fitting;
  const std::u16string_view chars = rest.GetView();
  for (int32_t i = fitting - 1; i >= 0; --i) {
    if (chars[size_t(i)] == u' ') return i + 1;
  }
  return fitting > 0 ? fitting : 1;
}

void PlainSearchWrap(benchmark::State& state) {
  Renderer();
  std::vector<ZQ::FontStyleChange> changes;
  const WideString plain =
      ZQ::ParseStyleEscapes(WideString(Source().c_str()), changes, 0xFF000000, false, false, false);
  const std::u16string_view chars = plain.GetView();
  size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    size_t paragraph = 0;
    while (paragraph <= chars.size()) {
      size_t end = chars.find(u'\n', paragraph);
      if (end == std::u16string_view::npos) end = chars.size();
      WideString rest = plain.Mid(int32_t(paragraph), int32_t(end - paragraph));
      for (;;) {
        const int32_t n = PlainBreak(rest);
        const WideString line = rest.Mid(0, n);
        benchmark::DoNotOptimize(Right(line, 0, line.GetLength()));
        ++lines;
        int32_t next = n;
        while (next < rest.GetLength() && rest.GetView()[size_t(next)] == u' ') ++next;
        if (next >= rest.GetLength()) break;
        rest = rest.Mid(next);
      }
      paragraph = end + 1;
    }
  }
  state.counters["lines"] = double(lines);
}

// Words of 2 to 10 letters, each after a colour escape of its own and a reset every 7th.
const std::u16string& EscapedSource() {
  static const std::u16string text = [] {
    std::mt19937 random(1113);
    std::uniform_int_distribution<int> length(2, 10), letter(0, 25), colour(0, 7);
    std::u16string out;
    int32_t plain = 0, words = 0;
    while (plain < kEscapedCharacters) {
      ++words;
      out += u"\x1b[3";
      out += char16_t(u'0' + colour(random));
      out += u'm';
      for (int i = length(random); i > 0 && plain < kEscapedCharacters; --i, ++plain) {
        out += char16_t(u'a' + letter(random));
      }
      if (words % 7 == 0) out += u"\x1b[0m";
      if (plain >= kEscapedCharacters) break;
      out += u' ';
      ++plain;
    }
    return out;
  }();
  return text;
}

void SetEscapedText(benchmark::State& state) {
  Renderer();
  const WideString first(EscapedSource().c_str());
  const WideString second((u"A" + EscapedSource()).c_str());
  RCPtr<LFontText> text(new LFontText(first, Font(), 0xFF000000));
  bool which = false;
  for (auto _ : state) {
    which = !which;
    benchmark::DoNotOptimize(text->SetText(which ? second : first));
  }
  state.counters["runs"] = double(text->GetWholeText().runs.size());
}

// The run starts of the escaped text's plain text, for measuring the runs alone.
struct EscapedRuns {
  WideString plain;
  std::vector<uint32_t> starts;
};

const EscapedRuns& Runs() {
  static const EscapedRuns runs = [] {
    EscapedRuns r;
    std::vector<ZQ::FontStyleChange> changes;
    r.plain = ZQ::ParseStyleEscapes(WideString(EscapedSource().c_str()), changes, 0xFF000000,
                                    false, false, false);
    for (const ZQ::FontStyleChange& change : changes) r.starts.push_back(uint32_t(change.index));
    return r;
  }();
  return runs;
}

void RunsBaseForm(benchmark::State& state) {
  ZQ::LGDIRenderer& renderer = Renderer();
  std::vector<RectT<float>> rects;
  for (auto _ : state) {
    renderer.ZQ::LMeasurementRenderer::MeasureTextRuns(Runs().plain, *Font(), Runs().starts,
                                                       rects);
    benchmark::DoNotOptimize(rects.data());
  }
  state.counters["runs"] = double(Runs().starts.size());
}

void RunsRenderer(benchmark::State& state) {
  ZQ::LGDIRenderer& renderer = Renderer();
  std::vector<RectT<float>> rects;
  for (auto _ : state) {
    renderer.MeasureTextRuns(Runs().plain, *Font(), Runs().starts, rects);
    benchmark::DoNotOptimize(rects.data());
  }
  state.counters["runs"] = double(Runs().starts.size());
}

// Lines of a log, each with a colour escape before it when `styled`.
WideString LogText(bool styled) {
  std::u16string out;
  for (int32_t i = 0; i < kLogLines; ++i) {
    if (styled) {
      out += u"\x1b[3";
      out += char16_t(u'0' + i % 8);
      out += u'm';
    }
    out += u"line of a log ";
    out += char16_t(u'a' + i % 26);
    out += u'\n';
  }
  return WideString(out.c_str());
}

void LayOutLog(benchmark::State& state, bool styled) {
  Renderer();
  RCPtr<LFontText> text(new LFontText(LogText(styled), Font(), 0xFF000000));
  int32_t lines = 0;
  int32_t width = kWidth;
  for (auto _ : state) {
    width = width == kWidth ? kWidth + 1 : kWidth;  // a new box drops the layout
    text->SetBoxSize(width, 1000);
    lines = text->GetLineCount();
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = double(lines);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("font_text/layout_10k_wrap_300", FontTextLayout)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("font_text/greedy_word_wrap_10k", GreedyWrap)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("font_text/plain_search_wrap_10k", PlainSearchWrap)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2);
  benchmark::RegisterBenchmark("font_text/set_text_4k_escaped", SetEscapedText)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("font_text/runs_base_form_4k", RunsBaseForm)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("font_text/runs_renderer_4k", RunsRenderer)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("font_text/layout_10k_styled_lines",
                               [](benchmark::State& state) { LayOutLog(state, true); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("font_text/layout_10k_plain_lines",
                               [](benchmark::State& state) { LayOutLog(state, false); })
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Seconds("font_text/layout_10k_wrap_300");
  const double greedy = reporter.Seconds("font_text/greedy_word_wrap_10k");
  const double plain = reporter.Seconds("font_text/plain_search_wrap_10k/iterations:2");
  if (ours > 0) {
    std::printf("\n%d characters wrapped to %d px: font text %.2f ms, greedy word wrap %.2f ms, "
                "plain search %.2f ms\n",
                kCharacters, kWidth, ours * 1e3, greedy * 1e3, plain * 1e3);
    std::printf("greedy/font text %s, plain search/font text %s (reference time / font text "
                "time; below 1.00x: the font text is slower)\n",
                bench::RunTimeReporter::Ratio(greedy, ours).c_str(),
                bench::RunTimeReporter::Ratio(plain, ours).c_str());
  }
  const double setText = reporter.Seconds("font_text/set_text_4k_escaped");
  const double baseForm = reporter.Seconds("font_text/runs_base_form_4k");
  const double runs = reporter.Seconds("font_text/runs_renderer_4k");
  if (runs > 0) {
    std::printf("\n%d characters with %zu runs: SetText %.2f ms; measuring the runs: one "
                "MeasureText a run %.2f ms, the renderer's MeasureTextRuns %.2f ms\n",
                kEscapedCharacters, Runs().starts.size(), setText * 1e3, baseForm * 1e3,
                runs * 1e3);
    std::printf("one a run/MeasureTextRuns %s (reference time / renderer time)\n",
                bench::RunTimeReporter::Ratio(baseForm, runs).c_str());
  }
  const double styledLines = reporter.Seconds("font_text/layout_10k_styled_lines");
  const double plainLines = reporter.Seconds("font_text/layout_10k_plain_lines");
  if (styledLines > 0) {
    std::printf("\n%d lines laid out: each after a colour escape %.2f ms, without escapes "
                "%.2f ms; plain/styled %s (below 1.00x: the runs cost more than the lines)\n",
                kLogLines, styledLines * 1e3, plainLines * 1e3,
                bench::RunTimeReporter::Ratio(plainLines, styledLines).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
