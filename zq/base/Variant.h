// Variant.h: the variant interface shared by every variant class and by the device-control
// library: the 17 type codes, IVariant and IVariantT<T>.
//
// A variant holds one of seventeen kinds of value (VariantType). Three classes implement the
// interface: VariantBase holds its value itself, VariantEx keeps its payload in a shared
// buffer and reads numbers out of text, VariantFast is a copy-on-write handle to pooled,
// immutable contents. The device-control library receives these objects by pointer, so the
// order of the virtual operations below is part of that boundary: add nothing in between,
// reorder nothing.
//
// Variant operations report with codes and never throw (VariantEx::GetBuffer is the one
// exception); getters never fail: a value a getter cannot convert reads as 0 or false.
#pragma once

#include <cstdint>

#include "zq/base/Result.h"

namespace ZQ {

// Type codes (signed 32-bit). Codes 0 to 11 are scalars held in the variant; 12 and 13
// refer to memory owned elsewhere; 14 to 16 own their payload.
enum class VariantType : int32_t {
  Empty = 0,
  Bool = 1,
  Int8 = 2,
  UInt8 = 3,
  Int16 = 4,
  UInt16 = 5,
  Int32 = 6,
  UInt32 = 7,
  Float = 8,
  Double = 9,
  Int64 = 10,
  UInt64 = 11,
  Pointer = 12,
  Pointer2 = 13,
  Buffer = 14,
  String = 15,  // narrow text stored with its terminator; the size counts it
  Array = 16,   // the serialized records of the elements, back to back
};

inline constexpr int32_t kVariantTypeCount = 17;

constexpr int32_t Code(VariantType type) {
  return static_cast<int32_t>(type);
}
// Scalars (codes 0 to 11; the empty value and booleans count as numeric).
constexpr bool IsNumericType(VariantType type) {
  return Code(type) >= 0 && Code(type) <= Code(VariantType::UInt64);
}
// Codes whose payload the variant owns (14 to 16).
constexpr bool OwnsPayload(VariantType type) {
  return Code(type) > Code(VariantType::Pointer2);
}

class VariantBase;

struct IVariant {
  virtual ~IVariant() = default;
  virtual void Clear() = 0;
  virtual VariantType GetType() const = 0;
  virtual bool IsEmpty() const { return GetType() == VariantType::Empty; }
  virtual bool IsArray() const { return GetType() == VariantType::Array; }
  virtual bool GetBool() const = 0;
  virtual int8_t GetInt8() const = 0;
  virtual int16_t GetInt16() const = 0;
  virtual int32_t GetInt32() const = 0;
  virtual int64_t GetInt64() const = 0;
  virtual uint8_t GetUInt8() const = 0;
  virtual uint16_t GetUInt16() const = 0;
  virtual uint32_t GetUInt32() const = 0;
  virtual uint64_t GetUInt64() const = 0;
  virtual float GetFloat() const = 0;
  virtual double GetDouble() const = 0;
  // The value bytes (read-only) and their count; null and 0 for the empty value.
  virtual const void* GetData(uint32_t& size) const = 0;
  // The text of a String value, else null (no conversion).
  virtual const char* GetString() const = 0;
  // Each setter replaces the value and returns the new type code.
  virtual VariantType SetString(const char* text) = 0;
  virtual VariantType SetDouble(double value) = 0;
  virtual VariantType SetFloat(float value) = 0;
  virtual VariantType SetUInt64(uint64_t value) = 0;
  virtual VariantType SetUInt32(uint32_t value) = 0;
  virtual VariantType SetUInt16(uint16_t value) = 0;
  virtual VariantType SetUInt8(uint8_t value) = 0;
  virtual VariantType SetInt64(int64_t value) = 0;
  virtual VariantType SetInt32(int32_t value) = 0;
  virtual VariantType SetInt16(int16_t value) = 0;
  virtual VariantType SetInt8(int8_t value) = 0;
  virtual VariantType SetBool(bool value) = 0;
  virtual VariantType CopyFrom(const VariantBase& source) = 0;
  // Takes the value of any implementation.
  virtual VariantType Assign(const IVariant& source) = 0;
  // A Buffer of `size` bytes copied from `data` (zero-filled when data is null).
  virtual VariantType SetBuffer(const void* data, uint32_t size) = 0;
  // An Array of the given values, in order.
  virtual VariantType SetArray(const IVariant* const* values, uint32_t count) = 0;
  virtual uint32_t GetArrayCount() const = 0;
  virtual bool IsNumeric() const { return IsNumericType(GetType()); }
  virtual bool IsNegative() const = 0;
  // Bytes of the serialized record: 12 + the value bytes.
  virtual uint32_t GetSerializedSize() const = 0;
  // Writes the record into `out` (room bytes); the bytes written, or E_FAIL.
  virtual int32_t Serialize(void* out, uint32_t room) const = 0;
  // Reads one record of up to `available` bytes; S_OK or E_FAIL.
  virtual ZQRESULT Deserialize(const void* record, uint32_t available) = 0;
  // Converts this value into `target`; returns the target.
  virtual VariantBase& CopyTo(VariantBase& target) const = 0;
};

// The operations typed by the implementing class T. Implementations derive from it
// virtually, so that a class implementing it for two classes holds one IVariant.
template <class T>
struct IVariantT : virtual IVariant {
  using IVariant::SetArray;
  // An Array of the values (pointers, or an array of objects), in order; returns *this.
  virtual T& SetArray(const T* const* values, uint32_t count) = 0;
  virtual T& SetArray(const T* values, uint32_t count) = 0;
  // Element `index` of an Array into `out` (cleared first); 0, or a negative code.
  virtual int32_t GetArrayItem(uint32_t index, T& out) const = 0;
  virtual bool IsEqual(const T& other) const = 0;
  virtual bool IsLess(const T& other) const = 0;
  // -1, 0 or 1 by IsLess both ways.
  virtual int32_t Compare(const T& other) const = 0;
};

}  // namespace ZQ
