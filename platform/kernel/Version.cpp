// Version.cpp: see Version.h.
#include "platform/kernel/Version.h"

#include <atomic>

namespace kernel {

namespace {
std::atomic<uint32_t> g_systemVersion{NTDDI_WIN10};
}  // namespace

// A numeric comparison suffices because newer systems have larger values: 0x06010000 is available
// on 0x0A000000, but not the reverse.
bool IsNtDdiVersionAvailable(uint32_t version) { return version <= g_systemVersion.load(); }

uint32_t SystemDdiVersion() { return g_systemVersion.load(); }

void SetSystemDdiVersion(uint32_t version) { g_systemVersion.store(version); }

}  // namespace kernel
