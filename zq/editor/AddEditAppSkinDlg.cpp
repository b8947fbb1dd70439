// AddEditAppSkinDlg.cpp: the add/edit skin dialog.
#include "zq/editor/AddEditAppSkinDlg.h"

#include "zq/base/TextRuntime.h"
#include "zq/editor/AppSkinEdit.h"
#include "zq/notification/NotificationNames.h"
#include "zq/system/StringTable.h"

namespace ZQ {

LAddEditAppSkinDlg::~LAddEditAppSkinDlg() = default;

// Looks both text boxes up by name. A box that isn't found leaves its pointer null and the result
// is still S_OK, so every later use of m_nameBox and m_suffixBox tests for null first.
ZQRESULT LAddEditAppSkinDlg::Initialize() {
  LDialog::Initialize();
  m_handlers = std::make_unique<LControlHandlerMap<LAddEditAppSkinDlg>>(this);
  m_nameBox = RCPtr<LTextBox>::Downcast(GetChild(WideString(u"textBoxSkinName")));
  m_suffixBox = RCPtr<LTextBox>::Downcast(GetChild(WideString(u"textBoxSkinSuffixes")));
  // The dialog is its own distributor here: its closing notification comes back through
  // OnNotification, which hands it to OnDialogClosing.
  m_handlers->RegisterForNotification(&LAddEditAppSkinDlg::OnDialogClosing,
                                      NotificationDistributorRCPtr(this), NID_DIALOG_CLOSING);
  return S_OK;
}

// The handler map gets the first look. The base class sees only what the map didn't take, and
// result is read only in the case where it did.
NHRESULT LAddEditAppSkinDlg::OnNotification(const NotificationDistributorRCPtr& distributor,
                                            const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(m_handlers, IsCreated(), distributor, notification, result)) return result;
  return LDialog::OnNotification(distributor, notification);
}

// Drops the map's entry for the detached distributor before the base class does its part. The map
// is null until Initialize has run, hence the test.
ZQRESULT LAddEditAppSkinDlg::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                                   NotificationID id) {
  if (m_handlers) m_handlers->Erase(distributor.Get(), id);
  return LDialog::OnDistributorDetached(distributor, id);
}

ZQRESULT LAddEditAppSkinDlg::SetAppSkinNames(const std::vector<AppSkinName>& names,
                                             int32_t index) {
  // Both are stored before any check, because OnDialogClosing needs the names in add mode too,
  // where this method ends with E_FAIL.
  m_names = names;
  m_edited = index;
  if (index < 0) return E_FAIL;
  WideString caption;
  if (const RCPtr<LStringTable> strings = GetStringTable(); !strings.IsNull()) {
    strings->GetString(u"LABEL_EDIT_SKIN_DIALOG", caption);
  }
  SetText(caption);
  // By now the caption has changed. With three names and index 3, the caption is the edit one but
  // the boxes keep their texts.
  if (size_t(index) >= m_names.size()) return E_FAIL;
  if (!m_nameBox.IsNull()) m_nameBox->SetText(m_names[size_t(index)].GetName());
  if (!m_suffixBox.IsNull()) {
    m_suffixBox->SetText(JoinSkinSuffixes(m_names[size_t(index)].GetSuffixes()));
  }
  return S_OK;
}

// out is written only on success, so a caller's value survives E_FAIL. Empty suffixes are
// accepted, an empty name is not.
ZQRESULT LAddEditAppSkinDlg::GetAppSkinName(AppSkinName& out) const {
  if (m_nameBox.IsNull() || m_suffixBox.IsNull()) return E_FAIL;
  const WideString name = m_nameBox->GetLabelText();
  WideStringArray suffixes;
  SplitSkinSuffixes(m_suffixBox->GetLabelText(), suffixes);
  if (name.IsEmpty()) return E_FAIL;
  out = AppSkinName(name, suffixes);
  return S_OK;
}

NHRESULT LAddEditAppSkinDlg::OnDialogClosing(const NotificationDistributorRCPtr&,
                                             const ConstNotificationRCPtr& notification) {
  // Only a close with result code 1 is checked; any other goes through even with an empty name.
  // The return value is 1 on every path, and a refusal travels through the notification's
  // LCancelArgs instead.
  if (GetResultCode() != 1 || notification.IsNull()) return 1;
  const auto* args = dynamic_cast<const LCancelArgs*>(notification->GetParameter().Get());
  if (args == nullptr || m_nameBox.IsNull() || m_suffixBox.IsNull()) return 1;
  AppSkinName typed;
  if (Failed(GetAppSkinName(typed))) {
    args->SetCancel(true);  // a skin needs a name
    return 1;
  }
  // A second skin of the same full name would share its children's identifiers and string
  // tables with the first: refused, the edited skin itself aside. The full names are compared,
  // not the parts: "Dark" with "a_b" and "Dark--a_b" without suffixes are both "Dark--a_b".
  const WideString full = typed.GetFullName();
  // Editing skin 1 of three compares the typed name with skins 0 and 2. When adding, m_edited is
  // -1, which matches no i, so every skin is compared. Letter case is ignored: "dark" clashes with
  // "Dark".
  for (size_t i = 0; i < m_names.size(); ++i) {
    if (int32_t(i) != m_edited &&
        CompareNoCase(m_names[i].GetFullName().GetString(), full.GetString()) == 0) {
      args->SetCancel(true);
      break;
    }
  }
  return 1;
}

}  // namespace ZQ
