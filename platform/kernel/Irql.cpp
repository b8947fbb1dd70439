// Irql.cpp: per-thread IRQL; see Irql.h. The checks are inline there; their reports live
// here.
#include "platform/kernel/Irql.h"

#include "platform/kernel/Verifier.h"

namespace kernel::detail {

// Keeps each thread's level and reports failed level checks; no function here changes the level,
// so it stays as it was when the check failed.
constinit thread_local KIRQL t_irql = PASSIVE_LEVEL;

KIRQL ReportRaiseBelow(KIRQL current, KIRQL requested) {
  ReportViolation(Violation::IrqlNotLowered, "raise from %u to lower level %u", current,
                  requested);
  // RaiseIrql returns this as the old level, so the paired LowerIrql changes nothing: at 2, a
  // raise to 1 gives back 2.
  return current;
}

void ReportLowerAbove(KIRQL current, KIRQL requested) {
  ReportViolation(Violation::IrqlNotLowered, "lower from %u to higher level %u", current,
                  requested);
}

void ReportIrqlAbove(KIRQL maximum, const char* what) {
  ReportViolation(Violation::IrqlTooHigh, "%s at IRQL %u (allowed up to %u)", what, t_irql,
                  maximum);
}

void ReportIrqlNotDispatch(const char* what) {
  ReportViolation(Violation::Other, "%s must run at DISPATCH_LEVEL, runs at %u", what, t_irql);
}

}  // namespace kernel::detail
