// A context menu in a real X11 window under a private Xvfb: a right click injected with XTest
// opens the owner's popup menu at the pointer, the arrow keys move over the separator and the
// disabled item, Right opens the sub-menu and Enter chooses its item; the top popup reports
// the activation before the command reaches the owner's target. The open menu is written as a
// PNG file to be looked at.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/ui/HeadlessWindowSystem.h"
#include "platform/ui/Png.h"
#include "platform/ui/X11WindowSystem.h"
#include "tests/platform/ui/XvfbServer.h"
#include "tests/zq/app/WindowFixture.h"
#include "tests/zq/control/LookBuilder.h"
#include "zq/controls/Button.h"
#include "zq/controls/Label.h"
#include "zq/controls/PopupMenu.h"
#include "zq/notification/NotificationNames.h"
#include "zq/skin/ApplicationDescriptor.h"

// Xlib last: its macros (None, Status) would clash with names above.
#include <X11/keysym.h>
#include "tests/zq/app/XTestInput.h"

namespace ZQ::test {
namespace {

constexpr char16_t kPopupClassName[] = u"Framework.PopupMenu";
constexpr char16_t kMenuItemClassName[] = u"Framework.MenuItem";
constexpr uint32_t kPaper = 0xFFF4F4F4u, kCurrent = 0xFF3366CCu, kInk = 0xFF202020u,
                   kGreyInk = 0xFF909090u, kTick = 0xFF208040u;

class CommandLog : public LNotificationClient {
 public:
  NHRESULT OnNotification(const NotificationDistributorRCPtr& /*distributor*/,
                          const ConstNotificationRCPtr& notification) override {
    std::string line = Narrow(notification->GetNotificationName());
    if (const auto* p =
            dynamic_cast<const LMenuActivationParam*>(notification->GetParameter().Get())) {
      line += " " + std::to_string(p->mIndex);
    }
    lines.push_back(line);
    return NH_FORWARD_TO_BASE;
  }
  std::vector<std::string> lines;
};

RCPtr<LLookDescriptor> TextLook(uint32_t paper, uint32_t ink, int32_t left) {
  LLookTextDescriptor::Edges e;
  e.leftAbsolute = left;
  e.rightRelative = 1;
  e.bottomRelative = 1;
  e.verticalAlignment = 0.5f;
  return LookEntry(
      Docked(ColourPart(paper), 0, 0, 0, 0, 0), {},
      RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(e, ColourPart(ink), nullptr)));
}

LLayoutDescriptor::PositionRule At(double v) {
  return {0.0f, 1, WideString(), 0.0f, v};
}
LLayoutDescriptor::SizeRule Fixed(double v) {
  return {2, WideString(), 0.0f, v};
}

// A popup with rows 22 high: a check box at the left, the label after it, the key text at the
// right; the current row blue with white text, disabled and separator rows grey.
RCPtr<LControlDescriptor> ContextMenuSkin() {
  RCPtr<LControlDescriptor> row =
      SkinBuilder::Control(kMenuItemClassName, u"templateItem", [](LLayoutDescriptor& l) {
        l.positionX = At(0);
        l.positionY = At(0);
        l.sizeX = {1, WideString(), 1.0f, 0.0};
        l.sizeY = Fixed(22);
      });
  for (int i = 0; i < 13; ++i) {
    const bool current = i >= 7;
    SkinBuilder::AddLook(row, TextLook(current ? kCurrent : kPaper,
                                       current ? 0xFFFFFFFFu : (i == 6 ? kGreyInk : kInk), 24));
  }
  // The separator: a grey line across the middle of the row.
  const RCPtr<LDockedPart> line =
      Docked(ColourPart(kGreyInk), LDockedPart::kLeft | LDockedPart::kRight | LDockedPart::kTop, 6,
             10, 6, 0, -1, 1);
  SkinBuilder::AddLook(row, LookEntry(Docked(ColourPart(kPaper), 0, 0, 0, 0, 0), {line}));
  SkinBuilder::SetFont(row, u"DejaVu Sans", 12.0f, false, false);
  RCPtr<LControlDescriptor> box =
      SkinBuilder::Control(u"Framework.Button", u"checkBox", [](LLayoutDescriptor& l) {
        l.positionX = At(6);
        l.positionY = At(6);
        l.sizeX = Fixed(10);
        l.sizeY = Fixed(10);
      });
  for (int i = 0; i < 14; ++i) SkinBuilder::AddLook(box, FillLook(i >= 7 ? kTick : 0x00000000u));
  SkinBuilder::AddChild(row, box);
  RCPtr<LControlDescriptor> keys =
      SkinBuilder::Control(u"Framework.Label", u"hotKeyLabel", [](LLayoutDescriptor& l) {
        l.positionX = {1.0f, 1, WideString(), 1.0f, -6.0};
        l.positionY = At(0);
        l.sizeX = Fixed(56);
        l.sizeY = Fixed(22);
      });
  SkinBuilder::AddLook(keys, TextLook(0x00000000u, kGreyInk, 0));
  SkinBuilder::SetFont(keys, u"DejaVu Sans", 11.0f, false, false);
  SkinBuilder::AddChild(row, keys);
  RCPtr<LControlDescriptor> popup =
      SkinBuilder::Control(kPopupClassName, u"contextMenu", [](LLayoutDescriptor& l) {
        l.positionX = At(0);
        l.positionY = At(0);
        l.sizeX = Fixed(160);
        l.sizeY = Fixed(100);
      });
  SkinBuilder::AddLook(popup, FillLook(kPaper, Frame(kGreyInk, 1)));
  SkinBuilder::AddChild(popup, row);
  return popup;
}

// "Cut", "Copy" (checked), separator, "Paste" (disabled), "Arrange" > ("Front", "Back").
RCPtr<LMenuDescriptor> EditMenu() {
  RCPtr<LMenuDescriptor> menu(new LMenuDescriptor());
  menu->InsertNewItem(0, WideString(u"Cut"), WideString(u"NID_CUT"), true, false);
  menu->GetItem(0)->SetShortcutText(WideString(u"Ctrl+X"));
  menu->InsertNewItem(1, WideString(u"Copy"), WideString(u"NID_COPY"), true, true);
  menu->GetItem(1)->SetShortcutText(WideString(u"Ctrl+C"));
  menu->InsertSeparator(2);
  menu->InsertNewItem(3, WideString(u"Paste"), WideString(u"NID_PASTE"), false, false);
  menu->GetItem(3)->SetShortcutText(WideString(u"Ctrl+V"));
  RCPtr<LMenuItemDescriptor> arrange(
      new LMenuItemDescriptor(WideString(u"Arrange"), WideString(), true, false, false));
  arrange->InsertNewItem(0, WideString(u"Bring to front"), WideString(u"NID_FRONT"), true, false);
  arrange->InsertNewItem(1, WideString(u"Send to back"), WideString(u"NID_BACK"), true, false);
  menu->InsertItem(4, arrange);
  return menu;
}

// A receiver of a context menu's commands that also decides its items: the command given
// gets a long label.
class Relabelling : public LControl {
 public:
  explicit Relabelling(const char16_t* command)
      : LControl(ControlRCPtr(), WideString(u"relabelling")), mCommand(command) {}
  ZQRESULT UpdateMenuItem(const RCPtr<LMenuDescriptor>& /*menu*/, uint32_t /*item*/,
                          const WideString& notification, MenuItemState& state) override {
    if (notification != WideString(mCommand)) return 1;
    state.label = WideString(u"Cut the whole selection");
    return 0;
  }

 private:
  const char16_t* mCommand;
};

void RegisterMenuSkin(WindowFixture& f) {
  LControlFactory& factory = *f.app.GetControlFactory();
  factory.Register(WideString(kPopupClassName), &CreateControlOf<LPopupMenu>);
  factory.Register(WideString(kMenuItemClassName), &CreateControlOf<LMenuListBoxItem>);
  factory.Register(WideString(u"Framework.Button"), &CreateControlOf<LButton>);
  factory.Register(WideString(u"Framework.Label"), &CreateControlOf<LLabel>);
  const RCPtr<LAppSkin> skin = LAppSkin::Create(
      AppSkinName(WideString(u"Main"), {}), LFontDescriptor::Create(),
      RCPtr<LStringTable>(new LStringTable(LStringTable::EntryMap())), {ContextMenuSkin()});
  factory.SetApplicationDescriptor(LApplicationDescriptor::Create(u"Panel", {skin}));
  factory.SetCurrentSkinIndex(0);
}

// A sub-menu that the answers widen as it is shown is placed by its width after them: beside
// its parent on the left, not over it.
TEST(PopupMenuWindowTest, ASubMenuWidenedByTheAnswersOpensBesideItsParent) {
  ui::ManualClock clock;
  ui::HeadlessWindowSystem system{clock};
  WindowFixture f{system, clock};
  RegisterMenuSkin(f);
  const ui::Rect bounds{100, 80, 640, 240};
  f.main = f.Open(bounds);
  const ControlRCPtr owner = f.Find(*f.main, u"button");
  ASSERT_FALSE(owner.IsNull());
  const RCPtr<Relabelling> deciding(new Relabelling(u"NID_FRONT"));
  owner->SetContextMenuTarget(RCPtr<LNotificationReceiver>(deciding.Get()));
  system.InjectMotion({bounds.x + 400, bounds.y + 35});
  f.loop.RunPending();
  ASSERT_EQ(owner->ShowContextMenu(EditMenu()), 0);
  const RCPtr<LPopupMenu> popup =
      RCPtr<LPopupMenu>::Downcast(owner->GetChild(WideString(u"contextMenu")));
  ASSERT_FALSE(popup.IsNull());
  ASSERT_EQ(popup->OpenSubMenu(4), 0);
  const RCPtr<LPopupMenu> sub = popup->GetOpenSubMenu();
  ASSERT_FALSE(sub.IsNull());
  EXPECT_GT(sub->GetBounds().width, 200.0);  // wider than the skin's 160
  EXPECT_EQ(sub->GetRootPosition().x + sub->GetBounds().width, popup->GetRootPosition().x);
  popup->CloseMenu();
  f.loop.RunPending();
}

// A context menu opened near the right edge of the window, which its owner's answers widen as
// it is shown, is placed by its width after the answers: it stays inside the window.
TEST(PopupMenuWindowTest, AMenuWidenedByTheAnswersStillFitsTheWindow) {
  ui::ManualClock clock;
  ui::HeadlessWindowSystem system{clock};
  WindowFixture f{system, clock};
  RegisterMenuSkin(f);
  const ui::Rect bounds{100, 80, 360, 240};
  f.main = f.Open(bounds);
  const ControlRCPtr owner = f.Find(*f.main, u"button");
  ASSERT_FALSE(owner.IsNull());
  const RCPtr<Relabelling> deciding(new Relabelling(u"NID_CUT"));
  owner->SetContextMenu(EditMenu());
  owner->SetContextMenuTarget(RCPtr<LNotificationReceiver>(deciding.Get()));
  system.InjectMotion({bounds.x + 250, bounds.y + 35});
  f.loop.RunPending();
  ASSERT_EQ(owner->ShowContextMenu(EditMenu()), 0);
  const RCPtr<LPopupMenu> popup =
      RCPtr<LPopupMenu>::Downcast(owner->GetChild(WideString(u"contextMenu")));
  ASSERT_FALSE(popup.IsNull());
  ASSERT_EQ(Narrow(popup->GetMenu()->GetItem(0)->GetLabel()),
            "Cut the whole selection");
  EXPECT_GT(popup->GetBounds().width, 200.0);  // wider than the skin's 160
  EXPECT_LE(popup->GetRootPosition().x + popup->GetBounds().width, double(bounds.width));
  EXPECT_GE(popup->GetRootPosition().x, 0.0);
  popup->CloseMenu();
  f.loop.RunPending();
}

TEST(PopupMenuX11Test, RightClickOpensTheContextMenuAndTheKeyboardChoosesAnItem) {
  if (!ui::testing::XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  ui::testing::XvfbServer server(640, 480);
  ASSERT_FALSE(server.Display().empty()) << server.Error();
  const ui::Rect bounds{100, 80, 360, 240};

  ui::SteadyClock clock;
  std::string error;
  std::unique_ptr<ui::X11WindowSystem> x11 =
      ui::X11WindowSystem::Open(clock, {server.Display()}, error);
  ASSERT_TRUE(x11) << error;
  Display* xtest = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(xtest, nullptr);
  {
    WindowFixture f(*x11, clock);
    LControlFactory& factory = *f.app.GetControlFactory();
    factory.Register(WideString(kPopupClassName), &CreateControlOf<LPopupMenu>);
    factory.Register(WideString(kMenuItemClassName), &CreateControlOf<LMenuListBoxItem>);
    factory.Register(WideString(u"Framework.Button"), &CreateControlOf<LButton>);
    factory.Register(WideString(u"Framework.Label"), &CreateControlOf<LLabel>);
    const RCPtr<LAppSkin> skin = LAppSkin::Create(
        AppSkinName(WideString(u"Main"), {}), LFontDescriptor::Create(),
        RCPtr<LStringTable>(new LStringTable(LStringTable::EntryMap())), {ContextMenuSkin()});
    factory.SetApplicationDescriptor(LApplicationDescriptor::Create(u"Panel", {skin}));
    factory.SetCurrentSkinIndex(0);

    const auto pump = [&](const std::function<bool()>& done) { return RunUntil(f, clock, done); };
    f.main = f.Open(bounds);
    const ControlRCPtr owner = f.Find(*f.main, u"button");
    ASSERT_FALSE(owner.IsNull());
    const RCPtr<CommandLog> log(new CommandLog());
    owner->SetContextMenu(EditMenu());
    owner->SetContextMenuTarget(RCPtr<LNotificationReceiver>(log.Get()));
    XSync(x11->NativeDisplay(), False);
    ASSERT_TRUE(pump([&] {
      const ui::PixelBuffer shot = f.main->GetWindow()->Screenshot();
      return !shot.Empty() && shot.At(40, 40) == 0xFF2060C0u;
    }));

    // A right click on the owner at (45, 35) in the window.
    XTestClick(xtest, bounds.x + 45, bounds.y + 35, 3);
    RCPtr<LPopupMenu> popup;
    ASSERT_TRUE(pump([&] {
      popup = RCPtr<LPopupMenu>::Downcast(owner->GetChild(WideString(u"contextMenu")));
      return !popup.IsNull() && popup->IsVisible(true);
    }));
    log->RegisterForNotification(NotificationDistributorRCPtr(popup.Get()), NID_ITEM_ACTIVATED);
    EXPECT_EQ(popup->GetRootPosition().x, 45.0);
    EXPECT_EQ(popup->GetRootPosition().y, 35.0);
    EXPECT_EQ(popup->GetBounds().height, 5 * 22.0);

    const auto press = [&](KeySym key) {
      XTestFakeKeyEvent(xtest, XKeysymToKeycode(xtest, key), True, 0);
      XTestFakeKeyEvent(xtest, XKeysymToKeycode(xtest, key), False, 0);
      XSync(xtest, False);
    };
    // Down three times: "Cut", "Copy", then past the separator and the disabled "Paste" to
    // "Arrange"; Right opens its sub-menu with its first item current.
    for (int i = 0; i < 3; ++i) press(XK_Down);
    ASSERT_TRUE(pump([&] { return popup->GetEndIndex() == 4; })) << popup->GetEndIndex();
    press(XK_Right);
    ASSERT_TRUE(pump([&] { return !popup->GetOpenSubMenu().IsNull(); }));
    const RCPtr<LPopupMenu> sub = popup->GetOpenSubMenu();
    press(XK_Down);
    ASSERT_TRUE(pump([&] { return sub->GetEndIndex() == 1; }));
    f.main->GetRootWindow()->InvalidateAll();
    ASSERT_TRUE(pump([&] {
      const ui::PixelBuffer shot = f.main->GetWindow()->Screenshot();
      const PointD at = sub->GetRootPosition();
      return !shot.Empty() && shot.At(int32_t(at.x) + 3, int32_t(at.y) + 22 + 3) == kCurrent;
    }));
    const ui::PixelBuffer shot = f.main->GetWindow()->Screenshot();
    std::filesystem::create_directories(APP_SCREENSHOT_DIR);
    std::string pngError;
    ui::WritePngFile(shot, std::string(APP_SCREENSHOT_DIR) + "/context_menu_x11.png", pngError);
    // The popup's current row ("Arrange") is blue, its "Copy" row carries the tick.
    const PointD at = popup->GetRootPosition();
    EXPECT_EQ(shot.At(int32_t(at.x) + 3, int32_t(at.y) + 4 * 22 + 3), kCurrent);
    EXPECT_EQ(shot.At(int32_t(at.x) + 10, int32_t(at.y) + 22 + 10), kTick);
    // The key texts are drawn in their rows' ink: dark on "Cut", grey on the disabled "Paste".
    const auto darkestKeyPixel = [&](int32_t row) {
      uint32_t darkest = 0xFFFFFFFFu;
      const int32_t right = int32_t(at.x + popup->GetBounds().width) - 7;
      for (int32_t y = int32_t(at.y) + row * 22; y < int32_t(at.y) + (row + 1) * 22; ++y) {
        for (int32_t x = right - 56; x < right; ++x) {
          const uint32_t p = shot.At(x, y);
          if ((p & 0xFFu) < (darkest & 0xFFu)) darkest = p;
        }
      }
      return darkest;
    };
    EXPECT_EQ(darkestKeyPixel(0), kInk);
    EXPECT_EQ(darkestKeyPixel(3), kGreyInk);

    press(XK_Return);
    ASSERT_TRUE(pump([&] { return log->lines.size() >= 2; }));
    EXPECT_EQ(log->lines, (std::vector<std::string>{"NID_ITEM_ACTIVATED", "NID_BACK 1"}));
    ASSERT_TRUE(pump([&] { return owner->GetChild(WideString(u"contextMenu")).IsNull(); }));
    log->UnregisterFromAllNotifications();
  }
  XCloseDisplay(xtest);
}

}  // namespace
}  // namespace ZQ::test
