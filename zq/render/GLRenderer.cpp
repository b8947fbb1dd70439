// GLRenderer.cpp: renderer type 0 on OpenGL 1.x.
#include "zq/render/GLRenderer.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "platform/ui/GlContext.h"
#include "platform/ui/Window.h"
#include "zq/base/Exception.h"

namespace ZQ {
namespace {

// The clock is built on the first call and lives until the program ends, so a renderer may keep
// its address for as long as it exists.
const ui::SteadyClock& MachineClock() {
  static const ui::SteadyClock clock;
  return clock;
}

// Rounds half away from zero and clamps to the 32-bit range.
int32_t RoundClamp(double value) {
  const double rounded = std::round(value);
  // The test is negated so that NaN, which fails every comparison, also ends here instead of
  // reaching the integer cast, where it would be undefined. Ordinary values round first: -2.5
  // gives -3.
  if (!(rounded > double(INT32_MIN))) return INT32_MIN;
  if (rounded > double(INT32_MAX)) return INT32_MAX;
  return int32_t(rounded);
}

// Rounds half away from zero within +-2^60, wide enough for the default clip (+-5e15) and its
// sums.
int64_t Round64(double value) {
  // Clamping at 2^60 leaves headroom in 64 bits: adding or subtracting a few clamped values, as
  // SetDeviceScissor does, cannot overflow. NaN takes the lower limit.
  constexpr double kLimit = 0x1p60;
  if (!(value > -kLimit)) return -int64_t(1) << 60;
  if (value > kLimit) return int64_t(1) << 60;
  return int64_t(std::round(value));
}

void SetColor(const ColorF& color) {
  glColor4f(color.red, color.green, color.blue, color.alpha);
}

// An integer rectangle as doubles, normalised (a negative size moves the edge).
RectT<double> Prepared(const RectT<int32_t>& rect) {
  // The sizes become doubles before their sign is changed, so even the smallest 32-bit integer can
  // be negated. A rectangle with x 10 and width -4 comes out with x 6 and width 4.
  RectT<double> r{double(rect.x), double(rect.y), double(rect.width), double(rect.height)};
  if (r.width < 0) {
    r.x += r.width;
    r.width = -r.width;
  }
  if (r.height < 0) {
    r.y += r.height;
    r.height = -r.height;
  }
  return r;
}

}  // namespace

// The purge time is read through m_clock, so m_clock has to be declared before m_lastPurgeMs in
// the class. A clock passed in is read again by RenderFinish and must outlive the renderer.
LGLRenderer::LGLRenderer(const RCPtr<LFontRenderer>& fontRenderer, WindowHandle window,
                         const ui::Clock* clock)
    : m_fontRenderer(fontRenderer),
      m_window(window),
      m_clock(clock ? clock : &MachineClock()),
      m_lastPurgeMs(m_clock->NowMs()) {}

LGLRenderer::~LGLRenderer() = default;

// The font renderer receives the glyph renderer as its LGlyphProcessor. TellAtlasTheTextureLimit
// later gets it back from there with a dynamic cast, and DrawText passes it to RenderText.
RCPtr<LGLRenderer> LGLRenderer::Create(WindowHandle window, const ui::Clock* clock) {
  const RCPtr<LGLGlyphRenderer> glyphs = LGLGlyphRenderer::Create();
  const RCPtr<LFontRenderer> fonts(
      new LFreetypeFontRenderer(RCPtr<LGlyphProcessor>(glyphs.Get())));
  return RCPtr<LGLRenderer>(new LGLRenderer(fonts, window, clock));
}

LGLRenderContextInfo* LGLRenderer::Current() const {
  return m_current;
}

// The query needs a current context, so RenderStart calls this after MakeCurrent. The flag is set
// only once a positive limit has reached the glyph renderer; after a failed query the next
// RenderStart asks again.
void LGLRenderer::TellAtlasTheTextureLimit() {
  if (m_atlasLimitTold || !m_fontRenderer) return;
  auto* glyphs = dynamic_cast<LGLGlyphRenderer*>(m_fontRenderer->GetGlyphProcessor());
  GLint side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
  DiscardGLErrors();
  if (glyphs == nullptr || side <= 0) return;
  glyphs->SetMaxAtlasHeight(side);
  m_atlasLimitTold = true;
}

// Remembers the three switches and sends GL only those that differ. After DrawLine (no texture,
// blend, modulate), a FillRect with a translucent colour sends nothing, while an opaque DrawBitmap
// sends all three. Code that changes these switches directly must clear m_stateKnown, as
// RenderStart and RenderFinish do when another GL context may have become current.
void LGLRenderer::UseState(bool texture, bool blend, bool replace) {
  if (m_stateKnown && texture == m_texturing && blend == m_blending && replace == m_replacing) {
    return;
  }
  if (!m_stateKnown || texture != m_texturing) {
    if (texture) {
      glEnable(GL_TEXTURE_2D);
    } else {
      glDisable(GL_TEXTURE_2D);
    }
  }
  if (!m_stateKnown || blend != m_blending) {
    if (blend) {
      glEnable(GL_BLEND);
    } else {
      glDisable(GL_BLEND);
    }
  }
  if (!m_stateKnown || replace != m_replacing) {
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, replace ? GL_REPLACE : GL_MODULATE);
  }
  m_texturing = texture;
  m_blending = blend;
  m_replacing = replace;
  m_stateKnown = true;
}

ZQRESULT LGLRenderer::GetFontMetrics(const LFont& font, int32_t* height, int32_t* ascent,
                                     int32_t* descent) {
  if (!m_fontRenderer) return E_FAIL;
  return m_fontRenderer->GetFontMetrics(font, height, ascent, descent);
}

RectT<float>& LGLRenderer::MeasureText(RectT<float>& out, const WideString& text,
                                       const LFont& font, uint32_t first, uint32_t count) {
  out = RectT<float>{};
  if (!m_fontRenderer) return out;
  const uint32_t length = uint32_t(text.GetLength());
  const uint32_t start = std::min(first, length);
  // Since start never exceeds the length, the subtraction cannot wrap. For five characters, first
  // 3 and count 10 measure the last two; first 9 gives start 5 and an empty part.
  const uint32_t n = std::min(count, length - start);
  WideString part;
  part.Assign(text.GetString() + start, int32_t(n));
  return m_fontRenderer->MeasureText(out, part, font);
}

ZQRESULT LGLRenderer::InitRenderContextInfo(const RectT<int32_t>& viewport, WindowHandle window,
                                            bool offScreen, RCPtr<LRenderContextInfo>& context) {
  // The handle is the ui::Window the window layer gives every renderer type. The frame is drawn
  // into a pbuffer of the window's size (or the viewport's, the larger) and copied to the window.
  ui::Window* target = static_cast<ui::Window*>(window);
  std::unique_ptr<ui::GlContext> pbuffer;
  // This text is what the exception reports when the window handle is null, because no context
  // creation is attempted then.
  std::string error = "no window";
  if (target != nullptr) {
    const ui::Rect bounds = target->Bounds();
    constexpr int32_t kMax = LGLRenderContextInfo::kMaxDrawableSide;
    // Each side is the larger of viewport and window: a viewport of 800 x 600 and a window of 1024
    // x 500 ask for 1024 x 600. The lower bound of 1 lets a window without area still get a
    // drawable.
    pbuffer = ui::CreateHeadlessGlContext(
        std::clamp(std::max(viewport.width, bounds.width), 1, kMax),
        std::clamp(std::max(viewport.height, bounds.height), 1, kMax), &error);
  }
  if (pbuffer == nullptr) {
    context = nullptr;
    ThrowRuntimeError(Here("ZQ::LGLRenderer::InitRenderContextInfo"),
                      "No OpenGL context could be made for the window: " + error + ".");
  }
  return SetUpContext(RCPtr<LGLRenderContextInfo>(new LGLRenderContextInfo(
                          viewport, target, std::move(pbuffer), offScreen)),
                      context);
}

// Does the same set-up as InitRenderContextInfo, but on a GL context the caller already has, so no
// window or pbuffer is involved.
ZQRESULT LGLRenderer::InitGlContextInfo(const RectT<int32_t>& viewport, ui::GlContext* gl,
                                        bool offScreen, RCPtr<LRenderContextInfo>& context) {
  return SetUpContext(
      RCPtr<LGLRenderContextInfo>(new LGLRenderContextInfo(viewport, gl, offScreen)), context);
}

// Sets the GL state that later frames rely on and do not set again, such as the blend function,
// the scissor test and the unpack alignment. The output is assigned before MakeCurrent is tried,
// so the caller holds the context object even when this throws. The GL context is released at the
// end; RenderStart makes it current again.
ZQRESULT LGLRenderer::SetUpContext(const RCPtr<LGLRenderContextInfo>& gl,
                                   RCPtr<LRenderContextInfo>& context) {
  context = RCPtr<LRenderContextInfo>(gl.Get());
  if (!gl->MakeCurrent()) {
    ThrowRuntimeError(Here("ZQ::LGLRenderer::InitRenderContextInfo"),
                      "No OpenGL context could be made current for the window.");
  }
  glClearColor(0, 0, 0, 0);
  glColor4f(1, 1, 1, 1);
  glDisable(GL_LIGHTING);
  glDisable(GL_DITHER);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_POLYGON_SMOOTH);
  glShadeModel(GL_SMOOTH);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  // No alpha test: it would discard only fragments of alpha 1/255 or less, which change the
  // frame by at most one level, and the software rasteriser spends about a third of its
  // time a pixel on it.
  glDisable(GL_ALPHA_TEST);
  glEnable(GL_POINT_SMOOTH);
  glEnable(GL_LINE_SMOOTH);
  glEnable(GL_SCISSOR_TEST);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
  // Pixel rows are read without padding. With GL's default alignment of 4, an 8-bit image 5 pixels
  // wide would be read as 8 bytes a row and come out sheared.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glAlphaFunc(GL_GREATER, 1.0f / 255.0f);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  DiscardGLErrors();
  gl->GetGlContext()->ReleaseCurrent();
  return S_OK;
}

ZQRESULT LGLRenderer::SetViewport(const RectT<int32_t>& viewport) {
  LRenderer::SetViewport(viewport);
  LGLRenderContextInfo* context = Current();
  if (context == nullptr) return S_OK;
  // GL counts rows from the bottom of the drawable.
  const int32_t drawableHeight =
      context->GetGlContext() ? context->GetGlContext()->Height() : viewport.height;
  // In a drawable 600 rows high, a viewport with y 10 and height 100 starts at GL row 490.
  glViewport(viewport.x, drawableHeight - viewport.y - viewport.height, viewport.width,
             viewport.height);
  GLint actual[4] = {0, 0, 0, 0};
  // GL may reduce the size it was asked for, so the accepted viewport is read back. The projection
  // and SetDeviceScissor both use these numbers, which keeps one drawing unit equal to one pixel.
  glGetIntegerv(GL_VIEWPORT, actual);
  m_deviceViewport = RectT<int32_t>{actual[0], actual[1], actual[2], actual[3]};
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Bottom and top are swapped, so y grows downwards from the viewport's top-left corner, as the
  // rectangles passed to the drawing methods expect.
  glOrtho(0, actual[2], actual[3], 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  // The scissor box is computed from the device viewport, so the old one no longer holds.
  m_scissorValid = false;
  DiscardGLErrors();
  return S_OK;
}

// Opens a frame, and each call needs a matching RenderFinish. The base class is told first; if the
// context cannot be made current, its RenderFinish takes that back before the exception leaves.
ZQRESULT LGLRenderer::RenderStart(const RCPtr<LRenderContextInfo>& context) {
  LRenderer::RenderStart(context);
  LGLRenderContextInfo* gl = dynamic_cast<LGLRenderContextInfo*>(context.Get());
  if (gl == nullptr || !gl->MakeCurrent()) {
    LRenderer::RenderFinish(context);
    ThrowRuntimeError(Here("ZQ::LGLRenderer::RenderStart"),
                      "The OpenGL context could not be made current.");
  }
  // SetViewport works on the current context and returns early without one, so this has to come
  // before it.
  m_current = gl;
  m_stateKnown = false;
  TellAtlasTheTextureLimit();
  SetViewport(gl->GetViewport());
  glMatrixMode(GL_MODELVIEW);
  // RenderFinish pops this matrix. When a nested frame uses the same GL context as the outer one,
  // the pop brings back the outer frame's translation.
  glPushMatrix();
  // The state's origin is the modelview translation.
  const PointT<double>& origin = gl->GetState().origin;
  glLoadIdentity();
  if (origin.x != 0 || origin.y != 0) glTranslatef(float(origin.x), float(origin.y), 0);
  m_scissorValid = false;
  return S_OK;
}

// Closes a frame: presents it, purges now and then, and gives GL back to the enclosing frame if
// there is one. A context that is not the innermost one skips the GL work and goes straight to the
// base class.
ZQRESULT LGLRenderer::RenderFinish(const RCPtr<LRenderContextInfo>& context) {
  LGLRenderContextInfo* gl = dynamic_cast<LGLRenderContextInfo*>(context.Get());
  if (gl != nullptr && context.Get() == GetCurrentContext()) {
    DiscardGLErrors();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    if (gl->IsOffScreen()) {
      glFlush();
    } else {
      std::vector<ui::Rect> rects;
      for (const Region::Node* node = gl->GetUpdateRegion().First(); node; node = node->next) {
        // Region nodes hold edges while ui::Rect holds a size: left 10, top 20, right 50, bottom
        // 40 becomes x 10, y 20, 40 wide and 20 high.
        rects.push_back(
            ui::Rect{node->left, node->top, node->right - node->left, node->bottom - node->top});
      }
      gl->SwapBuffers(rects);
      ++m_statistics.presents;
      if (gl->CopiedToFront()) ++m_statistics.copiesToFront;
    }
    DiscardGLErrors();
    // The count is read before the base class closes this context, so 1 means the outermost frame
    // is ending. Nested frames neither purge nor release the context, which the outer frame may
    // still be using.
    if (GetOpenContextCount() == 1) {
      // The purge frees GL objects, so it runs while the context is still current.
      const uint64_t now = m_clock->NowMs();
      if (now - m_lastPurgeMs > kPurgeIntervalMs) {
        m_lastPurgeMs = now;
        Purge();
      }
      if (!gl->IsOffScreen() && gl->GetGlContext()) gl->GetGlContext()->ReleaseCurrent();
    }
  }
  LRenderer::RenderFinish(context);
  m_current = dynamic_cast<LGLRenderContextInfo*>(GetCurrentContext());
  m_stateKnown = false;
  // The nested frame may have switched GL contexts and has changed the device viewport and
  // projection, which the matrix pop does not restore. The outer context is therefore made current
  // and its viewport set again, which also makes the scissor be recomputed before the next draw.
  if (LGLRenderContextInfo* outer = Current()) {
    outer->MakeCurrent();
    const RectT<int32_t>& v = outer->GetViewport();
    SetViewport(RectT<int32_t>{RoundClamp(double(v.x)), RoundClamp(double(v.y)),
                               RoundClamp(double(v.width)), RoundClamp(double(v.height))});
  }
  return S_OK;
}

// Covers the bitmap textures and the five display-list caches. The glyph atlases are not among
// them; their number is bounded by the glyph renderer's own capacity. A GL context must be current
// here.
void LGLRenderer::Purge() {
  m_textureCache.Purge();
  m_fillCache.Purge();
  m_outlineCache.Purge();
  m_segmentsCache.Purge();
  m_polylineCache.Purge();
  m_rectListCache.Purge();
  ++m_statistics.purges;
}

void LGLRenderer::SetClipRect(const RectT<double>& clip) {
  LRenderer::SetClipRect(clip);
  // Only marks the scissor as stale. The next draw computes it in ApplyScissor, so several clip
  // changes in a row cost one glScissor call.
  m_scissorValid = false;
}

// Moves the state's origin and the modelview matrix by the same amount. They must stay in step:
// vertices follow the matrix, while the scissor is computed from the origin.
void LGLRenderer::Translate(const PointT<double>& offset) {
  LRenderer::Translate(offset);
  if (Current() == nullptr) return;
  if (offset.x != 0 || offset.y != 0) {
    glTranslatef(float(offset.x), float(offset.y), 0);
    m_scissorValid = false;
  }
}

// Takes a rectangle in viewport pixels with y downwards and sets it as the GL scissor box. It
// leaves m_scissorValid alone: ApplyScissor marks the box as the clip's, while FillRect marks it
// stale after using it for something else.
void LGLRenderer::SetDeviceScissor(const RectT<double>& rect) {
  LGLRenderContextInfo* context = Current();
  if (context == nullptr) return;
  const int32_t viewport[4] = {m_deviceViewport.x, m_deviceViewport.y, m_deviceViewport.width,
                               m_deviceViewport.height};
  int64_t x = Round64(rect.x);
  int64_t width = Round64(rect.width);
  int64_t y = Round64(rect.y);
  int64_t height = Round64(rect.height);
  // In GL rows from the bottom of the drawable, within the viewport.
  int64_t deviceY = int64_t(viewport[1]) + viewport[3] - (y + height);
  x += viewport[0];
  // What lies left of the drawable is cut from the width, so the right edge stays put: x -20 and
  // width 100 become x 0 and width 80. For the huge default clip, this and the limits below bring
  // the numbers into 32 bits.
  if (x < 0) {
    width += x;
    x = 0;
  }
  if (deviceY < 0) {
    height += deviceY;
    deviceY = 0;
  }
  width = std::min<int64_t>(width, INT32_MAX);
  height = std::min<int64_t>(height, INT32_MAX);
  if (width > 0 && height > 0) {
    m_scissor = RectT<int32_t>{int32_t(std::min<int64_t>(x, INT32_MAX)),
                               int32_t(std::min<int64_t>(deviceY, INT32_MAX)), int32_t(width),
                               int32_t(height)};
  } else {
    // Nothing visible: one pixel outside the viewport.
    m_scissor = RectT<int32_t>{viewport[0] + viewport[2], 0, 1, 1};
  }
  glScissor(m_scissor.x, m_scissor.y, m_scissor.width, m_scissor.height);
}

void LGLRenderer::ApplyScissor() {
  LGLRenderContextInfo* context = Current();
  if (context == nullptr || m_scissorValid) return;
  const RenderState& state = context->GetState();
  // The clip is relative to the state's origin, and glScissor ignores the modelview matrix, so the
  // origin is added by hand.
  SetDeviceScissor(RectT<double>{state.clip.x + state.origin.x, state.clip.y + state.origin.y,
                                 state.clip.width, state.clip.height});
  m_scissorValid = true;
}

void LGLRenderer::DrawText(const WideString& text, const LFont& font,
                           const PointT<int32_t>& position, const ColorF& color) {
  if (!m_fontRenderer || text.IsEmpty() || Current() == nullptr) return;
  ApplyScissor();
  // The glyphs' coverage is the texture's alpha, tinted by the colour.
  UseState(true, true, false);
  SetColor(color);
  // Glyph positions are relative to the drawing origin, so the origin is moved to the text's
  // position while RenderText runs and moved back after it. The scissor, switches and colour are
  // set beforehand because the glyph quads are drawn inside that call.
  Translate(PointT<double>{double(position.x), double(position.y)});
  m_fontRenderer->RenderText(text, font, m_fontRenderer->GetGlyphProcessor(),
                             LFontRenderer::kDrawFlags);
  Translate(PointT<double>{-double(position.x), -double(position.y)});
}

void LGLRenderer::DrawLine(const PointT<float>& start, const PointT<float>& end,
                           const ColorF& color, float lineWidth) {
  if (Current() == nullptr) return;
  ApplyScissor();
  UseState(false, true, false);  // smoothed lines blend their edges
  glLineWidth(lineWidth);
  SetColor(color);
  glBegin(GL_LINES);
  glVertex2f(start.x, start.y);
  glVertex2f(end.x, end.y);
  glEnd();
  DiscardGLErrors();
}

void LGLRenderer::DrawRect(const RectT<int32_t>& rect, const ColorF& color, float lineWidth) {
  if (Current() == nullptr) return;
  ApplyScissor();
  UseState(false, true, false);
  glLineWidth(lineWidth);
  SetColor(color);
  const RectT<double> r = Prepared(rect);
  // The fifth vertex repeats the first to close the strip. The lines run along the rectangle's
  // edge coordinates, so a wide line reaches to both sides of them.
  glBegin(GL_LINE_STRIP);
  glVertex2d(r.x, r.y);
  glVertex2d(r.x + r.width, r.y);
  glVertex2d(r.x + r.width, r.y + r.height);
  glVertex2d(r.x, r.y + r.height);
  glVertex2d(r.x, r.y);
  glEnd();
  DiscardGLErrors();
}

void LGLRenderer::FillQuad(const RectT<double>& r) {
  glBegin(GL_QUADS);
  glVertex2d(r.x, r.y);
  glVertex2d(r.x + r.width, r.y);
  glVertex2d(r.x + r.width, r.y + r.height);
  glVertex2d(r.x, r.y + r.height);
  glEnd();
}

// With blend the colour is drawn over the frame. Without it the rectangle is erased to the
// transparent black that SetUpContext gave glClearColor, and the colour argument is not used.
void LGLRenderer::FillRect(const RectT<int32_t>& rect, const ColorF& color, bool blend) {
  LGLRenderContextInfo* context = Current();
  if (context == nullptr) return;
  if (blend) {
    ApplyScissor();
    // An opaque colour covers the same pixels with the same values unblended.
    UseState(false, color.alpha < 1.0f, false);
    SetColor(color);
    FillQuad(Prepared(rect));
  } else {
    const PointT<double>& origin = context->GetState().origin;
    // glClear is bounded by the scissor but ignores the matrix, so the rectangle itself becomes
    // the scissor, with the origin added. It replaces the clip for this one call, which is why the
    // clip's scissor is applied again afterwards.
    SetDeviceScissor(RectT<double>{rect.x + origin.x, rect.y + origin.y, double(rect.width),
                                   double(rect.height)});
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    m_scissorValid = false;
    ApplyScissor();
  }
  DiscardGLErrors();
}

void LGLRenderer::FillColorRectList(ColorRectListT<float>& list, const PointT<double>& offset,
                                    bool useCache) {
  if (Current() == nullptr) return;
  ApplyScissor();
  UseState(false, true, false);
  glPushMatrix();
  // The offset stays outside the recording, so one display list can be replayed anywhere. Colours
  // and scale are recorded with the vertices; a change to them shows only when the list's changed
  // flag is set.
  glTranslated(offset.x, offset.y, 0);
  RCPtr<LGLDisplayList> recording;
  if (useCache) {
    const bool changed = list.changed;
    list.changed = false;
    RCPtr<LGLDisplayList>& slot = m_rectListCache.Acquire(&list, changed);
    if (slot) {
      slot->CallLists(0, 1);
      ++m_statistics.listsReplayed;
      glPopMatrix();
      return;
    }
    slot = LGLDisplayList::Create(1);
    recording = slot;
    // If recording cannot start, the rectangles below are simply drawn directly this time.
    if (recording->BeginList(0) != S_OK) recording = nullptr;
  } else {
    // An uncached draw drops the recording. A later cached draw then records the contents of that
    // moment, even though the changed flag is left untouched here.
    m_rectListCache.Release(&list);
    ++m_statistics.directDraws;
  }
  const size_t count = std::min(list.rects.size(), list.colors.size());
  // Runs from the last rectangle to the first, so where they overlap the first one ends up on top.
  // Entries without a partner in the other array are ignored.
  for (size_t i = count; i-- > 0;) {
    const RectT<float>& r = list.rects[i];
    const uint32_t argb = list.colors[i];
    // The colour is packed as alpha, red, green, blue from the high byte down: 0x80FF0000 is full
    // red with alpha 128/255, about 0.5.
    glColor4f(float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
              float(argb & 0xFF) / 255.0f, float(argb >> 24) / 255.0f);
    // Position and size are rounded separately to whole pixels. At scale 1.5, x 1 becomes 2 and
    // width 3 becomes 5, so the right edge lies at 7.
    FillQuad(RectT<double>{double(RoundClamp(double(list.scaleX) * r.x)),
                           double(RoundClamp(double(list.scaleY) * r.y)),
                           double(RoundClamp(double(list.scaleX) * r.width)),
                           double(RoundClamp(double(list.scaleY) * r.height))});
  }
  if (recording) {
    recording->EndList();
    recording->CallLists(0, 1);
    ++m_statistics.listsRecorded;
  }
  glPopMatrix();
  DiscardGLErrors();
}

// Sends only geometry, with no colour, width or matrix, so DrawPoints can record it once and
// replay it under other settings.
void LGLRenderer::EmitPoints(PointKind kind, const PolylineT<float>& points) {
  const GLsizei n = GLsizei(points.points.size());
  switch (kind) {
    case PointKind::Segments:
    case PointKind::Polyline:
      if (n == 0) return;
      glEnableClientState(GL_VERTEX_ARRAY);
      glVertexPointer(2, GL_FLOAT, sizeof(PointT<float>), points.points.data());
      // Inside a display list this call copies the vertices as they are now, while the array
      // set-up around it runs at once and is not recorded. A recording therefore does not depend
      // on the point vector afterwards. For GL_LINES an odd last point is ignored.
      glDrawArrays(kind == PointKind::Segments ? GL_LINES : GL_LINE_STRIP, 0, n);
      glDisableClientState(GL_VERTEX_ARRAY);
      return;
    case PointKind::Outline:
      glBegin(GL_LINE_LOOP);
      for (const PointT<float>& p : points.points) glVertex2f(p.x, p.y);
      glEnd();
      return;
    case PointKind::Fill: {
      CGLPolygon polygon;
      polygon.Tessellate(points);
      return;
    }
  }
}

// Shared path of the four point-list methods. Matrix, colour and line width are set before the
// recording starts, so one display list serves any offset, scale, colour or width; only a change
// to the points needs a new one.
void LGLRenderer::DrawPoints(PointKind kind, PolylineT<float>& points, const ColorF& color,
                             const PointT<float>& offset, const PointT<float>& scale,
                             bool useCache) {
  if (Current() == nullptr) return;
  ApplyScissor();
  PointListCache& cache = kind == PointKind::Segments   ? m_segmentsCache
                          : kind == PointKind::Polyline ? m_polylineCache
                          : kind == PointKind::Outline  ? m_outlineCache
                                                        : m_fillCache;
  PointListCache* partner = kind == PointKind::Outline ? &m_fillCache
                            : kind == PointKind::Fill  ? &m_outlineCache
                                                       : nullptr;
  UseState(false, true, false);
  glPushMatrix();
  glTranslatef(offset.x, offset.y, 0);
  glScalef(scale.x, scale.y, 1);
  SetColor(color);
  if (kind != PointKind::Fill) glLineWidth(points.lineWidth);

  RCPtr<LGLDisplayList> recording;
  if (useCache) {
    const bool changed = points.changed;
    points.changed = false;
    // Outline and fill of a polygon share one changed flag, and whichever is drawn first clears
    // it. Without this release, a FillPolygon after a change would use up the flag and the
    // following DrawPolygon would replay the old outline.
    if (changed && partner != nullptr) partner->Release(&points);
    RCPtr<LGLDisplayList>& slot = cache.Acquire(&points, changed);
    if (slot) {
      slot->CallLists(0, 1);
      ++m_statistics.listsReplayed;
      glPopMatrix();
      DiscardGLErrors();
      return;
    }
    slot = LGLDisplayList::Create(1);
    recording = slot;
    if (recording->BeginList(0) != S_OK) recording = nullptr;
  } else {
    cache.Release(&points);
    // Both recordings go, because the points may have changed and either would otherwise be
    // replayed by a later cached draw.
    if (partner != nullptr) partner->Release(&points);
    ++m_statistics.directDraws;
  }
  EmitPoints(kind, points);
  if (recording) {
    recording->EndList();
    recording->CallLists(0, 1);
    ++m_statistics.listsRecorded;
  }
  glPopMatrix();
  DiscardGLErrors();
}

void LGLRenderer::DrawLineSegments(PolylineT<float>& points, const ColorF& color,
                                   const PointT<float>& offset, const PointT<float>& scale,
                                   bool useCache) {
  DrawPoints(PointKind::Segments, points, color, offset, scale, useCache);
}

void LGLRenderer::DrawPolyline(PolylineT<float>& points, const ColorF& color,
                               const PointT<float>& offset, const PointT<float>& scale,
                               bool useCache) {
  DrawPoints(PointKind::Polyline, points, color, offset, scale, useCache);
}

void LGLRenderer::DrawPolygon(PolylineT<float>& points, const ColorF& color,
                              const PointT<float>& offset, const PointT<float>& scale,
                              bool useCache) {
  DrawPoints(PointKind::Outline, points, color, offset, scale, useCache);
}

void LGLRenderer::FillPolygon(PolylineT<float>& points, const ColorF& color,
                              const PointT<float>& offset, const PointT<float>& scale,
                              bool useCache) {
  DrawPoints(PointKind::Fill, points, color, offset, scale, useCache);
}

void LGLRenderer::DrawBitmap(const RCPtr<LBitmap>& bitmap, const RectT<int32_t>& destination,
                             int32_t resizeType) {
  if (!bitmap) ThrowFailedResult(Here("ZQ::LGLRenderer::DrawBitmap"), E_INVALIDARG);
  if (Current() == nullptr) return;
  ApplyScissor();
  const RectT<int32_t> source = bitmap->GetRect();
  // One texture for an image: a bitmap showing part of another draws from its root's.
  const RCPtr<LBitmap> root = bitmap->GetSource() ? bitmap->GetSource() : bitmap;
  // The slot is a reference into the cache, so assigning to it below stores the new texture there.
  // The root bitmap is the key, which lets several partial bitmaps share one upload.
  RCPtr<LGLTexture>& slot = m_textureCache.Acquire(root.Get(), false);
  if (!slot || !slot->IsTexture()) {
    slot = RCPtr<LGLTexture>(new LGLTexture());
    ++m_statistics.texturesCreated;
    // A bitmap the driver cannot take is not drawn (and is tried again at the next draw).
    if (slot->SetBitmap(root) != S_OK) {
      ++m_statistics.texturesFailed;
      return;
    }
  }
  const RCPtr<LGLTexture> texture = slot;
  // At equal sizes the resize modes give the same picture, so the given one is dropped. Stretched
  // is then false and the nearest texel is used.
  if (destination.width == source.width && destination.height == source.height) resizeType = 0;
  const bool stretched = resizeType == kResizeStretch &&
                         (destination.width != source.width || destination.height != source.height);
  if (resizeType != kResizeStretch && resizeType != kResizeTile && resizeType != kResizeCenter) {
    ThrowLogicError("Invalid ResizeType passed to DrawBitmap!");
  }
  // The colour is white, so the texture replaces it; an opaque image needs no blending; drawn
  // 1:1 every pixel centre is a texel centre, where the nearest texel is the filtered value.
  UseState(true, !texture->IsOpaque(), true);
  // Set at each draw because the cached texture is shared: the same image may be stretched in one
  // call and drawn 1:1 in the next.
  texture->SetNearest(!stretched);
  glColor4f(1, 1, 1, 1);
  const float sx = float(source.x);
  const float sy = float(source.y);
  const int32_t dRight = destination.x + destination.width;
  const int32_t dBottom = destination.y + destination.height;
  switch (resizeType) {
    case kResizeStretch:
      texture->DrawQuad(sx, sy, sx + float(source.width), sy + float(source.height),
                        float(destination.x), float(destination.y), float(dRight),
                        float(dBottom));
      break;
    case kResizeTile: {
      // An empty source would make the loops below advance by zero and never end.
      if (source.width <= 0 || source.height <= 0) break;
      // Every tile in one call, the last ones cut at the destination.
      std::vector<float>& quads = m_quads;
      quads.clear();
      for (int32_t column = destination.x; column < dRight; column += source.width) {
        const float l = float(column);
        // A source 32 wide tiled from x 10 over a width of 80 gives columns at 10, 42 and 74, the
        // last cut to 16 pixels. Rows are cut the same way.
        const int32_t w = std::min(source.width, dRight - column);
        for (int32_t row = destination.y; row < dBottom; row += source.height) {
          const int32_t h = std::min(source.height, dBottom - row);
          const float t = float(row);
          const float r = float(column + w);
          const float b = float(row + h);
          const float sr = sx + float(w);
          const float sb = sy + float(h);
          // Each tile is 16 floats: source x, y and destination x, y for top-left, bottom-left,
          // bottom-right and top-right. DrawQuads below gets its quad count from that size.
          quads.insert(quads.end(), {sx, sy, l, t, sx, sb, l, b, sr, sb, r, b, sr, sy, r, t});
        }
      }
      texture->DrawQuads(quads.data(), quads.size() / 16);
      break;
    }
    case kResizeCenter: {
      // This goes negative when the image is larger than the destination. A source 100 wide in a
      // destination 60 wide at x 0 gives left -20; the cut then draws source columns 20 to 80 onto
      // 0 to 60. An odd difference is halved towards zero.
      const int32_t left = destination.x + (destination.width - source.width) / 2;
      const int32_t top = destination.y + (destination.height - source.height) / 2;
      // Cut to the destination.
      const int32_t l = std::max(left, destination.x);
      const int32_t t = std::max(top, destination.y);
      const int32_t r = std::min(left + source.width, dRight);
      const int32_t b = std::min(top + source.height, dBottom);
      if (r <= l || b <= t) break;
      texture->DrawQuad(sx + float(l - left), sy + float(t - top), sx + float(r - left),
                        sy + float(b - top), float(l), float(t), float(r), float(b));
      break;
    }
  }
  DiscardGLErrors();
}

// This renderer does not draw one context into another: this method and CopyRenderContext touch
// nothing and return E_NOTIMPL, so callers must check the result.
ZQRESULT LGLRenderer::DrawRenderContext(const RCPtr<LRenderContextInfo>& /*context*/,
                                        const PointT<int32_t>& /*destination*/,
                                        const RectT<int32_t>& /*source*/) {
  return E_NOTIMPL;
}

ZQRESULT LGLRenderer::CopyRenderContext(const RCPtr<LRenderContextInfo>& /*context*/,
                                        const PointT<int32_t>& /*destination*/) {
  return E_NOTIMPL;
}

}  // namespace ZQ
