// Benchmarks of VariantFast, the variant of every device parameter value.
//
// Single values: a set (new pooled contents and value), a copy (one reference), and a
// compare of two values. Parameter-value sets of 1 to 1000 elements (each [Double value,
// Int32 id, empty descriptor], as the device-control library reports them): serialize into a
// record, read a record back, and copy a set handle; beside each, a plain std::vector copy
// of the same record bytes, in the same run, as the floor for moving that many bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "zq/base/ParamRecords.h"
#include "zq/base/VariantFast.h"

namespace {

ZQ::ParamValuesT<ZQ::VariantFast> MakeValues(int count) {
  std::vector<ZQ::VariantFast> elements;
  elements.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    ZQ::ParamValuesT<ZQ::VariantFast> one;
    ZQ::VariantFast value;
    value.SetDouble(44100.0 + i);
    one.SetSingleValue(ZQ::ParamDescriptorT<ZQ::VariantFast>{i, ZQ::VariantFast()}, value);
    elements.push_back(one.GetItem(0));
  }
  ZQ::ParamValuesT<ZQ::VariantFast> values;
  values.SetArray(elements.data(), uint32_t(elements.size()));
  return values;
}

std::vector<uint8_t> Record(const ZQ::IVariant& value) {
  std::vector<uint8_t> bytes(value.GetSerializedSize());
  value.Serialize(bytes.data(), uint32_t(bytes.size()));
  return bytes;
}

void BM_VariantFastSetDouble(benchmark::State& state) {
  ZQ::VariantFast value;
  double x = 0.0;
  for (auto _ : state) {
    value.SetDouble(x);
    x += 1.0;
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_VariantFastSetDouble);

void BM_VariantFastSetString(benchmark::State& state) {
  ZQ::VariantFast value;
  for (auto _ : state) {
    value.SetString("Master Volume");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_VariantFastSetString);

void BM_VariantFastCopy(benchmark::State& state) {
  const ZQ::ParamValuesT<ZQ::VariantFast> values = MakeValues(int(state.range(0)));
  for (auto _ : state) {
    ZQ::VariantFast copy(values);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_VariantFastCopy)->Arg(1)->Arg(1000);

void BM_VariantFastCompareScalars(benchmark::State& state) {
  ZQ::VariantFast a;
  ZQ::VariantFast b;
  a.SetDouble(44100.0);
  b.SetInt32(48000);
  for (auto _ : state) benchmark::DoNotOptimize(a.Compare(b));
}
BENCHMARK(BM_VariantFastCompareScalars);

// Two sets built apart with equal values: every element is compared.
void BM_VariantFastCompareSets(benchmark::State& state) {
  const ZQ::ParamValuesT<ZQ::VariantFast> a = MakeValues(int(state.range(0)));
  const ZQ::ParamValuesT<ZQ::VariantFast> b = MakeValues(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(a.Compare(b));
}
BENCHMARK(BM_VariantFastCompareSets)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

void BM_ParamValuesSerialize(benchmark::State& state) {
  const ZQ::ParamValuesT<ZQ::VariantFast> values = MakeValues(int(state.range(0)));
  std::vector<uint8_t> bytes(values.GetSerializedSize());
  for (auto _ : state) {
    benchmark::DoNotOptimize(values.Serialize(bytes.data(), uint32_t(bytes.size())));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ParamValuesSerialize)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

void BM_ParamValuesDeserialize(benchmark::State& state) {
  const std::vector<uint8_t> bytes = Record(MakeValues(int(state.range(0))));
  ZQ::ParamValuesT<ZQ::VariantFast> values;
  for (auto _ : state) {
    benchmark::DoNotOptimize(values.Deserialize(bytes.data(), uint32_t(bytes.size())));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ParamValuesDeserialize)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

// The reference: the same record's bytes copied into a new std::vector.
void BM_VectorCopyOfRecord(benchmark::State& state) {
  const std::vector<uint8_t> bytes = Record(MakeValues(int(state.range(0))));
  for (auto _ : state) {
    std::vector<uint8_t> copy(bytes);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_VectorCopyOfRecord)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
