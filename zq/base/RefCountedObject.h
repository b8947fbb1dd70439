// RefCountedObject.h: the framework's reference-counted object base and its counted
// pointers, ZQ::ConstRCPtr and ZQ::RCPtr.
//
// An LRefCountedObject starts with count 0; the first pointer that stores it takes the count
// to 1, and the Release that brings it back to 0 deletes it. Most framework classes derive
// from it virtually, so that an object reached along several paths has one count.
//
// Internal references: an object may hold references to itself through its own members (a
// child that points back to its owner). The derived class counts them with
// IncrementInternalCount; when a Release would leave only those, the object first drops them
// (ReleaseInternalReferences), once, guarded by a latch, and is then deleted.
//
// Copy on share: an object marked unshareable (SetUnshareable) never has two holders. When a
// pointer starts designating such an object and it is already held elsewhere, the pointer
// takes a private copy made by CreateCopy instead. The copy happens on attach, never on a
// write through the pointer. Only classes that override CreateCopy (the buffers) may be
// marked unshareable.
//
// Threads: AddRef and Release may run on any thread. One pointer object is used by one
// thread at a time; a pointer with std::atomic storage may be read by other threads while
// its owner replaces the object (the address is never torn).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "zq/base/Exception.h"
#include "zq/base/Result.h"
#include "zq/base/TypeName.h"

namespace ZQ {

template <class C, class O>
class StringT;
using WideString = StringT<char16_t, char>;
using NarrowString = StringT<char, char16_t>;

template <class T, class P = T*>
class ConstRCPtr;
template <class T, class P = T*>
class RCPtr;

class Mutex;

// An object with a text form.
struct IStringable {
  virtual WideString ToString() const = 0;

 protected:
  ~IStringable() = default;
};

// An object whose last change can be undone.
struct IUndoable : IStringable {
  virtual void Undo() = 0;

 protected:
  ~IUndoable() = default;
};

class LRefCountedObject : public IUndoable {
 public:
  LRefCountedObject() = default;
  // A copy is a new object: it starts with its own count of 0, shareable.
  LRefCountedObject(const LRefCountedObject&) : LRefCountedObject() {}
  LRefCountedObject& operator=(const LRefCountedObject&) { return *this; }
  virtual ~LRefCountedObject();

  // "LRefCountedObject::ToString() not overridden. Returning TypeName: " and the class name.
  WideString ToString() const override;
  // Throws the logic error "Undo() not implemented for RefCountedObject".
  void Undo() override;
  // Identity.
  virtual bool IsEqual(const LRefCountedObject* other) const { return other == this; }

  // Counting is the same for every class, so these are not virtual: the counted pointers
  // call them on every store. Both return the new count.
  int32_t AddRef() const { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t Release() const;

  // Drops the references the object holds on itself. S_OK when nothing internal is left
  // and the count is 1, else E_FAIL. Release calls it and ignores the result.
  virtual ZQRESULT ReleaseInternalReferences();
  // Fills `copy` (empty on entry) with a new object equal to this one, shareable, with its
  // own count, and returns it. The base throws the logic error "CreateCopy() not
  // implemented for RefCountedObject".
  virtual RCPtr<LRefCountedObject>& CreateCopy(RCPtr<LRefCountedObject>& copy) const;
  // Runs under the object's lock before a serialised final release; the base does nothing.
  virtual void OnFinalRelease() {}

  // Makes the object private to its one holder (true) or shareable again (false). Turning
  // it private while it has more than one holder throws a runtime error and changes
  // nothing.
  void SetUnshareable(bool unshareable) const;
  bool IsShareable() const { return m_shareable.load(std::memory_order_relaxed); }
  int32_t GetRefCount() const { return m_count.load(std::memory_order_acquire); }
  int32_t GetInternalCount() const { return m_internalCount.load(std::memory_order_relaxed); }

 protected:
  // A derived class counts each reference it stores to itself, and uncounts it when it
  // drops that reference. Any thread may (a notification client's last reference may go on
  // a sending thread while its owner unregisters it), so each change is one atomic step.
  void IncrementInternalCount() { m_internalCount.fetch_add(1, std::memory_order_relaxed); }
  void DecrementInternalCount() { m_internalCount.fetch_sub(1, std::memory_order_relaxed); }
  // Asks Release to confirm the final release and run OnFinalRelease under the object's
  // lock (created here if needed).
  void SetSerializedRelease(bool serialized);
  // The object's lock, created on first demand.
  Mutex* GetLock() const;
  bool IsFinalReleaseMarked() const { return m_finalReleaseMark.load() != 0; }

 private:
  // False when the steps found another holder and did not run (the latch is open again).
  bool RunFinalReleaseSteps() const;

  mutable std::atomic<int32_t> m_count{0};
  std::atomic<int32_t> m_internalCount{0};
  mutable std::atomic<uint32_t> m_finalReleaseMark{0};
  mutable std::atomic<uint32_t> m_releaseLatch{0};  // set while the final-release steps run
  mutable std::atomic<bool> m_shareable{true};
  bool m_serializedRelease = false;
  mutable std::atomic<Mutex*> m_lock{nullptr};  // owned
};

namespace detail {

// How a counted pointer keeps its address: a plain pointer or a std::atomic one.
template <class T, class P>
struct PointerSlot;

template <class T>
struct PointerSlot<T, T*> {
  T* address = nullptr;
  T* Load() const { return address; }
  T* Exchange(T* value) { return std::exchange(address, value); }
};

template <class T>
struct PointerSlot<T, std::atomic<T*>> {
  std::atomic<T*> address{nullptr};
  T* Load() const { return address.load(); }
  T* Exchange(T* value) { return address.exchange(value); }
};

template <class T>
T* CastFromObject(LRefCountedObject* object) {
  if constexpr (std::is_same_v<T, LRefCountedObject>) {
    return object;
  } else {
    return dynamic_cast<T*>(object);
  }
}

}  // namespace detail

// Read-only counted pointer. One machine word; while non-null it owns exactly one counted
// reference on the object.
template <class T, class P>
class ConstRCPtr {
  static_assert(std::is_same_v<P, T*> || std::is_same_v<P, std::atomic<T*>>,
                "a counted pointer stores T* or std::atomic<T*>");

 public:
  using element_type = T;

  ConstRCPtr() noexcept = default;
  ConstRCPtr(std::nullptr_t) noexcept {}
  ConstRCPtr(const T* address) { AttachNew(const_cast<T*>(address)); }
  ConstRCPtr(const ConstRCPtr& other) { AttachNew(other.Address()); }
  ConstRCPtr(ConstRCPtr&& other) noexcept { m_slot.Exchange(other.m_slot.Exchange(nullptr)); }
  template <class U, class Q, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ConstRCPtr(const ConstRCPtr<U, Q>& other) {
    AttachNew(other.Address());
  }
  ~ConstRCPtr() {
    if (T* object = m_slot.Load()) object->Release();
  }

  ConstRCPtr& operator=(const ConstRCPtr& other) {
    Assign(other.Address());
    return *this;
  }
  ConstRCPtr& operator=(ConstRCPtr&& other) noexcept {
    if (this != &other) {
      T* old = m_slot.Exchange(other.m_slot.Exchange(nullptr));
      if (old) old->Release();
    }
    return *this;
  }
  template <class U, class Q, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ConstRCPtr& operator=(const ConstRCPtr<U, Q>& other) {
    Assign(other.Address());
    return *this;
  }
  ConstRCPtr& operator=(const T* address) {
    Assign(const_cast<T*>(address));
    return *this;
  }
  ConstRCPtr& operator=(std::nullptr_t) {
    Assign(nullptr);
    return *this;
  }

  const T* Get() const { return m_slot.Load(); }
  const T* operator->() const { return m_slot.Load(); }
  const T& operator*() const { return *m_slot.Load(); }
  explicit operator bool() const { return m_slot.Load() != nullptr; }
  bool IsNull() const { return m_slot.Load() == nullptr; }

  // The attach step, run after every store of a new address: takes this pointer's
  // reference and, for an unshareable object held elsewhere, swaps in a private copy.
  void Unshare() {
    T* object = m_slot.Load();
    if (object == nullptr) return;
    object->AddRef();
    if (object->IsShareable() || object->GetRefCount() <= 1) return;
    UnshareCopy();
  }

  // The stored address without const; for the pointer classes and their users that own
  // the object privately (a locked string buffer).
  T* Address() const { return m_slot.Load(); }

 protected:
  // Stores `address` (different from the stored one), attaches it, then releases the old
  // object. The new object is attached first, so an object kept alive only by the old one
  // survives; the old one is released even when the attach throws.
  void Assign(T* address) {
    T* old = m_slot.Load();
    if (address == old) return;
    m_slot.Exchange(address);
    struct ReleaseOld {
      T* object;
      ~ReleaseOld() {
        if (object) object->Release();
      }
    } releaseOld{old};
    Unshare();
  }

 private:
  // A constructor's attach: when the copy step throws, the pointer is never destroyed, so
  // the reference taken on the shared object is given back here.
  void AttachNew(T* address) {
    m_slot.Exchange(address);
    try {
      Unshare();
    } catch (...) {
      if (T* object = m_slot.Exchange(nullptr)) object->Release();
      throw;
    }
  }

  // Replaces the shared unshareable object by a copy of it. Out of line: only reached for
  // locked string buffers.
  [[gnu::noinline]] void UnshareCopy();

  detail::PointerSlot<T, P> m_slot;
};

// Counted pointer with write access. Writing through it never copies: copy on share acts
// only when a pointer starts designating an object.
template <class T, class P>
class RCPtr : public ConstRCPtr<T, P> {
  using Base = ConstRCPtr<T, P>;

 public:
  RCPtr() noexcept = default;
  RCPtr(std::nullptr_t) noexcept {}
  RCPtr(T* address) : Base(address) {}
  RCPtr(const RCPtr& other) : Base(other) {}
  RCPtr(RCPtr&& other) noexcept : Base(std::move(other)) {}
  template <class U, class Q, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  RCPtr(const RCPtr<U, Q>& other) : Base(other) {}

  RCPtr& operator=(const RCPtr& other) {
    Base::operator=(other);
    return *this;
  }
  RCPtr& operator=(RCPtr&& other) noexcept {
    Base::operator=(std::move(other));
    return *this;
  }
  template <class U, class Q, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  RCPtr& operator=(const RCPtr<U, Q>& other) {
    Base::operator=(other);
    return *this;
  }
  RCPtr& operator=(T* address) {
    Base::Assign(address);
    return *this;
  }
  RCPtr& operator=(std::nullptr_t) {
    Base::Assign(nullptr);
    return *this;
  }

  T* Get() const { return Base::Address(); }
  T* operator->() const { return Base::Address(); }
  T& operator*() const { return *Base::Address(); }

  // A pointer to the same object as a T, or null when the source is null or its object is
  // not a T. The source keeps its own reference.
  template <class U, class Q>
  static RCPtr Downcast(const RCPtr<U, Q>& source) {
    return RCPtr(dynamic_cast<T*>(source.Get()));
  }
};

template <class T, class P>
void ConstRCPtr<T, P>::UnshareCopy() {
  const LRefCountedObject* shared = m_slot.Load();
  RCPtr<LRefCountedObject> copy;
  // A class without CreateCopy throws here; this pointer keeps the shared object and the
  // reference it took.
  shared->CreateCopy(copy);
  // Storing the copy attaches it (the copy is shareable, so no further copy) and releases
  // the shared object, which gives back the reference taken by Unshare.
  Assign(detail::CastFromObject<T>(copy.Address()));
  if (m_slot.Load() != nullptr) return;
  const std::string storage = std::is_same_v<P, T*> ? GetTypeName<T*>() : GetTypeName<P>();
  const std::string function = "ZQ::ConstRCPtr<" + GetTypeName<T>() + "," + storage + ">::Unshare";
  ThrowLogicError(SourceLocation{function.c_str(), __FILE__, __LINE__}, GetTypeName<T>());
}

template <class T, class P, class U, class Q>
bool operator==(const ConstRCPtr<T, P>& a, const ConstRCPtr<U, Q>& b) {
  return a.Get() == b.Get();
}
template <class T, class P>
bool operator==(const ConstRCPtr<T, P>& a, const T* b) {
  return a.Get() == b;
}
template <class T, class P>
bool operator==(const ConstRCPtr<T, P>& a, std::nullptr_t) {
  return a.IsNull();
}

}  // namespace ZQ
