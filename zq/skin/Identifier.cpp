// Identifier.cpp: interning of skin and control identifiers by their text form.
#include "zq/skin/Identifier.h"

namespace ZQ {

namespace {

// The registered object whose text equals the candidate's, else the candidate registered at
// its sorted place.
template <class T>
RCPtr<T> Intern(InternalRegistry<T>& registry, const RCPtr<T>& candidate) {
  const WideString::View text = candidate->GetText().GetView();
  const uint32_t place =
      registry.UpperBound([&](const T& e) { return e.GetText().GetView() <= text; });
  if (place > 0 && registry.GetAt(place - 1)->GetText().GetView() == text) {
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
