// Maps from counted key objects to counted values: lookups by identity, the shared empty
// answers, replacement of whole pairs, and the references the pairs hold.
#include <gtest/gtest.h>

#include <string>

#include "CountedTestItem.h"
#include "zq/base/RCPtrMap.h"

namespace ZQ {
namespace {

using namespace ZQ::testing;
using RCPtrMapTest = CountedItemTest;

class LFontKey : public LItem {
 public:
  using LItem::LItem;
  WideString ToString() const override { return WideString(u"font"); }
};

using FontMap = RCPtrMap<LFontKey, LItem, 8>;

TEST_F(RCPtrMapTest, KeysAreObjectsByIdentityAndAbsentKeysAnswerTheSharedEmptyValue) {
  const ConstRCPtr<LFontKey> font(new LFontKey(1));
  const ConstRCPtr<LFontKey> twin(new LFontKey(1));  // equal, but another object
  const RCPtr<LItem> file(new LItem(10));
  const RCPtr<LItem> other(new LItem(11));
  {
    FontMap map;
    const RCPtr<LItem>& missing = map.Lookup(font);
    EXPECT_TRUE(missing.IsNull());
    EXPECT_EQ(&map.Lookup(twin), &missing);  // one shared empty value
    EXPECT_TRUE(map.FindByHandle(HandleOf(font))->IsNull());

    EXPECT_TRUE(map.SetAt(font, file));
    EXPECT_EQ(map.Lookup(font), file);
    EXPECT_TRUE(map.Lookup(twin).IsNull());
    EXPECT_EQ(font->GetRefCount(), 2);  // the pair keeps its key object alive
    EXPECT_EQ(file->GetRefCount(), 2);

    // Setting the key again replaces the whole pair; the old one goes with its references.
    const RCPtr<FontMap::Pair> first = *map.FindByHandle(HandleOf(font));
    EXPECT_FALSE(map.SetAt(font, other));
    EXPECT_NE(*map.FindByHandle(HandleOf(font)), first);
    EXPECT_EQ(first->GetRefCount(), 1);  // held by this test alone
    EXPECT_EQ(map.Lookup(font), other);
    EXPECT_EQ(map.GetCount(), 1);

    // The pair's text is its key's; the handle is the key's counted part, filed by bits 4-11.
    EXPECT_EQ(std::u16string(first->ToString().GetView()), u"font");
    const uintptr_t handle = HandleOf(font);
    EXPECT_EQ(handle, uintptr_t(static_cast<const LRefCountedObject*>(font.Get())));
    EXPECT_EQ(map.GetBucket((handle >> 4) & 0xFF).GetCount(), 1u);

    // A null key is a key too, under handle 0.
    EXPECT_TRUE(map.SetAt(ConstRCPtr<LFontKey>(), file));
    EXPECT_EQ(map.Lookup(ConstRCPtr<LFontKey>()), file);

    EXPECT_TRUE(map.RemoveByHandle(handle));
    EXPECT_FALSE(map.RemoveByHandle(handle));
    EXPECT_TRUE(map.Lookup(font).IsNull());
    EXPECT_EQ(font->GetRefCount(), 2);  // still held by `first`
    EXPECT_TRUE(map.SetAt(twin, other));
  }
  EXPECT_EQ(twin->GetRefCount(), 1);
  EXPECT_EQ(file->GetRefCount(), 1);
  EXPECT_EQ(other->GetRefCount(), 1);
}

}  // namespace
}  // namespace ZQ
