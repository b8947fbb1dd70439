// Control and skin descriptors: sub-control order and sorted insertion, lookups and maxima,
// layouts, clones that share, identities of cloned sub-controls, skin installation, equality,
// and the descriptor registries.
#include "zq/skin/ControlDescriptor.h"

#include "SkinTestSupport.h"

namespace ZQ::test {
namespace {

// Every test must end with both registries empty. Tests that check absolute counts, such as the
// one on leaving the registries, depend on this.
class ControlDescriptorTest : public SkinTest {
 protected:
  // The test body's local pointers are gone by now, so a count above zero means that something
  // still holds a descriptor, for instance a reference cycle.
  void TearDown() override {
    SkinTest::TearDown();
    EXPECT_EQ(LControlDescriptor::GetRegistry().GetCount(), 0u);
    EXPECT_EQ(LSkinDescriptor::GetRegistry().GetCount(), 0u);
  }
};

// Each call returns a new object, so two calls with the same numbers give layouts that are equal
// but not identical.
RCPtr<LLayoutDescriptor> Layout(int32_t lOrder, int32_t tabStop = 0, int32_t zOrder = 0) {
  RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor);
  layout->lOrder = lOrder;
  layout->tabStop = tabStop;
  layout->zOrder = zOrder;
  return layout;
}

// The identity starts as "Owner:S:" plus the name, which makes it easy to see when a clone has
// been given another one.
RCPtr<LControlDescriptor> Sub(const char16_t* name, RCPtr<LLayoutDescriptor> layout) {
  RCPtr<LControlDescriptor> d =
      LControlDescriptor::Create(u"Framework.Label", name, u"Owner", u"S");
  // SetLayoutDescriptor refuses null with E_INVALIDARG, so a descriptor without a layout is made
  // by not calling it.
  if (layout) d->SetLayoutDescriptor(layout);
  return d;
}

// A descriptor of class `cls` with a skin of its own.
RCPtr<LControlDescriptor> Parent(const char16_t* cls = u"Framework.Panel",
                                 const char16_t* skin = u"Main") {
  RCPtr<LControlDescriptor> d = LControlDescriptor::Create(cls, u"panel", u"", skin);
  // The skin gets the descriptor's own class name, because installing a skin of another class
  // would rename the descriptor's class.
  d->SetSkinDescriptor(LSkinDescriptor::Create(skin, cls, d->GetControlIdentifier()));
  return d;
}

// Returns the names in list order. The descriptor must already have a skin, as the pointers are
// not checked.
std::vector<std::string> Names(const LControlDescriptor& d) {
  std::vector<std::string> names;
  const SubControlList& list = *d.GetSkinDescriptor()->GetSubControls();
  for (uint32_t i = 0; i < list.GetCount(); ++i)
    names.push_back(Text(list.GetAt(i)->GetControlName()));
  return names;
}

// The list is kept in ascending lOrder, and a control without a layout stays last even when others
// are added after it. The three with order 1 come out as "B", "b", "one", which is their order by
// character code and also the reverse of their insertion.
TEST_F(ControlDescriptorTest, SubControlOrder) {
  RCPtr<LControlDescriptor> parent = Parent();
  parent->AddSubControl(Sub(u"two", Layout(2)));
  parent->AddSubControl(Sub(u"none", nullptr));
  parent->AddSubControl(Sub(u"zero", Layout(0)));
  parent->AddSubControl(Sub(u"one", Layout(1)));
  parent->AddSubControl(Sub(u"b", Layout(1)));
  parent->AddSubControl(Sub(u"B", Layout(1)));
  EXPECT_EQ(Names(*parent), (std::vector<std::string>{"zero", "B", "b", "one", "two", "none"}));

  // Changing the order also moves the entry: -1 puts "two" ahead of "zero", whose order is 0.
  EXPECT_EQ(parent->SetSubControlOrder(u"two", -1, 5, 7), 0);
  EXPECT_EQ(Names(*parent), (std::vector<std::string>{"two", "zero", "B", "b", "one", "none"}));
  EXPECT_EQ(parent->SetSubControlOrder(u"nobody", 0, 0, 0), E_FAIL);
}

TEST_F(ControlDescriptorTest, FindAndMaxima) {
  RCPtr<LControlDescriptor> parent = Parent();
  // The 9s show that an empty list really writes 0 to all three outputs.
  int32_t l = 9, t = 9, z = 9;
  EXPECT_EQ(parent->GetSkinDescriptor()->GetMaxOrders(l, t, z), 0);
  EXPECT_EQ(std::vector<int32_t>({l, t, z}), std::vector<int32_t>({0, 0, 0}));

  // With all values negative, the maxima of lOrder and zOrder are the true ones, -2 and -4, but
  // the tab stop maximum does not go below 0 although both controls have -1.
  parent->AddSubControl(Sub(u"same", Layout(-3, -1, -5)));
  parent->AddSubControl(Sub(u"same", Layout(-2, -1, -4)));
  // Duplicate names are accepted. The lookup returns index 1, the later of the two, and it
  // respects case.
  EXPECT_EQ(parent->GetSkinDescriptor()->FindSubControl(u"same"), 1);
  EXPECT_EQ(parent->GetSkinDescriptor()->FindSubControl(u"Same"), -1);
  parent->GetSkinDescriptor()->GetMaxOrders(l, t, z);
  EXPECT_EQ(std::vector<int32_t>({l, t, z}), std::vector<int32_t>({-2, 0, -4}));
}

TEST_F(ControlDescriptorTest, LayoutsAndClonesShare) {
  RCPtr<LControlDescriptor> d = Sub(u"label", Layout(1));
  RCPtr<LLayoutDescriptor> first = d->GetLayoutDescriptor();
  // An equal layout is reported with 1 and the object already installed is kept, while a different
  // one replaces it and returns 0.
  EXPECT_EQ(d->SetLayoutDescriptor(Layout(1)), 1);
  EXPECT_EQ(d->GetLayoutDescriptor().Get(), first.Get());
  EXPECT_EQ(d->SetLayoutDescriptor(Layout(2)), 0);
  EXPECT_EQ(d->SetLayoutDescriptor(nullptr), E_INVALIDARG);

  // An empty name means that the clone keeps the name and, here, the identity.
  RCPtr<LControlDescriptor> copy = d->CloneWithName(WideString());
  EXPECT_EQ(Text(copy->GetControlName()), "label");
  EXPECT_EQ(Text(copy->GetControlIdentifier()->GetText()), "Owner:S:label");
  // The clone shares the layout object, so an edit through it shows in the original as well. To
  // change only one of them, install a new layout.
  copy->GetLayoutDescriptor()->lOrder = 7;
  EXPECT_EQ(d->GetLayoutDescriptor()->lOrder, 7);
  EXPECT_EQ(copy->GetFontDescriptor().Get(), d->GetFontDescriptor().Get());
  EXPECT_EQ(Text(d->CloneWithName(u"other")->GetControlName()), "other");
}

TEST_F(ControlDescriptorTest, TopLevelClonesKeepTheirAppSkinWhenItExists) {
  const WideString full(u"Main--Hd");
  RCPtr<LControlDescriptor> top =
      LControlDescriptor::CreateForAppSkin(u"ControlPanel.Main", u"main", &full);
  EXPECT_EQ(Text(top->GetControlIdentifier()->GetText()), "-App-:Main--Hd:main");
  // With no query installed, the clone of a top-level descriptor gets no identity at all.
  EXPECT_TRUE(top->CloneWithName(WideString())->GetControlIdentifier().IsNull());
  // The query is asked with the full name, suffix included. Once it confirms that the app skin
  // exists, the clone gets the very same identifier object as the original.
  LControlDescriptor::SetAppSkinQuery([](const WideString& name) { return name == u"Main--Hd"; });
  EXPECT_EQ(top->CloneWithName(WideString())->GetControlIdentifier().Get(),
            top->GetControlIdentifier().Get());
  // The query is static and would otherwise stay in force for the tests that follow.
  LControlDescriptor::SetAppSkinQuery(nullptr);
}

TEST_F(ControlDescriptorTest, ClonedSubControlsTakeTheSkinsIdentity) {
  RCPtr<LControlDescriptor> parent = Parent(u"Framework.ComboBox", u"Default");
  // The clone takes its owner and skin from the parent's skin, so "Owner:S:popupMenu" becomes
  // "Framework.ComboBox:Default:popupMenu".
  parent->AddSubControlClone(Sub(u"popupMenu", Layout(0)));
  const RCPtr<LControlDescriptor>& clone = parent->GetSkinDescriptor()->GetSubControls()->GetAt(0);
  EXPECT_EQ(Text(clone->GetControlIdentifier()->GetText()), "Framework.ComboBox:Default:popupMenu");
}

// A skin built for another skin name gets its sub-controls re-identified: the descriptor's
// skin becomes a clone with clones of the sub-controls, and the given skin is left as it was.
TEST_F(ControlDescriptorTest, InstallingASkinOfAnotherIdentity) {
  RCPtr<LControlDescriptor> source = Parent(u"Framework.Button", u"Big");
  source->AddSubControlClone(Sub(u"icon", Layout(0)));
  RCPtr<LSkinDescriptor> big = source->GetSkinDescriptor();

  RCPtr<LControlDescriptor> target = Parent(u"Framework.Button", u"Small");
  target->SetSkinDescriptor(big);
  EXPECT_NE(target->GetSkinDescriptor().Get(), big.Get());
  const RCPtr<LControlDescriptor>& icon = target->GetSkinDescriptor()->GetSubControls()->GetAt(0);
  // The identity names the skin that was installed, "Big", not the "Small" one it replaced.
  EXPECT_EQ(Text(icon->GetControlIdentifier()->GetText()), "Framework.Button:Big:icon");
  // The new skin points to the target's control, while the given skin still points to its source,
  // as checked below.
  EXPECT_EQ(target->GetSkinDescriptor()->GetControlIdentifier().Get(),
            target->GetControlIdentifier().Get());
  EXPECT_EQ(big->GetSubControls()->GetCount(), 1u);
  EXPECT_NE(big->GetSubControls()->GetAt(0).Get(), icon.Get());
  EXPECT_EQ(big->GetControlIdentifier().Get(), source->GetControlIdentifier().Get());

  // A skin of another class name renames the descriptor's class.
  RCPtr<LControlDescriptor> plain = LControlDescriptor::Create(u"Framework.Label", u"x", u"", u"");
  RCPtr<LSkinDescriptor> labelSkin = LSkinDescriptor::Create(u"Main", u"Framework.Text", nullptr);
  // This skin has no sub-controls and is installed as the same object, not as a clone.
  plain->SetSkinDescriptor(labelSkin);
  EXPECT_EQ(Text(plain->GetClassName()), "Framework.Text");
  EXPECT_EQ(plain->GetSkinDescriptor().Get(), labelSkin.Get());
}

TEST_F(ControlDescriptorTest, Equality) {
  RCPtr<LControlDescriptor> a =
      LControlDescriptor::Create(u"Framework.Panel", u"panel", u"Owner", u"S");
  a->SetSkinDescriptor(
      LSkinDescriptor::Create(u"S", u"Framework.Panel", a->GetControlIdentifier()));
  a->SetLayoutDescriptor(Layout(1));
  RCPtr<LControlDescriptor> b = a->CloneWithName(WideString());
  EXPECT_TRUE(*a == *b);
  // Installing a layout replaces only b's pointer, so a keeps order 1 and the two differ.
  b->SetLayoutDescriptor(Layout(2));
  EXPECT_FALSE(*a == *b);
  // This is a new object with the old value, so layouts are compared by content.
  b->SetLayoutDescriptor(Layout(1));
  EXPECT_TRUE(*a == *b);
  // Negating a's value makes the two differ whatever the default is.
  b->SetFontInheritsFromParent(!a->GetFontInheritsFromParent());
  EXPECT_FALSE(*a == *b);
  b->SetFontInheritsFromParent(a->GetFontInheritsFromParent());
  RCPtr<LCreateParamTable> params(new LCreateParamTable);
  params->SetParam(u"WANTS_TAB", u"true", 0);
  b->SetCreateParams(params);
  EXPECT_FALSE(*a == *b);
  // The table is copied, so equality here rests on the parameters and not on a shared object.
  a->SetCreateParams(RCPtr<LCreateParamTable>(new LCreateParamTable(params->GetParams())));
  EXPECT_TRUE(*a == *b);
  // Adding gives a skin a list of its own; equal lists hold the same descriptor objects.
  RCPtr<LControlDescriptor> child = Sub(u"child", Layout(0));
  a->AddSubControl(child);
  EXPECT_FALSE(*a == *b);
  b->AddSubControl(child);
  EXPECT_TRUE(*a == *b);
  // Both lists now have equal contents, but their second children are separate objects, and that
  // is enough to make the descriptors unequal.
  b->AddSubControl(Sub(u"child", Layout(0)));
  a->AddSubControl(Sub(u"child", Layout(0)));
  EXPECT_FALSE(*a == *b);
}

// Skin clones copy the look entries (same bases, parts unless omitted) and share the
// sub-control list; CopyLookParts takes the parts of the even positions only.
TEST_F(ControlDescriptorTest, SkinClonesAndLookParts) {
  RCPtr<LDockedPart> client = LDockedPart::Create(
      LVisualPartDescriptor::CreateColorizerPart(SolidColorizer(1, 0, 0), {2, 2}, 0, 1.0f, {}),
      {15, 0, 0, 0, 0});
  // Both docked parts wrap the same visual part but are separate objects, so the pointer checks
  // below can tell which one an entry holds.
  RCPtr<LDockedPart> other = LDockedPart::Create(client->GetPart(), {15, 1, 1, 1, 1});
  RCPtr<LLookDescriptorBase> base = LLookDescriptorBase::Create(client, nullptr, nullptr);
  RCPtr<LSkinDescriptor> skin = LSkinDescriptor::Create(u"Main", u"Framework.Button", nullptr);
  for (int i = 0; i < 3; ++i) {
    RCPtr<LLookDescriptor> entry = LLookDescriptor::Create(base);
    entry->SetOwnClientPart(other);
    skin->GetLookList()->Add(entry);
  }
  // The null entry at position 3 checks that cloning keeps empty places, so that positions still
  // match between the lists.
  skin->GetLookList()->Add(RCPtr<LLookDescriptor>());

  // The first clone is renamed and keeps the entries' own parts; the second has an empty name,
  // which keeps the identifier, and drops the parts.
  RCPtr<LSkinDescriptor> kept = skin->CloneWithName(u"Big", false);
  RCPtr<LSkinDescriptor> bare = skin->CloneWithName(WideString(), true);
  EXPECT_EQ(Text(kept->GetSkinIdentifier()->GetText()), "Framework.Button:Big");
  EXPECT_EQ(bare->GetSkinIdentifier().Get(), skin->GetSkinIdentifier().Get());
  EXPECT_EQ(kept->GetSubControls().Get(), skin->GetSubControls().Get());
  ASSERT_EQ(kept->GetLookList()->GetCount(), 4u);
  // The entries are new objects, but the parts in them are shared with the source.
  EXPECT_NE(kept->GetLookList()->GetAt(0).Get(), skin->GetLookList()->GetAt(0).Get());
  EXPECT_EQ(kept->GetLookList()->GetAt(0)->GetOwnClientPart().Get(), other.Get());
  EXPECT_TRUE(bare->GetLookList()->GetAt(0)->GetOwnClientPart().IsNull());
  EXPECT_TRUE(kept->GetLookList()->GetAt(3).IsNull());

  EXPECT_EQ(bare->CopyLookParts(nullptr), E_INVALIDARG);
  EXPECT_EQ(bare->CopyLookParts(skin.Get()), 0);
  const LookList& looks = *bare->GetLookList();
  EXPECT_EQ(looks.GetAt(0)->GetOwnClientPart().Get(), other.Get());
  // Position 1 is odd, so it stays without a part, while 0 and 2 receive theirs from the source.
  EXPECT_TRUE(looks.GetAt(1)->GetOwnClientPart().IsNull());
  EXPECT_EQ(looks.GetAt(2)->GetOwnClientPart().Get(), other.Get());
}

TEST_F(ControlDescriptorTest, DescriptorsLeaveTheirRegistries) {
  RCPtr<LControlDescriptor> parent = Parent();
  parent->AddSubControlClone(Sub(u"a", Layout(0)));
  EXPECT_EQ(LControlDescriptor::GetRegistry().GetCount(), 2u);  // the temporary one is gone
  EXPECT_EQ(LSkinDescriptor::GetRegistry().GetCount(), 1u);
  // This pointer keeps the child alive after its parent is released. The parent's skin has no
  // other holder and goes with it.
  RCPtr<LControlDescriptor> child = parent->GetSkinDescriptor()->GetSubControls()->GetAt(0);
  parent = nullptr;
  EXPECT_EQ(LControlDescriptor::GetRegistry().GetCount(), 1u);
  EXPECT_EQ(LSkinDescriptor::GetRegistry().GetCount(), 0u);
}

// A descriptor under its own skin (directly, below a sub-control, or through a clone that
// shares a skin's sub-controls) would hold itself alive for ever: those insertions are refused.
TEST_F(ControlDescriptorTest, ADescriptorNeverHoldsItselfBelowItsSkin) {
  RCPtr<LControlDescriptor> top = Parent();
  RCPtr<LControlDescriptor> middle = Parent(u"Framework.Group", u"Inner");
  ASSERT_GE(top->AddSubControl(middle), 0);
  EXPECT_EQ(top->AddSubControl(top), E_INVALIDARG);
  // The skin of top already holds middle, so this insertion would close a circle.
  EXPECT_EQ(middle->AddSubControl(top), E_INVALIDARG);
  // A clone of top would be a new object, but it would share the sub-control list that contains
  // middle, so middle would still end up below itself.
  EXPECT_EQ(middle->AddSubControlClone(top), E_INVALIDARG);
  // The refused calls must also leave both lists as they were.
  EXPECT_EQ(top->GetSkinDescriptor()->GetSubControls()->GetCount(), 1u);
  EXPECT_EQ(middle->GetSkinDescriptor()->GetSubControls()->GetCount(), 0u);
}

}  // namespace
}  // namespace ZQ::test
