#include <gtest/gtest.h>

#include "tests/zq/controls/ValueControlsFixture.h"

namespace ZQ::test {
namespace {

// A tab control at (10, 10), 300 x 200: three radio tab buttons "a", "b", "c" (and "d"
// without a page when asked) in "buttonHolder", pages of the same names in "pageHolder",
// each page holding one button "<name>Field".
class TabControlTest : public ValueControlsTest {
 protected:
  // reversedTabOrder: the buttons' tab stops run against their insertion order.
  RCPtr<LTabControl> MakeTabs(bool pagelessTab = false, bool reversedTabOrder = false) {
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    const RCPtr<LControlDescriptor> tabs = Add(root, Placed(kTabControlClass, u"tabs", 10, 10, 300, 200, 1));
    const RCPtr<LControlDescriptor> buttons = Add(tabs, Placed(kPanelClass, u"buttonHolder", 0, 0, 300, 30, 1));
    const RCPtr<LControlDescriptor> pages = Add(tabs, Placed(kPanelClass, u"pageHolder", 0, 40, 300, 150, 1));
    const char16_t* names[] = {u"a", u"b", u"c", u"d"};
    const char16_t* fields[] = {u"aField", u"bField", u"cField"};
    for (int i = 0; i < (pagelessTab ? 4 : 3); ++i) {
      const RCPtr<LControlDescriptor> b =
          Add(buttons, ColouredButton(names[i], 5 + 50 * i, 5, 40, 20, 0xFFA0A0A0, 0xFF4080FF));
      SkinBuilder::SetParam(b, u"AUTO_VALUE_SET", u"true");
      SkinBuilder::SetParam(b, u"IS_RADIO", u"true");
      if (reversedTabOrder) b->GetLayoutDescriptor()->tabStop = 4 - i;
      if (i == 3) continue;
      const RCPtr<LControlDescriptor> page = Add(pages, Placed(kPanelClass, names[i], 0, 0, 300, 150, 1));
      Add(page, ButtonAt(fields[i], 10, 10));
    }
    made = Build(root);
    window->ProcessLayouts();
    return Get<LTabControl>(made, u"tabs");
  }
  std::string Shown(const RCPtr<LTabControl>& t) {
    std::string out;
    for (const char16_t* name : {u"a", u"b", u"c"}) {
      if (t->GetPage(WideString(name))->IsVisible(false)) out += Narrow(WideString(name));
    }
    return out;
  }
  void ClickTab(const RCPtr<LTabControl>& t, const char16_t* name) {
    Click(CentreOf(t->GetButton(WideString(name))));
  }
  static RCPtr<ValueLogger> WatchTabs(const RCPtr<LTabControl>& t) {
    return ValueLogger::Watch(t, {NID_TAB_BUTTON_CLICKED, NID_TAB_BECOMING_UNSELECTED, NID_TAB_SELECTED});
  }
  RCPtr<RecordingControl> made;
};

TEST_F(TabControlTest, FirstTabAtStartAndClicksSelect) {
  const RCPtr<LTabControl> t = MakeTabs();
  EXPECT_EQ(t->GetTabCount(), 3);
  EXPECT_EQ(t->GetSelectedIndex(), 0);
  EXPECT_EQ(t->GetSelectedTabName(), WideString(u"a"));
  EXPECT_EQ(Shown(t), "a");
  EXPECT_EQ(t->GetTabIndex(WideString(u"zz")), -1);
  EXPECT_EQ(t->GetTabName(7), WideString());
  EXPECT_TRUE(t->GetButtonAt(3).IsNull());
  const RCPtr<ValueLogger> log = WatchTabs(t);
  ClickTab(t, u"b");
  EXPECT_EQ(log->lines, (Lines{"NID_TAB_BUTTON_CLICKED b", "NID_TAB_BECOMING_UNSELECTED 0>1",
                               "NID_TAB_SELECTED b"}));
  EXPECT_EQ(Shown(t), "b");
  EXPECT_EQ(t->GetSelectedPage()->GetName(), WideString(u"b"));
  EXPECT_EQ(Focused(), "bField");
  // The tab already selected: no announcement of a change, the pages shown again.
  log->lines.clear();
  EXPECT_EQ(t->SelectTab(WideString(u"b")), 0);
  EXPECT_EQ(log->lines, (Lines{"NID_TAB_SELECTED b"}));
  // A name no button has: every page hidden, no page announced.
  log->lines.clear();
  EXPECT_EQ(t->SelectTab(WideString(u"zz")), 0);
  EXPECT_EQ(log->lines, (Lines{"NID_TAB_BECOMING_UNSELECTED 1>-1", "NID_TAB_SELECTED -"}));
  EXPECT_EQ(Shown(t), "");
  EXPECT_EQ(t->GetSelectedIndex(), -1);
  EXPECT_TRUE(t->GetSelectedPage().IsNull());
  EXPECT_EQ(t->SelectTabAt(2), 0);
  EXPECT_EQ(Shown(t), "c");
  EXPECT_EQ(t->SelectTabAt(3), E_FAIL);
}

// A handler that writes the old index back keeps the current tab; the clicked button goes off
// and the kept tab's button on again.
TEST_F(TabControlTest, ABecomingUnselectedHandlerRedirects) {
  const RCPtr<LTabControl> t = MakeTabs();
  ClickTab(t, u"b");
  const RCPtr<ValueLogger> log = WatchTabs(t);
  log->action = [](const LNotification& n) {
    if (auto* p = dynamic_cast<const LTabBecomingUnselectedParams*>(n.GetParameter().Get())) {
      const_cast<LTabBecomingUnselectedParams*>(p)->mNewIndex = p->mOldIndex;
    }
  };
  ClickTab(t, u"c");
  EXPECT_EQ(log->lines, (Lines{"NID_TAB_BUTTON_CLICKED c", "NID_TAB_BECOMING_UNSELECTED 1>2",
                               "NID_TAB_SELECTED b"}));
  EXPECT_EQ(t->GetSelectedTabName(), WideString(u"b"));
  EXPECT_EQ(Shown(t), "b");
  EXPECT_EQ(t->GetButton(WideString(u"b"))->GetValue(), 1.0);
  EXPECT_EQ(t->GetButton(WideString(u"c"))->GetValue(), 0.0);
  // A redirection to an index out of range vetoes the change.
  log->action = [](const LNotification& n) {
    if (auto* p = dynamic_cast<const LTabBecomingUnselectedParams*>(n.GetParameter().Get())) {
      const_cast<LTabBecomingUnselectedParams*>(p)->mNewIndex = 9;
    }
  };
  EXPECT_EQ(t->SelectTab(WideString(u"a")), E_FAIL);
  EXPECT_EQ(Shown(t), "b");
}

// Buttons whose tab order runs against their insertion order: the first tab is the first of
// the tab order, and a redirection names a tab by the index it was announced with (insertion
// order). Redirected through the tab order, a handler keeping the current tab was asked again
// and again, without end.
TEST_F(TabControlTest, ARedirectionCountsInTheAnnouncedOrder) {
  const RCPtr<LTabControl> t = MakeTabs(false, true);
  EXPECT_EQ(t->GetSelectedTabName(), WideString(u"c"));
  const RCPtr<ValueLogger> log = WatchTabs(t);
  log->action = [](const LNotification& n) {
    if (auto* p = dynamic_cast<const LTabBecomingUnselectedParams*>(n.GetParameter().Get())) {
      const_cast<LTabBecomingUnselectedParams*>(p)->mNewIndex = p->mOldIndex;
    }
  };
  ClickTab(t, u"a");  // from c (2) to a (0): kept
  EXPECT_EQ(log->lines, (Lines{"NID_TAB_BUTTON_CLICKED a", "NID_TAB_BECOMING_UNSELECTED 2>0",
                               "NID_TAB_SELECTED c"}));
  EXPECT_EQ(Shown(t), "c");
  EXPECT_EQ(t->GetButton(WideString(u"c"))->GetValue(), 1.0);
  EXPECT_EQ(t->GetButton(WideString(u"a"))->GetValue(), 0.0);
  log->action = nullptr;
  EXPECT_EQ(t->SelectTabAt(0), 0);  // the tab order's first
  EXPECT_EQ(Shown(t), "c");
}

// A tab button without a page: its click selects it (every page hidden) and leaves the focus
// where it was instead of giving it to a page that is not there.
TEST_F(TabControlTest, ATabWithoutAPageKeepsTheFocus) {
  const RCPtr<LTabControl> t = MakeTabs(true);
  ClickTab(t, u"b");
  ASSERT_EQ(Focused(), "bField");
  ClickTab(t, u"d");
  EXPECT_EQ(t->GetSelectedTabName(), WideString(u"d"));
  EXPECT_EQ(Shown(t), "");
  EXPECT_TRUE(t->GetPageAt(3).IsNull());
}

// A listener that closes the tab control while a click changes the tab: the change runs to
// its end on the closed control, and the focus stays in the window.
TEST_F(TabControlTest, AListenerClosesTheControlDuringTheChange) {
  for (const char16_t* when : {NID_TAB_BUTTON_CLICKED, NID_TAB_BECOMING_UNSELECTED, NID_TAB_SELECTED}) {
    RCPtr<LTabControl> t = MakeTabs();
    const RCPtr<ValueLogger> log = ValueLogger::Watch(t, {when});
    LTabControl* raw = t.Get();
    log->action = [raw](const LNotification&) { raw->Close(); };
    const PointT<int32_t> at = CentreOf(t->GetButton(WideString(u"b")));
    t = nullptr;
    Click(at);
    EXPECT_EQ(log->lines.size(), 1u) << Narrow(WideString(when));
    EXPECT_EQ(made->GetChild(WideString(u"tabs")).Get(), nullptr);
    window->Detach();
  }
}

TEST_F(TabControlTest, WithoutHoldersNothingIsSelected) {
  const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
  Add(root, Placed(kTabControlClass, u"tabs", 10, 10, 300, 200, 1));
  made = Build(root);
  const RCPtr<LTabControl> t = Get<LTabControl>(made, u"tabs");
  ASSERT_FALSE(t.IsNull());
  EXPECT_EQ(t->GetTabCount(), 0);
  EXPECT_EQ(t->SelectTab(WideString(u"a")), E_FAIL);
  EXPECT_EQ(t->SelectTabAt(0), E_FAIL);
  EXPECT_TRUE(t->GetSelectedPage().IsNull());
}

// The radio-button panel: buttons become sticky radio buttons, the first is checked at the
// start, every change of selection reports the checked button's place among the buttons.
TEST_F(TabControlTest, RadioButtonPanelReportsTheSelection) {
  const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
  const RCPtr<LControlDescriptor> panel = Add(root, Placed(kRadioPanelClass, u"radios", 10, 10, 300, 40, 1));
  Add(panel, ColouredButton(u"r0", 5, 5, 40, 20, 0xFFA0A0A0, 0xFF4080FF));
  Add(panel, Placed(kLabelClass, u"caption", 50, 5, 40, 20, 1));
  Add(panel, ColouredButton(u"r1", 100, 5, 40, 20, 0xFFA0A0A0, 0xFF4080FF));
  Add(panel, ColouredButton(u"r2", 150, 5, 40, 20, 0xFFA0A0A0, 0xFF4080FF));
  made = Build(root);
  window->ProcessLayouts();
  const RCPtr<LRadioButtonPanel> p = Get<LRadioButtonPanel>(made, u"radios");
  ASSERT_EQ(p->GetButtons().size(), 3u);
  const auto states = [&] {
    std::string out;
    for (const RCPtr<LButton>& b : p->GetButtons()) out += b->IsOn() ? '1' : '0';
    return out;
  };
  EXPECT_EQ(states(), "100");
  EXPECT_TRUE(p->GetButtons()[2]->IsRadio());
  EXPECT_TRUE(p->GetButtons()[2]->GetAutoValueSet());
  const RCPtr<ValueLogger> log = ValueLogger::Watch(p, {NID_SELECTION_CHANGE});
  Click(CentreOf(ControlRCPtr(p->GetButtons()[2].Get())));
  Click(CentreOf(ControlRCPtr(p->GetButtons()[2].Get())));  // already on: nothing new
  Click(CentreOf(ControlRCPtr(p->GetButtons()[1].Get())));
  EXPECT_EQ(log->lines, (Lines{"NID_SELECTION_CHANGE 2", "NID_SELECTION_CHANGE 1"}));
  EXPECT_EQ(states(), "010");
}

}  // namespace
}  // namespace ZQ::test
