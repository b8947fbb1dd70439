// The internal-reference protocol over every registry: objects leave their registry exactly
// when the last outside reference goes, in any order of release, also from inside a walk of
// the registry and from inside the destruction of another object of the same registry.
// (Leaks show under AddressSanitizer's leak check.)
#include <algorithm>
#include <functional>
#include <numeric>

#include "SkinTestSupport.h"
#include "zq/skin/ControlDescriptor.h"

namespace ZQ::test {
namespace {

using Part = LVisualPartDescriptor;
using RegistryProtocolTest = SkinTest;

template <class T>
bool IsRegistered(const T& object) {
  return T::GetRegistry().IndexOf(object) >= 0 && object.GetInternalCount() == 1;
}

struct Holder {
  RCPtr<LRefCountedObject> object;
  std::function<bool()> registered;
};

template <class T>
Holder Hold(const RCPtr<T>& object) {
  const T* address = object.Get();
  return {RCPtr<LRefCountedObject>(object.Get()), [address] { return IsRegistered(*address); }};
}

// A colorizer, a part on it, a docked part on the part, a list of it, a control identifier
// and its skin identifier, a look on the docked part and the list: each held once from
// outside and shared among themselves (the part holds the colorizer, the look the docked part
// and the list, ...). Every order of release leaves every registry empty, and an object stays
// registered while anyone holds it.
TEST_F(RegistryProtocolTest, EveryOrderOfReleaseEmptiesEveryRegistry) {
  std::vector<int> order(7);
  std::iota(order.begin(), order.end(), 0);
  int orders = 0;
  do {
    std::vector<Holder> holders;
    {
      RCPtr<LColorizer> colorizer = SolidColorizer(0.2f, 0.4f, 0.6f);
      RCPtr<Part> part = Part::CreateColorizerPart(colorizer, {3, 3}, 1, 1.0f, {});
      RCPtr<LDockedPart> docked = LDockedPart::Create(part, {15, 1, 1, 1, 1});
      RCPtr<LNonClientList> named = LNonClientList::Create(u"Frame", {docked});
      RCPtr<LControlIdentifier> control = LControlIdentifier::Create(u"", u"Main", u"view");
      RCPtr<LSkinIdentifier> skin = LSkinIdentifier::Create(u"-App-", u"Main");
      RCPtr<LLookDescriptorBase> look =
          LLookDescriptorBase::Create(u"Look", docked, named, nullptr);
      holders = {Hold(colorizer), Hold(part), Hold(docked), Hold(named),
                 Hold(control),   Hold(skin), Hold(look)};
    }
    ASSERT_EQ(RegisteredObjects(), 7u);
    for (size_t step = 0; step < order.size(); ++step) {
      Holder& released = holders[size_t(order[step])];
      released.object = nullptr;
      for (const Holder& h : holders) {
        if (h.object) {
          ASSERT_TRUE(h.registered()) << "order " << orders << " step " << step;
        }
      }
    }
    ASSERT_EQ(RegisteredObjects(), 0u) << "order " << orders;
    ++orders;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(orders, 5040);
}

// The descriptor registries the same way: a descriptor, its skin, a sub-control in that skin,
// a look of the skin's look list and the descriptor's identifier, released in every order.
TEST_F(RegistryProtocolTest, EveryOrderOfReleaseEmptiesTheDescriptorRegistries) {
  std::vector<int> order(5);
  std::iota(order.begin(), order.end(), 0);
  do {
    std::vector<Holder> holders;
    {
      RCPtr<LControlDescriptor> panel =
          LControlDescriptor::Create(u"Framework.Panel", u"panel", u"Owner", u"Main");
      RCPtr<LSkinDescriptor> skin =
          LSkinDescriptor::Create(u"Main", u"Framework.Panel", panel->GetControlIdentifier());
      panel->SetSkinDescriptor(skin);
      RCPtr<LControlDescriptor> label =
          LControlDescriptor::Create(u"Framework.Label", u"label", u"Framework.Panel", u"Main");
      label->SetLayoutDescriptor(RCPtr<LLayoutDescriptor>(new LLayoutDescriptor));
      panel->AddSubControl(label);
      RCPtr<LLookDescriptorBase> look = LLookDescriptorBase::Create(
          LDockedPart::Create(
              Part::CreateColorizerPart(SolidColorizer(0, 0, 0), {1, 1}, 0, 1.0f, {}),
              {15, 0, 0, 0, 0}),
          nullptr, nullptr);
      skin->GetLookList()->Add(LLookDescriptor::Create(look));
      holders = {Hold(panel), Hold(skin), Hold(label), Hold(look),
                 Hold(panel->GetControlIdentifier())};
    }
    for (int index : order) {
      holders[size_t(index)].object = nullptr;
      for (const Holder& h : holders) {
        if (h.object) {
          ASSERT_TRUE(h.registered());
        }
      }
    }
    ASSERT_EQ(RegisteredObjects(), 0u);
    ASSERT_EQ(LControlDescriptor::GetRegistry().GetCount(), 0u);
    ASSERT_EQ(LSkinDescriptor::GetRegistry().GetCount(), 0u);
  } while (std::next_permutation(order.begin(), order.end()));
}

// A walk over a snapshot may release any element (the current one, later ones) and create
// new ones: it visits each element of the snapshot once and nothing is left behind.
TEST_F(RegistryProtocolTest, ReleasingFromInsideAWalkIsSafe) {
  RCPtr<LColorizer> colorizer = SolidColorizer(1, 1, 0);
  std::vector<RCPtr<Part>> held;
  for (int32_t i = 1; i <= 20; ++i) {
    held.push_back(Part::CreateColorizerPart(colorizer, {i, 1}, 0, 1.0f, {}));
  }
  std::vector<RCPtr<Part>> created;
  int visited = 0;
  for (const RCPtr<Part>& part : Part::GetRegistry().Snapshot()) {
    ++visited;
    const int32_t width = part->GetSize().width;
    held[size_t(width - 1)] = nullptr;              // the element being visited
    if (width < 20) held[size_t(width)] = nullptr;  // and the next one
    created.push_back(Part::CreateColorizerPart(colorizer, {100 + width, 1}, 0, 1.0f, {}));
  }
  EXPECT_EQ(visited, 20);
  EXPECT_EQ(Part::GetRegistry().GetCount(), 20u);  // only the created ones
  for (const RCPtr<Part>& part : Part::GetRegistry().Snapshot()) {
    EXPECT_GT(part->GetSize().width, 100);
  }
  created.clear();
  EXPECT_EQ(Part::GetRegistry().GetCount(), 0u);
}

// A colorizer whose tag holds another colorizer: deleting the first releases the second from
// inside its destruction, which removes it from the same registry.
TEST_F(RegistryProtocolTest, ReleasesNestedInADestructionOfTheSameRegistry) {
  RCPtr<LColorizer> outer = SolidColorizer(0, 0, 1);
  {
    RCPtr<LColorizer> inner = SolidColorizer(0, 1, 1);
    outer->SetTag(ConstRCPtr<LRefCountedObject>(inner.Get()));
  }
  EXPECT_EQ(LColorizer::GetRegistry().GetCount(), 2u);
  outer = nullptr;
  EXPECT_EQ(LColorizer::GetRegistry().GetCount(), 0u);
}

// ReleaseInternalReferences reports whether the caller's reference is then the last one.
TEST_F(RegistryProtocolTest, TheReleaseStepReportsWhatIsLeft) {
  RCPtr<LColorizer> colorizer = SolidColorizer(0.5f, 0.5f, 0.5f);
  RCPtr<LColorizer> second = colorizer;
  EXPECT_EQ(colorizer->ReleaseInternalReferences(), E_FAIL);  // `second` holds it too
  EXPECT_EQ(LColorizer::GetRegistry().GetCount(), 0u);        // but it has left
  EXPECT_EQ(colorizer->ReleaseInternalReferences(), E_FAIL);  // nothing to remove: skipped
  second = nullptr;
  EXPECT_EQ(colorizer->ReleaseInternalReferences(), S_OK);
}

}  // namespace
}  // namespace ZQ::test
