// HashedList.h: the framework's keyed collection. HashedList<T,K,GetKey,Bits,HashBits> files
// items of type T under a key that GetKey takes from the item, in 2^Bits buckets chosen by
// HashBits; IHashedList<T,K> is its interface; GetBits is the bucket rule of every list in
// use.
//
// The bucket of a key is a bit field of the key, not a hash: a list never rehashes and its
// buckets stay fixed (256 in every list in use). Each bucket is an exact-fit pointer array
// of counted pairs (key, item), so an empty list holds no item storage; within a bucket no
// two pairs have equal keys. Every scan runs from the newest pair to the oldest, so recently
// added items are found first. Adding an item whose key is already there overwrites that
// item in place.
//
// Find answers the address of the stored item, which stays valid until the item is removed
// or overwritten, or the list is emptied or destroyed. A list is used by one thread at a
// time; an owner that shares one locks around every call.
#pragma once

#include <cstdint>
#include <type_traits>

#include "zq/base/Pair.h"
#include "zq/base/RCPtrArray.h"
#include "zq/base/StringT.h"
#include "zq/base/TaggableObject.h"
#include "zq/base/TypeName.h"

namespace ZQ {

// The N bits of a key from bit Shift upward: the key shifted right by Shift (an arithmetic
// shift for a signed key) and masked. GetBits<8,4,int> files 0x10 and 0x1010 together in
// bucket 1, and -16 (0xFFFFFFF0) in bucket 255.
template <uint32_t N, uint32_t Shift, class K>
uint32_t GetBits(const K& key) {
  static_assert(std::is_integral_v<K> && N < 32 && Shift < 8 * sizeof(K),
                "the bucket is a bit field of an integer key");
  return uint32_t(key >> Shift) & ((1u << N) - 1);
}

template <class T, class K>
class IHashedList {
 public:
  virtual ~IHashedList() = default;

  // Items in all buckets.
  virtual int32_t GetCount() const = 0;
  // Empties every bucket; answers 0.
  virtual int32_t RemoveAll() = 0;
  // Files `item` under its key: true when a new pair was made, false when the item of an
  // equal key was overwritten.
  virtual bool Add(const T& item) = 0;
  // The stored item of `key`, or `absent` when there is none.
  virtual T* Find(const K& key, T* absent) = 0;
  // True when the item of `key` was removed, false when there was none.
  virtual bool Remove(const K& key) = 0;
};

template <class T, class K, K (*GetKey)(const T&), uint32_t Bits, uint32_t (*HashBits)(const K&)>
class HashedList : public IHashedList<T, K> {
  static_assert(Bits > 0 && Bits <= 16, "a list has 2^Bits buckets");

  // The text of a bucket pair: the run-time name of the key's type ("int", "long", a class
  // name), the same for every key of the list; the key's value is not used.
  static WideString KeyToString(const K&) { return WideString(GetTypeName<K>().c_str()); }

 public:
  static constexpr uint32_t kBucketCount = 1u << Bits;
  // A bucket's element: the key (first) and the item (second).
  using Entry = LPair<K, T, &HashedList::KeyToString, LTaggableObject>;
  using Bucket = RCPtrArray<Entry, 1, 0>;

  HashedList() = default;
  HashedList(const HashedList&) = delete;
  HashedList& operator=(const HashedList&) = delete;
  // The buckets go from the last to the first, each releasing its pairs.
  ~HashedList() override = default;

  int32_t GetCount() const override { return m_count; }

  int32_t RemoveAll() override {
    for (Bucket& bucket : m_buckets) bucket.SetCount(0);
    m_count = 0;
    return 0;
  }

  bool Add(const T& item) override {
    const K key = GetKey(item);
    Bucket& bucket = BucketOf(key);
    if (Entry* entry = FindEntry(bucket, key)) {
      entry->second = item;
      return false;
    }
    // The count moves only once the pair is in its bucket: a failure releases the new pair
    // and leaves the list as it was.
    bucket.AsMutable().Add(RCPtr<Entry>(new Entry(key, item)));
    ++m_count;
    return true;
  }

  T* Find(const K& key, T* absent) override {
    Entry* entry = FindEntry(BucketOf(key), key);
    return entry != nullptr ? &entry->second : absent;
  }
  const T* Find(const K& key, const T* absent) const {
    return const_cast<HashedList*>(this)->Find(key, const_cast<T*>(absent));
  }

  bool Remove(const K& key) override {
    Bucket& bucket = BucketOf(key);
    const uint32_t count = bucket.GetCount();
    const RCPtr<Entry>* entries = bucket.GetData();
    for (uint32_t i = count; i-- > 0;) {
      if (entries[i]->first == key) {
        bucket.RemoveRange(i, 1);
        --m_count;
        return true;
      }
    }
    return false;
  }

  // Bucket `index` (below kBucketCount), read-only: for the owner's diagnostics.
  const Bucket& GetBucket(uint32_t index) const { return m_buckets[index]; }

 private:
  Bucket& BucketOf(const K& key) { return m_buckets[HashBits(key) & (kBucketCount - 1)]; }

  // The pair of `key` in `bucket`, newest first; null when there is none.
  static Entry* FindEntry(const Bucket& bucket, const K& key) {
    const RCPtr<Entry>* entries = bucket.GetData();
    for (uint32_t i = bucket.GetCount(); i-- > 0;) {
      if (entries[i]->first == key) return entries[i].Get();
    }
    return nullptr;
  }

  int32_t m_count = 0;
  Bucket m_buckets[kBucketCount];
};

}  // namespace ZQ
