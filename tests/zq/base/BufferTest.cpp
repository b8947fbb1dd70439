// BufferT's grow and shrink rule, Fill and Fill16, the counted LBufferT and ArrayBuffer.
#include "zq/base/Buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zq/base/ArrayBuffer.h"
#include "zq/base/LBuffer.h"

namespace ZQ {
namespace {

// An allocator that refuses every request once armed.
class RefusingAllocator final : public IAllocator {
 public:
  // Refuses by returning null, as an allocator out of memory does; turning that into an exception
  // is left to the buffer.
  void* Allocate(size_t bytes) override {
    return refuse ? nullptr : GetSystemAllocator()->Allocate(bytes);
  }
  void* AllocateZeroed(size_t count, size_t bytes) override {
    return refuse ? nullptr : GetSystemAllocator()->AllocateZeroed(count, bytes);
  }
  void* Reallocate(void* block, size_t bytes) override {
    return refuse ? nullptr : GetSystemAllocator()->Reallocate(block, bytes);
  }
  // Freeing works while armed too, so a block obtained earlier can still be released.
  void Free(void* block) override { GetSystemAllocator()->Free(block); }
  bool refuse = false;
};
// A global, because BufferT takes its allocator as a function pointer in the template arguments,
// which carries no state. The test arms this object directly.
RefusingAllocator g_refusing;
IAllocator* GetRefusingAllocator() {
  return &g_refusing;
}

// One step of a resize table: the call, then the size and capacity expected after it.
struct Step {
  enum { Set, Alloc } op;
  uint32_t n;
  uint32_t size;
  uint32_t capacity;
};

// The steps share one buffer and each starts from the capacity the last one left, so reordering
// the rows changes the expected numbers.
template <class Buffer>
void RunSteps(const char* what, Buffer& buffer, std::initializer_list<Step> steps) {
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << what << ", step " << i++ << " to " << step.n);
    const uint32_t result = step.op == Step::Set ? buffer.SetSize(step.n) : buffer.Allocate(step.n);
    EXPECT_EQ(result, step.size);
    EXPECT_EQ(buffer.GetSize(), step.size);
    EXPECT_EQ(buffer.GetCapacity(), step.capacity);
    // Data is null exactly when the capacity is 0; a buffer of size 0 may still hold its block.
    EXPECT_EQ(buffer.GetData() == nullptr, step.capacity == 0);
  }
}

TEST(BufferTest, GrowsToWholeGranulesAndShrinksOnlyPastTheThreshold) {
  {
    // The block is replaced by a smaller one once the unused bytes exceed the threshold. From 200
    // to 72 leaves 128 unused and keeps the block; 71 leaves 129 and shrinks it.
    BufferT<1, 128> buffer;  // threshold 128
    RunSteps("granule 1, slack 128", buffer,
             {{Step::Set, 10, 10, 10},
              {Step::Set, 100, 100, 100},
              {Step::Set, 0, 0, 100},
              {Step::Set, 200, 200, 200},
              {Step::Set, 72, 72, 200},
              {Step::Set, 71, 71, 71},
              {Step::Set, 300, 300, 300},
              {Step::Set, 0, 0, 0}});
  }
  {
    // A size of 4 rounds up to one granule, 1024. Emptied, that block has 1024 unused bytes, which
    // is not past the threshold, so it stays; the 2048 block is past it and goes.
    BufferT<1024, 1024> buffer;  // threshold 1024
    RunSteps("granule 1024, slack 1024", buffer,
             {{Step::Set, 4, 4, 1024},
              {Step::Set, 0, 0, 1024},
              {Step::Set, 1028, 1028, 2048},
              {Step::Set, 0, 0, 0}});
  }
  {
    // In these tables the threshold is the larger of the slack and the granule less one, here 3.
    // Size 5 takes 8 bytes; going to 4 leaves 4 unused, so the block shrinks.
    BufferT<4, 0> buffer;  // threshold 3
    RunSteps("granule 4, slack 0", buffer, {{Step::Set, 5, 5, 8}, {Step::Set, 4, 4, 4}});
  }
  {
    // The granule less one, 8191, outweighs the slack of 6400. At 8193 there are 8191 bytes unused
    // and the block stays; one byte fewer frees a granule.
    BufferT<8192, 6400> buffer;  // threshold 8191
    RunSteps("granule 8192, slack 6400", buffer,
             {{Step::Set, 16384, 16384, 16384},
              {Step::Set, 8193, 8193, 16384},
              {Step::Set, 8192, 8192, 8192}});
  }
}

TEST(BufferTest, AllocateKeepsTheBlockOnlyWhenTheGranuleMultipleIsUnchanged) {
  BufferT<16, 0> buffer;
  buffer.Allocate(10);
  std::memset(buffer.GetData(), 0xAB, 10);
  // Both 10 and 12 round up to 16, so the address and the bytes must survive the second call. 40
  // rounds up to 48 and takes another block.
  void* block = buffer.GetData();
  RunSteps("same multiple", buffer, {{Step::Alloc, 12, 12, 16}});
  EXPECT_EQ(buffer.GetData(), block);
  EXPECT_EQ(static_cast<unsigned char*>(buffer.GetData())[9], 0xAB);
  RunSteps("other multiple", buffer, {{Step::Alloc, 40, 40, 48}, {Step::Alloc, 0, 0, 0}});
}

TEST(BufferTest, AReserveSurvivesConstructionOnlyWithinTheThreshold) {
  // The unused part of a reserve is held to the same threshold: 1024 is within 1024 and stays, but
  // is far past the 3 of the next buffer, which drops it.
  BufferT<1024, 1024> kept(0, 1024, false);
  EXPECT_EQ(kept.GetCapacity(), 1024u);
  BufferT<4, 0> given(0, 1024, false);
  EXPECT_EQ(given.GetCapacity(), 0u);
  BufferT<1, 128> exact(3, 100, true);  // a reserve is taken exactly, not in granules
  EXPECT_EQ(exact.GetCapacity(), 100u);
  // The true passed as third argument asks for zeroed bytes.
  EXPECT_EQ(std::memcmp(exact.GetData(), "\0\0\0", 3), 0);
}

TEST(BufferTest, FillAndFill16CheckTheRangeBeforeWriting) {
  // Seven bytes, an odd number, so that a fill by 16-bit units has one byte left over.
  BufferT<1, 0> buffer(7, 0, true);
  auto* bytes = static_cast<unsigned char*>(buffer.GetData());
  struct Case {
    const char* what;
    bool wide;
    uint32_t offset;
    int32_t length;
    ZQRESULT result;
    const char* after;  // the 7 bytes afterwards, '.' for 0
  };
  // A length of -1 means up to the end. Offset 7 is then an empty range and succeeds, while 8 is
  // refused. For Fill16 the length counts units: -1 covers three whole ones and leaves byte 6
  // alone, and three units from offset 2 need 6 bytes where at most 5 remain.
  const Case cases[] = {
      {"rest from the middle", false, 5, -1, S_OK, "\0\0\0\0\0xx"},
      {"empty at the end", false, 7, -1, S_OK, "\0\0\0\0\0\0\0"},
      {"offset past the end", false, 8, -1, E_INVALIDARG, "\0\0\0\0\0\0\0"},
      {"length past the end", false, 0, 8, E_INVALIDARG, "\0\0\0\0\0\0\0"},
      {"exact range", false, 1, 2, S_OK, "\0xx\0\0\0\0"},
      {"units up to the last whole one", true, 0, -1, S_OK, "xxxxxx\0"},
      {"units past the end", true, 2, 3, E_INVALIDARG, "\0\0\0\0\0\0\0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before each case, so a refused fill that wrote something would show.
    std::memset(bytes, 0, 7);
    // Both halves of the unit are the same byte, so the expected text doesn't depend on byte
    // order.
    const ZQRESULT result = c.wide ? buffer.Fill16(uint16_t('x' | 'x' << 8), c.offset, c.length)
                                   : buffer.Fill('x', c.offset, c.length);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(std::memcmp(bytes, c.after, 7), 0);
  }
}

TEST(BufferTest, RefusedAllocationThrowsAndLeavesTheBufferAsItWas) {
  // Built before the allocator is armed, since its own four bytes come from there.
  BufferT<1, 0, 8, char*, &GetRefusingAllocator> buffer(4, 0, true);
  g_refusing.refuse = true;
  EXPECT_THROW(buffer.SetSize(64), Exception<std::bad_alloc>);
  EXPECT_THROW(buffer.Allocate(64), Exception<std::bad_alloc>);
  g_refusing.refuse = false;
  EXPECT_EQ(buffer.GetSize(), 4u);
  EXPECT_EQ(buffer.GetCapacity(), 4u);
}

TEST(LBufferTest, CopyRangeTakesWhatExistsFromTheOffsetAndZeroFillsTheRest) {
  ConstRCPtr<LIBuffer> buffer = WideStringBuffer::Create(10, 0, false);
  std::memcpy(buffer->GetData(), "0123456789", 10);
  struct Case {
    uint32_t length, offset;
    const char* bytes;
  };
  // From offset 6 four bytes exist, and the other four are zeros. An offset at the end is no
  // error: the copy has the full length and is all zeros.
  const Case cases[] = {{8, 6, "6789\0\0\0\0"}, {8, 10, "\0\0\0\0\0\0\0\0"}, {3, 0, "012"}};
  for (const Case& c : cases) {
    ConstRCPtr<LIBuffer> copy = buffer->CopyRange(c.length, c.offset);
    ASSERT_EQ(copy->GetSize(), c.length);
    EXPECT_EQ(std::memcmp(copy->GetData(), c.bytes, c.length), 0);
    EXPECT_EQ(copy->GetRefCount(), 1);
  }
}

TEST(LBufferTest, CreateCopyHoldsTheSameBytesInAnExactShareableBlock) {
  ConstRCPtr<LIBuffer> buffer = WideStringBuffer::Create(5, 100, false);
  std::memcpy(buffer->GetData(), "abcde", 5);
  ASSERT_EQ(buffer->GetCapacity(), 100u);
  RCPtr<LRefCountedObject> copy;
  // The copy comes back as the base type, so the cast below reaches its bytes and proves that it
  // is a buffer. Its capacity is 5: the source's reserve of 100 is not carried over.
  buffer->CreateCopy(copy);
  const auto* bytes = dynamic_cast<const LIBuffer*>(copy.Get());
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes->GetCapacity(), 5u);
  EXPECT_EQ(std::memcmp(bytes->GetData(), "abcde", 5), 0);
  EXPECT_TRUE(bytes->IsShareable());
}

TEST(ArrayBufferTest, SetCountInsertAndRemoveKeepElementsInOrder) {
  ArrayBuffer<unsigned int, 1, 0> array;
  auto contents = [&] {
    return std::vector<unsigned int>(array.GetData(), array.GetData() + array.GetCount());
  };
  EXPECT_EQ(array.SetCount(3), 3);
  EXPECT_EQ(contents(), (std::vector<unsigned int>{0, 0, 0}));
  array.SetCount(0);
  array.Add(7);
  array.Add(8);
  // Opens two zeroed slots before the 8 and returns the new count. An index equal to the count
  // appends, as InsertAt(2, 9) does below; one above it is refused.
  EXPECT_EQ(array.InsertSpace(1, 2), 4);
  EXPECT_EQ(contents(), (std::vector<unsigned int>{7, 0, 0, 8}));
  EXPECT_EQ(array.RemoveRange(1, 2), 2);
  EXPECT_EQ(contents(), (std::vector<unsigned int>{7, 8}));
  EXPECT_EQ(array.RemoveRange(1, 3), E_INVALIDARG);
  EXPECT_EQ(array.InsertSpace(3, 1), E_INVALIDARG);
  EXPECT_EQ(array.InsertAt(2, 9), 3);
  EXPECT_EQ(array.InsertSpace(0, 0), 3);
  EXPECT_EQ(contents(), (std::vector<unsigned int>{7, 8, 9}));
}

TEST(ArrayBufferTest, RemoveItemChecksTheIndexBeforeReadingAndNeverWraps) {
  ArrayBuffer<int, 1, 0> array;
  // The 42 shows whether a refused removal wrote to out.
  int out = 42;
  EXPECT_EQ(array.RemoveLast(out), E_INVALIDARG);  // index 0xFFFFFFFF on an empty array
  EXPECT_EQ(out, 42);
  array.Add(5);
  EXPECT_EQ(array.RemoveItem(1, out), E_INVALIDARG);
  EXPECT_EQ(array.RemoveRange(0xFFFFFFFFu, 2), E_INVALIDARG);  // the 32-bit sum would wrap to 1
  EXPECT_EQ(array.GetCount(), 1u);
  EXPECT_EQ(array.RemoveLast(out), 0);
  EXPECT_EQ(out, 5);
}

TEST(ArrayBufferTest, InsertingPastThe32BitCountThrowsAndKeepsTheElements) {
  ArrayBuffer<unsigned int, 1, 0> array;
  array.Add(7);
  array.Add(8);
  // 2 + 0xFFFFFFFF wraps to 1 in 32 bits.
  EXPECT_THROW(array.InsertSpace(0, 0xFFFFFFFFu), Exception<std::bad_alloc>);
  // Tried at the front, where elements would have to move, and at the end, where none would; both
  // must throw before touching the block.
  EXPECT_THROW(array.InsertSpace(2, 0xFFFFFFFFu), Exception<std::bad_alloc>);
  ASSERT_EQ(array.GetCount(), 2u);
  EXPECT_EQ(array[0], 7u);
  EXPECT_EQ(array[1], 8u);
}

TEST(ArrayBufferTest, PoolListGranulesDecideWhetherTheFirstBlockStays) {
  // 2048 four-byte entries: 8192-byte granule, threshold 8191, so an emptied list frees it.
  ArrayBuffer<uint32_t, 2048, 1600> large;
  // The template's numbers count elements and the buffer works in bytes, hence 2048 * 4 = 8192 for
  // the granule and 1600 * 4 = 6400 for the slack.
  large.SetCount(1);
  large.SetCount(0);
  EXPECT_EQ(large.GetBuffer().GetCapacity(), 0u);
  // 100 entries: 400-byte granule, threshold 6400, so the block stays.
  ArrayBuffer<uint32_t, 100, 1600> small;
  small.SetCount(1);
  small.SetCount(0);
  EXPECT_EQ(small.GetBuffer().GetCapacity(), 400u);
}

}  // namespace
}  // namespace ZQ
