// GLResources.h: the OpenGL renderer's GPU objects and its render context.
//
// - SGLPixelImage carries pixels from memory into a texture (upload with the unpack
//   parameters of its stride, rescaling through GLU);
// - LGLTexture is one 2D texture of power-of-two size built from a bitmap or a glyph atlas;
//   an image smaller than its texture sits in the top-left corner and is addressed in image
//   pixels, only a texture that had to shrink (or repeats) is filled by scaling;
// - LGLDisplayList holds recorded drawing under consecutive list names;
// - CGLPolygon fills a point list through the process-wide GLU tessellator (odd winding);
// - LGLRenderContextInfo is the OpenGL kind of render context: it draws through a
//   ui::GlContext, either one given (its drawable is the window or a pbuffer) or a pbuffer of
//   its own whose frames it copies to a ui::Window.
//
// Everything runs on the user-interface thread while the renderer's context is current. Every
// operation discards pending GL errors after its calls and reports failures only through its
// result.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/PixelBuffer.h"

#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"
#include "zq/render/Bitmap.h"
#include "zq/render/RenderTypes.h"
#include "zq/render/Renderer.h"

namespace ui {
class GlContext;
class Window;
}  // namespace ui

namespace ZQ {

// Reads glGetError until it answers no error.
void DiscardGLErrors();
// Whether the calling thread has a current GL context (GL answers its version).
bool HasCurrentGLContext();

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
  // False (the pixels kept) for an empty image or size, without a current GL context, or
  // when GLU refuses.
  bool Rescale(int32_t width, int32_t height);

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

  // Defines the texture and loads the image. The size is the image's power of two, halved to
  // GL_MAX_TEXTURE_SIZE, then while the proxy target refuses it; when the proxy accepts no
  // size the driver's limit stands. An image larger than its texture is scaled down to fill
  // it. E_INVALIDARG for an empty image or a scale of 0 or less; E_FAIL without a current
  // context, or when the driver refuses the definition or GLU the scaling. A failed load
  // leaves no texture (IsTexture() false) and draws nothing.
  ZQRESULT Load(SGLPixelImage& image, int32_t internalFormat, uint32_t flags, float scale);
  // Shows the bitmap's pixels (32-bit BGRA, GL_RGBA8, linear, clamped); holds the bitmap.
  // E_INVALIDARG without pixels, else Load's result.
  ZQRESULT SetBitmap(const RCPtr<LBitmap>& bitmap);
  // Replaces the rectangle (x, y, width, height) of the texture by the same rectangle of
  // `image`, which must be the image last loaded, unscaled (the same size). E_FAIL without a
  // texture of that image, E_INVALIDARG for a rectangle not inside it.
  ZQRESULT UpdateRegion(const SGLPixelImage& image, int32_t x, int32_t y, int32_t width,
                        int32_t height);
  // One textured quad: the source edges in the loaded image's pixels (before any scaling) onto
  // the destination edges; nothing without a texture. Texturing of the target is left enabled.
  void DrawQuad(float sl, float st, float sr, float sb, float dl, float dt, float dr,
                float db) const;
  // `count` quads in one call: four corners each, every corner four floats (source x, y in
  // the loaded image's pixels, destination x, y), the corners in DrawQuad's order.
  void DrawQuads(const float* corners, size_t count) const;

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
  // Whether every pixel of the bitmap set was opaque (false for other images).
  bool IsOpaque() const { return m_opaque; }
  // Samples the nearest texel, else filters linearly; the texture's parameters change only
  // when they differ.
  void SetNearest(bool nearest);

 private:
  void ExtendEdges(const SGLPixelImage& image, int32_t textureWidth, int32_t textureHeight) const;
  // Narrows *width x *height (powers of two) to a size the driver takes, as Load describes;
  // false when the proxy accepted none (the size is then the limit's).
  static bool ProbeSize(const SGLPixelImage& image, int32_t internalFormat, int32_t maxSide,
                        int32_t* width, int32_t* height);
  // Deletes the texture name, if any, and forgets the size.
  void DeleteName();

  uint32_t m_target = 0x0DE1;  // GL_TEXTURE_2D
  int32_t m_name = -1;
  float m_textureWidth = 0;
  float m_textureHeight = 0;
  float m_imageWidth = 0;  // texels the image fills (its size, or the texture's when scaled)
  float m_imageHeight = 0;
  float m_sourceWidth = 0;  // the image's size as loaded
  float m_sourceHeight = 0;
  float m_displayWidth = 0;
  float m_displayHeight = 0;
  bool m_shrank = false;
  bool m_nearest = false;
  bool m_opaque = false;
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
  // The largest side of a pbuffer of its own, as the 2D renderer's surfaces: a larger viewport
  // is drawn cut.
  static constexpr int32_t kMaxDrawableSide = 4096;

  // Draws through `gl` (a window's own GL drawable, or a pbuffer), which must outlive the
  // context; the window handle is `gl`.
  LGLRenderContextInfo(const RectT<int32_t>& viewport, ui::GlContext* gl, bool offScreen);
  // Draws into `pbuffer`, which it keeps, and shows each frame on `window` (the window
  // handle; it must outlive the context) as a copy, unless off-screen.
  LGLRenderContextInfo(const RectT<int32_t>& viewport, ui::Window* window,
                       std::unique_ptr<ui::GlContext> pbuffer, bool offScreen);
  ~LGLRenderContextInfo() override;

  // GL_MAX_VIEWPORT_DIMS, read once the context is current (0, 0 before).
  void GetMaxViewportSize(int32_t* width, int32_t* height) const override;
  // Binds the GL context; false when there is none, the driver refuses, or GL answers as
  // without a context. The first success reads the maximum viewport size. A pbuffer of its
  // own is given the viewport's extent first when that changed (at most kMaxDrawableSide a
  // side), so a window of any size is drawn whole.
  bool MakeCurrent();
  // Shows the frame unless the context is off-screen. A window's own drawable is swapped, or,
  // where its back buffer does not survive a swap, copied to its front buffer; a pbuffer's
  // frame is read back within `rects` (the update region; the whole viewport when there is
  // none) and those rectangles are copied to the window.
  void SwapBuffers(const std::vector<ui::Rect>& rects = {});
  // Copies the back buffer to the front buffer over the viewport (glCopyPixels), leaving the
  // GL state as it was.
  void CopyBackToFront();
  // Whether the last present copied the back buffer to the front (instead of a swap).
  bool CopiedToFront() const { return m_copiedToFront; }
  ui::GlContext* GetGlContext() const { return m_gl; }
  // The window the frame is copied to; null when the GL context draws on its own.
  ui::Window* GetPresentWindow() const { return m_presentTo; }

 private:
  std::unique_ptr<ui::GlContext> m_pbuffer;
  ui::GlContext* m_gl;
  ui::Window* m_presentTo = nullptr;
  ui::PixelBuffer m_frame;  // the window's copy of the pbuffer's frame
  bool m_copiedToFront = false;
  int32_t m_maxWidth = 0;
  int32_t m_maxHeight = 0;
};

}  // namespace ZQ
