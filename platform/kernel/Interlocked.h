// Interlocked.h: the kernel's interlocked operations and the current thread's identity.
// Implements: increment, decrement, exchange, exchange-add, compare-exchange, or, and, on
// 32- and 64-bit integers and pointers, each returning what the platform's routine returns
// (the new value for increment and decrement, the old value for the others). All are full
// barriers (sequentially consistent), as on the platform.
// The operands are std::atomic so that every access to a shared counter is visibly atomic;
// plain reads of such a counter use load().
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "platform/kernel/SpinLock.h"

namespace kernel {

template <class T>
T InterlockedIncrement(std::atomic<T>& value) {
  static_assert(std::is_integral_v<T>);
  return value.fetch_add(1) + 1;
}

template <class T>
T InterlockedDecrement(std::atomic<T>& value) {
  static_assert(std::is_integral_v<T>);
  return value.fetch_sub(1) - 1;
}

// Returns the previous value.
template <class T>
T InterlockedExchange(std::atomic<T>& value, T newValue) {
  return value.exchange(newValue);
}

// Adds and returns the previous value.
template <class T>
T InterlockedExchangeAdd(std::atomic<T>& value, T addend) {
  static_assert(std::is_integral_v<T>);
  return value.fetch_add(addend);
}

// Stores exchange when the value equals comparand; returns the value found either way.
template <class T>
T InterlockedCompareExchange(std::atomic<T>& value, T exchange, T comparand) {
  value.compare_exchange_strong(comparand, exchange);
  return comparand;
}

// Returns the previous value.
template <class T>
T InterlockedOr(std::atomic<T>& value, T bits) {
  static_assert(std::is_integral_v<T>);
  return value.fetch_or(bits);
}

template <class T>
T InterlockedAnd(std::atomic<T>& value, T bits) {
  static_assert(std::is_integral_v<T>);
  return value.fetch_and(bits);
}

// The current thread, comparable across threads (the platform's current-thread pointer).
using ThreadId = const void*;
inline ThreadId CurrentThread() { return CurrentThreadToken(); }

}  // namespace kernel
