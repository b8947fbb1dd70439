// VariantBase.cpp: the value rules shared by every variant class: getters, equality and
// ordering, the serialized record and the array walk.
#include "zq/base/VariantBase.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <typeinfo>
#include <vector>

#include "zq/base/Exception.h"

namespace ZQ {

// Keeps a typed value as a type code, a 64-bit field and a size; the field holds either the bits
// of a scalar or the address of a payload. Setters drop the old contents through Clear and then
// store zero-extended bits or a fresh copy, while getters switch on the type code and convert. An
// array is a payload of serialized records, so packing one goes through Serialize and reading an
// element goes through a record walk and Deserialize. Ordering compares like types directly and
// sends unlike types through a separate rule by doubles, raw bytes or wide integers. Input that
// may lie inside the variant's own payload has to be copied out before Clear frees that payload.
static_assert(std::endian::native == std::endian::little,
              "the value field keeps a scalar in its first bytes");

namespace {

// Both powers of two are exact as doubles, while INT64_MAX and UINT64_MAX are not. That is why the
// range checks use a strict "less than" against these values.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// Float-to-integer conversions of a value already rounded (x + 0.5 or x - 0.5), truncating
// toward zero. Out of range and NaN give the platform's "integer indefinite" results.
int32_t TruncateToInt32(double rounded) {
  // The lower bound is exclusive and one below INT32_MIN because the cast truncates: -2147483648.9
  // still becomes -2147483648. Writing the test as a negated "in range" also catches NaN, for
  // which both comparisons are false.
  if (!(rounded > -2147483649.0 && rounded < 2147483648.0)) return INT32_MIN;
  return int32_t(rounded);
}
int64_t TruncateToInt64(double rounded) {
  // Here the lower bound is inclusive: doubles of this size are more than 1 apart, so none lies
  // between -2^63 - 1 and -2^63.
  if (!(rounded >= -kTwoTo63 && rounded < kTwoTo63)) return INT64_MIN;
  return int64_t(rounded);
}
// Through the signed 64-bit conversion, keeping its low half.
uint32_t TruncateToUInt32(double rounded) {
  // A negative value wraps: -1.0 arrives as -1.5, truncates to -1 and gives 4294967295. NaN and
  // values beyond 64 bits become INT64_MIN, whose low half is 0.
  return uint32_t(uint64_t(TruncateToInt64(rounded)));
}
uint64_t TruncateToUInt64(double rounded) {
  // Only this branch can return values from 2^63 up to 2^64, which the signed conversion cannot
  // hold. Negative values take the signed path and wrap, so -1.5 gives 18446744073709551615; NaN
  // and values from 2^64 up give 2^63.
  if (rounded >= 0.0 && rounded < kTwoTo64) return uint64_t(rounded);
  return uint64_t(TruncateToInt64(rounded));
}

double RoundHalfAway(double x) {
  // The later truncation completes the rounding: 2.5 becomes 3.0 and then 3, 2.4 becomes 2.9 and
  // then 2, and -2.5 becomes -3.0 and then -3.
  return x < 0 ? x - 0.5 : x + 0.5;
}
float RoundHalfAway(float x) {
  // The sum itself is rounded to single precision. For 8388609.0f the neighbours are 1 apart, so
  // adding 0.5f gives 8388610, where the double overload would keep 8388609.5.
  return x < 0 ? x - 0.5f : x + 0.5f;
}

// The integer getter of width Int on a Float or Double value: rounded in double precision
// and converted through a signed 32-bit integer for the narrow getters, to unsigned 32 bits
// for GetUInt32, to 64 bits (a Float rounded in single precision) for the wide ones.
template <class Int, class Real>
Int RealToInteger(Real value) {
  if constexpr (sizeof(Int) == 8) {
    const double rounded = double(RoundHalfAway(value));
    if constexpr (std::is_signed_v<Int>) {
      return TruncateToInt64(rounded);
    } else {
      return TruncateToUInt64(rounded);
    }
  } else {
    const double rounded = RoundHalfAway(double(value));
    if constexpr (std::is_same_v<Int, uint32_t>) {
      return TruncateToUInt32(rounded);
    } else {
      // Narrow results keep the low bytes of the 32-bit integer: 300.0 read as int8_t is 300 and
      // then 44. A value outside the 32-bit range becomes INT32_MIN, whose low 16 bits are 0, so
      // the 8- and 16-bit getters read 0.
      return Int(TruncateToInt32(rounded));
    }
  }
}

// A Float occupies the low 32 bits of the value field; the upper half is dropped before the bits
// are reinterpreted.
float FloatOf(uint64_t bits) {
  return std::bit_cast<float>(uint32_t(bits));
}
double DoubleOf(uint64_t bits) {
  return std::bit_cast<double>(bits);
}

// Orders two byte strings: the shorter first, equal lengths by the first differing byte
// taken as unsigned.
bool BytesLess(const void* a, uint32_t aSize, const void* b, uint32_t bSize) {
  if (aSize != bSize) return aSize < bSize;
  // Returning here keeps memcmp away from the null pointer that an empty payload may have.
  if (aSize == 0) return false;
  return std::memcmp(a, b, aSize) < 0;
}

// The result 0 doubles as the answer "not a scalar" for the empty value, the pointers and the
// owned payloads. GetData relies on that to tell inline values from referenced ones.
uint32_t ScalarWidth(VariantType type) {
  switch (type) {
    case VariantType::Bool:
    case VariantType::Int8:
    case VariantType::UInt8:
      return 1;
    case VariantType::Int16:
    case VariantType::UInt16:
      return 2;
    case VariantType::Int32:
    case VariantType::UInt32:
    case VariantType::Float:
      return 4;
    case VariantType::Double:
    case VariantType::Int64:
    case VariantType::UInt64:
      return 8;
    default:
      return 0;
  }
}

bool IsReal(VariantType type) {
  return type == VariantType::Float || type == VariantType::Double;
}

// The index is the type code used by records of the old format, so the order of the entries is
// part of that format. For example, old code 2 is Int32 and old code 9 is String.
constexpr VariantType kOldNumbering[] = {
    VariantType::Empty,   VariantType::Bool,     VariantType::Int32,  VariantType::Int64,
    VariantType::Float,   VariantType::Double,   VariantType::Pointer, VariantType::Pointer2,
    VariantType::Buffer,  VariantType::String,   VariantType::Array,
};

}  // namespace

std::optional<VariantType> DecodeRecordType(uint32_t format, uint32_t type) {
  if (format == kVariantRecordFormat) {
    // The code is compared unsigned, so a negative code in a record shows up as a huge number and
    // is refused before the cast to the enum.
    if (type >= uint32_t(kVariantTypeCount)) return std::nullopt;
    return VariantType(int32_t(type));
  }
  if (format == kVariantRecordFormatOld) {
    if (type >= std::size(kOldNumbering)) return std::nullopt;
    return kOldNumbering[type];
  }
  return std::nullopt;
}

// ---- Life --------------------------------------------------------------------------------

VariantBase::VariantBase(const VariantBase& source) : IVariant(), IVariantT<VariantBase>() {
  // During construction this call resolves to VariantBase's own CopyFrom, even when a derived
  // object is being built. CopyFrom begins with Clear, which reads m_type, so the fields must
  // already describe an empty value here.
  CopyFrom(source);
}

VariantBase::VariantBase(const IVariant& source) {
  Assign(source);
}

VariantBase::~VariantBase() {
  // A derived class has already cleared its own payload; only a heap payload is left here.
  if (OwnsPayload(m_type)) VariantBase::Free(Payload());
}

void* VariantBase::Allocate(uint32_t size) {
  // The trailing parentheses zero the block, which is what gives SetBuffer its zero-filled result
  // for null data. A size of 0 still yields a non-null block that has to be freed.
  return new char[size]();
}

void VariantBase::Free(void* payload) {
  delete[] static_cast<char*>(payload);
}

void VariantBase::Clear() {
  // The type code decides about freeing, not the size: a Buffer of size 0 still owns a block,
  // while an empty Array has a null payload, which delete[] accepts. The release must come before
  // m_value is reset, because that field holds the address.
  if (OwnsPayload(m_type)) Free(Payload());
  m_value = 0;
  m_size = 0;
  m_type = VariantType::Empty;
}

// Tests whether two half-open ranges overlap, on integers because ordering unrelated pointers is
// unspecified. With a payload of 16 bytes at 1000, data at 1015 overlaps and data at 1016 does
// not; 10 bytes at 990 end exactly at 1000 and do not overlap either. A size of 0 is treated as
// one byte.
bool VariantBase::AliasesPayload(const void* data, size_t size) const {
  if (!OwnsPayload(m_type) || m_size == 0 || data == nullptr) return false;
  const auto begin = uintptr_t(m_value);
  const auto at = uintptr_t(data);
  return at < begin + m_size && begin < at + std::max<size_t>(size, 1);
}

// ---- Setters -----------------------------------------------------------------------------

VariantType VariantBase::SetScalar(uint64_t bits, VariantType type) {
  // Clear also leaves m_size at 0, and it stays 0 for scalars: their width comes from the type
  // code through ScalarWidth.
  Clear();
  m_value = bits;
  return m_type = type;
}
VariantType VariantBase::SetBool(bool value) {
  return SetScalar(value ? 1 : 0, VariantType::Bool);
}
VariantType VariantBase::SetInt8(int8_t value) {
  // Going through the unsigned type of the same width keeps the upper bytes zero: -1 is stored as
  // FF, not as eight FF bytes. Getters extend the sign again when they read it. The wider signed
  // setters do the same.
  return SetScalar(uint8_t(value), VariantType::Int8);
}
VariantType VariantBase::SetUInt8(uint8_t value) {
  return SetScalar(value, VariantType::UInt8);
}
VariantType VariantBase::SetInt16(int16_t value) {
  return SetScalar(uint16_t(value), VariantType::Int16);
}
VariantType VariantBase::SetUInt16(uint16_t value) {
  return SetScalar(value, VariantType::UInt16);
}
VariantType VariantBase::SetInt32(int32_t value) {
  return SetScalar(uint32_t(value), VariantType::Int32);
}
VariantType VariantBase::SetUInt32(uint32_t value) {
  return SetScalar(value, VariantType::UInt32);
}
VariantType VariantBase::SetFloat(float value) {
  return SetScalar(std::bit_cast<uint32_t>(value), VariantType::Float);
}
VariantType VariantBase::SetDouble(double value) {
  return SetScalar(std::bit_cast<uint64_t>(value), VariantType::Double);
}
VariantType VariantBase::SetInt64(int64_t value) {
  return SetScalar(uint64_t(value), VariantType::Int64);
}
VariantType VariantBase::SetUInt64(uint64_t value) {
  return SetScalar(value, VariantType::UInt64);
}

VariantType VariantBase::SetBuffer(const void* data, uint32_t size) {
  // Bytes taken from this variant's own payload are saved before Clear frees it.
  std::vector<unsigned char> saved;
  if (data != nullptr && AliasesPayload(data, size)) {
    saved.assign(static_cast<const unsigned char*>(data),
                 static_cast<const unsigned char*>(data) + size);
    data = saved.data();
  }
  Clear();
  // This runs for size 0 too, so an empty Buffer owns a block of its own. If the allocation
  // throws, Clear has already left the variant empty, so no stale address remains.
  void* payload = Allocate(size);
  if (data != nullptr && size != 0 && payload != nullptr) std::memcpy(payload, data, size);
  m_value = uintptr_t(payload);
  m_size = size;
  return m_type = VariantType::Buffer;
}

VariantType VariantBase::SetString(const char* text) {
  if (text == nullptr) text = "";
  const size_t length = std::strlen(text);
  // The stored size counts the terminator, so length + 1 must fit in 32 bits. The longest accepted
  // text has 4294967294 characters and a size of UINT32_MAX.
  if (length >= UINT32_MAX) ThrowBadAlloc();
  // Declared outside the branch because text may point into it until SetBuffer has copied the
  // bytes.
  std::string saved;
  if (AliasesPayload(text, length + 1)) {
    saved.assign(text, length);
    text = saved.c_str();
  }
  Clear();
  // Through the interface, so that a derived class's payload is used.
  SetBuffer(text, uint32_t(length + 1));
  // SetBuffer has just marked the value as a Buffer, so the code is changed afterwards. "abc" ends
  // up as a String of size 4, and null text as a String of size 1.
  return m_type = VariantType::String;
}

VariantType VariantBase::CopyFrom(const VariantBase& source) {
  // Without this check Clear would free the payload that is about to be copied.
  if (&source == this) return m_type;
  Clear();
  const VariantType type = source.m_type;
  if (OwnsPayload(type)) {
    // An owned payload is never shared; an empty one is not carried over at all.
    if (source.m_size != 0) {
      void* payload = Allocate(source.m_size);
      // Clear has already run, so the code returned here is Empty.
      if (payload == nullptr) return m_type;
      std::memcpy(payload, source.Payload(), source.m_size);
      m_value = uintptr_t(payload);
      m_size = source.m_size;
    }
  } else {
    // Pointer values copy the address and the size only, so both variants then refer to the same
    // memory, which neither of them frees.
    m_value = source.m_value;
    m_size = source.m_size;
  }
  return m_type = type;
}

VariantType VariantBase::Assign(const IVariant& source) {
  // IVariant is a virtual base, so only dynamic_cast can go down from it to VariantBase. Any other
  // implementation converts itself into this object through its CopyTo.
  if (const auto* base = dynamic_cast<const VariantBase*>(&source)) return CopyFrom(*base);
  source.CopyTo(*this);
  return m_type;
}

VariantBase& VariantBase::CopyTo(VariantBase& target) const {
  target.CopyFrom(*this);
  return target;
}

// Works in two passes: it adds up the record sizes, then serializes the values back to back into a
// temporary block. An Int32 and the String "ab" take 12 + 4 and 12 + 3 bytes, 31 in total. The
// callback `at` hides whether the caller has an array of pointers or of objects. Each value must
// report the same size in both passes, since the second one places the records by it.
template <class At>
void VariantBase::PackArray(uint32_t count, At at) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) total += at(i).GetSerializedSize();
  // The sum is kept in 64 bits so that it cannot wrap. Room for one more header is held back
  // because the array itself is serialized as a record with these bytes as its value.
  if (total > UINT32_MAX - kVariantRecordHeaderSize) ThrowBadAlloc();
  // The values are serialized before this variant changes, so one of them may be this one.
  std::vector<unsigned char> records(size_t(total), 0);
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const IVariant& value = at(i);
    const uint32_t size = value.GetSerializedSize();
    if (value.Serialize(records.data() + offset, uint32_t(total) - offset) < 0) {
      // Only a Pointer without bytes fails, and it reserved exactly one header: leave an
      // empty record there so the walk over the payload stays well formed.
      StoreRecordHeader(records.data() + offset, kVariantRecordHeaderSize, VariantType::Empty);
    }
    offset += size;
  }
  Clear();
  // With no records the payload stays null and the size 0, which is still a valid Array, distinct
  // from the empty value.
  if (total != 0) {
    void* payload = Allocate(uint32_t(total));
    std::memcpy(payload, records.data(), size_t(total));
    m_value = uintptr_t(payload);
    m_size = uint32_t(total);
  }
  m_type = VariantType::Array;
}

VariantType VariantBase::SetArray(const IVariant* const* values, uint32_t count) {
  // Every value serializes the way its own CopyTo into a VariantBase would.
  PackArray(count, [values](uint32_t i) -> const IVariant& { return *values[i]; });
  return m_type;
}

VariantBase& VariantBase::SetArray(const VariantBase* const* values, uint32_t count) {
  PackArray(count, [values](uint32_t i) -> const IVariant& { return *values[i]; });
  return *this;
}

VariantBase& VariantBase::SetArray(const VariantBase* values, uint32_t count) {
  PackArray(count, [values](uint32_t i) -> const IVariant& { return values[i]; });
  return *this;
}

// ---- Reading -----------------------------------------------------------------------------

const void* VariantBase::GetData(uint32_t& size) const {
  const uint32_t width = ScalarWidth(m_type);
  if (width != 0) {
    size = width;
    // This points into the variant itself, so it is only good while the variant lives and keeps
    // its value. The scalar sits in the first bytes of the field because of the little-endian
    // requirement.
    return &m_value;
  }
  if (Code(m_type) >= Code(VariantType::Pointer) && Code(m_type) <= Code(VariantType::Array)) {
    size = m_size;
    return Payload();
  }
  size = 0;
  return nullptr;
}

// Differs from GetData in what it withholds: a Pointer2 and an Array report null and 0 here,
// although GetData returns their bytes and size.
const void* VariantBase::GetDataPtr(uint32_t& size) const {
  switch (m_type) {
    case VariantType::Pointer:
    case VariantType::Buffer:
    case VariantType::String:
      size = m_size;
      return Payload();
    case VariantType::Empty:
    case VariantType::Pointer2:
    case VariantType::Array:
      size = 0;
      return nullptr;
    default:
      return GetData(size);
  }
}

const char* VariantBase::GetString() const {
  return m_type == VariantType::String ? static_cast<const char*>(Payload()) : nullptr;
}

// Reads at most `width` bytes and fills the missing ones with zero. A Buffer holding 01 02 read as
// 32 bits gives 0201 hex, which is 513; with longer payloads only the first bytes count.
uint64_t VariantBase::PayloadBits(uint32_t width) const {
  uint64_t bits = 0;
  const uint32_t present = std::min(width, m_size);
  if (Payload() != nullptr && present != 0) std::memcpy(&bits, Payload(), present);
  return bits;
}

template <class Int>
Int VariantBase::IntegerValue() const {
  switch (m_type) {
    case VariantType::Bool:
      // The stored byte may be something other than 0 or 1, because Deserialize copies it as it
      // is. A stored 5 reads as 1 through the one-byte getters and as 5 through the wider ones.
      if constexpr (sizeof(Int) == 1) return (m_value & 0xFF) != 0 ? 1 : 0;
      return Int(uint8_t(m_value));
    case VariantType::Int8:
      // The one exception to sign extension: GetUInt16 zero-extends the byte.
      if constexpr (std::is_same_v<Int, uint16_t>) return Int(uint8_t(m_value));
      // The inner casts pick out the low byte and give it back its sign before widening. A stored
      // FF reads as -1 through GetInt32 and as 4294967295 through GetUInt32, but as 255 through
      // GetUInt16.
      return Int(int8_t(uint8_t(m_value)));
    case VariantType::UInt8:
      return Int(uint8_t(m_value));
    case VariantType::Int16:
      return Int(int16_t(uint16_t(m_value)));
    case VariantType::UInt16:
      return Int(uint16_t(m_value));
    case VariantType::Int32:
      return Int(int32_t(uint32_t(m_value)));
    case VariantType::UInt32:
      return Int(uint32_t(m_value));
    case VariantType::Int64:
      return Int(int64_t(m_value));
    case VariantType::UInt64:
      return Int(m_value);
    case VariantType::Float:
      return RealToInteger<Int>(FloatOf(m_value));
    case VariantType::Double:
      return RealToInteger<Int>(DoubleOf(m_value));
    case VariantType::Pointer:
    case VariantType::Pointer2:
    case VariantType::Buffer:
      return Int(PayloadBits(sizeof(Int)));
    case VariantType::String:
      // Text is not parsed here: a String reads as its length without the terminator, so "123"
      // gives 3.
      return Int(m_size != 0 ? m_size - 1 : 0);
    default:
      return 0;
  }
}

bool VariantBase::GetBool() const {
  switch (m_type) {
    case VariantType::Float:
      return FloatOf(m_value) != 0.0f;  // NaN counts as true
    case VariantType::Double:
      return DoubleOf(m_value) != 0.0;
    case VariantType::Pointer:
    case VariantType::Pointer2:
      return Payload() != nullptr;
    case VariantType::Buffer:
    case VariantType::Array:
      return m_size != 0;
    case VariantType::String:
      // A size of 1 is the terminator alone, so empty text reads as false.
      return m_size > 1;
    default:
      return m_value != 0 && m_type != VariantType::Empty;
  }
}

int8_t VariantBase::GetInt8() const {
  return IntegerValue<int8_t>();
}
int16_t VariantBase::GetInt16() const {
  return IntegerValue<int16_t>();
}
int32_t VariantBase::GetInt32() const {
  return IntegerValue<int32_t>();
}
int64_t VariantBase::GetInt64() const {
  return IntegerValue<int64_t>();
}
// The low byte of GetInt8, for every code.
uint8_t VariantBase::GetUInt8() const {
  return uint8_t(IntegerValue<int8_t>());
}
uint16_t VariantBase::GetUInt16() const {
  return IntegerValue<uint16_t>();
}
uint32_t VariantBase::GetUInt32() const {
  return IntegerValue<uint32_t>();
}
uint64_t VariantBase::GetUInt64() const {
  return IntegerValue<uint64_t>();
}

double VariantBase::GetDouble() const {
  switch (m_type) {
    case VariantType::Bool:
    case VariantType::UInt8:
    case VariantType::UInt16:
    case VariantType::UInt32:
    case VariantType::UInt64:
      // The upper bytes of the field are zero for these types, so it converts directly whatever
      // the width. The signed types below need their sign extended first.
      return double(m_value);
    case VariantType::Int8:
    case VariantType::Int16:
    case VariantType::Int32:
    case VariantType::Int64:
      return double(IntegerValue<int64_t>());
    case VariantType::Float:
      return double(FloatOf(m_value));
    case VariantType::Double:
      return DoubleOf(m_value);
    case VariantType::Pointer:
    case VariantType::Pointer2:
    case VariantType::Buffer:
    case VariantType::String:
      return double(GetInt64());  // through the interface
    default:
      return 0.0;
  }
}

float VariantBase::GetFloat() const {
  switch (m_type) {
    case VariantType::Float:
      return FloatOf(m_value);
    // Converted in one step: through double, a 64-bit value would be rounded twice.
    case VariantType::Int64:
      return float(IntegerValue<int64_t>());
    case VariantType::UInt64:
      return float(m_value);
    case VariantType::Pointer:
    case VariantType::Pointer2:
    case VariantType::Buffer:
    case VariantType::String:
      // A Buffer or pointer contributes at most its first four bytes here, while GetDouble goes
      // through GetInt64 and takes up to eight.
      return float(GetInt32());  // through the interface
    default:
      // The qualified call keeps to this class's conversion even if a derived class overrides
      // GetDouble. The integers that get here have at most 32 bits and are exact as doubles, so
      // rounding happens only once.
      return float(VariantBase::GetDouble());
  }
}

bool VariantBase::IsNegative() const {
  switch (m_type) {
    case VariantType::Int8:
    case VariantType::Int16:
    case VariantType::Int32:
    case VariantType::Int64:
      return IntegerValue<int64_t>() < 0;
    case VariantType::Float:
      // Negative zero and NaN both count as not negative.
      return FloatOf(m_value) < 0.0f;
    case VariantType::Double:
      return DoubleOf(m_value) < 0.0;
    default:
      return false;
  }
}

// ---- Arrays ------------------------------------------------------------------------------

uint32_t VariantBase::GetArrayCount() const {
  // The count is not stored, so each call steps through the records again.
  VariantRecordWalker walk = WalkElements();
  const unsigned char* record;
  uint32_t available;
  uint32_t count = 0;
  while (walk.Next(record, available)) ++count;
  return count;
}

int32_t VariantBase::GetArrayItem(uint32_t index, VariantBase& out) const {
  // Writing straight into this variant would free the payload while the record is still being read
  // from it. The element is therefore decoded into a temporary first; if the index is out of range
  // the temporary is empty, and so is this variant afterwards.
  if (&out == this) {
    VariantBase item;
    const int32_t result = GetArrayItem(index, item);
    out.CopyFrom(item);
    return result;
  }
  VariantRecordWalker walk = WalkElements();
  const unsigned char* record;
  uint32_t available;
  // Runs index + 1 times, leaving `record` on the wanted element. Records vary in length, so an
  // element can only be reached by passing over those before it.
  for (uint32_t i = 0; i <= index; ++i) {
    if (!walk.Next(record, available)) {
      out.Clear();
      return -1;
    }
  }
  // Deserialize leaves its target untouched when it rejects a header, so without this Clear `out`
  // could keep its earlier value while 0 is returned.
  out.Clear();
  static_cast<void>(out.Deserialize(record, available));  // not reported, by contract
  return 0;
}

// ---- Records -----------------------------------------------------------------------------

uint32_t VariantBase::GetSerializedSize() const {
  uint32_t size;
  GetData(size);
  // A value too large for a record (a Pointer's size is its owner's word) gives the largest
  // size, which Serialize refuses, never a 32-bit sum wrapped to a small one.
  return uint32_t(std::min<uint64_t>(uint64_t(kVariantRecordHeaderSize) + size, UINT32_MAX));
}

int32_t VariantBase::Serialize(void* out, uint32_t room) const {
  uint32_t size;
  const void* bytes = GetData(size);
  const bool pointer = m_type == VariantType::Pointer || m_type == VariantType::Pointer2;
  // The record carries the bytes a pointer refers to, not its address, so a pointer with size 0
  // has nothing to store. Deserialize would refuse such a record as well.
  if (out == nullptr || (pointer && size == 0)) return E_FAIL;
  const uint64_t total = uint64_t(kVariantRecordHeaderSize) + size;
  // The byte count is returned as a signed 32-bit number whose negative values mean failure, hence
  // the INT32_MAX limit. Nothing has been written to `out` before this check passes.
  if (room < total || total > uint64_t(INT32_MAX)) return E_FAIL;
  auto* target = static_cast<unsigned char*>(out);
  StoreRecordHeader(target, uint32_t(total), m_type);
  if (size != 0) std::memcpy(target + kVariantRecordHeaderSize, bytes, size);
  return int32_t(total);
}

ZQRESULT VariantBase::Deserialize(const void* record, uint32_t available) {
  if (record == nullptr || available < kVariantRecordHeaderSize) return E_FAIL;
  const auto* bytes = static_cast<const unsigned char*>(record);
  const VariantRecordHeader header = LoadRecordHeader(bytes);
  // The total counts the header too, so a total of 16 means 4 value bytes. Bytes beyond the total
  // are ignored, which lets a record be read from the middle of an array payload.
  if (header.totalSize < kVariantRecordHeaderSize || available < header.totalSize) return E_FAIL;
  const std::optional<VariantType> decoded = DecodeRecordType(header.format, header.type);
  if (!decoded) return E_FAIL;
  const VariantType type = *decoded;
  const uint32_t length = header.totalSize - kVariantRecordHeaderSize;

  // Only the empty value and an empty array may come without value bytes. Up to this point a
  // refused record has left the variant unchanged.
  if (length == 0) {
    if (type != VariantType::Empty && type != VariantType::Array) return E_FAIL;
    Clear();
    m_type = type;
    return S_OK;
  }
  if (type == VariantType::Empty) return E_FAIL;

  // A record read out of this variant's own payload is saved before Clear frees it.
  std::vector<unsigned char> saved;
  if (AliasesPayload(bytes, header.totalSize)) {
    saved.assign(bytes, bytes + header.totalSize);
    bytes = saved.data();
  }
  // Taken only after `bytes` may have been redirected to the saved copy; an address computed
  // earlier would point into the payload that Clear frees.
  const unsigned char* value = bytes + kVariantRecordHeaderSize;
  Clear();
  switch (type) {
    case VariantType::Pointer:
    case VariantType::Pointer2:
    case VariantType::Buffer:
    case VariantType::Array:
      // Pointers come back as Buffers holding the bytes, which the result reports.
      SetBuffer(value, length);
      if (type == VariantType::Array) m_type = VariantType::Array;
      break;
    case VariantType::String: {
      // The text ends at its first terminator, or at the record's end without one.
      const auto* text = reinterpret_cast<const char*>(value);
      const void* terminator = std::memchr(text, 0, length);
      if (terminator != nullptr) {
        // The terminator was found inside the record, so the length scan in SetString cannot run
        // past it. The bytes "ab", 0, "cd" give the text "ab" with size 3.
        SetString(text);
      } else {
        // The temporary string supplies the missing terminator and lives until the call has
        // returned.
        SetString(std::string(text, length).c_str());
      }
      break;
    }
    default:
      if (ScalarWidth(type) == length) {
        uint64_t bits = 0;
        std::memcpy(&bits, value, length);
        m_value = bits;
        m_type = type;
      }
      break;
  }
  // Two cases end with a different code. A scalar whose length does not match its width, such as
  // an Int32 with 2 bytes, leaves the variant empty. A pointer record leaves a filled Buffer, so
  // E_FAIL does not always mean that nothing was loaded.
  return m_type == type ? S_OK : E_FAIL;
}

// ---- Comparison --------------------------------------------------------------------------

bool VariantBase::IsEqual(const VariantBase& other) const {
  if (m_type != other.m_type) return false;
  switch (m_type) {
    case VariantType::Empty:
      return true;
    case VariantType::Float:
      // Compared as numbers rather than bits: 0.0 equals -0.0, and a NaN is not equal even to
      // itself.
      return FloatOf(m_value) == FloatOf(other.m_value);
    case VariantType::Double:
      return DoubleOf(m_value) == DoubleOf(other.m_value);
    case VariantType::Pointer:
    case VariantType::Pointer2:
      // Pointers are equal by address and size; the bytes they refer to are not looked at.
      return m_value == other.m_value && m_size == other.m_size;
    case VariantType::Buffer:
    case VariantType::String:
    case VariantType::Array:
      return m_size == other.m_size &&
             (m_size == 0 || std::memcmp(Payload(), other.Payload(), m_size) == 0);
    default: {
      // Keeps just the bytes that belong to the type: a width of 1 shifts by 56 and leaves FF, a
      // width of 8 shifts by 0 and keeps everything. A width of 0 would shift by 64, which is
      // undefined, so types without a scalar width need their own case above.
      const uint64_t mask = ~uint64_t(0) >> (64 - 8 * ScalarWidth(m_type));
      return (m_value & mask) == (other.m_value & mask);
    }
  }
}

bool VariantBase::IsLess(const VariantBase& other) const {
  return IsLessAt(other, 1);
}

bool VariantBase::PayloadLess(const VariantBase& other) const {
  return BytesLess(Payload(), m_size, other.Payload(), other.m_size);
}

bool VariantBase::IsLessAt(const VariantBase& other, uint32_t depth) const {
  if (m_type != other.m_type) return IsLessAcrossTypes(other);
  switch (m_type) {
    case VariantType::Empty:
      return false;
    case VariantType::Bool:
    case VariantType::UInt8:
      return uint8_t(m_value) < uint8_t(other.m_value);
    case VariantType::Int8:
      return int8_t(uint8_t(m_value)) < int8_t(uint8_t(other.m_value));
    case VariantType::Int16:
      return int16_t(uint16_t(m_value)) < int16_t(uint16_t(other.m_value));
    case VariantType::UInt16:
      return uint16_t(m_value) < uint16_t(other.m_value);
    case VariantType::Int32:
      return int32_t(uint32_t(m_value)) < int32_t(uint32_t(other.m_value));
    case VariantType::UInt32:
      return uint32_t(m_value) < uint32_t(other.m_value);
    case VariantType::Float:
      return FloatOf(m_value) < FloatOf(other.m_value);
    case VariantType::Double:
      return DoubleOf(m_value) < DoubleOf(other.m_value);
    case VariantType::Int64:
      return int64_t(m_value) < int64_t(other.m_value);
    case VariantType::UInt64:
      return m_value < other.m_value;
    case VariantType::Pointer:
    case VariantType::Pointer2:
      if (m_size != other.m_size) return m_size < other.m_size;
      return m_value < other.m_value;
    case VariantType::Buffer:
      return BytesLess(Payload(), m_size, other.Payload(), other.m_size);
    case VariantType::String: {
      // Length comes before content, so "b" sorts before "aa".
      if (m_size != other.m_size) return m_size < other.m_size;
      // Characters compare as signed bytes, unlike those of a Buffer: E9 counts as -23 and sorts
      // before "a", which is 97.
      const auto* a = static_cast<const signed char*>(Payload());
      const auto* b = static_cast<const signed char*>(other.Payload());
      for (uint32_t i = 0; i < m_size; ++i) {
        if (a[i] != b[i]) return a[i] < b[i];
      }
      return false;
    }
    case VariantType::Array:
      return ArrayLess(*this, other, depth);
  }
  return false;
}

bool VariantBase::IsLessAcrossTypes(const VariantBase& other) const {
  const int32_t a = Code(m_type);
  const int32_t b = Code(other.m_type);
  if (a == 0 || b == 0) return a < b;  // the empty value sorts before every other value
  // Codes up to Double hold integers of at most 32 bits or reals, all exact as doubles, so this
  // comparison loses nothing.
  if (a <= Code(VariantType::Double) && b <= Code(VariantType::Double)) {
    return GetDouble() < other.GetDouble();
  }
  if (a > Code(VariantType::UInt64) || b > Code(VariantType::UInt64)) {
    // Raw bytes: a scalar contributes its 8 value bytes, a payload its bytes.
    const bool mineScalar = a <= Code(VariantType::UInt64);
    const bool theirsScalar = b <= Code(VariantType::UInt64);
    // A scalar counts as 8 bytes whatever its own width. Since the shorter string sorts first, a
    // Buffer of 4 bytes comes before any scalar and one of 9 bytes after it.
    return BytesLess(mineScalar ? static_cast<const void*>(&m_value) : Payload(),
                     mineScalar ? 8 : m_size,
                     theirsScalar ? static_cast<const void*>(&other.m_value) : other.Payload(),
                     theirsScalar ? 8 : other.m_size);
  }
  // Both numeric and at least one of them 64-bit: signs first, then by the wide integers.
  const bool negative = IsNegative();
  const bool otherNegative = other.IsNegative();
  if (negative != otherNegative) return negative;
  if (IsReal(m_type)) {
    const double d = GetDouble();
    // The range test is needed because GetInt64 turns -1e19 into INT64_MIN, which would not be
    // less than an Int64 holding that same value. Within range the real is rounded before
    // comparing, so -2.6 counts as -3.
    if (d < 0) return d < -kTwoTo63 || GetInt64() < other.GetInt64();
    return !(d > kTwoTo64) && GetUInt64() < other.GetUInt64();
  }
  if (IsReal(other.m_type)) {
    // Mirror image of the branch above, with the real on the right: an Int64 of -5 is not less
    // than -1e19, and any integer is less than 1e20.
    const double d = other.GetDouble();
    if (d < 0) return !(d < -kTwoTo63) && GetInt64() < other.GetInt64();
    return d > kTwoTo64 || GetUInt64() < other.GetUInt64();
  }
  return GetDouble() < other.GetDouble();
}

int32_t VariantBase::Compare(const VariantBase& other) const {
  // A result of 0 means that neither side is less, which is weaker than IsEqual: an Int32 of 1 and
  // a Double of 1.0 compare as 0 but are not equal, and so does a Double NaN against a Double.
  if (IsLess(other)) return -1;
  return other.IsLess(*this) ? 1 : 0;
}

}  // namespace ZQ
