// The registry mechanism on its own: sorted insertion by halving, moving an element whose key
// changed, leaving with the last outside reference, walks over snapshots, and the tree and
// indexes behind it against a plain list doing the same operations.
#include "zq/base/InternalRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "zq/base/StringT.h"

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

// An object of the registry indexed by name; created at the index the test chooses.
class Named : public LRegisteredObject {
 public:
  static constexpr bool kRegistryIndexesNames = true;
  static InternalRegistry<Named>& Registry() {
    static auto* registry = new InternalRegistry<Named>;
    return *registry;
  }
  static RCPtr<Named> Create(uint32_t index, const std::string& name) {
    RCPtr<Named> item(new Named(name));
    Registry().InsertAt(index, item);
    return item;
  }
  ZQRESULT ReleaseInternalReferences() override { return Registry().Leave(*this); }
  const WideString& GetName() const { return m_name; }
  void SetName(const std::string& name) {
    m_name = WideString(std::u16string(name.begin(), name.end()).c_str());
  }

 private:
  explicit Named(const std::string& name) { SetName(name); }
  WideString m_name;
};

// Thousands of inserts at random places, moves and releases in a random order: after each
// step the registry holds what a plain list does, in the same order; every object is found at
// its index, and a name finds the first object of that name in that order (names repeat).
TEST(InternalRegistryTest, TheTreeAndItsIndexesFollowAPlainList) {
  InternalRegistry<Named>& registry = Named::Registry();
  std::mt19937 random(7);
  std::vector<const Named*> list;  // the reference: the registry's order
  std::vector<RCPtr<Named>> held;  // the outside references
  const auto name = [&] { return "n" + std::to_string(random() % 50); };
  const auto check = [&] {
    ASSERT_EQ(registry.GetCount(), list.size());
    const std::vector<RCPtr<Named>> snapshot = registry.Snapshot();
    for (size_t i = 0; i < list.size(); ++i) {
      ASSERT_EQ(registry.GetAt(uint32_t(i)).Get(), list[i]) << i;
      ASSERT_EQ(snapshot[i].Get(), list[i]) << i;
      ASSERT_EQ(registry.IndexOf(*list[i]), int32_t(i)) << i;
    }
    EXPECT_TRUE(registry.GetAt(uint32_t(list.size())).IsNull());
    for (int n = 0; n < 50; ++n) {
      const std::string text = "n" + std::to_string(n);
      const WideString wanted(std::u16string(text.begin(), text.end()).c_str());
      const Named* first = nullptr;
      for (const Named* item : list) {
        if (item->GetName() == wanted) {
          first = item;
          break;
        }
      }
      const RCPtr<Named>* found = registry.FindFirstNamed(wanted.GetView());
      ASSERT_EQ(found != nullptr ? found->Get() : nullptr, first) << text;
    }
  };
  for (int step = 0; step < 3000; ++step) {
    const uint32_t action = random() % 10;
    if (action < 5 || held.empty()) {
      const uint32_t at = uint32_t(random() % (list.size() + 1));
      held.push_back(Named::Create(at, name()));
      list.insert(list.begin() + at, held.back().Get());
    } else if (action < 7) {
      // A rename moves the element to a place of the test's choosing.
      const uint32_t from = uint32_t(random() % list.size());
      const uint32_t to = uint32_t(random() % list.size());
      Named* moved = const_cast<Named*>(list[from]);
      moved->SetName(name());
      list.erase(list.begin() + from);
      const std::vector<const Named*> ahead(list.begin(), list.begin() + to);
      list.insert(list.begin() + to, moved);
      registry.Reposition(from, [&](const Named& e) {
        return std::find(ahead.begin(), ahead.end(), &e) != ahead.end();
      });
    } else {
      const size_t which = random() % held.size();
      const Named* leaving = held[which].Get();
      held.erase(held.begin() + ptrdiff_t(which));
      for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == leaving) {
          list.erase(list.begin() + ptrdiff_t(i));
          break;
        }
      }
    }
    if (step % 100 == 0 || step > 2900) {
      check();
      if (testing::Test::HasFatalFailure()) return;
    }
  }
  list.clear();
  held.clear();
  EXPECT_EQ(registry.GetCount(), 0u);
}

}  // namespace
}  // namespace ZQ
