// Dialog.h: ZQ::LDialog, the root control of a dialog window, LCancelArgs, the parameter of its
// closing notification, and IModalRootWindow, what a dialog asks of the root window it runs in.
//
// A dialog has up to eight standard buttons, found among its direct children by name, each of
// which closes it with a fixed result code (1 OK and Close, 2 Cancel, 3 Abort, 4 Retry,
// 5 Ignore, 6 Yes, 7 No). Close(code) first sends NID_DIALOG_CLOSING with an LCancelArgs that
// a handler may set to keep the dialog open; otherwise it asks the root window to end with the
// code (carried out at the window's next idle step), sends NID_DIALOG_CLOSED and calls
// OnDialogClosed. DoModal places the dialog inside its owner's window, records itself as the
// owner's modal child and runs the window's modal loop; it returns the code of the Close that
// ended it, -1 when the program quit during the loop, or E_FAIL when the dialog is not the root
// control of a root window that can run one.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>

#include "zq/base/RefCountedObject.h"
#include "zq/control/ControlHost.h"
#include "zq/controls/ScrollView.h"
#include "zq/notification/NotificationHandler.h"

namespace ZQ {

// The parameter of NID_DIALOG_CLOSING: a handler vetoes the closing by setting the flag. The
// notification hands its parameter out as a const object, so the flag is set through a const
// member.
class LCancelArgs : public LRefCountedObject {
 public:
  void SetCancel(bool cancel) const { m_cancel = cancel; }
  bool IsCancelled() const { return m_cancel; }

 private:
  mutable bool m_cancel = false;
};

// The root window's side of modal dialogs (the application shell's root window implements it;
// the controls library sits below the shell).
class IModalRootWindow {
 public:
  // Records the code and an end request, carried out at the window's next idle step (ends a
  // running modal loop with the code, or destroys a window that runs none). E_FAIL without an
  // operating-system window.
  virtual ZQRESULT RequestEndModal(int32_t result) = 0;
  // The application's root window whose window owns this one, or null.
  virtual RCPtr<LControlRootWindow> FindOwnerRootWindow() const = 0;
  // The root window running modally over this one (null: none).
  virtual void SetModalChild(const RCPtr<LControlRootWindow>& child) = 0;
  virtual RCPtr<LControlRootWindow> GetModalChild() const = 0;
  // Runs the window's modal loop: the end code, or -1 when the program quits during it.
  virtual int32_t RunModalLoop() = 0;
  // Repaints the window at once.
  virtual ZQRESULT UpdateNow() = 0;

 protected:
  ~IModalRootWindow() = default;
};

class LDialog : public LScrollView {
 public:
  // The standard buttons in the order a click is matched, with their result codes.
  struct StandardButton {
    const char16_t* name;
    int32_t code;
  };
  static constexpr StandardButton kStandardButtons[] = {
      {u"buttonOK", 1},    {u"buttonClose", 1},  {u"buttonCancel", 2}, {u"buttonAbort", 3},
      {u"buttonRetry", 4}, {u"buttonIgnore", 5}, {u"buttonYes", 6},    {u"buttonNo", 7}};

  LDialog(const ControlRCPtr& parent, const WideString& name);
  ~LDialog() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  // The scroll view's, then subscribes to the clicks of the standard buttons present.
  ZQRESULT Initialize() override;

  // Runs the dialog modally: the code of the Close that ended it, -1 when the program quit
  // during the loop, E_FAIL when it is not the root control of a root window that can run a
  // modal loop or is running one already. A dialog whose window has no owner is centred on the
  // screen.
  virtual int32_t DoModal();
  // Called at the end of a Close that was not vetoed.
  virtual void OnDialogClosed() {}

  // Closes the dialog with `result` unless a NID_DIALOG_CLOSING handler vetoes: true when it
  // closed. The code is stored first (handlers read it) and stays stored after a veto. A Close
  // from a closing handler is refused (false): the closing under way decides.
  bool Close(int32_t result);
  using LScrollView::Close;  // the control's own Close
  int32_t GetResultCode() const { return mResultCode; }

  // The dialog rectangle {x, y, width, height} kept inside the owner's: left and top edges
  // first, then the right and bottom ones, which win for a dialog larger than its owner.
  static RectL ClampIntoOwner(const RectL& dialog, const RectL& owner);

 private:
  NHRESULT OnButtonClick(const NotificationDistributorRCPtr& distributor,
                         const ConstNotificationRCPtr& notification);

  std::unique_ptr<LNotificationHandler<LDialog>> mDialogHandlers;
  int32_t mResultCode = 0;
  bool mClosing = false;  // NID_DIALOG_CLOSING is being sent
  bool mInModal = false;  // DoModal is running
};

}  // namespace ZQ
