// Fuzz target for the JSON skin reader: the first byte picks the document kind, the rest is
// its text.
//   0: an application descriptor (resource mode: no file is touched); when it loads, the
//      writer's text of it is JSON again and loads again;
//   1: an application skin file's document;
//   2: a control skin file's document;
//   3: a part, look and non-client-list component file (all three record readers).
// Properties: nothing but the JSON library's exceptions escapes the readers, the loads never
// throw, and once an input is done every skin-model registry is back to its size before.
// Rejecting input is fine; crashes, leaks, hangs and property failures are not.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "zq/skin/JsonSkin.h"
#include "zq/skin/JsonSkinWriter.h"

namespace {

using namespace ZQ;

uint32_t RegisteredObjects() {
  return LColorizer::GetRegistry().GetCount() + LVisualPartDescriptor::GetRegistry().GetCount() +
         LDockedPart::GetRegistry().GetCount() + LNonClientList::GetRegistry().GetCount() +
         LSkinIdentifier::GetRegistry().GetCount() + LControlIdentifier::GetRegistry().GetCount() +
         LLookDescriptorBase::GetRegistry().GetCount() +
         LSkinDescriptor::GetRegistry().GetCount() + LControlDescriptor::GetRegistry().GetCount();
}

void ApplicationDescriptor(const std::vector<uint8_t>& bytes) {
  RCPtr<LApplicationDescriptor> descriptor;
  ControlSkinTable table;
  if (ReadApplicationDescriptorBytes(descriptor, table, u"::", bytes) < 0) {
    FUZZ_CHECK(descriptor.IsNull());
    return;
  }
  FUZZ_CHECK(!descriptor.IsNull());
  std::string text;
  try {
    text = BuildApplicationDescriptorText(descriptor);
  } catch (const std::exception&) {
    return;  // a component the writer has no name for
  }
  FUZZ_CHECK(Json::accept(text));
  RCPtr<LApplicationDescriptor> again;
  ControlSkinTable againTable;
  FUZZ_CHECK(ReadApplicationDescriptorBytes(again, againTable, u"::",
                                            std::vector<uint8_t>(text.begin(), text.end())) ==
             S_OK);
}

void Document(int kind, const std::vector<uint8_t>& bytes) {
  Json document;
  try {
    document = Json::parse(bytes.begin(), bytes.end(), nullptr, true, false);
  } catch (const Json::exception&) {
    return;
  }
  ControlSkinCache cache;
  JsonSkinReader reader(u"::", document, cache);
  try {
    if (kind == 1) {
      reader.ReadAppSkinDocument(u"Fuzzed");
    } else if (kind == 2) {
      reader.ReadControlSkinDocument(u"Framework.Label", u"Fuzzed");
    } else {
      try {
        ReadPartRecord(document);
      } catch (const Json::exception&) {
      }
      try {
        ReadLookRecord(document);
      } catch (const Json::exception&) {
      }
      ReadNonClientListRecord(document);
    }
  } catch (const Json::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t before = RegisteredObjects();
  const std::vector<uint8_t> bytes(data + 1, data + size);
  const int kind = data[0] % 4;
  if (kind == 0) {
    ApplicationDescriptor(bytes);
  } else {
    Document(kind, bytes);
  }
  FUZZ_CHECK(RegisteredObjects() == before);
  return 0;
}
