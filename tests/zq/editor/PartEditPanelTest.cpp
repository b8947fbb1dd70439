// The part panel under the editor harness, over a skin store with two images and a damaged
// one: loading colour, image and no parts without notifying and always shut; reading back the
// registered equal part; choosing an image and the ranges that follow; switching between image
// and colour parts; an unknown name; the rename command; and an image that cannot be loaded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ui/Png.h"
#include "tests/zq/editor/PanelFixture.h"
#include "zq/controls/PopupMenu.h"
#include "zq/editor/PartEditPanel.h"
#include "zq/editor/RenameSkinDlg.h"

namespace ZQ::test {
namespace {

namespace fs = std::filesystem;
using Panel = LPartEditPanel;

void SetNumber(LNumericUpDown& editor, double value) {
  editor.SetValue(editor.ValueToNormalized(value));
}

// Whole numbers, as the panel reads them.
long Value(const LNumericUpDown& editor) {
  return std::lround(editor.GetCurrentValue());
}
long Max(const LNumericUpDown& editor) {
  return std::lround(editor.NormalizedToValue(1.0));
}

// The user types a name into the name box and confirms it.
void TypeName(LComboBox& box, const char16_t* name) {
  box.GetTextBox()->SetText(WideString(name));
  box.GetTextBox()->Validate();
}

// The user picks a listed name.
void PickName(LComboBox& box, const char16_t* name) {
  box.SetSelectedIndex(box.GetListBox()->FindItemByText(WideString(name), false));
}

RCPtr<LColorizer> Solid(uint32_t argb) {
  return LColorizer::Create(ColorF(argb), LColorizer::kSolid, ColorF(), {}, {});
}

// A skin folder whose image store holds "wide.png" (40 by 20), "tall.png" (8 by 30) and
// "damaged.png" (not an image).
class ImageStore {
 public:
  ImageStore() : root(fs::path(::testing::TempDir()) / ("part_panel_" + std::to_string(getpid()))) {
    fs::create_directories(root / "Images");
    std::ofstream(root / "Application.dsc")
        << R"({"name": "Panel", "locales": [9], "skins": [{"name": "Main", "subControls": []}]})";
    std::string error;
    ui::WritePngFile(ui::PixelBuffer(40, 20, 0xFF336699u), (root / "Images/wide.png").string(),
                     error);
    ui::WritePngFile(ui::PixelBuffer(8, 30, 0xFFCC8800u), (root / "Images/tall.png").string(),
                     error);
    std::ofstream(root / "Images/damaged.png") << "not a picture";
  }
  ~ImageStore() { fs::remove_all(root); }
  WideString Path(const char* name) const { return WideString((root / "Images" / name).c_str()); }
  fs::path root;
};

class PartEditPanelTest : public ::testing::Test {
 protected:
  PartEditPanelTest() {
    loaded = h.app.GetControlFactory()->LoadSkins(WideString(store.root.c_str()), 9);
    PrepareEditorSkin(h);
    panel = OpenPanelWindow<Panel>(h, u"panelPart");
    if (panel.IsNull()) return;
    window = h.windows.back().get();
    counter->RegisterForNotification(NotificationDistributorRCPtr(panel.Get()), NID_VALUE_CHANGE);
  }
  // Image header, image editor, size, resize, mask header shown.
  std::string Shown() const {
    std::string out;
    for (const ControlRCPtr& c : {panel->imageHeader, panel->imageEditor, panel->sizePanel,
                                  panel->resizePanel, panel->maskHeader}) {
      out += c->IsVisible(false) ? '1' : '0';
    }
    return out;
  }
  RCPtr<LVisualPartDescriptor> Read() {
    RCPtr<LVisualPartDescriptor> part;
    EXPECT_EQ(panel->GetVisualPart(part), 0);
    return part;
  }
  void Expand() { panel->expandButton->SetChecked(true); }

  ImageStore store;
  EditorHarness h;
  ZQRESULT loaded = E_FAIL;
  RCPtr<Panel> panel;
  OSWindow* window = nullptr;
  RCPtr<ValueChangeCounter> counter{new ValueChangeCounter()};
};

TEST_F(PartEditPanelTest, LoadsPartsShutAndReadsBackTheSameObjects) {
  ASSERT_EQ(loaded, 0);
  ASSERT_FALSE(panel.IsNull());
  EXPECT_EQ(Text(panel->imageBox->GetLabelText()), "damaged.png") << "the store's first image";
  EXPECT_EQ(panel->imageBox->GetItemCount(), 3u);

  // A named colour part: the colorizer is required, its switch on and locked.
  const RCPtr<LVisualPartDescriptor> red = LVisualPartDescriptor::CreateNamedColorizerPart(
      WideString(u"Test.Red"), Solid(0xFFFF0000u), {12, 7}, LVisualPartDescriptor::kCentre, 0.5f,
      {});
  ASSERT_FALSE(red.IsNull());
  Expand();
  EXPECT_EQ(Shown(), "10111");
  ASSERT_EQ(panel->SetVisualPart(red), 0);
  EXPECT_EQ(Shown(), "00000") << "a newly shown part starts shut";
  EXPECT_FALSE(panel->expandButton->IsOn());
  EXPECT_EQ(Text(panel->nameBox->GetLabelText()), "Test.Red");
  EXPECT_GE(panel->nameBox->GetSelectedIndex(), 0);
  EXPECT_FALSE(panel->usesImageButton->IsOn());
  EXPECT_TRUE(panel->colorizerPanel->enabledButton->IsOn());
  EXPECT_FALSE(panel->colorizerPanel->enabledButton->IsEnabled(false));
  EXPECT_EQ(Value(*panel->width), 12);
  EXPECT_EQ(panel->resizeBox->GetSelectedIndex(), 2);
  EXPECT_EQ(Read().Get(), red.Get());

  // A named image part: its file chosen, its rectangle held by the image's ranges.
  LVisualPartDescriptor::ImageRef rect{store.Path("wide.png"), 4, 2, 10, 8};
  const RCPtr<LVisualPartDescriptor> framed = LVisualPartDescriptor::CreateNamedImagePart(
      WideString(u"Test.Framed"), rect, LVisualPartDescriptor::kStretch, nullptr, 1.0f, {});
  ASSERT_FALSE(framed.IsNull());
  ASSERT_EQ(panel->SetVisualPart(framed), 0);
  EXPECT_TRUE(panel->usesImageButton->IsOn());
  EXPECT_EQ(Text(panel->imageBox->GetLabelText()), "wide.png");
  EXPECT_EQ(Value(*panel->offsetX), 4);
  EXPECT_EQ(Value(*panel->offsetY), 2);
  EXPECT_EQ(Max(*panel->offsetX), 39);
  EXPECT_EQ(Max(*panel->width), 36) << "the image's width less the offset";
  EXPECT_EQ(Max(*panel->height), 18);
  EXPECT_TRUE(panel->colorizerPanel->enabledButton->IsEnabled(false)) << "optional on an image";
  EXPECT_EQ(Read().Get(), framed.Get());

  // No part: the default, a 16 by 16 tiled opaque black fill under its automatic name.
  ASSERT_EQ(panel->SetVisualPart(nullptr), 0);
  const RCPtr<LVisualPartDescriptor> fallback = Read();
  ASSERT_FALSE(fallback.IsNull());
  EXPECT_EQ(fallback->GetSize().width, 16);
  EXPECT_EQ(fallback->GetSize().height, 16);
  EXPECT_EQ(fallback->GetResizeType(), LVisualPartDescriptor::kTile);
  ASSERT_FALSE(fallback->GetColorizer().IsNull());
  EXPECT_EQ(fallback->GetColorizer()->GetColor().ToARGB(), 0xFF000000u);
  EXPECT_TRUE(IsAnonymousComponentName(panel->nameBox->GetLabelText()));
  EXPECT_EQ(panel->nameBox->GetSelectedIndex(), -1);
  for (uint32_t i = 0; i < panel->nameBox->GetItemCount(); ++i) {
    EXPECT_FALSE(IsAnonymousComponentName(panel->nameBox->GetItemAt(int32_t(i))->ToString()))
        << "automatic names are not listed";
  }
  EXPECT_EQ(counter->count, 0) << "loading and reading back notify nobody";
}

TEST_F(PartEditPanelTest, ImageChoiceAndRangesOneNotificationPerEdit) {
  ASSERT_EQ(loaded, 0);
  ASSERT_FALSE(panel.IsNull());
  const RCPtr<LVisualPartDescriptor> blue = LVisualPartDescriptor::CreateNamedColorizerPart(
      WideString(u"Test.Blue"), Solid(0xFF0000FFu), {10, 10}, LVisualPartDescriptor::kTile, 1.0f,
      {});
  ASSERT_EQ(panel->SetVisualPart(blue), 0);
  Expand();
  EXPECT_EQ(Shown(), "10111") << "the image editor waits for the image switch";

  // An image part starts without a colorizer.
  panel->usesImageButton->SetChecked(true);
  EXPECT_EQ(counter->count, 1);
  EXPECT_EQ(Shown(), "11111");
  EXPECT_FALSE(panel->colorizerPanel->enabledButton->IsOn());
  EXPECT_TRUE(panel->colorizerPanel->enabledButton->IsEnabled(false));

  // Choosing an image: offset 0, size the image's.
  panel->imageBox->SetText(WideString(u"tall.png"));
  EXPECT_EQ(counter->count, 2);
  EXPECT_EQ(Value(*panel->offsetX), 0);
  EXPECT_EQ(Value(*panel->width), 8);
  EXPECT_EQ(Value(*panel->height), 30);

  // The offset narrows the size: X up to width - 1, the width to what is left.
  SetNumber(*panel->offsetX, 5.0);
  EXPECT_EQ(counter->count, 3);
  EXPECT_EQ(Max(*panel->offsetX), 7);
  EXPECT_EQ(Max(*panel->width), 3);
  EXPECT_EQ(Value(*panel->width), 3);
  SetNumber(*panel->width, 50.0);
  EXPECT_EQ(Value(*panel->width), 3);
  const RCPtr<LVisualPartDescriptor> cut = Read();
  ASSERT_FALSE(cut.IsNull());
  EXPECT_EQ(cut->GetImage(), (LVisualPartDescriptor::ImageRef{store.Path("tall.png"), 5, 0, 3, 30}));
  EXPECT_TRUE(IsAnonymousComponentName(panel->nameBox->GetLabelText()));
  EXPECT_EQ(panel->nameBox->GetSelectedIndex(), -1);

  // Back to a colour part: the colorizer required again, the size free up to 9999.
  const int before = counter->count;
  panel->usesImageButton->SetChecked(false);
  EXPECT_EQ(counter->count, before + 1) << "one edit, however many controls it moves";
  EXPECT_TRUE(panel->colorizerPanel->enabledButton->IsOn());
  EXPECT_FALSE(panel->colorizerPanel->enabledButton->IsEnabled(false));
  EXPECT_EQ(Max(*panel->width), 9999);
  SetNumber(*panel->width, 10.0);
  SetNumber(*panel->height, 10.0);
  panel->colorizerPanel->colour->SetColor(ColorF(0xFF0000FFu));
  // Equal to a registered part: that part, its name shown and selected.
  EXPECT_EQ(Read().Get(), blue.Get());
  EXPECT_EQ(Text(panel->nameBox->GetLabelText()), "Test.Blue");
  EXPECT_GE(panel->nameBox->GetSelectedIndex(), 0);
}

TEST_F(PartEditPanelTest, AnUnknownNameShowsTheDefaultPart) {
  ASSERT_EQ(loaded, 0);
  ASSERT_FALSE(panel.IsNull());
  const RCPtr<LVisualPartDescriptor> green = LVisualPartDescriptor::CreateNamedColorizerPart(
      WideString(u"Test.Green"), Solid(0xFF00FF00u), {5, 6}, LVisualPartDescriptor::kStretch,
      1.0f, {});
  ASSERT_EQ(panel->SetVisualPart(green), 0);
  TypeName(*panel->nameBox, u"Test.Nowhere");
  EXPECT_EQ(counter->count, 1);
  const RCPtr<LVisualPartDescriptor> shown = Read();
  ASSERT_FALSE(shown.IsNull());
  EXPECT_EQ(shown->GetSize().width, 16);
  EXPECT_EQ(shown->GetResizeType(), LVisualPartDescriptor::kTile);
  EXPECT_TRUE(IsAnonymousComponentName(panel->nameBox->GetLabelText()));

  // Choosing a listed name shows that part.
  PickName(*panel->nameBox, u"Test.Green");
  EXPECT_EQ(counter->count, 2);
  EXPECT_EQ(Read().Get(), green.Get());
}

// An image that cannot be loaded keeps the part's rectangle and ranges and says so.
TEST_F(PartEditPanelTest, AnUnloadableImageKeepsTheSize) {
  ASSERT_EQ(loaded, 0);
  ASSERT_FALSE(panel.IsNull());
  LVisualPartDescriptor::ImageRef rect{store.Path("wide.png"), 1, 1, 20, 10};
  ASSERT_EQ(panel->SetVisualPart(LVisualPartDescriptor::CreateImagePart(
                rect, LVisualPartDescriptor::kStretch, nullptr, 1.0f, {})),
            0);
  panel->imageBox->SetText(WideString(u"damaged.png"));
  ASSERT_EQ(h.boxes.size(), 1u);
  EXPECT_NE(h.boxes[0].text.find("damaged.png"), std::string::npos);
  EXPECT_EQ(Value(*panel->width), 20);
  EXPECT_EQ(Value(*panel->offsetX), 1);
  EXPECT_EQ(Max(*panel->width), 39);
  EXPECT_EQ(counter->count, 1);
}

TEST_F(PartEditPanelTest, RenameTakesOnlyProperNames) {
  ASSERT_EQ(loaded, 0);
  ASSERT_FALSE(panel.IsNull());
  const RCPtr<LVisualPartDescriptor> part = LVisualPartDescriptor::CreateNamedColorizerPart(
      WideString(u"Test.Before"), Solid(0xFF808080u), {3, 3}, LVisualPartDescriptor::kTile, 1.0f,
      {});
  ASSERT_EQ(panel->SetVisualPart(part), 0);
  const auto rename = [&](const char16_t* name) {
    std::string asked;
    h.loop.Post([&, name] {
      const auto dialog =
          RCPtr<LRenameSkinDlg>::Downcast(h.windows.back()->GetRootWindow()->GetRootControl());
      ASSERT_FALSE(dialog.IsNull());
      asked = h.windows.back()->GetWindow()->Title() + " / " + Text(dialog->GetCurrentNameBox()->GetLabelText());
      dialog->GetNewNameBox()->SetText(WideString(name));
      EditorHarness::Click(*dialog, u"buttonOK");
    });
    const RCPtr<LMenuDescriptor> menu = panel->nameBox->GetContextMenu();
    EXPECT_FALSE(menu.IsNull());
    panel->OnRenameComponent(
        {}, LNotification::Create(NID_RENAME_COMPONENT,
                                  ConstRCPtr<LRefCountedObject>(new LMenuActivationParam(menu, 0))));
    return asked;
  };
  EXPECT_EQ(rename(u"*Hidden"), "Rename Visual Part / Test.Before");
  EXPECT_EQ(Text(part->GetName()), "Test.Before") << "an automatic name is refused";
  rename(u"Test.After");
  EXPECT_EQ(Text(part->GetName()), "Test.After");
  EXPECT_EQ(Text(panel->nameBox->GetLabelText()), "Test.After");
  ASSERT_GE(panel->nameBox->GetSelectedIndex(), 0);
  EXPECT_EQ(Text(panel->nameBox->GetItemAt(panel->nameBox->GetSelectedIndex())->ToString()),
            "Test.After");
  EXPECT_EQ(counter->count, 0);

  // A picture of the panel opened on an image part, for people to look at.
  LVisualPartDescriptor::ImageRef rect{store.Path("wide.png"), 2, 3, 30, 12};
  ASSERT_EQ(panel->SetVisualPart(LVisualPartDescriptor::CreateImagePart(
                rect, LVisualPartDescriptor::kStretch,
                Solid(0xFFFF8C00u), 0.75f, {})),
            0);
  Expand();
  window->GetRootWindow()->InvalidateAll();
  h.loop.RunPending();
  std::string error;
  fs::create_directories(EDITOR_SCREENSHOT_DIR);
  EXPECT_TRUE(ui::WritePngFile(window->GetWindow()->Screenshot(),
                               std::string(EDITOR_SCREENSHOT_DIR) + "/PartPanel.png", error))
      << error;
}

}  // namespace
}  // namespace ZQ::test
