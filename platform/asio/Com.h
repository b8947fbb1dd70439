// Com.h: the COM basics of an in-process server: result codes, IUnknown, the non-delegating
// unknown that an aggregatable object implements, the base object that counts the server's
// live objects (DllCanUnloadNow), and a class factory over a table of creatable classes
// (DllGetClassObject).
//
// Reference counts are atomic; an object deletes itself when its count reaches 0. A class
// that can be aggregated forwards its IUnknown to the outer unknown when it has one, else to
// its own non-delegating unknown.
// Leaves out: apartments, marshalling, registration (the installer writes the registry).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/Guid.h"

namespace com {

using HRESULT = int32_t;
using ULONG = uint32_t;
using IID = kernel::Guid;
using CLSID = kernel::Guid;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT LockServer(int32_t lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// The identity of an aggregatable object, which its own IUnknown forwards to unless it is
// aggregated.
class INonDelegatingUnknown {
 public:
  virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};

// Counts the server's live objects and its locks: the server may be unloaded at 0.
class CBaseObject {
 public:
  CBaseObject() { s_objects.fetch_add(1); }
  virtual ~CBaseObject() { s_objects.fetch_sub(1); }
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;

  static int32_t ObjectsActive() { return s_objects.load(); }
  static void Lock(bool lock) { s_locks.fetch_add(lock ? 1 : -1); }
  static int32_t Locks() { return s_locks.load(); }

 private:
  static inline std::atomic<int32_t> s_objects{0};
  static inline std::atomic<int32_t> s_locks{0};
};

// The non-delegating unknown with its reference count. Answers IUnknown itself; a derived
// class answers its own interfaces and passes the rest here. Starts at count 0: the creator
// takes the first reference by querying an interface.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  explicit CUnknown(IUnknown* outer);
  ~CUnknown() override = default;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

  // The unknown that IUnknown calls go to: the outer one when aggregated.
  IUnknown* GetOwner() const { return m_owner; }

  // Hands out `object` as the interface asked for, with a reference.
  static HRESULT GetInterface(IUnknown* object, void** ppv);

 private:
  // This object's own IUnknown face, which forwards to the non-delegating methods.
  class Identity final : public IUnknown {
   public:
    explicit Identity(CUnknown& owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      return m_owner.NonDelegatingQueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return m_owner.NonDelegatingAddRef(); }
    ULONG Release() override { return m_owner.NonDelegatingRelease(); }

   private:
    CUnknown& m_owner;
  };

  Identity m_identity{*this};
  IUnknown* m_owner;
  std::atomic<int32_t> m_references{0};
};

// What the factory can create: the class's name and id, and its creator, which makes the
// object with `outer` and answers its non-delegating unknown (null when it cannot).
using CreatorFunction = CUnknown* (*)(IUnknown* outer, HRESULT* result);
struct CFactoryTemplate {
  const char* name;
  const CLSID* clsid;
  CreatorFunction creator;
};

// The class factory of one table entry.
class CClassFactory final : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate& entry) : m_entry(entry) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  HRESULT LockServer(int32_t lock) override;

 private:
  const CFactoryTemplate& m_entry;
  std::atomic<int32_t> m_references{0};
};

// DllGetClassObject over a table: the factory of the entry whose class id is rclsid, asked
// for riid (IUnknown or IClassFactory).
HRESULT GetClassObject(const CFactoryTemplate* table, int count, REFCLSID rclsid, REFIID riid, void** ppv);
// DllCanUnloadNow: S_OK when no object lives and no lock is held, else S_FALSE.
HRESULT CanUnloadNow();

}  // namespace com
