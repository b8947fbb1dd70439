// DebugPrint.cpp: see DebugPrint.h.
#include "platform/kernel/DebugPrint.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/kernel/Format.h"

namespace kernel {
namespace {

constexpr size_t kMaxPrint = 512;

// Created on first use, so prints from static constructors find it ready as well.
std::mutex& SinkLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: prints from static destructors
  return *lock;
}
DebugPrintSinkEntry g_sink;

std::atomic<int> g_echo{-1};  // -1: not yet read from the environment

// Reads the environment at the first print unless SetDebugPrintEcho has already decided. Only the
// first character counts, so "10" also enables the echo.
bool EchoEnabled() {
  int echo = g_echo.load(std::memory_order_relaxed);
  if (echo < 0) {
    const char* env = getenv("KERNEL_DEBUG_PRINT");
    echo = env != nullptr && env[0] == '1';
    g_echo.store(echo, std::memory_order_relaxed);
  }
  return echo == 1;
}

}  // namespace

uint32_t DbgPrint(const char* format, ...) {
  char text[kMaxPrint];
  va_list args;
  va_start(args, format);
  (void)FormatNarrowV(text, sizeof text, format, args);  // truncation is the platform's too
  va_end(args);
  size_t length = strlen(text);
  // Held while the sink runs, which keeps texts from different threads whole and in one order. The
  // mutex is not recursive, so a sink must not call DbgPrint or SetDebugPrintSink.
  std::lock_guard<std::mutex> guard(SinkLock());
  if (g_sink.sink != nullptr) g_sink.sink(g_sink.context, text, length);
  if (EchoEnabled()) {
    fwrite(text, 1, length, stderr);
    fflush(stderr);
  }
  return 0;
}

// Waits for a print in progress, so once this returns the previous sink is no longer running and
// its context may be destroyed.
DebugPrintSinkEntry SetDebugPrintSink(DebugPrintSinkEntry entry) {
  std::lock_guard<std::mutex> guard(SinkLock());
  DebugPrintSinkEntry previous = g_sink;
  g_sink = entry;
  return previous;
}

void SetDebugPrintEcho(bool enabled) { g_echo.store(enabled ? 1 : 0, std::memory_order_relaxed); }

}  // namespace kernel
