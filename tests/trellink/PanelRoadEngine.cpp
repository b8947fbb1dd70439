// PanelRoadEngine.cpp: see PanelRoadEngine.h.
#include "tests/trellink/PanelRoadEngine.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "devicecontrol/LRootModuleEngine.h"

namespace trellink {
namespace {

// Builds an engine that avoids full-length waits: PanelRoadEngineFactory returns a maker of
// PanelRoadEngine, which supplies its own clock and pause and creates a QuickPoll, whose pause
// ignores the length asked for.
class QuickPoll : public ZQ::LDeviceCommunicationInterfaceT<1> {
 protected:
  void PollPause(uint32_t) override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
};

class PanelRoadEngine : public ZQ::LRootModuleEngine {
 public:
  PanelRoadEngine()
      : LRootModuleEngine(ZQ::EngineTiming{[this] { return m_now.load(); },
                                           [this](uint32_t ms) {
                                             // A 50 ms pause adds 50 to m_now but sleeps for 1 ms.
                                             m_now += ms;
                                             std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                           }}) {}
  // Shutdown is called here, while m_now still exists: the timing callbacks use it, and members
  // are destroyed before the base destructor runs.
  ~PanelRoadEngine() override { Shutdown(); }

 protected:
  ZQ::RCPtr<ZQ::LDeviceCommunicationBase> CreateDeviceCommunication() override {
    return ZQ::RCPtr<ZQ::LDeviceCommunicationBase>(new QuickPoll);
  }

 private:
  std::atomic<uint32_t> m_now{0};
};

}  // namespace

std::function<ZQ::RCPtr<ZQ::LRootModuleEngine>()> PanelRoadEngineFactory() {
  return [] { return ZQ::RCPtr<ZQ::LRootModuleEngine>(new PanelRoadEngine); };
}

}  // namespace trellink
