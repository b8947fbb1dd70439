// ScrollViewFixture.h: descriptors of a scroll view with a vertical bar docked at the right and
// a horizontal bar docked at the bottom (14 pixels thick, each leaving the corner free), whose
// arrows, channel and thumb are laid out against the bar's size.
#pragma once

#include "tests/support/zq/ControlHarness.h"
#include "tests/zq/control/LookBuilder.h"
#include "zq/controls/Button.h"
#include "zq/controls/Scrollbar.h"
#include "zq/controls/ScrollView.h"

namespace ZQ::test {

inline constexpr char16_t kScrollViewClass[] = u"Framework.ScrollView";
inline constexpr char16_t kViewButtonClass[] = u"Framework.Button";
inline constexpr char16_t kViewBarClass[] = u"Framework.ScrollBar";
inline constexpr uint32_t kArrowColour = 0xFF808080, kChannelColour = 0xFFD0D0D0,
                          kThumbColour = 0xFF3060C0, kBarColour = 0xFF606060;

inline void RegisterScrollViewClasses(LControlFactory& factory) {
  factory.Register(WideString(kScrollViewClass), &CreateControlOf<LScrollView>);
  factory.Register(WideString(kViewButtonClass), &CreateControlOf<LButton>);
  factory.Register(WideString(kViewBarClass), &CreateControlOf<LScrollbar>);
}

struct ViewLayout {
  using P = LLayoutDescriptor::PositionRule;
  using S = LLayoutDescriptor::SizeRule;
  static P At(double v) { return P{0.0f, 1, WideString(), 0.0f, v}; }
  static P End() { return P{1.0f, 1, WideString(), 1.0f, 0.0}; }  // trailing edge on the client's
  static S Fixed(double v) { return S{2, WideString(), 0.0f, v}; }
  // Ends `less` pixels before the client's far edge (the size is the end less the position).
  static S Client(double less) { return S{1, WideString(), 1.0f, -less}; }
};

inline RCPtr<LControlDescriptor> ViewPart(const char16_t* className, const char16_t* name,
                                          ViewLayout::P px, ViewLayout::P py, ViewLayout::S sx,
                                          ViewLayout::S sy, bool docked = false) {
  return SkinBuilder::Control(className, name, [&](LLayoutDescriptor& l) {
    l.positionX = px;
    l.positionY = py;
    l.sizeX = sx;
    l.sizeY = sy;
    l.dockedX = l.dockedY = docked;
  });
}

inline RCPtr<LControlDescriptor> ViewButton(const char16_t* name, ViewLayout::P px,
                                            ViewLayout::P py, double w, double h,
                                            uint32_t colour) {
  RCPtr<LControlDescriptor> d =
      ViewPart(kViewButtonClass, name, px, py, ViewLayout::Fixed(w), ViewLayout::Fixed(h));
  for (int i = 0; i < 14; ++i) SkinBuilder::AddLook(d, FillLook(colour));
  return d;
}

inline RCPtr<LControlDescriptor> ViewBar(bool vertical, double thickness = 14) {
  using L = ViewLayout;
  const double t = thickness;
  RCPtr<LControlDescriptor> bar =
      vertical ? ViewPart(kViewBarClass, u"vBar", L::End(), L::At(0), L::Fixed(t), L::Client(t), true)
               : ViewPart(kViewBarClass, u"hBar", L::At(0), L::End(), L::Client(t), L::Fixed(t), true);
  // A control draws its children within its shown look: the bar needs one.
  SkinBuilder::AddLook(bar, FillLook(kBarColour));
  SkinBuilder::AddChild(bar, ViewButton(u"dec", L::At(0), L::At(0), t, t, kArrowColour));
  RCPtr<LControlDescriptor> channel =
      vertical ? ViewPart(kTestControlClass, u"channel", L::At(0), L::At(t), L::Client(0), L::Client(t))
               : ViewPart(kTestControlClass, u"channel", L::At(t), L::At(0), L::Client(t), L::Client(0));
  SkinBuilder::AddLook(channel, FillLook(kChannelColour));
  SkinBuilder::AddLook(channel, FillLook(0xFFB0B0B0));
  SkinBuilder::AddChild(channel, ViewButton(u"thumb", L::At(0), L::At(0), t, t, kThumbColour));
  SkinBuilder::AddChild(bar, channel);
  SkinBuilder::AddChild(bar, vertical ? ViewButton(u"inc", L::At(0), L::End(), t, t, kArrowColour)
                                      : ViewButton(u"inc", L::End(), L::At(0), t, t, kArrowColour));
  return bar;
}

// A view at (x, y) of w x h with a white look and the bars asked for.
inline RCPtr<LControlDescriptor> ViewWithBars(double x, double y, double w, double h,
                                              bool vertical, bool horizontal) {
  using L = ViewLayout;
  RCPtr<LControlDescriptor> view =
      ViewPart(kScrollViewClass, u"view", L::At(x), L::At(y), L::Fixed(w), L::Fixed(h));
  SkinBuilder::AddLook(view, FillLook(0xFFFFFFFF));
  if (vertical) SkinBuilder::AddChild(view, ViewBar(true));
  if (horizontal) SkinBuilder::AddChild(view, ViewBar(false));
  return view;
}

}  // namespace ZQ::test
