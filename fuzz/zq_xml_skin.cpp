// Fuzz target for the XML skin back end: the first byte picks the document kind (even: a
// skins document, odd: a string-table document followed by a skins document split at the
// first NUL), the rest is the text.
// Properties: the loads never throw, no look is left pending, and once the back end is gone
// every skin-model registry is back to its size before. Rejecting input is fine; crashes,
// leaks, hangs and property failures are not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "zq/skin/XmlSkin.h"

namespace {

using namespace ZQ;

uint32_t RegisteredObjects() {
  return LColorizer::GetRegistry().GetCount() + LVisualPartDescriptor::GetRegistry().GetCount() +
         LDockedPart::GetRegistry().GetCount() + LNonClientList::GetRegistry().GetCount() +
         LSkinIdentifier::GetRegistry().GetCount() + LControlIdentifier::GetRegistry().GetCount() +
         LLookDescriptorBase::GetRegistry().GetCount() + LSkinDescriptor::GetRegistry().GetCount() +
         LControlDescriptor::GetRegistry().GetCount();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t before = RegisteredObjects();
  {
    XmlSkinStorageBackend backend(u"Fuzzed");
    backend.SetPath(u"::");
    const uint8_t* begin = data + 1;
    const uint8_t* end = data + size;
    if (data[0] % 2 == 1) {
      const uint8_t* split = std::find(begin, end, uint8_t(0));
      backend.LoadStringTableDocument(std::vector<uint8_t>(begin, split));
      begin = split == end ? end : split + 1;
    }
    backend.LoadSkinsDocument(std::vector<uint8_t>(begin, end));
    FUZZ_CHECK(LLookDescriptorBase::GetPendingLook().IsNull());
    WideStringArray names;
    backend.GetImageNames(names);
  }
  FUZZ_CHECK(RegisteredObjects() == before);
  return 0;
}
