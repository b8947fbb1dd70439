/*
 * Connects type names with the classes that implement them, so that a control factory can create
 * the editor's dialogs and panels by name. Each entry pairs a name with a CreateControlOf function
 * for one class; nothing is created here. Several names may lead to the same class, which then
 * tells its uses apart by itself.
 */
#include "zq/editor/EditDialogClasses.h"

#include "zq/editor/ColorizerEditPanel.h"
#include "zq/editor/ColourSelectorPanel.h"
#include "zq/editor/ControlStringPropertyPanel.h"
#include "zq/editor/CreateParamDlg.h"
#include "zq/editor/FontSelectionPanel.h"
#include "zq/editor/LookEditPanel.h"
#include "zq/editor/LookListDlg.h"
#include "zq/editor/NonClientListEditPanel.h"
#include "zq/editor/PartEditPanel.h"
#include "zq/editor/RenameSkinDlg.h"
#include "zq/editor/SizeOrPositionPanel.h"
#include "zq/editor/StringEntryDlg.h"

namespace ZQ {

// InstallSkinningAppSkin calls this before it looks for an existing skin, so it can run more than
// once on the same factory. A name changed here must change wherever controls ask for that type.
void RegisterEditDialogClasses(LControlFactory& factory) {
  factory.Register(WideString(u"Framework.Skinning.DialogAddEditStringTableEntry"),
                   &CreateControlOf<LAddEditStringTableEntryDlg>);
  factory.Register(WideString(u"Framework.Skinning.DialogAddEditCreateParam"),
                   &CreateControlOf<LAddEditCreateParamEntryDlg>);
  factory.Register(WideString(u"Framework.Skinning.DialogEditLookList"),
                   &CreateControlOf<LEditLookListDlg>);
  factory.Register(WideString(u"Framework.Skinning.DialogRenameSkin"),
                   &CreateControlOf<LRenameSkinDlg>);
  factory.Register(WideString(u"Framework.ControlEditorDialog.ColorSelectorPanel"),
                   &CreateControlOf<LColorizerColorSelectorPanel>);
  factory.Register(WideString(u"Framework.ColorizorPanel"), &CreateControlOf<LColorizerEditPanel>);
  factory.Register(WideString(u"Framework.PartPanel"), &CreateControlOf<LPartEditPanel>);
  factory.Register(WideString(u"Framework.NonClientListPanel"),
                   &CreateControlOf<LNonClientListEditPanel>);
  factory.Register(WideString(u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel"),
                   &CreateControlOf<LFontSelectionPanel>);
  for (const char16_t* form :
       {u"Framework.ControlEditorDialog.LayoutEditPanel.PositionPanel",
        u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlPanel",
        u"Framework.ControlEditorDialog.LayoutEditPanel.MinMaxSizeToControlPanel"}) {
    factory.Register(WideString(form), &CreateControlOf<LSizeOrPositionPanel>);
  }
  // One class serves the three forms: the panel takes its role from the buttons it finds in its
  // skin, not from the type name.
  for (const char16_t* form : {u"Framework.ControlEditorDialog.ChildViewPanel",
                               u"Framework.ControlEditorDialog.StringEditPanel",
                               u"Framework.ControlEditorDialog.CreateParamsEditPanel"}) {
    factory.Register(WideString(form), &CreateControlOf<LControlEditStringPropertyPanel>);
  }
  // The look panel goes by two names, both creating the same class.
  for (const char16_t* form :
       {u"Framework.LookEditorPanel", u"Framework.ControlEditorDialog.LookEditorPanel"}) {
    factory.Register(WideString(form), &CreateControlOf<LLookEditPanel>);
  }
}

}  // namespace ZQ
