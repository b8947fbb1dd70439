// Creation from descriptors: deferred children, create parameters, values, labels and the
// re-application of a skin to a living tree.
#include <cmath>

#include "tests/zq/control/ControlTestFixture.h"

namespace ZQ::test {
namespace {

// Builds controls from descriptor trees through the factory, or directly with new, and checks the
// state they end up in. Two helpers support the value tests: one control sets a 0 to 100 range in
// its constructor, so the range is in place before create parameters apply, and a probe control
// records the mapped value carried by each value-change notification it receives. Values passed to
// SetValue are normalized to 0..1, while ranges and notifications use the mapped scale.
class Valued : public LControl {
 public:
  Valued(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {
    SetValueRange(0, 100, 0);
  }
};

class ValueProbe : public LControl {
 public:
  // Made with new instead of by the factory, so it runs the creation steps itself.
  ValueProbe() : LControl({}, WideString(u"probe")) {
    Initialize();
    SetCreated();
  }
  NHRESULT On(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n) {
    const auto* p = dynamic_cast<const LValueParam*>(n->GetParameter().Get());
    // A parameter of another type is recorded as -1, which lies outside the ranges used here and
    // so fails the comparison.
    values.push_back(p != nullptr ? p->mValue : -1);
    return NH_HANDLED;
  }
  void Watch(const ControlRCPtr& c) {
    // The cast turns a ValueProbe member pointer into an LControl one. That is valid only because
    // the handler is registered in this probe's own map and therefore runs on a ValueProbe.
    GetHandlerMap()->RegisterForNotification(
        static_cast<LControlHandlerMap<LControl>::Handler>(&ValueProbe::On), c, NID_VALUE_CHANGE);
  }
  std::vector<double> values;
};

TEST_F(ControlTest, DeferredChildrenAndCreateParameters) {
  app.factory.Register(WideString(u"Test.Valued"), &CreateControlOf<Valued>);
  RCPtr<LControlDescriptor> top = SkinBuilder::Control(kTestControlClass, u"top");
  RCPtr<LControlDescriptor> lazy = SkinBuilder::Control(kTestControlClass, u"lazy");
  // Case and trailing blanks don't matter: this still reads as true, so the child is left out
  // until asked for.
  SkinBuilder::SetParam(lazy, u"DEFER_CREATE", u"True ");
  RCPtr<LControlDescriptor> eager = SkinBuilder::Control(u"Test.Valued", u"eager");
  // Only a form of "true" defers; "yes" doesn't, so this child is created along with its parent.
  SkinBuilder::SetParam(eager, u"DEFER_CREATE", u"yes");
  // Parsing skips the leading blanks and stops at the first character that can't belong to the
  // number, giving 0.75. It is a normalized value, hence 75 on the 0 to 100 range.
  SkinBuilder::SetParam(eager, u"INITIAL_VALUE", u"  0.75xyz");
  SkinBuilder::SetParam(eager, u"WANTS_TAB", u"\tTRUE\n");
  SkinBuilder::SetParam(eager, u"NOT_FOCUSABLE", u"");
  RCPtr<LControlDescriptor> notab = SkinBuilder::Control(kTestControlClass, u"notab",
                                                         [](LLayoutDescriptor& l) { l.tabStop = -1; });
  SkinBuilder::AddChild(top, lazy);
  SkinBuilder::AddChild(top, eager);
  SkinBuilder::AddChild(top, notab);
  RCPtr<LControl> root = app.factory.CreateControl(top, {});
  EXPECT_TRUE(root->GetChild(WideString(u"lazy")).IsNull());
  RCPtr<LControl> e = root->GetChild(WideString(u"eager"));
  ASSERT_FALSE(e.IsNull());
  EXPECT_EQ(e->GetValue(), 0.75);
  EXPECT_EQ(e->NormalizedToValue(e->GetValue()), 75);
  EXPECT_TRUE(e->WantsTab());
  EXPECT_FALSE(e->IsNotFocusable());
  EXPECT_TRUE(root->GetChild(WideString(u"notab"))->IsNotFocusable());
  // The deferred child is built on this first request; a name without a descriptor yields null
  // instead.
  const RCPtr<LControl> made = root->GetOrCreateChild(WideString(u"lazy"));
  ASSERT_FALSE(made.IsNull());
  EXPECT_TRUE(made->IsCreated());
  EXPECT_TRUE(root->GetOrCreateChild(WideString(u"nobody")).IsNull());
}

TEST_F(ControlTest, ValuesClampMapAndNotify) {
  RCPtr<LControl> c(new LControl({}, WideString(u"v")));
  RCPtr<ValueProbe> probe(new ValueProbe());
  probe->Watch(c);
  EXPECT_EQ(c->SetValueRange(0, 100, 0), S_OK);
  // Clamped to 1.0, which notifies the probe with 100. Setting 1.0 again changes nothing and sends
  // nothing.
  EXPECT_EQ(c->SetValue(1.5), 1.0);
  EXPECT_EQ(c->SetValue(1.0), 1.0);
  // Kind 1 is logarithmic and can't start at 0; the next call fails because of its kind, 2.
  EXPECT_EQ(c->SetValueRange(0, 10, 1), E_INVALIDARG);
  EXPECT_EQ(c->SetValueRange(1, 10, 2), E_INVALIDARG);
  EXPECT_EQ(c->SetValueRange(1, 1000, 1), S_OK);
  c->SetValue(0.5);
  ASSERT_EQ(probe->values.size(), 2u);
  EXPECT_EQ(probe->values[0], 100);
  // Halfway on the logarithmic scale is 1 * 1000^0.5, about 31.6. The inverse below gives log(100)
  // / log(1000) = 2/3.
  EXPECT_NEAR(probe->values[1], std::sqrt(1000.0), 1e-9);
  EXPECT_NEAR(c->ValueToNormalized(100), 2.0 / 3.0, 1e-12);
  // An empty range has no width to divide by, so the normalized value is 0.
  c->SetValueRange(5, 5, 0);
  EXPECT_EQ(c->ValueToNormalized(5), 0);
  probe->UnregisterFromAllNotifications();
}

TEST_F(ControlTest, NanIsRefusedAndInfinitiesClamp) {
  RCPtr<LControl> c(new LControl({}, WideString(u"v")));
  RCPtr<ValueProbe> probe(new ValueProbe());
  probe->Watch(c);
  c->SetValueRange(0, 100, 0);
  EXPECT_EQ(c->SetValue(0.25), 0.25);
  // NaN leaves the value alone and returns the current one; it also adds no entry to the probe's
  // list checked at the end.
  EXPECT_EQ(c->SetValue(std::nan("")), 0.25);
  EXPECT_EQ(c->GetValue(), 0.25);
  EXPECT_EQ(c->SetValue(HUGE_VAL), 1.0);
  EXPECT_EQ(c->SetValue(-HUGE_VAL), 0.0);
  // A later ordinary value still moves it: the control is not stuck.
  EXPECT_EQ(c->SetValue(0.5), 0.5);
  EXPECT_EQ(probe->values, (std::vector<double>{25, 100, 0, 50}));
  probe->UnregisterFromAllNotifications();
}

TEST_F(ControlTest, LabelsAndToolTipsComeFromTheStringTable) {
  RCPtr<LControlDescriptor> plain = SkinBuilder::Control(kCountingClass, u"plain");
  RCPtr<LControlDescriptor> labelled = SkinBuilder::Control(kCountingClass, u"labelled");
  SkinBuilder::SetString(labelled, u"LABEL", u"Volume");
  SkinBuilder::SetString(labelled, u"TOOLTIP", u"Master volume");
  RCPtr<LControl> p = app.factory.CreateControl(plain, {});
  RCPtr<LControl> l = app.factory.CreateControl(labelled, {});
  EXPECT_TRUE(p->GetLabelText().IsEmpty());
  EXPECT_TRUE(p->GetToolTipText().IsEmpty());
  EXPECT_EQ(l->GetLabelText(), u"Volume");
  EXPECT_EQ(l->GetToolTipText(), u"Master volume");
  auto* counting = dynamic_cast<CountingControl*>(l.Get());
  // Drops the redraws requested during creation, so that only those caused by SetText are counted.
  counting->invalidated.clear();
  // Returns 1 and skips the redraw when the text is unchanged; a real change returns 0 and
  // invalidates once.
  EXPECT_EQ(l->SetText(WideString(u"Volume")), 1);
  EXPECT_TRUE(counting->invalidated.empty());
  EXPECT_EQ(l->SetText(WideString(u"Gain")), 0);
  EXPECT_EQ(counting->invalidated.size(), 1u);
}

TEST_F(ControlTest, CreationSortsChildrenListedOutOfOrder) {
  RCPtr<LControlDescriptor> top = SkinBuilder::Control(kTestControlClass, u"top");
  // Sorted by order this gives 1, 3, 5, 5. The two fives keep their listed sequence, a5 before c5,
  // so the sort must be stable.
  const int orders[] = {5, 1, 5, 3};
  const char16_t* names[] = {u"a5", u"b1", u"c5", u"d3"};
  for (int i = 0; i < 4; ++i) {
    const int order = orders[i];
    SkinBuilder::AddChild(top, SkinBuilder::Control(kTestControlClass, names[i],
                                                    [order](LLayoutDescriptor& l) { l.lOrder = order; }));
  }
  RCPtr<LControl> root = app.factory.CreateControl(top, {});
  std::string order;
  for (const ControlRCPtr& c : root->GetChildren().GetChildren()) order += Narrow(c->GetName()) + ",";
  EXPECT_EQ(order, "b1,d3,a5,c5,");
}

TEST_F(ControlTest, ReskinKeepsSameNamedChildrenAndDropsTheOthers) {
  auto skin = [](const char16_t* first, const char16_t* second, double width) {
    // Placed on the screen area with a size of its own, as root controls are.
    RCPtr<LControlDescriptor> top = SkinBuilder::Control(kCountingClass, u"root", [](LLayoutDescriptor& l) {
      l.positionX.referenceKind = 0;
      l.positionY.referenceKind = 0;
      l.sizeX.absolute = 300;
      l.sizeY.absolute = 200;
    });
    for (const char16_t* name : {first, second}) {
      SkinBuilder::AddChild(top, SkinBuilder::Control(kCountingClass, name, [width](LLayoutDescriptor& l) {
        l.sizeX.absolute = width;
      }));
    }
    return top;
  };
  RCPtr<CountingControl> root = MakeRoot(300, 200, skin(u"keep", u"drop", 16));
  RCPtr<LControl> keep = root->GetChild(WideString(u"keep"));
  ASSERT_FALSE(root->GetChild(WideString(u"drop")).IsNull());
  // The scroll offset isn't part of the skin, so finding 7 after the re-skin shows that the
  // control kept its running state while its width went from 16 to 30.
  keep->SetScrollOffset(PointD{0, 7});
  window->windowRectChanges.clear();
  root->ApplyDescriptor(skin(u"keep", u"new", 30));
  // Compares pointers: the same object must survive, not a new control of the same name.
  EXPECT_EQ(root->GetChild(WideString(u"keep")).Get(), keep.Get());
  EXPECT_EQ(keep->GetBounds().width, 30);
  EXPECT_EQ(keep->GetScrollOffset().y, 7);
  EXPECT_TRUE(root->GetChild(WideString(u"drop")).IsNull());
  EXPECT_FALSE(root->GetChild(WideString(u"new")).IsNull());
  EXPECT_EQ(root->GetChildren().GetCount(), 2u);
  // The window kept its place and size, and the root now fills it.
  EXPECT_EQ(window->windowRect, (RectL{100, 50, 300, 200}));
  EXPECT_EQ(root->GetBounds(), (RectD{0, 0, 300, 200}));
  EXPECT_EQ(root->GetLayout()->sizeX.referenceKind, 1);
}

}  // namespace
}  // namespace ZQ::test
