// The popup menu on the input test window (virtual clock): the order in which a chosen item
// reports itself and its command, the 250 ms sub-menu hover delay, the placement that flips
// or shifts at each edge of the window, keys, item states through the updater, and a menu
// that survives a new skin.
#include <gtest/gtest.h>

#include <functional>

#include "tests/zq/controls/MenuFixture.h"
#include "zq/control/FontText.h"
#include "zq/control/Look.h"
#include "zq/notification/NotificationNames.h"
#include "zq/skin/ApplicationDescriptor.h"
#include "zq/system/ApplicationShell.h"
#include "zq/system/GlobalHotKeyManager.h"

namespace ZQ::test {
namespace {

// Answers for "NID_PASTE" (disabled, relabelled) and "NID_GRID" (checked).
class Deciding : public RecordingControl {
 public:
  using RecordingControl::RecordingControl;
  ZQRESULT UpdateMenuItem(const RCPtr<LMenuDescriptor>& /*menu*/, uint32_t /*item*/,
                          const WideString& notification, MenuItemState& state) override {
    ++asked;
    if (notification == WideString(u"NID_PASTE")) {
      state.enabled = false;
      state.label = WideString(u"Paste (empty)");
      return 0;
    }
    if (notification == WideString(u"NID_GRID")) {
      state.checked = true;
      // A control that makes its menu again while it is asked about it.
      if (!replacement.IsNull()) {
        const RCPtr<LMenuDescriptor> menu = replacement;
        replacement = nullptr;
        if (auto* popup = dynamic_cast<LPopupMenu*>(GetChild(WideString(u"contextMenu")).Get())) {
          popup->SetMenu(menu);
        }
      }
      return 0;
    }
    return 1;
  }
  RCPtr<LMenuDescriptor> replacement;
  // The owner decides the states of its context menu's items.
  void PrepareContextMenu(const ControlRCPtr& popup) override {
    if (auto* menu = dynamic_cast<LPopupMenu*>(popup.Get())) {
      menu->SetItemStateUpdater(GetMenuItemUpdater());
    }
  }
  int asked = 0;
};

class PopupMenuTest : public ButtonTest {
 protected:
  PopupMenuTest() {
    RegisterMenuClasses(app.factory);
    app.factory.Register(WideString(u"Test.Deciding"), &CreateControlOf<Deciding>);
    // The skin supplies the popup the framework creates by name.
    const RCPtr<LAppSkin> skin = LAppSkin::Create(
        AppSkinName(WideString(u"Main"), {}), LFontDescriptor::Create(),
        RCPtr<LStringTable>(new LStringTable(LStringTable::EntryMap())), {PopupDescriptor()});
    app.factory.SetApplicationDescriptor(LApplicationDescriptor::Create(u"Panel", {skin}));
    app.factory.SetCurrentSkinIndex(0);
    const RCPtr<LControlDescriptor> rootDescriptor = Box(u"root", 0, 0, 400, 300);
    RCPtr<LControlDescriptor> target =
        SkinBuilder::Control(u"Test.Deciding", u"target", [](LLayoutDescriptor& l) {
          l.positionX.absolute = 20;
          l.positionY.absolute = 20;
          l.sizeX.absolute = 200;
          l.sizeY.absolute = 150;
        });
    Add(rootDescriptor, target);
    root = Build(rootDescriptor);
    owner = RCPtr<Deciding>::Downcast(root->GetChild(WideString(u"target")));
    owner->SetContextMenu(SampleMenu());
    owner->SetContextMenuTarget(RCPtr<LNotificationReceiver>(commands.Get()));
  }
  ~PopupMenuTest() override { commands->UnregisterFromAllNotifications(); }

  // A right click at the point (window coordinates) on the owner opens its context menu.
  RCPtr<LPopupMenu> OpenAt(int32_t x, int32_t y) {
    window->Move(x, y);
    window->Press(4, x, y);
    window->ReleaseButton(4, x, y);
    window->Idle();
    const RCPtr<LPopupMenu> popup =
        RCPtr<LPopupMenu>::Downcast(owner->GetChild(WideString(u"contextMenu")));
    if (!popup.IsNull()) {
      commands->RegisterForNotification(NotificationDistributorRCPtr(popup.Get()),
                                        NID_ITEM_ACTIVATED);
    }
    return popup;
  }
  // The centre of an item's row, in window coordinates.
  static PointT<int32_t> RowCentre(const RCPtr<LPopupMenu>& popup, uint32_t index) {
    const PointD at = popup->GetRootPosition();
    const RectD row = popup->GetItemBounds(index);
    return {int32_t(at.x + row.x + row.width / 2), int32_t(at.y + row.y + row.height / 2)};
  }
  void HoverRow(const RCPtr<LPopupMenu>& popup, uint32_t index) {
    const PointT<int32_t> p = RowCentre(popup, index);
    window->Move(p.x, p.y);
  }

  RCPtr<RecordingControl> root;
  RCPtr<Deciding> owner;
  RCPtr<CommandLog> commands{new CommandLog()};
};

TEST_F(PopupMenuTest, RowsShowTheMenuWithSeparatorsSubMenusAndAnswersOfTheUpdater) {
  const RCPtr<LPopupMenu> popup = OpenAt(50, 40);
  ASSERT_FALSE(popup.IsNull());
  EXPECT_TRUE(popup->IsVisible(true));
  EXPECT_TRUE(popup->HasFocus());
  ASSERT_EQ(popup->GetItemCount(), 5u);
  // The popup is as tall as its rows and sits at the cursor.
  EXPECT_EQ(popup->GetBounds().height, 5.0 * kRowHeight);
  EXPECT_EQ(popup->GetRootPosition().x, 50.0);
  EXPECT_EQ(popup->GetRootPosition().y, 40.0);
  EXPECT_TRUE(popup->IsItemAlternate(1));    // "Recent" opens a sub-menu
  EXPECT_FALSE(popup->IsItemSelectable(2));  // the separator
  EXPECT_EQ(Narrow(popup->GetItemControl(2)->GetLabelText()), "");
  // The owner answered when the popup was shown: "Paste" disabled and renamed, "Grid" checked;
  // the menu the owner holds is untouched.
  EXPECT_GT(owner->asked, 0);
  EXPECT_FALSE(popup->IsItemSelectable(3));
  EXPECT_EQ(Narrow(popup->GetItemControl(3)->GetLabelText()), "Paste (empty)");
  EXPECT_EQ(popup->GetItemControl(3)->GetActiveLookIndex(), 6);   // disabled
  EXPECT_EQ(popup->GetItemControl(2)->GetActiveLookIndex(), 13);  // separator
  EXPECT_TRUE(popup->IsItemChecked(4));
  EXPECT_EQ(popup->GetCheckedItemControl(4)->GetCheckBox()->GetActiveLookIndex(),
            int32_t(LPopupMenu::kCheckOn));
  const RCPtr<LMenuDescriptor>& original = owner->GetContextMenu();
  EXPECT_TRUE(original->GetItem(3)->IsEnabled());
  EXPECT_EQ(Narrow(original->GetItem(3)->GetLabel()), "Paste");
  EXPECT_FALSE(original->GetItem(4)->IsChecked());
  // Hovering the disabled item or the separator never makes it current.
  HoverRow(popup, 3);
  HoverRow(popup, 2);
  EXPECT_EQ(popup->GetSelectedCount(), 0);
}

// A sub-menu item chosen with the keyboard: the top popup reports the activation first, then
// the command reaches the receiver with the sub-menu's menu and the item's index in it; the
// whole chain closes and leaves the owner on the next idle pass.
TEST_F(PopupMenuTest, ChoosingFromASubMenuReportsTheActivationThenTheCommandAndClosesTheChain) {
  const RCPtr<LPopupMenu> popup = OpenAt(50, 40);
  ASSERT_FALSE(popup.IsNull());
  window->Key(0x28);  // Down: "Open"
  window->Key(0x28);  // Down: "Recent"
  window->Key(0x0D);  // Enter on an item that only opens: the sub-menu, its first item current
  const RCPtr<LPopupMenu> sub = popup->GetOpenSubMenu();
  ASSERT_FALSE(sub.IsNull());
  EXPECT_EQ(Narrow(sub->GetName()), "submenu");
  EXPECT_EQ(sub->GetEndIndex(), 0);
  EXPECT_TRUE(sub->HasFocus());
  window->Key(0x0D);  // Enter on "One"
  EXPECT_EQ(commands->lines,
            (std::vector<std::string>{"NID_ITEM_ACTIVATED", "NID_ONE 0 in [One]"}));
  EXPECT_FALSE(popup->IsVisible(false));
  window->Idle();
  EXPECT_TRUE(owner->GetChild(WideString(u"contextMenu")).IsNull());
}

TEST_F(PopupMenuTest, KeysMoveBetweenTheChainAndEscapeCloses) {
  const RCPtr<LPopupMenu> popup = OpenAt(50, 40);
  ASSERT_FALSE(popup.IsNull());
  window->Key(0x25);  // Left in the top popup: nothing, still handled
  EXPECT_TRUE(popup->IsVisible(false));
  window->Key(0x28);
  window->Key(0x28);
  window->Key(0x27);  // Right: opens "Recent"
  RCPtr<LPopupMenu> sub = popup->GetOpenSubMenu();
  ASSERT_FALSE(sub.IsNull());
  window->Key(0x28);  // Down in the sub-menu: "Two"
  window->Key(0x27);  // Right: "Two" opens too
  ASSERT_FALSE(sub->GetOpenSubMenu().IsNull());
  window->Key(0x25);  // Left: back to the first sub-menu
  EXPECT_TRUE(sub->GetOpenSubMenu().IsNull());
  EXPECT_TRUE(sub->HasFocus());
  window->Key(0x25);  // Left: back to the top
  EXPECT_TRUE(popup->GetOpenSubMenu().IsNull());
  EXPECT_TRUE(popup->HasFocus());
  EXPECT_EQ(popup->GetEndIndex(), 1);  // still on "Recent"
  window->Key(0x1B);                   // Escape
  window->Idle();
  EXPECT_TRUE(owner->GetChild(WideString(u"contextMenu")).IsNull());
  EXPECT_TRUE(commands->lines.empty());
}

// Hovering "Recent" opens its sub-menu at the first idle pass more than 250 ms later; hovering
// a plain item closes it after the same delay, and coming back in time cancels the close.
TEST_F(PopupMenuTest, SubMenusFollowTheHoverAfter250Milliseconds) {
  const RCPtr<LPopupMenu> popup = OpenAt(50, 40);
  ASSERT_FALSE(popup.IsNull());
  HoverRow(popup, 1);
  EXPECT_TRUE(popup->IsHoverTimerPending());
  Tick(250);
  EXPECT_TRUE(popup->GetOpenSubMenu().IsNull());
  Tick(1);
  ASSERT_FALSE(popup->GetOpenSubMenu().IsNull());
  EXPECT_FALSE(popup->IsHoverTimerPending());

  HoverRow(popup, 0);  // a plain item: the open sub-menu closes after the delay
  Tick(200);
  HoverRow(popup, 1);  // back in time: the close is cancelled
  EXPECT_FALSE(popup->IsHoverTimerPending());
  Tick(300);
  EXPECT_FALSE(popup->GetOpenSubMenu().IsNull());

  HoverRow(popup, 0);
  Tick(251);
  EXPECT_TRUE(popup->GetOpenSubMenu().IsNull());
}

// Where the context menu and its sub-menu go at each edge of the window (the popup is
// 120 x 100, the sub-menu of "Recent" 120 x 160, the "Recent" row at y 20 in the popup).
TEST_F(PopupMenuTest, PlacementFlipsOrShiftsAtEachEdge) {
  RCPtr<LMenuDescriptor> menu = SampleMenu();
  for (uint32_t i = 2; i < 8; ++i) {
    menu->GetItem(1)->InsertNewItem(i, WideString(u"More"), WideString(u"NID_MORE"), true, false);
  }
  owner->SetContextMenu(menu);
  struct Case {
    const char* what;
    int32_t windowWidth, windowHeight, cursorX, cursorY;
    int32_t popupX, popupY, subX, subY;
  };
  const Case cases[] = {
      {"room everywhere", 400, 300, 50, 40, 50, 40, 170, 60},
      {"right edge: the sub-menu flips left", 400, 300, 200, 40, 200, 40, 80, 60},
      {"too narrow for either side: right again", 240, 300, 100, 40, 100, 40, 220, 60},
      {"bottom edge: the sub-menu moves up", 400, 300, 50, 150, 50, 150, 170, 140},
      {"bottom-right corner: both shift in", 400, 300, 390, 290, 280, 200, 160, 140},
      {"sub-menu taller than the room: at the top", 400, 150, 50, 40, 50, 40, 170, 0},
      {"window shorter than the popup: at the top", 400, 90, 50, 40, 50, 0, 170, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window->windowRect = RectL{0, 0, c.windowWidth, c.windowHeight};
    const RCPtr<LPopupMenu> popup = OpenAt(50, 40);
    ASSERT_FALSE(popup.IsNull());
    window->Move(c.cursorX, c.cursorY);
    popup->ShowAtCursor();
    EXPECT_EQ(popup->GetRootPosition().x, c.popupX);
    EXPECT_EQ(popup->GetRootPosition().y, c.popupY);
    ASSERT_EQ(popup->OpenSubMenu(1), 0);
    const RCPtr<LPopupMenu> sub = popup->GetOpenSubMenu();
    ASSERT_FALSE(sub.IsNull());
    EXPECT_EQ(sub->GetBounds().height, 160.0);
    EXPECT_EQ(sub->GetRootPosition().x, c.subX);
    EXPECT_EQ(sub->GetRootPosition().y, c.subY);
    popup->CloseMenu();
    window->Idle();
  }
}

// A new skin applied to an open popup: the rows are made again from its template and show the
// same menu, sub-menu flag, separator and states.
TEST_F(PopupMenuTest, TheMenuSurvivesANewSkin) {
  const RCPtr<LPopupMenu> popup = OpenAt(50, 40);
  ASSERT_FALSE(popup.IsNull());
  ASSERT_TRUE(Succeeded(popup->ApplyDescriptor(PopupDescriptor())));
  ASSERT_EQ(popup->GetItemCount(), 5u);
  ASSERT_GE(popup->GetRowCount(), 5u);
  EXPECT_EQ(Narrow(popup->GetItemControl(0)->GetLabelText()), "Open");
  EXPECT_EQ(Narrow(popup->GetItemControl(1)->GetLabelText()), "Recent");
  EXPECT_TRUE(popup->IsItemAlternate(1));
  EXPECT_EQ(Narrow(popup->GetItemControl(2)->GetLabelText()), "");
  EXPECT_EQ(Narrow(popup->GetItemControl(3)->GetLabelText()), "Paste (empty)");
  EXPECT_TRUE(popup->IsItemChecked(4));
  EXPECT_EQ(popup->GetBounds().height, 5.0 * kRowHeight);
  // The new skin hides the popup as it hides every new one; shown again, its rows still follow
  // the hover.
  EXPECT_FALSE(popup->IsVisible(false));
  popup->ShowAtCursor();
  HoverRow(popup, 1);
  Tick(251);
  EXPECT_FALSE(popup->GetOpenSubMenu().IsNull());
}

// The status line shows the help text of the hovered item (posted) and gets its default text
// back when the row is left, when the pointer moves on to a row without help and when the menu
// closes; a row without help text never takes the status line's text away.
TEST_F(PopupMenuTest, TheStatusLineFollowsTheHoveredItemsHelpText) {
  InProcessShell shell;
  SetApplicationShell(&shell);
  shell.SetDefaultStatusText(WideString(u"Ready"));
  shell.RestoreStatusText(true);
  RCPtr<LMenuDescriptor> menu = SampleMenu();
  menu->GetItem(0)->SetSecondaryText(WideString(u"Opens a file"));
  menu->GetItem(3)->SetSecondaryText(WideString(u"Pastes"));
  menu->GetItem(4)->SetSecondaryText(WideString(u"Shows the grid"));
  owner->SetContextMenu(menu);
  const RCPtr<LPopupMenu> popup = OpenAt(50, 40);
  ASSERT_FALSE(popup.IsNull());
  const auto status = [&] { return Narrow(shell.StatusText()); };
  HoverRow(popup, 0);
  EXPECT_EQ(status(), "Opens a file");
  EXPECT_TRUE(shell.StatusTextPosted());
  HoverRow(popup, 4);
  EXPECT_EQ(status(), "Shows the grid");
  HoverRow(popup, 1);  // "Recent" has no help text
  EXPECT_EQ(status(), "Ready");
  HoverRow(popup, 2);  // the separator
  EXPECT_EQ(status(), "Ready");
  window->Move(300, 280);  // off the popup
  EXPECT_EQ(status(), "Ready");
  HoverRow(popup, 0);
  EXPECT_EQ(status(), "Opens a file");
  window->Key(0x1B);  // Escape while the row is hovered
  window->Idle();
  EXPECT_EQ(status(), "Ready");
  EXPECT_TRUE(shell.StatusTextPosted());
  SetApplicationShell(nullptr);
}

// The key text of a row is drawn in the colour of the row's own text in the look the row
// shows (plain, current, disabled), not in a colour of its own.
TEST_F(PopupMenuTest, KeyTextsTakeTheColourOfTheRowsText) {
  RCPtr<LMenuDescriptor> menu = SampleMenu();
  for (uint32_t i : {0u, 3u, 4u}) menu->GetItem(i)->SetShortcutText(WideString(u"K"));
  owner->SetContextMenu(menu);
  const RCPtr<LPopupMenu> popup = OpenAt(50, 40);
  ASSERT_FALSE(popup.IsNull());
  ASSERT_TRUE(Succeeded(popup->ApplyDescriptor(PopupDescriptor(u"contextMenu", true))));
  popup->ShowAtCursor();
  const auto ink = [](const ControlRCPtr& control) {
    const RCPtr<LLook>& look = control->GetLook(-1);
    return look.IsNull() || look->GetLabelText().IsNull() ? 0u : look->GetLabelText()->GetColor();
  };
  const auto keyInk = [&](uint32_t index) {
    const RCPtr<LMenuListBoxItem> row = RCPtr<LMenuListBoxItem>::Downcast(
        ControlRCPtr(popup->GetItemControl(index).Get()));
    return row.IsNull() ? 0u : ink(ControlRCPtr(row->GetHotKeyLabel().Get()));
  };
  const auto rowInk = [&](uint32_t index) {
    return ink(ControlRCPtr(popup->GetItemControl(index).Get()));
  };
  EXPECT_EQ(rowInk(0), RowInk(0));
  EXPECT_EQ(keyInk(0), RowInk(0));
  EXPECT_EQ(rowInk(3), RowInk(6));  // "Paste" disabled by the owner
  EXPECT_EQ(keyInk(3), RowInk(6));
  HoverRow(popup, 4);  // current and hovered
  EXPECT_EQ(rowInk(4), RowInk(8));
  EXPECT_EQ(keyInk(4), RowInk(8));
  HoverRow(popup, 0);  // "Grid" falls back to the plain look, "Open" is current
  EXPECT_EQ(keyInk(4), RowInk(0));
  EXPECT_EQ(keyInk(0), RowInk(8));
}

// The control asked about the items gives the popup a shorter menu while it is asked: the
// popup stops asking about the menu it no longer shows and shows the new one.
TEST_F(PopupMenuTest, AMenuReplacedWhileItsItemsAreAskedAbout) {
  owner->replacement = RCPtr<LMenuDescriptor>(new LMenuDescriptor());
  owner->replacement->InsertNewItem(0, WideString(u"Only"), WideString(u"NID_ONLY"), true, false);
  const RCPtr<LPopupMenu> popup = OpenAt(50, 40);
  ASSERT_FALSE(popup.IsNull());
  ASSERT_EQ(popup->GetItemCount(), 1u);
  EXPECT_EQ(Narrow(popup->GetItemControl(0)->GetLabelText()), "Only");
  window->Key(0x28);
  window->Key(0x0D);
  EXPECT_EQ(commands->lines,
            (std::vector<std::string>{"NID_ITEM_ACTIVATED", "NID_ONLY 0 in [Only]"}));
}

// A new skin applied while a sub-menu is open: the sub-menu, which the new skin does not name,
// closes with it, and hovering its item opens it again beside the row.
TEST_F(PopupMenuTest, ANewSkinClosesTheOpenSubMenu) {
  const RCPtr<LPopupMenu> popup = OpenAt(50, 40);
  ASSERT_FALSE(popup.IsNull());
  HoverRow(popup, 1);
  Tick(251);
  const RCPtr<LPopupMenu> before = popup->GetOpenSubMenu();
  ASSERT_FALSE(before.IsNull());
  ASSERT_TRUE(Succeeded(popup->ApplyDescriptor(PopupDescriptor())));
  EXPECT_TRUE(popup->GetOpenSubMenu().IsNull());
  EXPECT_FALSE(before->IsVisible(false));
  popup->ShowAtCursor();
  HoverRow(popup, 0);
  HoverRow(popup, 1);
  Tick(251);
  const RCPtr<LPopupMenu> after = popup->GetOpenSubMenu();
  ASSERT_FALSE(after.IsNull());
  EXPECT_EQ(popup->GetChild(WideString(u"submenu")).Get(), after.Get());
  EXPECT_TRUE(after->IsVisible(true));
}

// Receives the commands of a context menu and does something to the menu's owner while it
// handles one.
class Acting : public LNotificationClient {
 public:
  NHRESULT OnNotification(const NotificationDistributorRCPtr& /*distributor*/,
                          const ConstNotificationRCPtr& notification) override {
    lines.push_back(Narrow(notification->GetNotificationName()));
    if (action) action();
    return NH_FORWARD_TO_BASE;
  }
  std::function<void()> action;
  std::vector<std::string> lines;
};

// A command from a sub-menu whose handler takes the menu away while it runs: the owner leaves
// the window, or the owner opens its context menu again (the old popup is closed at once). The
// chain the command came from closes without touching what is gone.
TEST_F(PopupMenuTest, ACommandThatTakesItsMenuAway) {
  const RCPtr<Acting> acting(new Acting());
  owner->SetContextMenuTarget(RCPtr<LNotificationReceiver>(acting.Get()));
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"the owner leaves", [&] { owner->Close(); }},
      {"the owner opens its menu again", [&] { owner->ShowContextMenu(SampleMenu()); }},
  };
  for (const auto& [what, action] : cases) {
    SCOPED_TRACE(what);
    if (owner->GetParent().IsNull()) root->AddChild(ControlRCPtr(owner.Get()), owner->GetControlDescriptor());
    acting->lines.clear();
    acting->action = nullptr;
    const RCPtr<LPopupMenu> popup = OpenAt(50, 40);
    ASSERT_FALSE(popup.IsNull());
    HoverRow(popup, 1);
    Tick(251);
    const RCPtr<LPopupMenu> sub = popup->GetOpenSubMenu();
    ASSERT_FALSE(sub.IsNull());
    acting->action = action;
    HoverRow(sub, 0);
    const PointT<int32_t> p = RowCentre(sub, 0);
    window->Press(1, p.x, p.y);
    window->ReleaseButton(1, p.x, p.y);
    acting->action = nullptr;
    window->Idle();
    EXPECT_EQ(acting->lines, std::vector<std::string>{"NID_ONE"});
    EXPECT_FALSE(popup->IsVisible(false));
    EXPECT_FALSE(sub->IsVisible(false));
    EXPECT_TRUE(popup->GetOpenSubMenu().IsNull());
    // Whatever popup the owner has now is a new one, shown.
    const ControlRCPtr now = owner->GetChild(WideString(u"contextMenu"));
    EXPECT_NE(now.Get(), popup.Get());
    if (!now.IsNull()) {
      EXPECT_TRUE(now->IsVisible(false));
      now->Close();
    }
  }
}

TEST_F(PopupMenuTest, BadArgumentsAndHotKeyTexts) {
  const RCPtr<LPopupMenu> popup = OpenAt(50, 40);
  ASSERT_FALSE(popup.IsNull());
  EXPECT_EQ(popup->SetMenu({}), E_INVALIDARG);
  EXPECT_EQ(popup->OpenSubMenu(0), E_INVALIDARG);  // "Open" has no items
  EXPECT_EQ(popup->ApplyItemState(9, MenuItemState()), E_INVALIDARG);
  EXPECT_EQ(popup->SetCommandReceiver({}), E_INVALIDARG);
  // The application's key for "NID_OPEN" is shown; a text the program set stays; an unbound
  // command shows none.
  app.hotKeys = RCPtr<LGlobalHotKeyManager>(new LGlobalHotKeyManager({}));
  app.hotKeys->GetBindings().AddBinding(KeyCode(uint8_t('O'), KeyModifiers(1)), u"NID_OPEN");
  RCPtr<LMenuDescriptor> menu = SampleMenu();
  menu->GetItem(4)->SetShortcutText(WideString(u"G"));
  ASSERT_EQ(popup->SetMenu(menu), 0);
  EXPECT_EQ(Narrow(popup->GetMenu()->GetItem(0)->GetShortcutText()), "Ctrl+O");
  EXPECT_EQ(Narrow(popup->GetMenu()->GetItem(4)->GetShortcutText()), "G");
  EXPECT_EQ(Narrow(popup->GetMenu()->GetItem(3)->GetShortcutText()), "");
  EXPECT_TRUE(menu->GetItem(0)->GetShortcutText().IsEmpty());  // the caller's copy
}

}  // namespace
}  // namespace ZQ::test
