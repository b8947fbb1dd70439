// The skin editing operations: text comparisons, skin names and copies of a class's skins,
// application skins found by name and suffixes, the editor's skin absent, and renames of a
// descriptor's class and control that re-key its identity.
#include <gtest/gtest.h>

#include <string>

#include "zq/editor/SkinEditing.h"
#include "zq/skin/DescriptorQueries.h"

namespace ZQ::test {
namespace {

// Exercises the skin editing helpers on small descriptors and identifiers built inside each test.
// Many checks compare raw pointers rather than contents, because identifiers made from equal parts
// are expected to be one shared object. Lookups by class name take no descriptor as argument, so
// they depend on the descriptors the test keeps alive in its local pointers. The two text helpers
// convert between wide strings and the literals used in the expectations.
std::string Text(const WideString& text) { return text.ToOther().GetString(); }

WideStringArray Strings(std::initializer_list<const char16_t*> items) {
  WideStringArray out;
  for (const char16_t* item : items) out.InsertAt(out.GetCount(), WideString(item));
  return out;
}

TEST(SkinEditingTest, TextComparisons) {
  const RCPtr<LSkinIdentifier> a = LSkinIdentifier::Create(WideString(u"A"), WideString(u"x"));
  const RCPtr<LSkinIdentifier> b = LSkinIdentifier::Create(WideString(u"B"), WideString(u"x"));
  const RCPtr<LSkinIdentifier> colon = LSkinIdentifier::Create(WideString(u"A:x"), WideString());
  // Equal texts compare as true, so this is a "not after" test and not the strict order std::sort
  // requires.
  EXPECT_TRUE(CompareByText(*a, *a));
  EXPECT_TRUE(CompareByText(*a, *b));
  EXPECT_FALSE(CompareByText(*b, *a));
  EXPECT_FALSE(EqualsByText(*a, nullptr));
  EXPECT_TRUE(EqualsByText(*a, a.Get()));
  EXPECT_FALSE(EqualsByText(*a, b.Get()));
  // ("A", "x:") and ("A:x", "") are two identifiers of one text.
  const RCPtr<LSkinIdentifier> same = LSkinIdentifier::Create(WideString(u"A"), WideString(u"x:"));
  // Identity follows the pair of parts, so equal text does not make two identifiers the same
  // object.
  EXPECT_NE(same.Get(), colon.Get());
  EXPECT_TRUE(EqualsByText(*same, colon.Get()));
}

TEST(SkinEditingTest, ATextNumberPairShowsItsTextAndKeepsItsNumber) {
  const RCPtr<LTaggableObject> item = CreateTextNumberPair(WideString(u"Deutsch"), 0x0407);
  EXPECT_EQ(Text(item->ToString()), "Deutsch");
  const auto* pair = dynamic_cast<const LTextNumberPair*>(item.Get());
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->second, 0x0407u);
}

TEST(SkinEditingTest, SkinNamesAndCopiesOfAClass) {
  const RCPtr<LControlIdentifier> control =
      LControlIdentifier::Create(WideString(u"Owner"), WideString(u"S"), WideString(u"knob"));
  // The skin name comes first here and the class second, while LSkinIdentifier::Create takes the
  // class first. Only this descriptor gets a control identifier, which later tells whether a copy
  // came from it or from the second "Dark".
  const RCPtr<LSkinDescriptor> dark =
      LSkinDescriptor::Create(WideString(u"Dark"), WideString(u"My.Knob"), control);
  const RCPtr<LSkinDescriptor> bright =
      LSkinDescriptor::Create(WideString(u"Bright"), WideString(u"My.Knob"), {});
  const RCPtr<LSkinDescriptor> again =
      LSkinDescriptor::Create(WideString(u"Dark"), WideString(u"My.Knob"), {});
  // The old entry shows that the call replaces the array's contents instead of appending. Three
  // descriptors give two names, since "Dark" counts once, and "Bright" comes first although it was
  // created later.
  WideStringArray names = Strings({u"stale"});
  EXPECT_EQ(SkinUtils::GetSkinNames(WideString(u"My.Knob"), names), 2);
  EXPECT_EQ(Text(names.GetAt(0)), "Bright");
  EXPECT_EQ(Text(names.GetAt(1)), "Dark");
  EXPECT_EQ(SkinUtils::GetSkinNames(WideString(u"Other"), names), 0);
  EXPECT_EQ(names.GetCount(), 0u);

  const RCPtr<LSkinDescriptor> copy = SkinUtils::CloneSkin(WideString(u"My.Knob"), WideString(u"Dark"));
  ASSERT_FALSE(copy.IsNull());
  // The copy is a new descriptor but shares both identifier objects with its source.
  EXPECT_NE(copy.Get(), dark.Get());
  EXPECT_EQ(copy->GetSkinIdentifier().Get(), dark->GetSkinIdentifier().Get());
  EXPECT_EQ(copy->GetControlIdentifier().Get(), control.Get());  // the first of that skin

  // The count is taken before a lookup that fails, to show that asking for an unknown skin leaves
  // no entry behind in the registry.
  const uint32_t identifiers = LSkinIdentifier::GetRegistry().GetCount();
  EXPECT_TRUE(SkinUtils::CloneSkin(WideString(u"My.Knob"), WideString(u"None")).IsNull());
  EXPECT_EQ(LSkinIdentifier::GetRegistry().GetCount(), identifiers);  // the lookup's own is gone
}

TEST(SkinEditingTest, ApplicationSkinsAreFoundByNameAndSuffixesIgnoringCase) {
  const auto skin = [](const char16_t* name, std::initializer_list<const char16_t*> suffixes) {
    return LAppSkin::Create(AppSkinName(WideString(name), Strings(suffixes)), {}, {}, {});
  };
  // The first two skins differ only in case and so count as the same name and suffixes; the third
  // has the name alone.
  const RCPtr<LAppSkin> main = skin(u"Main", {u"Hd"});
  const RCPtr<LAppSkin> later = skin(u"main", {u"HD"});
  const RCPtr<LAppSkin> plain = skin(u"Main", {});
  const RCPtr<LApplicationDescriptor> app =
      LApplicationDescriptor::Create(WideString(u"App"), {main, later, plain});
  const auto find = [&](const char16_t* name, std::initializer_list<const char16_t*> suffixes) {
    return FindAppSkin(*app, AppSkinName(WideString(name), Strings(suffixes))).Get();
  };
  EXPECT_EQ(find(u"MAIN", {u"hd"}), later.Get());  // the last match
  EXPECT_EQ(find(u"MAIN", {}), plain.Get());
  // The whole suffix list must match: one extra suffix finds nothing, even though "Hd" alone
  // would. A name that merely starts with "Main" does not match either.
  EXPECT_EQ(find(u"Main", {u"Hd", u"x"}), nullptr);
  EXPECT_EQ(find(u"Mains", {}), nullptr);
  EXPECT_TRUE(GetSkinningAppSkin(*app).IsNull());
  EXPECT_TRUE(GetSkinningAppSkin().IsNull());  // no application running
  const RCPtr<LAppSkin> own = skin(kSkinningAppSkinName, {});
  // Adding to the list returned by GetSkins changes the application itself, so the same query that
  // was null above now finds the new skin.
  app->GetSkins().push_back(own);
  EXPECT_EQ(GetSkinningAppSkin(*app).Get(), own.Get());
}

TEST(SkinEditingTest, RenamesReKeyTheDescriptorsIdentity) {
  const RCPtr<LControlDescriptor> d = LControlDescriptor::Create(
      WideString(u"My.Knob"), WideString(u"knob"), WideString(u"My.Panel"), WideString(u"S"));
  d->SetSkinDescriptor(LSkinDescriptor::Create(WideString(u"Dark"), WideString(u"My.Knob"), {}));
  // The results differ by outcome: an empty name is refused with E_INVALIDARG, the current name
  // gives 1 as nothing changes, and a new name gives 0.
  EXPECT_EQ(SetDescriptorClassName(*d, WideString()), E_INVALIDARG);
  EXPECT_EQ(SetDescriptorClassName(*d, WideString(u"My.Knob")), 1);
  EXPECT_EQ(SetDescriptorClassName(*d, WideString(u"My.Dial")), 0);
  EXPECT_EQ(Text(d->GetClassName()), "My.Dial");
  // The attached skin descriptor must follow the rename: its class part becomes "My.Dial" while
  // its skin name stays "Dark".
  EXPECT_EQ(d->GetSkinDescriptor()->GetSkinIdentifier().Get(),
            LSkinIdentifier::Create(WideString(u"My.Dial"), WideString(u"Dark")).Get());

  EXPECT_EQ(SetDescriptorControlName(*d, WideString()), E_INVALIDARG);
  EXPECT_EQ(SetDescriptorControlName(*d, WideString(u"knob")), 1);
  EXPECT_EQ(SetDescriptorControlName(*d, WideString(u"Knob")), 0);  // case matters
  // The parts go in as owner, skin and control name, unlike LControlDescriptor::Create above,
  // which takes class, name, owner and skin.
  const RCPtr<LControlIdentifier> renamed =
      LControlIdentifier::Create(WideString(u"My.Panel"), WideString(u"S"), WideString(u"Knob"));
  EXPECT_EQ(d->GetControlIdentifier().Get(), renamed.Get());
  // The skin descriptor was created without a control identifier, yet after the rename it holds
  // the same one as its control descriptor.
  EXPECT_EQ(d->GetSkinDescriptor()->GetControlIdentifier().Get(), renamed.Get());
}

}  // namespace
}  // namespace ZQ::test
