// Fuzz target for the property-list reader (the settings files).
// Property: any input is read without crashing, hanging or leaking, and refused input leaves
// nothing behind; an accepted document, written out, always reads back, and after that one
// round (which drops what the writer does not keep: untyped nodes, keys of array elements,
// carriage returns) writing and reading are a fixed point. Any bytes a program stores as a
// key, a string or data are written so that the document reads back. A real number in each
// form the C library's "%f" conversion reads (hexadecimal, exponent, fixed, infinities, NaN,
// with blanks and signs) reads as the number it spells, and written and read back stays
// within the writer's six decimals of it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// A real node holding `text`, written and read back; checks what it reads as and what
// comes back.
void CheckReal(const std::string& text, float expected) {
  ZQ::XNode stored(nullptr, ZQ::XNode::kArray);
  ZQ::XNode* real = new ZQ::XNode(&stored, ZQ::XNode::kReal);
  real->SetText(text);
  const float value = real->GetReal();
  if (std::isnan(expected)) {
    FUZZ_CHECK(std::isnan(value));
  } else {
    FUZZ_CHECK(value == expected && std::signbit(value) == std::signbit(expected));
  }
  std::unique_ptr<ZQ::XNode> back = ZQ::XNode::Parse(Written(stored), "real");
  FUZZ_CHECK(back != nullptr && back->CountChildren(true) == 1);
  const float read = back->GetChild(0)->GetReal();
  if (std::isnan(value) || std::isinf(value)) {
    FUZZ_CHECK(std::isnan(value) ? std::isnan(read) : read == value);
  } else {
    // Six decimals, then the nearest float of those.
    const double slack = 5e-7 + std::fabs(double(read)) * 0x1p-24;
    FUZZ_CHECK(std::fabs(double(read) - double(value)) <= slack * 1.000001);
  }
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
  if (size >= 4) {
    float number;
    std::memcpy(&number, data, sizeof number);
    const double wide = number;
    char text[512];
    const char* const formats[] = {"%a", "%A", " %+.8e", "\t%.9g", "%.60f", "%+.9E"};
    for (const char* format : formats) {
      std::snprintf(text, sizeof text, format, wide);
      CheckReal(text, number);
    }
  }
  {
    // The input itself as a real's text: whatever it reads as, it writes and reads back.
    ZQ::XNode stored(nullptr, ZQ::XNode::kArray);
    (new ZQ::XNode(&stored, ZQ::XNode::kReal))->SetText(input);
    const std::string text = Written(stored);
    std::unique_ptr<ZQ::XNode> back = ZQ::XNode::Parse(text, "real text");
    FUZZ_CHECK(back != nullptr && Written(*back) == text);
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
