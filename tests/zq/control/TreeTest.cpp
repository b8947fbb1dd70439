// The child tree: insertion order, the lazily sorted drawing and tab orders, names, renames,
// re-parenting, closing, deferred removal and the release of cyclic trees.
#include <string>

#include "tests/zq/control/ControlTestFixture.h"

namespace ZQ::test {
namespace {

using Edit = SkinBuilder::LayoutEdit;

// A parentless control with a descriptor of the given layout.
RCPtr<LControl> Loose(const char16_t* name, const Edit& edit) {
  RCPtr<LControl> c(new LControl({}, WideString(name)));
  c->ApplyDescriptor(SkinBuilder::Control(kTestControlClass, name, edit));
  return c;
}

std::string Names(LControl& parent, int order) {
  std::string out;
  for (uint32_t i = 0; i < parent.GetChildren().GetCount(); ++i) {
    if (!out.empty()) out += ",";
    out += Narrow(parent.GetChildren().GetAt(i, order)->GetName());
  }
  return out;
}

TEST_F(ControlTest, ChildrenAreInsertedByLayoutOrderAndSortedLazily) {
  RCPtr<LControl> parent(new LControl({}, WideString(u"p")));
  // LayoutOrder 5, 1, 5, 3 gives 1, 3, 5, 5 with the first 5 first.
  const int orders[] = {5, 1, 5, 3};
  const char16_t* names[] = {u"a5", u"b1", u"c5", u"d3"};
  for (int i = 0; i < 4; ++i) {
    const int order = orders[i];
    ASSERT_EQ(Loose(names[i], [order](LLayoutDescriptor& l) { l.lOrder = order; })->SetParent(parent), 0);
  }
  EXPECT_EQ(Names(*parent, 0), "b1,d3,a5,c5");

  // Drawing order: clipped before unclipped, then fewer docked axes, then Z order, then index.
  // Tab order: tab stop as a signed number.
  struct Case {
    const char16_t* name;
    bool clip;
    bool docked;
    int z;
    int tab;
  };
  const Case cases[] = {{u"e", false, false, 0, 0},
                        {u"f", true, true, 0, -1},
                        {u"g", true, false, 9, 0}};
  RCPtr<LControl> other(new LControl({}, WideString(u"q")));
  for (const Case& c : cases) {
    Loose(c.name, [c](LLayoutDescriptor& l) {
      l.clipToParent = c.clip;
      l.dockedY = c.docked;
      l.zOrder = c.z;
      l.tabStop = c.tab;
    })->SetParent(other);
  }
  EXPECT_EQ(Names(*other, 1), "g,f,e");
  EXPECT_EQ(Names(*other, 2), "f,e,g");
  EXPECT_TRUE(other->GetChildren().AreOrdersCurrent());

  // A change only marks the orders; the next access rebuilds them.
  RCPtr<LControl> h = Loose(u"h", [](LLayoutDescriptor& l) {
    l.zOrder = -1;
    l.tabStop = -5;
  });
  h->SetParent(other);
  EXPECT_FALSE(other->GetChildren().AreOrdersCurrent());
  EXPECT_EQ(other->GetChildIndex(h.Get(), 1), 0);
  EXPECT_TRUE(other->GetChildren().AreOrdersCurrent());
  EXPECT_EQ(Names(*other, 2), "h,f,e,g");
  // Docking through the placement setter re-keys the parent's drawing order.
  LLayoutDescriptor::PositionRule p;
  LLayoutDescriptor::SizeRule s;
  h->GetLayoutPlacement(0, p, s);
  h->SetLayoutPlacement(0, p, s, true);
  EXPECT_FALSE(other->GetChildren().AreOrdersCurrent());
  EXPECT_EQ(Names(*other, 1), "g,h,f,e");

  EXPECT_THROW(other->GetChildren().GetAt(9, 0), std::exception);
  EXPECT_THROW(other->GetChildren().GetAt(0, 3), std::exception);
}

TEST_F(ControlTest, NamesAreUniqueAmongSiblings) {
  RCPtr<LControl> parent(new LControl({}, WideString(u"p")));
  RCPtr<LControl> a(new LControl(parent, WideString(u"a")));
  RCPtr<LControl> b(new LControl(parent, WideString(u"b")));
  // A second "a" is refused and the list stays as it was.
  RCPtr<LControl> a2(new LControl({}, WideString(u"a")));
  EXPECT_EQ(parent->GetChildren().Add(a2), E_FAIL);
  EXPECT_EQ(parent->GetChildren().GetCount(), 2u);
  // The constructor with a parent leaves a refused control without parent.
  RCPtr<LControl> a3(new LControl(parent, WideString(u"a")));
  EXPECT_TRUE(a3->GetParent().IsNull());

  // Moving a control into a parent that has its name fails and leaves it without parent
  // (never a success result for a control that belongs to no one).
  RCPtr<LControl> other(new LControl({}, WideString(u"o")));
  RCPtr<LControl> b2(new LControl(other, WideString(u"b")));
  EXPECT_LT(b2->SetParent(parent), 0);
  EXPECT_TRUE(b2->GetParent().IsNull());
  EXPECT_EQ(other->GetChildren().GetCount(), 0u);
  EXPECT_EQ(b2->SetParent(other), 0);
  EXPECT_EQ(b2->SetParent(other), 1);

  // Renames: taken name, not a child, unchanged; later siblings' position and size
  // references follow, earlier ones and limits keep the old name.
  RCPtr<LControl> early = Loose(u"early", [](LLayoutDescriptor& l) {
    l.lOrder = 0;
    l.positionX.referenceKind = 2;
    l.positionX.referenceName = WideString(u"b");
  });
  RCPtr<LControl> late = Loose(u"late", [](LLayoutDescriptor& l) {
    l.lOrder = 10;
    l.positionX.referenceKind = 2;
    l.positionX.referenceName = WideString(u"b");
    l.sizeY.referenceKind = 3;
    l.sizeY.referenceName = WideString(u"b");
    l.minimumX.relative = true;
    l.minimumX.referenceName = WideString(u"b");
  });
  RCPtr<LControl> mid = Loose(u"b", [](LLayoutDescriptor& l) { l.lOrder = 5; });
  RCPtr<LControl> q(new LControl({}, WideString(u"q")));
  early->SetParent(q);
  mid->SetParent(q);
  late->SetParent(q);
  LControl::ChildControlList& list = q->GetChildren();
  EXPECT_EQ(list.RenameChild(mid, WideString(u"b")), 1);
  EXPECT_EQ(list.RenameChild(mid, WideString(u"late")), E_FAIL);
  EXPECT_EQ(list.RenameChild(a, WideString(u"zz")), E_INVALIDARG);
  EXPECT_EQ(list.RenameChild(mid, WideString(u"c")), 0);
  EXPECT_EQ(late->GetLayout()->positionX.referenceName, u"c");
  EXPECT_EQ(late->GetLayout()->sizeY.referenceName, u"c");
  EXPECT_EQ(late->GetLayout()->minimumX.referenceName, u"b");
  EXPECT_EQ(early->GetLayout()->positionX.referenceName, u"b");
}

TEST_F(ControlTest, CloseDetachesTheWholeTreeAndHiddenZeroWidthIsInvisible) {
  RCPtr<CountingControl> root = MakeRoot(200, 100);
  RCPtr<CountingControl> child(new CountingControl(root, WideString(u"c")));
  // A first descriptor replaces the children present, so the grandchild comes after it.
  child->ApplyDescriptor(SkinBuilder::Control(kCountingClass, u"c"));
  RCPtr<CountingControl> grandchild(new CountingControl(child, WideString(u"g")));
  child->UpdateLayout();
  EXPECT_TRUE(child->IsVisible(true));
  child->SetBounds(PointD{0, 0}, PointD{0, 40});
  EXPECT_FALSE(child->IsVisible(false));

  window->rootControl = nullptr;
  root->Close();
  EXPECT_EQ(root->detached, 1);
  EXPECT_EQ(child->detached, 1);
  EXPECT_EQ(grandchild->detached, 1);
  EXPECT_TRUE(root->GetRootWindow().IsNull());
}

TEST_F(ControlTest, DeferredRemovalHappensOnTheNextIdlePass) {
  RCPtr<CountingControl> root = MakeRoot(200, 100);
  RCPtr<LControl> child = app.factory.CreateControl(SkinBuilder::Control(kTestControlClass, u"c"), root);
  RCPtr<LControl> stranger(new LControl({}, WideString(u"s")));
  EXPECT_EQ(root->RemoveChildDeferred(stranger), E_INVALIDARG);
  EXPECT_EQ(root->RemoveChildDeferred(child), 0);
  EXPECT_EQ(root->GetIdleRequestCount(), 1);
  EXPECT_FALSE(child->GetLayout()->visible);
  EXPECT_EQ(root->GetChildren().GetCount(), 1u);
  IdleDriver idle(app);
  idle.Run();
  EXPECT_EQ(root->GetChildren().GetCount(), 0u);
  EXPECT_TRUE(child->GetParent().IsNull());
  EXPECT_EQ(root->GetIdleRequestCount(), 0);
  EXPECT_EQ(window->GetRegistrationCount(), 0);
}

// A tree whose members subscribe to each other (child at parent, parent at child, sibling at
// sibling) and hold idle requests is freed when its last outside reference goes; the
// sanitizer's leak check fails the test otherwise.
class Subscriber : public LControl {
 public:
  static inline int alive = 0;
  Subscriber(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {
    ++alive;
  }
  ~Subscriber() override { --alive; }
  ZQRESULT Initialize() override {
    LControl::Initialize();
    // Each child listens to its parent, and the parent (initialised after its children)
    // to each child.
    auto handler = static_cast<LControlHandlerMap<LControl>::Handler>(&Subscriber::OnAny);
    if (!mParentRCPtr.IsNull()) {
      GetHandlerMap()->RegisterForNotification(handler, mParentRCPtr, NID_VALUE_CHANGE);
    }
    for (const ControlRCPtr& child : mChildren.GetChildren()) {
      GetHandlerMap()->RegisterForNotification(handler, child, NID_VALUE_CHANGE);
    }
    return 0;
  }
  NHRESULT OnAny(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) {
    ++heard;
    return NH_HANDLED;
  }
  int heard = 0;
};

TEST_F(ControlTest, CyclicTreesAreReleasedWithoutLeaks) {
  app.factory.Register(WideString(u"Test.Subscriber"), &CreateControlOf<Subscriber>);
  RCPtr<LControlDescriptor> top = SkinBuilder::Control(u"Test.Subscriber", u"top");
  for (const char16_t* name : {u"a", u"b", u"c"}) {
    RCPtr<LControlDescriptor> mid = SkinBuilder::Control(u"Test.Subscriber", name);
    for (const char16_t* leaf : {u"x", u"y"}) {
      SkinBuilder::AddChild(mid, SkinBuilder::Control(u"Test.Subscriber", leaf));
    }
    SkinBuilder::AddChild(top, mid);
  }
  {
    RCPtr<LControl> root = app.factory.CreateControl(top, {});
    ASSERT_FALSE(root.IsNull());
    EXPECT_EQ(Subscriber::alive, 10);
    RCPtr<LControl> a = root->GetChild(WideString(u"a"));
    a->SetValue(0.5);  // reaches its parent
    EXPECT_EQ(dynamic_cast<Subscriber*>(root.Get())->heard, 1);
    a->GetChild(WideString(u"x"))->RequestIdle();
    a = nullptr;
  }
  EXPECT_EQ(Subscriber::alive, 0);

  // The same through a window: the window lets its root control go on close.
  {
    RCPtr<LControl> root = app.factory.CreateControl(top, {});
    window->Attach(root);
    root->GetChild(WideString(u"b"))->RequestIdle();
    EXPECT_EQ(window->GetRegistrationCount(), 1);
  }
  window->Detach();
  EXPECT_EQ(Subscriber::alive, 0);
  EXPECT_EQ(window->GetRegistrationCount(), 0);
}

}  // namespace
}  // namespace ZQ::test
