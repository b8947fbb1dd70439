// LookDescriptor.cpp: the global look list, the look order and text form, creation, finding,
// renaming, the pending look, and look-list entries.
#include "zq/skin/LookDescriptor.h"

#include "zq/render/FloatOrder.h"
#include "zq/skin/ComponentSource.h"

namespace ZQ {

namespace {

// Orders two references that may be null. The same object, or two nulls, give 0 without a call to
// Compare; a null on one side sorts first, so null against a part gives -1 and the reverse gives
// 1. Compare therefore runs only when both are set.
template <class T>
int CompareOptional(const RCPtr<T>& a, const RCPtr<T>& b) {
  if (a.Get() == b.Get()) return 0;
  if (a.IsNull() || b.IsNull()) return a.IsNull() ? -1 : 1;
  return a->Compare(*b);
}

// The one slot for the pending look, shared by the four pending-look methods below. It is
// allocated once and never deleted, so no destructor runs on it at exit.
RCPtr<LLookDescriptor>& PendingLook() {
  static auto* pending = new RCPtr<LLookDescriptor>;
  return *pending;
}

}  // namespace

LLookDescriptorBase::LLookDescriptorBase(const WideString& name,
                                         const RCPtr<LDockedPart>& clientPart,
                                         const RCPtr<LNonClientList>& nonClientList,
                                         const RCPtr<LLookTextDescriptor>& text)
    : m_name(name), m_clientPart(clientPart), m_nonClientList(nonClientList), m_text(text) {}

LLookDescriptorBase::~LLookDescriptorBase() = default;

InternalRegistry<LLookDescriptorBase>& LLookDescriptorBase::Registry() {
  // Never destroyed: looks held by other static objects may go after it would.
  static auto* registry = new InternalRegistry<LLookDescriptorBase>;
  return *registry;
}

const InternalRegistry<LLookDescriptorBase>& LLookDescriptorBase::GetRegistry() {
  return Registry();
}

// The first differing part decides, and a nonzero result of either sign ends the comparison. Names
// stay out, so Equals holds for two bases that differ in name alone.
int LLookDescriptorBase::CompareContent(const LLookDescriptorBase& other) const {
  if (int c = CompareOptional(m_clientPart, other.m_clientPart)) return c;
  if (int c = CompareListReferences(m_nonClientList.Get(), other.m_nonClientList.Get())) return c;
  return CompareOptional(m_text, other.m_text);
}

// Content comes first, which keeps bases of equal content next to each other in the registry; both
// Create functions depend on that when they look at neighbours only. The name's result is reduced
// to -1, 0 or 1.
int LLookDescriptorBase::Compare(const LLookDescriptorBase& other) const {
  if (int c = CompareContent(other)) return c;
  const int c = m_name.GetView().compare(other.m_name.GetView());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

WideString LLookDescriptorBase::ToString() const {
  WideString text = m_clientPart.IsNull() ? WideString() : m_clientPart->ToString();
  if (!m_nonClientList.IsNull()) text = text + WideString(u":") + m_nonClientList->GetName();
  if (!m_text.IsNull()) text = text + WideString(u":") + m_text->ToString();
  return text;
}

ZQRESULT LLookDescriptorBase::ReleaseInternalReferences() {
  return Registry().Leave(*this);
}

// Index of the first base that sorts after the given one, found by searching the sorted registry.
// A base equal in content and name would sit just before it, at place - 1.
uint32_t LLookDescriptorBase::PlaceOf(const LLookDescriptorBase& base) {
  return Registry().UpperBound([&](const LLookDescriptorBase& e) { return e.LessOrEqual(base); });
}

void LLookDescriptorBase::RenameAt(uint32_t index, const WideString& name) {
  InternalRegistry<LLookDescriptorBase>& registry = Registry();
  LLookDescriptorBase& base = *registry.GetAt(index);
  // The name must change before Reposition runs, because the predicate compares the other bases
  // with this one under its new name.
  base.m_name = name;
  registry.Reposition(index, [&](const LLookDescriptorBase& e) { return e.LessOrEqual(base); });
}

RCPtr<LLookDescriptorBase> LLookDescriptorBase::Create(const WideString& name,
                                                       const RCPtr<LDockedPart>& clientPart,
                                                       const RCPtr<LNonClientList>& nonClientList,
                                                       const RCPtr<LLookTextDescriptor>& text) {
  if (name.IsEmpty() || clientPart.IsNull() || IsAnonymousComponentName(name)) return nullptr;
  RCPtr<LLookDescriptorBase> candidate(
      new LLookDescriptorBase(name, clientPart, nonClientList, text));
  // A registered name settles the outcome: equal content gives back the existing base, other
  // content gives null. The component source is not asked, since load is false.
  if (RCPtr<LLookDescriptorBase> found = Find(name, false)) {
    return found->Equals(*candidate) ? found : RCPtr<LLookDescriptorBase>();
  }
  InternalRegistry<LLookDescriptorBase>& registry = Registry();
  const uint32_t count = registry.GetCount();
  const uint32_t place = PlaceOf(*candidate);
  for (uint32_t index : {place - 1, place}) {
    if (index >= count) continue;  // place - 1 wraps for place 0
    RCPtr<LLookDescriptorBase> element = registry.GetAt(index);
    if (IsAnonymousComponentName(element->m_name) && element->Equals(*candidate)) {
      // The anonymous base keeps its identity and only gains the name, so whoever already holds it
      // shares the look with the new caller.
      RenameAt(index, name);
      return element;
    }
  }
  registry.InsertAt(place, candidate);
  return candidate;
}

RCPtr<LLookDescriptorBase> LLookDescriptorBase::Create(const RCPtr<LDockedPart>& clientPart,
                                                       const RCPtr<LNonClientList>& nonClientList,
                                                       const RCPtr<LLookTextDescriptor>& text) {
  if (clientPart.IsNull()) return nullptr;
  // The candidate's empty name sorts before any other name, so a registered base with the same
  // content, whatever it is called, stands at or right next to the candidate's place.
  RCPtr<LLookDescriptorBase> candidate(
      new LLookDescriptorBase(WideString(), clientPart, nonClientList, text));
  InternalRegistry<LLookDescriptorBase>& registry = Registry();
  const uint32_t count = registry.GetCount();
  const uint32_t place = PlaceOf(*candidate);
  for (uint32_t index : {place - 1, place}) {
    // For place 0 the first index wraps to 4294967295, which fails the count test before GetAt is
    // reached.
    if (index < count && registry.GetAt(index)->Equals(*candidate)) return registry.GetAt(index);
  }
  // Named only after no equal content was found. A client part with the text "a" and a list named
  // "b", without a text descriptor, gives "*a:b". The place is then taken with the final name set.
  candidate->m_name = WideString(u"*") + candidate->ToString();
  registry.InsertAt(PlaceOf(*candidate), candidate);
  return candidate;
}

// Registered bases win over the component source. A pending look is not found here until
// RegisterPendingLook has put its base into the registry.
RCPtr<LLookDescriptorBase> LLookDescriptorBase::Find(const WideString& name, bool load) {
  const RCPtr<LLookDescriptorBase>* found = Registry().FindFirstNamed(name.GetView());
  if (found != nullptr) return *found;
  if (load && GetSkinComponentSource() != nullptr) return GetSkinComponentSource()->GetLook(name);
  return nullptr;
}

int32_t LLookDescriptorBase::GetAllNames(WideStringArray& names, bool includeAnonymous) {
  names.SetCount(0);
  const InternalRegistry<LLookDescriptorBase>& registry = Registry();
  for (uint32_t i = 0; i < registry.GetCount(); ++i) {
    const WideString& name = registry.GetAt(i)->m_name;
    if (includeAnonymous || !IsAnonymousComponentName(name)) names.Add(name);
  }
  detail::CompleteAndSortNames(names, &ISkinComponentSource::GetLookNames);
  return int32_t(names.GetCount());
}

// The new name is checked first, so a bad one gives E_INVALIDARG even if the current name is
// unknown. The taken names include those of the component source, and also the look's own, so
// renaming a look to its present name is refused. The current name may be an anonymous one.
ZQRESULT LLookDescriptorBase::Rename(const WideString& currentName, const WideString& newName) {
  if (newName.IsEmpty() || IsAnonymousComponentName(newName)) return E_INVALIDARG;
  WideStringArray names;
  GetAllNames(names, false);
  if (names.FindString(newName, true, 0) >= 0) return E_INVALIDARG;
  RCPtr<LLookDescriptorBase> base = Find(currentName, false);
  if (base.IsNull()) return E_FAIL;
  // Find without load returns registered bases only, so IndexOf has an index to give and the cast
  // to unsigned is sound.
  RenameAt(uint32_t(Registry().IndexOf(*base)), newName);
  return S_OK;
}

RCPtr<LLookDescriptor> LLookDescriptorBase::CreatePendingLook(const WideString& name) {
  if (name.IsEmpty() || !Find(name, false).IsNull()) return nullptr;
  // Built directly, because Create would refuse a base without a client part. The new entry
  // replaces any earlier pending look.
  RCPtr<LLookDescriptorBase> base(new LLookDescriptorBase(name, nullptr, nullptr, nullptr));
  PendingLook() = LLookDescriptor::Create(base);
  return PendingLook();
}

ZQRESULT LLookDescriptorBase::RegisterPendingLook(const RCPtr<LLookDescriptor>& look) {
  RCPtr<LLookDescriptor>& pending = PendingLook();
  if (pending.IsNull() || look.IsNull()) return E_FAIL;
  const RCPtr<LLookDescriptorBase>& base = look->GetBase();
  // The place is computed from the parts as they stand now, so they must be filled in before this
  // call; afterwards the Set* operations return false. A base already in the list is not inserted
  // twice.
  if (!base->IsRegistered()) Registry().InsertAt(PlaceOf(*base), base);
  // Cleared last: look may be the very reference GetPendingLook returned, and base refers into the
  // entry it holds.
  pending = nullptr;
  return S_OK;
}

const RCPtr<LLookDescriptor>& LLookDescriptorBase::GetPendingLook() {
  return PendingLook();
}

void LLookDescriptorBase::DiscardPendingLook() {
  PendingLook() = nullptr;
}

bool LLookDescriptorBase::SetClientPart(const RCPtr<LDockedPart>& part) {
  // The registry is searched on the assumption that it is sorted; changing a part in place would
  // leave the base where PlaceOf and the neighbour checks no longer find it. The two setters below
  // refuse for the same reason.
  if (IsRegistered()) return false;
  m_clientPart = part;
  return true;
}

bool LLookDescriptorBase::SetNonClientList(const RCPtr<LNonClientList>& list) {
  if (IsRegistered()) return false;
  m_nonClientList = list;
  return true;
}

bool LLookDescriptorBase::SetTextDescriptor(const RCPtr<LLookTextDescriptor>& text) {
  if (IsRegistered()) return false;
  m_text = text;
  return true;
}

LLookDescriptor::LLookDescriptor(const RCPtr<LLookDescriptorBase>& base) : m_base(base) {}

// Refusing a null base here lets the getters below use m_base without a check.
RCPtr<LLookDescriptor> LLookDescriptor::Create(const RCPtr<LLookDescriptorBase>& base) {
  if (base.IsNull()) return nullptr;
  return RCPtr<LLookDescriptor>(new LLookDescriptor(base));
}

// A null override means "use the base's", so an entry can replace the client part but cannot
// remove it.
RCPtr<LDockedPart> LLookDescriptor::GetClientPart() const {
  return m_clientPart.IsNull() ? m_base->GetClientPart() : m_clientPart;
}

RCPtr<LNonClientList> LLookDescriptor::GetNonClientList() const {
  if (m_nonClientList.IsNull()) return m_base->GetNonClientList();
  // The empty list is recognised by identity, not by having no elements; any other list is
  // returned as it is. With a base list B, an own null gives B, the shared empty list gives null,
  // and an own list C gives C.
  if (m_nonClientList.Get() == LNonClientList::GetEmptyList().Get()) return nullptr;
  return m_nonClientList;
}

// There is no counterpart to the empty list here: an entry cannot switch off a text descriptor its
// base has.
RCPtr<LLookTextDescriptor> LLookDescriptor::GetTextDescriptor() const {
  return m_text.IsNull() ? m_base->GetTextDescriptor() : m_text;
}

}  // namespace ZQ
