/*
 * Keeps localized texts by string id and answers lookups in the table's own languages. Lookups by
 * id pass through Find, and those that return localized text let GetLocalizedText choose the
 * language. Create and SetEntry also feed ids to a process-wide sorted list behind its own mutex,
 * which removal leaves untouched; the entries themselves have no lock.
 */
#include "zq/system/StringTable.h"

#include <algorithm>
#include <mutex>

namespace ZQ {

namespace {

struct KnownIds {
  std::mutex lock;
  WideStringArray ids;  // sorted by code units, unique
};

// Never destroyed: tables released by static destructors may still be created or filled.
KnownIds& Known() {
  static KnownIds* known = new KnownIds;
  return *known;
}

}  // namespace

LStringTable::LStringTable(const EntryMap& entries) : m_entries(entries) {}

LStringTable::LStringTable(const LStringTable& other)
    : LRefCountedObject(),
      m_entries(other.m_entries),
      m_language(other.m_language),
      m_fallbackLanguage(other.m_fallbackLanguage) {}

RCPtr<LStringTable> LStringTable::Create(const EntryMap& entries) {
  for (const auto& [id, entry] : entries) RegisterKnownStringId(id);
  return RCPtr<LStringTable>(new LStringTable(entries));
}

void LStringTable::RegisterKnownStringId(const WideString& id) {
  KnownIds& known = Known();
  std::lock_guard<std::mutex> guard(known.lock);
  const WideString* first = known.ids.GetData();
  const WideString* last = first + known.ids.GetCount();
  // The number of ids not greater than this one.
  const uint32_t p = uint32_t(std::upper_bound(first, last, id) - first);
  // upper_bound puts an equal id just before `p`, so one comparison finds a duplicate: with A and
  // C stored, C gives p = 2 and slot 1 matches, while B gives p = 1 and goes in between.
  if (p > 0 && known.ids.GetAt(p - 1) == id) return;
  known.ids.InsertAt(p, id);
}

WideStringArray LStringTable::KnownStringIds() {
  KnownIds& known = Known();
  std::lock_guard<std::mutex> guard(known.lock);
  // The return value is built before the guard releases the lock, so no insertion can happen
  // meanwhile.
  return known.ids;
}

// Null and empty ids count as absent. The pointer leads into the map and holds until that entry is
// erased.
const LStringTable::Entry* LStringTable::Find(const char16_t* id) const {
  if (id == nullptr || id[0] == u'\0') return nullptr;
  const auto found = m_entries.find(WideString(id));
  return found == m_entries.end() ? nullptr : &found->second;
}

WideString LStringTable::GetLocalizedText(const Entry& entry) const {
  const auto text = [&entry](uint32_t language) -> const WideString* {
    const auto found = entry.texts.find(language);
    return found == entry.texts.end() ? nullptr : &found->second;
  };
  // A text that is present but empty still counts as found and ends the search.
  if (const WideString* own = text(m_language)) return *own;
  // English is left to the last step: with language 7 and fallback 12 the order is 7, 12, 9; with
  // the defaults 0 and 9 it is 0, 9.
  if (m_fallbackLanguage != m_language && m_fallbackLanguage != kLanguageEnglish) {
    if (const WideString* second = text(m_fallbackLanguage)) return *second;
  }
  // English was already tried above as the table's own language.
  if (m_language == kLanguageEnglish) return WideString();
  const WideString* english = text(kLanguageEnglish);
  return english != nullptr ? *english : WideString();
}

bool LStringTable::GetString(const char16_t* id, WideString& text) const {
  const Entry* entry = Find(id);
  if (entry == nullptr) return false;
  text = GetLocalizedText(*entry);
  return true;
}

bool LStringTable::GetEntry(const char16_t* id, Entry& entry) const {
  const Entry* found = Find(id);
  if (found == nullptr) return false;
  entry = *found;
  return true;
}

bool LStringTable::GetHelp(const char16_t* id, WideString& help) const {
  const Entry* found = Find(id);
  if (found == nullptr) return false;
  help = found->help;
  return true;
}

ZQRESULT LStringTable::CollectEntries(const WideString* prefix, IArray<TextPair>& out) const {
  out.SetCount(0);
  // The map is in id order, which is the order of the pairs (the ids are unique).
  for (const auto& [id, entry] : m_entries) {
    if (prefix != nullptr && !id.StartsWith(*prefix)) continue;
    out.InsertAt(out.GetCount(), TextPair(id, GetLocalizedText(entry)));
  }
  return S_OK;
}

ZQRESULT LStringTable::GetEntries(IArray<TextPair>& out) const {
  return CollectEntries(nullptr, out);
}

ZQRESULT LStringTable::GetEntriesWithPrefix(const WideString& prefix, IArray<TextPair>& out) const {
  return CollectEntries(&prefix, out);
}

ZQRESULT LStringTable::SetEntry(const char16_t* id, const Entry& entry) {
  if (id == nullptr || id[0] == u'\0') return E_INVALIDARG;
  const WideString key(id);
  const auto [place, inserted] = m_entries.insert_or_assign(key, entry);
  if (!inserted) return S_FALSE;
  RegisterKnownStringId(key);
  return S_OK;
}

ZQRESULT LStringTable::RemoveEntry(const char16_t* id, Entry& entry) {
  if (id == nullptr || id[0] == u'\0') return E_INVALIDARG;
  const auto found = m_entries.find(WideString(id));
  if (found == m_entries.end()) return E_INVALIDARG;
  // Copied before the erase, which destroys the map's entry; a failed call leaves `entry`
  // unchanged.
  entry = found->second;
  m_entries.erase(found);
  return S_OK;
}

bool LStringTable::HasEqualContent(const LStringTable& other) const {
  // Equal sizes let `b` advance with `a` without an end test of its own, and since both maps are
  // ordered by id, equal tables line up pair by pair.
  if (m_entries.size() != other.m_entries.size()) return false;
  auto b = other.m_entries.begin();
  for (auto a = m_entries.begin(); a != m_entries.end(); ++a, ++b) {
    if (!(a->first == b->first) || !(a->second.help == b->second.help)) return false;
    if (a->second.texts != b->second.texts) return false;
  }
  return true;
}

}  // namespace ZQ
