// A list box, a checked list box and a tree view, each with a selection, drawn by the 2D
// (cairo) renderer into a headless window; the scene is written as a PNG file to be looked at.
#include <gtest/gtest.h>

#include "tests/zq/controls/ListBoxFixture.h"
#include "tests/zq/controls/PixelTestFixture.h"

namespace ZQ::test {
namespace {

constexpr int32_t kWidth = 480, kHeight = 140;
constexpr uint32_t kGrey = 0xFFE8E8E8, kRowPaper = 0xFFFFFFFF, kRowAlt = 0xFFF2F5FA,
                   kSelected = 0xFF3366CC, kDisabledRow = 0xFFF8F8F8, kBoxOff = 0xFFB0B0B0,
                   kBoxOn = 0xFF208040;

// A look of the row colour with the text inset by `textLeft` pixels.
RCPtr<LLookDescriptor> RowLook(uint32_t colour, uint32_t text, int32_t textLeft) {
  LLookTextDescriptor::Edges e;
  e.leftAbsolute = textLeft;
  e.rightRelative = 1;
  e.bottomRelative = 1;
  e.topAbsolute = 1;
  return LookEntry(Docked(ColourPart(colour), 0, 0, 0, 0, 0), {},
                   RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(e, ColourPart(text), nullptr)));
}

RCPtr<LControlDescriptor> SkinnedRow(const char16_t* className, int32_t textLeft, bool checkBox) {
  using L = ViewLayout;
  RCPtr<LControlDescriptor> row =
      ViewPart(className, u"templateItem", L::At(0), L::At(0), L::Client(0), L::Fixed(16));
  for (int i = 0; i < 14; ++i) {
    const bool on = i >= 7;
    const bool disabled = i == 6 || i == 13;
    const bool alt = (i % 7) >= 3 && (i % 7) <= 5;
    const uint32_t paper = disabled ? kDisabledRow : on ? kSelected : alt ? kRowAlt : kRowPaper;
    SkinBuilder::AddLook(row, RowLook(paper, on && !disabled ? 0xFFFFFFFF : 0xFF202020, textLeft));
  }
  if (checkBox) {
    RCPtr<LControlDescriptor> box =
        ViewPart(kViewButtonClass, u"checkBox", L::At(3), L::At(3), L::Fixed(10), L::Fixed(10));
    for (int i = 0; i < 14; ++i) {
      SkinBuilder::AddLook(box, FillLook(i >= 7 ? kBoxOn : kBoxOff));
    }
    SkinBuilder::AddChild(row, box);
  }
  return row;
}

RCPtr<LControlDescriptor> SkinnedList(const char16_t* className, const char16_t* name, double x,
                                      const RCPtr<LControlDescriptor>& row) {
  using L = ViewLayout;
  RCPtr<LControlDescriptor> list =
      ViewPart(className, name, L::At(x), L::At(10), L::Fixed(150), L::Fixed(120));
  SkinBuilder::AddLook(list, FillLook(0xFFFFFFFF));
  SkinBuilder::AddChild(list, ViewBar(true));
  SkinBuilder::AddChild(list, row);
  return list;
}

class ListPixelTest : public PixelTestFixture {
 protected:
  ListPixelTest() : PixelTestFixture("lists", kWidth, kHeight) {}
  void SetUp() override {
    PixelTestFixture::SetUp();
    MeasureWithRenderer();
    RegisterListClasses(app.factory);
  }
};

// Lists at x 10, 165 and 320, 150 x 120, rows 16 high. The plain list has 12 items (the bar
// shows) with item 2 selected; the checked list has items 1 and 3 checked and 3 selected; the
// tree has "Decks" expanded with "Deck B" selected.
TEST_F(ListPixelTest, ListCheckedListAndTreeWithSelections) {
  using L = ViewLayout;
  const RCPtr<LControlDescriptor> root =
      ViewPart(kTestControlClass, u"root", L::At(0), L::At(0), L::Fixed(kWidth), L::Fixed(kHeight));
  SkinBuilder::AddLook(root, FillLook(kGrey));
  SkinBuilder::AddChild(root, SkinnedList(kListBoxClass, u"list", 10, SkinnedRow(kListItemClass, 4, false)));
  SkinBuilder::AddChild(root, SkinnedList(kCheckedListClass, u"checked", 165,
                                          SkinnedRow(kCheckedItemClass, 18, true)));
  SkinBuilder::AddChild(root, SkinnedList(kTreeClass, u"tree", 320, SkinnedRow(kTreeItemClass, 18, true)));
  rootWindow->windowRect = RectL{0, 0, kWidth, kHeight};
  const ControlRCPtr control = app.factory.CreateControl(root, {}, rootWindow);
  rootWindow->Attach(control);
  rootWindow->ProcessLayouts();

  const auto list = RCPtr<LListBox>::Downcast(control->GetChild(WideString(u"list")));
  const auto checked = RCPtr<LCheckedListBox>::Downcast(control->GetChild(WideString(u"checked")));
  const auto tree = RCPtr<LTreeView>::Downcast(control->GetChild(WideString(u"tree")));
  ASSERT_FALSE(list.IsNull() || checked.IsNull() || tree.IsNull());
  std::vector<WideString> texts;
  for (int i = 0; i < 12; ++i) texts.push_back(WideString::Format(u"Channel %d", i + 1));
  list->SetItemStrings(texts);
  for (uint32_t i = 1; i < 12; i += 2) list->SetItemAlternate(i, true);
  list->SetSelection(2, -1, true);
  checked->SetItemStrings({WideString(u"Master"), WideString(u"Booth"), WideString(u"Phones"),
                           WideString(u"Mic"), WideString(u"Aux")});
  checked->SetItemChecked(1, true);
  checked->SetItemChecked(3, true);
  checked->SetSelection(3, -1, true);
  for (const char16_t* name : {u"Decks", u"Deck A", u"Deck B", u"Mixer", u"EQ", u"Effects"}) {
    tree->AddItem(CreateStringItem(WideString(name)));
  }
  tree->GetTreeNode(1).parent = 0;
  tree->GetTreeNode(2).parent = 0;
  tree->GetTreeNode(4).parent = 3;
  tree->UpdateSubtreeVisibility(0);
  tree->UpdateSubtreeVisibility(3);
  tree->ExpandItem(0);
  tree->SetSelection(2, -1, true);
  rootWindow->ProcessLayouts();
  ASSERT_TRUE(LScrollView::IsBarShown(list->GetVerticalBar().Get()));

  Paint(control);
  Screenshot("list_checked_tree");
  EXPECT_EQ(At(12, 10 + 2 * 16 + 1), kSelected) << "the plain list's selected row";
  EXPECT_EQ(At(12, 10 + 1 * 16 + 1), kRowAlt);
  EXPECT_EQ(At(165 + 5, 10 + 1 * 16 + 5), kBoxOn) << "Booth is checked";
  EXPECT_EQ(At(165 + 5, 10 + 2 * 16 + 5), kBoxOff);
  EXPECT_EQ(At(165 + 140, 10 + 3 * 16 + 1), kSelected);
  // Tree rows: Decks (expanded), Deck A and Deck B indented by one expander, Mixer (collapsed),
  // Effects; EQ is hidden under Mixer.
  EXPECT_EQ(At(320 + 5, 10 + 5), kBoxOn);
  EXPECT_EQ(At(320 + 10 + 5, 10 + 2 * 16 + 5), kBoxOff) << "Deck B's expander, indented";
  EXPECT_EQ(At(320 + 140, 10 + 2 * 16 + 1), kSelected);
  EXPECT_EQ(At(320 + 5, 10 + 3 * 16 + 5), kBoxOff) << "Mixer, collapsed";
  EXPECT_EQ(Narrow(tree->GetItemControl(4)->GetLabelText()), "Effects");
}

}  // namespace
}  // namespace ZQ::test
