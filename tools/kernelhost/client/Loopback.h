// Loopback.h: the kernel host client's loopback through the product's WDM pins, shared by
// the client program (in 64 and 32 bits) and the tests that run it in virtual time.
// Implements:
// - The signal: 16-bit stereo at 44100 Hz in which every frame can be told apart. Frame n
//   carries the value v = n mod (2^24 - 1) + 1: the left sample holds its low 16 bits, the
//   right sample its high 8 bits and an 8-bit check of v, so that a frame that is not the
//   signal (altered, half of one frame and half of another, shifted by a sample) fails its
//   check, and silence (both samples 0) is never a frame of it.
// - The check of what comes back, as the ASIO host checks its loopback: from the signal's
//   first frame on, every frame must be the next one. Silence, or the signal resuming
//   further on, is a gap (counted, with the frames it lost, and the first ones kept with
//   where they began); a frame from before the last one that came back (repeated or
//   reordered) is misplaced, one that is not the signal is altered: both are errors.
// - The stream: the first render pins (LINE12O) and capture pins (LINE12I) of the product,
//   four buffers of 10 ms each way, every render buffer filled with the next part of the
//   signal as it comes back and every capture buffer checked and queued again.
// Threads: one thread at a time per stream.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/DeviceIoTransport.h"
#include "platform/win32/WdmPinClient.h"

namespace kernelhost::loopback {

inline constexpr uint32_t kRate = 44100;
inline constexpr uint32_t kBufferFrames = 441;  // 10 ms
inline constexpr uint32_t kFrameBytes = 4;      // 16-bit stereo
inline constexpr uint32_t kBufferBytes = kBufferFrames * kFrameBytes;
inline constexpr uint32_t kSlots = 4;
// Frame values run 1 .. kValues and start over.
inline constexpr uint32_t kValues = 0xFFFFFF;

// Frames [firstFrame, firstFrame + frames) of the signal into data.
void FillSignal(uint8_t* data, uint64_t firstFrame, uint32_t frames);

class SignalCheck {
 public:
  struct Gap {
    uint64_t at;      // the captured frame it began at
    uint64_t frames;  // frames of the signal it lost
  };
  struct Figures {
    uint64_t captured = 0;  // frames checked, the silence before the signal included
    uint64_t inOrder = 0;   // frames of the signal in their place
    uint64_t silent = 0;    // silent frames after the signal's first one
    uint64_t gaps = 0;
    uint64_t gapFrames = 0;
    uint64_t misplaced = 0;  // repeated or from before (errors)
    uint64_t altered = 0;    // not the signal (errors)
    std::vector<Gap> firstGaps;  // at most kKeptGaps
    std::string firstError;      // where the first error was, and what it was
  };
  static constexpr size_t kKeptGaps = 8;

  // Checks captured bytes (whole frames; a partial one waits for the rest).
  void Feed(const uint8_t* data, size_t bytes);
  const Figures& Result() const { return m_figures; }
  uint64_t Errors() const { return m_figures.misplaced + m_figures.altered; }
  // "in-order N gaps G (F frames) silent S misplaced M altered A", the gaps' places and the
  // first error.
  std::string Describe() const;

 private:
  void Frame(uint16_t left, uint16_t right);
  void Error(const char* what, uint32_t value);
  void BeginGap();

  Figures m_figures;
  bool m_started = false;
  bool m_inGap = false;
  long m_gapKept = -1;  // the gap going on, in firstGaps (-1: none, or not kept)
  uint32_t m_expected = 1;
  std::vector<uint8_t> m_partial;
};

// Opens the product's first capture (LINE12I) or render (LINE12O) pin at 44.1 kHz 16-bit
// stereo with the slots' buffers, and pauses it.
NTSTATUS OpenProductPin(win32::IDeviceIoTransport& transport, win32::WdmPinClient& client,
                        bool capture);

struct StreamHooks {
  // Waits for render slot `slot` to come back: its status (STATUS_TIMEOUT when it did not).
  // Default: the client's own wait of 10 s.
  std::function<NTSTATUS(win32::WdmPinClient& render, uint32_t slot)> waitRender;
  // After each round of buffers queued (a test makes sure the daemon has them).
  std::function<void()> queued;
  // Before render buffer i is waited for (a test's fault); after `buffers`, whether to
  // stream on.
  std::function<void(uint64_t i)> before;
  std::function<bool(uint64_t i)> more;
};

struct StreamResult {
  NTSTATUS status = STATUS_SUCCESS;
  const char* failed = nullptr;  // what failed, when status is not a success
  uint64_t renderedFrames = 0;
  SignalCheck check;
};

// Opens both pins, queues the slots, runs them (capture first) and renders `buffers`
// buffers after the first slots (and more while hooks.more says so), checking every capture
// buffer that comes back meanwhile; closes the pins.
StreamResult Stream(win32::IDeviceIoTransport& transport, uint64_t buffers,
                    const StreamHooks& hooks = {});

}  // namespace kernelhost::loopback
