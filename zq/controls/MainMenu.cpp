/*
 * Runs a menu bar whose top-level menus are LComboMenu children: first mFixedCount menus that come
 * from the skin, then dynamic ones made from the descriptor in mTemplate. Initialize counts the
 * fixed menus, picks the template and adds the string table's menus. AddTopLevelMenu appends a
 * menu, and InsertTopLevelMenu builds on it by shifting contents and names along the bar.
 * ApplyDescriptor saves the dynamic menus, lets the new skin settle the fixed ones and the
 * template, and then adds the saved ones again. That sequence matters, because AddTopLevelMenu
 * reads mTemplate, mTemplateChild and mFixedCount.
 */
#include "zq/controls/MainMenu.h"

#include <algorithm>

#include "zq/control/ControlFactory.h"
#include "zq/notification/NotificationQueue.h"

namespace ZQ {

namespace {

// Labels "MENU_LABEL.n" with n above this are ignored (the table comes from skin files).
constexpr int32_t kMaxMenuLabel = 1023;

// The leading decimal number of a text (blanks, a sign, digits); -1 without digits.
int32_t LeadingNumber(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t n = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) {
    // Capping after each digit keeps the 64-bit sum small however long the number is:
    // "99999999999" stays at INT32_MAX, which can also be negated without overflow.
    n = std::min<int64_t>(n * 10 + (text[i] - u'0'), int64_t(INT32_MAX));
  }
  if (digits == 0) return 0;
  return negative ? -int32_t(n) : int32_t(n);
}

}  // namespace

// Collects the menus afresh from the children on each call, in child order and skipping children
// of other classes. The result is a snapshot with its own references, so callers take a new one
// after adding a menu.
std::vector<RCPtr<LComboMenu>> LMainMenu::TopLevelMenus() const {
  std::vector<RCPtr<LComboMenu>> menus;
  for (const ControlRCPtr& child : mChildren.GetChildren()) {
    const RCPtr<LComboMenu> menu = RCPtr<LComboMenu>::Downcast(child);
    if (!menu.IsNull()) menus.push_back(menu);
  }
  return menus;
}

uint32_t LMainMenu::GetTopLevelMenuCount() const {
  return uint32_t(TopLevelMenus().size());
}

RCPtr<LComboMenu> LMainMenu::GetTopLevelMenu(uint32_t index) const {
  const std::vector<RCPtr<LComboMenu>> menus = TopLevelMenus();
  return index < menus.size() ? menus[index] : RCPtr<LComboMenu>();
}

WideString LMainMenu::GetTopLevelMenuName(uint32_t index) const {
  // The index here counts from the first dynamic menu, as in InsertTopLevelMenuAt, whereas
  // GetTopLevelMenu and the descriptor methods count from the first menu of the bar. With 2 fixed
  // menus, index 0 here is menu 2 there.
  const RCPtr<LComboMenu> menu = GetTopLevelMenu(mFixedCount + index);
  return menu.IsNull() ? WideString() : menu->GetName();
}

RCPtr<LMenuDescriptor> LMainMenu::GetMenuDescriptor(uint32_t index) const {
  const RCPtr<LComboMenu> menu = GetTopLevelMenu(index);
  const RCPtr<LPopupMenu> popup = menu.IsNull() ? RCPtr<LPopupMenu>() : menu->GetPopup();
  return popup.IsNull() ? RCPtr<LMenuDescriptor>() : popup->GetMenu();
}

ZQRESULT LMainMenu::SetMenuDescriptor(uint32_t index, const RCPtr<LMenuDescriptor>& menu) {
  const RCPtr<LComboMenu> top = GetTopLevelMenu(index);
  // A missing menu gives E_INVALIDARG, and a menu that has no popup gives E_FAIL.
  if (top.IsNull()) return E_INVALIDARG;
  const RCPtr<LPopupMenu> popup = top->GetPopup();
  return popup.IsNull() ? E_FAIL : popup->SetMenu(menu);
}

int32_t LMainMenu::SetItemStateUpdater(const RCPtr<LMenuItemUpdater>& updater) {
  if (mUpdater.Get() == updater.Get()) return 1;
  mUpdater = updater;
  return 0;
}

ZQRESULT LMainMenu::UpdateMenuItem(const RCPtr<LMenuDescriptor>& menu, uint32_t item,
                                   const WideString& notification, MenuItemState& state) {
  if (mUpdater.IsNull()) return 1;
  return mUpdater->UpdateMenuItem(menu, item, notification, state);
}

// While the bar has the focus, edit commands are meant for the control that had it before. That
// control is asked again each time, and the parent's answer is used once it is no edit target.
ControlRCPtr LMainMenu::GetEditTarget() {
  if (!mReturnFocus.IsNull() && mReturnFocus->IsEditTarget()) return mReturnFocus;
  return GetParent().IsNull() ? ControlRCPtr() : GetParent()->GetEditTarget();
}

// Gives a menu made at run time what the skin's menus get in Initialize and OnRootWindowAttached,
// as those have normally run by then.
void LMainMenu::AdoptMenu(const RCPtr<LComboMenu>& menu) {
  menu->SetFocusScope(true);
  const RCPtr<LPopupMenu> popup = menu->GetPopup();
  if (popup.IsNull()) return;
  popup->SetItemStateUpdater(GetMenuItemUpdater());
  const RCPtr<LControlRootWindow>& window = GetRootWindow();
  auto* queue = dynamic_cast<LNotificationQueue*>(window.Get());
  if (queue != nullptr && !window->GetRootControl().IsNull()) {
    popup->SetCommandReceiver(RCPtr<LNotificationQueue>(queue));
  }
}

ZQRESULT LMainMenu::Initialize() {
  const ZQRESULT result = LControl::Initialize();
  SetNotFocusable(true);
  // Works on a copy of the child list, because closing the template child may change the list
  // itself.
  const std::vector<ControlRCPtr> children = mChildren.GetChildren();
  // Going backwards makes the last fixed menu the template when there is no "templateMenu" child;
  // a child of that name replaces it wherever it stands.
  for (size_t i = children.size(); i-- > 0;) {
    const RCPtr<LComboMenu> menu = RCPtr<LComboMenu>::Downcast(children[i]);
    if (menu.IsNull()) continue;
    if (menu->GetName() == WideString(u"templateMenu")) {
      mTemplate = menu->GetControlDescriptor();
      menu->Close();
      mTemplateChild = true;
      continue;
    }
    menu->SetFocusScope(true);
    if (const RCPtr<LPopupMenu> popup = menu->GetPopup(); !popup.IsNull()) {
      popup->SetItemStateUpdater(GetMenuItemUpdater());
    }
    ++mFixedCount;
    if (mTemplate.IsNull()) mTemplate = menu->GetControlDescriptor();
  }
  // The string table's menus: labels "MENU_LABEL.n" and one menu per "CONTEXT_MENU" group,
  // added only when their counts agree.
  std::vector<WideString> labels;
  if (const RCPtr<LStringTable> table = GetStringTable(); !table.IsNull()) {
    Array<LStringTable::TextPair> pairs;
    const WideString prefix(u"MENU_LABEL.");
    table->GetEntriesWithPrefix(prefix, pairs);
    for (uint32_t i = 0; i < pairs.GetCount(); ++i) {
      const int32_t n = LeadingNumber(pairs.GetAt(i).first.GetView().substr(prefix.GetLength()));
      if (n < 0 || n > kMaxMenuLabel) continue;
      // Gaps count: labels 0 and 2 alone give a size of 3 with an empty label at 1, and so match
      // only three menus. The upper limit on n keeps this vector at 1024 entries at most.
      if (labels.size() <= size_t(n)) labels.resize(size_t(n) + 1);
      labels[size_t(n)] = pairs.GetAt(i).second;
    }
  }
  std::vector<RCPtr<LMenuDescriptor>> menus;
  BuildMenuFromStringTable(menus);
  if (!labels.empty() && labels.size() == menus.size()) {
    int32_t failures = 0;
    for (size_t i = 0; i < labels.size(); ++i) {
      // Each failure moves the later menus one place down: if menu 1 of 0 to 2 fails, menu 2 goes
      // in at 1, since an index beyond the dynamic menus is refused. The label also serves as the
      // name, so a repeated label fails.
      if (InsertTopLevelMenuAt(uint32_t(int32_t(i) - failures), labels[i], labels[i], menus[i]) <
          0) {
        ++failures;
      }
    }
  }
  return result;
}

// Appends one menu cloned from the template. The name must be free among all children of the bar,
// not just the menus, because menus are found and renamed by name.
ZQRESULT LMainMenu::AddTopLevelMenu(const WideString& name) {
  if (!GetChild(name).IsNull()) return E_INVALIDARG;
  LControlApplication* app = GetControlApplication();
  LControlFactory* factory = app != nullptr ? app->GetControlFactory() : nullptr;
  if (mTemplate.IsNull() || factory == nullptr) return E_FAIL;
  const ControlRCPtr keep(this);
  // The layout is cloned because its position and visibility are changed below, and the template
  // must stay as it is for the next menu.
  const RCPtr<LLayoutDescriptor> layout = mTemplate->GetLayoutDescriptor().IsNull()
                                              ? RCPtr<LLayoutDescriptor>(new LLayoutDescriptor())
                                              : mTemplate->GetLayoutDescriptor()->Clone();
  const std::vector<RCPtr<LComboMenu>> menus = TopLevelMenus();
  // The first menu after the fixed ones takes the template child's place; every other follows
  // the last menu.
  const bool templatePlace = mTemplateChild && menus.size() == mFixedCount;
  if (!templatePlace && !menus.empty()) {
    layout->positionX =
        LLayoutDescriptor::PositionRule{0.0f, 2, menus.back()->GetName(), 1.0f, 0.0};
  }
  // Set in all cases, as the template itself may be hidden.
  layout->visible = true;
  const RCPtr<LControlDescriptor> copy = factory->CloneControlDescriptor(mTemplate, layout, name);
  const ControlRCPtr made = factory->CreateControl(copy, keep);
  const RCPtr<LComboMenu> menu = RCPtr<LComboMenu>::Downcast(made);
  if (menu.IsNull()) {
    // A template of another class makes no top-level menu.
    if (!made.IsNull()) made->Close();
    return E_FAIL;
  }
  AdoptMenu(menu);
  return 0;
}

// Adds a menu at the end and moves contents, not controls, to open the gap. With one fixed menu F
// and dynamic A, B, inserting X before A first gives F, A, B, X. The last control then takes B's
// items, label and name, the one before it takes A's, and the control at n = 1 becomes X. The
// result is the index among the dynamic menus, here 1 - 1 = 0.
int32_t LMainMenu::InsertTopLevelMenu(const WideString& before, const WideString& name,
                                      const WideString& label, const RCPtr<LMenuDescriptor>& menu) {
  std::vector<RCPtr<LComboMenu>> menus = TopLevelMenus();
  // This count is also the index the appended menu will have, so with an empty before the loop
  // below has nothing to move.
  size_t n = menus.size();
  if (!before.IsEmpty()) {
    n = menus.size();
    for (size_t i = menus.size(); i-- > 0;) {
      if (menus[i]->GetName() == before) {
        n = i;
        break;
      }
    }
    // An unknown name is refused, and so is a fixed menu's, because dynamic menus may not stand
    // among the fixed ones.
    if (n == menus.size() || n < mFixedCount) return E_INVALIDARG;
  }
  const ZQRESULT added = AddTopLevelMenu(name);
  if (Failed(added)) return added;
  const ControlRCPtr keep(this);
  menus = TopLevelMenus();
  // A menu without items moves on as an empty menu, so that the popup it reaches drops the
  // items it showed before (a popup takes no null menu).
  const auto itemsOf = [](const RCPtr<LMenuDescriptor>& m) {
    return m.IsNull() ? RCPtr<LMenuDescriptor>(new LMenuDescriptor()) : m;
  };
  // The contents move one place to the right; the names go with them, through a temporary
  // name so that no two menus bear one name at any moment.
  for (size_t b = menus.size() - 1; b > n; --b) {
    const RCPtr<LComboMenu>& from = menus[b - 1];
    const RCPtr<LComboMenu>& to = menus[b];
    const RCPtr<LPopupMenu> fromPopup = from->GetPopup(), toPopup = to->GetPopup();
    if (!fromPopup.IsNull() && !toPopup.IsNull()) toPopup->SetMenu(itemsOf(fromPopup->GetMenu()));
    to->SetText(from->GetLabelText());
    const WideString oldName = from->GetName();
    mChildren.RenameChild(ControlRCPtr(from.Get()), oldName + WideString(u"_"));
    mChildren.RenameChild(ControlRCPtr(to.Get()), oldName);
  }
  const RCPtr<LComboMenu>& placed = menus[n];
  placed->SetText(label);
  if (const RCPtr<LPopupMenu> popup = placed->GetPopup(); !popup.IsNull()) {
    popup->SetMenu(itemsOf(menu));
  }
  mChildren.RenameChild(ControlRCPtr(placed.Get()), name);
  UpdateLayout();
  return int32_t(n) - int32_t(mFixedCount);
}

int32_t LMainMenu::InsertTopLevelMenuAt(uint32_t index, const WideString& name,
                                        const WideString& label,
                                        const RCPtr<LMenuDescriptor>& menu) {
  if (index > GetTopLevelMenuCount() - mFixedCount) return E_INVALIDARG;
  // An index equal to the number of dynamic menus finds no menu and so an empty name, which
  // InsertTopLevelMenu takes as "at the end".
  return InsertTopLevelMenu(GetTopLevelMenuName(index), name, label, menu);
}

ZQRESULT LMainMenu::AddChild(const ControlRCPtr& child,
                             const RCPtr<LControlDescriptor>& descriptor) {
  if (!child.IsNull()) {
    // A menu the new skin does not name (a dynamic one) is dropped; ApplyDescriptor makes it
    // again.
    if (descriptor.IsNull()) return 0;
    const ZQRESULT result = LControl::AddChild(child, descriptor);
    if (mTemplate.IsNull() && dynamic_cast<LComboMenu*>(child.Get()) != nullptr) {
      mTemplate = descriptor;
    }
    return result;
  }
  // A descriptor without an existing child makes no control here; all that is kept of it is a
  // possible template.
  if (!descriptor.IsNull() && descriptor->GetControlName() == WideString(u"templateMenu")) {
    mTemplate = descriptor;
    mTemplateChild = true;
  }
  return 0;
}

// Before creation this is the plain base behaviour, and Initialize sets up the menus later.
// Afterwards the dynamic menus are carried over by their items, label and name, as their controls
// do not survive the change.
ZQRESULT LMainMenu::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) {
  if (!IsCreated()) return LControl::ApplyDescriptor(descriptor);
  const ControlRCPtr keep(this);
  struct Saved {
    RCPtr<LMenuDescriptor> menu;
    WideString label, name;
  };
  std::vector<Saved> saved;
  const std::vector<RCPtr<LComboMenu>> menus = TopLevelMenus();
  for (size_t i = mFixedCount; i < menus.size(); ++i) {
    const RCPtr<LPopupMenu> popup = menus[i]->GetPopup();
    saved.push_back(Saved{popup.IsNull() ? RCPtr<LMenuDescriptor>() : popup->GetMenu(),
                          menus[i]->GetLabelText(), menus[i]->GetName()});
  }
  // The template comes from the new skin: its "templateMenu" child, else its last fixed menu
  // (as at creation); a skin with neither keeps the one there was.
  const RCPtr<LControlDescriptor> oldTemplate = mTemplate;
  const bool oldTemplateChild = mTemplateChild;
  mTemplate = nullptr;
  mTemplateChild = false;
  const ZQRESULT result = LControl::ApplyDescriptor(descriptor);
  // The fixed menus are the ones the new skin kept (it creates none of its own).
  const std::vector<RCPtr<LComboMenu>> kept = TopLevelMenus();
  // Updated before the saved menus are added: AddTopLevelMenu compares it with the number of menus
  // to tell whether the first dynamic one takes the template child's place.
  mFixedCount = uint32_t(kept.size());
  if (!mTemplateChild) {
    mTemplate = kept.empty() ? oldTemplate : kept.back()->GetControlDescriptor();
    if (kept.empty()) mTemplateChild = oldTemplateChild;
  }
  for (size_t i = 0; i < saved.size(); ++i) {
    // Each call appends, so the saved order is kept; a menu that cannot be made is left out and
    // the others still follow.
    if (Failed(AddTopLevelMenu(saved[i].name))) continue;
    const RCPtr<LComboMenu> menu = RCPtr<LComboMenu>::Downcast(GetChild(saved[i].name));
    if (menu.IsNull()) continue;
    if (const RCPtr<LPopupMenu> popup = menu->GetPopup();
        !popup.IsNull() && !saved[i].menu.IsNull()) {
      popup->SetMenu(saved[i].menu);
    }
    menu->SetText(saved[i].label);
  }
  return result;
}

void LMainMenu::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
  if (conditions.IsNull()) return;
  // Only the moment when the focus enters the bar matters; later changes inside it stop here.
  if ((conditions->mNewConditions & kContainsFocus) == 0 ||
      (conditions->mOldConditions & kContainsFocus) != 0) {
    return;
  }
  const LInputRootWindow* input = GetInputRoot(*this);
  if (input == nullptr) return;
  // The control before the bar: a move inside the bar leaves the one found before.
  const RCPtr<LControl>& previous = input->GetPreviousFocusControl();
  for (const LControl* c = previous.Get(); c != nullptr; c = c->GetParent().Get()) {
    if (c == this) return;
  }
  mReturnFocus = previous;
}

void LMainMenu::OnRootWindowAttached() {
  const RCPtr<LControlRootWindow>& window = GetRootWindow();
  auto* queue = dynamic_cast<LNotificationQueue*>(window.Get());
  // Covers the menus present when the window is attached; those added later get their receiver in
  // AdoptMenu. A window that is no notification queue leaves the receivers as they are.
  if (queue != nullptr) {
    const std::vector<RCPtr<LComboMenu>> menus = TopLevelMenus();
    for (size_t i = menus.size(); i-- > 0;) {
      if (const RCPtr<LPopupMenu> popup = menus[i]->GetPopup(); !popup.IsNull()) {
        popup->SetCommandReceiver(RCPtr<LNotificationQueue>(queue));
      }
    }
  }
  LControl::OnRootWindowAttached();
}

}  // namespace ZQ
