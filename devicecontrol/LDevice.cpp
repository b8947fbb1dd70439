// LDevice.cpp: see LDevice.h.
#include "devicecontrol/LDevice.h"

#include "zq/base/Exception.h"

namespace ZQ {

// Leaf ids are not stored anywhere else: each leaf gets this module as its parent and firstParamId
// plus its own kOffset. GetParamModule reverses the same sum, so the two must keep using the same
// offsets.
void IDevice::SetFirstParamID(LParameterizedModule* parent, int32_t firstParamId) {
  LParameterizedModule::SetFirstParamID(parent, firstParamId);
  if (const RCPtr<IVersions> leaf = GetVersions(); !leaf.IsNull()) {
    leaf->SetFirstParamID(this, firstParamId + LVersions::kOffset);
  }
  if (const RCPtr<IDriverStandardProperties> leaf = GetDriverStandardProperties(); !leaf.IsNull()) {
    leaf->SetFirstParamID(this, firstParamId + LDriverStandardProperties::kOffset);
  }
  if (const RCPtr<IAudioStatus> leaf = GetAudioStatus(); !leaf.IsNull()) {
    leaf->SetFirstParamID(this, firstParamId + LAudioStatus::kOffset);
  }
  if (const RCPtr<IHardwareConfig> leaf = GetHardwareConfig(); !leaf.IsNull()) {
    leaf->SetFirstParamID(this, firstParamId + LHardwareConfig::kOffset);
  }
}

// The distance is taken as unsigned, so an id below the first one wraps to a huge number and fails
// the same upper check. With a first id of 100, id 99 gives 4294967295 and no module, and id 109
// gives 9, the audio status. The tests run from the highest offset down, so each needs only a
// lower bound. The result is also null when the matching leaf is absent.
RCPtr<LParameterizedModule> IDevice::GetParamModule(int32_t id) {
  const uint32_t offset = uint32_t(id - GetFirstParamID());
  if (offset >= uint32_t(LHardwareConfig::kOffset + LHardwareConfig::kParamCount)) return nullptr;
  if (offset >= uint32_t(LHardwareConfig::kOffset)) return GetHardwareConfig();
  if (offset >= uint32_t(LAudioStatus::kOffset)) return GetAudioStatus();
  if (offset >= uint32_t(LDriverStandardProperties::kOffset)) return GetDriverStandardProperties();
  return GetVersions();
}

void IDevice::ForEachLeaf(void (LParameterizedModule::*operation)()) {
  const RCPtr<LParameterizedModule> leaves[] = {GetVersions(), GetDriverStandardProperties(),
                                                GetAudioStatus(), GetHardwareConfig()};
  for (const RCPtr<LParameterizedModule>& leaf : leaves) {
    // The call through the member pointer is virtual, so the leaf's own override runs.
    if (!leaf.IsNull()) (leaf.Get()->*operation)();
  }
}

void IDevice::OnDeviceAttached() {
  ForEachLeaf(&LParameterizedModule::OnDeviceAttached);
}

void IDevice::OnModuleEvent() {
  ForEachLeaf(&LParameterizedModule::OnModuleEvent);
}

ConstRCPtr<IVersions> IDevice::GetVersionsConst() const { return GetVersions(); }
ConstRCPtr<IDriverStandardProperties> IDevice::GetDriverStandardPropertiesConst() const {
  return GetDriverStandardProperties();
}
ConstRCPtr<IAudioStatus> IDevice::GetAudioStatusConst() const { return GetAudioStatus(); }
ConstRCPtr<IHardwareConfig> IDevice::GetHardwareConfigConst() const { return GetHardwareConfig(); }

RCPtr<LDevice> LDevice::Create() {
  RCPtr<LDevice> device(new LDevice);
  device->CreateSubModules();
  return device;
}

void LDevice::CreateSubModules() {
  m_versions = LVersions::Create();
  m_driverStandardProperties = LDriverStandardProperties::Create();
  m_audioStatus = LAudioStatus::Create();
  m_hardwareConfig = LHardwareConfig::Create();
}

// The parent and id are stored before the check, so after a throw they stay set while the leaves
// keep their earlier ids. The device must start at the top module's first id: if that is 100, only
// 100 is accepted. The base call then stores the same pair again and numbers the leaves.
void LDevice::SetFirstParamID(LParameterizedModule* parent, int32_t firstParamId) {
  LParameterizedModule::SetFirstParamID(parent, firstParamId);
  if (firstParamId - GetTopModule()->GetFirstParamID() != 0) {
    ThrowLogicError(Here("ZQ::LDevice::SetFirstParamID"), "Invalid FirstParamID");
  }
  IDevice::SetFirstParamID(parent, firstParamId);
}

}  // namespace ZQ
