// LibraryFixture.cpp: see LibraryFixture.h.
#include "tests/trellink/LibraryFixture.h"

#include <filesystem>

#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/Guids.h"
#include "platform/ks/IoManager.h"
#include "tests/trellink/driver/QuietProduct.h"
#include "tools/installer/PackageInstaller.h"

namespace trellink {

// Builds and tears down the simulated device stack around each test. The constructor installs the
// package, loads the driver host, points the process's device I/O at an in-process transport and
// then calls Plug. The destructor detaches that I/O first, takes the stack apart and checks last
// that no kernel pool block is left.
const char* LibraryFixture::LibraryPath() { return TRELLINK_LIBRARY_PATH; }

LibraryFixture::LibraryFixture(std::vector<uint32_t> clockRates) : m_clockRates(std::move(clockRates)) {
  demo::PrepareRegistry();
  installer::PackageSettings settings;
  const std::string folder = std::filesystem::path(LibraryPath()).parent_path().string();
  settings.softwarePath.assign(folder.begin(), folder.end());
  EXPECT_EQ(installer::PackageInstaller::Standard().Install(registry::MachineStore(), settings),
            registry::Status::Ok);
  // The parameter was moved from, so this reads m_clockRates; Plug tests the same emptiness, which
  // keeps product model and controller matched.
  m_host = std::make_unique<demo::DriverHost>(m_clockRates.empty() ? QuietProductFactory()
                                                                    : ClockRatesProductFactory());
  EXPECT_EQ(m_host->Loaded(), STATUS_SUCCESS);
  m_process = std::make_unique<win32::InProcessTransport>(ks::Bitness::Bits64);
  win32::SetProcessDeviceIo(m_process.get());
  Plug();
}

LibraryFixture::~LibraryFixture() {
  // The process-wide pointer is cleared before the transport it names is destroyed.
  win32::SetProcessDeviceIo(nullptr);
  m_process.reset();
  m_host.reset();
  // Work still queued once the host is gone runs here, before the PDOs and controllers are
  // destroyed.
  kernel::Executive::RunUntilIdle();
  // Each PDO was built on a reference to its controller, so PDOs go first.
  m_pdos.clear();
  m_controllers.clear();
  EXPECT_EQ(kernel::PoolLiveBlocks(), 0u);
}

win32::Handle LibraryFixture::OpenControlFilter(uint32_t share) {
  std::vector<std::u16string> paths;
  for (const std::u16string& path : m_process->EnumerateInterfaces(ks::KSCATEGORY_TOPOLOGY)) {
    if (path.ends_with(u"\\{C0A31541-E0D5-422E-8F10-3D81B522EAB1}")) paths.push_back(path);
  }
  EXPECT_EQ(paths.size(), 1u);
  win32::Handle handle = 0;
  // A failed EXPECT does not return: with no match, at(0) throws. The caller closes the handle.
  EXPECT_EQ(m_process->Open(paths.at(0), ks::GENERIC_READ | ks::GENERIC_WRITE, share, &handle),
            STATUS_SUCCESS);
  return handle;
}

void LibraryFixture::Plug() {
  // A device removed while a handle was open goes when the handle closes: every controller
  // and its bus stay until the end.
  if (m_clockRates.empty()) {
    m_controllers.push_back(std::make_unique<devices::ProductController>());
  } else {
    devices::SimulatedDeviceOptions options;
    options.highSpeed = true;
    options.clockRates = m_clockRates;
    m_controllers.push_back(
        std::make_unique<devices::SimulatedDevice>(devices::fixtures::ProductController(), options));
  }
  // After one unplug and replug both vectors hold two entries; the first controller keeps its
  // address, since the vector holds pointers.
  m_pdos.push_back(std::make_unique<usb::SimulatedPdo>(*m_controllers.back()));
  EXPECT_EQ(m_host->Plug(m_pdos.back()->DeviceObject(), {devices::fixtures::product::kVendorId,
                                                          devices::fixtures::product::kProductId, 1}),
            STATUS_SUCCESS);
}

}  // namespace trellink
