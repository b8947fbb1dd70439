// ControlFilterFixture.h: the control filter as its clients reach it: the driver brought up
// by the Plug and Play manager with a device plugged, user processes of either bitness that
// find the filter through the path the driver publishes and send it property requests in
// their own record layouts.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cadrel/interface/ControlFilterRecords.h"
#include "cadrel/driver/DriverEntry.h"
#include "platform/ks/IoManager.h"
#include "platform/ks/UserProcess.h"
#include "platform/win32/InProcessTransport.h"
#include "tests/cadrel/driver/DriverFixture.h"

namespace cadrel {

using Bytes = std::vector<uint8_t>;

// Bytes from hexadecimal text ("0A 27 00 00"; spaces are ignored), then `zeros` zero bytes.
Bytes Hex(const char* text, size_t zeros = 0);
// The bytes of a record.
template <class T>
Bytes BytesOf(const T& value) {
  Bytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}
Bytes U32(uint32_t value);
// The u32 at the start of an answer (the bytes there are, zeros past them).
uint32_t AsU32(const Bytes& bytes);

// The product with the device clock's rates kept: the product defaults would set {44100}.
class ClockRatesProduct : public QuietProductDevice {
 public:
  using QuietProductDevice::QuietProductDevice;
  NTSTATUS ApplyProductRateDefaults(uint32_t flag) override {
    return flag != 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
  }
};

// The product whose real MIDI ports are kept for direct clients too (negative GroupIDs):
// render port 0 (-2), capture port 0 (-3) and the render port's spy, capture port 1 (-201).
class DirectMidiProduct : public QuietProductDevice {
 public:
  using QuietProductDevice::QuietProductDevice;
  NTSTATUS ApplyProductNameDefaults(uint32_t flag) override {
    const NTSTATUS status = QuietProductDevice::ApplyProductNameDefaults(flag);
    const int32_t render[] = {-2};
    const int32_t capture[] = {-3};
    EXPECT_EQ(ConfigOverrideRenderGroupIds(render, 1), NTSTATUS(1));  // the values taken
    EXPECT_EQ(ConfigOverrideCaptureGroupIds(capture, 1), NTSTATUS(1));
    return status;
  }
};

// One user process with the control filter open.
struct ControlClient {
  std::unique_ptr<win32::InProcessTransport> process;
  win32::Handle filter = 0;

  struct Reply {
    NTSTATUS status;
    uint64_t bytes;  // Information: the bytes answered
    Bytes data;      // the caller's whole data buffer afterwards
  };
  // A GET with a data buffer of `dataBytes` (its bytes `initial`, zero-padded, before the
  // call); `index` makes the property the 32-byte indexed form.
  Reply Get(const kernel::Guid& set, uint32_t id, uint32_t dataBytes,
            std::optional<uint32_t> index = {}, const Bytes& initial = {});
  NTSTATUS Set(const kernel::Guid& set, uint32_t id, Bytes data,
               std::optional<uint32_t> index = {});
  // Any property: the property bytes and the data buffer as given.
  Reply Request(Bytes property, Bytes data);

  // An overlapped request (one the driver may keep waiting): its buffers and OVERLAPPED live
  // here until it has ended.
  struct Pending {
    Bytes property;
    Bytes data;
    win32::Overlapped overlapped;
    NTSTATUS submitted = STATUS_PENDING;  // what the call returned
  };
  std::unique_ptr<Pending> Begin(Bytes property, Bytes data);
  std::unique_ptr<Pending> BeginGet(const kernel::Guid& set, uint32_t id, uint32_t dataBytes);
  // Waits up to timeoutMs (virtual time) for it to end: its final status, STATUS_PENDING
  // while it still runs.
  NTSTATUS Finish(Pending& pending, uint32_t timeoutMs = 0);
  // The 8 bytes of an event handle as this process's record carries it.
  Bytes HandleRecord(win32::Handle handle) const;

  // A user event of the process, and whether it is signalled now (an auto-reset event is
  // reset by looking).
  win32::Handle NewEvent(bool manualReset = false);
  bool Signalled(win32::Handle event);
  // Enables the control filter's event (set, id) on `event`.
  NTSTATUS EnableEvent(const kernel::Guid& set, uint32_t id, win32::Handle event);
};

class ControlFilterFixture : public DriverFixture {
 protected:
  ControlFilterFixture();
  void TearDown() override;

  // Plugs the product's controller with the product as its model.
  void PlugProduct();
  // Plugs the product's controller whose clock offers `rates`, with the model keeping them.
  void PlugWithRates(std::vector<uint32_t> rates);
  // A new process of `bitness` with the control filter open through `path`, by default the
  // product's LastPath value (the way the ASIO driver finds it).
  ControlClient& Client(ks::Bitness bitness = ks::Bitness::Bits64, std::u16string path = {});

  // The LastPath value of the device with these ids (the product's by default) on the only
  // port that has one, read from the 32-bit view ("" when missing).
  std::u16string LastPath(uint16_t vendorId = devices::fixtures::product::kVendorId,
                          uint16_t productId = devices::fixtures::product::kProductId);
  // The control filter's path as the system enumerates it.
  std::u16string ControlInterfacePath();

  std::vector<std::unique_ptr<ControlClient>> m_clients;
};

}  // namespace cadrel
