// Hashed lists: the bucket rule, filing and overwriting, lookups that miss, removal, and the
// pairs the buckets hold (their text, and each released once).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "CountedTestItem.h"
#include "zq/base/HashedList.h"

namespace ZQ {
namespace {

using namespace ZQ::testing;
using HashedListTest = CountedItemTest;

struct Glyph {
  int32_t id;
  int32_t advance;
};
int32_t GlyphId(const Glyph& glyph) {
  return glyph.id;
}

// Handles filed by bits 4 to 11, as the caches' indexes file theirs.
using HandleList = HashedList<Glyph, int32_t, &GlyphId, 8, &GetBits<8, 4, int32_t>>;

int32_t ItemId(const RCPtr<LItem>& item) {
  return item->id;
}
using ItemList = HashedList<RCPtr<LItem>, int32_t, &ItemId, 8, &GetBits<8, 0, int32_t>>;

long LongKey(const long& key) {
  return key;
}

std::u16string Text(const WideString& text) {
  return std::u16string(text.GetView());
}

TEST(HashedListBitsTest, TheBucketIsABitFieldOfTheKey) {
  struct Case {
    const char* what;
    uint32_t bucket;
    uint32_t expected;
  };
  const Case cases[] = {
      {"0x10 by bits 4 to 11", GetBits<8, 4, int32_t>(0x10), 1},
      {"0x1010 shares its bucket", GetBits<8, 4, int32_t>(0x1010), 1},
      {"0x20 has another", GetBits<8, 4, int32_t>(0x20), 2},
      {"-16 shifts in ones", GetBits<8, 4, int32_t>(-16), 255},
      {"the low byte of a glyph id", GetBits<8, 0, int32_t>(0x1FF), 255},
      {"consecutive glyph ids, consecutive buckets", GetBits<8, 0, int32_t>(0x101), 1},
      {"bits 4 to 11 of a full-width address",
       GetBits<8, 4, uintptr_t>(uintptr_t(0x7F00000000000AB0ull)), 0xAB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.bucket, c.expected);
  }
}

TEST_F(HashedListTest, FilesByBucketOverwritesEqualKeysAndMissesWithTheCallersAnswer) {
  HandleList list;
  EXPECT_TRUE(list.Add({0x10, 1}));
  EXPECT_TRUE(list.Add({0x1010, 2}));
  EXPECT_TRUE(list.Add({0x20, 3}));
  EXPECT_TRUE(list.Add({-16, 4}));
  EXPECT_FALSE(list.Add({0x10, 5}));  // the same key: the item is overwritten
  EXPECT_EQ(list.GetCount(), 4);
  EXPECT_EQ(list.GetBucket(1).GetCount(), 2u);
  EXPECT_EQ(list.GetBucket(2).GetCount(), 1u);
  EXPECT_EQ(list.GetBucket(255).GetCount(), 1u);

  Glyph absent{0, 0};
  EXPECT_EQ(list.Find(0x10, &absent)->advance, 5);
  EXPECT_EQ(list.Find(0x1010, &absent)->advance, 2);
  EXPECT_EQ(list.Find(-16, &absent)->advance, 4);
  EXPECT_EQ(list.Find(0x30, &absent), &absent);
  EXPECT_EQ(list.Find(0x1110, nullptr), nullptr);  // bucket 17 of 0x1110 is empty
  // The address answered is the stored item's: writing through it changes the list.
  list.Find(0x20, &absent)->advance = 30;
  EXPECT_EQ(static_cast<const HandleList&>(list).Find(0x20, nullptr)->advance, 30);

  // Removing the only item of a bucket empties it and leaves the others.
  EXPECT_TRUE(list.Remove(0x20));
  EXPECT_FALSE(list.Remove(0x20));
  EXPECT_EQ(list.GetBucket(2).GetCount(), 0u);
  EXPECT_EQ(list.GetBucket(1).GetCount(), 2u);
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_TRUE(list.Remove(0x10));
  EXPECT_EQ(list.Find(0x1010, nullptr)->advance, 2);

  EXPECT_EQ(list.RemoveAll(), 0);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.Find(0x1010, nullptr), nullptr);
  EXPECT_EQ(list.Find(-16, nullptr), nullptr);
  EXPECT_EQ(list.RemoveAll(), 0);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(HashedListTest, BucketPairsHoldTheirItemsOnceAndNameTheKeyType) {
  const RCPtr<LItem> a(new LItem(7));
  const RCPtr<LItem> b(new LItem(7));
  const RCPtr<LItem> c(new LItem(0x107));
  {
    ItemList list;
    EXPECT_TRUE(list.Add(a));
    EXPECT_EQ(a->GetRefCount(), 2);
    // Overwriting with the same object changes nothing; with another moves the reference.
    EXPECT_FALSE(list.Add(a));
    EXPECT_EQ(a->GetRefCount(), 2);
    EXPECT_FALSE(list.Add(b));
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(b->GetRefCount(), 2);
    EXPECT_TRUE(list.Add(c));
    EXPECT_EQ(list.GetBucket(7).GetCount(), 2u);
    EXPECT_EQ(*list.Find(7, nullptr), b);

    // A bucket pair's text is the key type's name, whatever the key.
    const ItemList::Entry& pair = *list.GetBucket(7).GetAt(1);
    EXPECT_EQ(pair.first, 0x107);
    EXPECT_EQ(Text(static_cast<const LRefCountedObject&>(pair).ToString()), u"int");

    EXPECT_TRUE(list.Remove(0x107));
    EXPECT_EQ(c->GetRefCount(), 1);
  }
  EXPECT_EQ(b->GetRefCount(), 1);  // the list released its last pair

  HashedList<long, long, &LongKey, 8, &GetBits<8, 0, long>> longs;
  longs.Add(-1L);
  EXPECT_EQ(Text(longs.GetBucket(255).GetAt(0)->ToString()), u"long");
}

}  // namespace
}  // namespace ZQ
