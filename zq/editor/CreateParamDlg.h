// CreateParamDlg.h: the editor's dialog for one create parameter of a control: an id, a type
// (0 Boolean, 1 Integer, 2 Real, 3 String) and a value of that type, each type with its own
// editor of which exactly one shows (a combo box whose item 0 means false, a whole-number
// up-down, an up-down with six decimals, a text box).
//
// Values travel as text both ways, as the create-parameter table keeps them, and always in the
// C form whatever the process's locale: a Boolean is "True" when its text reads TRUE in any
// letter case, an Integer is the leading whole number of its text ("42abc" is 42), a Real the
// leading decimal number; back they come as "True"/"False", the whole number truncated toward
// zero ("%d"), the real number with six decimals ("%f"). Numbers are clamped to the 32-bit
// range. SetCreateParam puts an existing parameter in for an edit and locks its type. The id
// box behaves as in the string-table entry dialog (StringEntryDlg.h).
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>

#include "zq/controls/ComboBox.h"
#include "zq/controls/Dialog.h"
#include "zq/controls/NumericUpDown.h"
#include "zq/controls/TextBox.h"

namespace ZQ {

class LAddEditCreateParamEntryDlg : public LDialog {
 public:
  LAddEditCreateParamEntryDlg(const ControlRCPtr& parent, const WideString& name);
  ~LAddEditCreateParamEntryDlg() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  // Finds the children, fills the id box with the known parameter ids and the type box with
  // the four type names, sets both numbers to 0 and selects Boolean: S_OK.
  ZQRESULT Initialize() override;

  // Puts an existing parameter in and disables the type box; the caption changes first.
  // E_FAIL for an empty id or a type outside 0 to 3 (the editors keep their state).
  ZQRESULT SetCreateParam(const WideString& id, const WideString& value, int32_t type);
  // The parameter as entered; E_FAIL (outputs unchanged) without an id or without a type.
  ZQRESULT GetCreateParam(WideString& id, WideString& value, int32_t& type) const;

  // The leading whole number of the text (blanks, a sign, digits; 0 when there is none),
  // clamped to the 32-bit range.
  static int32_t ParseLeadingInteger(const WideString& text);

  const RCPtr<LComboBox>& GetIdBox() const { return m_idBox; }
  const RCPtr<LComboBox>& GetTypeBox() const { return m_typeBox; }
  const RCPtr<LTextBox>& GetTextValueBox() const { return m_textValueBox; }
  const RCPtr<LComboBox>& GetBoolValueBox() const { return m_boolValueBox; }
  const RCPtr<LNumericUpDown>& GetIntValueBox() const { return m_intValueBox; }
  const RCPtr<LNumericUpDown>& GetRealValueBox() const { return m_realValueBox; }

 private:
  NHRESULT OnTypeSelectionChange(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification);
  NHRESULT OnIdValidating(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification);
  NHRESULT OnDialogClosing(const NotificationDistributorRCPtr& distributor,
                           const ConstNotificationRCPtr& notification);
  void ShowEditorOfType(int32_t type);

  std::unique_ptr<LNotificationHandler<LAddEditCreateParamEntryDlg>> m_handler;
  RCPtr<LComboBox> m_idBox;
  RCPtr<LTextBox> m_textValueBox;
  RCPtr<LComboBox> m_boolValueBox;
  RCPtr<LNumericUpDown> m_intValueBox;
  RCPtr<LNumericUpDown> m_realValueBox;
  RCPtr<LComboBox> m_typeBox;
};

}  // namespace ZQ
