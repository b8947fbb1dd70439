// Resources.h: data embedded in the program, found by type and name, as a program finds the
// resources packed into its own module.
//
// A program registers the tables packed into it at build time (one table per packing step);
// tests register tables of their own for as long as a ScopedResourceTable lives. Lookups
// search the tables registered last first, so a test's table can stand in front of the
// program's. Types and names are compared exactly (callers upper-case names themselves, as
// the framework's naming rule does). The data of a table must outlive its registration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ui {

struct ResourceEntry {
  std::u16string_view type;  // e.g. u"ZQJSON", u"GDIPLUS"
  std::u16string_view name;  // e.g. u"APPLICATION_DSC"
  std::span<const uint8_t> data;
};

// Registers `entries` (kept by reference) and returns a handle for UnregisterResourceTable.
// Safe from any thread.
int RegisterResourceTable(std::span<const ResourceEntry> entries);
void UnregisterResourceTable(int handle);

// The data of resource `name` of `type`, searching the newest table first; null data when no
// table holds it. An entry of size 0 is found and returned as it is (callers decide whether
// an empty resource counts as absent).
std::span<const uint8_t> FindResource(std::u16string_view type, std::u16string_view name);
bool HasResource(std::u16string_view type, std::u16string_view name);

// A table registered for the lifetime of this object.
class ScopedResourceTable {
 public:
  explicit ScopedResourceTable(std::span<const ResourceEntry> entries)
      : m_handle(RegisterResourceTable(entries)) {}
  ~ScopedResourceTable() { UnregisterResourceTable(m_handle); }
  ScopedResourceTable(const ScopedResourceTable&) = delete;
  ScopedResourceTable& operator=(const ScopedResourceTable&) = delete;

 private:
  int m_handle;
};

}  // namespace ui
