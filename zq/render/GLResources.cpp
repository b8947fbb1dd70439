// GLResources.cpp: textures, display lists, the tessellated fill and the OpenGL context.
#include "zq/render/GLResources.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/ui/Canvas.h"
#include "platform/ui/GlContext.h"
#include "platform/ui/Window.h"

namespace ZQ {

void DiscardGLErrors() {
  // A lost context answers errors for ever; a bound keeps this from spinning.
  for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

// ---- SGLPixelImage ----

SGLPixelImage& SGLPixelImage::operator=(SGLPixelImage&& other) noexcept {
  if (this == &other) return *this;
  FreePixels();
  format = other.format;
  type = other.type;
  ownsPixels = other.ownsPixels;
  pixels = other.pixels;
  width = other.width;
  height = other.height;
  stride = other.stride;
  bytesPerPixel = other.bytesPerPixel;
  other.ownsPixels = false;
  other.pixels = nullptr;
  other.width = other.height = other.stride = other.bytesPerPixel = 0;
  return *this;
}

void SGLPixelImage::FreePixels() {
  if (ownsPixels) std::free(pixels);
  ownsPixels = false;
  pixels = nullptr;
}

void SGLPixelImage::SetPixels(const void* address, int32_t newStride, int32_t newBytesPerPixel,
                              int32_t newWidth, int32_t newHeight, uint32_t newFormat,
                              uint32_t newType) {
  FreePixels();
  pixels = const_cast<void*>(address);
  stride = newStride;
  bytesPerPixel = newBytesPerPixel;
  width = newWidth;
  height = newHeight;
  format = newFormat;
  type = newType;
}

int32_t SGLPixelImage::UnpackRowLength() const {
  return bytesPerPixel > 0 ? stride / bytesPerPixel : 0;
}

int32_t SGLPixelImage::UnpackAlignment() const {
  const int32_t rest = bytesPerPixel > 0 ? stride % bytesPerPixel : 0;
  int32_t alignment = 1;
  while (alignment <= rest) alignment *= 2;
  return alignment;
}

void SGLPixelImage::Upload(uint32_t target, int32_t internalFormat, bool mipmaps) const {
  glPixelStorei(GL_UNPACK_ROW_LENGTH, UnpackRowLength());
  glPixelStorei(GL_UNPACK_ALIGNMENT, UnpackAlignment());
  if (mipmaps) {
    gluBuild2DMipmaps(target, internalFormat, width, height, format, type, pixels);
  } else {
    glTexSubImage2D(target, 0, 0, 0, width, height, format, type, pixels);
  }
  // The fixed state has rows packed: later uploads without a stride rely on it.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  DiscardGLErrors();
}

bool SGLPixelImage::Rescale(int32_t newWidth, int32_t newHeight) {
  // GLU divides by the unpack alignment and the sizes it reads: nothing to scale from or to,
  // or no context to read them from (an alignment of 0), must not reach it.
  if (newWidth <= 0 || newHeight <= 0 || width <= 0 || height <= 0 || pixels == nullptr ||
      bytesPerPixel <= 0 || !HasCurrentGLContext()) {
    return false;
  }
  const int32_t newStride = (newWidth * bytesPerPixel + 3) / 4 * 4;
  void* scaled = std::calloc(size_t(newStride) * size_t(newHeight) + 1, 1);
  if (scaled == nullptr) return false;
  glPixelStorei(GL_UNPACK_ROW_LENGTH, UnpackRowLength());
  glPixelStorei(GL_UNPACK_ALIGNMENT, UnpackAlignment());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  const GLint failed =
      gluScaleImage(format, width, height, type, pixels, newWidth, newHeight, type, scaled);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  DiscardGLErrors();
  if (failed != 0) {
    std::free(scaled);
    return false;
  }
  FreePixels();
  pixels = scaled;
  ownsPixels = true;
  width = newWidth;
  height = newHeight;
  stride = newStride;
  return true;
}

bool HasCurrentGLContext() {
  // Without a current context every GL call is a no-op: glGetError answers no error and
  // queries leave their outputs alone, so a probe "succeeds" at 0 x 0.
  return glGetString(GL_VERSION) != nullptr;
}

// ---- LGLTexture ----

LGLTexture::~LGLTexture() {
  if (IsTexture()) {
    const GLuint name = GLuint(m_name);
    glDeleteTextures(1, &name);
    DiscardGLErrors();
  }
  m_name = -1;
}

bool LGLTexture::IsTexture() const {
  return m_name != -1 && glIsTexture(GLuint(m_name)) == GL_TRUE;
}

int32_t LGLTexture::TextureSide(int32_t side) {
  if (side <= 0) return 0;
  int32_t result = 1;
  while (result < side && result < kMaxSide) result *= 2;
  return result;
}

void LGLTexture::DeleteName() {
  if (IsTexture()) {
    const GLuint name = GLuint(m_name);
    glDeleteTextures(1, &name);
  }
  DiscardGLErrors();
  m_name = -1;
  m_textureWidth = m_textureHeight = 0;
}

bool LGLTexture::ProbeSize(const SGLPixelImage& image, int32_t internalFormat, int32_t maxSide,
                           int32_t* width, int32_t* height) {
  // The sides (powers of two) halve together, each down to 1, first to the driver's limit,
  // then while the proxy refuses the size.
  const auto halve = [&] {
    *width = std::max(*width / 2, 1);
    *height = std::max(*height / 2, 1);
  };
  while (*width > maxSide || *height > maxSide) halve();
  const int32_t limitWidth = *width;
  const int32_t limitHeight = *height;
  for (;;) {
    DiscardGLErrors();
    glTexImage2D(GL_PROXY_TEXTURE_2D, 0, internalFormat, *width, *height, 0, image.format,
                 image.type, nullptr);
    GLint proxyWidth = 0;
    GLint proxyHeight = 0;
    if (glGetError() == GL_NO_ERROR) {
      glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &proxyWidth);
      glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &proxyHeight);
    }
    DiscardGLErrors();
    if (proxyWidth == *width && proxyHeight == *height) return true;
    if (*width == 1 && *height == 1) break;
    halve();
  }
  // No size was accepted: a driver whose proxy answers nothing. The limit it reports stands;
  // the definition itself says whether it holds.
  *width = limitWidth;
  *height = limitHeight;
  return false;
}

ZQRESULT LGLTexture::Load(SGLPixelImage& image, int32_t internalFormat, uint32_t flags,
                          float scale) {
  m_shrank = false;
  m_imageWidth = m_imageHeight = m_displayWidth = m_displayHeight = 0;
  m_sourceWidth = m_sourceHeight = 0;
  if (image.width <= 0 || image.height <= 0 || image.pixels == nullptr || !(scale > 0)) {
    DeleteName();
    return E_INVALIDARG;
  }
  GLint maxSide = 0;
  if (HasCurrentGLContext()) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
  DiscardGLErrors();
  if (maxSide <= 0) {
    // No current context (or no texturing): nothing can be defined.
    DeleteName();
    return E_FAIL;
  }
  if (!IsTexture()) {
    GLuint name = 0;
    glGenTextures(1, &name);
    m_name = int32_t(name);
  }
  glBindTexture(m_target, GLuint(m_name));

  const bool nearest = (flags & kNearest) != 0;
  const bool mipmaps = (flags & kMipmaps) != 0;
  const bool repeat = (flags & kRepeat) != 0;
  m_nearest = nearest;
  glTexParameteri(m_target, GL_TEXTURE_MIN_FILTER,
                  nearest ? (mipmaps ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST)
                          : (mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR));
  glTexParameteri(m_target, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
  // Clamped to the edge texels: GL_CLAMP would blend the border colour into the outer half
  // texel of every filtered edge.
  glTexParameteri(m_target, GL_TEXTURE_WRAP_S, repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
  glTexParameteri(m_target, GL_TEXTURE_WRAP_T, repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
  DiscardGLErrors();

  const int32_t sourceWidth = image.width;
  const int32_t sourceHeight = image.height;
  int32_t textureWidth = TextureSide(image.width);
  int32_t textureHeight = TextureSide(image.height);
  ProbeSize(image, internalFormat, maxSide, &textureWidth, &textureHeight);
  glTexImage2D(m_target, 0, internalFormat, textureWidth, textureHeight, 0, image.format,
               image.type, nullptr);
  if (glGetError() != GL_NO_ERROR) {
    // Not even the driver's own limit holds (out of memory): the image is not drawn.
    DeleteName();
    return E_FAIL;
  }
  DiscardGLErrors();
  // An image larger than its texture (cut to the probe's answer, or wider than kMaxSide) is
  // scaled to fit; a repeating one fills its texture whole.
  m_shrank = image.width > textureWidth || image.height > textureHeight;
  if ((m_shrank || repeat) && (image.width != textureWidth || image.height != textureHeight)) {
    if (!image.Rescale(textureWidth, textureHeight)) {
      DeleteName();
      m_shrank = false;
      return E_FAIL;
    }
  }
  // Sources stay addressed in the caller's pixels; the quad maps them onto the scaled image.
  m_sourceWidth = float(sourceWidth);
  m_sourceHeight = float(sourceHeight);
  m_displayWidth = m_sourceWidth / scale;
  m_displayHeight = m_sourceHeight / scale;
  m_textureWidth = float(textureWidth);
  m_textureHeight = float(textureHeight);
  m_imageWidth = float(image.width);
  m_imageHeight = float(image.height);
  image.Upload(m_target, internalFormat, mipmaps);
  if (!mipmaps) ExtendEdges(image, textureWidth, textureHeight);
  return S_OK;
}

void LGLTexture::ExtendEdges(const SGLPixelImage& image, int32_t textureWidth,
                             int32_t textureHeight) const {
  // An image smaller than its texture sits in the top-left corner; filtering at its right and
  // bottom edges would reach the undefined texels beyond. One more column and row repeating
  // the edge keeps those edges as clamped as the others.
  if (image.width <= 0 || image.height <= 0 || image.pixels == nullptr) return;
  const bool column = image.width < textureWidth;
  const bool row = image.height < textureHeight;
  if (!column && !row) return;
  glPixelStorei(GL_UNPACK_ROW_LENGTH, image.UnpackRowLength());
  glPixelStorei(GL_UNPACK_ALIGNMENT, image.UnpackAlignment());
  if (column) {
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, image.width - 1);
    glTexSubImage2D(m_target, 0, image.width, 0, 1, image.height, image.format, image.type,
                    image.pixels);
  }
  if (row) {
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, image.height - 1);
    glTexSubImage2D(m_target, 0, 0, image.height, image.width, 1, image.format, image.type,
                    image.pixels);
    if (column) {
      glPixelStorei(GL_UNPACK_SKIP_PIXELS, image.width - 1);
      glTexSubImage2D(m_target, 0, image.width, image.height, 1, 1, image.format, image.type,
                      image.pixels);
    }
  }
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  DiscardGLErrors();
}

ZQRESULT LGLTexture::SetBitmap(const RCPtr<LBitmap>& bitmap) {
  m_source = bitmap;
  if (!bitmap) return E_INVALIDARG;
  const RCPtr<LBitmapData> data = bitmap->GetBitmapData();
  if (!data || data->GetPixelAddress(0, 0) == nullptr) return E_INVALIDARG;
  SGLPixelImage image;
  image.SetPixels(data->GetPixelAddress(0, 0), data->GetStride(), 4, data->GetWidth(),
                  data->GetHeight(), GL_BGRA, GL_UNSIGNED_BYTE);
  // An opaque image is drawn without blending, which costs the software rasteriser most of
  // its time a pixel.
  m_opaque = true;
  for (int32_t y = 0; y < data->GetHeight() && m_opaque; ++y) {
    const uint32_t* row = data->GetPixelAddress(0, y);
    for (int32_t x = 0; x < data->GetWidth(); ++x) {
      if ((row[x] >> 24) != 0xFF) {
        m_opaque = false;
        break;
      }
    }
  }
  return Load(image, GL_RGBA8, 0, 1.0f);
}

void LGLTexture::SetNearest(bool nearest) {
  if (nearest == m_nearest || m_name == -1) return;
  glBindTexture(m_target, GLuint(m_name));
  glTexParameteri(m_target, GL_TEXTURE_MIN_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
  glTexParameteri(m_target, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
  DiscardGLErrors();
  m_nearest = nearest;
}

void LGLTexture::DrawQuad(float sl, float st, float sr, float sb, float dl, float dt, float dr,
                          float db) const {
  if (m_textureWidth <= 0 || m_textureHeight <= 0 || m_sourceWidth <= 0 || m_sourceHeight <= 0)
    return;
  glEnable(m_target);
  glBindTexture(m_target, GLuint(m_name));
  // Source pixels to texels (1:1 unless the image was scaled to fit), then to [0, 1].
  const float uScale = m_imageWidth / m_sourceWidth / m_textureWidth;
  const float vScale = m_imageHeight / m_sourceHeight / m_textureHeight;
  const float u0 = sl * uScale;
  const float u1 = sr * uScale;
  const float v0 = st * vScale;
  const float v1 = sb * vScale;
  glBegin(GL_QUADS);
  glTexCoord2f(u0, v0);
  glVertex2f(dl, dt);
  glTexCoord2f(u0, v1);
  glVertex2f(dl, db);
  glTexCoord2f(u1, v1);
  glVertex2f(dr, db);
  glTexCoord2f(u1, v0);
  glVertex2f(dr, dt);
  glEnd();
  // Texturing stays on: every untextured drawing turns it off first. Switching it off and on
  // around each quad made Mesa's software rasteriser rebuild its state for every glyph
  // (about 40 times slower text).
  DiscardGLErrors();
}

ZQRESULT LGLTexture::UpdateRegion(const SGLPixelImage& image, int32_t x, int32_t y,
                                  int32_t width, int32_t height) {
  if (!IsTexture() || image.pixels == nullptr || float(image.width) != m_imageWidth ||
      float(image.height) != m_imageHeight || m_imageWidth != m_sourceWidth ||
      m_imageHeight != m_sourceHeight) {
    return E_FAIL;
  }
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || width > image.width - x ||
      height > image.height - y) {
    return E_INVALIDARG;
  }
  glBindTexture(m_target, GLuint(m_name));
  glPixelStorei(GL_UNPACK_ROW_LENGTH, image.UnpackRowLength());
  glPixelStorei(GL_UNPACK_ALIGNMENT, image.UnpackAlignment());
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, x);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, y);
  glTexSubImage2D(m_target, 0, x, y, width, height, image.format, image.type, image.pixels);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  DiscardGLErrors();
  return S_OK;
}

void LGLTexture::DrawQuads(const float* corners, size_t count) const {
  if (count == 0 || m_textureWidth <= 0 || m_textureHeight <= 0 || m_sourceWidth <= 0 ||
      m_sourceHeight <= 0) {
    return;
  }
  const float uScale = m_imageWidth / m_sourceWidth / m_textureWidth;
  const float vScale = m_imageHeight / m_sourceHeight / m_textureHeight;
  static thread_local std::vector<float> scaled;
  scaled.assign(corners, corners + count * 16);
  for (size_t i = 0; i < count * 4; ++i) {
    scaled[4 * i] *= uScale;
    scaled[4 * i + 1] *= vScale;
  }
  glEnable(m_target);
  glBindTexture(m_target, GLuint(m_name));
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glTexCoordPointer(2, GL_FLOAT, 4 * sizeof(float), scaled.data());
  glVertexPointer(2, GL_FLOAT, 4 * sizeof(float), scaled.data() + 2);
  glDrawArrays(GL_QUADS, 0, GLsizei(count * 4));
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  DiscardGLErrors();
}

// ---- LGLDisplayList ----

RCPtr<LGLDisplayList> LGLDisplayList::Create(int32_t count) {
  if (count <= 0) return RCPtr<LGLDisplayList>();
  return RCPtr<LGLDisplayList>(new LGLDisplayList(count));
}

LGLDisplayList::~LGLDisplayList() {
  if (m_base != -1 && glIsList(GLuint(m_base))) glDeleteLists(GLuint(m_base), m_count);
  DiscardGLErrors();
  m_base = -1;
}

ZQRESULT LGLDisplayList::BeginList(int32_t index) {
  if (m_base == -1) {
    const GLuint base = glGenLists(m_count);
    DiscardGLErrors();
    if (base == 0) return E_FAIL;
    m_base = int32_t(base);
  }
  if (index < 0 || index >= m_count || !glIsList(GLuint(m_base + index))) {
    DiscardGLErrors();
    return E_FAIL;
  }
  glNewList(GLuint(m_base + index), GL_COMPILE);
  DiscardGLErrors();
  return S_OK;
}

ZQRESULT LGLDisplayList::EndList() {
  if (m_base == -1 || !glIsList(GLuint(m_base))) return E_FAIL;
  glEndList();
  DiscardGLErrors();
  return S_OK;
}

ZQRESULT LGLDisplayList::CallLists(int32_t first, int32_t count) {
  if (m_base == -1) return E_FAIL;
  if (first < 0 || count < 0 || int64_t(first) + count > m_count) return E_INVALIDARG;
  for (int32_t i = first; i < first + count; ++i) {
    if (!glIsList(GLuint(m_base + i))) return E_FAIL;
    glCallList(GLuint(m_base + i));
  }
  DiscardGLErrors();
  return S_OK;
}

// ---- CGLPolygon ----

namespace {

GLUtesselator* g_tessellator = nullptr;
std::vector<double>& Vertices() {
  static std::vector<double>* vertices = new std::vector<double>();  // lives to the end
  return *vertices;
}

void GLAPIENTRY TessBegin(GLenum mode) { glBegin(mode); }
void GLAPIENTRY TessVertex(void* data) { glVertex3dv(static_cast<const GLdouble*>(data)); }
void GLAPIENTRY TessEnd() { glEnd(); }

}  // namespace

CGLPolygon::CGLPolygon() {
  if (g_tessellator != nullptr) return;
  g_tessellator = gluNewTess();
  if (g_tessellator == nullptr) return;
  gluTessNormal(g_tessellator, 0, 0, 1);
  gluTessProperty(g_tessellator, GLU_TESS_TOLERANCE, 1.0);
  gluTessCallback(g_tessellator, GLU_TESS_BEGIN, reinterpret_cast<_GLUfuncptr>(&TessBegin));
  gluTessCallback(g_tessellator, GLU_TESS_VERTEX, reinterpret_cast<_GLUfuncptr>(&TessVertex));
  gluTessCallback(g_tessellator, GLU_TESS_END, reinterpret_cast<_GLUfuncptr>(&TessEnd));
}

size_t CGLPolygon::VertexArraySize() { return Vertices().size(); }

void CGLPolygon::Tessellate(const PolylineT<float>& points) {
  if (g_tessellator == nullptr) return;
  const size_t n = points.points.size();
  std::vector<double>& vertices = Vertices();
  if (vertices.size() < 3 * n) vertices.resize(3 * n, 0.0);
  gluTessProperty(g_tessellator, GLU_TESS_BOUNDARY_ONLY, GL_FALSE);
  gluTessBeginPolygon(g_tessellator, vertices.data());
  gluTessBeginContour(g_tessellator);
  for (size_t i = 0; i < n; ++i) {
    double* vertex = &vertices[3 * i];
    vertex[0] = points.points[i].x;
    vertex[1] = points.points[i].y;
    vertex[2] = 0;
    gluTessVertex(g_tessellator, vertex, vertex);
  }
  gluTessEndContour(g_tessellator);
  gluTessEndPolygon(g_tessellator);
  DiscardGLErrors();
}

// ---- LGLRenderContextInfo ----

LGLRenderContextInfo::LGLRenderContextInfo(const RectT<int32_t>& viewport, ui::GlContext* gl,
                                           bool offScreen)
    : LRenderContextInfo(viewport, gl, offScreen), m_gl(gl) {
  SetWindowDeviceContext(gl);
}

LGLRenderContextInfo::LGLRenderContextInfo(const RectT<int32_t>& viewport, ui::Window* window,
                                           std::unique_ptr<ui::GlContext> pbuffer, bool offScreen)
    : LRenderContextInfo(viewport, window, offScreen),
      m_pbuffer(std::move(pbuffer)),
      m_gl(m_pbuffer.get()),
      m_presentTo(window) {
  SetWindowDeviceContext(m_gl);
}

LGLRenderContextInfo::~LGLRenderContextInfo() = default;

void LGLRenderContextInfo::GetMaxViewportSize(int32_t* width, int32_t* height) const {
  if (width) *width = m_maxWidth;
  if (height) *height = m_maxHeight;
}

bool LGLRenderContextInfo::MakeCurrent() {
  if (m_gl == nullptr) return false;
  if (m_pbuffer != nullptr) {
    // The pbuffer follows the viewport's extent, so a window that grew is drawn whole.
    const RectT<int32_t>& v = GetViewport();
    const int width = int(std::clamp<int64_t>(int64_t(v.x) + v.width, 1, kMaxDrawableSide));
    const int height = int(std::clamp<int64_t>(int64_t(v.y) + v.height, 1, kMaxDrawableSide));
    if (width != m_gl->Width() || height != m_gl->Height()) m_gl->Resize(width, height);
  }
  if (!m_gl->MakeCurrent() || !HasCurrentGLContext()) return false;
  if (m_maxWidth == 0) {
    GLint dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    DiscardGLErrors();
    m_maxWidth = dims[0];
    m_maxHeight = dims[1];
  }
  return true;
}

void LGLRenderContextInfo::CopyBackToFront() {
  GLint readBuffer = GL_BACK;
  GLint drawBuffer = GL_BACK;
  glGetIntegerv(GL_READ_BUFFER, &readBuffer);
  glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
  glReadBuffer(GL_BACK);
  glDrawBuffer(GL_FRONT);
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  gluOrtho2D(0, viewport[2], 0, viewport[3]);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glPushAttrib(GL_CURRENT_BIT | GL_COLOR_BUFFER_BIT | GL_SCISSOR_BIT | GL_ENABLE_BIT);
  // The copy is not clipped or blended: the whole viewport, as drawn.
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_COLOR_LOGIC_OP);
  glRasterPos4f(0, 0, 0, 1);
  glCopyPixels(viewport[0], viewport[1], viewport[2], viewport[3], GL_COLOR);
  DiscardGLErrors();
  glPopAttrib();
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glReadBuffer(GLenum(readBuffer));
  glDrawBuffer(GLenum(drawBuffer));
  glFlush();
  DiscardGLErrors();
}

void LGLRenderContextInfo::SwapBuffers(const std::vector<ui::Rect>& rects) {
  m_copiedToFront = false;
  if (IsOffScreen() || m_gl == nullptr) return;
  if (m_presentTo == nullptr) {
    // A window's own drawable: swapped where its back buffer survives the swap (the next
    // paint may draw only its dirty rectangles over it), else copied to the front.
    if (m_gl->PreservesBackBuffer()) {
      m_gl->SwapBuffers();
    } else {
      CopyBackToFront();
      m_copiedToFront = true;
    }
    return;
  }
  // The pbuffer keeps the frame; the window gets a copy of what was drawn: the update
  // region's rectangles, read back into the window's image (opaque, so straight and
  // premultiplied pixels are the same).
  const RectT<int32_t>& v = GetViewport();
  const ui::Rect drawable{0, 0, m_gl->Width(), m_gl->Height()};
  const ui::Rect viewport = ui::Rect{v.x, v.y, v.width, v.height}.Intersect(drawable);
  if (viewport.Empty()) return;
  if (m_frame.Width() != viewport.Right() || m_frame.Height() != viewport.Bottom()) {
    m_frame = ui::PixelBuffer(viewport.Right(), viewport.Bottom());
  }
  std::vector<ui::Rect> shown;
  for (const ui::Rect& rect : rects.empty() ? std::vector<ui::Rect>{viewport} : rects) {
    const ui::Rect cut = rect.Intersect(viewport);
    if (cut.Empty()) continue;
    if (m_gl->ReadPixelsInto(cut.x, cut.y, cut.width, cut.height, m_frame)) shown.push_back(cut);
  }
  DiscardGLErrors();
  if (shown.empty()) return;
  ui::Surface surface(m_frame.Width(), m_frame.Height(), m_frame.Data(), m_frame.StrideBytes());
  m_presentTo->Present(surface, shown);
}

}  // namespace ZQ
