/*
 * Checks the registry file format in both directions: a hive formatted to text, and text parsed
 * back to a hive with a list of problems. Many tests run the full circle of format, parse, compare
 * and format again, so a mistake on one side shows as a difference on the other. Others feed
 * hand-written or damaged text and check which lines are reported, which are kept for writing
 * back, and when the parser marks a file as one that must not be rewritten. One test looks at
 * memory addresses instead of text, to prove that unchanged values are not formatted again.
 */
#include "platform/registry/RegFile.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/platform/registry/RegistryTestUtil.h"

namespace registry {
namespace {

using test::Bytes;
using test::Dword;
using test::Sz;
using test::Utf16;
using test::Utf16File;
using test::WithNuls;

// Creates a below the HKEY_LOCAL_MACHINE root and b below a. The result refers to a key inside the
// hive, so values set through it show up when the hive is formatted, and it must not be used once
// the hive is gone.
Key& MachineKey(Hive& hive, std::u16string_view a, std::u16string_view b) {
  return *hive.RootKey(Root::LocalMachine).AddSubKey(a, nullptr)->AddSubKey(b, nullptr);
}

// Joins the problems into one text, a line for each, which the expectations print when a parse
// reports something unexpected.
std::string Lines(const ParsedRegFile& parsed) {
  std::string text;
  for (const LoadProblem& p : parsed.problems) {
    text += std::to_string(p.line) + ": " + p.message + "\n";
  }
  return text;
}

TEST(RegFileTest, WritesTheEditorsExportFormat) {
  Hive hive;
  Key& key = MachineKey(hive, u"Software", u"Halvern");
  key.SetValue(u"", REG_SZ, Sz(u"default"));
  key.SetValue(u"Path", REG_SZ, Sz(u"C:\\Program Files\\\"Panel\""));
  key.SetValue(u"Count", REG_DWORD, Dword(10));
  key.SetValue(u"Expand", REG_EXPAND_SZ, Sz(u"%A%"));
  // The length 5 is given because a string built from the bare literal would stop at the first
  // NUL. The units a, NUL, b, NUL, NUL become the ten bytes of the hex(7) line below.
  key.SetValue(u"Multi", REG_MULTI_SZ, Utf16(std::u16string(u"a\0b\0\0", 5)));
  key.SetValue(u"Big", REG_QWORD, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  Bytes blob(30);
  // The cast wraps at 256: byte 28 is 252 (fc) and byte 29 is 261 - 256 = 5 (05), the last two of
  // the expected dump.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = uint8_t(i * 9);
  key.SetValue(u"Blob", REG_BINARY, blob);
  key.AddSubKey(u"Empty", nullptr);

  // The dword is printed as a number, 10 as 0000000a, while the hex forms list bytes in stored
  // order. The 30 bytes of Blob break after the 22nd, with a backslash and a two-space indent
  // before the other 8. Software holds no values and Empty holds nothing at all, yet both get a
  // section of their own.
  EXPECT_EQ(FormatRegFile(hive),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software]\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Halvern]\n"
            "@=\"default\"\n"
            "\"Path\"=\"C:\\\\Program Files\\\\\\\"Panel\\\"\"\n"
            "\"Count\"=dword:0000000a\n"
            "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\n"
            "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
            "\"Big\"=hex(b):01,02,03,04,05,06,07,08\n"
            "\"Blob\"=hex:00,09,12,1b,24,2d,36,3f,48,51,5a,63,6c,75,7e,87,90,99,a2,ab,b4,bd,\\\n"
            "  c6,cf,d8,e1,ea,f3,fc,05\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Halvern\\Empty]\n");
}

// Every value, however odd its data, reads back with the same type and bytes, and a second
// write gives the same text.
TEST(RegFileTest, RoundTripKeepsEveryValueExactly) {
  Bytes large(1000);
  // Since 7 and 256 share no factor, 256 consecutive bytes take every byte value once, and 1000
  // bytes run through nearly four such cycles.
  for (size_t i = 0; i < large.size(); ++i) large[i] = uint8_t(i * 7 + 3);
  struct Case {
    const char* what;
    std::u16string name;
    uint32_t type;
    Bytes data;
  };
  // Several strings differ only in ways the quoted form cannot show. Utf16(u"abc") is 6 bytes and
  // Sz(u"abc") is 8, so if both were written as "abc" they would read back alike and one would
  // have changed. The same holds for a dword of 3 bytes, which must not come back padded to 4.
  const Case cases[] = {
      {"plain string", u"Name", REG_SZ, Sz(u"ZAVRO GO +")},
      {"empty string", u"Empty", REG_SZ, Sz(u"")},
      {"string without its NUL", u"NoNul", REG_SZ, Utf16(u"abc")},
      {"string of no bytes", u"NoBytes", REG_SZ, {}},
      {"string of odd length", u"Odd", REG_SZ, {0x41, 0x00, 0x42}},
      {"string with an embedded NUL", u"Nul", REG_SZ, Sz(std::u16string(u"a\0b", 3))},
      {"string with line breaks", u"Lines", REG_SZ, Sz(u"one\r\ntwo")},
      {"string with a lone surrogate", u"Surrogate", REG_SZ, Sz(u"x\xD800y")},
      {"string with quotes, backslashes, tab", u"Esc", REG_SZ, Sz(u"\"\\a\\\"\t\\")},
      {"non-ASCII text", u"Text", REG_SZ, Sz(u"\u00E9\u4E2D\U0001F3B5")},
      {"dword", u"Dword", REG_DWORD, Dword(0xFFFFFFFF)},
      {"dword of 3 bytes", u"Short", REG_DWORD, {1, 2, 3}},
      {"qword", u"Qword", REG_QWORD, Bytes{0, 0, 0, 0, 0, 0, 0, 0x80}},
      {"binary wrapped over many lines", u"Large", REG_BINARY, large},
      {"empty binary", u"Nothing", REG_BINARY, {}},
      {"type beyond the known ones", u"Odd type", 0x12345678, {9}},
      {"REG_NONE", u"None", REG_NONE, {}},
      {"default value", u"", REG_DWORD, Dword(1)},
      {"name with quotes and backslashes", u"a\"b\\c\\\"", REG_SZ, Sz(u"v")},
      {"non-ASCII name", u"N\u00E4me \u263A", REG_SZ, Sz(u"v")},
      {"name of 300 units", std::u16string(300, u'n'), REG_DWORD, Dword(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hive hive;
    Key& key = MachineKey(hive, u"Software", u"K");
    key.SetValue(c.name, c.type, c.data);
    std::string text = FormatRegFile(hive);
    ParsedRegFile parsed = ParseRegFile(text);
    EXPECT_EQ(parsed.problemCount, 0u) << Lines(parsed) << text;
    const Key* read = parsed.hive.Find(Root::LocalMachine, u"Software\\K");
    ASSERT_NE(read, nullptr) << text;
    // Exactly one value must come back: a name or string with a quote, backslash or line break
    // that was escaped badly could split into more lines, or vanish.
    ASSERT_EQ(read->Values().size(), 1u) << text;
    EXPECT_EQ(read->Values()[0], (Value{c.name, c.type, c.data})) << text;
    // Formats the parsed hive, not the first one, so a file that is loaded and saved without a
    // change keeps its text.
    EXPECT_EQ(FormatRegFile(parsed.hive), text);
  }
}

TEST(RegFileTest, RoundTripKeepsKeyNamesOrderAndEmptyKeys) {
  Hive hive;
  Key& root = hive.RootKey(Root::LocalMachine);
  Key* key = root.AddSubKey(u"Software", nullptr);
  key->AddSubKey(u"  spaced ]name] ", nullptr);
  key->AddSubKey(u"\u00DCml\u00E4ut", nullptr);
  // A name of the greatest permitted length must still be accepted by the parser; the limit itself
  // belongs to the valid range.
  key->AddSubKey(std::u16string(kMaxKeyNameUnits, u'k'), nullptr);
  Key* deep = key;
  // Each turn goes one level deeper, so the values end up 41 levels below the root: Software and
  // then 40 keys named d.
  for (int i = 0; i < 40; ++i) deep = deep->AddSubKey(u"d", nullptr);
  deep->SetValue(u"z", REG_DWORD, Dword(1));
  deep->SetValue(u"a", REG_DWORD, Dword(2));  // values keep creation order, not sorted
  root.SetValue(u"OnRoot", REG_SZ, Sz(u"x"));
  hive.RootKey(Root::CurrentUser).AddSubKey(u"Console", nullptr);
  hive.RootKey(Root::Users).AddSubKey(u".DEFAULT", nullptr);

  std::string text = FormatRegFile(hive);
  ParsedRegFile parsed = ParseRegFile(text);
  EXPECT_EQ(parsed.problemCount, 0u) << Lines(parsed);
  // Compares whole hives, so a lost empty key or a value that moved to another key fails here even
  // if the parser reported no problem.
  EXPECT_TRUE(parsed.hive == hive) << text;
}

TEST(RegFileTest, ReadsTheEditorsOwnUtf16ExportsWithCrLf) {
  // Departs from the writer's own output in many small ways that must still be read: a root name
  // in lower case, spaces around the equals sign, a dword of two digits (1A is 26), hex digits in
  // either case, a space before a comma, indented continuation lines, and a last byte of one
  // digit, where d is 0x0D.
  std::u16string source =
      u"Windows Registry Editor Version 5.00\r\n"
      u"\r\n"
      u"; exported by hand\r\n"
      u"[hkey_local_machine\\SOFTWARE\\Halvern]\r\n"
      u"\"Name\" = \"Caf\u00E9\"\r\n"
      u"@=dword:1A\r\n"
      u"\"Data\"=hex(3):0A,0b,\\\r\n"
      u"    0C ,\\\r\n"
      u"  d\r\n";
  ParsedRegFile parsed = ParseRegFile(Utf16File(source));
  EXPECT_EQ(parsed.problemCount, 0u) << Lines(parsed);
  // The lookup spells both components differently from the file, because names match without
  // regard to case. Name() then gives the file's own spelling.
  const Key* key = parsed.hive.Find(Root::LocalMachine, u"Software\\halvern");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->Name(), u"Halvern");
  ASSERT_EQ(key->Values().size(), 3u);
  EXPECT_EQ(key->Values()[0], (Value{u"Name", REG_SZ, Sz(u"Caf\u00E9")}));
  EXPECT_EQ(key->Values()[1], (Value{u"", REG_DWORD, Dword(0x1A)}));
  EXPECT_EQ(key->Values()[2], (Value{u"Data", REG_BINARY, Bytes{0x0A, 0x0B, 0x0C, 0x0D}}));
}

TEST(RegFileTest, MalformedLinesAreSkippedReportedAndTheRestKept) {
  struct Bad {
    const char* line;
    const char* reason;  // a part of the reported message
  };
  // Each entry pairs a line that cannot be read with a fragment its message must contain. The
  // order matters: problem i is later compared with entry i.
  const Bad bad[] = {
      {"\"a\"=dword:123456789", "dword"},
      {"\"b\"=hex:1,02,zz", "comma-separated"},
      {"\"c\"=\"unterminated", "quoted"},
      {"\"d\"=\"x\" trailing", "quoted"},
      {"\"e\"=-", "deletion"},
      {"\"f\"", "'='"},
      {"\"g\"=word:1", "unrecognised"},
      {"\"h\"=hex(zz):01", "parentheses"},
      {"\"i\\q\"=dword:1", "value name"},
      {"just some words", "not a key section"},
      {"\"bad utf8 \xC3\x28\"=dword:1", "UTF-8"},
  };
  std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Good]\n";
  std::vector<size_t> expectedLines;
  size_t line = 3;
  for (const Bad& b : bad) {
    text += "\"before\"=dword:1\n";
    text += std::string(b.line) + "\n";
    line += 2;
    expectedLines.push_back(line);
  }
  // A hex value whose continuation is missing: the next section still counts.
  text += "\"cont\"=hex:01,\\\n[HKEY_LOCAL_MACHINE\\Second]\n\"kept\"=dword:2\n";
  expectedLines.push_back(line += 1);
  line += 2;
  // Rejected sections and the values below them.
  const char* badSections[] = {"[HKEY_NOWHERE\\x]", "[HKEY_LOCAL_MACHINE\\a\\\\b]",
                               "[-HKEY_LOCAL_MACHINE\\Good]", "[HKEY_LOCAL_MACHINE\\open"};
  for (const char* section : badSections) {
    text += std::string(section) + "\n\"lost\"=dword:3\n";
    expectedLines.push_back(++line);
    expectedLines.push_back(++line);
  }

  ParsedRegFile parsed = ParseRegFile(text);
  std::vector<size_t> lines;
  for (const LoadProblem& p : parsed.problems) lines.push_back(p.line);
  EXPECT_EQ(lines, expectedLines) << Lines(parsed);
  EXPECT_EQ(parsed.problemCount, expectedLines.size());
  // The second bound keeps the loop inside the problem list if the parser reported fewer than
  // expected, so the test fails cleanly instead of reading past the end.
  for (size_t i = 0; i < std::size(bad) && i < parsed.problems.size(); ++i) {
    SCOPED_TRACE(bad[i].line);
    EXPECT_NE(parsed.problems[i].message.find(bad[i].reason), std::string::npos)
        << parsed.problems[i].message;
  }
  const Key* good = parsed.hive.Find(Root::LocalMachine, u"Good");
  // Good must also survive the section that asks for its deletion, which is reported and not
  // carried out.
  ASSERT_NE(good, nullptr);
  ASSERT_EQ(good->Values().size(), 1u);  // "before", set again and again
  EXPECT_EQ(good->Values()[0].name, u"before");
  const Key* second = parsed.hive.Find(Root::LocalMachine, u"Second");
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->Values().size(), 1u);
  EXPECT_EQ(second->Values()[0].name, u"kept");
  // The section with the empty component is refused as a whole, so its valid first part must not
  // be left behind as a key.
  EXPECT_EQ(parsed.hive.Find(Root::LocalMachine, u"a"), nullptr);
}

TEST(RegFileTest, MissingHeaderIsReportedButTheFileIsRead) {
  ParsedRegFile parsed = ParseRegFile("[HKEY_CURRENT_USER\\X]\n\"v\"=dword:7\n");
  ASSERT_EQ(parsed.problemCount, 1u);
  EXPECT_EQ(parsed.problems[0].line, 1u);
  const Key* key = parsed.hive.Find(Root::CurrentUser, u"X");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->Values().size(), 1u);
  EXPECT_FALSE(parsed.cannotRewrite.empty());
}

// Comments and lines that cannot be read come back in their sections byte for byte, each
// still read as it was: none is lost, and none becomes a value.
TEST(RegFileTest, CommentsAndUnreadableLinesAreWrittenBackInTheirSections) {
  const std::string file = WithNuls(
      "Windows Registry Editor Version 5.00\r\n"
      "; about this file\r\n"
      "\"orphan\"=dword:1\n"  // before any section: stays there, outside every key
      "\n"
      "[HKEY_LOCAL_MACHINE\\A]\n"
      "\"latin1\"=\"Caf\xE9\"\n"     // another encoding
      "\"bin\0\x1b\xff\x01\"\r\r\n"  // binary, and a CR that is part of the line
      "\"good\"=dword:1\n"
      "\"bad\"=hex:01,zz,\\\n  02\n"  // one item over two lines
      "[HKEY_LOCAL_MACHINE\\Cut\n"    // a truncated section and what followed it
      "\"under\"=dword:2\n"
      "[HKEY_LOCAL_MACHINE\\B]\n"
      "\"join\"=hex:01,\\\n"  // its continuation is missing...
      "\"v\"=dword:3\n"
      "02,03\n");  // ...and this stray line must not become it
  ParsedRegFile parsed = ParseRegFile(file);
  ASSERT_TRUE(parsed.cannotRewrite.empty()) << parsed.cannotRewrite;
  // Counts items, not lines: orphan, latin1, bin, bad with its continuation, the cut section,
  // under, join, and the stray 02,03. The comment at the top is kept but is no problem.
  EXPECT_EQ(parsed.problemCount, 8u) << Lines(parsed);

  const std::string written = FormatRegFile(parsed.hive);
  // Within a section the readable values come first, in the normal form, and the kept lines follow
  // in their old order. That puts join directly before 02,03, since the value v that stood between
  // them has moved up. The empty line the writer adds there is essential: without it the backslash
  // would draw in the stray line, and the next load would read join as the valid value 01,02,03.
  EXPECT_EQ(written, WithNuls("Windows Registry Editor Version 5.00\n"
                              "; about this file\n"
                              "\"orphan\"=dword:1\n"
                              "\n"
                              "[HKEY_LOCAL_MACHINE\\A]\n"
                              "\"good\"=dword:00000001\n"
                              "\"latin1\"=\"Caf\xE9\"\n"
                              "\"bin\0\x1b\xff\x01\"\r\r\n"
                              "\"bad\"=hex:01,zz,\\\n  02\n"
                              "[HKEY_LOCAL_MACHINE\\Cut\n"
                              "\"under\"=dword:2\n"
                              "\n"
                              "[HKEY_LOCAL_MACHINE\\B]\n"
                              "\"v\"=dword:00000003\n"
                              "\"join\"=hex:01,\\\n"
                              "\n"
                              "02,03\n"))
      << written;

  // Reading the result again must give the same problems and the same hive, or the kept lines
  // would drift a little with each save.
  ParsedRegFile again = ParseRegFile(written);
  EXPECT_EQ(again.problemCount, parsed.problemCount) << Lines(again);
  EXPECT_TRUE(again.hive == parsed.hive);
  const Key* b = again.hive.Find(Root::LocalMachine, u"B");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->Values().size(), 1u);
  EXPECT_EQ(b->Values()[0].name, u"v");
  EXPECT_EQ(again.hive.Find(Root::LocalMachine, u"Cut"), nullptr);
}

// Text that a rewrite would lose or garble: such a file is read as well as it can be, and
// marked so that it is never written back.
TEST(RegFileTest, FilesThatARewriteWouldDamageAreMarked) {
  const std::u16string header = u"Windows Registry Editor Version 5.00\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    bool damaging;
  };
  // The last four cases are the counterpart: they look unusual but can be rewritten without loss.
  // The two comments with surrogates differ in one point, that D83C DFB5 is a proper pair and a
  // lone D800 has no UTF-8 form. A single extra byte makes the cut case an odd number of bytes.
  // Empty and blank files have nothing to lose.
  const Case cases[] = {
      {"the older format", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=dword:1\n", true},
      {"no header", "[HKEY_LOCAL_MACHINE\\K]\n", true},
      {"a comment before the header", "; x\nWindows Registry Editor Version 5.00\n", true},
      {"UTF-16LE without its mark", Utf16File(header, false, false), true},
      {"UTF-16BE", Utf16File(header, true), true},
      {"UTF-16 cut in a unit", Utf16File(header) + "A", true},
      {"UTF-16 with a lone surrogate", Utf16File(header + u"; \xD800x\r\n"), true},
      {"binary", WithNuls("\x7F\x45LF\x02\x01\x01\0\0\0"), true},
      {"UTF-16LE export", Utf16File(header + u"; \xD83C\xDFB5\r\n"), false},
      {"UTF-8 with its mark and CRLF", "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n",
       false},
      {"empty", "", false},
      {"blank lines only", "\n  \n\t\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParsedRegFile parsed = ParseRegFile(c.bytes);
    EXPECT_EQ(!parsed.cannotRewrite.empty(), c.damaging) << parsed.cannotRewrite;
  }
  // What can be read is read all the same.
  ParsedRegFile older = ParseRegFile(cases[0].bytes);
  // Relies on the older format staying the first entry of the table.
  const Key* key = older.hive.Find(Root::LocalMachine, u"K");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->Values().size(), 1u);
}

TEST(RegFileTest, ProblemMessagesEscapeControlCharacters) {
  // The bad line holds terminal control sequences, which would act on the terminal if a message
  // printed them raw. C2 9B is the UTF-8 form of U+009B and is expected as \x9b, by code point and
  // not byte by byte. The literal is split there because a hex escape would otherwise take in the
  // 6 that follows.
  ParsedRegFile parsed = ParseRegFile(
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\K]\n"
      "\x1b]0;title\x07\x1b[2J\x7f\xc2\x9b"
      "6n\tend\n");
  ASSERT_EQ(parsed.problems.size(), 1u);
  const std::string& message = parsed.problems[0].message;
  EXPECT_NE(message.find("\\x1b]0;title\\x07\\x1b[2J\\x7f\\x9b6n\\x09end"), std::string::npos)
      << message;
  // The cast matters where char is signed: bytes from 0x80 up would count as negative and fail the
  // comparison.
  for (char c : message) EXPECT_TRUE(uint8_t(c) >= 0x20 && c != 0x7F) << message;
}

// A change formats only what changed: the text of an untouched value is kept from the last
// write and handed to the file as it is, not copied.
TEST(RegFileTest, AValueIsFormattedOnceUntilItChanges) {
  Hive hive;
  Key& key = MachineKey(hive, u"Software", u"K");
  key.SetValue(u"Large", REG_BINARY, Bytes(256 * 1024, 0x5A));
  key.SetValue(u"Small", REG_DWORD, Dword(1));
  // The pieces are views of text held elsewhere, so this result is used only before the hive is
  // changed again.
  const RegFileText first = FormatRegFileText(hive);
  const char* largeText = key.FileTextOf(0).data();
  // Compares addresses, not contents: a copy of the same text in another place does not count.
  auto refersTo = [](const RegFileText& text, const char* data) {
    for (std::string_view piece : text.pieces) {
      if (piece.data() == data) return true;
    }
    return false;
  };
  EXPECT_TRUE(refersTo(first, largeText));

  // Changes the other value through a different spelling. The large text must stay at its old
  // address, and the changed line must still carry the name as first written, Small.
  key.SetValue(u"small", REG_DWORD, Dword(2));
  const RegFileText second = FormatRegFileText(hive);
  EXPECT_EQ(key.FileTextOf(0).data(), largeText);
  EXPECT_TRUE(refersTo(second, largeText));
  EXPECT_NE(second.Join().find("\"Small\"=dword:00000002\n"), std::string::npos);

  // Replacing the value must drop its kept text, or the file would go on showing the old data.
  // From here on largeText must not be used.
  key.SetValue(u"Large", REG_BINARY, Bytes{1, 2});
  EXPECT_NE(FormatRegFile(hive).find("\"Large\"=hex:01,02\n"), std::string::npos);
  ParsedRegFile parsed = ParseRegFile(FormatRegFile(hive));
  EXPECT_TRUE(parsed.hive == hive);
}

TEST(RegFileTest, KeysDeeperThanThePlatformAllowsAreRejected) {
  std::string path = "HKEY_LOCAL_MACHINE";
  // The bound is inclusive, so the path has kMaxKeyDepth + 1 components below the root, one more
  // than is allowed.
  for (size_t i = 0; i <= kMaxKeyDepth; ++i) path += "\\k";
  ParsedRegFile parsed = ParseRegFile(std::string(kRegFileHeader) + "\n[" + path + "]\n");
  EXPECT_EQ(parsed.problemCount, 1u);
  // No part of the path may remain, not even the upper levels that would have been within the
  // limit.
  EXPECT_TRUE(parsed.hive.RootKey(Root::LocalMachine).SubKeys().empty());
}

}  // namespace
}  // namespace registry
