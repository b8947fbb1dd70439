/*
 * Lets the user view and change one of three collections in a multi-column list: create
 * parameters, string table entries or a skin's sub-controls. Initialize settles which of them this
 * panel serves by the buttons its skin holds, and the owner then passes the data through the
 * matching setter, which fills the list. A button click is dispatched by that role to a remove or
 * an add/edit method, which changes the passed data in place, refills the list, puts the selection
 * back and announces NID_VALUE_CHANGE through Edited. While the flag m_updating is set, language
 * box notifications are ignored and Edited stays silent, so a refill does not pass for a user's
 * edit.
 */
#include "zq/editor/ControlStringPropertyPanel.h"

#include <algorithm>
#include <vector>

#include "zq/app/FrameworkApp.h"
#include "zq/base/Pair.h"
#include "zq/control/ControlFactory.h"
#include "zq/controls/ListBoxItem.h"
#include "zq/editor/AddEditControlDlg.h"
#include "zq/editor/AppChildrenPanel.h"
#include "zq/editor/CreateParamDlg.h"
#include "zq/editor/Editor.h"
#include "zq/editor/SkinEditing.h"
#include "zq/editor/StringEntryDlg.h"
#include "zq/notification/NotificationNames.h"
#include "zq/skin/LayoutDescriptor.h"

namespace ZQ {

using namespace PanelUtils;

namespace {

// A create parameter's value cell: (value text, type name), shown as the value.
using ValueCell = LPair<WideString, WideString, &ToString<WideString>>;
// A language box item: (name shown, language id).
using LanguageItem = LTextNumberPair;

// Gives 0 for a null item or one of another class, since the cast then yields null;
// GetShownLanguage turns that 0 into English.
uint32_t LanguageOf(const LTaggableObject* item) {
  const auto* language = dynamic_cast<const LanguageItem*>(item);
  return language != nullptr ? language->second : 0;
}

// The entry's text in `language`, else its English text, else empty.
WideString TextIn(const LStringTable::Entry& entry, uint32_t language) {
  auto it = entry.texts.find(language);
  // An entry with English and French texts viewed in German therefore shows its English text; once
  // the edit dialog is confirmed, AddOrEditString stores the text under German and leaves the
  // English one alone.
  if (it == entry.texts.end()) it = entry.texts.find(kLanguageEnglish);
  return it != entry.texts.end() ? it->second : WideString();
}

// Null when no application runs or it has no control factory, so callers must test the result
// before asking for locales.
RCPtr<LApplicationDescriptor> RunningApplication() {
  LControlFactory* factory =
      g_FrameworkApp != nullptr ? g_FrameworkApp->GetControlFactory() : nullptr;
  return factory != nullptr ? factory->GetApplicationDescriptor() : RCPtr<LApplicationDescriptor>();
}

}  // namespace

// Neither the role nor any child control is known yet; both are settled in Initialize, which has
// to succeed before a setter can fill the list.
LControlEditStringPropertyPanel::LControlEditStringPropertyPanel(const ControlRCPtr& parent,
                                                                 const WideString& name)
    : LHandlerPanel(parent, name) {}

// The language box is filled in this order. The ids are matched by equality against the locales of
// the application descriptor and the keys of an entry's texts, so they must stay distinct and use
// the same numbering as those.
const std::array<LControlEditStringPropertyPanel::Language, 15>&
LControlEditStringPropertyPanel::Languages() {
  static const std::array<Language, 15> languages{{{u"English", 0x0009},
                                                   {u"French", 0x000C},
                                                   {u"Italian", 0x0010},
                                                   {u"German", 0x0007},
                                                   {u"Spanish", 0x000A},
                                                   {u"Simplified Chinese", 0x0004},
                                                   {u"Traditional Chinese", 0x7C04},
                                                   {u"Japanese", 0x0011},
                                                   {u"Korean", 0x0012},
                                                   {u"Portugese", 0x0016},
                                                   {u"Brazilian Portugese", 0x0416},
                                                   {u"Russian", 0x0019},
                                                   {u"Turkish", 0x001F},
                                                   {u"Polish", 0x0015},
                                                   {u"Swedish", 0x001D}}};
  return languages;
}

// The base call comes first because the role is found by looking up children by name. Exceptions
// thrown while the handler is made or the controls are wired up are turned into E_FAIL and do not
// leave the method.
ZQRESULT LControlEditStringPropertyPanel::Initialize() {
  const ZQRESULT result = LPanel::Initialize();
  if (Failed(result)) return result;
  try {
    m_handler = std::make_unique<LNotificationHandler<LControlEditStringPropertyPanel>>(this);
    // The first add button found decides the role. The child view is what remains when neither of
    // the other two exists; a skin that has none of the three sets of controls is then refused by
    // FindRoleControls.
    if (!GetChild(WideString(u"buttonAddCreateParam")).IsNull()) {
      m_role = kCreateParams;
    } else if (!GetChild(WideString(u"buttonAddStringTableEntry")).IsNull()) {
      m_role = kStringTable;
    } else {
      m_role = kChildView;
    }
    return FindRoleControls();
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

ZQRESULT LControlEditStringPropertyPanel::FindRoleControls() {
  // Both tables are indexed by m_role, so their rows must stay in the order of the role values:
  // create parameters, string table, child view.
  static const char16_t* const kNames[3][4] = {
      {u"buttonAddCreateParam", u"buttonEditCreateParam", u"buttonRemoveCreateParam",
       u"listBox2ColumnSortableCreateParams"},
      {u"buttonAddStringTableEntry", u"buttonEditStringTableEntry", u"buttonRemoveStringTableEntry",
       u"listBox2ColumnSortableStringTable"},
      {u"buttonAddChild", u"buttonEditChild", u"buttonRemoveChild",
       u"childViewMultiColumnListBox"}};
  static const char16_t* const kHeaders[3][2] = {
      {u"CREATE PARAM ID", u"VALUE"}, {u"STRING ID", u"VALUE"}, {u"CHILD CLASS", u"CHILD NAME"}};
  const auto& names = kNames[m_role];
  addButton = FindChild<LButton>(*this, names[0]);
  editButton = FindChild<LButton>(*this, names[1]);
  removeButton = FindChild<LButton>(*this, names[2]);
  list = FindChild<LMultiColumnListBox>(*this, names[3]);
  // The fill methods write five cells per row for children (class, name and three order numbers)
  // and two for the other roles, hence the different column minimum. The rest of the class uses
  // the three buttons without null checks and relies on this test.
  if (addButton.IsNull() || editButton.IsNull() || removeButton.IsNull() || list.IsNull() ||
      list->GetColumnCount() < (m_role == kChildView ? 5u : 2u)) {
    return E_FAIL;
  }
  using Self = LControlEditStringPropertyPanel;
  // The items are appended before the two handlers are registered, so filling the box does not
  // reach OnLanguageBoxNotification.
  if (m_role == kStringTable) {
    languageBox = FindChild<LCheckedComboBox>(*this, u"checkedComboBoxLanguage");
    if (languageBox.IsNull()) return E_FAIL;
    for (const Language& language : Languages()) {
      languageBox->AppendItem(CreateTextNumberPair(WideString(language.name), language.id));
    }
    for (const char16_t* id : {NID_SELECTION_CHANGE, NID_ITEM_CHECK_CHANGE}) {
      m_handler->RegisterForNotification(&Self::OnLanguageBoxNotification,
                                         NotificationDistributorRCPtr(languageBox.Get()), id);
    }
  }
  const WideString left = GetString(u"COLUMN_LEFT_HEADER");
  const WideString right = GetString(u"COLUMN_RIGHT_HEADER");
  // A header string from the panel's own skin wins over the built-in one. Just the first two
  // columns are set here; the three order columns of the child view keep the headers they have.
  list->SetColumnHeaderText(0, left.IsEmpty() ? WideString(kHeaders[m_role][0]) : left);
  list->SetColumnHeaderText(1, right.IsEmpty() ? WideString(kHeaders[m_role][1]) : right);
  for (LButton* b : {addButton.Get(), editButton.Get(), removeButton.Get()}) {
    m_handler->RegisterForNotification(&Self::OnButtonLeftClick, NotificationDistributorRCPtr(b),
                                       NID_LEFT_CLICK);
  }
  m_handler->RegisterForNotification(
      &Self::OnListSelectionChange, NotificationDistributorRCPtr(list.Get()), NID_SELECTION_CHANGE);
  // Without a selected row, Edit and Remove start out disabled.
  UpdateButtons();
  return 0;
}

// The panel works on the given table itself, so edits show up in the owner's object at once. The
// other two sources are cleared so that only one is active. Null leaves the former table in place,
// whereas a panel of another role stores the table but reports E_FAIL and shows nothing.
ZQRESULT LControlEditStringPropertyPanel::SetCreateParamTable(
    const RCPtr<LCreateParamTable>& table) {
  if (table.IsNull()) return E_INVALIDARG;
  m_params = table;
  m_strings = nullptr;
  m_descriptor = nullptr;
  if (m_role != kCreateParams || list.IsNull()) return E_FAIL;
  Fill();
  return 0;
}

ZQRESULT LControlEditStringPropertyPanel::SetStringTable(const RCPtr<LStringTable>& table) {
  if (table.IsNull()) return E_INVALIDARG;
  m_strings = table;
  m_params = nullptr;
  m_descriptor = nullptr;
  if (m_role != kStringTable || list.IsNull()) return E_FAIL;
  // This fills the list too: it picks the languages first and ends in FillStrings, which needs to
  // know the language shown.
  PrepareLanguageBox();
  return 0;
}

// Shows the strings of one application skin. A name that is not found returns E_FAIL before
// anything changes. m_app has to be set before PrepareLanguageBox runs, because its presence is
// what makes the language checks editable.
ZQRESULT LControlEditStringPropertyPanel::SetAppSkin(const RCPtr<LApplicationDescriptor>& app,
                                                     const AppSkinName& name) {
  if (app.IsNull()) return E_INVALIDARG;
  const RCPtr<LAppSkin> skin = FindAppSkin(*app, name);
  if (skin.IsNull()) return E_FAIL;
  m_app = app;
  m_appSkin = skin;
  // A skin without strings is shown an empty table, which it gets at its first entry.
  m_strings = skin->GetStringTable().IsNull() ? LStringTable::Create({}) : skin->GetStringTable();
  m_params = nullptr;
  m_descriptor = nullptr;
  if (m_role != kStringTable || list.IsNull()) return E_FAIL;
  PrepareLanguageBox();
  return 0;
}

// Unlike the other setters, this one tests everything before it stores anything, so a failure
// leaves the panel as it was. A skin descriptor is required because FillChildren and the child
// commands use it without testing it again.
ZQRESULT LControlEditStringPropertyPanel::SetControlDescriptor(
    const RCPtr<LControlDescriptor>& descriptor) {
  if (descriptor.IsNull()) return E_INVALIDARG;
  if (m_role != kChildView || list.IsNull() || descriptor->GetSkinDescriptor().IsNull()) {
    return E_FAIL;
  }
  m_descriptor = descriptor;
  m_params = nullptr;
  m_strings = nullptr;
  FillChildren();
  return 0;
}

// Add is left alone, as it needs no row. The commands call this after each refill as well, not
// relying on the list to announce a selection set by code.
void LControlEditStringPropertyPanel::UpdateButtons() {
  const bool selected = !list.IsNull() && list->GetSelectedIndex() >= 0;
  editButton->SetEnabled(selected);
  removeButton->SetEnabled(selected);
}

// Selects no row itself; the two parameter commands do that after calling it. The value cell
// carries the type name along with the visible value, and AddOrEditParam reads the type back from
// there.
void LControlEditStringPropertyPanel::Fill() {
  m_updating = true;
  list->RemoveAllItems();
  uint32_t row = 0;
  for (const auto& [id, entry] : m_params->GetParams()) {
    list->InsertRow(row++, {CreateStringItem(id),
                            RCPtr<LTaggableObject>(new ValueCell(entry.first, entry.second))});
  }
  UpdateButtons();
  m_updating = false;
}

// ---- The string table ----

void LControlEditStringPropertyPanel::PrepareLanguageBox() {
  m_updating = true;
  // English alone is assumed when a control's table is shown and there is no running application
  // to ask.
  std::vector<uint32_t> supported{kLanguageEnglish};
  if (m_app.IsNull()) {
    const RCPtr<LApplicationDescriptor> running = RunningApplication();
    if (!running.IsNull()) supported = running->GetLocales();
  } else {
    supported = m_app->GetLocales();
  }
  // The selection is dropped before items are removed, since removals shift the indices, and is
  // set again once the final position of English is known.
  languageBox->SetSelectedIndex(-1);
  const RCPtr<LCheckedListBox>& items = languageBox->GetCheckedListBox();
  int32_t english = -1;
  // Walking from the last item down keeps the indices still to be visited valid when an item is
  // removed.
  for (int32_t i = int32_t(languageBox->GetItemCount()); i-- > 0;) {
    const uint32_t id = LanguageOf(languageBox->GetItemAt(i).Get());
    const bool listed = std::find(supported.begin(), supported.end(), id) != supported.end();
    if (!listed && m_app.IsNull()) {
      // A control's table is shown in the languages the application has.
      items->RemoveItem(uint32_t(i));
      // Removing an item below English moves English down by one: with English found at 5,
      // removing item 2 leaves it at 4.
      if (english > i) --english;
      continue;
    }
    // For an application, unlisted languages stay in the box unchecked, so that the user can add
    // them by checking them.
    languageBox->SetItemChecked(i, listed);
    if (id == kLanguageEnglish) english = i;
  }
  // The checks edit the application's languages; for a control's table they only show them.
  items->SetCheckBoxesPassive(m_app.IsNull());
  // If English was not found this stays -1, meaning no selection, and GetShownLanguage still
  // answers English.
  languageBox->SetSelectedIndex(english);
  FillStrings();
  m_updating = false;
}

// Falls back to English when there is no box, no selection or no usable id, so texts are neither
// read nor stored under language 0.
uint32_t LControlEditStringPropertyPanel::GetShownLanguage() {
  if (languageBox.IsNull() || languageBox->GetSelectedIndex() < 0) return kLanguageEnglish;
  const uint32_t id = LanguageOf(languageBox->GetItemAt(languageBox->GetSelectedIndex()).Get());
  return id != 0 ? id : kLanguageEnglish;
}

void LControlEditStringPropertyPanel::FillStrings() {
  // The former flag is restored, not simply cleared, because PrepareLanguageBox calls this in the
  // middle of its own update and must remain muted until it ends.
  const bool updating = m_updating;
  m_updating = true;
  list->RemoveAllItems();
  if (!m_strings.IsNull()) {
    const uint32_t language = GetShownLanguage();
    Array<LStringTable::TextPair> entries;
    m_strings->GetEntries(entries);
    for (uint32_t i = 0; i < entries.GetCount(); ++i) {
      const WideString& id = entries.GetAt(i).first;
      LStringTable::Entry entry;
      // GetEntries serves only to list the ids; the full entry is fetched for each one so that
      // TextIn can choose among its languages.
      m_strings->GetEntry(id.GetString(), entry);
      list->InsertRow(list->GetItemCount(),
                      {CreateStringItem(id), CreateStringItem(TextIn(entry, language))});
    }
  }
  // Selects the first row as a default; the commands that call this then move the selection to the
  // row they care about.
  if (list->GetItemCount() > 0 && list->GetSelectedIndex() < 0) list->SetSelection(0, -1, true);
  UpdateButtons();
  m_updating = updating;
}

// Serves two events of the same box: a new selection changes the language shown, while a changed
// check edits the application's list of languages.
NHRESULT LControlEditStringPropertyPanel::OnLanguageBoxNotification(
    const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification) {
  if (m_updating) return 1;
  if (notification->GetID() == LNotification::GetNotificationID(NID_SELECTION_CHANGE)) {
    if (languageBox->GetSelectedIndex() >= 0) FillStrings();
    return 1;
  }
  // With no application descriptor the checks are for display only, so there is nothing to store.
  if (m_app.IsNull()) return 1;
  std::vector<uint32_t> locales;
  // The ids are collected from the last item to the first, so with English at 0 and German at 3
  // checked the list reads German, English. The comparison below takes order into account.
  for (int32_t i = int32_t(languageBox->GetItemCount()); i-- > 0;) {
    if (languageBox->GetCheckedListBox()->IsItemChecked(uint32_t(i))) {
      locales.push_back(LanguageOf(languageBox->GetItemAt(i).Get()));
    }
  }
  // The list of languages is never stored empty: unchecking the last one stores English.
  if (locales.empty()) locales.push_back(kLanguageEnglish);
  if (locales == m_app->GetLocales()) return 1;
  m_app->SetLocales(locales);
  // The application's list is the edited descriptor's: its editor hears of it like any edit.
  Edited();
  return 1;
}

// Without an editor host nobody can be asked, and that counts as a no, so nothing is removed
// unconfirmed.
bool LControlEditStringPropertyPanel::AskToRemove(const char16_t* question, const WideString& name,
                                                  const char16_t* caption) {
  IEditorHost* host = GetEditorHost();
  return host != nullptr && host->ShowMessageBox(WideString(question) + name, WideString(caption),
                                                 kMessageBoxYesNo) == kAnswerYes;
}

// The whole entry goes, with its texts in all languages and not only the one shown. The row number
// is kept because the refill loses the selection, and SelectRow then picks the row that moved into
// its place.
void LControlEditStringPropertyPanel::RemoveSelectedString() {
  const int32_t row = list->GetSelectedIndex();
  if (row < 0) return;
  const WideString id = list->GetItemText(0, uint32_t(row));
  if (!AskToRemove(u"Are you sure you want to remove String ID: ", id,
                   u"Remove String Table Entry")) {
    return;
  }
  LStringTable::Entry removed;
  // A failed removal returns before the refill, so no edit is announced for a table that did not
  // change.
  if (Failed(m_strings->RemoveEntry(id.GetString(), removed))) return;
  FillStrings();
  SelectRow(row);
  UpdateButtons();
  Edited();
}

void LControlEditStringPropertyPanel::AddOrEditString(bool edit) {
  const int32_t row = list->GetSelectedIndex();
  if (edit && row < 0) return;
  const RCPtr<LAddEditStringTableEntryDlg> dialog = RCPtr<LAddEditStringTableEntryDlg>::Downcast(
      CreateEditorDialog(WideString(u"dialogAddEditStringTableEntry")));
  if (dialog.IsNull()) return;
  if (edit) {
    const WideString id = list->GetItemText(0, uint32_t(row));
    WideString help;
    m_strings->GetHelp(id.GetString(), help);
    dialog->SetEntry(id, list->GetItemText(1, uint32_t(row)), help);
  }
  if (dialog->DoModal() != 1) return;
  WideString id, text, help;
  if (Failed(dialog->GetEntry(id, text, help))) return;
  LStringTable::Entry entry;
  // The stored entry is read first so that its other languages survive. Editing in French an entry
  // that has English and French texts replaces the French text and the help and keeps the English.
  // For a new id the entry simply stays empty, which is why the result is not tested.
  m_strings->GetEntry(id.GetString(), entry);
  entry.help = help;
  entry.texts[GetShownLanguage()] = text;
  if (Failed(m_strings->SetEntry(id.GetString(), entry))) return;
  // An application skin that had no strings gets the table now.
  if (!m_appSkin.IsNull() && m_appSkin->GetStringTable().IsNull()) {
    m_appSkin->SetStringTable(m_strings);
  }
  FillStrings();
  // The refill has lost the selection and the new entry's row is not known, so the row is looked
  // up by its id in column 0.
  const int32_t at = list->FindItemByText(id, 0, true);
  if (at >= 0) list->SetSelection(at, -1, true);
  UpdateButtons();
  Edited();
}

// ---- The children ----

void LControlEditStringPropertyPanel::FillChildren() {
  m_updating = true;
  // Selection and sort are noted before RemoveAllItems. The name is remembered as well as the row
  // number, because the same child may land on a different row afterwards.
  const int32_t selected = list->GetSelectedIndex();
  const WideString selectedName =
      selected >= 0 ? list->GetItemText(1, uint32_t(selected)) : WideString();
  const int32_t sortColumn = list->GetSortColumn();
  const bool ascending = sortColumn >= 0 && list->GetSortAscending(uint32_t(sortColumn));
  list->RemoveAllItems();
  const RCPtr<SubControlList>& children = m_descriptor->GetSkinDescriptor()->GetSubControls();
  const uint32_t count = children.IsNull() ? 0 : children->GetCount();
  for (uint32_t i = 0; i < count; ++i) {
    const RCPtr<LControlDescriptor>& child = children->GetAt(i);
    // Null children get no row, so a row number is not an index into the sub-controls; commands
    // must find the child by its name.
    if (child.IsNull()) continue;
    const RCPtr<LLayoutDescriptor>& layout = child->GetLayoutDescriptor();
    const auto number = [](int32_t value) {
      return CreateStringItem(WideString::Format(u"%d", value));
    };
    list->InsertRow(list->GetItemCount(), {CreateStringItem(child->GetClassName()),
                                           CreateStringItem(child->GetControlName()),
                                           number(layout.IsNull() ? 0 : layout->lOrder),
                                           number(layout.IsNull() ? 0 : layout->tabStop),
                                           number(layout.IsNull() ? 0 : layout->zOrder)});
  }
  const int32_t rows = int32_t(list->GetItemCount());
  if (rows > 0) {
    if (selected < 0) {
      list->SetSelection(0, -1, true);
    } else {
      // The rows come in the skin's order: the list's own sort is put back first.
      if (sortColumn >= 0) list->SetSortDirection(uint32_t(sortColumn), ascending);
      if (!selectedName.IsEmpty()) {
        const int32_t at = list->FindItemByText(selectedName, 1, true);
        // When the remembered child is gone, the nearest remaining row is taken: with row 2 of
        // three selected and removed, two rows remain and min(2, 1) selects row 1.
        list->SetSelection(at >= 0 ? at : std::min(selected, rows - 1), -1, true);
      }
    }
  }
  UpdateButtons();
  m_updating = false;
}

void LControlEditStringPropertyPanel::RemoveSelectedChild() {
  const int32_t row = list->GetSelectedIndex();
  if (row < 0) return;
  const WideString name = list->GetItemText(1, uint32_t(row));
  if (!AskToRemove(u"Are you sure you want to remove Control: ", name, u"Remove Control")) return;
  // The index comes from the skin, by name, because sorting and skipped null children make row
  // numbers differ from it. FillChildren puts the selection back itself, so no SelectRow is needed
  // here.
  const int32_t index = m_descriptor->GetSkinDescriptor()->FindSubControl(name);
  if (index < 0) return;
  RCPtr<LControlDescriptor> removed;
  if (Failed(m_descriptor->RemoveSubControl(uint32_t(index), removed))) return;
  FillChildren();
  Edited();
}

// Adds a child or edits the selected one. The dialog is given the present class, name and skin and
// the names already in use before it runs; until it is confirmed and its answers are read, the
// descriptor is untouched.
void LControlEditStringPropertyPanel::AddOrEditChild(bool edit) {
  const RCPtr<LAddEditControlDlg> dialog = RCPtr<LAddEditControlDlg>::Downcast(
      CreateEditorDialog(WideString(LAddEditControlDlg::kControlName)));
  if (dialog.IsNull()) return;
  const RCPtr<LSkinDescriptor>& skin = m_descriptor->GetSkinDescriptor();
  const RCPtr<SubControlList>& children = skin->GetSubControls();
  const uint32_t count = children.IsNull() ? 0 : children->GetCount();
  WideString formerName;
  if (edit) {
    const int32_t row = list->GetSelectedIndex();
    if (row < 0) return;
    const WideString className = list->GetItemText(0, uint32_t(row));
    formerName = list->GetItemText(1, uint32_t(row));
    WideString skinName;
    // The list shows no skin name, so it is taken from the child with the same class and name. It
    // stays empty when that child has no skin descriptor.
    for (uint32_t i = 0; i < count; ++i) {
      const RCPtr<LControlDescriptor>& child = children->GetAt(i);
      if (!child.IsNull() && child->GetControlName() == formerName &&
          child->GetClassName() == className && !child->GetSkinDescriptor().IsNull()) {
        skinName = child->GetSkinDescriptor()->GetSkinName();
        break;
      }
    }
    dialog->SetForEdit(className, formerName);
    dialog->SelectSkin(skinName);
  }
  WideStringArray names;
  for (uint32_t i = 0; i < count; ++i) {
    const RCPtr<LControlDescriptor>& child = children->GetAt(i);
    names.InsertAt(names.GetCount(), child.IsNull() ? WideString() : child->GetControlName());
  }
  dialog->SetExistingNames(names);
  if (dialog->DoModal() != 1) return;
  WideString newClass, newName, newSkin;
  if (Failed(dialog->GetNames(newClass, newName)) || Failed(dialog->GetSkinName(newSkin))) return;
  if (formerName.IsEmpty()) {
    // A child without a name is no child to edit: the edit adds one, as Add does.
    const RCPtr<LControlDescriptor> child = LControlDescriptor::Create(
        newClass, newName, m_descriptor->GetClassName(), skin->GetSkinName());
    if (child.IsNull()) return;
    child->SetSkinDescriptor(MakeChildSkin(newClass, newName, newSkin));
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    int32_t lOrder = 0, tabStop = 0, zOrder = 0;
    // A new child goes behind its siblings in all three orders: with maxima of 4, 4 and 2 it gets
    // 5, 5 and 3.
    skin->GetMaxOrders(lOrder, tabStop, zOrder);
    layout->lOrder = lOrder + 1;
    layout->tabStop = tabStop + 1;
    layout->zOrder = zOrder + 1;
    child->SetLayoutDescriptor(layout);
    if (Failed(m_descriptor->AddSubControl(child))) return;
  } else if (const int32_t index = skin->FindSubControl(formerName); index >= 0) {
    RCPtr<LControlDescriptor> child;
    if (Failed(m_descriptor->RemoveSubControl(uint32_t(index), child))) return;
    SetDescriptorClassName(*child, newClass);
    SetDescriptorControlName(*child, newName);
    child->SetSkinDescriptor(MakeChildSkin(newClass, newName, newSkin));
    m_descriptor->AddSubControl(child);
  }
  FillChildren();
  // FillChildren looked for the child under its former name, so the selection is now set by the
  // new one.
  const int32_t at = list->FindItemByText(newName, 1, true);
  if (at >= 0) list->SetSelection(at, -1, true);
  UpdateButtons();
  Edited();
}

// Selects the given row, or the last one if the list has become shorter: after row 4 of five is
// removed, four rows remain and row 3 is selected. An empty list is left without a selection. The
// row must not be negative, which callers ensure.
void LControlEditStringPropertyPanel::SelectRow(int32_t row) {
  const int32_t count = int32_t(list->GetItemCount());
  if (count == 0) return;
  list->SetSelection(row < count ? row : count - 1, -1, true);
}

// The panel itself is the sender, so an owner registers with the panel and not with its buttons or
// list. Call it after the data has been changed, since listeners may read the data at once.
void LControlEditStringPropertyPanel::Edited() {
  if (m_updating) return;
  DistributeOwnNotification(NID_VALUE_CHANGE);
}

// Needs no m_updating test, as it only brings the button states in line with the list.
NHRESULT LControlEditStringPropertyPanel::OnListSelectionChange(const NotificationDistributorRCPtr&,
                                                                const ConstNotificationRCPtr&) {
  UpdateButtons();
  return 0;
}

NHRESULT LControlEditStringPropertyPanel::OnButtonLeftClick(
    const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr&) {
  // The pointers are compared as plain addresses, so each button is first cast to the distributor
  // base: with several base classes that part may lie at another address than the button itself.
  const void* from = distributor.Get();
  const bool remove = from == static_cast<const LNotificationDistributor*>(removeButton.Get());
  const bool edit = from == static_cast<const LNotificationDistributor*>(editButton.Get());
  // Testing the data along with the role makes clicks do nothing until a setter has supplied
  // something to edit. A click that comes from neither Remove nor Edit counts as Add.
  if (m_role == kCreateParams && !m_params.IsNull()) {
    remove ? RemoveSelectedParam() : AddOrEditParam(edit);
  } else if (m_role == kStringTable && !m_strings.IsNull()) {
    remove ? RemoveSelectedString() : AddOrEditString(edit);
  } else if (m_role == kChildView && !m_descriptor.IsNull()) {
    remove ? RemoveSelectedChild() : AddOrEditChild(edit);
  }
  return 1;
}

void LControlEditStringPropertyPanel::RemoveSelectedParam() {
  const int32_t row = list->GetSelectedIndex();
  if (row < 0) return;
  const WideString id = list->GetItemText(0, uint32_t(row));
  if (!AskToRemove(u"Are you sure you want to remove Create Param ID: ", id,
                   u"Remove Create Param Entry")) {
    return;
  }
  WideString value;
  int32_t type = 0;
  // The value and type handed back are not needed; the call is made for the removal alone.
  m_params->TakeParam(id, value, type);
  Fill();
  SelectRow(row);
  UpdateButtons();
  Edited();
}

void LControlEditStringPropertyPanel::AddOrEditParam(bool edit) {
  const int32_t row = list->GetSelectedIndex();
  // Several rows can be selected in this list, and an edit needs exactly one. The test also covers
  // the case of no selection, so the row is valid wherever it is used below.
  if (edit && list->GetSelectedIndices().size() != 1) return;
  const RCPtr<LAddEditCreateParamEntryDlg> dialog = RCPtr<LAddEditCreateParamEntryDlg>::Downcast(
      CreateEditorDialog(WideString(u"dialogAddEditCreateParam")));
  if (dialog.IsNull()) return;
  if (edit) {
    const WideString id = list->GetItemText(0, uint32_t(row));
    const auto* cell = dynamic_cast<const ValueCell*>(list->GetItemAt(1, uint32_t(row)).Get());
    int32_t type = 0;
    // A type name that cannot be parsed leaves the dialog without preset values, but it still
    // opens.
    if (cell != nullptr && LCreateParamTable::ParseParamType(cell->second, type) >= 0) {
      dialog->SetCreateParam(id, cell->first, type);
    }
  }
  if (dialog->DoModal() != 1) return;
  WideString id;
  WideString value;
  int32_t type = 0;
  if (Failed(dialog->GetCreateParam(id, value, type))) return;
  if (Failed(m_params->SetParam(id, value, type))) return;
  Fill();
  const int32_t at = list->FindItemByText(id, 0, true);
  if (at >= 0) list->SetSelection(at, -1, true);
  UpdateButtons();
  Edited();
}

}  // namespace ZQ
