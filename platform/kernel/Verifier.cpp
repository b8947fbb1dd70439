// Verifier.cpp: violation reporting; see Verifier.h.
#include "platform/kernel/Verifier.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kernel {
namespace {

// One record shared by all captures; a ScopedViolationCapture object itself holds only the link to
// the capture before it.
struct CaptureState {
  std::mutex lock;
  // Indexed by Violation, which works only while Other stays the last enumerator. With Other at 10
  // there are 11 slots; a new kind belongs before it.
  size_t counts[size_t(Violation::Other) + 1] = {};
  char lastText[512] = {};
};

// ReportViolation tests this only for null; the capture it points to is not used to store
// anything.
std::atomic<ScopedViolationCapture*> g_capture{nullptr};
CaptureState g_state;

}  // namespace

const char* ViolationName(Violation kind) {
  switch (kind) {
    case Violation::IrqlTooHigh: return "IRQL too high";
    case Violation::IrqlNotLowered: return "IRQL not lowered";
    case Violation::LockRecursion: return "spin lock recursion";
    case Violation::LockOrder: return "lock order inversion";
    case Violation::LockNotHeld: return "lock not held";
    case Violation::PoolCorruption: return "pool corruption";
    case Violation::RemoveLock: return "remove lock misuse";
    case Violation::ObjectInUse: return "object still in use";
    case Violation::IrpMisuse: return "IRP misuse";
    case Violation::Deadlock: return "deadlock";
    case Violation::Other: return "rule violation";
  }
  // The switch has no default, so the compiler can warn about an enumerator without a name. A
  // value outside the enum ends up here.
  return "rule violation";
}

void ReportViolation(Violation kind, const char* format, ...) {
  char text[512];
  // The prefix takes at most 39 characters with the names above, so the remaining size cannot go
  // below zero. Longer messages are cut to fit the buffer.
  int prefix = snprintf(text, sizeof text, "kernel verifier: %s: ", ViolationName(kind));
  va_list args;
  va_start(args, format);
  vsnprintf(text + prefix, sizeof text - size_t(prefix), format, args);
  va_end(args);

  // With a capture installed the call returns, so code that reports a violation must be able to
  // carry on or leave cleanly afterwards.
  if (g_capture.load(std::memory_order_acquire) != nullptr) {
    std::lock_guard<std::mutex> guard(g_state.lock);
    ++g_state.counts[size_t(kind)];
    snprintf(g_state.lastText, sizeof g_state.lastText, "%s", text);
    return;
  }
  fprintf(stderr, "%s\n", text);
  fflush(stderr);
  abort();
}

ScopedViolationCapture::ScopedViolationCapture()
    : m_previous(g_capture.exchange(this, std::memory_order_acq_rel)) {
  // The counts are shared, so opening a nested capture also wipes what the outer one had gathered.
  Clear();
}

ScopedViolationCapture::~ScopedViolationCapture() {
  // Puts back the capture that was active at construction, which requires captures to be destroyed
  // in reverse order of creation. The counts are not restored.
  g_capture.store(m_previous, std::memory_order_release);
}

size_t ScopedViolationCapture::Count() const {
  std::lock_guard<std::mutex> guard(g_state.lock);
  size_t total = 0;
  for (size_t c : g_state.counts) total += c;
  return total;
}

size_t ScopedViolationCapture::Count(Violation kind) const {
  std::lock_guard<std::mutex> guard(g_state.lock);
  return g_state.counts[size_t(kind)];
}

// Points into the shared buffer, not at a copy: the next violation or Clear changes the text, so
// copy it to keep it.
const char* ScopedViolationCapture::LastText() const { return g_state.lastText; }

void ScopedViolationCapture::Clear() {
  std::lock_guard<std::mutex> guard(g_state.lock);
  for (size_t& c : g_state.counts) c = 0;
  g_state.lastText[0] = '\0';
}

}  // namespace kernel
