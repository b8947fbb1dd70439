// InputTestFixture.h: the fixture of the input tests: a test application whose one window is
// a TestInputRoot, and a tree of recording controls placed in pixels.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/zq/InputHarness.h"

namespace ZQ::test {

using Lines = std::vector<std::string>;

class InputTest : public ::testing::Test {
 protected:
  using Layout = std::function<void(LLayoutDescriptor&)>;

  InputTest() : window(new TestInputRoot()) {
    RegisterBaseControl(app);
    app.factory.Register(WideString(kRecordingClass), &CreateControlOf<RecordingControl>);
    app.windows.push_back(RCPtr<LControlRootWindow>(window.Get()));
    app.active = RCPtr<LControlRootWindow>(window.Get());
  }
  ~InputTest() override {
    window->Detach();
    app.windows.clear();
    app.active = nullptr;
  }

  // A descriptor of a recording control at (x, y) of size w x h in its parent's client area.
  static RCPtr<LControlDescriptor> Box(const char16_t* name, double x, double y, double w,
                                       double h, const Layout& more = {}) {
    return SkinBuilder::Control(kRecordingClass, name, [&](LLayoutDescriptor& l) {
      l.positionX = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, x};
      l.positionY = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, y};
      l.sizeX = LLayoutDescriptor::SizeRule{2, WideString(), 0, w};
      l.sizeY = LLayoutDescriptor::SizeRule{2, WideString(), 0, h};
      if (more) more(l);
    });
  }
  static RCPtr<LControlDescriptor> Add(const RCPtr<LControlDescriptor>& parent,
                                       const RCPtr<LControlDescriptor>& child) {
    SkinBuilder::AddChild(parent, child);
    return child;
  }

  // Builds the tree under `root` (400 x 300 unless the descriptor says otherwise), attaches it
  // and lets every recording control log into `log`.
  RCPtr<RecordingControl> Build(const RCPtr<LControlDescriptor>& rootDescriptor) {
    const ControlRCPtr made =
        app.factory.CreateControl(rootDescriptor, {}, RCPtr<LControlRootWindow>(window.Get()));
    RCPtr<RecordingControl> root = RCPtr<RecordingControl>::Downcast(made);
    window->Attach(made);
    RecordAll(made);
    return root;
  }
  void RecordAll(const ControlRCPtr& control) {
    if (auto* r = dynamic_cast<RecordingControl*>(control.Get())) r->Record(&log);
    for (const ControlRCPtr& child : control->GetChildren().GetChildren()) RecordAll(child);
  }
  RCPtr<RecordingControl> Find(const RCPtr<LControl>& root, const char16_t* name) {
    std::vector<ControlRCPtr> found;
    root->FindDescendants(WideString(name), found);
    return found.empty() ? RCPtr<RecordingControl>()
                         : RCPtr<RecordingControl>::Downcast(found.front());
  }
  // Logs the usual mouse notifications of the control.
  void Watch(const RCPtr<LControl>& control, const char* tag) {
    RCPtr<NotificationLogger> logger(new NotificationLogger(&log, tag));
    logger->Watch(control, {NID_MOUSE_DOWN, NID_MOUSE_UP, NID_LEFT_CLICK, NID_RIGHT_CLICK,
                            NID_CAPTURE_CONDITION_CHANGE, NID_LEFT_DRAG_CONDITION_CHANGE,
                            NID_RIGHT_DRAG_CONDITION_CHANGE, NID_HOVER_CONDITION_CHANGE});
    loggers.push_back(logger);
  }
  std::string Focused() const {
    const ControlRCPtr focus = window->GetFocusControl();
    return focus.IsNull() ? "-" : Narrow(focus->GetName());
  }

  TestApp app;
  RCPtr<TestInputRoot> window;
  EventLog log;
  std::vector<RCPtr<NotificationLogger>> loggers;
};

}  // namespace ZQ::test
