// Identifiers: interning by names (not by text form), the application owner, null control identifiers,
// case sensitivity and the sorted registry.
#include "zq/skin/Identifier.h"

#include "SkinTestSupport.h"

namespace ZQ::test {
namespace {

using IdentifierTest = SkinTest;

// A null control picks the two-part identifier, whose text is owner:skin; otherwise the control
// name follows as a third part. The first two rows differ in the owner passed, empty and "-App-",
// and expect the same text, so an empty owner is written out as "-App-".
TEST_F(IdentifierTest, TextFormsAndInterning) {
  struct Case {
    const char16_t* owner;
    const char16_t* skin;
    const char16_t* control;
    const char* text;
  } cases[] = {
      {u"", u"Main", nullptr, "-App-:Main"},
      {u"-App-", u"Main", nullptr, "-App-:Main"},
      {u"Framework.ComboBox", u"Default", nullptr, "Framework.ComboBox:Default"},
      {u"", u"Main", u"mainControl", "-App-:Main:mainControl"},
      {u"Framework.ComboBox", u"Default", u"popupMenu", "Framework.ComboBox:Default:popupMenu"},
  };
  for (const Case& c : cases) {
    if (c.control == nullptr) {
      RCPtr<LSkinIdentifier> id = LSkinIdentifier::Create(c.owner, c.skin);
      EXPECT_EQ(Text(id->ToString()), c.text);
    } else {
      RCPtr<LControlIdentifier> id = LControlIdentifier::Create(c.owner, c.skin, c.control);
      EXPECT_EQ(Text(id->ToString()), c.text);
    }
  }
}

TEST_F(IdentifierTest, EqualTextsAreOneObject) {
  RCPtr<LSkinIdentifier> app = LSkinIdentifier::Create(u"", u"Main");
  // Comparing addresses shows that Create hands back the registered object and not an equal copy.
  // That needs app to stay held, since an identifier nobody holds leaves the registry.
  EXPECT_EQ(LSkinIdentifier::Create(u"-App-", u"Main").Get(), app.Get());
  // Both temporaries live until the comparison ends, so the two addresses belong to objects that
  // exist at the same time.
  EXPECT_NE(LSkinIdentifier::Create(u"framework.x", u"Main").Get(),
            LSkinIdentifier::Create(u"Framework.x", u"Main").Get());

  RCPtr<LControlIdentifier> control = LControlIdentifier::Create(u"-App-", u"Main", u"view");
  EXPECT_EQ(LControlIdentifier::Create(u"", u"Main", u"view").Get(), control.Get());
  EXPECT_EQ(control->GetSkinIdentifier().Get(), app.Get());
}

// Names holding ":" give texts that coincide; the names still tell the skins apart.
TEST_F(IdentifierTest, PairsWhoseTextsCoincideAreDistinct) {
  // The pairs (a:b, c) and (a, b:c) both join to a:b:c.
  RCPtr<LSkinIdentifier> ab = LSkinIdentifier::Create(u"a:b", u"c");
  RCPtr<LSkinIdentifier> a = LSkinIdentifier::Create(u"a", u"b:c");
  EXPECT_EQ(Text(ab->GetText()), Text(a->GetText()));
  EXPECT_NE(ab.Get(), a.Get());
  EXPECT_EQ(Text(a->GetOwnerName()), "a");
  EXPECT_EQ(LSkinIdentifier::Create(u"a:b", u"c").Get(), ab.Get());
  RCPtr<LControlIdentifier> x = LControlIdentifier::Create(u"O", u"s:t", u"u");
  RCPtr<LControlIdentifier> y = LControlIdentifier::Create(u"O", u"s", u"t:u");
  EXPECT_NE(x.Get(), y.Get());
  // With x held as well, a lookup that went by the text O:s:t:u alone could return x here.
  EXPECT_EQ(LControlIdentifier::Create(u"O", u"s", u"t:u").Get(), y.Get());
}

TEST_F(IdentifierTest, AnEmptyControlNameGivesNullAndRegistersNothing) {
  EXPECT_TRUE(LControlIdentifier::Create(u"Owner", u"Skin", u"").IsNull());
  // The skin identifier for Owner and Skin must not be left behind either. The counts of 0 need
  // registries that are empty when the test starts.
  EXPECT_EQ(LSkinIdentifier::GetRegistry().GetCount(), 0u);
  EXPECT_EQ(LControlIdentifier::GetRegistry().GetCount(), 0u);
}

TEST_F(IdentifierTest, TheRegistryIsSortedByTextAndDropsUnheldIdentifiers) {
  std::vector<RCPtr<LSkinIdentifier>> held;
  // Five creations give four identifiers, because held[1] and held[4] share "O:a". Capitals have
  // lower character codes than small letters, so C sorts first.
  for (const char16_t* skin : {u"b", u"a", u"C", u"c", u"a"}) {
    held.push_back(LSkinIdentifier::Create(u"O", skin));
  }
  std::vector<std::string> texts;
  for (const auto& id : LSkinIdentifier::GetRegistry().Snapshot())
    texts.push_back(Text(id->GetText()));
  EXPECT_EQ(texts, (std::vector<std::string>{"O:C", "O:a", "O:b", "O:c"}));
  // The raw pointer holds no reference; it stays valid after held[1] is cleared because held[4]
  // refers to the same object.
  const LSkinIdentifier* a = held[1].Get();
  held[1] = nullptr;
  EXPECT_EQ(LSkinIdentifier::GetRegistry().GetCount(), 4u);  // held[4] still holds "O:a"
  EXPECT_EQ(LSkinIdentifier::GetRegistry().IndexOf(*a), 1);
  held[4] = nullptr;
  EXPECT_EQ(LSkinIdentifier::GetRegistry().GetCount(), 3u);
}

// A control identifier holds its skin identifier: the skin identifier leaves with it.
TEST_F(IdentifierTest, AControlIdentifierKeepsItsSkinIdentifier) {
  RCPtr<LControlIdentifier> control = LControlIdentifier::Create(u"", u"Main", u"view");
  EXPECT_EQ(LSkinIdentifier::GetRegistry().GetCount(), 1u);
  control = nullptr;
  EXPECT_EQ(LSkinIdentifier::GetRegistry().GetCount(), 0u);
}

}  // namespace
}  // namespace ZQ::test
