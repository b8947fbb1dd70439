// Identifier.cpp: interning of skin and control identifiers by their text form.
#include "zq/skin/Identifier.h"

#include <array>
#include <string_view>

namespace ZQ {

namespace {

// The owner as the key sees it: "-App-" is the application's own name, the same as the
// empty owner.
WideString::View OwnerKey(const WideString& owner) {
  const WideString::View view = owner.GetView();
  return view == std::u16string_view(u"-App-") ? WideString::View() : view;
}

// Three-way order of two name tuples, code unit by code unit, name by name.
template <size_t N>
int CompareKeys(const std::array<WideString::View, N>& a,
                const std::array<WideString::View, N>& b) {
  for (size_t i = 0; i < N; ++i) {
    const int c = a[i].compare(b[i]);
    if (c != 0) return c;
  }
  return 0;
}

// The registered object whose names equal the candidate's, else the candidate registered at
// its sorted place. The key is the names themselves, not the text form: "a:b" + "c" and
// "a" + "b:c" have one text but are two skins.
template <class T>
RCPtr<T> Intern(InternalRegistry<T>& registry, const RCPtr<T>& candidate) {
  const auto key = candidate->GetKey();
  const uint32_t place =
      registry.UpperBound([&](const T& e) { return CompareKeys(e.GetKey(), key) <= 0; });
  if (place > 0 && CompareKeys(registry.GetAt(place - 1)->GetKey(), key) == 0) {
    return registry.GetAt(place - 1);
  }
  registry.InsertAt(place, candidate);
  return candidate;
}

}  // namespace

LSkinIdentifier::LSkinIdentifier(const WideString& owner, const WideString& skin)
    : m_owner(owner),
      m_skin(skin),
      m_text((owner.IsEmpty() ? WideString(u"-App-") : owner) + WideString(u":") + skin) {}

LSkinIdentifier::~LSkinIdentifier() = default;

std::array<WideString::View, 2> LSkinIdentifier::GetKey() const {
  return {OwnerKey(m_owner), m_skin.GetView()};
}

InternalRegistry<LSkinIdentifier>& LSkinIdentifier::Registry() {
  // Never destroyed, so identifiers held by other static objects may go in any order.
  static auto* registry = new InternalRegistry<LSkinIdentifier>;
  return *registry;
}

const InternalRegistry<LSkinIdentifier>& LSkinIdentifier::GetRegistry() {
  return Registry();
}

RCPtr<LSkinIdentifier> LSkinIdentifier::Create(const WideString& owner, const WideString& skin) {
  return Intern(Registry(), RCPtr<LSkinIdentifier>(new LSkinIdentifier(owner, skin)));
}

ZQRESULT LSkinIdentifier::ReleaseInternalReferences() {
  return Registry().Leave(*this);
}

LControlIdentifier::LControlIdentifier(const WideString& control,
                                       const RCPtr<LSkinIdentifier>& skin)
    : m_control(control), m_skin(skin), m_text(skin->GetText() + WideString(u":") + control) {}

LControlIdentifier::~LControlIdentifier() = default;

std::array<WideString::View, 3> LControlIdentifier::GetKey() const {
  return {OwnerKey(m_skin->GetOwnerName()), m_skin->GetSkinName().GetView(), m_control.GetView()};
}

InternalRegistry<LControlIdentifier>& LControlIdentifier::Registry() {
  static auto* registry = new InternalRegistry<LControlIdentifier>;
  return *registry;
}

const InternalRegistry<LControlIdentifier>& LControlIdentifier::GetRegistry() {
  return Registry();
}

RCPtr<LControlIdentifier> LControlIdentifier::Create(const WideString& owner,
                                                     const WideString& skin,
                                                     const WideString& control) {
  if (control.IsEmpty()) return nullptr;
  RCPtr<LSkinIdentifier> skinIdentifier = LSkinIdentifier::Create(owner, skin);
  return Intern(Registry(),
                RCPtr<LControlIdentifier>(new LControlIdentifier(control, skinIdentifier)));
}

ZQRESULT LControlIdentifier::ReleaseInternalReferences() {
  return Registry().Leave(*this);
}

}  // namespace ZQ
