// NotificationCenter.cpp: breaking a centre's references to itself.
#include "zq/notification/NotificationCenter.h"

namespace ZQ {

ZQRESULT LNotificationCenter::ReleaseInternalReferences() {
  DetachAllClients();
  Shutdown();
  return GetInternalCount() == 0 && GetRefCount() == 1 ? S_OK : E_FAIL;
}

}  // namespace ZQ
