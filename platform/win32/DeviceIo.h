// DeviceIo.h: the user-mode device I/O of a program, chosen by its environment: the kernel
// host daemon's socket transport when KERNELHOST_SOCKET names the daemon's socket, else the
// in-process transport to the kernel host running in the program itself. Programs that
// open their device I/O here run either way unchanged.
#pragma once

#include <memory>
#include <optional>

#include "platform/kernel/Status.h"
#include "platform/win32/DeviceIoTransport.h"

namespace win32 {

// bits32: the bitness the program's records take (its own when not given). With the
// variable set and no daemon answering there: STATUS_DEVICE_NOT_CONNECTED, and no transport
// (a program meant for the daemon does not quietly run on a kernel host of its own).
NTSTATUS OpenDeviceIo(std::unique_ptr<IDeviceIoTransport>* transport,
                      std::optional<bool> bits32 = std::nullopt);

}  // namespace win32
