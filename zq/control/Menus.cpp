// Context menus, menu commands that are also hot keys, tool tips and the edit-target climb.
#include <cstdint>

#include "zq/base/Array.h"
#include "zq/base/Exception.h"
#include "zq/control/Control.h"
#include "zq/control/ContextMenu.h"
#include "zq/control/ControlFactory.h"
#include "zq/control/MenuItemUpdater.h"

namespace ZQ {

namespace {

// Keys come in two shapes: "CONTEXT_MENU.x" entries form one menu, while keys with more text
// between the prefix and the dot form one menu for each distinct text.
const char16_t kContextMenuPrefix[] = u"CONTEXT_MENU";

// Collects the table's pairs under `prefix` and cuts the first `strip` characters off each key.
// With a strip of 13, "CONTEXT_MENU.Copy" comes out as "Copy"; a strip of 0 keeps the whole key.
LMenuDescriptor::StringPairs EntriesWithPrefix(const LStringTable& table, const WideString& prefix,
                                               int32_t strip) {
  Array<LStringTable::TextPair> pairs;
  table.GetEntriesWithPrefix(prefix, pairs);
  LMenuDescriptor::StringPairs out;
  for (uint32_t i = 0; i < pairs.GetCount(); ++i) {
    const LStringTable::TextPair& pair = pairs.GetAt(i);
    out.emplace_back(pair.first.Mid(strip), pair.second);
  }
  return out;
}

// Asks the control's window first, then the application. A missing root window, application or
// application manager counts as not binding the name.
bool BoundByGlobalHotKeys(const LControl& control, const char16_t* name) {
  LInputRootWindow* root = GetInputRoot(control);
  if (root != nullptr && root->GetHotKeyManager()->GetBindings().HasNotification(name)) return true;
  LControlApplication* app = GetControlApplication();
  LGlobalHotKeyManager* hotKeys = app != nullptr ? app->GetHotKeyManager() : nullptr;
  return hotKeys != nullptr && hotKeys->GetBindings().HasNotification(name);
}

// The popup descriptor of a context menu: the "contextMenu" of the application skin the
// control's window was made from (the skin whose full name its root control's descriptor
// carries), else the current skin's. Windows of another skin than the current one (the skin
// editor's own) thus show their menus in their own skin, and without one in the current skin.
RCPtr<LControlDescriptor> ContextMenuDescriptor(const LControl& control,
                                               const LControlFactory& factory) {
  const WideString name(u"contextMenu");
  const ControlRCPtr root = control.GetRootControl();
  const RCPtr<LControlDescriptor> own = root.IsNull() ? nullptr : root->GetControlDescriptor();
  const RCPtr<LControlIdentifier> id = own.IsNull() ? nullptr : own->GetControlIdentifier();
  const RCPtr<LSkinIdentifier> skinId = id.IsNull() ? nullptr : id->GetSkinIdentifier();
  const RCPtr<LApplicationDescriptor> app = factory.GetApplicationDescriptor();
  const WideString& owner = skinId.IsNull() ? WideString() : skinId->GetOwnerName();
  // An empty owner name counts as the application skin too. With any other owner the search is
  // skipped and the current skin answers.
  const bool appSkin = owner.IsEmpty() || owner.GetView() == std::u16string_view(u"-App-");
  if (appSkin && !skinId.IsNull() && !app.IsNull() && !skinId->GetSkinName().IsEmpty()) {
    for (const RCPtr<LAppSkin>& skin : app->GetSkins()) {
      if (skin.IsNull() || skin->GetName().GetFullName() != skinId->GetSkinName()) continue;
      // Searched here: the factory's lookup answers nothing without a current skin.
      for (const RCPtr<LControlDescriptor>& d : skin->GetDescriptors()) {
        if (!d.IsNull() && d->GetControlName() == name) return d;
      }
      // The first skin with the matching name decides: if it has no such descriptor, no further
      // skin is searched and the fallback below applies.
      break;
    }
  }
  return factory.GetControlDescriptor(name);
}

}  // namespace

// ---------------------------------------------------------------- edit commands

ControlRCPtr LControl::GetEditTarget() {
  // The climb starts at this control, so an edit target returns itself; null means that neither it
  // nor an ancestor is one.
  for (LControl* c = this; c != nullptr; c = c->mParentRCPtr.Get()) {
    if (c->IsEditTarget()) return ControlRCPtr(c);
  }
  return nullptr;
}

ZQRESULT LControl::PerformEdit(EditCommand /*request*/) {
  ThrowLogicError(SourceLocation{"ZQ::LControl::PerformEdit", "zq/control/Menus.cpp", __LINE__},
                  "LControl::PerformEdit must be overridden");
}

ZQRESULT LControl::UpdateMenuItem(const RCPtr<LMenuDescriptor>& /*menu*/, uint32_t /*item*/,
                                  const WideString& /*notification*/, MenuItemState& /*state*/) {
  // `state` stays untouched, so the values the caller put there stand.
  return 1;
}

RCPtr<LMenuItemUpdater> LControl::GetMenuItemUpdater() {
  // The updater gets a plain pointer to this control, which is why it has to be detached before
  // the control is gone.
  if (mMenuItemUpdater.IsNull()) mMenuItemUpdater = RCPtr<LMenuItemUpdater>(new LMenuItemUpdater(this));
  return mMenuItemUpdater;
}

// ---------------------------------------------------------------- context menus

ZQRESULT LControl::ShowContextMenu(const RCPtr<LMenuDescriptor>& menu) {
  // Every path returns 0, so the result does not tell the caller whether a menu appeared.
  LControlApplication* app = GetControlApplication();
  LControlFactory* factory = app != nullptr ? app->GetControlFactory() : nullptr;
  if (factory == nullptr) return 0;
  // Holds the control through the calls below, which close and create children, and serves as the
  // popup's parent.
  const ControlRCPtr keep(this);
  const RCPtr<LControlDescriptor> descriptor = ContextMenuDescriptor(*this, *factory);
  // A popup left from the last right click gives way to the new one.
  const ControlRCPtr old = GetChild(WideString(u"contextMenu"));
  // Closed before the new popup is created, as both are children that go by the same name.
  if (!old.IsNull()) old->Close();
  const ControlRCPtr popup = factory->CreateControl(descriptor, keep);
  if (popup.IsNull()) return 0;
  // Hidden while it is being filled: the receiver goes in before the menu, PrepareContextMenu sees
  // the popup with its items, and ShowMenu comes last.
  popup->SetVisible(false);
  auto* menuPopup = dynamic_cast<IContextMenuPopup*>(popup.Get());
  if (menuPopup == nullptr) return 0;
  if (!mContextMenuReceiver.IsNull()) menuPopup->SetMenuReceiver(mContextMenuReceiver);
  if (Failed(menuPopup->SetMenu(menu))) return 0;
  PrepareContextMenu(popup);
  menuPopup->ShowMenu();
  return 0;
}

ZQRESULT LControl::SetContextMenu(const RCPtr<LMenuDescriptor>& menu) {
  // The old menu's commands go before the new ones come. In the other order a command found in
  // both menus would be registered and then removed again by its name.
  if (!mContextMenuRCPtr.IsNull()) RegisterMenuCommands(mContextMenuRCPtr, false);
  mContextMenuRCPtr = menu;
  if (!menu.IsNull()) RegisterMenuCommands(menu, true);
  return 0;
}

ZQRESULT LControl::SetContextMenuTarget(const RCPtr<LNotificationReceiver>& receiver) {
  // Read when ShowContextMenu next runs; a popup already open keeps the receiver it was given.
  // Null leaves the next popup without an explicit one.
  if (mContextMenuReceiver.Get() != receiver.Get()) mContextMenuReceiver = receiver;
  return 0;
}

// Appends to `output` without clearing it; a control without a string table adds nothing.
void LControl::BuildMenuFromStringTable(std::vector<RCPtr<LMenuDescriptor>>& output) const {
  const RCPtr<LStringTable> table = GetStringTable();
  if (table.IsNull()) return;
  const WideString prefix(kContextMenuPrefix);
  const LMenuDescriptor::StringPairs dotted =
      EntriesWithPrefix(*table, prefix + WideString(u"."), prefix.GetLength() + 1);
  // Plain "CONTEXT_MENU." entries win: when there are some, the grouped keys are not looked at.
  if (!dotted.empty()) {
    output.push_back(LMenuDescriptor::CreateFromStringTable(dotted));
    return;
  }
  // The keys stay whole here because the text before the dot names the group.
  // "CONTEXT_MENU1.Copy", "CONTEXT_MENU1.Cut" and "CONTEXT_MENU2.Copy" give two parts and so two
  // menus.
  const LMenuDescriptor::StringPairs grouped = EntriesWithPrefix(*table, prefix, 0);
  std::vector<WideString> parts;
  for (const auto& [id, text] : grouped) {
    const int32_t dot = id.Find(WideString(u"."));
    // A key without a dot belongs to no group and is left out.
    if (dot < 0) continue;
    const WideString part = id.Mid(0, dot);
    bool known = false;
    for (const WideString& p : parts) known = known || p == part;
    if (!known) parts.push_back(part);
  }
  // The order of the menus follows the part names, not the table. The comparison is by character,
  // so "CONTEXT_MENU10" comes before "CONTEXT_MENU2".
  std::sort(parts.begin(), parts.end(),
            [](const WideString& a, const WideString& b) { return a.GetView() < b.GetView(); });
  for (const WideString& part : parts) {
    // The dot belongs to the prefix: without it "CONTEXT_MENU1" would also take in the entries of
    // "CONTEXT_MENU10".
    output.push_back(LMenuDescriptor::CreateFromStringTable(
        EntriesWithPrefix(*table, part + WideString(u"."), part.GetLength() + 1)));
  }
}

// Adds or removes this control's handler for the menu's commands, submenus included, but only for
// names that a hot key also binds; other commands are passed over.
ZQRESULT LControl::RegisterMenuCommands(const RCPtr<LMenuDescriptor>& menu, bool subscribe) {
  if (menu.IsNull()) return E_INVALIDARG;
  for (uint32_t i = 0; i < menu->GetItemCount(); ++i) {
    const RCPtr<LMenuItemDescriptor>& item = menu->GetItem(i);
    if (item.IsNull()) continue;
    if (item->GetItemCount() > 0) {
      // An item with children is itself walked as a menu; its own notification name is not
      // registered.
      RegisterMenuCommands(RCPtr<LMenuDescriptor>(item.Get()), subscribe);
      continue;
    }
    const WideString& name = item->GetNotificationName();
    if (name.GetLength() == 0 || !BoundByGlobalHotKeys(*this, name.GetString())) continue;
    // The handler map is made on demand, for removal as well, since both branches below use it.
    if (!mNotificationHandlerRCPtr) CreateHandlerMap();
    if (subscribe) {
      mNotificationHandlerRCPtr->RegisterForNotification(&LControl::OnMenuCommandNotification,
                                                         name.GetString());
    } else {
      mNotificationHandlerRCPtr->UnregisterForNotification(nullptr, name.GetString());
    }
  }
  return 0;
}

NHRESULT LControl::OnMenuCommandNotification(const NotificationDistributorRCPtr& /*distributor*/,
                                             const ConstNotificationRCPtr& notification) {
  // Passes a menu command on to the target of the hot keys that bind it, so choosing the item
  // reaches the same receiver as the hot key manager's target.
  if (notification.IsNull()) return NH_HANDLED;
  const NotificationID id = notification->GetID();
  RCPtr<LNotificationReceiver> target;
  LInputRootWindow* root = GetInputRoot(*this);
  // The window's bindings take precedence over the application's, as in BoundByGlobalHotKeys. If
  // the window binds the command but has no target, the application's target is not tried.
  if (root != nullptr && root->GetHotKeyManager()->GetBindings().HasNotification(id)) {
    target = root->GetHotKeyManager()->GetTarget();
  } else {
    LControlApplication* app = GetControlApplication();
    LGlobalHotKeyManager* hotKeys = app != nullptr ? app->GetHotKeyManager() : nullptr;
    if (hotKeys != nullptr) target = hotKeys->GetTarget();
  }
  if (!target.IsNull()) {
    // The target receives a new notification with the same ID and parameter, and no distributor.
    const ConstNotificationRCPtr copy = LNotification::Create(id, notification->GetParameter());
    if (!copy.IsNull()) target->OnNotification(NotificationDistributorRCPtr(), copy);
  }
  // Reported as handled even when no target was found.
  return NH_HANDLED;
}

// ---------------------------------------------------------------- tool tips

ZQRESULT LControl::ShowToolTip(bool show) {
  const ControlRCPtr keep(this);
  if (!show) {
    const ControlRCPtr tip = GetChild(WideString(u"toolTip"));
    // The cast gives null for a missing child as well, so hiding when no tip exists does nothing.
    if (auto* toolTip = dynamic_cast<IToolTip*>(tip.Get())) toolTip->HideTip();
    return 0;
  }
  const WideString text = GetToolTipText();
  // Without text no tip is created.
  if (text.GetLength() == 0) return 0;
  LControlApplication* app = GetControlApplication();
  LControlFactory* factory = app != nullptr ? app->GetControlFactory() : nullptr;
  if (factory == nullptr) return 0;
  const RCPtr<LControlDescriptor> descriptor =
      factory->GetControlDescriptor(WideString(u"toolTip"));
  if (descriptor.IsNull()) return 0;
  // The copy keeps the descriptor's name, by which the tip is found again to hide it.
  const RCPtr<LControlDescriptor> copy = descriptor->CloneWithName(WideString());
  // The copy shares the skin's layout: the tip gets its own with the highest layout order, so it
  // comes last among its siblings and is drawn above them.
  const RCPtr<LLayoutDescriptor>& layout = copy->GetLayoutDescriptor();
  if (!layout.IsNull()) {
    const RCPtr<LLayoutDescriptor> topmost = layout->Clone();
    // Set on the clone, because writing to the shared layout would change the order for every
    // control that uses it.
    topmost->lOrder = INT32_MAX;
    copy->SetLayoutDescriptor(topmost);
  }
  const ControlRCPtr tip = factory->CreateControl(copy, keep);
  // If creation failed or the control is not a tool tip, nothing is shown and the result is still
  // 0.
  if (auto* toolTip = dynamic_cast<IToolTip*>(tip.Get())) toolTip->ShowTip(text);
  return 0;
}

}  // namespace ZQ
