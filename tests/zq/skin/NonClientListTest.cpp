// Docked parts and non-client lists: placement and list texts, interning, the empty list
// against the null list, anonymous lists taken over by name, refusals and renames.
#include "zq/skin/NonClientList.h"

#include "SkinTestSupport.h"

namespace ZQ::test {
namespace {

using Placement = LDockedPart::Placement;
using NonClientListTest = SkinTest;

// Green is the only channel that varies, so parts made with different values differ in content as
// well as in name.
RCPtr<LVisualPartDescriptor> NamedPart(const char16_t* name, float green) {
  return LVisualPartDescriptor::CreateNamedColorizerPart(name, SolidColorizer(0, green, 0), {4, 4},
                                                         0, 1.0f, {});
}

TEST_F(NonClientListTest, PlacementAndDockedPartTexts) {
  RCPtr<LVisualPartDescriptor> frame = NamedPart(u"Frame", 1);
  struct Case {
    Placement placement;
    // The flag before each size decides whether it is written. The last case carries width 20 with
    // its flag off, so only "H8" appears after the five numbers.
    const char* text;
  } cases[] = {
      {{15, 0, 0, 0, 0}, "15:0:0:0:0"},
      {{15, 0, 0, 0, 0, true, 20}, "15:0:0:0:0:W20"},
      {{15, 0, 0, 0, 0, true, 20, true, 8}, "15:0:0:0:0:W20:H8"},
      {{1, -2, 0, 0, 0, false, 20, true, 8}, "1:-2:0:0:0:H8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(c.placement.ToString()), c.text);
    // A docked part's text is its placement text, a colon and the visual part's name.
    EXPECT_EQ(Text(LDockedPart::Create(frame, c.placement)->ToString()),
              std::string(c.text) + ":Frame");
  }
}

TEST_F(NonClientListTest, DockedPartsAreInternedAndIgnoreUnsetSizes) {
  RCPtr<LVisualPartDescriptor> frame = NamedPart(u"Frame", 1);
  RCPtr<LDockedPart> a = LDockedPart::Create(frame, {15, 0, 0, 0, 0, true, 20});
  EXPECT_EQ(LDockedPart::Create(frame, {15, 0, 0, 0, 0, true, 20}).Get(), a.Get());
  // With the width flag set the value is part of the identity, so 20 and 21 give two different
  // parts.
  EXPECT_NE(LDockedPart::Create(frame, {15, 0, 0, 0, 0, true, 21}).Get(), a.Get());
  RCPtr<LDockedPart> b = LDockedPart::Create(frame, {15, 0, 0, 0, 0, false, 20});
  // With the flag off the width takes no part in the comparison: 20 and 99 describe the same
  // docked part, and the first one is returned.
  EXPECT_EQ(LDockedPart::Create(frame, {15, 0, 0, 0, 0, false, 99}).Get(), b.Get());
  EXPECT_TRUE(IsSorted(LDockedPart::GetRegistry()));
}

TEST_F(NonClientListTest, ListTextsSortThePartTexts) {
  RCPtr<LDockedPart> edge = LDockedPart::Create(NamedPart(u"Edge", 1), {1, 2, 0, 0, 0});
  RCPtr<LDockedPart> back = LDockedPart::Create(NamedPart(u"Back", 0.5f), {15, 0, 0, 0, 0});
  RCPtr<LNonClientList> list = LNonClientList::Create({edge, back});
  // Texts are sorted as strings and joined without a separator. "15:" comes before "1:2" because
  // the digit 5 sorts before the colon, so Back leads although Edge was passed first.
  EXPECT_EQ(Text(list->ToString()), "15:0:0:0:0:Back1:2:0:0:0:Edge");
  EXPECT_EQ(Text(list->GetName()), "*15:0:0:0:0:Back1:2:0:0:0:Edge");
  // The order in which the parts are passed does not affect identity, so the swapped call finds
  // the same list.
  EXPECT_EQ(LNonClientList::Create({back, edge}).Get(), list.Get());
  EXPECT_EQ(Text(LNonClientList::GetEmptyList()->ToString()), "");
}

TEST_F(NonClientListTest, TheEmptyListAgainstTheNullList) {
  RCPtr<LDockedPart> edge = LDockedPart::Create(NamedPart(u"Edge", 1), {1, 2, 0, 0, 0});
  struct Case {
    // The empty name stands for the shared empty list and so cannot carry parts. A name starting
    // with "*" is refused with or without parts, while a proper name without parts makes an
    // ordinary list of its own.
    const char16_t* name;
    bool withParts;
    const char* result;  // "empty", "null" or "list"
  } cases[] = {
      {u"", false, "empty"}, {u"", true, "null"},      {u"*x", false, "null"},
      {u"*x", true, "null"}, {u"Edges", true, "list"}, {u"None", false, "list"},
  };
  for (const Case& c : cases) {
    LNonClientList::DockedParts parts;
    if (c.withParts) parts.push_back(edge);
    RCPtr<LNonClientList> list = LNonClientList::Create(c.name, parts);
    // Null is tested first, then identity with the shared empty list; anything else counts as an
    // ordinary list, even if it has no parts.
    const std::string got = list.IsNull()                                        ? "null"
                            : list.Get() == LNonClientList::GetEmptyList().Get() ? "empty"
                                                                                 : "list";
    EXPECT_EQ(got, c.result) << Text(c.name);
  }
  // The empty list is never registered; a named list without parts is not the empty list.
  EXPECT_EQ(LNonClientList::GetRegistry().IndexOf(*LNonClientList::GetEmptyList()), -1);
  // An anonymous list without parts is a registered list too, not the empty list.
  RCPtr<LNonClientList> none = LNonClientList::Create(LNonClientList::DockedParts{});
  EXPECT_NE(none.Get(), LNonClientList::GetEmptyList().Get());
  // A generated name is "*" plus the list's text, and without parts that text is empty, so only
  // the star remains.
  EXPECT_EQ(Text(none->GetName()), "*");
}

TEST_F(NonClientListTest, NamedCreationTakesAnAnonymousListOverAndGuardsItsName) {
  RCPtr<LDockedPart> edge = LDockedPart::Create(NamedPart(u"Edge", 1), {1, 2, 0, 0, 0});
  RCPtr<LDockedPart> back = LDockedPart::Create(NamedPart(u"Back", 0.5f), {15, 0, 0, 0, 0});
  RCPtr<LNonClientList> anonymous = LNonClientList::Create({edge});
  RCPtr<LNonClientList> named = LNonClientList::Create(u"Border", {edge});
  // Naming content that exists only anonymously renames that object, so both pointers refer to one
  // list now called "Border".
  EXPECT_EQ(named.Get(), anonymous.Get());
  EXPECT_EQ(Text(named->GetName()), "Border");
  EXPECT_EQ(LNonClientList::Create(u"Border", {edge}).Get(), named.Get());
  // The name is bound to its first content. Asking for it with other parts gives null instead of
  // changing the list or returning the wrong one.
  EXPECT_TRUE(LNonClientList::Create(u"Border", {back}).IsNull());
  EXPECT_EQ(LNonClientList::Create({edge}).Get(), named.Get());
  // All the calls above share one entry: the anonymous list was renamed and not copied, and the
  // refused call registered nothing.
  EXPECT_EQ(LNonClientList::GetRegistry().GetCount(), 1u);
}

TEST_F(NonClientListTest, Rename) {
  RCPtr<LDockedPart> edge = LDockedPart::Create(NamedPart(u"Edge", 1), {1, 2, 0, 0, 0});
  // All three lists hold the same part, so the name alone decides their order, and several named
  // lists may share one content.
  RCPtr<LNonClientList> a = LNonClientList::Create(u"a", {edge});
  RCPtr<LNonClientList> b = LNonClientList::Create(u"b", {edge});
  RCPtr<LNonClientList> c = LNonClientList::Create(u"c", {edge});
  EXPECT_EQ(LNonClientList::Rename(u"a", u"b"), E_INVALIDARG);
  EXPECT_EQ(LNonClientList::Rename(u"a", u"*b"), E_INVALIDARG);
  EXPECT_EQ(LNonClientList::Rename(u"a", u""), E_INVALIDARG);
  // The new name would be acceptable here; the call fails because no list is called "x".
  EXPECT_EQ(LNonClientList::Rename(u"x", u"y"), E_FAIL);
  EXPECT_EQ(LNonClientList::Rename(u"a", u"z"), S_OK);
  // The renamed list moves from first place to last, as "z" sorts after "c". Left where it was, it
  // would break the order checked next.
  EXPECT_EQ(RegistryNames(LNonClientList::GetRegistry()),
            (std::vector<std::string>{"b", "c", "z"}));
  EXPECT_TRUE(IsSorted(LNonClientList::GetRegistry()));
  WideStringArray names;
  // False leaves out generated names, and all three lists have proper ones, so none is skipped.
  EXPECT_EQ(LNonClientList::GetAllNames(names, false), 3);
}

// Parts within a list keep the docked-part order; the same part given twice is held twice.
TEST_F(NonClientListTest, PartsAreHeldInDockedPartOrder) {
  RCPtr<LVisualPartDescriptor> frame = NamedPart(u"Frame", 1);
  RCPtr<LDockedPart> wide = LDockedPart::Create(frame, {15, 0, 0, 0, 0, true, 30});
  RCPtr<LDockedPart> narrow = LDockedPart::Create(frame, {15, 0, 0, 0, 0, true, 10});
  // The null entry is skipped, so four arguments give three parts. Width 10 sorts before width 30,
  // which puts narrow first although it was passed after wide, and the two wide entries end up
  // side by side.
  RCPtr<LNonClientList> list = LNonClientList::Create(u"L", {wide, nullptr, narrow, wide});
  ASSERT_EQ(list->GetParts().size(), 3u);
  EXPECT_EQ(list->GetParts()[0].Get(), narrow.Get());
  EXPECT_EQ(list->GetParts()[1].Get(), wide.Get());
  EXPECT_EQ(list->GetParts()[2].Get(), wide.Get());
}

}  // namespace
}  // namespace ZQ::test
