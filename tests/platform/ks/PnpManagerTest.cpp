#include "platform/ks/PnpManager.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/kernel/Pool.h"
#include "platform/kernel/Registry.h"
#include "platform/ks/DeviceInterface.h"
#include "tests/platform/ks/KsFixture.h"

namespace kstest {
namespace {

class PnpManagerTest : public KsFixture {
 protected:
  size_t Interfaces(const kernel::Guid& category) {
    return ks::EnumerateDeviceInterfaces(category, [](void*, std::u16string_view) { return true; },
                                         nullptr);
  }
};

TEST_F(PnpManagerTest, PlugAddsAndStartsTheDeviceThroughItsDispatch) {
  const std::vector<std::string> expected = {"DriverEntry", "Add", "QueryCapabilities", "Start",
                                             "PostStart"};
  EXPECT_EQ(Log().calls, expected);
  EXPECT_EQ(m_node->capabilities.SurpriseRemovalOK, 1u);
  // Start reached the controller through the stack the layer built (the device below).
  EXPECT_EQ(Log().startVendorId, devices::fixtures::product::kVendorId);
  // The service key exists for the driver to write under.
  kernel::ScopedKey key;
  EXPECT_EQ(kernel::OpenKey(key.Receive(), KEY_READ,
                            u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KsTest"),
            STATUS_SUCCESS);
}

TEST_F(PnpManagerTest, InterfacesEnumerateByClassAndVanishWhenTheDeviceStops) {
  EXPECT_EQ(Interfaces(ks::KSCATEGORY_AUDIO), 1u);
  EXPECT_EQ(Interfaces(ks::KSCATEGORY_RENDER), 1u);
  EXPECT_EQ(Interfaces(ks::KSCATEGORY_CAPTURE), 0u);
  EXPECT_EQ(FilterPath(),
            u"\\\\?\\usb#vid_1f3c&pid_0a27#6&1f3c0a27&0&1#{6994ad04-93ef-11d0-a3cc-00a0c9223196}"
            u"\\{3C5E8A11-7F21-4B9D-912E-5A6B7C8D9E0F}");
  // The interface's registry key is there for the driver's values.
  kernel::ScopedKey key;
  EXPECT_EQ(ks::OpenDeviceInterfaceRegistryKey(FilterPath(), KEY_WRITE, key.Receive()), STATUS_SUCCESS);
  const std::u16string path = FilterPath();
  EXPECT_EQ(m_pnp->StopDevice(m_node), STATUS_SUCCESS);
  EXPECT_EQ(Interfaces(ks::KSCATEGORY_AUDIO), 0u);
  uint64_t handle = 0;
  EXPECT_EQ(ks::CreateFile(m_process, path, ks::GENERIC_READ, ks::FILE_SHARE_READ, &handle),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(m_pnp->StartDevice(m_node), STATUS_SUCCESS);
  EXPECT_EQ(Interfaces(ks::KSCATEGORY_AUDIO), 1u);
  EXPECT_TRUE(Log().Saw("QueryStop"));
  EXPECT_TRUE(Log().Saw("Stop"));
}

// A Kernel Streaming device leaves share modes to its driver: an open without sharing and
// a shared one stand together. A device flagged exclusive enforces them.
TEST_F(PnpManagerTest, ShareModesBindOnlyOnAnExclusiveDevice) {
  uint64_t exclusive = 0, other = 0;
  ASSERT_EQ(ks::CreateFile(m_process, FilterPath(), ks::GENERIC_READ, 0, &exclusive), STATUS_SUCCESS);
  ASSERT_EQ(ks::CreateFile(m_process, FilterPath(), ks::GENERIC_READ, 0, &other), STATUS_SUCCESS);
  EXPECT_EQ(ks::CloseFile(m_process, other), STATUS_SUCCESS);
  EXPECT_EQ(ks::CloseFile(m_process, exclusive), STATUS_SUCCESS);

  m_node->top->Flags |= kernel::DO_EXCLUSIVE;
  ASSERT_EQ(ks::CreateFile(m_process, FilterPath(), ks::GENERIC_READ, 0, &exclusive), STATUS_SUCCESS);
  EXPECT_EQ(ks::CreateFile(m_process, FilterPath(), ks::GENERIC_READ, ks::FILE_SHARE_READ, &other),
            STATUS_SHARING_VIOLATION);
  EXPECT_EQ(ks::CloseFile(m_process, exclusive), STATUS_SUCCESS);
  ASSERT_EQ(ks::CreateFile(m_process, FilterPath(), ks::GENERIC_READ, ks::FILE_SHARE_READ, &other),
            STATUS_SUCCESS);
  EXPECT_EQ(ks::CreateFile(m_process, FilterPath(), ks::GENERIC_READ, 0, &exclusive),
            STATUS_SHARING_VIOLATION);
  EXPECT_EQ(ks::CloseFile(m_process, other), STATUS_SUCCESS);
  m_node->top->Flags &= ~kernel::DO_EXCLUSIVE;
}

TEST_F(PnpManagerTest, RemoveIsRefusedWhileHandlesAreOpen) {
  const uint64_t filter = OpenFilter();
  EXPECT_EQ(m_pnp->RemoveDevice(m_node), STATUS_DEVICE_BUSY);
  EXPECT_TRUE(Log().Saw("CancelRemove"));
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
  Log().calls.clear();
  EXPECT_EQ(m_pnp->RemoveDevice(m_node), STATUS_SUCCESS);
  m_node = nullptr;
  const std::vector<std::string> expected = {"QueryRemove", "Stop", "Remove"};
  EXPECT_EQ(Log().calls, expected);
}

TEST_F(PnpManagerTest, SurpriseRemovalWithOpenHandlesAndQueuedFramesRemovesAfterTheLastClose) {
  const uint64_t filter = OpenFilter();
  const uint64_t pin = CreateSinkPin(filter);
  EXPECT_EQ(SetState(pin, ks::KsState::Run), STATUS_SUCCESS);
  UserArena::Buffer data = m_arena->Allocate(128);
  ks::KsStreamHeader64 header{};
  header.Size = sizeof header;
  header.FrameExtent = header.DataUsed = 128;
  header.Data = data.address;
  Completion queued;
  EXPECT_EQ(Send(pin, ks::IOCTL_KS_WRITE_STREAM, {}, 0, m_arena->Put(header), sizeof header, &queued),
            STATUS_PENDING);
  const ks::KsProperty wait{kTestSet, kWait, ks::KSPROPERTY_TYPE_GET};
  Completion waiting;
  EXPECT_EQ(Send(filter, ks::IOCTL_KS_PROPERTY, m_arena->Put(wait), 24, m_arena->Allocate(4), 4, &waiting),
            STATUS_PENDING);
  EXPECT_GT(m_process->LockedPages(), 0);

  Log().calls.clear();
  m_pdo->RemoveDevice();  // gone from the bus
  m_pnp->UnplugDevice(m_node);
  EXPECT_EQ(Log().calls, std::vector<std::string>{"SurpriseRemoval"});
  EXPECT_EQ(FilterPath(), u"");  // its interfaces are disabled at once

  // The open handles still reach the driver; new streams are refused.
  uint32_t value = 0;
  EXPECT_EQ(Property(filter, kTestSet, kValue, ks::KSPROPERTY_TYPE_GET, &value, 4), STATUS_SUCCESS);
  Completion refused;
  EXPECT_EQ(Send(pin, ks::IOCTL_KS_WRITE_STREAM, {}, 0, m_arena->Put(header), sizeof header, &refused),
            STATUS_DEVICE_NOT_CONNECTED);

  EXPECT_EQ(ks::CloseFile(m_process, pin), STATUS_SUCCESS);
  EXPECT_EQ(queued.status, STATUS_CANCELLED);
  EXPECT_FALSE(Log().Saw("Remove"));
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
  EXPECT_EQ(waiting.status, STATUS_CANCELLED);
  // Remove comes after the last close, with Stop first since the device had started.
  const std::vector<std::string> tail(Log().calls.end() - 2, Log().calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Stop", "Remove"}));
  EXPECT_EQ(m_process->LockedPages(), 0);
  m_node = nullptr;
}

TEST_F(PnpManagerTest, TheLastCloseRacingAnUnplugRemovesTheDeviceOnce) {
  const uint64_t filter = OpenFilter();
  kernel::Event gate;
  Log().gates = {{"SurpriseRemoval", &gate}};
  Worker unplug(m_pdo->DeviceObject(), [&] { m_pnp->UnplugDevice(m_node); });
  kernel::Executive::RunUntilIdle();  // the unplug holds the device while its driver works
  Worker close(m_pdo->DeviceObject(),
               [&] { EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS); });
  kernel::Executive::RunUntilIdle();  // the last close gets as far as it can meanwhile
  gate.Set();
  kernel::Executive::RunUntilIdle();
  EXPECT_TRUE(unplug.Done());
  EXPECT_TRUE(close.Done());
  EXPECT_EQ(std::count(Log().calls.begin(), Log().calls.end(), "Remove"), 1);
  m_node = nullptr;
}

TEST_F(PnpManagerTest, AnOpenUnderWayHoldsOffTheRemovalOfAnUnpluggedDevice) {
  const std::u16string path = FilterPath();
  kernel::Event gate;
  Log().gates = {{"FilterCreate", &gate}};
  uint64_t filter = 0;
  NTSTATUS opened = STATUS_PENDING;
  Worker open(m_pdo->DeviceObject(), [&] {
    opened = ks::CreateFile(m_process, path, ks::GENERIC_READ, ks::FILE_SHARE_READ, &filter);
  });
  kernel::Executive::RunUntilIdle();  // the open waits in the driver's filter Create
  m_pnp->UnplugDevice(m_node);
  EXPECT_FALSE(Log().Saw("Remove"));
  gate.Set();
  kernel::Executive::RunUntilIdle();
  EXPECT_EQ(opened, STATUS_SUCCESS);
  EXPECT_FALSE(Log().Saw("Remove"));
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
  EXPECT_TRUE(Log().Saw("Remove"));
  m_node = nullptr;
}

TEST_F(PnpManagerTest, AFailedStartLeavesNoDevice) {
  m_pnp->UnplugDevice(m_node);
  m_node = nullptr;
  Log().failStart = true;
  ks::DeviceNode* node = nullptr;
  EXPECT_EQ(m_pnp->PlugDevice(m_driver, m_pdo->DeviceObject(), {0x1F3C, 0x0A27, 2}, &node),
            STATUS_DEVICE_DATA_ERROR);
  EXPECT_EQ(node, nullptr);
  EXPECT_TRUE(Log().Saw("Remove"));
  EXPECT_EQ(FilterPath(), u"");
}

// The pool refusing the IRP of a removal does not keep the removal from the driver: the
// device is removed through its dispatch as ever, and nothing of it is left. Before, the
// manager sent nothing, deleted the node and answered success, with the driver's device
// still attached to the bus device and its pool blocks left behind.
TEST_F(PnpManagerTest, ARemovalGoesToTheDriverWhenThePoolRefusesItsIrp) {
  const kernel::PoolTag irpTag = kernel::MakePoolTag("Irp ");
  enum class Call { Unplug, Remove, FailedPlug };
  struct Case {
    const char* name;
    Call call;
    size_t refused;  // the n-th IRP of the call refused, 0 every one
    std::vector<std::string> calls;  // what the driver saw of the call
  };
  const Case cases[] = {
      {"the surprise removal's", Call::Unplug, 1, {"SurpriseRemoval", "Stop", "Remove"}},
      {"the removal's after an unplug", Call::Unplug, 2, {"SurpriseRemoval", "Stop", "Remove"}},
      {"both of an unplug", Call::Unplug, 0, {"SurpriseRemoval", "Stop", "Remove"}},
      {"the removal's after a query", Call::Remove, 2, {"QueryRemove", "Stop", "Remove"}},
      // The capabilities query fails for want of an IRP, and the removal that undoes the
      // device's Add still goes.
      {"every one of a plug", Call::FailedPlug, 0, {"Add", "Remove"}},
  };
  m_pnp->UnplugDevice(m_node);
  m_node = nullptr;
  const size_t withoutDevice = kernel::PoolLiveBlocks();
  auto refuse = [&](size_t n) {
    if (n == 0) {
      kernel::FailEveryAllocation(irpTag);
    } else {
      kernel::FailNthAllocation(irpTag, n);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " IRP refused");
    ks::DeviceNode* node = nullptr;
    if (c.call != Call::FailedPlug) {
      ASSERT_EQ(m_pnp->PlugDevice(m_driver, m_pdo->DeviceObject(), {0x1F3C, 0x0A27, 1}, &node),
                STATUS_SUCCESS);
    }
    Log().calls.clear();
    kernel::ResetPoolStatistics();
    refuse(c.refused);
    switch (c.call) {
      case Call::Unplug:
        m_pnp->UnplugDevice(node);
        break;
      case Call::Remove:
        EXPECT_EQ(m_pnp->RemoveDevice(node), STATUS_SUCCESS);
        break;
      case Call::FailedPlug:
        EXPECT_EQ(m_pnp->PlugDevice(m_driver, m_pdo->DeviceObject(), {0x1F3C, 0x0A27, 1}, &node),
                  STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(node, nullptr);
        break;
    }
    kernel::ClearPoolFaults();
    EXPECT_GE(kernel::GetPoolTagStats(irpTag).failures, 1u);  // the refusal did happen
    EXPECT_EQ(Log().calls, c.calls);
    EXPECT_EQ(m_pnp->FindNode(m_pdo->DeviceObject()), nullptr);
    EXPECT_EQ(FilterPath(), u"");
    EXPECT_EQ(kernel::PoolLiveBlocks(), withoutDevice);  // nothing of the device is left
  }
}

// The pool refusing the IRP of a handle's cleanup or close does not keep it from the driver:
// the pin and filter close through their dispatch, their objects go, and the removal of the
// unplugged device waits for that last close. Before, the I/O manager dropped the IRP and
// still counted the handle closed: the driver never heard of the close, its objects leaked,
// and the device was removed under a live filter.
TEST_F(PnpManagerTest, AHandleClosesThroughTheDriverWhenThePoolRefusesItsIrps) {
  const kernel::PoolTag irpTag = kernel::MakePoolTag("Irp ");
  const struct {
    const char* name;
    size_t refused;  // the n-th IRP of the closes refused, 0 every one (the removal's too)
  } cases[] = {
      {"the pin's cleanup", 1}, {"the pin's close", 2},  {"the filter's cleanup", 3},
      {"the filter's close", 4}, {"every", 0},
  };
  const std::vector<std::string> closes = {"PinClose 0", "FilterClose", "Stop", "Remove"};
  m_pnp->UnplugDevice(m_node);
  m_node = nullptr;
  const size_t withoutDevice = kernel::PoolLiveBlocks();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " IRP refused");
    ks::DeviceNode* node = nullptr;
    ASSERT_EQ(m_pnp->PlugDevice(m_driver, m_pdo->DeviceObject(), {0x1F3C, 0x0A27, 1}, &node),
              STATUS_SUCCESS);
    const uint64_t filter = OpenFilter();
    const uint64_t pin = CreateSinkPin(filter);
    m_pnp->UnplugDevice(node);  // the removal waits for the last close
    Log().calls.clear();
    kernel::ResetPoolStatistics();
    if (c.refused == 0) {
      kernel::FailEveryAllocation(irpTag);
    } else {
      kernel::FailNthAllocation(irpTag, c.refused);
    }
    EXPECT_EQ(ks::CloseFile(m_process, pin), STATUS_SUCCESS);
    EXPECT_EQ(m_pnp->FindNode(m_pdo->DeviceObject()), node);  // the filter holds it
    EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
    kernel::ClearPoolFaults();
    EXPECT_GE(kernel::GetPoolTagStats(irpTag).failures, 1u);  // the refusal did happen
    EXPECT_EQ(Log().calls, closes);
    EXPECT_EQ(m_pnp->FindNode(m_pdo->DeviceObject()), nullptr);
    EXPECT_EQ(kernel::PoolLiveBlocks(), withoutDevice);  // the pin and filter were freed
  }
}

TEST_F(PnpManagerTest, PowerChangesReachTheDevice) {
  EXPECT_EQ(m_pnp->SetDevicePower(m_node, ks::DevicePowerState::D3), STATUS_SUCCESS);
  EXPECT_EQ(m_pnp->SetDevicePower(m_node, ks::DevicePowerState::D0), STATUS_SUCCESS);
  EXPECT_TRUE(Log().Saw("SetPower 1->4"));
  EXPECT_TRUE(Log().Saw("SetPower 4->1"));
}

}  // namespace
}  // namespace kstest
