// Irql.cpp: per-thread IRQL; see Irql.h.
#include "platform/kernel/Irql.h"

#include "platform/kernel/Verifier.h"

namespace kernel {
namespace {
thread_local KIRQL t_irql = PASSIVE_LEVEL;
}

KIRQL CurrentIrql() { return t_irql; }

KIRQL RaiseIrql(KIRQL newIrql) {
  KIRQL old = t_irql;
  if (newIrql < old) {
    ReportViolation(Violation::IrqlNotLowered, "raise from %u to lower level %u", old, newIrql);
    return old;
  }
  t_irql = newIrql;
  return old;
}

void LowerIrql(KIRQL oldIrql) {
  if (oldIrql > t_irql) {
    ReportViolation(Violation::IrqlNotLowered, "lower from %u to higher level %u", t_irql,
                    oldIrql);
    return;
  }
  t_irql = oldIrql;
}

KIRQL RaiseToDispatch() { return RaiseIrql(DISPATCH_LEVEL); }

void AssertIrqlAtMost(KIRQL maximum, const char* what) {
  if (t_irql > maximum) {
    ReportViolation(Violation::IrqlTooHigh, "%s at IRQL %u (allowed up to %u)", what, t_irql,
                    maximum);
  }
}

void AssertIrqlPassive(const char* what) { AssertIrqlAtMost(PASSIVE_LEVEL, what); }

void AssertIrqlDispatch(const char* what) {
  if (t_irql != DISPATCH_LEVEL) {
    ReportViolation(Violation::Other, "%s must run at DISPATCH_LEVEL, runs at %u", what, t_irql);
  }
}

}  // namespace kernel
