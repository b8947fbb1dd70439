// ViewEngine.h: what the device views ask of the device-control engine, as one small
// interface (IViewEngine); EngineViews.h implements it over the engine itself. The views' logic
// takes the interface, so that it runs against a fake engine in tests.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>

#include "zq/base/Array.h"
#include "zq/base/ParamRecords.h"
#include "zq/base/Result.h"
#include "zq/base/VariantBase.h"
#include "zq/base/VariantFast.h"

namespace ZQ {

class IViewEngine {
 public:
  using Descriptor = ParamDescriptorT<VariantFast>;
  virtual ~IViewEngine() = default;

  // A write towards the device: E_FAIL unless the engine is connected to one.
  virtual ZQRESULT SetParamValue(const Descriptor& descriptor, const VariantFast& value) = 0;
  // A value as the engine has it (negative with an empty value on failure).
  virtual ZQRESULT GetParamValue(const Descriptor& descriptor, VariantFast& out) = 0;
  // The engine's device list: negative when the device-control library cannot be used.
  virtual ZQRESULT GetDeviceList(Array<VariantBase>& out) = 0;
  // The devices present now.
  virtual ZQRESULT FindDevices(Array<VariantBase>& out) = 0;
  virtual void GetConnectedDeviceId(VariantBase& out) = 0;
  virtual ZQRESULT ConnectDevice(const VariantBase& deviceId, bool retry) = 0;
  virtual ZQRESULT SetDeviceSearchEnabled(bool on) = 0;
  // The first parameter id of the engine's root module.
  virtual int32_t GetFirstParamID() const = 0;
};

// The application's side: the engine the views talk to.
class IViewEngineSource {
 public:
  virtual ~IViewEngineSource() = default;
  virtual IViewEngine* GetViewEngine() = 0;
};

}  // namespace ZQ
