#include "devices/DescriptorFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "devices/DescriptorSetImage.h"
#include "platform/usb/ConfigurationRequest.h"

namespace devices::fixtures {
namespace {

const usb::ConfigurationDescriptor* AsConfiguration(const Bytes& set) {
  return reinterpret_cast<const usb::ConfigurationDescriptor*>(set.data());
}

bool IsMalformed(const DescriptorSet& set) { return set.name.rfind("malformed", 0) == 0; }

TEST(DescriptorFixturesTest, WellFormedFixturesWalkExactlyToTheirTotalLength) {
  for (const DescriptorSet& set : All()) {
    if (IsMalformed(set)) continue;
    SCOPED_TRACE(set.name);
    ASSERT_EQ(set.device.size(), 18u);
    const Bytes& config = set.Configuration();
    ASSERT_EQ(AsConfiguration(config)->wTotalLength, config.size());
    // Walked with the bus library's own parser: every descriptor is reached and the last
    // one ends at wTotalLength.
    size_t end = 9;
    for (const usb::CommonDescriptor* d =
             usb::ParseDescriptors(config.data(), config.size(), config.data() + 9, usb::kAnyValue);
         d != nullptr;) {
      auto* bytes = reinterpret_cast<const uint8_t*>(d);
      end = size_t(bytes - config.data()) + d->bLength;
      d = end < config.size() ? usb::ParseDescriptors(config.data(), config.size(),
                                                      config.data() + end, usb::kAnyValue)
                              : nullptr;
    }
    EXPECT_EQ(end, config.size());
  }
}

TEST(DescriptorFixturesTest, ProductControllerHasItsClockSourceAtInterface1) {
  DescriptorSet set = ProductController();
  const Bytes& config = set.Configuration();
  const usb::InterfaceDescriptor* control = usb::ParseConfigurationDescriptorEx(
      AsConfiguration(config), nullptr, product::kAudioControlInterface, 0, kClassAudio,
      kSubclassAudioControl, kProtocolAudio20);
  ASSERT_NE(control, nullptr);
  // The clock source entity inside the Audio Control interface's class-specific block.
  bool found = false;
  auto* at = reinterpret_cast<const uint8_t*>(control) + control->bLength;
  while (at < config.data() + config.size() && at[1] == 0x24) {
    if (at[2] == 0x0A) {
      EXPECT_EQ(at[3], product::kClockSourceId);
      found = true;
    }
    at += at[0];
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(product::kClockSourceRequestIndex, 0x2901);
  EXPECT_EQ(set.strings.Text(product::kProductString), u"ZAVRO GO +");
  EXPECT_EQ(set.device[4], kClassMiscellaneous);  // announces the interface association
}

TEST(DescriptorFixturesTest, ImagesRoundTripAndAnyBytesReadAsASet) {
  for (const DescriptorSet& set : All()) {
    SCOPED_TRACE(set.name);
    Bytes image = WriteDescriptorSetImage(set);
    DescriptorSet read = ReadDescriptorSetImage(image);
    EXPECT_EQ(read.device, set.device);
    EXPECT_EQ(read.configurations, set.configurations);
    EXPECT_EQ(read.classOverrides.size(), set.classOverrides.size());
    for (unsigned index = 1; index < 256; ++index) {
      EXPECT_EQ(read.strings.Descriptor(uint8_t(index)), set.strings.Descriptor(uint8_t(index)));
    }
    // Every prefix reads too, cut where it ends.
    for (size_t size = 0; size < image.size(); size += 7) {
      DescriptorSet cut = ReadDescriptorSetImage({image.data(), size});
      EXPECT_LE(cut.device.size(), set.device.size());
    }
  }
}

// The fuzz target's seeds are the fixtures' images behind one byte of driver options
// (bits 0-1 MIDI port naming mode, bit 2 spy ports). With WRITE_FUZZ_SEEDS=1 this test
// writes them; otherwise it checks that the committed seeds match the fixtures.
TEST(DescriptorFixturesTest, FuzzSeedsMatchTheFixtures) {
  constexpr uint8_t kSeedOptions = 0x06;  // composed names, spy ports
  std::filesystem::path seeds =
      std::filesystem::path(PROJECT_SOURCE_FOLDER) / "fuzz" / "corpus" / "usb_descriptors";
  bool write = std::getenv("WRITE_FUZZ_SEEDS") != nullptr;
  if (write) std::filesystem::create_directories(seeds);
  for (const DescriptorSet& set : All()) {
    SCOPED_TRACE(set.name);
    Bytes expected = {kSeedOptions};
    Bytes image = WriteDescriptorSetImage(set);
    expected.insert(expected.end(), image.begin(), image.end());
    std::filesystem::path file = seeds / set.name;
    if (write) {
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(expected.data()), std::streamsize(expected.size()));
      continue;
    }
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file << " is missing; run with WRITE_FUZZ_SEEDS=1";
    Bytes committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(committed, expected) << file << " is stale; run with WRITE_FUZZ_SEEDS=1";
  }
}

}  // namespace
}  // namespace devices::fixtures
