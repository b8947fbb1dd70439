// ApplicationDescriptor.cpp: application skins, locale choice, string-table sharing and
// lookup, and equality of application descriptors.
#include "zq/skin/ApplicationDescriptor.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "zq/base/Array.h"
#include "zq/base/TextRuntime.h"

namespace ZQ {

namespace {

// Builds application skins and works on the string tables attached to their trees of control
// descriptors. An application descriptor holds a list of skins, and each skin may have a table of
// its own plus top-level descriptors, whose sub-controls are reached through their skin
// descriptors. Setting the locale, collecting, merging and finding tables all go through WalkSkin,
// which runs a callback on the descriptors and stops once it answers true. Merging makes several
// holders share one table object, so a later language change on it reaches them all.
const char16_t kSkinningSkin[] = u"Framework.Skinning";

// Compares the bare name exactly, case included. Suffixes play no part, so every variant of this
// skin matches.
bool IsSkinningSkin(const LAppSkin& skin) {
  return skin.GetName().GetName().GetView() == kSkinningSkin;
}

// Visits every descriptor of the tree under `root`, depth first, each once; stops when
// `visit` answers true and answers whether it did.
bool WalkTree(const RCPtr<LControlDescriptor>& root,
              const std::function<bool(const RCPtr<LControlDescriptor>&)>& visit,
              std::unordered_set<const LControlDescriptor*>& seen) {
  // The node is marked before its children are walked, so a cycle ends here. False means "carry
  // on", so a null entry is simply passed over.
  if (root.IsNull() || !seen.insert(root.Get()).second) return false;
  if (visit(root)) return true;
  // Read after the visit, so a skin that the visit has just set is the one walked.
  const RCPtr<LSkinDescriptor>& skin = root->GetSkinDescriptor();
  if (skin.IsNull()) return false;
  // A copy of the list: a visit may change the descriptors' skins.
  const RCPtr<SubControlList> list = skin->GetSubControls();
  for (uint32_t i = 0; i < list->GetCount(); ++i) {
    if (WalkTree(list->GetAt(i), visit, seen)) return true;
  }
  return false;
}

bool WalkSkin(const LAppSkin& skin,
              const std::function<bool(const RCPtr<LControlDescriptor>&)>& visit) {
  // One set serves all the top-level descriptors, so a sub-tree shared by two of them is walked
  // once.
  std::unordered_set<const LControlDescriptor*> seen;
  for (const RCPtr<LControlDescriptor>& top : skin.GetDescriptors()) {
    if (WalkTree(top, visit, seen)) return true;
  }
  return false;
}

// Offers (identifier, table) to the map; `replace` swaps the offerer's table for the kept one.
void Offer(LApplicationDescriptor::StringTableMap& map, const RCPtr<LControlIdentifier>& id,
           const RCPtr<LStringTable>& table, bool merge, int32_t& duplicates,
           const std::function<void(const RCPtr<LStringTable>&)>& replace) {
  if (id.IsNull()) return;
  auto found = map.find(id);
  if (found == map.end()) {
    map.emplace(id, table);
    return;
  }
  // The same object offered again is no duplicate: tables A, B, A under one identifier leave A in
  // the map and add 1 to the count, for B.
  if (found->second.Get() == table.Get()) return;
  ++duplicates;
  // The count has risen whether or not the contents agree, but only equal tables are merged;
  // different texts under one identifier stay with their own holders.
  if (merge && table->HasEqualContent(*found->second)) replace(found->second);
}

void CollectInto(const LAppSkin& skin, LApplicationDescriptor::StringTableMap& map, bool merge,
                 int32_t& duplicates) {
  // The skin's own table is offered before those of its descriptors, so it is the one kept if a
  // descriptor has the same identifier.
  if (!skin.GetStringTable().IsNull()) {
    // The skin is written to only when `merge` is true. CollectStringIds passes false and so can
    // stay const.
    auto* mutableSkin = const_cast<LAppSkin*>(&skin);
    Offer(map, skin.GetRootIdentifier(), skin.GetStringTable(), merge, duplicates,
          [&](const RCPtr<LStringTable>& kept) { mutableSkin->SetStringTable(kept); });
  }
  WalkSkin(skin, [&](const RCPtr<LControlDescriptor>& d) {
    if (!d->GetStringTable().IsNull()) {
      Offer(map, d->GetControlIdentifier(), d->GetStringTable(), merge, duplicates,
            [&](const RCPtr<LStringTable>& kept) { d->SetStringTable(kept); });
    }
    return false;
  });
}

bool SameFont(const RCPtr<LFontDescriptor>& a, const RCPtr<LFontDescriptor>& b) {
  // Two nulls are equal and a null differs from any object; past this line both can be
  // dereferenced.
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  return *a == *b;
}

// A missing table is not the same as an empty one: null equals only null.
bool SameStrings(const RCPtr<LStringTable>& a, const RCPtr<LStringTable>& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  return a->HasEqualContent(*b);
}

}  // namespace

// Name "A" with suffixes "x" and "y" gives "A--x_y"; without suffixes it is just "A", with no
// dashes.
WideString AppSkinName::GetFullName() const {
  if (m_suffixes.GetCount() == 0) return m_name;
  WideString full = m_name + WideString(u"--");
  for (uint32_t i = 0; i < m_suffixes.GetCount(); ++i) {
    if (i > 0) full.Append(WideString(u"_"));
    full.Append(m_suffixes.GetAt(i));
  }
  return full;
}

LAppSkin::LAppSkin(const AppSkinName& name, const RCPtr<LFontDescriptor>& font,
                   const RCPtr<LStringTable>& strings,
                   const std::vector<RCPtr<LControlDescriptor>>& descriptors)
    : m_name(name), m_font(font), m_strings(strings), m_descriptors(descriptors) {}

LAppSkin::~LAppSkin() = default;

RCPtr<LAppSkin> LAppSkin::Create(const AppSkinName& name, const RCPtr<LFontDescriptor>& font,
                                 const RCPtr<LStringTable>& strings,
                                 const std::vector<RCPtr<LControlDescriptor>>& descriptors) {
  RCPtr<LAppSkin> skin(new LAppSkin(name, font, strings, descriptors));
  const WideString full = name.GetFullName();
  // The descriptors are shared with the caller, not cloned, so this changes the caller's objects
  // too. `full` is a local, and the pointer to it is valid only until Create returns.
  for (const RCPtr<LControlDescriptor>& d : skin->m_descriptors) {
    if (!d.IsNull()) d->SetIdentifierFromAppSkin(&full);
  }
  return skin;
}

// Built from the full name, so variants of a skin that differ in their suffixes ask for different
// identifiers.
RCPtr<LControlIdentifier> LAppSkin::GetRootIdentifier() const {
  return LControlIdentifier::Create(u"-App-", m_name.GetFullName(), u"-Root-");
}

LApplicationDescriptor::LApplicationDescriptor(const WideString& name,
                                               const std::vector<RCPtr<LAppSkin>>& skins)
    : m_name(name), m_skins(skins) {}

// `skins` must hold no null entry, since the methods below dereference each one unchecked.
RCPtr<LApplicationDescriptor> LApplicationDescriptor::Create(
    const WideString& name, const std::vector<RCPtr<LAppSkin>>& skins) {
  return RCPtr<LApplicationDescriptor>(new LApplicationDescriptor(name, skins));
}

// Tries the exact locale, then its low byte, then 9. With 7 and 9 listed, 0x0C07 becomes 7 and
// gives S_OK; with only 9 listed, 7 is not found, so 9 is used and the result is E_FAIL. The
// tables and the current locale are updated even then.
ZQRESULT LApplicationDescriptor::SetLocale(uint32_t requested, uint32_t fallback) {
  const auto listed = [&](uint32_t locale) {
    return std::find(m_locales.begin(), m_locales.end(), locale) != m_locales.end();
  };
  const bool requestedListed = listed(requested);
  const uint32_t candidate = requestedListed ? requested : (requested & 0xFF);
  const bool fromList = requestedListed || listed(candidate);
  const uint32_t chosen = fromList ? candidate : 9;
  // Unlike the requested locale, the reduced fallback is not checked against the list: an unlisted
  // 0x0407 is passed on as 7.
  const uint32_t fallbackChosen = listed(fallback) ? fallback : (fallback & 0xFF);
  m_currentLocale = chosen;
  for (const RCPtr<LAppSkin>& skin : m_skins) {
    WalkSkin(*skin, [&](const RCPtr<LControlDescriptor>& d) {
      if (!d->GetStringTable().IsNull()) d->GetStringTable()->SetLanguages(chosen, fallbackChosen);
      return false;
    });
    if (!skin->GetStringTable().IsNull()) {
      skin->GetStringTable()->SetLanguages(chosen, fallbackChosen);
    }
  }
  return fromList ? S_OK : E_FAIL;
}

// The map spans all the skins taken in, so with `merge` a table can become shared across skins as
// well as within one.
int32_t LApplicationDescriptor::CollectStringTables(StringTableMap& map, bool merge) {
  map.clear();
  int32_t duplicates = 0;
  for (const RCPtr<LAppSkin>& skin : m_skins) {
    if (!IsSkinningSkin(*skin)) CollectInto(*skin, map, merge, duplicates);
  }
  return duplicates;
}

void LApplicationDescriptor::CollectStringIds(StringSet& ids) const {
  StringTableMap map;
  int32_t duplicates = 0;
  // The skinning skin is included here, though CollectStringTables and FindStringTable leave it
  // out.
  for (const RCPtr<LAppSkin>& skin : m_skins) CollectInto(*skin, map, false, duplicates);
  for (const auto& [id, table] : map) {
    Array<LStringTable::TextPair> entries;
    table->GetEntries(entries);
    for (uint32_t i = 0; i < entries.GetCount(); ++i) ids.insert(entries.GetAt(i).first);
  }
}

RCPtr<LStringTable> LApplicationDescriptor::FindStringTable(
    const LControlIdentifier* identifier) const {
  for (const RCPtr<LAppSkin>& skin : m_skins) {
    if (IsSkinningSkin(*skin)) continue;
    // Identifiers are compared by address, so an equal but separate object does not match. A match
    // on the root ends the search even when that skin's table is null.
    if (skin->GetRootIdentifier().Get() == identifier) return skin->GetStringTable();
    RCPtr<LStringTable> found;
    WalkSkin(*skin, [&](const RCPtr<LControlDescriptor>& d) {
      if (d->GetControlIdentifier().Get() != identifier || d->GetStringTable().IsNull()) {
        return false;
      }
      found = d->GetStringTable();
      return true;
    });
    if (!found.IsNull()) return found;
  }
  return nullptr;
}

// Skins and their descriptors are compared by position, so the same ones in another order are
// unequal. The current locale is not compared.
bool LApplicationDescriptor::operator==(const LApplicationDescriptor& other) const {
  if (m_name.GetView() != other.m_name.GetView()) return false;
  if (m_locales.size() != other.m_locales.size() || m_skins.size() != other.m_skins.size()) {
    return false;
  }
  // Order does not matter here; as the sizes are equal, looking one way is enough for lists
  // without repeats.
  for (uint32_t locale : m_locales) {
    if (std::find(other.m_locales.begin(), other.m_locales.end(), locale) ==
        other.m_locales.end()) {
      return false;
    }
  }
  for (size_t i = 0; i < m_skins.size(); ++i) {
    const LAppSkin& a = *m_skins[i];
    const LAppSkin& b = *other.m_skins[i];
    const WideStringArray& sa = a.GetName().GetSuffixes();
    const WideStringArray& sb = b.GetName().GetSuffixes();
    if (sa.GetCount() != sb.GetCount()) return false;
    // Skin names and suffixes ignore case, while the application name above must match exactly.
    if (CompareNoCase(a.GetName().GetName().GetString(), b.GetName().GetName().GetString()) != 0) {
      return false;
    }
    for (uint32_t k = 0; k < sa.GetCount(); ++k) {
      if (CompareNoCase(sa.GetAt(k).GetString(), sb.GetAt(k).GetString()) != 0) return false;
    }
    if (!SameFont(a.GetDefaultFont(), b.GetDefaultFont())) return false;
    if (!SameStrings(a.GetStringTable(), b.GetStringTable())) return false;
    if (a.GetDescriptors().size() != b.GetDescriptors().size()) return false;
    for (size_t k = 0; k < a.GetDescriptors().size(); ++k) {
      const RCPtr<LControlDescriptor>& da = a.GetDescriptors()[k];
      const RCPtr<LControlDescriptor>& db = b.GetDescriptors()[k];
      // Nulls must stand at the same positions in both lists; this is settled before either side
      // is dereferenced.
      if (da.IsNull() || db.IsNull()) {
        if (da.IsNull() != db.IsNull()) return false;
        continue;
      }
      if (!(*da == *db)) return false;
    }
  }
  return true;
}

}  // namespace ZQ
