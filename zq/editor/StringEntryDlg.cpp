/*
 * Lets the user add or edit one string table entry: an id, a value and a help text, each in its
 * own child control. Initialize finds the controls and registers the handlers, so it has to run
 * before SetEntry fills the controls or GetEntry reads them. Notifications go to the registered
 * handlers first and to LDialog when none takes them; two handlers upper-case a proposed id and
 * keep the dialog open when it would close with result 1 and no id. The value is shown escaped and
 * unescaped on reading, so line breaks and tabs survive the trip through the text box. The free
 * functions at the top work on any dialog and combo box passed to them.
 */
#include "zq/editor/StringEntryDlg.h"

#include <string>

#include "zq/controls/HandlerDispatch.h"
#include "zq/notification/NotificationNames.h"
#include "zq/system/StringTable.h"

namespace ZQ {

WideString GetIdBoxText(const LComboBox& box) {
  // The typed text is the id: a face keeps its last item's text when the text box is emptied.
  const RCPtr<LTextBox> text = box.GetTextBox();
  return text.IsNull() ? box.GetLabelText() : text->GetLabelText();
}

// Compares ids exactly, case included, and takes the first match. An unknown id is appended at the
// end and then selected, so an entry whose id is not among the known ones can still be edited.
void SelectOrAppendId(LComboBox& box, const WideString& id) {
  const RCPtr<LListBox> list = box.GetListBox();
  int32_t index = -1;
  if (!list.IsNull()) {
    for (uint32_t i = 0; i < list->GetItemCount(); ++i) {
      if (list->GetItemText(i) == id) {
        index = int32_t(i);
        break;
      }
    }
  }
  if (index < 0) {
    index = box.InsertItem(int32_t(list.IsNull() ? 0 : list->GetItemCount()), CreateStringItem(id));
  }
  if (index >= 0) box.SetSelectedIndex(index);
}

// The handler answers by writing into the notification's parameter, which arrives as const; hence
// the cast. Another parameter type makes the dynamic_cast return null and is left alone.
void UpperCaseProposedId(const ConstNotificationRCPtr& notification) {
  if (notification.IsNull()) return;
  auto* params = const_cast<LTextValidationParams*>(
      dynamic_cast<const LTextValidationParams*>(notification->GetParameter().Get()));
  if (params == nullptr) return;
  params->text = params->text.ToUpper();
  params->accepted = true;
}

void RefuseOkWithoutId(const LDialog& dialog, const RCPtr<LComboBox>& idBox,
                       const ConstNotificationRCPtr& notification) {
  // Just result code 1 is held back; closing with another result passes even with an empty id, so
  // the user can still leave the dialog.
  if (dialog.GetResultCode() != 1 || idBox.IsNull() || notification.IsNull()) return;
  const auto* args = dynamic_cast<const LCancelArgs*>(notification->GetParameter().Get());
  if (args != nullptr && GetIdBoxText(*idBox).IsEmpty()) args->SetCancel(true);
}

// The same text goes to the dialog and to its root window's title; the second step is skipped
// while there is no root window.
void SetEditCaption(LDialog& dialog, const char16_t* id) {
  const WideString caption = dialog.GetString(id);
  dialog.SetText(caption);
  if (const RCPtr<LControlRootWindow>& window = dialog.GetRootWindow(); !window.IsNull()) {
    window->SetTitle(caption);
  }
}

LAddEditStringTableEntryDlg::LAddEditStringTableEntryDlg(const ControlRCPtr& parent,
                                                         const WideString& name)
    : LDialog(parent, name) {}

LAddEditStringTableEntryDlg::~LAddEditStringTableEntryDlg() {
  // The handler was built with a raw pointer to this dialog, so the pointer is cleared before the
  // members are destroyed. It is null when Initialize has not run.
  if (m_handler) m_handler->ClearOwner();
}

NHRESULT LAddEditStringTableEntryDlg::OnNotification(
    const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(m_handler, IsCreated(), distributor, notification, result)) return result;
  return LDialog::OnNotification(distributor, notification);
}

ZQRESULT LAddEditStringTableEntryDlg::OnDistributorDetached(
    const NotificationDistributorRCPtr& distributor, NotificationID id) {
  // Drops the handler's registration for that distributor and id before the base class does its
  // own part, so the handler keeps no entry for a distributor that has gone.
  if (m_handler) m_handler->Erase(distributor.Get(), id);
  return LDialog::OnDistributorDetached(distributor, id);
}

ZQRESULT LAddEditStringTableEntryDlg::Initialize() {
  LDialog::Initialize();
  // Must exist before the RegisterForNotification calls below. A child that is missing or of
  // another type leaves its member null, and the other methods test for that before use.
  m_handler = std::make_unique<LNotificationHandler<LAddEditStringTableEntryDlg>>(this);
  m_idBox = RCPtr<LComboBox>::Downcast(GetChild(WideString(u"comboTextBoxStringTableEntryID")));
  if (!m_idBox.IsNull()) {
    if (m_idBox->IsEditable()) m_idBox->SetAddTypedText(true);
    const WideStringArray known = LStringTable::KnownStringIds();
    std::vector<WideString> ids;
    ids.reserve(known.GetCount());
    for (uint32_t i = 0; i < known.GetCount(); ++i) ids.push_back(known.GetAt(i));
    m_idBox->SetItemStrings(ids);
  }
  m_valueBox = RCPtr<LTextBox>::Downcast(GetChild(WideString(u"textBoxStringTableEntryValue")));
  m_helpBox = RCPtr<LTextBox>::Downcast(GetChild(WideString(u"textBoxStringTableEntryHelp")));
  if (!m_helpBox.IsNull()) m_helpBox->SetMultiLine(true);
  if (!m_idBox.IsNull()) {
    m_handler->RegisterForNotification(&LAddEditStringTableEntryDlg::OnIdValidating,
                                       NotificationDistributorRCPtr(m_idBox.Get()),
                                       NID_TEXTBOX_VALIDATING);
  }
  // The dialog registers with itself as the distributor. This does not depend on the id box;
  // RefuseOkWithoutId tests for a null box when the notification comes.
  m_handler->RegisterForNotification(&LAddEditStringTableEntryDlg::OnDialogClosing,
                                     NotificationDistributorRCPtr(this), NID_DIALOG_CLOSING);
  return S_OK;
}

NHRESULT LAddEditStringTableEntryDlg::OnIdValidating(const NotificationDistributorRCPtr&,
                                                     const ConstNotificationRCPtr& notification) {
  UpperCaseProposedId(notification);
  return 1;
}

NHRESULT LAddEditStringTableEntryDlg::OnDialogClosing(const NotificationDistributorRCPtr&,
                                                      const ConstNotificationRCPtr& notification) {
  RefuseOkWithoutId(*this, m_idBox, notification);
  return 1;
}

// The caption changes before the id is checked, so a call with an empty id returns E_FAIL with the
// edit caption already set and the boxes untouched. The help text goes in unescaped, as its box
// takes several lines.
ZQRESULT LAddEditStringTableEntryDlg::SetEntry(const WideString& id, const WideString& text,
                                               const WideString& help) {
  SetEditCaption(*this, u"LABEL_EDIT_STRING_TABLE_ENTRY");
  if (id.IsEmpty()) return E_FAIL;
  if (!m_idBox.IsNull()) SelectOrAppendId(*m_idBox, id);
  if (!m_valueBox.IsNull()) m_valueBox->SetText(EscapeText(text));
  if (!m_helpBox.IsNull()) m_helpBox->SetText(help);
  return S_OK;
}

// The outputs are assigned once an id has been read, so after E_FAIL the caller's strings keep
// their values. A missing value or help box yields an empty string, not a failure.
ZQRESULT LAddEditStringTableEntryDlg::GetEntry(WideString& id, WideString& text,
                                               WideString& help) const {
  if (m_idBox.IsNull()) return E_FAIL;
  const WideString entered = GetIdBoxText(*m_idBox);
  if (entered.IsEmpty()) return E_FAIL;
  id = entered;
  text = m_valueBox.IsNull() ? WideString() : UnescapeText(m_valueBox->GetLabelText());
  help = m_helpBox.IsNull() ? WideString() : m_helpBox->GetLabelText();
  return S_OK;
}

WideString LAddEditStringTableEntryDlg::UnescapeText(const WideString& text) {
  const std::u16string_view in = text.GetView();
  std::u16string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char16_t next = i + 1 < in.size() ? in[i + 1] : u'\0';
    // Just these three pairs are escapes. A backslash before another character, or at the very end
    // where `next` is zero, is copied as it stands, so "C:\dir" comes through unchanged.
    if (in[i] == u'\\' && (next == u'n' || next == u't' || next == u'\\')) {
      out.push_back(next == u'n' ? u'\n' : next == u't' ? u'\t' : u'\\');
      // Skips the second character of the pair; otherwise the second backslash of an escaped one
      // could start another escape with the character after it.
      ++i;
    } else {
      out.push_back(in[i]);
    }
  }
  return WideString(out.c_str());
}

// The inverse of UnescapeText. A backslash is doubled just where it could be misread: "C:\dir"
// stays as it is, while the backslash in "C:\new" is doubled because "\n" would come back as a
// line break.
WideString LAddEditStringTableEntryDlg::EscapeText(const WideString& text) {
  const std::u16string_view in = text.GetView();
  std::u16string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char16_t c = in[i];
    // Looks at the raw next character, so a backslash before a real line break is seen too. That
    // pair becomes three backslashes and "n", which UnescapeText reads as one backslash and a line
    // break.
    const char16_t next = i + 1 < in.size() ? in[i + 1] : u'\0';
    if (c == u'\n') {
      out += u"\\n";
    } else if (c == u'\t') {
      out += u"\\t";
    } else if (c == u'\\' && (next == u'n' || next == u't' || next == u'\\' ||
                              next == u'\n' || next == u'\t')) {
      out += u"\\\\";  // it would start an escape, or be taken with the next one's backslash
    } else {
      out.push_back(c);
    }
  }
  return WideString(out.c_str());
}

}  // namespace ZQ
