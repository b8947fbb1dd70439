// The list panel in its three roles under the editor harness: the rows of a create-parameter
// table, of a string table in the chosen language and of a control's children; Remove after the
// Yes/No question, Add and Edit through the editor's dialogs, each edit written to the object in
// place with one NID_VALUE_CHANGE, and none while loading.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/Png.h"
#include "tests/zq/editor/PanelFixture.h"
#include "zq/control/ControlFactory.h"
#include "zq/controls/TextBox.h"
#include "zq/editor/AddEditControlDlg.h"
#include "zq/editor/ControlStringPropertyPanel.h"
#include "zq/editor/CreateParamDlg.h"
#include "zq/editor/StringEntryDlg.h"
#include "zq/skin/LayoutDescriptor.h"

namespace ZQ::test {
namespace {

using Panel = LControlEditStringPropertyPanel;

using Counter = ValueChangeCounter;

// Fixture whose tests start with the panel already showing a two-row table. The counter is
// registered before the table is set, so a notification sent while loading would show up in the
// count.
class CreateParamsPanelTest : public ::testing::Test {
 protected:
  // A constructor can't use ASSERT macros because they return from the function, so a failed open
  // only leaves `panel` null. Each test therefore checks `panel` before touching it.
  CreateParamsPanelTest() {
    PrepareEditorSkin(h);
    panel = OpenPanelWindow<Panel>(h, u"panelCreateParams");
    if (panel.IsNull()) return;
    counter->RegisterForNotification(NotificationDistributorRCPtr(panel.Get()), NID_VALUE_CHANGE);
    EXPECT_EQ(panel->SetCreateParamTable(table), 0);
  }
  std::vector<std::string> Rows() const {
    // Reads the cells back from the list control rather than from the table, so a table that
    // changed without a refill of the list shows up as a difference.
    std::vector<std::string> out;
    for (uint32_t row = 0; row < panel->list->GetItemCount(); ++row) {
      out.push_back(Text(panel->list->GetItemText(0, row)) + "=" +
                    Text(panel->list->GetItemText(1, row)));
    }
    return out;
  }
  // Clicks `button`; the create-parameter dialog it opens gets (id, value, type) and OK.
  void ClickWithDialog(const RCPtr<LButton>& button, const char16_t* id, const char16_t* value,
                       int32_t type) {
    // The task has to be posted before the click. The tests check the counter right after this
    // helper returns, so the dialog must open, be filled in and close within the button's
    // notification. By then the dialog is the last window in `h.windows`.
    h.loop.Post([this, id, value, type] {
      const auto dialog = RCPtr<LAddEditCreateParamEntryDlg>::Downcast(
          h.windows.back()->GetRootWindow()->GetRootControl());
      // This ASSERT leaves only the lambda, not the test that clicked the button.
      ASSERT_FALSE(dialog.IsNull());
      dialog->SetCreateParam(WideString(id), WideString(value), type);
      EditorHarness::Click(*dialog, u"buttonOK");
    });
    button->DistributeOwnNotification(NID_LEFT_CLICK);
  }

  // Declared first and so destroyed last: the panel, table and counter references are released
  // while the harness still exists.
  EditorHarness h;
  // The entries are given in the opposite order to the rows expected below, so the tests also show
  // that the rows come sorted by ID.
  RCPtr<LCreateParamTable> table = LCreateParamTable::Create(
      {{WideString(u"RANGE_MAX"), {WideString(u"10"), WideString(u"Integer")}},
       {WideString(u"IS_RADIO"), {WideString(u"true"), WideString(u"Boolean")}}});
  RCPtr<Panel> panel;
  RCPtr<Counter> counter{new Counter()};
};

TEST_F(CreateParamsPanelTest, ShowsTheTableWithoutNotifying) {
  ASSERT_FALSE(panel.IsNull());
  EXPECT_EQ(panel->GetRole(), Panel::kCreateParams);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"IS_RADIO=true", "RANGE_MAX=10"}));
  // In this role, loading leaves Edit and Remove disabled until a row is selected, whereas the
  // string table and child roles start on row 0.
  EXPECT_FALSE(panel->editButton->IsEnabled(false));
  EXPECT_FALSE(panel->removeButton->IsEnabled(false));
  EXPECT_EQ(counter->count, 0);
  // A null table is reported as a bad argument, apart from the E_FAIL that a call in the wrong
  // role gets.
  EXPECT_EQ(panel->SetCreateParamTable(nullptr), E_INVALIDARG);
}

TEST_F(CreateParamsPanelTest, RemoveAsksAndEditsTheTableInPlace) {
  ASSERT_FALSE(panel.IsNull());
  // Row 1 is RANGE_MAX, because IS_RADIO sorts before it.
  panel->list->SetSelection(1, -1, true);
  EXPECT_TRUE(panel->removeButton->IsEnabled(false));
  // The answer is set before the click, since the question is asked and answered inside the
  // button's notification.
  h.AnswerMessageBox(kAnswerNo);
  panel->removeButton->DistributeOwnNotification(NID_LEFT_CLICK);
  ASSERT_EQ(h.boxes.size(), 1u);
  EXPECT_EQ(h.boxes[0].text, "Are you sure you want to remove Create Param ID: RANGE_MAX");
  EXPECT_EQ(h.boxes[0].caption, "Remove Create Param Entry");
  EXPECT_EQ(counter->count, 0) << "No changes nothing";

  // The row is not selected again: after No the selection still stands, so the second click asks
  // about the same entry.
  h.AnswerMessageBox(kAnswerYes);
  panel->removeButton->DistributeOwnNotification(NID_LEFT_CLICK);
  EXPECT_EQ(counter->count, 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"IS_RADIO=true"}));
  WideString value;
  // Asks the table the test created, not the list, to show that the panel edits that very object
  // and not a copy.
  EXPECT_FALSE(table->GetParamValue(WideString(u"RANGE_MAX"), value));
  // Row 1 was removed and one row is left, so the selection falls back from index 1 to 0.
  EXPECT_EQ(panel->list->GetSelectedIndex(), 0) << "the new last row";
}

TEST_F(CreateParamsPanelTest, AddAndEditGoThroughTheDialog) {
  ASSERT_FALSE(panel.IsNull());
  // INCREMENT sorts before IS_RADIO, so the new row lands at index 0 and not at the end. The
  // selection has to follow it there.
  ClickWithDialog(panel->addButton, u"INCREMENT", u"2", 1);
  EXPECT_EQ(counter->count, 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"INCREMENT=2", "IS_RADIO=true", "RANGE_MAX=10"}));
  EXPECT_EQ(panel->list->GetSelectedIndex(), 0) << "the added row";

  // RANGE_MAX was row 1 before the add and is row 2 now.
  panel->list->SetSelection(2, -1, true);
  ClickWithDialog(panel->editButton, u"RANGE_MAX", u"99", 1);
  EXPECT_EQ(counter->count, 2);
  WideString value;
  // The edit kept the ID and changed only the value, so the entry must still be found under
  // RANGE_MAX, with 99 in place of 10.
  ASSERT_TRUE(table->GetParamValue(WideString(u"RANGE_MAX"), value));
  EXPECT_EQ(Text(value), "99");

  // A picture of the panel, for people to look at.
  h.windows.front()->GetRootWindow()->InvalidateAll();
  // Runs the pending work so that the repaint asked for above is done before the screenshot is
  // taken.
  h.loop.RunPending();
  std::string error;
  // Creates missing parent directories too and accepts an existing one. This overload reports
  // failure by throwing, not through `error`.
  std::filesystem::create_directories(EDITOR_SCREENSHOT_DIR);
  EXPECT_TRUE(ui::WritePngFile(h.windows.front()->GetWindow()->Screenshot(),
                               std::string(EDITOR_SCREENSHOT_DIR) + "/CreateParams.png", error))
      << error;
}

// ---- The string table ----

LStringTable::Entry Texts(std::initializer_list<std::pair<uint32_t, const char16_t*>> texts,
                          const char16_t* help = u"") {
  // Only the listed languages get a key in `texts`. HINT below has just 9, so it has no French
  // text at all instead of an empty one, which is what makes the panel fall back to English. A
  // language listed twice would keep its last text.
  LStringTable::Entry entry;
  entry.help = WideString(help);
  for (const auto& [language, text] : texts) entry.texts[language] = WideString(text);
  return entry;
}

// Fixture that opens the panel without giving it a table, because the tests first set the
// application's languages, which the panel takes up when the table is set.
class StringsPanelTest : public ::testing::Test {
 protected:
  StringsPanelTest() {
    PrepareEditorSkin(h);
    panel = OpenPanelWindow<Panel>(h, u"panelStrings");
    if (panel.IsNull()) return;
    counter->RegisterForNotification(NotificationDistributorRCPtr(panel.Get()), NID_VALUE_CHANGE);
  }
  std::vector<std::string> Rows() const {
    std::vector<std::string> out;
    for (uint32_t row = 0; row < panel->list->GetItemCount(); ++row) {
      out.push_back(Text(panel->list->GetItemText(0, row)) + "=" +
                    Text(panel->list->GetItemText(1, row)));
    }
    return out;
  }
  // The language box's items: "name" with "+" when checked.
  std::vector<std::string> Languages() const {
    // Reads names and check marks together, so one comparison covers which languages are listed,
    // their order and which are on.
    std::vector<std::string> out;
    const RCPtr<LCheckedComboBox>& box = panel->languageBox;
    for (uint32_t i = 0; i < box->GetItemCount(); ++i) {
      out.push_back(Text(box->GetItemAt(int32_t(i))->ToString()) +
                    (box->GetCheckedListBox()->IsItemChecked(i) ? "+" : ""));
    }
    return out;
  }
  // Finds a language whether or not it is checked, since Languages() adds "+" to checked names.
  // Returns -1 when the name is not listed.
  int32_t LanguageIndex(const char* name) const {
    const std::vector<std::string> items = Languages();
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i] == name || items[i] == std::string(name) + "+") return int32_t(i);
    }
    return -1;
  }
  // Clicks `button`; the entry dialog it opens gets (id, text, help) and OK.
  void ClickWithDialog(const RCPtr<LButton>& button, const char16_t* id, const char16_t* text,
                       const char16_t* help) {
    // Posted ahead of the click for the dialog to be handled while it is open. It records what the
    // panel put into the dialog before overwriting it, so a test can check both directions.
    h.loop.Post([this, id, text, help] {
      const auto dialog = RCPtr<LAddEditStringTableEntryDlg>::Downcast(
          h.windows.back()->GetRootWindow()->GetRootControl());
      ASSERT_FALSE(dialog.IsNull());
      // Cleared first so that a failed GetEntry leaves an empty string and not the text of an
      // earlier dialog.
      shownInDialog.clear();
      WideString i, t, hp;
      if (dialog->GetEntry(i, t, hp) >= 0) shownInDialog = Text(i) + "=" + Text(t) + "/" + Text(hp);
      dialog->SetEntry(WideString(id), WideString(text), WideString(help));
      EditorHarness::Click(*dialog, u"buttonOK");
    });
    button->DistributeOwnNotification(NID_LEFT_CLICK);
  }
  // The descriptor of the application the harness runs, not of one being edited. Its locales
  // decide which languages a control's table is shown in.
  LApplicationDescriptor& Running() {
    return *h.app.GetControlFactory()->GetApplicationDescriptor();
  }

  EditorHarness h;
  // TITLE has English (9) and French (12) texts and HINT has English alone, so choosing French
  // shows a translated row and a fallback row side by side.
  RCPtr<LStringTable> table = LStringTable::Create(
      {{WideString(u"TITLE"), Texts({{9, u"Mixer"}, {12, u"M\u00e9langeur"}}, u"the window title")},
       {WideString(u"HINT"), Texts({{9, u"Drag to mix"}})}});
  RCPtr<Panel> panel;
  RCPtr<Counter> counter{new Counter()};
  std::string shownInDialog;
};

// A control's table: the language box keeps the running application's languages, checked and
// read-only, English selected; another language shows its texts (English where it has none)
// without touching the table's own languages, which the control uses.
TEST_F(StringsPanelTest, AControlsTableInTheApplicationsLanguages) {
  ASSERT_FALSE(panel.IsNull());
  EXPECT_EQ(panel->GetRole(), Panel::kStringTable);
  // Before a table is set, the box holds the full set of languages.
  ASSERT_EQ(panel->languageBox->GetItemCount(), 15u);
  EXPECT_EQ(Languages()[9], "Portugese");
  EXPECT_EQ(Languages()[10], "Brazilian Portugese");
  Running().SetLocales({9, 12});
  // Sets the table's own languages to English, so that a panel which switched the table when
  // French is chosen would be caught by the GetLanguage check below.
  table->SetLanguages(9, 9);
  ASSERT_EQ(panel->SetStringTable(table), 0);
  EXPECT_EQ(Languages(), (std::vector<std::string>{"English+", "French+"}));
  // Passive boxes show their state but can't be changed here: the list belongs to the running
  // application and not to the control's table.
  EXPECT_TRUE(panel->languageBox->GetCheckedListBox()->AreCheckBoxesPassive());
  EXPECT_EQ(panel->GetShownLanguage(), 9u);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"HINT=Drag to mix", "TITLE=Mixer"}));
  EXPECT_EQ(panel->list->GetSelectedIndex(), 0);
  EXPECT_TRUE(panel->editButton->IsEnabled(false));

  // Only the text column changes. The rows stay in ID order, and HINT shows its English text
  // because it has no French one.
  panel->languageBox->SetSelectedIndex(LanguageIndex("French"));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"HINT=Drag to mix", "TITLE=M\u00e9langeur"}));
  EXPECT_EQ(table->GetLanguage(), 9u) << "the table's languages are the control's";
  EXPECT_EQ(counter->count, 0) << "loading and choosing a language change nothing";

  // The languages the application dropped do not come back for this panel.
  Running().SetLocales({9, 12, 7});
  // German (7) is added to the application after the first call cut the box down to two languages.
  // Setting the table again does not bring the removed row back, so the box still lists English
  // and French.
  ASSERT_EQ(panel->SetStringTable(table), 0);
  EXPECT_EQ(Languages(), (std::vector<std::string>{"English+", "French+"}));
}

// Each setter keeps its object and lets go of the others; the wrong role says E_FAIL.
TEST_F(StringsPanelTest, WrongRolesAndEmptyArguments) {
  ASSERT_FALSE(panel.IsNull());
  ASSERT_EQ(panel->SetStringTable(table), 0);
  const RCPtr<LCreateParamTable> params = LCreateParamTable::Create({});
  // E_FAIL reports the wrong role, but the object is kept all the same and the string table set
  // before is let go. The result alone therefore does not mean that nothing changed.
  EXPECT_EQ(panel->SetCreateParamTable(params), E_FAIL);
  EXPECT_EQ(panel->GetCreateParamTable().Get(), params.Get());
  EXPECT_TRUE(panel->GetShownStringTable().IsNull());
  const RCPtr<LControlDescriptor> descriptor = LControlDescriptor::Create(
      WideString(u"Framework.Panel"), WideString(u"deck"), WideString(), WideString());
  // This descriptor has no skin descriptor, so it is turned down before anything is stored. Unlike
  // the call above, the earlier object stays.
  EXPECT_EQ(panel->SetControlDescriptor(descriptor), E_FAIL);
  EXPECT_TRUE(panel->GetControlDescriptor().IsNull());
  EXPECT_EQ(panel->GetCreateParamTable().Get(), params.Get())
      << "a refused descriptor changes nothing";
  EXPECT_EQ(panel->SetStringTable(nullptr), E_INVALIDARG);
  EXPECT_EQ(panel->SetAppSkin(nullptr, AppSkinName()), E_INVALIDARG);
  // The application is valid but has no skin of this name, which gives E_FAIL and not
  // E_INVALIDARG.
  EXPECT_EQ(panel->SetAppSkin(h.app.GetControlFactory()->GetApplicationDescriptor(),
                              AppSkinName(WideString(u"NoSuchSkin"), WideStringArray())),
            E_FAIL);
}

// Add and Edit write the text of the shown language (the other languages and the help kept by
// the entry), Remove asks; one notification each, the edited row selected.
TEST_F(StringsPanelTest, AddEditAndRemoveInTheShownLanguage) {
  ASSERT_FALSE(panel.IsNull());
  // Must come before SetStringTable, which is when the panel takes over the application's
  // languages.
  Running().SetLocales({9, 12});
  ASSERT_EQ(panel->SetStringTable(table), 0);
  panel->languageBox->SetSelectedIndex(LanguageIndex("French"));

  // Row 1 is TITLE, after HINT.
  panel->list->SetSelection(1, -1, true);
  ClickWithDialog(panel->editButton, u"TITLE", u"Table de mixage", u"the title");
  // The dialog was opened with the French text, the language shown, and with the entry's help.
  EXPECT_EQ(shownInDialog, "TITLE=M\u00e9langeur/the window title");
  EXPECT_EQ(counter->count, 1);
  LStringTable::Entry entry;
  ASSERT_TRUE(table->GetEntry(u"TITLE", entry));
  // The dialog carries one text only, so the edit has to be merged into the entry: 12 is replaced,
  // 9 keeps "Mixer", and the help is the newly typed one.
  EXPECT_EQ(Text(entry.texts[12]), "Table de mixage");
  EXPECT_EQ(Text(entry.texts[9]), "Mixer");
  EXPECT_EQ(Text(entry.help), "the title");
  EXPECT_EQ(panel->GetShownLanguage(), 12u) << "the edit keeps the language shown";

  // Added while French is shown, so the text is stored under 12 alone and no English text is made
  // up for it.
  ClickWithDialog(panel->addButton, u"VOLUME", u"Volume", u"");
  EXPECT_EQ(counter->count, 2);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"HINT=Drag to mix", "TITLE=Table de mixage",
                                              "VOLUME=Volume"}));
  EXPECT_EQ(panel->list->GetSelectedIndex(), 2);
  ASSERT_TRUE(table->GetEntry(u"VOLUME", entry));
  // `entry` still held TITLE's two texts, so a size of one also shows that GetEntry replaces the
  // whole entry instead of adding to it.
  EXPECT_EQ(entry.texts.size(), 1u);
  EXPECT_EQ(entry.texts.count(12), 1u);

  h.AnswerMessageBox(kAnswerNo);
  panel->removeButton->DistributeOwnNotification(NID_LEFT_CLICK);
  EXPECT_EQ(h.boxes.back().text, "Are you sure you want to remove String ID: VOLUME");
  EXPECT_EQ(h.boxes.back().caption, "Remove String Table Entry");
  EXPECT_EQ(counter->count, 2);
  h.AnswerMessageBox(kAnswerYes);
  panel->removeButton->DistributeOwnNotification(NID_LEFT_CLICK);
  EXPECT_EQ(counter->count, 3);
  // VOLUME was row 2 of three. With two rows left, the selection moves to index 1.
  EXPECT_EQ(panel->list->GetSelectedIndex(), 1) << "the new last row";
  // Each removal selects the new last row, so the loop empties the list without selecting
  // anything: row 1 goes first, then row 0. That takes the count from 3 to 5.
  for (int i = 0; i < 2; ++i) {
    h.AnswerMessageBox(kAnswerYes);
    panel->removeButton->DistributeOwnNotification(NID_LEFT_CLICK);
  }
  EXPECT_EQ(panel->list->GetItemCount(), 0u);
  // With no row left there is nothing to edit or remove, so both buttons go back to disabled.
  EXPECT_FALSE(panel->editButton->IsEnabled(false));
  EXPECT_FALSE(panel->removeButton->IsEnabled(false));
  EXPECT_EQ(counter->count, 5);
}

// An application skin's table: all fifteen languages, the application's checked; the check
// boxes edit the application's list (English alone when none is left), each change reported.
TEST_F(StringsPanelTest, AnApplicationSkinsTableEditsItsLanguages) {
  ASSERT_FALSE(panel.IsNull());
  // A descriptor of its own, separate from the running application's, because this role edits the
  // locales of the application it is given.
  const RCPtr<LApplicationDescriptor> app = LApplicationDescriptor::Create(
      WideString(u"App"), {LAppSkin::Create(AppSkinName(WideString(u"Deck"), WideStringArray()),
                                            nullptr, nullptr, {})});
  const RCPtr<LAppSkin> skin = app->GetSkins()[0];
  app->SetLocales({9, 7});
  // The skin was created as "Deck" and is asked for as "DECK", so the lookup has to ignore case.
  ASSERT_EQ(panel->SetAppSkin(app, AppSkinName(WideString(u"DECK"), WideStringArray())), 0);
  // All languages stay listed although the application has two. The others must be there to be
  // switched on.
  ASSERT_EQ(panel->languageBox->GetItemCount(), 15u);
  EXPECT_EQ(Languages()[0], "English+");
  EXPECT_EQ(Languages()[3], "German+");
  EXPECT_EQ(Languages()[1], "French");
  EXPECT_FALSE(panel->languageBox->GetCheckedListBox()->AreCheckBoxesPassive());
  // The skin has no string table yet, which counts as an empty list and not as an error.
  EXPECT_EQ(panel->list->GetItemCount(), 0u);

  // The developer's clicks on the rows' check boxes.
  const RCPtr<LCheckedListBox> items = panel->languageBox->GetCheckedListBox();
  // Flips one check box through its button's value: 0.5 or more counts as checked, so 1.0 becomes
  // 0.0 and 0.0 becomes 1.0. The ASSERTs end only this lambda.
  const auto click = [&](uint32_t row) {
    const RCPtr<LCheckedListBoxItem> item = items->GetCheckedItemControl(row);
    ASSERT_FALSE(item.IsNull());
    const RCPtr<LButton> box = item->GetCheckBox();
    ASSERT_FALSE(box.IsNull());
    box->SetValue(box->GetValue() >= 0.5 ? 0.0 : 1.0);
  };
  click(1);  // French on
  // The comparison covers the order as well: English comes last in the stored list although it is
  // row 0 in the box.
  EXPECT_EQ(app->GetLocales(), (std::vector<uint32_t>{7, 12, 9}));
  // English, French and German go off in turn. The last click would leave no language, so the
  // application gets English (9) back.
  click(0);
  click(1);
  click(3);  // all off
  EXPECT_EQ(app->GetLocales(), (std::vector<uint32_t>{9}));
  // Four clicks, four notifications, including the last one, where English is put in for the empty
  // list.
  EXPECT_EQ(counter->count, 4);

  // The first entry gives the skin its table.
  ClickWithDialog(panel->addButton, u"TITLE", u"Deck", u"");
  // The table did not exist when the panel was given the skin, so Add has to create it and attach
  // it to the skin, not just fill a table inside the panel.
  ASSERT_FALSE(skin->GetStringTable().IsNull());
  WideString text;
  EXPECT_TRUE(skin->GetStringTable()->GetString(u"TITLE", text));
}

// ---- The children ----

RCPtr<LControlDescriptor> Child(const char16_t* cls, const char16_t* name, int32_t lOrder,
                                int32_t tabStop, int32_t zOrder) {
  // The last two arguments repeat the class and skin name of the deck in the fixture below, the
  // parent these children are added to.
  const RCPtr<LControlDescriptor> child = LControlDescriptor::Create(
      WideString(cls), WideString(name), WideString(u"My.Deck"), WideString(u"Plain"));
  // The three orders live in the layout descriptor, and the list shows them as its last three
  // columns.
  RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
  layout->lOrder = lOrder;
  layout->tabStop = tabStop;
  layout->zOrder = zOrder;
  child->SetLayoutDescriptor(layout);
  return child;
}

class ChildViewPanelTest : public ::testing::Test {
 protected:
  // The deck needs its skin descriptor first: the children are kept there, and the panel refuses a
  // control without one. The knob's orders 2, 0 and 3 differ from each other so that mixed-up
  // columns would show.
  ChildViewPanelTest() {
    PrepareEditorSkin(h);
    deck->SetSkinDescriptor(
        LSkinDescriptor::Create(WideString(u"Plain"), WideString(u"My.Deck"), {}));
    deck->AddSubControl(Child(u"Framework.Slider", u"fader", 1, 1, 1));
    deck->AddSubControl(Child(u"Framework.Knob", u"knob", 2, 0, 3));
    panel = OpenPanelWindow<Panel>(h, u"panelChildView");
    if (panel.IsNull()) return;
    counter->RegisterForNotification(NotificationDistributorRCPtr(panel.Get()), NID_VALUE_CHANGE);
    EXPECT_EQ(panel->SetControlDescriptor(deck), 0);
  }
  std::vector<std::string> Rows() const {
    std::vector<std::string> out;
    for (uint32_t row = 0; row < panel->list->GetItemCount(); ++row) {
      std::string line;
      for (uint32_t column = 0; column < 5; ++column) {
        // Puts a separator before every column but the first, giving for example
        // "Framework.Knob|knob|2|0|3".
        line += (column ? "|" : "") + Text(panel->list->GetItemText(column, row));
      }
      out.push_back(line);
    }
    return out;
  }
  // Clicks `button`; the child dialog it opens gets the class, the name and OK.
  void ClickWithDialog(const RCPtr<LButton>& button, const char16_t* cls, const char16_t* name) {
    // Waits in the loop until the click has opened the dialog, as in the other fixtures, and notes
    // the names it was opened with before replacing them.
    h.loop.Post([this, cls, name] {
      const auto dialog =
          RCPtr<LAddEditControlDlg>::Downcast(h.windows.back()->GetRootWindow()->GetRootControl());
      ASSERT_FALSE(dialog.IsNull());
      WideString c, n;
      dialog->GetNames(c, n);
      shownInDialog = Text(c) + "|" + Text(n);
      // The class goes in as an edit's would (the class list need not know it).
      dialog->SetForEdit(WideString(cls), WideString(u"x"));
      // SetForEdit above gave the placeholder name "x". The real name goes into the text box
      // afterwards, so the test passes only if OK reads the name from the box.
      RCPtr<LTextBox>::Downcast(dialog->GetChild(WideString(u"textBoxControlName")))
          ->SetText(WideString(name));
      EditorHarness::Click(*dialog, u"buttonOK");
    });
    button->DistributeOwnNotification(NID_LEFT_CLICK);
  }

  EditorHarness h;
  RCPtr<LControlDescriptor> deck = LControlDescriptor::Create(
      WideString(u"My.Deck"), WideString(u"deck"), WideString(), WideString());
  RCPtr<Panel> panel;
  RCPtr<Counter> counter{new Counter()};
  std::string shownInDialog;
};

// One row per sub-control with its three orders; a refill keeps the selected child selected
// where its row moved to, or the same index when it went.
TEST_F(ChildViewPanelTest, ShowsTheChildrenAndKeepsTheSelectedOne) {
  ASSERT_FALSE(panel.IsNull());
  EXPECT_EQ(panel->GetRole(), Panel::kChildView);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Framework.Slider|fader|1|1|1",
                                              "Framework.Knob|knob|2|0|3"}));
  EXPECT_EQ(panel->list->GetSelectedIndex(), 0);
  // Selects the knob, the child to be followed through the refills below.
  panel->list->SetSelection(1, -1, true);
  // Changes the descriptor behind the panel's back. The rows are refreshed only by the
  // SetControlDescriptor call that follows. Orders of 0 put the knob ahead of the fader's 1.
  ASSERT_EQ(deck->SetSubControlOrder(WideString(u"knob"), 0, 0, 0), 0);
  ASSERT_EQ(panel->SetControlDescriptor(deck), 0);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Framework.Knob|knob|0|0|0",
                                              "Framework.Slider|fader|1|1|1"}));
  EXPECT_EQ(panel->list->GetSelectedIndex(), 0) << "knob, on its new row";
  RCPtr<LControlDescriptor> gone;
  // Index 0 is the knob since the reordering, so this removes the selected child and leaves the
  // fader alone.
  ASSERT_GE(deck->RemoveSubControl(0, gone), 0);
  ASSERT_EQ(panel->SetControlDescriptor(deck), 0);
  EXPECT_EQ(panel->list->GetSelectedIndex(), 0) << "the same index, now the last row";
  // Three refills and no notification: only edits made through the panel count as value changes.
  EXPECT_EQ(counter->count, 0);

  EXPECT_EQ(panel->SetControlDescriptor(nullptr), E_INVALIDARG);
  const RCPtr<LControlDescriptor> bare = LControlDescriptor::Create(
      WideString(u"My.Deck"), WideString(u"bare"), WideString(), WideString());
  // The refusal leaves the panel on the deck it had, as the next check shows.
  EXPECT_EQ(panel->SetControlDescriptor(bare), E_FAIL) << "no skin descriptor";
  EXPECT_EQ(panel->GetControlDescriptor().Get(), deck.Get());
  EXPECT_EQ(panel->SetStringTable(LStringTable::Create({})), E_FAIL);
}

// Add gives the new child the next orders and a skin of its own; Edit renames the child in
// place; Remove asks. One notification each.
TEST_F(ChildViewPanelTest, AddEditAndRemoveChildren) {
  ASSERT_FALSE(panel.IsNull());
  ClickWithDialog(panel->addButton, u"My.Widget", u"pad");
  EXPECT_EQ(counter->count, 1);
  const RCPtr<LSkinDescriptor>& skin = deck->GetSkinDescriptor();
  // A negative result means not found, so it is checked before the conversion to unsigned below.
  const int32_t at = skin->FindSubControl(WideString(u"pad"));
  ASSERT_GE(at, 0);
  const RCPtr<LControlDescriptor> pad = skin->GetSubControls()->GetAt(uint32_t(at));
  // Each order is one above the highest among the siblings, taken separately: 1 and 2 give 3 here,
  // tab stops 1 and 0 give 2, z-orders 1 and 3 give 4.
  EXPECT_EQ(pad->GetLayoutDescriptor()->lOrder, 3);
  EXPECT_EQ(pad->GetLayoutDescriptor()->tabStop, 2);
  EXPECT_EQ(pad->GetLayoutDescriptor()->zOrder, 4);
  ASSERT_FALSE(pad->GetSkinDescriptor().IsNull());
  // The new child's skin is named after its class and its own name, and starts with a single look.
  EXPECT_EQ(Text(pad->GetSkinDescriptor()->GetSkinName()), "My.Widget:pad");
  EXPECT_EQ(pad->GetSkinDescriptor()->GetLookList()->GetCount(), 1u);
  // The identifier is made of the parent's class, the parent's skin and the child's name.
  EXPECT_EQ(Text(pad->GetControlIdentifier()->GetText()), "My.Deck:Plain:pad");
  EXPECT_EQ(Rows().back(), "My.Widget|pad|3|2|4");
  EXPECT_EQ(panel->list->GetSelectedIndex(), 2);

  panel->list->SetSelection(0, -1, true);
  ClickWithDialog(panel->editButton, u"Framework.Slider", u"volume");
  // Edit opens the dialog with the child's present class and name.
  EXPECT_EQ(shownInDialog, "Framework.Slider|fader");
  EXPECT_EQ(counter->count, 2);
  // The old name must be gone, and the orders 1|1|1 must survive: the child is renamed, not
  // replaced by a new one with the next orders.
  EXPECT_LT(skin->FindSubControl(WideString(u"fader")), 0);
  EXPECT_EQ(Rows().front(), "Framework.Slider|volume|1|1|1");
  EXPECT_EQ(panel->list->GetSelectedIndex(), 0);

  h.AnswerMessageBox(kAnswerYes);
  // The edited row is still selected, so the question already uses the new name.
  panel->removeButton->DistributeOwnNotification(NID_LEFT_CLICK);
  EXPECT_EQ(h.boxes.back().text, "Are you sure you want to remove Control: volume");
  EXPECT_EQ(h.boxes.back().caption, "Remove Control");
  EXPECT_EQ(counter->count, 3);
  // The remaining children keep their orders. The gap left by the removed child is not closed.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Framework.Knob|knob|2|0|3", "My.Widget|pad|3|2|4"}));

  // The first child of a control without children gets the orders 1.
  const RCPtr<LControlDescriptor> empty = LControlDescriptor::Create(
      WideString(u"My.Deck"), WideString(u"empty"), WideString(), WideString());
  // Without a skin descriptor the panel would refuse this control with E_FAIL.
  empty->SetSkinDescriptor(
      LSkinDescriptor::Create(WideString(u"Plain"), WideString(u"My.Deck"), {}));
  // The same panel moves on from the deck, so this also checks that the deck's highest orders are
  // not carried over.
  ASSERT_EQ(panel->SetControlDescriptor(empty), 0);
  ClickWithDialog(panel->addButton, u"My.Widget", u"first");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"My.Widget|first|1|1|1"}));
}

}  // namespace
}  // namespace ZQ::test
