// DeviceStatus.h: what the device view shows of the device's state, and its periodic device
// check.
//
// DeviceStatusModel turns the attached and streaming states into the texts of the
// application's string table ("ATTACHED_STATE_ATTACHED" ...) and values 1.0 / 0.0 for the
// looks of the two display controls, and tells the driver standard properties the attached
// state. While the driver's service does not answer (the kernel host daemon is away), the
// attached-state control reads "DRIVER_SERVICE_NOT_RUNNING" with 0.0 and the properties are
// told no device is attached; when it answers again, the attached state shows as it was last
// set.
//
// DeviceCheck runs on the view's idle calls: every 10 s of the application clock it lists the
// devices present; from the first time two or more are listed it checks every 2 s, and
// connects the engine to the first listed device when that is not the one the engine
// remembers. A device listed alone is connected when the engine remembers none (it was plugged
// after the start).
//
// Threads: the user-interface thread.
#pragma once

#include <functional>

#include "panel/views/ViewEngine.h"
#include "zq/base/StringT.h"

namespace ZQ {

struct DeviceStatusParts {
  std::function<WideString(const char16_t* id)> getAppString;
  std::function<void(const WideString& text, double value)> showAttached;
  std::function<void(const WideString& text, double value)> showStreaming;
  std::function<void(const WideString& text)> setSampleRateCaption;
  std::function<void(bool attached)> tellProperties;
};

class DeviceStatusModel {
 public:
  explicit DeviceStatusModel(DeviceStatusParts parts) : m_parts(std::move(parts)) {}
  void SetAttachedState(bool attached);
  void SetStreaming(bool streaming);
  // Shown when it changes (the view asks on its idle calls).
  void SetServiceRunning(bool running);

 private:
  WideString Text(const char16_t* id) const;
  void ShowAttachedState();
  DeviceStatusParts m_parts;
  bool m_attached = false;
  bool m_serviceRunning = true;
};

class DeviceCheck {
 public:
  static constexpr double kFirstInterval = 10.0;
  static constexpr double kManyDevicesInterval = 2.0;

  explicit DeviceCheck(IViewEngine* engine) : m_engine(engine) {}
  // One idle call at `now` (seconds of the application clock).
  void OnIdle(double now);
  double GetInterval() const { return m_interval; }

 private:
  IViewEngine* m_engine;
  double m_lastCheck = 0.0;
  double m_interval = kFirstInterval;
};

}  // namespace ZQ
