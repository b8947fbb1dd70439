/*
 * Carries engine notifications down to the views' modules and user changes back up to the engine.
 * HandleNotificationParameter unpacks single changes and batches into HandleValue, which deals
 * with the two device-state ids itself and looks up the owning module for the rest. While a value
 * is going down, m_applying and m_applyingId mark its id, and ReportParamValue checks them to stop
 * that value from being written back.
 */
#include "panel/views/ViewTree.h"

#include "devicecontrol/LDeviceCommunicationInterfaceT.h"
#include "devicecontrol/LRootModuleEngine.h"
#include "panel/views/Selector.h"
#include "zq/base/Exception.h"

namespace ZQ {

// ---- ViewDevice ------------------------------------------------------------------------

RCPtr<ViewDevice> ViewDevice::Create(const RCPtr<IDriverStandardProperties>& properties) {
  return RCPtr<ViewDevice>(new ViewDevice(properties));
}

ViewDevice::ViewDevice(const RCPtr<IDriverStandardProperties>& properties)
    : m_versions(LVersions::Create()),
      m_properties(properties),
      m_audioStatus(LAudioStatus::Create()) {}

ZQRESULT ViewDevice::SetParamValueChild(const Descriptor& descriptor, const VariantFast& value,
                                        bool) {
  switch (descriptor.id - GetFirstParamID()) {
    case LAudioStatus::kOffset:
      // A value that is not a number is ignored, and so is a valid one when no callback is set.
      if (const std::optional<bool> streaming = ReadBool(value); streaming && onStreaming) {
        onStreaming(*streaming);
      }
      break;
    case LVersions::kOffset:
    case LVersions::kOffset + 1:
    case LAudioStatus::kOffset + 1:
      break;
    default:
      ThrowLogicError(Here("ZQ::ViewDevice::SetParamValueChild"));
  }
  return 0;
}

// ---- ViewRoot --------------------------------------------------------------------------

RCPtr<ViewRoot> ViewRoot::Create(IViewEngine* engine) {
  return RCPtr<ViewRoot>(new ViewRoot(engine));
}

void ViewRoot::SetDevice(const RCPtr<IDevice>& device) {
  m_device = device;
  // Without an engine the tree is numbered from 0.
  SetFirstParamID(nullptr, m_engine != nullptr ? m_engine->GetFirstParamID() : 0);
}

void ViewRoot::HandleNotificationParameter(const LRefCountedObject* parameter) {
  if (const auto* change = dynamic_cast<const ParamChange*>(parameter)) {
    HandleValue(change->first, change->second);
    return;
  }
  const auto* set = dynamic_cast<const ParamValuesSet*>(parameter);
  if (set == nullptr) return;
  const uint32_t count = ArrayCountOf(*set);
  for (uint32_t i = 0; i < count; ++i) {
    const VariantFast entry = ItemOf(*set, i);
    const std::optional<int32_t> id = ReadInt32(ItemOf(entry, 1));
    // An entry without a readable id is skipped, and the rest of the batch is still applied.
    if (!id) continue;
    HandleValue(Descriptor{*id, ItemOf(entry, 2)}, ItemOf(entry, 0));
  }
}

void ViewRoot::HandleValue(const Descriptor& descriptor, const VariantFast& value) {
  // The previous mark is saved because applying one value may lead to another; the outer id is
  // then protected again once the inner value is done.
  const bool wasApplying = m_applying;
  const int32_t wasId = m_applyingId;
  m_applying = true;
  m_applyingId = descriptor.id;
  if (descriptor.id == kParamDeviceStatus) {
    const std::optional<bool> attached = ReadBool(ItemOf(value, 1));
    if (attached && onAttachedState) onAttachedState(*attached);
  } else if (descriptor.id == kParamDeviceAttached) {
    if (value.IsEmpty()) {
      Array<VariantBase> devices;
      // Only the result matters here; the list itself is not used. A list that can be had, or a
      // missing engine, means no device is attached.
      if (m_engine != nullptr && m_engine->GetDeviceList(devices) < 0) {
        if (onFatalError) onFatalError();
      } else if (onAttachedState) {
        onAttachedState(false);
      }
    } else if (const std::optional<bool> attached = ReadBool(value); attached && onAttachedState) {
      onAttachedState(*attached);
    }
  } else if (!value.IsEmpty()) {
    const RCPtr<LParameterizedModule> module = GetParamModule(descriptor.id);
    // The root handles its own ids above, so a lookup that ends at the root is not passed on.
    if (!module.IsNull() && module.Get() != this) {
      module->SetParamValueLocal(descriptor, value, true);
    }
  }
  m_applying = wasApplying;
  m_applyingId = wasId;
}

ZQRESULT ViewRoot::ReportParamValue(const Descriptor& descriptor, const VariantFast& value,
                                    uint32_t) {
  // While id 12 is being applied, a report of 12 returns 1 unwritten, but a report of 14 still
  // reaches the engine.
  if (m_applying && descriptor.id == m_applyingId) return 1;
  if (m_engine == nullptr) return E_FAIL;
  m_engine->SetParamValue(descriptor, value);
  // 0 says that the write was handed to the engine, not that the engine accepted it.
  return 0;
}

}  // namespace ZQ
