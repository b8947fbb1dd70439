// MenuDescriptor.h: the data model of every menu the framework shows. ZQ::LMenuDescriptor is
// a menu: an ordered list of items and a link to the menu that holds it. ZQ::LMenuItemDescriptor
// is an item (label, shortcut text, secondary text, notification name, enabled, checked,
// separator) and, being a menu too, a sub-menu when it has items.
//
// Parent links: an item inserted into a menu links back to it, and that link is an internal
// reference of the menu (RefCountedObject.h): the back links of its items never keep a menu
// alive. When the last outside holder lets a menu go, its ReleaseInternalReferences detaches
// and drops every item (RemoveAllItems), so releasing a root frees the whole tree; an item
// still held elsewhere survives as a root (null parent).
//
// Cycles: a menu never contains itself. InsertItem refuses an item that is the menu or that
// holds it somewhere below (such a loop would hold its members alive forever), and a
// string-table menu that names itself again below itself gets no item there.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "zq/base/StringT.h"
#include "zq/base/TaggableObject.h"

namespace ZQ {

class LMenuItemDescriptor;

struct MenuItemState {
  bool enabled = false;
  bool checked = false;
  WideString label;
};

class LMenuDescriptor : public LTaggableObject {
 public:
  // (key, text) pairs: string-table entries (id, text), and the lists of the menu table.
  using StringPairs = std::vector<std::pair<WideString, WideString>>;
  struct StringLess {
    bool operator()(const WideString& a, const WideString& b) const {
      return a.GetView() < b.GetView();
    }
  };
  // The menu table: menu name -> its list of (key, text).
  using MenuTable = std::map<WideString, StringPairs, StringLess>;

  // A menu with no items, no parent and no tag.
  LMenuDescriptor();

  uint32_t GetItemCount() const { return uint32_t(m_items.size()); }
  const RCPtr<LMenuItemDescriptor>& GetItem(uint32_t index) const { return m_items[index]; }
  const ConstRCPtr<LMenuDescriptor>& GetParent() const { return m_parent; }

  // Inserts the item at `index` (0 to the count) and links it to this menu; returns the
  // index, or E_INVALIDARG (nothing changed) for an index past the count, a null item, or an
  // item that is this menu or holds it.
  ZQRESULT InsertItem(uint32_t index, const RCPtr<LMenuItemDescriptor>& item);
  // A new item (separator clear), inserted as InsertItem does.
  ZQRESULT InsertNewItem(uint32_t index, const WideString& label, const WideString& notification,
                         bool enabled, bool checked);
  // A new separator (empty texts, enabled), inserted as InsertItem does.
  ZQRESULT InsertSeparator(uint32_t index);
  // Clears `state`; E_INVALIDARG for an index past the items, else S_OK with the item's
  // enabled, checked and label.
  ZQRESULT GetItemState(uint32_t index, MenuItemState& state) const;
  // Detaches and removes every item (last first), then clears this menu's own parent link.
  ZQRESULT RemoveAllItems();
  // Replaces the parent link (null: none), keeping the parents' internal counts.
  void SetParent(const ConstRCPtr<LMenuDescriptor>& parent);
  // A new root menu holding deep copies of the items, sharing the tag.
  RCPtr<LMenuDescriptor> Clone() const;

  // The root menu of a string table's menu entries (ids that are dotted menu paths), or null
  // when none results.
  static RCPtr<LMenuDescriptor> CreateFromStringTable(const StringPairs& entries);
  // How deep sub-menus built from a string table nest at the most; entries below are
  // dropped (a skin's table could otherwise chain menus until the recursion that fills,
  // copies and frees them runs out of stack).
  static constexpr uint32_t kMaxDepth = 32;
  // Fills `menu` (after emptying it; a new menu when it is null) from the list; S_OK.
  static ZQRESULT FillMenu(const StringPairs& list, const MenuTable& table,
                           RCPtr<LMenuDescriptor>& menu);

  // Drops the items: the step the last outside release runs.
  ZQRESULT ReleaseInternalReferences() override;

 protected:
  ~LMenuDescriptor() override;
  // Deep copies of this menu's items into `copy`, and the tag.
  void CopyItemsInto(LMenuDescriptor& copy) const;

 private:
  // True when `menu` is this one or lies somewhere below it.
  bool Holds(const LMenuDescriptor* menu) const;
  // RemoveAllItems without touching this menu's own parent link.
  void DropItems();
  // FillMenu with the names of the lists being filled above, to stop a list that names
  // itself again.
  static void Fill(const StringPairs& list, const MenuTable& table, LMenuDescriptor& menu,
                   std::vector<WideString>& path);

  std::vector<RCPtr<LMenuItemDescriptor>> m_items;
  ConstRCPtr<LMenuDescriptor> m_parent;
};

class LMenuItemDescriptor : public LMenuDescriptor {
 public:
  LMenuItemDescriptor(const WideString& label, const WideString& notification, bool enabled,
                      bool checked, bool separator);

  // The label.
  WideString ToString() const override { return m_label; }
  // A new item: a deep copy of this one (items, texts, flags; the tag shared), as a root.
  RCPtr<LMenuItemDescriptor> Clone() const;

  const WideString& GetLabel() const { return m_label; }
  const WideString& GetShortcutText() const { return m_shortcut; }
  const WideString& GetSecondaryText() const { return m_secondary; }
  const WideString& GetNotificationName() const { return m_notification; }
  bool IsEnabled() const { return m_enabled; }
  bool IsChecked() const { return m_checked; }
  bool IsSeparator() const { return m_separator; }

  void SetLabel(const WideString& label) { m_label = label; }
  void SetShortcutText(const WideString& text) { m_shortcut = text; }
  void SetSecondaryText(const WideString& text) { m_secondary = text; }
  void SetEnabled(bool enabled) { m_enabled = enabled; }
  void SetChecked(bool checked) { m_checked = checked; }

 private:
  ~LMenuItemDescriptor() override;

  WideString m_label;
  WideString m_shortcut;
  WideString m_secondary;
  WideString m_notification;
  bool m_enabled;
  bool m_checked;
  bool m_separator;
};

}  // namespace ZQ
