// Parameter records: the shapes the fill operations build, the 72-byte value record shared
// with the device-control library, and the text forms.
#include <gtest/gtest.h>

#include <string>

#include "VariantTestSupport.h"
#include "zq/base/ParamRecords.h"
#include "zq/base/Wrapper.h"

namespace ZQ {
namespace {

using namespace ZQ::testing;

std::u16string Text(const WideString& s) {
  return std::u16string(s.GetView());
}

VariantFast Real(double value) {
  VariantFast v;
  v.SetDouble(value);
  return v;
}

// One Double 44100.0 for parameter 4 with an empty descriptor, as the library exchanges it.
const Bytes kSampleRateRecord = {
    72, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0,                    // the set: an Array of 72 bytes
    60, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0,                    // element 0: an Array of 60
    20, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0,                     // item 0: a Double
    0, 0, 0, 0, 0x80, 0x88, 0xE5, 0x40,                      //   44100.0
    16, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0, 4, 0, 0, 0,         // item 1: the Int32 id 4
    12, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,                     // item 2: Empty
};

TEST(ParamRecordsTest, ASingleValueSerializesToTheSharedRecord) {
  ParamValuesT<VariantFast> values;
  EXPECT_TRUE(values.IsArray());
  EXPECT_EQ(values.GetArrayCount(), 0u);
  EXPECT_EQ(values.SetSingleValue(ParamDescriptorT<VariantFast>{4, VariantFast()}, Real(44100.0)),
            0);
  EXPECT_EQ(values.GetSerializedSize(), 72u);
  EXPECT_EQ(Serialized(values), kSampleRateRecord);

  // Read back: the same set, equal element by element.
  ParamValuesT<VariantFast> read;
  EXPECT_EQ(read.Deserialize(kSampleRateRecord.data(), uint32_t(kSampleRateRecord.size())), S_OK);
  EXPECT_TRUE(read.IsEqual(values));
  const VariantFast element = read.GetItem(0);
  EXPECT_EQ(element.GetItem(0).GetDouble(), 44100.0);
  EXPECT_EQ(element.GetItem(1).GetInt32(), 4);
  EXPECT_TRUE(element.GetItem(2).IsEmpty());
  EXPECT_TRUE(element.GetItem(3).IsEmpty());  // a missing item reads as empty

  // A second SetSingleValue replaces the set.
  values.SetSingleValue(ParamDescriptorT<VariantFast>{5, VariantFast(1)}, Real(1.0));
  EXPECT_EQ(values.GetArrayCount(), 1u);
  EXPECT_EQ(values.GetItem(0).GetItem(1).GetInt32(), 5);
}

TEST(ParamRecordsTest, FillOperationsShareTheCallersValues) {
  VariantFast descriptor;
  descriptor.SetString("gain");
  const ParamDescriptorT<VariantFast> records[] = {{2, descriptor}, {-1, VariantFast()}};
  ParamDescriptorsT<VariantFast> descriptors;
  EXPECT_EQ(descriptors.SetDescriptors(records, 2), 0);
  EXPECT_EQ(descriptors.GetArrayCount(), 2u);
  const VariantFast first = descriptors.GetItem(0);
  EXPECT_EQ(first.GetItem(0).GetInt32(), 2);
  uint32_t size = 0;
  EXPECT_EQ(first.GetItem(1).GetData(size), descriptor.GetData(size));  // shared, not copied
  EXPECT_EQ(descriptors.GetItem(1).GetItem(0).GetInt32(), -1);

  struct Row {
    const char* what;
    const ParamDescriptorT<VariantFast>* records;
    uint32_t count;
    int32_t result;
  };
  const Row rows[] = {
      {"null with a count", nullptr, 3, kParamRecordsNullArray},
      {"null without a count", nullptr, 0, 0},
      {"a count of 0", records, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ParamDescriptorsT<VariantFast> set;
    set.SetDescriptors(records, 2);
    EXPECT_EQ(set.SetDescriptors(row.records, row.count), row.result);
    EXPECT_TRUE(set.IsArray());
    EXPECT_EQ(set.GetArrayCount(), 0u);
  }

  const ParamRange ranges[] = {{100, 12}, {200, 3}};
  ParamRangesT<VariantFast> requested;
  EXPECT_EQ(requested.SetRanges(ranges, 2), 0);
  EXPECT_EQ(requested.GetItem(1).GetItem(0).GetInt32(), 200);
  EXPECT_EQ(requested.GetItem(1).GetItem(1).GetInt32(), 3);
  EXPECT_EQ(requested.SetRanges(nullptr, 1), kParamRecordsNullArray);
  EXPECT_EQ(requested.GetArrayCount(), 0u);

  // The counted set shares the received set's contents.
  ParamValuesT<VariantFast> received;
  received.SetSingleValue({4, VariantFast()}, Real(48000.0));
  const ParamValuesEx values(received);
  RCPtr<LWrapper<ParamValuesEx>> queued(new LWrapper<ParamValuesEx>(values));
  EXPECT_TRUE(static_cast<const VariantFast&>(*queued).IsEqual(received));
  EXPECT_EQ(queued->GetItem(0).GetItem(0).GetData(size), received.GetItem(0).GetItem(0).GetData(size));
}

TEST(ParamRecordsTest, TextForms) {
  const ParamDescriptorEx none;
  EXPECT_EQ(none.GetArrayCount(), 2u);
  EXPECT_EQ(Text(none.ToString()), u"ParamID = -1, Descriptor = <empty>");

  ParamValuesT<VariantFast> one;
  one.SetSingleValue({4, VariantFast()}, Real(44100.0));
  EXPECT_EQ(Text(ParamValuesEx(one).ToString()),
            u"\n0: ParamID = 4, Descriptor = <empty>, Value = 44100.000000");

  // Elements come last to first, each on a line of its own.
  const VariantFast two = [] {
    ParamValuesT<VariantFast> a;
    a.SetSingleValue({2, VariantFast(7)}, VariantFast(1));
    ParamValuesT<VariantFast> b;
    b.SetSingleValue({4, VariantFast()}, Real(0.5));
    const VariantFast elements[] = {a.GetItem(0), b.GetItem(0)};
    return VariantFast(elements, 2);
  }();
  EXPECT_EQ(Text(ParamValuesEx(ParamValuesT<VariantFast>(two)).ToString()),
            u"\n1: ParamID = 4, Descriptor = <empty>, Value = 0.500000"
            u"\n0: ParamID = 2, Descriptor = 7 (0x00000007), Value = 1 (0x00000001)");
  EXPECT_EQ(Text(ParamValuesEx().ToString()), u"");

  // The pair that parameter-module notifications carry.
  using DescriptorPair =
      LPair<ParamDescriptorT<VariantFast>, VariantFast, &ParamDescriptorToString>;
  RCPtr<DescriptorPair> pair(new DescriptorPair({-3, VariantFast()}, Real(1.0)));
  EXPECT_EQ(Text(pair->ToString()), u"4294967293");
}

}  // namespace
}  // namespace ZQ
