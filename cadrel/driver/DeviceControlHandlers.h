// DeviceControlHandlers.h: the handlers behind the device-wide items of the control filter:
// the device-control set (all but the buffer size, which is the direct audio client's), the
// device's items of the direct-stream set (clock sources, channel information, the rate
// test, latencies), the passthrough request and the two MIDI port names. They translate
// between the records of ControlFilterRecords.h and the device model, the client hub and
// the filter's direct audio client.
//
// Each handler is reached through the filter's forwarding entry (ControlFilter.cpp), which
// has found the filter's context; the Kernel Streaming layer has checked the item's minimum
// sizes. Two preconditions recur: the device is present (the device context has a device
// model) and started (the device context is started in Plug and Play and its model is
// started). A failed precondition, a refused value or an index out of range answers
// STATUS_UNSUCCESSFUL unless the item says otherwise. Every GET answers its whole record
// (PropertyRequest::Answer), except the mix-matrix GET, which fills the rows asked for in
// the caller's own block.
//
// The handlers keep no state of their own beyond the filter's notification event and the
// driver-wide requested rate. PASSIVE_LEVEL, in the caller's thread.
#pragma once

#include <cstdint>

#include "cadrel/driver/PropertyRequest.h"
#include "platform/kernel/Status.h"

namespace cadrel {

class ControlFilterContext;

class DeviceControlHandlers {
 public:
  using Handler = NTSTATUS (*)(ControlFilterContext& context, PropertyRequest& request);

  // ===== KSPROPSETID_DeviceControl ==========================================================
  static NTSTATUS GetDescription(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS GetVersion(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS SetClientOption(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS GetSampleRate(ControlFilterContext& context, PropertyRequest& request);
  // The rate must be in the hub's list and usable; the hub then selects it. The request is
  // kept as the requested rate in any case, and KSEVENT_DEVICECONTROL_CHANGED is raised on
  // every control filter of the device after every attempt on a started device.
  static NTSTATUS SetSampleRate(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS GetBufferSize(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS SetBufferSize(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS SetNotificationEvent(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS ReleaseNotificationEvent(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS GetStreaming(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS GetClockStatus(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS SetModelOption11(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS GetClockSelection(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS SetClockSelection(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS GetClockSourceId(ControlFilterContext& context, PropertyRequest& request);
  // A consistent snapshot of the configuration's rates and the current rate index.
  static NTSTATUS GetSampleRateInfo(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS GetSampleRateEntry(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS SetModelOption16(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS GetModelFlag17(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS GetModelFlag18(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS GetModelBlock19(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS GetModelValue20(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS GetMixMatrix(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS SetMixMatrix(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS GetCapturePeaks(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS GetRenderPeaks(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS GetEngineRun(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS SetEngineRun(ControlFilterContext& context, PropertyRequest& request);

  // ===== KSPROPSETID_DirectStream, the device's items =======================================
  static NTSTATUS GetClockSources(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS SetClockSources(ControlFilterContext& context, PropertyRequest& request);
  // Always STATUS_UNSUCCESSFUL.
  static NTSTATUS Unsupported(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS GetInputChannelInfo(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS GetOutputChannelInfo(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS TestSampleRate(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS GetLatencies(ControlFilterContext& context, PropertyRequest& request);

  // ===== KSPROPSETID_DevicePassthrough ======================================================
  // One class request to an interface of the device; the transfer may not be longer than
  // the data buffer. GET answers the whole transfer length (zeros past a short reply).
  static NTSTATUS GetPassthrough(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS SetPassthrough(ControlFilterContext& context, PropertyRequest& request);

  // ===== KSPROPSETID_DirectMidi, the port names =============================================
  static NTSTATUS GetRenderPortName(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS GetCapturePortName(ControlFilterContext& context, PropertyRequest& request);

  // The items of the direct clients, forwarded to them.
  static NTSTATUS DirectStreamItem(ControlFilterContext& context, PropertyRequest& request);
  static NTSTATUS DirectMidiItem(ControlFilterContext& context, PropertyRequest& request);
};

}  // namespace cadrel
