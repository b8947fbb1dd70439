/*
 * Creates filter factories on a device that is already running and follows them until they are
 * disabled or freed. The tests watch a factory from two sides: the interfaces a client can
 * enumerate or open by path, and the device's list of child factories. Walks of that list and
 * changes to a factory happen between AcquireDevice and ReleaseDevice, while opening and closing
 * files and stopping the device happen outside that pair.
 */
#include "platform/ks/FilterFactory.h"

#include <gtest/gtest.h>

#include "platform/ks/Device.h"
#include "platform/ks/DeviceInterface.h"
#include "tests/platform/ks/KsFixture.h"

namespace kstest {
namespace {

// A second filter made at run time, as a driver publishes a pin group when its device's
// configuration changes: one category, no pins.
const kernel::Guid kRuntimeCategories[] = {ks::KSCATEGORY_CAPTURE};
// The initializers are positional: the 1 is the number of entries in kRuntimeCategories and has to
// change with that array.
const ks::FilterDescriptor kRuntimeFilter = {
    nullptr, nullptr, ks::KSFILTER_DESCRIPTOR_VERSION, 0, nullptr, 0, nullptr,
    1, kRuntimeCategories, 0, nullptr, 0, nullptr, nullptr};

class FilterFactoryTest : public KsFixture {
 protected:
  ks::Device* TheDevice() { return ks::DeviceFromDeviceObject(m_node->top); }
  // Counts the enabled capture interfaces; the callback returns true so that the enumeration goes
  // on past each one. The expected counts of 0 and 1 rely on the static test filter not being in
  // this category.
  size_t Captures() {
    return ks::EnumerateDeviceInterfaces(ks::KSCATEGORY_CAPTURE,
                                         [](void*, std::u16string_view) { return true; }, nullptr);
  }
  // A failed creation is recorded but does not end the test, so a caller that uses the pointer has
  // to assert that it is not null.
  ks::FilterFactory* CreateRuntimeFactory(uint32_t flags) {
    ks::Device* device = TheDevice();
    ks::FilterFactory* factory = nullptr;
    ks::AcquireDevice(device);
    EXPECT_EQ(ks::CreateFilterFactory(device->FunctionalDeviceObject, &kRuntimeFilter, u"LINE12I", flags,
                                      &factory),
              STATUS_SUCCESS);
    ks::ReleaseDevice(device);
    return factory;
  }
};

TEST_F(FilterFactoryTest, ARunTimeFactoryIsPublishedAndFollowsItsClassState) {
  ks::FilterFactory* factory = CreateRuntimeFactory(0);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(Captures(), 1u);  // the device runs: published at once
  EXPECT_EQ(ks::FilterFactoryGetSymbolicLink(factory).substr(0, 4), u"\\\\?\\");
  EXPECT_NE(ks::FilterFactoryGetSymbolicLink(factory).find(u"\\LINE12I"), std::u16string_view::npos);
  ks::Device* device = TheDevice();
  ks::AcquireDevice(device);
  // The device's factories: the static one, then this one.
  ks::FilterFactory* first = ks::GetFirstChild(device);
  EXPECT_EQ(ks::GetNextSibling(first), factory);
  EXPECT_EQ(ks::GetNextSibling(factory), nullptr);
  EXPECT_EQ(ks::FilterFactorySetDeviceClassesState(factory, false), STATUS_SUCCESS);
  ks::ReleaseDevice(device);
  EXPECT_EQ(Captures(), 0u);
  ks::AcquireDevice(device);
  EXPECT_EQ(ks::FilterFactorySetDeviceClassesState(factory, true), STATUS_SUCCESS);
  // A second factory of the same name is refused.
  ks::FilterFactory* duplicate = nullptr;
  // The name differs from u"LINE12I" only in case, so the collision also shows that names are
  // compared without regard to case.
  EXPECT_EQ(ks::CreateFilterFactory(device->FunctionalDeviceObject, &kRuntimeFilter, u"line12i", 0, &duplicate),
            STATUS_OBJECT_NAME_COLLISION);
  ks::ReleaseDevice(device);
  EXPECT_EQ(Captures(), 1u);
}

TEST_F(FilterFactoryTest, FreeOnStopFactoriesGoWithTheStopOnceTheirFiltersClose) {
  ks::FilterFactory* factory = CreateRuntimeFactory(ks::KSCREATE_ITEM_FREEONSTOP);
  ASSERT_NE(factory, nullptr);
  // The path is copied into a string of the test's own, as it is used again after the factory has
  // been asked to go.
  const std::u16string path(ks::FilterFactoryGetSymbolicLink(factory));
  uint64_t handle = 0;
  ASSERT_EQ(ks::CreateFile(m_process, path, ks::GENERIC_READ, ks::FILE_SHARE_READ, &handle), STATUS_SUCCESS);
  ks::Device* device = TheDevice();
  ks::AcquireDevice(device);
  EXPECT_EQ(ks::FreeObjectCreateItemsByContext(device, factory), STATUS_SUCCESS);  // deferred: a filter is open
  // The factory stays in the list while the open handle needs it, yet the open below must already
  // fail.
  EXPECT_EQ(ks::GetNextSibling(ks::GetFirstChild(device)), factory);
  ks::ReleaseDevice(device);
  uint64_t refused = 0;
  EXPECT_NE(ks::CreateFile(m_process, path, ks::GENERIC_READ, ks::FILE_SHARE_READ, &refused), STATUS_SUCCESS);
  EXPECT_EQ(ks::CloseFile(m_process, handle), STATUS_SUCCESS);  // the last filter: the factory goes
  ks::AcquireDevice(device);
  EXPECT_EQ(ks::GetNextSibling(ks::GetFirstChild(device)), nullptr);
  ks::ReleaseDevice(device);
  // A free-on-stop factory without filters goes with the next Stop.
  CreateRuntimeFactory(ks::KSCREATE_ITEM_FREEONSTOP);
  EXPECT_EQ(m_pnp->StopDevice(m_node), STATUS_SUCCESS);
  // The device is reached through the pointer taken before the stop, so it has to survive
  // StopDevice even though its free-on-stop factory does not.
  ks::AcquireDevice(device);
  EXPECT_EQ(ks::GetNextSibling(ks::GetFirstChild(device)), nullptr);
  ks::ReleaseDevice(device);
  EXPECT_EQ(m_pnp->StartDevice(m_node), STATUS_SUCCESS);
}

}  // namespace
}  // namespace kstest
