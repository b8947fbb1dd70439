// LParameterizedModule.h: the base of every parameter module, and the interfaces of the
// four leaf modules.
//
// The device's parameters form a tree of modules, each owning a block of consecutive ids
// from its FirstParamID (paramCount of them; 0 for the containers, the root and the
// device). The engine's modules keep no values: they check ids, supply defaults and pass
// values up the parent chain to the root module, which keeps them in the parameter cache.
// The control panel's views implement the same interfaces to mirror the tree on screen.
//
// Ids from -256 to -129 are device built-ins that modules may pass straight to the device.
// Programming errors (a wrong FirstParamID, an id outside a leaf's block on a read, a
// non-built-in id given to a container) throw a "Logic Error" ZQ exception naming the class
// and method; ids outside a leaf's block on a write return -1.
//
// Lifetime: modules are counted objects created once with the root module; a module's
// parent pointer is not counted (the parent owns its children). Upward calls hold a counted
// reference to the parent for their duration.
#pragma once

#include <cstdint>

#include "zq/base/ParamRecords.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"
#include "zq/base/VariantFast.h"

namespace ZQ {

// The block of device built-in ids.
inline constexpr int32_t kFirstDeviceBuiltInParamID = -256;
inline constexpr int32_t kLastDeviceBuiltInParamID = -129;

constexpr bool IsDeviceBuiltInParamID(int32_t id) {
  return id >= kFirstDeviceBuiltInParamID && id <= kLastDeviceBuiltInParamID;
}

class LParameterizedModule : public virtual LRefCountedObject {
 public:
  using Descriptor = ParamDescriptorT<VariantFast>;

  // Stores the parent and the first id.
  virtual void SetFirstParamID(LParameterizedModule* parent, int32_t firstParamId);
  // The module that owns `id` below this one: this module here.
  ConstRCPtr<LParameterizedModule> GetParamModuleConst(int32_t id) const;
  virtual RCPtr<LParameterizedModule> GetParamModule(int32_t id);

  // A value for this module. Here: a container refuses any id outside the built-in block
  // (logic error); otherwise the parent's SetParamValueChild, -1 without parent.
  virtual ZQRESULT SetParamValueLocal(const Descriptor& descriptor, const VariantFast& value,
                                      bool fromDevice);
  // The value of an id of this module. Here: the container rule above, then the parent's
  // GetParamValueChild (empty without parent).
  virtual VariantFast GetParamValueLocal(const Descriptor& descriptor);
  virtual ZQRESULT SetParamValueChild(const Descriptor& descriptor, const VariantFast& value,
                                      bool fromDevice);
  virtual VariantFast GetParamValueChild(const Descriptor& descriptor);
  // The value an id has before the device reports it: empty here.
  virtual VariantFast GetParamValueDefault(int32_t id);
  virtual void OnDeviceAttached() {}
  virtual void OnModuleEvent() {}
  virtual bool IsModuleActive() { return true; }
  virtual void RelayUp(int32_t a, int32_t b, int32_t c, int32_t d);
  virtual void RelayUpFromChild(int32_t a, int32_t b, int32_t c, int32_t d);
  // E_FAIL without parent.
  virtual ZQRESULT SetParamValueRemote(const Descriptor& descriptor, const VariantFast& value);
  virtual VariantFast GetParamValueRemote(const Descriptor& descriptor);

  LParameterizedModule* GetParent() const { return m_parent; }
  int32_t GetParamCount() const { return m_paramCount; }
  int32_t GetFirstParamID() const { return m_firstParamId; }
  // The module at the top of the parent chain (this one without parent).
  LParameterizedModule* GetTopModule();

 protected:
  explicit LParameterizedModule(int32_t paramCount) : m_paramCount(paramCount) {}

  // A counted reference to the parent for the length of an upward call; null without one.
  RCPtr<LParameterizedModule> HoldParent() const { return RCPtr<LParameterizedModule>(m_parent); }

 private:
  LParameterizedModule* m_parent = nullptr;  // not counted
  const int32_t m_paramCount;
  int32_t m_firstParamId = 0;
};

// The interfaces of the leaves; the views implement them too.
class IVersions : public LParameterizedModule {
 protected:
  using LParameterizedModule::LParameterizedModule;
};
class IDriverStandardProperties : public LParameterizedModule {
 protected:
  using LParameterizedModule::LParameterizedModule;
};
class IAudioStatus : public LParameterizedModule {
 protected:
  using LParameterizedModule::LParameterizedModule;
};
class IHardwareConfig : public LParameterizedModule {
 protected:
  using LParameterizedModule::LParameterizedModule;
};

}  // namespace ZQ
