/*
 * Checks the exact text FormatDeviceKeyName builds from a vendor and product id, and its refusal
 * of a buffer one character short.
 */
#include "cadrel/engine/DeviceKeyName.h"

#include <gtest/gtest.h>

#include <string>

namespace cadrel {
namespace {

TEST(DeviceKeyNameTest, IdsAreWrittenLowByteFirstBetweenTheMarkers) {
  struct Case {
    uint32_t vendorId, productId;
    std::u16string expected;
  };
  // Each id fills eight hex digits, zeros included: 0x1234 is stored as bytes 34 12 00 00, giving
  // 34120000.
  const Case cases[] = {
      {0x1234, 0x5678, u"010203043412000078560000DECAFBAD"},
      {0x1234, 0xABCD, u"0102030434120000CDAB0000DECAFBAD"},
      {0xA1B2C3D4, 0, u"01020304D4C3B2A100000000DECAFBAD"},  // all four bytes of the id
  };
  for (const Case& c : cases) {
    char16_t text[kDeviceKeyNameCapacity];
    ASSERT_EQ(FormatDeviceKeyName(c.vendorId, c.productId, text, kDeviceKeyNameCapacity),
              STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(text), c.expected);
    EXPECT_EQ(std::u16string(text).size(), 32u);
  }
  // The preset x would reveal a partial write before the size check fails.
  char16_t small[kDeviceKeyNameCapacity - 1] = {u'x'};
  EXPECT_EQ(FormatDeviceKeyName(1, 2, small, kDeviceKeyNameCapacity - 1), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(small[0], u'x');
}

}  // namespace
}  // namespace cadrel
