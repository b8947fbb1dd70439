// Irql.h: the interrupt request level of the current thread.
// Implements: PASSIVE_LEVEL, APC_LEVEL and DISPATCH_LEVEL per thread; raise and lower.
// Enforces: lowering never goes above the current level; AssertIrql* report a
// Violation::IrqlTooHigh when code runs at a level its contract forbids (Verifier.h).
// Leaves out: device IRQLs above DISPATCH_LEVEL, which nothing here uses.
#pragma once

#include <cstdint>

using KIRQL = uint8_t;
inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;

namespace kernel {

// The current thread's level. Threads start at PASSIVE_LEVEL.
KIRQL CurrentIrql();

// Raises to newIrql (which must not be below the current level) and returns the old one.
KIRQL RaiseIrql(KIRQL newIrql);
// Returns to a level saved by RaiseIrql.
void LowerIrql(KIRQL oldIrql);
// RaiseIrql(DISPATCH_LEVEL).
KIRQL RaiseToDispatch();

// Contract checks at the top of a function. `what` names the operation in the report.
void AssertIrqlAtMost(KIRQL maximum, const char* what);
void AssertIrqlPassive(const char* what);
void AssertIrqlDispatch(const char* what);

// Raises to DISPATCH_LEVEL for its lifetime (code that must run as a DPC would).
class ScopedDispatchLevel {
 public:
  ScopedDispatchLevel() : m_old(RaiseToDispatch()) {}
  ~ScopedDispatchLevel() { LowerIrql(m_old); }
  ScopedDispatchLevel(const ScopedDispatchLevel&) = delete;
  ScopedDispatchLevel& operator=(const ScopedDispatchLevel&) = delete;

 private:
  KIRQL m_old;
};

}  // namespace kernel
