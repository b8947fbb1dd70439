// A counted object with an id, for the tests of the containers that hold counted objects,
// and a fixture that checks every item went exactly once.
#pragma once

#include <gtest/gtest.h>

#include "zq/base/RefCountedObject.h"

namespace ZQ::testing {

inline int g_liveItems = 0;

class LItem : public virtual LRefCountedObject {
 public:
  explicit LItem(int id) : id(id) { ++g_liveItems; }
  ~LItem() override { --g_liveItems; }
  int id;
};

class CountedItemTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(g_liveItems, 0) << "items leaked or released twice"; }
};

}  // namespace ZQ::testing
