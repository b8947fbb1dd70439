// Com.cpp: see Com.h.
#include "platform/asio/Com.h"

#include <new>

namespace com {

// Without an outer unknown the object owns itself, so GetOwner is never null.
CUnknown::CUnknown(IUnknown* outer) : m_owner(outer != nullptr ? outer : &m_identity) {}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // Answers with m_identity even when aggregated, which gives the outer object a pointer that
  // counts on this object's own references.
  if (riid == IID_IUnknown) return GetInterface(&m_identity, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return ULONG(m_references.fetch_add(1) + 1); }

ULONG CUnknown::NonDelegatingRelease() {
  const int32_t left = m_references.fetch_sub(1) - 1;
  if (left == 0) {
    // Stops a release during destruction from deleting twice.
    m_references.store(1);
    // With the count at 1, a balanced AddRef and Release inside a destructor goes to 2 and back,
    // never reaching 0 again.
    delete this;
  }
  return ULONG(left < 0 ? 0 : left);
}

// Stores the address as it is, so the caller must already have cast the object to the interface
// asked for.
HRESULT CUnknown::GetInterface(IUnknown* object, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = object;
  object->AddRef();
  return S_OK;
}

HRESULT CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() { return ULONG(m_references.fetch_add(1) + 1); }

ULONG CClassFactory::Release() {
  const int32_t left = m_references.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return ULONG(left < 0 ? 0 : left);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // An aggregated object hands its outer unknown only its non-delegating IUnknown.
  if (outer != nullptr && riid != IID_IUnknown) return E_NOINTERFACE;
  HRESULT result = S_OK;
  CUnknown* object = m_entry.creator(outer, &result);
  // A creator that returns null without setting a failure code is reported as out of memory.
  if (object == nullptr) return result < 0 ? result : E_OUTOFMEMORY;
  // Holds the object across the query, so that a refused query frees it.
  object->NonDelegatingAddRef();
  // A successful query raises the count to 2 and the release below leaves the caller's 1; a
  // refused one goes from 1 to 0 and deletes the object.
  result = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return result;
}

HRESULT CClassFactory::LockServer(int32_t lock) {
  CBaseObject::Lock(lock != 0);
  return S_OK;
}

HRESULT GetClassObject(const CFactoryTemplate* table, int count, REFCLSID rclsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // Checked before the factory is allocated: a new factory has count 0, so a refused query would
  // leave it with nobody to release it.
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  for (int i = 0; i < count; ++i) {
    if (*table[i].clsid != rclsid) continue;
    auto* factory = new (std::nothrow) CClassFactory(table[i]);
    if (factory == nullptr) return E_OUTOFMEMORY;
    // Cannot fail after the check above, and gives the factory its first reference.
    return factory->QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow() {
  // Factories are counted objects too, so one still held is enough for S_FALSE.
  return CBaseObject::ObjectsActive() == 0 && CBaseObject::Locks() == 0 ? S_OK : S_FALSE;
}

}  // namespace com
