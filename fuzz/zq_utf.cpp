// Fuzz target for the UTF-8 and UTF-16 converters and the string conversions on them.
//
// Properties, for any input read both as UTF-8 bytes and as UTF-16 units:
//   - UTF-8 -> UTF-16 converts a prefix; that prefix re-encodes (strictly) to exactly the
//     same bytes; Ok means the whole input was taken, any other result leaves the cursor at a
//     sequence that is cut off or ill-formed;
//   - UTF-16 -> UTF-8 in strict mode and back gives the same units for the prefix taken;
//     lenient mode takes at least as much and never fails on a lone surrogate but the last;
//   - a wide string built from the bytes holds the converted prefix up to its first zero;
//   - with a small target either way the output is a prefix of the full output, and the
//     source taken is the part that produced it.
// Rejecting input is fine; crashes, over-reads and property failures are not.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "zq/base/StringT.h"
#include "zq/base/UtfConversion.h"

namespace {

// memcmp over `bytes` bytes; empty ranges are equal (their pointers may be null, which
// memcmp must not be given even for no bytes).
bool SameBytes(const void* a, const void* b, size_t bytes) {
  return bytes == 0 || std::memcmp(a, b, bytes) == 0;
}

void FromUtf8(const uint8_t* data, size_t size) {
  const char* const begin = reinterpret_cast<const char*>(data);
  std::vector<char16_t> wide(size + 1);
  const char* source = begin;
  char16_t* target = wide.data();
  const auto result = ZQ::ConvertUTF8toUTF16(
      source, begin + size, target, wide.data() + wide.size(), ZQ::ConversionFlags::Strict);
  const size_t consumed = size_t(source - begin);
  const size_t units = size_t(target - wide.data());
  FUZZ_CHECK(consumed <= size && units <= consumed);
  if (result == ZQ::ConversionResult::Ok) FUZZ_CHECK(consumed == size);
  if (result == ZQ::ConversionResult::SourceIllegal ||
      result == ZQ::ConversionResult::SourceExhausted) {
    const int length = 1 + ZQ::TrailingBytesForUTF8(data[consumed]);
    const bool cut = size_t(length) > size - consumed;
    FUZZ_CHECK(result == ZQ::ConversionResult::SourceExhausted
                   ? cut
                   : !ZQ::IsLegalUTF8(begin + consumed, length));
  }
  FUZZ_CHECK(result != ZQ::ConversionResult::TargetExhausted);

  std::string back(3 * units + 1, '\0');
  const char16_t* wideSource = wide.data();
  char* narrowTarget = back.data();
  FUZZ_CHECK(ZQ::ConvertUTF16toUTF8(wideSource, wide.data() + units, narrowTarget,
                                    back.data() + back.size(),
                                    ZQ::ConversionFlags::Strict) == ZQ::ConversionResult::Ok);
  back.resize(size_t(narrowTarget - back.data()));
  FUZZ_CHECK(back == std::string(begin, consumed));

  // A cramped target gives a prefix of the same output.
  if (size > 0) {
    const size_t room = data[0] % 9;
    std::vector<char16_t> small(room);
    const char* smallSource = begin;
    char16_t* smallTarget = small.data();
    const auto smallResult = ZQ::ConvertUTF8toUTF16(
        smallSource, begin + size, smallTarget, small.data() + room, ZQ::ConversionFlags::Strict);
    const size_t smallUnits = size_t(smallTarget - small.data());
    FUZZ_CHECK(smallUnits <= units && SameBytes(small.data(), wide.data(), smallUnits * 2));
    if (smallResult != ZQ::ConversionResult::TargetExhausted) {
      FUZZ_CHECK(smallResult == result && smallUnits == units && smallSource == source);
    }
  }

  // The string takes the same prefix, up to its first zero.
  ZQ::ConstRCPtr<ZQ::LIBuffer> buffer;
  const ZQ::ZQRESULT assigned = ZQ::WideString::AssignConverted(buffer, begin, int32_t(size));
  FUZZ_CHECK(size == 0 || data[0] == 0 ||
             assigned == (result == ZQ::ConversionResult::Ok ? ZQ::S_OK : ZQ::E_FAIL));
  const auto* chars = static_cast<const char16_t*>(buffer->GetData());
  size_t expected = 0;
  while (expected < units && wide[expected] != 0) ++expected;
  FUZZ_CHECK(buffer->GetSize() == (expected + 1) * 2);
  FUZZ_CHECK(SameBytes(chars, wide.data(), expected * 2) && chars[expected] == 0);
}

void FromUtf16(const uint8_t* data, size_t size) {
  std::vector<char16_t> units(size / 2);
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  const char16_t* const begin = units.data();
  const char16_t* const end = begin + units.size();
  std::string narrow(3 * units.size() + 1, '\0');

  const char16_t* source = begin;
  char* target = narrow.data();
  const auto strict = ZQ::ConvertUTF16toUTF8(source, end, target, narrow.data() + narrow.size(),
                                             ZQ::ConversionFlags::Strict);
  const size_t strictTaken = size_t(source - begin);
  const size_t bytes = size_t(target - narrow.data());
  FUZZ_CHECK(strict != ZQ::ConversionResult::TargetExhausted);

  std::vector<char16_t> back(bytes + 1);
  const char* narrowSource = narrow.data();
  char16_t* wideTarget = back.data();
  FUZZ_CHECK(ZQ::ConvertUTF8toUTF16(narrowSource, narrow.data() + bytes, wideTarget,
                                    back.data() + back.size(),
                                    ZQ::ConversionFlags::Strict) == ZQ::ConversionResult::Ok);
  FUZZ_CHECK(size_t(wideTarget - back.data()) == strictTaken &&
             SameBytes(back.data(), begin, strictTaken * 2));

  if (size > 0) {
    const size_t room = data[size - 1] % 9;
    std::vector<char> small(room);
    const char16_t* smallSource = begin;
    char* smallTarget = small.data();
    const auto smallResult = ZQ::ConvertUTF16toUTF8(
        smallSource, end, smallTarget, small.data() + room, ZQ::ConversionFlags::Strict);
    const size_t smallBytes = size_t(smallTarget - small.data());
    FUZZ_CHECK(smallBytes <= bytes && SameBytes(small.data(), narrow.data(), smallBytes));
    if (smallResult != ZQ::ConversionResult::TargetExhausted) {
      FUZZ_CHECK(smallResult == strict && smallBytes == bytes &&
                 size_t(smallSource - begin) == strictTaken);
    }
  }

  source = begin;
  target = narrow.data();
  const auto lenient = ZQ::ConvertUTF16toUTF8(source, end, target, narrow.data() + narrow.size(),
                                              ZQ::ConversionFlags::Lenient);
  FUZZ_CHECK(size_t(source - begin) >= strictTaken);
  if (lenient != ZQ::ConversionResult::Ok) {
    FUZZ_CHECK(lenient == ZQ::ConversionResult::SourceExhausted && source + 1 == end);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FromUtf8(data, size);
  FromUtf16(data, size);
  return 0;
}
