// LParameterizedModule.cpp: see LParameterizedModule.h.
#include "devicecontrol/LParameterizedModule.h"

#include "zq/base/Exception.h"

namespace ZQ {

// Gives the default behaviour of a node in the module tree: a read, write or relay climbs the
// parent links one node at a time until an override ends it or a node has no parent. Local calls
// start the climb at a module and child calls carry it through the ancestors. The calls here that
// climb depend on the parent stored by SetFirstParamID.
void LParameterizedModule::SetFirstParamID(LParameterizedModule* parent, int32_t firstParamId) {
  m_parent = parent;
  m_firstParamId = firstParamId;
}

ConstRCPtr<LParameterizedModule> LParameterizedModule::GetParamModuleConst(int32_t id) const {
  return const_cast<LParameterizedModule*>(this)->GetParamModule(id);
}

// The id is not checked; a module with others below it overrides this to descend, as IRootModule
// does through its device.
RCPtr<LParameterizedModule> LParameterizedModule::GetParamModule(int32_t) {
  return RCPtr<LParameterizedModule>(this);
}

LParameterizedModule* LParameterizedModule::GetTopModule() {
  LParameterizedModule* top = this;
  while (top->m_parent != nullptr) top = top->m_parent;
  return top;
}

ZQRESULT LParameterizedModule::SetParamValueLocal(const Descriptor& descriptor,
                                                  const VariantFast& value, bool fromDevice) {
  // With a count of 0, id 5 throws while -200 passes; with a count of 3 neither is checked here.
  if (m_paramCount == 0 && !IsDeviceBuiltInParamID(descriptor.id)) {
    ThrowLogicError(Here("LParameterizedModule::SetParamValueLocal"));
  }
  const RCPtr<LParameterizedModule> parent = HoldParent();
  // Goes to the parent's Child method, not its Local one, whose check would throw for id 5 in a
  // parent with count 0.
  return parent.IsNull() ? -1 : parent->SetParamValueChild(descriptor, value, fromDevice);
}

VariantFast LParameterizedModule::GetParamValueLocal(const Descriptor& descriptor) {
  if (m_paramCount == 0 && !IsDeviceBuiltInParamID(descriptor.id)) {
    ThrowLogicError(Here("LParameterizedModule::GetParamValueLocal"));
  }
  const RCPtr<LParameterizedModule> parent = HoldParent();
  // An empty result can also mean that there is no parent.
  return parent.IsNull() ? VariantFast() : parent->GetParamValueChild(descriptor);
}

ZQRESULT LParameterizedModule::SetParamValueChild(const Descriptor& descriptor,
                                                  const VariantFast& value, bool fromDevice) {
  const RCPtr<LParameterizedModule> parent = HoldParent();
  return parent.IsNull() ? -1 : parent->SetParamValueChild(descriptor, value, fromDevice);
}

VariantFast LParameterizedModule::GetParamValueChild(const Descriptor& descriptor) {
  const RCPtr<LParameterizedModule> parent = HoldParent();
  return parent.IsNull() ? VariantFast() : parent->GetParamValueChild(descriptor);
}

VariantFast LParameterizedModule::GetParamValueDefault(int32_t) {
  return VariantFast();
}

void LParameterizedModule::RelayUp(int32_t a, int32_t b, int32_t c, int32_t d) {
  const RCPtr<LParameterizedModule> parent = HoldParent();
  if (!parent.IsNull()) parent->RelayUpFromChild(a, b, c, d);
}

// Overriding this lets an ancestor intercept a relay; by default it climbs on, and ends silently
// at the top.
void LParameterizedModule::RelayUpFromChild(int32_t a, int32_t b, int32_t c, int32_t d) {
  RelayUp(a, b, c, d);
}

ZQRESULT LParameterizedModule::SetParamValueRemote(const Descriptor& descriptor,
                                                   const VariantFast& value) {
  const RCPtr<LParameterizedModule> parent = HoldParent();
  return parent.IsNull() ? E_FAIL : parent->SetParamValueRemote(descriptor, value);
}

VariantFast LParameterizedModule::GetParamValueRemote(const Descriptor& descriptor) {
  const RCPtr<LParameterizedModule> parent = HoldParent();
  return parent.IsNull() ? VariantFast() : parent->GetParamValueRemote(descriptor);
}

}  // namespace ZQ
