// DriverFixture.h: the ASIO driver object on the fake control filter, and a host that records
// what the driver calls back. The same tests build in 64 and in 32 bits.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sondrel/BrevoASIO.h"
#include "tests/sondrel/FakeControlFilter.h"

namespace sondrel::fake {

inline constexpr bool kBits32 = sizeof(void*) == 4;

// What the host saw. ASIO callbacks carry no context: one host at a time.
struct Host {
  std::mutex lock;
  bool timeInfo = true;                // the answer to kAsioSupportsTimeInfo
  int32_t bufferSizeChangeAnswer = 0;  // the answer to kAsioBufferSizeChange
  std::vector<int32_t> indexes;        // every buffer switch's index
  std::vector<uint32_t> flags;         // timeInfo.flags of each switch (time-information mode)
  std::vector<uint64_t> positions;     // the sample position of each switch
  // (selector, value), kAsioSupportsTimeInfo and kAsioSelectorSupported left out.
  std::vector<std::pair<int32_t, int32_t>> messages;
  // The selectors the host answers kAsioSelectorSupported for.
  std::vector<int32_t> supported = {asio::kAsioResetRequest, asio::kAsioBufferSizeChange};
  std::vector<double> rates;           // sampleRateDidChange
  std::function<void()> duringSwitch;  // runs inside the next buffer switch, once
  asio::IASIO* callsOutputReady = nullptr;  // set: every switch ends with its outputReady
  std::function<void()> onReset;      // runs inside the next reset request, once

  size_t Switches() {
    std::lock_guard<std::mutex> guard(lock);
    return indexes.size();
  }
  std::vector<std::pair<int32_t, int32_t>> Messages() {
    std::lock_guard<std::mutex> guard(lock);
    return messages;
  }
};
inline Host* g_host = nullptr;

inline void OnSwitch(int32_t index, uint32_t flags, uint64_t position) {
  std::function<void()> during;
  asio::IASIO* driver = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_host->lock);
    g_host->indexes.push_back(index);
    g_host->flags.push_back(flags);
    g_host->positions.push_back(position);
    during = std::exchange(g_host->duringSwitch, nullptr);
    driver = g_host->callsOutputReady;
  }
  if (during) during();
  if (driver != nullptr) (void)driver->outputReady();
}

inline asio::ASIOCallbacks HostCallbacks() {
  asio::ASIOCallbacks callbacks{};
  callbacks.bufferSwitch = [](int32_t index, asio::ASIOBool) { OnSwitch(index, 0, 0); };
  callbacks.sampleRateDidChange = [](asio::ASIOSampleRate rate) {
    std::lock_guard<std::mutex> guard(g_host->lock);
    g_host->rates.push_back(rate);
  };
  callbacks.asioMessage = [](int32_t selector, int32_t value, void*, double*) -> int32_t {
    std::function<void()> onReset;
    int32_t answer = 1;
    {
      std::lock_guard<std::mutex> guard(g_host->lock);
      if (selector == asio::kAsioSupportsTimeInfo) return g_host->timeInfo ? 1 : 0;
      if (selector == asio::kAsioSelectorSupported) {
        return std::count(g_host->supported.begin(), g_host->supported.end(), value) != 0 ? 1 : 0;
      }
      g_host->messages.emplace_back(selector, value);
      if (selector == asio::kAsioBufferSizeChange) answer = g_host->bufferSizeChangeAnswer;
      if (selector == asio::kAsioResetRequest) onReset = std::exchange(g_host->onReset, nullptr);
    }
    if (onReset) onReset();
    return answer;
  };
  callbacks.bufferSwitchTimeInfo = [](asio::ASIOTime* time, int32_t index, asio::ASIOBool) -> asio::ASIOTime* {
    OnSwitch(index, time->timeInfo.flags, asio::ToUInt64(time->timeInfo.samplePosition));
    return nullptr;
  };
  return callbacks;
}

class RecordingDesktop final : public IDesktop {
 public:
  bool RaiseWindowOfClass(const char* windowClass) override {
    raised.push_back(windowClass);
    return windowExists;
  }
  bool StartProgram(const char* path) override {
    started.push_back(path);
    return true;
  }
  bool windowExists = false;
  std::vector<std::string> raised;
  std::vector<std::string> started;
};

class DriverFixture : public testing::Test {
 protected:
  DriverFixture() { g_host = &host; }
  ~DriverFixture() override {
    Release();
    g_host = nullptr;
  }

  // The driver object as the class factory makes it, on this fixture's environment.
  asio::IASIO& Create() {
    DriverEnvironment environment;
    environment.services = &filter;
    environment.makeBinding = [this](const char*) { return filter.MakeBinding(); };
    environment.desktop = &desktop;
    environment.milliseconds = [this] { return milliseconds.load(); };
    object = new BrevoASIO(nullptr, std::move(environment));
    void* driver = nullptr;
    EXPECT_EQ(object->NonDelegatingQueryInterface(CLSID_BrevoASIO, &driver), com::S_OK);
    this->driver = static_cast<asio::IASIO*>(driver);
    return *this->driver;
  }
  void Release() {
    if (driver != nullptr) driver->Release();
    driver = nullptr;
    object = nullptr;
  }
  // Buffers for the channels given ({isInput, channel}).
  asio::ASIOError CreateBuffers(std::vector<asio::ASIOBufferInfo>& infos, int32_t frames) {
    return driver->createBuffers(infos.data(), int32_t(infos.size()), frames, &callbacks);
  }
  // Runs one buffer switch: the driver moves to `half` and the host is called.
  void Switch(uint32_t half) {
    const size_t before = host.Switches();
    filter.SignalHalf(object->MasterSlot(), half);
    ASSERT_TRUE(filter.WaitUntil([&] { return host.Switches() > before; }));
  }

  ControlFilter filter;
  Host host;
  asio::ASIOCallbacks callbacks = HostCallbacks();
  RecordingDesktop desktop;
  std::atomic<uint32_t> milliseconds{5000};
  BrevoASIO* object = nullptr;
  asio::IASIO* driver = nullptr;
};

}  // namespace sondrel::fake
