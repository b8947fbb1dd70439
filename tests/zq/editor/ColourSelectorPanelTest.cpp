// The colour selector panel under the editor harness: the named-colour table against its
// published checksums, the three views agreeing after each kind of change with exactly one
// NID_VALUE_CHANGE per change and none when the owner sets the colour, the hexadecimal
// forms, the alpha kept when a named colour is picked, and the shared swatch list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/ui/Png.h"
#include "tests/zq/editor/PanelFixture.h"
#include "tests/zq/editor/Sha256.h"
#include "zq/editor/ColourSelectorPanel.h"

namespace ZQ::test {
namespace {

using Panel = LColorizerColorSelectorPanel;

using Counter = ValueChangeCounter;

class ColourSelectorPanelTest : public ::testing::Test {
 protected:
  ColourSelectorPanelTest() {
    PrepareEditorSkin(h);
    panel = Open();
    if (!panel.IsNull()) {
      counter->RegisterForNotification(NotificationDistributorRCPtr(panel.Get()), NID_VALUE_CHANGE);
    }
  }
  RCPtr<Panel> Open() {
    return OpenPanelWindow<Panel>(h, u"panelColorSelector");
  }
  uint32_t Shown() const {
    ColorF colour;
    panel->GetColor(colour);
    return colour.ToARGB();
  }
  std::string Selected() const {
    const int32_t index = panel->GetComboBox()->GetSelectedIndex();
    return index < 0 ? std::string() : Text(WideString(Panel::GetNamedColours()[index].name));
  }
  // The three views agree on `argb`.
  void ExpectShows(uint32_t argb, const std::string& name, const std::string& context) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", argb);
    EXPECT_EQ(Shown(), argb) << context;
    EXPECT_EQ(Text(panel->GetTextBox()->GetLabelText()), hex) << context;
    for (int i = 0; i < 4; ++i) {
      const int shift = i == 3 ? 24 : 16 - 8 * i;
      EXPECT_EQ(panel->GetChannelEditor(i)->GetCurrentValue(), double((argb >> shift) & 0xFF))
          << context << " channel " << i;
    }
    EXPECT_EQ(Selected(), name) << context;
  }
  void Pick(const char16_t* name) {
    const auto colours = Panel::GetNamedColours();
    for (size_t i = 0; i < colours.size(); ++i) {
      if (std::u16string_view(colours[i].name) == name) {
        panel->GetComboBox()->SetSelectedIndex(int32_t(i));
        return;
      }
    }
    ADD_FAILURE() << "no such colour";
  }
  void SetChannel(int index, double value) {
    const RCPtr<LNumericUpDown>& editor = panel->GetChannelEditor(index);
    editor->SetValue(editor->ValueToNormalized(value));
  }

  EditorHarness h;
  RCPtr<Panel> panel;
  RCPtr<Counter> counter{new Counter()};
};

TEST(NamedColours, MatchTheCssValuesAndThePublishedNameList) {
  std::string names;
  std::string values;
  const auto colours = Panel::GetNamedColours();
  ASSERT_EQ(colours.size(), 141u);
  for (size_t i = 0; i < colours.size(); ++i) {
    const std::string name = Text(WideString(colours[i].name));
    names += name + "\n";
    char value[10];
    std::snprintf(value, sizeof value, " %08X", colours[i].argb);
    values += name + value + "\n";
    if (i > 0) {
      EXPECT_LT(std::u16string_view(colours[i - 1].name), colours[i].name) << name;
    }
  }
  EXPECT_EQ(Sha256Hex(names), "30ffc1f4783251e08115afd6914b34b3d93d370b1241b1421f48b4e4688998bd");
  // "Name AARRGGBB" lines: the CSS colour table's values, DarkSeaGreen as 8FBC8B and
  // Transparent as white of alpha 0.
  EXPECT_EQ(Sha256Hex(values), "84e9db5c6d08adbe372ceca634d163c98f11cba743a37f1cc81c11e70f8ea49e");
  EXPECT_NE(values.find("Aqua FF00FFFF\n"), std::string::npos);
  EXPECT_NE(values.find("Cyan FF00FFFF\n"), std::string::npos);
  EXPECT_NE(values.find("DarkSeaGreen FF8FBC8B\n"), std::string::npos);
  EXPECT_NE(values.find("Transparent 00FFFFFF\n"), std::string::npos);
  EXPECT_EQ(values.find("RebeccaPurple"), std::string::npos);
  EXPECT_EQ(values.find("Grey"), std::string::npos);
}

TEST_F(ColourSelectorPanelTest, StartsBlackAndSharesTheSwatches) {
  ASSERT_FALSE(panel.IsNull());
  ExpectShows(0xFF000000, "Black", "new panel");
  EXPECT_EQ(panel->GetComboBox()->GetItemCount(), 141u);
  EXPECT_EQ(Text(panel->GetComboBox()->GetItemAt(0)->ToString()), "AliceBlue");
  ASSERT_EQ(Panel::GetNamedSwatches().size(), 141u);
  const LBitmap* first = Panel::GetNamedSwatches()[0].Get();
  const RCPtr<Panel> second = Open();
  ASSERT_FALSE(second.IsNull());
  EXPECT_EQ(Panel::GetNamedSwatches().size(), 141u) << "built once";
  EXPECT_EQ(Panel::GetNamedSwatches()[0].Get(), first);
  EXPECT_EQ(second->GetComboBox()->GetItemCount(), 141u);

  // The owner's SetColor notifies nobody.
  panel->SetColor(ColorF(0xFF123456u));
  ExpectShows(0xFF123456, "", "set by the owner");
  panel->SetColor(ColorF(0xFFFFA500u));
  ExpectShows(0xFFFFA500, "Orange", "set by the owner");
  EXPECT_EQ(counter->count, 0);
}

TEST_F(ColourSelectorPanelTest, HexTextSetsTheColourOnceValidated) {
  ASSERT_FALSE(panel.IsNull());
  const struct {
    const char16_t* typed;
    uint32_t argb;
    const char* name;
  } cases[] = {
      // Equal values: the registry answers with the name that sorts first.
      {u"FF00FFFF", 0xFF00FFFF, "Aqua"},
      {u"FFFF00FF", 0xFFFF00FF, "Fuchsia"},
      {u"FF8FBC8B", 0xFF8FBC8B, "DarkSeaGreen"},
      {u"00FFFFFF", 0x00FFFFFF, "Transparent"},
      // Six digits leave alpha 0, two set alpha only, any other length gives transparent black.
      {u"00FF00", 0x0000FF00, ""},
      {u"80", 0x80000000, ""},
      {u"12345", 0x00000000, ""},
  };
  int expected = 0;
  for (const auto& c : cases) {
    panel->GetTextBox()->SetText(WideString(c.typed));
    panel->GetTextBox()->Validate();
    ExpectShows(c.argb, c.name, Text(WideString(c.typed)));
    EXPECT_EQ(counter->count, ++expected) << Text(WideString(c.typed));
  }
  // Only upper-case hexadecimal digits, at most eight.
  EXPECT_EQ(panel->GetTextBox()->GetMaxLength(), 8);

  // Pasted text passes no filter: "#" and "0x" are prefixes, lower case reads as upper case,
  // and text that is no colour changes nothing and notifies nobody.
  const struct {
    const char16_t* pasted;
    uint32_t argb;
    const char* name;
    bool changes;
  } pasted[] = {
      {u"FF123456", 0xFF123456, "", true},
      {u"#FFFF0000", 0xFFFF0000, "Red", true},
      {u"#00ff00", 0x0000FF00, "", true},
      {u"0xFF0000FF", 0xFF0000FF, "Blue", true},
      {u"12GG5678", 0xFF0000FF, "Blue", false},
      {u"#", 0xFF0000FF, "Blue", false},
      {u"-1", 0xFF0000FF, "Blue", false},
      {u"FF 00FF0", 0xFF0000FF, "Blue", false},
  };
  for (const auto& c : pasted) {
    panel->GetTextBox()->SetText(WideString(c.pasted));
    panel->GetTextBox()->Validate();
    ExpectShows(c.argb, c.name, Text(WideString(c.pasted)));
    if (c.changes) ++expected;
    EXPECT_EQ(counter->count, expected) << Text(WideString(c.pasted));
  }
}

TEST_F(ColourSelectorPanelTest, PickingKeepsTheAlphaSetUnlessItIsZero) {
  ASSERT_FALSE(panel.IsNull());
  // Alpha 255: Transparent becomes opaque white, which is "White".
  Pick(u"Transparent");
  ExpectShows(0xFFFFFFFF, "White", "Transparent at alpha 255");
  EXPECT_EQ(counter->count, 1);
  // Alpha 128: red at half alpha, no named entry.
  SetChannel(3, 128);
  EXPECT_EQ(counter->count, 2);
  Pick(u"Red");
  ExpectShows(0x80FF0000, "", "Red at alpha 128");
  EXPECT_EQ(counter->count, 3);
  // Alpha 0: the entry's own alpha.
  SetChannel(3, 0);
  Pick(u"Teal");
  ExpectShows(0xFF008080, "Teal", "Teal at alpha 0");
  EXPECT_EQ(counter->count, 5);
}

TEST_F(ColourSelectorPanelTest, ChannelFieldsUpdateTheOtherViews) {
  ASSERT_FALSE(panel.IsNull());
  SetChannel(0, 255);
  ExpectShows(0xFFFF0000, "Red", "red field");
  SetChannel(2, 0x34);
  ExpectShows(0xFFFF0034, "", "blue field");
  EXPECT_EQ(counter->count, 2);

  // A picture of the panel, for people to look at.
  panel->SetColor(ColorF(0xFF6495EDu));
  h.windows.back()->GetRootWindow()->InvalidateAll();
  h.loop.RunPending();
  const ui::PixelBuffer shot = h.windows.back()->GetWindow()->Screenshot();
  std::string error;
  std::filesystem::create_directories(EDITOR_SCREENSHOT_DIR);
  EXPECT_TRUE(
      ui::WritePngFile(shot, std::string(EDITOR_SCREENSHOT_DIR) + "/ColourSelector.png", error))
      << error;
}

}  // namespace
}  // namespace ZQ::test
