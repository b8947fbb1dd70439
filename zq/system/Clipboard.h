// Clipboard.h: LClipboard, the application's clipboard service.
//
// It moves objects between the program and the system clipboard (PlatformClipboard.h): text,
// a string object made by MakeStringObject, travels as UTF-16 (CF_UNICODETEXT) and as UTF-8
// (CF_TEXT); any other object stays inside the program, with only a private format on the
// clipboard as its marker. The object is kept as `contents` and refreshed lazily: GetContents
// reads the clipboard again only when its sequence number changed, and the private marker
// counts only while this program owns the clipboard (another program's marker is not ours).
// Text another program put is read no further than the size it gave.
//
// It also answers the edit requests NID_EDIT_CUT_REQ, NID_EDIT_COPY_REQ, NID_EDIT_PASTE_REQ
// and NID_EDIT_DELETE_REQ that menus and hot keys deliver through the application notification
// centre, by handing the command to the edit target of the focus control of the active root
// window (ApplicationShell.h); a request nothing can carry out is consumed without effect.
//
// The application creates the service, initializes it at the end of its start-up (before
// that, notifications are ignored) and releases it at shut-down. When the program loses the
// clipboard, the window system's message calls SetContents with an empty pointer.
//
// Threads: the user-interface thread only; `writing` guards against re-entry on that thread.
#pragma once

#include <cstdint>
#include <memory>

#include "zq/base/Pair.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"
#include "zq/base/StringT.h"
#include "zq/base/Wrapper.h"
#include "zq/notification/NotificationClient.h"
#include "zq/notification/NotificationHandler.h"
#include "zq/system/EditTarget.h"

namespace ZQ {

// The counted text object of the clipboard, the text controls and the lists.
using LStringObject = LWrapperStringable<WideString, &StringToString>;

// A new counted object holding a copy of the text.
ConstRCPtr<LRefCountedObject> MakeStringObject(const WideString& text);

class LClipboard : public LNotificationClient {
 public:
  static RCPtr<LClipboard> Create();
  ~LClipboard() override;

  // Registers the four edit requests with the application centre. S_OK, or E_FAIL when a
  // registration failed (those made before it stay, and notifications stay ignored).
  ZQRESULT Initialize();
  // The clipboard's object: the one stored by the last SetContents while the clipboard did
  // not change or still holds this program's marker, else the text on the clipboard as a
  // string object, else empty.
  ConstRCPtr<LRefCountedObject> GetContents();
  // Puts the object on the clipboard (an empty pointer only forgets the one kept). S_OK,
  // E_FAIL when a clipboard call failed (the object is kept all the same), S_FALSE when
  // called while a call of it is running.
  ZQRESULT SetContents(const ConstRCPtr<LRefCountedObject>& object);

  // The result of the edit target's PerformEdit, or 1 when no target took the command.
  static ZQRESULT HandleEditCommand(EditCommand command);

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;

  bool IsInitialized() const { return m_initialized; }

 private:
  LClipboard() = default;

  NHRESULT OnEditCutReqNotification(const NotificationDistributorRCPtr& distributor,
                                    const ConstNotificationRCPtr& notification);
  NHRESULT OnEditCopyReqNotification(const NotificationDistributorRCPtr& distributor,
                                     const ConstNotificationRCPtr& notification);
  NHRESULT OnEditPasteReqNotification(const NotificationDistributorRCPtr& distributor,
                                      const ConstNotificationRCPtr& notification);
  NHRESULT OnEditDeleteReqNotification(const NotificationDistributorRCPtr& distributor,
                                       const ConstNotificationRCPtr& notification);

  std::unique_ptr<LNotificationHandler<LClipboard>> m_handler;  // from Initialize
  uint32_t m_sequenceNumber = 0;  // the clipboard's after the last read or write
  ConstRCPtr<LRefCountedObject> m_contents;
  bool m_initialized = false;
  bool m_writing = false;
};

// Whether the edit target of the focus control would take the command (menus enable their
// edit items by it).
bool CanPerformEditOnFocus(EditCommand command);

}  // namespace ZQ
