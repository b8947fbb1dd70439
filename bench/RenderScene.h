// RenderScene.h: the renderer benchmarks' scene at the panel's size (648x400): a stretched
// background, 20 tiled buttons with labels, 10 knobs and 10 meters stretched from small
// bitmaps; and one paint of it (the whole viewport, or one control's rectangle with only
// that control drawn) through any renderer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zq/render/Font.h"
#include "zq/render/FontScan.h"
#include "zq/render/Renderer.h"

namespace bench {

constexpr int32_t kSceneWidth = 648;
constexpr int32_t kSceneHeight = 400;

// A bitmap with a pattern of the seed and partial alpha, so blending is exercised.
inline ZQ::RCPtr<ZQ::LBitmap> PatternBitmap(int32_t width, int32_t height, uint32_t seed) {
  using namespace ZQ;
  RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap(width, height, ColorF(0, 0, 0, 1));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      *bitmap->GetPixelData()->GetPixelAddress(x, y) =
          ui::Argb(uint32_t(160 + ((x + y) & 63)), uint32_t(x * 9 + seed) & 0xFF,
                   uint32_t(y * 7 + seed * 3) & 0xFF, seed & 0xFF);
    }
  }
  return bitmap;
}

struct SceneControl {
  ZQ::RectT<int32_t> rect;
  ZQ::RCPtr<ZQ::LBitmap> bitmap;
  int32_t resize;
  ZQ::WideString label;
};

struct RenderScene {
  ZQ::RCPtr<ZQ::LBitmap> background = ZQ::LBitmap::CreateGradientFilledBitmap(
      64, 64, ZQ::ColorF(0.1f, 0.1f, 0.12f, 1), ZQ::ColorF(0.3f, 0.3f, 0.35f, 1), {0, 0}, {0, 64},
      false);
  ZQ::RCPtr<ZQ::LFont> font =
      ZQ::LFont::FindOrCreate(ZQ::kSystemFontFamily, ZQ::kSystemFontSize, 0);
  std::vector<SceneControl> controls;

  RenderScene() {
    using namespace ZQ;
    const RCPtr<LBitmap> tile = PatternBitmap(8, 8, 1);
    for (int32_t i = 0; i < 20; ++i) {
      controls.push_back(
          {{8 + (i % 5) * 104, 8 + (i / 5) * 40, 96, 24},
           tile,
           kResizeTile,
           WideString((u"Button " + std::u16string(1, char16_t(u'A' + i))).c_str())});
    }
    for (int32_t i = 0; i < 10; ++i) {
      controls.push_back({{8 + i * 52, 180, 32, 32},
                          PatternBitmap(32, 32, uint32_t(10 + i)),
                          kResizeStretch,
                          {}});
      controls.push_back({{8 + i * 52, 230, 40, 120},
                          PatternBitmap(16, 48, uint32_t(30 + i)),
                          kResizeStretch,
                          {}});
    }
  }

  void Draw(ZQ::LRenderer& renderer, const ZQ::RectT<int32_t>* only) const {
    using namespace ZQ;
    renderer.DrawBitmap(background, {0, 0, kSceneWidth, kSceneHeight}, kResizeStretch);
    for (const SceneControl& c : controls) {
      if (only && !(c.rect == *only)) continue;
      renderer.DrawBitmap(c.bitmap, c.rect, c.resize);
      if (c.label.GetLength() > 0) {
        renderer.DrawText(c.label, *font, {c.rect.x + 6, c.rect.y + 5}, ColorF(1, 1, 1, 1));
      }
    }
  }

  // One paint: the whole viewport, or `dirty` (one control's rectangle) with only that
  // control drawn, as a window's paint of an invalidated rectangle would.
  void Paint(ZQ::LRenderer& renderer, const ZQ::RCPtr<ZQ::LRenderContextInfo>& context,
             const ZQ::RectT<int32_t>* dirty) const {
    using namespace ZQ;
    const RectT<int32_t> area = dirty ? *dirty : RectT<int32_t>{0, 0, kSceneWidth, kSceneHeight};
    context->GetUpdateRegion().Clear();
    context->GetUpdateRegion().Union(area.x, area.y, area.x + area.width, area.y + area.height);
    renderer.RenderStart(context);
    renderer.PushClip(
        RectT<double>{double(area.x), double(area.y), double(area.width), double(area.height)},
        RectT<double>{0, 0, double(area.width), double(area.height)}, nullptr, false);
    renderer.PushOffset({double(-area.x), double(-area.y)});
    Draw(renderer, dirty);
    renderer.PopState();
    renderer.PopState();
    renderer.RenderFinish(context);
  }
};

// The rectangle of one button of the scene: the partial repaint's area.
inline const ZQ::RectT<int32_t> kSceneOneControl{8 + 2 * 104, 8 + 1 * 40, 96, 24};

}  // namespace bench
