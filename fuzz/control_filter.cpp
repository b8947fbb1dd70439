// Fuzz target for the driver's control filter: random property requests of its four sets
// (and the standard sets a filter answers) from 64- and 32-bit processes, on the driver as
// the Plug and Play manager brings it up with the product's controller plugged.
// Property: the harness's (KsPropertyFuzzer.h): no request crashes or hangs, no answer
// claims more than the caller's buffer, every request has completed once the filter is
// closed, no page stays locked and the pool is back where it was after each input.
// The device model is the product's with one change: the engine-run switch is kept but does
// not start audio. The switch outlives the handle that set it by design, and audio started
// keeps its request rings until the device stops, so a pool count per input could not hold;
// the switch's own handling through the filter is unchanged.
#include <cstddef>
#include <cstdint>

#include "cadrel/interface/ControlFilterRecords.h"
#include "cadrel/driver/DriverEntry.h"
#include "cadrel/driver/ProductDevice.h"
#include "fuzz/KsPropertyFuzzer.h"
#include "platform/ks/Guids.h"

namespace {

class FuzzProduct : public cadrel::ProductDevice {
 public:
  using ProductDevice::ProductDevice;
  // Each start would write 90 registry values through to disk.
  void RegisterMediaCategoryNames() override {}
  bool GetEngineRun() override { return m_run; }
  NTSTATUS SetEngineRun(bool on) override {
    m_run = on;
    return STATUS_SUCCESS;
  }

 private:
  bool m_run = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzing::KsPropertyFuzzer* fuzzer = [] {
    cadrel::SetDeviceModelFactory(
        {[](void*, cadrel::IDeviceModelOwner& owner, const char16_t* path,
            cadrel::DeviceListener* listener, cadrel::IEngineListener* hubListener,
            cadrel::DeviceModelObjects& objects) {
           return cadrel::USBAudioDevice::Create<FuzzProduct>(owner, path, listener, hubListener,
                                                              objects);
         },
         nullptr});
    return new fuzzing::KsPropertyFuzzer({
        &cadrel::DriverEntry,
        u"Cadrel",
        ks::KSCATEGORY_TOPOLOGY,
        {cadrel::KSPROPSETID_DeviceControl, cadrel::KSPROPSETID_DirectStream,
         cadrel::KSPROPSETID_DevicePassthrough, cadrel::KSPROPSETID_DirectMidi, ks::KSPROPSETID_Pin,
         ks::KSPROPSETID_Topology, ks::KSPROPSETID_General},
        0,   // the pin type (it can never be made)
        {},  // no pin
    });
  }();
  fuzzer->Run(data, size);
  return 0;
}
