/*
 * Lets the user pick a non-client list by name and edit its docked parts, each a visual part with
 * edge offsets and an optional width and height. SetNonClientList loads a list into the controls
 * and m_list, and GetNonClientList reads the result back. A user edit runs the other way: a
 * handler works out another list, loads it through SetNonClientList and then raises
 * NID_VALUE_CHANGE, so the owner finds the finished value. Changes to docked parts are made on a
 * copy of the part array, from which a new list is created. While m_updating is held, the handlers
 * do not treat the panel's own filling of its controls as edits.
 */
#include "zq/editor/NonClientListEditPanel.h"

#include <algorithm>
#include <vector>

#include "zq/controls/PopupMenu.h"
#include "zq/controls/TextBox.h"
#include "zq/editor/Editor.h"
#include "zq/editor/RenameSkinDlg.h"
#include "zq/editor/SafeFormat.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ {

using namespace PanelUtils;

namespace {

// FillNames puts this text first in the name box, and the code tells "no list" by index 0, not by
// comparing the text.
constexpr char16_t kNoList[] = u"<No NonClientList defined>";

// Null, the shared empty list and a list without parts all count as "nothing to edit". The
// handlers that index into the parts test this first, so past the test there is at least one part.
bool HasParts(const RCPtr<LNonClientList>& list) {
  return !list.IsNull() && list.Get() != LNonClientList::GetEmptyList().Get() &&
         !list->GetParts().empty();
}

}  // namespace

LNonClientListEditPanel::LNonClientListEditPanel(const ControlRCPtr& parent, const WideString& name)
    : LHandlerPanel(parent, name) {}

// Finds the child controls, checks them all together, then sets ranges, registers the handlers and
// loads the "no list" state. An exception on the way becomes E_FAIL and does not leave the method.
ZQRESULT LNonClientListEditPanel::Initialize() {
  const ZQRESULT result = LPanel::Initialize();
  if (Failed(result)) return result;
  try {
    m_handler = std::make_unique<LNotificationHandler<LNonClientListEditPanel>>(this);
    headerPanel = GetChild(WideString(u"panelHeader"));
    nameRow = GetChild(WideString(u"panelNameCollapseButton"));
    overrideButton = FindChild<LButton>(headerPanel, u"buttonOverrideNonClientList");
    nameBox = FindChild<LComboBox>(nameRow, u"comboTextBoxName");
    expandButton = FindChild<LButton>(nameRow, u"buttonExpandCollapse");
    dockedPartRow = GetChild(WideString(u"panelDockedPartSelection"));
    listEditor = GetChild(WideString(u"panelEditNonClientList"));
    addButton = FindChild<LButton>(dockedPartRow, u"buttonAddDockedPart");
    dockedPartBox = FindChild<LComboBox>(dockedPartRow, u"comboBoxShowDockedPart");
    countLabel = FindChild<LLabel>(dockedPartRow, u"labelNumberDockedParts");
    removeButton = FindChild<LButton>(dockedPartRow, u"buttonRemoveDockedPart");
    dockingPanel = FindChild<LControl>(listEditor, u"panelDocking");
    partPanel = FindChild<LPartEditPanel>(listEditor, u"panelPart");
    bottomOn = FindChild<LButton>(dockingPanel, u"buttonEnabledBottom");
    heightOn = FindChild<LButton>(dockingPanel, u"buttonEnabledHeight");
    leftOn = FindChild<LButton>(dockingPanel, u"buttonEnabledLeft");
    rightOn = FindChild<LButton>(dockingPanel, u"buttonEnabledRight");
    topOn = FindChild<LButton>(dockingPanel, u"buttonEnabledTop");
    widthOn = FindChild<LButton>(dockingPanel, u"buttonEnabledWidth");
    bottomOffset = FindChild<LNumericUpDown>(dockingPanel, u"numericUpDownDockingBottom");
    height = FindChild<LNumericUpDown>(dockingPanel, u"numericUpDownDockingHeight");
    leftOffset = FindChild<LNumericUpDown>(dockingPanel, u"numericUpDownDockingLeft");
    rightOffset = FindChild<LNumericUpDown>(dockingPanel, u"numericUpDownDockingRight");
    topOffset = FindChild<LNumericUpDown>(dockingPanel, u"numericUpDownDockingTop");
    width = FindChild<LNumericUpDown>(dockingPanel, u"numericUpDownDockingWidth");
    // A skin without one of these gives a panel that cannot work: refused as a whole.
    if (headerPanel.IsNull() || nameRow.IsNull() || overrideButton.IsNull() || nameBox.IsNull() ||
        expandButton.IsNull() || dockedPartRow.IsNull() || listEditor.IsNull() ||
        addButton.IsNull() || dockedPartBox.IsNull() || countLabel.IsNull() ||
        removeButton.IsNull() || dockingPanel.IsNull() || partPanel.IsNull() || bottomOn.IsNull() ||
        heightOn.IsNull() || leftOn.IsNull() || rightOn.IsNull() || topOn.IsNull() ||
        widthOn.IsNull() || bottomOffset.IsNull() || height.IsNull() || leftOffset.IsNull() ||
        rightOffset.IsNull() || topOffset.IsNull() || width.IsNull()) {
      return E_FAIL;
    }
    expandButton->SetAutoValueSet(true);
    // Offsets may be negative, down to -9999, while the sizes below start at 1.
    for (LNumericUpDown* offset :
         {topOffset.Get(), leftOffset.Get(), bottomOffset.Get(), rightOffset.Get()}) {
      offset->SetValueRange(-9999.0, 9999.0, 0);
      offset->SetDecimalPlaces(0);
    }
    for (LNumericUpDown* size : {width.Get(), height.Get()}) {
      size->SetValueRange(1.0, 9999.0, 0);
      size->SetDecimalPlaces(0);
    }

    using Self = LNonClientListEditPanel;
    // Registers one handler for one child and notification. Several children share a handler,
    // which then tells them apart by the distributor or simply reads all the controls again.
    auto watch = [this](LControl& child, const char16_t* id, auto handler) {
      m_handler->RegisterForNotification(handler, NotificationDistributorRCPtr(&child), id, 0);
    };
    watch(*overrideButton, NID_VALUE_CHANGE, &Self::OnOverrideChange);
    watch(*expandButton, NID_VALUE_CHANGE, &Self::OnOverrideChange);
    watch(*nameBox, NID_SELECTION_CHANGE, &Self::OnNameSelection);
    // A typed name that matches no listed one changes no selection: its validation does.
    watch(*nameBox, NID_TEXTBOX_VALIDATED, &Self::OnNameSelection);
    watch(*dockedPartBox, NID_SELECTION_CHANGE, &Self::OnDockedPartSelection);
    // Every docking control and the part panel lead to the same handler, because it rebuilds the
    // whole docked part from the controls whichever one changed.
    for (LControl* c : std::initializer_list<LControl*>{
             bottomOn.Get(), heightOn.Get(), leftOn.Get(), rightOn.Get(), topOn.Get(),
             widthOn.Get(), bottomOffset.Get(), height.Get(), leftOffset.Get(), rightOffset.Get(),
             topOffset.Get(), width.Get(), partPanel.Get()}) {
      watch(*c, NID_VALUE_CHANGE, &Self::OnDockingChange);
    }
    watch(*addButton, NID_LEFT_CLICK, &Self::OnButtonClick);
    watch(*removeButton, NID_LEFT_CLICK, &Self::OnButtonClick);

    const RCPtr<LMenuDescriptor> menu(new LMenuDescriptor());
    menu->InsertNewItem(0, WideString(u"Rename NonClientList..."), WideString(NID_RENAME_COMPONENT),
                        true, false);
    nameBox->SetContextMenu(menu);
    // The box's reference back to the panel is counted as one of the panel's own.
    nameBox->SetContextMenuTarget(RCPtr<LNotificationReceiver>(this));
    IncrementInternalCount();
    // Set only once the target and the extra count are both in place, so ReleaseInternalReferences
    // undoes exactly what was done, and nothing after an Initialize that stopped earlier.
    m_menuTargetHeld = true;
    // Registered without a distributor, unlike the children above; OnRenameComponent checks the
    // menu item's notification name itself.
    m_handler->RegisterForNotification(&Self::OnRenameComponent, NotificationDistributorRCPtr(),
                                       NID_RENAME_COMPONENT);
    SetNonClientList({}, false, true);
  } catch (const std::exception&) {
    return E_FAIL;
  }
  return 0;
}

// Breaks the cycle between the panel and its name box. The flag is cleared before anything is
// released, so a second call skips this block and the internal count goes down only once.
ZQRESULT LNonClientListEditPanel::ReleaseInternalReferences() {
  if (m_menuTargetHeld) {
    m_menuTargetHeld = false;
    nameBox->SetContextMenuTarget({});
    DecrementInternalCount();
  }
  return LPanel::ReleaseInternalReferences();
}

// ---- Loading and reading back ---------------------------------------------------------------

void LNonClientListEditPanel::FillNames() {
  // Names follow the "no list" entry, so the name at position 0 of the array stands at index 1 of
  // the box. Both callers hold m_updating, since replacing the items may disturb the selection.
  WideStringArray names;
  LNonClientList::GetAllNames(names, false);
  std::vector<WideString> items{WideString(kNoList)};
  for (uint32_t i = 0; i < names.GetCount(); ++i) items.push_back(names.GetAt(i));
  nameBox->SetItemStrings(items);
}

// Loads without notifying the owner; handlers acting for the user call Notify afterwards. Until
// Initialize has found the part panel, the call does nothing and returns 0.
ZQRESULT LNonClientListEditPanel::SetNonClientList(const RCPtr<LNonClientList>& list,
                                                   bool overrideContext, bool overrideOn) {
  if (partPanel.IsNull()) return 0;
  {
    // Held for the whole filling: the check marks and selections set below would otherwise reach
    // the handlers as user edits and come back into this method.
    FlagHold updating(m_updating);
    m_overrideContext = overrideContext;
    if (overrideContext) {
      ShowSection(overrideButton, true, 0);
    } else {
      // Outside an override context the list always overrides: the switch goes.
      overrideButton->SetChecked(true);
      ShowSection(overrideButton, false, 0);
    }
    FillNames();
    if (!HasParts(list)) {
      nameBox->SetSelectedIndex(0);
      dockedPartBox->SetSelectedIndex(-1);
      // Shut as well as hidden, since OnOverrideChange opens the docking section whenever both
      // this button and the override button are on. With a list that has parts, the button keeps
      // its state, so an open editor stays open from edit to edit.
      expandButton->SetChecked(false);
      expandButton->SetVisible(false);
      // The owner says whether an override context overrides: overriding, no docked parts
      // is "override with none" (the empty list); not overriding, the list shown is the base
      // look's (null, or one that may be empty) and reads as null.
      if (overrideContext) overrideButton->SetChecked(overrideOn);
      m_list =
          overrideContext && overrideOn ? LNonClientList::GetEmptyList() : RCPtr<LNonClientList>();
    } else {
      if (overrideContext) overrideButton->SetChecked(overrideOn);
      expandButton->SetVisible(true);
      m_list = list;
      ShowList(list);
    }
    // With no distributor this only lays out the sections for the states just set; the part that
    // applies an override click is skipped.
    OnOverrideChange({}, {});
  }
  // Runs after the hold has ended, because OnDockedPartSelection returns at once while m_updating
  // is set. It takes its own hold while it fills the docking controls.
  if (HasParts(m_list)) OnDockedPartSelection({}, {});
  return 0;
}

// Needs a list with at least one part: with none, the last line would work out a selection of -1.
// Its one caller has checked HasParts.
void LNonClientListEditPanel::ShowList(const RCPtr<LNonClientList>& list) {
  const WideString& name = list->GetName();
  // An anonymous list has its selection cleared before its name is written as plain text, so index
  // 0 or an earlier name does not stay chosen. OnNameSelection then looks the list up by that
  // text.
  if (IsAnonymousComponentName(name)) {
    nameBox->SetSelectedIndex(-1);
  }
  nameBox->SetText(name);
  const uint32_t n = uint32_t(list->GetParts().size());
  countLabel->SetText(FormatUnsigned(countLabel->GetString(u"LABEL"), n));
  // Matches RemoveDockedPart, which refuses to take out the last part.
  removeButton->SetEnabled(n > 1);
  // Read before the items are replaced, so the same position can be chosen again. With index 2 of
  // three parts selected and one part removed, n is 2 and min(2, 1) selects index 1, "Docked Part
  // 2". A selection of -1 becomes 0.
  const int32_t selected = dockedPartBox->GetSelectedIndex();
  std::vector<WideString> items;
  for (uint32_t i = 0; i < n; ++i) {
    items.push_back(FormatUnsigned(WideString(u"Docked Part %d"), i + 1));
  }
  dockedPartBox->SetItemStrings(items);
  // A selection past the new end shows the last docked part.
  dockedPartBox->SetSelectedIndex(selected < 0 ? 0 : std::min<int32_t>(selected, int32_t(n) - 1));
}

// In an override context null means "do not override", even when m_list holds a base list for
// display, while the empty list means "override with nothing". Outside such a context m_list is
// returned as it is, null included.
ZQRESULT LNonClientListEditPanel::GetNonClientList(RCPtr<LNonClientList>& list) const {
  if (m_overrideContext) {
    if (overrideButton.IsNull() || !overrideButton->IsOn()) {
      list = RCPtr<LNonClientList>();
    } else {
      // Overriding with no list is the empty list.
      list = m_list.IsNull() ? LNonClientList::GetEmptyList() : m_list;
    }
    return 0;
  }
  list = m_list;
  return 0;
}

// ---- Handlers -------------------------------------------------------------------------------

NHRESULT LNonClientListEditPanel::OnOverrideChange(const NotificationDistributorRCPtr& distributor,
                                                   const ConstNotificationRCPtr&) {
  // Also called directly with null arguments, just to bring the layout in line with the two
  // buttons. The docking controls need both on; the name row needs only the override button.
  const bool open = overrideButton->IsOn() && expandButton->IsOn();
  ShowSection(dockedPartRow, open);
  ShowSection(dockingPanel, open);
  partPanel->SetCollapsed(!open);
  ShowSection(nameRow, overrideButton->IsOn());
  // Only a user's click on the override button goes on to change the list; the expand button
  // changes nothing but the layout.
  if (distributor.Get() == static_cast<LNotificationDistributor*>(overrideButton.Get()) &&
      !m_updating) {
    // Moving the box to index 0 leaves the rest to its selection handler. If index 0 is chosen
    // already there is no selection change to wait for, so OnNameSelection is called directly.
    // Turning the override on at "no list" thus gives the empty list, and turning it off gives
    // null.
    if (m_list.IsNull() && nameBox->GetSelectedIndex() != 0) {
      nameBox->SetSelectedIndex(0);
    } else {
      OnNameSelection({}, {});
    }
  }
  return 1;
}

NHRESULT LNonClientListEditPanel::OnNameSelection(const NotificationDistributorRCPtr&,
                                                  const ConstNotificationRCPtr& notification) {
  if (m_updating) return 1;
  // This handler serves both the selection change and the text validation; only the latter carries
  // these parameters, so a null pointer here means a selection or a direct call.
  const auto* typed =
      notification.IsNull()
          ? nullptr
          : dynamic_cast<const LTextValidationParams*>(notification->GetParameter().Get());
  // A typed name that matches a listed one has changed the selection already; a text
  // confirmed unchanged (focus in and out, Enter) is no edit.
  if (typed != nullptr &&
      (nameBox->GetSelectedIndex() >= 0 || typed->text == typed->previousText)) {
    return 1;
  }
  RCPtr<LNonClientList> list;
  // Index 0 is "no list"; index -1 is text that matches no entry and is looked up by name like a
  // listed one. If the lookup gives null, SetNonClientList puts the box back on index 0, and with
  // an override context switched on the result is the empty list.
  if (nameBox->GetSelectedIndex() != 0) {
    list = LNonClientList::Find(typed != nullptr ? typed->text : nameBox->GetLabelText(), true);
  } else if (m_overrideContext && overrideButton->IsOn()) {
    list = LNonClientList::GetEmptyList();
  }
  SetNonClientList(list, m_overrideContext, overrideButton->IsOn());
  Notify();
  return 1;
}

NHRESULT LNonClientListEditPanel::OnDockedPartSelection(const NotificationDistributorRCPtr&,
                                                        const ConstNotificationRCPtr&) {
  if (m_updating || !HasParts(m_list)) return 1;
  const LNonClientList::DockedParts& parts = m_list->GetParts();
  // Clamped to the parts of m_list; -1, no selection, passes through and ends the method on the
  // next line.
  const int32_t i = std::min<int32_t>(dockedPartBox->GetSelectedIndex(), int32_t(parts.size()) - 1);
  if (i < 0) return 1;
  // Without this hold, the first check mark set below could run OnDockingChange, which reads every
  // control and would build a placement from a mix of new and old values.
  FlagHold updating(m_updating);
  const RCPtr<LDockedPart>& docked = parts[size_t(i)];
  const RCPtr<LVisualPartDescriptor>& part = docked->GetPart();
  RCPtr<LVisualPartDescriptor> shown;
  if (m_partShown) partPanel->GetVisualPart(shown);
  // The same part again keeps the part panel as the user left it (open or shut).
  if (!m_partShown || shown.Get() != part.Get()) {
    partPanel->SetVisualPart(part);
    m_partShown = true;
  }
  // Applies the collapsed state to the part panel again after a part may have been loaded into it.
  OnOverrideChange({}, {});
  const LDockedPart::Placement& placement = docked->GetPlacement();
  topOn->SetChecked((placement.offsetFlags & LDockedPart::kTop) != 0);
  leftOn->SetChecked((placement.offsetFlags & LDockedPart::kLeft) != 0);
  bottomOn->SetChecked((placement.offsetFlags & LDockedPart::kBottom) != 0);
  rightOn->SetChecked((placement.offsetFlags & LDockedPart::kRight) != 0);
  widthOn->SetChecked(placement.hasWidth);
  heightOn->SetChecked(placement.hasHeight);
  ShowDockingEditors();
  for (LNumericUpDown* number : {topOffset.Get(), leftOffset.Get(), bottomOffset.Get(),
                                 rightOffset.Get(), width.Get(), height.Get()}) {
    for (LButton* step : {number->GetUpButton().Get(), number->GetDownButton().Get()}) {
      if (step == nullptr) continue;
      step->SetAutoRepeat(true);
      step->SetRepeating(false);
    }
  }
  SetNumber(*topOffset, placement.top);
  SetNumber(*leftOffset, placement.left);
  SetNumber(*bottomOffset, placement.bottom);
  SetNumber(*rightOffset, placement.right);
  // A size the placement does not set is shown as the part's own. For a part 16 wide with no width
  // set, the hidden box holds 16, so switching the width on starts from 16 and not from the number
  // of the part shown before.
  const LVisualPartDescriptor::Size own =
      part.IsNull() ? LVisualPartDescriptor::Size{} : part->GetSize();
  SetNumber(*width, placement.hasWidth ? placement.width : own.width);
  SetNumber(*height, placement.hasHeight ? placement.height : own.height);
  return 1;
}

// Shows each number box only while its switch is on. The edge labels follow their switches too,
// but they are not among the children Initialize insists on, so a missing one is passed over.
void LNonClientListEditPanel::ShowDockingEditors() {
  struct Edge {
    LButton* on;
    LNumericUpDown* number;
    const char16_t* label;
  };
  for (const Edge& e :
       {Edge{topOn.Get(), topOffset.Get(), u"labelTopOffset"},
        Edge{leftOn.Get(), leftOffset.Get(), u"labelLeftOffset"},
        Edge{bottomOn.Get(), bottomOffset.Get(), u"labelBottomOffset"},
        Edge{rightOn.Get(), rightOffset.Get(), u"labelRightOffset"},
        Edge{widthOn.Get(), width.Get(), nullptr}, Edge{heightOn.Get(), height.Get(), nullptr}}) {
    e.number->SetVisible(e.on->IsOn());
    if (e.label == nullptr) continue;
    if (const ControlRCPtr label = dockingPanel->GetChild(WideString(e.label)); !label.IsNull()) {
      label->SetVisible(e.on->IsOn());
    }
  }
}

NHRESULT LNonClientListEditPanel::OnDockingChange(const NotificationDistributorRCPtr&,
                                                  const ConstNotificationRCPtr&) {
  // Rebuilds the selected docked part from all the controls, puts it into a copy of the parts and
  // creates a list from that. Hidden number boxes are read as well; the flags and hasWidth or
  // hasHeight say which values count.
  if (m_updating || !HasParts(m_list)) return 1;
  const LNonClientList::DockedParts& parts = m_list->GetParts();
  const int32_t i = std::min<int32_t>(dockedPartBox->GetSelectedIndex(), int32_t(parts.size()) - 1);
  if (i < 0) return 1;
  RCPtr<LVisualPartDescriptor> part;
  partPanel->GetVisualPart(part);
  LDockedPart::Placement placement;
  placement.offsetFlags =
      (leftOn->IsOn() ? LDockedPart::kLeft : 0) | (topOn->IsOn() ? LDockedPart::kTop : 0) |
      (rightOn->IsOn() ? LDockedPart::kRight : 0) | (bottomOn->IsOn() ? LDockedPart::kBottom : 0);
  placement.left = ReadWhole(*leftOffset);
  placement.top = ReadWhole(*topOffset);
  placement.right = ReadWhole(*rightOffset);
  placement.bottom = ReadWhole(*bottomOffset);
  placement.hasWidth = widthOn->IsOn();
  placement.width = ReadWhole(*width);
  placement.hasHeight = heightOn->IsOn();
  placement.height = ReadWhole(*height);
  const RCPtr<LDockedPart> docked = LDockedPart::Create(part, placement);
  LNonClientList::DockedParts copy = parts;
  copy[size_t(i)] = docked;
  const RCPtr<LNonClientList> edited = LNonClientList::Create(copy);
  // No list, or the very list already held, means there is nothing new to load or announce; only
  // the visibility of the number boxes is brought up to date.
  if (edited.IsNull() || edited.Get() == m_list.Get()) {
    ShowDockingEditors();
    return 1;
  }
  // The list keeps its docked parts in order, so the edited one may stand elsewhere now:
  // it stays the one shown.
  const LNonClientList::DockedParts& now = edited->GetParts();
  // Looked up by pointer, not by value, so that an equal docked part elsewhere in the list is not
  // taken for the edited one.
  const auto at = std::find_if(
      now.begin(), now.end(), [&](const RCPtr<LDockedPart>& d) { return d.Get() == docked.Get(); });
  {
    // The box must move before the reload, because ShowList keeps the index it finds. If the
    // edited part goes from index 0 to index 2 of three, 2 is selected here and stays selected.
    // The hold stops the selection handler from loading part 2 of the old m_list in between.
    FlagHold updating(m_updating);
    if (at != now.end()) dockedPartBox->SetSelectedIndex(int32_t(at - now.begin()));
  }
  SetNonClientList(edited, m_overrideContext, overrideButton->IsOn());
  Notify();
  return 1;
}

NHRESULT LNonClientListEditPanel::OnButtonClick(const NotificationDistributorRCPtr& distributor,
                                                const ConstNotificationRCPtr&) {
  if (distributor.Get() == static_cast<LNotificationDistributor*>(addButton.Get())) {
    AddDockedPart();
  } else if (distributor.Get() == static_cast<LNotificationDistributor*>(removeButton.Get())) {
    RemoveDockedPart();
  }
  return 1;
}

// The new docked part starts as a duplicate of the last one, placement included. The selected
// index is left alone, so with index 0 of two parts chosen, index 0 is still chosen among three.
void LNonClientListEditPanel::AddDockedPart() {
  if (!HasParts(m_list)) return;
  LNonClientList::DockedParts copy = m_list->GetParts();
  copy.push_back(copy.back());
  SetNonClientList(LNonClientList::Create(copy), m_overrideContext, overrideButton->IsOn());
  Notify();
}

void LNonClientListEditPanel::RemoveDockedPart() {
  if (!HasParts(m_list)) return;
  LNonClientList::DockedParts copy = m_list->GetParts();
  const int32_t i = dockedPartBox->GetSelectedIndex();
  // Nothing chosen, or the last docked part left: nothing to take out.
  if (i < 0 || size_t(i) >= copy.size() || copy.size() < 2) return;
  // The index stays selected after the reload unless it is past the new end, in which case
  // ShowList moves it to the last part.
  copy.erase(copy.begin() + i);
  SetNonClientList(LNonClientList::Create(copy), m_overrideContext, overrideButton->IsOn());
  Notify();
}

// Called after SetNonClientList has stored the new list, so a receiver that calls GetNonClientList
// gets the edited value.
void LNonClientListEditPanel::Notify() {
  DistributeOwnNotification(NID_VALUE_CHANGE);
}

// ---- Renaming -------------------------------------------------------------------------------

NHRESULT LNonClientListEditPanel::OnRenameComponent(const NotificationDistributorRCPtr&,
                                                    const ConstNotificationRCPtr& notification) {
  // The registration names no distributor, so anything but the activated rename item is turned
  // away here.
  const LMenuItemDescriptor* item = ActivatedMenuItem(notification);
  if (item == nullptr ||
      item->GetNotificationName().GetView() != std::u16string_view(NID_RENAME_COMPONENT)) {
    return 1;
  }
  // "None" is no list to rename.
  if (!HasParts(m_list)) return 1;
  const RCPtr<LRenameSkinDlg> dialog =
      RCPtr<LRenameSkinDlg>::Downcast(CreateEditorDialog(WideString(u"dialogRenameSkin")));
  if (dialog.IsNull()) return 1;
  const WideString current = nameBox->GetLabelText();
  WideStringArray names;
  LNonClientList::GetAllNames(names, true);
  dialog->SetCurrentName(WideString(u"NonClientList"), current, names);
  // Any result but 1 leaves the name as it was, and so does an empty or anonymous new name below.
  if (dialog->DoModal() != 1) return 1;
  WideString renamed;
  dialog->GetNewName(renamed);
  if (renamed.IsEmpty() || IsAnonymousComponentName(renamed)) return 1;
  LNonClientList::Rename(current, renamed);
  // Keeps the refilled items and the new text from reaching OnNameSelection as a choice of another
  // list. The items are refilled first so that the box already offers the new name when it is set
  // as the text. m_list is not replaced, and no value change is raised.
  FlagHold updating(m_updating);
  FillNames();
  nameBox->SetText(renamed);
  return 1;
}

}  // namespace ZQ
