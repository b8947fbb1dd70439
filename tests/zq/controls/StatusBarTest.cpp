// The status bar: texts posted between two idle passes coalesce to the latest, a text set at
// once wins over one posted before it, the default text from the label's "LABEL", posting
// before Initialize fails, posting from another thread, and the focus rule.
#include <string>
#include <thread>

#include "tests/zq/control/InputTestFixture.h"
#include "zq/controls/Label.h"
#include "zq/controls/StatusBar.h"

namespace ZQ::test {
namespace {

class StatusBarTest : public InputTest {
 protected:
  StatusBarTest() {
    app.factory.Register(WideString(u"Framework.StatusBar"), &CreateControlOf<LStatusBar>);
    app.factory.Register(WideString(u"Framework.Label"), &CreateControlOf<LLabel>);
  }
  RCPtr<LStatusBar> Make(bool withDefault, const char16_t* notFocusable = nullptr) {
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    const RCPtr<LControlDescriptor> bar = SkinBuilder::Control(u"Framework.StatusBar", u"status");
    if (notFocusable != nullptr) SkinBuilder::SetParam(bar, u"NOT_FOCUSABLE", notFocusable);
    const RCPtr<LControlDescriptor> label = SkinBuilder::Control(u"Framework.Label", u"label1");
    SkinBuilder::SetString(label, withDefault ? u"LABEL" : u"OTHER", u"Ready");
    SkinBuilder::AddChild(bar, label);
    Add(root, bar);
    const RCPtr<RecordingControl> made = Build(root);
    window->ProcessLayouts();
    std::vector<ControlRCPtr> found;
    made->FindDescendants(WideString(u"status"), found);
    return RCPtr<LStatusBar>::Downcast(found.front());
  }
  static std::string Shown(const RCPtr<LStatusBar>& bar) { return Narrow(bar->GetLabel()->GetLabelText()); }
};

TEST_F(StatusBarTest, PostedTextsCoalesceAndATextSetAtOnceWins) {
  const RCPtr<LStatusBar> bar = Make(true);
  EXPECT_EQ(Narrow(bar->GetDefaultText()), "Ready");
  for (const char16_t* text : {u"one", u"two", u"three"}) EXPECT_EQ(bar->PostText(WideString(text)), 0);
  EXPECT_EQ(Shown(bar), "Ready");
  window->Idle();
  EXPECT_EQ(Shown(bar), "three");
  // Posted, then set at once before the idle pass: the text set at once stays.
  bar->PostText(WideString(u"posted"));
  EXPECT_EQ(bar->SetTextNow(WideString(u"now")), 0);
  window->Idle();
  EXPECT_EQ(Shown(bar), "now");
  EXPECT_FALSE(window->invalidated.empty());  // the whole window was asked to repaint
}

TEST_F(StatusBarTest, TextsPostedFromAnotherThreadArriveOnTheIdlePass) {
  const RCPtr<LStatusBar> bar = Make(true);
  std::thread poster([&] {
    for (int i = 0; i < 1000; ++i) bar->PostText(WideString::Format(u"step %d", i));
  });
  poster.join();
  window->Idle();
  EXPECT_EQ(Shown(bar), "step 999");
}

TEST_F(StatusBarTest, PostedTextsWaitingForAnIdlePassHoldOneQueueEntry) {
  const RCPtr<LStatusBar> bar = Make(true);
  // No idle pass while the poster runs: the queue keeps one entry for the newest text.
  std::thread poster([&] {
    for (int i = 0; i < 10000; ++i) bar->PostText(WideString::Format(u"step %d", i));
  });
  poster.join();
  EXPECT_EQ(bar->GetQueuedCount(), 1u);
  window->Idle();
  EXPECT_EQ(Shown(bar), "step 9999");
  // Closed, the bar gets no idle passes any more; a poster that still holds it fills nothing.
  bar->Close();
  for (int i = 0; i < 10000; ++i) bar->PostText(WideString::Format(u"late %d", i));
  EXPECT_LE(bar->GetQueuedCount(), 1u);
}

TEST_F(StatusBarTest, DefaultTextFocusAndPostingBeforeInitialize) {
  const RCPtr<LStatusBar> bar = Make(false, u"false");
  EXPECT_EQ(Narrow(bar->GetDefaultText()), "");
  EXPECT_TRUE(bar->IsNotFocusable());
  RCPtr<LStatusBar> loose(new LStatusBar({}, WideString(u"loose")));
  EXPECT_LT(loose->PostText(WideString(u"early")), 0);
  EXPECT_EQ(loose->SetTextNow(WideString(u"no label")), E_FAIL);
}

}  // namespace
}  // namespace ZQ::test
