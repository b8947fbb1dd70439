// VariantEx.h: VariantEx, a VariantBase whose payload lives in a reference-counted buffer,
// and LVariantEx, a VariantEx that is itself a counted object (the leaf values of
// VariantFast).
//
// Copies made by the copy constructor and copy assignment share the payload buffer; every
// other way of taking a value (CopyFrom of a VariantBase, SetBuffer, SetString, SetArray,
// Deserialize) copies the bytes into a new buffer of this variant's own. No operation writes
// into a payload after filling it, so shared buffers need no copy on write.
//
// Beyond VariantBase: the getters read numbers out of String values the way the platform's
// C runtime does (atoi saturating, _atoi64, atof with '.' whatever the locale; GetBool is
// true only for the text "True" in any case), every value has a text form (ToNarrowString,
// ToString, FormatArray), and ordering compares texts as C strings and other kinds through
// GetDouble.
//
// LVariantEx objects come from a locked pool of their class, so the high rate of value
// changes from the device stays off the general heap.
#pragma once

#include <cstdint>

#include "zq/base/LBuffer.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/ReuseAllocator.h"
#include "zq/base/StringT.h"
#include "zq/base/TaggableObject.h"
#include "zq/base/VariantBase.h"

namespace ZQ {

// The buffer class of variant payloads: exact size, up to 128 spare bytes kept.
using VariantPayloadBuffer = LBufferT<1, 128, 8, char*>;

// Serializes `value` into `target` at `offset`: a missing target becomes a new zero-filled
// buffer of the bytes needed, a shorter one grows to them (its contents kept), a longer one
// keeps its size. A target that others hold too is never written: `target` is given a
// private copy of it (grown as needed) and the record goes there. Returns what Serialize returns; E_FAIL, with `target` untouched, for a
// record larger than Serialize writes or when offset and record together pass the 32-bit
// range.
int32_t SerializeIntoBuffer(const IVariant& value, ConstRCPtr<LIBuffer>& target, uint32_t offset);

class VariantEx : public VariantBase, public virtual IVariantT<VariantEx>, public IStringable {
 public:
  VariantEx() = default;
  // Copies the source's value; its bytes go into a new buffer.
  explicit VariantEx(const VariantBase& source);
  // Shares the source's payload buffer.
  VariantEx(const VariantEx& source);
  VariantEx& operator=(const VariantEx& source) {
    CopyFrom(source);
    return *this;
  }
  ~VariantEx() override;

  // A new zero-filled buffer of `size` bytes becomes the payload; returns its data.
  void* Allocate(uint32_t size) override;
  // Drops the payload buffer (the address is not used).
  void Free(void* payload) override;
  // The text form, with arrays laid out one element a line, indented two blanks per level
  // (`level` 0 for the outer array); arrays at kMaxArrayNesting levels or deeper show their
  // count but no elements.
  virtual NarrowString FormatArray(uint32_t level) const;

  // The UTF-16 form of ToNarrowString.
  WideString ToString() const override;
  NarrowString ToNarrowString() const;

  // The payload buffer of a Buffer or String value; any other kind throws a runtime error.
  const ConstRCPtr<LIBuffer>& GetBuffer() const;

  using VariantBase::CopyFrom;
  // Takes the source's value and a reference to its payload buffer: nothing is copied.
  VariantType CopyFrom(const VariantEx& source);
  using VariantBase::SetBuffer;
  // A Buffer holding a private copy of the source's bytes; an empty source leaves the value
  // empty and returns Empty.
  VariantType SetBuffer(const ConstRCPtr<LIBuffer>& source);
  using VariantBase::SetString;
  // A String holding a copy of the string's text, terminator included.
  VariantType SetString(const NarrowString& text);
  int32_t SerializeToBuffer(ConstRCPtr<LIBuffer>& target, uint32_t offset) const {
    return SerializeIntoBuffer(*this, target, offset);
  }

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

  using VariantBase::SetArray;
  VariantEx& SetArray(const VariantEx* const* values, uint32_t count) override;
  VariantEx& SetArray(const VariantEx* values, uint32_t count) override;
  using VariantBase::GetArrayItem;
  int32_t GetArrayItem(uint32_t index, VariantEx& out) const override;
  using VariantBase::Compare;
  using VariantBase::IsEqual;
  using VariantBase::IsLess;
  bool IsEqual(const VariantEx& other) const override { return VariantBase::IsEqual(other); }
  bool IsLess(const VariantEx& other) const override;
  int32_t Compare(const VariantEx& other) const override;

 private:
  friend class VariantBase;  // its ArrayLess orders elements by IsLessAt

  // IsLess for a value at array nesting level `depth`.
  bool IsLessAt(const VariantEx& other, uint32_t depth) const;
  // The text of a String value ("" when it has no payload).
  const char* Text() const;
  bool IsText() const { return m_type == VariantType::String; }

  ConstRCPtr<LIBuffer> m_payloadRCPtr;  // the bytes of codes 14 to 16; null otherwise
};

class LVariantEx final : public VariantEx,
                         public virtual LTaggableObject,
                         public PooledAllocation<LVariantEx, 2048, true> {
 public:
  LVariantEx() = default;
  // Shares the value's payload.
  explicit LVariantEx(const VariantEx& value) : VariantEx(value) {}
  // Copies the value's bytes.
  explicit LVariantEx(const VariantBase& value) : VariantEx(value) {}

  using VariantEx::IsEqual;
  // Equal to another LVariantEx holding an equal value.
  bool IsEqual(const LRefCountedObject* other) const override;
  WideString ToString() const override { return VariantEx::ToString(); }
};

}  // namespace ZQ
