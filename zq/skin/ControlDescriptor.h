// ControlDescriptor.h: the descriptions of controls. ZQ::LControlDescriptor says how to build
// one control: class, identity (control identifier), skin, layout, font, create parameters
// and string table. ZQ::LSkinDescriptor is the skin of one control class: its skin identifier,
// the control it belongs to, its look list and its sub-controls (the descriptors of the
// children, kept in sub-control order: lOrder, then control name code unit by code unit).
//
// Both classes are registered in process-wide registries in construction order, held by
// internal references (zq/base/InternalRegistry.h): a descriptor leaves its registry when the
// last outside reference goes. The queries of the skin editor walk these registries.
//
// Sharing: clones share the layout, create parameters, string table and font of their source,
// and a cloned skin shares its sub-control list until it is changed (a skin that is about to
// be refilled gets a list of its own first).
//
// Threads: the user-interface thread; the registries have no lock.
#pragma once

#include <cstdint>
#include <functional>

#include "zq/base/InternalRegistry.h"
#include "zq/base/RCPtrArray.h"
#include "zq/base/StringArray.h"
#include "zq/base/StringT.h"
#include "zq/skin/CreateParamTable.h"
#include "zq/skin/FontDescriptor.h"
#include "zq/skin/Identifier.h"
#include "zq/skin/LayoutDescriptor.h"
#include "zq/skin/LookDescriptor.h"
#include "zq/system/StringTable.h"

namespace ZQ {

class LControlDescriptor;

using LookList = LRCPtrArray<LLookDescriptor, 1, 0>;
using SubControlList = LRCPtrArray<LControlDescriptor, 1, 0>;

class LSkinDescriptor : public LRegisteredObject {
 public:
  // A skin of `owner` (a class name, or empty for the application) named `skinName`, for the
  // control `control` (may be null): an empty look list and a new empty sub-control list.
  static RCPtr<LSkinDescriptor> Create(const WideString& skinName, const WideString& owner,
                                       const RCPtr<LControlIdentifier>& control);
  static const InternalRegistry<LSkinDescriptor>& GetRegistry();

  ZQRESULT ReleaseInternalReferences() override;

  const RCPtr<LSkinIdentifier>& GetSkinIdentifier() const { return m_skin; }
  // For renames of classes and skins; ignored for null.
  void SetSkinIdentifier(const RCPtr<LSkinIdentifier>& skin) {
    if (!skin.IsNull()) m_skin = skin;
  }
  const WideString& GetSkinName() const { return m_skin->GetSkinName(); }
  const WideString& GetOwnerName() const { return m_skin->GetOwnerName(); }
  const RCPtr<LControlIdentifier>& GetControlIdentifier() const { return m_control; }
  // E_INVALIDARG for null; else 0 (also when it is already that identifier).
  ZQRESULT SetControlIdentifier(const RCPtr<LControlIdentifier>& control);

  const RCPtr<LookList>& GetLookList() const { return m_looks; }
  void SetLookList(const RCPtr<LookList>& looks) { m_looks = looks; }
  const RCPtr<SubControlList>& GetSubControls() const { return m_subControls; }
  // Empties the sub-control list and appends the descriptors in their order (no sorting).
  void SetSubControls(const IArray<RCPtr<LControlDescriptor>>& descriptors);
  // Gives this skin a sub-control list of its own (a copy) when another skin shares it.
  void UnshareSubControls();

  bool IsStoredSeparately() const { return m_storedSeparately; }
  void SetStoredSeparately(bool separate) { m_storedSeparately = separate; }
  WideStringArray& GetSuffixes() { return m_suffixes; }
  const WideStringArray& GetSuffixes() const { return m_suffixes; }

  // Index of the last sub-control with that control name (exact), or -1.
  int32_t FindSubControl(const WideString& name) const;
  // The largest lOrder, tabStop and zOrder over the sub-controls (0 when none; tabStop never
  // below 0). Returns 0.
  ZQRESULT GetMaxOrders(int32_t& lOrder, int32_t& tabStop, int32_t& zOrder) const;
  // A new skin descriptor: the new name (empty: keep), the same owner and control, copies of
  // the look entries (sharing their bases; their part overrides unless `omitParts`), the same
  // sub-control list.
  RCPtr<LSkinDescriptor> CloneWithName(const WideString& newSkinName, bool omitParts) const;
  // A new look list with a copy of each entry of `looks`: an empty entry stays empty, the
  // others refer to the same base and (unless `omitParts`) parts. While the XML reader
  // defines a look, every copy is that pending look.
  static RCPtr<LookList> CopyLookList(const LookList& looks, bool omitParts);
  // For the entries at even positions, the other skin's parts at the same position (none
  // when the other list is shorter). E_INVALIDARG for null, else 0.
  ZQRESULT CopyLookParts(const LSkinDescriptor* other);

 private:
  LSkinDescriptor(const WideString& skinName, const WideString& owner,
                  const RCPtr<LControlIdentifier>& control);
  ~LSkinDescriptor() override;
  static InternalRegistry<LSkinDescriptor>& Registry();
  friend class LControlDescriptor;

  RCPtr<LSkinIdentifier> m_skin;
  RCPtr<LControlIdentifier> m_control;
  RCPtr<LookList> m_looks;
  RCPtr<SubControlList> m_subControls;
  bool m_storedSeparately = false;
  WideStringArray m_suffixes;
};

class LControlDescriptor : public LRegisteredObject {
 public:
  // The factory's create function for the class, kept opaque here.
  using CreateFunction = void (*)();
  // Answers whether an application skin of that full name exists (the application
  // descriptor installs it); CloneWithName asks it for top-level descriptors.
  using AppSkinQuery = std::function<bool(const WideString& fullName)>;

  // A descriptor of the class named `control`, in the skin (owner, skin): the identifier
  // (owner, skin, control) when the skin name is not empty (none for an empty control name);
  // a default font descriptor with both overflows 0.
  static RCPtr<LControlDescriptor> Create(const WideString& className, const WideString& control,
                                          const WideString& owner, const WideString& skin);
  // A top-level descriptor of the application skin of that full name: the identifier (empty
  // owner, full name, control); none without a name.
  static RCPtr<LControlDescriptor> CreateForAppSkin(const WideString& className,
                                                    const WideString& control,
                                                    const WideString* appSkinFullName);
  static const InternalRegistry<LControlDescriptor>& GetRegistry();
  static void SetAppSkinQuery(AppSkinQuery query);

  ZQRESULT ReleaseInternalReferences() override;

  const RCPtr<LControlIdentifier>& GetControlIdentifier() const { return m_identifier; }
  // The identifier's control name; empty without identifier.
  WideString GetControlName() const;
  const WideString& GetClassName() const { return m_className; }
  void SetClassName(const WideString& name) { m_className = name; }
  const RCPtr<LSkinDescriptor>& GetSkinDescriptor() const { return m_skin; }
  const RCPtr<LLayoutDescriptor>& GetLayoutDescriptor() const { return m_layout; }
  const RCPtr<LCreateParamTable>& GetCreateParams() const { return m_params; }
  void SetCreateParams(const RCPtr<LCreateParamTable>& params) { m_params = params; }
  const RCPtr<LStringTable>& GetStringTable() const { return m_strings; }
  void SetStringTable(const RCPtr<LStringTable>& strings) { m_strings = strings; }
  CreateFunction GetCreateFunction() const { return m_create; }
  void SetCreateFunction(CreateFunction create) { m_create = create; }
  const RCPtr<LFontDescriptor>& GetFontDescriptor() const { return m_font; }
  void SetFontDescriptor(const RCPtr<LFontDescriptor>& font) { m_font = font; }
  bool GetFontInheritsFromParent() const { return m_fontInherits; }
  void SetFontInheritsFromParent(bool inherits) { m_fontInherits = inherits; }

  // E_INVALIDARG for null; 1 (nothing changed) when the current layout is equal; else 0.
  ZQRESULT SetLayoutDescriptor(const RCPtr<LLayoutDescriptor>& layout);
  // E_INVALIDARG for null; sets it here and in the skin descriptor; 0.
  ZQRESULT SetControlIdentifier(const RCPtr<LControlIdentifier>& identifier);
  // With a name, the identifier (empty owner, full name, control name); without, nothing.
  ZQRESULT SetIdentifierFromAppSkin(const WideString* appSkinFullName);
  // Installs a skin; its sub-controls are re-identified for this descriptor when they carry
  // another skin's identity.
  void SetSkinDescriptor(const RCPtr<LSkinDescriptor>& skin);
  // Inserts into the skin's sub-control list at its sorted place (before equal ones; at the
  // end without layout). The index, E_FAIL without a skin descriptor, or E_INVALIDARG for
  // this descriptor or one that holds it below its skin.
  ZQRESULT AddSubControl(const RCPtr<LControlDescriptor>& descriptor);
  // Inserts a clone that carries the identity (this class, this skin, its name).
  ZQRESULT AddSubControlClone(const RCPtr<LControlDescriptor>& descriptor);
  ZQRESULT RemoveSubControl(uint32_t index, RCPtr<LControlDescriptor>& out);
  // E_FAIL when no sub-control has the name; else sets its three orders and re-sorts; 0.
  ZQRESULT SetSubControlOrder(const WideString& name, int32_t lOrder, int32_t tabStop,
                              int32_t zOrder);
  // A new descriptor named `newName` (empty: keep) sharing layout, create parameters,
  // string table and font, with a clone of the skin.
  RCPtr<LControlDescriptor> CloneWithName(const WideString& newName) const;

  // The deep comparison the editor uses to see changes.
  bool operator==(const LControlDescriptor& other) const;

  // Sub-control order: lOrder, then control name.
  static bool ComesBefore(const LControlDescriptor& a, const LControlDescriptor& b);

 private:
  LControlDescriptor(const WideString& className, const RCPtr<LControlIdentifier>& identifier);
  ~LControlDescriptor() override;
  static InternalRegistry<LControlDescriptor>& Registry();
  WideString GetOwnerName() const;
  WideString GetSkinName() const;

  RCPtr<LControlIdentifier> m_identifier;
  WideString m_className;
  RCPtr<LSkinDescriptor> m_skin;
  RCPtr<LLayoutDescriptor> m_layout;
  RCPtr<LCreateParamTable> m_params;
  RCPtr<LStringTable> m_strings;
  CreateFunction m_create = nullptr;
  RCPtr<LFontDescriptor> m_font;
  bool m_fontInherits = false;
};

}  // namespace ZQ
