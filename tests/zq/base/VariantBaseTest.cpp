// VariantBase: the getter matrix, equality and ordering across kinds, the serialized record
// in both numberings, and reading records and array payloads that do not add up.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "VariantTestSupport.h"
#include "zq/base/Exception.h"
#include "zq/base/VariantBase.h"

namespace ZQ {
namespace {

using namespace ZQ::testing;

// NaN compares unequal even to itself, so rows holding it need SameReal for the getters and expect
// equal = false in the comparison table.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a value inside an expression: default-constructs it, hands it to the setter and returns
// it. This lets a table row call any SetXxx in its initializer.
VariantBase Make(const std::function<void(VariantBase&)>& set) {
  VariantBase value;
  set(value);
  return value;
}

// EXPECT is used because ASSERT needs a void function. If the read fails, the failure is recorded
// and the caller still gets whatever Deserialize left in the value.
VariantBase Read(const Bytes& record) {
  VariantBase value;
  EXPECT_EQ(value.Deserialize(record.data(), uint32_t(record.size())), S_OK);
  return value;
}

// The list is copied into a vector to give SetArray a contiguous pointer and count. The vector
// dies on return, so the result depends on SetArray having written the elements into the array's
// own payload. An empty list gives an Array of count 0, not an Empty value.
VariantBase ArrayOf(std::initializer_list<VariantBase> elements) {
  std::vector<VariantBase> values(elements);
  VariantBase array;
  array.SetArray(values.data(), uint32_t(values.size()));
  return array;
}

// Exact equality, with no tolerance, except that two NaNs count as the same. The expected
// single-precision results depend on this exactness.
bool SameReal(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

// One stored value and the answer expected from each of the eleven getters. The integer columns
// are 64 bits wide so that a row can spell its results without narrowing; the loop casts them to
// the getter's own type.
struct GetterRow {
  const char* what;
  VariantBase value;
  bool b;
  int64_t i8, i16, i32, i64;
  uint64_t u8, u16, u32, u64;
  double f, d;
};

// Reads each row's value through every getter, including those narrower, wider or of another sign
// than the stored kind. Integers are cut to their low bits: 0x123456789 gives 0x6789 = 26505 in 16
// bits and 0x89 in 8, which is 137 unsigned and -119 signed.
TEST(VariantBaseTest, GetterMatrix) {
  // Eight bytes, so that the widest getter stays inside the array when the Pointer row reads
  // through to it. The array has to outlive the rows because a Pointer designates this memory.
  const uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Little-endian with absent high bytes read as zero: 16 bits give 0x0201 = 513, and 32 or 64
  // bits give 0x030201 = 197121.
  const uint8_t three[3] = {1, 2, 3};
  // What the signed 32-bit and 64-bit getters answer for NaN or a double out of range. The
  // narrower getters and GetUInt32 expect 0, which matches the low bits of these minimums.
  const int64_t i32Min = INT32_MIN;
  const int64_t i64Min = INT64_MIN;
  const uint64_t u64Max = UINT64_MAX;
  // Three rows need care. A Bool byte of 2 reads as 1 in the 8-bit getters and as 2 in the wider
  // ones. The Float 8388609 becomes 8388610 in 64 bits, as adding 0.5 in single precision lands on
  // a tie and goes to the even neighbour. An Array is true, yet all its numbers are 0.
  const GetterRow rows[] = {
      {"empty", VariantBase(), false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"bool holding 2", Read(Record(1, 1, {2})), true, 1, 2, 2, 2, 1, 2, 2, 2, 2, 2},
      {"Int8 -1", Make([](VariantBase& v) { v.SetInt8(-1); }), true, -1, -1, -1, -1, 255, 255,
       0xFFFFFFFF, u64Max, -1, -1},
      {"UInt8 200", Make([](VariantBase& v) { v.SetUInt8(200); }), true, -56, 200, 200, 200, 200,
       200, 200, 200, 200, 200},
      {"Int16 -300", Make([](VariantBase& v) { v.SetInt16(-300); }), true, -44, -300, -300, -300,
       212, 65236, 0xFFFFFED4, 0xFFFFFFFFFFFFFED4, -300, -300},
      {"UInt32 0x80000001", Make([](VariantBase& v) { v.SetUInt32(0x80000001); }), true, 1, 1,
       -2147483647, 2147483649, 1, 1, 0x80000001, 0x80000001, 2147483648.0, 2147483649.0},
      {"Int64 0x123456789", Make([](VariantBase& v) { v.SetInt64(0x123456789); }), true, -119,
       26505, 591751049, 4886718345, 137, 26505, 591751049, 4886718345, 4886718464.0,
       4886718345.0},
      {"UInt64 max", Make([](VariantBase& v) { v.SetUInt64(UINT64_MAX); }), true, -1, -1, -1, -1,
       255, 65535, 0xFFFFFFFF, u64Max, 18446744073709551616.0, 18446744073709551616.0},
      // 2^60 + 2^36 + 1 and 2^63 + 2^39 + 1: through double they would land on a tie and round
      // to even, 2^60 and 2^63; in one step they round up.
      {"Int64 2^60 + 2^36 + 1 rounds once to single precision",
       Make([](VariantBase& v) { v.SetInt64(0x1000001000000001); }), true, 1, 1, 1,
       0x1000001000000001, 1, 1, 1, 0x1000001000000001, 1152921642045800448.0,
       1152921573326323712.0},
      {"UInt64 2^63 + 2^39 + 1 rounds once to single precision",
       Make([](VariantBase& v) { v.SetUInt64(0x8000008000000001); }), true, 1, 1, 1,
       -9223371487098961919, 1, 1, 1, 0x8000008000000001, 9223373136366403584.0,
       9223372586610589696.0},
      {"Float 0.49 rounds to 0", Make([](VariantBase& v) { v.SetFloat(0.49f); }), true, 0, 0, 0,
       0, 0, 0, 0, 0, double(0.49f), double(0.49f)},
      {"Float 2^23+1: single precision for the 64-bit getters",
       Make([](VariantBase& v) { v.SetFloat(8388609.0f); }), true, 1, 1, 8388609, 8388610, 1, 1,
       8388609, 8388610, 8388609.0, 8388609.0},
      {"Double 2.5 rounds away from zero", Make([](VariantBase& v) { v.SetDouble(2.5); }), true, 3,
       3, 3, 3, 3, 3, 3, 3, 2.5, 2.5},
      {"Double -2.5", Make([](VariantBase& v) { v.SetDouble(-2.5); }), true, -3, -3, -3, -3, 253,
       65533, 0xFFFFFFFD, 0xFFFFFFFFFFFFFFFD, -2.5, -2.5},
      {"Double 1e20 is out of range", Make([](VariantBase& v) { v.SetDouble(1e20); }), true, 0, 0,
       i32Min, i64Min, 0, 0, 0, 0x8000000000000000, double(1e20f), 1e20},
      {"Double NaN", Make([](VariantBase& v) { v.SetDouble(kNaN); }), true, 0, 0, i32Min, i64Min,
       0, 0, 0, 0x8000000000000000, kNaN, kNaN},
      {"Buffer shorter than the getters",
       Make([&](VariantBase& v) { v.SetBuffer(three, 3); }), true, 1, 513, 197121, 197121, 1,
       513, 197121, 197121, 197121, 197121},
      {"Pointer", PointerVariant(ones, 8), true, -1, -1, -1, -1, 255, 65535, 0xFFFFFFFF, u64Max,
       -1, -1},
      {"String abc reads its length", Make([](VariantBase& v) { v.SetString("abc"); }), true, 3, 3,
       3, 3, 3, 3, 3, 3, 3, 3},
      {"empty String", Make([](VariantBase& v) { v.SetString(""); }), false, 0, 0, 0, 0, 0, 0, 0, 0,
       0, 0},
      {"Array", ArrayOf({Make([](VariantBase& v) { v.SetInt32(5); })}), true, 0, 0, 0, 0, 0, 0, 0,
       0, 0, 0},
  };
  for (const GetterRow& row : rows) {
    // Names the row in a failure message. The checks below are EXPECTs, so one wrong getter does
    // not hide the others.
    SCOPED_TRACE(row.what);
    const VariantBase& v = row.value;
    EXPECT_EQ(v.GetBool(), row.b);
    EXPECT_EQ(v.GetInt8(), int8_t(row.i8));
    EXPECT_EQ(v.GetInt16(), int16_t(row.i16));
    EXPECT_EQ(v.GetInt32(), int32_t(row.i32));
    EXPECT_EQ(v.GetInt64(), row.i64);
    EXPECT_EQ(v.GetUInt8(), uint8_t(row.u8));
    EXPECT_EQ(v.GetUInt16(), uint16_t(row.u16));
    EXPECT_EQ(v.GetUInt32(), uint32_t(row.u32));
    EXPECT_EQ(v.GetUInt64(), row.u64);
    // A predicate instead of EXPECT_EQ because of the NaN row. Widening both floats to double is
    // exact, so the comparison is still one of single-precision values.
    EXPECT_PRED2(SameReal, double(v.GetFloat()), double(float(row.f)));
    EXPECT_PRED2(SameReal, v.GetDouble(), row.d);
  }
}

// The three answers are listed separately because they do not follow from one another: Int32 5 and
// Double 5.0 compare 0, yet are neither equal nor less. Each row is checked only as a against b.
struct PairRow {
  const char* what;
  VariantBase a;
  VariantBase b;
  bool equal;
  bool less;
  int32_t compare;
};

VariantBase I32(int32_t x) {
  return Make([x](VariantBase& v) { v.SetInt32(x); });
}
VariantBase D(double x) {
  return Make([x](VariantBase& v) { v.SetDouble(x); });
}
VariantBase Str(const char* x) {
  return Make([x](VariantBase& v) { v.SetString(x); });
}
// The lambda holds its own copy of the bytes until SetBuffer has run. Buf({}) is a Buffer of size
// 0, which differs from an Empty value and sorts after it.
VariantBase Buf(Bytes bytes) {
  return Make([bytes](VariantBase& v) { v.SetBuffer(bytes.data(), uint32_t(bytes.size())); });
}

// Equality asks for the same kind, while Compare brings numeric kinds together by value. Mixed
// signs must not go through a plain cast: Int32 -1 would become a huge unsigned number and sort
// after UInt64 1, and UInt64 max would become -1 and sort before Int64 1.
TEST(VariantBaseTest, EqualityAndOrderingTables) {
  // Buffers and strings compare sizes before contents, so {9} precedes {1, 1}. The same shows for
  // Int32 1 against the buffer {1, 2}: four bytes against two gives 1, although the second byte
  // alone, 0 against 2, would give -1. Arrays reverse this and look at elements before the count.
  const PairRow rows[] = {
      {"two empty values", VariantBase(), VariantBase(), true, false, 0},
      {"empty before anything", VariantBase(), I32(0), false, true, -1},
      {"anything after empty", Buf({}), VariantBase(), false, false, 1},
      {"same Int32", I32(5), I32(5), true, false, 0},
      {"Int8 is signed", Make([](VariantBase& v) { v.SetInt8(-1); }),
       Make([](VariantBase& v) { v.SetInt8(1); }), false, true, -1},
      {"UInt8 is unsigned", Make([](VariantBase& v) { v.SetUInt8(255); }),
       Make([](VariantBase& v) { v.SetUInt8(1); }), false, false, 1},
      {"Int32 5 and Double 5.0 compare 0 but differ", I32(5), D(5.0), false, false, 0},
      {"Int32 and UInt32 of one value differ", I32(5), Make([](VariantBase& v) { v.SetUInt32(5); }),
       false, false, 0},
      {"NaN never equals", D(kNaN), D(kNaN), false, false, 0},
      {"zeros of both signs", D(0.0), D(-0.0), true, false, 0},
      {"a negative before an unsigned 64-bit", I32(-1),
       Make([](VariantBase& v) { v.SetUInt64(1); }), false, true, -1},
      {"Int64 1 before UInt64 max", Make([](VariantBase& v) { v.SetInt64(1); }),
       Make([](VariantBase& v) { v.SetUInt64(UINT64_MAX); }), false, true, -1},
      {"a double past 2^64 after every UInt64", D(1e30),
       Make([](VariantBase& v) { v.SetUInt64(UINT64_MAX); }), false, false, 1},
      {"a double below -2^63 before every Int64", D(-1e30),
       Make([](VariantBase& v) { v.SetInt64(INT64_MIN); }), false, true, -1},
      {"Float 2.5 and Int64 3 meet on the rounded value",
       Make([](VariantBase& v) { v.SetFloat(2.5f); }), Make([](VariantBase& v) { v.SetInt64(3); }),
       false, false, 0},
      {"buffers: shorter first", Buf({9}), Buf({1, 1}), false, true, -1},
      {"buffers: unsigned bytes", Buf({1, 0x80}), Buf({1, 0x7F}), false, false, 1},
      {"same buffer bytes", Buf({1, 2}), Buf({1, 2}), true, false, 0},
      {"strings: shorter first", Str("b"), Str("ab"), false, true, -1},
      {"strings: first difference", Str("ab"), Str("ac"), false, true, -1},
      {"a scalar against a payload compares raw bytes", I32(1), Buf({1, 2}), false, false, 1},
      {"arrays: element by element", ArrayOf({I32(1), I32(2)}), ArrayOf({I32(1), I32(3)}), false,
       true, -1},
      {"arrays: a prefix first", ArrayOf({I32(1)}), ArrayOf({I32(1), I32(2)}), false, true, -1},
      {"arrays: elements before length", ArrayOf({I32(2)}), ArrayOf({I32(1), I32(1)}), false,
       false, 1},
      {"equal arrays", ArrayOf({Str("x")}), ArrayOf({Str("x")}), true, false, 0},
  };
  for (const PairRow& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.a.IsEqual(row.b), row.equal);
    // Agrees with Compare returning -1 in each row; when Compare gives 0 or 1, IsLess is false.
    EXPECT_EQ(row.a.IsLess(row.b), row.less);
    EXPECT_EQ(row.a.Compare(row.b), row.compare);
  }
}

// Checks the record bytes against a literal layout as well as the round trip, since a writer and
// reader that changed together would still agree with each other. Numbers are little-endian after
// a 12-byte header.
TEST(VariantBaseTest, EveryKindRoundTripsThroughItsRecord) {
  const uint8_t pointed[2] = {7, 8};
  struct Row {
    const char* what;
    VariantBase value;
    Bytes record;
  };
  // Strings store their terminator, so the empty one has a 1-byte payload. An array's payload is
  // its elements' records back to back. In the nested row these take 16 + 38 + 12 = 66 bytes, and
  // with the outer header the record is 78.
  const Row rows[] = {
      {"Empty", VariantBase(), Record(1, 0)},
      {"Bool", Make([](VariantBase& v) { v.SetBool(true); }), Record(1, 1, {1})},
      {"Int8", Make([](VariantBase& v) { v.SetInt8(-2); }), Record(1, 2, {0xFE})},
      {"UInt8", Make([](VariantBase& v) { v.SetUInt8(2); }), Record(1, 3, {2})},
      {"Int16", Make([](VariantBase& v) { v.SetInt16(-2); }), Record(1, 4, {0xFE, 0xFF})},
      {"UInt16", Make([](VariantBase& v) { v.SetUInt16(0x1234); }), Record(1, 5, {0x34, 0x12})},
      {"Int32", I32(-2), Record(1, 6, Le32(0xFFFFFFFE))},
      {"UInt32", Make([](VariantBase& v) { v.SetUInt32(0x01020304); }),
       Record(1, 7, {4, 3, 2, 1})},
      {"Float", Make([](VariantBase& v) { v.SetFloat(1.0f); }), Record(1, 8, Le32(0x3F800000))},
      {"Double", D(44100.0), Record(1, 9, {0, 0, 0, 0, 0x80, 0x88, 0xE5, 0x40})},
      {"Int64", Make([](VariantBase& v) { v.SetInt64(-1); }), Record(1, 10, Bytes(8, 0xFF))},
      {"UInt64", Make([](VariantBase& v) { v.SetUInt64(1); }),
       Record(1, 11, {1, 0, 0, 0, 0, 0, 0, 0})},
      {"Buffer", Buf({5, 6}), Record(1, 14, {5, 6})},
      {"String", Str("hi"), Record(1, 15, {'h', 'i', 0})},
      {"empty String", Str(""), Record(1, 15, {0})},
      {"empty Array", ArrayOf({}), Record(1, 16)},
      {"nested Array", ArrayOf({I32(1), ArrayOf({Str("x"), ArrayOf({})}), VariantBase()}),
       Record(1, 16,
              Concat({Record(1, 6, Le32(1)),
                      Record(1, 16, Concat({Record(1, 15, {'x', 0}), Record(1, 16)})),
                      Record(1, 0)}))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Callers size their target by this number, so it has to equal the length of what Serialize
    // really writes.
    EXPECT_EQ(row.value.GetSerializedSize(), row.record.size());
    EXPECT_EQ(Serialized(row.value), row.record);
    VariantBase back;
    // Starts from another value to show that Deserialize replaces it, even when the record is an
    // Empty one with no payload.
    back.SetInt32(99);
    EXPECT_EQ(back.Deserialize(row.record.data(), uint32_t(row.record.size())), S_OK);
    EXPECT_TRUE(back.IsEqual(row.value));
    EXPECT_EQ(back.GetType(), row.value.GetType());
  }

  // A Pointer writes the memory it designates but reads back as a Buffer, and says so.
  const PointerVariant pointer(pointed, 2);
  const Bytes record = Serialized(pointer);
  EXPECT_EQ(record, Record(1, 12, {7, 8}));
  VariantBase back;
  // E_FAIL here does not mean that the value was left alone: the bytes have been taken over as a
  // Buffer. Code calling Deserialize cannot infer an unchanged value from the result.
  EXPECT_EQ(back.Deserialize(record.data(), uint32_t(record.size())), E_FAIL);
  EXPECT_EQ(back.GetType(), VariantType::Buffer);
  EXPECT_EQ(back.GetUInt16(), 0x0807);
  // Without bytes it cannot be written at all; neither without room or a target.
  Bytes room(64);
  // The room would hold any small record, so the refusal comes from the null target of the
  // Pointer.
  EXPECT_EQ(PointerVariant(nullptr, 0, VariantType::Pointer2).Serialize(room.data(), 64), E_FAIL);
  // An Int32 record takes 12 + 4 = 16 bytes, so 15 is one short.
  EXPECT_EQ(I32(1).Serialize(room.data(), 15), E_FAIL);
  EXPECT_EQ(I32(1).Serialize(nullptr, 64), E_FAIL);
}

TEST(VariantBaseTest, AValueTooLargeForARecordIsRefusedNotWrapped) {
  // 12 + 0xFFFFFFF8 wraps to 4 in 32 bits; an array of it would reserve 4 bytes for the
  // 12-byte empty record that stands for an element that cannot be written.
  const uint8_t memory[1] = {};
  // Claims far more memory than the one byte behind it. The calls below must decide from the size
  // alone, because reading the payload would run off the array.
  const PointerVariant huge(memory, 0xFFFFFFF8u);
  // UINT32_MAX is the answer for a size that does not fit in 32 bits. Code adding to this result
  // must test for it first, or the sum wraps again.
  EXPECT_EQ(huge.GetSerializedSize(), UINT32_MAX);
  Bytes room(64);
  // A wrapped size of 4 would seem to fit in these 64 bytes, so this fails only if the size is
  // judged before wrapping.
  EXPECT_EQ(huge.Serialize(room.data(), uint32_t(room.size())), E_FAIL);
  const IVariant* values[] = {&huge};
  VariantBase array;
  // SetArray has no result that could report the failure, so it throws.
  EXPECT_THROW(array.SetArray(values, 1), Exception<std::bad_alloc>);
}

// Format 0 marks the old numbering, whose type numbers are translated before the payload is
// judged. The same number can mean different kinds: 2 is Int32 here and Int8 in format 1.
TEST(VariantBaseTest, OldNumberingIsReadAndMapped) {
  struct Row {
    const char* what;
    Bytes record;
    ZQRESULT result;
    VariantType type;
  };
  // The last two rows fail differently. An unknown type is refused before the value is touched, so
  // the Int8 stays. A known type with the wrong payload size leaves the value Empty. That row's
  // single byte would suit the new type 2, so it also shows that the size is checked against the
  // mapped kind.
  const Row rows[] = {
      {"old 1 is Bool", Record(0, 1, {1}), S_OK, VariantType::Bool},
      {"old 2 is Int32", Record(0, 2, Le32(7)), S_OK, VariantType::Int32},
      {"old 3 is Int64", Record(0, 3, Bytes(8, 1)), S_OK, VariantType::Int64},
      {"old 4 is Float", Record(0, 4, Le32(0)), S_OK, VariantType::Float},
      {"old 5 is Double", Record(0, 5, Bytes(8, 0)), S_OK, VariantType::Double},
      {"old 6 is a Pointer, read as a Buffer", Record(0, 6, {1}), E_FAIL, VariantType::Buffer},
      {"old 8 is Buffer", Record(0, 8, {1}), S_OK, VariantType::Buffer},
      {"old 9 is String", Record(0, 9, {'a', 0}), S_OK, VariantType::String},
      {"old 10 is Array", Record(0, 10), S_OK, VariantType::Array},
      {"old 11 is unknown", Record(0, 11, {1}), E_FAIL, VariantType::Int8},
      {"old 2 has 4 bytes, not 1", Record(0, 2, {1}), E_FAIL, VariantType::Empty},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    VariantBase value;
    // No row maps to Int8, so finding Int8 afterwards means that the old value was left in place.
    value.SetInt8(3);
    EXPECT_EQ(value.Deserialize(row.record.data(), uint32_t(row.record.size())), row.result);
    EXPECT_EQ(value.GetType(), row.type);
  }
  EXPECT_EQ(Read(Record(0, 2, Le32(7))).GetInt32(), 7);
}

// Separates two stages of refusal. Trouble found in the header leaves the old value as it was,
// while a payload that does not suit its kind is found later and leaves the value Empty.
TEST(VariantBaseTest, RecordsThatDoNotAddUpAreRefused) {
  struct Row {
    const char* what;
    Bytes record;
    int64_t available;  // -1: the record's size
    ZQRESULT result;
    VariantType type;  // after the call; the value starts as the Int32 7
  };
  // The optional last argument of Record overrides the total size in the header: 4 and 0 lie below
  // the 12-byte header, and 20 exceeds the 16 bytes present. A record with only a header is valid
  // for Empty and Array but not for Buffer.
  const Row rows[] = {
      {"fewer than 12 bytes available", Record(1, 6, Le32(1)), 11, E_FAIL, VariantType::Int32},
      {"a total size below the header", Record(1, 14, Bytes(8, 1), 4), -1, E_FAIL,
       VariantType::Int32},
      {"a total size of 0", Record(1, 14, Bytes(8, 1), 0), -1, E_FAIL, VariantType::Int32},
      {"a total size past what is available", Record(1, 6, Le32(1), 20), -1, E_FAIL,
       VariantType::Int32},
      {"an unknown format", Record(2, 6, Le32(1)), -1, E_FAIL, VariantType::Int32},
      {"an unknown type", Record(1, 17, Le32(1)), -1, E_FAIL, VariantType::Int32},
      {"a header-only Buffer", Record(1, 14), -1, E_FAIL, VariantType::Int32},
      {"Empty with bytes", Record(1, 0, {1}), -1, E_FAIL, VariantType::Int32},
      {"an Int32 of 3 bytes", Record(1, 6, {1, 2, 3}), -1, E_FAIL, VariantType::Empty},
      {"a header-only Empty", Record(1, 0), -1, S_OK, VariantType::Empty},
      {"a header-only Array", Record(1, 16), -1, S_OK, VariantType::Array},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    VariantBase value = I32(7);
    // A row gives its own count only to claim fewer bytes than the record has, such as 11, one
    // short of a header.
    const uint32_t available = row.available < 0 ? uint32_t(row.record.size()) : uint32_t(row.available);
    EXPECT_EQ(value.Deserialize(row.record.data(), available), row.result);
    EXPECT_EQ(value.GetType(), row.type);
    // The kind alone would not show that the number survived, so the 7 is checked too.
    if (row.type == VariantType::Int32) {
      EXPECT_EQ(value.GetInt32(), 7);
    }
  }
  VariantBase value;
  EXPECT_EQ(value.Deserialize(nullptr, 64), E_FAIL);

  // Texts end at their first terminator, or at the record's end when there is none.
  const VariantBase unterminated = Read(Record(1, 15, {'a', 'b'}));
  EXPECT_STREQ(unterminated.GetString(), "ab");
  const VariantBase early = Read(Record(1, 15, {'a', 0, 'b', 0}));
  EXPECT_STREQ(early.GetString(), "a");
  // The text is cut when it is read, not just when shown: 12 + 'a' + terminator = 14, where the
  // record read had 16 bytes.
  EXPECT_EQ(early.GetSerializedSize(), 14u);
}

// Elements are found by stepping from one record's total size to the next. The walk stops at the
// first size it cannot follow, and that decides both the count and which indexes exist.
TEST(VariantBaseTest, ArrayWalkCountsOnlyCompleteRecords) {
  const VariantBase three = ArrayOf({I32(1), I32(2), I32(3)});
  // A 12-byte header and three Int32 records of 16 bytes each: 12 + 48 = 60.
  EXPECT_EQ(three.GetSerializedSize(), 60u);
  EXPECT_EQ(three.GetArrayCount(), 3u);
  VariantBase out = I32(9);
  EXPECT_EQ(three.GetArrayItem(2, out), 0);
  EXPECT_EQ(out.GetInt32(), 3);
  // An index past the end answers -1 and also empties the target, which still held the 3 from the
  // call before.
  EXPECT_EQ(three.GetArrayItem(3, out), -1);
  EXPECT_TRUE(out.IsEmpty());

  const Bytes one = Record(1, 6, Le32(1));
  struct Row {
    const char* what;
    Bytes payload;
    uint32_t count;
  };
  // In the first two rows a good record follows the bad one and is still not counted, as nothing
  // tells where it starts. Stepping by a size of 0 would never advance. The size of 100 has only
  // 16 bytes behind it, and the partial header has 5 of 12.
  const Row rows[] = {
      {"an element size of 0 ends the walk", Concat({one, Record(1, 6, {}, 0), one}), 1},
      {"an element size below the header", Concat({one, Record(1, 6, {}, 11), one}), 1},
      {"an element running past the payload", Concat({one, Record(1, 6, Le32(2), 100)}), 1},
      {"a partial header at the end", Concat({one, Bytes{16, 0, 0, 0, 1}}), 1},
      {"no complete element", Bytes{16, 0, 0}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const VariantBase array = Read(Record(1, 16, row.payload));  // elements unchecked on read
    EXPECT_EQ(array.GetArrayCount(), row.count);
    // Filled beforehand so that an empty result must come from the failed call.
    VariantBase item = I32(9);
    EXPECT_EQ(array.GetArrayItem(row.count, item), -1);
    EXPECT_TRUE(item.IsEmpty());
    // Ordering walks the same damaged payload, so this also shows that it comes to an end and that
    // a value is not less than itself.
    EXPECT_FALSE(array.IsLess(array));
  }

  // A bad element inside a good walk reads as empty, and the call still answers 0.
  const VariantBase withBad = Read(Record(1, 16, Concat({Record(1, 6, {1}), one})));
  // The first record's size of 13 covers its header and fits in the payload, so the walk accepts
  // it. Only reading it as an Int32, which needs 4 payload bytes, fails.
  EXPECT_EQ(withBad.GetArrayItem(0, out), 0);
  EXPECT_TRUE(out.IsEmpty());
}

TEST(VariantBaseTest, AnElementThatCannotBeWrittenLeavesAnEmptyRecord) {
  const VariantBase one = I32(1);
  const PointerVariant nothing(nullptr, 0);
  const VariantBase two = I32(2);
  const VariantBase* values[] = {&one, &nothing, &two};
  VariantBase array;
  array.SetArray(values, 3);
  // The Empty record holds the place of the failed element, so the 2 keeps index 2 and the count
  // stays at 3.
  EXPECT_EQ(Serialized(array),
            Record(1, 16, Concat({Record(1, 6, Le32(1)), Record(1, 0), Record(1, 6, Le32(2))})));
  EXPECT_EQ(array.GetArrayCount(), 3u);

  // The interface form converts any implementation the same way.
  const IVariant* interfaces[] = {&one, &nothing, &two};
  VariantBase same;
  same.SetArray(interfaces, 3);
  EXPECT_TRUE(same.IsEqual(array));
}

TEST(VariantBaseTest, CopiesOwnTheirPayloadAndTakeValuesFromThemselvesSafely) {
  VariantBase buffer = Buf({1, 2, 3});
  VariantBase copy(buffer);
  uint32_t size = 0;
  // Different addresses show that the payload was duplicated. The size is overwritten by both
  // calls and not used here.
  EXPECT_NE(copy.GetData(size), buffer.GetData(size));
  // Drops the original's payload first, so the next read can only succeed from the copy's own
  // bytes.
  buffer.Clear();
  EXPECT_EQ(copy.GetUInt32(), 0x030201u);

  VariantBase empty = Buf({});
  const VariantBase emptyCopy(empty);  // two empty buffers, nothing freed twice
  EXPECT_TRUE(emptyCopy.IsEqual(empty));

  // A Pointer's copy designates the same memory.
  const uint8_t memory[4] = {1, 0, 0, 0};
  const VariantBase pointerCopy(PointerVariant(memory, 4));
  // Only the address is copied, so the memory has to outlive the copies as well as the first
  // Pointer.
  EXPECT_EQ(pointerCopy.GetData(size), memory);

  VariantBase text = Str("abc");
  // The source lies inside the payload being replaced. The new text must be copied before the old
  // payload is released, or it would be read from freed memory.
  text.SetString(text.GetString() + 1);
  EXPECT_STREQ(text.GetString(), "bc");
  text.SetBuffer(text.GetString(), 2);
  EXPECT_EQ(text.GetUInt16(), 0x6362);
  VariantBase array = ArrayOf({I32(4), I32(5)});
  // The array is both source and target, so the element must be read completely before the array's
  // payload is dropped.
  EXPECT_EQ(array.GetArrayItem(1, array), 0);
  EXPECT_EQ(array.GetInt32(), 5);
  const Bytes record = Serialized(Str("xy"));
  VariantBase self = Buf(record);
  const void* own = self.GetData(size);
  // The record being read is this value's own Buffer payload, which has to stay alive until the
  // String has been built from it.
  EXPECT_EQ(self.Deserialize(own, size), S_OK);
  EXPECT_STREQ(self.GetString(), "xy");

  EXPECT_TRUE(Make([](VariantBase& v) { v.SetInt16(-1); }).IsNegative());
  // The sign comes from the real number; after rounding to an integer, -0.25 would be 0 and no
  // longer negative.
  EXPECT_TRUE(D(-0.25).IsNegative());
  EXPECT_FALSE(Make([](VariantBase& v) { v.SetUInt64(UINT64_MAX); }).IsNegative());
  // Empty counts as numeric, whereas a String does not, even when it holds digits.
  EXPECT_TRUE(VariantBase().IsNumeric());
  EXPECT_FALSE(Str("1").IsNumeric());
}

}  // namespace
}  // namespace ZQ
