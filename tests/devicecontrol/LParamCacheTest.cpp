// LParamCacheTest.cpp: the parameter cache: whole slots, keyed sub-value trees one and two
// levels deep, refusals of bad keys and contents, the change hook and shared values.
#include "devicecontrol/LParamCache.h"

#include <gtest/gtest.h>

#include "tests/devicecontrol/Values.h"

namespace ZQ {
namespace {

VariantFast Int(int32_t value) { return VariantFast(value); }
using test::ArrayOf;
using test::Text;

// Counts the change calls and keeps the last one.
class CountingCache : public LParamCache {
 public:
  // The base implementation still runs and supplies the result, so counting doesn't alter how the
  // cache behaves. The value is assigned to a member because the reference is only known to be
  // good during the call.
  ZQRESULT OnValueChanged(uint32_t index, const IVariant& value) override {
    ++changes;
    lastIndex = index;
    lastValue.Assign(value);
    return LParamCache::OnValueChanged(index, value);
  }
  int changes = 0;
  uint32_t lastIndex = 0;
  VariantFast lastValue;
};

TEST(LParamCacheTest, WholeSlotsStoreReportUnchangedValuesAndRefuseOutOfRangeIndexes) {
  CountingCache cache;
  // The output starts as 7 so that an empty result proves the read overwrote it.
  VariantFast out = Int(7);
  // Index 11 is the last slot; 12 is refused further down.
  EXPECT_EQ(cache.GetValue(LParamCache::MakeKey(11), out), 0);
  EXPECT_TRUE(out.IsEmpty()) << "slots start empty";

  VariantFast rate;
  rate.SetDouble(48000.0);
  // SetValue answers 0 when it stored something, 1 when the value was already there and -1 when it
  // refused the key.
  EXPECT_EQ(cache.SetValue(LParamCache::MakeKey(4), rate, true), 0);
  EXPECT_EQ(cache.changes, 1);
  EXPECT_EQ(cache.lastIndex, 4u);
  EXPECT_EQ(cache.lastValue.GetDouble(), 48000.0);
  // A separate object with the same number shows that equality is judged by content and not by
  // shared storage.
  VariantFast same;
  same.SetDouble(48000.0);
  EXPECT_EQ(cache.SetValue(LParamCache::MakeKey(4), same, true), 1);
  EXPECT_EQ(cache.changes, 1) << "an equal value is no change";
  // Slot 5 was empty, so this is a real change; only the false notify argument keeps the hook from
  // being called.
  EXPECT_EQ(cache.SetValue(LParamCache::MakeKey(5), rate, false), 0);
  EXPECT_EQ(cache.changes, 1) << "without notify";

  ASSERT_EQ(cache.GetValue(LParamCache::MakeKey(4), out), 0);
  EXPECT_EQ(out.GetDouble(), 48000.0);
  // A value handed out stays what it was when the slot changes.
  rate.SetDouble(96000.0);
  EXPECT_EQ(cache.SetValue(LParamCache::MakeKey(4), rate, false), 0);
  EXPECT_EQ(out.GetDouble(), 48000.0);

  // A non-empty start shows that a refused read also clears its output instead of leaving the old
  // value.
  out = Int(1);
  EXPECT_EQ(cache.GetValue(LParamCache::MakeKey(12), out), -1);
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_EQ(cache.SetValue(LParamCache::MakeKey(12), rate, true), -1);
  EXPECT_EQ(cache.GetValue(ParamDescriptorEx(), out), -1) << "the default key's index -1";
  VariantFast into = Int(3);
  EXPECT_EQ(cache.GetValueInto(LParamCache::MakeKey(4), into), 0);
  EXPECT_EQ(into.GetDouble(), 96000.0);
}

TEST(LParamCacheTest, KeyedEntriesAreInsertedInKeyOrderReplacedAndRemoved) {
  CountingCache cache;
  // The key that sorts last is written first, so the order found later can't be the order of
  // arrival.
  const ParamDescriptorEx k1 = LParamCache::MakeKey(3, Text("k1"));
  const ParamDescriptorEx k0 = LParamCache::MakeKey(3, Text("k0"));
  EXPECT_EQ(cache.SetValue(k1, Int(10), true), 0);
  VariantFast slot;
  ASSERT_EQ(cache.GetValue(LParamCache::MakeKey(3), slot), 0);
  // The second item repeats the slot's own index: 10 stored under k1 in slot 3 becomes [10, 3,
  // k1]. Entries with another index are not accepted as a path.
  EXPECT_TRUE(slot.IsEqual(ArrayOf({ArrayOf({Int(10), Int(3), Text("k1")})})))
      << "one entry [value, index, key]";
  EXPECT_EQ(cache.SetValue(k0, Int(20), true), 0);
  ASSERT_EQ(cache.GetValue(LParamCache::MakeKey(3), slot), 0);
  ASSERT_EQ(slot.GetArrayCount(), 2u);
  EXPECT_STREQ(slot.GetItem(0).GetItem(2).GetString(), "k0") << "k0 orders before k1";
  // Each keyed write that changes something calls the hook once, with the whole slot and not just
  // the entry.
  EXPECT_EQ(cache.changes, 2);
  EXPECT_TRUE(cache.lastValue.IsEqual(slot)) << "the hook gets the slot's new value";

  VariantFast out;
  ASSERT_EQ(cache.GetValue(k1, out), 0);
  EXPECT_EQ(out.GetInt32(), 10);
  EXPECT_EQ(cache.SetValue(k1, Int(10), true), 1);
  EXPECT_EQ(cache.SetValue(k1, Int(11), true), 0);
  ASSERT_EQ(cache.GetValue(k1, out), 0);
  EXPECT_EQ(out.GetInt32(), 11);

  EXPECT_EQ(cache.SetValue(k1, VariantFast(), true), 0) << "an empty value removes the entry";
  out = Int(1);
  // A missing key answers 1 with an empty output, which keeps it apart from -1 for a key that
  // can't be used at all.
  EXPECT_EQ(cache.GetValue(k1, out), 1);
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_EQ(cache.SetValue(k1, VariantFast(), true), 1) << "nothing left to remove";
  // Removing k1 must leave its neighbour in the same list untouched.
  ASSERT_EQ(cache.GetValue(k0, out), 0);
  EXPECT_EQ(out.GetInt32(), 20);
}

TEST(LParamCacheTest, APathOfKeysWalksNestedLists) {
  LParamCache cache;
  // An array as the key is a path, one key per level: first a, then 2 in the list below it.
  // Writing creates the levels that don't exist yet.
  const ParamDescriptorEx deep = LParamCache::MakeKey(7, ArrayOf({Text("a"), Int(2)}));
  const ParamDescriptorEx sibling = LParamCache::MakeKey(7, ArrayOf({Text("a"), Int(1)}));
  EXPECT_EQ(cache.SetValue(deep, Text("two"), false), 0);
  EXPECT_EQ(cache.SetValue(sibling, Text("one"), false), 0);
  VariantFast out;
  ASSERT_EQ(cache.GetValue(deep, out), 0);
  EXPECT_STREQ(out.GetString(), "two");
  // A path that stops early returns the whole list at that level, here the entries keyed 1 and 2.
  ASSERT_EQ(cache.GetValue(LParamCache::MakeKey(7, Text("a")), out), 0);
  ASSERT_EQ(out.GetArrayCount(), 2u) << "the level below key a";
  // Item 2 of an entry is its key. Key 1 comes first although 2 was written before it, so nested
  // lists are sorted too.
  EXPECT_EQ(out.GetItem(0).GetItem(2).GetInt32(), 1);
  EXPECT_EQ(cache.GetValue(LParamCache::MakeKey(7, ArrayOf({Text("b"), Int(1)})), out), 1);
}

TEST(LParamCacheTest, MalformedKeysAndContentsAreRefusedAndChangeNothing) {
  LParamCache cache;
  EXPECT_EQ(cache.SetValue(LParamCache::MakeKey(2), Int(256), false), 0);  // a plain value
  // The entry has the right shape but carries index 9. Stored whole in slot 6 it is accepted as a
  // plain value, yet no key can lead into it.
  VariantFast foreign = ArrayOf({ArrayOf({Int(1), Int(9), Text("k")})});   // entries of slot 9
  EXPECT_EQ(cache.SetValue(LParamCache::MakeKey(6), foreign, false), 0);
  struct Case {
    const char* what;
    ParamDescriptorEx key;
  };
  const Case cases[] = {
      {"a path through a plain value", LParamCache::MakeKey(2, Text("k"))},
      {"a path through another slot's entries", LParamCache::MakeKey(6, Text("k"))},
      {"an empty key in the path", LParamCache::MakeKey(1, ArrayOf({Text("a"), VariantFast()}))},
      {"an empty array as the path", LParamCache::MakeKey(1, ArrayOf({}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VariantFast out;
    // Reading and writing must agree on what is malformed: both answer -1, not the 1 of a key that
    // is merely absent.
    EXPECT_EQ(cache.GetValue(c.key, out), -1);
    EXPECT_EQ(cache.SetValue(c.key, Int(1), false), -1);
  }
  VariantFast out;
  ASSERT_EQ(cache.GetValue(LParamCache::MakeKey(2), out), 0);
  EXPECT_EQ(out.GetInt32(), 256);
  ASSERT_EQ(cache.GetValue(LParamCache::MakeKey(6), out), 0);
  EXPECT_TRUE(out.IsEqual(foreign));
  // The path with an empty second key begins with the usable key a. Slot 1 staying empty shows
  // that the refusal leaves no half-built level behind.
  ASSERT_EQ(cache.GetValue(LParamCache::MakeKey(1), out), 0);
  EXPECT_TRUE(out.IsEmpty());
}

}  // namespace
}  // namespace ZQ
