// GLResources.cpp: textures, display lists, the tessellated fill and the OpenGL context.
#include "zq/render/GLResources.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/ui/GlContext.h"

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

void SGLPixelImage::Rescale(int32_t newWidth, int32_t newHeight) {
  const int32_t newStride = (newWidth * bytesPerPixel + 3) / 4 * 4;
  void* scaled = std::calloc(size_t(newStride) * size_t(newHeight > 0 ? newHeight : 0) + 1, 1);
  if (scaled == nullptr) return;
  glPixelStorei(GL_UNPACK_ROW_LENGTH, UnpackRowLength());
  glPixelStorei(GL_UNPACK_ALIGNMENT, UnpackAlignment());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  gluScaleImage(format, width, height, type, pixels, newWidth, newHeight, type, scaled);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  DiscardGLErrors();
  FreePixels();
  pixels = scaled;
  ownsPixels = true;
  width = newWidth;
  height = newHeight;
  stride = newStride;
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

void LGLTexture::Load(SGLPixelImage& image, int32_t internalFormat, uint32_t flags, float scale) {
  if (!IsTexture()) {
    GLuint name = 0;
    glGenTextures(1, &name);
    m_name = int32_t(name);
  }
  glBindTexture(m_target, GLuint(m_name));
  m_imageWidth = float(image.width);
  m_imageHeight = float(image.height);
  m_displayWidth = m_imageWidth / scale;
  m_displayHeight = m_imageHeight / scale;
  int32_t textureWidth = TextureSide(image.width);
  int32_t textureHeight = TextureSide(image.height);

  const bool nearest = (flags & kNearest) != 0;
  const bool mipmaps = (flags & kMipmaps) != 0;
  const bool repeat = (flags & kRepeat) != 0;
  glTexParameteri(m_target, GL_TEXTURE_MIN_FILTER,
                  nearest ? (mipmaps ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST)
                          : (mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR));
  glTexParameteri(m_target, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
  // Clamped to the edge texels: GL_CLAMP would blend the border colour into the outer half
  // texel of every filtered edge.
  glTexParameteri(m_target, GL_TEXTURE_WRAP_S, repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
  glTexParameteri(m_target, GL_TEXTURE_WRAP_T, repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
  DiscardGLErrors();
  glBindTexture(m_target, GLuint(m_name));
  DiscardGLErrors();

  // Probe the size the driver takes, halving both sides while it refuses.
  m_shrank = false;
  GLint probeFormat = internalFormat;
  while (textureWidth > 1 && textureHeight > 1) {
    glTexImage2D(GL_PROXY_TEXTURE_2D, 0, probeFormat, textureWidth, textureHeight, 0,
                 image.format, image.type, nullptr);
    if (glGetError() == GL_NO_ERROR) {
      GLint width = 0;
      GLint height = 0;
      glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
      glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
      if (width == textureWidth && height == textureHeight) break;
      glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &probeFormat);
    }
    DiscardGLErrors();
    textureWidth /= 2;
    textureHeight /= 2;
    m_shrank = true;
  }
  m_textureWidth = float(textureWidth);
  m_textureHeight = float(textureHeight);
  DiscardGLErrors();
  glTexImage2D(m_target, 0, internalFormat, textureWidth, textureHeight, 0, image.format,
               image.type, nullptr);
  DiscardGLErrors();
  if ((m_shrank || repeat) && (image.width != textureWidth || image.height != textureHeight)) {
    image.Rescale(textureWidth, textureHeight);
    m_imageWidth = float(textureWidth);
    m_imageHeight = float(textureHeight);
  }
  image.Upload(m_target, internalFormat, mipmaps);
  if (!mipmaps) ExtendEdges(image, textureWidth, textureHeight);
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

void LGLTexture::SetBitmap(const RCPtr<LBitmap>& bitmap) {
  m_source = bitmap;
  if (!bitmap) return;
  const RCPtr<LBitmapData> data = bitmap->GetBitmapData();
  if (!data || data->GetPixelAddress(0, 0) == nullptr) return;
  SGLPixelImage image;
  image.SetPixels(data->GetPixelAddress(0, 0), data->GetStride(), 4, data->GetWidth(),
                  data->GetHeight(), GL_BGRA, GL_UNSIGNED_BYTE);
  Load(image, GL_RGBA8, 0, 1.0f);
}

void LGLTexture::DrawQuad(float sl, float st, float sr, float sb, float dl, float dt, float dr,
                          float db) const {
  if (m_textureWidth <= 0 || m_textureHeight <= 0) return;
  glEnable(m_target);
  glBindTexture(m_target, GLuint(m_name));
  const float u0 = sl / m_textureWidth;
  const float u1 = sr / m_textureWidth;
  const float v0 = st / m_textureHeight;
  const float v1 = sb / m_textureHeight;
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

LGLRenderContextInfo::LGLRenderContextInfo(const RectT<int32_t>& viewport, WindowHandle window,
                                           bool offScreen)
    : LRenderContextInfo(viewport, window, offScreen), m_gl(static_cast<ui::GlContext*>(window)) {
  SetWindowDeviceContext(window);
}

void LGLRenderContextInfo::GetMaxViewportSize(int32_t* width, int32_t* height) const {
  if (width) *width = m_maxWidth;
  if (height) *height = m_maxHeight;
}

bool LGLRenderContextInfo::MakeCurrent() {
  if (m_gl == nullptr || !m_gl->MakeCurrent()) return false;
  if (m_maxWidth == 0) {
    GLint dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    DiscardGLErrors();
    m_maxWidth = dims[0];
    m_maxHeight = dims[1];
  }
  return true;
}

void LGLRenderContextInfo::SwapBuffers() {
  if (!IsOffScreen() && m_gl != nullptr) m_gl->SwapBuffers();
}

}  // namespace ZQ
