#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ks/Guids.h"
#include "platform/win32/KernelHostProtocol.h"

namespace win32::kernelhost {
namespace {

std::vector<uint8_t> SubmitMessage(uint32_t inputBytes, uint32_t outputBytes) {
  MessageWriter writer(MessageType::Submit, 42);
  const BufferDescriptor input{uint32_t(BufferMode::Inline), inputBytes, 0};
  const BufferDescriptor output{uint32_t(BufferMode::Inline), outputBytes, 0};
  writer.U64(8).U32(0x2F0003).U32(0).Bytes(&input, sizeof input).Bytes(&output, sizeof output);
  for (uint32_t i = 0; i < inputBytes + outputBytes; ++i) writer.U8(uint8_t(i));
  return writer.Finish();
}

// Every request type decodes to the fields it was written with, and its body is exactly
// what the fields announce.
TEST(KernelHostProtocolTest, RequestsDecodeAsWritten) {
  Request request;
  {
    MessageWriter writer(MessageType::Hello, 1);
    const std::vector<uint8_t> bytes = writer.U32(kProtocolVersion).U32(32).Finish();
    ASSERT_EQ(DecodeRequest(bytes.data(), bytes.size(), &request), STATUS_SUCCESS);
    EXPECT_EQ(request.type, MessageType::Hello);
    EXPECT_EQ(request.tag, 1u);
    EXPECT_EQ(request.version, kProtocolVersion);
    EXPECT_EQ(request.bits, 32u);
    EXPECT_EQ(request.rank, kOrdinaryRank);
    EXPECT_EQ(request.descriptors, 1u);  // the wake page
    const std::vector<uint8_t> first =
        MessageWriter(MessageType::Hello, 1).U32(kFirstProtocolVersion).U32(64).Finish();
    ASSERT_EQ(DecodeRequest(first.data(), first.size(), &request), STATUS_SUCCESS);
    EXPECT_EQ(request.descriptors, 0u);
  }
  // The rank of the thread that made a request travels in its header, each rank its own.
  for (const kernel::ThreadRank rank :
       {kernel::ThreadRank::Clock, kernel::ThreadRank::Dispatch, kernel::ThreadRank::Streaming}) {
    const std::vector<uint8_t> bytes =
        MessageWriter(MessageType::Close, 3).Rank(RankCode(rank)).U64(4).Finish();
    ASSERT_EQ(DecodeRequest(bytes.data(), bytes.size(), &request), STATUS_SUCCESS);
    EXPECT_NE(request.rank, kOrdinaryRank);
    EXPECT_EQ(RankOfCode(request.rank), rank);
  }
  EXPECT_EQ(RankOfCode(RankCode(std::nullopt)), std::nullopt);
  {
    MessageWriter writer(MessageType::Open, 2);
    const std::u16string path = u"\\\\?\\usb#vid_1f3c&pid_0a27#x#{y}\\ref";
    const std::vector<uint8_t> bytes =
        writer.U32(3).U32(1).U32(uint32_t(path.size())).U32(0).Text(path).Finish();
    ASSERT_EQ(DecodeRequest(bytes.data(), bytes.size(), &request), STATUS_SUCCESS);
    EXPECT_EQ(request.name, path);
    EXPECT_EQ(request.access, 3u);
    EXPECT_EQ(request.share, 1u);
  }
  {
    MessageWriter writer(MessageType::OpenRelative, 3);
    const uint8_t parameters[5] = {1, 2, 3, 4, 5};
    const std::vector<uint8_t> bytes =
        writer.U64(12).U32(7).U32(3).U32(5).U32(0).Text(u"PIN").Bytes(parameters, 5).Finish();
    ASSERT_EQ(DecodeRequest(bytes.data(), bytes.size(), &request), STATUS_SUCCESS);
    EXPECT_EQ(request.handle, 12u);
    EXPECT_EQ(request.name, u"PIN");
    ASSERT_EQ(request.parametersLength, 5u);
    EXPECT_EQ(memcmp(request.parameters, parameters, 5), 0);
  }
  {
    const std::vector<uint8_t> bytes = SubmitMessage(24, 4);
    ASSERT_EQ(DecodeRequest(bytes.data(), bytes.size(), &request), STATUS_SUCCESS);
    EXPECT_EQ(request.ioControlCode, 0x2F0003u);
    EXPECT_EQ(request.input.length, 24u);
    EXPECT_EQ(request.inputBytes[23], 23);
    EXPECT_EQ(request.outputBytes[0], 24);
  }
  {
    MessageWriter writer(MessageType::Submit, 4);
    const BufferDescriptor shared{uint32_t(BufferMode::Shared), 80, 0x100010000};
    const BufferDescriptor none{};
    const std::vector<uint8_t> bytes =
        writer.U64(8).U32(1).U32(0).Bytes(&none, 16).Bytes(&shared, 16).Finish();
    ASSERT_EQ(DecodeRequest(bytes.data(), bytes.size(), &request), STATUS_SUCCESS);
    EXPECT_EQ(request.output.address, 0x100010000u);
    EXPECT_EQ(request.outputBytes, nullptr);
  }
  {
    MessageWriter writer(MessageType::CreateEvent, 5);
    const std::vector<uint8_t> bytes = writer.U8(1).U8(0).U16(10).U32(kWakeSlots).Finish();
    ASSERT_EQ(DecodeRequest(bytes.data(), bytes.size(), &request), STATUS_SUCCESS);
    EXPECT_TRUE(request.manualReset);
    EXPECT_EQ(request.wantedHandle, 40u);           // the handle wanted, a fourth of it sent
    EXPECT_EQ(request.wakeSlotCode, kWakeSlots);  // the last slot
    EXPECT_EQ(request.descriptors, 1u);
  }
  {
    MessageWriter writer(MessageType::MapShared, 6);
    const std::vector<uint8_t> bytes = writer.U64(4096).Finish();
    ASSERT_EQ(DecodeRequest(bytes.data(), bytes.size(), &request), STATUS_SUCCESS);
    EXPECT_EQ(request.size, 4096u);
    EXPECT_EQ(request.descriptors, 1u);
  }
}

// A message cut short anywhere, or with a length field that is not its size, is refused.
TEST(KernelHostProtocolTest, EveryTruncationIsRefused) {
  const std::vector<uint8_t> whole = SubmitMessage(24, 16);
  Request request;
  for (size_t size = 0; size < whole.size(); ++size) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(size));
    EXPECT_EQ(DecodeRequest(cut.data(), cut.size(), &request), STATUS_INVALID_PARAMETER) << size;
    // Even with its length field telling the truth about the cut.
    if (size >= 4) {
      const uint32_t length = uint32_t(size);
      memcpy(cut.data(), &length, 4);
      EXPECT_EQ(DecodeRequest(cut.data(), cut.size(), &request), STATUS_INVALID_PARAMETER) << size;
    }
  }
  std::vector<uint8_t> longer = whole;
  longer.push_back(0);
  EXPECT_EQ(DecodeRequest(longer.data(), longer.size(), &request), STATUS_INVALID_PARAMETER);
}

TEST(KernelHostProtocolTest, FieldsOutsideTheirBoundsAreRefused) {
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> build;
  };
  const BufferDescriptor none{};
  const Case cases[] = {
      {"unknown type", [] { return MessageWriter(MessageType(99), 1).U64(0).Finish(); }},
      {"a reply sent as a request",
       [] { return MessageWriter(MessageType::Reply, 1).U64(0).U64(0).Finish(); }},
      {"rank code beyond the ranks",
       [] { return MessageWriter(MessageType::Close, 1).Rank(kRankCodes).U64(4).Finish(); }},
      {"rank code in the high byte",
       [] { return MessageWriter(MessageType::Close, 1).Rank(0x100).U64(4).Finish(); }},
      {"path longer than the bound",
       [] {
         MessageWriter writer(MessageType::Open, 1);
         return writer.U32(0)
             .U32(0)
             .U32(kMaxPathChars + 1)
             .U32(0)
             .Text(std::u16string(kMaxPathChars + 1, u'a'))
             .Finish();
       }},
      {"path count beyond the packet",
       [] {
         return MessageWriter(MessageType::Open, 1).U32(0).U32(0).U32(0xFFFFFFFF).U32(0).Finish();
       }},
      {"parameters beyond the packet",
       [] {
         return MessageWriter(MessageType::OpenRelative, 1)
             .U64(4)
             .U32(0)
             .U32(0)
             .U32(0x7FFFFFFF)
             .U32(0)
             .Finish();
       }},
      {"unknown buffer mode",
       [&none] {
         const BufferDescriptor bad{7, 4, 0};
         return MessageWriter(MessageType::Submit, 1)
             .U64(4)
             .U32(0)
             .U32(0)
             .Bytes(&bad, 16)
             .Bytes(&none, 16)
             .Finish();
       }},
      {"inline buffer over the bound",
       [&none] {
         const BufferDescriptor big{uint32_t(BufferMode::Inline), kMaxInline + 1, 0};
         return MessageWriter(MessageType::Submit, 1)
             .U64(4)
             .U32(0)
             .U32(0)
             .Bytes(&big, 16)
             .Bytes(&none, 16)
             .Finish();
       }},
      {"empty buffer with a length",
       [&none] {
         const BufferDescriptor odd{uint32_t(BufferMode::None), 4, 0};
         return MessageWriter(MessageType::Submit, 1)
             .U64(4)
             .U32(0)
             .U32(0)
             .Bytes(&odd, 16)
             .Bytes(&none, 16)
             .Finish();
       }},
      {"shared buffer without an address",
       [&none] {
         const BufferDescriptor odd{uint32_t(BufferMode::Shared), 4, 0};
         return MessageWriter(MessageType::Submit, 1)
             .U64(4)
             .U32(0)
             .U32(0)
             .Bytes(&none, 16)
             .Bytes(&odd, 16)
             .Finish();
       }},
      {"event flag not 0 or 1",
       [] {
         return MessageWriter(MessageType::CreateEvent, 1).U8(2).U8(0).U16(0).U32(0).Finish();
       }},
      {"wake slot past the page",
       [] {
         return MessageWriter(MessageType::CreateEvent, 1).U8(0).U8(0).U16(0).U32(kWakeSlots + 1).Finish();
       }},
      {"shared region over the bound",
       [] { return MessageWriter(MessageType::MapShared, 1).U64(kMaxSharedRegion + 1).Finish(); }},
      {"empty shared region",
       [] { return MessageWriter(MessageType::MapShared, 1).U64(0).Finish(); }},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = c.build();
    Request request;
    EXPECT_EQ(DecodeRequest(bytes.data(), bytes.size(), &request), STATUS_INVALID_PARAMETER)
        << c.what;
    EXPECT_EQ(request.type, MessageType{}) << c.what;
  }
  std::vector<uint8_t> huge(kMaxMessage + 16, 0);
  const uint32_t length = uint32_t(huge.size());
  memcpy(huge.data(), &length, 4);
  Request request;
  EXPECT_EQ(DecodeRequest(huge.data(), huge.size(), &request), STATUS_INVALID_PARAMETER);
}

TEST(KernelHostProtocolTest, RepliesAndPathListsDecodeWithinTheirLengths) {
  const std::vector<std::u16string> paths = {u"\\\\?\\a#{b}\\c", u"", u"\\\\?\\d"};
  const std::vector<uint8_t> list = EncodePathList(paths);
  MessageWriter writer(MessageType::Reply, 9);
  const std::vector<uint8_t> bytes = writer.U32(uint32_t(STATUS_BUFFER_OVERFLOW))
                                         .U32(uint32_t(list.size()))
                                         .U64(77)
                                         .Bytes(list.data(), list.size())
                                         .Finish();
  Reply reply;
  ASSERT_EQ(DecodeReply(bytes.data(), bytes.size(), &reply), STATUS_SUCCESS);
  EXPECT_EQ(reply.tag, 9u);
  EXPECT_EQ(reply.status, STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(reply.value, 77u);
  std::vector<std::u16string> decoded;
  ASSERT_EQ(DecodePathList(reply.payload, reply.payloadLength, &decoded), STATUS_SUCCESS);
  EXPECT_EQ(decoded, paths);
  for (size_t size = 0; size < list.size(); ++size) {
    EXPECT_EQ(DecodePathList(list.data(), size, &decoded), STATUS_INVALID_PARAMETER) << size;
    EXPECT_TRUE(decoded.empty());
  }
  for (size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_EQ(DecodeReply(bytes.data(), size, &reply), STATUS_INVALID_PARAMETER) << size;
  }
  // A reply carries no rank.
  std::vector<uint8_t> ranked = bytes;
  ranked[offsetof(MessageHeader, rank)] = uint8_t(RankCode(kernel::ThreadRank::Streaming));
  EXPECT_EQ(DecodeReply(ranked.data(), ranked.size(), &reply), STATUS_INVALID_PARAMETER);
  // A list stops at the inline bound rather than make a reply no packet can carry.
  const std::vector<std::u16string> many(200, std::u16string(kMaxPathChars, u'x'));
  const std::vector<uint8_t> capped = EncodePathList(many);
  EXPECT_LE(capped.size(), kMaxInline);
  ASSERT_EQ(DecodePathList(capped.data(), capped.size(), &decoded), STATUS_SUCCESS);
  EXPECT_EQ(decoded.size(), (kMaxInline - 4) / (4 + 2 * kMaxPathChars));
}

// The daemon's executive records travel whole: every field as written, nothing cut short or
// beyond the executive's own bounds accepted. The request has no body.
TEST(KernelHostProtocolTest, ExecutiveRecordsDecodeAsWrittenWithinTheirBounds) {
  Request request;
  const std::vector<uint8_t> ask = MessageWriter(MessageType::ExecutiveRecords, 5).Finish();
  ASSERT_EQ(DecodeRequest(ask.data(), ask.size(), &request), STATUS_SUCCESS);
  EXPECT_EQ(request.type, MessageType::ExecutiveRecords);
  const std::vector<uint8_t> withBody =
      MessageWriter(MessageType::ExecutiveRecords, 5).U32(0).Finish();
  EXPECT_EQ(DecodeRequest(withBody.data(), withBody.size(), &request), STATUS_INVALID_PARAMETER);

  ExecutiveRecords records;
  records.stallThresholdNs = 1'451'000;
  records.stalls = 7;
  records.longestStallNs = 9'000'000;
  records.longRoutines = 2;
  records.stallRecords = {{-5'000, 2'000'000, 0}, {4'000'000'000'000, 4'000'009'000'000, 0}};
  records.routineRecords = {{3'000'000, 4'500'000, 1'200'000}};
  const std::vector<uint8_t> bytes = EncodeExecutiveRecords(records);
  ExecutiveRecords decoded;
  ASSERT_EQ(DecodeExecutiveRecords(bytes.data(), bytes.size(), &decoded), STATUS_SUCCESS);
  EXPECT_EQ(decoded.stallThresholdNs, records.stallThresholdNs);
  EXPECT_EQ(decoded.stalls, 7u);
  EXPECT_EQ(decoded.longestStallNs, records.longestStallNs);
  EXPECT_EQ(decoded.longRoutines, 2u);
  ASSERT_EQ(decoded.stallRecords.size(), 2u);
  EXPECT_EQ(decoded.stallRecords[0].beginNs, -5'000);
  EXPECT_EQ(decoded.stallRecords[1].endNs, 4'000'009'000'000);
  ASSERT_EQ(decoded.routineRecords.size(), 1u);
  EXPECT_EQ(decoded.routineRecords[0].processorNs, 1'200'000u);
  for (size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_EQ(DecodeExecutiveRecords(bytes.data(), size, &decoded), STATUS_INVALID_PARAMETER)
        << size;
    EXPECT_TRUE(decoded.stallRecords.empty() && decoded.routineRecords.empty());
  }
  // Fields at offsets: 32 the stall records' count, 36 the routines', 40 the first record.
  struct Case {
    const char* what;
    size_t offset;
    uint64_t value;
    size_t width;
  };
  const Case cases[] = {
      {"more stall records than counted", 8, 1, 8},
      {"more routine records than counted", 24, 0, 8},
      {"more stall records than the executive keeps", 32, kernel::ExecutiveStats::kStallRecords + 1, 4},
      {"more routine records than it keeps", 36, kernel::ExecutiveStats::kLongRoutineRecords + 1, 4},
      {"a stall that ends before it begins", 40, 3'000'000, 8},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> changed = bytes;
    memcpy(changed.data() + c.offset, &c.value, c.width);
    EXPECT_EQ(DecodeExecutiveRecords(changed.data(), changed.size(), &decoded),
              STATUS_INVALID_PARAMETER)
        << c.what;
  }
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_EQ(DecodeExecutiveRecords(longer.data(), longer.size(), &decoded), STATUS_INVALID_PARAMETER);
  // A full executive's records fit one reply.
  ExecutiveRecords full;
  full.stallRecords.resize(kernel::ExecutiveStats::kStallRecords);
  full.routineRecords.resize(kernel::ExecutiveStats::kLongRoutineRecords);
  full.stalls = full.longRoutines = 1u << 20;
  const std::vector<uint8_t> all = EncodeExecutiveRecords(full);
  EXPECT_EQ(all.size(), kMaxExecutiveRecordsBytes);
  EXPECT_EQ(DecodeExecutiveRecords(all.data(), all.size(), &decoded), STATUS_SUCCESS);
}

// Each process's executive counts interrupt time from a base of its own: a record goes from
// the daemon's clock to the steady clock and from there to the host's, where it lies as far
// from the host's own times as it lay from the daemon's. A record over before the host's
// clock began is left out of the records and their count, one under way then starts at 0. A
// count above the records kept means the oldest were dropped: once the oldest kept is over
// before the host's clock began, so is every one dropped before it, and they leave the count
// too, or the host would take them for stalls of its own time that no record shows.
TEST(KernelHostProtocolTest, ExecutiveRecordsMoveBetweenClocksThroughTheSteadyClock) {
  constexpr int64_t kMs = 1'000'000;
  // The daemon's interrupt time is 5 s ahead of the steady clock, the host's 2 s behind it,
  // so the daemon's 10 s is the host's 3 s.
  constexpr int64_t kDaemon = 5'000 * kMs, kHost = -2'000 * kMs;
  auto daemon = std::make_unique<kernel::ExecutiveStats>();
  daemon->hostStallThreshold = 6'666;
  daemon->hostStalls = 5;  // one of them dropped
  daemon->longestHostStall = 40'000;
  daemon->stallRecords[0] = {50'000'000, 50'040'000};    // 5 s: over before the host began
  daemon->stallRecords[1] = {69'990'000, 70'010'000};    // 6.999 s to 7.001 s: under way
  daemon->stallRecords[2] = {100'000'000, 100'020'000};  // 10 s
  daemon->stallRecords[3] = {120'000'000, 120'030'000};  // 12 s
  daemon->stallRecordsKept = 4;
  daemon->longRoutines = 2;
  daemon->longRoutineRecords[0] = {60'000'000, 60'020'000, 15'000};   // over before
  daemon->longRoutineRecords[1] = {100'005'000, 100'015'000, 8'000};  // within the 10 s stall
  daemon->longRoutineRecordsKept = 2;

  ExecutiveRecords travelled;
  const std::vector<uint8_t> bytes = EncodeExecutiveRecords(RecordsOnSteadyClock(*daemon, kDaemon));
  ASSERT_EQ(DecodeExecutiveRecords(bytes.data(), bytes.size(), &travelled), STATUS_SUCCESS);
  EXPECT_EQ(travelled.stallRecords[2].beginNs, 10'000 * kMs - kDaemon);
  EXPECT_EQ(travelled.stallThresholdNs, 666'600u);

  auto host = std::make_unique<kernel::ExecutiveStats>();
  RecordsOnInterruptTime(travelled, kHost, host.get());
  EXPECT_EQ(host->hostStallThreshold, 6'666u);
  // Every stall of the host's time recorded: the longest is of those, not the daemon's.
  EXPECT_EQ(host->longestHostStall, 30'000u);
  ASSERT_EQ(host->stallRecordsKept, 3u);
  EXPECT_EQ(host->hostStalls, 3u);  // the dropped one was older still
  EXPECT_EQ(host->StallRecordsFrom(), 0u);
  EXPECT_EQ(host->stallRecords[0].begin, 0u);
  EXPECT_EQ(host->stallRecords[0].end, 10'000u);  // 0.001 s
  EXPECT_EQ(host->stallRecords[1].begin, 30'000'000u);
  EXPECT_EQ(host->stallRecords[1].end, 30'020'000u);
  EXPECT_EQ(host->stallRecords[2].begin, 50'000'000u);
  ASSERT_EQ(host->longRoutineRecordsKept, 1u);
  EXPECT_EQ(host->longRoutines, 1u);
  EXPECT_EQ(host->longRoutineRecords[0].begin, 30'005'000u);
  EXPECT_EQ(host->longRoutineRecords[0].end, 30'015'000u);
  EXPECT_EQ(host->longRoutineRecords[0].processorTime, 8'000u);

  // With none of them over before the host began, the dropped one stays counted: the records
  // cover the host's time from the oldest kept on, and the longest is the daemon's bound.
  daemon->stallRecords[0] = daemon->stallRecords[2];  // 10 s
  daemon->stallRecords[1] = daemon->stallRecords[3];  // 12 s
  daemon->stallRecordsKept = 2;
  ExecutiveRecords later;
  const std::vector<uint8_t> laterBytes =
      EncodeExecutiveRecords(RecordsOnSteadyClock(*daemon, kDaemon));
  ASSERT_EQ(DecodeExecutiveRecords(laterBytes.data(), laterBytes.size(), &later), STATUS_SUCCESS);
  RecordsOnInterruptTime(later, kHost, host.get());
  ASSERT_EQ(host->stallRecordsKept, 2u);
  EXPECT_EQ(host->hostStalls, 5u);
  EXPECT_EQ(host->longestHostStall, 40'000u);
  EXPECT_EQ(host->StallRecordsFrom(), 30'000'000u);  // the host's 3 s
}

// Several client threads may write late wakes into the wake page's ring. A writer kept from
// running between taking its number and writing finds its record being written by another,
// or written already by one that lapped it: it drops its own wake rather than write over that
// one, which would leave the times of two wakes under a whole mark, a wake that never was.
TEST(KernelHostProtocolTest, ALateWakeWriterNeverWritesOverAnotherWritersRecord) {
  auto page = std::make_unique<WakePage>();
  const auto record = [&](uint64_t n) -> WakePage::LateWake& {
    return page->lateWakes[n % kLateWakeRecords];
  };
  EXPECT_TRUE(WriteLateWake(*page, 100, 200));
  EXPECT_EQ(record(0).mark.load(), 2u);

  // Number 1 is taken, and its writer kept from running while 32 others write: number 33
  // lands on its record.
  const uint64_t kept = page->written.fetch_add(1);
  ASSERT_EQ(kept, 1u);
  for (int64_t i = 2; i <= 33; ++i) EXPECT_TRUE(WriteLateWake(*page, 1000 + i, 2000 + i));
  EXPECT_FALSE(WriteLateWakeRecord(*page, kept, 5, 6)) << "a writer lapped";
  EXPECT_EQ(record(33).mark.load(), 2u * 33 + 2);
  EXPECT_EQ(record(33).readyNs.load(), 1033u);
  EXPECT_EQ(record(33).wokeNs.load(), 2033u);

  // Number 34's writer marked its record and was kept from running there: number 66 finds the
  // record being written.
  record(34).mark.store(2 * 34 + 1);
  EXPECT_FALSE(WriteLateWakeRecord(*page, 66, 7, 8)) << "a record being written";
  EXPECT_EQ(record(66).mark.load(), 2u * 34 + 1);
  EXPECT_EQ(record(66).readyNs.load(), 1002u);
  EXPECT_EQ(record(66).wokeNs.load(), 2002u);
}

}  // namespace
}  // namespace win32::kernelhost
