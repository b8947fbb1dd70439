// IArray.h: the interface of every ordered collection of the framework, with positions and
// iterators and the default algorithms written on five storage operations.
//
// The interface is a chain of four layers:
//   IConstIterable<T>      count, positions, const iterators and const element access;
//   IIterable<T>           non-const iterators and element access;
//   IIterableModifiable<T> swap, insert, remove, append, add and assign;
//   IArray<T>              the storage: SetCount, InsertSpace, RemoveRange, GetData and
//                          AppendArray.
// An implementation supplies GetCount, SetCount, InsertSpace, RemoveRange and GetData; every
// other operation has a default body here. Defaults that need the storage are bodies of
// IArray (the layers above only declare them), so each layer's operations keep their place.
//
// A position is the address of an element, or null: every position of an empty collection
// is null, and positions stay valid only until the count changes or the elements move.
// Advance keeps a position between one before the first element (the reverse end) and one
// past the last (the end). An iterator names its collection, a position and a step (+1
// forward, -1 reverse); Next reads the element it stands on and moves one step. Walks are
// driven by the count, never by comparing with an end iterator.
//
// Counts and indexes are unsigned 32-bit; operations that change the count return the new
// count or a negative ZQRESULT. The default element access tests no index. Collections are
// used by one thread at a time. No layer has a public destructor: collections are destroyed
// as their own class.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "zq/base/Result.h"

namespace ZQ {

template <class T>
class IConstIterable;
template <class T>
class IIterable;

// Iterator over a collection's elements, read-only.
template <class T>
struct ArrayConstIterator {
  const IConstIterable<T>* container;
  T* position;
  int32_t step;

  // The element at the position; the position moves one step.
  const T& Next();
  bool operator==(const ArrayConstIterator& other) const { return position == other.position; }
};

// Iterator over a collection's elements, for reading and writing.
template <class T>
struct ArrayIterator {
  IIterable<T>* container;
  T* position;
  int32_t step;

  T& Next();
  bool operator==(const ArrayIterator& other) const { return position == other.position; }
  // The same walk, read-only.
  operator ArrayConstIterator<T>() const;
};

template <class T>
class IConstIterable {
 public:
  using Position = T*;
  using ConstIterator = ArrayConstIterator<T>;

  static constexpr uint32_t kMaxCount = 2147483647;

  virtual uint32_t GetCount() const = 0;
  virtual uint32_t GetMaxCount() const { return kMaxCount; }
  virtual ConstIterator GetIterator() const { return {this, GetFirstPosition(), 1}; }
  virtual ConstIterator GetEndIterator() const { return {this, GetEndPosition(), 1}; }
  virtual ConstIterator GetReverseIterator() const { return {this, GetLastPosition(), -1}; }
  virtual ConstIterator GetReverseEndIterator() const {
    return {this, GetReverseEndPosition(), -1};
  }
  virtual const T& GetAtPosition(Position position) const = 0;
  virtual const T& GetAt(uint32_t index) const = 0;
  virtual const T& GetAtUnchecked(uint32_t index) const = 0;
  // The position n elements on (n may be negative), held between the reverse end and the
  // end. Compares addresses as unsigned numbers; the argument is not changed.
  virtual Position Advance(Position position, int32_t n) const {
    const uintptr_t moved = uintptr_t(position) + uintptr_t(intptr_t(n) * intptr_t(sizeof(T)));
    const Position reverseEnd = GetReverseEndPosition();
    if (moved <= uintptr_t(reverseEnd)) return reverseEnd;
    return reinterpret_cast<Position>(std::min(moved, uintptr_t(GetEndPosition())));
  }
  virtual Position GetFirstPosition() const = 0;
  virtual Position GetEndPosition() const = 0;
  virtual Position GetLastPosition() const = 0;
  virtual Position GetReverseEndPosition() const = 0;

  // Index of the first element equal to `value` (T's equality), or -1.
  int32_t Find(const T& value) const {
    ConstIterator walk = GetIterator();
    const uint32_t count = GetCount();
    for (uint32_t i = 0; i < count; ++i) {
      if (walk.Next() == value) return int32_t(i);
    }
    return -1;
  }

 protected:
  IConstIterable() = default;
  IConstIterable(const IConstIterable&) = default;
  IConstIterable& operator=(const IConstIterable&) = default;
  ~IConstIterable() = default;
};

template <class T>
class IIterable : public IConstIterable<T> {
 public:
  using typename IConstIterable<T>::Position;
  using Iterator = ArrayIterator<T>;

  using IConstIterable<T>::GetIterator;
  using IConstIterable<T>::GetEndIterator;
  using IConstIterable<T>::GetReverseIterator;
  using IConstIterable<T>::GetReverseEndIterator;
  using IConstIterable<T>::GetAtPosition;
  using IConstIterable<T>::GetAt;
  using IConstIterable<T>::GetAtUnchecked;

  virtual Iterator GetIterator() { return {this, this->GetFirstPosition(), 1}; }
  virtual Iterator GetEndIterator() { return {this, this->GetEndPosition(), 1}; }
  virtual Iterator GetReverseIterator() { return {this, this->GetLastPosition(), -1}; }
  virtual Iterator GetReverseEndIterator() { return {this, this->GetReverseEndPosition(), -1}; }
  virtual T& GetAtPosition(Position position) { return *position; }
  virtual T& GetAt(uint32_t index) = 0;
  virtual T& GetAtUnchecked(uint32_t index) = 0;

 protected:
  IIterable() = default;
  IIterable(const IIterable&) = default;
  IIterable& operator=(const IIterable&) = default;
  ~IIterable() = default;
};

template <class T>
class IIterableModifiable : public IIterable<T> {
 public:
  // Exchanges two elements through a copy; E_INVALIDARG for an index not below the count.
  virtual ZQRESULT Swap(uint32_t i, uint32_t j) {
    const uint32_t count = this->GetCount();
    if (i >= count || j >= count) return E_INVALIDARG;
    T copy(this->GetAt(i));
    this->GetAt(i) = this->GetAt(j);
    this->GetAt(j) = copy;
    return S_OK;
  }
  // SetCount(0): S_OK, or E_FAIL when the count did not become 0.
  virtual ZQRESULT RemoveAll() = 0;
  // Opens one element at `index` and stores `value` there; returns the new count.
  virtual ZQRESULT InsertAt(uint32_t index, const T& value) = 0;
  // Copies element `index` to `out`, then removes it.
  virtual ZQRESULT RemoveItem(uint32_t index, T& out) = 0;
  // Appends copies of other's elements; returns the new count.
  virtual ZQRESULT Append(const IConstIterable<T>& other) = 0;
  // Appends `value`; returns its index, or the failure code of the insertion.
  virtual ZQRESULT Add(const T& value) {
    const ZQRESULT result = InsertAt(this->GetCount(), value);
    return result < 0 ? result : result - 1;
  }
  virtual ZQRESULT RemoveLast(T& out) { return RemoveItem(this->GetCount() - 1, out); }
  // Replaces the elements by copies of other's. Assigning a collection to itself changes
  // nothing and returns the count.
  virtual ZQRESULT Assign(const IConstIterable<T>& other) = 0;

 protected:
  IIterableModifiable() = default;
  IIterableModifiable(const IIterableModifiable&) = default;
  IIterableModifiable& operator=(const IIterableModifiable&) = default;
  ~IIterableModifiable() = default;
};

template <class T>
class IArray : public IIterableModifiable<T> {
 public:
  using typename IConstIterable<T>::Position;

  // Afterwards the count is n: elements beyond n are removed, new ones are empty.
  virtual ZQRESULT SetCount(uint32_t n) = 0;
  // Opens a gap of n empty elements before `index` (index = count appends); E_INVALIDARG
  // for an index past the count.
  virtual ZQRESULT InsertSpace(uint32_t index, uint32_t n) = 0;
  // Removes n elements from `index` on.
  virtual ZQRESULT RemoveRange(uint32_t index, uint32_t n) = 0;
  virtual const T* GetData() const { return const_cast<IArray*>(this)->GetData(); }
  virtual T* GetData() = 0;
  // As Append, writing the elements straight after the old last one.
  virtual ZQRESULT AppendArray(const IConstIterable<T>& other) {
    const uint32_t before = this->GetCount();
    const uint32_t n = other.GetCount();
    const ZQRESULT total = Grow(before, n);
    if (total <= ZQRESULT(before)) return total;
    T* destination = GetData() + before;
    ArrayConstIterator<T> source = other.GetIterator();
    for (uint32_t i = 0; i < n; ++i) *destination++ = source.Next();
    return total;
  }

  // Defaults of the layers above that need the storage.
  using IIterable<T>::GetAtPosition;
  const T& GetAtPosition(Position position) const override {
    return const_cast<IArray*>(this)->GetAtPosition(position);
  }
  const T& GetAt(uint32_t index) const override { return GetData()[index]; }
  const T& GetAtUnchecked(uint32_t index) const override { return GetData()[index]; }
  T& GetAt(uint32_t index) override { return GetData()[index]; }
  T& GetAtUnchecked(uint32_t index) override { return GetData()[index]; }

  Position GetFirstPosition() const override {
    return this->GetCount() == 0 ? nullptr : Mutable(GetData());
  }
  Position GetEndPosition() const override {
    const uint32_t count = this->GetCount();
    return count == 0 ? nullptr : Mutable(GetData()) + count;
  }
  Position GetLastPosition() const override {
    const uint32_t count = this->GetCount();
    return count == 0 ? nullptr : Mutable(GetData()) + (count - 1);
  }
  // One element before the first: computed on the address, since no such element exists.
  Position GetReverseEndPosition() const override {
    if (this->GetCount() == 0) return nullptr;
    return reinterpret_cast<Position>(uintptr_t(GetData()) - sizeof(T));
  }

  ZQRESULT RemoveAll() override { return SetCount(0) == 0 ? S_OK : E_FAIL; }

  ZQRESULT InsertAt(uint32_t index, const T& value) override {
    T copy(value);  // `value` may be an element of this collection, which the gap moves
    const ZQRESULT result = InsertSpace(index, 1);
    if (result >= 0) GetAt(index) = std::move(copy);
    return result;
  }

  ZQRESULT RemoveItem(uint32_t index, T& out) override {
    out = GetAt(index);
    return RemoveRange(index, 1);
  }

  ZQRESULT Append(const IConstIterable<T>& other) override {
    const uint32_t before = this->GetCount();
    const uint32_t n = other.GetCount();
    const ZQRESULT total = Grow(before, n);
    if (total <= ZQRESULT(before)) return total;
    // Taken after the resize, so that appending a collection to itself reads the elements
    // it held before the call.
    ArrayConstIterator<T> source = other.GetIterator();
    ArrayIterator<T> destination = this->GetIterator();
    destination.position =
        this->Advance(destination.position, int32_t(before) * destination.step);
    for (uint32_t i = 0; i < n; ++i) destination.Next() = source.Next();
    return total;
  }

  ZQRESULT Assign(const IConstIterable<T>& other) override {
    if (static_cast<const IConstIterable<T>*>(this) == &other) return ZQRESULT(this->GetCount());
    SetCount(0);
    return Append(other);
  }

  // Appends `value` and returns its index: the count afterwards minus one, whatever the
  // insertion answered (Add answers the insertion's failure instead).
  int32_t AddToEnd(const T& value) {
    static_cast<void>(InsertAt(this->GetCount(), value));
    return int32_t(this->GetCount()) - 1;
  }

 protected:
  IArray() = default;
  IArray(const IArray&) = default;
  IArray& operator=(const IArray&) = default;
  ~IArray() = default;

 private:
  static Position Mutable(const T* address) { return const_cast<Position>(address); }

  // Steps 1 to 3 of the appends: the count before plus n when nothing is to be added, the
  // new count after a resize to it, or E_FAIL when the collection cannot take that count.
  ZQRESULT Grow(uint32_t before, uint32_t n) {
    const uint64_t total = uint64_t(before) + n;
    if (n == 0) return ZQRESULT(before);
    if (total > IConstIterable<T>::kMaxCount) return E_FAIL;
    if (SetCount(uint32_t(total)) != ZQRESULT(total)) return E_FAIL;
    return ZQRESULT(total);
  }
};

template <class T>
const T& ArrayConstIterator<T>::Next() {
  T* const at = position;
  position = container->Advance(position, step);
  return container->GetAtPosition(at);
}

template <class T>
ArrayIterator<T>::operator ArrayConstIterator<T>() const {
  return {container, position, step};
}

template <class T>
T& ArrayIterator<T>::Next() {
  T* const at = position;
  position = container->Advance(position, step);
  return container->GetAtPosition(at);
}

}  // namespace ZQ
