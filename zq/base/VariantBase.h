// VariantBase.h: VariantBase, the self-contained variant. It holds its value in three fields
// and owns its payload on the heap; every variant class converts itself into one (CopyTo)
// for copying and serialization, and the device-control library shares its layout.
//
// Fields: an 8-byte value (a scalar in its low-order bytes with the other bytes zero, or the
// payload pointer for codes 12 to 16), the payload size in bytes, and the type code.
// Payloads of codes 14 to 16 come from the class's Allocate and go back through its Free;
// codes 12 and 13 only refer to memory owned elsewhere. A derived class changes where
// payloads live by overriding Allocate and Free (VariantEx keeps them in shared buffers).
//
// Conversions (the getter matrix): integers narrow by keeping their low-order bits and widen
// by sign extension from a signed code (zero extension from an unsigned one; GetUInt16 of an
// Int8 zero-extends its byte). Floats round half away from zero; a rounded value outside the
// target's range, or NaN, reads as the platform's "integer indefinite" value (the lowest
// value of the signed 32- or 64-bit target; for the unsigned 32-bit target the low half of
// the 64-bit one, for the unsigned 64-bit target 0x8000000000000000). Pointer and Buffer
// values read the first 1 to 8 bytes of the payload (zero-filled when it is shorter), String
// values read as their text length, Array values as 0.
//
// A VariantBase is used by one thread at a time.
#pragma once

#include <cstdint>

#include "zq/base/Variant.h"
#include "zq/base/VariantRecord.h"

namespace ZQ {

class VariantBase : public virtual IVariantT<VariantBase> {
 public:
  VariantBase() = default;
  // Empty, then CopyFrom the source.
  VariantBase(const VariantBase& source);
  // Empty, then Assign the source.
  explicit VariantBase(const IVariant& source);
  VariantBase& operator=(const VariantBase& source) {
    CopyFrom(source);
    return *this;
  }
  ~VariantBase() override;

  // The value bytes and their count for codes 1 to 11; the payload and its size for codes
  // 12, 14 and 15; null and 0 for codes 0, 13 and 16.
  virtual const void* GetDataPtr(uint32_t& size) const;
  // A new payload of `size` bytes; the base takes it from the heap, zero-filled.
  virtual void* Allocate(uint32_t size);
  // Releases a payload from Allocate.
  virtual void Free(void* payload);

  void Clear() override;
  VariantType GetType() const override { return m_type; }
  bool GetBool() const override;
  int8_t GetInt8() const override;
  int16_t GetInt16() const override;
  int32_t GetInt32() const override;
  int64_t GetInt64() const override;
  uint8_t GetUInt8() const override;
  uint16_t GetUInt16() const override;
  uint32_t GetUInt32() const override;
  uint64_t GetUInt64() const override;
  float GetFloat() const override;
  double GetDouble() const override;
  const void* GetData(uint32_t& size) const override;
  const char* GetString() const override;
  VariantType SetString(const char* text) override;
  VariantType SetDouble(double value) override;
  VariantType SetFloat(float value) override;
  VariantType SetUInt64(uint64_t value) override;
  VariantType SetUInt32(uint32_t value) override;
  VariantType SetUInt16(uint16_t value) override;
  VariantType SetUInt8(uint8_t value) override;
  VariantType SetInt64(int64_t value) override;
  VariantType SetInt32(int32_t value) override;
  VariantType SetInt16(int16_t value) override;
  VariantType SetInt8(int8_t value) override;
  VariantType SetBool(bool value) override;
  // Copies the source's value; an owned payload is copied into a payload of this class.
  VariantType CopyFrom(const VariantBase& source) override;
  VariantType Assign(const IVariant& source) override;
  VariantType SetBuffer(const void* data, uint32_t size) override;
  VariantType SetArray(const IVariant* const* values, uint32_t count) override;
  uint32_t GetArrayCount() const override;
  bool IsNegative() const override;
  uint32_t GetSerializedSize() const override;
  int32_t Serialize(void* out, uint32_t room) const override;
  ZQRESULT Deserialize(const void* record, uint32_t available) override;
  VariantBase& CopyTo(VariantBase& target) const override;

  VariantBase& SetArray(const VariantBase* const* values, uint32_t count) override;
  VariantBase& SetArray(const VariantBase* values, uint32_t count) override;
  // -1 for an index past the elements; the element's own reading is not reported.
  int32_t GetArrayItem(uint32_t index, VariantBase& out) const override;
  bool IsEqual(const VariantBase& other) const override;
  bool IsLess(const VariantBase& other) const override;
  int32_t Compare(const VariantBase& other) const override;

 protected:
  void* Payload() const { return reinterpret_cast<void*>(uintptr_t(m_value)); }
  // Whether [data, data + size) touches this variant's payload.
  bool AliasesPayload(const void* data, size_t size) const;
  // Packs the serialized records of `count` values (each reached through `at`) as this
  // variant's Array payload.
  template <class At>
  void PackArray(uint32_t count, At at);
  // Orders two Arrays at nesting level `depth`: element by element over the common count
  // (V's own rules compare the elements), then the shorter first. From kMaxArrayNesting
  // levels down the payload bytes decide instead.
  template <class V>
  static bool ArrayLess(const V& a, const V& b, uint32_t depth) {
    if (depth >= kMaxArrayNesting) return a.PayloadLess(b);
    VariantRecordWalker mine = a.WalkElements();
    VariantRecordWalker theirs = b.WalkElements();
    V x;
    V y;
    for (;;) {
      const bool hasMine = ReadNextElement(mine, x);
      const bool hasTheirs = ReadNextElement(theirs, y);
      if (!hasMine || !hasTheirs) return !hasMine && hasTheirs;
      if (!x.IsEqual(y)) return x.IsLessAt(y, depth + 1);
    }
  }
  bool PayloadLess(const VariantBase& other) const;
  // IsLess for a value at array nesting level `depth`.
  bool IsLessAt(const VariantBase& other, uint32_t depth) const;
  // The element records of an Array payload (none for other codes).
  VariantRecordWalker WalkElements() const {
    return m_type == VariantType::Array ? VariantRecordWalker(Payload(), m_size)
                                        : VariantRecordWalker(nullptr, 0);
  }
  // The walk's next element into `out` as GetArrayItem reads it; false at the end.
  static bool ReadNextElement(VariantRecordWalker& walk, VariantBase& out) {
    const unsigned char* record;
    uint32_t available;
    out.Clear();
    if (!walk.Next(record, available)) return false;
    static_cast<void>(out.Deserialize(record, available));  // not reported, by contract
    return true;
  }

  uint64_t m_value = 0;  // scalar bits, or the payload address
  uint32_t m_size = 0;   // payload bytes for codes 12 to 16, else 0
  VariantType m_type = VariantType::Empty;

 private:
  // Clear, then a scalar's bits (zero-extended) and its code.
  VariantType SetScalar(uint64_t bits, VariantType type);
  template <class Int>
  Int IntegerValue() const;
  // The first `width` bytes of the payload as a little-endian number, zero-filled.
  uint64_t PayloadBits(uint32_t width) const;
  bool IsLessAcrossTypes(const VariantBase& other) const;
};

}  // namespace ZQ
