// Fuzz target for the registry file parser.
// Property: any input is read without crashing (bad lines are only reported). A file that
// may be rewritten, written out, reads back to the same hive, kept lines included, with the
// same number of rejected lines and nothing refused; writing that hive again gives the same
// text. So a write never loses a line, and never turns a kept line into a value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "platform/registry/RegFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  registry::ParsedRegFile first =
      registry::ParseRegFile({reinterpret_cast<const char*>(data), size});
  if (!first.cannotRewrite.empty()) return 0;  // such a file is never written back
  std::string text = registry::FormatRegFile(first.hive);
  registry::ParsedRegFile second = registry::ParseRegFile(text);
  FUZZ_CHECK(second.cannotRewrite.empty());
  FUZZ_CHECK(second.problemCount == first.problemCount);
  FUZZ_CHECK(second.hive == first.hive);
  FUZZ_CHECK(registry::FormatRegFile(second.hive) == text);
  return 0;
}
