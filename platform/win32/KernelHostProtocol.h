// KernelHostProtocol.h: the messages user-mode device I/O exchanges with a kernel host daemon
// over a local sequenced-packet socket (docs/kernelhost.md has the whole protocol).
// Every message is one packet: a 16-byte header (total length, type, the real-time rank of
// the thread that made a request, a tag the client picks) and a body of fixed-width
// little-endian fields. The client sends requests; the host answers each with one Reply of the
// same tag, when the request has finished (a pending device I/O request answers when the
// driver completes it). Event and shared-memory descriptors travel beside their request as
// SCM_RIGHTS. Buffers a request carries are either inline (copied into the packet, and copied
// back from the reply) or shared (a user address in memory both sides map).
//
// The decoders check every length against the packet before reading anything: a packet is
// accepted only when its header length is its size and its body is exactly what its fields
// announce, within the bounds below. Both sides build this file, in 32 and 64 bits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/Executive.h"
#include "platform/kernel/Guid.h"
#include "platform/kernel/RealTimeRule.h"
#include "platform/kernel/Status.h"

struct cmsghdr;

namespace win32::kernelhost {

// Version 2 adds the wake page (below); a daemon of version 1 refuses its hello, and the
// client then connects again at version 1, without one.
inline constexpr uint32_t kProtocolVersion = 2;
inline constexpr uint32_t kFirstProtocolVersion = 1;
// Set in the hello's reply value beside the process id (its low 32 bits) by a daemon that gives
// an event the handle its CreateEvent asks for: a client that connects again after a daemon's
// end keeps every handle value it holds (its events live on, the handles of the device that
// went stay taken). A daemon without it ends the connection over such a request, which the
// client then never sends.
inline constexpr uint64_t kHelloTakesWantedHandles = 1ull << 32;
// Bounds of one packet, of an inline buffer, of a path, of one shared region.
inline constexpr uint32_t kMaxMessage = 160 * 1024;
inline constexpr uint32_t kMaxInline = 64 * 1024;
inline constexpr uint32_t kMaxPathChars = 1024;
inline constexpr uint64_t kMaxSharedRegion = 64ull * 1024 * 1024;
// An Enumerate reply holds at most this many paths (and at most kMaxInline bytes of them).
inline constexpr uint32_t kMaxPaths = 256;

enum class MessageType : uint16_t {
  Hello = 1,         // u32 version, u32 bits (32 or 64); from version 2 one descriptor,
                     // the wake page                         -> value: the process id, with
                     //                                          kHelloTakesWantedHandles
  Enumerate = 2,     // guid                                  -> payload: path list
  Open = 3,          // u32 access, u32 share, u32 chars, u32 0, chars x u16 -> value: handle
  OpenRelative = 4,  // u64 parent, u32 access, u32 chars, u32 parameter bytes, u32 0,
                     // chars x u16, parameters               -> value: handle
  Close = 5,         // u64 handle
  Submit = 6,        // u64 handle, u32 ioctl, u32 0, input and output buffer descriptors,
                     // then the inline input bytes, then the inline output bytes
                     //                                       -> value: information; payload:
                     //                                          the inline output's answer
  Cancel = 7,        // u64 handle
  CreateEvent = 8,   // u8 manual reset, u8 0, u16 handle wanted / 4 (0: any; only where
                     // the hello said so), u32 wake slot + 1 (0: none; only with a wake
                     // page); one descriptor                 -> value: handle
  MapShared = 9,     // u64 size; one descriptor               -> value: user address
  UnmapShared = 10,  // u64 user address
  ExecutiveRecords = 11,  // no body                            -> value: its ranks'
                          //                                       processor + 1; payload: the
                          //                                       daemon's ExecutiveRecords
                          //                                       (below)
  Reply = 0x80,      // i32 status, u32 payload bytes, u64 value, payload
};

struct MessageHeader {
  uint32_t length;  // of the whole packet, header included
  uint16_t type;
  uint16_t rank;  // a request's: its thread's rank code (below); a reply's: 0
  uint64_t tag;
};
static_assert(sizeof(MessageHeader) == 16);

// The rank of the thread that made a request, as it travels: 0 ordinary, 1 + ThreadRank for
// a thread in a real-time rank (RealTimeRule.h). The daemon serves the request at that rank,
// as a request runs in its caller's thread, at its caller's priority, on the platform the
// driver was written for.
inline constexpr uint16_t kOrdinaryRank = 0;
inline constexpr uint16_t kRankCodes = 4;
uint16_t RankCode(std::optional<kernel::ThreadRank> rank);
std::optional<kernel::ThreadRank> RankOfCode(uint16_t code);  // code < kRankCodes

enum class BufferMode : uint32_t { None = 0, Inline = 1, Shared = 2 };

// A request buffer as it travels: 16 bytes (u32 mode, u32 length, u64 user address).
struct BufferDescriptor {
  uint32_t mode;
  uint32_t length;
  uint64_t address;  // Shared only
};
static_assert(sizeof(BufferDescriptor) == 16);

// A decoded request: views into the packet it came from.
struct Request {
  MessageType type{};
  uint16_t rank = kOrdinaryRank;
  uint64_t tag = 0;
  uint32_t version = 0, bits = 0;       // Hello
  kernel::Guid interfaceClass{};        // Enumerate
  std::u16string name;                  // Open's path, OpenRelative's name
  uint64_t handle = 0;                  // OpenRelative's parent, Close, Submit, Cancel
  uint32_t access = 0, share = 0;       // Open, OpenRelative
  const uint8_t* parameters = nullptr;  // OpenRelative
  uint32_t parametersLength = 0;
  uint32_t ioControlCode = 0;           // Submit
  BufferDescriptor input{}, output{};   // Submit
  const uint8_t* inputBytes = nullptr;  // Submit, inline buffers
  const uint8_t* outputBytes = nullptr;
  bool manualReset = false;  // CreateEvent
  uint64_t wantedHandle = 0;  // CreateEvent: the handle the event is to have, 0 for any
  uint32_t wakeSlotCode = 0;  // CreateEvent: the event's wake slot + 1, 0 for none
  uint64_t size = 0;         // MapShared
  uint64_t address = 0;      // UnmapShared
  // Descriptors the message must arrive with (CreateEvent, MapShared, Hello from version 2: 1).
  uint32_t descriptors = 0;
};

struct Reply {
  uint64_t tag = 0;
  NTSTATUS status = STATUS_SUCCESS;
  uint64_t value = 0;
  const uint8_t* payload = nullptr;
  uint32_t payloadLength = 0;
};

// STATUS_SUCCESS, or STATUS_INVALID_PARAMETER for anything malformed or truncated.
NTSTATUS DecodeRequest(const uint8_t* data, size_t size, Request* request);
NTSTATUS DecodeReply(const uint8_t* data, size_t size, Reply* reply);
// An Enumerate reply's payload.
NTSTATUS DecodePathList(const uint8_t* data, size_t size, std::vector<std::u16string>* paths);

// The daemon's executive's records of its threads' stalls and of the driver's own long
// routines (kernel::ExecutiveStats), as an ExecutiveRecords reply carries them. The threads
// that run the driver are the daemon's, so a client that puts its losses down to their stalls
// reads these rather than its own executive's. Times are on the steady clock
// (CLOCK_MONOTONIC, ns), which every process of the machine shares: each process's executive
// counts its interrupt time from a base of its own.
// Payload: u64 stall threshold ns, u64 stalls counted, u64 longest stall ns, u64 long routines
// counted, u32 stall records, u32 routine records, then each stall record (i64 begin ns,
// i64 end ns), then each routine record (i64 begin ns, i64 end ns, u64 processor time ns).
// At most the executive's own number of records of each, the latest it kept, oldest first; a
// record never ends before it begins, nor are more records kept than counted. A count above
// the records sent means the oldest were dropped: the records then cover the time from the
// oldest one sent (ExecutiveStats::StallRecordsFrom, LongRoutineRecordsFrom).
struct ExecutiveRecords {
  struct Span {
    int64_t beginNs = 0;
    int64_t endNs = 0;
    uint64_t processorNs = 0;  // routine records only
  };
  uint64_t stallThresholdNs = 0;
  uint64_t stalls = 0;  // counted, recorded or not
  uint64_t longestStallNs = 0;
  uint64_t longRoutines = 0;  // counted, recorded or not
  std::vector<Span> stallRecords;
  std::vector<Span> routineRecords;
  // The processor the daemon's driver threads were kept to (kernel::RanksProcessor), -1 for
  // none: not in the payload but in the reply's value, as that processor + 1 (0: none), so
  // that a daemon from before it answers 0 and a client from before it reads the payload it
  // knows. A client's bare reference thread kept to the same one cannot be held by them.
  int32_t ranksProcessor = -1;
};
// The reply value that carries ExecutiveRecords::ranksProcessor, and back (-1 for a value no
// processor has).
uint64_t RanksProcessorValue(int32_t processor);
int32_t RanksProcessorOfValue(uint64_t value);
inline constexpr size_t kMaxExecutiveRecordsBytes =
    40 + kernel::ExecutiveStats::kStallRecords * 16 +
    kernel::ExecutiveStats::kLongRoutineRecords * 24;
static_assert(kMaxExecutiveRecordsBytes + 32 <= kMaxMessage, "one reply carries every record");

std::vector<uint8_t> EncodeExecutiveRecords(const ExecutiveRecords& records);
NTSTATUS DecodeExecutiveRecords(const uint8_t* data, size_t size, ExecutiveRecords* records);
// An executive's records on the steady clock. interruptLessSteadyNs: that process's interrupt
// time (ns) less the steady clock's time, read at one moment.
ExecutiveRecords RecordsOnSteadyClock(const kernel::ExecutiveStats& stats,
                                      int64_t interruptLessSteadyNs);
// The records on this process's interrupt time (interruptLessSteadyNs as above, this
// process's), in the fields of ExecutiveStats a report reads: the threshold, the counts, the
// longest stall and the records, oldest first. Records over before this process's interrupt
// time began are left out, of the records and of their counts: nothing of this process
// followed them, nor any the daemon dropped before them (those counted and not sent leave the
// count too). The longest stall is that of the records kept when every stall left counted is
// recorded, else the daemon's own (a bound: which stall it was cannot be told).
void RecordsOnInterruptTime(const ExecutiveRecords& records, int64_t interruptLessSteadyNs,
                            kernel::ExecutiveStats* stats);

// The wake page: a sealed memfd of kWakePageBytes that a client of version 2 makes, sends with
// its hello and shares with the daemon for the connection's life, so that the wake of the
// client's streaming thread for a driver's signal is timed as it is when the driver runs in
// its own process (there the executive times it: Executive::BeginPacing).
// - setNs: each event the client made with a wake slot has one. Whoever sets the event (the
//   daemon for the driver's Set, the client for its own SetEvent) first stores the time of
//   the set there (steady clock, ns). A waiting thread was ready from then.
// - lateWakes: the client's late wakes, which the daemon records as stalls of the driver's
//   threads (Executive::NoteLateWake) when the client's next request comes. A writer takes the
//   next number n from `written`, marks the record n's with 2n + 1 while it writes and
//   2n + 2 once it is whole (WriteLateWake); the daemon takes the records in order, each only
//   once whole, and skips to the oldest still kept when the writers lapped it. Nothing in the
//   page is trusted by the daemon: a record must lie within the connection's life, end before
//   it is read and last at most kMaxLateWakeNs, or it is dropped.
// Every field is a lock-free 64-bit atomic, of the same size and place in 32 and 64 bits.
inline constexpr uint32_t kWakeSlots = 256;
inline constexpr uint32_t kLateWakeRecords = 32;
inline constexpr uint32_t kWakePageBytes = 4096;
inline constexpr int64_t kMaxLateWakeNs = 10'000'000'000;
struct WakePage {
  std::atomic<uint64_t> setNs[kWakeSlots];
  std::atomic<uint64_t> written;
  struct LateWake {
    std::atomic<uint64_t> mark;
    std::atomic<uint64_t> readyNs;
    std::atomic<uint64_t> wokeNs;
  } lateWakes[kLateWakeRecords];
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the page is shared between processes");
static_assert(sizeof(WakePage) == 8 * kWakeSlots + 8 + 24 * kLateWakeRecords &&
                  sizeof(WakePage) <= kWakePageBytes,
              "one layout in 32 and 64 bits");

// Writes one late wake into the page's ring as record n, a number its writer took from
// `written` (WriteLateWake takes the next). The record is claimed (marked 2n + 1) only from a
// whole record of an older number: one still being written is another writer's, and one of a
// later number was written by a writer that lapped this one while it was kept from running.
// Written over either way, the record would mix two wakes' times under a whole mark, a wake
// that never was; so this one is dropped instead (false), and the daemon skips its number.
// Lock-free: one exchange and three stores.
bool WriteLateWakeRecord(WakePage& page, uint64_t n, int64_t readyNs, int64_t wokeNs);
inline bool WriteLateWake(WakePage& page, int64_t readyNs, int64_t wokeNs) {
  return WriteLateWakeRecord(page, page.written.fetch_add(1, std::memory_order_relaxed), readyNs,
                             wokeNs);
}

// How late a thread woke for a message the socket stamped with its send time
// (SO_TIMESTAMPNS, the system clock): from the send, or from when the thread began to wait if
// it came while the thread was busy, to the wake, all on the system clock (ns); waitSpanNs is
// the same wait on a clock that never steps. nullopt when the system clock stepped by
// kClockStepNs or more during the wait (or the machine slept, which the other clock does not
// count): the delay would be the step's length. A step before the wait began leaves the delay
// as it is, or shorter.
inline constexpr int64_t kClockStepNs = 1'000'000;
std::optional<int64_t> StampedWakeLateNs(int64_t sentNs, int64_t waitFromNs, int64_t wokeNs,
                                         int64_t waitSpanNs);
// The system clock, as the socket stamps a message (ns).
int64_t SystemClockNs();
// The send time a control message carries when it is the socket's stamp (SCM_TIMESTAMPNS),
// in ns of the system clock; nullopt for any other control message.
std::optional<int64_t> StampOf(const cmsghdr* header);

// Builds one packet.
class MessageWriter {
 public:
  MessageWriter(MessageType type, uint64_t tag);
  MessageWriter& U8(uint8_t value) { return Bytes(&value, 1); }
  MessageWriter& U16(uint16_t value) { return Bytes(&value, 2); }
  MessageWriter& U32(uint32_t value) { return Bytes(&value, 4); }
  MessageWriter& U64(uint64_t value) { return Bytes(&value, 8); }
  MessageWriter& Bytes(const void* data, size_t size);
  MessageWriter& Text(std::u16string_view text) { return Bytes(text.data(), text.size() * 2); }
  // A request's rank code (kOrdinaryRank unless set).
  MessageWriter& Rank(uint16_t code);
  // The packet, its length field filled in; the writer is empty afterwards.
  std::vector<uint8_t> Finish();

 private:
  std::vector<uint8_t> m_bytes;
};

// Sends one packet on a connected sequenced-packet socket, with one descriptor beside it
// (SCM_RIGHTS) when descriptor >= 0. false when the connection is gone.
bool SendPacket(int socket, const std::vector<uint8_t>& packet, int descriptor = -1);

// The path list of an Enumerate reply: the first paths that fit the bounds above.
std::vector<uint8_t> EncodePathList(const std::vector<std::u16string>& paths);

}  // namespace win32::kernelhost
