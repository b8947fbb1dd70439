// NonClientList.h: ZQ::LDockedPart, one visual part placed against a control's edges, and
// ZQ::LNonClientList, a named set of docked parts drawn around a control's client area.
//
// Both are interned in process-wide registries held by internal references
// (zq/base/InternalRegistry.h): equal docked parts are one object, and a list creation
// returns the registered list with the same docked parts. Anonymous lists are named "*" and
// their text form; a named creation with the same parts takes an anonymous list over.
//
// The empty list (GetEmptyList) is one process-wide list without name and parts, never in
// the registry and recognised by identity only: as a look entry's own list it means "no
// non-client list", where a null own list means "the base look's list".
//
// Orders (strict): placements by offset flags, left, top, right, bottom, has-width, width
// (when both have one), has-height, height (when both have one). Docked parts: a null part
// first, then the parts' value order, then the parts' creation order, then the placement.
// Lists: fewer parts first, then the parts pairwise, then the names without regard to ASCII
// case. Renaming a list moves it to its new place.
//
// Threads: the registries have no lock; objects are created and released on the
// user-interface thread.
#pragma once

#include <cstdint>
#include <vector>

#include "zq/base/InternalRegistry.h"
#include "zq/base/StringArray.h"
#include "zq/base/StringT.h"
#include "zq/skin/VisualPartDescriptor.h"

namespace ZQ {

class LDockedPart : public LRegisteredObject {
 public:
  enum OffsetFlags : int32_t {
    kLeft = 1,
    kTop = 2,
    kRight = 4,
    kBottom = 8,
    kAllOffsets = 15,
  };

  struct Placement {
    int32_t offsetFlags = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool hasWidth = false;
    int32_t width = 0;
    bool hasHeight = false;
    int32_t height = 0;

    int Compare(const Placement& other) const;
    bool operator==(const Placement& other) const { return Compare(other) == 0; }
    // "%d:%d:%d:%d:%d" of flags and offsets, then ":W%d" and ":H%d" when set.
    WideString ToString() const;
  };

  // The registered docked part of that part and placement.
  static RCPtr<LDockedPart> Create(const RCPtr<LVisualPartDescriptor>& part,
                                   const Placement& placement);
  static const InternalRegistry<LDockedPart>& GetRegistry();

  // "%s:%s" of the placement's text and the part's name.
  WideString ToString() const override;
  ZQRESULT ReleaseInternalReferences() override;

  int Compare(const LDockedPart& other) const;
  bool Less(const LDockedPart& other) const { return Compare(other) < 0; }
  // The same part object and equal placements.
  bool Equals(const LDockedPart& other) const;

  const RCPtr<LVisualPartDescriptor>& GetPart() const { return m_part; }
  const Placement& GetPlacement() const { return m_placement; }

 private:
  LDockedPart(const RCPtr<LVisualPartDescriptor>& part, const Placement& placement);
  ~LDockedPart() override;
  static InternalRegistry<LDockedPart>& Registry();

  RCPtr<LVisualPartDescriptor> m_part;
  Placement m_placement;
};

class LNonClientList : public LRegisteredObject {
 public:
  using DockedParts = std::vector<RCPtr<LDockedPart>>;

  // The registered list of that name and parts; the empty list for an empty name without
  // parts; null for a name beginning with "*", an empty name with parts, or a name
  // registered with other parts.
  static RCPtr<LNonClientList> Create(const WideString& name, const DockedParts& parts);
  // The registered list with these parts (named or anonymous).
  static RCPtr<LNonClientList> Create(const DockedParts& parts);
  // The first registered list of exactly that name; with `load`, else the component
  // source's (ComponentSource.h).
  static RCPtr<LNonClientList> Find(const WideString& name, bool load);
  // Registered names (anonymous ones only when asked) and the source's, sorted; the count.
  static int32_t GetAllNames(WideStringArray& names, bool includeAnonymous);
  // S_OK; E_INVALIDARG for a new name that is empty, begins with "*" or is taken; E_FAIL
  // when no registered list has the current name.
  static ZQRESULT Rename(const WideString& currentName, const WideString& newName);

  // The process-wide list that stands for "no non-client list".
  static const RCPtr<LNonClientList>& GetEmptyList();
  static const InternalRegistry<LNonClientList>& GetRegistry();

  // The docked parts' texts sorted by code unit and joined without separator.
  WideString ToString() const override;
  ZQRESULT ReleaseInternalReferences() override;

  int Compare(const LNonClientList& other) const;
  // The docked parts' order alone (Compare without the names).
  int CompareParts(const LNonClientList& other) const;
  bool Less(const LNonClientList& other) const { return Compare(other) < 0; }
  // The same parts and names equal without regard to case.
  bool Equals(const LNonClientList& other) const { return Compare(other) == 0; }
  // The same docked-part objects in the same order, names aside.
  bool HasSameParts(const LNonClientList& other) const;

  const WideString& GetName() const { return m_name; }
  // Its registry keeps an index by name (Find).
  static constexpr bool kRegistryIndexesNames = true;
  // Creation order: a number no other list had, stable under renames (looks order lists of
  // the same parts by it).
  uint64_t GetSerial() const { return m_serial; }
  // In ascending docked-part order.
  const DockedParts& GetParts() const { return m_parts; }

 private:
  // Null entries are skipped; each part goes after every part not after it.
  LNonClientList(const WideString& name, const DockedParts& parts);
  ~LNonClientList() override;
  static InternalRegistry<LNonClientList>& Registry();
  static uint32_t PlaceOf(const LNonClientList& list);
  static void RenameAt(uint32_t index, const WideString& name);

  WideString m_name;
  uint64_t m_serial;
  DockedParts m_parts;
};

// Three-way comparison of list references as looks order them: none first, then the docked
// parts, then the creation order; 0 only for the same list. The name does not take part, so
// renaming a list never reorders the looks that hold it.
int CompareListReferences(const LNonClientList* a, const LNonClientList* b);

}  // namespace ZQ
