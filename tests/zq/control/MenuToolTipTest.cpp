// Context menus from string tables, menu commands that are also hot keys, the popup a right
// click shows, tool tips and the edit-target climb.
#include "tests/zq/control/InputTestFixture.h"
#include "zq/control/ContextMenu.h"
#include "zq/skin/ApplicationDescriptor.h"

namespace ZQ::test {
namespace {

// Checks how controls build menus, route menu commands to hot-key receivers, show popups and tool
// tips and find an edit target. The fixture registers stub controls with the factory and installs
// a skin that describes them, and the framework then creates them by the names contextMenu and
// toolTip. Stubs and receivers write through g_log into the log the tests compare, so the order of
// events counts as much as their content. The pointer is set for the lifetime of a MenuTest, and
// tests clear the log just before the step they measure.
EventLog* g_log = nullptr;

// Keeps the receiver and the menu it is handed so that a test can read them back from the child
// control.
class StubPopup : public LControl, public IContextMenuPopup {
 public:
  using LControl::LControl;
  void SetMenuReceiver(const RCPtr<LNotificationReceiver>& r) override { receiver = r; }
  // ShowMenu reads the stored menu without a null check, so a successful SetMenu has to come
  // first. A refused null leaves the earlier menu in place.
  ZQRESULT SetMenu(const RCPtr<LMenuDescriptor>& m) override {
    if (m.IsNull()) return E_INVALIDARG;
    menu = m;
    return 0;
  }
  ZQRESULT ShowMenu() override {
    g_log->push_back("popup shown with " + std::to_string(menu->GetItemCount()) + " items");
    return 0;
  }
  RCPtr<LNotificationReceiver> receiver;
  RCPtr<LMenuDescriptor> menu;
};

class StubToolTip : public LControl, public IToolTip {
 public:
  using LControl::LControl;
  ZQRESULT ShowTip(const WideString& text) override {
    g_log->push_back("tip " + Narrow(text));
    return 0;
  }
  // The removal is deferred, so the tip is still a child when this returns and leaves on a later
  // idle pass. A tip with no parent has nothing to leave and answers 1.
  ZQRESULT HideTip() override {
    g_log->push_back("tip hidden");
    const ControlRCPtr parent = GetParent();
    return parent.IsNull() ? 1 : parent->RemoveChildDeferred(ControlRCPtr(this));
  }
};

class EditBox : public RecordingControl {
 public:
  using RecordingControl::RecordingControl;
  // This answer is what makes "edit" the place where the climb from "inner" stops in the last
  // test.
  bool IsEditTarget() const override { return true; }
};

class Receiver : public LNotificationReceiver {
 public:
  explicit Receiver(std::string name) : tag(std::move(name)) {}
  // The tag in front of the name tells the window's receiver from the application's when both
  // could get the same command.
  NHRESULT OnNotification(const NotificationDistributorRCPtr&,
                          const ConstNotificationRCPtr& n) override {
    g_log->push_back(tag + ":" + Narrow(n->GetNotificationName()));
    return NH_HANDLED;
  }
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr&, NotificationID) override {
    return 0;
  }
  std::string tag;
};

class MenuTest : public InputTest {
 protected:
  // g_log is set first, before a stub can exist to write through it. The registered class names
  // must match those in the skin below, or the framework cannot create the controls.
  MenuTest() {
    g_log = &log;
    app.factory.Register(WideString(u"Test.Popup"), &CreateControlOf<StubPopup>);
    app.factory.Register(WideString(u"Test.ToolTip"), &CreateControlOf<StubToolTip>);
    app.factory.Register(WideString(u"Test.EditBox"), &CreateControlOf<EditBox>);
    // The skin supplies the popup and tool tip the framework creates by name.
    RCPtr<LAppSkin> skin = LAppSkin::Create(
        AppSkinName(WideString(u"Main"), {}), LFontDescriptor::Create(),
        RCPtr<LStringTable>(new LStringTable(LStringTable::EntryMap())),
        {SkinBuilder::Control(u"Test.Popup", u"contextMenu"),
         SkinBuilder::Control(u"Test.ToolTip", u"toolTip")});
    app.factory.SetApplicationDescriptor(LApplicationDescriptor::Create(u"Panel", {skin}));
    app.factory.SetCurrentSkinIndex(0);
  }
  // The log is inherited and outlives this destructor body, so the pointer is dropped before its
  // target goes.
  ~MenuTest() override { g_log = nullptr; }

  // Gives one "label=notification" string for each item in menu order, for example
  // "Copy=NID_EDIT_COPY_REQ", so that a whole menu compares as a list.
  static std::vector<std::string> Labels(const RCPtr<LMenuDescriptor>& menu) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < menu->GetItemCount(); ++i) {
      out.push_back(Narrow(menu->GetItem(i)->GetLabel()) + "=" +
                    Narrow(menu->GetItem(i)->GetNotificationName()));
    }
    return out;
  }
};

// A string id reads prefix, position, notification name, and its text is the label. Plain
// CONTEXT_MENU entries make the only menu and suffixed prefixes are then ignored. Without them
// each suffixed prefix gives a menu, ordered by prefix: A comes before B although B is entered
// first. An id with no dot adds nothing.
TEST_F(MenuTest, MenusFromTheStringTable) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char16_t*, const char16_t*>> entries;
    std::vector<std::vector<std::string>> menus;
  };
  const Case cases[] = {
      {"one menu",
       {{u"CONTEXT_MENU.0.NID_EDIT_COPY_REQ", u"Copy"},
        {u"CONTEXT_MENU.1.NID_EDIT_PASTE_REQ", u"Paste"},
        {u"CONTEXT_MENU_X.0.NID_OTHER", u"Ignored"}},
       {{"Copy=NID_EDIT_COPY_REQ", "Paste=NID_EDIT_PASTE_REQ"}}},
      {"one menu for each prefix, sorted",
       {{u"CONTEXT_MENU_B.0.NID_OPEN", u"Open"},
        {u"CONTEXT_MENU_A.0.NID_CLOSE", u"Close"},
        {u"CONTEXT_MENU_A.1.NID_QUIT", u"Quit"},
        {u"CONTEXT_MENU_NODOT", u"nothing"}},
       {{"Close=NID_CLOSE", "Quit=NID_QUIT"}, {"Open=NID_OPEN"}}},
      {"no menu entries", {{u"LABEL", u"x"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RCPtr<LControlDescriptor> d = Box(u"root", 0, 0, 100, 100);
    for (const auto& [id, text] : c.entries) SkinBuilder::SetString(d, id, text);
    const ControlRCPtr control = app.factory.CreateControl(d, {});
    std::vector<RCPtr<LMenuDescriptor>> menus;
    control->BuildMenuFromStringTable(menus);
    // A wrong count ends the test here, because the loop below indexes both lists with the same i.
    ASSERT_EQ(menus.size(), c.menus.size());
    for (size_t i = 0; i < menus.size(); ++i) EXPECT_EQ(Labels(menus[i]), c.menus[i]);
    control->Close();
  }
}

// Uses two sources of bindings, the GHK string of the root for the window and the application's
// manager, each with its own receiver. "Plain" is bound in neither.
TEST_F(MenuTest, OnlyItemsBoundToGlobalHotKeysGetCommandEntries) {
  const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
  SkinBuilder::SetString(r, u"GHK.NID_TEST_WINDOW_CMD", u"VKEY_F7");
  Add(r, Box(u"a", 10, 10, 100, 50));
  const RCPtr<RecordingControl> root = Build(r);
  const RCPtr<RecordingControl> a = Find(root, u"a");
  const RCPtr<Receiver> windowKeys(new Receiver("window"));
  window->SetHotKeyTarget(windowKeys);
  const RCPtr<Receiver> appKeys(new Receiver("app"));
  app.hotKeys = RCPtr<LGlobalHotKeyManager>(new LGlobalHotKeyManager(appKeys));
  app.hotKeys->GetBindings().AddBinding(KeyCode(uint8_t(0x75), KeyModifiers(0)), u"NID_TEST_APP_CMD");

  RCPtr<LMenuDescriptor> first(new LMenuDescriptor());
  first->InsertNewItem(0, WideString(u"Window"), WideString(u"NID_TEST_WINDOW_CMD"), true, false);
  first->InsertNewItem(1, WideString(u"Plain"), WideString(u"NID_TEST_PLAIN"), true, false);
  RCPtr<LMenuDescriptor> second(new LMenuDescriptor());
  second->InsertNewItem(0, WideString(u"App"), WideString(u"NID_TEST_APP_CMD"), true, false);
  // A null distributor selects the command entries, the ones direct delivery reaches.
  const auto has = [&](const char16_t* name) {
    return a->GetHandlerMap()->HasEntry(nullptr, LNotification::GetNotificationID(name));
  };
  // Registering a null menu is an error, whereas SetContextMenu accepts null as "no menu".
  EXPECT_EQ(a->RegisterMenuCommands(nullptr, true), E_INVALIDARG);
  a->SetContextMenu(first);
  EXPECT_TRUE(has(u"NID_TEST_WINDOW_CMD"));
  EXPECT_FALSE(has(u"NID_TEST_PLAIN"));
  // A menu command takes the path of its key: the window's hot-key receiver.
  LControl::SendNotificationTo(a, u"NID_TEST_WINDOW_CMD");
  EXPECT_EQ(log, (Lines{"window:NID_TEST_WINDOW_CMD"}));
  // The window's key is still bound at this point. Its entry goes because the new menu has no such
  // item.
  a->SetContextMenu(second);
  EXPECT_FALSE(has(u"NID_TEST_WINDOW_CMD"));
  EXPECT_TRUE(has(u"NID_TEST_APP_CMD"));
  log.clear();
  LControl::SendNotificationTo(a, u"NID_TEST_APP_CMD");
  EXPECT_EQ(log, (Lines{"app:NID_TEST_APP_CMD"}));
  // Taking the menu away takes its entries too: the command no longer reaches the hot keys.
  a->SetContextMenu(nullptr);
  EXPECT_FALSE(has(u"NID_TEST_APP_CMD"));
  log.clear();
  LControl::SendNotificationTo(a, u"NID_TEST_APP_CMD");
  // The application's binding still exists, so the silence comes from the missing entry alone.
  EXPECT_EQ(log, Lines{});
  app.hotKeys = nullptr;
}

TEST_F(MenuTest, RightClickShowsTheContextMenu) {
  const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
  Add(r, Box(u"a", 10, 10, 100, 50));
  const RCPtr<RecordingControl> root = Build(r);
  const RCPtr<RecordingControl> a = Find(root, u"a");
  window->Move(20, 20);
  // The move above already hovered "a". Clearing here keeps its lines out of the comparison.
  log.clear();
  // Button 4 is the right button, and (20, 20) lies 10, 10 inside "a". With no menu set, the click
  // is reported but no popup child appears.
  window->Press(4, 20, 20);
  window->ReleaseButton(4, 20, 20);
  EXPECT_EQ(log, (Lines{"a:right up", "a:release", "a:right click"}));
  EXPECT_TRUE(a->GetChild(WideString(u"contextMenu")).IsNull());

  RCPtr<LMenuDescriptor> menu(new LMenuDescriptor());
  menu->InsertNewItem(0, WideString(u"Copy"), WideString(u"NID_EDIT_COPY_REQ"), true, false);
  a->SetContextMenu(menu);
  const RCPtr<Receiver> chosen(new Receiver("chosen"));
  a->SetContextMenuTarget(chosen);
  // The second round starts with a contextMenu child left by the first and must show the menu
  // again with the same lines.
  for (int click = 0; click < 2; ++click) {
    log.clear();
    window->Press(4, 20, 20);
    window->ReleaseButton(4, 20, 20);
    EXPECT_EQ(log, (Lines{"a:right up", "a:release", "a:right click", "popup shown with 1 items"}));
    const RCPtr<StubPopup> popup =
        RCPtr<StubPopup>::Downcast(a->GetChild(WideString(u"contextMenu")));
    ASSERT_FALSE(popup.IsNull());
    EXPECT_EQ(popup->receiver.Get(), chosen.Get());
    // The stub's ShowMenu does not touch the layout, so this checks the visibility the control has
    // given the popup.
    EXPECT_FALSE(popup->GetLayout()->visible);
  }
}

TEST_F(MenuTest, ToolTipIsCreatedAndFoundAgainByItsName) {
  const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
  const RCPtr<LControlDescriptor> t = Add(r, Box(u"t", 10, 10, 100, 50));
  SkinBuilder::SetString(t, u"TOOLTIP", u"Master volume");
  Add(r, Box(u"none", 200, 10, 100, 50));
  const RCPtr<RecordingControl> root = Build(r);
  const RCPtr<RecordingControl> c = Find(root, u"t");
  // The second round proves that hiding frees the name toolTip and that the tip can be made again.
  for (int round = 0; round < 2; ++round) {
    log.clear();
    c->ShowToolTip(true);
    EXPECT_FALSE(c->GetChild(WideString(u"toolTip")).IsNull());
    c->ShowToolTip(false);
    window->Idle();  // the tip leaves on the next idle pass
    EXPECT_EQ(log, (Lines{"tip Master volume", "tip hidden"})) << round;
    EXPECT_TRUE(c->GetChild(WideString(u"toolTip")).IsNull());
  }
  // The root window hides the tip it showed before a key and when the hover moves away.
  log.clear();
  window->ShowToolTipFor(c);
  // The key makes the window hide the tip, and the idle pass then carries out the deferred
  // removal.
  window->Key(0x41);
  window->Idle();
  EXPECT_EQ(log, (Lines{"tip Master volume", "tip hidden"}));
  EXPECT_TRUE(c->GetChild(WideString(u"toolTip")).IsNull());
  // Puts the hover on "t" first, so that the move to (250, 20) below is a real change of hover.
  window->Move(20, 20);
  window->ShowToolTipFor(c);
  log.clear();
  window->Move(250, 20);
  // The tip goes before the new control sees the move. "none" starts at (200, 10), so (250, 20)
  // arrives as 50,10.
  EXPECT_EQ(log, (Lines{"tip hidden", "none:move 50,10"}));
  const RCPtr<RecordingControl> none = Find(root, u"none");
  // This control has no TOOLTIP string, so asking for its tip creates no child.
  none->ShowToolTip(true);
  EXPECT_EQ(none->GetChildren().GetCount(), 0u);
}

TEST_F(MenuTest, EditRequestsClimbToTheNearestEditTarget) {
  const RCPtr<LControlDescriptor> r = Box(u"root", 0, 0, 400, 300);
  const RCPtr<LControlDescriptor> e =
      Add(r, SkinBuilder::Control(u"Test.EditBox", u"edit", [](LLayoutDescriptor& l) {
            l.sizeX.absolute = 200;
          }));
  Add(e, Box(u"inner", 0, 0, 10, 10));
  Add(r, Box(u"plain", 250, 0, 10, 10));
  const RCPtr<RecordingControl> root = Build(r);
  EXPECT_EQ(Find(root, u"inner")->GetEditTarget().Get(), Find(root, u"edit").Get());
  // The climb from "plain" passes only the root, which is no edit target, and ends with null.
  EXPECT_TRUE(Find(root, u"plain")->GetEditTarget().IsNull());
  EXPECT_FALSE(root->CanPerformEdit(EditCommand::Copy));
  // Performing an edit without a target throws, so callers have to ask CanPerformEdit first.
  EXPECT_THROW(root->PerformEdit(EditCommand::Copy), std::logic_error);
}

}  // namespace
}  // namespace ZQ::test
