// KsPropertyFuzzer.h: drives property dispatch of a Kernel Streaming driver with random
// requests, from a user process of either bitness, through the whole stack: the driver is
// loaded and plugged on the simulated bus with the product's controller once, each input
// opens the filter (and a pin when a format is given), sends its requests overlapped,
// closes everything and ends the process.
// Properties checked for every input: no request crashes or hangs; an answer never claims
// more bytes than the caller's buffer holds (except a size query's STATUS_BUFFER_OVERFLOW);
// every request has completed once its handle is closed; the process leaves no page locked
// and the pool is back where it was.
// Input: byte 0 picks the bitness (bit 0 set: 32-bit); then requests of 8 bytes each:
//   [0] bit 0 the pin (when there is one) instead of the filter; bits 1-4 the set: an index
//       into Options::sets, or 15 for a GUID read from the 16 bytes after the header;
//   [1] flags: bit 0 GET, bit 1 SET, bit 2 basic support, bit 3 topology;
//   [2..3] item id; [4..5] property length (mod 512); [6..7] data length (mod 1024);
// then the property's bytes past the KSPROPERTY and the data's bytes (zero when the input
// runs out).
// Any driver can be driven: the control filter's fuzzer gives its own DriverEntry, category
// and sets.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "fuzz/FuzzCheck.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/PnpManager.h"
#include "platform/registry/MachineState.h"
#include "platform/usb/SimulatedPdo.h"
#include "platform/win32/InProcessTransport.h"
#include "platform/win32/KsUser.h"
#include "platform/win32/WdmPinClient.h"

namespace fuzzing {

class KsPropertyFuzzer {
 public:
  struct Options {
    ks::DriverEntryRoutine entry;
    const char16_t* service;
    kernel::Guid category;
    std::vector<kernel::Guid> sets;
    uint32_t pinId = 0;
    std::vector<uint8_t> pinFormat;  // empty: no pin
  };

  // Made once per process and never destroyed: the kernel host lives as long as the fuzzer.
  explicit KsPropertyFuzzer(Options options) : m_options(std::move(options)) {
    m_store = new registry::ScopedTemporaryStore;
    m_time = new kernel::ScopedVirtualTime;
    m_controller = new devices::ProductController;
    m_pdo = new usb::SimulatedPdo(*m_controller);
    m_pnp = new ks::PnpManager;
    kernel::DriverObject* driver = nullptr;
    FUZZ_CHECK(NT_SUCCESS(m_pnp->LoadDriver(m_options.entry, m_options.service, &driver)));
    ks::DeviceNode* node = nullptr;
    FUZZ_CHECK(NT_SUCCESS(m_pnp->PlugDevice(
        driver, m_pdo->DeviceObject(),
        {devices::fixtures::product::kVendorId, devices::fixtures::product::kProductId, 1}, &node)));
  }

  void Run(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const size_t poolBefore = kernel::PoolLiveBlocks();
    {
      win32::InProcessTransport transport((data[0] & 1) != 0 ? ks::Bitness::Bits32 : ks::Bitness::Bits64);
      Reader input{data + 1, size - 1};
      {
        win32::WdmPinClient client(transport);
        FUZZ_CHECK(NT_SUCCESS(client.OpenFilter(m_options.category)));
        if (!m_options.pinFormat.empty()) (void)client.CreatePin(m_options.pinId, m_options.pinFormat);
        std::vector<std::unique_ptr<Request>> requests;
        while (input.Left() >= 8 && requests.size() < 64) {
          requests.push_back(Send(transport, client, input));
        }
        for (const auto& request : requests) {
          const win32::Overlapped& done = request->overlapped;
          if (done.Internal == STATUS_PENDING) continue;
          FUZZ_CHECK(done.Internal == STATUS_BUFFER_OVERFLOW || done.InternalHigh <= request->data.size());
        }
        client.Close();  // cancels whatever the driver keeps pending
        for (const auto& request : requests) FUZZ_CHECK(request->overlapped.Internal != STATUS_PENDING);
      }
      FUZZ_CHECK(transport.Exit().lockedPages == 0);
    }
    kernel::Executive::RunUntilIdle();
    // What the driver gives back on the bus's time comes back within some milliseconds (a
    // MIDI port's close stops MIDI, and the cancelled transfers end at the next frames):
    // virtual time runs on until it has, for at most 200 ms; a leak never comes back.
    for (int ms = 0; ms < 200 && kernel::PoolLiveBlocks() != poolBefore; ++ms) {
      kernel::Executive::AdvanceMilliseconds(1);
      kernel::Executive::RunUntilIdle();
    }
    FUZZ_CHECK(kernel::PoolLiveBlocks() == poolBefore);
  }

 private:
  struct Reader {
    const uint8_t* data;
    size_t size;
    size_t Left() const { return size; }
    void Take(void* out, size_t n) {
      if (n == 0) return;
      const size_t have = n < size ? n : size;
      memcpy(out, data, have);
      memset(static_cast<uint8_t*>(out) + have, 0, n - have);
      data += have;
      size -= have;
    }
  };
  struct Request {
    std::vector<uint8_t> property;
    std::vector<uint8_t> data;
    win32::Overlapped overlapped;
  };

  std::unique_ptr<Request> Send(win32::IDeviceIoTransport& transport, win32::WdmPinClient& client,
                                Reader& input) {
    uint8_t header[8];
    input.Take(header, sizeof header);
    auto request = std::make_unique<Request>();
    const uint32_t selector = (header[0] >> 1) & 0xF;
    kernel::Guid set{};
    if (selector == 15 || m_options.sets.empty()) {
      input.Take(&set, sizeof set);
    } else {
      set = m_options.sets[selector % m_options.sets.size()];
    }
    uint32_t flags = 0;
    if (header[1] & 1) flags |= ks::KSPROPERTY_TYPE_GET;
    if (header[1] & 2) flags |= ks::KSPROPERTY_TYPE_SET;
    if (header[1] & 4) flags |= ks::KSPROPERTY_TYPE_BASICSUPPORT;
    if (header[1] & 8) flags |= ks::KSPROPERTY_TYPE_TOPOLOGY;
    const uint32_t id = uint32_t(header[2]) | uint32_t(header[3]) << 8;
    const uint32_t propertyLength = (uint32_t(header[4]) | uint32_t(header[5]) << 8) % 512;
    const uint32_t dataLength = (uint32_t(header[6]) | uint32_t(header[7]) << 8) % 1024;
    request->property.resize(propertyLength > sizeof(ks::KsProperty) ? propertyLength : sizeof(ks::KsProperty));
    const ks::KsProperty property{set, id, flags};
    memcpy(request->property.data(), &property, sizeof property);
    if (propertyLength > sizeof property) input.Take(request->property.data() + sizeof property, propertyLength - sizeof property);
    request->data.resize(dataLength);
    input.Take(request->data.data(), dataLength);
    const win32::Handle target =
        (header[0] & 1) != 0 && client.PinHandle() != 0 ? client.PinHandle() : client.FilterHandle();
    (void)win32::KsProperty(transport, target, request->property.data(), propertyLength,
                            dataLength != 0 ? request->data.data() : nullptr, dataLength, nullptr,
                            &request->overlapped);
    return request;
  }

  Options m_options;
  registry::ScopedTemporaryStore* m_store;
  kernel::ScopedVirtualTime* m_time;
  devices::ProductController* m_controller;
  usb::SimulatedPdo* m_pdo;
  ks::PnpManager* m_pnp;
};

}  // namespace fuzzing
