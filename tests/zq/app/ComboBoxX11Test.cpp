// A combo box in a real X11 window under a private Xvfb: a click injected with XTest on the
// face opens the drop-down list over the window, a second click on a row chooses it. The open
// drop-down is written as build/test/screenshots/combo_open_x11.png.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/ui/Png.h"
#include "platform/ui/X11WindowSystem.h"
#include "tests/platform/ui/XvfbServer.h"
#include "tests/zq/app/WindowFixture.h"
#include "tests/zq/control/LookBuilder.h"
#include "zq/controls/ComboBox.h"
#include "zq/controls/ListBox.h"
#include "zq/controls/ListBoxItem.h"

#include "tests/zq/app/XTestInput.h"

namespace ZQ::test {
namespace {

// These are opaque ARGB values. The face, the highlighted row and the root's background differ, so
// one sampled pixel tells which of them is on the screen.
constexpr uint32_t kFaceColour = 0xFFE8E8E8u, kListColour = 0xFFFFFFFFu, kRowColour = 0xFFFFFFFFu,
                   kSelectedColour = 0xFF3070D0u, kFrameColour = 0xFF505050u;

// A look of `colour` with the label text in `ink`, 6 pixels in from the left, centred.
RCPtr<LLookDescriptor> TextLook(uint32_t colour, uint32_t ink) {
  // The text area runs from 6 pixels in to the full width and height: for the 160 x 24 combo box
  // that is (6, 0) to (160, 24).
  LLookTextDescriptor::Edges e;
  e.leftAbsolute = 6;
  e.rightRelative = 1;
  e.bottomRelative = 1;
  e.verticalAlignment = 0.5f;
  const RCPtr<LLookTextDescriptor> text(new LLookTextDescriptor(e, ColourPart(ink), nullptr));
  return LookEntry(Docked(ColourPart(colour), 0, 0, 0, 0, 0), Frame(kFrameColour, 1), text);
}

// A root filling the window with a combo box at (20, 20), 160 x 24, whose list of 20-pixel
// rows hangs below it.
RCPtr<LControlDescriptor> ComboTree() {
  // The test registers three Framework classes itself, so kRecordingClass has to be known to the
  // factory before this tree is created.
  const RCPtr<LControlDescriptor> root = SkinBuilder::Control(kRecordingClass, u"root");
  RCPtr<LControlDescriptor> combo =
      SkinBuilder::Placed(u"Framework.ComboBox", u"combo", 20, 20, 160, 24);
  // Seven identical looks, so the sampled face colour stays the same whichever of them the combo
  // box draws with.
  for (int i = 0; i < 7; ++i) SkinBuilder::AddLook(combo, TextLook(kFaceColour, 0xFF000000u));
  SkinBuilder::SetFont(combo, u"DejaVu Sans", 12.0f, false, false);
  // The height of 102 is five rows of 20 pixels plus the 1-pixel frame at top and bottom, which
  // fits the five strings the test sets.
  RCPtr<LControlDescriptor> list =
      SkinBuilder::Placed(u"Framework.ListBox", u"listBox", 0, 0, 160, 102);
  // The factor 1 puts the list's top at the full height of the combo box: 20 + 24 = 44 in the
  // window, so its rows begin at 45 below the frame.
  list->GetLayoutDescriptor()->positionY = LLayoutDescriptor::PositionRule{0, 0, WideString(), 1, 0};
  // The list lies wholly outside its parent's 24-pixel height, so clipping to the parent would
  // leave nothing of it visible.
  list->GetLayoutDescriptor()->clipToParent = false;
  SkinBuilder::AddLook(list, FillLook(kListColour, Frame(kFrameColour, 1)));
  RCPtr<LControlDescriptor> row = SkinBuilder::Control(u"Framework.ListBoxItem", u"templateItem",
                                                       [](LLayoutDescriptor& l) {
                                                         // A row takes the whole width of its parent, while
                                                         // its height is fixed at 20 pixels. The row
                                                         // positions computed in the test rest on that
                                                         // height.
                                                         l.sizeX = LLayoutDescriptor::SizeRule{1, WideString(), 1, 0};
                                                         l.sizeY = LLayoutDescriptor::SizeRule{2, WideString(), 0, 20};
                                                       });
  for (int i = 0; i < 14; ++i) {
    // Looks 0 to 6 are the plain ones and 7 to 13 the selected ones, with white text on blue. The
    // order in which they are added decides which is which.
    const bool selected = i >= 7;
    LLookTextDescriptor::Edges e;
    e.leftAbsolute = 6;
    e.rightRelative = 1;
    e.bottomRelative = 1;
    e.verticalAlignment = 0.5f;
    const RCPtr<LLookTextDescriptor> text(new LLookTextDescriptor(
        e, ColourPart(selected ? 0xFFFFFFFFu : 0xFF000000u), nullptr));
    SkinBuilder::AddLook(row, LookEntry(Docked(ColourPart(selected ? kSelectedColour : kRowColour),
                                               0, 0, 0, 0, 0),
                                        {}, text));
  }
  SkinBuilder::SetFont(row, u"DejaVu Sans", 12.0f, false, false);
  SkinBuilder::AddChild(list, row);
  SkinBuilder::AddChild(combo, list);
  SkinBuilder::AddChild(root, combo);
  return root;
}

// Counts whatever notification reaches it without looking at the name, so the count means
// selection changes only because the test registers it for that one name.
class SelectionLog : public LNotificationClient {
 public:
  NHRESULT OnNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) override {
    ++changes;
    return NH_FORWARD_TO_BASE;
  }
  int changes = 0;
};

// The test waits for a visible or logical state after every step that goes through the X server,
// because painting and injected input arrive asynchronously. Coordinates in the checks are
// relative to the window.
TEST(ComboBoxX11Test, AClickOpensTheListAndASecondClickChoosesARow) {
  if (!ui::testing::XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  // The screen has to hold the whole window, which reaches to (340, 280). The server is declared
  // before the connections to it and so outlives them.
  ui::testing::XvfbServer server(640, 480);
  ASSERT_FALSE(server.Display().empty()) << server.Error();
  const ui::Rect bounds{100, 80, 240, 200};

  ui::SteadyClock clock;
  std::string error;
  std::unique_ptr<ui::X11WindowSystem> x11 =
      ui::X11WindowSystem::Open(clock, {server.Display()}, error);
  ASSERT_TRUE(x11) << error;
  // The clicks go in over a second connection of their own, so they reach the window through the
  // server as real input would.
  Display* xtest = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(xtest, nullptr);
  {
    // The inner scope destroys the fixture and its window while both X connections are still open.
    WindowFixture f(*x11, clock);
    LControlFactory& factory = *f.app.GetControlFactory();
    // The class names must match those in ComboTree, and they must be registered before
    // CreateControl builds the tree.
    factory.Register(WideString(u"Framework.ComboBox"), &CreateControlOf<LComboBox>);
    factory.Register(WideString(u"Framework.ListBox"), &CreateControlOf<LListBox>);
    factory.Register(WideString(u"Framework.ListBoxItem"), &CreateControlOf<LListBoxItem>);
    // Runs the event loop until the condition holds; the result tells whether it did.
    const auto pump = [&](const std::function<bool()>& done) { return RunUntil(f, clock, done); };

    ui::WindowOptions options;
    options.title = "combo";
    options.bounds = bounds;
    f.main = std::make_unique<OSWindow>(*x11, f.loop, options);
    f.main->Initialize(kRenderer2D);
    const RCPtr<LRootWindow>& root = f.main->GetRootWindow();
    const ControlRCPtr tree =
        factory.CreateControl(ComboTree(), {}, RCPtr<LControlRootWindow>(root.Get()));
    root->SetRootControl(tree);
    tree->UpdateLayout();
    const RCPtr<LComboBox> combo = RCPtr<LComboBox>::Downcast(tree->GetChild(WideString(u"combo")));
    ASSERT_FALSE(combo.IsNull());
    combo->SetItemStrings({WideString(u"44.1 kHz"), WideString(u"48 kHz"), WideString(u"88.2 kHz"),
                           WideString(u"96 kHz"), WideString(u"192 kHz")});
    // Set before the log is registered, so this change is not counted and the log starts at 0 for
    // the clicks.
    combo->SetSelectedIndex(1);
    RCPtr<SelectionLog> log(new SelectionLog());
    log->RegisterForNotification(NotificationDistributorRCPtr(combo.Get()), NID_SELECTION_CHANGE);
    f.main->ShowWindow(true);
    root->InvalidateAll();
    // Waits until the server has handled the requests sent so far. False keeps the events already
    // queued, which the loop still has to deliver.
    XSync(x11->NativeDisplay(), False);
    // The first click must not come before the window is mapped and painted. The point (150, 30)
    // lies on the face, well to the right of the short label.
    ASSERT_TRUE(pump([&] {
      const ui::PixelBuffer shot = f.main->GetWindow()->Screenshot();
      return !shot.Empty() && shot.At(150, 30) == kFaceColour;
    }));

    // Turns window coordinates into screen coordinates by adding the window's origin: (100, 32) is
    // clicked at (200, 112).
    const auto click = [&](int32_t x, int32_t y) { XTestClick(xtest, bounds.x + x, bounds.y + y); };
    // The face spans (20, 20) to (180, 44); the rows start at y 45 (the list's 1-pixel frame).
    click(100, 32);
    // CanDropDown serves here as the open state: it is awaited as true after the first click and
    // as false after the choice.
    ASSERT_TRUE(pump([&] { return combo->CanDropDown(); }));
    // Wait for the open list to be painted: row 1 ("48 kHz", the face's) highlighted.
    const int32_t rowY = 45 + 20 * 1 + 10;
    // Both pixels are needed: (170, 75) shows that row 1 is highlighted, and (170, 55) that row 0
    // is painted but not highlighted. At x 170 the row text is out of the way.
    ASSERT_TRUE(pump([&] {
      const ui::PixelBuffer shot = f.main->GetWindow()->Screenshot();
      return !shot.Empty() && shot.At(170, rowY) == kSelectedColour &&
             shot.At(170, 45 + 10) == kRowColour;
    }));
    const ui::PixelBuffer open = f.main->GetWindow()->Screenshot();
    // The directory must exist before the file is written; this call throws if it cannot be
    // created.
    std::filesystem::create_directories(APP_SCREENSHOT_DIR);
    std::string pngError;
    EXPECT_TRUE(ui::WritePngFile(open, std::string(APP_SCREENSHOT_DIR) + "/combo_open_x11.png",
                                 pngError))
        << pngError;
    // Row 4 covers y 125 to 145, so the sample at 135 proves that the list is drawn over its full
    // height.
    EXPECT_EQ(open.At(170, 45 + 20 * 4 + 10), kRowColour) << "the last row drawn below the face";
    EXPECT_EQ(log->changes, 0) << "opening chooses nothing";

    // The second click, on the row "96 kHz", chooses it and closes the list.
    click(100, 45 + 20 * 3 + 10);
    // The click at y 115 fell in row 3, which covers 105 to 125, hence the index 3 and the fourth
    // string below.
    ASSERT_TRUE(pump([&] { return !combo->CanDropDown(); }));
    EXPECT_EQ(combo->GetSelectedIndex(), 3);
    EXPECT_EQ(Narrow(combo->GetLabelText()), "96 kHz");
    EXPECT_EQ(log->changes, 1);
    // The list is gone from the window: the root's colour shows below the face again.
    ASSERT_TRUE(pump([&] {
      // The same point that was highlighted while the list was open, so a list left on the screen
      // could not pass.
      const ui::PixelBuffer shot = f.main->GetWindow()->Screenshot();
      return !shot.Empty() && shot.At(170, rowY) == 0xFF303030u;
    }));
    ui::WritePngFile(f.main->GetWindow()->Screenshot(),
                     std::string(APP_SCREENSHOT_DIR) + "/combo_chosen_x11.png", pngError);
  }
  // Closed after the scope above, since the click lambda uses this connection.
  XCloseDisplay(xtest);
}

}  // namespace
}  // namespace ZQ::test
