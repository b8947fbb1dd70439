// D3D9Renderer.cpp: the placeholder renderer's answers.
#include "zq/render/D3D9Renderer.h"

namespace ZQ {

// Both pointers are written unconditionally, so neither may be null.
void LD3D9RenderContextInfo::GetMaxViewportSize(int32_t* width, int32_t* height) const {
  *width = 0;
  *height = 0;
}

// The outputs stay as the caller set them, despite the success code. If a font metrics source
// forwards to this call, LFont::FetchMetrics keeps its starting height of -1 and asks again at the
// next getter.
ZQRESULT LD3D9Renderer::GetFontMetrics(const LFont&, int32_t*, int32_t*, int32_t*) {
  return S_OK;
}

RectT<float>& LD3D9Renderer::MeasureText(RectT<float>& out, const WideString&, const LFont&,
                                         uint32_t, uint32_t) {
  out = RectT<float>{};
  return out;
}

ZQRESULT LD3D9Renderer::InitRenderContextInfo(const RectT<int32_t>& viewport, WindowHandle window,
                                              bool offScreen, RCPtr<LRenderContextInfo>& context) {
  // The assignment replaces whatever reference the caller's variable held; the viewport and window
  // go to the new context without a check here.
  context = RCPtr<LRenderContextInfo>(new LD3D9RenderContextInfo(viewport, window, offScreen));
  return S_OK;
}

ZQRESULT LD3D9Renderer::RenderStart(const RCPtr<LRenderContextInfo>&) {
  return S_OK;
}

ZQRESULT LD3D9Renderer::RenderFinish(const RCPtr<LRenderContextInfo>&) {
  return S_OK;
}

ZQRESULT LD3D9Renderer::DrawRenderContext(const RCPtr<LRenderContextInfo>&, const PointT<int32_t>&,
                                          const RectT<int32_t>&) {
  // A failure code, unlike RenderStart and RenderFinish, so a caller that tests the result learns
  // that nothing was copied.
  return E_NOTIMPL;
}

ZQRESULT LD3D9Renderer::CopyRenderContext(const RCPtr<LRenderContextInfo>&,
                                          const PointT<int32_t>&) {
  return E_NOTIMPL;
}

}  // namespace ZQ
