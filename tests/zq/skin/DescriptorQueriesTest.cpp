// Queries across the skin model and the bulk edits: paths, owners and defining descriptors,
// class and skin names, renames of classes and skins, and propagation over a snapshot of the
// registry.
#include "zq/skin/DescriptorQueries.h"

#include "SkinTestSupport.h"

namespace ZQ::test {
namespace {

class DescriptorQueriesTest : public SkinTest {
 protected:
  void TearDown() override {
    app = nullptr;
    top = view = icon = nullptr;
    SkinTest::TearDown();
    EXPECT_EQ(LControlDescriptor::GetRegistry().GetCount(), 0u);
    EXPECT_EQ(LSkinDescriptor::GetRegistry().GetCount(), 0u);
  }

  // App skin "Main" with a top-level "main" of class ControlPanel.MainControl, whose skin
  // (ControlPanel.MainControl, Default) holds "view" of class Framework.Button, whose skin
  // (Framework.Button, Default) holds "icon" of class Framework.Label.
  void Build() {
    RCPtr<LControlDescriptor> main =
        LControlDescriptor::Create(u"ControlPanel.MainControl", u"main", u"", u"Loading");
    main->SetSkinDescriptor(LSkinDescriptor::Create(u"Default", u"ControlPanel.MainControl",
                                                    main->GetControlIdentifier()));
    view = LControlDescriptor::Create(u"Framework.Button", u"view", u"ControlPanel.MainControl",
                                      u"Default");
    view->SetLayoutDescriptor(RCPtr<LLayoutDescriptor>(new LLayoutDescriptor));
    view->SetSkinDescriptor(
        LSkinDescriptor::Create(u"Default", u"Framework.Button", view->GetControlIdentifier()));
    icon = LControlDescriptor::Create(u"Framework.Label", u"icon", u"Framework.Button", u"Default");
    icon->SetLayoutDescriptor(RCPtr<LLayoutDescriptor>(new LLayoutDescriptor));
    view->AddSubControl(icon);
    main->AddSubControl(view);
    app = LApplicationDescriptor::Create(
        u"App",
        {LAppSkin::Create(AppSkinName(u"Main", WideStringArray()), nullptr, nullptr, {main})});
    top = main;
  }

  RCPtr<LApplicationDescriptor> app;
  RCPtr<LControlDescriptor> top, view, icon;
};

WideStringArray Path(std::vector<const char16_t*> names) {
  WideStringArray path;
  for (const char16_t* n : names) path.Add(n);
  return path;
}

TEST_F(DescriptorQueriesTest, Paths) {
  Build();
  DescriptorList out;
  EXPECT_EQ(ResolveDescriptorPath(*app, Path({u"Main"}), out), E_INVALIDARG);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(ResolveDescriptorPath(*app, Path({u"Main", u"main", u"view", u"icon"}), out), 0);
  EXPECT_EQ(out, (DescriptorList{top, view, icon}));
  EXPECT_EQ(ResolveDescriptorPath(*app, Path({u"Main", u"main", u"view", u"missing"}), out),
            E_FAIL);
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(ResolveDescriptorPath(*app, Path({u"Other", u"main"}), out), E_FAIL);
  EXPECT_EQ(ResolveDescriptorPath(*app, Path({u"Main", u"nobody"}), out), E_FAIL);
}

TEST_F(DescriptorQueriesTest, OwnersAndDefiningDescriptors) {
  Build();
  EXPECT_TRUE(FindOwnerDescriptor(*app, *top).IsNull());
  EXPECT_EQ(FindOwnerDescriptor(*app, *view).Get(), top.Get());
  EXPECT_EQ(FindOwnerDescriptor(*app, *icon).Get(), view.Get());
  EXPECT_EQ(FindDefiningDescriptor(*app, *icon).Get(), icon.Get());
  EXPECT_EQ(FindDefiningDescriptor(*app, *top).Get(), top.Get());
  EXPECT_EQ(FindAppSkinForControl(*app, *top).Get(), app->GetSkins()[0].Get());
  EXPECT_TRUE(FindAppSkinForControl(*app, *view).IsNull());
  EXPECT_EQ(FindDescriptorByIdentifier(top, icon->GetControlIdentifier().Get()).Get(), icon.Get());
  EXPECT_EQ(FindDescriptorByClassAndSkin(top, u"Framework.Button", u"Default").Get(), view.Get());
  EXPECT_EQ(
      FindSkinDescriptorByIdentifier(view->GetSkinDescriptor()->GetSkinIdentifier().Get()).Get(),
      view->GetSkinDescriptor().Get());
}

TEST_F(DescriptorQueriesTest, ClassAndSkinNames) {
  Build();
  RCPtr<LControlDescriptor> second =
      LControlDescriptor::Create(u"Framework.Button", u"b2", u"X", u"Y");
  RCPtr<LSkinDescriptor> big = LSkinDescriptor::Create(u"Big", u"Framework.Button", nullptr);
  RCPtr<LSkinDescriptor> again = LSkinDescriptor::Create(u"Big", u"Framework.Button", nullptr);
  WideStringArray names;
  EXPECT_EQ(GetAllClassNames(names), 3);
  EXPECT_EQ(Text(names.GetAt(0)), "ControlPanel.MainControl");
  EXPECT_EQ(Text(names.GetAt(1)), "Framework.Button");
  EXPECT_EQ(GetSkinNames(u"Framework.Button", names), 2);
  EXPECT_EQ(Text(names.GetAt(0)), "Big");
  EXPECT_EQ(Text(names.GetAt(1)), "Default");
}

TEST_F(DescriptorQueriesTest, RenameClass) {
  Build();
  // An empty new name keeps the class names, yet moves the owned sub-controls to the empty
  // owner, and counts the descriptors of the class.
  EXPECT_EQ(RenameClass(u"Framework.Button", u"", {}), 1);
  EXPECT_EQ(Text(view->GetClassName()), "Framework.Button");
  EXPECT_EQ(Text(icon->GetControlIdentifier()->GetText()), "-App-:Default:icon");

  EXPECT_EQ(RenameClass(u"ControlPanel.MainControl", u"ControlPanel.Main", {view}), 1);
  EXPECT_EQ(Text(top->GetClassName()), "ControlPanel.Main");
  EXPECT_EQ(Text(top->GetSkinDescriptor()->GetSkinIdentifier()->GetText()),
            "ControlPanel.Main:Default");
  // `view` was excluded: it keeps its identity under the old owner.
  EXPECT_EQ(Text(view->GetControlIdentifier()->GetText()), "ControlPanel.MainControl:Default:view");
}

TEST_F(DescriptorQueriesTest, RenameSkin) {
  Build();
  RCPtr<LSkinIdentifier> skin = view->GetSkinDescriptor()->GetSkinIdentifier();
  EXPECT_EQ(RenameSkin(skin, u"Round", {}), 1);
  EXPECT_EQ(Text(view->GetSkinDescriptor()->GetSkinIdentifier()->GetText()),
            "Framework.Button:Round");
  EXPECT_EQ(Text(icon->GetControlIdentifier()->GetText()), "Framework.Button:Round:icon");
}

// The editor names the class or skin to rename by a descriptor's own field; the first
// descriptor renamed changes that field, and the rest must still be matched by the old name.
TEST_F(DescriptorQueriesTest, RenamesTakeTheOldNameFromARenamedDescriptor) {
  std::vector<RCPtr<LControlDescriptor>> knobs;
  for (const char16_t* name : {u"a", u"b"}) {
    RCPtr<LControlDescriptor> d = LControlDescriptor::Create(u"Framework.Knob", name, u"O", u"S");
    d->SetSkinDescriptor(LSkinDescriptor::Create(u"Red", u"Framework.Knob", nullptr));
    knobs.push_back(d);
  }
  ASSERT_EQ(knobs[0]->GetSkinDescriptor()->GetSkinIdentifier().Get(),
            knobs[1]->GetSkinDescriptor()->GetSkinIdentifier().Get());
  EXPECT_EQ(RenameSkin(knobs[0]->GetSkinDescriptor()->GetSkinIdentifier(), u"Blue", {}), 2);
  for (const RCPtr<LControlDescriptor>& d : knobs) {
    EXPECT_EQ(Text(d->GetSkinDescriptor()->GetSkinIdentifier()->GetText()), "Framework.Knob:Blue");
  }
  EXPECT_EQ(RenameClass(knobs[0]->GetClassName(), u"Framework.Dial", {}), 2);
  for (const RCPtr<LControlDescriptor>& d : knobs) {
    EXPECT_EQ(Text(d->GetClassName()), "Framework.Dial");
  }
}

// Replacing the first target's skin releases the sub-control its old skin held, which was
// registered before it; a walk over live indices would then step over the second target.
TEST_F(DescriptorQueriesTest, PropagationWalksASnapshot) {
  const auto target = [](const char16_t* sub) {
    // The sub-control is registered before its parent, so it leaves the registry at a lower
    // index than the target being edited.
    RCPtr<LControlDescriptor> child;
    if (sub != nullptr) {
      child = LControlDescriptor::Create(u"Framework.Label", sub, u"", u"");
      child->SetLayoutDescriptor(RCPtr<LLayoutDescriptor>(new LLayoutDescriptor));
    }
    RCPtr<LControlDescriptor> d = LControlDescriptor::Create(u"Framework.Panel", u"t", u"O", u"S");
    d->SetSkinDescriptor(
        LSkinDescriptor::Create(u"S", u"Framework.Panel", d->GetControlIdentifier()));
    if (child) d->AddSubControl(child);
    return d;
  };
  RCPtr<LControlDescriptor> first = target(u"dropped");
  RCPtr<LControlDescriptor> second = target(nullptr);
  ASSERT_EQ(first->GetControlIdentifier().Get(), second->GetControlIdentifier().Get());
  RCPtr<LControlDescriptor> source =
      LControlDescriptor::Create(u"Framework.Panel", u"src", u"O", u"T");
  source->SetSkinDescriptor(
      LSkinDescriptor::Create(u"T", u"Framework.Panel", source->GetControlIdentifier()));
  source->SetFontInheritsFromParent(true);
  const uint32_t before = LControlDescriptor::GetRegistry().GetCount();
  EXPECT_EQ(PropagateDescriptor(first->GetControlIdentifier().Get(), *source, {}), 2);
  EXPECT_TRUE(first->GetFontInheritsFromParent());
  EXPECT_TRUE(second->GetFontInheritsFromParent());
  EXPECT_EQ(first->GetFontDescriptor().Get(), second->GetFontDescriptor().Get());
  EXPECT_NE(first->GetFontDescriptor().Get(), source->GetFontDescriptor().Get());
  EXPECT_EQ(LControlDescriptor::GetRegistry().GetCount(), before - 1);  // "dropped" is gone
}

TEST_F(DescriptorQueriesTest, PropagateLookList) {
  Build();
  RCPtr<LSkinDescriptor> source = LSkinDescriptor::Create(u"Default", u"Framework.Button", nullptr);
  RCPtr<LLookDescriptorBase> base = LLookDescriptorBase::Create(
      LDockedPart::Create(
          LVisualPartDescriptor::CreateColorizerPart(SolidColorizer(1, 0, 0), {2, 2}, 0, 1.0f, {}),
          {15, 0, 0, 0, 0}),
      nullptr, nullptr);
  source->GetLookList()->Add(LLookDescriptor::Create(base));
  source->GetLookList()->Add(RCPtr<LLookDescriptor>());
  EXPECT_EQ(PropagateLookList(view->GetSkinDescriptor()->GetSkinIdentifier().Get(), *source, {}),
            1);
  const LookList& looks = *view->GetSkinDescriptor()->GetLookList();
  ASSERT_EQ(looks.GetCount(), 2u);
  EXPECT_NE(looks.GetAt(0).Get(), source->GetLookList()->GetAt(0).Get());
  EXPECT_EQ(looks.GetAt(0)->GetBase().Get(), base.Get());
  EXPECT_TRUE(looks.GetAt(1).IsNull());
}

}  // namespace
}  // namespace ZQ::test
