#include "zq/editor/ControlStringPropertyPanel.h"

#include <vector>

#include "zq/base/Pair.h"
#include "zq/controls/ListBoxItem.h"
#include "zq/editor/CreateParamDlg.h"
#include "zq/editor/Editor.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ {
namespace {

// A create parameter's value cell: (value text, type name), shown as the value.
using ValueCell = LPair<WideString, WideString, &ToString<WideString>>;

template <class T>
RCPtr<T> Find(LControl& parent, const char16_t* name) {
  return RCPtr<T>::Downcast(parent.GetChild(WideString(name)));
}

}  // namespace

LControlEditStringPropertyPanel::LControlEditStringPropertyPanel(const ControlRCPtr& parent,
                                                                 const WideString& name)
    : LPanel(parent, name) {}

LControlEditStringPropertyPanel::~LControlEditStringPropertyPanel() {
  if (m_handler) m_handler->ClearOwner();
}

NHRESULT LControlEditStringPropertyPanel::OnNotification(
    const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(m_handler, IsCreated(), distributor, notification, result)) return result;
  return LPanel::OnNotification(distributor, notification);
}

ZQRESULT LControlEditStringPropertyPanel::OnDistributorDetached(
    const NotificationDistributorRCPtr& distributor, NotificationID id) {
  if (m_handler) m_handler->Erase(distributor.Get(), id);
  return LPanel::OnDistributorDetached(distributor, id);
}

ZQRESULT LControlEditStringPropertyPanel::Initialize() {
  const ZQRESULT result = LPanel::Initialize();
  if (Failed(result)) return result;
  try {
    m_handler = std::make_unique<LNotificationHandler<LControlEditStringPropertyPanel>>(this);
    if (!GetChild(WideString(u"buttonAddCreateParam")).IsNull()) {
      m_role = kCreateParams;
    } else if (!GetChild(WideString(u"buttonAddStringTableEntry")).IsNull()) {
      m_role = kStringTable;
    } else {
      m_role = kChildView;
    }
    // Only the create-parameter role has its controls and handlers so far.
    if (m_role != kCreateParams) return 0;
    addButton = Find<LButton>(*this, u"buttonAddCreateParam");
    editButton = Find<LButton>(*this, u"buttonEditCreateParam");
    removeButton = Find<LButton>(*this, u"buttonRemoveCreateParam");
    list = Find<LMultiColumnListBox>(*this, u"listBox2ColumnSortableCreateParams");
    if (addButton.IsNull() || editButton.IsNull() || removeButton.IsNull() || list.IsNull()) {
      return E_FAIL;
    }
    const WideString left = GetString(u"COLUMN_LEFT_HEADER");
    const WideString right = GetString(u"COLUMN_RIGHT_HEADER");
    list->SetColumnHeaderText(0, left.IsEmpty() ? WideString(u"CREATE PARAM ID") : left);
    list->SetColumnHeaderText(1, right.IsEmpty() ? WideString(u"VALUE") : right);
    using Self = LControlEditStringPropertyPanel;
    for (LButton* b : {addButton.Get(), editButton.Get(), removeButton.Get()}) {
      m_handler->RegisterForNotification(&Self::OnButtonLeftClick, NotificationDistributorRCPtr(b),
                                         NID_LEFT_CLICK);
    }
    m_handler->RegisterForNotification(&Self::OnListSelectionChange,
                                       NotificationDistributorRCPtr(list.Get()),
                                       NID_SELECTION_CHANGE);
    editButton->SetEnabled(false);
    removeButton->SetEnabled(false);
  } catch (const std::exception&) {
    return E_FAIL;
  }
  return 0;
}

ZQRESULT LControlEditStringPropertyPanel::SetCreateParamTable(
    const RCPtr<LCreateParamTable>& table) {
  if (table.IsNull()) return E_INVALIDARG;
  m_params = table;
  if (m_role != kCreateParams || list.IsNull()) return E_FAIL;
  Fill();
  return 0;
}

void LControlEditStringPropertyPanel::Fill() {
  m_updating = true;
  list->RemoveAllItems();
  uint32_t row = 0;
  for (const auto& [id, entry] : m_params->GetParams()) {
    list->InsertRow(row++, {CreateStringItem(id),
                            RCPtr<LTaggableObject>(new ValueCell(entry.first, entry.second))});
  }
  const bool selected = list->GetSelectedIndex() >= 0;
  editButton->SetEnabled(selected);
  removeButton->SetEnabled(selected);
  m_updating = false;
}

void LControlEditStringPropertyPanel::SelectRow(int32_t row) {
  const int32_t count = int32_t(list->GetItemCount());
  if (count == 0) return;
  list->SetSelection(row < count ? row : count - 1, -1, true);
}

void LControlEditStringPropertyPanel::Edited() {
  if (m_updating) return;
  DistributeOwnNotification(NID_VALUE_CHANGE);
}

NHRESULT LControlEditStringPropertyPanel::OnListSelectionChange(const NotificationDistributorRCPtr&,
                                                                const ConstNotificationRCPtr&) {
  const bool selected = list->GetSelectedIndex() >= 0;
  editButton->SetEnabled(selected);
  removeButton->SetEnabled(selected);
  return 0;
}

NHRESULT LControlEditStringPropertyPanel::OnButtonLeftClick(
    const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr&) {
  if (m_params.IsNull()) return 1;
  const void* from = distributor.Get();
  if (from == static_cast<const LNotificationDistributor*>(removeButton.Get())) {
    RemoveSelectedParam();
  } else {
    AddOrEditParam(from == static_cast<const LNotificationDistributor*>(editButton.Get()));
  }
  return 1;
}

void LControlEditStringPropertyPanel::RemoveSelectedParam() {
  const int32_t row = list->GetSelectedIndex();
  IEditorHost* host = GetEditorHost();
  if (row < 0 || host == nullptr) return;
  const WideString id = list->GetItemText(0, uint32_t(row));
  const WideString text = WideString(u"Are you sure you want to remove Create Param ID: ") + id;
  if (host->ShowMessageBox(text, WideString(u"Remove Create Param Entry"), kMessageBoxYesNo) !=
      kAnswerYes) {
    return;
  }
  WideString value;
  int32_t type = 0;
  m_params->TakeParam(id, value, type);
  Fill();
  SelectRow(row);
  Edited();
}

void LControlEditStringPropertyPanel::AddOrEditParam(bool edit) {
  const int32_t row = list->GetSelectedIndex();
  if (edit && list->GetSelectedIndices().size() != 1) return;
  const RCPtr<LAddEditCreateParamEntryDlg> dialog = RCPtr<LAddEditCreateParamEntryDlg>::Downcast(
      CreateEditorDialog(WideString(u"dialogAddEditCreateParam")));
  if (dialog.IsNull()) return;
  if (edit) {
    const WideString id = list->GetItemText(0, uint32_t(row));
    const auto* cell = dynamic_cast<const ValueCell*>(list->GetItemAt(1, uint32_t(row)).Get());
    int32_t type = 0;
    if (cell != nullptr && LCreateParamTable::ParseParamType(cell->second, type) >= 0) {
      dialog->SetCreateParam(id, cell->first, type);
    }
  }
  if (dialog->DoModal() != 1) return;
  WideString id;
  WideString value;
  int32_t type = 0;
  if (Failed(dialog->GetCreateParam(id, value, type))) return;
  if (Failed(m_params->SetParam(id, value, type))) return;
  Fill();
  const int32_t at = list->FindItemByText(id, 0, true);
  if (at >= 0) list->SetSelection(at, -1, true);
  Edited();
}

}  // namespace ZQ
