// AsioHost.h: an ASIO host as audio people use one to test an interface: it lists the
// drivers registered on the machine, loads one through its registration (the class's
// in-process server and DllGetClassObject), and runs a loopback test through it: a counting
// signal out on two outputs, checked bit for bit where the device brings it back on two
// inputs, the round trip measured at every buffer switch beside the latencies the driver
// reports, buffer switches counted with their lateness, and every reset request kept with
// its time.
//
// ASIO callbacks carry no context: one host streams at a time in a process.
// Clock: the kernel host's (virtual time in tests and by default).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/asio/Asio.h"
#include "platform/kernel/Executive.h"
#include "platform/win32/Module.h"

namespace asiohost {

// Whose executive threads run the driver, and so whose stall records the gap attribution
// reads: this process's, or, when KERNELHOST_SOCKET names a kernel host daemon, the daemon's
// (read from it), or the daemon's that could not be read (a daemon that does not know the
// request): the host's own records say nothing of the driver's threads there.
enum class DriverThreads { ThisProcess, Daemon, DaemonUnread };

// A driver as the registry names it.
struct RegisteredDriver {
  std::string name;         // its key below Software\ASIO
  std::string clsid;        // "{...}"
  std::string description;
  std::string server;       // the in-process server's path ("" when not registered)
};
std::vector<RegisteredDriver> ListDrivers();

// A driver loaded and created: Release it (and free the module) with Unload.
struct LoadedDriver {
  win32::ModuleHandle module = nullptr;
  asio::IASIO* driver = nullptr;
  std::string error;  // why it did not load
};
LoadedDriver LoadDriver(const RegisteredDriver& entry);
// Releases the driver; the module is freed when it can unload. Whether it could.
bool Unload(LoadedDriver& loaded);

struct LoopbackOptions {
  double rate = 44100;         // 0: the rate the driver is at (not set)
  int32_t frames = 256;        // per half; 0: the size the driver prefers
  uint64_t switchesPerCycle = 0;  // 0: about one second of audio
  uint32_t cycles = 1;         // start / stop cycles
  uint32_t buffersEvery = 0;   // dispose of the buffers and create them again every N cycles
                               // (0: one set of buffers for every cycle)
  bool timeInfo = true;        // answer kAsioSupportsTimeInfo
  // The stream runs on the real clock, where a busy machine can make the driver restart the
  // stream: the frames that did not come back across a restart are a gap, counted and put
  // down to what explains it (the report), and the run fails as it fails on any frame lost.
  // Every frame that does come back must still be the one sent, in order.
  bool realTime = false;
  // The run streams cycle after cycle (`cycles` ignored) until the driver asks for a reset,
  // which then ends it without failing it: another program is expected to change the device
  // under the host, which it can do only while nothing streams. At most 100 s.
  bool untilReset = false;
  double untilRate = 0;  // set: at this rate the run streams its cycles as usual instead
  uint32_t pauseMs = 0;  // between cycles, stopped
  const std::atomic<bool>* interrupt = nullptr;  // set: stop after the current switch
  // Runs on the streaming thread at switch `atSwitch` of each cycle, before the host reads
  // it (a test's fault injected while the stream runs).
  std::function<void()> atSwitchDo;
  uint64_t atSwitch = 0;
};

struct ResetRecord {
  double atSeconds;  // since the test began
  int32_t selector;  // kAsioResetRequest or kAsioBufferSizeChange
};

struct LoopbackReport {
  bool initialized = false;
  std::string driverName;
  int32_t driverVersion = 0;
  int32_t inputs = 0;
  int32_t outputs = 0;
  double rate = 0;
  int32_t frames = 0;
  int32_t inputLatency = 0;
  int32_t outputLatency = 0;
  // Times the driver said its latencies changed while streaming (kAsioLatenciesChanged,
  // which the host takes: the engine lengthened its callback delay after a late bus, say),
  // and the latencies read again after the last of them. Each cycle's round trip is checked
  // against the latencies in force when its signal came back.
  uint32_t latencyChanges = 0;
  int32_t changedInputLatency = 0, changedOutputLatency = 0;
  std::vector<int64_t> roundTrips;  // one per cycle: the first measure, in frames
  // Over every switch, but those of a cycle a reset request cut short.
  int64_t roundTripMin = -1, roundTripMedian = -1, roundTripMax = -1;
  uint64_t switches = 0;
  // Later than one buffer's time after their due time (plus the 1 ms bus frame for buffers
  // shorter than it, which are served at frame boundaries).
  uint64_t lateSwitches = 0;
  double latenessP50Us = 0, latenessP99Us = 0, latenessP999Us = 0, latenessMaxUs = 0;
  // The same switches' lateness past the bus frame boundary each waited for (SwitchFrameLateness):
  // what the driver's threads and the host's added, without the wait for the frame.
  double frameLatenessP50Us = 0, frameLatenessP99Us = 0, frameLatenessP999Us = 0, frameLatenessMaxUs = 0;
  double intervalMinUs = 0, intervalMaxUs = 0;  // between two switches of one cycle
  uint64_t checkedFrames = 0;
  uint64_t errors = 0;  // frames not the signal once it came back (lost or changed audio)
  uint64_t outOfOrder = 0;  // of the errors: frames of the signal from before the last one
  // The first errors (up to kChangedFramesKept), each as the host read it: where the frame
  // was, what each channel was due to carry and carried, and how far it lay from the cycle's
  // start, the last frame missing and the last restart the switches showed, so that a
  // changed frame at a gap's edge or a restart can be told from one in the middle of the
  // signal.
  struct ChangedFrame {
    const char* what;        // which check found it
    uint32_t cycle;
    uint64_t switchIndex;    // of the cycle
    int32_t offset;          // in the switch's buffer
    uint32_t channel;        // the channel the check found changed
    uint64_t position;       // the frame's place in the signal
    int64_t sinceStart;      // frames since the cycle's first one
    int64_t sinceMissing;    // frames since the last frame missing in the cycle (-1: none)
    int64_t sinceRestart;    // frames since the last switch more than two periods late (-1: none)
    int32_t expected[2];     // the samples due (left, right)
    int32_t received[2];     // the samples read
    int32_t next[2];         // the samples of the next frame read (0 when none was)
  };
  static constexpr size_t kChangedFramesKept = 16;
  std::vector<ChangedFrame> changedFrames;
  // Real time: where the signal came back with frames missing (silence, or a jump ahead in
  // the signal), and the frames missing. Any gap fails the run.
  uint64_t gaps = 0, gapFrames = 0;
  // Real time: of the gaps' frames, samples that came back cut short at the edge of the
  // silence (the bus sent a late block while the driver wrote it), or torn the other way
  // round (the low byte missing) within a packet after a frame missing.
  uint64_t cutShort = 0;
  // Of those, cuts with the signal back in its place right after them, where the other
  // channel was silent at the cut: the packet the bus sent ended at the cut.
  uint64_t cutAtPacketEnd = 0;
  // Real time: the bare reference thread (SchedulerSentinel) woken at every frame boundary
  // of the bus beside the run (its witness between, for stalls), its lateness (one
  // figure a buffer, as the switches'), and what each gap followed: a stall of the whole
  // machine (the bare thread stalled too), of the executive's threads alone, or neither.
  bool bareMeasured = false;
  bool bareRealTime = false;  // the bare thread had its real-time priority
  // The processor the bare thread was kept to, the one the driver's threads were (those whose
  // records are weighed: this process's executive's or the daemon's), and the one the ASIO
  // streaming thread was kept to through every cycle; -1 none or unknown. Where all three are
  // one, no routine of the driver's can hold the bare thread (see BareBesideDriver).
  int bareProcessor = -1, driverProcessor = -1, streamingProcessor = -1;
  double bareP50Us = 0, bareP99Us = 0, bareP999Us = 0, bareMaxUs = 0;
  uint64_t bareStalls = 0;
  bool bareWitnessed = false;  // its witness's stalls are among them (Figures::witnessed)
  double stallThresholdUs = 0;  // the shortest wake this late counted as a stall (StallThreshold)
  uint64_t gapsAfterMachineStall = 0, gapsAfterHostStall = 0, gapsUnexplained = 0;
  // The gaps before the span the executive's records cover (demo::RecordsCoverFromNs: it keeps
  // the latest stalls and long routines, and a daemon that served long has dropped those of
  // long ago): a stall no longer recorded may have made them, so they are weighed against
  // nothing and counted here rather than in the counts above.
  uint64_t gapsOutsideRecords = 0;
  // Real time: each gap recorded (those past the room made for their records are not), on the
  // executive's clock in ns: the last switch before it and when that switch was due (a stall
  // that held it may have ended just before it came), and when its missing frames were due to
  // be written (when the switch that wrote them was due), where the attribution looks for a
  // stall. lastDueNs is INT64_MIN (demo::Stop::kUnknown) where it is not known: at a cycle's
  // first switch, and after a switch that came more than two periods late.
  struct GapTime {
    int64_t lastSwitchNs;
    int64_t missingDueNs;
    int64_t lastDueNs = INT64_MIN;
  };
  std::vector<GapTime> gapTimes;
  // Real time: the executive's record beside it (over the whole run of the executive, which a
  // host of several sizes shares between them): the stalls of the driver's threads it counted
  // and the longest, and the driver's own DPC routines that took a stall's worth of processor
  // time, which the attribution takes out of the stalls they overlap.
  DriverThreads driverThreads = DriverThreads::ThisProcess;
  uint64_t executiveStalls = 0, longRoutines = 0;
  uint64_t executiveStallsKept = 0;  // of executiveStalls, those whose records the attribution had
  double longestExecutiveStallUs = 0, longestRoutineUs = 0;
  // The threshold the records were counted from (0: not read): the daemon's is its own, which
  // may lie below this run's (stallThresholdUs); only stalls of at least this run's threshold
  // are weighed.
  double executiveStallThresholdUs = 0;
  // Of the errors: frames of a stream before a cycle's start (an earlier cycle's or an earlier
  // load's) read after that start.
  uint64_t earlierFrames = 0;
  std::vector<ResetRecord> resets;
  uint32_t cyclesRun = 0;
  bool interrupted = false;
  bool stalled = false;   // real time: the switches stopped with no reset request
  bool unloaded = true;  // RunDriver: the driver's library could unload afterwards
  std::string failure;  // "" when the test passed
};

// Real time: the shortest delay of a thread that counts as a stall beside a stream of
// `frames` per buffer at `rate` (100 ns units): one buffer's time, at most the executive's
// kHostStall (4 ms). A stall of a buffer's time already makes a switch a buffer late, and at
// 32 or 64 frames a run loses input to stalls far shorter than 4 ms. With no rate (or
// frames), or one that is not a finite number of frames a second, the executive's 4 ms.
uint64_t StallThreshold(int32_t frames, double rate);

// The executive records of the threads that run the driver (see DriverThreads), on this
// process's interrupt time: interruptLessSteadyNs is this process's interrupt time (ns) less
// the steady clock's, read at one moment. Unread, the records are empty. ranksProcessor gets
// the processor those threads were kept to (kernel::RanksProcessor), -1 for none or unknown
// (a daemon too old to say).
DriverThreads ReadDriverExecutive(int64_t interruptLessSteadyNs, kernel::ExecutiveStats* stats,
                                  int* ranksProcessor);

// Whether a bare reference thread kept to `bare` stands beside the driver's threads, above
// them on their one processor, so that none of their routines can hold it: the executive's
// (or daemon's) threads were kept to `driver` and the ASIO streaming thread to `streaming`
// (-1: none, unknown, or not all to one).
bool BareBesideDriver(int bare, int driver, int streaming);

// A switch is late when it comes further past its due time than its buffer's own period (100 ns
// units), and, for a buffer shorter than the bus's 1 ms frame, than the frame boundary it waits
// for too: the driver serves such buffers at frame boundaries, so up to 1 ms past due is their
// normal.
uint64_t LateAfter(uint64_t period);

// The lateness of each of a cycle's switches (interrupt times, in order) against a schedule of
// one period a switch. The schedule starts at the cycle's first switch and moves earlier
// whenever a switch comes before its due time. A switch more than two periods late means the
// stream stopped and came back: the switches after it are measured from it. And a late switch
// (LateAfter) that the next one does not follow at once (within half a period, as switches
// queued behind a held one do) is where the stream went on after a restart: the next ones are
// measured from it. Without that a restart that moved the stream later by less than two
// periods (a stall and the restart's 5 ms, or a streaming thread held over the old stream's
// last switch) counted every switch up to the cycle's end that much late: 6-10 ms at 256
// frames, 20 ms at 512, for a whole second of switches.
std::vector<uint64_t> SwitchLateness(const std::vector<uint64_t>& times, uint64_t period);

// The same switches' lateness past the bus frame boundary each one waited for. The bus's frames
// begin on the clock's whole milliseconds (in real time the steady clock's, in every process), and
// a switch comes once the frame holding its buffer's last frame has ended. Within each stretch of
// SwitchLateness's schedule (between restarts) the stream's origin is the latest one every switch
// allows; each switch is measured from the first frame boundary at or after its buffer's end on
// that origin, or from the switch before it where that came later (a stall held both: it counts
// once, at the first); the switch a stretch begins at by the later of its lateness on its own
// stretch and on the one before. `period`: the buffer's exact length in 100 ns units.
std::vector<uint64_t> SwitchFrameLateness(const std::vector<uint64_t>& times, double period);

// Runs the loopback test on a loaded driver: init, the usual queries, createBuffers for
// outputs and inputs 0 and 1, then `cycles` times start, stream, stop (with disposeBuffers
// and createBuffers again every `buffersEvery` cycles); disposeBuffers.
LoopbackReport RunLoopback(asio::IASIO& driver, const LoopbackOptions& options);

// Where a run's signal ended, so that a later run on the same loopback (the driver loaded
// again) goes on from it: any frame of the earlier run read after the later one's start is
// then told from the new run's signal by its value, even when that run was cut short before
// one round trip.
struct SignalCarry {
  uint64_t end = 0;  // the signal's frame after the last one written
};
LoopbackReport RunLoopback(asio::IASIO& driver, const LoopbackOptions& options, SignalCarry& carry);

// Loads the driver through its registration, runs the loopback test and unloads it. When the
// driver asks for a reset (another program changed the rate or the buffer size), does what
// a host does, up to `resets` times: releases the driver, loads it again and streams on at
// the rate the driver is at now (and, after a buffer-size change, at the size it prefers
// now). Every run streams cycles until such a reset while resets are left to follow and,
// with options.untilRate, it is not at that rate (a reset that comes all the same, say when
// the stream restarts in real time, is followed as well). One report per run; an empty list
// when the driver did not load (*error says why). With `carry`, the signal goes on from it
// (a run of the host before on the same loopback) and it is left where the last run ended.
std::vector<LoopbackReport> RunDriver(const RegisteredDriver& entry, const LoopbackOptions& options,
                                      uint32_t resets, std::string* error, SignalCarry* carry = nullptr);

// The report as text and as JSON.
std::string FormatReport(const LoopbackReport& report);
std::string FormatJson(const LoopbackReport& report);

// The drivers as a host lists them: name, class id, description and library, two lines each.
std::string FormatDrivers(const std::vector<RegisteredDriver>& drivers);

// What every host program is asked: the test's rate, sizes and cycles, and how to answer.
struct HostOptions {
  const char* program = "asiohost";  // the name messages begin with
  bool list = false;  // list the registered drivers and stop
  bool json = false;  // the figures as one JSON object per size
  double rate = 44100;
  uint32_t cycles = 1;
  std::vector<int32_t> sizes;  // buffer sizes, 32 to 2048 frames
  bool realTime = false;       // on the real clock (LoopbackOptions::realTime)
  uint32_t resets = 0;         // resets to follow (RunDriver)
  double untilRate = 0;        // LoopbackOptions::untilRate
  uint32_t pauseMs = 0;        // between cycles
};
// Reads argv[*i] when it is one of the options above (--list, --json, --rate HZ, --cycles N,
// --frames N[,N...], --follow-resets N, --until-rate HZ, --pause MS), moving *i past its
// value: 1 read, 0 not one of them, -1 a bad value (said on stderr).
int ParseHostOption(int argc, char** argv, int* i, HostOptions* options);
// Runs the driver (RunDriver) for each size in turn, printing each run's report (its JSON
// with options.json). The exit status: 0 passed, 1 failed (the driver
// did not load or unload, or a test failed), 130 interrupted.
int RunEachSize(const RegisteredDriver& driver, const HostOptions& options, const std::atomic<bool>* interrupt);

// The counting signal: output channel c carries frame number + 1 + c x 0x100000 in the 24
// bits the device keeps.
inline int32_t SignalSample(uint32_t channel, uint64_t frame) {
  return int32_t(uint32_t((frame + 1 + channel * 0x100000ull) & 0xFFFFFF) << 8);
}

}  // namespace asiohost
