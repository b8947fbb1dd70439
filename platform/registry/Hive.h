// Hive.h: the registry's in-memory tree: five root keys, sub-keys whose names compare
// without regard to letter case (the stored spelling is kept), and typed values with UTF-16
// names and raw data bytes, as the platform keeps them.
// Host machinery: no IRQL rules. Not thread-safe by itself; Store serialises all access.
// Limits are the platform's: key names of 1 to 255 units, value names up to 16383 units,
// at most 512 levels below a root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Constants.h"

namespace registry {

// The predefined root keys, in the order of the root ids the user-mode side uses
// (0 HKEY_CLASSES_ROOT ... 3 HKEY_USERS). Each root is a tree of its own: the merged view
// of HKEY_CLASSES_ROOT over the Classes keys of the machine and the user is not modelled.
enum class Root : uint8_t { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };
inline constexpr size_t kRootCount = 5;

// "HKEY_LOCAL_MACHINE" and so on.
std::u16string_view RootName(Root root);
// Case-insensitive inverse of RootName; false for any other text.
bool RootFromName(std::u16string_view name, Root* root);

inline constexpr size_t kMaxKeyNameUnits = 255;
inline constexpr size_t kMaxValueNameUnits = 16383;
inline constexpr size_t kMaxKeyDepth = 512;

// Upper-case mapping used for every name comparison: ASCII, Latin-1 and the basic Greek and
// Cyrillic alphabets. Locale-independent.
char16_t FoldUnit(char16_t unit);
std::u16string FoldName(std::u16string_view name);
bool NamesEqual(std::u16string_view a, std::u16string_view b);

// A key name: 1 to 255 units, no backslash. A value name: up to 16383 units ("" is the
// key's default value). Neither may hold NUL, CR, LF or a lone surrogate: the registry file
// is line-based UTF-8 text and must carry every name unchanged.
bool IsValidKeyName(std::u16string_view name);
bool IsValidValueName(std::u16string_view name);
// No NUL, CR or LF, and every surrogate in a pair: text that one line of the file can carry.
bool IsSingleLineText(std::u16string_view text);

// Splits "A\B\C" into its components. False when a component is not a valid key name or
// there are more than kMaxKeyDepth of them. "" gives no components (the root itself).
bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string_view>* components);

struct Value {
  std::u16string name;  // stored spelling; "" is the default value
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;  // exactly the bytes written (REG_SZ includes its NUL)

  bool operator==(const Value&) const = default;
};

class Key {
 public:
  explicit Key(std::u16string name) : m_name(std::move(name)) {}
  ~Key();
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  const std::u16string& Name() const { return m_name; }

  Key* FindSubKey(std::u16string_view name);
  const Key* FindSubKey(std::u16string_view name) const;
  // Returns the sub-key of that name, creating it with this spelling when missing.
  Key* AddSubKey(std::u16string_view name, bool* created);
  // Removes the sub-key and everything below it; false when there is none.
  bool RemoveSubKey(std::u16string_view name);
  // Sub-keys in enumeration order (by upper-cased name, as the platform enumerates).
  const std::map<std::u16string, std::unique_ptr<Key>>& SubKeys() const { return m_subKeys; }

  const Value* FindValue(std::u16string_view name) const;
  // Replaces an existing value in place (keeping its spelling and position) or appends one.
  void SetValue(std::u16string_view name, uint32_t type, std::span<const uint8_t> data);
  bool RemoveValue(std::u16string_view name);
  // Values in creation order.
  const std::vector<Value>& Values() const { return m_values; }

  // Lines of the registry file that stood in this key's section and are not values:
  // comments, and lines the loader could not read. Each item holds the raw bytes of one or
  // more lines (joined by '\n', without the last line end), in file order. The file writer
  // puts them back after the key's values, so that nothing a person wrote is lost.
  const std::vector<std::string>& KeptLines() const { return m_keptLines; }
  void KeepLines(std::string item) { m_keptLines.push_back(std::move(item)); }

  // Where the file writer keeps its text of Values()[index] between writes, so that a change
  // elsewhere does not format a large value again. Empty until the writer fills it; emptied
  // whenever that value changes.
  std::string& FileTextOf(size_t index) const { return m_valueTexts[index]; }

  // Same names (exact spelling), values, kept lines and sub-keys, recursively.
  bool operator==(const Key& other) const;

 private:
  std::u16string m_name;
  std::vector<Value> m_values;
  mutable std::vector<std::string> m_valueTexts;  // parallel to m_values
  std::vector<std::string> m_keptLines;
  std::map<std::u16string, std::unique_ptr<Key>> m_subKeys;  // by FoldName of the name
};

class Hive {
 public:
  Hive();
  Hive(Hive&&) = default;
  Hive& operator=(Hive&&) = default;

  Key& RootKey(Root root) { return *m_roots[size_t(root)]; }
  const Key& RootKey(Root root) const { return *m_roots[size_t(root)]; }

  // The key at path below root, or nullptr when it (or any key above it) is missing or the
  // path is not valid.
  Key* Find(Root root, std::u16string_view path);
  const Key* Find(Root root, std::u16string_view path) const;

  // Lines of the file before its first key section (below the header) that are not values:
  // comments and lines the loader could not read, kept as Key::KeptLines are.
  const std::vector<std::string>& LeadingLines() const { return m_leadingLines; }
  void KeepLeadingLines(std::string item) { m_leadingLines.push_back(std::move(item)); }

  bool operator==(const Hive& other) const;

 private:
  std::unique_ptr<Key> m_roots[kRootCount];
  std::vector<std::string> m_leadingLines;
};

}  // namespace registry
