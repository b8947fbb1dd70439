// The text box's display: hit testing on a fixed-pitch measurer, the look names, the looks for
// cue text, focus and selection, the caret's blink on the application clock and its colour,
// and word selection by double click.
#include <algorithm>

#include "tests/support/zq/RecordingRenderer.h"
#include "tests/zq/control/InputTestFixture.h"
#include "tests/zq/control/LookBuilder.h"
#include "zq/control/FontText.h"
#include "zq/render/Font.h"
#include "zq/skin/MenuDescriptor.h"
#include "zq/controls/TextBox.h"

namespace ZQ::test {
namespace {

RCPtr<LLookDescriptor> TextLook(uint32_t argb) {
  LLookTextDescriptor::Edges e;
  e.rightRelative = 1;
  e.bottomRelative = 1;
  return LookEntry(Docked(ColourPart(argb), 0, 0, 0, 0, 0), {},
                   RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(e, ColourPart(0xFF000000), nullptr)));
}

// Look i has the colour 0xFF0000xx with xx = 0x10 + i, except the light look 3 (focused).
uint32_t LookColour(int i) { return i == 3 ? 0xFFF0F0F0u : 0xFF000010u + uint32_t(i); }

class TextBoxDisplayTest : public InputTest {
 protected:
  TextBoxDisplayTest() {
    SetMeasurementRendererSource([this]() -> LMeasurementRenderer* { return &measurer; });
    SetFontMetricsSource([this](const LFont& font, int32_t& h, int32_t& a, int32_t& d) {
      return measurer.GetFontMetrics(font, &h, &a, &d);
    });
    app.factory.Register(WideString(u"Framework.TextBox"), &CreateControlOf<LTextBox>);
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    const RCPtr<LControlDescriptor> d = SkinBuilder::Control(u"Framework.TextBox", u"box",
        [](LLayoutDescriptor& l) {
          l.positionX = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, 0};
          l.positionY = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, 0};
          l.sizeX = LLayoutDescriptor::SizeRule{2, WideString(), 0, 200};
          l.sizeY = LLayoutDescriptor::SizeRule{2, WideString(), 0, 20};
        });
    for (int i = 0; i < 14; ++i) SkinBuilder::AddLook(d, TextLook(LookColour(i)));
    SkinBuilder::SetString(d, u"LABEL", u"Search");
    Add(root, d);
    Add(root, Box(u"other", 0, 100, 100, 20));
    const RCPtr<RecordingControl> made = Build(root);
    window->ProcessLayouts();
    std::vector<ControlRCPtr> found;
    made->FindDescendants(WideString(u"box"), found);
    box = RCPtr<LTextBox>::Downcast(found.front());
  }
  ~TextBoxDisplayTest() override {
    SetMeasurementRendererSource({});
    SetFontMetricsSource(nullptr);
  }

  // The looks at full opacity, as "index" strings.
  std::vector<int> ShownLooks() const {
    std::vector<int> shown;
    for (uint32_t i = 0; i < box->GetLookCount(); ++i) {
      if (box->GetLookOpacity(i) > 0.0f) shown.push_back(int(i));
    }
    return shown;
  }
  RCPtr<LMouseButtonParam> At(int32_t x, uint32_t modifiers = 0, bool doubleClick = false) {
    return RCPtr<LMouseButtonParam>(new LMouseButtonParam(x, 10, modifiers, 0, 1, doubleClick));
  }

  RecordingRenderer measurer;  // characters 7 px wide
  RCPtr<LTextBox> box;
};

TEST_F(TextBoxDisplayTest, HitTestingAndCharacterRectangles) {
  box->SetText(WideString(u"hello"));
  const RectT<float> r = box->GetCharRect(1);
  EXPECT_EQ(r.x, 7.0f);
  EXPECT_EQ(r.width, 7.0f);
  EXPECT_EQ(box->GetCharRect(6).width, 0.0f);
  struct Case {
    int32_t x;
    int32_t index;
  };
  // Character 1 covers 7 .. 14: its left half gives 1, its right half 2; past the text, the
  // end; left of the box, 0.
  const Case cases[] = {{0, 0}, {3, 0}, {4, 1}, {10, 1}, {11, 2}, {34, 5}, {150, 5}, {-20, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(box->GetCharIndexAtPoint({c.x, 10}), c.index) << c.x;
  }
  // A click places the caret; Shift-click extends from the anchor.
  box->OnLeftButtonDown(At(11));
  EXPECT_EQ(box->GetCaret(), 2);
  box->OnLeftButtonDown(At(32, 8));
  EXPECT_EQ(box->GetSelectionStart(), 2);
  EXPECT_EQ(box->GetSelectionLength(), 3);
  EXPECT_EQ(box->GetCaret(), 5);
}

TEST_F(TextBoxDisplayTest, ShowsTheIBeamOverTheText) {
  window->Move(20, 10);
  EXPECT_EQ(window->GetCursor(), window->GetCursorByName(u"UI_CURSOR_IBEAM"));
  EXPECT_NE(window->GetCursor(), CursorHandle(0));
}

TEST_F(TextBoxDisplayTest, EditMenuFromTheFrameworkStrings) {
  const RCPtr<LMenuDescriptor>& menu = box->GetContextMenu();
  ASSERT_FALSE(menu.IsNull());
  ASSERT_EQ(menu->GetItemCount(), 4u);
  const char* commands[] = {"NID_EDIT_CUT_REQ", "NID_EDIT_COPY_REQ", "NID_EDIT_PASTE_REQ",
                            "NID_EDIT_DELETE_REQ"};
  const char* labels[] = {"Cut", "Copy", "Paste", "Delete"};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Narrow(menu->GetItem(i)->GetNotificationName()), commands[i]);
    MenuItemState state;
    ASSERT_EQ(menu->GetItemState(i, state), S_OK);
    EXPECT_EQ(Narrow(state.label), labels[i]);
  }
  // A read-only box offers copy alone (and copy only while text is selected).
  box->SetReadOnly(true);
  MenuItemState state;
  state.enabled = true;
  EXPECT_EQ(box->UpdateMenuItem(menu, 0, WideString(u"NID_EDIT_CUT_REQ"), state), 0);
  EXPECT_FALSE(state.enabled);
  EXPECT_EQ(box->UpdateMenuItem(menu, 0, WideString(u"NID_OTHER"), state), 1);
}

TEST_F(TextBoxDisplayTest, TextChangesAnnounceTheContentExtent) {
  std::vector<std::string> log;
  RCPtr<NotificationLogger> logger(new NotificationLogger(&log, "box"));
  logger->Watch(box, {NID_CLIENT_EXTENT_CHANGE, NID_TEXTBOX_TEXT_CHANGE});
  box->SetText(WideString(u"hello"));
  EXPECT_EQ(box->GetClientExtent().x, 35);
  // The extent is the scroll range's: the box's visible width less it.
  EXPECT_DOUBLE_EQ(box->GetScrollRange().width,
                   std::max(0.0, 35.0 - box->GetClientSize().width));
  box->SetText(WideString(u"world"));  // the same size
  box->SetText(WideString(u"world"));  // the same text: nothing
  EXPECT_EQ(log, (std::vector<std::string>{"box:NID_CLIENT_EXTENT_CHANGE", "box:NID_TEXTBOX_TEXT_CHANGE",
                                           "box:NID_TEXTBOX_TEXT_CHANGE"}));
  logger->UnregisterFromAllNotifications();
}

TEST_F(TextBoxDisplayTest, LookNames) {
  EXPECT_EQ(Narrow(box->GetLookIndexName(0)), "TEXTBOX_LOOK_NORMAL");
  EXPECT_EQ(Narrow(box->GetLookIndexName(11)), "TEXTBOX_LOOK_SELECTED_FOCUSED_HOVER");
  EXPECT_EQ(Narrow(box->GetLookIndexName(20)), "Undefined Look Index 20:");
}

TEST_F(TextBoxDisplayTest, CueTextFocusAndSelectionLooks) {
  // "LABEL" is the cue text, not the content.
  EXPECT_EQ(Narrow(box->GetCueText()), "Search");
  EXPECT_EQ(box->GetTextLength(), 0);
  box->UpdateLooks();
  EXPECT_EQ(ShownLooks(), (std::vector<int>{2, 9}));
  ASSERT_GE(box->SetFocus(0), 0);
  EXPECT_EQ(ShownLooks(), (std::vector<int>{3}));
  box->SetText(WideString(u"hello"));
  box->SetSelection(1, 3);
  EXPECT_EQ(ShownLooks(), (std::vector<int>{3, 10}));
  // The highlight is clipped to the selected characters (7 .. 28 in the text area).
  const Region& clip = box->GetLook(10)->GetClipRegion();
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  ASSERT_TRUE(clip.GetBounds(&left, &top, &right, &bottom));
  EXPECT_EQ(left, 7);
  EXPECT_EQ(right, 28);
  // Losing the focus removes the highlight and keeps the selection.
  const ControlRCPtr other = Find(window->GetRootControl(), u"other");
  ASSERT_GE(other->SetFocus(0), 0);
  EXPECT_EQ(ShownLooks(), (std::vector<int>{0}));
  EXPECT_EQ(box->GetSelectionLength(), 3);
}

TEST_F(TextBoxDisplayTest, CaretBlinksOnTheApplicationClock) {
  box->SetText(WideString(u"hello"));
  ASSERT_GE(box->SetFocus(0), 0);
  app.milliseconds = 10000;
  box->SetCaretPosition(2, true);  // a caret move shows the caret at once
  EXPECT_TRUE(box->IsCaretShown());
  struct Step {
    int64_t ms;
    bool shown;
  };
  const Step steps[] = {{10499, true}, {10500, false}, {10799, false}, {10800, true},
                        {11299, true}, {11300, false}};
  for (const Step& s : steps) {
    app.milliseconds = s.ms;
    window->Idle();
    EXPECT_EQ(box->IsCaretShown(), s.shown) << s.ms;
  }
}

TEST_F(TextBoxDisplayTest, CaretIsBlackOnLightLooksAndWhiteOnDark) {
  box->SetText(WideString(u"hello"));
  ASSERT_GE(box->SetFocus(0), 0);
  box->SetCaretPosition(1, true);
  RecordingRenderer r;
  r.Take();
  box->DrawContent(r);  // look 3, light
  std::vector<std::string> ops = r.Take();
  ASSERT_FALSE(ops.empty());
  EXPECT_NE(ops.front().find("CC000000"), std::string::npos) << ops.front();
  box->SetLook(4);  // dark
  box->DrawContent(r);
  ops = r.Take();
  ASSERT_FALSE(ops.empty());
  EXPECT_NE(ops.front().find("CCFFFFFF"), std::string::npos) << ops.front();
}

TEST_F(TextBoxDisplayTest, ScrollingStopsAFlingAtTheEndsAndCarriesADrag) {
  // 50 characters of 7 pixels in a 200-pixel box: the largest offset is 350 - 200 + 3.
  box->SetText(WideString(u"abcdefghijabcdefghijabcdefghijabcdefghijabcdefghij"));
  ASSERT_EQ(box->GetClientExtent().x, 350);
  struct Case {
    double offset;
    bool runs;
  };
  const Case cases[] = {{50, true}, {152, true}, {153, false}, {400, false}, {1, true}, {0, false}};
  for (const Case& c : cases) {
    box->SetScrollOffset(PointD{20, 0});
    ASSERT_EQ(box->StartAutoScroll(0, 100.0, 1e9, -1e9, ControlRCPtr()), 0);
    box->SetScrollOffset(PointD{c.offset, 0});
    EXPECT_EQ(box->IsAutoScrolling(0), c.runs) << c.offset;
    box->StopAutoScroll(0);
  }
  // A drag from x = 10 to x = 100: scrolling under the still cursor extends the selection to
  // the character now under it.
  box->SetScrollOffset(PointD{0, 0});
  window->Move(10, 10);
  window->Press(1, 10, 10);
  window->Move(100, 10);
  ASSERT_NE(box->GetConditions() & LControl::kLeftDrag, 0u);
  const int32_t anchor = box->GetAnchor();
  const int32_t before = box->GetSelectionStart() + box->GetSelectionLength();
  box->SetScrollOffset(PointD{70, 0});
  EXPECT_EQ(box->GetAnchor(), anchor);
  EXPECT_EQ(box->GetSelectionStart(), anchor);
  EXPECT_EQ(box->GetSelectionStart() + box->GetSelectionLength(),
            box->GetCharIndexAtPoint(PointT<int32_t>{100, 10}));
  EXPECT_EQ(box->GetSelectionLength() - (before - anchor), 10);  // 70 pixels further
  window->ReleaseButton(1, 100, 10);
}

TEST_F(TextBoxDisplayTest, DoubleClickSelectsAWord) {
  box->SetText(WideString(u"hello world  next"));
  struct Case {
    int32_t x;
    uint32_t modifiers;
    bool doubleClick;
    int32_t start, length, caret;
  };
  const Case cases[] = {
      {8 * 7 + 2, 0, true, 6, 5, 11},  // inside "world": the word without its spaces
      {6 * 7 + 1, 0, true, 0, 5, 5},   // the caret before "w": the word before it
      {8 * 7 + 2, 1, false, 6, 5, 11}, // Ctrl-click acts as a double click
      {8 * 7 + 2, 0, false, 0, 0, 8},  // a plain click selects nothing
  };
  for (const Case& c : cases) {
    box->OnLeftButtonDown(At(c.x, c.modifiers));
    box->OnLeftClick(At(c.x, c.modifiers, c.doubleClick));
    EXPECT_EQ(box->GetSelectionStart(), c.start) << c.x;
    EXPECT_EQ(box->GetSelectionLength(), c.length) << c.x;
    EXPECT_EQ(box->GetCaret(), c.caret) << c.x;
  }
}

}  // namespace
}  // namespace ZQ::test
