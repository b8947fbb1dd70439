// SkinTestSupport.h: helpers of the skin-model tests: text conversion, registry names, and a
// fixture that checks that every registry is empty after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zq/render/Colorizer.h"
#include "zq/skin/Identifier.h"
#include "zq/skin/LookDescriptor.h"
#include "zq/skin/NonClientList.h"
#include "zq/skin/VisualPartDescriptor.h"

namespace ZQ::test {

inline std::string Text(const WideString& text) {
  return text.ToOther().GetString();
}

// Goes through c_str(), so anything after an embedded zero character is lost.
inline WideString Wide(const std::string& text) {
  return WideString(text.c_str());
}

// Names come in registry order, which lets a test compare the whole order with a literal list. The
// snapshot keeps the walk independent of later changes to the registry.
template <class T>
std::vector<std::string> RegistryNames(const InternalRegistry<T>& registry) {
  std::vector<std::string> names;
  for (const RCPtr<T>& e : registry.Snapshot()) names.push_back(Text(e->GetName()));
  return names;
}

// True when every neighbour pair of the registry is in order.
template <class T>
bool IsSorted(const InternalRegistry<T>& registry) {
  // Starting at 1 makes an empty or one-element registry sorted without any GetAt. Only a strictly
  // smaller successor fails, so equal neighbours pass.
  for (uint32_t i = 1; i < registry.GetCount(); ++i) {
    if (registry.GetAt(i)->Less(*registry.GetAt(i - 1))) return false;
  }
  return true;
}

// Sums seven registries. Control and skin descriptors are not among them; a test that creates
// those has to check their registries itself.
inline uint32_t RegisteredObjects() {
  return LColorizer::GetRegistry().GetCount() + LVisualPartDescriptor::GetRegistry().GetCount() +
         LDockedPart::GetRegistry().GetCount() + LNonClientList::GetRegistry().GetCount() +
         LSkinIdentifier::GetRegistry().GetCount() + LControlIdentifier::GetRegistry().GetCount() +
         LLookDescriptorBase::GetRegistry().GetCount();
}

class SkinTest : public ::testing::Test {
 protected:
  // Runs after the test body, when its locals are gone. Fixture members are still alive then, so a
  // derived fixture that holds objects must drop them before calling this.
  void TearDown() override { EXPECT_EQ(RegisteredObjects(), 0u); }
};

inline RCPtr<LColorizer> SolidColorizer(float r, float g, float b) {
  return LColorizer::Create(ColorF(r, g, b, 1), LColorizer::kSolid, ColorF(), {}, {});
}

inline LVisualPartDescriptor::ImageRef Image(const char16_t* file, int32_t x, int32_t y,
                                             int32_t width, int32_t height) {
  return {WideString(file), x, y, width, height};
}

}  // namespace ZQ::test
