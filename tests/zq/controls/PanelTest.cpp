#include <gtest/gtest.h>

#include "tests/zq/controls/ButtonTestFixture.h"
#include "tests/zq/controls/ScrollViewFixture.h"
#include "zq/controls/Panel.h"

namespace ZQ::test {
namespace {

constexpr char16_t kPanelClass[] = u"Framework.Panel";

class PanelTest : public ButtonTest {
 protected:
  PanelTest() {
    app.factory.Register(WideString(kPanelClass), &CreateControlOf<LPanel>);
    app.factory.Register(WideString(kViewBarClass), &CreateControlOf<LScrollbar>);
  }
  static RCPtr<LControlDescriptor> PanelAt(const char16_t* name, double x, double y, double w,
                                           double h) {
    using L = ViewLayout;
    RCPtr<LControlDescriptor> d =
        ViewPart(kPanelClass, name, L::At(x), L::At(y), L::Fixed(w), L::Fixed(h));
    SkinBuilder::AddLook(d, FillLook(0xFFFFFFFF));
    return d;
  }
  // root: a, outer panel (p, inner panel (x, y), q), b.
  RCPtr<RecordingControl> BuildNested() {
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    Add(root, Box(u"a", 0, 0, 20, 20));
    const RCPtr<LControlDescriptor> outer = Add(root, PanelAt(u"outer", 30, 0, 300, 200));
    Add(outer, Box(u"p", 0, 0, 20, 20));
    const RCPtr<LControlDescriptor> inner = Add(outer, PanelAt(u"inner", 30, 0, 100, 100));
    Add(inner, Box(u"x", 0, 0, 20, 20));
    Add(inner, Box(u"y", 30, 0, 20, 20));
    Add(outer, Box(u"q", 150, 0, 20, 20));
    Add(root, Box(u"b", 350, 0, 20, 20));
    return Build(root);
  }
};

// Tab past the last child of the inner panel goes on after it in the outer one, Shift+Tab
// before the first goes back before it; inside, Tab moves among the children.
TEST_F(PanelTest, TabLeavesAPanelAtItsEnds) {
  const RCPtr<RecordingControl> root = BuildNested();
  const struct {
    const char16_t* from;
    KeyModifiers modifiers;
    const char* to;
  } rows[] = {
      {u"x", 0, "y"}, {u"y", 0, "q"}, {u"x", KeyModifier::kShift, "p"},
      {u"y", KeyModifier::kShift, "x"}, {u"p", 0, "x"}, {u"q", KeyModifier::kShift, "y"},
  };
  for (const auto& row : rows) {
    Find(root, row.from)->SetFocus(1);
    window->Tab(row.modifiers);
    EXPECT_EQ(Focused(), row.to) << Narrow(WideString(row.from));
  }
}

TEST_F(PanelTest, CtrlTabGoesToTheParentThroughThePanel) {
  const RCPtr<RecordingControl> root = BuildNested();
  Find(root, u"x")->SetFocus(1);
  const RCPtr<LKeyParam> key = window->Tab(KeyModifier::kCtrl);
  bool throughInner = false;
  for (const RCPtr<LRefCountedObject>& c : key->passedThrough) {
    if (const auto* control = dynamic_cast<LControl*>(c.Get())) {
      throughInner = throughInner || control->GetName() == WideString(u"inner");
    }
  }
  EXPECT_TRUE(throughInner);
  EXPECT_NE(Focused(), "y") << "no navigation inside the panel";
}

// A child that cannot take the focus is stepped over.
TEST_F(PanelTest, TabStepsOverChildrenThatCannotTakeTheFocus) {
  const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
  const RCPtr<LControlDescriptor> panel = Add(root, PanelAt(u"panel", 0, 0, 300, 200));
  Add(panel, Box(u"x", 0, 0, 20, 20));
  Add(panel, Box(u"off", 30, 0, 20, 20));
  Add(panel, Box(u"y", 60, 0, 20, 20));
  const RCPtr<RecordingControl> made = Build(root);
  Find(made, u"off")->SetEnabled(false);
  Find(made, u"x")->SetFocus(1);
  window->Tab();
  EXPECT_EQ(Focused(), "y");
}

// A key taken by a control inside panel P answers when the focus is in a sibling of P: P passes
// its parent's sibling-key offer to its own children. Here the taker is a scroll bar (Home).
TEST_F(PanelTest, SiblingKeysReachTheChildrenOfAPanel) {
  const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
  Add(root, Box(u"beside", 0, 0, 20, 20));
  const RCPtr<LControlDescriptor> panel = Add(root, PanelAt(u"panel", 30, 0, 300, 200));
  SkinBuilder::AddChild(panel, ViewBar(true));
  const RCPtr<RecordingControl> made = Build(root);
  window->ProcessLayouts();
  const auto p = RCPtr<LPanel>::Downcast(made->GetChild(WideString(u"panel")));
  const RCPtr<LScrollbar> bar = RCPtr<LScrollbar>::Downcast(p->GetChild(WideString(u"vBar")));
  ASSERT_FALSE(bar.IsNull());
  bar->SetValue(0.5);
  Find(made, u"beside")->SetFocus(1);
  window->Key(0x24);  // Home
  EXPECT_EQ(bar->GetValue(), 0.0);
}

}  // namespace
}  // namespace ZQ::test

namespace ZQ::test {
namespace {

// A panel without parent (the window's root) keeps LControl's ring: Tab past the last child
// comes round to the first, as in a dialog.
TEST_F(PanelTest, ARootPanelWrapsItsTabRing) {
  const RCPtr<LControlDescriptor> root = PanelAt(u"root", 0, 0, 400, 300);
  Add(root, Box(u"a", 0, 0, 20, 20));
  Add(root, Box(u"b", 30, 0, 20, 20));
  const ControlRCPtr made =
      app.factory.CreateControl(root, {}, RCPtr<LControlRootWindow>(window.Get()));
  window->Attach(made);
  made->GetChild(WideString(u"b"))->SetFocus(1);
  window->Tab();
  EXPECT_EQ(Focused(), "a");
  window->Tab(KeyModifier::kShift);
  EXPECT_EQ(Focused(), "b");
}

}  // namespace
}  // namespace ZQ::test
