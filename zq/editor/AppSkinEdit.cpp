// AppSkinEdit.cpp: skin copies, renames and removals of the application editor.
#include "zq/editor/AppSkinEdit.h"

#include "zq/base/TextRuntime.h"
#include "zq/skin/ControlDescriptor.h"
#include "zq/skin/CreateParamTable.h"
#include "zq/skin/LayoutDescriptor.h"
#include "zq/skin/FontDescriptor.h"
#include "zq/system/StringTable.h"

namespace ZQ {

ZQRESULT SplitSkinSuffixes(const WideString& text, WideStringArray& out) {
  out.SetCount(0);
  std::u16string current;
  for (const char16_t c : text.GetView()) {
    if (c == u'.') {
      out.InsertAt(out.GetCount(), WideString(current.c_str()));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.InsertAt(out.GetCount(), WideString(current.c_str()));
  return S_OK;
}

WideString JoinSkinSuffixes(const WideStringArray& suffixes) {
  WideString text;
  for (uint32_t i = 0; i < suffixes.GetCount(); ++i) {
    if (i > 0) text.Append(WideString(u"."));
    text.Append(suffixes.GetAt(i));
  }
  // The split drops what follows the last "." when it is empty: an empty last suffix needs
  // one more "." to come back from the line.
  if (suffixes.GetCount() > 0 && suffixes.GetAt(suffixes.GetCount() - 1).IsEmpty()) {
    text.Append(WideString(u"."));
  }
  return text;
}

bool SameAppSkinName(const AppSkinName& a, const AppSkinName& b) {
  const WideStringArray& sa = a.GetSuffixes();
  const WideStringArray& sb = b.GetSuffixes();
  if (sa.GetCount() != sb.GetCount()) return false;
  if (CompareNoCase(a.GetName().GetString(), b.GetName().GetString()) != 0) return false;
  for (uint32_t k = sa.GetCount(); k-- > 0;) {
    if (CompareNoCase(sa.GetAt(k).GetString(), sb.GetAt(k).GetString()) != 0) return false;
  }
  return true;
}

namespace {

// Keys the child descriptor named `name` to the skin of that full name (its skin descriptor
// too).
void KeyToAppSkin(LControlDescriptor& child, const WideString& fullName, const WideString& name) {
  const RCPtr<LControlIdentifier> id = LControlIdentifier::Create(WideString(), fullName, name);
  if (!id.IsNull()) child.SetControlIdentifier(id);
}

// A copy of the child descriptor with its own layout, create parameters, font and strings:
// the descriptor's clone shares them, so an edit of the copy (a working copy's) changed the
// original (the snapshot's, the factory's) too.
RCPtr<LControlDescriptor> CopyChild(const LControlDescriptor& child) {
  RCPtr<LControlDescriptor> copy = child.CloneWithName(WideString());
  if (copy.IsNull()) return copy;
  if (const RCPtr<LLayoutDescriptor>& layout = child.GetLayoutDescriptor(); !layout.IsNull()) {
    // The setter keeps the layout it has when the new one is equal (as a clone is): given one
    // that differs, the copy takes that object, which is then made equal in place.
    const RCPtr<LLayoutDescriptor> own = layout->Clone();
    own->visible = !layout->visible;
    copy->SetLayoutDescriptor(own);
    own->visible = layout->visible;
  }
  if (!child.GetCreateParams().IsNull()) {
    copy->SetCreateParams(LCreateParamTable::Create(child.GetCreateParams()->GetParams()));
  }
  if (!child.GetFontDescriptor().IsNull()) {
    copy->SetFontDescriptor(child.GetFontDescriptor()->Clone());
  }
  if (!child.GetStringTable().IsNull()) {
    copy->SetStringTable(RCPtr<LStringTable>(new LStringTable(*child.GetStringTable())));
  }
  return copy;
}

}  // namespace

LAppSkin& CopyAppSkin(LAppSkin& skin, const LAppSkin& other) {
  skin.GetName() = other.GetName();
  skin.SetDefaultFont(other.GetDefaultFont().IsNull() ? RCPtr<LFontDescriptor>()
                                                      : other.GetDefaultFont()->Clone());
  // The copy's strings are its own: a shared table would carry an edit of one skin's strings
  // into the other and into the editor's snapshot, which then saw no change.
  skin.SetStringTable(other.GetStringTable().IsNull()
                          ? RCPtr<LStringTable>()
                          : RCPtr<LStringTable>(new LStringTable(*other.GetStringTable())));
  const WideString full = skin.GetName().GetFullName();
  std::vector<RCPtr<LControlDescriptor>>& children = skin.GetDescriptors();
  children.clear();
  for (const RCPtr<LControlDescriptor>& child : other.GetDescriptors()) {
    if (child.IsNull()) continue;
    RCPtr<LControlDescriptor> copy = CopyChild(*child);
    if (copy.IsNull()) continue;
    KeyToAppSkin(*copy, full, child->GetControlName());
    children.push_back(copy);
  }
  return skin;
}

AppSkinName& SetAppSkinName(LAppSkin& skin, const AppSkinName& name) {
  skin.GetName() = name;
  const WideString full = name.GetFullName();
  for (const RCPtr<LControlDescriptor>& child : skin.GetDescriptors()) {
    if (!child.IsNull()) KeyToAppSkin(*child, full, child->GetControlName());
  }
  return skin.GetName();
}

int32_t FindAppSkinChild(const LAppSkin& skin, const WideString& name) {
  const std::vector<RCPtr<LControlDescriptor>>& children = skin.GetDescriptors();
  for (size_t i = children.size(); i-- > 0;) {
    const WideString own = children[i].IsNull() ? WideString() : children[i]->GetControlName();
    if (own.GetView() == name.GetView()) return int32_t(i);
  }
  return -1;
}

RCPtr<LApplicationDescriptor> CloneApplicationDescriptor(const LApplicationDescriptor* source) {
  if (source == nullptr) return {};
  std::vector<RCPtr<LAppSkin>> skins;
  for (const RCPtr<LAppSkin>& skin : source->GetSkins()) {
    if (skin.IsNull()) continue;
    RCPtr<LAppSkin> copy = LAppSkin::Create(AppSkinName(), {}, {}, {});
    CopyAppSkin(*copy, *skin);
    skins.push_back(copy);
  }
  RCPtr<LApplicationDescriptor> clone = LApplicationDescriptor::Create(source->GetName(), skins);
  clone->SetLocales(source->GetLocales());
  clone->SetLocale(source->GetCurrentLocale(), kLanguageEnglish);
  if (!source->GetDefaultFont().IsNull()) clone->SetDefaultFont(source->GetDefaultFont()->Clone());
  return clone;
}

ZQRESULT RemoveAppSkin(LApplicationDescriptor& app, int32_t index, int32_t& inUse) {
  std::vector<RCPtr<LAppSkin>>& skins = app.GetSkins();
  if (index < 0 || size_t(index) >= skins.size() || skins.size() < 2) return E_FAIL;
  skins.erase(skins.begin() + index);
  if (index < inUse) --inUse;
  return S_OK;
}

}  // namespace ZQ
