// BoundaryValue.cpp: see BoundaryValue.h.
#include "trellink/BoundaryValue.h"

#include <vector>

namespace trellink {

ZQ::VariantBase ReadValue(const ZQ::IVariant& value) {
  ZQ::VariantBase copy;
  const uint32_t size = value.GetSerializedSize();
  std::vector<unsigned char> record(size);
  // A size of 0 or a negative result from Serialize yields the empty value, so callers cannot tell
  // a failed read from an empty source.
  if (size == 0 || value.Serialize(record.data(), size) < 0) return copy;
  static_cast<void>(copy.Deserialize(record.data(), size));  // a well-formed record reads
  return copy;
}

int32_t WriteValue(const ZQ::VariantBase& value, ZQ::IVariant& target) {
  const uint32_t size = value.GetSerializedSize();
  std::vector<unsigned char> record(size);
  // On failure the target is cleared, so it does not keep its earlier value beside an E_FAIL.
  if (value.Serialize(record.data(), size) < 0) {
    target.Clear();
    return ZQ::E_FAIL;
  }
  return target.Deserialize(record.data(), size);
}

ZQ::VariantType BoundaryValue::CopyFrom(const ZQ::VariantBase& source) {
  m_value = ReadValue(source);
  return m_value.GetType();
}

ZQ::VariantType BoundaryValue::Assign(const ZQ::IVariant& source) {
  m_value = ReadValue(source);
  return m_value.GetType();
}

// Every pointer in `values` must be valid, as each is dereferenced. All items are copied before
// m_value changes, so this object may itself be among them.
ZQ::VariantType BoundaryValue::SetArray(const ZQ::IVariant* const* values, uint32_t count) {
  std::vector<ZQ::VariantBase> items;
  items.reserve(count);
  for (uint32_t i = 0; i < count; ++i) items.push_back(ReadValue(*values[i]));
  m_value.SetArray(items.data(), count);
  return m_value.GetType();
}

// The caller gets the target back even when the write failed.
ZQ::VariantBase& BoundaryValue::CopyTo(ZQ::VariantBase& target) const {
  static_cast<void>(WriteValue(m_value, target));  // the target's own reading decides
  return target;
}

}  // namespace trellink
