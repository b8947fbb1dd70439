// NonClientListEditPanel.h: ZQ::LNonClientListEditPanel ("Framework.NonClientListPanel"), the
// editor's panel for a look's non-client list: which list is used, its docked parts, and the
// docking values and visual part (an embedded part panel) of the docked part selected.
//
// Lists and docked parts are shared: every edit builds the registered equal docked part and
// list (an anonymous "*" list when none exists) and never changes one in place (renaming
// apart). The owner loads with SetNonClientList, subscribes to NID_VALUE_CHANGE (no
// parameter, one per user edit, none while loading) and reads back with GetNonClientList.
//
// Two contexts: plain (a shared look; the override button is hidden and counts as on, "none"
// reads as null) and override (a look-list entry: override button off reads as null, the
// base look's list; on with "none" chosen reads as the empty list, no list at all).
//
// Threads: the user-interface thread.
#pragma once

#include "zq/controls/Button.h"
#include "zq/controls/ComboBox.h"
#include "zq/controls/Label.h"
#include "zq/controls/NumericUpDown.h"
#include "zq/editor/PanelHelpers.h"
#include "zq/editor/PartEditPanel.h"
#include "zq/skin/NonClientList.h"

namespace ZQ {

class LNonClientListEditPanel : public LHandlerPanel<LNonClientListEditPanel> {
 public:
  LNonClientListEditPanel(const ControlRCPtr& parent, const WideString& name);

  // The panel's failure unchanged; E_FAIL when a child is missing or of another class.
  ZQRESULT Initialize() override;
  // Gives back the reference the name box's context menu holds on the panel.
  ZQRESULT ReleaseInternalReferences() override;

  // Shows a list (null or the empty list: none) in a plain or an override context; sends
  // nothing. 0.
  ZQRESULT SetNonClientList(const RCPtr<LNonClientList>& list, bool overrideContext,
                            bool overrideOn);
  // The list shown; null in an override context with the override button off. 0.
  ZQRESULT GetNonClientList(RCPtr<LNonClientList>& list) const;
  // Appends a copy of the last docked part, or removes the selected one (never the last
  // one left), and notifies the owner. Nothing without a list.
  virtual void AddDockedPart();
  virtual void RemoveDockedPart();
  // The "Rename NonClientList..." command of the name box's context menu.
  NHRESULT OnRenameComponent(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);

  ControlRCPtr headerPanel, nameRow, listEditor, dockedPartRow, dockingPanel;
  RCPtr<LButton> overrideButton, expandButton, addButton, removeButton;
  RCPtr<LComboBox> nameBox, dockedPartBox;
  RCPtr<LLabel> countLabel;
  RCPtr<LPartEditPanel> partPanel;
  RCPtr<LButton> bottomOn, heightOn, leftOn, rightOn, topOn, widthOn;
  RCPtr<LNumericUpDown> bottomOffset, height, leftOffset, rightOffset, topOffset, width;

 private:
  NHRESULT OnOverrideChange(const NotificationDistributorRCPtr& distributor,
                            const ConstNotificationRCPtr& notification);
  NHRESULT OnNameSelection(const NotificationDistributorRCPtr& distributor,
                           const ConstNotificationRCPtr& notification);
  NHRESULT OnDockedPartSelection(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification);
  NHRESULT OnDockingChange(const NotificationDistributorRCPtr& distributor,
                           const ConstNotificationRCPtr& notification);
  NHRESULT OnButtonClick(const NotificationDistributorRCPtr& distributor,
                         const ConstNotificationRCPtr& notification);
  void FillNames();
  // The name, the count and the docked-part choices of a list with docked parts.
  void ShowList(const RCPtr<LNonClientList>& list);
  // Each offset (with its label) and size number shown only while its switch is on.
  void ShowDockingEditors();
  void Notify();

  bool m_overrideContext = false;
  // Null (none, or in an override context not overriding), the empty list (overriding with
  // none) or a list with docked parts.
  RCPtr<LNonClientList> m_list;
  // Set while the panel writes its own controls: nothing is sent.
  bool m_updating = false;
  // The part panel has been given a part.
  bool m_partShown = false;
  bool m_menuTargetHeld = false;
};

}  // namespace ZQ
