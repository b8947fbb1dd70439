// KernelHostProtocol.cpp: see KernelHostProtocol.h.
#include "platform/win32/KernelHostProtocol.h"

#include <sched.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace win32::kernelhost {

namespace {

// Reads fixed-width fields from a packet body; every read is checked against what is left.
class Reader {
 public:
  // Keeps a pointer into the caller's packet, not a copy, so a reader and every pointer it hands
  // out through Take last no longer than that packet.
  Reader(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}

  // A failed read changes neither the value nor the position. The copy goes through memcpy because
  // a field may sit at an address its type is not aligned for.
  template <class T>
  bool Get(T* value) {
    if (m_left < sizeof(T)) return false;
    memcpy(value, m_data, sizeof(T));
    m_data += sizeof(T);
    m_left -= sizeof(T);
    return true;
  }
  // The size stays 64 bits wide until it has been compared with what is left; narrowed to size_t
  // first, a large one could wrap in a 32-bit build and pass.
  bool Take(uint64_t size, const uint8_t** bytes) {
    if (m_left < size) return false;
    *bytes = m_data;
    m_data += size;
    m_left -= size_t(size);
    return true;
  }
  bool Text(uint32_t chars, std::u16string* text) {
    const uint8_t* bytes = nullptr;
    // The count is widened before it is doubled: 0x80000000 chars doubled in 32 bits would give 0
    // bytes and pass. The string is resized only once its bytes are known to be there, so a large
    // announced count allocates nothing.
    if (!Take(uint64_t(chars) * 2, &bytes)) return false;
    text->resize(chars);
    memcpy(text->data(), bytes, size_t(chars) * 2);
    return true;
  }
  bool AtEnd() const { return m_left == 0; }

 private:
  const uint8_t* m_data;
  size_t m_left;
};

// Checks the form of a descriptor only, each mode having one valid combination of length and
// address. Inline bytes are not read here, because they follow both descriptors in the packet.
bool DecodeBuffer(Reader& reader, BufferDescriptor* buffer) {
  if (!reader.Get(&buffer->mode) || !reader.Get(&buffer->length) || !reader.Get(&buffer->address)) {
    return false;
  }
  // The mode comes from the packet and may be a value the enum does not name; such a value matches
  // no case and ends at the false below.
  switch (BufferMode(buffer->mode)) {
    case BufferMode::None:
      return buffer->length == 0 && buffer->address == 0;
    case BufferMode::Inline:
      return buffer->length != 0 && buffer->length <= kMaxInline && buffer->address == 0;
    case BufferMode::Shared:
      return buffer->length != 0 && buffer->address != 0;
  }
  return false;
}

// The reads stand in wire order, and && runs them left to right, so reordering a chain changes the
// format. A false return may leave the request half filled; DecodeRequest clears it then.
bool DecodeBody(Reader& reader, Request* request) {
  uint32_t chars = 0, zero = 0;
  switch (request->type) {
    case MessageType::Hello:
      if (!reader.Get(&request->version) || !reader.Get(&request->bits)) return false;
      request->descriptors = request->version >= 2 ? 1 : 0;
      return true;
    case MessageType::Enumerate:
      return reader.Get(&request->interfaceClass);
    case MessageType::Open:
      // The zero field must be zero, and the path length is held to its bound before Text
      // allocates for it.
      return reader.Get(&request->access) && reader.Get(&request->share) && reader.Get(&chars) &&
             reader.Get(&zero) && zero == 0 && chars <= kMaxPathChars &&
             reader.Text(chars, &request->name);
    case MessageType::OpenRelative:
      return reader.Get(&request->handle) && reader.Get(&request->access) && reader.Get(&chars) &&
             reader.Get(&request->parametersLength) && reader.Get(&zero) && zero == 0 &&
             chars <= kMaxPathChars && request->parametersLength <= kMaxInline &&
             reader.Text(chars, &request->name) &&
             reader.Take(request->parametersLength, &request->parameters);
    case MessageType::Close:
    case MessageType::Cancel:
      return reader.Get(&request->handle);
    case MessageType::Submit: {
      if (!reader.Get(&request->handle) || !reader.Get(&request->ioControlCode) ||
          !reader.Get(&zero) || zero != 0 || !DecodeBuffer(reader, &request->input) ||
          !DecodeBuffer(reader, &request->output)) {
        return false;
      }
      // The inline bytes come after both descriptors, input first. With 8 inline input bytes and 4
      // inline output bytes the body is 8 + 4 + 4 + 32 + 12 = 60 bytes.
      if (BufferMode(request->input.mode) == BufferMode::Inline &&
          !reader.Take(request->input.length, &request->inputBytes)) {
        return false;
      }
      // An inline output buffer's present contents travel with the request too, so its bytes must
      // be in the packet just as the input's are.
      return BufferMode(request->output.mode) != BufferMode::Inline ||
             reader.Take(request->output.length, &request->outputBytes);
    }
    case MessageType::CreateEvent: {
      uint8_t manual = 0, pad8 = 0;
      uint16_t wantedIndex = 0;
      if (!reader.Get(&manual) || !reader.Get(&pad8) || !reader.Get(&wantedIndex) ||
          !reader.Get(&request->wakeSlotCode))
        return false;
      request->manualReset = manual != 0;
      // The handle travels divided by 4 to fit 16 bits: 3 on the wire asks for handle 12, and the
      // largest that can be asked for is 65535 * 4 = 262140.
      request->wantedHandle = uint64_t(wantedIndex) * 4;
      request->descriptors = 1;
      // The slot code is the slot + 1, so kWakeSlots itself is valid: 256 names slot 255, the last
      // one.
      return manual <= 1 && pad8 == 0 && request->wakeSlotCode <= kWakeSlots;
    }
    case MessageType::MapShared:
      request->descriptors = 1;
      return reader.Get(&request->size) && request->size != 0 && request->size <= kMaxSharedRegion;
    case MessageType::UnmapShared:
      return reader.Get(&request->address);
    case MessageType::ExecutiveRecords:
      return true;
    // A reply is no request: it is refused below, as is a type the enum does not name.
    case MessageType::Reply:
      break;
  }
  return false;
}

// maxRank: the highest rank code the message may carry (0 for a reply).
bool DecodeHeader(const uint8_t* data, size_t size, uint16_t maxRank, MessageHeader* header) {
  // The size is tested before the header is copied, so a packet shorter than 16 bytes is never
  // read.
  if (data == nullptr || size < sizeof(MessageHeader) || size > kMaxMessage) return false;
  memcpy(header, data, sizeof *header);
  return header->length == size && header->rank <= maxRank;
}

}  // namespace

uint16_t RankCode(std::optional<kernel::ThreadRank> rank) {
  return rank.has_value() ? uint16_t(1 + int(*rank)) : kOrdinaryRank;
}

// Undoes RankCode: codes 1 to 3 become ranks 0 to 2. Code 0 and any code out of range come back as
// no rank, so the cast never makes a rank from them.
std::optional<kernel::ThreadRank> RankOfCode(uint16_t code) {
  if (code == kOrdinaryRank || code >= kRankCodes) return std::nullopt;
  return kernel::ThreadRank(code - 1);
}

// The request's parameters, inputBytes and outputBytes point into data, so the caller must keep
// the packet until it has finished with the request. On failure the request is left in its default
// state, with no half-decoded field.
NTSTATUS DecodeRequest(const uint8_t* data, size_t size, Request* request) {
  *request = Request{};
  MessageHeader header;
  if (!DecodeHeader(data, size, kRankCodes - 1, &header)) return STATUS_INVALID_PARAMETER;
  request->type = MessageType(header.type);
  request->rank = header.rank;
  request->tag = header.tag;
  Reader reader(data + sizeof header, size - sizeof header);
  // Bytes left over after the body make the packet malformed, just as missing ones do.
  if (!DecodeBody(reader, request) || !reader.AtEnd()) {
    *request = Request{};
    return STATUS_INVALID_PARAMETER;
  }
  return STATUS_SUCCESS;
}

// The payload points into data and lasts as long as it does. The tag is what lets a caller match
// the reply to its request.
NTSTATUS DecodeReply(const uint8_t* data, size_t size, Reply* reply) {
  *reply = Reply{};
  MessageHeader header;
  if (!DecodeHeader(data, size, kOrdinaryRank, &header) ||
      MessageType(header.type) != MessageType::Reply) {
    return STATUS_INVALID_PARAMETER;
  }
  Reader reader(data + sizeof header, size - sizeof header);
  reply->tag = header.tag;
  if (!reader.Get(&reply->status) || !reader.Get(&reply->payloadLength) ||
      !reader.Get(&reply->value) || !reader.Take(reply->payloadLength, &reply->payload) ||
      !reader.AtEnd()) {
    *reply = Reply{};
    return STATUS_INVALID_PARAMETER;
  }
  return STATUS_SUCCESS;
}

// Either the whole list is returned or none of it: each failure after a path was added clears
// those already decoded.
NTSTATUS DecodePathList(const uint8_t* data, size_t size, std::vector<std::u16string>* paths) {
  paths->clear();
  Reader reader(data, size);
  uint32_t count = 0;
  if (!reader.Get(&count) || count > kMaxPaths) return STATUS_INVALID_PARAMETER;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t chars = 0;
    std::u16string path;
    if (!reader.Get(&chars) || chars > kMaxPathChars || !reader.Text(chars, &path)) {
      paths->clear();
      return STATUS_INVALID_PARAMETER;
    }
    paths->push_back(std::move(path));
  }
  if (!reader.AtEnd()) {
    paths->clear();
    return STATUS_INVALID_PARAMETER;
  }
  return STATUS_SUCCESS;
}

std::vector<uint8_t> EncodeExecutiveRecords(const ExecutiveRecords& records) {
  const size_t stalls = std::min(records.stallRecords.size(), kernel::ExecutiveStats::kStallRecords);
  const size_t routines =
      std::min(records.routineRecords.size(), kernel::ExecutiveStats::kLongRoutineRecords);
  std::vector<uint8_t> bytes;
  // The fixed part is four u64 and two u32, 40 bytes. Two stalls and one routine make 40 + 32 + 24
  // = 96.
  bytes.reserve(40 + stalls * 16 + routines * 24);
  // Appends a value at the width of its own type, so the argument's type decides the format. That
  // is why the size_t counts below are cast to uint32_t: size_t differs between 32 and 64 bits.
  auto put = [&bytes](const auto& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof value);
  };
  put(records.stallThresholdNs);
  // Raised to the number of records sent if it is lower, because DecodeExecutiveRecords refuses
  // more records than were counted.
  put(std::max<uint64_t>(records.stalls, stalls));
  put(records.longestStallNs);
  put(std::max<uint64_t>(records.longRoutines, routines));
  put(uint32_t(stalls));
  put(uint32_t(routines));
  for (size_t i = 0; i < stalls; ++i) {
    put(records.stallRecords[i].beginNs);
    put(records.stallRecords[i].endNs);
  }
  for (size_t i = 0; i < routines; ++i) {
    put(records.routineRecords[i].beginNs);
    put(records.routineRecords[i].endNs);
    put(records.routineRecords[i].processorNs);
  }
  return bytes;
}

NTSTATUS DecodeExecutiveRecords(const uint8_t* data, size_t size, ExecutiveRecords* records) {
  *records = ExecutiveRecords{};
  Reader reader(data, size);
  uint32_t stalls = 0, routines = 0;
  // Both record counts are checked against their bounds before the vectors are resized, so a false
  // count cannot cause a large allocation.
  bool valid = reader.Get(&records->stallThresholdNs) && reader.Get(&records->stalls) &&
               reader.Get(&records->longestStallNs) && reader.Get(&records->longRoutines) &&
               reader.Get(&stalls) && reader.Get(&routines) &&
               stalls <= kernel::ExecutiveStats::kStallRecords && stalls <= records->stalls &&
               routines <= kernel::ExecutiveStats::kLongRoutineRecords &&
               routines <= records->longRoutines;
  if (valid) {
    records->stallRecords.resize(stalls);
    records->routineRecords.resize(routines);
  }
  // The loop stops at the first bad record. A stall carries no processor time on the wire, so its
  // processorNs stays 0.
  for (uint32_t i = 0; valid && i < stalls; ++i) {
    ExecutiveRecords::Span& span = records->stallRecords[i];
    valid = reader.Get(&span.beginNs) && reader.Get(&span.endNs) && span.beginNs <= span.endNs;
  }
  for (uint32_t i = 0; valid && i < routines; ++i) {
    ExecutiveRecords::Span& span = records->routineRecords[i];
    valid = reader.Get(&span.beginNs) && reader.Get(&span.endNs) &&
            reader.Get(&span.processorNs) && span.beginNs <= span.endNs;
  }
  if (!valid || !reader.AtEnd()) {
    *records = ExecutiveRecords{};
    return STATUS_INVALID_PARAMETER;
  }
  return STATUS_SUCCESS;
}

// Shifted by one so that 0 can mean none: processor 0 travels as 1 and processor 3 as 4. A
// processor outside the CPU set's range also becomes 0.
uint64_t RanksProcessorValue(int32_t processor) {
  return processor >= 0 && processor < CPU_SETSIZE ? uint64_t(processor) + 1 : 0;
}

int32_t RanksProcessorOfValue(uint64_t value) {
  return value >= 1 && value <= uint64_t(CPU_SETSIZE) ? int32_t(value - 1) : -1;
}

// Turns 100 ns ticks into ns and moves times to the steady clock by taking the offset off.
// ranksProcessor is not filled in here and stays -1.
ExecutiveRecords RecordsOnSteadyClock(const kernel::ExecutiveStats& stats,
                                      int64_t interruptLessSteadyNs) {
  auto steady = [interruptLessSteadyNs](uint64_t ticks) {
    // Signed, since the result may be negative. With an offset of 2000 ns, tick 50 is 5000 ns of
    // interrupt time and 3000 ns on the steady clock.
    return int64_t(ticks) * 100 - interruptLessSteadyNs;
  };
  ExecutiveRecords records;
  records.stallThresholdNs = stats.hostStallThreshold * 100;
  records.stalls = stats.hostStalls;
  records.longestStallNs = stats.longestHostStall * 100;
  records.longRoutines = stats.longRoutines;
  const size_t stalls = std::min(stats.stallRecordsKept, kernel::ExecutiveStats::kStallRecords);
  for (size_t i = 0; i < stalls; ++i) {
    const kernel::ExecutiveStats::HostStall& stall = stats.stallRecords[i];
    records.stallRecords.push_back({steady(stall.begin), steady(stall.end), 0});
  }
  const size_t routines =
      std::min(stats.longRoutineRecordsKept, kernel::ExecutiveStats::kLongRoutineRecords);
  for (size_t i = 0; i < routines; ++i) {
    const kernel::ExecutiveStats::LongRoutine& routine = stats.longRoutineRecords[i];
    records.routineRecords.push_back(
        {steady(routine.begin), steady(routine.end), routine.processorTime * 100});
  }
  return records;
}

void RecordsOnInterruptTime(const ExecutiveRecords& records, int64_t interruptLessSteadyNs,
                            kernel::ExecutiveStats* stats) {
  // On this clock's 100 ns ticks, rounded down; -1 before its start (a time past the range
  // of either clock saturates).
  auto ticks = [interruptLessSteadyNs](int64_t steadyNs) -> int64_t {
    int64_t ns = 0;
    // A signed sum overflows only when both terms have the same sign, so the sign of steadyNs
    // tells which end to saturate to.
    if (__builtin_add_overflow(steadyNs, interruptLessSteadyNs, &ns))
      ns = steadyNs < 0 ? INT64_MIN : INT64_MAX;
    // The sign is tested before the division, because -50 / 100 truncates to 0 and would pass for
    // the clock's first tick.
    return ns < 0 ? -1 : ns / 100;
  };
  // A record over before this clock began is left out of the records and of their count: a
  // report that weighs them takes a count above the records kept to mean records it has not
  // got, from before the oldest one kept. One under way at the start begins at 0. The records
  // come oldest first and the executive drops the oldest, so once one is left out for being
  // over before this clock, every one it dropped was too: they leave the count with it, and
  // the records cover all of this clock (rather than nothing, when none of them is left).
  auto keep = [&ticks](const ExecutiveRecords::Span& span, uint64_t* begin, uint64_t* end) {
    // With an offset of -1000 ns, a record from 500 to 1200 ends at tick 2 and is kept as 0 to 2;
    // one from 100 to 900 ends before the start and is left out. Nothing is written for a record
    // left out.
    if (ticks(span.endNs) < 0) return false;
    *begin = uint64_t(std::max<int64_t>(ticks(span.beginNs), 0));
    *end = uint64_t(ticks(span.endNs));
    return true;
  };
  stats->hostStallThreshold = records.stallThresholdNs / 100;
  stats->hostStalls = records.stalls;
  stats->longestHostStall = records.longestStallNs / 100;
  stats->longRoutines = records.longRoutines;
  stats->stallRecordsKept = 0;
  bool leftOut = false;
  for (const ExecutiveRecords::Span& span : records.stallRecords) {
    // The destination is a fixed array while the source is a vector of any length.
    if (stats->stallRecordsKept == kernel::ExecutiveStats::kStallRecords) break;
    // The next free slot is filled in place. When keep refuses the record the count does not
    // advance, so the following record takes the same slot.
    kernel::ExecutiveStats::HostStall& stall = stats->stallRecords[stats->stallRecordsKept];
    if (keep(span, &stall.begin, &stall.end)) {
      ++stats->stallRecordsKept;
    } else {
      leftOut = true;
    }
  }
  // With 5 stalls counted, 3 sent and 1 of those left out, the count becomes 2.
  if (leftOut) stats->hostStalls = stats->stallRecordsKept;
  // The daemon's longest is of its whole life: with every stall of this clock recorded, this
  // process's is the longest of those kept; with some unrecorded it cannot be told, and the
  // daemon's stands as a bound.
  if (stats->hostStalls == stats->stallRecordsKept) {
    // Starts from 0, which is also the answer when no stall is left. The lengths compared are in
    // ticks.
    stats->longestHostStall = 0;
    for (size_t i = 0; i < stats->stallRecordsKept; ++i) {
      stats->longestHostStall = std::max(stats->longestHostStall,
                                         stats->stallRecords[i].end - stats->stallRecords[i].begin);
    }
  }
  stats->longRoutineRecordsKept = 0;
  // Reset because stalls and routines are judged apart: a stall left out says nothing about
  // dropped routines.
  leftOut = false;
  for (const ExecutiveRecords::Span& span : records.routineRecords) {
    if (stats->longRoutineRecordsKept == kernel::ExecutiveStats::kLongRoutineRecords) break;
    kernel::ExecutiveStats::LongRoutine& routine =
        stats->longRoutineRecords[stats->longRoutineRecordsKept];
    if (keep(span, &routine.begin, &routine.end)) {
      // A duration, not a point in time, so only its unit changes and the offset plays no part.
      routine.processorTime = span.processorNs / 100;
      ++stats->longRoutineRecordsKept;
    } else {
      leftOut = true;
    }
  }
  if (leftOut) stats->longRoutines = stats->longRoutineRecordsKept;
}

MessageWriter::MessageWriter(MessageType type, uint64_t tag) {
  // The length is 0 until Finish knows it, and the rank 0 is kOrdinaryRank, which holds unless
  // Rank is called.
  const MessageHeader header{0, uint16_t(type), 0, tag};
  // The header starts the message: assigned rather than appended to the empty vector, which
  // GCC 12's optimiser misreads as a write past an empty buffer (-Wstringop-overflow).
  const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
  m_bytes.assign(bytes, bytes + sizeof header);
}

MessageWriter& MessageWriter::Bytes(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Empty input is skipped because its pointer may be null, as an empty string_view's may be.
  if (size != 0) m_bytes.insert(m_bytes.end(), bytes, bytes + size);
  return *this;
}

// Overwrites the field in the header already written, so it may come before or after the body is
// appended, but must come before Finish, which takes the bytes away.
MessageWriter& MessageWriter::Rank(uint16_t code) {
  memcpy(m_bytes.data() + offsetof(MessageHeader, rank), &code, sizeof code);
  return *this;
}

// The length is the header's first field, hence the copy to the start. It counts what has been
// appended so far, so this is the last call on a writer.
std::vector<uint8_t> MessageWriter::Finish() {
  const uint32_t length = uint32_t(m_bytes.size());
  memcpy(m_bytes.data(), &length, sizeof length);
  return std::move(m_bytes);
}

bool WriteLateWakeRecord(WakePage& page, uint64_t n, int64_t readyNs, int64_t wokeNs) {
  // The numbers wrap around the ring: n = 35 uses record 3, which n = 3 used before. Its writing
  // mark is then 71 and its whole mark 72.
  WakePage::LateWake& record = page.lateWakes[n % kLateWakeRecords];
  const uint64_t writing = 2 * n + 1;
  uint64_t mark = record.mark.load(std::memory_order_relaxed);
  // A failed exchange loads the current mark, so the test runs again on what another writer has
  // just put there. For n = 35, mark 8 (n = 3, whole) is claimed, while mark 136 (n = 67, whole)
  // drops this record.
  do {
    if ((mark & 1) != 0 || mark >= writing) return false;
  } while (!record.mark.compare_exchange_weak(mark, writing, std::memory_order_relaxed));
  // The times are stored with release (no fence: ThreadSanitizer builds refuse one): a reader
  // that sees either of them sees the odd mark before it, so a record written over while read
  // is told by its mark.
  record.readyNs.store(uint64_t(readyNs), std::memory_order_release);
  record.wokeNs.store(uint64_t(wokeNs), std::memory_order_release);
  // Stored last and with release, so a reader that loads this even mark with acquire also sees
  // both times.
  record.mark.store(writing + 1, std::memory_order_release);
  return true;
}

std::optional<int64_t> StampedWakeLateNs(int64_t sentNs, int64_t waitFromNs, int64_t wokeNs,
                                         int64_t waitSpanNs) {
  // The same wait measured on both clocks: the difference is how far the system clock was moved
  // meanwhile, forwards or backwards.
  const int64_t stepNs = (wokeNs - waitFromNs) - waitSpanNs;
  if (stepNs >= kClockStepNs || stepNs <= -kClockStepNs) return std::nullopt;
  // For a wait from 1,000,000 to 6,000,000 ns, a message sent at 5,800,000 was 200,000 late. One
  // sent at 400,000, before the wait, counts from the wait's start: 5,000,000.
  return wokeNs - std::max(sentNs, waitFromNs);
}

int64_t SystemClockNs() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::optional<int64_t> StampOf(const cmsghdr* header) {
  // The length is checked along with the level and type, so the copy below never reads past the
  // control message's data.
  if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_TIMESTAMPNS ||
      header->cmsg_len < CMSG_LEN(sizeof(timespec))) {
    return std::nullopt;
  }
  timespec sent;
  memcpy(&sent, CMSG_DATA(header), sizeof sent);
  return int64_t(sent.tv_sec) * 1'000'000'000 + sent.tv_nsec;
}

bool SendPacket(int socket, const std::vector<uint8_t>& packet, int descriptor) {
  iovec io{const_cast<uint8_t*>(packet.data()), packet.size()};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  // Declared outside the if because the message points to it until sendmsg returns. It is aligned
  // for the cmsghdr that is written into it.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (descriptor >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    // The kernel gives the receiver a descriptor of its own, so the caller still owns this one and
    // must close it.
    memcpy(CMSG_DATA(header), &descriptor, sizeof descriptor);
  }
  for (;;) {
    // With MSG_NOSIGNAL a closed peer shows as an error here rather than as a SIGPIPE, which by
    // default ends the process.
    const ssize_t sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    if (sent == ssize_t(packet.size())) return true;
    // Interrupted before anything was sent, so the whole packet can be sent again without the peer
    // seeing it twice.
    if (sent < 0 && errno == EINTR) continue;
    return false;
  }
}

std::vector<uint8_t> EncodePathList(const std::vector<std::u16string>& paths) {
  // Leaves room for the count, which is known only after the loop.
  std::vector<uint8_t> bytes(4, 0);
  uint32_t count = 0;
  for (const std::u16string& path : paths) {
    // A path that is too long is skipped and the rest go on, while the first one that does not fit
    // the limits below ends the list. A path of 10 chars takes 4 + 20 = 24 bytes.
    if (path.size() > kMaxPathChars) continue;
    if (count == kMaxPaths || bytes.size() + 4 + path.size() * 2 > kMaxInline) break;
    const uint32_t chars = uint32_t(path.size());
    const auto* p = reinterpret_cast<const uint8_t*>(&chars);
    bytes.insert(bytes.end(), p, p + 4);
    p = reinterpret_cast<const uint8_t*>(path.data());
    bytes.insert(bytes.end(), p, p + path.size() * 2);
    ++count;
  }
  // Counts the paths written, not those given, since DecodePathList reads exactly this many and
  // refuses leftover bytes.
  memcpy(bytes.data(), &count, 4);
  return bytes;
}

}  // namespace win32::kernelhost
