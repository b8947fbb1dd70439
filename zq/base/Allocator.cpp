// Allocator.cpp: the system allocator.
#include "zq/base/Allocator.h"

#include <cstdlib>

namespace ZQ {

void* SystemAllocator::Allocate(size_t bytes) {
  return std::malloc(bytes);
}
void* SystemAllocator::AllocateZeroed(size_t count, size_t bytes) {
  return std::calloc(count, bytes);
}
void* SystemAllocator::Reallocate(void* block, size_t bytes) {
  return std::realloc(block, bytes);
}
void SystemAllocator::Free(void* block) {
  std::free(block);
}

IAllocator* GetSystemAllocator() {
  // Constant-initialised and trivially destructible: valid before and after every other
  // static object.
  static constinit SystemAllocator allocator;
  return &allocator;
}

}  // namespace ZQ
