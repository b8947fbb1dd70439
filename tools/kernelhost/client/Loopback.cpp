// Loopback.cpp: see Loopback.h.
#include "tools/kernelhost/client/Loopback.h"

#include <cstdio>
#include <cstring>

#include "platform/ks/Guids.h"
#include "platform/ks/Records.h"

namespace kernelhost::loopback {

namespace {

constexpr uint32_t kWaitMs = 10'000;

// Frame 0 gives 1, frame 16777214 gives 16777215, and frame 16777215 starts over at 1. The value
// is never 0, which keeps silence distinct from the signal.
uint32_t FrameValue(uint64_t n) { return uint32_t(n % kValues) + 1; }

// The unsigned product wraps at 32 bits and its top byte is the check: value 1 gives 0x9E, value
// 65536 gives 0x79.
uint8_t CheckOf(uint32_t value) { return uint8_t((value * 0x9E3779B1u) >> 24); }

// The index among the enabled interfaces of category of the one whose reference is ref.
size_t FilterIndex(win32::IDeviceIoTransport& transport, const kernel::Guid& category,
                   std::u16string_view ref) {
  const std::vector<std::u16string> paths = transport.EnumerateInterfaces(category);
  for (size_t i = 0; i < paths.size(); ++i) {
    // The backslash must precede ref, so a longer reference that merely ends in the same letters
    // does not match.
    if (paths[i].ends_with(std::u16string(u"\\") + std::u16string(ref))) return i;
  }
  // No match gives an index one past the last path, which OpenProductPin hands to OpenFilter as it
  // is.
  return paths.size();
}

}  // namespace

void FillSignal(uint8_t* data, uint64_t firstFrame, uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i) {
    const uint32_t value = FrameValue(firstFrame + i);
    const uint16_t left = uint16_t(value);
    // Value 65536 becomes left 0 and right 0x7901: the value's high byte sits below its check.
    // SignalCheck::Frame takes the pair apart the same way, so both must change together.
    const uint16_t right = uint16_t((value >> 16) | (uint32_t(CheckOf(value)) << 8));
    memcpy(data + size_t(i) * kFrameBytes, &left, 2);
    memcpy(data + size_t(i) * kFrameBytes + 2, &right, 2);
  }
}

void SignalCheck::Feed(const uint8_t* data, size_t bytes) {
  size_t at = 0;
  // Buffers need not end on a frame boundary. After a Feed of 6 bytes, 2 wait here, and the next
  // call takes its first 2 bytes to complete that frame before the loop below goes on from there.
  if (!m_partial.empty()) {
    while (m_partial.size() < kFrameBytes && at < bytes) m_partial.push_back(data[at++]);
    if (m_partial.size() < kFrameBytes) return;
    uint16_t left, right;
    memcpy(&left, m_partial.data(), 2);
    memcpy(&right, m_partial.data() + 2, 2);
    m_partial.clear();
    Frame(left, right);
  }
  for (; at + kFrameBytes <= bytes; at += kFrameBytes) {
    uint16_t left, right;
    memcpy(&left, data + at, 2);
    memcpy(&right, data + at + 2, 2);
    Frame(left, right);
  }
  m_partial.assign(data + at, data + bytes);
}

void SignalCheck::Error(const char* what, uint32_t value) {
  // Later errors are only counted. Frame calls this before it advances the captured count, so the
  // reported position counts from 0.
  if (!m_figures.firstError.empty()) return;
  char text[160];
  snprintf(text, sizeof text, "%s at captured frame %llu (value %u, expected %u)", what,
           static_cast<unsigned long long>(m_figures.captured), value, m_expected);
  m_figures.firstError = text;
}

void SignalCheck::BeginGap() {
  m_inGap = true;
  ++m_figures.gaps;
  // From the ninth gap on this stays -1, and the frames lost go into the totals only.
  m_gapKept = -1;
  if (m_figures.firstGaps.size() < kKeptGaps) {
    m_gapKept = long(m_figures.firstGaps.size());
    m_figures.firstGaps.push_back({m_figures.captured, 0});
  }
}

void SignalCheck::Frame(uint16_t left, uint16_t right) {
  Figures& f = m_figures;
  const uint32_t value = uint32_t(left) | (uint32_t(right & 0xFF) << 16);
  const bool silent = left == 0 && right == 0;
  if (silent) {
    // Silence before the signal's first frame is latency, not loss. Later, a whole run of silent
    // frames opens a single gap.
    if (m_started) {
      ++f.silent;
      if (!m_inGap) BeginGap();
    }
  } else if (value == 0 || value > kValues || (right >> 8) != CheckOf(value)) {
    // The expected value stays put, so when the next good frame follows, the altered one also
    // counts as a gap of one frame.
    ++f.altered;
    Error("altered frame", value);
  } else {
    if (!m_started) {
      m_started = true;
      // If the first frame to arrive has value 442, the 441 before it are counted as lost.
      m_expected = 1;  // the signal's first frame
    }
    // Distance forward around the cycle; adding kValues keeps the subtraction from going below
    // zero. With 16777215 expected, value 1 is 1 ahead. A repeat of the previous frame is kValues
    // - 1 ahead, and the upper half of the cycle is read as coming from the past.
    const uint32_t ahead = (value + kValues - m_expected) % kValues;
    if (ahead != 0 && ahead >= kValues / 2) {
      ++f.misplaced;  // from before the last frame that came: the next one is still due
      Error("misplaced frame", value);
    } else {
      if (ahead != 0) {
        // The signal resumes further on: the frames between were lost.
        if (!m_inGap) BeginGap();
        // If silence already opened the gap, its loss is added to that same gap. Silence inserted
        // without loss leaves a gap of 0 frames.
        f.gapFrames += ahead;
        if (m_gapKept >= 0) f.firstGaps[size_t(m_gapKept)].frames += ahead;
      }
      m_inGap = false;
      ++f.inOrder;
      // 16777215 is followed by 1, matching FrameValue.
      m_expected = value % kValues + 1;
    }
  }
  ++f.captured;
}

std::string SignalCheck::Describe() const {
  const Figures& f = m_figures;
  char text[256];
  snprintf(text, sizeof text,
           "in-order %llu gaps %llu (%llu frames) silent %llu misplaced %llu altered %llu",
           static_cast<unsigned long long>(f.inOrder), static_cast<unsigned long long>(f.gaps),
           static_cast<unsigned long long>(f.gapFrames), static_cast<unsigned long long>(f.silent),
           static_cast<unsigned long long>(f.misplaced), static_cast<unsigned long long>(f.altered));
  std::string out = text;
  for (const Gap& gap : f.firstGaps) {
    out += " [gap at " + std::to_string(gap.at) + ": " + std::to_string(gap.frames) + " lost]";
  }
  if (!f.firstError.empty()) out += " first error: " + f.firstError;
  return out;
}

NTSTATUS OpenProductPin(win32::IDeviceIoTransport& transport, win32::WdmPinClient& client,
                        bool capture) {
  const kernel::Guid& category = capture ? ks::KSCATEGORY_CAPTURE : ks::KSCATEGORY_RENDER;
  // Each step runs only if the ones before it succeeded, so the first failure is what the caller
  // gets.
  NTSTATUS status = client.OpenFilter(
      category, FilterIndex(transport, category, capture ? u"LINE12I" : u"LINE12O"));
  uint32_t pinId = 0;
  if (NT_SUCCESS(status))
    status =
        client.FindStreamingPin(capture ? ks::KsPinDataFlow::Out : ks::KsPinDataFlow::In, &pinId);
  std::vector<uint8_t> format;
  if (NT_SUCCESS(status)) {
    ks::KsDataRangeAudio wanted{};
    wanted.DataRange.FormatSize = sizeof wanted;
    wanted.DataRange.MajorFormat = ks::KSDATAFORMAT_TYPE_AUDIO;
    wanted.DataRange.SubFormat = ks::KSDATAFORMAT_SUBTYPE_PCM;
    wanted.DataRange.Specifier = ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    wanted.MaximumChannels = 2;
    // Equal minimum and maximum, here and for the rate, leave the intersection a single depth and
    // rate to settle on.
    wanted.MinimumBitsPerSample = wanted.MaximumBitsPerSample = 16;
    wanted.MinimumSampleFrequency = wanted.MaximumSampleFrequency = kRate;
    status = client.Intersect(pinId, wanted, &format);
  }
  if (NT_SUCCESS(status)) status = client.CreatePin(pinId, format);
  if (NT_SUCCESS(status)) status = client.AllocateFrames(kSlots, kBufferBytes);
  // Paused, not running, so that Stream can queue every slot on both pins before data moves.
  if (NT_SUCCESS(status)) status = client.SetState(ks::KsState::Pause);
  return status;
}

StreamResult Stream(win32::IDeviceIoTransport& transport, uint64_t buffers,
                    const StreamHooks& hooks) {
  StreamResult result;
  auto fail = [&result](const char* what, NTSTATUS status) {
    result.failed = what;
    result.status = status;
    // The counts and checks gathered so far travel with the failure, so a caller can still print
    // them.
    return std::move(result);
  };
  win32::WdmPinClient render(transport), capture(transport);
  NTSTATUS status = OpenProductPin(transport, render, false);
  if (!NT_SUCCESS(status)) return fail("render pin", status);
  if (!NT_SUCCESS(status = OpenProductPin(transport, capture, true)))
    return fail("capture pin", status);
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    // renderedFrames is also the number of the next signal frame, so consecutive buffers join
    // without a break. The four slots take frames 0 to 1763.
    FillSignal(render.FrameData(slot), result.renderedFrames, kBufferFrames);
    result.renderedFrames += kBufferFrames;
    if (!NT_SUCCESS(status = render.QueueFrame(slot, kBufferBytes)))
      return fail("queue render", status);
    if (!NT_SUCCESS(status = capture.QueueFrame(slot, 0))) return fail("queue capture", status);
  }
  // Capture runs first; started after render, it could miss the signal's opening frames, which
  // would count as a gap.
  if (!NT_SUCCESS(status = capture.SetState(ks::KsState::Run)) ||
      !NT_SUCCESS(status = render.SetState(ks::KsState::Run))) {
    return fail("run", status);
  }
  if (hooks.queued) hooks.queued();
  printf("streaming\n");
  uint64_t nextCapture = 0;
  // hooks.more is asked only once i reaches buffers. With 10 buffers and no hook, 14 are rendered
  // in all, the first slots included.
  for (uint64_t i = 0; i < buffers || (hooks.more && hooks.more(i)); ++i) {
    const uint32_t slot = uint32_t(i % kSlots);
    if (hooks.before) hooks.before(i);
    status = hooks.waitRender ? hooks.waitRender(render, slot) : render.WaitFrame(slot, kWaitMs);
    // Compared with STATUS_SUCCESS because NT_SUCCESS also accepts STATUS_TIMEOUT.
    if (status != STATUS_SUCCESS) return fail("render frame", status);
    FillSignal(render.FrameData(slot), result.renderedFrames, kBufferFrames);
    result.renderedFrames += kBufferFrames;
    if (!NT_SUCCESS(status = render.QueueFrame(slot, kBufferBytes)))
      return fail("queue render", status);
    uint32_t used = 0;
    // A zero timeout polls: this takes every capture buffer already back, in queue order, and
    // stops at the first still pending. Capture keeps its own counter because it need not advance
    // in step with render.
    while ((status = capture.WaitFrame(uint32_t(nextCapture % kSlots), 0, &used)) != STATUS_TIMEOUT) {
      if (status != STATUS_SUCCESS) return fail("capture frame", status);
      // The data must be checked before the slot is queued again, since it may then be
      // overwritten.
      result.check.Feed(capture.FrameData(uint32_t(nextCapture % kSlots)), used);
      if (!NT_SUCCESS(status = capture.QueueFrame(uint32_t(nextCapture % kSlots), 0)))
        return fail("queue capture", status);
      ++nextCapture;
    }
    if (hooks.queued) hooks.queued();
  }
  // Capture buffers still pending are not waited for, so fewer frames can be captured than
  // rendered without any being counted as lost.
  return result;
}

}  // namespace kernelhost::loopback
