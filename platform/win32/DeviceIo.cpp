// DeviceIo.cpp: see DeviceIo.h.
#include "platform/win32/DeviceIo.h"

#include <cstdlib>

#include "platform/win32/InProcessTransport.h"
#include "platform/win32/SocketTransport.h"

namespace win32 {

// Picks the socket transport when the environment variable is set and non-empty, otherwise the
// in-process one, which takes the program's own pointer size unless bits32 is given. The output is
// emptied first, so a failed connect leaves no transport behind.
NTSTATUS OpenDeviceIo(std::unique_ptr<IDeviceIoTransport>* transport, std::optional<bool> bits32) {
  transport->reset();
  const char* socketPath = getenv(SocketTransport::kSocketVariable);
  if (socketPath != nullptr && *socketPath != '\0') {
    std::unique_ptr<SocketTransport> remote;
    const NTSTATUS status = SocketTransport::Connect(socketPath, &remote, bits32);
    if (NT_SUCCESS(status)) *transport = std::move(remote);
    return status;
  }
  const bool narrow = bits32.value_or(sizeof(void*) == 4);
  *transport =
      std::make_unique<InProcessTransport>(narrow ? ks::Bitness::Bits32 : ks::Bitness::Bits64);
  return STATUS_SUCCESS;
}

}  // namespace win32
