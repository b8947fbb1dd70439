#include "zq/controls/Dialog.h"

#include <algorithm>

#include "zq/controls/HandlerDispatch.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ {

LDialog::LDialog(const ControlRCPtr& parent, const WideString& name) : LScrollView(parent, name) {}

LDialog::~LDialog() {
  if (mDialogHandlers) mDialogHandlers->ClearOwner();
}

ZQRESULT LDialog::Initialize() {
  const ZQRESULT result = LScrollView::Initialize();
  mDialogHandlers = std::make_unique<LNotificationHandler<LDialog>>(this);
  // From the last name to the first; a dialog has any subset of the buttons.
  for (size_t i = std::size(kStandardButtons); i-- > 0;) {
    const ControlRCPtr& button = GetChild(WideString(kStandardButtons[i].name));
    if (button.IsNull()) continue;
    mDialogHandlers->RegisterForNotification(&LDialog::OnButtonClick,
                                             NotificationDistributorRCPtr(button.Get()),
                                             NID_LEFT_CLICK, 0);
  }
  return result;
}

NHRESULT LDialog::OnNotification(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(mDialogHandlers, IsCreated(), distributor, notification, result)) {
    return result;
  }
  return LScrollView::OnNotification(distributor, notification);
}

ZQRESULT LDialog::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                        NotificationID id) {
  if (mDialogHandlers) mDialogHandlers->Erase(distributor.Get(), id);
  return LScrollView::OnDistributorDetached(distributor, id);
}

NHRESULT LDialog::OnButtonClick(const NotificationDistributorRCPtr& distributor,
                                const ConstNotificationRCPtr& /*notification*/) {
  auto* button = dynamic_cast<LControl*>(distributor.Get());
  if (button == nullptr) return 1;
  const ControlRCPtr keep(button);
  const std::u16string_view name = button->GetName().GetView();
  for (size_t i = 0; i < std::size(kStandardButtons); ++i) {
    if (name != kStandardButtons[i].name) continue;
    // OK and Close take the focus first: a control that refuses to give it up (a text box
    // whose text does not validate) keeps the dialog open.
    if (i < 2 && button->SetFocus(1) < 0) return 1;
    Close(kStandardButtons[i].code);
    return 1;
  }
  return 1;
}

bool LDialog::Close(int32_t result) {
  // One closing at a time: a Close from a closing handler would ask the handlers again, and a
  // handler that closes on every closing would never end.
  if (mClosing) return false;
  const ControlRCPtr keep(this);
  mResultCode = result;
  const RCPtr<LCancelArgs> args(new LCancelArgs());
  mClosing = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{mClosing};
  DistributeOwnNotification(NID_DIALOG_CLOSING, ConstRCPtr<LRefCountedObject>(args.Get()));
  if (args->IsCancelled()) return false;
  if (auto* modal = dynamic_cast<IModalRootWindow*>(GetRootWindow().Get())) {
    modal->RequestEndModal(result);
  }
  DistributeOwnNotification(NID_DIALOG_CLOSED);
  OnDialogClosed();
  return true;
}

RectL LDialog::ClampIntoOwner(const RectL& dialog, const RectL& owner) {
  // In 64 bits: edges of rectangles near the int32 limits do not overflow.
  int64_t left = std::max<int64_t>(dialog.x, owner.x);
  int64_t top = std::max<int64_t>(dialog.y, owner.y);
  const int64_t ownerRight = int64_t(owner.x) + owner.width;
  const int64_t ownerBottom = int64_t(owner.y) + owner.height;
  if (left + dialog.width > ownerRight) left = ownerRight - dialog.width;
  if (top + dialog.height > ownerBottom) top = ownerBottom - dialog.height;
  const auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return RectL{clamp(left), clamp(top), dialog.width, dialog.height};
}

int32_t LDialog::DoModal() {
  const RCPtr<LControlRootWindow> window = GetRootWindow();
  if (window.IsNull() || window->GetRootControl().Get() != this) return E_FAIL;
  auto* modal = dynamic_cast<IModalRootWindow*>(window.Get());
  if (modal == nullptr) return E_FAIL;
  // Already running: a second loop on the same window would end with the first one's end.
  if (mInModal) return E_FAIL;
  const ControlRCPtr keep(this);
  mInModal = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{mInModal};
  const RCPtr<LControlRootWindow> owner = modal->FindOwnerRootWindow();
  const RectL rect = window->GetWindowRect();
  RectL placed = rect;
  if (!owner.IsNull()) {
    placed = ClampIntoOwner(rect, owner->GetWindowRect());
  } else if (const LControlApplication* app = GetControlApplication(); app != nullptr) {
    // No owner window: centred on the screen, and still modal.
    const RectL screen = app->GetVirtualScreenRect();
    placed.x = int32_t((int64_t(screen.x) * 2 + screen.width - rect.width) / 2);
    placed.y = int32_t((int64_t(screen.y) * 2 + screen.height - rect.height) / 2);
  }
  window->SetWindowRect(placed);
  auto* ownerModal = owner.IsNull() ? nullptr : dynamic_cast<IModalRootWindow*>(owner.Get());
  // A dialog opened over the same owner from inside another gives that one back its place.
  const RCPtr<LControlRootWindow> previous =
      ownerModal != nullptr ? ownerModal->GetModalChild() : RCPtr<LControlRootWindow>();
  if (ownerModal != nullptr) ownerModal->SetModalChild(window);
  const int32_t result = modal->RunModalLoop();
  if (ownerModal != nullptr) ownerModal->SetModalChild(previous);
  return result;
}

}  // namespace ZQ
