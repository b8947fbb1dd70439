// VariantEx.cpp: shared payload buffers, the text getters and the text forms.
#include "zq/base/VariantEx.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "zq/base/Exception.h"
#include "zq/base/TextRuntime.h"

namespace ZQ {

// Returns E_FAIL before the target is touched when the record or the total is too large; otherwise
// the result is whatever Serialize returns. A 20-byte record at offset 8 needs a 28-byte buffer,
// and Serialize is offered the 20 bytes from offset 8 on.
int32_t SerializeIntoBuffer(const IVariant& value, ConstRCPtr<LIBuffer>& target, uint32_t offset) {
  const uint32_t size = value.GetSerializedSize();
  // No record is written past the signed 32-bit range, so no room is made for one.
  if (size > uint32_t(INT32_MAX)) return E_FAIL;
  // Added in 64 bits, since a 32-bit sum could wrap: size 0x7FFFFFFF with offset 0x80000001 would
  // come out as 0.
  const uint64_t wanted = uint64_t(size) + offset;
  if (wanted > UINT32_MAX) return E_FAIL;
  uint32_t need = uint32_t(wanted);
  if (target.IsNull()) {
    target = VariantPayloadBuffer::Create(need, 0, true);
  } else if (target->GetRefCount() > 1) {
    // A shared buffer is read-only: a variant, a string or the value being serialized may
    // read it, and growing it would free the block under them. The record goes into a
    // private copy that keeps the target's bytes.
    need = std::max(need, target->GetSize());
    target = target->CopyRange(need, 0);
  } else if (target->GetSize() < need) {
    target.Address()->SetSize(need);
  } else {
    // A larger buffer is never shrunk, so the room offered below can exceed the record's size.
    need = target->GetSize();
  }
  // In each branch need is at least size + offset, so need - offset cannot wrap. The two are equal
  // only for a zero-size record at the buffer's end, which gets a null pointer and no room.
  char* out = need > offset ? static_cast<char*>(target->GetData()) + offset : nullptr;
  return value.Serialize(out, need - offset);
}

// ---- Life and payload --------------------------------------------------------------------

VariantEx::VariantEx(const VariantBase& source) {
  VariantBase::CopyFrom(source);
}

// VariantBase is default-constructed here instead of copied: its copy constructor would run before
// this class's Allocate is in effect and put the payload on the plain heap. CopyFrom then shares
// the source's buffer.
VariantEx::VariantEx(const VariantEx& source)
    : IVariant(), IVariantT<VariantEx>(), VariantBase(), IStringable() {
  CopyFrom(source);
}

// Clear has to run here, while Free still resolves to this class. Once ~VariantBase runs, the base
// Free would be handed an address that belongs to a shared buffer.
VariantEx::~VariantEx() {
  Clear();
}

// The new buffer replaces the reference held so far, so an earlier payload address may dangle
// after this call.
void* VariantEx::Allocate(uint32_t size) {
  m_payloadRCPtr = VariantPayloadBuffer::Create(size, 0, true);
  return m_payloadRCPtr->GetData();
}

// The address is not needed, because a variant holds at most one payload buffer. Other variants
// sharing that buffer keep it alive through their own references.
void VariantEx::Free(void*) {
  m_payloadRCPtr = nullptr;
}

// Copies no payload bytes: both variants end up with the same address and a reference each. The
// self-check is needed because Clear would otherwise wipe the value about to be read.
VariantType VariantEx::CopyFrom(const VariantEx& source) {
  if (&source == this) return m_type;
  // The source may hold this variant's buffer too; the new reference is taken first.
  ConstRCPtr<LIBuffer> payload = source.m_payloadRCPtr;
  Clear();
  m_payloadRCPtr = std::move(payload);
  m_value = source.m_value;
  m_size = source.m_size;
  return m_type = source.m_type;
}

// Throws for Arrays too, although their payload also lives in a buffer. The result refers to the
// member itself, so it changes when the variant does; a caller that needs the buffer longer must
// copy the pointer.
const ConstRCPtr<LIBuffer>& VariantEx::GetBuffer() const {
  if (m_type != VariantType::Buffer && m_type != VariantType::String) {
    ThrowRuntimeError(Here("ZQ::VariantEx::GetBuffer"));
  }
  return m_payloadRCPtr;
}

VariantType VariantEx::SetBuffer(const ConstRCPtr<LIBuffer>& source) {
  ConstRCPtr<LIBuffer> copy;
  // Copied before Clear, because source may be the reference this variant's own GetBuffer
  // returned, which Clear would set to null. A null source leaves the variant Empty.
  if (!source.IsNull()) copy = source->CopyRange(source->GetSize(), 0);
  Clear();
  if (copy.IsNull()) return m_type;
  m_size = copy->GetSize();
  m_value = uintptr_t(copy->GetData());
  m_payloadRCPtr = std::move(copy);
  return m_type = VariantType::Buffer;
}

VariantType VariantEx::SetString(const NarrowString& text) {
  // The text and its terminator: a locked string's buffer may hold more than that.
  const ConstRCPtr<LIBuffer>& buffer = text.GetBuffer();
  ConstRCPtr<LIBuffer> copy = buffer->CopyRange(uint32_t(text.GetLength()) + 1, 0);
  Clear();
  // The size counts the terminator: "abc" is stored with size 4.
  m_size = copy->GetSize();
  m_value = uintptr_t(copy->GetData());
  m_payloadRCPtr = std::move(copy);
  return m_type = VariantType::String;
}

// ---- Getters -----------------------------------------------------------------------------

const char* VariantEx::Text() const {
  // Never yields null, so the number parsers and strcmp below can take the result unchecked.
  const char* text = GetString();
  return text != nullptr && m_size != 0 ? text : "";
}

bool VariantEx::GetBool() const {
  // Only "True", in any letter case, reads as true; the text "1" reads as false.
  return IsText() ? CompareNoCase(Text(), "True") == 0 : VariantBase::GetBool();
}
int8_t VariantEx::GetInt8() const {
  // Keeps the low byte of the 32-bit reading: a text that reads as 300 gives 44.
  return IsText() ? int8_t(TextToInt32(Text())) : VariantBase::GetInt8();
}
int16_t VariantEx::GetInt16() const {
  return IsText() ? int16_t(TextToInt32(Text())) : VariantBase::GetInt16();
}
int32_t VariantEx::GetInt32() const {
  return IsText() ? TextToInt32(Text()) : VariantBase::GetInt32();
}
int64_t VariantEx::GetInt64() const {
  return IsText() ? TextToInt64(Text()) : VariantBase::GetInt64();
}
uint8_t VariantEx::GetUInt8() const {
  // The signed reading has the same low byte, so the cast restores it: a text reading as 200
  // passes through as -56 and returns as 200.
  return uint8_t(GetInt8());
}
uint16_t VariantEx::GetUInt16() const {
  return IsText() ? uint16_t(TextToInt32(Text())) : VariantBase::GetUInt16();
}
// The low 32 bits of the 64-bit reading.
uint32_t VariantEx::GetUInt32() const {
  return IsText() ? uint32_t(TextToInt64(Text())) : VariantBase::GetUInt32();
}
uint64_t VariantEx::GetUInt64() const {
  return IsText() ? uint64_t(TextToInt64(Text())) : VariantBase::GetUInt64();
}
float VariantEx::GetFloat() const {
  return IsText() ? float(TextToDouble(Text())) : VariantBase::GetFloat();
}
double VariantEx::GetDouble() const {
  return IsText() ? TextToDouble(Text()) : VariantBase::GetDouble();
}

// ---- Arrays ------------------------------------------------------------------------------

VariantEx& VariantEx::SetArray(const VariantEx* const* values, uint32_t count) {
  // Each pointer is converted singly, because the VariantBase part need not start at the VariantEx
  // object's own address.
  std::vector<const VariantBase*> pointers(values, values + count);
  VariantBase::SetArray(pointers.data(), count);
  return *this;
}

VariantEx& VariantEx::SetArray(const VariantEx* values, uint32_t count) {
  std::vector<const VariantBase*> pointers(count);
  // Taking each address here steps by the size of VariantEx; walking the array through a
  // VariantBase pointer would step by the wrong size.
  for (uint32_t i = 0; i < count; ++i) pointers[i] = &values[i];
  VariantBase::SetArray(pointers.data(), count);
  return *this;
}

// The element is read into `out` with the VariantBase rule, its bytes in a buffer of its own.
int32_t VariantEx::GetArrayItem(uint32_t index, VariantEx& out) const {
  // The cast picks the base overload only. Virtual calls on out still reach VariantEx, so its
  // payload comes from the Allocate above.
  return VariantBase::GetArrayItem(index, static_cast<VariantBase&>(out));
}

// ---- Ordering ----------------------------------------------------------------------------

bool VariantEx::IsLess(const VariantEx& other) const {
  return IsLessAt(other, 1);
}

bool VariantEx::IsLessAt(const VariantEx& other, uint32_t depth) const {
  const VariantType type = m_type;
  if (type != other.m_type) {
    // Empty is ordered by type code rather than by number, so it does not tie with a numeric 0.
    if (type == VariantType::Empty || other.m_type == VariantType::Empty) {
      return Code(type) < Code(other.m_type);
    }
    // Mixed types meet as doubles: Int32 5 and Double 5.0 are neither less than the other, and
    // Compare gives 0.
    return GetDouble() < other.GetDouble();  // a text compares by the number it reads as
  }
  switch (type) {
    case VariantType::Int8:
    case VariantType::Int16:
    case VariantType::Int32:
    case VariantType::Int64:
      // Stored bits are zero-extended, so Int8 -1 is held as 0xFF and would sort above 1 if
      // compared raw; the getter restores the sign.
      return VariantBase::GetInt64() < other.VariantBase::GetInt64();
    case VariantType::UInt8:
    case VariantType::UInt16:
    case VariantType::UInt32:
    case VariantType::UInt64:
      return m_value < other.m_value;
    case VariantType::String:
      // Variants that share one buffer have the same text address and are settled without reading
      // the text.
      return Text() != other.Text() &&
             std::strcmp(Text(), other.Text()) < 0;  // strcmp compares bytes as unsigned
    case VariantType::Array:
      // Elements are read as VariantEx, so these same rules apply inside nested arrays, with depth
      // bounding the recursion.
      return ArrayLess(*this, other, depth);
    default:
      return VariantBase::IsLess(other);
  }
}

int32_t VariantEx::Compare(const VariantEx& other) const {
  if (IsLess(other)) return -1;
  return other.IsLess(*this) ? 1 : 0;
}

// ---- Text forms --------------------------------------------------------------------------

NarrowString VariantEx::ToNarrowString() const {
  const uint64_t bits = m_value;
  switch (m_type) {
    case VariantType::Empty:
      return NarrowString("<empty>");
    case VariantType::Bool:
      return NarrowString(uint8_t(bits) != 0 ? "true" : "false");
    case VariantType::Int8: {
      // Widened with its sign: a negative value shows the eight digits of its 32-bit form.
      const int32_t value = int8_t(uint8_t(bits));
      return NarrowString::Format("%I32d (0x%02X)", value, value);
    }
    case VariantType::UInt8:
      return NarrowString::Format("%I32u (0x%02X)", uint32_t(uint8_t(bits)), uint32_t(uint8_t(bits)));
    case VariantType::Int16: {
      // As with Int8, 10 shows as "10 (0x000A)" and -2 as "-2 (0xFFFFFFFE)".
      const int32_t value = int16_t(uint16_t(bits));
      return NarrowString::Format("%I32d (0x%04X)", value, value);
    }
    case VariantType::UInt16:
      return NarrowString::Format("%I32u (0x%04X)", uint32_t(uint16_t(bits)),
                                  uint32_t(uint16_t(bits)));
    case VariantType::Int32:
      return NarrowString::Format("%I32d (0x%08X)", int32_t(uint32_t(bits)), uint32_t(bits));
    case VariantType::UInt32:
      return NarrowString::Format("%I32u (0x%08X)", uint32_t(bits), uint32_t(bits));
    case VariantType::Float:
      return NarrowString::Format("%f", double(VariantBase::GetFloat()));
    case VariantType::Double:
      return NarrowString::Format("%lf", VariantBase::GetDouble());
    case VariantType::Int64:
      // Padded to sixteen digits, the pattern of the narrower widths.
      return NarrowString::Format("%I64d (0x%016I64X)", int64_t(bits), bits);
    case VariantType::UInt64:
    case VariantType::Pointer:
    case VariantType::Pointer2:
    // For the pointer and buffer types the bits are an address, so the text shows where the
    // payload is and not its contents.
    case VariantType::Buffer:
      return NarrowString::Format("%I64X", bits);
    case VariantType::String:
      return NarrowString(Text());
    case VariantType::Array:
      return FormatArray(0);
  }
  return NarrowString();
}

// Recurses with ToNarrowString, level 0 being the outermost array. An array of Int8 5 and String
// "a" gives "array(2):", then "  [0] 5 (0x05)" and "  [1] a" on lines of their own.
NarrowString VariantEx::FormatArray(uint32_t level) const {
  if (m_type != VariantType::Array) return ToNarrowString();
  const uint32_t count = GetArrayCount();
  if (count == 0) return NarrowString("<empty array>");
  std::string indent;
  for (uint32_t i = 0; i <= level; ++i) indent += "  ";
  std::string text = NarrowString::Format("array(%u):", count).GetString();
  // At the nesting limit only the heading is written, which bounds the recursion.
  if (level + 1 >= kMaxArrayNesting) return NarrowString(text.c_str());
  VariantRecordWalker walk = WalkElements();
  VariantEx element;
  // The walk ends the loop, not count. One element object serves all rounds, since ReadNextElement
  // clears it before each read.
  for (uint32_t i = 0; ReadNextElement(walk, element); ++i) {
    text += '\n';
    text += indent;
    text += '[';
    text += std::to_string(i);
    text += "] ";
    text += element.FormatArray(level + 1).GetString();
  }
  return NarrowString(text.c_str());
}

WideString VariantEx::ToString() const {
  return WideString(ToNarrowString());
}

bool LVariantEx::IsEqual(const LRefCountedObject* other) const {
  // A null pointer or an object of another class fails the cast and compares as unequal.
  const auto* value = dynamic_cast<const LVariantEx*>(other);
  return value != nullptr && VariantEx::IsEqual(*value);
}

}  // namespace ZQ
