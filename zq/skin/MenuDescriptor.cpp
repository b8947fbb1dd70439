// MenuDescriptor.cpp: menus and items, parent links as internal references, cloning, and
// menus built from string-table entries.
#include "zq/skin/MenuDescriptor.h"

#include <algorithm>

#include "zq/base/StringArray.h"
#include "zq/base/TextRuntime.h"

namespace ZQ {

// Builds and maintains trees of menus in which each item is itself a menu and can carry further
// items. Insertion, cloning and table filling all do two things: they put the item in the list and
// set its parent link. DropItems undoes both, and the last outside release reaches it through
// ReleaseInternalReferences and RemoveAllItems. For string tables, CreateFromStringTable first
// sorts the entries into one top-level list and one list per named menu, and Fill then turns these
// lists into items recursively.
LMenuDescriptor::LMenuDescriptor() = default;

LMenuDescriptor::~LMenuDescriptor() = default;

// Searches depth first through the items. It ends because InsertItem refuses loops, so code that
// adds to m_items directly must not create one.
bool LMenuDescriptor::Holds(const LMenuDescriptor* menu) const {
  if (menu == this) return true;
  for (const RCPtr<LMenuItemDescriptor>& item : m_items) {
    if (item->Holds(menu)) return true;
  }
  return false;
}

void LMenuDescriptor::SetParent(const ConstRCPtr<LMenuDescriptor>& parent) {
  // Setting the same parent again must leave the internal counts alone.
  if (parent.Get() == m_parent.Get()) return;
  // The new link is counted before the old one goes: releasing the old parent may run its
  // final steps, which must find this item already linked elsewhere.
  ConstRCPtr<LMenuDescriptor> previous = std::move(m_parent);
  m_parent = parent;
  if (LMenuDescriptor* linked = m_parent.Address()) linked->IncrementInternalCount();
  if (LMenuDescriptor* old = previous.Address()) {
    // The count is taken back while previous still holds the old parent, so the object is alive
    // for this call.
    old->DecrementInternalCount();
    previous = nullptr;
  }
}

ZQRESULT LMenuDescriptor::InsertItem(uint32_t index, const RCPtr<LMenuItemDescriptor>& item) {
  // An index equal to the count is allowed and appends. The Holds test looks below the item for
  // this menu, which also covers inserting a menu item into itself.
  if (index > m_items.size() || item.IsNull() || item->Holds(this)) return E_INVALIDARG;
  m_items.insert(m_items.begin() + index, item);
  // An item already listed in another menu stays in that list, but its single parent link now
  // points here.
  item->SetParent(ConstRCPtr<LMenuDescriptor>(this));
  return ZQRESULT(index);
}

ZQRESULT LMenuDescriptor::InsertNewItem(uint32_t index, const WideString& label,
                                        const WideString& notification, bool enabled,
                                        bool checked) {
  return InsertItem(index, RCPtr<LMenuItemDescriptor>(new LMenuItemDescriptor(
                               label, notification, enabled, checked, false)));
}

ZQRESULT LMenuDescriptor::InsertSeparator(uint32_t index) {
  return InsertItem(index, RCPtr<LMenuItemDescriptor>(new LMenuItemDescriptor(
                               WideString(), WideString(), true, false, true)));
}

ZQRESULT LMenuDescriptor::GetItemState(uint32_t index, MenuItemState& state) const {
  state = MenuItemState();
  if (index >= m_items.size()) return E_INVALIDARG;
  const LMenuItemDescriptor& item = *m_items[index];
  state.enabled = item.IsEnabled();
  state.checked = item.IsChecked();
  state.label = item.GetLabel();
  return S_OK;
}

void LMenuDescriptor::DropItems() {
  // This menu may go with its last item (the items' links were what was left of it), so it
  // keeps itself alive until the loop is done.
  RCPtr<LMenuDescriptor> self(this);
  while (!m_items.empty()) {
    RCPtr<LMenuItemDescriptor> item = std::move(m_items.back());
    // The item leaves the list before its link is cleared, so whatever its release sets off finds
    // the list already without it. The local reference keeps the item alive for the check that
    // follows.
    m_items.pop_back();
    // Only the link to this menu: an item inserted into another menu since is linked there.
    if (item->m_parent.Get() == this) item->SetParent(nullptr);
  }
}

ZQRESULT LMenuDescriptor::RemoveAllItems() {
  // The reference inside DropItems ends with that call, so this one is needed to keep the menu
  // alive for SetParent.
  RCPtr<LMenuDescriptor> self(this);
  DropItems();
  SetParent(nullptr);
  return S_OK;
}

ZQRESULT LMenuDescriptor::ReleaseInternalReferences() {
  return RemoveAllItems();
}

void LMenuDescriptor::CopyItemsInto(LMenuDescriptor& copy) const {
  for (const RCPtr<LMenuItemDescriptor>& item : m_items) {
    // Cloning an item runs this method again for its own items, so the recursion goes as deep as
    // the menu. The clones are new objects that cannot hold the target, which is why they are
    // added without the loop check of InsertItem.
    RCPtr<LMenuItemDescriptor> clone = item->Clone();
    copy.m_items.push_back(clone);
    clone->SetParent(ConstRCPtr<LMenuDescriptor>(&copy));
  }
  copy.SetTag(GetTag());
}

RCPtr<LMenuDescriptor> LMenuDescriptor::Clone() const {
  RCPtr<LMenuDescriptor> copy(new LMenuDescriptor);
  CopyItemsInto(*copy);
  return copy;
}

LMenuItemDescriptor::LMenuItemDescriptor(const WideString& label, const WideString& notification,
                                         bool enabled, bool checked, bool separator)
    : m_label(label),
      m_notification(notification),
      m_enabled(enabled),
      m_checked(checked),
      m_separator(separator) {}

LMenuItemDescriptor::~LMenuItemDescriptor() = default;

RCPtr<LMenuItemDescriptor> LMenuItemDescriptor::Clone() const {
  RCPtr<LMenuItemDescriptor> copy(
      new LMenuItemDescriptor(m_label, m_notification, m_enabled, m_checked, m_separator));
  CopyItemsInto(*copy);
  // These two texts are not constructor arguments and have to be carried over separately.
  copy->m_secondary = m_secondary;
  copy->m_shortcut = m_shortcut;
  return copy;
}

namespace {

bool EndsWithDot(const WideString& text) {
  const WideString::View view = text.GetView();
  return !view.empty() && view.back() == u'.';
}

}  // namespace

RCPtr<LMenuDescriptor> LMenuDescriptor::CreateFromStringTable(const StringPairs& entries) {
  StringPairs topLevel;
  MenuTable table;
  for (const auto& [id, text] : entries) {
    WideStringArray parts;
    id.Split(parts, WideString(u"."), false);
    if (parts.GetCount() < 2) continue;
    WideString menuName;
    WideString key;
    int32_t index = -1;
    const WideString& first = parts.GetAt(0);
    if (!first.IsEmpty()) {
      const char16_t c = first.GetString()[0];
      // A leading digit marks a top-level entry: "0.open" gives index 0 and key "open". Otherwise
      // the first piece names a menu: "File.1.save" gives menu "File", index 1 and key "save". An
      // empty first piece leaves the index at -1, and the entry is dropped below.
      if (c >= u'0' && c <= u'9') {
        index = TextToInt32(first.GetString());
      } else {
        menuName = first;
        index = TextToInt32(parts.GetAt(1).GetString());
      }
    }
    const uint32_t keyPart = menuName.IsEmpty() ? 1 : 2;
    if (keyPart < parts.GetCount()) key = parts.GetAt(keyPart);
    // Splitting takes the closing dot off the key, so it is put back. It is what tells Fill that
    // the key names a sub-menu: "0.File." becomes key "File.".
    if (EndsWithDot(id)) key = key + WideString(u".");
    StringPairs& list = menuName.IsEmpty() ? topLevel : table[menuName];
    // Entries must arrive in index order within their list. With two entries present only index 2
    // is accepted; a repeated 1 or an early 3 is dropped. Because table[menuName] has already run,
    // a menu whose entries are all dropped still has an empty list and can be found.
    if (index >= 0 && size_t(index) == list.size()) list.emplace_back(key, text);
  }
  RCPtr<LMenuDescriptor> menu;
  FillMenu(topLevel, table, menu);
  return menu;
}

ZQRESULT LMenuDescriptor::FillMenu(const StringPairs& list, const MenuTable& table,
                                   RCPtr<LMenuDescriptor>& menu) {
  if (menu.IsNull()) menu = RCPtr<LMenuDescriptor>(new LMenuDescriptor);
  std::vector<WideString> path;
  Fill(list, table, *menu, path);
  return S_OK;
}

void LMenuDescriptor::Fill(const StringPairs& list, const MenuTable& table, LMenuDescriptor& menu,
                           std::vector<WideString>& path) {
  menu.DropItems();
  for (const auto& [key, text] : list) {
    const WideString::View view = text.GetView();
    // Only the first bar splits: "Open|Ctrl|O" gives label "Open" and secondary text "Ctrl|O".
    const size_t bar = view.find(u'|');
    const WideString label = bar == WideString::View::npos ? text : text.Mid(0, int32_t(bar));
    const WideString secondary =
        bar == WideString::View::npos ? WideString() : text.Mid(int32_t(bar + 1));
    RCPtr<LMenuItemDescriptor> item;
    if (EndsWithDot(key)) {
      WideString::View name = key.GetView();
      while (!name.empty() && name.back() == u'.') name.remove_suffix(1);
      const WideString subName = key.Mid(0, int32_t(name.size()));
      const auto found = table.find(subName);
      if (found == table.end()) continue;
      // A list that names itself again below itself would never end.
      const auto same = [&](const WideString& n) { return n.GetView() == subName.GetView(); };
      // Only the names above this point count, so two sibling entries may both show the same
      // sub-menu, each with its own items.
      if (std::any_of(path.begin(), path.end(), same)) continue;
      if (path.size() >= kMaxDepth) continue;
      item = new LMenuItemDescriptor(label, WideString(), true, false, false);
      menu.m_items.push_back(item);
      item->SetParent(ConstRCPtr<LMenuDescriptor>(&menu));
      if (!secondary.IsEmpty()) item->SetSecondaryText(secondary);
      // The name is on the path just while its list is being filled. Without the matching pop, a
      // later sibling using the same name would be dropped as a loop.
      path.push_back(subName);
      Fill(found->second, table, *item, path);
      path.pop_back();
      continue;
    }
    // The key alone makes a separator, and the entry's text is ignored.
    if (key.GetView() == u"-") {
      item = new LMenuItemDescriptor(WideString(), WideString(), true, false, true);
    } else {
      item = new LMenuItemDescriptor(label, key, true, false, false);
      item->SetSecondaryText(secondary);
    }
    menu.m_items.push_back(item);
    item->SetParent(ConstRCPtr<LMenuDescriptor>(&menu));
  }
}

}  // namespace ZQ
