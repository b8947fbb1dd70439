// QuiescenceStressTest.cpp: no callback of the library runs or is pending once
// QORI_DisconnectDevice or QORI_ReleaseAll has returned, while the library delivers as fast as
// it can and several threads connect and disconnect at once. Each registration's context is
// freed right after the call returns, so a late callback is also a use after free for the
// sanitizers; scripts/test runs this suite under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "devicecontrol/TrellinkInterface.h"

namespace trellink {
namespace {

constexpr int kThreads = 4;
constexpr int kRoundsPerThread = 60;
constexpr int kCallsBeforeLetGo = 3;

struct Registration {
  std::atomic<bool> alive{true};
  std::atomic<int> calls{0};
  std::atomic<int>* late = nullptr;
  // For the callback that disconnects its own device from inside.
  QORI::TrellinkInterface* binding = nullptr;
  const QORI::VariantBase* device = nullptr;
  std::atomic<bool> disconnectedInside{false};
};

int32_t Callback(void* context, const ZQ::IVariant*, const ZQ::IVariant*) {
  auto* registration = static_cast<Registration*>(context);
  if (!registration->alive.load()) registration->late->fetch_add(1);
  registration->calls.fetch_add(1);
  return 0;
}

int32_t DisconnectingCallback(void* context, const ZQ::IVariant* device, const ZQ::IVariant* values) {
  Callback(context, device, values);
  auto* registration = static_cast<Registration*>(context);
  if (registration->calls.load() == kCallsBeforeLetGo) {
    registration->binding->DisconnectDevice(*registration->device);  // from inside: no deadlock
    registration->disconnectedInside.store(true);
  }
  return 0;
}

QORI::VariantBase Device(int thread, int round) {
  uint8_t bytes[kQoriDeviceIdValueBytes] = {uint8_t(thread), uint8_t(round), uint8_t(round >> 8)};
  QORI::VariantBase device;
  device.SetBuffer(bytes, sizeof bytes);
  return device;
}

enum class LetGoAt { WhileAsking, AfterAsking, FromInside };

// Connects `device`, asks for values as fast as it can, lets go (letGo, or the callback
// itself disconnects) and frees the registration's context at once.
template <class LetGo>
void Round(QORI::TrellinkInterface& binding, const QORI::VariantBase& device, LetGoAt at,
           std::atomic<int>& late, LetGo&& letGo) {
  const bool fromInside = at == LetGoAt::FromInside;
  auto* registration = new Registration;
  registration->late = &late;
  registration->binding = &binding;
  registration->device = &device;
  ASSERT_EQ(binding.ConnectDevice(device, fromInside ? &DisconnectingCallback : &Callback, registration),
            kQoriOk);
  std::atomic<bool> stop{false};
  std::thread requester([&] {
    while (!stop.load()) binding.RequestParamValuesFromArray(device, {kQoriParamInterfaceVersion, {}});
  });
  while (registration->calls.load() < kCallsBeforeLetGo) std::this_thread::yield();
  if (fromInside) {
    while (!registration->disconnectedInside.load()) std::this_thread::yield();
  } else if (at == LetGoAt::WhileAsking) {
    letGo();
  }
  stop.store(true);
  requester.join();
  if (at == LetGoAt::AfterAsking) letGo();  // answers are still queued
  registration->alive.store(false);
  delete registration;
}

TEST(QuiescenceStressTest, NoCallbackAfterDisconnectWhileOtherThreadsConnectAndDisconnect) {
  QORI::TrellinkInterface binding(TRELLINK_LIBRARY_PATH);
  ASSERT_TRUE(binding.IsLoaded());
  std::atomic<int> late{0};
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      for (int round = 0; round < kRoundsPerThread; ++round) {
        const QORI::VariantBase device = Device(thread, round);
        Round(binding, device, round % 2 == 1 ? LetGoAt::FromInside : LetGoAt::WhileAsking, late,
              [&] { binding.DisconnectDevice(device); });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(late.load(), 0);
}

TEST(QuiescenceStressTest, NoCallbackAfterTheLastBindingReleasedAll) {
  std::atomic<int> late{0};
  for (int round = 0; round < kRoundsPerThread; ++round) {
    auto binding = std::make_unique<QORI::TrellinkInterface>(TRELLINK_LIBRARY_PATH);
    const QORI::VariantBase device = Device(0, round);
    Round(*binding, device, LetGoAt::AfterAsking, late, [&] { binding.reset(); });
  }
  EXPECT_EQ(late.load(), 0);
}

}  // namespace
}  // namespace trellink
