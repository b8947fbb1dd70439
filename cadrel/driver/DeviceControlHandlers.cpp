// DeviceControlHandlers.cpp: see DeviceControlHandlers.h.
#include "cadrel/driver/DeviceControlHandlers.h"

#include <cstring>

#include "cadrel/driver/ControlFilterContext.h"
#include "cadrel/interface/ControlFilterRecords.h"
#include "cadrel/driver/DriverEntry.h"
#include "cadrel/driver/RateSnapshot.h"
#include "cadrel/driver/USBAudioDevice.h"
#include "cadrel/engine/MidiConfigurationView.h"

namespace cadrel {

namespace {

// The device context has a device model.
USBAudioDevice* PresentModel(ControlFilterContext& context) {
  // Asks nothing about Plug and Play, so handlers built on this helper also answer while the
  // device is not started. Those that need running hardware add their own test or use
  // StartedModel.
  return context.Device().Model();
}

// The device context is started in Plug and Play and its model is started.
USBAudioDevice* StartedModel(ControlFilterContext& context) {
  DeviceContext& device = context.Device();
  USBAudioDevice* model = device.Model();
  // The null test has to come first, since IsStarted is called on the model. Both states count: in
  // StopPending, for instance, the model may still run, yet requests are already turned away
  // because the Plug and Play state is no longer Started.
  if (model == nullptr || device.CurrentState() != PnpState::Started || !model->IsStarted()) {
    return nullptr;
  }
  return model;
}

// Copies at most kChannelInfoMaxCharacters units of name into the record's name field.
void CopyName(ChannelInfoRecord& record, const char16_t* name) {
  // Without a name the record keeps the zeros its caller initialised it with, which reads as an
  // empty name.
  if (name == nullptr) return;
  // Stops at the limit or at the terminator, whichever comes first, and does not copy the
  // terminator. The name therefore ends properly only because callers pass a zeroed record.
  for (uint32_t i = 0; i < kChannelInfoMaxCharacters && name[i] != 0; ++i) record.name[i] = name[i];
}

// Shared by the input and output channel items; input selects the capture side for both the count
// and the list. It needs a model and a current configuration but not a started device.
NTSTATUS ChannelInfo(ControlFilterContext& context, PropertyRequest& request, bool input) {
  USBAudioDevice* model = PresentModel(context);
  if (model == nullptr) return STATUS_UNSUCCESSFUL;
  const AudioConfigurationRef configuration = model->GetAudioConfiguration();
  if (!configuration) return STATUS_UNSUCCESSFUL;
  const uint64_t count = input ? configuration->NumHardwareCaptureChannels()
                               : configuration->NumHardwareRenderChannels();
  const ChannelList& channels =
      input ? configuration->CaptureChannels() : configuration->RenderChannels();
  const uint32_t channel = request.Index();
  // The bound for everything below: the tag lookups and the friendly name are indexed up to and
  // including channel, so an index at or past the count must leave here.
  if (channel >= count) return STATUS_UNSUCCESSFUL;
  // The group is the number of changes of the group key (the channel's tag) up to it.
  ChannelInfoRecord record{};
  // Compares each channel with its predecessor, so channel 0 skips the loop and is in group 0.
  // With tags 5, 5, 7, 7, 9, channel 3 gets group 1 and channel 4 group 2. A tag that comes back
  // after another one opens a new group: in 5, 7, 5 the last channel is in group 2.
  for (uint32_t j = 1; j <= channel; ++j) {
    if (channels.ChannelTag(j) != channels.ChannelTag(j - 1)) ++record.group;
  }
  CopyName(record, channels.FriendlyName(channel));
  return request.Answer(record);
}

// Finds the n-th direct port of one direction, where n is the request's index. That index counts
// direct ports alone, so it is generally not the port's position in the view.
NTSTATUS PortName(ControlFilterContext& context, PropertyRequest& request, bool render) {
  USBAudioDevice* model = PresentModel(context);
  if (model == nullptr) return STATUS_UNSUCCESSFUL;
  MidiConfigurationView view;
  // A negative status is a failure, and the view's counts and arrays are not looked at then.
  if (model->GetMidiConfiguration(view) < 0) return STATUS_UNSUCCESSFUL;
  // Only the ports kept for direct clients (negative GroupID) count.
  const uint32_t ports = render ? view.numRenderPorts : view.numCapturePorts;
  const uint32_t wanted = request.Index();
  uint32_t seen = 0;
  for (uint32_t port = 0; port < ports; ++port) {
    const int32_t groupId = render ? view.renderGroupIds[port] : view.captureGroupIds[port];
    if (groupId >= 0) continue;
    // The counter moves on for each direct port, whether or not it is the wanted one. With group
    // IDs 0, -1, 1, -2 and index 1, port 1 is seen as number 0 and passed over, and port 3 matches
    // as number 1.
    if (seen++ != wanted) continue;
    ChannelInfoRecord record{};
    CopyName(record, render ? view.renderNames[port] : view.captureNames[port]);
    // Here the field carries the port's own GroupID, a negative number, and not a running group
    // count as in ChannelInfo.
    record.group = groupId;
    return request.Answer(record);
  }
  // Reached when the index is not below the number of direct ports, which includes a device that
  // has none.
  return STATUS_UNSUCCESSFUL;
}

// Serves both peak items. The meters are read from a started model, and a failed read passes the
// model's status on without answering values.
NTSTATUS Peaks(ControlFilterContext& context, PropertyRequest& request, bool capture) {
  USBAudioDevice* model = StartedModel(context);
  if (model == nullptr) return STATUS_UNSUCCESSFUL;
  // The whole structure is answered, so it starts as zeros: values the model does not fill go out
  // as silence and not as stack contents.
  PeakValues peaks{};
  uint32_t count = kPeakValues;
  const NTSTATUS status = capture ? model->ReadCapturePeaks(peaks.values, count)
                                  : model->ReadRenderPeaks(peaks.values, count);
  if (!NT_SUCCESS(status)) return status;
  return request.Answer(peaks);
}

// One path for both directions, so the size checks are the same for GET and SET. The property part
// of the request carries the transfer's fields and the data part its bytes.
NTSTATUS Passthrough(ControlFilterContext& context, PropertyRequest& request, bool get) {
  USBAudioDevice* model = PresentModel(context);
  if (model == nullptr) return STATUS_UNSUCCESSFUL;
  // Must precede any read of the property: the record and the copy of its fields below both rely
  // on a complete PassthroughRequest being there.
  if (request.Data() == nullptr || request.PropertyBytes() < sizeof(PassthroughRequest)) {
    return STATUS_INVALID_PARAMETER;
  }
  const PassthroughRequest record = request.PropertyAs<PassthroughRequest>();
  PassthroughRequestFields fields;
  // Ties the two layouts together: the fields begin at tag and end 56 bytes before the end of the
  // record. If either structure changes size the build stops, instead of the copy below taking in
  // the wrong bytes or running past the record.
  static_assert(sizeof fields == sizeof record - offsetof(PassthroughRequest, tag) - 56);
  // From here on the local copy is used, so the length that is checked against the data buffer is
  // the same one the model receives.
  std::memcpy(&fields, request.Property() + offsetof(PassthroughRequest, tag), sizeof fields);
  // The transfer goes into or out of the data buffer: never past it. (The engine refuses
  // such a request too; the answer below relies on it.)
  if (fields.length > request.DataBytes()) return STATUS_BUFFER_TOO_SMALL;
  // A SET returns the model's status as it is and reports no byte count.
  if (!get) return model->PassthroughSet(&fields, request.Data(), request.DataBytes());
  // A GET answers the bytes the device sent (a reply may be shorter than asked for); the
  // rest of the buffer is zero.
  std::memset(request.Data(), 0, request.DataBytes());
  // Starts at 0, so a successful call that stores no count reports an empty reply.
  uint32_t received = 0;
  const NTSTATUS status =
      model->PassthroughGet(&fields, request.Data(), request.DataBytes(), &received);
  // Reports the reply's real length: when 64 bytes are asked for and the device sends 12, the
  // caller learns 12 and finds zeros in the remaining bytes. After a failure no count is set here.
  if (NT_SUCCESS(status)) request.SetInformation(received);
  return status;
}

// Answers a yes/no item through the model getter passed in. A device that is not started gives 0
// with success, so a client cannot tell that apart from a flag that is off.
NTSTATUS Flag(ControlFilterContext& context, PropertyRequest& request,
              bool (USBAudioDevice::*read)()) {
  USBAudioDevice* model = StartedModel(context);
  const uint32_t value = model != nullptr && (model->*read)() ? 1 : 0;
  return request.Answer(value);
}

}  // namespace

// ===== KSPROPSETID_DeviceControl
// ==================================================================

NTSTATUS DeviceControlHandlers::GetDescription(ControlFilterContext& context,
                                               PropertyRequest& request) {
  USBAudioDevice* model = PresentModel(context);
  if (model == nullptr) return STATUS_UNSUCCESSFUL;
  DeviceDescription description{};
  // A missing configuration is no error here: the channel counts and keys stay zero and the
  // product's identity below is still answered.
  if (const AudioConfigurationRef configuration = model->GetAudioConfiguration()) {
    const uint64_t inputs = configuration->NumHardwareCaptureChannels();
    const uint64_t outputs = configuration->NumHardwareRenderChannels();
    // The counts are reported in full even when they exceed the key arrays. A reader must limit
    // its walk over the keys to kDescriptionChannelKeys, not to the count.
    description.inputChannels = uint32_t(inputs);
    description.outputChannels = uint32_t(outputs);
    // Two limits apply: the channels that exist and the room in the record. Channels past
    // kDescriptionChannelKeys are counted above but get no key.
    for (uint32_t i = 0; i < inputs && i < kDescriptionChannelKeys; ++i) {
      description.inputChannelKeys[i] = configuration->CaptureChannels().ChannelTag(i);
    }
    for (uint32_t i = 0; i < outputs && i < kDescriptionChannelKeys; ++i) {
      description.outputChannelKeys[i] = configuration->RenderChannels().ChannelTag(i);
    }
  }
  description.productId = model->GetProductId();
  description.one = 1;
  description.defaultBufferFrames = model->GetDefaultBufferFrames();
  model->GetProductNameA(description.productName, kDescriptionNameBytes);
  description.tail = model->GetDescriptionTail();
  return request.Answer(description);
}

NTSTATUS DeviceControlHandlers::GetVersion(ControlFilterContext& context,
                                           PropertyRequest& request) {
  USBAudioDevice* model = PresentModel(context);
  // Asks only whether the model is started, not the Plug and Play state, so unlike the
  // StartedModel handlers it still answers in StopPending while the model runs.
  if (model == nullptr || !model->IsStarted()) return STATUS_UNSUCCESSFUL;
  DriverVersionInfo version{};
  version.driverMajor = kDriverVersionMajor;
  version.driverBuild = kDriverBuild;
  // Driver and firmware versions are answered together or not at all: when the firmware version
  // cannot be had, the driver fields filled above are not sent either.
  const NTSTATUS status = model->GetFirmwareVersion(version.firmwareMajor, version.firmwareMinor,
                                                    version.firmwareSubMinor, version.reserved3);
  if (!NT_SUCCESS(status)) return status;
  return request.Answer(version);
}

NTSTATUS DeviceControlHandlers::SetClientOption(ControlFilterContext& context, PropertyRequest&) {
  // Carries no value: the request itself sets the option on this filter's direct audio client.
  context.Audio().SetClientOption();
  return STATUS_SUCCESS;
}

NTSTATUS DeviceControlHandlers::GetSampleRate(ControlFilterContext& context,
                                              PropertyRequest& request) {
  USBAudioDevice* model = PresentModel(context);
  if (model == nullptr) return STATUS_UNSUCCESSFUL;
  return request.Answer(model->GetSampleRate());
}

// Takes the rate through three gates: it must be listed in the configuration, be usable now, and
// be accepted by the controller. Passing the first is enough for the request to be remembered;
// success needs all three.
NTSTATUS DeviceControlHandlers::SetSampleRate(ControlFilterContext& context,
                                              PropertyRequest& request) {
  DeviceContext& device = context.Device();
  USBAudioDevice* model = device.Model();
  ClientHub* hub = device.Hub();
  if (model == nullptr || hub == nullptr || !model->IsStarted()) return STATUS_UNSUCCESSFUL;
  const uint32_t rateHz = request.DataU32();
  NTSTATUS result = STATUS_UNSUCCESSFUL;
  const AudioConfigurationRef configuration = hub->GetAudioConfiguration();
  // A missing configuration is treated like a rate that is not listed: the index is -1, nothing is
  // recorded and the result stays STATUS_UNSUCCESSFUL.
  const int64_t index = configuration ? RateIndex(*configuration, rateHz) : -1;
  if (index >= 0) {
    // The request is kept whatever follows; a later SAMPLE_RATE_INFO reports it once usable.
    context.Audio().SetRequestedRate(rateHz);
    // With rates 44100, 48000 and 96000, a request for 96000 has index 2. If it is usable, the hub
    // is asked to switch to index 2, and success is reported only when the hub answers 96000. An
    // answer of 48000 gives a failure, although 96000 stays recorded as the requested rate.
    if (model->IsSampleRateSupported(rateHz)) {
      uint32_t configurationId = configuration->ConfigurationID();
      // The controller is switched before the answer: a rate it refuses is not in force.
      if (hub->SwitchSampleRate(configurationId, uint32_t(index)) == rateHz) {
        result = STATUS_SUCCESS;
        // Comes after the switch has taken hold, because the direct clients bring their buffer
        // sizes into line with the rate they are told. The walk covers all listed control filters,
        // the asker's included.
        device.BroadcastSampleRate(rateHz);
        context.Audio().OwnRateChange();
      }
    }
  }
  // Raised for refused rates too, since a listed rate that is not usable now has still changed the
  // recorded request. Only the early return above, without a started model or a hub, raises
  // nothing.
  device.GenerateControlEvent(KSPROPSETID_DeviceControl, KSEVENT_DEVICECONTROL_CHANGED);
  return result;
}

NTSTATUS DeviceControlHandlers::GetBufferSize(ControlFilterContext& context,
                                              PropertyRequest& request) {
  // Comes from the filter's direct audio client and needs neither a model nor a started device.
  return request.Answer(context.Audio().GetBufferSize());
}

NTSTATUS DeviceControlHandlers::SetBufferSize(ControlFilterContext& context,
                                              PropertyRequest& request) {
  return context.Audio().SetBufferSize(request.DataU32());
}

NTSTATUS DeviceControlHandlers::SetNotificationEvent(ControlFilterContext& context,
                                                     PropertyRequest& request) {
  // The registered event is what DeviceContext::SignalNotificationEvents sets when the device
  // stops or goes away.
  return context.SetNotificationEvent(request.DataHandle());
}

NTSTATUS DeviceControlHandlers::ReleaseNotificationEvent(ControlFilterContext& context,
                                                         PropertyRequest&) {
  // The item reports success without asking whether an event was registered.
  context.ReleaseNotificationEvent();
  return STATUS_SUCCESS;
}

NTSTATUS DeviceControlHandlers::GetStreaming(ControlFilterContext& context,
                                             PropertyRequest& request) {
  ClientHub* hub = context.Device().Hub();
  if (PresentModel(context) == nullptr || hub == nullptr) return STATUS_UNSUCCESSFUL;
  // This is the hub's state, not that of the asking filter: a client may read 1 while its own
  // stream is stopped.
  const uint32_t streaming = hub->IsStreaming() ? 1 : 0;
  return request.Answer(streaming);
}

NTSTATUS DeviceControlHandlers::GetClockStatus(ControlFilterContext& context,
                                               PropertyRequest& request) {
  USBAudioDevice* model = PresentModel(context);
  if (model == nullptr) return STATUS_UNSUCCESSFUL;
  // Calls the model's update and not a plain getter, so a GET of this item can refresh the status
  // the model keeps.
  const uint32_t status = model->UpdateClockStatus();
  // Clients see three values at most: whatever is neither locked nor mismatch is folded into
  // kClockNoRate, so a new internal status does not reach them unannounced.
  const uint32_t answer =
      status == kClockLocked || status == kClockMismatch ? status : kClockNoRate;
  return request.Answer(answer);
}

NTSTATUS DeviceControlHandlers::SetModelOption11(ControlFilterContext& context,
                                                 PropertyRequest& request) {
  USBAudioDevice* model = PresentModel(context);
  if (model == nullptr || !model->IsStarted()) return STATUS_UNSUCCESSFUL;
  // The low half enables and the high half is the value: 0x00050001 means enabled with 5,
  // 0x00050000 disabled with 5. Any nonzero low half counts as enabled.
  const uint32_t value = request.DataU32();
  // Two u16: enable, then the value. What the model answers is not passed on.
  (void)model->SetModelOption11((value & 0xFFFF) != 0, uint16_t(value >> 16));
  return STATUS_SUCCESS;
}

NTSTATUS DeviceControlHandlers::GetClockSelection(ControlFilterContext& context,
                                                  PropertyRequest& request) {
  USBAudioDevice* model = StartedModel(context);
  if (model == nullptr) return STATUS_UNSUCCESSFUL;
  ClockSelection selection{};
  const NTSTATUS status = model->GetClockSelection(selection);
  if (!NT_SUCCESS(status)) return status;
  return request.Answer(selection);
}

// The current selection is read first because the request names the selector it was made for, and
// the index only makes sense for that selector.
NTSTATUS DeviceControlHandlers::SetClockSelection(ControlFilterContext& context,
                                                  PropertyRequest& request) {
  USBAudioDevice* model = StartedModel(context);
  if (model == nullptr) return STATUS_UNSUCCESSFUL;
  ClockSelection current{};
  const NTSTATUS status = model->GetClockSelection(current);
  if (!NT_SUCCESS(status)) return status;
  // On a key mismatch the handler returns the status of the read, which is a success at that
  // point. With current key 3 and a request for key 2 the caller gets success while the clock
  // source stays as it was.
  const ClockSelection wanted = request.DataAs<ClockSelection>();
  // A selection made for another selector changes nothing.
  if (wanted.selectorKey != current.selectorKey) return status;
  return model->SelectClockSource(wanted.selectedIndex);
}

NTSTATUS DeviceControlHandlers::GetClockSourceId(ControlFilterContext& context,
                                                 PropertyRequest& request) {
  USBAudioDevice* model = StartedModel(context);
  if (model == nullptr) return STATUS_UNSUCCESSFUL;
  // Zeroed because all kClockSourceIdBytes bytes are answered, including those the model leaves
  // alone.
  uint8_t identifier[kClockSourceIdBytes] = {};
  const NTSTATUS status = model->GetClockSourceId(request.Index(), identifier);
  if (!NT_SUCCESS(status)) return status;
  return request.AnswerBytes(identifier, sizeof identifier);
}

// Tells a client which rate is streaming and which one is selected, as indexes into the
// configuration's rate list. The two can differ, for instance when a requested rate has become
// usable but the engine has not moved to it.
NTSTATUS DeviceControlHandlers::GetSampleRateInfo(ControlFilterContext& context,
                                                  PropertyRequest& request) {
  USBAudioDevice* model = StartedModel(context);
  ClientHub* hub = context.Device().Hub();
  if (model == nullptr || hub == nullptr) return STATUS_UNSUCCESSFUL;
  RateSnapshot snapshot;
  switch (TakeRateSnapshot(*model, snapshot)) {
    case SnapshotResult::kNoRates:
      // Having no rates is a valid state and is answered with success, zero counts and no
      // streaming index. An unstable snapshot fails the request instead, so the client is not
      // given numbers that may not belong together.
      return request.Answer(SampleRateInfo{0, 0, 0, kNoStreamingIndex});
    case SnapshotResult::kUnstable:
      return STATUS_UNSUCCESSFUL;
    case SnapshotResult::kTaken:
      break;
  }
  // The configuration ID, the rate count and the rate index are all taken from this one snapshot,
  // so the indexes fit the list they are sent with. The reference depends on the snapshot staying
  // in scope.
  const AudioStreamerConfiguration& configuration = *snapshot.configuration;
  SampleRateInfo info{};
  info.configurationId = configuration.ConfigurationID();
  info.rateCount = configuration.RateCount();
  info.streamingIndex = hub->IsStreaming() ? snapshot.rateIndex : kNoStreamingIndex;
  // Runs only for a choice of rates; with a single rate and no stream the index stays
  // kNoStreamingIndex.
  if (info.streamingIndex == kNoStreamingIndex && info.rateCount > 1) {
    // Nothing streams: when exactly one rate is usable now, that is the one to stream at.
    uint32_t usable = 0;
    uint32_t usableIndex = 0;
    for (uint32_t i = 0; i < info.rateCount; ++i) {
      if (model->IsSampleRateSupported(configuration.Rate(i))) {
        ++usable;
        usableIndex = i;
      }
    }
    // With 44100, 48000 and 96000 listed and only 48000 usable, the streaming index becomes 1.
    // When none or several are usable there is no single answer and it stays kNoStreamingIndex.
    if (usable == 1) info.streamingIndex = usableIndex;
  }
  // The current rate is the fallback and is replaced below when the requested one can be used. At
  // 48000 (index 1) with 96000 requested (index 2), the answer is 2 while 96000 is usable and 1
  // while it is not.
  info.selectedIndex = snapshot.rateIndex;
  const uint32_t requested = RequestedSampleRate();
  const int64_t requestedIndex = RateIndex(configuration, requested);
  // Both tests are needed: after a change of configuration the recorded rate may no longer be
  // listed, and a listed rate may not be usable at the moment.
  if (requestedIndex >= 0 && model->IsSampleRateSupported(requested)) {
    info.selectedIndex = uint32_t(requestedIndex);
  }
  return request.Answer(info);
}

NTSTATUS DeviceControlHandlers::GetSampleRateEntry(ControlFilterContext& context,
                                                   PropertyRequest& request) {
  USBAudioDevice* model = StartedModel(context);
  if (model == nullptr) return STATUS_UNSUCCESSFUL;
  const AudioConfigurationRef configuration = model->GetAudioConfiguration();
  const uint32_t index = request.Index();
  if (!configuration || index >= configuration->RateCount()) return STATUS_UNSUCCESSFUL;
  // The configuration ID goes with each entry, so a client that walks the indexes can notice that
  // the configuration changed since it read the rate count.
  return request.Answer(
      SampleRateEntry{configuration->ConfigurationID(), index, configuration->Rate(index)});
}

NTSTATUS DeviceControlHandlers::SetModelOption16(ControlFilterContext& context,
                                                 PropertyRequest& request) {
  USBAudioDevice* model = StartedModel(context);
  if (model == nullptr) return STATUS_UNSUCCESSFUL;
  // Unlike option 11, the model's status is the caller's answer.
  return model->SetModelOption16(request.DataU32());
}

NTSTATUS DeviceControlHandlers::GetModelFlag17(ControlFilterContext& context,
                                               PropertyRequest& request) {
  return Flag(context, request, &USBAudioDevice::GetModelFlag17);
}

NTSTATUS DeviceControlHandlers::GetModelFlag18(ControlFilterContext& context,
                                               PropertyRequest& request) {
  return Flag(context, request, &USBAudioDevice::GetEngineFlag18);
}

NTSTATUS DeviceControlHandlers::GetModelBlock19(ControlFilterContext& context,
                                                PropertyRequest& request) {
  USBAudioDevice* model = StartedModel(context);
  if (model == nullptr) return STATUS_UNSUCCESSFUL;
  uint8_t block[kModelBlock19Bytes];
  const NTSTATUS status = model->GetModelBlock19(block);
  if (!NT_SUCCESS(status)) return status;
  return request.AnswerBytes(block, sizeof block);
}

NTSTATUS DeviceControlHandlers::GetModelValue20(ControlFilterContext& context,
                                                PropertyRequest& request) {
  // Stays 0 when the device is not started or the model stores nothing.
  uint32_t value = 0;
  // The model's answer is the value only; the item always succeeds.
  if (USBAudioDevice* model = StartedModel(context)) (void)model->GetModelValue20(value);
  return request.Answer(value);
}

NTSTATUS DeviceControlHandlers::GetMixMatrix(ControlFilterContext& context,
                                             PropertyRequest& request) {
  USBAudioDevice* model = StartedModel(context);
  if (model == nullptr) return STATUS_UNSUCCESSFUL;
  // The full block is required even for a single row, since the matrix has a fixed layout. The
  // check has to come before the header fields are read from the buffer.
  if (request.DataBytes() < sizeof(MixMatrixBlock)) return STATUS_BUFFER_TOO_SMALL;
  // The caller's block names the rows and columns; the rows asked for are filled in place
  // and every other byte stays the caller's own. The model checks the ranges against the
  // block (64 x 64) in 64-bit arithmetic before it calls the engine.
  auto* block = reinterpret_cast<MixMatrixBlock*>(request.Data());
  const NTSTATUS status = model->GetMixMatrix(block->firstRow, block->rowCount, block->firstColumn,
                                              block->columnCount, &block->gains[0][0]);
  // The whole block is reported, not just the rows filled, because the caller's own bytes are
  // returned around them.
  if (NT_SUCCESS(status)) request.SetInformation(sizeof(MixMatrixBlock));
  return status;
}

NTSTATUS DeviceControlHandlers::SetMixMatrix(ControlFilterContext& context,
                                             PropertyRequest& request) {
  USBAudioDevice* model = StartedModel(context);
  if (model == nullptr) return STATUS_UNSUCCESSFUL;
  if (request.DataBytes() < sizeof(MixMatrixBlock)) return STATUS_BUFFER_TOO_SMALL;
  const auto* block = reinterpret_cast<const MixMatrixBlock*>(request.Data());
  // Takes the same layout GetMixMatrix answers. The pointer is the start of the gains array and
  // not the first gain selected; the row and column arguments pick the part that applies.
  return model->SetMixMatrix(block->firstRow, block->rowCount, block->firstColumn,
                             block->columnCount, &block->gains[0][0]);
}

NTSTATUS DeviceControlHandlers::GetCapturePeaks(ControlFilterContext& context,
                                                PropertyRequest& request) {
  return Peaks(context, request, true);
}

NTSTATUS DeviceControlHandlers::GetRenderPeaks(ControlFilterContext& context,
                                               PropertyRequest& request) {
  return Peaks(context, request, false);
}

NTSTATUS DeviceControlHandlers::GetEngineRun(ControlFilterContext& context,
                                             PropertyRequest& request) {
  USBAudioDevice* model = StartedModel(context);
  if (model == nullptr) return STATUS_UNSUCCESSFUL;
  const uint32_t run = model->GetEngineRun() ? 1 : 0;
  return request.Answer(run);
}

NTSTATUS DeviceControlHandlers::SetEngineRun(ControlFilterContext& context,
                                             PropertyRequest& request) {
  USBAudioDevice* model = StartedModel(context);
  if (model == nullptr) return STATUS_UNSUCCESSFUL;
  // Any nonzero value means run.
  return model->SetEngineRun(request.DataU32() != 0);
}

// ===== KSPROPSETID_DirectStream, the device's items
// ===============================================

NTSTATUS DeviceControlHandlers::GetClockSources(ControlFilterContext& context,
                                                PropertyRequest& request) {
  USBAudioDevice* model = PresentModel(context);
  if (model == nullptr) return STATUS_UNSUCCESSFUL;
  // Zeroed first, because the list is answered whatever the model's call returns.
  ClockSourceList sources{};
  (void)model->GetClockSources(sources);  // answers the clock marker, not a status
  return request.Answer(sources);
}

NTSTATUS DeviceControlHandlers::SetClockSources(ControlFilterContext& context,
                                                PropertyRequest& request) {
  // A model that is present is enough here, and no selector key is compared, unlike in
  // SetClockSelection.
  USBAudioDevice* model = PresentModel(context);
  if (model == nullptr) return STATUS_UNSUCCESSFUL;
  // The source to select is the index of the first entry.
  return model->SelectClockSource(request.DataU32(offsetof(ClockSourceList, entries)));
}

NTSTATUS DeviceControlHandlers::Unsupported(ControlFilterContext&, PropertyRequest&) {
  return STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceControlHandlers::GetInputChannelInfo(ControlFilterContext& context,
                                                    PropertyRequest& request) {
  return ChannelInfo(context, request, true);
}

NTSTATUS DeviceControlHandlers::GetOutputChannelInfo(ControlFilterContext& context,
                                                     PropertyRequest& request) {
  return ChannelInfo(context, request, false);
}

// Answers whether a rate could be used, without switching anything. The rule depends on who is
// streaming.
NTSTATUS DeviceControlHandlers::TestSampleRate(ControlFilterContext& context,
                                               PropertyRequest& request) {
  DeviceContext& device = context.Device();
  USBAudioDevice* model = device.Model();
  ClientHub* hub = device.Hub();
  if (model == nullptr || hub == nullptr) return STATUS_UNSUCCESSFUL;
  const uint32_t rateHz = request.DataU32();
  // The only client streaming is the asker: it may stop, change the rate and start again,
  // so any listed rate will do.
  if (hub->GetActiveClientCount() == 1 && context.Audio().IsRunning() &&
      !model->IsClockChangePending()) {
    // Only the list counts on this path: a lone running client at 48000 may be told yes for a
    // listed 44100 even if IsSampleRateSupported would refuse it now. A missing configuration
    // means no.
    const AudioConfigurationRef configuration = model->GetAudioConfiguration();
    return configuration && RateIndex(*configuration, rateHz) >= 0 ? STATUS_SUCCESS
                                                                   : STATUS_UNSUCCESSFUL;
  }
  // With other clients streaming, with the asker stopped, or while a clock change is pending, the
  // rate must be usable as things stand.
  return model->IsSampleRateSupported(rateHz) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceControlHandlers::GetLatencies(ControlFilterContext& context,
                                             PropertyRequest& request) {
  LatencyInfo latencies{};
  USBAudioDevice* model = PresentModel(context);
  if (model == nullptr) return request.Answer(latencies);  // zeros, not unwritten bytes
  // Worked out for the rate requested last and this client's own buffer size, so the figures can
  // differ from those of the rate the model runs at.
  const NTSTATUS status =
      model->GetLatencies(RequestedSampleRate(), context.Audio().GetBufferSize(),
                          latencies.inputFrames, latencies.outputFrames);
  // The record is answered even when the model fails. A failure to deliver it takes precedence;
  // otherwise the model's status is returned, so a caller can receive the record together with an
  // error.
  const NTSTATUS answered = request.Answer(latencies);
  return NT_SUCCESS(answered) ? status : answered;
}

// ===== KSPROPSETID_DevicePassthrough
// ==============================================================

NTSTATUS DeviceControlHandlers::GetPassthrough(ControlFilterContext& context,
                                               PropertyRequest& request) {
  return Passthrough(context, request, true);
}

NTSTATUS DeviceControlHandlers::SetPassthrough(ControlFilterContext& context,
                                               PropertyRequest& request) {
  return Passthrough(context, request, false);
}

// ===== KSPROPSETID_DirectMidi
// =====================================================================

NTSTATUS DeviceControlHandlers::GetRenderPortName(ControlFilterContext& context,
                                                  PropertyRequest& request) {
  return PortName(context, request, true);
}

NTSTATUS DeviceControlHandlers::GetCapturePortName(ControlFilterContext& context,
                                                   PropertyRequest& request) {
  return PortName(context, request, false);
}

NTSTATUS DeviceControlHandlers::DirectStreamItem(ControlFilterContext& context,
                                                 PropertyRequest& request) {
  // The items' minimum is the 32-bit caller's 260-byte table; a 64-bit caller's table is
  // 520 bytes, and a shorter one is refused before any of it is read.
  const uint32_t id = request.Id();
  // A 64-bit caller with 300 bytes passes the 260-byte minimum and is stopped here. A 32-bit
  // caller skips the test, as its smaller table is complete at that minimum.
  if ((id == KSPROPERTY_DIRECTSTREAM_INPUT_BUFFERS ||
       id == KSPROPERTY_DIRECTSTREAM_OUTPUT_BUFFERS) &&
      !request.Is32BitCaller() && request.DataBytes() < sizeof(DirectBufferTable)) {
    return STATUS_BUFFER_TOO_SMALL;
  }
  return context.Audio().HandleStreamProperty(request);
}

NTSTATUS DeviceControlHandlers::DirectMidiItem(ControlFilterContext& context,
                                               PropertyRequest& request) {
  // The MIDI items other than the port names go to the filter's direct MIDI client, whose status
  // is the answer.
  return context.Midi().HandleMidiProperty(request);
}

}  // namespace cadrel
