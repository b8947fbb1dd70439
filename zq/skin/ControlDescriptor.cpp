// ControlDescriptor.cpp: skin and control descriptors: registries, sub-control order,
// cloning, skin installation and equality.
#include "zq/skin/ControlDescriptor.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace ZQ {

namespace {

// A null identifier gives the empty text, so operator== can compare two descriptors without
// testing either identifier first.
WideString TextOf(const LControlIdentifier* identifier) {
  return identifier == nullptr ? WideString() : identifier->GetText();
}

// Holds an empty function until SetAppSkinQuery fills it, which is why CloneWithName tests the
// query before calling it. The object is allocated once and not deleted, so it outlives other
// static objects that may still clone descriptors while the process ends.
LControlDescriptor::AppSkinQuery& AppSkinQueryHolder() {
  static auto* query = new LControlDescriptor::AppSkinQuery;
  return *query;
}

// Whether `target` is `root` or is reached through the sub-control lists of the skins below
// it. Each descriptor is looked at once, so shared sub-trees cost nothing more and a loop
// made some other way still ends.
bool Reaches(const LControlDescriptor* root, const LControlDescriptor* target) {
  // An explicit stack takes the place of recursion, so a deep tree costs heap and not call stack.
  // Since `root` is the first entry, a descriptor also reaches itself, and AddSubControl relies on
  // that to refuse adding one to itself.
  std::vector<const LControlDescriptor*> pending{root};
  std::unordered_set<const LControlDescriptor*> seen;
  while (!pending.empty()) {
    const LControlDescriptor* d = pending.back();
    pending.pop_back();
    if (d == target) return true;
    // A descriptor without a skin is a leaf. The insertion into `seen` comes first, so even a leaf
    // is recorded and skipped when met again.
    if (!seen.insert(d).second || d->GetSkinDescriptor().IsNull()) continue;
    const SubControlList& list = *d->GetSkinDescriptor()->GetSubControls();
    for (uint32_t i = 0; i < list.GetCount(); ++i) {
      if (!list.GetAt(i).IsNull()) pending.push_back(list.GetAt(i).Get());
    }
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- LSkinDescriptor

LSkinDescriptor::LSkinDescriptor(const WideString& skinName, const WideString& owner,
                                 const RCPtr<LControlIdentifier>& control)
    : m_skin(LSkinIdentifier::Create(owner, skinName)),
      m_control(control),
      m_looks(LookList::Create(0, 0)),
      m_subControls(SubControlList::Create(0, 0)) {}

LSkinDescriptor::~LSkinDescriptor() = default;

InternalRegistry<LSkinDescriptor>& LSkinDescriptor::Registry() {
  // Never destroyed: descriptors held by other static objects may go after it would.
  static auto* registry = new InternalRegistry<LSkinDescriptor>;
  return *registry;
}

const InternalRegistry<LSkinDescriptor>& LSkinDescriptor::GetRegistry() {
  return Registry();
}

// Clones are made through here too, so they join the registry like any other skin. Appending at
// the end is what keeps the registry in construction order.
RCPtr<LSkinDescriptor> LSkinDescriptor::Create(const WideString& skinName, const WideString& owner,
                                               const RCPtr<LControlIdentifier>& control) {
  RCPtr<LSkinDescriptor> skin(new LSkinDescriptor(skinName, owner, control));
  Registry().InsertAt(Registry().GetCount(), skin);
  return skin;
}

ZQRESULT LSkinDescriptor::ReleaseInternalReferences() {
  return Registry().Leave(*this);
}

// Create accepts a null control, but here null is refused: once a skin has a control it can be
// given another one, not lose it.
ZQRESULT LSkinDescriptor::SetControlIdentifier(const RCPtr<LControlIdentifier>& control) {
  if (control.IsNull()) return E_INVALIDARG;
  m_control = control;
  return 0;
}

void LSkinDescriptor::SetSubControls(const IArray<RCPtr<LControlDescriptor>>& descriptors) {
  // Unsharing has to come before RemoveAll, or the skins sharing the list would lose their
  // sub-controls too. `descriptors` is read after the emptying, so it must not be this skin's own
  // list.
  UnshareSubControls();
  m_subControls->RemoveAll();
  for (uint32_t i = 0; i < descriptors.GetCount(); ++i) m_subControls->Add(descriptors.GetAt(i));
}

// A count of 1 means that this skin alone holds the list. Any other holder counts as sharing, even
// a caller that kept a reference from GetSubControls, and it keeps the old list afterwards. The
// copy is shallow: both lists refer to the same sub-control objects.
void LSkinDescriptor::UnshareSubControls() {
  if (m_subControls->GetRefCount() <= 1) return;
  RCPtr<SubControlList> own = SubControlList::Create(0, m_subControls->GetCount());
  for (uint32_t i = 0; i < m_subControls->GetCount(); ++i) own->Add(m_subControls->GetAt(i));
  m_subControls = own;
}

int32_t LSkinDescriptor::FindSubControl(const WideString& name) const {
  // The test decrements after comparing, so the body sees count-1 down to 0 and an empty list
  // gives no pass. With the names A, B, A a search for A returns 2. Entries are dereferenced
  // untested, so the list must hold no null.
  for (uint32_t i = m_subControls->GetCount(); i-- > 0;) {
    if (m_subControls->GetAt(i)->GetControlName().GetView() == name.GetView()) return int32_t(i);
  }
  return -1;
}

// The first layout replaces the starting 0 of lOrder and zOrder, so negative values survive, while
// tabStop is always measured against 0. The layouts (lOrder, tabStop, zOrder) = (-5, -1, -3) and
// (-2, -4, -7) give lOrder -2, tabStop 0 and zOrder -3. Sub-controls without a layout do not
// count.
ZQRESULT LSkinDescriptor::GetMaxOrders(int32_t& lOrder, int32_t& tabStop, int32_t& zOrder) const {
  lOrder = 0;
  tabStop = 0;
  zOrder = 0;
  bool first = true;
  for (uint32_t i = 0; i < m_subControls->GetCount(); ++i) {
    const RCPtr<LLayoutDescriptor>& layout = m_subControls->GetAt(i)->GetLayoutDescriptor();
    if (layout.IsNull()) continue;
    lOrder = first ? layout->lOrder : std::max(lOrder, layout->lOrder);
    zOrder = first ? layout->zOrder : std::max(zOrder, layout->zOrder);
    tabStop = std::max(tabStop, layout->tabStop);
    first = false;
  }
  return 0;
}

RCPtr<LSkinDescriptor> LSkinDescriptor::CloneWithName(const WideString& newSkinName,
                                                      bool omitParts) const {
  RCPtr<LSkinDescriptor> copy =
      Create(newSkinName.IsEmpty() ? GetSkinName() : newSkinName, GetOwnerName(), m_control);
  copy->m_looks = CopyLookList(*m_looks, omitParts);
  // Taking the source's list raises its reference count above 1, and that is what makes
  // UnshareSubControls copy it before either skin changes its sub-controls.
  copy->m_subControls = m_subControls;
  copy->m_storedSeparately = m_storedSeparately;
  return copy;
}

// The result has as many entries as `looks`, at the same positions, because an empty entry is
// added as null and not dropped. CopyLookParts depends on this, since it pairs entries by index.
RCPtr<LookList> LSkinDescriptor::CopyLookList(const LookList& looks, bool omitParts) {
  RCPtr<LookList> copy = LookList::Create(0, looks.GetCount());
  const RCPtr<LLookDescriptor>& pending = LLookDescriptorBase::GetPendingLook();
  for (uint32_t i = 0; i < looks.GetCount(); ++i) {
    const RCPtr<LLookDescriptor>& entry = looks.GetAt(i);
    RCPtr<LLookDescriptor> entryCopy;
    // The pending look is tested before the entry, so it fills the empty positions as well.
    if (!pending.IsNull()) {
      entryCopy = pending;
    } else if (!entry.IsNull()) {
      // Only the base is shared. The entry object is new, so changing a part override on the copy
      // leaves the source's entry alone.
      entryCopy = LLookDescriptor::Create(entry->GetBase());
      if (!omitParts) {
        entryCopy->SetOwnClientPart(entry->GetOwnClientPart());
        entryCopy->SetOwnNonClientList(entry->GetOwnNonClientList());
        entryCopy->SetOwnTextDescriptor(entry->GetOwnTextDescriptor());
      }
    }
    copy->Add(entryCopy);
  }
  return copy;
}

ZQRESULT LSkinDescriptor::CopyLookParts(const LSkinDescriptor* other) {
  if (other == nullptr) return E_INVALIDARG;
  // Entries at odd positions keep their parts. If this list has four entries and the other has
  // one, entry 0 takes the other's parts, entry 2 has its parts cleared, and entries 1 and 3 stay
  // as they are. The entries are changed in place, so whoever else holds them sees the new parts.
  for (uint32_t i = 0; i < m_looks->GetCount(); i += 2) {
    const RCPtr<LLookDescriptor>& entry = m_looks->GetAt(i);
    if (entry.IsNull()) continue;
    const bool present = i < other->m_looks->GetCount() && !other->m_looks->GetAt(i).IsNull();
    const LLookDescriptor* source = present ? other->m_looks->GetAt(i).Get() : nullptr;
    entry->SetOwnClientPart(source ? source->GetOwnClientPart() : nullptr);
    entry->SetOwnNonClientList(source ? source->GetOwnNonClientList() : nullptr);
    entry->SetOwnTextDescriptor(source ? source->GetOwnTextDescriptor() : nullptr);
  }
  return 0;
}

// ---------------------------------------------------------------- LControlDescriptor

LControlDescriptor::LControlDescriptor(const WideString& className,
                                       const RCPtr<LControlIdentifier>& identifier)
    : m_identifier(identifier), m_className(className), m_font(LFontDescriptor::Create()) {
  // Each new descriptor starts with a font object of its own, so these assignments touch no other
  // descriptor. CloneWithName later swaps it for the source's font.
  m_font->xOverflow = 0;
  m_font->yOverflow = 0;
}

LControlDescriptor::~LControlDescriptor() = default;

InternalRegistry<LControlDescriptor>& LControlDescriptor::Registry() {
  static auto* registry = new InternalRegistry<LControlDescriptor>;
  return *registry;
}

const InternalRegistry<LControlDescriptor>& LControlDescriptor::GetRegistry() {
  return Registry();
}

// Installing an empty function removes the query; CloneWithName then treats every application skin
// as not existing.
void LControlDescriptor::SetAppSkinQuery(AppSkinQuery query) {
  AppSkinQueryHolder() = std::move(query);
}

RCPtr<LControlDescriptor> LControlDescriptor::Create(const WideString& className,
                                                     const WideString& control,
                                                     const WideString& owner,
                                                     const WideString& skin) {
  RCPtr<LControlIdentifier> identifier;
  // The control name is stored only in the identifier. With an empty skin name there is none, so
  // `control` is dropped and GetControlName returns an empty string.
  if (!skin.IsEmpty()) identifier = LControlIdentifier::Create(owner, skin, control);
  RCPtr<LControlDescriptor> descriptor(new LControlDescriptor(className, identifier));
  Registry().InsertAt(Registry().GetCount(), descriptor);
  return descriptor;
}

RCPtr<LControlDescriptor> LControlDescriptor::CreateForAppSkin(const WideString& className,
                                                               const WideString& control,
                                                               const WideString* appSkinFullName) {
  RCPtr<LControlIdentifier> identifier;
  // The pointer, not the text, decides: null means no identifier, while Create decides by whether
  // the skin name is empty.
  if (appSkinFullName != nullptr) {
    identifier = LControlIdentifier::Create(WideString(), *appSkinFullName, control);
  }
  RCPtr<LControlDescriptor> descriptor(new LControlDescriptor(className, identifier));
  Registry().InsertAt(Registry().GetCount(), descriptor);
  return descriptor;
}

ZQRESULT LControlDescriptor::ReleaseInternalReferences() {
  return Registry().Leave(*this);
}

WideString LControlDescriptor::GetControlName() const {
  return m_identifier.IsNull() ? WideString() : m_identifier->GetControlName();
}

// This and GetSkinName read the identifier, which says in whose skin the control sits. The skin
// that the control itself wears is m_skin, and its owner and name are usually different.
WideString LControlDescriptor::GetOwnerName() const {
  return m_identifier.IsNull() ? WideString() : m_identifier->GetSkinIdentifier()->GetOwnerName();
}

WideString LControlDescriptor::GetSkinName() const {
  return m_identifier.IsNull() ? WideString() : m_identifier->GetSkinIdentifier()->GetSkinName();
}

bool LControlDescriptor::ComesBefore(const LControlDescriptor& a, const LControlDescriptor& b) {
  // A descriptor without layout goes after every other.
  if (a.m_layout.IsNull()) return false;
  // This test must follow the one on `a`. Two descriptors without layout then compare false both
  // ways and count as equal; in the other order each would come before the other, and the sort and
  // search functions need a strict order.
  if (b.m_layout.IsNull()) return true;
  if (a.m_layout->lOrder != b.m_layout->lOrder) return a.m_layout->lOrder < b.m_layout->lOrder;
  return a.GetControlName().GetView() < b.GetControlName().GetView();
}

// When the contents are equal the old object stays, and with it any sharing with clones; the
// caller's object is not adopted. The list that holds this descriptor is not re-sorted, so give a
// descriptor its layout before AddSubControl, or change its orders through SetSubControlOrder.
ZQRESULT LControlDescriptor::SetLayoutDescriptor(const RCPtr<LLayoutDescriptor>& layout) {
  if (layout.IsNull()) return E_INVALIDARG;
  if (!m_layout.IsNull() && (m_layout.Get() == layout.Get() || *m_layout == *layout)) return 1;
  m_layout = layout;
  return 0;
}

ZQRESULT LControlDescriptor::SetControlIdentifier(const RCPtr<LControlIdentifier>& identifier) {
  if (identifier.IsNull()) return E_INVALIDARG;
  m_identifier = identifier;
  // The skin gets the same identifier object, not an equal one, because SetSkinDescriptor compares
  // the two by pointer.
  if (!m_skin.IsNull()) m_skin->SetControlIdentifier(identifier);
  return 0;
}

// The control name is read from the old identifier while the new one is being built, so the
// descriptor keeps its name and only moves to the other skin.
ZQRESULT LControlDescriptor::SetIdentifierFromAppSkin(const WideString* appSkinFullName) {
  if (appSkinFullName == nullptr) return 0;
  return SetControlIdentifier(
      LControlIdentifier::Create(WideString(), *appSkinFullName, GetControlName()));
}

ZQRESULT LControlDescriptor::AddSubControl(const RCPtr<LControlDescriptor>& descriptor) {
  if (m_skin.IsNull() || descriptor.IsNull()) return E_FAIL;
  // A descriptor that is this one or holds it below would keep itself alive.
  if (Reaches(descriptor.Get(), this)) return E_INVALIDARG;
  // Unsharing waits until the checks have passed, so a refused call leaves the list shared. After
  // it, clones of the skin do not see the new sub-control.
  m_skin->UnshareSubControls();
  SubControlList& list = *m_skin->GetSubControls();
  // The end is also where ComesBefore puts a descriptor without layout, so the list stays sorted.
  if (descriptor->m_layout.IsNull()) return list.Add(descriptor);
  const RCPtr<LControlDescriptor>* first = list.GetData();
  const RCPtr<LControlDescriptor>* last = first + list.GetCount();
  // The binary search needs a list already sorted by ComesBefore, which SetSubControls does not
  // ensure. With lOrder 10, 20, 30, a new descriptor of lOrder 20 goes to index 1 when its name
  // equals that of the existing 20, and to index 2 when its name sorts after it.
  const auto place =
      std::lower_bound(first, last, descriptor,
                       [](const RCPtr<LControlDescriptor>& e, const RCPtr<LControlDescriptor>& d) {
                         return ComesBefore(*e, *d);
                       });
  return list.InsertAt(uint32_t(place - first), descriptor);
}

// The caller's descriptor keeps its identity, because only the clone is given the new one. The
// layout object is still shared, so a later SetSubControlOrder on the clone shows in the source as
// well.
ZQRESULT LControlDescriptor::AddSubControlClone(const RCPtr<LControlDescriptor>& descriptor) {
  if (m_skin.IsNull() || descriptor.IsNull()) return E_FAIL;
  RCPtr<LControlDescriptor> copy = descriptor->CloneWithName(WideString());
  RCPtr<LControlIdentifier> identity =
      LControlIdentifier::Create(m_className, m_skin->GetSkinName(), copy->GetControlName());
  if (!identity.IsNull()) copy->SetControlIdentifier(identity);
  return AddSubControl(copy);
}

ZQRESULT LControlDescriptor::RemoveSubControl(uint32_t index, RCPtr<LControlDescriptor>& out) {
  if (m_skin.IsNull()) return E_FAIL;
  // Without this, clones of the skin would lose the sub-control too. The list is unshared even if
  // RemoveItem then fails.
  m_skin->UnshareSubControls();
  return m_skin->GetSubControls()->RemoveItem(index, out);
}

ZQRESULT LControlDescriptor::SetSubControlOrder(const WideString& name, int32_t lOrder,
                                                int32_t tabStop, int32_t zOrder) {
  if (m_skin.IsNull()) return E_FAIL;
  const int32_t index = m_skin->FindSubControl(name);
  if (index < 0) return E_FAIL;
  SubControlList& list = *m_skin->GetSubControls();
  const RCPtr<LLayoutDescriptor>& layout = list.GetAt(uint32_t(index))->m_layout;
  if (layout.IsNull()) return E_FAIL;
  // The layout is written in place, so the new orders show in every descriptor that shares this
  // object, clones included.
  layout->lOrder = lOrder;
  layout->tabStop = tabStop;
  layout->zOrder = zOrder;
  // The list may be shared by clones of the skin: they hold the same sub-controls and see
  // the same layout, so the order is theirs too.
  RCPtr<LControlDescriptor>* first = list.GetData();
  // A whole sort is needed because the changed entry may move either way. Being stable, it keeps
  // entries that compare equal, such as those without layout, in their present sequence.
  std::stable_sort(first, first + list.GetCount(),
                   [](const RCPtr<LControlDescriptor>& a, const RCPtr<LControlDescriptor>& b) {
                     return ComesBefore(*a, *b);
                   });
  return 0;
}

RCPtr<LControlDescriptor> LControlDescriptor::CloneWithName(const WideString& newName) const {
  const WideString name = newName.IsEmpty() ? GetControlName() : newName;
  RCPtr<LControlDescriptor> copy;
  const WideString owner = GetOwnerName();
  const WideString skin = GetSkinName();
  // An empty owner with a skin name marks a top-level descriptor of an application skin. If the
  // query does not confirm that skin, or no query is installed, the clone gets no identifier and
  // so no control name, whatever `newName` says.
  if (!m_identifier.IsNull() && owner.IsEmpty() && !skin.IsEmpty()) {
    const AppSkinQuery& query = AppSkinQueryHolder();
    const bool exists = query && query(skin);
    copy = CreateForAppSkin(m_className, name, exists ? &skin : nullptr);
  } else {
    copy = Create(m_className, name, owner, skin);
  }
  if (!m_skin.IsNull()) {
    // The skin is cloned, not shared, because it records the control it belongs to. If the clone
    // has no identifier, its skin keeps the control of the source's skin.
    copy->m_skin = m_skin->CloneWithName(WideString(), false);
    if (!copy->m_identifier.IsNull()) copy->m_skin->SetControlIdentifier(copy->m_identifier);
  }
  // These are shared objects: a change made inside one shows in both descriptors, while a setter
  // that puts in another object affects only the descriptor it is called on.
  copy->m_layout = m_layout;
  copy->m_params = m_params;
  copy->m_strings = m_strings;
  copy->m_font = m_font;
  copy->m_create = m_create;
  copy->m_fontInherits = m_fontInherits;
  return copy;
}

void LControlDescriptor::SetSkinDescriptor(const RCPtr<LSkinDescriptor>& skin) {
  if (skin.IsNull()) return;
  // The class follows the skin's owner. This must happen before the sub-controls are cloned below,
  // as AddSubControlClone builds their identity from m_className.
  if (skin->GetOwnerName().GetView() != m_className.GetView()) m_className = skin->GetOwnerName();
  const SubControlList& incoming = *skin->GetSubControls();
  bool reidentify = false;
  // The first incoming sub-control stands for the whole list. Its skin identity is compared with
  // that of the skin being replaced, so a first skin, or one without sub-controls, skips this
  // step.
  if (!m_skin.IsNull() && incoming.GetCount() > 0) {
    const LControlIdentifier* first = incoming.GetAt(0)->m_identifier.Get();
    const WideString firstSkin =
        first == nullptr ? WideString() : first->GetSkinIdentifier()->GetText();
    reidentify = firstSkin.GetView() != m_skin->GetSkinIdentifier()->GetText().GetView();
  }
  if (reidentify) {
    // Hold the incoming list: the new skin is a clone that shares it until it is refilled.
    std::vector<RCPtr<LControlDescriptor>> subControls;
    for (uint32_t i = 0; i < incoming.GetCount(); ++i) subControls.push_back(incoming.GetAt(i));
    m_skin = skin->CloneWithName(WideString(), false);
    if (!m_identifier.IsNull()) m_skin->SetControlIdentifier(m_identifier);
    // The clone gets a new list object; emptying the current one would also empty the list of the
    // skin passed in.
    m_skin->m_subControls = SubControlList::Create(0, 0);
    for (const RCPtr<LControlDescriptor>& sub : subControls) AddSubControlClone(sub);
    if (!m_identifier.IsNull()) m_skin->SetControlIdentifier(m_identifier);
    return;
  }
  // Identifiers are compared by pointer, so an equal one in another object still leads to a clone.
  // That way a skin made for one control is not relabelled for another. A descriptor without
  // identifier takes the skin object itself.
  if (!m_identifier.IsNull() && skin->GetControlIdentifier().Get() != m_identifier.Get()) {
    m_skin = skin->CloneWithName(WideString(), false);
    m_skin->SetControlIdentifier(m_identifier);
    return;
  }
  if (skin.Get() != m_skin.Get()) m_skin = skin;
}

bool LControlDescriptor::operator==(const LControlDescriptor& other) const {
  if (TextOf(m_identifier.Get()).GetView() != TextOf(other.m_identifier.Get()).GetView()) {
    return false;
  }
  const WideString skinText =
      m_skin.IsNull() ? WideString() : m_skin->GetSkinIdentifier()->GetText();
  const WideString otherSkinText =
      other.m_skin.IsNull() ? WideString() : other.m_skin->GetSkinIdentifier()->GetText();
  if (skinText.GetView() != otherSkinText.GetView()) return false;
  // Here and below, null is compared first: past this line both layouts are null or neither is, so
  // the next line can dereference both after testing one.
  if (m_layout.IsNull() != other.m_layout.IsNull()) return false;
  if (!m_layout.IsNull() && !(*m_layout == *other.m_layout)) return false;
  if (m_params.IsNull() != other.m_params.IsNull()) return false;
  if (!m_params.IsNull() && !(*m_params == *other.m_params)) return false;
  if (m_strings.IsNull() != other.m_strings.IsNull()) return false;
  if (!m_strings.IsNull() && !m_strings->HasEqualContent(*other.m_strings)) return false;
  if (m_font.IsNull() != other.m_font.IsNull()) return false;
  if (!m_font.IsNull() && !(*m_font == *other.m_font)) return false;
  if (m_fontInherits != other.m_fontInherits) return false;
  // When either skin is missing there are no looks or sub-controls to compare, and the two are
  // equal only if both are missing.
  if (m_skin.IsNull() || other.m_skin.IsNull()) return m_skin.IsNull() == other.m_skin.IsNull();
  const LookList& looks = *m_skin->GetLookList();
  const LookList& otherLooks = *other.m_skin->GetLookList();
  if (looks.GetCount() != otherLooks.GetCount()) return false;
  for (uint32_t i = 0; i < looks.GetCount(); ++i) {
    const LLookDescriptor* a = looks.GetAt(i).Get();
    const LLookDescriptor* b = otherLooks.GetAt(i).Get();
    if ((a == nullptr) != (b == nullptr)) return false;
    // Looks match only when they refer to the same base object; a separate base with the same
    // content counts as a difference.
    if (a != nullptr && a->GetBase().Get() != b->GetBase().Get()) return false;
  }
  const SubControlList& subs = *m_skin->GetSubControls();
  const SubControlList& otherSubs = *other.m_skin->GetSubControls();
  if (subs.GetCount() != otherSubs.GetCount()) return false;
  for (uint32_t i = 0; i < subs.GetCount(); ++i) {
    // Sub-controls are compared by pointer, without recursion, so a looping tree cannot trap the
    // comparison. A clone that still shares the list passes, while a list refilled with clones
    // does not.
    if (subs.GetAt(i).Get() != otherSubs.GetAt(i).Get()) return false;
  }
  return true;
}

}  // namespace ZQ
