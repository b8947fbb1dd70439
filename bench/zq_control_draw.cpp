// Benchmark of control drawing: a full draw of a tree of 201 controls (a root, 10 panels
// with a client part and a four-part frame, 19 leaves in each panel with a client part), the
// whole window dirty, into a renderer that records every call it receives (kind and
// arguments, no drawing). The reference makes the same renderer calls from a flat list (the
// calls of one draw, recorded once): what is left of the tree's time beyond the reference is
// the walk of the tree, the dirty-region tests and the look layout reads. After the run a
// summary gives the ratio reference / tree (below 1.00x: the tree walk costs that much more
// than the calls themselves).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/RunTimes.h"
#include "tests/support/zq/ControlHarness.h"
#include "tests/support/zq/RecordingRenderer.h"
#include "tests/zq/control/LookBuilder.h"

namespace {

using namespace ZQ;
using ZQ::test::FakeRootWindow;
using ZQ::test::SkinBuilder;
using ZQ::test::TestApp;

constexpr int kPanels = 10;
constexpr int kLeaves = 19;
constexpr int kControls = 1 + kPanels * (1 + kLeaves);
constexpr int32_t kWidth = 800;
constexpr int32_t kHeight = 600;

// One renderer call and its arguments.
struct Call {
  enum Kind : uint8_t { kPushState, kPushClip, kPushOffset, kPopState, kFillRect, kDrawBitmap, kDrawText };
  Kind kind;
  RectT<double> frame, clip;
  ColorF colour;
};

// Records each call it receives, then carries out the state-stack calls as every renderer
// does.
class CallRecorder : public test::RecordingRenderer {
 public:
  std::vector<Call> calls;
  // The shared state-stack operations call one another (PushClip saves the state through
  // PushState): only the caller's own call is recorded.
  void PushState() override {
    Record({Call::kPushState, {}, {}, {}});
    Nested([&] { LRenderer::PushState(); });
  }
  void PushClip(const RectT<double>& frame, const RectT<double>& clip, const RCPtr<LStencil>& stencil,
                bool relative) override {
    Record({Call::kPushClip, frame, clip, {}});
    Nested([&] { LRenderer::PushClip(frame, clip, stencil, relative); });
  }
  void PushOffset(const PointT<double>& offset) override {
    Record({Call::kPushOffset, {offset.x, offset.y, 0, 0}, {}, {}});
    Nested([&] { LRenderer::PushOffset(offset); });
  }
  void PopState() override {
    Record({Call::kPopState, {}, {}, {}});
    Nested([&] { LRenderer::PopState(); });
  }
  void FillRect(const RectT<int32_t>& r, const ColorF& colour, bool) override {
    Record({Call::kFillRect, {double(r.x), double(r.y), double(r.width), double(r.height)}, {}, colour});
  }
  void DrawBitmap(const RCPtr<LBitmap>&, const RectT<int32_t>& r, int32_t) override {
    Record({Call::kDrawBitmap, {double(r.x), double(r.y), double(r.width), double(r.height)}, {}, {}});
  }
  void Record(const Call& call) {
    if (m_depth == 0) calls.push_back(call);
  }
  template <class F>
  void Nested(F body) {
    ++m_depth;
    body();
    --m_depth;
  }
  int m_depth = 0;
  // The device-facing steps the state stack calls are not recorded.
  void SetClipRect(const RectT<double>& clip) override { LRenderer::SetClipRect(clip); }
  void Translate(const PointT<double>& offset) override { LRenderer::Translate(offset); }
  ZQRESULT SetStencil(const RCPtr<LStencil>& stencil) override { return LRenderer::SetStencil(stencil); }
};

struct Fixture {
  Fixture() {
    app.factory.Register(WideString(test::kTestControlClass), &CreateControlOf<LControl>);
    window = app.AddWindow();
    window->windowRect = RectL{0, 0, kWidth, kHeight};
    auto place = [](double x, double y, double w, double h) {
      return [=](LLayoutDescriptor& l) {
        l.positionX = {0.0f, 1, WideString(), 0.0f, x};
        l.positionY = {0.0f, 1, WideString(), 0.0f, y};
        l.sizeX = {2, WideString(), 0.0f, w};
        l.sizeY = {2, WideString(), 0.0f, h};
      };
    };
    RCPtr<LControlDescriptor> root =
        SkinBuilder::Control(test::kTestControlClass, u"root", place(0, 0, kWidth, kHeight));
    SkinBuilder::AddLook(root, test::FillLook(0xFFF0F0F0));
    for (int p = 0; p < kPanels; ++p) {
      const std::string name = "panel" + std::to_string(p);
      const std::u16string wide(name.begin(), name.end());
      RCPtr<LControlDescriptor> panel =
          SkinBuilder::Control(test::kTestControlClass, wide.c_str(), place(10 + 78 * p, 10, 74, 580));
      SkinBuilder::AddLook(panel, test::LookEntry(test::Docked(test::ColourPart(0xFFC0C0C0), 0, 2, 2, -2, -2),
                                                  test::Frame(0xFF404040)));
      for (int i = 0; i < kLeaves; ++i) {
        const std::string leaf = "leaf" + std::to_string(i);
        const std::u16string leafName(leaf.begin(), leaf.end());
        RCPtr<LControlDescriptor> d =
            SkinBuilder::Control(test::kTestControlClass, leafName.c_str(), place(4, 4 + 30 * i, 62, 26));
        SkinBuilder::AddLook(d, test::FillLook(0xFF000000 | uint32_t(0x10101 * (i * 12))));
        SkinBuilder::AddChild(panel, d);
      }
      SkinBuilder::AddChild(root, panel);
    }
    control = app.factory.CreateControl(root, {}, window);
    window->Attach(control);
    window->ProcessLayouts();
    dirty.Union(0, 0, kWidth, kHeight);
    renderer.InitRenderContextInfo(RectL{0, 0, kWidth, kHeight}, nullptr, false, context);
  }
  // One full draw as a root window runs it.
  size_t Draw() {
    renderer.calls.clear();
    renderer.RenderStart(context);
    renderer.PushState();
    LControl::DeferredList deferred;
    control->Draw(renderer, dirty, deferred, false);
    renderer.PopState();
    renderer.RenderFinish(context);
    return renderer.calls.size();
  }

  TestApp app;
  RCPtr<FakeRootWindow> window;
  ControlRCPtr control;
  Region dirty;
  CallRecorder renderer;
  RCPtr<LRenderContextInfo> context;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void TreeDraw(benchmark::State& state) {
  Fixture& f = Shared();
  size_t calls = 0;
  for (auto _ : state) calls = f.Draw();
  // Root client, each panel's client and frame, each leaf's client.
  int fills = 0;
  for (const Call& c : f.renderer.calls) fills += c.kind == Call::kFillRect;
  if (fills != 1 + kPanels * (1 + 4 + kLeaves)) state.SkipWithError("unexpected fills");
  state.counters["calls"] = double(calls);
  state.SetItemsProcessed(int64_t(state.iterations()) * kControls);
}

// The same renderer calls from a flat list.
void FlatCalls(benchmark::State& state) {
  Fixture& f = Shared();
  f.Draw();
  const std::vector<Call> list = f.renderer.calls;
  CallRecorder& r = f.renderer;
  for (auto _ : state) {
    r.calls.clear();
    r.RenderStart(f.context);
    for (const Call& c : list) {
      switch (c.kind) {
        case Call::kPushState: r.PushState(); break;
        case Call::kPushClip: r.PushClip(c.frame, c.clip, nullptr, true); break;
        case Call::kPushOffset: r.PushOffset(PointT<double>{c.frame.x, c.frame.y}); break;
        case Call::kPopState: r.PopState(); break;
        case Call::kFillRect:
          r.FillRect(RectL{int32_t(c.frame.x), int32_t(c.frame.y), int32_t(c.frame.width), int32_t(c.frame.height)},
                     c.colour, true);
          break;
        case Call::kDrawBitmap:
        case Call::kDrawText:
          break;
      }
    }
    r.RenderFinish(f.context);
    benchmark::DoNotOptimize(r.calls.data());
  }
  if (r.calls.size() != list.size()) state.SkipWithError("replay differs");
  state.SetItemsProcessed(int64_t(state.iterations()) * kControls);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("control_draw/tree_full_draw", TreeDraw)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("control_draw/flat_call_list", FlatCalls)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double tree = reporter.Seconds("control_draw/tree_full_draw");
  const double flat = reporter.Seconds("control_draw/flat_call_list");
  if (tree > 0 && flat > 0) {
    std::printf("\n%d controls, %zu renderer calls: tree draw %.1f ns/control, flat call list %.1f "
                "ns/control\n",
                kControls, Shared().renderer.calls.size(), tree * 1e9 / kControls, flat * 1e9 / kControls);
    std::printf("flat/tree %s (flat call list time / tree draw time; below 1.00x: the tree is slower)\n",
                bench::RunTimeReporter::Ratio(flat, tree).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
