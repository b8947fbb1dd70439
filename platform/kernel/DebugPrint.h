// DebugPrint.h: the kernel debugger's print routine.
// Implements: DbgPrint with the formats of Format.h (narrow format; %ws prints UTF-16),
// each call limited to 512 bytes of text as on the platform.
// Adds: a sink that receives every printed text (tests capture dumps through it), and an
// echo to stderr, enabled by SetDebugPrintEcho or the environment variable
// KERNEL_DEBUG_PRINT=1. Callable at any IRQL.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kernel {

// Formats and prints. Returns 0 (STATUS_SUCCESS), as the platform's routine does.
uint32_t DbgPrint(const char* format, ...);

// Receives each printed text (terminated; `length` excludes the terminator).
using DebugPrintSink = void (*)(void* context, const char* text, size_t length);

// Installs a sink and returns the previous one (nullptr: none). One sink at a time;
// captures nest by restoring the previous sink.
struct DebugPrintSinkEntry {
  DebugPrintSink sink = nullptr;
  void* context = nullptr;
};
DebugPrintSinkEntry SetDebugPrintSink(DebugPrintSinkEntry entry);

void SetDebugPrintEcho(bool enabled);

}  // namespace kernel
