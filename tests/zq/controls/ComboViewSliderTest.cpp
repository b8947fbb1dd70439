// The combo view and the combo slider: the shared value and the whole-number face text, the
// drop-down kept inside the root control, one value notification per slider report.
#include <gtest/gtest.h>

#include "tests/zq/controls/ScrollViewFixture.h"
#include "tests/zq/controls/ValueControlsFixture.h"
#include "zq/controls/ComboView.h"

namespace ZQ::test {
namespace {

inline constexpr char16_t kComboViewClass[] = u"Framework.ComboView";
inline constexpr char16_t kComboSliderClass[] = u"Framework.ComboSlider";

class ComboValueTest : public ValueControlsTest {
 protected:
  ComboValueTest() {
    RegisterScrollViewClasses(app.factory);
    app.factory.Register(WideString(kComboViewClass), &CreateControlOf<LComboView>);
    app.factory.Register(WideString(kComboSliderClass), &CreateControlOf<LComboSlider>);
  }
  // A face of 60 x 20 at (x, 20) with seven looks and `dropDown` hanging below it, unclipped,
  // at the horizontal offset `offset`.
  static RCPtr<LControlDescriptor> Face(const char16_t* className, double x,
                                        const RCPtr<LControlDescriptor>& dropDown, double offset) {
    RCPtr<LControlDescriptor> face = Placed(className, u"face", x, 20, 60, 20, 7);
    LLayoutDescriptor& l = *dropDown->GetLayoutDescriptor();
    l.positionX.absolute = offset;
    l.positionY = LLayoutDescriptor::PositionRule{0, 0, WideString(), 1, 0};
    l.clipToParent = false;
    Add(face, dropDown);
    return face;
  }
  template <class T>
  RCPtr<T> MakeFace(const RCPtr<LControlDescriptor>& face) {
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    Add(root, face);
    Add(root, ButtonAt(u"other", 300, 250));
    made = Build(root);
    window->ProcessLayouts();
    return Get<T>(made, u"face");
  }
  RCPtr<LComboView> MakeView(double x, double offset, double width = 300) {
    return MakeFace<LComboView>(
        Face(kComboViewClass, x, Placed(kScrollViewClass, u"view", 0, 0, width, 80, 1), offset));
  }
  RCPtr<LComboSlider> MakeSlider(double x, double offset) {
    RCPtr<LControlDescriptor> panel = Placed(kPanelClass, u"dropDownPanel", 0, 0, 160, 60, 1);
    Add(panel, SliderSkin(kSliderClass, u"slider", 10, 10, 140, 40, {0, 10}, {100, 10}));
    return MakeFace<LComboSlider>(Face(kComboSliderClass, x, panel, offset));
  }
  static double OffsetX(const ControlRCPtr& dropDown) {
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    dropDown->GetLayoutPlacement(0, position, size);
    return position.absolute;
  }
  RCPtr<RecordingControl> made;
};

// Value and face text are shared both ways; "%0.0f" rounds halves to even, as the C format.
TEST_F(ComboValueTest, ComboViewSharesItsValueWithTheView) {
  const RCPtr<LComboView> face = MakeView(20, 0);
  const RCPtr<LScrollView> view = face->GetView();
  ASSERT_FALSE(view.IsNull());
  EXPECT_FALSE(face->CanDropDown()) << "the view starts hidden";
  face->SetValueRange(0, 100, 0);
  face->SetValue(0.25);
  EXPECT_EQ(Narrow(face->GetLabelText()), "25");
  EXPECT_EQ(view->GetValue(), 0.25);
  view->SetValue(0.5);
  EXPECT_EQ(face->GetValue(), 0.5);
  EXPECT_EQ(Narrow(face->GetLabelText()), "50");
  struct Row {
    double max, position;
    const char* text;
  };
  for (const Row& r : {Row{5, 0.5, "2"}, Row{5, 0.7, "4"}, Row{10, 0.04, "0"}, Row{10, 1.0, "10"}}) {
    face->SetValueRange(0, r.max, 0);
    face->SetValue(0);
    face->SetValue(r.position);
    EXPECT_EQ(Narrow(face->GetLabelText()), r.text) << r.max << " " << r.position;
  }
  EXPECT_EQ(Narrow(face->GetLookIndexName(4)), "COMBO_VIEW_OPEN_FOCUSED");
}

// Opening keeps the drop-down inside the root control (400 wide): the view also on the left,
// the slider's panel only on the right.
TEST_F(ComboValueTest, DropDownsStayInsideTheRootControl) {
  struct Row {
    bool slider;
    double x, offset, width;
    double expected;
    const char* what;
  };
  const Row rows[] = {
      {false, 140, 0, 300, -40, "view 40 past the right edge: moved 40 left"},
      {false, 20, 0, 450, -20, "view wider than the root: at the root's left edge"},
      {false, 20, -50, 300, -20, "view left of the root: moved in"},
      {false, 20, 10, 300, 10, "view inside: left alone"},
      {true, 300, 0, 160, -60, "panel past the right edge: moved left"},
      {true, 20, -50, 160, -50, "panel left of the root: left alone"},
  };
  for (const Row& r : rows) {
    ControlRCPtr dropDown;
    RCPtr<LDropDownControl> face;
    if (r.slider) {
      const RCPtr<LComboSlider> s = MakeSlider(r.x, r.offset);
      dropDown = s->GetDropDownPanel();
      face = RCPtr<LDropDownControl>(s.Get());
    } else {
      const RCPtr<LComboView> v = MakeView(r.x, r.offset, r.width);
      dropDown = ControlRCPtr(v->GetView().Get());
      face = RCPtr<LDropDownControl>(v.Get());
    }
    ASSERT_EQ(face->ShowDropDown(true), 0) << r.what;
    window->ProcessLayouts();
    EXPECT_TRUE(face->CanDropDown()) << r.what;
    EXPECT_EQ(OffsetX(dropDown), r.expected) << r.what;
    EXPECT_EQ(dropDown->GetBounds().y, 20.0) << r.what << ": below the face";
    window->Detach();
  }
}

// Every value report of the slider gives exactly one of the combo slider: a drag to 0.4 of a
// 0..10 range shows "4"; the release's extra report is passed on with the same position.
TEST_F(ComboValueTest, ComboSliderReportsOncePerSliderReport) {
  const RCPtr<LComboSlider> face = MakeSlider(20, 0);
  face->SetValueRange(0, 10, 0);
  const RCPtr<LSlider> slider = face->GetSlider();
  ASSERT_FALSE(slider.IsNull());
  const RCPtr<ValueLogger> faceLog = ValueLogger::Watch(face, {NID_VALUE_CHANGE});
  const RCPtr<ValueLogger> sliderLog = ValueLogger::Watch(slider, {NID_VALUE_CHANGE});
  // Down opens the panel, which takes the focus from its focused owner as any control shown
  // there does.
  face->SetFocus(1);
  Key(0x28, true);
  window->ProcessLayouts();
  ASSERT_TRUE(face->CanDropDown());
  EXPECT_EQ(Focused(), "thumb");

  const PointT<int32_t> grab = CentreOf(ControlRCPtr(slider->GetThumb().Get()));
  window->Move(grab.x, grab.y);
  window->Press(1, grab.x, grab.y);
  window->Move(grab.x + 40, grab.y);
  EXPECT_DOUBLE_EQ(slider->GetValue(), 0.4);
  EXPECT_EQ(Narrow(face->GetLabelText()), "4");
  window->ReleaseButton(1, grab.x + 40, grab.y);
  EXPECT_EQ(sliderLog->lines, (Lines{"NID_VALUE_CHANGE 0.4", "NID_VALUE_CHANGE 0.4"}));
  EXPECT_EQ(faceLog->lines, sliderLog->lines) << "one for one, the release's included";

  // The face's value moves the slider to its end.
  face->SetValue(1.0);
  EXPECT_EQ(slider->GetValue(), 1.0);
  EXPECT_EQ(Narrow(face->GetLabelText()), "10");
  EXPECT_EQ(slider->GetThumb()->GetBounds().x, 100.0);

  // Escape in the slider closes the panel and goes no further.
  slider->SetFocus(1);
  const RCPtr<LKeyParam> escape(new LKeyParam(KeyCode(0x1B, true, 0, 0), 1));
  EXPECT_EQ(slider->KeyEvent(escape), 0);
  EXPECT_FALSE(face->CanDropDown());
  // Escape on the face closes an open panel; other keys are not the face's.
  face->SetFocus(1);
  Key(0x0D, true);
  EXPECT_TRUE(face->CanDropDown());
  Key(0x1B, true);
  EXPECT_FALSE(face->CanDropDown());
  EXPECT_EQ(face->OnKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode(0x41, true, 0, 0), 1))), 1);
}

// Without their drop-downs the two only keep and show the value.
TEST_F(ComboValueTest, WithoutDropDowns) {
  const RCPtr<LComboView> view = MakeFace<LComboView>(Placed(kComboViewClass, u"face", 20, 20, 60, 20, 7));
  view->SetValueRange(0, 8, 0);
  view->SetValue(0.5);
  EXPECT_EQ(Narrow(view->GetLabelText()), "4");
  EXPECT_EQ(view->OpenView(true), E_FAIL);
  window->Detach();
  const RCPtr<LComboSlider> slider =
      MakeFace<LComboSlider>(Placed(kComboSliderClass, u"face", 20, 20, 60, 20, 7));
  slider->SetValueRange(0, 8, 0);
  slider->SetValue(0.25);
  EXPECT_EQ(Narrow(slider->GetLabelText()), "2");
  EXPECT_EQ(slider->ShowPanel(true), E_FAIL);
  EXPECT_EQ(slider->PlaceDropDown(), E_FAIL);
}

}  // namespace
}  // namespace ZQ::test
