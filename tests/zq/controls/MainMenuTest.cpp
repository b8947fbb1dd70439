// The main menu on the input test window: fixed menus, the template child and the menus of the
// string table; insertion that shifts contents and names; the dynamic menus across a new
// skin; the item states answered by the control the program names; the focus given back when
// an item is chosen.
#include <gtest/gtest.h>

#include "tests/zq/controls/MenuFixture.h"

namespace ZQ::test {
namespace {

constexpr char16_t kComboMenuClass[] = u"Framework.ComboMenu";
constexpr char16_t kMainMenuClass[] = u"Framework.MainMenu";

RCPtr<LControlDescriptor> ComboMenuAt(const char16_t* name, double x,
                                      uint32_t colour = 0xFF202020u) {
  using L = ViewLayout;
  RCPtr<LControlDescriptor> combo =
      ViewPart(kComboMenuClass, name, L::At(x), L::At(0), L::Fixed(60), L::Fixed(20));
  for (int i = 0; i < 4; ++i) SkinBuilder::AddLook(combo, FillLook(colour + uint32_t(i)));
  SkinBuilder::AddChild(combo, PopupDescriptor(u"popupMenu"));
  return combo;
}

using Entries = std::vector<std::pair<const char16_t*, const char16_t*>>;

// A bar with the fixed menus "file" (x 0) and "edit" (x 60), a "templateMenu" at x 200 when
// asked for, and the string-table entries given; the menus' looks are of the colour given.
RCPtr<LControlDescriptor> BarDescriptor(const Entries& entries, bool templateChild = true,
                                        uint32_t colour = 0xFF202020u, bool edit = true) {
  using L = ViewLayout;
  RCPtr<LControlDescriptor> bar =
      ViewPart(kMainMenuClass, u"mainMenu", L::At(0), L::At(0), L::Fixed(400), L::Fixed(20));
  SkinBuilder::AddLook(bar, FillLook(0xFFE0E0E0));
  SkinBuilder::AddChild(bar, ComboMenuAt(u"file", 0, colour));
  if (edit) SkinBuilder::AddChild(bar, ComboMenuAt(u"edit", 60, colour));
  if (templateChild) SkinBuilder::AddChild(bar, ComboMenuAt(u"templateMenu", 200, colour));
  for (const auto& [id, text] : entries) SkinBuilder::SetString(bar, id, text);
  return bar;
}

const Entries kTwoMenus = {{u"MENU_LABEL.0", u"View"},
                           {u"MENU_LABEL.1", u"Help"},
                           {u"CONTEXT_MENU1.0.NID_ZOOM", u"Zoom"},
                           {u"CONTEXT_MENU2.0.NID_ABOUT", u"About"}};

// Answers "NID_OPEN" disabled.
class Decider : public RecordingControl {
 public:
  using RecordingControl::RecordingControl;
  ZQRESULT UpdateMenuItem(const RCPtr<LMenuDescriptor>& /*menu*/, uint32_t /*item*/,
                          const WideString& notification, MenuItemState& state) override {
    if (notification != WideString(u"NID_OPEN")) return 1;
    state.enabled = false;
    return 0;
  }
};

class EditField : public RecordingControl {
 public:
  using RecordingControl::RecordingControl;
  bool IsEditTarget() const override { return true; }
};

class MainMenuTest : public ButtonTest {
 protected:
  MainMenuTest() {
    RegisterMenuClasses(app.factory);
    app.factory.Register(WideString(u"Test.Decider"), &CreateControlOf<Decider>);
    app.factory.Register(WideString(u"Test.EditField"), &CreateControlOf<EditField>);
  }
  RCPtr<LMainMenu> BuildBar(const RCPtr<LControlDescriptor>& bar) {
    const RCPtr<LControlDescriptor> rootDescriptor = Box(u"root", 0, 0, 400, 300);
    Add(rootDescriptor, bar);
    Add(rootDescriptor, SkinBuilder::Control(u"Test.EditField", u"field", [](LLayoutDescriptor& l) {
          l.positionX.absolute = 20;
          l.positionY.absolute = 200;
          l.sizeX.absolute = 100;
          l.sizeY.absolute = 20;
        }));
    Add(rootDescriptor, SkinBuilder::Control(u"Test.Decider", u"decider"));
    root = Build(rootDescriptor);
    window->ProcessLayouts();
    return RCPtr<LMainMenu>::Downcast(root->GetChild(WideString(u"mainMenu")));
  }
  // "name label x first-item" for every top-level menu.
  static std::vector<std::string> Bar(const RCPtr<LMainMenu>& bar) {
    bar->UpdateLayout();
    std::vector<std::string> out;
    for (uint32_t i = 0; i < bar->GetTopLevelMenuCount(); ++i) {
      const RCPtr<LComboMenu> menu = bar->GetTopLevelMenu(i);
      const RCPtr<LMenuDescriptor> items = bar->GetMenuDescriptor(i);
      out.push_back(Narrow(menu->GetName()) + " " + Narrow(menu->GetLabelText()) + " " +
                    std::to_string(int(menu->GetBounds().x)) + " " +
                    (items.IsNull() || items->GetItemCount() == 0
                         ? std::string("-")
                         : Narrow(items->GetItem(0)->GetLabel())));
    }
    return out;
  }
  static RCPtr<LMenuDescriptor> OneItem(const char16_t* label) {
    RCPtr<LMenuDescriptor> menu(new LMenuDescriptor());
    menu->InsertNewItem(0, WideString(label), WideString(u"NID_X"), true, false);
    return menu;
  }

  RCPtr<RecordingControl> root;
};

// The template child is gone; the string table's two menus follow the fixed ones, the first in
// the template child's place, the next right after it; labels numbered 0 and 2 give none.
TEST_F(MainMenuTest, FixedTemplateAndStringTableMenus) {
  const RCPtr<LMainMenu> bar = BuildBar(BarDescriptor(kTwoMenus));
  ASSERT_FALSE(bar.IsNull());
  EXPECT_EQ(bar->GetFixedMenuCount(), 2u);
  EXPECT_TRUE(bar->GetChild(WideString(u"templateMenu")).IsNull());
  EXPECT_EQ(Bar(bar), (std::vector<std::string>{"file  0 -", "edit  60 -", "View View 200 Zoom",
                                                "Help Help 260 About"}));
  EXPECT_EQ(Narrow(bar->GetTopLevelMenuName(1)), "Help");
  EXPECT_EQ(Narrow(bar->GetTopLevelMenuName(2)), "");
}

TEST_F(MainMenuTest, LabelsThatDoNotMatchTheMenusAddNone) {
  const RCPtr<LMainMenu> bar = BuildBar(BarDescriptor({{u"MENU_LABEL.0", u"View"},
                                                       {u"MENU_LABEL.2", u"Help"},
                                                       {u"CONTEXT_MENU1.0.NID_ZOOM", u"Zoom"},
                                                       {u"CONTEXT_MENU2.0.NID_ABOUT", u"About"}}));
  EXPECT_EQ(bar->GetTopLevelMenuCount(), 2u);
}

// Without a template child the last fixed menu is the template, and the first new menu follows
// the last menu.
TEST_F(MainMenuTest, WithoutTemplateChildTheLastFixedMenuIsTheTemplate) {
  const RCPtr<LMainMenu> bar = BuildBar(BarDescriptor(kTwoMenus, false));
  EXPECT_EQ(Bar(bar), (std::vector<std::string>{"file  0 -", "edit  60 -", "View View 120 Zoom",
                                                "Help Help 180 About"}));
}

// Inserting shifts contents and names to the right; each menu keeps following the one in front.
TEST_F(MainMenuTest, InsertingShiftsContentsAndNames) {
  const RCPtr<LMainMenu> bar = BuildBar(BarDescriptor(kTwoMenus));
  EXPECT_EQ(
      bar->InsertTopLevelMenuAt(2, WideString(u"Tools"), WideString(u"Tools"), OneItem(u"Options")),
      2);
  EXPECT_EQ(bar->InsertTopLevelMenu(WideString(u"Help"), WideString(u"Window"),
                                    WideString(u"Window"), OneItem(u"Tile")),
            1);
  const std::vector<std::string> expected{"file  0 -",           "edit  60 -",
                                          "View View 200 Zoom",  "Window Window 260 Tile",
                                          "Help Help 320 About", "Tools Tools 380 Options"};
  EXPECT_EQ(Bar(bar), expected);
  // Refused: before a fixed menu, before no menu, past the dynamic menus, a name in use.
  EXPECT_EQ(bar->InsertTopLevelMenu(WideString(u"edit"), WideString(u"A"), WideString(u"A"), {}),
            E_INVALIDARG);
  EXPECT_EQ(bar->InsertTopLevelMenu(WideString(u"none"), WideString(u"A"), WideString(u"A"), {}),
            E_INVALIDARG);
  EXPECT_EQ(bar->InsertTopLevelMenuAt(5, WideString(u"A"), WideString(u"A"), {}), E_INVALIDARG);
  EXPECT_EQ(bar->AddTopLevelMenu(WideString(u"View")), E_INVALIDARG);
  EXPECT_EQ(bar->SetMenuDescriptor(6, OneItem(u"x")), E_INVALIDARG);
  EXPECT_EQ(Bar(bar), expected);
}

// Menus without items (one added empty, one inserted without menu) shift like any other: no
// menu is left showing the items of the one that moved on from its place.
TEST_F(MainMenuTest, InsertingAroundMenusWithoutItemsLeavesNoStaleItems) {
  const RCPtr<LMainMenu> bar = BuildBar(BarDescriptor(kTwoMenus));
  ASSERT_EQ(bar->AddTopLevelMenu(WideString(u"Empty")), 0);
  EXPECT_EQ(bar->InsertTopLevelMenu(WideString(u"Empty"), WideString(u"Tools"),
                                    WideString(u"Tools"), OneItem(u"Options")),
            2);
  EXPECT_EQ(bar->InsertTopLevelMenu(WideString(u"Help"), WideString(u"Blank"),
                                    WideString(u"Blank"), {}),
            1);
  std::vector<std::string> contents;
  for (uint32_t i = bar->GetFixedMenuCount(); i < bar->GetTopLevelMenuCount(); ++i) {
    const RCPtr<LMenuDescriptor> items = bar->GetMenuDescriptor(i);
    contents.push_back(Narrow(bar->GetTopLevelMenu(i)->GetName()) + " " +
                       (items.IsNull() || items->GetItemCount() == 0
                            ? std::string("-")
                            : Narrow(items->GetItem(0)->GetLabel())));
  }
  EXPECT_EQ(contents, (std::vector<std::string>{"View Zoom", "Blank -", "Help About",
                                                "Tools Options", "Empty -"}));
}

// A new skin: the dynamic menus come back with their names, labels, contents and places.
TEST_F(MainMenuTest, DynamicMenusSurviveANewSkin) {
  const RCPtr<LMainMenu> bar = BuildBar(BarDescriptor(kTwoMenus));
  bar->InsertTopLevelMenu(WideString(u"Help"), WideString(u"Window"), WideString(u"Window"),
                          OneItem(u"Tile"));
  const std::vector<std::string> before = Bar(bar);
  ASSERT_EQ(bar->ApplyDescriptor(BarDescriptor(kTwoMenus)), 0);
  EXPECT_TRUE(bar->GetChild(WideString(u"templateMenu")).IsNull());
  EXPECT_EQ(Bar(bar), before);
  EXPECT_EQ(bar->GetFixedMenuCount(), 2u);
}

// The dynamic menus made again for a new skin take that skin's looks, whether the skin gives a
// "templateMenu" child or its last fixed menu serves as template.
TEST_F(MainMenuTest, DynamicMenusTakeTheLooksOfTheNewSkin) {
  for (const bool templateChild : {true, false}) {
    SCOPED_TRACE(templateChild ? "template child" : "last fixed menu as template");
    const RCPtr<LMainMenu> bar = BuildBar(BarDescriptor(kTwoMenus, templateChild));
    ASSERT_EQ(bar->GetTopLevelMenuCount(), 4u);
    ASSERT_EQ(bar->ApplyDescriptor(BarDescriptor(kTwoMenus, templateChild, 0xFF800000u)), 0);
    ASSERT_EQ(bar->GetTopLevelMenuCount(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
      const RCPtr<LLook>& look = bar->GetTopLevelMenu(i)->GetLook(0);
      ASSERT_FALSE(look.IsNull());
      EXPECT_EQ(look->GetColorAtPoint({1, 1}), 0xFF800000u) << i;
    }
    EXPECT_EQ(Narrow(bar->GetTopLevelMenu(3)->GetName()), "Help");
  }
}

// A new skin without one of the fixed menus: the dynamic menus come back with their contents
// and labels after the fixed menu that is left, and count from there.
TEST_F(MainMenuTest, DynamicMenusSurviveASkinWithFewerFixedMenus) {
  const RCPtr<LMainMenu> bar = BuildBar(BarDescriptor(kTwoMenus));
  ASSERT_EQ(bar->ApplyDescriptor(BarDescriptor(kTwoMenus, true, 0xFF202020u, false)), 0);
  EXPECT_EQ(bar->GetFixedMenuCount(), 1u);
  EXPECT_EQ(Bar(bar), (std::vector<std::string>{"file  0 -", "View View 200 Zoom",
                                                "Help Help 260 About"}));
  EXPECT_EQ(bar->InsertTopLevelMenu(WideString(u"View"), WideString(u"Tools"),
                                    WideString(u"Tools"), OneItem(u"Options")),
            0);
}

// The control named by SetItemStateUpdater answers for the items of every popup of the bar;
// choosing an item gives the focus back to the field that had it, which is the edit target.
TEST_F(MainMenuTest, ItemStatesComeFromTheNamedControlAndTheFocusReturns) {
  const RCPtr<LMainMenu> bar = BuildBar(BarDescriptor(kTwoMenus));
  const ControlRCPtr decider = root->GetChild(WideString(u"decider"));
  EXPECT_EQ(bar->SetItemStateUpdater(decider->GetMenuItemUpdater()), 0);
  EXPECT_EQ(bar->SetItemStateUpdater(decider->GetMenuItemUpdater()), 1);
  ASSERT_EQ(bar->SetMenuDescriptor(0, SampleMenu()), 0);

  const ControlRCPtr field = root->GetChild(WideString(u"field"));
  field->SetFocus(1);
  ASSERT_EQ(Focused(), "field");
  window->Move(30, 10);
  window->Press(1, 30, 10);
  window->ReleaseButton(1, 30, 10);
  const RCPtr<LComboMenu> file = bar->GetTopLevelMenu(0);
  ASSERT_TRUE(file->CanDropDown());
  const RCPtr<LPopupMenu> popup = file->GetPopup();
  EXPECT_FALSE(popup->IsItemSelectable(0));  // "Open": disabled by the decider
  EXPECT_FALSE(bar->GetMenuDescriptor(0)->GetItem(0)->IsEnabled());
  EXPECT_TRUE(bar->GetEditTarget().Get() == field.Get());
  window->Key(0x28);  // Down: "Recent" (past the disabled "Open")
  window->Key(0x28);  // Down: "Paste"
  EXPECT_EQ(popup->GetEndIndex(), 3);
  window->Key(0x0D);
  EXPECT_FALSE(file->CanDropDown());
  EXPECT_EQ(Focused(), "field");

  // An updater whose control has gone answers E_FAIL; none at all, 1.
  MenuItemState state;
  RCPtr<LControl> passing(new RecordingControl({}, WideString(u"passing")));
  const RCPtr<LMenuItemUpdater> orphan = passing->GetMenuItemUpdater();
  passing = nullptr;
  bar->SetItemStateUpdater(orphan);
  EXPECT_EQ(bar->UpdateMenuItem(SampleMenu(), 0, WideString(u"NID_OPEN"), state), E_FAIL);
  bar->SetItemStateUpdater({});
  EXPECT_EQ(bar->UpdateMenuItem(SampleMenu(), 0, WideString(u"NID_OPEN"), state), 1);
}

}  // namespace
}  // namespace ZQ::test
