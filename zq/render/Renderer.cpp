// Renderer.cpp: the behaviour every renderer shares: run measuring, the open-context stack
// and the state stack.
#include "zq/render/Renderer.h"

#include <algorithm>
#include <cmath>

#include "zq/base/Exception.h"
#include "zq/render/D3D9Renderer.h"
#include "zq/render/GDIRenderer.h"
#include "zq/render/GLRenderer.h"

namespace ZQ {
namespace {

// Rounds half away from zero to a whole number.
double RoundAway(double value) {
  return std::round(value);
}

// Floor that takes a value within a relative 2^-52 below a whole number as that number, so
// that a clip edge computed as 3 - tiny still snaps to 3.
double SnapFloor(double value) {
  // 2^-52 is the spacing of doubles just above 1, so the margin grows with the value:
  // 2.9999999999999996 plus its margin rounds to 3, while 2.9 still gives 2.
  constexpr double kTolerance = 0x1p-52;
  if (value >= 0) return std::trunc(value + value * kTolerance);
  // Truncation goes up towards zero here, so just under 1 is subtracted first: -2.5 becomes about
  // -3.5 and gives -3, while -3 lands slightly above -4 and stays -3.
  return std::trunc(value - (1.0 + value * kTolerance));
}

}  // namespace

// Each run reaches to the next start, the last one to the end of the text: starts 0, 4, 7 in ten
// characters measure lengths 4, 3, 3. Success returns the number of rectangles, not a plain S_OK.
ZQRESULT LMeasurementRenderer::MeasureTextRuns(const WideString& text, const LFont& font,
                                               const std::vector<uint32_t>& runStarts,
                                               std::vector<RectT<float>>& out) {
  out.clear();
  if (runStarts.empty()) return E_INVALIDARG;
  const uint32_t length = uint32_t(text.GetLength());
  for (size_t i = 0; i < runStarts.size(); ++i) {
    const uint32_t start = runStarts[i];
    const uint32_t end = i + 1 < runStarts.size() ? runStarts[i + 1] : length;
    // Descending starts or a start past the text stop here, before end - start could wrap as
    // unsigned. Rectangles of earlier runs stay in `out`.
    if (end < start || end > length) return E_FAIL;
    RectT<float> rect;
    MeasureText(rect, text, font, start, end - start);
    out.push_back(rect);
  }
  return ZQRESULT(out.size());
}

RCPtr<LRenderer> LRenderer::Create(int32_t type, const RectT<int32_t>& /*clientRect*/,
                                   WindowHandle window) {
  switch (type) {
    case kRenderer2D:
      return RCPtr<LRenderer>(new LGDIRenderer());
    case kRendererOpenGL:
      return RCPtr<LRenderer>(LGLRenderer::Create(window).Get());
    case kRendererPlaceholder:
      return RCPtr<LRenderer>(new LD3D9Renderer());
    default:
      ThrowDomainError(Here("ZQ::LRenderer::Create"));
  }
}

// The innermost open context, or null outside RenderStart and RenderFinish. The stack keeps the
// reference; the setters below do nothing on null and still report S_OK.
LRenderContextInfo* LRenderer::GetCurrentContext() const {
  return m_openContexts.empty() ? nullptr : m_openContexts.back().Get();
}

ZQRESULT LRenderer::SetViewport(const RectT<int32_t>& viewport) {
  if (LRenderContextInfo* context = GetCurrentContext()) context->SetViewport(viewport);
  return S_OK;
}

ZQRESULT LRenderer::SetStencil(const RCPtr<LStencil>& stencil) {
  // The new stencil is taken before the old one goes, so setting a state's own stencil
  // again (or one the old keeps alive) is safe.
  if (LRenderContextInfo* context = GetCurrentContext()) context->GetState().stencil = stencil;
  return S_OK;
}

ZQRESULT LRenderer::RenderStart(const RCPtr<LRenderContextInfo>& context) {
  if (context.IsNull()) {
    ThrowRuntimeError(Here("ZQ::LRenderer::RenderStart"), "Render context is NULL");
  }
  // The whole stack is searched, not just its top: a different context may be nested, but one
  // already open further down may not be started again.
  const bool open = std::any_of(m_openContexts.begin(), m_openContexts.end(),
                                [&](const RCPtr<LRenderContextInfo>& c) { return c == context; });
  if (open) ThrowRuntimeError(Here("ZQ::LRenderer::RenderStart"), "Render context reentered.");
  m_openContexts.push_back(context);
  return S_OK;
}

ZQRESULT LRenderer::RenderFinish(const RCPtr<LRenderContextInfo>& context) {
  // Contexts close in the reverse order of opening; an empty stack or any context but the top one
  // throws and leaves the stack as it was.
  if (m_openContexts.empty() || m_openContexts.back() != context) {
    ThrowRuntimeError(Here("ZQ::LRenderer::RenderFinish"),
                      "RenderFinish context does not match RenderStart context");
  }
  m_openContexts.pop_back();
  return S_OK;
}

void LRenderer::DrawFilledRect(const RectT<int32_t>& rect, const ColorF& fill,
                               const ColorF& outline, float lineWidth) {
  // The fill goes first so that the outline lies over it; a part with zero alpha is skipped.
  if (fill.alpha > 0) FillRect(rect, fill, true);
  if (outline.alpha > 0) DrawRect(rect, outline, lineWidth);
}

void LRenderer::PushState() {
  LRenderContextInfo* context = GetCurrentContext();
  if (context == nullptr) return;
  context->GetSavedStates().push_back(context->GetState());
}

void LRenderer::PopState() {
  LRenderContextInfo* context = GetCurrentContext();
  if (context == nullptr || context->GetSavedStates().empty()) return;
  const RenderState saved = std::move(context->GetSavedStates().back());
  context->GetSavedStates().pop_back();
  const PointT<double> origin = context->GetState().origin;
  // Translate adds to the origin, so the way back is passed as a difference: from origin 30 to a
  // saved 10 it moves by -20.
  Translate(PointT<double>{saved.origin.x - origin.x, saved.origin.y - origin.y});
  context->GetState().alpha = saved.alpha;
  SetClipRect(saved.clip);
  SetStencil(saved.stencil);
  // SetStencil leaves this flag alone, so it is restored separately.
  context->GetState().stencilSet = saved.stencilSet;
}

void LRenderer::PushOffset(const PointT<double>& offset) {
  LRenderContextInfo* context = GetCurrentContext();
  // Without an earlier saved state nothing is pushed or moved.
  if (context == nullptr || context->GetSavedStates().empty()) return;
  PushState();
  const PointT<double> rounded{RoundAway(offset.x), RoundAway(offset.y)};
  Translate(rounded);
  RectT<double>& clip = context->GetState().clip;
  // The clip is kept relative to the origin; moving it back by the same amount holds the clipped
  // area still. With an offset of 4, a clip at 10 becomes 6.
  clip.x -= rounded.x;
  clip.y -= rounded.y;
}

// Saves the state, then sets a new clip, origin and optional stencil, all undone by one PopState.
// With `relative`, frame and clip are measured from the current origin and cut by the current
// clip; otherwise the origin moves to about the frame's corner and the given clip replaces the
// current one uncut.
void LRenderer::PushClip(const RectT<double>& frame, const RectT<double>& clip,
                         const RCPtr<LStencil>& stencil, bool relative) {
  LRenderContextInfo* context = GetCurrentContext();
  if (context == nullptr) return;
  const PointT<double> origin = context->GetState().origin;
  const PointT<double> offset =
      relative ? PointT<double>{RoundAway(frame.x), RoundAway(frame.y)}
               : PointT<double>{RoundAway(frame.x - origin.x), RoundAway(frame.y - origin.y)};
  PushState();

  RectT<double> next = clip;
  if (relative) {
    const RectT<double>& current = context->GetState().clip;
    const double left = std::max({frame.x, clip.x, current.x});
    const double top = std::max({frame.y, clip.y, current.y});
    const double right =
        std::min({frame.x + frame.width, clip.x + clip.width, current.x + current.width});
    const double bottom =
        std::min({frame.y + frame.height, clip.y + clip.height, current.y + current.height});
    // Rectangles that do not meet leave an empty clip at the near edge (a negative size here
    // would be flipped below into the gap between them).
    next = RectT<double>{left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)};
  }
  // A clip given with negative size is turned round: x 30 with width -10 becomes x 20 with width
  // 10.
  if (next.width < 0) {
    next.x += next.width;
    next.width = -next.width;
  }
  if (next.height < 0) {
    next.y += next.height;
    next.height = -next.height;
  }
  // Edges are snapped rather than sizes, so clips sharing an edge still meet. A relative frame
  // from 10.4 to 60.4 with a clip from 0 to 40 leaves 10.4 to 40, snapped to 10 to 40.
  const double left = SnapFloor(next.x);
  const double top = SnapFloor(next.y);
  const double right = SnapFloor(next.x + next.width);
  const double bottom = SnapFloor(next.y + next.height);
  SetClipRect(RectT<double>{left, top, right - left, bottom - top});
  Translate(offset);
  // The relative clip was computed before the origin moved, so it is shifted back: in that example
  // the offset is 10 and the clip starts at 0. An absolute clip stays as given.
  if (relative) {
    RectT<double>& current = context->GetState().clip;
    current.x -= offset.x;
    current.y -= offset.y;
  }

  if (stencil.IsNull()) return;
  // The flag came along with the copied state, so it also tells of a stencil set at an outer
  // level. Then a fresh stencil of the same size at (0, 0) is stored instead of the caller's
  // object.
  if (context->GetState().stencilSet) {
    const RectT<int32_t>& size = stencil->GetRect();
    SetStencil(LStencil::Create(size.width, size.height));
  } else {
    SetStencil(stencil);
    context->GetState().stencilSet = true;
  }
}

// Replaces the clip without intersecting; PushClip has done that beforehand where it is wanted.
void LRenderer::SetClipRect(const RectT<double>& clip) {
  if (LRenderContextInfo* context = GetCurrentContext()) context->GetState().clip = clip;
}

// Moves the origin alone; callers that need the clip to stay in place adjust it themselves.
void LRenderer::Translate(const PointT<double>& offset) {
  if (LRenderContextInfo* context = GetCurrentContext()) {
    context->GetState().origin.x += offset.x;
    context->GetState().origin.y += offset.y;
  }
}

}  // namespace ZQ
