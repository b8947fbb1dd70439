// LParamCache.cpp: see LParamCache.h.
#include "devicecontrol/LParamCache.h"

#include "zq/base/Mutex.h"

namespace ZQ {
namespace {

std::vector<VariantFast> ItemsOf(const VariantFast& list) {
  std::vector<VariantFast> items;
  const uint32_t count = list.IsEmpty() ? 0 : list.GetArrayCount();
  items.reserve(count);
  for (uint32_t i = 0; i < count; ++i) items.push_back(list.GetItem(i));
  return items;
}

VariantFast ListOf(const std::vector<VariantFast>& items) {
  VariantFast list;
  list.SetArray(items.empty() ? nullptr : items.data(), uint32_t(items.size()));
  return list;
}

// The fixed layout of an entry is [value, slot index, key]. GetValue descends through item 0,
// IsEntryList checks item 1 and FindEntry compares item 2, so the order here must match those
// reads.
VariantFast EntryOf(const VariantFast& value, uint32_t index, const VariantFast& key) {
  const VariantFast items[] = {value, VariantFast(int32_t(index)), key};
  VariantFast entry;
  entry.SetArray(items, 3);
  return entry;
}

// One level of a path being written: its list, and where the level's key is in it.
struct Level {
  VariantFast list;
  // When the key is absent, this is the place where inserting it keeps the list in order.
  uint32_t position = 0;
  bool found = false;
};

}  // namespace

LParamCache::LParamCache(uint32_t slotCount) : m_slotCount(slotCount), m_slots(slotCount) {}

ParamDescriptorEx LParamCache::MakeKey(uint32_t index, const VariantFast& path) {
  ParamDescriptorEx key;
  key.SetItem(0, VariantFast(int32_t(index)));
  key.SetItem(1, path);
  return key;
}

// A path that is not an array counts as a single key; an array gives one key per level. An array
// without items, or a key that is empty or a pointer, makes the whole path invalid.
bool LParamCache::PathKeys(const VariantFast& path, std::vector<VariantFast>& keys) {
  keys = path.IsArray() ? ItemsOf(path) : std::vector<VariantFast>{path};
  if (keys.empty()) return false;
  for (const VariantFast& key : keys) {
    const VariantType type = key.GetType();
    if (key.IsEmpty() || type == VariantType::Pointer || type == VariantType::Pointer2) return false;
  }
  return true;
}

// Must pass before FindEntry runs on a level, because FindEntry reads item 2 of each entry without
// checking its shape. An empty level passes as a list without entries.
bool LParamCache::IsEntryList(const VariantFast& level, uint32_t index) {
  if (level.IsEmpty()) return true;
  if (!level.IsArray()) return false;
  const uint32_t count = level.GetArrayCount();
  for (uint32_t i = 0; i < count; ++i) {
    const VariantFast entry = level.GetItem(i);
    if (!entry.IsArray() || entry.GetArrayCount() != 3) return false;
    const VariantFast slot = entry.GetItem(1);
    if (slot.GetType() != VariantType::Int32 || slot.GetInt32() != int32_t(index)) return false;
  }
  return true;
}

// Scans keys kept in ascending order and stops at the first greater one. With keys 2, 5, 9: key 5
// gives position 1 and found, key 7 gives 2 and not found, key 10 gives 3, the end.
uint32_t LParamCache::FindEntry(const VariantFast& level, const VariantFast& key, bool& found) {
  found = false;
  const uint32_t count = level.IsEmpty() ? 0 : level.GetArrayCount();
  // Every entry of a list carries the same slot index, so the keys alone order it.
  for (uint32_t i = 0; i < count; ++i) {
    const VariantFast entryKey = level.GetItem(i).GetItem(2);
    if (entryKey.IsEqual(key)) {
      found = true;
      return i;
    }
    if (key.IsLess(entryKey)) return i;
  }
  return count;
}

// Answers 0 with the value, 1 when a key of the path is absent, and -1 for a slot out of range, an
// invalid path or a level that is not an entry list. Unless it answers 0, out is left empty.
int32_t LParamCache::GetValue(const ParamDescriptorEx& key, VariantFast& out) const {
  const uint32_t index = key.GetItem(0).GetUInt32();
  if (index >= m_slotCount) {
    out.Clear();
    return -1;
  }
  const VariantFast path = key.GetItem(1);
  if (path.IsEmpty()) {
    // One handle assignment: the slot's contents replace whatever out held.
    CAutoLock<FastMutex> guard(&m_lock);
    out = m_slots[index];
    return 0;
  }
  out.Clear();
  CAutoLock<FastMutex> guard(&m_lock);
  std::vector<VariantFast> keys;
  if (!PathKeys(path, keys)) return -1;
  VariantFast level = m_slots[index];
  for (const VariantFast& levelKey : keys) {
    if (!IsEntryList(level, index)) return -1;
    bool found = false;
    const uint32_t position = FindEntry(level, levelKey, found);
    if (!found) return 1;
    level = level.GetItem(position).GetItem(0);
  }
  out = level;
  return 0;
}

// Assigns on failure too, so out then receives the empty value. GetValue has released the lock by
// the time out is written.
int32_t LParamCache::GetValueInto(const ParamDescriptorEx& key, IVariant& out) const {
  VariantFast value;
  const int32_t result = GetValue(key, value);
  out.Assign(value);
  return result;
}

// Answers 0 when the slot changed, 1 when there was nothing to change, -1 when the key cannot be
// used. With a path, an empty value removes the entry. OnValueChanged runs while m_lock is held.
int32_t LParamCache::SetValue(const ParamDescriptorEx& key, const VariantFast& value, bool notify) {
  const uint32_t index = key.GetItem(0).GetUInt32();
  if (index >= m_slotCount) return -1;
  const VariantFast path = key.GetItem(1);
  CAutoLock<FastMutex> guard(&m_lock);
  if (path.IsEmpty()) {
    if (m_slots[index].IsEqual(value)) return 1;
    m_slots[index] = value;
    if (notify) OnValueChanged(index, m_slots[index]);
    return 0;
  }

  std::vector<VariantFast> keys;
  if (!PathKeys(path, keys)) return -1;
  // Collect the list of every level of the path; an absent level is an empty list.
  std::vector<Level> levels(keys.size());
  VariantFast list = m_slots[index];
  for (size_t i = 0; i < keys.size(); ++i) {
    // Every level is checked before anything is stored, so a failure here leaves the slot as it
    // was.
    if (!IsEntryList(list, index)) return -1;
    Level& level = levels[i];
    level.list = list;
    level.position = FindEntry(list, keys[i], level.found);
    // Below an absent key the list is empty, so all deeper levels get position 0 and found false.
    list = level.found ? list.GetItem(level.position).GetItem(0) : VariantFast();
  }

  // The last level: replace, insert or remove the entry of the last key.
  Level& last = levels.back();
  std::vector<VariantFast> items = ItemsOf(last.list);
  if (value.IsEmpty()) {
    if (!last.found) return 1;
    // Only the last key's entry goes. Its parent entry stays, even when the list it holds has no
    // items left.
    items.erase(items.begin() + last.position);
  } else if (last.found) {
    if (items[last.position].GetItem(0).IsEqual(value)) return 1;
    items[last.position] = EntryOf(value, index, keys.back());
  } else {
    items.insert(items.begin() + last.position, EntryOf(value, index, keys.back()));
  }

  // Each rebuilt list becomes the value of its entry one level up.
  VariantFast rebuilt = ListOf(items);
  // Runs from the second-last key up to the first, and not at all for a single key. Writing v at
  // path [3, 7] into empty slot 2 first gives [[v, 2, 7]], then [[[[v, 2, 7]], 2, 3]].
  for (size_t i = keys.size() - 1; i-- > 0;) {
    const Level& level = levels[i];
    std::vector<VariantFast> upper = ItemsOf(level.list);
    const VariantFast entry = EntryOf(rebuilt, index, keys[i]);
    if (level.found) {
      upper[level.position] = entry;
    } else {
      upper.insert(upper.begin() + level.position, entry);
    }
    rebuilt = ListOf(upper);
  }
  m_slots[index] = rebuilt;
  if (notify) OnValueChanged(index, m_slots[index]);
  return 0;
}

// SetValue ignores this result, so a stored change still answers 0.
ZQRESULT LParamCache::OnValueChanged(uint32_t, const IVariant&) {
  return E_NOTIMPL;
}

}  // namespace ZQ
