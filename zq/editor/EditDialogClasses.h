// EditDialogClasses.h: registers the classes of the editor's entry, create-parameter,
// look-list and rename dialogs with a control factory under their type names
// ("Framework.Skinning.DialogAddEditStringTableEntry", ...). The editor does this when it adds
// its skin to the running application (InstallSkinningAppSkin).
#pragma once

#include "zq/control/ControlFactory.h"

namespace ZQ {

void RegisterEditDialogClasses(LControlFactory& factory);

}  // namespace ZQ
