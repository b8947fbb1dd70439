/*
 * Drives push buttons and multi-state buttons with simulated pointer, key and clock input, then
 * checks the value, the look index, the answers and the notification times. Each test describes a
 * small tree under a 400 x 300 root, builds it and fetches the buttons by name; the fixture's
 * window delivers the pointer events and its app supplies the clock that Tick advances. Pointer
 * coordinates are those of the window, so a button placed at (10, 10) is hit at (20, 15). Window
 * and app outlive a single tree, which is why loops that build again detach the window at the end
 * of each pass.
 */
#include <gtest/gtest.h>

#include "tests/support/zq/RecordingRenderer.h"
#include "tests/zq/controls/ButtonTestFixture.h"
#include "zq/control/FontText.h"

namespace ZQ::test {
namespace {

// Looks from the state and the conditions: 7 x on + offset, focus adding 3, disabled 6. A
// press takes the focus, so the pressed rows show the focused looks.
TEST_F(ButtonTest, LookFollowsStateAndConditions) {
  // In kPressThenOut the mouse button is still down when the look is read, so the row tests a held
  // press whose pointer has left the button.
  enum Pointer { kAway, kOver, kPressInside, kPressThenOut };
  struct Row {
    double value;
    bool enabled, focus, keepPressed;
    Pointer pointer;
    int32_t look;
  };
  // The value counts as on from 0.5, so 0.49 gives 0 and 0.5 gives 7. The offsets within a state
  // are 1 hover, 3 focus, 4 focus with hover, 5 pressed and 6 disabled. Value 1.0 pressed inside
  // is 7 + 5 = 12. Disabled overrides hover and focus: value 1.0 with focus is 7 + 6 = 13, not 7 +
  // 3.
  const Row rows[] = {
      {0.0, true, false, false, kAway, 0},          {0.5, true, false, false, kAway, 7},
      {0.49, true, false, false, kAway, 0},         {0.0, true, false, false, kOver, 1},
      {1.0, true, false, false, kOver, 8},          {0.0, true, false, false, kPressInside, 5},
      {1.0, true, false, false, kPressInside, 12},   {0.0, true, false, false, kPressThenOut, 4},
      {0.0, true, false, true, kPressThenOut, 5},   {0.0, true, true, false, kAway, 3},
      {1.0, true, true, false, kOver, 11},          {0.0, true, true, false, kPressInside, 5},
      {0.0, false, false, false, kOver, 6},         {1.0, false, true, false, kAway, 13},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "value " << row.value << " pointer " << row.pointer
                                    << " focus " << row.focus << " enabled " << row.enabled);
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    Add(root, ButtonAt(u"b", 10, 10));
    Add(root, Box(u"other", 100, 100, 40, 20));
    const RCPtr<RecordingControl> made = Build(root);
    const RCPtr<LButton> b = Get(made, u"b");
    // Matters only once a held press leaves the button: with the flag the look stays at pressed,
    // 5, without it the look falls back to 4.
    b->SetKeepPressedLook(row.keepPressed);
    b->SetValue(row.value);
    // Focus is given before the button is disabled, so the last row really covers a button that
    // was focused and then disabled.
    if (row.focus) b->SetFocus(1);
    b->SetEnabled(row.enabled);
    switch (row.pointer) {
      case kAway: window->Move(300, 200); break;
      case kOver: window->Move(20, 15); break;
      case kPressInside: window->Move(20, 15); window->Press(1, 20, 15); break;
      case kPressThenOut:
        window->Move(20, 15);
        window->Press(1, 20, 15);
        window->Move(300, 200);
        break;
    }
    // Recomputes the look after all setters and pointer events, so the index read next reflects
    // the final state of the row.
    b->UpdateButtonLook();
    EXPECT_EQ(b->GetActiveLookIndex(), row.look);
    // Ends a press the row may have left held, before the tree goes, so that it cannot carry over
    // into the next row. Rows that never pressed pass through here too.
    window->ReleaseButton(1, 300, 200);
    window->Detach();
  }
}

TEST_F(ButtonTest, LookNamesAndPassiveButton) {
  const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
  Add(root, ButtonAt(u"b", 10, 10));
  const RCPtr<LButton> b = Get(Build(root), u"b");
  EXPECT_EQ(Narrow(b->GetLookIndexName(0)), "BUTTON_OFF");
  EXPECT_EQ(Narrow(b->GetLookIndexName(12)), "BUTTON_ON_FOCUSED_PRESSED");
  EXPECT_EQ(Narrow(b->GetLookIndexName(13)), "BUTTON_ON_DISABLED");
  // A button has 14 looks, 0 to 13. An index past the end still yields a text, and that text must
  // contain the number.
  EXPECT_NE(Narrow(b->GetLookIndexName(14)).find("14"), std::string::npos);

  b->SetPassive(true);
  EXPECT_FALSE(b->ContainsPoint({5, 5}));
  window->Move(20, 15);
  PointT<int32_t> local;
  // Passive means transparent to hit testing: the point lies within the button's rectangle, yet
  // some other answer must come back. Which one is left open.
  EXPECT_NE(window->GetControlAtPoint({20, 15}, &local, false).Get(), static_cast<LControl*>(b.Get()));
  // A passive button does not show the disabled look: off stays 0 instead of 6, and on below is 7
  // instead of 13.
  b->SetEnabled(false);
  EXPECT_EQ(b->GetActiveLookIndex(), 0);
  b->SetValue(1.0);
  EXPECT_EQ(b->GetActiveLookIndex(), 7);
}

TEST_F(ButtonTest, CreateParametersReadOnlyTrueInAnyCase) {
  const struct {
    const char16_t* text;
    bool expected;
  } rows[] = {{u"TRUE", true}, {u"True", true}, {u"true", true},
              {u"1", false},   {u"yes", false}, {u"", false}};
  for (const auto& row : rows) {
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    // The same text goes to both parameters, so one build checks that they are read alike.
    Add(root, ButtonAt(u"b", 10, 10, {{u"AUTO_VALUE_SET", row.text}, {u"IS_RADIO", row.text}}));
    const RCPtr<LButton> b = Get(Build(root), u"b");
    EXPECT_EQ(b->GetAutoValueSet(), row.expected) << Narrow(WideString(row.text));
    EXPECT_EQ(b->IsRadio(), row.expected);
    window->Detach();
  }
}

TEST_F(ButtonTest, ClicksToggleAndRadioGroupsAreTheSiblings) {
  const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
  const std::initializer_list<std::pair<const char16_t*, const char16_t*>> radio = {
      {u"AUTO_VALUE_SET", u"true"}, {u"IS_RADIO", u"true"}};
  Add(root, ButtonAt(u"a", 10, 10, radio));
  Add(root, ButtonAt(u"b", 60, 10, radio));
  Add(root, ButtonAt(u"c", 110, 10, radio));
  Add(root, ButtonAt(u"toggle", 160, 10, {{u"AUTO_VALUE_SET", u"true"}}));
  Add(root, ButtonAt(u"plain", 210, 10));
  const RCPtr<RecordingControl> made = Build(root);
  const auto a = Get(made, u"a"), b = Get(made, u"b"), c = Get(made, u"c");
  const auto toggle = Get(made, u"toggle"), plain = Get(made, u"plain");
  // A press and release at the same spot, with no move before it. The y of 15 lies within the row
  // of buttons, so x alone picks one: 70 is b, 170 toggle and 220 plain.
  const auto click = [&](int x) {
    window->Press(1, x, 15);
    window->ReleaseButton(1, x, 15);
  };
  // Both are switched on beforehand, so the click on b has something to clear in its radio sibling
  // a and something to leave alone in toggle.
  toggle->SetValue(1.0);
  a->SetValue(1.0);
  click(70);  // b
  EXPECT_EQ(a->GetValue(), 0.0);
  EXPECT_EQ(b->GetValue(), 1.0);
  EXPECT_EQ(c->GetValue(), 0.0);
  EXPECT_EQ(toggle->GetValue(), 1.0) << "a button without IS_RADIO keeps its value";
  click(70);  // b again: a radio button stays on
  EXPECT_EQ(b->GetValue(), 1.0);
  click(170);  // toggle off, then on
  EXPECT_EQ(toggle->GetValue(), 0.0);
  click(170);
  EXPECT_EQ(toggle->GetValue(), 1.0);
  EXPECT_EQ(b->GetValue(), 1.0);
  click(220);  // without AUTO_VALUE_SET the value stays
  EXPECT_EQ(plain->GetValue(), 0.0);
}

TEST_F(ButtonTest, OnlyAPlainEnterKeyDownClicks) {
  const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
  Add(root, ButtonAt(u"b", 10, 10));
  const RCPtr<LButton> b = Get(Build(root), u"b");
  // Code 13 is Enter. The answer is 0 only for a key down without modifiers; Shift, Ctrl and the
  // key up each answer 1.
  const struct {
    bool down;
    KeyModifiers modifiers;
    ZQRESULT answer;
  } rows[] = {{true, 0, 0}, {true, KeyModifier::kShift, 1}, {true, KeyModifier::kCtrl, 1}, {false, 0, 1}};
  for (const auto& row : rows) {
    EXPECT_EQ(b->OnKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode(13, row.down, 0, row.modifiers), 1))),
              row.answer);
  }
}

// Two simulated clicks within the press time: the first completes when the second arrives,
// the second 0.15 s later; the press shows the pressed look meanwhile. A disabled button takes
// "NID_SIMULATE_CLICK" without a click.
TEST_F(ButtonTest, SimulatedClicksOnTheClock) {
  const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
  Add(root, ButtonAt(u"b", 10, 10));
  const RCPtr<LButton> b = Get(Build(root), u"b");
  const RCPtr<TimeLogger> clicks = TimeLogger::Watch(&app, b, NID_LEFT_CLICK);
  const int64_t start = app.milliseconds;
  b->SimulateClick();
  EXPECT_EQ(b->GetActiveLookIndex(), int32_t(LButton::kLookOffPressed));
  Tick(100);
  b->SimulateClick();
  // The steps are 10 ms so that the logged time is exact. The second click starts at start + 100
  // and is due 150 ms later, at start + 250; the loop runs on to start + 300 and would also log a
  // surplus click.
  for (int i = 0; i < 20; ++i) Tick(10);
  EXPECT_EQ(clicks->times, (std::vector<int64_t>{start + 100, start + 250}));
  EXPECT_FALSE(b->IsSimulatedPress());
  // The button needs idle calls only while a simulated press runs, so its request must be gone
  // afterwards. The look that remains is the focused one, since the simulated press leaves the
  // focus on the button.
  EXPECT_EQ(b->GetIdleRequestCount(), 0);
  EXPECT_EQ(b->GetActiveLookIndex(), int32_t(LButton::kLookOffFocused));

  b->SetEnabled(false);
  // The notification must respect the disabled state just as the pointer does: no simulated press
  // begins, and the direct call below answers 1.
  LControl::SendNotificationTo(b, NID_SIMULATE_CLICK);
  EXPECT_FALSE(b->IsSimulatedPress());
  EXPECT_EQ(b->OnNotification({}, LNotification::Create(NID_SIMULATE_CLICK)), 1);
}

// Held with the pointer over it: 0, 0.3 s, 0.4 s, 0.5 s; the time outside does not count, and
// releasing outside ends the run.
TEST_F(ButtonTest, AutoRepeatTimeline) {
  const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
  Add(root, ButtonAt(u"b", 10, 10));
  const RCPtr<LButton> b = Get(Build(root), u"b");
  b->SetAutoRepeat(true);
  const RCPtr<TimeLogger> repeats = TimeLogger::Watch(&app, b, NID_BUTTON_AUTOREPEAT);
  const int64_t t0 = app.milliseconds;
  window->Move(20, 15);
  window->Press(1, 20, 15);
  for (int i = 0; i < 11; ++i) Tick(50);  // to 0.55 s
  // The first repeat comes with the press itself, the second after a delay of 300 ms and the later
  // ones 100 ms apart. At 550 ms the next is due at 600.
  EXPECT_EQ(repeats->times, (std::vector<int64_t>{t0, t0 + 300, t0 + 400, t0 + 500}));
  // 0.05 s were left at 0.55 s; 1 s outside, then back: the next comes 0.05 s after re-entry.
  window->Move(300, 200);
  for (int i = 0; i < 20; ++i) Tick(50);
  EXPECT_EQ(repeats->times.size(), 4u);
  window->Move(20, 15);
  const int64_t back = app.milliseconds;
  // The second tick reaches back + 100 and must add nothing, because after the repeat at back + 50
  // the next is due only at back + 150.
  for (int i = 0; i < 2; ++i) Tick(50);
  EXPECT_EQ(repeats->times.back(), back + 50);
  window->Move(300, 200);
  window->ReleaseButton(1, 300, 200);
  EXPECT_FALSE(b->IsRepeating());
  EXPECT_EQ(b->GetIdleRequestCount(), 0);
}

TEST_F(ButtonTest, MultiStateClicksCycleThroughTheStates) {
  const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
  // Three states of seven looks each make the 21 looks. IS_RADIO is set on purpose, to show that a
  // multi-state button ignores it.
  Add(root, ButtonAt(u"m", 10, 10,
                     {{u"NUMBER_OF_STATES", u"3"}, {u"AUTO_VALUE_SET", u"true"},
                      {u"IS_RADIO", u"true"}},
                     kMultiStateClass, 21));
  Add(root, ButtonAt(u"n", 60, 10, {{u"NUMBER_OF_STATES", u"3"}, {u"IS_RADIO", u"true"}},
                     kMultiStateClass, 21));
  const RCPtr<RecordingControl> made = Build(root);
  const auto m = Get<LMultiStateButton>(made, u"m");
  const auto n = Get<LMultiStateButton>(made, u"n");
  EXPECT_FALSE(m->IsRadio());
  // Switched on so that a radio group, if there were one, would clear it when m is clicked.
  n->SetValue(1.0);
  // With three states the value is state / 2. Four clicks from state 0 give states 1, 2, 0 and 1,
  // so the third click wraps round.
  const double values[] = {0.5, 1.0, 0.0, 0.5};
  // Focused hover look of each state (the press took the focus; the pointer is still over it).
  const int32_t looks[] = {11, 18, 4, 11};
  for (int i = 0; i < 4; ++i) {
    window->Press(1, 20, 15);
    window->ReleaseButton(1, 20, 15);
    EXPECT_DOUBLE_EQ(m->GetValue(), values[i]);
    EXPECT_EQ(m->GetActiveLookIndex(), looks[i]);
  }
  EXPECT_EQ(n->GetValue(), 1.0) << "no radio group among multi-state buttons";
  // A press that has not moved past the drag threshold shows no pressed look.
  window->Press(1, 20, 15);
  // State 1 with focus only: while the button is held still, neither the hover offset 4 nor the
  // pressed offset 5 applies.
  EXPECT_EQ(m->GetActiveLookIndex(), 7 + 3);
  window->ReleaseButton(1, 20, 15);  // a click: state 2
  // A simulated click shows the pressed look of the state, then moves on after 0.15 s.
  window->Move(300, 200);
  m->SimulateClick();
  EXPECT_EQ(m->GetActiveLookIndex(), 7 * 2 + 5);
  // 100 ms is short of the 150 ms, so the value is still that of state 2. The next tick passes the
  // limit and state 2 wraps to 0.
  Tick(100);
  EXPECT_DOUBLE_EQ(m->GetValue(), 1.0);
  Tick(100);
  EXPECT_DOUBLE_EQ(m->GetValue(), 0.0);
}

// A state count below 1 (or no number) is one state: the range 0 .. 0, clicks stay on state 0.
TEST_F(ButtonTest, MultiStateCountBelowOneIsOneState) {
  for (const char16_t* count : {u"0", u"-5", u"abc", u""}) {
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    Add(root, ButtonAt(u"m", 10, 10, {{u"NUMBER_OF_STATES", count}, {u"AUTO_VALUE_SET", u"true"}},
                       kMultiStateClass, 7));
    const auto m = Get<LMultiStateButton>(Build(root), u"m");
    // The top of the range equals its bottom, so even a normalized 1.0 maps to 0.
    EXPECT_EQ(m->NormalizedToValue(1.0), 0.0) << Narrow(WideString(count));
    for (int i = 0; i < 3; ++i) {
      window->Press(1, 20, 15);
      window->ReleaseButton(1, 20, 15);
      EXPECT_EQ(m->GetState(), 0u);
      // State 0, focused and with the pointer over it: 7 x 0 + 4.
      EXPECT_EQ(m->GetActiveLookIndex(), 4);
    }
    window->Detach();
  }
}

// The tool tip is the button's own label where the shown look clips it, else the tool-tip
// text. Characters measure 7 px: the 40-px button holds 5 of them.
TEST_F(ButtonTest, ToolTipIsTheLabelWhereTheLookClipsIt) {
  RecordingRenderer measurer;
  SetMeasurementRendererSource([&measurer]() -> LMeasurementRenderer* { return &measurer; });
  // Clears the measurement source on leaving the test, even through a failed ASSERT. It is
  // declared after measurer and therefore destroyed before it, so the source never returns a
  // pointer to a dead renderer.
  struct Restore {
    ~Restore() { SetMeasurementRendererSource({}); }
  } restore;
  LLookTextDescriptor::Edges edges;
  edges.rightRelative = 1;
  edges.bottomRelative = 1;
  const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
  const RCPtr<LControlDescriptor> d = Add(root, ButtonAt(u"b", 10, 10, {}, kButtonClass, 0));
  // The button is created without looks and gets 14 equal ones here, so whichever index is active
  // has a text area to clip the label.
  for (int i = 0; i < 14; ++i) {
    SkinBuilder::AddLook(d, LookEntry(Docked(ColourPart(0xFF101010), 0, 0, 0, 0, 0), {},
                                      RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(
                                          edges, ColourPart(0xFF000000), nullptr))));
  }
  SkinBuilder::SetString(d, u"TOOLTIP", u"Help");
  const RCPtr<RecordingControl> made = Build(root);
  // Layouts must have run before the tips are read, since clipping depends on the size of the
  // button.
  window->ProcessLayouts();
  const RCPtr<LButton> b = Get(made, u"b");
  ASSERT_FALSE(b.IsNull());
  const struct {
    const char16_t* label;
    const char* tip;
  } rows[] = {{u"", "Help"}, {u"OK", "Help"}, {u"Cancel all", "Cancel all"}};
  // OK takes 14 px and fits, so the tool-tip text Help is shown. Cancel all has 10 characters, 70
  // px against 40, so it is clipped and becomes the tip itself.
  for (const auto& row : rows) {
    b->SetLabelText(WideString(row.label), false);
    EXPECT_EQ(Narrow(b->GetToolTipText()), row.tip) << Narrow(WideString(row.label));
  }
}

}  // namespace
}  // namespace ZQ::test
