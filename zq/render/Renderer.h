// Renderer.h: the drawing interface every control draws through (ZQ::LRenderer, with the
// text measuring of ZQ::LMeasurementRenderer), the render context a renderer draws on, and
// the stack of saved drawing states that nests the controls' drawing.
//
// A renderer is made once per window by LRenderer::Create and lives as long as the window.
// Drawing happens between RenderStart and RenderFinish on a context (LRenderContextInfo):
// the per-surface object that keeps the viewport and the current state (origin, clip,
// opacity, stencil). Contexts may nest (a renderer can draw into an off-screen context while
// a window's is open); the innermost open context is the current one. The operations that
// read or change the current context or state do nothing while no context is open.
//
// Saved states live on the context, not on the renderer, and are balanced within a paint:
// every PushState, PushClip or PushOffset that took effect is undone by one PopState, which
// restores the origin, clip and stencil through the virtual Translate, SetClipRect and
// SetStencil, so a renderer restores its device the way it set it.
//
// Coordinates are window-client pixels, x to the right, y downwards. Everything here runs on
// the user-interface thread and takes no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"
#include "zq/base/StringT.h"
#include "zq/render/Bitmap.h"
#include "zq/render/RenderTypes.h"
#include "zq/system/ColorF.h"
#include "zq/system/Rect.h"
#include "zq/system/Region.h"

namespace ZQ {

class LFont;

// Renderer types of LRenderer::Create and GetRendererType.
inline constexpr int32_t kRendererOpenGL = 0;
inline constexpr int32_t kRenderer2D = 1;  // the default
inline constexpr int32_t kRendererPlaceholder = 2;

// Resize types of DrawBitmap. Fit is drawn by the 2D renderer only.
inline constexpr int32_t kResizeStretch = 0;
inline constexpr int32_t kResizeTile = 1;
inline constexpr int32_t kResizeCenter = 2;
inline constexpr int32_t kResizeFit = 3;

// One saved drawing state. The clip is in local coordinates (relative to origin); the
// default clip is a huge square built from single-precision constants widened to double.
struct RenderState {
  static constexpr double kDefaultClipStart = double(-5e15f);  // -5000000136282112
  static constexpr double kDefaultClipSize = double(1e16f);    // 10000000272564224

  RenderState() = default;
  RenderState(const RenderState&) = default;
  RenderState& operator=(const RenderState&) = default;
  virtual ~RenderState() = default;  // releases the stencil

  PointT<double> origin;  // accumulated translation relative to the window origin
  RectT<double> clip{kDefaultClipStart, kDefaultClipStart, kDefaultClipSize, kDefaultClipSize};
  float alpha = 1.0f;       // opacity that looks multiply into their colours
  bool stencilSet = false;  // a stencil was installed in this state by PushClip
  RCPtr<LStencil> stencil;
};

// One drawing surface: a window's, or an off-screen one. Concrete renderers derive their own
// kind and add their device fields.
class LRenderContextInfo : public virtual LRefCountedObject {
 public:
  LRenderContextInfo(const RectT<int32_t>& viewport, WindowHandle window, bool offScreen)
      : m_window(window), m_offScreen(offScreen), m_viewport(viewport) {}

  // The largest width and height in pixels that this context can draw.
  virtual void GetMaxViewportSize(int32_t* width, int32_t* height) const = 0;

  WindowHandle GetWindow() const { return m_window; }
  // The platform's drawing handle of the window, set by the concrete context; null without a
  // window.
  void* GetWindowDeviceContext() const { return m_windowDeviceContext; }
  bool IsOffScreen() const { return m_offScreen; }
  // The dirty rectangles of the current paint, filled by the window before RenderStart.
  Region& GetUpdateRegion() { return m_updateRegion; }
  const RectT<int32_t>& GetViewport() const { return m_viewport; }
  void SetViewport(const RectT<int32_t>& viewport) { m_viewport = viewport; }
  RenderState& GetState() { return m_state; }
  const RenderState& GetState() const { return m_state; }
  // Saved states, the top last.
  std::vector<RenderState>& GetSavedStates() { return m_savedStates; }
  const std::vector<RenderState>& GetSavedStates() const { return m_savedStates; }

 protected:
  void SetWindowDeviceContext(void* deviceContext) { m_windowDeviceContext = deviceContext; }

 private:
  WindowHandle m_window = nullptr;
  void* m_windowDeviceContext = nullptr;
  bool m_offScreen = false;
  Region m_updateRegion;
  RectT<int32_t> m_viewport;
  RenderState m_state;
  std::vector<RenderState> m_savedStates;
};

// Text measuring, all a layout needs of a renderer.
class LMeasurementRenderer : public virtual LRefCountedObject {
 public:
  // Line height, ascent (baseline to the top of the line, negative) and descent (positive),
  // in pixels. 0 or E_FAIL.
  virtual ZQRESULT GetFontMetrics(const LFont& font, int32_t* height, int32_t* ascent,
                                  int32_t* descent) = 0;
  // The box of the characters [first, first + count) (UTF-16 code units) as DrawText lays the
  // text out from (0, 0); stored in `out` and returned.
  virtual RectT<float>& MeasureText(RectT<float>& out, const WideString& text, const LFont& font,
                                    uint32_t first, uint32_t count) = 0;
  // One rectangle per run: run i spans [runStarts[i], runStarts[i + 1]), the last run to the
  // text's end. The count of rectangles; E_INVALIDARG for no runs; E_FAIL at the first run
  // that ends before it starts or past the text (the rectangles before it stay in `out`).
  virtual ZQRESULT MeasureTextRuns(const WideString& text, const LFont& font,
                                   const std::vector<uint32_t>& runStarts,
                                   std::vector<RectT<float>>& out);
};

// The drawing interface. The virtual operations are declared in their fixed slot order,
// continuing the three of LMeasurementRenderer: a renderer provides the pure ones and may
// extend SetViewport, RenderStart, RenderFinish, SetClipRect and Translate, calling the
// behaviour here first; the state-stack operations are the same for every renderer.
class LRenderer : public LMeasurementRenderer {
 public:
  // A renderer of `type` for the window: kRendererOpenGL, kRenderer2D or
  // kRendererPlaceholder. Another type throws the domain error of ZQ::LRenderer::Create. The
  // client rectangle is not used.
  static RCPtr<LRenderer> Create(int32_t type, const RectT<int32_t>& clientRect,
                                 WindowHandle window);

  ~LRenderer() override = default;  // releases every context still open

  virtual int32_t GetRendererType() const = 0;
  // Creates this renderer's kind of context for the window and prepares the window.
  virtual ZQRESULT InitRenderContextInfo(const RectT<int32_t>& viewport, WindowHandle window,
                                         bool offScreen, RCPtr<LRenderContextInfo>& context) = 0;
  // Stores the viewport of the current context.
  virtual ZQRESULT SetViewport(const RectT<int32_t>& viewport);
  // Replaces the current state's stencil.
  virtual ZQRESULT SetStencil(const RCPtr<LStencil>& stencil);
  // Opens the context (it becomes the current one). Throws the runtime errors "Render context
  // is NULL" and "Render context reentered." (already open on this renderer).
  virtual ZQRESULT RenderStart(const RCPtr<LRenderContextInfo>& context);
  // Closes the innermost context; any other (or none open) throws "RenderFinish context does
  // not match RenderStart context".
  virtual ZQRESULT RenderFinish(const RCPtr<LRenderContextInfo>& context);
  // One line of text whose line box has its top-left corner at `position`.
  virtual void DrawText(const WideString& text, const LFont& font, const PointT<int32_t>& position,
                        const ColorF& color) = 0;
  virtual void DrawRect(const RectT<int32_t>& rect, const ColorF& color, float lineWidth) = 0;
  // Blended over what is there, or replacing the pixels (used with transparent black only).
  virtual void FillRect(const RectT<int32_t>& rect, const ColorF& color, bool blend) = 0;
  // The shared body (callable by renderers): a blended FillRect when the fill's alpha is
  // above 0, then DrawRect when the outline's is.
  virtual void DrawFilledRect(const RectT<int32_t>& rect, const ColorF& fill, const ColorF& outline,
                              float lineWidth) = 0;
  virtual void FillColorRectList(ColorRectListT<float>& list, const PointT<double>& offset,
                                 bool useCache) = 0;
  virtual void DrawLine(const PointT<float>& start, const PointT<float>& end, const ColorF& color,
                        float lineWidth) = 0;
  // Points in pairs, one segment each.
  virtual void DrawLineSegments(PolylineT<float>& points, const ColorF& color,
                                const PointT<float>& offset, const PointT<float>& scale,
                                bool useCache) = 0;
  virtual void DrawPolyline(PolylineT<float>& points, const ColorF& color,
                            const PointT<float>& offset, const PointT<float>& scale,
                            bool useCache) = 0;
  virtual void DrawPolygon(PolylineT<float>& points, const ColorF& color,
                           const PointT<float>& offset, const PointT<float>& scale,
                           bool useCache) = 0;
  // Filled by the odd winding rule.
  virtual void FillPolygon(PolylineT<float>& points, const ColorF& color,
                           const PointT<float>& offset, const PointT<float>& scale,
                           bool useCache) = 0;
  // Resize type kResizeStretch, kResizeTile, kResizeCenter (kResizeFit in the 2D renderer);
  // others throw. A destination of the source's size draws 1:1 whatever the type.
  virtual void DrawBitmap(const RCPtr<LBitmap>& bitmap, const RectT<int32_t>& destination,
                          int32_t resizeType) = 0;
  // 0, or E_INVALIDARG when `context` is not an off-screen context of this renderer.
  virtual ZQRESULT DrawRenderContext(const RCPtr<LRenderContextInfo>& context,
                                     const PointT<int32_t>& destination,
                                     const RectT<int32_t>& source) = 0;
  virtual ZQRESULT CopyRenderContext(const RCPtr<LRenderContextInfo>& context,
                                     const PointT<int32_t>& destination) = 0;
  // Nested inside a saved state only (nothing happens on an empty stack): saves the state,
  // moves the origin by the offset rounded half away from zero, and moves the clip back by
  // as much so it stays where it was on the device.
  virtual void PushOffset(const PointT<double>& offset);
  // Saves the state, installs a clip and moves the origin to the frame. Relative: the clip is
  // the frame, `clip` and the current clip intersected in the current coordinates, and the
  // origin moves by the frame's position; otherwise the origin moves to the frame's position
  // within the context and `clip` is installed as given (read in the new coordinates). The
  // clip is normalised and snapped to whole pixels. A stencil is installed as given, or, when
  // the state already carries one from a PushClip, as a new stencil of its size.
  virtual void PushClip(const RectT<double>& frame, const RectT<double>& clip,
                        const RCPtr<LStencil>& stencil, bool relative);
  // Saves a copy of the current state on the context's stack.
  virtual void PushState();
  // Restores the state on top of the stack (nothing on an empty stack).
  virtual void PopState();
  // Stores the current state's clip (local coordinates).
  virtual void SetClipRect(const RectT<double>& clip);
  // Moves the current state's origin.
  virtual void Translate(const PointT<double>& offset);

  // The innermost open context, or null.
  LRenderContextInfo* GetCurrentContext() const;
  size_t GetOpenContextCount() const { return m_openContexts.size(); }

 private:
  std::vector<RCPtr<LRenderContextInfo>> m_openContexts;  // innermost last
};

}  // namespace ZQ
