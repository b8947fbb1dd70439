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
//
// Growth with the item count, each beside a reference doing the same work in the same run, over
// 1,000, 10,000 and 100,000 items. Text is measured by the 2D renderer in the system font, as
// in the panel. The reference keeps the items as a plain vector of records with the widest
// item kept by counts of widths (an ordered map), measuring each text it is given once:
//   - fill: a list of n items given longer texts, then shorter ones (SetItems); reference: the
//     same texts measured into the records;
//   - select all: a table of three columns selects all its rows from the first column and
//     then one row; reference: three plain list boxes of n items doing the same;
//   - range select: in a multi-select table the third column selects a row near the end and
//     then the range from it to row 2 (as Shift+click does); the other columns take the range;
//     reference: the same on three plain list boxes;
//   - remove one by one: the last item of a list whose widths grow with the index (each
//     removal takes the widest) until none is left; reference: the records popped with their
//     widths, the widest looked up after each;
//   - sort: the table's header sort of three columns (a tenth of the rows selected);
//     reference: the same records sorted in the same order and the three columns' items and
//     the selection moved to their places;
//   - tree append: n nodes appended to a tree view, ten to a top-level node; reference: the
//     same node records pushed onto a vector.
// After the run a summary gives for each the processor time per item (the machine is shared;
// the work is single-threaded), the ratio reference / ours at each size, and the growth from
// one size to the next (10x for a linear cost, about 13x and 12.5x for n log n).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/RunTimes.h"
#include "tests/zq/controls/ScrollViewFixture.h"
#include "zq/control/FontText.h"
#include "zq/controls/ListBox.h"
#include "zq/controls/MultiColumnListBox.h"
#include "zq/controls/TreeView.h"
#include "zq/render/GDIRenderer.h"

namespace {

using namespace ZQ;
using ZQ::test::FakeRootWindow;
using ZQ::test::SkinBuilder;
using ZQ::test::TestApp;
using L = ZQ::test::ViewLayout;

// A list (or tree) of `w` x 100 at (x, y) with a vertical bar and a 14-pixel row template in the
// system font.
RCPtr<LControlDescriptor> ListPart(const char16_t* listClass, const char16_t* rowClass,
                                   const char16_t* name, double x, double y, double w) {
  RCPtr<LControlDescriptor> list =
      test::ViewPart(listClass, name, L::At(x), L::At(y), L::Fixed(w), L::Fixed(100));
  SkinBuilder::AddLook(list, test::FillLook(0xFFFFFFFF));
  SkinBuilder::AddChild(list, test::ViewBar(true));
  RCPtr<LControlDescriptor> row =
      test::ViewPart(rowClass, u"templateItem", L::At(0), L::At(0), L::Client(0), L::Fixed(14));
  for (int i = 0; i < 14; ++i) SkinBuilder::AddLook(row, test::FillLook(0xFF000000u + uint32_t(i)));
  SkinBuilder::SetFont(row, kSystemFontFamily, kSystemFontSize, false, false);
  SkinBuilder::AddChild(list, row);
  return list;
}

// The root: one list (or tree) "list", or with `table` a table "table" of three columns and
// three plain lists "plain1" to "plain3" beside it.
RCPtr<LControlDescriptor> BuildSkin(bool tree, bool table = false) {
  RCPtr<LControlDescriptor> root =
      SkinBuilder::Control(test::kTestControlClass, u"root", [](LLayoutDescriptor& l) {
        l.sizeX = {2, WideString(), 0.0f, 800.0};
        l.sizeY = {2, WideString(), 0.0f, 300.0};
      });
  if (!table) {
    SkinBuilder::AddChild(
        root, tree
                  ? ListPart(u"Framework.TreeView", u"Framework.TreeViewItem", u"list", 10, 10, 200)
                  : ListPart(u"Framework.ListBox", u"Framework.ListBoxItem", u"list", 10, 10, 200));
    return root;
  }
  RCPtr<LControlDescriptor> t = test::ViewPart(u"Framework.MultiColumnListBox", u"table", L::At(10),
                                               L::At(10), L::Fixed(260), L::Fixed(130));
  SkinBuilder::AddLook(t, test::FillLook(0xFFFFFFFF));
  for (int c = 0; c < 3; ++c) {
    const std::u16string column = u"listboxNoScroll" + std::u16string(1, char16_t(u'1' + c));
    SkinBuilder::AddChild(t, ListPart(u"Framework.ListBox", u"Framework.ListBoxItem",
                                      column.c_str(), 80 * c, 16, 80));
    const std::u16string plain = u"plain" + std::u16string(1, char16_t(u'1' + c));
    SkinBuilder::AddChild(root, ListPart(u"Framework.ListBox", u"Framework.ListBoxItem",
                                         plain.c_str(), 300 + 90 * c, 26, 80));
  }
  SkinBuilder::AddChild(root, t);
  return root;
}

struct Fixture {
  explicit Fixture(int items, bool tree = false, bool table = false) {
    test::RegisterBaseControl(app);
    test::RegisterScrollViewClasses(app.factory);
    app.factory.Register(WideString(u"Framework.ListBox"), &CreateControlOf<LListBox>);
    app.factory.Register(WideString(u"Framework.ListBoxItem"), &CreateControlOf<LListBoxItem>);
    app.factory.Register(WideString(u"Framework.TreeView"), &CreateControlOf<LTreeView>);
    app.factory.Register(WideString(u"Framework.TreeViewItem"), &CreateControlOf<LTreeViewItem>);
    app.factory.Register(WideString(u"Framework.MultiColumnListBox"),
                         &CreateControlOf<LMultiColumnListBox>);
    window = app.AddWindow();
    root = app.factory.CreateControl(BuildSkin(tree, table), {},
                                     RCPtr<LControlRootWindow>(window.Get()));
    window->Attach(root);
    window->ProcessLayouts();
    list = RCPtr<LListBox>::Downcast(root->GetChild(WideString(u"list")));
    this->table = RCPtr<LMultiColumnListBox>::Downcast(root->GetChild(WideString(u"table")));
    for (const char16_t* name : {u"plain1", u"plain2", u"plain3"}) {
      const RCPtr<LListBox> p = RCPtr<LListBox>::Downcast(root->GetChild(WideString(name)));
      if (!p.IsNull()) plain.push_back(p);
    }
    if (list.IsNull() || items == 0) return;
    std::vector<WideString> texts;
    texts.reserve(size_t(items));
    for (int i = 0; i < items; ++i) texts.push_back(WideString::Format(u"item %d", i));
    list->SetItemStrings(texts);
  }
  ~Fixture() {
    list = nullptr;
    table = nullptr;
    plain.clear();
    root = nullptr;
    window = nullptr;
  }
  TestApp app;
  RCPtr<FakeRootWindow> window;
  ControlRCPtr root;
  RCPtr<LListBox> list;
  RCPtr<LMultiColumnListBox> table;
  std::vector<RCPtr<LListBox>> plain;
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

// ---- growth with the item count ----

using Items = std::vector<RCPtr<LTaggableObject>>;

// The 2D renderer measures text for the lists and for the reference, as in the panel.
LGDIRenderer& Renderer() {
  static LGDIRenderer* renderer = [] {
    auto* r = new LGDIRenderer();
    r->AddRef();
    SetMeasurementRendererSource([r] { return static_cast<LMeasurementRenderer*>(r); });
    SetFontMetricsSource([r](const LFont& font, int32_t& h, int32_t& a, int32_t& d) {
      return r->GetFontMetrics(font, &h, &a, &d);
    });
    return r;
  }();
  return *renderer;
}

// n string items from a format with one %d (the index).
Items MakeItems(int n, const char16_t* format) {
  Items items;
  items.reserve(size_t(n));
  for (int i = 0; i < n; ++i) items.push_back(CreateStringItem(WideString::Format(format, i)));
  return items;
}

// n string items whose widths grow with the index: 1 to 40 letters.
Items GrowingItems(int n) {
  Items items;
  items.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    const std::u16string text(size_t(1 + int64_t(i) * 40 / n), u'm');
    items.push_back(CreateStringItem(WideString(text.c_str())));
  }
  return items;
}

// n string items of two to eight random letters, the same sequence in every run.
Items RandomItems(int n) {
  std::mt19937 random(114);
  std::uniform_int_distribution<int> length(2, 8), letter(0, 51);
  Items items;
  items.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    std::u16string text;
    for (int k = length(random); k > 0; --k) {
      const int l = letter(random);
      text += char16_t(l < 26 ? u'a' + l : u'A' + (l - 26));
    }
    items.push_back(CreateStringItem(WideString(text.c_str())));
  }
  return items;
}

// The reference: the item records as a plain vector, the widest item kept by counts of
// widths, every text measured once by the same renderer in the same font.
class Reference {
 public:
  explicit Reference(const RCPtr<LFont>& font) : m_font(font) {}
  void Resize(size_t n) { m_records.resize(n); }
  size_t Count() const { return m_records.size(); }
  void Set(size_t i, const RCPtr<LTaggableObject>& data) {
    Forget(m_records[i].width);
    m_records[i].data = data;
    const WideString text = ItemText(data.Get());
    RectT<float> box;
    Renderer().MeasureText(box, text, *m_font, 0, uint32_t(text.GetLength()));
    m_records[i].width = int32_t(box.width + 0.5f);
    ++m_widths[m_records[i].width];
  }
  void PopBack() {
    Forget(m_records.back().width);
    m_records.pop_back();
  }
  int32_t Widest() const { return m_widths.empty() ? 0 : m_widths.rbegin()->first; }

 private:
  struct Record {
    RCPtr<LTaggableObject> data;
    double value = 0.0;
    int32_t width = -1;
  };
  void Forget(int32_t width) {
    const auto found = m_widths.find(width);
    if (found != m_widths.end() && --found->second == 0) m_widths.erase(found);
  }
  RCPtr<LFont> m_font;
  std::vector<Record> m_records;
  std::map<int32_t, uint32_t> m_widths;
};

RCPtr<LFont> RowFont(const Fixture& f) {
  const RCPtr<LListBox>& list = f.list.IsNull() ? f.plain.front() : f.list;
  return list->GetItemControl(0)->GetFont();
}

void Fill(benchmark::State& state) {
  Renderer();
  const int n = int(state.range(0));
  Fixture f(0);
  const Items longer = MakeItems(n, u"a longer text for item %d"),
              shorter = MakeItems(n, u"item %d");
  f.list->SetItems(shorter);
  for (auto _ : state) {
    f.list->SetItems(longer);
    f.list->SetItems(shorter);
    benchmark::DoNotOptimize(f.list->GetMaxItemWidth());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 2 * n);
}

void FillReference(benchmark::State& state) {
  Renderer();
  const int n = int(state.range(0));
  Fixture f(1);
  Reference model(RowFont(f));
  const Items longer = MakeItems(n, u"a longer text for item %d"),
              shorter = MakeItems(n, u"item %d");
  model.Resize(size_t(n));
  for (auto _ : state) {
    for (size_t i = size_t(n); i-- > 0;) model.Set(i, longer[i]);
    for (size_t i = size_t(n); i-- > 0;) model.Set(i, shorter[i]);
    benchmark::DoNotOptimize(model.Widest());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 2 * n);
}

// A table of three columns of n rows (multiple selection) and three plain lists of n items.
struct TableFixture : Fixture {
  explicit TableFixture(int n, const Items& first = {}) : Fixture(0, false, true) {
    for (uint32_t c = 0; c < 3; ++c) {
      const Items items =
          c == 0 && !first.empty() ? first : MakeItems(n, c == 0 ? u"row %d" : u"cell %d");
      table->GetColumn(c)->SetMultiSelect(true);
      table->GetColumn(c)->SetItems(items);
      plain[c]->SetMultiSelect(true);
      plain[c]->SetItems(items);
    }
  }
};

// The lists a selection case works on: the table's columns (one of them selects, the table
// copies) or the three plain lists (each selects).
void SelectCase(benchmark::State& state, bool reference, bool range) {
  Renderer();
  const int n = int(state.range(0));
  TableFixture f(n);
  std::vector<RCPtr<LListBox>> lists =
      reference ? f.plain : std::vector<RCPtr<LListBox>>{f.table->GetColumn(range ? 2 : 0)};
  for (auto _ : state) {
    for (const RCPtr<LListBox>& list : lists) {
      if (range) {
        list->SetSelection(n - 3, -1, true);
        list->SetSelection(n - 3, 2, true);
      } else {
        list->SetSelection(0, n - 1, true);
        list->SetSelection(0, -1, true);
      }
    }
    benchmark::DoNotOptimize(f.table->GetSelectedIndex());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
void SelectAll(benchmark::State& state) {
  SelectCase(state, false, false);
}
void SelectAllReference(benchmark::State& state) {
  SelectCase(state, true, false);
}
void RangeSelect(benchmark::State& state) {
  SelectCase(state, false, true);
}
void RangeSelectReference(benchmark::State& state) {
  SelectCase(state, true, true);
}

void RemoveOneByOne(benchmark::State& state) {
  Renderer();
  const int n = int(state.range(0));
  Fixture f(0);
  const Items items = GrowingItems(n);
  for (auto _ : state) {
    state.PauseTiming();
    f.list->SetItems(items);
    state.ResumeTiming();
    for (uint32_t count = f.list->GetItemCount(); count > 0; --count) f.list->RemoveItem(count - 1);
    benchmark::DoNotOptimize(f.list->GetMaxItemWidth());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void RemoveOneByOneReference(benchmark::State& state) {
  Renderer();
  const int n = int(state.range(0));
  Fixture f(1);
  Reference model(RowFont(f));
  const Items items = GrowingItems(n);
  int32_t widest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    model.Resize(size_t(n));
    for (size_t i = size_t(n); i-- > 0;) model.Set(i, items[i]);
    state.ResumeTiming();
    while (model.Count() > 0) {
      model.PopBack();
      widest = model.Widest();
    }
    benchmark::DoNotOptimize(widest);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

// Every tenth row selected, then the header sort of the first column (ascending and
// descending by turns).
void Sort(benchmark::State& state) {
  Renderer();
  const int n = int(state.range(0));
  TableFixture f(n, RandomItems(n));
  std::vector<bool> selected(size_t(n), false);
  for (size_t r = 0; r < selected.size(); r += 10) selected[r] = true;
  f.table->GetColumn(0)->AssignSelection(selected, 0, 0);
  for (auto _ : state) {
    f.table->PerformSort(0);
    benchmark::DoNotOptimize(f.table->GetSelectedIndex());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void SortReference(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<Items> columns{RandomItems(n), MakeItems(n, u"cell %d"), MakeItems(n, u"cell %d")};
  std::vector<bool> selected(size_t(n), false), alternate(size_t(n), false);
  for (size_t r = 0; r < selected.size(); r += 10) selected[r] = true;
  struct Record {
    uint32_t row;
    WideString text;
    bool alternate;
  };
  bool ascending = true;
  for (auto _ : state) {
    std::vector<Record> records;
    records.reserve(size_t(n));
    for (uint32_t r = 0; r < uint32_t(n); ++r) {
      records.push_back({r, ItemText(columns[0][r].Get()), alternate[r]});
    }
    std::stable_sort(records.begin(), records.end(), [ascending](const Record& a, const Record& b) {
      const int order = LListBox::CompareItemTexts(a.text, b.text);
      return ascending ? order < 0 : order > 0;
    });
    ascending = !ascending;
    for (Items& column : columns) {
      const Items before = column;
      for (size_t p = 0; p < records.size(); ++p) column[p] = before[records[p].row];
    }
    std::vector<bool> selectedAt(records.size()), alternateAt(records.size());
    for (size_t p = 0; p < records.size(); ++p) {
      selectedAt[p] = selected[records[p].row];
      alternateAt[p] = records[p].alternate;
    }
    selected.swap(selectedAt);
    alternate.swap(alternateAt);
    benchmark::DoNotOptimize(columns[0].front().Get());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

// Ten nodes to a top-level node: the node itself and nine children.
int32_t TreeParent(uint32_t i) {
  return i % 10 == 0 ? -1 : int32_t(i - i % 10);
}

void TreeAppend(benchmark::State& state) {
  Renderer();
  const int n = int(state.range(0));
  Fixture f(0, true);
  const RCPtr<LTreeView> tree = RCPtr<LTreeView>::Downcast(f.list);
  const Items items = MakeItems(n, u"node %d");
  for (auto _ : state) {
    state.PauseTiming();
    tree->RemoveAllItems();
    state.ResumeTiming();
    for (uint32_t i = 0; i < uint32_t(n); ++i) {
      tree->AddItem(items[i]);
      tree->GetTreeNode(i).parent = TreeParent(i);
    }
    benchmark::DoNotOptimize(tree->GetItemCount());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void TreeAppendReference(benchmark::State& state) {
  const int n = int(state.range(0));
  const Items items = MakeItems(n, u"node %d");
  std::vector<LTreeView::TreeNodeRecord> nodes;
  for (auto _ : state) {
    state.PauseTiming();
    nodes.clear();
    nodes.shrink_to_fit();
    state.ResumeTiming();
    for (uint32_t i = 0; i < uint32_t(n); ++i) {
      nodes.emplace_back();
      nodes.back().data = items[i];
      nodes.back().parent = TreeParent(i);
    }
    benchmark::DoNotOptimize(nodes.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

struct GrowthCase {
  const char* name;
  benchmark::internal::Function* ours;
  benchmark::internal::Function* reference;
};
constexpr GrowthCase kGrowthCases[] = {
    {"fill", Fill, FillReference},
    {"select_all", SelectAll, SelectAllReference},
    {"range_select", RangeSelect, RangeSelectReference},
    {"remove_one_by_one", RemoveOneByOne, RemoveOneByOneReference},
    {"sort", Sort, SortReference},
    {"tree_append", TreeAppend, TreeAppendReference},
};
constexpr int kSizes[] = {1000, 10000, 100000};

void PrintGrowth(const bench::RunTimeReporter& reporter) {
  std::printf(
      "\ngrowth with the item count (processor time per item; ratio reference / ours; growth "
      "of the whole time to the next size, 10x for a linear cost)\n");
  for (const GrowthCase& c : kGrowthCases) {
    double ours[3] = {}, reference[3] = {};
    for (int k = 0; k < 3; ++k) {
      const std::string size = std::to_string(kSizes[k]);
      ours[k] = reporter.CpuSeconds(std::string(c.name) + "/ours/" + size);
      reference[k] = reporter.CpuSeconds(std::string(c.name) + "/reference/" + size);
    }
    std::printf("%-18s", c.name);
    for (int k = 0; k < 3; ++k) {
      std::printf("  %6d: %8.1f ns/item, ratio %s", kSizes[k], ours[k] * 1e9 / kSizes[k],
                  bench::RunTimeReporter::Ratio(reference[k], ours[k]).c_str());
    }
    const auto growth = [](double from, double to) { return from > 0 && to > 0 ? to / from : 0.0; };
    std::printf("  growth %.1fx %.1fx (reference %.1fx %.1fx)\n", growth(ours[0], ours[1]),
                growth(ours[1], ours[2]), growth(reference[0], reference[1]),
                growth(reference[1], reference[2]));
  }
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
  for (const GrowthCase& c : kGrowthCases) {
    for (const auto& [kind, function] :
         {std::pair{"ours", c.ours}, std::pair{"reference", c.reference}}) {
      benchmark::internal::Benchmark* b =
          benchmark::RegisterBenchmark((std::string(c.name) + "/" + kind).c_str(), function);
      for (const int size : kSizes) b->Arg(size);
      b->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double large = reporter.Seconds("list_box/scroll_and_select/items:100000/100000");
  const double small = reporter.Seconds("list_box/scroll_and_select/items:100/100");
  if (large > 0 && small > 0) {
    std::printf(
        "\nscroll one row and select, 8 rows: 100,000 items %.1f ns/row, 100 items "
        "%.1f ns/row\n",
        large * 1e9 / 8, small * 1e9 / 8);
    std::printf(
        "100 items / 100,000 items %s (1.00x: the cost per visible row does not grow "
        "with the item count)\n",
        bench::RunTimeReporter::Ratio(small, large).c_str());
  }
  const double longChain = reporter.Seconds("tree/collapse_and_expand/nodes:20000/20000");
  const double shortChain = reporter.Seconds("tree/collapse_and_expand/nodes:2000/2000");
  if (longChain > 0 && shortChain > 0) {
    const double perLong = longChain / 20000, perShort = shortChain / 2000;
    std::printf(
        "\ncollapse or expand the top of a chain: 20,000 nodes %.1f ns/node, 2,000 nodes "
        "%.1f ns/node\n",
        perLong * 1e9, perShort * 1e9);
    std::printf(
        "2,000 nodes / 20,000 nodes per node %s (1.00x: one pass over the subtree; a "
        "walk per node would give 0.10x)\n",
        bench::RunTimeReporter::Ratio(perShort, perLong).c_str());
  }
  PrintGrowth(reporter);
  benchmark::Shutdown();
  return 0;
}
