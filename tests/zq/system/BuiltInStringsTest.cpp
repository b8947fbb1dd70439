/*
 * Checks the built-in string table against a recorded copy, then how a text is picked by language
 * and when a format from another table is accepted. The tests share no fixture: each takes the one
 * built-in table, copies it or builds its own from an entry map. Languages are set only on a copy
 * or a self-built table, since the built-in one is shared by the whole process and a change would
 * reach the other tests.
 */
#include "zq/system/BuiltInStrings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/zq/system/SystemTestSupport.h"

namespace ZQ {
namespace {

// A missing id fails the test but does not stop it; the caller then compares an empty string.
WideString Text(const LStringTable& table, const char16_t* id) {
  WideString text;
  EXPECT_TRUE(table.GetString(id, text));
  return text;
}

// data/built_in_strings.tsv is a checked-in copy of the texts, one a line: id, language,
// text (UTF-8), separated by tabs.
TEST(BuiltInStringsTest, EveryTextIsTheRecordedOne) {
  std::ifstream file(std::string(ZQ_SYSTEM_TEST_DATA) + "/built_in_strings.tsv");
  ASSERT_TRUE(file.is_open());
  RCPtr<LStringTable> table = GetBuiltInStringTable();
  std::set<std::string> ids;
  size_t lines = 0;
  for (std::string line; std::getline(file, line); ++lines) {
    // Only the first two tabs separate fields, so a text may hold tabs itself. On a line without
    // tabs, a is npos, a + 1 wraps to 0 and b is npos too, so the one check on b covers both
    // separators.
    const size_t a = line.find('\t');
    const size_t b = line.find('\t', a + 1);
    ASSERT_NE(b, std::string::npos) << line;
    const std::string id = line.substr(0, a);
    const uint32_t language = uint32_t(std::stoul(line.substr(a + 1, b - a - 1)));
    ids.insert(id);
    LStringTable::Entry entry;
    ASSERT_TRUE(table->GetEntry(WideString(id.c_str()).GetString(), entry)) << id;
    EXPECT_EQ(entry.texts.size(), 9u) << id;
    EXPECT_TRUE(entry.help.IsEmpty());
    ASSERT_EQ(entry.texts.count(language), 1u) << id << " " << language;
    EXPECT_EQ(NarrowString(entry.texts.at(language)).GetString(), line.substr(b + 1))
        << id << " " << language;
  }
  // 35 ids with nine texts each make 315 lines. The loop sees only lines that exist, so this count
  // is what notices a dropped one.
  EXPECT_EQ(lines, 315u);
  EXPECT_EQ(ids.size(), 35u);
  Array<LStringTable::TextPair> all;
  table->GetEntries(all);
  // Each recorded id was found above, so an equal count means the table has no unrecorded id.
  EXPECT_EQ(all.GetCount(), 35u);
  const WideStringArray known = LStringTable::KnownStringIds();
  for (const std::string& id : ids) {
    EXPECT_GE(known.FindString(WideString(id.c_str()), true, 0), 0) << id;
  }
}

TEST(BuiltInStringsTest, OneTableForEveryCallerAndEveryThread) {
  std::vector<const LStringTable*> seen(8);
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start, so each writes its own element without
  // a lock, and join comes before the reads.
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = GetBuiltInStringTable().Get(); });
  }
  for (std::thread& t : threads) t.join();
  for (const LStringTable* table : seen) EXPECT_EQ(table, GetBuiltInStringTable().Get());
}

TEST(BuiltInStringsTest, LanguagesAndTheirFallbacks) {
  // A copy with languages of its own, as the skin loader makes.
  RCPtr<LStringTable> table(new LStringTable(*GetBuiltInStringTable()));
  table->SetLanguages(12, 9);
  EXPECT_EQ(Text(*table, u"REDO_IN_PROGRESS"), WideString(u"R\u00e9tablissement en cours\u2026"));
  // 1031 is 0x407, German (7) plus a sublanguage. It is not cut down to 7, so the second language
  // decides: 9 gives Copy, 7 gives Kopieren.
  table->SetLanguages(1031, 9);  // a full locale id is none of the nine
  EXPECT_EQ(Text(*table, u"EDIT_COPY"), WideString(u"Copy"));
  table->SetLanguages(1031, 7);
  EXPECT_EQ(Text(*table, u"EDIT_COPY"), WideString(u"Kopieren"));
  table->SetLanguages(10, 9);
  EXPECT_EQ(Text(*table, u"STARTUP_ERROR_CAPTION"), WideString(u"Error"));
  table->SetLanguages(7, 9);
  EXPECT_EQ(Text(*table, u"MINUTES_SINGULAR"), WideString(u"Minute"));
  // The text is filled beforehand to show that a failed lookup leaves it untouched.
  WideString text(u"kept");
  EXPECT_FALSE(table->GetString(u"NOT_A_BUILT_IN_ID", text));
  EXPECT_EQ(text, WideString(u"kept"));
}

TEST(BuiltInStringsTest, AFormatFromASkinIsUsedOnlyWithTheExpectedConversions) {
  LStringTable::EntryMap skin;
  const auto add = [&skin](const char16_t* id, const char16_t* german) {
    LStringTable::Entry entry;
    entry.texts.emplace(7, WideString(german));
    skin.emplace(id, entry);
  };
  add(u"EXCEPTION_ID", u"Fehler %d!");                          // as expected: used
  // The caller passes a number, then a string; with this order %s would take the number 5 for a
  // pointer.
  add(u"GL_ERROR_MESSAGE_MAKE_CONTEXT_CURRENT", u"%s und %d");  // swapped: refused
  add(u"ERRORPNG_OPEN", u"%s %s");                              // one too many: refused
  add(u"GL_ERROR_MESSAGE_GET_PROC_ADDRESS", u"%d %n %s");       // a writing conversion
  RCPtr<LStringTable> table = LStringTable::Create(skin);
  table->SetLanguages(7, 9);

  EXPECT_EQ(FormatTableText(table.Get(), u"EXCEPTION_ID", 42), WideString(u"Fehler 42!"));
  // A refused format is replaced by the built-in text in the language set on the caller's table,
  // here German, not English.
  EXPECT_EQ(FormatTableText(table.Get(), u"GL_ERROR_MESSAGE_MAKE_CONTEXT_CURRENT", 5, u"Zugriff"),
            WideString(u"wglMakeCurrent mit Fehler 5 fehlgeschlagen: Zugriff."));
  EXPECT_EQ(FormatTableText(table.Get(), u"ERRORPNG_OPEN", u"a.png"),
            WideString(u"[read_png_file] Datei a.png konnte nicht zum Lesen ge\u00f6ffnet werden"));
  EXPECT_EQ(FormatTableText(table.Get(), u"GL_ERROR_MESSAGE_GET_PROC_ADDRESS", 1, u"x"),
            WideString(u"wglGetProcAddress(\"wglGetExtensionsStringARB\") mit Fehler 1 "
                       u"fehlgeschlagen: x."));
  // A text the skin does not have comes from the built-in table.
  EXPECT_EQ(FormatTableText(table.Get(), u"ERRORPNG_NOT_PNG", u"b"),
            WideString(u"[read_png_file] Datei b wird nicht als PNG-Datei erkannt"));
  // Without a table the built-in one's own languages apply, which gives English here.
  EXPECT_EQ(FormatTableText(nullptr, u"EXCEPTION_ID", 7),
            WideString(u"The application has encountered Error ID 7.  Please contact Brevo "
                       u"Technical Support."));
  EXPECT_EQ(FormatTableText(nullptr, u"LABEL", 7), WideString());
}

}  // namespace
}  // namespace ZQ
