// Notification.h: LNotification, the record every framework event travels in, and the
// notification identifiers.
//
// Identifiers: a notification is named by a UTF-16 text (the system's names are listed in
// NotificationNames.h). GetNotificationID interns the name into one process-wide registry and
// answers the address of the registry's own copy of the characters; two identifiers denote the
// same notification exactly when they are the same pointer, and null means "no identifier".
// Names are only ever added, each keeps its own character buffer, so an identifier stays valid
// for the life of the process. Passing an identifier where a name is expected is allowed and
// costs one lookup of the pointer.
//
// A notification is an identifier, an optional parameter object and a posted flag. Its id and
// parameter are fixed when it is created; the posted flag belongs to the queues (a queue sets it
// when it accepts the notification and clears it when it has delivered or discarded it, so one
// object is never queued twice at once).
//
// Pooling: notifications are created for every mouse move and value change, so with pooling on
// (the application switches it on at start-up) a notification's memory is recycled: the last
// release destroys it at once (its parameter is released then), keeps its block, and the next
// Create builds the new notification in the block released last. Creation after warm-up then
// allocates nothing. Switching pooling off frees every kept block. Because the pool keeps only
// memory, never a live object, a notification reached through any kind of pointer is recycled
// the same way, and a notification that a queue still holds can never be handed out again.
//
// Threads: names may be interned and notifications created, read and released on any thread.
// One process-wide recursive lock (the notification lock) guards the registry and the pool.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "zq/base/RefCountedObject.h"
#include "zq/base/StringArray.h"
#include "zq/base/StringT.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ {

// The address of an interned name's characters; compared by address only.
using NotificationID = const char16_t*;

class LNotificationQueue;

class LNotification final : public virtual LRefCountedObject {
 public:
  // The identifier of a zero-terminated name, or the argument itself when it already is an
  // identifier. Null for a null or empty name (nothing is registered then). Names that
  // differ in letter case are different notifications.
  static NotificationID GetNotificationID(const char16_t* nameOrID);

  // A notification of `nameOrID` carrying `parameter` (which may be empty); empty when the
  // name is null or empty. With pooling on it reuses the block released last. Every sender
  // uses this entry.
  static ConstRCPtr<LNotification> Create(const char16_t* nameOrID,
                                          const ConstRCPtr<LRefCountedObject>& parameter = {});
  // The same, but always from fresh memory: never takes a block from the pool.
  static ConstRCPtr<LNotification> CreateNew(const char16_t* nameOrID,
                                             const ConstRCPtr<LRefCountedObject>& parameter = {});

  // Switches pooling on or off. Switching it off frees the pooled blocks; it must happen when
  // no other thread creates or releases notifications any more (the application does it in
  // its destructor).
  static void EnablePooling(bool enable);
  static bool IsPoolingEnabled();
  // Blocks kept for reuse.
  static uint32_t GetPooledCount();

  NotificationID GetID() const { return m_id; }
  // The registered name of the id: a copy sharing the registry's buffer (the registry's array
  // moves its elements when it grows, so no reference into it is handed out).
  WideString GetNotificationName() const;
  // The parameter object; receivers cast it to the class the sender of this id uses and
  // ignore a parameter of another class.
  const ConstRCPtr<LRefCountedObject>& GetParameter() const { return m_parameter; }
  // Set while a queue holds the notification.
  bool IsPosted() const { return m_posted.load(std::memory_order_acquire); }

  // Notifications come from Create and CreateNew only; their blocks go back to the pool.
  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

 private:
  friend class LNotificationQueue;

  LNotification(NotificationID id, const ConstRCPtr<LRefCountedObject>& parameter)
      : m_id(id), m_parameter(parameter) {}

  // A queue claims the notification: false when another queue (or the same one) holds it.
  bool MarkPosted() const { return !m_posted.exchange(true, std::memory_order_acq_rel); }
  void ClearPosted() const { m_posted.store(false, std::memory_order_release); }

  const NotificationID m_id;
  const ConstRCPtr<LRefCountedObject> m_parameter;
  mutable std::atomic<bool> m_posted{false};
};

// A snapshot of the registered names in order of first registration.
WideStringArray GetNotificationNameRegistry();

}  // namespace ZQ
