// Allocator.h: the raw-memory interface of the framework's buffers and the process-wide
// system allocator behind it.
//
// The interface has the C heap's contract: a failed request returns null, and the caller
// decides what that means (the buffers throw ZQ::Exception<std::bad_alloc>). The system
// allocator is usable from any thread and from static constructors and destructors: it
// has no state and is never destroyed.
#pragma once

#include <cstddef>

namespace ZQ {

struct IAllocator {
  virtual void* Allocate(size_t bytes) = 0;
  virtual void* AllocateZeroed(size_t count, size_t bytes) = 0;
  virtual void* Reallocate(void* block, size_t bytes) = 0;
  virtual void Free(void* block) = 0;

 protected:
  ~IAllocator() = default;
};

// The C heap: malloc, calloc, realloc and free.
class SystemAllocator final : public IAllocator {
 public:
  void* Allocate(size_t bytes) override;
  void* AllocateZeroed(size_t count, size_t bytes) override;
  void* Reallocate(void* block, size_t bytes) override;
  void Free(void* block) override;
};

IAllocator* GetSystemAllocator();

}  // namespace ZQ
