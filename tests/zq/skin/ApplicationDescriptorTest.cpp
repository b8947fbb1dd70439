// Application descriptors and skins: full names, identities of top-level descriptors, the
// locale choice, string-table sharing and lookup, the editor's skin left out, and equality.
#include "zq/skin/ApplicationDescriptor.h"

#include "SkinTestSupport.h"

namespace ZQ::test {
namespace {

using ApplicationDescriptorTest = SkinTest;

// Builds a table with one entry whose text is stored under language 9. Each call makes a new
// object, so pointer checks can tell two tables with equal content apart.
RCPtr<LStringTable> Table(const char16_t* id, const char16_t* text) {
  LStringTable::EntryMap entries;
  entries[id] = {u"", {{9, text}}};
  return RCPtr<LStringTable>(new LStringTable(entries));
}

// The suffixes keep the order they are given in, and the full name depends on it: "--" goes before
// the first one and "_" between the rest.
AppSkinName Name(const char16_t* name, std::vector<const char16_t*> suffixes = {}) {
  WideStringArray list;
  for (const char16_t* s : suffixes) list.Add(s);
  return AppSkinName(name, list);
}

// The empty owner name reads as "-App-" in an identity. The table may be null, and the descriptor
// then has no strings of its own.
RCPtr<LControlDescriptor> Top(const char16_t* control, RCPtr<LStringTable> table = nullptr) {
  // Named in a skin of its own until the application skin gives it its identity.
  RCPtr<LControlDescriptor> d =
      LControlDescriptor::Create(u"Framework.Panel", control, u"", u"Loading");
  d->SetStringTable(table);
  return d;
}

TEST_F(ApplicationDescriptorTest, FullNamesAndIdentities) {
  EXPECT_EQ(Text(Name(u"Main").GetFullName()), "Main");
  EXPECT_EQ(Text(Name(u"Main", {u"X"}).GetFullName()), "Main--X");
  EXPECT_EQ(Text(Name(u"Main", {u"Hd", u"Large"}).GetFullName()), "Main--Hd_Large");

  // Create re-identifies the descriptors it is given: "main" was made under the skin "Loading" and
  // now carries the full skin name, suffix included, as the middle part of its identity.
  RCPtr<LAppSkin> skin = LAppSkin::Create(Name(u"Main", {u"Hd"}), nullptr, nullptr, {Top(u"main")});
  EXPECT_EQ(Text(skin->GetDescriptors()[0]->GetControlIdentifier()->GetText()),
            "-App-:Main--Hd:main");
  EXPECT_EQ(Text(skin->GetRootIdentifier()->GetText()), "-App-:Main--Hd:-Root-");
  // ToString gives the base name without suffixes, so it cannot tell "Main--Hd" from "Main"; use
  // GetFullName for that.
  EXPECT_EQ(Text(skin->ToString()), "Main");
}

TEST_F(ApplicationDescriptorTest, LocaleChoice) {
  // The field chosen is expected both as the application's current locale and as the language of
  // its tables; fallbackChosen is expected in the tables only.
  struct Case {
    std::vector<uint32_t> locales;
    uint32_t requested, fallback;
    ZQRESULT result;
    uint32_t chosen, fallbackChosen;
  } cases[] = {
      {{9}, 0x0409, 9, S_OK, 9, 9},    {{9}, 0x0407, 9, E_FAIL, 9, 9},
      {{9, 7}, 0x0407, 9, S_OK, 7, 9}, {{9, 0x0407}, 0x0407, 9, S_OK, 0x0407, 9},
      {{9}, 9, 0x0407, S_OK, 9, 7},    {{}, 9, 9, E_FAIL, 9, 9},
  };
  for (const Case& c : cases) {
    RCPtr<LStringTable> skinTable = Table(u"A", u"a");
    RCPtr<LStringTable> childTable = Table(u"B", u"b");
    RCPtr<LControlDescriptor> top = Top(u"main");
    // Sub-controls live in the skin's list, so the descriptor gets its skin before the child is
    // added.
    top->SetSkinDescriptor(LSkinDescriptor::Create(u"S", u"Framework.Panel", nullptr));
    // The child has a table of its own, so that the checks reach a table below a top-level
    // descriptor as well as the app skin's table.
    RCPtr<LControlDescriptor> child = Top(u"child", childTable);
    child->SetLayoutDescriptor(RCPtr<LLayoutDescriptor>(new LLayoutDescriptor));
    top->AddSubControl(child);
    RCPtr<LApplicationDescriptor> app = LApplicationDescriptor::Create(
        u"App", {LAppSkin::Create(Name(u"Main"), nullptr, skinTable, {top})});
    // The list must be set before SetLocale, which chooses from it.
    app->SetLocales(c.locales);
    // A failing result still switches the application and its tables to the fallback, so the
    // checks below hold for the E_FAIL rows too.
    EXPECT_EQ(app->SetLocale(c.requested, c.fallback), c.result);
    EXPECT_EQ(app->GetCurrentLocale(), c.chosen);
    for (const RCPtr<LStringTable>& table : {skinTable, childTable}) {
      EXPECT_EQ(table->GetLanguage(), c.chosen);
      EXPECT_EQ(table->GetFallbackLanguage(), c.fallbackChosen);
    }
  }
}

// Both descriptors are named "view" in one app skin, so their tables fall under one identity. The
// second descriptor takes over the first table only if merging is asked for and the contents are
// equal.
TEST_F(ApplicationDescriptorTest, StringTablesOfOneIdentityAreShared) {
  struct Case {
    const char16_t* secondText;
    bool merge;
    bool shared;
  } cases[] = {{u"same", true, true}, {u"other", true, false}, {u"same", false, false}};
  for (const Case& c : cases) {
    RCPtr<LStringTable> first = Table(u"LABEL", u"same");
    RCPtr<LStringTable> second = Table(u"LABEL", c.secondText);
    RCPtr<LApplicationDescriptor> app = LApplicationDescriptor::Create(
        u"App", {LAppSkin::Create(Name(u"Main"), nullptr, nullptr,
                                  {Top(u"view", first), Top(u"view", second)})});
    LApplicationDescriptor::StringTableMap map;
    // The result is 1 in the rows without sharing too, so it is not the number of tables replaced.
    // The app skin has no table and adds nothing to the map.
    EXPECT_EQ(app->CollectStringTables(map, c.merge), 1);
    EXPECT_EQ(map.size(), 1u);
    const auto& descriptors = app->GetSkins()[0]->GetDescriptors();
    // This compares objects, not content: in the last row the two tables are equal and still stay
    // separate.
    EXPECT_EQ(descriptors[1]->GetStringTable().Get() == first.Get(), c.shared);
  }
}

// The editor's skin is recognised by its exact name, case included, so "framework.skinning" is
// treated like any other skin.
TEST_F(ApplicationDescriptorTest, TheEditorsSkinIsLeftOutOfSharingAndLookup) {
  RCPtr<LStringTable> editorTable = Table(u"EDITOR_ONLY", u"x");
  RCPtr<LStringTable> lowerTable = Table(u"LOWER", u"y");
  RCPtr<LStringTable> mainTable = Table(u"MAIN", u"z");
  RCPtr<LControlDescriptor> editorTop = Top(u"dialog", Table(u"DIALOG", u"d"));
  RCPtr<LApplicationDescriptor> app = LApplicationDescriptor::Create(
      u"App", {LAppSkin::Create(Name(u"Framework.Skinning"), nullptr, editorTable, {editorTop}),
               LAppSkin::Create(Name(u"framework.skinning"), nullptr, lowerTable, {}),
               LAppSkin::Create(Name(u"Main"), nullptr, mainTable, {Top(u"view")})});
  LApplicationDescriptor::StringTableMap map;
  EXPECT_EQ(app->CollectStringTables(map, true), 0);
  EXPECT_EQ(map.size(), 2u);  // the lower-case skin and Main

  // The editor skin and its dialog both have tables, yet lookup returns null for the skin's root
  // identifier and for the dialog's own.
  EXPECT_TRUE(app->FindStringTable(app->GetSkins()[0]->GetRootIdentifier().Get()).IsNull());
  EXPECT_TRUE(app->FindStringTable(editorTop->GetControlIdentifier().Get()).IsNull());
  EXPECT_EQ(app->FindStringTable(app->GetSkins()[1]->GetRootIdentifier().Get()).Get(),
            lowerTable.Get());
  EXPECT_EQ(app->FindStringTable(app->GetSkins()[2]->GetRootIdentifier().Get()).Get(),
            mainTable.Get());

  // Unlike sharing and lookup, collecting string ids does include the editor's skin, so "DIALOG"
  // and "EDITOR_ONLY" are expected here. The comparison also relies on the set's sorted order.
  LApplicationDescriptor::StringSet ids;
  app->CollectStringIds(ids);
  std::vector<std::string> got;
  for (const WideString& id : ids) got.push_back(Text(id));
  EXPECT_EQ(got, (std::vector<std::string>{"DIALOG", "EDITOR_ONLY", "LOWER", "MAIN"}));
}

TEST_F(ApplicationDescriptorTest, Equality) {
  // Each call builds a new skin and application, so a true result comes from comparing content,
  // not from shared objects.
  const auto make = [](const char16_t* skinName, std::vector<uint32_t> locales, bool font,
                       bool withControl) {
    std::vector<RCPtr<LControlDescriptor>> tops;
    if (withControl) tops.push_back(Top(u"main"));
    RCPtr<LAppSkin> skin = LAppSkin::Create(
        Name(skinName, {u"Hd"}), font ? LFontDescriptor::Create() : nullptr, nullptr, tops);
    RCPtr<LApplicationDescriptor> app = LApplicationDescriptor::Create(u"App", {skin});
    app->SetLocales(locales);
    return app;
  };
  // The order of the locales does not matter.
  EXPECT_TRUE(*make(u"Main", {9, 7}, true, true) == *make(u"Main", {7, 9}, true, true));
  // Skin names compare without regard to case (the descriptors under them carry the name in
  // their identity, which does not).
  EXPECT_TRUE(*make(u"Main", {9}, true, false) == *make(u"MAIN", {9}, true, false));
  EXPECT_FALSE(*make(u"Main", {9}, true, true) == *make(u"MAIN", {9}, true, true));
  EXPECT_FALSE(*make(u"Main", {9, 7}, true, true) == *make(u"Main", {9}, true, true));
  // The missing font is tried on the right and then on the left, since a null on either side has
  // to be handled.
  EXPECT_FALSE(*make(u"Main", {9}, true, true) == *make(u"Main", {9}, false, true));
  EXPECT_FALSE(*make(u"Main", {9}, false, true) == *make(u"Main", {9}, true, true));
  // A skin without font and string table equals itself.
  RCPtr<LApplicationDescriptor> bare = make(u"Main", {9}, false, true);
  EXPECT_TRUE(*bare == *bare);
}

}  // namespace
}  // namespace ZQ::test
