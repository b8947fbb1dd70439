// StringEntryDlg.h: the editor's dialog for one string-table entry (an id, its text and the
// help text kept with it), and the id handling it shares with the create-parameter dialog.
//
// The id is an editable combo box offering every string id the program knows; typed ids are
// turned into upper case when the box validates them and, when no item has that text, added as
// a new item. OK is refused while the id is empty. The text box of the entry's text takes the
// escapes "\n", "\t" and "\\", which GetEntry turns into a line feed, a tab and a backslash.
// SetEntry puts an existing entry in for an edit (with the caption
// "LABEL_EDIT_STRING_TABLE_ENTRY" of the dialog's strings), its text escaped the same way, so an
// OK without changes gives the text back as it came; the caller reads the entry with GetEntry
// after the dialog closed with OK.
//
// Threads: the user-interface thread.
#pragma once

#include <memory>

#include "zq/controls/ComboBox.h"
#include "zq/controls/Dialog.h"
#include "zq/controls/TextBox.h"

namespace ZQ {

// ---- The id box of the entry dialogs ----
// The text of an id box: what its text box holds when it is editable, else its face text.
WideString GetIdBoxText(const LComboBox& box);
// Selects the first item whose text equals `id` exactly, else appends an item for it and
// selects that.
void SelectOrAppendId(LComboBox& box, const WideString& id);
// Rewrites the proposed text of a validation notification in upper case and accepts it.
void UpperCaseProposedId(const ConstNotificationRCPtr& notification);
// Sets the cancel flag of a closing notification when the dialog closes with OK and the id
// box holds no id.
void RefuseOkWithoutId(const LDialog& dialog, const RCPtr<LComboBox>& idBox,
                       const ConstNotificationRCPtr& notification);
// Sets the dialog's caption (its text and its window's title) to the string `id` of its
// string table, empty when it has none.
void SetEditCaption(LDialog& dialog, const char16_t* id);

class LAddEditStringTableEntryDlg : public LDialog {
 public:
  LAddEditStringTableEntryDlg(const ControlRCPtr& parent, const WideString& name);
  ~LAddEditStringTableEntryDlg() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  // Finds the children, fills the id box with the known string ids: S_OK.
  ZQRESULT Initialize() override;

  // Puts an existing entry in (texts with their control characters, not escaped). The
  // caption changes first; E_FAIL for an empty id.
  ZQRESULT SetEntry(const WideString& id, const WideString& text, const WideString& help);
  // The entry as entered, the escapes of the text resolved; E_FAIL (outputs unchanged) without
  // an id.
  ZQRESULT GetEntry(WideString& id, WideString& text, WideString& help) const;

  // "\n" becomes a line feed, "\t" a tab and "\\" one backslash, left to right without
  // overlaps; any other backslash stays as it is.
  static WideString UnescapeText(const WideString& text);
  // The text as the one-line text box shows it: line feeds and tabs as "\n" and "\t", and a
  // backslash doubled where it would otherwise start an escape; UnescapeText gives the text
  // back.
  static WideString EscapeText(const WideString& text);

  const RCPtr<LComboBox>& GetIdBox() const { return m_idBox; }
  const RCPtr<LTextBox>& GetValueBox() const { return m_valueBox; }
  const RCPtr<LTextBox>& GetHelpBox() const { return m_helpBox; }

 private:
  NHRESULT OnIdValidating(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification);
  NHRESULT OnDialogClosing(const NotificationDistributorRCPtr& distributor,
                           const ConstNotificationRCPtr& notification);

  std::unique_ptr<LNotificationHandler<LAddEditStringTableEntryDlg>> m_handler;
  RCPtr<LComboBox> m_idBox;
  RCPtr<LTextBox> m_valueBox;
  RCPtr<LTextBox> m_helpBox;
};

}  // namespace ZQ
