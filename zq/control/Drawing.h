// Drawing.h: what the control drawing hands to the renderer's state stack: the arguments of
// one saved state (ZQ::PushClipArgs) and the scope guard that pushes it and pops it again
// (ZQ::CAutoClip). The drawing and invalidation entry points themselves are members of
// ZQ::LControl (Control.h: Draw, DrawContent, DrawOverlay, Invalidate, InvalidateRect).
//
// A paint, as the root window runs it: RenderStart on the window's context, a PushState,
// root->Draw(renderer, dirty, deferred, false), then for each control of `deferred`, in order,
// control->Draw(renderer, dirty, more, true) with the renderer's origin moved to that
// control's parent content origin (its GetRootPosition less its own x, y); PopState and
// RenderFinish. `dirty` is in root-control coordinates.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>

#include "zq/render/Renderer.h"

namespace ZQ {

struct PushClipArgs {
  enum Flavor : int32_t { kPushState = 0, kPushClip = 1, kPushOffset = 2 };
  int32_t flavor = kPushState;
  // PushClip: the frame (its x, y is the new origin) and the clip, relative to the current
  // origin and cut to the current clip when `combine` is set.
  RectT<double> origin;
  RectT<double> clip;
  RCPtr<LStencil> stencil;
  bool combine = true;
  // PushOffset: the origin shift.
  PointT<double> offset;
};

// Pushes a state by the arguments' flavor and pops it when it goes out of scope. Another
// flavor throws the runtime error "Unknown PushClip flavor".
class CAutoClip {
 public:
  CAutoClip(LRenderer& renderer, const PushClipArgs& args);
  ~CAutoClip() { m_renderer.PopState(); }
  CAutoClip(const CAutoClip&) = delete;
  CAutoClip& operator=(const CAutoClip&) = delete;

 private:
  LRenderer& m_renderer;
};

// Pops the state its owner has just pushed (by PushState or PushClip) when it goes out of
// scope, also when drawing under it throws, so a failed paint leaves the state stack as it
// found it.
class CPopState {
 public:
  explicit CPopState(LRenderer& renderer) : m_renderer(renderer) {}
  ~CPopState() { m_renderer.PopState(); }
  CPopState(const CPopState&) = delete;
  CPopState& operator=(const CPopState&) = delete;

 private:
  LRenderer& m_renderer;
};

}  // namespace ZQ
