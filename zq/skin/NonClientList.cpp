// NonClientList.cpp: docked parts and non-client lists, their registries, orders and texts.
#include "zq/skin/NonClientList.h"

#include <algorithm>

#include "zq/base/TextRuntime.h"
#include "zq/render/FloatOrder.h"
#include "zq/skin/ComponentSource.h"

namespace ZQ {

// Keeps one shared object for equal docked parts and for lists of the same parts where it can, and
// defines the orders that make this lookup work. Each Create builds a candidate, finds its place
// in the sorted registry and looks at the neighbours there before inserting it. This relies on the
// registry staying sorted by Compare, so whatever changes a compared value must also move the
// object, as RenameAt does. List comparison builds on docked-part comparison, which in turn uses
// the placement order here.
int LDockedPart::Placement::Compare(const Placement& other) const {
  if (int c = CompareValues(offsetFlags, other.offsetFlags)) return c;
  if (int c = CompareValues(left, other.left)) return c;
  if (int c = CompareValues(top, other.top)) return c;
  if (int c = CompareValues(right, other.right)) return c;
  if (int c = CompareValues(bottom, other.bottom)) return c;
  if (int c = CompareValues(hasWidth, other.hasWidth)) return c;
  // Both sides have the same flag by now. A width stored without its flag is ignored, so
  // placements that differ only there are equal and share one docked part.
  if (hasWidth) {
    if (int c = CompareValues(width, other.width)) return c;
  }
  if (int c = CompareValues(hasHeight, other.hasHeight)) return c;
  return hasHeight ? CompareValues(height, other.height) : 0;
}

WideString LDockedPart::Placement::ToString() const {
  const WideString w = hasWidth ? WideString::Format(u":W%d", width) : WideString();
  const WideString h = hasHeight ? WideString::Format(u":H%d", height) : WideString();
  // Flags 5, offsets 1, 0, 2, 0 and width 30 give "5:1:0:2:0:W30".
  return WideString::Format(u"%d:%d:%d:%d:%d%s%s", offsetFlags, left, top, right, bottom,
                            w.GetString(), h.GetString());
}

LDockedPart::LDockedPart(const RCPtr<LVisualPartDescriptor>& part, const Placement& placement)
    : m_part(part), m_placement(placement) {}

LDockedPart::~LDockedPart() = default;

InternalRegistry<LDockedPart>& LDockedPart::Registry() {
  // Never destroyed: docked parts held by other static objects may go after it would.
  static auto* registry = new InternalRegistry<LDockedPart>;
  return *registry;
}

const InternalRegistry<LDockedPart>& LDockedPart::GetRegistry() {
  return Registry();
}

int LDockedPart::Compare(const LDockedPart& other) const {
  if (int c = ComparePartReferences(m_part.Get(), other.m_part.Get())) return c;
  return m_placement.Compare(other.m_placement);
}

bool LDockedPart::Equals(const LDockedPart& other) const {
  // Parts are matched by identity, so two separate part objects with equal values give two docked
  // parts.
  return m_part.Get() == other.m_part.Get() && m_placement == other.m_placement;
}

WideString LDockedPart::ToString() const {
  const WideString placement = m_placement.ToString();
  const WideString name = m_part.IsNull() ? WideString() : m_part->GetName();
  return WideString::Format(u"%s:%s", placement.GetString(), name.GetString());
}

ZQRESULT LDockedPart::ReleaseInternalReferences() {
  return Registry().Leave(*this);
}

RCPtr<LDockedPart> LDockedPart::Create(const RCPtr<LVisualPartDescriptor>& part,
                                       const Placement& placement) {
  RCPtr<LDockedPart> candidate(new LDockedPart(part, placement));
  InternalRegistry<LDockedPart>& registry = Registry();
  // The place comes after every entry that orders before or equal to the candidate. An equal entry
  // can therefore only sit directly in front of it, and otherwise the same place is where the
  // candidate belongs.
  const uint32_t place =
      registry.UpperBound([&](const LDockedPart& e) { return e.Compare(*candidate) <= 0; });
  if (place > 0 && registry.GetAt(place - 1)->Equals(*candidate)) return registry.GetAt(place - 1);
  registry.InsertAt(place, candidate);
  return candidate;
}

namespace {

uint64_t g_listSerial = 0;

}  // namespace

// Each construction uses up a serial, including candidates that a Create discards, so serials have
// gaps and only their order means anything.
LNonClientList::LNonClientList(const WideString& name, const DockedParts& parts)
    : m_name(name), m_serial(++g_listSerial) {
  for (const RCPtr<LDockedPart>& part : parts) {
    if (part.IsNull()) continue;
    // Sorting on the way in makes the caller's order irrelevant, which lets HasSameParts compare
    // position by position. Duplicates are kept, so a list with a part twice differs from one with
    // it once.
    auto place = std::upper_bound(m_parts.begin(), m_parts.end(), part,
                                  [](const RCPtr<LDockedPart>& value, const RCPtr<LDockedPart>& e) {
                                    return value->Compare(*e) < 0;
                                  });
    m_parts.insert(place, part);
  }
}

LNonClientList::~LNonClientList() = default;

InternalRegistry<LNonClientList>& LNonClientList::Registry() {
  static auto* registry = new InternalRegistry<LNonClientList>;
  return *registry;
}

const InternalRegistry<LNonClientList>& LNonClientList::GetRegistry() {
  return Registry();
}

const RCPtr<LNonClientList>& LNonClientList::GetEmptyList() {
  static const RCPtr<LNonClientList> empty(new LNonClientList(WideString(), DockedParts()));
  return empty;
}

bool LNonClientList::HasSameParts(const LNonClientList& other) const {
  if (m_parts.size() != other.m_parts.size()) return false;
  for (size_t i = 0; i < m_parts.size(); ++i) {
    if (m_parts[i].Get() != other.m_parts[i].Get()) return false;
  }
  return true;
}

int LNonClientList::CompareParts(const LNonClientList& other) const {
  // The size check comes first and also keeps the loop within both lists.
  if (int c = CompareValues(m_parts.size(), other.m_parts.size())) return c;
  for (size_t i = 0; i < m_parts.size(); ++i) {
    if (m_parts[i].Get() == other.m_parts[i].Get()) continue;
    if (int c = m_parts[i]->Compare(*other.m_parts[i])) return c;
  }
  return 0;
}

int CompareListReferences(const LNonClientList* a, const LNonClientList* b) {
  if (a == b) return 0;
  if (a == nullptr || b == nullptr) return a == nullptr ? -1 : 1;
  if (int c = a->CompareParts(*b)) return c;
  // Two different lists with the same parts must not tie, and the serial, unlike the name, stays
  // fixed for a list's lifetime.
  return CompareValues(a->GetSerial(), b->GetSerial());
}

int LNonClientList::Compare(const LNonClientList& other) const {
  if (int c = CompareParts(other)) return c;
  // Names differing only in case tie here, although Find looks for the exact name.
  const int c = CompareNoCase(m_name.GetString(), other.m_name.GetString());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

WideString LNonClientList::ToString() const {
  std::vector<WideString> texts;
  texts.reserve(m_parts.size());
  for (const RCPtr<LDockedPart>& part : m_parts) texts.push_back(part->ToString());
  // The stored order compares numbers and may depend on when parts were created; the text order
  // does not. By code unit "10:" comes before "2:", so the pieces can appear in another order than
  // in GetParts.
  std::sort(texts.begin(), texts.end(),
            [](const WideString& a, const WideString& b) { return a.GetView() < b.GetView(); });
  WideString text;
  for (const WideString& piece : texts) text.Append(piece);
  return text;
}

ZQRESULT LNonClientList::ReleaseInternalReferences() {
  return Registry().Leave(*this);
}

uint32_t LNonClientList::PlaceOf(const LNonClientList& list) {
  return Registry().UpperBound([&](const LNonClientList& e) { return e.Compare(list) <= 0; });
}

void LNonClientList::RenameAt(uint32_t index, const WideString& name) {
  InternalRegistry<LNonClientList>& registry = Registry();
  LNonClientList& list = *registry.GetAt(index);
  // From here until Reposition returns, the list may stand in the wrong place, so no search of the
  // registry may come between.
  list.m_name = name;
  registry.Reposition(index, [&](const LNonClientList& e) { return e.Compare(list) <= 0; });
}

RCPtr<LNonClientList> LNonClientList::Create(const WideString& name, const DockedParts& parts) {
  if (IsAnonymousComponentName(name)) return nullptr;
  RCPtr<LNonClientList> candidate(new LNonClientList(name, parts));
  if (name.IsEmpty()) {
    // Returning before the registry is touched keeps lists with an empty name out of it.
    return candidate->m_parts.empty() ? GetEmptyList() : RCPtr<LNonClientList>();
  }
  if (RCPtr<LNonClientList> found = Find(name, false)) {
    // A name already registered is never given other parts: the caller gets the existing list or
    // null.
    return found->HasSameParts(*candidate) ? found : RCPtr<LNonClientList>();
  }
  InternalRegistry<LNonClientList>& registry = Registry();
  const uint32_t count = registry.GetCount();
  const uint32_t place = PlaceOf(*candidate);
  // Lists with the same parts stand next to each other, ordered by name. An anonymous one is made
  // only when no other list has its parts, and the first named creation renames it, so it has no
  // companions and must be directly before or at the place.
  for (uint32_t index : {place - 1, place}) {
    if (index >= count) continue;  // place - 1 wraps for place 0
    RCPtr<LNonClientList> element = registry.GetAt(index);
    if (IsAnonymousComponentName(element->m_name) && element->HasSameParts(*candidate)) {
      // The existing object takes the new name, so whoever already holds the anonymous list sees
      // it become the named one.
      RenameAt(index, name);
      return element;
    }
  }
  registry.InsertAt(place, candidate);
  return candidate;
}

RCPtr<LNonClientList> LNonClientList::Create(const DockedParts& parts) {
  RCPtr<LNonClientList> candidate(new LNonClientList(WideString(), parts));
  InternalRegistry<LNonClientList>& registry = Registry();
  // The candidate's empty name sorts before any registered name, so a list with the same parts
  // turns up at the place itself. For place 0, place - 1 wraps to the largest value and fails the
  // count check.
  const uint32_t count = registry.GetCount();
  const uint32_t place = PlaceOf(*candidate);
  for (uint32_t index : {place - 1, place}) {
    if (index < count && registry.GetAt(index)->HasSameParts(*candidate)) {
      return registry.GetAt(index);
    }
  }
  // The name must be set before insertion, since it takes part in the order. With no parts it is
  // just "*", and that registered list is a different object from GetEmptyList.
  candidate->m_name = WideString(u"*") + candidate->ToString();
  registry.InsertAt(PlaceOf(*candidate), candidate);
  return candidate;
}

RCPtr<LNonClientList> LNonClientList::Find(const WideString& name, bool load) {
  const RCPtr<LNonClientList>* found = Registry().FindFirstNamed(name.GetView());
  if (found != nullptr) return *found;
  // The component source is asked only after the registry has no match, so a registered list hides
  // one of the same name there.
  if (load && GetSkinComponentSource() != nullptr) {
    return GetSkinComponentSource()->GetNonClientList(name);
  }
  return nullptr;
}

int32_t LNonClientList::GetAllNames(WideStringArray& names, bool includeAnonymous) {
  names.SetCount(0);
  const InternalRegistry<LNonClientList>& registry = Registry();
  for (uint32_t i = 0; i < registry.GetCount(); ++i) {
    const WideString& name = registry.GetAt(i)->m_name;
    if (includeAnonymous || !IsAnonymousComponentName(name)) names.Add(name);
  }
  detail::CompleteAndSortNames(names, &ISkinComponentSource::GetNonClientListNames);
  return int32_t(names.GetCount());
}

ZQRESULT LNonClientList::Rename(const WideString& currentName, const WideString& newName) {
  if (newName.IsEmpty() || IsAnonymousComponentName(newName)) return E_INVALIDARG;
  WideStringArray names;
  // The check covers the component source's names as well as the registered ones. Renaming a list
  // to the name it already has is refused too, because that name counts as taken.
  GetAllNames(names, false);
  if (names.FindString(newName, true, 0) >= 0) return E_INVALIDARG;
  // An anonymous list can be renamed through its "*" name, but a list known only to the source
  // gives E_FAIL, as nothing is loaded here.
  RCPtr<LNonClientList> list = Find(currentName, false);
  if (list.IsNull()) return E_FAIL;
  RenameAt(uint32_t(Registry().IndexOf(*list)), newName);
  return S_OK;
}

}  // namespace ZQ
