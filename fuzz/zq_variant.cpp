// Fuzz target for the serialized variant record: reading one record into each variant class,
// and the walk over array payloads (count, items, ordering, text form).
//
// Properties, for any input taken as one record:
//   - nothing reads outside the input, loops or crashes;
//   - VariantBase, VariantEx and VariantFast accept and refuse the same records;
//   - a record VariantBase accepts serializes to a record that reads back to the same bytes;
//   - the array walk visits only complete records: at most one per 12 bytes, every index
//     below the count answers 0 and the count itself answers -1;
//   - every value compares equal to itself;
//   - what VariantFast reads, serialized once, is a fixed point of reading and serializing;
//   - VariantFast serializes to the bytes of its CopyTo into a VariantBase.
// Rejecting input is fine.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "zq/base/VariantBase.h"
#include "zq/base/VariantEx.h"
#include "zq/base/VariantFast.h"

namespace {

std::vector<uint8_t> Serialized(const ZQ::IVariant& value) {
  std::vector<uint8_t> bytes(value.GetSerializedSize());
  const int32_t written = value.Serialize(bytes.data(), uint32_t(bytes.size()));
  bytes.resize(written < 0 ? 0 : size_t(written));
  return bytes;
}

// Walks an array value and its element arrays, as deep as VariantFast reads them (each level
// holds a copy of its payload, so the walk stops where the trees do).
void Walk(const ZQ::VariantBase& value, uint32_t inputSize, uint32_t depth = 1) {
  const uint32_t count = value.GetArrayCount();
  FUZZ_CHECK(count <= inputSize / 12);
  ZQ::VariantBase item;
  for (uint32_t i = 0; i < count; ++i) {
    FUZZ_CHECK(value.GetArrayItem(i, item) == 0);
    if (depth < ZQ::VariantFast::kMaxArrayNesting) Walk(item, inputSize, depth + 1);
  }
  FUZZ_CHECK(value.GetArrayItem(count, item) == -1 && item.IsEmpty());
}

void WalkFast(const ZQ::VariantFast& value) {
  const uint32_t count = value.GetArrayCount();
  for (uint32_t i = 0; i < count; ++i) WalkFast(value.GetItem(i));
  FUZZ_CHECK(value.Compare(value) == 0 && value.IsEqual(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  const auto available = uint32_t(size);

  ZQ::VariantBase base;
  const ZQ::ZQRESULT result = base.Deserialize(data, available);
  Walk(base, available);
  FUZZ_CHECK(base.Compare(base) == 0);
  if (result == ZQ::S_OK) {
    const std::vector<uint8_t> first = Serialized(base);
    ZQ::VariantBase again;
    FUZZ_CHECK(again.Deserialize(first.data(), uint32_t(first.size())) == ZQ::S_OK);
    FUZZ_CHECK(Serialized(again) == first);
  }

  ZQ::VariantEx ex;
  FUZZ_CHECK(ex.Deserialize(data, available) == result);
  FUZZ_CHECK(Serialized(ex) == Serialized(base));
  FUZZ_CHECK(!ex.ToNarrowString().IsEmpty() || ex.GetType() == ZQ::VariantType::String);
  FUZZ_CHECK(ex.Compare(ex) == 0);

  ZQ::VariantFast fast;
  FUZZ_CHECK(fast.Deserialize(data, available) == result);
  WalkFast(fast);
  static_cast<void>(fast.ToString());
  const std::vector<uint8_t> once = Serialized(fast);
  FUZZ_CHECK(!once.empty());
  ZQ::VariantBase converted;
  fast.CopyTo(converted);
  FUZZ_CHECK(Serialized(converted) == once);
  ZQ::VariantFast reread;
  FUZZ_CHECK(reread.Deserialize(once.data(), uint32_t(once.size())) == ZQ::S_OK);
  FUZZ_CHECK(Serialized(reread) == once);
  return 0;
}
