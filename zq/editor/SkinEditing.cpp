// SkinEditing.cpp: the skin model operations of the skin editor.
#include "zq/editor/SkinEditing.h"

#include <string_view>

#include "zq/app/FrameworkApp.h"
#include "zq/skin/DescriptorQueries.h"

namespace ZQ {

namespace {

// Folds just A to Z, so "Main" equals "MAIN" while "É" and "é" stay different. Two strings sharing
// one buffer are equal without a scan, and a length mismatch ends the test before the loop indexes
// both texts together.
bool EqualNoCase(const WideString& a, const WideString& b) {
  if (a.GetBuffer() == b.GetBuffer()) return true;
  const std::u16string_view x = a.GetView(), y = b.GetView();
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    char16_t p = x[i], q = y[i];
    if (p >= u'A' && p <= u'Z') p = char16_t(p - u'A' + u'a');
    if (q >= u'A' && q <= u'Z') q = char16_t(q - u'A' + u'a');
    if (p != q) return false;
  }
  return true;
}

}  // namespace

RCPtr<LTaggableObject> CreateTextNumberPair(const WideString& text, uint32_t number) {
  return RCPtr<LTaggableObject>(new LTextNumberPair(text, number));
}

// Equal texts give true in both directions, so this is a less-or-equal test and not the strict
// ordering std::sort demands of its comparator.
bool CompareByText(const LRefCountedObject& a, const LRefCountedObject& b) {
  if (&a == &b) return true;
  return StringTLessOrEqual(a.ToString(), b.ToString());
}

bool EqualsByText(const LRefCountedObject& self, const LRefCountedObject* other) {
  if (other == nullptr) return false;
  if (&self == other) return true;
  return self.ToString().GetView() == other->ToString().GetView();
}

// Walks from the end so that a later skin hides an earlier one of the same name. Null entries are
// skipped, and the suffix counts are compared before any suffix is read, because the inner loop
// uses one index for both arrays.
RCPtr<LAppSkin> FindAppSkin(const LApplicationDescriptor& app, const AppSkinName& name) {
  const std::vector<RCPtr<LAppSkin>>& skins = app.GetSkins();
  for (size_t i = skins.size(); i-- > 0;) {
    const RCPtr<LAppSkin>& skin = skins[i];
    if (skin.IsNull()) continue;
    const AppSkinName& candidate = skin->GetName();
    const WideStringArray& a = candidate.GetSuffixes();
    const WideStringArray& b = name.GetSuffixes();
    if (a.GetCount() != b.GetCount() || !EqualNoCase(candidate.GetName(), name.GetName())) {
      continue;
    }
    bool same = true;
    // Stops at the first differing suffix. With no suffixes on either side the loop does not run
    // and the name match alone decides.
    for (uint32_t s = a.GetCount(); s-- > 0 && same;) same = EqualNoCase(a.GetAt(s), b.GetAt(s));
    if (same) return skin;
  }
  return {};
}

RCPtr<LAppSkin> GetSkinningAppSkin(const LApplicationDescriptor& app) {
  return FindAppSkin(app, AppSkinName(WideString(kSkinningAppSkinName), WideStringArray()));
}

// The application object, its control factory and the descriptor can each be absent, so each is
// tested before the next is asked for.
RCPtr<LAppSkin> GetSkinningAppSkin() {
  if (g_FrameworkApp == nullptr || g_FrameworkApp->GetControlFactory() == nullptr) return {};
  const RCPtr<LApplicationDescriptor> app =
      g_FrameworkApp->GetControlFactory()->GetApplicationDescriptor();
  return app.IsNull() ? RCPtr<LAppSkin>() : GetSkinningAppSkin(*app);
}

ZQRESULT SetDescriptorClassName(LControlDescriptor& descriptor, const WideString& className) {
  if (className.IsEmpty()) return E_INVALIDARG;
  const WideString& current = descriptor.GetClassName();
  // Case counts here, unlike in FindAppSkin: renaming "LFoo" to "lfoo" is a real change and goes
  // on to the steps below.
  if (current.GetBuffer() == className.GetBuffer() || current.GetView() == className.GetView()) {
    return 1;
  }
  descriptor.SetClassName(className);
  const RCPtr<LSkinDescriptor>& skin = descriptor.GetSkinDescriptor();
  if (!skin.IsNull()) {
    const RCPtr<LSkinIdentifier> identifier =
        LSkinIdentifier::Create(className, skin->GetSkinName());
    if (!identifier.IsNull()) {
      // Sets the class name a second time, now from the identifier, so that the descriptor and its
      // skin's identifier take their class text from one source. The skin name is read from the
      // old identifier before SetSkinIdentifier replaces it.
      descriptor.SetClassName(identifier->GetOwnerName());
      skin->SetSkinIdentifier(identifier);
    }
  }
  return 0;
}

ZQRESULT SetDescriptorControlName(LControlDescriptor& descriptor,
                                  const WideString& controlName) {
  if (controlName.IsEmpty()) return E_INVALIDARG;
  if (descriptor.GetControlName().GetView() == controlName.GetView()) return 1;
  const RCPtr<LControlIdentifier>& current = descriptor.GetControlIdentifier();
  // Class and skin names are taken into local strings before SetControlIdentifier replaces the
  // identifier that `current` refers to. A descriptor without an identifier contributes empty
  // strings for both.
  const WideString owner =
      current.IsNull() ? WideString() : current->GetSkinIdentifier()->GetOwnerName();
  const WideString skin =
      current.IsNull() ? WideString() : current->GetSkinIdentifier()->GetSkinName();
  const RCPtr<LControlIdentifier> identifier =
      LControlIdentifier::Create(owner, skin, controlName);
  if (!identifier.IsNull()) descriptor.SetControlIdentifier(identifier);
  return 0;
}

namespace SkinUtils {

int32_t GetSkinNames(const WideString& className, WideStringArray& names) {
  // The ZQ:: qualifier is needed: an unqualified call would find this function itself and recurse
  // without end.
  return ZQ::GetSkinNames(className, names);
}

RCPtr<LSkinDescriptor> CloneSkin(const WideString& className, const WideString& skinName) {
  const RCPtr<LSkinIdentifier> identifier = LSkinIdentifier::Create(className, skinName);
  const RCPtr<LSkinDescriptor> skin = FindSkinDescriptorByIdentifier(identifier.Get());
  if (skin.IsNull()) return {};
  return skin->CloneWithName(WideString(), false);
}

}  // namespace SkinUtils

}  // namespace ZQ
