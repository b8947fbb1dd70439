// DeviceViews.h: the control panel's own control classes, the device views:
//   "ControlPanel.MainControl"                    LMainControl
//   "ControlPanel.View.Device"                    LDeviceView
//   "ControlPanel.Panel.DriverStandardProperties" LDriverStandardPropertiesPanel
//   "ControlPanel.Panel.BufferSize"               LBufferSizePanel
//   "ControlPanel.Panel.SampleRate"               LSampleRatePanel
// Each finds its children by name in Initialize, hands them to its logic (ViewTree.h,
// DeviceStatus.h, StandardProperties.h, BufferSizeModel.h, SampleRateModel.h) through the
// widget adapters (Widgets.h), and forwards its widgets' notifications. A missing required
// child is a "Null Pointer" runtime error caught inside Initialize: the view keeps what it
// found, and the logic works without the missing part.
//
// The main control receives every value the engine publishes (NID_PARAM_MODULE_STATE_CHANGE at
// the application centre, flags 0: no value may be coalesced away) and pushes it into the
// views' module tree; the user's choices leave the tree as writes to the engine. The engine
// comes from the application (IViewEngineSource); without one the views show the skin and
// write nothing.
//
// Threads: the user-interface thread.
#pragma once

#include <memory>

#include "panel/views/DeviceStatus.h"
#include "panel/views/DeviceViewClasses.h"
#include "panel/views/StandardProperties.h"
#include "panel/views/ViewTree.h"
#include "panel/views/Widgets.h"
#include "zq/control/ControlFactory.h"
#include "zq/controls/Label.h"
#include "zq/controls/Panel.h"

namespace ZQ {

// The installed application's engine, or null.
IViewEngine* GetAppViewEngine();

class LBufferSizePanel final : public LPanel {
 public:
  LBufferSizePanel(const ControlRCPtr& parent, const WideString& name) : LPanel(parent, name) {}
  ~LBufferSizePanel() override;
  ZQRESULT Initialize() override;
  ZQRESULT OnSkinApplied() override;
  // The size label follows the panel's enabled state.
  ZQRESULT SetEnabled(bool enabled) override;
  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  BufferSizeModel* GetModel() const { return m_model.get(); }

 private:
  NHRESULT OnComboSelection(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
  NHRESULT OnStepButton(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
  NHRESULT OnSliderValue(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
  NHRESULT OnSliderCapture(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
  void ShowPresentation(bool powersOfTwo);
  void ShowValueEnabled();

  std::unique_ptr<LControlHandlerMap<LBufferSizePanel>> m_handlers;
  ControlRCPtr m_combo, m_valueLabel, m_comboCaption, m_sliderCaption, m_increment, m_decrement,
      m_slider;
  std::unique_ptr<ComboSelector> m_comboSelector;
  std::unique_ptr<SliderPositions> m_sliderPositions;
  std::unique_ptr<BufferSizeModel> m_model;
};

class LSampleRatePanel final : public LPanel {
 public:
  LSampleRatePanel(const ControlRCPtr& parent, const WideString& name) : LPanel(parent, name) {}
  ~LSampleRatePanel() override;
  ZQRESULT Initialize() override;
  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  SampleRateModel* GetModel() const { return m_model.get(); }

 private:
  NHRESULT OnComboSelection(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
  NHRESULT OnRateButton(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
  void ShowUnsupportedRate(double rate);

  std::unique_ptr<LControlHandlerMap<LSampleRatePanel>> m_handlers;
  std::unique_ptr<ComboSelector> m_comboSelector;
  std::unique_ptr<RateButtons> m_buttons;
  std::unique_ptr<SampleRateModel> m_model;
};

class LDriverStandardPropertiesPanel final : public LPanel {
 public:
  LDriverStandardPropertiesPanel(const ControlRCPtr& parent, const WideString& name)
      : LPanel(parent, name) {}
  ~LDriverStandardPropertiesPanel() override;
  ZQRESULT Initialize() override;
  ZQRESULT OnSkinApplied() override;
  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  const RCPtr<StandardPropertiesModule>& GetModule() const { return m_module; }

 private:
  NHRESULT OnClockSelection(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
  ControlRCPtr Child(const char16_t* name);
  void HideLatencies();

  std::unique_ptr<LControlHandlerMap<LDriverStandardPropertiesPanel>> m_handlers;
  RCPtr<LBufferSizePanel> m_bufferSize;
  RCPtr<LSampleRatePanel> m_sampleRate;
  std::unique_ptr<ComboSelector> m_clockSources;
  RCPtr<StandardPropertiesModule> m_module;
};

class LDeviceView final : public LScrollView {
 public:
  LDeviceView(const ControlRCPtr& parent, const WideString& name) : LScrollView(parent, name) {}
  ~LDeviceView() override;
  ZQRESULT Initialize() override;
  void OnIdle() override;
  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;

  // The device module of the views' tree (null before Initialize).
  const RCPtr<ViewDevice>& GetDeviceModule() const { return m_device; }
  void SetAttachedState(bool attached);
  bool CanExit() const { return true; }

 private:
  NHRESULT OnSupportClick(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
  // The installed package's version into the version label (the skin's text stays without
  // one): 0, or the failure to read the package's product code.
  ZQRESULT ShowInstalledVersion();

  std::unique_ptr<LControlHandlerMap<LDeviceView>> m_handlers;
  RCPtr<LDriverStandardPropertiesPanel> m_properties;
  ControlRCPtr m_streaming, m_attached, m_sampleRateCaption, m_version, m_support;
  RCPtr<ViewDevice> m_device;
  std::unique_ptr<DeviceStatusModel> m_status;
  std::unique_ptr<DeviceCheck> m_check;
};

class LMainControl final : public LControl {
 public:
  LMainControl(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}
  ~LMainControl() override;
  ZQRESULT Initialize() override;
  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  bool CanExit() const { return m_deviceView.IsNull() || m_deviceView->CanExit(); }
  const RCPtr<ViewRoot>& GetRootModule() const { return m_root; }
  const RCPtr<LDeviceView>& GetDeviceView() const { return m_deviceView; }

 private:
  NHRESULT OnParamModuleStateChange(const NotificationDistributorRCPtr&,
                                    const ConstNotificationRCPtr&);
  void ShowFatalErrorAndExit();

  std::unique_ptr<LControlHandlerMap<LMainControl>> m_handlers;
  RCPtr<LDeviceView> m_deviceView;
  RCPtr<ViewRoot> m_root;
};

}  // namespace ZQ
