// ControlStringPropertyPanel.h: ZQ::LControlEditStringPropertyPanel, the editor's list panel
// with Add, Edit and Remove buttons. Its skin chooses the role: "buttonAddCreateParam" makes
// it the panel of a control's create-parameter table (one row per parameter: id, value);
// "buttonAddStringTableEntry" the string-table panel (one row per string id: id, text in the
// language chosen in its language box); else the child-view panel (one row per sub-control:
// class, name, layout order, tab stop, z order).
//
// The panel edits the object it was given in place (Add and Edit through the editor's entry,
// create-parameter and child-control dialogs, Remove after a Yes/No message box) and sends
// NID_VALUE_CHANGE (no parameter) once after each edit; loading sends nothing.
//
// The language box lists fifteen languages. Shown for a control's table (SetStringTable), it
// keeps those the running application supports, checked and read-only; shown for an
// application skin's table (SetAppSkin), it keeps all fifteen and its check boxes edit the
// application's list of supported languages. Choosing a language changes only what the list
// shows: the table's own languages, which the controls use, stay as they are.
//
// Threads: the user-interface thread.
#pragma once

#include <array>

#include "zq/controls/Button.h"
#include "zq/controls/CheckedComboBox.h"
#include "zq/controls/MultiColumnListBox.h"
#include "zq/editor/PanelHelpers.h"
#include "zq/skin/ApplicationDescriptor.h"
#include "zq/skin/ControlDescriptor.h"
#include "zq/skin/CreateParamTable.h"
#include "zq/system/StringTable.h"

namespace ZQ {

class LControlEditStringPropertyPanel : public LHandlerPanel<LControlEditStringPropertyPanel> {
 public:
  enum Role : int32_t { kCreateParams = 0, kStringTable = 1, kChildView = 2 };

  // The language box's items, in order: the name shown and the language id.
  struct Language {
    const char16_t* name;
    uint32_t id;
  };
  static const std::array<Language, 15>& Languages();

  LControlEditStringPropertyPanel(const ControlRCPtr& parent, const WideString& name);

  // The panel's failure unchanged; E_FAIL when a control of its role is missing.
  ZQRESULT Initialize() override;

  // E_INVALIDARG for null; keeps the table and lets go of the others (also for a wrong role),
  // then E_FAIL unless the role is create parameters; else fills the list. 0.
  ZQRESULT SetCreateParamTable(const RCPtr<LCreateParamTable>& table);
  // The same for a control's string table: the language box keeps the languages of the
  // running application (English when there is none) and selects English.
  ZQRESULT SetStringTable(const RCPtr<LStringTable>& table);
  // The string table of the application skin `name` of `app` (E_INVALIDARG for null app,
  // E_FAIL when it has no such skin, or for a wrong role); the language box shows all fifteen
  // languages, those of the application checked, and edits its list. 0.
  ZQRESULT SetAppSkin(const RCPtr<LApplicationDescriptor>& app, const AppSkinName& name);
  // E_INVALIDARG for null, E_FAIL (nothing kept) unless the role is child view or when the
  // descriptor has no skin descriptor; else shows its sub-controls, keeping the selected child
  // selected. 0.
  ZQRESULT SetControlDescriptor(const RCPtr<LControlDescriptor>& descriptor);

  const RCPtr<LCreateParamTable>& GetCreateParamTable() const { return m_params; }
  const RCPtr<LStringTable>& GetShownStringTable() const { return m_strings; }
  const RCPtr<LControlDescriptor>& GetControlDescriptor() const { return m_descriptor; }
  // The language the string list shows (English while none is selected).
  uint32_t GetShownLanguage();

  int32_t GetRole() const { return m_role; }
  RCPtr<LButton> addButton, editButton, removeButton;
  RCPtr<LMultiColumnListBox> list;
  RCPtr<LCheckedComboBox> languageBox;

 private:
  NHRESULT OnButtonLeftClick(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
  NHRESULT OnListSelectionChange(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification);
  NHRESULT OnLanguageBoxNotification(const NotificationDistributorRCPtr& distributor,
                                     const ConstNotificationRCPtr& notification);
  ZQRESULT FindRoleControls();
  void UpdateButtons();
  void Fill();
  void FillStrings();
  void FillChildren();
  void PrepareLanguageBox();
  void SelectRow(int32_t row);
  void Edited();
  void RemoveSelectedParam();
  void AddOrEditParam(bool edit);
  void RemoveSelectedString();
  void AddOrEditString(bool edit);
  void RemoveSelectedChild();
  void AddOrEditChild(bool edit);
  bool AskToRemove(const char16_t* question, const WideString& name, const char16_t* caption);

  int32_t m_role = kChildView;
  RCPtr<LCreateParamTable> m_params;
  RCPtr<LStringTable> m_strings;
  RCPtr<LControlDescriptor> m_descriptor;
  // Application mode: the application and the skin whose table is shown.
  RCPtr<LApplicationDescriptor> m_app;
  RCPtr<LAppSkin> m_appSkin;
  bool m_updating = false;
};

}  // namespace ZQ
