// DescriptorQueries.cpp: queries over the skin model and the bulk edits.
#include "zq/skin/DescriptorQueries.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

namespace ZQ {

namespace {

// Answers questions about the skin model and edits many descriptors at once. The lookups either
// walk down from a starting descriptor through its skin's sub-controls, with FindInTree, or scan a
// registry snapshot. An empty skin owner name marks a top-level control that belongs to an
// application skin; a non-empty one names the class of the control whose skin holds it. Names are
// compared as text, but identifiers by object address. The renames and propagations change
// registered descriptors in place and pass over those in the excluded list.
bool IsExcluded(const DescriptorList& excluded, const LControlDescriptor* descriptor) {
  return std::any_of(excluded.begin(), excluded.end(),
                     [&](const RCPtr<LControlDescriptor>& e) { return e.Get() == descriptor; });
}

// Depth first from `start`, itself first, each descriptor once.
RCPtr<LControlDescriptor> FindInTree(const RCPtr<LControlDescriptor>& start,
                                     const std::function<bool(const LControlDescriptor&)>& match,
                                     std::unordered_set<const LControlDescriptor*>& seen) {
  // Marking before matching ends the walk when sub-controls lead back to a descriptor already met,
  // and keeps shared ones from being tested twice. Without the set, such a loop would recurse
  // without end.
  if (start.IsNull() || !seen.insert(start.Get()).second) return nullptr;
  if (match(*start)) return start;
  const RCPtr<LSkinDescriptor>& skin = start->GetSkinDescriptor();
  if (skin.IsNull()) return nullptr;
  const RCPtr<SubControlList> list = skin->GetSubControls();
  for (uint32_t i = 0; i < list->GetCount(); ++i) {
    if (RCPtr<LControlDescriptor> found = FindInTree(list->GetAt(i), match, seen)) return found;
  }
  return nullptr;
}

RCPtr<LControlDescriptor> FindInTree(const RCPtr<LControlDescriptor>& start,
                                     const std::function<bool(const LControlDescriptor&)>& match) {
  // Starts empty, so the once-only rule holds within one search and not across several calls.
  std::unordered_set<const LControlDescriptor*> seen;
  return FindInTree(start, match, seen);
}

void InsertSortedUnique(WideStringArray& names, const WideString& name) {
  const WideString* first = names.GetData();
  const WideString* last = first + names.GetCount();
  // The search lands after an equal name, so only the entry before it needs checking. The list
  // must already be sorted, which the callers ensure by emptying it before the first insertion.
  const WideString* place = std::upper_bound(
      first, last, name,
      [](const WideString& a, const WideString& b) { return a.GetView() < b.GetView(); });
  if (place != first && place[-1].GetView() == name.GetView()) return;
  names.InsertAt(uint32_t(place - first), name);
}

// The top-level descriptor of that control name, searched from the last to the first.
RCPtr<LControlDescriptor> FindTopLevel(const LAppSkin& skin, const WideString& name) {
  const DescriptorList& tops = skin.GetDescriptors();
  // The test lowers i before the body uses it: three entries give 2, 1, 0, and an empty list gives
  // no pass. Of several descriptors with the same name, the last is returned.
  for (size_t i = tops.size(); i-- > 0;) {
    if (!tops[i].IsNull() && tops[i]->GetControlName().GetView() == name.GetView()) return tops[i];
  }
  return nullptr;
}

}  // namespace

WideString GetSkinOwnerName(const LControlDescriptor& descriptor) {
  const RCPtr<LControlIdentifier>& id = descriptor.GetControlIdentifier();
  return id.IsNull() ? WideString() : id->GetSkinIdentifier()->GetOwnerName();
}

WideString GetSkinName(const LControlDescriptor& descriptor) {
  const RCPtr<LControlIdentifier>& id = descriptor.GetControlIdentifier();
  return id.IsNull() ? WideString() : id->GetSkinIdentifier()->GetSkinName();
}

RCPtr<LAppSkin> FindAppSkinForControl(const LApplicationDescriptor& app,
                                      const LControlDescriptor& descriptor) {
  // A non-empty owner means the descriptor lives in a control's skin, so its skin name must not be
  // matched against application skins, even if the texts agree.
  if (!GetSkinOwnerName(descriptor).IsEmpty()) return nullptr;
  const WideString skinName = GetSkinName(descriptor);
  for (const RCPtr<LAppSkin>& skin : app.GetSkins()) {
    if (skin->GetName().GetFullName().GetView() == skinName.GetView()) return skin;
  }
  return nullptr;
}

RCPtr<LControlDescriptor> FindDescriptorByClassAndSkin(const RCPtr<LControlDescriptor>& start,
                                                       const WideString& className,
                                                       const WideString& skinName) {
  return FindInTree(start, [&](const LControlDescriptor& d) {
    // The null test must precede the skin name test, which dereferences the skin. A descriptor
    // without a skin therefore does not match, even for an empty skin name.
    return d.GetClassName().GetView() == className.GetView() && !d.GetSkinDescriptor().IsNull() &&
           d.GetSkinDescriptor()->GetSkinName().GetView() == skinName.GetView();
  });
}

RCPtr<LControlDescriptor> FindOwnerDescriptor(const LApplicationDescriptor& app,
                                              const LControlDescriptor& descriptor) {
  const WideString owner = GetSkinOwnerName(descriptor);
  if (owner.IsEmpty()) return nullptr;
  const WideString skinName = GetSkinName(descriptor);
  for (const RCPtr<LAppSkin>& skin : app.GetSkins()) {
    for (const RCPtr<LControlDescriptor>& top : skin->GetDescriptors()) {
      // One search per top-level descriptor, in skin order; the first hit wins when several
      // controls share the class and skin name.
      if (RCPtr<LControlDescriptor> found = FindDescriptorByClassAndSkin(top, owner, skinName)) {
        return found;
      }
    }
  }
  return nullptr;
}

RCPtr<LControlDescriptor> FindDefiningDescriptor(const LApplicationDescriptor& app,
                                                 const LControlDescriptor& descriptor) {
  const WideString name = descriptor.GetControlName();
  // With an empty owner the answer is a top-level descriptor of the application skin. Otherwise it
  // takes two steps: for owner Panel and skin name Blue, find a control of class Panel with skin
  // Blue, then the sub-control in that skin named like the descriptor.
  if (GetSkinOwnerName(descriptor).IsEmpty()) {
    RCPtr<LAppSkin> skin = FindAppSkinForControl(app, descriptor);
    return skin.IsNull() ? nullptr : FindTopLevel(*skin, name);
  }
  RCPtr<LControlDescriptor> owner = FindOwnerDescriptor(app, descriptor);
  if (owner.IsNull() || owner->GetSkinDescriptor().IsNull()) return nullptr;
  const LSkinDescriptor& skin = *owner->GetSkinDescriptor();
  const int32_t index = skin.FindSubControl(name);
  return index < 0 ? nullptr : skin.GetSubControls()->GetAt(uint32_t(index));
}

RCPtr<LControlDescriptor> FindDescriptorByIdentifier(const RCPtr<LControlDescriptor>& start,
                                                     const LControlIdentifier* identifier) {
  return FindInTree(start, [&](const LControlDescriptor& d) {
    // Compares addresses, so another identifier object with the same names does not match. A null
    // identifier finds the first descriptor that has none.
    return d.GetControlIdentifier().Get() == identifier;
  });
}

RCPtr<LSkinDescriptor> FindSkinDescriptorByIdentifier(const LSkinIdentifier* identifier) {
  for (const RCPtr<LSkinDescriptor>& skin : LSkinDescriptor::GetRegistry().Snapshot()) {
    if (skin->GetSkinIdentifier().Get() == identifier) return skin;
  }
  return nullptr;
}

ZQRESULT ResolveDescriptorPath(const LApplicationDescriptor& app, const WideStringArray& path,
                               DescriptorList& out) {
  out.clear();
  if (path.GetCount() < 2) return E_INVALIDARG;
  RCPtr<LAppSkin> skin;
  const std::vector<RCPtr<LAppSkin>>& skins = app.GetSkins();
  // Runs from the last skin, so among skins with the same full name the last is taken, while
  // FindAppSkinForControl takes the first.
  for (size_t i = skins.size(); i-- > 0;) {
    if (skins[i]->GetName().GetFullName().GetView() == path.GetAt(0).GetView()) {
      skin = skins[i];
      break;
    }
  }
  if (skin.IsNull()) return E_FAIL;
  RCPtr<LControlDescriptor> current = FindTopLevel(*skin, path.GetAt(1));
  if (current.IsNull()) return E_FAIL;
  out.push_back(current);
  for (uint32_t i = 2; i < path.GetCount(); ++i) {
    const RCPtr<LSkinDescriptor>& skinDescriptor = current->GetSkinDescriptor();
    // Each name is looked up in the skin of the descriptor before it. For {App, Main, Panel,
    // Button}, out grows to Main, Panel, Button; if Panel has no skin or no Button, index is
    // negative, the result is E_FAIL and out holds Main and Panel.
    const int32_t index =
        skinDescriptor.IsNull() ? -1 : skinDescriptor->FindSubControl(path.GetAt(i));
    if (index < 0) return E_FAIL;
    current = skinDescriptor->GetSubControls()->GetAt(uint32_t(index));
    out.push_back(current);
  }
  return 0;
}

int32_t GetAllClassNames(WideStringArray& names) {
  names.SetCount(0);
  for (const RCPtr<LControlDescriptor>& d : LControlDescriptor::GetRegistry().Snapshot()) {
    if (!d->GetClassName().IsEmpty()) InsertSortedUnique(names, d->GetClassName());
  }
  return int32_t(names.GetCount());
}

int32_t GetSkinNames(const WideString& owner, WideStringArray& names) {
  names.SetCount(0);
  for (const RCPtr<LSkinDescriptor>& skin : LSkinDescriptor::GetRegistry().Snapshot()) {
    // The owner is matched exactly, so an empty owner gathers just the skins whose owner name is
    // empty.
    if (skin->GetOwnerName().GetView() == owner.GetView())
      InsertSortedUnique(names, skin->GetSkinName());
  }
  return int32_t(names.GetCount());
}

int32_t RenameClass(const WideString& oldNameArgument, const WideString& newNameArgument,
                    const DescriptorList& excluded) {
  // Copies: the caller may name the class by a descriptor's own class name, which the walk
  // changes.
  const WideString oldName = oldNameArgument;
  const WideString newName = newNameArgument;
  int32_t count = 0;
  for (const RCPtr<LControlDescriptor>& d : LControlDescriptor::GetRegistry().Snapshot()) {
    if (IsExcluded(excluded, d.Get())) continue;
    if (d->GetClassName().GetView() == oldName.GetView()) {
      // An empty or unchanged new name leaves the descriptor and its skin as they are, yet the
      // descriptor is still counted. Passing the same name twice thus returns the number of
      // descriptors of that class outside the excluded list.
      if (!newName.IsEmpty() && newName.GetView() != d->GetClassName().GetView()) {
        d->SetClassName(newName);
        if (const RCPtr<LSkinDescriptor>& skin = d->GetSkinDescriptor()) {
          // The skin's identifier carries the owner class, so it is rebuilt with the new class and
          // the same skin name.
          skin->SetSkinIdentifier(LSkinIdentifier::Create(newName, skin->GetSkinName()));
        }
      }
      ++count;
    } else if (!d->GetControlIdentifier().IsNull() &&
               GetSkinOwnerName(*d).GetView() == oldName.GetView()) {
      // For a sub-control owned by the class, just the owner part changes; its skin and control
      // names are carried over, and it does not add to the count.
      d->SetControlIdentifier(
          LControlIdentifier::Create(newName, GetSkinName(*d), d->GetControlName()));
    }
  }
  return count;
}

int32_t RenameSkin(const RCPtr<LSkinIdentifier>& skinArgument, const WideString& newNameArgument,
                   const DescriptorList& excluded) {
  // Copies: the caller may name the skin by a descriptor's own identifier, which the walk
  // replaces (and may release).
  const RCPtr<LSkinIdentifier> skin = skinArgument;
  const WideString newName = newNameArgument;
  if (skin.IsNull()) return 0;
  // Made once, so the skins renamed here share one identifier object afterwards; PropagateLookList
  // and FindSkinDescriptorByIdentifier match by that object.
  const RCPtr<LSkinIdentifier> renamed = LSkinIdentifier::Create(skin->GetOwnerName(), newName);
  int32_t count = 0;
  for (const RCPtr<LControlDescriptor>& d : LControlDescriptor::GetRegistry().Snapshot()) {
    if (IsExcluded(excluded, d.Get())) continue;
    const RCPtr<LSkinDescriptor>& skinDescriptor = d->GetSkinDescriptor();
    if (!skinDescriptor.IsNull() && skinDescriptor->GetSkinIdentifier().Get() == skin.Get()) {
      skinDescriptor->SetSkinIdentifier(renamed);
      ++count;
    }
    const RCPtr<LControlIdentifier>& id = d->GetControlIdentifier();
    // Independent of the test above: a descriptor's own skin and the skin it lives in are separate
    // identities, and either may be the renamed one. A match here does not add to the count.
    if (!id.IsNull() && id->GetSkinIdentifier().Get() == skin.Get()) {
      d->SetControlIdentifier(
          LControlIdentifier::Create(skin->GetOwnerName(), newName, id->GetControlName()));
    }
  }
  return count;
}

int32_t PropagateDescriptor(const LControlIdentifier* identifier, const LControlDescriptor& source,
                            const DescriptorList& excluded) {
  // The copies are built once, before the walk, and the same objects are handed to each target.
  RCPtr<LStringTable> strings;
  if (const RCPtr<LStringTable>& table = source.GetStringTable()) {
    strings = RCPtr<LStringTable>(new LStringTable(*table));
    strings->SetLanguages(table->GetLanguage(), 9);
  }
  RCPtr<LCreateParamTable> params;
  if (const RCPtr<LCreateParamTable>& table = source.GetCreateParams()) {
    // Uses the constructor instead of Create, so this copying adds no names to the process-wide
    // parameter name list.
    params = RCPtr<LCreateParamTable>(new LCreateParamTable(table->GetParams()));
  }
  RCPtr<LLayoutDescriptor> layout;
  if (const RCPtr<LLayoutDescriptor>& own = source.GetLayoutDescriptor()) layout = own->Clone();
  const RCPtr<LFontDescriptor>& sourceFont = source.GetFontDescriptor();
  RCPtr<LFontDescriptor> font =
      sourceFont.IsNull() ? LFontDescriptor::Create() : sourceFont->Clone();
  RCPtr<LSkinDescriptor> skin;
  if (const RCPtr<LSkinDescriptor>& own = source.GetSkinDescriptor()) {
    skin = own->CloneWithName(WideString(), false);
  }
  int32_t count = 0;
  for (const RCPtr<LControlDescriptor>& d : LControlDescriptor::GetRegistry().Snapshot()) {
    // A null identifier selects the descriptors that have no control identifier.
    if (d->GetControlIdentifier().Get() != identifier || IsExcluded(excluded, d.Get())) continue;
    d->SetStringTable(strings);
    d->SetCreateParams(params);
    // A source without a layout leaves each target's layout as it is, whereas a missing string
    // table, parameter table or skin is passed on as null. A missing font was replaced above by a
    // default one.
    if (!layout.IsNull()) d->SetLayoutDescriptor(layout);
    d->SetFontDescriptor(font);
    d->SetFontInheritsFromParent(source.GetFontInheritsFromParent());
    d->SetSkinDescriptor(skin);
    ++count;
  }
  return count;
}

int32_t PropagateLookList(const LSkinIdentifier* skin, const LSkinDescriptor& source,
                          const DescriptorList& excluded) {
  int32_t count = 0;
  for (const RCPtr<LControlDescriptor>& d : LControlDescriptor::GetRegistry().Snapshot()) {
    const RCPtr<LSkinDescriptor>& target = d->GetSkinDescriptor();
    if (target.IsNull() || target->GetSkinIdentifier().Get() != skin) continue;
    if (IsExcluded(excluded, d.Get())) continue;
    // The copy is made inside the loop, so each target gets its own, unlike PropagateDescriptor,
    // which hands one set of objects to all its targets.
    target->SetLookList(LSkinDescriptor::CopyLookList(*source.GetLookList(), false));
    ++count;
  }
  return count;
}

}  // namespace ZQ
