// DemoMain.cpp: the main job's demonstration. For now it shows the kernel runtime that the
// driver is written against: IRQL, the tagged pool with its leak report and fault
// injection, spin locks with their order check, the debug print formatter, and the
// executive with the driver's timers in virtual and in real time.
#include <cstdio>
#include <cstring>

#include "platform/kernel/DebugPrint.h"
#include "platform/kernel/Format.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Verifier.h"
#include "tools/demo/ExecutiveDemo.h"

namespace {

constexpr kernel::PoolTag kDemoTag = kernel::MakePoolTag("Demo");

struct Packet {
  uint32_t frames;
  uint8_t bytes[256];
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    printf("usage: demo\n  Shows the kernel runtime at work and prints a short report.\n");
    return 0;
  }
  setvbuf(stdout, nullptr, _IONBF, 0);  // keep the report in order with the debug echo
  kernel::SetDebugPrintEcho(true);
  printf("Kernel runtime demonstration\n\n");

  printf("1. Tagged pool\n");
  Packet* packets[3];
  for (auto*& p : packets) p = kernel::PoolNew<Packet>(kDemoTag);
  kernel::PoolTagStats stats = kernel::GetPoolTagStats(kDemoTag);
  printf("   3 packets allocated: %zu live blocks, %zu bytes under 'Demo'\n", stats.liveBlocks,
         stats.liveBytes);
  char report[256];
  kernel::PoolDelete(packets[0], kDemoTag);
  kernel::FormatPoolLeakReport(report, sizeof report);
  printf("   leak report after freeing one:\n     %s", report);
  kernel::FailNthAllocation(kDemoTag, 2);
  Packet* first = kernel::PoolNew<Packet>(kDemoTag);
  Packet* second = kernel::PoolNew<Packet>(kDemoTag);
  printf("   fault injection on the 2nd allocation: first %s, second %s\n",
         first ? "succeeded" : "failed", second ? "succeeded" : "failed");
  kernel::PoolDelete(first, kDemoTag);
  kernel::PoolDelete(packets[1], kDemoTag);
  kernel::PoolDelete(packets[2], kDemoTag);
  printf("   live blocks at the end: %zu\n\n", kernel::PoolLiveBlocks());

  printf("2. Spin locks and IRQL\n");
  kernel::SpinLock outer("demo.outer"), inner("demo.inner");
  printf("   at start: IRQL %u\n", kernel::CurrentIrql());
  {
    kernel::SpinLockGuard a(outer);
    kernel::SpinLockGuard b(inner);
    printf("   holding outer then inner: IRQL %u, %d locks held\n", kernel::CurrentIrql(),
           kernel::HeldSpinLockCount());
  }
  {
    kernel::ScopedViolationCapture capture;
    kernel::SpinLockGuard b(inner);
    kernel::SpinLockGuard a(outer);
    printf("   taking them the other way round is reported:\n     %s\n", capture.LastText());
  }
  {
    kernel::ScopedViolationCapture capture;
    kernel::SpinLockGuard a(outer);
    kernel::AssertIrqlPassive("a wait");
    printf("   a wait under a spin lock is reported:\n     %s\n\n", capture.LastText());
  }

  printf("3. Debug print with UTF-16 text\n   ");
  kernel::DbgPrint("Product \"%ws\", %u channels, id %04X\n", u"ZAVRO GO +", 6u, 0x2901u);
  char16_t name[16];
  NTSTATUS status = kernel::FormatWide(name, 16, u"MIDIIN%d (%s)", 1, u"ZAVRO GO +");
  char narrow[64];
  kernel::FormatNarrow(narrow, sizeof narrow, "%ws", name);
  printf("   a 16-unit buffer holds \"%s\" (status 0x%08X: truncated, terminated)\n\n", narrow,
         uint32_t(status));

  printf("4. The executive and the driver's timers\n");
  demo::RunExecutiveDemo();
  return 0;
}
