// Fuzz target for the PNG decoder (libpng through platform/ui).
//
// Properties, for any input:
//   - decoding ends with either pixels or an error text, never both and never neither;
//   - decoded pixels of the declared size are written back and read again unchanged.
// Rejecting input is fine; crashes, over-reads, leaks and property failures are not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "platform/ui/Png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small limits keep each run fast; the size checks are the same at any limit.
  const ui::PngLimits limits{1024, 1024, 1 << 18};
  const ui::PngImage image = ui::DecodePng(data, size, limits);
  if (!image.Ok()) {
    FUZZ_CHECK(image.pixels.Empty());
    return 0;
  }
  FUZZ_CHECK(!image.pixels.Empty());
  FUZZ_CHECK(uint64_t(image.pixels.Width()) * uint64_t(image.pixels.Height()) <= limits.maxPixels);
  std::vector<uint8_t> bytes;
  std::string error;
  FUZZ_CHECK(ui::EncodePng(image.pixels, bytes, error));
  const ui::PngImage back = ui::DecodePng(bytes.data(), bytes.size(), limits);
  FUZZ_CHECK(back.Ok() && back.pixels == image.pixels);
  return 0;
}
