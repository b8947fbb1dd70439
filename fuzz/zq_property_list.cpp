// Fuzz target for the property-list reader (the settings files).
// Property: any input is read without crashing, hanging or leaking, and refused input leaves
// nothing behind; an accepted document, written out, always reads back, and after that one
// round (which drops what the writer does not keep: untyped nodes, keys of array elements,
// carriage returns) writing and reading are a fixed point. Any bytes a program stores as a
// key, a string or data are written so that the document reads back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "zq/system/XNode.h"

namespace {

std::string Written(const ZQ::XNode& node) {
  ZQ::XNode::OutputString out;
  FUZZ_CHECK(node.Write(out, ZQ::XNode::kWriteHeader) == 0);
  return out.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  {
    ZQ::XNode stored(nullptr, ZQ::XNode::kDict);
    ZQ::XNode* text = new ZQ::XNode(&stored, ZQ::XNode::kString);
    text->SetKey(input);
    text->SetText(input);
    (new ZQ::XNode(&stored, ZQ::XNode::kData))->SetText(input);
    FUZZ_CHECK(ZQ::XNode::Parse(Written(stored), "stored bytes") != nullptr);
  }
  std::unique_ptr<ZQ::XNode> first = ZQ::XNode::Parse(input, "input");
  if (first == nullptr) return 0;  // refusing input is fine
  FUZZ_CHECK(!first->IsDirty());
  std::unique_ptr<ZQ::XNode> second = ZQ::XNode::Parse(Written(*first), "first round");
  FUZZ_CHECK(second != nullptr);
  const std::string text = Written(*second);
  std::unique_ptr<ZQ::XNode> third = ZQ::XNode::Parse(text, "second round");
  FUZZ_CHECK(third != nullptr);
  FUZZ_CHECK(Written(*third) == text);
  return 0;
}
