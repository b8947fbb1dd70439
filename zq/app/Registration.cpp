/*
 * Connects the control type names to the C++ classes that implement them and runs the
 * application's startup. One table maps a type name to a class name, a second maps a class name to
 * a creating function, and startup joins the two by class name and registers each match with the
 * control factory. Because of the two steps, many type names can share one class, and a type name
 * may be listed before its class has a creating function. Startup then loads hot keys, initializes
 * the clipboard and picks a skin, in that order.
 */
#include "zq/app/Registration.h"

#include <exception>
#include <string_view>

#include "zq/app/FrameworkApp.h"
#include "zq/base/Exception.h"
#include "zq/controls/Button.h"
#include "zq/controls/CenteredSlider.h"
#include "zq/controls/CheckedComboBox.h"
#include "zq/controls/CheckedListBox.h"
#include "zq/controls/ComboBox.h"
#include "zq/controls/ComboMenu.h"
#include "zq/controls/ComboView.h"
#include "zq/controls/Dialog.h"
#include "zq/controls/Dropper.h"
#include "zq/controls/FiFoTextPanel.h"
#include "zq/controls/Graph.h"
#include "zq/controls/Knob.h"
#include "zq/controls/Label.h"
#include "zq/controls/LevelMeter.h"
#include "zq/controls/ListBox.h"
#include "zq/controls/MainMenu.h"
#include "zq/controls/MenuListBoxItem.h"
#include "zq/controls/MultiColumnListBox.h"
#include "zq/controls/MultiStateButton.h"
#include "zq/controls/NumericUpDown.h"
#include "zq/controls/Panel.h"
#include "zq/controls/PopupMenu.h"
#include "zq/controls/ProgressBar.h"
#include "zq/controls/RadioButtonPanel.h"
#include "zq/controls/ScrollView.h"
#include "zq/controls/Scrollbar.h"
#include "zq/controls/Slider.h"
#include "zq/controls/Splitter.h"
#include "zq/controls/StatusBar.h"
#include "zq/controls/TabControl.h"
#include "zq/controls/TextBox.h"
#include "zq/controls/ToolTip.h"
#include "zq/controls/TreeView.h"
#include "zq/notification/Notification.h"

namespace ZQ {

// Each row holds the type name, which becomes the key in the factory, then the class name, which
// is only used to look up the creating function. Names are passed on exactly as spelled here,
// mixed case included, so editing one changes the key its control is registered under. Several
// type names share a class, for example Framework.ListBox and Framework.listboxNoScroll both lead
// to LListBox. A few type names occur twice with the same class and are then registered twice. The
// array bound is a separate constant: more rows than it allows do not compile, and with fewer the
// remaining rows hold null names, which startup skips.
const FrameworkRegistration kFrameworkRegistrations[kFrameworkRegistrationCount] = {
    {u"Framework.Button", u"LButton"},
    {u"Framework.OverlayButton", u"LListBoxItem"},
    {u"Framework.ListBox", u"LListBox"},
    {u"Framework.listboxNoScroll", u"LListBox"},
    {u"Framework.ListBoxItem", u"LListBoxItem"},
    {u"Framework.CheckedListBox", u"LCheckedListBox"},
    {u"Framework.ListBoxWithIcons", u"LCheckedListBox"},
    {u"Framework.CheckedListboxNoScroll", u"LCheckedListBox"},
    {u"Framework.CheckedListBoxItem", u"LCheckedListBoxItem"},
    {u"Framework.ListBoxItemWithIcons", u"LCheckedListBoxItem"},
    {u"Framework.listbox2ColumnSortable", u"LMultiColumnListBox"},
    {u"Framework.ScrollBar", u"LScrollbar"},
    {u"Framework.ScrollChannel", u"LPanel"},
    {u"Framework.ComboBox", u"LComboBox"},
    {u"Framework.ComboTextBox", u"LComboBox"},
    {u"Framework.ComboView", u"LComboView"},
    {u"Framework.CheckedComboBox", u"LCheckedComboBox"},
    {u"Framework.ComboBoxWithIcons", u"LCheckedComboBox"},
    {u"Framework.ComboSlider", u"LComboSlider"},
    {u"Framework.Slider", u"LSlider"},
    {u"Framework.CenteredSlider", u"LCenteredSlider"},
    {u"Framework.Knob", u"LKnob"},
    {u"Framework.TabControl", u"LTabControl"},
    {u"Framework.Label", u"LLabel"},
    {u"Framework.TextBox", u"LTextBox"},
    {u"Framework.NumericUpDown", u"LNumericUpDown"},
    {u"Framework.ToolTip", u"LToolTip"},
    {u"Framework.PopupMenu", u"LPopupMenu"},
    {u"Framework.MenuItem", u"LMenuListBoxItem"},
    {u"Framework.ComboMenu", u"LComboMenu"},
    {u"Framework.MainMenu", u"LMainMenu"},
    {u"Framework.FileDropper", u"LFileDropper"},
    {u"Framework.StatusBar", u"LStatusBar"},
    {u"Framework.SplitterH", u"LSplitterH"},
    {u"Framework.SplitterV", u"LSplitterV"},
    {u"Framework.LevelMeter", u"LLevelMeter"},
    {u"Framework.ProgressBar", u"LProgressBar"},
    {u"Framework.TreeView", u"LTreeView"},
    {u"Framework.TreeViewItem", u"LTreeViewItem"},
    {u"Framework.Dropper", u"LDropper"},
    {u"Framework.ScrollView", u"LScrollView"},
    {u"Framework.Dialog", u"LDialog"},
    {u"Framework.Panel", u"LPanel"},
    {u"Framework.ComboSlider.DropDownPanel", u"LPanel"},
    {u"Framework.CenteredSliderBounds", u"LPanel"},
    {u"Framework.RadioButtonPanel", u"LRadioButtonPanel"},
    {u"Framework.Graph", u"LGraph"},
    {u"Framework.MultiStateButton", u"LMultiStateButton"},
    {u"Framework.Skinning.DialogAppSkinEditor", u"LAppEditDlg"},
    {u"Framework.Skinning.ControlEditorDialog", u"LControlEditDlg"},
    {u"Framework.ControlEditorDialog.TabControl", u"LTabControl"},
    {u"Framework.ControlEditorDialog.TabControl.ButtonHolder", u"LScrollView"},
    {u"Framework.ControlEditorDialog.TabControl.PageHolder", u"LScrollView"},
    {u"Framework.ControlEditorDialog.LookListEditorPanel.TabControl", u"LTabControl"},
    {u"Framework.ControlEditorDialog.LookListEditorPanel.TabControl.ButtonHolder", u"LScrollView"},
    {u"Framework.ControlEditorDialog.LookListEditorPanel.TabControl.PageHolder", u"LScrollView"},
    {u"Framework.LookEditorPanel", u"LLookEditPanel"},
    {u"Framework.PartPanel", u"LPartEditPanel"},
    {u"Framework.NonClientListPanel", u"LNonClientListEditPanel"},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel", u"LFontSelectionPanel"},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.MinMaxSizeToControlPanel", u"LSizeOrPositionPanel"},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.PositionPanel", u"LSizeOrPositionPanel"},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlPanel", u"LSizeOrPositionPanel"},
    {u"Framework.ListBox2ColumnSortableEditable", u"LMultiColumnListBox"},
    {u"Framework.ListBox.NoScrollEditableText", u"LListBox"},
    {u"Framework.EditableListBoxItem", u"LListBoxItem"},
    {u"Framework.listboxNoScrollEditable", u"LListBox"},
    {u"Framework.TextBoxEditableListBoxItem", u"LListBoxItem"},
    {u"Framework.FiFoTextPanel", u"LFiFoTextPanel"},
    {u"Framework.ControlEditorDialog.LayoutEditPanel", u"LScrollView"},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.AppearancePanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.OrderPanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.RelativeAbsolutePanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToSibTypePanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlsPanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel.InheritsFromPanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.LookListEditorPanel", u"LScrollView"},
    {u"Framework.ControlEditorDialog.LookEditorPanel", u"LLookEditPanel"},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.SizePanelEdit", u"LPanel"},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.ImageSettingsEditPanel.HeaderPanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.ImageSettingsEditPanel.SettingsPanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.LookEditorPanel.ClientPositionPanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.LookEditorPanel.NonClientListEditorPanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.LookEditorPanel.NonClientListEditorPanel.DockingPanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.LookEditorPanel.TextDescriptorPanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.OverrideLookEditorPanel", u"LPanel"},
    {u"Framework.ColorizorPanel", u"LColorizerEditPanel"},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel.XYValuesPanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel.GardientEditPanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel.XYValuesPanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.ColorSelectorPanel", u"LColorizerColorSelectorPanel"},
    {u"Framework.ControlEditorDialog.ColorSelectorPanel.HexPanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.ColorSelectorPanel.RGBEditPanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.ClassEditPanel", u"LScrollView"},
    {u"Framework.ControlEditorDialog.ChildViewPanel", u"LControlEditStringPropertyPanel"},
    {u"Framework.ControlEditorDialog.StringEditPanel", u"LControlEditStringPropertyPanel"},
    {u"Framework.ControlEditorDialog.CreateParamsEditPanel", u"LControlEditStringPropertyPanel"},
    {u"Framework.Skinning.DialogAddEditStringTableEntry", u"LAddEditStringTableEntryDlg"},
    {u"Framework.Skinning.DialogAddEditCreateParam", u"LAddEditCreateParamEntryDlg"},
    {u"Framework.Skinning.DialogAddEditChildControl", u"LAddEditControlDlg"},
    {u"Framework.ControlEditorDialog.ChildViewPanel.ChildViewMultiColumnListBox", u"LMultiColumnListBox"},
    {u"Framework.ControlEditorDialog.LookListEditorPanel.AddRemoveSelectLookPanel", u"LPanel"},
    {u"Framework.NonClientListPanel.DockedPartSelectionPanel", u"LPanel"},
    {u"Framework.TextDescriptorPanel", u"LPanel"},
    {u"Framework.ClientPositionPanel", u"LPanel"},
    {u"Framework.NonClientListPanel.DockedPartSelectionPanel", u"LPanel"},
    {u"Framework.TextDescriptorPanel", u"LPanel"},
    {u"Framework.ColorizorPanel.HeaderPanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel.FillTypePanel", u"LPanel"},
    {u"Framework.PartPanel.HeaderPanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.ResizeTypePanel", u"LPanel"},
    {u"Framework.NonClientListPanel.HeaderPanel", u"LPanel"},
    {u"Framework.NonClientListPanel.HeaderPanel", u"LPanel"},
    {u"Framework.TextDescriptorPanel.HeaderPanel", u"LPanel"},
    {u"Framework.PartPanel.NameAndCollapseButtonPanel", u"LPanel"},
    {u"Framework.NonClientListPanel.NameAndCollapseButtonPanel", u"LPanel"},
    {u"Framework.DiaplogAppSkinEditor.SkinsPanel", u"LAppSkinsPanel"},
    {u"Framework.AppChildrenPanel", u"LAppChildrenPanel"},
    {u"Framework.AppChildrenPanel.MultiColumnListBox2ndColumnTextBoxEditable", u"LMultiColumnListBox"},
    {u"Framework.Skinning.DialogAddEditSkin", u"LAddEditAppSkinDlg"},
    {u"Framework.DialogAppSkinEditor.PanelAppName", u"LPanel"},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.AlphaMaskHeaderPanel", u"LPanel"},
    {u"Framework.ColorizorPanel.AlphaModPanel", u"LPanel"},
    {u"Framework.Skinning.DialogEditLookList", u"LEditLookListDlg"},
    {u"Framework.AppChildrenPanel.MultiColumnListBox2ndColumnComboBoxEditable", u"LMultiColumnListBox"},
    {u"Framework.ListBox.NoScrollEditableComboBox", u"LListBox"},
    {u"Framework.ComboBoxEditableListBoxItem", u"LListBoxItem"},
    {u"Framework.ControlEditorDialog.LookEditorPanel.ClientAreaDefinitionPanel", u"LPanel"},
    {u"Framework.ControlEditorDialog.LookEditorPanel.ClientAreaDefinitionPanel.HeaderPanel", u"LPanel"},
    {u"Framework.DialogAppSkinEditor.SkinAndFontPanel", u"LPanel"},
    {u"Framework.Skinning.DialogRenameSkin", u"LRenameSkinDlg"},
};

namespace {

// One row of the second table. Both members are plain pointers, to a string literal and to a
// function, so the whole table can be constexpr and needs no construction at run time.
struct ClassFunction {
  const char16_t* className;
  LControlFactory::CreateFunction create;
};

// The framework classes built so far; each control class adds its line when it lands.
constexpr ClassFunction kBuiltClasses[] = {
    {u"LButton", &CreateControlOf<LButton>},
    {u"LMultiStateButton", &CreateControlOf<LMultiStateButton>},
    {u"LScrollbar", &CreateControlOf<LScrollbar>},
    {u"LScrollView", &CreateControlOf<LScrollView>},
    {u"LPanel", &CreateControlOf<LPanel>},
    {u"LLabel", &CreateControlOf<LLabel>},
    {u"LNumericUpDown", &CreateControlOf<LNumericUpDown>},
    {u"LTextBox", &CreateControlOf<LTextBox>},
    {u"LToolTip", &CreateControlOf<LToolTip>},
    {u"LSlider", &CreateControlOf<LSlider>},
    {u"LCenteredSlider", &CreateControlOf<LCenteredSlider>},
    {u"LKnob", &CreateControlOf<LKnob>},
    {u"LTabControl", &CreateControlOf<LTabControl>},
    {u"LRadioButtonPanel", &CreateControlOf<LRadioButtonPanel>},
    {u"LLevelMeter", &CreateControlOf<LLevelMeter>},
    {u"LProgressBar", &CreateControlOf<LProgressBar>},
    {u"LListBox", &CreateControlOf<LListBox>},
    {u"LListBoxItem", &CreateControlOf<LListBoxItem>},
    {u"LCheckedListBox", &CreateControlOf<LCheckedListBox>},
    {u"LCheckedListBoxItem", &CreateControlOf<LCheckedListBoxItem>},
    {u"LPopupMenu", &CreateControlOf<LPopupMenu>},
    {u"LMenuListBoxItem", &CreateControlOf<LMenuListBoxItem>},
    {u"LComboMenu", &CreateControlOf<LComboMenu>},
    {u"LMainMenu", &CreateControlOf<LMainMenu>},
    {u"LTreeView", &CreateControlOf<LTreeView>},
    {u"LTreeViewItem", &CreateControlOf<LTreeViewItem>},
    {u"LMultiColumnListBox", &CreateControlOf<LMultiColumnListBox>},
    {u"LComboBox", &CreateControlOf<LComboBox>},
    {u"LCheckedComboBox", &CreateControlOf<LCheckedComboBox>},
    {u"LComboView", &CreateControlOf<LComboView>},
    {u"LComboSlider", &CreateControlOf<LComboSlider>},
    {u"LDialog", &CreateControlOf<LDialog>},
    {u"LFiFoTextPanel", &CreateControlOf<LFiFoTextPanel>},
    {u"LStatusBar", &CreateControlOf<LStatusBar>},
    {u"LGraph", &CreateControlOf<LGraph>},
    {u"LDropper", &CreateControlOf<LDropper>},
    {u"LFileDropper", &CreateControlOf<LFileDropper>},
    {u"LSplitterH", &CreateControlOf<LSplitterH>},
    {u"LSplitterV", &CreateControlOf<LSplitterV>},
    {nullptr, nullptr},
};

}  // namespace

// Scans the table from the top and returns the function of the first row whose name matches. The
// comparison covers the whole name and respects case, so LListBox does not match LListBoxItem. A
// null result means that the class has no row, which the caller treats as a type to leave out and
// not as an error.
LControlFactory::CreateFunction FindFrameworkCreateFunction(const char16_t* className) {
  // The comparison below builds a string view from this pointer, and that needs a real string, so
  // null has to be turned away first. It also covers table rows left without a class name.
  if (className == nullptr) return nullptr;
  for (const ClassFunction& entry : kBuiltClasses) {
    // The table ends with a row of null pointers, and the loop visits that row too when nothing
    // matched earlier. The null test must stay in front, because a string view may not be built
    // from a null pointer.
    if (entry.className != nullptr && std::u16string_view(entry.className) == className) {
      return entry.create;
    }
  }
  return nullptr;
}

// Returns S_OK when all steps ran or were skipped for a missing optional part, and E_FAIL when one
// of them threw a standard exception. Nothing is rolled back on failure: types registered before
// the failing one stay registered, and the steps after it do not run.
ZQRESULT LFrameworkApp::RunApplicationStartup() {
  try {
    // Set before anything else in startup, so the later steps already run with pooling on. It is a
    // static switch of the class and stays on even if startup fails afterwards.
    LNotification::EnablePooling(true);
    LControlFactory* factory = GetControlFactory();
    // The factory is the one part startup cannot do without; a missing hot-key manager, string
    // table or clipboard merely skips its step. The text names the failing method.
    if (factory == nullptr) throw FailedResultException("ZQ::LFrameworkApp::RunApplicationStartup");
    // Goes through the rows in table order, so for a type name listed twice the later row is
    // registered last.
    for (const FrameworkRegistration& r : kFrameworkRegistrations) {
      const LControlFactory::CreateFunction create = FindFrameworkCreateFunction(r.className);
      // A class without a creating function is passed over silently.
      // Framework.Skinning.DialogRenameSkin, for instance, names LRenameSkinDlg, which has no row
      // in the second table, so that type name never reaches the factory from here. Adding the
      // class to the second table is enough to make its existing type names register.
      if (create == nullptr) continue;
      // The key is the type name, not the class name: Framework.ComboBox and
      // Framework.ComboTextBox become two entries with the same creating function. A single
      // refused registration ends the whole startup.
      if (Failed(factory->Register(WideString(r.typeName), create))) {
        throw FailedResultException("ZQ::LFrameworkApp::RunApplicationStartup");
      }
    }
    // Both the manager and the string table must exist before either is used; without one of them
    // the bindings are left as they are. The strings are those present at this point, since the
    // startup skin is set only further down.
    if (GetHotKeyManager() != nullptr && !GetSkinStrings().IsNull()) {
      GetHotKeyManager()->GetBindings().LoadFromStringTable(
          ConstRCPtr<LStringTable>(GetSkinStrings().Get()), WideString(u"GHK"));
    }
    // The clipboard is optional, so a null one is skipped and startup goes on.
    if (!GetClipboard().IsNull()) GetClipboard()->Initialize();
    const int32_t skin = ChooseStartupSkin();
    // A negative index means that no skin was chosen, and the current state is kept; 0 is a valid
    // index and is applied. This comes last, when the control types are already registered and the
    // hot keys have been read.
    if (skin >= 0) SetSkin(skin);
  } catch (const std::exception&) {
    // Standard exceptions stop here and the caller sees only the result code, so the text passed
    // to the exceptions above is not handed on.
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace ZQ
