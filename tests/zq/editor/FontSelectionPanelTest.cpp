// The font selection panel under the editor harness: the fixed family list against its
// published checksum and filtered by the installed fonts, the load and read-back of a font
// descriptor (sizes set, relative, unset and relative below zero), and one NID_VALUE_CHANGE
// per change the developer makes, none while the panel loads.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/Png.h"
#include "tests/zq/editor/PanelFixture.h"
#include "tests/zq/editor/Sha256.h"
#include "zq/editor/FontSelectionPanel.h"
#include "zq/editor/FontResolution.h"

namespace ZQ::test {
namespace {

using Panel = LFontSelectionPanel;

using Counter = ValueChangeCounter;

RCPtr<LFontDescriptor> Font(const char16_t* family, int32_t style, float size, bool relative,
                            int32_t x = -1, int32_t y = -1) {
  RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
  font->family = WideString(family);
  font->style = style;
  font->size = size;
  font->sizeIsRelative = relative;
  font->xOverflow = x;
  font->yOverflow = y;
  return font;
}

class FontSelectionPanelTest : public ::testing::Test {
 protected:
  FontSelectionPanelTest() {
    h.fonts = {"Nunito", "arial", "Nyala", "DejaVu Sans", "Courier New"};
    PrepareEditorSkin(h);
    panel = OpenPanelWindow<Panel>(h, u"panelFontSelection");
    if (!panel.IsNull()) {
      counter->RegisterForNotification(NotificationDistributorRCPtr(panel.Get()), NID_VALUE_CHANGE);
    }
  }
  RCPtr<LFontDescriptor> ReadBack(bool* inherits = nullptr) const {
    RCPtr<LFontDescriptor> font;
    bool fromParent = false;
    EXPECT_EQ(panel->GetFontDescriptor(font, fromParent), 0);
    if (inherits != nullptr) *inherits = fromParent;
    return font;
  }
  static std::vector<std::string> Items(LComboBox& combo) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < combo.GetItemCount(); ++i) {
      out.push_back(Text(combo.GetItemAt(int32_t(i))->ToString()));
    }
    return out;
  }

  EditorHarness h;
  RCPtr<Panel> panel;
  RCPtr<Counter> counter{new Counter()};
  const RCPtr<LFontDescriptor> app = Font(u"Arial", 0, 10.0f, false, 2, 1);
  const RCPtr<LFontDescriptor> parent = Font(u"Nyala", 1, 14.0f, false);
};

TEST(FontFamilyNames, MatchThePublishedListAndHaveNoDuplicates) {
  std::string names;
  std::set<std::string> lower;
  for (const char16_t* family : Panel::GetFamilyNames()) {
    std::string name = Text(WideString(family));
    names += name + "\n";
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(lower.insert(name).second) << name;
  }
  EXPECT_EQ(Panel::GetFamilyNames().size(), 243u);
  EXPECT_EQ(names.size(), 3015u);
  EXPECT_EQ(Sha256Hex(names), "283eeb725d7def67eb389d367cefc78718c6c7686b9a4bb7d0d238f7f45f6fcb");
}

TEST_F(FontSelectionPanelTest, ListsOnlyInstalledFamiliesInListOrder) {
  ASSERT_FALSE(panel.IsNull());
  // "DejaVu Sans" is installed but not listed; the list's own spelling and order win.
  EXPECT_EQ(Items(*panel->fontCombo),
            (std::vector<std::string>{"Arial", "Courier New", "Nyala", "Nunito"}));
  EXPECT_EQ(panel->styleCombo->GetItemCount(), 16u);
  EXPECT_EQ(Text(panel->styleCombo->GetItemAt(15)->ToString()), "STRIKEOUT_UNDERLINE_BOLD_ITALIC");
  EXPECT_EQ(Items(*panel->xOverflowCombo), (std::vector<std::string>{"Clip", "Expand", "Wrap"}));
  EXPECT_EQ(Items(*panel->yOverflowCombo), (std::vector<std::string>{"Clip", "Expand"}));
  h.fonts.clear();
  WideStringArray none;
  EXPECT_EQ(Panel::FillFontFamilyNames(none), E_FAIL);
  EXPECT_EQ(none.GetCount(), 0u);
}

TEST_F(FontSelectionPanelTest, LoadsAndReadsBackSizes) {
  ASSERT_FALSE(panel.IsNull());
  const struct {
    float size;
    bool relative;
    bool set;         // the size override shows checked
    double shown;     // what the size field shows
    bool relativeOn;  // buttonIsRelative enabled
    float readSize;
    bool readRelative;
  } cases[] = {
      {12.0f, false, true, 12.0, false, 12.0f, false},
      {2.0f, true, true, 2.0, true, 2.0f, true},
      {0.0f, false, false, 14.0, false, 0.0f, false},   // inherited from the parent
      {-3.0f, false, false, 14.0, false, 0.0f, false},  // an absolute size below 0 is unset
      // A relative size is a factor of the inherited size: half of it stays set; a factor of
      // 0 or below leaves the inherited size, as the control and the font resolution give it.
      {0.5f, true, true, 0.5, true, 0.5f, true},
      {-2.0f, true, false, 14.0, false, 0.0f, false},
  };
  for (const auto& c : cases) {
    const std::string context = std::to_string(c.size) + (c.relative ? " relative" : "");
    ASSERT_EQ(panel->SetFontDescriptor(Font(u"", -1, c.size, c.relative), app, parent, true), 0);
    EXPECT_EQ(panel->overrideSize->IsOn(), c.set) << context;
    EXPECT_EQ(panel->sizeEditor->GetCurrentValue(), c.shown) << context;
    EXPECT_EQ(panel->sizeEditor->IsEnabled(false), c.set) << context;
    EXPECT_EQ(panel->isRelative->IsEnabled(false), c.relativeOn) << context;
    const RCPtr<LFontDescriptor> back = ReadBack();
    EXPECT_EQ(back->size, c.readSize) << context;
    EXPECT_EQ(back->sizeIsRelative, c.readRelative) << context;
  }
  EXPECT_EQ(counter->count, 0) << "loading notifies nobody";
}

TEST_F(FontSelectionPanelTest, RoundTripsSetPropertiesAndLeavesInheritedOnesUnset) {
  ASSERT_FALSE(panel.IsNull());
  const RCPtr<LFontDescriptor> font = Font(u"Nunito", 3, 11.5f, false, 2, 1);
  ASSERT_EQ(panel->SetFontDescriptor(font, app, parent, true), 0);
  bool inherits = false;
  EXPECT_EQ(Text(ReadBack(&inherits)->ToString()), Text(font->ToString()));
  EXPECT_TRUE(inherits);

  // Everything inherited from the application (no parent font): the disabled controls show
  // the application's values, the read-back leaves every property unset.
  ASSERT_EQ(panel->SetFontDescriptor(LFontDescriptor::Create(), app, nullptr, false), 0);
  EXPECT_FALSE(panel->fromParent->IsEnabled(false));
  EXPECT_EQ(Text(panel->fontCombo->GetLabelText()), "Arial");
  EXPECT_FALSE(panel->fontCombo->IsEnabled(false));
  EXPECT_EQ(panel->styleCombo->GetSelectedIndex(), 0);
  EXPECT_EQ(panel->sizeEditor->GetCurrentValue(), 10.0);
  EXPECT_EQ(panel->xOverflowCombo->GetSelectedIndex(), 2);
  EXPECT_EQ(Text(ReadBack(&inherits)->ToString()), Text(LFontDescriptor::Create()->ToString()));
  EXPECT_FALSE(inherits);
  EXPECT_EQ(counter->count, 0);
}

// A family that no row offers is shown and read back as it is, not as the face's text of the
// load before.
TEST_F(FontSelectionPanelTest, AFamilyNoRowOffersIsReadBackAsItIs) {
  ASSERT_FALSE(panel.IsNull());
  ASSERT_EQ(panel->SetFontDescriptor(Font(u"Nunito", 0, 10.0f, false), app, parent, true), 0);
  ASSERT_EQ(panel->SetFontDescriptor(Font(u"DejaVu Sans", 0, 10.0f, false), app, parent, true), 0);
  EXPECT_EQ(panel->fontCombo->GetSelectedIndex(), -1);
  EXPECT_EQ(Text(panel->fontCombo->GetLabelText()), "DejaVu Sans");
  EXPECT_EQ(Text(ReadBack()->family), "DejaVu Sans");
  EXPECT_EQ(counter->count, 0);
}

TEST_F(FontSelectionPanelTest, EachUserChangeNotifiesOnce) {
  ASSERT_FALSE(panel.IsNull());
  ASSERT_EQ(panel->SetFontDescriptor(Font(u"Nunito", 3, 2.0f, true, 0, 0), app, parent, true), 0);
  // Unchecking the size override also unchecks "relative" and shows the inherited size: one
  // change for the owner.
  panel->overrideSize->SetChecked(false);
  EXPECT_EQ(counter->count, 1);
  EXPECT_FALSE(panel->isRelative->IsOn());
  EXPECT_FALSE(panel->isRelative->IsEnabled(false));
  EXPECT_EQ(panel->sizeEditor->GetCurrentValue(), 14.0);
  EXPECT_EQ(ReadBack()->size, 0.0f);

  panel->overrideSize->SetChecked(true);
  panel->isRelative->SetChecked(true);
  // A new factor of 1 is the inherited size; it reads back as a set relative size that the
  // next load keeps and that the font resolution applies as the inherited size.
  EXPECT_EQ(panel->sizeEditor->GetCurrentValue(), 1.0) << "relative starts at a factor of 1";
  const RCPtr<LFontDescriptor> factor = ReadBack();
  EXPECT_EQ(factor->size, 1.0f);
  EXPECT_TRUE(factor->sizeIsRelative);
  EXPECT_EQ(ApplyFontOverride(*factor, *parent)->size, 14.0f);
  panel->isRelative->SetChecked(false);
  EXPECT_EQ(panel->sizeEditor->GetCurrentValue(), 14.0) << "back to the inherited size";
  EXPECT_EQ(counter->count, 4);

  // An overflow override unchecked shows the application's value, parent or not.
  panel->overrideXOverflow->SetChecked(false);
  EXPECT_EQ(panel->xOverflowCombo->GetSelectedIndex(), 2);
  EXPECT_EQ(ReadBack()->xOverflow, -1);
  panel->styleCombo->SetSelectedIndex(5);
  EXPECT_EQ(ReadBack()->style, 5);
  panel->overrideName->SetChecked(false);
  EXPECT_EQ(Text(panel->fontCombo->GetLabelText()), "Nyala");
  EXPECT_EQ(counter->count, 7);

  // A picture of the panel, for people to look at.
  h.windows.back()->GetRootWindow()->InvalidateAll();
  h.loop.RunPending();
  std::string error;
  std::filesystem::create_directories(EDITOR_SCREENSHOT_DIR);
  EXPECT_TRUE(ui::WritePngFile(h.windows.back()->GetWindow()->Screenshot(),
                               std::string(EDITOR_SCREENSHOT_DIR) + "/FontSelection.png", error))
      << error;
}

}  // namespace
}  // namespace ZQ::test
