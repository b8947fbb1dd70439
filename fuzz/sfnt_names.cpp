// Fuzz target for the TrueType name reader of the font-folder scan (zq/render/Sfnt.h).
//
// Properties, for any input:
//   - a refused file (E_FAIL) gives no faces, pairs or full names;
//   - every pair names a face of the file and has a family and a lower-cased subfamily, and no
//     face gives more pairs than the reader's bound;
//   - reading the file again gives the same names.
// Rejecting input is fine; crashes, over-reads, leaks and property failures are not.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "zq/render/Sfnt.h"

namespace {

bool HasUpperCase(const ZQ::WideString& text) {
  for (const char16_t* c = text.GetString(); *c != 0; ++c) {
    if (*c >= u'A' && *c <= u'Z') return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZQ::MemorySfntSource source(data, size);
  ZQ::SfntNames names;
  const ZQ::ZQRESULT result = ZQ::ReadSfntNames(source, names);
  if (result < 0) {
    FUZZ_CHECK(names.faceCount == 0 && names.pairs.empty() && names.fullNames.empty());
    return 0;
  }
  FUZZ_CHECK(names.faceCount >= 1 || (size >= 12 && data[0] == 't'));
  FUZZ_CHECK(names.faceCount <= ZQ::kMaxSfntFaces);
  FUZZ_CHECK(names.fullNames.size() <= names.faceCount);
  std::vector<uint32_t> perFace(names.faceCount);
  for (const ZQ::SfntNamePair& pair : names.pairs) {
    FUZZ_CHECK(pair.face < names.faceCount);
    FUZZ_CHECK(!pair.family.IsEmpty() && !pair.subfamily.IsEmpty());
    FUZZ_CHECK(!HasUpperCase(pair.subfamily));
    FUZZ_CHECK(++perFace[pair.face] <= ZQ::kMaxSfntPairsPerFace);
  }
  ZQ::SfntNames again;
  FUZZ_CHECK(ZQ::ReadSfntNames(source, again) == result);
  FUZZ_CHECK(again.pairs.size() == names.pairs.size() && again.fullNames == names.fullNames);
  for (size_t i = 0; i < names.pairs.size(); ++i) {
    FUZZ_CHECK(again.pairs[i].face == names.pairs[i].face);
    FUZZ_CHECK(again.pairs[i].family == names.pairs[i].family);
    FUZZ_CHECK(again.pairs[i].subfamily == names.pairs[i].subfamily);
  }
  return 0;
}
