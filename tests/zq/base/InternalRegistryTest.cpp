// The registry mechanism on its own: sorted insertion by halving, moving an element whose key
// changed, leaving with the last outside reference, and walks over snapshots.
#include "zq/base/InternalRegistry.h"

#include <gtest/gtest.h>

#include <vector>

namespace ZQ {
namespace {

class Item : public LRegisteredObject {
 public:
  static InternalRegistry<Item>& Registry() {
    static auto* registry = new InternalRegistry<Item>;
    return *registry;
  }
  // Registered at its sorted place by key.
  static RCPtr<Item> Create(int key) {
    RCPtr<Item> item(new Item(key));
    Registry().InsertAt(Registry().UpperBound([&](const Item& e) { return e.key <= key; }), item);
    return item;
  }
  ZQRESULT ReleaseInternalReferences() override { return Registry().Leave(*this); }

  int key;

 private:
  explicit Item(int k) : key(k) {}
};

std::vector<int> Keys() {
  std::vector<int> keys;
  for (const RCPtr<Item>& item : Item::Registry().Snapshot()) keys.push_back(item->key);
  return keys;
}

TEST(InternalRegistryTest, SortedInsertionAndRepositioning) {
  std::vector<RCPtr<Item>> held;
  for (int key : {5, 1, 9, 5, 3, 0, 10, 7}) held.push_back(Item::Create(key));
  EXPECT_EQ(Keys(), (std::vector<int>{0, 1, 3, 5, 5, 7, 9, 10}));
  EXPECT_EQ(Item::Registry().UpperBound([](const Item& e) { return e.key <= 5; }), 5u);
  EXPECT_EQ(Item::Registry().UpperBound([](const Item& e) { return e.key <= -1; }), 0u);
  EXPECT_EQ(Item::Registry().UpperBound([](const Item& e) { return e.key <= 99; }), 8u);

  Item& moved = *held[1];  // key 1, at index 1
  moved.key = 8;
  Item::Registry().Reposition(1, [&](const Item& e) { return e.key <= moved.key; });
  EXPECT_EQ(Keys(), (std::vector<int>{0, 3, 5, 5, 7, 8, 9, 10}));
  EXPECT_EQ(moved.GetInternalCount(), 1);
  held.clear();
  EXPECT_EQ(Item::Registry().GetCount(), 0u);
}

TEST(InternalRegistryTest, AnObjectLeavesWithItsLastOutsideReference) {
  RCPtr<Item> a = Item::Create(1);
  RCPtr<Item> b = a;
  EXPECT_EQ(a->GetRefCount(), 3);
  b = nullptr;
  EXPECT_EQ(Item::Registry().IndexOf(*a), 0);
  a = nullptr;
  EXPECT_EQ(Item::Registry().GetCount(), 0u);
}

TEST(InternalRegistryTest, AWalkOverASnapshotMayReleaseAnything) {
  std::vector<RCPtr<Item>> held;
  for (int key = 0; key < 8; ++key) held.push_back(Item::Create(key));
  int visited = 0;
  for (const RCPtr<Item>& item : Item::Registry().Snapshot()) {
    ++visited;
    held[size_t(item->key)] = nullptr;
    held[size_t(7 - item->key)] = nullptr;
  }
  EXPECT_EQ(visited, 8);
  EXPECT_EQ(Item::Registry().GetCount(), 0u);
}

}  // namespace
}  // namespace ZQ
