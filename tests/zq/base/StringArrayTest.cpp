// FindString over arrays of wide strings: exact and case-insensitive modes, start indexes
// and the shared-buffer shortcut.
#include <gtest/gtest.h>

#include "zq/base/StringArray.h"

namespace ZQ {
namespace {

// Builds arrays from literals and checks the index FindString returns, with -1 for no match, and
// then how copies of strings and arrays share text buffers.
WideStringArray Strings(std::initializer_list<const char16_t*> texts) {
  WideStringArray array;
  for (const char16_t* text : texts) array.Add(WideString(text));
  return array;
}

TEST(StringArrayTest, FindStringModesAndStartIndexes) {
  const WideStringArray names = Strings({u"Gain", u"", u"gain", u"Pan", u"Gain"});
  struct Case {
    const char* what;
    const char16_t* text;
    bool exact;
    int32_t start;
    int32_t expected;
  };
  // From start 1 the element at 0 is skipped: the exact search for "Gain" passes "gain" at 2 and
  // answers 4, while the case-insensitive one stops at 2. A start below zero or at the count of 5
  // gives -1.
  const Case cases[] = {
      {"exact finds the first equal", u"Gain", true, 0, 0},
      {"exact from a start index", u"Gain", true, 1, 4},
      {"exact differs by case", u"GAIN", true, 0, -1},
      {"case-insensitive", u"GAIN", false, 0, 0},
      {"case-insensitive from a start index", u"GAIN", false, 1, 2},
      {"empty text finds the empty element", u"", true, 0, 1},
      {"no empty element after the start", u"", true, 2, -1},
      {"start at the count", u"Pan", true, 5, -1},
      {"negative start", u"Pan", true, -1, -1},
      {"missing", u"Mute", true, 0, -1},
      {"a prefix is not equal", u"Ga", true, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(names.FindString(WideString(c.text), c.exact, c.start), c.expected);
  }
  EXPECT_EQ(WideStringArray().FindString(WideString(u"x"), true, 0), -1);
}

TEST(StringArrayTest, ATextSharingAnElementsBufferFindsItInBothModes) {
  WideStringArray names = Strings({u"one", u"two"});
  const WideString copy = names.GetAt(1);
  // Without a common buffer the searches below would still pass by comparing characters, so
  // sharing is asserted first.
  ASSERT_EQ(copy.GetBuffer(), names.GetAt(1).GetBuffer());
  EXPECT_EQ(names.FindString(copy, true, 0), 1);
  EXPECT_EQ(names.FindString(copy, false, 0), 1);

  // A copy of the array shares the element buffers.
  const WideStringArray copied(names);
  EXPECT_EQ(copied.GetAt(0).GetBuffer(), names.GetAt(0).GetBuffer());
  // The cast selects construction through the iterable interface instead of the copy constructor.
  WideStringArray appended(static_cast<const IConstIterable<WideString>&>(names));
  EXPECT_EQ(appended.GetCount(), 2u);
}

}  // namespace
}  // namespace ZQ
