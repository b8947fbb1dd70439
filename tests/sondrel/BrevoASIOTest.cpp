// The driver object's pure parts: the registry key names of device ids.
#include <gtest/gtest.h>

#include <string>

#include "sondrel/BrevoASIO.h"

namespace sondrel {
namespace {

TEST(BrevoASIOTest, DeviceIdsAreKeyNamesOfUpperCaseHexInStorageOrder) {
  struct Case {
    uint8_t bytes[16];
    const char* name;
  };
  const Case cases[] = {
      {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F},
       "000102030405060708090A0B0C0D0E0F"},
      {{0xA0, 0x0B}, "A00B0000000000000000000000000000"},
      {{0x01, 0x02, 0x03, 0x04, 0x3C, 0x1F, 0, 0, 0x27, 0x0A, 0, 0, 0xDE, 0xCA, 0xFB, 0xAD},
       "010203043C1F0000270A0000DECAFBAD"},
  };
  for (const Case& c : cases) {
    char text[33];
    FormatDeviceId(c.bytes, text);
    EXPECT_EQ(std::string(text), c.name);
  }
}

}  // namespace
}  // namespace sondrel
