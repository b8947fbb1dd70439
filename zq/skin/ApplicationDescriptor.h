// ApplicationDescriptor.h: the root of a skin file's description. ZQ::LApplicationDescriptor
// holds the application's name, the locales its string tables provide, the chosen locale and
// the application skins; ZQ::LAppSkin is one complete look of the application: its name (with
// suffixes), default font, string table and the top-level control descriptors that root
// windows and the main control are built from.
//
// Identities: a top-level descriptor of a skin is (empty owner, full skin name, control name);
// the skin itself, where an identity is needed for its string table, is (-App-, full name,
// "-Root-"). The skin "Framework.Skinning" (the editor's own) is left out of the string-table
// sharing and lookup.
//
// Descriptor trees are walked depth first through each descriptor's skin's sub-controls; a
// descriptor met again on the way down (a tree that loops) is not entered twice.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "zq/base/RCPtrArray.h"
#include "zq/base/StringArray.h"
#include "zq/base/StringT.h"
#include "zq/base/TaggableObject.h"
#include "zq/skin/ControlDescriptor.h"

namespace ZQ {

// A skin's name and suffixes; the full name joins them as "name--suffix1_suffix2".
class AppSkinName {
 public:
  AppSkinName() = default;
  AppSkinName(const WideString& name, const WideStringArray& suffixes)
      : m_name(name), m_suffixes(suffixes) {}
  virtual ~AppSkinName() = default;

  const WideString& GetName() const { return m_name; }
  void SetName(const WideString& name) { m_name = name; }
  const WideStringArray& GetSuffixes() const { return m_suffixes; }
  WideStringArray& GetSuffixes() { return m_suffixes; }
  WideString GetFullName() const;

 private:
  WideString m_name;
  WideStringArray m_suffixes;
};

class LAppSkin : public LTaggableObject {
 public:
  // A skin holding the references and a copy of the list; every top-level descriptor takes
  // the identity (empty owner, full name, its control name).
  static RCPtr<LAppSkin> Create(const AppSkinName& name, const RCPtr<LFontDescriptor>& font,
                                const RCPtr<LStringTable>& strings,
                                const std::vector<RCPtr<LControlDescriptor>>& descriptors);

  // The name without suffixes.
  WideString ToString() const override { return m_name.GetName(); }
  // (-App-, full name, "-Root-").
  RCPtr<LControlIdentifier> GetRootIdentifier() const;

  const AppSkinName& GetName() const { return m_name; }
  AppSkinName& GetName() { return m_name; }
  const RCPtr<LFontDescriptor>& GetDefaultFont() const { return m_font; }
  void SetDefaultFont(const RCPtr<LFontDescriptor>& font) { m_font = font; }
  const RCPtr<LStringTable>& GetStringTable() const { return m_strings; }
  void SetStringTable(const RCPtr<LStringTable>& strings) { m_strings = strings; }
  const std::vector<RCPtr<LControlDescriptor>>& GetDescriptors() const { return m_descriptors; }
  std::vector<RCPtr<LControlDescriptor>>& GetDescriptors() { return m_descriptors; }

 private:
  LAppSkin(const AppSkinName& name, const RCPtr<LFontDescriptor>& font,
           const RCPtr<LStringTable>& strings,
           const std::vector<RCPtr<LControlDescriptor>>& descriptors);
  ~LAppSkin() override;

  AppSkinName m_name;
  RCPtr<LFontDescriptor> m_font;
  RCPtr<LStringTable> m_strings;
  std::vector<RCPtr<LControlDescriptor>> m_descriptors;
};

class LApplicationDescriptor : public virtual LRefCountedObject {
 public:
  struct IdentifierLess {
    bool operator()(const RCPtr<LControlIdentifier>& a, const RCPtr<LControlIdentifier>& b) const {
      return a->GetText().GetView() < b->GetText().GetView();
    }
  };
  using StringTableMap = std::map<RCPtr<LControlIdentifier>, RCPtr<LStringTable>, IdentifierLess>;
  struct StringLess {
    bool operator()(const WideString& a, const WideString& b) const {
      return a.GetView() < b.GetView();
    }
  };
  using StringSet = std::set<WideString, StringLess>;

  // Name, a copy of the skins, locales [9], current locale 9, no default font.
  static RCPtr<LApplicationDescriptor> Create(const WideString& name,
                                              const std::vector<RCPtr<LAppSkin>>& skins);

  // Chooses the locale (the requested one, else its primary language, when listed; else 9)
  // and the fallback, and gives both to every string table. S_OK when the choice came from
  // the list, else E_FAIL.
  ZQRESULT SetLocale(uint32_t requested, uint32_t fallback);
  // Fills `map` with one string table per identity (skins other than "Framework.Skinning");
  // with `merge`, a descriptor whose table has the same content as the one already kept for
  // its identity takes that one. Returns how many other tables met a kept identity.
  int32_t CollectStringTables(StringTableMap& map, bool merge);
  // Every string id of every table of every skin and descriptor.
  void CollectStringIds(StringSet& ids) const;
  // The string table of the skin (root identity) or descriptor with that identifier object;
  // null when none.
  RCPtr<LStringTable> FindStringTable(const LControlIdentifier* identifier) const;

  // The deep comparison the editor uses to see unsaved changes.
  bool operator==(const LApplicationDescriptor& other) const;

  const WideString& GetName() const { return m_name; }
  void SetName(const WideString& name) { m_name = name; }
  const std::vector<RCPtr<LAppSkin>>& GetSkins() const { return m_skins; }
  std::vector<RCPtr<LAppSkin>>& GetSkins() { return m_skins; }
  const std::vector<uint32_t>& GetLocales() const { return m_locales; }
  void SetLocales(const std::vector<uint32_t>& locales) { m_locales = locales; }
  uint32_t GetCurrentLocale() const { return m_currentLocale; }
  const RCPtr<LFontDescriptor>& GetDefaultFont() const { return m_font; }
  void SetDefaultFont(const RCPtr<LFontDescriptor>& font) { m_font = font; }

 private:
  LApplicationDescriptor(const WideString& name, const std::vector<RCPtr<LAppSkin>>& skins);

  WideString m_name;
  std::vector<RCPtr<LAppSkin>> m_skins;
  std::vector<uint32_t> m_locales{9};
  uint32_t m_currentLocale = 9;
  RCPtr<LFontDescriptor> m_font;
};

}  // namespace ZQ
