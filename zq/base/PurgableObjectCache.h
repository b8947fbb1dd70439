// PurgableObjectCache.h: a fixed number of expensive counted objects (display lists,
// textures, glyph atlases, cached bitmaps and paths), each kept for the key it was built
// from, and PurgableCacheEntry, one slot of the cache.
//
// A caller acquires the object slot of a key and builds the object only when the slot comes
// back empty. A key keeps its entry while it is used; a new key takes a never-used entry,
// else the first freed one, else the least recently used one (the oldest last use; among
// equal ages the one with fewer hits, then the lower entry number). Purge releases every
// object not acquired since the previous Purge. The capacity never changes.
//
// The slot that Acquire answers belongs to its key only until the next Acquire, Release or
// Purge of the cache. Keys are told apart by their handle (GetHandle). An owner whose handle
// is the address of an object that the cache does not hold releases the key's entry when
// that object dies, so that a new object at the same address never meets the old entry.
//
// Ages are told by a tick that every Acquire raises, in unsigned 32-bit arithmetic, so they
// stay right when the tick wraps. A cache belongs to one thread (its renderer's).
#pragma once

#include <cstdint>
#include <memory>

#include "zq/base/Exception.h"
#include "zq/base/HashedList.h"
#include "zq/base/RefCountedObject.h"

namespace ZQ {

template <class Obj, class Handle>
class PurgableCacheEntry final {
 public:
  // True when the entry holds no object.
  virtual bool IsFree() const { return object.IsNull(); }

  // Hits and last use 0, the object released; the handle stays.
  void Clear() {
    hits = 0;
    lastUse = 0;
    object = nullptr;
  }

  Handle handle{};       // the key the entry belongs to
  RCPtr<Obj> object;     // the cached object; null when the entry is free
  uint32_t lastUse = 0;  // the cache's tick at the entry's last acquisition
  uint32_t hits = 0;     // acquisitions since the entry was last cleared, at most 0xFFFFFFFF
};

template <class Obj, class Key, class Handle, Handle (*GetHandle)(const Key&), uint32_t Bits,
          uint32_t (*HashBits)(const Handle&)>
class PurgableObjectCache {
 public:
  using Entry = PurgableCacheEntry<Obj, Handle>;

 protected:
  // The handle an entry is filed under.
  static Handle GetEntryID(Entry* const& entry) { return entry->handle; }

 public:
  using Index = HashedList<Entry*, Handle, &PurgableObjectCache::GetEntryID, Bits, HashBits>;

  // `capacity` free entries (at least 1).
  explicit PurgableObjectCache(int32_t capacity) : m_capacity(capacity) {
    if (capacity < 1) ThrowInvalidArgument(Here("ZQ::PurgableObjectCache::PurgableObjectCache"));
    m_entries = std::make_unique<Entry[]>(size_t(capacity));
  }
  PurgableObjectCache(const PurgableObjectCache&) = delete;
  PurgableObjectCache& operator=(const PurgableObjectCache&) = delete;
  // The entries go first, each releasing its object, then the index.
  virtual ~PurgableObjectCache() = default;

  // The object slot of `key`'s entry, cleared first when `reset` is set. The slot may be
  // null; the caller stores the object it builds into it.
  RCPtr<Obj>& Acquire(const Key& key, bool reset) {
    const Handle handle = GetHandle(key);
    Entry* entry;
    if (Entry** found = m_index.Find(handle, nullptr)) {
      entry = *found;
      if (reset) entry->Clear();
    } else if (m_index.GetCount() < m_capacity) {
      entry = &m_entries[size_t(m_index.GetCount())];  // the next never-used entry
      entry->Clear();
      entry->handle = handle;
      m_index.Add(entry);
    } else {
      entry = FreeOrLeastRecentlyUsed();
      Reassign(*entry, handle);
    }
    if (entry->hits != UINT32_MAX) ++entry->hits;
    entry->lastUse = ++m_tick;
    return entry->object;
  }

  // Clears the entry of `key` (it stays filed, so the key finds it again, empty): 0; 1 when
  // the key has no entry.
  int32_t Release(const Key& key) {
    Entry** found = m_index.Find(GetHandle(key), nullptr);
    if (found == nullptr) return 1;
    (*found)->Clear();
    return 0;
  }

  // Clears every entry last acquired before the previous Purge (entries stay filed), then
  // marks the present tick. The first Purge of a cache therefore releases nothing acquired.
  void Purge() {
    for (int32_t i = 0; i < m_capacity; ++i) {
      Entry& entry = m_entries[size_t(i)];
      if (int32_t(entry.lastUse - m_purgeMark) < 0) entry.Clear();
    }
    m_purgeMark = m_tick;
  }

  int32_t GetCapacity() const { return m_capacity; }
  uint32_t GetTick() const { return m_tick; }
  // Entry `index` (below the capacity) and the index of handed-out entries, read-only.
  const Entry& GetEntry(int32_t index) const { return m_entries[size_t(index)]; }
  const Index& GetIndex() const { return m_index; }

 private:
  // The first free entry, else the one with the oldest last use (ties: fewer hits, then the
  // lower number). The scan starts from entry 0 remembered with age 0 and the most hits.
  Entry* FreeOrLeastRecentlyUsed() {
    Entry* victim = &m_entries[0];
    uint32_t victimAge = 0;
    uint32_t victimHits = UINT32_MAX;
    for (int32_t i = 0; i < m_capacity; ++i) {
      Entry& entry = m_entries[size_t(i)];
      if (entry.IsFree()) return &entry;
      const uint32_t age = m_tick - entry.lastUse;
      if (age > victimAge || (age == victimAge && entry.hits < victimHits)) {
        victim = &entry;
        victimAge = age;
        victimHits = entry.hits;
      }
    }
    return victim;
  }

  // Files `entry` under `handle` instead of its old one, cleared. The new handle is filed
  // before the old one goes, so a failure to file it leaves the entry as it was.
  void Reassign(Entry& entry, Handle handle) {
    const Handle old = entry.handle;
    entry.handle = handle;
    try {
      m_index.Add(&entry);
    } catch (...) {
      entry.handle = old;
      throw;
    }
    m_index.Remove(old);
    entry.Clear();
  }

  const int32_t m_capacity;
  uint32_t m_tick = 0;
  uint32_t m_purgeMark = 0;  // the tick at the previous Purge
  Index m_index;
  std::unique_ptr<Entry[]> m_entries;  // destroyed before the index
};

}  // namespace ZQ
