/*
 * Runs a menu as a list of rows and chains nested popups into one unit. A menu is stored, its
 * empty shortcut texts are filled from key bindings, and its items become rows whose widths size
 * the popup. Selection changes, keys and a hover delay polled on idle passes open or close one
 * child popup per level, built from the parent's own descriptor. Choosing an item hands focus
 * back, hides the popup, sends the command and then closes the chain from the top. Two flags steer
 * focus: mKeepOpenOnce lets one SetFocus pass without closing, and mClosing stops a close from
 * being started again.
 */
#include "zq/controls/PopupMenu.h"

#include <algorithm>
#include <cmath>

#include "zq/control/ControlFactory.h"
#include "zq/control/FontText.h"
#include "zq/controls/ComboMenu.h"
#include "zq/controls/HandlerDispatch.h"
#include "zq/controls/MainMenu.h"
#include "zq/notification/NotificationNames.h"
#include "zq/render/Renderer.h"
#include "zq/system/ApplicationShell.h"
#include "zq/system/GlobalHotKeyManager.h"

namespace ZQ {

namespace {

constexpr uint32_t kKeyLeft = 0x20250000, kKeyRight = 0x20270000, kKeyEscape = 0x201b0000;

// Cut to 32 bits, so the value wraps; use it just in unsigned differences, as OnIdle does. Without
// an application it is 0.
uint32_t NowTicks() {
  const LControlApplication* app = GetControlApplication();
  return app != nullptr ? uint32_t(app->GetMilliseconds()) : 0;
}

// The limit is applied before the cast, so that the conversion to int32_t sees the limited value
// and not the raw double.
int32_t Round(double v) {
  return int32_t(LimitCoordinate(RoundHalfAway(v)));
}

// The first key bound to the name in the table, as menu text; empty when none.
WideString KeyTextOf(const KeyBindingTable& table, const char16_t* name) {
  const Array<KeyCode> keys = table.GetKeys(name);
  return keys.GetCount() > 0 ? KeyCode::GetDisplayText(keys.GetAt(0).code) : WideString();
}

}  // namespace

LPopupMenu::LPopupMenu(const ControlRCPtr& parent, const WideString& name)
    : LCheckedListBox(parent, name) {}

// The handler map was built with a plain pointer to this popup, so it is told to drop it before
// the object goes. The null row means "whichever row", so a help text still in the status line is
// taken back too.
LPopupMenu::~LPopupMenu() {
  if (mPopupHandlers) mPopupHandlers->ClearOwner();
  RestoreHelpText(nullptr);
}

// The popup's own row subscriptions get the first look; what they don't settle goes on to the
// list.
NHRESULT LPopupMenu::OnNotification(const NotificationDistributorRCPtr& distributor,
                                    const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(mPopupHandlers, IsCreated(), distributor, notification, result)) {
    return result;
  }
  return LCheckedListBox::OnNotification(distributor, notification);
}

ZQRESULT LPopupMenu::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                           NotificationID id) {
  if (mPopupHandlers) mPopupHandlers->Erase(distributor.Get(), id);
  return LCheckedListBox::OnDistributorDetached(distributor, id);
}

// ---- creation ----

ZQRESULT LPopupMenu::Initialize() {
  // Hover selection before the list builds its rows, so that they are made for it.
  SetHoverSelect(true);
  if (Failed(LCheckedListBox::Initialize())) return E_FAIL;
  // Made after the base has built its rows. While the base runs, the map is null and
  // CreateItemControl skips its subscription, so the loop below subscribes to those first rows;
  // rows made later are subscribed there.
  mPopupHandlers = std::make_unique<LControlHandlerMap<LPopupMenu>>(this);
  for (uint32_t r = 0; r < GetRowCount(); ++r) {
    mPopupHandlers->RegisterForNotification(&LPopupMenu::OnRowHoverChanged,
                                            NotificationDistributorRCPtr(GetItemControl(r).Get()),
                                            NID_HOVER_CONDITION_CHANGE);
  }
  ApplySizeLimits();
  SetFocusScope(true);
  SetHoverSelect(true);
  const RCPtr<LStringTable> table = GetStringTable();
  // Without a string table the popup starts with no menu and waits for SetMenu; 1 is still a
  // success.
  if (table.IsNull()) return 1;
  Array<LStringTable::TextPair> pairs;
  table->GetEntriesWithPrefix(WideString(), pairs);
  LMenuDescriptor::StringPairs entries;
  for (uint32_t i = 0; i < pairs.GetCount(); ++i) {
    entries.emplace_back(pairs.GetAt(i).first, pairs.GetAt(i).second);
  }
  if (entries.empty()) return 1;
  // From here on the steps are those of SetMenu: drop the selection and sub-menu that refer to the
  // old menu, store a copy, fill the shortcut texts, build the rows.
  const RCPtr<LMenuDescriptor> menu = LMenuDescriptor::CreateFromStringTable(entries);
  if (menu.IsNull()) return E_INVALIDARG;
  ClearSelection();
  CloseSubMenu();
  StoreMenu(menu->Clone());
  AssignHotKeyTexts(mMenu);
  return RebuildRows();
}

ZQRESULT LPopupMenu::OnSkinApplied() {
  // A sub-menu is a child of its parent popup but lies beside it, so clipping to the parent would
  // cut it off. The popup also starts hidden, which lets the first SetVisible(true) count as a
  // change and ask the updater.
  SetClipToParent(false);
  SetVisible(false);
  ApplySizeLimits();
  return 0;
}

// The base's result is what the caller gets; the outcome of rebuilding the rows is not reported.
ZQRESULT LPopupMenu::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) {
  const ZQRESULT result = LCheckedListBox::ApplyDescriptor(descriptor);
  // The new looks come in unshown; a popup shows its first whatever its focus.
  if (Succeeded(result) && GetLookCount() > 0 && GetActiveLookIndex() < 0) SetLook(0);
  if (Succeeded(result) && !mMenu.IsNull() && IsCreated()) {
    // The rows were made again from the new skin's template (CreateItemControl subscribed
    // to them): measure them again.
    mRowMargin = -1;
    ClearSelection();
    RebuildRows();
  }
  return result;
}

// Gives the popup a minimum size on an axis where the layout sets none: its present width, or the
// height of one item. With no minimum height and an item height of 22, the minimum becomes 22. An
// axis with both limits set is left alone. The row margin is dropped as well, so the next
// RebuildRows measures it anew.
void LPopupMenu::ApplySizeLimits() {
  for (int32_t axis = 0; axis < 2; ++axis) {
    LLayoutDescriptor::SizeLimitRule minimum, maximum;
    if (Failed(GetLayoutSizeLimits(axis, minimum, maximum))) continue;
    if (minimum.absolute != 0 && maximum.absolute != 0) continue;
    if (minimum.absolute == 0) {
      minimum.absolute = axis == 0 ? std::trunc(GetBounds().width) : double(GetItemHeight());
      minimum.relativeFactor = 0.0f;
    }
    SetLayoutSizeLimits(axis, minimum, maximum);
  }
  mRowMargin = -1;
}

// ---- the menu and its rows ----

void LPopupMenu::StoreMenu(const RCPtr<LMenuDescriptor>& menu) {
  mMenu = menu;
}

// Works on a clone, because shortcut texts, labels and check marks are written into the stored
// menu and must not show up in the caller's. The selection and sub-menu are dropped first, as both
// refer to items of the old menu.
ZQRESULT LPopupMenu::SetMenu(const RCPtr<LMenuDescriptor>& menu) {
  if (menu.IsNull()) return E_INVALIDARG;
  const ControlRCPtr keep(this);
  ClearSelection();
  CloseSubMenu();
  StoreMenu(menu->Clone());
  AssignHotKeyTexts(mMenu);
  return RebuildRows();
}

// Unlike SetMenu this doesn't clone: the sub-menu shares the item with its parent's menu, so
// states written here stay in the parent's tree and are still there when the sub-menu is opened
// again.
void LPopupMenu::SetMenuFromParentItem(const RCPtr<LMenuDescriptor>& item) {
  CloseSubMenu();
  StoreMenu(item);
  AssignHotKeyTexts(mMenu);
  RebuildRows();
}

// Null for an index out of range or without a menu; callers rely on this instead of checking
// first.
RCPtr<LMenuItemDescriptor> LPopupMenu::GetMenuItem(uint32_t index) const {
  if (mMenu.IsNull() || index >= mMenu->GetItemCount()) return {};
  return mMenu->GetItem(index);
}

RCPtr<LMenuItemDescriptor> LPopupMenu::GetCurrentItem() const {
  return mEndIndex >= 0 ? GetMenuItem(uint32_t(mEndIndex)) : RCPtr<LMenuItemDescriptor>();
}

// The last row serves as the sample for fonts and margins. Null while no row has been made, or
// when the row is of another class.
RCPtr<LMenuListBoxItem> LPopupMenu::GetTemplateRow() const {
  if (GetRowCount() == 0) return {};
  return RCPtr<LMenuListBoxItem>::Downcast(ControlRCPtr(GetItemControl(GetRowCount() - 1).Get()));
}

// Order matters: the item count comes first, then the layout that makes the rows, then the
// measuring that needs a row, and last the width that needs the measurements. An empty menu
// returns 1 and keeps the old width.
ZQRESULT LPopupMenu::RebuildRows() {
  if (mMenu.IsNull()) return 0;
  const ControlRCPtr keep(this);
  const uint32_t count = mMenu->GetItemCount();
  SetItemCount(int32_t(count));
  // The list fits its height to the items; the layout makes the rows for it.
  UpdateLayout();
  if (count == 0 || GetRowCount() == 0) return 1;
  const RCPtr<LMenuListBoxItem> row = GetTemplateRow();
  if (row.IsNull()) return E_FAIL;
  // The margin is what a row needs besides its texts: the space right of the shortcut label, the
  // check box up to its right edge, and 20 more. For a row 200 wide, a label ending at 190 and a
  // box ending at 18 it is 10 + 18 + 20 = 48. It is kept until something sets it to -1, since the
  // popup's width, and so the row's, changes below.
  if (mRowMargin < 0) {
    const RCPtr<LButton> box = row->GetCheckBox();
    const RCPtr<LLabel> label = row->GetHotKeyLabel();
    const RectD& r = row->GetBounds();
    const double labelEnd =
        label.IsNull() ? r.width : label->GetBounds().x + label->GetBounds().width;
    const double boxEnd = box.IsNull() ? 0.0 : box->GetBounds().x + box->GetBounds().width;
    mRowMargin = int32_t(std::trunc(r.width - labelEnd)) + int32_t(std::trunc(boxEnd)) + 20;
  }
  mSeparatorCount = 0;
  mContentWidth = 0;
  ClearSelection();
  for (uint32_t i = 0; i < count; ++i) {
    const RCPtr<LMenuItemDescriptor>& item = mMenu->GetItem(i);
    const bool separator = item->IsSeparator();
    SetItemInfo(i, RCPtr<LTaggableObject>(item.Get()), 0.0, item->GetItemCount() > 0, separator);
    SetItemChecked(i, item->IsChecked());
    SetItemSeparator(i, separator);
    if (separator) ++mSeparatorCount;
    const int32_t r = GetRowOfItem(i);
    // A negative row means that no row control shows this item at the moment; its width still
    // counts, as GetItemWidth measures from the item and the sample row.
    if (r >= 0) {
      GetItemControl(uint32_t(r))->UpdateLayout();
    }
    mContentWidth = std::max(mContentWidth, GetItemWidth(i));
  }
  // The popup's width: its frame plus the widest row.
  LLayoutDescriptor::PositionRule position;
  LLayoutDescriptor::SizeRule size;
  bool docked = false;
  if (Succeeded(GetLayoutPlacement(0, position, size, &docked))) {
    // The frame is what the popup's bounds have beyond its client area; without it the widest row
    // would be short by that amount.
    const double frame = GetBounds().width - GetClientRect().width;
    size = LLayoutDescriptor::SizeRule{2, WideString(), 0.0f,
                                       GetClientExtent().x + double(mContentWidth) + frame};
    SetLayoutPlacement(0, position, size, docked);
    UpdateLayout();
  }
  RefreshRowsFrom(0);
  return 0;
}

// Sums the label and shortcut widths, rounds, then adds the margin: 80.4 + 40.3 gives 121, and
// with a margin of 48 the row needs 169. A separator needs the margin alone. Without a renderer or
// font the texts count as 0.
int32_t LPopupMenu::GetItemWidth(uint32_t index) {
  const RCPtr<LMenuItemDescriptor> item = GetMenuItem(index);
  const RCPtr<LMenuListBoxItem> row = GetTemplateRow();
  if (item.IsNull() || row.IsNull()) return 0;
  LMeasurementRenderer* renderer = GetMeasurementRenderer();
  float width = 0.0f;
  const auto measure = [&](const WideString& text, const RCPtr<LFont>& font) {
    if (renderer == nullptr || font.IsNull() || text.IsEmpty()) return;
    RectT<float> box;
    renderer->MeasureText(box, text, *font, 0, uint32_t(text.GetLength()));
    width += box.width;
  };
  if (!item->IsSeparator()) {
    measure(item->ToString(), row->GetFont());
    const RCPtr<LLabel> label = row->GetHotKeyLabel();
    if (!label.IsNull()) measure(item->GetShortcutText(), label->GetFont());
  }
  // The margin is -1 while unmeasured; the maximum keeps that mark from taking a pixel off the
  // width.
  return Round(width) + std::max(mRowMargin, 0);
}

// Items with sub-items qualify too. SelectFirstItemOf uses this same test to step over separators
// and disabled items.
bool LPopupMenu::IsItemSelectable(uint32_t index) {
  const RCPtr<LMenuItemDescriptor> item = GetMenuItem(index);
  return !item.IsNull() && item->IsEnabled() && !item->IsSeparator();
}

ZQRESULT LPopupMenu::CreateItemControl() {
  const ZQRESULT result = LCheckedListBox::CreateItemControl();
  // The row just made is the last one. Without this subscription its help text and hovered check
  // mark would not follow the mouse.
  if (Succeeded(result) && mPopupHandlers && GetRowCount() > 0) {
    mPopupHandlers->RegisterForNotification(
        &LPopupMenu::OnRowHoverChanged,
        NotificationDistributorRCPtr(GetItemControl(GetRowCount() - 1).Get()),
        NID_HOVER_CONDITION_CHANGE);
  }
  return result;
}

ZQRESULT LPopupMenu::UpdateItemControl(uint32_t index, int32_t& row) {
  const ZQRESULT result = LCheckedListBox::UpdateItemControl(index, row);
  // The base fills in the row that shows the item; a negative one leaves nothing to dress.
  if (Failed(result) || row < 0) return result;
  const RCPtr<LMenuListBoxItem> control =
      RCPtr<LMenuListBoxItem>::Downcast(ControlRCPtr(GetItemControl(uint32_t(row)).Get()));
  if (control.IsNull()) return result;
  const RCPtr<LLabel> label = control->GetHotKeyLabel();
  const RCPtr<LMenuItemDescriptor> item = GetMenuItem(index);
  if (!item.IsNull()) {
    if (!label.IsNull()) label->SetText(item->GetShortcutText());
    // A disabled separator is not marked as disabled, so it keeps its normal look.
    control->SetItemDisabled(!item->IsEnabled() && !item->IsSeparator());
    // An item that is checked and hovered gets look 8, checked alone 7, unchecked 0. The hover
    // state is read here, which is why OnRowHoverChanged calls this method again on each change.
    const uint32_t check =
        !item->IsChecked() ? kCheckOff : (control->IsHovered() ? kCheckOnHover : kCheckOn);
    control->SetCheckBoxLook(check, true);
  } else {
    // A row with no item behind it is blanked, or it would keep the shortcut and check mark of the
    // item it showed before.
    if (!label.IsNull()) label->SetText(WideString());
    control->SetItemDisabled(false);
    control->SetEnabled(false);
    control->SetRowLook(0, true);
    control->SetCheckBoxLook(kCheckOff, true);
  }
  control->ShareTextColour();
  return result;
}

NHRESULT LPopupMenu::OnRowHoverChanged(const NotificationDistributorRCPtr& distributor,
                                       const ConstNotificationRCPtr& notification) {
  // The status line follows the hovered row's help text; the row's check mark follows the
  // hover.
  const auto* c = dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get());
  const auto* row = dynamic_cast<LListBoxItem*>(distributor.Get());
  if (c == nullptr || row == nullptr) return NH_FORWARD_TO_BASE;
  // Both bits are treated as one state, so a row going from hovered to highlighted counts as no
  // change and its help text is not pushed again. Each path returns NH_FORWARD_TO_BASE, so the
  // list's own handling still takes place.
  const bool was = (c->mOldConditions & kHoverOrHighlighted) != 0;
  const bool now = (c->mNewConditions & kHoverOrHighlighted) != 0;
  if (was == now) return NH_FORWARD_TO_BASE;
  const ControlRCPtr keep(this);
  const int32_t index = GetItemIndexOfRowControl(row);
  if (now) {
    const RCPtr<LMenuItemDescriptor> item =
        index >= 0 ? GetMenuItem(uint32_t(index)) : RCPtr<LMenuItemDescriptor>();
    if (!item.IsNull() && !item->GetSecondaryText().IsEmpty()) {
      ShowHelpText(row, item->GetSecondaryText());
    }
  } else {
    RestoreHelpText(row);
  }
  if (index >= 0) {
    int32_t unused = -1;
    UpdateItemControl(uint32_t(index), unused);
  }
  return NH_FORWARD_TO_BASE;
}

void LPopupMenu::ShowHelpText(const LListBoxItem* row, const WideString& text) {
  IApplicationShell* shell = GetApplicationShell();
  if (shell == nullptr) return;
  // Posted: shown at the next idle pass. One text of this popup at a time: a row hovered
  // before the last one was left replaces it.
  if (Succeeded(shell->SetStatusText(text, false))) mHelpRow = row;
}

// A null row matches whichever row is shown. When row B is entered before row A is left, mHelpRow
// is already B, so A's late call does nothing and B's text stays. Clearing mHelpRow before the
// shell is called makes a second call harmless.
void LPopupMenu::RestoreHelpText(const LListBoxItem* row) {
  if (mHelpRow == nullptr || (row != nullptr && row != mHelpRow)) return;
  mHelpRow = nullptr;
  if (IApplicationShell* shell = GetApplicationShell()) shell->RestoreStatusText(false);
}

// ---- hot keys and item states ----

ZQRESULT LPopupMenu::AssignHotKeyTexts(const RCPtr<LMenuDescriptor>& menu) {
  const RCPtr<LNotificationReceiver> receiver = GetCommandReceiver();
  if (menu.IsNull() || receiver.IsNull()) return E_FAIL;
  if (!mReceiver.IsNull() && GetRootWindow().IsNull()) return E_FAIL;
  const LControl* local = nullptr;
  LInputRootWindow* root = nullptr;
  if (mReceiver.IsNull()) {
    local = dynamic_cast<const LControl*>(receiver.Get());
    root = local != nullptr ? GetInputRoot(*local) : nullptr;
  } else {
    // The window's keys count when the receiver is where the window's keys go.
    LInputRootWindow* mine = GetInputRoot(*this);
    if (mine != nullptr && mine->GetHotKeyManager()->GetTarget().Get() == receiver.Get()) {
      root = mine;
    }
  }
  LControlApplication* app = GetControlApplication();
  const LGlobalHotKeyManager* global = app != nullptr ? app->GetHotKeyManager() : nullptr;
  // The lambda takes itself as an argument in order to recurse. An item with sub-items gets no
  // text of its own; its leaves do, so a sub-menu opened later finds its texts filled in.
  const auto assign = [&](const auto& self, LMenuDescriptor& m) -> void {
    for (uint32_t i = 0; i < m.GetItemCount(); ++i) {
      const RCPtr<LMenuItemDescriptor>& item = m.GetItem(i);
      if (item->GetItemCount() > 0) {
        self(self, *item);
        continue;
      }
      // A text already present is kept, whether it came with the menu or from an earlier run.
      if (!item->GetShortcutText().IsEmpty()) continue;
      const char16_t* name = item->GetNotificationName().GetString();
      WideString text;
      if (local != nullptr && local->HasHotKey(name)) {
        text = KeyTextOf(const_cast<LControl*>(local)->GetLocalHotKeys(), name);
      } else if (root != nullptr && root->GetHotKeyManager()->GetBindings().HasNotification(name)) {
        text = KeyTextOf(root->GetHotKeyManager()->GetBindings(), name);
      } else if (global != nullptr && global->GetBindings().HasNotification(name)) {
        text = KeyTextOf(global->GetBindings(), name);
      }
      item->SetShortcutText(text);
    }
  };
  assign(assign, *menu);
  return 0;
}

ZQRESULT LPopupMenu::UpdateMenuItems() {
  // Without an updater set, the receiving control is asked for one and the answer is kept for
  // later calls. A receiver that is not a control leaves the items as they are.
  if (mUpdater.IsNull()) {
    const RCPtr<LControl> control =
        RCPtr<LControl>::Downcast(RCPtr<LNotificationReceiver>(GetCommandReceiver()));
    if (control.IsNull()) return 0;
    mUpdater = control->GetMenuItemUpdater();
  }
  if (mMenu.IsNull()) return 0;
  const ControlRCPtr keep(this);
  // The updater is called back below and may replace mMenu or mUpdater; these references keep both
  // objects alive until the loop ends.
  const RCPtr<LMenuDescriptor> menu = mMenu;
  const RCPtr<LMenuItemUpdater> updater = mUpdater;
  ClearSelection();
  for (uint32_t i = menu->GetItemCount(); i-- > 0;) {
    const RCPtr<LMenuItemDescriptor> item = menu->GetItem(i);
    if (item->GetItemCount() > 0 || item->IsSeparator()) continue;
    MenuItemState state;
    // The record is filled from the item before the updater sees it, so fields it leaves alone
    // keep their value and ApplyItemState then finds no change.
    menu->GetItemState(i, state);
    updater->UpdateMenuItem(menu, i, item->GetNotificationName(), state);
    // The control asked may have given the popup another menu: the answers were for the old.
    if (mMenu.Get() != menu.Get()) break;
    ApplyItemState(i, state);
  }
  return 0;
}

ZQRESULT LPopupMenu::ApplyItemState(uint32_t index, const MenuItemState& state) {
  const RCPtr<LMenuItemDescriptor> item = GetMenuItem(index);
  if (item.IsNull()) return E_INVALIDARG;
  // Stopping here spares the rows a refresh when nothing differs.
  if (item->IsEnabled() == state.enabled && item->IsChecked() == state.checked &&
      item->GetLabel() == state.label) {
    return 1;
  }
  // A separator ignores both states, and an item with sub-items can be enabled or disabled but not
  // checked.
  if (!item->IsSeparator()) {
    item->SetEnabled(state.enabled);
    if (item->GetItemCount() == 0) item->SetChecked(state.checked);
  }
  // A new label can change the widest row, so the whole popup is measured again; the enabled and
  // checked states are written before this so that the rebuilt rows show them.
  if (item->GetLabel() != state.label) {
    item->SetLabel(state.label);
    RebuildRows();
  }
  SetItemChecked(index, item->IsChecked());
  int32_t unused = -1;
  UpdateItemControl(index, unused);
  return 0;
}

// ---- receivers and the chain ----

void LPopupMenu::SetMenuReceiver(const RCPtr<LNotificationReceiver>& receiver) {
  // The first receiver wins; later ones, and null, are ignored without an error.
  if (!receiver.IsNull() && mReceiver.IsNull()) mReceiver = receiver;
}

ZQRESULT LPopupMenu::SetCommandReceiver(const RCPtr<LNotificationQueue>& queue) {
  if (queue.IsNull()) return E_INVALIDARG;
  if (!mReceiver.IsNull()) return E_FAIL;
  mReceiver = RCPtr<LNotificationReceiver>(queue->GetPostingReceiver().Get());
  // Which window keys count depends on the receiver, so texts still empty are looked up again, and
  // the rows are sized anew for them.
  if (!mMenu.IsNull()) {
    AssignHotKeyTexts(mMenu);
    RebuildRows();
  }
  return 0;
}

// Popup ancestors are skipped, so a sub-menu without a receiver of its own ends at the same
// control as its top popup.
RCPtr<LNotificationReceiver> LPopupMenu::GetCommandReceiver() const {
  if (!mReceiver.IsNull()) return mReceiver;
  for (LControl* c = GetParent().Get(); c != nullptr; c = c->GetParent().Get()) {
    if (dynamic_cast<LPopupMenu*>(c) == nullptr) return RCPtr<LNotificationReceiver>(c);
  }
  return {};
}

bool LPopupMenu::IsSubMenu() const {
  return dynamic_cast<LPopupMenu*>(GetParent().Get()) != nullptr;
}

RCPtr<LPopupMenu> LPopupMenu::GetParentPopup() const {
  return RCPtr<LPopupMenu>::Downcast(GetParent());
}

RCPtr<LPopupMenu> LPopupMenu::GetTopPopup() {
  RCPtr<LPopupMenu> top(this);
  for (RCPtr<LPopupMenu> p = GetParentPopup(); !p.IsNull(); p = p->GetParentPopup()) top = p;
  return top;
}

// Walks down through the open sub-menus, then up through the parent popups. The popup itself and
// null are not related.
bool LPopupMenu::IsRelatedMenu(const LPopupMenu* popup) const {
  if (popup == nullptr || popup == this) return false;
  for (const LPopupMenu* s = mSubMenu.Get(); s != nullptr; s = s->mSubMenu.Get()) {
    if (s == popup) return true;
  }
  for (RCPtr<LPopupMenu> p = GetParentPopup(); !p.IsNull(); p = p->GetParentPopup()) {
    if (p.Get() == popup) return true;
  }
  return false;
}

// ---- showing and placing ----

void LPopupMenu::PlaceAtRoot(double x, double y) {
  for (int32_t axis = 0; axis < 2; ++axis) {
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    bool docked = false;
    if (Failed(GetLayoutPlacement(axis, position, size, &docked))) continue;
    position.relative = 0.0f;
    SetLayoutPlacement(axis, position, size, true);
  }
  UpdateLayout();
  // The rule's offset is relative to the parent's client area: correct it by what the layout
  // made of it.
  const PointD now = GetRootPosition();
  for (int32_t axis = 0; axis < 2; ++axis) {
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    bool docked = false;
    if (Failed(GetLayoutPlacement(axis, position, size, &docked))) continue;
    // Positions are in scaled pixels and the rule's offset is not, hence the division. Wanting x =
    // 300 and finding 340 at scale 2 changes the offset by -20.
    position.absolute += (axis == 0 ? x - now.x : y - now.y) / GetScaleFactor();
    SetLayoutPlacement(axis, position, size, true);
  }
  UpdateLayout();
}

ZQRESULT LPopupMenu::ShowAtCursor() {
  const ControlRCPtr keep(this);
  // Shown before it is placed: showing asks about the items, and the answers may change the
  // labels and with them the width that decides where the popup fits.
  SetVisible(true);
  const LInputRootWindow* input = GetInputRoot(*this);
  const PointT<int32_t> cursor = input != nullptr ? input->GetCursorPosition() : PointT<int32_t>{};
  const RCPtr<LControlRootWindow>& window = GetRootWindow();
  const RectL area = window.IsNull() ? RectL{} : window->GetWindowRect();
  const RectD& own = GetBounds();
  // Pulls the popup back inside the window: at 950 with a width of 120 and room for 1000 it goes
  // to 880. One larger than the room starts at 0, so its top-left part stays visible.
  const auto fit = [](double v, double size, double room) {
    if (v + size > room) v = room - size;
    return v < 0 ? 0.0 : v;
  };
  PlaceAtRoot(fit(cursor.x, own.width, area.width), fit(cursor.y, own.height, area.height));
  if (!HasFocus()) {
    // SetFocus closes a menu that already has or contains the focus; the flag exempts this one
    // call.
    mKeepOpenOnce = true;
    SetFocus(1);
  }
  return 0;
}

ZQRESULT LPopupMenu::OpenSubMenu(uint32_t index) {
  const RCPtr<LMenuItemDescriptor> item = GetMenuItem(index);
  if (item.IsNull() || item->GetItemCount() == 0) return E_INVALIDARG;
  const ControlRCPtr keep(this);
  CloseSubMenu();
  LControlApplication* app = GetControlApplication();
  LControlFactory* factory = app != nullptr ? app->GetControlFactory() : nullptr;
  const RCPtr<LControlDescriptor>& own = GetControlDescriptor();
  if (factory == nullptr || own.IsNull()) return E_FAIL;
  // A clone, because the order is changed next and the popup's own layout must keep its value.
  const RCPtr<LLayoutDescriptor> layout = own->GetLayoutDescriptor().IsNull()
                                              ? RCPtr<LLayoutDescriptor>(new LLayoutDescriptor())
                                              : own->GetLayoutDescriptor()->Clone();
  layout->lOrder = INT32_MAX;
  const RCPtr<LControlDescriptor> copy =
      factory->CloneControlDescriptor(own, layout, WideString(u"submenu"));
  // CloseSubMenu only defers the removal of the child; it is taken out now so that the old and the
  // new "submenu" are not children at the same time.
  RemovePendingChildren();
  mKeepOpenOnce = true;
  const RCPtr<LPopupMenu> sub =
      RCPtr<LPopupMenu>::Downcast(factory->CreateControl(copy, ControlRCPtr(this)));
  if (sub.IsNull()) return E_FAIL;
  mSubMenuItem = RCPtr<LMenuDescriptor>(item.Get());
  mSubMenu = sub;
  // Set before the menu is handed over, since AssignHotKeyTexts picks the key tables by the
  // receiver.
  sub->mReceiver = mReceiver;
  sub->mCloseOnChoose = mCloseOnChoose;
  sub->SetMenuFromParentItem(mSubMenuItem);
  // Shown before it is placed: showing asks about the items, and the answers may change the
  // labels and with them the width that decides on which side the sub-menu fits.
  sub->mUpdater = mUpdater;
  sub->SetVisible(true);

  // Beside the item's row; to the left when the window has no room on the right (and back to
  // the right when the left has none either); moved up when it would leave the bottom.
  const RectD row = GetItemBounds(index);
  const RectD client = GetClientRect();
  const RCPtr<LControlRootWindow>& window = GetRootWindow();
  const RectL area = window.IsNull() ? RectL{} : window->GetWindowRect();
  const PointD origin = GetRootPosition();
  const int32_t w = Round(sub->GetBounds().width), h = Round(sub->GetBounds().height);
  const int32_t X = Round(origin.x), Y = Round(origin.y);
  // Offsets are relative to this popup, X and Y are its place in the root. In a window 800 wide
  // with X = 600, a row ending at 150 and a sub-menu 100 wide, 850 is too far, so x becomes -100
  // and the sub-menu starts at 500.
  int32_t x = int32_t(std::trunc(client.x + row.x + row.width));
  if (w + x + X > area.width) {
    x = -w;
    if (X + x < 0) x = int32_t(std::trunc(client.x + row.x + row.width));
  }
  int32_t y = int32_t(std::trunc(client.y + row.y));
  // In a window 600 high with Y = 500, a row at 60 and a height of 120, the end would be 680; y
  // becomes -20 and the bottom meets the window's edge. A sub-menu taller than the window starts
  // at the window's top.
  if (h + y + Y > area.height) {
    y = area.height - Y - h;
    if (Y + y < 0) y = -Y;
  }
  sub->PlaceAtRoot(double(X + x), double(Y + y));
  // The focus moves into the sub-menu only when this popup or a child had it; opening a sub-menu
  // doesn't take it from elsewhere.
  if (HasOrContainsFocus()) {
    sub->mKeepOpenOnce = true;
    sub->SetFocus(1);
  }
  return 0;
}

// Closes the deeper levels first through the recursive call. With no sub-menu open it just stops
// the hover timer and forgets the item, so it can be called at any time.
ZQRESULT LPopupMenu::CloseSubMenu() {
  CancelHoverTimer();
  if (!mSubMenu.IsNull()) {
    const ControlRCPtr keep(this);
    const RCPtr<LPopupMenu> sub = mSubMenu;
    // Read before hiding, as the focus may be gone afterwards. Handing it back to this popup keeps
    // the top popup from seeing a loss of focus and closing the chain.
    const bool hadFocus = sub->HasOrContainsFocus();
    mKeepOpenOnce = true;
    sub->CloseSubMenu();
    // Hidden at once because the removal from the children happens later.
    sub->SetVisible(false);
    RemoveChildDeferred(ControlRCPtr(sub.Get()));
    mSubMenu = nullptr;
    if (hadFocus) {
      mKeepOpenOnce = true;
      SetFocus(1);
    }
  }
  mSubMenuItem = nullptr;
  return 0;
}

// A call on a sub-menu marks it as closing and climbs; the top popup does the work. mClosing is
// set before anything else, so focus changes caused by the teardown can't start another close.
// Callers test mClosing first.
ZQRESULT LPopupMenu::CloseMenu() {
  mClosing = true;
  const RCPtr<LPopupMenu> parent = GetParentPopup();
  if (!parent.IsNull()) {
    if (!parent->mClosing) parent->CloseMenu();
    return 0;
  }
  const ControlRCPtr keep(this);
  CancelHoverTimer();
  CloseSubMenu();
  RestoreHelpText(nullptr);
  if (GetParent().IsNull()) return 1;
  return GetParent()->RemoveChildDeferred(ControlRCPtr(this));
}

// Asking for the focus while the chain already has it counts as dismissing the menu, unless
// mKeepOpenOnce is set. The flag lasts for one call and is cleared whether it was needed or not,
// so set it right before the call it is meant for.
ZQRESULT LPopupMenu::SetFocus(int32_t forward) {
  if (HasOrContainsFocus() && !mKeepOpenOnce && mCloseOnChoose && !mClosing) CloseMenu();
  mKeepOpenOnce = false;
  return LCheckedListBox::SetFocus(forward);
}

void LPopupMenu::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
  if (conditions.IsNull()) return;
  const uint32_t was = conditions->mOldConditions, now = conditions->mNewConditions;
  const uint32_t focusBits = kHasFocus | kContainsFocus;
  // Closes the top popup when the focus leaves the chain. Focus going to a sub-menu leaves the
  // contains-focus bit set on the top, so nothing closes then. A popup that is hidden or has no
  // size is left alone.
  if (((was ^ now) & focusBits) != 0 && !IsSubMenu() && (now & focusBits) == 0 &&
      IsVisible(false) && GetBounds().width > 0 && GetBounds().height > 0 && mCloseOnChoose &&
      !mClosing) {
    CloseMenu();
  }
}

bool LPopupMenu::SetVisible(bool visible) {
  // Read before the base changes it: only a real step from hidden to shown asks the updater, and
  // showing a visible popup again doesn't.
  const bool was = !GetLayout().IsNull() && GetLayout()->visible;
  const ControlRCPtr keep(this);
  const bool result = LCheckedListBox::SetVisible(visible);
  if (visible && !was && IsCreated()) UpdateMenuItems();
  if (!visible && was && !IsSubMenu()) CloseSubMenu();
  if (!visible) RestoreHelpText(nullptr);
  return result;
}

// ---- the hover timer and sub-menus under the mouse ----

void LPopupMenu::StartHoverTimer() {
  mHoverStart = NowTicks();
  if (!mHoverPending) {
    mHoverPending = true;
    RequestIdle();
  }
}

void LPopupMenu::CancelHoverTimer() {
  if (!mHoverPending) return;
  mHoverPending = false;
  ReleaseIdle();
}

// One timer serves both opening and closing; OnIdle decides which from the item current when it
// runs out.
void LPopupMenu::OnSelectionChanged() {
  const RCPtr<LMenuItemDescriptor> item = GetCurrentItem();
  if (item.IsNull()) return;
  // On its way to the sub-menu the mouse may have selected another row of the parent; the parent's
  // selection is put back on the item this popup belongs to.
  if (const RCPtr<LPopupMenu> parent = GetParentPopup(); !parent.IsNull()) {
    parent->SelectOpenSubMenuItem();
  }
  const bool opens = item->GetItemCount() > 0;
  if (opens && item.Get() != mSubMenuItem.Get()) {
    const PointT<int32_t> cursor = GetCursorPositionInClient();
    const RectD row = GetItemBounds(uint32_t(mEndIndex));
    // Only a cursor on the row starts the timer, so moving through the items by keyboard doesn't
    // open sub-menus by itself.
    if (cursor.x >= row.x && cursor.y >= row.y && cursor.x < row.x + row.width &&
        cursor.y < row.y + row.height) {
      StartHoverTimer();
    }
  } else if (opens) {
    // Back on the item whose sub-menu is open: a pending close is called off.
    CancelHoverTimer();
  } else if (!mSubMenu.IsNull()) {
    StartHoverTimer();
  }
}

void LPopupMenu::SelectOpenSubMenuItem() {
  const RCPtr<LMenuItemDescriptor> current = GetCurrentItem();
  if (!current.IsNull() && current.Get() == mSubMenuItem.Get()) return;
  if (mMenu.IsNull() || mSubMenuItem.IsNull()) return;
  for (uint32_t i = mMenu->GetItemCount(); i-- > 0;) {
    if (mMenu->GetItem(i).Get() == mSubMenuItem.Get()) {
      SetSelection(int32_t(i), int32_t(i), true);
      // A timer started while the mouse crossed the parent's rows would otherwise run out and
      // close the sub-menu now in use.
      CancelHoverTimer();
      return;
    }
  }
}

void LPopupMenu::OnIdle() {
  const ControlRCPtr keep(this);
  // The unsigned difference holds across the wrap: from 0xFFFFFFF0 to 0x00000100 it is 272, more
  // than 250. At exactly 250 the timer is still waiting.
  if (mHoverPending && NowTicks() - mHoverStart > kHoverDelayMs) {
    CancelHoverTimer();
    // Whatever was open is closed first; a new sub-menu follows only if the current item has
    // sub-items.
    CloseSubMenu();
    const RCPtr<LMenuItemDescriptor> item = GetCurrentItem();
    if (!item.IsNull() && item->GetItemCount() > 0) OpenSubMenu(uint32_t(mEndIndex));
  }
  if (mRefitPending) {
    mRefitPending = false;
    ApplySizeLimits();
    RebuildRows();
    // Gives back the idle request made in OnDPIChanged.
    ReleaseIdle();
  }
}

ZQRESULT LPopupMenu::OnDPIChanged(float oldScale, float newScale) {
  const ZQRESULT result = LCheckedListBox::OnDPIChanged(oldScale, newScale);
  // The refit waits for an idle pass, and the flag folds several scale changes into one refit and
  // one idle request.
  if (!mRefitPending) {
    RequestIdle();
    mRefitPending = true;
  }
  return result;
}

void LPopupMenu::SelectFirstItemOf(const RCPtr<LPopupMenu>& popup) {
  if (popup.IsNull()) return;
  for (uint32_t i = 0; i < popup->GetItemCount(); ++i) {
    if (popup->IsItemSelectable(i)) {
      popup->SetSelection(int32_t(i), int32_t(i), true);
      return;
    }
  }
}

// ---- keys, mouse and choosing ----

ZQRESULT LPopupMenu::OnKey(const RCPtr<LKeyParam>& key) {
  if (key.IsNull()) return 1;
  const ControlRCPtr keep(this);
  switch (key->code) {
    // Left closes this sub-menu through its parent, which takes the focus back. In a top popup it
    // does nothing, yet the key is still used up and doesn't reach the list.
    case kKeyLeft:
      if (const RCPtr<LPopupMenu> parent = GetParentPopup(); !parent.IsNull()) {
        parent->CloseSubMenu();
      }
      return 0;
    case kKeyRight: {
      const RCPtr<LMenuItemDescriptor> item = GetCurrentItem();
      if (!item.IsNull() && item->GetItemCount() > 0 &&
          Succeeded(OpenSubMenu(uint32_t(mEndIndex)))) {
        SelectFirstItemOf(mSubMenu);
      }
      return 0;
    }
    case kKeyEscape:
      // Closes the whole chain and not just this level, since CloseMenu climbs to the top.
      if (mCloseOnChoose && !mClosing) CloseMenu();
      return 0;
    default:
      return LCheckedListBox::OnKey(key);
  }
}

bool LPopupMenu::ReportsActivation() {
  const RCPtr<LMenuItemDescriptor> item = GetCurrentItem();
  if (item.IsNull()) return false;
  const ControlRCPtr keep(this);
  // An item that has both sub-items and a command of its own is chosen like a leaf; only one
  // without a command opens here.
  if (item->GetItemCount() > 0 && item->GetNotificationName().IsEmpty()) {
    // While the hover timer runs or the sub-menu is already open, activating the item changes
    // nothing; opening again would close and rebuild the sub-menu.
    if (mHoverPending || item.Get() == mSubMenuItem.Get()) return false;
    if (Succeeded(OpenSubMenu(uint32_t(mEndIndex)))) SelectFirstItemOf(mSubMenu);
    return false;
  }
  if (const RCPtr<LPopupMenu> parent = GetParentPopup(); !parent.IsNull()) {
    // Should choosing the item bring the focus to the parent, that one SetFocus must not be taken
    // as a dismissal.
    parent->mKeepOpenOnce = true;
  }
  ChooseItem(item);
  return false;
}

void LPopupMenu::ChooseItem(const RCPtr<LMenuItemDescriptor>& item) {
  const ControlRCPtr keep(this);
  // A menu bar gives the focus back to the control that had it before the bar.
  for (LControl* c = GetParent().Get(); c != nullptr; c = c->GetParent().Get()) {
    if (auto* bar = dynamic_cast<LMainMenu*>(c)) {
      const ControlRCPtr back = bar->GetReturnFocusControl();
      // A control no longer in a window can't take the focus back and is passed over.
      if (!back.IsNull() && !back->GetRootWindow().IsNull()) back->SetFocus(1);
      break;
    }
  }
  // Hidden before the command is sent, so the popup is out of sight while the command runs, even
  // if that takes long or opens a window.
  if (mCloseOnChoose && !mClosing) SetVisible(false);
  const RCPtr<LNotificationReceiver> receiver = GetCommandReceiver();
  if (!receiver.IsNull()) {
    const int32_t index = mEndIndex >= 0 && uint32_t(mEndIndex) < GetItemCount() ? mEndIndex : -1;
    const RCPtr<LPopupMenu> top = GetTopPopup();
    // Subscribers listen to the top popup, so a choice in a nested sub-menu is announced there,
    // and before the receiver gets the command.
    top->DistributeOwnNotification(NID_ITEM_ACTIVATED);
    const ConstNotificationRCPtr command = LNotification::Create(
        item->GetNotificationName().GetString(),
        ConstRCPtr<LRefCountedObject>(new LMenuActivationParam(mMenu, index)));
    if (!command.IsNull()) receiver->OnNotification(NotificationDistributorRCPtr(), command);
  }
  // Tested again because the focus change or the command itself may have closed the menu already.
  if (mCloseOnChoose && !mClosing) CloseMenu();
}

void LPopupMenu::OnMouseMove(const RCPtr<LPointWithModifiersParam>& param) {
  LCheckedListBox::OnMouseMove(param);
  // Only a drag with mDrag[0] set is handed on; plain moves end with the list's handling.
  if (param.IsNull() || !mDrag[0]) return;
  const RectD& b = GetBounds();
  const bool inside =
      param->mX >= 0 && param->mY >= 0 && param->mX < b.width && param->mY < b.height;
  if (inside) return;
  LInputRootWindow* input = GetInputRoot(*this);
  if (input == nullptr) return;
  const RCPtr<LControl> under =
      input->GetControlAtPoint(input->GetCursorPosition(), nullptr, false);
  if (under.IsNull()) return;
  // A drag that left the popup for a combo menu of the bar, or for a popup of this chain,
  // goes on there.
  if (dynamic_cast<LComboMenu*>(under.Get()) != nullptr) {
    under->CaptureMouse(1, 0, 0);
    return;
  }
  // The nearest popup above the control under the mouse decides. If it belongs to another chain,
  // or is this popup, the capture stays here.
  for (LControl* c = under.Get(); c != nullptr; c = c->GetParent().Get()) {
    if (auto* popup = dynamic_cast<LPopupMenu*>(c)) {
      if (IsRelatedMenu(popup)) under->CaptureMouse(1, 0, 0);
      return;
    }
  }
}

}  // namespace ZQ
