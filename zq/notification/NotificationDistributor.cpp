// NotificationDistributor.cpp: registration, delivery passes and detaching.
//
// Reference accounting (see NotificationClient.cpp for the rule): the distributor counts one
// internal reference per registration and one while it is in the registered list; each is
// uncounted before it is released. Public operations that may drop such references hold a
// reference of their own for their whole run, so the distributor never goes while its lock is
// held.
#include "zq/notification/NotificationDistributor.h"

#include <mutex>
#include <utility>

#include "zq/notification/NotificationClient.h"

namespace ZQ {
namespace {

// The process-wide list of distributors that hold at least one registration; each entry is a
// counted reference. Never destroyed, so that a distributor released at exit finds it.
struct RegisteredList {
  std::mutex lock;
  std::vector<LNotificationDistributor*> distributors;
};

RegisteredList& Registered() {
  static RegisteredList* list = new RegisteredList;
  return *list;
}

}  // namespace

// Unlinks a pass's cursor from its pool when the pass ends, also when a client throws.
class LNotificationDistributor::LNotificationClientPool::CursorLink {
 public:
  CursorLink(LNotificationClientPool& pool, Cursor& cursor) : m_pool(pool), m_cursor(cursor) {}
  CursorLink(const CursorLink&) = delete;
  CursorLink& operator=(const CursorLink&) = delete;
  ~CursorLink() {
    CAutoLock<Mutex> guard(&m_pool.m_lock);
    for (Cursor** link = &m_pool.m_cursors; *link != nullptr; link = &(*link)->next) {
      if (*link == &m_cursor) {
        *link = m_cursor.next;
        break;
      }
    }
  }

 private:
  LNotificationClientPool& m_pool;
  Cursor& m_cursor;
};

// --- Pool ---------------------------------------------------------------------------------

uint32_t LNotificationDistributor::LNotificationClientPool::GetCombinedFlags() const {
  CAutoLock<Mutex> guard(&m_lock);
  return m_combinedFlags;
}

uint32_t LNotificationDistributor::LNotificationClientPool::GetClientCount() const {
  CAutoLock<Mutex> guard(&m_lock);
  return uint32_t(m_clients.size());
}

RCPtr<LNotificationClient> LNotificationDistributor::LNotificationClientPool::GetClientAt(
    uint32_t index) const {
  CAutoLock<Mutex> guard(&m_lock);
  return index < m_clients.size() ? m_clients[index].client : RCPtr<LNotificationClient>();
}

ZQRESULT LNotificationDistributor::LNotificationClientPool::AddClient(
    const ConstRCPtr<LNotificationClient>& client, uint32_t flags) {
  if (client.IsNull()) return E_INVALIDARG;
  CAutoLock<Mutex> guard(&m_lock);
  const int32_t index = FindClientLocked(client.Get());
  if (index < 0) {
    m_clients.push_back(Registration{RCPtr<LNotificationClient>(client.Address()), {}, flags});
    m_combinedFlags |= flags;
    return S_OK;
  }
  Registration& registration = m_clients[size_t(index)];
  if (registration.flags != flags) {
    registration.flags = flags;
    uint32_t combined = 0;
    for (const Registration& each : m_clients) combined |= each.flags;
    m_combinedFlags = combined;
  }
  return S_OK;
}

int32_t LNotificationDistributor::LNotificationClientPool::FindClient(
    const LNotificationClient* client) const {
  CAutoLock<Mutex> guard(&m_lock);
  return FindClientLocked(client);
}

int32_t LNotificationDistributor::LNotificationClientPool::FindClientLocked(
    const LNotificationClient* client) const {
  for (size_t i = m_clients.size(); i-- > 0;) {
    if (m_clients[i].client.Get() == client) return int32_t(i);
  }
  return -1;
}

void LNotificationDistributor::LNotificationClientPool::LinkLocked(Cursor& cursor) {
  cursor.next = m_cursors;
  m_cursors = &cursor;
}

void LNotificationDistributor::LNotificationClientPool::RemoveLocked(uint32_t index,
                                                                     Registration& removed) {
  removed = std::move(m_clients[index]);
  m_clients.erase(m_clients.begin() + index);
  // A pass serving a registration above the removed one finds it one place lower now.
  for (Cursor* cursor = m_cursors; cursor != nullptr; cursor = cursor->next) {
    if (int32_t(index) < cursor->position) --cursor->position;
  }
}

bool LNotificationDistributor::LNotificationClientPool::FetchLocked(
    Cursor& cursor, const ConstNotificationRCPtr& notification, RCPtr<LNotificationClient>& client,
    ConstNotificationRCPtr& consumed) {
  if (cursor.position >= int32_t(m_clients.size())) cursor.position = int32_t(m_clients.size()) - 1;
  if (cursor.position < 0) return false;
  Registration& registration = m_clients[size_t(cursor.position)];
  if ((registration.flags & kNotificationCoalesce) != 0) {
    if (registration.pending != notification) return true;
    consumed = std::move(registration.pending);
  }
  client = registration.client;
  return true;
}

ZQRESULT LNotificationDistributor::LNotificationClientPool::Distribute(
    const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification) {
  // Each step takes the pool lock once: to move the cursor and fetch the next client. The
  // references a step took are dropped before the next step takes the lock.
  Cursor cursor;
  RCPtr<LNotificationClient> client;
  ConstNotificationRCPtr consumed;
  {
    CAutoLock<Mutex> guard(&m_lock);
    if (m_clients.empty()) return S_FALSE;
    cursor.position = int32_t(m_clients.size()) - 1;
    LinkLocked(cursor);
    FetchLocked(cursor, notification, client, consumed);
  }
  CursorLink link(*this, cursor);
  while (true) {
    if (!client.IsNull()) client->OnNotification(distributor, notification);
    client = nullptr;
    consumed = nullptr;
    CAutoLock<Mutex> guard(&m_lock);
    if (--cursor.position < 0 || !FetchLocked(cursor, notification, client, consumed)) break;
  }
  return S_OK;
}

int32_t LNotificationDistributor::LNotificationClientPool::DistributeToClient(
    const NotificationDistributorRCPtr& distributor, uint32_t index,
    const ConstNotificationRCPtr& notification) {
  Cursor cursor;
  RCPtr<LNotificationClient> client;
  ConstNotificationRCPtr consumed;
  {
    CAutoLock<Mutex> guard(&m_lock);
    const uint32_t count = uint32_t(m_clients.size());
    if (index >= count) return int32_t(count);
    cursor.position = int32_t(index);
    LinkLocked(cursor);
    FetchLocked(cursor, notification, client, consumed);
  }
  CursorLink link(*this, cursor);
  if (client.IsNull()) return int32_t(index);
  client->OnNotification(distributor, notification);
  client = nullptr;
  CAutoLock<Mutex> guard(&m_lock);
  return cursor.position;
}

void LNotificationDistributor::LNotificationClientPool::MarkPending(
    const ConstNotificationRCPtr& notification, std::vector<ConstNotificationRCPtr>& replaced) {
  CAutoLock<Mutex> guard(&m_lock);
  if ((m_combinedFlags & kNotificationCoalesce) == 0) return;
  for (size_t i = m_clients.size(); i-- > 0;) {
    Registration& registration = m_clients[i];
    if ((registration.flags & kNotificationCoalesce) == 0) continue;
    if (!registration.pending.IsNull()) replaced.push_back(std::move(registration.pending));
    registration.pending = notification;
  }
}

// --- Distributor --------------------------------------------------------------------------

LNotificationDistributor::~LNotificationDistributor() = default;

RCPtr<LNotificationDistributor::LNotificationClientPool>
LNotificationDistributor::FindClientPoolLocked(NotificationID id) const {
  for (size_t i = m_pools.size(); i-- > 0;) {
    if (m_pools[i]->GetID() == id) return m_pools[i];
  }
  return {};
}

RCPtr<LNotificationDistributor::LNotificationClientPool> LNotificationDistributor::FindClientPool(
    NotificationID id) const {
  CAutoLock<Mutex> guard(&m_lock);
  return FindClientPoolLocked(id);
}

int32_t LNotificationDistributor::GetRegistrationCount() const {
  CAutoLock<Mutex> guard(&m_lock);
  return m_registrationCount;
}

ZQRESULT LNotificationDistributor::RegisterClient(const ConstRCPtr<LNotificationClient>& client,
                                                  const char16_t* nameOrID, uint32_t flags) {
  if (client.IsNull()) return E_INVALIDARG;
  const NotificationID id = LNotification::GetNotificationID(nameOrID);
  if (id == nullptr) return S_FALSE;
  CAutoLock<Mutex> guard(&m_lock);
  RCPtr<LNotificationClientPool> pool = FindClientPoolLocked(id);
  const bool isNew = pool.IsNull() || pool->FindClient(client.Get()) < 0;
  if ((flags & kNotificationCoalesce) != 0) m_mayCoalesce.store(true, std::memory_order_release);
  if (isNew) {
    AddRef();
    IncrementInternalCount();
    if (++m_registrationCount == 1) {
      RegisteredList& list = Registered();
      std::lock_guard<std::mutex> listGuard(list.lock);
      AddRef();
      list.distributors.push_back(this);
      IncrementInternalCount();
    }
  }
  if (pool.IsNull()) {
    pool = RCPtr<LNotificationClientPool>(new LNotificationClientPool(id));
    m_pools.push_back(pool);
  }
  // Counted on the client's side before the registration's reference exists.
  if (isNew) client.Address()->RegistrationAdded(this);
  pool->AddClient(client, flags);
  return isNew ? S_OK : S_FALSE;
}

ZQRESULT LNotificationDistributor::UnregisterClient(const ConstRCPtr<LNotificationClient>& client,
                                                    const char16_t* nameOrID) {
  if (client.IsNull()) return E_INVALIDARG;
  const NotificationID id = LNotification::GetNotificationID(nameOrID);
  if (id == nullptr) return E_INVALIDARG;
  // Declared before the guard: released after the lock is left, in this order: the
  // registration (and with it the client), then this call's own reference.
  const RCPtr<LNotificationDistributor> self(this);
  LNotificationClientPool::Registration removed;
  bool leavesList = false;
  {
    CAutoLock<Mutex> guard(&m_lock);
    const RCPtr<LNotificationClientPool> pool = FindClientPoolLocked(id);
    if (pool.IsNull()) return S_FALSE;
    {
      CAutoLock<Mutex> poolGuard(&pool->m_lock);
      const int32_t index = pool->FindClientLocked(client.Get());
      if (index < 0) return S_FALSE;
      pool->RemoveLocked(uint32_t(index), removed);
    }
    // The client uncounts the registration's reference to it before it is released, also
    // when this call came from elsewhere than the client: its other registrations stay.
    bool lastHere = true;
    for (const RCPtr<LNotificationClientPool>& each : m_pools) {
      if (each->FindClient(client.Get()) >= 0) {
        lastHere = false;
        break;
      }
    }
    client.Address()->RegistrationRemoved(this, lastHere);
    // This distributor's references on itself are uncounted under its lock (another thread
    // may be unregistering here too), and released after it is left.
    DecrementInternalCount();  // the registration's
    leavesList = --m_registrationCount == 0;
    if (leavesList) {
      RegisteredList& list = Registered();
      std::lock_guard<std::mutex> listGuard(list.lock);
      for (auto it = list.distributors.begin(); it != list.distributors.end(); ++it) {
        if (*it == this) {
          list.distributors.erase(it);
          DecrementInternalCount();  // the list's
          break;
        }
      }
    }
  }
  if (leavesList) Release();
  Release();  // the registration's reference on this distributor
  return S_OK;
}

ZQRESULT LNotificationDistributor::UnregisterClientFromAll(
    const ConstRCPtr<LNotificationClient>& client) {
  if (client.IsNull()) return E_INVALIDARG;
  const RCPtr<LNotificationDistributor> self(this);
  std::vector<NotificationID> ids;
  {
    CAutoLock<Mutex> guard(&m_lock);
    for (size_t i = m_pools.size(); i-- > 0;) ids.push_back(m_pools[i]->GetID());
  }
  int32_t removed = 0;
  for (NotificationID id : ids) {
    if (UnregisterClient(client, id) == S_OK) ++removed;
  }
  return removed;
}

ZQRESULT LNotificationDistributor::DistributeNotification(
    const ConstNotificationRCPtr& notification) {
  if (notification.IsNull()) return E_INVALIDARG;
  const RCPtr<LNotificationClientPool> pool = FindClientPool(notification->GetID());
  if (pool.IsNull()) return S_FALSE;
  return pool->Distribute(NotificationDistributorRCPtr(this), notification);
}

ZQRESULT LNotificationDistributor::DetachAllClients() {
  const RCPtr<LNotificationDistributor> self(this);
  CAutoLock<Mutex> guard(&m_lock);
  for (size_t p = m_pools.size(); p-- > 0;) {
    const RCPtr<LNotificationClientPool> pool = m_pools[p];
    // Downwards, so that a client removing the registration being visited (the default)
    // leaves the ones still to visit where they were.
    uint32_t index = pool->GetClientCount();
    while (index > 0) {
      --index;
      RCPtr<LNotificationClient> client;
      {
        CAutoLock<Mutex> poolGuard(&pool->m_lock);
        const uint32_t count = uint32_t(pool->m_clients.size());
        if (count == 0) break;
        if (index >= count) index = count - 1;
        client = pool->m_clients[index].client;
      }
      client->OnDistributorDetached(self, pool->GetID());
    }
  }
  return S_OK;
}

ZQRESULT LNotificationDistributor::GetRegistrationFlags(
    const ConstRCPtr<LNotificationClient>& client, const char16_t* nameOrID,
    uint32_t& flags) const {
  const NotificationID id = LNotification::GetNotificationID(nameOrID);
  if (id == nullptr || client.IsNull()) return E_FAIL;
  CAutoLock<Mutex> guard(&m_lock);
  const RCPtr<LNotificationClientPool> pool = FindClientPoolLocked(id);
  if (pool.IsNull()) return E_FAIL;
  CAutoLock<Mutex> poolGuard(&pool->m_lock);
  const int32_t index = pool->FindClientLocked(client.Get());
  if (index < 0) return E_FAIL;
  flags = pool->m_clients[size_t(index)].flags;
  return S_OK;
}

bool LNotificationDistributor::IsClientRegistered(
    const ConstRCPtr<LNotificationClient>& client) const {
  CAutoLock<Mutex> guard(&m_lock);
  for (size_t i = m_pools.size(); i-- > 0;) {
    if (m_pools[i]->FindClient(client.Get()) >= 0) return true;
  }
  return false;
}

bool LNotificationDistributor::IsInRegisteredList(const LNotificationDistributor* distributor) {
  RegisteredList& list = Registered();
  std::lock_guard<std::mutex> guard(list.lock);
  for (const LNotificationDistributor* each : list.distributors) {
    if (each == distributor) return true;
  }
  return false;
}

}  // namespace ZQ
