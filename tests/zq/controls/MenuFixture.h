// MenuFixture.h: the menu classes registered on the input test window, a popup menu's skin
// (white, rows 20 high with a check box at the left and a key label), a sample menu with a
// sub-menu, a separator and plain items, and a log of the activations and commands a popup
// sends.
#pragma once

#include <string>
#include <vector>

#include "tests/zq/controls/ListBoxFixture.h"
#include "zq/controls/ComboMenu.h"
#include "zq/controls/Label.h"
#include "zq/controls/MainMenu.h"
#include "zq/controls/PopupMenu.h"

namespace ZQ::test {

inline constexpr char16_t kPopupClass[] = u"Framework.PopupMenu";
inline constexpr char16_t kMenuItemClass[] = u"Framework.MenuItem";
inline constexpr char16_t kLabelClass[] = u"Framework.Label";
inline constexpr int32_t kRowHeight = 20, kPopupWidth = 120;

// Records "NAME" for NID_ITEM_ACTIVATED and "NAME index" with the menu's first label for a
// command carrying an LMenuActivationParam.
class CommandLog : public LNotificationClient {
 public:
  NHRESULT OnNotification(const NotificationDistributorRCPtr& /*distributor*/,
                          const ConstNotificationRCPtr& notification) override {
    std::string line = Narrow(notification->GetNotificationName());
    if (const auto* p =
            dynamic_cast<const LMenuActivationParam*>(notification->GetParameter().Get())) {
      line += " " + std::to_string(p->mIndex) + " in [" + Narrow(p->mMenu->GetItem(0)->GetLabel()) +
              "]";
    }
    lines.push_back(line);
    return NH_FORWARD_TO_BASE;
  }
  std::vector<std::string> lines;
};

// A look of the colour whose label text is drawn in `ink`.
inline RCPtr<LLookDescriptor> InkLook(uint32_t paper, uint32_t ink) {
  LLookTextDescriptor::Edges e;
  e.rightRelative = 1;
  e.bottomRelative = 1;
  return LookEntry(Docked(ColourPart(paper), 0, 0, 0, 0, 0), {},
                   RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(e, ColourPart(ink), nullptr)));
}
inline uint32_t RowInk(int i) { return 0xFF100000u + uint32_t(i); }
inline constexpr uint32_t kKeyLabelInk = 0xFFFF0000u;

// The popup's skin: white, its rows 20 high with a check box at the left and a key label at the
// right. With `inks`, each row look draws its text in RowInk(look) and the key label in red.
inline RCPtr<LControlDescriptor> PopupDescriptor(const char16_t* name = u"contextMenu",
                                                 bool inks = false) {
  using L = ViewLayout;
  RCPtr<LControlDescriptor> row = RowTemplate(kMenuItemClass, kRowHeight);
  if (inks) {
    row->GetSkinDescriptor()->SetLookList(nullptr);
    for (int i = 0; i < 14; ++i) SkinBuilder::AddLook(row, InkLook(RowLookColour(i), RowInk(i)));
  }
  RCPtr<LControlDescriptor> box =
      ViewPart(kViewButtonClass, u"checkBox", L::At(4), L::At(5), L::Fixed(10), L::Fixed(10));
  for (int i = 0; i < 14; ++i) SkinBuilder::AddLook(box, FillLook(0xFF000000u + uint32_t(i)));
  SkinBuilder::AddChild(row, box);
  RCPtr<LControlDescriptor> keys = ViewPart(kLabelClass, u"hotKeyLabel", L::At(60), L::At(0),
                                            L::Fixed(30), L::Fixed(kRowHeight));
  if (inks) SkinBuilder::AddLook(keys, InkLook(0x00000000u, kKeyLabelInk));
  SkinBuilder::AddChild(row, keys);
  RCPtr<LControlDescriptor> popup =
      ViewPart(kPopupClass, name, L::At(0), L::At(0), L::Fixed(kPopupWidth), L::Fixed(100));
  SkinBuilder::AddLook(popup, FillLook(0xFFFFFFFF));
  SkinBuilder::AddChild(popup, row);
  return popup;
}

// "Open", "Recent" > ("One", "Two" > ("Deep")), separator, "Paste", "Grid".
inline RCPtr<LMenuDescriptor> SampleMenu() {
  RCPtr<LMenuDescriptor> menu(new LMenuDescriptor());
  menu->InsertNewItem(0, WideString(u"Open"), WideString(u"NID_OPEN"), true, false);
  RCPtr<LMenuItemDescriptor> recent(
      new LMenuItemDescriptor(WideString(u"Recent"), WideString(), true, false, false));
  recent->InsertNewItem(0, WideString(u"One"), WideString(u"NID_ONE"), true, false);
  RCPtr<LMenuItemDescriptor> two(
      new LMenuItemDescriptor(WideString(u"Two"), WideString(), true, false, false));
  two->InsertNewItem(0, WideString(u"Deep"), WideString(u"NID_DEEP"), true, false);
  recent->InsertItem(1, two);
  menu->InsertItem(1, recent);
  menu->InsertSeparator(2);
  menu->InsertNewItem(3, WideString(u"Paste"), WideString(u"NID_PASTE"), true, false);
  menu->InsertNewItem(4, WideString(u"Grid"), WideString(u"NID_GRID"), true, false);
  return menu;
}

inline void RegisterMenuClasses(LControlFactory& factory) {
  RegisterListClasses(factory);
  factory.Register(WideString(kPopupClass), &CreateControlOf<LPopupMenu>);
  factory.Register(WideString(kMenuItemClass), &CreateControlOf<LMenuListBoxItem>);
  factory.Register(WideString(kLabelClass), &CreateControlOf<LLabel>);
  factory.Register(WideString(u"Framework.ComboMenu"), &CreateControlOf<LComboMenu>);
  factory.Register(WideString(u"Framework.MainMenu"), &CreateControlOf<LMainMenu>);
}

}  // namespace ZQ::test
