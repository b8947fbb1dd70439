// The program's own skin dresses the framework's controls: each control class is made from the
// skin's default control skin of the running application skin (both of them), given a state,
// drawn in a window of the program, and written as a PNG to be looked at; a few pixels check
// that the states show (a lit meter, a selected row, a checked box, the thumb's place).
#include <filesystem>

#include "panel/Text.h"
#include "platform/ui/Png.h"
#include "tests/panel/PanelFixture.h"
#include "zq/control/ControlFactory.h"
#include "zq/controls/CheckedListBox.h"
#include "zq/controls/ComboBox.h"
#include "zq/controls/FiFoTextPanel.h"
#include "zq/controls/Knob.h"
#include "zq/controls/LevelMeter.h"
#include "zq/controls/ListBox.h"
#include "zq/controls/ListBoxItem.h"
#include "zq/controls/MultiColumnListBox.h"
#include "zq/controls/ProgressBar.h"
#include "zq/controls/Slider.h"
#include "zq/controls/StatusBar.h"
#include "zq/controls/TreeView.h"
#include "zq/skin/ControlDescriptor.h"

namespace ZQ::test {
namespace {

using SkinLooksTest = PanelFixture;

class Line final : public LRefCountedObject {
 public:
  explicit Line(const char16_t* text) : m_text(text) {}
  WideString ToString() const override { return m_text; }

 private:
  WideString m_text;
};

// The control skin (class, skin) of the loaded skins.
RCPtr<LSkinDescriptor> FindSkin(const char16_t* cls, const WideString& skin) {
  const auto& registry = LSkinDescriptor::GetRegistry();
  for (uint32_t i = 0; i < registry.GetCount(); ++i) {
    const RCPtr<LSkinDescriptor>& d = registry.GetAt(i);
    if (d->GetOwnerName() == WideString(cls) && d->GetSkinName() == skin) return d;
  }
  return {};
}

RCPtr<LLayoutDescriptor> Placed(double x, double y, double w, double h) {
  RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
  layout->positionX = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, x};
  layout->positionY = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, y};
  layout->sizeX = LLayoutDescriptor::SizeRule{2, WideString(), 0, w};
  layout->sizeY = LLayoutDescriptor::SizeRule{2, WideString(), 0, h};
  return layout;
}

uint32_t Red(uint32_t argb) { return (argb >> 16) & 0xFF; }
uint32_t Green(uint32_t argb) { return (argb >> 8) & 0xFF; }
uint32_t Blue(uint32_t argb) { return argb & 0xFF; }

TEST_F(SkinLooksTest, EachControlInBothSkins) {
  for (const int index : {0, 1}) {
    const double s = index + 1;  // the high-resolution skin doubles every length
    const WideString skin(index == 0 ? u"Normal" : u"HighResolution");
    SCOPED_TRACE(ToUtf8(skin));
    RunPanel({"--skin=" + std::to_string(index)}, [&](LApplication& app, auto& system) {
      // A panel in the window's look holding one control of each class at 1x places.
      const RCPtr<LControlDescriptor> root = LControlDescriptor::Create(
          WideString(u"Framework.Panel"), WideString(u"gallery"), WideString(u"Framework.Panel"),
          WideString(u"Gallery"));
      root->SetLayoutDescriptor(Placed(0, 0, 640 * s, 300 * s));
      root->SetSkinDescriptor(LSkinDescriptor::Create(WideString(u"Gallery"),
                                                      WideString(u"Framework.Panel"),
                                                      root->GetControlIdentifier()));
      const RCPtr<LSkinDescriptor> window = FindSkin(u"Framework.Panel", skin + u".Window");
      ASSERT_FALSE(window.IsNull());
      root->GetSkinDescriptor()->SetLookList(window->GetLookList());
      struct Item {
        const char16_t* cls;
        const char16_t* variant;  // appended to the skin's name
        const char16_t* name;
        double x, y, w, h;
      } items[] = {
          {u"Framework.Slider", u"", u"slider", 16, 16, 200, 24},
          {u"Framework.CenteredSlider", u"", u"centred", 16, 48, 200, 24},
          {u"Framework.Slider", u".Vertical", u"vslider", 232, 16, 24, 100},
          {u"Framework.LevelMeter", u"", u"meter", 16, 84, 200, 10},
          {u"Framework.LevelMeter", u".Vertical", u"vmeter", 270, 16, 10, 100},
          {u"Framework.ProgressBar", u"", u"progress", 16, 104, 200, 16},
          {u"Framework.Knob", u"", u"knob", 16, 130, 44, 44},
          {u"Framework.ListBox", u"", u"list", 320, 16, 148, 118},
          {u"Framework.CheckedListBox", u"", u"checked", 476, 16, 148, 118},
          {u"Framework.TreeView", u"", u"tree", 320, 142, 148, 96},
          {u"Framework.FiFoTextPanel", u"", u"log", 76, 130, 220, 50},
          {u"Framework.Graph", u"", u"graph", 476, 142, 100, 60},
          {u"Framework.SplitterV", u"", u"split", 590, 142, 6, 96},
          {u"Framework.Dropper", u"", u"dropper", 476, 212, 72, 20},
          {u"Framework.StatusBar", u"", u"status", 0, 276, 640, 24},
          {u"Framework.Dialog", u"", u"dialog", 16, 236, 280, 32},
          {u"Framework.SplitterH", u"", u"hsplit", 76, 184, 220, 6},
          {u"Framework.ComboBox", u"", u"combo", 320, 248, 148, 22},
      };
      for (const Item& item : items) {
        const RCPtr<LSkinDescriptor> found = FindSkin(item.cls, skin + item.variant);
        ASSERT_FALSE(found.IsNull()) << ToUtf8(WideString(item.cls)) << ToUtf8(WideString(item.variant));
        const RCPtr<LControlDescriptor> d =
            LControlDescriptor::Create(WideString(item.cls), WideString(item.name),
                                       WideString(u"Framework.Panel"), WideString(u"Gallery"));
        d->SetLayoutDescriptor(Placed(item.x * s, item.y * s, item.w * s, item.h * s));
        d->SetSkinDescriptor(found);
        root->GetSkinDescriptor()->GetSubControls()->Add(d);
      }
      const ControlRCPtr gallery = app.GetControlFactory()->CreateRootControl(root, {});
      ASSERT_FALSE(gallery.IsNull());
      const int32_t at = app.ShowPopup(gallery, false, false, false);
      ASSERT_GE(at, 0);
      const RCPtr<LRootWindow> popup = app.GetRootWindowList()[size_t(at)];
      popup->ProcessPendingLayouts(0x7FFFFFFF);
      const auto child = [&](const char16_t* name) {
        return gallery->GetChild(WideString(name));
      };
      child(u"slider")->SetValue(0.3);
      child(u"centred")->SetValue(0.75);
      child(u"vslider")->SetValue(0.6);
      RCPtr<LLevelMeter>::Downcast(child(u"meter"))->SetLevel(0.9, 0.95);
      RCPtr<LLevelMeter>::Downcast(child(u"vmeter"))->SetLevel(0.5, 0.8);
      child(u"progress")->SetValue(0.4);
      child(u"knob")->SetValue(0.6);
      const auto list = RCPtr<LListBox>::Downcast(child(u"list"));
      list->SetItemStrings({WideString(u"Master"), WideString(u"Booth"),
                            WideString(u"Headphones"), WideString(u"Mic")});
      list->SetItemAlternate(1, true);
      list->SetItemAlternate(3, true);
      list->SetSelection(2, -1, true);
      const auto checked = RCPtr<LCheckedListBox>::Downcast(child(u"checked"));
      checked->SetItemStrings({WideString(u"Deck A"), WideString(u"Deck B"),
                               WideString(u"Sampler")});
      checked->SetItemChecked(1, true);
      const auto tree = RCPtr<LTreeView>::Downcast(child(u"tree"));
      for (const char16_t* name : {u"Outputs", u"Master", u"Booth", u"Inputs"}) {
        tree->AddItem(CreateStringItem(WideString(name)));
      }
      tree->GetTreeNode(1).parent = 0;
      tree->GetTreeNode(2).parent = 0;
      tree->UpdateSubtreeVisibility(0);
      tree->ExpandItem(0);
      const auto log = RCPtr<LFiFoTextPanel>::Downcast(child(u"log"));
      for (const char16_t* line : {u"Device attached", u"Stream started at 48000 Hz",
                                   u"Buffer 256 samples"}) {
        log->AddLine(ConstRCPtr<LRefCountedObject>(new Line(line)));
      }
      RCPtr<LStatusBar>::Downcast(child(u"status"))->SetTextNow(WideString(u"Ready"));
      const auto combo = RCPtr<LComboBox>::Downcast(child(u"combo"));
      ASSERT_FALSE(combo.IsNull());
      ASSERT_FALSE(combo->GetListBox().IsNull()) << "the combo box's drop-down list";
      combo->SetItemStrings({WideString(u"44100"), WideString(u"48000")});
      combo->SetSelectedIndex(1);
      // Idle passes with the clock moving: the log refreshes once its lines are 100 ms old.
      for (int i = 0; i < 20; ++i) {
        static_cast<ui::ManualClock&>(system.GetClock()).Advance(50);
        app.OnIdle(true);
      }
      popup->ProcessPendingLayouts(0x7FFFFFFF);
      popup->InvalidateAll();
      auto* os = dynamic_cast<OSWindow*>(popup->GetOSWindow());
      ASSERT_NE(os, nullptr);
      os->ShowWindow(true);
      os->UpdateNow();
      const ui::PixelBuffer shot = os->GetWindow()->Screenshot();
      std::filesystem::create_directories(PANEL_SCREENSHOT_DIR);
      std::string error;
      ui::WritePngFile(shot, std::string(PANEL_SCREENSHOT_DIR) + "/skin_looks_" +
                                 std::to_string(index) + ".png", error);
      const auto px = [&](double x, double y) {
        return shot.Data()[size_t(y * s) * size_t(shot.Width()) + size_t(x * s)];
      };
      // The meter at 0.9: lit green low on the scale, red near the top, dark beyond.
      const uint32_t low = px(16 + 40, 89), high = px(16 + 176, 89), off = px(16 + 195, 89);
      EXPECT_GT(Green(low), 150u) << std::hex << low;
      EXPECT_GT(Red(high), 200u) << std::hex << high;
      EXPECT_LT(Green(off) + Red(off), 80u) << std::hex << off;
      // The selected row is tinted with the accent; an unselected one is not.
      const uint32_t selected = px(320 + 100, 16 + 2 * 22 + 3);
      const uint32_t plain = px(320 + 100, 16 + 3);
      EXPECT_GT(Red(selected), Red(plain) + 40) << std::hex << selected << " " << plain;
      EXPECT_GT(Red(selected), Blue(selected) + 30) << std::hex << selected;
      // Deck B's box is checked (the accent), Deck A's is not.
      const uint32_t on = px(476 + 8, 16 + 22 + 11), notOn = px(476 + 8, 16 + 11);
      EXPECT_GT(Red(on), 200u) << std::hex << on;
      EXPECT_LT(Red(notOn), 100u) << std::hex << notOn;
      // The slider's thumb sits at 0.3 of its travel (the grip line in the accent).
      const RectD& thumb = RCPtr<LSlider>::Downcast(child(u"slider"))->GetThumb()->GetBounds();
      EXPECT_NEAR(thumb.x, 0.3 * (200 - 12) * s, 1.0);
      app.GetRootWindowList()[size_t(at)]->RequestEndModal(0);
    });
    EXPECT_EQ(startedRuns, index + 1);
  }
}

// Children sized against their control's client area or the control itself reach the far
// edge they name: a size rule gives the far edge, not a length, so a child placed at an
// offset that also subtracts it from the size falls short.
TEST_F(SkinLooksTest, ChildrenReachTheEdgesTheyName) {
  for (const int index : {0, 1}) {
    const double s = index + 1;
    const WideString skin(index == 0 ? u"Normal" : u"HighResolution");
    SCOPED_TRACE(ToUtf8(skin));
    RunPanel({"--skin=" + std::to_string(index)}, [&](LApplication& app, auto&) {
      const RCPtr<LControlDescriptor> root = LControlDescriptor::Create(
          WideString(u"Framework.Panel"), WideString(u"holder"), WideString(u"Framework.Panel"),
          WideString(u"Holder"));
      root->SetLayoutDescriptor(Placed(0, 0, 400 * s, 400 * s));
      root->SetSkinDescriptor(LSkinDescriptor::Create(
          WideString(u"Holder"), WideString(u"Framework.Panel"), root->GetControlIdentifier()));
      const RCPtr<LSkinDescriptor> window = FindSkin(u"Framework.Panel", skin + u".Window");
      ASSERT_FALSE(window.IsNull());
      root->GetSkinDescriptor()->SetLookList(window->GetLookList());
      struct Item {
        const char16_t* cls;
        const char16_t* name;
        double y, h;
      } items[] = {{u"Framework.listbox2ColumnSortable", u"table", 0, 120},
                   {u"Framework.TabControl", u"tabs", 130, 100},
                   {u"Framework.ProgressBar", u"progress", 240, 16},
                   {u"Framework.FiFoTextPanel", u"log", 260, 60}};
      for (const Item& item : items) {
        const RCPtr<LSkinDescriptor> found = FindSkin(item.cls, skin);
        ASSERT_FALSE(found.IsNull()) << ToUtf8(WideString(item.cls));
        const RCPtr<LControlDescriptor> d =
            LControlDescriptor::Create(WideString(item.cls), WideString(item.name),
                                       WideString(u"Framework.Panel"), WideString(u"Holder"));
        d->SetLayoutDescriptor(Placed(10 * s, item.y * s, 300 * s, item.h * s));
        d->SetSkinDescriptor(found);
        root->GetSkinDescriptor()->GetSubControls()->Add(d);
      }
      const ControlRCPtr holder = app.GetControlFactory()->CreateRootControl(root, {});
      ASSERT_FALSE(holder.IsNull());
      const int32_t at = app.ShowPopup(holder, false, false, false);
      ASSERT_GE(at, 0);
      const RCPtr<LRootWindow> popup = app.GetRootWindowList()[size_t(at)];
      holder->GetChild(WideString(u"progress"))->SetValue(1.0);
      popup->ProcessPendingLayouts(0x7FFFFFFF);
      const auto in = [&](const char16_t* control, const char16_t* child) {
        const ControlRCPtr c = holder->GetChild(WideString(control))->GetChild(WideString(child));
        EXPECT_FALSE(c.IsNull()) << ToUtf8(WideString(child));
        return c.IsNull() ? RectD{} : c->GetBounds();
      };
      const auto clientOf = [&](const char16_t* control) {
        return holder->GetChild(WideString(control))->GetClientRect();
      };
      // The table: two headers and two columns side by side, each half of it, the columns
      // down to its bottom.
      const RectD table = holder->GetChild(WideString(u"table"))->GetBounds();
      const RectD h1 = in(u"table", u"buttonColumnHeader1"), h2 = in(u"table", u"buttonColumnHeader2");
      const RectD c1 = in(u"table", u"listboxNoScroll1"), c2 = in(u"table", u"listboxNoScroll2");
      const RectD tableClient = clientOf(u"table");
      for (const RectD& r : {h1, h2, c1, c2}) {
        EXPECT_NEAR(r.width, table.width / 2, 1.0);
      }
      EXPECT_NEAR(h2.x, h1.x + h1.width, 0.5);
      EXPECT_NEAR(c2.x, c1.x + c1.width, 0.5);
      EXPECT_NEAR(h1.height, 24 * s, 0.5);
      EXPECT_NEAR(h2.height, 24 * s, 0.5);
      for (const RectD& c : {c1, c2}) {
        EXPECT_NEAR(c.y, h1.y + h1.height, 0.5);
        EXPECT_NEAR(tableClient.y + c.y + c.height, table.height, 0.5);
      }
      // The tab page from under the tabs to the control's bottom.
      const RectD page = in(u"tabs", u"pageHolder");
      EXPECT_NEAR(page.y + page.height, clientOf(u"tabs").height, 0.5);
      // The progress fill: one pixel in from the well's top and bottom (its width is the
      // bar's own, the value's share of the whole control).
      const RectD fill = in(u"progress", u"activeOverlay");
      EXPECT_NEAR(fill.y, 1 * s, 0.5);
      EXPECT_NEAR(fill.y + fill.height, clientOf(u"progress").height - 1 * s, 0.5);
      // A log row one pixel in from each side.
      const RectD row = in(u"log", u"TextBox0000");
      EXPECT_NEAR(row.x, 1 * s, 0.5);
      EXPECT_NEAR(row.x + row.width, clientOf(u"log").width - 1 * s, 0.5);
      // The table with rows, written to be looked at.
      const auto filled = RCPtr<LMultiColumnListBox>::Downcast(holder->GetChild(WideString(u"table")));
      ASSERT_FALSE(filled.IsNull());
      filled->SetColumnHeaderText(0, WideString(u"Output"));
      filled->SetColumnHeaderText(1, WideString(u"Channels"));
      filled->GetColumn(0)->SetItemStrings({WideString(u"Master"), WideString(u"Booth")});
      filled->GetColumn(1)->SetItemStrings({WideString(u"1-2"), WideString(u"3-4")});
      filled->GetColumn(0)->SetSelection(1, -1, true);
      popup->ProcessPendingLayouts(0x7FFFFFFF);
      popup->InvalidateAll();
      auto* os = dynamic_cast<OSWindow*>(popup->GetOSWindow());
      ASSERT_NE(os, nullptr);
      os->ShowWindow(true);
      os->UpdateNow();
      std::string error;
      ui::WritePngFile(os->GetWindow()->Screenshot(), std::string(PANEL_SCREENSHOT_DIR) +
                                                          "/skin_edges_" + std::to_string(index) +
                                                          ".png",
                       error);
      popup->RequestEndModal(0);
    });
  }
}

}  // namespace
}  // namespace ZQ::test
