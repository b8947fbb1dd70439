// InternalRegistry.h: process-wide registries that hold their objects by internal references,
// and LRegisteredObject, the base that lets a registry count those references.
//
// A registry (the skin model keeps one per interned class: identifiers, colorizers, visual
// parts, docked parts, non-client lists, looks, descriptors) is an ordered sequence whose every
// slot holds one reference on its object and counts it as one of the object's internal
// references. So an object that only its registry still holds has count 1 and internal count
// 1, and the Release that drops the last outside reference runs the object's
// ReleaseInternalReferences (RefCountedObject.h). The registered class overrides it with
// Leave, which finds the object by identity (through the index), takes the slot's reference
// out, uncounts it and releases it; the caller's own decrement then deletes the object. An
// object that is no longer in its registry skips the removal.
//
// Order is the owner's business: it inserts at the index it has chosen (sorted registries
// find it with UpperBound) and moves an element whose sort key changed with Reposition.
//
// Storage: the elements are the nodes of a balanced tree in registry order (a treap keyed by
// position, each node counting its subtree), with an index by identity beside it, so reading,
// inserting or removing at any index and finding an object cost a logarithm of the count
// instead of a search from the first slot and a move of every slot after it (the release of
// N objects from a registry of N took time in N squared). A class that declares
// `static constexpr bool kRegistryIndexesNames = true` and a GetName() is also indexed by
// name: FindFirstNamed answers the first element in registry order of that name, as a walk
// from the first slot did. Names may change only while the object is out of the registry or
// through Reposition (a rename moves the element), which takes the new name into the index.
//
// Walking: elements leave the registry from inside any Release, so a walk that may release
// (or create) objects goes over Snapshot, a copy holding its own references, never over
// live indices.
//
// Threads: no lock. A registry belongs to the user-interface thread: its objects are created,
// registered and released there (the registered classes say so in their headers).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zq/base/RCPtrArray.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"

namespace ZQ {

template <class T>
class InternalRegistry;

// Base of the objects a registry holds; it only opens the internal count to the registry.
class LRegisteredObject : public virtual LRefCountedObject {
 protected:
  LRegisteredObject() = default;
  LRegisteredObject(const LRegisteredObject& other) = default;
  ~LRegisteredObject() override = default;

 private:
  template <class T>
  friend class InternalRegistry;

  void CountRegistryReference() { IncrementInternalCount(); }
  void UncountRegistryReference() { DecrementInternalCount(); }
};

template <class T>
class InternalRegistry {
 public:
  InternalRegistry() = default;
  InternalRegistry(const InternalRegistry&) = delete;
  InternalRegistry& operator=(const InternalRegistry&) = delete;
  ~InternalRegistry() {
    std::vector<Node*> pending;
    if (m_root != nullptr) pending.push_back(m_root);
    while (!pending.empty()) {
      Node* node = pending.back();
      pending.pop_back();
      if (node->left != nullptr) pending.push_back(node->left);
      if (node->right != nullptr) pending.push_back(node->right);
      delete node;
    }
  }

  uint32_t GetCount() const { return SizeOf(m_root); }
  // The element at `index`; a null pointer past the end.
  const RCPtr<T>& GetAt(uint32_t index) const {
    const Node* node = NodeAt(index);
    return node != nullptr ? node->item : NullItem();
  }

  // Index of `object` (identity; the first when it is registered more than once), or -1.
  int32_t IndexOf(const T& object) const {
    const Node* node = FirstNodeOf(&object);
    return node != nullptr ? int32_t(RankOf(node)) : -1;
  }

  // Stores one reference to `object` at `index` (at most the count) and counts it internal.
  void InsertAt(uint32_t index, const RCPtr<T>& object) {
    if (index > GetCount() || object.IsNull()) return;
    Node* node = new Node;
    node->item = object;
    node->priority = NextPriority();
    Link(node, index);
    m_identity.emplace(object.Get(), node);
    if constexpr (IndexesNames()) {
      node->name = std::u16string(object->GetName().GetView());
      m_names.emplace(node->name, node);
    }
    static_cast<LRegisteredObject&>(*object).CountRegistryReference();
  }

  // The first index whose element `before(element)` is false, in a registry sorted so that
  // `before` holds for a prefix: the place after every element that goes before a new one.
  // The first and the last element are looked at first, which settles appends and prepends at
  // once; then halving down the tree, one element of each level.
  template <class Before>
  uint32_t UpperBound(Before before) const {
    const uint32_t count = GetCount();
    if (count == 0 || !before(*GetAt(0))) return 0;
    if (before(*GetAt(count - 1))) return count;
    uint32_t place = 0;  // elements known to go before
    uint32_t found = count;
    for (const Node* node = m_root; node != nullptr;) {
      const uint32_t at = place + SizeOf(node->left);
      if (before(*node->item)) {
        place = at + 1;
        node = node->right;
      } else {
        found = at;
        node = node->left;
      }
    }
    return found;
  }

  // Moves the element at `from` to where `before` places it among the others, keeping its
  // reference and its internal count: for an element whose sort key changed (a rename). A
  // registry indexed by name takes the element's name as it is now.
  template <class Before>
  void Reposition(uint32_t from, Before before) {
    Node* node = NodeAt(from);
    if (node == nullptr) return;
    Unlink(node);
    if constexpr (IndexesNames()) {
      const std::u16string_view now = node->item->GetName().GetView();
      if (now != node->name) {
        EraseEntry(m_names, node->name, node);
        node->name = std::u16string(now);
        m_names.emplace(node->name, node);
      }
    }
    Link(node, UpperBound(before));
  }

  // The release step of a registered object: removes it (found by identity) and drops the
  // registry's reference. S_OK when nothing internal is left and the caller's reference is
  // the last one, else E_FAIL; the caller goes on either way.
  ZQRESULT Leave(T& object) {
    if (Node* node = FirstNodeOf(&object)) {
      Unlink(node);
      EraseEntry(m_identity, static_cast<const T*>(&object), node);
      if constexpr (IndexesNames()) EraseEntry(m_names, node->name, node);
      RCPtr<T> held = std::move(node->item);
      delete node;
      static_cast<LRegisteredObject&>(object).UncountRegistryReference();
      held = nullptr;
    }
    return object.GetInternalCount() == 0 && object.GetRefCount() == 1 ? S_OK : E_FAIL;
  }

  // The first element in registry order whose name is `name`, or null (registries indexed by
  // name only).
  const RCPtr<T>* FindFirstNamed(std::u16string_view name) const {
    static_assert(IndexesNames(), "the registry keeps no index by name for this class");
    const auto range = m_names.equal_range(std::u16string(name));
    const Node* first = nullptr;
    uint32_t firstRank = 0;
    for (auto it = range.first; it != range.second; ++it) {
      const uint32_t rank = RankOf(it->second);
      if (first == nullptr || rank < firstRank) {
        first = it->second;
        firstRank = rank;
      }
    }
    return first != nullptr ? &first->item : nullptr;
  }

  // The elements now, each held by the copy.
  std::vector<RCPtr<T>> Snapshot() const {
    std::vector<RCPtr<T>> items;
    items.reserve(GetCount());
    std::vector<const Node*> path;
    const Node* node = m_root;
    while (node != nullptr || !path.empty()) {
      while (node != nullptr) {
        path.push_back(node);
        node = node->left;
      }
      node = path.back();
      path.pop_back();
      items.push_back(node->item);
      node = node->right;
    }
    return items;
  }

 private:
  struct Node {
    RCPtr<T> item;
    Node* left = nullptr;
    Node* right = nullptr;
    Node* parent = nullptr;
    uint32_t size = 1;      // of the subtree
    uint32_t priority = 0;  // heap order of the treap: a parent's is at least its children's
    std::u16string name;    // the key in the name index
  };

  static constexpr bool IndexesNames() {
    return requires { requires T::kRegistryIndexesNames; };
  }
  static const RCPtr<T>& NullItem() {
    static const RCPtr<T>* const null = new RCPtr<T>;
    return *null;
  }
  static uint32_t SizeOf(const Node* node) { return node != nullptr ? node->size : 0; }
  // Recounts `node` and links its children back to it.
  static void Update(Node* node) {
    node->size = 1 + SizeOf(node->left) + SizeOf(node->right);
    if (node->left != nullptr) node->left->parent = node;
    if (node->right != nullptr) node->right->parent = node;
  }
  // Splits the tree `node` into its first `count` elements and the rest.
  static void Split(Node* node, uint32_t count, Node*& first, Node*& rest) {
    if (node == nullptr) {
      first = rest = nullptr;
      return;
    }
    if (SizeOf(node->left) < count) {
      Split(node->right, count - SizeOf(node->left) - 1, node->right, rest);
      first = node;
    } else {
      Split(node->left, count, first, node->left);
      rest = node;
    }
    Update(node);
  }
  // The elements of `a`, then those of `b`.
  static Node* Merge(Node* a, Node* b) {
    if (a == nullptr) return b;
    if (b == nullptr) return a;
    if (a->priority >= b->priority) {
      a->right = Merge(a->right, b);
      Update(a);
      return a;
    }
    b->left = Merge(a, b->left);
    Update(b);
    return b;
  }
  static uint32_t RankOf(const Node* node) {
    uint32_t rank = SizeOf(node->left);
    for (const Node* n = node; n->parent != nullptr; n = n->parent) {
      if (n == n->parent->right) rank += SizeOf(n->parent->left) + 1;
    }
    return rank;
  }
  template <class Map, class Key>
  static void EraseEntry(Map& map, const Key& key, const Node* node) {
    const auto range = map.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == node) {
        map.erase(it);
        return;
      }
    }
  }

  const Node* NodeAt(uint32_t index) const {
    const Node* node = m_root;
    while (node != nullptr) {
      const uint32_t left = SizeOf(node->left);
      if (index < left) {
        node = node->left;
      } else if (index == left) {
        return node;
      } else {
        index -= left + 1;
        node = node->right;
      }
    }
    return nullptr;
  }
  Node* NodeAt(uint32_t index) {
    return const_cast<Node*>(static_cast<const InternalRegistry*>(this)->NodeAt(index));
  }
  const Node* FirstNodeOf(const T* object) const {
    const auto range = m_identity.equal_range(object);
    const Node* first = nullptr;
    for (auto it = range.first; it != range.second; ++it) {
      if (first == nullptr || RankOf(it->second) < RankOf(first)) first = it->second;
    }
    return first;
  }
  Node* FirstNodeOf(const T* object) {
    return const_cast<Node*>(static_cast<const InternalRegistry*>(this)->FirstNodeOf(object));
  }
  // Puts a lone node in at `index`.
  void Link(Node* node, uint32_t index) {
    node->left = node->right = node->parent = nullptr;
    node->size = 1;
    Node* first = nullptr;
    Node* rest = nullptr;
    Split(m_root, index, first, rest);
    m_root = Merge(Merge(first, node), rest);
    m_root->parent = nullptr;
  }
  // Takes a node out of the tree, leaving it alone.
  void Unlink(Node* node) {
    const uint32_t rank = RankOf(node);
    Node* first = nullptr;
    Node* rest = nullptr;
    Node* middle = nullptr;
    Node* last = nullptr;
    Split(m_root, rank, first, rest);
    Split(rest, 1, middle, last);
    m_root = Merge(first, last);
    if (m_root != nullptr) m_root->parent = nullptr;
    node->left = node->right = node->parent = nullptr;
    node->size = 1;
  }
  // A fixed sequence (xorshift), so runs repeat exactly.
  uint32_t NextPriority() {
    m_seed ^= m_seed << 13;
    m_seed ^= m_seed >> 17;
    m_seed ^= m_seed << 5;
    return m_seed;
  }

  Node* m_root = nullptr;
  std::unordered_multimap<const T*, Node*> m_identity;
  std::unordered_multimap<std::u16string, Node*> m_names;
  uint32_t m_seed = 2463534242u;
};

}  // namespace ZQ
