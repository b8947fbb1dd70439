// Fuzz target for Kernel Streaming property dispatch, on the layer's test driver (its
// filter's own set and the standard pin, topology, general and connection sets).
// Property: the harness's (KsPropertyFuzzer.h), and no handler of the test driver ever sees
// a request below its item's minimum property or data size.
#include <cstddef>
#include <cstdint>

#include "fuzz/KsPropertyFuzzer.h"
#include "platform/ks/Guids.h"
#include "tests/platform/ks/driver/TestDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzing::KsPropertyFuzzer* fuzzer = new fuzzing::KsPropertyFuzzer({
      &kstest::TestDriverEntry,
      u"KsTest",
      ks::KSCATEGORY_AUDIO,
      {kstest::kTestSet, ks::KSPROPSETID_Pin, ks::KSPROPSETID_Topology, ks::KSPROPSETID_General,
       ks::KSPROPSETID_Connection, ks::KSPROPSETID_Audio},
      0,
      kstest::SinkFormat(),
  });
  kstest::Log().calls.clear();  // the log would grow with every input
  kstest::Log().consumedBytes.clear();
  fuzzer->Run(data, size);
  FUZZ_CHECK(kstest::Log().sizeViolations == 0);
  return 0;
}
