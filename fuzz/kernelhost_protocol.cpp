// Fuzz target for the kernel host's message decoders: every packet a client (or, for the
// reply decoder, a daemon) can put on the socket.
//
// The first byte picks the decoder, the rest is the packet: 0 a request, 1 a reply, 2 an
// Enumerate reply's path list, 3 an ExecutiveRecords reply's records.
// Properties: nothing crashes or reads outside the packet; whatever decodes stays within
// the bounds (paths, inline buffers, shared regions, the list's count) and encodes back to
// exactly the packet it came from, so no byte of a packet goes unchecked.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <climits>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "platform/win32/KernelHostProtocol.h"

namespace {

using namespace win32::kernelhost;

bool Within(const uint8_t* pointer, size_t length, const uint8_t* data, size_t size) {
  return length == 0 || (pointer >= data && pointer + length <= data + size);
}

// The packet a request was decoded from, written again field by field.
std::vector<uint8_t> Encode(const Request& request) {
  MessageWriter writer(request.type, request.tag);
  writer.Rank(request.rank);
  switch (request.type) {
    case MessageType::Hello:
      writer.U32(request.version).U32(request.bits);
      break;
    case MessageType::Enumerate:
      writer.Bytes(&request.interfaceClass, sizeof request.interfaceClass);
      break;
    case MessageType::Open:
      writer.U32(request.access)
          .U32(request.share)
          .U32(uint32_t(request.name.size()))
          .U32(0)
          .Text(request.name);
      break;
    case MessageType::OpenRelative:
      writer.U64(request.handle).U32(request.access).U32(uint32_t(request.name.size()));
      writer.U32(request.parametersLength).U32(0).Text(request.name);
      writer.Bytes(request.parameters, request.parametersLength);
      break;
    case MessageType::Close:
    case MessageType::Cancel:
      writer.U64(request.handle);
      break;
    case MessageType::Submit:
      writer.U64(request.handle).U32(request.ioControlCode).U32(0);
      writer.Bytes(&request.input, sizeof request.input)
          .Bytes(&request.output, sizeof request.output);
      if (request.inputBytes != nullptr) writer.Bytes(request.inputBytes, request.input.length);
      if (request.outputBytes != nullptr) writer.Bytes(request.outputBytes, request.output.length);
      break;
    case MessageType::CreateEvent:
      writer.U8(request.manualReset ? 1 : 0).U8(0).U16(uint16_t(request.wantedHandle / 4)).U32(request.wakeSlotCode);
      break;
    case MessageType::MapShared:
      writer.U64(request.size);
      break;
    case MessageType::UnmapShared:
      writer.U64(request.address);
      break;
    case MessageType::ExecutiveRecords:
      break;
    case MessageType::Reply:
      FUZZ_CHECK(false);  // never decoded as a request
  }
  return writer.Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
  if (inputSize == 0) return 0;
  const uint8_t* data = input + 1;
  const size_t size = inputSize - 1;
  switch (input[0] % 4) {
    case 0: {
      Request request;
      if (!NT_SUCCESS(DecodeRequest(data, size, &request))) {
        FUZZ_CHECK(request.type == MessageType{} && request.name.empty());
        return 0;
      }
      FUZZ_CHECK(request.name.size() <= kMaxPathChars);
      FUZZ_CHECK(request.parametersLength <= kMaxInline);
      FUZZ_CHECK(Within(request.parameters, request.parametersLength, data, size));
      for (const BufferDescriptor* buffer : {&request.input, &request.output}) {
        FUZZ_CHECK(buffer->mode <= uint32_t(BufferMode::Shared));
        FUZZ_CHECK(buffer->mode != uint32_t(BufferMode::Inline) || buffer->length <= kMaxInline);
      }
      FUZZ_CHECK(
          Within(request.inputBytes, request.inputBytes ? request.input.length : 0, data, size));
      FUZZ_CHECK(
          Within(request.outputBytes, request.outputBytes ? request.output.length : 0, data, size));
      FUZZ_CHECK(request.type != MessageType::MapShared ||
                 (request.size != 0 && request.size <= kMaxSharedRegion));
      FUZZ_CHECK(request.wakeSlotCode <= win32::kernelhost::kWakeSlots);
      const std::vector<uint8_t> again = Encode(request);
      FUZZ_CHECK(again.size() == size && memcmp(again.data(), data, size) == 0);
      break;
    }
    case 1: {
      Reply reply;
      if (NT_SUCCESS(DecodeReply(data, size, &reply))) {
        FUZZ_CHECK(Within(reply.payload, reply.payloadLength, data, size));
        FUZZ_CHECK(sizeof(MessageHeader) + 16 + reply.payloadLength == size);
      }
      break;
    }
    case 2: {
      std::vector<std::u16string> paths;
      if (NT_SUCCESS(DecodePathList(data, size, &paths))) {
        FUZZ_CHECK(paths.size() <= kMaxPaths);
        size_t bytes = 4;
        for (const std::u16string& path : paths) {
          FUZZ_CHECK(path.size() <= kMaxPathChars);
          bytes += 4 + path.size() * 2;
        }
        FUZZ_CHECK(bytes == size);
      } else {
        FUZZ_CHECK(paths.empty());
      }
      break;
    }
    case 3: {
      ExecutiveRecords records;
      if (NT_SUCCESS(DecodeExecutiveRecords(data, size, &records))) {
        FUZZ_CHECK(records.stallRecords.size() <= kernel::ExecutiveStats::kStallRecords);
        FUZZ_CHECK(records.routineRecords.size() <= kernel::ExecutiveStats::kLongRoutineRecords);
        FUZZ_CHECK(records.stallRecords.size() <= records.stalls);
        FUZZ_CHECK(records.routineRecords.size() <= records.longRoutines);
        const std::vector<uint8_t> again = EncodeExecutiveRecords(records);
        FUZZ_CHECK(again.size() == size && memcmp(again.data(), data, size) == 0);
        // On any clock, what is kept stays within the records and their counts.
        static kernel::ExecutiveStats stats;
        for (const int64_t offset : {int64_t(0), INT64_MIN, INT64_MAX, int64_t(-1'000'000'000)}) {
          RecordsOnInterruptTime(records, offset, &stats);
          FUZZ_CHECK(stats.stallRecordsKept <= records.stallRecords.size());
          FUZZ_CHECK(stats.longRoutineRecordsKept <= records.routineRecords.size());
          FUZZ_CHECK(stats.hostStalls >= stats.stallRecordsKept);
          FUZZ_CHECK(stats.longRoutines >= stats.longRoutineRecordsKept);
          for (size_t i = 0; i < stats.stallRecordsKept; ++i)
            FUZZ_CHECK(stats.stallRecords[i].begin <= stats.stallRecords[i].end);
        }
      } else {
        FUZZ_CHECK(records.stallRecords.empty() && records.routineRecords.empty());
      }
      break;
    }
  }
  return 0;
}
