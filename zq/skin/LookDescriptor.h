// LookDescriptor.h: looks. ZQ::LLookDescriptorBase is the shared, named form of a look: the
// docked part that fills the client area, the non-client list drawn around it and the label
// text's placement. ZQ::LLookDescriptor is one entry of a control's look list: it refers to a
// base and may override each of its three parts.
//
// Bases are interned in the global look list, sorted in look order (client part, non-client
// list, text descriptor, each none first; then the name, code unit by code unit) and held by
// internal references (zq/base/InternalRegistry.h). A name beginning with "*" marks an
// anonymous look named from its text form; a named creation with equal content takes an
// anonymous base over. Renaming moves the base to its new place.
//
// The XML reader defines a look in two steps: CreatePendingLook makes an unregistered base
// (and an entry on it) that the reader fills through the Set* operations, and
// RegisterPendingLook puts the base into the list. A registered base's parts never change.
//
// A look entry's own non-client list: null means the base's list applies, the process-wide
// empty list (LNonClientList::GetEmptyList) means no list at all, any other list replaces the
// base's. GetNonClientList resolves this and answers null for "no list".
//
// Threads: the global look list and the pending look have no lock; looks are created and
// released on the user-interface thread.
#pragma once

#include <cstdint>

#include "zq/base/InternalRegistry.h"
#include "zq/base/StringArray.h"
#include "zq/base/StringT.h"
#include "zq/base/TaggableObject.h"
#include "zq/skin/LookTextDescriptor.h"
#include "zq/skin/NonClientList.h"

namespace ZQ {

class LLookDescriptor;

class LLookDescriptorBase : public LRegisteredObject {
 public:
  // The registered base of that name and content; null for an empty name, a name beginning
  // with "*", no client part, or a name registered with other content.
  static RCPtr<LLookDescriptorBase> Create(const WideString& name,
                                           const RCPtr<LDockedPart>& clientPart,
                                           const RCPtr<LNonClientList>& nonClientList,
                                           const RCPtr<LLookTextDescriptor>& text);
  // The registered base of that content (named or anonymous); null without a client part.
  static RCPtr<LLookDescriptorBase> Create(const RCPtr<LDockedPart>& clientPart,
                                           const RCPtr<LNonClientList>& nonClientList,
                                           const RCPtr<LLookTextDescriptor>& text);
  // The first registered base of exactly that name; with `load`, else the component source's.
  static RCPtr<LLookDescriptorBase> Find(const WideString& name, bool load);
  // Registered names (anonymous ones only when asked) and the source's, sorted; the count.
  static int32_t GetAllNames(WideStringArray& names, bool includeAnonymous);
  // S_OK; E_INVALIDARG for a new name that is empty, begins with "*" or is taken; E_FAIL
  // when no registered base has the current name.
  static ZQRESULT Rename(const WideString& currentName, const WideString& newName);

  // The XML reader's two steps. CreatePendingLook: null (and no change) for an empty name or
  // one a registered base has; else a new entry on a new, empty, unregistered base, which
  // becomes the pending look. RegisterPendingLook: E_FAIL without a pending look; else puts
  // the look's base into the global look list and clears the pending look.
  static RCPtr<LLookDescriptor> CreatePendingLook(const WideString& name);
  static ZQRESULT RegisterPendingLook(const RCPtr<LLookDescriptor>& look);
  static const RCPtr<LLookDescriptor>& GetPendingLook();
  // Drops the pending look unregistered (a document that failed in the middle of a look).
  static void DiscardPendingLook();

  static const InternalRegistry<LLookDescriptorBase>& GetRegistry();

  // The client part's text (empty without one), then ":" and the list's name, then ":" and
  // the text descriptor's text, each when present.
  WideString ToString() const override;
  ZQRESULT ReleaseInternalReferences() override;

  // Content only (names aside); 0 when the client parts and texts are equal and the list is
  // the same one (lists compare by parts, then creation order; see CompareListReferences).
  int CompareContent(const LLookDescriptorBase& other) const;
  // The look order: content, then name.
  int Compare(const LLookDescriptorBase& other) const;
  bool Less(const LLookDescriptorBase& other) const { return Compare(other) < 0; }
  bool Equals(const LLookDescriptorBase& other) const { return CompareContent(other) == 0; }
  bool LessOrEqual(const LLookDescriptorBase& other) const { return Compare(other) <= 0; }

  const WideString& GetName() const { return m_name; }
  // Its registry keeps an index by name (Find).
  static constexpr bool kRegistryIndexesNames = true;
  const RCPtr<LDockedPart>& GetClientPart() const { return m_clientPart; }
  const RCPtr<LNonClientList>& GetNonClientList() const { return m_nonClientList; }
  const RCPtr<LLookTextDescriptor>& GetTextDescriptor() const { return m_text; }

  // For the pending look only (a base that is not registered yet); false, unchanged, for a
  // registered base, whose place in the sorted list depends on its parts.
  bool SetClientPart(const RCPtr<LDockedPart>& part);
  bool SetNonClientList(const RCPtr<LNonClientList>& list);
  bool SetTextDescriptor(const RCPtr<LLookTextDescriptor>& text);

 private:
  LLookDescriptorBase(const WideString& name, const RCPtr<LDockedPart>& clientPart,
                      const RCPtr<LNonClientList>& nonClientList,
                      const RCPtr<LLookTextDescriptor>& text);
  ~LLookDescriptorBase() override;

  static InternalRegistry<LLookDescriptorBase>& Registry();
  static uint32_t PlaceOf(const LLookDescriptorBase& base);
  static void RenameAt(uint32_t index, const WideString& name);
  bool IsRegistered() const { return Registry().IndexOf(*this) >= 0; }

  WideString m_name;
  RCPtr<LDockedPart> m_clientPart;
  RCPtr<LNonClientList> m_nonClientList;
  RCPtr<LLookTextDescriptor> m_text;
};

class LLookDescriptor : public LTaggableObject {
 public:
  // A new entry on the base with no overrides; null without a base.
  static RCPtr<LLookDescriptor> Create(const RCPtr<LLookDescriptorBase>& base);

  const RCPtr<LLookDescriptorBase>& GetBase() const { return m_base; }

  // The overrides as held (null: none).
  const RCPtr<LDockedPart>& GetOwnClientPart() const { return m_clientPart; }
  const RCPtr<LNonClientList>& GetOwnNonClientList() const { return m_nonClientList; }
  const RCPtr<LLookTextDescriptor>& GetOwnTextDescriptor() const { return m_text; }
  void SetOwnClientPart(const RCPtr<LDockedPart>& part) { m_clientPart = part; }
  void SetOwnNonClientList(const RCPtr<LNonClientList>& list) { m_nonClientList = list; }
  void SetOwnTextDescriptor(const RCPtr<LLookTextDescriptor>& text) { m_text = text; }

  // What the look draws: the override when there is one, else the base's; for the list,
  // null when the entry holds the empty list.
  RCPtr<LDockedPart> GetClientPart() const;
  RCPtr<LNonClientList> GetNonClientList() const;
  RCPtr<LLookTextDescriptor> GetTextDescriptor() const;

 private:
  explicit LLookDescriptor(const RCPtr<LLookDescriptorBase>& base);

  RCPtr<LLookDescriptorBase> m_base;
  RCPtr<LDockedPart> m_clientPart;
  RCPtr<LNonClientList> m_nonClientList;
  RCPtr<LLookTextDescriptor> m_text;
};

}  // namespace ZQ
