// IDriverConfigs.h: the configuration interface through which the device model reads the
// device's strings and its current audio and MIDI configurations, and adjusts them.
//
// "Current audio" is the audio configuration selected last (index 0 until one is selected);
// "current MIDI" is the MIDI configuration. An operation on a current configuration that
// does not exist fails with the status its comment names. Changing operations never alter a
// configuration that someone holds: they publish a changed copy with the same
// ConfigurationID, so a reader's PoolRef keeps the snapshot it took.
//
// Results: NTSTATUS values (STATUS_INSUFFICIENT_RESOURCES when the pool refuses the copy),
// or, for the operations that say so, a non-negative count. Nothing throws.
// PASSIVE_LEVEL; the device model serialises calls.
#pragma once

#include <cstdint>

#include "cadrel/engine/AudioStreamerConfiguration.h"
#include "cadrel/engine/MidiStreamerConfiguration.h"
#include "cadrel/engine/PoolRef.h"
#include "cadrel/engine/SampleFormat.h"
#include "platform/kernel/Status.h"

namespace cadrel {

class IDriverConfigs {
 public:
  // 0: true when both the device descriptor and a configuration descriptor set are attached.
  virtual bool HasDescriptors() = 0;
  // 1-3: the device's strings (kept by the builder; empty when absent; never null).
  virtual const char16_t* GetManufacturer() = 0;
  virtual const char16_t* GetProduct() = 0;
  virtual const char16_t* GetSerialNumber() = 0;
  // 4: the descriptors describe at least one audio configuration.
  virtual bool HasAudio() = 0;
  // 5: the current audio configuration, or null.
  virtual PoolRef<const AudioStreamerConfiguration> GetCurrentAudioConfiguration() = 0;
  // 6: the largest minimum buffer size over all rates of all audio configurations; 0 when
  // there are none.
  virtual uint32_t GetMaxMinimumBufferFrames() = 0;
  // 7: the current audio configuration's second buffer size at a rate index; 32 when there
  // is no current audio configuration or the index is out of range.
  virtual uint32_t GetSecondBufferFrames(uint32_t rateIndex) = 0;
  // 8-9: the rate list the device model offers: the current configuration's rates when there
  // is one audio configuration or the device is class 2 or 3; with several class 1
  // configurations, the discrete rates of all of them in configuration order.
  virtual uint32_t GetRateCount() = 0;
  virtual uint32_t GetRate(uint32_t index) = 0;

  // 10-24: changes of the current audio configuration (AudioStreamerConfiguration has the
  // meaning of each). Without one, STATUS_INVALID_PARAMETER, except slots 22-24:
  // STATUS_UNSUCCESSFUL.
  // 10: also STATUS_INVALID_PARAMETER for an empty list.
  virtual NTSTATUS SetRates(uint32_t count, const uint32_t* rates) = 0;
  virtual NTSTATUS SetPacketFrames(uint32_t count, const uint32_t* values) = 0;
  virtual NTSTATUS SetMinimumBufferFrames(uint32_t count, const uint32_t* values) = 0;
  virtual NTSTATUS SetSecondBufferFrames(uint32_t count, const uint32_t* values) = 0;
  virtual NTSTATUS SetCaptureGroupings(uint32_t count, const ChannelGrouping* records,
                                       const char16_t* const* names,
                                       const void* const* identifiers) = 0;
  virtual NTSTATUS SetRenderGroupings(uint32_t count, const ChannelGrouping* records,
                                      const char16_t* const* names,
                                      const void* const* identifiers) = 0;
  // 16, 18: at least as many names as the descriptors give channels in that direction
  // (else STATUS_INVALID_PARAMETER); with more, the names are stored and the channel count
  // is set back to the descriptors' count, whose result is returned.
  virtual NTSTATUS SetCaptureChannelNames(uint32_t count, const char16_t* const* names) = 0;
  virtual NTSTATUS SetCaptureChannelTags(uint32_t count, const uint32_t* values) = 0;
  virtual NTSTATUS SetRenderChannelNames(uint32_t count, const char16_t* const* names) = 0;
  virtual NTSTATUS SetRenderChannelTags(uint32_t count, const uint32_t* values) = 0;
  virtual NTSTATUS SetEngineBlockFrames(uint32_t value) = 0;
  virtual NTSTATUS SetMaxClientBufferFrames(uint32_t value) = 0;
  virtual NTSTATUS SetOptionWord(uint64_t value) = 0;
  virtual NTSTATUS SetCaptureFormats(uint32_t count, const ChannelGroup* entries) = 0;
  virtual NTSTATUS SetRenderFormats(uint32_t count, const ChannelGroup* entries) = 0;

  // 25: the descriptors describe a MIDI configuration.
  virtual bool HasMidi() = 0;
  // 26: the current MIDI configuration, or null.
  virtual PoolRef<const MidiStreamerConfiguration> GetCurrentMidiConfiguration() = 0;
  // 27-33: changes of the current MIDI configuration (MidiStreamerConfiguration has the
  // meaning of each); STATUS_INVALID_PARAMETER without one.
  // 27: also STATUS_INVALID_PARAMETER for more ports than the descriptors give.
  virtual NTSTATUS SetRenderPorts(uint32_t count, const char16_t* const* names) = 0;
  // 28: count names of capture ports (at most the descriptors' capture ports C), or C
  // capture names followed by one spy name per render port; spyCount is 0 or the number of
  // render ports the descriptors give (with spy ports on), spyNames naming them. With
  // spyCount 0 and spy ports on, the spy ports take the current render port names.
  virtual NTSTATUS SetCapturePorts(uint32_t count, const char16_t* const* names,
                                   uint32_t spyCount, const char16_t* const* spyNames) = 0;
  // 29-31: the number of values taken.
  virtual NTSTATUS SetRenderGroupIds(uint32_t count, const int32_t* values) = 0;
  virtual NTSTATUS SetCaptureGroupIds(uint32_t count, const int32_t* values) = 0;
  virtual NTSTATUS SetMaxBytesPerSec(uint32_t count, const uint32_t* values) = 0;
  virtual NTSTATUS HideRenderPorts(uint32_t count, const uint32_t* portIndexes) = 0;
  virtual NTSTATUS HideCapturePorts(uint32_t count, const uint32_t* portIndexes) = 0;

  // 34: prints the descriptors and every configuration to the debugger.
  virtual void Dump() = 0;

 protected:
  ~IDriverConfigs() = default;
};

}  // namespace cadrel
