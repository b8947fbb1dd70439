// DescriptorFixtureSupport.h: attaching the simulated devices' descriptor sets to the
// descriptor parser and the configuration builder in tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cadrel/engine/USBAudioDescriptorParser.h"
#include "cadrel/engine/USBDescriptorsToDriverConfigs.h"
#include "devices/DescriptorFixtures.h"
#include "devices/StringTable.h"

namespace cadrel::testing {

inline std::vector<ClassOverride> OverridesOf(const devices::fixtures::DescriptorSet& set) {
  std::vector<ClassOverride> overrides;
  for (const auto& entry : set.classOverrides) {
    overrides.push_back({entry.interfaceNumber, entry.audioSubclass});
  }
  return overrides;
}

// Attaches set (which must outlive the parser's use of it: its string table answers the
// string fetches).
inline void Attach(USBAudioDescriptorParser& parser, const devices::fixtures::DescriptorSet& set,
                   bool withOverrides = true) {
  std::vector<ClassOverride> overrides = withOverrides ? OverridesOf(set)
                                                       : std::vector<ClassOverride>();
  ASSERT_EQ(parser.SetDescriptors(set.device, set.Configuration(),
                                  &devices::StringTable::Fetch,
                                  const_cast<devices::StringTable*>(&set.strings), overrides),
            STATUS_SUCCESS);
}

inline void Initialize(USBDescriptorsToDriverConfigs& builder,
                       const devices::fixtures::DescriptorSet& set,
                       uint32_t naming = kMidiPortNamesComposed, bool spyPorts = true) {
  ASSERT_EQ(builder.Initialize(set.device, set.Configuration(), &devices::StringTable::Fetch,
                               const_cast<devices::StringTable*>(&set.strings), naming, spyPorts,
                               OverridesOf(set)),
            STATUS_SUCCESS);
}

inline std::u16string Text(const char16_t* text) { return text != nullptr ? text : u"(null)"; }
inline std::u16string Text(const PoolString& text) { return Text(text.Get()); }

// UTF-16 to UTF-8 for readable failure messages (names here are ASCII).
inline std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

}  // namespace cadrel::testing
