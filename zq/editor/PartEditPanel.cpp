#include "zq/editor/PartEditPanel.h"

namespace ZQ {

LPartEditPanel::LPartEditPanel(const ControlRCPtr& parent, const WideString& name)
    : LPanel(parent, name) {}

LPartEditPanel::~LPartEditPanel() {
  if (m_handler) m_handler->ClearOwner();
}

NHRESULT LPartEditPanel::OnNotification(const NotificationDistributorRCPtr& distributor,
                                        const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(m_handler, IsCreated(), distributor, notification, result)) return result;
  return LPanel::OnNotification(distributor, notification);
}

ZQRESULT LPartEditPanel::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                               NotificationID id) {
  if (m_handler) m_handler->Erase(distributor.Get(), id);
  return LPanel::OnDistributorDetached(distributor, id);
}

ZQRESULT LPartEditPanel::Initialize() {
  return LPanel::Initialize();
}

ZQRESULT LPartEditPanel::ReleaseInternalReferences() {
  return LPanel::ReleaseInternalReferences();
}

ZQRESULT LPartEditPanel::SetVisualPart(const RCPtr<LVisualPartDescriptor>&) {
  return 0;
}

ZQRESULT LPartEditPanel::GetVisualPart(RCPtr<LVisualPartDescriptor>& part) {
  part = RCPtr<LVisualPartDescriptor>();
  return 0;
}

ZQRESULT LPartEditPanel::SetCollapsed(bool) {
  return 0;
}

void LPartEditPanel::SetExpanded(bool) {}

NHRESULT LPartEditPanel::OnRenameComponent(const NotificationDistributorRCPtr&,
                                           const ConstNotificationRCPtr&) {
  return 1;
}

NHRESULT LPartEditPanel::OnExpandCollapse(const NotificationDistributorRCPtr&,
                                          const ConstNotificationRCPtr&) {
  return 1;
}

NHRESULT LPartEditPanel::OnPartValueChange(const NotificationDistributorRCPtr&,
                                           const ConstNotificationRCPtr&) {
  return 1;
}

void LPartEditPanel::UpdateValueRanges() {}

void LPartEditPanel::FillNames() {}

}  // namespace ZQ
