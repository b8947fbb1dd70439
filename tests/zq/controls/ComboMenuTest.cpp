// The combo menu on the input test window: a press opens its popup and a second press closes
// it, a press dragged onto an item and released chooses it, hovering a neighbour of an open
// menu switches the open menu, and the popup is pushed inside the root control.
#include <gtest/gtest.h>

#include "tests/zq/controls/MenuFixture.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ::test {
namespace {

constexpr char16_t kComboMenuClass[] = u"Framework.ComboMenu";

// A combo menu at (x, 10), 60 x 20, four solid looks, its popup hanging below it.
RCPtr<LControlDescriptor> ComboMenuAt(const char16_t* name, double x) {
  using L = ViewLayout;
  RCPtr<LControlDescriptor> combo =
      ViewPart(kComboMenuClass, name, L::At(x), L::At(10), L::Fixed(60), L::Fixed(20));
  for (int i = 0; i < 4; ++i) SkinBuilder::AddLook(combo, FillLook(0xFF101010u * uint32_t(i + 1)));
  SkinBuilder::AddChild(combo, PopupDescriptor(u"popupMenu"));
  return combo;
}

class ComboMenuTest : public ButtonTest {
 protected:
  ComboMenuTest() {
    RegisterMenuClasses(app.factory);
    const RCPtr<LControlDescriptor> rootDescriptor = Box(u"root", 0, 0, 400, 300);
    Add(rootDescriptor, ComboMenuAt(u"file", 10));
    Add(rootDescriptor, ComboMenuAt(u"edit", 80));
    Add(rootDescriptor, ComboMenuAt(u"view", 340));
    root = Build(rootDescriptor);
    for (const char16_t* name : {u"file", u"edit", u"view"}) {
      const RCPtr<LComboMenu> combo = Menu(name);
      combo->GetPopup()->SetMenu(SampleMenu());
      combo->GetPopup()->SetMenuReceiver(RCPtr<LNotificationReceiver>(commands.Get()));
      commands->RegisterForNotification(NotificationDistributorRCPtr(combo->GetPopup().Get()),
                                        NID_ITEM_ACTIVATED);
    }
    window->ProcessLayouts();
  }
  ~ComboMenuTest() override { commands->UnregisterFromAllNotifications(); }

  RCPtr<LComboMenu> Menu(const char16_t* name) const {
    return RCPtr<LComboMenu>::Downcast(root->GetChild(WideString(name)));
  }
  void Click(int32_t x, int32_t y) {
    window->Move(x, y);
    window->Press(1, x, y);
    window->ReleaseButton(1, x, y);
  }

  RCPtr<RecordingControl> root;
  RCPtr<CommandLog> commands{new CommandLog()};
};

TEST_F(ComboMenuTest, PressesOpenAndCloseAndADraggedPressChoosesOnRelease) {
  const RCPtr<LComboMenu> file = Menu(u"file");
  Click(30, 20);
  ASSERT_TRUE(file->CanDropDown());
  EXPECT_EQ(file->GetActiveLookIndex(), int32_t(LComboMenu::kLookOpen));
  const RCPtr<LPopupMenu> popup = file->GetPopup();
  EXPECT_EQ(popup->GetRootPosition().x, 10.0);  // below the face
  EXPECT_EQ(popup->GetRootPosition().y, 30.0);
  EXPECT_TRUE(popup->HasFocus());
  window->Key(0x1B);  // Escape: the combo menu's popup does not close itself
  EXPECT_TRUE(file->CanDropDown());
  Click(30, 20);  // the second press closes it
  EXPECT_FALSE(file->CanDropDown());
  EXPECT_EQ(file->GetActiveLookIndex(), int32_t(LComboMenu::kLookHover));

  // Press on the face, drag down onto "Open" (row 0 at y 30 to 50) and release there.
  window->Move(30, 20);
  window->Press(1, 30, 20);
  ASSERT_TRUE(file->CanDropDown());
  window->Move(30, 32);
  window->Move(30, 40);
  window->ReleaseButton(1, 30, 40);
  EXPECT_EQ(commands->lines,
            (std::vector<std::string>{"NID_ITEM_ACTIVATED", "NID_OPEN 0 in [Open]"}));
  EXPECT_FALSE(file->CanDropDown());
  EXPECT_EQ(file->GetActiveLookIndex(), int32_t(LComboMenu::kLookClosed));
  window->Idle();
  EXPECT_FALSE(Menu(u"file")->GetPopup().IsNull());  // the popup lives on with its menu
}

TEST_F(ComboMenuTest, HoveringANeighbourSwitchesTheOpenMenu) {
  const RCPtr<LComboMenu> file = Menu(u"file"), edit = Menu(u"edit");
  window->Move(100, 20);  // over "edit" while nothing is open: nothing opens
  EXPECT_FALSE(edit->CanDropDown());
  Click(30, 20);
  ASSERT_TRUE(file->CanDropDown());
  window->Move(100, 20);
  EXPECT_FALSE(file->CanDropDown());
  EXPECT_TRUE(edit->CanDropDown());
  EXPECT_EQ(edit->GetActiveLookIndex(), int32_t(LComboMenu::kLookOpen));
  EXPECT_EQ(file->GetActiveLookIndex(), int32_t(LComboMenu::kLookClosed));
  // A disabled neighbour neither opens nor closes the open one, and shows look 3.
  file->SetEnabled(false);
  window->Move(30, 20);
  EXPECT_TRUE(edit->CanDropDown());
  EXPECT_FALSE(file->CanDropDown());
  EXPECT_EQ(file->GetActiveLookIndex(), int32_t(LComboMenu::kLookDisabled));
}

TEST_F(ComboMenuTest, ThePopupIsPushedInsideTheRootControl) {
  // "view" at x 340: its 120-pixel popup would end at 460 in a 400-pixel root.
  Click(360, 20);
  const RCPtr<LComboMenu> view = Menu(u"view");
  ASSERT_TRUE(view->CanDropDown());
  EXPECT_EQ(view->GetPopup()->GetRootPosition().x, 280.0);
}

}  // namespace
}  // namespace ZQ::test
