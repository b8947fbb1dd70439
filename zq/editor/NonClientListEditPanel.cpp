#include "zq/editor/NonClientListEditPanel.h"

namespace ZQ {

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
  return LPanel::Initialize();
}

ZQRESULT LNonClientListEditPanel::ReleaseInternalReferences() {
  return LPanel::ReleaseInternalReferences();
}

ZQRESULT LNonClientListEditPanel::SetNonClientList(const RCPtr<LNonClientList>& list,
                                                   bool overrideContext, bool) {
  m_overrideContext = overrideContext;
  m_list = list;
  return 0;
}

ZQRESULT LNonClientListEditPanel::GetNonClientList(RCPtr<LNonClientList>& list) const {
  list = m_list;
  return 0;
}

void LNonClientListEditPanel::AddDockedPart() {}

void LNonClientListEditPanel::RemoveDockedPart() {}

NHRESULT LNonClientListEditPanel::OnRenameComponent(const NotificationDistributorRCPtr&,
                                                    const ConstNotificationRCPtr&) {
  return 1;
}

NHRESULT LNonClientListEditPanel::OnOverrideChange(const NotificationDistributorRCPtr&,
                                                   const ConstNotificationRCPtr&) {
  return 1;
}

NHRESULT LNonClientListEditPanel::OnNameSelection(const NotificationDistributorRCPtr&,
                                                  const ConstNotificationRCPtr&) {
  return 1;
}

NHRESULT LNonClientListEditPanel::OnDockedPartSelection(const NotificationDistributorRCPtr&,
                                                        const ConstNotificationRCPtr&) {
  return 1;
}

NHRESULT LNonClientListEditPanel::OnDockingChange(const NotificationDistributorRCPtr&,
                                                  const ConstNotificationRCPtr&) {
  return 1;
}

NHRESULT LNonClientListEditPanel::OnButtonClick(const NotificationDistributorRCPtr&,
                                                const ConstNotificationRCPtr&) {
  return 1;
}

void LNonClientListEditPanel::FillNames() {}

void LNonClientListEditPanel::ShowList(const RCPtr<LNonClientList>&) {}

void LNonClientListEditPanel::Notify() {}

}  // namespace ZQ
