// Hive.cpp: the registry's in-memory tree; see Hive.h.
#include "platform/registry/Hive.h"

#include <algorithm>

namespace registry {
namespace {

// Holds registry keys and values in memory and finds them without regard to letter case. A path
// given to Hive::Find is split and checked by SplitKeyPath, then followed one component at a time
// through the sub-key maps, which are keyed by FoldName, so lookups and inserts must fold the same
// way. Values sit in a vector in creation order and are searched with NamesEqual. A second vector
// caches their file text by the same index, so adding or removing a value changes both together.
constexpr std::u16string_view kRootNames[kRootCount] = {u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER",
                                                        u"HKEY_LOCAL_MACHINE", u"HKEY_USERS",
                                                        u"HKEY_CURRENT_CONFIG"};

bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

bool IsSingleLineText(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    // A low surrogate met here has no high one before it, because a valid pair is stepped over
    // whole below.
    if (unit == 0 || unit == u'\r' || unit == u'\n' || IsLowSurrogate(unit)) return false;
    if (IsHighSurrogate(unit)) {
      if (i + 1 == text.size() || !IsLowSurrogate(text[i + 1])) return false;
      ++i;
    }
  }
  return true;
}

std::u16string_view RootName(Root root) {
  return kRootNames[size_t(root)];
}

bool RootFromName(std::u16string_view name, Root* root) {
  for (size_t i = 0; i < kRootCount; ++i) {
    if (NamesEqual(name, kRootNames[i])) {
      *root = Root(i);
      return true;
    }
  }
  return false;
}

// Maps one unit to one unit, so folding never changes a name's length. Surrogates pass through
// unchanged, so letters outside the BMP compare by exact spelling.
char16_t FoldUnit(char16_t unit) {
  if (unit < 0x80) return (unit >= u'a' && unit <= u'z') ? char16_t(unit - 0x20) : unit;
  // 0xF7 is the division sign; subtracting 0x20 would make it equal to the multiplication sign
  // 0xD7.
  if (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7) return char16_t(unit - 0x20);  // Latin-1
  if (unit == 0xFF) return 0x178;
  if (unit >= 0x3B1 && unit <= 0x3C9 && unit != 0x3C2) return char16_t(unit - 0x20);  // Greek
  // Both small sigmas must meet at 0x3A3: 0x3C3 gets there by subtraction, while 0x3C2 would land
  // on the unassigned 0x3A2.
  if (unit == 0x3C2) return 0x3A3;                                                    // final sigma
  if (unit >= 0x430 && unit <= 0x44F) return char16_t(unit - 0x20);                   // Cyrillic
  // These capitals lie 0x50 lower, not 0x20: 0x451 becomes 0x401.
  if (unit >= 0x450 && unit <= 0x45F) return char16_t(unit - 0x50);
  return unit;
}

std::u16string FoldName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& unit : folded) unit = FoldUnit(unit);
  return folded;
}

bool NamesEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldUnit(a[i]) != FoldUnit(b[i])) return false;
  }
  return true;
}

bool IsValidKeyName(std::u16string_view name) {
  return !name.empty() && name.size() <= kMaxKeyNameUnits &&
         name.find(u'\\') == std::u16string_view::npos && IsSingleLineText(name);
}

bool IsValidValueName(std::u16string_view name) {
  return name.size() <= kMaxValueNameUnits && IsSingleLineText(name);
}

// The components are views into path, so its text must outlive them. A leading, trailing or
// doubled backslash yields an empty part, which IsValidKeyName rejects. On false, the components
// accepted so far stay in the vector.
bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string_view>* components) {
  components->clear();
  if (path.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t end = path.find(u'\\', start);
    std::u16string_view part = path.substr(
        start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
    if (!IsValidKeyName(part) || components->size() == kMaxKeyDepth) return false;
    components->push_back(part);
    if (end == std::u16string_view::npos) return true;
    start = end + 1;
  }
}

Key::~Key() {
  // Dismantle iteratively so that destroying a deep tree never recurses deeply.
  std::vector<std::unique_ptr<Key>> pending;
  for (auto& [folded, child] : m_subKeys) pending.push_back(std::move(child));
  m_subKeys.clear();
  // Each key taken from pending is destroyed only after its children have moved there, so its own
  // destructor finds an empty map and goes no deeper.
  while (!pending.empty()) {
    std::unique_ptr<Key> key = std::move(pending.back());
    pending.pop_back();
    for (auto& [folded, child] : key->m_subKeys) pending.push_back(std::move(child));
    key->m_subKeys.clear();
  }
}

Key* Key::FindSubKey(std::u16string_view name) {
  auto it = m_subKeys.find(FoldName(name));
  return it == m_subKeys.end() ? nullptr : it->second.get();
}

const Key* Key::FindSubKey(std::u16string_view name) const {
  return const_cast<Key*>(this)->FindSubKey(name);
}

Key* Key::AddSubKey(std::u16string_view name, bool* created) {
  auto [it, inserted] = m_subKeys.try_emplace(FoldName(name));
  if (inserted) it->second = std::make_unique<Key>(std::u16string(name));
  if (created != nullptr) *created = inserted;
  return it->second.get();
}

bool Key::RemoveSubKey(std::u16string_view name) {
  return m_subKeys.erase(FoldName(name)) != 0;
}

const Value* Key::FindValue(std::u16string_view name) const {
  for (const Value& value : m_values) {
    if (NamesEqual(value.name, name)) return &value;
  }
  return nullptr;
}

void Key::SetValue(std::u16string_view name, uint32_t type, std::span<const uint8_t> data) {
  auto* existing = const_cast<Value*>(FindValue(name));
  if (existing == nullptr) {
    m_valueTexts.emplace_back();  // first, so that the two stay parallel if either throws
    try {
      m_values.push_back(Value{std::u16string(name), type, {}});
    } catch (...) {
      m_valueTexts.pop_back();
      throw;
    }
    existing = &m_values.back();
  } else {
    // An empty text makes the file writer format the value again; dropping it before the data
    // changes leaves no stale text if the assignment throws.
    std::string().swap(m_valueTexts[size_t(existing - m_values.data())]);  // frees its memory
  }
  existing->type = type;
  existing->data.assign(data.begin(), data.end());
}

bool Key::RemoveValue(std::u16string_view name) {
  auto it = std::find_if(m_values.begin(), m_values.end(),
                         [&](const Value& value) { return NamesEqual(value.name, name); });
  if (it == m_values.end()) return false;
  // The index must be worked out before the value is erased, since that invalidates the iterator.
  m_valueTexts.erase(m_valueTexts.begin() + (it - m_values.begin()));
  m_values.erase(it);
  return true;
}

bool Key::operator==(const Key& other) const {
  // Depth is bounded by kMaxKeyDepth, so recursion stays shallow.
  if (m_name != other.m_name || m_values != other.m_values || m_keptLines != other.m_keptLines ||
      m_subKeys.size() != other.m_subKeys.size()) {
    return false;
  }
  // The sizes are equal and both maps are sorted by folded name, so walking them in step pairs up
  // matching keys and b cannot run past its end.
  for (auto a = m_subKeys.begin(), b = other.m_subKeys.begin(); a != m_subKeys.end(); ++a, ++b) {
    if (a->first != b->first || !(*a->second == *b->second)) return false;
  }
  return true;
}

Hive::Hive() {
  for (size_t i = 0; i < kRootCount; ++i) {
    m_roots[i] = std::make_unique<Key>(std::u16string(kRootNames[i]));
  }
}

Key* Hive::Find(Root root, std::u16string_view path) {
  std::vector<std::u16string_view> components;
  if (!SplitKeyPath(path, &components)) return nullptr;
  Key* key = &RootKey(root);
  // An empty path has no components, so the loop is skipped and the root key itself is returned.
  for (std::u16string_view component : components) {
    key = key->FindSubKey(component);
    if (key == nullptr) return nullptr;
  }
  return key;
}

const Key* Hive::Find(Root root, std::u16string_view path) const {
  return const_cast<Hive*>(this)->Find(root, path);
}

bool Hive::operator==(const Hive& other) const {
  if (m_leadingLines != other.m_leadingLines) return false;
  for (size_t i = 0; i < kRootCount; ++i) {
    if (!(*m_roots[i] == *other.m_roots[i])) return false;
  }
  return true;
}

}  // namespace registry
