// D3D9Renderer.h: renderer type 2, a placeholder that draws nothing. It lets a window run
// with type 2 chosen: it makes contexts and answers every operation, with no device and no
// pixels. Its RenderStart and RenderFinish open nothing, so the state operations, which work
// on the current context, find none and do nothing.
#pragma once

#include "zq/render/Renderer.h"

namespace ZQ {

class LD3D9RenderContextInfo : public LRenderContextInfo {
 public:
  using LRenderContextInfo::LRenderContextInfo;
  // 0 by 0.
  void GetMaxViewportSize(int32_t* width, int32_t* height) const override;
};

class LD3D9Renderer : public LRenderer {
 public:
  // Returns 0 and leaves the outputs unchanged.
  ZQRESULT GetFontMetrics(const LFont& font, int32_t* height, int32_t* ascent,
                          int32_t* descent) override;
  // The empty rectangle (0, 0, 0, 0).
  RectT<float>& MeasureText(RectT<float>& out, const WideString& text, const LFont& font,
                            uint32_t first, uint32_t count) override;
  int32_t GetRendererType() const override { return kRendererPlaceholder; }
  ZQRESULT InitRenderContextInfo(const RectT<int32_t>& viewport, WindowHandle window,
                                 bool offScreen, RCPtr<LRenderContextInfo>& context) override;
  // Return 0 and do nothing: no check, no open context.
  ZQRESULT RenderStart(const RCPtr<LRenderContextInfo>& context) override;
  ZQRESULT RenderFinish(const RCPtr<LRenderContextInfo>& context) override;
  // The drawing operations do nothing (DrawBitmap accepts any resize type).
  void DrawText(const WideString&, const LFont&, const PointT<int32_t>&, const ColorF&) override {}
  void DrawRect(const RectT<int32_t>&, const ColorF&, float) override {}
  void FillRect(const RectT<int32_t>&, const ColorF&, bool) override {}
  void DrawFilledRect(const RectT<int32_t>&, const ColorF&, const ColorF&, float) override {}
  void FillColorRectList(ColorRectListT<float>&, const PointT<double>&, bool) override {}
  void DrawLine(const PointT<float>&, const PointT<float>&, const ColorF&, float) override {}
  void DrawLineSegments(PolylineT<float>&, const ColorF&, const PointT<float>&,
                        const PointT<float>&, bool) override {}
  void DrawPolyline(PolylineT<float>&, const ColorF&, const PointT<float>&, const PointT<float>&,
                    bool) override {}
  void DrawPolygon(PolylineT<float>&, const ColorF&, const PointT<float>&, const PointT<float>&,
                   bool) override {}
  void FillPolygon(PolylineT<float>&, const ColorF&, const PointT<float>&, const PointT<float>&,
                   bool) override {}
  void DrawBitmap(const RCPtr<LBitmap>&, const RectT<int32_t>&, int32_t) override {}
  // E_NOTIMPL.
  ZQRESULT DrawRenderContext(const RCPtr<LRenderContextInfo>& context,
                             const PointT<int32_t>& destination,
                             const RectT<int32_t>& source) override;
  ZQRESULT CopyRenderContext(const RCPtr<LRenderContextInfo>& context,
                             const PointT<int32_t>& destination) override;
};

}  // namespace ZQ
