// The framework's control type names: the golden list of the registrations in their order,
// with the class each creates, and which classes are built so far (the others are still to
// come and are skipped by the start-up).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/zq/app/AppFixture.h"
#include "zq/app/Registration.h"

namespace ZQ::test {
namespace {

// One row of the expected registration table, read by both tests. The first test compares the rows
// by position with the framework's own table; the second takes from them which type names the
// start-up should put into the control factory. A row's place in kGolden is therefore part of the
// expectation, and moving a row fails the first test even when its two strings are right.
struct Golden {
  // The name a control is registered under. It is not unique in the table: four names occur twice,
  // for example "Framework.TextDescriptorPanel", so code that counts names has to go through a
  // set.
  const char* typeName;
  // The class created for that name, and the key looked up in kBuilt. Many names may share one
  // class, as LPanel does, so a class that moves into kBuilt can switch on several rows at once.
  const char* className;
};

// Position i + 1 of the registration order.
const Golden kGolden[] = {
    {"Framework.Button", "LButton"},
    {"Framework.OverlayButton", "LListBoxItem"},
    {"Framework.ListBox", "LListBox"},
    {"Framework.listboxNoScroll", "LListBox"},
    {"Framework.ListBoxItem", "LListBoxItem"},
    {"Framework.CheckedListBox", "LCheckedListBox"},
    {"Framework.ListBoxWithIcons", "LCheckedListBox"},
    {"Framework.CheckedListboxNoScroll", "LCheckedListBox"},
    {"Framework.CheckedListBoxItem", "LCheckedListBoxItem"},
    {"Framework.ListBoxItemWithIcons", "LCheckedListBoxItem"},
    {"Framework.listbox2ColumnSortable", "LMultiColumnListBox"},
    {"Framework.ScrollBar", "LScrollbar"},
    {"Framework.ScrollChannel", "LPanel"},
    {"Framework.ComboBox", "LComboBox"},
    {"Framework.ComboTextBox", "LComboBox"},
    {"Framework.ComboView", "LComboView"},
    {"Framework.CheckedComboBox", "LCheckedComboBox"},
    {"Framework.ComboBoxWithIcons", "LCheckedComboBox"},
    {"Framework.ComboSlider", "LComboSlider"},
    {"Framework.Slider", "LSlider"},
    {"Framework.CenteredSlider", "LCenteredSlider"},
    {"Framework.Knob", "LKnob"},
    {"Framework.TabControl", "LTabControl"},
    {"Framework.Label", "LLabel"},
    {"Framework.TextBox", "LTextBox"},
    {"Framework.NumericUpDown", "LNumericUpDown"},
    {"Framework.ToolTip", "LToolTip"},
    {"Framework.PopupMenu", "LPopupMenu"},
    {"Framework.MenuItem", "LMenuListBoxItem"},
    {"Framework.ComboMenu", "LComboMenu"},
    {"Framework.MainMenu", "LMainMenu"},
    {"Framework.FileDropper", "LFileDropper"},
    {"Framework.StatusBar", "LStatusBar"},
    {"Framework.SplitterH", "LSplitterH"},
    {"Framework.SplitterV", "LSplitterV"},
    {"Framework.LevelMeter", "LLevelMeter"},
    {"Framework.ProgressBar", "LProgressBar"},
    {"Framework.TreeView", "LTreeView"},
    {"Framework.TreeViewItem", "LTreeViewItem"},
    {"Framework.Dropper", "LDropper"},
    {"Framework.ScrollView", "LScrollView"},
    {"Framework.Dialog", "LDialog"},
    {"Framework.Panel", "LPanel"},
    {"Framework.ComboSlider.DropDownPanel", "LPanel"},
    {"Framework.CenteredSliderBounds", "LPanel"},
    {"Framework.RadioButtonPanel", "LRadioButtonPanel"},
    {"Framework.Graph", "LGraph"},
    {"Framework.MultiStateButton", "LMultiStateButton"},
    {"Framework.Skinning.DialogAppSkinEditor", "LAppEditDlg"},
    {"Framework.Skinning.ControlEditorDialog", "LControlEditDlg"},
    {"Framework.ControlEditorDialog.TabControl", "LTabControl"},
    {"Framework.ControlEditorDialog.TabControl.ButtonHolder", "LScrollView"},
    {"Framework.ControlEditorDialog.TabControl.PageHolder", "LScrollView"},
    {"Framework.ControlEditorDialog.LookListEditorPanel.TabControl", "LTabControl"},
    {"Framework.ControlEditorDialog.LookListEditorPanel.TabControl.ButtonHolder", "LScrollView"},
    {"Framework.ControlEditorDialog.LookListEditorPanel.TabControl.PageHolder", "LScrollView"},
    {"Framework.LookEditorPanel", "LLookEditPanel"},
    {"Framework.PartPanel", "LPartEditPanel"},
    {"Framework.NonClientListPanel", "LNonClientListEditPanel"},
    {"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel", "LFontSelectionPanel"},
    {"Framework.ControlEditorDialog.LayoutEditPanel.MinMaxSizeToControlPanel", "LSizeOrPositionPanel"},
    {"Framework.ControlEditorDialog.LayoutEditPanel.PositionPanel", "LSizeOrPositionPanel"},
    {"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlPanel", "LSizeOrPositionPanel"},
    {"Framework.ListBox2ColumnSortableEditable", "LMultiColumnListBox"},
    {"Framework.ListBox.NoScrollEditableText", "LListBox"},
    {"Framework.EditableListBoxItem", "LListBoxItem"},
    {"Framework.listboxNoScrollEditable", "LListBox"},
    {"Framework.TextBoxEditableListBoxItem", "LListBoxItem"},
    {"Framework.FiFoTextPanel", "LFiFoTextPanel"},
    {"Framework.ControlEditorDialog.LayoutEditPanel", "LScrollView"},
    {"Framework.ControlEditorDialog.LayoutEditPanel.AppearancePanel", "LPanel"},
    {"Framework.ControlEditorDialog.LayoutEditPanel.OrderPanel", "LPanel"},
    {"Framework.ControlEditorDialog.RelativeAbsolutePanel", "LPanel"},
    {"Framework.ControlEditorDialog.LayoutEditPanel.SizeToSibTypePanel", "LPanel"},
    {"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlsPanel", "LPanel"},
    {"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel.InheritsFromPanel", "LPanel"},
    {"Framework.ControlEditorDialog.LookListEditorPanel", "LScrollView"},
    {"Framework.ControlEditorDialog.LookEditorPanel", "LLookEditPanel"},
    {"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel", "LPanel"},
    {"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.SizePanelEdit", "LPanel"},
    {"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.ImageSettingsEditPanel.HeaderPanel", "LPanel"},
    {"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.ImageSettingsEditPanel.SettingsPanel", "LPanel"},
    {"Framework.ControlEditorDialog.LookEditorPanel.ClientPositionPanel", "LPanel"},
    {"Framework.ControlEditorDialog.LookEditorPanel.NonClientListEditorPanel", "LPanel"},
    {"Framework.ControlEditorDialog.LookEditorPanel.NonClientListEditorPanel.DockingPanel", "LPanel"},
    {"Framework.ControlEditorDialog.LookEditorPanel.TextDescriptorPanel", "LPanel"},
    {"Framework.ControlEditorDialog.OverrideLookEditorPanel", "LPanel"},
    {"Framework.ColorizorPanel", "LColorizerEditPanel"},
    {"Framework.ControlEditorDialog.ColorizorEditorPanel", "LPanel"},
    {"Framework.ControlEditorDialog.ColorizorEditorPanel.XYValuesPanel", "LPanel"},
    {"Framework.ControlEditorDialog.ColorizorEditorPanel.GardientEditPanel", "LPanel"},
    {"Framework.ControlEditorDialog.ColorizorEditorPanel.XYValuesPanel", "LPanel"},
    {"Framework.ControlEditorDialog.ColorSelectorPanel", "LColorizerColorSelectorPanel"},
    {"Framework.ControlEditorDialog.ColorSelectorPanel.HexPanel", "LPanel"},
    {"Framework.ControlEditorDialog.ColorSelectorPanel.RGBEditPanel", "LPanel"},
    {"Framework.ControlEditorDialog.ClassEditPanel", "LScrollView"},
    {"Framework.ControlEditorDialog.ChildViewPanel", "LControlEditStringPropertyPanel"},
    {"Framework.ControlEditorDialog.StringEditPanel", "LControlEditStringPropertyPanel"},
    {"Framework.ControlEditorDialog.CreateParamsEditPanel", "LControlEditStringPropertyPanel"},
    {"Framework.Skinning.DialogAddEditStringTableEntry", "LAddEditStringTableEntryDlg"},
    {"Framework.Skinning.DialogAddEditCreateParam", "LAddEditCreateParamEntryDlg"},
    {"Framework.Skinning.DialogAddEditChildControl", "LAddEditControlDlg"},
    {"Framework.ControlEditorDialog.ChildViewPanel.ChildViewMultiColumnListBox", "LMultiColumnListBox"},
    {"Framework.ControlEditorDialog.LookListEditorPanel.AddRemoveSelectLookPanel", "LPanel"},
    {"Framework.NonClientListPanel.DockedPartSelectionPanel", "LPanel"},
    {"Framework.TextDescriptorPanel", "LPanel"},
    {"Framework.ClientPositionPanel", "LPanel"},
    {"Framework.NonClientListPanel.DockedPartSelectionPanel", "LPanel"},
    {"Framework.TextDescriptorPanel", "LPanel"},
    {"Framework.ColorizorPanel.HeaderPanel", "LPanel"},
    {"Framework.ControlEditorDialog.ColorizorEditorPanel.FillTypePanel", "LPanel"},
    {"Framework.PartPanel.HeaderPanel", "LPanel"},
    {"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.ResizeTypePanel", "LPanel"},
    {"Framework.NonClientListPanel.HeaderPanel", "LPanel"},
    {"Framework.NonClientListPanel.HeaderPanel", "LPanel"},
    {"Framework.TextDescriptorPanel.HeaderPanel", "LPanel"},
    {"Framework.PartPanel.NameAndCollapseButtonPanel", "LPanel"},
    {"Framework.NonClientListPanel.NameAndCollapseButtonPanel", "LPanel"},
    {"Framework.DiaplogAppSkinEditor.SkinsPanel", "LAppSkinsPanel"},
    {"Framework.AppChildrenPanel", "LAppChildrenPanel"},
    {"Framework.AppChildrenPanel.MultiColumnListBox2ndColumnTextBoxEditable", "LMultiColumnListBox"},
    {"Framework.Skinning.DialogAddEditSkin", "LAddEditAppSkinDlg"},
    {"Framework.DialogAppSkinEditor.PanelAppName", "LPanel"},
    {"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.AlphaMaskHeaderPanel", "LPanel"},
    {"Framework.ColorizorPanel.AlphaModPanel", "LPanel"},
    {"Framework.Skinning.DialogEditLookList", "LEditLookListDlg"},
    {"Framework.AppChildrenPanel.MultiColumnListBox2ndColumnComboBoxEditable", "LMultiColumnListBox"},
    {"Framework.ListBox.NoScrollEditableComboBox", "LListBox"},
    {"Framework.ComboBoxEditableListBoxItem", "LListBoxItem"},
    {"Framework.ControlEditorDialog.LookEditorPanel.ClientAreaDefinitionPanel", "LPanel"},
    {"Framework.ControlEditorDialog.LookEditorPanel.ClientAreaDefinitionPanel.HeaderPanel", "LPanel"},
    {"Framework.DialogAppSkinEditor.SkinAndFontPanel", "LPanel"},
    {"Framework.Skinning.DialogRenameSkin", "LRenameSkinDlg"},
};

// The classes whose code exists so far; each control class moves here when it lands.
const std::set<std::string> kBuilt = {
    "LButton",
    "LLabel",
    "LMultiStateButton",
    "LNumericUpDown",
    "LPanel",
    "LScrollbar",
    "LScrollView",
    "LTextBox",
    "LToolTip",
    "LSlider",
    "LCenteredSlider",
    "LKnob",
    "LTabControl",
    "LRadioButtonPanel",
    "LLevelMeter",
    "LProgressBar",
    "LListBox",
    "LListBoxItem",
    "LCheckedListBox",
    "LCheckedListBoxItem",
    "LPopupMenu",
    "LMenuListBoxItem",
    "LComboMenu",
    "LMainMenu",
    "LTreeView",
    "LTreeViewItem",
    "LMultiColumnListBox",
    "LComboBox",
    "LCheckedComboBox",
    "LComboView",
    "LComboSlider",
    "LDialog",
    "LFiFoTextPanel",
    "LStatusBar",
    "LGraph",
    "LDropper",
    "LFileDropper",
    "LSplitterH",
    "LSplitterV",
};

// Turns the UTF-16 strings of the registration table into narrow ones, so that they can be
// compared with the char literals of kGolden and are printed readably when a comparison fails.
std::string Narrow16(const char16_t* text) {
  // The result is returned as a std::string by value, so it stays valid after the temporary
  // WideString and its converted form are gone at the end of this statement.
  return WideString(text).ToOther().GetString();
}

// Walks the two tables in step, so a missing, added, renamed or reordered registration shows up at
// its position. The two set sizes at the end are a second check on the golden list itself.
TEST(RegistrationTest, NamesClassesAndOrderMatchTheGoldenList) {
  // This has to be an ASSERT: the loop below indexes kGolden by the framework's count, and with a
  // shorter golden list it would read past the end.
  ASSERT_EQ(std::size(kGolden), kFrameworkRegistrationCount);
  // Sets, because both names and classes repeat in the table and the totals below count distinct
  // ones.
  std::set<std::string> names, classes;
  for (size_t i = 0; i < kFrameworkRegistrationCount; ++i) {
    // The left side is a std::string, so this compares characters and not pointers. The message
    // gives the one-based position, as the table is numbered: a mismatch at i = 0 is reported as
    // 1. EXPECT lets the loop go on, so one run lists all the rows that differ.
    EXPECT_EQ(Narrow16(kFrameworkRegistrations[i].typeName), kGolden[i].typeName) << i + 1;
    EXPECT_EQ(Narrow16(kFrameworkRegistrations[i].className), kGolden[i].className) << i + 1;
    // Filled from the golden side, so the totals below describe kGolden even when a comparison
    // above has failed.
    names.insert(kGolden[i].typeName);
    classes.insert(kGolden[i].className);
  }
  // The table has 133 rows, and four of them repeat an earlier name: XYValuesPanel of the
  // ColorizorEditorPanel, DockedPartSelectionPanel, TextDescriptorPanel and
  // NonClientListPanel.HeaderPanel. That leaves 133 - 4 = 129 names. A new row with a new name
  // raises this number; a repeated one does not.
  EXPECT_EQ(names.size(), 129u);
  // The 39 classes in kBuilt and the 18 that are named in the table but not in kBuilt make 57.
  // Moving a class into kBuilt leaves this number alone; a row naming a new class changes it.
  EXPECT_EQ(classes.size(), 57u);
}

// Runs the whole start-up once, then checks it from two sides: class by class through the lookup
// of create functions, and in total through the number of names the factory holds.
TEST(RegistrationTest, StartupRegistersTheBuiltClassesAndSkipsThoseStillToCome) {
  // Declared before the application, which is given its address, so that it is destroyed after the
  // holder has let go of the application.
  FakeSkins skins;
  // The holder keeps the reference-counted application alive for the test; the plain reference
  // below is valid as long as the holder is.
  RCPtr<TestFrameworkApp> holder(new TestFrameworkApp(&skins));
  TestFrameworkApp& app = *holder;
  // Must come before the checks on the factory, the chosen skin and the pooling, since they look
  // at what the start-up leaves behind.
  EXPECT_EQ(app.RunApplicationStartup(), S_OK);
  // The distinct type names expected in the factory. A repeated row adds nothing here, which
  // matches a factory that holds one entry per name.
  std::set<std::string> registered;
  for (const Golden& g : kGolden) {
    const bool built = kBuilt.count(g.className) != 0;
    // Compares two truth values, so it fails in both directions: when a class listed in kBuilt has
    // no create function, and when a class has one but is not listed. Whoever adds a control class
    // therefore has to add it to kBuilt in the same change.
    EXPECT_EQ(FindFrameworkCreateFunction(
                  WideString(g.className).GetString()) != nullptr, built) << g.className;
    // Rows whose class is still to come are left out, as the start-up skips them.
    if (built) registered.insert(g.typeName);
  }
  // With the present tables 23 rows name a class outside kBuilt, none of them a repeated name, so
  // 129 - 23 = 106 names are expected. Equal totals also rule out extra names that the start-up
  // might register beyond the golden list.
  EXPECT_EQ(app.GetControlFactory()->GetCount(), registered.size());
  // The first skin was chosen, and pooling of notifications is on.
  EXPECT_EQ(skins.selected, std::vector<int32_t>{0});
  // Asked of the class and not of the application, so the setting is shared by all notifications
  // and does not belong to this one application object.
  EXPECT_TRUE(LNotification::IsPoolingEnabled());
}

}  // namespace
}  // namespace ZQ::test
