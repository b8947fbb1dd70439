// EngineViews.h: IViewEngine over the device-control engine.
#pragma once

#include "devicecontrol/LRootModuleEngine.h"
#include "panel/views/ViewEngine.h"

namespace ZQ {

// Lets code written against IViewEngine drive an LRootModuleEngine: every call goes straight to
// the engine on the caller's thread, and its result codes come back unchanged, with no caching,
// locking or checks in between.
class RootModuleEngineViews final : public IViewEngine {
 public:
  explicit RootModuleEngineViews(LRootModuleEngine& engine) : m_engine(engine) {}
  ZQRESULT SetParamValue(const Descriptor& descriptor, const VariantFast& value) override {
    return m_engine.SetParamValue(descriptor, value);
  }
  ZQRESULT GetParamValue(const Descriptor& descriptor, VariantFast& out) override {
    return m_engine.GetParamValue(descriptor, out);
  }
  ZQRESULT GetDeviceList(Array<VariantBase>& out) override { return m_engine.GetDeviceList(out); }
  ZQRESULT FindDevices(Array<VariantBase>& out) override { return m_engine.FindDevices(out); }
  // Returns no status, unlike the list queries above, so a caller has only the contents of out to
  // go by.
  void GetConnectedDeviceId(VariantBase& out) override { m_engine.GetConnectedDeviceId(out); }
  ZQRESULT ConnectDevice(const VariantBase& deviceId, bool retry) override {
    return m_engine.ConnectDevice(deviceId, retry);
  }
  ZQRESULT SetDeviceSearchEnabled(bool on) override { return m_engine.SetDeviceSearchEnabled(on); }
  int32_t GetFirstParamID() const override { return m_engine.GetFirstParamID(); }

 private:
  // Borrowed, not owned: the engine must outlive this adapter, and a reference cannot be reseated,
  // so another engine needs a new adapter.
  LRootModuleEngine& m_engine;
};

}  // namespace ZQ
