// PixelTestFixture.h: a headless window of a given size with the 2D (cairo) renderer drawing
// into it, a test application with one root window and the base control registered; paints a
// control tree over the whole window, reads pixels back and writes the scene as a PNG file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/ui/HeadlessWindowSystem.h"
#include "tests/support/zq/ControlHarness.h"
#include "zq/control/FontText.h"
#include "zq/render/GDIRenderer.h"

namespace ZQ::test {

class PixelTestFixture : public ::testing::Test {
 protected:
  PixelTestFixture(const char* title, int32_t width, int32_t height)
      : m_title(title), m_width(width), m_height(height) {}

  void SetUp() override {
    m_window =
        m_system.CreateWindow(ui::WindowOptions{m_title, {0, 0, m_width, m_height}}, m_handler);
    m_window->Show(true);
    m_renderer = RCPtr<LGDIRenderer>(new LGDIRenderer(&m_clock));
    RCPtr<LRenderContextInfo> context;
    ASSERT_EQ(m_renderer->InitRenderContextInfo(RectL{0, 0, m_width, m_height}, m_window.get(),
                                                false, context),
              S_OK);
    m_context = RCPtr<LGDIRenderContextInfo>(dynamic_cast<LGDIRenderContextInfo*>(context.Get()));
    rootWindow = app.AddWindow();
    RegisterBaseControl(app);
  }
  void TearDown() override {
    rootWindow->Detach();
    if (m_measuring) SetMeasurementRendererSource({});
    m_context = nullptr;
    m_renderer = nullptr;
    m_window.reset();
  }

  // Text is measured by this renderer until the test ends.
  void MeasureWithRenderer() {
    SetMeasurementRendererSource([this]() -> LMeasurementRenderer* { return m_renderer.Get(); });
    m_measuring = true;
  }
  void Paint(const ControlRCPtr& root) {
    Region dirty;
    dirty.Union(0, 0, m_width, m_height);
    m_context->GetUpdateRegion().Clear();
    m_context->GetUpdateRegion().Union(0, 0, m_width, m_height);
    RCPtr<LRenderContextInfo> base(m_context.Get());
    m_renderer->RenderStart(base);
    m_renderer->PushState();
    LControl::DeferredList deferred;
    root->Draw(*m_renderer, dirty, deferred, false);
    m_renderer->PopState();
    m_renderer->RenderFinish(base);
  }
  uint32_t At(int32_t x, int32_t y) const { return m_context->GetBitmap().ToPixels().At(x, y); }
  void Screenshot(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(ZQ_SCREENSHOT_DIR);
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::string error;
    m_context->GetBitmap().WritePng((folder / (name + ".png")).string(), error);
  }

  TestApp app;
  RCPtr<FakeRootWindow> rootWindow;

 private:
  const char* m_title;
  int32_t m_width, m_height;
  bool m_measuring = false;
  ui::ManualClock m_clock{1000};
  ui::HeadlessWindowSystem m_system{m_clock};
  ui::WindowHandler m_handler;
  std::unique_ptr<ui::Window> m_window;
  RCPtr<LGDIRenderer> m_renderer;
  RCPtr<LGDIRenderContextInfo> m_context;
};

}  // namespace ZQ::test
