// KernelHostProtocol.cpp: see KernelHostProtocol.h.
#include "platform/win32/KernelHostProtocol.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace win32::kernelhost {

namespace {

// Reads fixed-width fields from a packet body; every read is checked against what is left.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}

  template <class T>
  bool Get(T* value) {
    if (m_left < sizeof(T)) return false;
    memcpy(value, m_data, sizeof(T));
    m_data += sizeof(T);
    m_left -= sizeof(T);
    return true;
  }
  bool Take(uint64_t size, const uint8_t** bytes) {
    if (m_left < size) return false;
    *bytes = m_data;
    m_data += size;
    m_left -= size_t(size);
    return true;
  }
  bool Text(uint32_t chars, std::u16string* text) {
    const uint8_t* bytes = nullptr;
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

bool DecodeBuffer(Reader& reader, BufferDescriptor* buffer) {
  if (!reader.Get(&buffer->mode) || !reader.Get(&buffer->length) || !reader.Get(&buffer->address)) {
    return false;
  }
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

bool DecodeBody(Reader& reader, Request* request) {
  uint32_t chars = 0, zero = 0;
  switch (request->type) {
    case MessageType::Hello:
      return reader.Get(&request->version) && reader.Get(&request->bits);
    case MessageType::Enumerate:
      return reader.Get(&request->interfaceClass);
    case MessageType::Open:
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
      if (BufferMode(request->input.mode) == BufferMode::Inline &&
          !reader.Take(request->input.length, &request->inputBytes)) {
        return false;
      }
      return BufferMode(request->output.mode) != BufferMode::Inline ||
             reader.Take(request->output.length, &request->outputBytes);
    }
    case MessageType::CreateEvent: {
      uint8_t manual = 0, pad8 = 0;
      uint16_t pad16 = 0;
      if (!reader.Get(&manual) || !reader.Get(&pad8) || !reader.Get(&pad16) || !reader.Get(&zero))
        return false;
      request->manualReset = manual != 0;
      request->descriptors = 1;
      return manual <= 1 && pad8 == 0 && pad16 == 0 && zero == 0;
    }
    case MessageType::MapShared:
      request->descriptors = 1;
      return reader.Get(&request->size) && request->size != 0 && request->size <= kMaxSharedRegion;
    case MessageType::UnmapShared:
      return reader.Get(&request->address);
    case MessageType::Reply:
      break;
  }
  return false;
}

// maxRank: the highest rank code the message may carry (0 for a reply).
bool DecodeHeader(const uint8_t* data, size_t size, uint16_t maxRank, MessageHeader* header) {
  if (data == nullptr || size < sizeof(MessageHeader) || size > kMaxMessage) return false;
  memcpy(header, data, sizeof *header);
  return header->length == size && header->rank <= maxRank;
}

}  // namespace

uint16_t RankCode(std::optional<kernel::ThreadRank> rank) {
  return rank.has_value() ? uint16_t(1 + int(*rank)) : kOrdinaryRank;
}

std::optional<kernel::ThreadRank> RankOfCode(uint16_t code) {
  if (code == kOrdinaryRank || code >= kRankCodes) return std::nullopt;
  return kernel::ThreadRank(code - 1);
}

NTSTATUS DecodeRequest(const uint8_t* data, size_t size, Request* request) {
  *request = Request{};
  MessageHeader header;
  if (!DecodeHeader(data, size, kRankCodes - 1, &header)) return STATUS_INVALID_PARAMETER;
  request->type = MessageType(header.type);
  request->rank = header.rank;
  request->tag = header.tag;
  Reader reader(data + sizeof header, size - sizeof header);
  if (!DecodeBody(reader, request) || !reader.AtEnd()) {
    *request = Request{};
    return STATUS_INVALID_PARAMETER;
  }
  return STATUS_SUCCESS;
}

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

MessageWriter::MessageWriter(MessageType type, uint64_t tag) {
  const MessageHeader header{0, uint16_t(type), 0, tag};
  // The header starts the message: assigned rather than appended to the empty vector, which
  // GCC 12's optimiser misreads as a write past an empty buffer (-Wstringop-overflow).
  const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
  m_bytes.assign(bytes, bytes + sizeof header);
}

MessageWriter& MessageWriter::Bytes(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (size != 0) m_bytes.insert(m_bytes.end(), bytes, bytes + size);
  return *this;
}

MessageWriter& MessageWriter::Rank(uint16_t code) {
  memcpy(m_bytes.data() + offsetof(MessageHeader, rank), &code, sizeof code);
  return *this;
}

std::vector<uint8_t> MessageWriter::Finish() {
  const uint32_t length = uint32_t(m_bytes.size());
  memcpy(m_bytes.data(), &length, sizeof length);
  return std::move(m_bytes);
}

bool SendPacket(int socket, const std::vector<uint8_t>& packet, int descriptor) {
  iovec io{const_cast<uint8_t*>(packet.data()), packet.size()};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (descriptor >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(header), &descriptor, sizeof descriptor);
  }
  for (;;) {
    const ssize_t sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    if (sent == ssize_t(packet.size())) return true;
    if (sent < 0 && errno == EINTR) continue;
    return false;
  }
}

std::vector<uint8_t> EncodePathList(const std::vector<std::u16string>& paths) {
  std::vector<uint8_t> bytes(4, 0);
  uint32_t count = 0;
  for (const std::u16string& path : paths) {
    if (path.size() > kMaxPathChars) continue;
    if (count == kMaxPaths || bytes.size() + 4 + path.size() * 2 > kMaxInline) break;
    const uint32_t chars = uint32_t(path.size());
    const auto* p = reinterpret_cast<const uint8_t*>(&chars);
    bytes.insert(bytes.end(), p, p + 4);
    p = reinterpret_cast<const uint8_t*>(path.data());
    bytes.insert(bytes.end(), p, p + path.size() * 2);
    ++count;
  }
  memcpy(bytes.data(), &count, 4);
  return bytes;
}

}  // namespace win32::kernelhost
