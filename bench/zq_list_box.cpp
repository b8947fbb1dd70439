// Benchmarks of the list box's virtual rows: scrolling a list by one row and selecting the
// item at the top, in a list of 100,000 items and in the same list (same skin, same 8 rows)
// holding 100 items, in the same run. Only the rows on screen are written, so the cost per
// step should not depend on the item count. After the run a summary gives the time per
// visible row of both and the ratio small list / large list (1.00x: the same cost per row).
//
// The tree cases collapse and expand the top node of a chain (every node the child of the one
// before) of 2,000 and of 20,000 nodes: the subtree visibility then decides every node below.
// One pass over the subtree costs the same per node for both chains (ratio 1.00x); a walk up
// the parent chain per node would make the long chain's cost per node ten times the short one's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/RunTimes.h"
#include "tests/zq/controls/ScrollViewFixture.h"
#include "zq/controls/ListBox.h"
#include "zq/controls/TreeView.h"

namespace {

using namespace ZQ;
using ZQ::test::FakeRootWindow;
using ZQ::test::SkinBuilder;
using ZQ::test::TestApp;
using L = ZQ::test::ViewLayout;

RCPtr<LControlDescriptor> BuildSkin(bool tree) {
  RCPtr<LControlDescriptor> root = SkinBuilder::Control(test::kTestControlClass, u"root", [](LLayoutDescriptor& l) {
    l.sizeX = {2, WideString(), 0.0f, 400.0};
    l.sizeY = {2, WideString(), 0.0f, 300.0};
  });
  RCPtr<LControlDescriptor> list =
      test::ViewPart(tree ? u"Framework.TreeView" : u"Framework.ListBox", u"list", L::At(10),
                     L::At(10), L::Fixed(200), L::Fixed(100));
  SkinBuilder::AddLook(list, test::FillLook(0xFFFFFFFF));
  SkinBuilder::AddChild(list, test::ViewBar(true));
  RCPtr<LControlDescriptor> row =
      test::ViewPart(tree ? u"Framework.TreeViewItem" : u"Framework.ListBoxItem", u"templateItem",
                     L::At(0), L::At(0), L::Client(0), L::Fixed(14));
  for (int i = 0; i < 14; ++i) SkinBuilder::AddLook(row, test::FillLook(0xFF000000u + uint32_t(i)));
  SkinBuilder::AddChild(list, row);
  SkinBuilder::AddChild(root, list);
  return root;
}

struct Fixture {
  explicit Fixture(int items, bool tree = false) {
    test::RegisterBaseControl(app);
    test::RegisterScrollViewClasses(app.factory);
    app.factory.Register(WideString(u"Framework.ListBox"), &CreateControlOf<LListBox>);
    app.factory.Register(WideString(u"Framework.ListBoxItem"), &CreateControlOf<LListBoxItem>);
    app.factory.Register(WideString(u"Framework.TreeView"), &CreateControlOf<LTreeView>);
    app.factory.Register(WideString(u"Framework.TreeViewItem"), &CreateControlOf<LTreeViewItem>);
    window = app.AddWindow();
    root = app.factory.CreateControl(BuildSkin(tree), {}, RCPtr<LControlRootWindow>(window.Get()));
    window->Attach(root);
    window->ProcessLayouts();
    list = RCPtr<LListBox>::Downcast(root->GetChild(WideString(u"list")));
    std::vector<WideString> texts;
    texts.reserve(size_t(items));
    for (int i = 0; i < items; ++i) texts.push_back(WideString::Format(u"item %d", i));
    list->SetItemStrings(texts);
  }
  ~Fixture() {
    list = nullptr;
    root = nullptr;
    window = nullptr;
  }
  TestApp app;
  RCPtr<FakeRootWindow> window;
  ControlRCPtr root;
  RCPtr<LListBox> list;
};

// Scrolls down one row at a time through the first 90 rows and back, selecting the top item
// at each step.
void ScrollAndSelect(benchmark::State& state) {
  Fixture f(int(state.range(0)));
  if (f.list.IsNull() || f.list->GetRowCount() != 8) {
    state.SkipWithError("unexpected list");
    return;
  }
  int step = 0;
  for (auto _ : state) {
    const int row = step < 90 ? step : 180 - step;
    step = (step + 1) % 180;
    f.list->SetScrollOffset(PointD{0, double(row) * 14});
    f.list->SetSelection(f.list->GetTopItem(), -1, true);
    benchmark::DoNotOptimize(f.list->GetEndIndex());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * f.list->GetRowCount());
}

// Collapses and expands the top node of a chain of nodes.
void CollapseAndExpandChain(benchmark::State& state) {
  Fixture f(int(state.range(0)), true);
  const RCPtr<LTreeView> tree = RCPtr<LTreeView>::Downcast(f.list);
  if (tree.IsNull() || tree->GetItemCount() != uint32_t(state.range(0))) {
    state.SkipWithError("unexpected tree");
    return;
  }
  const uint32_t count = tree->GetItemCount();
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) tree->GetTreeNode(i).parent = int32_t(i) - 1;
    tree->GetTreeNode(i).checked = true;
  }
  tree->RecountChecked();
  tree->UpdateSubtreeVisibility(0);
  bool expanded = true;
  for (auto _ : state) {
    expanded = !expanded;
    tree->SetItemChecked(0, expanded);
    tree->UpdateSubtreeVisibility(0);
    benchmark::DoNotOptimize(tree->GetItemsHeight());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("list_box/scroll_and_select/items:100000", ScrollAndSelect)
      ->Arg(100000)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("list_box/scroll_and_select/items:100", ScrollAndSelect)
      ->Arg(100)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("tree/collapse_and_expand/nodes:20000", CollapseAndExpandChain)
      ->Arg(20000)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("tree/collapse_and_expand/nodes:2000", CollapseAndExpandChain)
      ->Arg(2000)
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double large = reporter.Seconds("list_box/scroll_and_select/items:100000/100000");
  const double small = reporter.Seconds("list_box/scroll_and_select/items:100/100");
  if (large > 0 && small > 0) {
    std::printf("\nscroll one row and select, 8 rows: 100,000 items %.1f ns/row, 100 items "
                "%.1f ns/row\n",
                large * 1e9 / 8, small * 1e9 / 8);
    std::printf("100 items / 100,000 items %s (1.00x: the cost per visible row does not grow "
                "with the item count)\n",
                bench::RunTimeReporter::Ratio(small, large).c_str());
  }
  const double longChain = reporter.Seconds("tree/collapse_and_expand/nodes:20000/20000");
  const double shortChain = reporter.Seconds("tree/collapse_and_expand/nodes:2000/2000");
  if (longChain > 0 && shortChain > 0) {
    const double perLong = longChain / 20000, perShort = shortChain / 2000;
    std::printf("\ncollapse or expand the top of a chain: 20,000 nodes %.1f ns/node, 2,000 nodes "
                "%.1f ns/node\n",
                perLong * 1e9, perShort * 1e9);
    std::printf("2,000 nodes / 20,000 nodes per node %s (1.00x: one pass over the subtree; a "
                "walk per node would give 0.10x)\n",
                bench::RunTimeReporter::Ratio(perShort, perLong).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
