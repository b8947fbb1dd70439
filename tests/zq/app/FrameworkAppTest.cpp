// The application object: exit requests, idle passes, skins and the saved skin index, the
// start-up's failure path, the root-window list, the mouse buttons without a window and the
// main status bar.
#include <gtest/gtest.h>

#include "tests/zq/app/AppFixture.h"
#include "zq/controls/Label.h"
#include "zq/controls/StatusBar.h"
#include "zq/notification/Notification.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ::test {
namespace {

class FrameworkAppTest : public ::testing::Test {
 protected:
  RCPtr<RecordingRootWindow> AddWindow(FakeOSWindow& os) {
    RCPtr<RecordingRootWindow> w(new RecordingRootWindow(&os, &closes, int(app.GetRootWindowList().size())));
    w->SetDistributor(NotificationDistributorRCPtr(w.Get()));
    app.AddRootWindow(RCPtr<LRootWindow>(w.Get()));
    return w;
  }
  void Exit() {
    app.OnNotification({}, LNotification::Create(NID_APP_EXIT_REQ));
  }

  FakeSkins skins;
  std::vector<int> closes;
  FakeOSWindow os0, os1, os2;
  RCPtr<TestFrameworkApp> appHolder{new TestFrameworkApp(&skins)};
  TestFrameworkApp& app = *appHolder;
};

TEST_F(FrameworkAppTest, ExitRequestClosesEveryWindowButTheMainOneLastFirst) {
  AddWindow(os0);
  Exit();
  EXPECT_TRUE(app.IsExiting());
  EXPECT_TRUE(closes.empty());

  AddWindow(os1);
  AddWindow(os2);
  Exit();
  EXPECT_EQ(closes, (std::vector<int>{2, 1}));
  // The ends are carried out by each window's next idle step, the main window's never.
  app.OnIdle(false);
  EXPECT_EQ(os2.ends, std::vector<int32_t>{0});
  EXPECT_EQ(os1.ends, std::vector<int32_t>{0});
  EXPECT_TRUE(os0.ends.empty());
  // Another notification is not an exit request.
  closes.clear();
  app.OnNotification({}, LNotification::Create(NID_IDLE));
  EXPECT_TRUE(closes.empty());
}

// An editor dialog as the exit check sees it: it answers as told and counts the questions.
class FakeEditor final : public LControl, public IExitConsent {
 public:
  explicit FakeEditor(bool closes) : LControl({}, WideString(u"editor")), closes(closes) {}
  bool CloseForExit() override {
    ++asked;
    return closes;
  }
  bool closes;
  int asked = 0;
};

TEST_F(FrameworkAppTest, ExitCheckAsksTheLastEditorAboveTheMainWindow) {
  FakeOSWindow os3;
  const RCPtr<RecordingRootWindow> w[4] = {AddWindow(os0), AddWindow(os1), AddWindow(os2),
                                           AddWindow(os3)};
  // Without an editor (a plain dialog, an empty window) the program may end.
  w[2]->SetRootControl(ControlRCPtr(new LControl({}, WideString(u"dialog"))));
  EXPECT_TRUE(app.CanExitWithEditor());
  // An editor in the main window is not asked; one above it is, and its answer counts.
  const RCPtr<FakeEditor> inMain(new FakeEditor(false)), lower(new FakeEditor(true)),
      upper(new FakeEditor(false));
  w[0]->SetRootControl(ControlRCPtr(inMain.Get()));
  EXPECT_TRUE(app.CanExitWithEditor());
  EXPECT_EQ(inMain->asked, 0);
  w[1]->SetRootControl(ControlRCPtr(lower.Get()));
  EXPECT_TRUE(app.CanExitWithEditor());
  EXPECT_EQ(lower->asked, 1);
  // Of two editors only the last one is asked.
  w[3]->SetRootControl(ControlRCPtr(upper.Get()));
  EXPECT_FALSE(app.CanExitWithEditor());
  EXPECT_EQ(upper->asked, 1);
  EXPECT_EQ(lower->asked, 1);
  for (const auto& window : w) window->Detach();
}

TEST_F(FrameworkAppTest, RootWindowListKeepsOneEntryPerWindow) {
  const RCPtr<RecordingRootWindow> w = AddWindow(os0);
  EXPECT_EQ(app.AddRootWindow(RCPtr<LRootWindow>(w.Get())), 0);
  EXPECT_EQ(app.GetRootWindowList().size(), 1u);
  EXPECT_EQ(app.RemoveRootWindow(w.Get()), 0);
  EXPECT_EQ(app.RemoveRootWindow(w.Get()), -1);
  w->Detach();
}

TEST_F(FrameworkAppTest, IdleRunsEveryWindowAndReportsQueuedNotifications) {
  const RCPtr<RecordingRootWindow> w0 = AddWindow(os0);
  const RCPtr<RecordingRootWindow> w1 = AddWindow(os1);
  EXPECT_FALSE(app.OnIdle(true));
  // A posting that posts again keeps the centres busy: more idle is wanted, and every
  // window's step still runs (both end requests are carried out in one pass).
  w0->RequestEndModal(3);
  w1->RequestEndModal(4);
  struct Reposter : LNotificationClient {
    NHRESULT OnNotification(const NotificationDistributorRCPtr&,
                            const ConstNotificationRCPtr&) override {
      GetAppNotificationCenter()->PostNotification(LNotification::CreateNew(NID_APP_EXIT_REQ));
      return 0;
    }
  };
  RCPtr<Reposter> reposter(new Reposter());
  reposter->RegisterForNotification(NotificationDistributorRCPtr(GetAppNotificationCenter().Get()),
                                    NID_APP_EXIT_REQ);
  GetAppNotificationCenter()->PostNotification(LNotification::Create(NID_APP_EXIT_REQ));
  EXPECT_TRUE(app.OnIdle(false));
  EXPECT_EQ(os0.ends, std::vector<int32_t>{3});
  EXPECT_EQ(os1.ends, std::vector<int32_t>{4});
  reposter->UnregisterFromAllNotifications();
}

TEST_F(FrameworkAppTest, StartupSkinIsTheSavedIndexClampedToTheSkins) {
  FakeSettings settings;
  struct Case {
    int32_t count;
    bool store;
    int32_t saved;
    int32_t current;
    int32_t expected;  // -1: no skin is selected
  };
  const Case cases[] = {
      {2, true, 5, 0, 1},     // beyond the last skin: the last one
      {2, true, 0, 1, 0},     //
      {2, true, -3, 0, 0},    // a negative stored index (the user's file): the first skin
      {2, false, 0, 1, 1},    // no settings: the factory's current index
      {0, true, 0, 0, -1},    // no skins at all: nothing is selected
      {3, true, 2, 0, 2},     //
  };
  for (const Case& c : cases) {
    skins.count = c.count;
    skins.current = c.current;
    settings.ints.clear();
    settings.ints["CurrentSkinIndex"] = c.saved;
    app.settings = c.store ? &settings : nullptr;
    EXPECT_EQ(app.ChooseStartupSkin(), c.expected) << c.count << " " << c.saved;
  }
}

TEST_F(FrameworkAppTest, StartupWithoutSkinsSelectsNone) {
  skins.count = 0;
  EXPECT_EQ(app.RunApplicationStartup(), S_OK);
  EXPECT_TRUE(skins.selected.empty());
  skins.count = 2;
  FakeSettings settings;
  settings.ints["CurrentSkinIndex"] = 5;
  app.settings = &settings;
  EXPECT_EQ(app.RunApplicationStartup(), S_OK);
  EXPECT_EQ(skins.selected, std::vector<int32_t>{1});
}

TEST_F(FrameworkAppTest, SkinChangeRefreshesAllButEditorWindowsAndStoresTheIndex) {
  const RCPtr<RecordingRootWindow> w0 = AddWindow(os0);
  const RCPtr<RecordingRootWindow> w1 = AddWindow(os1);
  const ControlRCPtr main(new LControl({}, WideString(u"main")));
  const ControlRCPtr editor(new LControl({}, WideString(u"editor")));
  w0->SetRootControl(main);
  w1->SetRootControl(editor);
  app.editors.push_back(editor.Get());
  os0.invalidated.clear();
  os1.invalidated.clear();

  EXPECT_EQ(app.SetSkin(1), S_OK);
  EXPECT_EQ(skins.current, 1);
  EXPECT_EQ(skins.applied, std::vector<const LControl*>{main.Get()});
  EXPECT_FALSE(os0.invalidated.empty());
  EXPECT_TRUE(os1.invalidated.empty());
  EXPECT_EQ(Narrow(app.GetDefaultFont().family), "Skin Sans");

  // Without a settings store nothing is stored; with one the index is.
  FakeSettings settings;
  EXPECT_EQ(app.SetSkin(0), S_OK);
  app.settings = &settings;
  EXPECT_EQ(app.SetSkin(1), S_OK);
  EXPECT_EQ(settings.ints["CurrentSkinIndex"], 1);
  w0->Detach();
  w1->Detach();
}

TEST_F(FrameworkAppTest, ExceptionLeavingTheLoopIsReportedAndBecomesAnExitRequest) {
  struct Listener : LNotificationClient {
    NHRESULT OnNotification(const NotificationDistributorRCPtr&,
                            const ConstNotificationRCPtr&) override {
      ++exits;
      return 0;
    }
    int exits = 0;
  };
  RCPtr<Listener> listener(new Listener());
  listener->RegisterForNotification(
      NotificationDistributorRCPtr(GetAppNotificationCenter().Get()), NID_APP_EXIT_REQ);
  app.throwInLoop = true;
  app.CompleteStartup();
  EXPECT_EQ(app.loops, 1);
  ASSERT_EQ(app.boxes.size(), 1u);
  EXPECT_EQ(app.boxes[0],
            "The application encountered problems during startup and will now close.|Error|16");
  EXPECT_EQ(listener->exits, 1);  // delivered by the closing idle pass
  listener->UnregisterFromAllNotifications();
}

TEST_F(FrameworkAppTest, MouseButtonsWithoutAnActiveWindowComeFromTheKeyStates) {
  app.keys = {{1, true}, {4, false}, {2, true}};
  EXPECT_EQ(app.GetMouseButtons(), 1u | 4u);
  app.keys = {{4, true}};
  EXPECT_EQ(app.GetMouseButtons(), 2u);
  // An active window answers for itself.
  os0.buttons = 2;
  const RCPtr<RecordingRootWindow> w = AddWindow(os0);
  EXPECT_EQ(app.GetMouseButtons(), 2u);
  w->Detach();
}

TEST_F(FrameworkAppTest, ShiftTabOutOfTheFirstOfThreeWindowsFocusesTheThird) {
  const RCPtr<RecordingRootWindow> w0 = AddWindow(os0);
  AddWindow(os1);
  AddWindow(os2);
  os1.active = os2.active = false;  // the first window is the active one
  const RCPtr<LKeyParam> shiftTab(
      new LKeyParam(KeyCode(uint8_t(0x09), true, 0, KeyModifier::kShift), 1));
  w0->OnTabOut(shiftTab);
  EXPECT_EQ(os2.focusRequests, 1);
  EXPECT_EQ(os1.focusRequests, 0);
  const RCPtr<LKeyParam> tab(new LKeyParam(KeyCode(uint8_t(0x09), true, 0, 0), 1));
  w0->OnTabOut(tab);
  EXPECT_EQ(os1.focusRequests, 1);
}

TEST_F(FrameworkAppTest, ParentRootWindowIsFoundByTheOSWindowsParent) {
  os0.handle = 10;
  os1.handle = 11;
  os2.handle = 12;
  os2.parent = 10;
  const RCPtr<RecordingRootWindow> w0 = AddWindow(os0);
  const RCPtr<RecordingRootWindow> w1 = AddWindow(os1);
  const RCPtr<RecordingRootWindow> w2 = AddWindow(os2);
  EXPECT_EQ(w2->GetParentRootWindow().Get(), static_cast<LRootWindow*>(w0.Get()));
  EXPECT_TRUE(w1->GetParentRootWindow().IsNull());  // no parent
  os2.parent = 99;
  EXPECT_TRUE(w2->GetParentRootWindow().IsNull());  // a parent that is no framework window
}

// A panel holding status bars (named as given, each with a label "label1" whose default text
// is "Ready"), made for the window.
ControlRCPtr StatusBars(TestFrameworkApp& app, LRootWindow& window,
                        std::initializer_list<const char16_t*> names) {
  LControlFactory& factory = *app.GetControlFactory();
  factory.Register(WideString(u"Framework.StatusBar"), &CreateControlOf<LStatusBar>);
  factory.Register(WideString(u"Framework.Label"), &CreateControlOf<LLabel>);
  factory.Register(WideString(u"Framework.Control"), &CreateControlOf<LControl>);
  const RCPtr<LControlDescriptor> panel = SkinBuilder::Control(u"Framework.Control", u"main");
  for (const char16_t* name : names) {
    const RCPtr<LControlDescriptor> bar = SkinBuilder::Control(u"Framework.StatusBar", name);
    const RCPtr<LControlDescriptor> label = SkinBuilder::Control(u"Framework.Label", u"label1");
    SkinBuilder::SetString(label, u"LABEL", u"Ready");
    SkinBuilder::AddChild(bar, label);
    SkinBuilder::AddChild(panel, bar);
  }
  const ControlRCPtr root = factory.CreateControl(panel, {}, RCPtr<LControlRootWindow>(&window));
  window.SetRootControl(root);
  return root;
}

std::string Shown(const RCPtr<LStatusBar>& bar) { return Narrow(bar->GetLabel()->GetLabelText()); }

// The status texts go to the first status bar of the main window: at once (repainted before
// the call returns) or posted (shown by the next idle pass); the default text comes back the
// same two ways. Without a main window or a status bar in it they fail; a status bar of
// another window is never the main one; one that leaves the main window's tree is replaced by
// the next one there.
TEST_F(FrameworkAppTest, StatusTextsReachTheFirstStatusBarOfTheMainWindow) {
  EXPECT_EQ(app.SetStatusText(WideString(u"no window"), true), E_FAIL);
  EXPECT_EQ(app.RestoreStatusText(true), E_FAIL);
  const RCPtr<RecordingRootWindow> w0 = AddWindow(os0);
  const RCPtr<RecordingRootWindow> w1 = AddWindow(os1);
  StatusBars(app, *w1, {u"dialogStatus"});
  EXPECT_TRUE(app.GetStatusBar().IsNull()) << "another window's status bar";
  EXPECT_EQ(app.SetStatusText(WideString(u"no bar"), false), E_FAIL);

  const ControlRCPtr main = StatusBars(app, *w0, {u"first", u"second"});
  const RCPtr<LStatusBar> first = RCPtr<LStatusBar>::Downcast(main->GetChild(WideString(u"first")));
  const RCPtr<LStatusBar> second = RCPtr<LStatusBar>::Downcast(main->GetChild(WideString(u"second")));
  EXPECT_EQ(app.GetStatusBar().Get(), first.Get());
  EXPECT_EQ(g_MainStatusBar.Get(), first.Get());

  const int updates = os0.updates;
  EXPECT_EQ(app.SetStatusText(WideString(u"Loading Skin..."), true), 0);
  EXPECT_EQ(Shown(first), "Loading Skin...");
  EXPECT_EQ(os0.updates, updates + 1) << "repainted at once";
  EXPECT_EQ(app.SetStatusText(WideString(u"Opens a file"), false), 0);
  EXPECT_EQ(Shown(first), "Loading Skin...");
  app.OnIdle(true);
  EXPECT_EQ(Shown(first), "Opens a file");
  EXPECT_EQ(app.RestoreStatusText(false), 0);
  app.OnIdle(true);
  EXPECT_EQ(Shown(first), "Ready");
  EXPECT_EQ(Shown(second), "Ready");

  first->Close();
  EXPECT_EQ(app.SetStatusText(WideString(u"Saved"), true), 0);
  EXPECT_EQ(Shown(second), "Saved");
  EXPECT_EQ(g_MainStatusBar.Get(), second.Get());
  app.RemoveRootWindow(w0.Get());
  EXPECT_TRUE(g_MainStatusBar.IsNull()) << "gone with the main window";
  w0->Detach();
  w1->Detach();
}

}  // namespace
}  // namespace ZQ::test
