// ValueControlsFixture.h: the input fixture with the value controls registered under their
// framework names, placed descriptors, and a log of the notifications a control sends with
// their parameters written out.
#pragma once

#include <functional>
#include <sstream>

#include "tests/zq/controls/ButtonTestFixture.h"
#include "zq/base/Holder.h"
#include "zq/controls/CenteredSlider.h"
#include "zq/controls/Knob.h"
#include "zq/controls/Label.h"
#include "zq/controls/LevelMeter.h"
#include "zq/controls/ProgressBar.h"
#include "zq/controls/RadioButtonPanel.h"
#include "zq/controls/Slider.h"
#include "zq/controls/TabControl.h"

namespace ZQ::test {

inline constexpr char16_t kSliderClass[] = u"Framework.Slider";
inline constexpr char16_t kCenteredSliderClass[] = u"Framework.CenteredSlider";
inline constexpr char16_t kKnobClass[] = u"Framework.Knob";
inline constexpr char16_t kTabControlClass[] = u"Framework.TabControl";
inline constexpr char16_t kRadioPanelClass[] = u"Framework.RadioButtonPanel";
inline constexpr char16_t kLevelMeterClass[] = u"Framework.LevelMeter";
inline constexpr char16_t kProgressBarClass[] = u"Framework.ProgressBar";
inline constexpr char16_t kPanelClass[] = u"Framework.Panel";
inline constexpr char16_t kLabelClass[] = u"Framework.Label";

inline void RegisterValueControls(LControlFactory& factory) {
  factory.Register(WideString(kSliderClass), &CreateControlOf<LSlider>);
  factory.Register(WideString(kCenteredSliderClass), &CreateControlOf<LCenteredSlider>);
  factory.Register(WideString(kKnobClass), &CreateControlOf<LKnob>);
  factory.Register(WideString(kTabControlClass), &CreateControlOf<LTabControl>);
  factory.Register(WideString(kRadioPanelClass), &CreateControlOf<LRadioButtonPanel>);
  factory.Register(WideString(kLevelMeterClass), &CreateControlOf<LLevelMeter>);
  factory.Register(WideString(kProgressBarClass), &CreateControlOf<LProgressBar>);
  factory.Register(WideString(kPanelClass), &CreateControlOf<LPanel>);
  factory.Register(WideString(kLabelClass), &CreateControlOf<LLabel>);
}

// Lines "NID_X param" for each notification of the watched controls: a bool holder as
// true/false, an unsigned holder as its number, a value parameter as its position, a key as
// "key", a tab change as "old>new", a control as its name, none as "-".
class ValueLogger : public LNotificationClient {
 public:
  using Action = std::function<void(const LNotification&)>;
  NHRESULT OnNotification(const NotificationDistributorRCPtr& /*distributor*/,
                          const ConstNotificationRCPtr& notification) override {
    const LRefCountedObject* p = notification->GetParameter().Get();
    std::ostringstream line;
    line << Narrow(notification->GetNotificationName()) << ' ';
    if (p == nullptr) {
      line << '-';
    } else if (const auto* b = dynamic_cast<const LHolder<bool>*>(p)) {
      line << (b->GetValue() ? "true" : "false");
    } else if (const auto* u = dynamic_cast<const LHolder<uint32_t>*>(p)) {
      line << u->GetValue();
    } else if (const auto* v = dynamic_cast<const LValueParam*>(p)) {
      line << v->mNormalizedValue;
    } else if (dynamic_cast<const LKeyParam*>(p) != nullptr) {
      line << "key";
    } else if (const auto* t = dynamic_cast<const LTabBecomingUnselectedParams*>(p)) {
      line << t->mOldIndex << '>' << t->mNewIndex;
    } else if (const auto* c = dynamic_cast<const LControl*>(p)) {
      line << Narrow(c->GetName());
    }
    lines.push_back(line.str());
    if (action) action(*notification);
    return NH_FORWARD_TO_BASE;
  }
  static RCPtr<ValueLogger> Watch(const RCPtr<LControl>& control,
                                  std::initializer_list<const char16_t*> names) {
    RCPtr<ValueLogger> logger(new ValueLogger());
    for (const char16_t* name : names) {
      logger->RegisterForNotification(NotificationDistributorRCPtr(control.Get()), name);
    }
    return logger;
  }
  Lines lines;
  Action action;
};

// A control of w x h at (x, y) with `looks` solid looks of `colour`.
inline RCPtr<LControlDescriptor> PlacedControl(const char16_t* className, const char16_t* name,
                                               double x, double y, double w, double h,
                                               int looks = 0, uint32_t colour = 0xFFC0C0C0) {
  RCPtr<LControlDescriptor> d = SkinBuilder::Control(className, name, [&](LLayoutDescriptor& l) {
    l.positionX = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, x};
    l.positionY = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, y};
    l.sizeX = LLayoutDescriptor::SizeRule{2, WideString(), 0, w};
    l.sizeY = LLayoutDescriptor::SizeRule{2, WideString(), 0, h};
  });
  for (int i = 0; i < looks; ++i) SkinBuilder::AddLook(d, FillLook(colour));
  return d;
}

class ValueControlsTest : public ButtonTest {
 protected:
  ValueControlsTest() { RegisterValueControls(app.factory); }

  static RCPtr<LControlDescriptor> Placed(const char16_t* className, const char16_t* name,
                                          double x, double y, double w, double h,
                                          int looks = 0, uint32_t colour = 0xFFC0C0C0) {
    return PlacedControl(className, name, x, y, w, h, looks, colour);
  }
  // A button of 14 looks at (x, y), w x h, off in `off` and on in `on`.
  static RCPtr<LControlDescriptor> ColouredButton(const char16_t* name, double x, double y,
                                                  double w, double h, uint32_t off, uint32_t on) {
    RCPtr<LControlDescriptor> d = Placed(kButtonClass, name, x, y, w, h);
    for (int i = 0; i < 14; ++i) SkinBuilder::AddLook(d, FillLook(i < 7 ? off : on));
    return d;
  }
  // A slider of w x h at (x, y) whose thumb (tw x th) runs from `start` to `end`.
  static RCPtr<LControlDescriptor> SliderSkin(const char16_t* className, const char16_t* name,
                                              double x, double y, double w, double h,
                                              PointD start, PointD end, double tw = 20,
                                              double th = 20) {
    RCPtr<LControlDescriptor> slider = Placed(className, name, x, y, w, h, 3, 0xFFD8D8D8);
    Add(slider, ColouredButton(u"thumbStart", start.x, start.y, tw, th, 0xFF3060C0, 0xFF2040A0));
    Add(slider, ColouredButton(u"thumbEnd", end.x, end.y, tw, th, 0xFF000000, 0xFF000000));
    return slider;
  }
  void Key(uint8_t vk, bool down, uint8_t repeat = 0) {
    window->DispatchKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode(vk, down, repeat, 0), 1)));
  }
  template <class T>
  RCPtr<T> Made(const RCPtr<LControl>& root, const char16_t* name) {
    return Get<T>(root, name);
  }
  // The centre of a control in window pixels.
  static PointT<int32_t> CentreOf(const ControlRCPtr& c) {
    const PointD at = c->GetRootPosition();
    return {int32_t(at.x + c->GetBounds().width / 2), int32_t(at.y + c->GetBounds().height / 2)};
  }
  void Click(PointT<int32_t> p) {
    window->Move(p.x, p.y);
    window->Press(1, p.x, p.y);
    window->ReleaseButton(1, p.x, p.y);
  }
};

}  // namespace ZQ::test
