// CollectingReceiver.h: a receiver of the device communication object that keeps every set
// it is given, as (id, value) entries, and lets a test wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "devicecontrol/DeviceCommunicationReceiver.h"

namespace ZQ {

class CollectingReceiver : public DeviceCommunicationReceiver {
 public:
  struct Entry {
    int32_t id;
    VariantFast value;
  };

  ZQRESULT OnParamValues(const ParamValuesEx& values) override {
    if (m_onSet) m_onSet();
    std::vector<Entry> set;
    for (uint32_t i = 0; i < values.GetArrayCount(); ++i) {
      const VariantFast entry = values.GetItem(i);
      set.push_back({entry.GetItem(1).GetInt32(), entry.GetItem(0)});
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_sets.push_back(std::move(set));
    m_changed.notify_all();
    return S_OK;
  }
  ZQRESULT OnCommunicationEvent(int32_t) override { return E_FAIL; }

  // Runs on the delivering thread at the start of every set.
  void OnEachSet(std::function<void()> hook) { m_onSet = std::move(hook); }

  std::vector<std::vector<Entry>> Sets() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sets;
  }
  // Waits (up to 10 s of real time, far beyond any run) until `done` holds for the sets.
  bool WaitUntil(const std::function<bool(const std::vector<std::vector<Entry>>&)>& done) {
    std::unique_lock<std::mutex> held(m_lock);
    return m_changed.wait_for(held, std::chrono::seconds(10), [&] { return done(m_sets); });
  }
  // Waits for a value of `id` that `accept` takes, in the sets from index `firstSet` on.
  bool WaitForValue(int32_t id, const std::function<bool(const VariantFast&)>& accept,
                    size_t firstSet = 0) {
    return WaitUntil([&](const std::vector<std::vector<Entry>>& sets) {
      for (size_t i = firstSet; i < sets.size(); ++i) {
        for (const Entry& entry : sets[i]) {
          if (entry.id == id && accept(entry.value)) return true;
        }
      }
      return false;
    });
  }

 private:
  std::function<void()> m_onSet;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::vector<Entry>> m_sets;
};

}  // namespace ZQ
