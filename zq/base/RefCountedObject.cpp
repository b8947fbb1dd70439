// RefCountedObject.cpp: the release algorithm and the base behaviour of LRefCountedObject.
#include "zq/base/RefCountedObject.h"

#include <typeinfo>

#include "zq/base/Mutex.h"
#include "zq/base/StringT.h"

namespace ZQ {

LRefCountedObject::~LRefCountedObject() {
  delete m_lock.load();
}

int32_t LRefCountedObject::Release() const {
  // The release that would leave only the object's references to itself lets the object
  // drop them first. The latch lets one caller run those steps; the Release calls that the
  // object makes from inside them go straight to the decrement. An object without internal
  // references and without a serialised release has no such steps: it goes straight to the
  // decrement too.
  const int32_t internal = GetInternalCount();
  if (internal > 0 || m_serializedRelease) {
    // A release that leaves another outside holder only decrements, and only while that
    // holder is still there: of two holders releasing at once, one always finds itself
    // the last and runs the steps.
    // The internal count is read after the count, each time: another thread may be
    // dropping an internal reference meanwhile (it uncounts it, then releases it), and an
    // internal count read before the count would then be one too high, so that no release
    // saw itself as the last outside one and the object was never freed. Read after, an
    // uncount can only make the difference larger, and the release in flight then finds
    // itself the last.
    while (true) {
      int32_t held = m_count.load(std::memory_order_acquire);
      int32_t outside = held - GetInternalCount();
      while (outside > 1) {
        if (m_count.compare_exchange_weak(held, held - 1, std::memory_order_acq_rel)) {
          return held - 1;
        }
        outside = held - GetInternalCount();
      }
      uint32_t expected = 0;
      if (outside != 1 || !m_releaseLatch.compare_exchange_strong(expected, 1)) break;
      // Steps that found another holder (one that took a reference, or is dropping an
      // internal one) decide again: that holder may have released meanwhile, seeing this
      // one still there, and then this release is the last after all.
      if (RunFinalReleaseSteps()) break;
    }
  }
  const int32_t count = m_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return count;
}

bool LRefCountedObject::RunFinalReleaseSteps() const {
  auto* self = const_cast<LRefCountedObject*>(this);
  Mutex* lock = m_lock.load();
  const bool serialized = lock != nullptr && m_serializedRelease;
  if (serialized) {
    CAutoLock<Mutex> guard(lock);
    if (GetRefCount() - GetInternalCount() != 1) {
      // Another holder appeared meanwhile: this is not the final release after all.
      m_releaseLatch.store(0);
      return false;
    }
    m_finalReleaseMark.store(1);
  }
  const bool ran = GetRefCount() - GetInternalCount() == 1;
  if (ran) {
    if (serialized) {
      CAutoLock<Mutex> guard(lock);
      self->OnFinalRelease();
    }
    if (GetInternalCount() > 0) static_cast<void>(self->ReleaseInternalReferences());
  }
  // The object survives when someone took a reference meanwhile (or it keeps references to
  // itself): open the latch again so that its next last release runs these steps again. At
  // count 1 the decrement that follows deletes the object and the latch stays closed.
  if (GetRefCount() != 1) {
    uint32_t expected = 1;
    m_releaseLatch.compare_exchange_strong(expected, 0);
  }
  return ran;
}

ZQRESULT LRefCountedObject::ReleaseInternalReferences() {
  return GetInternalCount() == 0 && GetRefCount() == 1 ? S_OK : E_FAIL;
}

WideString LRefCountedObject::ToString() const {
  WideString text("LRefCountedObject::ToString() not overridden. Returning TypeName: ");
  text.Append(WideString(GetTypeName(typeid(*this)).c_str()));
  return text;
}

void LRefCountedObject::Undo() {
  ThrowLogicError(Here("ZQ::LRefCountedObject::Undo"),
                  "Undo() not implemented for RefCountedObject");
}

RCPtr<LRefCountedObject>& LRefCountedObject::CreateCopy(RCPtr<LRefCountedObject>&) const {
  ThrowLogicError(Here("ZQ::LRefCountedObject::CreateCopy"),
                  "CreateCopy() not implemented for RefCountedObject");
}

void LRefCountedObject::SetUnshareable(bool unshareable) const {
  if (unshareable && GetRefCount() > 1) {
    ThrowRuntimeError(Here("ZQ::LRefCountedObject::SetUnshareable"));
  }
  m_shareable.store(!unshareable, std::memory_order_relaxed);
}

void LRefCountedObject::SetSerializedRelease(bool serialized) {
  if (serialized) GetLock();
  m_serializedRelease = serialized;
}

Mutex* LRefCountedObject::GetLock() const {
  Mutex* lock = m_lock.load();
  if (lock != nullptr) return lock;
  auto* created = new Mutex;
  if (m_lock.compare_exchange_strong(lock, created)) return created;
  delete created;  // another thread was first
  return lock;
}

}  // namespace ZQ
