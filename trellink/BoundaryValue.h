// BoundaryValue.h: the values the library hands across its boundary, and the two crossings
// of a value: reading a caller's value and writing into one.
//
// A caller's variant is reached only through the serialized record (Serialize into the
// library, Deserialize out of it), so the library depends on no program's variant layout.
// BoundaryValue is the object a callback receives: it implements the variant interface over
// a value of the library's own, and converts itself into a caller's class the same way
// (CopyTo deserializes its record into the target), so a receiver that does not recognise
// its class still copies it exactly.
//
// A BoundaryValue is used by one thread at a time; the library builds one per delivery.
#pragma once

#include <cstdint>

#include "zq/base/VariantBase.h"

namespace trellink {

// A copy of `value` (any implementation), read through its record; empty when it cannot be
// serialized (a Pointer without bytes).
ZQ::VariantBase ReadValue(const ZQ::IVariant& value);
// Makes `target` (any implementation) hold `value`, through the record. S_OK or E_FAIL.
int32_t WriteValue(const ZQ::VariantBase& value, ZQ::IVariant& target);

class BoundaryValue final : public ZQ::IVariant {
 public:
  BoundaryValue() = default;
  explicit BoundaryValue(const ZQ::VariantBase& value) : m_value(value) {}

  const ZQ::VariantBase& Value() const { return m_value; }

  void Clear() override { m_value.Clear(); }
  ZQ::VariantType GetType() const override { return m_value.GetType(); }
  bool GetBool() const override { return m_value.GetBool(); }
  int8_t GetInt8() const override { return m_value.GetInt8(); }
  int16_t GetInt16() const override { return m_value.GetInt16(); }
  int32_t GetInt32() const override { return m_value.GetInt32(); }
  int64_t GetInt64() const override { return m_value.GetInt64(); }
  uint8_t GetUInt8() const override { return m_value.GetUInt8(); }
  uint16_t GetUInt16() const override { return m_value.GetUInt16(); }
  uint32_t GetUInt32() const override { return m_value.GetUInt32(); }
  uint64_t GetUInt64() const override { return m_value.GetUInt64(); }
  float GetFloat() const override { return m_value.GetFloat(); }
  double GetDouble() const override { return m_value.GetDouble(); }
  const void* GetData(uint32_t& size) const override { return m_value.GetData(size); }
  const char* GetString() const override { return m_value.GetString(); }
  ZQ::VariantType SetString(const char* text) override { return m_value.SetString(text); }
  ZQ::VariantType SetDouble(double value) override { return m_value.SetDouble(value); }
  ZQ::VariantType SetFloat(float value) override { return m_value.SetFloat(value); }
  ZQ::VariantType SetUInt64(uint64_t value) override { return m_value.SetUInt64(value); }
  ZQ::VariantType SetUInt32(uint32_t value) override { return m_value.SetUInt32(value); }
  ZQ::VariantType SetUInt16(uint16_t value) override { return m_value.SetUInt16(value); }
  ZQ::VariantType SetUInt8(uint8_t value) override { return m_value.SetUInt8(value); }
  ZQ::VariantType SetInt64(int64_t value) override { return m_value.SetInt64(value); }
  ZQ::VariantType SetInt32(int32_t value) override { return m_value.SetInt32(value); }
  ZQ::VariantType SetInt16(int16_t value) override { return m_value.SetInt16(value); }
  ZQ::VariantType SetInt8(int8_t value) override { return m_value.SetInt8(value); }
  ZQ::VariantType SetBool(bool value) override { return m_value.SetBool(value); }
  // Sources of any class are read through their records.
  ZQ::VariantType CopyFrom(const ZQ::VariantBase& source) override;
  ZQ::VariantType Assign(const ZQ::IVariant& source) override;
  ZQ::VariantType SetBuffer(const void* data, uint32_t size) override {
    return m_value.SetBuffer(data, size);
  }
  ZQ::VariantType SetArray(const ZQ::IVariant* const* values, uint32_t count) override;
  uint32_t GetArrayCount() const override { return m_value.GetArrayCount(); }
  bool IsNegative() const override { return m_value.IsNegative(); }
  uint32_t GetSerializedSize() const override { return m_value.GetSerializedSize(); }
  int32_t Serialize(void* out, uint32_t room) const override { return m_value.Serialize(out, room); }
  ZQ::ZQRESULT Deserialize(const void* record, uint32_t available) override {
    return m_value.Deserialize(record, available);
  }
  // The target deserializes this value's record itself.
  ZQ::VariantBase& CopyTo(ZQ::VariantBase& target) const override;

 private:
  ZQ::VariantBase m_value;
};

}  // namespace trellink
