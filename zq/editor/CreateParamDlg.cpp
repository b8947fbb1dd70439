/*
 * Fills, shows and reads back the editors of one create parameter. Initialize looks up the child
 * controls and registers the handlers; SetCreateParam and GetCreateParam then work on the boxes it
 * found, so it has to run before them. The selected index of the type box is the type code itself,
 * and it decides which editor is visible and which one GetCreateParam reads. A child that the skin
 * lacks leaves a null pointer, which the methods test before use.
 */
#include "zq/editor/CreateParamDlg.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "zq/controls/HandlerDispatch.h"
#include "zq/editor/PanelHelpers.h"
#include "zq/editor/StringEntryDlg.h"
#include "zq/notification/NotificationNames.h"
#include "zq/skin/CreateParamTable.h"

namespace ZQ {

using namespace PanelUtils;

namespace {

// The limits of int32_t, which a double holds exactly, so a number clamped to them can be cast to
// int32_t without overflow.
constexpr double kRangeMin = -2147483648.0;
constexpr double kRangeMax = 2147483647.0;

}  // namespace

LAddEditCreateParamEntryDlg::LAddEditCreateParamEntryDlg(const ControlRCPtr& parent,
                                                         const WideString& name)
    : LDialog(parent, name) {}

// The handler keeps a pointer to this dialog, which must not outlive it. A dialog destroyed before
// Initialize has no handler yet, hence the test.
LAddEditCreateParamEntryDlg::~LAddEditCreateParamEntryDlg() {
  if (m_handler) m_handler->ClearOwner();
}

// The registered handlers come first; LDialog sees the notification only when DispatchToHandlers
// reports that none of them settled the result.
NHRESULT LAddEditCreateParamEntryDlg::OnNotification(
    const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(m_handler, IsCreated(), distributor, notification, result)) return result;
  return LDialog::OnNotification(distributor, notification);
}

ZQRESULT LAddEditCreateParamEntryDlg::OnDistributorDetached(
    const NotificationDistributorRCPtr& distributor, NotificationID id) {
  // Drops the registrations for a distributor that goes away before the base class does its own
  // part.
  if (m_handler) m_handler->Erase(distributor.Get(), id);
  return LDialog::OnDistributorDetached(distributor, id);
}

ZQRESULT LAddEditCreateParamEntryDlg::Initialize() {
  LDialog::Initialize();
  // Has to exist before the registrations further down, which go through it.
  m_handler = std::make_unique<LNotificationHandler<LAddEditCreateParamEntryDlg>>(this);
  m_idBox = RCPtr<LComboBox>::Downcast(GetChild(WideString(u"comboTextBoxParamID")));
  if (!m_idBox.IsNull()) {
    if (m_idBox->IsEditable()) m_idBox->SetAddTypedText(true);
    const WideStringArray known = LCreateParamTable::GetAllParamNames();
    std::vector<WideString> ids;
    ids.reserve(known.GetCount());
    for (uint32_t i = 0; i < known.GetCount(); ++i) ids.push_back(known.GetAt(i));
    m_idBox->SetItemStrings(ids);
  }
  m_typeBox = RCPtr<LComboBox>::Downcast(GetChild(WideString(u"comboBoxCreateParamType")));
  m_textValueBox = RCPtr<LTextBox>::Downcast(GetChild(WideString(u"textBoxParamValue")));
  m_boolValueBox = RCPtr<LComboBox>::Downcast(GetChild(WideString(u"comboBoxParamValue")));
  m_intValueBox =
      RCPtr<LNumericUpDown>::Downcast(GetChild(WideString(u"numericUpDownParamValueInt")));
  m_realValueBox =
      RCPtr<LNumericUpDown>::Downcast(GetChild(WideString(u"numericUpDownParamValueReal")));
  if (!m_typeBox.IsNull()) {
    // One row per type code, so that row index and type code are the same number;
    // ShowEditorOfType, SetCreateParam and GetCreateParam all depend on this order.
    m_typeBox->SetItemCount(4);
    const RCPtr<LListBox> list = m_typeBox->GetListBox();
    for (int32_t code = 0; code < 4; ++code) {
      WideString name;
      LCreateParamTable::FormatParamType(code, name);
      if (!list.IsNull() && uint32_t(code) < list->GetItemCount()) {
        list->SetItemAt(uint32_t(code), CreateStringItem(name));
      }
      // The row's text was replaced after the selection was made, so the text shown for a selected
      // row is set here as well. The qualified name calls LControl's own SetText and not an
      // override in the combo box.
      if (code == m_typeBox->GetSelectedIndex()) m_typeBox->LControl::SetText(name);
    }
  }
  if (!m_realValueBox.IsNull()) {
    m_realValueBox->SetValueRange(kRangeMin, kRangeMax, 0);
    // The six decimals of the value text: with fewer, an OK without changes rounded the value.
    m_realValueBox->SetDecimalPlaces(6);
    SetNumber(*m_realValueBox, 0.0);
  }
  if (!m_intValueBox.IsNull()) {
    m_intValueBox->SetValueRange(kRangeMin, kRangeMax, 0);
    SetNumber(*m_intValueBox, 0.0);
  }
  // Registered before the first selection below, so that a change made there already reaches the
  // handler.
  if (!m_typeBox.IsNull()) {
    m_handler->RegisterForNotification(&LAddEditCreateParamEntryDlg::OnTypeSelectionChange,
                                       NotificationDistributorRCPtr(m_typeBox.Get()),
                                       NID_SELECTION_CHANGE);
  }
  if (!m_idBox.IsNull()) {
    m_handler->RegisterForNotification(&LAddEditCreateParamEntryDlg::OnIdValidating,
                                       NotificationDistributorRCPtr(m_idBox.Get()),
                                       NID_TEXTBOX_VALIDATING);
  }
  m_handler->RegisterForNotification(&LAddEditCreateParamEntryDlg::OnDialogClosing,
                                     NotificationDistributorRCPtr(this), NID_DIALOG_CLOSING);
  if (!m_typeBox.IsNull()) {
    // Boolean; the editors show as its selection says even when it was selected already.
    m_typeBox->SetSelectedIndex(0);
    ShowEditorOfType(m_typeBox->GetSelectedIndex());
  }
  return S_OK;
}

// Shows the editor at position type and hides the other three: type 2 shows the real-number box.
// For -1, when nothing is selected, the visibility stays as it was. The order of the array must
// follow the type codes.
void LAddEditCreateParamEntryDlg::ShowEditorOfType(int32_t type) {
  if (type < 0 || type > 3) return;
  const ControlRCPtr editors[] = {
      ControlRCPtr(m_boolValueBox.Get()), ControlRCPtr(m_intValueBox.Get()),
      ControlRCPtr(m_realValueBox.Get()), ControlRCPtr(m_textValueBox.Get())};
  for (int32_t i = 0; i < 4; ++i) {
    if (!editors[i].IsNull()) editors[i]->SetVisible(i == type);
  }
}

NHRESULT LAddEditCreateParamEntryDlg::OnTypeSelectionChange(const NotificationDistributorRCPtr&,
                                                            const ConstNotificationRCPtr&) {
  if (!m_typeBox.IsNull()) ShowEditorOfType(m_typeBox->GetSelectedIndex());
  return 1;
}

NHRESULT LAddEditCreateParamEntryDlg::OnIdValidating(const NotificationDistributorRCPtr&,
                                                     const ConstNotificationRCPtr& notification) {
  UpperCaseProposedId(notification);
  return 1;
}

NHRESULT LAddEditCreateParamEntryDlg::OnDialogClosing(const NotificationDistributorRCPtr&,
                                                      const ConstNotificationRCPtr& notification) {
  RefuseOkWithoutId(*this, m_idBox, notification);
  return 1;
}

// Skips blanks, takes at most one sign, then reads digits up to the first other character: "
// -42abc" gives -42, while "abc" and "- 5" give 0.
int32_t LAddEditCreateParamEntryDlg::ParseLeadingInteger(const WideString& text) {
  const std::u16string_view v = text.GetView();
  size_t i = 0;
  while (i < v.size() && (v[i] == u' ' || (v[i] >= u'\t' && v[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == u'+' || v[i] == u'-')) negative = v[i++] == u'-';
  int64_t n = 0;
  for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i) {
    // Holds the magnitude at 2147483648, one above INT32_MAX, because that is the magnitude of
    // INT32_MIN. A long row of digits therefore cannot overflow the int64_t, "-2147483648" is read
    // exactly, and "2147483648" is brought down to 2147483647 by the clamp at the end.
    n = std::min<int64_t>(n * 10 + (v[i] - u'0'), int64_t(INT32_MAX) + 1);
  }
  return int32_t(std::clamp<int64_t>(negative ? -n : n, INT32_MIN, INT32_MAX));
}

// Only the editor of the given type receives the value; the others keep what they had. The type is
// checked before any box is touched, so the default branch of the switch can only mean type 3.
ZQRESULT LAddEditCreateParamEntryDlg::SetCreateParam(const WideString& id, const WideString& value,
                                                     int32_t type) {
  SetEditCaption(*this, u"LABEL_EDIT_CREATE_PARAM");
  if (id.IsEmpty() || type < 0 || type > 3) return E_FAIL;
  switch (type) {
    case 0:
      if (!m_boolValueBox.IsNull()) {
        // Item 1 stands for true. Text other than TRUE selects item 0, so "1" and "yes" both count
        // as false.
        m_boolValueBox->SetSelectedIndex(value.ToUpper() == WideString(u"TRUE") ? 1 : 0);
      }
      break;
    case 1:
      if (!m_intValueBox.IsNull()) SetNumber(*m_intValueBox, ParseLeadingInteger(value));
      break;
    case 2:
      if (!m_realValueBox.IsNull()) {
        const double number = LNumericUpDown::ParseLeadingNumber(value);
        // A number too large for a double arrives as an infinity and is replaced by the limit on
        // its side: minus infinity becomes -2147483648. A NaN fails the comparison with 0 and ends
        // at the upper limit.
        SetNumber(*m_realValueBox, std::isfinite(number) ? number
                                   : number < 0          ? kRangeMin
                                                         : kRangeMax);
      }
      break;
    default:
      if (!m_textValueBox.IsNull()) m_textValueBox->SetText(value);
      break;
  }
  if (!m_typeBox.IsNull()) {
    m_typeBox->SetSelectedIndex(type);
    // Called directly as well, so the right editor shows even if selecting the same index again
    // sends no notification, as with a Boolean straight after Initialize.
    ShowEditorOfType(m_typeBox->GetSelectedIndex());
    m_typeBox->SetEnabled(false);
  }
  if (!m_idBox.IsNull()) SelectOrAppendId(*m_idBox, id);
  return S_OK;
}

// Builds the text in a local variable and writes the three outputs only at the end, so that a
// failure on the way leaves the caller's values alone.
ZQRESULT LAddEditCreateParamEntryDlg::GetCreateParam(WideString& id, WideString& value,
                                                     int32_t& type) const {
  if (m_idBox.IsNull()) return E_FAIL;
  const WideString entered = GetIdBoxText(*m_idBox);
  if (entered.IsEmpty()) return E_FAIL;
  // -1 stands for a missing type box as well as for no selection; both reach the default branch
  // and fail.
  const int32_t selected = m_typeBox.IsNull() ? -1 : m_typeBox->GetSelectedIndex();
  WideString text;
  switch (selected) {
    case 0:
      text = WideString(
          !m_boolValueBox.IsNull() && m_boolValueBox->GetSelectedIndex() == 0 ? u"False" : u"True");
      break;
    case 1: {
      const double number = m_intValueBox.IsNull() ? 0.0 : m_intValueBox->GetCurrentValue();
      // Cuts off the fraction toward zero, so -3.7 gives "-3", and clamps before the cast, since
      // converting a double outside the int32_t range is undefined.
      text = WideString(int32_t(std::clamp(std::trunc(number), kRangeMin, kRangeMax)), -1);
      break;
    }
    case 2:
      // Six decimals, matching the places set in Initialize: 1.5 gives "1.500000".
      text = LNumericUpDown::FormatFixed(
          m_realValueBox.IsNull() ? 0.0 : m_realValueBox->GetCurrentValue(), 6);
      break;
    case 3:
      text = m_textValueBox.IsNull() ? WideString() : m_textValueBox->GetLabelText();
      break;
    default:
      return E_FAIL;
  }
  id = entered;
  value = text;
  type = selected;
  return S_OK;
}

}  // namespace ZQ
