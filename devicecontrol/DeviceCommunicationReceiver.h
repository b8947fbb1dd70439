// DeviceCommunicationReceiver.h: the receiver of the parameter values that the device
// communication object delivers (the root module).
#pragma once

#include <cstdint>

#include "zq/base/ParamRecords.h"
#include "zq/base/Result.h"

namespace ZQ {

struct DeviceCommunicationReceiver {
  // One set of values the device-control library reported, in the order it reported them;
  // called on the communication object's worker thread (and for -4 on the caller's thread
  // of NotifyAvailability). The result is not used.
  virtual ZQRESULT OnParamValues(const ParamValuesEx& values) = 0;
  // The same with the set's place in the order of receipt (LDeviceCommunicationBase::
  // LastReceivedSequence): the communication object's worker delivers through this. A
  // receiver that does not tell sets apart by it takes them as OnParamValues.
  virtual ZQRESULT OnParamValuesReceived(const ParamValuesEx& values, uint64_t /*sequence*/) {
    return OnParamValues(values);
  }
  // Never called by the communication object; its meaning is the receiver's.
  virtual ZQRESULT OnCommunicationEvent(int32_t event) = 0;

 protected:
  ~DeviceCommunicationReceiver() = default;
};

}  // namespace ZQ
