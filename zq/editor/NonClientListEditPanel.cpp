#include "zq/editor/NonClientListEditPanel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "zq/controls/PopupMenu.h"
#include "zq/controls/TextBox.h"
#include "zq/editor/Editor.h"
#include "zq/editor/RenameSkinDlg.h"
#include "zq/editor/SafeFormat.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ {
namespace {

constexpr char16_t kNoList[] = u"<No NonClientList defined>";

template <class T>
RCPtr<T> Find(const ControlRCPtr& parent, const char16_t* name) {
  return parent.IsNull() ? RCPtr<T>() : RCPtr<T>::Downcast(parent->GetChild(WideString(name)));
}

// Half away from zero, held to the 32-bit range.
int32_t Read(const LNumericUpDown& editor) {
  const double value = editor.GetCurrentValue();
  if (std::isnan(value)) return 0;
  const double rounded = value < 0.0 ? std::ceil(value - 0.5) : std::floor(value + 0.5);
  return int32_t(std::clamp(rounded, double(std::numeric_limits<int32_t>::min()),
                            double(std::numeric_limits<int32_t>::max())));
}

void SetNumber(LNumericUpDown& editor, double value) {
  editor.SetValue(editor.ValueToNormalized(value));
}

// Opens or shuts a section on an axis (0 X, 1 Y): at once while animations are instant.
void Show(const ControlRCPtr& control, bool show, int32_t axis = 1) {
  if (control.IsNull()) return;
  const IEditorHost* host = GetEditorHost();
  if (host != nullptr && host->AnimationsAreInstant()) {
    control->SetVisible(show);
  } else if (show) {
    control->SetVisible(true);
    control->StartExpandAnimation(axis);
  } else {
    control->StartCollapseAnimation(axis);
  }
}

bool HasParts(const RCPtr<LNonClientList>& list) {
  return !list.IsNull() && list.Get() != LNonClientList::GetEmptyList().Get() &&
         !list->GetParts().empty();
}

const LMenuItemDescriptor* ActivatedItem(const ConstNotificationRCPtr& notification) {
  const auto* param = dynamic_cast<const LMenuActivationParam*>(notification->GetParameter().Get());
  if (param == nullptr || param->mMenu.IsNull() || param->mIndex < 0 ||
      uint32_t(param->mIndex) >= param->mMenu->GetItemCount()) {
    return nullptr;
  }
  return dynamic_cast<const LMenuItemDescriptor*>(
      param->mMenu->GetItem(uint32_t(param->mIndex)).Get());
}

// Sets a flag for a scope and puts back what it was.
class Hold {
 public:
  explicit Hold(bool& flag) : m_flag(flag), m_was(flag) { flag = true; }
  ~Hold() { m_flag = m_was; }

 private:
  bool& m_flag;
  bool m_was;
};

}  // namespace

LNonClientListEditPanel::LNonClientListEditPanel(const ControlRCPtr& parent,
                                                 const WideString& name)
    : LPanel(parent, name) {}

LNonClientListEditPanel::~LNonClientListEditPanel() {
  if (m_handler) m_handler->ClearOwner();
}

NHRESULT LNonClientListEditPanel::OnNotification(const NotificationDistributorRCPtr& distributor,
                                                 const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(m_handler, IsCreated(), distributor, notification, result)) return result;
  return LPanel::OnNotification(distributor, notification);
}

ZQRESULT LNonClientListEditPanel::OnDistributorDetached(
    const NotificationDistributorRCPtr& distributor, NotificationID id) {
  if (m_handler) m_handler->Erase(distributor.Get(), id);
  return LPanel::OnDistributorDetached(distributor, id);
}

ZQRESULT LNonClientListEditPanel::Initialize() {
  const ZQRESULT result = LPanel::Initialize();
  if (Failed(result)) return result;
  try {
    m_handler = std::make_unique<LNotificationHandler<LNonClientListEditPanel>>(this);
    headerPanel = GetChild(WideString(u"panelHeader"));
    nameRow = GetChild(WideString(u"panelNameCollapseButton"));
    overrideButton = Find<LButton>(headerPanel, u"buttonOverrideNonClientList");
    nameBox = Find<LComboBox>(nameRow, u"comboTextBoxName");
    expandButton = Find<LButton>(nameRow, u"buttonExpandCollapse");
    dockedPartRow = GetChild(WideString(u"panelDockedPartSelection"));
    listEditor = GetChild(WideString(u"panelEditNonClientList"));
    addButton = Find<LButton>(dockedPartRow, u"buttonAddDockedPart");
    dockedPartBox = Find<LComboBox>(dockedPartRow, u"comboBoxShowDockedPart");
    countLabel = Find<LLabel>(dockedPartRow, u"labelNumberDockedParts");
    removeButton = Find<LButton>(dockedPartRow, u"buttonRemoveDockedPart");
    dockingPanel = Find<LControl>(listEditor, u"panelDocking");
    partPanel = Find<LPartEditPanel>(listEditor, u"panelPart");
    bottomOn = Find<LButton>(dockingPanel, u"buttonEnabledBottom");
    heightOn = Find<LButton>(dockingPanel, u"buttonEnabledHeight");
    leftOn = Find<LButton>(dockingPanel, u"buttonEnabledLeft");
    rightOn = Find<LButton>(dockingPanel, u"buttonEnabledRight");
    topOn = Find<LButton>(dockingPanel, u"buttonEnabledTop");
    widthOn = Find<LButton>(dockingPanel, u"buttonEnabledWidth");
    bottomOffset = Find<LNumericUpDown>(dockingPanel, u"numericUpDownDockingBottom");
    height = Find<LNumericUpDown>(dockingPanel, u"numericUpDownDockingHeight");
    leftOffset = Find<LNumericUpDown>(dockingPanel, u"numericUpDownDockingLeft");
    rightOffset = Find<LNumericUpDown>(dockingPanel, u"numericUpDownDockingRight");
    topOffset = Find<LNumericUpDown>(dockingPanel, u"numericUpDownDockingTop");
    width = Find<LNumericUpDown>(dockingPanel, u"numericUpDownDockingWidth");
    // A skin without one of these gives a panel that cannot work: refused as a whole.
    if (headerPanel.IsNull() || nameRow.IsNull() || overrideButton.IsNull() ||
        nameBox.IsNull() || expandButton.IsNull() || dockedPartRow.IsNull() ||
        listEditor.IsNull() || addButton.IsNull() || dockedPartBox.IsNull() ||
        countLabel.IsNull() || removeButton.IsNull() || dockingPanel.IsNull() ||
        partPanel.IsNull() || bottomOn.IsNull() || heightOn.IsNull() || leftOn.IsNull() ||
        rightOn.IsNull() || topOn.IsNull() || widthOn.IsNull() || bottomOffset.IsNull() ||
        height.IsNull() || leftOffset.IsNull() || rightOffset.IsNull() || topOffset.IsNull() ||
        width.IsNull()) {
      return E_FAIL;
    }
    expandButton->SetAutoValueSet(true);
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
    auto watch = [this](LControl& child, const char16_t* id, auto handler) {
      m_handler->RegisterForNotification(handler, NotificationDistributorRCPtr(&child), id, 0);
    };
    watch(*overrideButton, NID_VALUE_CHANGE, &Self::OnOverrideChange);
    watch(*expandButton, NID_VALUE_CHANGE, &Self::OnOverrideChange);
    watch(*nameBox, NID_SELECTION_CHANGE, &Self::OnNameSelection);
    // A typed name that matches no listed one changes no selection: its validation does.
    watch(*nameBox, NID_TEXTBOX_VALIDATED, &Self::OnNameSelection);
    watch(*dockedPartBox, NID_SELECTION_CHANGE, &Self::OnDockedPartSelection);
    for (LControl* c : std::initializer_list<LControl*>{
             bottomOn.Get(), heightOn.Get(), leftOn.Get(), rightOn.Get(), topOn.Get(),
             widthOn.Get(), bottomOffset.Get(), height.Get(), leftOffset.Get(), rightOffset.Get(),
             topOffset.Get(), width.Get(), partPanel.Get()}) {
      watch(*c, NID_VALUE_CHANGE, &Self::OnDockingChange);
    }
    watch(*addButton, NID_LEFT_CLICK, &Self::OnButtonClick);
    watch(*removeButton, NID_LEFT_CLICK, &Self::OnButtonClick);

    const RCPtr<LMenuDescriptor> menu(new LMenuDescriptor());
    menu->InsertNewItem(0, WideString(u"Rename NonClientList..."),
                        WideString(NID_RENAME_COMPONENT), true, false);
    nameBox->SetContextMenu(menu);
    // The box's reference back to the panel is counted as one of the panel's own.
    nameBox->SetContextMenuTarget(RCPtr<LNotificationReceiver>(this));
    IncrementInternalCount();
    m_menuTargetHeld = true;
    m_handler->RegisterForNotification(&Self::OnRenameComponent, NotificationDistributorRCPtr(),
                                       NID_RENAME_COMPONENT);
    SetNonClientList({}, false, true);
  } catch (const std::exception&) {
    return E_FAIL;
  }
  return 0;
}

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
  WideStringArray names;
  LNonClientList::GetAllNames(names, false);
  std::vector<WideString> items{WideString(kNoList)};
  for (uint32_t i = 0; i < names.GetCount(); ++i) items.push_back(names.GetAt(i));
  nameBox->SetItemStrings(items);
}

ZQRESULT LNonClientListEditPanel::SetNonClientList(const RCPtr<LNonClientList>& list,
                                                   bool overrideContext, bool overrideOn) {
  if (partPanel.IsNull()) return 0;
  {
    Hold updating(m_updating);
    m_overrideContext = overrideContext;
    if (overrideContext) {
      Show(overrideButton, true, 0);
    } else {
      // Outside an override context the list always overrides: the switch goes.
      overrideButton->SetChecked(true);
      Show(overrideButton, false, 0);
    }
    FillNames();
    if (!HasParts(list)) {
      nameBox->SetSelectedIndex(0);
      dockedPartBox->SetSelectedIndex(-1);
      expandButton->SetChecked(false);
      expandButton->SetVisible(false);
      // Given a list (the empty one, or one without parts), an override context overrides
      // with none; given none, it does not override.
      if (overrideContext) overrideButton->SetChecked(!list.IsNull() || overrideOn);
      m_list = overrideContext && !list.IsNull() ? LNonClientList::GetEmptyList()
                                                 : RCPtr<LNonClientList>();
    } else {
      if (overrideContext) overrideButton->SetChecked(overrideOn);
      expandButton->SetVisible(true);
      m_list = list;
      ShowList(list);
    }
    OnOverrideChange({}, {});
  }
  if (HasParts(m_list)) OnDockedPartSelection({}, {});
  return 0;
}

void LNonClientListEditPanel::ShowList(const RCPtr<LNonClientList>& list) {
  const WideString& name = list->GetName();
  if (IsAnonymousComponentName(name)) {
    nameBox->SetSelectedIndex(-1);
  }
  nameBox->SetText(name);
  const uint32_t n = uint32_t(list->GetParts().size());
  countLabel->SetText(FormatUnsigned(countLabel->GetString(u"LABEL"), n));
  removeButton->SetEnabled(n > 1);
  const int32_t selected = dockedPartBox->GetSelectedIndex();
  std::vector<WideString> items;
  for (uint32_t i = 0; i < n; ++i) {
    items.push_back(FormatUnsigned(WideString(u"Docked Part %d"), i + 1));
  }
  dockedPartBox->SetItemStrings(items);
  // A selection past the new end shows the last docked part.
  dockedPartBox->SetSelectedIndex(selected < 0 ? 0 : std::min<int32_t>(selected, int32_t(n) - 1));
}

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
  const bool open = overrideButton->IsOn() && expandButton->IsOn();
  Show(dockedPartRow, open);
  Show(dockingPanel, open);
  partPanel->SetCollapsed(!open);
  Show(nameRow, overrideButton->IsOn());
  if (distributor.Get() == static_cast<LNotificationDistributor*>(overrideButton.Get()) &&
      !m_updating) {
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
  const auto* typed =
      notification.IsNull()
          ? nullptr
          : dynamic_cast<const LTextValidationParams*>(notification->GetParameter().Get());
  // A typed name that matches a listed one has changed the selection already.
  if (typed != nullptr && nameBox->GetSelectedIndex() >= 0) return 1;
  RCPtr<LNonClientList> list;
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
  const int32_t i = std::min<int32_t>(dockedPartBox->GetSelectedIndex(), int32_t(parts.size()) - 1);
  if (i < 0) return 1;
  Hold updating(m_updating);
  const RCPtr<LDockedPart>& docked = parts[size_t(i)];
  const RCPtr<LVisualPartDescriptor>& part = docked->GetPart();
  RCPtr<LVisualPartDescriptor> shown;
  if (m_partShown) partPanel->GetVisualPart(shown);
  // The same part again keeps the part panel as the user left it (open or shut).
  if (!m_partShown || shown.Get() != part.Get()) {
    partPanel->SetVisualPart(part);
    m_partShown = true;
  }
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
  const LVisualPartDescriptor::Size own =
      part.IsNull() ? LVisualPartDescriptor::Size{} : part->GetSize();
  SetNumber(*width, placement.hasWidth ? placement.width : own.width);
  SetNumber(*height, placement.hasHeight ? placement.height : own.height);
  return 1;
}

void LNonClientListEditPanel::ShowDockingEditors() {
  struct Edge {
    LButton* on;
    LNumericUpDown* number;
    const char16_t* label;
  };
  for (const Edge& e : {Edge{topOn.Get(), topOffset.Get(), u"labelTopOffset"},
                        Edge{leftOn.Get(), leftOffset.Get(), u"labelLeftOffset"},
                        Edge{bottomOn.Get(), bottomOffset.Get(), u"labelBottomOffset"},
                        Edge{rightOn.Get(), rightOffset.Get(), u"labelRightOffset"},
                        Edge{widthOn.Get(), width.Get(), nullptr},
                        Edge{heightOn.Get(), height.Get(), nullptr}}) {
    e.number->SetVisible(e.on->IsOn());
    if (e.label == nullptr) continue;
    if (const ControlRCPtr label = dockingPanel->GetChild(WideString(e.label)); !label.IsNull()) {
      label->SetVisible(e.on->IsOn());
    }
  }
}

NHRESULT LNonClientListEditPanel::OnDockingChange(const NotificationDistributorRCPtr&,
                                                  const ConstNotificationRCPtr&) {
  if (m_updating || !HasParts(m_list)) return 1;
  const LNonClientList::DockedParts& parts = m_list->GetParts();
  const int32_t i = std::min<int32_t>(dockedPartBox->GetSelectedIndex(), int32_t(parts.size()) - 1);
  if (i < 0) return 1;
  RCPtr<LVisualPartDescriptor> part;
  partPanel->GetVisualPart(part);
  LDockedPart::Placement placement;
  placement.offsetFlags = (leftOn->IsOn() ? LDockedPart::kLeft : 0) |
                          (topOn->IsOn() ? LDockedPart::kTop : 0) |
                          (rightOn->IsOn() ? LDockedPart::kRight : 0) |
                          (bottomOn->IsOn() ? LDockedPart::kBottom : 0);
  placement.left = Read(*leftOffset);
  placement.top = Read(*topOffset);
  placement.right = Read(*rightOffset);
  placement.bottom = Read(*bottomOffset);
  placement.hasWidth = widthOn->IsOn();
  placement.width = Read(*width);
  placement.hasHeight = heightOn->IsOn();
  placement.height = Read(*height);
  const RCPtr<LDockedPart> docked = LDockedPart::Create(part, placement);
  LNonClientList::DockedParts copy = parts;
  copy[size_t(i)] = docked;
  const RCPtr<LNonClientList> edited = LNonClientList::Create(copy);
  if (edited.IsNull() || edited.Get() == m_list.Get()) {
    ShowDockingEditors();
    return 1;
  }
  // The list keeps its docked parts in order, so the edited one may stand elsewhere now:
  // it stays the one shown.
  const LNonClientList::DockedParts& now = edited->GetParts();
  const auto at = std::find_if(now.begin(), now.end(),
                               [&](const RCPtr<LDockedPart>& d) { return d.Get() == docked.Get(); });
  {
    Hold updating(m_updating);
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
  copy.erase(copy.begin() + i);
  SetNonClientList(LNonClientList::Create(copy), m_overrideContext, overrideButton->IsOn());
  Notify();
}

void LNonClientListEditPanel::Notify() {
  DistributeOwnNotification(NID_VALUE_CHANGE);
}

// ---- Renaming -------------------------------------------------------------------------------

NHRESULT LNonClientListEditPanel::OnRenameComponent(const NotificationDistributorRCPtr&,
                                                    const ConstNotificationRCPtr& notification) {
  const LMenuItemDescriptor* item = ActivatedItem(notification);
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
  if (dialog->DoModal() != 1) return 1;
  WideString renamed;
  dialog->GetNewName(renamed);
  if (renamed.IsEmpty() || IsAnonymousComponentName(renamed)) return 1;
  LNonClientList::Rename(current, renamed);
  Hold updating(m_updating);
  FillNames();
  nameBox->SetText(renamed);
  return 1;
}

}  // namespace ZQ
