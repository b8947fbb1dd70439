// Benchmarks of the control tree: building a tree of 1,001 controls from descriptors and
// laying it out (root, 10 panels placed one below the other by sibling reference, 11 groups
// in each filling the panel's width, 8 fixed-size leaves in each group), and laying the same
// tree out again after the window is resized. The reference is a plain recursive rectangle
// computation over the same layout rules on a tree of plain nodes (no objects, no
// notifications, no sibling lookups by name), in the same run. After the run a summary gives
// the time per control and the ratio reference / control tree (below 1.00x: the control tree
// is slower).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/RunTimes.h"
#include "tests/support/zq/ControlHarness.h"
#include "zq/control/Layout.h"

namespace {

using namespace ZQ;
using ZQ::test::FakeRootWindow;
using ZQ::test::SkinBuilder;
using ZQ::test::TestApp;

constexpr int kPanels = 10;
constexpr int kGroups = 11;
constexpr int kLeaves = 8;
// Counted from the inside out: a group and its leaves make 9, a panel with its 11 groups makes 1 +
// 99 = 100, and ten panels plus the root make 1001. The per-control figures divide by this, so it
// must follow any change to the shape built in BuildSkin.
constexpr int kControls = 1 + kPanels * (1 + kGroups * (1 + kLeaves));

// Widens byte by byte, which is correct only while the prefix is plain ASCII.
std::u16string Name(const char* prefix, int i) {
  std::string text = prefix + std::to_string(i);
  return std::u16string(text.begin(), text.end());
}

RCPtr<LControlDescriptor> BuildSkin() {
  RCPtr<LControlDescriptor> root = SkinBuilder::Control(test::kTestControlClass, u"root", [](LLayoutDescriptor& l) {
    l.sizeX = {1, WideString(), 1.0f, 0.0};
    l.sizeY = {1, WideString(), 1.0f, 0.0};
  });
  for (int p = 0; p < kPanels; ++p) {
    const std::u16string name = Name("panel", p);
    // For the first panel this gives "panel-1", which names no control; the p > 0 test below keeps
    // it out of the layout.
    const std::u16string above = Name("panel", p - 1);
    RCPtr<LControlDescriptor> panel = SkinBuilder::Control(test::kTestControlClass, name.c_str(), [&](LLayoutDescriptor& l) {
      l.lOrder = p;
      // Reference kind 2 measures from the named sibling: its top, plus 1.0 of its height, plus 2.
      // With panels 44 high, the tops fall at 0, 46, 92 and so on.
      if (p > 0) l.positionY = {0.0f, 2, WideString(above.c_str()), 1.0f, 2.0};
      l.sizeX = {1, WideString(), 1.0f, -4.0};
      l.sizeY = {2, WideString(), 0.0f, 44.0};
    });
    for (int g = 0; g < kGroups; ++g) {
      const std::u16string gname = Name("group", g);
      RCPtr<LControlDescriptor> group = SkinBuilder::Control(test::kTestControlClass, gname.c_str(), [&](LLayoutDescriptor& l) {
        // Position and size both scale with the panel's width, and the size rule gives the far
        // edge rather than an extent. In a panel 636 wide, group 0 runs from 1 to 58 - 1 = 57 and
        // group 1 starts at 58 + 1 = 59, leaving a gap of 2.
        l.positionX = {0.0f, 1, WideString(), float(g) / kGroups, 1.0};
        l.sizeX = {1, WideString(), float(g + 1) / kGroups, -1.0};
        l.sizeY = {1, WideString(), 1.0f, 0.0};
      });
      for (int f = 0; f < kLeaves; ++f) {
        const std::u16string lname = Name("leaf", f);
        SkinBuilder::AddChild(group, SkinBuilder::Control(test::kTestControlClass, lname.c_str(), [&](LLayoutDescriptor& l) {
          // Anchor 0.5 puts the leaf's middle, not its left edge, at the centre of its eighth of
          // the group.
          l.positionX = {0.5f, 1, WideString(), (f + 0.5f) / kLeaves, 0.0};
          l.positionY.absolute = 2;
          l.sizeX = {2, WideString(), 0.0f, 6.0};
          l.sizeY = {1, WideString(), 1.0f, -2.0};
        }));
      }
      SkinBuilder::AddChild(panel, group);
    }
    SkinBuilder::AddChild(root, panel);
  }
  return root;
}

// The app is declared first so that it is destroyed last, after the window and the skin.
struct Fixture {
  Fixture() {
    test::RegisterBaseControl(app);
    window = app.AddWindow();
    skin = BuildSkin();
  }
  // Members go in reverse order, which would release the skin before the window; clearing it here
  // drops this reference to the window while both skin and app still exist.
  ~Fixture() { window = nullptr; }
  TestApp app;
  RCPtr<FakeRootWindow> window;
  RCPtr<LControlDescriptor> skin;
};

void Build(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    RCPtr<LControl> root = f.app.factory.CreateControl(f.skin, {}, RCPtr<LControlRootWindow>(f.window.Get()));
    f.window->Attach(root);
    benchmark::DoNotOptimize(root->GetBounds());
    // Taking the tree down is left out of the time. The window lets go of the root before the last
    // local reference is dropped, so each pass starts with an empty window.
    state.PauseTiming();
    f.window->Detach();
    root = nullptr;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kControls);
}

void Relayout(benchmark::State& state) {
  Fixture f;
  RCPtr<LControl> root = f.app.factory.CreateControl(f.skin, {}, RCPtr<LControlRootWindow>(f.window.Get()));
  f.window->Attach(root);
  int flip = 0;
  for (auto _ : state) {
    // The widths alternate, 640 on the first pass and 800 on the next, so that each pass after the
    // first has a changed width to lay out.
    const int32_t width = (flip++ & 1) ? 800 : 640;
    // The window's own rectangle is changed before the root is told, so both agree on the size
    // during the layout.
    f.window->windowRect.width = width;
    root->ParentResized(width, 480);
    benchmark::DoNotOptimize(root->GetBounds());
  }
  // Panel tops depend on the sibling chain and not on the width, so 9 * 46 = 414 holds whichever
  // width came last. A break anywhere in the chain would shift this last panel.
  if (root->GetChild(WideString(u"panel9"))->GetBounds().y != 9 * 46) {
    state.SkipWithError("unexpected layout");
  }
  f.window->Detach();
  state.SetItemsProcessed(int64_t(state.iterations()) * kControls);
}

// The same rules on plain nodes: each rectangle from the parent's size and, for a panel, the
// previous panel's rectangle.
struct Node {
  // Not owned: it points into the descriptor tree, so the skin must outlive the nodes.
  const LLayoutDescriptor* layout;
  int previous;  // index among the parent's children of the sibling referred to, or -1
  RectD rect;
  std::vector<Node> children;
};

// Copies the descriptor tree into nodes once, before timing, so that the reference loop does no
// name lookups.
Node Mirror(const LControlDescriptor& d, int previous) {
  Node n{d.GetLayoutDescriptor().Get(), previous, {}, {}};
  const RCPtr<SubControlList>& subs = d.GetSkinDescriptor()->GetSubControls();
  for (uint32_t i = 0; i < subs->GetCount(); ++i) {
    const LLayoutDescriptor& l = *subs->GetAt(i)->GetLayoutDescriptor();
    // The sibling's name is not read: kind 2 is taken to mean the child just before, which holds
    // because BuildSkin chains each panel to the previous one. Only the vertical rule is examined.
    n.children.push_back(Mirror(*subs->GetAt(i), l.positionY.referenceKind == 2 ? int(i) - 1 : -1));
  }
  return n;
}

// Solves one axis: returns the near edge and writes the extent to size. The position rule gives
// the anchor point, which lies at the fraction p.anchor of the extent.
double Axis(const LLayoutDescriptor::PositionRule& p, const LLayoutDescriptor::SizeRule& s,
            double client, double refOrigin, double refExtent, double& size) {
  double pos = p.referenceKind == 2 ? RoundHalfAway(p.relative * refExtent) + refOrigin + p.absolute
                                    : RoundHalfAway(p.relative * client) + p.absolute;
  if (s.referenceKind == 2) {
    size = std::max(0.0, s.absolute);
  } else {
    // The size rule gives the far edge here, so d is the distance from the anchor point to it, and
    // that is (1 - anchor) of the extent. An anchor of 1 would divide by zero, and a far edge
    // before the anchor point would give a negative extent; both yield 0.
    const double d = RoundHalfAway(s.relative * client) + s.absolute - pos;
    size = d > 0 && p.anchor < 1 ? d / (1 - p.anchor) : 0.0;
  }
  // Steps back from the anchor point to the near edge. A leaf of width 6 anchored at 0.5 on
  // position 4 starts at 4 - 3 = 1.
  return pos - p.anchor * size;
}

// Children are placed in index order, so a panel reads the rectangle its predecessor received in
// this same pass. Each child is finished before its own children, which need its rounded size.
void Place(Node& n, double width, double height) {
  for (Node& c : n.children) {
    const RectD* ref = c.previous >= 0 ? &n.children[size_t(c.previous)].rect : nullptr;
    double w = 0, h = 0;
    const double x = Axis(c.layout->positionX, c.layout->sizeX, width, ref ? ref->x : 0, ref ? ref->width : 0, w);
    const double y = Axis(c.layout->positionY, c.layout->sizeY, height, ref ? ref->y : 0, ref ? ref->height : 0, h);
    const double rx = RoundHalfAway(x), ry = RoundHalfAway(y);
    // Both edges are rounded and the size is their difference, so shapes sharing an edge still
    // meet. For x = 0.4 and w = 1.2 the edges become 0 and 2, giving 2, where rounding the width
    // alone would give 1.
    c.rect = RectD{rx, ry, RoundHalfAway(x + w) - rx, RoundHalfAway(y + h) - ry};
    Place(c, c.rect.width, c.rect.height);
  }
}

void Reference(benchmark::State& state) {
  Fixture f;
  // The nodes point into f.skin; f is declared first and so is destroyed after them.
  Node root = Mirror(*f.skin, -1);
  int flip = 0;
  for (auto _ : state) {
    const double width = (flip++ & 1) ? 800 : 640;
    root.rect = RectD{0, 0, width, 480};
    Place(root, width, 480);
    benchmark::DoNotOptimize(root.children.back().rect);
  }
  // The same check as for the control tree, so both are held to the same vertical chain. Exact
  // comparison works because Place stores rounded values.
  if (root.children.back().rect.y != 9 * 46) state.SkipWithError("unexpected reference layout");
  state.SetItemsProcessed(int64_t(state.iterations()) * kControls);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("control_tree/build_and_layout", Build)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("control_tree/relayout_after_resize", Relayout)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("control_tree/plain_recursive_layout", Reference)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These names must match the registered ones exactly, as the results are looked up by them.
  const double build = reporter.Seconds("control_tree/build_and_layout");
  const double relayout = reporter.Seconds("control_tree/relayout_after_resize");
  const double plain = reporter.Seconds("control_tree/plain_recursive_layout");
  // The summary appears only when all three have a time, since each ratio needs two of them.
  if (build > 0 && relayout > 0 && plain > 0) {
    // Seconds per pass become nanoseconds per control: a pass of 1001 us prints as 1000.0.
    std::printf("\n%d controls: build and layout %.1f ns/control, relayout %.1f ns/control, "
                "plain recursive layout %.1f ns/control\n",
                kControls, build * 1e9 / kControls, relayout * 1e9 / kControls, plain * 1e9 / kControls);
    std::printf("plain/relayout %s, plain/build %s (plain recursive layout time / control tree "
                "time; below 1.00x: the control tree is slower)\n",
                bench::RunTimeReporter::Ratio(plain, relayout).c_str(),
                bench::RunTimeReporter::Ratio(plain, build).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
