// ToolTip.cpp: the tool tip's timing, placement and removal.
#include "zq/controls/ToolTip.h"

#include <cmath>

#include "zq/control/ControlHost.h"
#include "zq/control/InputRoot.h"

namespace ZQ {

namespace {

// Only the user-interface thread shows tips, so the shared time needs no lock.
uint32_t g_lastHideTime = 0;

// The clock is cut to 32 bits and wraps. Differences taken as uint32_t stay right across the wrap:
// 10 minus 4294967286 gives 20.
uint32_t NowMs() {
  const LControlApplication* app = GetControlApplication();
  return app != nullptr ? uint32_t(app->GetMilliseconds()) : 0;
}

int32_t RoundPixel(double v) { return int32_t(std::lround(v)); }

}  // namespace

uint32_t LToolTip::GetLastHideTime() { return g_lastHideTime; }
void LToolTip::SetLastHideTime(uint32_t ms) { g_lastHideTime = ms; }

ZQRESULT LToolTip::ShowTip(const WideString& text) {
  SetText(text);
  return Activate();
}

ZQRESULT LToolTip::ApplyCreateParams() {
  SetNotFocusable(true);
  return 0;
}

ZQRESULT LToolTip::OnSkinApplied() {
  SetVisible(false);
  return 0;
}

ZQRESULT LToolTip::Activate() {
  const RCPtr<LControlRootWindow>& window = GetRootWindow();
  if (!window.IsNull()) {
    LLayoutDescriptor::SizeLimitRule minimum;
    LLayoutDescriptor::SizeLimitRule maximum;
    if (GetLayoutSizeLimits(0, minimum, maximum) >= 0) {
      // Only the maximum is replaced, the minimum goes back as it was read. A window 800 wide
      // allows a tip of 792.
      maximum = LLayoutDescriptor::SizeLimitRule{};
      maximum.absolute = double(window->GetWindowRect().width) - 8.0;
      SetLayoutSizeLimits(0, minimum, maximum);
    }
  }
  const uint32_t now = NowMs();
  // The stamp marks the start of the current state: the delay counts from here, and OnIdle sets it
  // again when the tip appears so that the show time counts from then.
  m_timeStamp = now;
  m_state = uint32_t(now - g_lastHideTime) < kInstantWindowMs ? kShown : kWaiting;
  if (m_state == kShown) {
    // Placed before it becomes visible, so it does not flash at its old position.
    UpdatePosition();
    SetVisible(true);
  }
  RequestIdle();
  return 0;
}

void LToolTip::OnIdle() {
  const uint32_t now = NowMs();
  // The comparison is strict: at 500 ms the tip still waits, at 501 it appears.
  if (m_state == kWaiting && uint32_t(now - m_timeStamp) > kShowDelayMs) {
    m_state = kShown;
    m_timeStamp = now;
    UpdatePosition();
    SetVisible(true);
  } else if (m_state == kShown && uint32_t(now - m_timeStamp) > kShowTimeMs) {
    Dismiss();
  }
}

ZQRESULT LToolTip::Dismiss() {
  // Keeps the tip alive while its parent lets go of it.
  const ControlRCPtr keep(this);
  // A second call finds kIdle and does not release the idle request again.
  if (m_state != kIdle) {
    m_state = kIdle;
    ReleaseIdle();
  }
  const RectD& bounds = GetBounds();
  // Only a tip that was really on show sets the time, so one dismissed while waiting does not make
  // the next appear at once.
  if (IsVisible(false) && bounds.width > 0.0 && bounds.height > 0.0) g_lastHideTime = NowMs();
  const ControlRCPtr parent = GetParent();
  if (!parent.IsNull()) parent->RemoveChildDeferred(keep);
  return 0;
}

void LToolTip::UpdatePosition() {
  const RCPtr<LControlRootWindow>& window = GetRootWindow();
  const ControlRCPtr& parent = GetParent();
  if (window.IsNull() || parent.IsNull()) return;
  const LInputRootWindow* input = GetInputRoot(*this);
  const PointT<int32_t> cursor = input != nullptr ? input->GetCursorPosition() : PointT<int32_t>{0, 0};
  // The parent's content origin in root coordinates.
  const PointD parentAt = parent->GetRootPosition();
  const PointD& parentScroll = parent->GetScrollOffset();
  const int32_t origin[2] = {RoundPixel(parentAt.x) - RoundPixel(parentScroll.x),
                             RoundPixel(parentAt.y) - RoundPixel(parentScroll.y)};
  const RectL windowRect = window->GetWindowRect();
  const int32_t rootSize[2] = {windowRect.width, windowRect.height};
  const RectD& bounds = GetBounds();
  const int32_t tipSize[2] = {RoundPixel(bounds.width), RoundPixel(bounds.height)};
  // The layout multiplies absolute offsets by the scale factor; the placement is in pixels.
  float scale = window->GetScaleFactor();
  if (!(scale > 0.0f)) scale = 1.0f;
  for (int32_t axis = 0; axis < 2; ++axis) {
    int32_t p = axis == 0 ? cursor.x : cursor.y + kCursorGap;
    // The far edge is handled first and zero last, so a tip larger than the window keeps its left
    // and top in view. A cursor at x 780 with a tip 100 wide in a window of 800 gives 700.
    if (p + tipSize[axis] > rootSize[axis]) p = rootSize[axis] - tipSize[axis];
    if (p < 0) p = 0;
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    bool docked = false;
    // An axis whose placement can't be read is skipped; the other is still set.
    if (GetLayoutPlacement(axis, position, size, &docked) < 0) continue;
    position.referenceKind = 0;
    position.referenceName = WideString();
    position.relative = 0.0f;
    // From root pixels to the parent's unscaled content: p 300, origin 100 and scale 2 give 100.
    position.absolute = double(p - origin[axis]) / double(scale);
    SetLayoutPlacement(axis, position, size, docked);
  }
}

}  // namespace ZQ
