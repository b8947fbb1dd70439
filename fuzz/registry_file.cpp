// Fuzz target for the registry file parser.
// Property: any input is read without crashing (bad lines are only reported); the hive it
// yields, written out, reads back with no rejected line to the same hive, and writing that
// hive again gives the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "platform/registry/RegFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  registry::ParsedRegFile first =
      registry::ParseRegFile({reinterpret_cast<const char*>(data), size});
  std::string text = registry::FormatRegFile(first.hive);
  registry::ParsedRegFile second = registry::ParseRegFile(text);
  FUZZ_CHECK(second.problemCount == 0);
  FUZZ_CHECK(second.hive == first.hive);
  FUZZ_CHECK(registry::FormatRegFile(second.hive) == text);
  return 0;
}
