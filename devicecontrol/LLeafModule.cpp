// LLeafModule.cpp: see LLeafModule.h.
#include "devicecontrol/LLeafModule.h"

#include "devicecontrol/LRootModule.h"
#include "zq/base/Exception.h"

namespace ZQ {
namespace {

VariantFast Int32Value(int32_t value) { return VariantFast(value); }

VariantFast BoolValue(bool value) {
  VariantFast result;
  result.SetBool(value);
  return result;
}

VariantFast DoubleValue(double value) {
  VariantFast result;
  result.SetDouble(value);
  return result;
}

VariantFast ArrayValue(std::initializer_list<VariantFast> items) {
  VariantFast result;
  result.SetArray(std::data(items), uint32_t(items.size()));
  return result;
}

}  // namespace

template <class Interface>
bool LLeafModule<Interface>::Owns(int32_t id) const {
  return uint32_t(id - this->GetFirstParamID()) < uint32_t(this->GetParamCount());
}

template <class Interface>
void LLeafModule<Interface>::SetFirstParamID(LParameterizedModule* parent, int32_t firstParamId) {
  Interface::SetFirstParamID(parent, firstParamId);
  if (firstParamId - this->GetTopModule()->GetFirstParamID() != m_offset) {
    ThrowLogicError(Here(Method("SetFirstParamID").c_str()), "Invalid FirstParamID");
  }
}

template <class Interface>
ZQRESULT LLeafModule<Interface>::SetParamValueLocal(const Descriptor& descriptor,
                                                    const VariantFast& value, bool fromDevice) {
  if (IsDeviceBuiltInParamID(descriptor.id)) {
    if (fromDevice) return 1;
    // The top of the engine's tree is the root module, which holds the device's link. A write
    // that did not reach the device, or that the device refused, is no success.
    ZQRESULT result = E_FAIL;
    auto* root = dynamic_cast<LRootModule*>(this->GetTopModule());
    if (root != nullptr) {
      const RCPtr<LDeviceCommunicationBase> communication = root->GetDeviceCommunication();
      if (!communication.IsNull()) result = communication->SetParamValue(descriptor, value);
    }
    return result < 0 ? result : 1;
  }
  if (descriptor.id < 0 || !Owns(descriptor.id)) return -1;
  return Interface::SetParamValueLocal(descriptor, value, fromDevice);
}

template <class Interface>
VariantFast LLeafModule<Interface>::GetParamValueLocal(const Descriptor& descriptor) {
  if (!Owns(descriptor.id)) ThrowLogicError(Here(Method("GetParamValueLocal").c_str()));
  return Interface::GetParamValueLocal(descriptor);
}

template <class Interface>
VariantFast LLeafModule<Interface>::GetParamValueDefault(int32_t id) {
  if (!Owns(id)) ThrowLogicError(Here(Method("GetParamValueDefault").c_str()));
  return DefaultAt(id - this->GetFirstParamID());
}

template class LLeafModule<IVersions>;
template class LLeafModule<IDriverStandardProperties>;
template class LLeafModule<IAudioStatus>;
template class LLeafModule<IHardwareConfig>;

namespace {

// Create for every leaf: construct, then the initialisation hook.
template <class Leaf>
RCPtr<Leaf> CreateLeaf(Leaf* leaf) {
  RCPtr<Leaf> created(leaf);
  created->InitializeModule();
  return created;
}

}  // namespace

RCPtr<LVersions> LVersions::Create() { return CreateLeaf(new LVersions); }
RCPtr<LDriverStandardProperties> LDriverStandardProperties::Create() {
  return CreateLeaf(new LDriverStandardProperties);
}
RCPtr<LAudioStatus> LAudioStatus::Create() { return CreateLeaf(new LAudioStatus); }
RCPtr<LHardwareConfig> LHardwareConfig::Create() { return CreateLeaf(new LHardwareConfig); }

// The versions are whatever the device reports: nothing before it does.
VariantFast LVersions::DefaultAt(int32_t) const {
  return VariantFast();
}

VariantFast LDriverStandardProperties::DefaultAt(int32_t offset) const {
  switch (offset) {
    case 0:  // buffer size in samples
      return Int32Value(256);
    case 1:  // buffer-size range: minimum, maximum, step
      return ArrayValue({Int32Value(64), Int32Value(4096), Int32Value(32)});
    case 2:  // sample rate in Hz
      return DoubleValue(44100.0);
    case 3:  // rate list: two selection indexes, then the rates
      return ArrayValue({Int32Value(0), BoolValue(false), DoubleValue(44100.0)});
    case 4:  // current clock source
      return Int32Value(0);
    case 5:  // clock sources: one entry [index, type]
      return ArrayValue({ArrayValue({Int32Value(0), Int32Value(kSpdifClockType)})});
    default:  // 6: clock state
      return BoolValue(true);
  }
}

VariantFast LAudioStatus::DefaultAt(int32_t) const {
  return BoolValue(false);  // not streaming; second flag off
}

VariantFast LHardwareConfig::DefaultAt(int32_t) const {
  return Int32Value(0);
}

}  // namespace ZQ
