// Fuzz target for the stream data of the driver's WDM audio and MIDI pins: an application's
// stream frames of any shape (headers of any size, extent, bytes used, time and flags; data
// of any length and content, the extent reaching past it or not) written to the audio render,
// MIDI byte-stream and DirectMusic render pins, or read from the audio and MIDI capture pins,
// between steps of virtual time and state changes, from a 64- or 32-bit process, on the
// driver as the Plug and Play manager brings it up with the product's controller plugged
// (its MIDI echo on, so the capture pin receives what the render pins play).
// Properties checked for every input: nothing crashes or hangs; every frame submitted has
// completed once the pin is closed; the process leaves no page locked and the pool is back
// where it was.
// Input: byte 0: bits 0-2 the pin (see kPins), bit 3 a 32-bit process, bits 4-5 the audio
// sample format (see kAudioFormats); then steps of 12 bytes each:
//   [0] bits 0-1 what: 0 a frame, 1 a frame and time, 2 time only, 3 a state (bits 2-3:
//       STOP, ACQUIRE, PAUSE, RUN); bits 4-5 the header's Size: right, 0, one short, the
//       other bitness's; bit 6 the frame's data is 0 bytes and its address 0;
//   [1..2] FrameExtent; [3..4] DataUsed; [5..6] bytes of data given (mod 4097, taken from
//   the input after the step); [7] OptionsFlags; [8..10] presentation time (signed, 100 ns
//   units, scaled by 1024); [11] virtual milliseconds to run after the step (mod 16).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cadrel/driver/DriverEntry.h"
#include "cadrel/driver/DriverGuids.h"
#include "cadrel/driver/ProductDevice.h"
#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "fuzz/FuzzCheck.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/Guids.h"
#include "platform/ks/PnpManager.h"
#include "platform/registry/MachineState.h"
#include "platform/usb/SimulatedPdo.h"
#include "platform/win32/InProcessTransport.h"
#include "platform/win32/KsUser.h"
#include "platform/win32/WdmPinClient.h"
#include "tests/cadrel/driver/ConnectionFormat.h"

namespace {

class FuzzProduct : public cadrel::ProductDevice {
 public:
  using ProductDevice::ProductDevice;
  // Each start would write 90 registry values through to disk.
  void RegisterMediaCategoryNames() override {}
};

enum class PinKind { AudioRender, AudioCapture, MidiRender, DirectMusicRender, MidiCapture, DirectMusicCapture };
struct PinChoice {
  PinKind kind;
  const char16_t* filter;  // the reference of the filter's interface
  bool write;
};
const PinChoice kPins[8] = {
    {PinKind::AudioRender, u"LINE12O", true},         {PinKind::AudioCapture, u"LINE12I", false},
    {PinKind::MidiRender, u"ZAVROGO", true},          {PinKind::DirectMusicRender, u"ZAVROGO", true},
    {PinKind::MidiCapture, u"ZAVROGO", false},        {PinKind::DirectMusicCapture, u"ZAVROGO", false},
    {PinKind::AudioRender, u"LINE12O", true},         {PinKind::AudioCapture, u"LINE12I", false},
};
// Container and valid bits of the stereo 44100 Hz formats the audio pins are opened with.
const uint16_t kAudioFormats[4][2] = {{16, 16}, {32, 24}, {32, 32}, {24, 24}};

constexpr uint32_t kMidiRenderPin = 0;
constexpr uint32_t kDirectMusicRenderPin = 1;
constexpr uint32_t kMidiCapturePin = 4;
constexpr size_t kMaxSteps = 48;

std::vector<uint8_t> MusicFormat(const kernel::Guid& subFormat) {
  std::vector<uint8_t> format(sizeof(ks::KsDataFormat));
  ks::KsDataFormat header{};
  header.FormatSize = sizeof header;
  header.MajorFormat = cadrel::KSDATAFORMAT_TYPE_MUSIC;
  header.SubFormat = subFormat;
  header.Specifier = ks::KSDATAFORMAT_SPECIFIER_NONE;
  memcpy(format.data(), &header, sizeof header);
  return format;
}

struct Reader {
  const uint8_t* data;
  size_t size;
  void Take(void* out, size_t n) {
    const size_t have = n < size ? n : size;
    if (have != 0) memcpy(out, data, have);
    memset(static_cast<uint8_t*>(out) + have, 0, n - have);
    data += have;
    size -= have;
  }
};

// One frame submitted by hand, as an application's stream request carries it.
struct Frame {
  win32::IDeviceIoTransport* process = nullptr;
  void* header = nullptr;
  void* data = nullptr;
  win32::Overlapped overlapped;
  NTSTATUS submitted = STATUS_UNSUCCESSFUL;

  ~Frame() {
    if (overlapped.hEvent != 0) (void)process->Close(overlapped.hEvent);
    if (data != nullptr) process->FreeShared(data);
    if (header != nullptr) process->FreeShared(header);
  }
};

class PinStreamFuzzer {
 public:
  // Made once per process and never destroyed: the kernel host lives as long as the fuzzer.
  PinStreamFuzzer() {
    cadrel::SetDeviceModelFactory(
        {[](void*, cadrel::IDeviceModelOwner& owner, const char16_t* path, cadrel::DeviceListener* listener,
            cadrel::IEngineListener* hubListener, cadrel::DeviceModelObjects& objects) {
           return cadrel::USBAudioDevice::Create<FuzzProduct>(owner, path, listener, hubListener, objects);
         },
         nullptr});
    m_store = new registry::ScopedTemporaryStore;
    m_time = new kernel::ScopedVirtualTime;
    m_pnp = new ks::PnpManager;
    FUZZ_CHECK(NT_SUCCESS(m_pnp->LoadDriver(&cadrel::DriverEntry, u"Cadrel", &m_driver)));
  }

  // The device is plugged for each input and removed after it: what a stream leaves with the
  // device for good (the engine's request rings, a MIDI port's spare write records, which
  // grow to the most writes it has held) goes with it, so the pool must be back exactly.
  void Run(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const size_t poolBefore = kernel::PoolLiveBlocks();
    auto controller = std::make_unique<devices::ProductController>();
    controller->SetMidiEcho(true);
    auto pdo = std::make_unique<usb::SimulatedPdo>(*controller);
    ks::DeviceNode* node = nullptr;
    FUZZ_CHECK(NT_SUCCESS(m_pnp->PlugDevice(
        m_driver, pdo->DeviceObject(),
        {devices::fixtures::product::kVendorId, devices::fixtures::product::kProductId, 1}, &node)));
    const PinChoice& choice = kPins[data[0] & 7];
    {
      win32::InProcessTransport process((data[0] & 8) != 0 ? ks::Bitness::Bits32 : ks::Bitness::Bits64);
      Reader input{data + 1, size - 1};
      std::vector<std::unique_ptr<Frame>> frames;
      {
        win32::WdmPinClient client(process);
        if (Open(process, client, choice, data[0])) {
          while (input.size != 0 && frames.size() < kMaxSteps) Step(process, client, choice, input, frames);
          (void)client.SetState(ks::KsState::Stop);
        }
        client.Close();  // cancels whatever the driver keeps pending
      }
      for (const auto& frame : frames) {
        FUZZ_CHECK(frame->submitted != STATUS_PENDING || frame->overlapped.Internal != STATUS_PENDING);
      }
      frames.clear();  // their memory and events go back while the process still exists
      FUZZ_CHECK(process.Exit().lockedPages == 0);
    }
    kernel::Executive::RunUntilIdle();
    FUZZ_CHECK(NT_SUCCESS(m_pnp->RemoveDevice(node)));
    // What the driver gives back on the bus's time comes back within some milliseconds:
    // virtual time runs on until it has, for at most 200 ms; a leak never comes back.
    for (int ms = 0; ms < 200 && kernel::PoolLiveBlocks() != poolBefore; ++ms) {
      kernel::Executive::AdvanceMilliseconds(1);
      kernel::Executive::RunUntilIdle();
    }
    if (kernel::PoolLiveBlocks() != poolBefore) {
      char report[2048];
      kernel::FormatPoolLeakReport(report, sizeof report);
      std::fprintf(stderr, "pool: %zu blocks before, %zu after:\n%s", poolBefore, kernel::PoolLiveBlocks(), report);
      FUZZ_CHECK(kernel::PoolLiveBlocks() == poolBefore);
    }
  }

 private:
  static bool Open(win32::InProcessTransport& process, win32::WdmPinClient& client, const PinChoice& choice,
                   uint8_t selector) {
    const std::vector<std::u16string> paths = process.EnumerateInterfaces(ks::KSCATEGORY_AUDIO);
    size_t index = 0;
    while (index < paths.size() && !paths[index].ends_with(std::u16string(u"\\") + choice.filter)) ++index;
    FUZZ_CHECK(index < paths.size());
    FUZZ_CHECK(NT_SUCCESS(client.OpenFilter(ks::KSCATEGORY_AUDIO, index)));
    switch (choice.kind) {
      case PinKind::AudioRender:
      case PinKind::AudioCapture: {
        uint32_t pinId = 0;
        const auto flow = choice.write ? ks::KsPinDataFlow::In : ks::KsPinDataFlow::Out;
        if (!NT_SUCCESS(client.FindStreamingPin(flow, &pinId))) return false;
        const uint16_t* bits = kAudioFormats[(selector >> 4) & 3];
        return NT_SUCCESS(client.CreatePin(
            pinId, cadrel::WaveConnectionFormat(ks::WAVE_FORMAT_EXTENSIBLE, 2, 44100, bits[0], bits[1])));
      }
      case PinKind::MidiRender:
        return NT_SUCCESS(client.CreatePin(kMidiRenderPin, MusicFormat(cadrel::KSDATAFORMAT_SUBTYPE_MIDI)));
      case PinKind::DirectMusicRender:
        return NT_SUCCESS(
            client.CreatePin(kDirectMusicRenderPin, MusicFormat(cadrel::KSDATAFORMAT_SUBTYPE_DIRECTMUSIC)));
      case PinKind::MidiCapture:
        return NT_SUCCESS(client.CreatePin(kMidiCapturePin, MusicFormat(cadrel::KSDATAFORMAT_SUBTYPE_MIDI)));
      case PinKind::DirectMusicCapture:
        return NT_SUCCESS(
            client.CreatePin(kMidiCapturePin, MusicFormat(cadrel::KSDATAFORMAT_SUBTYPE_DIRECTMUSIC)));
    }
    return false;
  }

  static void Step(win32::InProcessTransport& process, win32::WdmPinClient& client, const PinChoice& choice,
                   Reader& input, std::vector<std::unique_ptr<Frame>>& frames) {
    uint8_t step[12];
    input.Take(step, sizeof step);
    const uint32_t what = step[0] & 3;
    if (what == 3) {
      (void)client.SetState(ks::KsState((step[0] >> 2) & 3));
    } else if (what != 2) {
      frames.push_back(Submit(process, client, choice, step, input));
    }
    if (what != 0) {
      kernel::Executive::AdvanceMilliseconds(step[11] % 16);
      kernel::Executive::RunUntilIdle();
    }
  }

  static std::unique_ptr<Frame> Submit(win32::InProcessTransport& process, win32::WdmPinClient& client,
                                       const PinChoice& choice, const uint8_t* step, Reader& input) {
    auto frame = std::make_unique<Frame>();
    frame->process = &process;
    const bool bits32 = process.Is32Bit();
    const uint32_t rightSize = bits32 ? sizeof(ks::KsStreamHeader32) : sizeof(ks::KsStreamHeader64);
    const uint32_t otherSize = bits32 ? sizeof(ks::KsStreamHeader64) : sizeof(ks::KsStreamHeader32);
    const uint32_t sizes[4] = {rightSize, 0, rightSize - 1, otherSize};
    const uint32_t extent = uint32_t(step[1]) | uint32_t(step[2]) << 8;
    const uint32_t used = uint32_t(step[3]) | uint32_t(step[4]) << 8;
    const bool noData = (step[0] & 0x40) != 0;
    const uint32_t given = noData ? 0 : (uint32_t(step[5]) | uint32_t(step[6]) << 8) % 4097;
    int32_t time = int32_t(uint32_t(step[8]) << 8 | uint32_t(step[9]) << 16 | uint32_t(step[10]) << 24) >> 8;

    frame->header = process.AllocateShared(sizeof(ks::KsStreamHeader64));
    frame->data = given != 0 ? process.AllocateShared(given) : nullptr;
    FUZZ_CHECK(frame->header != nullptr && (given == 0 || frame->data != nullptr));
    if (given != 0) input.Take(frame->data, given);
    FUZZ_CHECK(NT_SUCCESS(process.CreateEvent(true, false, &frame->overlapped.hEvent)));

    ks::KsStreamHeader64 header{};
    header.Size = sizes[(step[0] >> 4) & 3];
    header.PresentationTime.Time = int64_t(time) * 1024;
    header.PresentationTime.Numerator = 1;
    header.PresentationTime.Denominator = 1;
    header.FrameExtent = extent;
    header.DataUsed = choice.write ? used : 0;
    header.Data = frame->data != nullptr ? process.UserAddress(frame->data) : 0;
    header.OptionsFlags = step[7];
    if (bits32) {
      ks::KsStreamHeader32 narrow{};
      narrow.Size = header.Size;
      narrow.PresentationTime = header.PresentationTime;
      narrow.FrameExtent = header.FrameExtent;
      narrow.DataUsed = header.DataUsed;
      narrow.Data = uint32_t(header.Data);
      narrow.OptionsFlags = header.OptionsFlags;
      memcpy(frame->header, &narrow, sizeof narrow);
    } else {
      memcpy(frame->header, &header, sizeof header);
    }
    const win32::IoRequest request{choice.write ? ks::IOCTL_KS_WRITE_STREAM : ks::IOCTL_KS_READ_STREAM,
                                   {},
                                   {frame->header, rightSize}};
    frame->submitted = process.Submit(client.PinHandle(), request, &frame->overlapped, nullptr);
    return frame;
  }

  registry::ScopedTemporaryStore* m_store = nullptr;
  kernel::ScopedVirtualTime* m_time = nullptr;
  ks::PnpManager* m_pnp = nullptr;
  kernel::DriverObject* m_driver = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PinStreamFuzzer* fuzzer = new PinStreamFuzzer;
  fuzzer->Run(data, size);
  return 0;
}
