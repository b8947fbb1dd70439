// Looks: named and anonymous creation, take-over of anonymous looks, refusals, names,
// renames, text forms (with the look-text and font texts), the pending look, and how a look
// entry resolves its non-client list (the empty list against null).
#include "zq/skin/LookDescriptor.h"

#include "SkinTestSupport.h"

namespace ZQ::test {
namespace {

using LookTest = SkinTest;
using Base = LLookDescriptorBase;

// Red is the only colour channel that varies, so callers choose whether two names carry equal or
// different content: A and B at red 1 differ in name alone.
RCPtr<LVisualPartDescriptor> Fill(const char16_t* name, float red) {
  return LVisualPartDescriptor::CreateNamedColorizerPart(name, SolidColorizer(red, 0, 0), {4, 4}, 0,
                                                         1.0f, {});
}

// The placement is fixed, so each part made here has the text "15:0:0:0:0:" followed by its name,
// which the expected look texts and "*" names below build on.
RCPtr<LDockedPart> Client(const char16_t* name, float red) {
  return LDockedPart::Create(Fill(name, red), {15, 0, 0, 0, 0});
}

// Shared by every look text in this file, so looks built on it can differ only in their other
// parts.
const LLookTextDescriptor::Edges kEdges{0.0f, 2, 1.0f, -2, 0.5f, 0.0f, 1, 1.0f, -1, 0.5f};

TEST_F(LookTest, TextForms) {
  RCPtr<LDockedPart> back = Client(u"Back", 1);
  RCPtr<LNonClientList> frame =
      LNonClientList::Create(u"Frame", {LDockedPart::Create(Fill(u"Edge", 0.5f), {1, 2, 0, 0, 0})});
  RCPtr<LLookTextDescriptor> text(new LLookTextDescriptor(kEdges, Fill(u"Ink", 0.25f), nullptr));
  RCPtr<LFontDescriptor> bold = LFontDescriptor::Create();
  bold->family = u"DejaVu Sans";
  bold->style = 1;
  bold->size = 9.5f;
  RCPtr<LLookTextDescriptor> boldText(
      new LLookTextDescriptor(kEdges, Fill(u"Ink", 0.25f), bold.Get()));
  // Both look texts use kEdges, so the same encoded record appears in the Labelled and the Bold
  // case. The ink name and then the font fields follow it.
  const std::string record = "AAAAAAIAAAAAAIA//v///wAAAD8AAAAAAQAAAAAAgD//////AAAAPw==";
  struct Case {
    RCPtr<Base> look;
    // A part that is null adds neither text nor an extra colon: Bold has no list, so its record
    // comes straight after "Back:", where Labelled has "Frame:" in between.
    std::string text;
  } cases[] = {
      {Base::Create(u"Plain", back, nullptr, nullptr), "15:0:0:0:0:Back"},
      {Base::Create(u"Framed", back, frame, nullptr), "15:0:0:0:0:Back:Frame"},
      {Base::Create(u"Labelled", back, frame, text), "15:0:0:0:0:Back:Frame:" + record + ":Ink"},
      {Base::Create(u"Bold", back, nullptr, boldText),
       "15:0:0:0:0:Back:" + record + ":Ink:DejaVu Sans:1:9.5:0::-1:-1"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.look.IsNull());
    EXPECT_EQ(Text(c.look->ToString()), c.text);
  }
  // The cases array still holds all four looks here, so the check runs over a filled registry. A
  // look leaves the registry when its last reference goes.
  EXPECT_TRUE(IsSorted(Base::GetRegistry()));
}

TEST_F(LookTest, NamedCreation) {
  RCPtr<LDockedPart> back = Client(u"Back", 1);
  RCPtr<LDockedPart> other = Client(u"Other", 0.5f);
  RCPtr<Base> panel = Base::Create(u"Panel", back, nullptr, nullptr);
  ASSERT_FALSE(panel.IsNull());
  EXPECT_EQ(Text(panel->GetName()), "Panel");
  // Asking again with the same name and content gives back the existing look, while the same name
  // with another client part gives null and leaves the first look as it was.
  EXPECT_EQ(Base::Create(u"Panel", back, nullptr, nullptr).Get(), panel.Get());
  EXPECT_TRUE(Base::Create(u"Panel", other, nullptr, nullptr).IsNull());
  EXPECT_TRUE(Base::Create(u"", back, nullptr, nullptr).IsNull());
  // A leading "*" marks generated names of anonymous looks, so a caller may not pass one in.
  EXPECT_TRUE(Base::Create(u"*Panel", back, nullptr, nullptr).IsNull());
  EXPECT_TRUE(Base::Create(u"NoClient", nullptr, nullptr, nullptr).IsNull());
  EXPECT_TRUE(Base::Create(nullptr, nullptr, nullptr).IsNull());
  // Only Panel is registered: the repeated request shared it, and none of the refused calls left
  // an entry behind.
  EXPECT_EQ(Base::GetRegistry().GetCount(), 1u);
}

TEST_F(LookTest, AnAnonymousLookIsTakenOverByTheFirstNameOfItsContent) {
  RCPtr<LDockedPart> back = Client(u"Back", 1);
  RCPtr<Base> anonymous = Base::Create(back, nullptr, nullptr);
  // The generated name is "*" followed by the look's own text, so it follows from the content.
  EXPECT_EQ(Text(anonymous->GetName()), "*15:0:0:0:0:Back");
  EXPECT_EQ(Base::Create(back, nullptr, nullptr).Get(), anonymous.Get());
  RCPtr<Base> named = Base::Create(u"Panel", back, nullptr, nullptr);
  // The existing object is given the name instead of a second one being made, so holders of the
  // anonymous pointer see "Panel" too. Afterwards a request without a name still finds it by
  // content.
  EXPECT_EQ(named.Get(), anonymous.Get());
  EXPECT_EQ(Text(anonymous->GetName()), "Panel");
  EXPECT_EQ(Base::Create(back, nullptr, nullptr).Get(), named.Get());

  WideStringArray names;
  // Held in a variable because the registry does not keep looks alive; a temporary would be gone
  // before the names are read.
  RCPtr<Base> hidden = Base::Create(Client(u"Hidden", 0.5f), nullptr, nullptr);
  EXPECT_EQ(Base::GetAllNames(names, false), 1);
  EXPECT_EQ(Text(names.GetAt(0)), "Panel");
  // With true the generated names are listed as well. Index 0 held "Panel" after the first call
  // and now holds the hidden look, so the array is filled afresh and not appended to.
  EXPECT_EQ(Base::GetAllNames(names, true), 2);
  EXPECT_EQ(Text(names.GetAt(0)), "*15:0:0:0:0:Hidden");
}

TEST_F(LookTest, Rename) {
  RCPtr<LDockedPart> back = Client(u"Back", 1);
  // This text has neither ink nor font. It only has to make B's content differ from that of A and
  // C, so that B's place depends on content and not on its name.
  RCPtr<LLookTextDescriptor> t1(new LLookTextDescriptor(kEdges, nullptr, nullptr));
  RCPtr<Base> a = Base::Create(u"A", back, nullptr, nullptr);
  RCPtr<Base> b = Base::Create(u"B", back, nullptr, t1);
  // Same content as A under another name: the name orders them.
  RCPtr<Base> c = Base::Create(u"C", back, nullptr, nullptr);
  // The three refusals differ: a target name already in use and one starting with "*" are invalid
  // arguments, while an unknown source name is a plain failure.
  EXPECT_EQ(Base::Rename(u"A", u"B"), E_INVALIDARG);
  EXPECT_EQ(Base::Rename(u"A", u"*B"), E_INVALIDARG);
  EXPECT_EQ(Base::Rename(u"Q", u"R"), E_FAIL);
  // Content is compared before the name, so B comes last although its name sorts before C. This
  // also shows that the refused renames moved nothing.
  EXPECT_EQ(RegistryNames(Base::GetRegistry()), (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_EQ(Base::Rename(u"A", u"D"), S_OK);
  // The renamed look has to move: A stood before C, but as D it belongs after C. It still stays
  // ahead of B, whose content sorts later.
  EXPECT_EQ(RegistryNames(Base::GetRegistry()), (std::vector<std::string>{"C", "D", "B"}));
  EXPECT_TRUE(IsSorted(Base::GetRegistry()));
}

TEST_F(LookTest, ThePendingLook) {
  RCPtr<LDockedPart> back = Client(u"Back", 1);
  RCPtr<Base> panel = Base::Create(u"Panel", back, nullptr, nullptr);
  // A name already registered and an empty name are both refused, and neither attempt leaves a
  // pending look behind.
  EXPECT_TRUE(Base::CreatePendingLook(u"Panel").IsNull());
  EXPECT_TRUE(Base::CreatePendingLook(u"").IsNull());
  EXPECT_TRUE(Base::GetPendingLook().IsNull());

  RCPtr<LLookDescriptor> look = Base::CreatePendingLook(u"Button");
  ASSERT_FALSE(look.IsNull());
  EXPECT_EQ(Base::GetPendingLook().Get(), look.Get());
  // The pending look stays outside the registry until it is registered, so only Panel counts here
  // and its parts can still be set.
  EXPECT_EQ(Base::GetRegistry().GetCount(), 1u);
  EXPECT_TRUE(look->GetBase()->SetClientPart(Client(u"Face", 0.5f)));
  EXPECT_EQ(Base::RegisterPendingLook(look), S_OK);
  // Registering works once. The second call fails and adds no duplicate, so the count below is
  // two.
  EXPECT_EQ(Base::RegisterPendingLook(look), E_FAIL);
  EXPECT_EQ(Base::GetRegistry().GetCount(), 2u);
  EXPECT_TRUE(IsSorted(Base::GetRegistry()));
  EXPECT_EQ(Base::Find(u"Button", false).Get(), look->GetBase().Get());
  // A registered base keeps its parts.
  EXPECT_FALSE(look->GetBase()->SetClientPart(back));
  // This drops the last reference to the entry and with it the base, which removes Button from the
  // registry and leaves Panel.
  look = nullptr;
  EXPECT_EQ(Base::GetRegistry().GetCount(), 1u);
}

TEST_F(LookTest, ALookEntryResolvesItsNonClientList) {
  RCPtr<LNonClientList> frame =
      LNonClientList::Create(u"Frame", {LDockedPart::Create(Fill(u"Edge", 0.5f), {1, 2, 0, 0, 0})});
  RCPtr<LNonClientList> other =
      LNonClientList::Create(u"Other", {LDockedPart::Create(Fill(u"Edge", 0.5f), {4, 0, 0, 2, 0})});
  RCPtr<Base> framed = Base::Create(u"Framed", Client(u"Back", 1), frame, nullptr);
  RCPtr<Base> bare = Base::Create(u"Bare", Client(u"Back", 1), nullptr, nullptr);
  struct Case {
    // A reference is enough because framed and bare outlive the array.
    const RCPtr<Base>& base;
    RCPtr<LNonClientList> own;
    // What should be drawn for each own list: null falls back to the base's list, the empty list
    // suppresses it and reads back as null, and any other list replaces it. For the bare base,
    // null and the empty list therefore give the same result.
    const LNonClientList* drawn;
  } cases[] = {
      {framed, nullptr, frame.Get()},
      {framed, LNonClientList::GetEmptyList(), nullptr},
      {framed, other, other.Get()},
      {bare, nullptr, nullptr},
      {bare, LNonClientList::GetEmptyList(), nullptr},
      {bare, other, other.Get()},
  };
  for (const Case& c : cases) {
    RCPtr<LLookDescriptor> entry = LLookDescriptor::Create(c.base);
    entry->SetOwnNonClientList(c.own);
    EXPECT_EQ(entry->GetNonClientList().Get(), c.drawn);
    EXPECT_EQ(entry->GetClientPart().Get(), c.base->GetClientPart().Get());
  }
  EXPECT_TRUE(LLookDescriptor::Create(nullptr).IsNull());
}

// Renaming a visual part must not disturb the docked parts or looks that hold it: their
// orders do not read part names.
TEST_F(LookTest, RenamingAPartKeepsTheRegistriesThatHoldItSorted) {
  // Both parts have the same colour, so they differ only by name. An order that read part names
  // would have to move A past B once it becomes Z.
  RCPtr<LVisualPartDescriptor> a = Fill(u"A", 1);
  RCPtr<LVisualPartDescriptor> b = Fill(u"B", 1);
  std::vector<RCPtr<Base>> looks;
  for (const auto& part : {a, b}) {
    looks.push_back(Base::Create(LDockedPart::Create(part, {15, 0, 0, 0, 0}), nullptr, nullptr));
  }
  ASSERT_EQ(LVisualPartDescriptor::Rename(u"A", u"Z"), S_OK);
  EXPECT_TRUE(IsSorted(LDockedPart::GetRegistry()));
  EXPECT_TRUE(IsSorted(Base::GetRegistry()));
  // The lookup must still find the docked part made before the rename, which is the one the first
  // look holds.
  EXPECT_EQ(LDockedPart::Create(a, {15, 0, 0, 0, 0}).Get(), looks[0]->GetClientPart().Get());
}

// Lists of the same parts differ only by name; renaming the middle one's list must not leave
// its look out of place, or the next creation of that look misses it and makes a second one.
TEST_F(LookTest, RenamingAListKeepsTheLooksThatHoldItSorted) {
  RCPtr<LDockedPart> back = Client(u"Back", 1);
  const LNonClientList::DockedParts parts{LDockedPart::Create(Fill(u"Edge", 0.5f), {1, 2, 0, 0, 0})};
  std::vector<RCPtr<LNonClientList>> lists;
  std::vector<RCPtr<Base>> looks;
  // The names leave a gap on purpose: B becoming E has to pass D, so the looks must go from A, B,
  // D to A, D, E. A new name such as C would keep the old order and prove nothing.
  for (const char16_t* name : {u"A", u"B", u"D"}) {
    lists.push_back(LNonClientList::Create(name, parts));
    ASSERT_FALSE(lists.back().IsNull());
    looks.push_back(Base::Create(back, lists.back(), nullptr));
  }
  ASSERT_EQ(LNonClientList::Rename(u"B", u"E"), S_OK);
  EXPECT_TRUE(IsSorted(Base::GetRegistry()));
  // The lookup relies on the sorted order, so finding the same object shows that the look was
  // moved to its new place. The count of three below rules out a duplicate.
  EXPECT_EQ(Base::Create(back, lists[1], nullptr).Get(), looks[1].Get());
  EXPECT_EQ(Base::GetRegistry().GetCount(), 3u);
}

}  // namespace
}  // namespace ZQ::test
