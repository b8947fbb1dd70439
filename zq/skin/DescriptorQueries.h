// DescriptorQueries.h: questions across the whole skin model and edits applied to every
// descriptor that shares an identity, for the skin editor and the framework: owners and
// defining descriptors, lookups by class and skin or by identifier, descriptor paths, the
// class and skin names in use, renames of classes and skins, and propagation of a
// descriptor's settings or look list to all its copies.
//
// The operations that need the application's skins take the application descriptor (the
// control factory passes its own). The bulk edits walk a snapshot of the descriptor registry:
// descriptors that they create are not visited, and descriptors that they release are not
// skipped over.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <vector>

#include "zq/skin/ApplicationDescriptor.h"

namespace ZQ {

using DescriptorList = std::vector<RCPtr<LControlDescriptor>>;

// The names of the skin identifier inside the descriptor's control identifier; empty without.
WideString GetSkinOwnerName(const LControlDescriptor& descriptor);
WideString GetSkinName(const LControlDescriptor& descriptor);

// For a top-level descriptor (empty owner): the first skin whose full name is the
// descriptor's skin name; else null.
RCPtr<LAppSkin> FindAppSkinForControl(const LApplicationDescriptor& app,
                                      const LControlDescriptor& descriptor);
// Depth first from `start` (itself first): the first descriptor of that class whose skin has
// that skin name; null when none.
RCPtr<LControlDescriptor> FindDescriptorByClassAndSkin(const RCPtr<LControlDescriptor>& start,
                                                       const WideString& className,
                                                       const WideString& skinName);
// The control whose skin defines this sub-control (class = owner name, skin = skin name),
// searched under every skin's top-level descriptors; null for a top-level descriptor.
RCPtr<LControlDescriptor> FindOwnerDescriptor(const LApplicationDescriptor& app,
                                              const LControlDescriptor& descriptor);
// The sub-control of the owner's skin (or the top-level descriptor of the application skin)
// with the descriptor's control name; null when a step finds nothing.
RCPtr<LControlDescriptor> FindDefiningDescriptor(const LApplicationDescriptor& app,
                                                 const LControlDescriptor& descriptor);
// Depth first from `start`: the first descriptor with that identifier object; null when none.
RCPtr<LControlDescriptor> FindDescriptorByIdentifier(const RCPtr<LControlDescriptor>& start,
                                                     const LControlIdentifier* identifier);
// The first registered skin descriptor with that skin identifier object; null when none.
RCPtr<LSkinDescriptor> FindSkinDescriptorByIdentifier(const LSkinIdentifier* identifier);

// path = (application skin full name, top-level control name, sub-control names...): the
// descriptors along it. E_INVALIDARG for fewer than two names; E_FAIL when a name is not
// found (the descriptors found until then stay in `out`); else 0.
ZQRESULT ResolveDescriptorPath(const LApplicationDescriptor& app, const WideStringArray& path,
                               DescriptorList& out);

// Every non-empty class name of the registered descriptors, sorted, once each; the count.
int32_t GetAllClassNames(WideStringArray& names);
// The skin names of the registered skin descriptors of that owner, sorted, once each.
int32_t GetSkinNames(const WideString& owner, WideStringArray& names);

// Renames a class in every descriptor of it (their skins' identities follow, unless the new
// name is empty) and moves the sub-controls it owns to the new owner; counts the descriptors
// of the class.
int32_t RenameClass(const WideString& oldName, const WideString& newName,
                    const DescriptorList& excluded);
// Renames a skin in every descriptor that uses it or lives in it; counts the users.
int32_t RenameSkin(const RCPtr<LSkinIdentifier>& skin, const WideString& newName,
                   const DescriptorList& excluded);
// Gives every descriptor with that identifier copies of the source's string table, create
// parameters, layout, font, inherit flag and skin; the count.
int32_t PropagateDescriptor(const LControlIdentifier* identifier, const LControlDescriptor& source,
                            const DescriptorList& excluded);
// Gives every descriptor whose skin has that identifier a copy of the source skin's look
// list; the count.
int32_t PropagateLookList(const LSkinIdentifier* skin, const LSkinDescriptor& source,
                          const DescriptorList& excluded);

}  // namespace ZQ
