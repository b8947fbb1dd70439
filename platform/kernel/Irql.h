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

namespace detail {
// The current thread's level. Every program links the kernel layer statically, so the
// initial-exec model reaches it with one segment-relative load instead of a TLS call, and
// its constant initialisation spares every access the check for a dynamic one.
__attribute__((tls_model("initial-exec"))) extern constinit thread_local KIRQL t_irql;
// The reports behind the checks below; kept out of line so the checks stay small.
[[gnu::cold]] KIRQL ReportRaiseBelow(KIRQL current, KIRQL requested);
[[gnu::cold]] void ReportLowerAbove(KIRQL current, KIRQL requested);
[[gnu::cold]] void ReportIrqlAbove(KIRQL maximum, const char* what);
[[gnu::cold]] void ReportIrqlNotDispatch(const char* what);
}  // namespace detail

// The current thread's level. Threads start at PASSIVE_LEVEL.
inline KIRQL CurrentIrql() { return detail::t_irql; }

// Raises to newIrql (which must not be below the current level) and returns the old one.
inline KIRQL RaiseIrql(KIRQL newIrql) {
  const KIRQL old = detail::t_irql;
  if (newIrql < old) [[unlikely]] {
    return detail::ReportRaiseBelow(old, newIrql);
  }
  detail::t_irql = newIrql;
  return old;
}
// Returns to a level saved by RaiseIrql.
inline void LowerIrql(KIRQL oldIrql) {
  if (oldIrql > detail::t_irql) [[unlikely]] {
    detail::ReportLowerAbove(detail::t_irql, oldIrql);
    return;
  }
  detail::t_irql = oldIrql;
}
// RaiseIrql(DISPATCH_LEVEL).
inline KIRQL RaiseToDispatch() { return RaiseIrql(DISPATCH_LEVEL); }

// Contract checks at the top of a function. `what` names the operation in the report.
inline void AssertIrqlAtMost(KIRQL maximum, const char* what) {
  if (detail::t_irql > maximum) [[unlikely]] {
    detail::ReportIrqlAbove(maximum, what);
  }
}
inline void AssertIrqlPassive(const char* what) { AssertIrqlAtMost(PASSIVE_LEVEL, what); }
inline void AssertIrqlDispatch(const char* what) {
  if (detail::t_irql != DISPATCH_LEVEL) [[unlikely]] {
    detail::ReportIrqlNotDispatch(what);
  }
}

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
