// AsioHost.cpp: see AsioHost.h.
#include "tools/asiohost/AsioHost.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/kernel/Executive.h"
#include "platform/kernel/RealTimeRule.h"
#include "platform/kernel/Time.h"
#include "platform/registry/Constants.h"
#include "platform/win32/ProcessServices.h"
#include "platform/win32/SocketTransport.h"
#include "tools/session/SchedulerSentinel.h"
#include "tools/session/StopCauses.h"

namespace asiohost {

using namespace asio;

namespace {

// A host finds the drivers registered for its own bitness: a 32-bit host reads the 32-bit
// view.
constexpr registry::View kHostView = sizeof(void*) == 8 ? registry::View::Bits64 : registry::View::Bits32;
constexpr char16_t kAsioKey[] = u"Software\\ASIO";
constexpr char16_t kClassesKey[] = u"Software\\Classes\\CLSID";
constexpr uint32_t kChannels = 2;  // the outputs the device loops back to its inputs

std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out.push_back(c <= 0x7F ? char(c) : '?');
  return out;
}

std::string ReadString(std::u16string_view path, std::u16string_view name) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (!win32::ProcessServices().QueryRegistryValue(path, kHostView, name, &type, &data) ||
      type != REG_SZ) {
    return {};
  }
  std::u16string text;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t unit = char16_t(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return Narrow(text);
}

bool ParseGuid(const std::string& text, kernel::Guid* guid) {
  unsigned d1, d2, d3, b[8];
  if (std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                  &b[3], &b[4], &b[5], &b[6], &b[7]) != 11) {
    return false;
  }
  guid->Data1 = d1;
  guid->Data2 = uint16_t(d2);
  guid->Data3 = uint16_t(d3);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = uint8_t(b[i]);
  return true;
}

double Seconds(uint64_t interruptTime) { return double(interruptTime) / 1e7; }

// The test in progress, which the callbacks reach.
struct Run {
  IASIO* driver = nullptr;
  const LoopbackOptions* options = nullptr;
  LoopbackReport* report = nullptr;
  ASIOBufferInfo buffers[2 * kChannels] = {};
  int32_t frames = 0;
  double rate = 0;
  uint64_t began = 0;  // interrupt time
  // Per cycle.
  std::atomic<uint64_t> switches{0};
  // The cycle ends at this switch: the host stops the stream from inside its callback, so
  // that the stop falls at the same point of the stream on any machine (0: it streams until
  // this thread stops it).
  uint64_t stopAtSwitch = 0;
  // The schedule switches are measured against: switch `anchorSwitch` due at `anchor`
  // (interrupt time), one period a switch from there.
  uint64_t anchor = 0;
  uint64_t anchorSwitch = 0;
  // The position of the first frame after the last gap (a switch more than two periods late:
  // the stream stopped and came back, and halves may have gone by unseen). A frame written
  // before it and read after it measures the gap, not the round trip.
  uint64_t gapPosition = 0;
  uint32_t expectedValue[kChannels] = {};  // next value each input must carry
  bool signalBack[kChannels] = {};          // the signal's first frame came back
  // The value of the signal less its position (in the signal's 24 bits) at the last sample of
  // each input that came back: with it, the value due at any later position.
  uint32_t offset[kChannels] = {};
  // Real time: samples of each input missing (silent or cut short) since its last one that
  // came back; the signal that comes back further on lost those frames already counted.
  uint32_t lost[kChannels] = {};
  // Real time: the input's last sample was cut short; it is lost audio only if silence follows,
  // or the signal in its place where the other channel was silent at the cut (cutPartnerSilent).
  bool cutPending[kChannels] = {};
  bool cutPartnerSilent[kChannels] = {};
  bool silentBefore[kChannels] = {};  // the input's sample at the frame before was silence
  // Real time: the input's last sample was torn (TornLow); it is a frame of the gap only if
  // the signal follows it in its place. One such sample per channel after each frame missing
  // to silence or a cut (tornTaken): the write overtakes a packet's copy once.
  bool tornPending[kChannels] = {};
  bool tornTaken[kChannels] = {};
  LoopbackReport::ChangedFrame cutFrame[kChannels] = {};  // the cut's or torn sample's frame, for the report
  uint32_t cycle = 0;
  int64_t lastMissing = -1;  // the position of the cycle's last frame missing (-1: none yet)
  int64_t lastSilence = -1;  // of those, the last with a sample silent or cut short (not torn)
  bool restarted = false;    // gapPosition was set by a late switch in this cycle
  bool inGap = false;                       // the last frame was missing (real time)
  uint64_t lastSwitchAt = 0;                // interrupt time of the switch before this one
  // The one processor the streaming thread was kept to, read at each cycle's first switch:
  // kUnread before the first, -1 where it could run on more or moved between cycles.
  static constexpr int kUnread = -2;
  int streamingProcessor = kUnread;
  // Each gap: the interrupt time (ns) of the last switch before it (the stream stopped after
  // it) and when that switch was due (LastSwitchDueNs), and when its missing frames were due
  // (MissingDueNs).
  std::vector<LoopbackReport::GapTime> gaps;
  // The time (interrupt time) of the cycle's last switches, switch n at n & switchTimesMask:
  // a gap's missing frames were written by the switch a round trip before the one that found
  // it, and the switches between may have come late. Made before the first cycle
  // (SwitchRingSize), so that the callback only writes it.
  std::vector<uint64_t> switchTimes;
  uint64_t switchTimesMask = 0;
  int64_t periodNs = 0;           // the nominal buffer period
  int64_t longestRoundTrip = -1;  // the longest of roundTrips (-1: none yet)
  // Gaps found with no room left for their record (made before each cycle starts): none is
  // put down to a stall.
  uint64_t gapsUnrecorded = 0;
  int64_t firstRoundTrip = -1;
  // The latencies in force (input + output, as last read), and when the cycle's first
  // measure was taken.
  std::atomic<int64_t> latencyInForce{0};
  int64_t firstExpected = 0;
  std::vector<int64_t> expectedRoundTrips;  // per cycle, beside the report's roundTrips
  // The signal runs on from cycle to cycle, and from one load of the driver to the next
  // (SignalCarry): this cycle's first frame is frame `base` of it, so that any frame of an
  // earlier cycle read after this one's start is told from this cycle's by its value, even
  // when that cycle was cut short before one round trip.
  uint64_t base = 0;
  std::vector<int64_t> roundTrips;     // every switch's measure
  std::vector<uint64_t> latenessTicks;  // every switch's lateness
  std::vector<uint64_t> frameLatenessTicks;  // and past the bus frame it waited for
  std::vector<uint64_t> cycleSwitchTimes;  // every switch of this cycle (interrupt time)
  // The shortest and longest time between two switches of one cycle (100 ns ticks).
  uint64_t intervalMin = UINT64_MAX;
  uint64_t intervalMax = 0;
  std::mutex messages;
};
// Set and cleared under g_runLock, which a message from another thread (a reset request
// on the device-control library's thread when a controller comes back) holds while it
// uses the run, so that the run does not end under it.
std::atomic<Run*> g_run{nullptr};
std::mutex g_runLock;

// A sample the device was sent while the driver was still writing it: only its low byte or
// two are those of the sample due, the rest the silence that was there. The driver writes a
// block that comes late (its host was held up) into the ring the bus sends from zero-copy, one
// channel after the other; a bus that sends a packet of it meanwhile takes that channel up to
// such a sample and silence beyond (and the channel after it silent).
bool CutShort(uint32_t value, uint32_t due) {
  return value != 0 && value != due && (value == (due & 0xFFFF) || value == (due & 0xFF));
}

// A sample the bus read the other way round: its low byte read before the write reached it,
// the bytes above after, so only its upper byte or two are those of the sample due. The bus
// copies a packet in wide loads; when the write of a late block overtakes the copy inside a
// sample that straddles two loads, that sample comes back so and the frames after it whole.
bool TornLow(uint32_t value, uint32_t due) {
  return value != 0 && value != due && (value == (due & 0xFFFF00) || value == (due & 0xFF0000));
}

// A changed frame as the report keeps it (Run::report's changedFrames, room made before the
// cycle): `due` the samples due at the frame, `in` those read, `next` the next frame's.
LoopbackReport::ChangedFrame ChangedAt(const Run& run, const char* what, uint64_t n, int32_t i, uint32_t c,
                                       uint64_t position, const int32_t* due, const int32_t* in,
                                       const int32_t* next) {
  LoopbackReport::ChangedFrame frame{};
  frame.what = what;
  frame.cycle = run.cycle;
  frame.switchIndex = n;
  frame.offset = i;
  frame.channel = c;
  frame.position = position;
  frame.sinceStart = int64_t(position - run.base);
  frame.sinceMissing = run.lastMissing < 0 ? -1 : int64_t(position) - run.lastMissing;
  frame.sinceRestart = run.restarted ? int64_t(position - run.gapPosition) : -1;
  for (uint32_t k = 0; k < 2; ++k) {
    frame.expected[k] = due[k];
    frame.received[k] = in[k];
    frame.next[k] = next != nullptr ? next[k] : 0;
  }
  return frame;
}

void KeepChanged(const Run& run, const LoopbackReport::ChangedFrame& frame) {
  auto& kept = run.report->changedFrames;
  if (kept.size() < kept.capacity()) kept.push_back(frame);
}

// The sample cut short or torn that channel c's pending check held (Run::cutFrame) turned out
// changed: `after` is the frame read after it (null at the cycle's end, with nothing after it).
void ChangedAtCut(const Run& run, uint32_t c, const char* what, const int32_t* after) {
  ++run.report->errors;
  LoopbackReport::ChangedFrame frame = run.cutFrame[c];
  frame.what = what;
  if (after != nullptr) std::copy(after, after + 2, frame.next);
  KeepChanged(run, frame);
}

// Switch times a gap's attribution may look back to (Run::switchTimes), from the latencies
// read before streaming (input + output, frames) and the buffer size. The frames missing from
// offset i of a switch's block were written ceil((round trip - i) / frames) switches before
// it, at most ceil(round trip / frames): the ring holds that many switches before the found
// one. The margin is for a round trip longer than the latencies read first: the engine
// raising its callback delay from 3 to 10 ms while streaming took it from 696 to 1018 frames
// at 256 (and by the same 7 ms of packets, about 248 to 560 at 32), so four times the
// latencies, two switches more, at least 64 and at most 2^14 switch times (128 KB). A gap
// further back than the ring reaches is given the nominal estimate (MissingDueNs).
size_t SwitchRingSize(int64_t latencies, int32_t frames) {
  const int64_t reach = 4 * ((std::max<int64_t>(latencies, 0) + frames - 1) / frames) + 2;
  size_t size = 64;
  while (size < size_t(1) << 14 && int64_t(size) < reach + 1) size *= 2;
  return size;
}

// When switch `d`'s block was due, from the switch times kept, back to switch `oldest`: a
// period after the switch before it came, or when it came if that was sooner. A switch that
// came late was due while the stall that held it lasted, before its own time. A switch that
// came less than half a period after the one before it was the driver's thread catching up
// after a hold, delivering in a burst the halves it owed: it was due a period after that one
// was due, back to the burst's first switch. (A real-clock run at 64 frames: in most gaps the
// switch that wrote the missing block was the first of such a burst, its own time up to 10 ms
// after the hole that made it late.)
int64_t SwitchDueNs(const Run& run, uint64_t d, uint64_t oldest) {
  const auto at = [&run](uint64_t k) {
    return int64_t(run.switchTimes[k & run.switchTimesMask]) * 100;
  };
  uint64_t k = d;
  while (k > oldest && at(k) - at(k - 1) < run.periodNs / 2) --k;
  int64_t due = k > oldest ? std::min(at(k), at(k - 1) + run.periodNs) : at(k);
  for (++k; k <= d; ++k) due = std::min(at(k), due + run.periodNs);
  return due;
}

// The oldest switch whose time the ring still keeps while switch `found` is under way: the
// found switch has taken the slot of the one a ring's length before it.
uint64_t OldestKeptSwitch(const Run& run, uint64_t found) {
  return found - std::min<uint64_t>(found, run.switchTimes.size() - 1);
}

// When the frames missing from offset `offset` of switch `found`'s block (at `foundAt`) were
// due to be written: when the switch that wrote them was due (SwitchDueNs), a round trip
// before the found one (the longest measured so far in the run, before any the latencies in
// force), as the ring keeps it while it reaches back that far in this cycle. Past that the
// estimate is the found switch's time less as many nominal buffer periods, which is off by
// however late the switches between came (a stall there moves it past the buffer it means).
int64_t MissingDueNs(const Run& run, uint64_t found, uint64_t foundAt, int64_t offset) {
  const int64_t roundTrip =
      run.longestRoundTrip >= 0 ? run.longestRoundTrip : run.latencyInForce.load();
  const int64_t back = std::max<int64_t>((roundTrip - offset + run.frames - 1) / run.frames, 0);
  if (uint64_t(back) <= found && uint64_t(back) < run.switchTimes.size()) {
    return SwitchDueNs(run, found - uint64_t(back), OldestKeptSwitch(run, found));
  }
  return int64_t(foundAt) * 100 - back * run.periodNs;
}

// When the switch before switch `found` was due (SwitchDueNs), or demo::Stop::kUnknown at a
// cycle's first switch, which has none before it, and where that switch came more than two
// periods after it was due: the stream went on from there (OnSwitch takes it for a restart),
// so the switch after it was due a period after it came, not on the schedule before.
int64_t LastSwitchDueNs(const Run& run, uint64_t found) {
  if (found == 0) return demo::Stop::kUnknown;
  const int64_t due = SwitchDueNs(run, found - 1, OldestKeptSwitch(run, found));
  const int64_t cameNs = int64_t(run.switchTimes[(found - 1) & run.switchTimesMask]) * 100;
  return cameNs - due > 2 * run.periodNs ? demo::Stop::kUnknown : due;
}

// The one processor the calling thread may run on, or -1.
int OnlyProcessorOfThisThread() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed) != 0 ||
      CPU_COUNT(&allowed) != 1) {
    return -1;
  }
  return kernel::RealTimeProcessorOf(allowed);
}

void OnSwitch(int32_t index) {
  Run& run = *g_run.load();  // streaming: the run is set
  const uint64_t now = kernel::QueryInterruptTime();
  const uint64_t n = run.switches.load();
  run.switchTimes[n & run.switchTimesMask] = now;
  if (run.options->atSwitchDo && n == run.options->atSwitch) run.options->atSwitchDo();
  const uint64_t period = uint64_t(double(run.frames) / run.rate * 1e7);
  // The schedule starts at the cycle's first switch and moves earlier whenever a switch comes
  // before its due time (the first one was late). A switch more than two periods late means
  // the stream stopped and came back (the driver restarted it): a frame written before it and
  // read after it measures the gap, not the round trip.
  const uint64_t first = run.base + n * uint64_t(run.frames);
  if (n == 0) {
    // Once a cycle, not on every switch: a system call, which allocates nothing.
    const int processor = OnlyProcessorOfThisThread();
    const bool same = run.streamingProcessor == Run::kUnread || run.streamingProcessor == processor;
    run.streamingProcessor = same ? processor : -1;
    run.anchor = now;
    run.anchorSwitch = 0;
    run.gapPosition = run.base;
    run.restarted = false;
    run.lastMissing = -1;
    run.lastSilence = -1;
  }
  uint64_t due = run.anchor + (n - run.anchorSwitch) * period;
  if (now < due) {
    run.anchor = now;
    run.anchorSwitch = n;
    due = now;
  }
  const uint64_t lateness = now - due;
  // The lateness figures are taken from these times once the cycle has ended (SwitchLateness).
  if (run.cycleSwitchTimes.size() < run.cycleSwitchTimes.capacity()) run.cycleSwitchTimes.push_back(now);
  if (n != 0) {
    run.intervalMin = std::min(run.intervalMin, now - run.lastSwitchAt);
    run.intervalMax = std::max(run.intervalMax, now - run.lastSwitchAt);
  }
  if (lateness > 2 * period) {
    run.anchor = now;
    run.anchorSwitch = n;
    run.gapPosition = first;
    run.restarted = true;
  }
  // Inputs: once the signal's first frame came back, every frame must be the next one, in
  // both channels.
  const int32_t* inputs[kChannels];
  for (uint32_t c = 0; c < kChannels; ++c) {
    inputs[c] = static_cast<const int32_t*>(run.buffers[kChannels + c].buffers[index]);
  }
  const bool realTime = run.options->realTime;
  for (int32_t i = 0; i < run.frames; ++i) {
    const uint64_t position = first + uint64_t(i);
    // Real time: the frame is missing (an input silent or cut short where the signal was due),
    // and the frames the signal jumped beyond those already counted missing.
    bool missing = false;
    bool silentHere = false;  // missing with a sample silent or cut short
    // A frame counts changed once, whichever checks find it in whichever channel.
    bool changedHere = false;
    const auto change = [&](const LoopbackReport::ChangedFrame& frame) {
      if (changedHere) return;
      changedHere = true;
      ++run.report->errors;
      KeepChanged(run, frame);
    };
    bool lostHere[kChannels] = {};
    uint32_t skipped = 0;
    // What each channel is due to carry here (from its last sample that came back), and what
    // it carries, and the next frame's: a changed frame's record.
    int32_t due[kChannels], in[kChannels], next[kChannels];
    for (uint32_t c = 0; c < kChannels; ++c) {
      due[c] = int32_t(((uint32_t(position) + run.offset[c]) & 0xFFFFFF) << 8);
      in[c] = inputs[c][i];
      next[c] = i + 1 < run.frames ? inputs[c][i + 1] : 0;
    }
    for (uint32_t c = 0; c < kChannels; ++c) {
      const int32_t sample = inputs[c][i];
      if (!run.signalBack[c] && sample == 0) continue;  // silence before the first trip
      const uint32_t value = uint32_t(sample) >> 8;
      // The output frame this value was written at (modulo the signal's 24 bits): the round
      // trip is the distance.
      const uint32_t written = (value - 1 - c * 0x100000u) & 0xFFFFFF;
      const int64_t roundTrip = int64_t((uint32_t(position) - written) & 0xFFFFFF);
      if (!run.signalBack[c]) {
        // Before this cycle's signal: a frame written before the cycle's first one, or later
        // than it is read, belongs to an earlier cycle (or an earlier load of the driver).
        // Nothing of a stream before the start may be read after it, neither what was
        // captured before it nor the last stream's output still on its way at its stop.
        const uint32_t sinceBase = (written - uint32_t(run.base)) & 0xFFFFFF;
        if (uint64_t(sinceBase) > position - run.base) {
          if (!changedHere) ++run.report->earlierFrames;
          change(ChangedAt(run, "from a stream before the start", n, i, c, position, due, in, next));
          continue;
        }
        run.signalBack[c] = true;
        run.expectedValue[c] = value;
        // Both channels carry the same frame: the other channel's signal is due from here on
        // too, and its silence is no longer the wait for the first trip but lost audio.
        const uint32_t pair = kChannels - 1 - c;
        if (!run.signalBack[pair]) {
          run.signalBack[pair] = true;
          run.expectedValue[pair] = (value + (pair == 1 ? 0x100000u : 0xF00000u)) & 0xFFFFFF;
          run.offset[pair] = (run.expectedValue[pair] - uint32_t(position)) & 0xFFFFFF;
        }
        if (run.firstRoundTrip < 0) {
          run.firstRoundTrip = roundTrip;
          run.firstExpected = run.latencyInForce.load();
        }
      }
      // A sample cut short is lost audio only at the edge of silence in its channel: the
      // bus's packet ends the channel there. Or the packet ended at the cut itself: the next
      // packet, sent once the block was written, brings the signal back in its place, and the
      // other channel, not yet written when the cut was sent, was silent at the cut. Anything
      // else after it (the signal with the other channel whole at the cut, the signal
      // elsewhere, another such sample) makes it a changed sample.
      if (run.cutPending[c]) {
        run.cutPending[c] = false;
        if (sample == 0) {
          ++run.report->cutShort;
        } else if (run.cutPartnerSilent[c] && sample == due[c]) {
          ++run.report->cutShort;
          ++run.report->cutAtPacketEnd;
        } else {
          ChangedAtCut(run, c, "cut short, not silence after it", in);
        }
      }
      // A torn sample is the gap's only if the write that raced the copy went on ahead of it:
      // the next sample is the signal in its place. Silence, another torn sample or anything
      // else after it makes it a changed sample (a channel truncated by the driver).
      if (run.tornPending[c]) {
        run.tornPending[c] = false;
        if (sample != due[c]) ChangedAtCut(run, c, "torn, not the signal after it", in);
      }
      bool kept = false;  // a changed sample: the signal's place stays as it was
      if (sample != int32_t(run.expectedValue[c] << 8)) {
        // In real time a restart of the stream leaves silence, or the signal further on, and
        // a late block the bus sent half-written leaves a sample cut short, then silence: a
        // gap. Whatever comes back must still come after the last frame that did (the
        // expected value stays at the frame after it through silence); a frame from before,
        // a repeated one or one that is not the signal is an error.
        // The byte below the signal's 24 bits is always zero: a sample with it set was
        // changed, whatever its upper bytes say, and is never a gap's.
        const bool padded = (uint32_t(sample) & 0xFFu) != 0;
        const bool silent = sample == 0;
        const bool cut = !padded && CutShort(value, (uint32_t(position) + run.offset[c]) & 0xFFFFFF);
        // A sample torn so is a frame of the gap only within a packet after a frame missing:
        // the late block's write raced the packet that began in its silence.
        const int64_t packetFrames = int64_t(run.rate / 1000) + 2;
        // The packet is one that began in silence or at a cut (a torn sample does not open
        // another), and the race happens once in it.
        const bool torn = !padded && !run.tornTaken[c] && run.lastSilence >= 0 &&
                          int64_t(position) - run.lastSilence <= packetFrames && TornLow(value, uint32_t(due[c]) >> 8);
        if (realTime && (silent || cut || torn)) {
          missing = lostHere[c] = true;
          ++run.lost[c];
          run.cutPending[c] = cut;
          run.tornPending[c] = torn;
          silentHere = silentHere || !torn;
          if (torn) {
            ++run.report->cutShort;
            run.tornTaken[c] = true;
            run.cutFrame[c] = ChangedAt(run, "torn", n, i, c, position, due, in, next);
          }
          if (cut) {
            // Not written while the packet was sent, the other channel was silent at the
            // frame before the cut too (a packet holds 44 frames at least).
            const uint32_t pair = kChannels - 1 - c;
            run.cutPartnerSilent[c] = in[pair] == 0 && run.silentBefore[pair];
            run.cutFrame[c] = ChangedAt(run, "cut short", n, i, c, position, due, in, next);
          }
          continue;
        }
        const uint32_t ahead = (value - run.expectedValue[c]) & 0xFFFFFF;
        if (realTime && !padded && ahead < 0x800000) {
          skipped = std::max(skipped, ahead > run.lost[c] ? ahead - run.lost[c] : 0u);
        } else {
          // A frame of the signal from before the last one that came back (not silence, not
          // altered): out of order.
          const bool before = !silent && ((run.expectedValue[c] - value) & 0xFFFFFF) < 0x800000;
          if (before && !changedHere) ++run.report->outOfOrder;
          change(ChangedAt(run, before ? "out of order" : "not the signal", n, i, c, position, due, in, next));
          // The signal is due on in its place: a sample changed in place is one changed
          // frame, not a second one where the signal comes back after it.
          kept = true;
        }
        if (!kept) run.expectedValue[c] = value;
      }
      run.lost[c] = 0;
      if (!kept) run.offset[c] = (value - uint32_t(position)) & 0xFFFFFF;
      // Both channels carry the same frame: one must not slip against the other.
      if (c == 1 && !lostHere[0]) {
        const int32_t left = inputs[0][i];
        if (left != 0 && value != (((uint32_t(left) >> 8) + 0x100000u) & 0xFFFFFF)) {
          change(ChangedAt(run, "channels apart", n, i, c, position, due, in, next));
        }
      }
      // A measure counts when the frame was written after the last gap (and so, in the
      // signal's 24 bits, before it was read).
      if (c == 0 && i == 0 && roundTrip < 0x800000 && uint64_t(roundTrip) <= position - run.gapPosition) {
        if (run.roundTrips.size() < run.roundTrips.capacity()) {
          run.roundTrips.push_back(roundTrip);
          run.longestRoundTrip = std::max(run.longestRoundTrip, roundTrip);
        }
      }
      run.expectedValue[c] = (run.expectedValue[c] + 1) & 0xFFFFFF;
      ++run.report->checkedFrames;
    }
    // A frame is whole or missing: either channel lost is the frame lost.
    if (missing || skipped != 0) {
      if (!run.inGap) {
        ++run.report->gaps;
        if (run.gaps.size() < run.gaps.capacity()) {
          run.gaps.push_back({int64_t(n == 0 ? now : run.lastSwitchAt) * 100,
                              MissingDueNs(run, n, now, i), LastSwitchDueNs(run, n)});
        } else {
          ++run.gapsUnrecorded;
        }
      }
      run.report->gapFrames += std::max(missing ? 1u : 0u, skipped);
    }
    run.inGap = missing;
    if (missing) run.lastMissing = int64_t(position);
    for (uint32_t c = 0; c < kChannels; ++c) run.silentBefore[c] = in[c] == 0;
    if (silentHere) {
      run.lastSilence = int64_t(position);
      for (uint32_t c = 0; c < kChannels; ++c) run.tornTaken[c] = false;
    }
  }
  // Outputs: the next frames of the signal.
  for (uint32_t c = 0; c < kChannels; ++c) {
    auto* out = static_cast<int32_t*>(run.buffers[c].buffers[index]);
    for (int32_t i = 0; i < run.frames; ++i) out[i] = SignalSample(c, first + uint64_t(i));
  }
  run.lastSwitchAt = now;
  // The last switch of the cycle stops the stream here, on the streaming thread: stopped
  // from the host's thread once it saw the count, the stream ran on for as long as that
  // thread took to look (in virtual time thousands of switches on a loaded machine or in a
  // faster build), and where the next cycle started depended on it.
  if (run.stopAtSwitch != 0 && n + 1 == run.stopAtSwitch) (void)run.driver->stop();
  run.switches.fetch_add(1);
}

void BufferSwitch(int32_t index, ASIOBool) { OnSwitch(index); }
ASIOTime* BufferSwitchTimeInfo(ASIOTime*, int32_t index, ASIOBool) {
  OnSwitch(index);
  return nullptr;
}
void SampleRateDidChange(ASIOSampleRate) {}
int32_t AsioMessage(int32_t selector, int32_t value, void*, double*) {
  switch (selector) {
    case kAsioSelectorSupported:
      return value == kAsioResetRequest || value == kAsioBufferSizeChange || value == kAsioSupportsTimeInfo ||
                     value == kAsioEngineVersion || value == kAsioLatenciesChanged
                 ? 1
                 : 0;
    case kAsioEngineVersion:
      return 2;
    case kAsioSupportsTimeInfo: {
      std::lock_guard<std::mutex> held(g_runLock);
      const Run* run = g_run.load();
      return run != nullptr && run->options->timeInfo ? 1 : 0;
    }
    case kAsioLatenciesChanged: {
      // Read again at once (on the streaming thread, where the driver tells it): the signal
      // that comes back from here on is measured against them.
      std::lock_guard<std::mutex> held(g_runLock);
      if (Run* run = g_run.load(); run != nullptr) {
        int32_t input = 0, output = 0;
        if (run->driver->getLatencies(&input, &output) != ASE_OK) return 0;
        std::lock_guard<std::mutex> guard(run->messages);
        ++run->report->latencyChanges;
        run->report->changedInputLatency = input;
        run->report->changedOutputLatency = output;
        run->latencyInForce.store(int64_t(input) + output);
      }
      return 1;
    }
    case kAsioResetRequest:
    case kAsioBufferSizeChange: {
      std::lock_guard<std::mutex> held(g_runLock);
      if (Run* run = g_run.load(); run != nullptr) {
        std::lock_guard<std::mutex> guard(run->messages);
        run->report->resets.push_back(ResetRecord{Seconds(kernel::QueryInterruptTime() - run->began), selector});
      }
      // A buffer-size change is not taken in place: the host resets.
      return selector == kAsioResetRequest ? 1 : 0;
    }
    default:
      return 0;
  }
}

ASIOCallbacks g_callbacks{&BufferSwitch, &SampleRateDidChange, &AsioMessage, &BufferSwitchTimeInfo};

template <class T>
T Percentile(std::vector<T> values, double share) {
  if (values.empty()) return T{};
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, size_t(share * double(values.size() - 1) + 0.5));
  return values[at];
}

// Waits (in real time, while the driver's threads move the clock) until the cycle has
// `switches` switches, the driver asked for a reset, or an interrupt came. On the real clock a
// stream that gives no switch for kStalledSeconds has stopped (report->stalled): the driver
// neither streams nor asks for a reset, and waiting longer would only hang the host.
constexpr int kStalledSeconds = 10;
bool WaitForSwitches(Run& run, uint64_t switches) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  uint64_t seen = run.switches.load();
  auto lastSwitch = std::chrono::steady_clock::now();
  while (run.switches.load() < switches) {
    if (run.options->interrupt != nullptr && run.options->interrupt->load()) return false;
    {
      std::lock_guard<std::mutex> guard(run.messages);
      if (!run.report->resets.empty()) return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now > deadline) return false;
    if (run.switches.load() != seen) {
      seen = run.switches.load();
      lastSwitch = now;
    } else if (run.options->realTime && now - lastSwitch > std::chrono::seconds(kStalledSeconds)) {
      run.report->stalled = true;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// What explains the gaps of a real-time run, as the report gives it.
std::string GapCauses(const LoopbackReport& r) {
  if (!r.bareMeasured) return "no reference thread ran";
  const bool daemon = r.driverThreads != DriverThreads::ThisProcess;
  // Before the records' span a gap cannot be weighed: said plainly, as a long-running daemon
  // has dropped the records of long ago, and a run that began then may have lost frames there.
  const std::string outside =
      r.gapsOutsideRecords == 0
          ? std::string()
          : "; " + std::to_string(r.gapsOutsideRecords) + " before the span the " +
                (daemon ? "daemon's" : "executive's") + " records cover (it keeps the latest " +
                std::to_string(kernel::ExecutiveStats::kStallRecords) + " stalls and " +
                std::to_string(kernel::ExecutiveStats::kLongRoutineRecords) +
                " long routines), which could not be weighed";
  const std::string machine = std::to_string(r.gapsAfterMachineStall) + " after a stall of the whole machine, ";
  switch (r.driverThreads) {
    case DriverThreads::ThisProcess:
      break;
    case DriverThreads::Daemon:
      return machine + std::to_string(r.gapsAfterHostStall) +
             " after the daemon's records show the driver's threads alone kept waiting, " +
             std::to_string(r.gapsUnexplained) +
             " with neither" + outside;
    case DriverThreads::DaemonUnread:
      return machine + std::to_string(r.gapsUnexplained) +
             " with neither (the daemon's records of its driver threads could not be read)";
  }
  return machine + std::to_string(r.gapsAfterHostStall) + " after the driver's threads alone were kept waiting, " +
         std::to_string(r.gapsUnexplained) + " with neither" + outside;
}

const char* DriverThreadsName(DriverThreads threads) {
  switch (threads) {
    case DriverThreads::Daemon:
      return "daemon";
    case DriverThreads::DaemonUnread:
      return "daemon unread";
    case DriverThreads::ThisProcess:
      break;
  }
  return "this process";
}

}  // namespace

DriverThreads ReadDriverExecutive(int64_t interruptLessSteadyNs, kernel::ExecutiveStats* stats,
                                  int* ranksProcessor) {
  *ranksProcessor = -1;
  const char* socketPath = std::getenv(win32::SocketTransport::kSocketVariable);
  if (socketPath == nullptr || *socketPath == '\0') {
    *stats = kernel::Executive::Stats();
    *ranksProcessor = kernel::RanksProcessor();
    return DriverThreads::ThisProcess;
  }
  // Asked on a connection of its own: a daemon that does not know the request ends the
  // connection it came on, which must not be the driver's.
  stats->hostStalls = stats->longRoutines = stats->longestHostStall = 0;
  stats->stallRecordsKept = stats->longRoutineRecordsKept = 0;
  stats->hostStallThreshold = 0;  // unread: counted from nothing
  std::unique_ptr<win32::SocketTransport> daemon;
  win32::kernelhost::ExecutiveRecords records;
  if (!NT_SUCCESS(win32::SocketTransport::Connect(socketPath, &daemon)) ||
      !NT_SUCCESS(daemon->ReadExecutiveRecords(&records))) {
    return DriverThreads::DaemonUnread;
  }
  win32::kernelhost::RecordsOnInterruptTime(records, interruptLessSteadyNs, stats);
  *ranksProcessor = records.ranksProcessor;
  return DriverThreads::Daemon;
}

bool BareBesideDriver(int bare, int driver, int streaming) {
  return bare >= 0 && bare == driver && bare == streaming;
}

uint64_t StallThreshold(int32_t frames, double rate) {
  if (frames <= 0 || !(rate > 0) || !std::isfinite(rate)) return kernel::kHostStall;
  // Bounded before it becomes a whole number: a buffer of a tiny rate's time does not fit one.
  const double buffer = double(frames) * 1e7 / rate;
  if (!(buffer < double(kernel::kHostStall))) return kernel::kHostStall;
  return std::max<uint64_t>(uint64_t(buffer), 1);
}

namespace {
// The bus's frame in 100 ns units: 1 ms, begun on the clock's whole milliseconds.
constexpr uint64_t kFrameTicks = 10000;
}  // namespace

uint64_t LateAfter(uint64_t period) {
  return period < kFrameTicks ? period + kFrameTicks : period;
}

namespace {

// SwitchLateness, with the switch each one's stretch of the schedule started at.
std::vector<uint64_t> LatenessOnSchedule(const std::vector<uint64_t>& times, uint64_t period,
                                         std::vector<size_t>* stretchStarts) {
  std::vector<uint64_t> lateness;
  lateness.reserve(times.size());
  if (stretchStarts != nullptr) stretchStarts->reserve(times.size());
  uint64_t anchor = 0;
  size_t anchorSwitch = 0;
  for (size_t n = 0; n < times.size(); ++n) {
    const uint64_t now = times[n];
    if (n == 0) {
      anchor = now;
      anchorSwitch = 0;
    } else if (lateness[n - 1] > LateAfter(period) && now - times[n - 1] >= period / 2) {
      // The switch before was late and this one did not come at once after it: the stream
      // went on from there (it restarted), not from the schedule before.
      anchor = times[n - 1];
      anchorSwitch = n - 1;
      if (stretchStarts != nullptr) (*stretchStarts)[n - 1] = n - 1;
    }
    uint64_t due = anchor + (n - anchorSwitch) * period;
    if (now < due) {
      anchor = due = now;
      anchorSwitch = n;
    }
    lateness.push_back(now - due);
    if (now - due > 2 * period) {
      anchor = now;
      anchorSwitch = n;
    }
    if (stretchStarts != nullptr) {
      // A schedule moved earlier keeps its stretch; one begun again starts a new one here,
      // where the switch came late (LateAfter): a buffer shorter than half a frame is more
      // than two periods late at many a frame boundary, and a stretch begun at each would
      // leave the frame measure a few switches to find each one's origin.
      const bool begins =
          n == 0 || (anchorSwitch == n && now - due > 2 * period && now - due > LateAfter(period));
      stretchStarts->push_back(begins ? n : (*stretchStarts)[n - 1]);
    }
  }
  return lateness;
}

}  // namespace

std::vector<uint64_t> SwitchLateness(const std::vector<uint64_t>& times, uint64_t period) {
  return LatenessOnSchedule(times, period, nullptr);
}

std::vector<uint64_t> SwitchFrameLateness(const std::vector<uint64_t>& times, double period) {
  auto boundaryBefore = [](uint64_t t) { return t / kFrameTicks * kFrameTicks; };
  std::vector<size_t> starts;
  (void)LatenessOnSchedule(times, uint64_t(period), &starts);
  std::vector<uint64_t> lateness(times.size(), 0);
  // Switch n's lateness on the stretch begun at `begin` with that origin.
  auto measure = [&](size_t n, size_t begin, double origin) {
    const double filled = origin + double(n - begin) * period;
    // The frame boundary the switch waited for: the first at or after its buffer's end (a
    // hair of rounding left over from the periods added up is not a frame). An origin before
    // the clock's start (switches closer together than their buffers allow) counts from 0.
    const double frame = std::ceil(filled / double(kFrameTicks) - 1e-9);
    uint64_t due = frame > 0 ? uint64_t(frame) * kFrameTicks : 0;
    // A boundary past the switch (rounding, or an origin carried past its stretch) is the one
    // before it.
    if (due > times[n]) due = boundaryBefore(times[n]);
    // A switch due before the one ahead of it came was held by that one's stall: it counts
    // from there, so that a stall counts once, as the bare thread counts its own.
    if (n != 0 && due < times[n - 1] && times[n - 1] <= times[n]) due = times[n - 1];
    return times[n] - due;
  };
  size_t previousBegin = 0;
  double previousOrigin = 0;
  for (size_t begin = 0; begin < times.size();) {
    size_t end = begin + 1;
    while (end < times.size() && starts[end] == begin) ++end;
    // The latest stream origin every switch of the stretch allows: switch k comes no earlier
    // than the frame boundary at or after origin + k periods, so origin + k periods is at most
    // the last boundary before the switch.
    double origin = double(boundaryBefore(times[begin]));
    for (size_t n = begin + 1; n < end; ++n) {
      origin = std::min(origin, double(boundaryBefore(times[n])) - double(n - begin) * period);
    }
    for (size_t n = begin; n < end; ++n) lateness[n] = measure(n, begin, origin);
    // The switch a stretch begins at came late on the stretch before (a stall or a restart
    // held it): it counts there, as SwitchLateness counts it. Or on its own stretch, where
    // that is later: a stall leaves the stream's schedule as it was, and the stretch before
    // may be a few switches, whose latest origin, carried past them to this switch, can put
    // its buffer's end a frame late. Each origin is the latest its own switches allow, so
    // neither counts more than the switch came past its frame on that schedule (after a
    // restart the new schedule is the later one, and the stretch before gives the larger).
    if (begin != 0) {
      lateness[begin] = std::max(lateness[begin], measure(begin, previousBegin, previousOrigin));
    }
    previousBegin = begin;
    previousOrigin = origin;
    begin = end;
  }
  return lateness;
}

std::vector<RegisteredDriver> ListDrivers() {
  std::vector<RegisteredDriver> drivers;
  std::vector<std::u16string> names;
  if (!win32::ProcessServices().EnumRegistrySubKeys(kAsioKey, kHostView, &names)) return drivers;
  for (const std::u16string& name : names) {
    const std::u16string key = std::u16string(kAsioKey) + u"\\" + name;
    RegisteredDriver driver;
    driver.name = Narrow(name);
    driver.clsid = ReadString(key, u"CLSID");
    driver.description = ReadString(key, u"Description");
    std::u16string clsid(driver.clsid.begin(), driver.clsid.end());
    driver.server = ReadString(std::u16string(kClassesKey) + u"\\" + clsid + u"\\InprocServer32", u"");
    drivers.push_back(driver);
  }
  return drivers;
}

LoadedDriver LoadDriver(const RegisteredDriver& entry) {
  LoadedDriver loaded;
  kernel::Guid clsid{};
  if (!ParseGuid(entry.clsid, &clsid)) {
    loaded.error = "the driver's CLSID \"" + entry.clsid + "\" is not a class id";
    return loaded;
  }
  if (entry.server.empty()) {
    loaded.error = "the class " + entry.clsid + " has no in-process server";
    return loaded;
  }
  loaded.module = win32::LoadLibraryA(entry.server.c_str());
  if (loaded.module == nullptr) {
    loaded.error = "the driver's library " + entry.server + " does not load";
    return loaded;
  }
  using GetClassObject = com::HRESULT (*)(com::REFCLSID, com::REFIID, void**);
  auto getClassObject = reinterpret_cast<GetClassObject>(win32::GetProcAddress(loaded.module, "DllGetClassObject"));
  com::IClassFactory* factory = nullptr;
  if (getClassObject == nullptr ||
      getClassObject(clsid, com::IID_IClassFactory, reinterpret_cast<void**>(&factory)) != com::S_OK) {
    loaded.error = "the driver's library has no class factory for " + entry.clsid;
    (void)win32::FreeLibrary(loaded.module);
    loaded.module = nullptr;
    return loaded;
  }
  // By the ASIO convention the interface id is the class id.
  const com::HRESULT created = factory->CreateInstance(nullptr, clsid, reinterpret_cast<void**>(&loaded.driver));
  factory->Release();
  if (created != com::S_OK || loaded.driver == nullptr) {
    loaded.error = "the driver object could not be created";
    loaded.driver = nullptr;
    (void)win32::FreeLibrary(loaded.module);
    loaded.module = nullptr;
  }
  return loaded;
}

bool Unload(LoadedDriver& loaded) {
  if (loaded.driver != nullptr) loaded.driver->Release();
  loaded.driver = nullptr;
  bool unloadable = true;
  if (loaded.module != nullptr) {
    using CanUnload = com::HRESULT (*)();
    auto canUnload = reinterpret_cast<CanUnload>(win32::GetProcAddress(loaded.module, "DllCanUnloadNow"));
    unloadable = canUnload != nullptr && canUnload() == com::S_OK;
    if (unloadable) (void)win32::FreeLibrary(loaded.module);
    loaded.module = nullptr;
  }
  return unloadable;
}

LoopbackReport RunLoopback(IASIO& driver, const LoopbackOptions& options, SignalCarry& carry) {
  LoopbackReport report;
  Run run;
  run.base = carry.end;
  run.driver = &driver;
  run.options = &options;
  run.report = &report;
  run.began = kernel::QueryInterruptTime();
  {
    std::lock_guard<std::mutex> held(g_runLock);
    g_run.store(&run);
  }
  auto finish = [&](std::string failure) {
    if (report.failure.empty()) report.failure = std::move(failure);
    carry.end = run.base;
    std::lock_guard<std::mutex> held(g_runLock);
    g_run.store(nullptr);
    return report;
  };

  report.initialized = driver.init(nullptr) == ASIOTrue;
  if (!report.initialized) {
    char text[128] = {};
    driver.getErrorMessage(text);
    return finish(std::string("the driver did not initialize: ") + text);
  }
  char name[32] = {};
  driver.getDriverName(name);
  report.driverName = name;
  report.driverVersion = driver.getDriverVersion();
  (void)driver.getChannels(&report.inputs, &report.outputs);
  if (report.inputs < int32_t(kChannels) || report.outputs < int32_t(kChannels)) {
    return finish("the driver has fewer than two inputs or outputs");
  }
  if (options.rate != 0 &&
      (driver.canSampleRate(options.rate) != ASE_OK || driver.setSampleRate(options.rate) != ASE_OK)) {
    // What it does take, so the refusal says what to ask for instead.
    std::string rates;
    for (double rate : {8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0,
                        176400.0, 192000.0, 352800.0, 384000.0}) {
      if (driver.canSampleRate(rate) == ASE_OK) rates += (rates.empty() ? "" : ", ") + std::to_string(long(rate));
    }
    return finish("the driver cannot run at " + std::to_string(long(options.rate)) + " Hz; it runs at " +
                  (rates.empty() ? std::string("no standard rate") : rates + " Hz"));
  }
  (void)driver.getSampleRate(&report.rate);
  run.rate = report.rate > 0 ? report.rate : options.rate;
  if (run.rate <= 0) return finish("the driver does not say its rate");
  const bool untilReset = options.untilReset && run.rate != options.untilRate;
  for (uint32_t c = 0; c < kChannels; ++c) {
    run.buffers[c] = ASIOBufferInfo{ASIOFalse, int32_t(c), {nullptr, nullptr}};
    run.buffers[kChannels + c] = ASIOBufferInfo{ASIOTrue, int32_t(c), {nullptr, nullptr}};
  }
  // No size asked for: the one the driver prefers (the buffer size the control panel set).
  int32_t frames = options.frames;
  if (frames == 0) {
    int32_t least = 0, most = 0, granularity = 0;
    if (driver.getBufferSize(&least, &most, &frames, &granularity) != ASE_OK || frames <= 0) {
      return finish("the driver did not say its preferred buffer size");
    }
  }
  if (driver.createBuffers(run.buffers, 2 * kChannels, frames, &g_callbacks) != ASE_OK) {
    int32_t least = 0, most = 0, preferred = 0, granularity = 0;
    std::string takes;
    if (driver.getBufferSize(&least, &most, &preferred, &granularity) == ASE_OK) {
      takes = "; it takes " + std::to_string(least) + " to " + std::to_string(most) + " frames" +
              (granularity == -1  ? " in powers of two"
               : granularity > 0 ? " in steps of " + std::to_string(granularity)
                                  : std::string()) +
              ", " + std::to_string(preferred) + " preferred";
    }
    return finish("the driver refused buffers of " + std::to_string(frames) + " frames" + takes);
  }
  report.frames = run.frames = frames;
  if (driver.getLatencies(&report.inputLatency, &report.outputLatency) != ASE_OK) {
    (void)driver.disposeBuffers();
    return finish("the driver did not report its latencies");
  }
  run.latencyInForce.store(int64_t(report.inputLatency) + report.outputLatency);
  // On the real clock a bare thread above the driver's threads wakes beside the run at every
  // frame boundary of the bus, where each switch's work begins (the tick thread's wake): the
  // reference for what this machine's scheduler allows, its lateness taken once a buffer as
  // the switches' is, and it watches for stalls from the moment a switch would have met
  // them, to which each gap is then put down or not. Woken on the buffer period instead, it
  // saw a stall only from its own next due time, up to a buffer after the tick thread had;
  // its witness wakes at each quarter frame between, so that a freeze of the processor that
  // began just after its wake at a boundary, holding the threads due there after it, is seen
  // too.
  const auto periodNs = std::chrono::nanoseconds(int64_t(1e9 * double(frames) / run.rate));
  run.periodNs = periodNs.count();
  run.switchTimes.assign(SwitchRingSize(run.latencyInForce.load(), frames), 0);
  run.switchTimesMask = run.switchTimes.size() - 1;
  std::optional<demo::SchedulerSentinel> bare;
  int64_t bareOffsetNs = 0;
  if (options.realTime && kernel::Executive::Mode() == kernel::ExecutiveMode::Real) {
    // Stalls counted from one buffer's time (at most 4 ms), as the executive is told to count
    // them (RealTimeOptions::hostStall): at 32 or 64 frames a 2 ms stall already loses input.
    const uint64_t stall = StallThreshold(frames, run.rate);
    report.stallThresholdUs = double(stall) / 10.0;
    bare.emplace(periodNs, true, std::chrono::nanoseconds(int64_t(stall) * 100),
                 std::chrono::nanoseconds(int64_t(kFrameTicks) * 100));
    bareOffsetNs = kernel::InterruptLessSteadyNs();
  }
  const uint64_t perCycle = options.switchesPerCycle != 0
                                ? options.switchesPerCycle
                                : std::max<uint64_t>(8, uint64_t(run.rate) / uint64_t(frames));
  const auto resetBound = std::chrono::steady_clock::now() + std::chrono::seconds(100);
  for (uint32_t cycle = 0; untilReset ? std::chrono::steady_clock::now() < resetBound : cycle < options.cycles;
       ++cycle) {
    if (cycle != 0 && options.pauseMs != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options.pauseMs));
    }
    if (options.buffersEvery != 0 && cycle != 0 && cycle % options.buffersEvery == 0) {
      (void)driver.disposeBuffers();
      if (driver.createBuffers(run.buffers, 2 * kChannels, frames, &g_callbacks) != ASE_OK) {
        return finish("the driver refused buffers of " + std::to_string(frames) + " frames again");
      }
    }
    // Each cycle starts from silence on both sides, so that nothing of the last one comes
    // back as if it were the signal.
    for (const ASIOBufferInfo& info : run.buffers) {
      for (void* half : info.buffers) std::memset(half, 0, size_t(frames) * 4);
    }
    run.switches.store(0);
    run.stopAtSwitch = untilReset ? 0 : perCycle;
    run.firstRoundTrip = -1;
    for (uint32_t c = 0; c < kChannels; ++c) {
      run.signalBack[c] = false;
      run.lost[c] = 0;
      run.cutPending[c] = false;
      run.tornPending[c] = false;
      run.tornTaken[c] = false;
      run.silentBefore[c] = false;
    }
    run.inGap = false;
    run.cycle = cycle;
    // The streaming thread only appends where room was made here: a vector grown there would
    // allocate and copy every record so far in the very callback whose lateness is measured.
    // A quarter more than the cycle's switches covers those a stop from this thread lets run
    // on, up to 2^18 switches a cycle (2 MB a record; a cycle that streams until a reset asks
    // for 2^30) and 2^14 gaps; past that a switch's lateness and measure go unrecorded, and a
    // gap is unexplained.
    const size_t room = size_t(std::min<uint64_t>(perCycle + perCycle / 4 + 16, uint64_t(1) << 18));
    run.latenessTicks.reserve(run.latenessTicks.size() + room);
    run.frameLatenessTicks.reserve(run.frameLatenessTicks.size() + room);
    run.cycleSwitchTimes.clear();
    run.cycleSwitchTimes.reserve(room);
    run.roundTrips.reserve(run.roundTrips.size() + room);
    run.gaps.reserve(run.gaps.size() + std::min<size_t>(room, size_t(1) << 14));
    report.changedFrames.reserve(LoopbackReport::kChangedFramesKept);
    const size_t measuresBefore = run.roundTrips.size();
    if (driver.start() != ASE_OK) {
      (void)driver.disposeBuffers();
      return finish("the driver did not start");
    }
    const bool complete = WaitForSwitches(run, perCycle);
    (void)driver.stop();
    report.switches += run.switches.load();
    // The streaming thread has ended: the cycle's switches are measured now.
    const uint64_t period = uint64_t(double(frames) / run.rate * 1e7);
    for (const uint64_t lateness : SwitchLateness(run.cycleSwitchTimes, period)) {
      run.latenessTicks.push_back(lateness);
      if (lateness > LateAfter(period)) ++report.lateSwitches;
    }
    for (const uint64_t lateness : SwitchFrameLateness(run.cycleSwitchTimes, double(frames) / run.rate * 1e7)) {
      run.frameLatenessTicks.push_back(lateness);
    }
    // A sample cut short or torn in the cycle's last frame has nothing after it to show the gap.
    for (uint32_t c = 0; c < kChannels; ++c) {
      if (!run.cutPending[c] && !run.tornPending[c]) continue;
      ChangedAtCut(run, c, run.cutPending[c] ? "cut short at the cycle's end" : "torn at the cycle's end", nullptr);
    }
    // A cycle a reset request cut short ran on a device that changed under it (another rate,
    // say), and may end before its signal came back: its round trip is not checked. Every
    // cycle that streamed to its end must have one, the latency reported. Nor do the
    // cycle's measures count: the stream runs on until the host stops it, and where that
    // takes a few switches the signal comes back after the changed device's round trip,
    // which the latencies read before the change do not describe (the stop has ended the
    // streaming thread, so the measures are this thread's to cut).
    if (complete) {
      report.roundTrips.push_back(run.firstRoundTrip);
      run.expectedRoundTrips.push_back(run.firstExpected);
    } else {
      std::lock_guard<std::mutex> guard(run.messages);
      if (!report.resets.empty()) {
        run.roundTrips.resize(measuresBefore);
        run.longestRoundTrip = run.roundTrips.empty() ? -1
                                                      : *std::max_element(run.roundTrips.begin(),
                                                                          run.roundTrips.end());
      }
    }
    run.base += run.switches.load() * uint64_t(frames);
    ++report.cyclesRun;
    if (!complete) {
      report.interrupted = options.interrupt != nullptr && options.interrupt->load();
      break;
    }
  }
  (void)driver.disposeBuffers();

  // An output block the driver had to do without comes back silent a round trip after the
  // switch that wrote it, when the missing frames were due (input lost while the streaming
  // thread was held is found in the switch after the stall, near its last delivery).
  report.gapTimes = std::move(run.gaps);
  report.streamingProcessor = std::max(run.streamingProcessor, -1);
  if (bare) {
    bare->Stop();
    const demo::SchedulerSentinel::Figures figures = bare->Get();
    report.bareMeasured = true;
    report.bareRealTime = figures.realTimePriority;
    report.bareP50Us = double(figures.p50Ns) / 1000.0;
    report.bareP99Us = double(figures.p99Ns) / 1000.0;
    report.bareP999Us = double(figures.p999Ns) / 1000.0;
    report.bareMaxUs = double(figures.maxNs) / 1000.0;
    report.bareStalls = figures.stallCount;
    report.bareWitnessed = figures.witnessed;
    std::vector<demo::Stop> stops;
    stops.reserve(report.gapTimes.size());
    for (const LoopbackReport::GapTime& gap : report.gapTimes)
      stops.push_back({gap.lastSwitchNs, gap.missingDueNs, gap.lastDueNs});
    // Through the daemon, the driver's threads are the daemon's: its records, on this clock.
    const auto executiveRecords = std::make_unique<kernel::ExecutiveStats>();
    int ranksProcessor = -1;
    report.driverThreads =
        ReadDriverExecutive(bareOffsetNs, executiveRecords.get(), &ranksProcessor);
    const kernel::ExecutiveStats& executive = *executiveRecords;
    demo::SchedulerSentinel::Figures weighed = figures;
    report.bareProcessor = figures.processor;
    report.driverProcessor = ranksProcessor;
    weighed.onRanksProcessor =
        BareBesideDriver(report.bareProcessor, report.driverProcessor, report.streamingProcessor);
    const demo::StopCauses causes =
        demo::ExplainStopsAfter(stops, weighed, bareOffsetNs, executive, periodNs.count());
    report.executiveStalls = executive.hostStalls;
    report.executiveStallsKept = executive.stallRecordsKept;
    report.longestExecutiveStallUs = double(executive.longestHostStall) / 10.0;
    report.executiveStallThresholdUs = double(executive.hostStallThreshold) / 10.0;
    report.longRoutines = executive.longRoutines;
    for (size_t i = 0; i < executive.longRoutineRecordsKept; ++i) {
      report.longestRoutineUs = std::max(report.longestRoutineUs,
                                         double(executive.longRoutineRecords[i].processorTime) / 10.0);
    }
    report.gapsOutsideRecords = causes.outsideRecords;
    report.gapsAfterMachineStall = causes.machine;
    report.gapsAfterHostStall = causes.host;
    report.gapsUnexplained = causes.unexplained + run.gapsUnrecorded;
  }
  if (!run.roundTrips.empty()) {
    report.roundTripMin = *std::min_element(run.roundTrips.begin(), run.roundTrips.end());
    report.roundTripMax = *std::max_element(run.roundTrips.begin(), run.roundTrips.end());
    report.roundTripMedian = Percentile(run.roundTrips, 0.5);
  }
  report.latenessP50Us = double(Percentile(run.latenessTicks, 0.5)) / 10.0;
  report.latenessP99Us = double(Percentile(run.latenessTicks, 0.99)) / 10.0;
  report.latenessP999Us = double(Percentile(run.latenessTicks, 0.999)) / 10.0;
  report.latenessMaxUs = double(Percentile(run.latenessTicks, 1.0)) / 10.0;
  report.frameLatenessP50Us = double(Percentile(run.frameLatenessTicks, 0.5)) / 10.0;
  report.frameLatenessP99Us = double(Percentile(run.frameLatenessTicks, 0.99)) / 10.0;
  report.frameLatenessP999Us = double(Percentile(run.frameLatenessTicks, 0.999)) / 10.0;
  report.frameLatenessMaxUs = double(Percentile(run.frameLatenessTicks, 1.0)) / 10.0;
  if (run.intervalMax != 0) {
    report.intervalMinUs = double(run.intervalMin) / 10.0;
    report.intervalMaxUs = double(run.intervalMax) / 10.0;
  }

  if (report.interrupted) return finish("interrupted");
  if (report.stalled) {
    return finish("the stream stopped: no buffer switch for " + std::to_string(kStalledSeconds) +
                  " s and no reset request");
  }
  if (untilReset && report.resets.empty()) return finish("the driver never asked for a reset");
  if (!report.resets.empty() && !untilReset) return finish("the driver asked for a reset");
  if (report.errors != 0) return finish(std::to_string(report.errors) + " frames of audio lost or changed");
  // A gap is audio lost as much as an error is: the report says what explains it, but a run
  // that lost frames never passes.
  if (report.gaps != 0) {
    return finish("audio was lost: " + std::to_string(report.gapFrames) + " frames missing in " +
                  std::to_string(report.gaps) + " gap(s) in the signal (" + GapCauses(report) + ")");
  }
  for (size_t cycle = 0; cycle < report.roundTrips.size(); ++cycle) {
    const int64_t roundTrip = report.roundTrips[cycle];
    const int64_t reported = run.expectedRoundTrips[cycle];
    if (roundTrip < 0) return finish("the signal never came back");
    if (roundTrip != reported) {
      return finish("the round trip (" + std::to_string(roundTrip) + " frames) is not the latency reported (" +
                    std::to_string(reported) + ")");
    }
  }
  return finish("");
}

LoopbackReport RunLoopback(IASIO& driver, const LoopbackOptions& options) {
  SignalCarry carry;
  return RunLoopback(driver, options, carry);
}

std::vector<LoopbackReport> RunDriver(const RegisteredDriver& entry, const LoopbackOptions& options,
                                      uint32_t resets, std::string* error, SignalCarry* carried) {
  std::vector<LoopbackReport> reports;
  LoopbackOptions run = options;
  // The driver loaded again streams on the same loopback: its signal goes on from the last
  // load's, so that anything of that load read after the next start is told by its value.
  SignalCarry own;
  SignalCarry& carry = carried != nullptr ? *carried : own;
  for (uint32_t followed = 0;; ++followed) {
    LoadedDriver loaded = LoadDriver(entry);
    if (loaded.driver == nullptr) {
      *error = loaded.error;
      return reports;
    }
    run.untilReset = followed < resets;
    reports.push_back(RunLoopback(*loaded.driver, run, carry));
    reports.back().unloaded = Unload(loaded);
    const LoopbackReport& last = reports.back();
    // A reset is followed also after a run that lost audio: its report says so.
    if (followed >= resets || last.resets.empty() || last.interrupted) return reports;
    // The device changed under the host: it takes the rate the driver is at now and, when
    // the driver said the buffer size changed, the size it prefers now.
    run.rate = 0;
    for (const ResetRecord& reset : last.resets) {
      if (reset.selector == kAsioBufferSizeChange) run.frames = 0;
    }
  }
}

std::string FormatReport(const LoopbackReport& r) {
  char line[512];
  std::string text;
  auto add = [&](const char* format, auto... values) {
    std::snprintf(line, sizeof line, format, values...);
    text += line;
  };
  add("Driver         %s, version %d: %d inputs, %d outputs\n", r.driverName.c_str(), r.driverVersion, r.inputs,
      r.outputs);
  add("Stream         %.0f Hz, %d frames per buffer, %u start/stop cycle(s), %llu buffer switches\n", r.rate, r.frames,
      r.cyclesRun, (unsigned long long)r.switches);
  add("Latency        reported: input %d + output %d = %d frames; measured round trip min %lld, median %lld, max %lld\n",
      r.inputLatency, r.outputLatency, r.inputLatency + r.outputLatency, (long long)r.roundTripMin,
      (long long)r.roundTripMedian, (long long)r.roundTripMax);
  if (r.latencyChanges != 0) {
    add("               changed %u time(s) while streaming, then input %d + output %d = %d frames\n",
        r.latencyChanges, r.changedInputLatency, r.changedOutputLatency,
        r.changedInputLatency + r.changedOutputLatency);
  }
  add("Audio          %llu frames checked, %llu lost or changed: %s\n", (unsigned long long)r.checkedFrames,
      (unsigned long long)r.errors, r.errors == 0 && r.checkedFrames > 0 ? "bit-exact" : "NOT bit-exact");
  for (const LoopbackReport::ChangedFrame& f : r.changedFrames) {
    add("               %s: cycle %u switch %llu frame %d channel %u, %lld frames into the cycle, %lld after "
        "the last frame missing, %lld after a restart; due %08x %08x, read %08x %08x, then %08x %08x\n",
        f.what, f.cycle, (unsigned long long)f.switchIndex, f.offset, f.channel, (long long)f.sinceStart,
        (long long)f.sinceMissing, (long long)f.sinceRestart, uint32_t(f.expected[0]), uint32_t(f.expected[1]),
        uint32_t(f.received[0]), uint32_t(f.received[1]), uint32_t(f.next[0]), uint32_t(f.next[1]));
  }
  if (r.gaps != 0) {
    add("Gaps           %llu in the signal, %llu frames missing: %s\n", (unsigned long long)r.gaps,
        (unsigned long long)r.gapFrames, GapCauses(r).c_str());
    if (r.cutShort != 0) {
      add("               %llu of them at a sample cut short or torn (a late block sent while it was written), "
          "%llu with the packet ending at the cut\n",
          (unsigned long long)r.cutShort, (unsigned long long)r.cutAtPacketEnd);
    }
  }
  add("Switches       %llu late (more than a buffer past due; buffers under 1 ms wait for the bus's 1 ms frame too)\n",
      (unsigned long long)r.lateSwitches);
  add("               between two: shortest %.1f us, longest %.1f us (a buffer is %.1f us)\n", r.intervalMinUs,
      r.intervalMaxUs, r.rate > 0 ? r.frames / r.rate * 1e6 : 0.0);
  add("               lateness p50 %.1f us, p99 %.1f us, p99.9 %.1f us, max %.1f us\n", r.latenessP50Us,
      r.latenessP99Us, r.latenessP999Us, r.latenessMaxUs);
  add("               past the bus frame each waited for: p50 %.1f us, p99 %.1f us, p99.9 %.1f us, max %.1f us\n",
      r.frameLatenessP50Us, r.frameLatenessP99Us, r.frameLatenessP999Us, r.frameLatenessMaxUs);
  if (r.bareMeasured) {
    const auto processor = [](int p, const char* none) {
      return p >= 0 ? std::to_string(p) : std::string(none);
    };
    const std::string above = "SCHED_FIFO above the driver's threads, ";
    const std::string where =
        !r.bareRealTime ? "ordinary priority (real time refused)"
        : BareBesideDriver(r.bareProcessor, r.driverProcessor, r.streamingProcessor)
            ? above + "on their processor " + processor(r.bareProcessor, "none")
            : above + "not on one processor with them (its " + processor(r.bareProcessor, "none") +
                  ", theirs " + processor(r.driverProcessor, "unknown") +
                  ", the streaming thread's " + processor(r.streamingProcessor, "none") + ")";
    add("Bare thread    %s, woken at every bus frame, taken once a buffer: late p50 %.1f us, p99 %.1f us, p99.9 %.1f us, max %.1f us; "
        "%llu stalls of %.0f us or more%s\n",
        where.c_str(),
        r.bareP50Us, r.bareP99Us, r.bareP999Us, r.bareMaxUs, (unsigned long long)r.bareStalls,
        r.stallThresholdUs, r.bareWitnessed ? " (with its witness's, woken between the frames)" : "");
    add("               switch lateness p99.9 / bare thread's: %.2f; past the bus frame / bare thread's: %.2f\n",
        r.bareP999Us > 0 ? r.latenessP999Us / r.bareP999Us : 0.0,
        r.bareP999Us > 0 ? r.frameLatenessP999Us / r.bareP999Us : 0.0);
    char counted[48] = "";
    if (r.executiveStallThresholdUs > 0) {
      std::snprintf(counted, sizeof counted, " of %.0f us or more", r.executiveStallThresholdUs);
    }
    add("Driver threads %s%llu stalls%s recorded, longest %.1f us; %llu DPC routines of the "
        "driver's own took a stall's length of processor time (longest %.1f us), taken out of the stalls they "
        "overlap\n",
        r.driverThreads == DriverThreads::Daemon         ? "(the daemon's records) "
        : r.driverThreads == DriverThreads::DaemonUnread ? "(the daemon's, not read) "
                                                         : "",
        (unsigned long long)r.executiveStalls, counted, r.longestExecutiveStallUs,
        (unsigned long long)r.longRoutines, r.longestRoutineUs);
  }
  if (r.earlierFrames != 0) {
    add("Earlier stream %llu frames of a stream before a start read after it (among the changed ones)\n",
        (unsigned long long)r.earlierFrames);
  }
  add("Resets         %zu\n", r.resets.size());
  for (const ResetRecord& reset : r.resets) {
    add("               at %.3f s: %s\n", reset.atSeconds,
        reset.selector == kAsioResetRequest ? "reset request" : "buffer size change");
  }
  return text;
}

std::string FormatJson(const LoopbackReport& r) {
  char buffer[2048];
  std::string resets = "[";
  for (size_t i = 0; i < r.resets.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, "%s{\"at_s\": %.6f, \"selector\": %d}", i == 0 ? "" : ", ",
                  r.resets[i].atSeconds, r.resets[i].selector);
    resets += buffer;
  }
  resets += "]";
  std::string changed = "[";
  for (size_t i = 0; i < r.changedFrames.size(); ++i) {
    const LoopbackReport::ChangedFrame& f = r.changedFrames[i];
    std::snprintf(buffer, sizeof buffer,
                  "%s{\"what\": \"%s\", \"cycle\": %u, \"switch\": %llu, \"offset\": %d, \"channel\": %u, "
                  "\"position\": %llu, \"since_start\": %lld, \"since_missing\": %lld, \"since_restart\": %lld, "
                  "\"expected\": [\"0x%08x\", \"0x%08x\"], \"received\": [\"0x%08x\", \"0x%08x\"], "
                  "\"next\": [\"0x%08x\", \"0x%08x\"]}",
                  i == 0 ? "" : ", ", f.what, f.cycle, (unsigned long long)f.switchIndex, f.offset, f.channel,
                  (unsigned long long)f.position, (long long)f.sinceStart, (long long)f.sinceMissing,
                  (long long)f.sinceRestart, uint32_t(f.expected[0]), uint32_t(f.expected[1]), uint32_t(f.received[0]),
                  uint32_t(f.received[1]), uint32_t(f.next[0]), uint32_t(f.next[1]));
    changed += buffer;
  }
  changed += "]";
  std::string failure;
  for (char c : r.failure) {
    if (c == '"' || c == '\\') failure.push_back('\\');
    failure.push_back(c);
  }
  std::snprintf(buffer, sizeof buffer,
                "{\"rate\": %.0f, \"frames\": %d, \"inputs\": %d, \"outputs\": %d, \"input_latency\": %d, "
                "\"output_latency\": %d, \"latency_changes\": %u, \"round_trip\": {\"min\": %lld, \"median\": %lld, \"max\": %lld}, "
                "\"cycles\": %u, \"switches\": %llu, \"late_switches\": %llu, "
                "\"lateness_us\": {\"p50\": %.3f, \"p99\": %.3f, \"p99_9\": %.3f, \"max\": %.3f}, "
                "\"frame_lateness_us\": {\"p50\": %.3f, \"p99\": %.3f, \"p99_9\": %.3f, \"max\": %.3f}, "
                "\"interval_us\": {\"min\": %.3f, \"max\": %.3f}, "
                "\"checked_frames\": %llu, \"errors\": %llu, \"out_of_order\": %llu, \"gaps\": %llu, "
                "\"gap_frames\": %llu, \"cut_short\": %llu, \"cut_at_packet_end\": %llu, "
                "\"earlier_frames\": %llu, ",
                r.rate, r.frames, r.inputs, r.outputs, r.inputLatency, r.outputLatency, r.latencyChanges,
                (long long)r.roundTripMin,
                (long long)r.roundTripMedian, (long long)r.roundTripMax, r.cyclesRun, (unsigned long long)r.switches,
                (unsigned long long)r.lateSwitches, r.latenessP50Us, r.latenessP99Us, r.latenessP999Us,
                r.latenessMaxUs, r.frameLatenessP50Us, r.frameLatenessP99Us, r.frameLatenessP999Us,
                r.frameLatenessMaxUs, r.intervalMinUs, r.intervalMaxUs, (unsigned long long)r.checkedFrames, (unsigned long long)r.errors,
                (unsigned long long)r.outOfOrder, (unsigned long long)r.gaps, (unsigned long long)r.gapFrames,
                (unsigned long long)r.cutShort, (unsigned long long)r.cutAtPacketEnd,
                (unsigned long long)r.earlierFrames);
  const std::string buffer_head = buffer;
  std::string bare;
  if (r.bareMeasured) {
    std::snprintf(buffer, sizeof buffer,
                  "\"bare_thread\": {\"real_time\": %s, \"processor\": %d, \"driver_processor\": %d, "
                  "\"streaming_processor\": %d, \"on_driver_processor\": %s, \"p50_us\": %.3f, \"p99_us\": %.3f, \"p99_9_us\": %.3f, "
                  "\"max_us\": %.3f, \"stalls\": %llu, \"stall_us\": %.1f, \"witnessed\": %s}, \"gap_causes\": {\"machine\": %llu, \"host\": %llu, "
                  "\"unexplained\": %llu, \"outside_records\": %llu}, \"driver_threads\": {\"of\": \"%s\", \"stalls\": %llu, \"stall_us\": %.1f, \"longest_stall_us\": %.1f, "
                  "\"long_routines\": %llu, \"longest_routine_us\": %.1f}, ",
                  r.bareRealTime ? "true" : "false", r.bareProcessor, r.driverProcessor, r.streamingProcessor,
                  BareBesideDriver(r.bareProcessor, r.driverProcessor, r.streamingProcessor) ? "true" : "false",
                  r.bareP50Us, r.bareP99Us, r.bareP999Us, r.bareMaxUs,
                  (unsigned long long)r.bareStalls, r.stallThresholdUs, r.bareWitnessed ? "true" : "false",
                  (unsigned long long)r.gapsAfterMachineStall,
                  (unsigned long long)r.gapsAfterHostStall, (unsigned long long)r.gapsUnexplained,
                  (unsigned long long)r.gapsOutsideRecords,
                  DriverThreadsName(r.driverThreads), (unsigned long long)r.executiveStalls,
                  r.executiveStallThresholdUs, r.longestExecutiveStallUs, (unsigned long long)r.longRoutines,
                  r.longestRoutineUs);
    bare = buffer;
  }
  return std::string(buffer_head) + bare + "\"changed_frames\": " + changed + ", \"resets\": " + resets + ", \"passed\": " + (r.failure.empty() ? "true" : "false") +
         ", \"failure\": \"" + failure + "\"}";
}

std::string FormatDrivers(const std::vector<RegisteredDriver>& drivers) {
  std::string text = "ASIO drivers registered\n";
  char line[1024];
  for (const RegisteredDriver& driver : drivers) {
    // The registry names the library with the platform's separator; the path is shown as
    // this system writes it.
    std::string server = driver.server;
    std::replace(server.begin(), server.end(), '\\', '/');
    std::snprintf(line, sizeof line, "  %-20s %s  %s\n                       %s\n", driver.name.c_str(),
                  driver.clsid.c_str(), driver.description.c_str(), server.c_str());
    text += line;
  }
  return text;
}

namespace {

// A whole decimal number and nothing else ("64x", "", "-1", "1e3" and "64," are not).
bool ParseWhole(std::string_view text, long* value) {
  if (text.empty() || text.size() > 9) return false;
  long result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  *value = result;
  return true;
}

// A whole number from low to high for option; false (said) when it is not.
bool ParseCount(const char* program, const char* text, long low, long high, const char* option,
                uint32_t* value) {
  long parsed = 0;
  if (!ParseWhole(text, &parsed) || parsed < low || parsed > high) {
    std::fprintf(stderr, "%s: %s \"%s\": wants a whole number from %ld to %ld\n", program, option, text, low, high);
    return false;
  }
  *value = uint32_t(parsed);
  return true;
}

// A sample rate in whole hertz for option; false (said) when it is not.
bool ParseRate(const char* program, const char* text, const char* option, double* rate) {
  long parsed = 0;
  if (!ParseWhole(text, &parsed) || parsed < 8000 || parsed > 384000) {
    std::fprintf(stderr, "%s: %s \"%s\": wants a rate in whole hertz from 8000 to 384000\n", program, option, text);
    return false;
  }
  *rate = double(parsed);
  return true;
}

}  // namespace

int ParseHostOption(int argc, char** argv, int* i, HostOptions* options) {
  const char* program = options->program;
  const std::string arg = argv[*i];
  static const char* const kValued[] = {"--rate", "--cycles", "--follow-resets", "--pause", "--until-rate", "--frames"};
  for (const char* valued : kValued) {
    if (arg == valued && (*i + 1 == argc || argv[*i + 1][0] == '-')) {
      std::fprintf(stderr, "%s: %s needs a value (try --help)\n", program, valued);
      return -1;
    }
  }
  if (arg == "--list") {
    options->list = true;
  } else if (arg == "--json") {
    options->json = true;
  } else if (arg == "--rate") {
    if (!ParseRate(program, argv[++*i], "--rate", &options->rate)) return -1;
  } else if (arg == "--cycles") {
    if (!ParseCount(program, argv[++*i], 1, 100000, "--cycles", &options->cycles)) return -1;
  } else if (arg == "--follow-resets") {
    if (!ParseCount(program, argv[++*i], 0, 1000, "--follow-resets", &options->resets)) return -1;
  } else if (arg == "--pause") {
    if (!ParseCount(program, argv[++*i], 0, 60000, "--pause", &options->pauseMs)) return -1;
  } else if (arg == "--until-rate") {
    if (!ParseRate(program, argv[++*i], "--until-rate", &options->untilRate)) return -1;
  } else if (arg == "--frames") {
    options->sizes.clear();
    const std::string_view list = argv[++*i];
    for (size_t begin = 0;;) {
      const size_t comma = list.find(',', begin);
      const std::string_view item = list.substr(begin, comma == std::string_view::npos ? comma : comma - begin);
      long value = 0;
      if (!ParseWhole(item, &value) || value < 32 || value > 2048) {
        std::fprintf(stderr, "%s: --frames \"%s\": wants buffer sizes from 32 to 2048 frames, as in 64 or 32,256\n",
                     program, argv[*i]);
        return -1;
      }
      options->sizes.push_back(int32_t(value));
      if (comma == std::string_view::npos) break;
      begin = comma + 1;
    }
  } else {
    return 0;
  }
  return 1;
}

int RunEachSize(const RegisteredDriver& driver, const HostOptions& options, const std::atomic<bool>* interrupt) {
  int status = 0;
  // One signal through every size: each size loads the driver afresh on the same loopback,
  // and nothing of the size before may be heard after its start.
  SignalCarry carry;
  for (int32_t frames : options.sizes) {
    LoopbackOptions loopback;
    loopback.rate = options.rate;
    loopback.frames = frames;
    loopback.cycles = options.cycles;
    loopback.realTime = options.realTime;
    loopback.untilRate = options.untilRate;
    loopback.pauseMs = options.pauseMs;
    loopback.interrupt = interrupt;
    std::string error;
    for (const LoopbackReport& report : RunDriver(driver, loopback, options.resets, &error, &carry)) {
      if (options.json) {
        std::printf("%s\n", FormatJson(report).c_str());
      } else {
        // A run refused before it streamed has no figures to show, only why.
        if (report.cyclesRun != 0) std::printf("\n%s", FormatReport(report).c_str());
        else std::printf("\n");
        std::printf("Result         %s\n", report.failure.empty() ? "passed" : report.failure.c_str());
      }
      std::fflush(stdout);
      if (!report.unloaded) {
        std::printf("The driver's library could not unload: an object of it is still alive\n");
        status = 1;
      }
      if (report.interrupted) return 130;
      if (!report.failure.empty()) status = 1;
    }
    if (!error.empty()) {
      std::fprintf(stderr, "%s: %s\n", options.program, error.c_str());
      return 1;
    }
  }
  return status;
}

}  // namespace asiohost
