// KernelHostClientMain.cpp: a client process of the kernel host daemon, built in 64 and in
// 32 bits (kernelhost_client, kernelhost_client32). It streams the counting stream of the
// hosted driver through its WDM pins with the WDM-pin client and checks every byte, and
// reads and changes the driver's shared value, so that tests can run several clients of
// either bitness against one daemon.
//
//   kernelhost_client [--wait-sink BYTES] [--set-shared V] [--sink] [--source]
//                     [--frames N] [--until-shared V]
//
// In that order: wait until the sink has taken BYTES (another client streams), set the
// shared value, then stream N frames (or until the shared value reads V) to the sink, from
// the source, or both. The daemon's socket comes from KERNELHOST_SOCKET. Prints "streaming"
// once its pins run, and a last line "done ..." with what it saw; exits 0 when every byte
// came back as sent and the driver saw none broken.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/ks/Guids.h"
#include "platform/win32/KsUser.h"
#include "platform/win32/SocketTransport.h"
#include "platform/win32/WdmPinClient.h"
#include "tests/platform/ks/driver/TestDriverInterface.h"

namespace {

constexpr uint32_t kFrames = 8;
constexpr uint32_t kFrameBytes = 192;  // 1 ms of 48 kHz 16-bit stereo
constexpr uint32_t kTimeoutMs = 10'000;

struct Options {
  uint64_t waitSink = 0;
  bool setShared = false;
  uint32_t shared = 0;
  bool sink = false, source = false;
  uint64_t frames = 0;
  bool untilShared = false;
  uint32_t until = 0;
};

bool Parse(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--sink") {
      options->sink = true;
    } else if (argument == "--source") {
      options->source = true;
    } else if (argument == "--wait-sink" && hasValue) {
      options->waitSink = strtoull(argv[++i], nullptr, 10);
    } else if (argument == "--set-shared" && hasValue) {
      options->setShared = true;
      options->shared = uint32_t(strtoul(argv[++i], nullptr, 10));
    } else if (argument == "--frames" && hasValue) {
      options->frames = strtoull(argv[++i], nullptr, 10);
    } else if (argument == "--until-shared" && hasValue) {
      options->untilShared = true;
      options->until = uint32_t(strtoul(argv[++i], nullptr, 10));
    } else {
      return false;
    }
  }
  return true;
}

int Fail(const char* what, NTSTATUS status) {
  printf("failed: %s (0x%08x)\n", what, unsigned(status));
  return 1;
}

NTSTATUS OpenPin(win32::WdmPinClient& client, ks::KsPinDataFlow flow) {
  uint32_t pinId = 0;
  std::vector<uint8_t> format;
  NTSTATUS status = client.OpenFilter(ks::KSCATEGORY_RENDER);
  if (NT_SUCCESS(status)) status = client.FindStreamingPin(flow, &pinId);
  if (NT_SUCCESS(status)) {
    status = client.Intersect(pinId, kstest::SinkRange(), &format);
  }
  if (NT_SUCCESS(status)) status = client.CreatePin(pinId, format);
  if (NT_SUCCESS(status)) status = client.AllocateFrames(kFrames, kFrameBytes);
  if (NT_SUCCESS(status)) status = client.SetState(ks::KsState::Run);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, &options)) {
    fprintf(stderr,
            "usage: kernelhost_client [--wait-sink BYTES] [--set-shared V] [--sink] [--source] "
            "[--frames N] [--until-shared V]\n");
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::unique_ptr<win32::SocketTransport> transport;
  NTSTATUS status = win32::SocketTransport::ConnectFromEnvironment(&transport);
  if (!NT_SUCCESS(status)) return Fail("connect", status);

  // The filter for properties, opened as any control client would.
  win32::WdmPinClient control(*transport);
  status = control.OpenFilter(ks::KSCATEGORY_RENDER);
  if (!NT_SUCCESS(status)) return Fail("open filter", status);
  const win32::Handle filter = control.FilterHandle();
  uint32_t bits = 0;
  status = win32::KsGetProperty(*transport, filter, kstest::kTestSet, kstest::kBitness, &bits);
  if (!NT_SUCCESS(status)) return Fail("bitness", status);

  uint32_t sinkCheck[2] = {0, 0};
  if (options.waitSink != 0) {
    for (int tries = 0; sinkCheck[0] < options.waitSink; ++tries) {
      if (tries == kTimeoutMs) return Fail("the sink never took enough", STATUS_TIMEOUT);
      status = win32::KsGetProperty(*transport, filter, kstest::kTestSet, kstest::kSinkCheck,
                                    &sinkCheck);
      if (!NT_SUCCESS(status)) return Fail("sink check", status);
      if (sinkCheck[0] < options.waitSink) usleep(1000);
    }
  }
  if (options.setShared) {
    status =
        win32::KsSetProperty(*transport, filter, kstest::kTestSet, kstest::kShared, options.shared);
    if (!NT_SUCCESS(status)) return Fail("set shared", status);
  }

  win32::WdmPinClient sink(*transport), source(*transport);
  if (options.sink && !NT_SUCCESS(status = OpenPin(sink, ks::KsPinDataFlow::In)))
    return Fail("sink pin", status);
  if (options.source && !NT_SUCCESS(status = OpenPin(source, ks::KsPinDataFlow::Out))) {
    return Fail("source pin", status);
  }
  uint64_t frame = 0, sinkOffset = 0, sourceOffset = 0, sourceMismatches = 0;
  if (options.sink || options.source) {
    printf("streaming\n");
    bool sharedSeen = false;
    for (; options.frames == 0 || frame < options.frames; ++frame) {
      const uint32_t slot = uint32_t(frame % kFrames);
      if (options.untilShared && frame % kFrames == 0) {
        uint32_t shared = 0;
        status =
            win32::KsGetProperty(*transport, filter, kstest::kTestSet, kstest::kShared, &shared);
        if (!NT_SUCCESS(status)) return Fail("get shared", status);
        if (shared == options.until) {
          sharedSeen = true;
          break;
        }
      }
      if (options.sink) {
        if (frame >= kFrames && (status = sink.WaitFrame(slot, kTimeoutMs)) != STATUS_SUCCESS) {
          return Fail("sink frame", status);
        }
        uint8_t* data = sink.FrameData(slot);
        for (uint32_t i = 0; i < kFrameBytes; ++i) data[i] = kstest::CountingByte(sinkOffset + i);
        sinkOffset += kFrameBytes;
        if (!NT_SUCCESS(status = sink.QueueFrame(slot, kFrameBytes)))
          return Fail("queue sink frame", status);
      }
      if (options.source) {
        if (frame >= kFrames) {
          uint32_t used = 0;
          if ((status = source.WaitFrame(slot, kTimeoutMs, &used)) != STATUS_SUCCESS) {
            return Fail("source frame", status);
          }
          const uint8_t* data = source.FrameData(slot);
          for (uint32_t i = 0; i < used; ++i) {
            sourceMismatches += data[i] != kstest::CountingByte(sourceOffset + i) ? 1 : 0;
          }
          sourceOffset += used;
        }
        if (!NT_SUCCESS(status = source.QueueFrame(slot, 0)))
          return Fail("queue source frame", status);
      }
    }
    if (options.untilShared && !sharedSeen)
      return Fail("the shared value never changed", STATUS_TIMEOUT);
    // What is still queued completes before the check.
    for (uint32_t slot = 0; slot < kFrames && slot < frame && options.sink; ++slot) {
      if (sink.WaitFrame(slot, kTimeoutMs) != STATUS_SUCCESS)
        return Fail("last sink frames", STATUS_TIMEOUT);
    }
    if (options.sink) {
      status = win32::KsGetProperty(*transport, filter, kstest::kTestSet, kstest::kSinkCheck,
                                    &sinkCheck);
      if (!NT_SUCCESS(status)) return Fail("sink check", status);
    }
  }
  sink.Close();
  source.Close();
  control.Close();
  const bool exact =
      sourceMismatches == 0 && sinkCheck[1] == 0 && (!options.sink || sinkCheck[0] == sinkOffset);
  printf(
      "done frames %llu bits %u sink-bytes %u sink-mismatches %u source-bytes %llu "
      "source-mismatches %llu\n",
      static_cast<unsigned long long>(frame), bits, sinkCheck[0], sinkCheck[1],
      static_cast<unsigned long long>(sourceOffset),
      static_cast<unsigned long long>(sourceMismatches));
  return exact ? 0 : 1;
}
