/*
 * Checks how a configuration record numbers, names, limits, hides and copies its render and
 * capture ports. Each test starts from a pool-allocated record that already has render ports,
 * because capture ids, spy counts and default spy names are worked out from them. The tests then
 * set capture ports or change ids and limits, and compare the resulting lists whole, so order and
 * sign count as well as values.
 */
#include "cadrel/engine/MidiStreamerConfiguration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cadrel {
namespace {

// std::span has no operator==, so the ids are copied into a vector that EXPECT_EQ can compare and
// print.
std::vector<int32_t> ToVector(std::span<const int32_t> values) {
  return {values.begin(), values.end()};
}

std::vector<std::u16string> CaptureNames(const MidiStreamerConfiguration& r) {
  std::vector<std::u16string> names;
  for (uint32_t i = 0; i < r.NumCapturePorts(); ++i) names.push_back(r.CaptureFriendlyName(i));
  return names;
}

PoolRef<MidiStreamerConfiguration> WithRenderPorts(std::vector<const char16_t*> names) {
  PoolRef<MidiStreamerConfiguration> r =
      MakePoolRef<MidiStreamerConfiguration>(kConfigurationRecordTag);
  EXPECT_TRUE(r);
  EXPECT_EQ(r->SetRenderPorts(uint32_t(names.size()), names.data()), STATUS_SUCCESS);
  return r;
}

TEST(MidiStreamerConfigurationTest, CapturePortGroupIds) {
  struct Case {
    const char* what;
    std::vector<const char16_t*> render;
    std::vector<const char16_t*> capture;
    uint32_t spies;
    std::vector<const char16_t*> spyNames;  // empty: named like the render ports
    std::vector<int32_t> groupIds;
    std::vector<std::u16string> names;
  };
  // A capture port named like the render port at its index takes that port's id, and the others
  // get 100 plus their index. A spy port gets minus (200 plus its index in the whole capture
  // list): after two real ports the first spy has index 2, hence -202.
  const Case cases[] = {
      {"alike names share the render port's id",
       {u"DIN", u"USB"}, {u"DIN", u"Other"}, 0, {}, {1, 101}, {u"DIN", u"Other"}},
      {"spy ports follow the real ones, negative",
       {u"A", u"B"}, {u"C", u"D"}, 2, {}, {100, 101, -202, -203}, {u"C", u"D", u"A", u"B"}},
      {"spy names given",
       {u"A"}, {u"C"}, 1, {u"Spy"}, {100, -201}, {u"C", u"Spy"}},
      {"more capture ports than render ports",
       {u"A"}, {u"A", u"B", u"C"}, 0, {}, {1, 101, 102}, {u"A", u"B", u"C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PoolRef<MidiStreamerConfiguration> r = WithRenderPorts(c.render);
    // A null name table makes the spy ports take the render ports' names, as in the second case,
    // where A and B follow C and D.
    ASSERT_EQ(r->SetCapturePorts(uint32_t(c.capture.size()), c.capture.data(), c.spies,
                                 c.spyNames.empty() ? nullptr : c.spyNames.data()),
              STATUS_SUCCESS);
    EXPECT_EQ(r->HasSpyPorts(), c.spies != 0);
    EXPECT_EQ(ToVector(r->CaptureGroupIDs()), c.groupIds);
    EXPECT_EQ(CaptureNames(*r), c.names);
  }
}

TEST(MidiStreamerConfigurationTest, SpyCountMustMatchTheRenderPorts) {
  PoolRef<MidiStreamerConfiguration> r = WithRenderPorts({u"A", u"B"});
  const char16_t* capture[] = {u"C"};
  ASSERT_EQ(r->SetCapturePorts(1, capture, 0, nullptr), STATUS_SUCCESS);
  // One spy port against two render ports is refused, and the ports set by the call before stay in
  // force.
  EXPECT_EQ(r->SetCapturePorts(1, capture, 1, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(r->NumCapturePorts(), 1u);  // unchanged
  EXPECT_FALSE(r->HasSpyPorts());
}

TEST(MidiStreamerConfigurationTest, RenderPortsGroupIdsLimitsAndHiding) {
  PoolRef<MidiStreamerConfiguration> r = WithRenderPorts({u"A", u"B", u"C"});
  EXPECT_EQ(ToVector(r->RenderGroupIDs()), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(r->MaxBytesPerSec()[2], 0u);

  const int32_t ids[] = {5, 6, 7, 8};
  // The fourth id, 8, is dropped and the return value tells how many were taken.
  EXPECT_EQ(r->SetRenderGroupIds(4, ids), 3u);  // only as many as there are ports
  const uint32_t limits[] = {3125};
  EXPECT_EQ(r->SetMaxBytesPerSec(1, limits), 1u);
  EXPECT_EQ(r->MaxBytesPerSec()[0], 3125u);

  // Positive ids are negated once; an index out of range fails but the others still count.
  const uint32_t hide[] = {0, 9, 2, 0};
  // Index 0 comes twice but 5 ends as -5, not back at 5; index 9 causes the error, yet index 2
  // after it is still hidden.
  EXPECT_EQ(r->HideRenderPorts(4, hide), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ToVector(r->RenderGroupIDs()), (std::vector<int32_t>{-5, 6, -7}));
  const uint32_t none[] = {1};
  EXPECT_EQ(r->HideCapturePorts(1, none), STATUS_INVALID_PARAMETER);  // no capture ports
}

TEST(MidiStreamerConfigurationTest, EquivalenceAndCopies) {
  PoolRef<MidiStreamerConfiguration> a = WithRenderPorts({u"A"});
  PoolRef<MidiStreamerConfiguration> b = WithRenderPorts({u"Other name"});
  // Port names do not count towards equivalence, but the capture ports added below do.
  EXPECT_TRUE(a->IsEquivalent(*b));
  const char16_t* capture[] = {u"C"};
  ASSERT_EQ(a->SetCapturePorts(1, capture, 1, nullptr), STATUS_SUCCESS);
  EXPECT_FALSE(a->IsEquivalent(*b));

  PoolRef<MidiStreamerConfiguration> copy = a->Clone();
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->IsEquivalent(*a));
  // The source is released before the copy is read, so the copy must hold its own names and ids.
  a.Reset();
  EXPECT_EQ(CaptureNames(*copy), (std::vector<std::u16string>{u"C", u"A"}));
  EXPECT_EQ(ToVector(copy->CaptureGroupIDs()), (std::vector<int32_t>{100, -201}));
}

}  // namespace
}  // namespace cadrel
