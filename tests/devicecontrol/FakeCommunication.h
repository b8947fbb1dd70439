// FakeCommunication.h: a device communication object without a library for the root module
// and engine tests. It logs every call that reaches the device's side as a line of text,
// answers from fields the test sets, and lets the test script the two device searches. Any
// thread may call it (the engine's loop does).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "devicecontrol/LDeviceCommunicationBase.h"

namespace ZQ {

class FakeCommunication : public LDeviceCommunicationBase {
 public:
  // One answer of a device search: its result and the list it gives.
  struct SearchAnswer {
    ZQRESULT result = 0;
    std::vector<int32_t> devices;
  };

  static VariantBase Device(int32_t number) {
    VariantBase device;
    device.SetInt32(number);
    return device;
  }

  int32_t GetInterfaceKind() const override { return 1; }
  ZQRESULT Open() override { return Log("open"), openResult; }

  ZQRESULT ConnectDevice(const VariantBase& device) override {
    std::lock_guard<std::mutex> guard(m_lock);
    LogLocked("connect " + std::to_string(device.GetInt32()));
    const ZQRESULT result = connectResults.empty() ? 0 : connectResults.front();
    if (!connectResults.empty()) connectResults.pop_front();
    connected = result >= 0;
    return result;
  }
  ZQRESULT DisconnectDevice() override {
    std::lock_guard<std::mutex> guard(m_lock);
    LogLocked("disconnect");
    if (!keepsConnection) connected = false;
    return 0;
  }
  bool IsDeviceConnected(bool, uint32_t) override {
    std::lock_guard<std::mutex> guard(m_lock);
    return connected;
  }
  ZQRESULT GetDeviceInfo(const VariantBase& device, DeviceInfo& info) override {
    std::lock_guard<std::mutex> guard(m_lock);
    info = DeviceInfo{};
    for (int32_t present : presentDevices) {
      if (present == device.GetInt32()) info.bytes[kDeviceInfoPresentOffset] = 1;
    }
    return 0;
  }

  ZQRESULT GetParamValue(const ParamDescriptor& parameter, VariantFast& value) override {
    std::lock_guard<std::mutex> guard(m_lock);
    LogLocked("get " + std::to_string(parameter.id));
    // As the library fails: the value is left as it was.
    if (parameter.id == failingGetId) return E_FAIL;
    value.Clear();
    if (parameter.id == kParamInterfaceVersion) value.SetUInt32(interfaceVersion);
    if (parameter.id == -3) value.SetString("device key");
    return 0;
  }
  ZQRESULT SetParamValue(const ParamDescriptor& parameter, const VariantFast& value) override {
    std::lock_guard<std::mutex> guard(m_lock);
    LogLocked("set " + std::to_string(parameter.id) + " " + Text(value));
    return setResult;
  }
  ZQRESULT RequestParamRanges(const ParamRangesT<VariantFast>& ranges) override {
    const VariantFast range = ranges.GetItem(0);
    return Log("ranges " + std::to_string(range.GetItem(0).GetInt32()) + " " +
               std::to_string(range.GetItem(1).GetInt32())),
           0;
  }
  ZQRESULT RequestParamValuesFromArray(const ParamDescriptor& parameter) override {
    return Log("request " + std::to_string(parameter.id) + " " + Text(parameter.descriptor)), 0;
  }
  ZQRESULT RequestParamValues(const ParamDescriptorsT<VariantFast>& descriptors) override {
    std::string line = "request";
    for (uint32_t i = 0; i < descriptors.GetArrayCount(); ++i) {
      line += " " + std::to_string(descriptors.GetItem(i).GetItem(0).GetInt32());
    }
    return Log(line), requestResult;
  }

  ZQRESULT FindDevices(const Array<kernel::Guid>&, Array<VariantBase>& devices) override {
    devices.RemoveAll();
    std::lock_guard<std::mutex> guard(m_lock);
    LogLocked("find");
    for (int32_t device : foundDevices) devices.Add(Device(device));
    return findResult;
  }
  // A full search: the next scripted answer (an empty script answers 0 and no device).
  ZQRESULT SearchDevices(const Array<kernel::Guid>&, Array<VariantBase>& devices, int32_t,
                         int32_t) override {
    return Answer("search", devices);
  }
  // A wait pass: the next scripted answer, 1 (no change) when none is left.
  ZQRESULT WaitForDeviceListChange(const Array<kernel::Guid>&, Array<VariantBase>& devices,
                                   uint32_t timeoutMs, int32_t, int32_t, int32_t, int32_t,
                                   int32_t) override {
    return Answer("wait " + std::to_string(timeoutMs), devices);
  }

  // Hands `values` to the receiver as the worker would, when delivery is on.
  void Deliver(const ParamValuesEx& values) {
    if (IsDeliveryEnabled() && GetReceiver() != nullptr) GetReceiver()->OnParamValues(values);
  }
  // Receives `values` from the library: numbered as the worker's queue numbers them, and
  // held until DeliverReceived.
  void Receive(const ParamValuesEx& values) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_received.emplace_back(++m_receivedCount, values);
  }
  // Hands every set received and not delivered yet to the receiver, with its number.
  void DeliverReceived() {
    std::deque<std::pair<uint64_t, ParamValuesEx>> sets;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      sets.swap(m_received);
    }
    for (const auto& [sequence, values] : sets) {
      if (IsDeliveryEnabled() && GetReceiver() != nullptr)
        GetReceiver()->OnParamValuesReceived(values, sequence);
    }
  }
  uint64_t LastReceivedSequence() const override {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_receivedCount;
  }

  void Log(const std::string& line) {
    std::lock_guard<std::mutex> guard(m_lock);
    LogLocked(line);
  }
  std::vector<std::string> TakeLog() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> log;
    log.swap(m_log);
    return log;
  }
  // Waits (up to 10 s of real time, far beyond any run) until the log holds `count` lines.
  bool WaitForLog(size_t count) {
    std::unique_lock<std::mutex> held(m_lock);
    return m_changed.wait_for(held, std::chrono::seconds(10), [&] { return m_log.size() >= count; });
  }
  // Runs on the calling thread each time the log reaches `count` lines or more.
  void OnLogCount(size_t count, std::function<void()> action) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_limit = count;
    m_onLimit = std::move(action);
  }

  // Answers; guarded by the fake's lock where the loop reads them.
  ZQRESULT openResult = 0;
  std::deque<ZQRESULT> connectResults;  // then 0
  bool connected = false;
  bool keepsConnection = false;  // a disconnect leaves the device connected
  std::vector<int32_t> presentDevices;
  uint32_t interfaceVersion = 1;
  int32_t failingGetId = INT32_MIN;  // a read of this id fails
  ZQRESULT setResult = 0;
  ZQRESULT requestResult = 0;
  ZQRESULT findResult = 0;
  std::vector<int32_t> foundDevices;
  std::deque<SearchAnswer> searches;
  std::deque<SearchAnswer> waits;
  std::mutex& Lock() { return m_lock; }

 private:
  static std::string Text(const VariantFast& value) {
    switch (value.GetType()) {
      case VariantType::Empty: return "empty";
      case VariantType::String: return value.GetString();
      case VariantType::Double: return std::to_string(int64_t(value.GetDouble()));
      default: return std::to_string(value.GetInt64());
    }
  }
  ZQRESULT Answer(const std::string& line, Array<VariantBase>& devices) {
    std::lock_guard<std::mutex> guard(m_lock);
    const bool search = line == "search";
    std::deque<SearchAnswer>& script = search ? searches : waits;
    SearchAnswer answer;
    if (script.empty()) {
      answer.result = search ? 0 : 1;
      for (uint32_t i = 0; i < devices.GetCount(); ++i) answer.devices.push_back(devices.GetAt(i).GetInt32());
    } else {
      answer = script.front();
      script.pop_front();
    }
    devices.RemoveAll();
    for (int32_t device : answer.devices) devices.Add(Device(device));
    LogLocked(line);
    return answer.result;
  }
  void LogLocked(const std::string& line) {
    m_log.push_back(line);
    m_changed.notify_all();
    if (m_onLimit && m_log.size() >= m_limit) {
      auto action = std::move(m_onLimit);
      m_onLimit = nullptr;
      action();
    }
  }

  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<std::pair<uint64_t, ParamValuesEx>> m_received;
  uint64_t m_receivedCount = 0;
  std::vector<std::string> m_log;
  size_t m_limit = 0;
  std::function<void()> m_onLimit;
};

}  // namespace ZQ
