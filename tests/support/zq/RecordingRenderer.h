// RecordingRenderer.h: a renderer for tests that draws nothing and records every operation
// it receives as one line of text, so a test compares what a caller asked of a renderer
// with a list. The state-stack operations run the shared behaviour; the device-facing ones
// (Translate, SetClipRect, SetStencil, SetViewport) are recorded before they do.
//
// Text measures as a fixed-pitch font: every character kCharWidth wide and kLineHeight high
// from (0, 0), so runs and boxes are easy to predict. The font argument is never read.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "zq/render/Font.h"
#include "zq/render/Renderer.h"

namespace ZQ::test {

// A context that answers a fixed largest viewport.
class RecordingContext : public LRenderContextInfo {
 public:
  using LRenderContextInfo::LRenderContextInfo;
  // Both pointers are written without a check, so a caller must pass two valid addresses.
  void GetMaxViewportSize(int32_t* width, int32_t* height) const override {
    *width = 4096;
    *height = 4096;
  }
};

// A font for renderers that do not read their font argument: the system font, interned.
inline const LFont& AnyFont() {
  // The static pointer is filled on the first call and holds its reference until the program ends,
  // so the returned reference stays valid between tests.
  static const RCPtr<LFont> font = LFont::FindOrCreate(kSystemFontFamily, kSystemFontSize, 0);
  return *font;
}

// Each recording override appends one finished line to the list, and a test reads or takes the
// list afterwards. Font metrics, the renderer type and context creation leave no line, so a caller
// may ask for them without changing the expected sequence.
class RecordingRenderer : public LRenderer {
 public:
  static constexpr float kCharWidth = 7.0f;
  static constexpr float kLineHeight = 12.0f;

  // Lines stay in call order and pile up until Take empties the list.
  std::vector<std::string> operations;

  // Whole numbers in full ("3", "-5000000136282112"), others as the shortest text that
  // reads back ("-2.5").
  static std::string Number(double value) {
    char text[32];
    // Below 1e18 a whole number has at most 18 digits, which fits the buffer with its sign.
    // Infinity and NaN fail this test and go to the general form. Negative zero passes it and
    // prints as "-0", which does not match "0".
    if (value == std::trunc(value) && std::fabs(value) < 1e18) {
      std::snprintf(text, sizeof text, "%.0f", value);
      return text;
    }
    // Seventeen significant digits identify any finite double, so this text is the fallback. NaN
    // ends up with it, because it never equals itself in the loop below.
    std::snprintf(text, sizeof text, "%.17g", value);
    std::string shortest = text;
    // Tries the fewest digits first: -2.5 gives "-2" at precision 1, which reads back as another
    // value, then "-2.5" at precision 2, which is returned.
    for (int precision = 1; precision <= 17; ++precision) {
      std::snprintf(text, sizeof text, "%.*g", precision, value);
      if (std::stod(text) == value) return text;
    }
    return shortest;
  }
  template <class T>
  static std::string Text(const RectT<T>& r) {
    // Coordinates are widened to double before printing, so a float 0.1f shows as
    // 0.10000000149011612 and not as 0.1. Values that are exact in binary, such as 0.5, print
    // short.
    return Number(double(r.x)) + "," + Number(double(r.y)) + "," + Number(double(r.width)) + "," +
           Number(double(r.height));
  }
  template <class T>
  static std::string Text(const PointT<T>& p) {
    return Number(double(p.x)) + "," + Number(double(p.y));
  }
  // The stencils a test made get names; others print as "stencil WxH".
  std::string StencilText(const RCPtr<LStencil>& stencil) const {
    // The null test comes first because the unnamed case below reads the stencil's rectangle.
    if (stencil.IsNull()) return "none";
    for (size_t i = 0; i < namedStencils.size(); ++i) {
      // Matches by address and not by size or content, so two equal stencils can carry different
      // names. The first entry wins if one stencil is listed twice.
      if (namedStencils[i].second == stencil.Get()) return namedStencils[i].first;
    }
    return "stencil " + Number(stencil->GetRect().width) + "x" + Number(stencil->GetRect().height);
  }
  // The pointers do not own their stencils. A test must keep a named stencil alive while its entry
  // is here, or a later one at the same address would print under the old name.
  std::vector<std::pair<std::string, const LStencil*>> namedStencils;

  void Record(std::string line) { operations.push_back(std::move(line)); }
  // The operations recorded so far, and a fresh start.
  std::vector<std::string> Take() { return std::exchange(operations, {}); }

  // Ascent is negative, above the baseline, and descent positive: 9 + 3 makes the 12 of
  // kLineHeight. Change them together.
  ZQRESULT GetFontMetrics(const LFont&, int32_t* height, int32_t* ascent,
                          int32_t* descent) override {
    *height = int32_t(kLineHeight);
    *ascent = -9;
    *descent = 3;
    return S_OK;
  }
  RectT<float>& MeasureText(RectT<float>& out, const WideString&, const LFont&, uint32_t first,
                            uint32_t count) override {
    // The result depends on first and count alone, and the text's length is not checked. First 2
    // and count 3 give x 14 and width 21.
    out = RectT<float>{kCharWidth * float(first), 0.0f, kCharWidth * float(count), kLineHeight};
    Record("MeasureText(" + std::to_string(first) + "," + std::to_string(count) + ")");
    return out;
  }
  int32_t GetRendererType() const override { return 1; }
  ZQRESULT InitRenderContextInfo(const RectT<int32_t>& viewport, WindowHandle window,
                                 bool offScreen, RCPtr<LRenderContextInfo>& context) override {
    context = RCPtr<LRenderContextInfo>(new RecordingContext(viewport, window, offScreen));
    return S_OK;
  }
  ZQRESULT SetViewport(const RectT<int32_t>& viewport) override {
    // Recorded before the base class runs, so the line is there whatever result the base returns.
    Record("SetViewport(" + Text(viewport) + ")");
    return LRenderer::SetViewport(viewport);
  }
  ZQRESULT SetStencil(const RCPtr<LStencil>& stencil) override {
    // The name is looked up at the time of the call, so naming a stencil later does not change
    // lines already recorded.
    Record("SetStencil(" + StencilText(stencil) + ")");
    return LRenderer::SetStencil(stencil);
  }
  void SetClipRect(const RectT<double>& clip) override {
    Record("SetClipRect(" + Text(clip) + ")");
    LRenderer::SetClipRect(clip);
  }
  void Translate(const PointT<double>& offset) override {
    // The line holds this call's offset as passed, not a running total.
    Record("Translate(" + Text(offset) + ")");
    LRenderer::Translate(offset);
  }

  void DrawText(const WideString& text, const LFont&, const PointT<int32_t>& position,
                const ColorF& color) override {
    // The text goes in without quotes or escapes, so a comma in it looks like a separator.
    Record("DrawText(" + std::string(NarrowString(text).GetString()) + "," + Text(position) + "," +
           Hex(color) + ")");
  }
  void DrawRect(const RectT<int32_t>& rect, const ColorF& color, float lineWidth) override {
    Record("DrawRect(" + Text(rect) + "," + Hex(color) + "," + Number(lineWidth) + ")");
  }
  void FillRect(const RectT<int32_t>& rect, const ColorF& color, bool blend) override {
    // The last word is always present, so a test sees which mode was asked for.
    Record("FillRect(" + Text(rect) + "," + Hex(color) + (blend ? ",blend)" : ",replace)"));
  }
  void DrawFilledRect(const RectT<int32_t>& rect, const ColorF& fill, const ColorF& outline,
                      float lineWidth) override {
    // Adds no line of its own. What appears in the list comes from whichever overridden methods
    // the base class calls.
    LRenderer::DrawFilledRect(rect, fill, outline, lineWidth);
  }
  void FillColorRectList(ColorRectListT<float>& list, const PointT<double>& offset,
                         bool useCache) override {
    // Only the number of rectangles is kept, so lists that differ in position or colour but not in
    // length record the same line.
    Record("FillColorRectList(" + std::to_string(list.rects.size()) + "," + Text(offset) +
           (useCache ? ",cache)" : ")"));
  }
  void DrawLine(const PointT<float>& start, const PointT<float>& end, const ColorF& color,
                float lineWidth) override {
    Record("DrawLine(" + Text(start) + "," + Text(end) + "," + Hex(color) + "," +
           Number(lineWidth) + ")");
  }
  void DrawLineSegments(PolylineT<float>& points, const ColorF& color, const PointT<float>& offset,
                        const PointT<float>& scale, bool useCache) override {
    RecordPoints("DrawLineSegments", points, color, offset, scale, useCache);
  }
  void DrawPolyline(PolylineT<float>& points, const ColorF& color, const PointT<float>& offset,
                    const PointT<float>& scale, bool useCache) override {
    RecordPoints("DrawPolyline", points, color, offset, scale, useCache);
  }
  void DrawPolygon(PolylineT<float>& points, const ColorF& color, const PointT<float>& offset,
                   const PointT<float>& scale, bool useCache) override {
    RecordPoints("DrawPolygon", points, color, offset, scale, useCache);
  }
  void FillPolygon(PolylineT<float>& points, const ColorF& color, const PointT<float>& offset,
                   const PointT<float>& scale, bool useCache) override {
    RecordPoints("FillPolygon", points, color, offset, scale, useCache);
  }
  void DrawBitmap(const RCPtr<LBitmap>& bitmap, const RectT<int32_t>& destination,
                  int32_t resizeType) override {
    // Tells only whether a bitmap was given, not which one.
    Record(std::string("DrawBitmap(") + (bitmap ? "bitmap" : "none") + "," + Text(destination) +
           "," + std::to_string(resizeType) + ")");
  }
  ZQRESULT DrawRenderContext(const RCPtr<LRenderContextInfo>&, const PointT<int32_t>& destination,
                             const RectT<int32_t>& source) override {
    // The source context is not named in the line, so a test cannot tell two contexts apart by it.
    Record("DrawRenderContext(" + Text(destination) + "," + Text(source) + ")");
    return S_OK;
  }
  ZQRESULT CopyRenderContext(const RCPtr<LRenderContextInfo>&,
                             const PointT<int32_t>& destination) override {
    Record("CopyRenderContext(" + Text(destination) + ")");
    return S_OK;
  }

 private:
  // Inside the class this hides the free Hex of InputHarness.h, which prints "0x" and lower case.
  // Here a colour is always eight upper-case digits, alpha first.
  static std::string Hex(const ColorF& color) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", color.ToARGB());
    return text;
  }
  void RecordPoints(const char* name, PolylineT<float>& points, const ColorF& color,
                    const PointT<float>& offset, const PointT<float>& scale, bool useCache) {
    // Shared by the four point-list operations. Three points at offset 0,0 and scale 1,1 with the
    // cache give "FillPolygon(3,FF000000,0,0,1,1,cache)" for opaque black; the coordinates
    // themselves are not recorded.
    Record(std::string(name) + "(" + std::to_string(points.points.size()) + "," + Hex(color) + "," +
           Text(offset) + "," + Text(scale) + (useCache ? ",cache)" : ")"));
  }
};

}  // namespace ZQ::test
