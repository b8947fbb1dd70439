// ButtonTestFixture.h: the input fixture with the framework's button classes registered, a
// button descriptor with one solid look per look index, and a log of the times (ms on the
// application clock) at which a control sent a notification.
#pragma once

#include "tests/zq/control/InputTestFixture.h"
#include "tests/zq/control/LookBuilder.h"
#include "zq/controls/Button.h"
#include "zq/controls/MultiStateButton.h"

namespace ZQ::test {

inline constexpr char16_t kButtonClass[] = u"Framework.Button";
inline constexpr char16_t kMultiStateClass[] = u"Framework.MultiStateButton";

class TimeLogger : public LNotificationClient {
 public:
  explicit TimeLogger(const TestApp* application) : app(application) {}
  // Subscribes (after construction: the subscription holds a counted reference).
  static RCPtr<TimeLogger> Watch(const TestApp* application, const RCPtr<LControl>& control,
                                 const char16_t* name) {
    RCPtr<TimeLogger> logger(new TimeLogger(application));
    logger->RegisterForNotification(NotificationDistributorRCPtr(control.Get()), name);
    return logger;
  }
  NHRESULT OnNotification(const NotificationDistributorRCPtr& /*distributor*/,
                          const ConstNotificationRCPtr& /*notification*/) override {
    times.push_back(app->milliseconds);
    return NH_FORWARD_TO_BASE;
  }
  const TestApp* app;
  std::vector<int64_t> times;
};

class ButtonTest : public InputTest {
 protected:
  ButtonTest() {
    app.factory.Register(WideString(kButtonClass), &CreateControlOf<LButton>);
    app.factory.Register(WideString(kMultiStateClass), &CreateControlOf<LMultiStateButton>);
  }

  // A button at (x, y), 40 x 20, with `looks` solid looks and the given create parameters.
  static RCPtr<LControlDescriptor> ButtonAt(
      const char16_t* name, double x, double y,
      std::initializer_list<std::pair<const char16_t*, const char16_t*>> params = {},
      const char16_t* className = kButtonClass, int looks = 14) {
    RCPtr<LControlDescriptor> d = SkinBuilder::Control(className, name, [&](LLayoutDescriptor& l) {
      l.positionX = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, x};
      l.positionY = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, y};
      l.sizeX = LLayoutDescriptor::SizeRule{2, WideString(), 0, 40};
      l.sizeY = LLayoutDescriptor::SizeRule{2, WideString(), 0, 20};
    });
    for (int i = 0; i < looks; ++i) SkinBuilder::AddLook(d, FillLook(0xFF000000u + uint32_t(i)));
    for (const auto& [id, value] : params) SkinBuilder::SetParam(d, id, value);
    return d;
  }
  template <class T = LButton>
  RCPtr<T> Get(const RCPtr<LControl>& root, const char16_t* name) {
    std::vector<ControlRCPtr> found;
    root->FindDescendants(WideString(name), found);
    return found.empty() ? RCPtr<T>() : RCPtr<T>::Downcast(found.front());
  }
  // One idle pass after moving the clock by `ms`.
  void Tick(int64_t ms) {
    app.AdvanceClock(ms);
    window->Idle();
  }
};

}  // namespace ZQ::test
