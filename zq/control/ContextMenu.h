// ContextMenu.h: what a control asks of the popup it shows as its context menu and of the
// tool tip it shows for itself. The popup menu and tool tip controls implement these; a
// control creates them through the control factory from the descriptors named "contextMenu"
// and "toolTip".
#pragma once

#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"
#include "zq/base/StringT.h"
#include "zq/notification/NotificationReceiver.h"
#include "zq/skin/MenuDescriptor.h"

namespace ZQ {

class IContextMenuPopup {
 public:
  virtual ~IContextMenuPopup() = default;
  // The receiver of the chosen items' notifications.
  virtual void SetMenuReceiver(const RCPtr<LNotificationReceiver>& receiver) = 0;
  // Rebuilds the rows from the menu; E_INVALIDARG for an empty menu.
  virtual ZQRESULT SetMenu(const RCPtr<LMenuDescriptor>& menu) = 0;
  virtual ZQRESULT ShowMenu() = 0;
};

class IToolTip {
 public:
  virtual ~IToolTip() = default;
  virtual ZQRESULT ShowTip(const WideString& text) = 0;
  // Hides the tip; the tip then leaves its parent (deferred removal).
  virtual ZQRESULT HideTip() = 0;
};

}  // namespace ZQ
