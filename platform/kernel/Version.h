// Version.h: the version of the running system, as a driver probes it before it uses a
// feature that only newer systems have.
// Implements: RtlIsNtDdiVersionAvailable (true for every NTDDI value up to the running
// system's own), and the NTDDI values drivers test for.
// Adds: the running system's version can be set (the kernel host's choice, and tests that
// run a driver as an older system would); it starts as Windows 10.
// Leaves out: service packs below the NTDDI granularity, RtlGetVersion.
#pragma once

#include <cstdint>

namespace kernel {

inline constexpr uint32_t NTDDI_WIN2K = 0x05000000;
inline constexpr uint32_t NTDDI_WINXP = 0x05010000;
inline constexpr uint32_t NTDDI_WS03 = 0x05020000;
inline constexpr uint32_t NTDDI_VISTA = 0x06000000;
inline constexpr uint32_t NTDDI_VISTASP1 = 0x06000100;
inline constexpr uint32_t NTDDI_WIN7 = 0x06010000;
inline constexpr uint32_t NTDDI_WIN8 = 0x06020000;
inline constexpr uint32_t NTDDI_WIN10 = 0x0A000000;

// True when the running system is `version` or newer. Any IRQL.
bool IsNtDdiVersionAvailable(uint32_t version);

// The running system's NTDDI value, and the kernel host's setting of it.
uint32_t SystemDdiVersion();
void SetSystemDdiVersion(uint32_t version);

// Runs a scope as another system, and restores the version before it.
class ScopedSystemDdiVersion {
 public:
  explicit ScopedSystemDdiVersion(uint32_t version) : m_saved(SystemDdiVersion()) {
    SetSystemDdiVersion(version);
  }
  ~ScopedSystemDdiVersion() { SetSystemDdiVersion(m_saved); }
  ScopedSystemDdiVersion(const ScopedSystemDdiVersion&) = delete;
  ScopedSystemDdiVersion& operator=(const ScopedSystemDdiVersion&) = delete;

 private:
  uint32_t m_saved;
};

}  // namespace kernel
