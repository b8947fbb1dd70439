// ControlTestFixture.h: the fixture of the control-tree tests: a test application with one
// window, the base control class registered, and a control class that counts what the tree
// asks of its drawing hooks.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/zq/ControlHarness.h"

namespace ZQ::test {

class CountingControl : public LControl {
 public:
  using LControl::LControl;
  int32_t Invalidate(const RectD& area, bool clip) override {
    invalidated.push_back(area);
    return LControl::Invalidate(area, clip);
  }
  void OnRootWindowDetached() override {
    ++detached;
    LControl::OnRootWindowDetached();
  }
  ZQRESULT ParentResized(int32_t width, int32_t height) override {
    ++parentResized;
    return LControl::ParentResized(width, height);
  }
  ZQRESULT UpdateLayout() override {
    ++layouts;
    return LControl::UpdateLayout();
  }
  void OnIdle() override { ++idles; }
  std::vector<RectD> invalidated;
  int detached = 0;
  int parentResized = 0;
  int layouts = 0;
  int idles = 0;
};

inline constexpr char16_t kCountingClass[] = u"Test.Counting";

class ControlTest : public ::testing::Test {
 protected:
  ControlTest() {
    RegisterBaseControl(app);
    app.factory.Register(WideString(kCountingClass), &CreateControlOf<CountingControl>);
    window = app.AddWindow();
  }

  // A root control filling a client area of width x height, attached to the window.
  RCPtr<CountingControl> MakeRoot(int32_t width, int32_t height,
                                  const RCPtr<LControlDescriptor>& given = {}) {
    window->windowRect = RectL{100, 50, width, height};
    RCPtr<LControlDescriptor> d = given;
    if (d.IsNull()) d = SkinBuilder::Control(kCountingClass, u"root", FillClient);
    RCPtr<CountingControl> root = RCPtr<CountingControl>::Downcast(app.factory.CreateControl(d, {}, window));
    window->Attach(root);
    return root;
  }

  static void FillClient(LLayoutDescriptor& l) {
    l.sizeX = {1, WideString(), 1.0f, 0.0};
    l.sizeY = {1, WideString(), 1.0f, 0.0};
  }

  TestApp app;
  RCPtr<FakeRootWindow> window;
};

}  // namespace ZQ::test
