// LDeviceCommunicationInterfaceT.h: the device communication object the engine creates:
// LDeviceCommunicationBase with opening the library, connecting with a callback, and the
// worker thread that delivers the values the library reports.
//
// Open reads SoftwarePath and DeviceInterfaceLib from the driver key (in the registry view
// of this build, trellink/PackageRegistry.h) and binds the library at SoftwarePath\DeviceInterfaceLib, or
// beside the executable when DeviceInterfaceLib is missing. A library that does not load
// still gives a binding (whose calls answer -1): Open fails only when no binding object can
// be made.
//
// Receiving: the library calls OnParamValuesCallback on its own thread; the callback copies
// the values into a new counted set, queues it and signals the values event, and never waits
// for the receiver. The queue keeps at most kMaxQueuedSets sets: a set that arrives when it
// is full drops the oldest one. Each set is numbered as it is queued (LastReceivedSequence)
// and handed on with its number. The worker thread (an event-gated threader) wakes on the
// event and, under the drain lock, while delivery is enabled and a receiver is set, hands
// the queued sets one by one to the receiver's OnParamValuesReceived. Sets that arrive while
// delivery is disabled stay queued, and the first wake after it is enabled again delivers them.
// SetDeliveryEnabled(false) returns only after a drain in progress has finished; called by
// the receiver from inside its OnParamValues, it returns at once and the drain stops after
// that call.
//
// Lifetime: the object is created with new and held by counted pointers. Its threader holds
// a counted reference to it (the parameter of every run), counted as an internal reference.
// When the last outside reference goes, the object first disconnects every device it
// connected, so that no callback of the library runs or is pending, and only then stops the
// worker and releases the queue and the events (the library's callback would otherwise reach
// a queue being destroyed).
// Locks, outer to inner: drain, queue; the member lock of the base is never held with them.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "devicecontrol/LDeviceCommunicationBase.h"
#include "zq/base/FastMutex.h"
#include "zq/base/RCPtrQueue.h"
#include "zq/base/Wrapper.h"
#include "zq/system/EventGatedThreader.h"
#include "zq/system/LEvent.h"
#include "zq/system/ThreadWorker.h"

namespace ZQ {

using ParamValuesSet = LWrapper<ParamValuesEx, LRefCountedObject>;

// A set as received, with its number in the order of receipt.
struct ReceivedValuesSet : ParamValuesSet {
  uint64_t sequence = 0;
};

// Sets the queue keeps at most (a ring of 256 slots, one always free).
inline constexpr uint32_t kMaxQueuedSets = 255;

template <int Kind>
class LDeviceCommunicationInterfaceT : public LDeviceCommunicationBase {
 public:
  LDeviceCommunicationInterfaceT();
  ~LDeviceCommunicationInterfaceT() override;

  int32_t GetInterfaceKind() const override { return Kind; }
  // Already open: 1. Else reads the registry and creates the binding: 0, or E_FAIL.
  ZQRESULT Open() override;
  void SetDeliveryEnabled(bool on) override;
  // Remembers the device (also when the library refuses it) and connects it with
  // OnParamValuesCallback and this object. -1 without a binding.
  ZQRESULT ConnectDevice(const VariantBase& device) override;
  // Has no behaviour: E_FAIL.
  virtual ZQRESULT UnsupportedOperation(int32_t argument);

  // The library's callback (C calling convention); the device id is not used.
  static int32_t OnParamValuesCallback(void* context, const IVariant* device, const IVariant* values);

  // Sets waiting for the worker.
  uint32_t GetQueuedCount() const;
  uint64_t LastReceivedSequence() const override;

  ZQRESULT ReleaseInternalReferences() override;

 private:
  struct MemberData {
    class LDeviceCommunicationThreadWorker : public LThreadWorker {
     public:
      explicit LDeviceCommunicationThreadWorker(MemberData* members) : m_members(members) {}
      int32_t Run(const ConstRCPtr<LRefCountedObject>& parameter) override;

     private:
      MemberData* const m_members;
    };

    explicit MemberData(LDeviceCommunicationInterfaceT* owner);

    RCPtr<LEventGatedThreader> threader;
    ConstRCPtr<LEvent> valuesEvent;
    // The queue takes no lock of its own: every operation on it, and the count and drop that
    // go with an enqueue, run under queueLock.
    mutable FastMutex queueLock;
    RCPtrQueue<ReceivedValuesSet, 256, FastMutex> queue{nullptr};
    uint64_t received = 0;  // sets queued so far (queueLock)
    FastMutex drainLock;
    // The worker's thread while it drains (under drainLock), else no thread.
    std::atomic<std::thread::id> drainingThread{};
    RCPtr<LDeviceCommunicationThreadWorker> worker;
    LDeviceCommunicationInterfaceT* const owner;
  };

  // Queues one set (dropping the oldest when full) and wakes the worker.
  void Receive(const IVariant& values);
  // Disconnects every device this object connected, with the library's quiescence.
  void DisconnectAll();

  MemberData m_members;
  Mutex m_connectedLock;
  std::vector<VariantBase> m_connected;  // every device connected and not yet disconnected
};

extern template class LDeviceCommunicationInterfaceT<1>;

}  // namespace ZQ
