// SkinEditing.h: the skin model operations of the skin editor: text comparisons of counted
// objects, the skin names of a class, a copy of a skin, application skins found by name (the
// editor's own "Framework.Skinning" among them), and renames of a control descriptor's class
// and control name that keep its identity interned.
//
// Threads: the user-interface thread (the skin model's registries have no lock).
#pragma once

#include <cstdint>

#include "zq/base/Pair.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/StringArray.h"
#include "zq/skin/ApplicationDescriptor.h"

namespace ZQ {

// The name of the editor's own application skin.
inline constexpr char16_t kSkinningAppSkinName[] = u"Framework.Skinning";

// True when a's text (ToString) orders before or equals b's, code unit by code unit; true at
// once for one object.
bool CompareByText(const LRefCountedObject& a, const LRefCountedObject& b);
// False for a null `other`; else whether both texts are equal, code unit by code unit.
bool EqualsByText(const LRefCountedObject& self, const LRefCountedObject* other);

// A (text, number) pair shown by its text: the items of the editor's language boxes
// (display name, language id).
using LTextNumberPair = LPair<WideString, uint32_t, &ToString<WideString>>;
RCPtr<LTaggableObject> CreateTextNumberPair(const WideString& text, uint32_t number);

// The last application skin (searching from the end) whose name equals the name ignoring
// ASCII case and whose suffixes equal the name's one by one ignoring case (same count); null
// when none.
RCPtr<LAppSkin> FindAppSkin(const LApplicationDescriptor& app, const AppSkinName& name);
// "Framework.Skinning" without suffixes in `app`, or in the running application's control
// factory; null when there is none.
RCPtr<LAppSkin> GetSkinningAppSkin(const LApplicationDescriptor& app);
RCPtr<LAppSkin> GetSkinningAppSkin();

// Renames the descriptor's class: E_INVALIDARG for an empty name; 1 when it is the class
// already; else the class and the skin descriptor's identifier (new class, its skin name)
// follow, 0.
ZQRESULT SetDescriptorClassName(LControlDescriptor& descriptor, const WideString& className);
// Renames the control: E_INVALIDARG for an empty name; 1 when it is the name already; else
// the identifier (same class and skin, new name) goes to the descriptor and its skin, 0.
ZQRESULT SetDescriptorControlName(LControlDescriptor& descriptor, const WideString& controlName);

namespace SkinUtils {

// The skin names of the live skin descriptors of that class (empty: the application's),
// sorted, once each; the count.
int32_t GetSkinNames(const WideString& className, WideStringArray& names);
// A copy (same name) of the live skin descriptor of (class, skin); null when none carries it.
RCPtr<LSkinDescriptor> CloneSkin(const WideString& className, const WideString& skinName);

}  // namespace SkinUtils

}  // namespace ZQ
