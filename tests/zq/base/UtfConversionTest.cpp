// UTF-8 <-> UTF-16: the legality rules against the Unicode standard's table of well-formed
// byte sequences, every scalar value both ways, lenient surrogates, cursor positions on
// failure, and the string-level conversion with its terminator rule.
#include "zq/base/UtfConversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zq/base/StringT.h"

namespace ZQ {
namespace {

// The standard's table of well-formed UTF-8 byte sequences, row by row: the lead byte range,
// the range of the second byte; any further bytes are 80..BF.
struct WellFormedRow {
  // Both ends are inclusive and also serve as the sample values of the row boundary test.
  uint32_t firstCodePoint, lastCodePoint;
  // Inclusive as well. A one-byte row has zeros for the second byte, which WellFormed never reads.
  uint8_t leadLow, leadHigh, secondLow, secondHigh;
  // Bytes in the whole sequence, the lead included.
  int length;
};
// The narrowed second bytes keep out what the bit layout alone would allow: after E0 and F0 the
// over-long forms, after ED the surrogates, after F4 anything above 10FFFF. F4 8F BF BF is 10FFFF,
// while F4 90 would begin 110000. Leads C0, C1 and F5 to FF are in no row.
constexpr WellFormedRow kWellFormed[] = {
    {0x0000, 0x007F, 0x00, 0x7F, 0, 0, 1},           {0x0080, 0x07FF, 0xC2, 0xDF, 0x80, 0xBF, 2},
    {0x0800, 0x0FFF, 0xE0, 0xE0, 0xA0, 0xBF, 3},     {0x1000, 0xCFFF, 0xE1, 0xEC, 0x80, 0xBF, 3},
    {0xD000, 0xD7FF, 0xED, 0xED, 0x80, 0x9F, 3},     {0xE000, 0xFFFF, 0xEE, 0xEF, 0x80, 0xBF, 3},
    {0x10000, 0x3FFFF, 0xF0, 0xF0, 0x90, 0xBF, 4},   {0x40000, 0xFFFFF, 0xF1, 0xF3, 0x80, 0xBF, 4},
    {0x100000, 0x10FFFF, 0xF4, 0xF4, 0x80, 0x8F, 4},
};

// Looks for the row with the right length and lead byte. Lead ranges do not overlap, so at most
// one row fits and a bad later byte can return false at once: ED A0 80 finds the ED row and fails
// because A0 is above 9F. Empty input matches no length and gives false before bytes[0] is read.
bool WellFormed(const std::vector<uint8_t>& bytes) {
  for (const WellFormedRow& row : kWellFormed) {
    if (int(bytes.size()) != row.length || bytes[0] < row.leadLow || bytes[0] > row.leadHigh) {
      continue;
    }
    if (row.length == 1) return true;
    if (bytes[1] < row.secondLow || bytes[1] > row.secondHigh) return false;
    for (size_t i = 2; i < bytes.size(); ++i) {
      if (bytes[i] < 0x80 || bytes[i] > 0xBF) return false;
    }
    return true;
  }
  return false;
}

// Encodings written out independently of the converter.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Shifts bind tighter than |, so the lead takes the top bits: U+20AC gives E2, 82, AC.
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}
// Like AppendUtf8, it does not check its argument, so callers must pass scalar values only.
void AppendUtf16(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out += char16_t(cp);
  } else {
    // Taking off 0x10000 leaves 20 bits, ten for each half: 1F600 becomes F600, whose high bits 3D
    // give D83D and low bits 200 give DE00.
    out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
    out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
  }
}

// Where the cursors stood when a conversion to UTF-16 ended: source bytes consumed, and only the
// units really written.
struct To16 {
  ConversionResult result;
  size_t consumed;
  std::u16string text;
};
// The converter moves source and target itself, and their distances from the start become the
// counts. Room is in UTF-16 units; a small value provokes TargetExhausted. Decoding here is always
// strict.
To16 Convert8(const std::string& bytes, size_t room = 64) {
  std::u16string out(room, u'\0');
  const char* source = bytes.data();
  char16_t* target = out.data();
  const ConversionResult result = ConvertUTF8toUTF16(source, bytes.data() + bytes.size(), target,
                                                     out.data() + room, ConversionFlags::Strict);
  // Cuts off the unused room, so text.size() is the number of units written.
  out.resize(size_t(target - out.data()));
  return {result, size_t(source - bytes.data()), out};
}

struct To8 {
  ConversionResult result;
  size_t consumed;
  std::string text;
};
// The counterpart of Convert8: room is in bytes, consumed is in UTF-16 units, and the caller picks
// strict or lenient handling of lone surrogates.
To8 Convert16(const std::u16string& units, ConversionFlags flags, size_t room = 64) {
  std::string out(room, '\0');
  const char16_t* source = units.data();
  char* target = out.data();
  const ConversionResult result =
      ConvertUTF16toUTF8(source, units.data() + units.size(), target, out.data() + room, flags);
  out.resize(size_t(target - out.data()));
  return {result, size_t(source - units.data()), out};
}

TEST(UtfConversionTest, EveryScalarValueRoundTripsBothWays) {
  std::u16string utf16;
  std::string utf8;
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not scalar values and have no well-formed UTF-8 form; one of them would stop
    // the strict conversion.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    AppendUtf16(utf16, cp);
    AppendUtf8(utf8, cp);
  }
  // The target has exactly the expected size, so a single byte too many would end in
  // TargetExhausted.
  const To8 narrow = Convert16(utf16, ConversionFlags::Strict, utf8.size());
  EXPECT_EQ(narrow.result, ConversionResult::Ok);
  EXPECT_EQ(narrow.consumed, utf16.size());
  // Compared with == inside EXPECT_TRUE so that a failure does not print strings of millions of
  // bytes.
  EXPECT_TRUE(narrow.text == utf8);
  const To16 wide = Convert8(utf8, utf16.size());
  EXPECT_EQ(wide.result, ConversionResult::Ok);
  EXPECT_EQ(wide.consumed, utf8.size());
  EXPECT_TRUE(wide.text == utf16);
}

TEST(UtfConversionTest, RowBoundariesOfTheWellFormedTableDecode) {
  for (const WellFormedRow& row : kWellFormed) {
    for (uint32_t cp : {row.firstCodePoint, row.lastCodePoint}) {
      std::string bytes;
      AppendUtf8(bytes, cp);
      std::u16string expected;
      AppendUtf16(expected, cp);
      SCOPED_TRACE(testing::Message() << "U+" << std::hex << cp);
      // Confirms that the test's own encoder and table agree before the converter is measured
      // against them.
      EXPECT_TRUE(WellFormed(std::vector<uint8_t>(bytes.begin(), bytes.end())));
      EXPECT_TRUE(IsLegalUTF8(bytes.data(), int(bytes.size())));
      const To16 wide = Convert8(bytes);
      EXPECT_EQ(wide.result, ConversionResult::Ok);
      EXPECT_TRUE(wide.text == expected);
    }
  }
}

// Every two-byte sequence, and three- and four-byte sequences over all lead and second
// bytes with boundary trail bytes: the converter accepts exactly the well-formed ones.
TEST(UtfConversionTest, LegalityMatchesTheWellFormedTable) {
  std::vector<std::vector<uint8_t>> sequences;
  for (int lead = 0xC0; lead <= 0xFF; ++lead) {
    for (int second = 0; second <= 0xFF; ++second) {
      sequences.push_back({uint8_t(lead), uint8_t(second)});
      // The values on both sides of each end of 80..BF, plus zero; full ranges for the third and
      // fourth bytes would make far too many sequences.
      for (int third : {0x00, 0x7F, 0x80, 0xBF, 0xC0}) {
        sequences.push_back({uint8_t(lead), uint8_t(second), uint8_t(third)});
        for (int fourth : {0x7F, 0x80, 0xBF, 0xC0}) {
          sequences.push_back({uint8_t(lead), uint8_t(second), uint8_t(third), uint8_t(fourth)});
        }
      }
    }
  }
  for (int lead = 0x80; lead < 0xC0; ++lead) sequences.push_back({uint8_t(lead)});
  int mismatches = 0;
  for (const auto& sequence : sequences) {
    // Only a sequence as long as its lead announces is a candidate; shorter ones are cut off.
    if (1 + TrailingBytesForUTF8(sequence[0]) != int(sequence.size())) continue;
    const std::string bytes(sequence.begin(), sequence.end());
    const bool expected = WellFormed(sequence);
    const To16 wide = Convert8(bytes);
    const bool accepted = wide.result == ConversionResult::Ok;
    if (accepted != expected || IsLegalUTF8(bytes.data(), int(bytes.size())) != expected) {
      // Reports the first nine mismatches in detail and counts the rest, which the check after the
      // loop still catches.
      if (++mismatches < 10) ADD_FAILURE() << "sequence " << testing::PrintToString(sequence);
    }
    if (!accepted) {
      // The sequence is the whole input, so refusing it must leave both cursors at the start.
      EXPECT_EQ(wide.result, ConversionResult::SourceIllegal);
      EXPECT_EQ(wide.consumed, 0u);
      EXPECT_TRUE(wide.text.empty());
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(UtfConversionTest, FailuresLeaveTheCursorsAtTheFailingSequence) {
  struct Case {
    const char* what;
    std::string bytes;
    ConversionResult result;
    size_t consumed;
    size_t written;
    size_t room;
  };
  const std::string ascii20 = "abcdefghijklmnopqrst";
  // A sequence cut off by the end of the input is exhausted rather than illegal, and that is
  // decided first: FF as the last byte announces more than is left and reports SourceExhausted.
  // Legality in turn comes before room, so C0 80 is illegal even with a full target. A pair is
  // never split: with room for one unit nothing is written and nothing consumed.
  const Case cases[] = {
      {"euro sign", "\xE2\x82\xAC", ConversionResult::Ok, 3, 1, 8},
      {"C0 80 is over-long", "\xC0\x80", ConversionResult::SourceIllegal, 0, 0, 8},
      {"ED A0 80 encodes a surrogate", "a\xED\xA0\x80", ConversionResult::SourceIllegal, 1, 1, 8},
      {"ED with an ASCII second byte", "\xED\x41\x80", ConversionResult::SourceIllegal, 0, 0, 8},
      {"five-byte form", "\xF8\x88\x80\x80\x80", ConversionResult::SourceIllegal, 0, 0, 8},
      {"cut-off lead at the end", "ab\xC3", ConversionResult::SourceExhausted, 2, 2, 8},
      {"cut-off four-byte form", "\xF0\x9F\x98", ConversionResult::SourceExhausted, 0, 0, 8},
      {"illegal byte after a long ASCII run", ascii20 + "\xFF", ConversionResult::SourceExhausted,
       20, 20, 32},
      {"stray trail after a long ASCII run", ascii20 + "\x80z", ConversionResult::SourceIllegal, 20,
       20, 32},
      {"no room for a pair", "\xF0\x9F\x98\x80", ConversionResult::TargetExhausted, 0, 0, 1},
      {"no room, then an illegal sequence", "a\xC0\x80", ConversionResult::SourceIllegal, 1, 1, 1},
      {"no room for the next unit", "ab", ConversionResult::TargetExhausted, 1, 1, 1},
      {"two-byte run meets the end of the room", "\xC3\xA9\xC3\xA9",
       ConversionResult::TargetExhausted, 2, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const To16 wide = Convert8(c.bytes, c.room);
    EXPECT_EQ(wide.result, c.result);
    EXPECT_EQ(wide.consumed, c.consumed);
    EXPECT_EQ(wide.text.size(), c.written);
  }
}

TEST(UtfConversionTest, LoneSurrogatesAreWrittenInLenientModeAndRefusedInStrictMode) {
  struct Case {
    const char* what;
    std::u16string units;
    ConversionResult strict, lenient;
    size_t strictConsumed;
    std::string lenientText;
  };
  // Lenient mode writes a lone surrogate in the ordinary three-byte form, DC00 as ED B0 80. A high
  // half as the last unit is SourceExhausted in both modes, because its low half could still
  // follow, and the cursor stays in front of it.
  const Case cases[] = {
      {"pair", u"\xD83D\xDE00", ConversionResult::Ok, ConversionResult::Ok, 2, "\xF0\x9F\x98\x80"},
      {"lone low", u"a\xDC00", ConversionResult::SourceIllegal, ConversionResult::Ok, 1,
       "a\xED\xB0\x80"},
      {"high before a letter", u"\xD800z", ConversionResult::SourceIllegal, ConversionResult::Ok, 0,
       "\xED\xA0\x80z"},
      {"high as the last unit", u"ab\xDBFF", ConversionResult::SourceExhausted,
       ConversionResult::SourceExhausted, 2, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const To8 strict = Convert16(c.units, ConversionFlags::Strict);
    EXPECT_EQ(strict.result, c.strict);
    EXPECT_EQ(strict.consumed, c.strictConsumed);
    const To8 lenient = Convert16(c.units, ConversionFlags::Lenient);
    EXPECT_EQ(lenient.result, c.lenient);
    EXPECT_EQ(lenient.text, c.lenientText);
  }
  struct Cramped {
    std::u16string units;
    size_t room, consumed;
    std::string text;
  };
  // Room is in bytes. Two two-byte characters need four, so with three the second is not begun and
  // one byte stays unused; the last case needs 2 + 1 = 3 and just fits. Its literals are split
  // because "a" would otherwise be read as another hex digit.
  const Cramped cramped[] = {{u"a\x20AC", 3, 1, "a"},
                             {u"\x00E9\x00E9", 3, 1, "\xC3\xA9"},
                             {u"\x00E9"
                              u"a",
                              3, 2,
                              "\xC3\xA9"
                              "a"}};
  for (const Cramped& c : cramped) {
    const To8 out = Convert16(c.units, ConversionFlags::Strict, c.room);
    // The expected result follows from the count: anything short of the whole input must have run
    // out of room.
    EXPECT_EQ(out.result, c.consumed == c.units.size() ? ConversionResult::Ok
                                                       : ConversionResult::TargetExhausted);
    EXPECT_EQ(out.consumed, c.consumed);
    EXPECT_EQ(out.text, c.text);
  }
}

TEST(UtfConversionTest, StringConversionKeepsThePrefixAndReportsFailure) {
  struct Case {
    const char* what;
    const char* bytes;
    int32_t length;
    ZQRESULT result;
    std::u16string text;
  };
  // Length counts source bytes, and -1 reads up to the terminator. With -1 the cut-off C3 is
  // followed by that zero, with length 3 by nothing; both must fail and keep "ab". A zero inside
  // an explicit length ends the text without being an error.
  const Case cases[] = {
      {"euro sign", "\xE2\x82\xAC", -1, S_OK, u"\u20AC"},
      {"pair", "\xF0\x9F\x98\x80", -1, S_OK, u"\xD83D\xDE00"},
      {"over-long zero", "\xC0\x80", -1, E_FAIL, u""},
      {"encoded surrogate", "\xED\xB0\x80", -1, E_FAIL, u""},
      {"cut-off lead, terminator converted too", "ab\xC3", -1, E_FAIL, u"ab"},
      {"cut-off lead, explicit length", "ab\xC3", 3, E_FAIL, u"ab"},
      {"zero inside an explicit length", "a\0b", 3, S_OK, u"a"},
      {"explicit length shorter than the text", "abcdef", 2, S_OK, u"ab"},
      {"empty", "", -1, S_OK, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConstRCPtr<LIBuffer> buffer;
    EXPECT_EQ(WideString::AssignConverted(buffer, c.bytes, c.length), c.result);
    // Read after failures too, so AssignConverted must leave a terminated buffer in place even
    // when it returns E_FAIL.
    const auto* chars = static_cast<const char16_t*>(buffer->GetData());
    EXPECT_EQ(buffer->GetSize(), (c.text.size() + 1) * 2);  // trimmed to text and terminator
    EXPECT_TRUE(std::u16string(chars) == c.text);
  }
  ConstRCPtr<LIBuffer> none;
  // A null source counts as empty text: it succeeds and yields the shared empty buffer, not a null
  // pointer.
  EXPECT_EQ(WideString::AssignConverted(none, nullptr, -1), S_OK);
  EXPECT_EQ(none, WideString::GetEmptyString().GetBuffer());

  // The lone surrogate goes out leniently and does not come back.
  ConstRCPtr<LIBuffer> narrow;
  EXPECT_EQ(NarrowString::AssignConverted(narrow, u"\xDC00", -1), S_OK);
  EXPECT_STREQ(static_cast<const char*>(narrow->GetData()), "\xED\xB0\x80");
  // Decoding is strict: after ED a second byte of B0 is above 9F, so the sequence is refused and
  // no text is left.
  EXPECT_TRUE(WideString(static_cast<const char*>(narrow->GetData())).IsEmpty());
}

}  // namespace
}  // namespace ZQ
