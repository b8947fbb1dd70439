// GLResources.h: the OpenGL renderer's GPU objects and its render context.
//
// - SGLPixelImage carries pixels from memory into a texture (upload with the unpack
//   parameters of its stride, rescaling through GLU);
// - LGLTexture is one 2D texture of power-of-two size built from a bitmap or a glyph atlas;
//   an image smaller than its texture sits in the top-left corner and is addressed in image
//   pixels, only a texture that had to shrink (or repeats) is filled by scaling;
// - LGLDisplayList holds recorded drawing under consecutive list names;
// - CGLPolygon fills a point list through the process-wide GLU tessellator (odd winding);
// - LGLRenderContextInfo is the OpenGL kind of render context: its window handle is the
//   ui::GlContext (context and drawable) the window draws through.
//
// Everything runs on the user-interface thread while the renderer's context is current. Every
// operation discards pending GL errors after its calls and reports failures only through its
// result.
#pragma once

#include <cstdint>

#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"
#include "zq/render/Bitmap.h"
#include "zq/render/RenderTypes.h"
#include "zq/render/Renderer.h"

namespace ui {
class GlContext;
}

namespace ZQ {

// Reads glGetError until it answers no error.
void DiscardGLErrors();

struct SGLPixelImage {
  SGLPixelImage() = default;
  SGLPixelImage(const SGLPixelImage&) = delete;
  SGLPixelImage& operator=(const SGLPixelImage&) = delete;
  SGLPixelImage(SGLPixelImage&& other) noexcept { *this = std::move(other); }
  SGLPixelImage& operator=(SGLPixelImage&& other) noexcept;
  ~SGLPixelImage() { FreePixels(); }

  // Points at pixels the caller keeps (never owned); owned pixels are freed first.
  void SetPixels(const void* address, int32_t stride, int32_t bytesPerPixel, int32_t width,
                 int32_t height, uint32_t format, uint32_t type);
  // The unpack row length (stride / bytes per pixel) and alignment (the smallest power of two
  // above stride mod bytes per pixel) of this image.
  int32_t UnpackRowLength() const;
  int32_t UnpackAlignment() const;
  // Sets the unpack parameters, then builds mipmaps or loads level 0 at (0, 0).
  void Upload(uint32_t target, int32_t internalFormat, bool mipmaps) const;
  // Replaces the pixels by an owned copy scaled to the size; rows rounded up to 4 bytes.
  void Rescale(int32_t width, int32_t height);

  uint32_t format = 0;
  uint32_t type = 0;
  bool ownsPixels = false;
  void* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  int32_t bytesPerPixel = 0;

 private:
  void FreePixels();
};

class LGLTexture : public virtual LRefCountedObject {
 public:
  static constexpr int32_t kMaxSide = 16384;
  // Load flags.
  static constexpr uint32_t kNearest = 1;
  static constexpr uint32_t kRepeat = 2;
  static constexpr uint32_t kMipmaps = 4;

  LGLTexture() = default;
  ~LGLTexture() override;

  // The smallest power of two not below `side`, at most kMaxSide; 0 for a side of 0 or less.
  static int32_t TextureSide(int32_t side);

  // Defines the texture (probing the size through the proxy target, halving while the driver
  // refuses) and loads the image.
  void Load(SGLPixelImage& image, int32_t internalFormat, uint32_t flags, float scale);
  // Shows the bitmap's pixels (32-bit BGRA, GL_RGBA8, linear, clamped); holds the bitmap.
  void SetBitmap(const RCPtr<LBitmap>& bitmap);
  // One textured quad: the source edges in image pixels onto the destination edges. Texturing
  // of the target is left enabled.
  void DrawQuad(float sl, float st, float sr, float sb, float dl, float dt, float dr,
                float db) const;

  int32_t GetName() const { return m_name; }
  // Whether the name is a texture of the current context.
  bool IsTexture() const;
  float GetTextureWidth() const { return m_textureWidth; }
  float GetTextureHeight() const { return m_textureHeight; }
  float GetImageWidth() const { return m_imageWidth; }
  float GetImageHeight() const { return m_imageHeight; }
  float GetDisplayWidth() const { return m_displayWidth; }
  float GetDisplayHeight() const { return m_displayHeight; }
  bool Shrank() const { return m_shrank; }

 private:
  void ExtendEdges(const SGLPixelImage& image, int32_t textureWidth, int32_t textureHeight) const;

  uint32_t m_target = 0x0DE1;  // GL_TEXTURE_2D
  int32_t m_name = -1;
  float m_textureWidth = 0;
  float m_textureHeight = 0;
  float m_imageWidth = 0;
  float m_imageHeight = 0;
  float m_displayWidth = 0;
  float m_displayHeight = 0;
  bool m_shrank = false;
  RCPtr<LBitmap> m_source;
};

class LGLDisplayList : public virtual LRefCountedObject {
 public:
  // A new object of `count` lists, none allocated yet; empty for a count of 0.
  static RCPtr<LGLDisplayList> Create(int32_t count);
  ~LGLDisplayList() override;

  // Allocates the lists on first use, then starts recording list `index` (GL_COMPILE). 0 or
  // E_FAIL.
  ZQRESULT BeginList(int32_t index);
  ZQRESULT EndList();
  // E_FAIL without lists (or at the first index that is not a list), E_INVALIDARG when the
  // range passes the count.
  ZQRESULT CallLists(int32_t first, int32_t count);

  int32_t GetBase() const { return m_base; }
  int32_t GetCount() const { return m_count; }

 private:
  explicit LGLDisplayList(int32_t count) : m_count(count) {}
  int32_t m_base = -1;
  int32_t m_count;
};

class CGLPolygon {
 public:
  CGLPolygon();
  virtual ~CGLPolygon() = default;
  // Emits the fill of the points as GL primitives (recorded when a list is being recorded).
  void Tessellate(const PolylineT<float>& points);
  // The size of the process-wide vertex array (it only grows).
  static size_t VertexArraySize();
};

class LGLRenderContextInfo : public LRenderContextInfo {
 public:
  // `window` is the ui::GlContext the window draws through (its drawable is the window); it
  // must outlive the context.
  LGLRenderContextInfo(const RectT<int32_t>& viewport, WindowHandle window, bool offScreen);

  // GL_MAX_VIEWPORT_DIMS, read once the context is current (0, 0 before).
  void GetMaxViewportSize(int32_t* width, int32_t* height) const override;
  // Binds the GL context; false when there is none or the driver refuses. The first success
  // reads the maximum viewport size.
  bool MakeCurrent();
  // Shows the frame unless the context is off-screen.
  void SwapBuffers();
  ui::GlContext* GetGlContext() const { return m_gl; }

 private:
  ui::GlContext* m_gl;
  int32_t m_maxWidth = 0;
  int32_t m_maxHeight = 0;
};

}  // namespace ZQ
