// Resources.cpp: the registered resource tables.
#include "platform/ui/Resources.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace ui {
namespace {

struct Table {
  // Unique to one registration, so the same entries registered twice get two handles and removing
  // one leaves the other.
  int handle;
  std::span<const ResourceEntry> entries;
};

struct Registry {
  std::mutex lock;
  std::vector<Table> tables;  // oldest first
  // Only ever counts up, so an old handle cannot come to name a later table.
  int nextHandle = 1;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: lookups may run during exit
  return *registry;
}

// The pointer returned leads into the registrant's own entries, not into `tables`, so it survives
// a later push or erase after the lock is dropped, as long as those entries live.
const ResourceEntry* Find(std::u16string_view type, std::u16string_view name) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  // Walks from the back, so with tables 1 and 2 both holding a match, table 2's entry wins; within
  // one table the first match does.
  for (auto table = registry.tables.rbegin(); table != registry.tables.rend(); ++table) {
    for (const ResourceEntry& entry : table->entries) {
      if (entry.type == type && entry.name == name) return &entry;
    }
  }
  return nullptr;
}

}  // namespace

int RegisterResourceTable(std::span<const ResourceEntry> entries) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  int handle = registry.nextHandle++;
  registry.tables.push_back(Table{handle, entries});
  return handle;
}

void UnregisterResourceTable(int handle) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  // A handle that is unknown or already removed matches no table, and the call does nothing.
  std::erase_if(registry.tables, [handle](const Table& table) { return table.handle == handle; });
}

std::span<const uint8_t> FindResource(std::u16string_view type, std::u16string_view name) {
  const ResourceEntry* entry = Find(type, name);
  return entry ? entry->data : std::span<const uint8_t>();
}

bool HasResource(std::u16string_view type, std::u16string_view name) {
  return Find(type, name) != nullptr;
}

}  // namespace ui
