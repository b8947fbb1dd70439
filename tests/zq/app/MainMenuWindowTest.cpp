// A menu bar in an OS window over the headless window system (virtual time): a click opens a
// top-level menu, the keys choose an item, and the command is posted into the root window's
// queue, reaching the window's subscribers when the loop drains it; the window's key for the
// command is shown beside the item.
#include <gtest/gtest.h>

#include "tests/zq/app/WindowFixture.h"
#include "tests/zq/control/LookBuilder.h"
#include "zq/controls/Button.h"
#include "zq/controls/Label.h"
#include "zq/controls/MainMenu.h"
#include "zq/system/GlobalHotKeyManager.h"

namespace ZQ::test {
namespace {

// An absolute position: the offset v stands alone, since both relative factors are zero. At(4)
// puts a part 4 from its parent's edge.
LLayoutDescriptor::PositionRule At(double v) {
  return {0.0f, 1, WideString(), 0.0f, v};
}
// A size that does not depend on the parent: the relative factor is 0 and v is the whole extent.
// The parts that fill their parent's width use kind 1 with the factor 1.0 and nothing added.
LLayoutDescriptor::SizeRule Fixed(double v) {
  return {2, WideString(), 0.0f, v};
}

// Builds one skin part from a class name, an instance name and a box. The width comes as a full
// size rule because some parts stretch with their parent, while the height is always fixed.
RCPtr<LControlDescriptor> Part(const char16_t* className, const char16_t* name, double x, double y,
                               LLayoutDescriptor::SizeRule w, double h, uint32_t colour,
                               int looks) {
  RCPtr<LControlDescriptor> d = SkinBuilder::Control(className, name, [&](LLayoutDescriptor& l) {
    l.positionX = At(x);
    l.positionY = At(y);
    l.sizeX = w;
    l.sizeY = Fixed(h);
  });
  // Each look gets its own colour by counting up the lowest (blue) byte: 14 looks from 0xFFF0F0F0
  // end at 0xFFF0F0FD. A base colour whose low byte is near 0xFF would carry into green.
  for (int i = 0; i < looks; ++i) SkinBuilder::AddLook(d, FillLook(colour + uint32_t(i)));
  return d;
}

// The bar (the window's width, 20 high) with one fixed menu "file" whose popup has rows 20 high.
RCPtr<LControlDescriptor> Tree() {
  // The row takes its width from its parent, the popup, so it follows when the popup is widened.
  // The descriptors are built from the innermost part outwards and joined parent by parent.
  RCPtr<LControlDescriptor> row = Part(u"Framework.MenuItem", u"templateItem", 0, 0,
                                       {1, WideString(), 1.0f, 0.0}, 20, 0xFFF0F0F0u, 14);
  SkinBuilder::AddChild(
      row, Part(u"Framework.Button", u"checkBox", 4, 5, Fixed(10), 10, 0xFF208040u, 14));
  SkinBuilder::SetFont(row, u"DejaVu Sans", 12.0f, false, false);
  SkinBuilder::AddChild(
      row, Part(u"Framework.Label", u"hotKeyLabel", 60, 0, Fixed(40), 20, 0xFFF0F0F0u, 1));
  RCPtr<LControlDescriptor> popup =
      Part(u"Framework.PopupMenu", u"popupMenu", 0, 0, Fixed(120), 60, 0xFFFFFFFFu, 1);
  SkinBuilder::AddChild(popup, row);
  // The width of 60 matters to the widening test: five such menus fill a window 300 wide exactly.
  RCPtr<LControlDescriptor> file =
      Part(u"Framework.ComboMenu", u"file", 0, 0, Fixed(60), 20, 0xFF404040u, 4);
  SkinBuilder::AddChild(file, popup);
  RCPtr<LControlDescriptor> bar = Part(u"Framework.MainMenu", u"mainMenu", 0, 0,
                                       {1, WideString(), 1.0f, 0.0}, 20, 0xFFE0E0E0u, 1);
  SkinBuilder::AddChild(bar, file);
  RCPtr<LControlDescriptor> root = SkinBuilder::Control(kRecordingClass, u"root");
  SkinBuilder::AddChild(root, bar);
  return root;
}

// Keeps the names of the notifications delivered to it, in order. A repeated delivery adds another
// line, so comparing the whole list also catches a command that arrives twice.
class CommandLog : public LNotificationClient {
 public:
  NHRESULT OnNotification(const NotificationDistributorRCPtr& /*distributor*/,
                          const ConstNotificationRCPtr& notification) override {
    lines.push_back(Narrow(notification->GetNotificationName()));
    return NH_FORWARD_TO_BASE;
  }
  std::vector<std::string> lines;
};

// Answers for "NID_CUT" with a long label.
class Relabelling : public LControl {
 public:
  Relabelling() : LControl(ControlRCPtr(), WideString(u"relabelling")) {}
  ZQRESULT UpdateMenuItem(const RCPtr<LMenuDescriptor>& /*menu*/, uint32_t /*item*/,
                          const WideString& notification, MenuItemState& state) override {
    // Other commands are answered with 1 and their state is left untouched; 0 goes with a changed
    // state.
    if (notification != WideString(u"NID_CUT")) return 1;
    state.label = WideString(u"Cut the whole selection");
    return 0;
  }
};

// The last menu of a full bar drops down a popup that the answers about its items widen as it
// opens: it is pushed inside the window by its width after the answers.
TEST(MainMenuWindowTest, APopupWidenedByTheAnswersIsPushedInsideTheWindow) {
  ui::ManualClock clock;
  ui::HeadlessWindowSystem system{clock};
  WindowFixture f{system, clock};
  LControlFactory& factory = *f.app.GetControlFactory();
  factory.Register(WideString(u"Framework.MainMenu"), &CreateControlOf<LMainMenu>);
  factory.Register(WideString(u"Framework.ComboMenu"), &CreateControlOf<LComboMenu>);
  factory.Register(WideString(u"Framework.PopupMenu"), &CreateControlOf<LPopupMenu>);
  factory.Register(WideString(u"Framework.MenuItem"), &CreateControlOf<LMenuListBoxItem>);
  factory.Register(WideString(u"Framework.Button"), &CreateControlOf<LButton>);
  factory.Register(WideString(u"Framework.Label"), &CreateControlOf<LLabel>);
  ui::WindowOptions options;
  options.title = "menu bar";
  // The width of 300 is the right-hand limit the popup is checked against at the end.
  options.bounds = ui::Rect{100, 100, 300, 200};
  OSWindow window(system, f.loop, options);
  window.Initialize(kRenderer2D);
  const RCPtr<LRootWindow>& rootWindow = window.GetRootWindow();
  const ControlRCPtr tree =
      factory.CreateControl(Tree(), {}, RCPtr<LControlRootWindow>(rootWindow.Get()));
  rootWindow->SetRootControl(tree);
  tree->UpdateLayout();
  window.ShowWindow(true);
  f.loop.RunPending();
  const RCPtr<LMainMenu> bar = RCPtr<LMainMenu>::Downcast(tree->GetChild(WideString(u"mainMenu")));
  ASSERT_FALSE(bar.IsNull());
  // Four menus join the fixed "file", which has index 0, so "help" ends up at index 4.
  for (const char16_t* name : {u"edit", u"view", u"tools", u"help"}) {
    ASSERT_EQ(bar->AddTopLevelMenu(WideString(name)), 0);
  }
  tree->UpdateLayout();
  const RCPtr<Relabelling> deciding(new Relabelling());
  bar->SetItemStateUpdater(deciding->GetMenuItemUpdater());
  RCPtr<LMenuDescriptor> menu(new LMenuDescriptor());
  menu->InsertNewItem(0, WideString(u"Cut"), WideString(u"NID_CUT"), true, false);
  ASSERT_EQ(bar->SetMenuDescriptor(4, menu), 0);
  const RCPtr<LComboMenu> help = bar->GetTopLevelMenu(4);
  // Four menus of 60 lie to the left: 4 * 60 = 240. Even the skin's popup of 120 would end at 360
  // if it stayed below its menu.
  EXPECT_EQ(help->GetRootPosition().x, 240.0);
  ASSERT_EQ(help->ShowDropDown(true), 0);
  const RCPtr<LPopupMenu> popup = help->GetPopup();
  // Checked before the geometry, so that a missing answer is not mistaken for a wrong width or
  // position.
  ASSERT_EQ(Narrow(popup->GetMenu()->GetItem(0)->GetLabel()), "Cut the whole selection");
  EXPECT_GT(popup->GetBounds().width, 150.0);  // wider than the skin's 120
  // This tells the two widths apart: a popup placed by the skin's 120 would start at 180, and with
  // more than 150 of real width it would end beyond 330.
  EXPECT_LE(popup->GetRootPosition().x + popup->GetBounds().width, 300.0);
  help->ShowDropDown(false);
}

// Follows one command from the click to the subscriber, with the real input path, the hot key
// table and the message loop in between.
TEST(MainMenuWindowTest, AChosenCommandIsPostedToTheRootWindow) {
  ui::ManualClock clock;
  ui::HeadlessWindowSystem system{clock};
  WindowFixture f{system, clock};
  LControlFactory& factory = *f.app.GetControlFactory();
  factory.Register(WideString(u"Framework.MainMenu"), &CreateControlOf<LMainMenu>);
  factory.Register(WideString(u"Framework.ComboMenu"), &CreateControlOf<LComboMenu>);
  factory.Register(WideString(u"Framework.PopupMenu"), &CreateControlOf<LPopupMenu>);
  factory.Register(WideString(u"Framework.MenuItem"), &CreateControlOf<LMenuListBoxItem>);
  factory.Register(WideString(u"Framework.Button"), &CreateControlOf<LButton>);
  factory.Register(WideString(u"Framework.Label"), &CreateControlOf<LLabel>);

  ui::WindowOptions options;
  options.title = "menu bar";
  options.bounds = ui::Rect{100, 100, 300, 200};
  OSWindow window(system, f.loop, options);
  window.Initialize(kRenderer2D);
  const RCPtr<LRootWindow>& rootWindow = window.GetRootWindow();
  const ControlRCPtr tree =
      factory.CreateControl(Tree(), {}, RCPtr<LControlRootWindow>(rootWindow.Get()));
  rootWindow->SetRootControl(tree);
  tree->UpdateLayout();
  window.ShowWindow(true);
  f.loop.RunPending();

  const RCPtr<LMainMenu> bar = RCPtr<LMainMenu>::Downcast(tree->GetChild(WideString(u"mainMenu")));
  ASSERT_FALSE(bar.IsNull());
  // The binding is in place before the menu is set, and the shortcut text is read back from the
  // bar's descriptor without the menu having been opened.
  rootWindow->GetHotKeyManager()->GetBindings().AddBinding(KeyCode(uint8_t('O'), KeyModifiers(1)),
                                                           u"NID_OPEN");
  RCPtr<LMenuDescriptor> menu(new LMenuDescriptor());
  menu->InsertNewItem(0, WideString(u"Open"), WideString(u"NID_OPEN"), true, false);
  menu->InsertNewItem(1, WideString(u"Close"), WideString(u"NID_CLOSE"), true, false);
  ASSERT_EQ(bar->SetMenuDescriptor(0, menu), 0);
  EXPECT_EQ(Narrow(bar->GetMenuDescriptor(0)->GetItem(0)->GetShortcutText()), "Ctrl+O");
  const RCPtr<CommandLog> log(new CommandLog());
  // Subscribed at the root window and for NID_OPEN alone, so a line in the log means that the
  // command passed through this window's distributor.
  log->RegisterForNotification(NotificationDistributorRCPtr(rootWindow.Get()), u"NID_OPEN");

  // Injected points are screen coordinates. The window starts at (100, 100), so this is (20, 10)
  // inside it, within the 60 by 20 box of "file".
  system.InjectMotion({100 + 20, 100 + 10});
  system.InjectButton(ui::MouseButton::Left, true);
  system.InjectButton(ui::MouseButton::Left, false);
  f.loop.RunPending();
  const RCPtr<LComboMenu> file = bar->GetTopLevelMenu(0);
  // True here while the menu is open after the click; the same call gives false below once the
  // command has been chosen.
  ASSERT_TRUE(file->CanDropDown());
  system.InjectKey(0x28, true);  // Down: "Open"
  system.InjectKey(0x28, false);
  system.InjectKey(0x0D, true);  // Enter
  system.InjectKey(0x0D, false);
  // Handles the injected keys and also drains the posted command, so the log can be read right
  // after it.
  f.loop.RunPending();
  EXPECT_EQ(log->lines, std::vector<std::string>{"NID_OPEN"});
  EXPECT_FALSE(file->CanDropDown());
  // Done while the root window it subscribed to still exists.
  log->UnregisterFromAllNotifications();
}

}  // namespace
}  // namespace ZQ::test
