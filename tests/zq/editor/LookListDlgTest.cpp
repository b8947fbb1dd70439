// The look list dialog of the editor's skin, under the editor harness: row labels and the row-0
// rules, insert, remove and copy (by button, by method and by the context menu's commands),
// the context menu's items and flags, and the entries it gives back: unchanged rows keep their
// entries with their overrides, copies carry the overrides, the last row cannot be removed and
// copies outside the rows are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/zq/editor/DialogShot.h"
#include "tests/zq/editor/EditorHarness.h"
#include "zq/controls/ComboBox.h"
#include "zq/controls/ListBoxItem.h"
#include "zq/controls/PopupMenu.h"
#include "zq/editor/LookListDlg.h"

namespace ZQ::test {
namespace {

std::string Text(const WideString& text) { return text.ToOther().GetString(); }

class LookListDlgTest : public ::testing::Test {
 protected:
  LookListDlgTest() {
    EXPECT_EQ(InstallSkinningAppSkin(*h.app.GetControlFactory()), 0);
    WideStringArray names;
    LLookDescriptorBase::GetAllNames(names, false);
    for (uint32_t i = 0; i < names.GetCount(); ++i) looks.push_back(Text(names.GetAt(i)));
    dialog = RCPtr<LEditLookListDlg>::Downcast(
        CreateEditorDialog(WideString(u"dialogEditLookList")));
  }

  // An entry on the look of that name.
  static RCPtr<LLookDescriptor> Entry(const char16_t* name) {
    return LLookDescriptor::Create(LLookDescriptorBase::Find(WideString(name), true));
  }
  // A list of entries on those looks (null: an empty entry).
  static RCPtr<LookList> List(std::initializer_list<const char16_t*> names) {
    RCPtr<LookList> list = LookList::Create(0, 0);
    for (const char16_t* n : names) list->Add(n == nullptr ? RCPtr<LLookDescriptor>() : Entry(n));
    return list;
  }
  // Column `c` of every row.
  std::vector<std::string> Column(uint32_t c) const {
    std::vector<std::string> out;
    const LMultiColumnListBox& t = *dialog->GetTable();
    for (uint32_t r = 0; r < t.GetItemCount(); ++r) out.push_back(Text(t.GetItemText(c, r)));
    return out;
  }
  // The names of the entries given back (empty entries as "-").
  std::vector<std::string> Read(RCPtr<LookList>* out = nullptr) {
    RCPtr<LookList> list;
    EXPECT_EQ(dialog->GetLookList(list), 0);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
      names.push_back(list->GetAt(i).IsNull() ? "-" : Text(list->GetAt(i)->GetBase()->GetName()));
    }
    if (out != nullptr) *out = list;
    return names;
  }
  void Select(int32_t row) { dialog->GetTable()->SetSelection(row, -1, true); }
  void Command(const char16_t* name, int32_t index) {
    dialog->OnNotification(
        NotificationDistributorRCPtr(),
        LNotification::Create(name, ConstRCPtr<LRefCountedObject>(
                                        new LMenuActivationParam(RCPtr<LMenuDescriptor>(), index))));
  }

  EditorHarness h;
  std::vector<std::string> looks;  // every named look, sorted
  RCPtr<LEditLookListDlg> dialog;
};

TEST_F(LookListDlgTest, RowsAreLabelledAndRowZeroAlwaysNamesALook) {
  ASSERT_FALSE(dialog.IsNull());
  ASSERT_GE(looks.size(), 3u);
  EXPECT_EQ(h.titles.back(), "Edit Look List");
  ASSERT_EQ(dialog->SetLookList(List({nullptr, u"Skinning.Button", nullptr}), {}), 0);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"Look Index 00:", "Look Index 01:",
                                                 "Look Index 02:"}));
  EXPECT_EQ(Column(1), (std::vector<std::string>{looks[0], "Skinning.Button",
                                                 "< No Look Defined >"}));
  // The choices of each row: row 0 without "< No Look Defined >".
  const auto choices = [&](uint32_t row) {
    const auto* list = dynamic_cast<const LChoiceList*>(dialog->GetTable()->GetItemAt(1, row).Get());
    std::vector<std::string> out;
    for (uint32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
      out.push_back(Text(list->GetAt(i)->ToString()));
    }
    return out;
  };
  std::vector<std::string> all{"< No Look Defined >"};
  all.insert(all.end(), looks.begin(), looks.end());
  EXPECT_EQ(choices(0), looks);
  EXPECT_EQ(choices(1), all);
  EXPECT_EQ(dialog->GetTable()->GetSelectedIndex(), 0);
  EXPECT_TRUE(dialog->GetRemoveButton()->IsEnabled(false));
  EXPECT_EQ(Read(), (std::vector<std::string>{looks[0], "Skinning.Button", "-"}));

  // With a control the labels are its names of the look indices.
  const RCPtr<LComboBox> combo(new LComboBox(ControlRCPtr(), WideString(u"combo")));
  ASSERT_EQ(dialog->SetLookList(List({u"Skinning.Field", u"Skinning.Field"}),
                                ControlRCPtr(combo.Get())),
            0);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"COMBO_CLOSED", "COMBO_CLOSED_FOCUSED"}));
}

// An OK without edits gives every entry back as it came, overrides included; rows with another
// look name get a plain entry; inserted and copied entries carry the overrides with them.
TEST_F(LookListDlgTest, EntriesKeepTheirOverrides) {
  ASSERT_FALSE(dialog.IsNull());
  const RCPtr<LookList> given = List({u"Skinning.Field", u"Skinning.Button", u"Skinning.Text"});
  for (uint32_t i = 0; i < 3; ++i) {
    given->GetAt(i)->SetOwnNonClientList(LNonClientList::GetEmptyList());
  }
  ASSERT_EQ(dialog->SetLookList(given, {}), 0);
  RCPtr<LookList> back;
  Read(&back);
  ASSERT_EQ(back->GetCount(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(back->GetAt(i).Get(), given->GetAt(i).Get()) << i;

  // Row 1 is given another look; row 2 is copied onto row 0; row 2 is inserted after itself.
  const auto* choices = dynamic_cast<LChoiceList*>(dialog->GetTable()->GetItemAt(1, 1).Get());
  ASSERT_NE(choices, nullptr);
  const_cast<LChoiceList*>(choices)->SetText(WideString(u"Skinning.Window"));
  ASSERT_EQ(dialog->CopyLook(2, 0), 0);
  Select(2);
  ASSERT_EQ(dialog->InsertLook(), 0);
  EXPECT_EQ(Read(&back), (std::vector<std::string>{"Skinning.Text", "Skinning.Window",
                                                   "Skinning.Text", "Skinning.Text"}));
  const auto overridden = [&](uint32_t i) {
    return back->GetAt(i)->GetOwnNonClientList().Get() == LNonClientList::GetEmptyList().Get();
  };
  EXPECT_TRUE(overridden(0)) << "a copy carries the overrides";
  EXPECT_FALSE(overridden(1)) << "another look: a plain entry";
  EXPECT_TRUE(overridden(2));
  EXPECT_TRUE(overridden(3)) << "an inserted copy carries them too";
  EXPECT_NE(back->GetAt(0).Get(), back->GetAt(2).Get()) << "copies, not shared entries";
  EXPECT_EQ(back->GetAt(2).Get(), given->GetAt(2).Get());
  EXPECT_EQ(given->GetCount(), 3u) << "the caller's list is left alone";
}

TEST_F(LookListDlgTest, InsertRemoveAndTheButtons) {
  ASSERT_FALSE(dialog.IsNull());
  ASSERT_EQ(dialog->SetLookList(List({u"Skinning.Field", u"Skinning.Button", u"Skinning.Text",
                                      u"Skinning.Window"}),
                                {}),
            0);
  Select(2);
  EditorHarness::Click(*dialog, u"buttonAddLook");  // "Insert After" on row 2 of four
  EXPECT_EQ(Column(1), (std::vector<std::string>{"Skinning.Field", "Skinning.Button",
                                                 "Skinning.Text", "Skinning.Text",
                                                 "Skinning.Window"}));
  EXPECT_EQ(Column(0).back(), "Look Index 04:");
  EXPECT_EQ(dialog->GetTable()->GetSelectedIndex(), 2);

  Select(1);
  EditorHarness::Click(*dialog, u"buttonRemoveLook");
  EXPECT_EQ(Column(1), (std::vector<std::string>{"Skinning.Field", "Skinning.Text",
                                                 "Skinning.Text", "Skinning.Window"}));
  EXPECT_EQ(dialog->GetTable()->GetSelectedIndex(), 1);
  Select(3);
  EXPECT_EQ(dialog->RemoveLook(), 0);
  EXPECT_EQ(dialog->GetTable()->GetSelectedIndex(), 2) << "the last row removed: the new last";
  // At the ends: after the last row, and removing row 0 whose follower has no look (row 0
  // then names the first look, and reads back so).
  EXPECT_EQ(dialog->InsertLook(), 0);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"Skinning.Field", "Skinning.Text",
                                                 "Skinning.Text", "Skinning.Text"}));
  ASSERT_EQ(dialog->SetLookList(List({u"Skinning.Field", nullptr, u"Skinning.Text"}), {}), 0);
  Select(0);
  EXPECT_EQ(dialog->RemoveLook(), 0);
  EXPECT_EQ(Column(1), (std::vector<std::string>{looks[0], "Skinning.Text"}));
  EXPECT_EQ(Read(), (std::vector<std::string>{looks[0], "Skinning.Text"}));
  EXPECT_EQ(dialog->GetTable()->GetSelectedIndex(), 0);

  // The last row stays, whether by the button (disabled) or by the menu's command.
  ASSERT_EQ(dialog->SetLookList(List({u"Skinning.Field"}), {}), 0);
  EXPECT_FALSE(dialog->GetRemoveButton()->IsEnabled(false));
  Command(NID_REMOVE_LOOK_REQ, 1);
  EXPECT_EQ(dialog->RemoveLook(), E_FAIL);
  EXPECT_EQ(Read(), (std::vector<std::string>{"Skinning.Field"}));

  dialog->GetTable()->SetSelection(-1, -1, true);
  dialog->GetTable()->GetColumn(0)->ClearSelection();
  dialog->GetTable()->GetColumn(1)->ClearSelection();
  ASSERT_EQ(dialog->GetTable()->GetSelectedIndex(), -1);
  EXPECT_EQ(dialog->InsertLook(), E_FAIL);
  EXPECT_EQ(dialog->RemoveLook(), E_FAIL);
  EXPECT_EQ(Read(), (std::vector<std::string>{"Skinning.Field"}));
}

TEST_F(LookListDlgTest, TheContextMenuAndItsCommands) {
  ASSERT_FALSE(dialog.IsNull());
  ASSERT_EQ(dialog->SetLookList(List({u"Skinning.Field", u"Skinning.Button", u"Skinning.Text",
                                      u"Skinning.Window"}),
                                {}),
            0);
  Select(3);
  RCPtr<LMenuDescriptor> menu;
  ASSERT_EQ(dialog->CreateContextMenu(menu), 0);
  ASSERT_EQ(menu->GetItemCount(), 5u);
  // (label, notification, enabled, separator) of the items, then of one submenu.
  const auto describe = [](const LMenuDescriptor& m) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < m.GetItemCount(); ++i) {
      const LMenuItemDescriptor& item = *m.GetItem(i);
      out.push_back(item.IsSeparator() ? "---"
                                       : Text(item.GetLabel()) + "|" +
                                             Text(item.GetNotificationName()) + "|" +
                                             (item.IsEnabled() ? "1" : "0"));
    }
    return out;
  };
  EXPECT_EQ(describe(*menu),
            (std::vector<std::string>{"Insert After|NID_INSERT_LOOK_REQ|1",
                                      "Remove Selected|NID_REMOVE_LOOK_REQ|1", "---",
                                      "Copy Look To (Replaces Look)||1",
                                      "Copy Look From (Replaces Look)||1"}));
  EXPECT_EQ(describe(*menu->GetItem(3)),
            (std::vector<std::string>{"Look Index 00:|NID_COPY_TO_LOOK_REQ|1",
                                      "Look Index 01:|NID_COPY_TO_LOOK_REQ|1",
                                      "Look Index 02:|NID_COPY_TO_LOOK_REQ|1",
                                      "Look Index 03:|NID_COPY_TO_LOOK_REQ|0"}));
  EXPECT_EQ(describe(*menu->GetItem(4))[3], "Look Index 03:|NID_COPY_FROM_LOOK_REQ|0");

  Command(NID_COPY_TO_LOOK_REQ, 0);  // row 3's look onto row 0
  EXPECT_EQ(Column(1)[0], "Skinning.Window");
  EXPECT_EQ(dialog->GetTable()->GetSelectedIndex(), 3);
  Command(NID_COPY_FROM_LOOK_REQ, 1);  // row 1's look onto row 3
  EXPECT_EQ(Column(1), (std::vector<std::string>{"Skinning.Window", "Skinning.Button",
                                                 "Skinning.Text", "Skinning.Button"}));
  // Rows outside the list are refused and change nothing.
  EXPECT_EQ(dialog->CopyLook(0, 4), E_INVALIDARG);
  EXPECT_EQ(dialog->CopyLook(-1, 0), E_INVALIDARG);
  Command(NID_COPY_TO_LOOK_REQ, 7);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"Skinning.Window", "Skinning.Button",
                                                 "Skinning.Text", "Skinning.Button"}));
  Command(NID_INSERT_LOOK_REQ, 0);
  EXPECT_EQ(Column(1).size(), 5u);

  // One row: no removing; no selection: an empty menu.
  ASSERT_EQ(dialog->SetLookList(List({u"Skinning.Field"}), {}), 0);
  ASSERT_EQ(dialog->CreateContextMenu(menu), 0);
  EXPECT_EQ(describe(*menu)[1], "Remove Selected|NID_REMOVE_LOOK_REQ|0");
  ASSERT_EQ(dialog->SetLookList(List({}), {}), 0);
  ASSERT_EQ(dialog->CreateContextMenu(menu), 0);
  EXPECT_EQ(menu->GetItemCount(), 0u);
}

// A right click on a row makes that row the one the menu acts on (the list selects on a left
// press only); a click that names no row leaves the selection alone.
TEST_F(LookListDlgTest, ARightClickActsOnTheClickedRow) {
  ASSERT_FALSE(dialog.IsNull());
  ASSERT_EQ(dialog->SetLookList(List({u"Skinning.Field", u"Skinning.Button", u"Skinning.Text"}),
                                {}),
            0);
  const auto rightClick = [&](int32_t row) {
    dialog->OnNotification(
        NotificationDistributorRCPtr(dialog->GetTable().Get()),
        LNotification::Create(NID_ITEM_RIGHT_CLICK, ConstRCPtr<LRefCountedObject>(
                                                        new LColumnRowParam(1, row))));
  };
  rightClick(2);
  EXPECT_EQ(dialog->GetTable()->GetSelectedIndex(), 2);
  RCPtr<LMenuDescriptor> menu;
  ASSERT_EQ(dialog->CreateContextMenu(menu), 0);
  ASSERT_EQ(menu->GetItemCount(), 5u);
  EXPECT_FALSE(menu->GetItem(3)->GetItem(2)->IsEnabled()) << "row 2 is the menu's row";
  Command(NID_INSERT_LOOK_REQ, 0);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"Skinning.Field", "Skinning.Button",
                                                 "Skinning.Text", "Skinning.Text"}));
  rightClick(-1);
  rightClick(9);
  EXPECT_EQ(dialog->GetTable()->GetSelectedIndex(), 2);
}

// The user picks another look in a row: the row's combo box shows on the row's focus with
// every choice, and the choice is what the list gives back.
TEST_F(LookListDlgTest, ALookIsChosenInItsRow) {
  ASSERT_FALSE(dialog.IsNull());
  ASSERT_EQ(dialog->SetLookList(List({u"Skinning.Field", u"Skinning.Button"}), {}), 0);
  const int32_t code = h.RunModal(RCPtr<LDialog>(dialog.Get()), [&](LDialog& d) {
    const RCPtr<LListBoxItem> row = dialog->GetTable()->GetColumn(1)->GetItemControl(1);
    ASSERT_FALSE(row.IsNull());
    ASSERT_TRUE(row->HasComboEditor());
    row->SetFocus(1);
    const RCPtr<LComboBox> editor = RCPtr<LComboBox>::Downcast(row->GetEditor());
    EXPECT_TRUE(editor->IsVisible(false));
    ASSERT_EQ(editor->GetItemCount(), looks.size() + 1);
    EXPECT_EQ(Text(editor->GetLabelText()), "Skinning.Button");
    editor->SetSelectedIndex(0);  // "< No Look Defined >"
    EditorHarness::Click(d, u"buttonOK");
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"Skinning.Field", "< No Look Defined >"}));
  EXPECT_EQ(Read(), (std::vector<std::string>{"Skinning.Field", "-"}));
}

TEST_F(LookListDlgTest, Screenshot) {
  ASSERT_FALSE(dialog.IsNull());
  h.app.SetSkin(0);  // the application's default font, which the dialog takes
  const RCPtr<LDialog> shown =
      RCPtr<LDialog>::Downcast(CreateEditorDialog(WideString(u"dialogEditLookList")));
  auto* d = dynamic_cast<LEditLookListDlg*>(shown.Get());
  ASSERT_NE(d, nullptr);
  const RCPtr<LComboBox> combo(new LComboBox(ControlRCPtr(), WideString(u"combo")));
  d->SetLookList(List({u"Skinning.Field", u"Skinning.FieldHot", u"Skinning.Field",
                       u"Skinning.FieldFocused", u"Skinning.FieldFocused", nullptr,
                       u"Skinning.FieldDisabled"}),
                 ControlRCPtr(combo.Get()));
  // Row 5 being edited: its look chosen in the row's combo box.
  EXPECT_EQ(ShootDialog(h, shown, "editor_look_list.png",
                        [d](LDialog&) {
                          d->GetTable()->SetSelection(5, -1, true);
                          d->GetTable()->GetColumn(1)->GetItemControl(5)->SetFocus(1);
                        })
                .Width(),
            500);
}

}  // namespace
}  // namespace ZQ::test
