/*
 * Checks a table that maps text ids to entries, each holding a help text and one text per language
 * number. The tests build an entry map, create a table from it, choose a language and a second
 * language, and read the texts back by id, as a full list or by prefix. Beside its own entries, a
 * table feeds a static list of known ids that outlives it, so ids from one test stay visible to
 * the next. Adding, replacing and removing entries, and comparing two tables, are covered too.
 */
#include "zq/system/StringTable.h"

#include <gtest/gtest.h>

#include "tests/zq/system/SystemTestSupport.h"

namespace ZQ {
namespace {

// A map's emplace keeps the first value for a key, so of two texts given for one language the
// earlier one stays.
LStringTable::Entry MakeEntry(std::initializer_list<std::pair<uint32_t, const char16_t*>> texts,
                              const char16_t* help = u"") {
  LStringTable::Entry entry;
  entry.help = help;
  for (const auto& [language, text] : texts) entry.texts.emplace(language, WideString(text));
  return entry;
}

TEST(StringTableTest, ALookupFallsBackToTheSecondLanguageThenToEnglish) {
  struct Case {
    const char* what;
    LStringTable::Entry entry;
    uint32_t language;
    uint32_t fallback;
    const char16_t* expected;
  };
  const auto englishGerman = MakeEntry({{9, u"Copy"}, {7, u"Kopieren"}});
  const auto germanOnly = MakeEntry({{7, u"Kopieren"}});
  // Worked row: with languages 12 and 9, the first entry has no text under 12, so the one under 9
  // answers, "Copy". In the last row 1031 is 0x407, whose low ten bits are 7; the lookup compares
  // the whole number, so the German text under 7 is not found.
  const Case cases[] = {
      {"the table's own language", englishGerman, 7, 9, u"Kopieren"},
      {"a language without text falls back to English", englishGerman, 12, 9, u"Copy"},
      {"English asked for", englishGerman, 9, 9, u"Copy"},
      {"the second language when set", germanOnly, 12, 7, u"Kopieren"},
      {"no English text: empty", germanOnly, 12, 9, u""},
      {"English asked for but missing: empty", germanOnly, 9, 9, u""},
      {"English missing, the second language set", germanOnly, 9, 7, u"Kopieren"},
      {"a full locale id is not its language", englishGerman, 1031, 9, u"Copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LStringTable::EntryMap entries;
    entries.emplace(u"EDIT_COPY", c.entry);
    RCPtr<LStringTable> table = LStringTable::Create(entries);
    table->SetLanguages(c.language, c.fallback);
    // The start value differs from each expected text, so a row expecting an empty string proves
    // that the lookup wrote it.
    WideString text(u"untouched");
    // True means that the id exists, even when neither language has a text and the result is
    // empty.
    EXPECT_TRUE(table->GetString(u"EDIT_COPY", text));
    EXPECT_EQ(text, WideString(c.expected));
    EXPECT_FALSE(table->GetString(u"EDIT_CUT", text));
    EXPECT_FALSE(table->GetString(u"", text));
    EXPECT_EQ(text, WideString(c.expected));  // a missing id leaves the text alone
  }
}

TEST(StringTableTest, EntriesAreListedInIdOrderAndByExactPrefix) {
  LStringTable::EntryMap entries;
  entries.emplace(u"LHK.Edit.NID_EDIT_COPY_REQ", MakeEntry({{9, u"Ctrl+[3]"}}));
  entries.emplace(u"lhk.Edit.NID_EDIT_COPY_REQ", MakeEntry({{9, u"x"}}));
  entries.emplace(u"LHK_X", MakeEntry({{9, u"y"}}));
  entries.emplace(u"LABEL", MakeEntry({{9, u"Label"}, {7, u"Beschriftung"}}, u"shown on top"));
  RCPtr<LStringTable> table = LStringTable::Create(entries);
  table->SetLanguages(7, 9);

  Array<LStringTable::TextPair> pairs;
  // Five elements, one more than the table has entries: the count of 4 afterwards shows that the
  // list is replaced, not appended to.
  pairs.SetCount(5);
  ASSERT_EQ(table->GetEntries(pairs), S_OK);
  ASSERT_EQ(pairs.GetCount(), 4u);
  // Ids sort by character code: A comes before H, the full stop (0x2E) before the underscore
  // (0x5F), and capitals before small letters.
  EXPECT_EQ(pairs.GetAt(0).first, WideString(u"LABEL"));
  EXPECT_EQ(pairs.GetAt(0).second, WideString(u"Beschriftung"));
  EXPECT_EQ(pairs.GetAt(1).first, WideString(u"LHK.Edit.NID_EDIT_COPY_REQ"));
  EXPECT_EQ(pairs.GetAt(2).first, WideString(u"LHK_X"));
  EXPECT_EQ(pairs.GetAt(3).first, WideString(u"lhk.Edit.NID_EDIT_COPY_REQ"));

  // LHK_X differs from the prefix in its fourth character and the lhk id in its case, so one id is
  // left.
  ASSERT_EQ(table->GetEntriesWithPrefix(u"LHK.", pairs), S_OK);
  ASSERT_EQ(pairs.GetCount(), 1u);
  EXPECT_EQ(pairs.GetAt(0).first, WideString(u"LHK.Edit.NID_EDIT_COPY_REQ"));
  // This entry has no text under 7, so the listing falls back to language 9 just as a single
  // lookup does.
  EXPECT_EQ(pairs.GetAt(0).second, WideString(u"Ctrl+[3]"));

  WideString help;
  ASSERT_TRUE(table->GetHelp(u"LABEL", help));
  EXPECT_EQ(help, WideString(u"shown on top"));
  LStringTable::Entry entry;
  ASSERT_TRUE(table->GetEntry(u"LABEL", entry));
  EXPECT_EQ(entry.texts.size(), 2u);
  EXPECT_FALSE(table->GetEntry(u"NONE", entry));

  // A copy keeps the languages and is independent of the original.
  RCPtr<LStringTable> copy(new LStringTable(*table));
  ASSERT_EQ(copy->RemoveEntry(u"LABEL", entry), S_OK);
  EXPECT_EQ(copy->GetLanguage(), 7u);
  EXPECT_TRUE(table->GetHelp(u"LABEL", help));
}

TEST(StringTableTest, EditingEntriesKeepsTheKnownIdsSortedAndGrowing) {
  // Ids of their own, so that what other tests register does not matter.
  LStringTable::EntryMap entries;
  for (const char16_t* id : {u"KT_APPLY", u"KT_CANCEL", u"KT_OK"}) {
    entries.emplace(id, MakeEntry({{9, id}}));
  }
  RCPtr<LStringTable> table = LStringTable::Create(entries);
  // Fetches the list anew on each call, so a position reflects the ids registered up to then.
  const auto positionOf = [](const char16_t* id) {
    return LStringTable::KnownStringIds().FindString(WideString(id), true, 0);
  };
  // Creating the table has already registered its ids. Positions are taken relative to this one
  // because ids from other tests may sort before it.
  const int32_t apply = positionOf(u"KT_APPLY");
  ASSERT_GE(apply, 0);
  EXPECT_EQ(positionOf(u"KT_CANCEL"), apply + 1);

  const auto entry = MakeEntry({{9, u"text"}});
  EXPECT_EQ(table->SetEntry(u"KT_BACK", entry), S_OK);   // between APPLY and CANCEL
  EXPECT_EQ(table->SetEntry(u"KT_CLOSE", entry), S_OK);  // between CANCEL and OK
  EXPECT_EQ(table->SetEntry(u"KT_ZOOM", entry), S_OK);   // after OK
  // Each insertion shifts the ids behind it: KT_OK starts at apply + 2 and ends at apply + 4,
  // behind KT_BACK and KT_CLOSE.
  EXPECT_EQ(positionOf(u"KT_BACK"), apply + 1);
  EXPECT_EQ(positionOf(u"KT_CANCEL"), apply + 2);
  EXPECT_EQ(positionOf(u"KT_CLOSE"), apply + 3);
  EXPECT_EQ(positionOf(u"KT_OK"), apply + 4);
  EXPECT_EQ(positionOf(u"KT_ZOOM"), apply + 5);

  const uint32_t known = LStringTable::KnownStringIds().GetCount();
  EXPECT_EQ(table->SetEntry(u"KT_CANCEL", entry), S_FALSE);  // replaced
  EXPECT_EQ(LStringTable::KnownStringIds().GetCount(), known);
  EXPECT_EQ(table->SetEntry(u"", entry), E_INVALIDARG);

  LStringTable::Entry removed;
  EXPECT_EQ(table->RemoveEntry(u"KT_BACK", removed), S_OK);
  EXPECT_EQ(removed.texts.at(9), WideString(u"text"));
  WideString text;
  EXPECT_FALSE(table->GetString(u"KT_BACK", text));
  EXPECT_EQ(positionOf(u"KT_BACK"), apply + 1);  // ids are never forgotten
  EXPECT_EQ(table->RemoveEntry(u"KT_BACK", removed), E_INVALIDARG);
  EXPECT_EQ(table->RemoveEntry(u"", removed), E_INVALIDARG);

  const WideStringArray ids = LStringTable::KnownStringIds();
  // The strict comparison also rules out an id listed twice.
  for (uint32_t i = 1; i < ids.GetCount(); ++i) EXPECT_TRUE(ids.GetAt(i - 1) < ids.GetAt(i));
}

}  // namespace
}  // namespace ZQ

namespace ZQ {
namespace {

// Equal content: the same ids, help texts and texts per language; the languages in use do
// not count.
TEST(StringTableTest, ContentEquality) {
  LStringTable::EntryMap entries;
  entries[u"OK"] = {u"help", {{9, u"OK"}, {7, u"OK"}}};
  entries[u"CANCEL"] = {u"", {{9, u"Cancel"}}};
  LStringTable a(entries);
  LStringTable b(entries);
  b.SetLanguages(7, 9);
  EXPECT_TRUE(a.HasEqualContent(b));
  struct Change {
    const char16_t* id;
    LStringTable::Entry entry;
  } changes[] = {
      {u"OK", {u"other help", {{9, u"OK"}, {7, u"OK"}}}},
      {u"OK", {u"help", {{9, u"OK"}}}},
      {u"OK", {u"help", {{9, u"Ok"}, {7, u"OK"}}}},
      {u"NEW", {u"", {}}},
  };
  for (const Change& change : changes) {
    LStringTable changed(entries);
    // SetEntry replaces the whole entry instead of merging it, so the second change really drops
    // the text under 7.
    changed.SetEntry(change.id, change.entry);
    // Both directions are needed: a comparison that walked just its own entries would miss NEW
    // when asked of the smaller table.
    EXPECT_FALSE(a.HasEqualContent(changed));
    EXPECT_FALSE(changed.HasEqualContent(a));
  }
}

}  // namespace
}  // namespace ZQ
