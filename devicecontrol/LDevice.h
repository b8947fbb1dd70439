// LDevice.h: the device module: IDevice, the interface the views implement too, and
// ZQ::LDevice, the engine's container of the four leaf modules. It owns no id itself and
// routes the root's 12 ids to its leaves by their distance from its FirstParamID:
//   0-1 versions, 2-8 driver standard properties, 9-10 audio status, 11 hardware
//   configuration, anything else none.
#pragma once

#include "devicecontrol/LLeafModule.h"

namespace ZQ {

class IDevice : public LParameterizedModule {
 public:
  // Stores (parent, first id), then gives each leaf (this, first id + its offset).
  void SetFirstParamID(LParameterizedModule* parent, int32_t firstParamId) override;
  RCPtr<LParameterizedModule> GetParamModule(int32_t id) override;
  // Passed to every leaf present: versions, driver standard properties, audio status,
  // hardware configuration.
  void OnDeviceAttached() override;
  void OnModuleEvent() override;

  ConstRCPtr<IVersions> GetVersionsConst() const;
  virtual RCPtr<IVersions> GetVersions() const = 0;
  ConstRCPtr<IDriverStandardProperties> GetDriverStandardPropertiesConst() const;
  virtual RCPtr<IDriverStandardProperties> GetDriverStandardProperties() const = 0;
  ConstRCPtr<IAudioStatus> GetAudioStatusConst() const;
  virtual RCPtr<IAudioStatus> GetAudioStatus() const = 0;
  ConstRCPtr<IHardwareConfig> GetHardwareConfigConst() const;
  virtual RCPtr<IHardwareConfig> GetHardwareConfig() const = 0;

 protected:
  IDevice() : LParameterizedModule(0) {}

 private:
  // Calls `operation` on versions, driver standard properties, audio status and hardware
  // configuration, in that order, skipping absent ones.
  void ForEachLeaf(void (LParameterizedModule::*operation)());
};

class LDevice final : public IDevice {
 public:
  // A device module with its four leaves.
  static RCPtr<LDevice> Create();

  void SetFirstParamID(LParameterizedModule* parent, int32_t firstParamId) override;
  RCPtr<IVersions> GetVersions() const override { return m_versions; }
  RCPtr<IDriverStandardProperties> GetDriverStandardProperties() const override {
    return m_driverStandardProperties;
  }
  RCPtr<IAudioStatus> GetAudioStatus() const override { return m_audioStatus; }
  RCPtr<IHardwareConfig> GetHardwareConfig() const override { return m_hardwareConfig; }

 private:
  LDevice() = default;
  void CreateSubModules();

  RCPtr<IVersions> m_versions;
  RCPtr<IDriverStandardProperties> m_driverStandardProperties;
  RCPtr<IAudioStatus> m_audioStatus;
  RCPtr<IHardwareConfig> m_hardwareConfig;
};

}  // namespace ZQ
