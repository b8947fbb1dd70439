// ViewTree.h: the views' own parameter-module tree, which mirrors the engine's: a root
// (ViewRoot, the main control's part) over a device module (ViewDevice, the device view's
// part) over the engine's plain versions and audio-status modules and the views' driver
// standard properties (StandardProperties.h). A value the engine publishes enters the tree
// by its id exactly as the engine's modules receive it; a value the user changes leaves it
// through the root's ReportParamValue, which writes it to the engine.
//
// The root handles two built-in ids itself: -4 (device status, an array whose element 1 is
// the attached flag) and -2 (device attached, a boolean; an empty value makes it ask the
// engine for the device list, and a list that cannot be had is the fatal error: the views
// cannot work without the device-control library).
//
// Echo suppression: while the root pushes a value of id N into the views, a change of id N
// that the views report is the echo of that value and is not written (ids are compared, not
// the descriptors' data: the views write without data).
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>

#include "devicecontrol/LDeviceCommunicationBase.h"
#include "devicecontrol/LLeafModule.h"
#include "devicecontrol/LRootModule.h"
#include "panel/views/ViewEngine.h"

namespace ZQ {

class ViewDevice final : public IDevice {
 public:
  // A device module with its own versions and audio-status modules and the given driver
  // standard properties (may be null).
  static RCPtr<ViewDevice> Create(const RCPtr<IDriverStandardProperties>& properties);

  RCPtr<IVersions> GetVersions() const override { return m_versions; }
  RCPtr<IDriverStandardProperties> GetDriverStandardProperties() const override {
    return m_properties;
  }
  RCPtr<IAudioStatus> GetAudioStatus() const override { return m_audioStatus; }
  RCPtr<IHardwareConfig> GetHardwareConfig() const override { return {}; }

  // The values the versions and audio-status modules hand up: offset 9 (streaming) reaches
  // `onStreaming`; 0, 1 and 10 are ignored; any other offset is a logic error. 0.
  ZQRESULT SetParamValueChild(const Descriptor& descriptor, const VariantFast& value,
                              bool fromDevice) override;

  std::function<void(bool streaming)> onStreaming;

 private:
  explicit ViewDevice(const RCPtr<IDriverStandardProperties>& properties);

  RCPtr<LVersions> m_versions;
  RCPtr<IDriverStandardProperties> m_properties;
  RCPtr<LAudioStatus> m_audioStatus;
};

class ViewRoot final : public IRootModule {
 public:
  static RCPtr<ViewRoot> Create(IViewEngine* engine);

  // Places the device module below the root and the tree at the engine's first id.
  void SetDevice(const RCPtr<IDevice>& device);
  RCPtr<IDevice> GetDevice() const override { return m_device; }

  // One value or a batch of a NID_PARAM_MODULE_STATE_CHANGE notification (a ParamChange, or a
  // ParamValuesSet of [value, id, descriptor] entries, handled in order); anything else is
  // ignored.
  void HandleNotificationParameter(const LRefCountedObject* parameter);
  // Applies one value (above).
  void HandleValue(const Descriptor& descriptor, const VariantFast& value);
  // The write path: the engine's SetParamValue unless it is the echo of the value being
  // pushed in (1 then).
  ZQRESULT ReportParamValue(const Descriptor& descriptor, const VariantFast& value,
                            uint32_t flags) override;

  std::function<void(bool attached)> onAttachedState;
  // The device-control library cannot be used: the program must end.
  std::function<void()> onFatalError;

 private:
  explicit ViewRoot(IViewEngine* engine) : m_engine(engine) {}

  IViewEngine* m_engine;
  RCPtr<IDevice> m_device;
  bool m_applying = false;
  int32_t m_applyingId = 0;
};

}  // namespace ZQ
