/*
 * Builds font files in memory, reads their names with ReadSfntNames and compares the result as
 * plain text. ReadBytes is the path the tests share: it wraps the bytes in a memory source, runs
 * the reader and turns the names found into strings. The tests go from well-formed single faces
 * and collections to cut, altered and random bytes. Those that alter bytes rely on the exact
 * layout written by SfntBuilder.h, so a change to that layout moves the offsets used here.
 */
#include "zq/render/Sfnt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/zq/render/SfntBuilder.h"

namespace ZQ {
namespace {

using test::Bytes;
using test::Mac;
using test::NameRecord;
using test::Win;

// The pairs of a file as "face:family/subfamily" lines, and the reader's result.
struct Read {
  // E_FAIL when the file header or a collection's offset list cannot be read in full; damage
  // further in still gives S_OK, with fewer pairs.
  ZQRESULT result;
  std::vector<std::string> pairs;
  std::vector<std::string> fullNames;
  uint32_t faces;
};

Read ReadBytes(const Bytes& bytes) {
  MemorySfntSource source(bytes.data(), bytes.size());
  SfntNames names;
  // The order inside the braces matters: initialisers in a braced list are evaluated from left to
  // right, so the reader has filled `names` by the time faceCount is read.
  Read read{ReadSfntNames(source, names), {}, {}, names.faceCount};
  for (const SfntNamePair& pair : names.pairs) {
    read.pairs.push_back(std::to_string(pair.face) + ":" + NarrowString(pair.family).GetString() +
                         "/" + NarrowString(pair.subfamily).GetString());
  }
  for (const WideString& name : names.fullNames)
    read.fullNames.push_back(NarrowString(name).GetString());
  return read;
}

// The reader holds one family and one subfamily until both are there, registers the pair and
// starts afresh. Within a pair the first usable family stays: First, Second, Book gives
// First/book. The family keeps its case, while the subfamily is lower-cased.
TEST(SfntNamesTest, NameRecordsGivePairsAsTheTableCompletesThem) {
  struct Case {
    const char* what;
    std::vector<NameRecord> records;
    std::vector<std::string> pairs;
  };
  const Case cases[] = {
      {"Macintosh English, subfamily lower-cased",
       {Mac(1, u"Alpha"), Mac(2, u"Bold")},
       {"0:Alpha/bold"}},
      {"subfamily before family", {Mac(2, u"Italic"), Mac(1, u"Alpha")}, {"0:Alpha/italic"}},
      {"the Windows records after the Macintosh ones register again",
       {Mac(1, u"Alpha"), Mac(2, u"Regular"), Win(1, u"Alpha"), Win(2, u"Regular")},
       {"0:Alpha/regular", "0:Alpha/regular"}},
      {"Windows UTF-16 big-endian beyond ASCII",
       {Win(1, u"\u00c4lpha \u4e2d"), Win(2, u"Bold Italic")},
       {"0:\u00c4lpha \u4e2d/bold italic"}},
      {"the first usable family wins until a pair completes",
       {Mac(1, u"First"), Mac(1, u"Second"), Mac(2, u"Book")},
       {"0:First/book"}},
      {"other languages, platforms and name ids are passed over",
       {{3, 1, 0x407, 1, u"German"},
        {0, 3, 0, 1, u"Unicode"},
        {1, 0, 1, 1, u"French"},
        Mac(3, u"Unique"),
        Mac(16, u"Typographic"),
        Mac(1, u"Alpha"),
        Mac(2, u"Bold")},
       {"0:Alpha/bold"}},
      {"the encoding plays no part",
       {{3, 0, 0x409, 1, u"Symbol"}, {3, 10, 0x409, 2, u"Bold"}},
       {"0:Symbol/bold"}},
      {"an empty string is ignored",
       {Mac(1, u""), Mac(1, u"Alpha"), Mac(2, u""), Mac(2, u"Bold")},
       {"0:Alpha/bold"}},
      {"a family without a subfamily registers nothing", {Mac(1, u"Alpha")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Read read = ReadBytes(test::Face(c.records));
    EXPECT_EQ(read.result, S_OK);
    EXPECT_EQ(read.pairs, c.pairs);
  }
}

TEST(SfntNamesTest, DirectoryTagsAreMatchedAsLowerCasedText) {
  const std::vector<NameRecord> records = {Mac(1, u"Alpha"), Mac(2, u"Bold")};
  EXPECT_EQ(ReadBytes(test::Face(records, 0, "NAME")).pairs,
            std::vector<std::string>{"0:Alpha/bold"});
  // An empty tag ends the directory before the name table.
  Bytes ended = test::Face(records);
  // Bytes 12 to 15 are the tag of the first directory entry, right after the 12-byte header. The
  // name table is the second entry, so it is no longer reached.
  for (int i = 0; i < 4; ++i) ended[12 + size_t(i)] = 0;
  EXPECT_TRUE(ReadBytes(ended).pairs.empty());
  EXPECT_TRUE(ReadBytes(test::Face(records, 0, "namf")).pairs.empty());
}

// The version 2.0 header puts 12 more bytes between the offset list and the first face, so the
// faces are found only by following their offsets. Pairs and full names (name id 4) come out in
// the order of the faces.
TEST(SfntNamesTest, CollectionsGiveEveryFaceWithItsPosition) {
  const std::vector<std::vector<NameRecord>> faces = {
      {Win(1, u"Alpha"), Win(2, u"Regular"), Win(4, u"Alpha Regular")},
      {Win(1, u"Alpha"), Win(2, u"Bold"), Win(4, u"Alpha Bold")},
      {Win(1, u"Beta"), Win(2, u"Regular"), Win(4, u"Beta")},
  };
  for (const bool version2 : {false, true}) {
    SCOPED_TRACE(version2 ? "version 2.0 header" : "version 1.0 header");
    const Read read = ReadBytes(test::Collection(faces, version2));
    EXPECT_EQ(read.result, S_OK);
    EXPECT_EQ(read.faces, 3u);
    EXPECT_EQ(read.pairs,
              (std::vector<std::string>{"0:Alpha/regular", "1:Alpha/bold", "2:Beta/regular"}));
    EXPECT_EQ(read.fullNames, (std::vector<std::string>{"Alpha Regular", "Alpha Bold", "Beta"}));
  }
}

TEST(SfntNamesTest, DamagedFilesYieldOnlyWhatTheyHoldInFull) {
  const Bytes face =
      test::Face({Mac(1, u"Alpha"), Mac(2, u"Bold"), Win(1, u"Alpha"), Win(2, u"Bold")});
  const Bytes ttc =
      test::Collection({{Mac(1, u"A"), Mac(2, u"Bold")}, {Mac(1, u"B"), Mac(2, u"Bold")}});
  // Every cut of a plain file and of a collection reads within the bytes that are there
  // (AddressSanitizer would see a read past them) and gives a prefix of the whole file's pairs.
  for (const Bytes* whole : {&face, &ttc}) {
    const std::vector<std::string> all = ReadBytes(*whole).pairs;
    for (size_t size = 0; size < whole->size(); ++size) {
      // Each cut is copied into a vector of its own, so its storage ends where the data ends and a
      // read beyond it can be noticed.
      const Bytes cut(whole->begin(), whole->begin() + std::ptrdiff_t(size));
      const Read read = ReadBytes(cut);
      SCOPED_TRACE(size);
      // A collection needs its offset list whole: 12 bytes of header and 4 a face.
      const size_t header = whole == &ttc ? 12 + 2 * 4 : 12;
      EXPECT_EQ(read.result, size < header ? E_FAIL : S_OK);
      // This has to stop the test on failure: std::equal below takes its length from the first
      // list and would run past the end of `all` if that list were longer.
      ASSERT_LE(read.pairs.size(), all.size());
      EXPECT_TRUE(std::equal(read.pairs.begin(), read.pairs.end(), all.begin()));
    }
  }

  struct Case {
    const char* what;
    Bytes bytes;
    ZQRESULT result;
    size_t pairs;
  };
  // Four bytes for each of 0x7fffffff faces come to more than 32 bits can hold, while the file
  // ends right after the count.
  Bytes hugeCollection = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0x7f, 0xff, 0xff, 0xff};
  // Three faces need 12 + 3 * 4 = 24 bytes, but only one offset is there and the file ends at 16.
  Bytes cutOffsets = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 3, 0, 0, 0, 24};
  Bytes faceOutside = test::Collection({{Mac(1, u"A"), Mac(2, u"Bold")}});
  faceOutside[12] = 0x7f;  // the one face's offset points far past the end
  Bytes nameOutside = face;
  // 12 bytes of header, 16 for the first directory entry, then 8 for the tag and checksum of the
  // second. Changing the top byte turns the offset 44 into 0x7f00002c.
  nameOutside[12 + 16 + 8] = 0x7f;  // the name table's offset
  Bytes stringOutside = face;
  // The name table starts at 12 + 32, its records 6 bytes later, and the string offset is 10 bytes
  // into a record. With the Macintosh family lost, the Macintosh "Bold" waits for the Windows
  // family, and the last subfamily is left without a partner: one pair.
  stringOutside[12 + 32 + 6 + 10] = 0x7f;  // the first record's string offset; the rest stand
  Bytes tooManyRecords = face;
  tooManyRecords[12 + 32 + 2] = 0xff;  // 0xff04 records, 4 of them there
  Bytes tooManyTables = face;
  tooManyTables[4] = 0xff;  // 0xff02 tables, 2 of them there
  const Case cases[] = {
      {"a collection claiming 2^31 faces", hugeCollection, E_FAIL, 0},
      {"a collection whose offsets are cut off", cutOffsets, E_FAIL, 0},
      {"a face outside the file", faceOutside, S_OK, 0},
      {"a name table outside the file", nameOutside, S_OK, 0},
      {"a string outside the file is passed over", stringOutside, S_OK, 1},
      {"more name records than the file holds", tooManyRecords, S_OK, 2},
      {"more tables than the file holds", tooManyTables, S_OK, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Read read = ReadBytes(c.bytes);
    EXPECT_EQ(read.result, c.result);
    EXPECT_EQ(read.pairs.size(), c.pairs);
  }
}

TEST(SfntNamesTest, GarbageReadsWithinItsBytes) {
  // The fixed seed gives the same bytes on each run, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    Bytes bytes(size_t(random() % 512));
    for (uint8_t& b : bytes) b = uint8_t(random());
    // Every other round gets the collection tag, which random bytes would hardly ever produce, so
    // that the collection path is exercised too.
    if (round % 2 == 0 && bytes.size() >= 12)
      bytes[0] = 't', bytes[1] = 't', bytes[2] = 'c', bytes[3] = 'f';
    const Read read = ReadBytes(bytes);
    EXPECT_TRUE(read.result == S_OK || read.result == E_FAIL);
  }
}

}  // namespace
}  // namespace ZQ
