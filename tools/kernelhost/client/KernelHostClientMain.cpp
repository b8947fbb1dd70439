// KernelHostClientMain.cpp: a client process of the kernel host daemon, built in 64 and in
// 32 bits (kernelhost_client, kernelhost_client32), so that tests can run several clients of
// either bitness against one daemon.
//
// With the test driver (kernelhost --driver test):
//   kernelhost_client [--wait-sink BYTES] [--set-shared V] [--sink] [--source]
//                     [--frames N] [--until-shared V]
// In that order: wait until the sink has taken BYTES (another client streams), set the
// shared value, then stream N frames (or until the shared value reads V) to the sink, from
// the source, or both, checking every byte of the counting streams. Prints "streaming" once
// its pins run, and a last line "done ..." with what it saw.
//
// With the product's driver:
//   kernelhost_client --product [--rate-set HZ | --rate-wait HZ]... [--loopback BUFFERS]
//                     [--until-buffer FRAMES] [--buffer-wait FRAMES]
// The rate steps in the order given, on the control filter: set the sample rate, or wait
// until the device runs at it (another client changes it). Then, with --loopback, render
// BUFFERS buffers of 10 ms of a 16-bit stereo signal at 44100 Hz whose every frame can be
// told apart through the first render pins (LINE12O) and capture through the first capture
// pins (LINE12I) with the WDM-pin client; the controller loops them back (kernelhost
// --loopback), and every frame that comes back must be the one sent, in its place, as the
// ASIO host checks it (Loopback.h): silence, or the signal resuming further on, is a gap
// (counted); a repeated, reordered or altered frame fails the run. With --until-buffer it
// streams on after BUFFERS until the driver's shared buffer size is FRAMES (another client
// sets it). Then, with
// --buffer-wait, wait until the
// driver's shared buffer size is FRAMES (another client sets it). Prints "rate HZ" for each
// rate seen, a line "loopback ..." with what came back and "buffer FRAMES" once seen.
//
// The daemon's socket comes from KERNELHOST_SOCKET. Exits 0 when everything came back as
// sent (with the product: some of the signal came back and no frame was out of place or
// altered); 1 when a request failed (the device went) or the check did.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cadrel/interface/ControlFilterRecords.h"
#include "platform/ks/Guids.h"
#include "platform/win32/KsUser.h"
#include "platform/win32/SocketTransport.h"
#include "platform/win32/WdmPinClient.h"
#include "tests/platform/ks/driver/TestDriverInterface.h"
#include "tools/kernelhost/client/Loopback.h"

namespace {

constexpr uint32_t kFrames = 8;
constexpr uint32_t kFrameBytes = 192;  // 1 ms of 48 kHz 16-bit stereo
constexpr uint32_t kTimeoutMs = 10'000;

struct Options {
  bool product = false;
  std::vector<std::pair<bool, uint32_t>> rateSteps;  // (set, rate) in order
  uint32_t loopbackBuffers = 0;
  uint32_t bufferWait = 0;
  uint32_t untilBuffer = 0;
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
    if (argument == "--product") {
      options->product = true;
    } else if ((argument == "--rate-set" || argument == "--rate-wait") && hasValue) {
      options->rateSteps.emplace_back(argument == "--rate-set",
                                      uint32_t(strtoul(argv[++i], nullptr, 10)));
    } else if (argument == "--buffer-wait" && hasValue) {
      options->bufferWait = uint32_t(strtoul(argv[++i], nullptr, 10));
    } else if (argument == "--until-buffer" && hasValue) {
      options->untilBuffer = uint32_t(strtoul(argv[++i], nullptr, 10));
    } else if (argument == "--loopback" && hasValue) {
      options->loopbackBuffers = uint32_t(strtoul(argv[++i], nullptr, 10));
    } else if (argument == "--sink") {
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
  const char* name = NtStatusName(status);
  printf("failed: %s (%s%s0x%08x)\n", what, name != nullptr ? name : "", name != nullptr ? ", " : "",
         unsigned(status));
  return 1;
}

const char kUsage[] =
    "usage: kernelhost_client [--wait-sink BYTES] [--set-shared V] [--sink] [--source] [--frames N]\n"
    "                         [--until-shared V]\n"
    "       kernelhost_client --product [--rate-set HZ | --rate-wait HZ]... [--loopback BUFFERS]\n"
    "                         [--until-buffer FRAMES] [--buffer-wait FRAMES]\n"
    "A client process of the kernel host daemon, whose socket KERNELHOST_SOCKET names (start the\n"
    "daemon with scripts/run --kernelhost; docs/kernelhost.md). With the test driver it streams\n"
    "the counting streams and checks every byte. With --product: set or wait for the sample rate;\n"
    "--loopback BUFFERS renders BUFFERS buffers of 10 ms through the first render pins and checks\n"
    "that every frame the controller loops back is the one sent, in its place (the daemon started\n"
    "with --loopback); --buffer-wait waits for the driver's shared buffer size.\n"
    "Exit status: 0 everything came back as sent, 1 a request or the check failed, 2 a bad\n"
    "argument.\n";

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

// The index among the enabled interfaces of category of the one whose reference is ref.
size_t FilterIndex(win32::IDeviceIoTransport& transport, const kernel::Guid& category,
                   std::u16string_view ref) {
  const std::vector<std::u16string> paths = transport.EnumerateInterfaces(category);
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::u16string_view path = paths[i];
    if (path.size() > ref.size() && path.ends_with(ref) && path[path.size() - ref.size() - 1] == u'\\') return i;
  }
  return paths.size();
}

// Renders the signal and captures what the controller loops back (Loopback.h): every frame
// that comes back must be the one sent, in its place; gaps are counted.
// untilBuffer: stream on after `buffers` until the shared buffer size reads it on `control`.
// *ended: a request failed (the run ended there), not only the check.
int Loopback(win32::IDeviceIoTransport& transport, uint32_t buffers, uint32_t untilBuffer,
             win32::Handle control, bool* ended) {
  *ended = true;
  namespace loopback = kernelhost::loopback;
  loopback::StreamHooks hooks;
  NTSTATUS propertyStatus = STATUS_SUCCESS;
  bool more = untilBuffer != 0;
  if (more) {
    hooks.more = [&](uint64_t i) {
      if (more && i % 10 == 0) {
        uint32_t frames = 0;
        propertyStatus =
            win32::KsGetProperty(transport, control, cadrel::KSPROPSETID_DeviceControl,
                                 cadrel::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, &frames);
        more = NT_SUCCESS(propertyStatus) && frames != untilBuffer;
      }
      return more;
    };
  }
  const loopback::StreamResult result = loopback::Stream(transport, buffers, hooks);
  if (!NT_SUCCESS(propertyStatus)) return Fail("get buffer size", propertyStatus);
  printf("loopback bits %u rendered %llu captured %llu %s\n", transport.Is32Bit() ? 32 : 64,
         static_cast<unsigned long long>(result.renderedFrames),
         static_cast<unsigned long long>(result.check.Result().captured),
         result.check.Describe().c_str());
  if (result.failed != nullptr) return Fail(result.failed, result.status);
  *ended = false;
  // Every frame that came back is the one sent, in its place, and some did come back.
  return result.check.Errors() == 0 && result.check.Result().inOrder != 0 ? 0 : 1;
}

int Product(win32::IDeviceIoTransport& transport, const Options& options) {
  win32::WdmPinClient control(transport);
  const size_t index =
      FilterIndex(transport, ks::KSCATEGORY_TOPOLOGY, u"{C0A31541-E0D5-422E-8F10-3D81B522EAB1}");
  NTSTATUS status = control.OpenFilter(ks::KSCATEGORY_TOPOLOGY, index);
  if (!NT_SUCCESS(status)) return Fail("open control filter", status);
  for (const auto& [set, rate] : options.rateSteps) {
    if (set) {
      status =
          win32::KsSetProperty(transport, control.FilterHandle(), cadrel::KSPROPSETID_DeviceControl,
                               cadrel::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, rate);
      if (!NT_SUCCESS(status)) return Fail("set rate", status);
      continue;
    }
    uint32_t current = 0;
    for (int tries = 0; current != rate; ++tries) {
      if (tries == int(kTimeoutMs)) return Fail("the rate never changed", STATUS_TIMEOUT);
      if (tries != 0) usleep(1000);
      status =
          win32::KsGetProperty(transport, control.FilterHandle(), cadrel::KSPROPSETID_DeviceControl,
                               cadrel::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, &current);
      if (!NT_SUCCESS(status)) return Fail("get rate", status);
    }
    printf("rate %u\n", current);
  }
  bool ended = false;
  const int exitCode = options.loopbackBuffers != 0
                           ? Loopback(transport, options.loopbackBuffers, options.untilBuffer,
                                      control.FilterHandle(), &ended)
                           : 0;
  control.Close();
  // A check that failed still lets the steps after it run (another program waits for them).
  if (ended || options.bufferWait == 0) return exitCode;
  status = control.OpenFilter(ks::KSCATEGORY_TOPOLOGY, index);
  if (!NT_SUCCESS(status)) return Fail("open control filter", status);
  uint32_t frames = 0;
  for (int tries = 0; frames != options.bufferWait; ++tries) {
    if (tries == int(kTimeoutMs)) return Fail("the buffer size never changed", STATUS_TIMEOUT);
    if (tries != 0) usleep(1000);
    status = win32::KsGetProperty(transport, control.FilterHandle(),
                                  cadrel::KSPROPSETID_DeviceControl,
                                  cadrel::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, &frames);
    if (!NT_SUCCESS(status)) return Fail("get buffer size", status);
  }
  printf("buffer %u\n", frames);
  control.Close();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      fputs(kUsage, stdout);
      return 0;
    }
  }
  Options options;
  if (!Parse(argc, argv, &options)) {
    fputs(kUsage, stderr);
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::unique_ptr<win32::SocketTransport> transport;
  NTSTATUS status = win32::SocketTransport::ConnectFromEnvironment(&transport);
  if (!NT_SUCCESS(status)) {
    Fail("connect", status);
    printf("hint: is the kernel host daemon running, and does KERNELHOST_SOCKET name its socket?"
           " (scripts/run --kernelhost starts it; it prints \"ready SOCKET\")\n");
    return 1;
  }
  if (options.product) return Product(*transport, options);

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
