// Registrations.cpp: see Registrations.h.
#include "trellink/Registrations.h"

#include <algorithm>

namespace trellink {

bool Registrations::Add(const DeviceKey& device, QORI_ParamValuesCallback callback, void* context) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (const Entry& entry : m_entries) {
    // All three must match, so the same callback with another context is a registration of its own
    // and gets its own call.
    if (entry->device == device && entry->callback == callback && entry->context == context) {
      return false;
    }
  }
  m_entries.push_back(std::make_shared<Registration>(Registration{device, callback, context}));
  return true;
}

size_t Registrations::Remove(const DeviceKey& device) {
  std::unique_lock<std::mutex> held(m_lock);
  std::vector<Entry> removed;
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    if ((*it)->device == device) {
      (*it)->active = false;
      // The local list takes over the reference, so the record stays alive, and its address stays
      // unique, until the wait below has finished comparing addresses.
      removed.push_back(std::move(*it));
      it = m_entries.erase(it);
    } else {
      ++it;
    }
  }
  WaitForCallsLocked(held, removed);
  return removed.size();
}

void Registrations::RemoveAll() {
  std::unique_lock<std::mutex> held(m_lock);
  std::vector<Entry> removed = std::move(m_entries);
  m_entries.clear();
  // A running Deliver may still hold these entries in its snapshot; the cleared flag makes it pass
  // over them once it has the lock again.
  for (const Entry& entry : removed) entry->active = false;
  WaitForCallsLocked(held, removed);
}

bool Registrations::HasDevice(const DeviceKey& device) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return std::any_of(m_entries.begin(), m_entries.end(),
                     [&](const Entry& entry) { return entry->device == device; });
}

bool Registrations::IsEmpty() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_entries.empty();
}

std::vector<DeviceKey> Registrations::Devices() const {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<DeviceKey> devices;
  for (const Entry& entry : m_entries) {
    if (std::find(devices.begin(), devices.end(), entry->device) == devices.end()) {
      devices.push_back(entry->device);
    }
  }
  return devices;
}

size_t Registrations::Deliver(const DeviceKey& device, const ZQ::IVariant& deviceId,
                              const ZQ::IVariant& values) {
  std::unique_lock<std::mutex> held(m_lock);
  // The snapshot shares ownership of the entries, so callbacks may add or remove registrations
  // while the lock is released. One added meanwhile is not called in this round.
  std::vector<Entry> targets;
  for (const Entry& entry : m_entries) {
    if (entry->device == device) targets.push_back(entry);
  }
  size_t calls = 0;
  for (const Entry& entry : targets) {
    // A registration removed since the snapshot is skipped: its removal has returned, or is
    // waiting for the call before this one.
    if (!entry->active) continue;
    const Call call{entry.get(), std::this_thread::get_id()};
    // Recorded under the same hold of the lock as the check of the flag: a removal either clears
    // the flag first and prevents the call, or finds the call here and waits for it.
    m_calls.push_back(call);
    held.unlock();
    static_cast<void>(entry->callback(entry->context, &deviceId, &values));  // result not used
    held.lock();
    // Searched by value, because other threads may have shifted the list while the lock was
    // released.
    m_calls.erase(std::find(m_calls.begin(), m_calls.end(), call));
    m_callDone.notify_all();
    ++calls;
  }
  return calls;
}

void Registrations::WaitForCallsLocked(std::unique_lock<std::mutex>& held,
                                       const std::vector<Entry>& removed) {
  // A call of a removed registration on another thread: the caller's own call is its stack.
  const auto callOfRemoved = [&] {
    return std::any_of(m_calls.begin(), m_calls.end(), [&](const Call& call) {
      return call.thread != std::this_thread::get_id() &&
             std::any_of(removed.begin(), removed.end(),
                         [&](const Entry& entry) { return entry.get() == call.registration; });
    });
  };
  // Waiting releases the lock, which Deliver needs to take its finished call off the list. If
  // nothing was removed, this returns at once.
  m_callDone.wait(held, [&] { return !callOfRemoved(); });
}

}  // namespace trellink
