#include "zq/control/ControlFactory.h"

namespace ZQ {

ZQRESULT LControlFactory::Register(const WideString& typeName, CreateFunction create) {
  if (typeName.IsEmpty() || create == nullptr) return E_INVALIDARG;
  return m_functions.try_emplace(typeName, create).second ? S_OK : S_FALSE;
}

ControlRCPtr LControlFactory::CreateControl(const RCPtr<LControlDescriptor>& descriptor,
                                            const ControlRCPtr& parent,
                                            const RCPtr<LControlRootWindow>& window) const {
  if (descriptor.IsNull()) return {};
  const auto found = m_functions.find(descriptor->GetClassName());
  if (found == m_functions.end()) return {};
  return found->second(descriptor, parent, window);
}

}  // namespace ZQ
