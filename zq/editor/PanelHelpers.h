// PanelHelpers.h: what the skin editor's property panels share: LHandlerPanel, the panel level
// that hands its children's notifications to member handlers of the panel class, and the
// small helpers the panels use to find their children, write and read their number fields,
// open and shut their sections and read a context-menu command.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>

#include "zq/controls/HandlerDispatch.h"
#include "zq/controls/NumericUpDown.h"
#include "zq/controls/Panel.h"
#include "zq/notification/NotificationHandler.h"

namespace ZQ {

class LMenuItemDescriptor;

// A panel whose notifications go first to the handler map of `Self` (made by Self's
// Initialize), then to LPanel: a notification no handler takes, or one that arrives before
// Initialize or while the panel is not created, reaches LPanel unchanged. A distributor
// detaching drops its entries from the map. The map's link back to the panel is cut when the
// panel is destroyed.
template <class Self>
class LHandlerPanel : public LPanel {
 public:
  LHandlerPanel(const ControlRCPtr& parent, const WideString& name) : LPanel(parent, name) {}
  ~LHandlerPanel() override {
    if (m_handler) m_handler->ClearOwner();
  }

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override {
    NHRESULT result;
    if (DispatchToHandlers(m_handler, IsCreated(), distributor, notification, result)) {
      return result;
    }
    return LPanel::OnNotification(distributor, notification);
  }
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override {
    if (m_handler) m_handler->Erase(distributor.Get(), id);
    return LPanel::OnDistributorDetached(distributor, id);
  }

 protected:
  std::unique_ptr<LNotificationHandler<Self>> m_handler;
};

// The helpers, out of ZQ itself so that argument-dependent lookup of a ZQ type does not offer
// them beside another file's own helper of the same name.
namespace PanelUtils {

// The child `name` of `parent` as a T; null when `parent` is null, has no such child or the
// child is of another class.
template <class T>
RCPtr<T> FindChild(LControl& parent, const char16_t* name) {
  return RCPtr<T>::Downcast(parent.GetChild(WideString(name)));
}
template <class T>
RCPtr<T> FindChild(const ControlRCPtr& parent, const char16_t* name) {
  return parent.IsNull() ? RCPtr<T>() : FindChild<T>(*parent, name);
}

// Sets the field to `value` through its normalised position, so that a value outside the
// field's range is held to it.
void SetNumber(LNumericUpDown& field, double value);

// The field's value as a whole number: a half away from zero (by adding or taking a half and
// flooring or ceiling), held to the 32-bit range; 0 for NaN.
int32_t ReadWhole(const LNumericUpDown& field);

// Opens or shuts a section on an axis (0 X, 1 Y) with the expand or collapse animation; at
// once while the editor host's animations are instant. Nothing for a null control.
void ShowSection(const ControlRCPtr& control, bool show, int32_t axis = 1);

// The menu item that a menu activation names; null when the notification carries no menu
// activation, or one past the menu's items or not on a menu item.
const LMenuItemDescriptor* ActivatedMenuItem(const ConstNotificationRCPtr& notification);

// Sets a flag for a scope and puts back what it was.
class FlagHold {
 public:
  explicit FlagHold(bool& flag) : m_flag(flag), m_was(flag) { flag = true; }
  ~FlagHold() { m_flag = m_was; }
  FlagHold(const FlagHold&) = delete;
  FlagHold& operator=(const FlagHold&) = delete;

 private:
  bool& m_flag;
  bool m_was;
};

}  // namespace PanelUtils
}  // namespace ZQ
